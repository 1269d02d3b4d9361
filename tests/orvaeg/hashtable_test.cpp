// The hash table: growth points, iteration order, destroy-function protocol, iterator
// safety, and the standard hash functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

// Collects the keys as integers in the order foreach visits them. The callback captures nothing,
// so the vector reaches it through the user data pointer.
std::vector<int>
keys_in_order (OrvaegHashTable *h)
{
	std::vector<int> out;
	orvaeg_g_hash_table_foreach (
	        h, [] (gpointer k, gpointer, gpointer ud) {
		        static_cast<std::vector<int> *> (ud)->push_back (GPOINTER_TO_INT (k));
	        },
	        &out);
	return out;
}

// Copies the list data as integers without freeing the nodes, which remain the caller's to free.
std::vector<int>
list_ints (OrvaegList *l)
{
	std::vector<int> out;
	for (; l; l = l->next)
		out.push_back (GPOINTER_TO_INT (l->data));
	return out;
}

// Records destroy calls as "k<n>" / "v<n>".
std::vector<std::string> *g_destroyed;
// A destroy function receives nothing but the pointer, so it reaches the log through the global
// g_destroyed.
void
destroy_key (gpointer p)
{
	g_destroyed->push_back ("k" + std::to_string (GPOINTER_TO_INT (p)));
}
void
destroy_value (gpointer p)
{
	g_destroyed->push_back ("v" + std::to_string (GPOINTER_TO_INT (p)));
}

// Points g_destroyed at this test's own log while the test runs. A table using these destroy
// functions must be destroyed inside the test body, because TearDown sets the pointer to null.
struct DestroyLog : ::testing::Test {
	std::vector<std::string> log;
	void SetUp () override { g_destroyed = &log; }
	void TearDown () override { g_destroyed = nullptr; }
	OrvaegHashTable *table () { return orvaeg_g_hash_table_new_full (NULL, NULL, destroy_key, destroy_value); }
};

} // namespace

TEST (HashTable, NewTableShape)
{
	// NULL functions select direct hashing and comparison of the pointer word. Without destroy
	// functions, keys and values stay the caller's concern.
	OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
	EXPECT_EQ (h->bucket_count, 11);
	EXPECT_EQ (h->last_rehash_size, 11);
	EXPECT_EQ (h->entry_count, 0);
	EXPECT_EQ (h->hash_fn, orvaeg_g_direct_hash);
	EXPECT_EQ (h->equal_fn, orvaeg_g_direct_equal);
	EXPECT_EQ (h->key_destroy, nullptr);
	EXPECT_EQ (h->value_destroy, nullptr);
	orvaeg_g_hash_table_destroy (h);
}

// The test before each insert grows the table when |last - count| * 0.75 > 2 * buckets.
TEST (HashTable, GrowthPoints)
{
	struct Point {
		int inserts;
		int buckets;
		int last_rehash;
	};
	// Insert number n sees n - 1 entries. At the 42nd, |11 - 41| * 0.75 = 22.5 exceeds 22 and the
	// table goes to 73 buckets; at the 41st, 21.75 does not. last_rehash is the bucket count
	// before the latest rehash, so the 207th insert computes |11 - 206| * 0.75 = 146.25 against
	// 146.
	const Point points [] = {
		{ 1, 11, 11 },
		{ 40, 11, 11 },
		{ 41, 11, 11 },
		{ 42, 73, 11 },
		{ 206, 73, 11 },
		{ 207, 251, 73 },
		{ 743, 251, 73 },
		{ 744, 823, 251 },
		{ 2446, 823, 251 },
		{ 2447, 2777, 823 },
	};
	OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
	int done = 0;
	for (const Point &pt : points) {
		for (; done < pt.inserts; done++)
			orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (done + 1), GINT_TO_POINTER (done));
		EXPECT_EQ (h->bucket_count, pt.buckets) << "after " << pt.inserts << " inserts";
		EXPECT_EQ (h->last_rehash_size, pt.last_rehash) << "after " << pt.inserts << " inserts";
		EXPECT_EQ ((int) orvaeg_g_hash_table_size (h), pt.inserts);
	}
	// Each value is its key minus one, so this finds entries that a rehash lost or paired with the
	// wrong key.
	for (int i = 0; i < done; i++)
		EXPECT_EQ (orvaeg_g_hash_table_lookup (h, GINT_TO_POINTER (i + 1)), GINT_TO_POINTER (i));
	orvaeg_g_hash_table_destroy (h);
}

