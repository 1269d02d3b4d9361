// The branch optimiser and the control-flow editing primitives, each followed by the checker
// of the graph's invariants.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "mini/passes/branch-optimiser.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-helpers.h"
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/passes/lowering/lower_support.h"

// The class lookup of the metadata doubles, and a subclass test over parent links.
extern std::map<std::string, OrvaClass *> test_classes_by_name;

extern "C" gboolean
orva_class_is_assignable_from (OrvaClass *klass, OrvaClass *oklass)
{
	for (OrvaClass *c = oklass; c; c = c->parent)
		if (c == klass)
			return TRUE;
	return FALSE;
}

namespace {

struct Graph {
	IrCompile ir;
	explicit Graph (const char *text, int exit_block = -1)
	{
		ir.parse (text);
		ir.cfg->bb_exit = exit_block >= 0 ? ir.block (exit_block) : nullptr;
	}
	OrvaCompile *cfg () { return ir.cfg; }
	std::string optimize ()
	{
		orva_optimize_branches (ir.cfg);
		EXPECT_EQ ("", cfg_problems (ir.cfg));
		return lowered_method (ir.cfg);
	}
};

TEST (BranchOptimiser, UselessBlockGoesAndItsPredecessorsJumpPastIt)
{
	Graph g ("BB0: -> BB1\n"
	         "BB1: -> BB2 BB3\n"
	         "icompare_imm R8 [0]\n"
	         "int_beq [B2B3]\n"
	         "BB2: -> BB3\n"
	         "nop\n"
	         "BB3: -> BB4\n"
	         "int_add R9 <- R8 R8\n"
	         "BB4:\n",
	        4);
	// BB2 goes; the conditional branch then has one target twice and becomes a jump, which
	// falls through and merges.
	EXPECT_EQ ("BB0: -> BB1\nBB1: -> BB4\nicompare_imm R8 [0]\nint_add R9 <- R8 R8\nBB4:\n", g.optimize ());
}

TEST (BranchOptimiser, UselessBlocksThatStay)
{
	struct {
		const char *text, *why;
	} cases [] = {
		// After the entry block, jumping elsewhere than the next block.
		{ "BB0: -> BB1\nBB1: -> BB3\nbr [B3]\nBB2: -> BB4\nint_add R9 <- R8 R8\nbr [B4]\n"
		  "BB3: -> BB2\nint_add R10 <- R8 R8\nbr [B2]\nBB4:\n",
		        "entry" },
		// An empty loop.
		{ "BB0: -> BB1\nBB1: -> BB2\nint_add R9 <- R8 R8\nBB2: -> BB2\nbr [B2]\nBB3:\n", "self-loop" },
	};
	for (auto &c : cases) {
		Graph g (c.text, c.why [0] == 'e' ? 4 : 3);
		std::string before = lowered_method (g.cfg ());
		OrvaBasicBlock *kept = g.ir.block (c.why [0] == 'e' ? 1 : 2);
		g.optimize ();
		bool in_chain = false;
		for (OrvaBasicBlock *bb = g.cfg ()->bb_entry; bb; bb = bb->next_bb)
			in_chain |= bb == kept;
		EXPECT_TRUE (in_chain) << c.why << "\n"
		                       << before << "\n"
		                       << lowered_method (g.cfg ());
	}
}

TEST (BranchOptimiser, UselessBlockAfterATryBlockOrASwitchStays)
{
	for (bool after_try : { true, false }) {
		Graph g (after_try ? "BB0: -> BB1\nBB1: -> BB2\nint_add R9 <- R8 R8\nBB2: -> BB3\nnop\nBB3:\nint_add R10 <- R8 R8\nBB4:\n" : "BB0: -> BB1\nBB1: -> BB2 BB3\nint_add R9 <- R8 R8\nswitch\nBB2: -> BB3\nnop\nBB3:\n"
		                                                                                                                             "int_add R10 <- R8 R8\nBB4:\n",
		        4);
		OrvaBasicBlock *previous = g.ir.block (1), *useless = g.ir.block (2);
		if (after_try)
			previous->region = ORVA_REGION_MAKE (0, ORVA_REGION_TRY, 0);
		// Only the removal of the useless block is asked about here.
		previous->optimized = 1;
		OrvaMethodHeader header{};
		header.num_clauses = 1;
		g.cfg ()->header = &header;
		orva_optimize_branches (g.cfg ());
		bool in_chain = false;
		for (OrvaBasicBlock *bb = g.cfg ()->bb_entry; bb; bb = bb->next_bb)
			in_chain |= bb == useless;
		EXPECT_TRUE (in_chain) << (after_try ? "after a try block" : "after a switch");
	}
}

TEST (BranchOptimiser, BlocksInTryBlocksAndHandlersAreUntouched)
{
	Graph g ("BB0: -> BB1\nBB1: -> BB2 BB3\nicompare_imm R8 [0]\nint_beq [B2B3]\nBB2: -> BB3\nnop\n"
	         "BB3: -> BB4\nint_add R9 <- R8 R8\nbr [B4]\nBB4:\n",
	        4);
	OrvaMethodHeader header{};
	header.num_clauses = 1;
	g.cfg ()->header = &header;
	for (int b = 1; b <= 3; ++b)
		g.ir.block (b)->region = ORVA_REGION_MAKE (0, b == 3 ? ORVA_REGION_CATCH : ORVA_REGION_TRY, 0);
	std::string before = lowered_method (g.cfg ());
	EXPECT_EQ (before, g.optimize ());
}

TEST (BranchOptimiser, ConditionalBranchToOneTargetTwiceBecomesAJump)
{
	Graph g ("BB0: -> BB1\nBB1: -> BB3\nicompare_imm R8 [0]\nint_blt [B3B3]\nBB2:\nint_add R10 <- R8 R8\n"
	         "BB3:\nint_add R9 <- R8 R8\n",
	        3);
	g.ir.block (2)->optimized = 1;
	// The branch becomes a jump, which then falls through once the block between is gone.
	EXPECT_EQ ("BB0: -> BB1\nBB1: -> BB3\nicompare_imm R8 [0]\nBB3:\nint_add R9 <- R8 R8\n", g.optimize ());
}

TEST (BranchOptimiser, FoldedBranchLosesItsDeadEdgeUnlessExtended)
{
	for (bool extended : { false, true }) {
		Graph g ("BB0: -> BB1\nBB1: -> BB2 BB3\nicompare_imm R8 [0]\nint_beq [B2B3]\n"
		         "BB2: -> BB4\nint_add R9 <- R8 R8\nbr [B4]\nBB3: -> BB4\nint_add R10 <- R8 R8\nBB4:\n",
		        4);
		OrvaBasicBlock *bb1 = g.ir.block (1), *bb3 = g.ir.block (3);
		bb1->last_ins->flags |= ORVA_INST_FOLDED_TAKEN;
		bb1->has_inner_branches = extended;
		orva_optimize_branches (g.cfg ());
		for (OrvaInst *ins = bb1->code; ins; ins = ins->next)
			EXPECT_NE (OP_INT_BEQ, ins->opcode);
		EXPECT_EQ (extended, orva_bblocks_linked (bb1, bb3)) << extended;
		if (!extended) {
			EXPECT_EQ ("", cfg_problems (g.cfg ()));
		}
	}
}

TEST (BranchOptimiser, BranchToABlockThatOnlyJumpsIsThreaded)
{
	Graph g ("BB0: -> BB1\nBB1: -> BB3\nint_add R9 <- R8 R8\nbr [B3]\nBB2: -> BB4\nint_add R10 <- R8 R8\nbr [B4]\n"
	         "BB3: -> BB5\nbr [B5]\nBB4:\nint_add R11 <- R8 R8\nBB5:\nint_add R12 <- R8 R8\n",
	        5);
	for (int b = 1; b <= 5; ++b)
		g.ir.block (b)->optimized = 1;
	g.optimize ();
	EXPECT_EQ (g.ir.block (5), g.ir.block (1)->last_ins->inst_target_bb);
	EXPECT_TRUE (orva_bblocks_linked (g.ir.block (1), g.ir.block (5)));
	EXPECT_FALSE (orva_bblocks_linked (g.ir.block (1), g.ir.block (3)));
}

TEST (BranchOptimiser, ColdFalseTargetMovesToTheEndWithTheBranchReversed)
{
	Graph g ("BB0: -> BB1\nBB1: -> BB3 BB2\nicompare_imm R8 [0]\nint_blt [B3B2]\n"
	         "BB2: -> BB3\nint_add R9 <- R8 R8\nBB3: -> BB4\nint_add R10 <- R8 R8\nbr [B4]\nBB4:\n",
	        4);
	OrvaBasicBlock *cold = g.ir.block (2);
	cold->is_cold = 1;
	g.cfg ()->allow_extended_blocks = 0;
	g.optimize ();
	OrvaInst *br = g.ir.block (1)->last_ins;
	EXPECT_EQ (OP_INT_BGE, br->opcode);
	EXPECT_EQ (cold, br->inst_true_bb);
	OrvaBasicBlock *tail = g.cfg ()->bb_entry;
	while (tail->next_bb)
		tail = tail->next_bb;
	EXPECT_EQ (cold, tail);
	// It no longer falls through to its old next block: it jumps there.
	EXPECT_EQ (OP_BR, cold->last_ins->opcode);
	EXPECT_EQ (g.ir.block (3), cold->last_ins->inst_target_bb);
}

TEST (BranchOptimiser, BlockThatFellIntoAMovedColdBlockJumpsThere)
{
	// BB2 falls through into BB3, the cold false target of BB1's branch.
	Graph g ("BB0: -> BB1\nBB1: -> BB2 BB3\nicompare_imm R8 [0]\nint_blt [B2B3]\n"
	         "BB2: -> BB3\nint_add R9 <- R8 R8\nBB3: -> BB4\nint_add R10 <- R8 R8\nbr [B4]\nBB4:\n",
	        4);
	OrvaBasicBlock *cold = g.ir.block (3);
	cold->is_cold = 1;
	g.cfg ()->allow_extended_blocks = 0;
	g.optimize ();
	OrvaBasicBlock *tail = g.cfg ()->bb_entry;
	while (tail->next_bb)
		tail = tail->next_bb;
	ASSERT_EQ (cold, tail);
	OrvaInst *last = g.ir.block (2)->last_ins;
	ASSERT_NE (nullptr, last);
	EXPECT_EQ (OP_BR, last->opcode);
	EXPECT_EQ (cold, last->inst_target_bb);
}

// Before SSA form, a block that alone carries an edge from a two-way block into a join stays, so
// that the join's copies land on that edge; after the blocks are numbered, or without SSA form,
// it goes. BB2 is a loop's condition and BB5 its way out into BB6, which BB4 also reaches.
TEST (BranchOptimiser, BlockOnTheEdgeIntoAJoinStaysUntilSsaForm)
{
	struct {
		const char *condition, *exit_block, *why;
		bool edge_to_join;
	} cases [] = {
		{ "int_blt [B3B5]", "nop\n", "empty, falls into the join", true },
		{ "int_blt [B3B5]", "br [B6]\n", "only jumps, the false target", true },
		{ "int_bge [B5B3]", "br [B6]\n", "only jumps, the true target", true },
		// BB4 goes elsewhere: no join, no critical edge.
		{ "int_blt [B3B5]", "nop\n", "no join", false },
	};
	const char *modes [] = { "before SSA form", "blocks numbered", "no SSA form" };
	for (auto &c : cases) {
		for (int mode = 0; mode < 3; ++mode) {
			std::string text = std::string ("BB0: -> BB1\nBB1: -> BB2 BB4\nicompare_imm R8 [5]\nint_beq [B4B2]\n"
			                                "BB2: -> BB3 BB5\nicompare_imm R9 [0]\n") +
			        c.condition + "\nBB3: -> BB2\nint_add R9 <- R9 R8\nbr [B2]\n" +
			        (c.edge_to_join ? "BB4: -> BB6\nint_add R10 <- R8 R8\nbr [B6]\n" :
			                          "BB4: -> BB7\nint_add R10 <- R8 R8\nbr [B7]\n") +
			        "BB5: -> BB6\n" + c.exit_block + "BB6: -> BB7\nint_add R11 <- R9 R8\nBB7:\n";
			Graph g (text.c_str (), 7);
			OrvaCompile *cfg = g.cfg ();
			cfg->allow_extended_blocks = 0;
			if (mode == 2)
				cfg->opt &= ~ORVA_OPT_SSA;
			else
				cfg->opt |= ORVA_OPT_SSA;
			if (mode != 1)
				cfg->bblocks = nullptr;
			OrvaBasicBlock *exit = g.ir.block (5), *condition = g.ir.block (2);
			std::string out = g.optimize ();
			bool in_chain = false;
			for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
				in_chain |= bb == exit;
			bool stays = c.edge_to_join && mode == 0;
			EXPECT_EQ (stays, in_chain) << c.why << ", " << modes [mode] << "\n"
			                            << out;
			EXPECT_EQ (stays, orva_bblocks_linked (condition, exit)) << c.why << ", " << modes [mode] << "\n"
			                                                         << out;
		}
	}
}

TEST (CriticalEdges, SplittingIntoABlockTheEntryFallsIntoAddsABridge)
{
	Graph g ("BB0: -> BB1\n"
	         "BB1: -> BB2 BB1\n"
	         "icompare_imm R8 [0]\n"
	         "int_blt [B2B1]\n"
	         "BB2:\n");
	orva_remove_critical_edges (g.cfg ());
	EXPECT_EQ ("", cfg_problems (g.cfg ()));
	// BB1 has two predecessors (the entry and itself) and ends with two successors: the edge
	// BB1 -> BB1 is split; the entry then reaches BB1 through a bridge that jumps.
	EXPECT_EQ ("BB0: -> BB4\nBB4: -> BB1\nbr [B1]\nBB3: -> BB1\nBB1: -> BB2 BB3\nicompare_imm R8 [0]\nint_blt [B2B3]\nBB2:\n",
	        lowered_method (g.cfg ()));
}

TEST (ReplaceIns, NewBlocksTakeOverTheSuccessors)
{
	Graph g ("BB0: -> BB1 BB2 BB3\nint_add R9 <- R8 R8\nint_add R10 <- R8 R8\nint_add R11 <- R8 R8\nBB1:\nBB2:\nBB3:\n");
	OrvaBasicBlock *bb = g.ir.block (0);
	OrvaInst *ins = g.ir.ins (bb, 1);
	OrvaInst *prev = g.ir.ins (bb, 0);
	OrvaBasicBlock *first = (OrvaBasicBlock *) orva_mempool_alloc0 (g.cfg ()->mempool, sizeof (OrvaBasicBlock));
	OrvaBasicBlock *last = block_new (g.cfg ());
	g.cfg ()->cbb = first;
	emit_binop_imm (g.cfg (), OP_ICOMPARE_IMM, -1, 8, 0);
	emit_branch_block (g.cfg (), OP_INT_BEQ, g.ir.block (2));
	// emit_branch_block made a fall-through block; end the replacement in last.
	OrvaBasicBlock *fall = g.cfg ()->cbb;
	fall->next_bb = last;
	orva_link_bblock (g.cfg (), fall, last);
	g.cfg ()->cbb = last;
	emit_binop (g.cfg (), OP_INT_SUB, 12, 8, 8);
	orva_replace_ins (g.cfg (), bb, ins, &prev, first, last);
	EXPECT_EQ (nullptr, prev);
	EXPECT_EQ ("", cfg_problems (g.cfg ()));
	// bb keeps exactly the successors of the first replacement block.
	ASSERT_EQ (2, bb->out_count);
	EXPECT_EQ (g.ir.block (2), bb->out_bb [0]);
	EXPECT_EQ (fall, bb->out_bb [1]);
	EXPECT_EQ (3, last->out_count);
	EXPECT_EQ ("int_sub R12 <- R8 R8\nint_add R11 <- R8 R8\n", lowered (last));
	EXPECT_EQ ("int_add R9 <- R8 R8\nicompare_imm R8 [0]\nint_beq [B2B5]\n", lowered (bb));
}

// The exception shortcut asks the method's clauses and the handler's first block.
struct ShortcutFixture {
	IrCompile ir;
	OrvaMethodHeader *header;
	OrvaExceptionClause clause{};
	OrvaClass arith{}, overflow{};
	OrvaMethod method{};
	OrvaClass owner{};
	guint8 code [16] = {};
	OrvaBasicBlock *tried, *handler;

