/* Reference: the same sieve over a byte array. Usage: reference [LIMIT] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Counts the primes up to limit with one byte per number, repeating the sieve each round and
   mixing the primes and their count into a checksum. */
int
main (int argc, char **argv)
{
	int limit = argc > 1 ? atoi (argv [1]) : 1000000;
	int rounds = argc > 2 ? atoi (argv [2]) : 20;
	unsigned char *composite = malloc ((size_t) limit + 1);
	uint32_t checksum = 0;
	for (int r = 0; r < rounds; r++) {
		for (int i = 0; i <= limit; i++)
			composite [i] = 0;
		int count = 0;
		for (int i = 2; i <= limit; i++) {
			if (composite [i])
				continue;
			count++;
			checksum += (uint32_t) i;
			/* Dividing avoids overflow in i * i; for limit 1000000, i = 1009 already marks
			   nothing. */
			if (i <= limit / i)
				for (int j = i * i; j <= limit; j += i)
					composite [j] = 1;
		}
		checksum = checksum * 31 + (uint32_t) count;
	}
	printf ("checksum %u\n", checksum);
	free (composite);
	return 0;
}