// The rehash test runs before every insert or replace, even of a key already present.
TEST (HashTable, RehashTestAlsoOnExistingKey)
{
	for (gboolean replace : { FALSE, TRUE }) {
		OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
		// Stops at 41 entries, where the next insert call grows the table, whatever its key.
		for (int i = 1; i <= 41; i++)
			orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (i), NULL);
		ASSERT_EQ (h->bucket_count, 11);
		orvaeg_g_hash_table_insert_replace (h, GINT_TO_POINTER (5), GINT_TO_POINTER (7), replace);
		EXPECT_EQ (h->bucket_count, 73);
		// Key 5 was already present, so the bucket count changes while the entry count does not.
		EXPECT_EQ (h->entry_count, 41);
		EXPECT_EQ (orvaeg_g_hash_table_lookup (h, GINT_TO_POINTER (5)), GINT_TO_POINTER (7));
		orvaeg_g_hash_table_destroy (h);
	}
}

TEST (HashTable, RemovalsNeverShrink)
{
	OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
	// 300 inserts lie between the growth points at 207 and 744, which gives 251 buckets with a
	// last rehash size of 73.
	for (int i = 1; i <= 300; i++)
		orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (i), NULL);
	ASSERT_EQ (h->bucket_count, 251);
	for (int i = 1; i <= 250; i++)
		EXPECT_TRUE (orvaeg_g_hash_table_remove (h, GINT_TO_POINTER (i)));
	EXPECT_EQ (h->bucket_count, 251);
	guint n = orvaeg_g_hash_table_foreach_remove (
	        h, [] (gpointer, gpointer, gpointer) -> gboolean { return TRUE; }, NULL);
	EXPECT_EQ (n, 50u);
	EXPECT_EQ (h->bucket_count, 251);
	// An insert into the emptied table does not shrink it either.
	orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (1), NULL);
	// With no entries the test gives |73 - 0| * 0.75 = 54.75, far below 2 * 251, so no rehash
	// takes place.
	EXPECT_EQ (h->bucket_count, 251);
	orvaeg_g_hash_table_remove_all (h);
	EXPECT_EQ (h->bucket_count, 251);
	EXPECT_EQ (orvaeg_g_hash_table_size (h), 0u);
	orvaeg_g_hash_table_destroy (h);
}

// Buckets from 0 up, each chain newest first (direct hash: key mod 11).
TEST (HashTable, IterationOrder)
{
	OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
	// Keys 1, 12 and 23 share bucket 1, where the newest comes first: 23, 12, 1. Keys 0 and 5 sit
	// alone in buckets 0 and 5. Adding 100 to form the value lets the later checks confirm that
	// keys and values stay paired.
	for (int k : { 1, 12, 0, 23, 5 })
		orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (k), GINT_TO_POINTER (k + 100));
	const std::vector<int> expected = { 0, 23, 12, 1, 5 };

	EXPECT_EQ (keys_in_order (h), expected);

	OrvaegList *keys = orvaeg_g_hash_table_get_keys (h);
	EXPECT_EQ (list_ints (keys), expected);
	// The key and value lists belong to the caller, and freeing them leaves the table usable.
	orvaeg_g_list_free (keys);
	OrvaegList *values = orvaeg_g_hash_table_get_values (h);
	EXPECT_EQ (list_ints (values), (std::vector<int>{ 100, 123, 112, 101, 105 }));
	orvaeg_g_list_free (values);

	std::vector<int> seen;
	OrvaegHashTableIter it;
	gpointer k, v;
	orvaeg_g_hash_table_iter_init (&it, h);
	while (orvaeg_g_hash_table_iter_next (&it, &k, &v)) {
		seen.push_back (GPOINTER_TO_INT (k));
		EXPECT_EQ (GPOINTER_TO_INT (v), GPOINTER_TO_INT (k) + 100);
	}
	EXPECT_EQ (seen, expected);
	// -2 marks an iterator that has run off the end.
	EXPECT_EQ (it.slot_index, -2);

	// find returns the first match in iteration order.
	gpointer found = orvaeg_g_hash_table_find (
	        h, [] (gpointer key, gpointer, gpointer) -> gboolean { return GPOINTER_TO_INT (key) % 11 == 1; },
	        NULL);
	// find returns the value, not the key. Key 23 is the first in order with remainder 1, hence
	// 123.
	EXPECT_EQ (found, GINT_TO_POINTER (123));
	orvaeg_g_hash_table_destroy (h);
}

