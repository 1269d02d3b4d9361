/*
 * orvaeg-unicode.h: Unicode character properties (general category, simple case mapping)
 * and UTF-8 utilities. Included by orvaeg.h; do not include directly.
 */
#ifndef ORVAEG_UNICODE_H
#define ORVAEG_UNICODE_H

ORVAEG_BEGIN_DECLS

/* General categories, numbered in alphabetical order of their abbreviations. */
typedef enum {
	ORVAEG_UNICODE_CONTROL = 0, /* Cc */
	ORVAEG_UNICODE_FORMAT = 1, /* Cf */
	ORVAEG_UNICODE_UNASSIGNED = 2, /* Cn */
	ORVAEG_UNICODE_PRIVATE_USE = 3, /* Co */
	ORVAEG_UNICODE_SURROGATE = 4, /* Cs */
	ORVAEG_UNICODE_LOWERCASE_LETTER = 5, /* Ll */
	ORVAEG_UNICODE_MODIFIER_LETTER = 6, /* Lm */
	ORVAEG_UNICODE_OTHER_LETTER = 7, /* Lo */
	ORVAEG_UNICODE_TITLECASE_LETTER = 8, /* Lt */
	ORVAEG_UNICODE_UPPERCASE_LETTER = 9, /* Lu */
	ORVAEG_UNICODE_COMBINING_MARK = 10, /* Mc */
	ORVAEG_UNICODE_ENCLOSING_MARK = 11, /* Me */
	ORVAEG_UNICODE_NON_SPACING_MARK = 12, /* Mn */
	ORVAEG_UNICODE_DECIMAL_NUMBER = 13, /* Nd */
	ORVAEG_UNICODE_LETTER_NUMBER = 14, /* Nl */
	ORVAEG_UNICODE_OTHER_NUMBER = 15, /* No */
	ORVAEG_UNICODE_CONNECT_PUNCTUATION = 16, /* Pc */
	ORVAEG_UNICODE_DASH_PUNCTUATION = 17, /* Pd */
	ORVAEG_UNICODE_CLOSE_PUNCTUATION = 18, /* Pe */
	ORVAEG_UNICODE_FINAL_PUNCTUATION = 19, /* Pf */
	ORVAEG_UNICODE_INITIAL_PUNCTUATION = 20, /* Pi */
	ORVAEG_UNICODE_OTHER_PUNCTUATION = 21, /* Po */
	ORVAEG_UNICODE_OPEN_PUNCTUATION = 22, /* Ps */
	ORVAEG_UNICODE_CURRENCY_SYMBOL = 23, /* Sc */
	ORVAEG_UNICODE_MODIFIER_SYMBOL = 24, /* Sk */
	ORVAEG_UNICODE_MATH_SYMBOL = 25, /* Sm */
	ORVAEG_UNICODE_OTHER_SYMBOL = 26, /* So */
	ORVAEG_UNICODE_LINE_SEPARATOR = 27, /* Zl */
	ORVAEG_UNICODE_PARAGRAPH_SEPARATOR = 28, /* Zp */
	ORVAEG_UNICODE_SPACE_SEPARATOR = 29, /* Zs */
} OrvaegUnicodeType;

/* Length of a UTF-8 sequence from its first byte. */
extern const guchar g_utf8_jump_table [256];

OrvaegUnicodeType orvaeg_g_unichar_type (gunichar c);
gboolean orvaeg_unichar_isspace (gunichar c);
gint orvaeg_unichar_break_type (gunichar c);
gunichar orvaeg_g_unichar_toupper (gunichar c);
gunichar orvaeg_g_unichar_tolower (gunichar c);
gunichar orvaeg_g_unichar_case (gunichar c, gboolean upper);
gunichar orvaeg_g_unichar_totitle (gunichar c);
gboolean orvaeg_g_unichar_isxdigit (gunichar c);
gint orvaeg_g_unichar_xdigit_value (gunichar c);

/* UTF-8. A negative maximum means up to the terminating NUL. The walkers never step over a
 * NUL byte, even when a lead byte announces more bytes. */
gboolean orvaeg_g_utf8_validate (const gchar *str, gssize max_len, const gchar **end);
gint32 orvaeg_utf8_get_char_validated (const gchar *str, gssize max_len);
gunichar orvaeg_g_utf8_get_char (const gchar *src);
glong orvaeg_g_utf8_strlen (const gchar *str, gssize max);
gchar *orvaeg_g_utf8_offset_to_pointer (const gchar *str, glong offset);
glong orvaeg_g_utf8_pointer_to_offset (const gchar *str, const gchar *pos);
gchar *orvaeg_utf8_find_prev_char (const gchar *str, const gchar *p);
gchar *orvaeg_utf8_prev_char (const gchar *str);
gchar *orvaeg_g_utf8_strup (const gchar *str, gssize len);
gchar *orvaeg_g_utf8_strdown (const gchar *str, gssize len);

ORVAEG_END_DECLS

#endif /* ORVAEG_UNICODE_H */
