// Allocator of executable memory.
//
// Each chunk starts with two words: the size of the previous chunk and its own size with an in-use
// bit; the payload follows, 8-byte aligned. Free chunks keep list links in their payload. Segments
// end with a zero-sized in-use fence, so coalescing never walks off a segment. A chunk whose tags
// disagree with its neighbours means a corrupted heap, which aborts.
#include "code-allocator.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#define INUSE 1u
#define HEADER 8u
#define MIN_CHUNK 16u
#define SEGMENT_MIN (256u * 1024u)

typedef struct _Chunk Chunk;
struct _Chunk {
	size_t prev_size;
	size_t head; // size | INUSE
	Chunk *fd; // free chunks only
	Chunk *bk;
};

static pthread_mutex_t heap_mutex = PTHREAD_MUTEX_INITIALIZER;
static Chunk free_list = { 0, 0, &free_list, &free_list };

static inline size_t
chunk_size (Chunk *c)
{
	return c->head & ~(size_t) 7;
}
static inline bool
chunk_inuse (Chunk *c)
{
	return c->head & INUSE;
}
static inline Chunk *
next_chunk (Chunk *c)
{
	return (Chunk *) ((char *) c + chunk_size (c));
}
static inline Chunk *
prev_chunk (Chunk *c)
{
	return (Chunk *) ((char *) c - c->prev_size);
}
static inline void *
chunk2mem (Chunk *c)
{
	return (char *) c + HEADER;
}
static inline Chunk *
mem2chunk (void *m)
{
	return (Chunk *) ((char *) m - HEADER);
}

static void
corrupted (const char *what)
{
	orvaeg_error ("orva_dlfree: corrupted code heap (%s)", what);
}

static void
list_unlink (Chunk *c)
{
	if (c->fd->bk != c || c->bk->fd != c)
		corrupted ("free list");
	c->fd->bk = c->bk;
	c->bk->fd = c->fd;
}

static void
list_push (Chunk *c)
{
	c->fd = free_list.fd;
	c->bk = &free_list;
	free_list.fd->bk = c;
	free_list.fd = c;
}

static void
set_size (Chunk *c, size_t size, bool inuse)
{
	c->head = size | (inuse ? INUSE : 0);
	next_chunk (c)->prev_size = size;
}

// Maps a new segment with room for a chunk of at least size bytes and files it as free.
static bool
add_segment (size_t size)
{
	size_t page = (size_t) sysconf (_SC_PAGESIZE);
	size_t bytes = size + 2 * HEADER + HEADER;
	if (bytes < SEGMENT_MIN)
		bytes = SEGMENT_MIN;
	bytes = (bytes + page - 1) & ~(page - 1);
	void *mem = mmap (NULL, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mem == MAP_FAILED)
		return false;
	// Layout: [first chunk ... ][fence header]. The first chunk's payload is 8-aligned.
	Chunk *first = (Chunk *) mem;
	size_t first_size = bytes - HEADER;
	first->prev_size = 0;
	first->head = first_size; // free; its "previous" is marked as in use below
	Chunk *fence = next_chunk (first);
	fence->prev_size = first_size;
	fence->head = 0 | INUSE;
	list_push (first);
	// prev_size 0 on the first chunk stops backward coalescing: treat it as having an in-use left neighbour.
	return true;
}

// Splits c (in use, at least size bytes) so that it keeps size bytes; the rest becomes free.
static void
split_tail (Chunk *c, size_t size)
{
	size_t total = chunk_size (c);
	if (total - size < MIN_CHUNK)
		return;
	set_size (c, size, true);
	Chunk *rest = next_chunk (c);
	rest->prev_size = size;
	set_size (rest, total - size, false);
	list_push (rest);
}

static size_t
request_size (size_t n)
{
	size_t size = (n + HEADER + 7) & ~(size_t) 7;
	return size < MIN_CHUNK ? MIN_CHUNK : size;
}

static Chunk *
take_free (size_t size)
{
	for (int attempt = 0; attempt < 2; attempt++) {
		for (Chunk *c = free_list.fd; c != &free_list; c = c->fd) {
			if (chunk_size (c) >= size) {
				list_unlink (c);
				set_size (c, chunk_size (c), true);
				split_tail (c, size);
				return c;
			}
		}
		if (!add_segment (size))
			return NULL;
	}
	return NULL;
}

static void
free_chunk_locked (Chunk *c)
{
	if (!chunk_inuse (c) || chunk_size (c) < MIN_CHUNK || next_chunk (c)->prev_size != chunk_size (c))
		corrupted ("chunk tags");
	size_t size = chunk_size (c);
	Chunk *next = next_chunk (c);
	if (!chunk_inuse (next)) {
		list_unlink (next);
		size += chunk_size (next);
	}
	if (c->prev_size) {
		Chunk *prev = prev_chunk (c);
		if (chunk_size (prev) != c->prev_size)
			corrupted ("previous chunk");
		if (!chunk_inuse (prev)) {
			list_unlink (prev);
			size += chunk_size (prev);
			c = prev;
		}
	}
	set_size (c, size, false);
	list_push (c);
}

extern "C" void *
orva_dlmalloc (size_t n)
{
	if (n > 0x7FFFFF00u)
		return NULL;
	pthread_mutex_lock (&heap_mutex);
	Chunk *c = take_free (request_size (n));
	pthread_mutex_unlock (&heap_mutex);
	return c ? chunk2mem (c) : NULL;
}

extern "C" void *
orva_dlmemalign (size_t alignment, size_t n)
{
	if (alignment <= 8)
		return orva_dlmalloc (n);
	if ((alignment & (alignment - 1)) || n > 0x7FFFFF00u - alignment)
		return NULL;
	size_t size = request_size (n);
	pthread_mutex_lock (&heap_mutex);
	Chunk *c = take_free (size + alignment + MIN_CHUNK);
	if (c) {
		uintptr_t mem = (uintptr_t) chunk2mem (c);
		uintptr_t aligned = (mem + alignment - 1) & ~(uintptr_t) (alignment - 1);
		// The leading gap must hold a whole free chunk, or be empty.
		while (aligned != mem && aligned - mem < MIN_CHUNK)
			aligned += alignment;
		if (aligned != mem) {
			size_t lead = aligned - mem;
			size_t total = chunk_size (c);
			Chunk *ac = mem2chunk ((void *) aligned);
			set_size (c, lead, true);
			ac->prev_size = lead;
			set_size (ac, total - lead, true);
			free_chunk_locked (c);
			c = ac;
		}
		split_tail (c, size);
	}
	pthread_mutex_unlock (&heap_mutex);
	return c ? chunk2mem (c) : NULL;
}

extern "C" void
orva_dlfree (void *mem)
{
	if (!mem)
		return;
	pthread_mutex_lock (&heap_mutex);
	free_chunk_locked (mem2chunk (mem));
	pthread_mutex_unlock (&heap_mutex);
}
