// Variables, vreg marks, stack slots and the IR helpers of the JIT core.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "mini/ir/ir-emit.h"
#include "mini/ir/stack-slots.h"
#include "mini/x86/x86-registers.h"
#include "pipeline_support.h"

namespace {

// Position of a use: block in the high 16 bits, instruction in the low 16.
guint32
pos (int block, int ins)
{
	// Comparing two positions as plain integers orders them by block first and instruction second:
	// pos (1, 3) is 0x10003, below pos (2, 0) at 0x20000.
	return ((guint32) block << 16) | (guint32) ins;
}

// Creates a local and sets its live range by hand, standing in for the liveness pass. inst_c0 is
// the variable's index, used for cfg->vars here and for the offsets array in the tests.
OrvaInst *
local (TestCompile &tc, OrvaType *type, guint32 first, guint32 last)
{
	OrvaInst *var = orva_compile_create_var (tc.cfg, type, OP_LOCAL);
	tc.cfg->vars [var->inst_c0].range.first_use = first;
	tc.cfg->vars [var->inst_c0].range.last_use = last;
	return var;
}

struct Slots {
	gint32 *offsets;
	guint32 size, align;
};

Slots
allocate (TestCompile &tc, bool backward)
{
	Slots s;
	s.offsets = orva_allocate_stack_slots (tc.cfg, backward, &s.size, &s.align);
	return s;
}

} // namespace

// Backward offsets name the far end of a slot, forward ones its start. Backward, the int ends at
// 4, and the 8-byte value at 4 + 8 = 12, rounded up to 16. Forward, the int is at 0 and the value
// at 4 rounded up to 8. Either way the frame takes 16 bytes with alignment 8.
TEST (StackSlots, LayoutBackwardAndForward)
{
	OrvaClass *v8 = test_class ("Tests", "V8", true, 8, 8);
	for (bool backward : { true, false }) {
		TestCompile tc;
		OrvaInst *a = local (tc, test_type (ORVA_TYPE_I4), pos (0, 1), pos (0, 2));
		OrvaInst *b = local (tc, &v8->byval_arg, pos (0, 3), pos (0, 4));
		Slots s = allocate (tc, backward);
		if (backward) {
			EXPECT_EQ (s.offsets [a->inst_c0], 4);
			EXPECT_EQ (s.offsets [b->inst_c0], 16);
		} else {
			EXPECT_EQ (s.offsets [a->inst_c0], 0);
			EXPECT_EQ (s.offsets [b->inst_c0], 8);
		}
		EXPECT_EQ (s.size, 16u);
		EXPECT_EQ (s.align, 8u);
	}
}

TEST (StackSlots, SharingNeedsLivenessAndAllowsIt)
{
	// Each row changes one condition. Two ints with disjoint lives share a slot once liveness has
	// been computed, unless sharing is turned off or one of them is volatile. An object and a
	// native int share too, until references are asked to be kept apart.
	struct Case {
		int first_type, second_type;
		bool liveness, no_sharing, separate_refs, second_volatile;
		bool shared;
	} cases [] = {
		{ ORVA_TYPE_I4, ORVA_TYPE_I4, true, false, false, false, true },
		{ ORVA_TYPE_I4, ORVA_TYPE_I4, false, false, false, false, false },
		{ ORVA_TYPE_I4, ORVA_TYPE_I4, true, true, false, false, false },
		{ ORVA_TYPE_OBJECT, ORVA_TYPE_I, true, false, false, false, true },
		{ ORVA_TYPE_OBJECT, ORVA_TYPE_I, true, false, true, false, false },
		{ ORVA_TYPE_I4, ORVA_TYPE_I4, true, false, false, true, false },
	};
	int i = 0;
	for (const Case &c : cases) {
		TestCompile tc;
		// The first life ends in block 1 and the second starts in block 2, so the ranges never
		// stand in the way of sharing; the row's flags alone decide.
		OrvaInst *a = local (tc, test_type (c.first_type), pos (1, 0), pos (1, 3));
		OrvaInst *b = local (tc, test_type (c.second_type), pos (2, 0), pos (2, 5));
		if (c.second_volatile)
			b->flags |= ORVA_INST_VOLATILE;
		if (c.liveness)
			tc.cfg->comp_done |= ORVA_COMP_LIVENESS;
		tc.cfg->no_stack_slot_sharing = c.no_sharing;
		tc.cfg->disable_ref_noref_stack_slot_share = c.separate_refs;
		Slots s = allocate (tc, true);
		EXPECT_EQ (s.offsets [a->inst_c0] == s.offsets [b->inst_c0], c.shared) << "case " << i;
		++i;
	}
}

