/*
 * reference-queue.h: objects watched weakly, with a callback run for each of them on the
 * finalizer thread once the object is gone.
 */
#ifndef ORVA_METADATA_REFERENCE_QUEUE_H
#define ORVA_METADATA_REFERENCE_QUEUE_H

#include "metadata/gc/gc-services.h"

ORVAEG_BEGIN_DECLS

typedef void (*OrvaReferenceQueueCallback) (void *user_data);

typedef struct _OrvaRefQueueEntry OrvaRefQueueEntry;
struct _OrvaRefQueueEntry {
	guint32 gchandle;
	OrvaDomain *domain;
	void *user_data;
	OrvaRefQueueEntry *next;
};

typedef struct _OrvaReferenceQueue OrvaReferenceQueue;
struct _OrvaReferenceQueue {
	OrvaRefQueueEntry *volatile queue;
	OrvaReferenceQueueCallback callback;
	OrvaReferenceQueue *next;
	volatile gboolean should_be_deleted;
};

OrvaReferenceQueue *orva_gc_reference_queue_new (OrvaReferenceQueueCallback callback);
gboolean orva_gc_reference_queue_add (OrvaReferenceQueue *queue, OrvaObject *obj, void *user_data);
void orva_gc_reference_queue_free (OrvaReferenceQueue *queue);

/* Finalizer-thread side. */
void orva_gc_reference_queues_init (void);
void orva_gc_reference_queues_process_all (void);
void orva_gc_reference_queues_clear_for_domain (OrvaDomain *domain);
void orva_gc_reference_queues_shutdown (void);

ORVAEG_END_DECLS

#endif
