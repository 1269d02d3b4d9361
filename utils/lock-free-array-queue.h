// A lock-free array that grows by pages and never moves its entries, and a stack-ordered queue
// of fixed-size items built on it. Used for the delayed-free queue of the hazard pointers.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaLockFreeArrayChunk OrvaLockFreeArrayChunk;

typedef struct {
	size_t entry_size;
	OrvaLockFreeArrayChunk *chunk_list;
} OrvaLockFreeArray;

typedef struct {
	OrvaLockFreeArray array;
	gint32 num_used_entries;
} OrvaLockFreeArrayQueue;

// Statically initialised queue for payloads of the given size.
#define ORVA_LOCK_FREE_ARRAY_QUEUE_INIT(payload_size) \
	{ \
		{ (payload_size) + sizeof (gint32), NULL }, 0 \
	}

typedef gpointer (*OrvaLockFreeArrayIterateFunc) (int index, gpointer entry, gpointer user_data);

gpointer orva_lock_free_array_nth (OrvaLockFreeArray *arr, int index);
gpointer orva_lock_free_array_iterate (OrvaLockFreeArray *arr, OrvaLockFreeArrayIterateFunc func, gpointer user_data);
void orva_lock_free_array_cleanup (OrvaLockFreeArray *arr);

void orva_lock_free_array_queue_push (OrvaLockFreeArrayQueue *q, gpointer entry_data_ptr);
gboolean orva_lock_free_array_queue_pop (OrvaLockFreeArrayQueue *q, gpointer entry_data_ptr);
void orva_lock_free_array_queue_cleanup (OrvaLockFreeArrayQueue *q);

ORVAEG_END_DECLS
