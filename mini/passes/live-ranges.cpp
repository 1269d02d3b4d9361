/*
 * live-ranges.cpp: liveness of the variables of one compilation. Local gen/kill sets per
 * block, a backward work-list fixed point for live-in/live-out, a range and a loop-weighted
 * spill cost per variable; the variables exception handlers touch are made volatile first, and
 * call-site reference liveness is gathered for precise GC maps.
 */
#include "mini/passes/live-ranges.h"

#include <stdio.h>
#include <string.h>

#include <unordered_set>
#include <vector>

#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "mini/driver/compile-driver.h"
#include "mini/ir/jit-core.h"
#include "mini/x86/x86-registers.h"

// Maps a register number to the variable that owns it. NULL covers both a number out of range,
// such as the -1 of an unused operand, and a table slot with no variable, so callers test the
// result before using inst_c0 as a variable index.
static inline OrvaInst *
var_of (OrvaCompile *cfg, int vreg)
{
	if (vreg < 0 || vreg >= cfg->vreg_to_inst_len)
		return NULL;
	return cfg->vreg_to_inst [vreg];
}

// An index other than 0 or 1 yields sreg3, so callers keep i below ORVA_MAX_SRC_REGS and consult
// the opcode's spec before trusting the value.
static inline int
get_sreg (OrvaInst *ins, int i)
{
	return i == 0 ? ins->sreg1 : i == 1 ? ins->sreg2 :
	                                      ins->sreg3;
}

// The range test relies on the store opcodes being contiguous in the enumeration: an opcode added
// between the two bounds is treated as a store, and its dreg as a read. Every pass here that looks
// at dreg must ask this first, or it would take a store through a pointer for a new value of the
// pointer.
static inline gboolean
is_store_base (OrvaInst *ins, const char *spec)
{
	/* the destination of a store names its base address: a read */
	return (ins->opcode >= OP_STORE_MEMBASE_REG && ins->opcode <= OP_STOREV_MEMBASE) || spec [ORVA_INST_DEST] == 'b';
}

// The set comes zeroed from the compilation's pool and is never freed singly; scratch sets that
// should not outlive a pass use orva_bitset_new and orva_bitset_free instead.
static OrvaBitSet *
pool_bitset (OrvaCompile *cfg, guint32 bits)
{
	return orva_bitset_mem_new (orva_mempool_alloc0 (cfg->mempool, orva_bitset_alloc_size (bits, 0)), bits, 0);
}

extern "C" void
orva_bitset_print (OrvaBitSet *set)
{
	printf ("{");
	gboolean first = TRUE;
	// The search resumes after the index passed in, so -1 starts at bit 0, and a result of -1 ends
	// the walk. The loops over live sets below use the same idiom.
	for (int i = orva_bitset_find_first (set, -1); i != -1; i = orva_bitset_find_first (set, i)) {
		printf (first ? "%d" : ", %d", i);
		first = FALSE;
	}
	printf ("}\n");
}

/* ------------------------------------------------------------------------------------------
 * Exception clauses.
 * ---------------------------------------------------------------------------------------- */

static void
pessimize_var (OrvaCompile *cfg, int vreg)
{
	OrvaInst *var = var_of (cfg, vreg);
	if (!var)
		return;
	// Later steps consult this flag: a volatile variable keeps its initialisation in
	// remove_useless_initlocals, and a volatile argument is not marked dead.
	var->flags |= ORVA_INST_VOLATILE;
	// A 64-bit variable also has its parts under the next two register numbers. Instructions may
	// name a part directly, so vreg 10 flags 11 and 12 as well.
	if (var->type == STACK_I8) {
		for (int half = 1; half <= 2; half++) {
			OrvaInst *h = var_of (cfg, vreg + half);
			if (h)
				h->flags |= ORVA_INST_VOLATILE;
		}
	}
}

// Flags every variable named in the blocks reachable from start, by way of an explicit stack
// rather than recursion, so a long chain of blocks cannot exhaust the native stack. The walk
// follows all successors and so runs on past the end of the handler. The visited set is shared
// between calls, which keeps each block to a single scan however many handler blocks lead to it.
static void
visit_bb (OrvaCompile *cfg, OrvaBasicBlock *start, std::unordered_set<OrvaBasicBlock *> &visited)
{
	std::vector<OrvaBasicBlock *> stack;
	if (!visited.insert (start).second)
		return;
	stack.push_back (start);
	while (!stack.empty ()) {
		OrvaBasicBlock *bb = stack.back ();
		stack.pop_back ();
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_NOP)
				continue;
			const char *spec = INS_INFO (ins->opcode);
			char regtype = spec [ORVA_INST_DEST];
			// Register and spec must agree on whether there is a destination: dreg is -1 exactly
			// when the spec has a blank there. The test below then needs only the spec.
			orvaeg_assert (((ins->dreg == -1) && (regtype == ' ')) || ((ins->dreg != -1) && (regtype != ' ')));
			if (regtype != ' ')
				pessimize_var (cfg, ins->dreg);
			for (int i = 0; i < ORVA_MAX_SRC_REGS; i++) {
				if (spec [ORVA_INST_SRC1 + i] == ' ')
					continue;
				int sreg = get_sreg (ins, i);
				orvaeg_assert (sreg != -1);
				pessimize_var (cfg, sreg);
			}
		}
		// A block is marked when pushed, not when popped, so it enters the stack at most once and
		// loops in the flow graph end.
		for (int i = 0; i < bb->out_count; i++)
			if (visited.insert (bb->out_bb [i]).second)
				stack.push_back (bb->out_bb [i]);
	}
}

