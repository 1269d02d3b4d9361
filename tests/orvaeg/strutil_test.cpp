// String utilities: vectors, joining, escaping, case, URIs, formatting wrappers.
#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

using Tokens = std::vector<std::string>;

// Takes ownership of the vector.
Tokens
take (gchar **v)
{
	Tokens t;
	// A NULL vector reads as no tokens, so a row expecting {} does not tell a refused split from
	// an empty result.
	if (!v)
		return t;
	for (gchar **p = v; *p; p++)
		t.push_back (*p);
	orvaeg_g_strfreev (v);
	return t;
}

// One call and its expected pieces. A max of zero or less sets no limit; a positive one caps the
// number of pieces, and the last piece keeps the rest unsplit: "a,b,c" with max 2 gives "a" and
// "b,c".
struct SplitCase {
	const char *text;
	const char *delim;
	int max;
	Tokens expect;
};

// With a one-character delimiter both splitters must answer alike.
const SplitCase shared_split_cases [] = {
	{ "", ",", 0, {} },
	{ "", ",", 1, {} },
	{ "a", ",", 0, { "a" } },
	{ "a,b", ",", 0, { "a", "b" } },
	{ ",a", ",", 0, { "", "a" } },
	{ "a,,b", ",", 0, { "a", "", "b" } },
	{ "a,", ",", 0, { "a", "" } },
	{ "a,b,", ",", 0, { "a", "b", "" } },
	{ ",", ",", 0, { "", "" } },
	{ ",,", ",", 0, { "", "", "" } },
	{ "a,,", ",", 0, { "a", "", "" } },
	{ ",a,", ",", 0, { "", "a", "" } },
	{ "a,b,c", ",", 2, { "a", "b,c" } },
	{ "a,b,", ",", 1, { "a,b," } },
	{ "a,", ",", 2, { "a", "" } },
	{ "a,,", ",", 2, { "a", "," } },
	{ ",a", ",", 1, { ",a" } },
	{ "a,b", ",", -1, { "a", "b" } },
};

TEST (Split, BothSplittersAgreeOnOneCharacter)
{
	// Empty text gives no tokens, not one empty token. Otherwise, without a limit, each delimiter
	// adds a token, so "," gives two empty ones and ",," three. With a limit, "a,," and max 2
	// leave "," as the second piece.
	for (const SplitCase &c : shared_split_cases) {
		EXPECT_EQ (take (orvaeg_g_strsplit (c.text, c.delim, c.max)), c.expect)
		        << "strsplit \"" << c.text << "\" max " << c.max;
		EXPECT_EQ (take (orvaeg_g_strsplit_set (c.text, c.delim, c.max)), c.expect)
		        << "strsplit_set \"" << c.text << "\" max " << c.max;
	}
}

TEST (Split, ByDelimiterString)
{
	// Matches are taken from the left and do not overlap: a:::b splits after the a, and the third
	// colon stays with the b. Bytes above 0x7F pass through unchanged, and a delimiter longer than
	// the text finds nothing.
	const SplitCase cases [] = {
		{ "a::b::", "::", 0, { "a", "b", "" } },
		{ "a:::b", "::", 0, { "a", ":b" } },
		{ "\xc3\xa9::\xff", "::", 0, { "\xc3\xa9", "\xff" } },
		{ "x", "longer", 0, { "x" } },
	};
	for (const SplitCase &c : cases)
		EXPECT_EQ (take (orvaeg_g_strsplit (c.text, c.delim, c.max)), c.expect)
		        << "\"" << c.text << "\" at \"" << c.delim << "\" max " << c.max;
}

