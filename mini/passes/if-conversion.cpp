/*
 * if-conversion.cpp: a two-way branch around one side-effect-free instruction per arm, or a
 * one-armed branch around up to three arithmetic instructions, becomes the instructions plus
 * conditional moves, and the two-block signed test x < 0 || x > limit becomes one unsigned
 * compare. Only under "cmov".
 */
#include "mini/passes/if-conversion.h"

#include <stdio.h>

#include "mini/passes/branch-optimiser.h"
#include "mini/driver/compile-driver.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/passes/local-opts.h"
#include "mini/passes/global-vregs.h"

namespace {

const guint32 int_cmov_opcodes [10] = {
	OP_CMOV_IEQ,
	OP_CMOV_INE_UN,
	OP_CMOV_ILE,
	OP_CMOV_IGE,
	OP_CMOV_ILT,
	OP_CMOV_IGT,
	OP_CMOV_ILE_UN,
	OP_CMOV_IGE_UN,
	OP_CMOV_ILT_UN,
	OP_CMOV_IGT_UN,
};

bool
is_cond_branch (int op)
{
	return (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) || (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

bool
is_block_ending_branch (OrvaInst *ins)
{
	return ins && (is_cond_branch (ins->opcode) || ins->opcode == OP_SWITCH || ins->opcode == OP_BR || ins->opcode == OP_BR_REG);
}

/* The conditional move for a branch and its compare; -1 when there is none. The back end has
 * conditional moves on 32-bit flags only, which is what a pointer-size compare sets here. */
int
cmov_opcode (OrvaInst *branch, OrvaInst *compare, bool negate)
{
	int type = orva_opcode_to_type (branch->opcode, compare->opcode);
	if (type != CMP_TYPE_INT && type != CMP_TYPE_LONG)
		return -1;
	if (compare->opcode != OP_ICOMPARE && compare->opcode != OP_ICOMPARE_IMM && compare->opcode != OP_COMPARE &&
	        compare->opcode != OP_COMPARE_IMM)
		return -1;
	OrvaCondition cond = orva_opcode_to_cond (branch->opcode);
	if (negate)
		cond = orva_negate_cond (cond);
	return (int) (int_cmov_opcodes [cond] & 0xffff);
}

/* First instruction of an arm, skipping nops when asked; NULL when anything but nops and a
 * jump follows it. */
OrvaInst *
single_ins (OrvaBasicBlock *bb, bool skip_nops)
{
	OrvaInst *ins = bb->code;
	if (skip_nops)
		while (ins && ins->opcode == OP_NOP)
			ins = ins->next;
	if (!ins)
		return NULL;
	for (OrvaInst *rest = ins->next; rest; rest = rest->next)
		if (rest->opcode != OP_NOP && rest->opcode != OP_BR)
			return NULL;
	return ins;
}

OrvaInst *
new_ins (OrvaCompile *cfg, int opcode, int dreg, int sreg1, int sreg2)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	ins->sreg2 = sreg2;
	return ins;
}

/* The stack type of the value the arms choose between: theirs where the front end typed it. */
guint8
value_type (const OrvaInst *a, const OrvaInst *b)
{
	if (a->type != STACK_INV)
		return a->type;
	if (b && b->type != STACK_INV)
		return b->type;
	return STACK_I4;
}

void
print_with_tabs (OrvaInst *ins)
{
	printf ("\t\t");
	orva_print_ins (ins);
}

/* Merges the join block into bb when nothing else reaches it; TRUE when bb should be looked
 * at again. */
bool
merge_join (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *join)
{
	if (join->in_count != 1 || join == cfg->bb_exit || join->region != bb->region || join == bb)
		return false;
	/* A join falling through into several blocks cannot be given one jump. */
	if (join->out_count > 1 && !is_block_ending_branch (join->last_ins))
		return false;
	orva_merge_basic_blocks (cfg, bb, join);
	if (!is_block_ending_branch (bb->last_ins) && bb->out_count) {
		OrvaInst *br = inst_new (cfg, OP_BR);
		br->inst_target_bb = bb->out_bb [0];
		inst_append (bb, br);
	}
	return true;
}

enum Outcome {
	NO_MATCH,
	SKIP,
	CONVERTED_NEXT,
	CONVERTED_AGAIN
};

/* The branch becomes a jump to the join; the arm, unreachable now, goes with its jump. */
Outcome
bypass_arm (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *branch, OrvaBasicBlock *arm, OrvaBasicBlock *join)
{
	branch->opcode = OP_BR;
	branch->flags = 0;
	branch->inst_target_bb = join;
	orva_link_bblock (cfg, bb, join);
	while (arm->code)
		orva_delete_ins (arm, arm->code);
	orva_unlink_bblock (cfg, bb, arm);
	orva_unlink_bblock (cfg, arm, join);
	return merge_join (cfg, bb, join) ? CONVERTED_AGAIN : CONVERTED_NEXT;
}

Outcome
try_diamond (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	OrvaBasicBlock *a = bb->out_bb [0], *b = bb->out_bb [1];
	if (a == b || a->in_count != 1 || b->in_count != 1 || a->out_count != 1 || b->out_count != 1 ||
	        a->out_bb [0] != b->out_bb [0])
		return NO_MATCH;
	OrvaBasicBlock *join = a->out_bb [0];
	OrvaInst *branch = bb->last_ins;
	if (!branch || !is_cond_branch (branch->opcode) || !branch->prev || join == bb)
		return SKIP;
	OrvaInst *compare = branch->prev;
	OrvaBasicBlock *tb = branch->inst_true_bb, *fb = branch->inst_false_bb;
	if (!((tb == a && fb == b) || (tb == b && fb == a)))
		return SKIP;
	if (a->region != bb->region || b->region != bb->region)
		return SKIP;
	OrvaInst *ins1 = single_ins (tb, true), *ins2 = single_ins (fb, true);
	if (!ins1 || !ins2 || ins1->dreg != ins2->dreg || ins1->dreg == -1)
		return SKIP;
	if (!orva_op_side_effect_free (ins1->opcode) || !orva_op_side_effect_free (ins2->opcode))
		return SKIP;
	int d = ins1->dreg;
	if (d == compare->sreg1 || d == compare->sreg2)
		return SKIP;
	int cmov = cmov_opcode (branch, compare, false);
	if (cmov == -1 || INS_INFO (ins1->opcode) [ORVA_INST_DEST] != 'i' || INS_INFO (ins2->opcode) [ORVA_INST_DEST] != 'i')
		return SKIP;

	if (cfg->verbose_level > 2) {
		printf ("\tBranch -> CMove optimization in BB%d on\n", bb->block_num);
		print_with_tabs (compare);
		print_with_tabs (branch);
		print_with_tabs (ins1);
		print_with_tabs (ins2);
	}
	/* An arm that wrote a variable left its value untyped (the variable types it); the fresh
	 * vregs the arms write now need a type of their own. */
	guint8 type = value_type (ins1, ins2);
	int t = orva_alloc_dreg (cfg, STACK_I4);
	ins1->dreg = t;
	ins1->type = type;
	int target = d;
	bool ret_var = cfg->ret && cfg->ret->dreg == d;
	if (ret_var) {
		/* The return variable is written once, after the choice. */
		target = orva_alloc_dreg (cfg, STACK_I4);
		ins2->dreg = target;
		ins2->type = type;
	}
	orva_unlink_ins (tb, ins1);
	orva_unlink_ins (fb, ins2);
	orva_bblock_insert_before_ins (bb, compare, ins1);
	orva_bblock_insert_before_ins (bb, compare, ins2);
	OrvaInst *move = new_ins (cfg, cmov, target, target, t);
	move->type = type;
	orva_bblock_insert_after_ins (bb, compare, move);
	if (ret_var) {
		OrvaInst *to_ret = new_ins (cfg, OP_MOVE, d, target, -1);
		to_ret->type = type;
		orva_bblock_insert_after_ins (bb, move, to_ret);
	}

	branch->opcode = OP_BR;
	branch->flags = 0;
	branch->inst_target_bb = join;
	orva_link_bblock (cfg, bb, join);
	orva_unlink_bblock (cfg, bb, a);
	orva_unlink_bblock (cfg, bb, b);
	orva_unlink_bblock (cfg, a, join);
	orva_unlink_bblock (cfg, b, join);
	orva_remove_bblock (cfg, a);
	orva_remove_bblock (cfg, b);
	return merge_join (cfg, bb, join) ? CONVERTED_AGAIN : CONVERTED_NEXT;
}

/* 32-bit operations that cannot fault, trap or touch memory or the flags another instruction
 * reads: an arm of several of them may run whatever the branch would have decided. */
bool
hoistable (const OrvaInst *ins)
{
	switch (ins->opcode) {
	case OP_ICONST:
	case OP_MOVE:
	case OP_INT_ADD:
	case OP_INT_SUB:
	case OP_INT_AND:
	case OP_INT_OR:
	case OP_INT_XOR:
	case OP_INT_NEG:
	case OP_INT_NOT:
	case OP_INT_SHL:
	case OP_INT_SHR:
	case OP_INT_SHR_UN:
	case OP_INT_MUL:
	case OP_INT_ADD_IMM:
	case OP_INT_SUB_IMM:
	case OP_INT_AND_IMM:
	case OP_INT_OR_IMM:
	case OP_INT_XOR_IMM:
	case OP_INT_SHL_IMM:
	case OP_INT_SHR_IMM:
	case OP_INT_SHR_UN_IMM:
	case OP_INT_MUL_IMM:
	case OP_INT_CONV_TO_I1:
	case OP_INT_CONV_TO_I2:
	case OP_INT_CONV_TO_U1:
	case OP_INT_CONV_TO_U2:
		break;
	default:
		return false;
	}
	const char *spec = INS_INFO (ins->opcode);
	return spec [ORVA_INST_DEST] == 'i' && ins->dreg >= ORVA_MAX_IREGS;
}

bool is_store (int op);

/* Whether an instruction outside the arm reads vreg v, as itself, as a half of a pair, or as a
 * register argument of a call. */
bool
read_outside (OrvaCompile *cfg, OrvaBasicBlock *arm, int v)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (bb == arm)
			continue;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			const char *spec = INS_INFO (ins->opcode);
			int sregs [3] = { ins->sreg1, ins->sreg2, ins->sreg3 };
			for (int k = 0; k < 3; ++k) {
				int r = sregs [k];
				if (r < 0 || spec [ORVA_INST_SRC1 + k] == ' ')
					continue;
				if (r == v || (spec [ORVA_INST_SRC1 + k] == 'l' && (r + 1 == v || r + 2 == v)))
					return true;
			}
			if (is_store (ins->opcode) && ins->dreg == v)
				return true;
			if ((ins->opcode >= OP_VOIDCALL && ins->opcode <= OP_VCALL2_MEMBASE) || ins->opcode == OP_TAILCALL) {
				for (OrvaegSList *l = ((OrvaCallInst *) ins)->out_int_reg_args; l; l = l->next)
					if ((int) (GPOINTER_TO_UINT (l->data) & 0xffffff) == v)
						return true;
			}
		}
	}
	return false;
}

