/*
 * marshal-helpers.cpp: marshalling start-up and shut-down, the JIT helpers that wrapper IL
 * calls, and the helpers whose bodies are simple enough to live here. The conversion helpers of
 * strings, StringBuilders, arrays, as-any parameters, delegates and domains are registered
 * under their names now; until their conversions are built they are never reached, because
 * no emitter calls them yet.
 */
#include <stdlib.h>

#include "metadata/marshal.h"
#include "metadata/class-services.h"
#include "metadata/gc-services.h"
#include "metadata/metadata-internals.h"
#include "metadata/type-records.h"

/* The JIT-helper registry and the helpers of other subsystems that wrappers call. */
extern "C" {
// Registers under their names the native helpers that wrapper IL calls, and holds the short bodies
// for allocation, type handles and signatures. orva_marshal_init does its work once: it sets up
// the lock and the thread-local data, then passes each helper with a signature string to
// register_icall, which has the string parsed and hands the result to the registry. Helpers
// without a conversion have a body that only asserts, which gives them an address to register.
// orva_marshal_cleanup takes down the thread-local data and the lock and leaves the registrations
// alone.
gpointer orva_register_jit_icall (gconstpointer func, const char *name, OrvaMethodSignature *sig,
                                  gboolean no_wrapper);
OrvaMethodSignature *orva_create_icall_signature (const char *sigstr);
void ves_icall_System_Threading_Thread_ResetAbort (void);
gunichar2 *orva_string_to_utf16 (OrvaString *s);
OrvaString *orva_string_from_utf16 (gunichar2 *data);
OrvaString *orva_string_new_wrapper (const char *text);
OrvaObject *orva_object_isinst (OrvaObject *obj, OrvaClass *klass);
gpointer orva_compile_method (OrvaMethod *method);
void orva_context_set (OrvaAppContext *context);
void wb_generic (gpointer ptr);
OrvaObject *orva_type_get_object (OrvaDomain *domain, OrvaType *type);
}

// Forms the whole body of a helper, including those that return a value, so control must not get
// past the assertion: no return statement follows it.
#define NOT_BUILT_YET() orvaeg_assert_not_reached ()

/* Conversions of strings, StringBuilders, arrays, as-any parameters, delegates and domains:
 * their emitters come with their conversions. */
extern "C" {
gunichar2 *orva_marshal_string_to_utf16 (OrvaString *) { NOT_BUILT_YET (); }
gunichar2 *orva_marshal_string_to_utf16_copy (OrvaString *) { NOT_BUILT_YET (); }
char *orva_string_to_lpstr (OrvaString *) { NOT_BUILT_YET (); }
OrvaString *orva_string_from_byvalstr (const char *, int) { NOT_BUILT_YET (); }
OrvaString *orva_string_from_byvalwstr (gunichar2 *, int) { NOT_BUILT_YET (); }
OrvaString *orva_string_new_len_wrapper (const char *, guint) { NOT_BUILT_YET (); }
char *orva_string_to_ansibstr (OrvaString *) { NOT_BUILT_YET (); }
char *orva_string_builder_to_utf8 (OrvaObject *) { NOT_BUILT_YET (); }
gunichar2 *orva_string_builder_to_utf16 (OrvaObject *) { NOT_BUILT_YET (); }
gpointer orva_array_to_savearray (OrvaArray *) { NOT_BUILT_YET (); }
gpointer orva_array_to_lparray (OrvaArray *) { NOT_BUILT_YET (); }
void orva_free_lparray (OrvaArray *, gpointer *) { NOT_BUILT_YET (); }
void orva_byvalarray_to_array (OrvaArray *, gpointer, OrvaClass *, guint32) { NOT_BUILT_YET (); }
void orva_byvalarray_to_byte_array (OrvaArray *, gpointer, guint32) { NOT_BUILT_YET (); }
void orva_array_to_byvalarray (gpointer, OrvaArray *, OrvaClass *, guint32) { NOT_BUILT_YET (); }
void orva_array_to_byte_byvalarray (gpointer, OrvaArray *, guint32) { NOT_BUILT_YET (); }
gpointer orva_marshal_asany (OrvaObject *, int, int) { NOT_BUILT_YET (); }
void orva_marshal_free_asany (OrvaObject *, gpointer, int, int) { NOT_BUILT_YET (); }
void orva_string_utf8_to_builder (OrvaObject *, char *) { NOT_BUILT_YET (); }
OrvaObject *orva_string_utf8_to_builder2 (char *) { NOT_BUILT_YET (); }
void orva_string_utf16_to_builder (OrvaObject *, gunichar2 *) { NOT_BUILT_YET (); }
OrvaObject *orva_string_utf16_to_builder2 (gunichar2 *) { NOT_BUILT_YET (); }
void orva_marshal_free_array (gpointer *, int) { NOT_BUILT_YET (); }
void orva_string_to_byvalstr (gpointer, OrvaString *, int) { NOT_BUILT_YET (); }
void orva_string_to_byvalwstr (gpointer, OrvaString *, int) { NOT_BUILT_YET (); }
void orva_struct_delete_old (OrvaClass *, char *) { NOT_BUILT_YET (); }
/* The delegate helpers live with the delegate wrappers, which only a program with a JIT links;
 * elsewhere these are registered in their place and never reached. */
__attribute__ ((weak)) gpointer orva_delegate_to_ftnptr (OrvaObject *) { NOT_BUILT_YET (); }
// The linker prefers a strong definition to a weak one, so linking the delegate wrappers causes no
// duplicate symbol, and the address registered in orva_marshal_init becomes theirs without a
// change here.
__attribute__ ((weak)) OrvaObject *orva_ftnptr_to_delegate (OrvaClass *, gpointer) { NOT_BUILT_YET (); }
__attribute__ ((weak)) OrvaObject *orva_delegate_begin_invoke (OrvaObject *, gpointer *) { NOT_BUILT_YET (); }
__attribute__ ((weak)) OrvaObject *orva_delegate_end_invoke (OrvaObject *, gpointer *) { NOT_BUILT_YET (); }
OrvaObject *orva_marshal_xdomain_copy_value (OrvaObject *) { NOT_BUILT_YET (); }
void orva_marshal_xdomain_copy_out_value (OrvaObject *, OrvaObject *) { NOT_BUILT_YET (); }
gint32 orva_marshal_set_domain_by_id (gint32, gboolean) { NOT_BUILT_YET (); }
gboolean orva_marshal_check_domain_image (gint32, OrvaImage *) { NOT_BUILT_YET (); }
gunichar2 *orva_string_to_bstr (OrvaString *) { NOT_BUILT_YET (); }
OrvaString *orva_string_from_bstr (gunichar2 *) { NOT_BUILT_YET (); }
void orva_free_bstr (gpointer) { NOT_BUILT_YET (); }
}

