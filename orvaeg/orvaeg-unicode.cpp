/*
 * Unicode character properties and UTF-8 utilities.
 *
 * Categories and simple case mappings come from tables generated from the Unicode
 * Character Database (see scripts/gen-unicode-tables.py). The UTF-8 walkers step by the
 * jump table but never over a NUL byte, so a lead byte that announces more bytes than the
 * string holds cannot make them read past its end.
 */
#include "orvaeg/orvaeg.h"

#include "orvaeg/orvaeg-unicode-tables.h"

/* ---------------------------------------------------------------------------------------
 * Tables.
 * ------------------------------------------------------------------------------------- */

struct CodePointRange {
	// Together with the excluded end, this makes a half-open range, so c - start is directly the
	// index into the table that belongs to the range.
	gunichar start;
	gunichar end; /* excluded */
};

// Position i here pairs with unicode_category [i], so a range and its table must be added, removed
// or moved together.
static const CodePointRange unicode_category_ranges [] = {
	{ 0x0000, 0x3400 },
	{ 0x4DC0, 0x4E00 },
	{ 0xA000, 0xAA80 },
	{ 0xF900, 0x10000 },
	{ 0x10000, 0x104C0 },
	{ 0x10800, 0x10A80 },
	{ 0x12000, 0x12480 },
	{ 0x1D000, 0x1D800 },
	{ 0x1F000, 0x1F0C0 },
	{ 0x2F800, 0x2FA40 },
	{ 0xE0000, 0xE0200 },
};
// This compares the number of ranges with the number of tables; it does not check that a table is
// as long as its range.
static_assert (G_N_ELEMENTS (unicode_category_ranges) == G_N_ELEMENTS (unicode_category));

// Keep these in ascending order, because case_map gives up at the first range that starts above
// its argument. The first eight positions also index the two lowarea arrays below; the ninth has
// tables of its own.
static const CodePointRange simple_case_map_ranges [] = {
	{ 0x0040, 0x0600 },
	{ 0x1000, 0x10D0 },
	{ 0x1D00, 0x2000 },
	{ 0x2100, 0x21C0 },
	{ 0x2480, 0x2500 },
	{ 0x2C00, 0x2D80 },
	{ 0xA640, 0xA7C0 },
	{ 0xFF20, 0xFF80 },
	{ 0x10400, 0x10480 },
};

static const guint16 *const simple_upper_case_mapping_lowarea [] = {
	simple_upper_case_mapping_lowarea_table0,
	simple_upper_case_mapping_lowarea_table1,
	simple_upper_case_mapping_lowarea_table2,
	simple_upper_case_mapping_lowarea_table3,
	simple_upper_case_mapping_lowarea_table4,
	simple_upper_case_mapping_lowarea_table5,
	simple_upper_case_mapping_lowarea_table6,
	simple_upper_case_mapping_lowarea_table7,
};
static const guint16 *const simple_lower_case_mapping_lowarea [] = {
	simple_lower_case_mapping_lowarea_table0,
	simple_lower_case_mapping_lowarea_table1,
	simple_lower_case_mapping_lowarea_table2,
	simple_lower_case_mapping_lowarea_table3,
	simple_lower_case_mapping_lowarea_table4,
	simple_lower_case_mapping_lowarea_table5,
	simple_lower_case_mapping_lowarea_table6,
	simple_lower_case_mapping_lowarea_table7,
};

/* (code point, upper case, title case): the digraphs whose title case is the middle form. */
static const gunichar simple_titlecase_mapping [12][3] = {
	{ 0x01C4, 0x01C4, 0x01C5 },
	{ 0x01C5, 0x01C4, 0x01C5 },
	{ 0x01C6, 0x01C4, 0x01C5 },
	{ 0x01C7, 0x01C7, 0x01C8 },
	{ 0x01C8, 0x01C7, 0x01C8 },
	{ 0x01C9, 0x01C7, 0x01C8 },
	{ 0x01CA, 0x01CA, 0x01CB },
	{ 0x01CB, 0x01CA, 0x01CB },
	{ 0x01CC, 0x01CA, 0x01CB },
	{ 0x01F1, 0x01F1, 0x01F2 },
	{ 0x01F2, 0x01F1, 0x01F2 },
	{ 0x01F3, 0x01F1, 0x01F2 },
};

