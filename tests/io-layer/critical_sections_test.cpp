/*
 * Tests critical sections for re-entry by the owner, exclusion between threads, spin count calls
 * and a fatal wrong leave. The fixture gives each test a freshly initialized section and deletes
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "utils/critical-sections.h"

namespace {

struct CriticalSectionTest : ::testing::Test {
	WapiCriticalSection cs;
	void SetUp () override { InitializeCriticalSection (&cs); }
	void TearDown () override { DeleteCriticalSection (&cs); }

	// Tries from a new thread, since the owner's own try would succeed. A successful try is undone
	// at once, and the join makes got ready to read.
	bool other_thread_can_enter ()
	{
		bool got = false;
		std::thread t ([&] {
			got = TryEnterCriticalSection (&cs);
			if (got)
				LeaveCriticalSection (&cs);
		});
		t.join ();
		return got;
	}
};

TEST_F (CriticalSectionTest, OwnerReentersAndHoldsUntilLastLeave)
{
	EnterCriticalSection (&cs);
	EnterCriticalSection (&cs);
	EXPECT_TRUE (TryEnterCriticalSection (&cs)); // owner may try-enter too
	// Two enters and one successful try make three entries to undo.
	for (int left = 3; left > 0; left--) {
		EXPECT_FALSE (other_thread_can_enter ()) << left << " entries still held";
		LeaveCriticalSection (&cs);
	}
	EXPECT_TRUE (other_thread_can_enter ());
}

TEST_F (CriticalSectionTest, SpinCountIsAcceptedAndIgnored)
{
	WapiCriticalSection spun;
	EXPECT_EQ (TRUE, InitializeCriticalSectionAndSpinCount (&spun, 4000));
	EXPECT_EQ (0u, SetCriticalSectionSpinCount (&spun, 10));
	EnterCriticalSection (&spun);
	LeaveCriticalSection (&spun);
	DeleteCriticalSection (&spun);
}

TEST_F (CriticalSectionTest, ExcludesOtherThreads)
{
	int counter = 0;
	std::atomic<int> inside{ 0 };
	bool overlap = false;
	auto work = [&] {
		for (int i = 0; i < 2000; i++) {
			EnterCriticalSection (&cs);
			// A nonzero old value means another thread is inside. The plain counter could also
			// lose updates then and miss 3 * 2000 = 6000.
			if (inside.fetch_add (1) != 0)
				overlap = true;
			counter++;
			inside.fetch_sub (1);
			LeaveCriticalSection (&cs);
		}
	};
	std::thread a (work), b (work), c (work);
	a.join ();
	b.join ();
	c.join ();
	EXPECT_FALSE (overlap);
	EXPECT_EQ (6000, counter);
}

TEST_F (CriticalSectionTest, LeavingASectionNotHeldIsFatal)
{
	// The call runs in a child process, so the section here stays intact for TearDown.
	EXPECT_DEATH (LeaveCriticalSection (&cs), "Bad call to orva_mutex_unlock result");
}

} // namespace
