// Lock-free page-chunked array and the queue on top of it.
#include "lock-free-array-queue.h"

#include "orva-mmap.h"
#include "thread-checks.h"

// Stores fixed-size entries in a chain of page-sized chunks that grows on demand and shrinks only
// in cleanup, which must not run beside other calls. The queue adds a count and a state per entry:
// push raises the count, claims the entry, copies the payload in and marks it used, and pop goes
// the other way from the top. Count and states can disagree for a moment, so both loops move on to
// another index when an entry is not in the state they need.
struct _OrvaLockFreeArrayChunk {
	OrvaLockFreeArrayChunk *next;
	gint32 num_entries;
	char entries [];
};

enum {
	// Must be 0: alloc_chunk sets only num_entries and relies on zeroed pages for the states and
	// the next link. An entry goes from FREE through BUSY to USED and back through BUSY, and only
	// the thread that made it BUSY touches its data.
	STATE_FREE = 0,
	STATE_USED = 1,
	STATE_BUSY = 2
};

static inline void
full_fence ()
{
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
}

static OrvaLockFreeArrayChunk *
alloc_chunk (OrvaLockFreeArray *arr)
{
	int size = orva_pagesize ();
	OrvaLockFreeArrayChunk *chunk =
	        (OrvaLockFreeArrayChunk *) orva_valloc (NULL, size, ORVA_MMAP_READ | ORVA_MMAP_WRITE);
	if (!chunk)
		return NULL;
	// A 4096-byte page with a 16-byte header and 28-byte entries holds 4080 / 28 = 145 entries.
	chunk->num_entries = (gint32) ((size - sizeof (OrvaLockFreeArrayChunk)) / arr->entry_size);
	return chunk;
}

static void
free_chunk (OrvaLockFreeArrayChunk *chunk)
{
	orva_vfree (chunk, orva_pagesize ());
}

