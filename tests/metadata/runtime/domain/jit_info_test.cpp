// The compiled-code table: lookups against a model, the chunk reshaping, removal, AOT ranges,
// tail sections, concurrent readers and a lookup from a signal handler.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <pthread.h>
#include <random>
#include <signal.h>
#include <vector>

#include "domain_doubles.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"

namespace {

// Tests the per-domain table that maps a code address to its record, from single lookups to
// readers that run while the table changes. The helper type gives a case a fresh domain and frees
// it when the case ends, after the locals declared later are gone. Records come from make_jit_info
// with invented address ranges, because the table compares addresses and does not run the code.
// Most cases add records, look up addresses inside and outside their ranges, and remove the
// records again; a few also read the chunk sizes to see which reshaping took place. The threaded
// cases publish a record just after its insertion has returned, so a miss is an error.
struct Domain {
	OrvaDomain *d;
	Domain ()
	{
		domain_test_root ();
		d = orva_domain_create ();
	}
	~Domain () { orva_domain_free (d, FALSE); }
};

// The sizes come from num_elements, which still includes removed entries until their chunk is
// purified.
int
chunk_sizes (OrvaDomain *d, std::vector<int> *sizes)
{
	sizes->clear ();
	for (int i = 0; i < d->jit_info_table->num_chunks; ++i)
		sizes->push_back (d->jit_info_table->chunks [i]->num_elements);
	return (int) sizes->size ();
}

void *const METHOD = (void *) 0x1000;

// A range includes its start and excludes its end: 0x10000 with size 0x40 covers 0x10000 to
// 0x1003f, so both 0x10040 and 0xffff must miss.
TEST (JitInfoTable, FreshDomainAndBounds)
{
	Domain dom;
	EXPECT_EQ (NULL, orva_jit_info_table_find (dom.d, (char *) 0x10000));
	OrvaJitInfo *ji = make_jit_info (METHOD, 0x10000, 0x40);
	orva_jit_info_table_add (dom.d, ji);
	EXPECT_EQ (ji, orva_jit_info_table_find (dom.d, (char *) 0x10000));
	EXPECT_EQ (ji, orva_jit_info_table_find (dom.d, (char *) 0x1003f));
	EXPECT_EQ (NULL, orva_jit_info_table_find (dom.d, (char *) 0x10040));
	EXPECT_EQ (NULL, orva_jit_info_table_find (dom.d, (char *) 0xffff));
	orva_jit_info_table_remove (dom.d, ji);
}

TEST (JitInfoTable, ChunksRepackSplitAndPurify)
{
	Domain dom;
	std::vector<OrvaJitInfo *> infos;
	// A chunk holds 64 entries. The 65th insertion finds the single chunk full, so the 64 entries
	// are spread as 48 and 16, and the new highest address goes to the second chunk, giving 48 and
	// 17.
	for (int i = 0; i < 65; ++i) {
		infos.push_back (make_jit_info (METHOD, 0x100000 + i * 0x100, 0x80));
		orva_jit_info_table_add (dom.d, infos.back ());
	}
	std::vector<int> sizes;
	chunk_sizes (dom.d, &sizes);
	EXPECT_EQ ((std::vector<int>{ 48, 17 }), sizes);

	// 15 more in the last chunk: 80 live entries, a full chunk of 64 live ones splits.
	for (int i = 65; i < 80; ++i) {
		infos.push_back (make_jit_info (METHOD, 0x100000 + i * 0x100, 0x80));
		orva_jit_info_table_add (dom.d, infos.back ());
	}
	// Fill the first chunk (48) up to 64 with records placed between its entries.
	for (int i = 0; i < 16; ++i) {
		infos.push_back (make_jit_info (METHOD, 0x100000 + i * 0x100 + 0x80, 0x40));
		orva_jit_info_table_add (dom.d, infos.back ());
	}
	chunk_sizes (dom.d, &sizes);
	EXPECT_EQ ((std::vector<int>{ 64, 32 }), sizes);
	// The new range starts at 0x1010c0, after record 16. The full chunk splits into 32 and 32: the
	// lower half holds records 0 to 15 with their 16 fillers, the upper half records 16 to 47. The
	// new entry goes to the upper half, giving 33.
	infos.push_back (make_jit_info (METHOD, 0x100000 + 0x10c0, 0x10));
	orva_jit_info_table_add (dom.d, infos.back ());
	chunk_sizes (dom.d, &sizes);
	EXPECT_EQ ((std::vector<int>{ 32, 33, 32 }), sizes);

	// Fill the first chunk again, then turn two of its entries into tombstones: the next
	// insertion there purifies it instead of splitting it.
	for (int i = 0; i < 8; ++i) {
		for (int off : { 0xc0, 0xd0, 0xe0, 0xf0 }) {
			infos.push_back (make_jit_info (METHOD, 0x100000 + i * 0x100 + off, 0x10));
			orva_jit_info_table_add (dom.d, infos.back ());
		}
	}
	chunk_sizes (dom.d, &sizes);
	ASSERT_EQ ((std::vector<int>{ 64, 33, 32 }), sizes);
	// The two removed entries still take up room in the full chunk. The insertion at 0x100000
	// drops them first, so the chunk ends with 64 - 2 + 1 = 63 entries and no fourth chunk
	// appears.
	orva_jit_info_table_remove (dom.d, infos [0]);
	orva_jit_info_table_remove (dom.d, infos [1]);
	// The removed records leave the list too, so the loops below neither look them up nor remove
	// them twice.
	infos.erase (infos.begin (), infos.begin () + 2);
	infos.push_back (make_jit_info (METHOD, 0x100000, 0x80));
	orva_jit_info_table_add (dom.d, infos.back ());
	chunk_sizes (dom.d, &sizes);
	EXPECT_EQ ((std::vector<int>{ 63, 33, 32 }), sizes);

	for (OrvaJitInfo *ji : infos)
		EXPECT_EQ (ji, orva_jit_info_table_find (dom.d, (char *) ji->code_start));
	for (OrvaJitInfo *ji : infos)
		orva_jit_info_table_remove (dom.d, ji);
}

TEST (JitInfoTable, RemovedRangeMissesAndReusedRangeIsFound)
{
	Domain dom;
	OrvaJitInfo *ji = make_jit_info (METHOD, 0x20000, 0x100);
	orva_jit_info_table_add (dom.d, ji);
	orva_jit_info_table_remove (dom.d, ji);
	EXPECT_EQ (NULL, orva_jit_info_table_find (dom.d, (char *) 0x20010));
	// A second record over the same range: finding this one, and not null, shows that the removed
	// entry does not hide it.
	OrvaJitInfo *again = make_jit_info (METHOD, 0x20000, 0x100);
	orva_jit_info_table_add (dom.d, again);
	EXPECT_EQ (again, orva_jit_info_table_find (dom.d, (char *) 0x20010));
	orva_jit_info_table_remove (dom.d, again);
}

// Random inserts, removals and lookups against a sorted map of live ranges. Ranges come from
// a pool of slots so that removed ones are reused, and are inserted in random order.
// A record removed while a replaced table still waits for its readers goes to the domain's queue;
// the old table's own chunks still point at it, so the queue may be freed only after them.
TEST (JitInfoTable, RecordRemovedWhileAnOldTableWaitsOutlivesTheOldTable)
{
	Domain dom;
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	// A reader holds the table, so the copy that a full chunk forces leaves it queued.
	orva_hazard_pointer_set (hp, 0, dom.d->jit_info_table);
	std::vector<OrvaJitInfo *> infos;
	// The loop runs once more than a chunk has room for, so the last insertion has to build a new
	// table while the hazard pointer still holds the old one.
	for (int i = 0; i <= ORVA_JIT_INFO_TABLE_CHUNK_SIZE; ++i) {
		infos.push_back (make_jit_info (METHOD, 0x800000 + i * 0x20, 0x20));
		orva_jit_info_table_add (dom.d, infos.back ());
	}
	// Checks that the old table is really waiting; without it the removal below would not exercise
	// the queue.
	ASSERT_GT (dom.d->num_jit_info_tables, 1);
	orva_jit_info_table_remove (dom.d, infos [0]);
	// The hazard pointer is cleared before the domain ends, so nothing holds the old table when it
	// is freed.
	orva_hazard_pointer_clear (hp, 0);
	// The domain's end frees the old table, then the queue.
}

TEST (JitInfoTable, ModelOfRandomOperations)
{
	Domain dom;
	std::mt19937 rng (1234);
	// A record starts 0 to 7 bytes into its slot and is 0x38 bytes long, so it ends at most 0x3f
	// bytes into the slot of 0x40. Ranges therefore cannot overlap, and one slot's entry is enough
	// to predict a lookup.
	enum {
		SLOTS = 600,
		SLOT = 0x40
	};
	std::vector<OrvaJitInfo *> live (SLOTS, nullptr);
	std::map<gsize, OrvaJitInfo *> model; // start -> record
	for (int step = 0; step < 6000; ++step) {
		int slot = rng () % SLOTS;
		int op = rng () % 3;
		gsize start = 0x400000 + slot * SLOT;
		if (op == 0 && !live [slot]) {
			live [slot] = make_jit_info (METHOD, start + rng () % 8, SLOT - 8);
			orva_jit_info_table_add (dom.d, live [slot]);
			model [start] = live [slot];
		} else if (op == 1 && live [slot]) {
			orva_jit_info_table_remove (dom.d, live [slot]);
			live [slot] = nullptr;
			model.erase (start);
		} else {
			gsize addr = start + rng () % SLOT;
			OrvaJitInfo *expected = nullptr;
			auto it = model.find (start);
			if (it != model.end () && addr >= (gsize) it->second->code_start &&
			        addr < (gsize) it->second->code_start + it->second->code_size)
				expected = it->second;
			ASSERT_EQ (expected, orva_jit_info_table_find (dom.d, (char *) addr)) << "step " << step;
		}
	}
	for (OrvaJitInfo *ji : live)
		if (ji)
			orva_jit_info_table_remove (dom.d, ji);
}

OrvaJitInfo aot_answer;
OrvaImage *aot_seen_image;

// Answers with the same record for any address and notes the image, so the test can tell that the
// result came through the hook and for which module.
OrvaJitInfo *
find_in_aot (OrvaDomain *, OrvaImage *image, gpointer)
{
	aot_seen_image = image;
	return &aot_answer;
}

TEST (JitInfoTable, AotRangeThroughTheHook)
{
	Domain dom;
	orva_install_jit_info_find_in_aot (find_in_aot);
	// Static, because the range registered with this address is not withdrawn when the case ends.
	static char image;
	orva_jit_info_add_aot_module ((OrvaImage *) &image, (gpointer) 0x7000000, (gpointer) 0x7100000);
	EXPECT_EQ (&aot_answer, orva_jit_info_table_find (dom.d, (char *) 0x7000100));
	EXPECT_EQ ((OrvaImage *) &image, aot_seen_image);
	// With FALSE as the last argument the hook is left out, so the same address misses.
	EXPECT_EQ (NULL, orva_jit_info_table_find_internal (dom.d, (char *) 0x7000100, FALSE));
	EXPECT_EQ (NULL, orva_jit_info_table_find (dom.d, (char *) 0x7100000));
	orva_install_jit_info_find_in_aot (NULL);
}

// The optional sections follow the clauses in a fixed order: generic info, the hole table, then
// the arch data. A getter returns null while its flag is clear, and otherwise finds its section by
// adding up the sizes of those before it.
TEST (JitInfoRecord, TailSections)
{
	gsize size = ORVA_SIZEOF_JIT_INFO + 2 * sizeof (OrvaJitExceptionInfo) + sizeof (OrvaGenericJitInfo) + 4 +
	        3 * sizeof (OrvaTryBlockHole) + sizeof (OrvaArchEHJitInfo) + 16;
	OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (size);
	ji->num_clauses = 2;
	EXPECT_EQ (NULL, orva_jit_info_get_generic_jit_info (ji));
	EXPECT_EQ (NULL, orva_jit_info_get_arch_eh_info (ji));
	ji->has_generic_jit_info = 1;
	ji->has_try_block_holes = 1;
	ji->has_arch_eh_info = 1;
	char *gi = (char *) &ji->clauses [2];
	EXPECT_EQ ((void *) gi, orva_jit_info_get_generic_jit_info (ji));
	OrvaTryBlockHoleTableJitInfo *holes = orva_jit_info_get_try_block_hole_table_info (ji);
	EXPECT_EQ ((void *) (gi + sizeof (OrvaGenericJitInfo)), (void *) holes);
	// The count must be set before the arch data is asked for, since it decides where that section
	// starts: 4 bytes for the count plus 3 * 8 for the holes puts it 28 bytes after the table.
	holes->num_holes = 3;
	EXPECT_EQ ((void *) ((char *) holes + 4 + 3 * 8), (void *) orva_jit_info_get_arch_eh_info (ji));
	orva_jit_info_set_generic_sharing_context (ji, (OrvaGenericSharingContext *) 0x1234);
	EXPECT_EQ ((OrvaGenericSharingContext *) 0x1234, orva_jit_info_get_generic_sharing_context (ji));
	orvaeg_g_free (ji);
}

struct ReaderArgs {
	OrvaDomain *d;
	std::vector<OrvaJitInfo *> *infos;
	std::atomic<int> *published;
	std::atomic<bool> *stop;
	std::atomic<int> misses;
};

// Picks a random record among those already published and looks up its second byte. The index
// stays below n, and the vector is filled before the threads start, so it does not move while they
// read it.
void *
reader (void *p)
{
	ReaderArgs *a = (ReaderArgs *) p;
	int base;
	orva_gc_register_thread (&base);
	unsigned seed = 7;
	while (!a->stop->load ()) {
		int n = a->published->load ();
		if (n == 0)
			continue;
		seed = seed * 1103515245 + 12345;
		// The lowest bits of this generator repeat after a short period, so they are shifted out
		// before the index is taken.
		OrvaJitInfo *ji = (*a->infos) [(seed >> 8) % n];
		if (orva_jit_info_table_find (a->d, (char *) ji->code_start + 1) != ji)
			a->misses++;
	}
	return NULL;
}

TEST (JitInfoTable, ReadersNeverMissPublishedRecords)
{
	Domain dom;
	enum {
		N = 3000,
		READERS = 4
	};
	std::vector<OrvaJitInfo *> infos;
	std::mt19937 rng (99);
	std::vector<int> order (N);
	for (int i = 0; i < N; ++i)
		order [i] = i;
	// Shuffled addresses make insertions fall in the middle of chunks, so entries shift and chunks
	// are reshaped while readers search.
	std::shuffle (order.begin (), order.end (), rng);
	for (int i = 0; i < N; ++i)
		infos.push_back (make_jit_info (METHOD, 0x800000 + order [i] * 0x20, 0x20));
	std::atomic<int> published{ 0 };
	std::atomic<bool> stop{ false };
	ReaderArgs args [READERS];
	pthread_t threads [READERS];
	for (int i = 0; i < READERS; ++i) {
		args [i].d = dom.d;
		args [i].infos = &infos;
		args [i].published = &published;
		args [i].stop = &stop;
		args [i].misses = 0;
		ASSERT_EQ (0, pthread_create (&threads [i], NULL, reader, &args [i]));
	}
	for (int i = 0; i < N; ++i) {
		orva_jit_info_table_add (dom.d, infos [i]);
		// Stored after the insertion has returned: a reader that sees i + 1 may count on records 0
		// to i being in the table.
		published.store (i + 1);
	}
	stop.store (true);
	for (int i = 0; i < READERS; ++i) {
		pthread_join (threads [i], NULL);
		EXPECT_EQ (0, args [i].misses.load ());
	}
	// Removal waits until the readers are joined, because a lookup of a removed record would
	// rightly miss.
	for (OrvaJitInfo *ji : infos)
		orva_jit_info_table_remove (dom.d, ji);
}

// A signal handler gets no argument of the test's own, so its input and its counts are globals,
// set before the handler is installed.
OrvaDomain *signal_domain;
OrvaJitInfo *signal_target;
std::atomic<int> signal_hits, signal_misses;

// The interrupted thread may be using its hazard pointers in the middle of an insertion, and the
// lookup here uses them too. They are saved first and put back afterwards, or the insertion would
// go on with the wrong ones. The hit is counted last, so it stands for a completed lookup.
void
on_signal (int)
{
	int id = orva_hazard_pointer_save_for_signal_handler ();
	if (orva_jit_info_table_find (signal_domain, (char *) signal_target->code_start + 4) != signal_target)
		signal_misses++;
	orva_hazard_pointer_restore_for_signal_handler (id);
	signal_hits++;
}

struct Signaller {
	pthread_t target;
	std::atomic<bool> stop{ false };
};

void *
signaller (void *p)
{
	Signaller *s = (Signaller *) p;
	while (!s->stop.load ()) {
		pthread_kill (s->target, SIGUSR1);
		sched_yield ();
	}
	return NULL;
}

// Another thread keeps interrupting the inserting thread; whatever state the handler finds
// the table in, its lookup finds the record inserted first.
TEST (JitInfoTable, LookupFromSignalHandlerInterruptingInserts)
{
	Domain dom;
	signal_domain = dom.d;
	signal_target = make_jit_info (METHOD, 0x900000, 0x100);
	orva_jit_info_table_add (dom.d, signal_target);
	struct sigaction sa = {}, old;
	sa.sa_handler = on_signal;
	// SA_RESTART lets system calls of the inserting thread that can be resumed go on after the
	// handler.
	sa.sa_flags = SA_RESTART;
	sigaction (SIGUSR1, &sa, &old);
	Signaller s;
	s.target = pthread_self ();
	pthread_t thread;
	ASSERT_EQ (0, pthread_create (&thread, NULL, signaller, &s));
	std::vector<OrvaJitInfo *> infos;
	// Runs for at least 3000 insertions and until the handler has finished 20 times, so the case
	// cannot pass without interruptions.
	for (int i = 0; i < 3000 || signal_hits.load () < 20; ++i) {
		// Below the target, so that the shifts move it.
		infos.push_back (make_jit_info (METHOD, 0x8f0000 - i * 0x10, 0x10));
		orva_jit_info_table_add (dom.d, infos.back ());
	}
	s.stop.store (true);
	pthread_join (thread, NULL);
	// The old action returns after the sender has been joined, since a later SIGUSR1 under the
	// default action would end the process.
	sigaction (SIGUSR1, &old, NULL);
	EXPECT_EQ (0, signal_misses.load ());
	for (OrvaJitInfo *ji : infos)
		orva_jit_info_table_remove (dom.d, ji);
	orva_jit_info_table_remove (dom.d, signal_target);
}

} // namespace
