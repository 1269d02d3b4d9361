/*
 * jit-info.cpp: the per-domain table of compiled-code records.
 *
 * A table is an array of chunks, each holding up to 64 records sorted by code END address.
 * Readers take no lock: they protect the table with hazard slot 0 and the entry being looked
 * at with slot 1. The one writer of a domain (it holds the domain lock) changes a chunk in
 * place only in an order where a concurrent reader still sees every entry (at worst one twice);
 * anything else builds a new table that shares the untouched chunks and swaps the pointer.
 */
#include "metadata/runtime/jit-info.h"

#include <atomic>
#include <stddef.h>
#include <string.h>

#include "metadata/runtime/object-internals.h"
#include "utils/hazard-pointer.h"
#include "utils/orva-internal-hash.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/domain.h"

// Maps a code address to the record of the compiled code that contains it, for JIT-compiled
// methods and for the address ranges of AOT modules. A lookup picks a chunk, then an entry, by
// binary search on code ends and scans forward from there; if the domain's table has no match, it
// can try the root domain's module table and the installed AOT callback. Insertion and removal run
// under the domain lock, and removal leaves a tombstone with the same range so that the order
// holds. Full chunks lead to a new table, and replaced tables and removed records are freed later,
// once readers are done with them. The accessors at the end locate the optional sections behind a
// record's clauses.
OrvaJitInfoStats orva_jit_info_stats;
volatile gint32 orva_jit_info_generation;

// Stays NULL until installed; until then a hit in the module table yields no record.
static OrvaJitInfoFindInAot jit_info_find_in_aot_func;

#define JIT_INFO_TABLE_FILL_RATIO_NOM 3
#define JIT_INFO_TABLE_FILL_RATIO_DENOM 4
// 64 * 3 / 4 = 48 entries, so a repacked chunk has 16 free slots for insertions in place.
#define JIT_INFO_TABLE_FILLED_NUM_ELEMENTS \
	(ORVA_JIT_INFO_TABLE_CHUNK_SIZE * JIT_INFO_TABLE_FILL_RATIO_NOM / JIT_INFO_TABLE_FILL_RATIO_DENOM)
#define JIT_INFO_TABLE_LOW_WATERMARK(n) ((n) / 2)
// Multiplies before dividing: a capacity of 128 gives 106, and the low mark gives 64.
#define JIT_INFO_TABLE_HIGH_WATERMARK(n) ((n) *5 / 6)

// d is a union, so this tests the image pointer for module records. A live record of either kind
// therefore needs a non-null value there.
#define IS_JIT_INFO_TOMBSTONE(ji) ((ji)->d.method == NULL)

static inline void
full_barrier (void)
{
	std::atomic_thread_fence (std::memory_order_seq_cst);
}

// The end is exclusive: the first address past the code. It is the sort key of the whole table.
static inline gint8 *
jit_info_end (OrvaJitInfo *ji)
{
	return (gint8 *) ji->code_start + ji->code_size;
}

static OrvaJitInfoTableChunk *
jit_info_table_new_chunk (void)
{
	OrvaJitInfoTableChunk *chunk = (OrvaJitInfoTableChunk *) orvaeg_malloc0 (sizeof (OrvaJitInfoTableChunk));
	// This first reference belongs to the table that the chunk is put into; further tables that
	// share the chunk add their own.
	chunk->refcount = 1;
	return chunk;
}

// The zeroed allocation leaves each chunk slot NULL, so the caller must fill all num_chunks slots
// before the table is published or searched.
static OrvaJitInfoTable *
jit_info_table_alloc (OrvaDomain *domain, int num_chunks)
{
	OrvaJitInfoTable *table = (OrvaJitInfoTable *) orvaeg_malloc0 (
	        offsetof (OrvaJitInfoTable, chunks) + sizeof (OrvaJitInfoTableChunk *) * num_chunks);
	table->domain = domain;
	table->num_chunks = num_chunks;
	return table;
}

