// The conversion helpers that wrapper IL calls, checked directly: BSTR blocks, inline string
// buffers, StringBuilder buffers, bounded scans of native-written buffers, structure deletion
// and as-any buffers.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "metadata/marshal/marshal-conv.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"

using namespace marshal_tests;

namespace {

OrvaString *
str (const char *s)
{
	return orva_string_new (orva_domain_get (), s);
}

std::string
utf8 (OrvaString *s)
{
	if (!s)
		return "<null>";
	char *t = orva_string_to_utf8 (s);
	std::string r (t);
	free (t);
	return r;
}

// A builder as its constructor leaves it: a buffer of the capacity and no text.
OrvaStringBuilder *
builder (int capacity)
{
	OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, "System.Text", "StringBuilder");
	OrvaStringBuilder *sb = (OrvaStringBuilder *) orva_object_new (orva_domain_get (), klass);
	sb->str = orva_string_new_size (orva_domain_get (), capacity);
	sb->max_capacity = 0x7fffffff;
	return sb;
}

void
set_text (OrvaStringBuilder *sb, const char16_t *text)
{
	int n = 0;
	while (text [n]) {
		orva_string_chars (sb->str) [n] = text [n];
		n++;
	}
	sb->length = n;
}

// Memory whose last `bytes` bytes end right at a page that may not be touched.
struct Fence {
	char *base = nullptr;
	size_t page = (size_t) sysconf (_SC_PAGESIZE);
	char *at (size_t bytes)
	{
		base = (char *) mmap (nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		mprotect (base + page, page, PROT_NONE);
		return base + page - bytes;
	}
	~Fence ()
	{
		if (base) munmap (base, page * 2);
	}
};

} // namespace

TEST (ConvHelpers, BstrIsLengthPrefixedUtf16)
{
	NEED_CORLIB ();
	gunichar2 *b = orva_string_to_bstr (str ("ab"));
	ASSERT_NE (nullptr, b);
	const unsigned char want [10] = { 4, 0, 0, 0, 'a', 0, 'b', 0, 0, 0 };
	EXPECT_EQ (0, memcmp (want, (char *) b - 4, sizeof want));
	EXPECT_EQ ('a', b [0]);
	EXPECT_EQ ("ab", utf8 (orva_string_from_bstr (b)));
	orva_free_bstr (b);
	orva_free_bstr (nullptr);
	EXPECT_EQ (nullptr, orva_string_to_bstr (nullptr));
}

TEST (ConvHelpers, InlineStringBuffers)
{
	NEED_CORLIB ();
	struct {
		const char *text;
		const char16_t expect [6];
	} cases [] = {
		{ "abcdef", { u'a', u'b', u'c', 0, 0x7777, 0x7777 } },
		{ "ab", { u'a', u'b', 0, 0x7777, 0x7777, 0x7777 } },
	};
	for (auto &c : cases) {
		char16_t buf [6];
		for (auto &u : buf)
			u = 0x7777;
		orva_string_to_byvalwstr (buf, str (c.text), 4);
		EXPECT_EQ (0, memcmp (c.expect, buf, 4 * 2)) << c.text;
		EXPECT_EQ (0x7777, buf [4]) << c.text;
	}
	EXPECT_EQ ("abc", utf8 (orva_string_from_byvalstr ("abcdef", 4)));
	EXPECT_EQ ("", utf8 (orva_string_from_byvalstr ("abcdef", 0)));
	char narrow [4] = { 'x', 'x', 'x', 'x' };
	orva_string_to_byvalstr (narrow, str ("abcdef"), 4);
	EXPECT_STREQ ("abc", narrow);
	// a wide buffer of one unit holds only the terminator
	char16_t one [2] = { 0x7777, 0x7777 };
	orva_string_to_byvalwstr (one, str ("abc"), 1);
	EXPECT_EQ (0, one [0]);
	EXPECT_EQ (0x7777, one [1]);
}

