// The culture, format and region tables and the internal calls that fill the class library's
// objects from them.
#include <string.h>

#include <string>
#include <vector>

#include "metadata/globalization/culture-info.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
OrvaBoolean ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (OrvaCultureInfo *, gint32);
OrvaBoolean ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_name (OrvaCultureInfo *,
        OrvaString *);
void ves_icall_System_Globalization_CultureInfo_construct_datetime_format (OrvaCultureInfo *);
void ves_icall_System_Globalization_CultureInfo_construct_number_format (OrvaCultureInfo *);
OrvaArray *ves_icall_System_Globalization_CultureInfo_internal_get_cultures (OrvaBoolean, OrvaBoolean, OrvaBoolean);
OrvaBoolean ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_lcid (OrvaRegionInfo *, gint32);
OrvaBoolean ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_name (OrvaRegionInfo *,
        OrvaString *);
void ves_icall_System_Globalization_CompareInfo_assign_sortkey (OrvaObject *, OrvaSortKey *, OrvaString *, gint32);
}

namespace {

using icall_doubles::string_from;
using icall_doubles::utf8;

// Only orva_object_new is called here, with no constructor after it, so a test sets any field it
// depends on itself. A class that is not found records a failure and gives nullptr, which is why
// the callers assert on the result before they touch a field.
template <typename T>
T *
new_of (const char *name)
{
	OrvaClass *k = icall_tests::corlib_class ("System.Globalization", name);
	EXPECT_NE (k, nullptr) << name;
	return k ? (T *) orva_object_new (nullptr, k) : nullptr;
}

// A null array gives an empty vector, and a null element becomes "<null>", so a missing string can
// be told from an empty one in the comparisons below.
std::vector<std::string>
strings_of (OrvaArray *a)
{
	std::vector<std::string> r;
	for (uintptr_t i = 0; a && i < a->max_length; i++) {
		OrvaString *s = ((OrvaString **) a->vector) [i];
		r.push_back (s ? utf8 (s) : "<null>");
	}
	return r;
}

// The elements are read as gint32, so the array must hold 32-bit integers. A null array gives an
// empty vector.
std::vector<int>
ints_of (OrvaArray *a)
{
	std::vector<int> r;
	for (uintptr_t i = 0; a && i < a->max_length; i++)
		r.push_back (((gint32 *) a->vector) [i]);
	return r;
}

// Accepts only an index at which a string starts: 0, or a position just after a terminator. In a
// pool "\0en\0de\0", 1 and 4 pass and 2 fails, as it points into the middle of "en". The range
// test comes first, so the byte before idx is read only for an index below the pool size.
bool
in_pool (LocaleStringIdx idx)
{
	return idx < (LocaleStringIdx) locale_strings_size && (idx == 0 || locale_strings [idx - 1] == 0);
}

TEST (CultureTables, SortedIndexedAndInsideThePool)
{
	// With an empty table the loops below would pass without checking anything. The next line
	// fixes index 0 as the empty string, which is what lets a territory of 0 mean that there is
	// none.
	ASSERT_GT (culture_entries_count, 0);
	EXPECT_STREQ (idx2string (0), "");
	for (int i = 0; i < culture_entries_count; i++) {
		const CultureEntry &c = culture_entries [i];
		SCOPED_TRACE (idx2string (c.name));
		// Equal neighbours pass this check. The culture list test further down asks for strictly
		// rising ids.
		if (i > 0)
			EXPECT_LE (culture_entries [i - 1].lcid, c.lcid);
		// Both indexes equal the row number, so number_format_entries [i] and
		// datetime_format_entries [i] below are the rows of this same culture.
		EXPECT_EQ (c.datetime_index, i);
		EXPECT_EQ (c.number_index, i);
		const LocaleStringIdx strings [] = { c.name, c.english_name, c.native_name, c.win3_lang, c.iso3_lang,
			c.iso2_lang, c.territory };
		for (LocaleStringIdx s : strings)
			EXPECT_TRUE (in_pool (s)) << s;
		// A culture has a region exactly when it has a territory, and it is that territory's.
		if (c.territory == 0) {
			EXPECT_EQ (c.region_index, -1);
		} else {
			// These two are assertions because the next line uses region_index as a subscript.
			ASSERT_GE (c.region_index, 0);
			ASSERT_LT (c.region_index, region_entries_count);
			// Compared as text, so the region and the culture need not share one pool index.
			EXPECT_STREQ (idx2string (region_entries [c.region_index].iso2name), idx2string (c.territory));
		}
		const NumberFormatEntry &n = number_format_entries [i];
		EXPECT_TRUE (in_pool (n.nan_symbol) && in_pool (n.positive_sign));
		const DateTimeFormatEntry &d = datetime_format_entries [i];
		// The month arrays have thirteen slots, and the last is empty for every culture here. The
		// DateTimeFormat test meets the same slot as an empty string at index 12.
		EXPECT_EQ (d.month_names [12], 0);
		// A pattern list ends at its first empty slot, so an empty slot 0 would leave the culture
		// with no short date pattern at all.
		EXPECT_NE (d.short_date_patterns [0], 0);
	}
	// Strict strcmp order rules out duplicate names as well as misplaced ones, which is what a
	// binary search by name needs.
	for (int i = 1; i < culture_entries_count; i++)
		EXPECT_LT (strcmp (idx2string (culture_name_entries [i - 1].name), idx2string (culture_name_entries [i].name)), 0);
	// Follows each name row back to its culture and lower-cases that name: the row that leads to
	// "en-US" must be stored as "en-us".
	for (int i = 0; i < culture_entries_count; i++) {
		std::string lower = idx2string (culture_entries [culture_name_entries [i].index].name);
		// tolower is defined for unsigned char values and EOF only. Without the cast, a byte above
		// 127 would arrive as a negative number where char is signed.
		for (char &ch : lower)
			ch = (char) tolower ((unsigned char) ch);
		EXPECT_EQ (lower, idx2string (culture_name_entries [i].name));
	}
	// The regions are themselves sorted by iso2name without duplicates, so the name index has
	// nothing to reorder and row i leads to region i.
	for (int i = 1; i < region_entries_count; i++) {
		EXPECT_LT (strcmp (idx2string (region_entries [i - 1].iso2name), idx2string (region_entries [i].iso2name)), 0);
		EXPECT_EQ (region_name_entries [i].index, i);
	}
	// With a terminator as its last byte, a string that starts at any index inside the pool also
	// ends inside it.
	EXPECT_EQ (locale_strings [locale_strings_size - 1], 0);
}

TEST (IcallCultureInfo, LookupsByNameAndLcid)
{
	NEED_CORLIB ();
	OrvaCultureInfo *ci = new_of<OrvaCultureInfo> ("CultureInfo");
	ASSERT_NE (ci, nullptr);
	// Only the lower-case forms are in the name index.
	EXPECT_FALSE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_name (ci, string_from ("en-US")));
	EXPECT_FALSE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_name (ci, string_from ("xx")));
	// Null is a failed lookup like an unknown name: the call answers false and raises nothing.
	EXPECT_FALSE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_name (ci, nullptr));
	// The key has to be lower case, but the object receives the table's own spelling, "en-US".
	ASSERT_TRUE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_name (ci, string_from ("en-us")));
	EXPECT_EQ (utf8 (ci->name), "en-US");
	EXPECT_EQ (ci->lcid, 1033);
	// 1033 is 0x0409. Its low ten bits hold the primary language, 1033 - 1024 = 9, which is the id
	// of the neutral "en".
	EXPECT_EQ (ci->parent_lcid, 9);
	EXPECT_EQ (ci->default_calendar_type, 0x0101);
	EXPECT_EQ (utf8 (ci->territory), "US");
	EXPECT_EQ (utf8 (ci->englishname), "English (United States)");
	EXPECT_EQ (utf8 (ci->win3lang), "ENU");
	EXPECT_EQ (utf8 (ci->iso3lang), "eng");
	EXPECT_EQ (utf8 (ci->iso2lang), "en");
	// Null slots are counted too, so this checks the length of the array and not its contents.
	EXPECT_EQ (strings_of (ci->native_calendar_names).size (), 4u);
	const CultureTextInfo *ti = (const CultureTextInfo *) ci->text_info_data;
	ASSERT_NE (ti, nullptr);
	EXPECT_EQ (ti->ansi, 1252u);
	EXPECT_EQ (ti->ebcdic, 37u);
	EXPECT_EQ (ti->mac, 10000u);
	EXPECT_EQ (ti->oem, 437u);
	EXPECT_EQ (ti->list_sep, ',');

	// A neutral culture leaves the territory the object had.
	OrvaString *before = ci->territory;
	ASSERT_TRUE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (ci, 7));
	EXPECT_EQ (utf8 (ci->name), "de");
	// Compared by pointer: the string stored by the "en-us" lookup is still there. An object
	// reused for a neutral culture therefore keeps saying "US", and only a fresh object shows a
	// null territory.
	EXPECT_EQ (ci->territory, before);
	// 127 is the LCID of the invariant culture, for which this lookup has no answer. The next two
	// ids are an unknown one and a negative one.
	EXPECT_FALSE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (ci, 127));
	EXPECT_FALSE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (ci, 4242));
	EXPECT_FALSE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (ci, -1));
}

