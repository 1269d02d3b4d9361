// 64-bit decomposition: straight-line rewritings into 32-bit halves, compare-and-branch and
// compare-and-set sub-graphs, and the block structure they leave.
#include <gtest/gtest.h>
#include <string.h>

#include "mini/ir/ir-verify.h"
#include "mini/passes/lower.h"
#include "tests/mini/passes/lowering/lower_support.h"

namespace {

// Checks orva_decompose_long_opts by comparing the whole printed method with the expected one. A
// 64-bit register Rn stands for a pair, with the low word in Rn+1 and the high word in Rn+2, so R8
// becomes R9 and R10. Long prepares the parsed blocks, adding the exit block, immediates and stack
// types that the pass is given, and runs the pass in its constructor; its other methods only read
// the result. Straight-line cases expect a single block, while ordered compares, sets and checked
// signed narrowing expect new blocks and edges, which most of these tests also pass through the
// verifier.
struct Long {
	IrCompile ir;
	explicit Long (const char *text, bool extended = false, gint64 imm = 0)
	{
		ir.parse (text);
		ir.cfg->extended_blocks = extended;
		ir.cfg->bb_exit = ir.blocks.back ();
		// Pairs take three vregs: keep new ones clear of the halves of those named.
		ir.cfg->next_vreg = 40;
		// The text form has no 64-bit immediates.
		for (OrvaBasicBlock *bb : ir.blocks)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
				// The same imm goes into each instruction of these opcodes, so one text cannot
				// hold two different 64-bit constants.
				if (ins->opcode == OP_LCOMPARE_IMM || ins->opcode == OP_I8CONST || ins->opcode == OP_LONG_REM_UN_IMM)
					ins->inst_l = imm;
				// The first character of the opcode's description gives the kind of its
				// destination: 'l' is a 64-bit value, and the rest are typed as 32-bit ones.
				if (ins->dreg >= 0)
					ins->type = INS_INFO (ins->opcode) [0] == 'l' ? STACK_I8 : STACK_I4;
			}
		// Runs last, since the pass has to see the vreg limit, the immediates and the types set
		// above.
		orva_decompose_long_opts (ir.cfg);
	}
	std::string text () { return lowered_method (ir.cfg); }
	// The values the decomposition made without a stack type (the verifier refuses them).
	std::string untyped ()
	{
		// Stores are passed over because their dreg is the base address and not a value they
		// define. An empty string means that each value has a stack type.
		std::string out;
		for (OrvaBasicBlock *bb = ir.cfg->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->dreg >= 0 && INS_INFO (ins->opcode) [0] != ' ' && !strstr (orva_inst_name (ins->opcode), "store") &&
				        ins->type == STACK_INV)
					out += std::string (orva_inst_name (ins->opcode)) + " ";
		return out;
	}
	// Joins the verifier's message with the problems found in the block graph, so an empty string
	// means that neither found anything.
	std::string verify ()
	{
		char *msg = nullptr;
		std::string out;
		if (!orva_ir_verify (ir.cfg, &msg))
			out = msg ? msg : "verifier failed";
		orvaeg_g_free (msg);
		return out + cfg_problems (ir.cfg);
	}
};

