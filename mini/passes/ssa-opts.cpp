/*
 * ssa-opts.cpp: passes on SSA form: sparse conditional constant propagation of 32-bit integer
 * constants with branch folding, copy propagation with dead-definition removal, and the motion
 * of a few invariant checks and loads out of loop headers. The partial-redundancy pass is an empty
 * entry point.
 */
#include "mini/passes/ssa-form.h"

#include <stdio.h>
#include <vector>

#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/ir/jump-info.h"
#include "mini/passes/local-opts.h"

// Constant propagation walks reachable blocks from a worklist, follows def-use records whenever a
// variable's state changes, and rewrites instructions only after both worklists are empty.
// Dead-code removal first redirects the readers of copies to their sources, then deletes
// definitions left without readers, which can free their inputs in turn. Header motion moves a few
// checks and loads to the end of the dominating block. The passes share the def, def_bb and uses
// fields of cfg->vars: propagation and dead-code removal build these records when the flag says
// they are absent, while motion returns without them. Propagation and motion clear them at the
// end, so a later pass must rebuild them.
static gboolean
is_cond_branch (int op)
{
	// The range tests rely on the branch opcodes of each operand kind being numbered
	// consecutively, from BEQ to BLT_UN.
	return (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) || (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

/* The table of a jump-table load (the table address an OP_JUMP_TABLE loads), or NULL. */
static OrvaJumpInfoBBTable *
jump_table_of (OrvaInst *ins)
{
	// inst_p0 is read as a block table only after inst_c1 confirms the switch kind; a jump-table
	// load of another kind yields NULL.
	if (ins->opcode == OP_JUMP_TABLE && ins->inst_c1 == ORVA_PATCH_INFO_SWITCH)
		return (OrvaJumpInfoBBTable *) ins->inst_p0;
	return NULL;
}

/* ------------------------------------------------------------------------------------------
 * Constant propagation.
 * ---------------------------------------------------------------------------------------- */

typedef struct {
	OrvaCompile *cfg;
	// Indexed by vreg: the OP_ICONST instruction holding the value known so far, or NULL.
	// Variables and local vregs share this table, but only variables also have a cpstate.
	OrvaInst **carray;
	int carray_len;
	// A queue consumed by advancing block_head, so entries before block_head are finished. A block
	// may appear again later when one of its local vregs loses its constant.
	std::vector<OrvaBasicBlock *> blocks;
	size_t block_head;
	std::vector<int> vars; /* variable indexes */
	// One flag per variable index, set while the index waits in vars, so that a variable is not
	// queued twice.
	std::vector<char> var_listed;
} CpropState;

// Looks only at entries still waiting. A block already taken from the queue, including the one
// being visited, counts as not listed and can be queued for another scan.
static gboolean
block_listed (CpropState *st, OrvaBasicBlock *bb)
{
	for (size_t i = st->block_head; i < st->blocks.size (); i++)
		if (st->blocks [i] == bb)
			return TRUE;
	return FALSE;
}

// BB_REACHABLE doubles as the "already queued" mark, so a block enters through here at most once
// and cycles in the flow graph end. A rescan of a reachable block has to push it directly instead.
static void
add_cprop_bb (CpropState *st, OrvaBasicBlock *bb)
{
	if (st->cfg->verbose_level > 1)
		printf ("\tAdd BB%d to worklist\n", bb->block_num);
	if (!(bb->flags & BB_REACHABLE)) {
		bb->flags |= BB_REACHABLE;
		st->blocks.push_back (bb);
	}
}

static OrvaInst *
const_of (CpropState *st, int vreg)
{
	// Hardware registers are never tracked, and vregs created after the table was allocated lie
	// beyond its end; both read as not constant.
	if (vreg < ORVA_MAX_IREGS || vreg >= st->carray_len)
		return NULL;
	return st->carray [vreg];
}

// States are 0 for no value seen yet, 1 for one constant and 2 for varying. A variable only moves
// upwards, so it changes at most twice, which bounds the work of the propagation. Each change
// queues the variable so that its readers are evaluated again.
static void
change_varstate (CpropState *st, OrvaInst *var, int state, OrvaInst *c0)
{
	OrvaCompile *cfg = st->cfg;
	OrvaMethodVar *mv = ORVA_VARINFO (cfg, var->inst_c0);
	if (mv->cpstate >= state)
		return;
	if (state == 1 && mv->cpstate != 0)
		return;
	mv->cpstate = (gint8) state;
	if (cfg->verbose_level > 1)
		printf ("\tState of R%d set to %d\n", var->dreg, state);
	// Moving to state 2 also clears the table entry; otherwise const_of would go on reporting the
	// old constant and source_state would answer 1 before looking at cpstate.
	if (var->dreg < st->carray_len)
		st->carray [var->dreg] = state == 1 ? c0 : NULL;
	if (!st->var_listed [var->inst_c0]) {
		st->var_listed [var->inst_c0] = 1;
		st->vars.push_back (var->inst_c0);
	}
}

// Uses the same 0, 1, 2 scale as cpstate. A register that is neither a known constant nor an SSA
// variable counts as varying, because no state is kept that could show it as merely undecided.
static int
source_state (CpropState *st, int reg)
{
	if (const_of (st, reg))
		return 1;
	OrvaInst *var = orva_ssa_var (st->cfg, reg);
	if (var)
		return ORVA_VARINFO (st->cfg, var->inst_c0)->cpstate;
	return 2;
}

// Evaluates one instruction against the current states and queues whatever its result affects. It
// is called both from block scans and from use records, so it must tolerate repeated visits.
// Operands are not rewritten here, since a constant assumed now may still turn out to be varying.
static void
visit_inst (CpropState *st, OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaCompile *cfg = st->cfg;
	if (ins->opcode == OP_NOP)
		return;
	if (cfg->verbose_level > 1)
		orva_print_ins (ins);

	const char *spec = INS_INFO (ins->opcode);

	if (orva_ssa_is_phi (ins->opcode)) {
		OrvaInst *target = orva_ssa_var (cfg, ins->dreg);
		if (!target)
			return;
		OrvaMethodVar *info = ORVA_VARINFO (cfg, target->inst_c0);
		OrvaInst *c0 = NULL;
		// Merges the arguments optimistically. With i1 = phi (i0, i2), i0 = 0 and i2 = i1 + 1, the
		// first visit skips i2 because its block is not reached yet, and i1 becomes 0. Then i2
		// folds to 1, the phi is visited again through its use record, 0 and 1 differ, and i1
		// becomes varying.
		for (int j = 1; j <= ins->inst_phi_args [0]; j++) {
			OrvaInst *av = orva_ssa_var (cfg, ins->inst_phi_args [j]);
			if (!av) {
				change_varstate (st, target, 2, NULL);
				return;
			}
			OrvaMethodVar *amv = ORVA_VARINFO (cfg, av->inst_c0);
			// An argument defined in a block not reached so far cannot contribute a value yet.
			// When that block is reached, its definition is visited and a change of state brings
			// this phi back.
			if (amv->def_bb && !(amv->def_bb->flags & BB_REACHABLE))
				continue;
			if (!amv->def || amv->cpstate == 2) {
				change_varstate (st, target, 2, NULL);
				return;
			}
			// Still undecided: skipping it keeps the phi open to a constant, and a later change of
			// this argument triggers another visit.
			if (amv->cpstate == 0)
				continue;
			OrvaInst *c = const_of (st, av->dreg);
			orvaeg_assert (c);
			if (!c0) {
				c0 = c;
			} else if (c0->opcode != OP_ICONST || c->opcode != OP_ICONST || c->inst_c0 != c0->inst_c0) {
				change_varstate (st, target, 2, NULL);
				return;
			}
		}
		if (c0 && info->cpstate == 0) {
			orvaeg_assert (c0->opcode == OP_ICONST);
			change_varstate (st, target, 1, c0);
		}
		return;
	}

	// The dreg of a store is the base of the address it writes to, not a result, so there is no
	// value to track.
	if (orva_ssa_is_store (ins->opcode))
		return;

	if (spec [ORVA_INST_DEST] == ' ' && spec [ORVA_INST_SRC1] == ' ' && spec [ORVA_INST_SRC2] == ' ') {
		if (ins->opcode == OP_BR) {
			add_cprop_bb (st, ins->inst_target_bb);
			return;
		}
	} else {
		OrvaInst *target = spec [ORVA_INST_DEST] != ' ' ? orva_ssa_var (cfg, ins->dreg) : NULL;
		// A variable outside SSA form may have several definitions, so one constant could not
		// stand for it; the local-vreg tracking below must leave it alone.
		gboolean other_var = spec [ORVA_INST_DEST] != ' ' && !target && orva_ssa_any_var (cfg, ins->dreg);
		int state;
		OrvaInst *c0 = NULL;
		int nsregs = ORVA_INST_NUM_SRCS (ins->opcode);
		if (ins->opcode == OP_ICONST) {
			state = 1;
			c0 = ins;
		} else if (nsregs == 0) {
			state = 2;
		} else {
			int sregs [3] = { ins->sreg1, ins->sreg2, ins->sreg3 };
			gboolean all_const = TRUE, any_varying = FALSE;
			for (int i = 0; i < nsregs; i++) {
				// An operand slot the opcode does not use counts as constant, so it cannot hold
				// back the folding of the others.
				int s = spec [ORVA_INST_SRC1 + i] == ' ' ? 1 : source_state (st, sregs [i]);
				if (s != 1)
					all_const = FALSE;
				if (s == 2)
					any_varying = TRUE;
			}
			if (all_const && nsregs <= 2) {
				// An earlier visit already found the constant, so its instruction is kept rather
				// than folded and allocated again.
				if (spec [ORVA_INST_DEST] != ' ' && const_of (st, ins->dreg)) {
					c0 = const_of (st, ins->dreg);
					state = 1;
				} else {
					c0 = orva_constant_fold_ins (cfg, ins, const_of (st, ins->sreg1),
					        nsregs > 1 ? const_of (st, ins->sreg2) : NULL, FALSE);
					if (c0 && c0->opcode != OP_ICONST)
						c0 = NULL;
					if (c0 && cfg->verbose_level > 1) {
						printf ("\t cfold -> ");
						orva_print_ins (c0);
					}
					state = c0 ? 1 : 2;
				}
			} else {
				// One varying source makes the result varying. With none varying but some
				// undecided, the result stays undecided. Three constant sources also end as
				// varying, because the folder takes only two.
				state = any_varying || !all_const ? (any_varying ? 2 : 0) : 2;
			}
		}

		if (!target && !other_var && spec [ORVA_INST_DEST] != ' ' && ins->dreg >= ORVA_MAX_IREGS &&
		        ins->dreg < st->carray_len) {
			/* a local vreg: only 32-bit integer values are tracked */
			if (c0 && spec [ORVA_INST_DEST] == 'i') {
				st->carray [ins->dreg] = c0;
			} else if (st->carray [ins->dreg]) {
				st->carray [ins->dreg] = NULL;
				// Local vregs have no use records, so the block is scanned again to re-evaluate
				// readers that had taken the lost constant. The block is pushed directly because
				// add_cprop_bb ignores blocks already marked reachable.
				if (!block_listed (st, bb))
					st->blocks.push_back (bb);
			}
		} else if (target) {
			OrvaMethodVar *mv = ORVA_VARINFO (cfg, target->inst_c0);
			if (mv->cpstate < 2) {
				// Only 32-bit integer constants are tracked, so a constant result of another kind
				// makes the variable varying.
				if (state == 2 || (state == 1 && spec [ORVA_INST_DEST] != 'i'))
					change_varstate (st, target, 2, NULL);
				else if (state == 1 && mv->cpstate == 0)
					change_varstate (st, target, 1, c0);
			}
		}

		OrvaJumpInfoBBTable *table = jump_table_of (ins);
		if (table) {
			OrvaInst *add = ins->next;
			if (!add || add->opcode != OP_INT_ADD || add->sreg1 != ins->dreg) {
				for (int i = 0; i < table->table_size; i++)
					add_cprop_bb (st, table->table [i]);
				return;
			}
			OrvaInst *c = const_of (st, add->sreg2);
			if (c && c->opcode == OP_ICONST) {
				// The added operand is a byte offset into a table of 4-byte entries: an offset of
				// 8 gives 8 >> 2 = 2, the third target.
				int idx = c->inst_c0 >> 2;
				if (idx >= 0 && idx < table->table_size)
					add_cprop_bb (st, table->table [idx]);
			} else {
				for (int i = 0; i < table->table_size; i++)
					add_cprop_bb (st, table->table [i]);
			}
			return;
		}

		if (ins->next && is_cond_branch (ins->next->opcode)) {
			OrvaInst *br = ins->next;
			/* without a constant the branch keeps neither mark, even one set at an
			 * earlier visit when its inputs still looked constant */
			br->flags &= ~(ORVA_INST_FOLDED_TAKEN | ORVA_INST_FOLDED_NOT_TAKEN);
			if (c0) {
				orvaeg_assert (c0->opcode == OP_ICONST);
				// The constant folded from a compare is the outcome of the branch behind it:
				// nonzero means taken, zero means fall to the false side.
				br->flags |= c0->inst_c0 ? ORVA_INST_FOLDED_TAKEN : ORVA_INST_FOLDED_NOT_TAKEN;
			}
			// The branch has no register operands and hence no use records of its own. When this
			// compare is visited again through a use record, this call is what queues the
			// successors that become possible.
			visit_inst (st, bb, br);
		}
		return;
	}

	if (is_cond_branch (ins->opcode) && ins->inst_many_bb) {
		if (ins->flags & ORVA_INST_FOLDED_TAKEN) {
			add_cprop_bb (st, ins->inst_true_bb);
		} else if (ins->flags & ORVA_INST_FOLDED_NOT_TAKEN) {
			if (ins->inst_false_bb)
				add_cprop_bb (st, ins->inst_false_bb);
		} else {
			// Without a mark both sides are queued, also when the compared value is merely
			// undecided, which may reach more blocks than needed but never too few.
			add_cprop_bb (st, ins->inst_true_bb);
			if (ins->inst_false_bb)
				add_cprop_bb (st, ins->inst_false_bb);
		}
	}
}

static void
fold_branch (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, OrvaBasicBlock *keep, OrvaBasicBlock *drop)
{
	// When both sides lead to the same block, the edge must survive, since the direct branch still
	// uses it. Otherwise the phi arguments go first, while the edge they belong to is still
	// linked.
	if (drop && drop != keep) {
		remove_bb_from_phis (cfg, bb, drop);
		orva_unlink_bblock (cfg, bb, drop);
	}
	ins->opcode = OP_BR;
	ins->flags &= ~(ORVA_INST_FOLDED_TAKEN | ORVA_INST_FOLDED_NOT_TAKEN);
	ins->inst_target_bb = keep;
}

/* Every target of the block other than keep loses the block's edge and phi arguments. */
static void
drop_targets (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaJumpInfoBBTable *table, OrvaBasicBlock *keep)
{
	for (int i = 0; i < table->table_size; i++) {
		OrvaBasicBlock *t = table->table [i];
		if (t == keep)
			continue;
		gboolean linked = FALSE;
		// A table may name one block several times. With entries A, A, B and keep = B, the first A
		// removes the edge; at the second A the block is no longer among the successors, so its
		// phis are not trimmed again.
		for (int j = 0; j < bb->out_count; j++)
			linked |= bb->out_bb [j] == t;
		if (!linked)
			continue;
		remove_bb_from_phis (cfg, bb, t);
		orva_unlink_bblock (cfg, bb, t);
	}
}

/* A jump through a table whose index is known: a direct branch, or nothing when the index
 * is outside the table (the guard before it never lets such an index through). */
static void
fold_jump_table (CpropState *st, OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaCompile *cfg = st->cfg;
	OrvaJumpInfoBBTable *table = jump_table_of (ins);
	OrvaInst *add = ins->next;
	// The sequence expected here is table address, add of the offset, load of the target and jump
	// through the register. Nothing is changed unless the add follows and its offset is a known
	// constant.
	if (!add || add->opcode != OP_INT_ADD)
		return;
	orvaeg_assert (add->sreg1 == ins->dreg);
	OrvaInst *load = add->next;
	orvaeg_assert (load && load->opcode == OP_LOAD_MEMBASE);
	OrvaInst *c = const_of (st, add->sreg2);
	if (!c || c->opcode != OP_ICONST)
		return;
	int idx = c->inst_c0 >> 2;
	OrvaInst *after = load->next;
	if (idx < 0 || idx >= table->table_size) {
		drop_targets (cfg, bb, table, NULL);
		orva_nullify_ins (ins);
		orva_nullify_ins (add);
		orva_nullify_ins (load);
		if (after)
			orva_nullify_ins (after);
		return;
	}
	if (!after || after->opcode != OP_BR_REG) {
		if (cfg->verbose_level > 1) {
			printf ("\tNo cfold on ");
			orva_print_ins (ins);
		}
		return;
	}
	if (cfg->verbose_level > 1) {
		printf ("\tcfold on ");
		orva_print_ins (ins);
	}
	OrvaBasicBlock *target = table->table [idx];
	drop_targets (cfg, bb, table, target);
	// The register jump becomes the direct branch in place, so it keeps its position in the block,
	// and the three instructions that computed its target can go.
	after->opcode = OP_BR;
	after->sreg1 = -1;
	after->inst_target_bb = target;
	orva_nullify_ins (ins);
	orva_nullify_ins (add);
	orva_nullify_ins (load);
}

// Runs once the states have settled, so each constant in the table now holds for good and
// instructions can be overwritten in place. Branches are folded in the same walk, using the marks
// left by visit_inst.
static void
fold_pass (CpropState *st)
{
	OrvaCompile *cfg = st->cfg;
	for (OrvaBasicBlock *bb = cfg->bb_entry->next_bb; bb; bb = bb->next_bb) {
		/* Blocks outside the depth-first order (handlers) were not renamed: a local vreg
		 * may be written twice there, so no constant of the table holds for all its uses. */
		if (bb->dfn < 0 || bb->dfn >= cfg->num_bblocks || cfg->bblocks [bb->dfn] != bb)
			continue;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			const char *spec = INS_INFO (ins->opcode);
			if (ins->opcode != OP_NOP && ins->dreg != -1 && !orva_ssa_is_store (ins->opcode) &&
			        spec [ORVA_INST_DEST] != ' ') {
				// Whatever computed the value, a phi included, becomes a plain constant load. Its
				// sources are cleared so that it no longer counts as a reader of them.
				OrvaInst *c = const_of (st, ins->dreg);
				if (c && spec [ORVA_INST_DEST] == 'i') {
					orvaeg_assert (c->opcode == OP_ICONST);
					ins->opcode = OP_ICONST;
					ins->inst_c0 = c->inst_c0;
					ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
					continue;
				}
			}
			// With only the second operand known, the instruction can take its immediate form: an
			// add whose sreg2 is known to be 4 gets inst_imm 4 and no sreg2. Mappings that end in
			// a call opcode are refused.
			if (ins->opcode != OP_NOP && ORVA_INST_NUM_SRCS (ins->opcode) == 2 && spec [ORVA_INST_SRC2] == 'i') {
				OrvaInst *c = const_of (st, ins->sreg2);
				int op_imm = c ? orva_op_to_op_imm (ins->opcode) : -1;
				if (c && op_imm != -1 && op_imm != OP_VOIDCALL && op_imm != OP_CALL && op_imm != OP_FCALL &&
				        op_imm != OP_LCALL) {
					ins->opcode = (guint16) op_imm;
					ins->inst_imm = c->inst_c0;
					ins->sreg2 = -1;
				}
			}
			if (jump_table_of (ins)) {
				fold_jump_table (st, bb, ins);
				continue;
			}
			if (is_cond_branch (ins->opcode) && ins == bb->last_ins && ins->inst_many_bb) {
				if (ins->flags & ORVA_INST_FOLDED_TAKEN)
					fold_branch (cfg, bb, ins, ins->inst_true_bb, ins->inst_false_bb);
				else if (ins->flags & ORVA_INST_FOLDED_NOT_TAKEN)
					fold_branch (cfg, bb, ins, ins->inst_false_bb, ins->inst_true_bb);
			}
		}
	}
}

void
orva_ssa_cprop (OrvaCompile *cfg)
{
	CpropState st;
	st.cfg = cfg;
	st.carray_len = cfg->next_vreg;
	st.carray = (OrvaInst **) orvaeg_malloc0 (sizeof (OrvaInst *) * (st.carray_len + 1));
	st.block_head = 0;
	st.var_listed.assign (cfg->num_varinfo + 1, 0);

	if (!(cfg->comp_done & ORVA_COMP_SSA_DEF_USE))
		orva_ssa_create_def_use (cfg);
	// A variable without a recorded definition has a value this pass cannot see, so it starts as
	// varying; the others start undecided.
	for (int i = 0; i < cfg->num_varinfo; i++)
		cfg->vars [i].cpstate = cfg->vars [i].def ? 0 : 2;

	/* reachability is recomputed here: SSA removal drops the blocks left unmarked */
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		bb->flags &= ~BB_REACHABLE;
	cfg->bb_entry->flags |= BB_REACHABLE;
	st.blocks.push_back (cfg->bb_entry);
	for (OrvaBasicBlock *bb = cfg->bb_entry->next_bb; bb; bb = bb->next_bb)
		if (bb->region != 0)
			add_cprop_bb (&st, bb);

	while (st.block_head < st.blocks.size ()) {
		OrvaBasicBlock *bb = st.blocks [st.block_head++];
		orvaeg_assert (bb->flags & BB_REACHABLE);
		OrvaInst *last = bb->last_ins;
		// A block ending in neither a direct nor a conditional branch gives no usable mark, so its
		// successors are all queued. For the other two kinds visit_inst chooses the targets.
		if (!last || !(last->opcode == OP_BR || is_cond_branch (last->opcode)))
			for (int i = 0; i < bb->out_count; i++)
				add_cprop_bb (&st, bb->out_bb [i]);
		if (cfg->verbose_level > 1)
			printf ("\nSSA CONSPROP BB%d:\n", bb->block_num);
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			visit_inst (&st, bb, ins);
		// Variable changes are drained before the next block is taken. Uses in blocks not yet
		// reached are skipped, since a full scan visits them once their block is queued.
		while (!st.vars.empty ()) {
			int idx = st.vars.back ();
			st.vars.pop_back ();
			st.var_listed [idx] = 0;
			for (OrvaegList *l = cfg->vars [idx].uses; l; l = l->next) {
				OrvaVarUse *use = (OrvaVarUse *) l->data;
				if (use->bb->flags & BB_REACHABLE)
					visit_inst (&st, use->bb, use->inst);
			}
		}
	}

	fold_pass (&st);

	orvaeg_g_free (st.carray);
	cfg->comp_done |= ORVA_COMP_REACHABILITY;
	// Folding rewrote operands and removed edges, so the use records no longer match the code.
	// Flag and fields are cleared together, which makes the next pass that needs them rebuild
	// them.
	cfg->comp_done &= ~ORVA_COMP_SSA_DEF_USE;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		cfg->vars [i].def = NULL;
		cfg->vars [i].def_bb = NULL;
		cfg->vars [i].uses = NULL;
	}
}

