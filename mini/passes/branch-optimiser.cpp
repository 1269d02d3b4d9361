/*
 * branch-optimiser.cpp: branch optimisations and control-flow editing: the clean-up pass over
 * the block chain, critical-edge splitting, the block and instruction replacement primitives
 * of the other passes, and the shortcut from a raised built-in exception to its handler.
 */
#include "mini/passes/branch-optimiser.h"

#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jump-info.h"

// Edits the control-flow graph of a method under compilation. The graph is held in three places
// that must agree: the next_bb chain (layout order), the in_bb and out_bb edge lists, and the
// targets inside branch instructions and jump tables. orva_optimize_branches first fuses bool
// tests into their branches, then sweeps the chain, bypassing, merging and threading blocks until
// a sweep changes nothing or its budget runs out. Those steps rest on the merge, unlink and
// target-rewriting helpers, which other passes also call. Blocks are cleared only after their
// neighbours have let go of them.
static inline bool
is_cond_branch (int op)
{
	return (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) || (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

// Float branches are left out because the caller may reverse the condition: with a NaN operand
// both a < b and a >= b are false, so the reversed branch would go the wrong way.
static inline bool
is_int_cond_branch (int op)
{
	return (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) || (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN);
}

// A null instruction, the last_ins of an empty block, gives false: such a block falls through.
// Conditional branches count as endings, so callers don't append a second branch after one.
static inline bool
is_block_ending_branch (OrvaInst *ins)
{
	return ins && (is_cond_branch (ins->opcode) || ins->opcode == OP_SWITCH || ins->opcode == OP_BR || ins->opcode == OP_BR_REG);
}

/* A handler kind in the region: the block is in a handler, not in a try block. */
static inline bool
in_try_block (OrvaBasicBlock *bb)
{
	// Region -1 stands for a block in no clause, so it is ruled out before its bits are read as
	// handler flags.
	return bb->region != (guint32) -1 && ORVA_REGION_FLAGS (bb->region) == 0;
}

// Builds the branch only. The caller appends it and sees to it that the matching edge is in the
// in_bb and out_bb lists.
static OrvaInst *
new_br (OrvaCompile *cfg, OrvaBasicBlock *target, const guint8 *cil_code)
{
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	br->cil_code = cil_code;
	return br;
}

static void
replace_in_table (OrvaJumpInfoBBTable *table, OrvaBasicBlock *orig, OrvaBasicBlock *repl)
{
	if (!table)
		return;
	for (int i = 0; i < table->table_size; ++i)
		if (table->table [i] == orig)
			table->table [i] = repl;
}

// Rewrites targets inside instructions and leaves the edge lists to the caller. The whole block is
// walked, not just its last instruction, because handler calls, jump tables and the branches of an
// extended block can stand in the middle.
extern "C" void
replace_out_block_in_code (OrvaBasicBlock *bb, OrvaBasicBlock *orig, OrvaBasicBlock *repl)
{
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		switch (ins->opcode) {
		case OP_SWITCH: {
			// For a switch the klass field holds the number of targets, stored as an integer, and
			// not a class pointer.
			int n = (int) (gsize) ins->klass;
			for (int i = 0; i < n; ++i)
				if (ins->inst_many_bb [i] == orig)
					ins->inst_many_bb [i] = repl;
			break;
		}
		case OP_BR:
		case OP_CALL_HANDLER:
			if (ins->inst_target_bb == orig)
				ins->inst_target_bb = repl;
			break;
		case OP_JUMP_TABLE:
			replace_in_table ((OrvaJumpInfoBBTable *) ins->inst_p0, orig, repl);
			break;
		case OP_AOT_CONST:
			// inst_p0 is a block table only for this kind of patch; with another kind the cast
			// would read unrelated data as a table.
			if (ins->inst_c1 == ORVA_PATCH_INFO_SWITCH)
				replace_in_table ((OrvaJumpInfoBBTable *) ins->inst_p0, orig, repl);
			break;
		case OP_GOT_ENTRY: {
			OrvaInst *c = (OrvaInst *) ins->inst_p1;
			if (c && c->inst_c1 == ORVA_PATCH_INFO_SWITCH)
				replace_in_table ((OrvaJumpInfoBBTable *) c->inst_p0, orig, repl);
			break;
		}
		default:
			// The true and false targets are slots of the inst_many_bb array, so a branch without
			// the array has to be skipped before they are read.
			if (is_cond_branch (ins->opcode) && ins->inst_many_bb) {
				if (ins->inst_true_bb == orig)
					ins->inst_true_bb = repl;
				if (ins->inst_false_bb == orig)
					ins->inst_false_bb = repl;
			}
			break;
		}
	}
}

// Clears the block's own links and code only. Neighbours that still list it, and the chain entry
// before it, must be changed first. A caller that walks the chain has to fetch next_bb beforehand,
// since it is NULL afterwards.
extern "C" void
orva_nullify_basic_block (OrvaBasicBlock *bb)
{
	bb->in_count = 0;
	bb->out_count = 0;
	bb->in_bb = NULL;
	bb->out_bb = NULL;
	bb->next_bb = NULL;
	bb->code = bb->last_ins = NULL;
	bb->cil_code = NULL;
}

// The chain is singly linked, so the block before bb is found by walking from the entry. The
// assert fires when bb isn't in the chain or is the entry block itself. bb keeps its own next_bb,
// and its edges are untouched.
extern "C" void
orva_remove_bblock (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	OrvaBasicBlock *tmp_bb;
	for (tmp_bb = cfg->bb_entry; tmp_bb && tmp_bb->next_bb != bb; tmp_bb = tmp_bb->next_bb)
		;
	orvaeg_assert (tmp_bb);
	tmp_bb->next_bb = bb->next_bb;
}

// Moves the instructions without copying them, so the source block must not use them afterwards.
// last->next is not cut here: the list handed in has to end at last already.
static void
append_ins_list (OrvaBasicBlock *bb, OrvaInst *first, OrvaInst *last)
{
	if (!first)
		return;
	if (bb->last_ins) {
		bb->last_ins->next = first;
		first->prev = bb->last_ins;
	} else {
		bb->code = first;
		first->prev = NULL;
	}
	bb->last_ins = last;
}

// Works in a fixed order: edges move first, then what in bb still refers to bbn is neutralised,
// then the instruction lists are joined, and last bbn leaves the chain and is cleared.
extern "C" void
orva_merge_basic_blocks (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *bbn)
{
	if (bbn->has_array_access)
		bb->has_array_access = 1;
	if (bbn->has_inner_branches)
		bb->has_inner_branches = 1;

	// Looked up now because the unlinking below takes bb out of bbn's predecessor list. When the
	// predecessor isn't also the layout neighbour, the slower walk from the entry further down
	// finds the block before bbn.
	OrvaBasicBlock *prev_bb = NULL;
	if (bbn->in_count && bbn->in_bb [0]->next_bb == bbn)
		prev_bb = bbn->in_bb [0];

	orva_unlink_bblock (cfg, bb, bbn);
	for (int i = 0; i < bbn->out_count; ++i)
		orva_link_bblock (cfg, bb, bbn->out_bb [i]);
	// Takes slot 0 until the list is empty, because unlinking shrinks the list under the loop.
	while (bbn->out_count)
		orva_unlink_bblock (cfg, bbn, bbn->out_bb [0]);

	// The handler's code is about to follow in the same block, so the call to it becomes a no-op.
	if (bb->calls_handler) {
		for (OrvaInst *inst = bb->code; inst; inst = inst->next) {
			if (inst->opcode == OP_CALL_HANDLER) {
				orvaeg_assert (inst->inst_target_bb == bbn);
				orva_nullify_ins (inst);
			}
		}
	}
	// A table entry that names another block would mean bb has a second way out by the table,
	// hence the assert. Entries that are already NULL are passed over.
	if (bb->has_switch_table) {
		for (OrvaInst *inst = bb->code; inst; inst = inst->next) {
			if (inst->opcode == OP_JUMP_TABLE) {
				OrvaJumpInfoBBTable *table = (OrvaJumpInfoBBTable *) inst->inst_p0;
				for (int i = 0; i < table->table_size; ++i) {
					if (table->table [i]) {
						orvaeg_assert (table->table [i] == bbn);
						table->table [i] = NULL;
					}
				}
			}
		}
	}

	OrvaInst *last = bb->last_ins;
	// Only the false arm can be merged, as it is the path on which the branch isn't taken. With
	// "blt T, else F", the merged block reads blt T followed by F's code. The branch now stands
	// inside the block, which has_inner_branches tells later steps.
	if (last && is_cond_branch (last->opcode)) {
		orvaeg_assert (last->inst_false_bb == bbn);
		last->inst_false_bb = NULL;
		bb->has_inner_branches = 1;
	} else if (last && (last->opcode == OP_SWITCH || last->opcode == OP_BR || last->opcode == OP_BR_REG)) {
		orva_delete_ins (bb, last);
	}

	// bb now contains bbn's handler calls and jump tables, so a later merge of bb has to scan for
	// them.
	if (bbn->calls_handler)
		bb->calls_handler = 1;
	if (bbn->has_switch_table)
		bb->has_switch_table = 1;
	append_ins_list (bb, bbn->code, bbn->last_ins);

	if (!prev_bb)
		for (prev_bb = cfg->bb_entry; prev_bb && prev_bb->next_bb != bbn; prev_bb = prev_bb->next_bb)
			;
	if (prev_bb) {
		prev_bb->next_bb = bbn->next_bb;
	} else {
		/* bbn was not in the chain: nothing links to it. */
	}
	orva_nullify_basic_block (bbn);

	// bbn may have ended by falling into its old neighbour. In the chain bb, X, bbn, Y, where bbn
	// fell into Y, bb is now followed by X and needs an explicit branch to Y.
	if (bb->out_count == 1 && !is_block_ending_branch (bb->last_ins) && bb->out_bb [0] != bb->next_bb)
		inst_append (bb, new_br (cfg, bb->out_bb [0], bb->cil_code));
}

// Two cases. A single scratch block is spliced into bb in place of ins, and bb keeps its edges.
// Several blocks split bb: it ends with first's code, the blocks between follow, and last receives
// the instructions after ins along with bb's old successors.
extern "C" void
orva_replace_ins (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst **prev,
        OrvaBasicBlock *first, OrvaBasicBlock *last)
{
	OrvaInst *next = ins->next;
	if (next && next->opcode == OP_NOP) {
		/* The instruction the rewriting consumed with ins (the set or branch of a compare). */
		next = next->next;
	}

	if (first == last) {
		// The scratch block's own edges are dropped, as control leaves through bb's edges.
		while (first->out_count)
			orva_unlink_bblock (cfg, first, first->out_bb [0]);
		if (first->code) {
			if (*prev) {
				(*prev)->next = first->code;
				first->code->prev = *prev;
			} else {
				bb->code = first->code;
				first->code->prev = NULL;
			}
			first->last_ins->next = next;
			if (next)
				next->prev = first->last_ins;
			else
				bb->last_ins = first->last_ins;
			*prev = first->last_ins;
		} else {
			// The replacement is empty: ins is simply cut out, and *prev stays where it was. With
			// nothing on either side, bb ends up with no code.
			if (*prev)
				(*prev)->next = next;
			else
				bb->code = next;
			if (next)
				next->prev = *prev;
			else
				bb->last_ins = *prev;
		}
		if (first->has_array_access)
			bb->has_array_access = 1;
		if (first->has_inner_branches)
			bb->has_inner_branches = 1;
		return;
	}

	// The scratch blocks become part of the method here, so they must count as being in the same
	// try or handler region as the instruction they replace.
	for (OrvaBasicBlock *tmp = first; tmp; tmp = tmp->next_bb) {
		tmp->region = bb->region;
		if (tmp == last)
			break;
	}

	/* The instructions after ins move to the end of last. */
	if (next) {
		// Must come before bb->last_ins is overwritten below, since that pointer still marks the
		// end of the moved tail.
		next->prev = NULL;
		append_ins_list (last, next, bb->last_ins);
	}
	if (bb->has_array_access)
		last->has_array_access = 1;
	// last takes over bb's successors while bb still has them listed; they are unlinked from bb
	// only afterwards.
	for (int i = 0; i < bb->out_count; ++i)
		orva_link_bblock (cfg, last, bb->out_bb [i]);

	/* bb ends with first's code. */
	if (*prev) {
		(*prev)->next = first->code;
		if (first->code)
			first->code->prev = *prev;
		// If first has no code, bb simply ends at the instruction before ins.
		bb->last_ins = first->code ? first->last_ins : *prev;
	} else {
		bb->code = first->code;
		if (first->code)
			first->code->prev = NULL;
		bb->last_ins = first->last_ins;
	}
	if (bb->last_ins)
		bb->last_ins->next = NULL;
	if (first->has_array_access)
		bb->has_array_access = 1;
	if (first->has_inner_branches)
		bb->has_inner_branches = 1;

	while (bb->out_count)
		orva_unlink_bblock (cfg, bb, bb->out_bb [0]);
	// first's code now lives in bb, so its outgoing edges move there too. first itself drops out
	// of the chain.
	while (first->out_count) {
		OrvaBasicBlock *succ = first->out_bb [0];
		orva_unlink_bblock (cfg, first, succ);
		orva_link_bblock (cfg, bb, succ);
	}

	// last must read bb->next_bb before the next line overwrites it. With bb followed by N and
	// scratch blocks A, B, C, the chain becomes bb, B, C, N.
	last->next_bb = bb->next_bb;
	bb->next_bb = first->next_bb;
	*prev = NULL;
}

/* ---- branch optimisation ---- */

/* Before SSA form is built (the runs before the blocks are numbered), a block that alone
 * carries the edge from a block with two ways out into a join stays: leaving SSA form puts the
 * join's copies at the end of each predecessor, so without the block they would run on both
 * ways out, on every turn when the predecessor is a loop's condition. The run after SSA form
 * takes the block out if no copy lands in it. */
static bool
keeps_edge_block (OrvaCompile *cfg)
{
	return (cfg->opt & ORVA_OPT_SSA) && !cfg->bblocks && !cfg->disable_ssa;
}

/* Whether sending bb's predecessors straight to target makes a critical edge. */
static bool
bypass_makes_critical_edge (OrvaBasicBlock *bb, OrvaBasicBlock *target)
{
	// Predecessors target would have after the bypass. bb is subtracted if it is one of them now:
	// a target with 2 predecessors including bb, and a bb with 1, gives 2 + 1 - 1 = 2, a join.
	int joined = target->in_count + bb->in_count - (orva_bblocks_linked (bb, target) ? 1 : 0);
	if (joined <= 1)
		return false;
	// The target is a join, so one predecessor of bb with several ways out is enough for a
	// critical edge.
	for (int i = 0; i < bb->in_count; ++i)
		if (bb->in_bb [i]->out_count > 1)
			return true;
	return false;
}

// Bypasses a block that holds nothing but no-ops and a branch: its predecessors are linked and
// retargeted to where it leads, then it leaves the chain. previous_bb must be the block just
// before bb in layout. On TRUE, bb has been cleared and can't be used to continue a walk.
static gboolean
remove_block_if_useless (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *previous_bb)
{
	OrvaBasicBlock *target_bb = NULL;

	if (bb->optimized)
		return FALSE;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if (ins->opcode != OP_NOP && ins->opcode != OP_BR) {
			// Remembered so that later sweeps don't scan the block again. The refusals further
			// down don't set it, as they depend on neighbours that may change.
			bb->optimized = 1;
			return FALSE;
		}
		if (ins->opcode == OP_BR)
			target_bb = ins->inst_target_bb;
	}
	// With no branch the block can only be skipped if it falls into its one successor.
	if (!target_bb) {
		if (bb->out_count == 1 && bb->out_bb [0] == bb->next_bb)
			target_bb = bb->next_bb;
		else
			return FALSE;
	}

	if (previous_bb->last_ins && previous_bb->last_ins->opcode == OP_SWITCH)
		return FALSE;
	// The entry block has to fall into its successor, so the block after it may go only when its
	// target is next in line.
	if (previous_bb == cfg->bb_entry && bb->next_bb != target_bb)
		return FALSE;
	/* A try block may end with a leave to here: the unwinder needs the block. */
	if (in_try_block (previous_bb))
		return FALSE;
	// A block that branches to itself is an endless loop; relinking its predecessors to its target
	// would lead straight back to it.
	if (!target_bb || target_bb == bb)
		return FALSE;
	if (keeps_edge_block (cfg) && bypass_makes_critical_edge (bb, target_bb))
		return FALSE;

	if (cfg->verbose_level > 1)
		printf ("remove_block_if_useless, removed BB%d\n", bb->block_num);

	while (bb->in_count) {
		OrvaBasicBlock *in_bb = bb->in_bb [0];
		orva_unlink_bblock (cfg, in_bb, bb);
		orva_link_bblock (cfg, in_bb, target_bb);
		replace_out_block_in_code (in_bb, bb, target_bb);
	}
	orva_unlink_bblock (cfg, bb, target_bb);

	// previous_bb used to fall into bb and would now fall into whatever followed bb, so the way to
	// the target is made explicit. The entry block needs none, since its case was limited above to
	// a target that comes next.
	if (previous_bb != cfg->bb_entry && previous_bb->region == bb->region &&
	        !is_block_ending_branch (previous_bb->last_ins) && orva_bblocks_linked (previous_bb, target_bb))
		inst_append (previous_bb, new_br (cfg, target_bb, previous_bb->cil_code));

	previous_bb->next_bb = bb->next_bb;
	orva_nullify_basic_block (bb);
	return TRUE;
}