TEST (StackSlots, OverlappingLivesNeverShare)
{
	TestCompile tc;
	// The lives overlap from block 2 to block 3. Liveness is marked as done and the types match,
	// so the overlap is the one thing left to prevent sharing.
	OrvaInst *a = local (tc, test_type (ORVA_TYPE_I4), pos (1, 0), pos (3, 0));
	OrvaInst *b = local (tc, test_type (ORVA_TYPE_I4), pos (2, 0), pos (4, 0));
	tc.cfg->comp_done |= ORVA_COMP_LIVENESS;
	Slots s = allocate (tc, true);
	EXPECT_NE (s.offsets [a->inst_c0], s.offsets [b->inst_c0]);
}

TEST (StackSlots, SmallValueTypeAndLmf)
{
	TestCompile tc;
	OrvaClass *v6 = test_class ("Tests", "V6", true, 6, 2);
	OrvaInst *v = local (tc, &v6->byval_arg, pos (0, 1), pos (0, 2));
	OrvaInst *lmf = local (tc, test_type (ORVA_TYPE_I), pos (0, 3), pos (0, 4));
	// The flag overrides the declared type: the slot takes sizeof (OrvaLMF) instead of the size of
	// a native int.
	lmf->flags |= ORVA_INST_LMF;
	Slots s = allocate (tc, false);
	EXPECT_EQ (s.offsets [v->inst_c0], 0);
	EXPECT_EQ (s.offsets [lmf->inst_c0], 8); // the value took 8 bytes, aligned 4
	EXPECT_EQ (s.size, 8u + sizeof (OrvaLMF));
	EXPECT_EQ (s.align, 4u);
}

// Every call to test_class makes a new class, even under the same name. The lives are single,
// distinct positions and liveness is done, yet the frame comes to 300 * 4 = 1200 bytes: value
// types of different classes do not share slots, and 300 classes are handled without running out
// of room.
TEST (StackSlots, ManyValueTypeClassesGetSlots)
{
	TestCompile tc;
	tc.cfg->comp_done |= ORVA_COMP_LIVENESS;
	std::vector<OrvaInst *> vars;
	for (int i = 0; i < 300; ++i) {
		OrvaClass *k = test_class ("Tests", "V", true, 4, 4);
		vars.push_back (local (tc, &k->byval_arg, pos (1, i), pos (1, i)));
	}
	Slots s = allocate (tc, true);
	for (size_t i = 1; i < vars.size (); ++i)
		EXPECT_GT (s.offsets [vars [i]->inst_c0], 0);
	EXPECT_EQ (s.size, 300u * 4);
}

// The table doubles one variable early: 63 variables leave it at 64 entries, and the 64th takes it
// to 128 although index 63 would still fit. A new entry has register -1 and a first use in block
// 0xffff, so a real position in a lower block compares as earlier.
TEST (Variables, TableAndVregMapGrowth)
{
	TestCompile tc;
	for (int i = 0; i < 63; ++i)
		orva_compile_create_var (tc.cfg, test_type (ORVA_TYPE_I4), OP_LOCAL);
	EXPECT_EQ (tc.cfg->varinfo_count, 64);
	orva_compile_create_var (tc.cfg, test_type (ORVA_TYPE_I4), OP_LOCAL);
	EXPECT_EQ (tc.cfg->varinfo_count, 128);
	EXPECT_EQ (tc.cfg->num_varinfo, 64);
	EXPECT_EQ (tc.cfg->vars [63].idx, 63);
	EXPECT_EQ (tc.cfg->vars [63].reg, -1);
	EXPECT_EQ (tc.cfg->vars [63].range.first_use >> 16, 0xffffu);
}

// A 64-bit variable on vreg 10 also claims 11 and 12 for its 32-bit halves. The halves are
// separate instructions but carry the index of the whole variable, so the variable table grows by
// one entry, not three.
TEST (Variables, LongVariableMapsItsHalves)
{
	TestCompile tc;
	OrvaInst *v = orva_compile_create_var_for_vreg (tc.cfg, test_type (ORVA_TYPE_I8), OP_LOCAL, 10);
	ASSERT_GT (tc.cfg->vreg_to_inst_len, 12);
	EXPECT_EQ (tc.cfg->vreg_to_inst [10], v);
	for (int r : { 11, 12 }) {
		OrvaInst *half = tc.cfg->vreg_to_inst [r];
		ASSERT_NE (half, nullptr);
		EXPECT_NE (half, v);
		EXPECT_EQ (half->opcode, OP_LOCAL);
		EXPECT_EQ (half->inst_c0, v->inst_c0);
		EXPECT_EQ (half->type, STACK_I4);
	}
	EXPECT_EQ (tc.cfg->num_varinfo, 1);
}

