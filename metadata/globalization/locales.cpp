/*
 * locales.cpp: cultures, their formats and regions filled from the compiled-in tables
 * (culture-info-tables.cpp), the culture-insensitive comparison and search of CompareInfo and the
 * name of the process's current locale.
 */
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/globalization/culture-info.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/globalization/locales.h"
#include "orvaeg/orvaeg-unicode.h"
#include "utils/orva-property-hash.h"

/* In the runtime proper; test programs that link no invoker leave the constructor unrun. */
#pragma weak orva_runtime_object_init

#define COMPARE_IGNORE_CASE 0x1
// Tested before COMPARE_IGNORE_CASE, so when both bits are set the comparison is ordinal and case
// still counts.
#define COMPARE_ORDINAL 0x40000000

static int
sign_of (int d)
{
	return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Compares single UTF-16 code units, so the halves of a surrogate pair are folded and ordered
// separately. For 'a' (97) against 'A' (65), ordinal gives the raw difference 32, no options gives
// 1, and ignoring case gives 0. Callers may rely on the sign alone, not on the magnitude.
static int
string_invariant_compare_char (gunichar2 c1, gunichar2 c2, gint32 options)
{
	if (options & COMPARE_ORDINAL)
		return (int) c1 - (int) c2;
	if (options & COMPARE_IGNORE_CASE) {
		gunichar u1 = c1, u2 = c2;
		// A unit already classed as a lowercase letter skips the mapping; anything else goes
		// through tolower, which leaves characters without a lowercase form as they are.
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
	// The null test comes first because the length test below reads s->length.
	if (!s)
		orva_raise_exception (orva_get_exception_argument_null (string_name));
	if (offset < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("offset"));
	// The sum is widened to 64 bits, since offset 1 with length INT32_MAX would overflow 32 bits
	// and pass as negative. An empty range at the very end (offset equal to the string's length,
	// length 0) is accepted.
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
		// Start may equal the length when count is 0, so searching an empty tail is legal.
		if (start < 0 || (gint64) start + count > source->length)
			orva_raise_exception (orva_get_exception_argument_out_of_range ("startIndex"));
	} else if (count > 0) {
		// The lowest index a backward search touches is start - count + 1. In a string of 10,
		// start 4 with count 5 reaches index 0 and passes; count 6 would reach -1 and is refused.
		// With count 0 this branch is skipped, so start -1 on an empty string is accepted.
		if (start >= source->length || (gint64) start - count + 1 < 0)
			orva_raise_exception (orva_get_exception_argument_out_of_range ("startIndex"));
	}
}


/* Table strings and the arrays built from them. */

static OrvaString *
table_string (LocaleStringIdx idx)
{
	return orva_string_new (orva_domain_get (), idx2string (idx));
}

// Stores a reference in a heap object through the collector's write barrier; a plain assignment
// would hide the new reference from the collector. Integer fields and pointers to static tables
// need no barrier and are assigned directly.
static void
set_ref (OrvaObject *obj, gpointer field, gpointer value)
{
	orva_gc_wbarrier_set_field (obj, field, (OrvaObject *) value);
}

// A macro because it takes the address of a field by name. The object's struct must have its
// header in a member called obj, and the argument o is evaluated twice, so pass it without side
// effects.
#define SET_STRING(o, field, idx) set_ref (&(o)->obj, &(o)->field, table_string (idx))

static OrvaClass *
string_array_class (void)
{
	// Looked up on first use and kept. The assertion runs on the temporary before the static is
	// written, so a failed lookup is never cached.
	static OrvaClass *klass;
	if (!klass) {
		OrvaClass *tmp_klass = orva_array_class_get (orva_get_string_class (), 1);
		orvaeg_assert (tmp_klass);
		klass = tmp_klass;
	}
	return klass;
}

// Builds an array of exactly n strings, zero slots included, so positions match the table's. A
// NULL table gives a NULL array, which the callers store in the field as it is.
static OrvaArray *
create_names_array_idx (const LocaleStringIdx *names, int n)
{
	if (!names)
		return NULL;
	OrvaDomain *domain = orva_domain_get ();
	uintptr_t len = n;
	OrvaArray *array = orva_array_new_full (domain, string_array_class (), &len, NULL);
	for (int i = 0; i < n; i++)
		orva_gc_wbarrier_set_arrayref (array, &((OrvaObject **) array->vector) [i],
		        (OrvaObject *) table_string (names [i]));
	return array;
}

/* The names up to the first empty slot, or all `max`. */
static OrvaArray *
create_names_array_idx_dynamic (const LocaleStringIdx *names, int max)
{
	if (!names)
		return NULL;
	// Zero marks the end: slots {5, 9, 0, 7} with max 4 give an array of 2. If the first slot is
	// zero the result is an empty array, not NULL.
	int n = 0;
	while (n < max && names [n])
		n++;
	return create_names_array_idx (names, n);
}

/* The sizes before the first -1, at most two. */
static OrvaArray *
create_group_sizes_array (const gint32 *group_sizes)
{
	// The bound is tested before the element, so a full pair with no -1 after it is not read past.
	// {3, -1} gives [3], {3, 2} gives [3, 2], and a leading -1 gives an empty array.
	int n = 0;
	while (n < 2 && group_sizes [n] != -1)
		n++;
	OrvaArray *array = orva_array_new (orva_domain_get (), orva_get_int32_class (), n);
	for (int i = 0; i < n; i++)
		((gint32 *) array->vector) [i] = group_sizes [i];
	return array;
}

// Search callback: the key comes first, the table row second, and a negative result means the key
// sorts before the row. It depends on culture_entries being in ascending lcid order; a row added
// out of order can become unreachable.
static int
culture_lcid_locator (const void *a, const void *b)
{
	const int *lcid = (const int *) a;
	const CultureEntry *entry = (const CultureEntry *) b;
	return *lcid - entry->lcid;
}

// The name table must be sorted in strcmp order of its strings. The match is case-sensitive, so a
// name is found only when spelled in the case the table uses.
static int
culture_name_locator (const void *a, const void *b)
{
	const char *name = (const char *) a;
	const CultureNameEntry *entry = (const CultureNameEntry *) b;
	return strcmp (name, idx2string (entry->name));
}

// Same contract as culture_name_locator, over the region name table: strcmp order and exact case.
static int
region_name_locator (const void *a, const void *b)
{
	const char *name = (const char *) a;
	const RegionNameEntry *entry = (const RegionNameEntry *) b;
	return strcmp (name, idx2string (entry->name));
}

// Returns a row inside the static table, not a copy, so the caller must not free it. NULL means no
// culture has that lcid.
static const CultureEntry *
culture_info_entry_from_lcid (int lcid)
{
	return (const CultureEntry *) orva_binary_search (&lcid, culture_entries, culture_entries_count,
	        sizeof (CultureEntry), culture_lcid_locator);
}

// Fills the culture from its table row but leaves the date and number formats alone. The two
// indexes stored here are what construct_datetime_format and construct_number_format later use to
// find their rows, so this has to run before them.
static void
construct_culture (OrvaCultureInfo *self, const CultureEntry *ci)
{
	self->lcid = ci->lcid;
	self->parent_lcid = ci->parent_lcid;
	self->datetime_index = ci->datetime_index;
	self->number_index = ci->number_index;
	self->default_calendar_type = ci->calendar_type;

	SET_STRING (self, name, ci->name);
	SET_STRING (self, englishname, ci->english_name);
	SET_STRING (self, nativename, ci->native_name);
	SET_STRING (self, win3lang, ci->win3_lang);
	SET_STRING (self, iso3lang, ci->iso3_lang);
	SET_STRING (self, iso2lang, ci->iso2_lang);
	/* A neutral culture keeps whatever territory the object has. */
	if (ci->territory != 0)
		SET_STRING (self, territory, ci->territory);
	set_ref (&self->obj, &self->native_calendar_names, create_names_array_idx (ci->native_calendar_names, 4));
	// Points straight into the static table, which the collector does not manage, so no write
	// barrier is used.
	self->text_info_data = &ci->text_info;
}

static void
construct_region (OrvaRegionInfo *self, const RegionEntry *ri)
{
	self->geo_id = ri->geo_id;
	SET_STRING (self, iso2name, ri->iso2name);
	SET_STRING (self, iso3name, ri->iso3name);
	SET_STRING (self, win3name, ri->win3name);
	SET_STRING (self, english_name, ri->english_name);
	SET_STRING (self, native_name, ri->native_name);
	SET_STRING (self, currency_symbol, ri->currency_symbol);
	SET_STRING (self, iso_currency_symbol, ri->iso_currency_symbol);
	SET_STRING (self, currency_english_name, ri->currency_english_name);
	SET_STRING (self, currency_native_name, ri->currency_native_name);
}

// The caller owns the result and releases it with orvaeg_g_free. A NULL string gives NULL, which
// lets the lookups by name answer FALSE instead of raising.
static char *
utf8_of (OrvaString *s)
{
	return s ? orva_string_to_utf8 (s) : NULL;
}

extern "C" {

OrvaBoolean
ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (OrvaCultureInfo *self, gint32 lcid)
{
	const CultureEntry *ci = culture_info_entry_from_lcid (lcid);
	// On failure the object has not been touched, because construct_culture runs only after a row
	// is found.
	if (!ci)
		return FALSE;
	construct_culture (self, ci);
	return TRUE;
}

OrvaBoolean
ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_name (OrvaCultureInfo *self, OrvaString *name)
{
	char *n = utf8_of (name);
	if (!n)
		return FALSE;
	// Lookup takes two steps: the name table is sorted by name, and the row found there holds the
	// position of the culture in culture_entries, which is sorted by lcid. Both tables share
	// culture_entries_count, so they must have the same number of rows.
	const CultureNameEntry *ne = (const CultureNameEntry *) orva_binary_search (
	        n, culture_name_entries, culture_entries_count, sizeof (CultureNameEntry), culture_name_locator);
	// Freed before the result is tested so that both outcomes release it; ne points into the
	// table, not into n.
	orvaeg_g_free (n);
	if (!ne)
		return FALSE;
	construct_culture (self, &culture_entries [ne->index]);
	return TRUE;
}

void
ves_icall_System_Globalization_CultureInfo_construct_datetime_format (OrvaCultureInfo *self)
{
	// A negative index here is a broken precondition, while a missing format object below just
	// ends the call. construct_number_format treats the two cases the other way round.
	if (self->datetime_index < 0)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "this->datetime_index >= 0");
	const DateTimeFormatEntry *dfe = &datetime_format_entries [self->datetime_index];
	OrvaDateTimeFormatInfo *dfi = self->datetime_format;
	if (!dfi)
		return;

	// The format takes over the culture's read-only state at this moment; a later change to the
	// culture does not reach it through this code.
	dfi->readonly = self->is_read_only;
	SET_STRING (dfi, am_designator, dfe->am_designator);
	SET_STRING (dfi, pm_designator, dfe->pm_designator);
	SET_STRING (dfi, date_separator, dfe->date_separator);
	SET_STRING (dfi, time_separator, dfe->time_separator);
	SET_STRING (dfi, short_date_pattern, dfe->short_date_pattern);
	SET_STRING (dfi, long_date_pattern, dfe->long_date_pattern);
	SET_STRING (dfi, short_time_pattern, dfe->short_time_pattern);
	SET_STRING (dfi, long_time_pattern, dfe->long_time_pattern);
	SET_STRING (dfi, month_day_pattern, dfe->month_day_pattern);
	SET_STRING (dfi, year_month_pattern, dfe->year_month_pattern);
	dfi->first_day_of_week = dfe->first_day_of_week;
	dfi->calendar_week_rule = dfe->calendar_week_rule;
	// Day and month arrays have a fixed size, so they keep their zero slots: 7 days, and 13 months
	// to leave room for calendars with a thirteenth month. The pattern lists further down vary in
	// length and stop at their first empty slot.
	set_ref (&dfi->obj, &dfi->abbreviated_day_names, create_names_array_idx (dfe->abbreviated_day_names, 7));
	set_ref (&dfi->obj, &dfi->day_names, create_names_array_idx (dfe->day_names, 7));
	set_ref (&dfi->obj, &dfi->month_names, create_names_array_idx (dfe->month_names, 13));
	set_ref (&dfi->obj, &dfi->month_genitive_names, create_names_array_idx (dfe->month_genitive_names, 13));
	set_ref (&dfi->obj, &dfi->abbreviated_month_names, create_names_array_idx (dfe->abbreviated_month_names, 13));
	set_ref (&dfi->obj, &dfi->abbreviated_month_genitive_names,
	        create_names_array_idx (dfe->abbreviated_month_genitive_names, 13));
	set_ref (&dfi->obj, &dfi->short_date_patterns,
	        create_names_array_idx_dynamic (dfe->short_date_patterns, CULTURE_SHORT_DATE_PATTERNS));
	set_ref (&dfi->obj, &dfi->long_date_patterns,
	        create_names_array_idx_dynamic (dfe->long_date_patterns, CULTURE_LONG_DATE_PATTERNS));
	set_ref (&dfi->obj, &dfi->short_time_patterns,
	        create_names_array_idx_dynamic (dfe->short_time_patterns, CULTURE_SHORT_TIME_PATTERNS));
	set_ref (&dfi->obj, &dfi->long_time_patterns,
	        create_names_array_idx_dynamic (dfe->long_time_patterns, CULTURE_LONG_TIME_PATTERNS));
	set_ref (&dfi->obj, &dfi->shortest_day_names, create_names_array_idx (dfe->shortest_day_names, 7));
}

void
ves_icall_System_Globalization_CultureInfo_construct_number_format (OrvaCultureInfo *self)
{
	OrvaNumberFormatInfo *nfi = self->number_format;
	if (!nfi)
		orvaeg_assertion_message ("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, __LINE__,
		        "this->number_format != 0");
	// A culture without a number row leaves the existing format object unchanged, including its
	// read-only flag.
	if (self->number_index < 0)
		return;
	const NumberFormatEntry *nfe = &number_format_entries [self->number_index];

	nfi->is_read_only = self->is_read_only;
	nfi->currency_decimal_digits = nfe->currency_decimal_digits;
	SET_STRING (nfi, currency_decimal_separator, nfe->currency_decimal_separator);
	SET_STRING (nfi, currency_group_separator, nfe->currency_group_separator);
	// The three group-size arrays (currency, number, percent) are built separately, so no two
	// fields share one array.
	set_ref (&nfi->obj, &nfi->currency_group_sizes, create_group_sizes_array (nfe->currency_group_sizes));
	nfi->currency_negative_pattern = nfe->currency_negative_pattern;
	nfi->currency_positive_pattern = nfe->currency_positive_pattern;
	SET_STRING (nfi, currency_symbol, nfe->currency_symbol);
	SET_STRING (nfi, nan_symbol, nfe->nan_symbol);
	SET_STRING (nfi, negative_infinity_symbol, nfe->negative_infinity_symbol);
	SET_STRING (nfi, negative_sign, nfe->negative_sign);
	nfi->number_decimal_digits = nfe->number_decimal_digits;
	SET_STRING (nfi, number_decimal_separator, nfe->number_decimal_separator);
	SET_STRING (nfi, number_group_separator, nfe->number_group_separator);
	set_ref (&nfi->obj, &nfi->number_group_sizes, create_group_sizes_array (nfe->number_group_sizes));
	nfi->number_negative_pattern = nfe->number_negative_pattern;
	nfi->percent_decimal_digits = nfe->percent_decimal_digits;
	SET_STRING (nfi, percent_decimal_separator, nfe->percent_decimal_separator);
	SET_STRING (nfi, percent_group_separator, nfe->percent_group_separator);
	set_ref (&nfi->obj, &nfi->percent_group_sizes, create_group_sizes_array (nfe->percent_group_sizes));
	nfi->percent_negative_pattern = nfe->percent_negative_pattern;
	nfi->percent_positive_pattern = nfe->percent_positive_pattern;
	SET_STRING (nfi, percent_symbol, nfe->percent_symbol);
	SET_STRING (nfi, per_mille_symbol, nfe->per_mille_symbol);
	SET_STRING (nfi, positive_infinity_symbol, nfe->positive_infinity_symbol);
	SET_STRING (nfi, positive_sign, nfe->positive_sign);
}

// Works in two passes, first counting the matching cultures to size the array, then creating them.
// With 3 neutral and 5 specific rows, neutral alone gives length 4, specific alone 5, and both 9.
// With neither flag the array is empty.
OrvaArray *
ves_icall_System_Globalization_CultureInfo_internal_get_cultures (OrvaBoolean neutral, OrvaBoolean specific,
        OrvaBoolean installed)
{
	(void) installed;
	int count = 0;
	for (int i = 0; i < culture_entries_count; i++) {
		// A row without a territory counts as neutral. The filter here and the one in the second
		// loop must stay identical, or the fill would overrun the array or leave empty slots at
		// its end.
		bool is_neutral = culture_entries [i].territory == 0;
		if ((neutral && is_neutral) || (specific && !is_neutral))
			count++;
	}
	/* Slot 0 stays NULL for the invariant culture when neutral cultures are asked for. */
	int len = count + (neutral ? 1 : 0);
	OrvaDomain *domain = orva_domain_get ();
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System.Globalization", "CultureInfo");
	orvaeg_assert (klass);
	OrvaArray *result = orva_array_new (domain, klass, len);
	// Filling starts after the reserved slot when neutral cultures are included, matching the
	// extra element added to len.
	int slot = neutral ? 1 : 0;
	for (int i = 0; i < culture_entries_count; i++) {
		const CultureEntry *ci = &culture_entries [i];
		bool is_neutral = ci->territory == 0;
		if (!((neutral && is_neutral) || (specific && !is_neutral)))
			continue;
		OrvaCultureInfo *culture = (OrvaCultureInfo *) orva_object_new (domain, klass);
		// The constructor is a weak symbol, so its address may be null and must be tested before
		// the call. It runs ahead of construct_culture so that it cannot overwrite the values
		// taken from the table.
		if (orva_runtime_object_init)
			orva_runtime_object_init (&culture->obj);
		construct_culture (culture, ci);
		culture->use_user_override = TRUE;
		orva_gc_wbarrier_set_arrayref (result, &((OrvaObject **) result->vector) [slot++], &culture->obj);
	}
	return result;
}

OrvaBoolean
ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_lcid (OrvaRegionInfo *self, gint32 lcid)
{
	// The region is reached through the culture: lcid to culture row, then that row's region_index
	// to the region row.
	const CultureEntry *ci = culture_info_entry_from_lcid (lcid);
	if (!ci)
		return FALSE;
	/* A neutral culture has no region: there is no record to read. */
	if (ci->region_index < 0 || ci->region_index >= region_entries_count)
		return FALSE;
	construct_region (self, &region_entries [ci->region_index]);
	return TRUE;
}

OrvaBoolean
ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_name (OrvaRegionInfo *self, OrvaString *name)
{
	char *n = utf8_of (name);
	if (!n)
		return FALSE;
	// Like the culture lookup by name: the row found holds an index into region_entries, and both
	// region tables share region_entries_count.
	const RegionNameEntry *ne = (const RegionNameEntry *) orva_binary_search (
	        n, region_name_entries, region_entries_count, sizeof (RegionNameEntry), region_name_locator);
	orvaeg_g_free (n);
	if (!ne)
		return FALSE;
	construct_region (self, &region_entries [ne->index]);
	return TRUE;
}

void
ves_icall_System_Globalization_CompareInfo_assign_sortkey (OrvaObject *self, OrvaSortKey *key, OrvaString *source,
        gint32 options)
{
	(void) self;
	(void) options;
	if (!key)
		orva_raise_exception (orva_get_exception_argument_null ("key"));
	if (!source)
		orva_raise_exception (orva_get_exception_argument_null ("source"));
	gint32 len = source->length;
	// One byte for each code unit, so the key is as long as the source: 'A' (0x0041) gives 0x41,
	// and so does U+0141. An empty source gives an empty array, not NULL.
	OrvaArray *arr = orva_array_new (orva_domain_get (), orva_get_byte_class (), len);
	guint8 *bytes = (guint8 *) arr->vector;
	/* The invariant key: the low byte of each code unit. */
	for (gint32 i = 0; i < len; i++)
		bytes [i] = (guint8) (source->chars [i] & 0xff);
	set_ref (&key->obj, &key->key, arr);
}

} // extern "C"

