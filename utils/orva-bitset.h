/* Fixed-size bit sets, on the heap or in caller memory (memory pools). */
#ifndef ORVA_UTILS_BITSET_H
#define ORVA_UTILS_BITSET_H

#include <orvaeg/orvaeg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bit 0: the set lives in caller memory; orva_bitset_free leaves it alone. */
#define ORVA_BITSET_DONT_FREE 1

typedef struct OrvaBitSet {
	guint32 size; /* bits, a multiple of 32 */
	guint32 flags;
	guint32 data [];
} OrvaBitSet;

#define ORVA_BITSET_BITS_PER_CHUNK 32

typedef void (*OrvaBitSetFunc) (guint32 index, gpointer user_data);

guint32 orva_bitset_alloc_size (guint32 max_size, guint32 flags);
OrvaBitSet *orva_bitset_new (guint32 max_size, guint32 flags);
OrvaBitSet *orva_bitset_mem_new (gpointer mem, guint32 max_size, guint32 flags);
void orva_bitset_free (OrvaBitSet *set);
OrvaBitSet *orva_bitset_clone (const OrvaBitSet *set, guint32 new_size);

void orva_bitset_set (OrvaBitSet *set, guint32 pos);
void orva_bitset_clear (OrvaBitSet *set, guint32 pos);
gboolean orva_bitset_test (const OrvaBitSet *set, guint32 pos);
guint32 orva_bitset_test_bulk (const OrvaBitSet *set, guint32 pos);

guint32 orva_bitset_size (const OrvaBitSet *set);
void orva_bitset_clear_all (OrvaBitSet *set);
void orva_bitset_set_all (OrvaBitSet *set);
void orva_bitset_invert (OrvaBitSet *set);
guint32 orva_bitset_count (const OrvaBitSet *set);
gboolean orva_bitset_equal (const OrvaBitSet *src, const OrvaBitSet *src1);
void orva_bitset_foreach (OrvaBitSet *set, OrvaBitSetFunc func, gpointer data);
void orva_bitset_copyto (const OrvaBitSet *src, OrvaBitSet *dest);
void orva_bitset_union (OrvaBitSet *dest, const OrvaBitSet *src);
void orva_bitset_intersection (OrvaBitSet *dest, const OrvaBitSet *src);
void orva_bitset_intersection_2 (OrvaBitSet *dest, const OrvaBitSet *src1, const OrvaBitSet *src2);
void orva_bitset_sub (OrvaBitSet *dest, const OrvaBitSet *src);

/* Searches take and return bit positions; (guint32)-1 as a start means "before bit 0"
 * and as a result "none". */
gint orva_bitset_find_start (const OrvaBitSet *set);
gint orva_bitset_find_first (const OrvaBitSet *set, gint pos);
gint orva_bitset_find_first_unset (const OrvaBitSet *set, gint pos);
gint orva_bitset_find_last (const OrvaBitSet *set, gint pos);

#ifdef __cplusplus
}
#endif

#endif
