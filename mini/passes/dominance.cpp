/*
 * dominance.cpp: immediate dominators by the iterative two-finger method over depth-first
 * numbers, dominator sets by walking the idom chain once per block, dominance frontiers, and
 * natural loops merged per header with their nesting depth.
 */
#include "mini/passes/dominance.h"

#include <string.h>

#include "mini/driver/compile-driver.h"

/* Lists of the loop analysis come from the compile pool and die with it. */
static OrvaegList *
pool_list_prepend (OrvaCompile *cfg, OrvaegList *list, gpointer data)
{
	OrvaegList *node = (OrvaegList *) orva_mempool_alloc (cfg->mempool, sizeof (OrvaegList));
	node->data = data;
	node->prev = NULL;
	node->next = list;
	if (list)
		list->prev = node;
	return node;
}

static OrvaegSList *
pool_slist_prepend (OrvaCompile *cfg, OrvaegSList *list, gpointer data)
{
	// Pool nodes are not freed one by one, so dropping a list is just a matter of clearing its
	// head pointer.
	OrvaegSList *node = (OrvaegSList *) orva_mempool_alloc (cfg->mempool, sizeof (OrvaegSList));
	node->data = data;
	node->next = list;
	return node;
}

/* Blocks the depth-first numbering did not reach (handler blocks, reached only through the
 * exception machinery) keep dfn 0 or a stale one: they take no part in the analyses. */
static inline gboolean
numbered (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	// The range test must come first because it guards the index. The identity test then rejects
	// stale numbers: a block left with dfn 3 fails when bblocks [3] holds another block.
	return bb->dfn >= 0 && bb->dfn < cfg->num_bblocks && cfg->bblocks [bb->dfn] == bb;
}

// Finds the nearest common dominator by moving whichever side has the larger dfn up its chain.
// With chains 5→3→1→0 and 4→1→0, the pair (5, 4) becomes (3, 4), (3, 1), (1, 1). Both arguments
// need a filled doms entry, or the climb would reach NULL.
static OrvaBasicBlock *
intersect (OrvaBasicBlock **doms, OrvaBasicBlock *a, OrvaBasicBlock *b)
{
	while (a != b) {
		while (a->dfn > b->dfn)
			a = doms [a->dfn];
		while (b->dfn > a->dfn)
			b = doms [b->dfn];
	}
	return a;
}

static void
compute_dominators (OrvaCompile *cfg)
{
	int n = cfg->num_bblocks;
	OrvaBasicBlock *entry = cfg->bblocks [0];
	OrvaBasicBlock **doms = (OrvaBasicBlock **) orvaeg_malloc0 (sizeof (OrvaBasicBlock *) * n);
	// The entry is its own dominator, which ends each chain and lets its successors find a
	// processed predecessor in the first pass. A NULL slot means the block has not been processed
	// yet.
	doms [entry->dfn] = entry;

	gboolean changed = TRUE;
	while (changed) {
		changed = FALSE;
		for (int i = 0; i < n; i++) {
			OrvaBasicBlock *bb = cfg->bblocks [i];
			OrvaBasicBlock *idom = NULL;
			int j;
			for (j = 0; j < bb->in_count; j++) {
				OrvaBasicBlock *in = bb->in_bb [j];
				if (in != bb && numbered (cfg, in) && doms [in->dfn]) {
					idom = in;
					break;
				}
			}
			// Blocks are visited in depth-first order, so the tree parent of each block except the
			// entry already has its doms slot filled.
			if (bb != entry)
				orvaeg_assert (idom);
			for (; j < bb->in_count; j++) {
				OrvaBasicBlock *in = bb->in_bb [j];
				if (!numbered (cfg, in))
					continue;
				if (doms [in->dfn])
					idom = intersect (doms, in, idom);
			}
			if (doms [bb->dfn] != idom) {
				// The entry's slot is put back without setting changed. An entry with no
				// predecessors yields a NULL idom in each pass, so counting that as a change would
				// keep the loop running forever.
				if (bb == entry) {
					doms [bb->dfn] = entry;
				} else {
					doms [bb->dfn] = idom;
					changed = TRUE;
				}
			}
		}
	}

	guint32 size = orva_bitset_alloc_size (n, 0);
	for (int i = 0; i < n; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		bb->dominators = orva_bitset_mem_new (orva_mempool_alloc0 (cfg->mempool, size), n, 0);
		orva_bitset_set (bb->dominators, bb->dfn);
		if (bb != entry) {
			// The walk stops before the entry, whose bit 0 is set separately below. For the chain
			// 3→1→0, block 3 ends up with the set {3, 1, 0}.
			for (OrvaBasicBlock *d = doms [bb->dfn]; d != entry; d = doms [d->dfn])
				orva_bitset_set (bb->dominators, d->dfn);
			bb->idom = doms [bb->dfn];
			bb->idom->dominated = pool_slist_prepend (cfg, bb->idom->dominated, bb);
		}
		orva_bitset_set (bb->dominators, 0);
	}
	orvaeg_g_free (doms);
	cfg->comp_done |= ORVA_COMP_DOM | ORVA_COMP_IDOM;
}

