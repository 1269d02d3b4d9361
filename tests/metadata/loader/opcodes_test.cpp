// The IL opcode table, instruction decoding and the basic-block splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/types/basic-block.h"

namespace {

struct Decoding {
	std::vector<guint8> bytes;
	int value; // orva_opcode_value
	// The position ends on the last opcode byte, not past it: 0 for a one-byte opcode, 1 after a
	// prefix. An invalid second byte also moves it, while a lone 0xFE leaves it at 0.
	int advanced; // bytes the position moved
	// Counts the operand too, and is -1 when the operand runs past the end, even though the opcode
	// itself still decodes.
	int size; // orva_opcode_size
	const char *name;
};

TEST (Opcodes, Decodings)
{
	// A switch takes 1 + 4 + 4 * count bytes: two targets need 13, so 12 bytes fail. Counts
	// 0x3FFFFFFF and 0xFFFFFFFF would both wrap to a size of 1 in 32-bit arithmetic and seem to
	// fit. Two-byte opcodes share one numbering, FE 01 being 256 + 1 and F0 13 being 312, so FE 30
	// taken as 256 + 48 = 304 would name some other row.
	const Decoding cases [] = {
		{ { 0x00 }, ORVA_CEE_NOP, 0, 1, "nop" },
		{ { 0xFE, 0x01 }, 257, 1, 2, "ceq" },
		{ { 0xFE, 0x24 }, ORVA_CEE_ENDMAC, 1, 2, "endmac" },
		{ { 0xFE, 0x09, 0x01, 0x00 }, ORVA_CEE_LDARG, 1, 4, "ldarg" },
		{ { 0x21, 1, 2, 3, 4, 5, 6, 7, 8 }, ORVA_CEE_LDC_I8, 0, 9, "ldc.i8" },
		{ { 0x45, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, ORVA_CEE_SWITCH, 0, 13, "switch" },
		{ { 0xFE, 0x12, 0x04 }, ORVA_CEE_UNALIGNED, 1, 3, "unaligned." },
		{ { 0x72, 1, 0, 0, 0x70 }, ORVA_CEE_LDSTR, 0, 5, "ldstr" },
		// The wrapper-only family keeps the encoding its emitters use: a 32-bit operand or none.
		{ { 0xF0, 0x00, 1, 0, 0, 0 }, ORVA_CEE_ORVA_ICALL, 1, 6, "orva_icall" },
		{ { 0xF0, 0x0F }, ORVA_CEE_ORVA_DYN_CALL, 1, 2, "orva_dyn_call" },
		{ { 0xF0, 0x13, 1, 0, 0, 0 }, 312, 1, 6, "orva_jit_icall_addr" },
		{ { 0xF0, 0x06, 1, 0, 0, 0 }, ORVA_CEE_ORVA_LDNATIVEOBJ, 1, 6, "orva_ldnativeobj" },
		// Invalid second bytes name nothing, rather than aliasing another row.
		{ { 0xFE, 0x25 }, -1, 1, -1, nullptr },
		{ { 0xFE, 0x30 }, -1, 1, -1, nullptr },
		{ { 0xF0, 0x14 }, -1, 1, -1, nullptr },
		{ { 0xF0, 0x20 }, -1, 1, -1, nullptr },
		// Truncated instructions.
		{ { 0xFE }, -1, 0, -1, nullptr },
		{ { 0x20, 1, 2, 3 }, ORVA_CEE_LDC_I4, 0, -1, "ldc.i4" },
		{ { 0x45, 2, 0, 0 }, ORVA_CEE_SWITCH, 0, -1, "switch" },
		{ { 0x45, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, ORVA_CEE_SWITCH, 0, -1, "switch" },
		{ { 0x45, 0xFF, 0xFF, 0xFF, 0x3F }, ORVA_CEE_SWITCH, 0, -1, "switch" },
		{ { 0x45, 0xFF, 0xFF, 0xFF, 0xFF }, ORVA_CEE_SWITCH, 0, -1, "switch" },
	};
	for (const Decoding &c : cases) {
		SCOPED_TRACE (testing::PrintToString (c.bytes));
		const guint8 *start = c.bytes.data (), *end = start + c.bytes.size ();
		const guint8 *ip = start;
		EXPECT_EQ (orva_opcode_value (&ip, end), c.value);
		EXPECT_EQ (ip - start, c.advanced);
		EXPECT_EQ (orva_opcode_size (start, end), c.size);
		ip = start;
		// The odd start value shows that the opcode is written even when the size comes back as
		// -1.
		int value = 12345;
		EXPECT_EQ (orva_opcode_value_and_size (&ip, end, &value), c.size);
		EXPECT_EQ (value, c.value);
		if (c.name) {
			EXPECT_STREQ (orva_opcode_name (c.value), c.name);
		}
	}
	// Start equals end here; the byte only gives the empty range a valid address.
	const guint8 empty = 0;
	const guint8 *ip = &empty;
	EXPECT_EQ (orva_opcode_value (&ip, &empty), -1);
}

TEST (Opcodes, TableRows)
{
	// Each row stores its own index, so a decoded value can index the table directly. The row at
	// ORVA_CEE_LAST, checked after the loop, is an extra one whose value and argument are zero.
	for (int i = 0; i < ORVA_CEE_LAST; ++i) {
		EXPECT_EQ (orva_opcodes [i].value, i);
		EXPECT_LE (orva_opcodes [i].argument, ORVA_INLINE_I8);
		EXPECT_LE (orva_opcodes [i].flow_type, ORVA_FLOW_META);
	}
	EXPECT_EQ (orva_opcodes [ORVA_CEE_LAST].argument, 0);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_LAST].value, 0);
	EXPECT_STREQ (orva_opcode_name (0x24), "unused99");
	EXPECT_STREQ (orva_opcode_name (0xFF), "prefixref");
	EXPECT_STREQ (orva_opcode_name (0xE0), "conv.u");
	EXPECT_STREQ (orva_opcode_name (0xA5), "unbox.any");
	EXPECT_STREQ (orva_opcode_name (256 + 0x1E), "readonly.");
	EXPECT_EQ (orva_opcodes [ORVA_CEE_BR_S].flow_type, ORVA_FLOW_BRANCH);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_SWITCH].flow_type, ORVA_FLOW_COND_BRANCH);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_THROW].flow_type, ORVA_FLOW_ERROR);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_NEWOBJ].flow_type, ORVA_FLOW_CALL);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_ENDFILTER].flow_type, ORVA_FLOW_RETURN);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_ORVA_RETOBJ].flow_type, ORVA_FLOW_RETURN);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_ORVA_LDNATIVEOBJ].flow_type, ORVA_FLOW_NEXT);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_TAIL].flow_type, ORVA_FLOW_META);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_CONSTRAINED].argument, ORVA_INLINE_TYPE);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_LDTOKEN].argument, ORVA_INLINE_TOK);
	EXPECT_EQ (orva_opcodes [ORVA_CEE_CALLI].argument, ORVA_INLINE_SIG);
}

