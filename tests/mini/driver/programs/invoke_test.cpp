// Runtime invoke, the per-domain JIT tables and the JIT's thread attach, with doubles for the
// wrapper, compilation, vtables and domains (this binary links the per-thread file alone).
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>
#include "mini/driver/jit-startup.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-codegen.h"
#include "mini/driver/debug-jit.h"
#include "mini/driver/compile-driver.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/trampolines.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object-internals.h"
#include "utils/profiler-hooks.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/member-loader.h"
#include "utils/code-manager.h"
#include "metadata/threads/thread-internals.h"

namespace {

OrvaDomain *root_domain;
OrvaDomain *current_domain;
// Counts compile requests, the wrapper's and failed ones included, so a first invoke of an
// ordinary method adds 2 and a cached one adds nothing.
int compilations;
OrvaObject *compile_failure; // when set, compiling the callee fails with it
OrvaObject *init_failure; // when set, the type initializer fails with it
OrvaMethod wrapper_method;
// Records the code address the wrapper was handed. Null after a completed invoke means that no
// callee was passed.
gpointer seen_compiled;
void *seen_obj;
OrvaObject result_object;
OrvaVTable *fake_vtable = (OrvaVTable *) 0x1000;

// Double for the compiled invoke wrapper, with the same calling shape. It records its arguments
// and returns a fixed object without running the callee or touching exc, so a null in the caller's
// exception slot was put there by the invoke code.
OrvaObject *
fake_wrapper (void *obj, void **params, OrvaObject **exc, void *compiled)
{
	(void) params;
	(void) exc;
	seen_obj = obj;
	seen_compiled = compiled;
	return &result_object;
}

// Only the address matters: the tests compare it with what the wrapper received.
void
callee_code ()
{}

} // namespace

guint32 default_opt;
extern "C" {
extern __thread OrvaLMF *orva_lmf;
}

