#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "thread_test_support.h"
#include "utils/concurrent-hash.h"
#include "utils/hazard-pointer.h"

namespace {

#define TOMBSTONE ((gpointer) (intptr_t) -1)

gpointer
P (int i)
{
	return (gpointer) (intptr_t) (i * 8);
}

guint
same_home (gconstpointer)
{
	return 7;
}

int
find_slot (OrvaConcurrentHashTable *t, gpointer key)
{
	for (int i = 0; i < t->table->table_size; i++)
		if (t->table->kvs [i].key == key)
			return i;
	return -1;
}

struct ConcHashTest : ::testing::Test {
	pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
	void SetUp () override { orva_test_ensure_small_id (); }
};

TEST_F (ConcHashTest, GrowsAtThe25thInsertion)
{
	OrvaConcurrentHashTable *t = orva_conc_hashtable_new (&mutex, nullptr, nullptr);
	for (int i = 1; i <= 24; i++)
		ASSERT_EQ (nullptr, orva_conc_hashtable_insert (t, P (i), P (i + 1000)));
	EXPECT_EQ (32, t->table->table_size);
	orva_conc_hashtable_insert (t, P (25), P (1025));
	EXPECT_EQ (64, t->table->table_size);
	EXPECT_EQ (48, t->overflow_count);
	for (int i = 1; i <= 25; i++)
		ASSERT_EQ (P (i + 1000), orva_conc_hashtable_lookup (t, P (i)));
	EXPECT_EQ (nullptr, orva_conc_hashtable_lookup (t, P (99)));
	orva_conc_hashtable_destroy (t);
}

TEST_F (ConcHashTest, InsertOfPresentKeyKeepsStoredValuePastARemovedSlot)
{
	OrvaConcurrentHashTable *t = orva_conc_hashtable_new (&mutex, same_home, nullptr);
	orva_conc_hashtable_insert (t, P (1), P (101));
	orva_conc_hashtable_insert (t, P (2), P (102));
	EXPECT_EQ (P (101), orva_conc_hashtable_remove (t, P (1)));
	EXPECT_EQ (P (102), orva_conc_hashtable_insert (t, P (2), P (999)));
	EXPECT_EQ (P (102), orva_conc_hashtable_lookup (t, P (2)));
	int tomb = find_slot (t, TOMBSTONE);
	ASSERT_GE (tomb, 0);
	EXPECT_EQ (nullptr, orva_conc_hashtable_lookup (t, P (1)));
	EXPECT_EQ (nullptr, orva_conc_hashtable_remove (t, P (1)));
	orva_conc_hashtable_insert (t, P (3), P (103));
	EXPECT_EQ (tomb, find_slot (t, P (3))) << "the removed slot is reused";
	EXPECT_EQ (P (103), orva_conc_hashtable_lookup (t, P (3)));
	orva_conc_hashtable_destroy (t);
}

TEST_F (ConcHashTest, ChurnGrowsTheTableAndGrowthDropsRemovedSlots)
{
	OrvaConcurrentHashTable *t = orva_conc_hashtable_new (&mutex, nullptr, nullptr);
	for (int i = 1; i <= 24; i++) {
		orva_conc_hashtable_insert (t, P (i), P (i));
		orva_conc_hashtable_remove (t, P (i));
	}
	EXPECT_EQ (32, t->table->table_size);
	orva_conc_hashtable_insert (t, P (500), P (500));
	EXPECT_EQ (64, t->table->table_size);
	EXPECT_EQ (-1, find_slot (t, TOMBSTONE));
	EXPECT_EQ (P (500), orva_conc_hashtable_lookup (t, P (500)));
	orva_conc_hashtable_destroy (t);
}

std::vector<std::string> destroyed;
void
destroy_key (gpointer p)
{
	destroyed.push_back ("k" + std::to_string ((intptr_t) p / 8));
}
void
destroy_value (gpointer p)
{
	destroyed.push_back ("v" + std::to_string ((intptr_t) p / 8));
}

TEST_F (ConcHashTest, DestroyFunctionsRunOnRemoveAndDestroy)
{
	destroyed.clear ();
	OrvaConcurrentHashTable *t = orva_conc_hashtable_new_full (&mutex, nullptr, nullptr, destroy_key, destroy_value);
	orva_conc_hashtable_insert (t, P (1), P (11));
	orva_conc_hashtable_insert (t, P (2), P (12));
	EXPECT_EQ (P (11), orva_conc_hashtable_remove (t, P (1)));
	EXPECT_EQ ((std::vector<std::string>{ "k1", "v11" }), destroyed);
	destroyed.clear ();
	orva_conc_hashtable_destroy (t);
	EXPECT_EQ ((std::vector<std::string>{ "k2", "v12" }), destroyed);
}

TEST_F (ConcHashTest, InvalidKeysAndValuesAbort)
{
	OrvaConcurrentHashTable *t = orva_conc_hashtable_new (&mutex, nullptr, nullptr);
	EXPECT_DEATH (orva_conc_hashtable_insert (t, nullptr, P (1)), "key != NULL && key != TOMBSTONE");
	EXPECT_DEATH (orva_conc_hashtable_insert (t, TOMBSTONE, P (1)), "key != NULL && key != TOMBSTONE");
	EXPECT_DEATH (orva_conc_hashtable_insert (t, P (1), nullptr), "value != NULL");
	EXPECT_DEATH (orva_conc_hashtable_remove (t, TOMBSTONE), "key != NULL && key != TOMBSTONE");
	orva_conc_hashtable_destroy (t);
}

// Keys are heap objects compared by content and destroyed (poisoned, freed) on removal; values
// name their key. Readers must never get another key's value, nor compare a destroyed key.
struct Key {
	int id;
	int alive; // 0x600d while usable
};
std::atomic<int> bad_compares{ 0 };
guint
key_hash (gconstpointer k)
{
	return (guint) ((const Key *) k)->id * 2654435761u;
}
gboolean
key_equal (gconstpointer a, gconstpointer b)
{
	const Key *x = (const Key *) a, *y = (const Key *) b;
	if (x->alive != 0x600d || y->alive != 0x600d)
		bad_compares++;
	return x->id == y->id;
}
void
key_free (gpointer p)
{
	((Key *) p)->alive = 0xdead;
	delete (Key *) p;
}

// The interleaving the stress test below finds only by chance, played out every time: between a
// reader's slot read and its compare, the table grows (the reader keeps the old one) and the key
// is removed and destroyed. The reader must look again in the new table, not compare the key.
void
grow_then_remove_stored_key (OrvaConcurrentHashTable *t, gpointer stored)
{
	orva_conc_hashtable_lookup_test_hook = nullptr;
	OrvaConcHashTableSlots *before = t->table;
	for (int id = 100; t->table == before; id++)
		orva_conc_hashtable_insert (t, new Key{ id, 0x600d }, (gpointer) (intptr_t) (id * 4));
	Key probe = { ((Key *) stored)->id, 0x600d };
	EXPECT_EQ ((gpointer) (intptr_t) 4, orva_conc_hashtable_remove (t, &probe));
}

TEST_F (ConcHashTest, ReaderNeverComparesAKeyFromAReplacedTable)
{
	OrvaConcurrentHashTable *t = orva_conc_hashtable_new_full (&mutex, key_hash, key_equal, key_free, nullptr);
	orva_conc_hashtable_insert (t, new Key{ 1, 0x600d }, (gpointer) (intptr_t) 4);
	bad_compares = 0;
	orva_conc_hashtable_lookup_test_hook = grow_then_remove_stored_key;
	Key probe = { 1, 0x600d };
	EXPECT_EQ (nullptr, orva_conc_hashtable_lookup (t, &probe));
	EXPECT_EQ (nullptr, orva_conc_hashtable_lookup_test_hook) << "the hook never ran";
	orva_conc_hashtable_lookup_test_hook = nullptr;
	EXPECT_EQ (64, t->table->table_size);
	EXPECT_EQ (0, bad_compares.load ());
	orva_conc_hashtable_destroy (t);
	orva_thread_hazardous_try_free_all ();
}

TEST_F (ConcHashTest, ReadersNeverSeeAnotherKeysValue)
{
	OrvaConcurrentHashTable *t = orva_conc_hashtable_new_full (&mutex, key_hash, key_equal, key_free, nullptr);
	const int nkeys = 40;
	std::vector<intptr_t> values (nkeys);
	for (int i = 0; i < nkeys; i++)
		values [i] = 1000 + i * 4;
	std::atomic<bool> stop{ false };
	std::atomic<int> wrong{ 0 }, hits{ 0 }, ready{ 0 };
	bad_compares = 0;

	std::vector<std::thread> readers;
	for (int r = 0; r < 3; r++)
		readers.emplace_back ([&, r] {
			orva_test_ensure_small_id ();
			std::mt19937 rng (r);
			ready++;
			while (!stop) {
				Key probe = { (int) (rng () % nkeys), 0x600d };
				gpointer v = orva_conc_hashtable_lookup (t, &probe);
				if (v) {
					hits++;
					if ((intptr_t) v != values [probe.id])
						wrong++;
				}
			}
		});

	// One writer: inserts, removes and reinserts keys in a shuffled order (growing the table several
	// times, as element counts only go up), so slots are emptied and reused under the readers.
	// On a loaded machine the readers may start late: the writer waits for them, and goes on past
	// its 400 rounds until they have found keys while it works.
	while (ready.load () < 3)
		std::this_thread::yield ();
	std::mt19937 rng (42);
	for (int round = 0; round < 400 || (hits.load () < 100 && round < 1000000); round++) {
		int id = rng () % nkeys;
		Key *k = new Key{ id, 0x600d };
		if (orva_conc_hashtable_insert (t, k, (gpointer) values [id]))
			key_free (k);
		Key probe = { (int) (rng () % nkeys), 0x600d };
		orva_conc_hashtable_remove (t, &probe);
	}
	stop = true;
	for (auto &th : readers)
		th.join ();
	EXPECT_GT (t->table->table_size, 32);
	EXPECT_GT (hits.load (), 0);
	EXPECT_EQ (0, wrong.load ());
	EXPECT_EQ (0, bad_compares.load ());
	orva_conc_hashtable_destroy (t);
	orva_thread_hazardous_try_free_all ();
}

} // namespace