// Valid indexes end at length - 1, so marking 128 in a map of 128 forces growth to 256. Earlier
// marks must survive each move to a larger map. The managed pointer map has its own length, and a
// first mark at 100 takes it directly to 128.
TEST (Variables, VregMarksGrowByDoubling)
{
	TestCompile tc;
	orva_mark_vreg_as_ref (tc.cfg, 3);
	EXPECT_EQ (tc.cfg->ref_vregs_len, 32);
	orva_mark_vreg_as_ref (tc.cfg, 40);
	EXPECT_EQ (tc.cfg->ref_vregs_len, 64);
	orva_mark_vreg_as_ref (tc.cfg, 100);
	EXPECT_EQ (tc.cfg->ref_vregs_len, 128);
	orva_mark_vreg_as_ref (tc.cfg, 128);
	EXPECT_EQ (tc.cfg->ref_vregs_len, 256);
	for (int r : { 3, 40, 100, 128 })
		EXPECT_TRUE (tc.cfg->ref_vregs [r]) << r;
	EXPECT_FALSE (tc.cfg->ref_vregs [4]);
	orva_mark_vreg_as_mp (tc.cfg, 100);
	EXPECT_EQ (tc.cfg->mp_vregs_len, 128);
}

// The instruction must go before the block's final branch, and before a compare that feeds it,
// since anything placed between the two could destroy the condition flags. For iconst, iconst,
// icompare, beq it lands at 2; with a float branch, which has no separate compare here, it lands
// directly before the branch.
TEST (IrHelpers, AddInsToEnd)
{
	struct Case {
		std::vector<int> ops;
		int expected_pos; // where the new instruction lands
	} cases [] = {
		{ {}, 0 },
		{ { OP_ICONST }, 1 },
		{ { OP_ICONST, OP_BR }, 1 },
		{ { OP_SWITCH }, 0 },
		{ { OP_INT_BEQ }, 0 },
		{ { OP_ICOMPARE, OP_INT_BEQ }, 0 },
		{ { OP_ICONST, OP_ICONST, OP_ICOMPARE, OP_INT_BEQ }, 2 },
		{ { OP_ICONST, OP_ICONST, OP_FLOAT_BLT }, 2 },
		{ { OP_ICONST, ORVA_CEE_BGE }, 1 },
	};
	for (const Case &c : cases) {
		TestCompile tc;
		OrvaBasicBlock *bb = tc.new_block ();
		for (int op : c.ops)
			orva_bblock_add_inst (bb, tc.new_ins (op));
		OrvaInst *ins = tc.new_ins (OP_NOP);
		orva_add_ins_to_end (bb, ins);
		int i = 0;
		OrvaInst *p = bb->code;
		while (p && p != ins) {
			p = p->next;
			++i;
		}
		EXPECT_EQ (i, c.expected_pos) << c.ops.size () << " instructions";
		// Checks the block's instruction links after the insertion, which the forward walk above
		// covers in one direction only.
		orva_verify_bblock (bb);
	}
}

