// Bit sets: sizes, single bits, whole-set operations and searches against a naive reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <utils/orva-bitset.h>

namespace {

// Holds a snapshot of the set read bit by bit through orva_bitset_test, so later changes to the
// set do not show here.
struct Naive {
	std::vector<bool> bits;
	explicit Naive (const OrvaBitSet *set)
	    : bits (set->size)
	{
		for (guint32 i = 0; i < set->size; ++i)
			bits [i] = orva_bitset_test (set, i);
	}
	// The search starts after pos, so -1 begins at bit 0 and the last index finds nothing. A
	// result of -1 means no match.
	int first_above (int pos, bool value) const
	{
		for (size_t i = pos + 1; i < bits.size (); ++i)
			if (bits [i] == value)
				return (int) i;
		return -1;
	}
	// pos itself is excluded, also when -1 has been replaced by the last index: with 64 bits the
	// scan starts at 62 and skips 63. With no bits the loop does not run.
	int last_below (int pos) const
	{
		if (pos == -1)
			pos = (int) bits.size () - 1;
		for (int i = pos - 1; i >= 0; --i)
			if (bits [i])
				return i;
		return -1;
	}
};

OrvaBitSet *
random_set (std::mt19937 &rng, guint32 bits, int density_percent)
{
	OrvaBitSet *set = orva_bitset_new (bits, 0);
	// Runs to the rounded-up size and not to the requested one, so a request for 33 bits fills up
	// to 64 positions, padding included.
	for (guint32 i = 0; i < set->size; ++i)
		if ((int) (rng () % 100) < density_percent)
			orva_bitset_set (set, i);
	return set;
}

void
collect (guint32 index, gpointer data)
{
	static_cast<std::vector<guint32> *> (data)->push_back (index);
}

} // namespace

TEST (BitSet, SizesRoundUpToWords)
{
	// The expected allocation is 8 bytes plus 4 for each 32-bit word: 33 bits need two words,
	// which gives size 64 and 16 bytes.
	struct {
		guint32 bits, size, alloc;
	} cases [] = {
		{ 0, 0, 8 },
		{ 1, 32, 12 },
		{ 32, 32, 12 },
		{ 33, 64, 16 },
		{ 64, 64, 16 },
		{ 65, 96, 20 },
	};
	for (auto &c : cases) {
		EXPECT_EQ (orva_bitset_alloc_size (c.bits, 0), c.alloc) << c.bits;
		OrvaBitSet *set = orva_bitset_new (c.bits, 6);
		EXPECT_EQ (orva_bitset_size (set), c.size) << c.bits;
		EXPECT_EQ (set->flags, 6u);
		EXPECT_EQ (orva_bitset_count (set), 0u);
		orva_bitset_free (set);
	}
}

TEST (BitSet, CallerMemorySetIsNotFreedAndItsCloneIs)
{
	alignas (4) unsigned char mem [64] = {};
	OrvaBitSet *set = orva_bitset_mem_new (mem, 40, 4);
	// Flags of 4 come back as 5: the low bit marks memory owned by the caller. The clone has its
	// own memory and shows plain 4.
	EXPECT_EQ (set->flags, 5u);
	EXPECT_EQ (set->size, 64u);
	orva_bitset_set (set, 39);
	orva_bitset_free (set); // left alone: the stack memory would make ASan complain otherwise
	// The set is read again after its free, which works because the free leaves caller memory in
	// place.
	OrvaBitSet *clone = orva_bitset_clone (set, 0);
	EXPECT_EQ (clone->flags, 4u);
	EXPECT_EQ (clone->size, 64u);
	EXPECT_TRUE (orva_bitset_test (clone, 39));
	orva_bitset_free (clone);

	// A clone can be made larger than its source: 100 bits round up to four words, and the added
	// bits are clear, so the count stays 1.
	OrvaBitSet *bigger = orva_bitset_clone (set, 100);
	EXPECT_EQ (bigger->size, 128u);
	EXPECT_TRUE (orva_bitset_test (bigger, 39));
	EXPECT_EQ (orva_bitset_count (bigger), 1u);
	orva_bitset_free (bigger);
}