extern "C" void *
orva_marshal_alloc (gulong size)
{
	// malloc may answer a request for 0 bytes with NULL, which would look like exhausted memory,
	// so at least one byte is asked for. On failure the size that the caller gave is reported, not
	// the raised one.
	void *res = malloc (size ? size : 1);
	if (!res)
		orva_gc_out_of_memory (size);
	return res;
}

// Releases what orva_marshal_alloc returned; both use the C heap, and NULL is accepted. Blocks
// from the base library's allocator go through g_free below, and the two must not be mixed.
extern "C" void
orva_marshal_free (gpointer ptr)
{
	free (ptr);
}

/* Frees a block of the base library's heap from wrapper IL. */
extern "C" void
g_free (void *ptr)
{
	// The function carries the name g_free because registration takes the helper's name from the
	// function's own.
	orvaeg_g_free (ptr);
}

// The class is initialized before its type object is requested, and the object is the one for the
// current domain.
extern "C" OrvaObject *
type_from_handle (OrvaType *handle)
{
	orva_class_init (orva_class_from_orva_type (handle));
	return orva_type_get_object (orva_domain_get (), handle);
}

// Gives the method's signature with the pinvoke flag off. A signature that has the flag is
// duplicated first, so the method's own record stays as it was. Without the flag the method's own
// record is returned, so callers must not modify the result. Nothing is cached here: each call for
// a flagged signature makes a new duplicate.
extern "C" OrvaMethodSignature *
orva_signature_no_pinvoke (OrvaMethod *method)
{
	OrvaMethodSignature *sig = orva_method_signature (method);
	if (sig->pinvoke) {
		sig = orva_metadata_signature_dup_full (method->klass->image, sig);
		sig->pinvoke = FALSE;
	}
	return sig;
}

// sigstr names the types separated by spaces, the return type first: "void ptr" describes a helper
// that takes one pointer and returns nothing, and "ptr obj" one that takes an object and returns a
// pointer.
static void
register_icall (gpointer func, const char *name, const char *sigstr, gboolean no_wrapper)
{
	orva_register_jit_icall (func, name, orva_create_icall_signature (sigstr), no_wrapper);
}

static void
orva_cominterop_init (void)
{
	register_icall ((gpointer) orva_string_to_bstr, "orva_string_to_bstr", "ptr obj", FALSE);
	register_icall ((gpointer) orva_string_from_bstr, "orva_string_from_bstr", "obj ptr", FALSE);
	register_icall ((gpointer) orva_free_bstr, "orva_free_bstr", "void ptr", FALSE);
}

// Empty because orva_cominterop_init only registers helpers and keeps no state of its own.
static void
orva_cominterop_cleanup (void)
{
}

