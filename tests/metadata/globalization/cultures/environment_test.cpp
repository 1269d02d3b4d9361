// Environment variables and names, drives, time-zone rules from POSIX TZ strings, the code page
// of character-set names, Base64 decoding and double parsing.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "metadata/native/environment.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
OrvaString *ves_icall_System_Environment_GetEnvironmentVariable (OrvaString *);
void ves_icall_System_Environment_InternalSetEnvironmentVariable (OrvaString *, OrvaString *);
OrvaArray *ves_icall_System_Environment_GetEnvironmentVariableNames (void);
OrvaArray *ves_icall_System_Environment_GetLogicalDrives (void);
OrvaString *ves_icall_System_Environment_GetWindowsFolderPath (gint32);
gint32 ves_icall_System_Environment_get_Platform (void);
OrvaString *ves_icall_System_Environment_GetOSVersionString (void);
OrvaBoolean ves_icall_System_Diagnostics_Debugger_IsAttached_internal (void);
guint32 ves_icall_System_CurrentSystemTimeZone_GetTimeZoneData (guint32, OrvaArray **, OrvaArray **);
OrvaArray *InternalFromBase64String (OrvaString *, OrvaBoolean);
OrvaArray *InternalFromBase64CharArray (OrvaArray *, gint32, gint32);
OrvaBoolean orva_double_ParseImpl (char *, double *);
}

