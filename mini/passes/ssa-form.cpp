/*
 * ssa-form.cpp: puts a method's variables into static single-assignment form (pruned phis at
 * the iterated dominance frontiers, renaming over the dominator tree) and takes them out of it
 * again by turning phis into moves in the predecessors.
 */
#include "mini/passes/ssa-form.h"

#include <stdio.h>
#include <string.h>

#include <utility>
#include <vector>

#include "mini/driver/compile-driver.h"
#include "mini/passes/dominance.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/passes/live-ranges.h"
#include "metadata/types/class-internals.h"

// Converts variables to versions with one definition each, and later folds those versions back.
// Each pass asks one filter which vregs may take part, and variables it rejects keep their single
// home. Computation gathers the defining blocks, inserts phis at block heads, then walks the
// dominator tree, replacing registers and filling phi arguments and def-use records held in the
// method's variable table. Removal needs a method already in SSA form: it rewrites the phis as
// moves, unlinks blocks found unreachable and, when linear scan is enabled, merges versions whose
// live intervals stay apart. Phi arguments match predecessors by position, so the two must change
// together.
static OrvaInst *
vreg_inst (OrvaCompile *cfg, int vreg)
{
	if (vreg < 0 || !cfg->vreg_to_inst || vreg >= cfg->vreg_to_inst_len)
		return NULL;
	return cfg->vreg_to_inst [vreg];
}

// Looks a vreg up without asking whether it can be renamed. Renaming uses this to tell block-local
// temporaries, for which it returns NULL, from variables that the stricter orva_ssa_var turned
// down and that must keep their register.
OrvaInst *
orva_ssa_any_var (OrvaCompile *cfg, int vreg)
{
	OrvaInst *var = vreg_inst (cfg, vreg);
	if (!var || (var->opcode != OP_LOCAL && var->opcode != OP_ARG))
		return NULL;
	return var;
}

/* Variables that code outside the IR reads or writes (the epilog reads the return value, the
 * back end and the runtime find the others by their home): they keep their single home. */
static gboolean
is_special_var (OrvaCompile *cfg, OrvaInst *var)
{
	// With generic sharing the first argument counts as special too, so it is never split into
	// versions.
	return var == cfg->ret || var == cfg->got_var || var == cfg->rgctx_var || var == cfg->lmf_var ||
	        var == cfg->lmf_addr_var || var == cfg->domainvar || var == cfg->vret_addr ||
	        var == cfg->fconv_to_r8_x_var || var == cfg->iconv_raw_var || var == cfg->simd_ctor_var ||
	        var == cfg->gsharedvt_info_var || var == cfg->gsharedvt_locals_var || var == cfg->orig_domain_var ||
	        var == cfg->dyn_call_var || var == cfg->orig_sp_var ||
	        (cfg->generic_sharing_context && cfg->args && var == cfg->args [0]);
}

/* In debugger mode the debug record names each IL argument and local by its one home; a
 * renamed version would hold the value in a slot the record does not describe. */
static gboolean
is_debugged_il_var (OrvaCompile *cfg, OrvaInst *var)
{
	if (!cfg->extend_live_ranges)
		return FALSE;
	if (var->opcode == OP_ARG)
		return TRUE;
	// Without a header or a locals array the count is 0 and the search below finds nothing.
	int n = cfg->header && cfg->locals ? cfg->header->num_locals : 0;
	for (int i = 0; i < n; i++)
		if (cfg->locals [i] == var)
			return TRUE;
	return FALSE;
}

// The one test of whether a vreg takes part in SSA: it returns the variable, or NULL when the
// register must be left alone. Phi placement, renaming, def-use recording and coalescing all go
// through it, so a new exclusion added here reaches them together.
OrvaInst *
orva_ssa_var (OrvaCompile *cfg, int vreg)
{
	OrvaInst *var = orva_ssa_any_var (cfg, vreg);
	if (!var || var->inst_c0 < 0 || var->inst_c0 >= cfg->num_varinfo)
		return NULL;
	/* the variable itself, not one of the halves of a 64-bit variable */
	if (cfg->varinfo [var->inst_c0] != var || var->dreg != vreg)
		return NULL;
	// Such variables can change through memory or outside the visible instruction order, which a
	// renamed register would not follow.
	if (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))
		return NULL;
	if (var->type == STACK_I8 || is_special_var (cfg, var) || is_debugged_il_var (cfg, var))
		return NULL;
	return var;
}