/* Takes next out of the chain after bb and out of its successors' predecessor lists. */
static void
nullify_unreachable_next (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	// The caller has checked that the block has no predecessors, so only the chain and the
	// successors need mending. A successor that loses its last predecessor here can be removed in
	// turn by a later check.
	OrvaBasicBlock *bbn = bb->next_bb;
	if (cfg->verbose_level > 2)
		printf ("nullify block triggered %d\n", bbn->block_num);
	bb->next_bb = bbn->next_bb;
	for (int i = 0; i < bbn->out_count; ++i) {
		OrvaBasicBlock *succ = bbn->out_bb [i];
		for (int j = 0; j < succ->in_count; ++j) {
			if (succ->in_bb [j] == bbn) {
				// The last entry fills the gap, so the order of the successor's predecessors can
				// change.
				succ->in_bb [j] = succ->in_bb [succ->in_count - 1];
				succ->in_count--;
				break;
			}
		}
	}
	orva_nullify_basic_block (bbn);
}

/* Whether the block's end leaves it for the next block in layout order. */
static gboolean
falls_through (OrvaBasicBlock *bb)
{
	// An empty block falls through. A conditional branch doesn't count as falling through, since
	// it names a target for both outcomes.
	OrvaInst *last = bb->last_ins;
	return !last || (last->opcode != OP_BR && last->opcode != OP_BR_REG && last->opcode != OP_NOT_REACHED && !is_cond_branch (last->opcode));
}

