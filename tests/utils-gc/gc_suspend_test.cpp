/*
 * Checks that a thread blocked on a semaphore can be suspended and resumed while another thread
 * keeps forcing Boehm collections. The main thread starts the collector before the registry, then
 * in each round suspends the worker, posts its semaphore, checks that it made no progress and
 * resumes it. The counter done keeps both sides in step.
 */
#define GC_THREADS
#include <gc/gc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "utils/thread-registry.h"

namespace {

using namespace std::chrono_literals;

gboolean
never_critical (void *)
{
	return FALSE;
}
void
exit_thread (void *value)
{
	pthread_exit (value);
}

void
init_registry_beside_the_collector ()
{
	GC_INIT ();
	GC_allow_register_threads ();
	// Static storage zeroes the callbacks that are not set here.
	static OrvaThreadInfoCallbacks cb;
	cb.orva_method_is_critical = never_critical;
	cb.thread_exit = exit_thread;
	cb.orva_gc_pthread_create = GC_pthread_create;
	orva_threads_init (&cb, sizeof (OrvaThreadInfo));
	ASSERT_NE (nullptr, orva_thread_info_attach (nullptr));
}

OrvaSemaphore work;
std::atomic<int> done{ 0 };
const int rounds = 40;

void *
worker (void *)
{
	for (int i = 0; i < rounds; i++) {
		EXPECT_EQ (0, orva_sem_wait (&work, FALSE));
		void **p = (void **) GC_MALLOC (64);
		p [0] = GC_MALLOC (32); // keep the collector busy with this thread's stack
		done++;
	}
	return nullptr;
}

void *
collector (void *arg)
{
	std::atomic<bool> *stop = (std::atomic<bool> *) arg;
	while (!*stop) {
		GC_MALLOC (1024);
		GC_gcollect ();
	}
	return nullptr;
}

TEST (GcSuspend, AttachBeforeStartUpIsRefused)
{
	// Runs first in its process (or alone under the test driver): nothing is set up yet.
	EXPECT_EQ (nullptr, orva_thread_info_attach (nullptr));
	orva_thread_info_detach (); // nothing to do
}

TEST (GcSuspend, ThreadBlockedInSemWaitSurvivesSuspensionsDuringCollections)
{
	init_registry_beside_the_collector ();
	orva_sem_init (&work, 0);

	std::atomic<bool> stop{ false };
	pthread_t gc_thread;
	ASSERT_EQ (0, GC_pthread_create (&gc_thread, nullptr, collector, &stop));

	pthread_t tid;
	WapiHandle h = orva_threads_create_thread (worker, nullptr, 0, 0, &tid);
	ASSERT_NE (nullptr, h);

	for (int i = 0; i < rounds; i++) {
		std::this_thread::sleep_for (2ms); // let it block in sem_wait again
		OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tid, FALSE);
		ASSERT_NE (nullptr, info) << "round " << i;
		// The post has to come before the resume: it makes the wait ready to finish, so an
		// unchanged count shows that the suspension holds the worker.
		orva_sem_post (&work); // work arrives while it is suspended
		std::this_thread::sleep_for (1ms);
		EXPECT_EQ (i, done.load ()) << "ran while suspended";
		orva_thread_info_finish_suspend_and_resume (info);
		// Waiting here makes done equal the next i: round 3 expects 3 while suspended and goes on
		// once it reads 4.
		while (done.load () != i + 1)
			std::this_thread::yield ();
	}
	// The collecting thread loops until it sees this flag, and the flag lives on this stack, so it
	// is set first and joined before returning.
	stop = true;
	pthread_join (gc_thread, nullptr);
	pthread_join (tid, nullptr);
	EXPECT_EQ (rounds, done.load ());
	EXPECT_GT (GC_get_gc_no (), (GC_word) rounds) << "collections ran throughout";
}

} // namespace
