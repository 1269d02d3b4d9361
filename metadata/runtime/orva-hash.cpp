/*
 * orva-hash.cpp: a chained hash table whose record, buckets and nodes are collector memory, so
 * the keys and values it holds stay alive while the table is reachable. Callers serialise
 * access; only the rebuild takes a lock, the collector's, so no collection sees nodes moving.
 */
#include <stdio.h>

#include "metadata/gc/gc-services.h"

// Keys map to values through an array of singly linked chains, with new nodes put at the head of
// their chain. Insertions and removals share one path each for rebuilding and for destroy
// callbacks, and lookups walk a single chain. The bucket count changes only in a rebuild, which
// relinks the existing nodes into a new array, so any bucket index or chain position held across
// an insertion may be stale. Callbacks that run during a walk must therefore not add or remove
// entries.
typedef struct _Slot Slot;
struct _Slot {
	gpointer key;
	gpointer value;
	Slot *next;
};

struct _OrvaGHashTable {
	OrvaegHashFunc hash_func;
	OrvaegEqualFunc key_equal_func;
	Slot **table;
	int table_size;
	int in_use;
	int threshold;
	// Starts equal to table_size; do_rehash then sets it to the bucket count being left. rehash
	// measures in_use against it.
	int last_rehash;
	OrvaegDestroyNotify value_destroy_func;
	OrvaegDestroyNotify key_destroy_func;
	OrvaGHashGCType gc_type;
};

static inline guint
bucket_of (OrvaGHashTable *hash, gconstpointer key, int size)
{
	// Unsigned arithmetic keeps the index in 0..size-1. A hash of 0xFFFFFFFF with 11 buckets gives
	// 3, where a signed -1 would give -1.
	return ((guint) hash->hash_func (key)) % (guint) size;
}

extern "C" OrvaGHashTable *
orva_g_hash_table_new_type (OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func, OrvaGHashGCType type)
{
	// The code relies on this memory being zeroed: in_use must start at 0 and the destroy
	// callbacks at NULL, as they are not set here.
	OrvaGHashTable *hash = (OrvaGHashTable *) orva_gc_alloc_fixed (sizeof (OrvaGHashTable), NULL);
	hash->hash_func = hash_func ? hash_func : orvaeg_g_direct_hash;
	hash->key_equal_func = key_equal_func ? key_equal_func : orvaeg_g_direct_equal;
	hash->table_size = (int) orvaeg_g_spaced_primes_closest (1);
	// Each bucket must start as NULL, since that is what ends a chain walk.
	hash->table = (Slot **) orva_gc_alloc_fixed (sizeof (Slot *) * hash->table_size, NULL);
	hash->last_rehash = hash->table_size;
	hash->gc_type = type;
	return hash;
}

extern "C" OrvaGHashTable *
orva_g_hash_table_new (OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func)
{
	return orva_g_hash_table_new_type (hash_func, key_equal_func, ORVA_HASH_CONSERVATIVE_GC);
}

extern "C" OrvaGHashTable *
orva_g_hash_table_new_full (OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func,
        OrvaegDestroyNotify key_destroy_func, OrvaegDestroyNotify value_destroy_func)
{
	OrvaGHashTable *hash = orva_g_hash_table_new_type (hash_func, key_equal_func, ORVA_HASH_CONSERVATIVE_GC);
	hash->key_destroy_func = key_destroy_func;
	hash->value_destroy_func = value_destroy_func;
	return hash;
}

typedef struct {
	OrvaGHashTable *hash;
	int new_size;
	Slot **table;
} RehashData;

// Runs with the collector's lock held and moves each node from the old array to the new one. Nodes
// are relinked, not copied, so Slot addresses stay valid, but the order within a chain can change.
// The key's hash_func is called here too, under that lock.
static void *
do_rehash (void *_data)
{
	RehashData *data = (RehashData *) _data;
	OrvaGHashTable *hash = data->hash;
	Slot **old_table = hash->table;
	int old_size = hash->table_size;

	hash->last_rehash = old_size;
	hash->table_size = data->new_size;
	hash->table = data->table;
	for (int i = 0; i < old_size; i++) {
		Slot *next;
		for (Slot *s = old_table [i]; s; s = next) {
			// Saved first, because pushing the node onto its new chain overwrites s->next.
			next = s->next;
			guint b = bucket_of (hash, s->key, hash->table_size);
			s->next = hash->table [b];
			hash->table [b] = s;
		}
	}
	return old_table;
}