// Additions and subtractions do the low word first, because the high word takes its carry or
// borrow. Immediate shifts are split only from 32 up: a logical right shift by 52 puts the high
// word shifted by 20 in the low half and 0 in the high half. Counts of 31 and counts held in a
// register leave the instruction alone.
TEST (LowerLong, StraightLineRewritings)
{
	// Three of the longer forms: int_conv_to_i8 compares with -1 and subtracts 1 from the 0 or 1
	// that gives, so a negative source gets a high word of -1 and others get 0. long_neg adds the
	// carry of the low negation before it negates the high word: for 1 that is 0 + 1, negated to
	// -1. long_mul adds both cross products to the high word of the low product.
	struct {
		const char *in, *out;
	} cases [] = {

		{ "long_add R20 <- R8 R11", "int_addcc R21 <- R9 R12\nint_adc R22 <- R10 R13\n" },
		{ "long_sub R20 <- R8 R11", "int_subcc R21 <- R9 R12\nint_sbb R22 <- R10 R13\n" },
		{ "long_add_ovf R20 <- R8 R11",
		        "int_addcc R21 <- R9 R12\nint_adc R22 <- R10 R13\ncond_exc_ov OverflowException\n" },
		{ "long_sub_ovf_un R20 <- R8 R11",
		        "int_subcc R21 <- R9 R12\nint_sbb R22 <- R10 R13\ncond_exc_c OverflowException\n" },
		{ "long_xor R20 <- R8 R11", "int_xor R21 <- R9 R12\nint_xor R22 <- R10 R13\n" },
		{ "long_not R20 <- R8", "int_not R21 <- R9\nint_not R22 <- R10\n" },
		{ "lmove R20 <- R8", "move R21 <- R9\nmove R22 <- R10\n" },
		{ "storei8_membase_reg [R30 + 0x8] <- R8",
		        "storei4_membase_reg [R30 + 0xc] <- R10\nstorei4_membase_reg [R30 + 0x8] <- R9\n" },
		{ "loadi8_membase R20 <- [R30 + 0x8]",
		        "loadi4_membase R22 <- [R30 + 0xc]\nloadi4_membase R21 <- [R30 + 0x8]\n" },
		{ "long_shl_imm R20 <- R8 [32]", "move R22 <- R9\niconst R21 <- [0]\n" },
		{ "long_shr_un_imm R20 <- R8 [32]", "move R21 <- R10\niconst R22 <- [0]\n" },
		{ "long_shl_imm R20 <- R8 [31]", "long_shl_imm R20 <- R8 [31]\n" },
		{ "long_shl_imm R20 <- R8 [33]", "shl_imm R22 <- R9 [1]\niconst R21 <- [0]\n" },
		{ "long_shl_imm R20 <- R8 [63]", "shl_imm R22 <- R9 [31]\niconst R21 <- [0]\n" },
		{ "long_shr_un_imm R20 <- R8 [31]", "long_shr_un_imm R20 <- R8 [31]\n" },
		{ "long_shr_un_imm R20 <- R8 [52]", "shr_un_imm R21 <- R10 [20]\niconst R22 <- [0]\n" },
		{ "long_shr_un_imm R20 <- R8 [63]", "shr_un_imm R21 <- R10 [31]\niconst R22 <- [0]\n" },
		{ "long_shr_imm R20 <- R8 [31]", "long_shr_imm R20 <- R8 [31]\n" },
		{ "long_shr_imm R20 <- R8 [32]", "move R21 <- R10\nshr_imm R22 <- R10 [31]\n" },
		{ "long_shr_imm R20 <- R8 [33]", "shr_imm R21 <- R10 [1]\nshr_imm R22 <- R10 [31]\n" },
		{ "long_shr_imm R20 <- R8 [63]", "shr_imm R21 <- R10 [31]\nshr_imm R22 <- R10 [31]\n" },
		// in place: each half of the source is read before it is written
		{ "long_shr_imm R8 <- R8 [40]", "shr_imm R9 <- R10 [8]\nshr_imm R10 <- R10 [31]\n" },
		{ "long_shl_imm R8 <- R8 [40]", "shl_imm R10 <- R9 [8]\niconst R9 <- [0]\n" },
		{ "long_shr R20 <- R8 R30", "long_shr R20 <- R8 R30\n" },
		{ "long_shr_un R20 <- R8 R30", "long_shr_un R20 <- R8 R30\n" },
		{ "long_shl R20 <- R8 R30", "long_shl R20 <- R8 R30\n" },
		{ "long_conv_to_i4 R30 <- R8", "move R30 <- R9\n" },
		{ "long_conv_to_u1 R30 <- R8", "int_conv_to_u1 R30 <- R9\n" },
		{ "long_conv_to_r8 R30 <- R8", "long_conv_to_r8_2 R30 <- R9 R10\n" },
		{ "long_conv_to_ovf_i4 R30 <- R8", "long_conv_to_ovf_i4_2 R30 <- R9 R10\n" },
		{ "long_conv_to_ovf_u4 R30 <- R8",
		        "compare_imm R10 [0]\ncond_exc_ne_un OverflowException\nmove R30 <- R9\n" },
		{ "long_conv_to_ovf_i4_un R30 <- R8",
		        "compare_imm R10 [0]\ncond_exc_ne_un OverflowException\ncompare_imm R9 [0]\ncond_exc_lt OverflowException\n"
		        "move R30 <- R9\n" },
		{ "long_conv_to_ovf_i1_un R30 <- R8",
		        "compare_imm R10 [0]\ncond_exc_ne_un OverflowException\ncompare_imm R9 [127]\n"
		        "cond_exc_gt_un OverflowException\nint_conv_to_i1 R30 <- R9\n" },
		{ "long_conv_to_ovf_u2 R30 <- R8",
		        "compare_imm R10 [0]\ncond_exc_ne_un OverflowException\ncompare_imm R9 [65535]\n"
		        "cond_exc_gt_un OverflowException\nand_imm R30 <- R9 [65535]\n" },
		{ "long_conv_to_ovf_u8 R20 <- R8",
		        "compare_imm R10 [0]\ncond_exc_lt OverflowException\nmove R21 <- R9\nmove R22 <- R10\n" },
		{ "int_conv_to_i8 R20 <- R30",
		        "move R21 <- R30\nicompare_imm R21 [-1]\nint_cgt R40 <-\nint_sub_imm R22 <- R40 [1]\n" },
		{ "int_conv_to_u8 R20 <- R30", "move R21 <- R30\niconst R22 <- [0]\n" },
		{ "int_conv_to_ovf_i8 R20 <- R30", "shr_imm R22 <- R30 [31]\nmove R21 <- R30\n" },
		{ "int_conv_to_ovf_u8 R20 <- R30",
		        "compare_imm R30 [0]\ncond_exc_lt OverflowException\niconst R22 <- [0]\nmove R21 <- R30\n" },
		{ "long_neg R20 <- R8", "int_neg R21 <- R9\nadc_imm R22 <- R10 [0]\nint_neg R22 <- R22\n" },
		{ "long_mul R20 <- R8 R11",
		        "x86_mul_high_un R41 <- R9 R12\nint_mul R42 <- R9 R13\nint_add R43 <- R41 R42\nint_mul R44 <- R12 R10\n"
		        "int_add R45 <- R43 R44\nint_mul R40 <- R9 R12\nmove R21 <- R40\nmove R22 <- R45\n" },
	};
	{
		// 0x100000002 is 2 in the low word and 1 in the high word.
		Long k ("i8const R20 <-", false, 0x100000002ll);
		EXPECT_EQ ("BB0:\niconst R21 <- [2]\niconst R22 <- [1]\n", k.text ());
	}
	for (auto &c : cases) {
		Long l (c.in);
		EXPECT_EQ (std::string ("BB0:\n") + c.out, l.text ()) << c.in;
		// These rewritings must not split the block, even where they add checks.
		EXPECT_EQ (1, l.ir.cfg->num_bblocks) << c.in;
		EXPECT_EQ ("", l.untyped ()) << c.in;
	}
}