extern "C" void
orva_liveness_handle_exception_clauses (OrvaCompile *cfg)
{
	OrvaMethodHeader *header = cfg->header;
	if (!header || !header->num_clauses)
		return;
	int nclauses = header->num_clauses;
	// One entry per clause: 1 means the blocks of its try are left alone, 0 that they are walked
	// like handler code.
	std::vector<char> outer_try (nclauses, 1);
	/* A typed catch whose try block starts inside a filter, finally or fault handler is
	 * reached from that handler: its try block is pessimised with it. */
	for (int i = nclauses - 1; i >= 0; i--) {
		OrvaExceptionClause *c = &header->clauses [i];
		if (c->flags == ORVA_EXCEPTION_CLAUSE_NONE)
			continue;
		// Only lower-numbered clauses are searched, and the search stops at the first whose try
		// starts before that of c. For example, if c has its handler at 0x20 with length 0x10, a
		// typed catch whose try starts at 0x24 lies in [0x20, 0x30) and has its entry cleared.
		for (int j = i - 1; j >= 0; j--) {
			OrvaExceptionClause *d = &header->clauses [j];
			if (d->try_offset < c->try_offset)
				break;
			if (d->flags == ORVA_EXCEPTION_CLAUSE_NONE && d->try_offset >= c->handler_offset &&
			        d->try_offset < c->handler_offset + c->handler_len) {
				outer_try [j] = 0;
				break;
			}
		}
	}

	std::unordered_set<OrvaBasicBlock *> visited;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (bb->region == (guint32) ORVA_REGION_NONE)
			continue;
		int clause = ORVA_REGION_CLAUSE_INDEX (bb->region);
		// Handler and filter blocks always pass this test. A try block is skipped unless its entry
		// was cleared above, and an index outside the clause table counts as an ordinary try.
		if (ORVA_REGION_FLAGS (bb->region) == ORVA_REGION_TRY &&
		        (clause < 0 || clause >= nclauses || outer_try [clause]))
			continue;
		if (cfg->verbose_level > 2)
			printf ("pessimize variables in bb %d.\n", bb->block_num);
		visit_bb (cfg, bb, visited);
	}
}

/* ------------------------------------------------------------------------------------------
 * Liveness.
 * ---------------------------------------------------------------------------------------- */

static inline void
widen (OrvaMethodVar *vi, guint32 pos)
{
	// The two tests are independent on purpose: a range starts out empty as [0xffffffff, 0], so
	// the first position must be able to set both ends.
	if (pos < vi->range.first_use)
		vi->range.first_use = pos;
	if (pos > vi->range.last_use)
		vi->range.last_use = pos;
}

// Each nesting level multiplies the cost of an access by four: level 0 gives 1, level 1 gives 4,
// level 2 gives 16. Level 15 reaches 1 << 30, and deeper levels stay there, since a larger shift
// would leave the positive range of gint32.
static inline gint32
use_weight (OrvaBasicBlock *bb)
{
	/* deep nests only saturate the weight */
	int shift = 2 * (guint8) bb->nesting;
	return shift > 30 ? 1 << 30 : 1 << shift;
}

static void
read_var (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *var, guint32 pos)
{
	int idx = var->inst_c0;
	OrvaMethodVar *vi = ORVA_VARINFO (cfg, idx);
	if (cfg->verbose_level > 2)
		printf ("\tGEN: R%d(%d)\n", var->dreg, idx);
	widen (vi, pos);
	// A read counts as gen only if the block has not written the variable yet; after a write, the
	// value read is the block's own and says nothing about live-in. This is why instructions must
	// be fed in program order.
	if (!orva_bitset_test (bb->kill_set, idx))
		orva_bitset_set (bb->gen_set, idx);
	vi->spill_costs += use_weight (bb);
}

static void
write_var (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *var, guint32 pos)
{
	int idx = var->inst_c0;
	OrvaMethodVar *vi = ORVA_VARINFO (cfg, idx);
	if (cfg->verbose_level > 2)
		printf ("\tKILL: R%d(%d)\n", var->dreg, idx);
	// Writes take the odd position just after the instruction's reads. An operand last read at 4
	// and a result written at 5 therefore do not overlap.
	widen (vi, pos | 1);
	orva_bitset_set (bb->kill_set, idx);
	vi->spill_costs += use_weight (bb);
}