static void
move_basic_block_to_end (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	// Saved first, because bb->next_bb is reset when bb becomes the tail.
	OrvaBasicBlock *bbn = bb->next_bb;
	/* A block that fell through into bb reaches it by a branch from now on. */
	OrvaBasicBlock *prev = cfg->bb_entry;
	while (prev && prev->next_bb != bb)
		prev = prev->next_bb;
	if (prev && falls_through (prev) && orva_bblocks_linked (prev, bb))
		inst_append (prev, new_br (cfg, bb, prev->cil_code));
	orva_remove_bblock (cfg, bb);

	OrvaBasicBlock *tail;
	// Searched after the removal, so that bb can't be found as its own tail.
	for (tail = cfg->bb_entry; tail->next_bb; tail = tail->next_bb)
		;
	tail->next_bb = bb;
	bb->next_bb = NULL;

	if (bbn) {
		// The old neighbour no longer follows, so running off the end of bb needs a branch to it.
		if (falls_through (bb)) {
			inst_append (bb, new_br (cfg, bbn, bb->cil_code));
			orva_link_bblock (cfg, bb, bbn);
		}
	}
}

static OrvaBasicBlock *
br_target_of_first (OrvaBasicBlock *bb)
{
	// Only the first instruction is looked at, so a branch behind a leading no-op isn't seen until
	// something else removes the no-op or the block.
	return bb->code && bb->code->opcode == OP_BR ? bb->code->inst_target_bb : NULL;
}

