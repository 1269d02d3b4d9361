/*
 * var-regalloc.cpp: linear scan of a method's variables onto registers.
 * The interval scan follows each variable's live interval with its holes; the range scan its
 * single first-to-last-use range. Both end with a cost test: a register only pays off when the
 * uses it saves outweigh saving and restoring it in the prolog and epilog.
 *
 * The interval scan also offers EAX, ECX and EDX, after the callee-saved registers. A variable
 * may hold one of them when it lives across no call and no block it lives in (or touches)
 * fixes or clobbers that register or is a handler. Such a register is the variable's in every
 * one of those blocks, from the first instruction to the last: the local allocator leaves it
 * there. Counting whole blocks keeps the rule simple and the local allocator's per-block view
 * exact. Last, every such block is checked to leave the local allocator enough registers for
 * each instruction, and a loop block also for its values without spills; the cheapest variable
 * of a block that fails goes back to memory until all pass, and the scan is run again with
 * those variables offered the callee-saved registers only. Spill costs weigh uses by loop
 * depth, so loop variables win registers over others.
 */
#include "mini/passes/var-regalloc.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "metadata/loader/image-name.h"
#include "metadata/types/method-records.h"
#include "mini/passes/live-ranges.h"
#include "mini/passes/local-regalloc.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-desc.h"
#include "mini/x86/x86-registers.h"

#define CALLER_SAVED ORVA_ARCH_CALLER_REGS

static gint
compare_by_first_use (gconstpointer a, gconstpointer b)
{
	const OrvaMethodVar *v1 = (const OrvaMethodVar *) a, *v2 = (const OrvaMethodVar *) b;
	/* positions are unsigned: a difference would wrap from depth-first number 0x8000 on */
	return v1->range.first_use < v2->range.first_use ? -1 : v1->range.first_use > v2->range.first_use;
}

static gint
compare_by_interval_start (gconstpointer a, gconstpointer b)
{
	const OrvaMethodVar *v1 = (const OrvaMethodVar *) a, *v2 = (const OrvaMethodVar *) b;
	if (v1 == v2)
		return 0;
	gboolean r1 = v1->interval && v1->interval->range, r2 = v2->interval && v2->interval->range;
	if (!r1 || !r2)
		return r1 == r2 ? 0 : r1 ? -1 :
		                           1;
	return v1->interval->range->from - v2->interval->range->from;
}

/* TRUE when v sorts strictly before w in the mode's order. */
static gboolean
sorts_before (OrvaMethodVar *v, OrvaMethodVar *w, int sort_type)
{
	switch (sort_type) {
	case ORVA_VARLIST_FIRST_USE:
		return v->range.first_use < w->range.first_use;
	case ORVA_VARLIST_LAST_USE:
		return v->range.last_use < w->range.last_use;
	case ORVA_VARLIST_SPILL_COST:
		return v->spill_costs > w->spill_costs;
	default:
		orvaeg_assert_not_reached ();
		return FALSE;
	}
}

extern "C" OrvaegList *
orva_varlist_insert_sorted (OrvaCompile *cfg, OrvaegList *list, OrvaMethodVar *mv, int sort_type)
{
	(void) cfg;
	for (OrvaegList *l = list; l; l = l->next)
		if (!sorts_before ((OrvaMethodVar *) l->data, mv, sort_type))
			return orvaeg_g_list_insert_before (list, l, mv);
	return orvaeg_g_list_append (list, mv);
}

extern "C" OrvaegList *
orva_varlist_sort (OrvaCompile *cfg, OrvaegList *list, int sort_type)
{
	(void) cfg;
	if (sort_type != ORVA_VARLIST_FIRST_USE)
		orvaeg_assert_not_reached ();
	return orvaeg_g_list_sort (list, compare_by_first_use);
}

static void
finish (OrvaCompile *cfg, OrvaegList *vars, guint32 *used_mask)
{
	int n_regvars = 0;
	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (vmv->reg >= 0) {
			n_regvars++;
			/* the prolog saves what the mask names; caller-saved registers need no saving */
			*used_mask |= (1u << vmv->reg) & ~CALLER_SAVED;
		}
	}
	cfg->stat_n_regvars = n_regvars;
}

static void
make_regvar (OrvaCompile *cfg, OrvaMethodVar *vmv)
{
	OrvaInst *var = cfg->varinfo [vmv->idx];
	var->opcode = OP_REGVAR;
	var->dreg = vmv->reg;
}


/* Caller-saved registers for variables */

static int
count_bits (guint32 m)
{
	int n = 0;
	for (; m; m &= m - 1)
		n++;
	return n;
}

static OrvaInst *
var_of (OrvaCompile *cfg, int vreg)
{
	if (vreg < ORVA_MAX_IREGS || vreg >= cfg->vreg_to_inst_len)
		return NULL;
	return cfg->vreg_to_inst [vreg];
}

