/*
 * locales.cpp: the culture-insensitive comparison and search of CompareInfo and the name of the
 * process's current locale. Culture, format and region tables are not built into this runtime
 * yet; their internal calls stay missing.
 */
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/icall-services.h"
#include "metadata/icall.h"
#include "metadata/locales.h"
#include "metadata/type-services.h"
#include "orvaeg/orvaeg-unicode.h"

// Compares and searches UTF-16 strings by code unit, without culture tables, and derives a culture
// name from the environment. The compare and search calls first pass their ranges through a check
// that raises a managed exception for a bad one, and only then read characters. Comparison honours
// the option bits defined here, while the two searches ignore their options and match exact code
// units. The locale name is built in a heap buffer, which the internal call turns into a managed
// string and then frees.
#define COMPARE_IGNORE_CASE 0x1
#define COMPARE_ORDINAL 0x40000000

static int
sign_of (int d)
{
	return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

static int
string_invariant_compare_char (gunichar2 c1, gunichar2 c2, gint32 options)
{
	// Ordinal is tested first, so it wins when both bits are set. It returns the raw difference
	// and not a sign: 'a' (97) against 'A' (65) gives 32, where the default branch gives 1.
	if (options & COMPARE_ORDINAL)
		return (int) c1 - (int) c2;
	if (options & COMPARE_IGNORE_CASE) {
		gunichar u1 = c1, u2 = c2;
		// Units are mapped one at a time, so the halves of a surrogate pair are never joined. 'A'
		// (65) becomes 97 and then equals 'a'.
		if (orvaeg_g_unichar_type (u1) != ORVAEG_UNICODE_LOWERCASE_LETTER)
			u1 = orvaeg_g_unichar_tolower (u1);
		if (orvaeg_g_unichar_type (u2) != ORVAEG_UNICODE_LOWERCASE_LETTER)
			u2 = orvaeg_g_unichar_tolower (u2);
		return sign_of ((int) u1 - (int) u2);
	}
	return sign_of ((int) c1 - (int) c2);
}

/* [offset, offset + length) must lie inside the string; nothing is read otherwise. */
static void
check_range (OrvaString *s, gint32 offset, gint32 length, const char *string_name)
{
	if (!s)
		orva_raise_exception (orva_get_exception_argument_null (string_name));
	if (offset < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("offset"));
	// The sum is made in 64 bits: offset 5 with length 2147483647 would overflow 32 bits. An empty
	// range at the very end of the string passes.
	if (length < 0 || (gint64) offset + length > s->length)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("length"));
}

/* A search's range: forward [start, start + count), backward (start - count, start]. */
static void
check_search_range (OrvaString *source, gint32 start, gint32 count, OrvaBoolean forward)
{
	if (!source)
		orva_raise_exception (orva_get_exception_argument_null ("source"));
	if (count < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("count"));
	if (forward) {
		if (start < 0 || (gint64) start + count > source->length)
			orva_raise_exception (orva_get_exception_argument_out_of_range ("startIndex"));
	} else if (count > 0) {
		// Start 4 with count 3 covers indexes 4, 3 and 2 and passes. As count is at least 1 here,
		// a negative start also fails the second test. A backward count of 0 reads nothing, so its
		// start is not checked.
		if (start >= source->length || (gint64) start - count + 1 < 0)
			orva_raise_exception (orva_get_exception_argument_out_of_range ("startIndex"));
	}
}