// Tries the steps in order and stops at the first that changes the graph, returning TRUE so that
// the caller sweeps again. Moving a cold block returns FALSE: were both arms cold, the step would
// swap them again on the next sweep, and reporting that as progress would use up the whole budget.
static gboolean
optimize_block_two_successors (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	OrvaInst *br = bb->last_ins;
	if (!br || !is_int_cond_branch (br->opcode) || !br->inst_many_bb)
		return FALSE;

	// These flags are set by fold_compare in constant-folding.cpp when the compare had constant
	// operands.
	if (br->flags & (ORVA_INST_FOLDED_TAKEN | ORVA_INST_FOLDED_NOT_TAKEN)) {
		bool taken = br->flags & ORVA_INST_FOLDED_TAKEN;
		OrvaBasicBlock *keep = taken ? br->inst_true_bb : br->inst_false_bb;
		OrvaBasicBlock *drop = taken ? br->inst_false_bb : br->inst_true_bb;
		if (keep) {
			br->opcode = OP_BR;
			br->flags = 0;
			br->inst_target_bb = keep;
			// In an extended block an earlier inner branch may still lead to the dropped target,
			// so its edge stays.
			if (!bb->has_inner_branches && drop && drop != keep)
				orva_unlink_bblock (cfg, bb, drop);
			return TRUE;
		}
	}

	OrvaBasicBlock *t = br->inst_true_bb;
	OrvaBasicBlock *u = t ? br_target_of_first (t) : NULL;
	bool keep = keeps_edge_block (cfg);
	// The regions must match so that no jump crosses a try or handler boundary. A block that
	// branches to itself is excluded, as threading it would report a change without making one.
	if (t && t->region == bb->region && u && u->region == bb->region && u != t &&
	        !(keep && bypass_makes_critical_edge (t, u))) {
		if (cfg->verbose_level > 2)
			printf ("cbranch1 to branch triggered %d -> (%d) %d (0x%02x)\n", bb->block_num, t->block_num,
			        u->block_num, t->code->opcode);
		// Both edges are dropped and added again because the arms may share a target: removing
		// only t's edge would leave a false arm that also goes to t without one.
		orva_unlink_bblock (cfg, bb, br->inst_true_bb);
		if (br->inst_false_bb)
			orva_unlink_bblock (cfg, bb, br->inst_false_bb);
		br->inst_true_bb = u;
		orva_link_bblock (cfg, bb, br->inst_true_bb);
		if (br->inst_false_bb)
			orva_link_bblock (cfg, bb, br->inst_false_bb);
		return TRUE;
	}

	OrvaBasicBlock *f = br->inst_false_bb;
	u = f ? br_target_of_first (f) : NULL;
	if (f && f->region == bb->region && u && u->region == bb->region && u != f &&
	        !(keep && bypass_makes_critical_edge (f, u))) {
		if (cfg->verbose_level > 2)
			printf ("cbranch2 to branch triggered %d -> (%d) %d (0x%02x)\n", bb->block_num, f->block_num,
			        u->block_num, f->code->opcode);
		orva_unlink_bblock (cfg, bb, br->inst_true_bb);
		orva_unlink_bblock (cfg, bb, br->inst_false_bb);
		br->inst_false_bb = u;
		orva_link_bblock (cfg, bb, br->inst_true_bb);
		orva_link_bblock (cfg, bb, br->inst_false_bb);
		return TRUE;
	}

	// The false arm has no other predecessor, so its code can follow the branch inside bb. A bb
	// that already has an inner branch is refused.
	if (f && f->region == bb->region && f->in_count == 1 && cfg->allow_extended_blocks && f != cfg->bb_exit &&
	        !bb->has_inner_branches && !f->is_cold && !orva_bblocks_linked (f, bb)) {
		orvaeg_assert (f->in_bb [0] == bb);
		if (cfg->verbose_level > 2)
			printf ("merge false branch target triggered BB%d -> BB%d\n", bb->block_num, f->block_num);
		orva_merge_basic_blocks (cfg, bb, f);
		return TRUE;
	}

	// Puts the cold block on the taken side and out of the straight path. "blt T, else F" with F
	// cold becomes "bge F, else T".
	if (f && f->is_cold && f->region == bb->region && !cfg->no_out_of_line_blocks) {
		br->opcode = orva_reverse_branch_op (br->opcode);
		br->inst_false_bb = br->inst_true_bb;
		br->inst_true_bb = f;
		move_basic_block_to_end (cfg, f);
		if (cfg->verbose_level > 2)
			printf ("cbranch to throw block triggered %d.\n", f->block_num);
	}
	return FALSE;
}

