// Unicode properties and the UTF-8 utilities.
#include <gtest/gtest.h>

#include <string>

#include "orvaeg/orvaeg.h"

// Checks the numeric results of the character lookups and the UTF-8 routines against fixed
// expected values. The first tests feed single code points to the type, case and hex digit
// functions. The later ones pass byte strings to the validator, the decoders, the walkers that
// count and step through characters, and the case converters. The tests share no state and can run
// in any order; buffers returned by the converters are released with orvaeg_g_free.
TEST (UnicharType, CategoriesFromTablesAndFixedRanges)
{
	// Each row pairs a code point with the number the lookup must return. A range is probed at
	// both ends: 0x4E00 gives 7 while its end value 0x9FC3 gives 0.
	struct {
		gunichar c;
		int type;
	} cases [] = {
		{ 'A', 9 },
		{ 'a', 5 },
		{ '0', 13 },
		{ ' ', 29 },
		{ '\t', 0 },
		{ 0x2028, 27 },
		{ 0x2029, 28 },
		{ 0x4E00, 7 },
		{ 0xAC00, 7 },
		{ 0xD800, 4 },
		{ 0xE000, 3 },
		{ 0x1D400, 9 },
		{ 0x01C5, 8 },
		{ 0x0300, 12 },
		{ 0x20AC, 23 },
		{ 0x0378, 2 } /* unassigned */,
		{ 0x3400, 7 },
		// The fixed ranges exclude their end values, which fall to 0.
		{ 0x4DB5, 0 },
		{ 0x9FC3, 0 },
		{ 0xD7A3, 0 },
		{ 0xDFFF, 0 },
		{ 0xF8FF, 0 },
		// Outside every table and range.
		{ 0x20000, 0 },
		{ 0x10FFFF, 0 },
		{ 0xE0001, 1 },
	};
	// The code point is printed in hex on failure, so a failing row can be found in the table by
	// its literal.
	for (auto &c : cases)
		EXPECT_EQ ((int) orvaeg_g_unichar_type (c.c), c.type) << std::hex << c.c;
}

TEST (UnicharType, Spaces)
{
	EXPECT_TRUE (orvaeg_unichar_isspace (' '));
	EXPECT_TRUE (orvaeg_unichar_isspace (0x3000));
	EXPECT_TRUE (orvaeg_unichar_isspace (0x2029));
	// Tab and newline are not spaces to this function, unlike C's isspace; the type table above
	// gives tab 0, not one of the separator numbers 27 to 29.
	EXPECT_FALSE (orvaeg_unichar_isspace ('\t'));
	EXPECT_FALSE (orvaeg_unichar_isspace ('\n'));
	EXPECT_EQ (orvaeg_unichar_break_type ('a'), 28);
}

TEST (UnicharCase, SimpleMappings)
{
	EXPECT_EQ (orvaeg_g_unichar_toupper (0x00FF), 0x0178u);
	EXPECT_EQ (orvaeg_g_unichar_toupper (0x0131), (gunichar) 'I');
	EXPECT_EQ (orvaeg_g_unichar_tolower (0x0130), (gunichar) 'i');
	EXPECT_EQ (orvaeg_g_unichar_tolower (0x10400), 0x10428u);
	EXPECT_EQ (orvaeg_g_unichar_toupper (0x10428), 0x10400u);
	// Simple mappings give one code point for one, so U+00DF, whose full uppercase is the two
	// letters SS, maps to itself in both directions.
	EXPECT_EQ (orvaeg_g_unichar_toupper (0x00DF), 0x00DFu);
	EXPECT_EQ (orvaeg_g_unichar_tolower (0x00DF), 0x00DFu);
	EXPECT_EQ (orvaeg_g_unichar_toupper ('z'), (gunichar) 'Z');
	EXPECT_EQ (orvaeg_g_unichar_tolower ('@'), (gunichar) '@');
	EXPECT_EQ (orvaeg_g_unichar_tolower (0x0391), 0x03B1u); // Greek alpha
	EXPECT_EQ (orvaeg_g_unichar_toupper (0xFF41), 0xFF21u); // full-width a
	EXPECT_EQ (orvaeg_g_unichar_case ('q', TRUE), (gunichar) 'Q');
	EXPECT_EQ (orvaeg_g_unichar_case ('Q', FALSE), (gunichar) 'q');
	// Titlecase differs from uppercase for the digraph letters: 0x01C6 becomes the mixed form
	// 0x01C5, while a plain letter such as 'a' just gets its capital.
	EXPECT_EQ (orvaeg_g_unichar_totitle (0x01C6), 0x01C5u);
	EXPECT_EQ (orvaeg_g_unichar_totitle (0x01F1), 0x01F2u);
	EXPECT_EQ (orvaeg_g_unichar_totitle ('a'), (gunichar) 'A');
}

