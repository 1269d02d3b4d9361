/*
 * gc-handles.cpp: GC handles and the GCHandle internal calls. A weak handle remembers the domain
 * of its object, so that a domain's handles go with the domain.
 */
#include <sched.h>
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "metadata/loader/attributes.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/native/orva-perfcounters.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"

// Hands out 32-bit handles that keep an object alive or follow it weakly, and turns them back into
// the object. Each handle type has its own growable table: a bitmap marks the used slots and a
// parallel array holds the objects or weak links, with domain ids beside them in the weak tables
// alone. A handle packs slot and type, so lookup, retargeting and release decode it, take the lock
// that the tables share and test the bitmap before touching the entry. The roots must be
// registered before a strong table gets its first array. The internal calls at the end build on
// these functions.
typedef struct {
	guint32 *bitmap;
	gpointer *entries;
	guint32 size;
	guint8 type;
	guint32 slot_hint : 24;
	guint16 *domain_ids;
} HandleData;

/* Weak tables hold weak links in unscanned memory; strong tables hold addresses in a collector
 * block that a root reaches. */
static HandleData gc_handles [] = {
	{ NULL, NULL, 0, HANDLE_WEAK, 0, NULL },
	{ NULL, NULL, 0, HANDLE_WEAK_TRACK, 0, NULL },
	{ NULL, NULL, 0, HANDLE_NORMAL, 0, NULL },
	{ NULL, NULL, 0, HANDLE_PINNED, 0, NULL },
};

/* The tables' lock. Its sections are short and never entered again by their holder, so a word
 * taken by exchange serves: handle calls pay one locked instruction instead of a recursive
 * mutex's calls. A waiter yields while the holder works (growing a table can collect). */
static gint32 handle_lock_word;

// Not recursive: a holder that calls in again spins forever, so nothing run under the lock may
// create, read or free a handle.
static inline void
lock_handles (void)
{
	// A waiter spins on a plain load and tries the exchange again only when the word reads 0, so
	// waiting does not keep writing to the shared cache line.
	while (__atomic_exchange_n (&handle_lock_word, 1, __ATOMIC_ACQUIRE))
		while (__atomic_load_n (&handle_lock_word, __ATOMIC_RELAXED))
			sched_yield ();
}

static inline void
unlock_handles (void)
{
	// The release store pairs with the acquire exchange: the next holder sees the table changes
	// made under the lock.
	__atomic_store_n (&handle_lock_word, 0, __ATOMIC_RELEASE);
}

/* Before the collector starts: the strong tables' entries live in collector blocks that only
 * these roots reach. */
extern "C" void
orva_gchandle_init (void)
{
	// The root is the address of the entries field, not of the array, so it stays valid when
	// growth stores a new array there.
	orva_gc_register_root ((char *) &gc_handles [HANDLE_NORMAL].entries, sizeof (gpointer), NULL);
	orva_gc_register_root ((char *) &gc_handles [HANDLE_PINNED].entries, sizeof (gpointer), NULL);
}

static inline gboolean
handle_is_weak (guint type)
{
	return type == HANDLE_WEAK || type == HANDLE_WEAK_TRACK;
}

static inline gboolean
slot_occupied (HandleData *handles, guint slot)
{
	// Slot 37, for example, is bit 5 of word 1. The caller holds the lock and has made sure that
	// slot is below size.
	return handles->bitmap [slot / 32] & (1u << (slot % 32));
}

static inline void
vacate_slot (HandleData *handles, guint slot)
{
	handles->bitmap [slot / 32] &= ~(1u << (slot % 32));
}

static inline void
occupy_slot (HandleData *handles, guint slot)
{
	handles->bitmap [slot / 32] |= 1u << (slot % 32);
}

static gint32
domain_id_of (OrvaObject *obj)
{
	// A null object has no domain of its own, so its handle is charged to the current domain.
	return orva_domain_get_id (obj ? orva_object_get_domain (obj) : orva_domain_get ());
}

// Callers hold the handle lock, which keeps this plain addition from losing an update between
// them.
static void
count_handles (int delta)
{
	if (orva_perfcounters)
		orva_perfcounters->gc_num_handles += delta;
}