/* Compare-into-a-bool-then-branch: unoptimised C# keeps a loop's condition in a bool local
 * (clt; stloc; ldloc; brtrue), so the block ends in a zero test of a setcc's copy. The branch
 * takes the setcc's own compare instead, which lets the loop and bounds-check passes see the
 * loop's limit; the setcc and its copies stay for whoever reads the bool. Only a chain of plain
 * register moves may stand between the compare and the branch, so its operands still hold the
 * values they were compared with. Sequence points in the chain stay where they are: the compare
 * is redone after them, as the single-step read they may hold changes the flags. */
static void
fuse_bool_branch (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	OrvaInst *br = bb->last_ins;
	if (!br || (br->opcode != OP_INT_BEQ && br->opcode != OP_INT_BNE_UN))
		return;
	OrvaInst *test = br->prev;
	if (!test || test->opcode != OP_ICOMPARE_IMM || test->inst_imm != 0)
		return;
	int bool_reg = test->sreg1;
	OrvaInst *set = NULL;
	// Walks back from the test, following the bool through its copies. For "clt r5; move r6, r5;
	// compare r6, 0" the search starts with r6, switches to r5 at the move and stops at the clt.
	for (OrvaInst *q = test->prev; q && !set; q = q->prev) {
		if (q->opcode == OP_NOP || q->opcode == OP_SEQ_POINT)
			continue;
		if (q->dreg != bool_reg) {
			if (q->opcode == OP_MOVE)
				continue;
			return;
		}
		if (q->opcode == OP_MOVE)
			bool_reg = q->sreg1;
		else if (q->opcode >= OP_INT_CEQ && q->opcode <= OP_INT_CLE_UN)
			set = q;
		else
			return;
	}
	if (!set)
		return;
	OrvaInst *cmp = set->prev;
	if (!cmp || (cmp->opcode != OP_ICOMPARE && cmp->opcode != OP_ICOMPARE_IMM))
		return;
	// The compare is redone at the test, so its operands must not be written in between. The walk
	// starts at the setcc itself, which may overwrite one, as in r1 = r1 < r2.
	for (OrvaInst *q = set; q != test; q = q->next)
		if (q->opcode != OP_NOP && q->opcode != OP_SEQ_POINT && (q->dreg == cmp->sreg1 || (cmp->opcode == OP_ICOMPARE && q->dreg == cmp->sreg2)))
			return;
	OrvaCondition cond = orva_opcode_to_cond (set->opcode);
	// Branching when the bool equals 0 means branching when the relation fails: clt followed by
	// beq 0 becomes bge.
	if (br->opcode == OP_INT_BEQ)
		cond = orva_negate_cond (cond);
	if (cfg->verbose_level > 2)
		printf ("bool branch fused in %d\n", bb->block_num);
	// The zero test is rewritten where it stands; the first compare stays in place for the setcc.
	test->opcode = cmp->opcode;
	test->sreg1 = cmp->sreg1;
	test->sreg2 = cmp->sreg2;
	test->inst_imm = cmp->inst_imm;
	br->opcode = orva_cond_to_int_branch (cond);
}

