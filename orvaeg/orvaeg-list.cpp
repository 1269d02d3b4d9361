/*
 * Doubly and singly linked lists. Nodes come one at a time from the heap (no node cache).
 */
#include "orvaeg.h"

namespace {

/* Both node kinds start with data and next, so the merge sort serves both. */
template <typename Node>
Node *
merge_runs (Node *earlier, Node *later, OrvaegCompareFunc func)
{
	// Only head.next is ever used. It gives the first append a node to hang on, so no branch for
	// an empty result is needed.
	Node head;
	Node *tail = &head;
	while (earlier && later) {
		/* Taking from the earlier run on ties keeps equal items in input order. */
		if (func (earlier->data, later->data) <= 0) {
			tail->next = earlier;
			earlier = earlier->next;
		} else {
			tail->next = later;
			later = later->next;
		}
		tail = tail->next;
	}
	// At most one run still has nodes, and it is already sorted and NULL-terminated, so one link
	// finishes the job. When one argument is NULL on entry the other comes back unchanged, which
	// the last loop of sort_chain relies on.
	tail->next = earlier ? earlier : later;
	return head.next;
}

/* Stable bottom-up merge sort with a fixed rank array: rank i holds a run of at least
 * 2^(i+1) nodes, filled like a binary counter, so nothing is allocated. */
constexpr int kSortRanks = 28;

// Follows and rewrites next alone, so a doubly linked caller must rebuild prev afterwards. Example
// with 5,3,4,1,2: the pair 3,5 goes to rank 0; the pair 1,4 merges with it into 1,3,4,5 at rank 1;
// the leftover 2 is merged in last, giving 1,2,3,4,5.
template <typename Node>
Node *
sort_chain (Node *list, OrvaegCompareFunc func)
{
	Node *ranks [kSortRanks] = {};
	// One past the highest rank filled so far; ranks from here up are still NULL.
	int n_ranks = 0;
	// Rank of the most recently stored run. The carry that led there emptied every lower rank, so
	// the final merge can start here.
	int min_rank = 0;

	while (list && list->next) {
		Node *a = list;
		Node *b = list->next;
		// Step past the pair before relinking it, because b->next is overwritten below.
		list = b->next;
		Node *run;
		// Strictly greater: an equal pair keeps its input order.
		if (func (a->data, b->data) > 0) {
			b->next = a;
			a->next = nullptr;
			run = b;
		} else {
			a->next = b;
			b->next = nullptr;
			run = a;
		}
		int i = 0;
		// Carry step. An occupied rank holds nodes that came before those in run, so it must be
		// the first argument for ties to stay stable.
		for (; i < n_ranks && ranks [i]; i++) {
			run = merge_runs (ranks [i], run, func);
			ranks [i] = nullptr;
		}
		// With every rank occupied the carry runs off the array. The merged run then goes back
		// into the top rank, which the loop has just emptied, so nothing is overwritten.
		if (i == kSortRanks)
			i = kSortRanks - 1;
		ranks [i] = run;
		if (i >= n_ranks)
			n_ranks = i + 1;
		min_rank = i;
	}

	Node *run = list; /* the odd node left over, if any */
	// Higher ranks hold earlier input, so going upwards each rank is again the earlier argument.
	// With an even node count run starts as NULL and the first merge just returns the rank's run.
	for (int i = min_rank; i < n_ranks; i++) {
		if (ranks [i])
			run = merge_runs (ranks [i], run, func);
	}
	return run;
}

/* Walks shared by both node kinds: they only follow next. */
template <typename Node>
Node *
chain_last (Node *list)
{
	if (!list)
		return nullptr;
	while (list->next)
		list = list->next;
	return list;
}

// Counts from the given node onwards; NULL gives 0. Nothing caches the length, so each call walks
// the chain.
template <typename Node>
guint
chain_length (Node *list)
{
	guint n = 0;
	for (; list; list = list->next)
		n++;
	return n;
}

// Compares the data words themselves, not what they point to. The first match wins.
template <typename Node>
Node *
chain_find (Node *list, gconstpointer data)
{
	for (; list; list = list->next) {
		if (list->data == data)
			return list;
	}
	return nullptr;
}

// The node's data is the first argument of func and the sought data the second, so func may treat
// the two sides differently. A NULL func finds nothing.
template <typename Node>
Node *
chain_find_custom (Node *list, gconstpointer data, OrvaegCompareFunc func)
{
	if (!func)
		return nullptr;
	for (; list; list = list->next) {
		if (func (list->data, data) == 0)
			return list;
	}
	return nullptr;
}

// The position is relative to the node passed in, starting at 0; -1 means not found.
template <typename Node>
gint
chain_index (Node *list, gconstpointer data)
{
	gint i = 0;
	for (; list; list = list->next, i++) {
		if (list->data == data)
			return i;
	}
	return -1;
}

// n = 0 gives the node passed in. Running off the end gives NULL, so n equal to the length is
// already out of range.
template <typename Node>
Node *
chain_nth (Node *list, guint n)
{
	for (; list && n > 0; n--)
		list = list->next;
	return list;
}

} // namespace

