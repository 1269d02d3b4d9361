// Whole methods, one per family, against their IR text in goldens/ (the verifier runs after
// each). ORVA_UPDATE_GOLDENS=1 rewrites the files instead of comparing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/common/golden.h"
#include "tests/mini/front-end/loads-stores/loads_stores_support.h"

namespace {

// One row of the table: the method to translate, the options added to the compile, and the name
// that selects its .ir file.
struct Golden {
	const char *name;
	std::vector<OrvaType *> params, locals;
	std::vector<guint8> il;
	std::vector<ClauseSpec> clauses;
	guint32 opt;
	bool init_locals;
};

// Without ORVA_TEST_SOURCE_DIR the path is relative to the current directory, so the test then has
// to be started from the top of the source tree.
std::string
golden_path (const char *name)
{
	const char *top = getenv ("ORVA_TEST_SOURCE_DIR");
	return std::string (top ? top : ".") + "/tests/mini/front-end/loads-stores/goldens/" + name + ".ir";
}

// Translates one row and compares the text. A failed ASSERT returns from this function alone, so
// the caller's loop goes on to the next row, and the trace names the row that failed.
void
check (const Golden &g)
{
	SCOPED_TRACE (g.name);
	F3 f;
	f.t.params = g.params;
	f.t.locals = g.locals;
	f.t.il = g.il;
	f.t.clauses = g.clauses;
	// The inputs have to be set before this call, and the compile and method header are changed
	// after it, when they exist, but before run () uses them.
	f.t.prepare ();
	f.cfg ()->opt |= g.opt;
	((OrvaMethodWrapper *) f.t.method)->header->init_locals = g.init_locals;
	ASSERT_GE (f.t.run (), 0) << f.t.message;
	ASSERT_TRUE (f.t.verified) << f.t.verify_message;
	check_golden_file (golden_path (g.name), f.t.text ());
}

// Writes the token in little-endian order at the given offsets of a copy of the code: 0x02000020
// becomes 20 00 00 02. An offset is that of the operand, one past a one-byte opcode, and four
// bytes must already be there.
std::vector<guint8>
tok (std::vector<guint8> il, guint32 token, std::initializer_list<size_t> at)
{
	for (size_t p : at)
		for (int i = 0; i < 4; ++i)
			il [p + i] = (guint8) (token >> (8 * i));
	return il;
}

TEST (Goldens, WholeMethods)
{
	F3Handlers outer;
	OrvaType *i4 = type_for_stack (S_I4), *i8 = type_for_stack (S_I8), *r8 = type_for_stack (S_R8);
	OrvaType *o = type_for_stack (S_OBJ), *b = harness_type (ORVA_TYPE_BOOLEAN);
	// Branch distances count from the end of the branching instruction. In the switch row the
	// instruction starts at 1 and its table ends at 14, so distances 3 and 6 lead to 17 and 20,
	// and other values fall through to 14. In try_finally the protected code is bytes 0 to 3 and
	// the handler is the three bytes from 4.
	const Golden goldens [] = {
		{ "int_arith", { i4, i4 }, { i4 }, { 0x02, 0x03, 0x5A, 0x02, 0x58, 0x03, 0x19, 0x5B, 0x59, 0x0A, 0x2A }, {}, 0, true },
		{ "long_arith", { i8, i8 }, { i8 }, { 0x02, 0x03, 0x58, 0x02, 0x59, 0x03, 0x5F, 0x0A, 0x2A }, {}, 0, true },
		{ "double_arith", { r8, r8 }, { r8 }, { 0x02, 0x03, 0x5A, 0x02, 0x03, 0x5B, 0x58, 0x0A, 0x2A }, {}, 0, true },
		// conv.r8, conv.i4, conv.u1, conv.i2, conv.r4 then conv.r8
		{ "conversions", { i4, r8 }, { i4, r8 }, { 0x02, 0x6C, 0x0B, 0x03, 0x69, 0x0A, 0x02, 0xD2, 0x0A, 0x02, 0x68, 0x0A, 0x03, 0x6B, 0x6C, 0x0B, 0x2A }, {}, 0, true },
		{ "compare_branch", { i4, i4 }, { i4 }, { 0x02, 0x03, 0x2F, 0x02, 0x17, 0x0A, 0x2A }, {}, 0, true },
		{ "switch", { i4 }, { i4 },
		        { 0x02, 0x45, 0x02, 0, 0, 0, 0x03, 0, 0, 0, 0x06, 0, 0, 0, 0x16, 0x0A, 0x2A, 0x17, 0x0A, 0x2A, 0x18, 0x0A, 0x2A }, {}, 0, true },
		{ "conditional_join", { b, i4, i4 }, { i4 }, { 0x02, 0x2C, 0x03, 0x03, 0x2B, 0x01, 0x04, 0x0A, 0x2A }, {}, 0, true },
		{ "try_finally", {}, { i4 }, { 0x17, 0x0A, 0xDE, 0x03, 0x18, 0x0A, 0xDC, 0x2A }, { { 2, 0, 4, 4, 3, 0 } }, 0, true },
		{ "locals_init", {}, { i4, i8, o, r8 }, { 0x2A }, {}, 0, true },
		{ "locals_noinit", {}, { i4, i8, o, r8 }, { 0x2A }, {}, ORVA_OPT_UNSAFE, false },
	};
	for (const Golden &g : goldens)
		check (g);
}

TEST (Goldens, StructCopies)
{
	F3Handlers outer;
	OrvaClass *s = f3_struct ("S12", 12, 0x02000020);
	// Three ways to copy the struct: ldobj then stobj between the two arguments, cpobj between
	// them, and ldobj into local 0. The opcodes stand at 2, 7, 14 and 20, so their tokens start at
	// 3, 8, 15 and 21.
	std::vector<guint8> il = tok ({ 0x02, 0x03, 0x71, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0x02, 0x03, 0x70, 0, 0, 0, 0, 0x02, 0x71, 0, 0,
	                                      0, 0, 0x0A, 0x2A },
	        0x02000020, { 3, 8, 15, 21 });
	Golden g = { "struct_copies", { &s->this_arg, &s->this_arg }, { &s->byval_arg }, il, {}, ORVA_OPT_INTRINS, true };
	// check() resets the doubles: the struct goes in again inside.
	SCOPED_TRACE (g.name);
	F3 f;
	f3 ().classes_by_token [0x02000020] = s;
	test_value_sizes () [s] = 12;
	f.t.params = g.params;
	f.t.locals = g.locals;
	f.t.il = g.il;
	f.t.prepare ();
	f.cfg ()->opt |= g.opt;
	ASSERT_GE (f.t.run (), 0) << f.t.message;
	check_golden_file (golden_path (g.name), f.t.text ());
}

} // namespace