namespace {

using icall_doubles::string_from;
using icall_doubles::utf8;

std::vector<std::string>
strings (OrvaArray *a)
{
	std::vector<std::string> r;
	for (gsize i = 0; a && i < a->max_length; ++i) {
		OrvaString *s = ((OrvaString **) a->vector) [i];
		r.push_back (s ? utf8 (s) : "<null>");
	}
	return r;
}

TEST (IcallEnvironmentVariables, SetGetAndRemove)
{
	NEED_CORLIB ();
	OrvaString *name = string_from ("ORVA_ENV_TEST_VARIABLE");
	// The value is stored as UTF-8.
	const gunichar2 cafe [] = { 'c', 'a', 'f', 0xE9, ' ', '1' };
	// U+00E9 takes two bytes in UTF-8, c3 a9, so the six units become seven bytes. They are read
	// back with getenv, which shows the process environment itself and not a copy kept by the
	// runtime.
	ves_icall_System_Environment_InternalSetEnvironmentVariable (name, orva_string_new_utf16 (NULL, cafe, 6));
	EXPECT_STREQ (getenv ("ORVA_ENV_TEST_VARIABLE"), "caf\xc3\xa9 1");
	ASSERT_NE (ves_icall_System_Environment_GetEnvironmentVariable (name), nullptr);
	// An unpaired surrogate has no UTF-8 form: refused, the variable unchanged.
	const gunichar2 lone [] = { 'x', 0xD800 };
	EXPECT_TRUE (ICALL_RAISES (
	        ves_icall_System_Environment_InternalSetEnvironmentVariable (name, orva_string_new_utf16 (NULL, lone, 2))));
	EXPECT_EQ (icall_doubles::last.kind, "ArgumentException");
	EXPECT_STREQ (getenv ("ORVA_ENV_TEST_VARIABLE"), "caf\xc3\xa9 1");
	// A value replaces the old one; an empty value removes the variable.
	ves_icall_System_Environment_InternalSetEnvironmentVariable (name, string_from ("2"));
	EXPECT_STREQ (getenv ("ORVA_ENV_TEST_VARIABLE"), "2");
	ves_icall_System_Environment_InternalSetEnvironmentVariable (name, string_from (""));
	// getenv gives null only for a variable that is not set, so this tells removal from an empty
	// value.
	EXPECT_EQ (getenv ("ORVA_ENV_TEST_VARIABLE"), nullptr);
	EXPECT_EQ (ves_icall_System_Environment_GetEnvironmentVariable (name), nullptr);
	// Set once more so that the null value on the next line has something to remove.
	ves_icall_System_Environment_InternalSetEnvironmentVariable (name, string_from ("3"));
	ves_icall_System_Environment_InternalSetEnvironmentVariable (name, nullptr);
	EXPECT_EQ (getenv ("ORVA_ENV_TEST_VARIABLE"), nullptr);
	// A null name gives null and raises nothing.
	EXPECT_EQ (ves_icall_System_Environment_GetEnvironmentVariable (nullptr), nullptr);
}

TEST (IcallEnvironmentVariablesDeathTest, NamesAreThoseOfTheProcessEnvironment)
{
	NEED_CORLIB ();
	// In the fast style the child is a plain fork that runs the block at once, with the class
	// library already loaded, and clearenv empties the child's environment only. The block reports
	// on stderr, where EXPECT_EXIT matches its pattern. The count comes from the vector, so a name
	// listed twice would show, while the set answers only whether A and B are there.
	GTEST_FLAG_SET (death_test_style, "fast");
	// In a child with exactly A=1 and B=2, as `env -i A=1 B=2` starts it.
	EXPECT_EXIT (
	        {
		        clearenv ();
		        setenv ("A", "1", 1);
		        setenv ("B", "2", 1);
		        std::vector<std::string> names = strings (ves_icall_System_Environment_GetEnvironmentVariableNames ());
		        std::set<std::string> got (names.begin (), names.end ());
		        fprintf (stderr, "count %d A %d B %d\n", (int) names.size (), (int) got.count ("A"), (int) got.count ("B"));
		        exit (0);
	        },
	        testing::ExitedWithCode (0), "count 2 A 1 B 1");
}

TEST (IcallEnvironment, DrivesFoldersAndPlatform)
{
	NEED_CORLIB ();
	// The mount points of the host: "/" among them, every one absolute.
	std::vector<std::string> drives = strings (ves_icall_System_Environment_GetLogicalDrives ());
	EXPECT_NE (std::find (drives.begin (), drives.end (), "/"), drives.end ());
	// Index 0 of an empty std::string is a null character, so an empty name fails the check
	// without reading out of bounds.
	for (const std::string &d : drives)
		EXPECT_EQ (d [0], '/') << d;
	EXPECT_EQ (utf8 (ves_icall_System_Environment_GetWindowsFolderPath (5)), "");
	EXPECT_EQ (ves_icall_System_Environment_get_Platform (), 6);
	EXPECT_FALSE (utf8 (ves_icall_System_Environment_GetOSVersionString ()).empty ());
	EXPECT_FALSE (ves_icall_System_Diagnostics_Debugger_IsAttached_internal ());
}

// DateTime ticks of a UTC wall-clock time.
gint64
ticks (int year, int month, int day, int hour, int minute = 0)
{
	struct tm tm = {};
	// struct tm counts years from 1900 and months from 0, while the arguments are ordinary
	// calendar numbers.
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	// 62135596800 is the number of seconds from 1 January of year 1 to 1 January 1970, and a tick
	// is 100 ns. Midnight of 1 January 1970 gives 621355968000000000. timegm reads the fields as
	// UTC, so the TZ changes made by the tests do not shift the result.
	return ((gint64) timegm (&tm) + 62135596800LL) * 10000000LL;
}

// The data is all in ticks: [0] is the start of daylight saving and [1] its end, both in local
// clock time, [2] is the standard offset from UTC and [3] what daylight saving adds to it.
struct ZoneData {
	gint64 data [4];
	std::string standard, daylight;
};

ZoneData
zone (const char *tz, int year)
{
	const char *old = getenv ("TZ");
	// Copied before setenv, which may invalidate the pointer that getenv returned.
	std::string saved = old ? old : "";
	setenv ("TZ", tz, 1);
	// The C library takes up a new TZ when tzset runs, so one call follows the change here and
	// another the restoration below.
	tzset ();
	ZoneData z;
	char names [2][64] = { { 0 }, { 0 } };
	orva_environment_time_zone_data (year, z.data, names);
	z.standard = names [0];
	z.daylight = names [1];
	// Unset and empty are different states, since an empty TZ means UTC. The variable is therefore
	// removed again if it was not there before.
	if (old)
		setenv ("TZ", saved.c_str (), 1);
	else
		unsetenv ("TZ");
	tzset ();
	return z;
}

const gint64 hour_ticks = 3600LL * 10000000LL;

TEST (IcallTimeZone, ZonesWithoutDaylightSaving)
{
	ZoneData utc = zone ("UTC0", 2024);
	EXPECT_EQ (utc.data [0], 0);
	EXPECT_EQ (utc.data [1], 0);
	EXPECT_EQ (utc.data [2], 0);
	EXPECT_EQ (utc.data [3], 0);
	EXPECT_EQ (utc.standard, "UTC");
	EXPECT_EQ (utc.daylight, "UTC");

	// POSIX counts offsets as positive to the west, so "-9" is nine hours ahead of UTC and the
	// result is +9 hours. With no daylight rule both names are the same and both dates are 0.
	ZoneData jst = zone ("JST-9", 2024);
	EXPECT_EQ (jst.data [0], 0);
	EXPECT_EQ (jst.data [1], 0);
	EXPECT_EQ (jst.data [2], 9 * hour_ticks);
	EXPECT_EQ (jst.data [3], 0);
	EXPECT_EQ (jst.standard, "JST");
	EXPECT_EQ (jst.daylight, "JST");
}

TEST (IcallTimeZone, NorthernDaylightSaving)
{
	// M3.5.0 is the last Sunday of March, at 02:00 as no time is given, and M10.5.0/3 the last
	// Sunday of October at 03:00. In 2024 these are 31 March and 27 October. Each time is on the
	// clock in force just before the change.
	ZoneData cet = zone ("CET-1CEST,M3.5.0,M10.5.0/3", 2024);
	EXPECT_EQ (cet.data [0], ticks (2024, 3, 31, 2));
	EXPECT_EQ (cet.data [1], ticks (2024, 10, 27, 3));
	EXPECT_EQ (cet.data [2], 36000000000LL);
	EXPECT_EQ (cet.data [3], 36000000000LL);
	EXPECT_EQ (cet.standard, "CET");
	EXPECT_EQ (cet.daylight, "CEST");
}

TEST (IcallTimeZone, SouthernDaylightSavingStartsLateInTheYear)
{
	// The first Sunday of October 2024 is the 6th and that of April the 7th. Slot 0 holds the
	// start of daylight saving even when it falls after the end within the year, so the two must
	// not be sorted.
	ZoneData aest = zone ("AEST-10AEDT,M10.1.0,M4.1.0/3", 2024);
	EXPECT_EQ (aest.data [0], ticks (2024, 10, 6, 2));
	EXPECT_EQ (aest.data [1], ticks (2024, 4, 7, 3));
	EXPECT_EQ (aest.data [2], 10 * hour_ticks);
	EXPECT_EQ (aest.data [3], hour_ticks);
	EXPECT_EQ (aest.standard, "AEST");
	EXPECT_EQ (aest.daylight, "AEDT");
}

TEST (IcallTimeZone, YearsOutsideTheClockGiveTheCurrentAbbreviation)
{
	for (int year : { 1969, 2038 }) {
		ZoneData z = zone ("CET-1CEST,M3.5.0,M10.5.0/3", year);
		for (gint64 d : z.data)
			EXPECT_EQ (d, 0) << year;
		// The name depends on the day the test runs, so either abbreviation is right, but both
		// slots must hold the same one.
		EXPECT_TRUE (z.standard == "CET" || z.standard == "CEST") << z.standard;
		EXPECT_EQ (z.standard, z.daylight);
	}
}

TEST (IcallTimeZone, ManagedArraysAndNullArguments)
{
	NEED_CORLIB ();
	setenv ("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
	tzset ();
	OrvaArray *data = nullptr, *names = nullptr;
	EXPECT_EQ (ves_icall_System_CurrentSystemTimeZone_GetTimeZoneData (2024, &data, &names), 1u);
	// Removed before the assertions, because a failed ASSERT leaves the test at once and would
	// keep this zone for later tests.
	unsetenv ("TZ");
	tzset ();
	ASSERT_NE (data, nullptr);
	ASSERT_EQ (data->max_length, 4u);
	EXPECT_EQ (((gint64 *) data->vector) [0], ticks (2024, 3, 31, 2));
	EXPECT_EQ (strings (names), (std::vector<std::string>{ "CET", "CEST" }));
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_CurrentSystemTimeZone_GetTimeZoneData (2024, nullptr, &names)));
	EXPECT_EQ (icall_doubles::last.kind, "ArgumentNullException");
	// The recorded argument name shows which of the two output pointers was refused.
	EXPECT_EQ (icall_doubles::last.arg, "data");
	EXPECT_TRUE (ICALL_RAISES (ves_icall_System_CurrentSystemTimeZone_GetTimeZoneData (2024, &data, nullptr)));
	EXPECT_EQ (icall_doubles::last.arg, "names");
}

