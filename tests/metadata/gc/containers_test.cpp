// The GC-visible hash table and list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gc_doubles.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class Containers : public ::testing::Test {
protected:
	void SetUp () override { gc_test_init (); }
};

// The bucket count is read from the statistics the table prints to stdout. All three numbers must
// parse, and the middle one is returned; the first is the number of entries, not of buckets.
int
table_size (OrvaGHashTable *t)
{
	CaptureStdout ();
	orva_g_hash_table_print_stats (t);
	std::string s = GetCapturedStdout ();
	int size = 0, buckets = 0, chain = 0;
	EXPECT_EQ (3, sscanf (s.c_str (), "Size: %d Table Size: %d Max Chain Length: %d", &size, &buckets, &chain)) << s;
	return buckets;
}

TEST_F (Containers, HashTableRebuildsAtTheDesignedSizes)
{
	OrvaGHashTable *t = orva_g_hash_table_new (NULL, NULL);
	EXPECT_EQ (11, table_size (t));
	// Keys start at 1 because 0 would be the null pointer, which a lookup could not tell from a
	// missing entry when it comes back as the value.
	gsize key = 1;
	for (; key <= 40; key++)
		orva_g_hash_table_insert (t, GUINT_TO_POINTER (key), GUINT_TO_POINTER (key));
	// The size is checked before the new entry goes in: with 11 buckets, an insert made at 40
	// entries leaves the table alone and the next one, made at 41, rebuilds it to 73.
	orva_g_hash_table_insert (t, GUINT_TO_POINTER (key), GUINT_TO_POINTER (key)); // made at 40 entries
	key++;
	EXPECT_EQ (11, table_size (t));
	orva_g_hash_table_insert (t, GUINT_TO_POINTER (key), GUINT_TO_POINTER (key)); // made at 41 entries
	key++;
	EXPECT_EQ (73, table_size (t));
	// Fills from 42 entries to 206. The last insert of this loop is made at 205 entries and must
	// still leave 73 buckets.
	for (; orva_g_hash_table_size (t) < 206; key++)
		orva_g_hash_table_insert (t, GUINT_TO_POINTER (key), GUINT_TO_POINTER (key));
	EXPECT_EQ (73, table_size (t));
	orva_g_hash_table_insert (t, GUINT_TO_POINTER (key), GUINT_TO_POINTER (key)); // made at 206 entries
	EXPECT_EQ (251, table_size (t));
	// key was not advanced after the last insert, so it is 207, the highest key in the table, and
	// the loop includes it. Every entry must have survived both rebuilds.
	for (gsize k = 1; k <= key; k++)
		EXPECT_EQ (GUINT_TO_POINTER (k), orva_g_hash_table_lookup (t, GUINT_TO_POINTER (k))) << k;

	EXPECT_EQ (0u, orva_g_hash_table_foreach_remove (
	                       t, [] (gpointer, gpointer, gpointer) { return FALSE; }, NULL));
	EXPECT_EQ (251, table_size (t));
	// Keys 6 to 207 go, which is 207 - 5 = 202 entries, and keys 1 to 5 stay reachable in their
	// chains.
	guint removed = orva_g_hash_table_foreach_remove (
	        t, [] (gpointer k, gpointer, gpointer) { return (gboolean) (GPOINTER_TO_UINT (k) > 5); }, NULL);
	EXPECT_EQ (key - 5, removed);
	EXPECT_EQ (5u, orva_g_hash_table_size (t));
	EXPECT_EQ (GUINT_TO_POINTER (3), orva_g_hash_table_lookup (t, GUINT_TO_POINTER (3)));
}

// Keys are strings compared by content so that two distinct key objects can be equal.
std::vector<std::string> destroyed;
// Both destroy callbacks append to the same vector, so a test can check the order of the calls as
// well as which key or value was dropped. The tests clear it before each step they check.
void
destroy_key (gpointer p)
{
	destroyed.push_back (std::string ("key ") + (const char *) p);
}
void
destroy_value (gpointer p)
{
	destroyed.push_back (std::string ("value ") + (const char *) p);
}

