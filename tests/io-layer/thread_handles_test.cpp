// Thread handles: interruption of alertable waits and sleeps, the wait-handle marker, the
// thread description.
#include <vector>

#include "wapi_test_support.h"

using ThreadHandles = WapiTest;

// Each blocking call runs on its own thread and is interrupted from the main thread. The call, and
// any alertable wait after it, must return WAIT_IO_COMPLETION (192) until the interruption is
// cleared.
TEST_F (ThreadHandles, InterruptingAnAlertableWaitAnswers192)
{
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	std::u16string name = wapi_name ("interrupted");
	WapiHandle named = OrvaCreateEvent (NULL, TRUE, FALSE, (const gunichar2 *) name.c_str ());
	// The first entry is ev itself, without another reference, so closing others [0] at the end is
	// the one close of ev.
	WapiHandle others [2] = { ev, CreateSemaphore (NULL, 0, 1, NULL) };
	struct {
		const char *what;
		std::function<guint32 ()> wait;
	} cases [] = {
		{ "single", [&] { return WaitForSingleObjectEx (ev, INFINITE, TRUE); } },
		{ "named", [&] { return WaitForSingleObjectEx (named, INFINITE, TRUE); } },
		{ "multiple", [&] {
		         WapiHandle hs [2] = { others [0], others [1] };
		         return WaitForMultipleObjectsEx (2, hs, FALSE, INFINITE, TRUE);
		 } },
		{ "sleep", [&] { return SleepEx (300, TRUE); } },
	};
	for (auto &c : cases) {
		guint32 first = 0, second = 0, after_clear = 0;
		std::atomic<bool> about_to_wait{ false };
		RegisteredThread t ([&] {
			// Raised before the call, so the interruption may arrive either just before the wait
			// or during it. Both must give the same answer, because the request stays pending.
			about_to_wait = true;
			first = c.wait ();
			// The interruption stays pending until it is cleared.
			second = WaitForSingleObjectEx (ev, INFINITE, TRUE);
			wapi_clear_interruption ();
			// ev was never set, so with the interruption gone this wait can only time out.
			after_clear = WaitForSingleObjectEx (ev, 0, TRUE);
		});
		wait_until ([&] { return about_to_wait.load (); });
		wapi_interrupt_thread (t.handle);
		t.join ();
		EXPECT_EQ (first, WAIT_IO_COMPLETION) << c.what;
		EXPECT_EQ (second, WAIT_IO_COMPLETION) << c.what;
		EXPECT_EQ (after_clear, WAIT_TIMEOUT) << c.what;
	}
	EXPECT_TRUE (CloseHandle (others [0]));
	EXPECT_TRUE (CloseHandle (others [1]));
	EXPECT_TRUE (CloseHandle (named));
}

TEST_F (ThreadHandles, NonAlertableWaitsIgnoreAPendingInterruption)
{
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	WapiHandle sem = CreateSemaphore (NULL, 0, 1, NULL);
	WapiHandle hs [2] = { ev, sem };
	// The request is made against the running thread and stays pending through every non-alertable
	// call below; none of them may consume it or return early because of it.
	wapi_self_interrupt ();
	EXPECT_TRUE (_wapi_thread_cur_apc_pending ());
	EXPECT_EQ (WaitForSingleObjectEx (ev, 20, FALSE), WAIT_TIMEOUT);
	EXPECT_EQ (WaitForMultipleObjectsEx (2, hs, FALSE, 20, FALSE), WAIT_TIMEOUT);
	EXPECT_EQ (SleepEx (5, FALSE), 0u);

	// A non-alertable wait still ends when the object is signalled.
	RegisteredThread setter ([&] { ReleaseSemaphore (sem, 1, NULL); });
	// The answer is index 1, the semaphore. The wait takes its only count, so both objects are
	// unsignalled again for the alertable calls that follow.
	EXPECT_EQ (WaitForMultipleObjectsEx (2, hs, FALSE, INFINITE, FALSE), WAIT_OBJECT_0 + 1);

	// Alertable forms answer at once, without sleeping.
	EXPECT_EQ (WaitForSingleObjectEx (ev, INFINITE, TRUE), WAIT_IO_COMPLETION);
	// Neither object is signalled and the time-out is infinite, so the pending interruption is all
	// that can end this wait.
	EXPECT_EQ (WaitForMultipleObjectsEx (2, hs, FALSE, INFINITE, TRUE), WAIT_IO_COMPLETION);
	EXPECT_EQ (SleepEx (0, TRUE), WAIT_IO_COMPLETION);
	wapi_clear_interruption ();
	EXPECT_FALSE (_wapi_thread_cur_apc_pending ());
	// The same call returned WAIT_IO_COMPLETION before the clear; the 0 shows that nothing is
	// pending any more.
	EXPECT_EQ (SleepEx (0, TRUE), 0u);
	EXPECT_TRUE (CloseHandle (ev));
	EXPECT_TRUE (CloseHandle (sem));
}

