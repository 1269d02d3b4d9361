/*
 * decimal.cpp: 96-bit decimal arithmetic for System.Decimal. Intermediate values are 128-bit (a
 * 32-bit overhang above the 96 mantissa bits) or 192-bit; scaling by powers of ten goes in steps
 * of at most 10^9 so that every step is a 32-bit multiplication or a 64-by-32 division. No
 * operation allocates, raises or keeps state; a non-zero code leaves the destination unchanged.
 */
#include <string.h>

#include "metadata/globalization/decimal.h"

#define DECIMAL_MAX_SCALE 28
#define DECIMAL_MAX_INTFACTORS 9

#define DECIMAL_SCALE(d) ((int) (((d)->flags >> 16) & 0xFF))
#define DECIMAL_SIGN(d) ((int) ((d)->flags >> 31))

static const guint32 constantsDecadeInt32Factors [10] = {
	1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u
};

/* 10^0 .. 10^28, low 64 bits first. */
static const guint64 dec128decadeFactors [29][2] = {
	{ 1ull, 0 }, { 10ull, 0 }, { 100ull, 0 }, { 1000ull, 0 }, { 10000ull, 0 }, { 100000ull, 0 },
	{ 1000000ull, 0 }, { 10000000ull, 0 }, { 100000000ull, 0 }, { 1000000000ull, 0 },
	{ 10000000000ull, 0 }, { 100000000000ull, 0 }, { 1000000000000ull, 0 }, { 10000000000000ull, 0 },
	{ 100000000000000ull, 0 }, { 1000000000000000ull, 0 }, { 10000000000000000ull, 0 },
	{ 100000000000000000ull, 0 }, { 1000000000000000000ull, 0 }, { 10000000000000000000ull, 0 },
	{ 7766279631452241920ull, 5ull }, { 3875820019684212736ull, 54ull },
	{ 1864712049423024128ull, 542ull }, { 200376420520689664ull, 5421ull },
	{ 2003764205206896640ull, 54210ull }, { 1590897978359414784ull, 542101ull },
	{ 15908979783594147840ull, 5421010ull }, { 11515845246265065472ull, 54210108ull },
	{ 4477988020393345024ull, 542101086ull }
};

/* An unsigned working value of n 32-bit words, lowest word first. */
struct U128 {
	guint32 w [4];
};
struct U192 {
	guint32 w [6];
};

static inline void
u128_from_decimal (U128 *v, const OrvaDecimal *d)
{
	v->w [0] = d->lo32;
	v->w [1] = d->mid32;
	v->w [2] = d->hi32;
	v->w [3] = 0;
}

static inline bool
words_zero (const guint32 *w, int n)
{
	for (int i = 0; i < n; i++)
		if (w [i])
			return false;
	return true;
}

static inline int
bit_length32 (guint32 x)
{
	return x ? 32 - __builtin_clz (x) : 0;
}

static int
bit_length_words (const guint32 *w, int n)
{
	for (int i = n - 1; i >= 0; i--)
		if (w [i])
			return i * 32 + bit_length32 (w [i]);
	return 0;
}

/* Divides the n-word value by d in place; returns the remainder. */
static guint32
div_words (guint32 *w, int n, guint32 d)
{
	guint64 r = 0;
	for (int i = n - 1; i >= 0; i--) {
		guint64 cur = (r << 32) | w [i];
		w [i] = (guint32) (cur / d);
		r = cur % d;
	}
	return (guint32) r;
}

/* Multiplies the n-word value by m and adds a; returns the carry out of the top word. */
static guint32
mul_add_words (guint32 *w, int n, guint32 m, guint32 a)
{
	guint64 carry = a;
	for (int i = 0; i < n; i++) {
		guint64 cur = (guint64) w [i] * m + carry;
		w [i] = (guint32) cur;
		carry = cur >> 32;
	}
	return (guint32) carry;
}

/* Adds 1; returns the carry out of the top word. */
static guint32
inc_words (guint32 *w, int n)
{
	for (int i = 0; i < n; i++)
		if (++w [i])
			return 0;
	return 1;
}

static void
shr_words (guint32 *w, int n, int s)
{
	if (s <= 0)
		return;
	int ws = s / 32, bs = s % 32;
	for (int i = 0; i < n; i++) {
		guint64 lo = (i + ws < n) ? w [i + ws] : 0;
		guint64 hi = (i + ws + 1 < n) ? w [i + ws + 1] : 0;
		w [i] = bs ? (guint32) ((lo >> bs) | (hi << (32 - bs))) : (guint32) lo;
	}
}