TEST (ConvHelpers, BuilderBuffers)
{
	NEED_CORLIB ();
	OrvaStringBuilder *sb = builder (10);
	set_text (sb, u"abc");
	char *buf = orva_string_builder_to_utf8 (sb);
	ASSERT_NE (nullptr, buf);
	EXPECT_GE (malloc_usable_size (buf), 11u);
	const char want [11] = { 'a', 'b', 'c' };
	EXPECT_EQ (0, memcmp (want, buf, 11));
	// native text longer than the capacity is clipped to it
	strcpy (buf, "0123456789");
	orva_string_utf8_to_builder (sb, (char *) "abcdefghijklmnopqrst");
	EXPECT_EQ (10, sb->length);
	free (buf);

	// UTF-8 text longer than the capacity still reaches native code whole
	OrvaStringBuilder *wide = builder (4);
	set_text (wide, u"\u00e9\u00e9\u00e9\u00e9");
	char *text = orva_string_builder_to_utf8 (wide);
	EXPECT_STREQ ("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", text);
	free (text);

	// a builder whose buffer is also its last ToString result gets a buffer of its own
	OrvaStringBuilder *shared = builder (4);
	set_text (shared, u"wxyz");
	shared->cached_str = shared->str;
	OrvaString *handed_out = shared->str;
	gunichar2 *chars = orva_string_builder_to_utf16 (shared);
	EXPECT_NE (orva_string_chars (handed_out), chars);
	EXPECT_EQ (nullptr, shared->cached_str);
	chars [0] = u'Q';
	EXPECT_EQ ("wxyz", utf8 (handed_out));
}

TEST (ConvHelpers, ScansStopAtTheBufferSize)
{
	NEED_CORLIB ();
	Fence fence;
	gunichar2 *buf = (gunichar2 *) fence.at (4 * 2);
	for (int i = 0; i < 4; i++)
		buf [i] = u'k';
	EXPECT_EQ ("kkkk", utf8 (orva_string_from_byvalwstr (buf, 4)));

	// a builder buffer filled to its capacity without a terminator: native code overwrote the
	// string's own terminator too, and what follows the string is not text
	OrvaStringBuilder *sb = builder (6);
	gunichar2 *own = orva_string_builder_to_utf16 (sb);
	for (int i = 0; i < 7; i++)
		own [i] = u'm';
	orva_string_utf16_to_builder (sb, own);
	EXPECT_EQ (6, sb->length);
}

TEST (ConvHelpers, StructDeleteOldReleasesOwnedFieldsOnly)
{
	NEED_FIXTURE ();
	OrvaClass *klass = fixture_class ("OwnsBuffers");
	ASSERT_NE (nullptr, klass);
	OrvaMarshalType *info = orva_marshal_load_type_info (klass);
	ASSERT_EQ (16u, info->native_size);
	static gunichar2 not_ours [] = { u'z', 0 };
	void *native [4];
	native [0] = strdup ("utf8");
	native [1] = orva_string_to_bstr (str ("bstr"));
	native [2] = not_ours;
	native [3] = (void *) 7;
	orva_struct_delete_old (klass, (char *) native);
	EXPECT_EQ (nullptr, native [0]);
	EXPECT_EQ (nullptr, native [1]);
	EXPECT_EQ ((void *) not_ours, native [2]);
	EXPECT_EQ ((void *) 7, native [3]);
}

TEST (ConvHelpers, OutOnlyAsAnyBufferStartsZeroed)
{
	NEED_FIXTURE ();
	OrvaClass *klass = fixture_class ("OwnsBuffers");
	ASSERT_NE (nullptr, klass);
	OrvaObject *boxed = orva_object_new (orva_domain_get (), klass);
	char *buf = (char *) orva_marshal_asany (boxed, ORVA_NATIVE_LPSTR, PARAM_ATTRIBUTE_OUT);
	ASSERT_NE (nullptr, buf);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ (0, buf [i]) << i;
	free (buf);
	// a string passes as UTF-8, a boxed int as its own address
	char *s = (char *) orva_marshal_asany ((OrvaObject *) str ("any"), ORVA_NATIVE_LPSTR, PARAM_ATTRIBUTE_IN);
	EXPECT_STREQ ("any", s);
	orva_marshal_free_asany ((OrvaObject *) str ("any"), s, ORVA_NATIVE_LPSTR, PARAM_ATTRIBUTE_IN);
	OrvaObject *i = orva_object_new (orva_domain_get (), orva_defaults.int32_class);
	EXPECT_EQ ((char *) i + sizeof (OrvaObject), orva_marshal_asany (i, ORVA_NATIVE_LPSTR, PARAM_ATTRIBUTE_IN));
}
