/* Reference: the same fills, scans and folds. Usage: reference [N] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Refills one array with pseudo-random values in each round, scans it into a hash and a 16-bucket
   histogram, and mixes both into a checksum. The generator restarts from a seed derived from the
   round number, while the histogram carries over, so a fold covers the scans of all rounds so far. */
static uint32_t
next (uint32_t x)
{
	return x * 1664525u + 1013904223u;
}

static uint32_t
combine (uint32_t acc, uint32_t v, int i)
{
	return (acc ^ v) * 16777619u + (uint32_t) i;
}

static void
fill (uint32_t *a, int n, uint32_t seed)
{
	uint32_t x = seed;
	for (int i = 0; i < n; i++) {
		x = next (x);
		/* The low bits of such a generator repeat after short periods, so the lowest eight are
		   dropped. */
		a [i] = x >> 8;
	}
}

static uint32_t
scan (const uint32_t *a, int n, int32_t *hist)
{
	uint32_t acc = 2166136261u;
	for (int i = 0; i < n; i++) {
		uint32_t v = a [i];
		/* The mask keeps the index within 0 to 15: a value of 37 counts in bucket 5. */
		hist [v & 15]++;
		if (v & 1)
			acc = combine (acc, v, i);
		else
			acc += v >> 3;
	}
	return acc;
}

static uint32_t
fold (const int32_t *hist)
{
	uint32_t s = 0;
	for (int k = 0; k < 16; k++)
		s = s * 33 + (uint32_t) hist [k];
	return s;
}

int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 1000000;
	int rounds = argc > 2 ? atoi (argv [2]) : 200;
	/* calloc may return NULL for zero elements, which the check below would take for a failure, so
	   at least one is requested. */
	uint32_t *a = calloc (n > 0 ? n : 1, sizeof (uint32_t));
	int32_t hist [16] = { 0 };
	uint32_t checksum = 0;
	if (!a)
		return 1;
	for (int r = 0; r < rounds; r++) {
		fill (a, n, (uint32_t) r * 7 + 1);
		checksum = checksum * 31 + scan (a, n, hist);
		checksum ^= fold (hist);
	}
	printf ("checksum %u\n", checksum);
	free (a);
	return 0;
}