TEST (UnicharXdigit, OnlyAsciiHexDigits)
{
	EXPECT_EQ (orvaeg_g_unichar_xdigit_value ('7'), 7);
	EXPECT_EQ (orvaeg_g_unichar_xdigit_value ('f'), 15);
	EXPECT_EQ (orvaeg_g_unichar_xdigit_value ('B'), 11);
	EXPECT_EQ (orvaeg_g_unichar_xdigit_value ('g'), -1);
	EXPECT_EQ (orvaeg_g_unichar_xdigit_value (0xFF10), -1); // full-width 0
	EXPECT_TRUE (orvaeg_g_unichar_isxdigit ('a'));
	EXPECT_FALSE (orvaeg_g_unichar_isxdigit ('G'));
}

TEST (Utf8Validate, SequenceTable)
{
	// The rejected strings are all wrong from their first sequence, which lets the loop expect the
	// error position at the start of the string.
	struct {
		const char *bytes;
		bool ok;
	} cases [] = {
		{ "\xC0\x80", false },
		{ "\xED\xA0\x80", false },
		{ "\xEF\xBF\xBF", false },
		{ "\xEF\xBF\xBE", false },
		{ "\xEF\xB7\x90", false },
		{ "\xEF\xB7\xAF", false },
		{ "\xF4\x90\x80\x80", false },
		{ "\xF8\x88\x80\x80\x80", false },
		{ "\xF0\x9F\xBF\xBF", false },
		{ "\xE0\x9F\xBF", false },
		{ "\x80", false },
		{ "\xFF", false },
		{ "\xEF\xB7\xB0", true },
		{ "\xF4\x8F\xBF\xBD", true },
		{ "a\xC3\xA9\xE2\x82\xAC", true },
		{ "", true },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (testing::PrintToString (std::string (c.bytes)));
		const gchar *end = nullptr;
		EXPECT_EQ (orvaeg_g_utf8_validate (c.bytes, -1, &end), (gboolean) c.ok);
		// On success end points at the terminating NUL, on failure at the start of the sequence
		// that was refused.
		EXPECT_EQ (end, c.ok ? c.bytes + strlen (c.bytes) : c.bytes);
		// The empty string is left out of the explicit-length call: with length -1 it is valid,
		// but a length of 0 gives FALSE, as the next test shows.
		if (*c.bytes) {
			EXPECT_EQ (orvaeg_g_utf8_validate (c.bytes, (gssize) strlen (c.bytes), nullptr), (gboolean) c.ok);
		}
	}
}

TEST (Utf8Validate, MaximumLength)
{
	const char euro [] = "\xE2\x82\xAC";
	const gchar *end = nullptr;
	// A limit of 2 cuts the three-byte euro sign, so validation fails and end stays at the start
	// of that character.
	EXPECT_FALSE (orvaeg_g_utf8_validate (euro, 2, &end));
	EXPECT_EQ (end, euro);
	// With an explicit length, a NUL inside the counted bytes is an error rather than the end of
	// the text.
	EXPECT_FALSE (orvaeg_g_utf8_validate ("", 1, nullptr));
	// Set to a position the function would not produce, so that a write to end would show.
	end = euro + 1;
	EXPECT_FALSE (orvaeg_g_utf8_validate (euro, 0, &end));
	EXPECT_EQ (end, euro + 1); // untouched
	// The limit 5 covers two letters and the three euro bytes, ending exactly between characters.
	// The literal is split because a hex escape takes every hex digit that follows, and "cd" would
	// be read as part of it.
	EXPECT_TRUE (orvaeg_g_utf8_validate ("ab\xE2\x82\xAC"
	                                     "cd",
	        5, &end));
}

TEST (Utf8GetChar, ValidatedAndUnchecked)
{
	// Two negative results are kept apart: -2 for input that ends before the character is
	// complete, including a length of 0, and -1 for bytes that can't form one.
	EXPECT_EQ (orvaeg_utf8_get_char_validated ("\xE2\x82", 2), -2);
	EXPECT_EQ (orvaeg_utf8_get_char_validated ("\xC1\x81", -1), -1);
	EXPECT_EQ (orvaeg_utf8_get_char_validated ("\xE2\x82\xAC", -1), 0x20AC);
	EXPECT_EQ (orvaeg_utf8_get_char_validated ("\xE2\x82\xAC", 3), 0x20AC);
	EXPECT_EQ (orvaeg_utf8_get_char_validated ("a", 0), -2);
	EXPECT_EQ (orvaeg_utf8_get_char_validated ("\xE2\x41\xAC", -1), -1);
	EXPECT_EQ (orvaeg_utf8_get_char_validated ("\xF8\x88\x80\x80\x80", -1), -1);

	EXPECT_EQ (orvaeg_g_utf8_get_char ("\xF0\x9F\x98\x80"), 0x1F600u);
	EXPECT_EQ (orvaeg_g_utf8_get_char ("z"), (gunichar) 'z');
}

