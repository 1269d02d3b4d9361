// The thread layer on a runtime started once in this process: runtime-made threads get
// distinct ids and are joined after they end, attached threads keep their objects alive across
// collections on other threads, clean-up is idempotent, the domain-reference stack grows, byte
// arrays and execution contexts stay in their domain, no thread starts once shutdown began, and
// finalizers run on the finalizer thread, before the wait for them returns.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <vector>

#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/wait-handles.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "mini/driver/jit-startup.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"

namespace {

OrvaDomain *domain;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("metadata-threads", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Polls until the condition holds; the deadline is generous since the emulator is slow.
template <typename F>
bool
eventually (F cond)
{
	gint64 end = orva_msec_ticks () + 60000;
	while (!cond ()) {
		if (orva_msec_ticks () > end)
			return false;
		usleep (10000);
	}
	return true;
}

struct Seen {
	std::atomic<int> count{ 0 };
	std::vector<gint32> ids = std::vector<gint32> (100);
};

void
record_id (gpointer arg)
{
	Seen *seen = (Seen *) arg;
	OrvaInternalThread *self = orva_thread_internal_current ();
	int slot = seen->count.fetch_add (1);
	seen->ids [slot] = self ? self->managed_id : -1;
}

TEST (Threads, HundredThreadsHaveDistinctIdsAndAreJoined)
{
	Seen seen;
	// Native ids only: this vector is no collector root, so it must not hold the records.
	std::vector<gsize> made;
	for (int i = 0; i < 100; i++) {
		OrvaInternalThread *t = orva_thread_create_internal (domain, (gpointer) record_id, &seen, FALSE, 0);
		ASSERT_NE (t, nullptr);
		made.push_back ((gsize) t->tid);
	}
	ASSERT_TRUE (eventually ([&] { return seen.count.load () == 100; }));
	std::set<gint32> distinct (seen.ids.begin (), seen.ids.end ());
	EXPECT_EQ (distinct.size (), 100u);
	EXPECT_EQ (distinct.count (-1), 0u);
	EXPECT_EQ (distinct.count (orva_thread_internal_current ()->managed_id), 0u);
	// Every thread leaves the table when it ends, and its native thread is joined afterwards.
	ASSERT_TRUE (eventually ([&] {
		EnterCriticalSection (&threads_mutex);
		bool gone = true;
		for (gsize tid : made)
			gone = gone && !orva_g_hash_table_lookup (threads, (gpointer) tid);
		LeaveCriticalSection (&threads_mutex);
		return gone;
	}));
	ASSERT_TRUE (eventually ([] {
		orva_threads_join_threads ();
		return orva_threads_joinable_count () == 0;
	}));
}

struct AttachRun {
	std::atomic<bool> attached{ false };
	std::atomic<bool> collected{ false };
	bool survived = false;
	bool detached = false;
};

void *
attached_thread (void *arg)
{
	AttachRun *run = (AttachRun *) arg;
	orva_thread_attach (domain);
	// Objects referenced only from this thread's own frames.
	volatile OrvaString *held [16];
	for (int i = 0; i < 16; i++)
		held [i] = orva_string_new (domain, "kept alive by the stack of an attached thread");
	run->attached = true;
	while (!run->collected)
		usleep (10000);
	bool ok = true;
	for (int i = 0; i < 16; i++) {
		char *u = orva_string_to_utf8 ((OrvaString *) held [i]);
		ok = ok && strcmp (u, "kept alive by the stack of an attached thread") == 0;
		orvaeg_g_free (u);
	}
	run->survived = ok;
	OrvaInternalThread *self = orva_thread_internal_current ();
	orva_thread_detach_internal (self);
	run->detached = orva_thread_internal_current () == NULL && (self->state & ThreadState_Stopped);
	return NULL;
}

TEST (Threads, AttachedThreadKeepsItsObjectsAndDetaches)
{
	AttachRun run;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, NULL, attached_thread, &run), 0);
	ASSERT_TRUE (eventually ([&] { return run.attached.load (); }));
	for (int i = 0; i < 3; i++) {
		// Garbage between the collections so that the collector has something to reclaim.
		for (int j = 0; j < 2000; j++)
			orva_string_new (domain, "garbage");
		orva_gc_collect (orva_gc_max_generation ());
	}
	run.collected = true;
	pthread_join (t, NULL);
	EXPECT_TRUE (run.survived);
	EXPECT_TRUE (run.detached);
}

