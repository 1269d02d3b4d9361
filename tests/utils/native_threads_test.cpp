/*
 * Runs the native thread layer on real pthreads and checks how creation, suspended start,
 * registration, exit and handle references fit together. Thread bodies report through
 * namespace-level atomics, so a test resets the ones it checks before it creates a thread. Handles
 * come from a test double, and its exit_marks, status and refs counters are read by casting
 * WapiHandle to FakeThreadHandle. Fixture tests run with the calling thread attached, while the
 * two plain tests at the end need no attachment.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "double_wapi_thread_handle.h"
#include "thread_test_support.h"
#include "utils/thread-registry.h"

namespace {

using namespace std::chrono_literals;

struct NativeThreadsTest : ::testing::Test {
	void SetUp () override
	{
		orva_test_threads_init ();
		ASSERT_NE (nullptr, orva_thread_info_attach (nullptr));
	}
	void TearDown () override { orva_thread_info_detach (); }

	// Spins until the double has counted an exit mark. There is no timeout, so a thread that never
	// marks its handle hangs the test. The mark does not prove that the pthread has ended, which
	// is why tests that look the id up afterwards join first.
	static void wait_exited (WapiHandle h)
	{
		while (((FakeThreadHandle *) h)->exit_marks == 0)
			std::this_thread::yield ();
	}
};

std::atomic<size_t> seen_stack_size{ 0 };
std::atomic<bool> stack_bounds_hold{ false };
void *
report_stack (void *)
{
	pthread_attr_t attr;
	size_t size = 0;
	// Reads the attributes of the running thread, so size is what the thread library really gave
	// and not what was asked for.
	pthread_getattr_np (pthread_self (), &attr);
	pthread_attr_getstacksize (&attr, &size);
	pthread_attr_destroy (&attr);
	guint8 *start;
	size_t bounds_size;
	orva_thread_info_get_stack_bounds (&start, &bounds_size);
	int local;
	// The address of a local stands for the current stack position and must lie strictly inside
	// the reported bounds.
	stack_bounds_hold = (guint8 *) &local > start && (guint8 *) &local < start + bounds_size &&
	        (uintptr_t) start % 4096 == 0;
	seen_stack_size = size;
	return (void *) (intptr_t) 77;
}

TEST_F (NativeThreadsTest, StackSizesDefaultAndMinimum)
{
	// Zero selects the 1 MiB default, 4096 is raised to the larger of 8192 and PTHREAD_STACK_MIN,
	// and 2 MiB is taken as asked.
	struct {
		guint32 asked, expected;
	} cases [] = { { 0, 1024 * 1024 }, { 4096, std::max<guint32> (8192, PTHREAD_STACK_MIN) }, { 2 * 1024 * 1024, 2 * 1024 * 1024 } };
	for (auto &c : cases) {
		seen_stack_size = 0;
		stack_bounds_hold = false;
		WapiHandle h = orva_threads_create_thread (report_stack, nullptr, c.asked, 0, nullptr);
		ASSERT_NE (nullptr, h);
		wait_exited (h);
		// The thread library may add its guard page and rounding, or reuse a cached stack of up to
		// four times the size asked for.
		EXPECT_GE (seen_stack_size.load (), c.expected) << c.asked;
		// For the default case the upper bound is 4 * 1048576 + 65536 = 4259840 bytes.
		EXPECT_LE (seen_stack_size.load (), 4 * c.expected + 65536) << c.asked;
		EXPECT_TRUE (stack_bounds_hold);
	}
}

std::atomic<bool> body_may_finish{ false };
std::atomic<int> body_runs{ 0 };
void *
waiting_body (void *arg)
{
	body_runs++;
	// Holds the thread alive until a test sets the flag; joining before that would block forever.
	while (!body_may_finish)
		std::this_thread::yield ();
	return arg;
}

TEST_F (NativeThreadsTest, CreatedThreadIsRegisteredBeforeCreationReturnsAndItsHandleSignalsItsResult)
{
	body_may_finish = false;
	pthread_t tid;
	WapiHandle h = orva_threads_create_thread (waiting_body, (void *) (intptr_t) 42, 0, 0, &tid);
	ASSERT_NE (nullptr, h);
	// The lookup leaves the entry protected by hazard pointer slot 1. The slot is cleared below
	// once info has been read, and info must not be used after that.
	OrvaThreadInfo *info = orva_thread_info_lookup (tid);
	ASSERT_NE (nullptr, info);
	EXPECT_TRUE (info->runtime_thread);
	EXPECT_EQ (h, info->handle);
	orva_hazard_pointer_clear (orva_hazard_pointer_get (), 1);
	EXPECT_EQ (0, ((FakeThreadHandle *) h)->exit_marks.load ());
	body_may_finish = true;
	wait_exited (h);
	EXPECT_EQ (42u, ((FakeThreadHandle *) h)->status.load ());
	// Joining makes sure the thread is completely gone, so a second mark or a leftover registry
	// entry would show in the checks below.
	pthread_join (tid, nullptr);
	EXPECT_EQ (1, ((FakeThreadHandle *) h)->exit_marks.load ()) << "marked once, not again at unregistration";
	EXPECT_EQ (nullptr, orva_thread_info_lookup (tid));
}

TEST_F (NativeThreadsTest, CreatedSuspendedThreadWaitsForItsFirstResume)
{
	// The body is free to finish from the start, so only the suspension can keep body_runs at 0.
	body_may_finish = true;
	body_runs = 0;
	pthread_t tid;
	WapiHandle h = orva_threads_create_thread (waiting_body, nullptr, 0, ORVA_THREAD_CREATE_FLAGS_SUSPENDED, &tid);
	ASSERT_NE (nullptr, h);
	std::this_thread::sleep_for (30ms);
	EXPECT_EQ (0, body_runs.load ());
	EXPECT_TRUE (orva_thread_info_resume (tid));
	wait_exited (h);
	EXPECT_EQ (1, body_runs.load ());
	pthread_join (tid, nullptr);
	EXPECT_FALSE (orva_thread_info_resume (tid));
}

TEST_F (NativeThreadsTest, OnlyOneOfTwoRacingResumesStartsACreatedSuspendedThread)
{
	body_may_finish = false;
	pthread_t tid;
	WapiHandle h = orva_threads_create_thread (waiting_body, nullptr, 0, ORVA_THREAD_CREATE_FLAGS_SUSPENDED, &tid);
	ASSERT_NE (nullptr, h);
	std::atomic<int> started{ 0 };
	// A successful resume adds 1 and a refused one adds 0, so the sum counts the winners.
	std::thread a ([&] { started += orva_thread_info_resume (tid); });
	std::thread b ([&] { started += orva_thread_info_resume (tid); });
	a.join ();
	b.join ();
	EXPECT_EQ (1, started.load ());
	// Released only after both resumes have returned. Otherwise the loser could fail because the
	// thread had already ended, not because the other resume won.
	body_may_finish = true;
	pthread_join (tid, nullptr);
}

TEST_F (NativeThreadsTest, RefusedRegistrationFailsTheCreation)
{
	body_runs = 0;
	test_hooks.refuse_registration = true;
	pthread_t tid;
	WapiHandle h = orva_threads_create_thread (waiting_body, nullptr, 0, 0, &tid);
	// Cleared right after the call so that the refusal does not reach later tests.
	test_hooks.refuse_registration = false;
	EXPECT_EQ (nullptr, h);
	// Gives a body that was started by mistake time to show up in body_runs.
	std::this_thread::sleep_for (20ms);
	EXPECT_EQ (0, body_runs.load ());
}

TEST_F (NativeThreadsTest, MissingThreadHandleFailsTheCreation)
{
	body_runs = 0;
	fake_thread_handle_fail = true;
	WapiHandle h = orva_threads_create_thread (waiting_body, nullptr, 0, 0, nullptr);
	fake_thread_handle_fail = false;
	EXPECT_EQ (nullptr, h);
	EXPECT_EQ (0, body_runs.load ());
}

void *
exit_early (void *)
{
	// This call must not return, since the function has no return statement of its own.
	orva_thread_info_exit ();
}

TEST_F (NativeThreadsTest, ThreadExitMarksTheHandleOnce)
{
	pthread_t tid;
	WapiHandle h = orva_threads_create_thread (exit_early, nullptr, 0, 0, &tid);
	ASSERT_NE (nullptr, h);
	pthread_join (tid, nullptr);
	EXPECT_EQ (1, ((FakeThreadHandle *) h)->exit_marks.load ());
	EXPECT_EQ (0u, ((FakeThreadHandle *) h)->status.load ());
	EXPECT_EQ (nullptr, orva_thread_info_lookup (tid));
}

TEST_F (NativeThreadsTest, OpenHandleMakesOneOnceThenAddsReferences)
{
	// Uses a separate thread because the fixture has already attached the current one. The
	// reference count runs 2, 3, 4: each further open returns the same handle with one more
	// reference.
	std::thread ([] {
		orva_thread_info_attach (nullptr);
		WapiHandle h = orva_thread_info_open_handle ();
		ASSERT_NE (nullptr, h);
		EXPECT_EQ (2, ((FakeThreadHandle *) h)->refs.load ());
		EXPECT_EQ (h, orva_thread_info_open_handle ());
		EXPECT_EQ (3, ((FakeThreadHandle *) h)->refs.load ());
		EXPECT_EQ (h, orva_threads_open_thread_handle (h, pthread_self ()));
		EXPECT_EQ (4, ((FakeThreadHandle *) h)->refs.load ());
		orva_thread_info_detach ();
		EXPECT_EQ (1, ((FakeThreadHandle *) h)->exit_marks.load ());
	}).join ();
}

TEST (NativeThreads, MaxStackSizeIsTheHardLimitOrIntMax)
{
	struct rlimit lim;
	ASSERT_EQ (0, getrlimit (RLIMIT_STACK, &lim));
	// A hard limit of 8388608 is returned unchanged, while an unlimited one or one above INT_MAX
	// becomes INT_MAX.
	gint32 expected = (lim.rlim_max == RLIM_INFINITY || lim.rlim_max > (rlim_t) INT_MAX) ? INT_MAX : (gint32) lim.rlim_max;
	EXPECT_EQ (expected, orva_threads_get_max_stack_size ());
}

TEST (NativeThreads, PlainThreadsAndIds)
{
	pthread_t tid;
	std::atomic<bool> ran{ false };
	auto body = [] (void *p) -> void * {
		*(std::atomic<bool> *) p = true;
		return nullptr;
	};
	// The unary plus turns the captureless lambda into a plain function pointer, which can then be
	// cast to gpointer.
	ASSERT_TRUE (orva_native_thread_create (&tid, (gpointer) + body, &ran));
	pthread_join (tid, nullptr);
	EXPECT_TRUE (ran);
	EXPECT_TRUE (orva_native_thread_id_equals (orva_native_thread_id_get (), pthread_self ()));
	EXPECT_FALSE (orva_native_thread_id_equals (tid, pthread_self ()));
	EXPECT_TRUE (orva_thread_info_yield ());
}

} // namespace
