/* Reference: the same prefix sum and character count in C. Usage: reference [LENGTH] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Repeats an in-place prefix sum over one array, then counts one letter per round in another, and
   mixes the results into a checksum. The sums build on the previous round's output, whereas the
   letters stay fixed. */
int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 1000000;
	int rounds = argc > 2 ? atoi (argv [2]) : 100;
	int32_t *a = malloc (sizeof (int32_t) * n);
	uint16_t *s = malloc (sizeof (uint16_t) * n);
	for (int i = 0; i < n; i++) {
		a [i] = i % 17 - 8;
		/* 7 and 26 share no factor, so 26 consecutive elements hold each letter once. */
		s [i] = (uint16_t) ('a' + (i * 7) % 26);
	}

	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		/* The sums outgrow 32 bits, so they are added as unsigned, where wrapping is defined. */
		a [r % n] = (int32_t) ((uint32_t) a [r % n] + (uint32_t) r);
		for (int i = 1; i < n; i++)
			a [i] = (int32_t) ((uint32_t) a [i] + (uint32_t) a [i - 1]);
		checksum += (uint32_t) a [n - 1];
	}
	for (int r = 0; r < rounds; r++) {
		uint16_t c = (uint16_t) ('a' + r % 26);
		int count = 0;
		for (int i = 0; i < n; i++)
			if (s [i] == c)
				count++;
		checksum = checksum * 31 + (uint32_t) count;
	}
	printf ("checksum %u\n", checksum);
	free (a);
	free (s);
	return 0;
}
