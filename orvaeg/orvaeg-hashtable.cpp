/*
 * The general-purpose hash table: separate chains, new nodes at the head of their chain,
 * bucket counts from a table of spaced primes. Its iteration order and growth points are
 * relied upon by many callers; change neither lightly.
 */
#include "orvaeg.h"

#include <math.h>

// Maps pointer keys to pointer values through caller-supplied hash and equality functions.
// Insertion first checks whether the table should grow, then searches one chain and either updates
// the matching node or links a new one. Lookups walk the same chain, and removals unlink through
// drop_node, which keeps the entry count right and runs the destroy functions when asked.
// Whole-table walks go bucket by bucket from index 0 and along each chain, so they share one
// order. The primes must stay ascending, since the size search takes the first that is large
// enough.
static const guint prime_tbl [] = {
	11,
	19,
	37,
	73,
	109,
	163,
	251,
	367,
	557,
	823,
	1237,
	1861,
	2777,
	4177,
	6247,
	9371,
	14057,
	21089,
	31627,
	47431,
	71143,
	106721,
	160073,
	240101,
	360163,
	540217,
	810343,
	1215497,
	1823231,
	2734867,
	4102283,
	6153409,
	9230113,
	13845163,
};

static const gint32 kInitialBuckets = 11;

/* Only odd candidates get here; the bound skips the last divisor below the root, which is
 * fine for bucket sizing. */
static gboolean
test_prime (guint n)
{
	guint top = (guint) sqrt ((double) n);
	for (guint d = 3; d < top; d += 2) {
		if (n % d == 0)
			return FALSE;
	}
	return TRUE;
}

static guint
calc_prime (guint x)
{
	// Starts at the odd number one or two below x, so the result may be slightly smaller than x:
	// 20000000 starts at 19999999. If the search reaches the limit, x itself is returned, prime or
	// not.
	for (guint n = (x & ~1u) - 1;; n += 2) {
		if (n >= 2147483647u)
			return x;
		if (test_prime (n))
			return n;
	}
}

// Returns the first table entry not below x, so 0 to 11 give 11 and 41 gives 73. Larger requests
// than the last entry are searched for by calc_prime.
extern "C" guint
orvaeg_g_spaced_primes_closest (guint x)
{
	for (size_t i = 0; i < G_N_ELEMENTS (prime_tbl); i++) {
		if (x <= prime_tbl [i])
			return prime_tbl [i];
	}
	return calc_prime (x);
}

extern "C" OrvaegHashTable *
orvaeg_g_hash_table_new (OrvaegHashFunc hash_func,
        OrvaegEqualFunc key_equal_func)
{
	// Zeroed memory supplies the empty entry count and the absent destroy functions, so a plain
	// table releases neither keys nor values.
	OrvaegHashTable *hash = (OrvaegHashTable *) orvaeg_malloc0 (sizeof (OrvaegHashTable));
	hash->hash_fn = hash_func ? hash_func : orvaeg_g_direct_hash;
	hash->equal_fn = key_equal_func ? key_equal_func : orvaeg_g_direct_equal;
	hash->bucket_count = kInitialBuckets;
	hash->last_rehash_size = kInitialBuckets;
	hash->buckets =
	        (OrvaegHashNode **) orvaeg_malloc0 (sizeof (OrvaegHashNode *) * kInitialBuckets);
	return hash;
}

extern "C" OrvaegHashTable *
orvaeg_g_hash_table_new_full (OrvaegHashFunc hash_func,
        OrvaegEqualFunc key_equal_func,
        OrvaegDestroyNotify key_destroy_func,
        OrvaegDestroyNotify value_destroy_func)
{
	OrvaegHashTable *hash = orvaeg_g_hash_table_new (hash_func, key_equal_func);
	hash->key_destroy = key_destroy_func;
	hash->value_destroy = value_destroy_func;
	return hash;
}

// The hash is recomputed on each search and rehash instead of being stored in the node. A key must
// therefore not change in a way that alters its hash while it is in the table, or it will be
// looked for in the wrong chain.
static inline guint
bucket_of (OrvaegHashTable *hash, gconstpointer key)
{
	return (guint) hash->hash_fn (key) % (guint) hash->bucket_count;
}

static void
do_rehash (OrvaegHashTable *hash)
{
	gint32 old_count = hash->bucket_count;
	OrvaegHashNode **old = hash->buckets;

	// Records the bucket count being left behind, not the entry count. The next growth point is
	// measured from it.
	hash->last_rehash_size = old_count;
	hash->bucket_count = (gint32) orvaeg_g_spaced_primes_closest ((guint) hash->entry_count);
	hash->buckets =
	        (OrvaegHashNode **) orvaeg_malloc0 (sizeof (OrvaegHashNode *) * hash->bucket_count);

	for (gint32 i = 0; i < old_count; i++) {
		OrvaegHashNode *node = old [i];
		while (node) {
			// Saved first because relinking overwrites node->next. Nodes are moved, not copied,
			// and pushing at the head reverses those from one chain that meet again in a new one.
			OrvaegHashNode *next = node->next;
			guint b = bucket_of (hash, node->key);
			node->next = hash->buckets [b];
			hash->buckets [b] = node;
			node = next;
		}
	}
	orvaeg_g_free (old);
}