/* The thread registry's question when it suspends a thread: which method's code it stopped in. */
static void *
method_at (void *domain, void *ip)
{
	OrvaJitInfo *ji = orva_jit_info_table_find ((OrvaDomain *) domain, (char *) ip);
	// NULL tells the registry that ip lies in no known compiled code.
	return ji ? orva_jit_info_get_method (ji) : NULL;
}

extern "C" OrvaJitInfoTable *
orva_jit_info_table_new (OrvaDomain *domain)
{
	/* No code can be found before the first table, so the lookup is installed with it. */
	orva_threads_install_code_lookup (method_at);
	// Even an empty table has one chunk, because jit_info_table_index asserts that there is at
	// least one. The caller stores the table and keeps num_jit_info_tables in step.
	OrvaJitInfoTable *table = jit_info_table_alloc (domain, 1);
	table->chunks [0] = jit_info_table_new_chunk ();
	return table;
}

// The caller holds the domain lock, which guards the queue against a removal that adds to it.
static void
jit_info_table_free_queue (OrvaDomain *domain)
{
	for (OrvaegSList *l = domain->jit_info_free_queue; l;) {
		// The link is read before its node is freed.
		OrvaegSList *next = l->next;
		orvaeg_g_free (l->data);
		orvaeg_g_slist_free_1 (l);
		l = next;
	}
	domain->jit_info_free_queue = NULL;
}

extern "C" void
jit_info_table_free (OrvaJitInfoTable *table)
{
	OrvaDomain *domain = table->domain;

	EnterCriticalSection (&domain->lock);
	// Lookup caches must be dropped here too, since a whole domain's code can go away with its
	// table.
	__atomic_fetch_add (&orva_jit_info_generation, 1, __ATOMIC_SEQ_CST);
	for (int i = 0; i < table->num_chunks; ++i) {
		OrvaJitInfoTableChunk *chunk = table->chunks [i];
		// Other tables may share the chunk; the last one to let go frees it. The domain lock makes
		// the plain decrement sufficient.
		if (--chunk->refcount > 0)
			continue;
		for (int j = 0; j < chunk->num_elements; ++j) {
			// A tombstone belongs to its chunk alone, as copies leave tombstones out, so it dies
			// with the chunk. Live records are not freed here, because newer tables can hold them.
			if (IS_JIT_INFO_TOMBSTONE (chunk->data [j]))
				orvaeg_g_free (chunk->data [j]);
		}
		orvaeg_g_free (chunk);
	}
	/* The queued records are freed last: the chunks of this table can still point at them. */
	--domain->num_jit_info_tables;
	// With at most one table left, no retired table can still lead a reader to a queued record.
	if (domain->num_jit_info_tables <= 1)
		jit_info_table_free_queue (domain);
	LeaveCriticalSection (&domain->lock);

	orvaeg_g_free (table);
}

static void
jit_info_table_free_hazardous (gpointer p)
{
	jit_info_table_free ((OrvaJitInfoTable *) p);
}

/* The first chunk whose last code end lies above addr, else the last chunk. */
static int
jit_info_table_index (OrvaJitInfoTable *table, gint8 *addr)
{
	// Example with chunk ends 0x200 and 0x400: address 0x200 gives index 1, since ends are
	// exclusive, and 0x500 runs past both and is clamped to 1. An empty first table has a NULL end
	// and gives 0.
	int left = 0, right = table->num_chunks;

	orvaeg_assert (left < right);
	do {
		int pos = (left + right) / 2;
		OrvaJitInfoTableChunk *chunk = table->chunks [pos];
		if (addr < chunk->last_code_end)
			right = pos;
		else
			left = pos + 1;
	} while (left < right);
	orvaeg_assert (left == right);

	if (left >= table->num_chunks)
		return table->num_chunks - 1;
	return left;
}

/* The first entry of the chunk whose code end lies above addr. Each entry is published in
 * hazard slot 1 before it is read, so a concurrent removal cannot free it under us. */