// Relies on the store opcodes forming one contiguous range of the enumeration. Callers need this
// test because a store's dreg is an address register that the instruction reads, so it counts as a
// use and never as a definition.
gboolean
orva_ssa_is_store (int opcode)
{
	return opcode >= OP_STORE_MEMBASE_REG && opcode <= OP_STOREV_MEMBASE;
}

gboolean
orva_ssa_is_phi (int opcode)
{
	return opcode == OP_PHI || opcode == OP_FPHI || opcode == OP_VPHI || opcode == OP_XPHI;
}

// Puts the record at the head of the list, so uses come out in the reverse of the order they were
// added. There is one record per operand: an instruction reading the same version twice appears
// twice. The memory belongs to the compile's mempool and is not freed singly.
void
orva_ssa_add_use (OrvaCompile *cfg, OrvaMethodVar *mv, OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaVarUse *use = (OrvaVarUse *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaVarUse));
	use->bb = bb;
	use->inst = ins;
	OrvaegList *node = (OrvaegList *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaegList));
	node->data = use;
	node->next = mv->uses;
	if (mv->uses)
		mv->uses->prev = node;
	mv->uses = node;
}

static int
phi_opcode (OrvaCompile *cfg, OrvaInst *var)
{
	switch (var->type) {
	case STACK_R8:
		return OP_FPHI;
	case STACK_VTYPE:
		// A SIMD value gets its own phi only while the SIMD optimisation is on; otherwise it is
		// merged and later copied like any other value type.
		if ((cfg->opt & ORVA_OPT_SIMD) && var->klass && var->klass->simd_type)
			return OP_XPHI;
		return OP_VPHI;
	default:
		return OP_PHI;
	}
}

static int
move_for_phi (int opcode)
{
	switch (opcode) {
	case OP_PHI:
		return OP_MOVE;
	case OP_FPHI:
		return OP_FMOVE;
	case OP_VPHI:
		return OP_VMOVE;
	case OP_XPHI:
		return OP_XMOVE;
	default:
		orvaeg_assert_not_reached ();
	}
}

/* ------------------------------------------------------------------------------------------
 * Renaming.
 * ---------------------------------------------------------------------------------------- */

typedef struct {
	int idx;
	OrvaInst *prev;
} RenameRecord;

// The state shared by the whole dominator-tree walk. The tables are sized once, before renaming
// starts, so indices and vregs created during the walk lie beyond max_vars and max_vreg and must
// be compared with those bounds before a lookup.
typedef struct {
	OrvaCompile *cfg;
	int max_vars;
	int max_vreg;
	OrvaInst **current; /* by variable index: its current version */
	// Never reset when the walk leaves a block: once one definition owns the original vreg,
	// definitions in sibling subtrees need new ones as well.
	gboolean *taken; /* by variable index: its own vreg already defined */
	// Not undone when the walk leaves a block, unlike current, so it depends on a local vreg being
	// read in the block that defines it.
	int *replacement; /* by local vreg: the vreg of its latest definition, or 0 */
	gboolean *defined; /* by local vreg */
	/* The history grows as needed: a long generated method is valid input. */
	RenameRecord *history;
	// The length doubles as a mark: a block notes it on entry and pops back to it on exit.
	int history_len;
	int history_size;
} RenameState;

// Saves the version that a definition is about to hide, so that leaving the block can restore it.
// Capacity starts at 1024 records and then doubles. The array can move when it grows, so entries
// are addressed by index.
static void
history_push (RenameState *st, int idx, OrvaInst *prev)
{
	if (st->history_len == st->history_size) {
		st->history_size = st->history_size ? st->history_size * 2 : 1024;
		st->history = (RenameRecord *) orvaeg_realloc (st->history, sizeof (RenameRecord) * st->history_size);
	}
	st->history [st->history_len].idx = idx;
	st->history [st->history_len].prev = prev;
	st->history_len++;
}

// Returns the register an operand should read and records the use against the version found. A
// variable with no current version, such as an argument not yet reassigned, keeps its own vreg and
// the use goes to the variable itself. A temporary reads its latest replacement, if it has one.
static int
rename_source (RenameState *st, OrvaBasicBlock *bb, OrvaInst *ins, int reg)
{
	OrvaCompile *cfg = st->cfg;
	OrvaInst *var = orva_ssa_var (cfg, reg);
	if (var) {
		int idx = var->inst_c0;
		if (idx < st->max_vars && st->current [idx]) {
			OrvaInst *cur = st->current [idx];
			orva_ssa_add_use (cfg, ORVA_VARINFO (cfg, cur->inst_c0), bb, ins);
			return cur->dreg;
		}
		orva_ssa_add_use (cfg, ORVA_VARINFO (cfg, idx), bb, ins);
		return reg;
	}
	if (reg >= ORVA_MAX_IREGS && reg < st->max_vreg && !orva_ssa_any_var (cfg, reg) && st->replacement [reg])
		return st->replacement [reg];
	return reg;
}