const int max_arm_length = 3;

/* A triangle whose arm is two or three hoistable instructions: they run ahead of the compare
 * on fresh vregs, and a conditional move after it gives each value the arm leaves behind to its
 * register. Values only the arm itself reads need none. */
Outcome
try_long_arm (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *arm, OrvaBasicBlock *join,
        OrvaInst *branch, int cmov)
{
	OrvaInst *body [max_arm_length];
	int n = 0;
	for (OrvaInst *ins = arm->code; ins; ins = ins->next) {
		if (ins->opcode == OP_BR && !ins->next)
			break;
		if (n == max_arm_length || !hoistable (ins))
			return SKIP;
		if (cfg->ret && cfg->ret->dreg == ins->dreg)
			return SKIP;
		body [n++] = ins;
	}
	if (n < 2)
		return SKIP;
	OrvaInst *compare = branch->prev;

	if (cfg->verbose_level > 2) {
		printf ("\tBranch -> CMove optimization (%d instructions) in BB%d on\n", n, bb->block_num);
		print_with_tabs (compare);
		print_with_tabs (branch);
		for (int k = 0; k < n; ++k)
			print_with_tabs (body [k]);
	}
	int old_dreg [max_arm_length], fresh [max_arm_length];
	for (int k = 0; k < n; ++k) {
		OrvaInst *ins = body [k];
		/* sources written earlier in the arm read their fresh copies */
		int *slots [3] = { &ins->sreg1, &ins->sreg2, &ins->sreg3 };
		for (int j = 0; j < 3; ++j) {
			if (*slots [j] < 0 || INS_INFO (ins->opcode) [ORVA_INST_SRC1 + j] == ' ')
				continue;
			for (int m = k - 1; m >= 0; --m)
				if (old_dreg [m] == *slots [j]) {
					*slots [j] = fresh [m];
					break;
				}
		}
		old_dreg [k] = ins->dreg;
		fresh [k] = orva_alloc_dreg (cfg, STACK_I4);
		ins->type = value_type (ins, nullptr);
		ins->dreg = fresh [k];
		orva_unlink_ins (arm, ins);
		orva_bblock_insert_before_ins (bb, compare, ins);
	}
	OrvaInst *after = compare;
	for (int k = 0; k < n; ++k) {
		bool last_write = true;
		for (int m = k + 1; m < n; ++m)
			if (old_dreg [m] == old_dreg [k])
				last_write = false;
		if (!last_write || (k != n - 1 && !read_outside (cfg, arm, old_dreg [k])))
			continue;
		OrvaInst *move = new_ins (cfg, cmov, old_dreg [k], old_dreg [k], fresh [k]);
		move->type = body [k]->type;
		orva_bblock_insert_after_ins (bb, after, move);
		after = move;
	}

	return bypass_arm (cfg, bb, branch, arm, join);
}