OrvaDefaults orva_defaults;
extern "C" {
int
orva_runtime_unhandled_exception_policy_get (void)
{
	return 1;
}
void
orva_invoke_unhandled_exception_hook (OrvaObject *)
{
	// Ending the process here means an exception that takes this route cannot go unnoticed in a
	// passing test.
	abort ();
}
void
orva_thread_exit (void)
{}
void
orva_setup_altstack (OrvaJitTlsData *)
{}
void
orva_free_altstack (OrvaJitTlsData *)
{}
void
orva_arch_cpu_init (void)
{}
gboolean
orva_gc_register_root (char *, size_t, void *)
{
	return TRUE;
}
void
orva_gc_deregister_root (char *)
{}
gboolean
orva_gc_register_thread (gpointer)
{
	return TRUE;
}
// The thread layer's attach, as far as the JIT sees it: the thread gets its JIT state.
gpointer
orva_thread_attach (OrvaDomain *)
{
	// The attach callback is given an address on the new thread's own stack.
	int base;
	orva_thread_attach_cb (0, &base);
	return NULL;
}
OrvaDomain *
orva_get_root_domain (void)
{
	return root_domain;
}
OrvaDomain *
orva_domain_get (void)
{
	return current_domain;
}
gboolean
orva_domain_set (OrvaDomain *domain, gboolean)
{
	// An ordinary global, not a thread-local: a domain set on one thread is seen by the others,
	// which the thread attach test relies on when it sets the domain before starting its thread.
	current_domain = domain;
	return TRUE;
}
OrvaMethod *
orva_marshal_get_runtime_invoke (OrvaMethod *, gboolean)
{
	// One wrapper serves whichever method is asked for, so the compile double can recognise it by
	// address alone.
	return &wrapper_method;
}
guint32
orva_get_optimizations_for_method (OrvaMethod *, guint32 opt)
{
	return opt;
}
// Hands out the wrapper or the callee by address. The counter goes up before the outcome is
// chosen, and the wrapper is matched before compile_failure is looked at, so only compiling a
// callee can fail.
gpointer
orva_jit_compile_method_with_opt (OrvaMethod *method, guint32, OrvaObject **ex)
{
	compilations++;
	if (method == &wrapper_method)
		return (gpointer) fake_wrapper;
	if (compile_failure) {
		*ex = compile_failure;
		return NULL;
	}
	return (gpointer) callee_code;
}
gpointer
mini_add_method_trampoline (OrvaMethod *, OrvaMethod *, gpointer code, gboolean, gboolean)
{
	// Passing the code through unchanged lets SecondInvokeCompilesNothing compare seen_compiled
	// directly with callee_code.
	return code;
}
gboolean
orva_method_needs_static_rgctx_invoke (OrvaMethod *, gboolean)
{
	return FALSE;
}
OrvaException *
orva_runtime_class_init_full (OrvaVTable *, gboolean)
{
	// Null means the initializer succeeded; SetUp restores that, so a failure set by one test does
	// not reach the next.
	return (OrvaException *) init_failure;
}
void
orva_runtime_class_init (OrvaVTable *)
{}
// The compile clock: nothing here compiles.
gboolean
mini_jit_clock_switch (gboolean)
{
	return FALSE;
}
void
mini_jit_clock_restore (gboolean)
{}
OrvaVTable *
orva_class_vtable_full (OrvaDomain *, OrvaClass *, gboolean)
{
	return fake_vtable;
}
void
orva_raise_exception (OrvaException *)
{
	// A failure must come back through the out parameter or the return value; raising it instead
	// ends the process.
	abort ();
}
// Freeing dynamic methods and the thread clean-up.
OrvaInternalThread *current_thread_record;
OrvaInternalThread *
orva_thread_internal_current (void)
{
	return current_thread_record;
}
void
orva_domain_lock (OrvaDomain *domain)
{
	pthread_mutex_lock (&domain->lock.mutex);
}
void
orva_domain_unlock (OrvaDomain *domain)
{
	pthread_mutex_unlock (&domain->lock.mutex);
}
int debug_removals;
void
orva_debug_remove_method (OrvaMethod *, OrvaDomain *)
{
	debug_removals++;
}
void
orva_debugger_agent_free_method (OrvaJitInfo *)
{}
std::vector<OrvaMethod *> released_code_objects;
void
mini_release_code_objects (OrvaDomain *, OrvaMethod *method)
{
	released_code_objects.push_back (method);
}
OrvaDebugOptions test_debug_options;
OrvaDebugOptions *
mini_get_debug_options (void)
{
	return &test_debug_options;
}
char *
orva_type_get_full_name (OrvaClass *)
{
	return orvaeg_strdup ("Ns.Klass");
}
std::string invalidated_with;
void
orva_arch_invalidate_method (OrvaJitInfo *, gpointer, gpointer arg)
{
	// Assigning to a std::string copies the text, so the test can compare it after the free has
	// returned, whatever becomes of the buffer.
	invalidated_with = (const char *) arg;
}
std::vector<OrvaJitInfo *> removed_infos;
void
orva_jit_info_table_remove (OrvaDomain *, OrvaJitInfo *ji)
{
	removed_infos.push_back (ji);
}
void
orva_profiler_code_chunk_new (gpointer, int)
{}
void
orva_profiler_code_chunk_destroy (gpointer)
{}
guint
orva_aligned_addr_hash (gconstpointer ptr)
{
	// Drops the three low bits, which are zero in an address aligned to 8: 0x1000 and 0x1008
	// become 0x200 and 0x201 and do not share a hash.
	return (guint) ((uintptr_t) ptr >> 3);
}
guint32
orva_profiler_get_events (void)
{
	return 0;
}
void
orva_profiler_iomap (const gchar *, const gchar *, const gchar *)
{}
}

namespace {

// Gives each test one zeroed domain, class and method plus fresh JIT tables, and resets the
// globals that the doubles write. With flags at zero, the method counts as an instance method
// until a test says otherwise.
class Invoke : public testing::Test {
protected:
	OrvaDomain domain;
	OrvaClass klass;
	OrvaMethod method;

