// Liveness over IR in the text form: variables pessimised by exception handlers, local and
// global sets with ranges and spill costs, dead arguments, useless zero-initialisations, and
// the live-interval table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "metadata/types/method-header.h"
#include "mini/passes/live-ranges.h"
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

bool
is_volatile (OrvaInst *var)
{
	return (var->flags & ORVA_INST_VOLATILE) != 0;
}

TEST (LivenessClauses, HandlersAndWhatFollowsThemArePessimisedPlainTryBlocksAreNot)
{
	// BB1 try block, BB2 handler, BB3 after it; BB4 a catch's try block lying inside the
	// handler's IL range (reached from nothing here, so only the clause rule can mark it).
	const char *text = "BB0: -> BB1\n"
	                   "BB1: -> BB2\nint_add R9 <- R8 R8\n"
	                   "BB2: -> BB3\nint_add R10 <- R11 R11\n"
	                   "BB3:\nint_add R12 <- R13 R13\n"
	                   "BB4:\nint_add R14 <- R15 R15\n";
	for (int outer_kind : { ORVA_EXCEPTION_CLAUSE_FINALLY, ORVA_EXCEPTION_CLAUSE_NONE }) {
		VarMethod m (text);
		OrvaInst *v [16] = {};
		for (int r = 8; r <= 15; ++r)
			v [r] = m.var (r);
		OrvaExceptionClause clauses [2] = {};
		// clause 0: the inner catch; clause 1: the outer clause of the table's kind
		clauses [0].flags = ORVA_EXCEPTION_CLAUSE_NONE;
		clauses [0].try_offset = 0x10, clauses [0].try_len = 4;
		clauses [0].handler_offset = 0x14, clauses [0].handler_len = 2;
		clauses [1].flags = outer_kind;
		clauses [1].try_offset = 0, clauses [1].try_len = 8;
		clauses [1].handler_offset = 8, clauses [1].handler_len = 0x20;
		OrvaMethodHeader header{};
		header.num_clauses = 2;
		header.clauses = clauses;
		m.cfg ()->header = &header;
		int handler = outer_kind == ORVA_EXCEPTION_CLAUSE_FINALLY ? ORVA_REGION_FINALLY : ORVA_REGION_CATCH;
		m.ir.block (1)->region = ORVA_REGION_MAKE (1, ORVA_REGION_TRY, outer_kind);
		m.ir.block (2)->region = ORVA_REGION_MAKE (1, handler, outer_kind);
		m.ir.block (4)->region = ORVA_REGION_MAKE (0, ORVA_REGION_TRY, ORVA_EXCEPTION_CLAUSE_NONE);

		orva_liveness_handle_exception_clauses (m.cfg ());
		bool fin = outer_kind == ORVA_EXCEPTION_CLAUSE_FINALLY;
		EXPECT_FALSE (is_volatile (v [8]) || is_volatile (v [9])) << "try block, kind " << outer_kind;
		for (int r = 10; r <= 13; ++r)
			EXPECT_TRUE (is_volatile (v [r])) << "R" << r << " kind " << outer_kind;
		// a catch's try block inside a finally handler runs as part of the handler
		EXPECT_EQ (fin, is_volatile (v [14]) && is_volatile (v [15])) << "inner try, kind " << outer_kind;
	}
}

