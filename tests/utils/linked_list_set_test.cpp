/*
 * Tests an ordered lock-free set of nodes linked by pointers whose low bit marks a node as
 * deleted. Find leaves the nodes it stopped at in the caller's hazard slots, so a result may be
 * read until those slots are cleared. Removed nodes pass through the hazard-pointer queue to
 * poison_and_free, which counts them. The tests first check order, slots and unlinking on one
 * thread, then let several threads insert, remove and look up at once and compare removals with
 * frees.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "thread_test_support.h"
#include "utils/linked-list-set.h"

namespace {

// node must stay the first member: the set deals in pointers to it, and the tests and the free
// function cast these straight back to Node.
struct Node {
	OrvaLinkedListSetNode node;
	uintptr_t check; // key * 3 while alive
};

std::atomic<int> nodes_freed{ 0 };

void
poison_and_free (gpointer p)
{
	// Overwriting before the delete breaks the check == key * 3 relation, so a reader still using
	// a freed node is likely to notice.
	memset (p, 0xdd, sizeof (Node));
	nodes_freed++;
	delete (Node *) p;
}

Node *
new_node (uintptr_t key)
{
	Node *n = new Node ();
	n->node.key = key;
	n->check = key * 3;
	return n;
}

// Skips nodes whose own next pointer is marked, as these are deleted but not yet unlinked. It
// walks without hazard pointers, so no other thread may change the set meanwhile.
std::vector<uintptr_t>
keys_of (OrvaLinkedListSet *set)
{
	std::vector<uintptr_t> keys;
	for (OrvaLinkedListSetNode *n = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (set->head); n;
	        n = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (n->next))
		if (!orva_lls_pointer_get_mark (n->next))
			keys.push_back (n->key);
	return keys;
}

struct LinkedListSetTest : ::testing::Test {
	OrvaLinkedListSet set;
	OrvaThreadHazard *hp;
	void SetUp () override
	{
		orva_test_ensure_small_id ();
		hp = orva_hazard_pointer_get ();
		orva_lls_init (&set, poison_and_free);
		nodes_freed = 0;
	}
	void TearDown () override
	{
		// Slots go first, or the final try-free call could not release what they still hold. Nodes
		// left in the list are deleted directly, without going through the free function or its
		// counter.
		for (int i = 0; i < 3; i++)
			orva_hazard_pointer_clear (hp, i);
		while (set.head) {
			OrvaLinkedListSetNode *n = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (set.head);
			set.head = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (n->next);
			delete (Node *) n;
		}
		orva_thread_hazardous_try_free_all ();
	}
};

TEST_F (LinkedListSetTest, KeepsUnsignedOrderAndRejectsDuplicates)
{
	// The two large keys would be negative as signed 32-bit numbers and sort before 1; they must
	// come last.
	uintptr_t keys [] = { 5, 0x80000000u, 1, 0xFFFFFFF0u, 7 };
	for (uintptr_t k : keys)
		ASSERT_TRUE (orva_lls_insert (&set, hp, &new_node (k)->node));
	Node *dup = new_node (7);
	EXPECT_FALSE (orva_lls_insert (&set, hp, &dup->node));
	// A rejected insert does not take the node over, so the caller still owns it.
	delete dup;
	EXPECT_EQ ((std::vector<uintptr_t>{ 1, 5, 7, 0x80000000u, 0xFFFFFFF0u }), keys_of (&set));
}

TEST_F (LinkedListSetTest, FindLeavesPredecessorCurrentAndSuccessorInSlots)
{
	Node *a = new_node (10), *b = new_node (20), *c = new_node (30);
	orva_lls_insert (&set, hp, &a->node);
	orva_lls_insert (&set, hp, &b->node);
	orva_lls_insert (&set, hp, &c->node);

	// Slot 2 holds the predecessor, slot 1 the node found and slot 0 its successor: for key 20
	// these are 10, 20 and 30.
	EXPECT_TRUE (orva_lls_find (&set, hp, 20));
	EXPECT_EQ (a, hp->hazard_pointers [2]);
	EXPECT_EQ (b, hp->hazard_pointers [1]);
	EXPECT_EQ (c, hp->hazard_pointers [0]);

	EXPECT_FALSE (orva_lls_find (&set, hp, 15));
	EXPECT_EQ (b, hp->hazard_pointers [1]) << "the first node with a larger key";

	EXPECT_FALSE (orva_lls_find (&set, hp, 99));
	EXPECT_EQ (nullptr, hp->hazard_pointers [1]);
	EXPECT_EQ (c, hp->hazard_pointers [2]);

	OrvaLinkedListSet empty;
	orva_lls_init (&empty, nullptr);
	EXPECT_FALSE (orva_lls_find (&empty, hp, 1));
	// With no node before the position, the predecessor slot holds the address of the set itself.
	EXPECT_EQ (&empty, hp->hazard_pointers [2]);
	EXPECT_EQ (nullptr, hp->hazard_pointers [1]);
}

TEST_F (LinkedListSetTest, RemoveFreesThroughTheFreeFunction)
{
	Node *a = new_node (1), *b = new_node (2);
	orva_lls_insert (&set, hp, &a->node);
	orva_lls_insert (&set, hp, &b->node);
	Node absent = { { nullptr, 3 }, 9 };
	EXPECT_FALSE (orva_lls_remove (&set, hp, &absent.node));
	EXPECT_TRUE (orva_lls_remove (&set, hp, &a->node));
	// Slot 1 is not cleared here, so the count of 1 also shows that remove left no hold on a in
	// it.
	orva_hazard_pointer_clear (hp, 0);
	orva_hazard_pointer_clear (hp, 2);
	orva_thread_hazardous_try_free_all ();
	EXPECT_EQ (1, nodes_freed.load ());
	EXPECT_EQ ((std::vector<uintptr_t>{ 2 }), keys_of (&set));
}

TEST_F (LinkedListSetTest, FindUnlinksAMarkedNode)
{
	Node *a = new_node (1), *b = new_node (2), *c = new_node (3);
	orva_lls_insert (&set, hp, &a->node);
	orva_lls_insert (&set, hp, &b->node);
	orva_lls_insert (&set, hp, &c->node);
	// Logically delete b as a remover would before it unlinks.
	b->node.next = (OrvaLinkedListSetNode *) ((uintptr_t) b->node.next | 1);
	EXPECT_FALSE (orva_lls_find (&set, hp, 2));
	// The lookup itself unlinks b: a must point to c with no mark bit, and b must have been handed
	// over for freeing.
	EXPECT_EQ (&c->node, a->node.next);
	for (int i = 0; i < 3; i++)
		orva_hazard_pointer_clear (hp, i);
	orva_thread_hazardous_try_free_all ();
	EXPECT_EQ (1, nodes_freed.load ());
}

// Threads insert and remove their own keys while all of them look up everyone's; a node read
// after a successful find must never be a freed one.
TEST_F (LinkedListSetTest, ConcurrentInsertRemoveFindIsSafe)
{
	const int threads = 6, keys_per_thread = 24, rounds = 1500;
	std::atomic<int> removals{ 0 }, bad_reads{ 0 };
	std::vector<std::thread> ts;
	for (int t = 0; t < threads; t++)
		ts.emplace_back ([&, t] {
			orva_test_ensure_small_id ();
			OrvaThreadHazard *my_hp = orva_hazard_pointer_get ();
			std::mt19937 rng (t + 1);
			std::vector<Node *> mine (keys_per_thread, nullptr);
			for (int r = 0; r < rounds; r++) {
				int slot = rng () % keys_per_thread;
				// Each thread has its own keys: slot 3 in thread 2 gives 1 + 3 * 6 + 2 = 21, and
				// the whole range is 1 to 144. No insert can therefore meet a duplicate and no
				// remove a missing key; a failure counts as a bad read.
				uintptr_t key = 1 + slot * threads + t;
				if (!mine [slot]) {
					mine [slot] = new_node (key);
					if (!orva_lls_insert (&set, my_hp, &mine [slot]->node))
						bad_reads++;
				} else {
					if (!orva_lls_remove (&set, my_hp, &mine [slot]->node))
						bad_reads++;
					// Forget the pointer at once: after the removal the node may be freed at any
					// time, by any thread.
					mine [slot] = nullptr;
					removals++;
				}
				uintptr_t probe = 1 + rng () % (threads * keys_per_thread);
				if (orva_lls_find (&set, my_hp, probe)) {
					// Another thread may remove this node meanwhile, but slot 1 keeps its memory
					// from being freed until the slots are cleared below.
					Node *n = (Node *) my_hp->hazard_pointers [1];
					if (n->check != probe * 3 || n->node.key != probe)
						bad_reads++;
				}
				for (int i = 0; i < 3; i++)
					orva_hazard_pointer_clear (my_hp, i);
			}
			for (Node *n : mine)
				if (n) {
					orva_lls_remove (&set, my_hp, &n->node);
					removals++;
				}
			for (int i = 0; i < 3; i++)
				orva_hazard_pointer_clear (my_hp, i);
		});
	for (auto &t : ts)
		t.join ();
	// All workers have joined and cleared their slots, so nothing is held any more and the frees
	// must match the removals exactly.
	orva_thread_hazardous_try_free_all ();
	EXPECT_EQ (0, bad_reads.load ());
	EXPECT_EQ (nullptr, set.head);
	EXPECT_EQ (removals.load (), nodes_freed.load ());
}

} // namespace