static gboolean
var_touches_block (OrvaBasicBlock *bb, int idx)
{
	OrvaBitSet *sets [4] = { bb->live_in_set, bb->live_out_set, bb->gen_set, bb->kill_set };
	for (OrvaBitSet *set : sets)
		if (set && orva_bitset_test (set, (guint32) idx))
			return TRUE;
	return FALSE;
}

static inline gboolean
is_int_letter (char c)
{
	return c == 'i' || c == 'b' || c == 'y' || c == 'a' || c == 'd' || c == 's';
}

/* Caller-saved registers that no variable may hold through the block: those the block's
 * instructions name or fix (the local allocator needs them there). A call only bars the
 * variables live across it (see mark_call_crossers). */
static guint32
block_conflicts (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	/* the handler code is entered with the registers of whoever threw */
	if (bb->region != (guint32) ORVA_REGION_NONE && ORVA_REGION_FLAGS (bb->region) != ORVA_REGION_TRY)
		return CALLER_SAVED;
	guint32 conflicts = 0;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		int op = ins->opcode;
		if (op < OP_LOAD || op >= OP_LAST || !orva_x86_has_desc (op))
			return CALLER_SAVED;
		const char *spec = ins_get_spec (op);
		char clob = spec [ORVA_INST_CLOB];
		switch (op) {
		/* EAX and EDX used without a description letter */
		case OP_CARD_TABLE_WBARRIER:
		case OP_ATOMIC_ADD_I4:
		case OP_ATOMIC_EXCHANGE_I4:
		case OP_ATOMIC_CAS_I4:
			return CALLER_SAVED;
		default:
			break;
		}
		/* a call's register arguments are moved into their registers at the call */
		if ((op >= OP_VOIDCALL && op <= OP_VCALL2_MEMBASE) || op == OP_TAILCALL) {
			OrvaCallInst *call = (OrvaCallInst *) ins;
			for (OrvaegSList *l = call->out_int_reg_args; l; l = l->next)
				conflicts |= (1u << ((guint32) (gsize) l->data >> 24)) & CALLER_SAVED;
			if (call->out_fp_reg_args)
				return CALLER_SAVED;
		}
		/* the float branches read the status word FCOMPARE left in EAX */
		if (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN)
			conflicts |= 1u << X86_EAX;
		char letters [5] = { spec [ORVA_INST_DEST], spec [ORVA_INST_SRC1], spec [ORVA_INST_SRC2], spec [ORVA_INST_SRC3],
			clob == 'c' ? (char) 0 : clob };
		for (char c : letters) {
			if (c == 'l' || c == 'L')
				return CALLER_SAVED;
			int fixed = orva_x86_desc_fixed_reg (c);
			if (fixed >= 0)
				conflicts |= 1u << fixed;
		}
		int regs [4] = { ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int k = 0; k < 4; ++k) {
			if (!is_int_letter (letters [k]))
				continue;
			int r = regs [k];
			/* registers named before allocation: outgoing arguments and the like */
			if (r >= 0 && r < ORVA_MAX_IREGS)
				conflicts |= (1u << r) & CALLER_SAVED;
			/* the return value is placed in EAX, a 64-bit one's halves (the two register
			 * numbers after it) in EAX:EDX; after a 32-bit one those numbers are other
			 * variables */
			if (cfg->ret && (r == cfg->ret->dreg ||
			        (cfg->ret->type == STACK_I8 && r > cfg->ret->dreg && r <= cfg->ret->dreg + 2)))
				conflicts |= (1u << X86_EAX) | (1u << X86_EDX);
		}
	}
	return conflicts;
}

/* Index of the variable a register number names, -1 for none. */
static int
var_index (OrvaCompile *cfg, int vreg)
{
	OrvaInst *var = var_of (cfg, vreg);
	if (!var || (var->opcode != OP_LOCAL && var->opcode != OP_ARG))
		return -1;
	int idx = (int) var->inst_c0;
	return idx >= 0 && idx < cfg->num_varinfo ? idx : -1;
}

/* Sets crosses [idx] for the variables live across a call of the block: the callee may change
 * every caller-saved register. A call's own result is written after it. */
static void
mark_call_crossers (OrvaCompile *cfg, OrvaBasicBlock *bb, char *live, char *crosses)
{
	int n = cfg->num_varinfo;
	for (int i = 0; i < n; i++)
		live [i] = bb->live_out_set && orva_bitset_test (bb->live_out_set, (guint32) i);
	for (OrvaInst *ins = bb->last_ins; ins; ins = ins->prev) {
		const char *spec = ins_get_spec (ins->opcode);
		gboolean store = spec [ORVA_INST_DEST] == 'b' || (ins->opcode >= OP_STORE_MEMBASE_REG && ins->opcode <= OP_STOREV_MEMBASE);
		int dest = spec [ORVA_INST_DEST] && !store ? var_index (cfg, ins->dreg) : -1;
		if (spec [ORVA_INST_CLOB] == 'c')
			for (int i = 0; i < n; i++)
				if (live [i] && i != dest)
					crosses [i] = 1;
		if (dest >= 0)
			live [dest] = 0;
		int srcs [4] = { ins->sreg1, ins->sreg2, ins->sreg3, store ? ins->dreg : -1 };
		for (int r : srcs) {
			int idx = r >= 0 ? var_index (cfg, r) : -1;
			if (idx >= 0)
				live [idx] = 1;
		}
	}
}

