/* Intrusive chained hash table. */
#include "orva-internal-hash.h"

#define INITIAL_SIZE 11

void
orva_internal_hash_table_init (OrvaInternalHashTable *table, OrvaInternalHashKeyFunc hash_func,
        OrvaInternalHashKeyExtractFunc key_extract,
        OrvaInternalHashNextValueFunc next_value)
{
	table->hash_func = hash_func;
	table->key_extract = key_extract;
	table->next_value = next_value;
	table->size = INITIAL_SIZE;
	table->num_entries = 0;
	// Zeroed memory makes each bucket an empty chain.
	table->table = (gpointer *) orvaeg_malloc0 (sizeof (gpointer) * INITIAL_SIZE);
}

// Frees the bucket array only; the values belong to the caller. The NULL makes later lookups and
// removals fail their assertion.
void
orva_internal_hash_table_destroy (OrvaInternalHashTable *table)
{
	orvaeg_g_free (table->table);
	table->table = NULL;
}

static inline guint
bucket_of (OrvaInternalHashTable *table, gpointer key, guint size)
{
	return table->hash_func (key) % size;
}

// Keys are compared by pointer, not content: two equal strings at different addresses are
// different keys, even if hash_func gives them the same hash.
gpointer
orva_internal_hash_table_lookup (OrvaInternalHashTable *table, gpointer key)
{
	orvaeg_assert (table->table != NULL);
	gpointer value = table->table [bucket_of (table, key, (guint) table->size)];
	while (value) {
		if (table->key_extract (value) == key)
			return value;
		value = *(table->next_value (value));
	}
	return NULL;
}

static void
rehash (OrvaInternalHashTable *table)
{
	// Sized by the entry count, which brings the chains back to about one value per bucket.
	guint new_size = orvaeg_g_spaced_primes_closest ((guint) table->num_entries);
	gpointer *new_table = (gpointer *) orvaeg_malloc0 (sizeof (gpointer) * new_size);

	for (gint i = 0; i < table->size; ++i) {
		gpointer value = table->table [i];
		while (value) {
			gpointer *link = table->next_value (value);
			// Saved first, because the value's only link is about to be redirected into its new
			// chain.
			gpointer next = *link;
			guint b = bucket_of (table, table->key_extract (value), new_size);
			*link = new_table [b];
			new_table [b] = value;
			value = next;
		}
	}
	orvaeg_g_free (table->table);
	table->table = new_table;
	table->size = (gint) new_size;
}

void
orva_internal_hash_table_insert (OrvaInternalHashTable *table, gpointer key, gpointer value)
{
	// The key passed must be the one the value yields, since rehash and remove find the bucket
	// through key_extract and the key alone.
	orvaeg_assert (table->key_extract (value) == key);
	orvaeg_assert (*(table->next_value (value)) == NULL);
	orvaeg_assert (orva_internal_hash_table_lookup (table, key) == NULL);

	// The new value becomes the head of its chain, so no walk to the end is needed.
	guint b = bucket_of (table, key, (guint) table->size);
	*(table->next_value (value)) = table->table [b];
	table->table [b] = value;
	// Growth starts at an average of three values per bucket: with the initial 11 buckets, the
	// 33rd insert triggers a rehash.
	++table->num_entries;
	if (table->num_entries >= table->size * 3)
		rehash (table);
}

void
orva_internal_hash_table_remove (OrvaInternalHashTable *table, gpointer key)
{
	orvaeg_assert (table->table != NULL);
	// link addresses whichever pointer leads to the current value, the bucket slot or the previous
	// value's link, so unlinking the head needs no special case.
	gpointer *link = &table->table [bucket_of (table, key, (guint) table->size)];
	while (*link) {
		gpointer value = *link;
		if (table->key_extract (value) == key) {
			*link = *(table->next_value (value));
			--table->num_entries;
			return;
		}
		link = table->next_value (value);
	}
	orvaeg_assert (0);
}