static void
compute_local_sets (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	guint32 nvars = (guint32) cfg->num_varinfo;
	bb->gen_set = pool_bitset (cfg, nvars);
	bb->kill_set = pool_bitset (cfg, nvars);
	if (cfg->verbose_level > 1) {
		printf ("BLOCK BB%d (", bb->block_num);
		for (int i = 0; i < bb->out_count; i++)
			printf ("BB%d, ", bb->out_bb [i]->block_num);
		printf ("):\n");
	}
	// Each block owns a window of 0x10000 positions selected by its depth-first number. In block
	// 3, the instruction with k = 5 reads at 0x3000c and writes at 0x3000d; offsets 0 and 1 stay
	// free for the block's entry.
	guint32 base = (guint32) bb->dfn << 16;
	guint32 k = 0;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next, k++) {
		guint32 pos = base + 2 + 2 * k;
		if (cfg->verbose_level > 2) {
			printf ("\t");
			orva_print_ins (ins);
		}
		// Skipped instructions still advance k, which keeps the numbering identical to that of
		// build_intervals, where positions come from the index in the full list.
		if (ins->opcode == OP_NOP)
			continue;
		// Here the variable is named through inst_p0, not a source register, so the operand loop
		// below would miss it.
		if (ins->opcode == OP_LDADDR) {
			OrvaInst *var = (OrvaInst *) ins->inst_p0;
			if (var)
				read_var (cfg, bb, var, pos);
		}
		const char *spec = INS_INFO (ins->opcode);
		// Sources are handled before the destination, so x = x + 1 records x in gen as well as
		// kill and x stays live on entry.
		for (int i = 0; i < ORVA_MAX_SRC_REGS; i++) {
			if (spec [ORVA_INST_SRC1 + i] == ' ')
				continue;
			OrvaInst *var = var_of (cfg, get_sreg (ins, i));
			if (var)
				read_var (cfg, bb, var, pos);
		}
		if (spec [ORVA_INST_DEST] != ' ') {
			OrvaInst *var = var_of (cfg, ins->dreg);
			if (var) {
				if (is_store_base (ins, spec))
					read_var (cfg, bb, var, pos);
				else
					write_var (cfg, bb, var, pos);
			}
		}
	}
	/* Positions of a longer block run into the next block's window. */
	if (k > ORVA_LIVENESS_MAX_BLOCK_INS)
		cfg->live_positions_overlap = 1;
	if (cfg->verbose_level > 1) {
		printf ("GEN  BB%d: ", bb->block_num);
		orva_bitset_print (bb->gen_set);
		printf ("KILL BB%d: ", bb->block_num);
		orva_bitset_print (bb->kill_set);
	}
}

// Computes live-in as live-out minus kill, plus gen. Gen must be added last, so that a variable
// read and then written survives the subtraction: out {1,2}, kill {2,3} and gen {3} give {1,3}.
// The set is allocated on first use, and orva_analyze_liveness takes a NULL set to mean not
// computed yet.
static void
compute_live_in (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	if (!bb->live_in_set)
		bb->live_in_set = pool_bitset (cfg, (guint32) cfg->num_varinfo);
	orva_bitset_copyto (bb->live_out_set, bb->live_in_set);
	orva_bitset_sub (bb->live_in_set, bb->kill_set);
	orva_bitset_union (bb->live_in_set, bb->gen_set);
}

// Drops constant loads in the block after the entry block when nothing can observe the value. It
// depends on final live-out sets, so it runs after the fixed point.
static void
remove_useless_initlocals (OrvaCompile *cfg)
{
	OrvaBasicBlock *bb = cfg->bb_entry ? cfg->bb_entry->next_bb : NULL;
	if (!bb || !bb->live_out_set)
		return;
	OrvaBitSet *used = orva_bitset_new ((guint32) cfg->next_vreg + 1, 0);
	// The first pass collects each register read anywhere in the block, without regard to order. A
	// constant overwritten before the read is therefore kept too, which costs a little code but
	// never a needed value.
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if (ins->opcode == OP_NOP)
			continue;
		const char *spec = INS_INFO (ins->opcode);
		for (int i = 0; i < ORVA_MAX_SRC_REGS; i++) {
			int sreg = get_sreg (ins, i);
			if (spec [ORVA_INST_SRC1 + i] != ' ' && sreg >= 0 && sreg <= cfg->next_vreg)
				orva_bitset_set (used, (guint32) sreg);
		}
		if (spec [ORVA_INST_DEST] != ' ' && is_store_base (ins, spec) && ins->dreg >= 0 && ins->dreg <= cfg->next_vreg)
			orva_bitset_set (used, (guint32) ins->dreg);
	}
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if (ins->opcode != OP_ICONST && ins->opcode != OP_I8CONST && ins->opcode != OP_R8CONST)
			continue;
		OrvaInst *var = var_of (cfg, ins->dreg);
		if (!var)
			continue;
		int idx = var->inst_c0;
		if (ins->dreg <= cfg->next_vreg && orva_bitset_test (used, (guint32) ins->dreg))
			continue;
		// Live-out covers the readers in later blocks. The return variable is kept even when no
		// instruction seems to read it.
		if (orva_bitset_test (bb->live_out_set, idx) || var == cfg->ret)
			continue;
		// Such variables can be read by paths the live sets do not describe, through a pointer or
		// from an exception handler.
		if (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))
			continue;
		if (cfg->keep_ref_initlocals && var->type == STACK_OBJ)
			continue;
		if (cfg->verbose_level > 2) {
			printf ("\tremoved useless init: ");
			orva_print_ins (ins);
		}
		orva_nullify_ins (ins);
		// Takes back the cost that write_var charged for this instruction, which is 1 in a block
		// outside any loop.
		ORVA_VARINFO (cfg, idx)->spill_costs -= 1;
	}
	orva_bitset_free (used);
}

