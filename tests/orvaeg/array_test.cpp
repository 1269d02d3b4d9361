// OrvaegArray, OrvaegPtrArray, OrvaegQueue and the quicksort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

// Stores small integers directly as pointer values, so the pointer tests need no allocated
// elements and can compare slots by value.
#define P(i) GINT_TO_POINTER (i)

// Copies exactly len elements, so a terminator behind them is not part of the result and has to be
// checked separately.
std::vector<int>
ints (const OrvaegArray *a)
{
	const int *p = (const int *) (const void *) a->data;
	return std::vector<int> (p, p + a->len);
}

std::vector<int>
ptrs (const OrvaegPtrArray *a)
{
	std::vector<int> out;
	for (guint i = 0; i < a->len; i++)
		out.push_back (GPOINTER_TO_INT (a->pdata [i]));
	return out;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and must create and free
// their own arrays. What they print to stderr comes back as the result.
std::string
captured_critical (void (*call) ())
{
	testing::internal::CaptureStderr ();
	call ();
	return testing::internal::GetCapturedStderr ();
}

} // namespace

// Storage grows to the next multiple of 64 elements that holds the request, plus one for
// the terminator of a zero-terminated array.
TEST (Array, GrowthPoints)
{
	struct Case {
		gboolean zero_terminated;
		int appends;
		guint capacity;
	};
	// Without a terminator, 64 elements fit in 64 slots and the 65th moves to 128. With one, 64
	// elements need 65 slots, so the step to 128 comes one append earlier.
	const Case cases [] = {
		{ FALSE, 0, 64 },
		{ FALSE, 64, 64 },
		{ FALSE, 65, 128 },
		{ FALSE, 128, 128 },
		{ FALSE, 129, 192 },
		{ TRUE, 63, 64 },
		{ TRUE, 64, 128 },
		{ TRUE, 127, 128 },
		{ TRUE, 128, 192 },
	};
	for (const Case &c : cases) {
		OrvaegArray *a = orvaeg_g_array_new (c.zero_terminated, FALSE, sizeof (int));
		for (int i = 0; i < c.appends; i++)
			orvaeg_g_array_append_val (a, i);
		EXPECT_EQ (a->capacity, c.capacity) << "zt=" << c.zero_terminated << " n=" << c.appends;
		EXPECT_EQ (a->len, c.appends);
		// Reading back every element shows that the contents survived each move to larger storage.
		for (int i = 0; i < c.appends; i++)
			ASSERT_EQ (orvaeg_g_array_index (a, int, i), i);
		if (c.zero_terminated) {
			// The terminator sits at index len, outside the counted elements.
			EXPECT_EQ (orvaeg_g_array_index (a, int, c.appends), 0);
		}
		orvaeg_g_array_free (a, TRUE);
	}

	// One append of many elements jumps straight to the rounded size.
	OrvaegArray *a = orvaeg_g_array_new (FALSE, FALSE, 1);
	std::vector<char> bytes (200, 'x');
	orvaeg_g_array_append_vals (a, bytes.data (), 200);
	// 200 is rounded up to 256, the next multiple of 64, in a single step.
	EXPECT_EQ (a->capacity, 256u);
	orvaeg_g_array_free (a, TRUE);
}

