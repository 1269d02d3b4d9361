/* Reference: the same fannkuch-redux. Usage: reference [N] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Visits all permutations of 0 to n - 1, counts the prefix reversals that bring 0 to the front of
   each, and keeps the maximum and an alternating sum. perm1 is the current permutation, perm a
   scratch copy that the flips destroy, and count tracks the rotations left for each prefix length. */
static int
run (int n, int *max_flips)
{
	int *perm = malloc (sizeof (int) * n), *perm1 = malloc (sizeof (int) * n), *count = malloc (sizeof (int) * n);
	int perm_count = 0, r = n, checksum = 0;
	*max_flips = 0;
	for (int i = 0; i < n; i++)
		perm1 [i] = i;
	for (;;) {
		for (; r != 1; r--)
			count [r - 1] = r;
		for (int i = 0; i < n; i++)
			perm [i] = perm1 [i];
		int flips = 0, k;
		while ((k = perm [0]) != 0) {
			/* The first k + 1 elements are reversed: k = 4 swaps two pairs and leaves the middle
			   one. */
			int k2 = (k + 1) >> 1;
			for (int i = 0; i < k2; i++) {
				int t = perm [i];
				perm [i] = perm [k - i];
				perm [k - i] = t;
			}
			flips++;
		}
		if (flips > *max_flips)
			*max_flips = flips;
		checksum += (perm_count & 1) == 0 ? flips : -flips;
		for (;;) {
			/* With the rotations of every prefix used up, no permutation is left. */
			if (r == n) {
				free (perm);
				free (perm1);
				free (count);
				return checksum;
			}
			int perm0 = perm1 [0];
			for (int i = 0; i < r; i++)
				perm1 [i] = perm1 [i + 1];
			perm1 [r] = perm0;
			/* When this counter runs out, the next longer prefix is rotated; the loop at the top
			   then refills the shorter ones. */
			if (--count [r] > 0)
				break;
			r++;
		}
		perm_count++;
	}
}

int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 9;
	int max_flips;
	int checksum = run (n, &max_flips);
	printf ("checksum %u\n", (uint32_t) checksum * 1000u + (uint32_t) max_flips);
	return 0;
}