Outcome
try_triangle (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	OrvaBasicBlock *a = bb->out_bb [0], *b = bb->out_bb [1], *arm, *join;
	if (b->in_count == 1 && b->out_count == 1 && b->out_bb [0] == a) {
		arm = b;
		join = a;
	} else if (a->in_count == 1 && a->out_count == 1 && a->out_bb [0] == b) {
		arm = a;
		join = b;
	} else {
		return SKIP;
	}
	if (arm == bb || join == bb || arm->region != bb->region)
		return SKIP;
	OrvaInst *branch = bb->last_ins;
	if (!branch || !is_cond_branch (branch->opcode) || !branch->prev)
		return SKIP;
	OrvaInst *compare = branch->prev;
	bool negate;
	if (branch->inst_true_bb == arm && branch->inst_false_bb == join)
		negate = false;
	else if (branch->inst_false_bb == arm && branch->inst_true_bb == join)
		negate = true;
	else
		return SKIP;
	int cmov = cmov_opcode (branch, compare, negate);
	if (cmov == -1)
		return SKIP;
	if (!(cfg->opt & ORVA_OPT_DEADCE))
		return SKIP;
	OrvaInst *ins = single_ins (arm, false);
	if (!ins)
		return try_long_arm (cfg, bb, arm, join, branch, cmov);
	if (!orva_op_side_effect_free (ins->opcode) || INS_INFO (ins->opcode) [ORVA_INST_DEST] != 'i')
		return SKIP;
	if (cfg->ret && cfg->ret->dreg == ins->dreg)
		return SKIP;

	if (cfg->verbose_level > 2) {
		printf ("\tBranch -> CMove optimization (2) in BB%d on\n", bb->block_num);
		print_with_tabs (compare);
		print_with_tabs (branch);
		print_with_tabs (ins);
	}
	int e = ins->dreg;
	int c = orva_alloc_dreg (cfg, STACK_I4);
	guint8 type = value_type (ins, nullptr);
	ins->dreg = c;
	ins->type = type;
	orva_unlink_ins (arm, ins);
	orva_bblock_insert_before_ins (bb, compare, ins);
	OrvaInst *move = new_ins (cfg, cmov, e, e, c);
	move->type = type;
	orva_bblock_insert_after_ins (bb, compare, move);

	return bypass_arm (cfg, bb, branch, arm, join);
}