/* Whether the local allocator has registers enough for every instruction of the block when
 * variables hold `reserved' there; hreg_of gives each variable's register or -1. *spill_free
 * tells whether it also keeps, by this estimate, every value of the block in a register:
 * values crossing an instruction count beside those the instruction needs. last_use and
 * first_use are -1 for every register number on entry and on return. */
static gboolean
block_allocatable (OrvaCompile *cfg, OrvaBasicBlock *bb, guint32 reserved, const gint32 *hreg_of, gint32 *last_use,
        gint32 *first_use, gboolean *spill_free)
{
	guint32 local = CALLER_SAVED & ~reserved;
	*spill_free = FALSE;
	if (!local)
		return FALSE;
	/* the position of each register number's last mention in the block */
	auto operands = [] (OrvaInst *ins, int *regs) {
		regs [0] = ins->dreg;
		regs [1] = ins->sreg1;
		regs [2] = ins->sreg2;
		regs [3] = ins->sreg3;
	};
	int pos = 0;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next, pos++) {
		int regs [4];
		operands (ins, regs);
		for (int r : regs)
			if (r >= 0 && r < cfg->next_vreg) {
				last_use [r] = pos;
				if (first_use [r] < 0)
					first_use [r] = pos;
			}
	}
	int n_ins = pos;
	gboolean ok = TRUE;
	*spill_free = TRUE;
	auto is_hard = [&] (int r) -> gboolean {
		if (r < ORVA_MAX_IREGS)
			return TRUE;
		OrvaInst *var = var_of (cfg, r);
		if (!var)
			return FALSE;
		if (var->opcode == OP_REGVAR || var == cfg->ret)
			return TRUE;
		return (var->opcode == OP_LOCAL || var->opcode == OP_ARG) && hreg_of [var->inst_c0] >= 0;
	};
	/* soft values live across each position: from their first mention to their last one */
	std::vector<int> crossing (n_ins + 1, 0);
	pos = 0;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next, pos++) {
		const char *spec = ins_get_spec (ins->opcode);
		int regs [4];
		operands (ins, regs);
		for (int k = 0; k < 4; k++) {
			int r = regs [k];
			/* a variable left in memory is reloaded at each use: it holds no register between */
			if (r < 0 || r >= cfg->next_vreg || first_use [r] != pos || !is_int_letter (spec [k]) || is_hard (r) ||
			        var_of (cfg, r))
				continue;
			if (last_use [r] > pos + 1) {
				crossing [pos + 1]++;
				crossing [last_use [r]]--;
			}
		}
	}
	for (int p = 1; p <= n_ins; p++)
		crossing [p] += crossing [p - 1];
	pos = 0;
	for (OrvaInst *ins = bb->code; ins && ok; ins = ins->next, pos++) {
		const char *spec = ins_get_spec (ins->opcode);
		char dl = spec [ORVA_INST_DEST];
		char clob = spec [ORVA_INST_CLOB];
		guint32 fixed = 0;
		int soft = 0, extra = 0, dest_need = 0, crossing_here = 0;
		int n = ORVA_INST_NUM_SRCS (ins->opcode);
		int sregs [3] = { ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int j = 0; j < n; ++j) {
			char c = spec [ORVA_INST_SRC1 + j];
			if (!is_int_letter (c))
				continue;
			int f = orva_x86_desc_fixed_reg (c);
			if (f >= 0)
				fixed |= 1u << f;
			else if (!is_hard (sregs [j])) {
				soft++;
				/* a value read here between its first and last mention is counted among
				 * those crossing the instruction already: its register is one, not two */
				gboolean seen = FALSE;
				for (int k = 0; k < j; ++k)
					seen |= sregs [k] == sregs [j];
				int r = sregs [j];
				if (!seen && r < cfg->next_vreg && !var_of (cfg, r) && first_use [r] < pos && last_use [r] > pos)
					crossing_here++;
			}
			if (c == 'y' && is_hard (sregs [j]))
				extra++;
		}
		if (is_int_letter (dl)) {
			int f = orva_x86_desc_fixed_reg (dl);
			if (f >= 0)
				fixed |= 1u << f;
			else if (dl == 'b')
				soft += is_hard (ins->dreg) ? 0 : 1;
			else if (!is_hard (ins->dreg))
				dest_need = 1;
			if (dl == 'y' && is_hard (ins->dreg))
				extra++;
			/* Two-address: a destination apart from source 1 starts as a copy of it. A
			 * source 1 that lives on keeps its register beside the copy's; so does a hard
			 * one beside a soft destination, and a destination that is also source 2 needs
			 * a copy of that. */
			if (clob == '1' && n >= 1 && ins->dreg != ins->sreg1) {
				if (!is_hard (ins->sreg1))
					extra += last_use [ins->sreg1] > pos ? 1 : 0;
				else if (!is_hard (ins->dreg) || (n >= 2 && ins->dreg == ins->sreg2))
					extra++;
			}
		}
		int fc = orva_x86_desc_fixed_reg (clob);
		if (fc >= 0)
			fixed |= 1u << fc;
		if (clob == 'x')
			extra += n;
		switch (ins->opcode) {
		case OP_INT_DIV_IMM:
		case OP_INT_DIV_UN_IMM:
		case OP_INT_REM_IMM:
		case OP_INT_REM_UN_IMM:
			/* the lowering pass gives the divisor a register */
			soft++;
			break;
		default:
			break;
		}
		int need = MAX (soft + extra, dest_need);
		/* a call empties every register of the allocator anyway */
		if (clob != 'c' && crossing [pos] - crossing_here + need > count_bits (local & ~fixed))
			*spill_free = FALSE;
		if ((fixed & reserved) || need > count_bits (local & ~fixed)) {
			ok = FALSE;
			if (cfg->verbose_level > 2) {
				printf ("CALLER-SAVED: %d registers short for", need - count_bits (local & ~fixed));
				orva_print_ins (ins);
			}
		}
	}
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		int regs [4];
		operands (ins, regs);
		for (int r : regs)
			if (r >= 0 && r < cfg->next_vreg)
				last_use [r] = first_use [r] = -1;
	}
	if (!ok)
		*spill_free = FALSE;
	return ok;
}

