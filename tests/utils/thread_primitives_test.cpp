/*
 * Checks the low-level threading helpers one by one: semaphores, one-time initialisation, the
 * suspend-safe mutex, recorded TLS offsets, and copying registers between OrvaContext and a
 * signal's ucontext. The semaphore and context tests install their own SIGUSR2 handlers and put
 * the old ones back, so they must not overlap. Handlers and worker threads report through
 * file-level or captured atomics, which the test thread reads once it knows that the signal or
 * thread has done its work.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <ucontext.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "utils/orva-context.h"
#include "utils/thread-primitives.h"

namespace {

TEST (Semaphore, TimedWaitWithZeroTimeoutFailsAtOnceWhenUnavailable)
{
	OrvaSemaphore s;
	orva_sem_init (&s, 0);
	EXPECT_EQ (-1, orva_sem_timedwait (&s, 0, 0));
	EXPECT_EQ (0, orva_sem_post (&s));
	EXPECT_EQ (0, orva_sem_timedwait (&s, 0, 0));
	// The zero-timeout wait above took the single post, so the count is 0 again and this wait has
	// to run out its timeout.
	EXPECT_EQ (-1, orva_sem_timedwait (&s, 30, 0));
	orva_sem_destroy (&s);
}

TEST (Semaphore, CountsPostsAndWaits)
{
	OrvaSemaphore s;
	orva_sem_init (&s, 2);
	EXPECT_EQ (0, orva_sem_wait (&s, 0));
	EXPECT_EQ (0, orva_sem_wait (&s, 1));
	EXPECT_EQ (-1, orva_sem_timedwait (&s, 0, 0));
	std::thread poster ([&] { orva_sem_post (&s); });
	// The largest 32-bit timeout has to outlast the poster's start-up; a deadline that wrapped
	// round would give -1 before the post arrived.
	EXPECT_EQ (0, orva_sem_timedwait (&s, 0xFFFFFFFFu, 0));
	poster.join ();
	orva_sem_destroy (&s);
}

// Interrupting a semaphore wait: a signal without SA_RESTART breaks sem_wait with EINTR.
std::atomic<int> signals_seen{ 0 };
void
count_signal (int)
{
	signals_seen++;
}

struct InterruptedWait : ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P (InterruptedWait, NonAlertableWaitSurvivesAlertableReturns)
{
	auto [alertable, timed] = GetParam ();
	struct sigaction sa, old;
	memset (&sa, 0, sizeof sa);
	// The zeroed sa_flags leave SA_RESTART out, which this test depends on.
	sa.sa_handler = count_signal;
	sigaction (SIGUSR2, &sa, &old);

	OrvaSemaphore s;
	orva_sem_init (&s, 0);
	// 99 is neither 0 nor -1, so it means that the wait has not returned yet.
	std::atomic<int> result{ 99 };
	std::atomic<bool> started{ false };
	signals_seen = 0;
	std::thread waiter ([&] {
		started = true;
		result = timed ? orva_sem_timedwait (&s, 60000, alertable) : orva_sem_wait (&s, alertable);
	});
	while (!started)
		std::this_thread::yield ();
	// Keep signalling: an alertable waiter must come out, a non-alertable one must stay in.
	for (int rounds = 0; alertable ? result == 99 : rounds < 20; rounds++) {
		// One signal could land before the waiter has entered its wait, so it is repeated every 5
		// ms: until the result changes when alertable, else 20 times, about 100 ms.
		pthread_kill (waiter.native_handle (), SIGUSR2);
		std::this_thread::sleep_for (std::chrono::milliseconds (5));
	}
	if (alertable) {
		waiter.join ();
		EXPECT_EQ (-1, result);
	} else {
		EXPECT_EQ (99, result) << "a non-alertable wait gave up";
		orva_sem_post (&s);
		waiter.join ();
		EXPECT_EQ (0, result);
	}
	orva_sem_destroy (&s);
	sigaction (SIGUSR2, &old, nullptr);
}

INSTANTIATE_TEST_SUITE_P (Waits, InterruptedWait,
        ::testing::Combine (::testing::Bool (), ::testing::Bool ()));

int once_runs = 0;
std::atomic<bool> once_in_progress{ false };
void
slow_once ()
{
	once_in_progress = true;
	// Holds the initialiser open while the other threads arrive; a caller let through early would
	// then find once_runs still 0.
	std::this_thread::sleep_for (std::chrono::milliseconds (20));
	once_runs++;
	once_in_progress = false;
}

TEST (Once, RunsExactlyOnceAndCallersWaitForIt)
{
	static OrvaOnce once = ORVA_ONCE_INIT;
	std::atomic<int> saw_unfinished{ 0 };
	std::vector<std::thread> ts;
	for (int i = 0; i < 6; i++)
		ts.emplace_back ([&] {
			EXPECT_EQ (0, orva_once (&once, slow_once));
			if (once_runs != 1)
				saw_unfinished++;
		});
	for (auto &t : ts)
		t.join ();
	EXPECT_EQ (1, once_runs);
	EXPECT_EQ (0, saw_unfinished.load ());
	orva_once (&once, slow_once);
	EXPECT_EQ (1, once_runs);
}

TEST (MutexHelpers, SuspendSafeMutexIsRecursive)
{
	pthread_mutex_t m;
	ASSERT_EQ (0, orva_mutex_init_suspend_safe (&m));
	EXPECT_EQ (0, pthread_mutex_lock (&m));
	// A second lock by the owner succeeds only on a recursive mutex, and it then takes two unlocks
	// to release it.
	EXPECT_EQ (0, pthread_mutex_trylock (&m));
	pthread_mutex_unlock (&m);
	pthread_mutex_unlock (&m);
	pthread_mutex_destroy (&m);
}

TEST (TlsOffsets, RecordedOffsetIsReturned)
{
	orva_tls_key_set_offset (3, -128);
	EXPECT_EQ (-128, orva_tls_key_get_offset (3));
}

TEST (TlsOffsetsDeathTest, UnsetKeyAborts)
{
	EXPECT_DEATH (orva_tls_key_get_offset (7), "tls_offset_set");
}

TEST (MachineContext, RoundTripsThroughASignalContext)
{
	ucontext_t uc;
	memset (&uc, 0x5a, sizeof uc);
	// Nine different values, so that two swapped registers show up; the 0x5a fill does the same
	// for words that must not be written.
	OrvaContext in = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	orva_orvactx_to_sigctx (&in, &uc);
	EXPECT_EQ (9, uc.uc_mcontext.gregs [REG_EIP]);
	EXPECT_EQ (6, uc.uc_mcontext.gregs [REG_ESP]);
	EXPECT_EQ (1, uc.uc_mcontext.gregs [REG_EAX]);
	EXPECT_EQ (0x5a5a5a5a, uc.uc_mcontext.gregs [REG_EFL]) << "other words stay unchanged";
	OrvaContext out;
	orva_sigctx_to_orvactx (&uc, &out);
	EXPECT_EQ (0, memcmp (&in, &out, sizeof in));
}

// A real signal context: the handler sees the registers of the interrupted code.
std::atomic<uint32_t> handler_esp{ 0 };
void
capture_context (int, siginfo_t *, void *uc)
{
	OrvaContext c;
	orva_sigctx_to_orvactx (uc, &c);
	handler_esp = c.esp;
}

TEST (MachineContext, ReadsTheInterruptedStackPointer)
{
	struct sigaction sa, old;
	memset (&sa, 0, sizeof sa);
	sa.sa_sigaction = capture_context;
	sa.sa_flags = SA_SIGINFO;
	sigaction (SIGUSR2, &sa, &old);
	int local = 0;
	// raise returns only after the handler has run on this thread, so handler_esp is set by the
	// checks below.
	raise (SIGUSR2);
	sigaction (SIGUSR2, &old, nullptr);
	uint32_t here = (uint32_t) (uintptr_t) &local;
	EXPECT_NE (0u, handler_esp.load ());
	// The two checks bracket the stack pointer around a local. With here = 0xBFFF0000 it must lie
	// between 0xBFFE0000 and 0xBFFF1000. Adding on both sides avoids an unsigned subtraction.
	EXPECT_LT (handler_esp.load (), here + 4096);
	EXPECT_GT (handler_esp.load () + 65536, here);
}

} // namespace
