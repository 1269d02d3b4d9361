// Class initialisation and vtables over whole assemblies: every TypeDef gives a healthy class or
// one with a recorded failure.
#include "tests/metadata-class/class_fixture.h"

#include "metadata/class-setup.h"
#include "metadata/loader-error.h"

using namespace class_tests;

namespace {

// Initialises every TypeDef of the image and builds its vtable; returns the number of failures.
int init_every_typedef(OrvaImage *image, std::string *failures)
{
    int rows = orva_image_get_table_rows(image, ORVA_TABLE_TYPEDEF);
    int failed = 0;
    for (int i = 1; i <= rows; i++) {
        OrvaClass *klass = orva_class_get(image, ORVA_TOKEN_TYPE_DEF | (guint32)i);
        if (!klass) {
            orva_loader_clear_error();
            failed++;
            continue;
        }
        gboolean ok = orva_class_init(klass);
        if (ok && !(klass->flags & TYPE_ATTRIBUTE_INTERFACE_FLAG))
            orva_class_setup_vtable(klass, NULL, 0);
        if (klass->exception_type) {
            failed++;
            if (failures)
                *failures += std::string(klass->name_space) + "." + klass->name + ": " + failure_text(klass) + "\n";
        } else {
            EXPECT_TRUE(klass->inited) << klass->name;
            EXPECT_TRUE(klass->size_inited) << klass->name;
        }
    }
    return failed;
}

} // namespace

TEST(ClassInit, EveryCoreLibraryClassInitialisesWithItsVtable)
{
    NEED_CORLIB();
    std::string failures;
    EXPECT_EQ(init_every_typedef(core_image(), &failures), 0) << failures;
}