// No entry is zero, so a walker that adds the entry to its pointer always moves on, even over a
// malformed byte.
extern "C" const guchar g_utf8_jump_table [256] = {
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	2,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	3,
	4,
	4,
	4,
	4,
	4,
	4,
	4,
	4,
	5,
	5,
	5,
	5,
	6,
	6,
	1,
	1,
};

/* ---------------------------------------------------------------------------------------
 * Properties.
 * ------------------------------------------------------------------------------------- */

OrvaegUnicodeType
orvaeg_g_unichar_type (gunichar c)
{
	// A linear search finds the range, and the offset inside it picks the category. For example,
	// 0x4DC1 falls in the second range and reads unicode_category [1][1].
	for (size_t i = 0; i < G_N_ELEMENTS (unicode_category_ranges); i++) {
		const CodePointRange &r = unicode_category_ranges [i];
		if (c >= r.start && c < r.end)
			return (OrvaegUnicodeType) unicode_category [i][c - r.start];
	}
	/* Blocks whose characters all share one category; the end values are excluded. */
	if ((c >= 0x3400 && c < 0x4DB5) || (c >= 0x4E00 && c < 0x9FC3) || (c >= 0xAC00 && c < 0xD7A3))
		return ORVAEG_UNICODE_OTHER_LETTER;
	if (c >= 0xD800 && c < 0xDFFF)
		return ORVAEG_UNICODE_SURROGATE;
	if (c >= 0xE000 && c < 0xF8FF)
		return ORVAEG_UNICODE_PRIVATE_USE;
	// Whatever no table or block above covers, such as 0x110000, is reported as a control.
	return ORVAEG_UNICODE_CONTROL;
}

gboolean
orvaeg_unichar_isspace (gunichar c)
{
	// The decision rests on the category alone. Tab and line feed are controls in Unicode, not
	// separators, so they do not count as space here.
	OrvaegUnicodeType t = orvaeg_g_unichar_type (c);
	return t == ORVAEG_UNICODE_LINE_SEPARATOR || t == ORVAEG_UNICODE_PARAGRAPH_SEPARATOR ||
	        t == ORVAEG_UNICODE_SPACE_SEPARATOR;
}

gint
orvaeg_unichar_break_type (gunichar)
{
	return 28;
}

// Simple one-to-one case mapping behind the upper, lower and title case functions and the string
// converters. A code point without a mapping comes back unchanged.
static gunichar
case_map (gunichar c, gboolean upper)
{
	for (size_t i = 0; i < G_N_ELEMENTS (simple_case_map_ranges); i++) {
		const CodePointRange &r = simple_case_map_ranges [i];
		// The ranges ascend, so a start above c means no later range can hold it. For example,
		// 0x0700 is past the first range and below 0x1000, and is returned as it is.
		if (c < r.start)
			return c;
		if (c < r.end) {
			gunichar v;
			// The lowarea tables hold 16-bit values and have eight entries, so the range above
			// 0xFFFF must not index them with i and goes to the higharea tables instead.
			if (r.start < 0x10000)
				v = upper ? simple_upper_case_mapping_lowarea [i][c - r.start] : simple_lower_case_mapping_lowarea [i][c - r.start];
			else
				v = upper ? simple_upper_case_mapping_higharea_table0 [c - r.start] : simple_lower_case_mapping_higharea_table0 [c - r.start];
			// A zero entry means that the character has no mapping in this direction.
			return v ? v : c;
		}
	}
	return c;
}

gunichar
orvaeg_g_unichar_toupper (gunichar c)
{
	return case_map (c, TRUE);
}

gunichar
orvaeg_g_unichar_tolower (gunichar c)
{
	return case_map (c, FALSE);
}

gunichar
orvaeg_g_unichar_case (gunichar c, gboolean upper)
{
	return case_map (c, upper);
}

