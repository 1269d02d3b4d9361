/*
 * special-static.cpp: storage of thread-static and context-static fields. Each thread and
 * each context owns up to eight chunks of growing size; a field has the same encoded offset
 * in all of them: bit 31 set for context statics, bits 24 to 30 the chunk index plus one,
 * bits 0 to 23 the byte offset in the chunk.
 */
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/type-info.h"
#include "object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-records-internal.h"
#include "domain.h"

static const guint32 static_data_size [NUM_STATIC_DATA_IDX] = {
	1024, 4096, 16384, 65536, 262144, 1048576, 4194304, 16777216
};

/* One bit per pointer-sized word of each chunk: set where the word holds a reference. Kept for a
 * collector that marks roots precisely; this one scans the chunks conservatively. */
static guint32 *static_reference_bitmaps [NUM_STATIC_DATA_IDX];

#define SPECIAL_STATIC_CONTEXT_BIT 0x80000000u
#define CHUNK_INDEX(offset) ((((offset) >> 24) & 0x7f) - 1)
#define CHUNK_OFFSET(offset) ((offset) &0xffffff)

static guint32
alloc_cursor (guint32 size, guint32 align, StaticDataInfo *static_data)
{
	/* Chunk 0 starts with the chunk array itself. */
	if (!static_data->idx && !static_data->offset)
		static_data->offset = NUM_STATIC_DATA_IDX * sizeof (gpointer);
	static_data->offset = (static_data->offset + align - 1) & ~(align - 1);
	if ((guint32) static_data->offset + size >= static_data_size [static_data->idx]) {
		static_data->idx++;
		/* The index is checked before it is used to read the size table. */
		orvaeg_assert (static_data->idx < NUM_STATIC_DATA_IDX);
		orvaeg_assert (size <= static_data_size [static_data->idx]);
		static_data->offset = 0;
	}
	guint32 offset = (guint32) static_data->offset | ((guint32) (static_data->idx + 1) << 24);
	static_data->offset += size;
	return offset;
}

/* A freed slot serves a request of exactly its size whose alignment its offset meets: an
 * aligned access to a value placed at a weaker alignment would fault. */
static StaticDataFreeItem *
search_slot_in_freelist (StaticDataInfo *static_data, guint32 size, guint32 align)
{
	StaticDataFreeItem *prev = NULL;
	for (StaticDataFreeItem *item = static_data->freelist; item; prev = item, item = item->next) {
		if (item->size == size && (CHUNK_OFFSET (item->offset) & (align - 1)) == 0) {
			if (prev)
				prev->next = item->next;
			else
				static_data->freelist = item->next;
			return item;
		}
	}
	return NULL;
}

static void
update_reference_bitmap (guint32 offset, gsize *bitmap, int numbits)
{
	int idx = CHUNK_INDEX (offset);
	if (!static_reference_bitmaps [idx])
		static_reference_bitmaps [idx] =
		        (guint32 *) orvaeg_malloc0 (sizeof (guint32) * (static_data_size [idx] / 128 + 1));
	guint32 *rb = static_reference_bitmaps [idx];
	guint32 word = CHUNK_OFFSET (offset) / sizeof (gpointer);
	for (int i = 0; i < numbits; i++) {
		if (bitmap [i / 32] & (1u << (i % 32)))
			rb [(word + i) / 32] |= 1u << ((word + i) % 32);
	}
}

static void
clear_reference_bitmap (guint32 offset, guint32 size)
{
	guint32 *rb = static_reference_bitmaps [CHUNK_INDEX (offset)];
	if (!rb)
		return;
	guint32 word = CHUNK_OFFSET (offset) / sizeof (gpointer);
	for (guint32 i = 0; i < size / sizeof (gpointer); i++)
		rb [(word + i) / 32] &= ~(1u << ((word + i) % 32));
}

extern "C" void
orva_alloc_static_data (gpointer **static_data_ptr, guint32 offset, gboolean threadlocal)
{
	(void) threadlocal;
	int idx = CHUNK_INDEX (offset);
	gpointer *static_data = *static_data_ptr;
	if (!static_data) {
		static_data = (gpointer *) orva_gc_alloc_fixed (static_data_size [0], NULL);
		static_data [0] = static_data;
		__atomic_store_n (static_data_ptr, static_data, __ATOMIC_RELEASE);
	}
	for (int i = 1; i <= idx; i++) {
		if (static_data [i])
			continue;
		gpointer chunk = orva_gc_alloc_fixed (static_data_size [i], NULL);
		__atomic_store_n (&static_data [i], chunk, __ATOMIC_RELEASE);
	}
}

static void
alloc_thread_static_data_helper (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	orva_alloc_static_data ((gpointer **) orva_internal_thread_static_data_addr (thread), GPOINTER_TO_UINT (user),
	        TRUE);
}

