// What the debug-information tests share: core-library methods by name, an image's module GUID
// as the bytes a symbol file records, and a builder of symbol files byte by byte.
#ifndef ORVA_TESTS_DEBUG_TEST_SUPPORT_H
#define ORVA_TESTS_DEBUG_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "metadata/loader/metadata-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"

inline OrvaMethod *
object_method (const char *name, int params)
{
	OrvaMethod *m = orva_class_get_method_from_name (orva_defaults.object_class, name, params);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

// The GUID bytes behind the image's GUID text, whose first three groups are byte-swapped.
inline std::vector<uint8_t>
guid_of (OrvaImage *image)
{
	std::string hex;
	for (const char *p = image->guid; *p; ++p)
		if (*p != '-')
			hex += *p;
	std::vector<uint8_t> b (16);
	for (int i = 0; i < 16; ++i)
		b [i] = (uint8_t) std::stoi (hex.substr (2 * i, 2), nullptr, 16);
	std::swap (b [0], b [3]);
	std::swap (b [1], b [2]);
	std::swap (b [4], b [5]);
	std::swap (b [6], b [7]);
	return b;
}

namespace kdx {

typedef std::vector<uint8_t> Bytes;

inline void
put32 (Bytes &b, size_t at, uint32_t v)
{
	for (int k = 0; k < 4; ++k)
		b [at + k] = (uint8_t) (v >> (8 * k));
}

inline void
number (Bytes &b, uint32_t v)
{
	do {
		uint8_t byte = v & 0x7f;
		v >>= 7;
		b.push_back (v ? byte | 0x80 : byte);
	} while (v);
}

inline Bytes
cat (std::initializer_list<Bytes> parts)
{
	Bytes p;
	for (auto &part : parts)
		p.insert (p.end (), part.begin (), part.end ());
	return p;
}

inline Bytes
nums (std::initializer_list<uint32_t> values)
{
	Bytes p;
	for (uint32_t v : values)
		number (p, v);
	return p;
}

// Line-program opcodes (opcode base 10).
inline Bytes
op (uint8_t opcode, uint32_t operand)
{
	Bytes p = { opcode };
	number (p, operand);
	return p;
}
const Bytes copy = { 1 };
const Bytes end_sequence = { 0, 1, 1 };
const Bytes hidden_toggle = { 0, 1, 0x40 };
// The line number of a hidden row.
const uint32_t HIDDEN = 0xfeefee;
inline Bytes
advance_pc (uint32_t n)
{
	return op (2, n);
}
inline Bytes
advance_line (int32_t n)
{
	return op (3, (uint32_t) n);
}
inline Bytes
set_file (uint32_t n)
{
	return op (4, n);
}

struct Block {
	uint32_t type, parent, start, end;
};

struct Local {
	uint32_t index;
	std::string name;
	uint32_t block;
};

struct Method {
	uint32_t token;
	Bytes program; // the line program and what follows it (columns, end positions)
	uint32_t flags = 0;
	std::vector<Block> blocks;
	std::vector<Local> locals;
	Bytes raw_blocks, raw_locals; // when given, written instead of the tables above

	Method (uint32_t token, Bytes program, uint32_t flags = 0)
	    : token (token), program (program), flags (flags) {}
};

// A symbol file: header, offset table (line base -1, line range 4 unless changed, opcode base 10),
// method table, source files "a.cs", "b.cs", then per method its scope blocks, locals, data and
// line program.
struct File {
	Bytes guid;
	uint32_t major = 50, minor = 0;
	uint32_t line_range = 4;
	std::vector<Method> methods;

	Bytes bytes () const
	{
		const size_t header = 32 + 4 * 19;
		Bytes b (header);
		put32 (b, 0, 0xFD7FA614);
		put32 (b, 4, 0x45E82623);
		put32 (b, 8, major);
		put32 (b, 12, minor);
		memcpy (&b [16], guid.data (), 16);
		auto word = [&] (int i, uint32_t v) { put32 (b, 32 + 4 * i, v); };
		word (9, (uint32_t) methods.size ());
		word (10, (uint32_t) header);
		word (16, (uint32_t) -1);
		word (17, line_range);
		word (18, 10);
		size_t method_table = b.size ();
		b.resize (b.size () + 12 * methods.size ());
		size_t source_table = b.size ();
		word (7, (uint32_t) source_table);
		b.resize (b.size () + 16);
		const char *names [] = { "a.cs", "b.cs" };
		for (int f = 0; f < 2; ++f) {
			put32 (b, source_table + 8 * f + 4, (uint32_t) b.size ());
			number (b, 4);
			b.insert (b.end (), names [f], names [f] + 4);
			b.resize (b.size () + 16, (uint8_t) (0x10 + f)); // language
			b.resize (b.size () + 16, (uint8_t) (0x20 + f)); // hash
		}
		for (size_t i = 0; i < methods.size (); ++i) {
			const Method &m = methods [i];
			uint32_t blocks = (uint32_t) b.size ();
			b.insert (b.end (), m.raw_blocks.begin (), m.raw_blocks.end ());
			if (m.raw_blocks.empty ())
				number (b, (uint32_t) m.blocks.size ());
			for (const Block &k : m.raw_blocks.empty () ? m.blocks : std::vector<Block> ()) {
				number (b, k.type);
				number (b, k.parent);
				number (b, k.start);
				number (b, k.end);
			}
			uint32_t locals = (uint32_t) b.size ();
			b.insert (b.end (), m.raw_locals.begin (), m.raw_locals.end ());
			if (m.raw_locals.empty ())
				number (b, (uint32_t) m.locals.size ());
			for (const Local &l : m.raw_locals.empty () ? m.locals : std::vector<Local> ()) {
				number (b, l.index);
				number (b, (uint32_t) l.name.size ());
				b.insert (b.end (), l.name.begin (), l.name.end ());
				number (b, l.block);
			}
			size_t entry = method_table + 12 * i;
			put32 (b, entry, m.token);
			put32 (b, entry + 4, (uint32_t) b.size ());
			Bytes data = nums ({ 0, locals, 0, blocks, 0, 0, m.flags });
			b.insert (b.end (), data.begin (), data.end ());
			put32 (b, entry + 8, (uint32_t) b.size ());
			b.insert (b.end (), m.program.begin (), m.program.end ());
		}
		return b;
	}
};

} // namespace kdx

#endif