// Picks a register of the same kind as the old one. A vreg marked as holding a reference must be
// replaced by one marked the same way, or the mark would be lost with the renaming.
static int
fresh_local_vreg (OrvaCompile *cfg, int old, char kind)
{
	if (kind == 'f')
		return orva_alloc_dreg (cfg, STACK_R8);
	if (old < cfg->ref_vregs_len && cfg->ref_vregs && cfg->ref_vregs [old])
		return orva_alloc_ireg_ref (cfg);
	return orva_alloc_preg (cfg);
}

// Renames one block, fills its share of the successors' phis, then recurses into the blocks it
// dominates. For example, if x lives in R40 and is set in A and again in A's dominated blocks B
// and C, A keeps R40, B gets a new vreg such as R70, and C gets another such as R71. Reads in C
// that precede its own assignment still see R40, because B's version was popped on the way out.
static void
rename_block (RenameState *st, OrvaBasicBlock *bb)
{
	OrvaCompile *cfg = st->cfg;
	int mark = st->history_len;

	if (cfg->verbose_level >= 4)
		printf ("\nRENAME VARS BLOCK %d:\n", bb->block_num);

	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if (ins->opcode == OP_NOP)
			continue;
		const char *spec = INS_INFO (ins->opcode);
		int nsregs = ORVA_INST_NUM_SRCS (ins->opcode);
		int *sregs [3] = { &ins->sreg1, &ins->sreg2, &ins->sreg3 };
		// Sources go before the destination, so in x = x + 1 the read gets the old version and the
		// write a new one.
		for (int i = 0; i < nsregs; i++)
			if (spec [ORVA_INST_SRC1 + i] != ' ')
				*sregs [i] = rename_source (st, bb, ins, *sregs [i]);
		gboolean store = orva_ssa_is_store (ins->opcode);
		if (store) {
			// The base address of a store is read, so it takes the current version and the
			// instruction defines nothing.
			ins->dreg = rename_source (st, bb, ins, ins->dreg);
			continue;
		}
		if (spec [ORVA_INST_DEST] == ' ')
			continue;

		OrvaInst *var = orva_ssa_var (cfg, ins->dreg);
		if (var) {
			int idx = var->inst_c0;
			// Each instruction is visited once, so a destination here still names an original
			// variable and not a version made during this walk.
			orvaeg_assert (idx < st->max_vars);
			if (var->opcode == OP_ARG)
				st->taken [idx] = TRUE;
			history_push (st, idx, st->current [idx]);
			OrvaInst *version;
			if (st->taken [idx]) {
				OrvaType *type = var->inst_vtype;
				guint8 flags = var->flags;
				version = orva_compile_create_var (cfg, type, OP_LOCAL);
				version->flags = flags;
				// Remembers which original variable the version came from; orva_ssa_remove resets
				// the field to -1.
				ORVA_VARINFO (cfg, version->inst_c0)->reg = idx;
				if (cfg->verbose_level >= 4)
					printf ("  R%d -> R%d\n", ins->dreg, version->dreg);
				ins->dreg = version->dreg;
			} else {
				version = var;
				st->taken [idx] = TRUE;
			}
			st->current [idx] = version;
			OrvaMethodVar *mv = ORVA_VARINFO (cfg, version->inst_c0);
			mv->def = ins;
			mv->def_bb = bb;
		} else if (ins->dreg >= ORVA_MAX_IREGS && ins->dreg < st->max_vreg && !orva_ssa_any_var (cfg, ins->dreg) &&
		        (spec [ORVA_INST_DEST] == 'i' || spec [ORVA_INST_DEST] == 'f')) {
			// The first definition of a temporary keeps its vreg and only later ones get a fresh
			// register, which leaves each temporary vreg with a single definition.
			if (st->defined [ins->dreg]) {
				int fresh = fresh_local_vreg (cfg, ins->dreg, spec [ORVA_INST_DEST]);
				st->replacement [ins->dreg] = fresh;
				ins->dreg = fresh;
			} else {
				st->defined [ins->dreg] = TRUE;
			}
		}
	}

	// Runs after the whole block is renamed, so the version passed along each edge is the one
	// current at the block's end. The position of this block among the successor's predecessors
	// selects the argument slot.
	for (int s = 0; s < bb->out_count; s++) {
		OrvaBasicBlock *succ = bb->out_bb [s];
		int j;
		for (j = 0; j < succ->in_count; j++)
			if (succ->in_bb [j] == bb)
				break;
		orvaeg_assert (j < succ->in_count);
		for (OrvaInst *phi = succ->code; phi && orva_ssa_is_phi (phi->opcode); phi = phi->next) {
			// The phi's inst_c0 keeps the original variable's index even after its destination has
			// been renamed, which is what allows the lookup in current.
			int idx = phi->inst_c0;
			OrvaInst *cur = idx < st->max_vars && st->current [idx] ? st->current [idx] : cfg->varinfo [idx];
			phi->inst_phi_args [j + 1] = cur->dreg;
			orva_ssa_add_use (cfg, ORVA_VARINFO (cfg, cur->inst_c0), succ, phi);
			if (cfg->verbose_level >= 4)
				printf ("\tAdd PHI R%d <- R%d to BB%d\n", phi->dreg, cur->dreg, succ->block_num);
		}
	}

	for (OrvaegSList *l = bb->dominated; l; l = l->next)
		rename_block (st, (OrvaBasicBlock *) l->data);

	// Pops in reverse order, so a variable defined several times in this block ends up with the
	// version it had on entry.
	while (st->history_len > mark) {
		st->history_len--;
		st->current [st->history [st->history_len].idx] = st->history [st->history_len].prev;
	}
}

