/* Reference: the same struct copy loops. Usage: reference [N] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Copies arrays of 16-, 24- and 40-byte structures for a number of rounds, changing one field in
   each copy. Every round reads the s arrays at a rotated index, writes the d arrays in order and
   then swaps each pair, so the next round starts from what this one wrote. */
typedef struct {
	uint32_t a, b, c, d;
} s16_t;
typedef struct {
	uint32_t a, b, c, d, e, f;
} s24_t;
typedef struct {
	uint32_t a, b, c, d, e, f, g, h, i, j;
} s40_t;

int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 4096;
	int rounds = argc > 2 ? atoi (argv [2]) : 2000;
	s16_t *s16 = calloc (n, sizeof *s16), *d16 = calloc (n, sizeof *d16);
	s24_t *s24 = calloc (n, sizeof *s24), *d24 = calloc (n, sizeof *d24);
	s40_t *s40 = calloc (n, sizeof *s40), *d40 = calloc (n, sizeof *d40);
	for (int i = 0; i < n; i++) {
		uint32_t u = (uint32_t) i;
		s16 [i].a = u;
		s16 [i].b = u * 3;
		s16 [i].c = u * 5;
		s16 [i].d = u * 7;
		s24 [i].a = u + 1;
		s24 [i].b = u * 2;
		s24 [i].c = u * 11;
		s24 [i].d = u * 4;
		s24 [i].e = u * 6;
		s24 [i].f = u * 13;
		s40 [i].a = u + 2;
		s40 [i].b = u * 3;
		s40 [i].c = u * 5;
		s40 [i].d = u * 7;
		s40 [i].e = u * 17;
		s40 [i].f = u * 9;
		s40 [i].g = u * 11;
		s40 [i].h = u * 13;
		s40 [i].i = u * 15;
		s40 [i].j = u * 19;
	}

	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		int off = r % n;
		for (int i = 0; i < n; i++) {
			int j = i + off;
			/* i + off stays below 2 * n, so one subtraction wraps it: with n = 4096, off = 4095
			   and i = 2, 4097 becomes 1. */
			if (j >= n)
				j -= n;
			s16_t a = s16 [j];
			/* The change goes to the local copy; the source element stays as it was. */
			a.a += (uint32_t) r;
			d16 [i] = a;
			s24_t b = s24 [j];
			b.f ^= (uint32_t) i;
			d24 [i] = b;
			s40_t c = s40 [j];
			c.j += a.a;
			d40 [i] = c;
		}
		/* This must precede the swap, while the d pointers still name this round's output. */
		checksum += d16 [off].a + d24 [off].f + d40 [off].j + d40 [n - 1].e;
		s16_t *t16 = s16;
		s16 = d16;
		d16 = t16;
		s24_t *t24 = s24;
		s24 = d24;
		d24 = t24;
		s40_t *t40 = s40;
		s40 = d40;
		d40 = t40;
	}
	printf ("checksum %u\n", checksum);
	free (s16);
	free (d16);
	free (s24);
	free (d24);
	free (s40);
	free (d40);
	return 0;
}
