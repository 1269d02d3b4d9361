// Events, mutexes and semaphores, unnamed and named.
#include <vector>

#include "wapi_test_support.h"

using SyncObjects = WapiTest;

// The pointer borrows the string's buffer, so the string must outlive its use. A temporary, as in
// u16 (wapi_name ("x")), lives until the end of the full expression, which covers the call it is
// passed to.
static const gunichar2 *
u16 (const std::u16string &s)
{
	return (const gunichar2 *) s.c_str ();
}

// Four threads block on one auto-reset event and the main thread sets it four times, checking
// after each set that the number of woken threads has grown by exactly one.
TEST_F (SyncObjects, AutoResetEventReleasesExactlyOneWaiterPerSet)
{
	const int n = 4;
	WapiHandle ev = OrvaCreateEvent (NULL, FALSE, FALSE, NULL);
	std::atomic<int> woken{ 0 };
	std::vector<std::unique_ptr<RegisteredThread>> threads;
	for (int i = 0; i < n; i++)
		threads.emplace_back (new RegisteredThread ([&] {
			EXPECT_EQ (WaitForSingleObject (ev, INFINITE), WAIT_OBJECT_0);
			// Counted only after the wait has returned, so the main thread can use the counter as
			// proof that the previous set was consumed.
			woken++;
		}));
	for (int k = 1; k <= n; k++) {
		ASSERT_TRUE (SetEvent (ev));
		// The next set must not come before this one is consumed: setting an event that is already
		// set changes nothing, so two quick sets could wake a single thread and leave another
		// blocked forever.
		wait_until ([&] { return woken.load () >= k; });
		EXPECT_EQ (woken.load (), k) << "one set released more than one waiter";
	}
	// The threads must be gone before ev is tested and closed, since they use the handle and the
	// counter by reference.
	threads.clear ();
	EXPECT_EQ (WaitForSingleObject (ev, 0), WAIT_TIMEOUT) << "every set was consumed";
	EXPECT_TRUE (CloseHandle (ev));
}

// One set has to serve all four waiters, including a thread that only reaches its wait after the
// set, because the event stays signalled until ResetEvent.
TEST_F (SyncObjects, ManualResetEventReleasesEveryWaiterAndStaysSet)
{
	const int n = 4;
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	std::atomic<int> woken{ 0 };
	{
		// The inner block destroys the threads before woken is read; the exact count below depends
		// on them having finished by then.
		std::vector<std::unique_ptr<RegisteredThread>> threads;
		for (int i = 0; i < n; i++)
			threads.emplace_back (new RegisteredThread ([&] {
				EXPECT_EQ (WaitForSingleObject (ev, INFINITE), WAIT_OBJECT_0);
				woken++;
			}));
		ASSERT_TRUE (SetEvent (ev));
	}
	EXPECT_EQ (woken.load (), n);
	// A successful wait does not unset a manual-reset event, so it is still signalled after four
	// waits and this fifth one; only the reset below makes the next wait time out.
	EXPECT_EQ (WaitForSingleObject (ev, 0), WAIT_OBJECT_0);
	ASSERT_TRUE (ResetEvent (ev));
	EXPECT_EQ (WaitForSingleObject (ev, 0), WAIT_TIMEOUT);
	EXPECT_TRUE (CloseHandle (ev));
}

TEST_F (SyncObjects, EventInitialStateAndZeroTimeout)
{
	WapiHandle unset = OrvaCreateEvent (NULL, FALSE, FALSE, NULL);
	WapiHandle set = OrvaCreateEvent (NULL, FALSE, TRUE, NULL);
	EXPECT_EQ (WaitForSingleObject (unset, 0), WAIT_TIMEOUT);
	EXPECT_EQ (WaitForSingleObject (set, 0), WAIT_OBJECT_0);
	EXPECT_EQ (WaitForSingleObject (set, 0), WAIT_TIMEOUT) << "an auto-reset event resets when waited";
	// The same unset event with a non-zero time-out, so that an expiring wait is covered as well
	// as a plain test of the state.
	EXPECT_EQ (WaitForSingleObject (unset, 30), WAIT_TIMEOUT);

	// A pulse with nobody waiting leaves an auto-reset event set for the next waiter.
	ASSERT_TRUE (PulseEvent (unset));
	EXPECT_EQ (WaitForSingleObject (unset, 0), WAIT_OBJECT_0);
	EXPECT_EQ (WaitForSingleObject (unset, 0), WAIT_TIMEOUT);
	// A manual-reset event is unset again after a pulse.
	WapiHandle manual = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	ASSERT_TRUE (PulseEvent (manual));
	EXPECT_EQ (WaitForSingleObject (manual, 0), WAIT_TIMEOUT);

	for (WapiHandle h : { unset, set, manual })
		EXPECT_TRUE (CloseHandle (h));
}