/* ------------------------------------------------------------------------------------------
 * Copy propagation and dead code.
 * ---------------------------------------------------------------------------------------- */

static gboolean
is_move (int op)
{
	return op == OP_MOVE || op == OP_FMOVE || op == OP_VMOVE || op == OP_XMOVE;
}

// Removes one record per call. An instruction that reads the variable twice has two records, so
// callers call this once for each operand they drop.
static void
drop_use (OrvaMethodVar *mv, OrvaInst *ins)
{
	for (OrvaegList *l = mv->uses; l; l = l->next) {
		if (((OrvaVarUse *) l->data)->inst != ins)
			continue;
		if (l->prev)
			l->prev->next = l->next;
		else
			mv->uses = l->next;
		if (l->next)
			l->next->prev = l->prev;
		return;
	}
}

// Makes readers of a copy read its source. Chains collapse in either order: for a = x and b = a,
// handling a first turns the second move into b = x, while handling b first hands its readers to
// a, which then passes them on to x.
static void
copy_propagate (OrvaCompile *cfg)
{
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaMethodVar *mv = &cfg->vars [i];
		OrvaInst *def = mv->def;
		if (!def || !is_move (def->opcode) || !orva_ssa_var (cfg, cfg->varinfo [i]->dreg))
			continue;
		OrvaInst *src = orva_ssa_var (cfg, def->sreg1);
		// Excluding a self-copy also guarantees that the loop below, which appends to the source's
		// use list, never appends to the list it is walking.
		if (!src || src->inst_c0 == i)
			continue;
		OrvaMethodVar *smv = ORVA_VARINFO (cfg, src->inst_c0);
		// Sources without a recorded definition, or defined by a phi, keep their copies.
		if (!smv->def || orva_ssa_is_phi (smv->def->opcode))
			continue;
		/* An xmove of a value-type definition loads it into a vector register (a vmove the
		 * reverse): the copy's readers cannot take the source's form. */
		if ((def->opcode == OP_XMOVE || def->opcode == OP_VMOVE) &&
		        INS_INFO (smv->def->opcode) [ORVA_INST_DEST] != INS_INFO (def->opcode) [ORVA_INST_DEST])
			continue;
		int vreg = cfg->varinfo [i]->dreg;
		for (OrvaegList *l = mv->uses; l; l = l->next) {
			OrvaVarUse *use = (OrvaVarUse *) l->data;
			OrvaInst *u = use->inst;
			const char *spec = INS_INFO (u->opcode);
			int n = ORVA_INST_NUM_SRCS (u->opcode);
			// Each record stands for one operand, so exactly one is replaced per step. For z = y +
			// y the first record changes sreg1 and the second, finding sreg1 already replaced,
			// changes sreg2.
			if (n > 0 && spec [ORVA_INST_SRC1] != ' ' && u->sreg1 == vreg)
				u->sreg1 = src->dreg;
			else if (n > 1 && spec [ORVA_INST_SRC2] != ' ' && u->sreg2 == vreg)
				u->sreg2 = src->dreg;
			else if (n > 2 && spec [ORVA_INST_SRC3] != ' ' && u->sreg3 == vreg)
				u->sreg3 = src->dreg;
			else if (orva_ssa_is_store (u->opcode) && u->dreg == vreg)
				u->dreg = src->dreg;
			else {
				if (!orva_ssa_is_phi (u->opcode))
					orvaeg_assert_not_reached ();
				int j;
				for (j = u->inst_phi_args [0]; j > 0; j--)
					if (u->inst_phi_args [j] == vreg)
						break;
				// A use record of a phi must match one of its arguments; if none is left, records
				// and code have drifted apart.
				orvaeg_assert (j > 0);
				u->inst_phi_args [j] = src->dreg;
			}
			orva_ssa_add_use (cfg, smv, use->bb, u);
		}
		// With no readers left, the copy itself is deleted by the worklist in orva_ssa_deadce,
		// which then also drops the source's record for the move.
		mv->uses = NULL;
	}
	if (cfg->verbose_level >= 4)
		orva_print_code (cfg, "AFTER SSA COPYPROP");
}

