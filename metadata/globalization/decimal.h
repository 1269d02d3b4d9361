/*
 * decimal.h: the native arithmetic of System.Decimal. A decimal is a 96-bit unsigned mantissa, a
 * scale 0..28 (decimal digits after the point) and a sign; the record is the managed struct's
 * layout. Every operation works in place on the caller's records and returns a result code.
 */
#ifndef ORVA_METADATA_DECIMAL_H
#define ORVA_METADATA_DECIMAL_H

#include <stddef.h>

#include "orvaeg/orvaeg.h"
#include "metadata/runtime/object-internals.h"

typedef struct {
	guint32 flags; /* bits 16-23 scale, bit 31 sign; the other bits pass through */
	guint32 hi32;
	guint32 lo32;
	guint32 mid32;
} OrvaDecimal;

/* System.Decimal's fields in the same order (corlib/LAYOUTS.md). */
static_assert (sizeof (OrvaDecimal) == 16, "System.Decimal is 16 bytes");
static_assert (offsetof (OrvaDecimal, hi32) == 4 && offsetof (OrvaDecimal, lo32) == 8 && offsetof (OrvaDecimal, mid32) == 12, "System.Decimal field order");

enum {
	ORVA_DECIMAL_OK = 0,
	ORVA_DECIMAL_FINISHED = 1,
	ORVA_DECIMAL_OVERFLOW = 2,
	ORVA_DECIMAL_INTERNAL_ERROR = 3,
	ORVA_DECIMAL_DIVIDE_BY_ZERO = 5
};

extern "C" {
gint32 orva_decimalIncr (OrvaDecimal *a, OrvaDecimal *b);
gint32 orva_decimalMult (OrvaDecimal *a, OrvaDecimal *b);
gint32 orva_decimalDiv (OrvaDecimal *c, OrvaDecimal *a, OrvaDecimal *b);
gint32 orva_decimalIntDiv (OrvaDecimal *c, OrvaDecimal *a, OrvaDecimal *b);
gint32 orva_decimalRound (OrvaDecimal *a, gint32 decimals);
void orva_decimalFloorAndTrunc (OrvaDecimal *a, gint32 floor_flag);
gint32 orva_decimalCompare (OrvaDecimal *a, OrvaDecimal *b);
gint32 orva_decimalSetExponent (OrvaDecimal *a, gint32 exponent);
double orva_decimal2double (OrvaDecimal *a);
gint32 orva_double2decimal (OrvaDecimal *a, double value, gint32 digits);
gint32 orva_string2decimal (OrvaDecimal *a, OrvaString *digits, guint32 decimal_pos, gint32 sign);
gint32 orva_decimal2Int64 (OrvaDecimal *a, gint64 *result);
gint32 orva_decimal2UInt64 (OrvaDecimal *a, guint64 *result);
}

#endif