int cleanup_hook_calls;
void (*jit_cleanup) (OrvaInternalThread *);

void
counting_cleanup (OrvaInternalThread *thread)
{
	cleanup_hook_calls++;
	if (jit_cleanup)
		jit_cleanup (thread);
}

void *
clean_twice (void *arg)
{
	int *ok = (int *) arg;
	orva_thread_attach (domain);
	OrvaInternalThread *self = orva_thread_internal_current ();
	gsize tid = (gsize) self->tid;
	orva_thread_cleanup_record (self);
	EnterCriticalSection (&threads_mutex);
	bool listed = orva_g_hash_table_lookup (threads, (gpointer) tid) != NULL;
	LeaveCriticalSection (&threads_mutex);
	// The second run finds the thread gone and only runs the hook again.
	orva_thread_cleanup_record (self);
	*ok = !listed && (self->state & ThreadState_Stopped) && self->domain_refs == NULL && self->static_data == NULL;
	orva_thread_set_current_record (NULL);
	return NULL;
}

TEST (Threads, CleanupTwiceCleansOnce)
{
	jit_cleanup = orva_thread_cleanup_fn;
	orva_threads_install_cleanup (counting_cleanup);
	cleanup_hook_calls = 0;
	int ok = 0;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, NULL, clean_twice, &ok), 0);
	pthread_join (t, NULL);
	orva_threads_install_cleanup (jit_cleanup);
	EXPECT_TRUE (ok);
	EXPECT_EQ (cleanup_hook_calls, 2);
}

TEST (Threads, DomainReferenceStackGrowsAndFindsEveryEntry)
{
	OrvaInternalThread *self = orva_thread_internal_current ();
	ASSERT_NE (self, nullptr);
	// Distinct fake domains: the stack compares pointers only.
	static char fake [40];
	OrvaDomain *mine [40];
	for (int i = 0; i < 40; i++) {
		mine [i] = (OrvaDomain *) &fake [i];
		EXPECT_FALSE (orva_thread_internal_has_appdomain_ref (self, mine [i]));
		orva_thread_push_appdomain_ref (mine [i]);
	}
	for (int i = 0; i < 40; i++)
		EXPECT_TRUE (orva_thread_internal_has_appdomain_ref (self, mine [i])) << i;
	for (int i = 39; i >= 0; i--) {
		orva_thread_pop_appdomain_ref ();
		EXPECT_FALSE (orva_thread_internal_has_appdomain_ref (self, mine [i])) << i;
	}
}

std::atomic<int> started_after_shutdown;
void
count_start (gpointer)
{
	started_after_shutdown++;
}

TEST (ThreadsDeathTest, NoThreadStartsOnceShutdownBegan)
{
	testing::FLAGS_gtest_death_test_style = "fast";
	EXPECT_EXIT (
	        {
		        orva_threads_set_shutting_down ();
		        OrvaInternalThread *t = orva_thread_create_internal (domain, (gpointer) count_start, NULL, FALSE, 0);
		        usleep (200000);
		        exit (t == NULL && started_after_shutdown == 0 ? 0 : 1);
	        },
	        testing::ExitedWithCode (0), "");
}

// ---- finalization ----

OrvaClass *
fixture_class (const char *name)
{
	static OrvaImage *image;
	if (!image) {
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_THREADS_FIXTURE);
		if (!assembly)
			return NULL;
		image = orva_assembly_get_image (assembly);
	}
	return orva_class_from_name (image, "ThreadsFixture", name);
}

template <typename T>
T
static_value (OrvaClass *k, const char *field)
{
	T value{};
	orva_field_static_get_value (orva_class_vtable (domain, k), orva_class_get_field_from_name (k, field), &value);
	return value;
}

// Allocates in a frame of its own, so that no reference outlives the call on this stack.
__attribute__ ((noinline)) void
make_garbage (OrvaClass *k, int n)
{
	for (int i = 0; i < n; i++)
		orva_object_new (domain, k);
}