TEST (Array, SizedNew)
{
	struct Case {
		guint reserved;
		guint capacity;
		bool has_data;
	};
	// The reserved count is rounded as given, without adding the terminator: 64 stays at 64
	// although the array is zero-terminated. Reserving 0 allocates nothing, so data is null.
	const Case cases [] = { { 0, 0, false }, { 1, 64, true }, { 64, 64, true }, { 65, 128, true } };
	for (const Case &c : cases) {
		OrvaegArray *a = orvaeg_g_array_sized_new (TRUE, FALSE, 4, c.reserved);
		EXPECT_EQ (a->capacity, c.capacity) << c.reserved;
		EXPECT_EQ (a->data != nullptr, c.has_data) << c.reserved;
		EXPECT_EQ (a->len, 0);
		orvaeg_g_array_free (a, TRUE);
	}
	// An array without storage still takes appends.
	OrvaegArray *a = orvaeg_g_array_sized_new (TRUE, FALSE, 4, 0);
	int v = 42;
	orvaeg_g_array_append_val (a, v);
	EXPECT_EQ (ints (a), (std::vector<int>{ 42 }));
	// The first append has to create the storage and also write the terminator behind the single
	// element.
	EXPECT_EQ (orvaeg_g_array_index (a, int, 1), 0);
	orvaeg_g_array_free (a, TRUE);
}

TEST (Array, ClearZeroFillsNewStorage)
{
	OrvaegArray *a = orvaeg_g_array_new (FALSE, TRUE, sizeof (int));
	// The elements are never written by the test, so the zeros can only come from the clear flag
	// given to orvaeg_g_array_new.
	orvaeg_g_array_set_size (a, 64);
	EXPECT_EQ (ints (a), std::vector<int> (64, 0));
	// Growing from 64 to 200 forces a reallocation, and the added part has to be zeroed as well as
	// the first allocation.
	orvaeg_g_array_set_size (a, 200);
	EXPECT_EQ (a->capacity, 256u);
	EXPECT_EQ (ints (a), std::vector<int> (200, 0));
	orvaeg_g_array_free (a, TRUE);
}

TEST (Array, SetSize)
{
	OrvaegArray *a = orvaeg_g_array_new (FALSE, FALSE, sizeof (int));
	// Remembered so that the next call can be shown to keep the same storage.
	gchar *data = a->data;
	orvaeg_g_array_set_size (a, 64); // exactly the capacity: no reallocation
	EXPECT_EQ (a->len, 64);
	EXPECT_EQ (a->data, data);
	EXPECT_EQ (a->capacity, 64u);
	// Index 10 is cut off by the shrink to 5 and returns with the growth to 11. The array was
	// created without clearing, so the 77 is still there.
	orvaeg_g_array_index (a, int, 10) = 77;
	orvaeg_g_array_set_size (a, 5);
	orvaeg_g_array_set_size (a, 11); // reappearing elements keep their bytes
	EXPECT_EQ (orvaeg_g_array_index (a, int, 10), 77);
	// One element beyond 64 makes the storage grow to the next multiple.
	orvaeg_g_array_set_size (a, 65);
	EXPECT_EQ (a->capacity, 128u);

	std::string err = captured_critical ([] {
		OrvaegArray *b = orvaeg_g_array_new (FALSE, FALSE, 4);
		// A negative length is refused with a critical message and the array stays empty.
		orvaeg_g_array_set_size (b, -1);
		EXPECT_EQ (b->len, 0);
		orvaeg_g_array_free (b, TRUE);
	});
	EXPECT_NE (err.find ("assertion 'length >= 0' failed"), std::string::npos) << err;
	orvaeg_g_array_free (a, TRUE);
}

