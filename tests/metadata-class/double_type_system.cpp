// Doubles of what the class loader calls beyond itself: the class set-up of the next layer of
// the type system (fields, supertypes, interface ids and offsets, vtables, properties), the
// exception constructors and managed strings, the verifier, the profiler and the reflection
// images. Every double is weak, so a real definition linked in later takes precedence.
#include <atomic>

#include "metadata/class-internals.h"
#include "metadata/exception.h"
#include "metadata/metadata-internals.h"
#include "metadata/type-records.h"

// extern "C" leaves the name unmangled, so the linker matches a real definition by name alone and
// does not notice a difference in parameter types.
#define DOUBLE extern "C" __attribute__((weak))

namespace {
// Starts at 1, so the first ids handed out are nonzero. Atomic, so that threads asking at once get
// different ids.
std::atomic<int> next_iid{1};

// Size in bytes judged by the type tag alone.
int element_size(OrvaType *t)
{
    switch (t->type) {
    case ORVA_TYPE_BOOLEAN:
    case ORVA_TYPE_I1:
    case ORVA_TYPE_U1:
        return 1;
    case ORVA_TYPE_CHAR:
    case ORVA_TYPE_I2:
    case ORVA_TYPE_U2:
        return 2;
    case ORVA_TYPE_I8:
    case ORVA_TYPE_U8:
    case ORVA_TYPE_R8:
        return 8;
    // Takes in 32-bit numbers, references and pointers, and also every structure: one of three
    // ints still counts as 4 bytes, not 12.
    default:
        return 4;
    }
}
} // namespace

// ---- the next layer of class set-up ----
DOUBLE gboolean orva_class_init(OrvaClass *klass)
{
    // Both flags are set before the failure is looked at, so a class with a recorded
    // exception_type also ends up marked as initialised, and only the result tells the two apart.
    klass->inited = 1;
    klass->size_inited = 1;
    return !klass->exception_type;
}
DOUBLE void orva_class_setup_fields(OrvaClass *klass) { klass->size_inited = 1; }
DOUBLE void orva_class_setup_supertypes(OrvaClass *) {}
// The class is ignored and the old counter value returned: asking twice for one class gives 1,
// then 2. Unloading gives no id back, as the unload doubles below are empty.
DOUBLE int orva_get_unique_iid(OrvaClass *) { return next_iid++; }
DOUBLE gint32 orva_class_array_element_size(OrvaClass *klass)
{
    // An enum is measured by its underlying type: one over I2 gives 2. While element_class is
    // still the class itself, the general rule below applies.
    if (klass->enumtype && klass->element_class != klass)
        return element_size(&klass->element_class->byval_arg);
    // An array of references holds pointers, so the size of the objects does not matter.
    return klass->valuetype ? element_size(&klass->byval_arg) : (gint32)sizeof(gpointer);
}
DOUBLE void orva_class_setup_vtable(OrvaClass *, OrvaMethod **, int) {}
// Interfaces take no slots here: a cur_slot of 7 comes back as 7, and the caller carries on
// numbering from there.
DOUBLE int setup_interface_offsets(OrvaClass *, int cur_slot, gboolean) { return cur_slot; }
DOUBLE void orva_class_setup_properties(OrvaClass *) {}
DOUBLE gboolean orva_class_is_assignable_from(OrvaClass *klass, OrvaClass *oklass)
{
    // Climbs from oklass itself to the root, so a class is assignable to itself and a NULL oklass
    // gives FALSE. Only parents are compared: an implemented interface or a covariant array
    // element type is not found.
    for (OrvaClass *k = oklass; k; k = k->parent)
        if (k == klass)
            return TRUE;
    return FALSE;
}
DOUBLE gint32 orva_class_value_size(OrvaClass *klass, guint32 *align)
{
    // The alignment is optional and fixed at 4, whether the size comes out as 1 or 8.
    if (align)
        *align = 4;
    return element_size(&klass->byval_arg);
}
DOUBLE void orva_unload_interface_id(OrvaClass *) {}
DOUBLE void orva_unload_interface_ids(OrvaBitSet *) {}
DOUBLE gboolean orva_runtime_is_shutting_down(void) { return FALSE; }