// The unsigned remainder by a 32-bit constant: two divisions, the second of the high word's
// remainder and the low word; a mask for a power of two.
TEST (LowerLong, RemainderByA32BitConstant)
{
	// The first division leaves a high remainder below the divisor, so the quotient of the wide
	// division fits in 32 bits, as the x86 divide requires. With divisor 3 and dividend
	// 0x500000001, 5 % 3 is 2, and 0x200000001 % 3 is 0.
	struct {
		gint64 divisor;
		// The immediate is a signed 32-bit word, which is why 0xffffffff prints as -1. For a power
		// of two the mask is the divisor minus 1, so divisor 1 gives a mask of 0.
		const char *out;
	} cases [] = {
		{ 1000000007, "int_rem_un_imm R40 <- R10 [1000000007]\nx86_rem_un_wide R21 <- R9 R40\niconst R22 <- [0]\n" },
		{ 0xffffffffll, "int_rem_un_imm R40 <- R10 [-1]\nx86_rem_un_wide R21 <- R9 R40\niconst R22 <- [0]\n" },
		{ 3, "int_rem_un_imm R40 <- R10 [3]\nx86_rem_un_wide R21 <- R9 R40\niconst R22 <- [0]\n" },
		{ 0x80000000ll, "and_imm R21 <- R9 [2147483647]\niconst R22 <- [0]\n" },
		{ 1, "and_imm R21 <- R9 [0]\niconst R22 <- [0]\n" },
	};
	for (auto &c : cases) {
		Long l ("long_rem_un_imm R20 <- R8", false, c.divisor);
		EXPECT_EQ (std::string ("BB0:\n") + c.out, l.text ()) << c.divisor;
		EXPECT_EQ ("", l.untyped ()) << c.divisor;
	}
	// the helper's forms stay for the decomposition to leave alone
	Long helper ("long_rem_un R20 <- R8 R11");
	EXPECT_EQ ("BB0:\nlong_rem_un R20 <- R8 R11\n", helper.text ());
}

