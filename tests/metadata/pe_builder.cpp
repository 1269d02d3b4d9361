/*
 * Turns an in-memory description of CLI metadata into the bytes of a one-section PE image. The
 * caller first fills heaps and rows, putting the offsets handed back by the add methods into row
 * values, and then asks for the image. Building goes from the inside out: table stream, metadata
 * root, then section, because the outer headers hold sizes and offsets of what they enclose.
 * Column widths are worked out from the heap flags and row counts at the time of the call, so
 * these must be final before a width is relied on. The reported offsets count from the start of
 * the file.
 */
#include "pe_builder.h"

#include <algorithm>
#include <cstring>

namespace petest {

namespace {

// The order must match the list in coded_rule, which is indexed by these values.
enum Coded { HasConstant,
	HasCustomAttribute,
	CustomAttributeType,
	HasDeclSecurity,
	Implementation,
	HasFieldMarshal,
	MemberForwarded,
	TypeDefOrRef,
	MemberRefParent,
	MethodDefOrRef,
	HasSemantics,
	ResolutionScope,
	TypeOrMethodDef };

// One column of a metadata table. For 'i' the argument is the number of the table pointed into,
// for 'c' it is a Coded value; the other kinds ignore it.
struct Col {
	char kind; // I u32, H u16, B u8, b blob, s string, g guid, i index, c coded
	int arg;
};

const std::vector<Col> &
schema (int t)
{
	// Position in this list is the table number, so the empty entries 30 and 31 must stay to keep
	// later tables in place.
	static const std::vector<std::vector<Col>> s = {
		/*0 Module*/ { { 'H', 0 }, { 's', 0 }, { 'g', 0 }, { 'g', 0 }, { 'g', 0 } },
		/*1 TypeRef*/ { { 'c', ResolutionScope }, { 's', 0 }, { 's', 0 } },
		/*2 TypeDef*/ { { 'I', 0 }, { 's', 0 }, { 's', 0 }, { 'c', TypeDefOrRef }, { 'i', 4 }, { 'i', 6 } },
		/*3 FieldPtr*/ { { 'i', 4 } },
		/*4 Field*/ { { 'H', 0 }, { 's', 0 }, { 'b', 0 } },
		/*5 MethodPtr*/ { { 'i', 6 } },
		/*6 Method*/ { { 'I', 0 }, { 'H', 0 }, { 'H', 0 }, { 's', 0 }, { 'b', 0 }, { 'i', 8 } },
		/*7 ParamPtr*/ { { 'i', 8 } },
		/*8 Param*/ { { 'H', 0 }, { 'H', 0 }, { 's', 0 } },
		/*9 InterfaceImpl*/ { { 'i', 2 }, { 'c', TypeDefOrRef } },
		/*10 MemberRef*/ { { 'c', MemberRefParent }, { 's', 0 }, { 'b', 0 } },
		/*11 Constant*/ { { 'B', 0 }, { 'B', 0 }, { 'c', HasConstant }, { 'b', 0 } },
		/*12 CustomAttribute*/ { { 'c', HasCustomAttribute }, { 'c', CustomAttributeType }, { 'b', 0 } },
		/*13 FieldMarshal*/ { { 'c', HasFieldMarshal }, { 'b', 0 } },
		/*14 DeclSecurity*/ { { 'H', 0 }, { 'c', HasDeclSecurity }, { 'b', 0 } },
		/*15 ClassLayout*/ { { 'H', 0 }, { 'I', 0 }, { 'i', 2 } },
		/*16 FieldLayout*/ { { 'I', 0 }, { 'i', 4 } },
		/*17 StandAloneSig*/ { { 'b', 0 } },
		/*18 EventMap*/ { { 'i', 2 }, { 'i', 20 } },
		/*19 EventPtr*/ { { 'i', 20 } },
		/*20 Event*/ { { 'H', 0 }, { 's', 0 }, { 'c', TypeDefOrRef } },
		/*21 PropertyMap*/ { { 'i', 2 }, { 'i', 23 } },
		/*22 PropertyPtr*/ { { 'i', 23 } },
		/*23 Property*/ { { 'H', 0 }, { 's', 0 }, { 'b', 0 } },
		/*24 MethodSemantics*/ { { 'H', 0 }, { 'i', 6 }, { 'c', HasSemantics } },
		/*25 MethodImpl*/ { { 'i', 2 }, { 'c', MethodDefOrRef }, { 'c', MethodDefOrRef } },
		/*26 ModuleRef*/ { { 's', 0 } },
		/*27 TypeSpec*/ { { 'b', 0 } },
		/*28 ImplMap*/ { { 'H', 0 }, { 'c', MemberForwarded }, { 's', 0 }, { 'i', 26 } },
		/*29 FieldRVA*/ { { 'I', 0 }, { 'i', 4 } },
		/*30*/ {},
		/*31*/ {},
		/*32 Assembly*/ { { 'I', 0 }, { 'H', 0 }, { 'H', 0 }, { 'H', 0 }, { 'H', 0 }, { 'I', 0 }, { 'b', 0 }, { 's', 0 }, { 's', 0 } },
		/*33*/ { { 'I', 0 } },
		/*34*/ { { 'I', 0 }, { 'I', 0 }, { 'I', 0 } },
		/*35 AssemblyRef*/ { { 'H', 0 }, { 'H', 0 }, { 'H', 0 }, { 'H', 0 }, { 'I', 0 }, { 'b', 0 }, { 's', 0 }, { 's', 0 }, { 'b', 0 } },
		/*36*/ { { 'I', 0 }, { 'i', 35 } },
		/*37*/ { { 'I', 0 }, { 'I', 0 }, { 'I', 0 }, { 'i', 35 } },
		/*38 File*/ { { 'I', 0 }, { 's', 0 }, { 'b', 0 } },
		/*39 ExportedType*/ { { 'I', 0 }, { 'I', 0 }, { 's', 0 }, { 's', 0 }, { 'c', Implementation } },
		/*40 ManifestResource*/ { { 'I', 0 }, { 'I', 0 }, { 's', 0 }, { 'c', Implementation } },
		/*41 NestedClass*/ { { 'i', 2 }, { 'i', 2 } },
		/*42 GenericParam*/ { { 'H', 0 }, { 'H', 0 }, { 'c', TypeOrMethodDef }, { 's', 0 } },
		/*43 MethodSpec*/ { { 'c', MethodDefOrRef }, { 'b', 0 } },
		/*44 GenericParamConstraint*/ { { 'i', 42 }, { 'c', TypeDefOrRef } },
	};
	// There is no range check: t must lie between 0 and 44.
	return s [t];
}

// Tag bits and the tables whose sizes decide each coded index's width.
struct CodedRule {
	int bits;
	// Only the largest row count among these matters for the width, so their order here does not
	// follow the tag values.
	std::vector<int> tables;
};

const CodedRule &
coded_rule (int c)
{
	static const std::vector<CodedRule> r = {
		{ 2, { 4, 8, 23 } },
		{ 5, { 0, 1, 2, 4, 6, 8, 9, 10, 14, 17, 20, 23, 26, 27, 32, 35, 38, 39, 40 } },
		{ 3, { 1, 2, 6, 10 } },
		{ 2, { 2, 6, 32 } },
		{ 2, { 38, 35, 39 } },
		{ 1, { 4, 8 } },
		{ 1, { 4, 6 } },
		{ 2, { 2, 1, 27 } },
		{ 3, { 2, 1, 26, 6, 27 } },
		{ 1, { 6, 10 } },
		{ 1, { 20, 23 } },
		{ 2, { 0, 26, 35, 1 } },
		{ 1, { 2, 6 } },
	};
	return r [c];
}

void
put_bytes (std::vector<uint8_t> &d, uint32_t off, const std::string &s)
{
	// Grows the buffer when needed but never shrinks it, so bytes after the written range are
	// kept.
	if (d.size () < off + s.size ())
		d.resize (off + s.size ());
	memcpy (d.data () + off, s.data (), s.size ());
}

uint32_t
align4 (uint32_t v)
{
	// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
	return (v + 3) & ~3u;
}

} // namespace

void
put16 (std::vector<uint8_t> &d, uint32_t off, uint16_t v)
{
	// Low byte first, so 0x8664 is stored as 64 86. The buffer is not grown; both bytes must
	// already exist.
	d [off] = v;
	d [off + 1] = v >> 8;
}

void
put32 (std::vector<uint8_t> &d, uint32_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		d [off + i] = v >> (8 * i);
}

uint32_t
get32 (const std::vector<uint8_t> &d, uint32_t off)
{
	// The top byte is made unsigned before the shift, since a byte promoted to int would reach the
	// sign bit from 0x80 on.
	return d [off] | (d [off + 1] << 8) | (d [off + 2] << 16) | ((uint32_t) d [off + 3] << 24);
}

int
column_count (int table)
{
	return (int) schema (table).size ();
}

int
column_width (const Builder &b, int table, int col)
{
	const Col &c = schema (table) [col];
	switch (c.kind) {
	case 'I': return 4;
	case 'H': return 2;
	case 'B': return 1;
	case 'b': return b.blob_wide ? 4 : 2;
	case 's': return b.strings_wide ? 4 : 2;
	case 'g': return b.guid_wide ? 4 : 2;
	// Row indexes start at 1 with 0 for none, so 65535 rows still fit in two bytes.
	case 'i': return b.rows (c.arg) >= 65536 ? 4 : 2;
	default: {
		const CodedRule &r = coded_rule (c.arg);
		uint32_t max = 0;
		for (int t : r.tables)
			max = std::max (max, b.rows (t));
		// The tag bits leave less room for the row. With 2 bits the limit is 1 << 14: 16383 rows
		// fit in two bytes, as (16383 << 2) | 3 is 65535, while 16384 rows need four.
		return max >= (1u << (16 - r.bits)) ? 4 : 2;
	}
	}
}

Builder::Builder ()
{
	// The heap starts with one zero byte, so "test.dll" lands at offset 1 and "test" below at
	// offset 10. The 1 after the name is a 1-based index to the default GUID.
	tables [0] = { { 0, add_string ("test.dll"), 1, 0, 0 } };
	tables [32] = { { 0x8004, 1, 2, 3, 4, 0, 0, add_string ("test"), 0 } };
}

uint32_t
Builder::add_string (const std::string &s)
{
	// Equal strings are not shared; adding one twice gives two offsets.
	uint32_t off = (uint32_t) strings.size ();
	strings += s;
	strings.push_back ('\0');
	return off;
}

uint32_t
Builder::add_blob (const std::string &bytes)
{
	// The offset returned is that of the length prefix, not of the data. The prefix takes 1, 2 or
	// 4 bytes: a length of 200 is written as 80 C8, and 0x4000 as C0 00 40 00.
	uint32_t off = (uint32_t) blob.size ();
	size_t n = bytes.size ();
	if (n < 0x80) {
		blob.push_back ((char) n);
	} else if (n < 0x4000) {
		blob.push_back ((char) (0x80 | (n >> 8)));
		blob.push_back ((char) (n & 0xff));
	} else {
		blob.push_back ((char) (0xC0 | (n >> 24)));
		blob.push_back ((char) (n >> 16));
		blob.push_back ((char) (n >> 8));
		blob.push_back ((char) n);
	}
	blob += bytes;
	return off;
}

uint32_t
Builder::rows (int table) const
{
	// An entry in zero_rows wins over real rows, so a test can claim 70000 rows without creating
	// them. A count of 0 hides a table that has rows.
	auto z = zero_rows.find (table);
	if (z != zero_rows.end ())
		return z->second;
	auto t = tables.find (table);
	return t == tables.end () ? 0 : (uint32_t) t->second.size ();
}

std::vector<uint8_t>
Builder::build (Layout *out) const
{
	Layout l;
	// Table stream.
	std::string ts (24, '\0');
	ts [4] = 2; // major version
	ts [6] = (strings_wide ? 1 : 0) | (guid_wide ? 2 : 0) | (blob_wide ? 4 : 0);
	ts [7] = 1;
	uint64_t valid = 0;
	// The mask and the counts after it cover 64 tables, but rows are written just for the 45 with
	// a schema. A higher number given in zero_rows is therefore declared without any row data.
	for (int t = 0; t < 64; t++)
		if (rows (t))
			valid |= 1ull << t;
	for (int i = 0; i < 8; i++)
		ts [8 + i] = (char) (valid >> (8 * i));
	for (int t = 0; t < 64; t++) {
		if (!rows (t))
			continue;
		uint32_t n = rows (t);
		ts.append ((const char *) &n, 4);
	}
	for (int t = 0; t < 45; t++) {
		uint32_t n = rows (t);
		if (!n)
			continue;
		auto it = tables.find (t);
		bool zero = zero_rows.count (t) != 0;
		for (uint32_t r = 0; r < n; r++) {
			for (int c = 0; c < column_count (t); c++) {
				// With zero rows the iterator may be the end, so it must not be read. A row with
				// too few values makes at() throw; surplus values are ignored.
				uint32_t v = zero ? 0 : it->second [r].at (c);
				int w = column_width (*this, t, c);
				for (int i = 0; i < w; i++)
					ts.push_back ((char) (v >> (8 * i)));
			}
		}
	}
	while (ts.size () % 4)
		ts.push_back ('\0');

	std::vector<std::pair<std::string, std::string>> streams = {
		{ uncompressed ? "#-" : "#~", ts }, { "#Strings", strings }, { "#US", us }, { "#GUID", guid }, { "#Blob", blob }
	};
	for (auto &e : extra_streams)
		streams.push_back (e);
	// Padding comes before the sizes are recorded, so the stream headers count it and the next
	// stream starts on a four-byte boundary.
	for (auto &s : streams)
		while (s.second.size () % 4)
			s.second.push_back ('\0');

	// Metadata root.
	std::string md;
	md += "BSJB";
	// The explicit length is needed because the bytes contain zeros.
	md += std::string ("\x01\x00\x01\x00\x00\x00\x00\x00", 8);
	uint32_t vlen = (uint32_t) version.size ();
	md.append ((const char *) &vlen, 4);
	md += version;
	while (md.size () % 4)
		md.push_back ('\0');
	md += std::string (2, '\0');
	uint16_t ns = (uint16_t) streams.size ();
	md.append ((const char *) &ns, 2);
	// Data offsets count from the metadata root and lie behind all stream headers, so the headers
	// are measured first. "#~" takes 8 + 4 = 12 bytes; with the default streams and version the
	// first data offset is 32 + 76 = 108.
	uint32_t hdr_size = 0;
	for (auto &s : streams)
		hdr_size += 8 + align4 ((uint32_t) s.first.size () + 1);
	uint32_t data_off = (uint32_t) md.size () + hdr_size;
	std::vector<uint32_t> header_pos, data_pos;
	for (auto &s : streams) {
		header_pos.push_back ((uint32_t) md.size ());
		uint32_t sz = (uint32_t) s.second.size ();
		md.append ((const char *) &data_off, 4);
		md.append ((const char *) &sz, 4);
		md += s.first;
		md.push_back ('\0');
		while (md.size () % 4)
			md.push_back ('\0');
		data_pos.push_back (data_off);
		data_off += sz;
	}
	for (auto &s : streams)
		md += s.second;

	// Section: CLI header (136 bytes reserved), metadata, resources.
	const uint32_t file_align = 0x200, rva = 0x2000;
	uint32_t pe_off = 0x80;
	uint32_t opt_size = pe32plus ? 240 : 224;
	// Headers and the single 40-byte section entry end at 416, or 432 for PE32+, which is below
	// the 512 where the section data begins.
	uint32_t sect_table = pe_off + 24 + opt_size;
	uint32_t raw = file_align;
	uint32_t md_in_sect = 136;
	uint32_t res_in_sect = align4 (md_in_sect + (uint32_t) md.size ());
	uint32_t sect_size = res_in_sect + (uint32_t) resources.size ();
	// Rounds up to the file alignment, so 700 bytes occupy 1024.
	uint32_t sect_raw_size = (sect_size + file_align - 1) & ~(file_align - 1);

	std::vector<uint8_t> d (raw + sect_raw_size, 0);
	d [0] = 'M';
	d [1] = 'Z';
	put32 (d, 0x3c, pe_off);
	d [pe_off] = 'P';
	d [pe_off + 1] = 'E';
	put16 (d, pe_off + 4, pe32plus ? 0x8664 : 0x14c);
	put16 (d, pe_off + 6, 1);
	put16 (d, pe_off + 20, opt_size);
	put16 (d, pe_off + 22, 0x2102);
	uint32_t opt = pe_off + 24;
	put16 (d, opt, pe32plus ? 0x20B : 0x10B);
	uint32_t dirs = opt + (pe32plus ? 112 : 96);
	put32 (d, opt + (pe32plus ? 108 : 92), 16); // NumberOfRvaAndSizes
	put32 (d, opt + 32, 0x2000); // SectionAlignment
	put32 (d, opt + 36, file_align);
	// Directory entry 14 is the CLI header.
	put32 (d, dirs + 14 * 8, rva);
	put32 (d, dirs + 14 * 8 + 4, 72);
	memcpy (d.data () + sect_table, ".text\0\0\0", 8);
	put32 (d, sect_table + 8, sect_size);
	put32 (d, sect_table + 12, rva);
	put32 (d, sect_table + 16, sect_raw_size);
	put32 (d, sect_table + 20, raw);
	put32 (d, sect_table + 36, 0x60000020);

	uint32_t cli = raw;
	put32 (d, cli, 72);
	put16 (d, cli + 4, 2);
	put16 (d, cli + 6, 5);
	put32 (d, cli + 8, rva + md_in_sect);
	put32 (d, cli + 12, (uint32_t) md.size ());
	put32 (d, cli + 16, 1);
	// Without resources the directory stays zero, though the layout still reports where they would
	// begin.
	if (!resources.empty ()) {
		put32 (d, cli + 24, rva + res_in_sect);
		put32 (d, cli + 28, (uint32_t) resources.size ());
	}
	put_bytes (d, raw + md_in_sect, md);
	put_bytes (d, raw + res_in_sect, resources);

	l.pe_offset = pe_off;
	l.section_table = sect_table;
	l.section_raw = raw;
	l.section_rva = rva;
	l.cli_header = cli;
	l.metadata = raw + md_in_sect;
	l.metadata_size = (uint32_t) md.size ();
	for (size_t i = 0; i < streams.size (); i++) {
		// Keyed by name, so an extra stream named like an earlier one replaces it in the report
		// while both are in the file.
		l.stream_header [streams [i].first] = l.metadata + header_pos [i];
		l.stream_data [streams [i].first] = l.metadata + data_pos [i];
	}
	l.tables_header = l.stream_data [uncompressed ? "#-" : "#~"];
	l.resources = raw + res_in_sect;
	if (out)
		*out = l;
	return d;
}

} // namespace petest
