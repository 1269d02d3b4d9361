// Doubly and singly linked lists: structural edits, stable sort and sorted insertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

// Exercises the two list types on integers packed into the data pointers, so that no payload has
// to be allocated or freed. The make functions build a list, ints flattens either type into a
// vector for comparison, and check_links verifies the back links that such a comparison cannot
// see. Calls that may change the first node return the new head, so the tests assign the result
// back before they go on. For the stability checks one integer carries both a sort key and a
// serial number that the compare ignores.
#define P(i) GINT_TO_POINTER (i)

// Needs only data and next, so it serves both list types. A NULL list gives an empty vector. Since
// it ignores prev, doubly linked lists need check_links as well.
template <typename L>
std::vector<int>
ints (L *l)
{
	std::vector<int> out;
	for (; l; l = l->next)
		out.push_back (GPOINTER_TO_INT (l->data));
	return out;
}

// An empty initializer gives NULL, which is the empty list. The caller frees the nodes.
OrvaegList *
make_list (std::initializer_list<int> v)
{
	OrvaegList *l = NULL;
	for (int i : v)
		l = orvaeg_g_list_append (l, P (i));
	return l;
}

OrvaegSList *
make_slist (std::initializer_list<int> v)
{
	OrvaegSList *l = NULL;
	for (int i : v)
		l = orvaeg_g_slist_append (l, P (i));
	return l;
}

// Every prev link mirrors next, and the ends are NULL.
void
check_links (OrvaegList *l)
{
	if (!l)
		return;
	// Holds only for the head, so callers must pass the first node and not an inner one.
	EXPECT_EQ (l->prev, nullptr);
	for (; l->next; l = l->next)
		EXPECT_EQ (l->next->prev, l);
}

gint
int_cmp (gconstpointer a, gconstpointer b)
{
	// Subtraction gives the sign that the list functions expect. It cannot overflow with the small
	// values used here.
	return GPOINTER_TO_INT (a) - GPOINTER_TO_INT (b);
}

// Items are (key << 16 | serial); the compare looks at the key only, so the serial shows
// whether equal items kept their input order.
gint
key_cmp (gconstpointer a, gconstpointer b)
{
	return (GPOINTER_TO_INT (a) >> 16) - (GPOINTER_TO_INT (b) >> 16);
}

// Global because the compare signature has no room for user data. A test that reads it must reset
// it first.
int g_calls;
gint
counting_cmp (gconstpointer a, gconstpointer b)
{
	g_calls++;
	return int_cmp (a, b);
}

} // namespace

TEST (List, PrependAppendAndInsertBefore)
{
	OrvaegList *l = orvaeg_g_list_prepend (NULL, P (1));
	EXPECT_EQ (l->next, nullptr);
	EXPECT_EQ (l->prev, nullptr);
	orvaeg_g_list_free (l);

	l = orvaeg_g_list_append (NULL, P (1));
	EXPECT_EQ (ints (l), (std::vector<int>{ 1 }));

	// Prepending to an inner node inserts before it and returns the new node.
	OrvaegList *abc = make_list ({ 1, 2, 3 });
	OrvaegList *b = abc->next;
	// The returned node is not the head here, so it goes into a variable of its own; assigning it
	// to abc would lose the node holding 1.
	OrvaegList *fresh = orvaeg_g_list_prepend (b, P (9));
	EXPECT_NE (fresh, abc);
	EXPECT_EQ (fresh->data, P (9));
	EXPECT_EQ (ints (abc), (std::vector<int>{ 1, 9, 2, 3 }));
	check_links (abc);

	abc = orvaeg_g_list_insert_before (abc, abc, P (0)); // before the first: new head
	EXPECT_EQ (ints (abc), (std::vector<int>{ 0, 1, 9, 2, 3 }));
	abc = orvaeg_g_list_insert_before (abc, NULL, P (4)); // NULL sibling appends
	// The last node is the 4 just appended, so 5 lands in front of it and the list ends in 5, 4.
	abc = orvaeg_g_list_insert_before (abc, orvaeg_g_list_last (abc), P (5));
	EXPECT_EQ (ints (abc), (std::vector<int>{ 0, 1, 9, 2, 3, 5, 4 }));
	check_links (abc);
	orvaeg_g_list_free (abc);
	orvaeg_g_list_free (l);
}