static int
jit_info_table_chunk_index (OrvaJitInfoTableChunk *chunk, OrvaThreadHazard *hp, gint8 *addr)
{
	// The count is read once, so an insertion during the search cannot move the upper bound. A
	// result equal to the count means that each probed end was at or below addr.
	int left = 0, right = chunk->num_elements;

	while (left < right) {
		int pos = (left + right) / 2;
		OrvaJitInfo *ji = (OrvaJitInfo *) get_hazardous_pointer ((gpointer volatile *) &chunk->data [pos], hp, 1);
		gint8 *code_end = jit_info_end (ji);
		if (addr < code_end)
			right = pos;
		else
			left = pos + 1;
	}
	orvaeg_assert (left == right);
	return left;
}

// The caller keeps the table in hazard slot 0 for the whole call. Slot 1 is used for entries and
// is clear again on return.
static OrvaJitInfo *
jit_info_table_find (OrvaJitInfoTable *table, OrvaThreadHazard *hp, gint8 *addr)
{
	int chunk_pos = jit_info_table_index (table, addr);
	orvaeg_assert (chunk_pos < table->num_chunks);

	int pos = jit_info_table_chunk_index (table->chunks [chunk_pos], hp, addr);

	/* Entries are sorted by end address, so the one containing addr, if any, is at or above
	 * pos; scanning stops at the first entry that starts beyond addr. */
	do {
		OrvaJitInfoTableChunk *chunk = table->chunks [chunk_pos];
		while (pos < chunk->num_elements) {
			OrvaJitInfo *ji = (OrvaJitInfo *) get_hazardous_pointer ((gpointer volatile *) &chunk->data [pos], hp, 1);
			++pos;
			// A tombstone does not end the scan: its address range may have been reused by a live
			// record that sorts after it.
			if (IS_JIT_INFO_TOMBSTONE (ji)) {
				orva_hazard_pointer_clear (hp, 1);
				continue;
			}
			// Needed although the search skipped lower ends: an insertion that shifts entries
			// meanwhile can bring a lower one to this position.
			if ((gint8 *) ji->code_start + ji->code_size <= addr) {
				orva_hazard_pointer_clear (hp, 1);
				continue;
			}
			// A gap between two pieces of code ends here. With code at 0x100-0x140 and
			// 0x180-0x1C0, address 0x150 reaches the second record, whose start lies above it.
			if ((gint8 *) ji->code_start > addr) {
				orva_hazard_pointer_clear (hp, 1);
				return NULL;
			}
			/* The record lives on after slot 1 is cleared: records outlive their code. */
			orva_hazard_pointer_clear (hp, 1);
			return ji;
		}
		++chunk_pos;
		pos = 0;
	} while (chunk_pos < table->num_chunks);

	// The binary search can leave an entry published in slot 1 when no entry was left to scan
	// after it.
	orva_hazard_pointer_clear (hp, 1);
	return NULL;
}

// Looks in the domain's own table first and, if try_aot is set, then in the module ranges kept by
// the root domain. Returns NULL when neither knows the address.
extern "C" OrvaJitInfo *
orva_jit_info_table_find_internal (OrvaDomain *domain, char *addr, gboolean try_aot)
{
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();

	// Atomic because lookups run at the same time without a lock.
	__atomic_fetch_add (&orva_jit_info_stats.jit_info_table_lookup_count, 1, __ATOMIC_RELAXED);

	OrvaJitInfoTable *table = (OrvaJitInfoTable *) get_hazardous_pointer ((gpointer volatile *) &domain->jit_info_table, hp, 0);
	OrvaJitInfo *ji = jit_info_table_find (table, hp, (gint8 *) addr);
	// From here on the table may be freed; ji is a record of its own and not part of it.
	orva_hazard_pointer_clear (hp, 0);
	if (ji)
		return ji;

	OrvaDomain *root = orva_get_root_domain ();
	// The root domain and its module table may both not exist yet.
	if (try_aot && root && root->aot_modules) {
		OrvaJitInfoTable *aot = (OrvaJitInfoTable *) get_hazardous_pointer ((gpointer volatile *) &root->aot_modules, hp, 0);
		OrvaJitInfo *module = jit_info_table_find (aot, hp, (gint8 *) addr);
		orva_hazard_pointer_clear (hp, 0);
		// The module record just names the image that covers addr. The callback finds the method's
		// record, and it gets the domain asked about, not the root.
		if (module && jit_info_find_in_aot_func)
			return jit_info_find_in_aot_func (domain, module->d.image, addr);
	}
	return NULL;
}

