/*
 * sysmath.cpp: the native side of System.Math. Most functions forward to the system library;
 * the others pin results at the edges so that they do not depend on it.
 */
#include <math.h>
#include <string.h>

#include "metadata/runtime/object-internals.h"

/* Largest integer a double holds exactly: beyond it every value is even. */
#define MAX_EXACT 9007199254740991.0

static inline double
quiet_nan (void)
{
	guint64 bits = 0x7FF8000000000000ULL;
	double d;
	memcpy (&d, &bits, sizeof (d));
	return d;
}

extern "C" {

double
ves_icall_System_Math_Floor (double x)
{
	return floor (x);
}

double
ves_icall_System_Math_Round (double x)
{
	double int_part = floor (x);
	double dec_part = x - int_part;
	if (dec_part == 0.5) {
		/* Halfway: to the even neighbour. */
		if ((2.0 * ((int_part / 2.0) - floor (int_part / 2.0))) != 0.0)
			int_part += 1.0;
	} else if (dec_part > 0.5) {
		int_part += 1.0;
	}
	/* The nearest integer keeps the sign of x, zero included (-0.4 gives -0.0). */
	return isnan (x) ? x : copysign (int_part, x);
}

double
ves_icall_System_Math_Round2 (double value, gint32 digits, OrvaBoolean away_from_zero)
{
	if (isinf (value))
		return value;
	double p = pow (10, digits);
	if (away_from_zero)
		return round (value * p) / p;
	return rint (value * p) / p;
}

double
ves_icall_System_Math_Sin (double x)
{
	return sin (x);
}

double
ves_icall_System_Math_Cos (double x)
{
	return cos (x);
}

double
ves_icall_System_Math_Tan (double x)
{
	return tan (x);
}

double
ves_icall_System_Math_Sinh (double x)
{
	return sinh (x);
}

double
ves_icall_System_Math_Cosh (double x)
{
	return cosh (x);
}

double
ves_icall_System_Math_Tanh (double x)
{
	return tanh (x);
}

double
ves_icall_System_Math_Acos (double x)
{
	if (x < -1 || x > 1)
		return quiet_nan ();
	return acos (x);
}

double
ves_icall_System_Math_Asin (double x)
{
	if (x < -1 || x > 1)
		return quiet_nan ();
	return asin (x);
}

double
ves_icall_System_Math_Atan (double x)
{
	return atan (x);
}

double
ves_icall_System_Math_Atan2 (double y, double x)
{
	if (isinf (x) && isinf (y))
		return quiet_nan ();
	double result = atan2 (y, x);
	return result == 0.0 ? 0.0 : result;
}

double
ves_icall_System_Math_Exp (double x)
{
	return exp (x);
}

double
ves_icall_System_Math_Log (double x)
{
	if (x == 0)
		return -HUGE_VAL;
	if (x < 0)
		return quiet_nan ();
	return log (x);
}

double
ves_icall_System_Math_Log10 (double x)
{
	if (x == 0)
		return -HUGE_VAL;
	if (x < 0)
		return quiet_nan ();
	return log10 (x);
}

double
ves_icall_System_Math_Pow (double x, double y)
{
	if (isnan (x) || isnan (y))
		return quiet_nan ();
	if ((x == 1 || x == -1) && (y == HUGE_VAL || y == -HUGE_VAL))
		return quiet_nan ();
	/* Huge negative bases: the system library's sign depends on parity it cannot know. */
	if (x < -MAX_EXACT) {
		if (y > MAX_EXACT)
			return HUGE_VAL;
		if (y < -MAX_EXACT)
			return 0.0;
	}
	double result = pow (x, y);
	if (isnan (result) && x == -1.0 && (y > MAX_EXACT || y < -MAX_EXACT))
		return 1.0;
	/* The system library's NaN may carry a sign; the class library documents the one quiet NaN. */
	if (isnan (result))
		return quiet_nan ();
	return result == 0.0 ? 0.0 : result;
}

double
ves_icall_System_Math_Sqrt (double x)
{
	if (x < 0)
		return quiet_nan ();
	return sqrt (x);
}

} // extern "C"
