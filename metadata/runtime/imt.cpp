/*
 * imt.cpp: the interface method table (IMT) in front of a run-time vtable. An interface method
 * hashes to one of its slots; a slot with one method jumps straight to that method's vtable
 * slot, a shared slot to a thunk that compares the method the call site passes. Generic virtual
 * methods and variant interface methods are resolved by the trampoline and become thunk cases
 * once a target is frequent. The slot hash is embedded in precompiled code: it must never
 * change, so it only uses names and type hashes, never addresses.
 */
#include <string.h>

#include "metadata/runtime/imt.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/generic-sets.h"
#include "metadata/runtime/invoke.h"
#include "metadata/loader/loader.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "metadata/loader/attributes.h"

// Chooses what each interface method table slot contains: a method's code, a compare thunk, or the
// trampoline that builds the slot on demand. orva_vtable_build_imt_slot starts the work under the
// loader and domain locks; build_imt_slots then hashes the interface methods into per-slot lists,
// adds frequent generic virtual targets and turns each list into a slot value. Calls counted by
// orva_method_add_generic_virtual_invocation feed those targets, and reaching the threshold resets
// or rebuilds the slot concerned. Replaced thunks pass through a waiting queue in the domain
// before their memory is used again, and the domain lock guards these shared tables.
#define IMT_SIZE ORVA_IMT_SIZE

OrvaImtStats orva_imt_stats;

// Rotates a 32-bit unsigned value; k must lie between 1 and 31, as a shift by 32 is undefined. The
// arguments are evaluated twice.
#define rot(x, k) (((x) << (k)) | ((x) >> (32 - (k))))

// Scrambles the three words in place and relies on unsigned wraparound. The arguments are
// evaluated many times and assigned to, so they must be plain variables.
#define mix(a, b, c) \
	do { \
		a -= c; \
		a ^= rot (c, 4); \
		c += b; \
		b -= a; \
		b ^= rot (a, 6); \
		a += c; \
		c -= b; \
		c ^= rot (b, 8); \
		b += a; \
		a -= c; \
		a ^= rot (c, 16); \
		c += b; \
		b -= a; \
		b ^= rot (a, 19); \
		a += c; \
		c -= b; \
		c ^= rot (b, 4); \
		b += a; \
	} while (0)

#define final(a, b, c) \
	do { \
		c ^= b; \
		c -= rot (b, 14); \
		a ^= c; \
		a -= rot (c, 11); \
		b ^= a; \
		b -= rot (a, 25); \
		c ^= b; \
		c -= rot (b, 16); \
		a ^= c; \
		a -= rot (c, 4); \
		b ^= a; \
		b -= rot (a, 14); \
		c ^= b; \
		c -= rot (b, 24); \
	} while (0)

/* The word-array form of the lookup3 hash with initial value 0; n is at least 4 here. */
extern "C" guint32
orva_imt_hashword (const guint32 *k, guint32 n)
{
	guint32 a, b, c;
	// The length goes into the starting value, so that inputs of different lengths start apart; 5
	// words add 20.
	a = b = c = 0xdeadbeef + (n << 2);
	// The loop stops with 1 to 3 words left, so a non-empty input always reaches the final step.
	// With n = 5, one round takes words 0 to 2, then case 2 adds the fourth word to b and falls
	// through to add the third to a.
	while (n > 3) {
		a += k [0];
		b += k [1];
		c += k [2];
		mix (a, b, c);
		n -= 3;
		k += 3;
	}
	switch (n) {
	case 3:
		c += k [2];
		/* fall through */
	case 2:
		b += k [1];
		/* fall through */
	case 1:
		a += k [0];
		final (a, b, c);
		break;
	default:
		break;
	}
	return c;
}