extern "C" OrvaJitInfo *
orva_jit_info_table_find (OrvaDomain *domain, char *addr)
{
	return orva_jit_info_table_find_internal (domain, addr, TRUE);
}

static gint8 *
chunk_last_end (OrvaJitInfoTableChunk *chunk, gint8 *empty_end)
{
	if (chunk->num_elements == 0)
		return empty_end;
	return jit_info_end (chunk->data [chunk->num_elements - 1]);
}

/* A table with the live entries of old packed 48 per chunk. */
static OrvaJitInfoTable *
jit_info_table_copy_and_repack (OrvaJitInfoTable *old, int num_live)
{
	// 49 live entries need 49 * 4 / 3 = 65 slots, hence 2 chunks; 48 need exactly 64, hence 1.
	int required = num_live * JIT_INFO_TABLE_FILL_RATIO_DENOM / JIT_INFO_TABLE_FILL_RATIO_NOM;
	int num_chunks = (required + ORVA_JIT_INFO_TABLE_CHUNK_SIZE - 1) / ORVA_JIT_INFO_TABLE_CHUNK_SIZE;

	// No live entry is left, so the result is a fresh table with one empty chunk.
	if (num_chunks == 0) {
		orvaeg_assert (num_live == 0);
		return orva_jit_info_table_new (old->domain);
	}

	OrvaJitInfoTable *table = jit_info_table_alloc (old->domain, num_chunks);
	for (int i = 0; i < num_chunks; ++i)
		table->chunks [i] = jit_info_table_new_chunk ();

	int new_chunk = 0, new_elem = 0;
	for (int i = 0; i < old->num_chunks; ++i) {
		OrvaJitInfoTableChunk *chunk = old->chunks [i];
		for (int j = 0; j < chunk->num_elements; ++j) {
			OrvaJitInfo *ji = chunk->data [j];
			if (IS_JIT_INFO_TOMBSTONE (ji))
				continue;
			orvaeg_assert (new_chunk < num_chunks);
			table->chunks [new_chunk]->data [new_elem] = ji;
			// The second test matters when the live count is a multiple of 48: the last chunk then
			// fills exactly, and moving on would step past the array.
			if (++new_elem >= JIT_INFO_TABLE_FILLED_NUM_ELEMENTS && new_chunk < num_chunks - 1) {
				table->chunks [new_chunk]->num_elements = new_elem;
				++new_chunk;
				new_elem = 0;
			}
		}
	}
	/* The last chunk takes the rest; the chunk count leaves it non-empty. */
	orvaeg_assert (new_chunk == num_chunks - 1);
	table->chunks [new_chunk]->num_elements = new_elem;
	orvaeg_assert (new_elem > 0);

	for (int i = 0; i < table->num_chunks; ++i)
		table->chunks [i]->last_code_end = chunk_last_end (table->chunks [i], NULL);
	return table;
}

static void
jit_info_table_split_chunk (OrvaJitInfoTableChunk *chunk, OrvaJitInfoTableChunk **first,
        OrvaJitInfoTableChunk **second)
{
	// The caller takes this path when all 64 entries are live, so the halves get 32 records each
	// and no tombstone ends up owned by two chunks.
	orvaeg_assert (chunk->num_elements == ORVA_JIT_INFO_TABLE_CHUNK_SIZE);
	int half = ORVA_JIT_INFO_TABLE_CHUNK_SIZE / 2;

	*first = jit_info_table_new_chunk ();
	*second = jit_info_table_new_chunk ();
	memcpy ((void *) (*first)->data, (void *) chunk->data, sizeof (OrvaJitInfo *) * half);
	memcpy ((void *) (*second)->data, (void *) (chunk->data + half), sizeof (OrvaJitInfo *) * half);
	(*first)->num_elements = half;
	(*second)->num_elements = half;
	(*first)->last_code_end = chunk_last_end (*first, NULL);
	(*second)->last_code_end = chunk_last_end (*second, NULL);
}

