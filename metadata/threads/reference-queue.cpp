/*
 * reference-queue.cpp: reference queues. Any thread pushes an entry (a weak handle that tracks
 * resurrection, the object's domain and the user data) at the head of a queue without a lock;
 * only the finalizer thread (or the shutting-down thread once the finalizer thread ended)
 * removes entries, calling the queue's callback for each object that is gone. A freed queue is
 * only marked: the finalizer thread drains it, calling back every remaining entry, and frees it.
 */
#include "reference-queue.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/threads/thread-internals.h"

static WapiCriticalSection reference_queue_mutex;
/* Newest first. */
static OrvaReferenceQueue *ref_queues;

extern "C" void
orva_gc_reference_queues_init (void)
{
	InitializeCriticalSection (&reference_queue_mutex);
}

extern "C" OrvaReferenceQueue *
orva_gc_reference_queue_new (OrvaReferenceQueueCallback callback)
{
	OrvaReferenceQueue *queue = (OrvaReferenceQueue *) orvaeg_malloc0 (sizeof (OrvaReferenceQueue));
	queue->callback = callback;
	EnterCriticalSection (&reference_queue_mutex);
	queue->next = ref_queues;
	ref_queues = queue;
	LeaveCriticalSection (&reference_queue_mutex);
	return queue;
}

extern "C" gboolean
orva_gc_reference_queue_add (OrvaReferenceQueue *queue, OrvaObject *obj, void *user_data)
{
	if (queue->should_be_deleted)
		return FALSE;
	OrvaRefQueueEntry *entry = (OrvaRefQueueEntry *) orvaeg_malloc0 (sizeof (OrvaRefQueueEntry));
	entry->domain = orva_object_get_domain (obj);
	entry->user_data = user_data;
	entry->gchandle = orva_gchandle_new_weakref (obj, TRUE);
	/* The finalization round keeps the handle readable until the object is really gone. */
	orva_object_register_finalizer (obj);

	OrvaRefQueueEntry *head;
	do {
		head = __atomic_load_n (&queue->queue, __ATOMIC_ACQUIRE);
		entry->next = head;
	} while (!__sync_bool_compare_and_swap (&queue->queue, head, entry));
	return TRUE;
}

extern "C" void
orva_gc_reference_queue_free (OrvaReferenceQueue *queue)
{
	queue->should_be_deleted = TRUE;
}

/* Pushes only ever change the head link, so a failed swap means new entries arrived in front:
 * search on from the same link. */
static void
unlink_entry (OrvaRefQueueEntry *volatile *link, OrvaRefQueueEntry *entry)
{
	for (;;) {
		while (*link != entry)
			link = &(*link)->next;
		if (__sync_bool_compare_and_swap (link, entry, entry->next))
			return;
	}
}

static void
drop_entry (OrvaReferenceQueue *queue, OrvaRefQueueEntry *volatile *link, OrvaRefQueueEntry *entry)
{
	orva_gchandle_free (entry->gchandle);
	unlink_entry (link, entry);
	queue->callback (entry->user_data);
	orvaeg_g_free (entry);
}

static void
process_queue (OrvaReferenceQueue *queue)
{
	OrvaRefQueueEntry *volatile *link = &queue->queue;
	while (*link) {
		OrvaRefQueueEntry *entry = *link;
		if (queue->should_be_deleted || !orva_gchandle_get_target (entry->gchandle))
			drop_entry (queue, link, entry);
		else
			link = &entry->next;
	}
}

extern "C" void
orva_gc_reference_queues_process_all (void)
{
	for (OrvaReferenceQueue *queue = __atomic_load_n (&ref_queues, __ATOMIC_ACQUIRE); queue; queue = queue->next)
		process_queue (queue);

restart:
	EnterCriticalSection (&reference_queue_mutex);
	for (OrvaReferenceQueue **link = &ref_queues; *link;) {
		OrvaReferenceQueue *queue = *link;
		if (!queue->should_be_deleted) {
			link = &queue->next;
			continue;
		}
		if (queue->queue) {
			/* No callback runs under the lock. */
			LeaveCriticalSection (&reference_queue_mutex);
			process_queue (queue);
			goto restart;
		}
		*link = queue->next;
		orvaeg_g_free (queue);
	}
	LeaveCriticalSection (&reference_queue_mutex);
}

/* The domain's objects are going whether or not they are alive: every entry of the domain is
 * called back now. */
extern "C" void
orva_gc_reference_queues_clear_for_domain (OrvaDomain *domain)
{
	for (OrvaReferenceQueue *queue = __atomic_load_n (&ref_queues, __ATOMIC_ACQUIRE); queue; queue = queue->next) {
		OrvaRefQueueEntry *volatile *link = &queue->queue;
		while (*link) {
			OrvaRefQueueEntry *entry = *link;
			if (entry->domain == domain)
				drop_entry (queue, link, entry);
			else
				link = &entry->next;
		}
	}
}

/* Runtime clean-up: every queue is freed, each remaining entry called back first. */
extern "C" void
orva_gc_reference_queues_shutdown (void)
{
	EnterCriticalSection (&reference_queue_mutex);
	for (OrvaReferenceQueue *queue = ref_queues; queue; queue = queue->next)
		queue->should_be_deleted = TRUE;
	LeaveCriticalSection (&reference_queue_mutex);
	orva_gc_reference_queues_process_all ();
}
