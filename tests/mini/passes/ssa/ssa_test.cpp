// SSA construction and removal, constant propagation and dead code on SSA form, and the depth
// of bounds-check removal, over IR in the printer's text form.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "mini/passes/dominance.h"
#include "mini/ir/jump-info.h"
#include "mini/passes/ssa-form.h"
#include "tests/mini/passes/local-opts/opt_support.h"

namespace {

int
phis (OrvaBasicBlock *bb)
{
	int n = 0;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next)
		n += orva_ssa_is_phi (ins->opcode);
	return n;
}

bool
in_layout (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	for (OrvaBasicBlock *b = cfg->bb_entry; b; b = b->next_bb)
		if (b == bb)
			return true;
	return false;
}

bool
linked (OrvaBasicBlock *from, OrvaBasicBlock *to)
{
	bool out = false, in = false;
	for (int i = 0; i < from->out_count; i++)
		out |= from->out_bb [i] == to;
	for (int i = 0; i < to->in_count; i++)
		in |= to->in_bb [i] == from;
	EXPECT_EQ (out, in) << "edge arrays disagree";
	return out;
}

OrvaInst *
arg (OptMethod &m, int vreg)
{
	OrvaInst *v = m.var (vreg);
	v->opcode = OP_ARG;
	return v;
}

const char *kDiamond = "BB0: -> BB1 BB2\n"
                       "icompare_imm R30 [0]\n"
                       "int_beq [B1B2]\n"
                       "BB1: -> BB3\n"
                       "iconst R8 <- [1]\n"
                       "iconst R9 <- [1]\n"
                       "br [B3]\n"
                       "BB2: -> BB3\n"
                       "iconst R8 <- [2]\n"
                       "iconst R9 <- [2]\n"
                       "br [B3]\n"
                       "BB3:\n"
                       "int_add R20 <- R8 R30\n"
                       "move R31 <- R20\n";

TEST (SsaForm, JoinGetsOnePhiForTheLiveVariableOnly)
{
	OptMethod m (kDiamond);
	arg (m, 30);
	m.var (8);
	m.var (9);
	m.var (31);
	orva_ssa_compute (m.cfg ());
	OrvaBasicBlock *join = m.ir.block (3);
	ASSERT_EQ (1, phis (join)) << m.method ();
	OrvaInst *phi = join->code;
	EXPECT_EQ (OP_PHI, phi->opcode);
	ASSERT_EQ (2, phi->inst_phi_args [0]);
	// each argument is the version its predecessor defined, and the use reads the phi
	EXPECT_EQ (m.ir.block (1)->code->dreg, phi->inst_phi_args [1]);
	EXPECT_EQ (m.ir.block (2)->code->dreg, phi->inst_phi_args [2]);
	EXPECT_NE (phi->inst_phi_args [1], phi->inst_phi_args [2]);
	EXPECT_EQ (phi->dreg, phi->next->sreg1);
	EXPECT_TRUE (m.cfg ()->comp_done & ORVA_COMP_SSA);

	// leaving SSA form: the moves go to the predecessors before their branches
	orva_ssa_remove (m.cfg ());
	EXPECT_EQ (OP_NOP, phi->opcode);
	for (int b = 1; b <= 2; b++) {
		OrvaInst *last = m.ir.block (b)->last_ins;
		ASSERT_EQ (OP_BR, last->opcode);
		ASSERT_EQ (OP_MOVE, last->prev->opcode) << m.method ();
		EXPECT_EQ (phi->dreg == -1 ? last->prev->dreg : phi->dreg, last->prev->dreg);
		EXPECT_EQ (m.ir.block (b)->code->dreg, last->prev->sreg1);
	}
	EXPECT_EQ (m.ir.block (1)->last_ins->prev->dreg, m.ir.block (2)->last_ins->prev->dreg);
	EXPECT_FALSE (m.cfg ()->comp_done & ORVA_COMP_SSA);
}