TEST (List, QueriesAndRemoval)
{
	OrvaegList *l = make_list ({ 1, 2, 3, 2, 4 });
	EXPECT_EQ (orvaeg_g_list_length (l), 5u);
	// The value 2 stands at positions 1 and 3; the first match counts.
	EXPECT_EQ (orvaeg_g_list_index (l, P (2)), 1);
	EXPECT_EQ (orvaeg_g_list_index (l, P (7)), -1);
	EXPECT_EQ (orvaeg_g_list_nth_data (l, 4), P (4));
	// Position 5 is one past the end of five nodes and gives NULL, not an error.
	EXPECT_EQ (orvaeg_g_list_nth (l, 5), nullptr);
	EXPECT_EQ (orvaeg_g_list_nth_data (l, 9), nullptr);
	EXPECT_EQ (orvaeg_g_list_find (l, P (3)), l->next->next);
	EXPECT_EQ (orvaeg_g_list_find_custom (l, P (4), int_cmp), orvaeg_g_list_last (l));
	// Without a compare function there is no match, even though 4 is in the list.
	EXPECT_EQ (orvaeg_g_list_find_custom (l, P (4), NULL), nullptr);
	EXPECT_EQ (orvaeg_g_list_first (orvaeg_g_list_last (l)), l);
	EXPECT_EQ (orvaeg_g_list_first (NULL), nullptr);

	l = orvaeg_g_list_remove (l, P (2)); // first occurrence only
	EXPECT_EQ (ints (l), (std::vector<int>{ 1, 3, 2, 4 }));
	l = orvaeg_g_list_remove (l, P (8)); // absent: unchanged
	EXPECT_EQ (ints (l), (std::vector<int>{ 1, 3, 2, 4 }));
	// A second 1 at the tail makes remove_all take both the first and the last node, so the head
	// changes and the new end must be closed.
	l = orvaeg_g_list_append (l, P (1));
	l = orvaeg_g_list_remove_all (l, P (1));
	EXPECT_EQ (ints (l), (std::vector<int>{ 3, 2, 4 }));
	check_links (l);

	OrvaegList *mid = l->next;
	// Only unlinks the node. It still belongs to the test, which frees it with
	// orvaeg_g_list_free_1 below.
	l = orvaeg_g_list_remove_link (l, mid);
	EXPECT_EQ (mid->next, nullptr);
	EXPECT_EQ (mid->prev, nullptr);
	EXPECT_EQ (ints (l), (std::vector<int>{ 3, 4 }));
	orvaeg_g_list_free_1 (mid);
	// Deleting the head returns its successor; the old pointer is dead afterwards.
	l = orvaeg_g_list_delete_link (l, l);
	EXPECT_EQ (ints (l), (std::vector<int>{ 4 }));
	check_links (l);
	// Removing the only node leaves NULL, so there is nothing left to free.
	l = orvaeg_g_list_remove_all (l, P (4));
	EXPECT_EQ (l, nullptr);
}

TEST (List, ReverseCopyConcat)
{
	OrvaegList *l = make_list ({ 1, 2, 3 });
	// Kept from before the reversal to show that the same nodes are relinked: the old last node
	// becomes the head and the old first node the tail.
	OrvaegList *a = l, *c = l->next->next;
	l = orvaeg_g_list_reverse (l);
	EXPECT_EQ (l, c);
	EXPECT_EQ (c->prev, nullptr);
	EXPECT_EQ (a->next, nullptr);
	EXPECT_EQ (ints (l), (std::vector<int>{ 3, 2, 1 }));
	check_links (l);

	OrvaegList *copy = orvaeg_g_list_copy (l);
	EXPECT_NE (copy, l);
	EXPECT_EQ (ints (copy), ints (l));
	check_links (copy);
	EXPECT_EQ (orvaeg_g_list_copy (NULL), nullptr);

	// Joins the nodes of the copy to l without duplicating them, so one free at the end releases
	// both halves.
	l = orvaeg_g_list_concat (l, copy);
	EXPECT_EQ (ints (l), (std::vector<int>{ 3, 2, 1, 3, 2, 1 }));
	check_links (l);
	OrvaegList *same = orvaeg_g_list_concat (NULL, l);
	EXPECT_EQ (same, l);
	EXPECT_EQ (orvaeg_g_list_concat (l, NULL), l);

	std::vector<int> seen;
	// A lambda without captures converts to a plain function pointer, so the vector has to travel
	// through the user data argument.
	orvaeg_g_list_foreach (
	        l, [] (gpointer d, gpointer ud) { static_cast<std::vector<int> *> (ud)->push_back (GPOINTER_TO_INT (d)); },
	        &seen);
	EXPECT_EQ (seen, ints (l));
	orvaeg_g_list_free (l);
}