TEST (IcallCultureInfo, NumberFormat)
{
	NEED_CORLIB ();
	OrvaCultureInfo *ci = new_of<OrvaCultureInfo> ("CultureInfo");
	ASSERT_NE (ci, nullptr);
	// The fill call writes into the format object already attached to the culture, so it is
	// attached beforehand. The lookup also has to come before the fill, which goes by the
	// culture's number_index.
	ci->number_format = new_of<OrvaNumberFormatInfo> ("NumberFormatInfo");
	ASSERT_TRUE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (ci, 1033));
	// Set before the fill, because the read-only flag of the format is taken from the culture at
	// that moment.
	ci->is_read_only = TRUE;
	ves_icall_System_Globalization_CultureInfo_construct_number_format (ci);
	OrvaNumberFormatInfo *n = ci->number_format;
	EXPECT_TRUE (n->is_read_only);
	const std::vector<std::string> strings = {
		utf8 (n->currency_decimal_separator), utf8 (n->currency_group_separator), utf8 (n->percent_decimal_separator),
		utf8 (n->percent_group_separator), utf8 (n->number_decimal_separator), utf8 (n->number_group_separator),
		utf8 (n->currency_symbol), utf8 (n->percent_symbol), utf8 (n->nan_symbol), utf8 (n->per_mille_symbol),
		utf8 (n->negative_infinity_symbol), utf8 (n->positive_infinity_symbol), utf8 (n->negative_sign),
		utf8 (n->positive_sign)
	};
	const std::vector<std::string> expected = { ".", ",", ".", ",", ".", ",", "$", "%", "NaN", "\u2030",
		"-\u221e", "\u221e", "-", "+" };
	EXPECT_EQ (strings, expected);
	// In .NET's numbering these patterns write -$n, $n, -n%, n% and -n. The last three values are
	// the decimal digits for currency, percent and plain numbers.
	EXPECT_EQ ((std::vector<int>{ n->currency_negative_pattern, n->currency_positive_pattern,
	                   n->percent_negative_pattern, n->percent_positive_pattern, n->number_negative_pattern,
	                   n->currency_decimal_digits, n->percent_decimal_digits, n->number_decimal_digits }),
	        (std::vector<int>{ 1, 0, 1, 1, 1, 2, 3, 3 }));
	// {3, -1} gives {3}.
	EXPECT_EQ (ints_of (n->currency_group_sizes), std::vector<int>{ 3 });
	EXPECT_EQ (ints_of (n->percent_group_sizes), std::vector<int>{ 3 });
	EXPECT_EQ (ints_of (n->number_group_sizes), std::vector<int>{ 3 });

	// A negative number index leaves the format as it is.
	OrvaString *sep = n->number_decimal_separator;
	ci->number_index = -1;
	ves_icall_System_Globalization_CultureInfo_construct_number_format (ci);
	// Compared by pointer, so a refill that stored equal text in a new string would be noticed as
	// well.
	EXPECT_EQ (n->number_decimal_separator, sep);
}