extern "C" guint32
orva_alloc_special_static_data (guint32 static_type, guint32 size, guint32 align, gsize *bitmap, int numbits)
{
	guint32 offset;
	if (static_type == SPECIAL_STATIC_THREAD) {
		EnterCriticalSection (&threads_mutex);
		StaticDataFreeItem *item = search_slot_in_freelist (&thread_static_info, size, align);
		if (item) {
			offset = item->offset;
			orvaeg_g_free (item);
		} else {
			offset = alloc_cursor (size, align, &thread_static_info);
		}
		update_reference_bitmap (offset, bitmap, numbits);
		/* Every running thread gets the chunk before anyone can use the offset. */
		if (threads)
			orva_g_hash_table_foreach (threads, alloc_thread_static_data_helper, GUINT_TO_POINTER (offset));
		LeaveCriticalSection (&threads_mutex);
	} else {
		orvaeg_assert (static_type == SPECIAL_STATIC_CONTEXT);
		EnterCriticalSection (&contexts_mutex);
		offset = alloc_cursor (size, align, &context_static_info);
		LeaveCriticalSection (&contexts_mutex);
		offset |= SPECIAL_STATIC_CONTEXT_BIT;
	}
	return offset;
}

extern "C" gpointer
orva_get_special_static_data_for_thread (OrvaInternalThread *thread, guint32 offset)
{
	int idx = CHUNK_INDEX (offset);
	if (offset & SPECIAL_STATIC_CONTEXT_BIT) {
		gpointer **addr = (gpointer **) orva_context_static_data_addr (orva_context_get ());
		gpointer *static_data = __atomic_load_n (addr, __ATOMIC_ACQUIRE);
		if (!static_data || !__atomic_load_n (&static_data [idx], __ATOMIC_ACQUIRE)) {
			EnterCriticalSection (&contexts_mutex);
			orva_alloc_static_data (addr, offset, FALSE);
			LeaveCriticalSection (&contexts_mutex);
			static_data = *addr;
		}
		return (char *) static_data [idx] + CHUNK_OFFSET (offset);
	}
	gpointer *static_data = *(gpointer **) orva_internal_thread_static_data_addr (thread);
	return (char *) static_data [idx] + CHUNK_OFFSET (offset);
}

extern "C" gpointer
orva_get_special_static_data (guint32 offset)
{
	return orva_get_special_static_data_for_thread (orva_thread_internal_current (), offset);
}

typedef struct {
	guint32 offset;
	guint32 size;
} SlotRange;

static void
zero_thread_slot (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	SlotRange *range = (SlotRange *) user;
	gpointer *static_data = *(gpointer **) orva_internal_thread_static_data_addr ((OrvaInternalThread *) value);
	int idx = CHUNK_INDEX (range->offset);
	if (!static_data || !static_data [idx])
		return;
	orva_gc_bzero_atomic ((char *) static_data [idx] + CHUNK_OFFSET (range->offset), range->size);
}

/* Called with threads_mutex held. */
static void
do_free_special_slot (guint32 offset, guint32 size)
{
	if (offset & SPECIAL_STATIC_CONTEXT_BIT)
		return;
	clear_reference_bitmap (offset, size);
	SlotRange range = { offset, size };
	if (threads)
		orva_g_hash_table_foreach (threads, zero_thread_slot, &range);
	if (orva_runtime_is_shutting_down ())
		return;
	StaticDataFreeItem *item = (StaticDataFreeItem *) orvaeg_malloc0 (sizeof (StaticDataFreeItem));
	item->offset = offset;
	item->size = size;
	item->next = thread_static_info.freelist;
	thread_static_info.freelist = item;
}

extern "C" void
orva_special_static_data_free_slot (guint32 offset, guint32 size)
{
	EnterCriticalSection (&threads_mutex);
	do_free_special_slot (offset, size);
	LeaveCriticalSection (&threads_mutex);
}

static void
free_special_static_field (gpointer key, gpointer value, gpointer user)
{
	(void) user;
	int align;
	guint32 size = (guint32) orva_type_size (orva_field_get_type ((OrvaClassField *) key), &align);
	do_free_special_slot (GPOINTER_TO_UINT (value), size);
}

extern "C" void
orva_alloc_special_static_data_free (OrvaegHashTable *special_static_fields)
{
	EnterCriticalSection (&threads_mutex);
	orvaeg_g_hash_table_foreach (special_static_fields, free_special_static_field, NULL);
	LeaveCriticalSection (&threads_mutex);
}

/* Root marking of a chunk array for a collector that marks through the runtime; this collector
 * scans chunks conservatively and never calls it. */
extern "C" void
mark_tls_slots (gpointer addr, void (*mark_func) (gpointer *ptr))
{
	gpointer *static_data = (gpointer *) addr;
	for (int i = 0; i < NUM_STATIC_DATA_IDX; i++) {
		guint32 *bitmap = static_reference_bitmaps [i];
		gpointer *chunk = (gpointer *) static_data [i];
		if (!bitmap || !chunk)
			continue;
		guint32 words = static_data_size [i] / 128 + 1;
		for (guint32 w = 0; w < words; w++) {
			for (guint32 b = 0; b < 32; b++) {
				guint32 word = w * 32 + b;
				if (!(bitmap [w] & (1u << b)) || word >= static_data_size [i] / sizeof (gpointer))
					continue;
				if (chunk [word])
					mark_func (&chunk [word]);
			}
		}
	}
}