// A wait that can be granted at its first test is granted, and the pending interruption is left
// for a later wait.
TEST_F (ThreadHandles, AnObjectAlreadyHeldIsGrantedDespiteAnInterruption)
{
	WapiHandle mutex = CreateMutex (NULL, TRUE, NULL);
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, TRUE, NULL);
	WapiHandle hs [2] = { ev, mutex };
	wapi_self_interrupt ();
	EXPECT_EQ (WaitForSingleObjectEx (mutex, INFINITE, TRUE), WAIT_OBJECT_0);
	EXPECT_EQ (WaitForMultipleObjectsEx (2, hs, TRUE, INFINITE, TRUE), WAIT_OBJECT_0)
	        << "a multiple wait satisfied at its first test";
	wapi_clear_interruption ();
	// The mutex was acquired at creation, by the single wait and by the multiple wait, so three
	// releases balance it.
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE (ReleaseMutex (mutex));
	EXPECT_TRUE (CloseHandle (mutex));
	EXPECT_TRUE (CloseHandle (ev));
}

// Requests are not counted: after two of them a single clear leaves nothing pending.
TEST_F (ThreadHandles, InterruptingTwiceIsOneInterruption)
{
	wapi_interrupt_thread (self);
	wapi_interrupt_thread (self);
	EXPECT_TRUE (_wapi_thread_apc_pending (self));
	// A thread with a pending interruption may not register a wait. The refusal is what stops it
	// from going to sleep after the request was made.
	EXPECT_FALSE (wapi_thread_set_wait_handle (_wapi_global_signal_handle));
	wapi_clear_interruption ();
	EXPECT_FALSE (_wapi_thread_apc_pending (self));
}

// The request is split in two: the first step marks the thread and returns what it was waiting on,
// the second uses that token to wake it.
TEST_F (ThreadHandles, InterruptionInTwoSteps)
{
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	std::atomic<bool> about_to_wait{ false };
	guint32 res = 0;
	RegisteredThread t ([&] {
		about_to_wait = true;
		res = WaitForSingleObjectEx (ev, INFINITE, TRUE);
	});
	wait_until ([&] { return about_to_wait.load (); });
	WapiHandle token = wapi_prepare_interrupt_thread (t.handle);
	// Null if the thread had not yet registered its wait, ev if it had. The flag is raised before
	// the wait, so either can happen.
	EXPECT_TRUE (token == nullptr || token == ev);
	EXPECT_TRUE (_wapi_thread_apc_pending (t.handle));
	EXPECT_EQ (wapi_prepare_interrupt_thread (t.handle), nullptr) << "already requested";
	// Called with whatever the first step returned, null included; in that case the thread notices
	// the request by itself when it tries to wait.
	wapi_finish_interrupt_thread (token);
	t.join ();
	EXPECT_EQ (res, WAIT_IO_COMPLETION);
	EXPECT_TRUE (CloseHandle (ev));
}

TEST_F (ThreadHandles, WaitHandleRegistration)
{
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	// Registers without waiting, which lets the thread inspect its own description in a state it
	// could otherwise only have while blocked.
	ASSERT_TRUE (wapi_thread_set_wait_handle (ev));
	char *desc = wapi_current_thread_desc ();
	EXPECT_NE (strstr (desc, "waiting on "), nullptr) << desc;
	EXPECT_NE (strstr (desc, ": Event "), nullptr) << desc;
	// The description is allocated for the caller, who must free it.
	orvaeg_g_free (desc);
	wapi_thread_clear_wait_handle (ev);

	// An interrupter that finds the registration takes it and its reference.
	ASSERT_TRUE (wapi_thread_set_wait_handle (ev));
	wapi_interrupt_thread (self);
	// The interrupter has already taken the registration, so this clear must find nothing to do.
	// Dropping the reference a second time would upset the count checked after the close.
	wapi_thread_clear_wait_handle (ev);
	EXPECT_TRUE (_wapi_thread_cur_apc_pending ());
	wapi_clear_interruption ();
	EXPECT_TRUE (CloseHandle (ev));
	EXPECT_EQ (_wapi_handle_type (ev), WAPI_HANDLE_UNUSED) << "no reference was left behind";
}