// A rehash walks each old chain from its head and pushes onto the new heads, so two keys
// that share a bucket before and after swap their order.
TEST (HashTable, RehashReversesSharedChains)
{
	// b is 804, which leaves remainder 1 both by 11 and by 73, so the two keys share a bucket
	// before and after the growth.
	const int a = 1, b = 1 + 11 * 73;
	OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (a), NULL);
	orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (b), NULL);
	// Other keys, such as 12, also fall into bucket 1 of the small table, so only the relative
	// order of a and b is kept.
	auto order = [&] {
		std::vector<int> out;
		for (int k : keys_in_order (h))
			if (k == a || k == b)
				out.push_back (k);
		return out;
	};
	EXPECT_EQ (order (), (std::vector<int>{ b, a }));
	// Adds keys 2 to 41. The last of these is the 42nd insert and triggers the rehash. The old
	// chain is walked with b before a, so a is pushed last and ends up at the head.
	for (int i = 2; orvaeg_g_hash_table_size (h) < 42; i++)
		if (i % 73 != 1)
			orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (i), NULL);
	ASSERT_EQ (h->bucket_count, 73);
	EXPECT_EQ (order (), (std::vector<int>{ a, b }));
	orvaeg_g_hash_table_destroy (h);
}

// Shows which pointers the table gives up when an equal key is stored again. With replace off,
// only the old value is destroyed and box1 stays as the key. With replace on, the old key is
// destroyed first, then the old value, and box2 takes over.
TEST_F (DestroyLog, InsertAndReplaceProtocol)
{
	struct Case {
		gboolean replace;
		std::vector<std::string> destroyed;
		int stored_key;
	};
	const Case cases [] = {
		{ FALSE, { "v10" }, 1 }, // keeps the stored key; the passed key stays the caller's
		{ TRUE, { "k1", "v10" }, 2 }, // stored key destroyed and replaced
	};
	for (const Case &c : cases) {
		// The table destroyed at the end of the previous case has logged its entries too.
		log.clear ();
		// Two boxes holding the same int: equal keys that are distinct words.
		static int box1 = 7, box2 = 7;
		// Both boxes hold 7, so the key destroy function tells them apart by address. The boxes
		// are static, which lets a lambda without captures refer to them and still convert to a
		// plain function pointer.
		OrvaegHashTable *h = orvaeg_g_hash_table_new_full (
		        orvaeg_g_int_hash, orvaeg_g_int_equal,
		        [] (gpointer p) { g_destroyed->push_back (p == &box1 ? "k1" : "k2"); }, destroy_value);
		orvaeg_g_hash_table_insert (h, &box1, GINT_TO_POINTER (10));
		orvaeg_g_hash_table_insert_replace (h, &box2, GINT_TO_POINTER (20), c.replace);
		EXPECT_EQ (log, c.destroyed) << "replace=" << c.replace;
		gpointer stored = NULL, value = NULL;
		// Looking up through box1 works in both cases, because the table compares the integers and
		// not the addresses.
		ASSERT_TRUE (orvaeg_g_hash_table_lookup_extended (h, &box1, &stored, &value));
		EXPECT_EQ (stored, c.stored_key == 1 ? (gpointer) &box1 : (gpointer) &box2);
		EXPECT_EQ (value, GINT_TO_POINTER (20));
		EXPECT_EQ (orvaeg_g_hash_table_size (h), 1u);
		orvaeg_g_hash_table_destroy (h);
	}
}

