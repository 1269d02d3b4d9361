// Small objects from the thread's own lists: cleared blocks of the exact size with the vtable in
// word 0, other sizes typed, and blocks still on a list never handed out again by the collector.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <vector>

#include "gc_doubles.h"

namespace {

// A vtable stand-in whose descriptor word (word 1) is 0: typed objects made with it hold nothing
// the collector would trace.
void *quiet_vtable [2] = { &plain_class, nullptr };

__attribute__ ((noinline)) void
forget_stack_words ()
{
	volatile char buf [16384];
	memset ((char *) buf, 0, sizeof buf);
}

class SmallAlloc : public ::testing::Test {
protected:
	void SetUp () override { gc_test_init (); }
};

TEST_F (SmallAlloc, ClearedBlocksOfTheSizeWithTheVtable)
{
	for (size_t size : { 8, 12, 16, 32, 64 }) {
		SCOPED_TRACE (size);
		std::set<void *> seen;
		// More than one refill's worth.
		for (int i = 0; i < 600; i++) {
			void **o = (void **) orva_gc_alloc_small_sized (size, quiet_vtable);
			ASSERT_TRUE (o);
			ASSERT_TRUE (seen.insert (o).second) << "handed out twice";
			ASSERT_EQ ((void *) quiet_vtable, o [0]);
			for (size_t w = 1; w < size / sizeof (void *); w++)
				ASSERT_EQ (nullptr, o [w]) << "word " << w;
			// Dirty it, so that a block handed out again would show.
			memset (o + 1, 0xAB, size - sizeof (void *));
		}
		ASSERT_TRUE (orva_gc_thread_lists);
	}
}

TEST_F (SmallAlloc, OtherSizesAreTypedAndLeaveTheListsAlone)
{
	orva_gc_alloc_small_sized (16, quiet_vtable);
	ASSERT_TRUE (orva_gc_thread_lists);
	std::vector<void *> heads (orva_gc_thread_lists, orva_gc_thread_lists + ORVA_GC_THREAD_LISTS);
	for (size_t size : { 10, 68, 256 }) {
		SCOPED_TRACE (size);
		void **o = (void **) orva_gc_alloc_small_sized (size, quiet_vtable);
		ASSERT_TRUE (o);
		EXPECT_EQ ((void *) quiet_vtable, o [0]);
	}
	EXPECT_EQ (heads, std::vector<void *> (orva_gc_thread_lists, orva_gc_thread_lists + ORVA_GC_THREAD_LISTS));
}

TEST_F (SmallAlloc, ListedBlocksOutliveCollections)
{
	const size_t size = 24, k = size / sizeof (void *);
	orva_gc_alloc_small_sized (size, quiet_vtable);
	std::set<void *> listed;
	for (void **b = (void **) orva_gc_thread_lists [k]; b && listed.size () < 64; b = (void **) b [0])
		listed.insert (b);
	ASSERT_GE (listed.size (), 8u);
	forget_stack_words ();
	for (int i = 0; i < 3; i++)
		orva_gc_collect (0);
	// Plenty of conservative objects of the same size class, filled: none may be a listed block.
	for (int i = 0; i < 20000; i++) {
		void *o = orva_gc_alloc_conservative (size);
		ASSERT_EQ (0u, listed.count (o)) << "a listed block was handed out again";
		memset (o, 0xCD, size);
	}
	// The chain is as it was and its blocks are still clear past the link.
	std::set<void *> again;
	for (void **b = (void **) orva_gc_thread_lists [k]; b && again.size () < listed.size (); b = (void **) b [0]) {
		again.insert (b);
		for (size_t w = 1; w < k; w++)
			ASSERT_EQ (nullptr, b [w]);
	}
	EXPECT_EQ (listed, again);
}

} // namespace
