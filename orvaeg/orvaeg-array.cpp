/*
 * OrvaegArray, OrvaegPtrArray, OrvaegQueue and the in-place quicksort.
 */
#include "orvaeg.h"

/* A byte count that does not fit the address space asks the allocator for everything,
 * which it refuses with its usual fatal report instead of wrapping to a short block. */
static gsize
clamp_bytes (guint64 bytes)
{
	return bytes > (guint64) SIZE_MAX ? SIZE_MAX : (gsize) bytes;
}

/* ------------------------------------------------------------------------------------- */
/* OrvaegArray                                                                           */
/* ------------------------------------------------------------------------------------- */

#define ELEM(a, i) ((a)->data + (gsize) (i) * (a)->element_size)

/* Room for n elements, in steps of 64: no geometric factor. */
static void
array_ensure (OrvaegArray *array, guint64 n)
{
	if (n <= array->capacity)
		return;
	// Rounds up to a multiple of 64: n = 65 gives 128 & ~63 = 128, and n = 64 gives 127 & ~63 =
	// 64.
	guint64 new_capacity = (n + 63) & ~(guint64) 63;
	// capacity is a guint, so a count past 32 bits must not be stored: n = 0xFFFFFFC1 rounds to
	// 0x100000000, which would be kept as 0. Below that limit both factors fit 32 bits and their
	// product cannot overflow 64.
	gsize bytes = new_capacity > 0xFFFFFFFFu ? SIZE_MAX : clamp_bytes (new_capacity * array->element_size);
	array->data = (gchar *) orvaeg_realloc (array->data, bytes);
	// Only the newly gained part is zeroed, from the old capacity on, so this has to run before
	// capacity is updated.
	if (array->clear)
		memset (ELEM (array, array->capacity), 0,
		        (gsize) (new_capacity - array->capacity) * array->element_size);
	array->capacity = (guint) new_capacity;
}

// Zeroes the element just past len without counting it. The slot has to exist already: append and
// insert reserve one extra element for it, and the removals have just given one up.
static void
array_terminate (OrvaegArray *array)
{
	if (array->zero_terminated)
		memset (ELEM (array, array->len), 0, array->element_size);
}

extern "C" OrvaegArray *
orvaeg_g_array_new (gboolean zero_terminated, gboolean clear_,
        guint element_size)
{
	return orvaeg_g_array_sized_new (zero_terminated, clear_, element_size, 64);
}

extern "C" OrvaegArray *
orvaeg_g_array_sized_new (gboolean zero_terminated, gboolean clear_,
        guint element_size, guint reserved_size)
{
	OrvaegArray *array = (OrvaegArray *) orvaeg_malloc0 (sizeof (OrvaegArray));
	array->zero_terminated = zero_terminated;
	array->clear = clear_;
	array->element_size = element_size;
	if (reserved_size != 0)
		array_ensure (array, reserved_size);
	return array;
}

extern "C" OrvaegArray *
orvaeg_g_array_append_vals (OrvaegArray *array, gconstpointer data,
        guint len)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	array_ensure (array, (guint64) (guint) array->len + len + (array->zero_terminated ? 1 : 0));
	if (len > 0)
		memmove (ELEM (array, array->len), data, (gsize) len * array->element_size);
	array->len += len;
	array_terminate (array);
	return array;
}

extern "C" OrvaegArray *
orvaeg_g_array_insert_vals (OrvaegArray *array, guint index_,
        gconstpointer data, guint len)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	orvaeg_return_val_if_fail (index_ <= (guint) array->len, array);
	array_ensure (array, (guint64) (guint) array->len + len + (array->zero_terminated ? 1 : 0));
	// The tail moves up before the new data goes in, or the copy would overwrite it. With len 5,
	// index_ 2 and 3 new elements, elements 2 to 4 go to 5 to 7.
	memmove (ELEM (array, index_ + len), ELEM (array, index_),
	        (gsize) (array->len - index_) * array->element_size);
	if (len > 0)
		memmove (ELEM (array, index_), data, (gsize) len * array->element_size);
	array->len += len;
	array_terminate (array);
	return array;
}

// Keeps the order by sliding the tail down one place: removing index 1 of 5 moves elements 2 to 4.
extern "C" OrvaegArray *
orvaeg_g_array_remove_index (OrvaegArray *array, guint index_)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	orvaeg_return_val_if_fail (index_ < (guint) array->len, array);
	memmove (ELEM (array, index_), ELEM (array, index_ + 1),
	        (gsize) (array->len - index_ - 1) * array->element_size);
	array->len--;
	array_terminate (array);
	return array;
}

