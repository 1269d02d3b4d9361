// Dominators, dominance frontiers and natural loops over small graphs in the IR text form.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mini/passes/dominance.h"
#include "tests/mini/passes/register-allocation/opt_regs_support.h"

namespace {

std::set<int>
bits (OrvaBitSet *set)
{
	std::set<int> out;
	for (int i = orva_bitset_find_first (set, -1); i != -1; i = orva_bitset_find_first (set, i))
		out.insert (i);
	return out;
}

std::set<int>
loop_nums (OrvaBasicBlock *h)
{
	std::set<int> out;
	int n = 0;
	for (OrvaegList *l = h->loop_blocks; l; l = l->next, ++n)
		out.insert (((OrvaBasicBlock *) l->data)->block_num);
	EXPECT_EQ ((size_t) n, out.size ()) << "a block is listed twice in the loop of BB" << h->block_num;
	return out;
}

TEST (Dominance, SingleBlockDominatesItselfOnly)
{
	IrCompile ir;
	ir.parse ("BB0:\nnop\n");
	orva_compile_dominator_info (ir.cfg, ORVA_COMP_DOM | ORVA_COMP_DFRONTIER);
	OrvaBasicBlock *bb = ir.block (0);
	EXPECT_EQ (std::set<int> ({ 0 }), bits (bb->dominators));
	EXPECT_EQ (nullptr, bb->idom);
	EXPECT_TRUE (bits (bb->dfrontier).empty ());
}

TEST (Dominance, DiamondIdomFrontiersAndIteratedFrontier)
{
	// dfn follows the text order: A 0, B 1, C 2, D 3.
	IrCompile ir;
	ir.parse ("BB0: -> BB1 BB2\nBB1: -> BB3\nBB2: -> BB3\nBB3:\n");
	OrvaCompile *cfg = ir.cfg;
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM | ORVA_COMP_DFRONTIER);
	EXPECT_EQ (ir.block (0), ir.block (3)->idom);
	EXPECT_EQ (std::set<int> ({ 0, 3 }), bits (ir.block (3)->dominators));
	EXPECT_EQ (std::set<int> ({ 3 }), bits (ir.block (1)->dfrontier));
	EXPECT_EQ (std::set<int> ({ 3 }), bits (ir.block (2)->dfrontier));
	EXPECT_TRUE (bits (ir.block (0)->dfrontier).empty ());
	// A's dominator tree holds B, C and D.
	int dominated = 0;
	for (OrvaegSList *l = ir.block (0)->dominated; l; l = l->next)
		++dominated;
	EXPECT_EQ (3, dominated);

	OrvaBitSet *b = orva_bitset_new (8, 0);
	orva_bitset_set (b, 1);
	EXPECT_EQ (std::set<int> ({ 3 }), bits (orva_compile_iterated_dfrontier (cfg, b)));
	orva_bitset_free (b);

	// A second request keeps the sets it already has.
	OrvaBitSet *doms = ir.block (3)->dominators, *df = ir.block (1)->dfrontier;
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_DFRONTIER);
	EXPECT_EQ (doms, ir.block (3)->dominators);
	EXPECT_EQ (df, ir.block (1)->dfrontier);
}

TEST (Dominance, LoopsMergePerHeaderNestAndSkipSelfLoops)
{
	// BB1 heads an outer loop with two back edges (from BB3 and BB4); BB2 heads an inner loop
	// closed by BB3; BB5 branches to itself.
	IrCompile ir;
	ir.parse ("BB0: -> BB1\n"
	          "BB1: -> BB2 BB5\n"
	          "BB2: -> BB3\n"
	          "BB3: -> BB2 BB4 BB1\n"
	          "BB4: -> BB1\n"
	          "BB5: -> BB5 BB6\n"
	          "BB6:\n");
	OrvaCompile *cfg = ir.cfg;
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
	orva_compute_natural_loops (cfg);
	EXPECT_EQ (std::set<int> ({ 1, 2, 3, 4 }), loop_nums (ir.block (1)));
	EXPECT_EQ (std::set<int> ({ 2, 3 }), loop_nums (ir.block (2)));
	EXPECT_EQ (nullptr, ir.block (5)->loop_blocks);
	const int nesting [] = { 0, 1, 2, 2, 1, 0, 0 };
	for (int b = 0; b <= 6; ++b)
		EXPECT_EQ (nesting [b], ir.block (b)->nesting) << "BB" << b;
	EXPECT_TRUE (ir.block (1)->loop_body_start);
	EXPECT_TRUE (ir.block (2)->loop_body_start);
	EXPECT_FALSE (ir.block (3)->loop_body_start);

	EXPECT_DEATH (orva_compute_natural_loops (cfg), "!\\(cfg->comp_done & ORVA_COMP_LOOPS\\)");

	orva_free_loop_info (cfg);
	EXPECT_EQ (0, ir.block (3)->nesting);
	EXPECT_EQ (nullptr, ir.block (1)->loop_blocks);
	EXPECT_EQ (nullptr, ir.block (0)->dominated);
}

TEST (Dominance, HandlerBlocksOutsideTheNumberingAreIgnored)
{
	// BB9 starts a handler: reached only through the exception machinery, so the numbering
	// left it out (dfn 0, not in bblocks), but it jumps into the loop body BB2.
	IrCompile ir;
	ir.parse ("BB0: -> BB1\nBB1: -> BB2\nBB2: -> BB1 BB3\nBB3:\nBB9: -> BB2\n");
	OrvaCompile *cfg = ir.cfg;
	ir.block (9)->dfn = 0;
	cfg->num_bblocks = 4;
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_DFRONTIER);
	EXPECT_EQ (ir.block (1), ir.block (2)->idom);
	EXPECT_EQ (std::set<int> ({ 0, 1, 2 }), bits (ir.block (2)->dominators));
	orva_compute_natural_loops (cfg);
	EXPECT_EQ (std::set<int> ({ 1, 2 }), loop_nums (ir.block (1)));
	EXPECT_EQ (0, ir.block (9)->nesting);
}

} // namespace
