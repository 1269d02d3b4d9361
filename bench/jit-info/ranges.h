/* The ranges and lookup addresses both programs use: record i covers
 * [BASE + i * 64, BASE + i * 64 + 48), inserted in a shuffled order; lookups hit and miss. */
#ifndef BENCH_JIT_INFO_RANGES_H
#define BENCH_JIT_INFO_RANGES_H

#include <stdint.h>

#define RANGE_BASE 0x10000000u
#define RANGE_STRIDE 64u
#define RANGE_SIZE 48u

static inline uint32_t
bench_next (uint32_t *state)
{
	*state = *state * 1664525u + 1013904223u;
	return *state >> 8;
}

/* An address for lookup number i: anywhere in the covered span, so about a quarter miss. */
static inline uint32_t
bench_address (uint32_t *state, uint32_t records)
{
	return RANGE_BASE + bench_next (state) % (records * RANGE_STRIDE);
}

#endif
