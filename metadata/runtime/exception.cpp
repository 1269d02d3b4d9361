/*
 * exception.cpp: the standard exceptions, created by class name with the class library's own
 * constructors in the current domain, and an exception's recorded trace as text.
 */
#include "metadata/runtime/exception.h"

#include <execinfo.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>

#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/member-loader.h"
#include "metadata/debug-profiler/orva-debug.h"

/* Fields that subclasses add right after Exception's (corlib/LAYOUTS.md). */
#define ARGUMENT_EXCEPTION_PARAM_NAME_OFFSET 56
// The same number as above but for another class: each of the two adds its first field where the
// inherited fields end, so a field added to Exception moves both offsets.
#define RUNTIME_WRAPPED_EXCEPTION_OBJECT_OFFSET 56

static OrvaImage *
corlib (void)
{
	return orva_defaults.corlib;
}

// A NULL msg leaves whatever message the constructor stored. The string is allocated in the domain
// of the exception's own vtable, so object and message belong together whatever the current domain
// is.
static void
set_message (OrvaException *ex, const char *msg)
{
	if (msg)
		orva_gc_wbarrier_set_field ((OrvaObject *) ex, &ex->message,
		        (OrvaObject *) orva_string_new (ex->object.vtable->domain, msg));
}

// The offset counts bytes from the start of the object, header included, and is not checked
// against the class. The store goes through the write barrier because the collector has to learn
// of a reference put into a heap object.
static void
set_object_field (OrvaException *ex, int offset, OrvaObject *value)
{
	orva_gc_wbarrier_set_field ((OrvaObject *) ex, (char *) ex + offset, value);
}

/* A new exception of a class the runtime raises itself. The class can fail to set up (a damaged
 * core library, or a load failure of the program charged to it): then the exception cannot be
 * raised at all, and the program ends with status 1 and one message naming the class. */
static OrvaObject *
new_exception_object (OrvaDomain *domain, OrvaClass *klass, const char *name_space, const char *name)
{
	// A NULL klass (name or token not found) and a failed allocation take the same way out, so
	// callers may use klass and the returned object without a check of their own.
	OrvaObject *o = klass ? orva_object_new (domain, klass) : NULL;
	if (o)
		return o;
	if (klass) {
		// The class knows its real name, which replaces the caller's text. The token functions
		// rely on this, as they can pass only a placeholder; with no class the message reads "The
		// exception of a core library token cannot be raised".
		name_space = klass->name_space;
		name = klass->name;
	}
	fprintf (stderr, "The exception %s%s%s cannot be raised: its class could not be loaded.\n",
	        name_space, *name_space ? "." : "", name);
	// _exit does not flush stdio buffers, so output already written to stdout would be lost
	// without this.
	fflush (stdout);
	_exit (1);
}

/* Classes whose constructor this thread is running for a new exception. Running the
 * constructor can itself fail (its code cannot be compiled) and ask for an exception of the
 * same class; that one is made without running the constructor again, which would never end.
 * A constructor that fails leaves the object as allocated (the caller still sets its message):
 * the exception that was asked for is the one to report, not the constructor's. */
#define CONSTRUCTING_MAX 16
// Per thread, so one thread's running constructor does not make another thread skip the same
// constructor.
static __thread OrvaClass *constructing [CONSTRUCTING_MAX];
static __thread int constructing_count;

static gboolean
constructor_running (OrvaClass *klass)
{
	// The count can exceed the array size, as construct keeps counting when the array is full; the
	// second bound keeps the scan inside the array.
	for (int i = 0; i < constructing_count && i < CONSTRUCTING_MAX; i++)
		if (constructing [i] == klass)
			return TRUE;
	return FALSE;
}

// Runs ctor, or the parameterless constructor when ctor is NULL, on an allocated object. When the
// same class is already under construction on this thread it returns at once, so the arguments are
// dropped and the fields stay as allocated.
static void
construct (OrvaClass *klass, OrvaMethod *ctor, OrvaObject *o, void **args)
{
	if (constructor_running (klass))
		return;
	// The class is recorded before its constructor is looked up and run, so that a nested request
	// for the same class finds it.
	if (constructing_count < CONSTRUCTING_MAX)
		constructing [constructing_count] = klass;
	// Counted even when the class did not fit in the array, so that the decrement at the end pairs
	// with it. With 16 entries in use, a 17th class raises the count to 17 without being stored,
	// and leaving brings it back to 16.
	constructing_count++;
	if (!ctor)
		ctor = orva_class_get_method_from_name (klass, ".ctor", 0);
	if (ctor) {
		// Receiving the failure here keeps it from passing to the caller; it is then ignored.
		OrvaObject *failure = NULL;
		orva_runtime_invoke (ctor, o, args, &failure);
	} else {
		orva_runtime_object_init (o); /* reports the missing constructor */
	}
	constructing_count--;
}

