/*
 * Checks a pool allocator that hands out memory by advancing a position through chunks and frees
 * it all when the pool is destroyed. Many tests look straight at the pool's pos, end, next and
 * size fields, so they pin down the chunk layout as well as the results. A chunk begins with its
 * header, which counts towards its size, and added chunks show up at p->next. Expected sizes
 * follow from three rules: a minimum of 512 bytes, growth by half up to 8192, and requests rounded
 * up to 8 bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "metadata/loader/mempool.h"

namespace {

constexpr uint32_t kHeader = sizeof (OrvaMemPool);

uint32_t
current_left (OrvaMemPool *p)
{
	return (uint32_t) (p->end - p->pos);
}

TEST (Mempool, InitialSizes)
{
	OrvaMemPool *a = orva_mempool_new_size (100);
	OrvaMemPool *b = orva_mempool_new_size (600);
	OrvaMemPool *c = orva_mempool_new ();
	EXPECT_EQ (orva_mempool_get_allocated (a), 512u);
	EXPECT_EQ (orva_mempool_get_allocated (b), 600u);
	EXPECT_EQ (orva_mempool_get_allocated (c), 8192u);
	// The request for 100 was raised to 512, and the header takes its share out of that.
	EXPECT_EQ (current_left (a), 512u - kHeader);
	orva_mempool_destroy (a);
	orva_mempool_destroy (b);
	orva_mempool_destroy (c);
}

TEST (Mempool, GrowthSequenceFromSmallPool)
{
	OrvaMemPool *p = orva_mempool_new_size (512);
	std::vector<uint32_t> sizes;
	OrvaMemPool *last = nullptr;
	// The bound only stops the loop if growth fails. Nine added chunks need fewer than 2600
	// requests of 16 bytes.
	for (int i = 0; i < 20000 && sizes.size () < 9; i++) {
		orva_mempool_alloc (p, 16);
		if (p->next != last) {
			last = p->next;
			sizes.push_back (last->size);
		}
	}
	// Each size is one and a half times the last: 512 gives 768, then 1152, and so on. 5832 would
	// give 8748, so the cap of 8192 takes over from there.
	std::vector<uint32_t> want = { 768, 1152, 1728, 2592, 3888, 5832, 8192, 8192, 8192 };
	EXPECT_EQ (sizes, want);
	orva_mempool_destroy (p);
}

TEST (Mempool, LargePoolGrowsBy8192)
{
	OrvaMemPool *p = orva_mempool_new ();
	// 3000 * 24 is 72000 bytes, enough to need at least nine chunks, counting the first.
	for (int i = 0; i < 3000; i++)
		orva_mempool_alloc (p, 24);
	for (OrvaMemPool *c = p->next; c; c = c->next)
		EXPECT_EQ (c->size, 8192u);
	orva_mempool_destroy (p);
}

TEST (Mempool, ZeroSizeAndExactFill)
{
	OrvaMemPool *p = orva_mempool_new_size (512);
	uint8_t *pos = p->pos;
	EXPECT_EQ (orva_mempool_alloc (p, 0), pos);
	EXPECT_EQ (p->pos, pos);
	/* A request that would end exactly at the end opens a growth chunk. */
	uint32_t left = current_left (p);
	// The new chunk has 512 * 3 / 2 = 768 bytes. The request plus a header comes to 512, so it
	// fits there.
	void *q = orva_mempool_alloc (p, left);
	ASSERT_NE (p->next, nullptr);
	EXPECT_EQ (p->next->size, 768u);
	EXPECT_EQ (q, (uint8_t *) p->next + kHeader);
	orva_mempool_destroy (p);
}

TEST (Mempool, LargeRequestsOwnChunk)
{
	OrvaMemPool *p = orva_mempool_new_size (512);
	uint8_t *pos = p->pos;
	// 6000 bytes do not fit the 768-byte chunk that growth would give, so the request gets a chunk
	// of exactly its size plus the header.
	void *big = orva_mempool_alloc (p, 6000);
	ASSERT_NE (p->next, nullptr);
	EXPECT_EQ (p->next->size, kHeader + 6000u);
	EXPECT_EQ (big, (uint8_t *) p->next + kHeader);
	/* The next small request still comes from the first chunk. */
	EXPECT_EQ (orva_mempool_alloc (p, 8), pos);
	EXPECT_EQ (orva_mempool_get_allocated (p), 512u + kHeader + 6000u);
	/* The next growth chunk grows from the chunk of its own, capped at 8192 bytes. */
	orva_mempool_alloc (p, 1000);
	// Half as much again as kHeader + 6000 is over 9000, hence the cap.
	EXPECT_EQ (p->next->size, 8192u);
	orva_mempool_destroy (p);

	/* A large request that fits the current chunk is served from it. */
	OrvaMemPool *q = orva_mempool_new ();
	uint8_t *qpos = q->pos;
	EXPECT_EQ (orva_mempool_alloc (q, 4096), qpos);
	EXPECT_EQ (q->next, nullptr);
	orva_mempool_destroy (q);
}