static int
block_key (OrvaBasicBlock *bb)
{
	return bb->block_num;
}

static int
max_block_key (OrvaCompile *cfg)
{
	int max = -1;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		max = MAX (max, block_key (bb));
	return max;
}

/* Per variable index: the caller-saved registers it may hold, judged by the blocks it lives in. */
static guint32 *
caller_saved_candidates (OrvaCompile *cfg, OrvaegList *vars, int n_keys)
{
	guint32 *allowed = (guint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (guint32) * (gsize) MAX (cfg->num_varinfo, 1));
	guint32 *conflicts = (guint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (guint32) * (gsize) n_keys);
	char *live = (char *) orva_mempool_alloc0 (cfg->mempool, (gsize) MAX (cfg->num_varinfo, 1));
	char *crosses = (char *) orva_mempool_alloc0 (cfg->mempool, (gsize) MAX (cfg->num_varinfo, 1));
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		conflicts [block_key (bb)] |= block_conflicts (cfg, bb);
		mark_call_crossers (cfg, bb, live, crosses);
	}
	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		guint32 mask = crosses [vmv->idx] ? 0 : CALLER_SAVED;
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb && mask; bb = bb->next_bb)
			if (var_touches_block (bb, vmv->idx))
				mask &= ~conflicts [block_key (bb)];
		allowed [vmv->idx] = mask;
		if (cfg->verbose_level > 2)
			printf ("CALLER-SAVED: R%d may hold 0x%x%s\n", cfg->varinfo [vmv->idx]->dreg, mask,
			        crosses [vmv->idx] ? " (lives across a call)" : "");
	}
	return allowed;
}

/* What the settling reads of the method, built once per scan: the rounds of a scan differ only
 * in which variables hold a caller-saved register. A key (block number) lists the variables that
 * may hold one in the order a walk over its blocks and then the variables meets them first,
 * which keeps the choice of the cheapest one among equals; a variable lists its keys and the
 * blocks whose check it can change (those it touches and those that name it). Each block keeps
 * its last check with what the check read (its mask and the registers of the variables it
 * names), so a round repeats only the checks whose inputs changed. */
struct SettleIndex {
	std::vector<OrvaBasicBlock *> blocks;
	std::vector<std::vector<int> > key_blocks;
	std::vector<std::vector<OrvaMethodVar *> > key_vars;
	std::vector<std::vector<int> > var_keys, var_blocks;
	std::vector<std::vector<int> > block_named;
	struct Check {
		gboolean valid, passed;
		guint32 reserved;
		std::vector<gint32> named_regs;
	};
	std::vector<Check> checks;
};