// Finds the lowest clear bit in words [from, to) and remembers its word as the next starting
// point. If word 1 is 0x0000000b, bits 0, 1 and 3 are taken, the complement's lowest set bit is 2,
// and the result is slot 34. Full words are skipped first because __builtin_ctz is undefined for
// 0.
static int
find_free_word (HandleData *handles, guint from, guint to)
{
	for (guint w = from; w < to; w++) {
		if (handles->bitmap [w] != 0xffffffffu) {
			handles->slot_hint = w;
			return (int) (w * 32 + __builtin_ctz (~handles->bitmap [w]));
		}
	}
	return -1;
}

// Doubles a full table; the caller holds the lock and has already given the table its first 32
// slots, since doubling 0 would yield nothing. Slot numbers do not change, so handles already
// given out stay valid.
static void
grow_handles (HandleData *handles, gboolean track)
{
	guint32 old_size = handles->size;
	guint32 new_size = old_size * 2;

	// One bit per slot: 64 slots need 8 bytes. The upper half starts zeroed, that is, free.
	guint32 *new_bitmap = (guint32 *) orvaeg_malloc0 (new_size / 8);
	memcpy (new_bitmap, handles->bitmap, old_size / 8);
	orvaeg_g_free (handles->bitmap);
	handles->bitmap = new_bitmap;

	if (handle_is_weak (handles->type)) {
		gpointer *entries = (gpointer *) orvaeg_malloc0 (new_size * sizeof (gpointer));
		guint16 *domain_ids = (guint16 *) orvaeg_malloc0 (new_size * sizeof (guint16));
		memcpy (domain_ids, handles->domain_ids, old_size * sizeof (guint16));
		// The collector knows a weak link by its address, so links cannot be copied as bytes. Each
		// live one is registered at its new address and removed from the old one before the old
		// array is freed.
		for (guint32 i = 0; i < old_size; i++) {
			OrvaObject *obj = orva_gc_weak_link_get (&handles->entries [i]);
			if (obj) {
				orva_gc_weak_link_add (&entries [i], obj, track);
				orva_gc_weak_link_remove (&handles->entries [i], track);
			} else {
				// A link that yields no object must already be zero; the new entry is zero as
				// well, so there is nothing to move.
				orvaeg_assert (!handles->entries [i]);
			}
		}
		orvaeg_g_free (handles->entries);
		orvaeg_g_free (handles->domain_ids);
		handles->entries = entries;
		handles->domain_ids = domain_ids;
	} else {
		// The new array is filled before the rooted field is switched to it, so the objects stay
		// reachable through the old array until then.
		gpointer *entries = (gpointer *) orva_gc_alloc_fixed (new_size * sizeof (gpointer), NULL);
		orva_gc_memmove_aligned (entries, handles->entries, old_size * sizeof (gpointer));
		handles->entries = entries;
	}
	handles->size = new_size;
}

static guint32
alloc_handle (HandleData *handles, OrvaObject *obj, gboolean track)
{
	lock_handles ();
	// Tables start empty and get 32 slots, one bitmap word, on first use.
	if (!handles->size) {
		handles->size = 32;
		if (handle_is_weak (handles->type)) {
			handles->entries = (gpointer *) orvaeg_malloc0 (handles->size * sizeof (gpointer));
			handles->domain_ids = (guint16 *) orvaeg_malloc0 (handles->size * sizeof (guint16));
		} else {
			handles->entries = (gpointer *) orva_gc_alloc_fixed (handles->size * sizeof (gpointer), NULL);
		}
		handles->bitmap = (guint32 *) orvaeg_malloc0 (handles->size / 8);
	}

	guint words = handles->size / 32;
	guint hint = handles->slot_hint;
	// Searches from the hint to the end, then wraps to the words before it. The hint is not
	// lowered when a slot is freed, so without the second search free slots there would be missed
	// and the table would grow early.
	int slot = find_free_word (handles, hint, words);
	if (slot < 0)
		slot = find_free_word (handles, 0, hint);
	if (slot < 0) {
		// With all slots taken, the first slot of the new half is old size, which is free by
		// construction.
		slot = (int) handles->size;
		grow_handles (handles, track);
		handles->slot_hint = 0;
	}

	occupy_slot (handles, slot);
	handles->entries [slot] = NULL;
	if (handle_is_weak (handles->type)) {
		handles->domain_ids [slot] = (guint16) domain_id_of (obj);
		if (obj)
			orva_gc_weak_link_add (&handles->entries [slot], obj, track);
	} else {
		handles->entries [slot] = obj;
	}
	count_handles (1);
	unlock_handles ();

	// The low three bits hold type + 1, so no handle is 0. Slot 5 of the table with type 2 gives
	// (5 << 3) | 3 = 43; decoding takes 43 >> 3 = 5 and (43 & 7) - 1 = 2.
	guint32 res = ((guint32) slot << 3) | (handles->type + 1);
	// Reported after the lock is released, so a profiler callback that uses handles does not spin
	// on it.
	orva_profiler_gc_handle (0, handles->type, res, obj);
	return res;
}

