/*
 * orva-cq.cpp: the thread pool's global queue. Lock-free for any number of producers and
 * consumers: the items live in managed segments of 64 slots, each used once, chained through
 * collector-visible list items whose head and tail are roots.
 */
#include <string.h>

#include "metadata/threads/threadpool.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "io-layer/wapi.h"

// Producers claim a slot by advancing the tail segment's last index with a compare-and-swap, store
// the object, set the slot's state byte and then raise the queue's count. Consumers are gated by
// that count, claim a slot through the head segment's first index and wait for the state byte
// before reading. Slot 63 moves the queue on: its producer appends a segment and its consumer
// advances head. Within a segment both indexes only grow, so no slot is handed out twice.
static OrvaVTable *orvacq_item_vtable;

static inline OrvaCQItem *
segment_of (OrvaMList *item)
{
	return (OrvaCQItem *) orva_mlist_get_data (item);
}

extern "C" OrvaCQItem *
orva_cqitem_alloc (void)
{
	OrvaDomain *root = orva_get_root_domain ();
	if (!orvacq_item_vtable) {
		OrvaClass *klass = orva_class_from_name (orva_defaults.corlib, "System", "OrvaCQItem");
		OrvaVTable *vt = klass ? orva_class_vtable (root, klass) : NULL;
		orvaeg_assert (vt && "orvacq_item_vtable");
		__atomic_store_n (&orvacq_item_vtable, vt, __ATOMIC_RELEASE);
	}
	OrvaCQItem *item = (OrvaCQItem *) orva_object_new_specific (orvacq_item_vtable);
	OrvaArray *items = orva_array_new (root, orva_defaults.object_class, ORVA_CQ_ITEM_SLOTS);
	orva_gc_wbarrier_set_field (&item->obj, &item->items, &items->obj);
	OrvaArray *states = orva_array_new (root, orva_defaults.byte_class, ORVA_CQ_ITEM_SLOTS);
	orva_gc_wbarrier_set_field (&item->obj, &item->states, &states->obj);
	return item;
}

extern "C" OrvaCQ *
orva_cq_create (void)
{
	OrvaCQ *cq = (OrvaCQ *) orvaeg_malloc0 (sizeof (OrvaCQ));
	orva_gc_register_root ((char *) &cq->head, sizeof (gpointer), NULL);
	orva_gc_register_root ((char *) &cq->tail, sizeof (gpointer), NULL);
	// Head and tail start on the same empty segment, so enqueue and dequeue can use either without
	// a null check.
	OrvaMList *first = orva_mlist_alloc (&orva_cqitem_alloc ()->obj);
	orva_gc_wbarrier_generic_store (&cq->head, (OrvaObject *) first);
	orva_gc_wbarrier_generic_store (&cq->tail, (OrvaObject *) first);
	return cq;
}

extern "C" void
orva_cq_destroy (OrvaCQ *cq)
{
	if (!cq)
		return;
	// The queue is not drained: objects still in it merely lose this reference to them.
	orva_gc_bzero_aligned (cq, sizeof (OrvaCQ));
	orva_gc_deregister_root ((char *) &cq->head);
	orva_gc_deregister_root ((char *) &cq->tail);
	orvaeg_g_free (cq);
}

extern "C" gint32
orva_cq_count (OrvaCQ *cq)
{
	return cq ? __atomic_load_n (&cq->count, __ATOMIC_ACQUIRE) : 0;
}

/* The producer that filled the last slot links the next segment; the others wait for it. */
static void
cq_add_node (OrvaCQ *cq)
{
	// A plain read is enough: tail cannot move until the one producer that claimed slot 63 of this
	// segment moves it here.
	OrvaMList *tail = cq->tail;
	OrvaMList *n = orva_mlist_alloc (&orva_cqitem_alloc ()->obj);
	orva_mlist_set_next (tail, n);
	// The link must be visible before the new tail is, because consumers reach the segment through
	// it.
	__sync_synchronize ();
	orva_gc_wbarrier_generic_store_atomic (&cq->tail, (OrvaObject *) n);
}

extern "C" void
orva_cq_enqueue (OrvaCQ *cq, OrvaObject *obj)
{
	if (!cq || !obj)
		return;
	for (;;) {
		OrvaMList *tail = __atomic_load_n (&cq->tail, __ATOMIC_ACQUIRE);
		OrvaCQItem *seg = segment_of (tail);
		gint32 pos;
		while ((pos = __atomic_load_n (&seg->last, __ATOMIC_ACQUIRE)) < ORVA_CQ_ITEM_SLOTS) {
			// A failed swap means another producer took pos; the loop reads last again and tries
			// the next slot.
			if (!__sync_bool_compare_and_swap (&seg->last, pos, pos + 1))
				continue;
			OrvaObject **items = (OrvaObject **) seg->items->vector;
			orva_gc_wbarrier_set_arrayref (seg->items, &items [pos], obj);
			guint8 *states = (guint8 *) seg->states->vector;
			// The release store publishes the item: a consumer that reads 1 here also sees the
			// object stored above.
			__atomic_store_n (&states [pos], 1, __ATOMIC_RELEASE);
			if (pos == ORVA_CQ_ITEM_SLOTS - 1)
				cq_add_node (cq);
			// Counted last, so a count above zero stands for an item already stored, and after
			// slot 63 for a segment already linked.
			__sync_fetch_and_add (&cq->count, 1);
			return;
		}
		/* Full: the winner of the last slot is linking the next segment. */
		SleepEx (0, FALSE);
	}
}

extern "C" gboolean
orva_cq_dequeue (OrvaCQ *cq, OrvaObject **result)
{
	if (!cq || !result)
		return FALSE;
	while (__atomic_load_n (&cq->count, __ATOMIC_ACQUIRE) > 0) {
		OrvaMList *head = __atomic_load_n (&cq->head, __ATOMIC_ACQUIRE);
		OrvaCQItem *seg = segment_of (head);
		gint32 pos = __atomic_load_n (&seg->first, __ATOMIC_ACQUIRE);
		gint32 last = __atomic_load_n (&seg->last, __ATOMIC_ACQUIRE);
		// The count promised an item but this segment has none left to claim: other consumers got
		// there first, or head is about to move. Yield and look at both again.
		if (pos >= last || pos >= ORVA_CQ_ITEM_SLOTS) {
			SleepEx (0, FALSE);
			continue;
		}
		if (!__sync_bool_compare_and_swap (&seg->first, pos, pos + 1))
			continue;
		guint8 *states = (guint8 *) seg->states->vector;
		/* The producer of this slot may not have stored its item yet. */
		while (__atomic_load_n (&states [pos], __ATOMIC_ACQUIRE) != 1)
			SleepEx (0, FALSE);
		OrvaObject **items = (OrvaObject **) seg->items->vector;
		*result = items [pos];
		// Cleared so that the used segment does not keep the object alive.
		items [pos] = NULL;
		states [pos] = 0;
		if (pos == ORVA_CQ_ITEM_SLOTS - 1) {
			OrvaMList *next;
			// The producer of slot 63 publishes its item before it links the next segment, so the
			// link may still be missing here.
			while (!(next = orva_mlist_next (head)))
				SleepEx (0, FALSE);
			orva_gc_wbarrier_generic_store_atomic (&cq->head, (OrvaObject *) next);
			orva_mlist_set_next (head, NULL);
		}
		__sync_fetch_and_sub (&cq->count, 1);
		return TRUE;
	}
	return FALSE;
}