extern "C" int
orva_method_get_imt_slot (OrvaMethod *method)
{
	// Instantiations use the generic definition, so they all share one slot.
	if (method->is_inflated)
		method = ((OrvaMethodInflated *) method)->declaring;
	OrvaClass *klass = method->klass;
	// A method whose class is a type parameter is also let through, although it is no interface.
	gboolean param_class = klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR;
	if (!(klass->flags & TYPE_ATTRIBUTE_INTERFACE) && !param_class) {
		orvaeg_error ("orva_method_get_imt_slot: %s.%s.%s is not an interface OrvaMethod", klass->name_space,
		        klass->name, method->name);
	}
	OrvaMethodSignature *sig = orva_method_signature (method);
	// Four words for class name, namespace, method name and return type, then one per parameter.
	// Their order is part of the hash and must not change.
	guint32 n = sig->param_count + 4;
	guint32 *words = (guint32 *) orvaeg_malloc (n * sizeof (guint32));
	words [0] = orva_metadata_str_hash (klass->name);
	words [1] = orva_metadata_str_hash (klass->name_space);
	words [2] = orva_metadata_str_hash (method->name);
	words [3] = orva_metadata_type_hash (sig->ret);
	for (guint32 i = 0; i < sig->param_count; i++)
		words [i + 4] = orva_metadata_type_hash (sig->params [i]);
	guint32 hash = orva_imt_hashword (words, n);
	orvaeg_g_free (words);
	return (int) (hash % IMT_SIZE);
}

/* ---- thunk items ---- */

static int
compare_imt_builder_entries (const void *p1, const void *p2)
{
	guint32 a = (guint32) (gsize) (*(OrvaImtSlotEntry *const *) p1)->key;
	guint32 b = (guint32) (gsize) (*(OrvaImtSlotEntry *const *) p2)->key;
	return a < b ? -1 : a > b ? 1 :
	                            0;
}

/* Appends the items of sorted[start, end): a binary split for 4 or more entries, else a chain of
 * equality tests. */
static void
imt_emit_items (OrvaImtSlotEntry **sorted, int start, int end, OrvaegPtrArray *out)
{
	int count = end - start;
	if (count >= 4) {
		// With 5 entries, middle is 2: item 0 is the split, items 1 and 2 test entries 0 and 1,
		// and items 3 to 5 test entries 2 to 4. The split's check_target_idx becomes 3, so 5
		// entries give 6 items.
		int middle = start + count / 2;
		OrvaImtThunkItem *item = (OrvaImtThunkItem *) orvaeg_malloc0 (sizeof (OrvaImtThunkItem));
		item->key = sorted [middle]->key;
		item->is_equals = 0;
		orvaeg_g_ptr_array_add (out, item);
		imt_emit_items (sorted, start, middle, out);
		// Known only once the lower half has been emitted. The upper half starts with the middle
		// entry itself, whose key the split carries.
		item->check_target_idx = (int) out->len;
		imt_emit_items (sorted, middle, end, out);
		return;
	}
	for (int i = start; i < end; i++) {
		OrvaImtThunkItem *item = (OrvaImtThunkItem *) orvaeg_malloc0 (sizeof (OrvaImtThunkItem));
		item->key = sorted [i]->key;
		item->value = sorted [i]->value;
		item->has_target_code = sorted [i]->has_target_code;
		item->is_equals = 1;
		orvaeg_g_ptr_array_add (out, item);
		// Points to the next test in the chain. 0 marks the last one and cannot be mistaken for a
		// target, since item 0 never follows another item.
		item->check_target_idx = i + 1 < end ? (int) out->len : 0;
	}
}

// Flattens a slot's list into the item array for the thunk builder. The entries are copied from,
// not consumed, so the caller frees both: the items with orva_imt_free_thunk_items, the list on
// its own. The count can exceed the number of entries because splits are items too.
extern "C" OrvaImtThunkItem **
orva_imt_sort_slot_entries (OrvaImtSlotEntry *entries, int *count)
{
	int n = 0;
	for (OrvaImtSlotEntry *e = entries; e; e = e->next)
		n++;
	// The extra element keeps the allocation from being empty when the list is.
	OrvaImtSlotEntry **sorted = (OrvaImtSlotEntry **) orvaeg_malloc0 ((n + 1) * sizeof (OrvaImtSlotEntry *));
	int i = 0;
	for (OrvaImtSlotEntry *e = entries; e; e = e->next)
		sorted [i++] = e;
	qsort (sorted, n, sizeof (OrvaImtSlotEntry *), compare_imt_builder_entries);
	OrvaegPtrArray *out = orvaeg_g_ptr_array_new ();
	imt_emit_items (sorted, 0, n, out);
	orvaeg_g_free (sorted);
	*count = (int) out->len;
	return (OrvaImtThunkItem **) orvaeg_g_ptr_array_free (out, FALSE);
}

