/* Fixed-size bit sets. Bit i is bit (i % 32) of word i / 32. */
#include "orva-bitset.h"

// Keeps bits in an array of 32-bit words behind a small header. The size is rounded up to whole
// words at creation and never changes, so the bulk operations run word by word without masking a
// partial last word. Operations that combine sets into a destination assert how the sizes relate
// instead of growing it. The forward searches share one scanner, which can invert words as it
// reads them to look for clear bits; the backward search has its own loop.
#define BITS_PER_CHUNK ORVA_BITSET_BITS_PER_CHUNK

static inline guint32
words_for (guint32 bits)
{
	// Rounds up: 33 bits give (33 + 31) / 32 = 2 words, and 0 bits give none.
	return (bits + BITS_PER_CHUNK - 1) / BITS_PER_CHUNK;
}

static inline guint32
set_words (const OrvaBitSet *set)
{
	return set->size / BITS_PER_CHUNK;
}

guint32
orva_bitset_alloc_size (guint32 max_size, guint32 flags)
{
	(void) flags;
	return 2 * sizeof (guint32) + words_for (max_size) * sizeof (guint32);
}

OrvaBitSet *
orva_bitset_new (guint32 max_size, guint32 flags)
{
	OrvaBitSet *set = (OrvaBitSet *) orvaeg_malloc0 (orva_bitset_alloc_size (max_size, flags));
	// A request for 40 bits gets size 64, so positions 40 to 63 are valid too and are counted
	// after a set_all or an invert.
	set->size = words_for (max_size) * BITS_PER_CHUNK;
	set->flags = flags;
	return set;
}

OrvaBitSet *
orva_bitset_mem_new (gpointer mem, guint32 max_size, guint32 flags)
{
	// Only the header is written here. The caller supplies orva_bitset_alloc_size bytes and must
	// zero them beforehand if the set is to start empty.
	OrvaBitSet *set = (OrvaBitSet *) mem;
	set->size = words_for (max_size) * BITS_PER_CHUNK;
	set->flags = flags | ORVA_BITSET_DONT_FREE;
	return set;
}

void
orva_bitset_free (OrvaBitSet *set)
{
	if (!(set->flags & ORVA_BITSET_DONT_FREE))
		orvaeg_g_free (set);
}

OrvaBitSet *
orva_bitset_clone (const OrvaBitSet *set, guint32 new_size)
{
	if (!new_size)
		new_size = set->size;
	orvaeg_assert (new_size >= set->size);
	// The copy is on the heap even when the source is in caller memory, so the flag must go or
	// orva_bitset_free would leak it.
	OrvaBitSet *result = orva_bitset_new (new_size, set->flags & ~ORVA_BITSET_DONT_FREE);
	// When the copy is larger, its extra words stay zero from orvaeg_malloc0.
	memcpy (result->data, set->data, set_words (set) * sizeof (guint32));
	return result;
}

void
orva_bitset_set (OrvaBitSet *set, guint32 pos)
{
	orvaeg_assert (pos < set->size);
	set->data [pos / BITS_PER_CHUNK] |= 1u << (pos % BITS_PER_CHUNK);
}

void
orva_bitset_clear (OrvaBitSet *set, guint32 pos)
{
	orvaeg_assert (pos < set->size);
	set->data [pos / BITS_PER_CHUNK] &= ~(1u << (pos % BITS_PER_CHUNK));
}

gboolean
orva_bitset_test (const OrvaBitSet *set, guint32 pos)
{
	orvaeg_return_val_if_fail (pos < set->size, FALSE);
	return (set->data [pos / BITS_PER_CHUNK] >> (pos % BITS_PER_CHUNK)) & 1;
}

// Returns the whole word holding pos, unshifted: position 37 yields bits 32 to 63, with bit 37 at
// bit 5 of the result.
guint32
orva_bitset_test_bulk (const OrvaBitSet *set, guint32 pos)
{
	if (pos < set->size)
		return set->data [pos / BITS_PER_CHUNK];
	return 0;
}

guint32
orva_bitset_size (const OrvaBitSet *set)
{
	return set->size;
}

void
orva_bitset_clear_all (OrvaBitSet *set)
{
	memset (set->data, 0, set_words (set) * sizeof (guint32));
}

void
orva_bitset_set_all (OrvaBitSet *set)
{
	memset (set->data, 0xff, set_words (set) * sizeof (guint32));
}

void
orva_bitset_invert (OrvaBitSet *set)
{
	for (guint32 i = 0; i < set_words (set); ++i)
		set->data [i] = ~set->data [i];
}

guint32
orva_bitset_count (const OrvaBitSet *set)
{
	guint32 count = 0;
	for (guint32 i = 0; i < set_words (set); ++i)
		count += __builtin_popcount (set->data [i]);
	return count;
}

gboolean
orva_bitset_equal (const OrvaBitSet *src, const OrvaBitSet *src1)
{
	// Sets of different size are unequal even when the same bits are set; flags play no part.
	if (src->size != src1->size)
		return FALSE;
	return memcmp (src->data, src1->data, set_words (src) * sizeof (guint32)) == 0;
}