extern "C" {

// The caller owns the result and frees it with orvaeg_g_free; NULL means that no culture is named.
char *
orva_locales_current_name (void)
{
	const char *value = getenv ("LC_ALL");
	if (!value || !*value)
		value = getenv ("LANG");
	// With NULL, setlocale only reports the current locale and changes nothing.
	if (!value || !*value)
		value = setlocale (LC_ALL, NULL);
	if (!value || !*value)
		return NULL;

	// The edits below need a private copy, since the text belongs to the environment or the C
	// library. "en_US.UTF-8" ends as "en-us", and "C.UTF-8" is cut to "c" and gives NULL.
	char *name = orvaeg_strdup (value);
	char *cut = strchr (name, '.');
	if (cut)
		*cut = 0;
	cut = strchr (name, '@');
	if (cut)
		*cut = 0;
	char *underscore = strchr (name, '_');
	if (underscore)
		*underscore = '-';
	// Lowering only ASCII letters keeps the result independent of the locale; it must come before
	// the comparisons with "c" and "posix".
	for (char *p = name; *p; p++)
		if (*p >= 'A' && *p <= 'Z')
			*p = (char) (*p - 'A' + 'a');
	/* The C and POSIX locales name no culture: the invariant one applies. */
	if (!*name || !strcmp (name, "c") || !strcmp (name, "posix")) {
		orvaeg_g_free (name);
		return NULL;
	}
	return name;
}

OrvaString *
ves_icall_System_Globalization_CultureInfo_get_current_locale_name (void)
{
	char *name = orva_locales_current_name ();
	if (!name)
		return NULL;
	OrvaString *result = orva_string_new (orva_domain_get (), name);
	orvaeg_g_free (name);
	return result;
}

// The first differing unit decides; if the common part is equal, the shorter range sorts first, so
// "ab" against "abc" gives -1.
gint32
ves_icall_System_Globalization_CompareInfo_internal_compare (OrvaObject *self, OrvaString *s1, gint32 off1,
							      gint32 len1, OrvaString *s2, gint32 off2, gint32 len2,
							      gint32 options)
{
	(void) self;
	check_range (s1, off1, len1, "string1");
	check_range (s2, off2, len2, "string2");
	const gunichar2 *a = s1->chars + off1, *b = s2->chars + off2;
	gint32 n = len1 < len2 ? len1 : len2;
	for (gint32 i = 0; i < n; i++) {
		int r = string_invariant_compare_char (a[i], b[i], options);
		if (r != 0)
			return r;
	}
	if (len1 == len2)
		return 0;
	return len1 < len2 ? -1 : 1;
}

gint32
ves_icall_System_Globalization_CompareInfo_internal_index (OrvaObject *self, OrvaString *source, gint32 start,
							    gint32 count, OrvaString *value, gint32 options,
							    OrvaBoolean forward)
{
	(void) self;
	(void) options;
	check_search_range (source, start, count, forward);
	if (!value)
		orva_raise_exception (orva_get_exception_argument_null ("value"));
	gint32 vlen = value->length;
	const gunichar2 *src = source->chars, *v = value->chars;
	/* An empty value is found where the search starts. */
	if (vlen == 0)
		return start;
	if (forward) {
		// With start 2, count 5 and a value of 3 units, the last position tried is 4, so a match
		// ends inside the range. A value longer than count gives no pass at all.
		for (gint32 p = start; p <= start + count - vlen; p++)
			if (!memcmp (src + p, v, vlen * sizeof (gunichar2)))
				return p;
	} else {
		// With start 6, count 5 and a value of 3 units, p runs from 4 down to 2: the whole match
		// must lie within indexes 2 to 6.
		for (gint32 p = start - vlen + 1; p > start - count; p--)
			if (p >= 0 && p + vlen <= source->length && !memcmp (src + p, v, vlen * sizeof (gunichar2)))
				return p;
	}
	return -1;
}

gint32
ves_icall_System_Globalization_CompareInfo_internal_index_char (OrvaObject *self, OrvaString *source, gint32 start,
								 gint32 count, gunichar2 c, gint32 options,
								 OrvaBoolean forward)
{
	(void) self;
	(void) options;
	check_search_range (source, start, count, forward);
	const gunichar2 *src = source->chars;
	if (forward) {
		for (gint32 p = start; p < start + count; p++)
			if (src[p] == c)
				return p;
	} else {
		for (gint32 p = start; p > start - count; p--)
			if (src[p] == c)
				return p;
	}
	return -1;
}

// No collator is built, so the free call below has nothing to release.
void
ves_icall_System_Globalization_CompareInfo_construct_compareinfo (OrvaObject *self, OrvaString *locale)
{
	(void) self;
	(void) locale;
}

void
ves_icall_System_Globalization_CompareInfo_free_internal_collator (OrvaObject *self)
{
	(void) self;
}

} // extern "C"

// The id does not follow the environment, even when orva_locales_current_name finds a culture.
extern "C" gint32
ves_icall_System_Threading_Thread_current_lcid (void)
{
	/* Threads start in the invariant culture. */
	return 127;
}