/* Grows once the entry count has drifted far enough from the size at the last rehash;
 * removals never make the test pass, so tables never shrink. */
static void
rehash_if_needed (OrvaegHashTable *hash)
{
	gint32 diff = ABS (hash->last_rehash_size - hash->entry_count);
	// A new table has 11 buckets and a last size of 11, so it needs a difference of 30 (22.5 >
	// 22), which is 41 entries. The insertion that finds 41 moves to 73 buckets and keeps 11 as
	// the last size; the next move comes at 206 entries, where 195 * 0.75 = 146.25 exceeds 146.
	if ((double) diff * 0.75 > (double) hash->bucket_count * 2)
		do_rehash (hash);
}

extern "C" void
orvaeg_g_hash_table_insert_replace (OrvaegHashTable *hash, gpointer key,
        gpointer value, gboolean replace)
{
	orvaeg_return_if_fail (hash != NULL);

	// Must come before the bucket is computed, since a rehash changes the bucket count and array.
	// It runs even if the key turns out to be present.
	rehash_if_needed (hash);

	guint b = bucket_of (hash, key);
	for (OrvaegHashNode *node = hash->buckets [b]; node; node = node->next) {
		if (hash->equal_fn (node->key, key)) {
			// Without replace the stored key stays and the one passed in is neither stored nor
			// released, so it remains the caller's. With replace the old key is released before
			// the new one takes its place.
			if (replace) {
				if (hash->key_destroy)
					hash->key_destroy (node->key);
				node->key = key;
			}
			// The old value is released before the new one is stored, so the new value must not
			// depend on the old one staying alive.
			if (hash->value_destroy)
				hash->value_destroy (node->value);
			node->value = value;
			return;
		}
	}

	OrvaegHashNode *node = (OrvaegHashNode *) orvaeg_malloc (sizeof (OrvaegHashNode));
	node->key = key;
	node->value = value;
	node->next = hash->buckets [b];
	hash->buckets [b] = node;
	hash->entry_count++;
}

static OrvaegHashNode *
find_node (OrvaegHashTable *hash, gconstpointer key)
{
	for (OrvaegHashNode *node = hash->buckets [bucket_of (hash, key)]; node; node = node->next) {
		if (hash->equal_fn (node->key, key))
			return node;
	}
	return NULL;
}

// NULL means either that the key is absent or that its stored value is NULL; the extended lookup
// tells these apart.
extern "C" gpointer
orvaeg_g_hash_table_lookup (OrvaegHashTable *hash, gconstpointer key)
{
	orvaeg_return_val_if_fail (hash != NULL, NULL);
	OrvaegHashNode *node = find_node (hash, key);
	return node ? node->value : NULL;
}

extern "C" gboolean
orvaeg_g_hash_table_lookup_extended (OrvaegHashTable *hash,
        gconstpointer key, gpointer *orig_key,
        gpointer *value)
{
	orvaeg_return_val_if_fail (hash != NULL, FALSE);
	OrvaegHashNode *node = find_node (hash, key);
	if (!node)
		return FALSE;
	// Both outputs are optional, and neither is written when the key is missing. The key returned
	// is the stored pointer, which may differ from the equal one passed in.
	if (orig_key)
		*orig_key = node->key;
	if (value)
		*value = node->value;
	return TRUE;
}

extern "C" guint
orvaeg_g_hash_table_size (OrvaegHashTable *hash)
{
	orvaeg_return_val_if_fail (hash != NULL, 0);
	return (guint) hash->entry_count;
}

// The callback must not remove the entry it is given or insert: node->next is read after it
// returns, and an insertion may replace the bucket array.
extern "C" void
orvaeg_g_hash_table_foreach (OrvaegHashTable *hash, OrvaegHFunc func,
        gpointer user_data)
{
	orvaeg_return_if_fail (hash != NULL);
	orvaeg_return_if_fail (func != NULL);
	for (gint32 i = 0; i < hash->bucket_count; i++) {
		for (OrvaegHashNode *node = hash->buckets [i]; node; node = node->next)
			func (node->key, node->value, user_data);
	}
}