void
orva_bitset_foreach (OrvaBitSet *set, OrvaBitSetFunc func, gpointer data)
{
	for (guint32 i = 0; i < set_words (set); ++i) {
		// The callback runs against this copy, so its changes to the current word go unnoticed,
		// while changes to later words are seen.
		guint32 word = set->data [i];
		while (word) {
			guint32 bit = __builtin_ctz (word);
			// Drops the lowest set bit (1100 becomes 1000), giving one round per set bit in
			// ascending order.
			word &= word - 1;
			func (i * BITS_PER_CHUNK + bit, data);
		}
	}
}

void
orva_bitset_copyto (const OrvaBitSet *src, OrvaBitSet *dest)
{
	orvaeg_assert (dest->size <= src->size);
	memcpy (dest->data, src->data, set_words (dest) * sizeof (guint32));
}

void
orva_bitset_union (OrvaBitSet *dest, const OrvaBitSet *src)
{
	orvaeg_assert (src->size <= dest->size);
	for (guint32 i = 0; i < set_words (src); ++i)
		dest->data [i] |= src->data [i];
}

/* Words of the destination beyond a smaller source are cleared: the source has no bits there. */
void
orva_bitset_intersection (OrvaBitSet *dest, const OrvaBitSet *src)
{
	orvaeg_assert (src->size <= dest->size);
	guint32 n = set_words (src);
	for (guint32 i = 0; i < n; ++i)
		dest->data [i] &= src->data [i];
	for (guint32 i = n; i < set_words (dest); ++i)
		dest->data [i] = 0;
}

void
orva_bitset_intersection_2 (OrvaBitSet *dest, const OrvaBitSet *src1, const OrvaBitSet *src2)
{
	orvaeg_assert (src1->size <= dest->size);
	orvaeg_assert (src2->size <= dest->size);
	guint32 n = MIN (set_words (src1), set_words (src2));
	// Each word is read before it is written, so dest may be one of the sources.
	for (guint32 i = 0; i < n; ++i)
		dest->data [i] = src1->data [i] & src2->data [i];
	for (guint32 i = n; i < set_words (dest); ++i)
		dest->data [i] = 0;
}

void
orva_bitset_sub (OrvaBitSet *dest, const OrvaBitSet *src)
{
	orvaeg_assert (src->size <= dest->size);
	for (guint32 i = 0; i < set_words (src); ++i)
		dest->data [i] &= ~src->data [i];
}

/* Lowest set bit of (word ^ flip) at or above bit 'start' of the set, or -1. */
static gint
scan_forward (const OrvaBitSet *set, guint32 start, guint32 flip)
{
	guint32 n = set_words (set);
	guint32 j = start / BITS_PER_CHUNK;
	// Reached when a caller starts after the last bit; it must return before data is read.
	if (j >= n)
		return -1;
	// The mask follows the inversion, otherwise inverted bits below start would count as hits.
	// Start 37 masks off bits 0 to 4 of word 1.
	guint32 word = (set->data [j] ^ flip) & (~0u << (start % BITS_PER_CHUNK));
	for (;;) {
		if (word)
			return (gint) (j * BITS_PER_CHUNK + __builtin_ctz (word));
		if (++j >= n)
			return -1;
		word = set->data [j] ^ flip;
	}
}

gint
orva_bitset_find_start (const OrvaBitSet *set)
{
	return scan_forward (set, 0, 0);
}

gint
orva_bitset_find_first (const OrvaBitSet *set, gint start)
{
	if (start == -1)
		return scan_forward (set, 0, 0);
	guint32 pos = (guint32) start;
	orvaeg_assert (pos < set->size);
	// The search excludes start itself: from 5 it begins at 6, so passing back each result walks
	// all set bits.
	return scan_forward (set, pos + 1, 0);
}

gint
orva_bitset_find_first_unset (const OrvaBitSet *set, gint start)
{
	if (start == -1)
		return scan_forward (set, 0, ~0u);
	guint32 pos = (guint32) start;
	orvaeg_return_val_if_fail (pos < set->size, -1);
	return scan_forward (set, pos + 1, ~0u);
}

gint
orva_bitset_find_last (const OrvaBitSet *set, gint start)
{
	if (set->size == 0)
		return -1;
	guint32 pos = start == -1 ? set->size - 1 : (guint32) start;
	orvaeg_return_val_if_fail (pos < set->size, -1);
	if (pos == 0)
		return -1;
	guint32 end = pos - 1; /* highest candidate */
	gint j = (gint) (end / BITS_PER_CHUNK);
	guint32 b = end % BITS_PER_CHUNK;
	// A shift by 32 would be undefined, hence the separate case for b == 31. For b = 4 the mask is
	// 0x1f.
	guint32 word = set->data [j] & (b == 31 ? ~0u : ((1u << (b + 1)) - 1));
	for (;;) {
		if (word)
			return (gint) (j * BITS_PER_CHUNK + 31 - __builtin_clz (word));
		if (--j < 0)
			return -1;
		word = set->data [j];
	}
}