/* A copy of table that shares every chunk but the one at pos, which is replaced by the
 * count chunks given. */
static OrvaJitInfoTable *
jit_info_table_replace_chunk (OrvaJitInfoTable *table, int pos, OrvaJitInfoTableChunk **chunks, int count)
{
	// One chunk drops out and count come in: 3 chunks with one split in two make 4.
	OrvaJitInfoTable *new_table = jit_info_table_alloc (table->domain, table->num_chunks - 1 + count);
	int j = 0;
	for (int i = 0; i < table->num_chunks; ++i) {
		if (i == pos) {
			for (int k = 0; k < count; ++k)
				new_table->chunks [j++] = chunks [k];
		} else {
			// The new chunks arrive with the reference they were created with, while shared ones
			// need one more for the new table. The chunk at pos gets none and goes when the old
			// table is freed.
			++table->chunks [i]->refcount;
			new_table->chunks [j++] = table->chunks [i];
		}
	}
	return new_table;
}

static OrvaJitInfoTableChunk *
jit_info_table_purify_chunk (OrvaJitInfoTableChunk *old)
{
	OrvaJitInfoTableChunk *chunk = jit_info_table_new_chunk ();
	int j = 0;
	for (int i = 0; i < old->num_elements; ++i) {
		if (!IS_JIT_INFO_TOMBSTONE (old->data [i]))
			chunk->data [j++] = old->data [i];
	}
	chunk->num_elements = j;
	// If only tombstones were present, the old end is kept. A NULL end between other chunks would
	// break the ascending order that jit_info_table_index relies on.
	chunk->last_code_end = chunk_last_end (chunk, old->last_code_end);
	return chunk;
}

static int
jit_info_table_num_live (OrvaJitInfoTable *table)
{
	int n = 0;
	for (int i = 0; i < table->num_chunks; ++i) {
		OrvaJitInfoTableChunk *chunk = table->chunks [i];
		for (int j = 0; j < chunk->num_elements; ++j)
			n += !IS_JIT_INFO_TOMBSTONE (chunk->data [j]);
	}
	return n;
}

// Called when the chunk at pos is full. A table that is too sparse or too crowded overall is
// repacked; otherwise only this chunk is split or rid of its tombstones. The old table is left as
// it is for its readers.
static OrvaJitInfoTable *
jit_info_table_copy_and_fix (OrvaJitInfoTable *table, int pos)
{
	OrvaJitInfoTableChunk *chunk = table->chunks [pos];
	int num_live = jit_info_table_num_live (table);
	int capacity = table->num_chunks * ORVA_JIT_INFO_TABLE_CHUNK_SIZE;

	// A single chunk has capacity 64 and marks 32 and 53, so 64 live entries, or fewer than 32,
	// cause a repack.
	if (num_live < JIT_INFO_TABLE_LOW_WATERMARK (capacity) || num_live > JIT_INFO_TABLE_HIGH_WATERMARK (capacity))
		return jit_info_table_copy_and_repack (table, num_live);

	int chunk_live = 0;
	for (int i = 0; i < chunk->num_elements; ++i)
		chunk_live += !IS_JIT_INFO_TOMBSTONE (chunk->data [i]);

	if (chunk_live == ORVA_JIT_INFO_TABLE_CHUNK_SIZE) {
		OrvaJitInfoTableChunk *halves [2];
		jit_info_table_split_chunk (chunk, &halves [0], &halves [1]);
		return jit_info_table_replace_chunk (table, pos, halves, 2);
	}
	// At least one of the 64 entries is a tombstone here, so the purified chunk has room again.
	OrvaJitInfoTableChunk *pure = jit_info_table_purify_chunk (chunk);
	return jit_info_table_replace_chunk (table, pos, &pure, 1);
}

