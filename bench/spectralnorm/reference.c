/* Reference: the same spectral norm in doubles. Usage: reference [N] */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Estimates the spectral norm of a matrix that is never stored, since this function computes each
   entry from its indices. main runs a power iteration from a vector of ones, bouncing between u
   and v through multiply_atav. */
static double
a (int i, int j)
{
	/* The product of consecutive integers is even, so the integer division is exact: a (1, 2) is 1
	   / (12 / 2 + 2) = 0.125. */
	return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1);
}

static void
multiply_av (int n, const double *v, double *av)
{
	for (int i = 0; i < n; i++) {
		double sum = 0;
		for (int j = 0; j < n; j++)
			sum += a (i, j) * v [j];
		av [i] = sum;
	}
}

static void
multiply_atv (int n, const double *v, double *atv)
{
	for (int i = 0; i < n; i++) {
		double sum = 0;
		for (int j = 0; j < n; j++)
			sum += a (j, i) * v [j];
		atv [i] = sum;
	}
}

static void
multiply_atav (int n, const double *v, double *tmp, double *atav)
{
	/* tmp must not overlap v or atav, because each product reads its whole input for every output
	   element. */
	multiply_av (n, v, tmp);
	multiply_atv (n, tmp, atav);
}

int
main (int argc, char **argv)
{
	int n = argc > 1 ? atoi (argv [1]) : 300;
	double *u = malloc (sizeof (double) * n), *v = malloc (sizeof (double) * n), *tmp = malloc (sizeof (double) * n);
	for (int i = 0; i < n; i++)
		u [i] = 1;
	for (int i = 0; i < 10; i++) {
		multiply_atav (n, u, tmp, v);
		multiply_atav (n, v, tmp, u);
	}
	double vbv = 0, vv = 0;
	for (int i = 0; i < n; i++) {
		vbv += u [i] * v [i];
		vv += v [i] * v [i];
	}
	printf ("checksum %lld\n", (long long) (sqrt (vbv / vv) * 1e9));
	free (u);
	free (v);
	free (tmp);
	return 0;
}
