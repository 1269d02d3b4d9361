/* Native side of the structure P/Invoke program: functions that return blittable structures by
 * value (through the hidden address, which the callee pops) and take them by value. */


typedef struct {
	unsigned char f0;
} R1;

/* The sum is narrowed to a byte, so a seed past 255 wraps: 300 gives 44. */
R1
make_R1 (int seed)
{
	R1 r;
	r.f0 = (unsigned char) (seed + 0);
	return r;
}

/* Distinct weights tie each value to its place: a counts 1000, b 7, and field n counts n + 1. With
   a on one side of the structure and b on the other, a misplaced structure tends to disturb b too.
   For a = 1, f0 = 5, b = 2 the result is 1000 + 5 + 14 = 1019. */
int
sum_R1 (int a, R1 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + b * 7;
}

/* r is the callee's own copy, so changing it leaves the caller's structure as it was. The result
   is cut to a byte: 200 with k = 3 gives 403, stored as 147. */
R1
twice_R1 (R1 r, int k)
{
	r.f0 = (unsigned char) (r.f0 * 2 + k);
	return r;
}

typedef struct {
	unsigned char f0;
	unsigned char f1;
} R2;

R2
make_R2 (int seed)
{
	R2 r;
	r.f0 = (unsigned char) (seed + 0);
	r.f1 = (unsigned char) (seed + 3);
	return r;
}

int
sum_R2 (int a, R2 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + (int) r.f1 * 2 + b * 7;
}

R2
twice_R2 (R2 r, int k)
{
	r.f0 = (unsigned char) (r.f0 * 2 + k);
	r.f1 = (unsigned char) (r.f1 * 2 + k);
	return r;
}

/* Three byte fields need no padding, so the size is 3, which no single integer type matches. */
typedef struct {
	unsigned char f0;
	unsigned char f1;
	unsigned char f2;
} R3;

/* Fields step by 3 so that neighbours differ; each wraps on its own, so seed 250 gives 250, 253,
   0. */
R3
make_R3 (int seed)
{
	R3 r;
	r.f0 = (unsigned char) (seed + 0);
	r.f1 = (unsigned char) (seed + 3);
	r.f2 = (unsigned char) (seed + 6);
	return r;
}

int
sum_R3 (int a, R3 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + (int) r.f1 * 2 + (int) r.f2 * 3 + b * 7;
}

R3
twice_R3 (R3 r, int k)
{
	r.f0 = (unsigned char) (r.f0 * 2 + k);
	r.f1 = (unsigned char) (r.f1 * 2 + k);
	r.f2 = (unsigned char) (r.f2 * 2 + k);
	return r;
}

typedef struct {
	short f0;
	short f1;
} R4;

R4
make_R4 (int seed)
{
	R4 r;
	r.f0 = (short) (seed + 0);
	r.f1 = (short) (seed + 3);
	return r;
}

int
sum_R4 (int a, R4 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + (int) r.f1 * 2 + b * 7;
}

R4
twice_R4 (R4 r, int k)
{
	r.f0 = (short) (r.f0 * 2 + k);
	r.f1 = (short) (r.f1 * 2 + k);
	return r;
}

typedef struct {
	int f0;
	int f1;
} R8;

R8
make_R8 (int seed)
{
	R8 r;
	r.f0 = (int) (seed + 0);
	r.f1 = (int) (seed + 3);
	return r;
}

int
sum_R8 (int a, R8 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + (int) r.f1 * 2 + b * 7;
}

/* Nothing narrows the result here, so 2 * field + k must itself fit in an int; signed overflow is
   undefined. */
R8
twice_R8 (R8 r, int k)
{
	r.f0 = (int) (r.f0 * 2 + k);
	r.f1 = (int) (r.f1 * 2 + k);
	return r;
}

typedef struct {
	int f0;
	int f1;
	int f2;
} R12;

R12
make_R12 (int seed)
{
	R12 r;
	r.f0 = (int) (seed + 0);
	r.f1 = (int) (seed + 3);
	r.f2 = (int) (seed + 6);
	return r;
}

int
sum_R12 (int a, R12 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + (int) r.f1 * 2 + (int) r.f2 * 3 + b * 7;
}

R12
twice_R12 (R12 r, int k)
{
	r.f0 = (int) (r.f0 * 2 + k);
	r.f1 = (int) (r.f1 * 2 + k);
	r.f2 = (int) (r.f2 * 2 + k);
	return r;
}

typedef struct {
	int f0;
	int f1;
	int f2;
	int f3;
} R16;

R16
make_R16 (int seed)
{
	R16 r;
	r.f0 = (int) (seed + 0);
	r.f1 = (int) (seed + 3);
	r.f2 = (int) (seed + 6);
	r.f3 = (int) (seed + 9);
	return r;
}

int
sum_R16 (int a, R16 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + (int) r.f1 * 2 + (int) r.f2 * 3 + (int) r.f3 * 4 + b * 7;
}

R16
twice_R16 (R16 r, int k)
{
	r.f0 = (int) (r.f0 * 2 + k);
	r.f1 = (int) (r.f1 * 2 + k);
	r.f2 = (int) (r.f2 * 2 + k);
	r.f3 = (int) (r.f3 * 2 + k);
	return r;
}

typedef struct {
	int f0;
	int f1;
	int f2;
	int f3;
	int f4;
	int f5;
} R24;

R24
make_R24 (int seed)
{
	R24 r;
	r.f0 = (int) (seed + 0);
	r.f1 = (int) (seed + 3);
	r.f2 = (int) (seed + 6);
	r.f3 = (int) (seed + 9);
	r.f4 = (int) (seed + 12);
	r.f5 = (int) (seed + 15);
	return r;
}

int
sum_R24 (int a, R24 r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + (int) r.f1 * 2 + (int) r.f2 * 3 + (int) r.f3 * 4 + (int) r.f4 * 5 + (int) r.f5 * 6 + b * 7;
}

R24
twice_R24 (R24 r, int k)
{
	r.f0 = (int) (r.f0 * 2 + k);
	r.f1 = (int) (r.f1 * 2 + k);
	r.f2 = (int) (r.f2 * 2 + k);
	r.f3 = (int) (r.f3 * 2 + k);
	r.f4 = (int) (r.f4 * 2 + k);
	r.f5 = (int) (r.f5 * 2 + k);
	return r;
}

/* As large as one int, but a calling convention may return a lone float differently from an
   integer. */
typedef struct {
	float f0;
} RF;

/* A float holds whole numbers exactly only up to 16777216, so larger seeds may be rounded. */
RF
make_RF (int seed)
{
	RF r;
	r.f0 = (float) (seed + 0);
	return r;
}

int
sum_RF (int a, RF r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + b * 7;
}

RF
twice_RF (RF r, int k)
{
	r.f0 = (float) (r.f0 * 2 + k);
	return r;
}

typedef struct {
	double f0;
} RD;

RD
make_RD (int seed)
{
	RD r;
	r.f0 = (double) (seed + 0);
	return r;
}

/* The cast drops the fraction towards zero, so 2.75 counts as 2 and -2.75 as -2. */
int
sum_RD (int a, RD r, int b)
{
	return a * 1000 + (int) r.f0 * 1 + b * 7;
}

RD
twice_RD (RD r, int k)
{
	r.f0 = (double) (r.f0 * 2 + k);
	return r;
}
