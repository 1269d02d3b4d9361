// Hazard pointers, small ids and delayed free.
#include "hazard-pointer.h"

#include <pthread.h>

#include "utils/critical-sections.h"
#include "lock-free-array-queue.h"
#include "orva-bitset.h"
#include "orva-counters.h"
#include "orva-mmap.h"
#include "thread-checks.h"
#include "thread-registry.h"

// Lets lock-free readers keep an object alive while other threads unlink and free it. A thread's
// small id selects its row in hazard_table, where it publishes the pointers it is using; whoever
// frees an object first scans the rows up to highest_small_id. An object found there goes into
// delayed_free_queue with its free function and is tried again by later frees or by the try_free
// calls. orva_thread_smr_init must come first, since it prepares the lock and claims the lowest
// ids as spare rows for signal handlers.
typedef struct {
	gpointer p;
	OrvaHazardousFreeFunc free_func;
	gboolean might_lock;
} DelayedFreeItem;

static WapiCriticalSection small_id_section;
static OrvaBitSet *small_id_table;
static int small_id_next;

static OrvaThreadHazard *hazard_table;
// Counts the rows made accessible so far. highest_small_id never goes down, so scans also cover
// the rows of released ids.
static volatile int hazard_table_size;
static volatile int highest_small_id = -1;
static OrvaThreadHazard emerg_hazard_table;
// One flag per spare row, 1 while the row of the same index holds pointers parked by a save.
static gint32 overflow_busy [HAZARD_TABLE_OVERFLOW];

static OrvaLockFreeArrayQueue delayed_free_queue = ORVA_LOCK_FREE_ARRAY_QUEUE_INIT (sizeof (DelayedFreeItem));
// Counts frees that had to be queued; an item pushed back after a failed retry is not counted
// again.
static gint32 hazardous_pointer_count;

static inline void
full_fence ()
{
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
}

static size_t
hazard_table_reserve_bytes ()
{
	size_t page = (size_t) orva_pagesize ();
	// With 8-byte pointers and 4096-byte pages this is 16384 * 24 = 393216 bytes, exactly 96
	// pages.
	size_t bytes = HAZARD_TABLE_MAX_SIZE * sizeof (OrvaThreadHazard);
	return (bytes + page - 1) / page * page;
}

extern "C" int
orva_thread_small_id_alloc (void)
{
	int id = -1;

	ORVA_T_CS_LOCK (&small_id_section);

	if (!small_id_table)
		small_id_table = orva_bitset_new (1, 0);

	// small_id_next is only a hint where to start. If it is 5 while ids 5 and 6 are taken, the
	// search yields 7 and the hint moves to 6.
	id = orva_bitset_find_first_unset (small_id_table, small_id_next - 1);
	if (id == -1)
		id = orva_bitset_find_first_unset (small_id_table, -1);
	if (id == -1) {
		OrvaBitSet *old = small_id_table;
		guint32 old_size = orva_bitset_size (old);
		if (old_size * 2 >= 65536)
			orvaeg_assert_not_reached ();
		// A full table of 32 ids is cloned to 64, and the search after index 31 yields id 32.
		small_id_table = orva_bitset_clone (old, old_size * 2);
		orva_bitset_free (old);
		id = orva_bitset_find_first_unset (small_id_table, (int) old_size - 1);
	}

	orvaeg_assert (!orva_bitset_test (small_id_table, id));
	orva_bitset_set (small_id_table, id);

	small_id_next++;
	if ((guint32) small_id_next >= orva_bitset_size (small_id_table))
		small_id_next = 0;

	orvaeg_assert (id < HAZARD_TABLE_MAX_SIZE);
	if (id >= hazard_table_size) {
		size_t page = (size_t) orva_pagesize ();
		if (!hazard_table) {
			// The address range for all rows is reserved at once without access, so the table
			// never moves and scans can read it without the lock.
			hazard_table = (OrvaThreadHazard *) orva_valloc (NULL, hazard_table_reserve_bytes (), ORVA_MMAP_NONE);
			orvaeg_assert (hazard_table != NULL);
		}
		// Opens one more page. With 24-byte rows and 4096-byte pages the first gives 170 rows; id
		// 170 then finds 4080 bytes in use, rounds up to 1 page, opens the second and gets 8192 /
		// 24 = 341 rows.
		size_t pages = ((size_t) hazard_table_size * sizeof (OrvaThreadHazard) + page - 1) / page;
		orva_mprotect ((char *) hazard_table + pages * page, page, ORVA_MMAP_READ | ORVA_MMAP_WRITE);
		hazard_table_size = (int) ((pages + 1) * page / sizeof (OrvaThreadHazard));
		orvaeg_assert (id < hazard_table_size);
		for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
			hazard_table [id].hazard_pointers [i] = NULL;
	}

	// Raised only after the row is accessible, and fenced before the id is handed out, so that
	// scans include the row by the time its owner stores a pointer there.
	if (id > highest_small_id) {
		highest_small_id = id;
		full_fence ();
	}

	ORVA_T_CS_UNLOCK (&small_id_section);
	return id;
}