static SettleIndex *
settle_index_new (OrvaCompile *cfg, OrvaegList *vars, int n_keys, const guint32 *allowed)
{
	SettleIndex *ix = new SettleIndex ();
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		ix->blocks.push_back (bb);
	int n_blocks = (int) ix->blocks.size ();
	size_t n_vars = (size_t) MAX (cfg->num_varinfo, 1);
	ix->key_blocks.resize ((size_t) n_keys);
	ix->key_vars.resize ((size_t) n_keys);
	ix->var_keys.resize (n_vars);
	ix->var_blocks.resize (n_vars);
	ix->block_named.resize ((size_t) n_blocks);
	ix->checks.resize ((size_t) n_blocks);
	std::vector<OrvaMethodVar *> candidates;
	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (allowed [vmv->idx])
			candidates.push_back (vmv);
	}
	/* the last block recorded per variable */
	std::vector<int> seen_block (n_vars, -1);
	for (int b = 0; b < n_blocks; b++)
		ix->key_blocks [(size_t) block_key (ix->blocks [(size_t) b])].push_back (b);
	for (int b = 0; b < n_blocks; b++) {
		OrvaBasicBlock *bb = ix->blocks [(size_t) b];
		int key = block_key (bb);
		for (OrvaMethodVar *vmv : candidates) {
			if (!var_touches_block (bb, vmv->idx))
				continue;
			std::vector<int> &keys = ix->var_keys [(size_t) vmv->idx];
			/* only a key of several blocks can meet a variable twice */
			if (ix->key_blocks [(size_t) key].size () == 1 || std::find (keys.begin (), keys.end (), key) == keys.end ()) {
				keys.push_back (key);
				ix->key_vars [(size_t) key].push_back (vmv);
			}
			ix->var_blocks [(size_t) vmv->idx].push_back (b);
			seen_block [(size_t) vmv->idx] = b;
		}
	}
	/* block_allocatable reads hreg_of of the variables a block names */
	std::vector<int> named_in (n_vars, -1);
	for (int b = 0; b < n_blocks; b++) {
		for (OrvaInst *ins = ix->blocks [(size_t) b]->code; ins; ins = ins->next) {
			int regs [4] = { ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3 };
			for (int r : regs) {
				int idx = r >= 0 ? var_index (cfg, r) : -1;
				if (idx < 0)
					continue;
				if (seen_block [(size_t) idx] != b) {
					ix->var_blocks [(size_t) idx].push_back (b);
					seen_block [(size_t) idx] = b;
				}
				if (named_in [(size_t) idx] != b) {
					ix->block_named [(size_t) b].push_back (idx);
					named_in [(size_t) idx] = b;
				}
			}
		}
	}
	return ix;
}

/* Sends variables back to memory from caller-saved registers until every block leaves the
 * local allocator enough registers, then records the registers per block for it. A variable
 * sent back may no longer hold a caller-saved register (allowed); TRUE when any was. */
static gboolean
settle_caller_saved (OrvaCompile *cfg, OrvaegList *vars, int n_keys, guint32 *allowed, SettleIndex *ix)
{
	gboolean dropped = FALSE;
	gint32 *hreg_of = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * (gsize) MAX (cfg->num_varinfo, 1));
	for (int i = 0; i < cfg->num_varinfo; i++)
		hreg_of [i] = -1;
	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		hreg_of [vmv->idx] = vmv->reg;
	}
	guint32 *reserved = (guint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (guint32) * (gsize) n_keys);
	gint32 *last_use = (gint32 *) orva_mempool_alloc (cfg->mempool, sizeof (gint32) * (gsize) MAX (cfg->next_vreg, 1));
	gint32 *first_use = (gint32 *) orva_mempool_alloc (cfg->mempool, sizeof (gint32) * (gsize) MAX (cfg->next_vreg, 1));
	for (int i = 0; i < cfg->next_vreg; i++)
		last_use [i] = first_use [i] = -1;
	auto holds_caller_saved = [] (OrvaMethodVar *vmv) -> gboolean {
		return vmv->reg >= 0 && (CALLER_SAVED & (1u << vmv->reg));
	};
	auto recompute = [&] (int key) {
		reserved [key] = 0;
		for (OrvaMethodVar *vmv : ix->key_vars [(size_t) key])
			if (holds_caller_saved (vmv))
				reserved [key] |= 1u << vmv->reg;
	};
	for (int key = 0; key < n_keys; key++)
		recompute (key);
	int n_blocks = (int) ix->blocks.size ();
	/* Whether the block leaves the local allocator what it needs, from its last check when
	 * nothing that check read has changed. */
	auto block_passes = [&] (int b, guint32 r) -> gboolean {
		SettleIndex::Check &c = ix->checks [(size_t) b];
		const std::vector<int> &named = ix->block_named [(size_t) b];
		if (c.valid && c.reserved == r) {
			size_t k = 0;
			while (k < named.size () && c.named_regs [k] == hreg_of [named [k]])
				k++;
			if (k == named.size ())
				return c.passed;
		}
		OrvaBasicBlock *bb = ix->blocks [(size_t) b];
		gboolean spill_free;
		c.passed = block_allocatable (cfg, bb, r, hreg_of, last_use, first_use, &spill_free) && (spill_free || !bb->nesting);
		c.valid = TRUE;
		c.reserved = r;
		c.named_regs.resize (named.size ());
		for (size_t k = 0; k < named.size (); k++)
			c.named_regs [k] = hreg_of [named [k]];
		return c.passed;
	};
	/* A block passed stays passed until its key's mask or a variable it names changes. */
	std::vector<char> dirty ((size_t) n_blocks, 1);
	gboolean changed;
	do {
		changed = FALSE;
		for (int b = 0; b < n_blocks; b++) {
			if (!dirty [(size_t) b])
				continue;
			OrvaBasicBlock *bb = ix->blocks [(size_t) b];
			guint32 r = reserved [block_key (bb)];
			/* Inside a loop a caller-saved variable must not cost the block spills: under
			 * the emulator a spill's store and reload cost more than the variable's memory
			 * operands. */
			if (!r || block_passes (b, r)) {
				dirty [(size_t) b] = 0;
				continue;
			}
			/* blocks that share a number share the mask too */
			OrvaMethodVar *cheapest = NULL;
			for (OrvaMethodVar *vmv : ix->key_vars [(size_t) block_key (bb)])
				if (holds_caller_saved (vmv) && (!cheapest || vmv->spill_costs < cheapest->spill_costs))
					cheapest = vmv;
			orvaeg_assert (cheapest);
			if (cfg->verbose_level > 1)
				printf ("CALLER-SAVED: R%d leaves %s, block %d is short of registers\n", cfg->varinfo [cheapest->idx]->dreg,
				        orva_arch_regname (cheapest->reg), bb->block_num);
			cheapest->reg = -1;
			hreg_of [cheapest->idx] = -1;
			allowed [cheapest->idx] = 0;
			changed = dropped = TRUE;
			for (int key : ix->var_keys [(size_t) cheapest->idx]) {
				recompute (key);
				for (int kb : ix->key_blocks [(size_t) key])
					dirty [(size_t) kb] = 1;
			}
			for (int vb : ix->var_blocks [(size_t) cheapest->idx])
				dirty [(size_t) vb] = 1;
		}
	} while (changed);

	OrvaRegState *rs = cfg->rs;
	rs->block_var_regs = reserved;
	rs->block_var_regs_len = n_keys;
	rs->var_regs_all = 0;
	for (int k = 0; k < n_keys; k++)
		rs->var_regs_all |= reserved [k];
	return dropped;
}