TEST (Array, InsertAndRemoveKeepTerminator)
{
	OrvaegArray *a = orvaeg_g_array_new (TRUE, FALSE, sizeof (int));
	const int init [] = { 1, 2, 3 };
	orvaeg_g_array_append_vals (a, init, 3);
	// Removing index 0 shifts 2 and 3 down, and the terminator has to move with them to index 2.
	orvaeg_g_array_remove_index (a, 0);
	EXPECT_EQ (ints (a), (std::vector<int>{ 2, 3 }));
	EXPECT_EQ (orvaeg_g_array_index (a, int, 2), 0);

	const int more [] = { 7, 8 };
	// Inserting at 1 pushes the 3 from index 1 to index 3, behind the two new values.
	orvaeg_g_array_insert_vals (a, 1, more, 2);
	EXPECT_EQ (ints (a), (std::vector<int>{ 2, 7, 8, 3 }));
	EXPECT_EQ (orvaeg_g_array_index (a, int, 4), 0);
	orvaeg_g_array_insert_vals (a, 4, more, 1); // at len: appends
	// Passing more + 1 inserts the 8 alone, at the front, which shifts all five existing elements.
	orvaeg_g_array_insert_vals (a, 0, more + 1, 1);
	EXPECT_EQ (ints (a), (std::vector<int>{ 8, 2, 7, 8, 3, 7 }));

	// The fast removal does not keep the order: the last element, 7, is moved into index 1 in
	// place of the 2.
	orvaeg_g_array_remove_index_fast (a, 1);
	EXPECT_EQ (ints (a), (std::vector<int>{ 8, 7, 7, 8, 3 }));
	EXPECT_EQ (orvaeg_g_array_index (a, int, 5), 0);
	// Here the removed element is itself the last, so no other element changes place; only the
	// length and the terminator do.
	orvaeg_g_array_remove_index_fast (a, 4); // the last one
	EXPECT_EQ (ints (a), (std::vector<int>{ 8, 7, 7, 8 }));
	EXPECT_EQ (orvaeg_g_array_index (a, int, 4), 0);

	// With FALSE only the array header is given up. The returned storage belongs to the caller,
	// who frees it with orvaeg_g_free.
	gchar *data = orvaeg_g_array_free (a, FALSE); // caller keeps the storage
	EXPECT_EQ (((int *) (void *) data) [0], 8);
	orvaeg_g_free (data);
}

// Out-of-range indexes are refused with a critical message instead of writing past the
// storage.
TEST (Array, BadIndexesAreRefused)
{
	struct Case {
		const char *condition;
		void (*call) (OrvaegArray *);
	};
	// Insertion accepts an index equal to len, which appends, so its first bad index for two
	// elements is 3. Removal needs an existing element, so there 2 is already out of range.
	const Case cases [] = {
		{ "index_ <= (guint) array->len",
		        [] (OrvaegArray *a) { int v = 1; orvaeg_g_array_insert_vals(a, 3, &v, 1); } },
		{ "index_ < (guint) array->len", [] (OrvaegArray *a) { orvaeg_g_array_remove_index (a, 2); } },
		{ "index_ < (guint) array->len", [] (OrvaegArray *a) { orvaeg_g_array_remove_index_fast (a, 2); } },
	};
	for (const Case &c : cases) {
		OrvaegArray *a = orvaeg_g_array_new (FALSE, FALSE, sizeof (int));
		const int init [] = { 1, 2 };
		orvaeg_g_array_append_vals (a, init, 2);
		testing::internal::CaptureStderr ();
		c.call (a);
		std::string err = testing::internal::GetCapturedStderr ();
		EXPECT_NE (err.find (std::string ("assertion '") + c.condition + "' failed"), std::string::npos) << err;
		// A refused call must leave both the length and the elements as they were.
		EXPECT_EQ (ints (a), (std::vector<int>{ 1, 2 }));
		orvaeg_g_array_free (a, TRUE);
	}
}

