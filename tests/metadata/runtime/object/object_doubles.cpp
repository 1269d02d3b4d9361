// Doubles of the layers around the object model (see object_doubles.h).
#include "tests/metadata/runtime/object/object_doubles.h"

#include <mutex>
#include <string.h>

#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/runtime-version.h"
#include "metadata/types/custom-attrs.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/shadow-copy.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/vtable.h"

// A weak definition gives way to an ordinary one linked into the same program, so these doubles
// serve only where the real layer is absent. Functions defined without the macro are ordinary
// definitions.
#define DOUBLE extern "C" __attribute__ ((weak))

extern "C" void orva_domain_set_root (OrvaDomain *domain);

namespace {
const OrvaRuntimeInfo runtime = { "v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } };

// The collector and a root domain, current on the main thread, before the tests start.
__attribute__ ((constructor)) void
start_root_domain ()
{
	orva_gc_base_init ();
	OrvaDomain *root = orva_domain_create ();
	// Makes the domain the one that orva_get_root_domain returns, which is how root () finds it
	// later.
	orva_domain_set_root (root);
	orva_domain_set_internal (root);
}
} // namespace

namespace obj_tests {

// Where raise_hook jumps to. RAISED_BY sets it for the length of one statement and clears it on
// both ways out.
jmp_buf *raise_target;
OrvaException *raised;
// The counters run on for the whole process and are not reset between tests, so a test compares
// them with a value it took just before.
int finalizer_registrations;
int profiler_reports;
// The mask that orva_profiler_get_events hands out. A test that changes it has to set it back to 0
// for the tests after it.
guint32 profiler_events;
std::map<std::string, std::string> jit_icalls;
std::vector<size_t> collector_oom_sizes;

static std::mutex mu;

std::string
exception_name (OrvaException *ex)
{
	if (!ex)
		return "";
	OrvaClass *k = orva_object_get_class (&ex->object);
	return std::string (k->name_space) + "." + k->name;
}

// Raising goes through the installed exception callbacks: record, then jump back into the test.
static void
raise_hook (OrvaException *ex)
{
	// Stored before the jump, because RAISED_BY reads it once setjmp has returned for the second
	// time.
	raised = ex;
	// longjmp runs no destructors, so the frames between the raise and RAISED_BY must not hold C++
	// objects that need them.
	if (raise_target)
		longjmp (*raise_target, 1);
	// Outside RAISED_BY there is nowhere to jump to, and returning would resume the code that
	// raised, so the process ends.
	abort ();
}

// Constructors run through the invoke layer; the exceptions here need no constructor body.
static OrvaObject *
test_invoke (OrvaMethod *, void *, void **, OrvaObject **exc)
{
	// An empty exception slot tells the caller that the constructor succeeded.
	if (exc)
		*exc = NULL;
	return NULL;
}

// The collector's hook for requests it cannot satisfy: record, then raise as the runtime does.
extern "C" void GC_set_oom_fn (void *(*) (size_t));
static void *
collector_oom (size_t size)
{
	// Recorded first, because the call below raises and does not come back. SizeLimits looks at
	// the growth of this list to tell whether the collector was asked at all.
	collector_oom_sizes.push_back (size);
	orva_gc_out_of_memory (size);
}

// The first call installs the hooks and later ones only return the domain, so a test has to come
// through here before it provokes a raise.
OrvaDomain *
root ()
{
	OrvaDomain *d = orva_get_root_domain ();
	static std::once_flag once;
	std::call_once (once, [d] {
		// Installed before the out-of-memory exception is made below, since making an exception
		// can run its constructor through this hook.
		orva_install_runtime_invoke (test_invoke);
		OrvaRuntimeExceptionHandlingCallbacks eh = {};
		eh.raise_exception = raise_hook;
		orva_install_eh_callbacks (&eh);
		// The exception's class lives in the core library, so this needs its image. Tests compare
		// raised exceptions with this one object by pointer.
		if (class_tests::core_image ())
			d->out_of_memory_ex = orva_get_exception_out_of_memory ();
		GC_set_oom_fn (collector_oom);
	});
	return d;
}

OrvaImage *
fixture_image ()
{
	static OrvaImage *image;
	static std::once_flag once;
	// A failed load leaves null and is not tried again; NEED_FIXTURE then skips the tests that
	// depend on it.
	std::call_once (once, [] { image = class_tests::fixture ("object-fixtures.dll"); });
	return image;
}

OrvaClass *
fixture_class (const char *name)
{
	// An unknown name gives null. A class that is found gets initialised first, so that callers
	// can read its offsets and sizes at once.
	OrvaClass *k = orva_class_from_name (fixture_image (), "ObjectFixtures", name);
	if (k && !k->inited)
		orva_class_init (k);
	return k;
}

} // namespace obj_tests

using namespace obj_tests;

extern "C" {

void
orva_object_register_finalizer (OrvaObject *)
{
	finalizer_registrations++;
}
void
orva_profiler_allocation (OrvaObject *, OrvaClass *)
{
	profiler_reports++;
}
guint32
orva_profiler_get_events (void)
{
	return profiler_events;
}

OrvaMethodSignature *
orva_create_icall_signature (const char *sigstr)
{
	// The signature is only its own text behind a cast pointer, so nothing may read it as a real
	// OrvaMethodSignature. orva_register_jit_icall turns it back into text.
	return (OrvaMethodSignature *) orvaeg_strdup (sigstr);
}
gpointer
orva_register_jit_icall (gconstpointer func, const char *name, OrvaMethodSignature *sig, gboolean)
{
	// Registering a name again replaces its text instead of adding an entry.
	jit_icalls [name] = (const char *) sig;
	return (gpointer) func;
}
gboolean
orva_verifier_verify_string_signature (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}

// ---- the layers the vtables and the runtime start reach that no test here exercises ----
DOUBLE gboolean
orva_domain_set (OrvaDomain *domain, gboolean)
{
	orva_domain_set_internal (domain);
	return TRUE;
}
DOUBLE OrvaInternalThread *
orva_thread_internal_current (void)
{
	return NULL;
}
DOUBLE struct _OrvaAppContext *
orva_context_get (void)
{
	return NULL;
}
DOUBLE const OrvaRuntimeInfo *
orva_get_runtime_info (void)
{
	return &runtime;
}
DOUBLE char *
orva_make_shadow_copy (const char *filename)
{
	// Hands the caller's own pointer back, so there is no second string to free.
	return (char *) filename;
}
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
// Frames of traces are printed by the JIT.
DOUBLE char *
orva_debug_print_stack_frame (OrvaMethod *, guint32, OrvaDomain *)
{
	// A new heap copy for each call, so the caller can free it.
	return orvaeg_strdup ("frame");
}
DOUBLE gboolean
orva_dynamic_method_get_pinvoke_names (OrvaImage *, OrvaMethod *, const char **, const char **)
{
	return FALSE;
}
}
