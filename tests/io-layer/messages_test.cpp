/*
 * Tests FormatMessage from the outside: the text and length given for a code, truncation, refused
 * flags, and where the text comes from when the system is not the source. Expected ASCII literals
 * are widened by one helper, and the UTF-16 result is read back by the other for comparison. Calls
 * that may print diagnostics run between CaptureStderr and GetCapturedStderr, which also keeps
 * them out of the test log. The last test includes the lookup tables and checks them directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "io-layer/messages.h"
#include "io-layer/wapi.h"

namespace {

// Each byte becomes one UTF-16 unit, which is right for ASCII text only.
std::u16string
U (const char *s)
{
	std::u16string r;
	while (*s)
		r.push_back ((char16_t) *s++);
	return r;
}

// Reads up to the NUL, so the buffer must have been terminated by the call under test.
std::u16string
S (const gunichar2 *p)
{
	std::u16string r;
	while (*p)
		r.push_back ((char16_t) *p++);
	return r;
}

const guint32 kSys = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

struct Case {
	guint32 code;
	const char *text;
};

TEST (FormatMessage, SystemTexts)
{
	const Case cases [] = {
		{ 2, "Cannot find the specified file" },
		{ 3, "Cannot find the specified file" },
		{ 267, "Is a directory" },
		{ 10061, "Connection refused" },
		{ 11002, "A temporary error occurred on an authoritative name server.  Try again later." },
		{ 1, "Invalid function" },
		{ 80, "File exists" },
		{ 997, "IO pending" },
		{ 1460, "Timeout" },
		{ 14080, "Sxs invalid assembly identity attribute name" },
		{ 12345, "orva-io-layer-error (12345)" },
	};
	for (const Case &c : cases) {
		gunichar2 buf [255];
		testing::internal::CaptureStderr ();
		guint32 n = FormatMessage (kSys, NULL, c.code, 0, buf, 255, NULL);
		testing::internal::GetCapturedStderr ();
		EXPECT_EQ (S (buf), U (c.text)) << c.code;
		// The length leaves out the terminator: "File exists" gives 11.
		EXPECT_EQ (n, strlen (c.text)) << c.code;
	}
}

TEST (FormatMessage, UncommonCodeIsReported)
{
	gunichar2 buf [255];
	testing::internal::CaptureStderr ();
	guint32 n = FormatMessage (kSys, NULL, 1223, 0, buf, 255, NULL);
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_EQ (S (buf), U ("Cancelled"));
	EXPECT_EQ (n, 9u);
	EXPECT_EQ (err, "messages: A message was found on the uncommon code path: 1223 - Cancelled");
}

TEST (FormatMessage, CommonCodeIsSilent)
{
	gunichar2 buf [255];
	testing::internal::CaptureStderr ();
	FormatMessage (kSys, NULL, 5, 0, buf, 255, NULL);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
}

TEST (FormatMessage, ShortBufferIsCutAndTerminated)
{
	gunichar2 buf [9];
	for (auto &u : buf)
		u = 0x7777;
	// The return value is the full length of "Access denied", 13, although size 8 leaves room for
	// only seven units and the NUL.
	EXPECT_EQ (FormatMessage (kSys, NULL, 5, 0, buf, 8, NULL), 13u);
	EXPECT_EQ (S (buf), U ("Access "));
	EXPECT_EQ (buf [8], 0x7777); // nothing beyond the given size
}

TEST (FormatMessage, SizeZeroWritesNothing)
{
	gunichar2 guard = 0x7777;
	EXPECT_EQ (FormatMessage (kSys, NULL, 5, 0, &guard, 0, NULL), 13u);
	EXPECT_EQ (guard, 0x7777);
}

TEST (FormatMessage, UnsupportedFlags)
{
	// The first entry lacks FORMAT_MESSAGE_IGNORE_INSERTS; the other two add a flag to an
	// otherwise accepted set.
	const guint32 bad [] = { FORMAT_MESSAGE_FROM_SYSTEM, kSys | FORMAT_MESSAGE_FROM_HMODULE,
		kSys | FORMAT_MESSAGE_ARGUMENT_ARRAY };
	for (guint32 f : bad) {
		gunichar2 buf [16] = { 0 };
		SetLastError (0);
		testing::internal::CaptureStderr ();
		EXPECT_EQ (FormatMessage (f, NULL, 2, 0, buf, 16, NULL), 0u);
		testing::internal::GetCapturedStderr ();
		EXPECT_EQ (GetLastError (), 50u);
	}
}

TEST (FormatMessage, FromStringUsesTheSource)
{
	// The insert marker must come through untouched, and in the second round the string wins
	// although the system flag is set too.
	std::u16string src = U ("hello %1 world");
	for (guint32 f : { (guint32) (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS),
	             FORMAT_MESSAGE_FROM_STRING | kSys }) {
		gunichar2 buf [64];
		EXPECT_EQ (FormatMessage (f, (gpointer) src.c_str (), 2, 0, buf, 64, NULL), src.size ());
		EXPECT_EQ (S (buf), src);
	}
}

TEST (FormatMessage, NoSourceGivesTheDefaultText)
{
	gunichar2 buf [64];
	EXPECT_EQ (FormatMessage (FORMAT_MESSAGE_IGNORE_INSERTS, NULL, 2, 0, buf, 64, NULL), 20u);
	EXPECT_EQ (S (buf), U ("No message specified"));
}

TEST (FormatMessage, AllocatedBufferHoldsTheWholeText)
{
	gunichar2 *out = NULL;
	// With this flag the buffer argument is the address of a pointer, size 0 sets no limit, and
	// the caller frees the result.
	guint32 n = FormatMessage (kSys | FORMAT_MESSAGE_ALLOCATE_BUFFER, NULL, 10060, 0, (gunichar2 *) &out, 0, NULL);
	ASSERT_NE (out, nullptr);
	EXPECT_EQ (n, 20u);
	EXPECT_EQ (S (out), U ("Connection timed out"));
	orvaeg_g_free (out);
}

TEST (FormatMessage, WidthAndLanguageAreIgnored)
{
	gunichar2 buf [64];
	testing::internal::CaptureStderr ();
	EXPECT_EQ (FormatMessage (kSys | 40, NULL, 6, 0x409, buf, 64, NULL), 14u);
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_EQ (S (buf), U ("Invalid handle"));
	EXPECT_NE (err.find ("Message width mask (40) not supported"), std::string::npos);
	EXPECT_NE (err.find ("Locale 0x409 not supported"), std::string::npos);
}

} // namespace

#include "io-layer/messages-tables.h"

namespace {

// The lookups binary-search both tables: each must be sorted, unique, and apart from the other.
TEST (FormatMessage, TablesAreSortedAndDisjoint)
{
	// The counts are pinned, so adding or dropping a table entry means changing them here.
	EXPECT_EQ (G_N_ELEMENTS (common_messages), 85u);
	EXPECT_EQ (G_N_ELEMENTS (messages), 1697u);
	// Strictly less catches a duplicate as well as a wrong order.
	for (size_t i = 1; i < G_N_ELEMENTS (common_messages); i++)
		EXPECT_LT (common_messages [i - 1].id, common_messages [i].id) << i;
	for (size_t i = 1; i < G_N_ELEMENTS (messages); i++)
		EXPECT_LT (messages [i - 1].id, messages [i].id) << i;
	for (const ErrorDesc &c : common_messages)
		for (const ErrorDesc &m : messages)
			EXPECT_NE (c.id, m.id);
}

} // namespace
