// Executable code manager.
#include "code-manager.h"

#include <pthread.h>

#include "code-allocator.h"
#include "utils/critical-sections.h"
#include "utils/profiler-hooks.h"
#include "orva-counters.h"
#include "orva-mmap.h"
#include "thread-checks.h"

// Smallest mapping of a non-dynamic manager, in pages: with 4096-byte pages, 65536 bytes.
#define MIN_PAGES 16
// Also the largest alignment a caller may ask for; orva_code_manager_reserve_align asserts it.
#define MIN_ALIGN 8
// A chunk with fewer free bytes than this may be retired to the full list.
#define MIN_BSIZE 32
#define MAX_WASTE 32
#define MAX_CACHED_PER_SIZE 16

static WapiCriticalSection valloc_mutex;
static pthread_once_t valloc_mutex_once = PTHREAD_ONCE_INIT;
// Maps a size in bytes to the list of unused mappings of exactly that size. Guarded by
// valloc_mutex and created on first use.
static OrvaegHashTable *valloc_freelists;

// Sum of the sizes of live chunks over all managers, not of the bytes reserved in them. Managers
// share no lock, so it is updated atomically.
static guint32 code_memory_used;
static guint64 dynamic_code_alloc_count;
static guint64 dynamic_code_bytes_count;
static guint64 dynamic_code_frees_count;

static void
init_valloc_mutex ()
{
	InitializeCriticalSection (&valloc_mutex);
}

// The page cache's lock exists from the first mapping on; managers of different owners may make
// their first mappings at the same time.
static void
valloc_lock ()
{
	pthread_once (&valloc_mutex_once, init_valloc_mutex);
	ORVA_T_CS_LOCK (&valloc_mutex);
}

static void
valloc_unlock ()
{
	ORVA_T_CS_UNLOCK (&valloc_mutex);
}

// Prefers a cached mapping of the same size, wherever it lies; preferred matters only when a new
// one is made.
static void *
codechunk_valloc (void *preferred, guint32 size)
{
	void *ptr = NULL;
	valloc_lock ();
	if (!valloc_freelists)
		valloc_freelists = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, NULL);

	OrvaegSList *freelist = (OrvaegSList *) orvaeg_g_hash_table_lookup (valloc_freelists, GUINT_TO_POINTER (size));
	if (freelist) {
		ptr = freelist->data;
		// A cached mapping still holds the code of its former owner.
		memset (ptr, 0, size);
		freelist = orvaeg_g_slist_delete_link (freelist, freelist);
		// Removing the head changes the list's start, so the table needs the new one. After the
		// last entry that is NULL, which the next lookup treats as no cached mapping.
		orvaeg_g_hash_table_insert (valloc_freelists, GUINT_TO_POINTER (size), freelist);
	} else {
		int flags = ORVA_MMAP_READ | ORVA_MMAP_WRITE | ORVA_MMAP_EXEC;
		ptr = orva_valloc (preferred, size, flags);
		// The preferred address is only a wish: if it fails, any address will do.
		if (!ptr && preferred)
			ptr = orva_valloc (NULL, size, flags);
	}
	valloc_unlock ();
	return ptr;
}

static void
codechunk_vfree (void *ptr, guint32 size)
{
	valloc_lock ();
	if (!valloc_freelists)
		valloc_freelists = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, NULL);
	OrvaegSList *freelist = (OrvaegSList *) orvaeg_g_hash_table_lookup (valloc_freelists, GUINT_TO_POINTER (size));
	// With 15 mappings cached this one becomes the 16th; the next of that size is unmapped.
	if (!freelist || orvaeg_g_slist_length (freelist) < MAX_CACHED_PER_SIZE) {
		freelist = orvaeg_g_slist_prepend (freelist, ptr);
		orvaeg_g_hash_table_insert (valloc_freelists, GUINT_TO_POINTER (size), freelist);
	} else {
		orva_vfree (ptr, size);
	}
	valloc_unlock ();
}

static void
unmap_cached (gpointer key, gpointer value, gpointer user_data)
{
	(void) user_data;
	// The table key is the only record of how long these mappings are.
	guint32 size = GPOINTER_TO_UINT (key);
	for (OrvaegSList *l = (OrvaegSList *) value; l; l = l->next)
		orva_vfree (l->data, size);
	orvaeg_g_slist_free ((OrvaegSList *) value);
}

extern "C" void
orva_code_manager_cleanup (void)
{
	valloc_lock ();
	if (valloc_freelists) {
		orvaeg_g_hash_table_foreach (valloc_freelists, unmap_cached, NULL);
		orvaeg_g_hash_table_destroy (valloc_freelists);
		// Lets a later chunk allocation or release start a new table. Chunks still owned by
		// managers are not in the cache and stay mapped.
		valloc_freelists = NULL;
	}
	valloc_unlock ();
}