extern "C" guint32
orva_gchandle_new (OrvaObject *obj, gboolean pinned)
{
	return alloc_handle (&gc_handles [pinned ? HANDLE_PINNED : HANDLE_NORMAL], obj, FALSE);
}

extern "C" guint32
orva_gchandle_new_weakref (OrvaObject *obj, gboolean track_resurrection)
{
	return alloc_handle (&gc_handles [track_resurrection ? HANDLE_WEAK_TRACK : HANDLE_WEAK], obj,
	        track_resurrection);
}

extern "C" OrvaObject *
orva_gchandle_get_target (guint32 gchandle)
{
	guint slot = gchandle >> 3;
	// For low bits of 0, as in a zero handle, the unsigned subtraction wraps to a huge value and
	// the range test below rejects it.
	guint type = (gchandle & 7) - 1;
	if (type > 3)
		return NULL;
	HandleData *handles = &gc_handles [type];
	OrvaObject *obj = NULL;
	// The lock keeps growth from replacing the arrays between the bitmap test and the read.
	lock_handles ();
	if (slot < handles->size && slot_occupied (handles, slot)) {
		if (handle_is_weak (type))
			obj = orva_gc_weak_link_get (&handles->entries [slot]);
		else
			obj = (OrvaObject *) handles->entries [slot];
	}
	unlock_handles ();
	return obj;
}

static void
orva_gchandle_set_target (guint32 gchandle, OrvaObject *obj)
{
	guint slot = gchandle >> 3;
	guint type = (gchandle & 7) - 1;
	if (type > 3)
		return;
	HandleData *handles = &gc_handles [type];
	lock_handles ();
	if (slot < handles->size && slot_occupied (handles, slot)) {
		if (handle_is_weak (type)) {
			gboolean track = type == HANDLE_WEAK_TRACK;
			// A link still set is unregistered before its slot takes the new object; a cleared one
			// has nothing to remove.
			if (handles->entries [slot])
				orva_gc_weak_link_remove (&handles->entries [slot], track);
			if (obj)
				orva_gc_weak_link_add (&handles->entries [slot], obj, track);
			// The domain follows the new target, or the current domain for null, so that freeing
			// by domain finds the handle under its latest owner.
			handles->domain_ids [slot] = (guint16) domain_id_of (obj);
		} else {
			handles->entries [slot] = obj;
		}
	}
	unlock_handles ();
}

extern "C" void
orva_gchandle_free (guint32 gchandle)
{
	guint slot = gchandle >> 3;
	guint type = (gchandle & 7) - 1;
	if (type > 3)
		return;
	HandleData *handles = &gc_handles [type];
	lock_handles ();
	if (slot < handles->size && slot_occupied (handles, slot)) {
		if (handle_is_weak (type)) {
			if (handles->entries [slot])
				orva_gc_weak_link_remove (&handles->entries [slot], type == HANDLE_WEAK_TRACK);
		} else {
			// The strong entry is cleared so that the table no longer keeps the object alive.
			handles->entries [slot] = NULL;
		}
		vacate_slot (handles, slot);
	}
	count_handles (-1);
	unlock_handles ();
	orva_profiler_gc_handle (1, type, gchandle, NULL);
}

