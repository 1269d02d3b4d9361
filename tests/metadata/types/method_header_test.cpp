// Method headers: tiny and fat bodies, data sections and exception clauses, locals, and the
// refusal of bodies whose code, sections or clauses reach outside what holds them.
#include <gtest/gtest.h>

#include "tests/metadata/sig_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds method bodies byte by byte and checks what orva_metadata_parse_mh_full makes of them.
// Integers go in with the low byte first; fat lays down a header with zeroed code, and the two
// section builders append exception clauses behind it. The fixture's parse copies the finished
// bytes into its FakeImage and parses them there, so the end of a body is also the end of the
// image unless trailing bytes are asked for. A refused body gives null. The last test reads code
// sizes and clause presence through orva_method_get_header_summary, without a header object.
void
put16 (Bytes &b, unsigned v)
{
	b.push_back (v & 0xff);
	b.push_back ((v >> 8) & 0xff);
}
void
put32 (Bytes &b, unsigned v)
{
	put16 (b, v & 0xffff);
	put16 (b, v >> 16);
}
// Data sections start on a 4-byte boundary counted from the start of the body, which is also the
// start of the image data in parse. With 20 bytes of code the body is 12 + 20 = 32 bytes long and
// nothing is added.
void
pad4 (Bytes &b)
{
	while (b.size () % 4)
		b.push_back (0);
}

// The header takes 2 + 2 + 4 + 4 = 12 bytes. Callers must put that size into the top four bits of
// flags, in 4-byte units: 0x3003 is a fat header (low bits 3) of 3 units. Adding 0x10 asks for
// initialised locals, and 0x08 announces sections after the code.
Bytes
fat (unsigned flags, unsigned max_stack, unsigned code_size, unsigned local_tok)
{
	Bytes b;
	put16 (b, flags);
	put16 (b, max_stack);
	put32 (b, code_size);
	put32 (b, local_tok);
	for (unsigned i = 0; i < code_size; i++)
		b.push_back (0x00);
	return b;
}

// Both section builders take this struct. The small form keeps 16 bits of each offset and 8 bits
// of each length, so larger values need fat_section. For a filter clause, tok holds the filter's
// code offset.
struct SmallClause {
	unsigned flags, try_off, try_len, h_off, h_len, tok;
};

// Each clause takes 2 + 2 + 1 + 2 + 1 + 4 = 12 bytes, and the length byte also counts the 4-byte
// section header: two clauses give 28. A len of zero or more replaces the computed length, so a
// test can make it disagree with the data.
void
small_section (Bytes &b, const std::vector<SmallClause> &cs, bool more = false,
        int len = -1)
{
	pad4 (b);
	b.push_back (0x01 | (more ? 0x80 : 0));
	b.push_back (len >= 0 ? len : 4 + 12 * cs.size ());
	put16 (b, 0);
	for (auto &c : cs) {
		put16 (b, c.flags);
		put16 (b, c.try_off);
		b.push_back (c.try_len);
		put16 (b, c.h_off);
		b.push_back (c.h_len);
		put32 (b, c.tok);
	}
}

// Bit 0x40 marks the fat form: a 3-byte length and six 32-bit fields, 24 bytes per clause. Two
// clauses give 4 + 48 = 52.
void
fat_section (Bytes &b, const std::vector<SmallClause> &cs, bool more = false, int len = -1)
{
	pad4 (b);
	unsigned l = len >= 0 ? len : 4 + 24 * cs.size ();
	b.push_back (0x41 | (more ? 0x80 : 0));
	b.push_back (l & 0xff);
	b.push_back ((l >> 8) & 0xff);
	b.push_back ((l >> 16) & 0xff);
	for (auto &c : cs) {
		put32 (b, c.flags);
		put32 (b, c.try_off);
		put32 (b, c.try_len);
		put32 (b, c.h_off);
		put32 (b, c.h_len);
		put32 (b, c.tok);
	}
}

struct MethodHeaders : ::testing::Test {
	FakeImage img;
	// Places the body at a 4-aligned offset of the image's data and parses it there.
	OrvaMethodHeader *parse (const Bytes &body, size_t trailing = 0)
	{
		// Replaces the data of an earlier call, so code pointers in headers parsed before must not
		// be followed afterwards. The address handed to the parser is taken last, because resizing
		// and shrinking can move the buffer. Shrinking also asks for no spare capacity behind the
		// body, where a read past the end could go unnoticed.
		img.raw.assign (body.begin (), body.end ());
		img.raw.resize (body.size () + trailing);
		img.raw.shrink_to_fit ();
		img.sync ();
		return orva_metadata_parse_mh_full (img.image, nullptr, img.raw.data ());
	}
};