static void
rehash (OrvaGHashTable *hash)
{
	// The threshold test comes first; the drift test below must pass as well before anything is
	// rebuilt.
	if (!(hash->in_use >= hash->threshold))
		return;
	int diff = hash->last_rehash - hash->in_use;
	// The distance counts in both directions. With table_size and last_rehash both 11, 40 entries
	// give 29 * 0.75 = 21.75, which is not above 22, while 41 entries give 22.5 and trigger a
	// rebuild.
	if (diff < 0)
		diff = -diff;
	/* Rebuild only when the table has drifted far from the size it was last built for. */
	if (!((double) diff * 0.75 > (double) hash->table_size * 2))
		return;

	RehashData data;
	data.hash = hash;
	data.new_size = (int) orvaeg_g_spaced_primes_closest (hash->in_use);
	// Allocated before the lock is taken, so the locked part only relinks nodes.
	data.table = (Slot **) orva_gc_alloc_fixed (sizeof (Slot *) * data.new_size, NULL);
	orva_gc_invoke_with_gc_lock (do_rehash, &data);
}

extern "C" guint
orva_g_hash_table_size (OrvaGHashTable *hash)
{
	orvaeg_return_val_if_fail (hash != NULL, 0);
	return hash->in_use;
}

// NULL means either a missing key or a stored NULL value; orva_g_hash_table_lookup_extended tells
// the two apart.
extern "C" gpointer
orva_g_hash_table_lookup (OrvaGHashTable *hash, gconstpointer key)
{
	gpointer orig_key, value;
	if (orva_g_hash_table_lookup_extended (hash, key, &orig_key, &value))
		return value;
	return NULL;
}

extern "C" gboolean
orva_g_hash_table_lookup_extended (OrvaGHashTable *hash, gconstpointer key, gpointer *orig_key, gpointer *value)
{
	orvaeg_return_val_if_fail (hash != NULL, FALSE);
	guint b = bucket_of (hash, key, hash->table_size);
	for (Slot *s = hash->table [b]; s; s = s->next) {
		if (hash->key_equal_func (s->key, key)) {
			// Either out pointer may be NULL when the caller does not want that part. On a miss
			// neither is written.
			if (orig_key)
				*orig_key = s->key;
			if (value)
				*value = s->value;
			return TRUE;
		}
	}
	return FALSE;
}

extern "C" void
orva_g_hash_table_foreach (OrvaGHashTable *hash, OrvaegHFunc func, gpointer user_data)
{
	orvaeg_return_if_fail (hash != NULL);
	orvaeg_return_if_fail (func != NULL);
	for (int i = 0; i < hash->table_size; i++)
		for (Slot *s = hash->table [i]; s; s = s->next)
			func (s->key, s->value, user_data);
}

// Returns the value of the first match in bucket order, which is not insertion order. NULL also
// comes back when the matching entry holds a NULL value.
extern "C" gpointer
orva_g_hash_table_find (OrvaGHashTable *hash, OrvaegHRFunc predicate, gpointer user_data)
{
	orvaeg_return_val_if_fail (hash != NULL, NULL);
	orvaeg_return_val_if_fail (predicate != NULL, NULL);
	for (int i = 0; i < hash->table_size; i++)
		for (Slot *s = hash->table [i]; s; s = s->next)
			if (predicate (s->key, s->value, user_data))
				return s->value;
	return NULL;
}