/* Insertion into *table_ptr; the caller holds the lock of the table's domain. */
static void
jit_info_table_add (OrvaDomain *domain, OrvaJitInfoTable *volatile *table_ptr, OrvaJitInfo *ji)
{
	gint8 *end = jit_info_end (ji);

	__atomic_fetch_add (&orva_jit_info_stats.jit_info_table_insert_count, 1, __ATOMIC_RELAXED);

restart:
	OrvaJitInfoTable *table = *table_ptr;
	int chunk_pos = jit_info_table_index (table, end);
	orvaeg_assert (chunk_pos < table->num_chunks);
	OrvaJitInfoTableChunk *chunk = table->chunks [chunk_pos];

	if (chunk->num_elements >= ORVA_JIT_INFO_TABLE_CHUNK_SIZE) {
		OrvaJitInfoTable *new_table = jit_info_table_copy_and_fix (table, chunk_pos);
		*table_ptr = new_table;
		full_barrier ();
		// Counted before the old table is handed over, because freeing that table decrements the
		// count.
		++domain->num_jit_info_tables;
		// Readers may still have the old table in hazard slot 0, so it cannot be freed directly.
		orva_thread_hazardous_free_or_queue (table, jit_info_table_free_hazardous, TRUE, FALSE);
		// The chunks have changed, so both the table and the chunk for this end must be looked up
		// again.
		goto restart;
	}

	/* The writer's own reads need no hazard protection: it holds the lock. */
	int pos = 0, num = chunk->num_elements;
	// An entry with an equal end stays in front, so new code placed where old code was removed
	// lands after the tombstone.
	while (pos < num && jit_info_end (chunk->data [pos]) <= end)
		++pos;

	/* Grow by duplicating the last entry, then shift up from the top: a reader sees every
	 * entry in order, at worst one twice. */
	if (num > 0)
		chunk->data [num] = chunk->data [num - 1];
	else
		chunk->data [0] = ji;
	// The copied slot must be visible before the count that lets readers reach it.
	full_barrier ();
	chunk->num_elements = num + 1;

	// Inserting B into [A, C] goes through [A, C, C] to [A, B, C]. Shifting upward from the bottom
	// instead would overwrite entries before they were copied.
	for (int i = num - 1; i >= pos; --i) {
		// Each copy must be visible before its source slot is overwritten, or a reader could miss
		// that entry.
		full_barrier ();
		chunk->data [i + 1] = chunk->data [i];
	}
	full_barrier ();
	chunk->data [pos] = ji;

	// If ji became the last entry, this raises the bound by which the chunk is chosen.
	chunk->last_code_end = jit_info_end (chunk->data [chunk->num_elements - 1]);
}

extern "C" void
orva_jit_info_table_add (OrvaDomain *domain, OrvaJitInfo *ji)
{
	// A record without a method would look like a tombstone and lookups would skip it.
	orvaeg_assert (ji->d.method != NULL);

	EnterCriticalSection (&domain->lock);
	jit_info_table_add (domain, &domain->jit_info_table, ji);
	LeaveCriticalSection (&domain->lock);
}

// Keeps the range of the removed record, so the chunk stays sorted and its last end stays valid
// without moving an entry.
static OrvaJitInfo *
jit_info_make_tombstone (OrvaJitInfo *ji)
{
	OrvaJitInfo *tombstone = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
	tombstone->code_start = ji->code_start;
	tombstone->code_size = ji->code_size;
	return tombstone;
}

static void
jit_info_free_record (gpointer p)
{
	orvaeg_g_free (p);
}

