// Lock-free ordered set of nodes keyed by an unsigned pointer-sized integer, protected by
// hazard pointers. Nodes are embedded at the start of the records kept in the set.
#pragma once

#include "hazard-pointer.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaLinkedListSetNode OrvaLinkedListSetNode;
struct _OrvaLinkedListSetNode {
	OrvaLinkedListSetNode *volatile next; // lowest bit: logically deleted
	uintptr_t key;
};

typedef struct {
	OrvaLinkedListSetNode *volatile head; // laid out like a node's next link
	OrvaHazardousFreeFunc free_node_func;
} OrvaLinkedListSet;

static inline gpointer
orva_lls_pointer_unmask (gpointer p)
{
	return (gpointer) ((uintptr_t) p & ~(uintptr_t) 3);
}

static inline uintptr_t
orva_lls_pointer_get_mark (gpointer p)
{
	return (uintptr_t) p & 1;
}

void orva_lls_init (OrvaLinkedListSet *list, OrvaHazardousFreeFunc free_node_func);
gboolean orva_lls_find (OrvaLinkedListSet *list, OrvaThreadHazard *hp, uintptr_t key);
gboolean orva_lls_insert (OrvaLinkedListSet *list, OrvaThreadHazard *hp, OrvaLinkedListSetNode *value);
gboolean orva_lls_remove (OrvaLinkedListSet *list, OrvaThreadHazard *hp, OrvaLinkedListSetNode *value);

gpointer get_hazardous_pointer_with_mask (gpointer volatile *pp, OrvaThreadHazard *hp, int hazard_index);

ORVAEG_END_DECLS
