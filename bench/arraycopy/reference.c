/* Reference: the same two copy loops with memmove. Usage: reference [BYTES] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies an int array and then a byte array whole, once per round, changing one source element
   before the copy and adding one copied element to the checksum. */
int
main (int argc, char **argv)
{
	int bytes = argc > 1 ? atoi (argv [1]) : 4 * 1024 * 1024;
	int rounds = argc > 2 ? atoi (argv [2]) : 100;
	/* Division rounds down: 10 bytes give two ints, while the byte arrays keep all 10. */
	int n = bytes / 4;
	int32_t *src = malloc (sizeof (int32_t) * n), *dst = calloc (n, sizeof (int32_t));
	uint8_t *bsrc = malloc (bytes), *bdst = calloc (bytes, 1);
	for (int i = 0; i < n; i++)
		src [i] = i * 7 + 1;
	for (int i = 0; i < bytes; i++)
		bsrc [i] = (uint8_t) (i * 13);

	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		src [r % n] = r;
		memmove (dst, src, sizeof (int32_t) * n);
		/* The element read is usually not the one just written: round 1 writes element 1 and reads
		   element 31 when n is larger than that. */
		checksum += (uint32_t) dst [(r * 31) % n];
	}
	for (int r = 0; r < rounds; r++) {
		bsrc [r % bytes] = (uint8_t) r;
		memmove (bdst, bsrc, bytes);
		checksum += bdst [(r * 31) % bytes];
	}
	printf ("checksum %u\n", checksum);
	free (src);
	free (dst);
	free (bsrc);
	free (bdst);
	return 0;
}