// The record must be in the domain's current table: there is no "not found" result, and a missing
// one ends in a failed assertion.
extern "C" void
orva_jit_info_table_remove (OrvaDomain *domain, OrvaJitInfo *ji)
{
	EnterCriticalSection (&domain->lock);

	__atomic_fetch_add (&orva_jit_info_stats.jit_info_table_remove_count, 1, __ATOMIC_RELAXED);
	// Tells caches of earlier lookups that the address may no longer belong to this record.
	__atomic_fetch_add (&orva_jit_info_generation, 1, __ATOMIC_SEQ_CST);

	OrvaJitInfoTable *table = domain->jit_info_table;
	gint8 *start = (gint8 *) ji->code_start;
	// Searching by start finds the first chunk that ends above it. The record is in that chunk or
	// a later one, so the scan moves only forward.
	int chunk_pos = jit_info_table_index (table, start);
	OrvaJitInfoTableChunk *chunk = table->chunks [chunk_pos];
	int pos = 0;
	while (pos < chunk->num_elements && jit_info_end (chunk->data [pos]) <= start)
		++pos;

	for (;;) {
		orvaeg_assert (chunk_pos < table->num_chunks);
		chunk = table->chunks [chunk_pos];
		while (pos < chunk->num_elements) {
			if (chunk->data [pos] == ji)
				goto found;
			// Live code ranges do not overlap, so whatever lies between the start address and ji
			// must be a tombstone.
			orvaeg_assert (IS_JIT_INFO_TOMBSTONE (chunk->data [pos]));
			orvaeg_assert (jit_info_end (chunk->data [pos]) <= jit_info_end (ji));
			++pos;
		}
		++chunk_pos;
		pos = 0;
	}

found:
	orvaeg_assert (chunk->data [pos] == ji);
	// Replacing one pointer leaves count and positions alone, so concurrent readers see either the
	// record or the tombstone. Tables that share the chunk see the change too.
	chunk->data [pos] = jit_info_make_tombstone (ji);

	// Retired tables can still point at ji through chunks that were since replaced, so it waits in
	// the queue until jit_info_table_free finds at most one table left.
	if (domain->num_jit_info_tables > 1)
		domain->jit_info_free_queue = orvaeg_g_slist_prepend (domain->jit_info_free_queue, ji);
	else
		orva_thread_hazardous_free_or_queue (ji, jit_info_free_record, TRUE, FALSE);

	LeaveCriticalSection (&domain->lock);
}

// Registers the code range from start up to, but not including, end. The root domain must exist
// already.
extern "C" void
orva_jit_info_add_aot_module (OrvaImage *image, gpointer start, gpointer end)
{
	OrvaDomain *domain = orva_get_root_domain ();
	orvaeg_assert (domain);

	EnterCriticalSection (&domain->lock);
	// The module table is created with the first module; lookups treat a missing one as no match.
	if (!domain->aot_modules) {
		domain->aot_modules = orva_jit_info_table_new (domain);
		// Counted like any other table, because jit_info_table_free will subtract it again.
		++domain->num_jit_info_tables;
	}
	OrvaJitInfo *ji = (OrvaJitInfo *) orvaeg_malloc0 (ORVA_SIZEOF_JIT_INFO);
	// The image shares storage with d.method, so a null image would make this entry look like a
	// tombstone.
	ji->d.image = image;
	ji->code_start = start;
	ji->code_size = (int) ((gint8 *) end - (gint8 *) start);
	jit_info_table_add (domain, (OrvaJitInfoTable *volatile *) &domain->aot_modules, ji);
	LeaveCriticalSection (&domain->lock);
}

extern "C" void
orva_install_jit_info_find_in_aot (OrvaJitInfoFindInAot func)
{
	jit_info_find_in_aot_func = func;
}

extern "C" gpointer
orva_jit_info_get_code_start (OrvaJitInfo *ji)
{
	return ji->code_start;
}

extern "C" int
orva_jit_info_get_code_size (OrvaJitInfo *ji)
{
	return ji->code_size;
}

extern "C" OrvaMethod *
orva_jit_info_get_method (OrvaJitInfo *ji)
{
	// Async records must not be asked for a method; callers have to check the flag first.
	orvaeg_assert (!ji->async);
	return ji->d.method;
}

