// Test double of the image reader's accessors and decoders, until the reader lands. Rows are
// decoded from the packed column widths exactly as the reader lays them out.
#include <pthread.h>

#include "metadata/pending-deps.h"

#if !__has_include("metadata/image.h")
extern "C" {

gpointer orva_image_alloc(OrvaImage *image, guint size)
{
    return orva_mempool_alloc(image->mempool, size);
}

gpointer orva_image_alloc0(OrvaImage *image, guint size)
{
    return orva_mempool_alloc0(image->mempool, size);
}

char *orva_image_strdup(OrvaImage *image, const char *s)
{
    return orva_mempool_strdup(image->mempool, s);
}

const char *orva_image_get_filename(OrvaImage *image) { return image->name; }
gboolean orva_image_is_dynamic(OrvaImage *image) { return image->dynamic; }

const OrvaTableInfo *orva_image_get_table_info(OrvaImage *image, int table_id)
{
    return table_id >= 0 && table_id < 45 ? &image->tables[table_id] : NULL;
}

int orva_image_get_table_rows(OrvaImage *image, int table_id)
{
    return table_id >= 0 && table_id < 45 ? image->tables[table_id].rows : 0;
}

// Fake images map an RVA straight to the offset in their data.
char *orva_image_rva_map(OrvaImage *image, guint32 addr)
{
    return addr < image->raw_data_len ? (char *)image->raw_data + addr : NULL;
}

static guint32 read_col(const char *p, int width)
{
    const unsigned char *u = (const unsigned char *)p;
    switch (width) {
    case 1: return u[0];
    case 2: return u[0] | (u[1] << 8);
    default: return u[0] | (u[1] << 8) | (u[2] << 16) | ((guint32)u[3] << 24);
    }
}

guint32 orva_metadata_decode_row_col(const OrvaTableInfo *t, int idx, guint col)
{
    orvaeg_assert(idx >= 0 && (guint32)idx < t->rows);
    orvaeg_assert(col < (t->size_bitfield >> 24));
    const char *p = t->base + idx * t->row_size;
    for (guint c = 0; c < col; c++)
        p += ((t->size_bitfield >> (c * 2)) & 3) + 1;
    return read_col(p, ((t->size_bitfield >> (col * 2)) & 3) + 1);
}

void orva_metadata_decode_row(const OrvaTableInfo *t, int idx, guint32 *res, int res_size)
{
    orvaeg_assert(res_size == (int)(t->size_bitfield >> 24));
    for (int c = 0; c < res_size; c++)
        res[c] = orva_metadata_decode_row_col(t, idx, c);
}

const char *orva_metadata_string_heap(OrvaImage *meta, guint32 index)
{
    orvaeg_assert(index < meta->heap_strings.size);
    return meta->heap_strings.data + index;
}

const char *orva_metadata_blob_heap(OrvaImage *meta, guint32 index)
{
    orvaeg_assert(index < meta->heap_blob.size);
    return meta->heap_blob.data + index;
}

static pthread_mutex_t loader_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
void orva_loader_lock(void) { pthread_mutex_lock(&loader_mutex); }
void orva_loader_unlock(void) { pthread_mutex_unlock(&loader_mutex); }
}
#endif

// The error record's real functions pull in the loader-error and exception machinery of
// subsystems not built yet; these stand in until they are.
extern "C" {
void orva_error_init(OrvaError *error) { memset(error, 0, sizeof(*error)); }
gboolean orva_error_ok(OrvaError *error) { return error->error_code == 0; }
void orva_error_cleanup(OrvaError *error) { (void)error; }
}