TEST (Split, BySetOfCharacters)
{
	// Each character of the set separates by itself, so ":;" on ":;" gives three empty tokens
	// where the string splitter would find one match. The last text is written as two literals
	// because a b directly after \xe9 would be read as another hex digit. Its delimiter checks
	// that a byte above 0x7F is found in the set.
	const SplitCase cases [] = {
		{ "", ":;", 0, {} },
		{ "a:b;c", ":;", 0, { "a", "b", "c" } },
		{ "a:b;c", ":;", 2, { "a", "b;c" } },
		{ ":a", ":;", 0, { "", "a" } },
		{ "a:", ":;", 0, { "a", "" } },
		{ ":;", ":;", 0, { "", "", "" } },
		{ "a:", ":;", 2, { "a", "" } },
		{ ":a", ":;", 1, { ":a" } },
		{ "a\xe9"
		  "b",
		        "\xe9", 0, { "a", "b" } },
	};
	for (const SplitCase &c : cases)
		EXPECT_EQ (take (orvaeg_g_strsplit_set (c.text, c.delim, c.max)), c.expect)
		        << "\"" << c.text << "\" at \"" << c.delim << "\" max " << c.max;
}

// Splitting and joining with the same separator gives the text back.
TEST (Split, JoinRoundTrip)
{
	const char *texts [] = { "", "a", ",", ",,", "a,", ",a",
		",a,", "a,,b", "a,b,c", "\xff,\x80", "%41,%", " , " };
	// The empty text works as well: it splits into no tokens, and joining none gives "". Percent
	// signs and bytes that are not valid UTF-8 must come back as they were.
	for (const char *t : texts) {
		gchar **v = orvaeg_g_strsplit (t, ",", 0);
		// Joining leaves the vector alone, so the text and the vector are freed separately.
		gchar *j = orvaeg_g_strjoinv (",", v);
		EXPECT_STREQ (j, t);
		orvaeg_g_free (j);
		orvaeg_g_strfreev (v);

		v = orvaeg_g_strsplit_set (t, ",", 0);
		j = orvaeg_g_strjoinv (",", v);
		EXPECT_STREQ (j, t);
		orvaeg_g_free (j);
		orvaeg_g_strfreev (v);
	}
}

TEST (Split, ArgumentChecks)
{
	testing::internal::CaptureStderr ();
	EXPECT_EQ (orvaeg_g_strsplit (NULL, ",", 0), nullptr);
	// An empty delimiter is refused like a NULL one; it would match at every position.
	EXPECT_EQ (orvaeg_g_strsplit ("a", "", 0), nullptr);
	EXPECT_EQ (orvaeg_g_strsplit_set ("a", NULL, 0), nullptr);
	std::string out = testing::internal::GetCapturedStderr ();
	EXPECT_NE (out.find ("assertion 'string != NULL' failed\n"), std::string::npos);
	EXPECT_NE (out.find ("assertion 'delimiter [0] != 0' failed\n"), std::string::npos);
	EXPECT_NE (out.find ("assertion 'delimiter != NULL' failed\n"), std::string::npos);
}

TEST (Join, Forms)
{
	// The calls run while the table is being initialised, so all strings exist before the loop,
	// which frees each one. A NULL separator means none and does not end the argument list: only a
	// NULL after it does. No strings and a single empty string both give "".
	struct {
		gchar *got;
		const char *expect;
	} cases [] = {
		{ orvaeg_g_strjoin (",", NULL), "" },
		{ orvaeg_g_strjoin (NULL, "a", "b", NULL), "ab" },
		{ orvaeg_g_strjoin (", ", "a", "b", NULL), "a, b" },
		{ orvaeg_g_strjoin (",", "", "", NULL), "," },
		{ orvaeg_g_strjoin (",", "", NULL), "" },
		{ orvaeg_g_strjoin ("", "", "", NULL), "" },
		{ orvaeg_g_strconcat ("a", "", "bc", "d", NULL), "abcd" },
		{ orvaeg_g_strconcat ("", NULL), "" },
	};
	for (auto &c : cases) {
		EXPECT_STREQ (c.got, c.expect);
		orvaeg_g_free (c.got);
	}
	const char *v [] = { "a", "b", NULL };
	gchar *j = orvaeg_g_strjoinv (", ", (gchar **) v);
	EXPECT_STREQ (j, "a, b");
	orvaeg_g_free (j);
	// A vector without strings joins to an allocated empty string, not to NULL.
	const char *empty [] = { NULL };
	j = orvaeg_g_strjoinv (",", (gchar **) empty);
	EXPECT_STREQ (j, "");
	orvaeg_g_free (j);
}