TEST (PtrArray, GrowthPoints)
{
	OrvaegPtrArray *a = orvaeg_g_ptr_array_new ();
	// Unlike OrvaegArray, a new pointer array starts without storage, and the first add allocates
	// 16 slots.
	EXPECT_EQ (a->pdata, nullptr);
	EXPECT_EQ (a->capacity, 0u);
	struct Point {
		int adds;
		guint capacity;
	};
	// Capacity doubles from 16: the 17th element gives 32, the 33rd 64 and the 65th 128.
	const Point points [] = { { 1, 16 }, { 16, 16 }, { 17, 32 }, { 32, 32 }, { 33, 64 }, { 65, 128 } };
	int done = 0;
	for (const Point &pt : points) {
		// The same array is carried from point to point, and done counts the elements already
		// added, so each row adds only the difference.
		for (; done < pt.adds; done++)
			orvaeg_g_ptr_array_add (a, P (done));
		EXPECT_EQ (a->capacity, pt.capacity) << pt.adds;
	}
	EXPECT_EQ (a->len, 65u);
	EXPECT_EQ (a->pdata [64], P (64));
	orvaeg_g_ptr_array_free (a, TRUE);

	struct Sized {
		guint reserved, capacity;
	};
	// A reserved size is rounded up the same way, 3 to 16 and 100 to 128, while 0 leaves the array
	// without storage.
	const Sized sized [] = { { 0, 0 }, { 3, 16 }, { 16, 16 }, { 17, 32 }, { 100, 128 } };
	for (const Sized &s : sized) {
		OrvaegPtrArray *b = orvaeg_g_ptr_array_sized_new (s.reserved);
		EXPECT_EQ (b->capacity, s.capacity) << s.reserved;
		EXPECT_EQ (b->pdata != nullptr, s.capacity != 0);
		orvaeg_g_ptr_array_free (b, TRUE);
	}
}

TEST (PtrArray, SetSize)
{
	// Growth asks room for len + length slots.
	struct Case {
		guint len_before;
		gint length;
		guint capacity;
	};
	// Going from 10 to 12 elements asks for 22 slots and so reaches 32, although 12 would fit in
	// the 16 already there. From 4 to 12 asks for exactly 16 and stays. Shrinking from 10 to 6
	// keeps the capacity.
	const Case cases [] = { { 0, 0, 0 }, { 0, 20, 32 }, { 10, 12, 32 }, { 10, 6, 16 }, { 4, 12, 16 } };
	for (const Case &c : cases) {
		OrvaegPtrArray *a = orvaeg_g_ptr_array_new ();
		// Values start at 1, because P (0) could not be told from the null of a new slot.
		for (guint i = 0; i < c.len_before; i++)
			orvaeg_g_ptr_array_add (a, P (i + 1));
		orvaeg_g_ptr_array_set_size (a, c.length);
		EXPECT_EQ (a->len, (guint) c.length);
		EXPECT_EQ (a->capacity, c.capacity) << c.len_before << " -> " << c.length;
		// Old elements keep their values and slots gained by growth read as null.
		for (guint i = 0; i < (guint) c.length; i++)
			EXPECT_EQ (a->pdata [i], i < c.len_before ? P (i + 1) : nullptr);
		orvaeg_g_ptr_array_free (a, TRUE);
	}
}

TEST (PtrArray, Removal)
{
	OrvaegPtrArray *a = orvaeg_g_ptr_array_new ();
	// The value 2 appears twice, so that removal by value can be shown to take one occurrence
	// only.
	for (int i : { 1, 2, 3, 4, 5, 2 })
		orvaeg_g_ptr_array_add (a, P (i));

	EXPECT_EQ (orvaeg_g_ptr_array_remove_index (a, 0), P (1));
	EXPECT_EQ (ptrs (a), (std::vector<int>{ 2, 3, 4, 5, 2 }));
	// The slot vacated at the end is cleared, so no stale pointer remains past len.
	EXPECT_EQ (a->pdata [5], nullptr);

	// The last element, 2, fills index 1 and the rest stay put.
	EXPECT_EQ (orvaeg_g_ptr_array_remove_index_fast (a, 1), P (3));
	EXPECT_EQ (ptrs (a), (std::vector<int>{ 2, 2, 4, 5 }));
	EXPECT_EQ (a->pdata [4], nullptr);
	EXPECT_EQ (orvaeg_g_ptr_array_remove_index_fast (a, 3), P (5));
	EXPECT_EQ (ptrs (a), (std::vector<int>{ 2, 2, 4 }));

	// Only the first match goes, leaving the second 2 in place.
	EXPECT_TRUE (orvaeg_g_ptr_array_remove (a, P (2)));
	EXPECT_EQ (ptrs (a), (std::vector<int>{ 2, 4 }));
	EXPECT_FALSE (orvaeg_g_ptr_array_remove (a, P (9)));
	// The match is at index 0, and the last element, 4, replaces it.
	EXPECT_TRUE (orvaeg_g_ptr_array_remove_fast (a, P (2)));
	EXPECT_EQ (ptrs (a), (std::vector<int>{ 4 }));
	// Removing the only element empties the array and clears slot 0, so the same search then finds
	// nothing.
	EXPECT_TRUE (orvaeg_g_ptr_array_remove_fast (a, P (4)));
	EXPECT_EQ (a->len, 0u);
	EXPECT_EQ (a->pdata [0], nullptr);
	EXPECT_FALSE (orvaeg_g_ptr_array_remove_fast (a, P (4)));
	orvaeg_g_ptr_array_free (a, TRUE);

	OrvaegPtrArray *empty = orvaeg_g_ptr_array_new ();
	EXPECT_FALSE (orvaeg_g_ptr_array_remove (empty, P (1)));
	orvaeg_g_ptr_array_free (empty, TRUE);
}

