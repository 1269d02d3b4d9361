// Decimal arithmetic: edge cases of alignment, rounding, overflow, division and conversions, and
// random operations against the SDK runtime's results.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/globalization/decimal.h"

namespace {

// The mantissa is hi x 2^64 + lo64 and the value is that over 10^scale, so dec (25, 0, 1, true) is
// -2.5. The scale sits in bits 16 to 23 of flags and the sign in bit 31. The scale is not checked,
// so tests must pass 0 to 28.
OrvaDecimal
dec (guint64 lo64, guint32 hi, int scale, bool negative = false)
{
	OrvaDecimal d;
	d.lo32 = (guint32) lo64;
	d.mid32 = (guint32) (lo64 >> 32);
	d.hi32 = hi;
	d.flags = ((guint32) scale << 16) | (negative ? 0x80000000u : 0);
	return d;
}

// The mask is needed because the sign bit also moves down with the shift and would otherwise be
// part of the result.
int
scale_of (const OrvaDecimal &d)
{
	return (d.flags >> 16) & 0xFF;
}
bool
negative (const OrvaDecimal &d)
{
	return (d.flags >> 31) != 0;
}
guint64
low64 (const OrvaDecimal &d)
{
	return ((guint64) d.mid32 << 32) | d.lo32;
}

// The decimal's text: mantissa digits with the point placed by the scale.
std::string
text (const OrvaDecimal &d)
{
	// The division below consumes the words, so it works on a copy.
	guint32 w [3] = { d.lo32, d.mid32, d.hi32 };
	std::string digits;
	// Each pass divides the 96-bit mantissa by ten, top word first, and puts the remainder in
	// front of the digits: 25 yields 5, then 2. The remainder stays below 10, so each partial
	// quotient fits in 32 bits.
	while (w [0] || w [1] || w [2]) {
		guint64 r = 0;
		for (int i = 2; i >= 0; i--) {
			guint64 cur = (r << 32) | w [i];
			w [i] = (guint32) (cur / 10);
			r = cur % 10;
		}
		digits.insert (digits.begin (), (char) ('0' + r));
	}
	int scale = scale_of (d);
	// At least one digit must stand before the point. 5 at scale 2 is padded to "005" and becomes
	// "0.05"; a zero mantissa starts with no digits and becomes "0" at scale 0. Trailing zeros are
	// kept, so comparing texts checks the scale too.
	while ((int) digits.size () <= scale)
		digits.insert (digits.begin (), '0');
	if (scale)
		digits.insert (digits.size () - scale, ".");
	return (negative (d) ? "-" : "") + digits;
}

// Builds a string without the runtime's allocator. calloc clears the header and leaves a
// terminating zero unit after the characters. Each byte is widened to one UTF-16 unit, so the
// input must be ASCII.
OrvaString *
str (const char *s)
{
	size_t n = strlen (s);
	OrvaString *r = (OrvaString *) calloc (1, sizeof (OrvaString) + 2 * (n + 1));
	r->length = (gint32) n;
	for (size_t i = 0; i < n; i++)
		r->chars [i] = (gunichar2) s [i];
	return r;
}

TEST (DecimalArithmetic, AdditionAlignsScalesAndRoundsPast96Bits)
{
	OrvaDecimal a = dec (10, 0, 1), b = dec (200, 0, 2);
	// The operand with the smaller scale is brought to the larger one: 1.0 becomes 100 at scale 2,
	// and 100 + 200 gives 3.00. The sum replaces the first operand.
	ASSERT_EQ (0, orva_decimalIncr (&a, &b));
	EXPECT_EQ ("3.00", text (a));

	// (2^96 - 1) / 10 + (2^96 - 1) / 10 needs 97 bits at scale 1: one decimal goes, ties to even.
	OrvaDecimal max1 = dec (~0ull, ~0u, 1), max1b = max1;
	// The doubled mantissa is 158456325028528675187087900670. Its last digit is 0, so dropping it
	// to get back into 96 bits loses nothing here.
	ASSERT_EQ (0, orva_decimalIncr (&max1, &max1b));
	EXPECT_EQ ("15845632502852867518708790067", text (max1));

	// A dropped decimal of exactly one half goes to the even neighbour.
	struct {
		guint64 b;
		const char *want;
	} ties [] = {
		{ 10, "7922816251426433759354395034" },
		{ 20, "7922816251426433759354395036" },
	};
	// With 10 the mantissa sum ends in 50345 and the dropped 5 leaves the even 5034; with 20 it
	// ends in 50355 and 5035 rises to 5036. Rounding halves up would fail the first row, and
	// truncating would fail the second.
	for (auto &t : ties) {
		OrvaDecimal a = dec (~0ull, ~0u, 1), b = dec (t.b, 0, 1);
		ASSERT_EQ (0, orva_decimalIncr (&a, &b));
		EXPECT_EQ (t.want, text (a));
	}

	OrvaDecimal max0 = dec (~0ull, ~0u, 0), one = dec (1, 0, 0), before = max0;
	// At scale 0 there is no decimal left to give up, so the 97th bit is an overflow, code 2. The
	// first operand must then keep its old value.
	EXPECT_EQ (2, orva_decimalIncr (&max0, &one));
	EXPECT_EQ (0, memcmp (&before, &max0, sizeof before));

	// 5 - 7 flips the sign.
	OrvaDecimal five = dec (5, 0, 0), minus7 = dec (7, 0, 0, true);
	ASSERT_EQ (0, orva_decimalIncr (&five, &minus7));
	EXPECT_EQ ("-2", text (five));
}

TEST (DecimalArithmetic, RoundingGoesToTheEvenNeighbour)
{
	struct {
		guint64 m;
		int scale;
		bool neg;
		int decimals;
		const char *want;
	} cases [] = {
		{ 25, 1, false, 0, "2" },
		{ 35, 1, false, 0, "4" },
		{ 25, 1, true, 0, "-2" },
		{ 251, 2, false, 1, "2.5" },
		{ 2500001, 6, false, 0, "3" },
		{ 12345, 4, false, 2, "1.23" },
		{ 15, 1, false, 5, "1.5" },
		// Not a tie: a digit below the last dropped 5 makes it more than half.
		{ 25000000001ull, 10, false, 0, "3" },
		{ 25000000001ull, 10, true, 0, "-3" },
		{ 25000000000ull, 10, false, 0, "2" },
	};
	// The magnitude is rounded and the sign put back, so 2.5 and -2.5 give 2 and -2, while 3.5
	// gives 4. Asking for more decimals than the number has, as in 1.5 to five places, leaves its
	// scale alone.
	for (auto &c : cases) {
		OrvaDecimal d = dec (c.m, 0, c.scale, c.neg);
		ASSERT_EQ (0, orva_decimalRound (&d, c.decimals));
		EXPECT_EQ (c.want, text (d)) << c.m << " scale " << c.scale;
	}
}

TEST (DecimalArithmetic, MultiplicationScalesAndOverflows)
{
	OrvaDecimal a = dec (15, 0, 1), b = dec (15, 0, 1, true);
	// Mantissas multiply and scales add: 15 x 15 = 225 at scale 1 + 1 = 2, negative because the
	// signs differ.
	ASSERT_EQ (0, orva_decimalMult (&a, &b));
	EXPECT_EQ ("-2.25", text (a));

	// 1e-28 squared underflows to a zero.
	OrvaDecimal tiny = dec (1, 0, 28), tiny2 = tiny;
	// The product would need scale 56, far past the limit of 28. Only the mantissa is checked, so
	// the scale and sign of this zero are left open.
	ASSERT_EQ (0, orva_decimalMult (&tiny, &tiny2));
	EXPECT_EQ (0u, tiny.lo32 | tiny.mid32 | tiny.hi32);

	OrvaDecimal big = dec (~0ull, ~0u, 0), two = dec (2, 0, 0), before = big;
	EXPECT_EQ (2, orva_decimalMult (&big, &two));
	EXPECT_EQ (0, memcmp (&before, &big, sizeof big));
}

TEST (DecimalArithmetic, DivisionCases)
{
	OrvaDecimal a = dec (12345, 0, 2), mina = dec (12345, 0, 2, true), c;
	ASSERT_EQ (0, orva_decimalDiv (&c, &a, &a));
	EXPECT_EQ ("1", text (c));
	ASSERT_EQ (0, orva_decimalDiv (&c, &a, &mina));
	EXPECT_EQ ("-1", text (c));
	// Equal values of different scales, and exact quotients, keep the operands' scale and no
	// trailing zeros beyond it.
	struct {
		// The scale to keep is the dividend's minus the divisor's, but not below 0: 1.00 / 1 keeps
		// two decimals, 3 / 3.00 keeps none. The quotient gets more only where it needs them, as 1
		// / 4 does. In the last row 27 - 3 leaves 24 decimals.
		guint64 a;
		int sa;
		guint64 b;
		int sb;
		const char *want;
	} exact [] = {
		{ 100, 2, 1, 0, "1.00" },
		{ 3, 0, 300, 2, "1" },
		{ 20, 1, 2, 0, "1.0" },
		{ 1, 0, 4, 0, "0.25" },
		{ 10, 0, 4, 0, "2.5" },
		{ 3122654457ull * 1454, 27, 1454, 3, "0.000000000000003122654457" },
	};
	for (auto &e : exact) {
		OrvaDecimal x = dec (e.a, 0, e.sa), y = dec (e.b, 0, e.sb);
		ASSERT_EQ (0, orva_decimalDiv (&c, &x, &y)) << e.want;
		EXPECT_EQ (e.want, text (c));
	}

	OrvaDecimal zero = dec (0, 0, 0), five = dec (5, 0, 0);
	// Code 5 reports a zero divisor, and this check comes ahead of the one for a zero dividend, so
	// 0 / 0 fails as well.
	EXPECT_EQ (5, orva_decimalDiv (&c, &zero, &zero));
	EXPECT_EQ (5, orva_decimalDiv (&c, &five, &zero));
	EXPECT_EQ (5, orva_decimalIntDiv (&c, &five, &zero));

	// A zero dividend leaves the record as passed.
	OrvaDecimal seven = dec (7, 0, 0), marker = dec (99, 0, 3);
	ASSERT_EQ (0, orva_decimalDiv (&marker, &zero, &seven));
	EXPECT_EQ ("0.099", text (marker));

	OrvaDecimal one = dec (1, 0, 0), three = dec (3, 0, 0);
	// A quotient that does not end is carried to the limit of 28 decimals; one that ends, such as
	// 1 / 8 below, is not padded to that length.
	ASSERT_EQ (0, orva_decimalDiv (&c, &one, &three));
	EXPECT_EQ ("0.3333333333333333333333333333", text (c));
	OrvaDecimal eight = dec (8, 0, 0);
	ASSERT_EQ (0, orva_decimalDiv (&c, &one, &eight));
	EXPECT_EQ ("0.125", text (c));

	// Integer division keeps the dividend's sign.
	OrvaDecimal m7 = dec (7, 0, 0, true), two = dec (2, 0, 0), m2 = dec (2, 0, 0, true);
	c = dec (0, 0, 0);
	// -7 / 2 is -3.5, which is cut towards zero to -3; a floor would give -4.
	ASSERT_EQ (0, orva_decimalIntDiv (&c, &m7, &two));
	EXPECT_EQ ("-3", text (c));
	ASSERT_EQ (0, orva_decimalIntDiv (&c, &seven, &m2));
	EXPECT_EQ ("3", text (c));

	OrvaDecimal big = dec (~0ull, ~0u, 0), half = dec (5, 0, 1);
	// Dividing by 0.5 doubles the largest mantissa, which no longer fits in 96 bits.
	EXPECT_EQ (2, orva_decimalDiv (&c, &big, &half));

	// A dividend whose top word is zero but whose middle word is not keeps the quotient's full
	// precision: the last digit rounds as the reference does.
	OrvaDecimal x = dec (0xdbbcf07feull, 0, 18), y = dec (0x0004e7f2123a23d4ull, 0, 25);
	ASSERT_EQ (0, orva_decimalDiv (&c, &x, &y));
	EXPECT_EQ ("427.1441691223649258372263114", text (c));
}

TEST (DecimalArithmetic, FloorAndTruncate)
{
	struct {
		guint64 m;
		int scale;
		bool neg;
		int floor;
		const char *want;
	} cases [] = {
		{ 15, 1, true, 1, "-2" },
		{ 15, 1, true, 0, "-1" },
		{ 10, 1, true, 1, "-1" },
		{ 15, 1, false, 1, "1" },
		{ 7, 0, true, 1, "-7" },
		{ 123456789012345ull, 14, true, 1, "-2" },
	};
	// With floor set, a negative number that loses a nonzero fraction moves one further from zero:
	// -1.5 gives -2, while -1.0 stays -1. Without it, -1.5 is cut to -1.
	for (auto &c : cases) {
		OrvaDecimal d = dec (c.m, 0, c.scale, c.neg);
		orva_decimalFloorAndTrunc (&d, c.floor);
		EXPECT_EQ (c.want, text (d)) << c.m;
		EXPECT_EQ (0, scale_of (d));
	}
}

TEST (DecimalArithmetic, CompareIgnoresScaleAndZeroSign)
{
	OrvaDecimal a = dec (10, 0, 1), b = dec (100, 0, 2);
	EXPECT_EQ (0, orva_decimalCompare (&a, &b));
	OrvaDecimal pz = dec (0, 0, 0), nz = dec (0, 0, 3, true);
	EXPECT_EQ (0, orva_decimalCompare (&pz, &nz));
	OrvaDecimal m5 = dec (5, 0, 0, true), m3 = dec (3, 0, 0, true), big = dec (1, 1, 0);
	// For two negatives the order of the magnitudes is reversed. The result is exactly -1, 0 or 1,
	// not just a number of the right sign.
	EXPECT_EQ (-1, orva_decimalCompare (&m5, &m3));
	EXPECT_EQ (1, orva_decimalCompare (&m3, &m5));
	EXPECT_EQ (1, orva_decimalCompare (&big, &a));
	EXPECT_EQ (-1, orva_decimalCompare (&m5, &pz));
}

TEST (DecimalConversions, ToAndFromDouble)
{
	OrvaDecimal tenth = dec (1, 0, 1);
	EXPECT_EQ (0.1, orva_decimal2double (&tenth));
	OrvaDecimal z = dec (0, 0, 5);
	EXPECT_EQ (0.0, orva_decimal2double (&z));
	OrvaDecimal neg = dec (25, 0, 1, true);
	EXPECT_EQ (-2.5, orva_decimal2double (&neg));

	OrvaDecimal d;
	// The double nearest 0.6 is slightly below it. Rounding to 15 significant digits removes that
	// error, and trailing zeros go too, so 6.0 comes out as "6".
	ASSERT_EQ (0, orva_double2decimal (&d, 0.6, 15));
	EXPECT_EQ ("0.6", text (d));
	ASSERT_EQ (0, orva_double2decimal (&d, 6.0, 15));
	EXPECT_EQ ("6", text (d));
	ASSERT_EQ (0, orva_double2decimal (&d, -1234.5, 15));
	EXPECT_EQ ("-1234.5", text (d));
	// The largest decimal is about 7.9e28. NaN and infinity have no decimal form and report the
	// same code 2.
	EXPECT_EQ (2, orva_double2decimal (&d, 1e30, 15));
	EXPECT_EQ (2, orva_double2decimal (&d, __builtin_nan (""), 15));
	EXPECT_EQ (2, orva_double2decimal (&d, __builtin_inf (), 15));
	// The old content is nonzero in value, scale and sign, to prove that a number too small for a
	// decimal overwrites the whole record with a positive zero.
	d = dec (5, 0, 3, true);
	ASSERT_EQ (0, orva_double2decimal (&d, -1e-30, 15));
	EXPECT_EQ (0u, d.flags | d.lo32 | d.mid32 | d.hi32);
}

TEST (DecimalConversions, DigitStrings)
{
	OrvaDecimal d;
	std::string nines (29, '9');
	// The third argument counts the digits before the point and the fourth is the sign. 29 nines
	// exceed 2^96 - 1, so the last decimal is dropped and the carry runs through to 10 with 27
	// decimals. With all 29 digits before the point there is nothing to drop, hence the overflow
	// below.
	ASSERT_EQ (0, orva_string2decimal (&d, str (nines.c_str ()), 1, 0));
	EXPECT_EQ ("10.000000000000000000000000000", text (d));
	EXPECT_EQ (27, scale_of (d));
	EXPECT_EQ (2, orva_string2decimal (&d, str (nines.c_str ()), 29, 0));

	// A lone 5 as the 30th significant digit rounds to even.
	std::string even = "1" + std::string (27, '0') + "2" + "5";
	ASSERT_EQ (0, orva_string2decimal (&d, str (even.c_str ()), 1, 0));
	EXPECT_EQ ("1.0000000000000000000000000002", text (d));
	std::string odd = "1" + std::string (27, '0') + "3" + "5";
	ASSERT_EQ (0, orva_string2decimal (&d, str (odd.c_str ()), 1, 0));
	EXPECT_EQ ("1.0000000000000000000000000004", text (d));
	std::string above = odd + "01";
	ASSERT_EQ (0, orva_string2decimal (&d, str (above.c_str ()), 1, 1));
	EXPECT_EQ ("-1.0000000000000000000000000004", text (d));

	ASSERT_EQ (0, orva_string2decimal (&d, str ("12345"), 3, 1));
	EXPECT_EQ ("-123.45", text (d));
	// A character that is not a digit gives code 2, the same as an overflow, while an empty string
	// is a valid zero.
	EXPECT_EQ (2, orva_string2decimal (&d, str ("12a"), 1, 0));
	ASSERT_EQ (0, orva_string2decimal (&d, str (""), 0, 0));
	EXPECT_EQ (0u, d.flags | d.lo32);
}

TEST (DecimalConversions, ToInt64RoundsAndChecksRange)
{
	gint64 r = 0;
	guint64 u = 0;
	// 2^63 - 0.5 rounds up to 2^63.
	// 2^63 x 10 - 5 at scale 1; 2^63 x 10 = 2^64 x 5.
	OrvaDecimal near = dec (0ull - 5, 4, 1);
	// The range has to be checked after rounding, since the value is still below 2^63 before it.
	EXPECT_EQ (2, orva_decimal2Int64 (&near, &r));
	OrvaDecimal minimum = dec (0x8000000000000000ull, 0, 0, true);
	// The negative side reaches one further than the positive: -2^63 fits although 2^63 does not.
	ASSERT_EQ (0, orva_decimal2Int64 (&minimum, &r));
	EXPECT_EQ ((gint64) 0x8000000000000000ull, r);
	OrvaDecimal m27 = dec (27, 0, 1, true);
	ASSERT_EQ (0, orva_decimal2Int64 (&m27, &r));
	EXPECT_EQ (-3, r);
	EXPECT_EQ (2, orva_decimal2UInt64 (&m27, &u));
	OrvaDecimal big = dec (~0ull, 0, 0);
	ASSERT_EQ (0, orva_decimal2UInt64 (&big, &u));
	EXPECT_EQ (~0ull, u);
	EXPECT_EQ (2, orva_decimal2Int64 (&big, &r));
}

TEST (DecimalArithmetic, SetExponentRescales)
{
	// The value is multiplied by 10^exponent: inside 0..28 only the scale changes.
	OrvaDecimal d = dec (12345, 0, 2);
	// 123.45 x 10 only lowers the scale from 2 to 1. Where the scale would fall below 0, as for 5
	// x 10^3, the mantissa is multiplied instead, and that can overflow.
	ASSERT_EQ (0, orva_decimalSetExponent (&d, 1));
	EXPECT_EQ ("1234.5", text (d));
	d = dec (5, 0, 0);
	ASSERT_EQ (0, orva_decimalSetExponent (&d, -2));
	EXPECT_EQ ("0.05", text (d));
	d = dec (5, 0, 0);
	ASSERT_EQ (0, orva_decimalSetExponent (&d, 3));
	EXPECT_EQ ("5000", text (d));
	d = dec (5, 0, 28);
	// Scale 29 is not allowed, so the mantissa 5 is divided by ten. The result, 0.5, is a tie and
	// goes to the even 0, still at scale 28.
	ASSERT_EQ (0, orva_decimalSetExponent (&d, -1));
	EXPECT_EQ ("0.0000000000000000000000000000", text (d));
	d = dec (~0ull, ~0u, 0);
	EXPECT_EQ (2, orva_decimalSetExponent (&d, 1));
}

// "lo:mid:hi:flags" in hexadecimal.
OrvaDecimal
parse_words (const std::string &s)
{
	// The words stand in the same order in which the reference test prints its results.
	OrvaDecimal d;
	unsigned lo, mid, hi, flags;
	EXPECT_EQ (4, sscanf (s.c_str (), "%x:%x:%x:%x", &lo, &mid, &hi, &flags)) << s;
	d.lo32 = lo;
	d.mid32 = mid;
	d.hi32 = hi;
	d.flags = flags;
	return d;
}

TEST (DecimalArithmetic, RandomOperationsMatchTheReferenceResults)
{
	FILE *f = fopen (DECIMAL_CASES, "r");
	ASSERT_NE (nullptr, f);
	char op [16], a_text [64], b_text [64], want [64];
	int cases = 0, wrong = 0;
	// The widths leave room for the terminator in each buffer. The loop also ends at a malformed
	// line, which is why the number of cases is checked afterwards.
	while (fscanf (f, "%15s %63s %63s %63s", op, a_text, b_text, want) == 4) {
		cases++;
		// c starts as zero because a division with a zero dividend does not write its result.
		OrvaDecimal a = parse_words (a_text), c = { 0, 0, 0, 0 };
		int rc;
		// For a rounding the second field is a plain count of decimals, not a decimal in words, so
		// it must not go through parse_words.
		if (!strcmp (op, "round")) {
			rc = orva_decimalRound (&a, atoi (b_text));
			c = a;
		} else {
			OrvaDecimal b = parse_words (b_text);
			if (!strcmp (op, "add")) {
				rc = orva_decimalIncr (&a, &b);
				c = a;
			} else if (!strcmp (op, "mul")) {
				rc = orva_decimalMult (&a, &b);
				c = a;
			} else {
				rc = orva_decimalDiv (&c, &a, &b);
			}
		}
		std::string got;
		if (rc == 2)
			got = "overflow";
		else if (rc == 5)
			got = "divzero";
		else if (rc)
			got = "code " + std::to_string (rc);
		else {
			char buf [64];
			// Results are compared as text, so padding and letter case must match the reference
			// file. Since flags are printed too, a right value with another scale or sign of zero
			// counts as wrong.
			snprintf (buf, sizeof buf, "%08x:%08x:%08x:%08x", c.lo32, c.mid32, c.hi32, c.flags);
			got = buf;
		}
		if (got != want) {
			wrong++;
			ADD_FAILURE () << op << " " << a_text << " " << b_text << ": got " << got << ", want " << want;
		}
	}
	fclose (f);
	EXPECT_EQ (600, cases);
	EXPECT_EQ (0, wrong);
}

} // namespace
