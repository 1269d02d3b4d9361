/*
 * Decimal text to double, correctly rounded (ties to even).
 *
 * Short inputs take the classic exact fast path: an integer below 10^15 times or divided by an
 * exactly representable power of ten is one correctly rounded double operation. Everything else
 * starts from a double estimate and is settled exactly: the candidate is compared with the
 * midpoints to its neighbours in big-integer arithmetic and moved one unit at a time until the
 * decimal value lies between them. The result is assembled from integer bits, so the host's
 * double format decides rounding, never an extended-precision register.
 *
 * Big integers live on the stack, so the conversion is reentrant.
 */
#include "orva-strtod.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "orva-strtod needs double arithmetic in SSE registers (-msse2 -mfpmath=sse)"
#endif

pthread_mutex_t orva_strtod_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

/* Midpoints between adjacent doubles have at most 768 significant decimal digits, so keeping
 * 800 digits plus one sticky non-zero digit for everything dropped decides every comparison
 * exactly as the full text would. */
constexpr int kMaxDigits = 800;

/* Decimal positions (value = 0.ddd x 10^pos) beyond which the result is certainly infinite or
 * certainly zero: 10^309 exceeds the largest double, 10^-325 is below half the smallest
 * subnormal. */
constexpr int kOverflowPos = 310;
constexpr int kUnderflowPos = -325;

/* Largest operand: about 2661 bits of digits against 2615 bits of 5^1126 plus shifts. */
constexpr int kLimbs = 128;

constexpr uint64_t kHidden = (uint64_t) 1 << 52;
constexpr int kMinExp = -1074; /* value = m * 2^e with m < 2^53; subnormals keep this e */
constexpr int kMaxExp = 971;

const double kPow10 [] = {
	1e0,
	1e1,
	1e2,
	1e3,
	1e4,
	1e5,
	1e6,
	1e7,
	1e8,
	1e9,
	1e10,
	1e11,
	1e12,
	1e13,
	1e14,
	1e15,
	1e16,
	1e17,
	1e18,
	1e19,
	1e20,
	1e21,
	1e22,
};

struct Big {
	int n; /* limbs in use; 0 is the value zero */
	uint32_t d [kLimbs];
};

[[noreturn]] void
big_overflow (void)
{
	/* Unreachable for the operand ranges above; stop rather than compute a wrong value. */
	abort ();
}

void
big_set_u64 (Big &b, uint64_t v)
{
	b.n = 0;
	while (v) {
		b.d [b.n++] = (uint32_t) v;
		v >>= 32;
	}
}

void
big_mul_add_small (Big &b, uint32_t mul, uint32_t add)
{
	uint64_t carry = add;
	for (int i = 0; i < b.n; i++) {
		uint64_t t = (uint64_t) b.d [i] * mul + carry;
		b.d [i] = (uint32_t) t;
		carry = t >> 32;
	}
	if (carry) {
		if (b.n == kLimbs)
			big_overflow ();
		b.d [b.n++] = (uint32_t) carry;
	}
}

void
big_mul_pow5 (Big &b, int k)
{
	const uint32_t p5_13 = 1220703125u; /* 5^13, the largest power of five below 2^32 */
	for (; k >= 13; k -= 13)
		big_mul_add_small (b, p5_13, 0);
	uint32_t rest = 1;
	while (k-- > 0)
		rest *= 5;
	if (rest != 1)
		big_mul_add_small (b, rest, 0);
}

void
big_shl (Big &b, int bits)
{
	if (b.n == 0 || bits == 0)
		return;
	int limbs = bits / 32, sh = bits % 32;
	int n = b.n + limbs + 1;
	if (n > kLimbs)
		big_overflow ();
	b.d [n - 1] = 0;
	for (int i = b.n - 1; i >= 0; i--) {
		uint64_t v = (uint64_t) b.d [i] << sh;
		b.d [i + limbs + 1] |= (uint32_t) (v >> 32);
		b.d [i + limbs] = (uint32_t) v;
	}
	for (int i = 0; i < limbs; i++)
		b.d [i] = 0;
	b.n = n;
	while (b.n > 0 && b.d [b.n - 1] == 0)
		b.n--;
}

