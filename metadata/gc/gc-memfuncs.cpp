/*
 * gc-memfuncs.cpp: memory routines that write every aligned pointer-sized word with one store,
 * so a conservative scan running concurrently, or a racing reader, never sees half a pointer;
 * and the write barriers, which with a non-moving collector are plain stores.
 */
#include <string.h>

#include "gc-services.h"

#define unaligned_bytes(ptr) (((gsize) (ptr)) & (sizeof (gpointer) - 1))

typedef gpointer volatile *WordPtr;

extern "C" void
orva_gc_bzero_aligned (void *dest, size_t size)
{
	orvaeg_assert (unaligned_bytes (dest) == 0);
	WordPtr p = (WordPtr) dest;
	for (size_t i = 0; i < size / sizeof (gpointer); i++)
		p [i] = NULL;
	volatile char *tail = (volatile char *) dest + (size & ~(sizeof (gpointer) - 1));
	for (size_t i = 0; i < (size & (sizeof (gpointer) - 1)); i++)
		tail [i] = 0;
}

extern "C" void
orva_gc_bzero_atomic (void *dest, size_t size)
{
	if (unaligned_bytes (dest))
		memset (dest, 0, size);
	else
		orva_gc_bzero_aligned (dest, size);
}

extern "C" void
orva_gc_memmove_aligned (void *dest, const void *src, size_t size)
{
	orvaeg_assert (unaligned_bytes (dest) == 0);
	orvaeg_assert (unaligned_bytes (src) == 0);
	if (size < sizeof (gpointer)) {
		memmove (dest, src, size);
		return;
	}
	const size_t words = size / sizeof (gpointer);
	const size_t tail = size & (sizeof (gpointer) - 1);
	char *d = (char *) dest;
	const char *s = (const char *) src;
	WordPtr dw = (WordPtr) dest;
	const gpointer volatile *sw = (const gpointer volatile *) src;
	if (d > s && (size_t) (d - s) < size) {
		/* Overlapping with the destination above: copy from the end so nothing is read
		 * after it was overwritten. */
		for (size_t i = size; i > words * sizeof (gpointer); i--)
			d [i - 1] = s [i - 1];
		for (size_t i = words; i > 0; i--)
			dw [i - 1] = sw [i - 1];
	} else {
		for (size_t i = 0; i < words; i++)
			dw [i] = sw [i];
		for (size_t i = size - tail; i < size; i++)
			d [i] = s [i];
	}
}

extern "C" void
orva_gc_memmove_atomic (void *dest, const void *src, size_t size)
{
	if (unaligned_bytes (dest) || unaligned_bytes (src))
		memmove (dest, src, size);
	else
		orva_gc_memmove_aligned (dest, src, size);
}

extern "C" void
orva_gc_wbarrier_set_field (OrvaObject *obj, gpointer field_ptr, OrvaObject *value)
{
	(void) obj;
	*(OrvaObject **) field_ptr = value;
}

extern "C" void
orva_gc_wbarrier_set_arrayref (OrvaArray *arr, gpointer slot_ptr, OrvaObject *value)
{
	(void) arr;
	*(OrvaObject **) slot_ptr = value;
}

extern "C" void
orva_gc_wbarrier_generic_store (gpointer ptr, OrvaObject *value)
{
	*(OrvaObject **) ptr = value;
}

extern "C" void
orva_gc_wbarrier_generic_store_atomic (gpointer ptr, OrvaObject *value)
{
	OrvaObject **slot = (OrvaObject **) ptr;
	OrvaObject *old = __atomic_load_n (slot, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n (slot, &old, value, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
}

extern "C" void
orva_gc_wbarrier_generic_nostore (gpointer ptr)
{
	(void) ptr;
}

/* The collector does not move objects, so a write through an interior pointer needs no barrier. */
extern "C" void
wb_generic (gpointer)
{
}

extern "C" void
orva_gc_wbarrier_arrayref_copy (gpointer dest_ptr, gpointer src_ptr, int count)
{
	orva_gc_memmove_aligned (dest_ptr, src_ptr, count * sizeof (gpointer));
}
