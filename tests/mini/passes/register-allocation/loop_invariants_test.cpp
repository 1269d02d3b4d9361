// Loop-invariant code motion over small loops in the IR text form: BB0 enters the loop headed by
// BB1, whose body BB2 jumps back. Each case lists what the preheader holds afterwards and what
// stays in the loop.
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>

#include "metadata/runtime/object-internals.h"
#include "metadata/types/method-header.h"
#include "mini/passes/dominance.h"
#include "mini/passes/loop-invariants.h"
#include "tests/mini/passes/register-allocation/opt_regs_support.h"
#include "tests/mini/translator_harness.h"

// Builds small counted loops as IR text, runs the hoisting pass on them and compares the text of
// the preheader and the loop with exact expectations. A case's fragments go into a fixed frame of
// blocks, VarMethod parses the result and holds its variables, and the frame's own instructions
// are taken out of the dumps before the comparison. Dominators, then natural loops, are computed
// before the pass runs. The assertion ties the array layout to the offset spelled 12 and 0xc in
// the IR, so a moved field stops the build here.
static_assert (offsetof (OrvaArray, max_length) == 12, "the cases name the length at 12");

namespace {

// The instruction strings are runs of whole lines, each ending in a newline, because the fragments
// are joined with nothing between them. Expectations are compared as exact text, order included.
struct LicmCase {
	const char *name;
	const char *pre; // preheader instructions before its branch
	const char *header; // header instructions before the loop test
	const char *body;
	bool in_try;
	const char *want_pre; // the preheader afterwards, without its branch
	const char *want_loop; // header and body afterwards, the loop test and back branch left out
};


// R40 counts (assigned in the loop), R41 is a bound, R42 an object checked before the loop, R43
// one that may be null, R44 a sum, R45-R47 objects of the null-definition case, R48 the address
// of R49, whose address is taken. The length read split off a bounds check is R128.
std::string
loop_text (const LicmCase &c)
{
	// The loop test, counter step and branches written here have to agree with the lines strip
	// drops. A case that put its own int_add_imm into R40 would not see it in the result.
	return std::string ("BB0: -> BB1\nnot_null R42\n") + c.pre + "br [B1]\n" +
	        "BB1: -> BB2 BB3\n" + c.header + "icompare R40 R41\nint_blt [B2B3]\n" +
	        "BB2: -> BB1\n" + c.body + "int_add_imm R40 <- R40 [1]\nbr [B1]\n" +
	        "BB3:\n";
}

// Keeps the lines that are neither part of the frame nor begin with drop. An empty drop would be a
// prefix of every line and leave nothing, so callers with nothing more to remove pass a control
// character.
std::string
strip (std::string dump, const char *drop)
{
	std::string out;
	size_t pos = 0;
	while (pos < dump.size ()) {
		size_t nl = dump.find ('\n', pos);
		if (nl == std::string::npos)
			nl = dump.size ();
		std::string line = dump.substr (pos, nl - pos);
		pos = nl + 1;
		// The clobber list is cut before the tests below because br [B1] is compared as a whole
		// line.
		size_t clobbers = line.find (" clobbers:");
		if (clobbers != std::string::npos)
			line.erase (clobbers);
		if (line.rfind (drop, 0) != 0 && line != "br [B1]" && line.rfind ("icompare R40 R41", 0) != 0 &&
		        line.rfind ("int_blt", 0) != 0 && line.rfind ("int_add_imm R40", 0) != 0)
			out += line + "\n";
	}
	return out;
}


// New registers start at 128 because VarMethod raises next_vreg to half of its 256. In the first
// case the constant 4096 leaves since the moved load of R53 needs it; the 3 has no moved reader.
// In the null-base case the load at 0x8 is the first thing the loop does, so a fault would come at
// the same point; R56 reads through the changing R40 and stays, and later loads of R43 stay behind
// it. R45 is redefined after its check, R47 checked after its definition, so only the load through
// R47 moves.
const LicmCase kCases [] = {
	{ "invariants leave: a field, a product, a static, a length read; a lone constant stays", "", "",
	        "loadi4_membase R50 <- [R42 + 0x8]\nint_add R44 <- R44 R50\n"
	        "int_mul R51 <- R41 R41\nint_add R44 <- R44 R51\n"
	        "iconst R52 <- [4096]\nloadi4_membase R53 <- [R52 + 0x0]\nint_add R44 <- R44 R53\n"
	        "x86_compare_membase_reg [R42 + 0xc] R40\ncond_exc_le_un\n"
	        "iconst R54 <- [3]\nint_add R44 <- R44 R54\n",
	        false,
	        "loadi4_membase R50 <- [R42 + 0x8]\nint_mul R51 <- R41 R41\niconst R52 <- [4096]\n"
	        "loadi4_membase R53 <- [R52 + 0x0]\nloadi4_membase R128 <- [R42 + 0xc]\n",
	        "int_add R44 <- R44 R50\nint_add R44 <- R44 R51\nint_add R44 <- R44 R53\n"
	        "icompare R128 R40\ncond_exc_le_un\niconst R54 <- [3]\nint_add R44 <- R44 R54\n" },
	{ "bounds checks of a checked array read its length once, before the loop", "", "",
	        "bounds_check R42 R40 [12]\nint_add_imm R57 <- R40 [1]\nbounds_check R42 R57 [12]\n", false,
	        "loadi4_membase R128 <- [R42 + 0xc]\n",
	        "icompare R128 R40\ncond_exc_le_un\nint_add_imm R57 <- R40 [1]\nicompare R128 R57\ncond_exc_le_un\n" },
	{ "a loop over the length keeps its bounds checks for their removal", "", "ldlen R50 <- R42\nint_add R44 <- R44 R50\n",
	        "bounds_check R42 R40 [12]\n", false, "ldlen R50 <- R42\n", "int_add R44 <- R44 R50\nbounds_check R42 R40\n" },
	{ "a store keeps field loads in, not lengths", "", "",
	        "storei4_membase_reg [R43 + 0x8] <- R40\nloadi4_membase R50 <- [R42 + 0x8]\nint_add R44 <- R44 R50\n"
	        "ldlen R51 <- R42\nint_add R44 <- R44 R51\n",
	        false, "ldlen R51 <- R42\n",
	        "storei4_membase_reg [R43 + 0x8] <- R40\nloadi4_membase R50 <- [R42 + 0x8]\nint_add R44 <- R44 R50\n"
	        "int_add R44 <- R44 R51\n" },
	{ "a call keeps field loads in", "", "",
	        "voidcall\nloadi4_membase R50 <- [R42 + 0x8]\nint_add R44 <- R44 R50\n", false, "",
	        "voidcall\nloadi4_membase R50 <- [R42 + 0x8]\nint_add R44 <- R44 R50\n" },
	{ "division may fault and stays", "", "", "int_div R51 <- R41 R41\nint_add R44 <- R44 R51\n", false, "",
	        "int_div R51 <- R41 R41\nint_add R44 <- R44 R51\n" },
	{ "a base that may be null: only first thing in the header",
	        "", "loadi4_membase R50 <- [R43 + 0x8]\nint_add R44 <- R44 R50\nloadi4_membase R56 <- [R40 + 0x0]\n"
	            "loadi4_membase R51 <- [R43 + 0xc]\nint_add R44 <- R44 R51\n",
	        "loadi4_membase R52 <- [R43 + 0x10]\nint_add R44 <- R44 R52\n", false,
	        "loadi4_membase R50 <- [R43 + 0x8]\n",
	        "int_add R44 <- R44 R50\nloadi4_membase R56 <- [R40 + 0x0]\nloadi4_membase R51 <- [R43 + 0xc]\n"
	        "int_add R44 <- R44 R51\nloadi4_membase R52 <- [R43 + 0x10]\nint_add R44 <- R44 R52\n" },
	{ "a check before the loop counts unless a later definition may give null",
	        "not_null R45\nmove R45 <- R46\nmove R47 <- R46\nnot_null R47\n", "",
	        "loadi4_membase R50 <- [R45 + 0x8]\nint_add R44 <- R44 R50\nloadi4_membase R51 <- [R47 + 0x8]\n"
	        "int_add R44 <- R44 R51\n",
	        false, "not_null R45\nmove R45 <- R46\nmove R47 <- R46\nnot_null R47\nloadi4_membase R51 <- [R47 + 0x8]\n",
	        "loadi4_membase R50 <- [R45 + 0x8]\nint_add R44 <- R44 R50\nint_add R44 <- R44 R51\n" },
	{ "assigning a variable whose address is taken writes memory", "", "loadi4_membase R50 <- [R48 + 0x0]\n",
	        "move R49 <- R40\n", false, "", "loadi4_membase R50 <- [R48 + 0x0]\nmove R49 <- R40\n" },
	{ "nothing leaves a loop inside a try", "", "loadi4_membase R50 <- [R43 + 0x8]\nint_add R44 <- R44 R50\n",
	        "int_mul R51 <- R41 R41\nint_add R44 <- R44 R51\n", true, "",
	        "loadi4_membase R50 <- [R43 + 0x8]\nint_add R44 <- R44 R50\nint_mul R51 <- R41 R41\nint_add R44 <- R44 R51\n" },
};

TEST (LoopInvariants, WhatMovesAndWhatStays)
{
	harness_init_classes ();
	for (const LicmCase &c : kCases) {
		SCOPED_TRACE (c.name);
		std::string text = loop_text (c);
		VarMethod m (text.c_str ());
		for (int r = 40; r <= 47; ++r)
			m.var (r, OP_LOCAL, r == 42 || r == 43 || r >= 45 ? STACK_OBJ : STACK_I4);
		m.var (48, OP_LOCAL, STACK_MP);
		// The flag makes the move into R49 count as a memory write, which keeps the load through
		// R48 in its loop.
		m.var (49)->flags |= ORVA_INST_ADDRESS_TAKEN;
		OrvaCompile *cfg = m.cfg ();
		if (c.in_try) {
			// Header and body get the same region while BB0 is left as it was, so the loop is
			// protected and its preheader is not.
			m.ir.block (1)->region = ORVA_REGION_MAKE (0, ORVA_REGION_TRY, ORVA_EXCEPTION_CLAUSE_NONE);
			m.ir.block (2)->region = m.ir.block (1)->region;
		}
		orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
		orva_compute_natural_loops (cfg);
		orva_hoist_loop_invariants (cfg);
		EXPECT_EQ (c.want_pre, strip (m.ir.dump (m.ir.block (0)), "not_null R42"));
		EXPECT_EQ (c.want_loop, strip (m.ir.dump (m.ir.block (1)) + m.ir.dump (m.ir.block (2)), "\x01"));
		// a moved result the loop still reads became a variable
		for (OrvaInst *ins = m.ir.block (0)->code; ins; ins = ins->next) {
			// Constants are left out: in the first case R52 moves along with its one reader, the
			// load of R53, so its value never crosses into another block.
			if (ins->opcode != OP_LOADI4_MEMBASE && ins->opcode != OP_INT_MUL && ins->opcode != OP_LDLEN)
				continue;
			EXPECT_NE (nullptr, cfg->vreg_to_inst [ins->dreg]) << "R" << ins->dreg;
		}
	}
}

TEST (LoopInvariants, ACheckInAProtectedBlockProvesNothing)
{
	// A handler of the method may catch the check's fault and reach the loop with R45 null.
	harness_init_classes ();
	for (bool protected_check : { false, true }) {
		SCOPED_TRACE (protected_check ? "check in a try block" : "check outside");
		// BB4 holds nothing but its branch and runs right before the header, so it is the
		// preheader. Keeping the check apart in BB0 lets the try region cover the check alone,
		// with preheader and loop the same in both runs.
		VarMethod m ("BB0: -> BB4\nnot_null R45\n"
		             "BB4: -> BB1\nbr [B1]\n"
		             "BB1: -> BB2 BB3\nicompare R40 R41\nint_blt [B2B3]\n"
		             "BB2: -> BB1\nloadi4_membase R50 <- [R45 + 0x8]\nint_add R44 <- R44 R50\n"
		             "int_add_imm R40 <- R40 [1]\nbr [B1]\n"
		             "BB3:\n");
		for (int r = 40; r <= 45; ++r)
			m.var (r, OP_LOCAL, r == 45 ? STACK_OBJ : STACK_I4);
		if (protected_check)
			m.ir.block (0)->region = ORVA_REGION_MAKE (0, ORVA_REGION_TRY, ORVA_EXCEPTION_CLAUSE_NONE);
		orva_compile_dominator_info (m.cfg (), ORVA_COMP_DOM | ORVA_COMP_IDOM);
		orva_compute_natural_loops (m.cfg ());
		orva_hoist_loop_invariants (m.cfg ());
		// R45 is not assigned anywhere here, so the region of its check alone decides: outside a
		// try the load moves, inside one the preheader strips down to nothing.
		EXPECT_EQ (protected_check ? "" : "loadi4_membase R50 <- [R45 + 0x8]\n", strip (m.ir.dump (m.ir.block (4)), "\x01"));
	}
}

} // namespace