// Creates the object in the given domain, which may differ from the caller's, and runs the
// parameterless constructor there.
extern "C" OrvaException *
orva_exception_from_name_domain (OrvaDomain *domain, OrvaImage *image, const char *name_space, const char *name)
{
	OrvaClass *klass = orva_class_from_name (image, name_space, name);
	OrvaObject *o = new_exception_object (domain, klass, name_space, name);
	OrvaDomain *caller = orva_domain_get ();
	// Managed code runs against the current domain, so the thread moves to the exception's domain
	// for the constructor and back afterwards. The switch back is reached even if the constructor
	// throws, because construct takes in the failure.
	if (domain != caller)
		orva_domain_set_internal_with_options (domain, TRUE);
	construct (klass, NULL, o, NULL);
	if (domain != caller)
		orva_domain_set_internal_with_options (caller, TRUE);
	return (OrvaException *) o;
}

extern "C" OrvaException *
orva_exception_from_name (OrvaImage *image, const char *name_space, const char *name)
{
	return orva_exception_from_name_domain (orva_domain_get (), image, name_space, name);
}

extern "C" OrvaException *
orva_exception_from_name_msg (OrvaImage *image, const char *name_space, const char *name, const char *msg)
{
	OrvaException *ex = orva_exception_from_name (image, name_space, name);
	// Set after construction, so msg replaces the default message that the constructor may have
	// stored.
	set_message (ex, msg);
	return ex;
}

extern "C" OrvaException *
orva_exception_from_token (OrvaImage *image, guint32 token)
{
	OrvaClass *klass = orva_class_get (image, token);
	// No name is known from a token, so the name text is worded to fit the failure message; the
	// empty namespace also suppresses the dot.
	OrvaObject *o = new_exception_object (orva_domain_get (), klass, "", "of a core library token");
	construct (klass, NULL, o, NULL);
	return (OrvaException *) o;
}

static gboolean
is_string (OrvaType *t)
{
	return t->type == ORVA_TYPE_STRING;
}

/* The first ".ctor" taking (string) or, with a second string, (string, string). */
static OrvaException *
create_exception_two_strings (OrvaClass *klass, const char *name_space, const char *name, OrvaString *a1,
        OrvaString *a2)
{
	OrvaDomain *domain = orva_domain_get ();
	// The second string alone picks the constructor: a NULL a2 means the (string) form, while a
	// NULL a1 is still passed on as a null first argument.
	int count = a2 ? 2 : 1;
	// This comes before the method lookup because it does not return for a NULL klass, which the
	// lines below dereference.
	OrvaObject *o = new_exception_object (domain, klass, name_space, name);
	// Fills klass->methods, which the loop indexes.
	orva_class_setup_methods (klass);
	OrvaMethod *ctor = NULL;
	for (guint32 i = 0; i < klass->method.count && !ctor; i++) {
		OrvaMethod *m = klass->methods [i];
		if (strcmp (".ctor", m->name))
			continue;
		OrvaMethodSignature *sig = orva_method_signature (m);
		// The count test comes first, so params [0] is read only for signatures that have a
		// parameter. With two strings, a (string, Exception) constructor passes here and is
		// refused by the next test.
		if (sig->param_count != count || !is_string (sig->params [0]))
			continue;
		if (count == 2 && !is_string (sig->params [1]))
			continue;
		ctor = m;
	}
	// A class without the matching constructor is a mismatch between runtime and class library,
	// not a condition to report to the program.
	orvaeg_assert (ctor);
	// The array has two entries in both cases; for a one-parameter constructor the second is NULL
	// and goes unused.
	void *args [2] = { a1, a2 };
	construct (klass, ctor, o, args);
	return (OrvaException *) o;
}

extern "C" OrvaException *
orva_exception_from_name_two_strings (OrvaImage *image, const char *name_space, const char *name, OrvaString *a1,
        OrvaString *a2)
{
	return create_exception_two_strings (orva_class_from_name (image, name_space, name), name_space, name, a1, a2);
}

extern "C" OrvaException *
orva_exception_from_token_two_strings (OrvaImage *image, guint32 token, OrvaString *a1, OrvaString *a2)
{
	return create_exception_two_strings (orva_class_get (image, token), "", "of a core library token", a1, a2);
}

static OrvaException *
plain (const char *name_space, const char *name)
{
	return orva_exception_from_name (corlib (), name_space, name);
}