TEST (PtrArray, BadIndexIsArgumentCheck)
{
	std::string err = captured_critical ([] {
		OrvaegPtrArray *a = orvaeg_g_ptr_array_new ();
		orvaeg_g_ptr_array_add (a, P (1));
		// With one element, index 1 is the first invalid one. Both removals return null and leave
		// the length at 1.
		EXPECT_EQ (orvaeg_g_ptr_array_remove_index (a, 1), nullptr);
		EXPECT_EQ (orvaeg_g_ptr_array_remove_index_fast (a, 1), nullptr);
		EXPECT_EQ (a->len, 1u);
		orvaeg_g_ptr_array_free (a, TRUE);
	});
	EXPECT_NE (err.find (": assertion 'index < array->len' failed\n"), std::string::npos) << err;
	err = captured_critical ([] { EXPECT_EQ (orvaeg_g_ptr_array_free (NULL, TRUE), nullptr); });
	EXPECT_NE (err.find ("assertion 'array != NULL' failed"), std::string::npos) << err;
}

TEST (PtrArray, ForeachSortAndFree)
{
	OrvaegPtrArray *a = orvaeg_g_ptr_array_new ();
	for (int i : { 5, 3, 9, 1, 3 })
		orvaeg_g_ptr_array_add (a, P (i));

	// The function may shrink the array: len is read before each call.
	int calls = 0;
	// The callback cannot capture, so the array and the counter reach it through the user data
	// pointer.
	std::pair<OrvaegPtrArray *, int *> state (a, &calls);
	orvaeg_g_ptr_array_foreach (
	        a, [] (gpointer, gpointer ud) {
		        auto *pair = static_cast<std::pair<OrvaegPtrArray *, int *> *> (ud);
		        (*pair->second)++;
		        // Each call drops the last element. The length goes from 5 to 4, 3 and 2, so index
		        // 3 is no longer reached and there are three calls.
		        orvaeg_g_ptr_array_remove_index (pair->first, pair->first->len - 1);
	        },
	        &state);
	EXPECT_EQ (calls, 3);
	// The 5 and 3 left at the front plus these values make up the original set again, with 3
	// twice.
	for (int i : { 3, 9, 1 })
		orvaeg_g_ptr_array_add (a, P (i));

	// Compare functions receive slot addresses.
	orvaeg_g_ptr_array_sort (a, [] (gconstpointer x, gconstpointer y) -> gint {
		// The difference of two small positive values cannot overflow, so its sign is a valid
		// comparison result.
		return GPOINTER_TO_INT (*(gpointer const *) x) - GPOINTER_TO_INT (*(gpointer const *) y);
	});
	EXPECT_EQ (ptrs (a), (std::vector<int>{ 1, 3, 3, 5, 9 }));
	// Passed as user data, -1 negates each comparison and so reverses the order.
	int dir = -1;
	orvaeg_g_ptr_array_sort_with_data (
	        a,
	        [] (gconstpointer x, gconstpointer y, gpointer ud) -> gint {
		        return *(int *) ud *
		                (GPOINTER_TO_INT (*(gpointer const *) x) - GPOINTER_TO_INT (*(gpointer const *) y));
	        },
	        &dir);
	EXPECT_EQ (ptrs (a), (std::vector<int>{ 9, 5, 3, 3, 1 }));

	// Handing the vector on: NULL-terminate and keep pdata.
	orvaeg_g_ptr_array_add (a, NULL);
	// Only the slot array survives, and it now belongs to the caller. It has six entries, the
	// sixth being the null added above.
	gpointer *vec = orvaeg_g_ptr_array_free (a, FALSE);
	EXPECT_EQ (vec [0], P (9));
	EXPECT_EQ (vec [5], nullptr);
	orvaeg_g_free (vec);
}