extern "C" gboolean
orva_gchandle_is_in_domain (guint32 gchandle, OrvaDomain *domain)
{
	guint slot = gchandle >> 3;
	guint type = (gchandle & 7) - 1;
	if (type > 3)
		return FALSE;
	HandleData *handles = &gc_handles [type];
	gboolean result = FALSE;
	lock_handles ();
	if (slot < handles->size && slot_occupied (handles, slot)) {
		if (handle_is_weak (type)) {
			// The stored id is 16 bits wide, so the domain's id is cut the same way before
			// comparing. This works even after the target has died.
			result = handles->domain_ids [slot] == (guint16) orva_domain_get_id (domain);
		} else {
			OrvaObject *obj = (OrvaObject *) handles->entries [slot];
			// An empty strong handle belongs to no domain and is accepted for whichever one is
			// asked about.
			result = !obj || orva_object_get_domain (obj) == domain;
		}
	}
	unlock_handles ();
	return result;
}

extern "C" void
orva_gchandle_free_domain (OrvaDomain *domain)
{
	// The weak and normal tables are walked, each under its own hold of the lock; the pinned table
	// is not visited.
	for (guint type = HANDLE_WEAK; type <= HANDLE_NORMAL; type++) {
		HandleData *handles = &gc_handles [type];
		lock_handles ();
		for (guint slot = 0; slot < handles->size; slot++) {
			if (!slot_occupied (handles, slot))
				continue;
			if (handle_is_weak (type)) {
				if (handles->domain_ids [slot] != (guint16) orva_domain_get_id (domain))
					continue;
				if (handles->entries [slot])
					orva_gc_weak_link_remove (&handles->entries [slot], type == HANDLE_WEAK_TRACK);
			} else {
				OrvaObject *obj = (OrvaObject *) handles->entries [slot];
				// Strong tables keep no domain ids, so ownership comes from the object itself, and
				// an empty strong handle survives.
				if (!obj || orva_object_get_domain (obj) != domain)
					continue;
				handles->entries [slot] = NULL;
			}
			vacate_slot (handles, slot);
		}
		unlock_handles ();
	}
}

/* ---- GCHandle internal calls ---- */

extern "C" OrvaObject *
ves_icall_System_GCHandle_GetTarget (guint32 handle)
{
	return orva_gchandle_get_target (handle);
}

extern "C" guint32
ves_icall_System_GCHandle_GetTargetHandle (OrvaObject *obj, guint32 handle, gint32 type)
{
	switch (type) {
	case HANDLE_WEAK:
		return orva_gchandle_new_weakref (obj, FALSE);
	case HANDLE_WEAK_TRACK:
		return orva_gchandle_new_weakref (obj, TRUE);
	case HANDLE_NORMAL:
		return orva_gchandle_new (obj, FALSE);
	case HANDLE_PINNED:
		return orva_gchandle_new (obj, TRUE);
	// Type -1 retargets the existing handle instead of allocating, so the same value comes back.
	case -1:
		orva_gchandle_set_target (handle, obj);
		return handle;
	default:
		/* The type comes from managed code: a bad one is the caller's error, not ours. */
		orva_raise_exception (orva_get_exception_argument_out_of_range ("type"));
	}
}

extern "C" void
ves_icall_System_GCHandle_FreeHandle (guint32 handle)
{
	orva_gchandle_free (handle);
}

extern "C" gpointer
ves_icall_System_GCHandle_GetAddrOfPinnedObject (guint32 handle)
{
	// Error codes share the pointer result: -2 for a handle of another type, NULL for an empty or
	// freed one, and -1 for an object with automatic layout.
	if ((handle & 7) - 1 != HANDLE_PINNED)
		return (gpointer) (gssize) -2;
	OrvaObject *obj = orva_gchandle_get_target (handle);
	if (!obj)
		return NULL;
	OrvaClass *klass = orva_object_get_class (obj);
	if (klass == orva_defaults.string_class)
		return orva_string_chars ((OrvaString *) obj);
	if (orva_class_get_rank (klass))
		return orva_array_addr_with_size ((OrvaArray *) obj, 1, 0);
	/* Auto layout: the managed side refuses to hand out the address of such an object. */
	if ((orva_class_get_flags (klass) & TYPE_ATTRIBUTE_LAYOUT_MASK) == TYPE_ATTRIBUTE_AUTO_LAYOUT)
		return (gpointer) (gssize) -1;
	// The data of other objects starts right behind the object header.
	return obj + 1;
}

extern "C" gboolean
GCHandle_CheckCurrentDomain (guint32 gchandle)
{
	return orva_gchandle_is_in_domain (gchandle, orva_domain_get ());
}
