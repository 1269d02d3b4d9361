/*
 * orvaeg-hashtable.h: the general-purpose map (separately chained, prime bucket counts)
 * and the standard hash and equality functions.
 * Included by orvaeg.h; do not include directly.
 *
 * Not thread-safe: every owner guards its tables with its own lock.
 */
#ifndef ORVAEG_HASHTABLE_H
#define ORVAEG_HASHTABLE_H

/* Defines the map's node, table and iterator layouts and the calls that work on them. A table is
   created with its hash and equality functions, and optionally with destroy functions that release
   keys and values as entries are dropped or overwritten. Keys the equality function calls equal
   must also hash equally, or a lookup may search the wrong chain. Entries are reached by key, by
   callback or through an iterator, and the table is destroyed last. */
ORVAEG_BEGIN_DECLS

typedef guint (*OrvaegHashFunc) (gconstpointer key);
/* The table passes its stored key first and the key being searched for second, so a function that
   treats the two differently can rely on the order. */
typedef gboolean (*OrvaegEqualFunc) (gconstpointer stored_key, gconstpointer probe_key);
typedef void (*OrvaegHFunc) (gpointer key, gpointer value, gpointer user_data);
/* A true result selects the entry: orvaeg_g_hash_table_find stops there, while the foreach_remove
   and foreach_steal calls take it out. */
typedef gboolean (*OrvaegHRFunc) (gpointer key, gpointer value, gpointer user_data);

typedef struct _OrvaegHashNode OrvaegHashNode;
struct _OrvaegHashNode {
	gpointer key;
	gpointer value;
	OrvaegHashNode *next;
};

typedef struct {
	OrvaegHashFunc hash_fn;
	OrvaegEqualFunc equal_fn;
	OrvaegHashNode **buckets;
	gint32 bucket_count;
	gint32 entry_count;
	/* The bucket count before the latest rehash, or the initial count if there has been none;
	   growth is judged by how far entry_count is from it. */
	gint32 last_rehash_size;
	/* Either destroy function may be NULL, in which case that half of an entry is not released. */
	OrvaegDestroyNotify value_destroy;
	OrvaegDestroyNotify key_destroy;
} OrvaegHashTable;

/* Caller-allocated; the table never frees it. */
typedef struct {
	OrvaegHashTable *table;
	gint32 slot_index; /* -1 before the first step, -2 after the end */
	/* The entry to return next, or NULL when the following bucket has to be examined. */
	OrvaegHashNode *next_node;
} OrvaegHashTableIter;

OrvaegHashTable *orvaeg_g_hash_table_new (OrvaegHashFunc hash_func, OrvaegEqualFunc key_equal_func);
OrvaegHashTable *orvaeg_g_hash_table_new_full (OrvaegHashFunc hash_func,
        OrvaegEqualFunc key_equal_func,
        OrvaegDestroyNotify key_destroy_func,
        OrvaegDestroyNotify value_destroy_func);
void orvaeg_g_hash_table_insert_replace (OrvaegHashTable *hash, gpointer key, gpointer value,
        gboolean replace);
gpointer orvaeg_g_hash_table_lookup (OrvaegHashTable *hash, gconstpointer key);
gboolean orvaeg_g_hash_table_lookup_extended (OrvaegHashTable *hash, gconstpointer key,
        gpointer *orig_key, gpointer *value);
guint orvaeg_g_hash_table_size (OrvaegHashTable *hash);
void orvaeg_g_hash_table_foreach (OrvaegHashTable *hash, OrvaegHFunc func, gpointer user_data);
gpointer orvaeg_g_hash_table_find (OrvaegHashTable *hash, OrvaegHRFunc predicate,
        gpointer user_data);
gboolean orvaeg_g_hash_table_remove (OrvaegHashTable *hash, gconstpointer key);
gboolean orvaeg_g_hash_table_steal (OrvaegHashTable *hash, gconstpointer key);
void orvaeg_g_hash_table_remove_all (OrvaegHashTable *hash);
guint orvaeg_g_hash_table_foreach_remove (OrvaegHashTable *hash, OrvaegHRFunc func,
        gpointer user_data);
guint orvaeg_g_hash_table_foreach_steal (OrvaegHashTable *hash, OrvaegHRFunc func,
        gpointer user_data);
OrvaegList *orvaeg_g_hash_table_get_keys (OrvaegHashTable *hash);
OrvaegList *orvaeg_g_hash_table_get_values (OrvaegHashTable *hash);
void orvaeg_g_hash_table_iter_init (OrvaegHashTableIter *iter, OrvaegHashTable *hash);
gboolean orvaeg_g_hash_table_iter_next (OrvaegHashTableIter *iter, gpointer *key,
        gpointer *value);
void orvaeg_g_hash_table_destroy (OrvaegHashTable *hash);
void orvaeg_g_hash_table_print_stats (OrvaegHashTable *hash);

/* Both macros overwrite the value of an existing entry. They differ in the key: insert keeps the
   stored one, replace releases it and stores the new one. */
#define orvaeg_g_hash_table_insert(h, k, v) orvaeg_g_hash_table_insert_replace ((h), (k), (v), FALSE)
#define orvaeg_g_hash_table_replace(h, k, v) orvaeg_g_hash_table_insert_replace ((h), (k), (v), TRUE)

guint orvaeg_g_spaced_primes_closest (guint x);

guint orvaeg_g_direct_hash (gconstpointer v1);
gboolean orvaeg_g_direct_equal (gconstpointer v1, gconstpointer v2);
guint orvaeg_g_int_hash (gconstpointer v1);
gboolean orvaeg_g_int_equal (gconstpointer v1, gconstpointer v2);
guint orvaeg_g_str_hash (gconstpointer v1);
gboolean orvaeg_g_str_equal (gconstpointer v1, gconstpointer v2);

ORVAEG_END_DECLS

#endif /* ORVAEG_HASHTABLE_H */