__attribute__ ((noinline)) void
clobber_stack ()
{
	volatile char scratch [4096];
	memset ((char *) scratch, 0, sizeof (scratch));
}

void
collect_and_wait ()
{
	clobber_stack ();
	orva_gc_collect (orva_gc_max_generation ());
	ves_icall_System_GC_WaitForPendingFinalizers ();
}

extern "C" {
OrvaDomain *orva_domain_create_appdomain (char *friendly_name, char *configuration_file);
gboolean orva_domain_set (OrvaDomain *domain, gboolean force);
OrvaArray *ves_icall_System_Threading_Thread_ByteArrayToRootDomain (OrvaArray *arr);
OrvaArray *ves_icall_System_Threading_Thread_ByteArrayToCurrentDomain (OrvaArray *arr);
}

OrvaDomain *
second_domain ()
{
	static OrvaDomain *made = orva_domain_create_appdomain ((char *) "second", NULL);
	return made;
}

OrvaArray *
bytes (OrvaDomain *d, std::vector<guint8> v)
{
	OrvaArray *a = orva_array_new (d, orva_defaults.byte_class, v.size ());
	if (!v.empty ())
		memcpy (a->vector, v.data (), v.size ());
	return a;
}

std::vector<guint8>
contents (OrvaArray *a)
{
	const guint8 *p = (const guint8 *) a->vector;
	return std::vector<guint8> (p, p + a->max_length);
}

TEST (Threads, ByteArraysAreCopiedIntoTheTargetDomainOnly)
{
	OrvaDomain *root = orva_get_root_domain ();
	OrvaDomain *child = second_domain ();
	ASSERT_NE (child, nullptr);
	ASSERT_NE (child, root);
	ASSERT_EQ (orva_domain_get (), root);
	EXPECT_EQ (ves_icall_System_Threading_Thread_ByteArrayToRootDomain (NULL), nullptr);
	EXPECT_EQ (ves_icall_System_Threading_Thread_ByteArrayToCurrentDomain (NULL), nullptr);

	const std::vector<std::vector<guint8>> cases = { {}, { 0x2a }, { 1, 2, 3, 0, 255, 7, 9 } };
	for (const auto &v : cases) {
		OrvaArray *in_root = bytes (root, v);
		// Already in the target: the same array.
		EXPECT_EQ (ves_icall_System_Threading_Thread_ByteArrayToRootDomain (in_root), in_root);
		EXPECT_EQ (ves_icall_System_Threading_Thread_ByteArrayToCurrentDomain (in_root), in_root);

		ASSERT_TRUE (orva_domain_set (child, FALSE));
		OrvaArray *in_child = ves_icall_System_Threading_Thread_ByteArrayToCurrentDomain (in_root);
		EXPECT_EQ (ves_icall_System_Threading_Thread_ByteArrayToRootDomain (in_root), in_root);
		OrvaArray *back = ves_icall_System_Threading_Thread_ByteArrayToRootDomain (in_child);
		EXPECT_EQ (ves_icall_System_Threading_Thread_ByteArrayToCurrentDomain (in_child), in_child);
		orva_domain_set (root, TRUE);

		ASSERT_NE (in_child, in_root);
		EXPECT_EQ (orva_object_domain (&in_child->obj), child);
		EXPECT_EQ (in_child->obj.vtable->klass, in_root->obj.vtable->klass);
		EXPECT_EQ (contents (in_child), v);
		ASSERT_NE (back, in_child);
		ASSERT_NE (back, in_root);
		EXPECT_EQ (orva_object_domain (&back->obj), root);
		EXPECT_EQ (contents (back), v);
	}
}

struct ContextRun {
	OrvaObject *seen = (OrvaObject *) 1;
	std::atomic<bool> done{ false };
};

void
read_context (gpointer arg)
{
	ContextRun *run = (ContextRun *) arg;
	run->seen = orva_thread_get_execution_context ();
	run->done = true;
}