extern "C" void
orva_imt_free_thunk_items (OrvaImtThunkItem **items, int count)
{
	for (int i = 0; i < count; i++)
		orvaeg_g_free (items [i]);
	orvaeg_g_free (items);
}

static void
free_slot_entries (OrvaImtSlotEntry *e)
{
	while (e) {
		OrvaImtSlotEntry *next = e->next;
		orvaeg_g_free (e);
		e = next;
	}
}

/* ---- generic virtual targets ---- */

static OrvaegHashTable *
target_table (OrvaDomain *domain)
{
	// The caller holds the domain lock. The table is keyed by the address of the slot, and each
	// value is the head of a list of targets.
	if (!domain->generic_virtual_cases)
		domain->generic_virtual_cases = orvaeg_g_hash_table_new (orva_aligned_addr_hash, NULL);
	return domain->generic_virtual_cases;
}

/* Entries for the slot's targets that reached the threshold. */
static OrvaImtSlotEntry *
get_generic_virtual_entries (OrvaDomain *domain, gpointer *slot)
{
	OrvaImtSlotEntry *list = NULL;
	orva_domain_lock (domain);
	OrvaGenericVirtualTarget *t =
	        (OrvaGenericVirtualTarget *) orvaeg_g_hash_table_lookup (target_table (domain), slot);
	for (; t; t = t->next) {
		if (t->count < ORVA_GENERIC_VIRTUAL_THRESHOLD)
			continue;
		OrvaImtSlotEntry *e = (OrvaImtSlotEntry *) orvaeg_malloc0 (sizeof (OrvaImtSlotEntry));
		e->key = t->method;
		// The entry needs the address of the code itself, which on some platforms differs from the
		// function pointer.
		e->value = orva_get_addr_from_ftnptr (t->code);
		e->has_target_code = 1;
		// children counts the entries behind this one, so the head's children + 1 is the list's
		// length.
		e->children = list ? list->children + 1 : 0;
		e->next = list;
		list = e;
	}
	orva_domain_unlock (domain);
	return list;
}

/* ---- thunk memory ---- */

#define THUNK_LIST_COUNT 12
// Of the 12 lists, 0 and 1 are the head and tail of the waiting queue; 2 to 11 hold free blocks by
// size.
#define THUNK_SMALLEST_CLASS_BYTES 64

// Rounds up to the class whose limit fits: up to 64 bytes is class 2, 65 to 128 is class 3, and so
// on, doubling up to 16384 for class 10. Class 11 takes everything larger.
static int
thunk_size_class (guint32 size)
{
	if (size <= THUNK_SMALLEST_CLASS_BYTES)
		return 2;
	for (int k = 3; k < THUNK_LIST_COUNT - 1; k++)
		if ((guint32) THUNK_SMALLEST_CLASS_BYTES << (k - 2) >= size)
			return k;
	return THUNK_LIST_COUNT - 1;
}

static void
init_thunk_free_lists (OrvaDomain *domain)
{
	if (!domain->thunk_free_lists)
		domain->thunk_free_lists =
		        (gpointer *) orva_domain_alloc0 (domain, THUNK_LIST_COUNT * sizeof (gpointer));
}

extern "C" gpointer
orva_method_alloc_generic_virtual_thunk (OrvaDomain *domain, int size)
{
	orva_domain_lock (domain);
	init_thunk_free_lists (domain);
	// The 4 bytes in front of the code keep the block's size, which the release reads back.
	guint32 block_size = (guint32) size + 4;
	// Once released, the block itself holds the list links, so it must be large enough for them.
	if (block_size < sizeof (OrvaThunkBlock))
		block_size = sizeof (OrvaThunkBlock);
	int k = thunk_size_class (block_size);
	OrvaThunkBlock **l = (OrvaThunkBlock **) &domain->thunk_free_lists [k];
	// Blocks of one class differ in size: a request for 100 bytes finds blocks of 65 to 128 in
	// class 3, so each must be checked.
	for (; *l; l = &(*l)->next) {
		if ((*l)->size >= block_size) {
			OrvaThunkBlock *item = *l;
			*l = item->next;
			orva_domain_unlock (domain);
			return (guint8 *) item + 4;
		}
	}
	// In a higher class the first block is enough, as its size exceeds the limit of class k. It is
	// handed out whole and keeps its recorded size.
	for (int i = k + 1; i < THUNK_LIST_COUNT; i++) {
		OrvaThunkBlock *item = (OrvaThunkBlock *) domain->thunk_free_lists [i];
		if (item) {
			orvaeg_assert (item->size > block_size);
			domain->thunk_free_lists [i] = item->next;
			orva_domain_unlock (domain);
			return (guint8 *) item + 4;
		}
	}
	OrvaThunkBlock *block = (OrvaThunkBlock *) orva_domain_code_reserve (domain, (int) block_size);
	block->size = block_size;
	orva_imt_stats.generic_virtual_thunk_bytes += (gint32) block_size;
	if (!domain->generic_virtual_thunks)
		domain->generic_virtual_thunks = orvaeg_g_hash_table_new (NULL, NULL);
	// Records the block as a thunk of this domain. It stays recorded while free, so reused blocks
	// need no second entry.
	orvaeg_g_hash_table_insert (domain->generic_virtual_thunks, block, block);
	orva_domain_unlock (domain);
	return (guint8 *) block + 4;
}