/* Appends [from, to] to an interval built in ascending position order, merging it into the
 * last range when the two touch. */
static void
append_range (OrvaCompile *cfg, OrvaLiveInterval *interval, gint32 from, gint32 to)
{
	OrvaIntervalRange *last = interval->last_range;
	// Adjacent ranges count as touching: [0x10004, 0x1ffff] followed by [0x20000, 0x20006] becomes
	// one range across the block boundary. Only the last range is examined, so callers must supply
	// starts in ascending order.
	if (last && from <= last->to + 1) {
		if (to > last->to)
			last->to = to;
		return;
	}
	OrvaIntervalRange *r = (OrvaIntervalRange *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaIntervalRange));
	r->from = from;
	r->to = to;
	if (last)
		last->next = r;
	else
		interval->range = r;
	interval->last_range = r;
}

/*
 * Live intervals with holes, for the interval scan of linear scan, walked backwards from each
 * block's live-out set: a write closes the variable's range there (a write nobody reads is a
 * range of its own), a read opens one unless one is open, and what is still open at the block's
 * start reaches back to its entry. Every write is covered, so two variables whose intervals do
 * not meet are never live together and may share a register. Arguments start at 0: the prolog
 * loads them.
 */
static void
build_intervals (OrvaCompile *cfg)
{
	int nvars = cfg->num_varinfo, n = cfg->num_bblocks;
	// Cleared before the early return, so that a compilation whose positions are unusable ends up
	// with no intervals rather than stale ones.
	for (int i = 0; i < nvars; i++)
		ORVA_VARINFO (cfg, i)->interval = NULL;
	/* from and to are signed: a depth-first number of 0x8000 would turn them negative */
	if (cfg->live_positions_overlap || n >= 0x8000)
		return;
	for (int i = 0; i < nvars; i++) {
		OrvaMethodVar *vi = ORVA_VARINFO (cfg, i);
		vi->interval = (OrvaLiveInterval *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaLiveInterval));
		if (cfg->varinfo [i]->opcode == OP_ARG)
			append_range (cfg, vi->interval, 0, 1);
	}
	const guint32 none = 0xffffffffu;
	// Holds the end of the range currently open for each variable, or none. The marker cannot
	// clash with a real position, since with fewer than 0x8000 blocks the highest one is
	// 0x7fffffff.
	std::vector<guint32> open_end (nvars, none);
	std::vector<int> open;
	std::vector<OrvaInst *> code;
	struct Range {
		int var;
		guint32 from, to;
	};
	std::vector<Range> found;
	// append_range needs ascending positions, so the block array has to be in depth-first number
	// order.
	for (int b = 0; b < n; b++) {
		OrvaBasicBlock *bb = cfg->bblocks [b];
		// The exit position is one below the next block's entry, which lets append_range join a
		// variable's ranges across consecutive blocks.
		guint32 entry = (guint32) bb->dfn << 16, exit = entry + 0xffff;
		open.clear ();
		found.clear ();
		code.clear ();
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			code.push_back (ins);
		for (int v = orva_bitset_find_first (bb->live_out_set, -1); v != -1; v = orva_bitset_find_first (bb->live_out_set, v)) {
			open_end [v] = exit;
			open.push_back (v);
		}
		for (int k = (int) code.size () - 1; k >= 0; k--) {
			OrvaInst *ins = code [k];
			if (ins->opcode == OP_NOP)
				continue;
			guint32 pos = entry + 2 + 2 * (guint32) k;
			const char *spec = INS_INFO (ins->opcode);
			// Room for all source registers plus the base of a store and the variable of an
			// OP_LDADDR.
			OrvaInst *reads [ORVA_MAX_SRC_REGS + 2];
			int nreads = 0;
			// Going backwards, the write comes before the reads. With x = x + 1 at 0x10004 and x
			// next used at 0x1000a, the write closes [0x10005, 0x1000a], and only then does the
			// read open a new range ending at 0x10004. In the other order the write would close
			// the range its own instruction's read had just opened.
			if (spec [ORVA_INST_DEST] != ' ') {
				OrvaInst *var = var_of (cfg, ins->dreg);
				if (var && is_store_base (ins, spec)) {
					reads [nreads++] = var;
				} else if (var) {
					int idx = var->inst_c0;
					found.push_back ({ idx, pos | 1, open_end [idx] != none ? open_end [idx] : pos | 1 });
					open_end [idx] = none;
				}
			}
			if (ins->opcode == OP_LDADDR && ins->inst_p0)
				reads [nreads++] = (OrvaInst *) ins->inst_p0;
			for (int i = 0; i < ORVA_MAX_SRC_REGS; i++) {
				OrvaInst *var = spec [ORVA_INST_SRC1 + i] != ' ' ? var_of (cfg, get_sreg (ins, i)) : NULL;
				if (var)
					reads [nreads++] = var;
			}
			for (int j = 0; j < nreads; j++) {
				int idx = reads [j]->inst_c0;
				if (open_end [idx] == none) {
					open_end [idx] = pos;
					open.push_back (idx);
				}
			}
		}
		// A variable reopened after a write is listed twice in open. Resetting open_end after the
		// first visit makes the second a no-op, and leaves the array clean for the next block.
		for (int v : open) {
			if (open_end [v] != none)
				found.push_back ({ v, entry, open_end [v] });
			open_end [v] = none;
		}
		/* each variable's ranges were found last first */
		for (auto r = found.rbegin (); r != found.rend (); ++r)
			append_range (cfg, ORVA_VARINFO (cfg, r->var)->interval, (gint32) r->from, (gint32) r->to);
	}
	if (cfg->verbose_level > 1)
		for (int i = 0; i < nvars; i++) {
			printf ("I%d: ", i);
			orva_linterval_print_nl (ORVA_VARINFO (cfg, i)->interval);
		}
}