/* ------------------------------------------------------------------------------------- */
/* OrvaegList                                                                            */
/* ------------------------------------------------------------------------------------- */

extern "C" OrvaegList *
orvaeg_g_list_alloc (void)
{
	// Zeroed memory makes the new node a valid one-element list with NULL data. The allocator does
	// not return on failure, so callers need no NULL check.
	return (OrvaegList *) orvaeg_malloc0 (sizeof (OrvaegList));
}

// Frees this node alone and leaves its neighbours' links as they are; unlink it first if the rest
// of the list stays in use.
extern "C" void
orvaeg_g_list_free_1 (OrvaegList *list)
{
	orvaeg_g_free (list);
}

// Frees from the given node forwards, so pass the first node to release the whole list. The next
// link must be read before the node is freed.
extern "C" void
orvaeg_g_list_free (OrvaegList *list)
{
	while (list) {
		OrvaegList *next = list->next;
		orvaeg_g_free (list);
		list = next;
	}
}

// Creates a node between prev and next and hooks up both sides. The two must be adjacent, or NULL
// at an end of the list. The caller works out whether the head changed.
static OrvaegList *
new_list_node (gpointer data, OrvaegList *prev, OrvaegList *next)
{
	OrvaegList *node = orvaeg_g_list_alloc ();
	node->data = data;
	node->prev = prev;
	node->next = next;
	if (prev)
		prev->next = node;
	if (next)
		next->prev = node;
	return node;
}

extern "C" OrvaegList *
orvaeg_g_list_prepend (OrvaegList *list, gpointer data)
{
	/* Takes over the node's prev link, so prepending to an inner node inserts there. */
	return new_list_node (data, list ? list->prev : NULL, list);
}

// For an empty list the last node is NULL too, so the new node stands alone and becomes the head.
// Otherwise the whole list is walked to find its end.
extern "C" OrvaegList *
orvaeg_g_list_append (OrvaegList *list, gpointer data)
{
	OrvaegList *node = new_list_node (data, orvaeg_g_list_last (list), NULL);
	return list ? list : node;
}

// A NULL sibling means append. Any other sibling is taken to be a node of this list without a
// check, and the head changes only when sibling was the head.
extern "C" OrvaegList *
orvaeg_g_list_insert_before (OrvaegList *list, OrvaegList *sibling,
        gpointer data)
{
	if (!sibling)
		return orvaeg_g_list_append (list, data);
	OrvaegList *node = new_list_node (data, sibling->prev, sibling);
	return sibling == list ? node : list;
}

// list2 must be the first node of a separate list, since its prev link is overwritten. If either
// list is empty, the other is returned untouched.
extern "C" OrvaegList *
orvaeg_g_list_concat (OrvaegList *list1, OrvaegList *list2)
{
	if (list1 && list2) {
		OrvaegList *last = orvaeg_g_list_last (list1);
		last->next = list2;
		list2->prev = last;
	}
	return list1 ? list1 : list2;
}

extern "C" OrvaegList *
orvaeg_g_list_last (OrvaegList *list)
{
	return chain_last (list);
}

extern "C" OrvaegList *
orvaeg_g_list_first (OrvaegList *list)
{
	if (!list)
		return NULL;
	while (list->prev)
		list = list->prev;
	return list;
}

extern "C" guint
orvaeg_g_list_length (OrvaegList *list)
{
	return chain_length (list);
}

