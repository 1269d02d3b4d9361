// The wait functions: single, any and all, time-outs, signal-and-wait and bad arguments.
#include <vector>

#include "wapi_test_support.h"

using Waits = WapiTest;

// The pointer stays valid only as long as the string does; the temporaries passed in this file
// last until the enclosing call returns.
static const gunichar2 *
u16 (const std::u16string &s)
{
	return (const gunichar2 *) s.c_str ();
}

TEST_F (Waits, WaitAnyTakesOnlyTheLowestSignalledHandle)
{
	WapiHandle h [3] = { OrvaCreateEvent (NULL, FALSE, FALSE, NULL), OrvaCreateEvent (NULL, FALSE, TRUE, NULL),
		CreateSemaphore (NULL, 1, 1, NULL) };
	// Handle 0 is unset, while 1 and 2 are both signalled, so the answer must be index 1.
	EXPECT_EQ (WaitForMultipleObjects (3, h, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
	EXPECT_EQ (WaitForSingleObject (h [1], 0), WAIT_TIMEOUT) << "the granted event was reset";
	EXPECT_EQ (WaitForSingleObject (h [2], 0), WAIT_OBJECT_0) << "the other one was left alone";
	// The two waits above used up the semaphore's count and the event was reset by the first one,
	// so nothing is left to grant.
	EXPECT_EQ (WaitForMultipleObjects (3, h, FALSE, 0), WAIT_TIMEOUT);
	for (WapiHandle x : h)
		EXPECT_TRUE (CloseHandle (x));
}

TEST_F (Waits, WaitAllOwnsEveryHandleOnlyWhenAllAreSignalled)
{
	WapiHandle h [3] = { CreateSemaphore (NULL, 1, 2, NULL), OrvaCreateEvent (NULL, FALSE, FALSE, NULL),
		CreateMutex (NULL, FALSE, NULL) };
	// The semaphore and the mutex are free but the event is not set, so the whole wait has to
	// fail.
	EXPECT_EQ (WaitForMultipleObjects (3, h, TRUE, 0), WAIT_TIMEOUT);
	EXPECT_EQ (WaitForSingleObject (h [0], 0), WAIT_OBJECT_0) << "a failed wait-all takes nothing";
	// Puts back the count that the check above took, so that the event is the one object still
	// missing.
	ReleaseSemaphore (h [0], 1, NULL);

	RegisteredThread setter ([&] { SetEvent (h [1]); });
	EXPECT_EQ (WaitForMultipleObjects (3, h, TRUE, INFINITE), WAIT_OBJECT_0);
	EXPECT_EQ (WaitForSingleObject (h [0], 0), WAIT_TIMEOUT);
	EXPECT_EQ (WaitForSingleObject (h [1], 0), WAIT_TIMEOUT);
	guint32 other = 0;
	{
		// Tested from another thread, because the main thread owns the mutex and would simply
		// acquire it again.
		RegisteredThread t ([&] { other = WaitForSingleObject (h [2], 0); });
	}
	EXPECT_EQ (other, WAIT_TIMEOUT) << "the mutex belongs to the waiter";
	EXPECT_TRUE (ReleaseMutex (h [2]));
	for (WapiHandle x : h)
		EXPECT_TRUE (CloseHandle (x));
}

TEST_F (Waits, AnOwnedMutexIsTakenAgainAtOnce)
{
	WapiHandle h [2] = { OrvaCreateEvent (NULL, TRUE, FALSE, NULL), CreateMutex (NULL, TRUE, NULL) };
	// The event is unset and the mutex already belongs to this thread, so the wait returns index 1
	// and adds an acquisition. With the one from creation that makes two, and the third release
	// below fails.
	EXPECT_EQ (WaitForMultipleObjects (2, h, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
	EXPECT_TRUE (ReleaseMutex (h [1]));
	EXPECT_TRUE (ReleaseMutex (h [1]));
	EXPECT_FALSE (ReleaseMutex (h [1]));
	for (WapiHandle x : h)
		EXPECT_TRUE (CloseHandle (x));
}

// Two threads take the same pair in opposite orders 100 times. If a wait kept one object while
// sleeping for the other, each thread could end up holding what the other needs.
TEST_F (Waits, WaitAllInOppositeOrdersNeverDeadlocks)
{
	WapiHandle a = CreateMutex (NULL, FALSE, NULL), b = CreateSemaphore (NULL, 1, 1, NULL);
	auto worker = [&] (WapiHandle first, WapiHandle second) {
		// Copies the handles: first and second are parameters and would no longer exist when the
		// thread runs the returned function.
		return [=] {
			for (int i = 0; i < 100; i++) {
				WapiHandle hs [2] = { first, second };
				ASSERT_EQ (WaitForMultipleObjects (2, hs, TRUE, INFINITE), WAIT_OBJECT_0);
				// Both objects go back after every round, whichever order they were listed in; the
				// semaphore's single count is therefore still there at the end.
				ReleaseMutex (a);
				ReleaseSemaphore (b, 1, NULL);
			}
		};
	};
	{
		RegisteredThread t1 (worker (a, b));
		RegisteredThread t2 (worker (b, a));
	}
	EXPECT_EQ (WaitForSingleObject (b, 0), WAIT_OBJECT_0);
	EXPECT_TRUE (CloseHandle (a));
	EXPECT_TRUE (CloseHandle (b));
}

TEST_F (Waits, HandleSetsThatAreRefused)
{
	std::vector<WapiHandle> events;
	for (int i = 0; i < 65; i++)
		events.push_back (OrvaCreateEvent (NULL, TRUE, FALSE, NULL));
	// Set at the last index a full set of 64 can have, so the accepted wait below also shows that
	// the final handle is examined.
	SetEvent (events [63]);

	EXPECT_EQ (WaitForMultipleObjects (65, events.data (), FALSE, 0), WAIT_FAILED);
	EXPECT_EQ (WaitForMultipleObjects (64, events.data (), FALSE, 0), WAIT_OBJECT_0 + 63);

	// The same handle twice is refused even when the two entries are not next to each other.
	WapiHandle twice [3] = { events [0], events [1], events [0] };
	EXPECT_EQ (WaitForMultipleObjects (3, twice, FALSE, 0), WAIT_FAILED);
	// The pseudo handle is resolved to the thread's real handle first, so two of them count as a
	// duplicate too.
	WapiHandle self_twice [2] = { INTERRUPTION_REQUESTED_HANDLE, INTERRUPTION_REQUESTED_HANDLE };
	EXPECT_EQ (WaitForMultipleObjects (2, self_twice, FALSE, 0), WAIT_FAILED);
	EXPECT_EQ (self_twice [0], self) << "the pseudo handle is replaced in the caller's array";
	WapiHandle bogus [2] = { events [0], GUINT_TO_POINTER (0x3FFF80) };
	EXPECT_EQ (WaitForMultipleObjects (2, bogus, FALSE, 0), WAIT_FAILED);

	for (WapiHandle x : events)
		EXPECT_TRUE (CloseHandle (x));
}

TEST_F (Waits, SingleWaitOnBadHandles)
{
	struct {
		WapiHandle handle;
		// Which error is left depends on the kind of bad value: the first two set one, the values
		// without a record leave the 0 stored before the call.
		guint32 error;
	} cases [] = {
		{ GUINT_TO_POINTER (0x80001234), ERROR_INVALID_HANDLE }, // foreign-process pseudo handle
		{ INVALID_HANDLE_VALUE, ERROR_INVALID_HANDLE },
		{ GUINT_TO_POINTER (0x3FFF40), 0 }, // no record: no last error
		{ GUINT_TO_POINTER (0x400000), 0 },
	};
	for (auto &c : cases) {
		SetLastError (0);
		EXPECT_EQ (WaitForSingleObject (c.handle, 0), WAIT_FAILED) << c.handle;
		EXPECT_EQ (GetLastError (), c.error) << c.handle;
	}
	EXPECT_EQ (WaitForInputIdle (GUINT_TO_POINTER (1), 0), WAIT_TIMEOUT);
}

TEST_F (Waits, TimeOutsExpire)
{
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	WapiHandle named = OrvaCreateEvent (NULL, TRUE, FALSE, u16 (wapi_name ("timed")));
	WapiHandle both [2] = { ev, named };
	EXPECT_EQ (WaitForSingleObject (ev, 20), WAIT_TIMEOUT);
	EXPECT_EQ (WaitForSingleObject (named, 10), WAIT_TIMEOUT);
	EXPECT_EQ (WaitForMultipleObjects (2, both, FALSE, 20), WAIT_TIMEOUT);
	// Neither event is ever set, so waiting for any and waiting for all must both run out.
	EXPECT_EQ (WaitForMultipleObjects (2, both, TRUE, 20), WAIT_TIMEOUT);
	EXPECT_TRUE (CloseHandle (ev));
	EXPECT_TRUE (CloseHandle (named));
}

TEST_F (Waits, WaitersOnNamedObjectsNoticeASet)
{
	WapiHandle named = OrvaCreateEvent (NULL, FALSE, FALSE, u16 (wapi_name ("polled")));
	WapiHandle plain = OrvaCreateEvent (NULL, FALSE, FALSE, NULL);
	guint32 single = 1, multiple = 1;
	{
		RegisteredThread t ([&] {
			single = WaitForSingleObject (named, INFINITE);
			WapiHandle hs [2] = { plain, named };
			multiple = WaitForMultipleObjects (2, hs, FALSE, INFINITE);
		});
		SetEvent (named);
		// The first set must have been consumed before the second is made; otherwise the two could
		// merge on the auto-reset event and the second wait would never end.
		wait_until ([&] { return single != 1; });
		// Let the waiter go to sleep in its multiple wait: it must poll the named event.
		Sleep (50);
		SetEvent (named);
	}
	EXPECT_EQ (single, WAIT_OBJECT_0);
	// Index 1 is the named event. The plain one is never set, so nothing else can wake the wait.
	EXPECT_EQ (multiple, WAIT_OBJECT_0 + 1);
	EXPECT_EQ (WaitForSingleObject (named, 0), WAIT_TIMEOUT);
	EXPECT_TRUE (CloseHandle (named));
	EXPECT_TRUE (CloseHandle (plain));
}

TEST_F (Waits, JoiningAThreadThroughItsHandle)
{
	std::atomic<bool> go{ false };
	RegisteredThread t ([&] { wait_until ([&] { return go.load (); }); });
	// A thread's handle is unsignalled while the thread runs, and this one cannot end before go is
	// set.
	EXPECT_EQ (WaitForSingleObject (t.handle, 0), WAIT_TIMEOUT);
	go = true;
	EXPECT_EQ (WaitForSingleObject (t.handle, INFINITE), WAIT_OBJECT_0);
	t.join ();
	EXPECT_EQ (WaitForSingleObject (t.handle, 0), WAIT_OBJECT_0) << "an ended thread's handle stays signalled";
}

TEST_F (Waits, SignalObjectAndWait)
{
	WapiHandle mutex = CreateMutex (NULL, TRUE, NULL);
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	// The signal is carried out even though the wait that follows it times out, as the other
	// thread's probe confirms.
	EXPECT_EQ (SignalObjectAndWait (mutex, ev, 0, FALSE), WAIT_TIMEOUT);
	guint32 other = 1;
	{
		RegisteredThread t ([&] {
			other = WaitForSingleObject (mutex, 0);
			ReleaseMutex (mutex);
		});
	}
	EXPECT_EQ (other, WAIT_OBJECT_0) << "the signal released the mutex";

	WapiHandle sem = CreateSemaphore (NULL, 0, 1, NULL);
	// The release comes first and raises the count from 0 to 1, which the wait then takes. In the
	// opposite order this infinite wait would never return.
	EXPECT_EQ (SignalObjectAndWait (sem, sem, INFINITE, FALSE), WAIT_OBJECT_0);
	EXPECT_EQ (WaitForSingleObject (sem, 0), WAIT_TIMEOUT);

	EXPECT_EQ (SignalObjectAndWait (self, ev, 0, FALSE), WAIT_FAILED) << "a thread cannot be signalled";
	SetLastError (0);
	EXPECT_EQ (SignalObjectAndWait (INVALID_HANDLE_VALUE, ev, 0, FALSE), WAIT_FAILED);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	for (WapiHandle x : { mutex, ev, sem })
		EXPECT_TRUE (CloseHandle (x));
}

namespace {

// Gives events a prewait hook for the duration of a test: it runs before each test of the
// event's state, so it can act at a chosen point of a wait.
std::function<void (WapiHandle)> event_prewait;

// Forwards to the callable installed at the moment. The test for an empty one is needed because
// calling an empty std::function throws.
void
run_event_prewait (WapiHandle handle)
{
	if (event_prewait)
		event_prewait (handle);
}

// Replaces the event entry of the global ops table with a copy that differs only in its prewait
// hook. The table points into this object, so it must stay in place while installed, and every
// event wait in the process runs the hook, including those on other threads.
struct WithEventPrewait {
	WapiHandleOps *saved = handle_ops [WAPI_HANDLE_EVENT];
	// Copied from the table before the constructor body changes it, so all the other operations of
	// events keep working.
	WapiHandleOps hooked = *handle_ops [WAPI_HANDLE_EVENT];
	explicit WithEventPrewait (std::function<void (WapiHandle)> fn)
	{
		// The callable is stored before the table is switched, and the destructor goes the other
		// way round, so the hook is not installed without its callable.
		event_prewait = std::move (fn);
		hooked.prewait = run_event_prewait;
		handle_ops [WAPI_HANDLE_EVENT] = &hooked;
	}
	~WithEventPrewait ()
	{
		handle_ops [WAPI_HANDLE_EVENT] = saved;
		event_prewait = nullptr;
	}
};

} // namespace

TEST_F (Waits, WaitAllWithAHeldMutexSeesASetBetweenItsTests)
{
	WapiHandle mutex = CreateMutex (NULL, TRUE, NULL);
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	WapiHandle done = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	WapiHandle nudge = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	std::atomic<bool> rescued{ false };
	// Should the wait sleep through the set, a broadcast after a long while ends it anyway
	// and the test fails instead of hanging.
	RegisteredThread rescuer ([&] {
		// Waits up to ten seconds for the test to finish. In the normal case done is set long
		// before that and rescued stays false.
		if (WaitForSingleObject (done, 10000) == WAIT_TIMEOUT) {
			rescued = true;
			SetEvent (nudge);
		}
	});
	int calls = 0;
	{
		// Call 1 is the argument check; call 2 comes after the first test failed and before
		// the wait looks again: the set's broadcast is over before the wait could sleep.
		WithEventPrewait hook ([&] (WapiHandle h) {
			// The handle is compared first, so the rescuer's wait on done, which goes through the
			// same hook, does not advance the counter.
			if (h == ev && ++calls == 2)
				SetEvent (h);
		});
		WapiHandle hs [2] = { mutex, ev };
		EXPECT_EQ (WaitForMultipleObjects (2, hs, TRUE, INFINITE), WAIT_OBJECT_0);
	}
	SetEvent (done);
	rescuer.join ();
	EXPECT_FALSE (rescued.load ()) << "the wait slept through the set";
	// At least two calls show that the set was made from inside the wait and that the wait did not
	// find the event set beforehand.
	EXPECT_GE (calls, 2);
	// Two releases, one for the ownership from creation and one for the wait.
	EXPECT_TRUE (ReleaseMutex (mutex));
	EXPECT_TRUE (ReleaseMutex (mutex));
	for (WapiHandle h : { mutex, ev, done, nudge })
		EXPECT_TRUE (CloseHandle (h));
}

TEST_F (Waits, NonAlertableMultipleWaitSleepsDespiteAnInterruption)
{
	WapiHandle hs [2] = { OrvaCreateEvent (NULL, TRUE, FALSE, NULL), OrvaCreateEvent (NULL, TRUE, FALSE, NULL) };
	int turns = 0;
	// Left pending for the whole wait, which is not alertable and so has to sleep until its 200 ms
	// are over.
	wapi_self_interrupt ();
	{
		// A wait that kept finding the interruption would go round without sleeping (and
		// never see its time-out): after many turns the hook ends it with a set instead.
		WithEventPrewait hook ([&] (WapiHandle h) {
			// Counts tests of the first handle only, so a turn over both events is not counted
			// twice. If the limit is reached, the set makes the wait return index 1 and the test
			// fails instead of spinning.
			if (h == hs [0] && ++turns == 1000)
				SetEvent (hs [1]);
		});
		EXPECT_EQ (WaitForMultipleObjectsEx (2, hs, FALSE, 200, FALSE), WAIT_TIMEOUT);
	}
	// The request belongs to the main thread and would otherwise still be pending for whatever
	// that thread waits on next.
	wapi_clear_interruption ();
	EXPECT_LT (turns, 1000);
	EXPECT_TRUE (CloseHandle (hs [0]));
	EXPECT_TRUE (CloseHandle (hs [1]));
}