TEST (Vector, DupLengthFree)
{
	const char *v [] = { "x", "", "yz", NULL };
	gchar **d = orvaeg_g_strdupv ((gchar **) v);
	EXPECT_EQ (orvaeg_g_strv_length (d), 3u);
	// The strings are copied along with the vector. That is what lets take() free them, since the
	// originals are literals.
	EXPECT_NE ((void *) d [0], (void *) v [0]);
	EXPECT_EQ (take (d), (Tokens{ "x", "", "yz" }));
	EXPECT_EQ (orvaeg_g_strdupv (NULL), nullptr);
	orvaeg_g_strfreev (NULL);
}

TEST (Copy, StrndupStrnfillStpcpy)
{
	gchar *s = orvaeg_g_strndup ("abcdef", 3);
	EXPECT_STREQ (s, "abc");
	orvaeg_g_free (s);
	s = orvaeg_g_strndup ("ab", 5); // shorter source: padded, terminated
	// Asking for 5 characters gives a block of 6, and the rest behind the short source is zero:
	// two letters and four NULs are compared.
	EXPECT_EQ (memcmp (s, "ab\0\0\0\0", 6), 0);
	orvaeg_g_free (s);
	EXPECT_EQ (orvaeg_g_strndup (NULL, 3), nullptr);

	s = orvaeg_g_strnfill (4, 'z');
	EXPECT_STREQ (s, "zzzz");
	orvaeg_g_free (s);

	char buf [8];
	// The result points at the terminator, so a further copy could continue there.
	EXPECT_EQ (orvaeg_g_stpcpy (buf, "abc"), buf + 3);
	EXPECT_STREQ (buf, "abc");
	testing::internal::CaptureStderr ();
	// Each check has its own result: a NULL destination gives NULL, and a NULL source gives the
	// destination back.
	EXPECT_EQ (orvaeg_g_stpcpy (NULL, "x"), nullptr);
	EXPECT_EQ (orvaeg_g_stpcpy (buf, NULL), buf);
	std::string out = testing::internal::GetCapturedStderr ();
	EXPECT_NE (out.find ("'dest != NULL'"), std::string::npos);
	EXPECT_NE (out.find ("'src != NULL'"), std::string::npos);
}

TEST (Copy, Strlcpy)
{
	// The size counts the terminator, so "hello" needs 6, and with 5 only "hell" fits. The result
	// is the source's length in every row, so a result not below the size means the copy was cut.
	struct {
		const char *src;
		gsize size;
		const char *expect;
	} cases [] = {
		{ "hello", 10, "hello" },
		{ "hello", 6, "hello" },
		{ "hello", 5, "hell" },
		{ "hello", 1, "" },
		{ "", 4, "" },
	};
	for (auto &c : cases) {
		char buf [16];
		memset (buf, 'X', sizeof (buf));
		EXPECT_EQ (orvaeg_g_strlcpy (buf, c.src, c.size), strlen (c.src));
		EXPECT_STREQ (buf, c.expect);
		// This read needs every size in the table to be below the buffer's 16 bytes.
		EXPECT_EQ (buf [c.size], 'X'); // nothing written past the given size
	}
	char untouched = 'Q';
	// With size 0 not even a terminator is written, but the source's length is still returned.
	EXPECT_EQ (orvaeg_g_strlcpy (&untouched, "abc", 0), 3u);
	EXPECT_EQ (untouched, 'Q');
}