bool
is_load (int op)
{
	return op >= OP_LOAD_MEMBASE && op <= OP_LOADV_MEMBASE;
}

bool
is_store (int op)
{
	return op >= OP_STORE_MEMBASE_REG && op <= OP_STOREV_MEMBASE;
}

/* Whether ref was dereferenced or null-checked in bb before the instruction stop and not
 * written since. */
bool
checked_before (OrvaCompile *cfg, OrvaBasicBlock *bb, int ref, OrvaInst *stop)
{
	if (ref < 0)
		return false;
	if (ref < cfg->vreg_to_inst_len && cfg->vreg_to_inst && cfg->vreg_to_inst [ref] &&
	        (cfg->vreg_to_inst [ref]->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)))
		return false;
	bool checked = false;
	for (OrvaInst *ins = bb->code; ins && ins != stop; ins = ins->next) {
		int op = ins->opcode;
		if (((is_load (op) || op == OP_CHECKTHIS || op == OP_NOT_NULL || op == OP_LDLEN || op == OP_STRLEN) &&
		            ins->sreg1 == ref) ||
		        (is_store (op) && ins->dreg == ref))
			checked = true;
		else if (ins->dreg == ref && !is_store (op) && INS_INFO (op) [ORVA_INST_DEST] != ' ')
			checked = false;
	}
	return checked;
}

