/*
 * Follows a thread's record through the registry: attach, lookup by pthread id, detach or plain
 * thread exit, and the final release of its memory. Most cases run on a fresh native thread, so
 * that attaching starts from nothing and leaving can be seen from outside. A lookup leaves the
 * record it found in a hazard slot of the calling thread, and the caller has to clear that slot
 * before the record can be freed. The counters in test_hooks are shared between tests, so they are
 * compared with values read beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "thread_test_support.h"
#include "utils/thread-registry.h"

namespace {

struct ThreadRegistryTest : ::testing::Test {
	void SetUp () override { orva_test_threads_init (); }

	// Runs f on a fresh native thread and waits for it.
	template <typename F>
	static void on_thread (F f) { std::thread (f).join (); }

	// Empties the calling thread's three hazard slots, which releases a record that an earlier
	// lookup left there.
	static void clear_hazards ()
	{
		OrvaThreadHazard *hp = orva_hazard_pointer_get ();
		for (int i = 0; i < 3; i++)
			orva_hazard_pointer_clear (hp, i);
	}
};

TEST_F (ThreadRegistryTest, AttachTwiceGivesTheSameRecordAndCallsOnlyTheAttachHook)
{
	on_thread ([] {
		int regs = test_hooks.registers, attaches = test_hooks.attaches;
		int base;
		// The first attach registers the thread without calling the attach hook; the second finds
		// the existing record and calls only that hook.
		OrvaThreadInfo *a = orva_thread_info_attach (&base);
		ASSERT_NE (nullptr, a);
		EXPECT_EQ (regs + 1, test_hooks.registers.load ());
		EXPECT_EQ (attaches, test_hooks.attaches.load ());
		EXPECT_EQ (a, orva_thread_info_attach (&base));
		EXPECT_EQ (regs + 1, test_hooks.registers.load ());
		EXPECT_EQ (attaches + 1, test_hooks.attaches.load ());
		EXPECT_EQ (a, orva_thread_info_current ());
		EXPECT_EQ (STATE_RUNNING, orva_thread_info_run_state (a));
		EXPECT_TRUE (orva_native_thread_id_equals (pthread_self (), orva_thread_info_get_tid (a)));
		EXPECT_EQ (a->small_id, orva_thread_info_get_small_id ());
		EXPECT_GE (a->small_id, 64);
		orva_thread_info_detach ();
	});
}

TEST_F (ThreadRegistryTest, DetachThenAttachGivesANewRecordAndSmallId)
{
	on_thread ([] {
		OrvaThreadInfo *a = orva_thread_info_attach (nullptr);
		ASSERT_NE (nullptr, a);
		int unregisters = test_hooks.unregisters, detaches = test_hooks.detaches;
		orva_thread_info_detach ();
		EXPECT_EQ (unregisters + 1, test_hooks.unregisters.load ());
		EXPECT_EQ (detaches + 1, test_hooks.detaches.load ());
		EXPECT_EQ (-1, orva_thread_info_get_small_id ()) << "the slot no longer names the freed id";
		EXPECT_EQ (nullptr, orva_thread_info_lookup (pthread_self ()));
		orva_thread_info_detach (); // nothing to do
		EXPECT_EQ (unregisters + 1, test_hooks.unregisters.load ());

		OrvaThreadInfo *b = orva_thread_info_attach (nullptr);
		ASSERT_NE (nullptr, b);
		EXPECT_GE (b->small_id, 64);
		EXPECT_EQ (b->small_id, orva_thread_info_get_small_id ());
		EXPECT_EQ (b, orva_thread_info_lookup (pthread_self ()));
		// The lookup of its own id left b in a hazard slot; cleared here so that the slot does not
		// hold up the release after the detach.
		clear_hazards ();
		orva_thread_info_detach ();
	});
}

TEST_F (ThreadRegistryTest, SmallIdsOfLeftThreadsAreReused)
{
	// A plain int is enough, since on_thread joins each thread before the next one starts.
	int highest = 0;
	for (int i = 0; i < 200; i++)
		on_thread ([&] {
			OrvaThreadInfo *info = orva_thread_info_attach (nullptr);
			ASSERT_NE (nullptr, info);
			highest = std::max (highest, (int) info->small_id);
			// Both ways of leaving must give the id back. Without reuse, 200 threads counted up
			// from 64 would reach 263.
			if (i % 2)
				orva_thread_info_detach (); // the others leave through thread exit
		});
	EXPECT_LT (highest, 128) << "200 short-lived threads fit in the ids after the reserved 64";
}

TEST_F (ThreadRegistryTest, ExitingWithoutDetachUnregisters)
{
	std::atomic<pthread_t> tid{};
	int unregisters = test_hooks.unregisters;
	on_thread ([&] {
		orva_thread_info_attach (nullptr);
		tid = pthread_self ();
	});
	// The test thread is not attached here, so it is given a small id before the lookup uses its
	// hazard slots.
	orva_test_ensure_small_id ();
	EXPECT_EQ (unregisters + 1, test_hooks.unregisters.load ());
	EXPECT_EQ (nullptr, orva_thread_info_lookup (tid));
}

TEST_F (ThreadRegistryTest, LookupOfAnUnknownIdLeavesNoHazards)
{
	orva_test_ensure_small_id ();
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	// A failed lookup has to empty the slots it used while walking the list, or it would keep some
	// other thread's record from being freed.
	EXPECT_EQ (nullptr, orva_thread_info_lookup ((pthread_t) 0x7FFFFFF0));
	for (int i = 0; i < 3; i++)
		EXPECT_EQ (nullptr, hp->hazard_pointers [i]) << i;
}

// A record held in a hazard slot outlives its thread's exit; it is freed once released.
TEST_F (ThreadRegistryTest, LookedUpRecordStaysReadableAfterItsThreadLeft)
{
	orva_test_ensure_small_id ();
	std::atomic<int> phase{ 0 };
	std::atomic<pthread_t> tid{};
	std::thread t ([&] {
		orva_thread_info_attach (nullptr);
		// A recognisable value, read back after the thread has gone to show that the record's
		// contents were kept.
		orva_thread_info_tls_set (orva_thread_info_current (), TLS_KEY_DOMAIN, (gpointer) 0x1234);
		tid = pthread_self ();
		phase = 1;
		while (phase != 2)
			std::this_thread::yield ();
	});
	while (phase != 1)
		std::this_thread::yield ();
	OrvaThreadInfo *info = orva_thread_info_lookup (tid);
	ASSERT_NE (nullptr, info);
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	// A successful lookup leaves the record in slot 1 and nothing in the other two.
	EXPECT_EQ (info, hp->hazard_pointers [1]);
	EXPECT_EQ (nullptr, hp->hazard_pointers [0]);
	EXPECT_EQ (nullptr, hp->hazard_pointers [2]);
	phase = 2;
	t.join ();
	// The thread has exited, but slot 1 still names its record, so this pass must leave it
	// allocated for the two reads below.
	orva_thread_hazardous_try_free_all ();
	EXPECT_EQ (STATE_DEAD, orva_thread_info_run_state (info));
	EXPECT_EQ ((gpointer) 0x1234, orva_thread_info_tls_get (info, TLS_KEY_DOMAIN));
	clear_hazards ();
	orva_thread_hazardous_try_free_all (); // frees it (ASan checks the reads above were in time)
}

TEST_F (ThreadRegistryTest, RefusedRegistrationLeavesTheThreadUnregistered)
{
	on_thread ([] {
		test_hooks.refuse_registration = true;
		EXPECT_EQ (nullptr, orva_thread_info_attach (nullptr));
		// The flag is shared, so it is reset before the second attach, which must succeed with
		// nothing left over from the refused one.
		test_hooks.refuse_registration = false;
		EXPECT_EQ (nullptr, orva_thread_info_lookup (pthread_self ()));
		EXPECT_GE (orva_thread_info_get_small_id (), 0) << "keeps its small id";
		OrvaThreadInfo *info = orva_thread_info_attach (nullptr);
		ASSERT_NE (nullptr, info);
		orva_thread_info_detach ();
	});
}

TEST_F (ThreadRegistryTest, ListHoldsEveryRegisteredThreadInIdOrder)
{
	const int n = 5;
	std::atomic<int> ready{ 0 };
	std::atomic<bool> go{ false };
	std::vector<std::thread> ts;
	for (int i = 0; i < n; i++)
		ts.emplace_back ([&] {
			orva_thread_info_attach (nullptr);
			ready++;
			// The threads stay registered until go is set: the walk below puts no node in a hazard
			// slot, so a node must not be freed under it.
			while (!go)
				std::this_thread::yield ();
		});
	while (ready != n)
		std::this_thread::yield ();
	int listed = 0;
	uintptr_t last = 0;
	// The next pointers can carry mark bits in their low part and have to be unmasked before they
	// are followed.
	for (OrvaLinkedListSetNode *node = orva_thread_info_list_head ()->head; node;
	        node = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (node->next)) {
		// A strict comparison rules out duplicates as well as wrong order; starting from 0 also
		// requires a non-zero first key.
		EXPECT_LT (last, node->key);
		last = node->key;
		listed++;
	}
	// At least n, because threads from outside this test may be registered too.
	EXPECT_GE (listed, n);
	go = true;
	for (auto &t : ts)
		t.join ();
}

TEST_F (ThreadRegistryTest, ProcessWideFlags)
{
	EXPECT_TRUE (orva_thread_info_new_interrupt_enabled ());
	orva_thread_info_disable_new_interrupt (TRUE);
	EXPECT_FALSE (orva_thread_info_new_interrupt_enabled ());
	// The switch is process-wide, so it is put back for the tests that follow.
	orva_thread_info_disable_new_interrupt (FALSE);
	on_thread ([] {
		orva_thread_info_attach (nullptr);
		EXPECT_FALSE (orva_thread_info_is_async_context ());
		orva_thread_info_set_is_async_context (TRUE);
		EXPECT_TRUE (orva_thread_info_is_async_context ());
		orva_thread_info_detach ();
	});
}

TEST (ThreadRegistryDeathTest, CurrentOfAnUnregisteredThreadAborts)
{
	orva_test_ensure_small_id ();
	EXPECT_DEATH (orva_thread_info_current (), "info");
}

} // namespace