TEST (IcallCodePage, CharacterSetNames)
{
	struct {
		const char *charset;
		// The code variable carries input as well as output, so each case loads it with entry
		// before the call. For "KOI8-R", which has no code here, 1 makes the call return TRUE to
		// ask for the name and 0 makes it return FALSE. Both leave -1 behind.
		gint32 entry;
		gint32 code;
		gboolean wants_name;
	} cases [] = {
		{ "UTF-8", 0, 3 | 0x10000000, FALSE },
		{ "utf8", 0, -1, FALSE },
		{ "ISO-8859-1", 0, 6, FALSE },
		{ "UTF-16LE", 0, 4, FALSE },
		{ "ANSI_X3.4-1968", 0, 1, FALSE },
		{ "unicodeFFFE", 1, 5, FALSE },
		{ "KOI8-R", 1, -1, TRUE },
		{ "KOI8-R", 0, -1, FALSE },
	};
	for (auto &c : cases) {
		gint32 code = c.entry;
		EXPECT_EQ (orva_environment_code_page (c.charset, &code), c.wants_name) << c.charset;
		EXPECT_EQ (code, c.code) << c.charset;
	}
}

// The length is passed explicitly, so zero bytes in the decoded data would be kept.
std::string
bytes_of (OrvaArray *a)
{
	return std::string ((const char *) a->vector, a->max_length);
}