/* x < 0 in bb, then x > limit in its false successor, both to the same block: one unsigned
 * compare of x against the limit. */
void
unsigned_range_checks (OrvaCompile *cfg)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (bb->has_inner_branches || bb->out_count != 2)
			continue;
		OrvaBasicBlock *t = bb->out_bb [0], *b = bb->out_bb [1];
		if (t->in_count != 2 || t->in_bb [0] != bb || t->in_bb [1] != b || b->in_count != 1 || b->out_count != 2 ||
		        b->region != bb->region)
			continue;
		OrvaInst *br = bb->last_ins;
		if (!br || (br->opcode != OP_INT_BLT && br->opcode != OP_LONG_BLT) || br->inst_false_bb != b ||
		        br->inst_true_bb != t || !br->prev)
			continue;
		OrvaInst *zero_cmp = br->prev;
		if ((zero_cmp->opcode != OP_ICOMPARE_IMM && zero_cmp->opcode != OP_LCOMPARE_IMM) || zero_cmp->inst_imm != 0)
			continue;
		int x = zero_cmp->sreg1;
		OrvaInst *br2 = b->last_ins;
		if (!br2 || !(((br2->opcode == OP_INT_BGT || br2->opcode == OP_LONG_BGT) && br2->inst_true_bb == t) || ((br2->opcode == OP_INT_BLE || br2->opcode == OP_LONG_BLE) && br2->inst_false_bb == t)))
			continue;
		OrvaInst *first = b->code;
		if (!first)
			continue;
		bool ok = false;
		if ((first->opcode == OP_ICOMPARE_IMM || first->opcode == OP_LCOMPARE_IMM) && first->sreg1 == x &&
		        first->inst_imm >= 0 && first->next == br2) {
			ok = true;
		} else if ((first->opcode == OP_STRLEN || first->opcode == OP_LDLEN) && first->dreg != x && first->next &&
		        first->next->opcode == OP_ICOMPARE && first->next->sreg1 == x &&
		        first->next->sreg2 == first->dreg && first->next->next == br2) {
			/* The length read moves ahead of the x < 0 test: only when it cannot be the
			 * first touch of a null reference. */
			ok = checked_before (cfg, bb, first->sreg1, zero_cmp);
		}
		if (!ok)
			continue;

		if (cfg->verbose_level > 2) {
			printf ("\tSigned->unsigned compare optimization in BB%d on\n", bb->block_num);
			print_with_tabs (zero_cmp);
			print_with_tabs (br);
			print_with_tabs (first);
		}
		orva_delete_ins (bb, zero_cmp);
		br->opcode = OP_BR;
		br->flags = 0;
		br->inst_target_bb = b;
		orva_unlink_bblock (cfg, bb, t);
		orva_unlink_bblock (cfg, bb, b);
		orva_link_bblock (cfg, bb, b);
		switch (br2->opcode) {
		case OP_LONG_BGT: br2->opcode = OP_LONG_BGT_UN; break;
		case OP_LONG_BLE: br2->opcode = OP_LONG_BLE_UN; break;
		case OP_INT_BGT: br2->opcode = OP_INT_BGT_UN; break;
		case OP_INT_BLE: br2->opcode = OP_INT_BLE_UN; break;
		default: orvaeg_assert_not_reached ();
		}
		orva_merge_basic_blocks (cfg, bb, b);
	}
}

} // namespace

extern "C" void
orva_if_conversion (OrvaCompile *cfg)
{
	if (!(cfg->opt & ORVA_OPT_CMOV))
		return;

	bool changed = false;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		while (bb->out_count == 2 && !bb->has_inner_branches) {
			Outcome r = try_diamond (cfg, bb);
			if (r == NO_MATCH)
				r = try_triangle (cfg, bb);
			if (r == CONVERTED_NEXT || r == CONVERTED_AGAIN)
				changed = true;
			if (r != CONVERTED_AGAIN)
				break;
		}
	}

	unsigned_range_checks (cfg);

	if (changed) {
		if (cfg->opt & ORVA_OPT_BRANCH)
			orva_optimize_branches (cfg);
		orva_handle_global_vregs (cfg);
		if (cfg->opt & (ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP))
			orva_local_cprop (cfg);
		if (cfg->opt & ORVA_OPT_DEADCE)
			orva_local_deadce (cfg);
	}
}
