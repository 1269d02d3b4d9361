// Conversions from and to the character sets named by ORVA_EXTERNAL_ENCODINGS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "utils/orva-encodings.h"

namespace {

// Sets (or unsets) the variable for one test and restores it afterwards.
class ExternalEncodings : public testing::Test {
protected:
	void SetUp () override
	{
		const char *old = getenv ("ORVA_EXTERNAL_ENCODINGS");
		// Remembered apart from the value, because a variable set to an empty text and an unset
		// one must be restored differently.
		had_ = old != nullptr;
		if (old)
			saved_ = old;
		unsetenv ("ORVA_EXTERNAL_ENCODINGS");
	}
	void TearDown () override
	{
		if (had_)
			setenv ("ORVA_EXTERNAL_ENCODINGS", saved_.c_str (), 1);
		else
			unsetenv ("ORVA_EXTERNAL_ENCODINGS");
	}
	static void use (const char *list) { setenv ("ORVA_EXTERNAL_ENCODINGS", list, 1); }

	bool had_ = false;
	std::string saved_;
};

// Takes over the converted string, copies it and frees it. Null becomes a visible marker, so a
// failed conversion and an empty result stay distinct in comparisons.
std::u16string
take16 (gunichar2 *s)
{
	if (!s)
		return u"<null>";
	std::u16string r ((const char16_t *) s);
	orvaeg_g_free (s);
	return r;
}

std::string
take (gchar *s)
{
	if (!s)
		return "<null>";
	std::string r (s);
	orvaeg_g_free (s);
	return r;
}

TEST_F (ExternalEncodings, UnsetMeansUtf8)
{
	// Starts at a value no conversion here produces, so a count that is never written is noticed.
	gsize bytes = 99;
	EXPECT_EQ (take16 (orva_unicode_from_external ("h\xC3\xA9\xF0\x9F\x98\x80", &bytes)), u"h\u00e9\U0001F600");
	EXPECT_EQ (bytes, 8u); // four UTF-16 units
	// The last byte opens a multi-byte UTF-8 sequence that never continues, so the text is
	// invalid, and no listed set exists to try instead.
	EXPECT_EQ (take16 (orva_unicode_from_external ("caf\xE9", &bytes)), u"<null>");
	EXPECT_EQ (take16 (orva_unicode_from_external (nullptr, &bytes)), u"<null>");
	EXPECT_EQ (take16 (orva_unicode_from_external ("", &bytes)), u"");
	EXPECT_EQ (bytes, 0u);

	EXPECT_EQ (take (orva_utf8_from_external ("caf\xC3\xA9")), "caf\xC3\xA9");
	EXPECT_EQ (take (orva_utf8_from_external ("caf\xE9")), "<null>");
	EXPECT_EQ (take (orva_utf8_from_external (nullptr)), "<null>");

	EXPECT_EQ (take (orva_unicode_to_external ((const gunichar2 *) u"caf\u00e9")), "caf\xC3\xA9");
	// Half of a surrogate pair stands for no character, so there is no UTF-8 form to fall back on.
	const char16_t lone_surrogate [] = { u'a', 0xD800, u'b', 0 };
	EXPECT_EQ (take (orva_unicode_to_external ((const gunichar2 *) lone_surrogate)), "<null>");
}

TEST_F (ExternalEncodings, Latin1)
{
	use ("ISO-8859-1");
	gsize bytes = 0;
	EXPECT_EQ (take16 (orva_unicode_from_external ("\xE9", &bytes)), u"\u00e9");
	// The count is in bytes of the UTF-16 result, not of the input: one Latin-1 byte becomes one
	// unit of two bytes.
	EXPECT_EQ (bytes, 2u);
	EXPECT_EQ (take (orva_utf8_from_external ("caf\xE9")), "caf\xC3\xA9");
	EXPECT_EQ (take (orva_unicode_to_external ((const gunichar2 *) u"caf\u00e9")), "caf\xE9");
	// The euro sign has no Latin-1 form: plain UTF-8.
	EXPECT_EQ (take (orva_unicode_to_external ((const gunichar2 *) u"\u20ac")), "\xE2\x82\xAC");
}

TEST_F (ExternalEncodings, ListIsTriedInOrderAndReadOnEveryCall)
{
	// An unknown set is skipped; the next one decides.
	use ("NO-SUCH-CHARSET::ISO-8859-1");
	EXPECT_EQ (take (orva_utf8_from_external ("\xE9")), "\xC3\xA9");
	EXPECT_EQ (take (orva_unicode_to_external ((const gunichar2 *) u"\u00e9")), "\xE9");

	// UTF-8 first: valid text stays as it is, Latin-1 catches the rest.
	use ("UTF-8:ISO-8859-1");
	EXPECT_EQ (take (orva_utf8_from_external ("\xC3\xA9")), "\xC3\xA9");
	EXPECT_EQ (take (orva_utf8_from_external ("\xE9")), "\xC3\xA9");

	use ("NO-SUCH-CHARSET");
	EXPECT_EQ (take (orva_utf8_from_external ("\xE9")), "<null>");
	// Even when no listed set is usable, valid UTF-8 is still accepted, and output falls back to
	// UTF-8; only bytes that are not UTF-8 fail.
	EXPECT_EQ (take (orva_utf8_from_external ("ok")), "ok");
	EXPECT_EQ (take (orva_unicode_to_external ((const gunichar2 *) u"\u00e9")), "\xC3\xA9");
}

} // namespace