TEST (IcallBase64, DecodesAndRefusesMalformedText)
{
	NEED_CORLIB ();
	// Four characters carry 24 bits, which is three bytes. Each "=" in the next two cases takes
	// one byte away.
	EXPECT_EQ (bytes_of (InternalFromBase64String (string_from ("QUJD"), FALSE)), "ABC");
	EXPECT_EQ (bytes_of (InternalFromBase64String (string_from ("QQ=="), FALSE)), "A");
	EXPECT_EQ (bytes_of (InternalFromBase64String (string_from ("QUI="), FALSE)), "AB");
	// Blanks, tabs and newlines are skipped wherever they stand, so this reads as "QUJDQQ==".
	EXPECT_EQ (bytes_of (InternalFromBase64String (string_from (" QU\nJD\t QQ== "), FALSE)), "ABCA");
	// With TRUE, text made only of blanks decodes to no bytes. The same text with FALSE is among
	// the errors below.
	EXPECT_EQ (bytes_of (InternalFromBase64String (string_from ("   "), TRUE)), "");

	// "Q===" leaves six bits, too few for one byte, and "QUJ" is not a multiple of four. '*' lies
	// just below the alphabet's lowest character in ASCII and '~' above its highest, so both ends
	// of the character check are tried.
	struct {
		const char *text;
		OrvaBoolean whitespace_only;
		const char *message;
	} bad [] = {
		{ "QQ=A", FALSE, "Invalid character found." },
		{ "Q===", FALSE, "Invalid format." },
		{ "QUJ", FALSE, "Invalid length." },
		{ "   ", FALSE, "Invalid length." },
		{ "", FALSE, "Invalid length." },
		{ "QU*D", FALSE, "Invalid character found." },
		{ "QU~D", FALSE, "Invalid character found." },
	};
	for (auto &c : bad) {
		EXPECT_TRUE (ICALL_RAISES (InternalFromBase64String (string_from (c.text), c.whitespace_only))) << c.text;
		EXPECT_EQ (icall_doubles::last.kind, "FormatException") << c.text;
		EXPECT_EQ (icall_doubles::last.msg, c.message) << c.text;
	}
}

