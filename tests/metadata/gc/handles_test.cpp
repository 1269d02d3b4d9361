// GC handles: numbering, slot reuse, growth, invalid values, pinned addresses and domains.
// Each case expects tables that no earlier case in the process has used (ctest runs every case
// in a process of its own).
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "gc_doubles.h"

namespace {

// The cases make, retarget, read and free handles through the runtime's own calls and the class
// library's internal calls, then check the handle value, its target and its domain. A handle value
// is the slot shifted left by three with kind + 1 in the low bits. Most cases leave handles
// allocated, so those that expect exact slot numbers first probe the table and skip if it was
// used. The weak-handle case creates and compares its objects in separate functions so that no
// stray reference is left in the test's frame.
class Handles : public ::testing::Test {
protected:
	void SetUp () override { gc_test_init (); }
};

// An existing handle of 0 asks for a new one of the given kind; the retargeting cases instead pass
// a live handle with kind -1.
guint32
new_handle (int kind, OrvaObject *o)
{
	return ves_icall_System_GCHandle_GetTargetHandle (o, 0, kind);
}

// True when the kind's table hands out slot 0 first, as a table no earlier case used does.
bool
fresh_table (int kind)
{
	// The probe frees its empty handle again, so slot 0 is still the first one the case itself
	// receives.
	guint32 h = new_handle (kind, NULL);
	orva_gchandle_free (h);
	return h >> 3 == 0;
}

// This has to be a macro: GTEST_SKIP returns from the enclosing function, so inside a helper it
// would leave only the helper and the case would run on.
#define REQUIRE_FRESH_TABLE(kind) \
	if (!fresh_table (kind)) \
	GTEST_SKIP () << "needs handle tables that no earlier case in this process used"

TEST_F (Handles, The33rdHandleOfEachKindDoublesItsTable)
{
	// Probe all kinds before filling one, so that a skip happens before the case has changed what
	// it measures.
	for (int kind = HANDLE_WEAK; kind <= HANDLE_PINNED; kind++)
		REQUIRE_FRESH_TABLE (kind);
	for (int kind = HANDLE_WEAK; kind <= HANDLE_PINNED; kind++) {
		OrvaObject *o = new_object (&plain_vtable);
		std::vector<guint32> hs;
		for (int i = 0; i < 33; i++)
			hs.push_back (new_handle (kind, o));
		EXPECT_EQ ((0u << 3) | (kind + 1), hs [0]) << kind;
		// Slot 32 is the first past the initial 32. For a normal handle, kind 2, the value is 32 *
		// 8 + 3 = 259.
		EXPECT_EQ ((32u << 3) | (kind + 1), hs [32]) << kind;
		// Reading every handle back after the growth shows that the earlier slots kept both their
		// numbers and their targets.
		for (guint32 h : hs)
			EXPECT_EQ (o, orva_gchandle_get_target (h)) << kind;
	}
}

TEST_F (Handles, FreedSlotIsFoundFromTheHintWordBack)
{
	REQUIRE_FRESH_TABLE (HANDLE_NORMAL);
	OrvaObject *o = new_object (&plain_vtable);
	std::vector<guint32> hs;
	// Handles 0 to 63 fill the once-doubled table, so slot 5, freed below, is the one to be found
	// although allocation had moved on to slot 63.
	for (int i = 0; i < 64; i++)
		hs.push_back (orva_gchandle_new (o, FALSE));
	EXPECT_EQ ((63u << 3) | 3, hs [63]);
	orva_gchandle_free (hs [5]);
	EXPECT_EQ (nullptr, orva_gchandle_get_target (hs [5]));
	EXPECT_EQ ((5u << 3) | 3, orva_gchandle_new (o, FALSE));
}

TEST_F (Handles, ValuesNamingNoTableAreInert)
{
	OrvaObject *o = new_object (&plain_vtable);
	guint32 h = orva_gchandle_new (o, FALSE);
	// The low three bits must be 1 to 4 to name a table. 0 has none, 5 to 7 are past the last
	// kind, and 13 carries slot 1 with the bad kind bits 5.
	for (guint32 bad : { 0u, 5u, 6u, 7u, (1u << 3) | 5u }) {
		EXPECT_EQ (nullptr, orva_gchandle_get_target (bad)) << bad;
		orva_gchandle_free (bad);
		EXPECT_EQ (bad, ves_icall_System_GCHandle_GetTargetHandle (o, bad, -1)) << bad;
		EXPECT_FALSE (orva_gchandle_is_in_domain (bad, (OrvaDomain *) &root_domain));
	}
	EXPECT_EQ (o, orva_gchandle_get_target (h)) << "a real handle is untouched";
	// The kind bits are a valid 3 here, but the slot is 2^24 / 8 = 2097152, so only the bounds
	// check can reject it.
	EXPECT_EQ (nullptr, orva_gchandle_get_target ((1u << 24) | 3)) << "slot beyond the table";
}

TEST_F (Handles, RetargetingStoresTheNewObject)
{
	// The two objects live in different domains, so the domain check below proves that retargeting
	// moves the handle's domain along with its target.
	OrvaObject *a = new_object (&plain_vtable), *b = new_object (&plain_vtable_other);
	for (int kind = HANDLE_WEAK; kind <= HANDLE_PINNED; kind++) {
		guint32 h = new_handle (kind, a);
		EXPECT_EQ (h, ves_icall_System_GCHandle_GetTargetHandle (b, h, -1));
		EXPECT_EQ (b, orva_gchandle_get_target (h)) << kind;
		EXPECT_TRUE (orva_gchandle_is_in_domain (h, (OrvaDomain *) &other_domain)) << kind;
		// A null target empties the handle without freeing it: the slot stays taken until the
		// explicit free.
		EXPECT_EQ (h, ves_icall_System_GCHandle_GetTargetHandle (NULL, h, -1));
		EXPECT_EQ (nullptr, orva_gchandle_get_target (h)) << kind;
		orva_gchandle_free (h);
		EXPECT_EQ (h, ves_icall_System_GCHandle_GetTargetHandle (a, h, -1));
		EXPECT_EQ (nullptr, orva_gchandle_get_target (h)) << "a free slot stays free";
	}
}

// Registered as a collector root by the weak-handle case, so that setting it to NULL drops the
// strong reference to the object.
OrvaObject *keep;

// Kept out of line so that the object's address lives only in this frame, which is gone when the
// caller collects.
__attribute__ ((noinline)) guint32
weak_to_new_object (guint32 magic)
{
	return orva_gchandle_new_weakref (new_object (&plain_vtable, magic), FALSE);
}

// Compares away from the test's own frame, which would keep a copy of the object alive.
__attribute__ ((noinline)) bool
reads_keep (guint32 h)
{
	return orva_gchandle_get_target (h) == keep;
}

// The collector scans the stack conservatively, so an old pointer in a dead frame could keep an
// object alive. Zeroing 16 KB of stack first overwrites such leftovers.
__attribute__ ((noinline)) void
collect_clean ()
{
	volatile char clobber [16384];
	memset ((char *) clobber, 0, sizeof clobber);
	for (int i = 0; i < 3; i++)
		orva_gc_collect (0);
}

TEST_F (Handles, WeakHandleMadeBeforeGrowthFollowsTheObject)
{
	REQUIRE_FRESH_TABLE (HANDLE_WEAK);
	orva_gc_register_root ((char *) &keep, sizeof keep, NULL);
	keep = new_object (&plain_vtable, 0xabc);
	guint32 weak = orva_gchandle_new_weakref (keep, FALSE);
	guint32 doomed = weak_to_new_object (0xdef);
	guint32 last = 0;
	// With weak and doomed in slots 0 and 1, these 40 take slots 2 to 41. The table grows past 32
	// while both earlier weak handles are in it, and collection must still clear or keep them
	// correctly.
	for (int i = 0; i < 40; i++)
		last = orva_gchandle_new_weakref (keep, FALSE);
	EXPECT_EQ ((41u << 3) | 1, last) << "the table grew";
	EXPECT_TRUE (reads_keep (weak));
	collect_clean ();
	EXPECT_TRUE (reads_keep (weak));
	EXPECT_EQ (nullptr, orva_gchandle_get_target (doomed));
	keep = NULL;
	collect_clean ();
	EXPECT_EQ (nullptr, orva_gchandle_get_target (weak));
	orva_gchandle_free (weak);
}

TEST_F (Handles, AddressOfPinnedObjects)
{
	OrvaObject *plain = new_object (&plain_vtable), *seq = new_object (&sequential_vtable);
	OrvaObject *str = new_object (&string_vtable), *arr = new_object (&array_vtable);
	// -2 answers any handle that is not pinned, whatever its object; -1 answers a pinned object
	// whose class is refused.
	EXPECT_EQ ((gpointer) -2, ves_icall_System_GCHandle_GetAddrOfPinnedObject (orva_gchandle_new (seq, FALSE)));
	EXPECT_EQ ((gpointer) -2, ves_icall_System_GCHandle_GetAddrOfPinnedObject (orva_gchandle_new_weakref (seq, 0)));
	EXPECT_EQ ((gpointer) -1, ves_icall_System_GCHandle_GetAddrOfPinnedObject (orva_gchandle_new (plain, TRUE)));
	// The data address depends on the object's kind: 8 bytes in for the sequential class, 12 for a
	// string and 16 for an array.
	EXPECT_EQ ((char *) seq + 8, ves_icall_System_GCHandle_GetAddrOfPinnedObject (orva_gchandle_new (seq, TRUE)));
	EXPECT_EQ ((char *) str + 12, ves_icall_System_GCHandle_GetAddrOfPinnedObject (orva_gchandle_new (str, TRUE)));
	EXPECT_EQ ((char *) arr + 16, ves_icall_System_GCHandle_GetAddrOfPinnedObject (orva_gchandle_new (arr, TRUE)));
	EXPECT_EQ (nullptr, ves_icall_System_GCHandle_GetAddrOfPinnedObject (orva_gchandle_new (NULL, TRUE)));
}

TEST_F (Handles, FreeingADomainKeepsItsPinnedHandles)
{
	OrvaObject *mine = new_object (&plain_vtable_other), *theirs = new_object (&plain_vtable);
	guint32 normal = orva_gchandle_new (mine, FALSE), pinned = orva_gchandle_new (mine, TRUE);
	guint32 weak = orva_gchandle_new_weakref (mine, FALSE), track = orva_gchandle_new_weakref (mine, TRUE);
	guint32 other = orva_gchandle_new (theirs, FALSE), other_weak = orva_gchandle_new_weakref (theirs, FALSE);
	// A null target has no object to take a domain from, so the handle records the domain that is
	// current when it is made. The switch must therefore come before the call.
	current_domain = &other_domain;
	guint32 weak_null = orva_gchandle_new_weakref (NULL, FALSE);
	EXPECT_TRUE (GCHandle_CheckCurrentDomain (weak_null)) << "counted in the current domain";
	current_domain = &root_domain;
	EXPECT_FALSE (GCHandle_CheckCurrentDomain (weak_null));

	orva_gchandle_free_domain ((OrvaDomain *) &other_domain);
	EXPECT_EQ (nullptr, orva_gchandle_get_target (normal));
	EXPECT_EQ (nullptr, orva_gchandle_get_target (weak));
	EXPECT_EQ (nullptr, orva_gchandle_get_target (track));
	// Its target was null all along, so only the domain test can show that this handle was freed.
	EXPECT_FALSE (orva_gchandle_is_in_domain (weak_null, (OrvaDomain *) &other_domain));
	EXPECT_EQ (mine, orva_gchandle_get_target (pinned));
	EXPECT_EQ (theirs, orva_gchandle_get_target (other));
	EXPECT_EQ (theirs, orva_gchandle_get_target (other_weak));
	EXPECT_TRUE (orva_gchandle_is_in_domain (other, (OrvaDomain *) &root_domain));
}

// Four threads making, reading and freeing handles at once in a table grown beforehand: every
// live handle is its own slot and reads back its own object.
TEST_F (Handles, ThreadsMakingAndFreeingHandlesNeverShareASlot)
{
	enum { THREADS = 4, ROUNDS = 1000, LIVE = 16 };
	std::vector<guint32> grow;
	OrvaObject *filler = new_object (&plain_vtable);
	// This makes 4 * 16 * 2 = 128 handles, while the threads hold at most 64 at once, so the table
	// has no need to grow during the race.
	for (int i = 0; i < THREADS * LIVE * 2; i++)
		grow.push_back (orva_gchandle_new (filler, FALSE));
	for (guint32 h : grow)
		orva_gchandle_free (h);
	// Static storage lets the thread body use these without captures; a capturing lambda would not
	// convert to the function pointer pthread_create takes.
	static OrvaObject *objects [THREADS];
	static guint32 live [THREADS][LIVE];
	static int wrong [THREADS];
	for (int t = 0; t < THREADS; t++)
		objects [t] = new_object (&plain_vtable);
	pthread_t threads [THREADS];
	for (long t = 0; t < THREADS; t++) {
		ASSERT_EQ (0, pthread_create (&threads [t], NULL, [] (void *arg) -> void * {
			long me = (long) arg;
			for (int r = 0; r < ROUNDS; r++) {
				for (int i = 0; i < LIVE; i++)
					live [me][i] = orva_gchandle_new (objects [me], FALSE);
				// Each thread stores its own object, so a slot shared with another thread can read
				// back as the wrong target.
				for (int i = 0; i < LIVE; i++)
					if (orva_gchandle_get_target (live [me][i]) != objects [me])
						wrong [me]++;
				// The last round's handles stay live, so the main thread can compare all 64 after
				// the join.
				if (r + 1 < ROUNDS)
					for (int i = 0; i < LIVE; i++)
						orva_gchandle_free (live [me][i]);
			}
			return NULL;
		}, (void *) t));
	}
	for (int t = 0; t < THREADS; t++)
		pthread_join (threads [t], NULL);
	std::vector<guint32> all;
	for (int t = 0; t < THREADS; t++) {
		EXPECT_EQ (0, wrong [t]) << t;
		for (int i = 0; i < LIVE; i++) {
			EXPECT_EQ (objects [t], orva_gchandle_get_target (live [t][i])) << t;
			all.push_back (live [t][i]);
		}
	}
	std::sort (all.begin (), all.end ());
	EXPECT_TRUE (std::adjacent_find (all.begin (), all.end ()) == all.end ()) << "a slot handed out twice";
	for (guint32 h : all)
		orva_gchandle_free (h);
}

TEST (HandlesDeathTest, UnknownHandleTypeIsAnArgumentError)
{
	gc_test_init ();
	// Kinds run from 0 to 3, so 4 is the first above the range; -2 lies just below the -1 used for
	// retargeting.
	EXPECT_EXIT (ves_icall_System_GCHandle_GetTargetHandle (NULL, 0, 4), testing::ExitedWithCode (3),
	        "raised ArgumentOutOfRangeException \\(type\\)");
	EXPECT_EXIT (ves_icall_System_GCHandle_GetTargetHandle (NULL, 0, -2), testing::ExitedWithCode (3),
	        "raised ArgumentOutOfRangeException \\(type\\)");
}

} // namespace