// Each call gets a live handle of another kind, a null handle or a value with no object behind it.
// All must fail with the same error rather than act on the wrong object.
TEST_F (SyncObjects, WrongKindOrValueIsAnInvalidHandle)
{
	WapiHandle mutex = CreateMutex (NULL, FALSE, NULL);
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	gint32 prev = -1;
	struct {
		// Printed when a check fails, since the loop runs every case through the same two
		// expectations.
		const char *what;
		std::function<gboolean ()> call;
	} cases [] = {
		{ "SetEvent(mutex)", [&] { return SetEvent (mutex); } },
		{ "ResetEvent(0)", [&] { return ResetEvent (NULL); } },
		{ "PulseEvent(big)", [&] { return PulseEvent (GUINT_TO_POINTER (0x500000)); } },
		{ "ReleaseMutex(event)", [&] { return ReleaseMutex (ev); } },
		{ "ReleaseSemaphore(mutex)", [&] { return ReleaseSemaphore (mutex, 1, &prev); } },
		{ "ReleaseMutex(unused)", [&] { return ReleaseMutex (GUINT_TO_POINTER (0x3FFF00)); } },
	};
	for (auto &c : cases) {
		// Cleared for each case, so that the error left by the case before cannot satisfy the
		// check.
		SetLastError (0);
		EXPECT_FALSE (c.call ()) << c.what;
		EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE) << c.what;
	}
	EXPECT_TRUE (CloseHandle (mutex));
	EXPECT_TRUE (CloseHandle (ev));
}

// Ownership is counted: creating the mutex as owner gives one acquisition and the two waits make
// it three, so it takes three releases before another thread can have it.
TEST_F (SyncObjects, MutexIsRecursiveAndOnlyItsOwnerReleasesIt)
{
	WapiHandle mutex = CreateMutex (NULL, TRUE, NULL);
	ASSERT_NE (mutex, nullptr);
	EXPECT_EQ (WaitForSingleObject (mutex, 0), WAIT_OBJECT_0);
	EXPECT_EQ (WaitForSingleObject (mutex, INFINITE), WAIT_OBJECT_0); // three acquisitions

	// Probes the mutex from a second thread, because the owner's own wait would succeed through
	// recursion and prove nothing. It first tries a release it is not entitled to, then a wait
	// that does not block.
	auto other_try = [&] {
		guint32 res = 0;
		gboolean released = TRUE;
		RegisteredThread t ([&] {
			released = ReleaseMutex (mutex);
			res = WaitForSingleObject (mutex, 0);
			// When the probe does get the mutex it gives it back, so the main thread finds it free
			// afterwards.
			if (res == WAIT_OBJECT_0)
				ReleaseMutex (mutex);
		});
		// Both results are written by the thread and may be read only after it has ended.
		t.join ();
		EXPECT_FALSE (released) << "a non-owner's release fails";
		return res;
	};

	// With left at 3, 2 and 1 the other thread still times out; only after the third release does
	// the probe below the loop get the mutex.
	for (int left = 3; left > 0; left--) {
		EXPECT_EQ (other_try (), WAIT_TIMEOUT) << left << " acquisitions outstanding";
		ASSERT_TRUE (ReleaseMutex (mutex));
	}
	EXPECT_EQ (other_try (), WAIT_OBJECT_0);
	// One release too many fails but sets no error: the last error stays at the 0 stored here,
	// unlike a release of a wrong handle, which reports ERROR_INVALID_HANDLE.
	SetLastError (0);
	EXPECT_FALSE (ReleaseMutex (mutex)) << "released more often than acquired";
	EXPECT_EQ (GetLastError (), 0u);
	EXPECT_TRUE (CloseHandle (mutex));
}