// ---- splitter ----

struct Clause {
	// Byte offsets and lengths within the code. A filter runs from filter_offset up to
	// handler_offset, as 3 to 6 in the filter case; the other cases leave filter_offset at 0.
	guint32 flags, try_offset, try_len, handler_offset, handler_len, filter_offset;
};

struct Block {
	// Half-open: a block covers start up to but not including end, so end equals the next block's
	// start.
	int start, end;
	bool dead;
	// Order counts in the comparison: the fall-through block comes first, then the targets, as in
	// { 3, 4 } for a conditional branch at 1 whose target is 4.
	std::vector<int> successors; // start offsets
	bool operator== (const Block &o) const
	{
		return start == o.start && end == o.end && dead == o.dead && successors == o.successors;
	}
};

// GoogleTest finds this through the argument's namespace, so a failed comparison prints a block as
// [2,3 dead -> 3] instead of raw bytes.
std::ostream &
operator<< (std::ostream &os, const Block &b)
{
	os << "[" << b.start << "," << b.end << (b.dead ? " dead" : "") << " ->";
	for (int s : b.successors)
		os << " " << s;
	return os << "]";
}

struct SplitResult {
	std::vector<Block> blocks;
	std::string error;
};

// Runs the splitter on bare code bytes and turns its linked blocks into plain values. It checks
// here what must hold for each successful split, so the cases need only list blocks: they start at
// 0, follow each other without gaps and end at the code size.
SplitResult
split (const std::vector<guint8> &code, const std::vector<Clause> &clauses = {})
{
	std::vector<OrvaExceptionClause> cl (clauses.size ());
	for (size_t i = 0; i < clauses.size (); ++i) {
		cl [i].flags = clauses [i].flags;
		cl [i].try_offset = clauses [i].try_offset;
		cl [i].try_len = clauses [i].try_len;
		cl [i].handler_offset = clauses [i].handler_offset;
		cl [i].handler_len = clauses [i].handler_len;
		cl [i].data.filter_offset = clauses [i].filter_offset;
	}
	// Zeroed first, so fields not set below are 0. Code and clauses are borrowed pointers into
	// vectors that outlive the call.
	OrvaMethodHeader header{};
	header.code = code.data ();
	header.code_size = (guint32) code.size ();
	header.num_clauses = (guint32) cl.size ();
	header.clauses = cl.data ();
	OrvaError error;
	orva_error_init (&error);
	SplitResult r;
	OrvaSimpleBasicBlock *first = orva_basic_block_split_header (nullptr, &header, &error);
	if (!first) {
		EXPECT_EQ (orva_error_get_error_code (&error), ORVA_ERROR_NOT_VERIFIABLE);
		r.error = orva_error_get_message (&error);
		orva_error_cleanup (&error);
		return r;
	}
	EXPECT_TRUE (orva_error_ok (&error));
	int prev_end = 0;
	for (OrvaSimpleBasicBlock *bb = first; bb; bb = bb->next) {
		EXPECT_EQ (bb->start, prev_end);
		prev_end = bb->end;
		Block b{ bb->start, bb->end, (bool) bb->dead, {} };
		// Successors are recorded as start offsets, since the block pointers are of no use once
		// the list is freed below.
		for (OrvaegSList *l = bb->successors; l; l = l->next)
			b.successors.push_back (((OrvaSimpleBasicBlock *) l->data)->start);
		r.blocks.push_back (b);
	}
	EXPECT_EQ (prev_end, (int) code.size ());
	orva_basic_block_free (first);
	return r;
}