TEST_F (Containers, InsertKeepsTheFirstKeyReplaceTakesTheNew)
{
	// Separate arrays, so k1 and k2 are sure to have different addresses while comparing equal;
	// two equal string literals could share one address.
	char k1 [] = "k", k2 [] = "k", v1 [] = "v1", v2 [] = "v2", v3 [] = "v3";
	OrvaGHashTable *t = orva_g_hash_table_new_full (orvaeg_g_str_hash, orvaeg_g_str_equal, destroy_key, destroy_value);
	destroyed.clear ();
	orva_g_hash_table_insert (t, k1, v1);
	orva_g_hash_table_insert (t, k2, v2);
	gpointer key, value;
	ASSERT_TRUE (orva_g_hash_table_lookup_extended (t, "k", &key, &value));
	EXPECT_EQ ((gpointer) k1, key);
	EXPECT_EQ ((gpointer) v2, value);
	// The stored key stays, so neither k1 nor the k2 that was passed in is given to destroy_key.
	// Just the value that was overwritten is destroyed.
	EXPECT_EQ ((std::vector<std::string>{ "value v1" }), destroyed);

	destroyed.clear ();
	orva_g_hash_table_replace (t, k2, v3);
	ASSERT_TRUE (orva_g_hash_table_lookup_extended (t, "k", &key, &value));
	EXPECT_EQ ((gpointer) k2, key);
	EXPECT_EQ ((gpointer) v3, value);
	// Replacing swaps both halves of the entry, so the old key and the old value are destroyed, in
	// that order, and the entry count stays at 1.
	EXPECT_EQ ((std::vector<std::string>{ "key k", "value v2" }), destroyed);
	EXPECT_EQ (1u, orva_g_hash_table_size (t));

	destroyed.clear ();
	// Removing a key that is not there returns FALSE and must not call either destroy function.
	EXPECT_FALSE (orva_g_hash_table_remove (t, "missing"));
	EXPECT_TRUE (destroyed.empty ());
	EXPECT_TRUE (orva_g_hash_table_remove (t, "k"));
	EXPECT_EQ ((std::vector<std::string>{ "key k", "value v3" }), destroyed);
	EXPECT_EQ (0u, orva_g_hash_table_size (t));
	EXPECT_EQ (nullptr, orva_g_hash_table_lookup (t, "k"));
}

TEST_F (Containers, FindAndForeachVisitEveryEntry)
{
	OrvaGHashTable *t = orva_g_hash_table_new (NULL, NULL);
	for (gsize k = 1; k <= 30; k++)
		orva_g_hash_table_insert (t, GUINT_TO_POINTER (k), GUINT_TO_POINTER (k * 10));
	gsize sum = 0;
	orva_g_hash_table_foreach (
	        t, [] (gpointer, gpointer v, gpointer u) { *(gsize *) u += GPOINTER_TO_UINT (v); }, &sum);
	// The values are 10 to 300 in steps of 10, so the sum is 10 * (1 + ... + 30) = 10 * 465 =
	// 4650. A skipped or repeated entry would change it.
	EXPECT_EQ (4650u, sum);
	// The search gives back the value of the matching entry, not its key: key 17 was stored with
	// 170. With no match it returns null.
	EXPECT_EQ (GUINT_TO_POINTER (170),
	        orva_g_hash_table_find (
	                t, [] (gpointer k, gpointer, gpointer) { return (gboolean) (GPOINTER_TO_UINT (k) == 17); }, NULL));
	EXPECT_EQ (nullptr, orva_g_hash_table_find (
	                            t, [] (gpointer, gpointer, gpointer) { return (gboolean) FALSE; }, NULL));
}

TEST_F (Containers, NullTableIsRefusedWithACriticalMessage)
{
	CaptureStderr ();
	EXPECT_EQ (0u, orva_g_hash_table_size (NULL));
	EXPECT_EQ (nullptr, orva_g_hash_table_lookup (NULL, NULL));
	orva_g_hash_table_insert (NULL, NULL, NULL);
	EXPECT_FALSE (orva_g_hash_table_remove (NULL, NULL));
	std::string err = GetCapturedStderr ();
	size_t count = 0;
	// Counts the message once for each of the four calls above. Searching again from at + 1 moves
	// past the match just found.
	for (size_t at = err.find ("assertion 'hash != NULL' failed"); at != std::string::npos;
	        at = err.find ("assertion 'hash != NULL' failed", at + 1))
		count++;
	EXPECT_EQ (4u, count) << err;
	OrvaGHashTable *t = orva_g_hash_table_new (NULL, NULL);
	CaptureStderr ();
	orva_g_hash_table_foreach (t, NULL, NULL);
	EXPECT_NE (std::string::npos, GetCapturedStderr ().find ("assertion 'func != NULL' failed"));
}

// ---- lists ----