// ---- exceptions and managed strings: records that only say what was asked ----
static OrvaException *fake_exception() { return (OrvaException *)orvaeg_malloc0(sizeof(OrvaException)); }
// As in the other constructors here, the arguments are not stored: the caller gets a new record,
// which shows that an exception was made but not which one.
DOUBLE OrvaException *orva_get_exception_missing_method(const char *, const char *) { return fake_exception(); }
DOUBLE OrvaException *orva_get_exception_missing_field(const char *, const char *) { return fake_exception(); }
DOUBLE OrvaException *orva_get_exception_type_load(OrvaString *, char *) { return fake_exception(); }
DOUBLE OrvaException *orva_get_exception_file_not_found2(const char *, OrvaString *) { return fake_exception(); }
DOUBLE OrvaException *orva_get_exception_bad_image_format(const char *) { return fake_exception(); }
DOUBLE OrvaException *orva_exception_from_name_msg(OrvaImage *, const char *, const char *, const char *)
{
    return fake_exception();
}
DOUBLE OrvaException *orva_exception_from_name_two_strings(OrvaImage *, const char *, const char *, OrvaString *,
                                                           OrvaString *)
{
    return fake_exception();
}
DOUBLE OrvaException *orva_get_exception_argument(const char *, const char *) { return fake_exception(); }
DOUBLE OrvaException *orva_get_exception_out_of_memory(void) { return fake_exception(); }
// Does not return, so code after a raise is not reached; the whole process ends.
DOUBLE void orva_raise_exception(OrvaException *) { abort(); }
DOUBLE OrvaDomain *orva_domain_get(void) { return NULL; }
DOUBLE OrvaString *orva_string_new(OrvaDomain *, const char *) { return NULL; }
// A plain store with no collector told of it. The owning object is ignored, so field must be the
// address of the slot itself.
DOUBLE void orva_gc_wbarrier_set_field(OrvaObject *, gpointer field, OrvaObject *value)
{
    *(OrvaObject **)field = value;
}

// ---- verifier (not enabled: everything passes), profiler (none attached), reflection ----
DOUBLE gboolean orva_verifier_verify_pe_data(OrvaImage *, OrvaegSList **) { return TRUE; }
// Like its neighbours, leaves the list pointer as it was, so the caller has to set it before
// reading it.
DOUBLE gboolean orva_verifier_verify_cli_data(OrvaImage *, OrvaegSList **) { return TRUE; }
DOUBLE gboolean orva_verifier_verify_table_data(OrvaImage *, OrvaegSList **) { return TRUE; }
DOUBLE gboolean orva_verifier_verify_typespec_signature(OrvaImage *, guint32, guint32, OrvaegSList **) { return TRUE; }
DOUBLE gboolean orva_verifier_verify_standalone_signature(OrvaImage *, guint32, OrvaegSList **) { return TRUE; }
DOUBLE gboolean orva_verifier_verify_method_header(OrvaImage *, guint32, OrvaegSList **) { return TRUE; }
DOUBLE gboolean orva_verifier_verify_methodimpl_row(OrvaImage *, guint32, OrvaError *error)
{
    // The record is set up on success too, for callers that look at it and not at the result.
    orva_error_init(error);
    return TRUE;
}
DOUBLE void orva_free_verify_list(OrvaegSList *) {}
DOUBLE gboolean orva_security_core_clr_determine_platform_image(OrvaImage *) { return FALSE; }
DOUBLE void orva_profiler_module_event(OrvaImage *, int) {}
DOUBLE void orva_profiler_module_loaded(OrvaImage *, int) {}
DOUBLE void orva_profiler_iomap(const gchar *, const gchar *, const gchar *) {}
DOUBLE void orva_dynamic_image_free(OrvaImage *) {}
// Unlike the empty double above, this one releases the image structure, so the pointer must not be
// used afterwards.
DOUBLE void orva_dynamic_image_free_image(OrvaImage *image) { orvaeg_g_free(image); }
DOUBLE void orva_marshal_free_inflated_wrappers(OrvaMethod *) {}
DOUBLE void orva_reflection_free_dynamic_generic_class(OrvaGenericClass *) {}