extern "C" OrvaegList *
orvaeg_g_list_find (OrvaegList *list, gconstpointer data)
{
	return chain_find (list, data);
}

extern "C" OrvaegList *
orvaeg_g_list_find_custom (OrvaegList *list, gconstpointer data,
        OrvaegCompareFunc func)
{
	return chain_find_custom (list, data, func);
}

extern "C" gint
orvaeg_g_list_index (OrvaegList *list, gconstpointer data)
{
	return chain_index (list, data);
}

extern "C" OrvaegList *
orvaeg_g_list_nth (OrvaegList *list, guint n)
{
	return chain_nth (list, n);
}

// NULL is returned both for a position past the end and for a node that stores NULL.
extern "C" gpointer
orvaeg_g_list_nth_data (OrvaegList *list, guint n)
{
	OrvaegList *node = orvaeg_g_list_nth (list, n);
	return node ? node->data : NULL;
}

// Works from the link's own neighbours without a search, so link must belong to list. The node is
// not freed; the caller keeps it.
extern "C" OrvaegList *
orvaeg_g_list_remove_link (OrvaegList *list, OrvaegList *link)
{
	if (!link)
		return list;
	if (link->prev)
		link->prev->next = link->next;
	if (link->next)
		link->next->prev = link->prev;
	if (link == list)
		list = link->next;
	// With both links cleared the detached node is a one-element list, and freeing it as a list
	// cannot reach its old neighbours.
	link->next = NULL;
	link->prev = NULL;
	return list;
}

// Unlinking comes first because it reads and writes the node. A NULL link leaves the list alone,
// and freeing NULL does nothing.
extern "C" OrvaegList *
orvaeg_g_list_delete_link (OrvaegList *list, OrvaegList *link)
{
	list = orvaeg_g_list_remove_link (list, link);
	orvaeg_g_free (link);
	return list;
}

// Removes the first match only; without a match the list comes back unchanged.
extern "C" OrvaegList *
orvaeg_g_list_remove (OrvaegList *list, gconstpointer data)
{
	OrvaegList *node = orvaeg_g_list_find (list, data);
	if (!node)
		return list;
	return orvaeg_g_list_delete_link (list, node);
}

extern "C" OrvaegList *
orvaeg_g_list_remove_all (OrvaegList *list, gconstpointer data)
{
	OrvaegList *node = list;
	while (node) {
		// Read before the node may be deleted, since deletion clears its links and frees it.
		OrvaegList *next = node->next;
		if (node->data == data)
			list = orvaeg_g_list_delete_link (list, node);
		node = next;
	}
	return list;
}

// Swaps next and prev in every node. For 1,2,3 the loop visits 1, then 2, then 3, and last ends on
// 3, the new head. Start from the first node, whose NULL prev becomes the end of the reversed
// list.
extern "C" OrvaegList *
orvaeg_g_list_reverse (OrvaegList *list)
{
	OrvaegList *last = NULL;
	while (list) {
		last = list;
		list = last->next;
		last->next = last->prev;
		last->prev = list;
	}
	return last;
}

// Copies the nodes but not what data points to, so both lists share their items. Passing the old
// tail as prev makes new_list_node link each copy behind it.
extern "C" OrvaegList *
orvaeg_g_list_copy (OrvaegList *list)
{
	OrvaegList *copy = NULL;
	OrvaegList *tail = NULL;
	for (; list; list = list->next) {
		tail = new_list_node (list->data, tail, NULL);
		if (!copy)
			copy = tail;
	}
	return copy;
}

extern "C" void
orvaeg_g_list_foreach (OrvaegList *list, OrvaegFunc func, gpointer user_data)
{
	while (list) {
		// Read before the call, so func may free the node it is being called for, but not the one
		// after it.
		OrvaegList *next = list->next;
		func (list->data, user_data);
		list = next;
	}
}

// A NULL func leaves the list unchanged and adds nothing. The list must already be sorted by func:
// inserting 3 into 1,3,5 stops at 5 and links the new node between the old 3 and 5.
extern "C" OrvaegList *
orvaeg_g_list_insert_sorted (OrvaegList *list, gpointer data,
        OrvaegCompareFunc func)
{
	if (!func)
		return list;
	OrvaegList *prev = NULL;
	OrvaegList *node = list;
	/* After every equal item, so repeated insertion keeps arrival order. */
	while (node && func (node->data, data) <= 0) {
		prev = node;
		node = node->next;
	}
	OrvaegList *fresh = new_list_node (data, prev, node);
	// No predecessor means the new node went in front and is the new head.
	return prev ? list : fresh;
}

