/*
 * object.h: allocation of managed objects, boxes, strings and arrays; collector descriptors of
 * classes; unboxing, value copies and clones; the type tests of native code; creation,
 * conversion and interning of managed strings.
 *
 * Calls that can fail with a managed exception raise it through orva_raise_exception; size
 * overflows raise the current domain's pre-allocated OutOfMemoryException.
 */
#ifndef ORVA_METADATA_OBJECT_H
#define ORVA_METADATA_OBJECT_H

#include <stdint.h>

#include "orvaeg/orvaeg.h"
#include "utils/critical-sections.h"
#include "metadata/loader/mempool.h"
#include "metadata/runtime/object-internals.h"
#include "utils/orva-error.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaMethodSignature OrvaMethodSignature;

/* The runtime statistics record. Its first field is read as 64 bits by the memory counter. */
typedef struct {
	guint64 new_object_count;
	gint32 used_class_count;
	gint32 class_vtable_size;
	gint32 class_static_data_size;
	gint32 imt_tables_size;
	gint32 imt_number_of_tables;
	gint32 generic_vtable_count;
	gboolean enabled;
} OrvaStats;

extern OrvaStats orva_stats;

/* ---- objects ---- */

OrvaObject *orva_object_new_specific (OrvaVTable *vtable);
OrvaObject *orva_object_new_alloc_specific (OrvaVTable *vtable);
OrvaObject *orva_object_new_pinned (OrvaDomain *domain, OrvaClass *klass);
OrvaObject *orva_object_new_from_token (OrvaDomain *domain, OrvaImage *image, guint32 token);
/* The helpers generated code calls: no finalizer registration, statistics or profiler report. */
OrvaObject *orva_object_new_fast (OrvaVTable *vtable);
OrvaObject *orva_object_new_ptrfree (OrvaVTable *vtable);
OrvaObject *orva_object_new_ptrfree_box (OrvaVTable *vtable);
OrvaString *orva_string_alloc (int length);
/* The allocation helper of newobj/box for the vtable; *pass_size_in_words is always FALSE. */
gpointer orva_class_get_allocation_ftn (OrvaVTable *vtable, gboolean for_box, gboolean *pass_size_in_words);

/* ---- collector descriptors ---- */

void orva_class_compute_gc_descriptor (OrvaClass *klass);
/* Marks the reference words of the class (instance or static fields) in bitmap of size bits,
 * shifted by offset words. Returns bitmap, or a heap bitmap (caller frees) when the class does
 * not fit; *max_set is raised to the highest word marked. */
gsize *orva_class_compute_bitmap (OrvaClass *klass, gsize *bitmap, int size, int offset, int *max_set,
        gboolean static_fields);

/* ---- value types ---- */

OrvaObject *orva_value_box (OrvaDomain *domain, OrvaClass *klass, gpointer value);
gpointer orva_object_unbox (OrvaObject *obj);
void orva_nullable_init (guint8 *buf, OrvaObject *value, OrvaClass *klass);
void orva_value_copy (gpointer dest, gpointer src, OrvaClass *klass);
void orva_value_copy_array (OrvaArray *dest, int dest_idx, gpointer src, int count);

/* ---- copies ---- */

OrvaObject *orva_object_clone (OrvaObject *obj);
OrvaArray *orva_array_clone (OrvaArray *array);
OrvaArray *orva_array_clone_in_domain (OrvaDomain *domain, OrvaArray *array);
void orva_array_full_copy (OrvaArray *src, OrvaArray *dest);

/* ---- arrays ---- */

OrvaArray *orva_array_new (OrvaDomain *domain, OrvaClass *eclass, uintptr_t n);
OrvaArray *orva_array_new_specific (OrvaVTable *vtable, uintptr_t n);
OrvaArray *orva_array_new_full (OrvaDomain *domain, OrvaClass *array_class, uintptr_t *lengths,
        intptr_t *lower_bounds);
gboolean orva_array_calc_byte_len (OrvaClass *klass, uintptr_t len, uintptr_t *res);
guint32 orva_array_length (OrvaArray *array);
char *orva_array_addr_with_size (OrvaArray *array, int size, uintptr_t idx);

/* ---- type tests and queries ---- */

OrvaObject *orva_object_isinst (OrvaObject *obj, OrvaClass *klass);
OrvaObject *orva_object_isinst_mbyref (OrvaObject *obj, OrvaClass *klass);
OrvaObject *orva_object_castclass_mbyref (OrvaObject *obj, OrvaClass *klass);
OrvaClass *orva_object_get_class (OrvaObject *obj);
OrvaDomain *orva_object_get_domain (OrvaObject *obj);
guint orva_object_get_size (OrvaObject *obj);

/* ---- strings ---- */

/* The lock of string interning: taken before appdomains_mutex, never after. */
extern WapiCriticalSection ldstr_section;

OrvaString *orva_string_new_size (OrvaDomain *domain, gint32 len);
OrvaString *orva_string_new (OrvaDomain *domain, const char *text);
OrvaString *orva_string_new_len (OrvaDomain *domain, const char *text, guint length);
OrvaString *orva_string_new_utf16 (OrvaDomain *domain, const gunichar2 *text, gint32 len);
OrvaString *orva_string_from_utf16 (gunichar2 *data);
OrvaString *orva_string_new_wrapper (const char *text);
gunichar2 *orva_string_chars (OrvaString *s);
int orva_string_length (OrvaString *s);

/* UTF-8 copies: the plain form raises, the checked form reports through error, the ignoring
 * form gives a zero-filled block for text that does not convert. */
char *orva_string_to_utf8 (OrvaString *s);
char *orva_string_to_utf8_checked (OrvaString *s, OrvaError *error);
char *orva_string_to_utf8_ignore (OrvaString *s);
char *orva_string_to_utf8_image (OrvaImage *image, OrvaString *s, OrvaError *error);
char *orva_string_to_utf8_image_ignore (OrvaImage *image, OrvaString *s);
char *orva_string_to_utf8_mp (OrvaMemPool *mp, OrvaString *s, OrvaError *error);
char *orva_string_to_utf8_mp_ignore (OrvaMemPool *mp, OrvaString *s);
gunichar2 *orva_string_to_utf16 (OrvaString *s);

guint orva_string_hash (OrvaString *s);
gboolean orva_string_equal (OrvaString *s1, OrvaString *s2);

OrvaString *orva_string_intern (OrvaString *s);
OrvaString *orva_string_is_interned (OrvaString *s);
OrvaString *orva_ldstr (OrvaDomain *domain, OrvaImage *image, guint32 idx);
/* idx names a user string of the image, which orva_ldstr can then load. */
gboolean orva_ldstr_index_valid (OrvaImage *image, guint32 idx);
/* The domain's interned string of a user-string or constant blob (length-prefixed UTF-16). */
OrvaString *orva_ldstr_metadata_sig (OrvaDomain *domain, const char *sig);

/* The object dumper (object-describe.cpp), for use from a native debugger: prints to standard output. */
void orva_object_describe (OrvaObject *obj);
void orva_object_describe_fields (OrvaObject *obj);
void orva_value_describe_fields (OrvaClass *klass, const char *addr);
void orva_class_describe_statics (OrvaClass *klass);

ORVAEG_END_DECLS

#endif
