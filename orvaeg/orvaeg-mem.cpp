// Allocator front end over the system heap.
#include "orvaeg.h"

static ORVAEG_NORETURN void
out_of_memory (gsize size)
{
	orvaeg_error ("Could not allocate %i bytes", (int) size);
}

gpointer
orvaeg_malloc (gsize size)
{
	if (size == 0)
		return NULL;
	gpointer p = malloc (size);
	if (!p)
		out_of_memory (size);
	return p;
}

/* Up to this size a zeroed block is taken from the heap's per-thread cache and cleared here:
 * the C library's zeroing allocation skips that cache and takes the arena lock, which made a
 * list node cost over 200 instructions. Larger blocks keep it, since fresh pages come zeroed. */
#define ZEROED_FROM_CACHE_MAX 1024

gpointer
orvaeg_malloc0 (gsize size)
{
	if (size == 0)
		return NULL;
	gpointer p;
	if (size <= ZEROED_FROM_CACHE_MAX) {
		p = malloc (size);
		/* Hidden from the compiler, which would fold the pair back into the zeroing call. */
		__asm__ ("" : "+r" (p));
		if (p)
			memset (p, 0, size);
	} else {
		p = calloc (1, size);
	}
	if (!p)
		out_of_memory (size);
	return p;
}

gpointer
orvaeg_realloc (gpointer mem, gsize size)
{
	if (size == 0) {
		free (mem);
		return NULL;
	}
	gpointer p = realloc (mem, size);
	if (!p)
		out_of_memory (size);
	return p;
}

void
orvaeg_g_free (gpointer mem)
{
	free (mem);
}

gpointer
orvaeg_g_memdup (gconstpointer src, guint size)
{
	if (!src || size == 0)
		return NULL;
	gpointer p = orvaeg_malloc (size);
	memcpy (p, src, size);
	return p;
}

gpointer
orvaeg_try_malloc (gsize size)
{
	if (size == 0)
		return NULL;
	return malloc (size);
}

gpointer
orvaeg_try_realloc (gpointer mem, gsize size)
{
	if (size == 0) {
		free (mem);
		return NULL;
	}
	return realloc (mem, size);
}