	void SetUp () override
	{
		memset (&domain, 0, sizeof (domain));
		pthread_mutexattr_t attr;
		pthread_mutexattr_init (&attr);
		// A recursive mutex lets a thread that already holds the domain lock take it again; with a
		// normal one that second lock would block forever.
		pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
		pthread_mutex_init (&domain.lock.mutex, &attr);
		pthread_mutexattr_destroy (&attr);
		// Hangs the JIT tables off domain.runtime_info, the pointer TearDown expects to find null
		// again after the free.
		mini_create_jit_domain_info (&domain);
		root_domain = current_domain = &domain;
		memset (&klass, 0, sizeof (klass));
		memset (&method, 0, sizeof (method));
		method.klass = &klass;
		method.name = "M";
		compilations = 0;
		compile_failure = init_failure = NULL;
		seen_compiled = seen_obj = NULL;
	}
	void TearDown () override
	{
		mini_free_jit_domain_info (&domain);
		EXPECT_EQ (nullptr, domain.runtime_info);
		pthread_mutex_destroy (&domain.lock.mutex);
		root_domain = current_domain = NULL;
	}
};

TEST_F (Invoke, SecondInvokeCompilesNothing)
{
	int obj;
	EXPECT_EQ (&result_object, orva_jit_runtime_invoke (&method, &obj, NULL, NULL));
	EXPECT_EQ (2, compilations); // the callee and its wrapper
	EXPECT_EQ ((gpointer) callee_code, seen_compiled);
	EXPECT_EQ (&obj, seen_obj);
	// A non-null start value shows that the call itself cleared the slot; starting from null would
	// prove nothing.
	OrvaObject *exc = (OrvaObject *) 0x1;
	EXPECT_EQ (&result_object, orva_jit_runtime_invoke (&method, &obj, NULL, &exc));
	// Still 2 after the second call: both the callee and its wrapper came from what the first
	// invoke stored.
	EXPECT_EQ (2, compilations);
	EXPECT_EQ (nullptr, exc);
}

TEST_F (Invoke, InstanceMethodOnNullIsRefused)
{
	OrvaObject *exc = (OrvaObject *) 0x1;
	testing::internal::CaptureStderr ();
	EXPECT_EQ (nullptr, orva_jit_runtime_invoke (&method, NULL, NULL, &exc));
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_NE (std::string::npos, err.find ("Ignoring invocation of an instance method on a NULL instance.")) << err;
	EXPECT_EQ (nullptr, exc); // never left unset
	// The refusal comes before either compile request, so the bad call costs no JIT work.
	EXPECT_EQ (0, compilations);
}

TEST_F (Invoke, StaticMethodAndStringConstructorRunWithoutInstance)
{
	method.flags = 0x0010; // static
	EXPECT_EQ (&result_object, orva_jit_runtime_invoke (&method, NULL, NULL, NULL));
	// The copy has an address of its own, so it is a separate method to the invoke cache and
	// compiles again.
	OrvaMethod ctor = method;
	// Clearing the static bit leaves string_ctor as the only reason a null instance is accepted
	// here.
	ctor.flags = 0;
	ctor.string_ctor = 1;
	ctor.name = ".ctor";
	EXPECT_EQ (&result_object, orva_jit_runtime_invoke (&ctor, NULL, NULL, NULL));
	// Two methods, each with a callee and a wrapper request: 2 + 2 = 4.
	EXPECT_EQ (4, compilations);
}

TEST_F (Invoke, CompileFailureIsReturnedAndNotCached)
{
	OrvaObject failure;
	compile_failure = &failure;
	OrvaObject *exc = NULL;
	int obj;
	EXPECT_EQ (nullptr, orva_jit_runtime_invoke (&method, &obj, NULL, &exc));
	EXPECT_EQ (&failure, exc);
	compile_failure = NULL;
	// Had the failure been cached, this call would return null again. It also has to overwrite
	// exc, which still points at the failure from the first call.
	EXPECT_EQ (&result_object, orva_jit_runtime_invoke (&method, &obj, NULL, &exc));
	EXPECT_EQ (nullptr, exc);
}

TEST_F (Invoke, TypeInitializerFailureGoesToTheOutParameter)
{
	OrvaObject failure;
	init_failure = &failure;
	OrvaObject *exc = NULL;
	int obj;
	EXPECT_EQ (nullptr, orva_jit_runtime_invoke (&method, &obj, NULL, &exc));
	EXPECT_EQ (&failure, exc);
	EXPECT_EQ (nullptr, seen_obj); // the method did not run
}

TEST_F (Invoke, ArrayAccessorHasNoCallee)
{
	// A non-zero rank together with these iflags selects the path that compiles no callee; the
	// wrapper still runs and receives null as the compiled code.
	klass.rank = 1;
	method.iflags = METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL | 0x0001;
	int obj;
	EXPECT_EQ (&result_object, orva_jit_runtime_invoke (&method, &obj, NULL, NULL));
	EXPECT_EQ (1, compilations); // only the wrapper
	EXPECT_EQ (nullptr, seen_compiled);
}

TEST_F (Invoke, JitThreadAttachGivesStateAndRootDomain)
{
	OrvaDomain other = {};
	OrvaDomain *restored = (OrvaDomain *) 0x1;
	OrvaDomain *seen_current = NULL;
	OrvaJitTlsData *state = NULL;
	// Start in a domain that is not the root, so that attaching with NULL has to switch and return
	// the previous one.
	current_domain = &other;
	std::thread t ([&] {
		restored = orva_jit_thread_attach (NULL);
		seen_current = current_domain;
		state = orva_get_jit_tls ();
		// orva_lmf is thread-local, so its address has to be compared on this thread; outside the
		// lambda the name means another variable.
		EXPECT_EQ (&orva_lmf, orva_get_lmf_addr ());
		// Already in that domain: nothing to restore.
		EXPECT_EQ (nullptr, orva_jit_thread_attach (&domain));
		// The state is freed on the thread that owns it. After the join the pointer is only
		// compared with null, not followed.
		mini_free_jit_tls_data (state);
	});
	t.join ();
	EXPECT_NE (nullptr, state);
	EXPECT_EQ (&other, restored);
	EXPECT_EQ (&domain, seen_current);
}

// A dynamic method compiled into its own code manager, with the tables that point at it.
class FreeMethod : public Invoke {
protected:
	// Only the address is taken here, as ji_storage is declared after this member and is zeroed
	// after the reference is bound.
	OrvaJitInfo &ji = *(OrvaJitInfo *) ji_storage;
	alignas (8) guint8 ji_storage [sizeof (OrvaJitInfo)] = {};
	guint8 code [64] = {};
	OrvaegSList *sites = NULL;
	int outside_site;