TEST (Format, Wrappers)
{
	gchar *s = orvaeg_g_strdup_printf ("%s-%d-%c", "a", 12, 'z');
	EXPECT_STREQ (s, "a-12-z");
	orvaeg_g_free (s);
	// The C locale cannot encode this character, so the formatter fails and the wrapper gives NULL
	// instead of partial text.
	EXPECT_EQ (orvaeg_g_strdup_printf ("%lc", (wint_t) 0x4E2D), nullptr);

	char buf [16];
	EXPECT_EQ (orvaeg_g_sprintf (buf, "%03d", 7), 3);
	EXPECT_STREQ (buf, "007");
	// The result is the full length of 6, although only three characters and the terminator fit in
	// 4 bytes.
	EXPECT_EQ (orvaeg_g_snprintf (buf, 4, "%s", "abcdef"), 6);
	EXPECT_STREQ (buf, "abc");

	testing::internal::CaptureStdout ();
	EXPECT_EQ (orvaeg_g_printf ("%d!", 42), 3);
	EXPECT_EQ (orvaeg_g_fprintf (stdout, "%s", "ok"), 2);
	fflush (stdout);
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "42!ok");

	EXPECT_STREQ (orvaeg_g_strerror (ENOENT), strerror (ENOENT));
}

TEST (Format, VasprintfEmptyAndReuse)
{
	// Not a valid block: the call has to overwrite it without reading or freeing what it points
	// to.
	gchar *out = (gchar *) 1;
	// orvaeg_vasprintf takes a va_list, which only a variadic function can make.
	auto call = [] (gchar **o, const char *fmt, ...) {
		va_list ap;
		va_start (ap, fmt);
		gint n = orvaeg_vasprintf (o, fmt, ap);
		va_end (ap);
		return n;
	};
	// Empty output still yields a block holding the terminator, so a count of 0 is not a failure.
	EXPECT_EQ (call (&out, "%s", ""), 0);
	ASSERT_NE (out, nullptr);
	EXPECT_EQ (out [0], 0);
	free (out);
	// Measuring and formatting each walk the arguments: both must see all of them.
	EXPECT_EQ (call (&out, "%s %s %d %f", "one", "two", 3, 4.5), 18);
	EXPECT_STREQ (out, "one two 3 4.500000");
	orvaeg_g_free (out);
	// out still holds the address freed above, so finding NULL shows that the failed call wrote
	// it.
	EXPECT_EQ (call (&out, "%lc", (wint_t) 0x4E2D), -1);
	EXPECT_EQ (out, nullptr);
}

TEST (Trim, PrefixSuffixChugChomp)
{
	EXPECT_TRUE (orvaeg_g_str_has_prefix ("abc", "ab"));
	EXPECT_TRUE (orvaeg_g_str_has_prefix ("abc", ""));
	// A prefix or suffix longer than the text never matches; for the suffix, the comparison would
	// otherwise start before the text.
	EXPECT_FALSE (orvaeg_g_str_has_prefix ("ab", "abc"));
	EXPECT_TRUE (orvaeg_g_str_has_suffix ("abc", "bc"));
	EXPECT_TRUE (orvaeg_g_str_has_suffix ("abc", "abc"));
	EXPECT_FALSE (orvaeg_g_str_has_suffix ("bc", "abc"));
	EXPECT_FALSE (orvaeg_g_str_has_suffix ("abc", "ab"));

	// Both functions edit the text in place, each at one end: chug takes blanks off the front and
	// chomp off the back, while those in the middle stay.
	struct {
		const char *in;
		const char *chug;
		const char *chomp;
	} cases [] = {
		{ "", "", "" },
		{ "   ", "", "" },
		{ " \t a b \n", "a b \n", " \t a b" },
		{ "x", "x", "x" },
		{ "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0" }, // non-ASCII bytes are not blanks
	};
	for (auto &c : cases) {
		// A guard byte before the text must survive chomping.
		char buf [32];
		// The guard is itself a blank, so chomping an all-blank text must stop at the start of the
		// string and not at the first non-blank.
		buf [0] = ' ';
		strcpy (buf + 1, c.in);
		EXPECT_STREQ (orvaeg_g_strchomp (buf + 1), c.chomp);
		EXPECT_EQ (buf [0], ' ');
		// The buffer is filled again because chomping has already changed the first copy.
		strcpy (buf, c.in);
		EXPECT_STREQ (orvaeg_g_strchug (buf), c.chug);
	}
	EXPECT_EQ (orvaeg_g_strchug (NULL), nullptr);
	EXPECT_EQ (orvaeg_g_strchomp (NULL), nullptr);
}

