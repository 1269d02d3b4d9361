// The compiled-code table under random lookups. Usage: bench_jit_info RECORDS LOOKUPS
// The table is built over a bare domain record: the benchmark needs no metadata.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <vector>

#include "metadata/runtime/jit-info.cpp"
#include "utils/thread-registry.h"

extern "C" {
#include "bench/jit-info/ranges.h"
}

extern "C" OrvaDomain *
orva_get_root_domain (void)
{
	return nullptr;
}
// The utilities report to a profiler; none is attached here.
extern "C" guint32
orva_profiler_get_events (void)
{
	return 0;
}
extern "C" void
orva_profiler_iomap (const char *, const char *, const char *)
{}

int
main (int argc, char **argv)
{
	uint32_t records = argc > 1 ? (uint32_t) atoi (argv [1]) : 20000;
	uint32_t lookups = argc > 2 ? (uint32_t) atoi (argv [2]) : 2000000;

	orva_thread_info_register_small_id ();
	OrvaDomain *domain = (OrvaDomain *) orvaeg_malloc0 (sizeof (OrvaDomain));
	InitializeCriticalSection (&domain->lock);
	domain->jit_info_table = orva_jit_info_table_new (domain);
	domain->num_jit_info_tables = 1;

	// Records carry their index + 1 in place of a method.
	std::vector<uint32_t> order (records);
	for (uint32_t i = 0; i < records; ++i)
		order [i] = i;
	std::shuffle (order.begin (), order.end (), std::mt19937 (7));
	for (uint32_t i : order) {
		OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
		ji->d.method = (OrvaMethod *) (uintptr_t) (i + 1);
		ji->code_start = (gpointer) (uintptr_t) (RANGE_BASE + i * RANGE_STRIDE);
		ji->code_size = RANGE_SIZE;
		orva_jit_info_table_add (domain, ji);
	}

	struct timespec t0, t1;
	clock_gettime (CLOCK_MONOTONIC, &t0);
	uint32_t state = 42, checksum = 0;
	for (uint32_t n = 0; n < lookups; ++n) {
		uint32_t addr = bench_address (&state, records);
		OrvaJitInfo *ji = orva_jit_info_table_find_internal (domain, (char *) (uintptr_t) addr, FALSE);
		if (ji)
			checksum += (uint32_t) (uintptr_t) ji->d.method;
	}
	clock_gettime (CLOCK_MONOTONIC, &t1);
	double secs = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
	printf ("checksum %u\nseconds %.3f\n", checksum, secs);
	return 0;
}

// The leak checker cannot stop the world under the emulator.
extern "C" const char *
__asan_default_options ()
{
	return "detect_leaks=0";
}