	void SetUp () override
	{
		// The base set-up must run first: it zeroes the method, which would wipe a dynamic flag
		// set before it.
		Invoke::SetUp ();
		method.dynamic = 1;
		debug_removals = 0;
		released_code_objects.clear ();
		removed_infos.clear ();
		invalidated_with.clear ();
		test_debug_options = OrvaDebugOptions ();
		// The range from code to code + 64 decides which waiting call sites belong to the freed
		// method.
		ji.code_start = code;
		ji.code_size = sizeof (code);
	}
	// Fills by hand the tables that would know a compiled dynamic method, then invokes it once so
	// that runtime_invoke_hash has an entry too. The free has to clear each of these.
	void compile_it ()
	{
		OrvaJitDomainInfo *info = (OrvaJitDomainInfo *) domain.runtime_info;
		info->dynamic_code_hash = orvaeg_g_hash_table_new (NULL, NULL);
		OrvaJitDynamicMethodInfo *dyn = (OrvaJitDynamicMethodInfo *) orvaeg_malloc0 (sizeof (*dyn));
		dyn->ji = &ji;
		dyn->code_mp = orva_code_manager_new ();
		orvaeg_g_hash_table_insert (info->dynamic_code_hash, &method, dyn);
		orvaeg_g_hash_table_insert (info->jump_trampoline_hash, &method, (gpointer) 0x1234);
		orvaeg_g_hash_table_insert (info->jit_trampoline_hash, &method, (gpointer) 0x5678);
		OrvaSeqPointInfo *seq = (OrvaSeqPointInfo *) orvaeg_malloc0 (sizeof (OrvaSeqPointInfo));
		orvaeg_g_hash_table_insert (info->seq_points, &method, seq);
		int obj;
		orva_jit_runtime_invoke (&method, &obj, NULL, NULL);
		// A call site inside the freed code and one elsewhere, both waiting for another method.
		sites = orvaeg_g_slist_prepend (NULL, code + 10);
		// The list hangs under wrapper_method, not the freed method, so a removal by key would
		// miss it. The free must go by address: code + 10 lies inside the 64 bytes and goes,
		// outside_site stays.
		sites = orvaeg_g_slist_prepend (sites, &outside_site);
		orvaeg_g_hash_table_insert (info->jump_target_hash, &wrapper_method, sites);
	}
	OrvaJitDomainInfo *info () { return (OrvaJitDomainInfo *) domain.runtime_info; }
};

TEST_F (FreeMethod, NeverCompiledDoesNothing)
{
	// The method is dynamic but was never put in dynamic_code_hash, so the free finds no record
	// and must leave the debug and JIT info tables alone.
	orva_jit_free_method (&domain, &method);
	EXPECT_EQ (0, debug_removals);
	EXPECT_TRUE (removed_infos.empty ());
}

TEST_F (FreeMethod, ForgetsTheMethodEverywhere)
{
	compile_it ();
	orva_jit_free_method (&domain, &method);
	EXPECT_EQ (1, debug_removals);
	EXPECT_EQ (nullptr, orvaeg_g_hash_table_lookup (info ()->dynamic_code_hash, &method));
	EXPECT_EQ (nullptr, orvaeg_g_hash_table_lookup (info ()->jump_trampoline_hash, &method));
	EXPECT_EQ (nullptr, orvaeg_g_hash_table_lookup (info ()->jit_trampoline_hash, &method));
	EXPECT_EQ (nullptr, orvaeg_g_hash_table_lookup (info ()->seq_points, &method));
	ASSERT_EQ (1u, released_code_objects.size ());
	EXPECT_EQ (&method, released_code_objects [0]);
	EXPECT_EQ (nullptr, orva_conc_hashtable_lookup (info ()->runtime_invoke_hash, &method));
	OrvaegSList *left = (OrvaegSList *) orvaeg_g_hash_table_lookup (info ()->jump_target_hash, &wrapper_method);
	ASSERT_EQ (1u, orvaeg_g_slist_length (left));
	EXPECT_EQ ((gpointer) &outside_site, left->data);
	ASSERT_EQ (1u, removed_infos.size ());
	EXPECT_EQ (&ji, removed_infos [0]);
	// Nothing is invalidated on the ordinary path; that is for the kept delegate entry tested
	// below.
	EXPECT_TRUE (invalidated_with.empty ());
	// A second free finds nothing.
	orva_jit_free_method (&domain, &method);
	EXPECT_EQ (1, debug_removals);
}

TEST_F (FreeMethod, KeptDelegateEntryReportsTheCall)
{
	test_debug_options.keep_delegates = TRUE;
	method.wrapper_type = ORVA_WRAPPER_NATIVE_TO_MANAGED;
	compile_it ();
	// Fetched before the free, because the free takes the entry out of the hash and the manager
	// could no longer be reached through it.
	OrvaCodeManager *code_mp =
	        ((OrvaJitDynamicMethodInfo *) orvaeg_g_hash_table_lookup (info ()->dynamic_code_hash, &method))->code_mp;
	orva_jit_free_method (&domain, &method);
	// The text is the class name from the double, a dot and the method's name: "Ns.Klass" and "M".
	EXPECT_EQ ("Ns.Klass.M", invalidated_with);
	ASSERT_EQ (1u, removed_infos.size ());
	orva_code_manager_destroy (code_mp); // kept for native callers until now
}

using FreeMethodDeathTest = FreeMethod;
TEST_F (FreeMethodDeathTest, OnlyDynamicMethods)
{
	method.dynamic = 0;
	// The statement runs in a child process, so the failed assertion ends the child and this
	// process goes on to TearDown.
	EXPECT_DEATH (orva_jit_free_method (&domain, &method), "method->dynamic");
}

// The managed thread record keeps the JIT state from attach to its clean-up.
TEST_F (Invoke, ThreadRecordHoldsTheStateUntilCleanup)
{
	OrvaInternalThread record;
	memset (&record, 0, sizeof (record));
	OrvaJitTlsData *state = NULL;
	std::thread t ([&] {
		// Must precede the attach: the callback can only find the record through
		// orva_thread_internal_current, and it stores the new state in jit_data.
		current_thread_record = &record;
		orva_thread_attach_cb (0, &state);
		state = orva_get_jit_tls ();
		EXPECT_EQ ((gpointer) state, record.jit_data);
		mini_thread_cleanup (&record);
		EXPECT_EQ (nullptr, record.jit_data);
		EXPECT_EQ (nullptr, orva_get_jit_tls ());
		EXPECT_EQ (nullptr, orva_get_lmf_addr ());
		mini_thread_cleanup (&record); // nothing left to free
		// The record is a local of this test, so the global must not keep pointing at it.
		current_thread_record = NULL;
	});
	t.join ();
	EXPECT_NE (nullptr, state);
}

} // namespace
