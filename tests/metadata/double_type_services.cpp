// Test doubles of the type-system and collector calls that the error records make, until
// the type system lands.
#include "metadata/class-internals.h"
#include "metadata/gc-services.h"
#include "metadata/image-name.h"
#include "metadata/method-records.h"
#include "metadata/type-services.h"

extern "C" {

OrvaImage *orva_get_corlib(void) { return orva_defaults.corlib; }
const char *orva_class_get_name(OrvaClass *klass) { return klass->name; }
OrvaImage *orva_class_get_image(OrvaClass *klass) { return klass->image; }
OrvaType *orva_class_get_type(OrvaClass *klass) { return &klass->byval_arg; }
void orva_gc_wbarrier_set_field(OrvaObject *obj, gpointer field_ptr, OrvaObject *value)
{
    (void)obj;
    *(OrvaObject **)field_ptr = value;
}
static OrvaException *new_exception()
{
    return (OrvaException *)orvaeg_malloc0(sizeof(OrvaException));
}
OrvaException *orva_exception_from_name_msg(OrvaImage *, const char *, const char *, const char *)
{
    return new_exception();
}
OrvaException *orva_exception_from_name_two_strings(OrvaImage *, const char *, const char *,
                                                    OrvaString *, OrvaString *)
{
    return new_exception();
}
OrvaException *orva_get_exception_argument(const char *, const char *) { return new_exception(); }
OrvaException *orva_get_exception_out_of_memory(void) { return new_exception(); }
void orva_raise_exception(OrvaException *) { abort(); }
}

// What making a vtable would reach: these tests only look up vtables they published
// themselves, so none of it runs.
extern "C" {
__attribute__((weak)) void orva_class_compute_gc_descriptor(OrvaClass *) { abort(); }
__attribute__((weak)) gsize *orva_class_compute_bitmap(OrvaClass *, gsize *, int, int, int *, gboolean) { abort(); }
__attribute__((weak)) OrvaObject *orva_object_new(OrvaDomain *, OrvaClass *) { abort(); }
__attribute__((weak)) OrvaAppContext *orva_context_get(void) { abort(); }
__attribute__((weak)) OrvaInternalThread *orva_thread_internal_current(void) { abort(); }
}