extern "C" void
orva_optimize_branches (OrvaCompile *cfg)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		fuse_bool_branch (cfg, bb);

	// Bounds the sweeps in case two rewrites keep undoing each other: 1000 for up to 1000 blocks,
	// twice the count beyond that, so 3000 for 1500 blocks.
	guint32 niterations = (guint32) cfg->num_bblocks <= 1000 ? 1000 : (guint32) cfg->num_bblocks * 2;
	gboolean changed;

	do {
		changed = FALSE;
		if (!cfg->bb_entry->next_bb)
			return;
		niterations--;

		OrvaBasicBlock *previous_bb = cfg->bb_entry;
		for (OrvaBasicBlock *bb = cfg->bb_entry->next_bb; bb; previous_bb = bb, bb = bb->next_bb) {
			// Only blocks outside try and handler regions are worked on, so the region comparisons
			// below come down to staying outside them.
			if (bb->region != (guint32) -1)
				continue;

			if (remove_block_if_useless (cfg, bb, previous_bb)) {
				changed = TRUE;
				// bb has been cleared and its next_bb is NULL, so the walk can't go on from it and
				// starts over.
				break;
			}

			OrvaBasicBlock *bbn = bb->next_bb;
			// Having no predecessor doesn't prove a handler block dead, since the runtime enters
			// it without an edge; hence the region test. The exit block stays even when nothing
			// reaches it.
			if (bbn && bbn->in_count == 0 && bbn != cfg->bb_exit && bbn->region == (guint32) -1) {
				nullify_unreachable_next (cfg, bb);
				changed = TRUE;
			}

			if (bb->out_count == 1) {
				OrvaBasicBlock *s = bb->out_bb [0];
				// One way out means that the arms no longer differ, so the true target can serve
				// as the plain branch's target.
				if (bb->last_ins && is_cond_branch (bb->last_ins->opcode)) {
					OrvaInst *br = bb->last_ins;
					if (cfg->verbose_level > 2)
						printf ("cond branch removal triggered in %d %d\n", bb->block_num, bb->out_count);
					OrvaBasicBlock *target = br->inst_true_bb;
					br->opcode = OP_BR;
					br->flags = 0;
					br->inst_target_bb = target;
					changed = TRUE;
				}
				if (s->region == bb->region && s == bb->next_bb) {
					if (bb->last_ins && bb->last_ins->opcode == OP_BR && !s->is_cold) {
						if (cfg->verbose_level > 2)
							printf ("br removal triggered %d -> %d\n", bb->block_num, s->block_num);
						orva_nullify_ins (bb->last_ins);
					}
					// s has bb as its only predecessor and comes right after it, so the two run as
					// one block.
					if (s->in_count == 1 && !bb->has_inner_branches && s != cfg->bb_exit) {
						if (cfg->verbose_level > 2)
							printf ("block merge triggered %d -> %d\n", bb->block_num, s->block_num);
						orva_merge_basic_blocks (cfg, bb, s);
						changed = TRUE;
						continue;
					}
				}
			}

			bbn = bb->next_bb;
			// Checked again because the next block may have changed since the first check.
			if (bbn && bbn->in_count == 0 && bbn != cfg->bb_exit && bbn->region == bb->region) {
				nullify_unreachable_next (cfg, bb);
				changed = TRUE;
				continue;
			}

			if (bb->out_count == 1) {
				OrvaInst *br = bb->last_ins;
				// No critical-edge test is needed here, unlike for conditional branches: bb has a
				// single way out.
				OrvaBasicBlock *t = br && br->opcode == OP_BR ? br->inst_target_bb : NULL;
				OrvaBasicBlock *u = t && t->region == bb->region ? br_target_of_first (t) : NULL;
				if (u && u != t && u->region == bb->region) {
					if (cfg->verbose_level > 2)
						printf ("branch to branch triggered %d -> %d -> %d\n", bb->block_num, t->block_num,
						        u->block_num);
					orva_unlink_bblock (cfg, bb, t);
					orva_link_bblock (cfg, bb, u);
					br->inst_target_bb = u;
					changed = TRUE;
				}
			} else if (bb->out_count == 2) {
				if (optimize_block_two_successors (cfg, bb)) {
					changed = TRUE;
					continue;
				}
			}
		}
	} while (changed && niterations > 0);
}

