// Domain records: ids and the list, the current domain through every key, the lock-free pool,
// the static data array and what keeps a domain's objects alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>
#include <set>
#include <sys/mman.h>
#include <vector>

#include "domain_doubles.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/native/orva-perfcounters.h"

// Checks domain records from creation to release around one shared root domain, through the
// results of calls and, for the lock-free pool and the static data array, through the fields of
// the record. The cases get the root from domain_test_root, and those that need more domains
// create and free their own. The current domain, the profiler events and the debug unload flag are
// put back by the cases that change them, because the cases may share a process. Where threads
// matter, each worker fills a struct of its own, which the main thread reads after joining it.
extern "C" void orva_perfcounters_init (void);
#include "utils/orva-mmap.h"
#include "utils/thread-registry.h"

namespace {

TEST (Domain, IdsGrowTheListAndAreReused)
{
	OrvaDomain *root = domain_test_root ();
	// Needs the list as the root alone left it (each case runs in its own process under CTest).
	if (domains_created.load () != 1)
		GTEST_SKIP () << "other domains were created before in this process";
	EXPECT_EQ (0, root->domain_id);
	OrvaDomain *d1 = orva_domain_create ();
	OrvaDomain *d2 = orva_domain_create ();
	EXPECT_EQ (1, d1->domain_id);
	EXPECT_EQ (2, d2->domain_id);
	EXPECT_EQ (NULL, orva_domain_get_by_id (4)); // the list has 4 slots now
	EXPECT_EQ (d2, orva_domain_get_by_id (2));
	orva_domain_free (d1, FALSE);
	EXPECT_EQ (NULL, orva_domain_get_by_id (1));
	// Id 1 is free at this point, yet d3 is expected to get 3: the search goes on from the last id
	// given out and comes back to the freed slot afterwards, so d4 gets 1.
	OrvaDomain *d3 = orva_domain_create ();
	OrvaDomain *d4 = orva_domain_create ();
	EXPECT_EQ (3, d3->domain_id);
	EXPECT_EQ (1, d4->domain_id);
	orva_domain_free (d2, FALSE);
	orva_domain_free (d3, FALSE);
	orva_domain_free (d4, FALSE);
}

// The clean-up hooks of higher layers run once for each domain that is freed, in the order they
// were added (adding one again keeps one entry); a refused free of the root runs none.
TEST (Domain, CleanupHooksRunOncePerFreedDomainInOrderAdded)
{
	// The hooks must be plain function pointers, so their lambdas cannot capture and the log has
	// to be static. The hooks stay installed after this case, and the recording flag keeps them
	// from logging domains that later cases free.
	static std::vector<std::pair<char, OrvaDomain *>> calls;
	static bool recording;
	calls.clear ();
	recording = true;
	OrvaDomain *root = domain_test_root ();
	orva_domain_add_cleanup_hook ([] (OrvaDomain *d) { if (recording) calls.push_back({'1', d}); });
	orva_domain_add_cleanup_hook ([] (OrvaDomain *d) { if (recording) calls.push_back({'2', d}); });
	OrvaDomain *d1 = orva_domain_create ();
	OrvaDomain *d2 = orva_domain_create ();
	orva_domain_free (d1, FALSE);
	// This free is refused, so the expected list goes straight from the two calls for d1 to the
	// two for d2.
	orva_domain_free (root, FALSE);
	orva_domain_free (d2, FALSE);
	recording = false;
	std::vector<std::pair<char, OrvaDomain *>> want = { { '1', d1 }, { '2', d1 }, { '1', d2 }, { '2', d2 } };
	EXPECT_EQ (calls, want);
}

TEST (Domain, RootIsNotFreedWithoutForce)
{
	OrvaDomain *root = domain_test_root ();
	orva_domain_free (root, FALSE);
	EXPECT_EQ (root, orva_get_root_domain ());
	EXPECT_EQ (root, orva_domain_get_by_id (root->domain_id));
}

void
collect (OrvaDomain *domain, gpointer data)
{
	std::vector<OrvaDomain *> *seen = (std::vector<OrvaDomain *> *) data;
	seen->push_back (domain);
	// Creating a domain on the first visit alone makes the second walk exactly one longer than the
	// first.
	if (seen->size () == 1)
		(void) orva_domain_create (); // the walk is over a copy: this one is not visited
}

TEST (Domain, ForeachVisitsACopy)
{
	domain_test_root ();
	OrvaDomain *extra = orva_domain_create ();
	std::vector<OrvaDomain *> seen;
	orva_domain_foreach (collect, &seen);
	EXPECT_NE (seen.end (), std::find (seen.begin (), seen.end (), orva_get_root_domain ()));
	EXPECT_NE (seen.end (), std::find (seen.begin (), seen.end (), extra));
	std::vector<OrvaDomain *> after;
	orva_domain_foreach ([] (OrvaDomain *d, gpointer p) { ((std::vector<OrvaDomain *> *) p)->push_back (d); }, &after);
	EXPECT_EQ (seen.size () + 1, after.size ());
	// The callback dropped the pointer to the domain it created. It is found again here as the one
	// present in the second walk but not in the first, and freed.
	for (OrvaDomain *d : after)
		if (d != orva_get_root_domain () && std::find (seen.begin (), seen.end (), d) == seen.end ())
			orva_domain_free (d, FALSE);
	orva_domain_free (extra, FALSE);
}

// The current domain is held in three places: the value behind orva_domain_get, a pthread key and
// a slot in the thread's info. A set or an unset must change all three together, or readers that
// use different places would disagree.
TEST (Domain, SetAndUnsetChangeEveryKey)
{
	OrvaDomain *root = domain_test_root ();
	OrvaDomain *other = orva_domain_create ();
	OrvaThreadInfo *info = orva_thread_info_current ();
	ASSERT_TRUE (info);
	orva_domain_set_internal (other);
	EXPECT_EQ (other, orva_domain_get ());
	EXPECT_EQ (other, pthread_getspecific ((pthread_key_t) orva_domain_get_tls_key ()));
	EXPECT_EQ (other, orva_thread_info_tls_get (info, ORVA_TLS_KEY_DOMAIN));
	orva_domain_unset ();
	EXPECT_EQ (NULL, orva_domain_get ());
	EXPECT_EQ (NULL, pthread_getspecific ((pthread_key_t) orva_domain_get_tls_key ()));
	EXPECT_EQ (NULL, orva_thread_info_tls_get (info, ORVA_TLS_KEY_DOMAIN));
	// The root is made current again before the other domain is freed, so the thread is not left
	// pointing at a freed record.
	orva_domain_set_internal (root);
	EXPECT_EQ (root, orva_thread_info_tls_get (info, ORVA_TLS_KEY_DOMAIN));
	orva_domain_free (other, FALSE);
}

typedef OrvaDomain *(*DomainStub) (void);

// The test fills in stub and domain; the worker writes read and expected, which the test looks at
// after the join.
struct StubArgs {
	DomainStub stub;
	OrvaDomain *domain;
	OrvaDomain *read;
	OrvaDomain *expected;
};

// Runs the stub on a thread with its own current domain. The address of the local tells the
// collector where this thread's stack begins, and the registration comes before the domain is set.
void *
run_stub (void *p)
{
	StubArgs *a = (StubArgs *) p;
	int base;
	orva_gc_register_thread (&base);
	orva_domain_set_internal (a->domain);
	a->read = a->stub ();
	a->expected = orva_domain_get ();
	return NULL;
}

// Generated code reads the current domain as gs:[offset]: a 7-byte stub does the same.
// A domain's life reaches a profiler in the profiler's own event codes: the start and end of the
// load, then the start and end of the unload, each once and in that order.
std::vector<std::pair<int, OrvaDomain *>> profiled_domain_events;

// The codes 1 to 4 stand for load start, load end, unload start and unload end. A load that ends
// with a failure would log -2, so the comparison checks the result as well as the order.
TEST (Domain, ProfilerSeesLoadThenUnloadInOrder)
{
	domain_test_root ();
	static int profiler_data;
	// Just the address of this variable matters, as a non-null profiler handle; the callbacks
	// ignore it.
	orva_profiler_install ((OrvaProfiler *) &profiler_data, NULL);
	orva_profiler_install_appdomain (
	        [] (OrvaProfiler *, OrvaDomain *d) { profiled_domain_events.push_back ({ 1, d }); },
	        [] (OrvaProfiler *, OrvaDomain *d, int result) {
		        profiled_domain_events.push_back ({ result == ORVA_PROFILE_OK ? 2 : -2, d });
	        },
	        [] (OrvaProfiler *, OrvaDomain *d) { profiled_domain_events.push_back ({ 3, d }); },
	        [] (OrvaProfiler *, OrvaDomain *d) { profiled_domain_events.push_back ({ 4, d }); });
	orva_profiler_set_events (ORVA_PROFILE_APPDOMAIN_EVENTS);
	OrvaDomain *d = orva_domain_create ();
	orva_domain_free (d, FALSE);
	orva_profiler_set_events (0); // silent for the cases after this one
	std::vector<std::pair<int, OrvaDomain *>> expected = { { 1, d }, { 2, d }, { 3, d }, { 4, d } };
	EXPECT_EQ (expected, profiled_domain_events);
}

TEST (Domain, GeneratedCodeReadsTheCurrentDomain)
{
	domain_test_root ();
	gint32 offset = orva_domain_get_tls_offset ();
	EXPECT_EQ (offset, orva_tls_key_get_offset (ORVA_TLS_KEY_DOMAIN));
	// The page is writable and executable at once, so the stub can be written and run in place.
	// The bytes are 32-bit x86 code: two for the prefix and opcode, four for the offset at 2 to 5,
	// and the return at 6. The loaded value is left in eax, the return register.
	guint8 *code = (guint8 *) orva_valloc (NULL, orva_pagesize (), ORVA_MMAP_READ | ORVA_MMAP_WRITE | ORVA_MMAP_EXEC);
	ASSERT_TRUE (code);
	code [0] = 0x65; // gs:
	code [1] = 0xa1; // mov eax, moffs32
	memcpy (code + 2, &offset, 4);
	code [6] = 0xc3; // ret
	OrvaDomain *d1 = orva_domain_create (), *d2 = orva_domain_create ();
	// Both threads run the same code with the same offset, so different results can come just from
	// each thread's own gs segment.
	StubArgs args [2] = { { (DomainStub) code, d1, NULL, NULL }, { (DomainStub) code, d2, NULL, NULL } };
	pthread_t threads [2];
	for (int i = 0; i < 2; ++i)
		ASSERT_EQ (0, pthread_create (&threads [i], NULL, run_stub, &args [i]));
	// Both threads must have ended before the code page and the two domains are released below.
	for (int i = 0; i < 2; ++i) {
		pthread_join (threads [i], NULL);
		EXPECT_EQ (args [i].expected, args [i].read);
		EXPECT_EQ (args [i].domain, args [i].read);
	}
	orva_vfree (code, orva_pagesize ());
	orva_domain_free (d1, FALSE);
	orva_domain_free (d2, FALSE);
}

// A vtable slot belongs to the domain whose pool it came from; memory of other domains, of the
// domain's code or lock-free pool, and the stack do not.
TEST (Domain, OwnsOnlySlotsOfItsOwnPool)
{
	domain_test_root ();
	OrvaDomain *d = orva_domain_create ();
	OrvaDomain *other = orva_domain_create ();
	gpointer *slots = (gpointer *) orva_domain_alloc0 (d, 16 * sizeof (gpointer));
	gpointer *elsewhere = (gpointer *) orva_domain_alloc0 (other, 16 * sizeof (gpointer));
	gpointer code = orva_domain_code_reserve (d, 64);
	gpointer lock_free = orva_domain_alloc0_lock_free (d, 16);
	gpointer local = NULL;
	EXPECT_TRUE (orva_domain_owns_vtable_slot (d, &slots [1]));
	// Index 15 is the last of the 16 slots, so this checks the upper end of the block.
	EXPECT_TRUE (orva_domain_owns_vtable_slot (d, &slots [15]));
	EXPECT_FALSE (orva_domain_owns_vtable_slot (d, &elsewhere [1]));
	EXPECT_TRUE (orva_domain_owns_vtable_slot (other, &elsewhere [1]));
	EXPECT_FALSE (orva_domain_owns_vtable_slot (d, code));
	EXPECT_FALSE (orva_domain_owns_vtable_slot (d, lock_free));
	EXPECT_FALSE (orva_domain_owns_vtable_slot (d, &local));
	orva_domain_free (other, FALSE);
	orva_domain_free (d, FALSE);
}

TEST (Domain, LockFreePool)
{
	domain_test_root ();
	OrvaDomain *d = orva_domain_create ();
	char *a = (char *) orva_domain_alloc0_lock_free (d, 5);
	OrvaLockFreePoolChunk *chunk = d->lock_free_pool->current;
	EXPECT_EQ (0u, (gsize) a % 8);
	// Sizes are rounded up to a multiple of 8: the 5 bytes take 8, so pos is 8 and the next block
	// starts at a + 8.
	EXPECT_EQ (8, chunk->pos);
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ (0, a [i]);
	char *b = (char *) orva_domain_alloc0_lock_free (d, 3);
	EXPECT_EQ (a + 8, b);
	// One byte more than a one-page chunk can hold. With 4096-byte pages a chunk offers 4096 - 16
	// = 4080 bytes and the request is 4081, so a new chunk of two pages is needed, with 2 * 4096 -
	// 16 = 8176 usable bytes.
	int big = orva_pagesize () - 16 + 1;
	char *c = (char *) orva_domain_alloc0_lock_free (d, big);
	EXPECT_NE (chunk, d->lock_free_pool->current);
	EXPECT_GE (d->lock_free_pool->current->size, big);
	EXPECT_EQ (2 * orva_pagesize () - 16, d->lock_free_pool->current->size);
	memset (c, 1, big);
	orva_domain_free (d, FALSE);
}

struct PoolArgs {
	OrvaDomain *d;
	std::vector<std::pair<char *, int>> blocks;
	bool dirty;
};

// Sizes run through 1, 38, 75 and so on, and cover all values from 1 to 200 in every 200 rounds.
// Each block must arrive aligned and zeroed, and is then filled with 0xaa, so memory handed out a
// second time shows up as dirty.
void *
pool_worker (void *p)
{
	PoolArgs *a = (PoolArgs *) p;
	for (int i = 0; i < 2000; ++i) {
		int size = 1 + (i * 37) % 200;
		char *m = (char *) orva_domain_alloc0_lock_free (a->d, size);
		if ((gsize) m % 8)
			a->dirty = true;
		for (int j = 0; j < size; ++j) {
			if (m [j])
				a->dirty = true;
			m [j] = (char) 0xaa;
		}
		a->blocks.push_back ({ m, size });
	}
	return NULL;
}

TEST (Domain, LockFreePoolFromEightThreads)
{
	domain_test_root ();
	OrvaDomain *d = orva_domain_create ();
	PoolArgs args [8];
	pthread_t threads [8];
	for (int i = 0; i < 8; ++i) {
		args [i].d = d;
		args [i].dirty = false;
		ASSERT_EQ (0, pthread_create (&threads [i], NULL, pool_worker, &args [i]));
	}
	std::vector<std::pair<char *, int>> all;
	for (int i = 0; i < 8; ++i) {
		pthread_join (threads [i], NULL);
		EXPECT_FALSE (args [i].dirty);
		all.insert (all.end (), args [i].blocks.begin (), args [i].blocks.end ());
	}
	std::sort (all.begin (), all.end ());
	// After sorting by address, each block must end at or before the start of the next. That rules
	// out overlap between blocks of all eight threads, including overlaps that the dirty check
	// missed through timing.
	for (size_t i = 1; i < all.size (); ++i)
		ASSERT_LE (all [i - 1].first + all [i - 1].second, all [i].first);
	orva_domain_free (d, FALSE);
}

// Element 0 holds the next free index and element 1 the capacity, so data starts at 2. Thirty
// entries fill indexes 2 to 31 of 32; the next one goes to index 32, which doubles the capacity to
// 64 and moves the next free index to 33.
TEST (Domain, StaticDataArrayDoubles)
{
	domain_test_root ();
	OrvaDomain *d = orva_domain_create ();
	static char blocks [40];
	for (int i = 0; i < 30; ++i)
		orva_domain_add_class_static_data (d, NULL, &blocks [i], NULL);
	EXPECT_EQ (32, GPOINTER_TO_INT (d->static_data_array [1]));
	orva_domain_add_class_static_data (d, NULL, &blocks [30], NULL);
	EXPECT_EQ (64, GPOINTER_TO_INT (d->static_data_array [1]));
	EXPECT_EQ (33, GPOINTER_TO_INT (d->static_data_array [0]));
	EXPECT_EQ (&blocks [0], d->static_data_array [2]);
	EXPECT_EQ (&blocks [30], d->static_data_array [32]);
	orva_domain_free (d, FALSE);
}

// Objects held only by the domain: its object field, its static data array and a GC-visible
// table. A weak link tells whether each survives.
void *links [3];

// Kept out of line so that its frame, with the object pointers, is gone before the collections
// run. The array is also cleared, because a pointer left on the stack could keep an object alive
// and hide a reference the domain fails to report.
__attribute__ ((noinline)) void
hold_objects (OrvaDomain *d)
{
	OrvaObject *objs [3];
	for (int i = 0; i < 3; ++i) {
		objs [i] = (OrvaObject *) orva_gc_alloc_fixed (64, NULL);
		orva_gc_weak_link_add (&links [i], objs [i], FALSE);
	}
	d->setup = objs [0];
	orva_domain_add_class_static_data (d, NULL, objs [1], NULL);
	orva_g_hash_table_insert (d->environment_data, objs [2], objs [2]);
	memset (objs, 0, sizeof (objs));
}

// Overwrites the stack area that hold_objects has just used, so stale copies of the pointers there
// do not count as references.
__attribute__ ((noinline)) void
clobber_stack ()
{
	volatile char junk [4096];
	memset ((void *) junk, 0, sizeof (junk));
}

TEST (Domain, DomainReferencesKeepObjectsAlive)
{
	domain_test_root ();
	OrvaDomain *d = orva_domain_create ();
	hold_objects (d);
	clobber_stack ();
	for (int i = 0; i < 3; ++i)
		orva_gc_collect (1);
	for (int i = 0; i < 3; ++i)
		EXPECT_TRUE (orva_gc_weak_link_get (&links [i])) << "object " << i;
	// The links are static and outlive the domain, so they are unregistered before the objects
	// lose their last holder.
	for (int i = 0; i < 3; ++i)
		orva_gc_weak_link_remove (&links [i], FALSE);
	orva_domain_free (d, FALSE);
}

TEST (Domain, FreedDomainReleasesItsMemory)
{
	domain_test_root ();
	// Runs the same life once with the debug unload mode off and once with it on, since the mode
	// affects how a domain is freed.
	for (gboolean debug_unload : { FALSE, TRUE }) {
		orva_enable_debug_domain_unload (debug_unload);
		OrvaDomain *d = orva_domain_create ();
		orva_domain_alloc0 (d, 100);
		orva_domain_strdup (d, "text");
		orva_domain_alloc0_lock_free (d, 100);
		void *code = orva_domain_code_reserve (d, 64);
		orva_domain_code_commit (d, code, 64, 16);
		// The record comes from the domain's own pool and stays in the table, so the free has to
		// deal with a table that still points into that pool.
		OrvaJitInfo *ji = (OrvaJitInfo *) orva_domain_alloc0 (d, ORVA_SIZEOF_JIT_INFO);
		ji->d.method = (OrvaMethod *) d;
		ji->code_start = code;
		ji->code_size = 16;
		orva_jit_info_table_add (d, ji);
		EXPECT_EQ (ji, orva_jit_info_table_find (d, (char *) code + 1));
		orva_domain_free (d, FALSE);
	}
	orva_enable_debug_domain_unload (FALSE);
}

// Domains count themselves and their pool memory; a freed domain gives its pool back without
// driving the counter below zero (its pool holds more than the counted allocations).
TEST (Domain, PerformanceCounters)
{
	domain_test_root ();
	orva_perfcounters_init ();
	OrvaPerfCounters *pc = orva_perfcounters;
	ASSERT_NE (pc, nullptr);
	// Other domains may exist already, so the checks compare against these starting values and not
	// against fixed numbers.
	guint32 current = pc->loader_appdomains, total = pc->loader_total_appdomains;
	OrvaDomain *d = orva_domain_create ();
	EXPECT_EQ (current + 1, pc->loader_appdomains);
	EXPECT_EQ (total + 1, pc->loader_total_appdomains);
	// Read after the creation, so the difference of 128 comes from the two requests of 100 and 28
	// bytes alone.
	guint32 bytes = pc->loader_bytes;
	orva_domain_alloc (d, 100);
	orva_domain_alloc0 (d, 28);
	EXPECT_EQ (bytes + 128, pc->loader_bytes);
	// Sets the counter below what the pool holds. The counter is unsigned, so a plain subtraction
	// would wrap to a huge value; the free must stop at 0.
	pc->loader_bytes = 10;
	orva_domain_free (d, FALSE);
	EXPECT_EQ (0u, pc->loader_bytes);
	EXPECT_EQ (total + 1, pc->loader_total_appdomains);
}

} // namespace