TEST (Queue, Operations)
{
	OrvaegQueue *q = orvaeg_g_queue_new ();
	EXPECT_TRUE (orvaeg_g_queue_is_empty (q));
	EXPECT_TRUE (orvaeg_g_queue_is_empty (NULL));
	EXPECT_EQ (orvaeg_g_queue_pop_head (q), nullptr);
	EXPECT_EQ (orvaeg_g_queue_pop_head (NULL), nullptr);
	// Pushing onto a null queue must be ignored rather than crash; nothing is returned to check.
	orvaeg_g_queue_push_head (NULL, P (1));
	orvaeg_g_queue_push_tail (NULL, P (1));

	orvaeg_g_queue_push_head (q, P (1)); // on an empty queue: tail too
	EXPECT_EQ (q->head, q->tail);
	EXPECT_EQ (orvaeg_g_queue_pop_head (q), P (1));
	// Popping the only node must reset both ends, or a later push would link to a freed node.
	EXPECT_EQ (q->head, nullptr);
	EXPECT_EQ (q->tail, nullptr);

	orvaeg_g_queue_push_tail (q, P (2));
	EXPECT_EQ (q->head, q->tail);
	orvaeg_g_queue_push_tail (q, P (3));
	orvaeg_g_queue_push_head (q, P (1));
	EXPECT_EQ (q->length, 3u);
	std::vector<int> seen;
	orvaeg_g_queue_foreach (
	        q, [] (gpointer d, gpointer ud) { static_cast<std::vector<int> *> (ud)->push_back (GPOINTER_TO_INT (d)); },
	        &seen);
	EXPECT_EQ (seen, (std::vector<int>{ 1, 2, 3 }));
	EXPECT_EQ (orvaeg_g_queue_pop_head (q), P (1));
	// The new head must not point back to the node just removed.
	EXPECT_EQ (q->head->prev, nullptr);
	EXPECT_EQ (q->tail->data, P (3));
	EXPECT_EQ (q->length, 2u);
	EXPECT_FALSE (orvaeg_g_queue_is_empty (q));
	orvaeg_g_queue_free (q); // frees the remaining nodes
	orvaeg_g_queue_free (NULL);
}