// Makes one unit of each char and leaves out the terminator. The text should be ASCII, since a
// byte above 127 would be sign-extended where char is signed.
OrvaArray *
char_array (const char *text)
{
	size_t n = strlen (text);
	OrvaArray *a = orva_array_new (NULL, orva_get_char_class (), n);
	for (size_t i = 0; i < n; i++)
		((gunichar2 *) a->vector) [i] = (gunichar2) text [i];
	return a;
}

TEST (IcallBase64, CharArrayRangeIsCheckedBeforeReading)
{
	NEED_CORLIB ();
	OrvaArray *chars = char_array ("xxQUJDxx");
	// 'x' is itself a Base64 character, so reading outside the range would change the bytes and
	// not just raise an error.
	EXPECT_EQ (bytes_of (InternalFromBase64CharArray (chars, 2, 4)), "ABC");
	// Blanks only are never allowed from a character array.
	EXPECT_TRUE (ICALL_RAISES (InternalFromBase64CharArray (char_array ("    "), 0, 4)));
	EXPECT_EQ (icall_doubles::last.kind, "FormatException");

	// "QUJD" fills the array exactly: any range past it would read beyond the array.
	OrvaArray *exact = char_array ("QUJD");
	// The sums of {1, INT_MAX} and {INT_MAX, 1} do not fit in 32 bits, so a check that simply
	// added offset and length could let them through. {4, 1} starts exactly at the end, where
	// nothing is left to read.
	struct {
		gint32 offset, length;
	} ranges [] = { { -1, 4 }, { 0, -1 }, { 0, 5 }, { 1, 4 }, { 4, 1 }, { 1, INT_MAX }, { INT_MAX, 1 }, { INT_MIN, 4 } };
	for (auto &r : ranges) {
		EXPECT_TRUE (ICALL_RAISES (InternalFromBase64CharArray (exact, r.offset, r.length)))
		        << r.offset << "," << r.length;
		EXPECT_EQ (icall_doubles::last.kind, "ArgumentOutOfRangeException") << r.offset << "," << r.length;
	}
	EXPECT_EQ (bytes_of (InternalFromBase64CharArray (exact, 0, 4)), "ABC");
}

TEST (IcallDoubleParse, WholeTextOnly)
{
	double d = -1;
	// Writable arrays, because the function takes a char * and not a const one.
	char ok [] = "1.5", trailing [] = "1.5x", empty [] = "";
	EXPECT_TRUE (orva_double_ParseImpl (ok, &d));
	EXPECT_EQ (d, 1.5);
	EXPECT_FALSE (orva_double_ParseImpl (trailing, &d));
	// This is both the earlier value and that of the prefix "1.5", so it does not show whether the
	// failed call wrote to d. The empty text below does write, and leaves 0.
	EXPECT_EQ (d, 1.5);
	EXPECT_FALSE (orva_double_ParseImpl (empty, &d));
	EXPECT_EQ (d, 0.0);
}

} // namespace

extern "C" void ves_icall_System_NumberFormatter_GetFormatterTables (const guint64 **, const gint32 **,
        const gunichar2 **, const gunichar2 **,
        const guint64 **, const gint32 **);

