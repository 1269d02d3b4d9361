// The growable string: construction, editing and the points at which the buffer grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

// Copies exactly len bytes, so embedded zero bytes survive into comparisons. On the way it checks
// the two rules a string must keep after an edit: len stays below allocated, and a zero byte sits
// at str[len]. Some tests call it for these checks alone and drop the result.
std::string
text (const OrvaegString *s)
{
	EXPECT_LT (s->len, s->allocated);
	EXPECT_EQ (s->str [s->len], 0);
	return std::string (s->str, s->len);
}

TEST (GString, Construction)
{
	// allocated is the expected buffer size. Short texts get 16 bytes, while 20 characters need 21
	// with the terminator. A NULL text with length 40 still gives an empty 16-byte string, length
	// -1 means up to the terminator, and sized_new takes the size as given, even 1.
	struct {
		OrvaegString *s;
		const char *expect;
		guint32 allocated;
	} cases [] = {
		{ orvaeg_g_string_new (NULL), "", 16 },
		{ orvaeg_g_string_new ("abc"), "abc", 16 },
		{ orvaeg_g_string_new ("01234567890123456789"), "01234567890123456789", 21 },
		{ orvaeg_g_string_new_len (NULL, 40), "", 16 },
		{ orvaeg_g_string_new_len ("abcdef", 2), "ab", 16 },
		{ orvaeg_g_string_new_len ("abcdef", -1), "abcdef", 16 },
		{ orvaeg_g_string_sized_new (100), "", 100 },
		{ orvaeg_g_string_sized_new (1), "", 1 },
	};
	for (auto &c : cases) {
		EXPECT_EQ (c.s->allocated, c.allocated);
		EXPECT_STREQ (c.s->str, c.expect);
		text (c.s);
		orvaeg_g_string_free (c.s, TRUE);
	}
	// The explicit length carries the zero byte into the string, so the comparison uses
	// std::string, because a C string comparison would stop after "a".
	OrvaegString *nul = orvaeg_g_string_new_len ("a\0b", 3);
	EXPECT_EQ (text (nul), std::string ("a\0b", 3));
	orvaeg_g_string_free (nul, TRUE);
}

// Appending one byte at a time to a new string grows the buffer at lengths 15, 65, 165, ...
TEST (GString, GrowthPointsOfSingleBytes)
{
	OrvaegString *s = orvaeg_g_string_new (NULL);
	std::vector<std::pair<guint32, guint32>> growth; // (length before the append, new size)
	guint32 last = s->allocated;
	// An append of one byte grows the buffer when len + 1 reaches allocated, to 2 * allocated + 2
	// + 32. So 15 + 1 >= 16 gives 66, then 65 + 1 >= 66 gives 166, followed by 366 and 766.
	for (int i = 0; i < 400; i++) {
		guint32 before = s->len;
		orvaeg_g_string_append_c (s, (gchar) ('a' + i % 26));
		if (s->allocated != last) {
			growth.push_back ({ before, s->allocated });
			last = s->allocated;
		}
	}
	EXPECT_EQ (growth, (std::vector<std::pair<guint32, guint32>>{ { 15, 66 }, { 65, 166 }, { 165, 366 }, { 365, 766 } }));
	EXPECT_EQ (s->len, 400u);
	text (s);
	orvaeg_g_string_free (s, TRUE);
}