namespace {

struct SortProbe {
	gsize size;
	int calls = 0;
	const gchar *base = nullptr;
	bool non_adjacent = false; // a compare of two elements that are not neighbours
};

// Elements of any size carry an int key in their first bytes (copied, as they may be
// unaligned), the rest filled with a pattern derived from the key so moves are checked.
gint
probe_cmp (gconstpointer a, gconstpointer b, gpointer ud)
{
	SortProbe *p = static_cast<SortProbe *> (ud);
	p->calls++;
	// Addresses one element size apart, in either direction, belong to neighbours. A larger
	// distance sets the flag.
	gssize dist = (const gchar *) a - (const gchar *) b;
	if (dist != (gssize) p->size && dist != -(gssize) p->size)
		p->non_adjacent = true;
	unsigned char ka = *(const unsigned char *) a, kb = *(const unsigned char *) b;
	if (p->size >= 4) {
		int ia, ib;
		memcpy (&ia, a, 4);
		memcpy (&ib, b, 4);
		// Compares instead of subtracting, which cannot overflow, and yields -1, 0 or 1.
		return ia < ib ? -1 : ia > ib;
	}
	return (int) ka - (int) kb;
}

// The key alone determines every byte, so elements with equal keys are identical. The test can
// therefore compare whole elements without requiring a stable sort.
std::vector<unsigned char>
make_elem (int key, gsize size)
{
	std::vector<unsigned char> e (size);
	if (size >= 4)
		memcpy (e.data (), &key, 4);
	else
		e [0] = (unsigned char) key;
	for (gsize i = (size >= 4 ? 4 : 1); i < size; i++)
		e [i] = (unsigned char) (key * 7 + i);
	return e;
}

} // namespace

// Against std::sort on random input: element sizes 1..12 (word and byte swaps), aligned
// and misaligned bases, heavy duplicates, and the classic bad orders.
TEST (QSort, MatchesReference)
{
	std::mt19937 rng (4242);
	for (gsize size : { 1u, 3u, 4u, 5u, 8u, 12u }) {
		for (int offset : { 0, 1 }) {
			for (int n : { 0, 1, 2, 5, 6, 7, 8, 13, 64, 100, 600 }) {
				for (int pattern = 0; pattern < 5; pattern++) {
					std::vector<int> keys (n);
					// Keys stay within 0 to 255, since elements of 1 or 3 bytes keep only one byte
					// of key. At n = 600 the modulo wraps, so the ascending pattern becomes three
					// rising runs, the last ending at 87.
					for (int i = 0; i < n; i++) {
						switch (pattern) {
						case 0: keys [i] = (int) (rng () % 256); break; // random
						case 1: keys [i] = (int) (rng () % 3); break; // many duplicates
						case 2: keys [i] = 7; break; // all equal
						case 3: keys [i] = i % 256; break; // ascending
						case 4: keys [i] = (n - i) % 256; break; // descending
						}
					}
					// The 8 spare bytes keep the buffer non-empty even when n is 0, and the offset
					// leaves room for the shifted base.
					std::vector<unsigned char> buf (n * size + offset + 8);
					gchar *base = (gchar *) buf.data () + offset;
					for (int i = 0; i < n; i++) {
						auto e = make_elem (keys [i], size);
						memcpy (base + i * size, e.data (), size);
					}
					SortProbe probe;
					probe.size = size;
					orvaeg_g_qsort_with_data (base, n, size, probe_cmp, &probe);
					// Only the keys are sorted here. The expected elements are then rebuilt from
					// them and compared byte for byte, so a swap that mixes up two elements shows
					// even when the keys are in order.
					std::sort (keys.begin (), keys.end ());
					for (int i = 0; i < n; i++) {
						auto e = make_elem (keys [i], size);
						ASSERT_EQ (memcmp (base + i * size, e.data (), size), 0)
						        << "size=" << size << " offset=" << offset << " n=" << n
						        << " pattern=" << pattern << " at " << i;
					}
					// Arrays of 0 or 1 elements must not call the comparison at all.
					if (n < 2) {
						EXPECT_EQ (probe.calls, 0);
					} else if (n <= 6) { // insertion sort only: neighbours only
						EXPECT_FALSE (probe.non_adjacent) << "n=" << n;
					} else {
						// From 7 elements on, the sort must compare distant elements too, which
						// shows it has left the insertion sort.
						EXPECT_TRUE (probe.non_adjacent);
					}
				}
			}
		}
	}
}