struct SplitCase {
	const char *what;
	std::vector<guint8> code;
	std::vector<Clause> clauses;
	std::vector<Block> blocks;
	// Null when the split should succeed; otherwise the exact message, and blocks is left empty.
	const char *error;
};

enum : guint8 {
	NOP = 0x00,
	LDARG0 = 0x02,
	LDC0 = 0x16,
	LDC1 = 0x17,
	POP = 0x26,
	RET = 0x2A,
	BR_S = 0x2B,
	BRTRUE_S = 0x2D,
	BR = 0x38,
	SWITCH = 0x45,
	THROW = 0x7A,
	ENDFINALLY = 0xDC,
	LEAVE_S = 0xDE,
};

// Branch targets count from the end of the instruction. br.s 1 at 0 ends at 2 and goes to 3, so
// byte 2 is dead, though its block keeps its edge to 3. br.s -3 at 2 ends at 4 and goes to 1,
// which cuts its own block in two: [0,1) falls into [1,4), which loops to itself. The switch at 1
// is 13 bytes long, so its displacements 1 and 2 mean 15 and 16.
TEST (BasicBlocks, Cases)
{
	// Messages give a bad target in hex: displacement F0 after a two-byte branch is 2 - 16 = -14,
	// printed as fffffff2. A switch without targets at the end of the code still falls through, to
	// offset 5, which is past the last byte and so an error.
	const SplitCase cases [] = {
		{ "single ret", { RET }, {}, { { 0, 1, false, {} } }, nullptr },
		{ "branch over a dead instruction",
		        { BR_S, 1, NOP, RET }, {},
		        { { 0, 2, false, { 3 } }, { 2, 3, true, { 3 } }, { 3, 4, false, {} } }, nullptr },
		{ "conditional branch falls through",
		        { LDARG0, BRTRUE_S, 1, RET, RET }, {},
		        { { 0, 3, false, { 3, 4 } }, { 3, 4, false, {} }, { 4, 5, false, {} } }, nullptr },
		{ "backward branch inside its own block",
		        { NOP, NOP, BR_S, (guint8) -3 }, {},
		        { { 0, 1, false, { 1 } }, { 1, 4, false, { 1 } } }, nullptr },
		{ "long branch",
		        { BR, 1, 0, 0, 0, NOP, RET }, {},
		        { { 0, 5, false, { 6 } }, { 5, 6, true, { 6 } }, { 6, 7, false, {} } }, nullptr },
		{ "switch",
		        { LDARG0, SWITCH, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, RET, RET, RET }, {},
		        { { 0, 14, false, { 14, 15, 16 } }, { 14, 15, false, {} }, { 15, 16, false, {} }, { 16, 17, false, {} } },
		        nullptr },
		{ "switch back into its own block",
		        { NOP, LDARG0, SWITCH, 1, 0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF, RET }, {},
		        { { 0, 1, false, { 1 } }, { 1, 11, false, { 11, 1 } }, { 11, 12, false, {} } }, nullptr },
		{ "throw ends a block",
		        { LDC0, THROW, NOP, RET }, {},
		        { { 0, 2, false, {} }, { 2, 4, true, {} } }, nullptr },
		{ "handler that no branch reaches stays live",
		        // try { nop; leave.s end } finally { endfinally } end: ret
		        { NOP, LEAVE_S, 1, ENDFINALLY, RET },
		        { { ORVA_EXCEPTION_CLAUSE_FINALLY, 0, 3, 3, 1, 0 } },
		        { { 0, 3, false, { 4 } }, { 3, 4, false, {} }, { 4, 5, false, {} } }, nullptr },
		{ "filter start stays live",
		        { NOP, LEAVE_S, 3, LDC1, 0xFE, 0x11, POP, LEAVE_S, 0, RET },
		        { { ORVA_EXCEPTION_CLAUSE_FILTER, 0, 3, 6, 3, 3 } },
		        // The filter's endfilter does not end its block: the filter keeps its fall-through edge.
		        { { 0, 3, false, { 6 } }, { 3, 6, false, { 6 } }, { 6, 9, false, { 9 } }, { 9, 10, false, {} } }, nullptr },
		{ "branch target outside the code", { BR_S, 5, RET }, {}, {}, "Invalid instruction target 7" },
		{ "negative branch target", { BR_S, 0xF0, RET }, {}, {}, "Invalid instruction target fffffff2" },
		{ "branch into the middle of an instruction",
		        { BR_S, 1, 0x20, 1, 0, 0, 0, RET }, {},
		        { { 0, 2, false, { 3 } }, { 2, 3, true, { 3 } }, { 3, 8, false, {} } }, nullptr },
		{ "truncated last instruction", { NOP, 0x20, 1, 0 }, {}, {}, "Invalid instruction 20" },
		{ "invalid opcode", { 0xFE, 0x40 }, {}, {}, "Invalid instruction fe" },
		{ "switch target past the end",
		        { SWITCH, 1, 0, 0, 0, 9, 0, 0, 0, RET }, {}, {}, "Invalid switch instruction 0" },
		{ "negative switch target",
		        { SWITCH, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, RET }, {}, {}, "Invalid switch instruction 0" },
		{ "switch as the last instruction", { SWITCH, 0, 0, 0, 0 }, {}, {}, "Invalid instruction target 5" },
		{ "clause outside the code",
		        { NOP, RET }, { { 0, 0, 1, 7, 1, 0 } }, {}, "Invalid instruction target 7" },
	};
	for (const SplitCase &c : cases) {
		SCOPED_TRACE (c.what);
		SplitResult r = split (c.code, c.clauses);
		if (c.error) {
			EXPECT_EQ (r.error, c.error);
			EXPECT_TRUE (r.blocks.empty ());
		} else {
			EXPECT_EQ (r.error, "");
			EXPECT_EQ (r.blocks, c.blocks);
		}
	}
}

TEST (BasicBlocks, ManyBlocksStayOrdered)
{
	// A chain of forward branches, each to the instruction after the next: every split lands in
	// a different part of the tree.
	std::vector<guint8> code;
	const int n = 200;
	// Displacement 0 makes the target the instruction that follows, 2 * i + 2, the same as the
	// fall-through, so both must lead to one block. Nothing is pushed for brtrue.s to test:
	// splitting looks at control flow and not at the stack.
	for (int i = 0; i < n; ++i) {
		code.push_back (BRTRUE_S);
		code.push_back (0);
	}
	code.push_back (RET);
	SplitResult r = split (code);
	ASSERT_EQ (r.error, "");
	// One block for each branch and one for the final ret, 201 in all; stopping here on a mismatch
	// keeps the indexing below in range.
	ASSERT_EQ (r.blocks.size (), (size_t) n + 1);
	for (int i = 0; i < n; ++i) {
		EXPECT_EQ (r.blocks [i].start, 2 * i);
		EXPECT_FALSE (r.blocks [i].dead);
	}
}

} // namespace
