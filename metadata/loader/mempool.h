/* Chunked bump allocator: blocks are never freed one by one, the pool goes as a whole. */
#ifndef ORVA_METADATA_MEMPOOL_H
#define ORVA_METADATA_MEMPOOL_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every chunk starts with this header; the first chunk's header is the pool handle. */
typedef struct OrvaMemPool OrvaMemPool;
/* Aligned to 8 so that payloads, which follow the header directly, suit 64-bit fields. */
struct __attribute__ ((aligned (8))) OrvaMemPool {
	OrvaMemPool *next; /* first chunk: the most recently added chunk */
	uint8_t *pos; /* first chunk: next free byte of the current chunk */
	uint8_t *end; /* first chunk: end of the current chunk */
	uint32_t size; /* this chunk's size, header included */
	uint32_t allocated; /* first chunk only: total of all chunk sizes */
};

OrvaMemPool *orva_mempool_new (void);
OrvaMemPool *orva_mempool_new_size (int32_t initial_size);
void orva_mempool_destroy (OrvaMemPool *pool);
void orva_mempool_invalidate (OrvaMemPool *pool);
void orva_mempool_empty (OrvaMemPool *pool);
void orva_mempool_stats (OrvaMemPool *pool);
void *orva_mempool_alloc (OrvaMemPool *pool, uint32_t size);
void *orva_mempool_alloc0 (OrvaMemPool *pool, uint32_t size);
char *orva_mempool_strdup (OrvaMemPool *pool, const char *s);
bool orva_mempool_contains_addr (OrvaMemPool *pool, const void *addr);
uint32_t orva_mempool_get_allocated (OrvaMemPool *pool);
uint32_t orva_mempool_get_bytes_allocated (void);

#ifdef __cplusplus
}
#endif

#endif