// Later calls return at once. The guard is a plain flag without a lock, so the first call belongs
// in start-up, before other threads can get here.
extern "C" void
orva_marshal_init (void)
{
	static gboolean module_initialized;
	if (module_initialized)
		return;
	module_initialized = TRUE;
	InitializeCriticalSection (&marshal_mutex);
	// Raised after the critical section exists, so that during start-up TRUE means the lock can be
	// entered.
	marshal_mutex_initialized = TRUE;
	orva_marshal_init_tls ();

// The # operator turns the function's name into the registered name, so renaming a function also
// renames the helper for whoever looks it up. The cast drops the function's C type, so the
// compiler cannot compare it with the signature string: change both together.
#define R(f, sig) register_icall ((gpointer) (f), #f, sig, FALSE)
	// Written out because R passes FALSE for no_wrapper. This helper, orva_marshal_set_last_error
	// and orva_gchandle_get_target are the ones registered with TRUE.
	register_icall ((gpointer) ves_icall_System_Threading_Thread_ResetAbort,
	                "ves_icall_System_Threading_Thread_ResetAbort", "void", TRUE);
	R (orva_marshal_string_to_utf16, "ptr obj");
	R (orva_marshal_string_to_utf16_copy, "ptr obj");
	R (orva_string_to_utf16, "ptr obj");
	R (orva_string_from_utf16, "obj ptr");
	R (orva_string_from_byvalstr, "obj ptr int");
	R (orva_string_from_byvalwstr, "obj ptr int");
	R (orva_string_new_wrapper, "obj ptr");
	R (orva_string_new_len_wrapper, "obj ptr int");
	R (orva_string_to_utf8, "ptr obj");
	R (orva_string_to_lpstr, "ptr obj");
	// The strings use both obj and object, and both int and int32, so the signature parser has to
	// know each spelling.
	R (orva_string_to_ansibstr, "ptr object");
	R (orva_string_builder_to_utf8, "ptr object");
	R (orva_string_builder_to_utf16, "ptr object");
	R (orva_array_to_savearray, "ptr object");
	R (orva_array_to_lparray, "ptr object");
	R (orva_free_lparray, "void object ptr");
	R (orva_byvalarray_to_array, "void object ptr ptr int32");
	R (orva_byvalarray_to_byte_array, "void object ptr int32");
	R (orva_array_to_byvalarray, "void ptr object ptr int32");
	R (orva_array_to_byte_byvalarray, "void ptr object int32");
	R (orva_delegate_to_ftnptr, "ptr object");
	R (orva_ftnptr_to_delegate, "object ptr ptr");
	R (orva_marshal_asany, "ptr object int32 int32");
	R (orva_marshal_free_asany, "void object ptr int32 int32");
	R (orva_marshal_alloc, "ptr int32");
	R (orva_marshal_free, "void ptr");
	/* Called directly: nothing may run between the native callee and the read of errno. */
	register_icall ((gpointer) orva_marshal_set_last_error, "orva_marshal_set_last_error", "void", TRUE);
	R (orva_marshal_set_last_error_windows, "void int32");
	R (orva_string_utf8_to_builder, "void ptr ptr");
	R (orva_string_utf8_to_builder2, "object ptr");
	R (orva_string_utf16_to_builder, "void ptr ptr");
	R (orva_string_utf16_to_builder2, "object ptr");
	R (orva_marshal_free_array, "void ptr int32");
	R (orva_string_to_byvalstr, "void ptr ptr int32");
	R (orva_string_to_byvalwstr, "void ptr ptr int32");
	R (g_free, "void ptr");
	R (orva_object_isinst, "object object ptr");
	R (orva_struct_delete_old, "void ptr ptr");
	R (orva_delegate_begin_invoke, "object object ptr");
	R (orva_delegate_end_invoke, "object object ptr");
	R (orva_marshal_xdomain_copy_value, "object object");
	R (orva_marshal_xdomain_copy_out_value, "void object object");
	// A gboolean is described as int32, as a parameter here and as the result of the next helper.
	R (orva_marshal_set_domain_by_id, "int32 int32 int32");
	R (orva_marshal_check_domain_image, "int32 int32 ptr");
	R (orva_compile_method, "ptr ptr");
	R (orva_context_get, "object");
	R (orva_context_set, "void object");
	R (type_from_handle, "object ptr");
	R (wb_generic, "void ptr");
	register_icall ((gpointer) orva_gchandle_get_target, "orva_gchandle_get_target", "object int32", TRUE);
#undef R

	orva_cominterop_init ();
}

// Undoes start-up in reverse order: interop, thread-local data, then the lock. orva_marshal_init
// must have run, because DeleteCriticalSection needs an initialized section, and no thread may
// still hold or enter the lock.
extern "C" void
orva_marshal_cleanup (void)
{
	orva_cominterop_cleanup ();
	orva_marshal_cleanup_tls ();
	DeleteCriticalSection (&marshal_mutex);
	marshal_mutex_initialized = FALSE;
}