	ShortcutFixture ()
	{
		harness_init_classes ();
		ir.parse ("BB0: -> BB1\nBB1: -> BB2\nint_add R9 <- R8 R8\nBB2:\nnop\nBB3:\n");
		header = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
		header->code = code;
		header->code_size = sizeof code;
		header->num_clauses = 1;
		header->clauses = &clause;
		clause.flags = ORVA_EXCEPTION_CLAUSE_NONE;
		clause.try_offset = 0;
		clause.try_len = 4;
		clause.handler_offset = 4;
		clause.data.catch_class = &arith;
		OrvaCompile *cfg = ir.cfg;
		cfg->header = header;
		cfg->opt |= ORVA_OPT_EXCEPTION;
		cfg->method = &method;
		method.klass = &owner;
		method.name = "M";
		owner.name = "C";
		tried = ir.block (1);
		handler = ir.block (2);
		tried->region = ORVA_REGION_MAKE (0, ORVA_REGION_TRY, 0);
		tried->cil_code = code + 1;
		handler->region = ORVA_REGION_MAKE (0, ORVA_REGION_CATCH, 0);
		handler->flags |= BB_HANDLER_START | BB_HANDLER_IGNORES_EXCEPTION;
		cfg->cil_offset_to_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock *) * 16);
		cfg->cil_offset_to_bb_len = 16;
		cfg->cil_offset_to_bb [4] = handler;
	}
	~ShortcutFixture () { free (header); }
};