static void
compute_dom_frontier (OrvaCompile *cfg)
{
	int n = cfg->num_bblocks;
	for (int i = 0; i < n; i++)
		cfg->bblocks [i]->flags &= ~BB_VISITED;

	guint32 size = orva_bitset_alloc_size (n, 0);
	// One zeroed allocation is cut into n slices of size bytes, one frontier set per block.
	guint8 *mem = (guint8 *) orva_mempool_alloc0 (cfg->mempool, size * n);
	for (int i = 0; i < n; i++)
		cfg->bblocks [i]->dfrontier = orva_bitset_mem_new (mem + i * size, n, 0);

	for (int i = 0; i < n; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		if (bb->in_count < 2)
			continue;
		for (int j = 0; j < bb->in_count; j++) {
			OrvaBasicBlock *p = bb->in_bb [j];
			if (!numbered (cfg, p))
				continue;
			// Each block from the predecessor up to, but not including, bb's idom dominates a
			// predecessor of bb without strictly dominating bb. With edges 0→1, 1→2 and 2→1, block
			// 1 has idom 0; the walk from 2 marks 2 and then 1, so a loop header is in its own
			// frontier.
			for (OrvaBasicBlock *runner = p; runner && runner != bb->idom; runner = runner->idom)
				orva_bitset_set (runner->dfrontier, bb->dfn);
		}
	}
	cfg->comp_done |= ORVA_COMP_DFRONTIER;
}

extern "C" void
orva_compile_dominator_info (OrvaCompile *cfg, int what)
{
	if ((what & ORVA_COMP_DOM) && !(cfg->comp_done & ORVA_COMP_DOM))
		compute_dominators (cfg);
	if ((what & ORVA_COMP_DFRONTIER) && !(cfg->comp_done & ORVA_COMP_DFRONTIER)) {
		// The frontier walk follows idom links, so dominators must exist even if the caller asked
		// for frontiers alone.
		if (!(cfg->comp_done & ORVA_COMP_DOM))
			compute_dominators (cfg);
		compute_dom_frontier (cfg);
	}
}

extern "C" OrvaBitSet *
orva_compile_iterated_dfrontier (OrvaCompile *cfg, OrvaBitSet *set)
{
	int n = cfg->num_bblocks;
	orvaeg_assert (cfg->comp_done & ORVA_COMP_DFRONTIER);
	OrvaBitSet *result = orva_bitset_mem_new (orva_mempool_alloc0 (cfg->mempool, orva_bitset_alloc_size (n, 0)), n, 0);
	for (int i = orva_bitset_find_first (set, -1); i != -1; i = orva_bitset_find_first (set, i)) {
		if (i >= n)
			break;
		orva_bitset_union (result, cfg->bblocks [i]->dfrontier);
	}
	guint32 before, after;
	// Unions only add bits and there are at most n of them, so an unchanged count means the set is
	// closed and the loop ends.
	do {
		before = orva_bitset_count (result);
		for (int i = orva_bitset_find_first (result, -1); i != -1; i = orva_bitset_find_first (result, i))
			orva_bitset_union (result, cfg->bblocks [i]->dfrontier);
		after = orva_bitset_count (result);
	} while (after > before);
	return result;
}

static gboolean
list_contains (OrvaegList *list, gpointer data)
{
	for (; list; list = list->next)
		if (list->data == data)
			return TRUE;
	return FALSE;
}