gunichar
orvaeg_g_unichar_totitle (gunichar c)
{
	// Only the digraphs need their own title case: 0x01C6 gives 0x01C5, whereas its upper case is
	// 0x01C4. Other characters fall through to the upper case mapping.
	for (size_t i = 0; i < G_N_ELEMENTS (simple_titlecase_mapping); i++) {
		if (simple_titlecase_mapping [i][0] == c)
			return simple_titlecase_mapping [i][2];
		// Rows are sorted by their first column, so the search can end here; for 'a' it ends at
		// the first row.
		if (simple_titlecase_mapping [i][0] > c)
			break;
	}
	return orvaeg_g_unichar_toupper (c);
}

gboolean
orvaeg_g_unichar_isxdigit (gunichar c)
{
	// The comparison is with -1 and not with zero, because '0' is a valid digit whose value is 0.
	return orvaeg_g_unichar_xdigit_value (c) != -1;
}

gint
orvaeg_g_unichar_xdigit_value (gunichar c)
{
	if (c >= '0' && c <= '9')
		return (gint) (c - '0');
	if (c >= 'a' && c <= 'f')
		return (gint) (c - 'a' + 10);
	if (c >= 'A' && c <= 'F')
		return (gint) (c - 'A' + 10);
	return -1;
}

/* ---------------------------------------------------------------------------------------
 * UTF-8.
 * ------------------------------------------------------------------------------------- */

/* Checks the first m bytes of a sequence. Bytes are examined in order and the check stops
 * at the first bad one, so a NUL inside the sequence ends it without reading further. */
static gboolean
utf8_sequence_ok (const guchar *p, size_t m)
{
	// Bytes 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 could only start overlong forms,
	// and 0xF5 upwards would lie beyond U+10FFFF.
	guchar c = p [0];
	if ((c >= 0x80 && c < 0xC2) || c >= 0xF5)
		return FALSE;
	for (size_t i = 1; i < m; i++) {
		// Continuation bytes have the top bits 10. A NUL fails this test, which is what stops the
		// check at the end of a string.
		if ((p [i] & 0xC0) != 0x80)
			return FALSE;
		if (i == 1) {
			guchar b = p [1];
			// Some lead bytes narrow the second byte: after E0 and F0 low values would be
			// overlong, after ED values above 9F would encode surrogates, and after F4 values
			// above 8F would pass U+10FFFF.
			if ((c == 0xE0 && b < 0xA0) || (c == 0xED && b > 0x9F) || (c == 0xF0 && b < 0x90) ||
			        (c == 0xF4 && b > 0x8F))
				return FALSE;
		}
	}
	/* Non-characters: U+FDD0..U+FDEF and every code point ending in FFFE or FFFF. */
	if (c == 0xEF && m >= 3) {
		// EF B7 90 decodes to U+FDD0 and EF B7 AF to U+FDEF.
		if (p [1] == 0xB7 && p [2] >= 0x90 && p [2] <= 0xAF)
			return FALSE;
		if (p [1] == 0xBF && (p [2] == 0xBE || p [2] == 0xBF))
			return FALSE;
	}
	// The mask accepts second bytes 8F, 9F, AF and BF, whose low four bits are all set, as a code
	// point ending in FFFE or FFFF requires. F0 9F BF BE, for example, is U+1FFFE.
	if (c >= 0xF0 && m >= 4 && (p [1] & 0xCF) == 0x8F && p [2] == 0xBF && (p [3] == 0xBE || p [3] == 0xBF))
		return FALSE;
	return TRUE;
}