// Loads *link, or installs a fresh chunk there when it is empty; the loser of a race frees its own.
static OrvaLockFreeArrayChunk *
get_or_add_chunk (OrvaLockFreeArray *arr, OrvaLockFreeArrayChunk **link)
{
	OrvaLockFreeArrayChunk *chunk = __atomic_load_n (link, __ATOMIC_ACQUIRE);
	if (chunk)
		return chunk;
	OrvaLockFreeArrayChunk *fresh = alloc_chunk (arr);
	if (fresh) {
		// num_entries must be visible before other threads can reach the chunk.
		full_fence ();
		OrvaLockFreeArrayChunk *expected = NULL;
		if (!__atomic_compare_exchange_n (link, &expected, fresh, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			free_chunk (fresh);
	}
	// Read again because another thread's chunk may be the one installed, even if the allocation
	// here failed; null if there is none.
	return __atomic_load_n (link, __ATOMIC_ACQUIRE);
}

extern "C" gpointer
orva_lock_free_array_nth (OrvaLockFreeArray *arr, int index)
{
	orvaeg_assert (index >= 0);
	OrvaLockFreeArrayChunk *chunk = get_or_add_chunk (arr, &arr->chunk_list);
	orvaeg_assert (chunk);
	while (index >= chunk->num_entries) {
		// With 145 entries per chunk, index 150 becomes entry 5 of the second chunk.
		index -= chunk->num_entries;
		OrvaLockFreeArrayChunk *next = get_or_add_chunk (arr, &chunk->next);
		orvaeg_assert (next);
		chunk = next;
	}
	return chunk->entries + (size_t) index * arr->entry_size;
}

// Visits existing chunks only and passes every entry, in use or not; the first non-null result
// ends the walk.
extern "C" gpointer
orva_lock_free_array_iterate (OrvaLockFreeArray *arr, OrvaLockFreeArrayIterateFunc func, gpointer user_data)
{
	for (OrvaLockFreeArrayChunk *chunk = __atomic_load_n (&arr->chunk_list, __ATOMIC_ACQUIRE); chunk;
	        chunk = __atomic_load_n (&chunk->next, __ATOMIC_ACQUIRE)) {
		for (int i = 0; i < chunk->num_entries; i++) {
			gpointer result = func (i, chunk->entries + (size_t) i * arr->entry_size, user_data);
			if (result)
				return result;
		}
	}
	return NULL;
}

extern "C" void
orva_lock_free_array_cleanup (OrvaLockFreeArray *arr)
{
	OrvaLockFreeArrayChunk *chunk = __atomic_exchange_n (&arr->chunk_list, (OrvaLockFreeArrayChunk *) NULL,
	        __ATOMIC_SEQ_CST);
	while (chunk) {
		OrvaLockFreeArrayChunk *next = chunk->next;
		free_chunk (chunk);
		chunk = next;
	}
}

typedef struct {
	gint32 state;
	char data [];
} QueueEntry;

extern "C" void
orva_lock_free_array_queue_push (OrvaLockFreeArrayQueue *q, gpointer entry_data_ptr)
{
	gint32 index;
	QueueEntry *entry;
	for (;;) {
		index = __atomic_fetch_add (&q->num_used_entries, 1, __ATOMIC_SEQ_CST);
		entry = (QueueEntry *) orva_lock_free_array_nth (&q->array, index);
		gint32 expected = STATE_FREE;
		// A popper lowers the count before it has copied the entry out, so the entry at this index
		// may not be FREE yet; the next round takes a higher one.
		if (__atomic_compare_exchange_n (&entry->state, &expected, STATE_BUSY, false, __ATOMIC_SEQ_CST,
		            __ATOMIC_SEQ_CST))
			break;
	}
	full_fence ();
	memcpy (entry->data, entry_data_ptr, q->array.entry_size - sizeof (gint32));
	full_fence ();
	__atomic_store_n (&entry->state, STATE_USED, __ATOMIC_SEQ_CST);
	full_fence ();

	// Poppers may have lowered the count meanwhile; make sure this entry is counted again.
	gint32 num_used = __atomic_load_n (&q->num_used_entries, __ATOMIC_SEQ_CST);
	// If this push filled index 4 and the count has dropped to 3, it is set to 5. A failed
	// exchange reloads num_used, so the loop also ends when others have raised it far enough.
	while (num_used < index + 1) {
		if (__atomic_compare_exchange_n (&q->num_used_entries, &num_used, index + 1, false, __ATOMIC_SEQ_CST,
		            __ATOMIC_SEQ_CST))
			break;
	}
}

extern "C" gboolean
orva_lock_free_array_queue_pop (OrvaLockFreeArrayQueue *q, gpointer entry_data_ptr)
{
	QueueEntry *entry;
	for (;;) {
		gint32 index = __atomic_load_n (&q->num_used_entries, __ATOMIC_SEQ_CST);
		if (index == 0)
			return FALSE;
		if (!__atomic_compare_exchange_n (&q->num_used_entries, &index, index - 1, false, __ATOMIC_SEQ_CST,
		            __ATOMIC_SEQ_CST))
			continue;
		entry = (QueueEntry *) orva_lock_free_array_nth (&q->array, index - 1);
		gint32 expected = STATE_USED;
		// The entry may be claimed by a push that is still copying, or already empty. A lower
		// index is tried then, and the push counts its entry again when done.
		if (__atomic_compare_exchange_n (&entry->state, &expected, STATE_BUSY, false, __ATOMIC_SEQ_CST,
		            __ATOMIC_SEQ_CST))
			break;
	}
	full_fence ();
	memcpy (entry_data_ptr, entry->data, q->array.entry_size - sizeof (gint32));
	full_fence ();
	__atomic_store_n (&entry->state, STATE_FREE, __ATOMIC_SEQ_CST);
	full_fence ();
	return TRUE;
}

extern "C" void
orva_lock_free_array_queue_cleanup (OrvaLockFreeArrayQueue *q)
{
	orva_lock_free_array_cleanup (&q->array);
	// entry_size is kept, so a later push would start a new chain at index 0.
	q->num_used_entries = 0;
}