extern "C" void
orva_analyze_liveness (OrvaCompile *cfg)
{
	if (cfg->verbose_level > 1)
		printf ("\nLIVENESS:\n");
	// Runs once per compilation unless the flag is cleared in between. The flag is set even when
	// there are no variables, in which case no sets are built.
	orvaeg_assert (!(cfg->comp_done & ORVA_COMP_LIVENESS));
	cfg->comp_done |= ORVA_COMP_LIVENESS;
	cfg->live_positions_overlap = 0;
	if (cfg->num_varinfo == 0)
		return;

	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaMethodVar *vi = ORVA_VARINFO (cfg, i);
		// An empty range, ready for widen. A last_use still at 0 after the passes below identifies
		// a variable that was neither read nor written, because the lowest position of an access
		// is 2.
		vi->range.first_use = 0xffffffffu;
		vi->range.last_use = 0;
		vi->spill_costs = 0;
	}

	int n = cfg->num_bblocks;
	/* dfn << 16 must stay within 32 bits */
	if (n > 0x10000)
		cfg->live_positions_overlap = 1;
	for (int i = 0; i < n; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		bb->live_in_set = bb->live_out_set = NULL;
		compute_local_sets (cfg, bb);
	}

	/* Backward fixed point; the list is taken from its end, so the first pass runs in
	 * reverse depth-first order. */
	guint32 nvars = (guint32) cfg->num_varinfo;
	OrvaBitSet *old_live_out = orva_bitset_new (nvars, 0);
	gboolean *in_worklist = (gboolean *) orvaeg_malloc0 (sizeof (gboolean) * (n + 1));
	// in_worklist admits each block at most once at a time, so n entries are enough; the extra one
	// keeps the allocation nonempty.
	OrvaBasicBlock **worklist = (OrvaBasicBlock **) orvaeg_malloc (sizeof (OrvaBasicBlock *) * (n + 1));
	int l_end = 0;
	for (int i = 0; i < n; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		worklist [l_end++] = bb;
		in_worklist [bb->dfn] = TRUE;
		bb->live_in_set = NULL;
		bb->live_out_set = pool_bitset (cfg, nvars);
	}
	if (cfg->verbose_level > 1)
		printf ("\nITERATION:\n");
	int iterations = 0;
	while (l_end != 0) {
		OrvaBasicBlock *bb = worklist [--l_end];
		in_worklist [bb->dfn] = FALSE;
		if (cfg->verbose_level > 1) {
			printf ("P: BB%d(%d): IN: ", bb->block_num, bb->dfn);
			for (int j = 0; j < bb->in_count; j++)
				printf ("BB%d ", bb->in_bb [j]->block_num);
			printf ("OUT:");
			for (int j = 0; j < bb->out_count; j++)
				printf ("BB%d ", bb->out_bb [j]->block_num);
			printf ("\n");
		}
		// Nothing is live out of a block without successors, so its set stays empty. Its live-in
		// is computed when a predecessor asks for it, or in the loop after the fixed point.
		if (bb->out_count == 0)
			continue;
		gboolean changed;
		// A missing live-in forces a first computation. If a predecessor already had it computed,
		// it matches the current live-out, and comparing live-out before and after is enough.
		if (!bb->live_in_set) {
			changed = TRUE;
		} else {
			orva_bitset_copyto (bb->live_out_set, old_live_out);
			changed = FALSE;
		}
		// Control does not pass the end of such a block, so what its successors need is not added
		// to its live-out.
		gboolean not_reached = bb->last_ins && bb->last_ins->opcode == OP_NOT_REACHED;
		for (int j = 0; j < bb->out_count; j++) {
			OrvaBasicBlock *out = bb->out_bb [j];
			if (!out->gen_set)
				continue;
			if (!out->live_in_set)
				compute_live_in (cfg, out);
			if (!not_reached)
				orva_bitset_union (bb->live_out_set, out->live_in_set);
		}
		// Live-out sets only grow, by union, and are bounded by the number of variables, so the
		// requeueing comes to an end. Predecessors are queued only if live-out changed, since gen
		// and kill are fixed.
		if (changed || !orva_bitset_equal (old_live_out, bb->live_out_set)) {
			compute_live_in (cfg, bb);
			for (int j = 0; j < bb->in_count; j++) {
				OrvaBasicBlock *in = bb->in_bb [j];
				// A predecessor must sit in the block array under its own number. The bounds are
				// tested first because dfn indexes both bblocks and in_worklist.
				if (in->gen_set && in->dfn >= 0 && in->dfn < n && cfg->bblocks [in->dfn] == in &&
				        !in_worklist [in->dfn]) {
					if (cfg->verbose_level > 1)
						printf ("\tADD: %d\n", in->block_num);
					worklist [l_end++] = in;
					in_worklist [in->dfn] = TRUE;
				}
			}
		}
		iterations++;
		if (cfg->verbose_level > 1) {
			printf ("\tLIVE IN  BB%d: ", bb->block_num);
			orva_bitset_print (bb->live_in_set);
		}
	}
	if (cfg->verbose_level > 1)
		printf ("IT: %d %d.\n", n, iterations);
	orva_bitset_free (old_live_out);
	orvaeg_g_free (in_worklist);
	orvaeg_g_free (worklist);
	// Picks up blocks without successors that no predecessor asked about. The loops below read
	// every live-in set and need it to exist.
	for (int i = 0; i < n; i++)
		if (!cfg->bblocks [i]->live_in_set)
			compute_live_in (cfg, cfg->bblocks [i]);

	/* Block boundaries. */
	for (int i = 0; i < n; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		// A variable that merely passes through a block is not mentioned in its code, so the range
		// has to be stretched here: live in and out of block 2 means at least [0x20000, 0x2ffff].
		guint32 entry = (guint32) bb->dfn << 16;
		for (int v = orva_bitset_find_first (bb->live_in_set, -1); v != -1; v = orva_bitset_find_first (bb->live_in_set, v))
			widen (ORVA_VARINFO (cfg, v), entry);
		for (int v = orva_bitset_find_first (bb->live_out_set, -1); v != -1; v = orva_bitset_find_first (bb->live_out_set, v))
			widen (ORVA_VARINFO (cfg, v), entry + 0xffff);
	}

	/* Arguments are live from the entry; one never read needs no storage. */
	OrvaMethodSignature *sig = cfg->method ? orva_method_signature (cfg->method) : NULL;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *ins = cfg->varinfo [i];
		OrvaMethodVar *vi = ORVA_VARINFO (cfg, i);
		if (ins->opcode != OP_ARG)
			continue;
		// An argument that is written but not read has a nonzero last_use and keeps its storage.
		// Volatile and address-taken arguments keep theirs because their accesses may not show up
		// as positions.
		if (vi->range.last_use == 0 && !(ins->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)) &&
		        !cfg->keep_dead_args) {
			/* shared generic code finds its context through this */
			gboolean shared_this = cfg->generic_sharing_context && sig && sig->hasthis && cfg->args &&
			        cfg->args [0] == ins;
			if (!shared_this)
				ins->flags |= ORVA_INST_DEAD;
		}
		vi->range.first_use = 0;
	}

	if (cfg->verbose_level > 1) {
		for (int i = n - 1; i >= 0; i--) {
			OrvaBasicBlock *bb = cfg->bblocks [i];
			printf ("LIVE IN  BB%d: ", bb->block_num);
			orva_bitset_print (bb->live_in_set);
			printf ("LIVE OUT BB%d: ", bb->block_num);
			orva_bitset_print (bb->live_out_set);
		}
		for (int i = 0; i < cfg->num_varinfo; i++) {
			OrvaMethodVar *vi = ORVA_VARINFO (cfg, i);
			printf ("V%d: [0x%x - 0x%x]\n", i, vi->range.first_use, vi->range.last_use);
		}
	}

	// Goes before build_intervals, so that the intervals are taken from the code without the
	// removed initialisations.
	if (!cfg->skip_initlocals_opt && !cfg->keep_local_inits)
		remove_useless_initlocals (cfg);

	if (cfg->opt & ORVA_OPT_LINEARS)
		build_intervals (cfg);

	if (cfg->live_positions_overlap) {
		/* Ranges of overlapping positions cannot be trusted: every variable is taken as live
		 * throughout, so nothing shares a stack slot, and linear scan hands out no register. */
		if (cfg->verbose_level > 1)
			printf ("LIVENESS: positions overlap, every variable live throughout.\n");
		// Has to come last: the dead-argument test above relies on last_use still holding the
		// computed value.
		for (int i = 0; i < cfg->num_varinfo; i++) {
			OrvaMethodVar *vi = ORVA_VARINFO (cfg, i);
			vi->range.first_use = 0;
			vi->range.last_use = 0xffffffffu;
		}
	}
}

