// Managed strings: sizes, creation from UTF-8 and UTF-16, conversion back, hashing, interning
// and literal strings.
#include <gtest/gtest.h>

#include <string.h>

#include "metadata/runtime/domain.h"
#include "metadata/loader/metadata-internals.h"
#include "tests/metadata/runtime/object/object_doubles.h"

using namespace obj_tests;

namespace {

// Passes the length explicitly, so embedded NULs and unpaired surrogates reach the string
// unchanged.
OrvaString *
utf16 (OrvaDomain *d, std::u16string text)
{
	return orva_string_new_utf16 (d, (const gunichar2 *) text.data (), (gint32) text.size ());
}

// Copies by length and not up to the terminator, so a string with a NUL in the middle comes back
// whole.
std::u16string
units (OrvaString *s)
{
	return std::u16string ((const char16_t *) s->chars, s->length);
}

// The user-string heap index of a literal of the fixture assembly.
guint32
user_string_index (OrvaImage *image, const std::u16string &text)
{
	const char *heap = image->heap_us.data;
	// The heap begins with an empty entry at index 0, so real literals start at 1 and 0 is free to
	// mean "not found".
	guint32 i = 1;
	while (i < image->heap_us.size) {
		const char *p;
		guint32 len = orva_metadata_decode_blob_size (heap + i, &p);
		// An entry's length counts the UTF-16 bytes and one trailing flag byte, which the division
		// drops: 23 characters are stored as 47 bytes, and 47 / 2 is 23.
		if (len / 2 == text.size () && memcmp (p, text.data (), text.size () * 2) == 0)
			return i;
		// p already points past the length prefix, so adding len leads to the next entry.
		i = (guint32) (p - heap) + len;
	}
	return 0;
}

} // namespace

TEST (Strings, SizeLimits)
{
	NEED_CORLIB ();
	OrvaString *empty = orva_string_new_size (root (), 0);
	EXPECT_EQ (0, empty->length);
	EXPECT_EQ (0, empty->chars [0]);
	// 8 bytes of header, 4 of length and 2 for the terminator.
	EXPECT_EQ (14u, orva_object_get_size (&empty->object));
	EXPECT_EQ (orva_defaults.string_class, orva_object_get_class (&empty->object));
	EXPECT_EQ (nullptr, empty->object.synchronisation);

	// A string takes 14 + 2 * length bytes. For 0x7ffffff8 that is 0xfffffffe, which still fits
	// into 32 bits; for 0x7ffffff9 it is 0x100000000, which does not, so the request is refused
	// before the collector sees it.
	struct {
		gint32 length;
		bool collector_asked; // the size check passed and the collector refused
	} cases [] = { { -1, false }, { 0x7ffffff9, false }, { 0x7fffffff, false }, { 0x7ffffff8, true } };
	for (auto &c : cases) {
		size_t asked = collector_oom_sizes.size ();
		guint64 before = orva_stats.new_object_count;
		// Both ways of failing raise the domain's one pre-allocated exception, so the pointers can
		// be compared.
		EXPECT_EQ (root ()->out_of_memory_ex, RAISED_BY (orva_string_new_size (root (), c.length))) << c.length;
		EXPECT_EQ (c.collector_asked, collector_oom_sizes.size () > asked) << c.length;
		EXPECT_EQ (before, orva_stats.new_object_count);
	}
}