extern "C" OrvaegList *
orvaeg_g_list_sort (OrvaegList *list, OrvaegCompareFunc func)
{
	if (!list || !list->next)
		return list;
	list = sort_chain (list, func);
	// The sort left the prev links stale, so one pass sets them again, beginning with NULL for the
	// new head.
	OrvaegList *prev = NULL;
	for (OrvaegList *node = list; node; node = node->next) {
		node->prev = prev;
		prev = node;
	}
	return list;
}

/* ------------------------------------------------------------------------------------- */
/* OrvaegSList                                                                           */
/* ------------------------------------------------------------------------------------- */

extern "C" OrvaegSList *
orvaeg_g_slist_alloc (void)
{
	return (OrvaegSList *) orvaeg_malloc0 (sizeof (OrvaegSList));
}

extern "C" void
orvaeg_g_slist_free_1 (OrvaegSList *list)
{
	orvaeg_g_free (list);
}

// Frees the nodes from here on, not their data.
extern "C" void
orvaeg_g_slist_free (OrvaegSList *list)
{
	while (list) {
		OrvaegSList *next = list->next;
		orvaeg_g_free (list);
		list = next;
	}
}

// Links forwards only; the caller must store the result in the predecessor's next or use it as the
// head.
static OrvaegSList *
new_slist_node (gpointer data, OrvaegSList *next)
{
	OrvaegSList *node = orvaeg_g_slist_alloc ();
	node->data = data;
	node->next = next;
	return node;
}

extern "C" OrvaegSList *
orvaeg_g_slist_prepend (OrvaegSList *list, gpointer data)
{
	return new_slist_node (data, list);
}

extern "C" OrvaegSList *
orvaeg_g_slist_append (OrvaegSList *list, gpointer data)
{
	OrvaegSList *node = new_slist_node (data, NULL);
	if (!list)
		return node;
	orvaeg_g_slist_last (list)->next = node;
	return list;
}

extern "C" OrvaegSList *
orvaeg_g_slist_insert_before (OrvaegSList *list, OrvaegSList *sibling,
        gpointer data)
{
	// Handled apart because no predecessor exists whose link could be changed. An empty list
	// ignores sibling altogether.
	if (!list || sibling == list)
		return new_slist_node (data, list);
	/* A sibling that is NULL or not in the list leaves us at the last node: append. */
	OrvaegSList *prev = list;
	while (prev->next && prev->next != sibling)
		prev = prev->next;
	prev->next = new_slist_node (data, prev->next);
	return list;
}

// A NULL list2 is harmless, as it stores the NULL that is already at the end.
extern "C" OrvaegSList *
orvaeg_g_slist_concat (OrvaegSList *list1, OrvaegSList *list2)
{
	if (!list1)
		return list2;
	orvaeg_g_slist_last (list1)->next = list2;
	return list1;
}

extern "C" OrvaegSList *
orvaeg_g_slist_last (OrvaegSList *list)
{
	return chain_last (list);
}

extern "C" guint
orvaeg_g_slist_length (OrvaegSList *list)
{
	return chain_length (list);
}

extern "C" OrvaegSList *
orvaeg_g_slist_find (OrvaegSList *list, gconstpointer data)
{
	return chain_find (list, data);
}

extern "C" OrvaegSList *
orvaeg_g_slist_find_custom (OrvaegSList *list, gconstpointer data,
        OrvaegCompareFunc func)
{
	return chain_find_custom (list, data, func);
}

extern "C" gint
orvaeg_g_slist_index (OrvaegSList *list, gconstpointer data)
{
	return chain_index (list, data);
}

extern "C" OrvaegSList *
orvaeg_g_slist_nth (OrvaegSList *list, guint n)
{
	return chain_nth (list, n);
}

extern "C" gpointer
orvaeg_g_slist_nth_data (OrvaegSList *list, guint n)
{
	OrvaegSList *node = orvaeg_g_slist_nth (list, n);
	return node ? node->data : NULL;
}