static OrvaException *
with_message (const char *name_space, const char *name, const char *msg)
{
	return orva_exception_from_name_msg (corlib (), name_space, name, msg);
}

static OrvaException *
two_strings (const char *name_space, const char *name, OrvaString *a1, OrvaString *a2)
{
	return orva_exception_from_name_two_strings (corlib (), name_space, name, a1, a2);
}

static OrvaString *
new_string (const char *text)
{
	return orva_string_new (orva_domain_get (), text);
}

// Defines one exported function without parameters per use. The name strings are looked up at run
// time, so a misspelt class compiles and ends the process when the exception is first requested.
#define PLAIN(fn, ns, name) \
	extern "C" OrvaException *fn (void) \
	{ \
		return plain (ns, name); \
	}
// As PLAIN, with a message that may be NULL to keep the constructor's own.
#define MESSAGE(fn, ns, name) \
	extern "C" OrvaException *fn (const char *msg) \
	{ \
		return with_message (ns, name, msg); \
	}

// Some classes appear twice, as a plain and a message form, such as FieldAccessException; both run
// the same parameterless constructor and differ only in the message set afterwards.
PLAIN (orva_get_exception_divide_by_zero, "System", "DivideByZeroException")
PLAIN (orva_get_exception_security, "System.Security", "SecurityException")
PLAIN (orva_get_exception_thread_abort, "System.Threading", "ThreadAbortException")
PLAIN (orva_get_exception_thread_interrupted, "System.Threading", "ThreadInterruptedException")
PLAIN (orva_get_exception_arithmetic, "System", "ArithmeticException")
PLAIN (orva_get_exception_overflow, "System", "OverflowException")
PLAIN (orva_get_exception_null_reference, "System", "NullReferenceException")
MESSAGE (orva_get_exception_execution_engine, "System", "ExecutionEngineException")
MESSAGE (orva_get_exception_serialization, "System.Runtime.Serialization", "SerializationException")
PLAIN (orva_get_exception_invalid_cast, "System", "InvalidCastException")
MESSAGE (orva_get_exception_invalid_operation, "System", "InvalidOperationException")
PLAIN (orva_get_exception_index_out_of_range, "System", "IndexOutOfRangeException")
PLAIN (orva_get_exception_array_type_mismatch, "System", "ArrayTypeMismatchException")
MESSAGE (orva_get_exception_not_implemented, "System", "NotImplementedException")
MESSAGE (orva_get_exception_not_supported, "System", "NotSupportedException")
MESSAGE (orva_get_exception_thread_state, "System.Threading", "ThreadStateException")
MESSAGE (orva_get_exception_io, "System.IO", "IOException")
MESSAGE (orva_get_exception_synchronization_lock, "System.Threading", "SynchronizationLockException")
MESSAGE (orva_get_exception_cannot_unload_appdomain, "System", "CannotUnloadAppDomainException")
PLAIN (orva_get_exception_appdomain_unloaded, "System", "AppDomainUnloadedException")
MESSAGE (orva_get_exception_bad_image_format, "System", "BadImageFormatException")
PLAIN (orva_get_exception_stack_overflow, "System", "StackOverflowException")
PLAIN (orva_get_exception_out_of_memory, "System", "OutOfMemoryException")
PLAIN (orva_get_exception_field_access, "System", "FieldAccessException")
MESSAGE (orva_get_exception_field_access_msg, "System", "FieldAccessException")
PLAIN (orva_get_exception_method_access, "System", "MethodAccessException")
MESSAGE (orva_get_exception_method_access_msg, "System", "MethodAccessException")

extern "C" OrvaException *
orva_get_exception_type_load (OrvaString *class_name, char *assembly_name)
{
	// A missing assembly name becomes an empty string rather than NULL, since a NULL second string
	// would select the one-string constructor.
	return two_strings ("System", "TypeLoadException", class_name, new_string (assembly_name ? assembly_name : ""));
}

extern "C" OrvaException *
orva_get_exception_missing_method (const char *class_name, const char *member_name)
{
	return two_strings ("System", "MissingMethodException", new_string (class_name), new_string (member_name));
}

extern "C" OrvaException *
orva_get_exception_missing_field (const char *class_name, const char *member_name)
{
	return two_strings ("System", "MissingFieldException", new_string (class_name), new_string (member_name));
}