TEST (Case, ReverseDelimitDown)
{
	// Arrays and not literals, because these functions change the text where it lies.
	char r [] = "abc";
	EXPECT_STREQ (orvaeg_g_strreverse (r), "cba");
	char r1 [] = "";
	EXPECT_STREQ (orvaeg_g_strreverse (r1), "");
	EXPECT_EQ (orvaeg_g_strreverse (NULL), nullptr);

	char d [] = "a-b c_d|e>f<g.h";
	// A NULL set selects the built-in delimiters, and each of the seven punctuation characters and
	// blanks in the text is among them.
	EXPECT_STREQ (orvaeg_g_strdelimit (d, NULL, '+'), "a+b+c+d+e+f+g+h");
	char d2 [] = "a-b c";
	EXPECT_STREQ (orvaeg_g_strdelimit (d2, "c", 'X'), "a-b X");

	char low [] = "AbC\xc9";
	orvaeg_g_strdown (low);
	// Only ASCII letters change; the byte 0xC9, a capital letter in Latin-1, stays.
	EXPECT_STREQ (low, "abc\xc9");
}

TEST (Case, Ascii)
{
	EXPECT_EQ (orvaeg_g_ascii_tolower ('Q'), 'q');
	// The bracket follows Z directly in ASCII, as the brace below follows z, so both test the
	// upper edge of the letter range.
	EXPECT_EQ (orvaeg_g_ascii_tolower ('['), '[');
	EXPECT_EQ (orvaeg_g_ascii_tolower ((gchar) 0xC9), (gchar) 0xC9);
	EXPECT_EQ (orvaeg_ascii_toupper ('q'), 'Q');
	EXPECT_EQ (orvaeg_ascii_toupper ('{'), '{');

	// A length of -1 takes the whole string, while the 3 below also cuts the result to three
	// characters.
	gchar *s = orvaeg_g_ascii_strdown ("AbC\xc9Z", -1);
	EXPECT_STREQ (s, "abc\xc9z");
	orvaeg_g_free (s);
	s = orvaeg_ascii_strup ("abcdef", 3);
	EXPECT_STREQ (s, "ABC");
	orvaeg_g_free (s);

	EXPECT_EQ (orvaeg_ascii_strcasecmp ("ABC", "abc"), 0);
	EXPECT_LT (orvaeg_ascii_strcasecmp ("ab", "abc"), 0);
	EXPECT_GT (orvaeg_ascii_strcasecmp ("abc", "ab"), 0);
	// The result is the difference of the folded characters, here -1. Comparing them unfolded
	// would give 31 and the wrong order.
	EXPECT_EQ (orvaeg_ascii_strcasecmp ("a", "B"), 'a' - 'b');
	EXPECT_EQ (orvaeg_ascii_strcasecmp ("", ""), 0);
	EXPECT_EQ (orvaeg_g_ascii_strncasecmp ("HeLLo", "hello", 5), 0);
	EXPECT_LT (orvaeg_g_ascii_strncasecmp ("abc", "abd", 3), 0);
	// The third characters differ even when folded, but lie beyond the limit of 2.
	EXPECT_EQ (orvaeg_g_ascii_strncasecmp ("abX", "aBY", 2), 0);

	// Both strings end before n: the comparison stops there instead of reading on.
	char *a = (char *) orvaeg_malloc (3), *b = (char *) orvaeg_malloc (3);
	strcpy (a, "Ab");
	strcpy (b, "aB");
	EXPECT_EQ (orvaeg_g_ascii_strncasecmp (a, b, 100), 0);
	EXPECT_LT (orvaeg_g_ascii_strncasecmp ("ab", "abc", 100), 0);
	orvaeg_g_free (a);
	orvaeg_g_free (b);

	EXPECT_EQ (orvaeg_g_ascii_xdigit_value ('0'), 0);
	EXPECT_EQ (orvaeg_g_ascii_xdigit_value ('9'), 9);
	EXPECT_EQ (orvaeg_g_ascii_xdigit_value ('a'), 10);
	EXPECT_EQ (orvaeg_g_ascii_xdigit_value ('f'), 15);
	EXPECT_EQ (orvaeg_g_ascii_xdigit_value ('F'), 15);
	// The letter right after the last hex digit, and below it a byte above 0x7F, must give -1 and
	// not some digit value.
	EXPECT_EQ (orvaeg_g_ascii_xdigit_value ('g'), -1);
	EXPECT_EQ (orvaeg_g_ascii_xdigit_value ((gchar) 0xE6), -1);
}