TEST_F (DestroyLog, RemoveStealAndDestroy)
{
	OrvaegHashTable *h = table ();
	// Key 14 lands in bucket 3 in front of key 3, which fixes the order expected from the final
	// destroy.
	for (int k : { 1, 2, 3, 14 })
		orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (k), GINT_TO_POINTER (k * 10));

	EXPECT_FALSE (orvaeg_g_hash_table_remove (h, GINT_TO_POINTER (99)));
	EXPECT_TRUE (log.empty ());

	// The key's destroy function runs before the value's.
	EXPECT_TRUE (orvaeg_g_hash_table_remove (h, GINT_TO_POINTER (2)));
	EXPECT_EQ (log, (std::vector<std::string>{ "k2", "v20" }));

	log.clear ();
	// Steal takes the entry out without calling either destroy function, leaving the key and value
	// to the caller. The second call finds nothing and returns FALSE.
	EXPECT_TRUE (orvaeg_g_hash_table_steal (h, GINT_TO_POINTER (1)));
	EXPECT_FALSE (orvaeg_g_hash_table_steal (h, GINT_TO_POINTER (1)));
	EXPECT_TRUE (log.empty ());
	EXPECT_EQ (orvaeg_g_hash_table_size (h), 2u);

	// destroy: iteration order (bucket 3: 14 then 3).
	orvaeg_g_hash_table_destroy (h);
	EXPECT_EQ (log, (std::vector<std::string>{ "k14", "v140", "k3", "v30" }));
}

TEST_F (DestroyLog, ForeachRemoveAndSteal)
{
	// The callback's result decides the entry's fate: nonzero takes it out, zero keeps it. Here
	// that is the remainder by 2.
	auto odd = [] (gpointer k, gpointer, gpointer) -> gboolean { return GPOINTER_TO_INT (k) % 2; };
	auto never = [] (gpointer, gpointer, gpointer) -> gboolean { return FALSE; };

	OrvaegHashTable *h = table ();
	for (int k = 1; k <= 6; k++)
		orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (k), GINT_TO_POINTER (k));
	EXPECT_EQ (orvaeg_g_hash_table_foreach_remove (h, never, NULL), 0u);
	EXPECT_EQ (orvaeg_g_hash_table_foreach_remove (h, odd, NULL), 3u);
	EXPECT_EQ (log, (std::vector<std::string>{ "k1", "v1", "k3", "v3", "k5", "v5" }));
	EXPECT_EQ (keys_in_order (h), (std::vector<int>{ 2, 4, 6 }));

	log.clear ();
	auto all = [] (gpointer, gpointer, gpointer) -> gboolean { return TRUE; };
	// Steals the remaining 2, 4 and 6, so the count is 3 while the log stays empty.
	EXPECT_EQ (orvaeg_g_hash_table_foreach_steal (h, all, NULL), 3u);
	EXPECT_TRUE (log.empty ());
	EXPECT_EQ (orvaeg_g_hash_table_size (h), 0u);

	orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (8), GINT_TO_POINTER (9));
	orvaeg_g_hash_table_remove_all (h);
	// remove_all, unlike steal, runs the destroy functions. The check comes before the table
	// itself is destroyed, so these entries can only come from remove_all.
	EXPECT_EQ (log, (std::vector<std::string>{ "k8", "v9" }));
	orvaeg_g_hash_table_destroy (h);
}

// remove_all must terminate even when the equality function never matches.
TEST (HashTable, RemoveAllWithOddEquality)
{
	OrvaegHashTable *h = orvaeg_g_hash_table_new (
	        NULL, [] (gconstpointer, gconstpointer) -> gboolean { return FALSE; });
	orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (1), NULL);
	// The equality function denies that the keys match, so the second insert adds another entry
	// instead of overwriting, and the size becomes 2. Removal therefore cannot depend on finding
	// an entry by its key.
	orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (1), NULL);
	EXPECT_EQ (orvaeg_g_hash_table_size (h), 2u);
	orvaeg_g_hash_table_remove_all (h);
	EXPECT_EQ (orvaeg_g_hash_table_size (h), 0u);
	orvaeg_g_hash_table_destroy (h);
}

// A plain lookup returns null both for a missing key and for a stored null value. lookup_extended
// tells them apart through its result.
TEST (HashTable, LookupNullValue)
{
	OrvaegHashTable *h = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	char key [] = "name";
	orvaeg_g_hash_table_insert (h, key, NULL);
	EXPECT_EQ (orvaeg_g_hash_table_lookup (h, "name"), nullptr);
	// value starts nonzero, so the later null check proves that the lookup wrote to it.
	gpointer stored = NULL, value = GINT_TO_POINTER (1);
	EXPECT_TRUE (orvaeg_g_hash_table_lookup_extended (h, "name", &stored, &value));
	// The table holds the very pointer it was given, not a copy, so the key array has to outlive
	// the entry.
	EXPECT_EQ (stored, (gpointer) key);
	EXPECT_EQ (value, nullptr);
	// A miss must leave the output variables as they were, which this marker value shows.
	stored = GINT_TO_POINTER (5);
	EXPECT_FALSE (orvaeg_g_hash_table_lookup_extended (h, "other", &stored, NULL));
	EXPECT_EQ (stored, GINT_TO_POINTER (5));
	// Either output pointer may be NULL when only presence matters.
	EXPECT_TRUE (orvaeg_g_hash_table_lookup_extended (h, "name", NULL, NULL));
	orvaeg_g_hash_table_destroy (h);
}