TEST (ExceptionShortcut, OverflowCaughtAsArithmeticBranchesToTheHandler)
{
	ShortcutFixture f;
	// The class lookup double answers the exception by name; the catch class is its base.
	OrvaClass *overflow = harness_class ("System", "OverflowException", false);
	OrvaClass *arith = harness_class ("System", "ArithmeticException", false);
	overflow->parent = arith;
	test_classes_by_name ["System.OverflowException"] = overflow;
	f.clause.data.catch_class = arith;
	OrvaInst *br = orva_branch_optimize_exception_target (f.ir.cfg, f.tried, "OverflowException");
	ASSERT_TRUE (br);
	EXPECT_EQ (OP_BR, br->opcode);
	EXPECT_EQ (f.handler, br->inst_true_bb);
	EXPECT_EQ (f.handler, br->inst_target_bb);
	EXPECT_EQ (nullptr, br->next);

	f.ir.cfg->opt &= ~ORVA_OPT_EXCEPTION;
	EXPECT_EQ (nullptr, orva_branch_optimize_exception_target (f.ir.cfg, f.tried, "OverflowException"));
	f.ir.cfg->opt |= ORVA_OPT_EXCEPTION;

	f.handler->flags &= ~BB_HANDLER_IGNORES_EXCEPTION;
	EXPECT_EQ (nullptr, orva_branch_optimize_exception_target (f.ir.cfg, f.tried, "OverflowException"));
	f.handler->flags |= BB_HANDLER_IGNORES_EXCEPTION;

	// A catch clause of an unrelated class does not take it.
	f.clause.data.catch_class = harness_class ("System", "FormatException", false);
	EXPECT_EQ (nullptr, orva_branch_optimize_exception_target (f.ir.cfg, f.tried, "OverflowException"));
	f.clause.data.catch_class = arith;

	f.tried->region = (guint32) -1;
	EXPECT_EQ (nullptr, orva_branch_optimize_exception_target (f.ir.cfg, f.tried, "OverflowException"));
	test_classes_by_name.erase ("System.OverflowException");
}

} // namespace