TEST (Mempool, AllocZeroAndStrdup)
{
	OrvaMemPool *p = orva_mempool_new_size (512);
	// Dirties the memory first, so that zeros found later must have been written by
	// orva_mempool_alloc0. The 13 bytes asked for round up to 16, and the loop checks the padding
	// too.
	memset (p->pos, 0xAB, 64);
	uint8_t *z = (uint8_t *) orva_mempool_alloc0 (p, 13);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ (z [i], 0);
	EXPECT_EQ (orva_mempool_strdup (p, NULL), nullptr);
	uint8_t *before = p->pos;
	char *s = orva_mempool_strdup (p, "abc");
	EXPECT_STREQ (s, "abc");
	// "abc" and its NUL take 4 bytes, rounded up to 8.
	EXPECT_EQ (p->pos - before, 8);
	orva_mempool_destroy (p);
}

TEST (Mempool, ContainsAddr)
{
	OrvaMemPool *p = orva_mempool_new_size (512);
	// The range leaves out the chunk's first address but includes the one just past its end, so
	// for 512 bytes the offsets 1 to 512 count as inside.
	EXPECT_FALSE (orva_mempool_contains_addr (p, p));
	EXPECT_TRUE (orva_mempool_contains_addr (p, (uint8_t *) p + 1));
	EXPECT_TRUE (orva_mempool_contains_addr (p, (uint8_t *) p + 512));
	EXPECT_FALSE (orva_mempool_contains_addr (p, (uint8_t *) p + 513));
	orva_mempool_destroy (p);
}

TEST (Mempool, EmptyKeepsChunksAndTotals)
{
	// The byte counter covers all pools, so the test compares against its starting value instead
	// of zero.
	uint32_t before = orva_mempool_get_bytes_allocated ();
	OrvaMemPool *p = orva_mempool_new_size (512);
	for (int i = 0; i < 100; i++)
		orva_mempool_alloc (p, 40);
	uint32_t total = orva_mempool_get_allocated (p);
	EXPECT_GT (total, 512u);
	EXPECT_EQ (orva_mempool_get_bytes_allocated (), before + total);
	orva_mempool_empty (p);
	// Emptying moves the position back to the first chunk but frees nothing, so the allocated
	// total stays as it was.
	EXPECT_EQ (p->pos, (uint8_t *) p + kHeader);
	EXPECT_EQ (orva_mempool_get_allocated (p), total);
	orva_mempool_destroy (p);
	EXPECT_EQ (orva_mempool_get_bytes_allocated (), before);
}

TEST (Mempool, HugeRequestsDoNotWrap)
{
	/* Sizes near 4 GiB must not slip through the fast path by wrapping the pointer. */
	OrvaMemPool *p = orva_mempool_new_size (512);
	EXPECT_DEATH (orva_mempool_alloc (p, 0xFFFFFFF0u), "Could not allocate");
	// Rounding this size up to 8 in 32 bits would give 0. The size before it is already a multiple
	// of 8, so there it is adding to it that would wrap.
	EXPECT_DEATH (orva_mempool_alloc (p, 0xFFFFFFFFu), "Could not allocate");
	orva_mempool_destroy (p);
}

TEST (Mempool, Stats)
{
	testing::internal::CaptureStdout ();
	orva_mempool_stats (NULL);
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
	OrvaMemPool *p = orva_mempool_new_size (512);
	orva_mempool_alloc (p, 8);
	testing::internal::CaptureStdout ();
	orva_mempool_stats (p);
	std::string out = testing::internal::GetCapturedStdout ();
	EXPECT_NE (out.find ("Total mem allocated: 512\n"), std::string::npos);
	EXPECT_NE (out.find ("Num chunks: 1\n"), std::string::npos);
	char want [64];
	// The request of 8 needs no rounding, so free space is the chunk less its header and those 8
	// bytes.
	snprintf (want, sizeof want, "Free memory: %u\n", 512u - kHeader - 8);
	EXPECT_NE (out.find (want), std::string::npos);
	orva_mempool_destroy (p);
}

} // namespace