// The multiplies a 64-bit product takes where the block shows what a high word holds, and
// where a later write of a half hides it.
TEST (LowerLong, MultiplicationUsesWhatTheBlockShowsOfTheHighWords)
{
	// Two sign-extended factors need one signed widening multiply for the high word and one for
	// the low, and two zero-extended ones the same with an unsigned multiply. A single zero high
	// word drops one cross product, and a constant half turns one into a multiply by an immediate.
	struct {
		// The opcodes with "mul" in their name, in block order. Moves and additions around them
		// are left out, so the strings do not depend on register numbers.
		const char *in, *muls;
	} cases [] = {
		{ "long_mul R20 <- R8 R11", "x86_mul_high_un int_mul int_mul int_mul" },
		{ "int_conv_to_i8 R14 <- R30\nint_conv_to_i8 R17 <- R31\nlong_mul R20 <- R14 R17", "x86_mul_high int_mul" },
		{ "int_conv_to_ovf_i8 R14 <- R30\nint_conv_to_i8 R17 <- R31\nlong_mul R20 <- R14 R17", "x86_mul_high int_mul" },
		{ "int_conv_to_u8 R14 <- R30\nint_conv_to_u8 R17 <- R31\nlong_mul R20 <- R14 R17", "x86_mul_high_un int_mul" },
		{ "int_conv_to_u8 R14 <- R30\nlong_mul R20 <- R14 R11", "x86_mul_high_un int_mul int_mul" },
		{ "iconst R15 <- [7]\niconst R16 <- [-3]\nlong_mul R20 <- R8 R14", "x86_mul_high_un int_mul_imm int_mul int_mul" },
		// through 64-bit copies, in either order of the halves
		{ "int_conv_to_i8 R14 <- R30\nlmove R17 <- R14\nint_conv_to_i8 R23 <- R31\nlmove R26 <- R23\n"
		  "long_mul R20 <- R17 R26",
		        "x86_mul_high int_mul" },
		{ "int_conv_to_i8 R14 <- R30\nmove R19 <- R16\nmove R18 <- R15\nlong_mul R20 <- R17 R17",
		        "x86_mul_high int_mul" },
		// a half written after: the general form
		{ "int_conv_to_i8 R14 <- R30\nint_conv_to_i8 R17 <- R31\nmove R15 <- R32\nlong_mul R20 <- R14 R17",
		        "x86_mul_high_un int_mul int_mul int_mul" },
		{ "int_conv_to_ovf_i8 R14 <- R30\nmove R15 <- R32\nint_conv_to_i8 R17 <- R31\nlong_mul R20 <- R14 R17",
		        "x86_mul_high_un int_mul int_mul int_mul" },
		{ "int_conv_to_i8 R14 <- R30\nlmove R17 <- R14\nmove R18 <- R32\nlong_mul R20 <- R17 R17",
		        "x86_mul_high_un int_mul int_mul int_mul" },
		{ "int_conv_to_u8 R14 <- R30\nmove R16 <- R32\nlong_mul R20 <- R14 R14", "x86_mul_high_un int_mul int_mul int_mul" },
	};
	for (auto &c : cases) {
		Long l ((std::string ("BB0:\n") + c.in + "\n").c_str ());
		std::string muls;
		// The lowered code is still one block, so a walk of the entry block sees the whole
		// product.
		for (OrvaInst *ins = l.ir.cfg->bb_entry->code; ins; ins = ins->next)
			if (strstr (orva_inst_name (ins->opcode), "mul"))
				muls += std::string (muls.empty () ? "" : " ") + orva_inst_name (ins->opcode);
		EXPECT_EQ (c.muls, muls) << c.in;
		EXPECT_EQ ("", l.untyped ()) << c.in;
	}
}