// A lead byte announcing more bytes than the string holds: the walkers stop at the NUL.
TEST (Utf8Walkers, StopAtNulInsideASequence)
{
	// Heap copies of exactly the string and its NUL, so a read beyond shows under ASan.
	std::string src = std::string ("a\xF0\x9F", 3);
	// Four bytes are allocated: the letter, the two bytes of the cut sequence and the NUL.
	char *s = (char *) malloc (src.size () + 1);
	memcpy (s, src.c_str (), src.size () + 1);

	// The cut sequence counts as one character, so the letter and it make 2.
	EXPECT_EQ (orvaeg_g_utf8_strlen (s, -1), 2);
	EXPECT_EQ (orvaeg_g_utf8_offset_to_pointer (s, 2), s + 3);
	// An offset past the end stops at the NUL, s + 3, the same place as offset 2.
	EXPECT_EQ (orvaeg_g_utf8_offset_to_pointer (s, 10), s + 3);
	EXPECT_EQ (orvaeg_g_utf8_get_char (s + 1), 0xFFFDu);
	glong n = -1;
	gunichar *u = orvaeg_g_utf8_to_ucs4_fast (s, -1, &n);
	EXPECT_EQ (n, 2);
	EXPECT_EQ (u [0], (gunichar) 'a');
	orvaeg_g_free (u);
	gchar *up = orvaeg_g_utf8_strup (s, -1);
	EXPECT_EQ (up [0], 'A');
	orvaeg_g_free (up);
	free (s);

	char *lone = (char *) malloc (2);
	lone [0] = (char) 0xFC; // announces six bytes
	lone [1] = 0;
	// The lead byte and its NUL are the whole buffer, so a step of six would leave it; the count
	// must be 1.
	EXPECT_EQ (orvaeg_g_utf8_strlen (lone, -1), 1);
	EXPECT_EQ (orvaeg_g_utf8_pointer_to_offset (lone, lone + 1), 1);
	free (lone);
}

TEST (Utf8Walkers, StrlenAndOffsets)
{
	// Byte positions: 'a' at 0, the euro sign at 1 to 3, 'b' at 4 and the NUL at 5. The pointer
	// checks below follow from these.
	const char s [] = "a\xE2\x82\xAC"
	                  "b";
	EXPECT_EQ (orvaeg_g_utf8_strlen (s, 3), 1); // the euro sign would cross the limit
	EXPECT_EQ (orvaeg_g_utf8_strlen (s, 4), 2);
	EXPECT_EQ (orvaeg_g_utf8_strlen (s, 0), 0);
	EXPECT_EQ (orvaeg_g_utf8_strlen (s, -1), 3);
	EXPECT_EQ (orvaeg_g_utf8_offset_to_pointer (s, 2), s + 4);
	// A negative offset walks back by characters: one step from 'b' passes all three euro bytes
	// and lands on s + 1.
	EXPECT_EQ (orvaeg_g_utf8_offset_to_pointer (s + 4, -1), s + 1);
	EXPECT_EQ (orvaeg_g_utf8_offset_to_pointer (s + 5, -3), s);
	EXPECT_EQ (orvaeg_g_utf8_pointer_to_offset (s, s + 4), 2);
	EXPECT_EQ (orvaeg_g_utf8_pointer_to_offset (s + 4, s), -2);
	EXPECT_EQ (orvaeg_g_utf8_pointer_to_offset (s, s), 0);
	EXPECT_EQ (orvaeg_utf8_find_prev_char (s, s + 4), s + 3); // one byte back, by design
	EXPECT_EQ (orvaeg_utf8_find_prev_char (s, s), nullptr);
	EXPECT_EQ (orvaeg_utf8_prev_char (s + 2), s + 1);
}

TEST (Utf8Case, StrupAndStrdown)
{
	// The sharp s stays as it is, while the other two non-ASCII letters change to the capitals
	// checked in SimpleMappings.
	gchar *up = orvaeg_g_utf8_strup ("stra\xC3\x9F"
	                                 "e \xC3\xBF \xF0\x90\x90\xA8",
	        -1);
	EXPECT_STREQ (up, "STRA\xC3\x9F"
	                  "E \xC5\xB8 \xF0\x90\x90\x80");
	// The limit counts bytes of the input, so just the first four are converted, and the result is
	// a new terminated string.
	gchar *down = orvaeg_g_utf8_strdown (up, 4);
	EXPECT_STREQ (down, "stra");
	orvaeg_g_free (down);
	orvaeg_g_free (up);
}

TEST (Utf8JumpTable, Lengths)
{
	// The continuation byte 0xBF and the unusable 0xFE have length 1, so code that steps by this
	// table moves past a stray byte instead of standing still.
	EXPECT_EQ (g_utf8_jump_table [0x00], 1);
	EXPECT_EQ (g_utf8_jump_table [0xBF], 1);
	EXPECT_EQ (g_utf8_jump_table [0xC0], 2);
	EXPECT_EQ (g_utf8_jump_table [0xEF], 3);
	EXPECT_EQ (g_utf8_jump_table [0xF7], 4);
	EXPECT_EQ (g_utf8_jump_table [0xFB], 5);
	EXPECT_EQ (g_utf8_jump_table [0xFD], 6);
	EXPECT_EQ (g_utf8_jump_table [0xFE], 1);
}