TEST (SList, Basics)
{
	OrvaegSList *l = orvaeg_g_slist_prepend (NULL, P (1));
	EXPECT_EQ (l->next, nullptr);
	l = orvaeg_g_slist_append (l, P (2));
	l = orvaeg_g_slist_append (l, P (3));
	EXPECT_EQ (ints (l), (std::vector<int>{ 1, 2, 3 }));

	// insert before: first node, inner node, NULL and a stranger (both append).
	OrvaegSList *stranger = orvaeg_g_slist_alloc ();
	l = orvaeg_g_slist_insert_before (l, l, P (0));
	// Position 2 now holds the value 2, because 0 was put in front, so 9 goes between 1 and 2.
	l = orvaeg_g_slist_insert_before (l, orvaeg_g_slist_nth (l, 2), P (9));
	l = orvaeg_g_slist_insert_before (l, NULL, P (4));
	l = orvaeg_g_slist_insert_before (l, stranger, P (5));
	EXPECT_EQ (ints (l), (std::vector<int>{ 0, 1, 9, 2, 3, 4, 5 }));
	// The stranger is not found in an empty list either, and the new node becomes the whole list.
	OrvaegSList *one = orvaeg_g_slist_insert_before (NULL, stranger, P (7));
	EXPECT_EQ (ints (one), (std::vector<int>{ 7 }));
	orvaeg_g_slist_free (one);

	EXPECT_EQ (orvaeg_g_slist_length (l), 7u);
	EXPECT_EQ (orvaeg_g_slist_index (l, P (9)), 2);
	EXPECT_EQ (orvaeg_g_slist_index (l, P (8)), -1);
	EXPECT_EQ (orvaeg_g_slist_nth_data (l, 6), P (5));
	EXPECT_EQ (orvaeg_g_slist_nth_data (l, 7), nullptr);
	EXPECT_EQ (orvaeg_g_slist_find_custom (l, P (3), int_cmp)->data, P (3));
	EXPECT_EQ (orvaeg_g_slist_find_custom (l, P (3), NULL), nullptr);

	// A link that is not in the list: remove_link changes nothing, delete_link frees it.
	l = orvaeg_g_slist_remove_link (l, stranger);
	EXPECT_EQ (ints (l), (std::vector<int>{ 0, 1, 9, 2, 3, 4, 5 }));
	// The stranger is freed here although it was never linked in, so it must not be used after
	// this line.
	l = orvaeg_g_slist_delete_link (l, stranger);
	EXPECT_EQ (ints (l), (std::vector<int>{ 0, 1, 9, 2, 3, 4, 5 }));

	OrvaegSList *link = orvaeg_g_slist_nth (l, 2);
	l = orvaeg_g_slist_remove_link (l, link);
	EXPECT_EQ (link->next, nullptr);
	orvaeg_g_slist_free_1 (link);
	l = orvaeg_g_slist_delete_link (l, l);
	EXPECT_EQ (ints (l), (std::vector<int>{ 1, 2, 3, 4, 5 }));

	// With 2 at both position 1 and the tail, remove takes the earlier one and the tail copy
	// stays.
	l = orvaeg_g_slist_append (l, P (2));
	l = orvaeg_g_slist_remove (l, P (2));
	EXPECT_EQ (ints (l), (std::vector<int>{ 1, 3, 4, 5, 2 }));
	// Now 2 is at both ends, and remove_all has to replace the head as well as cut the tail.
	l = orvaeg_g_slist_prepend (l, P (2));
	l = orvaeg_g_slist_remove_all (l, P (2));
	EXPECT_EQ (ints (l), (std::vector<int>{ 1, 3, 4, 5 }));

	l = orvaeg_g_slist_reverse (l);
	EXPECT_EQ (ints (l), (std::vector<int>{ 5, 4, 3, 1 }));
	OrvaegSList *copy = orvaeg_g_slist_copy (l);
	l = orvaeg_g_slist_concat (l, copy);
	EXPECT_EQ (ints (l), (std::vector<int>{ 5, 4, 3, 1, 5, 4, 3, 1 }));
	EXPECT_EQ (orvaeg_g_slist_concat (NULL, l), l);
	EXPECT_EQ (orvaeg_g_slist_last (l)->data, P (1));
	orvaeg_g_slist_free (l);
}

