// Writes the seed images of the metadata fuzz target into the directory given.
#include <cstdio>
#include <string>

#include "../pe_builder.h"

// Builds a family of small images with petest::Builder and writes each to argv [1] as its seed
// name plus ".dll". Most seeds copy an earlier builder and change a few settings or tables, so a
// change to a base reaches each copy taken after it. Seeds with method bodies are built once early
// to learn where the resources block lands, then have their RVAs filled in before they are stored.
// The last loop does the final builds. The exit code is 2 without an argument and 1 at the first
// file that cannot be opened.
int
main (int argc, char **argv)
{
	if (argc < 2)
		return 2;
	using petest::Builder;
	std::vector<std::pair<std::string, Builder>> seeds;
	Builder minimal;
	seeds.push_back ({ "minimal", minimal });
	Builder rich;
	uint32_t sig = rich.add_blob (std::string ("\x06\x08", 2));
	// The index into tables is the metadata table number of ECMA-335, here 4 for Field. Cells
	// follow the column order of that table, and references between rows count from 1.
	rich.tables [4] = { { 1, rich.add_string ("f"), sig } };
	rich.tables [6] = { { 0, 0, 0, rich.add_string (".cctor"), sig, 1 } };
	rich.tables [2] = { { 0, rich.add_string ("<Module>"), 0, 0, 1, 1 } };
	// A coded index keeps the row above its tag bits. The scope (1 << 2) | 2 is 6: tag 2 selects
	// AssemblyRef, row 1, which is the mscorlib row added next.
	rich.tables [1] = { { (1 << 2) | 2, rich.add_string ("Object"), rich.add_string ("System") } };
	rich.tables [35] = { { 4, 0, 0, 0, 0, 0, rich.add_string ("mscorlib"), 0, 0 } };
	rich.tables [12] = { { (1 << 5) | 3, (1 << 3) | 2, sig } };
	// A four-byte little-endian length of 3, the data, then one zero to reach 8 bytes. The
	// explicit size keeps the zeros, and the split literal stops "abc" from being read as more hex
	// digits of the escape before it.
	rich.resources = std::string ("\x03\x00\x00\x00"
	                              "abc"
	                              "\x00",
	        8);
	seeds.push_back ({ "rich", rich });
	Builder wide = rich;
	wide.strings_wide = wide.blob_wide = wide.guid_wide = true;
	seeds.push_back ({ "wide", wide });
	Builder unc = rich;
	unc.uncompressed = true;
	unc.tables [5] = { { 1 } };
	seeds.push_back ({ "uncompressed", unc });
	Builder plus = rich;
	plus.pe32plus = true;
	seeds.push_back ({ "pe32plus", plus });
	// Members whose signatures, marshalling descriptor and method body the members target
	// decodes: a field with a FieldMarshal row, a property, a type spec, a method spec and a
	// stand-alone signature, and a fat body with a finally clause. The body lives in the
	// manifest resources block; a first build tells where that block lands.
	Builder members = rich;
	uint32_t msig = members.add_blob (std::string ("\x00\x01\x01\x08", 4)); // void (int)
	// Replaces the row copied from rich. The RVA in column 0 stays 0 until the layout is known.
	members.tables [6] = { { 0, 0, 0x96, members.add_string ("Body"), msig, 1 } };
	members.tables [8] = { { 0, 1, members.add_string ("a") } };
	members.tables [13] = { { (1 << 1) | 0, members.add_blob (std::string ("\x2a\x08\x00\x02", 4)) } };
	members.tables [17] = { { members.add_blob (std::string ("\x07\x02\x08\x0e", 4)) } };
	members.tables [21] = { { 1, 1 } };
	members.tables [23] = { { 0, members.add_string ("P"), members.add_blob (std::string ("\x28\x00\x08", 3)) } };
	members.tables [27] = { { members.add_blob (std::string ("\x1d\x08", 2)) } };
	members.tables [43] = { { (1 << 1) | 0, members.add_blob (std::string ("\x0a\x01\x08", 3)) } };
	// The 12-byte fat header gives a code size of 5 and local signature token 0x11000001, row 1 of
	// table 17 above. Five IL bytes and three of padding bring it to 20, because the clause
	// section must start on a four-byte boundary. That section is 16 bytes, a 4-byte header and
	// one 12-byte clause: try at 0 for 3 bytes, finally at 3 for 1. The total is 36, the 0x24 in
	// the length prefix below.
	const std::string body = std::string ("\x1b\x30\x08\x00\x05\x00\x00\x00\x01\x00\x00\x11"
	                                      "\x00\xde\x00\xdc\x2a\x00\x00\x00"
	                                      "\x01\x10\x00\x00\x02\x00\x00\x00\x03\x03\x00\x01\x00\x00\x00\x00",
	        36);
	members.resources = std::string ("\x24\x00\x00\x00", 4) + body;
	petest::Layout layout;
	members.build (&layout);
	// Turns the file offset of the block into an RVA and adds 4 to step over the length prefix.
	// This must come before the push_back, which stores a copy.
	members.tables [6][0][0] = layout.section_rva + (layout.resources - layout.section_raw) + 4;
	seeds.push_back ({ "members", members });
	// A module where every kind of row points at another: a generic class with a nested
	// class and a value type, constants of each owner kind, field RVA, layout and marshalling
	// rows, a property and an event with their methods, a platform call, an override, generic
	// parameters with constraints, custom attributes with arguments, security rows, exported
	// and forwarded types, a second module file, user strings and a body whose IL names
	// every kind of token.
	Builder graph;
	auto str = [&] (const char *text) { return graph.add_string (text); };
	auto bl = [&] (const std::string &bytes) { return graph.add_blob (bytes); };
	// Takes ints so that values above 0x7f can be listed without a narrowing error, and keeps zero
	// bytes, which a plain C string would end at.
	auto bytes = [] (std::initializer_list<int> v) {
		std::string r;
		for (int c : v)
			r.push_back ((char) c);
		return r;
	};
	uint32_t sample = str ("Sample"), system = str ("System");
	graph.tables [35] = { { 4, 0, 0, 0, 0, bl (bytes ({ 0xb7, 0x7a, 0x5c, 0x56, 0x19, 0x34, 0xe0, 0x89 })), str ("mscorlib"), 0, 0 },
		{ 1, 2, 3, 4, 1, bl (std::string (20, '\x11')), str ("Other, Version=1.0"), str ("fr-FR"),
		        bl (bytes ({ 1, 2, 3, 4 })) } };
	graph.tables [32] = { { 0x8004, 1, 2, 3, 4, 1, bl (std::string (32, '\x07')), str ("graph"), str ("en") } };
	graph.tables [1] = { { (1 << 2) | 2, str ("Object"), system }, { (1 << 2) | 2, str ("ValueType"), system },
		{ (1 << 2) | 2, str ("IDisposable"), system }, { (1 << 2) | 2, str ("ObsoleteAttribute"), system },
		{ (1 << 2) | 2, str ("EventHandler"), system }, { (1 << 2) | 3, str ("Nested"), 0 },
		{ (1 << 2) | 1, str ("Native"), str ("Interop") }, { 0, str ("Local"), sample } };
	// The last two columns are the first field and first method of a type; its range ends where
	// the next row's begins. So <Module> owns nothing, Gen`1 has fields 1 to 3 and methods 1 to 5,
	// Inner has only method 6, and Point has fields 4 to 6 and method 7. Adding a field or method
	// means shifting these starts.
	graph.tables [2] = { { 0, str ("<Module>"), 0, 0, 1, 1 },
		{ 0x00100101, str ("Gen`1"), sample, (1 << 2) | 1, 1, 1 },
		{ 0x00000002, str ("Inner"), 0, (1 << 2) | 1, 4, 6 },
		{ 0x00000109, str ("Point"), sample, (2 << 2) | 1, 4, 7 } };
	graph.tables [4] = { { 0x8056, str ("count"), bl (bytes ({ 6, 8 })) },
		{ 0x8056, str ("name"), bl (bytes ({ 6, 0x0e })) },
		{ 0x0116, str ("data"), bl (bytes ({ 6, 0x11, (4 << 2) | 0 })) },
		{ 0x1006, str ("x"), bl (bytes ({ 6, 8 })) },
		{ 0x1006, str ("s"), bl (bytes ({ 6, 0x0e })) },
		{ 0x1006, str ("arr"), bl (bytes ({ 6, 0x1d, 8 })) } };
	// The last column is the first parameter row, with ranges as in the type table: Get owns row
	// 1, Beep rows 2 and 3, and the 4 of the last two methods lies past the end, so they own none.
	graph.tables [6] = { { 0, 0, 0x1886, str (".ctor"), bl (bytes ({ 0x20, 0, 1 })), 1 },
		{ 0, 0, 0x0086, str ("Get"), bl (bytes ({ 0x30, 1, 1, 0x13, 0, 0x10, 0x1e, 0 })), 1 },
		{ 0, 0, 0x08c6, str ("get_Value"), bl (bytes ({ 0x20, 0, 8 })), 2 },
		{ 0, 0, 0x0886, str ("add_Changed"), bl (bytes ({ 0x20, 1, 1, 0x12, (5 << 2) | 1 })), 2 },
		{ 0, 0x80, 0x2096, str ("Beep"), bl (bytes ({ 0, 2, 2, 8, 0x0f, 0x0e })), 2 },
		{ 0, 0, 0x0096, str ("Run"), bl (bytes ({ 0, 0, 1 })), 4 },
		{ 0, 0, 0x01c6, str ("ToString"), bl (bytes ({ 0x20, 0, 0x0e })), 4 } };
	graph.tables [8] = { { 0x3000, 1, str ("code") }, { 0x2000, 2, str ("text") }, { 0, 0, str ("ret") } };
	graph.tables [9] = { { 2, (3 << 2) | 1 }, { 4, (3 << 2) | 1 } };
	graph.tables [10] = { { (1 << 3) | 1, str (".ctor"), bl (bytes ({ 0x20, 0, 1 })) },
		{ (4 << 3) | 1, str (".ctor"), bl (bytes ({ 0x20, 1, 1, 0x0e })) },
		{ (1 << 3) | 4, str ("Get"), bl (bytes ({ 0x20, 0, 0x13, 0 })) },
		{ (1 << 3) | 2, str ("Native"), bl (bytes ({ 0x06, 0x18 })) },
		{ (1 << 3) | 1, str ("ToString"), bl (bytes ({ 0x20, 0, 0x0e })) } };
	// Rows must ascend by their coded owner, since readers may binary search this table: the
	// owners here are 4, 5, 6, 8 and 9.
	graph.tables [11] = { { 0x08, 0, (1 << 2) | 0, bl (bytes ({ 0x2a, 0, 0, 0 })) },
		{ 0x02, 0, (1 << 2) | 1, bl (bytes ({ 1 })) },
		{ 0x0c, 0, (1 << 2) | 2, bl (bytes ({ 0, 0, 0x80, 0x3f })) },
		{ 0x0e, 0, (2 << 2) | 0, bl (bytes ({ 'h', 0, 'i', 0 })) },
		{ 0x12, 0, (2 << 2) | 1, bl (bytes ({ 0, 0, 0, 0 })) } };
	// The prolog 1, 0, then the string argument "hi" with its length, then a count of one named
	// argument: a boolean property called Error, set to true. It fits member reference 2, the
	// constructor taking a string.
	const std::string attr_value = bytes ({ 1, 0, 2, 'h', 'i', 1, 0, 0x54, 0x02, 5, 'E', 'r', 'r', 'o', 'r', 1 });
	graph.tables [12] = { { (1 << 5) | 1, (2 << 3) | 3, bl (attr_value) },
		{ (1 << 5) | 4, (1 << 3) | 2, bl (bytes ({ 1, 0, 0, 0 })) },
		{ (1 << 5) | 14, (2 << 3) | 3, bl (bytes ({ 1, 0, 0xff, 0, 0 })) },
		{ (2 << 5) | 0, (2 << 3) | 3, bl (attr_value) },
		{ (2 << 5) | 3, (2 << 3) | 3, bl (bytes ({ 1, 0, 0, 0, 0 })) },
		{ (2 << 5) | 9, (1 << 3) | 3, bl (bytes ({ 1, 0, 0, 0 })) },
		{ (1 << 5) | 10, (1 << 3) | 3, bl (bytes ({ 1, 0, 0, 0 })) } };
	graph.tables [13] = { { (1 << 1) | 1, bl (bytes ({ 0x14 })) },
		{ (2 << 1) | 1, bl (bytes ({ 0x2a, 0x15, 1, 0 })) },
		{ (4 << 1) | 0, bl (bytes ({ 0x03 })) },
		{ (5 << 1) | 0, bl (bytes ({ 0x17, 0x10 })) },
		{ (6 << 1) | 0, bl (bytes ({ 0x1e, 0x08, 0x08 })) } };
	graph.tables [14] = { { 2, (2 << 2) | 0, bl (bytes ({ '.', 1, 0x10, 'S', 'y', 's', 't', 'e', 'm', '.', 'P', 'e', 'r', 'm', 'i', 't', 1, 0 })) },
		{ 6, (5 << 2) | 1, bl (bytes ({ '<', 0, 'P', 0 })) },
		{ 8, (1 << 2) | 2, bl (bytes ({ '.', 0 })) } };
	graph.tables [15] = { { 4, 16, 4 } };
	graph.tables [16] = { { 0, 4 }, { 4, 5 }, { 8, 6 } };
	graph.tables [17] = { { bl (bytes ({ 0x07, 3, 0x08, 0x0e, 0x15, 0x12, (1 << 2) | 1, 1, 0x08 })) },
		{ bl (bytes ({ 0x00, 1, 0x08, 0x1c })) } };
	graph.tables [18] = { { 2, 1 } };
	graph.tables [20] = { { 0x200, str ("Changed"), (5 << 2) | 1 } };
	graph.tables [21] = { { 2, 1 } };
	graph.tables [23] = { { 0x1200, str ("Value"), bl (bytes ({ 0x28, 0, 8 })) } };
	graph.tables [24] = { { 0x08, 4, (1 << 1) | 0 }, { 0x02, 3, (1 << 1) | 1 } };
	graph.tables [25] = { { 2, (3 << 1) | 0, (5 << 1) | 1 }, { 4, (7 << 1) | 0, (5 << 1) | 1 } };
	graph.tables [26] = { { str ("user32.dll") } };
	// Row 1 is Gen`1 over int: (2 << 2) | 0 is type definition 2. Member reference 3 and the IL of
	// Run name these rows by position, so new ones belong at the end.
	graph.tables [27] = { { bl (bytes ({ 0x15, 0x12, (2 << 2) | 0, 1, 8 })) },
		{ bl (bytes ({ 0x1d, 0x1e, 0 })) },
		{ bl (bytes ({ 0x14, 0x08, 2, 1, 4, 1, 0 })) },
		{ bl (bytes ({ 0x0f, 0x11, (4 << 2) | 0 })) },
		{ bl (bytes ({ 0x1b, 0, 1, 0x08 })) } };
	graph.tables [28] = { { 0x0106, (5 << 1) | 1, str ("MessageBeep"), 1 } };
	graph.tables [38] = { { 0, str ("part.netmodule"), bl (bytes ({ 9, 9, 9, 9 })) }, { 1, str ("data.bin"), 0 } };
	graph.tables [39] = { { 0x00200001, 0, str ("Forwarded"), sample, (1 << 2) | 1 },
		{ 0x00000002, 0, str ("Deeper"), 0, (1 << 2) | 2 },
		{ 0x00000001, 0x02000002, str ("InPart"), sample, (1 << 2) | 0 } };
	// Sample.res has offset 0 and no implementation row, so it names the start of this image's own
	// resources block, the same bytes that hold the method body.
	graph.tables [40] = { { 0, 1, str ("Sample.res"), 0 }, { 0, 2, str ("other.res"), (1 << 2) | 1 } };
	graph.tables [41] = { { 3, 2 } };
	graph.tables [42] = { { 0, 0x14, (2 << 1) | 0, str ("T") }, { 0, 0x01, (2 << 1) | 1, str ("M") } };
	graph.tables [43] = { { (2 << 1) | 0, bl (bytes ({ 0x0a, 1, 8 })) }, { (3 << 1) | 1, bl (bytes ({ 0x0a, 1, 0x0e })) } };
	graph.tables [44] = { { 1, (3 << 2) | 1 }, { 2, (1 << 2) | 2 } };
	// The length byte counts the UTF-16 bytes plus one trailing flag byte: 5 characters give 10 +
	// 1 = 11, or 0x0b.
	graph.us += std::string ("\x0b"
	                         "h\0e\0l\0l\0o\0"
	                         "\x00",
	                    12) +
	        std::string ("\x05"
	                     "\xe9\x00!\x00"
	                     "\x01",
	                6);
	graph.guid += std::string (16, '\x5a');
	// The body of Run: a fat header with locals and two clauses (a finally and a typed catch).
	const std::string il = bytes ({ 0x00, 0x72, 0x01, 0, 0, 0x70, 0x26, 0x73, 0x01, 0, 0, 0x0a, 0x26,
	        0xd0, 0x01, 0, 0, 0x1b, 0x26, 0x7e, 0x01, 0, 0, 0x04, 0x45, 2, 0, 0, 0,
	        0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0xfe, 0x06, 0x02, 0, 0, 0x06, 0x26,
	        0x28, 0x01, 0, 0, 0x2b, 0x8c, 0x01, 0, 0, 0x01, 0x26, 0x28, 0x05, 0, 0, 0x0a,
	        0x26, 0xfe, 0x16, 0x02, 0, 0, 0x1b, 0x20, 0x10, 0, 0, 0, 0x8d, 0x08, 0, 0, 0x01,
	        0x26, 0xde, 0x05, 0xdc, 0x26, 0xde, 0x01, 0x00, 0x2a });
	// The last six bytes are the one-byte finally handler, the three-byte catch handler, a nop and
	// the ret. With 87 bytes of IL the try block is 81 long, and both leave instructions land on
	// the ret at 86.
	const uint32_t try_len = (uint32_t) il.size () - 6;
	std::string gbody = bytes ({ 0x1b, 0x30, 8, 0 });
	for (uint32_t v : { (uint32_t) il.size (), 0x11000001u })
		gbody += bytes ({ (int) (v & 0xff), (int) ((v >> 8) & 0xff), (int) ((v >> 16) & 0xff), (int) (v >> 24) });
	gbody += il;
	while (gbody.size () % 4)
		gbody.push_back ('\0');
	// Two small clauses after a 4-byte header. The finally handler sits at try_len; the catch
	// covers the try and that handler, so its length and handler offset are both try_len + 1.
	// Lengths here are single bytes, so try_len must stay below 255.
	gbody += bytes ({ 0x01, 4 + 2 * 12, 0, 0,
	        2, 0, 0, 0, (int) try_len, (int) try_len, 0, 1, 0, 0, 0, 0,
	        0, 0, 0, 0, (int) try_len + 1, (int) try_len + 1, 0, 3, 0x01, 0, 0, 0x01 });
	// Only the low byte of the length is written, so the body must stay under 256 bytes; it is 128
	// now.
	graph.resources = bytes ({ (int) gbody.size (), 0, 0, 0 }) + gbody;
	graph.build (&layout);
	const uint32_t body_rva = layout.section_rva + (layout.resources - layout.section_raw) + 4;
	// Indexes count from 0, so these are method rows 6 and 7, Run and ToString, which share one
	// body.
	graph.tables [6][5][0] = body_rva;
	graph.tables [6][6][0] = body_rva;
	graph.tables [29] = { { body_rva, 3 } };
	seeds.push_back ({ "graph", graph });
	Builder graph_unc = graph;
	graph_unc.uncompressed = true;
	// Tables 3 and 5 are the field and method pointer tables. Each maps every row to itself, so
	// they need as many rows as tables 4 and 6 have: six and seven.
	graph_unc.tables [3] = { { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 } };
	graph_unc.tables [5] = { { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 }, { 7 } };
	seeds.push_back ({ "graph-uncompressed", graph_unc });
	for (auto &s : seeds) {
		std::vector<uint8_t> d = s.second.build ();
		std::string path = std::string (argv [1]) + "/" + s.first + ".dll";
		FILE *f = fopen (path.c_str (), "wb");
		if (!f)
			return 1;
		fwrite (d.data (), 1, d.size (), f);
		fclose (f);
	}
	return 0;
}