void
orva_ssa_compute (OrvaCompile *cfg)
{
	orvaeg_assert (!(cfg->comp_done & ORVA_COMP_SSA));
	orvaeg_assert (!cfg->disable_ssa);

	if (cfg->verbose_level >= 4)
		printf ("\nCOMPUTE SSA %d (R%d-)\n\n", cfg->num_varinfo, cfg->next_vreg);

	/* Only the blocks' live-in sets are read here: the live intervals, which the register
	 * allocator's own liveness run builds again, are left out. */
	if (!(cfg->comp_done & ORVA_COMP_LIVENESS)) {
		guint32 opt = cfg->opt;
		cfg->opt &= ~ORVA_OPT_LINEARS;
		orva_analyze_liveness (cfg);
		cfg->opt = opt;
	}
	orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM | ORVA_COMP_DFRONTIER);

	int nvars = cfg->num_varinfo;
	int nblocks = cfg->num_bblocks;

	/* definition sets */
	OrvaBitSet **defs = (OrvaBitSet **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBitSet *) * (nvars + 1));
	guint32 set_size = orva_bitset_alloc_size (nblocks, 0);
	guint8 *mem = (guint8 *) orva_mempool_alloc0 (cfg->mempool, set_size * (nvars + 1));
	// An argument counts as defined in block 0, since it arrives with a value. One that is
	// reassigned in block 3 therefore has the set {0, 3} and is considered for phis, while a local
	// assigned only in block 3 has one entry and is skipped.
	for (int i = 0; i < nvars; i++) {
		defs [i] = orva_bitset_mem_new (mem + set_size * i, nblocks, 0);
		if (cfg->varinfo [i]->opcode == OP_ARG)
			orva_bitset_set (defs [i], 0);
	}
	for (int i = 0; i < nblocks; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_NOP || orva_ssa_is_store (ins->opcode))
				continue;
			if (INS_INFO (ins->opcode) [ORVA_INST_DEST] == ' ')
				continue;
			OrvaInst *var = orva_ssa_var (cfg, ins->dreg);
			// Sets are indexed by dfn, and the frontier's bits are used below as indices into
			// cfg->bblocks, so that array has to be in dfn order.
			if (var)
				orva_bitset_set (defs [var->inst_c0], bb->dfn);
		}
	}

	/* pruned phi placement */
	for (int i = 0; i < nvars; i++) {
		OrvaInst *var = cfg->varinfo [i];
		if (!orva_ssa_var (cfg, var->dreg) || orva_bitset_count (defs [i]) < 2)
			continue;
		OrvaBitSet *frontier = orva_compile_iterated_dfrontier (cfg, defs [i]);
		if (cfg->verbose_level >= 4 && orva_bitset_count (frontier)) {
			printf ("\tR%d needs PHI functions in ", var->dreg);
			orva_blockset_print (cfg, frontier, "", -1);
		}
		for (int b = orva_bitset_find_first (frontier, -1); b != -1; b = orva_bitset_find_first (frontier, b)) {
			if (b >= nblocks)
				break;
			OrvaBasicBlock *bb = cfg->bblocks [b];
			if (bb == cfg->bb_exit)
				continue;
			// A variable not live on entry needs no merged value: a temporary set in both arms of
			// an if and not read after the join gets no phi there. A block without a live-in set
			// is not pruned.
			if ((cfg->comp_done & ORVA_COMP_LIVENESS) && bb->live_in_set &&
			        (guint32) i < orva_bitset_size (bb->live_in_set) && !orva_bitset_test (bb->live_in_set, i))
				continue;
			OrvaInst *phi = inst_new (cfg, phi_opcode (cfg, var));
			phi->cil_code = NULL;
			phi->type = var->type;
			phi->inst_c0 = i;
			// A by-reference variable holds an address, so its phi is given the integer class and
			// not the class of the value pointed to.
			phi->klass = var->inst_vtype && var->inst_vtype->byref ? orva_defaults.int_class : var->klass;
			phi->dreg = var->dreg;
			phi->inst_phi_args = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * (bb->in_count + 1));
			// Slot 0 holds the predecessor count and slot j + 1 the value arriving from in_bb [j].
			// With two predecessors the array starts as {2, -1, -1}, and renaming fills the -1
			// entries.
			phi->inst_phi_args [0] = bb->in_count;
			for (int j = 0; j < bb->in_count; j++)
				phi->inst_phi_args [j + 1] = -1;
			// Phis go in front of all other code, because the loops that fill or shrink them stop
			// at the first instruction that is not a phi.
			orva_bblock_insert_before_ins (bb, bb->code, phi);
		}
	}

	/* renaming */
	RenameState st = {};
	st.cfg = cfg;
	st.max_vars = nvars;
	st.max_vreg = cfg->next_vreg;
	st.current = (OrvaInst **) orvaeg_malloc0 (sizeof (OrvaInst *) * (nvars + 1));
	st.taken = (gboolean *) orvaeg_malloc0 (sizeof (gboolean) * (nvars + 1));
	st.replacement = (int *) orvaeg_malloc0 (sizeof (int) * (st.max_vreg + 1));
	st.defined = (gboolean *) orvaeg_malloc0 (sizeof (gboolean) * (st.max_vreg + 1));
	// An argument's own vreg already holds the incoming value, so even its first assignment must
	// create a new version.
	for (int i = 0; i < nvars; i++)
		if (cfg->varinfo [i]->opcode == OP_ARG)
			st.taken [i] = TRUE;
	rename_block (&st, cfg->bblocks [0]);
	orvaeg_g_free (st.current);
	orvaeg_g_free (st.taken);
	orvaeg_g_free (st.replacement);
	orvaeg_g_free (st.defined);
	orvaeg_g_free (st.history);

	// Renaming recorded definitions and uses as it went, so the def-use flag is set together with
	// the SSA flag.
	cfg->comp_done |= ORVA_COMP_SSA_DEF_USE | ORVA_COMP_SSA;
	if (cfg->verbose_level >= 4)
		printf ("\nEND COMPUTE SSA.\n\n");
}

