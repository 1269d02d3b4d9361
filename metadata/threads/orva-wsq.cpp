/*
 * orva-wsq.cpp: a worker's own queue. The owner pushes and pops at the tail without the lock while
 * there is room; thieves take from the head under the lock, which the owner also takes to grow the
 * array and to settle the race for the last item.
 */
#include <pthread.h>
#include <string.h>

#include "metadata/threads/threadpool.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"

// Gives a thread its own double-ended work queue, found through a pthread key, so init must come
// before create, and push and pop act on the calling thread's queue. The head and tail indexes
// keep running and are masked into slots. Once the queue exists, tail is written by its owner
// alone and head only under the lock. Pop and steal each move their own index first and then read
// the other's, so at least one side notices a contest for the last item.
#define INITIAL_LENGTH 32

static pthread_key_t wsq_tlskey;
// Stays FALSE if the key could not be created; create then answers NULL, and push and pop answer
// FALSE.
static gboolean wsq_tlskey_inited;

extern "C" void
orva_wsq_init (void)
{
	if (wsq_tlskey_inited)
		return;
	if (pthread_key_create (&wsq_tlskey, NULL) == 0)
		wsq_tlskey_inited = TRUE;
}

extern "C" void
orva_wsq_cleanup (void)
{
	if (!wsq_tlskey_inited)
		return;
	pthread_key_delete (wsq_tlskey);
	wsq_tlskey_inited = FALSE;
}

static OrvaWSQ *
own_queue (void)
{
	return wsq_tlskey_inited ? (OrvaWSQ *) pthread_getspecific (wsq_tlskey) : NULL;
}

static inline OrvaObject **
slots (OrvaArray *queue)
{
	return (OrvaObject **) queue->vector;
}

extern "C" OrvaWSQ *
orva_wsq_create (void)
{
	static OrvaClass *tmp_klass;
	if (!wsq_tlskey_inited)
		return NULL;
	if (!tmp_klass) {
		tmp_klass = orva_array_class_get (orva_defaults.object_class, 1);
		orvaeg_assert (tmp_klass && "tmp_klass");
	}
	/* A collector block, not a root range of its own: the pool keeps it alive from its array of
	 * queues, which one root reaches, however many workers there are. */
	OrvaWSQ *wsq = (OrvaWSQ *) orva_gc_alloc_fixed (sizeof (OrvaWSQ), NULL);
	memset (wsq, 0, sizeof (OrvaWSQ));
	// The length must be a power of two for the mask to work: with 32 slots the mask is 31, and
	// index 35 falls on slot 3.
	wsq->mask = INITIAL_LENGTH - 1;
	OrvaArray *queue = orva_array_new (orva_get_root_domain (), orva_defaults.object_class, INITIAL_LENGTH);
	orva_gc_wbarrier_generic_store (&wsq->queue, &queue->obj);
	// One permit makes the semaphore a mutex between the owner and the thieves.
	orva_sem_init (&wsq->lock, 1);
	if (pthread_setspecific (wsq_tlskey, wsq) != 0) {
		orva_wsq_destroy (wsq);
		return NULL;
	}
	return wsq;
}

extern "C" gint32
orva_wsq_count (OrvaWSQ *wsq)
{
	if (!wsq)
		return 0;
	// A snapshot taken without the lock, so it may be out of date as soon as it is returned.
	return (__atomic_load_n (&wsq->tail, __ATOMIC_ACQUIRE) - __atomic_load_n (&wsq->head, __ATOMIC_ACQUIRE)) &
	        wsq->mask;
}

extern "C" void
orva_wsq_destroy (OrvaWSQ *wsq)
{
	if (!wsq || !wsq->queue)
		return;
	// The caller must have emptied the queue first.
	orvaeg_assert (orva_wsq_count (wsq) == 0);
	orva_sem_destroy (&wsq->lock);
	orva_gc_bzero_aligned (wsq, sizeof (OrvaWSQ));
	if (wsq_tlskey_inited && pthread_getspecific (wsq_tlskey) == wsq)
		pthread_setspecific (wsq_tlskey, NULL);
	orva_gc_free_fixed (wsq);
}