gboolean
orvaeg_g_utf8_validate (const gchar *str, gssize max_len, const gchar **end)
{
	const guchar *p = (const guchar *) str;
	// A zero length counts as invalid, and this return leaves *end unwritten.
	if (max_len == 0)
		return FALSE;
	gboolean ok = TRUE;
	// Without a length the NUL ends the text successfully; with a length, a NUL before max_len is
	// an error.
	if (max_len < 0) {
		while (*p) {
			size_t n = g_utf8_jump_table [*p];
			if (n > 4 || !utf8_sequence_ok (p, n)) {
				ok = FALSE;
				break;
			}
			p += n;
		}
	} else {
		size_t consumed = 0;
		while (consumed < (size_t) max_len) {
			if (*p == 0) {
				ok = FALSE;
				break;
			}
			size_t n = g_utf8_jump_table [*p];
			// Clamping to the remaining bytes keeps the check inside max_len. With E2 82 and
			// max_len 2, n is 3 and m is 2: the prefix passes, but m != n still rejects the
			// cut-off character.
			size_t m = MIN (n, (size_t) max_len - consumed);
			if (n > 4 || !utf8_sequence_ok (p, m) || m != n) {
				ok = FALSE;
				break;
			}
			p += n;
			consumed += n;
		}
	}
	// On failure p is at the start of the rejected sequence, not at the bad byte within it; on
	// success it is just past the checked text.
	if (end)
		*end = (const gchar *) p;
	return ok;
}

// Indexed by sequence length, this keeps the payload bits of the lead byte: for length 3, 0xE2 &
// 0x0F is 2.
static const guchar lead_payload_mask [7] = { 0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01 };

gint32
orvaeg_utf8_get_char_validated (const gchar *str, gssize max_len)
{
	const guchar *p = (const guchar *) str;
	// Results below zero are not characters: -2 means that more bytes are needed, -1 that the
	// bytes are invalid.
	if (max_len == 0)
		return -2;
	guchar c = p [0];
	if (c < 0x80)
		return c;
	if (c < 0xC2 || c >= 0xFE)
		return -1;
	size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 :
	        c < 0xF8                   ? 4 :
	        c < 0xFC                   ? 5 :
	                                     6;
	if (max_len > 0) {
		// The available bytes are checked before the length, so a bad prefix is told apart from a
		// short one. With max_len 2, E2 82 gives -2 but E2 41 gives -1.
		if (!utf8_sequence_ok (p, MIN (n, (size_t) max_len)))
			return -1;
		if ((size_t) max_len < n)
			return -2;
	} else if (!utf8_sequence_ok (p, n)) {
		return -1;
	}
	// Each continuation byte adds six bits. E2 82 AC goes from 2 to 0x82 to 0x20AC.
	gunichar cp = c & lead_payload_mask [n];
	for (size_t i = 1; i < n; i++)
		cp = (cp << 6) | (p [i] & 0x3F);
	return (gint32) cp;
}

gunichar
orvaeg_g_utf8_get_char (const gchar *src)
{
	// This decoder does not validate, so use orvaeg_utf8_get_char_validated for text that may be
	// malformed.
	const guchar *p = (const guchar *) src;
	guchar c = p [0];
	if (c < 0x80)
		return c;
	size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 :
	        c <= 0xF7                  ? 4 :
	        c <= 0xFB                  ? 5 :
	                                     6;
	gunichar cp = c & lead_payload_mask [n];
	for (size_t i = 1; i < n; i++) {
		if (p [i] == 0)
			return 0xFFFD; /* cut off by the end of the string */
		// For a real continuation byte the XOR leaves just the six payload bits, 0xAC becoming
		// 0x2C; other bytes are not rejected and keep higher bits set.
		cp = (cp << 6) | (gunichar) (p [i] ^ 0x80);
	}
	return cp;
}

/* The next character after p: the jump-table length, shortened at a NUL byte. */
static inline const guchar *
utf8_next (const guchar *p)
{
	// On a NUL the length is 1 and the result lies past the terminator, so loops that must stop
	// there test *p first.
	size_t n = g_utf8_jump_table [*p];
	for (size_t i = 1; i < n; i++)
		if (p [i] == 0)
			return p + i;
	return p + n;
}

glong
orvaeg_g_utf8_strlen (const gchar *str, gssize max)
{
	const guchar *p = (const guchar *) str;
	glong count = 0;
	if (max == 0)
		return 0;
	if (max < 0) {
		while (*p) {
			p = utf8_next (p);
			count++;
		}
		return count;
	}
	// The count ends at the limit or at a NUL, whichever comes first. For 'a' followed by E2 82
	// AC, a max of 4 gives 2 and a max of 3 gives 1.
	const guchar *limit = p + max;
	while (p < limit && *p) {
		/* A character that would cross the limit is not counted (and not read). */
		if ((size_t) (limit - p) < g_utf8_jump_table [*p])
			break;
		p = utf8_next (p);
		count++;
	}
	return count;
}

