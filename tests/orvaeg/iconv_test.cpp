// Character-set conversion: Unicode forms, the converter object, the general converter.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

// Runs short hand-written texts and one random text through the converters, then checks the
// returned buffer, the counts of input read and output written, and the error. The direct
// converters count in units of each side, so UTF-8 counts are bytes and UTF-16 counts are 16-bit
// units, while orvaeg_g_convert counts bytes on both sides. Returned buffers belong to the test,
// which releases them with orvaeg_g_free, and an error is cleared before its pointer is handed to
// another call. GuardedBuffer makes a read past the input crash at once instead of passing
// unnoticed.
std::u16string
u16 (const gunichar2 *s, glong n)
{
	return std::u16string (reinterpret_cast<const char16_t *> (s), (size_t) n);
}

// A buffer whose last byte is the last readable byte before a PROT_NONE page.
struct GuardedBuffer {
	// Start of a two-page mapping. Only the first page can be read or written; the second exists
	// to fault.
	char *base = nullptr;
	size_t page = 0;
	explicit GuardedBuffer ()
	{
		page = (size_t) sysconf (_SC_PAGESIZE);
		// mmap returns page-aligned memory, so base + page is a page boundary, which mprotect
		// requires of its address.
		base = (char *) mmap (nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
		        -1, 0);
		EXPECT_NE (base, MAP_FAILED);
		EXPECT_EQ (mprotect (base + page, page, PROT_NONE), 0);
	}
	~GuardedBuffer () { munmap (base, 2 * page); }
	// Copies n bytes so that they end exactly at the page boundary. With a 4096-byte page, five
	// bytes go to base + 4091 through base + 4095, and the next read faults. n must not exceed one
	// page, and a later call overwrites the end of what an earlier one placed.
	char *place (const void *bytes, size_t n)
	{
		char *p = base + page - n;
		memcpy (p, bytes, n);
		return p;
	}
};

} // namespace

TEST (Utf8ToUtf16, EmptyStringGivesOneZeroUnit)
{
	// Starting from -1 shows that the call itself stores the zero counts.
	glong r = -1, w = -1;
	gunichar2 *out = orvaeg_g_utf8_to_utf16 ("", -1, &r, &w, nullptr);
	ASSERT_NE (out, nullptr);
	EXPECT_EQ (out [0], 0);
	EXPECT_EQ (r, 0);
	EXPECT_EQ (w, 0);
	orvaeg_g_free (out);
}

TEST (Utf8ToUtf16, SurrogatePairsBothWays)
{
	// One byte, four bytes and one byte make 6 read. U+1F600 less 0x10000 is 0xF600: its top ten
	// bits, 0x3D, give 0xD83D and its low ten, 0x200, give 0xDE00, so 4 units are written.
	const char emoji [] = "a\xF0\x9F\x98\x80z";
	glong r, w;
	gunichar2 *u = orvaeg_g_utf8_to_utf16 (emoji, -1, &r, &w, nullptr);
	ASSERT_NE (u, nullptr);
	EXPECT_EQ (r, 6);
	EXPECT_EQ (w, 4);
	EXPECT_EQ (u16 (u, 4), std::u16string (u"a\xD83D\xDE00z"));
	// The terminating zero is stored but not counted in the items written.
	EXPECT_EQ (u [4], 0);

	gchar *back = orvaeg_g_utf16_to_utf8 (u, -1, &r, &w, nullptr);
	ASSERT_NE (back, nullptr);
	EXPECT_STREQ (back, emoji);
	EXPECT_EQ (r, 4);
	EXPECT_EQ (w, 6);

	gunichar *ucs4 = orvaeg_g_utf16_to_ucs4 (u, 4, nullptr, &w, nullptr);
	ASSERT_NE (ucs4, nullptr);
	EXPECT_EQ (w, 3);
	EXPECT_EQ (ucs4 [1], 0x1F600u);
	// The length of -1 works here because the UCS-4 buffer from the previous step ends in a zero.
	gunichar2 *again = orvaeg_g_ucs4_to_utf16 (ucs4, -1, nullptr, &w, nullptr);
	EXPECT_EQ (w, 4);
	EXPECT_EQ (u16 (again, 4), u16 (u, 4));
	orvaeg_g_free (again);
	orvaeg_g_free (ucs4);
	orvaeg_g_free (back);
	orvaeg_g_free (u);
}