TEST_F (MethodHeaders, TinyBody)
{
	// The low two bits 10 mark a tiny header and the other six hold the code size: 0x1a >> 2 = 6.
	Bytes b = { 0x1a, 0, 0, 0, 0, 0, 0 };
	OrvaMethodHeader *mh = parse (b);
	ASSERT_NE (mh, nullptr);
	EXPECT_EQ (mh->code_size, 6u);
	// A tiny header has no field for the stack depth; 8 is the fixed value for this form.
	EXPECT_EQ (mh->max_stack, 8u);
	EXPECT_EQ (mh->num_locals, 0);
	EXPECT_EQ (mh->num_clauses, 0u);
	EXPECT_TRUE (mh->is_transient);
	// The code is not copied: it starts right behind the one-byte header, inside the image's own
	// data.
	EXPECT_EQ (mh->code, (const unsigned char *) img.raw.data () + 1);
	orva_metadata_free_mh (mh);
	// A tiny header whose code runs past the image.
	EXPECT_EQ (parse ({ 0x1a, 0, 0 }), nullptr);
	// Neither tiny nor fat.
	EXPECT_EQ (parse ({ 0x00, 0, 0 }), nullptr);
	EXPECT_EQ (parse ({ 0x01, 0, 0 }), nullptr);
}

TEST_F (MethodHeaders, FatBodyWithLocals)
{
	guint32 locals = img.add_blob ({ 0x07, 0x02, 0x08, 0x0e });
	guint32 wrong = img.add_blob ({ 0x06, 0x01, 0x08 });
	img.set_table (0x11, 1, { { locals }, { wrong }, { 0x7ffffff0 } });
	// 0x3013 sets the init-locals bit. Of 0x8005 the low 15 bits remain, hence the max_stack of 5
	// below.
	OrvaMethodHeader *mh = parse (fat (0x3013, 0x8005, 4, 0x11000001));
	ASSERT_NE (mh, nullptr);
	EXPECT_TRUE (mh->init_locals);
	EXPECT_EQ (mh->max_stack, 5u);
	EXPECT_EQ (mh->code_size, 4u);
	ASSERT_EQ (mh->num_locals, 2);
	EXPECT_EQ (mh->locals [0]->type, ORVA_TYPE_I4);
	EXPECT_EQ (mh->locals [1]->type, ORVA_TYPE_STRING);
	EXPECT_EQ (mh->num_clauses, 0u);
	guint32 n = 0;
	gboolean init = FALSE;
	EXPECT_EQ (orva_method_header_get_locals (mh, &n, &init), mh->locals);
	EXPECT_EQ (n, 2u);
	EXPECT_TRUE (init);
	guint32 size = 0, stack = 0;
	EXPECT_EQ (orva_method_header_get_code (mh, &size, &stack), mh->code);
	EXPECT_EQ (size, 4u);
	orva_metadata_free_mh (mh);

	// A locals blob without the LOCAL_SIG byte still yields its locals (after a warning).
	mh = parse (fat (0x3003, 1, 1, 0x11000002));
	ASSERT_NE (mh, nullptr);
	EXPECT_EQ (mh->num_locals, 1);
	orva_metadata_free_mh (mh);
	// Local signature tokens outside the table, or blobs outside the heap.
	EXPECT_EQ (parse (fat (0x3003, 1, 1, 0x11000004)), nullptr);
	// Rows count from 1, so row 0 of table 0x11 is refused. A token that is 0 as a whole means a
	// body without locals, as the clause tests below use it.
	EXPECT_EQ (parse (fat (0x3003, 1, 1, 0x11000000)), nullptr);
	EXPECT_EQ (parse (fat (0x3003, 1, 1, 0x11000003)), nullptr);
	// Code that reaches past the image.
	Bytes b = fat (0x3003, 1, 0, 0);
	// Byte 4 is the low byte of the code size: the header now claims 16 bytes of code, but the
	// image ends after its 12 bytes.
	b [4] = 0x10;
	EXPECT_EQ (parse (b), nullptr);
	EXPECT_EQ (parse ({ 0x03, 0x30, 0x01 }), nullptr); // truncated fat header
}

TEST_F (MethodHeaders, BadLocalCounts)
{
	// The compressed count 0xdfffffff decodes to 0x1fffffff, about 537 million locals, with a
	// single type byte behind it.
	guint32 huge = img.add_blob ({ 0x07, 0xdf, 0xff, 0xff, 0xff, 0x08 });
	// 0xc0010000 decodes to 65536, one more than 16 bits can hold.
	guint32 over = img.add_blob ({ 0x07, 0xc0, 0x01, 0x00, 0x00, 0x08 });
	guint32 bad_type = img.add_blob ({ 0x07, 0x02, 0x08, 0x17 });
	img.set_table (0x11, 1, { { huge }, { over }, { bad_type } });
	EXPECT_EQ (parse (fat (0x3003, 1, 1, 0x11000001)), nullptr);
	EXPECT_EQ (parse (fat (0x3003, 1, 1, 0x11000002)), nullptr);
	EXPECT_EQ (parse (fat (0x3003, 1, 1, 0x11000003)), nullptr);
}