// Without a 64-bit operation the pass has to leave the text, the edges and the block count as they
// were, including the ordinary 32-bit compare and branch.
TEST (LowerLong, MethodWithoutLongOperationsKeepsItsBlocks)
{
	const char *text = "BB0: -> BB1\n"
	                   "iconst R8 <- [1]\n"
	                   "BB1: -> BB2 BB3\n"
	                   "icompare_imm R8 [2]\n"
	                   "int_blt [B2B3]\n"
	                   "BB2: -> BB3\n"
	                   "int_add R9 <- R8 R8\n"
	                   "BB3:\n";
	Long l (text);
	EXPECT_EQ ("BB0: -> BB1\niconst R8 <- [1]\nBB1: -> BB2 BB3\nicompare_imm R8 [2]\nint_blt [B2B3]\n"
	           "BB2: -> BB3\nint_add R9 <- R8 R8\nBB3:\n",
	        l.text ());
	EXPECT_EQ (4, l.ir.cfg->num_bblocks);
}

// The exclusive or of each pair of halves is 0 only where they agree, so the or of both is 0
// exactly when the 64-bit values are equal. One compare with 0 then decides, and the original
// branch keeps its targets.
TEST (LowerLong, EqualityCompareAndBranchNeedsNoBlocks)
{
	Long l ("BB0: -> BB1 BB2\n"
	        "i8const R8 <-\n"
	        "i8const R11 <-\n"
	        "lcompare R8 R11\n"
	        "long_bne_un [B1B2]\n"
	        "BB1:\n"
	        "BB2:\n");
	EXPECT_EQ ("BB0: -> BB1 BB2\n"
	           "iconst R9 <- [0]\niconst R10 <- [0]\niconst R12 <- [0]\niconst R13 <- [0]\n"
	           "int_xor R40 <- R9 R12\nint_xor R41 <- R10 R13\nint_or R40 <- R40 R41\nicompare_imm R40 [0]\n"
	           "int_bne_un [B1B2]\nBB1:\nBB2:\n",
	        l.text ());
	EXPECT_EQ ("", l.verify ());
}

// A smaller high word decides for the branch and a different one against it; only equal high words
// reach the low compare. That one is unsigned because the low word has no sign: with equal high
// words, 0x7FFFFFFF is below 0x80000000, which a signed compare would reverse.
TEST (LowerLong, OrderedBranchBecomesHighThenLowWordBranches)
{
	Long l ("BB0: -> BB1 BB2\n"
	        "i8const R8 <-\n"
	        "i8const R11 <-\n"
	        "lcompare R8 R11\n"
	        "long_blt [B1B2]\n"
	        "BB1:\n"
	        "BB2:\n");
	// The new blocks follow the compare's block in the chain.
	EXPECT_EQ ("BB0: -> BB1 BB3\niconst R9 <- [0]\niconst R10 <- [0]\niconst R12 <- [0]\niconst R13 <- [0]\n"
	           "compare R10 R13\nint_blt [B1B3]\n"
	           "BB3: -> BB2 BB4\ncompare R10 R13\nint_bne_un [B2B4]\n"
	           "BB4: -> BB1 BB2\ncompare R9 R12\nint_blt_un [B1B2]\n"
	           "BB1:\nBB2:\n",
	        l.text ());
	EXPECT_EQ ("", l.verify ());
}

