// Shared start-up of the thread utilities for the tests of one binary, with the collector's and
// the JIT's hooks played by the test.
#pragma once

#include <atomic>

#include "utils/thread-registry.h"

// Initialises the hazard pointers and the thread registry once per process; true when this call
// did it (the process was fresh).
bool orva_test_threads_init ();
// Gives the calling thread a small id (and hazard record) when it has none.
void orva_test_ensure_small_id ();

struct TestThreadHooks {
	std::atomic<bool> refuse_registration{ false };
	std::atomic<int> registers{ 0 }, unregisters{ 0 }, attaches{ 0 }, detaches{ 0 };
	// The critical-method hook answers true this many more times.
	std::atomic<int> critical_answers{ 0 };
	std::atomic<int> critical_calls{ 0 };
	// States captured from suspended threads.
	std::atomic<int> state_captures{ 0 };
};
extern TestThreadHooks test_hooks;

// The domain the JIT double reports for the calling thread's captured state (null: none), and
// whether the thread has managed state at all.
extern __thread void *test_thread_domain;
extern __thread bool test_thread_unmanaged;
