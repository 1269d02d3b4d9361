/* Optional per-object properties: property id -> (object -> value). */
#ifndef ORVA_UTILS_PROPERTY_HASH_H
#define ORVA_UTILS_PROPERTY_HASH_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef struct _OrvaPropertyHash OrvaPropertyHash;

OrvaPropertyHash *orva_property_hash_new (void);
void orva_property_hash_destroy (OrvaPropertyHash *hash);
void orva_property_hash_insert (OrvaPropertyHash *hash, gpointer object, guint32 property, gpointer value);
gpointer orva_property_hash_lookup (OrvaPropertyHash *hash, gpointer object, guint32 property);
void orva_property_hash_remove_object (OrvaPropertyHash *hash, gpointer object);

/* bsearch: compare (key, element) answers like strcmp. */
gpointer orva_binary_search (gconstpointer key, gconstpointer array, gsize array_length, gsize elem_size,
        OrvaegCompareFunc comparer);

/* Releases strings and arrays handed out by public runtime functions. */
void orva_free (gpointer mem);

ORVAEG_END_DECLS

#endif