static void
interval_scan (OrvaCompile *cfg, OrvaegList *vars, OrvaegList *regs, guint32 *used_mask)
{
	gint32 gains [32];
	gint32 free_pos [32];
	int hregs [32];
	int n_regs = (int) orvaeg_g_list_length (regs);
	orvaeg_assert (n_regs <= 32);
	guint32 offered = 0;
	for (int i = 0; i < n_regs; i++) {
		gains [i] = 0;
		hregs [i] = GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, (guint) i));
		offered |= 1u << hregs [i];
	}
	/* Caller-saved registers only where the variable's blocks leave them, with the local
	 * allocator told; precise GC maps know variables in callee-saved registers only. */
	guint32 *allowed = NULL;
	int n_keys = 0;
	if ((offered & CALLER_SAVED) && cfg->rs && !cfg->gc_maps && cfg->bb_entry) {
		n_keys = max_block_key (cfg) + 1;
		if (n_keys > 0)
			allowed = caller_saved_candidates (cfg, vars, n_keys);
	}
	/* Whether register index i may hold v. */
	auto may_hold = [&] (OrvaMethodVar *v, int i) -> gboolean {
		if (!(CALLER_SAVED & (1u << hregs [i])))
			return TRUE;
		return allowed && (allowed [v->idx] & (1u << hregs [i])) != 0;
	};

	SettleIndex *settle_index = NULL;
	OrvaegList *unhandled, *active, *inactive;
	/* Scanned again when variables lost their caller-saved registers, so that they compete
	 * for the callee-saved ones from the start. */