extern "C" OrvaGenericJitInfo *
orva_jit_info_get_generic_jit_info (OrvaJitInfo *ji)
{
	if (!ji->has_generic_jit_info)
		return NULL;
	// The optional sections follow the clauses in a fixed order: generic info, hole table, arch EH
	// info, CAS info. Each takes up space only if its flag is set, so the flags and num_clauses
	// must be final before any section is located.
	return (OrvaGenericJitInfo *) &ji->clauses [ji->num_clauses];
}

extern "C" OrvaGenericSharingContext *
orva_jit_info_get_generic_sharing_context (OrvaJitInfo *ji)
{
	OrvaGenericJitInfo *gi = orva_jit_info_get_generic_jit_info (ji);
	return gi ? gi->generic_sharing_context : NULL;
}

extern "C" void
orva_jit_info_set_generic_sharing_context (OrvaJitInfo *ji, OrvaGenericSharingContext *gsctx)
{
	OrvaGenericJitInfo *gi = orva_jit_info_get_generic_jit_info (ji);
	// The section must have been reserved when the record was laid out; it cannot be added here.
	orvaeg_assert (gi);
	gi->generic_sharing_context = gsctx;
}

/* Where the hole table sits (or would sit). */
static char *
jit_info_holes_addr (OrvaJitInfo *ji)
{
	char *p = (char *) &ji->clauses [ji->num_clauses];
	if (ji->has_generic_jit_info)
		p += sizeof (OrvaGenericJitInfo);
	return p;
}

static char *
jit_info_arch_eh_addr (OrvaJitInfo *ji)
{
	char *p = jit_info_holes_addr (ji);
	if (ji->has_try_block_holes) {
		OrvaTryBlockHoleTableJitInfo *table = (OrvaTryBlockHoleTableJitInfo *) p;
		// The hole table varies in length, so num_holes must be set before a later section is
		// located. Three holes take 4 + 3 * 8 = 28 bytes.
		p += offsetof (OrvaTryBlockHoleTableJitInfo, holes) + sizeof (OrvaTryBlockHole) * table->num_holes;
	}
	return p;
}

extern "C" OrvaTryBlockHoleTableJitInfo *
orva_jit_info_get_try_block_hole_table_info (OrvaJitInfo *ji)
{
	if (!ji->has_try_block_holes)
		return NULL;
	return (OrvaTryBlockHoleTableJitInfo *) jit_info_holes_addr (ji);
}

extern "C" OrvaArchEHJitInfo *
orva_jit_info_get_arch_eh_info (OrvaJitInfo *ji)
{
	if (!ji->has_arch_eh_info)
		return NULL;
	return (OrvaArchEHJitInfo *) jit_info_arch_eh_addr (ji);
}

extern "C" gpointer
orva_jit_info_get_cas_info (OrvaJitInfo *ji)
{
	if (!ji->cas_inited)
		return NULL;
	// CAS info comes last, so the arch EH section is skipped too when the record has one.
	char *p = jit_info_arch_eh_addr (ji);
	if (ji->has_arch_eh_info)
		p += sizeof (OrvaArchEHJitInfo);
	return p;
}

static guint
jit_code_hash_hash (gpointer key)
{
	// Drops the low three bits, which alignment tends to leave equal: 0x1008 hashes to 0x201.
	return (guint) (gsize) key >> 3;
}

static gpointer
jit_code_hash_key (gpointer value)
{
	return ((OrvaJitInfo *) value)->d.method;
}

// The chain link lives inside the record, so a record can be in just one such hash table at a
// time.
static gpointer *
jit_code_hash_next (gpointer value)
{
	return (gpointer *) &((OrvaJitInfo *) value)->next_jit_code_hash;
}

// Sets up a table keyed by method, whose values are the records themselves.
extern "C" void
orva_jit_code_hash_init (OrvaInternalHashTable *jit_code_hash)
{
	orva_internal_hash_table_init (jit_code_hash, jit_code_hash_hash, jit_code_hash_key, jit_code_hash_next);
}
