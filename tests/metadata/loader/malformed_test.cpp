// Malformed images: each must be refused with the invalid-image status and a bad-image loader
// error, never read outside the data (run under AddressSanitizer too).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "tests/metadata/pe_builder.h"

using petest::Builder;
using petest::get32;
using petest::Layout;
using petest::put16;
using petest::put32;

namespace {

// One way to damage an image that is otherwise sound. prepare changes the builder's input, while
// patch overwrites finished bytes at offsets taken from the layout. The name doubles as image name
// and test name, so it must be unique and hold only letters, digits or underscores, as googletest
// demands.
struct Corruption {
	const char *name;
	std::function<void (Builder &)> prepare; // before building
	std::function<void (std::vector<uint8_t> &, const Layout &)> patch; // after building
	const char *reason; // part of the loader error text
};

void
none (Builder &)
{}
void
unpatched (std::vector<uint8_t> &, const Layout &)
{}

uint32_t
stream_size_field (const Layout &l, const char *name)
{
	// A stream header holds the offset in its first 4 bytes, the size in the next 4, and then the
	// name. This is why other rows patch the name at + 8 or + 9.
	return l.stream_header.at (name) + 4;
}

// Bit position of a table's row count within the table stream's row-count array.
uint32_t
row_count_offset (const Layout &l, const std::vector<uint8_t> &d, int table)
{
	// The mask of present tables is 64 bits wide, so the upper half is widened before the shift.
	// Row counts start 24 bytes into the stream, 4 bytes for each present table and none for
	// absent ones. With only bits 0 and 32 set, table 32 has its count at tables_header + 28. The
	// result is a byte offset into d, and it is meaningful only if the table itself is present.
	uint64_t valid = get32 (d, l.tables_header + 8) | ((uint64_t) get32 (d, l.tables_header + 12) << 32);
	uint32_t off = l.tables_header + 24;
	for (int t = 0; t < table; t++)
		if (valid & (1ull << t))
			off += 4;
	return off;
}

// Each reason is matched as a substring, so it should be long enough to tell one check from
// another. Patches that use pe_offset + 120 hold for PE32 only: 24 bytes of signature and file
// header, then 96 bytes of optional header, come before the data directories. Entry 14, at 8 bytes
// an entry, locates the CLI header.
const Corruption corruptions [] = {
	{ "Truncated127", none, [] (auto &d, auto &) { d.resize (127); }, "shorter than a DOS header" },
	{ "NoMZ", none, [] (auto &d, auto &) { d [0] = 'X'; }, "no DOS signature" },
	{ "PeOffsetWraps", none, [] (auto &d, auto &) { put32 (d, 0x3c, 0xFFFFFFF0u); }, "PE header lies outside" },
	{ "PeOffsetPastEnd", none, [] (auto &d, auto &) { put32 (d, 0x3c, (uint32_t) d.size () - 100); }, "PE header lies outside" },
	{ "NoPE", none, [] (auto &d, auto &l) { d [l.pe_offset + 1] = 'X'; }, "no PE signature" },
	{ "Pe32WithPlusSize", none, [] (auto &d, auto &l) { put16 (d, l.pe_offset + 20, 240); }, "magic or size" },
	{ "Pe32PlusWithPe32Size", [] (Builder &b) { b.pe32plus = true; },
	        [] (auto &d, auto &l) { put16 (d, l.pe_offset + 20, 224); }, "magic or size" },
	{ "UnknownMagic", none, [] (auto &d, auto &l) { put16 (d, l.pe_offset + 24, 0x107); }, "magic or size" },
	{ "Sections65535", none, [] (auto &d, auto &l) { put16 (d, l.pe_offset + 6, 65535); }, "section table lies outside" },
	{ "NoSections", none, [] (auto &d, auto &l) { put16 (d, l.pe_offset + 6, 0); }, "no sections" },
	{ "SectionRawWraps", none,
	        [] (auto &d, auto &l) {
	                // The header's RVA still falls inside the section, and only the section's
	                // place in the file is wrong. The reason is the common start of both CLI
	                // header messages, so either one satisfies this row.
	                put32 (d, l.section_table + 20, 0xFFFFFF00u); // PointerToRawData
	        },
	        "CLI header lies outside" },
	{ "SectionRawWrapsIntoTheData", none,
	        [] (auto &d, auto &l) {
	                // Summed in 32 bits, PointerToRawData + 0x100 + the header's offset comes back to the
	                // header's real place in the file.
	                put32 (d, l.section_table + 16, 0x10000u); // SizeOfRawData
	                // 0xFFFFFF00 + 0x100 is 0 in 32 bits, so an RVA of section_rva + 0x100 +
	                // cli_header would map to file offset cli_header, where a good header lies.
	                // The larger SizeOfRawData serves to keep that RVA within the section's
	                // claimed range.
	                put32 (d, l.section_table + 20, 0xFFFFFF00u); // PointerToRawData
	                put32 (d, l.pe_offset + 120 + 14 * 8, l.section_rva + 0x100 + l.cli_header);
	        },
	        "CLI header lies outside every section" },
	{ "SectionSizeWraps", none,
	        [] (auto &d, auto &l) {
	                // Adding this size to the section's start overflows 32 bits. The CLI header
	                // must still be found despite it, because the row expects the complaint to be
	                // about the metadata.
	                put32 (d, l.section_table + 16, 0xFFFFFFF0u); // SizeOfRawData
	                // Offset 8 of the CLI header holds the metadata RVA, and offset 12 holds its
	                // size, which MetadataSizeWraps patches.
	                put32 (d, l.cli_header + 8, l.section_rva + 0x10000000u); // inside the claimed section
	        },
	        "metadata lies outside every section" },
	{ "CliRvaOutsideSections", none, [] (auto &d, auto &l) { put32 (d, l.pe_offset + 120 + 14 * 8, 0x9000); },
	        "CLI header lies outside every section" },
	{ "CliHeaderNearEnd", none,
	        [] (auto &d, auto &l) {
	                // Put the CLI header 100 bytes before the end of the data.
	                put32 (d, l.pe_offset + 120 + 14 * 8, l.section_rva + (uint32_t) d.size () - 100 - l.section_raw);
	        },
	        "CLI header lies outside the data" },
	{ "MetadataSizeWraps", none, [] (auto &d, auto &l) { put32 (d, l.cli_header + 12, 0xFFFFFFF0u); },
	        "metadata block lies outside" },
	{ "MetadataRvaOutside", none, [] (auto &d, auto &l) { put32 (d, l.cli_header + 8, 0x100); },
	        "metadata lies outside every section" },
	{ "NoBSJB", none, [] (auto &d, auto &l) { d [l.metadata] = 'X'; }, "no metadata signature" },
	{ "VersionLengthHuge", none, [] (auto &d, auto &l) { put32 (d, l.metadata + 12, 0xFFFFFFFCu); }, "overlong" },
	{ "VersionUnterminated", [] (Builder &b) { b.version = "v4.0.3031999"; }, unpatched, "unterminated" },
	{ "StreamCountPastBlock", none, [] (auto &d, auto &l) { put16 (d, l.metadata + 30, 60000); }, "stream" },
	{ "StreamNameUnterminated", [] (Builder &b) { b.extra_streams.push_back ({ std::string (40, 'N'), "abcd" }); },
	        unpatched, "unterminated or overlong" },
	{ "StreamOffsetOutside", none,
	        [] (auto &d, auto &l) { put32 (d, l.stream_header.at ("#Blob"), l.metadata_size); },
	        "stream lies outside" },
	{ "StreamSizeWraps", none,
	        [] (auto &d, auto &l) { put32 (d, stream_size_field (l, "#Blob"), 0xFFFFFFF8u); },
	        "stream lies outside" },
	{ "ShortGuid", [] (Builder &b) { b.guid = std::string (8, '\x11'); }, unpatched, "#GUID" },
	{ "GuidNotMultipleOf16", [] (Builder &b) { b.guid = std::string (24, '\x11'); }, unpatched, "#GUID" },
	{ "NoGuid", none, [] (auto &d, auto &l) { memcpy (&d [l.stream_header.at ("#GUID") + 8], "#GUIX", 5); }, "#GUID" },
	{ "StringsWithoutNul", none,
	        [] (auto &d, auto &l) {
	                // The size is read back from the image, so the patch hits the heap's last byte
	                // whatever the builder put there. The final NUL is what stops a string that
	                // starts anywhere in the heap from running past its end.
	                uint32_t size = get32 (d, stream_size_field (l, "#Strings"));
	                d [l.stream_data.at ("#Strings") + size - 1] = 'x';
	        },
	        "does not end in NUL" },
	{ "NoTableStream", none, [] (auto &d, auto &l) { d [l.stream_header.at ("#~") + 9] = '!'; }, "table stream is missing" },
	{ "TableStreamTooShort", none, [] (auto &d, auto &l) { put32 (d, stream_size_field (l, "#~"), 16); }, "shorter than its header" },
	{ "TablesLongerThanStream", none,
	        [] (auto &d, auto &l) { put32 (d, row_count_offset (l, d, ORVA_TABLE_ASSEMBLY), 0xFFFFFF); },
	        "do not fit" },
	{ "RowCountsPastStream", none,
	        [] (auto &d, auto &l) {
	                // With all 64 bits set, the counts alone take 64 * 4 = 256 bytes after the
	                // 24-byte header, more than the stream has.
	                put32 (d, l.tables_header + 8, 0xFFFFFFFFu); // every table present: counts run off the stream
	                put32 (d, l.tables_header + 12, 0xFFFFFFFFu);
	        },
	        "row counts lie outside" },
	{ "EncLogRows", [] (Builder &b) { b.zero_rows [ORVA_TABLE_UNUSED6] = 1; }, unpatched, "edit-and-continue" },
	{ "EmptyModuleTable", [] (Builder &b) { b.tables.erase (ORVA_TABLE_MODULE); }, unpatched, "Module table is empty" },
	{ "StringIndexPastHeap", [] (Builder &b) { b.tables [ORVA_TABLE_MODULE][0][1] = 0x7000; }, unpatched,
	        "string index outside #Strings" },
	{ "GuidIndexPastHeap", [] (Builder &b) { b.tables [ORVA_TABLE_MODULE][0][2] = 9; }, unpatched, "GUID index outside" },
	{ "BlobLength2To29", [] (Builder &b) {
	         // A first byte with top bits 110 marks a four-byte compressed length, here
	         // 0x1FFFFFFF, or 2^29 - 1.
	         b.blob += std::string ("\xDF\xFF\xFF\xFF", 4);
	         // Points at the 4 bytes just appended. The index is therefore inside the heap, and
	         // only the length is out of range.
	         b.tables [ORVA_TABLE_ASSEMBLY][0][6] = (uint32_t) b.blob.size () - 4;
	 },
	        unpatched, "blob index or blob length" },
	{ "BlobIndexPastHeap", [] (Builder &b) { b.tables [ORVA_TABLE_ASSEMBLY][0][6] = 0x7777; }, unpatched, "blob index or blob length" },
	{ "TableIndexPastRows", [] (Builder &b) {
	         // A list index may be one past the last row to mean an empty list, so MethodList 1 is
	         // legal with no methods. FieldList 5 is beyond even that.
	         b.tables [ORVA_TABLE_TYPEDEF] = { { 0, 0, 0, 0, 5, 1 } }; // FieldList 5 with no Field rows
	 },
	        unpatched, "table index past the end" },
	{ "CodedIndexPastRows", [] (Builder &b) {
	         // The low two bits are the tag and the rest is the row: 162 & 3 is 2 for AssemblyRef,
	         // and 162 >> 2 is 40.
	         b.tables [ORVA_TABLE_TYPEREF] = { { (40 << 2) | 2, 0, 0 } }; // ResolutionScope AssemblyRef 40
	 },
	        unpatched, "coded index outside" },
	{ "CodedIndexBadTag", [] (Builder &b) {
	         // TypeDefOrRef uses tags 0 to 2 only. The value is 7, so row 1 is reasonable and the
	         // tag is what must be refused.
	         b.tables [ORVA_TABLE_INTERFACEIMPL] = { { 1, (1 << 2) | 3 } }; // TypeDefOrRef tag 3
	         // Gives the Class column's index 1 a row to refer to, leaving the bad tag as the only
	         // fault.
	         b.tables [ORVA_TABLE_TYPEDEF] = { { 0, 0, 0, 0, 1, 1 } };
	 },
	        unpatched, "coded index outside" },
	{ "GenericParamOwnerPastRows", [] (Builder &b) {
	         // This coded index has a single tag bit: 15 & 1 is 1 for MethodDef, and 15 >> 1 is
	         // row 7.
	         b.tables [ORVA_TABLE_GENERICPARAM] = { { 0, 0, (7 << 1) | 1, 0 } }; // MethodDef 7 of none
	 },
	        unpatched, "coded index outside" },
};

class Malformed : public testing::TestWithParam<Corruption> {
protected:
	void SetUp () override
	{
		// A leftover error would be kept in place of the bad-image error that the test is about to
		// read.
		orva_loader_init ();
		orva_loader_clear_error ();
	}
	void TearDown () override { orva_loader_clear_error (); }
};

TEST_P (Malformed, IsRefusedWithAClearError)
{
	const Corruption &c = GetParam ();
	Builder b;
	c.prepare (b);
	Layout l;
	std::vector<uint8_t> d = b.build (&l);
	// Must follow build, which fills in the layout that the patches use to find their bytes.
	c.patch (d, l);
	// An exact-size heap copy, so that AddressSanitizer sees any read past the data.
	OrvaImageOpenStatus st = ORVA_IMAGE_OK;
	testing::internal::CaptureStderr ();
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) d.data (), (guint32) d.size (), TRUE, &st, FALSE,
	        c.name);
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_EQ (img, nullptr);
	// st began as ORVA_IMAGE_OK, so this holds only if the failed open wrote a status.
	EXPECT_EQ (st, ORVA_IMAGE_IMAGE_INVALID);
	// Reached when a damaged image was wrongly accepted. Closing it keeps that failure from
	// leaving an open image behind for later rows.
	if (img)
		orva_image_close (img);
	OrvaLoaderError *e = orva_loader_get_last_error ();
	ASSERT_NE (e, nullptr);
	EXPECT_EQ (e->exception_type, ORVA_EXCEPTION_BAD_IMAGE);
	ASSERT_NE (e->msg, nullptr);
	// Being refused is not enough: an image turned down by a different check would mean that the
	// intended one was not exercised.
	EXPECT_NE (strstr (e->msg, c.reason), nullptr) << "message: " << e->msg;
	EXPECT_NE (err.find ("Could not load image"), std::string::npos);
	// A refused image must not stay registered under its name.
	EXPECT_EQ (orva_image_loaded (c.name), nullptr);
}