extern "C" gpointer
orvaeg_g_hash_table_find (OrvaegHashTable *hash, OrvaegHRFunc predicate,
        gpointer user_data)
{
	orvaeg_return_val_if_fail (hash != NULL, NULL);
	orvaeg_return_val_if_fail (predicate != NULL, NULL);
	for (gint32 i = 0; i < hash->bucket_count; i++) {
		for (OrvaegHashNode *node = hash->buckets [i]; node; node = node->next) {
			// The first match in walk order ends the search. A NULL result can also be a matching
			// entry whose value is NULL.
			if (predicate (node->key, node->value, user_data))
				return node->value;
		}
	}
	return NULL;
}

/* Unlinks *slot's node, then releases key and value (so a destroy function that looks at
 * the table sees it consistent) and frees the node. */
static void
drop_node (OrvaegHashTable *hash, OrvaegHashNode **slot, gboolean destroy)
{
	OrvaegHashNode *node = *slot;
	*slot = node->next;
	hash->entry_count--;
	if (destroy) {
		if (hash->key_destroy)
			hash->key_destroy (node->key);
		if (hash->value_destroy)
			hash->value_destroy (node->value);
	}
	orvaeg_g_free (node);
}

static gboolean
remove_key (OrvaegHashTable *hash, gconstpointer key, gboolean destroy)
{
	// slot points at the link leading to the current node, either the bucket head or a previous
	// next field, so unlinking needs no special case for the head.
	OrvaegHashNode **slot = &hash->buckets [bucket_of (hash, key)];
	for (; *slot; slot = &(*slot)->next) {
		if (hash->equal_fn ((*slot)->key, key)) {
			drop_node (hash, slot, destroy);
			return TRUE;
		}
	}
	return FALSE;
}

extern "C" gboolean
orvaeg_g_hash_table_remove (OrvaegHashTable *hash, gconstpointer key)
{
	orvaeg_return_val_if_fail (hash != NULL, FALSE);
	return remove_key (hash, key, TRUE);
}

// Takes the entry out without calling the destroy functions, so the key and value become the
// caller's concern.
extern "C" gboolean
orvaeg_g_hash_table_steal (OrvaegHashTable *hash, gconstpointer key)
{
	orvaeg_return_val_if_fail (hash != NULL, FALSE);
	return remove_key (hash, key, FALSE);
}

extern "C" void
orvaeg_g_hash_table_remove_all (OrvaegHashTable *hash)
{
	orvaeg_return_if_fail (hash != NULL);
	/* Drops chain heads directly rather than by key lookup: an equality function that
     * does not find a key equal to itself would otherwise never empty the chain. */
	for (gint32 i = 0; i < hash->bucket_count; i++) {
		while (hash->buckets [i])
			drop_node (hash, &hash->buckets [i], TRUE);
	}
}

static guint
foreach_remove (OrvaegHashTable *hash, OrvaegHRFunc func, gpointer user_data,
        gboolean destroy)
{
	guint removed = 0;
	for (gint32 i = 0; i < hash->bucket_count; i++) {
		OrvaegHashNode **slot = &hash->buckets [i];
		// After a removal slot already holds the successor, so it advances only when an entry is
		// kept. The predicate must not insert, because a rehash would free the array slot may
		// point into.
		while (*slot) {
			if (func ((*slot)->key, (*slot)->value, user_data)) {
				drop_node (hash, slot, destroy);
				removed++;
			} else {
				slot = &(*slot)->next;
			}
		}
	}
	if (removed > 0)
		rehash_if_needed (hash);
	return removed;
}

extern "C" guint
orvaeg_g_hash_table_foreach_remove (OrvaegHashTable *hash, OrvaegHRFunc func,
        gpointer user_data)
{
	orvaeg_return_val_if_fail (hash != NULL, 0);
	orvaeg_return_val_if_fail (func != NULL, 0);
	return foreach_remove (hash, func, user_data, TRUE);
}

extern "C" guint
orvaeg_g_hash_table_foreach_steal (OrvaegHashTable *hash, OrvaegHRFunc func,
        gpointer user_data)
{
	orvaeg_return_val_if_fail (hash != NULL, 0);
	orvaeg_return_val_if_fail (func != NULL, 0);
	return foreach_remove (hash, func, user_data, FALSE);
}

static OrvaegList *
collect (OrvaegHashTable *hash, bool keys)
{
	OrvaegList *list = NULL;
	for (gint32 i = 0; i < hash->bucket_count; i++) {
		for (OrvaegHashNode *node = hash->buckets [i]; node; node = node->next)
			list = orvaeg_g_list_prepend (list, keys ? node->key : node->value);
	}
	// Prepending builds the list backwards, so reversing it restores the walk order. The elements
	// are the stored pointers themselves, so releasing an entry affects them too.
	return orvaeg_g_list_reverse (list);
}