TEST_F (ThreadHandles, DescriptionNamesStateAndOwnedMutexes)
{
	WapiHandle m1 = CreateMutex (NULL, TRUE, NULL), m2 = CreateMutex (NULL, TRUE, NULL);
	char *desc = wapi_current_thread_desc ();
	// Owned mutexes are listed in the order in which they were acquired, m1 before m2.
	std::string expected = orvaeg_g_strdup_printf ("thread handle %p state : not waiting owns (%p, %p)", self, m1, m2);
	EXPECT_EQ (std::string (desc), expected);
	orvaeg_g_free (desc);
	// A pending interruption changes the state text but not the list of owned mutexes.
	wapi_self_interrupt ();
	desc = wapi_current_thread_desc ();
	EXPECT_NE (strstr (desc, "state : interrupted state owns ("), nullptr) << desc;
	orvaeg_g_free (desc);
	wapi_clear_interruption ();
	EXPECT_TRUE (ReleaseMutex (m1));
	EXPECT_TRUE (ReleaseMutex (m2));
	EXPECT_TRUE (CloseHandle (m1));
	EXPECT_TRUE (CloseHandle (m2));
}

// Uses a plain std::thread, not a RegisteredThread, so the thread has no handle on which an
// interruption could be recorded.
TEST_F (ThreadHandles, AThreadWithoutAHandleHasNothingPending)
{
	// Each result starts at a value other than the expected one, so a call that did not run cannot
	// pass.
	guint32 sleep_res = 1, wait_res = 0, self_wait = 0;
	gboolean pending = TRUE;
	WapiHandle ev = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	std::thread t ([&] {
		wapi_self_interrupt ();
		pending = _wapi_thread_cur_apc_pending ();
		sleep_res = SleepEx (0, TRUE);
		wait_res = WaitForSingleObjectEx (ev, 10, TRUE);
		// The pseudo handle stands for the calling thread's own handle. This thread has none, so
		// the wait fails instead of timing out.
		self_wait = WaitForSingleObject (INTERRUPTION_REQUESTED_HANDLE, 0);
	});
	t.join ();
	EXPECT_FALSE (pending);
	EXPECT_EQ (sleep_res, 0u);
	EXPECT_EQ (wait_res, WAIT_TIMEOUT);
	EXPECT_EQ (self_wait, WAIT_FAILED);
	EXPECT_TRUE (CloseHandle (ev));
}

// The interrupter's signal can land just before the sleeper enters nanosleep; the marker alone must
// still end an alertable sleep, however long it was asked to be.
TEST_F (ThreadHandles, AnAlertableSleepSeesAnInterruptionWithoutASignal)
{
	for (guint32 ms : { INFINITE, 60000u }) {
		std::atomic<bool> about_to_sleep{ false }, done{ false };
		guint32 res = 0;
		RegisteredThread t ([&] {
			about_to_sleep = true;
			res = SleepEx (ms, TRUE);
			done = true;
		});
		wait_until ([&] { return about_to_sleep.load (); });
		// Gives the thread 20 ms to get from the flag into the sleep itself, so that the
		// interruption normally finds it asleep.
		usleep (20000);
		wapi_interrupt_thread (t.handle);
		// Polls for at most 500 times 10 ms, about five seconds, far below the 60000 ms sleep, so
		// a sleep that merely ran out cannot count as interrupted.
		for (int i = 0; i < 500 && !done; i++)
			usleep (10000);
		ASSERT_TRUE (done.load ()) << ms << ": the sleep did not see the interruption";
		t.join ();
		EXPECT_EQ (res, WAIT_IO_COMPLETION) << ms;
	}
}

TEST_F (ThreadHandles, SleepWithoutInterruption)
{
	Sleep (0);
	Sleep (5);
	EXPECT_EQ (SleepEx (5, TRUE), 0u);
	EXPECT_NE (GetCurrentThreadId (), 0u);
}
