// Strict UTF-8 validation, unbounded and within a byte bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "utils/orva-encodings.h"

namespace {

TEST (Utf8Validate, SequenceTable)
{
	struct Case {
		const char *bytes;
		bool valid;
		const char *what;
	} cases [] = {
		{ "\xE2\x82\xAC", true, "euro sign" },
		{ "a", true, "ASCII" },
		{ "\xC2\x80", true, "U+0080" },
		{ "\xF0\x9F\x98\x80", true, "U+1F600" },
		{ "\xEF\xB7\xB0", true, "U+FDF0, after the non-character block" },
		{ "\xEF\xBF\xBD", true, "U+FFFD" },
		{ "\xF4\x8F\xBF\xBD", true, "U+10FFFD" },
		{ "\xC0\x80", false, "overlong NUL" },
		{ "\xC1\xBF", false, "overlong two-byte" },
		{ "\xE0\x9F\xBF", false, "overlong three-byte" },
		{ "\xF0\x8F\xBF\xBF", false, "overlong four-byte" },
		{ "\xED\xA0\x80", false, "surrogate" },
		{ "\xEF\xBF\xBE", false, "U+FFFE" },
		{ "\xEF\xBF\xBF", false, "U+FFFF" },
		{ "\xEF\xB7\x90", false, "U+FDD0" },
		{ "\xEF\xB7\xAF", false, "U+FDEF" },
		{ "\xF0\x9F\xBF\xBE", false, "U+1FFFE" },
		{ "\xF4\x8F\xBF\xBF", false, "U+10FFFF" },
		{ "\xF4\x90\x80\x80", false, "above U+10FFFF" },
		{ "\xF8\x88\x80\x80\x80", false, "five bytes" },
		{ "\x80", false, "lone continuation" },
		{ "\xFE", false, "0xFE" },
		{ "\xE2\x28\xAC", false, "bad continuation" },
	};
	for (const Case &c : cases) {
		// Both outs start at values no row expects, so a call that leaves them unwritten fails the
		// checks below.
		glong len = -1;
		const gchar *end = nullptr;
		EXPECT_EQ (orva_utf8_validate_and_len (c.bytes, &len, &end), c.valid) << c.what;
		// A rejected sequence counts as one character as a whole: the five bytes of F8 88 80 80 80
		// add 1, not 5.
		EXPECT_EQ (len, 1) << c.what;
		// A valid row ends at its terminator, an invalid one at the first byte of the bad
		// sequence, which here is the start of the string.
		EXPECT_EQ (end, c.valid ? c.bytes + strlen (c.bytes) : c.bytes) << c.what;
	}
}

TEST (Utf8Validate, WalkContinuesAfterAnInvalidSequence)
{
	const char *s = "ab\xC0\x80"
	                "c\xED\xA0\x80"
	                "d";
	glong len = 0;
	const gchar *end = nullptr;
	EXPECT_FALSE (orva_utf8_validate_and_len (s, &len, &end));
	// Six characters: a, b, the pair C0 80, c, the triple ED A0 80, and d.
	EXPECT_EQ (len, 6);
	EXPECT_EQ (end, s + 2); // the first invalid sequence
	// An empty string is valid, and the end out may be null.
	EXPECT_TRUE (orva_utf8_validate_and_len ("", &len, nullptr));
	EXPECT_EQ (len, 0);
}

TEST (Utf8Validate, SequenceCutByTheTerminator)
{
	const char *s = "x\xE2\x82";
	glong len = 0;
	const gchar *end = nullptr;
	EXPECT_FALSE (orva_utf8_validate_and_len (s, &len, &end));
	// The end points at the lead byte E2, not at the terminator that cut the sequence short.
	EXPECT_EQ (end, s + 1);
}

// A lead byte announcing six bytes right before the end of readable memory: the walk must
// stop at the terminator instead of skipping past it.
TEST (Utf8Validate, NeverReadsPastTheTerminator)
{
	long page = sysconf (_SC_PAGESIZE);
	char *mem = (char *) mmap (nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE (mem, MAP_FAILED);
	// With the second page unreadable, reading a single byte too far faults instead of passing
	// unnoticed.
	ASSERT_EQ (mprotect (mem + page, page, PROT_NONE), 0);
	for (const char *tail : { "\xFC", "\xF8\x80", "\xF4\x8F\xBF", "\xEF" }) {
		size_t n = strlen (tail) + 1;
		// Puts the NUL on the last readable byte: for FC, n is 2 and s lies two bytes before the
		// page boundary.
		char *s = mem + page - n;
		memcpy (s, tail, n);
		glong len = 0;
		const gchar *end = nullptr;
		EXPECT_FALSE (orva_utf8_validate_and_len (s, &len, &end));
		EXPECT_EQ (end, s);
		// The bound n covers the NUL, so the failure has to come from the cut sequence and not
		// from a bound that is too small.
		EXPECT_FALSE (orva_utf8_validate_and_len_with_bounds (s, (glong) n, &len, &end));
	}
	munmap (mem, 2 * page);
}

TEST (Utf8Validate, Bounds)
{
	const char *s = "h\xC3\xA9llo"; // 6 bytes and the NUL
	glong len = -1;
	const gchar *end = nullptr;

	EXPECT_TRUE (orva_utf8_validate_and_len_with_bounds (s, 7, &len, &end));
	// The two bytes C3 A9 are one character, so 6 bytes give 5.
	EXPECT_EQ (len, 5);
	EXPECT_EQ (end, s + 6);

	// The NUL must lie inside the bound; the end out is left alone.
	end = (const gchar *) 1;
	EXPECT_FALSE (orva_utf8_validate_and_len_with_bounds (s, 6, &len, &end));
	EXPECT_EQ (end, (const gchar *) 1);
	// A bound of 2 falls between C3 and A9.
	EXPECT_FALSE (orva_utf8_validate_and_len_with_bounds (s, 2, &len, &end));

	// A bound below one fails at once, with the end at the start.
	EXPECT_FALSE (orva_utf8_validate_and_len_with_bounds (s, 0, &len, &end));
	EXPECT_EQ (len, 0);
	EXPECT_EQ (end, s);

	// A bound of 1 has just enough room for the NUL of an empty string.
	EXPECT_TRUE (orva_utf8_validate_and_len_with_bounds ("", 1, &len, &end));
	EXPECT_EQ (len, 0);

	const char *bad = "a\xEF\xBF\xBF"
	                  "b";
	// The bound may exceed the string: the walk stops at the NUL, after a, the bad triple and b.
	EXPECT_FALSE (orva_utf8_validate_and_len_with_bounds (bad, 100, &len, &end));
	EXPECT_EQ (end, bad + 1);
	EXPECT_EQ (len, 3);
}

} // namespace
