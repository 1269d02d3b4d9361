/* Reference: the same integer loop. Usage: reference [N] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Drives data-dependent branches from a pseudo-random sequence, one run per round with its own
   seed. x and acc are unsigned, so their overflow wraps. */
static uint32_t
work (int n, uint32_t seed)
{
	uint32_t x = seed, acc = 0;
	for (int i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		uint32_t t = x >> 7;
		if ((t & 3) == 0)
			acc += t * 3;
		else if (t > acc)
			acc = (acc << 1) ^ t;
		else
			acc -= t + (uint32_t) i;
		/* The cast makes the top bit the sign, so this holds when acc and x differ in that bit. */
		if ((int32_t) (acc ^ x) < 0)
			acc += (uint32_t) (i >> 2);
	}
	return acc;
}

int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 10000000;
	int rounds = argc > 2 ? atoi (argv [2]) : 5;
	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++)
		checksum = checksum * 31 + work (n, (uint32_t) r * 7 + 1);
	printf ("checksum %u\n", checksum);
	return 0;
}