// A thread ends while it holds an unnamed mutex twice and a named one once, without releasing
// either. A waiter must then receive both.
TEST_F (SyncObjects, MutexesOfAnExitingThreadAreAbandonedToWaiters)
{
	WapiHandle a = CreateMutex (NULL, FALSE, NULL);
	WapiHandle b = CreateMutex (NULL, FALSE, u16 (wapi_name ("abandoned-named")));
	std::atomic<bool> taken{ false }, finish{ false };
	RegisteredThread owner ([&] {
		EXPECT_EQ (WaitForSingleObject (a, 0), WAIT_OBJECT_0);
		EXPECT_EQ (WaitForSingleObject (a, 0), WAIT_OBJECT_0);
		EXPECT_EQ (WaitForSingleObject (b, 0), WAIT_OBJECT_0);
		taken = true;
		// Keeps the owner alive until the main thread has seen that a is held and has started the
		// waiter.
		wait_until ([&] { return finish.load (); });
	});
	wait_until ([&] { return taken.load (); });
	EXPECT_EQ (WaitForSingleObject (a, 0), WAIT_TIMEOUT);

	// Starts at 1, which differs from WAIT_OBJECT_0, so a wait that never ran cannot pass for a
	// granted one.
	guint32 got_a = 1, got_b = 1;
	RegisteredThread waiter ([&] {
		got_a = WaitForSingleObject (a, INFINITE);
		got_b = WaitForSingleObject (b, INFINITE);
		ReleaseMutex (a);
		ReleaseMutex (b);
	});
	// The waiter may already be blocked on a or may arrive after the owner has ended; the expected
	// results are the same in both orders.
	finish = true;
	owner.join ();
	waiter.join ();
	// The next owner gets an abandoned mutex with the ordinary result.
	EXPECT_EQ (got_a, WAIT_OBJECT_0);
	EXPECT_EQ (got_b, WAIT_OBJECT_0);
	// The waiter took a once and released it once, so the mutex is free again, although the thread
	// that abandoned it had held it twice.
	EXPECT_EQ (WaitForSingleObject (a, 0), WAIT_OBJECT_0);
	EXPECT_TRUE (ReleaseMutex (a));
	EXPECT_TRUE (CloseHandle (a));
	EXPECT_TRUE (CloseHandle (b));
}

TEST_F (SyncObjects, SemaphoreArgumentsAreChecked)
{
	struct {
		// The refused pairs are a maximum of 0, a negative initial count, an initial count above
		// the maximum (6 of 5) and a negative maximum.
		gint32 initial, max;
	} bad [] = { { 0, 0 }, { -1, 5 }, { 6, 5 }, { 0, -3 } };
	for (auto &c : bad) {
		SetLastError (0);
		EXPECT_EQ (CreateSemaphore (NULL, c.initial, c.max, NULL), nullptr) << c.initial << "/" << c.max;
		EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
	}
	// An initial count of 0 is valid as long as the maximum is positive; the semaphore just starts
	// unsignalled.
	WapiHandle sem = CreateSemaphore (NULL, 0, 5, NULL);
	ASSERT_NE (sem, nullptr);
	EXPECT_EQ (WaitForSingleObject (sem, 0), WAIT_TIMEOUT);
	for (gint32 count : { 0, -1 }) {
		SetLastError (0);
		EXPECT_FALSE (ReleaseSemaphore (sem, count, NULL)) << count;
		EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
	}
	// The refused releases must not have changed the count, which is still 0.
	EXPECT_EQ (WaitForSingleObject (sem, 0), WAIT_TIMEOUT);
	EXPECT_TRUE (CloseHandle (sem));
}

// The semaphore starts at 2 of 3. Releasing 2 would make 4, so the call fails and adds nothing but
// still stores the count 2 in prev. Releasing 1 then gives 3 and again reports 2, the count before
// the release.
TEST_F (SyncObjects, SemaphoreReleasePastMaximumFailsButReportsTheCount)
{
	for (bool named : { false, true }) {
		std::u16string name = wapi_name ("counted");
		WapiHandle sem = CreateSemaphore (NULL, 2, 3, named ? u16 (name) : NULL);
		ASSERT_NE (sem, nullptr);
		gint32 prev = -1;
		EXPECT_FALSE (ReleaseSemaphore (sem, 2, &prev));
		EXPECT_EQ (prev, 2);
		EXPECT_TRUE (ReleaseSemaphore (sem, 1, &prev));
		EXPECT_EQ (prev, 2);
		int taken = 0;
		// Draining with zero time-outs measures the real count without blocking; three successes
		// show that the failed release left no partial effect.
		while (WaitForSingleObject (sem, 0) == WAIT_OBJECT_0)
			taken++;
		EXPECT_EQ (taken, 3) << (named ? "named" : "unnamed");
		EXPECT_TRUE (CloseHandle (sem));
	}
}