TEST (BitSet, WordBoundaries)
{
	OrvaBitSet *set = orva_bitset_new (64, 0);
	orva_bitset_set (set, 31);
	orva_bitset_set (set, 32);
	// The bulk test returns the whole word around a position. Bit 31 is the top bit of word 0,
	// position 40 lies in word 1 where bit 32 is the lowest, and 64 is past the end and gives 0.
	EXPECT_EQ (orva_bitset_test_bulk (set, 31), 0x80000000u);
	EXPECT_EQ (orva_bitset_test_bulk (set, 40), 1u);
	EXPECT_EQ (orva_bitset_test_bulk (set, 64), 0u);
	// Both search directions exclude the position they are given, so starting at 31 moves on to
	// the next word and finds 32.
	EXPECT_EQ (orva_bitset_find_first (set, 31), 32);
	EXPECT_EQ (orva_bitset_find_first (set, -1), 31);
	EXPECT_EQ (orva_bitset_find_first (set, 32), -1);
	EXPECT_EQ (orva_bitset_find_start (set), 31);
	EXPECT_EQ (orva_bitset_find_last (set, 32), 31);
	EXPECT_EQ (orva_bitset_find_last (set, 33), 32);
	orva_bitset_clear (set, 31);
	EXPECT_EQ (orva_bitset_find_start (set), 32);
	orva_bitset_free (set);

	OrvaBitSet *top = orva_bitset_new (64, 0);
	orva_bitset_set (top, 63);
	EXPECT_EQ (orva_bitset_find_last (top, -1), -1); // -1 stands for size - 1, excluded
	orva_bitset_set (top, 62);
	EXPECT_EQ (orva_bitset_find_last (top, -1), 62);
	EXPECT_EQ (orva_bitset_find_last (top, 0), -1);
	orva_bitset_set_all (top);
	EXPECT_EQ (orva_bitset_find_first_unset (top, -1), -1);
	EXPECT_EQ (orva_bitset_count (top), 64u);
	orva_bitset_invert (top);
	EXPECT_EQ (orva_bitset_count (top), 0u);
	EXPECT_EQ (orva_bitset_find_start (top), -1);
	orva_bitset_free (top);
}

TEST (BitSet, SearchesMatchNaiveReferenceOnRandomSets)
{
	std::mt19937 rng (12345);
	for (int round = 0; round < 60; ++round) {
		// The fixed seed repeats the same sets in each run. Sizes go from 1 to 200 bits, which
		// round up to at most 224.
		guint32 bits = 1 + rng () % 200;
		int density = (int) (rng () % 4) * 33; // empty, sparse, dense, full-ish
		OrvaBitSet *set = random_set (rng, bits, density);
		Naive ref (set);
		int size = (int) set->size;
		EXPECT_EQ (orva_bitset_find_start (set), ref.first_above (-1, true));
		// Covers each start position that the searches accept, from -1 to the last index.
		for (int pos = -1; pos < size; ++pos) {
			ASSERT_EQ (orva_bitset_find_first (set, pos), ref.first_above (pos, true)) << pos << "/" << size;
			ASSERT_EQ (orva_bitset_find_first_unset (set, pos), ref.first_above (pos, false)) << pos;
			ASSERT_EQ (orva_bitset_find_last (set, pos), ref.last_below (pos)) << pos;
		}
		guint32 count = 0;
		for (bool b : ref.bits)
			count += b;
		EXPECT_EQ (orva_bitset_count (set), count);
		std::vector<guint32> seen, expected;
		orva_bitset_foreach (set, collect, &seen);
		for (size_t i = 0; i < ref.bits.size (); ++i)
			if (ref.bits [i])
				expected.push_back ((guint32) i);
		// Vectors compare in order, so this also requires the visit to be ascending and free of
		// repeats.
		EXPECT_EQ (seen, expected);
		orva_bitset_free (set);
	}
}