TEST (SsaForm, AssignedArgumentAndTwiceDefinedLocalVregGetNewRegisters)
{
	OptMethod m ("BB0:\n"
	             "int_add_imm R8 <- R8 [1]\n"
	             "move R9 <- R8\n"
	             "iconst R20 <- [1]\n"
	             "move R10 <- R20\n"
	             "iconst R20 <- [2]\n"
	             "move R11 <- R20\n");
	OrvaInst *a = arg (m, 8);
	m.var (9);
	m.var (10);
	m.var (11);
	orva_ssa_compute (m.cfg ());
	OrvaBasicBlock *bb = m.ir.block (0);
	OrvaInst *add = m.ir.ins (bb, 0), *use = m.ir.ins (bb, 1);
	EXPECT_EQ (8, add->sreg1);
	EXPECT_NE (8, add->dreg) << "the argument's own vreg holds the incoming value";
	EXPECT_EQ (add->dreg, use->sreg1);
	EXPECT_EQ (a->inst_c0, ORVA_VARINFO (m.cfg (), m.cfg ()->vreg_to_inst [add->dreg]->inst_c0)->reg);
	OrvaInst *second = m.ir.ins (bb, 4);
	EXPECT_EQ (20, m.ir.ins (bb, 2)->dreg);
	EXPECT_EQ (20, m.ir.ins (bb, 3)->sreg1);
	EXPECT_NE (20, second->dreg);
	EXPECT_EQ (second->dreg, m.ir.ins (bb, 5)->sreg1);
}

TEST (SsaForm, RemovalMovesInPlaceOrBeforeTheCompareAndDropsUnreachableBlocks)
{
	// BB3's first phi has the same argument on both edges; its second does not. BB1 ends with
	// a compare and branch. BB4 is unreachable after constant propagation.
	OptMethod m ("BB0: -> BB1 BB2\n"
	             "icompare_imm R30 [0]\n"
	             "int_beq [B1B2]\n"
	             "BB1: -> BB3 BB4\n"
	             "iconst R13 <- [4]\n"
	             "icompare_imm R30 [1]\n"
	             "int_beq [B3B4]\n"
	             "BB2: -> BB3\n"
	             "iconst R14 <- [5]\n"
	             "br [B3]\n"
	             "BB3:\n"
	             "phi R12 <- [0 (R10, R10)]\n"
	             "phi R15 <- [1 (R13, R14)]\n"
	             "BB4: -> BB3\n"
	             "br [B3]\n");
	OrvaCompile *cfg = m.cfg ();
	arg (m, 30);
	m.var (12);
	m.var (15);
	// BB4 is no predecessor of BB3 here: only its own edges are checked
	OrvaBasicBlock *b3 = m.ir.block (3), *b4 = m.ir.block (4);
	for (OrvaBasicBlock *b = cfg->bb_entry; b; b = b->next_bb)
		b->flags |= BB_REACHABLE;
	b4->flags &= ~BB_REACHABLE;
	// the parsed edges put BB4 -> BB3 last; phis only have the first two
	b3->in_count = 2;
	cfg->comp_done |= ORVA_COMP_SSA | ORVA_COMP_REACHABILITY;
	orva_ssa_remove (cfg);

	EXPECT_EQ ("move R12 <- R10", print_one (b3->code));
	EXPECT_EQ (OP_NOP, b3->code->next->opcode);
	OrvaBasicBlock *b1 = m.ir.block (1);
	// before the compare that feeds the final branch
	EXPECT_EQ ("move R15 <- R13", print_one (b1->last_ins->prev->prev));
	EXPECT_EQ (OP_ICOMPARE_IMM, b1->last_ins->prev->opcode);
	EXPECT_EQ ("move R15 <- R14", print_one (m.ir.block (2)->last_ins->prev));
	// the unreachable block left the layout and every neighbour's edges
	EXPECT_FALSE (in_layout (cfg, b4));
	EXPECT_FALSE (linked (b1, b4));
	EXPECT_EQ (0, b4->in_count + b4->out_count);
}

