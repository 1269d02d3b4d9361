/* Reference: the same recursive Fibonacci. Usage: reference [N] [ROUNDS] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Computes Fibonacci numbers by double recursion without caching, so the time goes almost wholly
   into calls. */
static int
fib (int n)
{
	if (n < 2)
		return n;
	return fib (n - 1) + fib (n - 2);
}

int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 30;
	int rounds = argc > 2 ? atoi (argv [2]) : 5;
	uint32_t checksum = 0;
	/* Odd rounds use n - 1: for 30 the results alternate between 832040 and 514229. */
	for (int r = 0; r < rounds; r++)
		checksum = checksum * 31 + (uint32_t) fib (n - (r & 1));
	printf ("checksum %u\n", checksum);
	return 0;
}