TEST (Strings, CreationFromUtf8)
{
	NEED_CORLIB ();
	// The four bytes f0 9f 98 80 are one character but two UTF-16 units, a surrogate pair, hence
	// the length 2. The last row ends inside a two-byte sequence, which is as invalid as a lone
	// 0xff.
	struct {
		const char *bytes;
		int len; // -1: NUL-terminated form
		const char16_t *expected; // NULL: invalid
		size_t expected_len;
	} cases [] = {
		{ "plain", -1, u"plain", 5 },
		{ "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad", -1, u"\u00e9t\u00e9 \u4e2d", 5 },
		{ "\xf0\x9f\x98\x80", -1, u"\U0001F600", 2 },
		{ "a\0b", 3, u"a\0b", 3 },
		{ "", -1, u"", 0 },
		{ "\xff", -1, NULL, 0 },
		{ "ok\xc3", 3, NULL, 0 },
	};
	for (auto &c : cases) {
		// The row with a NUL in the middle needs the form with a length; the other form would stop
		// at the NUL.
		OrvaString *s = c.len < 0 ? orva_string_new (root (), c.bytes) : orva_string_new_len (root (), c.bytes, c.len);
		if (!c.expected) {
			// Invalid bytes give a null string here and no exception.
			EXPECT_EQ (nullptr, s) << c.bytes;
			continue;
		}
		ASSERT_TRUE (s) << c.bytes;
		EXPECT_EQ (std::u16string (c.expected, c.expected_len), units (s));
		EXPECT_EQ (0, s->chars [s->length]);
	}
	EXPECT_EQ (nullptr, orva_string_new_wrapper (NULL));
	EXPECT_EQ (u"w", units (orva_string_new_wrapper ("w")));
	EXPECT_EQ (nullptr, orva_string_from_utf16 (NULL));
	const char16_t z [] = u"ab\0cd";
	EXPECT_EQ (u"ab", units (orva_string_from_utf16 ((gunichar2 *) z)));
}

TEST (Strings, ConversionToUtf8)
{
	NEED_CORLIB ();
	// A NUL ends the conversion, so "ab", NUL, "de" yields two letters and zeros for the rest of
	// its 5 bytes. A surrogate without its partner, high or low, has no UTF-8 form and fails.
	struct {
		std::u16string text;
		std::string checked; // the bytes of a block of max(length, produced) bytes
		bool fails;
	} cases [] = {
		{ u"h\u00e9", "h\xc3\xa9", false },
		{ std::u16string (u"ab\0de", 5), std::string ("ab\0\0\0", 5), false },
		{ u"x\xd800y", "", true },
		{ u"\xdc00", "", true },
	};
	for (auto &c : cases) {
		OrvaString *s = utf16 (root (), c.text);
		OrvaError error;
		char *out = orva_string_to_utf8_checked (s, &error);
		if (c.fails) {
			EXPECT_EQ (nullptr, out);
			EXPECT_EQ (ORVA_ERROR_ARGUMENT, error.error_code);
			EXPECT_STREQ ("string", error.type_name);
			EXPECT_STREQ ("Illegal byte sequence encounted in the input.", orva_error_get_message (&error));
			// Comes after the message has been compared, since the cleanup may release it.
			orva_error_cleanup (&error);
			char *ignored = orva_string_to_utf8_ignore (s);
			// Nothing of a failed conversion is kept, not even the valid "x" before the bad unit:
			// the three units of that row give three zero bytes.
			EXPECT_EQ (std::string (c.text.size (), '\0'), std::string (ignored, c.text.size ()));
			orvaeg_g_free (ignored);
			EXPECT_EQ ("System.ArgumentException", exception_name (RAISED_BY (orva_string_to_utf8 (s))));
			continue;
		}
		ASSERT_TRUE (orva_error_ok (&error));
		ASSERT_TRUE (out);
		EXPECT_EQ (c.checked, std::string (out, c.checked.size ()));
		orvaeg_g_free (out);
		char *ignored = orva_string_to_utf8_ignore (s);
		EXPECT_EQ (c.checked, std::string (ignored, c.checked.size ()));
		orvaeg_g_free (ignored);
	}
	OrvaError error;
	EXPECT_EQ (nullptr, orva_string_to_utf8_checked (NULL, &error));
	char *empty = orva_string_to_utf8 (orva_string_new (root (), ""));
	EXPECT_STREQ ("", empty);
	orvaeg_g_free (empty);

	OrvaMemPool *mp = orva_mempool_new ();
	char *pooled = orva_string_to_utf8_mp (mp, orva_string_new (root (), "pool"), &error);
	// The text lives in the pool, so it is read before the pool is destroyed and is not freed by
	// itself.
	EXPECT_STREQ ("pool", pooled);
	EXPECT_EQ (nullptr, orva_string_to_utf8_mp_ignore (mp, NULL));
	orva_mempool_destroy (mp);

	gunichar2 *w = orva_string_to_utf16 (orva_string_new (root (), "wide"));
	// No length is passed, so this also relies on the copy ending in a NUL.
	EXPECT_EQ (std::u16string (u"wide"), std::u16string ((char16_t *) w));
	orvaeg_g_free (w);
}