/* out = a * v */
void
big_mul_u64 (Big &out, const Big &a, uint64_t v)
{
	uint32_t lo = (uint32_t) v, hi = (uint32_t) (v >> 32);
	if (a.n + 2 > kLimbs)
		big_overflow ();
	memset (out.d, 0, sizeof (uint32_t) * (a.n + 2));
	for (int i = 0; i < a.n; i++) {
		uint64_t t = (uint64_t) a.d [i] * lo + out.d [i];
		out.d [i] = (uint32_t) t;
		uint64_t carry = t >> 32;
		t = (uint64_t) a.d [i] * hi + out.d [i + 1] + carry;
		out.d [i + 1] = (uint32_t) t;
		out.d [i + 2] += (uint32_t) (t >> 32);
	}
	out.n = a.n + 2;
	while (out.n > 0 && out.d [out.n - 1] == 0)
		out.n--;
}

int
big_cmp (const Big &a, const Big &b)
{
	if (a.n != b.n)
		return a.n < b.n ? -1 : 1;
	for (int i = a.n - 1; i >= 0; i--)
		if (a.d [i] != b.d [i])
			return a.d [i] < b.d [i] ? -1 : 1;
	return 0;
}

/* Exact for v < 2^53; correctly rounded enough for an estimate above that. Only 32-bit signed
 * conversions, which SSE2 does directly. */
double
u64_to_double (uint64_t v)
{
	uint32_t lo = (uint32_t) v;
	double hi = (double) (int32_t) (v >> 43) * 8796093022208.0 /* 2^43 */
	        + (double) (int32_t) ((v >> 32) & 0x7ff) * 4294967296.0;
	return hi + ((double) (int32_t) (lo >> 16) * 65536.0 + (double) (int32_t) (lo & 0xffff));
}

double
double_from_bits (uint64_t bits)
{
	double d;
	memcpy (&d, &bits, sizeof d);
	return d;
}

uint64_t
bits_from_double (double d)
{
	uint64_t bits;
	memcpy (&bits, &d, sizeof bits);
	return bits;
}

/* The decimal value D * 10^E, D given by its digits, prepared for comparisons with m * 2^f. */
struct Exact {
	int e10;
	Big left; /* D * 5^E when E >= 0, else D */
	Big pow5; /* 5^-E when E < 0 */
};

/* Sign of D * 10^E - h * 2^f. */
int
compare_value (const Exact &x, uint64_t h, int f)
{
	Big a, b;
	if (x.e10 >= 0) {
		a = x.left;
		big_set_u64 (b, h);
	} else {
		a = x.left;
		big_mul_u64 (b, x.pow5, h);
	}
	if (x.e10 > f)
		big_shl (a, x.e10 - f);
	else
		big_shl (b, f - x.e10);
	return big_cmp (a, b);
}

/* digits[0..count) with a non-zero first and last digit; value = D * 10^e10, with
 * kUnderflowPos <= count + e10 <= kOverflowPos. Sets *range for results that overflow or
 * underflow inexactly. Returns the magnitude. */
double
convert (const char *digits, int count, int e10, bool *range)
{
	/* Fast path: D exact in a double, one correctly rounded multiply or divide. */
	if (count <= 15) {
		uint64_t d = 0;
		for (int i = 0; i < count; i++)
			d = d * 10 + (uint64_t) (digits [i] - '0');
		double x = u64_to_double (d);
		if (e10 >= 0 && e10 <= 22)
			return x * kPow10 [e10];
		if (e10 < 0 && e10 >= -22)
			return x / kPow10 [-e10];
		if (e10 > 22 && e10 <= 22 + 15 - count)
			return (x * kPow10 [e10 - 22]) * kPow10 [22]; /* the first product is an exact integer */
	}

	/* Estimate from the leading 19 digits, scaled in exact power-of-ten steps so that the
     * intermediate values stay normal until the last step; off by a few units at most. */
	int lead = count < 19 ? count : 19;
	uint64_t d19 = 0;
	for (int i = 0; i < lead; i++)
		d19 = d19 * 10 + (uint64_t) (digits [i] - '0');
	double est = u64_to_double (d19);
	int scale = e10 + (count - lead);
	while (scale > 0) {
		int c = scale < 22 ? scale : 22;
		est *= kPow10 [c];
		scale -= c;
	}
	while (scale < 0) {
		int c = -scale < 22 ? -scale : 22;
		est /= kPow10 [c];
		scale += c;
	}

	uint64_t m;
	int e;
	uint64_t bits = bits_from_double (est);
	int biased = (int) (bits >> 52) & 0x7ff;
	if (biased == 0x7ff) {
		m = 2 * kHidden - 1;
		e = kMaxExp;
	} else if (biased == 0) {
		m = bits & (kHidden - 1);
		e = kMinExp;
	} else {
		m = (bits & (kHidden - 1)) | kHidden;
		e = biased - 1075;
	}

	Exact x;
	x.e10 = e10;
	x.left.n = 0;
	for (int i = 0; i < count;) {
		uint32_t chunk = 0, mul = 1;
		for (int j = 0; j < 9 && i < count; j++, i++) {
			chunk = chunk * 10 + (uint32_t) (digits [i] - '0');
			mul *= 10;
		}
		if (x.left.n == 0)
			big_set_u64 (x.left, chunk);
		else
			big_mul_add_small (x.left, mul, chunk);
	}
	if (e10 >= 0) {
		big_mul_pow5 (x.left, e10);
	} else {
		big_set_u64 (x.pow5, 1);
		big_mul_pow5 (x.pow5, -e10);
	}

	/* Move the candidate until the value lies between the midpoints to its neighbours; a value
     * on a midpoint belongs to the even neighbour. */
	for (;;) {
		int up = compare_value (x, 2 * m + 1, e - 1);
		if (up > 0 || (up == 0 && (m & 1))) {
			if (++m == 2 * kHidden) {
				m = kHidden;
				if (++e > kMaxExp) {
					*range = true;
					return double_from_bits ((uint64_t) 0x7ff << 52);
				}
			}
			continue;
		}
		if (m == 0)
			break;
		int down;
		if (m == kHidden && e > kMinExp)
			down = compare_value (x, 4 * m - 1, e - 2); /* the lower neighbour is closer */
		else
			down = compare_value (x, 2 * m - 1, e - 1);
		if (down < 0 || (down == 0 && (m & 1))) {
			if (--m < kHidden && e > kMinExp) {
				m = 2 * kHidden - 1;
				e--;
			}
			continue;
		}
		break;
	}

	if (m < kHidden) {
		/* Below the smallest normal: an underflow unless the value is exactly this one. */
		if (m == 0 || compare_value (x, m, kMinExp) != 0)
			*range = true;
		return double_from_bits (m);
	}
	return double_from_bits (((uint64_t) (e + 1075) << 52) | (m & (kHidden - 1)));
}