extern "C" {

// Turns the environment's locale into a culture-style name: "en_US.UTF-8" becomes "en-us",
// "de_DE@euro" becomes "de-de", and "C.UTF-8" is cut to "c" and gives NULL. LC_ALL is tried before
// LANG, and a variable set to an empty string counts as unset. The caller frees the result with
// orvaeg_g_free; NULL stands for the invariant culture.
char *
orva_locales_current_name (void)
{
	const char *value = getenv ("LC_ALL");
	if (!value || !*value)
		value = getenv ("LANG");
	if (!value || !*value)
		value = setlocale (LC_ALL, NULL);
	if (!value || !*value)
		return NULL;

	// Edited in a copy, because the strings from getenv and setlocale belong to the C library and
	// must not be modified.
	char *name = orvaeg_strdup (value);
	// Drops the encoding, and with it a modifier that follows, as in "de_DE.UTF-8@euro". The
	// second cut handles a modifier with no encoding before it.
	char *cut = strchr (name, '.');
	if (cut)
		*cut = 0;
	cut = strchr (name, '@');
	if (cut)
		*cut = 0;
	char *underscore = strchr (name, '_');
	if (underscore)
		*underscore = '-';
	// Lowercases ASCII by hand, so the result does not depend on the active C locale as tolower
	// would.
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
	// NULL is passed on to the managed caller, meaning that no culture is named.
	if (!name)
		return NULL;
	OrvaString *result = orva_string_new (orva_domain_get (), name);
	orvaeg_g_free (name);
	return result;
}

// Compares the two ranges unit by unit and lets the first difference decide. No culture data is
// consulted. In ordinal mode the result can be any difference of two code units, otherwise it is
// -1, 0 or 1.
gint32
ves_icall_System_Globalization_CompareInfo_internal_compare (OrvaObject *self, OrvaString *s1, gint32 off1,
        gint32 len1, OrvaString *s2, gint32 off2, gint32 len2,
        gint32 options)
{
	(void) self;
	check_range (s1, off1, len1, "string1");
	check_range (s2, off2, len2, "string2");
	// Formed after both range checks, so the loop below can index up to the shorter length without
	// further tests.
	const gunichar2 *a = s1->chars + off1, *b = s2->chars + off2;
	gint32 n = len1 < len2 ? len1 : len2;
	for (gint32 i = 0; i < n; i++) {
		int r = string_invariant_compare_char (a [i], b [i], options);
		if (r != 0)
			return r;
	}
	// Reached when the common prefix is equal: the shorter range then sorts first, so "ab" against
	// "abc" gives -1.
	if (len1 == len2)
		return 0;
	return len1 < len2 ? -1 : 1;
}

// Finds value by exact code units and returns its index in the whole source, not relative to
// start, or -1. A match has to lie entirely inside the searched range, in both directions.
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
		// The last candidate leaves room for the whole value: start 2, count 3 and a value of 2
		// units try positions 2 and 3. A value longer than count puts the limit below start, so
		// the loop does not run.
		for (gint32 p = start; p <= start + count - vlen; p++)
			if (!memcmp (src + p, v, vlen * sizeof (gunichar2)))
				return p;
	} else {
		// Begins where the value would end exactly at start. With start 5, count 4 and a value of
		// 2 units, the range is 2 to 5 and the candidates are 4, 3 and 2, so the last match is
		// returned.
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
			if (src [p] == c)
				return p;
	} else {
		// Start itself is included: start 4 with count 3 tests 4, 3 and 2.
		for (gint32 p = start; p > start - count; p--)
			if (src [p] == c)
				return p;
	}
	return -1;
}

