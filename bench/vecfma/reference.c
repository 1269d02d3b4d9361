/* c = a * b + c over float arrays, repeated, four lanes at a time with SSE intrinsics. The first
 * argument (the managed program's form) is ignored. */
#include <emmintrin.h>
#include <stdio.h>
#include <stdlib.h>

int
main (int argc, char **argv)
{
	int n = argc > 2 ? atoi (argv [2]) : 4096;
	int reps = argc > 3 ? atoi (argv [3]) : 4000;
	float *a = malloc (sizeof (float) * n), *b = malloc (sizeof (float) * n), *c = malloc (sizeof (float) * n);
	for (int i = 0; i < n; i++) {
		a [i] = (i % 17) * 0.25f;
		b [i] = (i % 7) * 0.125f;
		c [i] = (i % 5) * 0.5f;
	}
	for (int r = 0; r < reps; r++)
		for (int i = 0; i + 4 <= n; i += 4)
			_mm_storeu_ps (c + i, _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)), _mm_loadu_ps (c + i)));
	double sum = 0;
	for (int i = 0; i < n; i++)
		sum += c [i] * (double) (i % 7 + 1);
	printf ("checksum %lld\n", (long long) (sum * 1024.0));
	free (a);
	free (b);
	free (c);
	return 0;
}