/* ------------------------------------------------------------------------------------------
 * Def-use records.
 * ---------------------------------------------------------------------------------------- */

static void
record_use (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, int reg)
{
	OrvaInst *var = orva_ssa_var (cfg, reg);
	if (var)
		orva_ssa_add_use (cfg, ORVA_VARINFO (cfg, var->inst_c0), bb, ins);
}

// Rebuilds the definition and use records from the instructions, and requires the def-use flag to
// be clear. Old lists are dropped first, otherwise uses would be recorded twice. A phi counts as a
// use of each of its arguments, all of which must have been filled in.
void
orva_ssa_create_def_use (OrvaCompile *cfg)
{
	orvaeg_assert (!(cfg->comp_done & ORVA_COMP_SSA_DEF_USE));
	for (int i = 0; i < cfg->num_varinfo; i++) {
		cfg->vars [i].def = NULL;
		cfg->vars [i].def_bb = NULL;
		cfg->vars [i].uses = NULL;
	}
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_NOP)
				continue;
			const char *spec = INS_INFO (ins->opcode);
			int nsregs = ORVA_INST_NUM_SRCS (ins->opcode);
			int sregs [3] = { ins->sreg1, ins->sreg2, ins->sreg3 };
			for (int i = 0; i < nsregs; i++)
				if (spec [ORVA_INST_SRC1 + i] != ' ')
					record_use (cfg, bb, ins, sregs [i]);
			if (orva_ssa_is_store (ins->opcode))
				record_use (cfg, bb, ins, ins->dreg);
			if (orva_ssa_is_phi (ins->opcode)) {
				for (int i = ins->inst_phi_args [0]; i > 0; i--) {
					orvaeg_assert (ins->inst_phi_args [i] != -1);
					record_use (cfg, bb, ins, ins->inst_phi_args [i]);
				}
			}
			if (spec [ORVA_INST_DEST] != ' ' && !orva_ssa_is_store (ins->opcode)) {
				OrvaInst *var = orva_ssa_var (cfg, ins->dreg);
				if (var) {
					OrvaMethodVar *mv = ORVA_VARINFO (cfg, var->inst_c0);
					mv->def = ins;
					mv->def_bb = bb;
				}
			}
		}
	}
	cfg->comp_done |= ORVA_COMP_SSA_DEF_USE;
}