TEST (Threads, ExecutionContextSlotBelongsToOneThreadInOneDomain)
{
	OrvaDomain *root = orva_get_root_domain ();
	OrvaDomain *child = second_domain ();
	ASSERT_EQ (orva_domain_get (), root);
	OrvaObject *saved = orva_thread_get_execution_context ();
	OrvaObject *mine = orva_object_new (root, orva_defaults.object_class);
	orva_thread_set_execution_context (mine);
	EXPECT_EQ (orva_thread_get_execution_context (), mine);

	ASSERT_TRUE (orva_domain_set (child, FALSE));
	EXPECT_EQ (orva_thread_get_execution_context (), nullptr);
	OrvaObject *theirs = orva_object_new (child, orva_defaults.object_class);
	orva_thread_set_execution_context (theirs);
	EXPECT_EQ (orva_thread_get_execution_context (), theirs);
	orva_domain_set (root, TRUE);
	EXPECT_EQ (orva_thread_get_execution_context (), mine);

	// Another thread of the same domain starts without one.
	ContextRun run;
	ASSERT_NE (orva_thread_create_internal (root, (gpointer) read_context, &run, FALSE, 0), nullptr);
	ASSERT_TRUE (eventually ([&] { return run.done.load (); }));
	EXPECT_EQ (run.seen, nullptr);

	ASSERT_TRUE (orva_domain_set (child, FALSE));
	orva_thread_set_execution_context (NULL);
	orva_domain_set (root, TRUE);
	orva_thread_set_execution_context (saved);
}

// ---- wait handles and asynchronous results ----

struct Captured {
	std::atomic<bool> done{ false };
	OrvaObject *context = nullptr;
};

void
capture_on_other_thread (gpointer arg)
{
	Captured *c = (Captured *) arg;
	OrvaAsyncResult *res = orva_async_result_new (orva_domain_get (), NULL, NULL, NULL, NULL);
	c->context = res ? res->execution_context : nullptr;
	c->done = true;
}

// A wait handle made over a native handle lives in the domain asked for and gives the handle back.
TEST (WaitHandles, NewHandleRoundTripsItsNativeHandle)
{
	for (OrvaDomain *d : { orva_get_root_domain (), second_domain () }) {
		WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
		ASSERT_NE (ev, nullptr);
		OrvaObject *wh = orva_wait_handle_new (d, ev);
		ASSERT_NE (wh, nullptr);
		EXPECT_EQ (wh->vtable->klass, orva_defaults.manualresetevent_class);
		EXPECT_EQ (orva_object_domain (wh), d);
		EXPECT_EQ (orva_wait_handle_get_handle (wh), ev);
		CloseHandle (ev);
	}
}

// An asynchronous result keeps what it was given, wraps its native handle, and carries the
// execution context of the thread that made it.
TEST (WaitHandles, AsyncResultCarriesItsCreatorsContext)
{
	OrvaDomain *root = orva_get_root_domain ();
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	ASSERT_NE (ev, nullptr);
	OrvaObject *state = orva_object_new (root, orva_defaults.object_class);
	OrvaObject *data_object = orva_object_new (root, orva_defaults.object_class);
	int native_data = 0;
	OrvaAsyncResult *with = orva_async_result_new (root, ev, state, &native_data, data_object);
	OrvaAsyncResult *without = orva_async_result_new (root, NULL, NULL, NULL, NULL);
	ASSERT_NE (with, nullptr);
	ASSERT_NE (without, nullptr);
	EXPECT_EQ (with->obj.vtable->klass, orva_defaults.asyncresult_class);
	EXPECT_EQ (with->async_state, state);
	EXPECT_EQ (with->data, &native_data);
	EXPECT_EQ (with->object_data, data_object);
	EXPECT_FALSE (with->completed);
	EXPECT_FALSE (with->sync_completed);
	ASSERT_NE (with->handle, nullptr);
	EXPECT_EQ (with->handle->vtable->klass, orva_defaults.manualresetevent_class);
	EXPECT_EQ (orva_wait_handle_get_handle (with->handle), ev);
	EXPECT_EQ (without->handle, nullptr);

	ASSERT_NE (with->execution_context, nullptr);
	EXPECT_EQ (with->execution_context, without->execution_context);
	Captured other;
	ASSERT_NE (orva_thread_create_internal (root, (gpointer) capture_on_other_thread, &other, FALSE, 0), nullptr);
	ASSERT_TRUE (eventually ([&] { return other.done.load (); }));
	EXPECT_NE (other.context, nullptr);
	EXPECT_NE (other.context, with->execution_context);
	CloseHandle (ev);
}

