/*
 * Suspends, resumes and interrupts live threads and judges the outcome by whether they still make
 * progress. In most tests a target thread attaches itself, publishes its pthread id and raises a
 * flag; only then does the test thread, itself attached by the fixture, suspend it by that id. A
 * successful suspend leaves the caller inside a critical region, which has to be ended by one of
 * the two finish calls. Each suspension needs its own resume before the target is joined, since a
 * stopped thread cannot see its stop flag. The rest covers async calls, refused or withdrawn
 * requests and self-suspension.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <setjmp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "double_jit_info.h"
#include "thread_test_support.h"
#include "utils/thread-registry.h"

namespace {

using namespace std::chrono_literals;

// Progress, where it is expected, is awaited for seconds: a loaded machine may leave a running
// thread unscheduled for a while. Absence of progress is claimed over a short window only.
bool
moves (const std::atomic<long> &counter)
{
	// Returns at the first change from the value seen on entry, so a running thread costs about a
	// millisecond and only a stopped one uses up the 10 seconds.
	long before = counter;
	auto deadline = std::chrono::steady_clock::now () + 10s;
	while (counter == before) {
		if (std::chrono::steady_clock::now () > deadline)
			return false;
		std::this_thread::sleep_for (1ms);
	}
	return true;
}

// A true result is no proof of a halt, since a thread that got no processor time for 30 ms passes
// as well; a false one does prove that the thread ran.
bool
stays_still (const std::atomic<long> &counter)
{
	long before = counter;
	std::this_thread::sleep_for (30ms);
	return counter == before;
}

// Polls done on the calling thread about once a millisecond and gives up after 10 seconds, so that
// a failed expectation ends the test instead of hanging it.
template <typename F>
bool
wait_for (F done)
{
	auto deadline = std::chrono::steady_clock::now () + 10s;
	while (!done ()) {
		if (std::chrono::steady_clock::now () > deadline)
			return false;
		std::this_thread::sleep_for (1ms);
	}
	return true;
}

// A registered thread that counts while it runs, until told to stop.
struct Spinner {
	std::atomic<long> counter{ 0 };
	std::atomic<bool> stop{ false }, ready{ false };
	std::atomic<pthread_t> tid{};
	// Has to be set before start, because the new thread copies it just before attaching.
	void *domain = nullptr;
	std::thread thread;

	void start ()
	{
		thread = std::thread ([this] {
			test_thread_domain = domain;
			orva_thread_info_attach (nullptr);
			tid = pthread_self ();
			ready = true;
			while (!stop)
				counter++;
			orva_thread_info_detach ();
		});
		// Waiting for ready guarantees that tid is set and the thread is registered before a
		// caller uses either.
		while (!ready)
			std::this_thread::yield ();
	}
	bool stays_frozen () { return stays_still (counter); }
	bool runs () { return moves (counter); }
	// Call only when no suspension is outstanding: a stopped thread never reads stop, and the join
	// would block for good.
	void finish ()
	{
		stop = true;
		thread.join ();
	}
};

// Attaches the test thread before each test and detaches it afterwards, because the suspend calls
// work on the caller's own record, for example its inside_critical_region flag.
struct ThreadSuspendTest : ::testing::Test {
	void SetUp () override
	{
		orva_test_threads_init ();
		// The suspending side is a registered thread too.
		if (!orva_thread_info_attach (nullptr))
			FAIL ();
	}
	void TearDown () override { orva_thread_info_detach (); }
};

TEST_F (ThreadSuspendTest, SuspendTwiceResumeOnceStaysFrozen)
{
	Spinner s;
	s.start ();
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (s.tid, FALSE);
	ASSERT_NE (nullptr, info);
	// The suspend returns with the target stopped and the caller still in its critical region.
	// finish_suspend ends the region only; the target stays stopped until it is resumed.
	EXPECT_TRUE (orva_thread_info_current ()->inside_critical_region);
	orva_thread_info_finish_suspend ();
	EXPECT_FALSE (orva_thread_info_current ()->inside_critical_region);
	EXPECT_EQ (STATE_SUSPENDED, info->thread_state & SUSPEND_STATE_MASK);
	EXPECT_TRUE (info->suspend_state.valid);
	EXPECT_TRUE (s.stays_frozen ());

	// Suspending a stopped thread again gives the same record and raises its count from 1 to 2.
	ASSERT_EQ (info, orva_thread_info_safe_suspend_sync (s.tid, FALSE));
	orva_thread_info_finish_suspend ();
	EXPECT_EQ (2, info->suspend_count);

	// The count goes from 2 to 1 here, so the thread stays stopped; the next resume takes it to 0
	// and lets it run, and a third has nothing to undo.
	EXPECT_TRUE (orva_thread_info_resume (s.tid));
	EXPECT_TRUE (s.stays_frozen ());
	EXPECT_TRUE (orva_thread_info_resume (s.tid));
	EXPECT_EQ (0, info->thread_state & SUSPEND_STATE_MASK);
	EXPECT_TRUE (s.runs ());
	EXPECT_FALSE (orva_thread_info_resume (s.tid)) << "not suspended";
	s.finish ();
}

TEST_F (ThreadSuspendTest, FinishSuspendAndResumeRestartsTheThread)
{
	Spinner s;
	s.start ();
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (s.tid, FALSE);
	ASSERT_NE (nullptr, info);
	EXPECT_TRUE (s.stays_frozen ());
	// Does the work of finish_suspend and a resume in one call, and also clears hazard slot 1,
	// where the suspend had kept the record.
	orva_thread_info_finish_suspend_and_resume (info);
	EXPECT_FALSE (orva_thread_info_current ()->inside_critical_region);
	EXPECT_EQ (nullptr, orva_hazard_pointer_get ()->hazard_pointers [1]);
	EXPECT_TRUE (s.runs ());
	s.finish ();
}

TEST_F (ThreadSuspendTest, UnknownOrUnmanagedThreadsCannotBeSuspended)
{
	EXPECT_EQ (nullptr, orva_thread_info_safe_suspend_sync ((pthread_t) 0x7FFFFFF0, FALSE));
	EXPECT_FALSE (orva_thread_info_resume ((pthread_t) 0x7FFFFFF0));

	std::atomic<bool> ready{ false }, stop{ false };
	std::atomic<pthread_t> tid{};
	std::atomic<long> counter{ 0 };
	std::thread t ([&] {
		// Set on the target itself before it attaches, so that it is registered yet has to be
		// refused by the suspend.
		test_thread_unmanaged = true;
		orva_thread_info_attach (nullptr);
		tid = pthread_self ();
		ready = true;
		while (!stop)
			counter++;
		orva_thread_info_detach ();
	});
	while (!ready)
		std::this_thread::yield ();
	EXPECT_EQ (nullptr, orva_thread_info_safe_suspend_sync (tid, FALSE));
	// A null result is not enough: the target may have been stopped briefly while it was examined,
	// and it must be running again.
	EXPECT_TRUE (moves (counter)) << "left suspended";
	stop = true;
	t.join ();
}

// Async call: the target runs the function on its own stack, then jumps back into its body.
sigjmp_buf async_return;
std::atomic<pthread_t> async_ran_on{};
std::atomic<intptr_t> async_arg{ 0 };
// Records the thread and argument, then leaves through siglongjmp instead of returning, because
// the code it interrupted is an endless loop.
void
async_function (void *arg)
{
	async_ran_on = pthread_self ();
	async_arg = (intptr_t) arg;
	siglongjmp (async_return, 1);
}

TEST_F (ThreadSuspendTest, AsyncCallRunsOnTheTargetWithItsArgument)
{
	std::atomic<bool> ready{ false }, returned{ false };
	std::atomic<pthread_t> tid{};
	std::thread t ([&] {
		orva_thread_info_attach (nullptr);
		tid = pthread_self ();
		// sigsetjmp gives 0 at first and 1 after the jump. ready is raised only once the buffer is
		// filled, so the async call cannot jump through an empty one. The second argument saves
		// the signal mask, which the jump restores.
		if (sigsetjmp (async_return, 1) == 0) {
			ready = true;
			// The loop has no exit of its own, so reaching the line after it proves that the async
			// function ran on this thread.
			for (;;)
				__asm__ volatile("pause" ::
				                         : "memory");
		}
		returned = true;
		orva_thread_info_detach ();
	});
	while (!ready)
		std::this_thread::yield ();
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tid, FALSE);
	ASSERT_NE (nullptr, info);
	orva_thread_info_setup_async_call (info, async_function, (void *) 0x5150);
	// The death test runs in a child process, so the refused second call leaves the first target
	// and its argument in place here.
	EXPECT_DEATH (orva_thread_info_setup_async_call (info, async_function, nullptr), "!info->async_target");
	orva_thread_info_finish_suspend_and_resume (info);
	t.join ();
	EXPECT_TRUE (returned);
	EXPECT_TRUE (pthread_equal (tid, async_ran_on));
	EXPECT_EQ (0x5150, async_arg.load ());
}

TEST_F (ThreadSuspendTest, AsyncCallThatCannotBeSetUpStillResumes)
{
	Spinner s;
	s.start ();
	OrvaThreadInfoRuntimeCallbacks *rt = orva_threads_get_runtime_callbacks ();
	// The callback table is shared, so the pointer is saved and put back once the resume has been
	// tried.
	auto saved = rt->setup_async_callback;
	rt->setup_async_callback = nullptr; // no JIT to rewrite the context
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (s.tid, FALSE);
	ASSERT_NE (nullptr, info);
	orva_thread_info_finish_suspend ();
	orva_thread_info_setup_async_call (info, async_function, nullptr);
	// The resume reports failure because the call could not be set up, yet it must still drop the
	// target, bring the count to 0 and let the thread run.
	EXPECT_FALSE (orva_thread_info_resume (s.tid));
	rt->setup_async_callback = saved;
	EXPECT_EQ (nullptr, (void *) info->async_target);
	EXPECT_EQ (0, info->suspend_count);
	EXPECT_TRUE (s.runs ()) << "left suspended";
	s.finish ();
}

TEST_F (ThreadSuspendTest, AsyncCallNeedsASuspendedThread)
{
	Spinner s;
	s.start ();
	OrvaThreadInfo *info = orva_thread_info_lookup (s.tid);
	ASSERT_NE (nullptr, info);
	EXPECT_DEATH (orva_thread_info_setup_async_call (info, async_function, nullptr), "info->suspend_count");
	// The lookup left the record in slot 1; no suspend follows that would release it.
	orva_hazard_pointer_clear (orva_hazard_pointer_get (), 1);
	s.finish ();
}

TEST_F (ThreadSuspendTest, SafeSuspendBacksOffWhileTheMethodIsCritical)
{
	Spinner s;
	s.domain = jit_double_domain ();
	s.start ();
	jit_double_register_all_code (true);
	test_hooks.critical_calls = 0;
	// The first three checks answer that the method is critical and the fourth accepts, which
	// makes four calls in one suspend.
	test_hooks.critical_answers = 3;
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (s.tid, FALSE);
	jit_double_register_all_code (false);
	ASSERT_NE (nullptr, info);
	EXPECT_EQ (4, test_hooks.critical_calls.load ()) << "three refusals, then accepted";
	// Each refused try has to undo its own suspension; if they added up, the count would be 4 here
	// and one resume would not restart the thread.
	EXPECT_EQ (1, info->suspend_count);
	EXPECT_TRUE (s.stays_frozen ());
	orva_thread_info_finish_suspend_and_resume (info);
	EXPECT_TRUE (s.runs ());
	s.finish ();
}

// A thread inside a critical region (holding another thread suspended) is let go at once and
// tried again until it leaves the region; then it is suspended exactly once.
TEST_F (ThreadSuspendTest, ThreadHoldingAnotherSuspendedIsNotLeftSuspended)
{
	Spinner s;
	s.start ();
	OrvaThreadInfo *info = orva_thread_info_lookup (s.tid);
	orva_hazard_pointer_clear (orva_hazard_pointer_get (), 1);
	// Set from outside to imitate a thread that is holding another one suspended. The record stays
	// valid without a hazard slot because the spinner does not exit before finish.
	info->inside_critical_region = TRUE;
	int captures = test_hooks.state_captures;
	std::atomic<bool> let_go{ false }, ran_meanwhile{ false };
	// The suspend below does not return until the flag drops, so a second thread has to drop it.
	// That thread first waits for two state captures and then for progress, both with a time
	// limit, so the flag is cleared even when an expectation fails.
	std::thread releaser ([&] {
		// A second capture of its state means it was resumed after the first suspension.
		let_go = wait_for ([&] { return test_hooks.state_captures - captures >= 2; });
		ran_meanwhile = s.runs ();
		info->inside_critical_region = FALSE;
	});
	OrvaThreadInfo *got = orva_thread_info_safe_suspend_sync (s.tid, FALSE);
	releaser.join ();
	ASSERT_EQ (info, got);
	EXPECT_TRUE (let_go) << "kept suspended inside its critical region";
	EXPECT_TRUE (ran_meanwhile);
	EXPECT_EQ (1, info->suspend_count);
	EXPECT_TRUE (s.stays_frozen ());
	orva_thread_info_finish_suspend_and_resume (got);
	EXPECT_EQ (0, info->suspend_count);
	EXPECT_TRUE (s.runs ()) << "left suspended";
	while (orva_thread_info_resume (s.tid)) // after a failure: let it finish
		;
	s.finish ();
}

TEST_F (ThreadSuspendTest, InterruptedThreadBlockedInReadReturns)
{
	int fds [2];
	ASSERT_EQ (0, pipe (fds));
	std::atomic<bool> ready{ false };
	// Nobody writes to the pipe, so read cannot return 1 and that value can stand for "still
	// blocked".
	std::atomic<int> result{ 1 }, err{ 0 };
	std::atomic<pthread_t> tid{};
	std::thread t ([&] {
		orva_thread_info_attach (nullptr);
		tid = pthread_self ();
		ready = true;
		char c;
		int r = (int) read (fds [0], &c, 1);
		// errno is saved before another call can change it, and stored before result, so whoever
		// sees the new result also sees the matching error.
		err = errno;
		result = r;
		orva_thread_info_detach ();
	});
	while (!ready)
		std::this_thread::yield ();
	// The thread may not have entered read() yet; interrupt until it has come out.
	while (result == 1) {
		std::this_thread::sleep_for (10ms);
		// TRUE asks for the blocking call to be interrupted. The suspend may return null once the
		// thread has detached, hence the check; the id itself remains usable until the join.
		OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tid, TRUE);
		if (info)
			orva_thread_info_finish_suspend_and_resume (info);
	}
	t.join ();
	EXPECT_EQ (-1, result.load ());
	EXPECT_EQ (EINTR, err.load ());
	close (fds [0]);
	close (fds [1]);
}

TEST_F (ThreadSuspendTest, SelfSuspendedThreadWaitsForItsResume)
{
	std::atomic<bool> woke{ false };
	std::atomic<pthread_t> tid{};
	std::atomic<OrvaThreadInfo *> target{ nullptr };
	std::thread t ([&] {
		target = orva_thread_info_attach (nullptr);
		tid = pthread_self ();
		orva_thread_info_self_suspend ();
		woke = true;
		orva_thread_info_detach ();
	});
	// Resuming is only meaningful once the thread has really parked itself, so the test waits for
	// that state and not merely for the record.
	while (!target || (target.load ()->thread_state & SUSPEND_STATE_MASK) != STATE_SELF_SUSPENDED)
		std::this_thread::yield ();
	// Gives a thread that failed to park time to set woke, so that the check below can catch it.
	std::this_thread::sleep_for (20ms);
	EXPECT_FALSE (woke);
	EXPECT_TRUE (orva_thread_info_resume (tid));
	t.join ();
	EXPECT_TRUE (woke);
}

// A target whose handler never answers: the suspender gives up, and the signal that arrives later
// must not leave the thread parked.
TEST_F (ThreadSuspendTest, UnansweredSuspendFailsAndLeavesTheThreadRunning)
{
	std::atomic<bool> ready{ false }, unblock{ false }, stop{ false };
	std::atomic<long> counter{ 0 };
	std::atomic<pthread_t> tid{};
	std::thread t ([&] {
		sigset_t block;
		sigemptyset (&block);
		sigaddset (&block, orva_threads_suspend_signal ());
		// A blocked signal stays pending, so the handler cannot answer and the suspend has to give
		// up with null.
		pthread_sigmask (SIG_BLOCK, &block, nullptr);
		orva_thread_info_attach (nullptr);
		tid = pthread_self ();
		ready = true;
		while (!unblock)
			std::this_thread::yield ();
		pthread_sigmask (SIG_UNBLOCK, &block, nullptr); // the stale signal arrives now
		// Counting starts only after the signal is unblocked, so a moving counter shows that the
		// late handler returned instead of parking the thread.
		while (!stop)
			counter++;
		orva_thread_info_detach ();
	});
	while (!ready)
		std::this_thread::yield ();
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tid, FALSE);
	EXPECT_EQ (nullptr, info);
	unblock = true;
	EXPECT_TRUE (moves (counter)) << "parked by a withdrawn request";
	// And it can still be suspended properly.
	info = orva_thread_info_safe_suspend_sync (tid, FALSE);
	ASSERT_NE (nullptr, info);
	orva_thread_info_finish_suspend_and_resume (info);
	stop = true;
	t.join ();
}

} // namespace