gchar *
orvaeg_g_utf8_offset_to_pointer (const gchar *str, glong offset)
{
	const guchar *p = (const guchar *) str;
	// Going forward stops at the terminator if the offset is too large. Going back has no such
	// stop, so the caller must ensure that enough characters precede str.
	if (offset > 0) {
		for (glong i = 0; i < offset && *p; i++)
			p = utf8_next (p);
	} else {
		for (glong i = 0; i > offset; i--) {
			p--;
			// Continuation bytes are skipped until p rests on the first byte of a character.
			while ((*p & 0xC0) == 0x80)
				p--;
		}
	}
	return (gchar *) p;
}

glong
orvaeg_g_utf8_pointer_to_offset (const gchar *str, const gchar *pos)
{
	if (pos == str)
		return 0;
	// The walk always runs forward from the lower address, and the sign is put back at the end.
	// Both pointers must belong to the same string.
	gboolean before = pos < str;
	const guchar *p = (const guchar *) (before ? pos : str);
	const guchar *hi = (const guchar *) (before ? str : pos);
	glong count = 0;
	// A position inside a character counts that character in full, since the step over it passes
	// hi.
	while (p < hi) {
		p = utf8_next (p);
		count++;
	}
	return before ? -count : count;
}

gchar *
orvaeg_utf8_find_prev_char (const gchar *str, const gchar *p)
{
	return p > str ? (gchar *) (p - 1) : NULL;
}

gchar *
orvaeg_utf8_prev_char (const gchar *str)
{
	return (gchar *) (str - 1);
}

gunichar *
orvaeg_g_utf8_to_ucs4_fast (const gchar *str, glong len, glong *items_written)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	// Counting uses the same stepping as the loop below, so the array fits exactly. A last
	// character cut off by len is not counted and therefore not converted.
	glong n = orvaeg_g_utf8_strlen (str, len);
	gunichar *result = (gunichar *) orvaeg_malloc ((size_t) (n + 1) * sizeof (gunichar));
	const guchar *p = (const guchar *) str;
	for (glong i = 0; i < n; i++) {
		result [i] = orvaeg_g_utf8_get_char ((const gchar *) p);
		p = utf8_next (p);
	}
	// The extra element holds a terminating zero, which *items_written leaves out.
	result [n] = 0;
	if (items_written)
		*items_written = n;
	return result;
}

/* Maps every character and writes it back in the same (unchecked) UTF-8 forms, so that text
 * the fast decoder accepted is never dropped. */
static gchar *
utf8_case_convert (const gchar *str, gssize len, gboolean upper)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	glong n;
	gunichar *ucs4 = orvaeg_g_utf8_to_ucs4_fast (str, len, &n);
	size_t bytes = 0;
	for (glong i = 0; i < n; i++) {
		// Mapping comes before measuring because it can change the encoded length: U+0131 takes
		// two bytes, its upper case 'I' one. The mapped value is stored back so that the second
		// loop writes what was measured.
		ucs4 [i] = case_map (ucs4 [i], upper);
		gint k = orvaeg_g_unichar_to_utf8 (ucs4 [i], NULL);
		bytes += k > 0 ? (size_t) k : 0;
	}
	gchar *result = (gchar *) orvaeg_malloc (bytes + 1);
	gchar *out = result;
	for (glong i = 0; i < n; i++) {
		// A result of zero or less advances nothing, matching the size pass, so out stays within
		// the bytes counted there.
		gint k = orvaeg_g_unichar_to_utf8 (ucs4 [i], out);
		out += k > 0 ? k : 0;
	}
	*out = 0;
	orvaeg_g_free (ucs4);
	return result;
}

gchar *
orvaeg_g_utf8_strup (const gchar *str, gssize len)
{
	return utf8_case_convert (str, len, TRUE);
}

gchar *
orvaeg_g_utf8_strdown (const gchar *str, gssize len)
{
	return utf8_case_convert (str, len, FALSE);
}