// Malformed UTF-8 is an error at the offset of the offending sequence, in every converter
// that reads UTF-8, never a substituted character.
TEST (Utf8Decoding, MalformedInputIsRejectedEverywhere)
{
	struct Case {
		const char *bytes;
		// Offset of the first byte of the bad sequence, not of the byte that proves it bad: in the
		// \xE2\x82\x41 case the fault shows at byte 3, yet the offset is 1.
		glong bad_offset;
	} cases [] = {
		{ "ab\xC0\x80", 2 }, // overlong NUL
		{ "ab\xE0\x80\x80", 2 }, // overlong three-byte form
		{ "ab\xF0\x80\x80\x80", 2 }, // overlong four-byte form
		{ "ab\xED\xA0\x80", 2 }, // encoded high surrogate
		{ "ab\xED\xBF\xBF", 2 }, // encoded low surrogate
		{ "ab\xF4\x90\x80\x80", 2 }, // above U+10FFFF
		{ "ab\xF8\x88\x80\x80\x80", 2 }, // five-byte form
		{ "ab\x80", 2 }, // lone continuation byte
		{ "abc\xC3\x28", 3 }, // bad continuation byte
		{ "a\xE2\x82\x41", 1 }, // bad third byte
		{ "\xFE", 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (testing::PrintToString (std::string (c.bytes)));
		// No case contains a zero byte, so strlen gives the full length.
		glong len = (glong) strlen (c.bytes);
		OrvaegError *err = nullptr;
		glong r = -1, w = -1;
		EXPECT_EQ (orvaeg_g_utf8_to_utf16 (c.bytes, len, &r, &w, &err), nullptr);
		ASSERT_NE (err, nullptr);
		EXPECT_EQ (err->domain, orvaeg_g_convert_error_quark ());
		EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE);
		EXPECT_STREQ (err->message, "Illegal byte sequence encounted in the input.");
		EXPECT_EQ (r, c.bad_offset);
		// Nothing counts as written, even though the characters before the bad sequence were
		// valid.
		EXPECT_EQ (w, 0);
		orvaeg_g_clear_error (&err);

		EXPECT_EQ (orvaeg_utf8_to_ucs4 (c.bytes, len, &r, &w, &err), nullptr);
		ASSERT_NE (err, nullptr);
		EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE);
		EXPECT_EQ (r, c.bad_offset);
		orvaeg_g_clear_error (&err);

		// The last case expects offset 0, so the counts start at 99 to show that they were really
		// stored.
		gsize br = 99, bw = 99;
		EXPECT_EQ (orvaeg_g_convert (c.bytes, len, "UTF-16LE", "UTF-8", &br, &bw, &err), nullptr);
		ASSERT_NE (err, nullptr);
		EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE);
		EXPECT_EQ (br, (gsize) c.bad_offset);
		EXPECT_EQ (bw, 0u);
		orvaeg_g_clear_error (&err);
	}
}