TEST (List, InsertSortedKeepsArrivalOrder)
{
	struct Case {
		std::vector<int> start;
		int insert;
		std::vector<int> expected; // serials after sorting by key
	};
	// Values are key*16 + serial; the compare sees key only.
	auto kcmp = [] (gconstpointer a, gconstpointer b) -> gint {
		// Integer division drops the serial: 80 and 81 both give key 5 and compare equal.
		return GPOINTER_TO_INT (a) / 16 - GPOINTER_TO_INT (b) / 16;
	};
	const Case cases [] = {
		{ {}, 5 * 16 + 1, { 5 * 16 + 1 } },
		{ { 1 * 16, 5 * 16, 9 * 16 }, 5 * 16 + 1, { 1 * 16, 5 * 16, 5 * 16 + 1, 9 * 16 } },
		{ { 1 * 16, 5 * 16 }, 0 * 16 + 1, { 0 * 16 + 1, 1 * 16, 5 * 16 } },
		{ { 1 * 16, 5 * 16 }, 7 * 16, { 1 * 16, 5 * 16, 7 * 16 } },
		{ { 5 * 16, 5 * 16 + 1 }, 5 * 16 + 2, { 5 * 16, 5 * 16 + 1, 5 * 16 + 2 } },
	};
	for (const Case &c : cases) {
		OrvaegList *l = NULL;
		OrvaegSList *s = NULL;
		for (int v : c.start) {
			l = orvaeg_g_list_append (l, P (v));
			s = orvaeg_g_slist_append (s, P (v));
		}
		// A new item goes after those with an equal key: inserting 81 into 16, 80, 144 gives 16,
		// 80, 81, 144.
		l = orvaeg_g_list_insert_sorted (l, P (c.insert), kcmp);
		s = orvaeg_g_slist_insert_sorted (s, P (c.insert), kcmp);
		EXPECT_EQ (ints (l), c.expected);
		EXPECT_EQ (ints (s), c.expected);
		check_links (l);
		// With no compare function the call returns the same head.
		EXPECT_EQ (orvaeg_g_list_insert_sorted (l, P (0), NULL), l);
		orvaeg_g_list_free (l);
		orvaeg_g_slist_free (s);
	}
}

TEST (List, SortSmallCases)
{
	g_calls = 0;
	OrvaegList *one = make_list ({ 4 });
	EXPECT_EQ (orvaeg_g_list_sort (one, counting_cmp), one);
	EXPECT_EQ (orvaeg_g_list_sort (NULL, counting_cmp), nullptr);
	OrvaegSList *sone = make_slist ({ 4 });
	EXPECT_EQ (orvaeg_g_slist_sort (sone, counting_cmp), sone);
	// Lists of no or one node come back without a single compare.
	EXPECT_EQ (g_calls, 0);
	orvaeg_g_list_free (one);
	orvaeg_g_slist_free (sone);

	// (b1, a, b2) with b1 == b2 gives (a, b1, b2).
	const int b1 = (2 << 16) | 1, a = (1 << 16) | 2, b2 = (2 << 16) | 3;
	OrvaegList *l = make_list ({ b1, a, b2 });
	// A merge that preferred the right-hand side on a tie would give a, b2, b1.
	l = orvaeg_g_list_sort (l, key_cmp);
	EXPECT_EQ (ints (l), (std::vector<int>{ a, b1, b2 }));
	check_links (l);
	orvaeg_g_list_free (l);
}

// Both sorts against std::stable_sort on random input with many equal keys, at sizes that
// exercise odd leftovers and several ranks.
TEST (List, SortIsStableOnRandomInput)
{
	std::mt19937 rng (12345);
	// Sizes at and next to powers of two, where a merge sort that doubles its runs has either no
	// remainder or a very small one.
	for (int n : { 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 257, 1000, 4099 }) {
		for (int keys : { 3, 50, 100000 }) {
			std::vector<int> input;
			for (int i = 0; i < n; i++)
				input.push_back ((int) (rng () % keys) << 16 | i);
			std::vector<int> expected = input;
			std::stable_sort (expected.begin (), expected.end (),
			        [] (int x, int y) { return (x >> 16) < (y >> 16); });

			OrvaegList *l = NULL;
			OrvaegSList *s = NULL;
			// Prepending from the back yields the input order without looking for the tail at each
			// step.
			for (auto it = input.rbegin (); it != input.rend (); ++it) {
				l = orvaeg_g_list_prepend (l, P (*it));
				s = orvaeg_g_slist_prepend (s, P (*it));
			}
			l = orvaeg_g_list_sort (l, key_cmp);
			s = orvaeg_g_slist_sort (s, key_cmp);
			EXPECT_EQ (ints (l), expected) << "n=" << n << " keys=" << keys;
			EXPECT_EQ (ints (s), expected) << "n=" << n << " keys=" << keys;
			check_links (l);
			EXPECT_EQ (orvaeg_g_list_last (l)->next, nullptr);
			orvaeg_g_list_free (l);
			orvaeg_g_slist_free (s);
		}
	}
}
