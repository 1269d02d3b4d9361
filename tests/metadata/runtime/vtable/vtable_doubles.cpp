// Doubles and the shared set-up of the run-time vtable tests (see vtable_doubles.h). Every
// double is weak: a real definition linked in later takes precedence.
#include "vtable_doubles.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "metadata/loader/assembly.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"

// Starts one runtime on first use and stands in for the JIT at its two call-outs. root () installs
// test_invoke, which runs the body registered under a method's name, and raise_hook, which jumps
// back into the innermost raised_by of the same thread. A body's exception goes back to the
// invoker or, when no place for it was given, on to the raise hook. The registered bodies and the
// records of calls are shared between threads under mu, while the catch point and the thread
// record belong to one thread. root () has to succeed before fixture classes are looked up.
#define DOUBLE extern "C" __attribute__ ((weak))

extern "C" OrvaDomain *orva_init_version (const char *domain_name, const char *version);

static OrvaObject *test_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc);

namespace vt_tests {

static void raise_hook (OrvaException *ex);

static std::mutex mu;
// Keyed by "Namespace.Class::Method", exactly as test_invoke builds the name; bodies, counts and
// log change only while mu is held.
static std::map<std::string, Body> bodies;
static std::map<std::string, int> counts;
static std::vector<std::string> log;
// Only unforced switches are refused. clear_invokes leaves the flag as it is, so a test that sets
// it has to reset it.
bool refuse_domain_switch;
// Keyed by the exception's address and filled when test_invoke runs the constructor; clear_invokes
// does not empty it.
static std::map<OrvaException *, std::string> type_init_names;
static OrvaImage *fixture_image;

static std::string
binary_dir ()
{
	const char *b = getenv ("ORVA_TEST_BINARY_DIR");
	return b ? b : ".";
}

OrvaDomain *
root ()
{
	// Stays NULL when a step of the start fails. The lambda then returns normally, so call_once
	// counts it as done: the start is not tried again and later calls give NULL too.
	static OrvaDomain *domain;
	static std::once_flag once;
	std::call_once (once, [] {
		std::string lib = binary_dir () + "/lib";
		std::string fx = binary_dir () + "/tests/metadata/runtime/vtable/rtvtables.dll";
		// Both files are checked before anything is started, so a tree without them leads to
		// skipped tests instead of a half-started runtime.
		if (access ((lib + "/orva/2.0/mscorlib.dll").c_str (), R_OK) != 0 || access (fx.c_str (), R_OK) != 0)
			return;
		orva_assembly_setrootdir (lib.c_str ());
		OrvaDomain *d = orva_init_version ("vtables", "v2.0.50727");
		if (!d)
			return;
		orva_threads_tables_init ();
		orva_type_initialization_init ();
		// The hooks go in before the fixture is opened and before domain is set, so a caller that
		// got a domain from root () runs with them in place.
		orva_install_runtime_invoke (test_invoke);
		OrvaRuntimeExceptionHandlingCallbacks eh = {};
		eh.raise_exception = raise_hook;
		orva_install_eh_callbacks (&eh);
		OrvaImageOpenStatus status;
		OrvaAssembly *a = orva_assembly_open (fx.c_str (), &status);
		if (!a)
			return;
		fixture_image = orva_assembly_get_image (a);
		this_thread ();
		// Set last, so a non-NULL result also means that fixture_image is set and the starting
		// thread is registered.
		domain = d;
	});
	return domain;
}

OrvaClass *
fixture_class (const char *name)
{
	return orva_class_from_name (fixture_image, "Fixtures.RT", name);
}

OrvaClass *
corlib_class (const char *name_space, const char *name)
{
	return orva_class_from_name (orva_defaults.corlib, name_space, name);
}

OrvaClassField *
field_of (OrvaClass *klass, const char *name)
{
	return orva_class_get_field_from_name (klass, name);
}

void
on_invoke (const std::string &name, Body body)
{
	std::lock_guard<std::mutex> g (mu);
	bodies [name] = std::move (body);
}

void
clear_invokes ()
{
	std::lock_guard<std::mutex> g (mu);
	bodies.clear ();
	counts.clear ();
	log.clear ();
	// Takes no lock itself, so calling it with mu held cannot deadlock.
	set_invoke_result (NULL);
}

std::vector<std::string>
invoke_log ()
{
	std::lock_guard<std::mutex> g (mu);
	return log;
}

OrvaClass *
other_fixture_class (const char *file, const char *name_space, const char *name)
{
	if (!root ())
		return NULL;
	OrvaImageOpenStatus status;
	OrvaAssembly *a = orva_assembly_open ((binary_dir () + "/tests/metadata/runtime/vtable/" + file).c_str (), &status);
	return a ? orva_class_from_name (orva_assembly_get_image (a), name_space, name) : NULL;
}

int
invoke_count (const std::string &name)
{
	std::lock_guard<std::mutex> g (mu);
	// A name that was not invoked gets a new entry with the value 0, hence the lock even for a
	// query.
	return counts [name];
}

OrvaException *
new_exception ()
{
	return (OrvaException *) orva_object_new (root (), orva_defaults.exception_class);
}

static bool
is_corlib_exception (OrvaException *ex, const char *name)
{
	// The image is compared as well, so a fixture class of the same name does not count. The
	// namespace is not looked at.
	return ex && ex->object.vtable && ex->object.vtable->klass->image == orva_defaults.corlib &&
	        strcmp (ex->object.vtable->klass->name, name) == 0;
}

bool
is_type_init_exception (OrvaException *ex, std::string *type_name)
{
	if (!is_corlib_exception (ex, "TypeInitializationException"))
		return false;
	std::lock_guard<std::mutex> g (mu);
	if (type_name)
		*type_name = type_init_names [ex];
	return true;
}

bool
is_appdomain_unloaded_exception (OrvaException *ex)
{
	return is_corlib_exception (ex, "AppDomainUnloadedException");
}

// ---- raising ----

struct Catch {
	jmp_buf buf;
	OrvaException *ex;
};
// Per thread because longjmp may only return to a frame on its own stack; NULL outside raised_by.
static thread_local Catch *current_catch;

OrvaException *
raised_by (const std::function<void ()> &f)
{
	Catch c;
	c.ex = NULL;
	// Calls may nest: the outer catch point is put back on both ways out, after a normal return
	// and after a raise.
	Catch *prev = current_catch;
	current_catch = &c;
	// setjmp gives 0 on the direct call, which runs f, and 1 when raise_hook jumps back here.
	if (setjmp (c.buf) == 0) {
		f ();
		current_catch = prev;
		return NULL;
	}
	current_catch = prev;
	return c.ex;
}

static void
raise_hook (OrvaException *ex)
{
	Catch *c = current_catch;
	// With no catch point there is no frame to jump to, and returning would continue code that has
	// just raised, so the process ends.
	if (!c) {
		fprintf (stderr, "exception raised outside raised_by\n");
		abort ();
	}
	c->ex = ex;
	longjmp (c->buf, 1);
}

// ---- threads ----

static thread_local OrvaInternalThread *current_thread;

OrvaInternalThread *
this_thread ()
{
	if (current_thread)
		return current_thread;
	OrvaInternalThread *t = (OrvaInternalThread *) orva_gc_alloc_fixed (sizeof (OrvaInternalThread), NULL);
	t->tid = (guint64) (gsize) pthread_self ();
	// Reading thread_static_info, allocating the chunks and entering the table happen under one
	// hold of the lock, so the table does not show a thread whose chunks are still missing. The
	// index in the top byte is one-based: idx 1 gives (1 + 1) << 24 = 0x02000000.
	EnterCriticalSection (&threads_mutex);
	// A starting thread gets every chunk allocated so far.
	if (thread_static_info.idx || thread_static_info.offset)
		orva_alloc_static_data (&t->static_data, (guint32) ((thread_static_info.idx + 1) << 24), TRUE);
	orva_g_hash_table_insert (threads, (gpointer) (gsize) pthread_self (), t);
	LeaveCriticalSection (&threads_mutex);
	current_thread = t;
	return t;
}

struct Start {
	void *(*f) (void *);
	void *arg;
};

static void *
thread_main (void *p)
{
	// The heap copy made by start_thread belongs to this thread, which frees it before running f.
	Start s = *(Start *) p;
	delete (Start *) p;
	int base;
	orva_gc_register_thread (&base);
	// Domain and thread record are in place before f runs, so f may use the runtime at once.
	orva_domain_set_internal (root ());
	this_thread ();
	void *r = s.f (s.arg);
	// The system may give a later thread the same pthread_self value, so the entry must not
	// outlive this thread.
	EnterCriticalSection (&threads_mutex);
	orva_g_hash_table_remove (threads, (gpointer) (gsize) pthread_self ());
	LeaveCriticalSection (&threads_mutex);
	return r;
}

void *
start_thread (void *(*f) (void *), void *arg, pthread_t *tid)
{
	// The returned pointer is just a sign of success; callers join through the id stored in *tid.
	int rc = orva_gc_pthread_create (tid, NULL, thread_main, new Start{ f, arg });
	return rc == 0 ? tid : NULL;
}

} // namespace vt_tests