// The same three decisions stay inside BB0: the first two branches name one target and fall
// through to the next compare, and only the last has two. The high word of 5 is 0, so the high
// compares use 0 and the low one 5.
TEST (LowerLong, OrderedBranchWithExtendedBlocksAddsNoBlock)
{
	Long l ("BB0: -> BB1 BB2\n"
	        "i8const R8 <-\n"
	        "lcompare_imm R8 [5]\n"
	        "long_bge_un [B1B2]\n"
	        "BB1:\n"
	        "BB2:\n",
	        true, 5);
	EXPECT_EQ ("BB0: -> BB1 BB2\niconst R9 <- [5]\niconst R10 <- [0]\ncompare_imm R10 [0]\nint_bgt_un [B1]\ncompare_imm R10 [0]\nint_bne_un [B2]\n"
	           "compare_imm R9 [5]\nint_bge_un [B1B2]\nBB1:\nBB2:\n",
	        l.text ());
	EXPECT_EQ (3, l.ir.cfg->num_bblocks);
	// Marks that control can leave the block before its last instruction.
	EXPECT_TRUE (l.ir.block (0)->has_inner_branches);
	EXPECT_EQ ("", l.verify ());
}

// R30 starts at 0 and only BB3 sets it to 1, so a false outcome jumps straight to the end block.
// The outer tests are inverted: a smaller high word ends with 0, a different one must then be
// greater and sets 1, and a low word below or equal ends with 0. For 5 and 3 the high words match,
// 5 <= 3 fails, and control falls through BB6 into BB3.
TEST (LowerLong, CompareAndSetSplitsTheBlock)
{
	Long l ("BB0: -> BB1\n"
	        "i8const R8 <-\n"
	        "i8const R11 <-\n"
	        "lcompare R8 R11\n"
	        "long_cgt R30 <-\n"
	        "int_add R31 <- R30 R30\n"
	        "BB1:\n");
	// The end block (BB2) gets what followed the compare and the successors; set-to-1 (BB3)
	// falls through to it.
	EXPECT_EQ ("BB0: -> BB2 BB4\niconst R9 <- [0]\niconst R10 <- [0]\niconst R12 <- [0]\niconst R13 <- [0]\n"
	           "iconst R30 <- [0]\ncompare R10 R13\nint_blt [B2B4]\n"
	           "BB4: -> BB3 BB5\ncompare R10 R13\nint_bne_un [B3B5]\n"
	           "BB5: -> BB2 BB6\ncompare R9 R12\nint_ble_un [B2B6]\n"
	           "BB6: -> BB3\n"
	           "BB3: -> BB2\niconst R30 <- [1]\n"
	           "BB2: -> BB1\nint_add R31 <- R30 R30\n"
	           "BB1:\n",
	        l.text ());
	EXPECT_EQ ("", l.verify ());
}

// A high word above 0 or below -1 throws at once. After that the low word is compared unsigned,
// against 127 for a high word of 0 and against -128, that is 0xFFFFFF80, for -1. So 128 fails the
// first compare, and -129, with a low word of 0xFFFFFF7F, fails the second. The conversion in BB2
// is reached from both sides.
TEST (LowerLong, CheckedSignedNarrowingSplitsOnTheSignOfTheHighWord)
{
	Long l ("BB0:\nlong_conv_to_ovf_i1 R30 <- R8\n");
	EXPECT_EQ ("BB0: -> BB1 BB3\n"
	           "compare_imm R10 [0]\ncond_exc_gt OverflowException\ncompare_imm R10 [-1]\ncond_exc_lt OverflowException\n"
	           "compare_imm R10 [0]\nint_blt [B1B3]\n"
	           "BB3: -> BB2\ncompare_imm R9 [127]\ncond_exc_gt_un OverflowException\nbr [B2]\n"
	           "BB4: -> BB1\n"
	           "BB1: -> BB2\ncompare_imm R9 [-128]\ncond_exc_lt_un OverflowException\n"
	           "BB2:\nint_conv_to_i1 R30 <- R9\n",
	        l.text ());
	EXPECT_EQ ("", cfg_problems (l.ir.cfg));
}

} // namespace
