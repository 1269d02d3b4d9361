// Math internal calls compared by bit pattern, so that signed zeros and the NaN pattern count.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "orvaeg/orvaeg.h"

extern "C" {
double ves_icall_System_Math_Round (double);
double ves_icall_System_Math_Round2 (double, gint32, guint8);
double ves_icall_System_Math_Pow (double, double);
double ves_icall_System_Math_Atan2 (double, double);
double ves_icall_System_Math_Log (double);
double ves_icall_System_Math_Log10 (double);
double ves_icall_System_Math_Sqrt (double);
double ves_icall_System_Math_Acos (double);
double ves_icall_System_Math_Asin (double);
double ves_icall_System_Math_Floor (double);
}

namespace {

// Copies the representation of the double into an integer, so comparing two results becomes an
// integer comparison. As doubles, 0.0 equals -0.0 and a NaN never equals itself; as bits, the
// zeros differ in the top bit and a NaN matches the same NaN.
guint64
bits (double d)
{
	guint64 b;
	memcpy (&b, &d, sizeof (b));
	return b;
}

// Built from its bit pattern because the comparison covers sign and payload: a NaN result with the
// sign bit set would not match this one.
const double kNaN = [] {
	guint64 b = 0x7FF8000000000000ULL;
	double d;
	memcpy (&d, &b, sizeof (d));
	return d;
}();
const double kInf = HUGE_VAL;

struct Case {
	const char *what;
	double result;
	double expected;
};

// Several rows expect something other than the C library's answer. C gives 1 for pow (NaN, 0) and
// pow (1, +inf), and keeps the negative zero in pow (-0.0, 3) and atan2 (-0.0, 1); here the first
// two are NaN and the last two positive zero.
TEST (IcallMath, EdgesByBitPattern)
{
	// The calls run while this array is initialised, so every result exists before the first
	// comparison.
	const Case cases [] = {
		{ "Round(2.5)", ves_icall_System_Math_Round (2.5), 2.0 },
		{ "Round(-2.5)", ves_icall_System_Math_Round (-2.5), -2.0 },
		{ "Round(3.5)", ves_icall_System_Math_Round (3.5), 4.0 },
		{ "Round(2.4999)", ves_icall_System_Math_Round (2.4999), 2.0 },
		{ "Round(NaN)", ves_icall_System_Math_Round (kNaN), kNaN },
		{ "Round2(2.345, 2, even)", ves_icall_System_Math_Round2 (2.345, 2, 0), rint (2.345 * 100) / 100 },
		{ "Round2(2.345, 2, away)", ves_icall_System_Math_Round2 (2.345, 2, 1), round (2.345 * 100) / 100 },
		{ "Round2(+inf)", ves_icall_System_Math_Round2 (kInf, 2, 0), kInf },
		{ "Pow(NaN, 0)", ves_icall_System_Math_Pow (kNaN, 0), kNaN },
		{ "Pow(1, +inf)", ves_icall_System_Math_Pow (1, kInf), kNaN },
		{ "Pow(-1, -inf)", ves_icall_System_Math_Pow (-1, -kInf), kNaN },
		{ "Pow(-1, 2^60)", ves_icall_System_Math_Pow (-1, 1152921504606846976.0), 1.0 },
		{ "Pow(-1e300, 1e300)", ves_icall_System_Math_Pow (-1e300, 1e300), kInf },
		{ "Pow(-1e300, -1e300)", ves_icall_System_Math_Pow (-1e300, -1e300), 0.0 },
		{ "Pow(-8, 1/3)", ves_icall_System_Math_Pow (-8, 1.0 / 3), kNaN },
		{ "Pow(-0, 3)", ves_icall_System_Math_Pow (-0.0, 3), 0.0 },
		{ "Pow(2, 10)", ves_icall_System_Math_Pow (2, 10), 1024.0 },
		{ "Atan2(+inf, -inf)", ves_icall_System_Math_Atan2 (kInf, -kInf), kNaN },
		{ "Atan2(-0, 1)", ves_icall_System_Math_Atan2 (-0.0, 1), 0.0 },
		{ "Log(-0)", ves_icall_System_Math_Log (-0.0), -kInf },
		{ "Log(-1)", ves_icall_System_Math_Log (-1), kNaN },
		{ "Log10(-1)", ves_icall_System_Math_Log10 (-1), kNaN },
		{ "Log10(1000)", ves_icall_System_Math_Log10 (1000), 3.0 },
		{ "Sqrt(-0)", ves_icall_System_Math_Sqrt (-0.0), -0.0 },
		{ "Sqrt(-1)", ves_icall_System_Math_Sqrt (-1), kNaN },
		{ "Acos(1.0000001)", ves_icall_System_Math_Acos (1.0000001), kNaN },
		{ "Asin(-1.5)", ves_icall_System_Math_Asin (-1.5), kNaN },
		{ "Floor(-0.5)", ves_icall_System_Math_Floor (-0.5), -1.0 },
	};
	// EXPECT rather than ASSERT, so one bad row does not hide the rows after it.
	for (const Case &c : cases)
		EXPECT_EQ (bits (c.result), bits (c.expected)) << c.what << " gave " << c.result;
}

} // namespace
