/* Reference: the same matrix products. Usage: reference int|double [N] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds two n by n matrices from index formulas, multiplies them with the plain triple loop and
   folds the product into a wrapping 32-bit checksum, in int32 or in double. main picks the variant
   and the size from its arguments, and each variant allocates, fills and frees its own three
   row-major arrays. */
static uint32_t
ints (int n)
{
	int32_t *a = malloc (sizeof (int32_t) * n * n), *b = malloc (sizeof (int32_t) * n * n), *c = malloc (sizeof (int32_t) * n * n);
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			/* Entries stay within -5..5 here and -6..6 in b, so a sum is at most 30 * n in
			   magnitude: 6000 for n = 200. */
			a [i * n + j] = (i * 3 + j * 7) % 11 - 5;
			b [i * n + j] = (i * 5 + j * 2) % 13 - 6;
		}
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			int32_t sum = 0;
			for (int k = 0; k < n; k++)
				sum += a [i * n + k] * b [k * n + j];
			c [i * n + j] = sum;
		}
	uint32_t checksum = 0;
	for (int i = 0; i < n * n; i++)
		checksum = checksum * 31 + (uint32_t) c [i];
	free (a);
	free (b);
	free (c);
	return checksum;
}

static uint32_t
doubles (int n)
{
	double *a = malloc (sizeof (double) * n * n), *b = malloc (sizeof (double) * n * n), *c = malloc (sizeof (double) * n * n);
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			a [i * n + j] = ((i * 3 + j * 7) % 11 - 5) * 0.5;
			b [i * n + j] = ((i * 5 + j * 2) % 13 - 6) * 0.25;
		}
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			double sum = 0;
			for (int k = 0; k < n; k++)
				sum += a [i * n + k] * b [k * n + j];
			c [i * n + j] = sum;
		}
	uint32_t checksum = 0;
	/* Entries are multiples of 0.5 and 0.25, so each sum is a multiple of 0.125 and times 8 gives
	   a whole number; the cast to int32 loses no fraction. */
	for (int i = 0; i < n * n; i++)
		checksum = checksum * 31 + (uint32_t) (int32_t) (c [i] * 8);
	free (a);
	free (b);
	free (c);
	return checksum;
}

int
main (int argc, char **argv)
{
	int use_ints = argc < 2 || strcmp (argv [1], "int") == 0;
	int n = argc > 2 ? atoi (argv [2]) : 200;
	printf ("checksum %u\n", use_ints ? ints (n) : doubles (n));
	return 0;
}