static void
shl_words (guint32 *w, int n, int s)
{
	if (s <= 0)
		return;
	int ws = s / 32, bs = s % 32;
	for (int i = n - 1; i >= 0; i--) {
		guint64 hi = (i - ws >= 0) ? w [i - ws] : 0;
		guint64 lo = (i - ws - 1 >= 0) ? w [i - ws - 1] : 0;
		w [i] = bs ? (guint32) ((hi << bs) | (lo >> (32 - bs))) : (guint32) hi;
	}
}

/* Divides by 10^k (k <= 9); returns the round bit: above half rounds up, an exact half rounds
 * to the even quotient. *sticky says whether anything below this step was already dropped (a
 * half is then more than half) and collects this step's remainder. */
static int
div_pow10_step (guint32 *w, int n, int k, int *sticky)
{
	guint32 d = constantsDecadeInt32Factors [k];
	guint32 r = div_words (w, n, d);
	guint64 r2 = (guint64) r * 2;
	int round;
	if (r2 > d)
		round = 1;
	else if (r2 == d)
		round = *sticky ? 1 : (int) (w [0] & 1);
	else
		round = 0;
	if (r)
		*sticky = 1;
	return round;
}

/* Shifts right by s >= 1 bits and returns the round bit of the bits shifted out, half to even
 * unless *sticky says something below was already dropped; collects the lower bits in *sticky. */
static int
shr_round (guint32 *w, int n, int s, int *sticky)
{
	int lower = 0;
	for (int i = 0; i < s - 1; i++) {
		int word = i / 32;
		if (word < n && (w [word] >> (i % 32)) & 1) {
			lower = 1;
			break;
		}
	}
	int word = (s - 1) / 32;
	int top = word < n ? (int) ((w [word] >> ((s - 1) % 32)) & 1) : 0;
	shr_words (w, n, s);
	int round = top;
	if (top && !lower && !*sticky)
		round = (int) (w [0] & 1);
	if (top || lower)
		*sticky = 1;
	return round;
}

/* Divides by 10^n with rounding on the last step's remainder. */
static void
div_pow10_rounded (U128 *v, int n)
{
	int round = 0, sticky = 0;
	while (n > 0) {
		int k = n < DECIMAL_MAX_INTFACTORS ? n : DECIMAL_MAX_INTFACTORS;
		round = div_pow10_step (v->w, 4, k, &sticky);
		n -= k;
	}
	if (round)
		inc_words (v->w, 4);
}

/* Multiplies by 10^k (k <= 9); a pending round bit adds half of the factor first. */
static int
mul_pow10_step (U128 *v, int k, int round_bit)
{
	guint32 f = constantsDecadeInt32Factors [k];
	return mul_add_words (v->w, 4, f, round_bit ? f / 2 : 0) ? ORVA_DECIMAL_OVERFLOW : ORVA_DECIMAL_OK;
}

/* Brings the working value under 2^96 by lowering the scale. */
static int
normalize128 (U128 *v, int *scale, int rounding, int round_bit, int *sticky)
{
	while (v->w [3]) {
		int k = 9;
		for (int i = 1; i <= 8; i++)
			if (v->w [3] < constantsDecadeInt32Factors [i]) {
				k = i;
				break;
			}
		*scale -= k;
		if (*scale < 0)
			return ORVA_DECIMAL_OVERFLOW;
		*sticky |= round_bit;
		round_bit = div_pow10_step (v->w, 4, k, sticky);
		if (rounding && round_bit && v->w [0] == 0xFFFFFFFFu && v->w [1] == 0xFFFFFFFFu && v->w [2] == 0xFFFFFFFFu) {
			/* Rounding up would carry past 96 bits: take the carry and divide again. */
			inc_words (v->w, 4);
			round_bit = 0;
		}
	}
	if (rounding && round_bit)
		inc_words (v->w, 4);
	return ORVA_DECIMAL_OK;
}

/* The working value is v x 2^-texp x 10^-scale; bring it to an integer mantissa with a scale of
 * at most max_scale (and at least 0) under 2^96. */