/* ------------------------------------------------------------------------------------------
 * Live intervals.
 * ---------------------------------------------------------------------------------------- */

static OrvaIntervalRange *
new_range (OrvaCompile *cfg, int from, int to)
{
	OrvaIntervalRange *r = (OrvaIntervalRange *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaIntervalRange));
	r->from = from;
	r->to = to;
	return r;
}

// Inserts a range into a list kept sorted by start, for ranges that do not overlap those present.
// Unlike append_range, it joins only ranges that share an end point: [2,5] added to [5,9] gives
// [2,9], while [0,3] and [4,6] stay separate.
extern "C" void
orva_linterval_add_range (OrvaCompile *cfg, OrvaLiveInterval *interval, int from, int to)
{
	orvaeg_assert (to >= from);
	if (interval->range && interval->range->from > from && interval->range->from == to) {
		interval->range->from = from;
		return;
	}
	OrvaIntervalRange *prev = NULL, *next = interval->range;
	while (next && next->from <= from) {
		prev = next;
		next = next->next;
	}
	if (prev && prev->to == from) {
		prev->to = to;
	} else if (next && next->from == to) {
		next->from = from;
	} else {
		OrvaIntervalRange *r = new_range (cfg, from, to);
		r->next = next;
		if (prev)
			prev->next = r;
		else
			interval->range = r;
		// last_range must follow the tail, since orva_linterval_split reads its end and
		// append_range adds there.
		if (!next)
			interval->last_range = r;
	}
}