// Drops the argument that each phi of target receives from bb. Call it while bb is still in
// target's predecessor list, since its position there selects the slot. With three predecessors
// and bb second, {3, a, b, c} becomes {2, a, c}; the predecessor array must then lose the same
// entry with the order of the others kept.
void
remove_bb_from_phis (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *target)
{
	(void) cfg;
	int i;
	for (i = 0; i < target->in_count; i++)
		if (target->in_bb [i] == bb)
			break;
	orvaeg_assert (i < target->in_count);
	for (OrvaInst *ins = target->code; ins && orva_ssa_is_phi (ins->opcode); ins = ins->next) {
		int n = ins->inst_phi_args [0];
		for (int j = i + 1; j < n; j++)
			ins->inst_phi_args [j] = ins->inst_phi_args [j + 1];
		ins->inst_phi_args [0] = n - 1;
	}
}

/* ------------------------------------------------------------------------------------------
 * Removal.
 * ---------------------------------------------------------------------------------------- */

static void
delete_edge (OrvaBasicBlock **arr, gint16 *count, OrvaBasicBlock *bb)
{
	// Removes every occurrence by moving the last entry into the gap, and stepping back tests the
	// entry just moved. Deleting A from {A, B, A} leaves {B}. The order is not kept, which is
	// acceptable only once no phi depends on predecessor positions.
	for (int i = 0; i < *count; i++) {
		if (arr [i] == bb) {
			arr [i] = arr [*count - 1];
			(*count)--;
			i--;
		}
	}
}

/* A phi's copy goes to the end of its predecessor. A predecessor that leaves through finally
 * blocks (its calls of them, then the branch) takes it before the first call: a finally runs in
 * the middle of that block and reuses its spill slots, so no temporary may live across the call. */
static void
add_phi_copy (OrvaBasicBlock *pred, OrvaInst *mv)
{
	OrvaInst *last = pred->last_ins;
	if (last && last->opcode == OP_BR && last->prev && last->prev->opcode == OP_CALL_HANDLER) {
		OrvaInst *first = last->prev;
		while (first->prev && first->prev->opcode == OP_CALL_HANDLER)
			first = first->prev;
		orva_bblock_insert_before_ins (pred, first, mv);
		return;
	}
	orva_add_ins_to_end (pred, mv);
}

/* TRUE when some position lies in both intervals (ranges are inclusive). */
static gboolean
intervals_meet (OrvaLiveInterval *a, OrvaLiveInterval *b)
{
	// Walks both range lists in step, advancing the one that ends first, so each list must be in
	// ascending order. [2,5] and [5,9] meet at 5, while [2,4] and [5,9] do not. A missing interval
	// meets nothing.
	OrvaIntervalRange *r = a ? a->range : NULL, *q = b ? b->range : NULL;
	while (r && q) {
		if (r->from <= q->to && q->from <= r->to)
			return TRUE;
		if (r->to < q->to)
			r = r->next;
		else
			q = q->next;
	}
	return FALSE;
}

// Finds the representative of a web, shortening the chain as it climbs so that later lookups are
// quicker.
static int
web_root (std::vector<int> &root, int i)
{
	while (root [i] != i) {
		root [i] = root [root [i]];
		i = root [i];
	}
	return root [i];
}

/*
 * A phi's copies leave one variable per version, so a loop variable reaches linear scan as two
 * or three variables joined by copies, none of them used often enough to win a register. The
 * versions joined by a phi whose live intervals never meet become one variable again and their
 * copies go away. An argument stays the home of its web.
 */