// Updates the entry whose key compares equal, or adds a new one. The replace flag decides only
// which key object stays in the table: the stored one or the one passed in.
static void
insert_replace (OrvaGHashTable *hash, gpointer key, gpointer value, gboolean replace)
{
	orvaeg_return_if_fail (hash != NULL);
	// Must come before the bucket is computed, because a rebuild changes table_size and with it
	// the key's index.
	rehash (hash);

	guint b = bucket_of (hash, key, hash->table_size);
	for (Slot *s = hash->table [b]; s; s = s->next) {
		if (hash->key_equal_func (s->key, key)) {
			if (replace) {
				// The old key is destroyed before the new one takes its place, so the key passed
				// in must not depend on the old one.
				if (hash->key_destroy_func)
					hash->key_destroy_func (s->key);
				s->key = key;
			}
			if (hash->value_destroy_func)
				hash->value_destroy_func (s->value);
			s->value = value;
			return;
		}
	}
	Slot *s = (Slot *) orva_gc_alloc_fixed (sizeof (Slot), NULL);
	s->key = key;
	s->value = value;
	s->next = hash->table [b];
	hash->table [b] = s;
	hash->in_use++;
}

extern "C" void
orva_g_hash_table_insert (OrvaGHashTable *hash, gpointer key, gpointer value)
{
	insert_replace (hash, key, value, FALSE);
}

extern "C" void
orva_g_hash_table_replace (OrvaGHashTable *hash, gpointer key, gpointer value)
{
	insert_replace (hash, key, value, TRUE);
}

static void
destroy_entry (OrvaGHashTable *hash, Slot *s)
{
	if (hash->key_destroy_func)
		hash->key_destroy_func (s->key);
	if (hash->value_destroy_func)
		hash->value_destroy_func (s->value);
}

extern "C" gboolean
orva_g_hash_table_remove (OrvaGHashTable *hash, gconstpointer key)
{
	orvaeg_return_val_if_fail (hash != NULL, FALSE);
	guint b = bucket_of (hash, key, hash->table_size);
	Slot *last = NULL;
	for (Slot *s = hash->table [b]; s; s = s->next) {
		if (hash->key_equal_func (s->key, key)) {
			// The callbacks run while the node is still linked, and s->next is read afterwards, so
			// they must leave the table alone.
			destroy_entry (hash, s);
			if (last)
				last->next = s->next;
			else
				hash->table [b] = s->next;
			hash->in_use--;
			return TRUE;
		}
		last = s;
	}
	return FALSE;
}

// Removes the entries for which func returns true and gives back how many there were.
extern "C" guint
orva_g_hash_table_foreach_remove (OrvaGHashTable *hash, OrvaegHRFunc func, gpointer user_data)
{
	orvaeg_return_val_if_fail (hash != NULL, 0);
	orvaeg_return_val_if_fail (func != NULL, 0);
	guint count = 0;
	for (int i = 0; i < hash->table_size; i++) {
		Slot *last = NULL;
		for (Slot *s = hash->table [i]; s;) {
			if (func (s->key, s->value, user_data)) {
				Slot *n = s->next;
				destroy_entry (hash, s);
				if (last)
					last->next = n;
				else
					hash->table [i] = n;
				hash->in_use--;
				count++;
				s = n;
			} else {
				// Only a kept node becomes the predecessor. After a removal last stays put, so a
				// run of removed nodes is bridged correctly.
				last = s;
				s = s->next;
			}
		}
	}
	// Left until the walk is over, as a rebuild would move nodes between buckets under it.
	if (count > 0)
		rehash (hash);
	return count;
}

// Runs the destroy callbacks once per entry but leaves the chains and in_use as they were, so the
// table must not be used afterwards.
extern "C" void
orva_g_hash_table_destroy (OrvaGHashTable *hash)
{
	orvaeg_return_if_fail (hash != NULL);
	for (int i = 0; i < hash->table_size; i++)
		for (Slot *s = hash->table [i]; s; s = s->next)
			destroy_entry (hash, s);
}

extern "C" void
orva_g_hash_table_print_stats (OrvaGHashTable *hash)
{
	orvaeg_return_if_fail (hash != NULL);
	int max_chain = 0;
	for (int i = 0; i < hash->table_size; i++) {
		int chain = 0;
		for (Slot *s = hash->table [i]; s; s = s->next)
			chain++;
		if (chain > max_chain)
			max_chain = chain;
	}
	// Three entries in buckets 3, 1 and 3 print a size of 3 and a longest chain of 2.
	printf ("Size: %d Table Size: %d Max Chain Length: %d\n", hash->in_use, hash->table_size, max_chain);
}
