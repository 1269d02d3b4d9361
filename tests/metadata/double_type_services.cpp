// Test doubles of the type-system calls that the error records make.
#include "metadata/types/class-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"

extern "C" {

OrvaImage *
orva_get_corlib (void)
{
	// Read on each call, so it follows whatever a test has put in orva_defaults.
	return orva_defaults.corlib;
}
const char *
orva_class_get_name (OrvaClass *klass)
{
	return klass->name;
}
OrvaImage *
orva_class_get_image (OrvaClass *klass)
{
	return klass->image;
}
OrvaType *
orva_class_get_type (OrvaClass *klass)
{
	// Part of the class record, so it lives as long as the class and is not the caller's to free.
	return &klass->byval_arg;
}
// A zeroed block of the right size: non-null and distinct per call, but with no class, message or
// vtable. The builders below drop their arguments, so a test can tell that an exception was made
// but not which one.
static OrvaException *
new_exception ()
{
	return (OrvaException *) orvaeg_malloc0 (sizeof (OrvaException));
}
OrvaException *
orva_exception_from_name_msg (OrvaImage *, const char *, const char *, const char *)
{
	return new_exception ();
}
OrvaException *
orva_exception_from_name_two_strings (OrvaImage *, const char *, const char *,
        OrvaString *, OrvaString *)
{
	return new_exception ();
}
OrvaException *
orva_get_exception_argument (const char *, const char *)
{
	return new_exception ();
}
OrvaException *
orva_get_exception_out_of_memory (void)
{
	return new_exception ();
}
void
orva_raise_exception (OrvaException *)
{
	// Control must not come back from a raise, and a zeroed exception has nothing to unwind with,
	// so the process stops.
	abort ();
}
}

// What making a vtable would reach (allocation, type initialisation, the thread layer): these
// tests only look up vtables they published themselves, so none of it runs.
extern "C" {
// Defines a weak function whose body aborts. No return statement is needed because abort does not
// return. The arguments after the name are pasted as the parameter list, so a function without
// parameters passes void, and a return type must contain no comma.
#define UNREACHED_DOUBLE(ret, name, ...) \
	__attribute__ ((weak)) ret name (__VA_ARGS__) \
	{ \
		abort (); \
	}
// Should one of these run, the aborting frame shows which service the test reached. Weak linkage
// lets a binary that links the real service use that instead.
UNREACHED_DOUBLE (struct _OrvaAppContext *, orva_context_get, void)
UNREACHED_DOUBLE (OrvaInternalThread *, orva_thread_internal_current, void)
UNREACHED_DOUBLE (void, orva_object_register_finalizer, OrvaObject *)
UNREACHED_DOUBLE (void, orva_profiler_allocation, OrvaObject *, OrvaClass *)
UNREACHED_DOUBLE (OrvaException *, orva_exception_from_name, OrvaImage *, const char *, const char *)
UNREACHED_DOUBLE (gboolean, orva_verifier_verify_string_signature, OrvaImage *, guint32, OrvaegSList **)
UNREACHED_DOUBLE (OrvaObject *, orva_runtime_invoke, OrvaMethod *, void *, void **, OrvaObject **)
UNREACHED_DOUBLE (OrvaException *, orva_get_exception_overflow, void)
UNREACHED_DOUBLE (OrvaRuntimeExceptionHandlingCallbacks *, orva_get_eh_callbacks, void)
UNREACHED_DOUBLE (OrvaException *, orva_get_exception_type_initialization, const char *, OrvaException *)
UNREACHED_DOUBLE (OrvaException *, orva_get_exception_appdomain_unloaded, void)
UNREACHED_DOUBLE (gboolean, orva_domain_set, OrvaDomain *, gboolean)
UNREACHED_DOUBLE (OrvaMethodSignature *, orva_create_icall_signature, const char *)
UNREACHED_DOUBLE (gpointer, orva_register_jit_icall, gconstpointer, const char *, OrvaMethodSignature *, gboolean)
#undef UNREACHED_DOUBLE
}