extern "C" void
orva_compute_natural_loops (OrvaCompile *cfg)
{
	// A second run without a reset would raise nesting again for the same loops.
	orvaeg_assert (!(cfg->comp_done & ORVA_COMP_LOOPS));
	orvaeg_assert (cfg->comp_done & ORVA_COMP_DOM);
	int n = cfg->num_bblocks;
	OrvaBitSet *in_loop = orva_bitset_new (n + 1, 0);
	OrvaBasicBlock **work = (OrvaBasicBlock **) orvaeg_malloc (sizeof (OrvaBasicBlock *) * (n + 1) * 2);

	for (int i = 0; i < n; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		for (int j = 0; j < bb->out_count; j++) {
			OrvaBasicBlock *h = bb->out_bb [j];
			/* a self loop is not a natural loop here */
			if (h == bb || !numbered (cfg, h) || !orva_bitset_test (bb->dominators, h->dfn))
				continue;
			// A block already in this header's loop had its predecessors walked when it was added,
			// so this back edge adds nothing.
			if (list_contains (h->loop_blocks, bb))
				continue;
			orva_bitset_clear_all (in_loop);
			// Earlier back edges to the same header share one list. Reloading its members keeps a
			// block from being listed, or its nesting raised, twice for one loop.
			for (OrvaegList *l = h->loop_blocks; l; l = l->next) {
				OrvaBasicBlock *b = (OrvaBasicBlock *) l->data;
				if (b->dfn)
					orva_bitset_set (in_loop, b->dfn);
			}
			/* dfn 0 also names blocks the numbering missed: search the list for it */
			auto member = [&] (OrvaBasicBlock *b) {
				return b->dfn ? orva_bitset_test (in_loop, b->dfn) : list_contains (h->loop_blocks, b);
			};
			int top = 0, cap = (n + 1) * 2;
			work [top++] = bb;
			while (top) {
				OrvaBasicBlock *c = work [--top];
				// A block can be pushed by several successors before it is first popped; later
				// copies are dropped here.
				if (member (c))
					continue;
				h->loop_blocks = pool_list_prepend (cfg, h->loop_blocks, c);
				c->nesting++;
				if (c->dfn)
					orva_bitset_set (in_loop, c->dfn);
				for (int k = 0; k < c->in_count; k++) {
					OrvaBasicBlock *p = c->in_bb [k];
					// The header is the boundary of the backward walk. Going past it would pull in
					// blocks from outside the loop.
					if (p == h || !numbered (cfg, p) || member (p))
						continue;
					if (top == cap) {
						cap *= 2;
						work = (OrvaBasicBlock **) orvaeg_realloc (work, sizeof (OrvaBasicBlock *) * cap);
					}
					work [top++] = p;
				}
			}
			// The header joins after the first back edge's body. A later back edge can prepend
			// more blocks, so the header need not be the first list element.
			if (!list_contains (h->loop_blocks, h)) {
				h->loop_blocks = pool_list_prepend (cfg, h->loop_blocks, h);
				h->nesting++;
			}
		}
	}
	orvaeg_g_free (work);
	orva_bitset_free (in_loop);
	cfg->comp_done |= ORVA_COMP_LOOPS;

	/* the block of each loop that comes first in the layout chain */
	int *chain_pos = (int *) orvaeg_malloc0 (sizeof (int) * (n + 1));
	int pos = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb, pos++)
		if (bb->dfn >= 0 && bb->dfn < n && cfg->bblocks [bb->dfn] == bb)
			chain_pos [bb->dfn] = pos;
	for (int i = 0; i < n; i++) {
		OrvaBasicBlock *h = cfg->bblocks [i];
		if (!h->loop_blocks)
			continue;
		OrvaBasicBlock *first = h;
		for (OrvaegList *l = h->loop_blocks; l; l = l->next) {
			OrvaBasicBlock *b = (OrvaBasicBlock *) l->data;
			// Layout order can differ from dfn order: with the header at position 5 and a body
			// block at position 3, the body block gets the mark.
			if (b->dfn && chain_pos [b->dfn] < chain_pos [first->dfn])
				first = b;
		}
		first->loop_body_start = 1;
	}
	orvaeg_g_free (chain_pos);
}

extern "C" void
orva_free_loop_info (OrvaCompile *cfg)
{
	if (cfg->comp_done & ORVA_COMP_IDOM) {
		for (int i = 0; i < cfg->num_bblocks; i++)
			cfg->bblocks [i]->dominated = NULL;
		// ORVA_COMP_DOM stays set, so a later orva_compile_dominator_info call does not rebuild
		// the dominated lists.
		cfg->comp_done &= ~ORVA_COMP_IDOM;
	}
	if (cfg->comp_done & ORVA_COMP_LOOPS) {
		for (int i = 0; i < cfg->num_bblocks; i++) {
			cfg->bblocks [i]->nesting = 0;
			cfg->bblocks [i]->loop_blocks = NULL;
		}
		cfg->comp_done &= ~ORVA_COMP_LOOPS;
	}
}