rescan:
	unhandled = orvaeg_g_list_sort (orvaeg_g_list_copy (vars), compare_by_interval_start);
	active = inactive = NULL;

	while (unhandled) {
		OrvaMethodVar *current = (OrvaMethodVar *) unhandled->data;
		unhandled = orvaeg_g_list_delete_link (unhandled, unhandled);
		OrvaLiveInterval *cur = current->interval;
		if (!cur || !cur->range)
			continue;
		int pos = cur->range->from;

		for (OrvaegList *l = active; l;) {
			OrvaegList *next = l->next;
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->interval->last_range->to < pos) {
				active = orvaeg_g_list_delete_link (active, l);
			} else if (!orva_linterval_covers (v->interval, pos)) {
				active = orvaeg_g_list_delete_link (active, l);
				inactive = orvaeg_g_list_append (inactive, v);
			}
			l = next;
		}
		for (OrvaegList *l = inactive; l;) {
			OrvaegList *next = l->next;
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->interval->last_range->to < pos) {
				inactive = orvaeg_g_list_delete_link (inactive, l);
			} else if (orva_linterval_covers (v->interval, pos)) {
				inactive = orvaeg_g_list_delete_link (inactive, l);
				active = orvaeg_g_list_append (active, v);
			}
			l = next;
		}

		for (int i = 0; i < n_regs; i++)
			free_pos [i] = 0x7fffffff;
		for (OrvaegList *l = active; l; l = l->next) {
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->reg >= 0)
				free_pos [v->reg] = 0;
		}
		for (OrvaegList *l = inactive; l; l = l->next) {
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->reg < 0)
				continue;
			int ipos = orva_linterval_get_intersect_pos (v->interval, cur);
			/* two inactive holders of one register: the earlier conflict counts */
			if (ipos != -1 && ipos < free_pos [v->reg])
				free_pos [v->reg] = ipos;
		}

		int reg = -1;
		for (int i = 0; i < n_regs; i++)
			if (may_hold (current, i) && (reg == -1 || free_pos [i] > free_pos [reg]))
				reg = i;
		orvaeg_assert (reg != -1);

		if (free_pos [reg] >= cur->last_range->to) {
			current->reg = reg;
			active = orvaeg_g_list_append (active, current);
			gains [reg] += current->spill_costs;
		} else {
			/* No register is free for the whole interval: take the one whose conflicting
			 * holders cost least, when they cost less than this variable. A loop counter
			 * that starts after the method's long-lived variables took every register
			 * still wins one of them this way. */
			gint64 conflict [32];
			for (int i = 0; i < n_regs; i++)
				conflict [i] = 0;
			for (OrvaegList *l = active; l; l = l->next) {
				OrvaMethodVar *v = (OrvaMethodVar *) l->data;
				if (v->reg >= 0)
					conflict [v->reg] += v->spill_costs;
			}
			for (OrvaegList *l = inactive; l; l = l->next) {
				OrvaMethodVar *v = (OrvaMethodVar *) l->data;
				if (v->reg >= 0 && orva_linterval_get_intersect_pos (v->interval, cur) != -1)
					conflict [v->reg] += v->spill_costs;
			}
			int victim = -1;
			for (int i = 0; i < n_regs; i++)
				if (may_hold (current, i) && (victim == -1 || conflict [i] < conflict [victim]))
					victim = i;
			if (conflict [victim] < current->spill_costs) {
				for (OrvaegList *l = active; l;) {
					OrvaegList *next = l->next;
					OrvaMethodVar *v = (OrvaMethodVar *) l->data;
					if (v->reg == victim) {
						gains [victim] -= v->spill_costs;
						v->reg = -1;
						active = orvaeg_g_list_delete_link (active, l);
					}
					l = next;
				}
				for (OrvaegList *l = inactive; l;) {
					OrvaegList *next = l->next;
					OrvaMethodVar *v = (OrvaMethodVar *) l->data;
					if (v->reg == victim && orva_linterval_get_intersect_pos (v->interval, cur) != -1) {
						gains [victim] -= v->spill_costs;
						v->reg = -1;
						inactive = orvaeg_g_list_delete_link (inactive, l);
					}
					l = next;
				}
				current->reg = victim;
				active = orvaeg_g_list_append (active, current);
				gains [victim] += current->spill_costs;
			} else {
				current->reg = -1;
			}
		}
	}

	for (int i = 0; i < n_regs; i++) {
		/* a caller-saved register needs no saving */
		if (gains [i] == 0 || (CALLER_SAVED & (1u << hregs [i])))
			continue;
		gains [i] -= cfg->method->save_lmf ? 1 : 2;
		if (gains [i] < 0)
			gains [i] = 0;
	}

	gboolean caller_saved_used = FALSE;
	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (vmv->reg < 0)
			continue;
		int index = vmv->reg;
		int hreg = hregs [index];
		vmv->reg = hreg;
		OrvaInst *var = cfg->varinfo [vmv->idx];
		guint32 cost = var->opcode == OP_ARG ? 1 : 0;
		if ((guint32) gains [index] > cost && var->opcode != OP_REGVAR) {
			caller_saved_used |= (CALLER_SAVED & (1u << hreg)) != 0;
			if (cfg->verbose_level > 2)
				printf ("REGVAR R%d G%d C%d %s\n", var->dreg, gains [index], cost, orva_arch_regname (hreg));
		} else {
			if (cfg->verbose_level > 1) {
				char *name = orva_method_full_name (cfg->method, TRUE);
				printf ("COSTLY: %s R%d G%d C%d %s\n", name, var->dreg, gains [index], cost,
				        orva_arch_regname (hreg));
				orvaeg_g_free (name);
			}
			vmv->reg = -1;
		}
	}
	if (caller_saved_used && !settle_index)
		settle_index = settle_index_new (cfg, vars, n_keys, allowed);
	if (caller_saved_used && settle_caller_saved (cfg, vars, n_keys, allowed, settle_index)) {
		for (OrvaegList *l = vars; l; l = l->next)
			((OrvaMethodVar *) l->data)->reg = -1;
		for (int i = 0; i < n_regs; i++)
			gains [i] = 0;
		orvaeg_g_list_free (active);
		orvaeg_g_list_free (inactive);
		cfg->rs->block_var_regs = NULL;
		cfg->rs->block_var_regs_len = 0;
		cfg->rs->var_regs_all = 0;
		goto rescan;
	}
	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (vmv->reg >= 0)
			make_regvar (cfg, vmv);
	}

	finish (cfg, vars, used_mask);
	delete settle_index;
	orvaeg_g_list_free (active);
	orvaeg_g_list_free (inactive);
	orvaeg_g_list_free (unhandled);
}