extern "C" gboolean
orva_wsq_local_push (void *obj)
{
	if (!obj)
		return FALSE;
	OrvaWSQ *wsq = own_queue ();
	if (!wsq)
		return FALSE;
	gint32 tail = wsq->tail;
	// At most mask items fit, 31 of 32 slots. The spare one keeps a push out of the slot that a
	// thief has claimed but not yet emptied.
	if (tail < wsq->head + wsq->mask) {
		OrvaArray *queue = wsq->queue;
		orva_gc_wbarrier_set_arrayref (queue, &slots (queue) [tail & wsq->mask], (OrvaObject *) obj);
		// Stored after the item, so a thief that sees the new tail also sees the object.
		__atomic_store_n (&wsq->tail, tail + 1, __ATOMIC_RELEASE);
		return TRUE;
	}
	orva_sem_wait (&wsq->lock, FALSE);
	// Thieves may have moved head since the unlocked test, so the count is taken again and the
	// array grows only if it is still full.
	gint32 head = wsq->head;
	gint32 count = tail - head;
	if (count >= wsq->mask) {
		gint32 length = wsq->mask + 1;
		OrvaArray *old = wsq->queue;
		OrvaArray *grown = orva_array_new (orva_get_root_domain (), orva_defaults.object_class, length * 2);
		// Copies in queue order from head, so the items start at slot 0. With head 5 and tail 36,
		// old slots 5 to 31 and then 0 to 3 become 0 to 30, and the new item goes to 31.
		for (gint32 i = 0; i < length; i++)
			orva_gc_wbarrier_set_arrayref (grown, &slots (grown) [i], slots (old) [(head + i) & wsq->mask]);
		orva_gc_bzero_aligned (slots (old), sizeof (gpointer) * length);
		orva_gc_wbarrier_generic_store (&wsq->queue, &grown->obj);
		wsq->head = 0;
		tail = count;
		wsq->mask = wsq->mask * 2 + 1;
	}
	OrvaArray *queue = wsq->queue;
	orva_gc_wbarrier_set_arrayref (queue, &slots (queue) [tail & wsq->mask], (OrvaObject *) obj);
	__atomic_store_n (&wsq->tail, tail + 1, __ATOMIC_RELEASE);
	orva_sem_post (&wsq->lock);
	return TRUE;
}

extern "C" gboolean
orva_wsq_local_pop (void **ptr)
{
	if (!ptr)
		return FALSE;
	OrvaWSQ *wsq = own_queue ();
	if (!wsq)
		return FALSE;
	gint32 tail = wsq->tail;
	if (__atomic_load_n (&wsq->head, __ATOMIC_ACQUIRE) >= tail)
		return FALSE;
	tail--;
	// Claims the item before head is read again; a thief does the reverse with head, and the
	// sequentially consistent order keeps both from missing each other's claim.
	__atomic_exchange_n (&wsq->tail, tail, __ATOMIC_SEQ_CST);
	if (tail >= __atomic_load_n (&wsq->head, __ATOMIC_SEQ_CST)) {
		OrvaObject **slot = &slots (wsq->queue) [tail & wsq->mask];
		*ptr = *slot;
		*slot = NULL;
		return TRUE;
	}
	// A thief has head moved past this item. Waiting for the lock lets it finish, after which head
	// tells whether it kept the item or backed off. With head 4 and tail 5, head 5 now means it
	// was stolen, 4 that it is still here.
	orva_sem_wait (&wsq->lock, FALSE);
	gboolean taken = FALSE;
	if (tail < wsq->head) {
		/* A thief took the last item. */
		wsq->tail = tail + 1;
	} else {
		OrvaObject **slot = &slots (wsq->queue) [tail & wsq->mask];
		*ptr = *slot;
		*slot = NULL;
		taken = TRUE;
	}
	orva_sem_post (&wsq->lock);
	return taken;
}

extern "C" void
orva_wsq_try_steal (OrvaWSQ *wsq, void **ptr, guint32 ms_timeout)
{
	// The result comes back only through ptr, which must hold NULL on entry; it stays NULL when
	// nothing was stolen.
	if (!wsq || !ptr || *ptr || !wsq_tlskey_inited)
		return;
	if (pthread_getspecific (wsq_tlskey) == wsq)
		return;
	if (orva_sem_timedwait (&wsq->lock, ms_timeout, FALSE) != 0)
		return;
	gint32 head = wsq->head;
	// The claim comes before the look at tail, so an owner popping the same item sees it and falls
	// back to the lock.
	__atomic_exchange_n (&wsq->head, head + 1, __ATOMIC_SEQ_CST);
	if (head < __atomic_load_n (&wsq->tail, __ATOMIC_SEQ_CST)) {
		OrvaObject **slot = &slots (wsq->queue) [head & wsq->mask];
		*ptr = *slot;
		*slot = NULL;
	} else {
		// Empty, or the owner claimed the item first: withdraw the claim before the lock is
		// released.
		wsq->head = head;
	}
	orva_sem_post (&wsq->lock);
}
