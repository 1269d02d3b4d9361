// The PE and CLI passes: one corruption of a good image per case, and the head message the loader
// reports for it ("" when the image must load).
#include <cstring>
#include <functional>

#include "tests/metadata/verifier/pe_fixture.h"

using petest::Builder;
using petest::get32;
using petest::Layout;
using petest::put16;
using petest::put32;
using vtest::data_dir;

namespace pe_cases {

using Patch = std::function<void (std::vector<uint8_t> &, const Layout &, std::string &expect)>;

// One corruption and its verdict. `prepare` adjusts the builder before the image exists; `patch`
// then edits the finished bytes. `expect` is the head message, and an empty one means the image
// must load. Where a message holds a value known only after the build, the table leaves `expect`
// empty and the patch fills in the copy it is handed, so an empty string in the table doesn't by
// itself mark a loading case.
struct Case {
	const char *name;
	std::function<void (Builder &)> prepare;
	Patch patch;
	std::string expect;
};

// Stands in for `prepare` where the stock image will do. The test calls `prepare` unconditionally,
// and an empty std::function would throw, so a case needs some callable here.
void
none (Builder &)
{}
// The counterpart for `patch`: used when the builder settings alone make the case, and for the
// good image. It leaves `expect` as the table has it.
void
unpatched (std::vector<uint8_t> &, const Layout &, std::string &)
{}

// Matches messages that print lower-case hex without prefix or padding: 0x9000 gives "9000". Not
// every message does so: the Hint/Name cases expect the same rva in decimal, 36864, and the magic
// 0x10C as 268, so look at the wording before using this for a new case.
std::string
hex (uint32_t v)
{
	// Eight hex digits and the terminator are the most a 32-bit value needs.
	char b [16];
	snprintf (b, sizeof b, "%x", v);
	return b;
}

// File offset of the optional header: 4 signature bytes and the 20-byte COFF header come before
// it. The cases add field offsets to this, such as 32 for the section alignment, 36 for the file
// alignment and 92 for the number of data directories.
uint32_t
opt (const Layout &l)
{
	return l.pe_offset + 24;
}

// An import directory of one entry naming mscoree.dll, whose lookup and address tables both
// point at a hint/name entry naming `entry`: lookup table at +40, name at +48, address table
// at +64, hint/name at +80.
uint32_t
add_imports (std::vector<uint8_t> &d, const Layout &l, const char *entry = "_CorDllMain")
{
	// The new room is zero-filled, and the tables rely on that: bytes 20 to 39 serve as the null
	// import entry, and the words at +44 and +68 end the lookup and address tables. Growing
	// resizes the vector, so pointers taken into it earlier are no longer valid.
	vtest::Room r = vtest::add_room (d, l, 0x100);
	put32 (d, r.offset, r.rva + 40);
	put32 (d, r.offset + 12, r.rva + 48);
	put32 (d, r.offset + 16, r.rva + 64);
	put32 (d, r.offset + 40, r.rva + 80);
	// Twelve bytes take in the terminator, so the name ends at +60, before the address table at
	// +64.
	memcpy (d.data () + r.offset + 48, "mscoree.dll", 12);
	put32 (d, r.offset + 64, r.rva + 80);
	// The name starts two bytes into the hint/name entry, after a 16-bit hint that stays zero.
	// HintNameOther passes a name that merely begins with _CorExeMain: it is refused all the same,
	// and the message quotes just its first 11 characters.
	memcpy (d.data () + r.offset + 82, entry, strlen (entry) + 1);
	put32 (d, data_dir (l, 1), r.rva);
	// Two entries of 20 bytes, the real one and the null one. This is the smallest size accepted;
	// ImportTableSmall tries 39.
	put32 (d, data_dir (l, 1) + 4, 40);
	// Directory 12 must give the same rva as the entry's address table field at +16, or the image
	// is refused. Its size covers one 4-byte slot and the ending zero.
	put32 (d, data_dir (l, 12), r.rva + 64);
	put32 (d, data_dir (l, 12) + 4, 8);
	// Lets a case spoil one field on top of a valid directory: +0, +12 and +16 are the entry's
	// lookup, name and address rvas, while +40 and +64 are the first slots of the two tables.
	return r.offset;
}

// The file offset of a table's row count in the tables stream header.
uint32_t
row_count_at (const std::vector<uint8_t> &d, const Layout &l, int table)
{
	// The mask of present tables is 64 bits wide, stored as two words. The cast must come before
	// the shift, since shifting a 32-bit value by 32 is undefined.
	uint64_t valid = get32 (d, l.tables_header + 8) | ((uint64_t) get32 (d, l.tables_header + 12) << 32);
	uint32_t at = l.tables_header + 24;
	// Counts are stored only for present tables, in table order, from +24 on. With two tables
	// present below the wanted one, its count is at 24 + 2 * 4 = +32. The wanted table's own bit
	// isn't checked: if it is absent, the answer is the place where its count would have been.
	for (int t = 0; t < table; t++)
		at += (valid >> t) & 1 ? 4 : 0;
	return at;
}

// Marks a table as present without adding a row count, so the counts of higher tables no longer
// line up with the mask. That suits cases where the table number itself is refused.
void
set_valid_bit (std::vector<uint8_t> &d, const Layout &l, int table)
{
	// Table 0x2D is 45, so it falls in the second mask word, at +12, as bit 13. Table 0x03 is bit
	// 3 of the first word, at +8.
	uint32_t at = l.tables_header + 8 + (table / 32) * 4;
	put32 (d, at, get32 (d, at) | (1u << (table % 32)));
}

// Cases for the PE headers, sections and data directories. Each patch works on a freshly built
// image and should break one rule while the checks reported ahead of it still hold, because only
// the head message is compared. Limits are probed at their edge where possible: an lfanew of size
// - 3 leaves three bytes for a four-byte signature.
const Case pe_cases [] = {
	{ "GoodImage", none, unpatched, "" },
	{ "File127Bytes", none, [] (auto &d, auto &, auto &) { d.resize (127); }, "Not enough space for the MS-DOS header" },
	{ "ZeroBytes128", none, [] (auto &d, auto &, auto &) { d.assign (128, 0); }, "Invalid MS-DOS watermark" },
	{ "LfanewOutside", none, [] (auto &d, auto &, auto &) { put32 (d, 0x3c, (uint32_t) d.size () - 3); },
	        "MS-DOS lfanew offset points to outside of the file" },
	{ "NoPESignature", none, [] (auto &d, auto &l, auto &) { d [l.pe_offset + 1] = 'X'; }, "Invalid PE header watermark" },
	{ "TruncatedPeHeader", none,
	        [] (auto &d, auto &, auto &) {
		        // The last 8 bytes hold a valid signature and only 4 of the 20 COFF header bytes.
		        // Thus the offset and watermark are fine and the length is what fails.
		        uint32_t at = (uint32_t) d.size () - 8;
		        memcpy (d.data () + at, "PE\0\0", 4);
		        put32 (d, 0x3c, at);
	        },
	        "File with truncated pe header" },
	{ "Machine", none, [] (auto &d, auto &l, auto &) { put16 (d, l.pe_offset + 4, 0xFD1D); }, "Invalid PE header Machine value" },
	{ "OptionalHeaderSize1", none, [] (auto &d, auto &l, auto &) { put16 (d, l.pe_offset + 20, 1); },
	        "Invalid PE optional header size" },
	{ "OptionalHeaderPastEnd", none, [] (auto &d, auto &l, auto &) { put16 (d, l.pe_offset + 20, 0xFFFF); },
	        "Invalid PE optional header size" },
	{ "MagicPe32Plus", none, [] (auto &d, auto &l, auto &) { put16 (d, opt (l), 0x20B); },
	        "Metadata verifier doesn't handle PE32+" },
	{ "MagicOther", none, [] (auto &d, auto &l, auto &) { put16 (d, opt (l), 0x10C); }, "Invalid optional header magic 268" },
	{ "OptionalHeaderSize240", none, [] (auto &d, auto &l, auto &) { put16 (d, l.pe_offset + 20, 240); },
	        "Invalid optional header size 240" },
	{ "SectionAlignment1000", none, [] (auto &d, auto &l, auto &) { put32 (d, opt (l) + 32, 0x1000); },
	        "Invalid Section Aligmnent 1000" },
	{ "FileAlignment400", none, [] (auto &d, auto &l, auto &) { put32 (d, opt (l) + 36, 0x400); },
	        "Invalid file Aligmnent 400" },
	{ "FileAlignment1000", none, [] (auto &d, auto &l, auto &) { put32 (d, opt (l) + 36, 0x1000); }, "" },
	{ "DataDirectories17", none, [] (auto &d, auto &l, auto &) { put32 (d, opt (l) + 92, 17); },
	        "Too many data directories 11" },
	{ "SectionTablePastEnd", none, [] (auto &d, auto &l, auto &) { put16 (d, l.pe_offset + 6, 0x40); },
	        "Invalid PE optional header size" },
	{ "SectionRawOffset0", none, [] (auto &d, auto &l, auto &) { put32 (d, l.section_table + 20, 0); },
	        "Metadata verifier doesn't handle sections with intialized data only" },
	{ "SectionRawOffsetAtEnd", none,
	        [] (auto &d, auto &l, auto &e) {
		        // An offset equal to the file size is already one past the last byte. The size
		        // depends on the build, so the message is composed here.
		        put32 (d, l.section_table + 20, (uint32_t) d.size ());
		        e = "Invalid PointerToRawData " + hex ((uint32_t) d.size ()) + " points beyond EOF";
	        },
	        "" },
	{ "SectionVirtualSizePastEnd", none,
	        [] (auto &d, auto &l, auto &) { put32 (d, l.section_table + 8, (uint32_t) d.size ()); },
	        "Invalid VirtualSize points beyond EOF" },
	{ "SectionRawSmallerThanVirtual", none,
	        [] (auto &d, auto &l, auto &) { put32 (d, l.section_table + 16, get32 (d, l.section_table + 8) - 1); },
	        "Metadata verifier doesn't handle sections with SizeOfRawData < VirtualSize" },
	{ "SectionRawSizePastEnd", none,
	        [] (auto &d, auto &l, auto &e) {
		        // The section's raw data runs to the end of the file, so a single extra byte is
		        // too many. Raising the raw size also keeps it at or above the virtual size, which
		        // has a refusal of its own.
		        uint32_t v = get32 (d, l.section_table + 16) + 1;
		        put32 (d, l.section_table + 16, v);
		        e = "Invalid SizeOfRawData " + hex (v) + " points beyond EOF";
	        },
	        "" },
	{ "SectionEndsAtEndOfFile", none,
	        [] (auto &d, auto &l, auto &) { put32 (d, l.section_table + 8, get32 (d, l.section_table + 16)); }, "" },
	{ "SectionRelocations", none, [] (auto &d, auto &l, auto &) { put16 (d, l.section_table + 32, 1); },
	        "Metadata verifier doesn't handle section relocation" },
	{ "SectionFlagsZero", none, [] (auto &d, auto &l, auto &) { put32 (d, l.section_table + 36, 0); },
	        "Invalid section flags 0" },
	{ "SectionFlagsReserved", none, [] (auto &d, auto &l, auto &) { put32 (d, l.section_table + 36, 0x60000021); },
	        "Invalid section flags 60000021" },
	{ "ExportDirectory", none,
	        [] (auto &d, auto &l, auto &) {
		        // The range lies inside the section, so it is the presence of this directory that
		        // is refused, not its position.
		        put32 (d, data_dir (l, 0), l.section_rva);
		        put32 (d, data_dir (l, 0) + 4, 8);
	        },
	        "Invalid data directory 0" },
	{ "TlsDirectory", none, [] (auto &d, auto &l, auto &) { put32 (d, data_dir (l, 9) + 4, 8); }, "Invalid data directory 9" },
	{ "CertificateDirectoryIgnored", none,
	        [] (auto &d, auto &l, auto &) {
		        // This rva is far outside the image, yet the image must load: the directory is not
		        // held to the range rule that DebugDirectoryOutside meets.
		        put32 (d, data_dir (l, 4), 0x7FFF0000);
		        put32 (d, data_dir (l, 4) + 4, 0x100);
	        },
	        "" },
	{ "DebugDirectoryOutside", none,
	        [] (auto &d, auto &l, auto &) {
		        put32 (d, data_dir (l, 6), 0x9000);
		        put32 (d, data_dir (l, 6) + 4, 0x10);
	        },
	        "Invalid data directory 6 rva/size pair 9000/10" },
	// An import directory that maps to no file offset has no entry to read: the step is skipped.
	{ "ImportDirectoryWithoutRva", none, [] (auto &d, auto &l, auto &) { put32 (d, data_dir (l, 1) + 4, 40); }, "" },
	{ "ImportsDllMain", none, [] (auto &d, auto &l, auto &) { add_imports (d, l); }, "" },
	{ "ImportsExeMain", none, [] (auto &d, auto &l, auto &) { add_imports (d, l, "_CorExeMain"); }, "" },
	{ "ImportTableSmall", none,
	        [] (auto &d, auto &l, auto &) {
		        // Must run first, since it writes the directory size that the next line lowers.
		        add_imports (d, l);
		        put32 (d, data_dir (l, 1) + 4, 39);
	        },
	        "Import table size 39 is smaller than 40" },
	{ "ImportLookupTableOutside", none, [] (auto &d, auto &l, auto &) { put32 (d, add_imports (d, l), 0x9000); },
	        "Invalid Import Lookup Table rva 9000" },
	{ "ImportNameOutside", none, [] (auto &d, auto &l, auto &) { put32 (d, add_imports (d, l) + 12, 0x9000); },
	        "Invalid Import Table Name rva 9000" },
	{ "ImportAddressTableOutside", none, [] (auto &d, auto &l, auto &) { put32 (d, add_imports (d, l) + 16, 0x9000); },
	        "Invalid Import Address Table rva 9000" },
	{ "ImportAddressTableNotTheDirectory", none,
	        [] (auto &d, auto &l, auto &e) {
		        add_imports (d, l);
		        // Moves the directory by 8 and leaves the entry alone. The message names the
		        // entry's rva first and the directory's second.
		        uint32_t iat = get32 (d, data_dir (l, 12));
		        put32 (d, data_dir (l, 12), iat + 8);
		        e = "Import Address Table rva " + hex (iat) + " different from data directory entry " + hex (iat + 8);
	        },
	        "" },
	{ "ImportNameUpperCase", none,
	        [] (auto &d, auto &l, auto &) {
		        uint32_t at = add_imports (d, l); // it grows the file: take d.data () after it
		        memcpy (d.data () + at + 48, "MSCOREE.DLL", 12);
	        },
	        "Invalid Import Table Name: 'MSCOREE.DLL'" },
	{ "HintNameOutsideLookup", none, [] (auto &d, auto &l, auto &) { put32 (d, add_imports (d, l) + 40, 0x9000); },
	        "Invalid Hint/Name rva 36864 for Import Lookup Table" },
	{ "HintNameOutsideAddress", none, [] (auto &d, auto &l, auto &) { put32 (d, add_imports (d, l) + 64, 0x9000); },
	        "Invalid Hint/Name rva 36864 for Import Address Table" },
	{ "HintNameOther", none, [] (auto &d, auto &l, auto &) { add_imports (d, l, "_CorExeMainX"); },
	        "Invalid Hint / Name: '_CorExeMain'" },
	{ "ResourceDirectorySmall", none,
	        [] (auto &d, auto &l, auto &) {
		        // The room is 64 bytes, but the size declared in the directory is what counts, and
		        // 8 is below the 16-byte header.
		        vtest::Room r = vtest::add_room (d, l, 0x40);
		        put32 (d, data_dir (l, 2), r.rva);
		        put32 (d, data_dir (l, 2) + 4, 8);
	        },
	        "Resource section is too small, must be at least 16 bytes long but it's 8 long" },
	{ "ResourceEntriesDontFit", none,
	        [] (auto &d, auto &l, auto &) {
		        vtest::Room r = vtest::add_room (d, l, 0x40);
		        // The header keeps two 16-bit entry counts, at +12 and +14, which are added up.
		        // One of each needs 16 + 2 * 8 = 32 bytes, so 31 is one short, and the next case
		        // passes with exactly 32.
		        put16 (d, r.offset + 12, 1);
		        put16 (d, r.offset + 14, 1);
		        put32 (d, data_dir (l, 2), r.rva);
		        put32 (d, data_dir (l, 2) + 4, 31);
	        },
	        "Resource section is too small, the number of entries (2) doesn't fit on it's size 31" },
	{ "ResourceEntriesFit", none,
	        [] (auto &d, auto &l, auto &) {
		        vtest::Room r = vtest::add_room (d, l, 0x40);
		        put16 (d, r.offset + 12, 1);
		        put16 (d, r.offset + 14, 1);
		        put32 (d, data_dir (l, 2), r.rva);
		        put32 (d, data_dir (l, 2) + 4, 32);
	        },
	        "" },
};

// Cases for the CLI header, metadata root, stream headers and tables header. The PE part stays
// acceptable, so that the head message comes from the later checks. Note that a tables major
// version of 1 loads, although the message for 3 names only 2 as expected.
const Case cli_cases [] = {
	{ "CliHeaderMissing", none, [] (auto &d, auto &l, auto &) { put32 (d, data_dir (l, 14), 0); }, "CLI header missing" },
	{ "CliDirectorySize", none, [] (auto &d, auto &l, auto &) { put32 (d, data_dir (l, 14) + 4, 80); },
	        "Invalid cli header size in data directory 80 must be 72" },
	{ "CliHeaderCb", none, [] (auto &d, auto &l, auto &) { put32 (d, l.cli_header, 80); },
	        "Invalid cli header size 80 must be 72" },
	{ "MetadataRva0", none,
	        [] (auto &d, auto &l, auto &e) {
		        // The size keeps its real value and shows up in the message. A zero size is
		        // reported differently, as MetadataSize0 shows.
		        put32 (d, l.cli_header + 8, 0);
		        e = "Invalid medatata section rva/size pair 0/" + hex (l.metadata_size);
	        },
	        "" },
	{ "MetadataSize0", none, [] (auto &d, auto &l, auto &) { put32 (d, l.cli_header + 12, 0); },
	        "Missing medatata section in the CLI header" },
	{ "CliFlags", none, [] (auto &d, auto &l, auto &) { put32 (d, l.cli_header + 16, 5); }, "Invalid CLI header flags" },
	{ "CliResourcesOutside", none,
	        [] (auto &d, auto &l, auto &) {
		        put32 (d, l.cli_header + 24, 0x9000);
		        put32 (d, l.cli_header + 28, 4);
	        },
	        "Invalid cli section 0 rva/size pair 9000/4" },
	{ "CliVTableFixups", none,
	        [] (auto &d, auto &l, auto &) {
		        // The header's rva/size pairs start at +24, 8 bytes each, and messages number them
		        // from there: pair 3 is at +48. Its range is inside the section, so the pair is
		        // refused for being set at all.
		        put32 (d, l.cli_header + 24 + 3 * 8, l.section_rva);
		        put32 (d, l.cli_header + 28 + 3 * 8, 8);
	        },
	        "Metadata verifier doesn't support cli header section 3" },
	{ "RootTooSmall", none, [] (auto &d, auto &l, auto &) { put32 (d, l.cli_header + 12, 16); },
	        "Metadata root section is too small 16 (at least 20 bytes required for initial decoding)" },
	{ "RootSignature", none, [] (auto &d, auto &l, auto &) { d [l.metadata + 3] = 'X'; },
	        "Invalid metadata signature, expected 0x424A5342 but got 584a5342" },
	{ "RootVersionLength", none,
	        [] (auto &d, auto &l, auto &e) {
		        // The required size is 16 fixed bytes, the 4096 of the version string, and 4 for
		        // the flags and stream count: 4116.
		        put32 (d, l.metadata + 12, 0x1000);
		        e = "Metadata root section is too small " + std::to_string (l.metadata_size) +
		                " (at least 4116 bytes required for flags decoding)";
	        },
	        "" },
	{ "OneStream", none, [] (auto &d, auto &l, auto &) { put16 (d, l.metadata + 30, 1); },
	        "Metadata root section must have at least 2 streams (#~ and #GUID)" },
	{ "StreamHeaderCut", none, [] (auto &d, auto &l, auto &) { put32 (d, l.cli_header + 12, 39); },
	        "Metadata root section is too small for initial decode of stream header 0, missing 41 bytes" },
	{ "StreamNameCut", none,
	        [] (auto &d, auto &l, auto &) {
		        // Stream header 0 starts at +32 and its name at +40, so 41 bytes leave room for
		        // one character of the name. Zeroing the offset and size keeps the stream itself
		        // within the shortened root, and leaves the name as the thing that fails.
		        put32 (d, l.cli_header + 12, 41);
		        put32 (d, l.metadata + 32, 0);
		        put32 (d, l.metadata + 36, 0);
	        },
	        "Metadata root section is too small to decode stream header 0 name" },
	{ "StreamPastRoot", none,
	        [] (auto &d, auto &l, auto &e) {
		        // The stream doesn't start at the root's first byte, so a size equal to the whole
		        // root must run past its end. The message gives the file offset, hence the
		        // metadata offset added to the header's own root-relative one.
		        uint32_t h = l.stream_header.at ("#Strings");
		        put32 (d, h + 4, l.metadata_size);
		        e = "Invalid stream header 1 offset/size pair " + hex (l.metadata + get32 (d, h)) + "/" +
		                hex (l.metadata_size);
	        },
	        "" },
	{ "StreamName33", [] (Builder &b) { b.extra_streams.push_back ({ std::string (33, 'x'), "" }); }, unpatched,
	        "Metadata stream header 5 name larger than 32 bytes" },
	{ "OnlyUncompressedTables", [] (Builder &b) { b.uncompressed = true; }, unpatched, "Metadata #~ stream missing" },
	{ "GuidStreamMissing", none, [] (auto &d, auto &l, auto &) { d [l.stream_header.at ("#GUID") + 12] = 'X'; },
	        "Metadata guid stream missing" },
	{ "TwoBlobStreams", [] (Builder &b) { b.extra_streams.push_back ({ "#Blob", std::string (4, '\0') }); }, unpatched,
	        "Duplicated metadata stream header #Blob" },
	{ "TablesHeaderSmall", none, [] (auto &d, auto &l, auto &) { put32 (d, l.stream_header.at ("#~") + 4, 20); },
	        "Table schemata size (20) too small to for initial decoding (requires 24 bytes)" },
	{ "TablesMajor1", none, [] (auto &d, auto &l, auto &) { d [l.tables_header + 4] = 1; }, "" },
	{ "TablesMajor3", none, [] (auto &d, auto &l, auto &) { d [l.tables_header + 4] = 3; },
	        "Invalid table schemata major version 3, expected 2" },
	{ "TablesMinor1", none, [] (auto &d, auto &l, auto &) { d [l.tables_header + 5] = 1; },
	        "Invalid table schemata minor version 1, expected 0" },
	{ "HeapSizes7",
	        [] (Builder &b) {
		        // Wide heap indexes change the width of table rows, so the builder has to lay the
		        // rows out for them. HeapSizes8 can patch the flag byte alone because that image
		        // is refused anyway.
		        b.strings_wide = true;
		        b.guid_wide = true;
		        b.blob_wide = true;
	        },
	        unpatched, "" },
	{ "HeapSizes8", none, [] (auto &d, auto &l, auto &) { d [l.tables_header + 6] = 8; },
	        "Invalid table schemata heap sizes 0x08, only bits 0, 1 and 2 can be set" },
	{ "PointerTable", none, [] (auto &d, auto &l, auto &) { set_valid_bit (d, l, 0x03); },
	        "The metadata verifier doesn't support MS specific table 3" },
	{ "EncLogTable", none, [] (auto &d, auto &l, auto &) { set_valid_bit (d, l, 0x1E); }, "Invalid table 1e" },
	{ "Table2D", none, [] (auto &d, auto &l, auto &) { set_valid_bit (d, l, 0x2D); }, "Invalid table 2d" },
	{ "RowCountsCut", none, [] (auto &d, auto &l, auto &) { put32 (d, l.stream_header.at ("#~") + 4, 35); },
	        "Table schemata size (35) too small to for decoding row counts (requires 36 bytes)" },
	{ "RowCount1000000", none, [] (auto &d, auto &l, auto &) { put32 (d, row_count_at (d, l, 0x20), 0x1000000); },
	        "Invalid Table 32 row count: 16777216. Orva only supports 16777215 rows" },
};

// GoogleTest wants parameter names that are unique within an instantiation and made of letters,
// digits and underscores, so a new case's `name` must be too.
std::string
case_name (const testing::TestParamInfo<Case> &i)
{
	return i.param.name;
}

class PeCliPass : public testing::TestWithParam<Case> {};

TEST_P (PeCliPass, HeadMessage)
{
	const Case &c = GetParam ();
	Builder b = vtest::base_builder ();
	c.prepare (b);
	Layout l;
	// The layout describes these very bytes. Offsets in it stop being complete once a patch grows
	// the file, which is why `add_room` returns the position of what it added.
	std::vector<uint8_t> d = b.build (&l);
	// A copy, because the case is const and the patch may replace the text.
	std::string expect = c.expect;
	c.patch (d, l, expect);
	vtest::Outcome o = vtest::open_bytes (d);
	EXPECT_EQ (o.head, expect);
	// Checked apart from the message: a refusal that left no loader error would also give an empty
	// head, and would pass for a load if the strings alone were compared.
	EXPECT_EQ (o.loaded, expect.empty ());
	if (!o.loaded) {
		EXPECT_EQ (o.status, ORVA_IMAGE_IMAGE_INVALID);
	}
}

// Separate instantiations keep the two tables apart in test names, as in
// Pe/PeCliPass.HeadMessage/GoodImage, and names need to be unique only within each table.
INSTANTIATE_TEST_SUITE_P (Pe, PeCliPass, testing::ValuesIn (pe_cases), case_name);
INSTANTIATE_TEST_SUITE_P (Cli, PeCliPass, testing::ValuesIn (cli_cases), case_name);

// Headers the CLI pass lets through although the loader refuses them later: the pass alone.
TEST (CliPassAlone, AcceptsLimitsTheLoaderRefusesLater)
{
	// Both cases sit on the last accepted value, one below a refusal in `cli_cases`: 32 characters
	// against 33, and 0xFFFFFF rows against 0x1000000. The patches take no `expect`, since the
	// pass must accept each image.
	struct {
		const char *name;
		std::function<void (Builder &)> prepare;
		std::function<void (std::vector<uint8_t> &, const Layout &)> patch;
	} cases [] = {
		{ "stream name of 32 characters", [] (Builder &b) { b.extra_streams.push_back ({ std::string (32, 'x'), "" }); },
		        [] (auto &, auto &) {} },
		{ "row count 0xFFFFFF", none, [] (auto &d, auto &l) { put32 (d, row_count_at (d, l, 0x20), 0xFFFFFF); } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		Builder b = vtest::base_builder ();
		c.prepare (b);
		Layout l;
		std::vector<uint8_t> d = b.build (&l);
		c.patch (d, l);
		// An empty head means the pass accepted the image. If the PE part can't be read, the
		// helper returns a non-empty text, so that can't be mistaken for success.
		EXPECT_EQ (vtest::cli_pass_head (d), "");
	}
}

} // namespace pe_cases
