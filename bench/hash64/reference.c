/* Reference: the same 64-bit hashing loop. Usage: reference [COUNT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Hashes a run of consecutive numbers in each round and scatters the results over a table. The
   next seed depends on the last one and on a table word, so the rounds form a chain. */
static uint64_t
mix (uint64_t x)
{
	x ^= x >> 33;
	x *= 0xff51afd7ed558ccdULL;
	x ^= x >> 33;
	x *= 0xc4ceb9fe1a85ec53ULL;
	x ^= x >> 33;
	return x;
}

int
main (int argc, char **argv)
{
	int count = argc > 1 ? atoi (argv [1]) : 1000000;
	int rounds = argc > 2 ? atoi (argv [2]) : 10;
	static uint64_t table [4096];
	uint64_t seed = 0x9e3779b97f4a7c15ULL;
	for (int r = 0; r < rounds; r++) {
		for (int i = 0; i < count; i++) {
			uint64_t h = mix (seed + (uint64_t) i);
			/* The top 12 bits give 0 to 4095, exactly the table's index range. */
			int b = (int) (h >> 52);
			table [b] = (table [b] ^ h) * 0x100000001b3ULL;
			/* About one hash in sixteen also takes the 64-bit remainder. */
			if ((h & 15) == 0)
				table [b] += h % 1000000007ULL;
		}
		seed = mix (seed ^ table [r & 4095]);
	}
	uint64_t checksum = 0;
	for (int i = 0; i < 4096; i++)
		checksum = checksum * 31 + table [i];
	printf ("checksum %llu\n", (unsigned long long) checksum);
	return 0;
}
