/*
 * simd-zeroing.cpp: where the zeroing of a SIMD local goes (global-vregs pass).
 *
 * The locals initialisation zeroes every SIMD local in the first block, which keeps an xmm
 * register busy from the entry to the local's last use. When the first block does nothing else
 * with the local and exactly one later block uses it, the zeroing moves into that block, just
 * before its first read, or disappears when that block writes the local first. A block on a
 * cycle is never the target: zeroing there would clear a loop's accumulator on every
 * iteration.
 */
#include "mini/passes/simd-zeroing.h"

#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"

enum {
	SIMD_TRACKED = 0x01,
	SIMD_ZEROED_BB0 = 0x02,
	SIMD_USED_BB0 = 0x04,
	SIMD_ONE_LATER_BB = 0x08,
	SIMD_MANY_LATER_BBS = 0x10,
};

static bool
is_simd_var (OrvaInst *var)
{
	return var && var->klass && var->klass->simd_type;
}

/* The registers an instruction touches, in order: the variable of an OP_LDADDR, the
 * destination, then the sources. Returns the count. */
static int
touched_regs (OrvaInst *ins, int regs [5], int *first_src)
{
	int n = 0;
	if (ins->opcode == OP_LDADDR && ins->inst_p0)
		regs [n++] = ((OrvaInst *) ins->inst_p0)->dreg;
	regs [n++] = ins->dreg;
	*first_src = n;
	int nsrc = ins->opcode >= OP_LOAD ? ORVA_INST_NUM_SRCS (ins->opcode) : 0;
	if (nsrc > 0)
		regs [n++] = ins->sreg1;
	if (nsrc > 1)
		regs [n++] = ins->sreg2;
	if (nsrc > 2)
		regs [n++] = ins->sreg3;
	return n;
}

static bool
reads_reg (OrvaInst *ins, int reg)
{
	int regs [5], first_src;
	int n = touched_regs (ins, regs, &first_src);
	for (int i = first_src; i < n; i++)
		if (regs [i] == reg)
			return true;
	return false;
}

/* Whether some path leads from the block back to itself. */
static bool
on_cycle (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	int nblocks = 0;
	for (OrvaBasicBlock *b = cfg->bb_entry; b; b = b->next_bb)
		if (b->block_num >= nblocks)
			nblocks = b->block_num + 1;
	if (cfg->num_bblocks > nblocks)
		nblocks = cfg->num_bblocks;
	guint8 *seen = (guint8 *) orvaeg_malloc0 (nblocks);
	OrvaBasicBlock **stack = (OrvaBasicBlock **) orvaeg_malloc0 (sizeof (OrvaBasicBlock *) * (nblocks + 1));
	int sp = 0;
	bool found = false;
	stack [sp++] = bb;
	while (sp && !found) {
		OrvaBasicBlock *b = stack [--sp];
		for (int i = 0; i < b->out_count; i++) {
			OrvaBasicBlock *s = b->out_bb [i];
			if (s == bb) {
				found = true;
				break;
			}
			if (s->block_num < 0 || s->block_num >= nblocks || seen [s->block_num])
				continue;
			seen [s->block_num] = 1;
			stack [sp++] = s;
		}
	}
	orvaeg_g_free (stack);
	orvaeg_g_free (seen);
	return found;
}

