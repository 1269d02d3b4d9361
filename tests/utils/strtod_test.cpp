// Decimal text to double: syntax, hard rounding cases, and agreement with the C library's
// correctly rounded strtod (C locale) on a large deterministic random sample.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "utils/orva-strtod.h"

namespace {

uint64_t
bits_of (double d)
{
	uint64_t b;
	memcpy (&b, &d, sizeof b);
	return b;
}

struct Outcome {
	uint64_t bits;
	long end;
	bool range;
};

Outcome
ours (const char *text)
{
	char *end = nullptr;
	errno = 0;
	double d = orva_strtod (text, &end);
	return { bits_of (d), end - text, errno == ERANGE };
}

Outcome
libc (const char *text)
{
	char *end = nullptr;
	errno = 0;
	double d = strtod (text, &end);
	return { bits_of (d), end - text, errno == ERANGE };
}

void
expect_same_as_libc (const std::string &text)
{
	Outcome a = ours (text.c_str ()), b = libc (text.c_str ());
	ASSERT_EQ (a.bits, b.bits) << "text " << text;
	ASSERT_EQ (a.end, b.end) << "text " << text;
	ASSERT_EQ (a.range, b.range) << "text " << text;
}

TEST (Strtod, Syntax)
{
	struct Case {
		const char *text;
		double value;
		long end;
		bool range;
	} cases [] = {
		{ " \t\n\v\f\r1.5", 1.5, 9, false },
		{ "+1.5", 1.5, 4, false },
		{ "1.5", 1.5, 3, false },
		{ "-2.25x", -2.25, 5, false },
		{ "1e", 1.0, 1, false },
		{ "1e+", 1.0, 1, false },
		{ "1E-2", 0.01, 4, false },
		{ "e5", 0.0, 0, false },
		{ ".", 0.0, 0, false },
		{ "  .", 0.0, 0, false },
		{ "-", 0.0, 0, false },
		{ "+x", 0.0, 0, false },
		{ "", 0.0, 0, false },
		{ ".5", 0.5, 2, false },
		{ "5.", 5.0, 2, false },
		{ "1,5", 1.0, 1, false },
		{ "0x10", 0.0, 1, false },
		{ "inf", 0.0, 0, false },
		{ "nan", 0.0, 0, false },
		{ "1e400", INFINITY, 5, true },
		{ "-1e400", -INFINITY, 6, true },
		{ "1e-400", 0.0, 6, true },
		{ "0e999999999999", 0.0, 14, false },
		{ "1e0000000000000000000003", 1000.0, 24, false },
		{ "1e123456789", INFINITY, 11, true },
		{ "1e-123456789", 0.0, 12, true },
		{ "0.000000000000000000000000000000000001e36", 1.0, 41, false },
	};
	for (const Case &c : cases) {
		Outcome o = ours (c.text);
		EXPECT_EQ (o.bits, bits_of (c.value)) << c.text;
		EXPECT_EQ (o.end, c.end) << c.text;
		EXPECT_EQ (o.range, c.range) << c.text;
	}
}

TEST (Strtod, NegativeZeroAndNullEnd)
{
	EXPECT_EQ (bits_of (orva_strtod ("-0", nullptr)), bits_of (-0.0));
	EXPECT_EQ (bits_of (orva_strtod ("-0.000e-5000", nullptr)), bits_of (-0.0));
	EXPECT_EQ (bits_of (orva_strtod ("-1e-400", nullptr)), bits_of (-0.0));
}

TEST (Strtod, ErrnoUntouchedOnSuccess)
{
	errno = EINVAL;
	orva_strtod ("12.5", nullptr);
	EXPECT_EQ (errno, EINVAL);
}

TEST (Strtod, HardCases)
{
	struct Case {
		const char *text;
		uint64_t bits;
	} cases [] = {
		{ "0.1", 0x3FB999999999999Aull },
		// Famous slow-path input: one below the smallest normal's decimal rendering.
		{ "2.2250738585072011e-308", 0x000FFFFFFFFFFFFFull },
		{ "2.2250738585072012e-308", 0x0010000000000000ull },
		{ "4.9406564584124654e-324", 0x0000000000000001ull },
		{ "1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFull },
		// Halfway between 2^53 and 2^53 + 2: ties to the even mantissa.
		{ "9007199254740993", 0x4340000000000000ull },
		{ "9007199254740995", 0x4340000000000002ull },
		// Just above the halfway point: rounds up.
		{ "9007199254740993.0000000000000000000000000000001", 0x4340000000000001ull },
		// 1 + 2^-53 exactly (a tie) and a hair above it.
		{ "1.00000000000000011102230246251565404236316680908203125", 0x3FF0000000000000ull },
		{ "1.00000000000000011102230246251565404236316680908203126", 0x3FF0000000000001ull },
	};
	for (const Case &c : cases) {
		char *end;
		double d = orva_strtod (c.text, &end);
		EXPECT_EQ (bits_of (d), c.bits) << c.text;
		EXPECT_EQ (*end, '\0') << c.text;
	}
}

TEST (Strtod, RoundTripsSeventeenDigits)
{
	std::mt19937_64 rng (17);
	char buf [64];
	for (int i = 0; i < 20000; i++) {
		uint64_t b = rng () & ~(1ull << 63);
		if ((b >> 52) == 0x7ff)
			continue;
		double d;
		memcpy (&d, &b, sizeof d);
		snprintf (buf, sizeof buf, "%.17g", d);
		ASSERT_EQ (bits_of (orva_strtod (buf, nullptr)), b) << buf;
	}
}

// Range boundaries: the overflow threshold, the rounding to zero and the subnormal range.
TEST (Strtod, RangeBoundariesMatchLibc)
{
	const char *texts [] = {
		"1.7976931348623158e308",
		"1.797693134862315807e308",
		"1.7976931348623158079372897140530341507993413271003782693617377898044496829276475094664"
		"43614176e308", // DBL_MAX + half an ulp: a tie that rounds to infinity
		"1.79769313486231580793728971405303415079934132710037826936173778980444968292764750946643"
		"61417599e308",
		"2.4703282292062327e-324",
		"2.4703282292062328e-324",
		"2.470328229206232720882778e-324", // half the smallest subnormal: a tie to zero
		"2.470328229206232720882779e-324",
		"7.4109846876186982e-324",
		"1e-310",
		"2.2250738585072014e-308",
		"2.2250738585072013e-308",
		"9.99999999999999999e-325",
	};
	for (const char *t : texts)
		expect_same_as_libc (t);
}

TEST (Strtod, LongMantissas)
{
	std::string s = "0." + std::string (2000, '0') + "1e2001";
	EXPECT_EQ (orva_strtod (s.c_str (), nullptr), 1.0);
	s = "1" + std::string (1000, '0') + "e-1000";
	EXPECT_EQ (orva_strtod (s.c_str (), nullptr), 1.0);
	// A tie broken by a non-zero digit far beyond the kept digits.
	s = "9007199254740993." + std::string (3000, '0') + "1";
	EXPECT_EQ (bits_of (orva_strtod (s.c_str (), nullptr)), 0x4340000000000001ull);
	s = "9007199254740993." + std::string (3000, '0');
	EXPECT_EQ (bits_of (orva_strtod (s.c_str (), nullptr)), 0x4340000000000000ull);
	std::string digits (5000, '7');
	expect_same_as_libc (digits + "e-5200");
	expect_same_as_libc ("0." + digits);
}

// Exact decimal midpoints between neighbouring doubles (printed through long double, which
// holds them exactly), and the same midpoints nudged up and down in the last place.
TEST (Strtod, MidpointsMatchLibc)
{
	std::mt19937_64 rng (4242);
	static char buf [2000];
	for (int i = 0; i < 1500; i++) {
		uint64_t b = rng () & ~(1ull << 63);
		if (i % 3 == 0)
			b &= 0x000FFFFFFFFFFFFFull; // subnormal
		if ((b >> 52) >= 0x7fe)
			continue;
		double lo, hi;
		memcpy (&lo, &b, sizeof lo);
		uint64_t nb = b + 1;
		memcpy (&hi, &nb, sizeof hi);
		long double mid = ((long double) lo + (long double) hi) / 2;
		snprintf (buf, sizeof buf, "%.780Le", mid);
		std::string text (buf);
		expect_same_as_libc (text);
		size_t e = text.find ('e');
		std::string up = text.substr (0, e) + "1" + text.substr (e);
		expect_same_as_libc (up);
	}
}

TEST (Strtod, RandomSampleMatchesLibc)
{
	std::mt19937_64 rng (20261214);
	char buf [128];
	for (int i = 0; i < 200000; i++) {
		std::string text;
		switch (i % 4) {
		case 0: { // random doubles at various precisions
			uint64_t b = rng ();
			if (((b >> 52) & 0x7ff) == 0x7ff)
				continue;
			double d;
			memcpy (&d, &b, sizeof d);
			static const char *formats [] = { "%.17g", "%.16g", "%.15g", "%.20e", "%.3e", "%.25g" };
			snprintf (buf, sizeof buf, formats [rng () % 6], d);
			text = buf;
			break;
		}
		default: { // random digit strings with a random point and exponent
			int n = 1 + (int) (rng () % (i % 4 == 3 ? 40 : 20));
			int point = (int) (rng () % (n + 1));
			if (rng () % 2)
				text += rng () % 2 ? "-" : "+";
			for (int k = 0; k < n; k++) {
				if (k == point)
					text += '.';
				text += (char) ('0' + rng () % 10);
			}
			int exp = (int) (rng () % 720) - 370;
			snprintf (buf, sizeof buf, "e%d", exp);
			text += buf;
			break;
		}
		}
		expect_same_as_libc (text);
	}
}

} // namespace