INSTANTIATE_TEST_SUITE_P (Images, Malformed, testing::ValuesIn (corruptions),
        [] (const testing::TestParamInfo<Corruption> &i) { return std::string (i.param.name); });

// Plain TEST cases do not run the fixture's SetUp, so this one and the next call orva_loader_init
// themselves.
TEST (Malformed, UnmodifiedBuilderImageOpens)
{
	// The corruption table means something only if the unpatched image is accepted.
	orva_loader_init ();
	Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) d.data (), d.size (), TRUE, nullptr, FALSE, "sound");
	ASSERT_NE (img, nullptr);
	orva_image_close (img);
}

TEST (Malformed, UnknownStreamNamesAndTableBitsAreSkipped)
{
	orva_loader_init ();
	Builder b;
	// The name begins with "#Strings", so a prefix comparison would take it for the real heap. Its
	// 8 bytes let the last check notice such a mix-up.
	b.extra_streams.push_back ({ "#Stringsx", std::string (8, 'q') });
	Layout l;
	std::vector<uint8_t> d = b.build (&l);
	// A row count of 2^24 + 1 for the Module table is read as 1.
	put32 (d, l.tables_header + 24, (1u << 24) + 1);
	testing::internal::CaptureStderr ();
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) d.data (), d.size (), TRUE, nullptr, FALSE, "skips");
	std::string err = testing::internal::GetCapturedStderr ();
	ASSERT_NE (img, nullptr);
	EXPECT_NE (err.find ("Unknown heap type: #Stringsx"), std::string::npos);
	EXPECT_EQ (img->tables [ORVA_TABLE_MODULE].rows, 1u);
	EXPECT_NE (img->heap_strings.size, 8u);
	orva_image_close (img);
}

} // namespace