TEST (IrHelpers, OpcodeMaps)
{
	struct {
		int op, reversed;
	} branches [] = {
		{ OP_INT_BEQ, OP_INT_BNE_UN },
		{ OP_INT_BGE, OP_INT_BLT },
		{ OP_INT_BGT, OP_INT_BLE },
		{ OP_LONG_BGE_UN, OP_LONG_BLT_UN },
		{ OP_FLOAT_BGT_UN, OP_FLOAT_BLE_UN },
		{ ORVA_CEE_BEQ, ORVA_CEE_BNE_UN },
	};
	for (auto &b : branches) {
		EXPECT_EQ (orva_reverse_branch_op (b.op), b.reversed) << orva_inst_name (b.op);
		// Reversal must be its own inverse, so each row is tested both ways.
		EXPECT_EQ (orva_reverse_branch_op (b.reversed), b.op);
	}
	struct {
		int imm, reg;
	} imms [] = {
		{ OP_COMPARE_IMM, OP_COMPARE },
		{ OP_ADD_IMM, OP_INT_ADD },
		{ OP_INT_ADD_IMM, OP_INT_ADD },
		{ OP_INT_SHR_UN_IMM, OP_INT_SHR_UN },
		{ OP_LONG_SHL_IMM, OP_LONG_SHL },
		{ OP_LOCALLOC_IMM, OP_LOCALLOC },
		{ OP_SUBCC_IMM, OP_SUBCC },
		{ OP_INT_SBB_IMM, OP_INT_SBB },
	};
	for (auto &m : imms)
		EXPECT_EQ (orva_op_imm_to_op (m.imm), m.reg) << orva_inst_name (m.imm);

	TestCompile tc;
	OrvaBasicBlock *bb = tc.new_block ();
	OrvaInst *add = tc.new_ins (OP_INT_ADD_IMM);
	add->sreg1 = 9;
	add->inst_imm = 42;
	orva_bblock_add_inst (bb, add);
	// The immediate form is split in two: a constant load of 42 is put in front, and the add is
	// rewritten in place to read the constant's register as its second source.
	orva_decompose_op_imm (tc.cfg, bb, add);
	ASSERT_EQ (bb->code->opcode, OP_ICONST);
	EXPECT_EQ (bb->code->inst_c0, 42);
	EXPECT_EQ (add->opcode, OP_INT_ADD);
	EXPECT_EQ (add->sreg2, bb->code->dreg);
}

// Both maps abort on an opcode they do not know instead of returning a default.
TEST (IrHelpersDeathTest, UnmappedOpcodes)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	EXPECT_DEATH (orva_reverse_branch_op (OP_ICONST), "should not be reached");
	EXPECT_DEATH (orva_op_imm_to_op (OP_ICONST), "should not be reached");
}

TEST (IrHelpers, HandlerRegionOfATryNestedInAHandler)
{
	TestCompile tc;
	// clause 0: try [0, 10) finally [10, 30); clause 1: try [12, 20) catch [20, 28) inside it
	OrvaMethodHeader *h = (OrvaMethodHeader *) calloc (1, sizeof (OrvaMethodHeader));
	OrvaExceptionClause *cl = (OrvaExceptionClause *) calloc (2, sizeof (OrvaExceptionClause));
	// The four numbers are try offset, try length, handler offset and handler length, so 10, 20
	// describes a handler covering [10, 30).
	cl [0] = { ORVA_EXCEPTION_CLAUSE_FINALLY, 0, 10, 10, 20, { 0 } };
	cl [1] = { ORVA_EXCEPTION_CLAUSE_NONE, 12, 8, 20, 8, { 0 } };
	h->num_clauses = 2;
	h->clauses = cl;
	tc.cfg->header = h;
	// The second try lies within the first clause's finally handler, so that handler is the
	// answer. The first try is inside no handler and gives -1, while a region that is already a
	// handler comes back unchanged.
	gint32 try1 = (gint32) ORVA_REGION_MAKE (1, ORVA_REGION_TRY, 0);
	EXPECT_EQ (orva_get_block_region_notry (tc.cfg, try1), (gint32) ORVA_REGION_MAKE (0, ORVA_REGION_FINALLY, 2));
	gint32 try0 = (gint32) ORVA_REGION_MAKE (0, ORVA_REGION_TRY, 2);
	EXPECT_EQ (orva_get_block_region_notry (tc.cfg, try0), -1);
	gint32 catch1 = (gint32) ORVA_REGION_MAKE (1, ORVA_REGION_CATCH, 0);
	EXPECT_EQ (orva_get_block_region_notry (tc.cfg, catch1), catch1);
	// Detached before the context is destroyed, because the header and clauses are plain heap
	// blocks freed right here.
	tc.cfg->header = nullptr;
	free (cl);
	free (h);
}

TEST (IrHelpersDeathTest, DebugCountHonoursCount)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	// The statement runs in a child process, so neither the COUNT variable nor the used-up counter
	// reaches other tests. With a count of 3, six calls give true three times, and that total is
	// passed back as the exit code.
	EXPECT_EXIT (
	        {
		        setenv ("COUNT", "3", 1);
		        int trues = 0;
		        for (int i = 0; i < 6; ++i)
			        trues += orva_debug_count () ? 1 : 0;
		        exit (trues);
	        },
	        testing::ExitedWithCode (3), "");
}