/* Opcodes that read the flags of the compare before them. */
static gboolean
reads_compare (int op)
{
	return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_INT_CEQ && op <= OP_INT_CLE_UN) ||
	        (op >= OP_COND_EXC_IEQ && op <= OP_COND_EXC_INC) || (op >= OP_CMOV_IEQ && op <= OP_CMOV_LLT_UN);
}

void
orva_ssa_deadce (OrvaCompile *cfg)
{
	orvaeg_assert (cfg->comp_done & ORVA_COMP_SSA);
	if (!(cfg->comp_done & ORVA_COMP_SSA_DEF_USE))
		orva_ssa_create_def_use (cfg);
	orvaeg_assert (cfg->comp_done & ORVA_COMP_SSA_DEF_USE);

	copy_propagate (cfg);

	std::vector<int> work;
	// Starts with every variable, and inputs are pushed again when a reader disappears. Duplicates
	// do no harm, because a definition already turned into OP_NOP is skipped.
	for (int i = 0; i < cfg->num_varinfo; i++)
		work.push_back (i);
	while (!work.empty ()) {
		int idx = work.back ();
		work.pop_back ();
		OrvaMethodVar *mv = &cfg->vars [idx];
		OrvaInst *def = mv->def;
		if (!def || def->opcode == OP_NOP)
			continue;
		// A definition whose only reader is itself, such as a loop phi that merely feeds its own
		// argument, is as dead as one with no reader.
		gboolean dead = !mv->uses ||
		        (!mv->uses->next && ((OrvaVarUse *) mv->uses->data)->inst == def);
		if (!dead || !orva_ssa_var (cfg, cfg->varinfo [idx]->dreg))
			continue;
		// Only the kinds of definition listed here are deleted. Others, such as calls, stay even
		// when nobody reads their result, since they may do more than produce it.
		switch (def->opcode) {
		case OP_PHI:
		case OP_FPHI:
		case OP_VPHI:
		case OP_XPHI:
			for (int j = def->inst_phi_args [0]; j > 0; j--) {
				OrvaInst *av = orva_ssa_var (cfg, def->inst_phi_args [j]);
				if (!av)
					continue;
				// Losing this reader may leave the argument dead as well, so its variable is
				// examined again.
				work.push_back (av->inst_c0);
				drop_use (ORVA_VARINFO (cfg, av->inst_c0), def);
			}
			def->opcode = OP_NOP;
			def->dreg = def->sreg1 = def->sreg2 = -1;
			mv->reg = -1;
			break;
		case OP_ICONST:
		case OP_I8CONST:
		case OP_VZERO:
		case OP_XZERO:
			def->opcode = OP_NOP;
			def->dreg = def->sreg1 = def->sreg2 = -1;
			break;
		case OP_MOVE:
		case OP_VMOVE:
		case OP_XMOVE: {
			OrvaInst *sv = orva_ssa_var (cfg, def->sreg1);
			if (sv) {
				work.push_back (sv->inst_c0);
				drop_use (ORVA_VARINFO (cfg, sv->inst_c0), def);
			}
			def->opcode = OP_NOP;
			def->dreg = def->sreg1 = def->sreg2 = -1;
			break;
		}
		default:
			/* A bool nobody reads: the setcc goes with the compare that feeds it alone (a
			 * branch that read the same compare was given its own by the branch pass). */
			if (def->opcode >= OP_INT_CEQ && def->opcode <= OP_INT_CLE_UN && def->prev &&
			        (def->prev->opcode == OP_ICOMPARE || def->prev->opcode == OP_ICOMPARE_IMM) &&
			        !(def->next && reads_compare (def->next->opcode))) {
				OrvaInst *cmp = def->prev;
				// The immediate form of the compare has just one register operand, so the second
				// slot is marked unused.
				int sregs [2] = { cmp->sreg1, cmp->opcode == OP_ICOMPARE ? cmp->sreg2 : -1 };
				for (int r : sregs) {
					OrvaInst *sv = r >= 0 ? orva_ssa_var (cfg, r) : NULL;
					if (sv) {
						work.push_back (sv->inst_c0);
						drop_use (ORVA_VARINFO (cfg, sv->inst_c0), cmp);
					}
				}
				// Both go together: the compare's only purpose was to set the flags for this
				// setcc.
				cmp->opcode = def->opcode = OP_NOP;
				cmp->dreg = cmp->sreg1 = cmp->sreg2 = -1;
				def->dreg = def->sreg1 = def->sreg2 = -1;
			}
			/* an OP_FMOVE stays: its value may live on the x87 stack */
			break;
		}
	}
}