extern "C" OrvaegList *
orvaeg_g_hash_table_get_keys (OrvaegHashTable *hash)
{
	return collect (hash, true);
}

extern "C" OrvaegList *
orvaeg_g_hash_table_get_values (OrvaegHashTable *hash)
{
	return collect (hash, false);
}

// Nothing is read from the table yet; the cleared next_node makes the first step begin at bucket
// 0.
extern "C" void
orvaeg_g_hash_table_iter_init (OrvaegHashTableIter *iter, OrvaegHashTable *hash)
{
	memset (iter, 0, sizeof (*iter));
	iter->table = hash;
	iter->slot_index = -1;
}

extern "C" gboolean
orvaeg_g_hash_table_iter_next (OrvaegHashTableIter *iter, gpointer *key,
        gpointer *value)
{
	// Once FALSE has been returned the iterator is finished and must be initialised again before
	// reuse.
	orvaeg_assert (iter->slot_index != -2);

	OrvaegHashTable *hash = iter->table;
	while (!iter->next_node) {
		if (iter->slot_index + 1 >= hash->bucket_count) {
			iter->slot_index = -2;
			return FALSE;
		}
		iter->slot_index++;
		iter->next_node = hash->buckets [iter->slot_index];
	}

	/* Step past the node before handing it out, so the caller may remove it. */
	OrvaegHashNode *node = iter->next_node;
	// Only the entry just returned may be removed. Removing the one saved here would leave the
	// iterator on a freed node, and an insertion that rehashes would upset its position.
	iter->next_node = node->next;
	if (key)
		*key = node->key;
	if (value)
		*value = node->value;
	return TRUE;
}

// Nodes stay linked in their buckets while the destroy functions run, unlike in drop_node, so
// those functions must not use the table.
extern "C" void
orvaeg_g_hash_table_destroy (OrvaegHashTable *hash)
{
	orvaeg_return_if_fail (hash != NULL);
	for (gint32 i = 0; i < hash->bucket_count; i++) {
		OrvaegHashNode *node = hash->buckets [i];
		while (node) {
			OrvaegHashNode *next = node->next;
			if (hash->key_destroy)
				hash->key_destroy (node->key);
			if (hash->value_destroy)
				hash->value_destroy (node->value);
			orvaeg_g_free (node);
			node = next;
		}
	}
	orvaeg_g_free (hash->buckets);
	orvaeg_g_free (hash);
}

extern "C" void
orvaeg_g_hash_table_print_stats (OrvaegHashTable *hash)
{
	gint32 max_chain = 0;
	gint32 max_index = -1;
	for (gint32 i = 0; i < hash->bucket_count; i++) {
		gint32 len = 0;
		for (OrvaegHashNode *node = hash->buckets [i]; node; node = node->next)
			len++;
		// The strict comparison reports the first of equally long chains. An empty table prints
		// length 0 at -1.
		if (len > max_chain) {
			max_chain = len;
			max_index = i;
		}
	}
	orvaeg_g_print ("Size: %d Table Size: %d Max Chain Length: %d at %d\n", hash->entry_count,
	        hash->bucket_count, max_chain, max_index);
}

// The result is only as wide as guint, so different pointers may share a hash;
// orvaeg_g_direct_equal compares the whole pointers.
extern "C" guint
orvaeg_g_direct_hash (gconstpointer v1)
{
	return GPOINTER_TO_UINT (v1);
}

extern "C" gboolean
orvaeg_g_direct_equal (gconstpointer v1, gconstpointer v2)
{
	return v1 == v2;
}

// The key is a pointer to a gint32, which must stay readable and unchanged while stored.
extern "C" guint
orvaeg_g_int_hash (gconstpointer v1)
{
	return (guint) * (const gint32 *) v1;
}

extern "C" gboolean
orvaeg_g_int_equal (gconstpointer v1, gconstpointer v2)
{
	return *(const gint32 *) v1 == *(const gint32 *) v2;
}

extern "C" guint
orvaeg_g_str_hash (gconstpointer v1)
{
	const signed char *p = (const signed char *) v1;
	if (*p == 0)
		return 0;
	/* The first byte takes no part; the terminating NUL does (it multiplies once more). */
	guint32 h = 0;
	do {
		p++;
		// For "ab" the steps are 0 - 98 = -98, then -98 * 31 - 0 = -3038, which wraps to
		// 4294964258. "xb" hashes the same, and one-byte strings give 0; the signed read makes
		// bytes above 127 count as negative.
		h = h * 31 - (guint32) (gint32) *p;
	} while (*p != 0);
	return h;
}

extern "C" gboolean
orvaeg_g_str_equal (gconstpointer v1, gconstpointer v2)
{
	return strcmp ((const char *) v1, (const char *) v2) == 0;
}
