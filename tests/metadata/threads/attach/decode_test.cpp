// The attach message's string decoding: every case in a heap buffer of exactly its size, so that
// a read past the limit is a fault the sanitizer build reports.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "metadata/threads/attach.h"

namespace {

// One input and what decoding it must give. For 'S' and 'N', consumed counts from the type byte:
// "five bytes" takes 1 type, 1 length and 5 text bytes, so 7.
struct Case {
	const char *what;
	std::vector<unsigned char> bytes;
	// kind: 'S' a string (text, consumed), 'N' null (consumed), 'M' malformed
	char kind;
	std::string text;
	size_t consumed;
};

std::vector<unsigned char>
with_text (std::vector<unsigned char> head, size_t n)
{
	// head is a by-value copy, so padding it leaves the caller's bytes alone.
	head.insert (head.end (), n, 'k');
	return head;
}

TEST (AttachDecode, StringsNullsAndMalformedInput)
{
	std::vector<unsigned char> endless (64, 0x80);
	endless [0] = 18;
	// A length byte's high bit announces another byte yet stays in the value: 0x81, 0x05 gives
	// 0x81 * 256 + 5 = 0x8105, not 0x105.
	const Case cases [] = {
		{ "five bytes", { 18, 5, 'h', 'e', 'l', 'l', 'o' }, 'S', "hello", 7 },
		{ "empty string", { 18, 0 }, 'S', "", 2 },
		{ "trailing bytes stay", { 18, 1, 'a', 17, 17 }, 'S', "a", 3 },
		{ "null", { 17 }, 'N', "", 1 },
		{ "two length bytes", with_text ({ 18, 0x81, 0x05 }, 0x8105), 'S', std::string (0x8105, 'k'), 3 + 0x8105 },
		{ "largest length", with_text ({ 18, 0xFF, 0x7F }, 0xFF7F), 'S', std::string (0xFF7F, 'k'), 3 + 0xFF7F },
		{ "nothing", {}, 'M', "", 0 },
		{ "other type", { 19, 1, 'a' }, 'M', "", 0 },
		{ "type without length", { 18 }, 'M', "", 0 },
		{ "length continues past the limit", { 18, 0x85 }, 'M', "", 0 },
		{ "text past the limit", { 18, 10, 'a', 'b', 'c' }, 'M', "", 0 },
		{ "three length bytes", with_text ({ 18, 0x81, 0x80, 0x00 }, 16), 'M', "", 0 },
		{ "65536 or more", with_text ({ 18, 0xFF, 0xFF, 0x7F }, 16), 'M', "", 0 },
		{ "endless continuation", endless, 'M', "", 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		const std::vector<unsigned char> &input = c.bytes;
		size_t n = input.size ();
		// malloc (0) may return null, so empty input still gets one byte, while the limit stays at
		// buf + 0.
		guint8 *buf = (guint8 *) malloc (n ? n : 1);
		if (n)
			memcpy (buf, input.data (), n);
		// A value the decoder would not produce, so an end left unwritten fails in every case.
		const guint8 *end = (const guint8 *) 1;
		char *s = decode_string_value (buf, &end, buf + n);
		switch (c.kind) {
		case 'S':
			ASSERT_NE (s, nullptr);
			EXPECT_EQ (std::string (s), c.text);
			EXPECT_EQ (end, buf + c.consumed);
			break;
		case 'N':
			EXPECT_EQ (s, nullptr);
			EXPECT_EQ (end, buf + c.consumed);
			break;
		default:
			// The null return is shared with 'N'; only end tells malformed input from an encoded
			// null.
			EXPECT_EQ (s, nullptr);
			EXPECT_EQ (end, nullptr);
		}
		free (s);
		free (buf);
	}
}

} // namespace
