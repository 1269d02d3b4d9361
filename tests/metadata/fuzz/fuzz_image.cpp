// Fuzz target: opens an image from memory, decodes every row of every table, reads the
// heaps, resources and names the loader hands out, and closes it.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"

// The entry point opens the input as a named in-memory image, hands it to the walk below, closes
// it and clears the loader error so the next input starts without it. The walk decodes whole rows
// first, then follows single columns into the blob and string heaps. Reads go through volatile
// pointers, which the compiler must not drop, so a wrong pointer or length really touches memory.
static void
walk (OrvaImage *img)
{
	std::vector<guint32> cols;
	for (int t = 0; t < ORVA_TABLE_NUM; t++) {
		const OrvaTableInfo *info = &img->tables [t];
		int ncols = info->size_bitfield >> 24;
		// The top byte of size_bitfield is the column count: 0x05000000 gives 5. The extra element
		// keeps data () backed by storage when the count is 0.
		cols.resize (ncols + 1);
		for (guint32 r = 0; r < info->rows; r++) {
			// Decoding counts rows from 0, while locating takes them from 1.
			orva_metadata_decode_table_row (img, t, r, cols.data (), ncols);
			(void) orva_metadata_locate (img, t, r + 1);
		}
	}
	const OrvaTableInfo *m = &img->tables [ORVA_TABLE_METHOD];
	for (guint32 r = 0; r < m->rows; r++) {
		guint32 len;
		const char *sig = orva_metadata_blob_heap_checked (img, orva_metadata_decode_row_col (m, r, 4), &len);
		for (guint32 i = 0; sig && i < len; i++)
			(void) *(volatile const char *) (sig + i);
		(void) *(volatile const char *) orva_metadata_string_heap (img, orva_metadata_decode_row_col (m, r, 3));
	}
	guint32 size;
	const char *p = orva_image_get_resource (img, 0, &size);
	for (guint32 i = 0; p && i < size; i++)
		(void) *(volatile const char *) (p + i);
	p = orva_image_get_public_key (img, &size);
	for (guint32 i = 0; p && i < size; i++)
		(void) *(volatile const char *) (p + i);
	p = orva_image_get_strong_name (img, &size);
	for (guint32 i = 0; p && i < size; i++)
		(void) *(volatile const char *) (p + i);
	orvaeg_g_free (orva_image_lookup_resource (img, 1, 0, NULL));
	orva_image_check_for_module_cctor (img);
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
	static bool inited = [] {
		orva_loader_init ();
		orva_images_init ();
		return true;
	}();
	(void) inited;
	OrvaImageOpenStatus status;
	/* Copied, so that the image's bytes are exactly the input. */
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) data, (guint32) size, TRUE, &status, FALSE, "fuzz");
	if (img) {
		walk (img);
		orva_image_close (img);
	}
	orva_loader_clear_error ();
	return 0;
}