// ---- running managed code from the embedder ----

struct ManagedRun {
	OrvaInternalThread *caller = nullptr;
	std::atomic<bool> ran{ false }, on_other_managed_thread{ false }, inner_done{ false };
};

void
inner_foreground (gpointer arg)
{
	usleep (300000);
	((ManagedRun *) arg)->inner_done = true;
}

void
managed_entry (gpointer arg)
{
	ManagedRun *run = (ManagedRun *) arg;
	OrvaInternalThread *self = orva_thread_internal_current ();
	run->on_other_managed_thread = self && self != run->caller;
	orva_thread_create (orva_domain_get (), (gpointer) inner_foreground, run);
	run->ran = true;
}

// Alone in its process: it ends with the threads' shutdown. The call returns once the thread it
// started and the foreground thread that one started have ended.
TEST (ThreadsShutdown, ExecManagedCodeWaitsForTheForegroundThreads)
{
	ManagedRun run;
	run.caller = orva_thread_internal_current ();
	orva_runtime_exec_managed_code (domain, managed_entry, &run);
	EXPECT_TRUE (run.ran);
	EXPECT_TRUE (run.on_other_managed_thread);
	EXPECT_TRUE (run.inner_done);
}

TEST (Finalizers, RunOnTheFinalizerThreadBeforeTheWaitReturns)
{
	OrvaClass *k = fixture_class ("Counted");
	ASSERT_NE (k, nullptr);
	make_garbage (k, 50);
	collect_and_wait ();
	EXPECT_GT (static_value<gint32> (k, "Finalized"), 0);
	OrvaString *name = static_value<OrvaString *> (k, "LastThreadName");
	ASSERT_NE (name, nullptr);
	char *u = orva_string_to_utf8 (name);
	EXPECT_STREQ (u, "Finalizer");
	orvaeg_g_free (u);
}

TEST (Finalizers, ReRegisteredObjectIsFinalizedAgain)
{
	OrvaClass *k = fixture_class ("Resurrecting");
	ASSERT_NE (k, nullptr);
	make_garbage (k, 50);
	collect_and_wait ();
	gint32 first = static_value<gint32> (k, "FirstRuns");
	EXPECT_GT (first, 0);
	EXPECT_EQ (static_value<gint32> (k, "SecondRuns"), 0);
	collect_and_wait ();
	EXPECT_GT (static_value<gint32> (k, "SecondRuns"), 0);
}

// The collector wakes the finalizer thread as it queues the objects: the wait must not take an
// empty queue for finalizers that ran. Slow finalizers keep the thread busy while the wait looks.
TEST (Finalizers, WaitReturnsOnceTheQueuedFinalizersRan)
{
	OrvaClass *k = fixture_class ("Slow");
	ASSERT_NE (k, nullptr);
	for (int round = 0; round < 8; round++) {
		gint32 before = static_value<gint32> (k, "Finalized");
		make_garbage (k, 20);
		collect_and_wait ();
		EXPECT_EQ (static_value<gint32> (k, "Running"), 0) << round;
		EXPECT_GT (static_value<gint32> (k, "Finalized"), before) << round;
	}
}

TEST (Finalizers, SuppressedFinalizerNeverRuns)
{
	OrvaClass *k = fixture_class ("Suppressed");
	ASSERT_NE (k, nullptr);
	OrvaMethod *ctor = orva_class_get_method_from_name (k, ".ctor", 0);
	ASSERT_NE (ctor, nullptr);
	for (int i = 0; i < 20; i++) {
		OrvaObject *o = orva_object_new (domain, k);
		orva_runtime_invoke (ctor, o, NULL, NULL);
	}
	collect_and_wait ();
	// Unsuppressed ones of the same class would have run by now.
	make_garbage (fixture_class ("Counted"), 10);
	collect_and_wait ();
	EXPECT_EQ (static_value<gint32> (k, "Finalized"), 0);
}

} // namespace