// A branch on a bool that a setcc made, through register copies, takes the setcc's compare;
// anything else between the compare and the branch keeps the zero test.
TEST (BranchOptimiser, BranchOnACopiedBoolTakesItsCompare)
{
	struct {
		const char *compare, *between, *branch, *expected;
	} cases [] = {
		{ "icompare R8 R9\nint_clt R10 <-\n", "move R11 <- R10\nmove R12 <- R11\n", "int_bne_un",
		        "icompare R8 R9\nint_blt [B2B3]" },
		{ "icompare R8 R9\nint_clt R10 <-\n", "move R11 <- R10\nmove R12 <- R11\n", "int_beq",
		        "icompare R8 R9\nint_bge [B2B3]" },
		{ "icompare_imm R8 [5]\nint_cgt_un R10 <-\n", "move R12 <- R10\nmove R13 <- R8\n", "int_beq",
		        "icompare_imm R8 [5]\nint_ble_un [B2B3]" },
		// a dead copy left by copy propagation beside the chain
		{ "icompare R8 R9\nint_ceq R10 <-\n", "move R12 <- R10\nmove R13 <- R10\n", "int_bne_un",
		        "icompare R8 R9\nint_beq [B2B3]" },
		// an operand of the compare changes before the branch
		{ "icompare R8 R9\nint_clt R10 <-\n", "move R12 <- R10\nmove R8 <- R14\n", "int_bne_un",
		        "icompare_imm R12 [0]\nint_bne_un [B2B3]" },
		// the bool is not a plain copy of the setcc
		{ "icompare R8 R9\nint_clt R10 <-\n", "int_add R12 <- R10 R10\n", "int_bne_un",
		        "icompare_imm R12 [0]\nint_bne_un [B2B3]" },
		// a floating-point compare is not negated
		{ "fcompare R8 R9\nfloat_clt R10 <-\n", "move R12 <- R10\n", "int_beq",
		        "icompare_imm R12 [0]\nint_beq [B2B3]" },
	};
	for (auto &c : cases) {
		std::string text = std::string ("BB0: -> BB1\nBB1: -> BB2 BB3\n") + c.compare + c.between +
		        "icompare_imm R12 [0]\n" + c.branch + " [B2B3]\n" +
		        "BB2: -> BB4\nint_add R20 <- R8 R8\nbr [B4]\n"
		        "BB3: -> BB4\nint_add R21 <- R9 R9\nBB4:\n";
		Graph g (text.c_str (), 4);
		std::string out = g.optimize ();
		EXPECT_NE (std::string::npos, out.find (c.expected)) << text << "\n---\n"
		                                                     << out;
	}
}