extern "C" OrvaException *
orva_get_exception_argument_null (const char *arg)
{
	OrvaException *ex = plain ("System", "ArgumentNullException");
	// Written straight into the field after the parameterless constructor has run, so the default
	// message stays and no constructor that takes a parameter name is needed.
	if (arg)
		set_object_field (ex, ARGUMENT_EXCEPTION_PARAM_NAME_OFFSET, (OrvaObject *) new_string (arg));
	return ex;
}

extern "C" OrvaException *
orva_get_exception_argument (const char *arg, const char *msg)
{
	OrvaException *ex = plain ("System", "ArgumentException");
	set_message (ex, msg);
	if (arg)
		set_object_field (ex, ARGUMENT_EXCEPTION_PARAM_NAME_OFFSET, (OrvaObject *) new_string (arg));
	return ex;
}

extern "C" OrvaException *
orva_get_exception_argument_out_of_range (const char *arg)
{
	OrvaException *ex = plain ("System", "ArgumentOutOfRangeException");
	if (arg)
		set_object_field (ex, ARGUMENT_EXCEPTION_PARAM_NAME_OFFSET, (OrvaObject *) new_string (arg));
	return ex;
}

extern "C" OrvaException *
orva_get_exception_file_not_found (OrvaString *fname)
{
	// The file name serves as both strings, so it also stands in for the message.
	return two_strings ("System.IO", "FileNotFoundException", fname, fname);
}

extern "C" OrvaException *
orva_get_exception_file_not_found2 (const char *msg, OrvaString *fname)
{
	// With msg NULL and a file name, the two-string constructor gets a null message. With fname
	// NULL, the one-string constructor gets msg.
	return two_strings ("System.IO", "FileNotFoundException", msg ? new_string (msg) : NULL, fname);
}

extern "C" OrvaException *
orva_get_exception_bad_image_format2 (const char *msg, OrvaString *fname)
{
	return two_strings ("System", "BadImageFormatException", msg ? new_string (msg) : NULL, fname);
}

/* The constructor with two parameters: a first of the given element type and a second that
 * `second` accepts. */
static OrvaMethod *
find_ctor2 (OrvaClass *klass, int first, gboolean (*second) (OrvaType *))
{
	// Initialization and method setup must precede the loop, which reads the method count and
	// array. Unlike the two-string search, this one runs before an object of the class exists.
	orva_class_init (klass);
	orva_class_setup_methods (klass);
	for (guint32 i = 0; i < klass->method.count; i++) {
		OrvaMethod *m = klass->methods [i];
		if (strcmp (".ctor", m->name))
			continue;
		OrvaMethodSignature *sig = orva_method_signature (m);
		// The count is tested before the parameters are read, and the first match in method order
		// wins.
		if (sig->param_count == 2 && sig->params [0]->type == first && second (sig->params [1]))
			return m;
	}
	return NULL;
}

static gboolean
is_exception_class (OrvaType *t)
{
	// An exact match: a parameter declared as a subclass of Exception is not accepted.
	return t->type == ORVA_TYPE_CLASS && t->data.klass == orva_defaults.exception_class;
}

static gboolean
is_szarray (OrvaType *t)
{
	// The element type is not looked at, so a constructor with two one-dimensional arrays of
	// whatever kind matches.
	return t->type == ORVA_TYPE_SZARRAY;
}

extern "C" OrvaException *
orva_get_exception_type_initialization (const gchar *type_name, OrvaException *inner)
{
	OrvaClass *klass = orva_class_from_name (corlib (), "System", "TypeInitializationException");
	// This path asserts on a missing class instead of printing the message that
	// new_exception_object gives.
	orvaeg_assert (klass);
	OrvaMethod *method = find_ctor2 (klass, ORVA_TYPE_STRING, is_exception_class);
	orvaeg_assert (method);
	OrvaDomain *domain = orva_domain_get ();
	// Reference arguments go into the array as the objects themselves, not as addresses of
	// variables.
	void *args [2] = { orva_string_new (domain, type_name), inner };
	OrvaObject *exc = orva_object_new (domain, klass);
	orvaeg_assert (exc);
	construct (klass, method, exc, args);
	return (OrvaException *) exc;
}

extern "C" OrvaException *
orva_get_exception_reflection_type_load (OrvaArray *types, OrvaArray *exceptions)
{
	OrvaClass *klass = orva_class_from_name (corlib (), "System.Reflection", "ReflectionTypeLoadException");
	orvaeg_assert (klass);
	// The constructor sought takes the array of types first and the array of exceptions second,
	// the same order as args below.
	OrvaMethod *method = find_ctor2 (klass, ORVA_TYPE_SZARRAY, is_szarray);
	orvaeg_assert (method);
	void *args [2] = { types, exceptions };
	OrvaObject *exc = orva_object_new (orva_domain_get (), klass);
	orvaeg_assert (exc);
	construct (klass, method, exc, args);
	return (OrvaException *) exc;
}