TEST (Escape, Table)
{
	// Bytes without a short form become three octal digits: 0xE9 is 351 in octal. The byte 0x7F is
	// copied as it is, although 0x1F and 0x80 are escaped. Characters in the exceptions are copied
	// too, and in the last row the quote is still escaped because it is not listed.
	struct {
		const char *in;
		const char *exceptions;
		const char *expect;
	} cases [] = {
		{ "", NULL, "" },
		{ "plain ~", NULL, "plain ~" },
		{ "\t\"\xe9", NULL, "\\t\\\"\\351" },
		{ "\b\n\f\r\\", NULL, "\\b\\n\\f\\r\\\\" },
		{ "\x01\x0b\x1f\x7f\x80\xff", NULL, "\\001\\013\\037\x7f\\200\\377" },
		{ "\t\xe9\"", "\t\xe9", "\t\xe9\\\"" },
	};
	for (auto &c : cases) {
		gchar *s = orvaeg_g_strescape (c.in, c.exceptions);
		EXPECT_STREQ (s, c.expect) << c.in;
		orvaeg_g_free (s);
	}
}

TEST (Uri, FromFileNameAndBack)
{
	struct {
		const char *path;
		const char *uri;
	} cases [] = {
		{ "/", "file:///" },
		{ "/tmp/a b", "file:///tmp/a%20b" },
		{ "/a%b", "file:///a%25b" },
		{ "/x/\xc3\xa9\xff", "file:///x/%C3%A9%FF" },
		{ "/!$&'()*+,-.:=_~@/z", "file:///!$&'()*+,-.:=_~@/z" },
		{ "/\"#;<>?[\\]^`{|}\x7f\x01", "file:///%22%23%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D%7F%01" },
		{ "//double//", "file:////double//" },
	};
	for (auto &c : cases) {
		OrvaegError *err = NULL;
		gchar *uri = orvaeg_g_filename_to_uri (c.path, NULL, &err);
		EXPECT_STREQ (uri, c.uri);
		EXPECT_EQ (err, nullptr);
		gchar *back = orvaeg_g_filename_from_uri (uri, NULL, &err);
		EXPECT_STREQ (back, c.path);
		EXPECT_EQ (err, nullptr);
		orvaeg_g_free (uri);
		orvaeg_g_free (back);
	}
	// Hex digits are accepted in either case, although only upper case is ever produced by the
	// table above.
	gchar *lower = orvaeg_g_filename_from_uri ("file:///a%c3%A9", NULL, NULL);
	EXPECT_STREQ (lower, "/a\xc3\xa9");
	orvaeg_g_free (lower);
}

