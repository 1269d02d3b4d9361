/*
 * Hands out blocks by moving a pointer through malloc'ed chunks that are released together. The
 * first chunk's header doubles as the handle: its pos and end describe whichever chunk is being
 * filled, while its next heads a list of the added chunks, newest first. A request that does not
 * fit either gets a chunk of its own or starts a growth chunk that becomes the one being filled. A
 * global total follows chunk creation and pool destruction.
 */
#include "metadata/loader/mempool.h"

#include <string.h>

#include "orvaeg/orvaeg.h"

namespace {

constexpr uint32_t kHeader = sizeof (OrvaMemPool);
constexpr uint32_t kDefaultSize = 8192;
constexpr uint32_t kMinSize = 512;
constexpr uint32_t kOwnChunkThreshold = 4096;

// Sum of chunk sizes over all live pools, headers and unused tails included, not of the bytes
// handed out.
uint32_t total_bytes_allocated;

[[noreturn]] void
pool_size_overflow (uint32_t size)
{
	/* A size that cannot be rounded or given a header cannot be allocated either. */
	orvaeg_g_log (NULL, ORVAEG_LOG_LEVEL_ERROR, "Could not allocate %i bytes", (int) size);
	abort ();
}

OrvaMemPool *
new_chunk (uint32_t size)
{
	OrvaMemPool *chunk = (OrvaMemPool *) orvaeg_malloc (size);
	chunk->next = NULL;
	chunk->pos = (uint8_t *) chunk + kHeader;
	chunk->end = (uint8_t *) chunk + size;
	chunk->size = size;
	chunk->allocated = 0;
	return chunk;
}

} // namespace

extern "C" OrvaMemPool *
orva_mempool_new_size (int32_t initial_size)
{
	uint32_t size = initial_size < (int32_t) kMinSize ? kMinSize : (uint32_t) initial_size;
	OrvaMemPool *pool = new_chunk (size);
	pool->allocated = size;
	total_bytes_allocated += size;
	return pool;
}

extern "C" OrvaMemPool *
orva_mempool_new (void)
{
	return orva_mempool_new_size (kDefaultSize);
}

extern "C" void
orva_mempool_destroy (OrvaMemPool *pool)
{
	// Taken off first, since the pool's header lies in the first chunk that the loop frees.
	total_bytes_allocated -= pool->allocated;
	OrvaMemPool *chunk = pool;
	while (chunk) {
		OrvaMemPool *next = chunk->next;
		orvaeg_g_free (chunk);
		chunk = next;
	}
}

extern "C" void
orva_mempool_invalidate (OrvaMemPool *pool)
{
	OrvaMemPool *chunk = pool;
	while (chunk) {
		OrvaMemPool *next = chunk->next;
		// The fill covers the header too, so next is read beforehand and the pool can be neither
		// walked nor destroyed afterwards.
		memset (chunk, 42, chunk->size);
		chunk = next;
	}
}

extern "C" void
orva_mempool_empty (OrvaMemPool *pool)
{
	// Only the first chunk is reused: added chunks stay linked and counted until the pool is
	// destroyed.
	pool->pos = (uint8_t *) pool + kHeader;
	pool->end = (uint8_t *) pool + pool->size;
}

extern "C" void
orva_mempool_stats (OrvaMemPool *pool)
{
	if (!pool)
		return;
	uint32_t count = 0, still_free = 0;
	for (OrvaMemPool *chunk = pool; chunk; chunk = chunk->next) {
		count++;
		still_free += (uint32_t) (chunk->end - chunk->pos);
	}
	orvaeg_g_print ("Mempool %p stats:\n", (void *) pool);
	orvaeg_g_print ("Total mem allocated: %d\n", (int) pool->allocated);
	orvaeg_g_print ("Num chunks: %d\n", (int) count);
	orvaeg_g_print ("Free memory: %d\n", (int) still_free);
}

extern "C" void *
orva_mempool_alloc (OrvaMemPool *pool, uint32_t size)
{
	if (size > UINT32_MAX - 7)
		pool_size_overflow (size);
	uint32_t rounded = (size + 7) & ~7u;

	/* Compare against the space left rather than advancing first: no pointer wrap. */
	uint32_t left = (uint32_t) (pool->end - pool->pos);
	// Strictly less, so a request that would exactly fill the chunk moves on to a new one.
	if (rounded < left) {
		void *rval = pool->pos;
		pool->pos += rounded;
		return rval;
	}

	if (rounded > UINT32_MAX - kHeader)
		pool_size_overflow (size);
	uint32_t needed = kHeader + rounded;

	// A large block leaves pos and end alone, so later small requests go on filling the current
	// chunk.
	if (rounded >= kOwnChunkThreshold) {
		OrvaMemPool *chunk = new_chunk (needed);
		chunk->next = pool->next;
		pool->next = chunk;
		pool->allocated += needed;
		total_bytes_allocated += needed;
		return chunk->pos;
	}

	// Grows by half from the newest chunk's size until the request fits: with a 32-byte header,
	// 1000 bytes in a fresh 512-byte pool need 1032, so 768 is passed over for 1152.
	uint32_t target = pool->next ? pool->next->size : pool->size;
	do {
		target += target / 2;
	} while (target < needed);
	if (target > kDefaultSize && needed <= kDefaultSize)
		target = kDefaultSize;

	OrvaMemPool *chunk = new_chunk (target);
	chunk->end = chunk->pos; /* a growth chunk's own header reports no free space */
	chunk->next = pool->next;
	pool->next = chunk;
	pool->pos = chunk->pos;
	pool->end = (uint8_t *) chunk + target;
	pool->allocated += target;
	total_bytes_allocated += target;

	void *rval = pool->pos;
	pool->pos += rounded;
	return rval;
}

extern "C" void *
orva_mempool_alloc0 (OrvaMemPool *pool, uint32_t size)
{
	void *rval = orva_mempool_alloc (pool, size);
	// The rounded size is cleared, so the padding is zero as well.
	memset (rval, 0, (size + 7) & ~7u);
	return rval;
}

extern "C" char *
orva_mempool_strdup (OrvaMemPool *pool, const char *s)
{
	if (!s)
		return NULL;
	size_t len = strlen (s);
	char *copy = (char *) orva_mempool_alloc (pool, (uint32_t) len + 1);
	memcpy (copy, s, len + 1);
	return copy;
}

extern "C" bool
orva_mempool_contains_addr (OrvaMemPool *pool, const void *addr)
{
	uintptr_t a = (uintptr_t) addr;
	for (OrvaMemPool *chunk = pool; chunk; chunk = chunk->next) {
		uintptr_t start = (uintptr_t) chunk;
		if (start < a && a - start <= chunk->size)
			return true;
	}
	return false;
}

extern "C" uint32_t
orva_mempool_get_allocated (OrvaMemPool *pool)
{
	return pool->allocated;
}

extern "C" uint32_t
orva_mempool_get_bytes_allocated (void)
{
	return total_bytes_allocated;
}