TEST (SsaCprop, ConstantCompareFoldsTheBranchAndTheDeadEdgeLosesItsPhiArgument)
{
	OptMethod m ("BB0: -> BB1\n"
	             "BB1: -> BB2 BB3\n"
	             "iconst R8 <- [5]\n"
	             "int_add_imm R9 <- R30 [1]\n"
	             "icompare_imm R8 [3]\n"
	             "int_ble [B3B2]\n"
	             "BB2: -> BB3\n"
	             "int_add_imm R9 <- R30 [2]\n"
	             "br [B3]\n"
	             "BB3:\n"
	             "move R31 <- R9\n");
	OrvaCompile *cfg = m.cfg ();
	arg (m, 30);
	m.var (8);
	m.var (9);
	m.var (31);
	orva_ssa_compute (cfg);
	OrvaBasicBlock *b3 = m.ir.block (3);
	ASSERT_EQ (1, phis (b3));
	ASSERT_EQ (2, b3->code->inst_phi_args [0]);
	int from_b2 = m.ir.block (2)->code->dreg;
	orva_ssa_cprop (cfg);
	// 5 <= 3 never holds: the branch goes to its false target only
	OrvaInst *br = m.ir.block (1)->last_ins;
	EXPECT_EQ (OP_BR, br->opcode);
	EXPECT_EQ (m.ir.block (2), br->inst_target_bb);
	EXPECT_FALSE (linked (m.ir.block (1), b3));
	ASSERT_EQ (1, b3->in_count);
	EXPECT_EQ (1, b3->code->inst_phi_args [0]);
	EXPECT_EQ (from_b2, b3->code->inst_phi_args [1]);
	// the dropped target comes from IL code: it stays reachable and in the block list
	EXPECT_TRUE (b3->flags & BB_REACHABLE);
	orva_ssa_remove (cfg);
	EXPECT_TRUE (in_layout (cfg, b3));
}

TEST (SsaCprop, PhiOfConstantsAndImmediateForms)
{
	// x is 7 on both edges: constant. y is 1 or 2: varying. z = a + x takes the immediate.
	OptMethod m ("BB0: -> BB1 BB2\n"
	             "icompare_imm R30 [0]\n"
	             "int_beq [B1B2]\n"
	             "BB1: -> BB3\n"
	             "iconst R8 <- [7]\n"
	             "iconst R9 <- [1]\n"
	             "br [B3]\n"
	             "BB2: -> BB3\n"
	             "iconst R8 <- [7]\n"
	             "iconst R9 <- [2]\n"
	             "br [B3]\n"
	             "BB3:\n"
	             "int_add R10 <- R30 R8\n"
	             "int_add R11 <- R30 R9\n"
	             "move R31 <- R10\n"
	             "move R32 <- R11\n");
	OrvaCompile *cfg = m.cfg ();
	arg (m, 30);
	for (int r : { 8, 9, 10, 11, 31, 32 })
		m.var (r);
	orva_ssa_compute (cfg);
	ASSERT_EQ (2, phis (m.ir.block (3)));
	orva_ssa_cprop (cfg);
	OrvaBasicBlock *b3 = m.ir.block (3);
	OrvaInst *x_phi = b3->code, *y_phi = b3->code->next;
	if (y_phi->opcode == OP_ICONST)
		std::swap (x_phi, y_phi);
	EXPECT_EQ (OP_ICONST, x_phi->opcode);
	EXPECT_EQ (7, x_phi->inst_c0);
	EXPECT_EQ (OP_PHI, y_phi->opcode);
	OrvaInst *add1 = b3->code->next->next, *add2 = add1->next;
	EXPECT_EQ (OP_INT_ADD_IMM, add1->opcode);
	EXPECT_EQ (7, add1->inst_imm);
	EXPECT_EQ (OP_INT_ADD, add2->opcode);
}

