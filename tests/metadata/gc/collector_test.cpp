// The collector interface on the real collector: roots, weak links, finalization, thread
// registration, collection events and the finalizer callbacks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gc_doubles.h"
#include "metadata/native/orva-perfcounters.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/object.h"

namespace {

using namespace std::chrono_literals;

// Shared count of count_finalizer runs. SetUp puts it back to zero before a test starts, but an
// object left over from an earlier test and finalized late would still add to the running test's
// count.
std::atomic<int> finalized{ 0 };

void
count_finalizer (void *, void *)
{
	finalized++;
}

// Kept out of line so that the object's address is not left in the caller's frame beyond the
// returned value. The stack is scanned conservatively, and a leftover copy there would count as a
// live reference.
__attribute__ ((noinline)) OrvaObject *
tracked (FakeVTable *vt = &plain_vtable)
{
	OrvaObject *o = new_object (vt);
	orva_gc_register_for_finalization (o, count_finalizer);
	return o;
}

// Leaves no stale copy of a just-dropped reference in the dead part of the stack.
__attribute__ ((noinline)) void
clobber_stack ()
{
	volatile char buf [16384];
	memset ((char *) buf, 0, sizeof buf);
}

// One pass is not enough. An object with a finalizer stays allocated through the collection that
// finds it unreachable, its finalizer runs in orva_gc_invoke_finalizers, and a later collection
// reclaims it. Because finalizers are invoked here, callers can read the counts as soon as this
// returns.
void
collect_three ()
{
	clobber_stack ();
	for (int i = 0; i < 3; i++) {
		orva_gc_collect (0);
		orva_gc_invoke_finalizers ();
	}
}

class Collector : public ::testing::Test {
protected:
	void SetUp () override
	{
		gc_test_init ();
		finalized = 0;
	}
};

// ---- objects kept by each kind of holder ----

OrvaObject *static_holder;
void **heap_root;
guint32 normal_handle, pinned_handle;
OrvaGHashTable *table_key_holder, *table_value_holder;
OrvaMList *list_holder;

// One way of keeping an object alive: hold stores it in a place the collector must look at, and
// read fetches it back from there. Both are plain function pointers, so the lambdas capture
// nothing and the holders have to be globals.
struct HolderCase {
	const char *name;
	void (*hold) (OrvaObject *obj);
	OrvaObject *(*read) ();
};

const HolderCase holder_cases [] = {
	{ "static global", [] (OrvaObject *o) { static_holder = o; }, [] { return static_holder; } },
	{ "64-byte heap root",
	        [] (OrvaObject *o) {
	                heap_root = (void **) calloc (16, sizeof (void *));
	                // Memory from calloc is not scanned until it is registered. With 4-byte
	                // pointers the 64 bytes are words 0 to 15, so using index 15 catches a range
	                // that is cut short by a word.
	                orva_gc_register_root ((char *) heap_root, 64, NULL);
	                heap_root [15] = o; // the last word of the range
	        },
	        [] { return (OrvaObject *) heap_root [15]; } },
	{ "normal handle", [] (OrvaObject *o) { normal_handle = orva_gchandle_new (o, FALSE); },
	        [] { return orva_gchandle_get_target (normal_handle); } },
	{ "pinned handle", [] (OrvaObject *o) { pinned_handle = orva_gchandle_new (o, TRUE); },
	        [] { return orva_gchandle_get_target (pinned_handle); } },
	{ "hash key",
	        [] (OrvaObject *o) {
	                table_key_holder = orva_g_hash_table_new (NULL, NULL);
	                orva_g_hash_table_insert (table_key_holder, o, GUINT_TO_POINTER (7));
	        },
	        [] {
	                OrvaObject *found = NULL;
	                // A lookup would need the key itself, so the table is walked instead. It has a
	                // single entry, and the callback writes that key through the user pointer into
	                // found.
	                orva_g_hash_table_foreach (
	                        table_key_holder, [] (gpointer k, gpointer, gpointer u) { *(OrvaObject **) u = (OrvaObject *) k; }, &found);
	                return found;
	        } },
	{ "hash value",
	        [] (OrvaObject *o) {
	                table_value_holder = orva_g_hash_table_new (NULL, NULL);
	                orva_g_hash_table_insert (table_value_holder, GUINT_TO_POINTER (7), o);
	        },
	        [] { return (OrvaObject *) orva_g_hash_table_lookup (table_value_holder, GUINT_TO_POINTER (7)); } },
	{ "list item",
	        [] (OrvaObject *o) {
	                // The object goes into the second node, so it is reached through the first
	                // node's next link and not straight from list_holder.
	                list_holder = orva_mlist_append (NULL, new_object (&plain_vtable));
	                list_holder = orva_mlist_append (list_holder, o);
	        },
	        [] { return orva_mlist_get_data (orva_mlist_last (list_holder)); } },
};

TEST_F (Collector, ObjectsHeldByRootsAndContainersSurvive)
{
	// The count restarts for each case so that a failure names its holder. Earlier holders are not
	// released, so their objects must survive the later cases' collections too.
	for (const HolderCase &c : holder_cases) {
		finalized = 0;
		c.hold (tracked ());
		collect_three ();
		OrvaObject *o = c.read ();
		ASSERT_NE (nullptr, o) << c.name;
		EXPECT_EQ (0x5eedu, ((FakeObject *) o)->magic) << c.name;
		EXPECT_EQ (0, finalized.load ()) << c.name;
	}
}

// 100 objects reached only through a 64-byte root: deregistering the root releases them.
TEST_F (Collector, DeregisteredRootNoLongerHolds)
{
	void **root = (void **) calloc (16, sizeof (void *));
	orva_gc_register_root ((char *) root, 64, NULL);
	// The lambda keeps the array and object pointers out of the test's own frame, leaving root
	// [15] as the lasting path to them. The block from orva_gc_alloc_fixed is no root itself: when
	// the root goes, the block and its 100 objects become unreachable together.
	[root] {
		OrvaObject **array = (OrvaObject **) orva_gc_alloc_fixed (100 * sizeof (OrvaObject *), NULL);
		for (int i = 0; i < 100; i++)
			array [i] = tracked ();
		root [15] = array;
	}();
	collect_three ();
	EXPECT_EQ (0, finalized.load ()) << "held while registered";

	orva_gc_deregister_root ((char *) root);
	collect_three ();
	// Not exactly 100, because a stray stack word or register that looks like an object's address
	// can keep a few of them alive.
	EXPECT_GE (finalized.load (), 90);
	free (root);
}

TEST_F (Collector, ManyRegisterDeregisterCyclesLeaveNoRoots)
{
	// The collector aborts past about 2048 roots: every cycle must give its root back.
	std::vector<void *> blocks;
	// The blocks are freed after the loop, not inside it, so malloc cannot hand out the same
	// address twice and the 10000 registrations are all for different ranges.
	for (int i = 0; i < 10000; i++) {
		void *b = malloc (64);
		blocks.push_back (b);
		orva_gc_register_root ((char *) b, 64, NULL);
		orva_gc_deregister_root ((char *) b);
	}
	for (void *b : blocks)
		free (b);
	// The blocks are freed by now, so a root left behind would make this collection read freed
	// memory.
	orva_gc_collect (0);
}

TEST_F (Collector, DeadObjectsWeakLinkReadsNull)
{
	// The link word lives in malloc memory, which is not scanned, and holds the address
	// complemented, so it does not keep the object alive. It must be read through
	// orva_gc_weak_link_get while the object lives.
	void **link = (void **) malloc (sizeof (void *));
	guint32 weak = 0;
	[&] {
		OrvaObject *o = tracked ();
		orva_gc_weak_link_add (link, o, FALSE);
		weak = orva_gchandle_new_weakref (o, FALSE);
		EXPECT_EQ (o, orva_gc_weak_link_get (link));
	}();
	collect_three ();
	EXPECT_EQ (1, finalized.load ());
	EXPECT_EQ (nullptr, orva_gc_weak_link_get (link));
	EXPECT_EQ (nullptr, *link) << "cleared by the collector, not left complemented";
	EXPECT_EQ (nullptr, orva_gchandle_get_target (weak));
	orva_gchandle_free (weak);
	free (link);
}

guint32 short_handle, long_handle;
// Minus one means the finalizer never ran, which the test can tell from 0 (the handle did not read
// the object) and 1 (it did).
std::atomic<int> finalizer_saw_short{ -1 }, finalizer_saw_long{ -1 };

// Runs after the object was found unreachable but before its memory is reclaimed. The handle made
// with FALSE is already cleared at this point, while the one made with TRUE still gives the
// object.
void
check_links_finalizer (void *obj, void *)
{
	finalizer_saw_short = orva_gchandle_get_target (short_handle) == obj;
	finalizer_saw_long = orva_gchandle_get_target (long_handle) == obj;
}

TEST_F (Collector, InsideItsFinalizerOnlyTheTrackingLinkReadsTheObject)
{
	[] {
		OrvaObject *o = new_object (&plain_vtable);
		orva_gc_register_for_finalization (o, check_links_finalizer);
		short_handle = orva_gchandle_new_weakref (o, FALSE);
		long_handle = orva_gchandle_new_weakref (o, TRUE);
	}();
	collect_three ();
	EXPECT_EQ (0, finalizer_saw_short.load ());
	EXPECT_EQ (1, finalizer_saw_long.load ());
	// The finalizer has run and was not registered again, so nothing holds the object any longer
	// and the tracking handle must now read null as well.
	collect_three ();
	EXPECT_EQ (nullptr, orva_gchandle_get_target (long_handle)) << "cleared once the object is really gone";
}

TEST_F (Collector, DescriptorsUpTo29Bits)
{
	gsize bitmap = 0x4; // word 2 holds a reference
	// A bitmap of 29 bits is the longest that gets a descriptor; with 30 the calls below return
	// null. The size of 116 passed for the object is 29 words of 4 bytes.
	void *typed = orva_gc_make_descr_from_bitmap (&bitmap, 29);
	EXPECT_NE (nullptr, typed);
	EXPECT_NE (nullptr, orva_gc_make_descr_for_object (&bitmap, 29, 116));
	EXPECT_EQ (nullptr, orva_gc_make_descr_from_bitmap (&bitmap, 30));
	EXPECT_EQ (nullptr, orva_gc_make_descr_for_string (&bitmap, 30));

	static void **holder;
	orva_gc_register_root ((char *) &holder, sizeof holder, NULL);
	[typed] {
		// The 16 bytes are four words, and the descriptor has just bit 2 set, so holder [2] is the
		// word through which the tracked object must be found.
		holder = (void **) orva_gc_alloc_fixed (16, typed);
		holder [2] = tracked ();
	}();
	collect_three ();
	EXPECT_EQ (0, finalized.load ()) << "the typed block's reference word is scanned";
	orva_gc_deregister_root ((char *) &holder);
}

TEST_F (Collector, EmptyGcDontGcCountsAsDisabled)
{
	EXPECT_FALSE (orva_gc_is_disabled ());
	// The answer changes between two calls in the same process, so the variable is looked up at
	// the time of the call and not remembered from start-up. It is removed again below so that
	// later tests do not see it.
	setenv ("GC_DONT_GC", "", 1);
	EXPECT_TRUE (orva_gc_is_disabled ());
	unsetenv ("GC_DONT_GC");
}

TEST_F (Collector, SignalsAreTheCollectorsOwn)
{
	int suspend = orva_gc_get_suspend_signal (), restart = orva_gc_get_restart_signal ();
	EXPECT_EQ (SIGPWR, suspend);
	EXPECT_EQ (SIGXCPU, restart);
	for (int reserved : { SIGUSR1, SIGRTMIN + 5, SIGRTMIN + 6, SIGRTMIN + 7 }) {
		EXPECT_NE (reserved, suspend);
		EXPECT_NE (reserved, restart);
	}
}

// ---- threads ----

volatile OrvaObject *frame_holder [1];

// On a stack that grows down, this frame lies below the caller's, so frame_thread's holder array
// is at higher addresses than &local. A collector that took &local as the end of the stack would
// miss the array.
__attribute__ ((noinline)) void
register_here ()
{
	int local = 0;
	ASSERT_TRUE (orva_gc_register_thread (&local));
}

__attribute__ ((noinline)) void
collect_deeper ()
{
	collect_three ();
}

void *
frame_thread (void *)
{
	// The object lives in this frame, above the function that registered the thread.
	volatile OrvaObject *holder [4] = {};
	register_here ();
	holder [2] = tracked ();
	collect_deeper ();
	// Reading the volatile array after the collections keeps it in use across them, so the object
	// is referenced from this frame the whole time.
	frame_holder [0] = holder [2];
	EXPECT_EQ (0x5eedu, ((FakeObject *) holder [2])->magic);
	orva_thread_info_detach ();
	return NULL;
}

TEST_F (Collector, FramesAboveTheRegisteringFunctionAreScanned)
{
	pthread_t t;
	ASSERT_EQ (0, pthread_create (&t, NULL, frame_thread, NULL));
	pthread_join (t, NULL);
	EXPECT_EQ (0, finalized.load ());
}

std::atomic<bool> stop_collecting{ false };
std::atomic<int> still_registered_after_detach{ 0 };

void *
collecting_thread (void *)
{
	while (!stop_collecting) {
		orva_gc_alloc_fixed (256, NULL);
		orva_gc_collect (0);
	}
	return NULL;
}

void *
attaching_thread (void *arg)
{
	int local;
	if (!orva_gc_register_thread (&local))
		return (void *) 1;
	// Each block points to the one before it, so 20 blocks hang from this one stack variable while
	// another thread keeps collecting. They survive only if this thread's stack is scanned.
	void **chain = NULL;
	for (int i = 0; i < 20; i++) {
		void **b = (void **) orva_gc_alloc_fixed (64, NULL);
		b [0] = chain;
		chain = b;
	}
	if ((gsize) arg % 2 == 0) {
		orva_thread_info_detach ();
		if (orva_gc_is_gc_thread ())
			still_registered_after_detach++;
	}
	// Odd threads simply exit: the registry detaches them at exit.
	return NULL;
}

TEST_F (Collector, PlainThreadsAttachAndDetachWhileCollecting)
{
	stop_collecting = false;
	pthread_t collector;
	// collecting_thread does not register itself, so it is started and joined through the
	// collector's own wrappers and not with plain pthread calls.
	ASSERT_EQ (0, orva_gc_pthread_create (&collector, NULL, collecting_thread, NULL));
	int started = 0;
	// 25 batches of 8 make 200 threads. A batch is joined before the next starts, and the running
	// number passed as argument sends half of them through the explicit detach and half through
	// detach at exit.
	for (int batch = 0; batch < 25; batch++) {
		pthread_t ts [8];
		for (int i = 0; i < 8; i++, started++)
			ASSERT_EQ (0, pthread_create (&ts [i], NULL, attaching_thread, (void *) (gsize) started));
		for (pthread_t t : ts) {
			void *res;
			pthread_join (t, &res);
			EXPECT_EQ (nullptr, res);
		}
	}
	stop_collecting = true;
	orva_gc_pthread_join (collector, NULL);
	EXPECT_EQ (200, started);
	EXPECT_EQ (0, still_registered_after_detach.load ());
	orva_gc_collect (0); // no exited thread is left for the collector to stop
}

// ---- collection events ----

TEST_F (Collector, CountersFollowCollectionsAndHandlesWhenTheBlockExists)
{
	OrvaPerfCounters block = {};
	// The block starts at zero, so handles left over from other tests are not counted in it. It is
	// a local, so the pointer must be cleared before the test returns or later collections would
	// write into a dead frame.
	orva_perfcounters = &block;
	orva_gc_collect (0);
	// A handle with a null target still counts as a handle.
	guint32 h = orva_gchandle_new (NULL, FALSE);
	EXPECT_EQ (1u, block.gc_num_handles);
	orva_gchandle_free (h);
	orva_perfcounters = NULL;
	EXPECT_EQ (1u, block.gc_induced);
	EXPECT_EQ (1u, block.gc_collections0);
	EXPECT_EQ (0u, block.gc_num_handles);
	EXPECT_EQ ((guint32) orva_gc_get_heap_size (), block.gc_committed_bytes);
	EXPECT_EQ (block.gc_committed_bytes, block.gc_gen0size);
	EXPECT_GT (block.gc_total_bytes, 0u);
	EXPECT_LE (block.gc_total_bytes, block.gc_committed_bytes);
}

TEST_F (Collector, EventsOfOneCollectionComeInOrder)
{
	int major = gc_stats.major_gc_count;
	event_count = 0;
	orva_gc_collect (0);
	int n = event_count;
	// Six is the first event, the last event and the four codes from 6 up that are checked below;
	// other events may come between them.
	ASSERT_GE (n, 6);
	EXPECT_EQ (0, events [0]);
	EXPECT_EQ (5, events [n - 1]);
	std::vector<int> world;
	for (int i = 0; i < n; i++)
		if (events [i] >= 6)
			world.push_back (events [i]);
	EXPECT_EQ ((std::vector<int>{ 6, 7, 8, 9 }), world);
	EXPECT_EQ (major + 1, gc_stats.major_gc_count);
}

std::atomic<bool> helper_go{ false }, helper_asked{ false }, helper_got{ false };
std::atomic<int> got_before_restart{ -1 };

// Event 7 lets the helper go, so the suspend lock must already be held then, or the helper could
// win it and the test would fail. Event 8 then waits for the helper to ask.
void
world_event (int event)
{
	if (event == 7) {
		helper_go = true;
	} else if (event == 8) {
		// The world is stopped; an outside thread asking for the suspend lock must wait.
		auto deadline = std::chrono::steady_clock::now () + 5s;
		// The deadline stops a helper that never asks from hanging the collection. Both waits spin
		// and take no lock, since a stopped thread could be holding it.
		while (!helper_asked && std::chrono::steady_clock::now () < deadline)
			;
		// Asking comes just before the lock call, so this pause gives the helper time to get the
		// lock if it were free.
		auto settle = std::chrono::steady_clock::now () + 300ms;
		while (std::chrono::steady_clock::now () < settle)
			;
		got_before_restart = helper_got ? 1 : 0;
	}
}

// Started with plain pthread_create and never registered, so the collector does not stop this
// thread and it can try the lock while the world is stopped.
void *
suspend_lock_helper (void *)
{
	while (!helper_go)
		std::this_thread::yield ();
	helper_asked = true;
	orva_thread_info_suspend_lock ();
	helper_got = true;
	orva_thread_info_suspend_unlock ();
	return NULL;
}

TEST_F (Collector, SuspendLockIsHeldWhileTheWorldIsStopped)
{
	pthread_t helper;
	ASSERT_EQ (0, pthread_create (&helper, NULL, suspend_lock_helper, NULL));
	on_gc_event = world_event;
	orva_gc_collect (0);
	on_gc_event = NULL;
	pthread_join (helper, NULL);
	// Without this check, a helper that never reached the lock would also leave got_before_restart
	// at 0.
	EXPECT_TRUE (helper_asked);
	EXPECT_EQ (0, got_before_restart.load ());
	EXPECT_TRUE (helper_got);
}

// ---- finalizer callbacks ----

FakeClass aware_class{ "Tests", "Aware", 0, 0, sizeof (FakeObject), 0 };
// One counter numbers both the report and the finalizer run, so comparing queued_at with
// finalized_aware_at gives their order: 0 and 1 when each happens once.
std::atomic<int> sequence{ 0 };
std::atomic<int> queued_aware{ 0 }, queued_other{ 0 }, queued_at{ -1 }, finalized_aware_at{ -1 };

gboolean
is_aware (OrvaClass *klass)
{
	return klass == (OrvaClass *) &aware_class;
}

void
object_queued (OrvaObject *obj)
{
	if (orva_object_get_class (obj) == (OrvaClass *) &aware_class) {
		queued_aware++;
		queued_at = sequence++;
	} else {
		queued_other++;
	}
}

void
aware_finalizer (void *, void *)
{
	finalized_aware_at = sequence++;
}

TEST_F (Collector, FinalizationAwareObjectsAreReportedOnceBeforeTheirFinalizer)
{
	OrvaGCFinalizerCallbacks cb = { 1, is_aware, object_queued };
	EXPECT_EQ (0, orva_gc_get_vtable_bits ((OrvaClass *) &aware_class)) << "nothing installed yet";
	orva_gc_register_finalizer_callbacks (&cb);
	// Objects point to their vtable and may outlast this test if a stray word keeps them alive, so
	// the vtables are static and not in this frame.
	static FakeVTable aware_vtable{ &aware_class, &root_domain, 0 }, other_vtable{ &plain_class, &root_domain, 0 };
	// The bits come from is_aware, so they have to be fetched after the callbacks are registered
	// and before objects are made from these vtables.
	aware_vtable.gc_bits = orva_gc_get_vtable_bits ((OrvaClass *) &aware_class);
	other_vtable.gc_bits = orva_gc_get_vtable_bits ((OrvaClass *) &plain_class);
	EXPECT_EQ (1, aware_vtable.gc_bits);
	EXPECT_EQ (0, other_vtable.gc_bits);
	[] {
		OrvaObject *a = new_object (&aware_vtable);
		orva_gc_register_for_finalization (a, aware_finalizer);
		// This object ends in count_finalizer and the aware one in aware_finalizer, which is why
		// finalized comes to 1 and not 2.
		tracked (&other_vtable);
	}();
	collect_three ();
	EXPECT_EQ (1, finalized.load ()) << "the other object was finalized";
	EXPECT_EQ (1, queued_aware.load ());
	EXPECT_EQ (0, queued_other.load ());
	EXPECT_LT (queued_at.load (), finalized_aware_at.load ());
}

TEST (CollectorDeathTest, FinalizerCallbacksOfAnotherVersionAreFatal)
{
	gc_test_init ();
	OrvaGCFinalizerCallbacks cb = { 2, is_aware, object_queued };
	// The statement runs in a child process, so neither the abort nor the rejected callbacks reach
	// the tests that follow in this one.
	EXPECT_DEATH (orva_gc_register_finalizer_callbacks (&cb), "Invalid finalizer callback version. Expected 1 but got 2");
}

TEST (CollectorDeathTest, RegisteringAnInteriorPointerForFinalizationAsserts)
{
	gc_test_init ();
	OrvaObject *o = new_object (&plain_vtable);
	// Four bytes in is still inside the object's block, but GC_base gives the start of the block,
	// so the comparison in the assertion fails. The expected text is a regular expression, hence
	// the escaped brackets.
	EXPECT_DEATH (orva_gc_register_for_finalization ((OrvaObject *) ((char *) o + 4), count_finalizer),
	        "condition `GC_base \\(obj\\) == \\(char\\*\\)obj - offset' not met");
}

} // namespace