/* ---- critical edges ---- */

static void
print_edges (OrvaCompile *cfg, const char *when)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		printf ("remove_critical_edges, %s BB%d (in:", when, bb->block_num);
		for (int i = 0; i < bb->in_count; ++i)
			printf (" %d", bb->in_bb [i]->block_num);
		printf (") (out:");
		for (int i = 0; i < bb->out_count; ++i)
			printf (" %d", bb->out_bb [i]->block_num);
		printf (")");
		if (bb->last_ins) {
			printf (" ");
			orva_print_ins (bb->last_ins);
		} else {
			printf ("\n");
		}
	}
}

// The block gets the next free number but isn't in the chain yet; the caller places and links it.
static OrvaBasicBlock *
new_block_in (OrvaCompile *cfg, guint32 region)
{
	OrvaBasicBlock *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	bb->block_num = cfg->num_bblocks++;
	bb->region = region;
	return bb;
}

// Puts an empty block on the edge, giving later passes a place for code that must run on that edge
// alone. Split blocks are laid out just before the join.
extern "C" void
orva_remove_critical_edges (OrvaCompile *cfg)
{
	if (cfg->verbose_level > 3)
		print_edges (cfg, "BEFORE");

	OrvaBasicBlock *previous_bb = cfg->bb_entry;
	for (OrvaBasicBlock *bb = cfg->bb_entry->next_bb; bb; previous_bb = bb, bb = bb->next_bb) {
		if (bb->in_count <= 1)
			continue;
		/* The edits below reorder bb's predecessors: walk a copy. */
		int npreds = bb->in_count;
		OrvaBasicBlock **preds = (OrvaBasicBlock **) orva_mempool_alloc (cfg->mempool, sizeof (OrvaBasicBlock *) * npreds);
		for (int i = 0; i < npreds; ++i)
			preds [i] = bb->in_bb [i];
		for (int i = 0; i < npreds; ++i) {
			OrvaBasicBlock *in_bb = preds [i];
			// The copy can be out of date: an earlier turn may have sent this predecessor's edge
			// through the helper or a new block.
			if (!orva_bblocks_linked (in_bb, bb))
				continue;
			bool split = in_bb->out_count > 1 ||
			        (in_bb->out_count == 1 && in_bb->last_ins && in_bb->last_ins->opcode == OP_BR_REG);
			if (!split)
				continue;

			OrvaBasicBlock *new_bb = new_block_in (cfg, bb->region);
			// The block before bb falls into it and would fall into the new block instead, so it
			// gets an explicit branch. If it is also the predecessor being split, the target
			// rewriting below points that branch at the new block.
			if (previous_bb->region == bb->region && !is_block_ending_branch (previous_bb->last_ins)) {
				if (previous_bb == cfg->bb_entry) {
					/* The entry block must fall into its successor: a bridge jumps on. */
					OrvaBasicBlock *helper = new_block_in (cfg, bb->region);
					inst_append (helper, new_br (cfg, bb, bb->cil_code));
					helper->next_bb = bb;
					previous_bb->next_bb = helper;
					orva_unlink_bblock (cfg, previous_bb, bb);
					orva_link_bblock (cfg, helper, bb);
					orva_link_bblock (cfg, previous_bb, helper);
					if (cfg->verbose_level > 2)
						printf ("remove_critical_edges, added helper BB%d jumping to BB%d\n",
						        helper->block_num, bb->block_num);
					previous_bb = helper;
					if (in_bb == cfg->bb_entry)
						continue; /* its edge goes through the helper now */
				} else if (orva_bblocks_linked (previous_bb, bb)) {
					inst_append (previous_bb, new_br (cfg, bb, previous_bb->cil_code));
				}
			}

			previous_bb->next_bb = new_bb;
			new_bb->next_bb = bb;
			new_bb->in_count = 1;
			new_bb->in_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock *));
			new_bb->in_bb [0] = in_bb;
			new_bb->out_count = 1;
			new_bb->out_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock *));
			new_bb->out_bb [0] = bb;

			// Existing slots are overwritten instead of unlinked and linked again, so the new
			// block takes over the same position in both edge lists.
			for (int j = 0; j < in_bb->out_count; ++j)
				if (in_bb->out_bb [j] == bb)
					in_bb->out_bb [j] = new_bb;
			replace_out_block_in_code (in_bb, bb, new_bb);
			for (int j = 0; j < bb->in_count; ++j)
				if (bb->in_bb [j] == in_bb)
					bb->in_bb [j] = new_bb;

			if (cfg->verbose_level > 2)
				printf ("remove_critical_edges, removed critical edge from BB%d to BB%d (added BB%d)\n",
				        in_bb->block_num, bb->block_num, new_bb->block_num);
			// The next split goes after this one. With predecessors A and B both split, A's block
			// receives a branch to bb on the following turn, and B's block falls into bb.
			previous_bb = new_bb;
		}
	}

	if (cfg->verbose_level > 3)
		print_edges (cfg, "AFTER");
}