extern "C" void
orva_code_manager_init (void)
{
	int type = ORVA_COUNTER_JIT | ORVA_COUNTER_ULONG;
	orva_counters_register ("Dynamic code allocs", type, &dynamic_code_alloc_count);
	orva_counters_register ("Dynamic code bytes", type, &dynamic_code_bytes_count);
	orva_counters_register ("Dynamic code frees", type, &dynamic_code_frees_count);
}

static OrvaCodeManager *
code_manager_new_internal (int dynamic)
{
	// Zeroed memory means empty chunk lists and a writable manager; the first reservation creates
	// the first chunk.
	OrvaCodeManager *cman = (OrvaCodeManager *) orvaeg_malloc0 (sizeof (OrvaCodeManager));
	cman->dynamic = dynamic;
	return cman;
}

extern "C" OrvaCodeManager *
orva_code_manager_new (void)
{
	return code_manager_new_internal (FALSE);
}

extern "C" OrvaCodeManager *
orva_code_manager_new_dynamic (void)
{
	return code_manager_new_internal (TRUE);
}

static void
free_chunklist (OrvaCodeChunk *chunk)
{
	while (chunk) {
		OrvaCodeChunk *dead = chunk;
		// Raised while the chunk's memory still exists.
		ORVA_PROFILER_RAISE (code_chunk_destroy, (dead->data));
		chunk = chunk->next;
		// The flag tells which allocator the memory came from, and it must go back to the same
		// one.
		if (dead->flags == CODE_FLAG_MMAP)
			codechunk_vfree (dead->data, dead->size);
		else
			orva_dlfree (dead->data);
		__atomic_fetch_sub (&code_memory_used, (guint32) dead->size, __ATOMIC_RELAXED);
		orvaeg_g_free (dead);
	}
}

extern "C" void
orva_code_manager_destroy (OrvaCodeManager *cman)
{
	// A chunk is on exactly one of the two lists. last merely points at one of them, so it is not
	// freed separately.
	free_chunklist (cman->full);
	free_chunklist (cman->current);
	orvaeg_g_free (cman);
}

// Overwrites whole chunks, unused tails included, but leaves pos alone, so no space becomes free
// for new reservations.
extern "C" void
orva_code_manager_invalidate (OrvaCodeManager *cman)
{
	for (OrvaCodeChunk *chunk = cman->current; chunk; chunk = chunk->next)
		memset (chunk->data, 0xcc, chunk->size);
	for (OrvaCodeChunk *chunk = cman->full; chunk; chunk = chunk->next)
		memset (chunk->data, 0xcc, chunk->size);
}

extern "C" void
orva_code_manager_set_read_only (OrvaCodeManager *cman)
{
	cman->read_only = TRUE;
}

extern "C" void
orva_code_manager_foreach (OrvaCodeManager *cman, OrvaCodeManagerFunc func, void *user_data)
{
	// A nonzero answer ends the whole walk, so the full chunks are then not visited either.
	for (OrvaCodeChunk *chunk = cman->current; chunk; chunk = chunk->next)
		if (func (chunk->data, chunk->size, chunk->bsize, user_data))
			return;
	for (OrvaCodeChunk *chunk = cman->full; chunk; chunk = chunk->next)
		if (func (chunk->data, chunk->size, chunk->bsize, user_data))
			return;
}

static OrvaCodeChunk *
new_codechunk (OrvaCodeChunk *last, int dynamic, int size)
{
	int chunk_size, flags;
	char *ptr;

	if (dynamic) {
		// A dynamic chunk is sized for the one request that caused it, and the alignment slack is
		// not counted in its size.
		chunk_size = size;
		flags = CODE_FLAG_MALLOC;
		ptr = (char *) orva_dlmemalign (MIN_ALIGN, (size_t) size + MIN_ALIGN - 1);
	} else {
		int pagesize = orva_pagesize ();
		int minsize = pagesize * MIN_PAGES;
		if (size < minsize) {
			chunk_size = minsize;
		} else {
			chunk_size = (size + MIN_ALIGN - 1) & ~(MIN_ALIGN - 1);
			// With 4096-byte pages a request of 70000 bytes becomes 73728, or 18 pages.
			chunk_size = (chunk_size + pagesize - 1) & ~(pagesize - 1);
		}
		flags = CODE_FLAG_MMAP;
		// Asks for the space right behind the newest chunk, to keep a manager's code close
		// together.
		ptr = (char *) codechunk_valloc (last ? last->data + last->size : NULL, chunk_size);
	}
	if (!ptr)
		return NULL;

	OrvaCodeChunk *chunk = (OrvaCodeChunk *) malloc (sizeof (OrvaCodeChunk));
	if (!chunk) {
		if (flags == CODE_FLAG_MALLOC)
			orva_dlfree (ptr);
		else
			orva_vfree (ptr, chunk_size);
		return NULL;
	}
	chunk->next = NULL;
	chunk->size = chunk_size;
	chunk->data = ptr;
	chunk->flags = flags;
	chunk->pos = 0;
	chunk->bsize = 0;
	ORVA_PROFILER_RAISE (code_chunk_new, (chunk->data, chunk->size));

	// The total already includes this chunk when the limit is checked.
	guint32 total = __atomic_add_fetch (&code_memory_used, (guint32) chunk_size, __ATOMIC_RELAXED);
	orva_runtime_resource_check_limit (ORVA_RESOURCE_JIT_CODE, total);
	return chunk;
}