inline bool
is_digit (char c)
{
	return c >= '0' && c <= '9';
}

} // namespace

extern "C" double
orva_strtod (const char *text, char **end)
{
	const char *s = text;
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	bool negative = false;
	if (*s == '+' || *s == '-') {
		negative = *s == '-';
		s++;
	}

	char digits [kMaxDigits + 2];
	int count = 0;
	bool dropped_nonzero = false;
	bool any_digit = false;
	int64_t scale = 0; /* value = digits * 10^(scale + exponent) */

	for (; is_digit (*s); s++) {
		any_digit = true;
		if (count == 0 && *s == '0')
			continue;
		if (count < kMaxDigits) {
			digits [count++] = *s;
		} else {
			dropped_nonzero |= *s != '0';
			scale++;
		}
	}
	if (*s == '.') {
		s++;
		for (; is_digit (*s); s++) {
			any_digit = true;
			if (count == 0 && *s == '0') {
				scale--;
			} else if (count < kMaxDigits) {
				digits [count++] = *s;
				scale--;
			} else {
				dropped_nonzero |= *s != '0';
			}
		}
	}
	if (!any_digit) {
		if (end)
			*end = (char *) text;
		return 0.0;
	}

	int64_t exponent = 0;
	if (*s == 'e' || *s == 'E') {
		const char *q = s + 1;
		bool exp_negative = false;
		if (*q == '+' || *q == '-') {
			exp_negative = *q == '-';
			q++;
		}
		if (is_digit (*q)) {
			while (*q == '0')
				q++;
			int exp_digits = 0;
			for (; is_digit (*q); q++) {
				if (exp_digits < 9)
					exponent = exponent * 10 + (*q - '0');
				exp_digits++;
			}
			if (exp_digits > 8 || exponent >= 20000)
				exponent = 19999;
			if (exp_negative)
				exponent = -exponent;
			s = q;
		}
	}
	if (end)
		*end = (char *) s;

	if (dropped_nonzero) {
		digits [count++] = '1';
		scale--;
	}
	while (count > 0 && digits [count - 1] == '0') {
		count--;
		scale++;
	}
	if (count == 0)
		return negative ? -0.0 : 0.0;

	int64_t e10 = scale + exponent;
	int64_t pos = e10 + count;
	double result;
	bool range = false;
	if (pos > kOverflowPos) {
		range = true;
		result = double_from_bits ((uint64_t) 0x7ff << 52);
	} else if (pos < kUnderflowPos) {
		range = true;
		result = 0.0;
	} else {
		result = convert (digits, count, (int) e10, &range);
	}
	if (range)
		errno = ERANGE;
	return negative ? -result : result;
}