void
orva_simd_simplify_indirection (OrvaCompile *cfg)
{
	int max_vreg = 0;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *var = cfg->varinfo [i];
		if (!is_simd_var (var))
			continue;
		var->flags &= ~ORVA_INST_ADDRESS_TAKEN;
		if (var->dreg > max_vreg)
			max_vreg = var->dreg;
	}
	if (cfg->verbose_level > 2)
		printf ("[simd-simplify] max vreg is %d\n", max_vreg);

	OrvaBasicBlock *first_bb = NULL;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (!first_bb && bb->code)
			first_bb = bb;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode == OP_LDADDR && is_simd_var ((OrvaInst *) ins->inst_p0))
				((OrvaInst *) ins->inst_p0)->flags |= ORVA_INST_ADDRESS_TAKEN;
	}
	if (!first_bb)
		return;

	guint8 *vreg_flags = (guint8 *) orvaeg_malloc0 (max_vreg + 1);
	OrvaBasicBlock **target_bb = (OrvaBasicBlock **) orvaeg_malloc0 (sizeof (OrvaBasicBlock *) * (max_vreg + 1));

	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *var = cfg->varinfo [i];
		if (!is_simd_var (var) || var->dreg < 0 || (var->flags & (ORVA_INST_ADDRESS_TAKEN | ORVA_INST_VOLATILE)))
			continue;
		vreg_flags [var->dreg] = SIMD_TRACKED;
		if (cfg->verbose_level > 2)
			printf ("[simd-simplify] processing var %d with vreg %d\n", i, var->dreg);
	}

	/* Only registers of variables that are neither address-taken nor volatile take part: an
	 * address-taken local read through its address must keep its zeroing. */
	auto tracked = [&] (int reg) { return reg >= 0 && reg <= max_vreg && (vreg_flags [reg] & SIMD_TRACKED); };

	for (OrvaInst *ins = first_bb->code; ins; ins = ins->next) {
		if (ins->opcode == OP_XZERO) {
			if (tracked (ins->dreg) && !(vreg_flags [ins->dreg] & SIMD_USED_BB0)) {
				vreg_flags [ins->dreg] |= SIMD_ZEROED_BB0;
				if (cfg->verbose_level > 2) {
					printf ("[simd-simplify] R%d has vzero: ", ins->dreg);
					orva_print_ins (ins);
				}
			}
			continue;
		}
		int regs [5], first_src;
		int n = touched_regs (ins, regs, &first_src);
		for (int i = 0; i < n; i++) {
			int r = regs [i];
			if (!tracked (r))
				continue;
			vreg_flags [r] &= ~SIMD_ZEROED_BB0;
			vreg_flags [r] |= SIMD_USED_BB0;
			if (cfg->verbose_level > 2) {
				printf ("[simd-simplify] R%d used: ", r);
				orva_print_ins (ins);
			}
			break;
		}
	}

	if (cfg->verbose_level > 2) {
		for (int i = 0; i < cfg->num_varinfo; i++) {
			OrvaInst *var = cfg->varinfo [i];
			if (!is_simd_var (var) || !tracked (var->dreg))
				continue;
			if (vreg_flags [var->dreg] & SIMD_ZEROED_BB0)
				printf ("[simd-simplify] R%d has xzero only\n", var->dreg);
			if (vreg_flags [var->dreg] & SIMD_USED_BB0)
				printf ("[simd-simplify] R%d has other ops on bb0\n", var->dreg);
		}
	}

	for (OrvaBasicBlock *bb = first_bb->next_bb; bb; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			int regs [5], first_src;
			int n = touched_regs (ins, regs, &first_src);
			for (int i = 0; i < n; i++) {
				int r = regs [i];
				if (!tracked (r) || !(vreg_flags [r] & SIMD_ZEROED_BB0) || target_bb [r] == bb)
					continue;
				bool changed = false;
				if (vreg_flags [r] & SIMD_ONE_LATER_BB) {
					vreg_flags [r] = (guint8) ((vreg_flags [r] & ~SIMD_ONE_LATER_BB) | SIMD_MANY_LATER_BBS);
					changed = true;
					if (cfg->verbose_level > 2) {
						printf ("[simd-simplify] R%d used by many bb: ", r);
						orva_print_ins (ins);
					}
				} else if (!(vreg_flags [r] & SIMD_MANY_LATER_BBS)) {
					vreg_flags [r] |= SIMD_ONE_LATER_BB;
					target_bb [r] = bb;
					changed = true;
					if (cfg->verbose_level > 2) {
						printf ("[simd-simplify] R%d first used by: ", r);
						orva_print_ins (ins);
					}
				}
				/* The variable and the destination end the instruction once one of them
				 * changed its entry; every source is looked at. */
				if (changed && i < first_src)
					break;
			}
		}
	}

	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *var = cfg->varinfo [i];
		if (!is_simd_var (var) || !tracked (var->dreg))
			continue;
		int r = var->dreg;
		if (cfg->verbose_level > 2) {
			if (vreg_flags [r] & SIMD_ONE_LATER_BB)
				printf ("[simd-simplify] R%d has single bb use\n", r);
			if (vreg_flags [r] & SIMD_MANY_LATER_BBS)
				printf ("[simd-simplify] R%d has many bb in use\n", r);
		}
		if (!(vreg_flags [r] & SIMD_ONE_LATER_BB))
			continue;
		if (on_cycle (cfg, target_bb [r])) {
			/* The zeroing stays in the first block. */
			vreg_flags [r] &= ~SIMD_ONE_LATER_BB;
			continue;
		}
		for (OrvaInst *ins = target_bb [r]->code; ins; ins = ins->next) {
			if (reads_reg (ins, r)) {
				OrvaInst *zero = inst_new (cfg, OP_XZERO);
				zero->dreg = r;
				zero->type = STACK_VTYPE;
				zero->klass = var->klass;
				orva_bblock_insert_before_ins (target_bb [r], ins, zero);
				break;
			}
			if (ins->dreg == r)
				break;
		}
	}

	for (OrvaInst *ins = first_bb->code; ins; ins = ins->next) {
		if (ins->opcode == OP_XZERO && tracked (ins->dreg) && (vreg_flags [ins->dreg] & SIMD_ONE_LATER_BB)) {
			ins->opcode = OP_NOP;
			ins->dreg = ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
		}
	}

	orvaeg_g_free (target_bb);
	orvaeg_g_free (vreg_flags);
}