static void
coalesce_phi_webs (OrvaCompile *cfg, const std::vector<std::pair<int, int>> &pairs)
{
	int nvars = cfg->num_varinfo;
	/* Only the intervals are wanted here. Liveness also marks unread arguments dead and drops
	 * zero-initialisations it finds useless; both are for the allocator's own run to decide,
	 * after the passes that remove the blocks this one still sees as unreachable. */
	std::vector<int> args_alive;
	for (int i = 0; i < nvars; i++)
		if (cfg->varinfo [i]->opcode == OP_ARG && !(cfg->varinfo [i]->flags & ORVA_INST_DEAD))
			args_alive.push_back (i);
	guint skip_initlocals = cfg->skip_initlocals_opt;
	cfg->skip_initlocals_opt = 1;
	cfg->comp_done &= ~ORVA_COMP_LIVENESS;
	orva_analyze_liveness (cfg);
	cfg->skip_initlocals_opt = skip_initlocals;
	for (int i : args_alive)
		cfg->varinfo [i]->flags &= ~ORVA_INST_DEAD;
	if (cfg->live_positions_overlap)
		return;

	std::vector<int> root (nvars);
	std::vector<std::vector<int>> members (nvars);
	for (int i = 0; i < nvars; i++) {
		root [i] = i;
		members [i].push_back (i);
	}
	gboolean merged = FALSE;
	for (const auto &p : pairs) {
		OrvaInst *d = orva_ssa_var (cfg, p.first), *a = orva_ssa_var (cfg, p.second);
		// A pair is skipped when either side is not an SSA candidate, is dead, or has a different
		// stack type, since one register could not then stand for both.
		if (!d || !a || d->type != a->type || ((d->flags | a->flags) & ORVA_INST_DEAD))
			continue;
		int rd = web_root (root, d->inst_c0), ra = web_root (root, a->inst_c0);
		if (rd == ra)
			continue;
		// Keeps an argument on the surviving side. Because this happens at each merge, a web
		// containing an argument always has it as root, and testing the roots is enough to refuse
		// joining two arguments.
		if (cfg->varinfo [ra]->opcode == OP_ARG)
			std::swap (rd, ra);
		if (cfg->varinfo [ra]->opcode == OP_ARG)
			continue;
		// Every member of one web is checked against every member of the other, because a merge
		// does not update any stored interval. Joining {a, b} with {c} tests a with c and b with
		// c.
		gboolean meet = FALSE;
		for (int x : members [rd])
			for (int y : members [ra])
				if (!meet && intervals_meet (ORVA_VARINFO (cfg, x)->interval, ORVA_VARINFO (cfg, y)->interval))
					meet = TRUE;
		if (meet)
			continue;
		root [ra] = rd;
		members [rd].insert (members [rd].end (), members [ra].begin (), members [ra].end ());
		members [ra].clear ();
		/* the web's interval for later checks against other members is the union of its members' */
		merged = TRUE;
	}
	if (!merged)
		return;

	// Maps each absorbed variable's vreg to that of its web's root; -1 means the register stays as
	// it is.
	std::vector<int> to_vreg (cfg->next_vreg + 1, -1);
	for (int i = 0; i < nvars; i++) {
		int r = web_root (root, i);
		int vreg = cfg->varinfo [i]->dreg;
		if (r == i || vreg < 0 || vreg > cfg->next_vreg)
			continue;
		if (cfg->verbose_level > 2)
			printf ("COALESCED R%d INTO R%d\n", cfg->varinfo [i]->dreg, cfg->varinfo [r]->dreg);
		to_vreg [vreg] = cfg->varinfo [r]->dreg;
	}
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_NOP)
				continue;
			const char *spec = INS_INFO (ins->opcode);
			if (spec [ORVA_INST_DEST] != ' ' && ins->dreg >= 0 && ins->dreg <= cfg->next_vreg && to_vreg [ins->dreg] != -1)
				ins->dreg = to_vreg [ins->dreg];
			int *sregs [] = { &ins->sreg1, &ins->sreg2, &ins->sreg3 };
			for (int k = 0; k < 3; k++)
				if (spec [ORVA_INST_SRC1 + k] != ' ' && *sregs [k] >= 0 && *sregs [k] <= cfg->next_vreg &&
				        to_vreg [*sregs [k]] != -1)
					*sregs [k] = to_vreg [*sregs [k]];
			// A copy between two merged versions now moves a register to itself, and removing it
			// is the gain of the whole merge.
			if ((ins->opcode == OP_MOVE || ins->opcode == OP_FMOVE) && ins->dreg == ins->sreg1)
				orva_nullify_ins (ins);
		}
	}
}

