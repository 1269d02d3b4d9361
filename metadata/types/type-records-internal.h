/*
 * type-records-internal.h: the bounded forms of the signature parsers, shared by the
 * parsers of types, signatures, instantiations, method headers and marshal specs.
 *
 * Every bounded parser reads only below `end` and counts its nesting in `depth`.
 */
#ifndef ORVA_METADATA_TYPE_RECORDS_INTERNAL_H
#define ORVA_METADATA_TYPE_RECORDS_INTERNAL_H

#include "metadata/loader/table-lookups.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"

/* Where the blob that holds ptr ends: the end of the image's blob heap (or of its data)
 * when ptr lies there; a pointer of the caller's own making is not bounded. */
const char *orva_sig_blob_end (OrvaImage *image, const char *ptr);
/* Bytes left from p to end (0 when p is at or past end). */
static inline guint32
orva_sig_remaining (const char *p, const char *end)
{
	return (uintptr_t) p < (uintptr_t) end ? (guint32) MIN ((uintptr_t) end - (uintptr_t) p, 0x7fffffffu) : 0;
}
/* A compressed unsigned integer, or FALSE when it does not fit before end. */
gboolean orva_sig_read_value (const char **p, const char *end, guint32 *value);
gboolean orva_sig_read_signed_value (const char **p, const char *end, gint32 *value);
/* The blob at a #Blob index: its first byte after the size and its end; FALSE when the index
 * or the size reach outside the heap. */
gboolean orva_sig_blob_at (OrvaImage *image, guint32 index, const char **start, const char **end);

OrvaType *orva_sig_parse_type (OrvaImage *image, OrvaGenericContainer *container, guint16 attrs,
        gboolean transient, const char *ptr, const char *end, int depth,
        const char **rptr);
OrvaMethodSignature *orva_sig_parse_method_signature (OrvaImage *image,
        OrvaGenericContainer *container, int def,
        const char *ptr, const char *end, int depth,
        const char **rptr);
OrvaGenericInst *orva_sig_parse_generic_inst (OrvaImage *image, OrvaGenericContainer *container,
        guint32 count, const char *ptr, const char *end,
        int depth, const char **rptr);
/* The Param rows [first, last) of a 1-based MethodDef row, clamped to the Param table; FALSE
 * when the row does not exist or the list columns decrease. */
gboolean orva_metadata_method_param_range (OrvaImage *image, guint32 def, guint32 *first,
        guint32 *last);

/* Any 0-based row of `table` whose column `col` equals key, or -1. */
gint32 orva_metadata_table_search (OrvaImage *image, int table, int col, guint32 key);
gboolean orva_metadata_generic_inst_equal_full (const OrvaGenericInst *a, const OrvaGenericInst *b,
        gboolean signature_only);

void orva_image_sets_init (void);
void orva_image_sets_cleanup (void);

#endif
