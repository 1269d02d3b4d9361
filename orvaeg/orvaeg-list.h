/*
 * orvaeg-list.h: doubly (OrvaegList) and singly (OrvaegSList) linked lists of data words.
 * Included by orvaeg.h; do not include directly.
 *
 * A list is the pointer to its first node; NULL is the empty list. Every call that can
 * change the first node returns the new first node. Lists never own their data.
 */
#ifndef ORVAEG_LIST_H
#define ORVAEG_LIST_H

ORVAEG_BEGIN_DECLS

typedef struct _OrvaegList OrvaegList;
/* Nodes are plain heap blocks with no separate list header, so length and last node are found by
   walking. */
struct _OrvaegList {
	gpointer data;
	OrvaegList *next;
	/* NULL in the first node. For neighbours a and b, a->next == b and b->prev == a must both
	   hold, since unlinking relies on the two links alone. */
	OrvaegList *prev;
};

/* Without a back link, unlinking a node or inserting before one needs a walk from the head to find
   its predecessor. */
typedef struct _OrvaegSList OrvaegSList;
struct _OrvaegSList {
	gpointer data;
	OrvaegSList *next;
};

OrvaegList *orvaeg_g_list_alloc (void);
void orvaeg_g_list_free_1 (OrvaegList *list);
/* The stored data is left alone; free it beforehand if nothing else refers to it. */
void orvaeg_g_list_free (OrvaegList *list);
OrvaegList *orvaeg_g_list_prepend (OrvaegList *list, gpointer data);
/* Walks to the end on each call. To build a long list, prepend the items and reverse once. */
OrvaegList *orvaeg_g_list_append (OrvaegList *list, gpointer data);
OrvaegList *orvaeg_g_list_insert_before (OrvaegList *list, OrvaegList *sibling, gpointer data);
OrvaegList *orvaeg_g_list_concat (OrvaegList *list1, OrvaegList *list2);
OrvaegList *orvaeg_g_list_last (OrvaegList *list);
OrvaegList *orvaeg_g_list_first (OrvaegList *list);
guint orvaeg_g_list_length (OrvaegList *list);
/* Matches by pointer equality; use the custom variant to compare contents. */
OrvaegList *orvaeg_g_list_find (OrvaegList *list, gconstpointer data);
OrvaegList *orvaeg_g_list_find_custom (OrvaegList *list, gconstpointer data, OrvaegCompareFunc func);
/* Returns -1 when data is not found. */
gint orvaeg_g_list_index (OrvaegList *list, gconstpointer data);
OrvaegList *orvaeg_g_list_nth (OrvaegList *list, guint n);
gpointer orvaeg_g_list_nth_data (OrvaegList *list, guint n);
OrvaegList *orvaeg_g_list_remove (OrvaegList *list, gconstpointer data);
OrvaegList *orvaeg_g_list_remove_all (OrvaegList *list, gconstpointer data);
/* Unlinks without freeing, whereas delete_link also frees the node. */
OrvaegList *orvaeg_g_list_remove_link (OrvaegList *list, OrvaegList *link);
OrvaegList *orvaeg_g_list_delete_link (OrvaegList *list, OrvaegList *link);
OrvaegList *orvaeg_g_list_reverse (OrvaegList *list);
/* Shallow: the copy has its own nodes but shares the data. */
OrvaegList *orvaeg_g_list_copy (OrvaegList *list);
void orvaeg_g_list_foreach (OrvaegList *list, OrvaegFunc func, gpointer user_data);
/* Expects a list already ordered by the same func. */
OrvaegList *orvaeg_g_list_insert_sorted (OrvaegList *list, gpointer data, OrvaegCompareFunc func);
OrvaegList *orvaeg_g_list_sort (OrvaegList *list, OrvaegCompareFunc func);

OrvaegSList *orvaeg_g_slist_alloc (void);
void orvaeg_g_slist_free_1 (OrvaegSList *list);
void orvaeg_g_slist_free (OrvaegSList *list);
OrvaegSList *orvaeg_g_slist_prepend (OrvaegSList *list, gpointer data);
OrvaegSList *orvaeg_g_slist_append (OrvaegSList *list, gpointer data);
/* A sibling that is NULL or not found means append. */
OrvaegSList *orvaeg_g_slist_insert_before (OrvaegSList *list, OrvaegSList *sibling, gpointer data);
OrvaegSList *orvaeg_g_slist_concat (OrvaegSList *list1, OrvaegSList *list2);
OrvaegSList *orvaeg_g_slist_last (OrvaegSList *list);
guint orvaeg_g_slist_length (OrvaegSList *list);
OrvaegSList *orvaeg_g_slist_find (OrvaegSList *list, gconstpointer data);
OrvaegSList *orvaeg_g_slist_find_custom (OrvaegSList *list, gconstpointer data,
        OrvaegCompareFunc func);
gint orvaeg_g_slist_index (OrvaegSList *list, gconstpointer data);
OrvaegSList *orvaeg_g_slist_nth (OrvaegSList *list, guint n);
/* NULL may mean out of range or a stored NULL. */
gpointer orvaeg_g_slist_nth_data (OrvaegSList *list, guint n);
OrvaegSList *orvaeg_g_slist_remove (OrvaegSList *list, gconstpointer data);
OrvaegSList *orvaeg_g_slist_remove_all (OrvaegSList *list, gconstpointer data);
OrvaegSList *orvaeg_g_slist_remove_link (OrvaegSList *list, OrvaegSList *link);
/* Frees link even if the list does not contain it. */
OrvaegSList *orvaeg_g_slist_delete_link (OrvaegSList *list, OrvaegSList *link);
OrvaegSList *orvaeg_g_slist_reverse (OrvaegSList *list);
OrvaegSList *orvaeg_g_slist_copy (OrvaegSList *list);
void orvaeg_g_slist_foreach (OrvaegSList *list, OrvaegFunc func, gpointer user_data);
OrvaegSList *orvaeg_g_slist_insert_sorted (OrvaegSList *list, gpointer data,
        OrvaegCompareFunc func);
/* Stable, and reuses the existing nodes. */
OrvaegSList *orvaeg_g_slist_sort (OrvaegSList *list, OrvaegCompareFunc func);

ORVAEG_END_DECLS

#endif /* ORVAEG_LIST_H */