TEST_F (MethodHeaders, ClauseKindsAndSections)
{
	OrvaClass *exc = img.corlib_typeref (5, "System", "Exception");
	ASSERT_EQ (exc, orva_defaults.exception_class);
	Bytes b = fat (0x300b, 2, 20, 0);
	small_section (b, { { 0, 0, 4, 4, 2, 0x01000005 }, { 2, 0, 6, 6, 2, 0xdeadbeef } }, true);
	// The second handler covers 16 + 4 = 20 and ends exactly with the code, which is still
	// allowed.
	fat_section (b, { { 1, 0, 8, 12, 4, 8 }, { 4, 0, 8, 16, 4, 0 } });
	OrvaMethodHeader *mh = parse (b);
	ASSERT_NE (mh, nullptr);
	// The later exception table replaces the earlier one.
	ASSERT_EQ (mh->num_clauses, 2u);
	EXPECT_EQ (mh->clauses [0].flags, 1u);
	EXPECT_EQ (mh->clauses [0].data.filter_offset, 8u);
	EXPECT_EQ (mh->clauses [1].flags, 4u);
	EXPECT_EQ (mh->clauses [1].data.catch_class, nullptr);

	gpointer iter = nullptr;
	OrvaExceptionClause c;
	int seen = 0;
	while (orva_method_header_get_clauses (mh, nullptr, &iter, &c))
		seen++;
	EXPECT_EQ (seen, 2);
	EXPECT_FALSE (orva_method_header_get_clauses (mh, nullptr, nullptr, &c));
	orva_metadata_free_mh (mh);

	Bytes s = fat (0x300b, 2, 20, 0);
	small_section (s, { { 0, 0, 4, 4, 2, 0x01000005 }, { 2, 0, 6, 6, 2, 0xdeadbeef } });
	mh = parse (s);
	ASSERT_NE (mh, nullptr);
	ASSERT_EQ (mh->num_clauses, 2u);
	EXPECT_EQ (mh->clauses [0].data.catch_class, exc);
	EXPECT_EQ (mh->clauses [1].data.catch_class, nullptr); // finally: no data
	EXPECT_EQ (mh->clauses [0].try_len, 4u);
	EXPECT_EQ (mh->clauses [0].handler_offset, 4u);
	orva_metadata_free_mh (mh);

	// A typed catch with class token 0.
	Bytes z = fat (0x300b, 2, 20, 0);
	small_section (z, { { 0, 0, 4, 4, 2, 0 } });
	mh = parse (z);
	ASSERT_NE (mh, nullptr);
	EXPECT_EQ (mh->clauses [0].data.catch_class, nullptr);
	orva_metadata_free_mh (mh);
}

TEST_F (MethodHeaders, SectionLengthsGiveClauseCounts)
{
	// Small length 28 holds 2 clauses, fat length 52 holds 2.
	Bytes b = fat (0x300b, 2, 20, 0);
	small_section (b, { { 0, 0, 4, 4, 2, 0 }, { 0, 0, 4, 4, 2, 0 } }, false, 28);
	OrvaMethodHeader *mh = parse (b);
	ASSERT_NE (mh, nullptr);
	EXPECT_EQ (mh->num_clauses, 2u);
	orva_metadata_free_mh (mh);
	Bytes f = fat (0x300b, 2, 20, 0);
	fat_section (f, { { 0, 0, 4, 4, 2, 0 }, { 0, 0, 4, 4, 2, 0 } }, false, 52);
	mh = parse (f);
	ASSERT_NE (mh, nullptr);
	EXPECT_EQ (mh->num_clauses, 2u);
	orva_metadata_free_mh (mh);
}