TEST (IcallCultureInfo, DateTimeFormat)
{
	NEED_CORLIB ();
	OrvaCultureInfo *ci = new_of<OrvaCultureInfo> ("CultureInfo");
	ASSERT_NE (ci, nullptr);
	ci->datetime_format = new_of<OrvaDateTimeFormatInfo> ("DateTimeFormatInfo");
	ASSERT_TRUE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_lcid (ci, 1033));
	ves_icall_System_Globalization_CultureInfo_construct_datetime_format (ci);
	OrvaDateTimeFormatInfo *d = ci->datetime_format;
	EXPECT_FALSE (d->readonly);
	// The time patterns have U+202F, the narrow no-break space, before "tt". An ordinary space
	// there would fail the comparison although it looks the same.
	EXPECT_EQ ((std::vector<std::string>{ utf8 (d->long_date_pattern), utf8 (d->short_date_pattern),
	                   utf8 (d->long_time_pattern), utf8 (d->short_time_pattern),
	                   utf8 (d->year_month_pattern), utf8 (d->month_day_pattern),
	                   utf8 (d->am_designator), utf8 (d->pm_designator), utf8 (d->date_separator),
	                   utf8 (d->time_separator) }),
	        (std::vector<std::string>{ "dddd, MMMM d, yyyy", "M/d/yyyy", "h:mm:ss\u202ftt", "h:mm\u202ftt",
	                "MMMM yyyy", "MMMM d", "AM", "PM", "/", ":" }));
	// In .NET's numbering, week rule 0 starts week one on the first day of the year and day 0 is
	// Sunday. The German values further down, 2 and 1, mean the first week with four days and
	// Monday.
	EXPECT_EQ (d->calendar_week_rule, 0);
	EXPECT_EQ (d->first_day_of_week, 0);
	// Name arrays at full length; pattern lists up to their first empty slot.
	struct {
		OrvaArray *array;
		size_t length;
		const char *first;
	} arrays [] = { { d->day_names, 7, "Sunday" }, { d->abbreviated_day_names, 7, "Sun" },
		{ d->shortest_day_names, 7, "Su" }, { d->month_names, 13, "January" },
		{ d->month_genitive_names, 13, "January" }, { d->abbreviated_month_names, 13, "Jan" },
		{ d->abbreviated_month_genitive_names, 13, "Jan" }, { d->short_date_patterns, 3, "M/d/yyyy" },
		{ d->long_date_patterns, 2, "dddd, MMMM d, yyyy" }, { d->short_time_patterns, 1, "h:mm\u202ftt" },
		{ d->long_time_patterns, 1, "h:mm:ss\u202ftt" } };
	for (auto &a : arrays) {
		std::vector<std::string> v = strings_of (a.array);
		// The length is asserted before v [0] is read, since an empty vector has no first element.
		ASSERT_EQ (v.size (), a.length) << a.first;
		EXPECT_EQ (v [0], a.first);
	}
	// The thirteenth month is an empty string and not null, which strings_of would show as
	// "<null>".
	EXPECT_EQ (strings_of (d->month_names) [12], "");
	EXPECT_EQ (d->calendar, nullptr);

	// The second lookup changes only the culture. Its datetime_format is still the object d points
	// to, so the fill below overwrites the English values there.
	ASSERT_TRUE (ves_icall_System_Globalization_CultureInfo_construct_internal_locale_from_name (ci, string_from ("de-de")));
	ci->is_read_only = TRUE;
	ves_icall_System_Globalization_CultureInfo_construct_datetime_format (ci);
	EXPECT_TRUE (d->readonly);
	EXPECT_EQ (d->calendar_week_rule, 2);
	EXPECT_EQ (d->first_day_of_week, 1);
	EXPECT_EQ (strings_of (d->month_names) [2], "M\u00e4rz");
}

