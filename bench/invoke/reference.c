/* Reference: CALLS calls of an empty function through a pointer the compiler cannot see through.
 * Usage: reference [CALLS] */
#include <stdio.h>
#include <stdlib.h>

__attribute__ ((noinline)) static void
nothing (void)
{
	__asm__ volatile("");
}

int
main (int argc, char **argv)
{
	int calls = argc > 1 ? atoi (argv [1]) : 1000000;
	void (*volatile fn) (void) = nothing;
	int done = 0;
	for (int i = 0; i < calls; i++) {
		fn ();
		done++;
	}
	printf ("calls %d\n", done);
	return 0;
}