TEST_F (MethodHeaders, MalformedSectionsAndClausesAreRefused)
{
	struct Case {
		const char *what;
		Bytes body;
		size_t trailing;
	};
	std::vector<Case> cases;
	{
		// A zero-length section that says more sections follow: refused at once.
		Bytes b = fat (0x300b, 2, 4, 0);
		pad4 (b);
		// Length 0 does not even cover the section's own 4 bytes, and a parser stepping by it
		// would stay on the same section. The 64 trailing bytes rule out the image's end as the
		// reason for the refusal.
		b.insert (b.end (), { 0x81, 0x00, 0x00, 0x00 });
		cases.push_back ({ "zero-length section", b, 64 });
	}
	{
		Bytes b = fat (0x300b, 2, 4, 0);
		pad4 (b);
		b.insert (b.end (), { 0xc1, 0x00, 0x00, 0x00 });
		cases.push_back ({ "zero-length fat section", b, 64 });
	}
	{
		Bytes b = fat (0x300b, 2, 4, 0);
		cases.push_back ({ "section flag without a section", b, 0 });
	}
	{
		Bytes b = fat (0x300b, 2, 20, 0);
		fat_section (b, { { 0, 0, 4, 4, 2, 0 } }, false, 0xffff00);
		cases.push_back ({ "section longer than the image", b, 0 });
	}
	{
		Bytes b = fat (0x300b, 2, 20, 0);
		small_section (b, { { 0, 16, 8, 0, 2, 0 } });
		cases.push_back ({ "try range past the code", b, 0 });
	}
	{
		Bytes b = fat (0x300b, 2, 20, 0);
		small_section (b, { { 0, 0, 4, 18, 4, 0 } });
		cases.push_back ({ "handler range past the code", b, 0 });
	}
	{
		Bytes b = fat (0x300b, 2, 20, 0);
		// In 32 bits 0xfffffff0 + 0x20 wraps to 0x10, which is below 20, so comparing the plain
		// sum with the code size would let this range through.
		fat_section (b, { { 0, 0xfffffff0, 0x20, 0, 2, 0 } });
		cases.push_back ({ "try range wrapping around", b, 0 });
	}
	{
		Bytes b = fat (0x300b, 2, 20, 0);
		small_section (b, { { 1, 0, 4, 4, 2, 40 } });
		cases.push_back ({ "filter outside the code", b, 0 });
	}
	{
		// 0x7fff clauses would fit; 0x8000 do not fit the 15-bit count.
		Bytes b = fat (0x300b, 2, 20, 0);
		// Writes just the section header; the trailing zeros stand in for the clauses, so the
		// length 786436 does fit the image. Cut to 15 bits, 0x8000 would become 0 and the table
		// would look empty.
		fat_section (b, {}, false, 4 + 24 * 0x8000);
		cases.push_back ({ "clause count above 15 bits", b, 24 * 0x8000 });
	}
	for (const Case &c : cases)
		EXPECT_EQ (parse (c.body, c.trailing), nullptr) << c.what;
}

TEST_F (MethodHeaders, FreeKeepsHeadersThatAreNotTransient)
{
	OrvaMethodHeader *mh = parse ({ 0x06, 0 });
	ASSERT_NE (mh, nullptr);
	// With the flag cleared, orva_metadata_free_mh must leave the header alone. The read of
	// code_size below relies on that, and the test then releases the memory itself.
	mh->is_transient = 0;
	orva_metadata_free_mh (mh); // a wrapper's header survives
	EXPECT_EQ (mh->code_size, 1u);
	free (mh);
}

TEST_F (MethodHeaders, SummaryWithoutBuildingAHeader)
{
	Bytes body = { 0x1a, 0, 0, 0, 0, 0, 0, 0 };
	Bytes f = fat (0x300b, 2, 20, 0);
	body.insert (body.end (), f.begin (), f.end ());
	img.raw.assign (body.begin (), body.end ());
	img.map_raw_as_section ();
	// The first column is the RVA: 0 is the tiny body, 8 the fat one behind its padding.
	img.set_table (0x06, 6, { { 0 }, { 8 }, { 5000 } });
	FakeClass owner (img, 0x02000001, "Owner");
	OrvaMethod m{};
	m.klass = &owner.klass;
	OrvaMethodHeaderSummary s;
	m.token = 0x06000001;
	ASSERT_TRUE (orva_method_get_header_summary (&m, &s));
	EXPECT_EQ (s.code_size, 6u);
	EXPECT_FALSE (s.has_clauses);
	m.token = 0x06000002;
	ASSERT_TRUE (orva_method_get_header_summary (&m, &s));
	EXPECT_EQ (s.code_size, 20u);
	// Comes from the header's 0x08 flag: no section follows the code here, a body that the full
	// parser refuses.
	EXPECT_TRUE (s.has_clauses);
	m.token = 0x06000003; // RVA outside the image
	EXPECT_FALSE (orva_method_get_header_summary (&m, &s));
	m.token = 0x06000001;
	// Token 1 succeeded above, so the flag alone causes the failure.
	m.flags = 0x0400; // abstract
	EXPECT_FALSE (orva_method_get_header_summary (&m, &s));
	m.flags = 0;
	m.iflags = 0x1000; // internal call
	EXPECT_FALSE (orva_method_get_header_summary (&m, &s));
}

} // namespace
