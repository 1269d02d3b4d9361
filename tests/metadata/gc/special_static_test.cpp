// Special static data: the offset encoding, the cursors and the free list, and the per-thread
// chunks kept in step with the thread table.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gc_doubles.h"

namespace {

// The cases allocate slots and check the returned offset: bit 31 marks context data, the next
// seven bits hold the chunk index plus one, and the low 24 bits give the position in the chunk.
// Thread and context slots advance separate global cursors, which the fixture resets before each
// case. Allocating a thread slot also creates its chunk in every registered thread record, whereas
// a context gets its chunks on first access. Freed thread slots are zeroed and go to a list for
// reuse.
OrvaInternalThread *
new_thread_record ()
{
	return (OrvaInternalThread *) orva_gc_alloc_fixed (INTERNAL_THREAD_SIZE, NULL);
}

gpointer *
chunks_of (OrvaInternalThread *t)
{
	// The thread record holds one pointer to an array of chunk addresses, and that array sits at
	// the start of chunk 0.
	return *(gpointer **) orva_internal_thread_static_data_addr (t);
}

class SpecialStatic : public ::testing::Test {
protected:
	void SetUp () override
	{
		gc_test_init ();
		// Each case starts from fresh cursors, as the thread layer's start leaves them.
		memset (&thread_static_info, 0, sizeof thread_static_info);
		memset (&context_static_info, 0, sizeof context_static_info);
	}

	// Registers thread records in the thread table, as thread start does.
	std::vector<OrvaInternalThread *> register_threads (int n)
	{
		std::vector<OrvaInternalThread *> ts;
		EnterCriticalSection (&threads_mutex);
		for (int i = 0; i < n; i++) {
			OrvaInternalThread *t = new_thread_record ();
			// The key must be new each time: inserting an existing one would replace the record
			// stored under it.
			orva_g_hash_table_insert (threads, GUINT_TO_POINTER (next_tid++), t);
			ts.push_back (t);
		}
		LeaveCriticalSection (&threads_mutex);
		return ts;
	}