// The row is not cleared and stays in the scans, and the id can be given out again at once, so the
// owner must empty its slots first.
extern "C" void
orva_thread_small_id_free (int id)
{
	ORVA_T_CS_LOCK (&small_id_section);
	orvaeg_assert (id >= 0 && (guint32) id < small_id_table->size);
	orvaeg_assert (orva_bitset_test (small_id_table, id));
	orva_bitset_clear (small_id_table, id);
	ORVA_T_CS_UNLOCK (&small_id_section);
}

static gboolean
is_pointer_hazardous (gpointer p)
{
	// Pairs with the fence in get_hazardous_pointer: either this scan sees the reader's slot, or
	// the reader's second load sees that the object was unlinked.
	full_fence ();
	int highest = highest_small_id;
	orvaeg_assert (highest < hazard_table_size);
	for (int i = 0; i <= highest; i++) {
		for (int j = 0; j < HAZARD_POINTER_COUNT; j++) {
			if (hazard_table [i].hazard_pointers [j] == p)
				return TRUE;
		}
	}
	return FALSE;
}

extern "C" OrvaThreadHazard *
orva_hazard_pointer_get (void)
{
	int small_id = orva_thread_info_get_small_id ();
	if (small_id < 0) {
		orvaeg_warning ("Thread %p may have been prematurely finalized", (gpointer) (uintptr_t) pthread_self ());
		return &emerg_hazard_table;
	}
	return &hazard_table [small_id];
}

extern "C" gpointer
get_hazardous_pointer (gpointer volatile *pp, OrvaThreadHazard *hp, int hazard_index)
{
	if (!hp)
		return __atomic_load_n (pp, __ATOMIC_ACQUIRE);
	orvaeg_assert ((hazard_index) >= 0 && (hazard_index) < HAZARD_POINTER_COUNT);
	gpointer p = __atomic_load_n (pp, __ATOMIC_ACQUIRE);
	for (;;) {
		hp->hazard_pointers [hazard_index] = p;
		full_fence ();
		// An unchanged link means the object was still linked when the slot was already visible;
		// otherwise it may have been freed before the slot was set, and the new value is tried.
		gpointer again = __atomic_load_n (pp, __ATOMIC_ACQUIRE);
		if (again == p)
			return p;
		hp->hazard_pointers [hazard_index] = NULL;
		p = again;
	}
}

extern "C" int
orva_hazard_pointer_save_for_signal_handler (void)
{
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	// With nothing to park no spare row is taken, and the restore ignores the -1.
	if (!hp->hazard_pointers [0] && !hp->hazard_pointers [1] && !hp->hazard_pointers [2])
		return -1;

	int small_id;
retry:
	for (small_id = 0; small_id < HAZARD_TABLE_OVERFLOW; small_id++) {
		if (!__atomic_load_n (&overflow_busy [small_id], __ATOMIC_ACQUIRE))
			break;
	}
	orvaeg_assert (small_id < HAZARD_TABLE_OVERFLOW);
	{
		gint32 expected = 0;
		// Another save can take the row between the check and this exchange; the search then
		// starts over.
		if (!__atomic_compare_exchange_n (&overflow_busy [small_id], &expected, 1, false, __ATOMIC_SEQ_CST,
		            __ATOMIC_SEQ_CST))
			goto retry;
	}

	OrvaThreadHazard *hp_overflow = &hazard_table [small_id];
	for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
		orvaeg_assert (!hp_overflow->hazard_pointers [i]);
	for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
		hp_overflow->hazard_pointers [i] = hp->hazard_pointers [i];
	// The copies must be visible before the originals are cleared, so that each pointer stays
	// listed throughout the move.
	full_fence ();
	for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
		hp->hazard_pointers [i] = NULL;
	return small_id;
}