// Unoptimised C# puts a sequence point between the store of the bool and its reload for the
// branch. The fusion is the same with the points as without them, the points staying where
// they were and the compare redone after them (a single-step read changes the flags).
TEST (BranchOptimiser, BranchOnACopiedBoolTakesItsCompareAcrossSequencePoints)
{
	struct {
		const char *block, *fused;
	} cases [] = {
		{ "icompare R8 R9\nint_clt R10 <-\nmove R12 <- R10\n@icompare_imm R12 [0]\nint_bne_un [B2B3]\n",
		        "icompare R8 R9\nint_blt [B2B3]" },
		{ "icompare_imm R8 [5]\nint_cgt_un R10 <-\n@move R11 <- R10\n@move R12 <- R11\n@icompare_imm R12 [0]\nint_beq [B2B3]\n",
		        "icompare_imm R8 [5]\nint_ble_un [B2B3]" },
		// an operand of the compare changes after the point: no fusion either way
		{ "icompare R8 R9\nint_ceq R10 <-\nmove R12 <- R10\n@move R9 <- R14\nicompare_imm R12 [0]\nint_bne_un [B2B3]\n",
		        "icompare_imm R12 [0]\nint_bne_un [B2B3]" },
	};
	auto strip = [] (std::string s) {
		for (size_t at; (at = s.find ("seq_point")) != std::string::npos;)
			s.erase (at, s.find ('\n', at) + 1 - at);
		return s;
	};
	for (auto &c : cases) {
		std::string outs [2], expected_points;
		for (int with = 0; with < 2; with++) {
			std::string block = c.block;
			for (int il = 0x20; block.find ('@') != std::string::npos; il += 2) {
				std::string point = "seq_point il: " + std::to_string (il) + "\n";
				block.replace (block.find ('@'), 1, with ? point : "");
				if (with)
					expected_points += point;
			}
			std::string text = "BB0: -> BB1\nBB1: -> BB2 BB3\n" + block +
			        "BB2: -> BB4\nint_add R20 <- R8 R8\nbr [B4]\n"
			        "BB3: -> BB4\nint_add R21 <- R9 R9\nBB4:\n";
			Graph g (text.c_str (), 4);
			outs [with] = g.optimize ();
			EXPECT_NE (std::string::npos, outs [with].find (c.fused)) << text << "\n---\n" << outs [with];
		}
		// every point kept, in order, before the compare the branch reads
		std::string points;
		for (size_t at = 0; (at = outs [1].find ("seq_point", at)) != std::string::npos; at++)
			points += outs [1].substr (at, outs [1].find ('\n', at) + 1 - at);
		EXPECT_EQ (expected_points, points) << outs [1];
		EXPECT_LT (outs [1].rfind ("seq_point"), outs [1].find (c.fused)) << outs [1];
		EXPECT_EQ (outs [0], strip (outs [1]));
	}
}
