/* The IL basic-block splitter: cuts a method body into blocks at every branch target, after
 * every branch and at every clause boundary, then marks the blocks no path reaches. */
#include "metadata/types/basic-block.h"

namespace {

typedef OrvaSimpleBasicBlock Block;

enum {
	RED = 0,
	BLACK = 1
};

// Working state of one split. Blocks hang in two structures at once: the next chain from first, in
// offset order, and a red-black tree from root, keyed by start. A cut leaves the old block's start
// alone, so first and the existing tree keys stay valid throughout.
struct Splitter {
	Block *root;
	Block *first;
	OrvaMethod *method;
	OrvaError *error;
};

// Zeroed memory gives a block no links and dead 0, which counts as reachable; bb_split sets dead
// itself on the parts it cuts off.
Block *
block_new (gint32 start, gint32 end)
{
	Block *bb = (Block *) orvaeg_malloc0 (sizeof (Block));
	bb->start = start;
	bb->end = end;
	return bb;
}

// Tests the half-open range [start, end). The offset is 64 bits wide so that a target before 0 or
// past the body cannot wrap into a valid one.
inline gboolean
holds (Block *bb, gint64 offset)
{
	return bb && offset >= bb->start && offset < bb->end;
}

// Lifts x's right child, which must exist, into x's place. The child's left subtree lies between
// the two in start order, so it becomes x's right subtree.
void
rotate_left (Splitter *s, Block *x)
{
	Block *y = x->right;
	x->right = y->left;
	if (y->left)
		y->left->parent = x;
	y->parent = x->parent;
	if (!x->parent)
		s->root = y;
	else if (x == x->parent->left)
		x->parent->left = y;
	else
		x->parent->right = y;
	y->left = x;
	x->parent = y;
}

void
rotate_right (Splitter *s, Block *x)
{
	Block *y = x->left;
	x->left = y->right;
	if (y->right)
		y->right->parent = x;
	y->parent = x->parent;
	if (!x->parent)
		s->root = y;
	else if (x == x->parent->right)
		x->parent->right = y;
	else
		x->parent->left = y;
	y->right = x;
	x->parent = y;
}

void
tree_insert (Splitter *s, Block *nb)
{
	Block *parent = NULL, *node = s->root;
	while (node) {
		parent = node;
		node = nb->start < node->start ? node->left : node->right;
	}
	nb->parent = parent;
	nb->left = nb->right = NULL;
	nb->colour = RED;
	if (!parent)
		s->root = nb;
	else if (nb->start < parent->start)
		parent->left = nb;
	else
		parent->right = nb;

	Block *x = nb;
	// The root is black between insertions, so a red parent is not the root and the grandparent g
	// exists.
	while (x != s->root && x->parent->colour == RED) {
		Block *p = x->parent, *g = p->parent;
		if (p == g->left) {
			Block *uncle = g->right;
			if (uncle && uncle->colour == RED) {
				p->colour = BLACK;
				uncle->colour = BLACK;
				g->colour = RED;
				x = g;
			} else {
				// An inner grandchild is first turned to the outside; otherwise the rotation about
				// g below would leave two red blocks in a row.
				if (x == p->right) {
					x = p;
					rotate_left (s, x);
					p = x->parent;
				}
				p->colour = BLACK;
				g->colour = RED;
				rotate_right (s, g);
			}
		} else {
			Block *uncle = g->left;
			if (uncle && uncle->colour == RED) {
				p->colour = BLACK;
				uncle->colour = BLACK;
				g->colour = RED;
				x = g;
			} else {
				if (x == p->left) {
					x = p;
					rotate_right (s, x);
					p = x->parent;
				}
				p->colour = BLACK;
				g->colour = RED;
				rotate_left (s, g);
			}
		}
	}
	s->root->colour = BLACK;
}

// Tries the hint and its neighbour before descending the tree by range. NULL means that no block
// holds offset, as when it equals the code size.
Block *
find_block (Splitter *s, Block *hint, gint64 offset)
{
	if (holds (hint, offset))
		return hint;
	if (hint && holds (hint->next, offset))
		return hint->next;
	Block *node = s->root;
	while (node) {
		if (offset < node->start)
			node = node->left;
		else if (offset >= node->end)
			node = node->right;
		else
			return node;
	}
	return NULL;
}

/* The block that starts at offset, cutting the block that holds it when needed. */
Block *
bb_split (Splitter *s, Block *hint, gint64 offset, gboolean link)
{
	Block *bb = find_block (s, hint, offset);
	if (!bb) {
		orva_error_set_not_verifiable (s->error, s->method, "Invalid instruction target %x", (guint32) offset);
		return NULL;
	}
	if (offset == bb->start)
		return bb;
	Block *nb = block_new ((gint32) offset, bb->end);
	nb->next = bb->next;
	// The instruction that leaves the old block now sits in the tail, so the successors move
	// there. Cutting [0,10) at 4 leaves [0,4) and creates [4,10); the front leads to the tail only
	// when link is set.
	nb->successors = bb->successors;
	nb->dead = 1;
	bb->end = (gint32) offset;
	bb->next = nb;
	bb->successors = link ? orvaeg_g_slist_prepend (NULL, nb) : NULL;
	tree_insert (s, nb);
	return nb;
}

void
add_successor (Block *bb, Block *to)
{
	if (!orvaeg_g_slist_find (bb->successors, to))
		bb->successors = orvaeg_g_slist_append (bb->successors, to);
}

/* The block that holds offset, from bb onwards: splits only ever move an instruction into a
 * later block. */
Block *
holder (Block *bb, gint64 offset)
{
	while (bb && !holds (bb, offset))
		bb = bb->next;
	return bb;
}

inline gint32
read_i32 (const guint8 *p)
{
	return (gint32) ((guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24));
}

gboolean
split_code (Splitter *s, const guint8 *code, guint32 code_size)
{
	const guint8 *end = code + code_size;
	const guint8 *ip = code;
	Block *bb = s->first;

	while (ip < end) {
		gint64 offset = ip - code;
		const guint8 *p = ip;
		int op;
		int size = orva_opcode_value_and_size (&p, end, &op);
		if (size < 0) {
			orva_error_set_not_verifiable (s->error, s->method, "Invalid instruction %x", *ip);
			return FALSE;
		}
		bb = holder (bb, offset);
		const guint8 *next_ip = ip + size;
		gint64 next = next_ip - code;
		const OrvaOpcode *info = &orva_opcodes [op];

		switch (info->argument) {
		case ORVA_INLINE_NONE:
		case ORVA_INLINE_METHOD: {
			gboolean ends = info->argument == ORVA_INLINE_NONE ? (op == ORVA_CEE_RET || op == ORVA_CEE_THROW || op == ORVA_CEE_ENDFINALLY || op == ORVA_CEE_RETHROW) : op == ORVA_CEE_JMP;
			if (ends && next_ip < end) {
				Block *nb = bb_split (s, bb, next, FALSE);
				if (!nb)
					return FALSE;
				// An earlier forward branch to next may already have cut here and linked the two
				// blocks; control does not fall through this instruction, so that edge goes.
				bb->successors = orvaeg_g_slist_remove (bb->successors, nb);
				bb = nb;
			}
			break;
		}
		case ORVA_INLINE_BRTARGET:
		case ORVA_SHORT_INLINE_BRTARGET: {
			// Displacements count from the next instruction. A two-byte short branch at 10 with
			// operand byte 0xFB (-5) targets 12 - 5 = 7.
			gint32 disp = info->argument == ORVA_INLINE_BRTARGET ? read_i32 (next_ip - 4) : (gint8) next_ip [-1];
			Block *target = bb_split (s, bb, next + disp, TRUE);
			if (!target)
				return FALSE;
			// A backward target inside this block moves the branch into the tail: with [0,20) and
			// a branch at 12 to 5, bb must become [5,20) before edges are added.
			bb = holder (bb, offset);
			Block *nb = NULL;
			if (next_ip < end) {
				nb = bb_split (s, bb, next, info->flow_type != ORVA_FLOW_BRANCH);
				if (!nb)
					return FALSE;
			}
			add_successor (bb, target);
			// An unconditional branch to the very next instruction keeps its edge, because there
			// the following block is also the target.
			if (nb && info->flow_type == ORVA_FLOW_BRANCH && nb != target) {
				bb->successors = orvaeg_g_slist_remove (bb->successors, nb);
				bb = nb;
			}
			break;
		}
		case ORVA_INLINE_SWITCH: {
			guint32 n = (guint32) read_i32 (p + 1);
			const guint8 *table = p + 5;
			// The fall-through block is required: a switch that ends the body makes next equal to
			// the code size, which no block holds, and the split fails.
			Block *nb = bb_split (s, bb, next, TRUE);
			if (!nb)
				return FALSE;
			add_successor (bb, nb);
			for (guint32 i = 0; i < n; ++i) {
				gint64 target = next + read_i32 (table + 4 * i);
				if (target < 0 || target >= code_size) {
					orva_error_set_not_verifiable (s->error, s->method, "Invalid switch instruction %x", (guint32) offset);
					return FALSE;
				}
				Block *tb = bb_split (s, bb, target, TRUE);
				if (!tb)
					return FALSE;
				/* A target inside this block moves the switch into the new part. */
				bb = holder (bb, offset);
				add_successor (bb, tb);
			}
			break;
		}
		default:
			break;
		}
		ip = next_ip;
	}
	if (ip != end) {
		orva_error_set_not_verifiable (s->error, s->method, "Invalid last instruction");
		return FALSE;
	}
	return TRUE;
}

gboolean
split_clauses (Splitter *s, OrvaMethodHeader *header)
{
	for (guint32 i = 0; i < header->num_clauses; ++i) {
		OrvaExceptionClause *clause = &header->clauses [i];
		if (!bb_split (s, s->first, clause->try_offset, TRUE))
			return FALSE;
		Block *handler = bb_split (s, s->first, clause->handler_offset, FALSE);
		if (!handler)
			return FALSE;
		// Handlers and filters are entered by the exception machinery, not through a successor
		// edge, so they are marked live here as starting points for mark_reachable.
		handler->dead = 0;
		if (clause->flags == ORVA_EXCEPTION_CLAUSE_FILTER) {
			Block *filter = bb_split (s, s->first, clause->data.filter_offset, FALSE);
			if (!filter)
				return FALSE;
			filter->dead = 0;
		}
		// Summed in 64 bits to avoid wrapping. A region that ends with the body needs no cut, and
		// bb_split would reject that offset.
		gint64 try_end = (gint64) clause->try_offset + clause->try_len;
		if (try_end < header->code_size && !bb_split (s, s->first, try_end, FALSE))
			return FALSE;
		gint64 handler_end = (gint64) clause->handler_offset + clause->handler_len;
		if (handler_end < header->code_size && !bb_split (s, s->first, handler_end, FALSE))
			return FALSE;
	}
	return TRUE;
}

// Spreads liveness along successor edges from the entry, handler and filter blocks. Clearing dead
// before pushing queues a block at most once, so loops in the IL terminate.
void
mark_reachable (Block *first)
{
	OrvaegSList *work = NULL;
	for (Block *bb = first; bb; bb = bb->next)
		if (!bb->dead)
			work = orvaeg_g_slist_prepend (work, bb);
	while (work) {
		Block *bb = (Block *) work->data;
		work = orvaeg_g_slist_delete_link (work, work);
		for (OrvaegSList *l = bb->successors; l; l = l->next) {
			Block *succ = (Block *) l->data;
			if (succ->dead) {
				succ->dead = 0;
				work = orvaeg_g_slist_prepend (work, succ);
			}
		}
	}
}

} // namespace

extern "C" OrvaSimpleBasicBlock *
orva_basic_block_split_header (OrvaMethod *method, OrvaMethodHeader *header, OrvaError *error)
{
	Splitter s = {};
	s.method = method;
	s.error = error;
	s.first = s.root = block_new (0, (gint32) header->code_size);
	s.root->colour = BLACK;

	// Branches are cut before clauses. On failure the chain from first still reaches the blocks
	// made so far, so one call frees them.
	if (!split_code (&s, header->code, header->code_size) || !split_clauses (&s, header)) {
		orva_basic_block_free (s.first);
		return NULL;
	}
	mark_reachable (s.first);
	return s.first;
}

// Walks the next chain and frees the successor list cells, not the blocks they point to, which the
// chain reaches itself. NULL is accepted and does nothing.
extern "C" void
orva_basic_block_free (OrvaSimpleBasicBlock *bb)
{
	while (bb) {
		OrvaSimpleBasicBlock *next = bb->next;
		orvaeg_g_slist_free (bb->successors);
		orvaeg_g_free (bb);
		bb = next;
	}
}
