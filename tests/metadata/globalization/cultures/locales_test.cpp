// The current locale's name from the environment, and the invariant comparison and search with
// their range checks.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "metadata/globalization/locales.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
gint32 ves_icall_System_Globalization_CompareInfo_internal_compare (OrvaObject *, OrvaString *, gint32, gint32,
        OrvaString *, gint32, gint32, gint32);
gint32 ves_icall_System_Globalization_CompareInfo_internal_index (OrvaObject *, OrvaString *, gint32, gint32,
        OrvaString *, gint32, OrvaBoolean);
gint32 ves_icall_System_Globalization_CompareInfo_internal_index_char (OrvaObject *, OrvaString *, gint32, gint32,
        gunichar2, gint32, OrvaBoolean);
OrvaString *ves_icall_System_String_InternalReplace_Str_Comp (OrvaString *, OrvaString *, OrvaString *);
}

namespace {

using icall_doubles::string_from;

// The locale name with LC_ALL unset and LANG as given; the environment is restored.
std::string
locale_name (const char *lang)
{
	// The values are copied before unsetenv and setenv can invalidate what getenv returned. The
	// had_ flags keep a variable that was unset apart from one that was empty, so the right state
	// comes back.
	std::string saved_all = getenv ("LC_ALL") ? getenv ("LC_ALL") : "";
	bool had_all = getenv ("LC_ALL") != nullptr;
	std::string saved_lang = getenv ("LANG") ? getenv ("LANG") : "";
	bool had_lang = getenv ("LANG") != nullptr;
	// LC_ALL takes precedence over LANG in POSIX, so it would hide the value under test.
	unsetenv ("LC_ALL");
	setenv ("LANG", lang, 1);
	char *name = orva_locales_current_name ();
	std::string r = name ? name : "<null>";
	// The name is heap memory owned by the caller. It may be null, which free accepts.
	free (name);
	if (had_all)
		setenv ("LC_ALL", saved_all.c_str (), 1);
	if (had_lang)
		setenv ("LANG", saved_lang.c_str (), 1);
	else
		unsetenv ("LANG");
	return r;
}

TEST (IcallLocales, CurrentLocaleNameFromTheEnvironment)
{
	// The code set after '.' and the modifier after '@' are dropped, '_' becomes '-' and the
	// letters become lower case. "fr_CA.ISO-8859-1@euro" gives "fr-ca", the form in which the
	// culture name index stores its keys.
	struct {
		const char *lang, *name;
	} cases [] = {
		{ "de_DE.UTF-8", "de-de" },
		{ "en_US", "en-us" },
		{ "sr_RS@latin", "sr-rs" },
		{ "fr_CA.ISO-8859-1@euro", "fr-ca" },
		// The C and POSIX locales, with or without a code set, name no culture.
		{ "C.UTF-8", "<null>" },
		{ "C", "<null>" },
		{ "POSIX", "<null>" },
		{ "c.utf8", "<null>" },
	};
	for (auto &c : cases)
		EXPECT_EQ (locale_name (c.lang), c.name) << c.lang;
}

gint32
compare (const char *a, const char *b, gint32 options = 0)
{
	OrvaString *s1 = string_from (a), *s2 = string_from (b);
	return ves_icall_System_Globalization_CompareInfo_internal_compare (nullptr, s1, 0, s1->length, s2, 0, s2->length,
	        options);
}

TEST (IcallCompareInfo, InvariantComparison)
{
	NEED_CORLIB ();
	// A prefix sorts before the longer string, and the result is -1 and not the difference of the
	// lengths.
	EXPECT_EQ (compare ("abc", "abcde"), -1);
	EXPECT_EQ (compare ("abcde", "abc"), 1);
	EXPECT_EQ (compare ("abd", "abc"), 1);
	EXPECT_EQ (compare ("abc", "abc"), 0);
	EXPECT_EQ (compare ("", ""), 0);
	EXPECT_EQ (compare ("b", "a", 0x40000000), 1);
	// With this option the difference of the units is returned, 'a' - 'c' = -2, so results are not
	// limited to -1, 0 and 1.
	EXPECT_EQ (compare ("a", "c", 0x40000000), -2);
	// Option 1 ignores case.
	EXPECT_EQ (compare ("ABC", "abc", 1), 0);
	EXPECT_EQ (compare ("ABD", "abc", 1), 1);
	OrvaString *s = string_from ("xxabcxx"), *t = string_from ("abc");
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_compare (nullptr, s, 2, 3, t, 0, 3, 0), 0);
}

