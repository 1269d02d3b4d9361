// Objective-C type encodings: sizes in the argument area, where the next type starts, and the
// encodings that stop the process.
#include <gtest/gtest.h>

#include <string.h>

#include "libtovik/type-encoding.h"

namespace {

// Tables drive objc_type_size and objc_skip_type over encoding strings, and a mismatch prints the
// encoding it came from. The first test compares byte sizes, the second compares the returned
// pointer with an offset into the same string, and the third expects the process to die with a
// given message. The cases share no state, so a row can be added or removed alone.
struct SizeCase {
	const char *encoding;
	int32_t size;
};

TEST (TovikEncodings, SizesInTheArgumentArea)
{
	// Members of an aggregate take whole 4-byte words, though a lone c is 1 byte: {S=cd} is 4 + 8
	// = 12 and [4c] is 4 * 4 = 16. A union takes its largest member, so (cd) is 8.
	const SizeCase cases [] = {
		{ "{CGPoint=ff}", 8 }, { "{CGRect={CGPoint=ff}{CGSize=ff}}", 16 }, { "{S=cc}", 8 }, { "{S=cd}", 12 },
		{ "[4c]", 16 }, { "[3i]", 12 }, { "(cd)", 8 }, { "(ci)", 4 }, { "{S=}", 0 }, { "^{S=cd}", 4 },
		{ "Nd", 8 }, { "v", 0 }, { "Ni", 4 }, { "@", 4 }, { "#", 4 }, { ":", 4 }, { "*", 4 }, { "c", 1 },
		{ "B", 1 }, { "s", 2 }, { "S", 2 }, { "q", 8 }, { "Q", 8 }, { "d", 8 }, { "f", 4 }, { "Vv", 0 },
		{ "[2{S=ci}]", 16 }, { "{S=[2c]s}", 12 },
	};
	for (const SizeCase &c : cases)
		EXPECT_EQ (objc_type_size (c.encoding), c.size) << c.encoding;
}

struct SkipCase {
	const char *encoding;
	size_t next; // offset of the position objc_skip_type returns
};

TEST (TovikEncodings, SkipStopsAfterTheFirstType)
{
	// The offset includes the closing bracket: [2{S=ii}] is 9 characters long, so the result
	// points at the c after it.
	const SkipCase cases [] = {
		{ "^^i", 3 }, { "[2{S=ii}]c", 9 }, { "{S=i{T=cc}}@", 11 }, { "(ci)d", 4 }, { "@:", 1 }, { "^{S=c}i", 6 },
		{ "[12c]", 5 }, { "?", 1 },
	};
	for (const SkipCase &c : cases)
		EXPECT_EQ (objc_skip_type (c.encoding), c.encoding + c.next) << c.encoding;
}

// The fatal encodings: copies on the heap end exactly at their NUL, so reading past the end shows
// under AddressSanitizer.
struct FatalCase {
	const char *encoding;
	bool size; // objc_type_size, else objc_skip_type
	const char *message;
};

TEST (TovikEncodingsDeathTest, UnsupportedEncodingsStopTheProcess)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	const FatalCase cases [] = {
		{ "{S=}", false, "objc_skip_type: unsupported type encoding" },
		{ "{T={S=}i}", true, "objc_skip_type: unsupported type encoding" },
		{ "r*", true, "objc_type_size: unsupported type encoding" },
		{ "r*", false, "objc_skip_type: unsupported type encoding" },
		{ "b4", true, "objc_type_size: unsupported type encoding" },
		{ "b4", false, "objc_skip_type: unsupported type encoding" },
		{ "Ni", false, "objc_skip_type: unsupported type encoding" },
		{ "?", true, "objc_type_size: unsupported type encoding" },
		{ "D", true, "Unsupported type encoding: D" },
		{ "D", false, "objc_skip_type: unsupported type encoding" },
		{ "{S", true, "objc_type_size: unsupported type encoding" },
		{ "{S", false, "objc_skip_type: unsupported type encoding" },
		{ "[3i", true, "objc_type_size: unsupported type encoding" },
		{ "[3i", false, "objc_skip_type: unsupported type encoding" },
		{ "(ci", false, "objc_skip_type: unsupported type encoding" },
		{ "{S=ii", false, "objc_skip_type: unsupported type encoding" },
	};
	for (const FatalCase &c : cases) {
		char *text = strdup (c.encoding);
		// EXPECT_DEATH runs the call in a child process, so this process still owns the copy and
		// frees it below.
		if (c.size)
			EXPECT_DEATH (objc_type_size (text), c.message) << c.encoding;
		else
			EXPECT_DEATH (objc_skip_type (text), c.message) << c.encoding;
		free (text);
	}
}

} // namespace