// Constant time at the price of order: the last element takes the removed one's place, or is
// copied onto itself if it is the one removed.
extern "C" OrvaegArray *
orvaeg_g_array_remove_index_fast (OrvaegArray *array, guint index_)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	orvaeg_return_val_if_fail (index_ < (guint) array->len, array);
	memmove (ELEM (array, index_), ELEM (array, array->len - 1), array->element_size);
	array->len--;
	array_terminate (array);
	return array;
}

extern "C" void
orvaeg_g_array_set_size (OrvaegArray *array, gint length)
{
	orvaeg_return_if_fail (array != NULL);
	orvaeg_return_if_fail (length >= 0);
	/* No terminator, and elements reappearing within the capacity keep their bytes. */
	array_ensure (array, (guint) length);
	array->len = length;
}

// Releases the header in either case. With free_segment FALSE the element block passes to the
// caller, who has to free it; otherwise the answer is NULL.
extern "C" gchar *
orvaeg_g_array_free (OrvaegArray *array, gboolean free_segment)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	gchar *data = array->data;
	orvaeg_g_free (array);
	if (free_segment) {
		orvaeg_g_free (data);
		return NULL;
	}
	return data;
}

/* ------------------------------------------------------------------------------------- */
/* OrvaegPtrArray                                                                        */
/* ------------------------------------------------------------------------------------- */

/* Smallest power of two not below n, at least 16. */
static void
ptr_array_grow (OrvaegPtrArray *array, guint64 n)
{
	// Starts over from 16 at each call, so callers check capacity first, as a small n would shrink
	// the block. n = 17 gives 32 and n = 100 gives 128.
	guint64 capacity = 16;
	while (capacity < n)
		capacity <<= 1;
	array->pdata =
	        (gpointer *) orvaeg_realloc (array->pdata, clamp_bytes (capacity * sizeof (gpointer)));
	array->capacity = (guint) capacity;
}

extern "C" OrvaegPtrArray *
orvaeg_g_ptr_array_new (void)
{
	return (OrvaegPtrArray *) orvaeg_malloc0 (sizeof (OrvaegPtrArray));
}

extern "C" OrvaegPtrArray *
orvaeg_g_ptr_array_sized_new (guint reserved_size)
{
	OrvaegPtrArray *array = orvaeg_g_ptr_array_new ();
	if (reserved_size != 0)
		ptr_array_grow (array, reserved_size);
	return array;
}

extern "C" void
orvaeg_g_ptr_array_add (OrvaegPtrArray *array, gpointer data)
{
	orvaeg_return_if_fail (array != NULL);
	// Counted in 64 bits, since len + 1 in 32 bits could wrap to 0 and skip the growth.
	if (array->capacity < (guint64) array->len + 1)
		ptr_array_grow (array, (guint64) array->len + 1);
	array->pdata [array->len++] = data;
}

// Growing fills the new slots with NULL, which also wipes pointers left behind by an earlier
// shrink, as shrinking itself only lowers len.
extern "C" void
orvaeg_g_ptr_array_set_size (OrvaegPtrArray *array, gint length)
{
	orvaeg_return_if_fail (array != NULL);
	orvaeg_return_if_fail (length >= 0);
	if ((guint) length > array->len) {
		guint64 want = (guint64) array->len + (guint) length;
		if (array->capacity < want)
			ptr_array_grow (array, want);
		for (guint i = array->len; i < (guint) length; i++)
			array->pdata [i] = NULL;
	}
	array->len = (guint) length;
}

extern "C" gpointer
orvaeg_g_ptr_array_remove_index (OrvaegPtrArray *array, guint index)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	orvaeg_return_val_if_fail (index < array->len, NULL);
	gpointer removed = array->pdata [index];
	memmove (array->pdata + index, array->pdata + index + 1,
	        (array->len - index - 1) * sizeof (gpointer));
	array->len--;
	array->pdata [array->len] = NULL;
	return removed;
}

extern "C" gpointer
orvaeg_g_ptr_array_remove_index_fast (OrvaegPtrArray *array, guint index)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	orvaeg_return_val_if_fail (index < array->len, NULL);
	gpointer removed = array->pdata [index];
	if (index != array->len - 1)
		array->pdata [index] = array->pdata [array->len - 1];
	array->len--;
	array->pdata [array->len] = NULL;
	return removed;
}