	// Shared by all cases and not reset with the cursors, so records left in the table by an
	// earlier case keep their own keys.
	static inline gsize next_tid = 1000;
};

guint32
alloc_thread (guint32 size, guint32 align = 4)
{
	return orva_alloc_special_static_data (SPECIAL_STATIC_THREAD, size, align, NULL, 0);
}

TEST_F (SpecialStatic, FirstSlotsOfEachKind)
{
	// Slots begin at 0x20, behind the chunk array. The second ends at 0x2c, which 16-byte
	// alignment rounds up to 0x30.
	EXPECT_EQ (0x01000020u, alloc_thread (4));
	EXPECT_EQ (0x01000024u, alloc_thread (8, 4));
	EXPECT_EQ (0x01000030u, alloc_thread (4, 16)) << "rounded up to the alignment";
	EXPECT_EQ (0x81000020u, orva_alloc_special_static_data (SPECIAL_STATIC_CONTEXT, 4, 4, NULL, 0));
}

TEST_F (SpecialStatic, SlotsThatDoNotFitMoveToTheNextChunk)
{
	// The fit test is strict. 32 + 992 = 1024 fills chunk 0 exactly and so moves on, while 992 +
	// 3103 = 4095 stays in the 4096-byte chunk. One more byte would end at 4096 and moves on
	// again.
	EXPECT_EQ (0x02000000u, alloc_thread (1024 - 32)) << "ending exactly at the chunk's end moves on";
	EXPECT_EQ (0x020003e0u, alloc_thread (4096 - 992 - 1, 1)) << "ending one byte short stays";
	EXPECT_EQ (0x03000000u, alloc_thread (1, 1));
}

TEST_F (SpecialStatic, FreedSlotServesOnlyItsSizeAndAlignment)
{
	guint32 first = alloc_thread (8, 4); // 0x01000020: 16-aligned
	guint32 odd = alloc_thread (8, 4); // 0x01000028: only 8-aligned
	orva_special_static_data_free_slot (odd, 8);
	// The two mismatching requests come before the matching one, which takes the slot off the free
	// list. Offset 0x28 is 40, a multiple of 8 but not of 16.
	EXPECT_NE (odd, alloc_thread (4, 4)) << "another size";
	EXPECT_NE (odd, alloc_thread (8, 16)) << "an alignment its offset misses";
	EXPECT_EQ (odd, alloc_thread (8, 8));
	orva_special_static_data_free_slot (first, 8);
	EXPECT_EQ (first, alloc_thread (8, 16));
}

TEST_F (SpecialStatic, FreedSlotsAreDiscardedAtShutdown)
{
	guint32 slot = alloc_thread (8);
	shutting_down = true;
	orva_special_static_data_free_slot (slot, 8);
	shutting_down = false;
	EXPECT_NE (slot, alloc_thread (8));
}

TEST_F (SpecialStatic, FreeingADomainsFieldsFreesTheirSlots)
{
	std::vector<OrvaInternalThread *> ts = register_threads (1);
	guint32 thread_slot = alloc_thread (8, 8);
	guint32 context_slot = orva_alloc_special_static_data (SPECIAL_STATIC_CONTEXT, 8, 8, NULL, 0);
	// Dirty the slot so that the zero read after the free can only come from the free.
	memset (orva_get_special_static_data_for_thread (ts [0], thread_slot), 0x33, 8);
	// The doubles read a field's size from the field record's address.
	OrvaegHashTable *fields = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (fields, GUINT_TO_POINTER (8), GUINT_TO_POINTER (thread_slot));
	orvaeg_g_hash_table_insert (fields, GUINT_TO_POINTER (16), GUINT_TO_POINTER (context_slot));
	orva_alloc_special_static_data_free (fields);
	orvaeg_g_hash_table_destroy (fields);
	EXPECT_EQ (0, *(gint64 *) orva_get_special_static_data_for_thread (ts [0], thread_slot));
	EXPECT_EQ (thread_slot, alloc_thread (8, 8));
	EXPECT_NE (context_slot, alloc_thread (16, 8)) << "context slots are not freed";
}

TEST_F (SpecialStatic, EveryRegisteredThreadHasTheChunkBeforeTheOffsetReturns)
{
	std::vector<OrvaInternalThread *> ts = register_threads (4);
	// 32 + 1000 exceeds the 1024 bytes of chunk 0, so this lands at the start of chunk 1. Adding
	// 8000 then exceeds 4096, which sends the next slot to chunk 2.
	alloc_thread (1000); // fills most of chunk 1
	guint32 big = alloc_thread (8000); // chunk 2, encoded 3
	ASSERT_EQ (3u, big >> 24);
	for (OrvaInternalThread *t : ts) {
		gpointer *chunks = chunks_of (t);
		ASSERT_NE (nullptr, chunks);
		EXPECT_EQ ((gpointer) chunks, chunks [0]) << "chunk 0 holds the array";
		EXPECT_NE (nullptr, chunks [1]);
		EXPECT_NE (nullptr, chunks [2]);
		EXPECT_EQ (nullptr, chunks [3]);
		EXPECT_EQ ((char *) chunks [2] + (big & 0xffffff), orva_get_special_static_data_for_thread (t, big));
	}

	// Freeing zeroes the slot in every thread.
	for (size_t i = 0; i < ts.size (); i++)
		memset (orva_get_special_static_data_for_thread (ts [i], big), 0x5a, 8000);
	orva_special_static_data_free_slot (big, 8000);
	for (OrvaInternalThread *t : ts) {
		unsigned char *p = (unsigned char *) orva_get_special_static_data_for_thread (t, big);
		std::vector<unsigned char> zero (8000, 0);
		EXPECT_EQ (0, memcmp (p, zero.data (), 8000));
	}
}

TEST_F (SpecialStatic, ObjectInAThreadsSlotSurvives)
{
	std::vector<OrvaInternalThread *> ts = register_threads (1);
	guint32 slot = alloc_thread (4);
	static std::atomic<int> finalized{ 0 };
	// The object is created in a lambda of its own and the stack is overwritten afterwards, so
	// that the thread's slot is the reference that keeps it alive.
	[&] {
		OrvaObject *o = new_object (&plain_vtable, 0x77);
		orva_gc_register_for_finalization (o, [] (void *, void *) { finalized++; });
		*(OrvaObject **) orva_get_special_static_data_for_thread (ts [0], slot) = o;
	}();
	volatile char clobber [8192];
	memset ((char *) clobber, 0, sizeof clobber);
	// Each round runs the finalizers after collecting, so an object found unreachable would raise
	// the counter.
	for (int i = 0; i < 3; i++) {
		orva_gc_collect (0);
		orva_gc_invoke_finalizers ();
	}
	EXPECT_EQ (0, finalized.load ());
	OrvaObject *o = *(OrvaObject **) orva_get_special_static_data_for_thread (ts [0], slot);
	EXPECT_EQ (0x77u, ((FakeObject *) o)->magic);

	// The accessor without a thread argument resolves the slot through the current thread, which
	// is cleared again for later cases.
	current_internal_thread = ts [0];
	EXPECT_EQ (orva_get_special_static_data_for_thread (ts [0], slot), orva_get_special_static_data (slot));
	current_internal_thread = NULL;
}

TEST_F (SpecialStatic, ContextDataIsCreatedOnFirstUse)
{
	current_context = (OrvaAppContext *) orva_gc_alloc_fixed (CONTEXT_SIZE, NULL);
	guint32 small = orva_alloc_special_static_data (SPECIAL_STATIC_CONTEXT, 4, 4, NULL, 0);
	guint32 big = orva_alloc_special_static_data (SPECIAL_STATIC_CONTEXT, 2000, 4, NULL, 0);
	ASSERT_EQ (0x82000000u, big);
	gpointer *addr = orva_context_static_data_addr (current_context);
	// Allocating context slots only moves the cursor; the context's own memory appears at the
	// first access below.
	EXPECT_EQ (nullptr, *addr);
	char *p = (char *) orva_get_special_static_data (small);
	ASSERT_NE (nullptr, *addr);
	EXPECT_EQ ((char *) *addr + 0x20, p);
	char *q = (char *) orva_get_special_static_data (big);
	EXPECT_EQ ((char *) ((gpointer *) *addr) [1], q);
	current_context = NULL;
}

TEST (SpecialStaticDeathTest, RunningOutOfChunksIsFatal)
{
	gc_test_init ();
	memset (&thread_static_info, 0, sizeof thread_static_info);
	EXPECT_DEATH (
	        {
		        alloc_thread (1024 - 32 - 1, 1);
		        for (guint32 size = 4096; size <= 16777216; size *= 4)
			        alloc_thread (size - 1, 1); // fills each chunk but its last byte
		        alloc_thread (1, 1);
	        },
	        "condition `static_data->idx < NUM_STATIC_DATA_IDX' not met");
	// A slot that does not fit moves on by one chunk only. From chunk 0 that is the 4096-byte
	// chunk, so 2 MB fails although later chunks are larger. The cursors are still fresh because
	// the case above ran in a child process.
	EXPECT_DEATH (alloc_thread (2 * 1024 * 1024), "condition `size <= static_data_size \\[static_data->idx\\]' not met");
}

} // namespace
