/* Reference: binary search over the sorted ranges. Usage: reference RECORDS LOOKUPS */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ranges.h"

/* Looks up pseudo-random addresses by binary search in an ascending array of range starts and
   times only the lookups. A hit adds the record's index + 1 to the checksum. */
int
main (int argc, char **argv)
{
	uint32_t records = argc > 1 ? (uint32_t) atoi (argv [1]) : 20000;
	uint32_t lookups = argc > 2 ? (uint32_t) atoi (argv [2]) : 2000000;
	uint32_t *starts = malloc (sizeof (uint32_t) * records);
	for (uint32_t i = 0; i < records; ++i)
		starts [i] = RANGE_BASE + i * RANGE_STRIDE;

	struct timespec t0, t1;
	clock_gettime (CLOCK_MONOTONIC, &t0);
	uint32_t state = 42, checksum = 0;
	for (uint32_t n = 0; n < lookups; ++n) {
		uint32_t addr = bench_address (&state, records);
		uint32_t lo = 0, hi = records;
		while (lo < hi) {
			uint32_t mid = (lo + hi) / 2;
			/* The search ends at the first range whose end lies beyond addr, or at records if
			   there is none. */
			if (starts [mid] + RANGE_SIZE <= addr)
				lo = mid + 1;
			else
				hi = mid;
		}
		/* That range may still start after addr: offset 50 lands on record 1, which starts at 64,
		   and misses, while offset 70 hits it and adds 2. */
		if (lo < records && starts [lo] <= addr)
			checksum += lo + 1;
	}
	clock_gettime (CLOCK_MONOTONIC, &t1);
	double secs = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
	printf ("checksum %u\nseconds %.3f\n", checksum, secs);
	free (starts);
	return 0;
}

/* The leak checker cannot stop the world under the emulator. */
const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
