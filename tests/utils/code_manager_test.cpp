/*
 * Tests two providers of executable memory: code managers, which carve reservations out of chunks,
 * and the dlmalloc-style allocator. The manager tests share a fixture that records chunk events,
 * and they follow a manager from creation through reservations and commits to its destruction,
 * reading its current and full chunk lists directly. The allocator tests work on raw blocks and
 * cover alignment, merging, concurrent use and damaged tags.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "double_profiler.h"
#include "utils/code-allocator.h"
#include "utils/code-manager.h"

namespace {

int
count_chunks (OrvaCodeChunk *c)
{
	int n = 0;
	for (; c; c = c->next)
		n++;
	return n;
}

struct CodeManagerTest : ::testing::Test {
	void SetUp () override
	{
		// The chunk sizes expected below are worked out for 4096-byte pages, such as 70000 bytes
		// becoming 18 pages or 73728.
		ASSERT_EQ (4096, getpagesize ());
		double_profiler_install_hooks ();
		// The event list is shared by the whole process, so events from an earlier test would
		// upset the counts.
		profiler_chunk_events.clear ();
	}
};

TEST_F (CodeManagerTest, ChunkSizesAreRoundedAsDocumented)
{
	// Requests up to 65536 get a chunk of that size, and larger ones go up to the next page: 65537
	// bytes need 17 pages, 69632.
	struct {
		int request;
		int chunk;
	} cases [] = { { 0, 65536 }, { 100, 65536 }, { 65536, 65536 }, { 70000, 73728 }, { 65537, 69632 } };
	for (auto &c : cases) {
		OrvaCodeManager *cman = orva_code_manager_new ();
		void *p = orva_code_manager_reserve (cman, c.request);
		ASSERT_NE (nullptr, p);
		EXPECT_EQ (0u, (uintptr_t) p % 8);
		// Starting at -1 shows whether the call writes the used size at all, even where the
		// expected value is 0.
		int used = -1;
		EXPECT_EQ (c.chunk, orva_code_manager_size (cman, &used)) << c.request;
		EXPECT_EQ (c.request, used);
		orva_code_manager_destroy (cman);
	}
}

TEST_F (CodeManagerTest, ProfilerHearsOfEachChunk)
{
	OrvaCodeManager *cman = orva_code_manager_new ();
	void *p = orva_code_manager_reserve (cman, 10);
	ASSERT_EQ (1u, profiler_chunk_events.size ());
	EXPECT_TRUE (profiler_chunk_events [0].created);
	EXPECT_EQ (p, profiler_chunk_events [0].chunk);
	EXPECT_EQ (65536, profiler_chunk_events [0].size);
	orva_code_manager_destroy (cman);
	ASSERT_EQ (2u, profiler_chunk_events.size ());
	EXPECT_FALSE (profiler_chunk_events [1].created);
	EXPECT_EQ (p, profiler_chunk_events [1].chunk);
}

TEST_F (CodeManagerTest, DynamicChunksAreSizedToTheirFirstRequest)
{
	OrvaCodeManager *cman = orva_code_manager_new_dynamic ();
	void *a = orva_code_manager_reserve (cman, 100);
	ASSERT_NE (nullptr, a);
	EXPECT_EQ (0u, (uintptr_t) a % 8);
	// Dynamic chunks are not rounded up to 65536. The first one is full after its 100 bytes, so
	// the next request adds a chunk of 40 and the total becomes 140. The used size may be left out
	// by passing null.
	EXPECT_EQ (100, orva_code_manager_size (cman, nullptr));
	void *b = orva_code_manager_reserve (cman, 40);
	ASSERT_NE (nullptr, b);
	EXPECT_EQ (140, orva_code_manager_size (cman, nullptr));
	orva_code_manager_destroy (cman);
}

TEST_F (CodeManagerTest, OnlyOneAlmostFullChunkRetiresPerReservation)
{
	OrvaCodeManager *cman = orva_code_manager_new ();
	orva_code_manager_reserve (cman, 65536 - 16); // chunk A: 16 bytes left
	orva_code_manager_reserve (cman, 65536 - 24); // A cannot serve; A retires, chunk B: 24 left
	EXPECT_EQ (1, count_chunks (cman->full));
	EXPECT_EQ (1, count_chunks (cman->current));
	orva_code_manager_reserve (cman, 65536 - 8 - 100); // C: 108 left; B retires
	EXPECT_EQ (2, count_chunks (cman->full));
	orva_code_manager_reserve (cman, 65536); // D; C has 108 left, stays current
	EXPECT_EQ (2, count_chunks (cman->full));
	EXPECT_EQ (2, count_chunks (cman->current));
	// D stands at the head of the current list and C behind it. C is filled to 65428, which aligns
	// to 65432, and another 100 bytes end at 65532, still inside the chunk.
	void *p = orva_code_manager_reserve (cman, 100); // fits into C
	EXPECT_EQ (cman->current->next->data + 65432, (char *) p) << "rounded up to 8";
	orva_code_manager_destroy (cman);
}

TEST_F (CodeManagerTest, CommitGivesBackOnlyTheLastReservation)
{
	OrvaCodeManager *cman = orva_code_manager_new ();
	char *a = (char *) orva_code_manager_reserve (cman, 256);
	char *b = (char *) orva_code_manager_reserve (cman, 256);
	// a is no longer the last reservation, so its unused 240 bytes cannot be returned and the
	// position stays at 512. b is the last, so the position falls back to 256 + 40 = 296.
	orva_code_manager_commit (cman, a, 256, 16);
	EXPECT_EQ (512, cman->current->pos);
	orva_code_manager_commit (cman, b, 256, 40);
	EXPECT_EQ (296, cman->current->pos);
	char *c = (char *) orva_code_manager_reserve (cman, 8);
	EXPECT_EQ (b + 40, c);
	EXPECT_DEATH (orva_code_manager_commit (cman, c, 8, 9), "newsize <= size");
	orva_code_manager_destroy (cman);
}

TEST_F (CodeManagerTest, InvalidateFillsEveryChunkWithBreakpoints)
{
	OrvaCodeManager *cman = orva_code_manager_new ();
	// Each reservation leaves 8 bytes in its chunk, too few for the next one, which forces three
	// chunks. The 0x90 fill makes sure that a 0xCC found later was written by the invalidation.
	for (int i = 0; i < 3; i++)
		memset (orva_code_manager_reserve (cman, 65536 - 8), 0x90, 65536 - 8);
	orva_code_manager_invalidate (cman);
	int chunks = 0;
	orva_code_manager_foreach (
	        cman,
	        [] (void *data, int csize, int, void *user) -> int {
		        (*(int *) user)++;
		        // The first wrong byte records a failure and returns 1, which ends the walk
		        // instead of reporting thousands of bytes.
		        for (int i = 0; i < csize; i++)
			        if (((unsigned char *) data) [i] != 0xCC)
				        return ADD_FAILURE () << "byte " << i << " not 0xCC", 1;
		        return 0;
	        },
	        &chunks);
	EXPECT_EQ (3, chunks);
	orva_code_manager_destroy (cman);
}

TEST_F (CodeManagerTest, ForeachStopsWhenTheCallbackSaysSo)
{
	OrvaCodeManager *cman = orva_code_manager_new ();
	orva_code_manager_reserve (cman, 65536);
	orva_code_manager_reserve (cman, 65536);
	int calls = 0;
	// The callback returns its own call count, so the first call already gives 1 and the second
	// chunk is not visited.
	orva_code_manager_foreach (
	        cman, [] (void *, int, int, void *user) -> int { return ++*(int *) user; }, &calls);
	EXPECT_EQ (1, calls);
	orva_code_manager_destroy (cman);
}

TEST_F (CodeManagerTest, ReservedCodeRunsBothKinds)
{
	static const unsigned char ret42 [] = { 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3 }; // mov eax, 42; ret
	OrvaCodeManager *mans [] = { orva_code_manager_new (), orva_code_manager_new_dynamic () };
	for (OrvaCodeManager *cman : mans) {
		void *code = orva_code_manager_reserve (cman, sizeof ret42);
		memcpy (code, ret42, sizeof ret42);
		EXPECT_EQ (42, ((int (*) ()) code) ());
		// Patch the immediate in place and call again.
		((unsigned char *) code) [1] = 7;
		// The immediate follows the one-byte opcode in little-endian order with its upper bytes
		// zero, so changing index 1 alone turns 42 into 7.
		EXPECT_EQ (7, ((int (*) ()) code) ());
		orva_code_manager_destroy (cman);
	}
}

TEST_F (CodeManagerTest, MisuseAborts)
{
	OrvaCodeManager *cman = orva_code_manager_new ();
	EXPECT_DEATH (orva_code_manager_reserve_align (cman, 8, 16), "alignment <= MIN_ALIGN");
	// A read-only manager refuses further reservations but can still be destroyed.
	orva_code_manager_set_read_only (cman);
	EXPECT_DEATH (orva_code_manager_reserve (cman, 8), "!cman->read_only");
	orva_code_manager_destroy (cman);
}

TEST_F (CodeManagerTest, DestroyedMappingsAreReusedZeroed)
{
	OrvaCodeManager *cman = orva_code_manager_new ();
	char *a = (char *) orva_code_manager_reserve (cman, 65536);
	memset (a, 0x5A, 65536);
	orva_code_manager_destroy (cman);
	cman = orva_code_manager_new ();
	char *b = (char *) orva_code_manager_reserve (cman, 65536);
	EXPECT_EQ (a, b) << "the cached mapping is taken first";
	// Reads one byte in each page; any 0x5A left from the first manager would show that the
	// mapping was reused without clearing.
	for (int i = 0; i < 65536; i += 4096)
		ASSERT_EQ (0, b [i]);
	orva_code_manager_destroy (cman);
	orva_code_manager_cleanup ();
}

TEST (CodeAllocator, AlignsFreesAndReusesMemory)
{
	std::vector<void *> blocks;
	// All sixteen blocks are held together and freed afterwards, so each request is served while
	// the earlier blocks are still in use.
	for (size_t align : { 8u, 16u, 64u, 4096u })
		for (size_t size : { 1u, 24u, 1000u, 70000u }) {
			void *p = orva_dlmemalign (align, size);
			ASSERT_NE (nullptr, p);
			EXPECT_EQ (0u, (uintptr_t) p % align) << align << "/" << size;
			memset (p, 0xC3, size);
			blocks.push_back (p);
		}
	for (void *p : blocks)
		orva_dlfree (p);
	void *big = orva_dlmalloc (200000);
	ASSERT_NE (nullptr, big);
	memset (big, 0, 200000);
	orva_dlfree (big);
	orva_dlfree (nullptr);

	// Freed neighbours coalesce, whichever is freed first: a block the size of both lands where
	// the first of them was. A block of 1000 bytes takes 1008 with its tags.
	std::vector<void *> held;
	for (bool lower_first : { true, false }) {
		char *a = nullptr, *b = nullptr;
		// Memory freed earlier may be handed out first and break up the pair, hence the retries.
		// Blocks of a failed try stay held so that the next try gets different ones.
		for (int tries = 0; tries < 16 && !b; tries++) {
			char *x = (char *) orva_dlmalloc (1000), *y = (char *) orva_dlmalloc (1000);
			held.push_back (orva_dlmalloc (1000)); // keeps the pair from merging with what follows
			if (y == x + 1008 && (char *) held.back () == y + 1008) {
				a = x;
				b = y;
			} else {
				held.push_back (x);
				held.push_back (y);
			}
		}
		ASSERT_NE (nullptr, b) << "no two neighbouring blocks";
		orva_dlfree (lower_first ? a : b);
		orva_dlfree (lower_first ? b : a);
		// The merged pair spans 2016 bytes, enough for 2000 plus 8 bytes of tags.
		char *both = (char *) orva_dlmalloc (2000);
		EXPECT_EQ (a, both) << (lower_first ? "lower freed first" : "upper freed first");
		held.push_back (both);
	}
	for (void *p : held)
		orva_dlfree (p);
}

// Each thread fills its blocks with its own byte and checks them before freeing: a block handed
// to two threads at once, or a neighbour's tags written into it, shows as a foreign byte.
TEST (CodeAllocator, ManyThreadsAllocateAndFree)
{
	std::atomic<int> foreign{ 0 };
	std::vector<std::thread> ts;
	for (int t = 0; t < 4; t++)
		ts.emplace_back ([t, &foreign] {
			struct Block {
				unsigned char *p;
				size_t n;
			};
			// The threads use 0x51 to 0x54, so a byte from another thread differs from this one.
			const unsigned char mine = (unsigned char) (0x51 + t);
			auto release = [&] (const Block &b) {
				// Stops at the first foreign byte, so the counter gives damaged blocks and not
				// bytes.
				for (size_t k = 0; k < b.n; k++)
					if (b.p [k] != mine) {
						foreign++;
						break;
					}
				orva_dlfree (b.p);
			};
			std::vector<Block> live;
			for (int i = 0; i < 2000; i++) {
				// Sizes run from 1 to 600 and differ between threads: thread 1 asks for 86 bytes
				// at i = 2.
				size_t n = 1 + (i * 37 + t * 11) % 600;
				unsigned char *p = (unsigned char *) orva_dlmalloc (n);
				memset (p, mine, n);
				live.push_back ({ p, n });
				// Freeing the oldest block on every third step mixes frees with allocations while
				// the list still grows: 667 blocks go here and 1333 remain for the final loop. At
				// i = 0 the block just added is the one released.
				if (i % 3 == 0) {
					release (live.front ());
					live.erase (live.begin ());
				}
			}
			for (const Block &b : live)
				release (b);
		});
	for (auto &t : ts)
		t.join ();
	EXPECT_EQ (0, foreign.load ());
}

TEST (CodeAllocatorDeathTest, CorruptedTagsAbort)
{
	// The whole statement runs in a child process, so the damaged heap does not reach the other
	// tests.
	EXPECT_DEATH (
	        {
		        unsigned char *p = (unsigned char *) orva_dlmalloc (64);
		        unsigned char *q = (unsigned char *) orva_dlmalloc (64);
		        memset (p, 0xFF, 64 + 8); // runs over q's tags
		        orva_dlfree (q);
	        },
	        "corrupted code heap");
}

} // namespace