TEST (IcallCultureInfo, CultureListHasTheInvariantSlotThenTableOrder)
{
	NEED_CORLIB ();
	int neutral = 0, specific = 0;
	// Both branches are lvalues of one type, so the conditional picks the counter itself and the
	// increment applies to it.
	for (int i = 0; i < culture_entries_count; i++)
		(culture_entries [i].territory ? specific : neutral)++;
	struct {
		OrvaBoolean neutral, specific;
		// One slot more than the matching cultures whenever neutral cultures are asked for, and no
		// extra slot otherwise. Asking for neither kind gives an empty array, not null.
		int length;
	} cases [] = { { TRUE, FALSE, neutral + 1 }, { FALSE, TRUE, specific }, { TRUE, TRUE, culture_entries_count + 1 },
		{ FALSE, FALSE, 0 } };
	for (auto &c : cases) {
		OrvaArray *a = ves_icall_System_Globalization_CultureInfo_internal_get_cultures (c.neutral, c.specific, FALSE);
		ASSERT_EQ ((int) a->max_length, c.length) << (int) c.neutral << (int) c.specific;
		OrvaCultureInfo **items = (OrvaCultureInfo **) a->vector;
		// With neutral cultures included, slot 0 is left null for the invariant culture, so the
		// walk over real entries starts at 1.
		int first = c.neutral ? 1 : 0;
		if (c.neutral)
			EXPECT_EQ (items [0], nullptr);
		// Below every valid id, so the first entry passes and each later one must be strictly
		// greater than its predecessor.
		int prev = -1;
		for (int i = first; i < c.length; i++) {
			ASSERT_NE (items [i], nullptr);
			EXPECT_TRUE (items [i]->use_user_override);
			EXPECT_GT (items [i]->lcid, prev);
			prev = items [i]->lcid;
			bool has_territory = items [i]->territory != nullptr;
			// A culture may be listed only if its own kind was asked for. The null test on
			// territory works because no earlier lookup has filled these objects.
			EXPECT_TRUE (has_territory ? c.specific : c.neutral) << utf8 (items [i]->name);
		}
	}
}