TEST (GString, GrowthOfAppendPrependInsert)
{
	// len + n must stay below allocated: 15 bytes fit in 16, the 16th byte does not.
	OrvaegString *s = orvaeg_g_string_new (NULL);
	orvaeg_g_string_append (s, "123456789012345");
	EXPECT_EQ (s->allocated, 16u);
	orvaeg_g_string_append_len (s, "x", 1); // 2*16 + 2*1 + 32
	EXPECT_EQ (s->allocated, 66u);
	orvaeg_g_string_append_len (s, "0123456789", 10); // 26 < 66: no growth
	EXPECT_EQ (s->allocated, 66u);
	orvaeg_g_string_prepend (s, std::string (40, 'p').c_str ()); // 26 + 40 >= 66
	EXPECT_EQ (s->allocated, 2u * 66 + 2 * 40 + 32);
	EXPECT_EQ (s->len, 66u);
	// Inserting at 3 splits the 40 prepended bytes into 3 and 37. The size reaches 2 * 244 + 2 *
	// 178 + 32 = 876.
	orvaeg_g_string_insert (s, 3, std::string (178, 'i').c_str ()); // 66 + 178 >= 244
	EXPECT_EQ (s->allocated, 2u * 244 + 2 * 178 + 32);
	EXPECT_EQ (text (s), std::string (3, 'p') + std::string (178, 'i') + std::string (37, 'p') + "123456789012345x0123456789");
	orvaeg_g_string_free (s, TRUE);

	// set_size grows when the new length plus the current one reaches the size.
	s = orvaeg_g_string_new ("abcde");
	orvaeg_g_string_set_size (s, 10); // 10 + 5 < 16
	EXPECT_EQ (s->allocated, 16u);
	EXPECT_EQ (s->len, 10u);
	// Only the first five bytes are compared, since the test makes no assumption about the bytes
	// that set_size exposes after the old text.
	EXPECT_EQ (memcmp (s->str, "abcde", 5), 0);
	// The sum uses the current length 10, so even a request to shorten the string can grow the
	// buffer, here to 76.
	orvaeg_g_string_set_size (s, 6); // 6 + 10 >= 16
	EXPECT_EQ (s->allocated, 2u * (16 + 6) + 32);
	EXPECT_EQ (text (s).substr (0, 5), "abcde");
	orvaeg_g_string_set_size (s, 2);
	EXPECT_EQ (text (s), "ab");
	orvaeg_g_string_free (s, TRUE);
}

TEST (GString, Editing)
{
	OrvaegString *s = orvaeg_g_string_new ("cd");
	orvaeg_g_string_prepend (s, "ab");
	EXPECT_EQ (text (s), "abcd");
	orvaeg_g_string_append_len (s, "zz", 0);
	EXPECT_EQ (text (s), "abcd");
	orvaeg_g_string_insert (s, 1, "X");
	EXPECT_EQ (text (s), "aXbcd");
	// A position equal to len is valid and acts as an append.
	orvaeg_g_string_insert (s, s->len, "!");
	EXPECT_EQ (text (s), "aXbcd!");
	orvaeg_g_string_insert (s, 0, "");
	EXPECT_EQ (text (s), "aXbcd!");
	// Truncating to a length at or past the end leaves the text alone; it does not extend it.
	orvaeg_g_string_truncate (s, 10);
	EXPECT_EQ (text (s), "aXbcd!");
	orvaeg_g_string_truncate (s, 6);
	EXPECT_EQ (text (s), "aXbcd!");
	orvaeg_g_string_truncate (s, 4);
	EXPECT_EQ (text (s), "aXbc");
	// The length argument decides how much is copied, so the leading zero byte does not end the
	// append.
	orvaeg_g_string_append_len (s, "\0\xff", 2);
	EXPECT_EQ (text (s), std::string ("aXbc\0\xff", 6));
	orvaeg_g_string_free (s, TRUE);

	// A negative count erases up to the end, and a count running past the end is cut to what is
	// there. A position at or beyond the end erases nothing.
	struct {
		const char *in;
		gsize pos;
		gssize count;
		const char *expect;
	} erase [] = {
		{ "abcd", 1, -1, "a" },
		{ "abcd", 1, 2, "ad" },
		{ "abcd", 1, 3, "a" },
		{ "abcd", 1, 50, "a" },
		{ "abcd", 4, 1, "abcd" },
		{ "abcd", 9, -1, "abcd" },
		{ "abcd", 0, 0, "abcd" },
		{ "abcd", 0, -5, "" },
		{ "", 0, -1, "" },
	};
	for (auto &e : erase) {
		s = orvaeg_g_string_new (e.in);
		orvaeg_g_string_erase (s, e.pos, e.count);
		EXPECT_EQ (text (s), e.expect) << e.in << " " << e.pos << " " << e.count;
		orvaeg_g_string_free (s, TRUE);
	}
}