// Requires the SSA flag. Phis become moves first, while their arguments still line up with in_bb;
// only then can edges be deleted and versions merged.
void
orva_ssa_remove (OrvaCompile *cfg)
{
	orvaeg_assert (cfg->comp_done & ORVA_COMP_SSA);

	/* (phi destination, argument) of every integer and floating-point phi */
	std::vector<std::pair<int, int>> phi_pairs;
	for (int i = 0; i < cfg->num_bblocks; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		if (cfg->verbose_level >= 4)
			printf ("\nREMOVE SSA %d:\n", bb->block_num);
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (!orva_ssa_is_phi (ins->opcode))
				continue;
			orvaeg_assert (ins->inst_phi_args [0] == bb->in_count);
			int move = move_for_phi (ins->opcode);
			// When every predecessor supplies the same vreg, as in {3, R40, R40, R40}, a single
			// move in place of the phi does the work of three copies. A block with one predecessor
			// goes the ordinary way, with a copy in that predecessor.
			gboolean same = bb->in_count > 1;
			for (int j = 1; same && j < bb->in_count; j++)
				if (ins->inst_phi_args [j + 1] != ins->inst_phi_args [1])
					same = FALSE;
			// Pairs are collected even where no copy will be needed; the merge ignores those
			// already in the same web.
			if (move == OP_MOVE || move == OP_FMOVE)
				for (int j = 0; j < bb->in_count; j++)
					phi_pairs.push_back (std::make_pair (ins->dreg, ins->inst_phi_args [j + 1]));
			if (same) {
				if (move == OP_VMOVE)
					orvaeg_assert (ins->klass);
				ins->opcode = move;
				ins->sreg1 = ins->inst_phi_args [1];
				ins->inst_p1 = NULL;
				continue;
			}
			for (int j = 0; j < bb->in_count; j++) {
				OrvaBasicBlock *pred = bb->in_bb [j];
				int arg = ins->inst_phi_args [j + 1];
				if (cfg->verbose_level >= 4)
					printf ("\tADD R%d <- R%d in BB%d\n", cfg->varinfo [ins->inst_c0]->dreg, arg, pred->block_num);
				// The value is already in the phi's register along this edge.
				if (arg == ins->dreg)
					continue;
				OrvaInst *mv = inst_new (cfg, move);
				mv->cil_code = NULL;
				mv->dreg = ins->dreg;
				mv->sreg1 = arg;
				mv->type = ins->type;
				if (move == OP_VMOVE) {
					orvaeg_assert (ins->klass);
					mv->klass = ins->klass;
				}
				add_phi_copy (pred, mv);
			}
			ins->opcode = OP_NOP;
			ins->dreg = -1;
		}
	}

	if (cfg->verbose_level >= 4)
		for (int i = 0; i < cfg->num_bblocks; i++)
			orva_print_bb (cfg->bblocks [i], "AFTER REMOVE SSA:");

	for (int i = 0; i < cfg->num_varinfo; i++)
		cfg->vars [i].reg = -1;

	if (cfg->comp_done & ORVA_COMP_REACHABILITY) {
		if (cfg->verbose_level > 1)
			printf ("\nUNLINK UNUSED BBLOCKS:\n");
		// Stays on the same block after skipping one, so a run of unreachable blocks is dropped
		// entirely. The entry block itself is never tested.
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb && bb->next_bb;) {
			if (!(bb->next_bb->flags & BB_REACHABLE))
				bb->next_bb = bb->next_bb->next_bb;
			else
				bb = bb->next_bb;
		}
		for (int i = 1; i < cfg->num_bblocks; i++) {
			OrvaBasicBlock *bb = cfg->bblocks [i];
			if (bb->flags & BB_REACHABLE)
				continue;
			// Edges are cut on the neighbours' side first, while this block's own arrays still say
			// who they are; its counts are zeroed afterwards.
			for (int j = 0; j < bb->in_count; j++)
				delete_edge (bb->in_bb [j]->out_bb, &bb->in_bb [j]->out_count, bb);
			for (int j = 0; j < bb->out_count; j++)
				delete_edge (bb->out_bb [j]->in_bb, &bb->out_bb [j]->in_count, bb);
			bb->in_count = bb->out_count = 0;
			if (cfg->verbose_level > 1)
				printf ("\tUnlinked BB%d\n", bb->block_num);
		}
	}

	if ((cfg->opt & ORVA_OPT_LINEARS) && !phi_pairs.empty ())
		coalesce_phi_webs (cfg, phi_pairs);

	// The new moves and merged registers make the earlier live sets out of date, so liveness has
	// to be computed again before anyone relies on it.
	cfg->comp_done &= ~(ORVA_COMP_LIVENESS | ORVA_COMP_SSA);
}