void
orva_perform_ssapre (OrvaCompile *cfg)
{
	(void) cfg;
}

/* ------------------------------------------------------------------------------------------
 * Loop-invariant motion out of loop headers.
 * ---------------------------------------------------------------------------------------- */

static gboolean
licm_is_class_init (OrvaInst *ins)
{
	if (ins->opcode != OP_VOIDCALL)
		return FALSE;
	OrvaCallInst *call = (OrvaCallInst *) ins;
	// target is read as a patch record only once target_is_patch confirms that it is one.
	return call->target_is_patch && call->target &&
	        ((OrvaJumpInfo *) call->target)->type == ORVA_PATCH_INFO_CLASS_INIT;
}

/* The register ins can read in the dominator instead of sreg1: sreg1 followed back through the
 * header's moves, when nothing else in the header before ins defines it; else -1. */
static int
licm_invariant_source (OrvaCompile *cfg, OrvaInst *ins)
{
	// For r = move v followed by a length load from r, the walk meets the move and returns v,
	// which the dominator can read although r is set only in the header. Any other definition of
	// the register, a phi included, makes the value depend on the header and gives -1.
	int reg = ins->sreg1;
	for (OrvaInst *p = ins->prev; p; p = p->prev) {
		if (INS_INFO (p->opcode) [ORVA_INST_DEST] == ' ' || orva_ssa_is_store (p->opcode) || p->dreg != reg)
			continue;
		if (p->opcode != OP_MOVE)
			return -1;
		reg = p->sreg1;
	}
	/* only a variable in SSA form is sure to have its one definition outside the loop: that
	 * definition dominates the header, so it dominates the header's dominator too */
	if (reg < ORVA_MAX_IREGS || !orva_ssa_var (cfg, reg))
		return -1;
	return reg;
}