static int
rescale128 (U128 *v, int *scale, int texp, int max_scale, int rounding, int sticky)
{
	int round_bit = 0;

	while (texp > 0 && *scale <= max_scale) {
		if (v->w [3]) {
			int s = (bit_length32 (v->w [3]) - 1) - 11;
			if (s > texp - 1)
				s = texp - 1;
			if (s > 0) {
				int dropped = 0;
				for (int i = 0; i < s && !dropped; i++)
					dropped = (v->w [i / 32] >> (i % 32)) & 1;
				sticky |= dropped;
				shr_words (v->w, 4, s);
				texp -= s;
			}
		}
		while (texp > 0 && (v->w [3] > 1024 || !(v->w [0] & 1))) {
			texp--;
			if (texp == 0)
				round_bit = shr_round (v->w, 4, 1, &sticky);
			else
				sticky |= shr_round (v->w, 4, 1, &sticky);
		}
		int i = texp;
		if (i > DECIMAL_MAX_INTFACTORS)
			i = DECIMAL_MAX_INTFACTORS;
		if (i > max_scale - *scale)
			i = max_scale - *scale;
		if (i <= 0)
			break;
		texp -= i;
		*scale += i;
		mul_add_words (v->w, 4, constantsDecadeInt32Factors [i] >> i, 0);
	}

	if (texp > 0)
		round_bit = shr_round (v->w, 4, texp, &sticky);

	while (*scale > max_scale) {
		int k = *scale - max_scale;
		if (k > DECIMAL_MAX_INTFACTORS)
			k = DECIMAL_MAX_INTFACTORS;
		sticky |= round_bit;
		round_bit = div_pow10_step (v->w, 4, k, &sticky);
		*scale -= k;
	}

	while (*scale < 0) {
		int k = -*scale;
		if (k > DECIMAL_MAX_INTFACTORS)
			k = DECIMAL_MAX_INTFACTORS;
		if (mul_pow10_step (v, k, rounding && round_bit))
			return ORVA_DECIMAL_OVERFLOW;
		round_bit = 0;
		*scale += k;
	}

	return normalize128 (v, scale, rounding, round_bit, &sticky);
}

static int
pack128 (OrvaDecimal *d, const U128 *v, int scale, int sign)
{
	if (scale < 0 || scale > DECIMAL_MAX_SCALE || v->w [3])
		return ORVA_DECIMAL_OVERFLOW;
	d->lo32 = v->w [0];
	d->mid32 = v->w [1];
	d->hi32 = v->w [2];
	d->flags = (d->flags & 0x7F00FFFFu) | ((guint32) scale << 16) | ((guint32) (sign & 1) << 31);
	return ORVA_DECIMAL_OK;
}

static int
mantissa_bit_length (const OrvaDecimal *d)
{
	if (d->hi32)
		return bit_length32 (d->hi32) + 64;
	if (d->mid32)
		return bit_length32 (d->mid32) + 32;
	return bit_length32 (d->lo32);
}

static inline bool
mantissa_zero (const OrvaDecimal *d)
{
	return !d->lo32 && !d->mid32 && !d->hi32;
}

/* An estimate of log2 of the value: the mantissa's bit length less the scale's. */
static int
log2_estimate (const OrvaDecimal *d)
{
	if (mantissa_zero (d))
		return -1000;
	return mantissa_bit_length (d) - DECIMAL_SCALE (d) * 33219 / 10000;
}

static void
add128 (U128 *a, const U128 *b)
{
	guint64 carry = 0;
	for (int i = 0; i < 4; i++) {
		guint64 s = (guint64) a->w [i] + b->w [i] + carry;
		a->w [i] = (guint32) s;
		carry = s >> 32;
	}
}

/* a -= b; returns the borrow out of the top word. */
static int
sub128 (U128 *a, const U128 *b)
{
	gint64 borrow = 0;
	for (int i = 0; i < 4; i++) {
		gint64 s = (gint64) a->w [i] - b->w [i] - borrow;
		a->w [i] = (guint32) s;
		borrow = s < 0 ? 1 : 0;
	}
	return (int) borrow;
}

static void
neg128 (U128 *a)
{
	for (int i = 0; i < 4; i++)
		a->w [i] = ~a->w [i];
	inc_words (a->w, 4);
}

/* Moves a value from scale `from` to scale `to`: down truncates, up may overflow. */
static int
adjust_scale (U128 *v, int from, int to, int *dropped)
{
	int diff = to - from;
	if (diff > DECIMAL_MAX_SCALE || diff < -DECIMAL_MAX_SCALE)
		return ORVA_DECIMAL_INTERNAL_ERROR;
	while (diff < 0) {
		int k = -diff > DECIMAL_MAX_INTFACTORS ? DECIMAL_MAX_INTFACTORS : -diff;
		if (div_words (v->w, 4, constantsDecadeInt32Factors [k]))
			*dropped = 1;
		diff += k;
	}
	while (diff > 0) {
		int k = diff > DECIMAL_MAX_INTFACTORS ? DECIMAL_MAX_INTFACTORS : diff;
		if (mul_add_words (v->w, 4, constantsDecadeInt32Factors [k], 0))
			return ORVA_DECIMAL_OVERFLOW;
		diff -= k;
	}
	return ORVA_DECIMAL_OK;
}