/* A replaced thunk: other threads may still run it, so it waits behind later releases. */
extern "C" void
orva_method_free_generic_virtual_thunk (OrvaDomain *domain, gpointer code)
{
	OrvaThunkBlock *block = (OrvaThunkBlock *) ((guint8 *) code - 4);
	orva_domain_lock (domain);
	if (!domain->generic_virtual_thunks)
		domain->generic_virtual_thunks = orvaeg_g_hash_table_new (NULL, NULL);
	// The old slot value may be a trampoline or other code that was not allocated here. Only the
	// address is looked up; nothing is read from the block until it is known to be one.
	if (!orvaeg_g_hash_table_lookup (domain->generic_virtual_thunks, block)) {
		orva_domain_unlock (domain);
		return;
	}
	init_thunk_free_lists (domain);
	OrvaThunkBlock **head = (OrvaThunkBlock **) &domain->thunk_free_lists [0];
	OrvaThunkBlock **tail = (OrvaThunkBlock **) &domain->thunk_free_lists [1];
	// The head's length is the length of the whole queue. At the limit, the oldest block moves to
	// the free list of its size and the new head takes over the count less one, so the queue never
	// grows past the limit.
	while (*head && (*head)->length >= ORVA_THUNK_WAIT_QUEUE) {
		OrvaThunkBlock *item = *head;
		*head = item->next;
		if (*head)
			(*head)->length = item->length - 1;
		else
			*tail = NULL;
		int k = thunk_size_class (item->size);
		item->next = (OrvaThunkBlock *) domain->thunk_free_lists [k];
		domain->thunk_free_lists [k] = item;
	}
	block->next = NULL;
	if (*tail) {
		(*tail)->next = block;
		*tail = block;
		(*head)->length++;
	} else {
		orvaeg_assert (!domain->thunk_free_lists [0]);
		*head = *tail = block;
		block->length = 1;
	}
	orva_domain_unlock (domain);
}