TEST (Liveness, SetsRangesCostsAndNotReached)
{
	// R8, R9, R10 are variables. BB1 (in a loop: nesting 1) writes R8 before reading it and
	// reads R10 first; BB2 ends in not_reached although its successor reads R9.
	VarMethod m ("BB0: -> BB1\n"
	             "BB1: -> BB2 BB3\n"
	             "iconst R8 <- [1]\n"
	             "int_add R9 <- R8 R10\n"
	             "icompare_imm R9 [0]\n"
	             "int_beq [B2B3]\n"
	             "BB2: -> BB3\n"
	             "not_reached\n"
	             "BB3:\n"
	             "int_add R11 <- R9 R9\n");
	OrvaInst *r8 = m.var (8), *r9 = m.var (9), *r10 = m.var (10);
	m.ir.block (1)->nesting = 1;
	OrvaCompile *cfg = m.cfg ();
	orva_analyze_liveness (cfg);
	EXPECT_TRUE (cfg->comp_done & ORVA_COMP_LIVENESS);

	OrvaBasicBlock *bb1 = m.ir.block (1), *bb2 = m.ir.block (2), *bb3 = m.ir.block (3);
	EXPECT_EQ (std::set<int> ({ 2 }), bits (bb1->gen_set));
	EXPECT_EQ (std::set<int> ({ 0, 1 }), bits (bb1->kill_set));
	EXPECT_EQ (std::set<int> ({ 1 }), bits (bb1->live_out_set));
	EXPECT_EQ (std::set<int> ({ 2 }), bits (bb1->live_in_set));
	EXPECT_TRUE (bits (bb2->live_out_set).empty ());
	EXPECT_EQ (std::set<int> ({ 1 }), bits (bb3->live_in_set));

	// R8: written by instruction 0 and read by instruction 1 of the block with dfn 1.
	EXPECT_EQ (0x10003u, m.mv (r8)->range.first_use);
	EXPECT_EQ (0x10004u, m.mv (r8)->range.last_use);
	// R10 is live into the entry block; R9 is live to BB1's exit and read in BB3 (dfn 3).
	EXPECT_EQ (0u, m.mv (r10)->range.first_use);
	EXPECT_EQ (0x30002u, m.mv (r9)->range.last_use);
	// Each use inside the loop weighs 4: R9 is written and read there, and read twice outside.
	EXPECT_EQ (4 + 4 + 1 + 1, m.mv (r9)->spill_costs);
	EXPECT_FALSE (cfg->live_positions_overlap);

	EXPECT_DEATH (orva_analyze_liveness (cfg), "!\\(cfg->comp_done & ORVA_COMP_LIVENESS\\)");
}

TEST (Liveness, UnreadArgumentsAreDeadExceptSharedThis)
{
	for (bool shared : { false, true }) {
		VarMethod m ("BB0:\nint_add R11 <- R9 R9\n");
		OrvaInst *self = m.var (8, OP_ARG), *read = m.var (9, OP_ARG), *unread = m.var (10, OP_ARG);
		OrvaInst *args [] = { self, read, unread };
		m.cfg ()->args = args;
		m.sig->hasthis = 1;
		int context = 1;
		m.cfg ()->generic_sharing_context = shared ? &context : nullptr;
		orva_analyze_liveness (m.cfg ());
		EXPECT_EQ (!shared, (self->flags & ORVA_INST_DEAD) != 0) << shared;
		EXPECT_EQ (0, read->flags & ORVA_INST_DEAD);
		EXPECT_NE (0, unread->flags & ORVA_INST_DEAD);
		for (OrvaInst *a : args)
			EXPECT_EQ (0u, m.mv (a)->range.first_use);
	}
}

TEST (Liveness, UselessZeroInitialisationGoesObjectOneStaysWhenAsked)
{
	for (bool keep_refs : { false, true }) {
		// BB1 follows the entry: R8 and the object R9 are overwritten in BB2 before any read;
		// R10 is read in BB2 (live out); R11 is read in BB1 itself.
		VarMethod m ("BB0: -> BB1\n"
		             "BB1: -> BB2\n"
		             "iconst R8 <- [0]\n"
		             "iconst R9 <- [0]\n"
		             "iconst R10 <- [0]\n"
		             "iconst R11 <- [0]\n"
		             "int_add R12 <- R11 R11\n"
		             "BB2:\n"
		             "iconst R8 <- [7]\n"
		             "iconst R9 <- [7]\n"
		             "int_add R13 <- R8 R10\n"
		             "int_add R14 <- R9 R12\n");
		m.var (8);
		m.var (9, OP_LOCAL, STACK_OBJ);
		m.var (10);
		m.var (11);
		m.var (12);
		m.cfg ()->keep_ref_initlocals = keep_refs;
		orva_analyze_liveness (m.cfg ());
		OrvaBasicBlock *bb1 = m.ir.block (1);
		EXPECT_EQ (OP_NOP, m.ir.ins (bb1, 0)->opcode) << keep_refs;
		EXPECT_EQ (keep_refs ? OP_ICONST : OP_NOP, m.ir.ins (bb1, 1)->opcode) << keep_refs;
		EXPECT_EQ (OP_ICONST, m.ir.ins (bb1, 2)->opcode) << keep_refs;
		EXPECT_EQ (OP_ICONST, m.ir.ins (bb1, 3)->opcode) << keep_refs;
	}
}