extern "C" {

gint32
orva_decimalIncr (OrvaDecimal *a, OrvaDecimal *b)
{
	U128 va, vb;
	int sign = DECIMAL_SIGN (a);
	bool subtract = DECIMAL_SIGN (a) != DECIMAL_SIGN (b);
	int scale_a = DECIMAL_SCALE (a), scale_b = DECIMAL_SCALE (b);
	int scale;

	u128_from_decimal (&va, a);
	u128_from_decimal (&vb, b);

	if (scale_a == scale_b) {
		scale = scale_a;
		if (subtract) {
			if (sub128 (&va, &vb)) {
				neg128 (&va);
				sign ^= 1;
			}
		} else {
			add128 (&va, &vb);
		}
		int sticky = 0;
		int rc = normalize128 (&va, &scale, 1, 0, &sticky);
		if (rc)
			return rc;
		return pack128 (a, &va, scale, sign);
	}

	int la = mantissa_bit_length (a) - scale_a * 33219 / 10000;
	int lb = mantissa_bit_length (b) - scale_b * 33219 / 10000;
	int l = la > lb ? la : lb;
	if (!subtract)
		l++;
	int digits = l * 1000 / 3322;
	scale = scale_a > scale_b ? scale_a : scale_b;
	if (scale + digits >= 35)
		scale = 34 - digits;

	int dropped = 0;
	int rc = adjust_scale (&va, scale_a, scale, &dropped);
	if (rc)
		return rc;
	rc = adjust_scale (&vb, scale_b, scale, &dropped);
	if (rc)
		return rc;

	if (subtract) {
		if (sub128 (&va, &vb)) {
			neg128 (&va);
			sign ^= 1;
		}
	} else {
		add128 (&va, &vb);
	}
	/* Digits cut from an addend leave the sum above what was kept; from a subtrahend they do
	 * not, so only a sum carries them into the rounding. */
	rc = rescale128 (&va, &scale, 0, DECIMAL_MAX_SCALE, 1, subtract ? 0 : dropped);
	if (rc)
		return rc;
	return pack128 (a, &va, scale, sign);
}

gint32
orva_decimalMult (OrvaDecimal *a, OrvaDecimal *b)
{
	guint32 x [3] = { a->lo32, a->mid32, a->hi32 };
	guint32 y [3] = { b->lo32, b->mid32, b->hi32 };
	U192 p;
	memset (&p, 0, sizeof (p));
	for (int i = 0; i < 3; i++) {
		guint64 carry = 0;
		for (int j = 0; j < 3; j++) {
			guint64 cur = (guint64) x [i] * y [j] + p.w [i + j] + carry;
			p.w [i + j] = (guint32) cur;
			carry = cur >> 32;
		}
		p.w [i + 3] = (guint32) carry;
	}

	int scale = DECIMAL_SCALE (a) + DECIMAL_SCALE (b);
	int sign = DECIMAL_SIGN (a) ^ DECIMAL_SIGN (b);
	const int total_scale = scale;
	const bool product_zero = words_zero (p.w, 6);

	/* Truncate to 128 bits first; the rescale below rounds. */
	int dropped = 0;
	guint32 factor = constantsDecadeInt32Factors [9];
	int factor_digits = 9;
	while (p.w [5] || p.w [4] || p.w [3] >= factor) {
		if (!p.w [5] && p.w [4] < 100 && factor_digits == 9) {
			factor = constantsDecadeInt32Factors [6];
			factor_digits = 6;
		}
		scale -= factor_digits;
		if (div_words (p.w, 6, factor))
			dropped = 1;
	}

	U128 v;
	memcpy (v.w, p.w, sizeof (v.w));
	int rc = rescale128 (&v, &scale, 0, DECIMAL_MAX_SCALE, 1, dropped);
	if (rc)
		return rc;
	/* A zero product: operands of at most 32 bits each keep their scale (at most the largest)
	 * and sign unless the excess scale exceeds what a 64-bit product can have; any other zero
	 * product is a plain zero, and a wider one that rounded away keeps the largest scale. */
	if (words_zero (v.w, 4)) {
		bool narrow = !a->mid32 && !a->hi32 && !b->mid32 && !b->hi32;
		int excess = total_scale - DECIMAL_MAX_SCALE;
		bool plain = narrow ? excess > 19 : (product_zero || excess <= 0);
		if (plain) {
			scale = 0;
			sign = 0;
		} else {
			scale = total_scale < DECIMAL_MAX_SCALE ? total_scale : DECIMAL_MAX_SCALE;
		}
	}
	return pack128 (a, &v, scale, sign);
}

/* A / B = Q x 2^-texp, scales not applied. */
static int
decimalDivSub (const OrvaDecimal *a, const OrvaDecimal *b, U128 *q, int *texp, int *inexact)
{
	*inexact = 0;
	if (mantissa_zero (b))
		return ORVA_DECIMAL_DIVIDE_BY_ZERO;
	if (mantissa_zero (a)) {
		memset (q, 0, sizeof (*q));
		return ORVA_DECIMAL_FINISHED;
	}

	/* Dividend: A's 96 bits at the top of 192, shifted until bit 191 is set. */
	guint32 n [7] = { 0, 0, 0, a->lo32, a->mid32, a->hi32, 0 };
	int ashift = 0;
	if (!a->hi32 && !a->mid32) {
		n [5] = a->lo32;
		n [3] = 0;
		ashift = 64;
	}
	int s = 192 - bit_length_words (n, 6);
	if (s > 0) {
		shl_words (n, 6, s);
		ashift += s;
	}

	/* Divisor: shifted until bit 95 is set. */
	guint32 d [3] = { b->lo32, b->mid32, b->hi32 };
	int bshift = 96 - bit_length_words (d, 3);
	shl_words (d, 3, bshift);

	/* Top 96 bits of the dividend not below the divisor: take one divisor off first. */
	int extra = 0;
	{
		guint32 *top = n + 3;
		bool ge = true;
		for (int i = 2; i >= 0; i--) {
			if (top [i] != d [i]) {
				ge = top [i] > d [i];
				break;
			}
		}
		if (ge) {
			gint64 borrow = 0;
			for (int i = 0; i < 3; i++) {
				gint64 t = (gint64) top [i] - d [i] - borrow;
				top [i] = (guint32) t;
				borrow = t < 0;
			}
			extra = 1;
		}
	}

	/* Long division of (dividend x 2^32) by the divisor, one 32-bit digit at a time from the
	 * top; each digit is estimated from the top words and corrected against the full divisor. */
	guint32 digits [4];
	{
		guint32 rem [4] = { n [3], n [4], n [5], 0 }; /* remainder < divisor, 96 bits */
		int feed = 2;
		for (int j = 3; j >= 0; j--) {
			/* rem = rem x 2^32 + next word */
			rem [3] = rem [2];
			rem [2] = rem [1];
			rem [1] = rem [0];
			rem [0] = feed >= 0 ? n [feed] : 0;
			feed--;
			guint32 qd;
			if (rem [3] >= d [2])
				qd = 0xFFFFFFFFu;
			else
				qd = (guint32) ((((guint64) rem [3] << 32) | rem [2]) / d [2]);
			/* rem -= qd x d */
			guint64 carry = 0;
			gint64 borrow = 0;
			for (int i = 0; i < 4; i++) {
				guint64 prod = (i < 3 ? (guint64) qd * d [i] : 0) + carry;
				carry = prod >> 32;
				gint64 t = (gint64) rem [i] - (guint32) prod - borrow;
				rem [i] = (guint32) t;
				borrow = t < 0;
			}
			bool negative = borrow || carry;
			/* Overestimated: add the divisor back until the remainder is not negative. */
			while (negative) {
				qd--;
				guint64 c = 0;
				for (int i = 0; i < 4; i++) {
					guint64 t = (guint64) rem [i] + (i < 3 ? d [i] : 0) + c;
					rem [i] = (guint32) t;
					c = t >> 32;
				}
				if (c)
					negative = false;
			}
			digits [j] = qd;
		}
		if (rem [0] || rem [1] || rem [2] || rem [3])
			*inexact = 1;
	}

	for (int i = 0; i < 4; i++)
		q->w [i] = digits [i];
	*texp = 128 + ashift - bshift;
	if (extra) {
		if (q->w [0] & 1)
			*inexact = 1;
		shr_words (q->w, 4, 1);
		q->w [3] |= 0x80000000u;
		(*texp)--;
	}
	while (*texp > 0 && !(q->w [0] & 1)) {
		shr_words (q->w, 4, 1);
		(*texp)--;
	}
	return ORVA_DECIMAL_OK;
}

gint32
orva_decimalDiv (OrvaDecimal *c, OrvaDecimal *a, OrvaDecimal *b)
{
	if (mantissa_zero (b))
		return ORVA_DECIMAL_DIVIDE_BY_ZERO;

	/* Equal magnitudes give 1 or -1, written with the scale the operands give the quotient
	 * (1.00 / 1 is 1.00). */
	int natural = DECIMAL_SCALE (a) - DECIMAL_SCALE (b);
	if (natural < 0)
		natural = 0;
	U128 one = { { (guint32) dec128decadeFactors [natural][0], (guint32) (dec128decadeFactors [natural][0] >> 32),
		(guint32) dec128decadeFactors [natural][1], 0 } };
	if (!orva_decimalCompare (a, b))
		return pack128 (c, &one, natural, 0);
	a->flags ^= 0x80000000u;
	int opposite = !orva_decimalCompare (a, b);
	a->flags ^= 0x80000000u;
	if (opposite)
		return pack128 (c, &one, natural, 1);

	U128 q;
	int texp, inexact;
	int rc = decimalDivSub (a, b, &q, &texp, &inexact);
	if (rc == ORVA_DECIMAL_FINISHED)
		return ORVA_DECIMAL_OK;
	if (rc)
		return rc;
	int scale = DECIMAL_SCALE (a) - DECIMAL_SCALE (b);
	rc = rescale128 (&q, &scale, texp, DECIMAL_MAX_SCALE, 1, inexact);
	if (rc)
		return rc;
	/* A quotient carries no trailing zeros beyond the scale the operands give it, and one that
	 * vanished below the smallest scale is a zero of scale 0. */
	if (words_zero (q.w, 4)) {
		scale = 0;
	} else {
		while (scale > natural) {
			U128 t = q;
			if (div_words (t.w, 4, 10))
				break;
			q = t;
			scale--;
		}
	}
	return pack128 (c, &q, scale, DECIMAL_SIGN (a) ^ DECIMAL_SIGN (b));
}

gint32
orva_decimalIntDiv (OrvaDecimal *c, OrvaDecimal *a, OrvaDecimal *b)
{
	U128 q;
	int texp, inexact;
	int rc = decimalDivSub (a, b, &q, &texp, &inexact);
	if (rc == ORVA_DECIMAL_FINISHED)
		return ORVA_DECIMAL_OK;
	if (rc)
		return rc;
	int scale = DECIMAL_SCALE (a) - DECIMAL_SCALE (b);
	rc = rescale128 (&q, &scale, texp, 0, 0, 0);
	if (rc)
		return rc;
	/* The quotient carries the dividend's sign. */
	return pack128 (c, &q, scale, DECIMAL_SIGN (a));
}

gint32
orva_decimalRound (OrvaDecimal *a, gint32 decimals)
{
	int scale = DECIMAL_SCALE (a);
	if (scale <= decimals)
		return ORVA_DECIMAL_OK;
	U128 v;
	u128_from_decimal (&v, a);
	div_pow10_rounded (&v, scale - decimals);
	return pack128 (a, &v, decimals, DECIMAL_SIGN (a));
}

void
orva_decimalFloorAndTrunc (OrvaDecimal *a, gint32 floor_flag)
{
	int scale = DECIMAL_SCALE (a);
	if (scale == 0)
		return;
	U128 v;
	u128_from_decimal (&v, a);
	bool remainder = false;
	while (scale > 0) {
		int k = scale > DECIMAL_MAX_INTFACTORS ? DECIMAL_MAX_INTFACTORS : scale;
		if (div_words (v.w, 4, constantsDecadeInt32Factors [k]))
			remainder = true;
		scale -= k;
	}
	if (floor_flag && remainder && DECIMAL_SIGN (a))
		inc_words (v.w, 4);
	pack128 (a, &v, 0, DECIMAL_SIGN (a));
}

gint32
orva_decimalCompare (OrvaDecimal *a, OrvaDecimal *b)
{
	int s = DECIMAL_SIGN (a) ? -1 : 1;
	if (DECIMAL_SIGN (a) != DECIMAL_SIGN (b)) {
		if (mantissa_zero (a) && mantissa_zero (b))
			return 0;
		return s;
	}
	int d = log2_estimate (a) - log2_estimate (b);
	if (d < -1)
		return -s;
	if (d > 1)
		return s;
	OrvaDecimal t = *a;
	t.flags ^= 0x80000000u;
	orva_decimalIncr (&t, b);
	if (mantissa_zero (&t))
		return 0;
	return DECIMAL_SIGN (&t) ? 1 : -1;
}

gint32
orva_decimalSetExponent (OrvaDecimal *a, gint32 exponent)
{
	int scale = DECIMAL_SCALE (a) - exponent;
	if (scale >= 0 && scale <= DECIMAL_MAX_SCALE) {
		a->flags = (a->flags & 0xFF00FFFFu) | ((guint32) scale << 16);
		return ORVA_DECIMAL_OK;
	}
	U128 v;
	u128_from_decimal (&v, a);
	int rc = rescale128 (&v, &scale, 0, DECIMAL_MAX_SCALE, 1, 0);
	if (rc)
		return rc;
	return pack128 (a, &v, scale, DECIMAL_SIGN (a));
}

double
orva_decimal2double (OrvaDecimal *a)
{
	if (mantissa_zero (a))
		return 0.0;
	U128 v = { { 0, a->lo32, a->mid32, a->hi32 } };
	int t = 0;
	int s = DECIMAL_SCALE (a);
	while (s > 0) {
		int sh = 128 - bit_length_words (v.w, 4);
		shl_words (v.w, 4, sh);
		t += sh;
		int i = s > DECIMAL_MAX_INTFACTORS ? DECIMAL_MAX_INTFACTORS : s;
		div_words (v.w, 4, constantsDecadeInt32Factors [i] >> i);
		s -= i;
		t += i;
	}
	int sh = 128 - bit_length_words (v.w, 4);
	shl_words (v.w, 4, sh);
	t += sh;

	guint64 top = ((guint64) v.w [3] << 32) | v.w [2];
	guint64 rounded = top + 0x400;
	if (rounded < top) {
		/* Carried out of the top bit: the value is now 2^64. */
		rounded = (rounded >> 1) | 0x8000000000000000ull;
		t--;
	}
	guint64 mantissa = (rounded >> 11) & 0xFFFFFFFFFFFFFull;
	guint64 exponent = (guint64) ((1023 + 95 - t) & 0x7FF);
	guint64 bits = ((guint64) DECIMAL_SIGN (a) << 63) | (exponent << 52) | mantissa;
	double r;
	memcpy (&r, &bits, sizeof (r));
	return r;
}

static bool
u128_equals_pow10 (const U128 *v, int n)
{
	guint64 lo = ((guint64) v->w [1] << 32) | v->w [0];
	guint64 hi = ((guint64) v->w [3] << 32) | v->w [2];
	return lo == dec128decadeFactors [n][0] && hi == dec128decadeFactors [n][1];
}

static bool
u128_below_pow10 (const U128 *v, int n)
{
	guint64 lo = ((guint64) v->w [1] << 32) | v->w [0];
	guint64 hi = ((guint64) v->w [3] << 32) | v->w [2];
	if (hi != dec128decadeFactors [n][1])
		return hi < dec128decadeFactors [n][1];
	return lo < dec128decadeFactors [n][0];
}

gint32
orva_double2decimal (OrvaDecimal *a, double value, gint32 digits)
{
	guint64 bits;
	memcpy (&bits, &value, sizeof (bits));
	int k = (int) ((bits >> 52) & 0x7FF);
	int sign = (int) (bits >> 63);
	if (k == 0x7FF || k > 1118)
		return ORVA_DECIMAL_OVERFLOW;
	if (k == 0 || k <= 929) {
		memset (a, 0, sizeof (*a));
		return ORVA_DECIMAL_OK;
	}

	guint64 m = (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
	int e = k - 1075;
	U128 v = { { (guint32) m, (guint32) (m >> 32), 0, 0 } };
	if (e > 0) {
		shl_words (v.w, 4, e);
		e = 0;
	}
	int scale = 0;
	int rc = rescale128 (&v, &scale, -e, DECIMAL_MAX_SCALE, 1, 0);
	if (rc)
		return rc;

	int n = bit_length_words (v.w, 4) * 1000 / 3322;
	if (n <= DECIMAL_MAX_SCALE && !u128_below_pow10 (&v, n))
		n++;
	if (digits >= 0 && n > digits) {
		div_pow10_rounded (&v, n - digits);
		scale -= n - digits;
		if (digits <= DECIMAL_MAX_SCALE && u128_equals_pow10 (&v, digits)) {
			div_words (v.w, 4, 10);
			scale--;
		}
		if (scale < 0) {
			int up = -scale;
			while (up > 0) {
				int step = up > DECIMAL_MAX_INTFACTORS ? DECIMAL_MAX_INTFACTORS : up;
				if (mul_add_words (v.w, 4, constantsDecadeInt32Factors [step], 0))
					return ORVA_DECIMAL_OVERFLOW;
				up -= step;
			}
			scale = 0;
		}
	}

	/* Strip trailing zeros of a fraction; a whole number keeps its scale. */
	{
		U128 trial = v;
		int stripped = 0;
		U128 kept = v;
		for (int i = 0; i < scale; i++) {
			if (div_words (trial.w, 4, 10)) {
				if (stripped >= 1) {
					v = kept;
					scale -= stripped;
				}
				break;
			}
			stripped++;
			kept = trial;
		}
	}

	return pack128 (a, &v, scale, sign);
}

gint32
orva_string2decimal (OrvaDecimal *a, OrvaString *digits, guint32 decimal_pos, gint32 sign)
{
	memset (a, 0, sizeof (*a));
	if (!digits)
		return ORVA_DECIMAL_OK;
	int len = digits->length;
	if (len == 0)
		return ORVA_DECIMAL_OK;
	const gunichar2 *s = digits->chars;
	gint64 p = decimal_pos;

	U128 sum = { { 0, 0, 0, 0 } };
	int first = -1;
	int sig_len = 0;
	int round_bit = 0;
	int stopped_at_digit = 0;
	int i;
	for (i = 0; i < len; i++) {
		gunichar2 ch = s [i];
		if (ch < '0' || ch > '9')
			return ORVA_DECIMAL_OVERFLOW;
		int dgt = ch - '0';
		if (first < 0) {
			if (!dgt)
				continue;
			first = i;
			gint64 limit = first + 30 < len + 1 ? first + 30 : len + 1;
			if (p > limit)
				return ORVA_DECIMAL_OVERFLOW;
			sig_len = first + 29 < len ? first + 29 : len;
		}
		if (i < sig_len) {
			if (!dgt)
				continue;
			U128 term;
			int e = sig_len - 1 - i;
			term.w [0] = (guint32) dec128decadeFactors [e][0];
			term.w [1] = (guint32) (dec128decadeFactors [e][0] >> 32);
			term.w [2] = (guint32) dec128decadeFactors [e][1];
			term.w [3] = (guint32) (dec128decadeFactors [e][1] >> 32);
			if (mul_add_words (term.w, 4, (guint32) dgt, 0))
				return ORVA_DECIMAL_OVERFLOW;
			U128 before = sum;
			add128 (&sum, &term);
			if (sum.w [3] < before.w [3])
				return ORVA_DECIMAL_OVERFLOW;
			continue;
		}
		if (!dgt)
			continue;
		/* The rounding digit; what follows it only breaks a tie. */
		stopped_at_digit = 1;
		if (dgt > 5) {
			round_bit = 1;
		} else if (dgt == 5) {
			bool more = false;
			for (int j = i + 1; j < len; j++)
				if (s [j] != '0') {
					more = true;
					break;
				}
			if (more)
				round_bit = 1;
			else
				round_bit = ((s [i - 1] - '0') & 1) ? 1 : 0;
		}
		break;
	}
	if (first < 0 && p < len)
		sig_len = len;

	gint64 wide_scale = (gint64) sig_len - p;
	if (wide_scale < -DECIMAL_MAX_SCALE - 64 || wide_scale > 1000)
		wide_scale = wide_scale < 0 ? -DECIMAL_MAX_SCALE - 64 : 1000;
	int scale = (int) wide_scale;
	if (sum.w [3]) {
		/* A digit past the kept ones makes a half more than half. */
		int sticky = stopped_at_digit;
		int rc = normalize128 (&sum, &scale, 1, 0, &sticky);
		if (rc)
			return rc;
	} else if (round_bit) {
		inc_words (sum.w, 4);
	}

	if (words_zero (sum.w, 4) && scale <= 0)
		return ORVA_DECIMAL_OK;
	if (scale < 0 || scale > DECIMAL_MAX_SCALE || sum.w [3])
		return ORVA_DECIMAL_OVERFLOW;
	return pack128 (a, &sum, scale, sign ? 1 : 0);
}

static int
decimal_to_integer (const OrvaDecimal *a, guint64 *out)
{
	U128 v;
	u128_from_decimal (&v, a);
	div_pow10_rounded (&v, DECIMAL_SCALE (a));
	if (v.w [2] || v.w [3])
		return ORVA_DECIMAL_OVERFLOW;
	*out = ((guint64) v.w [1] << 32) | v.w [0];
	return ORVA_DECIMAL_OK;
}

gint32
orva_decimal2UInt64 (OrvaDecimal *a, guint64 *result)
{
	guint64 q;
	if (decimal_to_integer (a, &q))
		return ORVA_DECIMAL_OVERFLOW;
	if (q && DECIMAL_SIGN (a))
		return ORVA_DECIMAL_OVERFLOW;
	*result = q;
	return ORVA_DECIMAL_OK;
}

gint32
orva_decimal2Int64 (OrvaDecimal *a, gint64 *result)
{
	guint64 q;
	if (decimal_to_integer (a, &q))
		return ORVA_DECIMAL_OVERFLOW;
	if (DECIMAL_SIGN (a)) {
		if (q > 0x8000000000000000ull)
			return ORVA_DECIMAL_OVERFLOW;
		*result = (gint64) (0 - q);
	} else {
		if (q >= 0x8000000000000000ull)
			return ORVA_DECIMAL_OVERFLOW;
		*result = (gint64) q;
	}
	return ORVA_DECIMAL_OK;
}

} // extern "C"
