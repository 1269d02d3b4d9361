/*
 * Exercises deferred freeing with hazard pointers: an object handed to
 * orva_thread_hazardous_free_or_queue is freed at once unless some slot still holds its address,
 * in which case it stays queued until a later free or try-free call finds it released. The objects
 * are plain stack variables, and record_free just notes their addresses, so the tests can see when
 * and in what order frees happen. Threads that touch a hazard record first call
 * orva_test_ensure_small_id. The remaining tests cover the numbering and reuse of small ids, and
 * the growth, order and concurrent use of the lock-free queue and array.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "thread_test_support.h"
#include "utils/hazard-pointer.h"
#include "utils/lock-free-array-queue.h"
#include "utils/thread-registry.h"

namespace {

std::atomic<int> freed_count{ 0 };
// Has no lock, unlike the atomic counter, so record_free must not run on two threads at once.
std::vector<void *> freed_order;
// Never touches the memory behind p, which is what lets the tests "free" stack objects.
void
record_free (void *p)
{
	freed_count++;
	freed_order.push_back (p);
}

struct HazardTest : ::testing::Test {
	void SetUp () override
	{
		orva_test_ensure_small_id ();
		// Drain before resetting: an item left queued by an earlier test would otherwise run
		// record_free later and be counted in this test.
		orva_thread_hazardous_try_free_all ();
		freed_count = 0;
		freed_order.clear ();
	}
};

// Depends on no id having been registered yet, hence the skip when the init helper returns false.
// The main thread keeps 64 while the second thread registers, so that one must get 65.
TEST (SmallIds, ReservedIdsComeFirstThenRegisteredThreadsCountFrom64)
{
	if (!orva_test_threads_init ())
		GTEST_SKIP () << "needs a fresh process";
	EXPECT_EQ (-1, orva_thread_info_get_small_id ());
	EXPECT_EQ (64, orva_thread_info_register_small_id ());
	EXPECT_EQ (64, orva_thread_info_get_small_id ());
	int second = -1;
	std::thread ([&] { second = orva_thread_info_register_small_id (); }).join ();
	EXPECT_EQ (65, second);
}

TEST (SmallIds, FreedIdsAreReusedWithoutGrowing)
{
	orva_test_ensure_small_id ();
	std::set<int> seen;
	int reused = 0;
	for (int i = 0; i < 300; i++) {
		int id = orva_thread_small_id_alloc ();
		EXPECT_GE (id, 64);
		// insert().second is false for an id seen before, so the negation adds 1 per repeat. Over
		// 300 rounds, more than 200 repeats means fewer than 100 distinct ids.
		reused += !seen.insert (id).second;
		orva_thread_small_id_free (id);
	}
	EXPECT_GT (reused, 200);
	// Only a handful of ids are live at once, so the ids cycle through a small range.
	EXPECT_LT (*seen.rbegin (), 256);
}

// The second free of the same id runs in the death test's child process, so the abort and any
// damage to the id table stay out of this process.
TEST (SmallIdsDeathTest, FreeingAnUnusedIdAborts)
{
	orva_test_ensure_small_id ();
	int id = orva_thread_small_id_alloc ();
	orva_thread_small_id_free (id);
	EXPECT_DEATH (orva_thread_small_id_free (id), "orva_bitset_test");
}

TEST_F (HazardTest, GetHazardousPointerPublishesTheValueRead)
{
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	int object;
	// The volatile applies to the shared pointer itself, not to the object: the pointer is what
	// another thread could change between the read and its publication in the slot.
	gpointer volatile shared = &object;
	EXPECT_EQ (&object, get_hazardous_pointer (&shared, hp, 1));
	EXPECT_EQ (&object, hp->hazard_pointers [1]);
	orva_hazard_pointer_clear (hp, 1);
	EXPECT_EQ (&object, get_hazardous_pointer (&shared, nullptr, 1)) << "null record: plain read";
}

TEST_F (HazardTest, UnprotectedObjectIsFreedAtOnce)
{
	int object;
	orva_thread_hazardous_free_or_queue (&object, record_free, FALSE, FALSE);
	EXPECT_EQ (1, freed_count.load ());
}

// Another thread holds the pointer in a slot; the free waits until it lets go.
TEST_F (HazardTest, ProtectedObjectIsQueuedUntilReleased)
{
	int object;
	// Handshake: 1 means the slot is set, 2 that the holder may let go, 3 that the slot is
	// cleared. The checks on the main thread fall between these steps, so they do not depend on
	// timing.
	std::atomic<int> phase{ 0 };
	std::thread holder ([&] {
		orva_test_ensure_small_id ();
		OrvaThreadHazard *hp = orva_hazard_pointer_get ();
		orva_hazard_pointer_set (hp, 2, &object);
		// Orders the slot write ahead of the phase store, so a main thread that sees phase 1 also
		// sees the slot when it looks for holders.
		__atomic_thread_fence (__ATOMIC_SEQ_CST);
		phase = 1;
		while (phase != 2)
			std::this_thread::yield ();
		orva_hazard_pointer_clear (hp, 2);
		phase = 3;
	});
	while (phase != 1)
		std::this_thread::yield ();
	orva_thread_hazardous_free_or_queue (&object, record_free, FALSE, FALSE);
	EXPECT_EQ (0, freed_count.load ());
	orva_thread_hazardous_try_free_all ();
	EXPECT_EQ (0, freed_count.load ()) << "still protected";
	phase = 2;
	while (phase != 3)
		std::this_thread::yield ();
	// Freeing a second, unprotected object counts 1 for itself and 1 for the queued object, giving
	// 2 without another try-free call.
	int other;
	orva_thread_hazardous_free_or_queue (&other, record_free, FALSE, FALSE);
	EXPECT_EQ (2, freed_count.load ()) << "a later free-or-queue frees the released item";
	// The lambda uses locals by reference, so it must end before they do. The checks above are
	// EXPECTs because an ASSERT would return early and destroy a joinable thread, which terminates
	// the process.
	holder.join ();
}

// The queue hands out the newest item first: a is queued, then b, so b is looked at first. While b
// is held the pass ends there and a stays queued too; once b is released, both go, in the order b,
// a.
TEST_F (HazardTest, TryFreeAllStopsAtTheFirstProtectedItem)
{
	int a, b;
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	orva_hazard_pointer_set (hp, 0, &a);
	orva_hazard_pointer_set (hp, 1, &b);
	orva_thread_hazardous_free_or_queue (&a, record_free, FALSE, FALSE);
	orva_thread_hazardous_free_or_queue (&b, record_free, TRUE, FALSE);
	orva_hazard_pointer_clear (hp, 0); // a is free to go, but b (popped first) is still held
	orva_thread_hazardous_try_free_all ();
	EXPECT_EQ (0, freed_count.load ());
	orva_hazard_pointer_clear (hp, 1);
	orva_thread_hazardous_try_free_all ();
	ASSERT_EQ (2, freed_count.load ());
	EXPECT_EQ (&b, freed_order [0]);
	EXPECT_EQ (&a, freed_order [1]);
}

// The third argument says that the free function may lock, the fourth that the caller is in a
// lock-free context. Here a is queued with the former and b freed with the latter, so b's call
// must leave a alone although its slot is already clear.
TEST_F (HazardTest, LockFreeContextDefersFreesThatMightLock)
{
	int a;
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	orva_hazard_pointer_set (hp, 0, &a);
	orva_thread_hazardous_free_or_queue (&a, record_free, TRUE, FALSE);
	orva_hazard_pointer_clear (hp, 0);
	int b;
	orva_thread_hazardous_free_or_queue (&b, record_free, FALSE, TRUE);
	EXPECT_EQ (1, freed_count.load ()) << "only b: a's free function may lock";
	// This call is not bound by the lock-free context, so it may run a's free function and bring
	// the count to 2.
	orva_thread_hazardous_try_free_some ();
	EXPECT_EQ (2, freed_count.load ());
}

TEST_F (HazardTest, SignalHandlerSaveAndRestore)
{
	// With no slot set there is nothing to save: the result is -1, and restore has to accept that
	// value as a no-op.
	EXPECT_EQ (-1, orva_hazard_pointer_save_for_signal_handler ());
	orva_hazard_pointer_restore_for_signal_handler (-1);

	int a, c;
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	orva_hazard_pointer_set (hp, 0, &a);
	orva_hazard_pointer_set (hp, 2, &c);
	// Saving empties the slots so that the handler can use them, yet the saved addresses must go
	// on protecting their objects; freeing c below therefore still queues it.
	int index = orva_hazard_pointer_save_for_signal_handler ();
	ASSERT_GE (index, 0);
	ASSERT_LT (index, HAZARD_TABLE_OVERFLOW);
	EXPECT_EQ (nullptr, hp->hazard_pointers [0]);
	EXPECT_EQ (nullptr, hp->hazard_pointers [2]);
	// Still protected while saved.
	orva_thread_hazardous_free_or_queue (&c, record_free, FALSE, FALSE);
	EXPECT_EQ (0, freed_count.load ());
	orva_hazard_pointer_restore_for_signal_handler (index);
	EXPECT_EQ (&a, hp->hazard_pointers [0]);
	EXPECT_EQ (&c, hp->hazard_pointers [2]);
	orva_hazard_pointer_clear (hp, 0);
	orva_hazard_pointer_clear (hp, 2);
	orva_thread_hazardous_try_free_all ();
	// One, not two: only c was ever handed over for freeing, while a was merely held.
	EXPECT_EQ (1, freed_count.load ());
}

TEST (LockFreeArrayQueue, PopsMostRecentFirstAndGrowsPastOnePage)
{
	OrvaLockFreeArrayQueue q = ORVA_LOCK_FREE_ARRAY_QUEUE_INIT (sizeof (int) * 4);
	int item [4];
	const int n = 1000; // 20-byte entries: several pages
	for (int i = 0; i < n; i++) {
		// The first and last of the four ints are checked, so an item copied only in part would
		// show at one of its ends.
		item [0] = i;
		item [3] = -i;
		orva_lock_free_array_queue_push (&q, item);
	}
	for (int i = n - 1; i >= 0; i--) {
		ASSERT_TRUE (orva_lock_free_array_queue_pop (&q, item));
		ASSERT_EQ (i, item [0]);
		ASSERT_EQ (-i, item [3]);
	}
	EXPECT_FALSE (orva_lock_free_array_queue_pop (&q, item));
	orva_lock_free_array_queue_cleanup (&q);
}

// Four threads push 3000 distinct values each and try a pop after every second push, which is at
// most 6000 pops for 12000 pushes. The main thread drains the rest after the join, and each value
// must turn up exactly once.
TEST (LockFreeArrayQueue, ConcurrentPushersAndPoppersLoseNothing)
{
	static OrvaLockFreeArrayQueue q = ORVA_LOCK_FREE_ARRAY_QUEUE_INIT (sizeof (int));
	const int threads = 4, per_thread = 3000;
	std::vector<std::atomic<int>> seen (threads * per_thread);
	std::vector<std::thread> ts;
	std::atomic<int> popped{ 0 };
	for (int t = 0; t < threads; t++)
		ts.emplace_back ([&, t] {
			for (int i = 0; i < per_thread; i++) {
				// Unique across threads and usable as an index into seen: t = 2 and i = 5 give
				// 6005.
				int v = t * per_thread + i;
				orva_lock_free_array_queue_push (&q, &v);
				int out;
				if (i % 2 && orva_lock_free_array_queue_pop (&q, &out)) {
					seen [out]++;
					popped++;
				}
			}
		});
	for (auto &t : ts)
		t.join ();
	int out;
	while (orva_lock_free_array_queue_pop (&q, &out)) {
		seen [out]++;
		popped++;
	}
	EXPECT_EQ (threads * per_thread, popped.load ());
	for (auto &s : seen)
		ASSERT_EQ (1, s.load ());
	orva_lock_free_array_queue_cleanup (&q);
}

TEST (LockFreeArray, IterateVisitsEntriesInOrderUntilAResult)
{
	// Starts with no storage; orva_lock_free_array_nth provides it as the indexes grow.
	OrvaLockFreeArray arr = { sizeof (int), nullptr };
	for (int i = 0; i < 2000; i++)
		*(int *) orva_lock_free_array_nth (&arr, i) = i;
	// A non-null result ends the iteration and becomes its return value, so the search yields the
	// address of the entry itself, not a copy.
	auto find = [] (int, gpointer entry, gpointer user) -> gpointer {
		return *(int *) entry == *(int *) user ? entry : nullptr;
	};
	int wanted = 1500;
	int *found = (int *) orva_lock_free_array_iterate (&arr, find, &wanted);
	ASSERT_NE (nullptr, found);
	EXPECT_EQ (found, orva_lock_free_array_nth (&arr, 1500));
	wanted = 5000;
	EXPECT_EQ (nullptr, orva_lock_free_array_iterate (&arr, find, &wanted));
	orva_lock_free_array_cleanup (&arr);
}

} // namespace
