// The methods an array class's vtable gets from the wrapper layer: the generic array helpers
// behind IList<T> and its relatives, and the typed store of a vector of references.
#include "tests/metadata-vtable/vtable_doubles.h"

#include "metadata/class-setup.h"
#include "metadata/marshal.h"
#include "metadata/member-loader.h"
#include "metadata/method-header.h"
#include "metadata/opcodes.h"

using namespace vt_tests;

namespace {

OrvaClass *vector_of(OrvaClass *element)
{
    OrvaClass *k = orva_array_class_get(element, 1);
    orva_class_init(k);
    return k;
}

} // namespace

TEST(ArrayHelpers, VectorsOfReferencesGetTheirVtableWithTypedStoreAndInterfaceHelpers)
{
    NEED_RUNTIME();
    OrvaClass *strings = vector_of(orva_defaults.string_class);
    ASSERT_EQ(strings->exception_type, 0);
    ASSERT_TRUE(orva_class_vtable(root(), strings));

    // The typed store sits right after the parent's slots.
    int slot = strings->parent->vtable_size;
    OrvaMethod *store = strings->vtable[slot];
    ASSERT_TRUE(store);
    EXPECT_EQ(store->wrapper_type, ORVA_WRAPPER_STELEMREF);
    EXPECT_EQ(orva_marshal_get_wrapper_info(store)->subtype, WRAPPER_SUBTYPE_VIRTUAL_STELEMREF);
    EXPECT_TRUE(store->flags & 0x40);

    // Every other slot is filled; the interface slots hold helpers that call the generic method.
    int helpers = 0;
    for (int i = 0; i < strings->vtable_size; i++) {
        OrvaMethod *m = strings->vtable[i];
        ASSERT_TRUE(m) << "slot " << i;
        if (m->wrapper_type != ORVA_WRAPPER_MANAGED_TO_MANAGED)
            continue;
        OrvaWrapperInfo *info = orva_marshal_get_wrapper_info(m);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->subtype, WRAPPER_SUBTYPE_GENERIC_ARRAY_HELPER);
        OrvaMethodSignature *sig = orva_method_signature(m);
        EXPECT_EQ(sig->generic_param_count, 0);
        EXPECT_EQ(sig->param_count, orva_method_signature(info->d1.method)->param_count);
        OrvaMethodHeader *header = orva_method_get_header(m);
        ASSERT_TRUE(header);
        // ldarg for this and each parameter, call, ret
        EXPECT_EQ(header->code[header->code_size - 1], ORVA_CEE_RET);
        EXPECT_EQ(header->code[header->code_size - 6], ORVA_CEE_CALL);
        helpers++;
    }
    EXPECT_GT(helpers, 5);
}

TEST(ArrayHelpers, TypedStoreKinds)
{
    NEED_RUNTIME();
    OrvaMethod *objects = orva_marshal_get_virtual_stelemref(vector_of(orva_defaults.object_class));
    OrvaMethod *strings = orva_marshal_get_virtual_stelemref(vector_of(orva_defaults.string_class));
    OrvaMethod *exceptions = orva_marshal_get_virtual_stelemref(vector_of(orva_defaults.exception_class));
    ASSERT_TRUE(objects && strings && exceptions);
    // Object takes any value; every other element class shares the checked store.
    EXPECT_NE(objects, strings);
    EXPECT_EQ(strings, exceptions);
    EXPECT_EQ(orva_marshal_get_wrapper_info(objects)->d1.stelemref_kind, 0);
    EXPECT_EQ(orva_marshal_get_wrapper_info(strings)->d1.stelemref_kind, 1);
    OrvaMethodSignature *sig = orva_method_signature(strings);
    EXPECT_TRUE(sig->hasthis);
    EXPECT_EQ(sig->param_count, 2);
}
