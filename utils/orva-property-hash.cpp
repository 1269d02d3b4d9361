/* Property hash, binary search and the public free. */
#include "orva-property-hash.h"

// Keeps values in two levels of hash tables, the outer keyed by property id and the inner by
// object address. Inner tables appear on the first insert for a property and live until the whole
// hash is destroyed, even if removals empty them. An object carrying no properties therefore costs
// nothing. The binary search and the free wrapper share no state with the hash.
struct _OrvaPropertyHash {
	OrvaegHashTable *hash; /* property -> OrvaegHashTable (object -> value) */
};

OrvaPropertyHash *
orva_property_hash_new (void)
{
	OrvaPropertyHash *hash = (OrvaPropertyHash *) orvaeg_malloc0 (sizeof (OrvaPropertyHash));
	hash->hash = orvaeg_g_hash_table_new (NULL, NULL);
	return hash;
}

static void
free_inner (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	(void) user_data;
	orvaeg_g_hash_table_destroy ((OrvaegHashTable *) value);
}

void
orva_property_hash_destroy (OrvaPropertyHash *hash)
{
	// The outer table holds the only pointers to the inner ones, so those must be destroyed first.
	orvaeg_g_hash_table_foreach (hash->hash, free_inner, NULL);
	orvaeg_g_hash_table_destroy (hash->hash);
	orvaeg_g_free (hash);
}

void
orva_property_hash_insert (OrvaPropertyHash *hash, gpointer object, guint32 property, gpointer value)
{
	OrvaegHashTable *prop_hash = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (hash->hash, GUINT_TO_POINTER (property));
	if (!prop_hash) {
		prop_hash = orvaeg_g_hash_table_new (NULL, NULL);
		orvaeg_g_hash_table_insert_replace (hash->hash, GUINT_TO_POINTER (property), prop_hash, FALSE);
	}
	orvaeg_g_hash_table_insert_replace (prop_hash, object, value, FALSE);
}

gpointer
orva_property_hash_lookup (OrvaPropertyHash *hash, gpointer object, guint32 property)
{
	OrvaegHashTable *prop_hash = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (hash->hash, GUINT_TO_POINTER (property));
	// NULL also comes back when the object is absent, so a stored NULL value can't be told from a
	// missing one.
	if (!prop_hash)
		return NULL;
	return orvaeg_g_hash_table_lookup (prop_hash, object);
}

static void
remove_object (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	orvaeg_g_hash_table_remove ((OrvaegHashTable *) value, user_data);
}

void
orva_property_hash_remove_object (OrvaPropertyHash *hash, gpointer object)
{
	// Visits every property's table, but changes only the inner ones, so the outer table stays
	// unmodified while it is being walked.
	orvaeg_g_hash_table_foreach (hash->hash, remove_object, object);
}

gpointer
orva_binary_search (gconstpointer key, gconstpointer array, gsize array_length, gsize elem_size,
        OrvaegCompareFunc comparer)
{
	// The array must be sorted in the comparer's order; among equal elements, whichever pivot
	// matches first is returned.
	const char *base = (const char *) array;
	gsize num = array_length;

	while (num) {
		const char *pivot = base + (num / 2) * elem_size;
		gint cmp = comparer (key, pivot);
		if (cmp == 0)
			return (gpointer) pivot;
		if (cmp > 0) {
			base = pivot + elem_size;
			// Takes the pivot out of the count before halving. With 4 elements the pivot is index
			// 2; going right leaves (4 - 1) / 2 = 1 element, index 3.
			--num;
		}
		num /= 2;
	}
	return NULL;
}

void
orva_free (gpointer mem)
{
	orvaeg_g_free (mem);
}