static void
range_scan (OrvaCompile *cfg, OrvaegList *vars, OrvaegList *regs, guint32 *used_mask)
{
	gint32 gains [32];
	int n_regs = (int) orvaeg_g_list_length (regs);
	for (OrvaegList *l = regs; l; l = l->next) {
		guint regnum = (guint) GPOINTER_TO_INT (l->data);
		orvaeg_assert (regnum < G_N_ELEMENTS (gains));
		gains [regnum] = 0;
	}
	OrvaegList *active = NULL;
	OrvaegList *free_regs = orvaeg_g_list_copy (regs);

	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (!cfg->disable_reuse_registers) {
			while (active) {
				OrvaMethodVar *amv = (OrvaMethodVar *) active->data;
				if (amv->range.last_use > vmv->range.first_use)
					break;
				active = orvaeg_g_list_delete_link (active, active);
				free_regs = orvaeg_g_list_prepend (free_regs, GINT_TO_POINTER (amv->reg));
				gains [amv->reg] += amv->spill_costs;
			}
		}
		if ((int) orvaeg_g_list_length (active) == n_regs) {
			OrvaegList *last = orvaeg_g_list_last (active);
			OrvaMethodVar *amv = last ? (OrvaMethodVar *) last->data : NULL;
			if (amv && amv->spill_costs < vmv->spill_costs) {
				vmv->reg = amv->reg;
				amv->reg = -1;
				active = orvaeg_g_list_delete_link (active, last);
				active = orva_varlist_insert_sorted (cfg, active, vmv, ORVA_VARLIST_SPILL_COST);
			} else {
				vmv->reg = -1;
			}
		} else {
			orvaeg_assert (free_regs);
			vmv->reg = GPOINTER_TO_INT (free_regs->data);
			free_regs = orvaeg_g_list_delete_link (free_regs, free_regs);
			active = orva_varlist_insert_sorted (cfg, active, vmv, ORVA_VARLIST_LAST_USE);
		}
	}
	for (OrvaegList *l = active; l; l = l->next) {
		OrvaMethodVar *amv = (OrvaMethodVar *) l->data;
		gains [amv->reg] += amv->spill_costs;
	}

	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (vmv->reg < 0)
			continue;
		OrvaInst *var = cfg->varinfo [vmv->idx];
		guint32 cost = orva_arch_regalloc_cost (cfg, vmv);
		if ((guint32) gains [vmv->reg] > cost && var->opcode != OP_REGVAR) {
			if (cfg->verbose_level > 1)
				printf ("ALLOCATED R%d(%d) TO HREG %d COST %d\n", var->dreg, vmv->idx, vmv->reg, vmv->spill_costs);
			make_regvar (cfg, vmv);
		} else {
			if (cfg->verbose_level > 1)
				printf ("COSTLY: R%d C%d C%d %s\n", vmv->idx, vmv->spill_costs, cost, orva_arch_regname (vmv->reg));
			vmv->reg = -1;
		}
	}
	if (cfg->verbose_level > 1)
		for (OrvaegList *l = vars; l; l = l->next)
			if (((OrvaMethodVar *) l->data)->reg < 0)
				printf ("NOT REGVAR: %d\n", ((OrvaMethodVar *) l->data)->idx);

	finish (cfg, vars, used_mask);
	orvaeg_g_list_free (free_regs);
	orvaeg_g_list_free (active);
}

extern "C" void
orva_linear_scan (OrvaCompile *cfg, OrvaegList *vars, OrvaegList *regs, guint32 *used_mask)
{
	if (cfg->live_positions_overlap) {
		/* positions of different blocks overlap: no range can be trusted */
		if (cfg->verbose_level > 1)
			printf ("LINEAR SCAN: positions overlap, no register variables.\n");
		for (OrvaegList *l = vars; l; l = l->next) {
			OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
			vmv->reg = -1;
			if (cfg->verbose_level > 1)
				printf ("NOT REGVAR: %d\n", vmv->idx);
		}
		cfg->stat_n_regvars = 0;
	} else if (!cfg->disable_reuse_registers && vars && ((OrvaMethodVar *) vars->data)->interval) {
		interval_scan (cfg, vars, regs, used_mask);
	} else {
		/* without intervals no block is known to leave a caller-saved register alone */
		for (OrvaegList *l = regs; l;) {
			OrvaegList *next = l->next;
			if (CALLER_SAVED & (1u << GPOINTER_TO_INT (l->data)))
				regs = orvaeg_g_list_delete_link (regs, l);
			l = next;
		}
		range_scan (cfg, vars, regs, used_mask);
	}
	orvaeg_g_list_free (vars);
	orvaeg_g_list_free (regs);
}

extern "C" OrvaegList *
orva_scan_int_regs (OrvaCompile *cfg)
{
	OrvaegList *regs = orva_arch_get_global_int_regs (cfg);
	if (cfg->got_var)
		regs = orvaeg_g_list_remove (regs, GINT_TO_POINTER (cfg->got_var->dreg));
	return regs;
}