using namespace vt_tests;

// ---- the invoke layer ----

// The runtime-invoke hook the tests install: registered bodies, and the constructor of
// TypeInitializationException, which keeps its arguments.
static OrvaObject *invoke_result;

void
vt_tests::set_invoke_result (OrvaObject *result)
{
	invoke_result = result;
}

static OrvaObject *
test_invoke (OrvaMethod *method, void *obj, void **params, OrvaObject **exc)
{
	// A class Both in Fixtures.RT with the method .cctor gives "Fixtures.RT.Both::.cctor". An
	// empty namespace leaves a leading dot.
	std::string name = std::string (method->klass->name_space) + "." + method->klass->name + "::" + method->name;
	Body body;
	{
		// The body is copied and mu released before it runs. A body may register others, read
		// counts or cause another invoke, and each of these locks mu, which is not recursive.
		std::lock_guard<std::mutex> g (mu);
		// Counted and logged before the body lookup, so methods without a body show up as well.
		counts [name]++;
		log.push_back (name);
		auto it = bodies.find (name);
		if (it != bodies.end ())
			body = it->second;
	}
	OrvaObject *thrown = NULL;
	if (body) {
		body (params, &thrown);
	} else if (name == "System.TypeInitializationException::.ctor") {
		// The managed constructor does not run, so its effect is made here: params [0] is the type
		// name, params [1] the inner exception. A body registered under this name replaces the
		// branch.
		OrvaException *ex = (OrvaException *) obj;
		ex->inner_ex = (OrvaException *) params [1];
		char *type_name = orva_string_to_utf8 ((OrvaString *) params [0]);
		std::lock_guard<std::mutex> g (mu);
		type_init_names [ex] = type_name;
		orvaeg_g_free (type_name);
	}
	if (exc)
		*exc = thrown;
	else if (thrown)
		orva_raise_exception ((OrvaException *) thrown);
	// When exc is given it is written on success too, as NULL, so callers need not clear it first.
	// A raised exception does not reach this line.
	return thrown ? NULL : invoke_result;
}