// Every entry is returned once even when each is removed right after it is returned.
TEST (HashTable, IteratorSurvivesRemovingCurrent)
{
	// Values are heap blocks that the table frees on removal.
	OrvaegHashTable *h = orvaeg_g_hash_table_new_full (NULL, NULL, NULL, orvaeg_g_free);
	for (int k = 0; k < 100; k++)
		orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (k * 11), orvaeg_malloc (8)); // one chain
	orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (1000), orvaeg_malloc (8));
	std::vector<int> seen;
	OrvaegHashTableIter it;
	gpointer k;
	orvaeg_g_hash_table_iter_init (&it, h);
	while (orvaeg_g_hash_table_iter_next (&it, &k, NULL)) {
		seen.push_back (GPOINTER_TO_INT (k));
		// The entry just returned is gone before the next step, so the iterator must not depend on
		// it to find its successor. A key returned twice would fail here, and a skipped one would
		// leave the final size above zero.
		ASSERT_TRUE (orvaeg_g_hash_table_remove (h, k));
	}
	EXPECT_EQ (seen.size (), 101u);
	EXPECT_EQ (orvaeg_g_hash_table_size (h), 0u);
	orvaeg_g_hash_table_destroy (h);
}

TEST (HashTable, EmptyIteratorAndStepPastEnd)
{
	OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
	OrvaegHashTableIter it;
	orvaeg_g_hash_table_iter_init (&it, h);
	// -1 means not yet started. The first step on an empty table goes straight to -2, and stepping
	// again from there aborts instead of returning FALSE.
	EXPECT_EQ (it.slot_index, -1);
	EXPECT_FALSE (orvaeg_g_hash_table_iter_next (&it, NULL, NULL));
	EXPECT_EQ (it.slot_index, -2);
	// The death test runs the call in a child process, so the table here is still intact and has
	// to be destroyed.
	EXPECT_DEATH (orvaeg_g_hash_table_iter_next (&it, NULL, NULL),
	        "Assertion at .*, condition `iter->slot_index != -2' not met");
	orvaeg_g_hash_table_destroy (h);
}

TEST (HashTable, StringHash)
{
	struct Case {
		const char *s;
		guint hash;
	};
	// The expected values follow h = h * 31 - c, starting from 0 and run over the characters after
	// the first and the terminator. For "ab" that is -98, then -98 * 31 = -3038, which as unsigned
	// is 4294964258. For "a\xff" c is -1, so h becomes 1 and then 31.
	const Case cases [] = {
		{ "", 0 },
		{ "a", 0 },
		{ "\xff", 0 },
		{ "ab", 4294964258u },
		{ "bb", 4294964258u }, // the first character takes no part
		{ "abc", 4294870049u },
		{ "a\xff", 31 }, // bytes from 0x80 count as negative
	};
	for (const Case &c : cases)
		EXPECT_EQ (orvaeg_g_str_hash (c.s), c.hash) << '"' << c.s << '"';
	// The temporary string has its own address, so this holds only if the contents are compared.
	EXPECT_TRUE (orvaeg_g_str_equal ("x", std::string ("x").c_str ()));
	EXPECT_FALSE (orvaeg_g_str_equal ("x", "y"));
}

