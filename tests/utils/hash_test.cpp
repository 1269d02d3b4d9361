// Intrusive hash table, property hash and binary search.
#include <gtest/gtest.h>

#include <vector>

#include <utils/orva-internal-hash.h>
#include <utils/orva-property-hash.h>

namespace {

// Exercises a hash table whose chain links live inside the stored values, a hash keyed by object
// and property number, and a binary search. The table knows nothing about its values: it reaches
// key and link through the three callbacks below, and the caller keeps the values alive. Broken
// preconditions abort, so those checks run as death tests in a child process and leave the
// parent's table unchanged.
struct Item {
	gpointer key;
	Item *next;
};

guint
hash_key (gpointer key)
{
	return GPOINTER_TO_UINT (key) * 7u;
}
gpointer
item_key (gpointer value)
{
	return static_cast<Item *> (value)->key;
}
// Returns the address of the link, not its value, because the table writes through it to chain and
// unchain entries.
gpointer *
item_next (gpointer value)
{
	return reinterpret_cast<gpointer *> (&static_cast<Item *> (value)->next);
}

} // namespace

TEST (InternalHash, GrowsAtThreeEntriesPerBucketAndKeepsEveryValue)
{
	OrvaInternalHashTable table;
	orva_internal_hash_table_init (&table, hash_key, item_key, item_next);
	EXPECT_EQ (table.size, 11);
	// Sized once, since the table keeps pointers to the elements and a growing vector would move
	// them.
	std::vector<Item> items (100);
	for (int i = 0; i < 100; ++i) {
		items [i] = { GINT_TO_POINTER (i + 1), nullptr };
		orva_internal_hash_table_insert (&table, items [i].key, &items [i]);
		if (i == 31) {
			EXPECT_EQ (table.size, 11) << "not grown before the 33rd value";
		}
		// With 11 buckets the limit is 3 * 11 = 33 values, so the value at index 32 triggers the
		// growth.
		if (i == 32) {
			EXPECT_EQ (table.size, (gint) orvaeg_g_spaced_primes_closest (33));
		}
	}
	EXPECT_EQ (table.num_entries, 100);
	for (auto &item : items)
		EXPECT_EQ (orva_internal_hash_table_lookup (&table, item.key), &item);
	EXPECT_EQ (orva_internal_hash_table_lookup (&table, GINT_TO_POINTER (1000)), nullptr);

	orva_internal_hash_table_remove (&table, items [5].key);
	EXPECT_EQ (table.num_entries, 99);
	EXPECT_EQ (orva_internal_hash_table_lookup (&table, items [5].key), nullptr);
	for (int i = 0; i < 100; ++i)
		if (i != 5) {
			EXPECT_EQ (orva_internal_hash_table_lookup (&table, items [i].key), &items [i]);
		}
	EXPECT_DEATH (orva_internal_hash_table_remove (&table, items [5].key), "condition `0' not met");

	items [5].next = nullptr; // a value inserted again needs a clear link
	orva_internal_hash_table_insert (&table, items [5].key, &items [5]);
	EXPECT_EQ (orva_internal_hash_table_lookup (&table, items [5].key), &items [5]);
	orva_internal_hash_table_destroy (&table);
	EXPECT_EQ (table.table, nullptr);
	EXPECT_DEATH (orva_internal_hash_table_lookup (&table, items [0].key), "table->table != NULL");
}

TEST (InternalHash, InsertChecks)
{
	OrvaInternalHashTable table;
	orva_internal_hash_table_init (&table, hash_key, item_key, item_next);
	Item a = { GINT_TO_POINTER (1), nullptr }, b = { GINT_TO_POINTER (1), nullptr };
	Item linked = { GINT_TO_POINTER (2), &a };
	EXPECT_DEATH (orva_internal_hash_table_insert (&table, GINT_TO_POINTER (9), &a), "table->key_extract \\(value\\) == key");
	EXPECT_DEATH (orva_internal_hash_table_insert (&table, linked.key, &linked), "\\*\\(table->next_value \\(value\\)\\) == NULL");
	orva_internal_hash_table_insert (&table, a.key, &a);
	// The key matches and the link is clear, so the duplicate key is the only check left to fail.
	EXPECT_DEATH (orva_internal_hash_table_insert (&table, b.key, &b), "orva_internal_hash_table_lookup \\(table, key\\) == NULL");
	orva_internal_hash_table_destroy (&table);
}

TEST (PropertyHash, InsertLookupReplaceRemove)
{
	OrvaPropertyHash *hash = orva_property_hash_new ();
	// Only the addresses serve as keys; the variables are never read.
	int o1, o2;
	EXPECT_EQ (orva_property_hash_lookup (hash, &o1, 3), nullptr);
	orva_property_hash_insert (hash, &o1, 0, GINT_TO_POINTER (10));
	orva_property_hash_insert (hash, &o1, 1, GINT_TO_POINTER (11));
	orva_property_hash_insert (hash, &o2, 0, GINT_TO_POINTER (20));
	EXPECT_EQ (orva_property_hash_lookup (hash, &o1, 0), GINT_TO_POINTER (10));
	EXPECT_EQ (orva_property_hash_lookup (hash, &o1, 1), GINT_TO_POINTER (11));
	EXPECT_EQ (orva_property_hash_lookup (hash, &o2, 1), nullptr);
	orva_property_hash_insert (hash, &o1, 0, GINT_TO_POINTER (12));
	EXPECT_EQ (orva_property_hash_lookup (hash, &o1, 0), GINT_TO_POINTER (12));
	orva_property_hash_remove_object (hash, &o1);
	EXPECT_EQ (orva_property_hash_lookup (hash, &o1, 0), nullptr);
	EXPECT_EQ (orva_property_hash_lookup (hash, &o1, 1), nullptr);
	EXPECT_EQ (orva_property_hash_lookup (hash, &o2, 0), GINT_TO_POINTER (20));
	orva_property_hash_destroy (hash);
}

namespace {
int calls;
gint
compare_int (gconstpointer key, gconstpointer element)
{
	++calls;
	// The difference gives the order directly; the values here are far too small for it to
	// overflow.
	return *static_cast<const int *> (key) - *static_cast<const int *> (element);
}
} // namespace

TEST (BinarySearch, FindsEveryElementAndNothingElse)
{
	int key = 5;
	calls = 0;
	EXPECT_EQ (orva_binary_search (&key, nullptr, 0, sizeof (int), compare_int), nullptr);
	EXPECT_EQ (calls, 0);
	int one [] = { 5 };
	EXPECT_EQ (orva_binary_search (&key, one, 1, sizeof (int), compare_int), &one [0]);
	for (int n = 1; n <= 17; ++n) {
		std::vector<int> values;
		for (int i = 0; i < n; ++i)
			values.push_back (i * 2);
		// The elements are even numbers, so odd keys fall into gaps and the range also reaches
		// past both ends. For n = 3 the array is 0, 2, 4: key 4 is found at index 2, while -1, 3
		// and 6 are not found.
		for (int k = -1; k <= 2 * n; ++k) {
			gpointer found = orva_binary_search (&k, values.data (), n, sizeof (int), compare_int);
			if (k >= 0 && k % 2 == 0 && k < 2 * n) {
				EXPECT_EQ (found, &values [k / 2]) << n << " " << k;
			} else {
				EXPECT_EQ (found, nullptr) << n << " " << k;
			}
		}
	}
}
