// Shared start-up of the thread utilities for the tests of one binary.
#pragma once

// Initialises the hazard pointers and the thread registry once per process; true when this call
// did it (the process was fresh).
bool orva_test_threads_init();
// Gives the calling thread a small id (and hazard record) when it has none.
void orva_test_ensure_small_id();