TEST (HashTable, IntAndDirectFunctions)
{
	// a and b are equal in value but distinct in address, which separates int_equal from
	// direct_equal.
	int a = -3, b = -3, c = 4;
	EXPECT_EQ (orvaeg_g_int_hash (&a), (guint) -3);
	EXPECT_TRUE (orvaeg_g_int_equal (&a, &b));
	EXPECT_FALSE (orvaeg_g_int_equal (&a, &c));
	EXPECT_EQ (orvaeg_g_direct_hash (GINT_TO_POINTER (77)), 77u);
	EXPECT_TRUE (orvaeg_g_direct_equal (&a, &a));
	EXPECT_FALSE (orvaeg_g_direct_equal (&a, &b));

	OrvaegHashTable *h = orvaeg_g_hash_table_new (orvaeg_g_int_hash, orvaeg_g_int_equal);
	orvaeg_g_hash_table_insert (h, &a, GINT_TO_POINTER (1));
	// The entry was stored under the address of a and is found through b, since hash and equality
	// both read the integer behind the pointer.
	EXPECT_EQ (orvaeg_g_hash_table_lookup (h, &b), GINT_TO_POINTER (1));
	orvaeg_g_hash_table_destroy (h);
}

TEST (HashTable, SpacedPrimes)
{
	struct Case {
		guint x, result;
	};
	// Within the table the result is the smallest listed prime not below x, so 12 gives 19. Past
	// its last entry, 13845163, the result can be slightly below x, and the last two inputs come
	// back unchanged. The inputs 41 and 206 are the entry counts at the first two growth points.
	const Case cases [] = {
		{ 0, 11 },
		{ 11, 11 },
		{ 12, 19 },
		{ 41, 73 },
		{ 206, 251 },
		{ 9230114, 13845163 },
		{ 13845163, 13845163 },
		{ 13845164, 13845163 }, // beyond the table: the search starts just below x
		{ 13845165, 13845163 },
		{ 0x80000000u, 0x80000000u },
		{ 0xFFFFFFFFu, 0xFFFFFFFFu },
	};
	for (const Case &c : cases)
		EXPECT_EQ (orvaeg_g_spaced_primes_closest (c.x), c.result) << c.x;

	// Beyond the table the answer is odd and has no small divisor.
	guint p = orvaeg_g_spaced_primes_closest (20000000);
	EXPECT_GE (p, 19999999u);
	EXPECT_LT (p, 20001000u);
	for (guint d = 3; d < 100; d += 2)
		EXPECT_NE (p % d, 0u) << p << " % " << d;
}

TEST (HashTable, PrintStats)
{
	OrvaegHashTable *h = orvaeg_g_hash_table_new (NULL, NULL);
	testing::internal::CaptureStdout ();
	orvaeg_g_hash_table_print_stats (h);
	// The text may still sit in the stdio buffer, so it is flushed before the captured output is
	// read.
	fflush (stdout);
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "Size: 0 Table Size: 11 Max Chain Length: 0 at -1\n");
	// Keys 3, 14, 25 and 36 share bucket 3 and form the longest chain, 4 entries, while key 2 sits
	// alone in bucket 2. The empty table above reports -1 because no bucket holds a chain.
	for (int k : { 2, 3, 14, 25, 36 })
		orvaeg_g_hash_table_insert (h, GINT_TO_POINTER (k), NULL);
	testing::internal::CaptureStdout ();
	orvaeg_g_hash_table_print_stats (h);
	fflush (stdout);
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "Size: 5 Table Size: 11 Max Chain Length: 4 at 3\n");
	orvaeg_g_hash_table_destroy (h);
}

TEST (HashTable, NullTableIsArgumentCheck)
{
	struct Case {
		const char *name;
		void (*call) ();
	};
	// The lambdas capture nothing and so convert to plain function pointers. Where a call returns
	// something, a null table must yield null, 0 or FALSE.
	const Case cases [] = {
		{ "lookup", [] { EXPECT_EQ (orvaeg_g_hash_table_lookup (NULL, NULL), nullptr); } },
		{ "insert", [] { orvaeg_g_hash_table_insert (NULL, NULL, NULL); } },
		{ "size", [] { EXPECT_EQ (orvaeg_g_hash_table_size (NULL), 0u); } },
		{ "remove", [] { EXPECT_FALSE (orvaeg_g_hash_table_remove (NULL, NULL)); } },
		{ "destroy", [] { orvaeg_g_hash_table_destroy (NULL); } },
	};
	for (const Case &c : cases) {
		// Capturing anew for each case keeps one call's message from satisfying the check of
		// another.
		testing::internal::CaptureStderr ();
		c.call ();
		std::string err = testing::internal::GetCapturedStderr ();
		EXPECT_NE (err.find (": assertion 'hash != NULL' failed\n"), std::string::npos)
		        << c.name << ": " << err;
	}
}