TEST (SsaCprop, SwitchOnAConstantBecomesOneBranchOrNone)
{
	// index 1 picks BB3; index 7 lies outside the three-entry table
	for (int index : { 1, 7 }) {
		std::string text = "BB0: -> BB1\n"
		                   "BB1: -> BB2 BB3 BB4\n"
		                   "iconst R8 <- [" +
		        std::to_string (index) + "]\n"
		                                 "shl_imm R9 <- R8 [2]\n"
		                                 "jump_table R10 <-\n"
		                                 "int_add R11 <- R10 R9\n"
		                                 "load_membase R12 <- [R11 + 0]\n"
		                                 "br_reg R12\n"
		                                 "BB2:\nBB3:\nBB4:\n";
		OptMethod m (text.c_str ());
		OrvaCompile *cfg = m.cfg ();
		m.var (8);
		OrvaBasicBlock *b1 = m.ir.block (1);
		OrvaBasicBlock **targets = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 3 * sizeof (OrvaBasicBlock *));
		for (int i = 0; i < 3; i++)
			targets [i] = m.ir.block (2 + i);
		OrvaJumpInfoBBTable *table = (OrvaJumpInfoBBTable *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfoBBTable));
		table->table = targets;
		table->table_size = 3;
		OrvaInst *jt = m.ir.ins (b1, 2);
		ASSERT_EQ (OP_JUMP_TABLE, jt->opcode);
		jt->inst_p0 = table;
		jt->inst_c1 = ORVA_PATCH_INFO_SWITCH;
		orva_ssa_compute (cfg);
		orva_ssa_cprop (cfg);
		OrvaInst *last = b1->last_ins;
		if (index == 1) {
			ASSERT_EQ (OP_BR, last->opcode) << m.method ();
			EXPECT_EQ (m.ir.block (3), last->inst_target_bb);
			ASSERT_EQ (1, b1->out_count);
			EXPECT_EQ (m.ir.block (3), b1->out_bb [0]);
		} else {
			EXPECT_EQ (OP_NOP, last->opcode) << m.method ();
			EXPECT_EQ (0, b1->out_count);
		}
		EXPECT_EQ (OP_NOP, jt->opcode);
	}
}

TEST (SsaDeadce, MoveChainsCollapseSelfFedPhisGoFloatMovesStay)
{
	// Already in SSA form: R9 and R10 copy R8; R14 feeds only its own phi R34.
	OptMethod m ("BB0: -> BB1\n"
	             "int_add R8 <- R30 R30\n"
	             "move R9 <- R8\n"
	             "move R10 <- R9\n"
	             "fmove R12 <- R13\n"
	             "iconst R14 <- [0]\n"
	             "br [B1]\n"
	             "BB1: -> BB1 BB2\n"
	             "phi R34 <- [5 (R14, R34)]\n"
	             "int_add R11 <- R10 R10\n"
	             "icompare_imm R30 [0]\n"
	             "int_beq [B1B2]\n"
	             "BB2:\n"
	             "move R31 <- R11\n");
	OrvaCompile *cfg = m.cfg ();
	arg (m, 30);
	for (int r : { 8, 9, 10, 11, 14, 31, 34 })
		m.var (r);
	m.var (12, ORVA_TYPE_R8)->type = STACK_R8;
	m.var (13, ORVA_TYPE_R8)->type = STACK_R8;
	cfg->comp_done |= ORVA_COMP_SSA;
	orva_ssa_deadce (cfg);
	OrvaBasicBlock *b0 = m.ir.block (0), *b1 = m.ir.block (1);
	EXPECT_EQ ("int_add R11 <- R8 R8 clobbers: 1", print_one (b1->code->next)) << m.method ();
	EXPECT_EQ (OP_NOP, m.ir.ins (b0, 1)->opcode) << m.method ();
	EXPECT_EQ (OP_NOP, m.ir.ins (b0, 2)->opcode);
	EXPECT_EQ (OP_FMOVE, m.ir.ins (b0, 3)->opcode);
	EXPECT_EQ (OP_NOP, b1->code->opcode);
	EXPECT_EQ (OP_NOP, m.ir.ins (b0, 4)->opcode) << m.method ();
}