// Counts a resolved call of method through vtable_slot. The domain lock is held throughout and
// taken again by the functions called here, so it must be recursive.
extern "C" void
orva_method_add_generic_virtual_invocation (OrvaDomain *domain, OrvaVTable *vtable, gpointer *vtable_slot,
        OrvaMethod *method, gpointer code)
{
	orva_domain_lock (domain);
	OrvaegHashTable *table = target_table (domain);
	OrvaGenericVirtualTarget *head = (OrvaGenericVirtualTarget *) orvaeg_g_hash_table_lookup (table, vtable_slot);
	OrvaGenericVirtualTarget *t = head;
	while (t && t->method != method)
		t = t->next;
	if (!t) {
		// Comes from domain memory and is never freed singly. It goes to the front of the list, so
		// the table entry is replaced with the new head.
		t = (OrvaGenericVirtualTarget *) orva_domain_alloc0 (domain, sizeof (OrvaGenericVirtualTarget));
		t->method = method;
		t->code = code;
		t->next = head;
		orvaeg_g_hash_table_insert (table, vtable_slot, t);
		orva_imt_stats.generic_virtual_cases++;
	}
	// Testing for equality makes the slot change once per target, when the count reaches the
	// threshold, and not on later calls.
	if (++t->count == ORVA_GENERIC_VIRTUAL_THRESHOLD) {
		OrvaRuntimeCallbacks *callbacks = orva_get_runtime_callbacks ();
		gpointer old = *vtable_slot;
		gpointer tramp = NULL;
		// IMT slots lie directly in front of the vtable, so their distance to it is negative: a
		// slot 3 words before it has index IMT_SIZE - 3.
		if ((gpointer) vtable_slot < (gpointer) vtable) {
			/* An IMT slot: back to its trampoline, which rebuilds it with the new case. */
			int imt_slot = IMT_SIZE + (int) (vtable_slot - (gpointer *) vtable);
			if (callbacks->get_imt_trampoline) {
				tramp = callbacks->get_imt_trampoline (imt_slot);
				*vtable_slot = tramp;
			}
		} else {
			int index = (int) (vtable_slot - vtable->vtable);
			if (callbacks->get_vtable_trampoline)
				tramp = callbacks->get_vtable_trampoline (index);
			// The new target is included, since its count was raised above.
			OrvaImtSlotEntry *entries = get_generic_virtual_entries (domain, vtable_slot);
			int count;
			OrvaImtThunkItem **items = orva_imt_sort_slot_entries (entries, &count);
			OrvaImtThunkBuilder builder = orva_get_imt_thunk_builder ();
			// No vtable is passed: these entries all carry code addresses, so no vtable index has
			// to be resolved. The trampoline serves methods that have no case yet.
			if (builder)
				*vtable_slot = builder (NULL, domain, (gpointer *) items, count, tramp);
			orva_imt_free_thunk_items (items, count);
			free_slot_entries (entries);
		}
		/* The replaced thunk, if the slot was replaced at all. */
		if (old && old != *vtable_slot && old != tramp)
			orva_method_free_generic_virtual_thunk (domain, old);
	}
	orva_domain_unlock (domain);
}

/* ---- building slots ---- */

static gpointer
initialize_imt_slot (OrvaVTable *vtable, OrvaDomain *domain, OrvaImtSlotEntry *entries, gpointer fail_tramp)
{
	// Nothing to dispatch: the slot gets the trampoline, or NULL if there is none.
	if (!entries)
		return fail_tramp;
	// A single method with no miss path needs no comparison, so the slot can hold its code
	// directly. With a trampoline given, even one entry needs a thunk, as calls for other methods
	// may arrive.
	if (!entries->next && !fail_tramp) {
		if (entries->has_target_code)
			return entries->value;
		return vtable->vtable [(gsize) entries->value];
	}
	OrvaImtThunkBuilder builder = orva_get_imt_thunk_builder ();
	orvaeg_assert (builder);
	int count;
	OrvaImtThunkItem **items = orva_imt_sort_slot_entries (entries, &count);
	gpointer thunk = builder (vtable, domain, (gpointer *) items, count, fail_tramp);
	orva_imt_free_thunk_items (items, count);
	return thunk;
}

static int
class_method_count (OrvaClass *klass)
{
	// An instantiated class takes its method count from the generic definition.
	if (klass->generic_class)
		return (int) klass->generic_class->container_class->method.count;
	return (int) klass->method.count;
}