DOUBLE gboolean
orva_domain_set (OrvaDomain *domain, gboolean force)
{
	if (refuse_domain_switch && !force)
		return FALSE;
	orva_domain_set_internal (domain);
	return TRUE;
}

// ---- what allocation calls beyond the object model ----

DOUBLE void
orva_object_register_finalizer (OrvaObject *)
{}
DOUBLE void
orva_profiler_allocation (OrvaObject *, OrvaClass *)
{}
DOUBLE OrvaMethodSignature *
orva_create_icall_signature (const char *)
{
	return NULL;
}
DOUBLE gpointer
orva_register_jit_icall (gconstpointer func, const char *, OrvaMethodSignature *, gboolean)
{
	// The function's own address is handed back, so calls go straight to it without a wrapper.
	return (gpointer) func;
}
DOUBLE gboolean
orva_verifier_verify_string_signature (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}

DOUBLE OrvaInternalThread *
orva_thread_internal_current (void)
{
	// Registers the calling thread if the runtime asks before the test does.
	return vt_tests::this_thread ();
}

// ---- below the runtime start (as for the start tests) ----

DOUBLE char *
orva_make_shadow_copy (const char *filename)
{
	return (char *) filename;
}
DOUBLE void
orva_set_private_bin_path_from_config (OrvaDomain *)
{}
// Environment.Exit's shutdown, never reached here; defined so the stand-ins stay out of the link.
DOUBLE gboolean
orva_runtime_try_shutdown (void)
{
	return TRUE;
}
DOUBLE void
orva_runtime_quit (void)
{}
DOUBLE void
orva_thread_exit (void)
{}
DOUBLE gpointer
orva_thread_attach (OrvaDomain *)
{
	return NULL;
}
DOUBLE void
orva_thread_suspend_all_other_threads (void)
{}
DOUBLE OrvaAssembly *
orva_domain_try_assembly_resolve (OrvaDomain *, const char *, gboolean)
{
	return NULL;
}
DOUBLE OrvaCustomAttrInfo *
orva_custom_attrs_from_assembly (OrvaAssembly *)
{
	return NULL;
}
DOUBLE void
orva_assembly_release_dynamic_gc_roots (OrvaAssembly *)
{}
DOUBLE void
orva_profiler_assembly_event (OrvaAssembly *, int)
{}
DOUBLE void
orva_profiler_assembly_loaded (OrvaAssembly *, int)
{}
DOUBLE void
orva_profiler_code_chunk_new (gpointer, int)
{}
DOUBLE void
orva_profiler_code_chunk_destroy (gpointer)
{}
DOUBLE void
orva_debug_close_image (OrvaImage *)
{}
DOUBLE gboolean
orva_dynamic_method_get_pinvoke_names (OrvaImage *, OrvaMethod *, const char **, const char **)
{
	return FALSE;
}
DOUBLE OrvaException *
orva_get_exception_argument_out_of_range (const char *)
{
	return NULL;
}
// No remoting contexts in these tests.
DOUBLE struct _OrvaAppContext *
orva_context_get (void)
{
	return NULL;
}
// Frames of traces are printed by the JIT.
DOUBLE char *
orva_debug_print_stack_frame (OrvaMethod *, guint32, OrvaDomain *)
{
	// A new heap string for each call, not the literal, so it can be freed.
	return orvaeg_strdup ("frame");
}
