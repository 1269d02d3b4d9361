// Lock-free linked-list set: slot 2 holds the predecessor, slot 1 the current node, slot 0 its
// successor, and the operations leave them so for the caller.
#include "linked-list-set.h"

#include "thread-checks.h"

// Keeps a sorted linked list that threads change by compare-and-swap instead of locking.
// orva_lls_find does the shared work: it walks to the first key not below the wanted one, unlinks
// marked nodes on the way and leaves the neighbours in the hazard slots, from which insert and
// remove take them. A removal marks the node's own next link before unlinking the node, so that no
// insert can attach behind a dying node.
static inline void
full_fence ()
{
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
}

static inline gboolean
cas_link (OrvaLinkedListSetNode *volatile *link, gpointer expected, gpointer desired)
{
	OrvaLinkedListSetNode *e = (OrvaLinkedListSetNode *) expected;
	return __atomic_compare_exchange_n ((OrvaLinkedListSetNode **) link, &e, (OrvaLinkedListSetNode *) desired, false,
	        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

extern "C" gpointer
get_hazardous_pointer_with_mask (gpointer volatile *pp, OrvaThreadHazard *hp, int hazard_index)
{
	if (!hp)
		return __atomic_load_n (pp, __ATOMIC_ACQUIRE);
	orvaeg_assert ((hazard_index) >= 0 && (hazard_index) < HAZARD_POINTER_COUNT);
	gpointer p = __atomic_load_n (pp, __ATOMIC_ACQUIRE);
	for (;;) {
		// Scans compare plain addresses, so the slot gets the unmarked one while the caller gets
		// the raw value: a link of 0x1001 puts 0x1000 in the slot and returns 0x1001.
		hp->hazard_pointers [hazard_index] = orva_lls_pointer_unmask (p);
		full_fence ();
		gpointer again = __atomic_load_n (pp, __ATOMIC_ACQUIRE);
		if (again == p)
			return p;
		hp->hazard_pointers [hazard_index] = NULL;
		p = again;
	}
}

extern "C" void
orva_lls_init (OrvaLinkedListSet *list, OrvaHazardousFreeFunc free_node_func)
{
	list->head = NULL;
	list->free_node_func = free_node_func;
}

extern "C" gboolean
orva_lls_find (OrvaLinkedListSet *list, OrvaThreadHazard *hp, uintptr_t key)
{
	OrvaLinkedListSetNode *cur, *next;
	OrvaLinkedListSetNode *volatile *prev;
	uintptr_t cur_key;

try_again:
	prev = &list->head;
	// The set record stands in for the predecessor of the first node.
	orva_hazard_pointer_set (hp, 2, list);
	full_fence ();
	cur = (OrvaLinkedListSetNode *) get_hazardous_pointer_with_mask ((gpointer volatile *) prev, hp, 1);

	for (;;) {
		if (cur == NULL)
			return FALSE;

		next = (OrvaLinkedListSetNode *) get_hazardous_pointer_with_mask ((gpointer volatile *) &cur->next, hp, 0);
		cur_key = cur->key;
		__atomic_thread_fence (__ATOMIC_ACQUIRE);
		// If cur was unlinked or the predecessor was itself marked, the link no longer equals cur
		// and the walk cannot go on from here.
		if (__atomic_load_n (prev, __ATOMIC_ACQUIRE) != cur)
			goto try_again;

		if (!orva_lls_pointer_get_mark (next)) {
			// With keys 10, 20 and 30, a search for 25 stops at 30 and returns FALSE with 20 in
			// slot 2 and 30 in slot 1, just where 25 belongs.
			if (cur_key >= key)
				return cur_key == key;
			prev = &cur->next;
			orva_hazard_pointer_set (hp, 2, cur);
		} else {
			next = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (next);
			if (!cas_link (prev, cur, next))
				goto try_again;
			full_fence ();
			// Left set, this thread's own slot would make the free below find cur hazardous and
			// queue it.
			orva_hazard_pointer_clear (hp, 1);
			if (list->free_node_func)
				orva_thread_hazardous_free_or_queue (cur, list->free_node_func, FALSE, TRUE);
		}
		cur = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (next);
		// The node is still in slot 0 while it is copied to slot 1, so it is never unprotected in
		// between.
		orva_hazard_pointer_set (hp, 1, cur);
		full_fence ();
	}
}

extern "C" gboolean
orva_lls_insert (OrvaLinkedListSet *list, OrvaThreadHazard *hp, OrvaLinkedListSetNode *value)
{
	OrvaLinkedListSetNode *cur;
	OrvaLinkedListSetNode *volatile *prev;

	// The node's fields must be visible before it is published.
	full_fence ();
	for (;;) {
		if (orva_lls_find (list, hp, value->key))
			return FALSE;
		cur = (OrvaLinkedListSetNode *) hp->hazard_pointers [1];
		prev = (OrvaLinkedListSetNode *volatile *) hp->hazard_pointers [2];

		value->next = cur;
		// Once linked, the node can be removed by another thread at once; slot 0 keeps its memory
		// for the caller.
		orva_hazard_pointer_set (hp, 0, value);
		full_fence ();
		if (cas_link (prev, cur, value))
			return TRUE;
	}
}

extern "C" gboolean
orva_lls_remove (OrvaLinkedListSet *list, OrvaThreadHazard *hp, OrvaLinkedListSetNode *value)
{
	OrvaLinkedListSetNode *cur, *next;
	OrvaLinkedListSetNode *volatile *prev;

	for (;;) {
		if (!orva_lls_find (list, hp, value->key))
			return FALSE;

		next = (OrvaLinkedListSetNode *) hp->hazard_pointers [0];
		cur = (OrvaLinkedListSetNode *) hp->hazard_pointers [1];
		prev = (OrvaLinkedListSetNode *volatile *) hp->hazard_pointers [2];

		orvaeg_assert (cur == value);

		// Setting the mark decides who removes the node. The swap fails if another remover was
		// first or the successor changed, and the search is repeated.
		if (!cas_link (&cur->next, next, (gpointer) ((uintptr_t) next | 1)))
			continue;

		full_fence ();
		if (cas_link (prev, cur, orva_lls_pointer_unmask (next))) {
			full_fence ();
			orva_hazard_pointer_clear (hp, 1);
			if (list->free_node_func)
				orva_thread_hazardous_free_or_queue (value, list->free_node_func, FALSE, TRUE);
		} else {
			// The predecessor's link changed, so a new search unlinks the marked node on its way.
			orva_lls_find (list, hp, value->key);
		}
		return TRUE;
	}
}