TEST (Strings, HashAndEquality)
{
	NEED_CORLIB ();
	EXPECT_EQ (0u, orva_string_hash (orva_string_new (root (), "")));
	// Starting from 0, each unit is added to 31 times the hash so far: 97 * 31 + 98 = 3105.
	EXPECT_EQ ((guint) ('a' * 31 + 'b'), orva_string_hash (orva_string_new (root (), "ab")));
	OrvaString *a = orva_string_new (root (), "same text"), *b = orva_string_new (root (), "same text");
	EXPECT_NE (a, b);
	EXPECT_EQ (orva_string_hash (a), orva_string_hash (b));
	EXPECT_TRUE (orva_string_equal (a, b));
	// The first string differs only in length and the next only in its last unit, so equality has
	// to check both the length and every unit.
	EXPECT_FALSE (orva_string_equal (a, orva_string_new (root (), "same tex")));
	EXPECT_FALSE (orva_string_equal (a, orva_string_new (root (), "same texT")));
}

TEST (Strings, InterningPerDomain)
{
	NEED_CORLIB ();
	// The root domain's table of interned strings outlives the test, so this text must not be
	// interned anywhere else, or the null check below fails.
	OrvaString *first = orva_string_new (root (), "interned here");
	EXPECT_EQ (nullptr, orva_string_is_interned (first));
	EXPECT_EQ (first, orva_string_intern (first));
	EXPECT_EQ (first, orva_string_intern (orva_string_new (root (), "interned here")));
	EXPECT_EQ (first, orva_string_is_interned (orva_string_new (root (), "interned here")));

	// Interned only in another domain: the caller's own string is interned and returned.
	OrvaDomain *other = orva_domain_create ();
	OrvaString *theirs = orva_string_new (other, "interned elsewhere");
	orva_string_intern (theirs);
	OrvaString *mine = orva_string_new (root (), "interned elsewhere");
	EXPECT_EQ (mine, orva_string_is_interned (mine));
	// A second string with the same text leads back to mine, which shows that the call before did
	// store it.
	EXPECT_EQ (mine, orva_string_is_interned (orva_string_new (root (), "interned elsewhere")));
	// The other domain keeps its own entry, untouched by what the root domain interned.
	EXPECT_EQ (theirs, orva_string_is_interned (orva_string_new (other, "interned elsewhere")));
}

TEST (Strings, LiteralsAreInternedOnce)
{
	NEED_FIXTURE ();
	guint32 idx = user_string_index (fixture_image (), u"literal of the fixtures");
	// user_string_index returns 0 when the literal is not in the heap.
	ASSERT_NE (0u, idx);
	OrvaString *a = orva_ldstr (root (), fixture_image (), idx);
	ASSERT_TRUE (a);
	EXPECT_EQ (u"literal of the fixtures", units (a));
	EXPECT_EQ (a, orva_ldstr (root (), fixture_image (), idx));
	// Literals and orva_string_intern share one table, so an equal string made at run time finds
	// the literal's object.
	EXPECT_EQ (a, orva_string_is_interned (orva_string_new (root (), "literal of the fixtures")));
}