// Removes only the first slot holding this very pointer; later duplicates stay. Addresses are
// compared, not contents.
extern "C" gboolean
orvaeg_g_ptr_array_remove (OrvaegPtrArray *array, gpointer data)
{
	orvaeg_return_val_if_fail (array != NULL, FALSE);
	for (guint i = 0; i < array->len; i++) {
		if (array->pdata [i] == data) {
			orvaeg_g_ptr_array_remove_index (array, i);
			return TRUE;
		}
	}
	return FALSE;
}

extern "C" gboolean
orvaeg_g_ptr_array_remove_fast (OrvaegPtrArray *array, gpointer data)
{
	orvaeg_return_val_if_fail (array != NULL, FALSE);
	for (guint i = 0; i < array->len; i++) {
		if (array->pdata [i] == data) {
			array->len--;
			array->pdata [i] = array->len > 0 ? array->pdata [array->len] : NULL;
			return TRUE;
		}
	}
	return FALSE;
}

// If the function removes the current element with orvaeg_g_ptr_array_remove_index, the next one
// slides into slot i and is passed over.
extern "C" void
orvaeg_g_ptr_array_foreach (OrvaegPtrArray *array, OrvaegFunc func,
        gpointer user_data)
{
	/* len is read anew before each call: the function may shrink the array. */
	for (guint i = 0; i < array->len; i++)
		func (array->pdata [i], user_data);
}

// compare receives the addresses of two slots, not the stored pointers, so it has to dereference
// once more to reach the elements. Equal elements may come out in either order.
extern "C" void
orvaeg_g_ptr_array_sort (OrvaegPtrArray *array, OrvaegCompareFunc compare)
{
	orvaeg_return_if_fail (array != NULL);
	if (array->len > 0)
		qsort (array->pdata, array->len, sizeof (gpointer), compare);
}

extern "C" void
orvaeg_g_ptr_array_sort_with_data (OrvaegPtrArray *array,
        OrvaegCompareDataFunc compare,
        gpointer user_data)
{
	orvaeg_return_if_fail (array != NULL);
	orvaeg_g_qsort_with_data (array->pdata, array->len, sizeof (gpointer), compare, user_data);
}

extern "C" gpointer *
orvaeg_g_ptr_array_free (OrvaegPtrArray *array, gboolean free_seg)
{
	orvaeg_return_val_if_fail (array != NULL, NULL);
	gpointer *data = array->pdata;
	orvaeg_g_free (array);
	if (free_seg) {
		orvaeg_g_free (data);
		return NULL;
	}
	return data;
}

/* ------------------------------------------------------------------------------------- */
/* OrvaegQueue                                                                           */
/* ------------------------------------------------------------------------------------- */

extern "C" OrvaegQueue *
orvaeg_g_queue_new (void)
{
	return (OrvaegQueue *) orvaeg_malloc0 (sizeof (OrvaegQueue));
}

extern "C" void
orvaeg_g_queue_push_head (OrvaegQueue *queue, gpointer data)
{
	if (!queue)
		return;
	queue->head = orvaeg_g_list_prepend (queue->head, data);
	if (!queue->tail)
		queue->tail = queue->head;
	queue->length++;
}

extern "C" void
orvaeg_g_queue_push_tail (OrvaegQueue *queue, gpointer data)
{
	if (!queue)
		return;
	OrvaegList *node = orvaeg_g_list_alloc ();
	node->data = data;
	// Linking through tail spares a walk from head. next is not set here, so the list relies on
	// orvaeg_g_list_alloc to give it as NULL.
	node->prev = queue->tail;
	if (queue->tail)
		queue->tail->next = node;
	else
		queue->head = node;
	queue->tail = node;
	queue->length++;
}

extern "C" gpointer
orvaeg_g_queue_pop_head (OrvaegQueue *queue)
{
	if (!queue || queue->length == 0)
		return NULL;
	OrvaegList *node = queue->head;
	gpointer data = node->data;
	queue->head = node->next;
	orvaeg_g_list_free_1 (node);
	queue->length--;
	// When the last node goes, tail must be cleared too, or the next push_tail would write through
	// a freed node.
	if (queue->head)
		queue->head->prev = NULL;
	else
		queue->tail = NULL;
	return data;
}

extern "C" gboolean
orvaeg_g_queue_is_empty (OrvaegQueue *queue)
{
	return !queue || queue->length == 0;
}

extern "C" void
orvaeg_g_queue_foreach (OrvaegQueue *queue, OrvaegFunc func, gpointer user_data)
{
	if (queue)
		orvaeg_g_list_foreach (queue->head, func, user_data);
}