TEST (GString, Printf)
{
	OrvaegString *s = orvaeg_g_string_new ("x=");
	orvaeg_g_string_append_printf (s, "%d,%s", 42, "y");
	EXPECT_EQ (text (s), "x=42,y");
	orvaeg_g_string_printf (s, "%s", "replaced");
	EXPECT_EQ (text (s), "replaced");
	// printf replaces the buffer with one that fits exactly: 8 characters and the terminator. The
	// next single byte therefore has to grow it, to 2 * 9 + 34 = 52.
	EXPECT_EQ (s->allocated, 9u);
	orvaeg_g_string_append_c (s, '!'); // 8 + 1 >= 9
	EXPECT_EQ (s->allocated, 2u * 9 + 34);
	EXPECT_EQ (text (s), "replaced!");

	// An unformattable text appends nothing, after the check message.
	testing::internal::CaptureStderr ();
	// The failure depends on the locale: in the default "C" locale this character has no multibyte
	// form, so formatting fails. The second call shows that printf also keeps the old text when
	// formatting fails.
	orvaeg_g_string_append_printf (s, "%lc", (wint_t) 0x4E2D);
	orvaeg_g_string_printf (s, "%lc", (wint_t) 0x4E2D);
	std::string out = testing::internal::GetCapturedStderr ();
	EXPECT_EQ (text (s), "replaced!");
	EXPECT_NE (out.find ("assertion 'val != NULL' failed\n"), std::string::npos) << out;
	orvaeg_g_string_free (s, TRUE);
}

TEST (GString, AppendUnichar)
{
	OrvaegString *s = orvaeg_g_string_new (NULL);
	// The values cover encodings of 1, 2, 3, 4 and 6 bytes, 16 bytes in total. The last one,
	// 0x80000000, is out of range and adds nothing.
	const gunichar cps [] = { 'A', 0xE9, 0x20AC, 0x1F600, 0x7FFFFFFF, 0x80000000u };
	for (gunichar c : cps)
		orvaeg_g_string_append_unichar (s, c);
	EXPECT_EQ (text (s), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xfd\xbf\xbf\xbf\xbf\xbf");
	orvaeg_g_string_free (s, TRUE);
}

TEST (GString, FreeKeepsOrReleasesTheBuffer)
{
	OrvaegString *s = orvaeg_g_string_new ("kept");
	// With FALSE only the string header goes away, and the caller owns the returned buffer and
	// must free it. With TRUE the buffer goes too and the result is null.
	gchar *buf = orvaeg_g_string_free (s, FALSE);
	EXPECT_STREQ (buf, "kept");
	orvaeg_g_free (buf);
	EXPECT_EQ (orvaeg_g_string_free (orvaeg_g_string_new ("gone"), TRUE), nullptr);
}

TEST (GString, ArgumentChecks)
{
	OrvaegString *s = orvaeg_g_string_new ("abc");
	testing::internal::CaptureStderr ();
	EXPECT_EQ (orvaeg_g_string_free (NULL, TRUE), nullptr);
	EXPECT_EQ (orvaeg_g_string_append (NULL, "x"), nullptr);
	EXPECT_EQ (orvaeg_g_string_append (s, NULL), s);
	// Position 4 is one past the last valid position of a three-character string. A failed check
	// returns the string it was given, unchanged.
	EXPECT_EQ (orvaeg_g_string_insert (s, 4, "x"), s);
	EXPECT_EQ (orvaeg_g_string_prepend (s, NULL), s);
	std::string out = testing::internal::GetCapturedStderr ();
	EXPECT_EQ (text (s), "abc");
	for (const char *cond : { "'string != NULL'", "'val != NULL'", "'pos <= string->len'" })
		EXPECT_NE (out.find (cond), std::string::npos) << cond;
	orvaeg_g_string_free (s, TRUE);
}

} // namespace