static void *
reserve_from (OrvaCodeChunk *chunk, int size, int alignment)
{
	int align_mask = alignment - 1;
	// Alignment must be a power of two. With pos 13, alignment 8 and size 20, the block starts at
	// 16 and pos becomes 36; the 3 padding bytes count as used.
	int pos = (chunk->pos + align_mask) & ~align_mask;
	// A failed attempt leaves pos as it was, so the caller can go on to the next chunk.
	if (pos + size > chunk->size)
		return NULL;
	char *aligned = (char *) (((uintptr_t) chunk->data + align_mask) & ~(uintptr_t) align_mask);
	void *ptr = aligned + pos;
	chunk->pos = (int) ((char *) ptr - chunk->data) + size;
	return ptr;
}

extern "C" void *
orva_code_manager_reserve_align (OrvaCodeManager *cman, int size, int alignment)
{
	orvaeg_assert (!cman->read_only);
	orvaeg_assert (alignment <= MIN_ALIGN);

	if (cman->dynamic) {
		__atomic_fetch_add (&dynamic_code_alloc_count, 1, __ATOMIC_RELAXED);
		__atomic_fetch_add (&dynamic_code_bytes_count, (guint64) size, __ATOMIC_RELAXED);
	}

	// Also the case after the sole chunk was retired and its replacement could not be allocated;
	// last then still points into the full list.
	if (!cman->current) {
		cman->current = new_codechunk (cman->last, cman->dynamic, size);
		if (!cman->current)
			return NULL;
		cman->last = cman->current;
	}

	for (OrvaCodeChunk *chunk = cman->current; chunk; chunk = chunk->next) {
		void *ptr = reserve_from (chunk, size, alignment);
		if (ptr)
			return ptr;
	}

	// No room: retire at most one almost-full chunk.
	for (OrvaCodeChunk *prev = NULL, *chunk = cman->current; chunk; prev = chunk, chunk = chunk->next) {
		// In a chunk of 65536 bytes, pos 65504 leaves 32 bytes and it stays; at 65505 it is
		// retired and no longer searched.
		if (chunk->pos + MIN_BSIZE <= chunk->size)
			continue;
		if (prev)
			prev->next = chunk->next;
		else
			cman->current = chunk->next;
		chunk->next = cman->full;
		cman->full = chunk;
		// Needed here: chunk->next now leads into the full list, and the loop would follow it.
		break;
	}

	OrvaCodeChunk *chunk = new_codechunk (cman->last, cman->dynamic, size);
	if (!chunk)
		return NULL;
	// The new chunk goes to the head, the one place where orva_code_manager_commit can give bytes
	// back.
	chunk->next = cman->current;
	cman->current = chunk;
	cman->last = chunk;
	// Fits without a further check: pos is 0 and the chunk holds at least size bytes.
	return reserve_from (chunk, size, alignment);
}

extern "C" void *
orva_code_manager_reserve (OrvaCodeManager *cman, int size)
{
	return orva_code_manager_reserve_align (cman, size, MIN_ALIGN);
}

extern "C" void
orva_code_manager_commit (OrvaCodeManager *cman, void *data, int size, int newsize)
{
	orvaeg_assert (newsize <= size);
	// Bytes return only if the block is the last one in the head chunk; otherwise it keeps its
	// full size. Reserving 100 bytes at 0 and committing 60 sets pos to 60, and the next 8-aligned
	// block starts at 64.
	if (cman->current && (char *) data + size == cman->current->data + cman->current->pos)
		cman->current->pos = (int) ((char *) data + newsize - cman->current->data);
}

extern "C" int
orva_code_manager_size (OrvaCodeManager *cman, int *used_size)
{
	int size = 0, used = 0;
	for (OrvaCodeChunk *chunk = cman->current; chunk; chunk = chunk->next) {
		size += chunk->size;
		// Includes alignment padding and reserved bytes that were not given back.
		used += chunk->pos;
	}
	for (OrvaCodeChunk *chunk = cman->full; chunk; chunk = chunk->next) {
		size += chunk->size;
		used += chunk->pos;
	}
	if (used_size)
		*used_size = used;
	return size;
}