extern "C" void
orvaeg_g_queue_free (OrvaegQueue *queue)
{
	if (!queue)
		return;
	orvaeg_g_list_free (queue->head);
	orvaeg_g_free (queue);
}

/* ------------------------------------------------------------------------------------- */
/* Quicksort                                                                             */
/* ------------------------------------------------------------------------------------- */

namespace {

struct SortSegment {
	gchar *start;
	gsize count;
};

// Enough by halving: the smaller part is sorted first and holds at most half of its parent, so the
// assertion in the loop could fail only beyond about 7 * 2^31 elements.
constexpr int kSortStack = 32;

inline void
swap_elems (gchar *a, gchar *b, gsize size, bool by_words)
{
	if (a == b)
		return;
	if (by_words) {
		guint32 *wa = (guint32 *) a;
		guint32 *wb = (guint32 *) b;
		for (gsize i = 0; i < size / 4; i++) {
			guint32 t = wa [i];
			wa [i] = wb [i];
			wb [i] = t;
		}
	} else {
		for (gsize i = 0; i < size; i++) {
			gchar t = a [i];
			a [i] = b [i];
			b [i] = t;
		}
	}
}

} // namespace

// Sorts in place with an explicit stack instead of recursion. Runs of up to 6 elements go to
// insertion sort; longer ones are split around a median-of-three pivot. Equal elements may change
// their order.
extern "C" void
orvaeg_g_qsort_with_data (gpointer base, gsize nmemb, gsize size,
        OrvaegCompareDataFunc compare, gpointer user_data)
{
	if (nmemb < 2)
		return;

	// Base and size both multiples of 4 put each element on a 4-byte boundary, which the word swap
	// needs.
	const bool by_words = ((uintptr_t) base % 4) == 0 && size % 4 == 0;
	SortSegment stack [kSortStack];
	int depth = 0;
	stack [depth++] = { (gchar *) base, nmemb };

	while (depth > 0) {
		SortSegment seg = stack [--depth];
		gchar *lo = seg.start;
		gchar *hi = lo + (seg.count - 1) * size;

		if (seg.count <= 6) {
			for (gchar *p = lo + size; p <= hi; p += size) {
				for (gchar *q = p; q > lo && compare (q - size, q, user_data) > 0; q -= size)
					swap_elems (q - size, q, size, by_words);
			}
			continue;
		}

		/* Median of three leaves lo <= mid <= hi, so lo and hi need no further look. */
		gchar *pivot = lo + (seg.count / 2) * size;
		// Example: 5 3 8 4 7 1 6 has its middle at index 3. 4 < 5 swaps to 4 3 8 5 7 1 6, and 6 is
		// not below 5, so 5 is the pivot.
		if (compare (pivot, lo, user_data) < 0)
			swap_elems (pivot, lo, size, by_words);
		if (compare (hi, pivot, user_data) < 0) {
			swap_elems (pivot, hi, size, by_words);
			if (compare (pivot, lo, user_data) < 0)
				swap_elems (pivot, lo, size, by_words);
		}

		gchar *i = lo + size;
		gchar *k = hi - size;
		// i halts on an element above the pivot, k on one not above it, and the two are exchanged.
		// In the example 8 and 1 change places, giving 4 3 1 5 7 8 6; then i stops at index 4 and
		// k at index 3.
		for (;;) {
			while (i < k && compare (i, pivot, user_data) <= 0)
				i += size;
			while (k >= i && compare (pivot, k, user_data) < 0)
				k -= size;
			if (k <= i)
				break;
			swap_elems (i, k, size, by_words);
			// pivot is an address, so it has to follow its value when the swap moves it.
			if (pivot == i)
				pivot = k;
			else if (pivot == k)
				pivot = i;
			i += size;
			k -= size;
		}
		// What lies past k is above the pivot and what lies up to k is not, so slot k is the
		// pivot's final place.
		if (pivot != k)
			swap_elems (pivot, k, size, by_words);

		gsize left = (gsize) (k - lo) / size;
		gsize right = (gsize) (hi - k) / size;
		SortSegment lseg = { lo, left };
		SortSegment rseg = { k + size, right };
		/* Smaller part on top, sorted next: the stack stays logarithmic. */
		SortSegment first = right > left ? rseg : lseg;
		SortSegment second = right > left ? lseg : rseg;
		orvaeg_assert (depth + 2 <= kSortStack);
		// Parts of 0 or 1 elements are already sorted; leaving them out also keeps seg.count - 1
		// from wrapping.
		if (first.count >= 2)
			stack [depth++] = first;
		if (second.count >= 2)
			stack [depth++] = second;
	}
}