// Nothing to set up, since the comparison and search calls above keep no state in the object.
void
ves_icall_System_Globalization_CompareInfo_construct_compareinfo (OrvaObject *self, OrvaString *locale)
{
	(void) self;
	(void) locale;
}

// Nothing to release, because construct_compareinfo allocates nothing.
void
ves_icall_System_Globalization_CompareInfo_free_internal_collator (OrvaObject *self)
{
	(void) self;
}

/* Ordinal replacement of every non-overlapping occurrence of old, left to right. An empty old
 * matches nothing (the string comes back as it is); a NULL new removes the occurrences. */
OrvaString *
ves_icall_System_String_InternalReplace_Str_Comp (OrvaString *me, OrvaString *old_value, OrvaString *new_value)
{
	if (!old_value)
		orva_raise_exception (orva_get_exception_argument_null ("oldValue"));
	gint32 len = me->length, olen = old_value->length, nlen = new_value ? new_value->length : 0;
	// Returns the same object, not a copy. The test also keeps len - olen from going negative in
	// the loops below.
	if (olen == 0 || olen > len)
		return me;
	const gunichar2 *src = me->chars, *old_chars = old_value->chars;
	// The first pass counts the matches and notes where the first one starts, so the result can be
	// allocated once at its exact size. For "aaaaa" with "aa" replaced by "b", matches are at 0
	// and 2, count is 2 and the length is 5 + 2 * (1 - 2) = 3, giving "bba".
	gint32 first = -1, count = 0;
	for (gint32 p = 0; p <= len - olen;) {
		if (!memcmp (src + p, old_chars, olen * sizeof (gunichar2))) {
			if (first < 0)
				first = p;
			count++;
			p += olen;
		} else {
			p++;
		}
	}
	if (count == 0)
		return me;
	/* Computed in 64 bits so that a result too long for a string is refused, not wrapped. */
	gint64 result_len = (gint64) len + (gint64) count * (nlen - olen);
	if (result_len > INT32_MAX)
		orva_raise_exception (orva_get_exception_out_of_memory ());
	OrvaString *result = orva_string_new_size (orva_domain_get (), (gint32) result_len);
	gunichar2 *dst = result->chars;
	// The text before the first match cannot contain another, so it is copied in one block and the
	// second pass starts at the match.
	memcpy (dst, src, first * sizeof (gunichar2));
	gint32 out = first;
	// Must step through the matches exactly as the counting pass did; that is what makes out end
	// at result_len and keeps the writes inside the new string.
	for (gint32 p = first; p < len;) {
		// The position test comes first so that memcmp does not read past the source when fewer
		// than olen units are left; those are copied one by one.
		if (p <= len - olen && !memcmp (src + p, old_chars, olen * sizeof (gunichar2))) {
			// A NULL new_value has nlen 0, so this test also prevents it from being dereferenced.
			if (nlen)
				memcpy (dst + out, new_value->chars, nlen * sizeof (gunichar2));
			out += nlen;
			p += olen;
		} else {
			dst [out++] = src [p++];
		}
	}
	return result;
}

} // extern "C"

// A constant, the invariant culture's identifier 0x7F; nothing about the calling thread is read.
extern "C" gint32
ves_icall_System_Threading_Thread_current_lcid (void)
{
	/* Threads start in the invariant culture. */
	return 127;
}