TEST (IcallCompareInfo, Searches)
{
	NEED_CORLIB ();
	OrvaString *src = string_from ("abab"), *ab = string_from ("ab");
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index (nullptr, src, 0, 4, ab, 0, TRUE), 0);
	// Units 1 to 3 are "bab", and the result counts from the start of the string, not of the
	// range.
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index (nullptr, src, 1, 3, ab, 0, TRUE), 2);
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index (nullptr, src, 3, 4, ab, 0, FALSE), 2);
	// Going back from 2 over three units covers "aba". The "ab" at 2 would need unit 3, outside
	// the range, so the one at 0 is found.
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index (nullptr, src, 2, 3, ab, 0, FALSE), 0);
	// The range is "ba". A match that only begins inside it does not count.
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index (nullptr, src, 1, 2, ab, 0, TRUE), -1);
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index_char (nullptr, src, 0, 4, 'b', 0, TRUE), 1);
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index_char (nullptr, src, 3, 4, 'a', 0, FALSE), 2);
	EXPECT_EQ (ves_icall_System_Globalization_CompareInfo_internal_index_char (nullptr, src, 3, 1, 'a', 0, FALSE), -1);
}

TEST (IcallCompareInfo, RangesOutsideTheStringsAreRefused)
{
	NEED_CORLIB ();
	OrvaString *s = string_from ("abcd"), *t = string_from ("ab");
	// The string has four units, so {3, 2} ends one past it. In the last two pairs offset plus
	// length does not fit in 32 bits. Each range is tried on the first string and then on the
	// second, as both need their own check.
	struct {
		gint32 off, len;
	} bad [] = { { -1, 2 }, { 0, 5 }, { 3, 2 }, { 0, -1 }, { INT_MAX, 1 }, { 1, INT_MAX } };
	for (auto &b : bad) {
		EXPECT_TRUE (ICALL_RAISES (
		        ves_icall_System_Globalization_CompareInfo_internal_compare (nullptr, s, b.off, b.len, t, 0, 2, 0)))
		        << b.off << "," << b.len;
		EXPECT_EQ (icall_doubles::last.kind, "ArgumentOutOfRangeException");
		EXPECT_TRUE (ICALL_RAISES (
		        ves_icall_System_Globalization_CompareInfo_internal_compare (nullptr, t, 0, 2, s, b.off, b.len, 0)))
		        << b.off << "," << b.len;
		EXPECT_EQ (icall_doubles::last.kind, "ArgumentOutOfRangeException");
	}
	// Searches: forward [start, start + count), backward (start - count, start].
	struct {
		// A backward search reads the unit at start itself, so 4 is already outside "abcd". {1, 3}
		// would need a unit before 0, and {INT_MIN, 1} goes below the smallest 32-bit number when
		// count is subtracted.
		gint32 start, count;
		OrvaBoolean forward;
	} searches [] = { { -1, 2, TRUE }, { 0, 5, TRUE }, { 3, 2, TRUE }, { 0, -1, TRUE }, { INT_MAX, 1, TRUE },
		{ 4, 1, FALSE }, { 3, 5, FALSE }, { 1, 3, FALSE }, { 2, -1, FALSE }, { INT_MIN, 1, FALSE } };
	for (auto &r : searches) {
		EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Globalization_CompareInfo_internal_index (nullptr, s, r.start, r.count,
		        t, 0, r.forward)))
		        << r.start << "," << r.count << "," << (int) r.forward;
		EXPECT_EQ (icall_doubles::last.kind, "ArgumentOutOfRangeException");
		EXPECT_TRUE (ICALL_RAISES (ves_icall_System_Globalization_CompareInfo_internal_index_char (
		        nullptr, s, r.start, r.count, 'a', 0, r.forward)))
		        << r.start << "," << r.count << "," << (int) r.forward;
		EXPECT_EQ (icall_doubles::last.kind, "ArgumentOutOfRangeException");
	}
}

TEST (IcallString, OrdinalReplace)
{
	NEED_CORLIB ();
	// In the last row the new text contains the old one: "xab" gives "xabab", so inserted text is
	// not searched again.
	struct {
		const char *text, *old_value, *new_value, *result;
	} cases [] = {
		{ "abcabc", "b", "XY", "aXYcaXYc" },
		{ "abcabc", "bc", "Z", "aZaZ" },
		{ "aaaa", "aa", "b", "bb" }, // non-overlapping, left to right
		{ "aaa", "aa", "b", "ba" },
		{ "abc", "abc", "", "" },
		{ "abcabc", "b", nullptr, "acac" }, // NULL new removes
		{ "xyz", "q", "w", "xyz" },
		{ "ab", "abc", "w", "ab" }, // old longer than the string
		{ "abc", "", "w", "abc" }, // an empty old matches nothing
		{ "xab", "ab", "abab", "xabab" },
	};
	for (auto &c : cases) {
		OrvaString *me = string_from (c.text);
		OrvaString *r = ves_icall_System_String_InternalReplace_Str_Comp (me, string_from (c.old_value),
		        c.new_value ? string_from (c.new_value) : nullptr);
		EXPECT_EQ (icall_doubles::utf8 (r), c.result) << c.text << " " << c.old_value;
		// Equal text is taken to mean that nothing was found, and then the very same object must
		// come back. A row that replaced "b" by "b" would fall under this check too.
		if (!strcmp (c.text, c.result))
			EXPECT_EQ (r, me) << "no occurrence gives the string itself: " << c.text;
	}
}

} // namespace
