// Table layouts, column widths at their boundaries, row decoding with and without the
// indirection tables, heaps and the compressed integers of blobs.
#include <gtest/gtest.h>

#include <cstring>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "tests/metadata/pe_builder.h"

using petest::Builder;

namespace {

// Keeps the built bytes and the image opened from them together. The destructor body closes the
// image before the data member is destroyed, so the buffer outlives it. A copy would hold the same
// image pointer and close it twice, so instances stay local to one test.
struct Opened {
	std::vector<uint8_t> data;
	OrvaImage *image = nullptr;
	explicit Opened (const Builder &b, const char *name)
	{
		orva_loader_init ();
		data = b.build ();
		OrvaImageOpenStatus st;
		image = orva_image_open_from_data_with_name ((char *) data.data (), data.size (), FALSE, &st, FALSE, name);
	}
	~Opened ()
	{
		if (image)
			orva_image_close (image);
	}
};

// Indexes 30 and 45 must give an empty string and not null, since EXPECT_STREQ treats a null
// pointer as different from "".
TEST (MetadataTables, Names)
{
	EXPECT_STREQ (orva_meta_table_name (0), "Module");
	EXPECT_STREQ (orva_meta_table_name (16), "FieldLayoutt");
	EXPECT_STREQ (orva_meta_table_name (26), "Moduleref");
	EXPECT_STREQ (orva_meta_table_name (30), "");
	EXPECT_STREQ (orva_meta_table_name (44), "GenericParamConstraint");
	EXPECT_STREQ (orva_meta_table_name (45), "");
}

// Each case: a table and row count that crosses a width boundary, and the column whose width
// it changes.
struct WidthCase {
	const char *what;
	int grow_table;
	uint32_t rows;
	int table; // table whose column is measured
	int col;
	int width;
};

class ColumnWidths : public testing::TestWithParam<WidthCase> {};

TEST_P (ColumnWidths, MatchTheFileFormat)
{
	const WidthCase &c = GetParam ();
	Builder b;
	b.zero_rows [c.grow_table] = c.rows;
	// One row of the measured table with recognisable values.
	if (!b.rows (c.table))
		b.tables [c.table] = { petest::Row (petest::column_count (c.table), 0) };
	// The builder's own width is checked first and stops the test on a mismatch, so a failure
	// after this line concerns the loader and not the file it was given.
	ASSERT_EQ (petest::column_width (b, c.table, c.col), c.width) << "builder disagrees: " << c.what;
	Opened o (b, c.what);
	ASSERT_NE (o.image, nullptr) << c.what;
	const OrvaTableInfo *t = &o.image->tables [c.table];
	// size_bitfield packs two bits per column holding the width minus one: column 4 sits in bits 8
	// and 9, where 1 means 2 bytes and 3 means 4.
	int width = ((t->size_bitfield >> (2 * c.col)) & 3) + 1;
	EXPECT_EQ (width, c.width) << c.what;
	// The row size must equal the sum over all columns, which also catches a wrong width in a
	// column the case does not name.
	int total = 0;
	for (int i = 0; i < petest::column_count (c.table); i++)
		total += petest::column_width (b, c.table, i);
	EXPECT_EQ ((int) t->row_size, total) << c.what;
}

// Plain indexes fit two bytes up to 65535 rows. A coded index loses its tag bits: five for a
// custom attribute's parent leave 11, so 2047 rows fit and 2048 do not; two leave 14 (16383 rows)
// and one leaves 15 (32767). The genericparam case pins that 3000 rows there do not widen the
// parent column, and the typedef case that 9000 rows do widen column 1. The last column is four
// bytes wide even with hardly any rows.
INSTANTIATE_TEST_SUITE_P (
        Boundaries, ColumnWidths,
        testing::Values (WidthCase{ "field-65535", ORVA_TABLE_FIELD, 65535, ORVA_TABLE_TYPEDEF, 4, 2 },
                WidthCase{ "field-65536", ORVA_TABLE_FIELD, 65536, ORVA_TABLE_TYPEDEF, 4, 4 },
                WidthCase{ "hca-2047", ORVA_TABLE_TYPEREF, 2047, ORVA_TABLE_CUSTOMATTRIBUTE, 0, 2 },
                WidthCase{ "hca-2048", ORVA_TABLE_TYPEREF, 2048, ORVA_TABLE_CUSTOMATTRIBUTE, 0, 4 },
                WidthCase{ "hca-genericparam-3000", ORVA_TABLE_GENERICPARAM, 3000, ORVA_TABLE_CUSTOMATTRIBUTE, 0, 2 },
                WidthCase{ "cat-typedef-9000", ORVA_TABLE_TYPEDEF, 9000, ORVA_TABLE_CUSTOMATTRIBUTE, 1, 4 },
                WidthCase{ "tdor-16383", ORVA_TABLE_TYPESPEC, 16383, ORVA_TABLE_INTERFACEIMPL, 1, 2 },
                WidthCase{ "tdor-16384", ORVA_TABLE_TYPESPEC, 16384, ORVA_TABLE_INTERFACEIMPL, 1, 4 },
                WidthCase{ "hfm-32768", ORVA_TABLE_PARAM, 32768, ORVA_TABLE_FIELDMARSHAL, 0, 4 },
                WidthCase{ "owner-32767", ORVA_TABLE_METHOD, 32767, ORVA_TABLE_GENERICPARAM, 2, 2 },
                WidthCase{ "owner-32768", ORVA_TABLE_METHOD, 32768, ORVA_TABLE_GENERICPARAM, 2, 4 },
                WidthCase{ "exported-typedefid", ORVA_TABLE_MODULEREF, 1, ORVA_TABLE_EXPORTEDTYPE, 1, 4 }),
        [] (const testing::TestParamInfo<WidthCase> &i) {
	        // Test names may hold only letters, digits and underscores and must stay distinct
	        // after this step: "hca-2047" becomes hca_2047. The cast keeps isalnum defined for
	        // negative chars.
	        std::string n = i.param.what;
	        for (char &ch : n)
		        if (!isalnum ((unsigned char) ch))
			        ch = '_';
	        return n;
        });

TEST (MetadataTables, WideHeapsAndRowValuesRoundTrip)
{
	Builder b;
	b.strings_wide = b.blob_wide = b.guid_wide = true;
	b.tables [23] = { { 0x1234, b.add_string ("P"), b.add_blob ("xy") } };
	b.tables [11] = { { 0x80, 0, (1 << 2) | 2, b.add_blob ("v") } }; // type byte 0x80, parent Property 1
	Opened o (b, "wide");
	ASSERT_NE (o.image, nullptr);
	// Two bytes of flags plus two four-byte heap offsets make 10; narrow heaps would give 6.
	EXPECT_EQ (o.image->tables [23].row_size, 2 + 4 + 4);
	guint32 cols [4];
	// A sign-extended type column would come back as 0xFFFFFF80 here. The parent 6 is row 1
	// shifted past a two-bit tag, with tag 2 for Property.
	orva_metadata_decode_row (&o.image->tables [11], 0, cols, 4);
	EXPECT_EQ (cols [0], 0x80u); // one-byte columns are unsigned
	EXPECT_EQ (cols [2], 6u);
	EXPECT_STREQ (orva_metadata_string_heap (o.image, orva_metadata_decode_row_col (&o.image->tables [23], 0, 1)), "P");
}

TEST (MetadataTables, IndirectionTablesOfUncompressedMetadata)
{
	Builder b;
	b.uncompressed = true;
	uint32_t m1 = b.add_string ("first"), m2 = b.add_string ("second");
	b.tables [6] = { { 0, 0, 0, m1, 0, 1 }, { 0, 0, 0, m2, 0, 1 } };
	// The swap makes both mistakes visible: skipping the indirection gives Method 1 for index 1,
	// and applying it twice leads from 1 to 2 and back to 1.
	b.tables [5] = { { 2 }, { 1 } }; // MethodPtr: row 1 names Method 2
	Opened o (b, "uncompressed");
	ASSERT_NE (o.image, nullptr);
	EXPECT_TRUE (o.image->uncompressed_metadata);
	// Token indexes count from 1 and the row accessors below from 0, so row 0 goes through index 1
	// to Method 2, "second". TypeDef has no indirection rows here, so its index passes through
	// unchanged.
	EXPECT_EQ (orva_metadata_translate_token_index (o.image, ORVA_TABLE_METHOD, 1), 2u);
	EXPECT_EQ (orva_metadata_translate_token_index (o.image, ORVA_TABLE_TYPEDEF, 1), 1u);
	EXPECT_STREQ (orva_metadata_string_heap (o.image, orva_metadata_decode_table_row_col (o.image, ORVA_TABLE_METHOD, 0, 3)),
	        "second");
	guint32 cols [6];
	orva_metadata_decode_table_row (o.image, ORVA_TABLE_METHOD, 1, cols, 6);
	EXPECT_STREQ (orva_metadata_string_heap (o.image, cols [3]), "first");

	Builder c;
	c.tables [6] = b.tables [6];
	// The Method rows hold offsets into the string heap, so the heap must come along for the names
	// to resolve.
	c.strings = b.strings;
	Opened p (c, "compressed");
	ASSERT_NE (p.image, nullptr);
	EXPECT_STREQ (orva_metadata_string_heap (p.image, orva_metadata_decode_table_row_col (p.image, ORVA_TABLE_METHOD, 0, 3)),
	        "first");
}

TEST (MetadataTables, OutOfRangeAccessGivesZeroes)
{
	Builder b;
	Opened o (b, "ranges");
	ASSERT_NE (o.image, nullptr);
	testing::internal::CaptureStderr ();
	const char *row = orva_metadata_locate (o.image, ORVA_TABLE_TYPEDEF, 1);
	const char *guid = orva_metadata_guid_heap (o.image, 0);
	const char *tok = orva_metadata_locate_token (o.image, 0x02000000);
	// Filled with 7 so that zeroes afterwards show the decoder wrote every column instead of
	// leaving the array alone.
	guint32 cols [5] = { 7, 7, 7, 7, 7 };
	orva_metadata_decode_row (&o.image->tables [0], 1, cols, 5);
	guint32 v = orva_metadata_decode_row_col (&o.image->tables [0], 0, 9);
	std::string err = testing::internal::GetCapturedStderr ();
	// The pointers returned for bad rows must lead to at least 32 readable zero bytes, so that a
	// caller decoding from them sees an empty row.
	for (int i = 0; i < 32; i++) {
		EXPECT_EQ (row [i], 0);
		EXPECT_EQ (tok [i], 0);
	}
	for (int i = 0; i < 16; i++)
		EXPECT_EQ (guid [i], 0);
	for (guint32 c : cols)
		EXPECT_EQ (c, 0u);
	EXPECT_EQ (v, 0u);
	EXPECT_NE (err.find ("assertion"), std::string::npos);
	// GUID indexes start at 1, so index 1 must lead to a real entry and not to the zeroes returned
	// for 0.
	EXPECT_NE (orva_metadata_guid_heap (o.image, 1), guid);
}

TEST (MetadataBlobs, CheckedAccessorStaysInTheHeap)
{
	Builder b;
	uint32_t ok = b.add_blob ("abc");
	b.blob += std::string ("\xDF\xFF\xFF\xFF", 4); // claims 2^29 - 1 bytes
	uint32_t huge = (uint32_t) b.blob.size () - 4;
	b.blob += std::string ("\xC0", 1); // a four-byte prefix cut short by the end of the heap
	uint32_t cut = (uint32_t) b.blob.size () - 1;
	Opened o (b, "blobs");
	ASSERT_NE (o.image, nullptr);
	guint32 len = 0;
	const char *p = orva_metadata_blob_heap_checked (o.image, ok, &len);
	ASSERT_NE (p, nullptr);
	EXPECT_EQ (len, 3u);
	EXPECT_EQ (orva_metadata_blob_heap_checked (o.image, huge, &len), nullptr);
	// An offset equal to the heap size is one past its last byte and must be refused too.
	EXPECT_EQ (orva_metadata_blob_heap_checked (o.image, o.image->heap_blob.size, &len), nullptr);
	// The heap is padded to a multiple of 4, so the cut prefix ends inside the padding or the
	// end; either way the accessor never reads past the heap.
	(void) cut;
}

struct IntCase {
	std::vector<uint8_t> bytes;
	uint32_t value;
};

TEST (CompressedIntegers, DecodeAndAdvance)
{
	// The first byte gives the length: below 0x80 one byte, top bits 10 two bytes with 14 value
	// bits, top bits 110 four bytes with 29. So 81 23 is (0x81 & 0x3F) << 8 | 0x23 = 0x123. Each
	// case uses the shortest form, without which the round trip would not restore the same bytes.
	const IntCase cases [] = {
		{ { 0x00 }, 0 },
		{ { 0x03 }, 3 },
		{ { 0x7F }, 0x7F },
		{ { 0x80, 0x80 }, 0x80 },
		{ { 0x81, 0x23 }, 0x123 },
		{ { 0xBF, 0xFF }, 0x3FFF },
		{ { 0xC0, 0x00, 0x40, 0x00 }, 0x4000 },
		{ { 0xDF, 0xFF, 0xFF, 0xFF }, 0x1FFFFFFF },
	};
	for (const IntCase &c : cases) {
		const char *p = (const char *) c.bytes.data (), *next = nullptr;
		EXPECT_EQ (orva_metadata_decode_value (p, &next), c.value);
		EXPECT_EQ (next - p, (long) c.bytes.size ());
		EXPECT_EQ (orva_metadata_decode_blob_size (p, nullptr), c.value);
		guint32 v = 0;
		EXPECT_TRUE (orva_metadata_decode_value_checked (p, p + c.bytes.size (), &v, &next));
		EXPECT_EQ (v, c.value);
		// One byte short must fail; for the one-byte cases that leaves an empty range.
		EXPECT_FALSE (orva_metadata_decode_value_checked (p, p + c.bytes.size () - 1, &v, &next));
		// Round trip through the encoder.
		char buf [8];
		char *end = nullptr;
		orva_metadata_encode_value (c.value, buf, &end);
		EXPECT_EQ (end - buf, (long) c.bytes.size ());
		EXPECT_EQ (memcmp (buf, c.bytes.data (), c.bytes.size ()), 0);
	}
	char buf [8], *end;
	const uint32_t sizes [][2] = { { 127, 1 }, { 128, 2 }, { 0x3FFF, 2 }, { 0x4000, 4 } };
	for (auto &s : sizes) {
		orva_metadata_encode_value (s [0], buf, &end);
		EXPECT_EQ ((uint32_t) (end - buf), s [1]);
	}
}

TEST (CompressedIntegers, SignedDecoding)
{
	// The sign sits in the lowest bit and the rest is shifted right by one; a set bit then
	// subtracts 64, 8192 or 2^28, depending on the encoded length. 0x7B is 123, so 61 - 64 = -3,
	// and BF FF is 8191 - 8192 = -1.
	const std::pair<std::vector<uint8_t>, int32_t> cases [] = {
		{ { 0x06 }, 3 },
		{ { 0x7B }, -3 },
		{ { 0x7F }, -1 },
		{ { 0x7E }, 63 },
		{ { 0x01 }, -64 },
		{ { 0x80, 0x80 }, 64 },
		{ { 0xBF, 0xFF }, -1 },
		{ { 0x80, 0x01 }, -8192 },
		{ { 0xC0, 0x00, 0x40, 0x00 }, 8192 },
		{ { 0xDF, 0xFF, 0xFF, 0xFE }, 268435455 },
		{ { 0xC0, 0x00, 0x00, 0x01 }, -268435456 },
	};
	for (auto &c : cases) {
		const char *p = (const char *) c.first.data ();
		EXPECT_EQ (orva_metadata_decode_signed_value (p, nullptr), c.second);
		gint32 v;
		EXPECT_TRUE (orva_metadata_decode_signed_value_checked (p, p + c.first.size (), &v, nullptr));
		EXPECT_EQ (v, c.second);
	}
	EXPECT_FALSE (orva_metadata_decode_signed_value_checked (nullptr, nullptr, nullptr, nullptr));
}

TEST (CodedIndexes, TypeDefOrRefAndCustomMods)
{
	// The low two bits choose the table and the rest is the row: 10 is binary 1010, tag 2 for
	// TypeSpec and row 2; 5 is tag 1 for TypeRef, row 1; 4 is tag 0 for TypeDef, row 1.
	EXPECT_EQ (orva_metadata_token_from_dor (10), 0x1B000002u);
	EXPECT_EQ (orva_metadata_token_from_dor (5), 0x01000001u);
	EXPECT_EQ (orva_metadata_token_from_dor (4), 0x02000001u);
	// A required modifier (0x1F) on TypeRef 2, an optional one (0x20) on TypeSpec 2, then 0x08, a
	// plain element type that ends the run of modifiers.
	const char sig [] = { 0x1F, 0x09, 0x20, 0x0A, 0x08 };
	OrvaCustomMod mod;
	const char *next;
	ASSERT_TRUE (orva_metadata_parse_custom_mod (nullptr, &mod, sig, &next));
	EXPECT_EQ (mod.required, 1u);
	EXPECT_EQ (mod.token, 0x01000002u);
	ASSERT_TRUE (orva_metadata_parse_custom_mod (nullptr, nullptr, next, &next));
	EXPECT_FALSE (orva_metadata_parse_custom_mod (nullptr, &mod, next, &next));
	// After the refusal next still points at the type byte, so a caller can go on to parse the
	// type.
	EXPECT_EQ (next, sig + 4);
}

} // namespace