TEST_F (SyncObjects, NamedObjectsAreFoundByNameAndKind)
{
	std::u16string name = wapi_name ("named-event");
	WapiHandle first = OrvaCreateEvent (NULL, TRUE, FALSE, u16 (name));
	ASSERT_NE (first, nullptr);
	// A last error of 0 after creation means the object is new; the second creation below returns
	// a handle too, and only ERROR_ALREADY_EXISTS tells the two apart.
	EXPECT_EQ (GetLastError (), 0u);
	// Asks for an auto-reset event that starts set, the opposite of the first one in both
	// respects, so that any use of these arguments would show in the wait below.
	WapiHandle second = OrvaCreateEvent (NULL, FALSE, TRUE, u16 (name));
	EXPECT_EQ (second, first) << "the same object, a second reference";
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ALREADY_EXISTS);
	EXPECT_EQ (WaitForSingleObject (first, 0), WAIT_TIMEOUT) << "the second creation's arguments are ignored";

	SetLastError (0);
	// Names are shared between kinds of object: with an event holding the name, a mutex cannot be
	// created under it nor a semaphore opened.
	EXPECT_EQ (CreateMutex (NULL, FALSE, u16 (name)), nullptr);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	EXPECT_EQ (OpenSemaphore (0, FALSE, u16 (name)), nullptr);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);

	WapiHandle opened = OpenEvent (0, FALSE, u16 (name));
	EXPECT_EQ (opened, first);
	ASSERT_TRUE (SetEvent (opened));
	EXPECT_EQ (WaitForSingleObject (first, 0), WAIT_OBJECT_0);

	SetLastError (0);
	EXPECT_EQ (OpenEvent (0, FALSE, u16 (wapi_name ("never-made"))), nullptr);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);

	// The creation, the second creation and the open each took a reference on the same handle
	// value, so three closes are due and the name lives until the last.
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE (CloseHandle (first));
	EXPECT_EQ (OpenEvent (0, FALSE, u16 (name)), nullptr) << "the last close removed the name";
}

TEST_F (SyncObjects, NamedMutexCountsOwnershipLikeAnUnnamedOne)
{
	std::u16string name = wapi_name ("named-mutex");
	WapiHandle m = CreateMutex (NULL, TRUE, u16 (name));
	ASSERT_NE (m, nullptr);
	// Opening returns the same handle value with another reference, which is why the test closes
	// twice, once through each variable.
	WapiHandle again = OpenMutex (0, FALSE, u16 (name));
	EXPECT_EQ (again, m);
	// Second acquisition after the one made at creation. Exactly two releases succeed below and
	// the third fails.
	EXPECT_EQ (WaitForSingleObject (again, 0), WAIT_OBJECT_0);
	gboolean other_release = TRUE;
	guint32 other_wait = 0;
	{
		RegisteredThread t ([&] {
			other_release = ReleaseMutex (m);
			other_wait = WaitForSingleObject (m, 0);
		});
	}
	EXPECT_FALSE (other_release);
	EXPECT_EQ (other_wait, WAIT_TIMEOUT);
	EXPECT_TRUE (ReleaseMutex (m));
	EXPECT_TRUE (ReleaseMutex (m));
	EXPECT_FALSE (ReleaseMutex (m));
	EXPECT_TRUE (CloseHandle (m));
	EXPECT_TRUE (CloseHandle (again));
}

TEST_F (SyncObjects, UnusableNamesAreRefused)
{
	// The longest accepted name has MAX_PATH characters; this one is a single character over the
	// limit.
	std::u16string long_name (MAX_PATH + 1, u'x');
	std::u16string fits (MAX_PATH, u'x');
	// 0xD800 is the first half of a surrogate pair, but the terminator follows it, so the string
	// is not valid UTF-16 and cannot be converted.
	const gunichar2 lone_surrogate [] = { 0x61, 0xD800, 0 };

	SetLastError (0);
	EXPECT_EQ (OrvaCreateEvent (NULL, TRUE, FALSE, u16 (long_name)), nullptr);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILENAME_EXCED_RANGE);
	SetLastError (0);
	EXPECT_EQ (CreateMutex (NULL, FALSE, lone_surrogate), nullptr);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);

	WapiHandle h = CreateSemaphore (NULL, 1, 1, u16 (fits));
	ASSERT_NE (h, nullptr);
	EXPECT_EQ (OpenSemaphore (0, FALSE, u16 (fits)), h);
	EXPECT_TRUE (CloseHandle (h));
	EXPECT_TRUE (CloseHandle (h));
}