namespace {

TEST (IcallFormatterTables, DefinitionsHold)
{
	const guint64 *mantissa, *powers;
	const gint32 *tens, *dec_hex;
	const gunichar2 *lower, *upper;
	ves_icall_System_NumberFormatter_GetFormatterTables (&mantissa, &tens, &lower, &upper, &powers, &dec_hex);
	// Counts the mantissas from 10^19 upwards. The others have nineteen digits, and the check
	// after the loop makes sure that both lengths occur.
	int twenty_digits = 0;
	for (int e = 0; e < 2048; e++) {
		ASSERT_GE (mantissa [e], 1000000000000000000ull) << e;
		if (mantissa [e] >= 10000000000000000000ull)
			twenty_digits++;
		// Each step of the binary exponent doubles the value: the mantissa doubles (up to the
		// rounded-off bit) or the tens exponent goes up by one.
		if (e > 0) {
			// The subtraction is unsigned, so a mantissa below twice its predecessor wraps to a
			// huge number and fails. A difference of 1 is the bit lost by rounding down: floor
			// (2^65 / 10) is 3689348814741910323, one more than twice floor (2^64 / 10).
			if (tens [e] == tens [e - 1])
				EXPECT_LE (mantissa [e] - mantissa [e - 1] * 2, 1u) << e;
			else
				EXPECT_EQ (tens [e], tens [e - 1] + 1) << e;
		}
	}
	EXPECT_GT (twenty_digits, 0);
	EXPECT_EQ (tens [0], -323);
	EXPECT_EQ (tens [2047], 293);
	EXPECT_EQ (tens [1074], 0);
	// 2^63 is the last power of two that fits at tens exponent 0. The next would be 2^64, so that
	// row divides by ten and raises the exponent.
	EXPECT_EQ (mantissa [1074], 1ull << 63);
	EXPECT_EQ (tens [1075], 1);
	EXPECT_EQ (mantissa [1075], 1844674407370955161ull); // floor (2^64 / 10)
	// Each entry holds the two decimal digits of i as hex digits: 42 becomes 4 * 16 + 2 = 66,
	// which is 0x42.
	for (int i = 0; i < 100; i++)
		EXPECT_EQ (dec_hex [i], (i / 10) * 16 + i % 10) << i;
	guint64 p = 1;
	// The powers run from 10^0 to 10^18. The last multiplication makes 10^19, which still fits in
	// an unsigned 64-bit integer.
	for (int i = 0; i < 19; i++, p *= 10)
		EXPECT_EQ (powers [i], p) << i;
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ (lower [i], (gunichar2) "0123456789abcdef" [i]);
		EXPECT_EQ (upper [i], (gunichar2) "0123456789ABCDEF" [i]);
	}
}

} // namespace

namespace {

TEST (IcallConfiguration, AppConfigKeyLosesOnlyATrailingSuffix)
{
	// ".config" shows that a name made up of the suffix alone gives an empty key, and
	// "prog.config.xml" that the suffix counts only at the very end.
	struct {
		const char *file, *key;
	} cases [] = {
		{ "/app/prog.exe.config", "/app/prog.exe" },
		{ "a.config", "a" },
		{ ".config", "" },
		// Shorter than the suffix, or without it: the name stays whole.
		{ "abc", "abc" },
		{ "", "" },
		{ "prog.exe", "prog.exe" },
		{ "prog.config.xml", "prog.config.xml" },
	};
	for (auto &c : cases) {
		char *key = orva_environment_app_config_key (c.file);
		EXPECT_STREQ (key, c.key) << c.file;
		// The key belongs to the caller, also when it equals the file name.
		orvaeg_g_free (key);
	}
}

} // namespace

extern "C" {
OrvaBoolean ves_icall_System_IO_DriveInfo_GetDiskFreeSpace (OrvaString *, guint64 *, guint64 *, guint64 *, gint32 *);
}

namespace {

TEST (IcallDrives, RootHasSpaceAndAMissingPathHasNone)
{
	NEED_CORLIB ();
	// Starting values that differ from the expected ones, so that the zero in error has to come
	// from the call.
	guint64 avail = 1, total = 1, free_bytes = 1;
	gint32 error = -1;
	EXPECT_TRUE (ves_icall_System_IO_DriveInfo_GetDiskFreeSpace (string_from ("/"), &avail, &total, &free_bytes, &error));
	EXPECT_EQ (error, 0);
	EXPECT_GT (total, 0u);
	EXPECT_FALSE (ves_icall_System_IO_DriveInfo_GetDiskFreeSpace (string_from ("/no/such/orva/path"), &avail, &total,
	        &free_bytes, &error));
	EXPECT_NE (error, 0);
	// The first call left the numbers of the root here, so a failed call must clear all three and
	// not merely leave them alone.
	EXPECT_EQ (avail + total + free_bytes, 0u);
}

} // namespace