TEST (BitSet, SetOperationsMatchReference)
{
	std::mt19937 rng (99);
	for (int round = 0; round < 20; ++round) {
		OrvaBitSet *a = random_set (rng, 96, 50);
		// Positions 64 to 95 exist in a but not in b and count as clear in b: union and
		// subtraction keep a's bits there, intersection clears them.
		OrvaBitSet *b = random_set (rng, 64, 50); // smaller source
		Naive ra (a), rb (b);

		OrvaBitSet *u = orva_bitset_clone (a, 0);
		orva_bitset_union (u, b);
		OrvaBitSet *in = orva_bitset_clone (a, 0);
		orva_bitset_intersection (in, b);
		OrvaBitSet *in2 = orva_bitset_new (96, 0);
		orva_bitset_intersection_2 (in2, a, b);
		OrvaBitSet *sub = orva_bitset_clone (a, 0);
		orva_bitset_sub (sub, b);
		for (guint32 i = 0; i < 96; ++i) {
			// The range test comes first so that rb, with its 64 entries, is not indexed beyond
			// its end.
			bool bb = i < 64 && rb.bits [i];
			ASSERT_EQ ((bool) orva_bitset_test (u, i), ra.bits [i] || bb) << i;
			ASSERT_EQ ((bool) orva_bitset_test (in, i), ra.bits [i] && bb) << i;
			ASSERT_EQ ((bool) orva_bitset_test (in2, i), ra.bits [i] && bb) << i;
			ASSERT_EQ ((bool) orva_bitset_test (sub, i), ra.bits [i] && !bb) << i;
		}
		EXPECT_TRUE (orva_bitset_equal (in, in2));
		EXPECT_FALSE (orva_bitset_equal (a, b));
		// The destination may be smaller than the source; just the first 64 of a's 96 bits are
		// expected in it.
		OrvaBitSet *copy = orva_bitset_new (64, 0);
		orva_bitset_copyto (a, copy);
		for (guint32 i = 0; i < 64; ++i)
			ASSERT_EQ ((bool) orva_bitset_test (copy, i), ra.bits [i]);
		for (OrvaBitSet *s : { a, b, u, in, in2, sub, copy })
			orva_bitset_free (s);
	}
}

TEST (BitSet, EmptySetVisitsNothing)
{
	OrvaBitSet *set = orva_bitset_new (0, 0);
	std::vector<guint32> seen;
	orva_bitset_foreach (set, collect, &seen);
	EXPECT_TRUE (seen.empty ());
	EXPECT_EQ (orva_bitset_find_last (set, -1), -1);
	EXPECT_EQ (orva_bitset_find_first (set, -1), -1);
	orva_bitset_free (set);
}

TEST (BitSet, OutOfRange)
{
	OrvaBitSet *set = orva_bitset_new (32, 0);
	testing::internal::CaptureStderr ();
	// Queries outside the range return a default value, whereas the modifying calls below end the
	// process. EXPECT_DEATH runs them in a child, so set and big stay usable here.
	EXPECT_FALSE (orva_bitset_test (set, 32));
	EXPECT_EQ (orva_bitset_find_first_unset (set, 32), -1);
	EXPECT_EQ (orva_bitset_find_last (set, 40), -1);
	std::string err = testing::internal::GetCapturedStderr ();
	EXPECT_NE (err.find ("assertion 'pos < set->size' failed"), std::string::npos) << err;
	EXPECT_DEATH (orva_bitset_set (set, 32), "condition `pos < set->size' not met");
	EXPECT_DEATH (orva_bitset_clear (set, 32), "pos < set->size");
	EXPECT_DEATH (orva_bitset_find_first (set, 32), "pos < set->size");
	OrvaBitSet *big = orva_bitset_new (64, 0);
	// The two size rules point opposite ways: a union needs a source no larger than its
	// destination, a copy a destination no larger than its source. With 32 and 64 bits, both calls
	// break their rule.
	EXPECT_DEATH (orva_bitset_union (set, big), "src->size <= dest->size");
	EXPECT_DEATH (orva_bitset_copyto (set, big), "dest->size <= src->size");
	orva_bitset_free (big);
	orva_bitset_free (set);
}
