// Doubles of what the class loader calls beyond itself: the marshalling layer's array methods, the
// exception constructors and managed strings, the verifier, the profiler and the reflection
// images. Every double is weak, so a real definition linked in later takes precedence.
#include <atomic>
#include <mutex>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/exception.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/type-records.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/image.h"

#define DOUBLE extern "C" __attribute__ ((weak))


// ---- the marshalling layer's array methods: synthetic records of the right name and signature ----
DOUBLE OrvaMethod *
orva_marshal_get_generic_array_helper (OrvaClass *klass, OrvaClass *, const char *name,
        OrvaMethod *method)
{
	OrvaMethod *m = (OrvaMethod *) orva_image_alloc0 (klass->image, sizeof (OrvaMethodPInvoke));
	m->klass = klass;
	m->name = name;
	m->flags = 0x0001 | 0x0040 | 0x0020 | 0x0100; /* private virtual final newslot */
	/* The wrapper's signature is the instantiated method's, no longer generic. */
	OrvaMethodSignature *sig = orva_metadata_signature_dup_full (klass->image, orva_method_signature (method));
	sig->generic_param_count = 0;
	m->signature = sig;
	m->slot = -1;
	return m;
}
DOUBLE OrvaMethod *
orva_marshal_get_virtual_stelemref (OrvaClass *array_class)
{
	static std::mutex mu;
	static OrvaMethod *m;
	std::lock_guard<std::mutex> g (mu);
	if (!m) {
		m = (OrvaMethod *) orvaeg_malloc0 (sizeof (OrvaMethodPInvoke));
		m->klass = orva_defaults.object_class;
		m->name = "virt_stelemref";
		m->flags = 0x0006 | 0x0040;
		OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 2);
		sig->ret = &orva_defaults.void_class->byval_arg;
		sig->hasthis = 1;
		sig->param_count = 2;
		sig->params [0] = &orva_defaults.int32_class->byval_arg;
		sig->params [1] = &orva_defaults.object_class->byval_arg;
		m->signature = sig;
	}
	(void) array_class;
	return m;
}
DOUBLE gboolean
orva_runtime_is_shutting_down (void)
{
	return FALSE;
}

// ---- exceptions and managed strings: records that only say what was asked ----
static OrvaException *
fake_exception ()
{
	return (OrvaException *) orvaeg_malloc0 (sizeof (OrvaException));
}
DOUBLE OrvaException *
orva_get_exception_missing_method (const char *, const char *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_get_exception_missing_field (const char *, const char *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_get_exception_type_load (OrvaString *, char *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_get_exception_file_not_found2 (const char *, OrvaString *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_get_exception_bad_image_format (const char *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_exception_from_name_msg (OrvaImage *, const char *, const char *, const char *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_exception_from_name_two_strings (OrvaImage *, const char *, const char *, OrvaString *,
        OrvaString *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_get_exception_argument (const char *, const char *)
{
	return fake_exception ();
}
DOUBLE OrvaException *
orva_get_exception_out_of_memory (void)
{
	return fake_exception ();
}
DOUBLE void
orva_raise_exception (OrvaException *)
{
	abort ();
}
DOUBLE OrvaDomain *
orva_domain_get (void)
{
	return NULL;
}
DOUBLE OrvaString *
orva_string_new (OrvaDomain *, const char *)
{
	return NULL;
}
// Fake objects: the vtable word holds the class, a string keeps its UTF-8 text behind the header
// and an array its length. The collector code these tests link reads objects through them; the
// real ones would pull in the object model (and runtime invoke) over the doubles here.
DOUBLE OrvaClass *
orva_object_get_class (OrvaObject *obj)
{
	return (OrvaClass *) obj->vtable;
}
DOUBLE char *
orva_string_to_utf8 (OrvaString *s)
{
	return orvaeg_strdup ((const char *) s + sizeof (OrvaObject));
}
DOUBLE int
orva_string_length (OrvaString *s)
{
	return (int) strlen ((const char *) s + sizeof (OrvaObject));
}
DOUBLE guint32
orva_array_length (OrvaArray *a)
{
	return *(guint32 *) ((char *) a + sizeof (OrvaObject));
}
DOUBLE void
orva_gc_wbarrier_set_field (OrvaObject *, gpointer field, OrvaObject *value)
{
	*(OrvaObject **) field = value;
}

// ---- verifier (not enabled: everything passes), profiler (none attached), reflection ----
DOUBLE gboolean
orva_verifier_verify_pe_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_cli_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_table_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_typespec_signature (OrvaImage *, guint32, guint32, OrvaegSList **)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_standalone_signature (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_method_header (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}
DOUBLE gboolean
orva_verifier_verify_methodimpl_row (OrvaImage *, guint32, OrvaError *error)
{
	orva_error_init (error);
	return TRUE;
}
DOUBLE void
orva_free_verify_list (OrvaegSList *)
{}
DOUBLE gboolean
orva_security_core_clr_determine_platform_image (OrvaImage *)
{
	return FALSE;
}
DOUBLE void
orva_profiler_module_event (OrvaImage *, int)
{}
DOUBLE void
orva_profiler_module_loaded (OrvaImage *, int)
{}
DOUBLE void
orva_profiler_iomap (const gchar *, const gchar *, const gchar *)
{}
DOUBLE void
orva_dynamic_image_free (OrvaImage *)
{}
DOUBLE void
orva_dynamic_image_free_image (OrvaImage *image)
{
	orvaeg_g_free (image);
}
DOUBLE void
orva_marshal_free_inflated_wrappers (OrvaMethod *)
{}
DOUBLE void
orva_reflection_free_dynamic_generic_class (OrvaGenericClass *)
{}