// Builds all slots for imt_slot -1, otherwise just that one, leaving the others as they are. The
// values stored for interface methods are vtable indexes until initialize_imt_slot resolves them.
extern "C" void
build_imt_slots (OrvaClass *klass, OrvaVTable *vt, OrvaDomain *domain, gpointer *imt, int imt_slot)
{
	OrvaImtSlotEntry *builder [IMT_SIZE];
	memset (builder, 0, sizeof (builder));
	guint32 collisions = 0;
	gboolean has_variant_iface = FALSE, has_generic_virtual = FALSE;

	for (int i = 0; i < klass->interface_offsets_count; i++) {
		OrvaClass *iface = klass->implemented_interfaces [i];
		// This flag and the generic one are set before the slot filter, so a single-slot build
		// sees the same answer as a full one.
		if (orva_class_has_variant_generic_params (iface))
			has_variant_iface = TRUE;
		orva_class_setup_methods (iface);
		if (!iface->methods)
			continue;
		int vt_slot = klass->interface_offsets [i];
		int n = class_method_count (iface);
		for (int j = 0; j < n; j++) {
			OrvaMethod *method = iface->methods [j];
			if (!method)
				continue;
			// Generic methods occupy a vtable slot but get no entry; the trampoline resolves them
			// per instantiation.
			if (method->is_generic) {
				has_generic_virtual = TRUE;
				vt_slot++;
				continue;
			}
			// Static methods have no vtable slot, so the index does not advance. From offset 10,
			// the methods A, static S and B give A index 10 and B index 11.
			if (method->flags & METHOD_ATTRIBUTE_STATIC)
				continue;
			int slot = orva_method_get_imt_slot (method);
			if (imt_slot == -1 || slot == imt_slot) {
				OrvaImtSlotEntry *e = (OrvaImtSlotEntry *) orvaeg_malloc0 (sizeof (OrvaImtSlotEntry));
				e->key = method;
				e->value = (gpointer) (gsize) vt_slot;
				e->next = builder [slot];
				e->children = builder [slot] ? builder [slot]->children + 1 : 0;
				if (!builder [slot]) {
					orva_imt_stats.used_slots++;
				} else if (!builder [slot]->next) {
					collisions |= 1u << slot;
					orva_imt_stats.colliding_slots++;
				}
				builder [slot] = e;
			}
			vt_slot++;
		}
	}

	OrvaRuntimeCallbacks *callbacks = orva_get_runtime_callbacks ();
	for (int i = 0; i < IMT_SIZE; i++) {
		if (imt_slot != -1 && i != imt_slot)
			continue;
		OrvaImtSlotEntry *generic = get_generic_virtual_entries (domain, &imt [i]);
		if (generic) {
			OrvaImtSlotEntry *last = generic;
			while (last->next)
				last = last->next;
			last->next = builder [i];
			// Joins the two lists and keeps children right: with 2 generic entries in front of 3
			// others, extra is 3, the generic counts 1 and 0 become 4 and 3, and the head again
			// gives 5 in all.
			int extra = builder [i] ? builder [i]->children + 1 : 0;
			for (OrvaImtSlotEntry *e = generic; e != builder [i]; e = e->next)
				e->children += extra;
			// Only now, because the loop above uses the old head as its end mark.
			builder [i] = generic;
		}
		// A call may then arrive for a method without an entry, so even a slot with one method is
		// marked as colliding and gets the trampoline as its miss path.
		if (has_generic_virtual || has_variant_iface) {
			collisions |= 1u << i;
			gpointer tramp = callbacks->get_imt_trampoline ? callbacks->get_imt_trampoline (i) : NULL;
			imt [i] = initialize_imt_slot (vt, domain, builder [i], tramp);
		} else {
			imt [i] = initialize_imt_slot (vt, domain, builder [i], NULL);
		}
	}

	int total = 0;
	for (int i = 0; i < IMT_SIZE; i++)
		if (builder [i])
			total += builder [i]->children + 1;
	for (int i = 0; i < IMT_SIZE; i++) {
		if (!builder [i])
			continue;
		int methods = builder [i]->children + 1;
		orva_imt_stats.number_of_methods += methods;
		if (methods > orva_imt_stats.max_collisions) {
			orva_imt_stats.max_collisions = methods;
			// Stores the number of methods in the build that set the new maximum.
			orva_imt_stats.methods_at_max_col = total;
		}
	}
	// Only after the slots are filled and the statistics read from the lists. The generic entries
	// are part of these lists by now and are freed with them.
	for (int i = 0; i < IMT_SIZE; i++)
		free_slot_entries (builder [i]);
	// Added to the existing bits, so building one slot does not clear what is known about the
	// others.
	vt->imt_collisions_bitmap |= collisions;
}

extern "C" void
orva_vtable_build_imt_slot (OrvaVTable *vtable, int imt_slot)
{
	orvaeg_assert (imt_slot >= 0 && imt_slot < ORVA_IMT_SIZE);
	OrvaRuntimeCallbacks *callbacks = orva_get_runtime_callbacks ();
	gpointer *imt = orva_vtable_imt (vtable);
	// The loader lock comes first, then the domain lock; they are released in reverse.
	orva_loader_lock ();
	orva_domain_lock (vtable->domain);
	// Another thread may have built the slot while this one waited. Building goes ahead only if
	// the slot still holds its trampoline, so a finished slot is not overwritten.
	if (callbacks->get_imt_trampoline && imt [imt_slot] == callbacks->get_imt_trampoline (imt_slot))
		build_imt_slots (vtable->klass, vtable, vtable->domain, imt, imt_slot);
	orva_domain_unlock (vtable->domain);
	orva_loader_unlock ();
}