// Both ends of a range are included. The list is sorted, so the walk stops at the first range
// starting after pos.
extern "C" gboolean
orva_linterval_covers (OrvaLiveInterval *interval, int pos)
{
	for (OrvaIntervalRange *r = interval->range; r && r->from <= pos; r = r->next)
		if (pos <= r->to)
			return TRUE;
	return FALSE;
}

// Returns the first position where the two overlap, which is the later of the two starts, or -1.
// [2,9] and [6,12] give 6; [4,8] and [8,12], which merely touch, give -1.
extern "C" int
orva_linterval_get_intersect_pos (OrvaLiveInterval *i1, OrvaLiveInterval *i2)
{
	for (OrvaIntervalRange *a = i1->range; a; a = a->next)
		for (OrvaIntervalRange *b = i2->range; b; b = b->next)
			if (a->from < b->to && b->from < a->to)
				return a->from > b->from ? a->from : b->from;
	return -1;
}

// Divides an interval into the part before pos and the part from pos on, leaving the original
// untouched. The bounds on pos ensure that neither result is empty. Splitting [2,9] [20,30] at 5
// gives [2,4] and [5,9] [20,30].
extern "C" void
orva_linterval_split (OrvaCompile *cfg, OrvaLiveInterval *interval, OrvaLiveInterval **i1, OrvaLiveInterval **i2,
        int pos)
{
	orvaeg_assert (pos > interval->range->from && pos <= interval->last_range->to);
	*i1 = (OrvaLiveInterval *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaLiveInterval));
	*i2 = (OrvaLiveInterval *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaLiveInterval));
	for (OrvaIntervalRange *r = interval->range; r; r = r->next) {
		if (r->to < pos) {
			orva_linterval_add_range (cfg, *i1, r->from, r->to);
		} else if (r->from >= pos) {
			orva_linterval_add_range (cfg, *i2, r->from, r->to);
		} else {
			orva_linterval_add_range (cfg, *i1, r->from, pos - 1);
			orva_linterval_add_range (cfg, *i2, pos, r->to);
		}
	}
}

extern "C" void
orva_linterval_print (OrvaLiveInterval *interval)
{
	for (OrvaIntervalRange *r = interval->range; r; r = r->next)
		printf ("[%x-%x] ", r->from, r->to);
}

extern "C" void
orva_linterval_print_nl (OrvaLiveInterval *interval)
{
	orva_linterval_print (interval);
	printf ("\n");
}

/* ------------------------------------------------------------------------------------------
 * Reference liveness at call sites, in native offsets (precise GC maps only).
 * ---------------------------------------------------------------------------------------- */

