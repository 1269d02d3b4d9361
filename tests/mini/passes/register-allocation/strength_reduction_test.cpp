// Strength reduction over small loops in the IR text form: BB0 enters the loop headed by BB1,
// whose body BB2 steps the counter R40 and jumps back. Each case lists what the preheader holds
// afterwards and what the loop holds, the counter's step included, the loop test left out.
#include <gtest/gtest.h>

#include <string>

#include "mini/passes/dominance.h"
#include "mini/passes/loop-invariants.h"
#include "mini/passes/strength-reduction.h"
#include "tests/mini/passes/register-allocation/opt_regs_support.h"
#include "tests/mini/translator_harness.h"

namespace sr_test {

struct SrCase {
	const char *name;
	const char *pre; // preheader instructions before its branch
	const char *header; // header instructions before the loop test
	const char *body; // body instructions before the counter's step
	const char *step; // the counter's step, last in the body
	bool in_try;
	const char *want_pre;
	const char *want_loop;
	int want_imm; // the constant of the preheader's int_mul_imm, when it has one
};

// R40 counts, R41 is a bound and factor the loop never assigns, R42 an invariant term, R44 a sum,
// R46 a long. The new variables are R128 and up.
std::string
sr_loop_text (const SrCase &c)
{
	return std::string ("BB0: -> BB1\n") + c.pre + "br [B1]\n" + "BB1: -> BB2 BB3\n" + c.header +
	        "icompare R40 R41\nint_blt [B2B3]\n" + "BB2: -> BB1\n" + c.body + c.step + "br [B1]\n" + "BB3:\n";
}

std::string
sr_strip (const std::string &dump)
{
	std::string out;
	size_t pos = 0;
	while (pos < dump.size ()) {
		size_t nl = dump.find ('\n', pos);
		if (nl == std::string::npos)
			nl = dump.size ();
		std::string line = dump.substr (pos, nl - pos);
		pos = nl + 1;
		size_t clobbers = line.find (" clobbers:");
		if (clobbers != std::string::npos)
			line.erase (clobbers);
		if (line != "br [B1]" && line.rfind ("icompare R40 R41", 0) != 0 && line.rfind ("int_blt", 0) != 0)
			out += line + "\n";
	}
	return out;
}

const char *const kSrStep = "int_add_imm R40 <- R40 [1]\n";

const SrCase kSrCases [] = {
	{ "a row walk: counter times an invariant plus an invariant is set once and stepped by the factor", "", "",
	        "int_mul R50 <- R40 R41\nint_add R51 <- R50 R42\nint_add R44 <- R44 R51\n", kSrStep, false,
	        "int_mul R128 <- R40 R41\nint_add R128 <- R128 R42\n",
	        "int_add R44 <- R44 R128\nint_add_imm R40 <- R40 [1]\nint_add R128 <- R128 R41\n", 0 },
	{ "a shift and a constant term from a constant start fold into one constant; the step scales", "iconst R40 <- [5]\n", "",
	        "int_shl_imm R50 <- R40 [2]\nint_sub_imm R51 <- R50 [1]\nint_add R44 <- R44 R51\n", "int_add_imm R40 <- R40 [3]\n", false,
	        "iconst R40 <- [5]\niconst R128 <- [19]\n",
	        "int_add R44 <- R44 R128\nint_add_imm R40 <- R40 [3]\nint_add_imm R128 <- R128 [12]\n", 0 },
	{ "the step of a constant factor wraps around as the product does", "", "",
	        "int_mul_imm R50 <- R40 [1073741825]\nint_add R44 <- R44 R50\n", "int_add_imm R40 <- R40 [4]\n", false,
	        "int_mul_imm R128 <- R40\n", "int_add R44 <- R44 R128\nint_add_imm R40 <- R40 [4]\nint_add_imm R128 <- R128 [4]\n",
	        1073741825 },
	{ "a step other than one of an invariant factor is a product made in the preheader", "", "",
	        "int_mul R50 <- R41 R40\nint_add R44 <- R44 R50\n", "int_sub_imm R40 <- R40 [2]\n", false,
	        "int_mul R128 <- R40 R41\nint_mul_imm R129 <- R41\n",
	        "int_add R44 <- R44 R128\nint_sub_imm R40 <- R40 [2]\nint_add R128 <- R128 R129\n", -2 },
	{ "a product read after the counter steps reads a copy taken before the step", "", "",
	        "int_mul R50 <- R40 R41\nint_add_imm R40 <- R40 [1]\nint_add R44 <- R44 R50\n", kSrStep, false,
	        "int_mul R128 <- R40 R41\n",
	        "move R50 <- R128\nint_add_imm R40 <- R40 [1]\nint_add R128 <- R128 R41\nint_add R44 <- R44 R50\n"
	        "int_add_imm R40 <- R40 [1]\nint_add R128 <- R128 R41\n",
	        0 },
	{ "a term after a step does not join: the sum reads a copy taken before the step", "", "",
	        "int_mul R50 <- R40 R41\nint_add_imm R40 <- R40 [1]\nint_add R51 <- R50 R42\nint_add R44 <- R44 R51\n", kSrStep, false,
	        "int_mul R128 <- R40 R41\n",
	        "move R50 <- R128\nint_add_imm R40 <- R40 [1]\nint_add R128 <- R128 R41\nint_add R51 <- R50 R42\nint_add R44 <- R44 R51\n"
	        "int_add_imm R40 <- R40 [1]\nint_add R128 <- R128 R41\n",
	        0 },
	{ "a product read twice keeps its own variable; the sum of it stays", "", "int_mul R50 <- R40 R41\nint_add R51 <- R50 R42\nint_add R44 <- R44 R50\nint_add R44 <- R44 R51\n",
	        "", kSrStep, false, "int_mul R128 <- R40 R41\n",
	        "int_add R51 <- R128 R42\nint_add R44 <- R44 R128\nint_add R44 <- R44 R51\nint_add_imm R40 <- R40 [1]\nint_add R128 <- R128 R41\n", 0 },
	{ "a counter the body also sets otherwise is no counter", "", "",
	        "int_mul R50 <- R40 R41\nint_add R44 <- R44 R50\nmove R40 <- R42\n", kSrStep, false, "",
	        "int_mul R50 <- R40 R41\nint_add R44 <- R44 R50\nmove R40 <- R42\nint_add_imm R40 <- R40 [1]\n", 0 },
	{ "a factor the loop assigns is no invariant", "", "", "int_mul R50 <- R40 R44\nint_add R44 <- R44 R50\n", kSrStep, false, "",
	        "int_mul R50 <- R40 R44\nint_add R44 <- R44 R50\nint_add_imm R40 <- R40 [1]\n", 0 },
	{ "a long counter is left alone", "", "", "int_mul R50 <- R46 R41\nint_add R44 <- R44 R50\nint_add_imm R46 <- R46 [1]\n",
	        kSrStep, false, "", "int_mul R50 <- R46 R41\nint_add R44 <- R44 R50\nint_add_imm R46 <- R46 [1]\nint_add_imm R40 <- R40 [1]\n", 0 },
	{ "nothing changes in a loop inside a try", "", "", "int_mul R50 <- R40 R41\nint_add R44 <- R44 R50\n", kSrStep, true, "",
	        "int_mul R50 <- R40 R41\nint_add R44 <- R44 R50\nint_add_imm R40 <- R40 [1]\n", 0 },
};

TEST (StrengthReduction, WhatIsReducedAndWhatStays)
{
	harness_init_classes ();
	for (const SrCase &c : kSrCases) {
		SCOPED_TRACE (c.name);
		std::string text = sr_loop_text (c);
		VarMethod m (text.c_str ());
		for (int r = 40; r <= 44; ++r)
			m.var (r, OP_LOCAL, STACK_I4);
		m.var (46, OP_LOCAL, STACK_I8);
		OrvaCompile *cfg = m.cfg ();
		if (c.in_try) {
			m.ir.block (1)->region = ORVA_REGION_MAKE (0, ORVA_REGION_TRY, ORVA_EXCEPTION_CLAUSE_NONE);
			m.ir.block (2)->region = m.ir.block (1)->region;
		}
		orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
		orva_compute_natural_loops (cfg);
		orva_reduce_loop_strength (cfg);
		EXPECT_EQ (c.want_pre, sr_strip (m.ir.dump (m.ir.block (0))));
		EXPECT_EQ (c.want_loop, sr_strip (m.ir.dump (m.ir.block (1)) + m.ir.dump (m.ir.block (2))));
		for (OrvaInst *ins = m.ir.block (0)->code; ins; ins = ins->next) {
			if (ins->opcode == OP_INT_MUL_IMM) {
				EXPECT_EQ (c.want_imm, ins->inst_imm);
			}
			// the reduced values live across blocks: variables
			if (ins->dreg >= 128) {
				EXPECT_NE (nullptr, cfg->vreg_to_inst [ins->dreg]) << "R" << ins->dreg;
			}
		}
	}
}

TEST (StrengthReduction, ALoopWithoutPreheaderIsLeftAlone)
{
	// BB0 and BB4 both enter the header: no single block runs right before the loop.
	harness_init_classes ();
	VarMethod m ("BB0: -> BB4 BB1\nicompare R42 R41\nint_blt [B4B1]\n"
	             "BB4: -> BB1\nbr [B1]\n"
	             "BB1: -> BB2 BB3\nicompare R40 R41\nint_blt [B2B3]\n"
	             "BB2: -> BB1\nint_mul R50 <- R40 R41\nint_add R44 <- R44 R50\nint_add_imm R40 <- R40 [1]\nbr [B1]\n"
	             "BB3:\n");
	for (int r = 40; r <= 44; ++r)
		m.var (r, OP_LOCAL, STACK_I4);
	orva_compile_dominator_info (m.cfg (), ORVA_COMP_DOM | ORVA_COMP_IDOM);
	orva_compute_natural_loops (m.cfg ());
	orva_reduce_loop_strength (m.cfg ());
	EXPECT_EQ ("int_mul R50 <- R40 R41\nint_add R44 <- R44 R50\nint_add_imm R40 <- R40 [1]\n", sr_strip (m.ir.dump (m.ir.block (2))));
}

TEST (StrengthReduction, EqualInvariantsShareOneResult)
{
	// The motion pass leaves one copy of arithmetic computed twice from the same operands, in one
	// block or two; a different constant is another value.
	harness_init_classes ();
	VarMethod m ("BB0: -> BB1\nbr [B1]\n"
	             "BB1: -> BB2 BB3\nint_mul R50 <- R41 R42\nint_add_imm R57 <- R50 [1]\nint_add R44 <- R44 R57\nicompare R40 R41\nint_blt [B2B3]\n"
	             "BB2: -> BB1\nint_mul R51 <- R41 R42\nint_add R44 <- R44 R51\nint_mul R52 <- R41 R42\nint_add R44 <- R44 R52\n"
	             "int_add_imm R54 <- R41 [3]\nint_add R44 <- R44 R54\n"
	             "int_add_imm R55 <- R41 [3]\nint_add R44 <- R44 R55\nint_add_imm R56 <- R41 [4]\nint_add R44 <- R44 R56\n"
	             "int_add_imm R40 <- R40 [1]\nbr [B1]\n"
	             "BB3:\n");
	for (int r = 40; r <= 44; ++r)
		m.var (r, OP_LOCAL, STACK_I4);
	orva_compile_dominator_info (m.cfg (), ORVA_COMP_DOM | ORVA_COMP_IDOM);
	orva_compute_natural_loops (m.cfg ());
	orva_hoist_loop_invariants (m.cfg ());
	EXPECT_EQ ("int_mul R50 <- R41 R42\nint_add_imm R57 <- R50 [1]\nint_add_imm R54 <- R41 [3]\nint_add_imm R56 <- R41 [4]\n",
	        sr_strip (m.ir.dump (m.ir.block (0))));
	EXPECT_EQ ("int_add R44 <- R44 R57\nint_add R44 <- R44 R50\nint_add R44 <- R44 R50\n"
	           "int_add R44 <- R44 R54\nint_add R44 <- R44 R54\nint_add R44 <- R44 R56\nint_add_imm R40 <- R40 [1]\n",
	        sr_strip (m.ir.dump (m.ir.block (1)) + m.ir.dump (m.ir.block (2))));
	// read in the loop: variables, R50 too, though its own block only read it in the preheader
	for (int r : { 50, 54, 56, 57 })
		EXPECT_NE (nullptr, m.cfg ()->vreg_to_inst [r]) << "R" << r;
}

} // namespace sr_test
