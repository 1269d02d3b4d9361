/*
 * pending-deps.h: the records and functions of the image reader, the error records and the
 * binary search that these parsers stand on, for as long as they have not landed in the
 * tree. Each block gives way to the real header as soon as that exists.
 */
#ifndef ORVA_METADATA_PENDING_DEPS_H
#define ORVA_METADATA_PENDING_DEPS_H

#include "orvaeg/orvaeg.h"

#if __has_include("utils/orva-error.h")
#include "utils/orva-error.h"
#else
ORVAEG_BEGIN_DECLS
typedef struct _OrvaClass OrvaClass;
/* The image block below repeats this typedef because either block can give way without the other;
   C++ and C11 accept an identical repeated typedef. */
typedef struct _OrvaImage OrvaImage;
typedef struct _OrvaMethod OrvaMethod;
/* The functions below take this record by address, so its layout has to match the one they are
   built with. */
typedef struct {
    guint16 error_code;
    guint16 flags;
    const char *type_name;
    const char *assembly_name;
    const char *member_name;
    const char *exception_name_space;
    const char *exception_name;
    OrvaClass *klass;
    char *full_message;
    char message[128];
} OrvaError;
void orva_error_init(OrvaError *error);
gboolean orva_error_ok(OrvaError *error);
void orva_error_cleanup(OrvaError *error);
ORVAEG_END_DECLS
#endif

#if __has_include("utils/orva-property-hash.h")
#include "utils/orva-property-hash.h"
#else
ORVAEG_BEGIN_DECLS
gpointer orva_binary_search(gconstpointer key, gconstpointer array, gsize array_length,
                            gsize elem_size, OrvaegCompareFunc comparer);
ORVAEG_END_DECLS
#endif

#if __has_include("metadata/image.h")
#include "metadata/image.h"
#else
#include "metadata/mempool.h"
ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;

typedef struct {
    const char *data;
    guint32 size;
} OrvaStreamHeader;

/* Rows and row_size share one 32-bit word, which allows at most 16,777,215 rows, the same limit as
   a token's 24-bit row number, and rows of at most 255 bytes. */
typedef struct {
    const char *base;
    guint32 rows : 24;
    guint32 row_size : 8;
    guint32 size_bitfield;
} OrvaTableInfo;

/* The counts are separate from rank because metadata may give sizes or lower bounds for fewer
   dimensions: rank 3 with one size has num_sizes 1. */
struct _OrvaArrayType {
    OrvaClass *element_class;
    guint8 rank;
    guint8 num_sizes;
    guint8 num_lower_bounds;
    guint32 *sizes;
    gint32 *lower_bounds;
};

struct _OrvaImage {
    gint32 ref_count;
    const char *raw_data;
    guint32 raw_data_len;
    /* These one-bit flags share a storage unit, so writing one rewrites its neighbours; threads
       setting different flags need a common lock. */
    guint16 raw_buffer_used : 1;
    guint16 raw_data_allocated : 1;
    guint16 fileio_used : 1;
    guint16 dynamic : 1;
    guint16 ref_only : 1;
    guint16 uncompressed_metadata : 1;
    char *name;
    const char *assembly_name;
    OrvaMemPool *mempool;
    OrvaStreamHeader heap_strings;
    OrvaStreamHeader heap_us;
    OrvaStreamHeader heap_blob;
    OrvaStreamHeader heap_guid;
    OrvaStreamHeader heap_tables;
    /* Indexed by metadata table number, so valid indexes run from 0 to 44. */
    OrvaTableInfo tables[45];
    OrvaegHashTable *typespec_cache;
    OrvaegSList *image_sets;
};

gpointer orva_image_alloc(OrvaImage *image, guint size);
gpointer orva_image_alloc0(OrvaImage *image, guint size);
char *orva_image_strdup(OrvaImage *image, const char *s);
const char *orva_image_get_filename(OrvaImage *image);
gboolean orva_image_is_dynamic(OrvaImage *image);
const OrvaTableInfo *orva_image_get_table_info(OrvaImage *image, int table_id);
int orva_image_get_table_rows(OrvaImage *image, int table_id);
char *orva_image_rva_map(OrvaImage *image, guint32 addr);
/* idx counts from 0 while token row numbers count from 1, so callers subtract one; res needs room
   for res_size values. */
void orva_metadata_decode_row(const OrvaTableInfo *t, int idx, guint32 *res, int res_size);
guint32 orva_metadata_decode_row_col(const OrvaTableInfo *t, int idx, guint col);
const char *orva_metadata_string_heap(OrvaImage *meta, guint32 index);
const char *orva_metadata_blob_heap(OrvaImage *meta, guint32 index);
/* Take this before a domain lock, never while holding one. */
void orva_loader_lock(void);
void orva_loader_unlock(void);

ORVAEG_END_DECLS
#endif

#endif