TEST (IcallRegionInfo, RegionsByLcidAndName)
{
	NEED_CORLIB ();
	OrvaRegionInfo *r = new_of<OrvaRegionInfo> ("RegionInfo");
	ASSERT_NE (r, nullptr);
	ASSERT_TRUE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_lcid (r, 1033));
	EXPECT_EQ (r->geo_id, 244);
	EXPECT_EQ ((std::vector<std::string>{ utf8 (r->iso2name), utf8 (r->iso3name), utf8 (r->win3name),
	                   utf8 (r->english_name), utf8 (r->native_name), utf8 (r->currency_symbol),
	                   utf8 (r->iso_currency_symbol), utf8 (r->currency_english_name),
	                   utf8 (r->currency_native_name) }),
	        (std::vector<std::string>{ "US", "USA", "USA", "United States", "United States", "$", "USD",
	                "US Dollar", "US Dollar" }));
	ASSERT_TRUE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_name (r, string_from ("DE")));
	EXPECT_EQ (r->geo_id, 94);
	// Aggregate regions have geo ids past 16 bits: Latin America by name and through es-419.
	ASSERT_TRUE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_name (r, string_from ("419")));
	// Kept in 16 bits, this id would read 161832257 - 2469 * 65536 = 23873.
	EXPECT_EQ (r->geo_id, 161832257);
	// The lookup by name has just stored the same id, so without this reset a call that wrote
	// nothing would pass.
	r->geo_id = 0;
	ASSERT_TRUE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_lcid (r, 0x580a));
	EXPECT_EQ (r->geo_id, 161832257);
	// Upper-case two-letter names only.
	EXPECT_FALSE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_name (r, string_from ("de")));
	EXPECT_FALSE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_name (r, nullptr));
	EXPECT_FALSE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_lcid (r, 4242));
}

// A neutral culture has no region record: the call answers false and leaves the object alone,
// for every neutral culture of the table.
TEST (IcallRegionInfo, NeutralCulturesHaveNoRegion)
{
	NEED_CORLIB ();
	OrvaRegionInfo *r = new_of<OrvaRegionInfo> ("RegionInfo");
	ASSERT_NE (r, nullptr);
	int neutral = 0;
	for (int i = 0; i < culture_entries_count; i++) {
		if (culture_entries [i].territory)
			continue;
		neutral++;
		// Written again for each culture, as a value that would show any store by the refused
		// call.
		r->geo_id = -7;
		EXPECT_FALSE (ves_icall_System_Globalization_RegionInfo_construct_internal_region_from_lcid (
		        r, culture_entries [i].lcid))
		        << idx2string (culture_entries [i].name);
		EXPECT_EQ (r->geo_id, -7);
		// No lookup on this object ever succeeds, so the name must still be null after every
		// culture.
		EXPECT_EQ (r->iso2name, nullptr);
	}
	// Without a neutral culture in the table the loop would have checked nothing.
	EXPECT_GT (neutral, 0);
}

TEST (IcallCompareInfo, SortKeyIsTheLowByteOfEachUnit)
{
	NEED_CORLIB ();
	OrvaSortKey *key = new_of<OrvaSortKey> ("SortKey");
	ASSERT_NE (key, nullptr);
	// U+0142 does not fit in a byte: its key byte is 0x42, the same as that of 'B', so different
	// strings can share a sort key.
	const gunichar2 units [] = { 'A', 'b', 0x0142 };
	OrvaString *s = orva_string_new_utf16 (nullptr, units, 3);
	ves_icall_System_Globalization_CompareInfo_assign_sortkey (nullptr, key, s, 0);
	ASSERT_NE (key->key, nullptr);
	ASSERT_EQ (key->key->max_length, 3u);
	const guint8 *bytes = (const guint8 *) key->key->vector;
	EXPECT_EQ (bytes [0], 'A');
	EXPECT_EQ (bytes [1], 'b');
	EXPECT_EQ (bytes [2], 0x42);
	// The same key object is used again, and its array is replaced by one of length 0 rather than
	// by null.
	ves_icall_System_Globalization_CompareInfo_assign_sortkey (nullptr, key, string_from (""), 0);
	EXPECT_EQ (key->key->max_length, 0u);
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Globalization_CompareInfo_assign_sortkey (nullptr, key, nullptr, 0)));
	EXPECT_EQ (icall_doubles::last.kind, "ArgumentNullException");
}

} // namespace