/* Unlinks the first node holding data (or being link, when by_link); returns the head and
 * stores the unlinked node, or NULL when there was none. */
static OrvaegSList *
slist_unlink (OrvaegSList *list, gconstpointer what, bool by_link,
        OrvaegSList **out)
{
	// slot is the address of the link leading to the current node, at first the local head
	// variable. Writing through it removes the first node and an inner one in the same way.
	OrvaegSList **slot = &list;
	while (*slot) {
		OrvaegSList *node = *slot;
		if (by_link ? node == what : node->data == what) {
			*slot = node->next;
			// Detached from the rest, so freeing the node as a list cannot touch the remaining
			// nodes.
			node->next = NULL;
			*out = node;
			return list;
		}
		slot = &node->next;
	}
	*out = NULL;
	return list;
}

extern "C" OrvaegSList *
orvaeg_g_slist_remove (OrvaegSList *list, gconstpointer data)
{
	OrvaegSList *node;
	list = slist_unlink (list, data, false, &node);
	// node is NULL when nothing matched, and then the free does nothing.
	orvaeg_g_free (node);
	return list;
}

extern "C" OrvaegSList *
orvaeg_g_slist_remove_all (OrvaegSList *list, gconstpointer data)
{
	OrvaegSList **slot = &list;
	while (*slot) {
		OrvaegSList *node = *slot;
		if (node->data == data) {
			*slot = node->next;
			orvaeg_g_free (node);
		} else {
			// Advance only past a node that stays. After a removal slot already leads to the
			// successor, so runs of matching nodes are all removed.
			slot = &node->next;
		}
	}
	return list;
}

// The unlinked node is not freed and remains the caller's. A link that is not in the list changes
// nothing.
extern "C" OrvaegSList *
orvaeg_g_slist_remove_link (OrvaegSList *list, OrvaegSList *link)
{
	OrvaegSList *node;
	return slist_unlink (list, link, true, &node);
}

extern "C" OrvaegSList *
orvaeg_g_slist_delete_link (OrvaegSList *list, OrvaegSList *link)
{
	OrvaegSList *node;
	list = slist_unlink (list, link, true, &node);
	/* Freed even when it was not in the list. */
	orvaeg_g_free (link);
	return list;
}

// Turns each next link round to the node before it. For 1,2,3 prev grows as 1, then 2,1, then
// 3,2,1.
extern "C" OrvaegSList *
orvaeg_g_slist_reverse (OrvaegSList *list)
{
	OrvaegSList *prev = NULL;
	while (list) {
		OrvaegSList *next = list->next;
		list->next = prev;
		prev = list;
		list = next;
	}
	return prev;
}

extern "C" OrvaegSList *
orvaeg_g_slist_copy (OrvaegSList *list)
{
	OrvaegSList *copy = NULL;
	// Address of the link the next copy goes into, at first the result itself, so order is kept
	// without walking to the end.
	OrvaegSList **tail = &copy;
	for (; list; list = list->next) {
		*tail = new_slist_node (list->data, NULL);
		tail = &(*tail)->next;
	}
	return copy;
}

extern "C" void
orvaeg_g_slist_foreach (OrvaegSList *list, OrvaegFunc func, gpointer user_data)
{
	while (list) {
		// Fetched first so that func may free the current node.
		OrvaegSList *next = list->next;
		func (list->data, user_data);
		list = next;
	}
}

extern "C" OrvaegSList *
orvaeg_g_slist_insert_sorted (OrvaegSList *list, gpointer data,
        OrvaegCompareFunc func)
{
	if (!func)
		return list;
	// Stops at the link to the first greater item, or at the final NULL. The new node goes after
	// equal items, and the head is updated through the same write.
	OrvaegSList **slot = &list;
	while (*slot && func ((*slot)->data, data) <= 0)
		slot = &(*slot)->next;
	*slot = new_slist_node (data, *slot);
	return list;
}

extern "C" OrvaegSList *
orvaeg_g_slist_sort (OrvaegSList *list, OrvaegCompareFunc func)
{
	if (!list || !list->next)
		return list;
	// No prev links to repair here, so the sorted chain is returned directly.
	return sort_chain (list, func);
}