// The terminator lies inside the block handed out: a block one byte short goes unnoticed by the
// allocator, so every length of result is tried and measured against its block.
TEST (Uri, ResultFitsItsBlock)
{
	// Plain paths give results of 8 to 55 characters, escaped ones 8 to 149 in steps of three.
	for (int n = 0; n < 48; n++) {
		for (bool escaped : { false, true }) {
			std::string path = "/", want = "file:///";
			for (int i = 0; i < n; i++) {
				path += escaped ? " " : "a";
				want += escaped ? "%20" : "a";
			}
			gchar *uri = orvaeg_g_filename_to_uri (path.c_str (), NULL, NULL);
			ASSERT_NE (uri, nullptr);
			EXPECT_EQ (strlen (uri), want.size ()) << path;
			EXPECT_EQ (std::string (uri), want);
			// The allocator rounds blocks up, so a missing byte shows only at lengths that fill a
			// block exactly. The terminator needs one byte beyond strlen, hence greater and not
			// equal.
			EXPECT_GT (malloc_usable_size (uri), strlen (uri)) << "no room for the terminator: " << uri;
			orvaeg_g_free (uri);
		}
	}
}

TEST (Uri, Errors)
{
	// Sequences cut off after one digit or none fail like those with wrong digits. A URI naming a
	// host is refused with the same message as a foreign scheme.
	struct {
		bool to_uri;
		const char *in;
		const char *message;
	} cases [] = {
		{ true, "relative/path", "Not an absolute filename" },
		{ true, "", "Not an absolute filename" },
		{ false, "file://host/tmp", "URI does not start with the file: scheme" },
		{ false, "http:///x", "URI does not start with the file: scheme" },
		{ false, "", "URI does not start with the file: scheme" },
		{ false, "file:///a%2", "URI contains an invalid escape sequence" },
		{ false, "file:///a%", "URI contains an invalid escape sequence" },
		{ false, "file:///a%zz", "URI contains an invalid escape sequence" },
		{ false, "file:///a%\xe9\xe9", "URI contains an invalid escape sequence" },
		// A decoded NUL would silently cut the path short.
		{ false, "file:///etc/passwd%00.txt", "URI contains an invalid escape sequence" },
	};
	for (auto &c : cases) {
		OrvaegError *err = NULL;
		gchar *r = c.to_uri ? orvaeg_g_filename_to_uri (c.in, NULL, &err) : orvaeg_g_filename_from_uri (c.in, NULL, &err);
		EXPECT_EQ (r, nullptr) << c.in;
		ASSERT_NE (err, nullptr) << c.in;
		// Domain and code are the same in both directions, so only the message tells the causes
		// apart.
		EXPECT_EQ (err->domain, 0u);
		EXPECT_EQ (err->code, 2);
		EXPECT_STREQ (err->message, c.message);
		orvaeg_g_error_free (err);
		// Without an error location the failure is still NULL.
		EXPECT_EQ (c.to_uri ? orvaeg_g_filename_to_uri (c.in, NULL, NULL) : orvaeg_g_filename_from_uri (c.in, NULL, NULL),
		        nullptr);
	}
}

TEST (Uri, HostNameIsWarnedAndIgnored)
{
	testing::internal::CaptureStderr ();
	gchar *uri = orvaeg_g_filename_to_uri ("/a", "host", NULL);
	std::string out = testing::internal::GetCapturedStderr ();
	// The host is left out of the result; the warning on stderr names the function.
	EXPECT_STREQ (uri, "file:///a");
	EXPECT_NE (out.find ("orvaeg_g_filename_to_uri"), std::string::npos) << out;
	orvaeg_g_free (uri);

	gchar *host = (gchar *) "untouched";
	testing::internal::CaptureStderr ();
	gchar *path = orvaeg_g_filename_from_uri ("file:///b", &host, NULL);
	out = testing::internal::GetCapturedStderr ();
	EXPECT_STREQ (path, "/b");
	// The host location is not written at all, so a caller must not expect NULL there; here it
	// still points to the literal.
	EXPECT_STREQ (host, "untouched");
	EXPECT_NE (out.find ("orvaeg_g_filename_from_uri"), std::string::npos) << out;
	orvaeg_g_free (path);
}

} // namespace