TEST (SsaDeadce, CopiesBetweenValueTypeAndVectorFormsStay)
{
	// R9 loads the value-type result R8 of a call into a vector register; R12 copies a vector.
	OptMethod m ("BB0: -> BB1\n"
	             "vcall R8 <-\n"
	             "xmove R9 <- R8\n"
	             "xzero R11 <-\n"
	             "xmove R12 <- R11\n"
	             "br [B1]\n"
	             "BB1:\n"
	             "extract_i4 R10 <- R9\n"
	             "extract_i4 R13 <- R12\n"
	             "move R31 <- R10\n"
	             "move R32 <- R13\n");
	OrvaCompile *cfg = m.cfg ();
	for (int r : { 8, 9, 10, 11, 12, 13, 31, 32 })
		m.var (r);
	cfg->comp_done |= ORVA_COMP_SSA;
	orva_ssa_deadce (cfg);
	OrvaBasicBlock *b1 = m.ir.block (1);
	EXPECT_EQ ("extract_i4 R10 <- R9", print_one (b1->code)) << m.method ();
	EXPECT_EQ ("extract_i4 R13 <- R11", print_one (b1->code->next)) << m.method ();
}

TEST (SsaDeadce, AnUnreadBoolGoesWithItsCompareUnlessTheCompareFeedsMore)
{
	// R10 is read by no one; R11 is; R13's compare also feeds the branch after it.
	OptMethod m ("BB0: -> BB1 BB2\n"
	             "icompare R8 R9\n"
	             "int_clt R10 <-\n"
	             "icompare_imm R8 [3]\n"
	             "int_cgt R11 <-\n"
	             "icompare R8 R30\n"
	             "int_ceq R13 <-\n"
	             "int_beq [B1B2]\n"
	             "BB1: -> BB2\n"
	             "int_add R12 <- R11 R11\n"
	             "BB2:\n");
	OrvaCompile *cfg = m.cfg ();
	for (int r : { 8, 9, 30 })
		arg (m, r);
	for (int r : { 10, 11, 12, 13 })
		m.var (r);
	cfg->comp_done |= ORVA_COMP_SSA;
	orva_ssa_deadce (cfg);
	OrvaBasicBlock *b0 = m.ir.block (0);
	EXPECT_EQ (OP_NOP, m.ir.ins (b0, 0)->opcode) << m.method ();
	EXPECT_EQ (OP_NOP, m.ir.ins (b0, 1)->opcode) << m.method ();
	EXPECT_EQ (OP_ICOMPARE_IMM, m.ir.ins (b0, 2)->opcode) << m.method ();
	EXPECT_EQ (OP_INT_CGT, m.ir.ins (b0, 3)->opcode) << m.method ();
	EXPECT_EQ (OP_ICOMPARE, m.ir.ins (b0, 4)->opcode) << m.method ();
	EXPECT_EQ (OP_INT_CEQ, m.ir.ins (b0, 5)->opcode) << m.method ();
}

TEST (AbcRemoval, ThisFromAnAddressNeedsNoNullCheck)
{
	// R20 is the address of a local (never null); R21 an argument of unknown value
	OptMethod m ("BB0:\n"
	             "ldaddr R20 <- R10\n"
	             "checkthis R20\n"
	             "checkthis R21\n");
	OrvaCompile *cfg = m.cfg ();
	m.var (10);
	arg (m, 21)->type = STACK_OBJ;
	m.resolve_addresses ();
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
	orva_perform_abc_removal (cfg);
	OrvaBasicBlock *bb = m.ir.block (0);
	EXPECT_EQ (OP_NOP, m.ir.ins (bb, 1)->opcode) << m.method ();
	EXPECT_EQ (OP_CHECKTHIS, m.ir.ins (bb, 2)->opcode) << m.method ();
}