/* ---- the exception shortcut ---- */

extern "C" OrvaInst *
orva_branch_optimize_exception_target (OrvaCompile *cfg, OrvaBasicBlock *bb, const char *exc_name)
{
	// The clause is found by the block's offset in the method's bytecode, so a block without a
	// bytecode position can't be looked up.
	if (!(cfg->opt & ORVA_OPT_EXCEPTION) || !in_try_block (bb) || !cfg->header || !bb->cil_code)
		return NULL;

	OrvaClass *exclass = orva_class_from_name (orva_defaults.corlib, "System", exc_name);
	if (!exclass)
		return NULL;
	OrvaMethodHeader *header = cfg->header;
	guint32 offset = (guint32) (bb->cil_code - header->code);
	// The first clause that covers the offset decides. If it isn't a plain catch for this class
	// the search ends, because passing on to an outer clause could skip a finally or filter that
	// has to run.
	for (guint32 i = 0; i < header->num_clauses; ++i) {
		OrvaExceptionClause *clause = &header->clauses [i];
		// The end is exclusive: a try at offset 10 with length 6 covers 10 to 15.
		if (!(clause->try_offset <= offset && offset < clause->try_offset + clause->try_len))
			continue;
		if (clause->flags != ORVA_EXCEPTION_CLAUSE_NONE || !clause->data.catch_class ||
		        !orva_class_is_assignable_from (clause->data.catch_class, exclass))
			return NULL;
		if (!cfg->cil_offset_to_bb || clause->handler_offset >= (guint32) cfg->cil_offset_to_bb_len)
			return NULL;
		OrvaBasicBlock *tbb = cfg->cil_offset_to_bb [clause->handler_offset];
		// A plain branch hands over no exception object, so the handler must be one that ignores
		// it.
		if (!tbb || !(tbb->flags & BB_HANDLER_IGNORES_EXCEPTION) || (tbb->flags & BB_HANDLER_UNSAFE))
			return NULL;
		// The handler may span several blocks, so the ones that follow in the same region are
		// checked too.
		for (OrvaBasicBlock *n = tbb->next_bb; n && n->region == tbb->region; n = n->next_bb)
			if (n->flags & BB_HANDLER_UNSAFE)
				return NULL;

		// The target is stored both as a plain branch's and as the true arm, with the false arm
		// left NULL. No edge is added: the caller has to insert the branch and link bb to the
		// handler.
		OrvaInst *jump = inst_new (cfg, OP_BR);
		jump->inst_target_bb = tbb;
		jump->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
		jump->inst_true_bb = tbb;
		if (cfg->verbose_level > 2)
			printf ("found exception to optimize - returning branch to BB%d (%s) (instead of throw) for method %s:%s\n",
			        tbb->block_num, clause->data.catch_class->name, cfg->method->klass->name, cfg->method->name);
		return jump;
	}
	return NULL;
}
