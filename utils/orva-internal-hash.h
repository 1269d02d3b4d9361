/* Intrusive chained hash table: values carry their own key and link, so inserting allocates
 * nothing but the occasional larger bucket array. */
#ifndef ORVA_UTILS_INTERNAL_HASH_H
#define ORVA_UTILS_INTERNAL_HASH_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef guint (*OrvaInternalHashKeyFunc) (gpointer key);
typedef gpointer (*OrvaInternalHashKeyExtractFunc) (gpointer value);
typedef gpointer *(*OrvaInternalHashNextValueFunc) (gpointer value);

typedef struct _OrvaInternalHashTable {
	OrvaInternalHashKeyFunc hash_func;
	OrvaInternalHashKeyExtractFunc key_extract;
	OrvaInternalHashNextValueFunc next_value;
	gint size;
	gint num_entries;
	gpointer *table;
} OrvaInternalHashTable;

void orva_internal_hash_table_init (OrvaInternalHashTable *table, OrvaInternalHashKeyFunc hash_func,
        OrvaInternalHashKeyExtractFunc key_extract,
        OrvaInternalHashNextValueFunc next_value);
void orva_internal_hash_table_destroy (OrvaInternalHashTable *table);
gpointer orva_internal_hash_table_lookup (OrvaInternalHashTable *table, gpointer key);
/* The value's link must be NULL and no value with the same key may be present. */
void orva_internal_hash_table_insert (OrvaInternalHashTable *table, gpointer key, gpointer value);
/* The key must be present. The removed value's link is left as it was. */
void orva_internal_hash_table_remove (OrvaInternalHashTable *table, gpointer key);

ORVAEG_END_DECLS

#endif