extern "C" OrvaException *
orva_get_exception_runtime_wrapped (OrvaObject *wrapped)
{
	OrvaException *ex = plain ("System.Runtime.CompilerServices", "RuntimeWrappedException");
	// Stored after construction, past the constructor, so that an object which is not an Exception
	// can travel inside one.
	set_object_field (ex, RUNTIME_WRAPPED_EXCEPTION_OBJECT_OFFSET, wrapped);
	return ex;
}

/* ---- traces as text ---- */

static gboolean
append_frame (OrvaMethod *method, gpointer ip, size_t native_offset, gboolean managed, gpointer user_data)
{
	(void) managed;
	// The walker passes back the string builder that orva_exception_get_managed_backtrace handed
	// to it.
	OrvaegString *text = (OrvaegString *) user_data;
	if (method) {
		// The frame text is a new allocation that belongs to this function, so it is released once
		// copied into the builder.
		char *frame = orva_debug_print_stack_frame (method, (guint32) native_offset, orva_domain_get ());
		orvaeg_g_string_append_printf (text, "%s\n", frame);
		orvaeg_g_free (frame);
	} else {
		orvaeg_g_string_append_printf (text, "<unknown native frame 0x%x>\n", (unsigned) (gsize) ip);
	}
	return FALSE;
}

extern "C" char *
orva_exception_get_managed_backtrace (OrvaException *exc)
{
	OrvaegString *text = orvaeg_g_string_sized_new (20);
	OrvaRuntimeExceptionHandlingCallbacks *eh = orva_get_eh_callbacks ();
	// Both a walker that is not installed and one that reports failure add the notice; frames
	// appended before a failure stay in front of it.
	if (!eh->exception_walk_trace || !eh->exception_walk_trace (exc, append_frame, text))
		orvaeg_g_string_append (text, "managed backtrace not available\n");
	// FALSE releases the builder but keeps its character buffer, which becomes the caller's to
	// free with orvaeg_g_free.
	return orvaeg_g_string_free (text, FALSE);
}

extern "C" char *
orva_exception_get_native_backtrace (OrvaException *exc)
{
	OrvaArray *arr = exc->native_trace_ips;
	// No recorded addresses give an empty string, not NULL, so the caller can free the result in
	// the same way in each case.
	if (!arr)
		return orvaeg_strdup ("");
	int n = (int) arr->max_length;
	if (n <= 0)
		return orvaeg_strdup ("");
	OrvaDomain *domain = orva_domain_get ();
	gpointer *ips = (gpointer *) arr->vector;
	// Symbolizes the whole array in one call. The result may be NULL when memory runs out, which
	// the loop allows for.
	char **symbols = backtrace_symbols (ips, n);
	OrvaegString *text = orvaeg_g_string_new ("");
	for (int i = 0; i < n; i++) {
		// Compiled managed code is unknown to the system symbolizer, so the runtime's own table is
		// asked first and the symbol text serves the remaining addresses.
		OrvaJitInfo *ji = orva_jit_info_table_find (domain, (char *) ips [i]);
		if (ji) {
			// The frame printer wants an offset into the method's code: with code starting at
			// 0x1000, an address of 0x1024 gives 0x24.
			char *frame = orva_debug_print_stack_frame (orva_jit_info_get_method (ji),
			        (guint32) ((char *) ips [i] - (char *) ji->code_start), domain);
			orvaeg_g_string_append_printf (text, "%s\n", frame);
			orvaeg_g_free (frame);
		} else {
			// Without symbols the frame still takes a line, an empty one, so line positions keep
			// matching the recorded addresses.
			orvaeg_g_string_append_printf (text, "%s\n", symbols ? symbols [i] : "");
		}
	}
	// backtrace_symbols returns pointers and texts in one malloc block, so this single free
	// releases them together; the strings must not be freed one by one.
	free (symbols);
	return orvaeg_g_string_free (text, FALSE);
}

extern "C" OrvaString *
ves_icall_Orva_Runtime_GetNativeStackTrace (OrvaException *exc)
{
	// The code below counts on the raise not returning, because the backtrace function reads exc
	// without a check.
	if (!exc)
		orva_raise_exception (orva_get_exception_argument_null ("exception"));
	char *trace = orva_exception_get_native_backtrace (exc);
	// The managed string is made from the C text before that text is freed.
	OrvaString *res = orva_string_new (orva_domain_get (), trace);
	orvaeg_g_free (trace);
	return res;
}