std::string
ranges (OrvaLiveInterval *i)
{
	std::string s;
	for (OrvaIntervalRange *r = i->range; r; r = r->next)
		s += "[" + std::to_string (r->from) + "," + std::to_string (r->to) + "]";
	return s;
}

TEST (LiveIntervals, AddIntersectCoverAndSplit)
{
	IrCompile ir;
	OrvaCompile *cfg = ir.cfg;
	struct {
		int a_from, a_to, b_from, b_to;
		const char *joined;
	} adds [] = {
		{ 2, 5, 5, 9, "[2,9]" },
		{ 5, 9, 2, 5, "[2,9]" },
		{ 2, 5, 7, 9, "[2,5][7,9]" },
		{ 7, 9, 2, 5, "[2,5][7,9]" },
	};
	for (auto &c : adds) {
		OrvaLiveInterval i{};
		orva_linterval_add_range (cfg, &i, c.a_from, c.a_to);
		orva_linterval_add_range (cfg, &i, c.b_from, c.b_to);
		EXPECT_EQ (c.joined, ranges (&i)) << c.a_from << "-" << c.a_to << " + " << c.b_from << "-" << c.b_to;
		OrvaIntervalRange *last = i.range;
		while (last->next)
			last = last->next;
		EXPECT_EQ (last, i.last_range);
	}

	struct {
		int a_from, a_to, b_from, b_to, pos;
	} meets [] = { { 0, 4, 4, 8, -1 }, { 0, 5, 4, 8, 4 }, { 4, 8, 0, 5, 4 }, { 0, 2, 5, 8, -1 } };
	for (auto &c : meets) {
		OrvaLiveInterval a{}, b{};
		orva_linterval_add_range (cfg, &a, c.a_from, c.a_to);
		orva_linterval_add_range (cfg, &b, c.b_from, c.b_to);
		EXPECT_EQ (c.pos, orva_linterval_get_intersect_pos (&a, &b)) << c.a_from << "-" << c.a_to;
	}
	OrvaLiveInterval empty{}, some{};
	orva_linterval_add_range (cfg, &some, 0, 8);
	EXPECT_EQ (-1, orva_linterval_get_intersect_pos (&empty, &some));

	OrvaLiveInterval holes{};
	orva_linterval_add_range (cfg, &holes, 2, 5);
	orva_linterval_add_range (cfg, &holes, 7, 9);
	EXPECT_TRUE (orva_linterval_covers (&holes, 5));
	EXPECT_FALSE (orva_linterval_covers (&holes, 6));
	EXPECT_TRUE (orva_linterval_covers (&holes, 7));
	EXPECT_FALSE (orva_linterval_covers (&holes, 10));

	OrvaLiveInterval whole{}, *i1, *i2;
	orva_linterval_add_range (cfg, &whole, 2, 9);
	orva_linterval_split (cfg, &whole, &i1, &i2, 5);
	EXPECT_EQ ("[2,4]", ranges (i1));
	EXPECT_EQ ("[5,9]", ranges (i2));
	orva_linterval_split (cfg, &holes, &i1, &i2, 7);
	EXPECT_EQ ("[2,5]", ranges (i1));
	EXPECT_EQ ("[7,9]", ranges (i2));
	EXPECT_DEATH (orva_linterval_split (cfg, &whole, &i1, &i2, 2), "pos > interval->range->from");
}

} // namespace