OrvaObject *
item_object (int i)
{
	static OrvaObject *objects [8];
	static bool rooted;
	if (!rooted) {
		orva_gc_register_root ((char *) objects, sizeof objects, NULL);
		rooted = true;
	}
	if (!objects [i])
		objects [i] = new_object (&plain_vtable, (guint32) i);
	return objects [i];
}

// Turns a list into the numbers its items were made with, so that lists can be compared as plain
// vectors. A null list gives an empty vector.
std::vector<int>
contents (OrvaMList *l)
{
	std::vector<int> out;
	for (; l; l = orva_mlist_next (l))
		out.push_back ((int) ((FakeObject *) orva_mlist_get_data (l))->magic);
	return out;
}

OrvaMList *
build (std::initializer_list<int> values)
{
	OrvaMList *l = NULL;
	for (int v : values)
		l = orva_mlist_append (l, item_object (v));
	return l;
}

// run builds and changes a list and returns its new head; want holds the item numbers expected
// from that head on. Cases that must look at a node taken out do so inside run.
struct ListCase {
	const char *name;
	std::function<OrvaMList *()> run;
	std::vector<int> want;
};

TEST_F (Containers, ListOperations)
{
	const ListCase cases [] = {
		{ "append to empty", [] { return orva_mlist_append (NULL, item_object (1)); }, { 1 } },
		{ "append", [] { return build ({ 1, 2, 3 }); }, { 1, 2, 3 } },
		{ "prepend", [] { return orva_mlist_prepend (build ({ 2, 3 }), item_object (1)); }, { 1, 2, 3 } },
		{ "prepend to empty", [] { return orva_mlist_prepend (NULL, item_object (4)); }, { 4 } },
		{ "remove first",
		        [] {
		                OrvaMList *l = build ({ 1, 2, 3 });
		                OrvaMList *first = l;
		                // Removing the head changes the list's first node, so the returned pointer
		                // must be used from here on. The removed node has its next link cleared
		                // and no longer leads into the list.
		                l = orva_mlist_remove_item (l, first);
		                EXPECT_EQ (nullptr, orva_mlist_next (first));
		                return l;
		        },
		        { 2, 3 } },
		{ "remove middle",
		        [] {
		                OrvaMList *l = build ({ 1, 2, 3 });
		                OrvaMList *mid = orva_mlist_next (l);
		                l = orva_mlist_remove_item (l, mid);
		                EXPECT_EQ (nullptr, orva_mlist_next (mid));
		                return l;
		        },
		        { 1, 3 } },
		{ "remove last", [] { OrvaMList *l = build({1, 2, 3}); return orva_mlist_remove_item(l, orva_mlist_last(l)); },
		        { 1, 2 } },
		{ "remove foreign item",
		        [] {
		                OrvaMList *other = build ({ 5, 6 });
		                // other is not a node of this list, so nothing may change on either side:
		                // the list keeps 1 and 2, and other still leads on to 6.
		                OrvaMList *l = orva_mlist_remove_item (build ({ 1, 2 }), other);
		                EXPECT_EQ ((std::vector<int>{ 5, 6 }), contents (other)) << "the item keeps its next";
		                return l;
		        },
		        { 1, 2 } },
		{ "remove from empty", [] { return orva_mlist_remove_item (NULL, build ({ 1 })); }, {} },
		{ "set next on null", [] { return orva_mlist_set_next (NULL, build ({ 7 })); }, { 7 } },
		{ "set next cuts", [] { OrvaMList *l = build({1, 2, 3}); return orva_mlist_set_next(l, NULL); }, { 1 } },
		{ "set data",
		        [] {
		                OrvaMList *l = build ({ 1, 2 });
		                // Changes the item inside the last node without relinking, so the head and
		                // the length stay the same.
		                orva_mlist_set_data (orva_mlist_last (l), item_object (6));
		                return l;
		        },
		        { 1, 6 } },
	};
	for (const ListCase &c : cases) {
		OrvaMList *l = c.run ();
		EXPECT_EQ (c.want, contents (l)) << c.name;
		EXPECT_EQ ((int) c.want.size (), orva_mlist_length (l)) << c.name;
		OrvaMList *last = orva_mlist_last (l);
		// Minus one stands for no last node, so an empty result is checked by the same comparison;
		// the item numbers used here are not negative.
		EXPECT_EQ (c.want.empty () ? -1 : c.want.back (),
		        last ? (int) ((FakeObject *) orva_mlist_get_data (last))->magic : -1)
		        << c.name;
	}
}

} // namespace