// A loop "for (i = start; i < len; i++) a[i] = ..." with an unknown start: only a negative index
// can fail the check. Plain, the loop test takes the check over (compared unsigned, with the
// fault for a negative index on the exit edge). With a sequence point before the check a
// debugger stopped there must still see the fault come after it: the check stays in the body
// as its sign test, and the exit edge still gets its block for the phi copies.
TEST (AbcRemoval, CheckOfALoopIndexBelowTheLengthGoesToTheLoopTestOrStaysAsItsSign)
{
	for (bool seq_point : { false, true }) {
		std::string text = std::string ("BB0: -> BB1\n"
		                                "iconst R8 <- [10]\n"
		                                "newarr R9 <- R8\n"
		                                "br [B1]\n"
		                                "BB1: -> BB2 BB3\n"
		                                "phi R11 <- [0 (R10, R12)]\n"
		                                "icompare R11 R8\n"
		                                "int_blt [B2B3]\n"
		                                "BB2: -> BB1\n") +
		        (seq_point ? "seq_point il: 4\n" : "") +
		        "bounds_check R9 R11\n"
		        "int_add_imm R12 <- R11 [1]\n"
		        "br [B1]\n"
		        "BB3:\n";
		OptMethod m (text.c_str ());
		OrvaCompile *cfg = m.cfg ();
		m.var (11);
		arg (m, 10);
		orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
		orva_perform_abc_removal (cfg);

		OrvaBasicBlock *b1 = m.ir.block (1), *b2 = m.ir.block (2), *b3 = m.ir.block (3);
		OrvaBasicBlock *exit = b1->last_ins->inst_false_bb;
		ASSERT_NE (b3, exit) << m.method ();
		EXPECT_TRUE (linked (b1, exit) && linked (exit, b3) && !linked (b1, b3)) << m.method ();
		std::string body = lowered (b2), on_exit = lowered (exit);
		if (!seq_point) {
			EXPECT_EQ (OP_INT_BLT_UN, b1->last_ins->opcode) << m.method ();
			EXPECT_EQ ("icompare_imm R11 [0]\ncond_exc_lt IndexOutOfRangeException\nbr [B3]\n", on_exit) << m.method ();
			EXPECT_EQ ("int_add_imm R12 <- R11 [1]\nbr [B1]\n", body) << m.method ();
		} else {
			EXPECT_EQ (OP_INT_BLT, b1->last_ins->opcode) << m.method ();
			EXPECT_EQ ("br [B3]\n", on_exit) << m.method ();
			EXPECT_EQ ("seq_point il: 4\nicompare_imm R11 [0]\ncond_exc_lt IndexOutOfRangeException\nint_add_imm R12 <- R11 [1]\nbr [B1]\n", body)
			        << m.method ();
		}
	}
}

struct ChainRun {
	OrvaCompile *cfg;
};

void *
run_abc (void *p)
{
	orva_perform_abc_removal (((ChainRun *) p)->cfg);
	return nullptr;
}

TEST (AbcRemoval, LongRelationChainRunsOnASmallStack)
{
	const int kSteps = 50000;
	std::string text = "BB0:\niconst R8 <- [0]\n";
	for (int i = 0; i < kSteps; i++)
		text += "int_add_imm R" + std::to_string (9 + i) + " <- R" + std::to_string (8 + i) + " [1]\n";
	int index = 8 + kSteps, len = index + 1, array = len + 1;
	text += "iconst R" + std::to_string (len) + " <- [60000]\n";
	text += "newarr R" + std::to_string (array) + " <- R" + std::to_string (len) + "\n";
	text += "bounds_check R" + std::to_string (array) + " R" + std::to_string (index) + "\n";
	OptMethod m (text.c_str ());
	OrvaCompile *cfg = m.cfg ();
	cfg->vreg_to_inst = nullptr;
	cfg->vreg_to_inst_len = 0;
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
	ChainRun run{ cfg };
	pthread_attr_t attr;
	pthread_attr_init (&attr);
	pthread_attr_setstacksize (&attr, 256 * 1024);
	pthread_t t;
	ASSERT_EQ (0, pthread_create (&t, &attr, run_abc, &run));
	pthread_join (t, nullptr);
	pthread_attr_destroy (&attr);
	// too long a chain to follow: the check stays
	EXPECT_EQ (OP_BOUNDS_CHECK, m.ir.block (0)->last_ins->opcode);
}

} // namespace