TEST (Utf8ToUtf16, TruncatedSequenceAtEnd)
{
	// \xE2 opens a three-byte sequence. Passing length 3 leaves the literal's terminator out;
	// otherwise the zero would be read as a bad continuation byte and the input would be
	// malformed, not cut off.
	const char text [] = "ab\xE2";
	glong r = -1, w = -1;
	OrvaegError *err = nullptr;
	// With items_read: no error, the offset of the cut-off sequence.
	EXPECT_EQ (orvaeg_g_utf8_to_utf16 (text, 3, &r, &w, &err), nullptr);
	EXPECT_EQ (err, nullptr);
	EXPECT_EQ (r, 2);
	EXPECT_EQ (w, 0);
	// Without: the partial-input error.
	EXPECT_EQ (orvaeg_g_utf8_to_utf16 (text, 3, nullptr, &w, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_PARTIAL_INPUT);
	EXPECT_STREQ (err->message, "Partial byte sequence encountered in the input.");
	orvaeg_g_clear_error (&err);

	// UCS-4 returns the complete characters before it when items_read is asked for.
	gunichar *u = orvaeg_utf8_to_ucs4 (text, 3, &r, &w, &err);
	ASSERT_NE (u, nullptr);
	EXPECT_EQ (r, 2);
	EXPECT_EQ (w, 2);
	EXPECT_EQ (u [0], (gunichar) 'a');
	// The buffer is terminated right after the two complete characters.
	EXPECT_EQ (u [2], 0u);
	orvaeg_g_free (u);
}

TEST (Utf16ToUtf8, LoneSurrogates)
{
	// The closing zero serves the calls with length -1. The calls with length 3 end at the
	// surrogate itself.
	const gunichar2 high_at_end [] = { 'a', 'b', 0xD83D, 0 };
	glong r = -1, w = -1;
	OrvaegError *err = nullptr;
	gchar *s = orvaeg_g_utf16_to_utf8 (high_at_end, -1, &r, &w, &err);
	// Unlike UTF-8 to UTF-16, this direction returns the text before the cut-off character when
	// items_read is given; r then points at the surrogate, index 2.
	ASSERT_NE (s, nullptr);
	EXPECT_EQ (err, nullptr);
	EXPECT_STREQ (s, "ab");
	EXPECT_EQ (r, 2);
	EXPECT_EQ (w, 2);
	orvaeg_g_free (s);

	// With nowhere to report how far it got, the same input has to fail as partial.
	EXPECT_EQ (orvaeg_g_utf16_to_utf8 (high_at_end, 3, nullptr, &w, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_PARTIAL_INPUT);
	orvaeg_g_clear_error (&err);

	gunichar *u = orvaeg_g_utf16_to_ucs4 (high_at_end, 3, &r, &w, &err);
	ASSERT_NE (u, nullptr);
	EXPECT_EQ (r, 2);
	orvaeg_g_free (u);

	// A high surrogate followed by something else: illegal at the unit after it.
	const gunichar2 high_then_a [] = { 'x', 0xD83D, 'a', 0 };
	EXPECT_EQ (orvaeg_g_utf16_to_utf8 (high_then_a, -1, &r, &w, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE);
	// Index 2 is the 'a'; the surrogate itself is at index 1.
	EXPECT_EQ (r, 2);
	orvaeg_g_clear_error (&err);

	const gunichar2 lone_low [] = { 'x', 'y', 0xDE00, 'a', 0 };
	EXPECT_EQ (orvaeg_g_utf16_to_utf8 (lone_low, -1, &r, &w, &err), nullptr);
	ASSERT_NE (err, nullptr);
	// A low surrogate with no high one before it is reported at its own index, also 2 here.
	EXPECT_EQ (r, 2);
	orvaeg_g_clear_error (&err);
}

TEST (Ucs4Conversion, NonScalarValuesAreIllegal)
{
	// One value just above U+10FFFF, one surrogate, and one with the top bit set, which would turn
	// negative if handled as a signed number. The leading 'a' puts the bad value at index 1, so a
	// reported 0 would show up as wrong.
	const gunichar values [][3] = { { 'a', 0x110000, 0 }, { 'a', 0xD800, 0 }, { 'a', 0x80000000u, 0 } };
	for (const auto &v : values) {
		glong r = -1;
		OrvaegError *err = nullptr;
		EXPECT_EQ (orvaeg_g_ucs4_to_utf8 (v, -1, &r, nullptr, &err), nullptr);
		ASSERT_NE (err, nullptr);
		EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE);
		EXPECT_EQ (r, 1);
		orvaeg_g_clear_error (&err);
		EXPECT_EQ (orvaeg_g_ucs4_to_utf16 (v, -1, &r, nullptr, &err), nullptr);
		ASSERT_NE (err, nullptr);
		EXPECT_EQ (r, 1);
		orvaeg_g_clear_error (&err);
	}
	const gunichar empty [] = { 0 };
	glong r = -1, w = -1;
	gchar *s = orvaeg_g_ucs4_to_utf8 (empty, -1, &r, &w, nullptr);
	// Empty input is a success with an allocated empty string. NULL is kept for failure.
	ASSERT_NE (s, nullptr);
	EXPECT_STREQ (s, "");
	EXPECT_EQ (r, 0);
	EXPECT_EQ (w, 0);
	orvaeg_g_free (s);
}

TEST (Utf8ToUtf16, WithNulsKeepsZeroUnits)
{
	glong r, w;
	gunichar2 *u = eg_utf8_to_utf16_with_nuls ("a\0b", 3, &r, &w, nullptr);
	ASSERT_NE (u, nullptr);
	EXPECT_EQ (w, 3);
	EXPECT_EQ (u [0], 'a');
	EXPECT_EQ (u [1], 0);
	EXPECT_EQ (u [2], 'b');
	orvaeg_g_free (u);

	// The ordinary form stops at the zero.
	u = orvaeg_g_utf8_to_utf16 ("a\0b", 3, &r, &w, nullptr);
	EXPECT_EQ (r, 1);
	EXPECT_EQ (w, 1);
	orvaeg_g_free (u);

	OrvaegError *err = nullptr;
	// A zero is ordinary data for this function, so it cannot mark the end, and a length of -1 is
	// refused before anything is converted.
	EXPECT_EQ (eg_utf8_to_utf16_with_nuls ("ab", -1, &r, &w, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_FAILED);
	EXPECT_STREQ (err->message, "Conversions with embedded nulls must pass the string length");
	orvaeg_g_clear_error (&err);
}

// Truncated input placed against an unreadable page: no converter may read past it.
TEST (Conversions, TruncatedInputAgainstUnreadablePageDoesNotFault)
{
	GuardedBuffer g;
	const char tail [] = "ab\xF0\x9F\x98"; // a four-byte sequence cut after three bytes
	// Length 5 drops the literal's terminator, so the byte after \x98 lies in the unreadable page.
	char *p = g.place (tail, 5);
	glong r = -1, w = -1;

	EXPECT_EQ (orvaeg_g_utf8_to_utf16 (p, 5, &r, &w, nullptr), nullptr);
	EXPECT_EQ (r, 2);
	gunichar *u = orvaeg_utf8_to_ucs4 (p, 5, &r, &w, nullptr);
	EXPECT_EQ (r, 2);
	orvaeg_g_free (u);
	gsize br = 0, bw = 0;
	gchar *c = orvaeg_g_convert (p, 5, "UTF-16LE", "UTF-8", &br, &bw, nullptr);
	// Given somewhere to store the bytes read, the general converter returns the complete part:
	// two bytes of "ab" in, two UTF-16 units or four bytes out.
	ASSERT_NE (c, nullptr);
	EXPECT_EQ (br, 2u);
	EXPECT_EQ (bw, 4u);
	orvaeg_g_free (c);
	// The cut-off sequence is not counted as a character.
	EXPECT_EQ (orvaeg_g_utf8_strlen (p, 5), 2);
	EXPECT_FALSE (orvaeg_g_utf8_validate (p, 5, nullptr));
	// From p + 2 on there is only the cut sequence. -2 means that it is valid so far but
	// incomplete.
	EXPECT_EQ (orvaeg_utf8_get_char_validated (p + 2, 3), -2);
	// This form has no error argument and no read count, so w is the one sign of where it stopped.
	gunichar *fast = orvaeg_g_utf8_to_ucs4_fast (p, 5, &w);
	EXPECT_EQ (w, 2);
	orvaeg_g_free (fast);

	// UTF-16: a high surrogate as the last unit, and an odd byte count.
	const gunichar2 units [] = { 'a', 0xD83D };
	// Four bytes before a page boundary is an even address, so the gunichar2 pointer is properly
	// aligned.
	gunichar2 *pu = (gunichar2 *) g.place (units, sizeof units);
	gchar *s = orvaeg_g_utf16_to_utf8 (pu, 2, &r, &w, nullptr);
	ASSERT_NE (s, nullptr);
	EXPECT_STREQ (s, "a");
	orvaeg_g_free (s);
	// Three bytes are the unit 'a' and half of the next one. The half unit is left unread, so br
	// is 2.
	c = orvaeg_g_convert ((const gchar *) pu, 3, "UTF-8", "UTF-16LE", &br, &bw, nullptr);
	ASSERT_NE (c, nullptr);
	EXPECT_STREQ (c, "a");
	EXPECT_EQ (br, 2u);
	orvaeg_g_free (c);
}

TEST (Convert, BuiltInNamesInAnyCase)
{
	// 0xE9 is U+00E9, which takes two bytes in UTF-8, so 4 bytes in become 5 out.
	const char latin1 [] = "caf\xE9";
	for (const char *name : { "Latin1", "LATIN1", "iso-8859-1", "Iso8859-1" }) {
		gsize r = 0, w = 0;
		gchar *s = orvaeg_g_convert (latin1, -1, "utf-8", name, &r, &w, nullptr);
		ASSERT_NE (s, nullptr) << name;
		EXPECT_STREQ (s, "caf\xC3\xA9");
		EXPECT_EQ (r, 4u);
		EXPECT_EQ (w, 5u);
		// Four zero bytes follow the counted output, enough to terminate a string of 8-, 16- or
		// 32-bit units.
		EXPECT_EQ (memcmp (s + w, "\0\0\0\0", 4), 0);
		orvaeg_g_free (s);
	}
}

TEST (Convert, OtherSetsGoToThePlatform)
{
	// ISO-8859-15 has the euro sign at 0xA4.
	gsize r = 0, w = 0;
	gchar *s = orvaeg_g_convert ("\xA4", -1, "UTF-8", "ISO-8859-15", &r, &w, nullptr);
	ASSERT_NE (s, nullptr);
	EXPECT_STREQ (s, "\xE2\x82\xAC");
	orvaeg_g_free (s);

	// The unmarked UTF-16 name still means little-endian without a byte-order mark.
	s = orvaeg_g_convert ("\xA4", 1, "UTF-16", "ISO-8859-15", &r, &w, nullptr);
	ASSERT_NE (s, nullptr);
	// U+20AC alone is two bytes, low byte 0xAC first. A byte-order mark would have made it four.
	EXPECT_EQ (w, 2u);
	EXPECT_EQ ((unsigned char) s [0], 0xACu);
	EXPECT_EQ ((unsigned char) s [1], 0x20u);
	orvaeg_g_free (s);

	OrvaegError *err = nullptr;
	EXPECT_EQ (orvaeg_g_convert ("x", -1, "UTF-8", "X-NO-SUCH-SET", &r, &w, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_NO_CONVERSION);
	EXPECT_STREQ (err->message, "Conversion from X-NO-SUCH-SET to UTF-8 not supported.");
	EXPECT_EQ (r, 0u);
	orvaeg_g_clear_error (&err);
}

TEST (Convert, UnencodableCharacterReportsOffsetPastIt)
{
	OrvaegError *err = nullptr;
	gsize r = 0, w = 9;
	// \xC4\x80 is U+0100, well formed but outside ASCII. It fills offsets 2 and 3, so the reported
	// offset is 4, whereas malformed input is reported at its start.
	EXPECT_EQ (orvaeg_g_convert ("ab\xC4\x80z", -1, "ASCII", "UTF-8", &r, &w, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE);
	EXPECT_EQ (r, 4u);
	EXPECT_EQ (w, 0u);
	orvaeg_g_clear_error (&err);
}

TEST (Convert, PartialInputWithoutBytesReadIsAnError)
{
	OrvaegError *err = nullptr;
	EXPECT_EQ (orvaeg_g_convert ("ab\xE2\x82", 4, "UTF-16LE", "UTF-8", nullptr, nullptr, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_CONVERT_ERROR_PARTIAL_INPUT);
	orvaeg_g_clear_error (&err);
}

// Random text through the converter object with every output room from 1 byte up, and
// through orvaeg_g_convert for every pair of built-in Unicode sets.
TEST (Conversions, RandomTextRoundTripsAtEveryBufferSize)
{
	// The fixed seed gives the same text on each run, so a failure can be repeated.
	std::mt19937 rng (1234);
	std::vector<gunichar> cps;
	for (int i = 0; i < 300; i++) {
		gunichar c;
		// One branch for each UTF-8 length from one to four bytes. The first starts at 1 because a
		// zero would end the text early in the conversions that follow.
		switch (rng () % 4) {
		case 0: c = 1 + rng () % 0x7F; break;
		case 1: c = 0x80 + rng () % (0x800 - 0x80); break;
		case 2: c = 0x800 + rng () % (0x10000 - 0x800); break;
		default: c = 0x10000 + rng () % (0x110000 - 0x10000); break;
		}
		// Surrogates cannot be encoded, so they are replaced by U+E000, which is also three bytes
		// long in UTF-8.
		if (c >= 0xD800 && c <= 0xDFFF)
			c = 0xE000;
		cps.push_back (c);
	}
	cps.push_back (0);
	glong n8;
	gchar *utf8 = orvaeg_g_ucs4_to_utf8 (cps.data (), -1, nullptr, &n8, nullptr);
	ASSERT_NE (utf8, nullptr);
	glong n16;
	gunichar2 *utf16 = orvaeg_g_utf8_to_utf16 (utf8, n8, nullptr, &n16, nullptr);
	ASSERT_NE (utf16, nullptr);

	// Four bytes is the smallest room that holds every UTF-16 character.
	for (gsize room = 4; room <= 24; room++) {
		SCOPED_TRACE (room);
		// A new converter for each room, so that no state carries over from the previous size.
		OrvaegIConv *cd = orvaeg_g_iconv_open ("UTF-16LE", "UTF-8");
		ASSERT_NE (cd, (OrvaegIConv *) -1);
		std::string out;
		gchar *in = utf8;
		gsize inleft = (gsize) n8;
		int stalls = 0;
		// Ends at the first successful call that leaves no input. If the input is used up but the
		// call still reports E2BIG, the calls with null input fetch the output that is still held
		// back.
		while (inleft > 0 || stalls == 0) {
			char buf [32];
			gchar *o = buf;
			// The room is set by oleft, not by buf, which at 32 bytes is larger than the biggest
			// room tried.
			gsize oleft = room;
			gsize rc = inleft ? orvaeg_g_iconv (cd, &in, &inleft, &o, &oleft) : orvaeg_g_iconv (cd, nullptr, nullptr, &o, &oleft);
			out.append (buf, (size_t) (o - buf));
			if (rc == (gsize) -1) {
				ASSERT_EQ (errno, E2BIG);
				// E2BIG without any output would repeat forever, so the test stops here.
				ASSERT_NE (o, buf) << "no progress";
				continue;
			}
			if (inleft == 0)
				stalls++;
		}
		orvaeg_g_iconv_close (cd);
		ASSERT_EQ (out.size (), (size_t) n16 * 2);
		// Compares UTF-16LE bytes with units in host order, which relies on a little-endian host.
		EXPECT_EQ (memcmp (out.data (), utf16, out.size ()), 0);
	}

	const char *sets [] = { "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE", "UTF-16" };
	// Six sets in both roles give 36 pairs, including each set to itself. The byte counts are
	// carried from step to step because UTF-16 and UTF-32 text contains zero bytes.
	for (const char *to : sets) {
		gsize wto;
		gchar *mid = orvaeg_g_convert (utf8, n8, to, "UTF-8", nullptr, &wto, nullptr);
		ASSERT_NE (mid, nullptr) << to;
		for (const char *back_to : sets) {
			gsize w2;
			gchar *other = orvaeg_g_convert (mid, (gssize) wto, back_to, to, nullptr, &w2, nullptr);
			ASSERT_NE (other, nullptr) << to << " -> " << back_to;
			gsize w3;
			gchar *again = orvaeg_g_convert (other, (gssize) w2, "UTF-8", back_to, nullptr, &w3, nullptr);
			ASSERT_NE (again, nullptr);
			EXPECT_EQ (std::string (again, w3), std::string (utf8, (size_t) n8)) << to << " -> " << back_to;
			orvaeg_g_free (again);
			orvaeg_g_free (other);
		}
		orvaeg_g_free (mid);
	}
	orvaeg_g_free (utf16);
	orvaeg_g_free (utf8);
}

TEST (IConv, OpenRejectsEmptyAndUnknownNames)
{
	errno = 0;
	// Failure is the pointer value -1, as with the POSIX iconv_open, so a test against NULL would
	// miss it.
	EXPECT_EQ (orvaeg_g_iconv_open ("", "UTF-8"), (OrvaegIConv *) -1);
	EXPECT_EQ (errno, EINVAL);
	EXPECT_EQ (orvaeg_g_iconv_open ("UTF-8", nullptr), (OrvaegIConv *) -1);
	EXPECT_EQ (orvaeg_g_iconv_open ("UTF-8", "X-NO-SUCH-SET"), (OrvaegIConv *) -1);
}

TEST (UnicharToUtf8, FormLengths)
{
	// Values on both sides of the length limits. The function goes by magnitude alone: it accepts
	// values above U+10FFFF and gives them up to six bytes, forms that the UTF-8 decoders above
	// reject. Only a set top bit yields -1.
	struct {
		gunichar c;
		gint len;
	} cases [] = { { 0x41, 1 }, { 0x7FF, 2 }, { 0x800, 3 }, { 0xFFFF, 3 }, { 0x10000, 4 },
		{ 0x1FFFFF, 4 }, { 0x200000, 5 }, { 0x3FFFFFF, 5 }, { 0x4000000, 6 },
		{ 0x7FFFFFFF, 6 }, { 0x80000000u, -1 } };
	// A null buffer asks for the length without writing.
	for (auto &c : cases)
		EXPECT_EQ (orvaeg_g_unichar_to_utf8 (c.c, nullptr), c.len) << std::hex << c.c;
	// Zeroed so that the three bytes are followed by a terminator for the string comparison.
	char buf [8] = { 0 };
	EXPECT_EQ (orvaeg_g_unichar_to_utf8 (0x20AC, buf), 3);
	EXPECT_STREQ (buf, "\xE2\x82\xAC");
}

TEST (Locale, CLocaleReportsUtf8)
{
	const char *cs = nullptr;
	EXPECT_TRUE (orvaeg_g_get_charset (&cs));
	EXPECT_STREQ (cs, "UTF-8");
	gchar *s = orvaeg_g_locale_to_utf8 ("abc", -1, nullptr, nullptr, nullptr);
	EXPECT_STREQ (s, "abc");
	orvaeg_g_free (s);
	// The length of 3 cuts the name before its terminator.
	s = orvaeg_g_filename_from_utf8 ("abcdef", 3);
	EXPECT_STREQ (s, "abc");
	orvaeg_g_free (s);
}