extern "C" void
orva_analyze_liveness_gc (OrvaCompile *cfg)
{
	// Works on native offsets, so the code must already have been emitted and the live-out sets
	// must still be present. Each block is scanned backwards, tracking which references are live,
	// and that state is recorded at each call.
	if (cfg->verbose_level > 1)
		printf ("\n------------ GC LIVENESS: ----------\n");
	int nvars = cfg->num_varinfo;
	int nvregs = cfg->next_vreg;
	OrvaMethodVar **vreg_to_var = (OrvaMethodVar **) orvaeg_malloc0 (sizeof (OrvaMethodVar *) * (nvregs + 1));
	for (int i = 0; i < nvars; i++) {
		OrvaMethodVar *vi = ORVA_VARINFO (cfg, i);
		if (vi->vreg >= 0 && vi->vreg <= nvregs)
			vreg_to_var [vi->vreg] = vi;
	}
	// Native offset where the variable's current live range ends, or 0 while it is not live at the
	// point the backward scan has reached.
	gint32 *last_use = (gint32 *) orvaeg_malloc0 (sizeof (gint32) * (nvars + 1));
	int rev_cap = 1024;
	OrvaInst **reverse = (OrvaInst **) orvaeg_malloc (sizeof (OrvaInst *) * rev_cap);
	// Rounds up to whole bytes, one bit per variable: 9 variables need 2.
	guint32 bytes = (guint32) (nvars + 7) / 8;

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (cfg->verbose_level > 1)
			printf ("GC LIVENESS BB%d:\n", bb->block_num);
		if (!bb->code)
			continue;
		memset (last_use, 0, sizeof (gint32) * (nvars + 1));
		if (bb->live_out_set) {
			for (int v = orva_bitset_find_first (bb->live_out_set, -1); v != -1;
			        v = orva_bitset_find_first (bb->live_out_set, v)) {
				// Only references matter to the collector, so other live-out variables do not seed
				// the scan.
				if (v >= nvars || !(cfg->varinfo [v]->flags & ORVA_INST_GC_REF))
					continue;
				last_use [v] = bb->native_offset + bb->native_length;
				if (cfg->verbose_level > 1)
					printf ("Var R%d live at exit, last_use set to %x.\n", ORVA_VARINFO (cfg, v)->vreg, last_use [v]);
			}
		}
		int count = 0;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (count == rev_cap) {
				rev_cap *= 2;
				reverse = (OrvaInst **) orvaeg_realloc (reverse, sizeof (OrvaInst *) * rev_cap);
			}
			// Instructions are gathered in an array to be visited from last to first; the buffer
			// is reused and grown across blocks.
			reverse [count++] = ins;
		}
		OrvaegSList *callsites = NULL;
		for (int i = count - 1; i >= 0; i--) {
			OrvaInst *ins = reverse [i];
			gint32 pc = ins->backend.pc_offset;
			if (ins->opcode == OP_GC_LIVENESS_DEF || ins->opcode == OP_GC_LIVENESS_USE) {
				if (cfg->verbose_level > 1) {
					printf ("\t%x: ", pc);
					orva_print_ins (ins);
				}
				int vreg = ins->inst_c1;
				OrvaMethodVar *vi = vreg >= 0 && vreg <= nvregs ? vreg_to_var [vreg] : NULL;
				if (!vi)
					continue;
				int idx = vi->idx;
				// Above its definition the variable holds no value yet, so going backwards a
				// definition ends liveness. Calls before it will not report the variable.
				if (ins->opcode == OP_GC_LIVENESS_DEF) {
					if (last_use [idx] > 0) {
						if (cfg->verbose_level > 1)
							printf ("\tadd range to R%d: [%x, %x)\n", vreg, pc, last_use [idx]);
						last_use [idx] = 0;
					}
				} else if (last_use [idx] == 0) {
					last_use [idx] = pc;
					if (cfg->verbose_level > 1)
						printf ("\tlast use of R%d set to %x\n", vreg, pc);
				}
			} else if (ins->opcode == OP_GC_PARAM_SLOT_LIVENESS_DEF) {
				if (cfg->verbose_level > 1) {
					printf ("\t%x: ", pc);
					orva_print_ins (ins);
				}
				// The slot belongs to the call that follows it in the code, which the backward
				// scan has just put at the head of the list. A slot definition with no later call
				// in its block breaks this rule.
				orvaeg_assert (callsites);
				OrvaGCCallSite *last = (OrvaGCCallSite *) callsites->data;
				last->param_slots = orvaeg_g_slist_prepend (last->param_slots, ins);
			} else if (ins->flags & ORVA_INST_GC_CALL) {
				if (cfg->verbose_level > 1) {
					printf ("\t%x: ", pc);
					orva_print_ins (ins);
				}
				OrvaGCCallSite *site = (OrvaGCCallSite *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaGCCallSite));
				site->pc_offset = pc;
				site->bb = bb;
				site->liveness = (guint8 *) orva_mempool_alloc0 (cfg->mempool, bytes + 1);
				if (cfg->verbose_level > 1)
					printf ("\t\tlive: ");
				for (int v = 0; v < nvars; v++) {
					if (!last_use [v])
						continue;
					// Variable 10 is bit 2 of byte 1. The bit number is the variable index, not
					// the register number.
					site->liveness [v / 8] |= (guint8) (1 << (v % 8));
					if (cfg->verbose_level > 1)
						printf ("R%d", ORVA_VARINFO (cfg, v)->vreg);
				}
				if (cfg->verbose_level > 1)
					printf ("\n");
				callsites = orvaeg_g_slist_prepend (callsites, site);
			}
		}
		// Prepending during a backward scan leaves the sites in ascending program order.
		bb->gc_callsite_liveness = callsites;
	}
	orvaeg_g_free (reverse);
	orvaeg_g_free (last_use);
	orvaeg_g_free (vreg_to_var);
}
