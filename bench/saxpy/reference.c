/* y = a * x + y over float arrays with SSE intrinsics, four lanes at a time. */
#include <emmintrin.h>
#include <stdio.h>
#include <stdlib.h>

int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 4096;
	int reps = argc > 2 ? atoi (argv [2]) : 6000;
	float *x = malloc (sizeof (float) * n), *y = malloc (sizeof (float) * n);
	for (int i = 0; i < n; i++) {
		x [i] = (i % 17) * 0.25f;
		y [i] = (i % 5) * 0.5f;
	}
	__m128 a = _mm_set1_ps (0.75f);
	for (int r = 0; r < reps; r++)
		for (int i = 0; i + 4 <= n; i += 4)
			_mm_storeu_ps (y + i, _mm_add_ps (_mm_mul_ps (a, _mm_loadu_ps (x + i)), _mm_loadu_ps (y + i)));
	double sum = 0;
	for (int i = 0; i < n; i++)
		sum += y [i] * (double) (i % 7 + 1);
	printf ("checksum %lld\n", (long long) (sum * 1024.0));
	free (x);
	free (y);
	return 0;
}