void
orva_ssa_loop_invariant_code_motion (OrvaCompile *cfg)
{
	orvaeg_assert (cfg->comp_done & ORVA_COMP_SSA);
	if (!(cfg->comp_done & ORVA_COMP_LOOPS) || !(cfg->comp_done & ORVA_COMP_SSA_DEF_USE))
		return;

	for (OrvaBasicBlock *bb = cfg->bb_entry ? cfg->bb_entry->next_bb : NULL; bb; bb = bb->next_bb) {
		/* only a header holds its loop's block list */
		if (!bb->loop_blocks || bb->nesting != 1)
			continue;
		OrvaBasicBlock *idom = bb->idom;
		/* the dominator must go straight to the header, and in the same exception region so
		 * that a moved check's fault reaches the same handler */
		if (!idom || !idom->last_ins || idom->last_ins->opcode != OP_BR || idom->last_ins->inst_target_bb != bb ||
		        idom->region != bb->region)
			continue;
		OrvaInst *next;
		for (OrvaInst *ins = bb->code; ins; ins = next) {
			// Saved before ins may be moved, because afterwards its links belong to the
			// dominator's list. Setting next to NULL ends the walk of this header.
			next = ins->next;
			gboolean has_source;
			switch (ins->opcode) {
			case OP_CHECKTHIS:
			case OP_STRLEN:
			case OP_LDLEN:
				has_source = TRUE;
				break;
			case OP_AOT_CONST:
				has_source = FALSE;
				break;
			default:
				if (licm_is_class_init (ins)) {
					has_source = FALSE;
					break;
				}
				if (!orva_op_side_effect_free (ins->opcode))
					next = NULL; /* nothing after this may run earlier */
				continue;
			}
			gboolean ok = TRUE;
			// Instructions already moved out are no longer in this list, so a this-check that was
			// moved does not block a length load behind it.
			for (OrvaInst *p = ins->prev; p && ok; p = p->prev)
				ok = orva_op_side_effect_free (p->opcode);
			int src = -1;
			if (ok && has_source) {
				src = licm_invariant_source (cfg, ins);
				ok = src != -1;
			}
			if (!ok) {
				// An instruction that stays here and has an effect of its own, such as a fault,
				// acts as a barrier: nothing behind it may be moved ahead of it.
				if (!orva_op_side_effect_free (ins->opcode))
					next = NULL;
				continue;
			}
			// The moves followed by licm_invariant_source stay in the header, so the instruction
			// must read the original variable directly.
			if (has_source)
				ins->sreg1 = src;
			orva_unlink_ins (bb, ins);
			// Inserting just before the final branch keeps that branch last and places each moved
			// instruction after those moved earlier, so their relative order is preserved.
			orva_bblock_insert_before_ins (idom, idom->last_ins, ins);
			if (cfg->verbose_level > 1) {
				printf ("licm in BB%d on ", bb->block_num);
				orva_print_ins (ins);
			}
			// The length access now sits in the dominator, so the flag has to be set on that block
			// too.
			if (ins->opcode == OP_STRLEN || ins->opcode == OP_LDLEN)
				idom->has_array_access = TRUE;
		}
	}

	// Records of moved instructions still name the header as their block and may name a register
	// no longer read, so they are all discarded.
	cfg->comp_done &= ~ORVA_COMP_SSA_DEF_USE;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		cfg->vars [i].def = NULL;
		cfg->vars [i].def_bb = NULL;
		cfg->vars [i].uses = NULL;
	}
}