extern "C" void
orva_hazard_pointer_restore_for_signal_handler (int small_id)
{
	if (small_id < 0)
		return;
	orvaeg_assert (small_id < HAZARD_TABLE_OVERFLOW);
	orvaeg_assert (overflow_busy [small_id]);

	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	OrvaThreadHazard *hp_overflow = &hazard_table [small_id];
	for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
		orvaeg_assert (!hp->hazard_pointers [i]);
	for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
		hp->hazard_pointers [i] = hp_overflow->hazard_pointers [i];
	full_fence ();
	for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
		hp_overflow->hazard_pointers [i] = NULL;
	full_fence ();
	// Released last, because the next save asserts that the row is empty.
	__atomic_store_n (&overflow_busy [small_id], 0, __ATOMIC_RELEASE);
}

// Pops one item and frees it when nobody holds it; pushes it back otherwise. False when the queue
// was empty or the item had to go back.
static gboolean
try_free_delayed_free_item (gboolean lock_free_context)
{
	DelayedFreeItem item;
	if (!orva_lock_free_array_queue_pop (&delayed_free_queue, &item))
		return FALSE;
	if ((lock_free_context && item.might_lock) || is_pointer_hazardous (item.p)) {
		orva_lock_free_array_queue_push (&delayed_free_queue, &item);
		return FALSE;
	}
	item.free_func (item.p);
	return TRUE;
}

// The caller must have unlinked p from every shared place, or a reader could still pick it up
// after the scan. Up to three queued items are retried first, so the backlog is worked off as new
// frees arrive.
extern "C" void
orva_thread_hazardous_free_or_queue (gpointer p, OrvaHazardousFreeFunc free_func, gboolean free_func_might_lock,
        gboolean lock_free_context)
{
	if (lock_free_context)
		orvaeg_assert (!free_func_might_lock);

	for (int i = 0; i < 3; i++)
		try_free_delayed_free_item (lock_free_context);

	if (is_pointer_hazardous (p)) {
		DelayedFreeItem item = { p, free_func, free_func_might_lock };
		__atomic_fetch_add (&hazardous_pointer_count, 1, __ATOMIC_RELAXED);
		orva_lock_free_array_queue_push (&delayed_free_queue, &item);
	} else {
		free_func (p);
	}
}

extern "C" void
orva_thread_hazardous_try_free_all (void)
{
	DelayedFreeItem item;
	while (orva_lock_free_array_queue_pop (&delayed_free_queue, &item)) {
		if (is_pointer_hazardous (item.p)) {
			orva_lock_free_array_queue_push (&delayed_free_queue, &item);
			// The item just pushed back is where the next pop looks, so carrying on could take the
			// same one for ever.
			return;
		}
		item.free_func (item.p);
	}
}

extern "C" void
orva_thread_hazardous_try_free_some (void)
{
	for (int i = 0; i < 10; i++)
		try_free_delayed_free_item (FALSE);
}

extern "C" void
orva_thread_smr_init (void)
{
	InitializeCriticalSection (&small_id_section);
	orva_counters_register ("Hazardous pointers", 0x100, &hazardous_pointer_count);
	// Ids 0 to 63 must be taken before any thread gets one, because a save uses the same number
	// for the flag and the row.
	for (int i = 0; i < HAZARD_TABLE_OVERFLOW; i++) {
		int small_id = orva_thread_small_id_alloc ();
		orvaeg_assert (small_id == i);
	}
}

extern "C" void
orva_thread_smr_cleanup (void)
{
	// No other thread may use the queue from here on, since its pages are unmapped next.
	orva_thread_hazardous_try_free_all ();
	orva_lock_free_array_queue_cleanup (&delayed_free_queue);
}
