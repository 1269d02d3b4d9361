/* The reference: the same calls of add(int, int) through a function pointer, at -O2. */
#include <stdio.h>
#include <stdlib.h>

int add (int a, int b);

int
main (int argc, char *argv [])
{
	int n = argc > 1 ? atoi (argv [1]) : 10000000;
	int (*volatile fn) (int, int) = add;
	int sum = 0;
	for (int i = 0; i < n; i++)
		sum = fn (sum, i & 7);
	printf ("checksum %d\n", sum);
	return 0;
}
