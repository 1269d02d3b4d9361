/* Image opening: PE/COFF headers, the CLI header, the metadata root and its streams. Every
 * offset and size read from the image is checked against the bytes that are really there
 * before it is used, whatever the verifier configuration. */
#include "metadata/loader/image.h"

#include <errno.h>
#include <pthread.h>

#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/runtime-state.h"
#include "metadata/loader/security-hooks.h"
#include "metadata/verifier/verify-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "metadata/reflection/reflection-internals.h"
#include "utils/cleanup-hooks.h"
#include "utils/orva-bitset.h"
#include "utils/orva-io-portability.h"
#include "utils/orva-logger.h"
#include "utils/orva-mmap.h"
#include "utils/orva-path.h"
#include "utils/orva-property-hash.h"

namespace {

// Turns a file or a block of memory into an OrvaImage and reads data out of it. The openers obtain
// the bytes and pass them to do_orva_image_load, which takes the PE headers, CLI header, metadata
// root and table stream in that order, as each step uses offsets found by the one before. The
// caching openers then enter the image in one of two tables, normal or reflection-only, where
// later opens share it by reference count. Closing takes two passes: the first dismantles the
// image and what it links to, the second releases the memory pools.
constexpr guint32 INVALID_ADDRESS = 0xffffffff;
// Signature, file header and optional header: 4 + 20 + 224 = 248.
constexpr guint32 PE32_HEADER_SIZE = 248;
// The same with the larger optional header: 4 + 20 + 240 = 264.
constexpr guint32 PE32PLUS_HEADER_SIZE = 264;
constexpr guint32 SECTION_HEADER_SIZE = 40;
constexpr guint32 CLI_HEADER_SIZE = 136;
constexpr guint32 MAX_VERSION_LENGTH = 256;
// Counts the terminating NUL, so a name has at most 31 characters.
constexpr guint32 MAX_STREAM_NAME = 32;

// Builds the value byte by byte, so it reads the little-endian file order on any host and at any
// alignment. The other two helpers work the same way.
inline guint16
rd16 (const void *p)
{
	const guint8 *b = (const guint8 *) p;
	return (guint16) (b [0] | (b [1] << 8));
}

inline guint32
rd32 (const void *p)
{
	const guint8 *b = (const guint8 *) p;
	// The top byte is made unsigned before the shift, because 0x80 or more shifted by 24 does not
	// fit in an int.
	return b [0] | (b [1] << 8) | (b [2] << 16) | ((guint32) b [3] << 24);
}

inline void
wr32 (void *p, guint32 v)
{
	guint8 *b = (guint8 *) p;
	b [0] = v;
	b [1] = v >> 8;
	b [2] = v >> 16;
	b [3] = v >> 24;
}

/* True when [offset, offset + size) lies inside a block of `len` bytes (no wrap). */
inline bool
within (guint64 offset, guint64 size, guint64 len)
{
	// The first test keeps len - offset from wrapping below zero. With len 100, offset 90 allows a
	// size of up to 10, and offset 100 allows only an empty range.
	return offset <= len && size <= len - offset;
}

// The directories start at 120 in the PE32 layout, which load_pe_data also produces for PE32+, so
// one formula serves both. Index 14, the CLI header, is at 120 + 14 * 8 = 232.
inline guint32
data_dir_rva (const OrvaCLIImageInfo *info, int index)
{
	return rd32 (info->pe_header + 120 + index * 8);
}

inline guint32
data_dir_size (const OrvaCLIImageInfo *info, int index)
{
	return rd32 (info->pe_header + 120 + index * 8 + 4);
}

/* Why the current load failed; set by the first failing check on this thread. */
thread_local const char *load_failure;

// Returns false so that a check can end with "return fail (...)". Only the pointer is kept, so the
// text must last until the load has reported its failure.
bool
fail (const char *why)
{
	if (!load_failure)
		load_failure = why;
	return false;
}

// The first three GUID fields are stored little-endian and printed high byte first, hence the
// reversed indexes up to g [6]; the last eight bytes keep their order. The caller owns the string.
char *
guid_text (const guint8 *g)
{
	return orvaeg_g_strdup_printf ("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
	        g [3], g [2], g [1], g [0], g [5], g [4], g [7], g [6], g [8], g [9], g [10],
	        g [11], g [12], g [13], g [14], g [15]);
}

} // namespace

// Maps an RVA to an offset in the raw data. With a section at va 0x2000, raw size 0x400 and raw
// pointer 0x200, address 0x2010 gives 0x210, while 0x2400 is outside the section. Callers must
// test for INVALID_ADDRESS before they use the result.
extern "C" guint32
orva_cli_rva_image_map (OrvaImage *image, guint32 addr)
{
	OrvaCLIImageInfo *info = image->image_info;
	for (int i = 0; i < info->cli_section_count; i++) {
		const guint8 *sect = info->cli_section_tables [i];
		guint32 va = rd32 (sect + 12), raw_size = rd32 (sect + 16), raw_ptr = rd32 (sect + 20);
		if (addr >= va && addr - va < raw_size) {
			// The sum is made in 64 bits, as a raw pointer near 4 GiB could wrap and pass the
			// length test. Only the first byte is checked; the extent of what starts there is for
			// the caller to check.
			guint64 offset = (guint64) (addr - va) + raw_ptr;
			if (offset >= image->raw_data_len)
				return INVALID_ADDRESS;
			return (guint32) offset;
		}
	}
	return INVALID_ADDRESS;
}

// Fills the section's slot in cli_sections on first use, once its whole raw range is known to be
// present; later calls find the slot set. The slot points into raw_data, so it is good only as
// long as those bytes are.
extern "C" gboolean
orva_image_ensure_section_idx (OrvaImage *image, int section)
{
	OrvaCLIImageInfo *info = image->image_info;
	orvaeg_return_val_if_fail (section < info->cli_section_count, FALSE);
	if (section < 0)
		return FALSE;
	if (info->cli_sections [section])
		return TRUE;
	const guint8 *sect = info->cli_section_tables [section];
	guint32 raw_size = rd32 (sect + 16), raw_ptr = rd32 (sect + 20);
	if (!within (raw_ptr, raw_size, image->raw_data_len))
		return FALSE;
	info->cli_sections [section] = image->raw_data + raw_ptr;
	return TRUE;
}

extern "C" gboolean
orva_image_ensure_section (OrvaImage *image, const char *section)
{
	OrvaCLIImageInfo *info = image->image_info;
	for (int i = 0; i < info->cli_section_count; i++) {
		// A section name fills eight bytes and has no NUL when it uses all of them, so the
		// comparison must stop at 8.
		if (strncmp ((const char *) info->cli_section_tables [i], section, 8) == 0)
			return orva_image_ensure_section_idx (image, i);
	}
	return FALSE;
}

// Unlike orva_cli_rva_image_map, this gives a pointer and requires the whole section to lie in the
// data. The bytes from the result to the end of the section's raw size are therefore present. NULL
// means that no section covers the address or that the section is cut short.
extern "C" char *
orva_image_rva_map (OrvaImage *image, guint32 addr)
{
	OrvaCLIImageInfo *info = image->image_info;
	for (int i = 0; i < info->cli_section_count; i++) {
		const guint8 *sect = info->cli_section_tables [i];
		guint32 va = rd32 (sect + 12), raw_size = rd32 (sect + 16);
		if (addr >= va && addr - va < raw_size) {
			if (!orva_image_ensure_section_idx (image, i))
				return NULL;
			return (char *) info->cli_sections [i] + (addr - va);
		}
	}
	return NULL;
}

namespace {

// Copies the PE header into info->pe_header, always in PE32 layout, and then the section table.
// The section arrays are made only for a count above zero; an image with no sections passes here
// and is refused by load_cli_data.
bool
load_pe_data (OrvaImage *image)
{
	OrvaCLIImageInfo *info = image->image_info;
	const guint8 *raw = (const guint8 *) image->raw_data;
	guint32 len = image->raw_data_len;

	// 128 bytes are enough for the signature and for the PE offset read at 0x3c.
	if (len < 128)
		return fail ("the data is shorter than a DOS header");
	if (raw [0] != 'M' || raw [1] != 'Z')
		return fail ("no DOS signature");
	guint32 pe_offset = rd32 (raw + 0x3c);
	// The PE32 size reaches the magic that tells the two formats apart; PE32+ needs 16 bytes more
	// and gets its own check below.
	if (!within (pe_offset, PE32_HEADER_SIZE, len))
		return fail ("the PE header lies outside the data");
	memcpy (info->pe_header, raw + pe_offset, PE32_HEADER_SIZE);
	guint8 *h = info->pe_header;
	if (h [0] != 'P' || h [1] != 'E')
		return fail ("no PE signature");

	// Magic and size must agree. 224 is 96 + 16 * 8 and 240 is 112 + 16 * 8, so both accepted
	// forms carry sixteen data directories.
	guint16 magic = rd16 (h + 24), opt_size = rd16 (h + 20);
	guint64 section_offset;
	if (magic == 0x10B && opt_size == 224) {
		section_offset = (guint64) pe_offset + PE32_HEADER_SIZE;
	} else if (magic == 0x20B && opt_size == 240) {
		if (!within (pe_offset, PE32PLUS_HEADER_SIZE, len))
			return fail ("the PE32+ header lies outside the data");
		// Read from the raw bytes and not from h: the copy in h ends at 248 bytes, short of the
		// last directories, and the writes below overwrite fields that are still to be read.
		const guint8 *p = raw + pe_offset;
		/* Fold the 64-bit fields into the PE32 layout, keeping their low halves. */
		wr32 (h + 48, rd32 (p + 48));
		wr32 (h + 52, rd32 (p + 48));
		wr32 (h + 96, rd32 (p + 96));
		wr32 (h + 100, rd32 (p + 104));
		wr32 (h + 104, rd32 (p + 112));
		wr32 (h + 108, rd32 (p + 120));
		wr32 (h + 112, rd32 (p + 128));
		wr32 (h + 116, rd32 (p + 132));
		// The sixteen directories start at 136 in PE32+ and at 120 in PE32.
		memcpy (h + 120, p + 136, 128);
		section_offset = (guint64) pe_offset + PE32PLUS_HEADER_SIZE;
	} else {
		return fail ("unknown optional header magic or size");
	}

	int count = rd16 (h + 6);
	info->cli_section_count = count;
	if (count == 0)
		return TRUE;
	if (!within (section_offset, (guint64) count * SECTION_HEADER_SIZE, len))
		return fail ("the section table lies outside the data");
	// The count comes from 16 bits, so count * 40 is at most 2621400 and cannot overflow.
	info->cli_section_tables = (guint8 (*) [40]) orvaeg_malloc0 (count * SECTION_HEADER_SIZE);
	info->cli_sections = (void **) orvaeg_malloc0 (count * sizeof (void *));
	memcpy (info->cli_section_tables, raw + section_offset, count * SECTION_HEADER_SIZE);
	return TRUE;
}

void
set_stream (OrvaStreamHeader *stream, const char *md, guint32 offset, guint32 size)
{
	stream->data = md + offset;
	stream->size = size;
}

// Reads the version, then walks the stream headers and records the range of each known stream.
// Stream ranges point into the raw data, while version and guid are allocated strings that the
// image owns.
bool
load_metadata_root (OrvaImage *image, const char *md, guint32 md_size)
{
	if (md_size < 20)
		return fail ("the metadata block is too short");
	if (memcmp (md, "BSJB", 4) != 0)
		return fail ("no metadata signature");
	image->md_version_major = (gint16) rd16 (md + 4);
	image->md_version_minor = (gint16) rd16 (md + 6);
	guint32 vlen = rd32 (md + 12);
	if (vlen > MAX_VERSION_LENGTH || !within (16, vlen, md_size))
		return fail ("the metadata version string is overlong");
	// The stored length includes padding, so a NUL has to appear within it. A length of 0 fails
	// here too, since memchr over no bytes finds nothing.
	if (!memchr (md + 16, 0, vlen))
		return fail ("the metadata version string is unterminated");
	image->version = orvaeg_g_strndup (md + 16, vlen);

	// Rounds up to a multiple of 4: a length of 10 gives 26, then 28. The stream count is the
	// second half of the 4 bytes found there.
	guint64 pos = (16 + (guint64) vlen + 3) & ~(guint64) 3;
	if (!within (pos, 4, md_size))
		return fail ("the stream headers lie outside the metadata block");
	int nstreams = rd16 (md + pos + 2);
	pos += 4;
	for (int i = 0; i < nstreams; i++) {
		if (!within (pos, 8, md_size))
			return fail ("a stream header lies outside the metadata block");
		guint32 offset = rd32 (md + pos), size = rd32 (md + pos + 4);
		const char *name = md + pos + 8;
		// The room is limited by the bytes left in the block as well as by the name limit, so the
		// search for the NUL stays inside the block. The check above ensures that md_size - pos -
		// 8 does not wrap.
		guint32 room = MIN ((guint32) (md_size - pos - 8), MAX_STREAM_NAME);
		const char *nul = (const char *) memchr (name, 0, room);
		if (!nul)
			return fail ("a stream name is unterminated or overlong");
		if (!within (offset, size, md_size))
			return fail ("a stream lies outside the metadata block");
		guint32 name_len = nul - name;
		if (strcmp (name, "#~") == 0) {
			set_stream (&image->heap_tables, md, offset, size);
			image->uncompressed_metadata = 0;
		} else if (strcmp (name, "#Strings") == 0) {
			set_stream (&image->heap_strings, md, offset, size);
		} else if (strcmp (name, "#US") == 0) {
			set_stream (&image->heap_us, md, offset, size);
		} else if (strcmp (name, "#Blob") == 0) {
			set_stream (&image->heap_blob, md, offset, size);
		} else if (strcmp (name, "#GUID") == 0) {
			set_stream (&image->heap_guid, md, offset, size);
		} else if (strcmp (name, "#-") == 0) {
			set_stream (&image->heap_tables, md, offset, size);
			image->uncompressed_metadata = 1;
			orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY,
			        "Assembly '%s' has the non-standard metadata heap #-.\nRecompile it correctly "
			        "(without the /incremental switch or in Release mode).\n",
			        image->name);
		} else {
			// An unknown stream is reported and passed over; it does not fail the load.
			orvaeg_message ("Unknown heap type: %s\n", name);
		}
		// A header is 8 bytes plus the name with its NUL, padded to 4. From position 32,
		// "#Strings" ends at 32 + 8 + 9 = 49, so the next header is at 52.
		pos = (pos + 8 + name_len + 1 + 3) & ~(guint64) 3;
	}

	// One whole GUID is required because guid_text reads sixteen bytes at the end of this
	// function.
	if (image->heap_guid.size < 16)
		return fail ("the #GUID stream is missing or shorter than one GUID");
	if (image->heap_guid.size % 16 != 0)
		return fail ("the #GUID stream is not a whole number of GUIDs");
	// With a NUL as the last byte, a string that starts inside the heap also ends inside it. An
	// empty heap is allowed.
	if (image->heap_strings.size && image->heap_strings.data [image->heap_strings.size - 1] != 0)
		return fail ("the #Strings stream does not end in NUL");
	if (!image->heap_tables.data)
		return fail ("the table stream is missing");
	image->guid = guid_text ((const guint8 *) image->heap_guid.data);
	return true;
}

// Reads the index widths and row counts, then has the table bases computed. Both must be complete
// before any row size is asked for, because the width of a row depends on the heap sizes and on
// the row counts of the tables it refers to.
bool
load_tables (OrvaImage *image)
{
	const char *heap = image->heap_tables.data;
	guint32 size = image->heap_tables.size;
	if (size < 24)
		return fail ("the table stream is shorter than its header");
	guint8 heap_sizes = heap [6];
	image->idx_string_wide = (heap_sizes & 0x01) != 0;
	image->idx_guid_wide = (heap_sizes & 0x02) != 0;
	image->idx_blob_wide = (heap_sizes & 0x04) != 0;
	guint64 valid = rd32 (heap + 8) | ((guint64) rd32 (heap + 12) << 32);

	// Row counts follow the 24-byte header, one for each bit set in valid. With bits 0 and 2 set
	// they are at 24 and 28, and the tables start at 32.
	guint32 pos = 24;
	for (int table = 0; table < 64; table++) {
		if (!(valid & ((guint64) 1 << table)))
			continue;
		if (!within (pos, 4, size))
			return fail ("the row counts lie outside the table stream");
		guint32 rows = rd32 (heap + pos);
		pos += 4;
		// The count was stepped over before this test, so skipping an unknown table does not shift
		// the position of what follows.
		if (table > ORVA_TABLE_LAST) {
			orvaeg_warning ("bits in valid must be zero above 0x2d (II - 23.1.6)");
			continue;
		}
		// A metadata token has 24 bits for the row number, so the count is kept to that range.
		image->tables [table].rows = rows & 0xffffff;
	}
	if (image->tables [ORVA_TABLE_UNUSED6].rows || image->tables [ORVA_TABLE_UNUSED7].rows)
		return fail ("the image carries edit-and-continue log or map rows");
	/* Measure the tables before placing them: bases of tables that do not fit are never made. */
	guint64 total = 0;
	for (int table = 0; table < ORVA_TABLE_NUM; table++) {
		if (!image->tables [table].rows)
			continue;
		guint32 bitfield;
		total += (guint64) image->tables [table].rows * orva_metadata_compute_size (image, table, &bitfield);
	}
	if (!within (pos, total, size))
		return fail ("the tables do not fit in the table stream");
	image->tables_base = heap + pos;
	orva_metadata_compute_table_bases (image);
	return true;
}

// Follows data directory 14 to the CLI header, and the header's metadata RVA and size to the root
// and the tables. load_pe_data must have run first. The contents of the rows are not checked here;
// callers run check_tables afterwards.
bool
load_cli_data (OrvaImage *image)
{
	OrvaCLIImageInfo *info = image->image_info;
	if (info->cli_section_count < 1)
		return fail ("the image has no sections");
	guint32 offset = orva_cli_rva_image_map (image, data_dir_rva (info, 14));
	if (offset == INVALID_ADDRESS)
		return fail ("the CLI header lies outside every section");
	if (!within (offset, CLI_HEADER_SIZE, image->raw_data_len))
		return fail ("the CLI header lies outside the data");
	memcpy (info->cli_cli_header, image->raw_data + offset, CLI_HEADER_SIZE);

	guint32 md_rva = rd32 (info->cli_cli_header + 8), md_size = rd32 (info->cli_cli_header + 12);
	offset = orva_cli_rva_image_map (image, md_rva);
	if (offset == INVALID_ADDRESS)
		return fail ("the metadata lies outside every section");
	if (!within (offset, md_size, image->raw_data_len))
		return fail ("the metadata block lies outside the data");
	image->raw_metadata = image->raw_data + offset;
	if (!load_metadata_root (image, image->raw_metadata, md_size))
		return false;
	return load_tables (image);
}

/* Every row's heap and table indexes lie within the image. */
bool
check_tables (OrvaImage *image)
{
	char *why = NULL;
	if (!orva_metadata_check_tables (image, &why)) {
		/* Keep the detailed text for the failure report of this load. */
		static thread_local char detail [160];
		// fail keeps only a pointer, so the text has to outlive why. Anything past 159 characters
		// is cut.
		orvaeg_g_strlcpy (detail, why, sizeof detail);
		orvaeg_g_free (why);
		return fail (detail);
	}
	return true;
}

} // namespace

extern "C" gboolean
orva_image_load_pe_data (OrvaImage *image)
{
	return load_pe_data (image);
}

// Both halves in one call; do_orva_image_load runs them separately to fit the verifier's table
// pass in between.
extern "C" gboolean
orva_image_load_cli_data (OrvaImage *image)
{
	return load_cli_data (image) && check_tables (image);
}

// Takes both names from the first rows of their tables: column 7 of Assembly and column 1 of
// Module. Without an Assembly row assembly_name is left as it was, NULL in a newly made image. The
// result is the module name, which may be NULL as well.
extern "C" const char *
orva_image_load_names (OrvaImage *image)
{
	if (image->tables [ORVA_TABLE_ASSEMBLY].rows) {
		guint32 name = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_ASSEMBLY], 0, 7);
		image->assembly_name = orva_metadata_string_heap (image, name);
	}
	if (image->tables [ORVA_TABLE_MODULE].rows) {
		guint32 name = orva_metadata_decode_row_col (&image->tables [ORVA_TABLE_MODULE], 0, 1);
		image->module_name = orva_metadata_string_heap (image, name);
	}
	return image->module_name;
}

// Creates the locks, the pool and the caches that closing takes down again. helper_signatures is
// keyed by string contents, the other signature and type tables by pointer value.
extern "C" void
orva_image_init (OrvaImage *image)
{
	InitializeCriticalSection (&image->lock);
	InitializeCriticalSection (&image->szarray_cache_lock);
	image->mempool = orva_mempool_new_size (512);
	image->typespec_cache = orvaeg_g_hash_table_new (NULL, NULL);
	image->memberref_signatures = orvaeg_g_hash_table_new (NULL, NULL);
	image->helper_signatures = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	image->method_signatures = orvaeg_g_hash_table_new (NULL, NULL);
	image->property_hash = orva_property_hash_new ();
}

namespace {

// The common end of all openers. It takes over the caller's reference: success returns the same
// image, failure reports the reason, closes the image and returns NULL, so the caller must not
// touch its old pointer then. With care_about_pecoff off nothing is parsed, whatever
// care_about_cli says.
OrvaImage *
do_orva_image_load (OrvaImage *image, OrvaImageOpenStatus *status, bool care_about_cli,
        bool care_about_pecoff)
{
	OrvaegSList *errors = NULL;
	// fail keeps the first reason it is given, so one left by an earlier load on this thread must
	// be cleared.
	load_failure = NULL;

	ORVA_PROFILER_RAISE (module_event, (image, ORVA_PROFILE_START_LOAD));
	orva_image_init (image);
	// Set to invalid in advance, so that every jump to invalid_image leaves the right status;
	// success overwrites it.
	if (status)
		*status = ORVA_IMAGE_IMAGE_INVALID;

	if (care_about_pecoff) {
		if (!orva_verifier_verify_pe_data (image, &errors))
			goto invalid_image;
		if (!orva_image_load_pe_data (image))
			goto invalid_image;
		if (care_about_cli) {
			if (!orva_verifier_verify_cli_data (image, &errors))
				goto invalid_image;
			/* The table pass bounds every index it reads, so it runs before the loader's own index
			 * check and reports a bad row in its words when verification is on. */
			if (!load_cli_data (image))
				goto invalid_image;
			if (!orva_verifier_verify_table_data (image, &errors))
				goto invalid_image;
			if (!check_tables (image))
				goto invalid_image;
			orva_image_load_names (image);
			if (!image->tables [ORVA_TABLE_MODULE].rows) {
				fail ("the Module table is empty");
				goto invalid_image;
			}
			// Two parallel arrays with one slot for each ModuleRef row. They start out empty and
			// orva_image_load_module fills them on demand.
			if (!image->modules) {
				guint32 n = image->tables [ORVA_TABLE_MODULEREF].rows;
				image->modules = (OrvaImage **) orvaeg_malloc0 (n * sizeof (OrvaImage *));
				image->modules_loaded = (gboolean *) orvaeg_malloc0 (n * sizeof (gboolean));
				image->module_count = n;
			}
		}
	}
	ORVA_PROFILER_RAISE (module_loaded, (image, ORVA_PROFILE_OK));
	if (status)
		*status = ORVA_IMAGE_OK;
	return image;

invalid_image : {
	/* A refusal of the verifier is reported by the newest message of its list. */
	char *why = orvaeg_strdup (errors ? ((OrvaVerifyInfo *) errors->data)->message :
	                load_failure ? load_failure : "rejected by the metadata verifier");
	// why had to be a copy, because the message it came from belongs to the list freed here.
	orva_free_verify_list (errors);
	orvaeg_warning ("Could not load image %s due to %s", image->name, why);
	orva_loader_set_error_bad_image (orvaeg_g_strdup_printf ("Could not load image %s: %s", image->name, why));
	orvaeg_g_free (why);
	ORVA_PROFILER_RAISE (module_loaded, (image, ORVA_PROFILE_FAILED));
	// Comes last, as the messages and the profiler event above still use the image.
	orva_image_close (image);
	return NULL;
}
}

// Maps the file and wraps it in an image that holds one reference. Failures before the load step
// free the image directly, because it has no locks, pool or caches yet for orva_image_close to
// take down.
OrvaImage *
do_orva_image_open (const char *fname, OrvaImageOpenStatus *status, bool care_about_cli,
        bool care_about_pecoff, bool refonly)
{
	auto *file = orva_file_map_open (fname);
	if (!file && __orva_io_portability_helpers > 0) {
		char *found = orva_portability_find_file (fname, TRUE);
		if (found) {
			file = orva_file_map_open (found);
			orvaeg_g_free (found);
		}
	}
	if (!file) {
		if (status)
			*status = ORVA_IMAGE_ERROR_ERRNO;
		return NULL;
	}

	OrvaImage *image = (OrvaImage *) orvaeg_malloc0 (sizeof (OrvaImage));
	image->raw_buffer_used = 1;
	guint64 file_size = orva_file_map_size (file);
	if (file_size > 0xffffffffu) {
		/* Images are addressed with 32-bit offsets. */
		orva_file_map_close (file);
		orvaeg_g_free (image);
		if (status)
			*status = ORVA_IMAGE_IMAGE_INVALID;
		return NULL;
	}
	image->raw_data_len = (guint32) file_size;
	image->raw_data = (char *) orva_file_map (image->raw_data_len, ORVA_MMAP_READ | ORVA_MMAP_PRIVATE,
	        orva_file_map_fd (file), 0, &image->raw_data_handle);
	if (!image->raw_data) {
		// Remembered so that closing picks the unmap function that belongs to this kind of
		// mapping.
		image->fileio_used = 1;
		image->raw_data = (char *) orva_file_map_fileio (image->raw_data_len, ORVA_MMAP_READ | ORVA_MMAP_PRIVATE,
		        orva_file_map_fd (file), 0, &image->raw_data_handle);
		if (!image->raw_data) {
			orva_file_map_close (file);
			orvaeg_g_free (image);
			if (status)
				*status = ORVA_IMAGE_IMAGE_INVALID;
			return NULL;
		}
	}
	image->image_info = (OrvaCLIImageInfo *) orvaeg_malloc0 (sizeof (OrvaCLIImageInfo));
	// This name becomes the key in register_image, and sibling_path takes the directory of further
	// modules from it.
	image->name = orva_path_resolve_symlinks (fname);
	image->ref_only = refonly;
	image->ref_count = 1;
	image->core_clr_platform_code = orva_security_hooks.core_clr_determine_platform_image &&
	                orva_security_hooks.core_clr_determine_platform_image (image) ?
	        1 :
	        0;
	// Only the file object goes; the mapped bytes stay in use until the image is closed.
	orva_file_map_close (file);

	return do_orva_image_load (image, status, care_about_cli, care_about_pecoff);
}

} // namespace

/* Image cache: the images lock guards both tables. */
namespace {

/* Statically initialised and never destroyed: a thread still looking an image up while the
 * runtime shuts down takes a lock that exists and finds the tables gone. Recursive like the
 * critical section it replaces. */
pthread_mutex_t images_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Both tables map a file name, and the assembly name where it was still free, to an image. The
// keys are the image's own strings and an entry counts as no reference, so an image must leave its
// table before its names are freed. Both are NULL before orva_images_init and after
// orva_images_cleanup.
OrvaegHashTable *loaded_images_hash;
OrvaegHashTable *loaded_images_refonly_hash;
// When set, a closed image keeps its structure and its pool is invalidated instead of destroyed.
bool debug_assembly_unload;

struct ImageUnloadHook {
	OrvaImageUnloadFunc func;
	gpointer user_data;
};
OrvaegSList *image_unload_hooks;

void
images_lock ()
{
	pthread_mutex_lock (&images_mutex);
}

void
images_unlock ()
{
	pthread_mutex_unlock (&images_mutex);
}

/* Read under the images lock: cleanup destroys the tables. */
OrvaegHashTable *
get_loaded_images_hash (bool refonly)
{
	return refonly ? loaded_images_refonly_hash : loaded_images_hash;
}

// Publishes a new image, or gives back the one already registered under its name. Openers do not
// hold the lock while they load, so two threads can load the same file; the later one gets the
// first image with an added reference and its own is closed. Callers must go on with the returned
// pointer.
OrvaImage *
register_image (OrvaImage *image)
{
	images_lock ();
	OrvaegHashTable *cache = get_loaded_images_hash (image->ref_only);
	if (!cache) {
		images_unlock ();
		return image; /* the cache is not set up: the image stays private to its opener */
	}
	OrvaImage *registered = (OrvaImage *) orvaeg_g_hash_table_lookup (cache, image->name);
	if (registered) {
		orva_image_addref (registered);
		images_unlock ();
		// Done after the lock is released, since closing runs hooks and can close further images.
		orva_image_close (image);
		return registered;
	}
	orvaeg_g_hash_table_insert (cache, image->name, image);
	// The first image keeps the assembly name; a later one with the same name is found by file
	// name only.
	if (image->assembly_name && !orvaeg_g_hash_table_lookup (cache, image->assembly_name))
		orvaeg_g_hash_table_insert (cache, (char *) image->assembly_name, image);
	images_unlock ();
	return image;
}

} // namespace

// Tries the cache under the canonical path and otherwise loads and registers the file. The
// reference is added while the lock is held, so the image cannot be closed between lookup and
// addref. A cache hit does not write *status, so success is judged by the returned pointer.
extern "C" OrvaImage *
orva_image_open_full (const char *fname, OrvaImageOpenStatus *status, gboolean refonly)
{
	orvaeg_return_val_if_fail (fname != NULL, NULL);

	char *absfname = orva_path_canonicalize (fname);
	images_lock ();
	OrvaegHashTable *cache = get_loaded_images_hash (refonly);
	OrvaImage *cached = cache ? (OrvaImage *) orvaeg_g_hash_table_lookup (cache, absfname) : NULL;
	if (cached)
		orva_image_addref (cached);
	images_unlock ();
	orvaeg_g_free (absfname);
	if (cached)
		return cached;

	OrvaImage *image = do_orva_image_open (fname, status, true, true, refonly);
	if (!image)
		return NULL;
	return register_image (image);
}

extern "C" OrvaImage *
orva_image_open (const char *fname, OrvaImageOpenStatus *status)
{
	return orva_image_open_full (fname, status, FALSE);
}

// Reads the PE headers but no metadata. The image does not enter the cache, so each call makes a
// separate one.
extern "C" OrvaImage *
orva_pe_file_open (const char *fname, OrvaImageOpenStatus *status)
{
	orvaeg_return_val_if_fail (fname != NULL, NULL);
	return do_orva_image_open (fname, status, false, true, false);
}

// Parses nothing, so the header copies in image_info stay zero. This image is not cached either.
extern "C" OrvaImage *
orva_image_open_raw (const char *fname, OrvaImageOpenStatus *status)
{
	orvaeg_return_val_if_fail (fname != NULL, NULL);
	return do_orva_image_open (fname, status, false, false, false);
}

// With need_copy the image owns a private copy and frees it on closing. Without it the caller's
// block must outlive the image and stays the caller's, also when the load fails. The name is the
// cache key: a second block under a name still registered gives the first image. A missing name is
// made from the data's address, so loading one uncopied block twice shares one image.
extern "C" OrvaImage *
orva_image_open_from_data_with_name (char *data, guint32 data_len, gboolean need_copy,
        OrvaImageOpenStatus *status, gboolean refonly,
        const char *name)
{
	if (!data || !data_len) {
		if (status)
			*status = ORVA_IMAGE_IMAGE_INVALID;
		return NULL;
	}
	char *datac = data;
	if (need_copy) {
		datac = (char *) orvaeg_try_malloc (data_len);
		if (!datac) {
			if (status)
				*status = ORVA_IMAGE_ERROR_ERRNO;
			return NULL;
		}
		memcpy (datac, data, data_len);
	}

	OrvaImage *image = (OrvaImage *) orvaeg_malloc0 (sizeof (OrvaImage));
	image->raw_data = datac;
	image->raw_data_len = data_len;
	image->raw_data_allocated = need_copy ? 1 : 0;
	image->name = name ? orvaeg_strdup (name) : orvaeg_g_strdup_printf ("data-%p", (void *) datac);
	image->image_info = (OrvaCLIImageInfo *) orvaeg_malloc0 (sizeof (OrvaCLIImageInfo));
	image->ref_only = refonly;
	image->ref_count = 1;

	image = do_orva_image_load (image, status, true, true);
	if (!image)
		return NULL;
	return register_image (image);
}

extern "C" OrvaImage *
orva_image_open_from_data_full (char *data, guint32 data_len, gboolean need_copy,
        OrvaImageOpenStatus *status, gboolean refonly)
{
	return orva_image_open_from_data_with_name (data, data_len, need_copy, status, refonly, NULL);
}

extern "C" OrvaImage *
orva_image_open_from_data (char *data, guint32 data_len, gboolean need_copy,
        OrvaImageOpenStatus *status)
{
	return orva_image_open_from_data_full (data, data_len, need_copy, status, FALSE);
}

// ORVA_IMAGE_ERROR_ERRNO reads errno at the time of this call, so it must be asked before another
// library call changes errno.
extern "C" const char *
orva_image_strerror (OrvaImageOpenStatus status)
{
	switch (status) {
	case ORVA_IMAGE_OK: return "success";
	case ORVA_IMAGE_ERROR_ERRNO: return strerror (errno);
	case ORVA_IMAGE_IMAGE_INVALID: return "File does not contain a valid CIL image";
	case ORVA_IMAGE_MISSING_ASSEMBLYREF: return "An assembly was referenced, but could not be found";
	}
	return "Internal error";
}

// Further calls keep the existing tables. Images opened before the first call load normally but
// are not shared.
extern "C" void
orva_images_init (void)
{
	images_lock ();
	if (!loaded_images_hash) {
		loaded_images_hash = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		loaded_images_refonly_hash = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
	}
	images_unlock ();
	debug_assembly_unload = getenv ("ORVA_DEBUG_ASSEMBLY_UNLOAD") != NULL;
}

namespace {

// Traces the entry and frees nothing. An image registered under both its names is traced twice.
void
free_image_hash_entry (gpointer key, gpointer value, gpointer user_data)
{
	(void) user_data;
	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Assembly image '%s' still loaded at shutdown.",
	        ((OrvaImage *) value)->name ? ((OrvaImage *) value)->name : (const char *) key);
}

} // namespace

// Destroys the tables, not the images, which still belong to their holders. Later lookups find
// nothing, and later closes skip the removal from the cache.
extern "C" void
orva_images_cleanup (void)
{
	images_lock ();
	if (loaded_images_hash) {
		orvaeg_g_hash_table_foreach (loaded_images_hash, free_image_hash_entry, NULL);
		orvaeg_g_hash_table_destroy (loaded_images_hash);
		orvaeg_g_hash_table_destroy (loaded_images_refonly_hash);
	}
	loaded_images_hash = loaded_images_refonly_hash = NULL;
	images_unlock ();
}

// The name may be a file name or an assembly name, as both serve as keys. No reference is added,
// so the result lasts only while someone else holds one.
extern "C" OrvaImage *
orva_image_loaded_full (const char *name, gboolean refonly)
{
	if (!name)
		return NULL;
	images_lock ();
	OrvaegHashTable *cache = get_loaded_images_hash (refonly);
	OrvaImage *res = cache ? (OrvaImage *) orvaeg_g_hash_table_lookup (cache, name) : NULL;
	images_unlock ();
	return res;
}

extern "C" OrvaImage *
orva_image_loaded (const char *name)
{
	return orva_image_loaded_full (name, FALSE);
}

namespace {

gboolean
guid_matches (gpointer key, gpointer value, gpointer user_data)
{
	(void) key;
	OrvaImage *image = (OrvaImage *) value;
	return image->guid && strcmp (image->guid, (const char *) user_data) == 0;
}

} // namespace

// Tests the images one after another, because the tables are not keyed by GUID. The text must have
// the upper-case form with dashes that guid_text makes. No reference is added.
extern "C" OrvaImage *
orva_image_loaded_by_guid_full (const char *guid, gboolean refonly)
{
	if (!guid)
		return NULL;
	images_lock ();
	OrvaegHashTable *cache = get_loaded_images_hash (refonly);
	OrvaImage *res = cache ? (OrvaImage *) orvaeg_g_hash_table_find (cache, guid_matches, (gpointer) guid) : NULL;
	images_unlock ();
	return res;
}

extern "C" OrvaImage *
orva_image_loaded_by_guid (const char *guid)
{
	return orva_image_loaded_by_guid_full (guid, FALSE);
}

// The caller must already hold a reference, or hold the images lock and have found the image in a
// table; otherwise the last reference may be gone already.
extern "C" OrvaImage *
orva_image_addref (OrvaImage *image)
{
	__atomic_add_fetch (&image->ref_count, 1, __ATOMIC_SEQ_CST);
	return image;
}

// Hooks are prepended, so the one installed last runs first.
extern "C" void
orva_install_image_unload_hook (OrvaImageUnloadFunc func, gpointer user_data)
{
	orvaeg_return_if_fail (func != NULL);
	ImageUnloadHook *hook = (ImageUnloadHook *) orvaeg_malloc0 (sizeof (ImageUnloadHook));
	hook->func = func;
	hook->user_data = user_data;
	image_unload_hooks = orvaeg_g_slist_prepend (image_unload_hooks, hook);
}

// Removes one hook that matches both function and data, so a pair installed twice has to be
// removed twice. The walk must stop there, because the link l is gone.
extern "C" void
orva_remove_image_unload_hook (OrvaImageUnloadFunc func, gpointer user_data)
{
	for (OrvaegSList *l = image_unload_hooks; l; l = l->next) {
		ImageUnloadHook *hook = (ImageUnloadHook *) l->data;
		if (hook->func == func && hook->user_data == user_data) {
			orvaeg_g_free (hook);
			image_unload_hooks = orvaeg_g_slist_delete_link (image_unload_hooks, l);
			return;
		}
	}
}

namespace {
OrvaCleanupHooks<OrvaImage> image_cleanup_hooks;
}

extern "C" void
orva_image_add_cleanup_hook (OrvaImageCleanupFunc func)
{
	image_cleanup_hooks.add (func);
}

// Drops one reference and returns FALSE while others remain. TRUE means that the last one went,
// and the caller must go on to orva_image_close_finish. The split lets linked assemblies and
// modules be dismantled before any of their pools is destroyed. The hooks run early, while the
// names, raw data and caches are still in place.
extern "C" gboolean
orva_image_close_except_pools (OrvaImage *image)
{
	orvaeg_return_val_if_fail (image != NULL, FALSE);

	/* The decision to close is made under the images lock so a lookup cannot revive it. */
	images_lock ();
	if (__atomic_sub_fetch (&image->ref_count, 1, __ATOMIC_SEQ_CST) > 0) {
		images_unlock ();
		return FALSE;
	}
	OrvaegHashTable *cache = get_loaded_images_hash (image->ref_only);
	if (cache) {
		// The entry may belong to another image: register_image closes a duplicate whose name
		// stands for the registered image, and that entry has to stay.
		if (image->name && orvaeg_g_hash_table_lookup (cache, image->name) == image)
			orvaeg_g_hash_table_remove (cache, image->name);
		if (image->assembly_name && orvaeg_g_hash_table_lookup (cache, image->assembly_name) == image)
			orvaeg_g_hash_table_remove (cache, image->assembly_name);
	}
	images_unlock ();

	ORVA_PROFILER_RAISE (module_event, (image, ORVA_PROFILE_START_UNLOAD));
	orva_trace (ORVAEG_LOG_LEVEL_INFO, ORVA_TRACE_ASSEMBLY, "Unloading image %s [%p].", image->name,
	        (void *) image);

	for (OrvaegSList *l = image_unload_hooks; l; l = l->next) {
		ImageUnloadHook *hook = (ImageUnloadHook *) l->data;
		hook->func (image, hook->user_data);
	}

	image_cleanup_hooks.run (image);

	// An entry for which the close call returns FALSE is cleared, so that orva_image_close_finish
	// handles only those that remain. The modules below follow the same rule. REFERENCE_MISSING is
	// a marker and must not be followed.
	if (image->references && !image->dynamic) {
		for (int i = 0; i < image->nreferences; i++) {
			OrvaAssembly *ref = image->references [i];
			if (ref && ref != REFERENCE_MISSING && !orva_assembly_close_except_image_pools (ref))
				image->references [i] = NULL;
		}
	} else if (image->references && image->dynamic) {
		orvaeg_g_free (image->references);
		image->references = NULL;
	}

	// Raw data is held in one of three ways: mapped (raw_buffer_used), as a private copy
	// (raw_data_allocated), or as the caller's own block, for which neither flag is set and only
	// the pointer is dropped.
	if (image->raw_buffer_used) {
		if (image->raw_data) {
			if (image->fileio_used)
				orva_file_unmap_fileio (image->raw_data, image->raw_data_handle);
			else
				orva_file_unmap (image->raw_data, image->raw_data_handle);
		}
	}
	if (image->raw_data_allocated) {
		/* Nothing may point into the private copy once it is gone. */
		image->raw_metadata = NULL;
		OrvaCLIImageInfo *info = image->image_info;
		if (info && info->cli_sections) {
			for (int i = 0; i < info->cli_section_count; i++) {
				char *p = (char *) info->cli_sections [i];
				if (p >= image->raw_data && p < image->raw_data + image->raw_data_len)
					info->cli_sections [i] = NULL;
			}
		}
		orvaeg_g_free (image->raw_data);
	}
	image->raw_data = NULL;

	if (debug_assembly_unload) {
		char *old = image->name;
		image->name = orvaeg_g_strdup_printf ("%s - UNLOADED", old);
		orvaeg_g_free (old);
	} else {
		orvaeg_g_free (image->name);
		image->name = NULL;
		orvaeg_g_free (image->guid);
		image->guid = NULL;
		orvaeg_g_free (image->version);
		image->version = NULL;
		orvaeg_g_free (image->files);
		image->files = NULL;
	}

	if (image->typespec_cache)
		orvaeg_g_hash_table_destroy (image->typespec_cache);
	if (image->memberref_signatures)
		orvaeg_g_hash_table_destroy (image->memberref_signatures);
	if (image->helper_signatures)
		orvaeg_g_hash_table_destroy (image->helper_signatures);
	if (image->method_signatures)
		orvaeg_g_hash_table_destroy (image->method_signatures);
	image->typespec_cache = image->memberref_signatures = NULL;
	image->helper_signatures = image->method_signatures = NULL;
	if (image->property_hash)
		orva_property_hash_destroy (image->property_hash);
	image->property_hash = NULL;
	if (image->pinvoke_scopes)
		orvaeg_g_hash_table_destroy (image->pinvoke_scopes);
	if (image->pinvoke_scope_filenames)
		orvaeg_g_hash_table_destroy (image->pinvoke_scope_filenames);
	image->pinvoke_scopes = image->pinvoke_scope_filenames = NULL;

	if (image->reflection_info_unregister_classes) {
		// A list that is still present here is accepted only while the runtime is shutting down.
		orvaeg_assert (!image->reflection_info_unregister_classes || orva_runtime_state_is_shutting_down ());
		image->reflection_info_unregister_classes = NULL;
	}
	if (image->interface_bitset) {
		orva_bitset_free (image->interface_bitset);
		image->interface_bitset = NULL;
	}

	// From here on the functions that read headers or map RVAs must not be called for this image,
	// as they use image_info without a test.
	if (image->image_info) {
		orvaeg_g_free (image->image_info->cli_section_tables);
		orvaeg_g_free (image->image_info->cli_sections);
		orvaeg_g_free (image->image_info);
		image->image_info = NULL;
	}

	for (guint32 i = 0; i < image->module_count; i++) {
		if (image->modules [i] && !orva_image_close_except_pools (image->modules [i]))
			image->modules [i] = NULL;
	}
	// Only the flags go now; orva_image_close_finish still needs the modules array.
	orvaeg_g_free (image->modules_loaded);
	image->modules_loaded = NULL;

	if (image->mempool) {
		/* Locks exist only once the image was initialised (its pool comes with them). */
		DeleteCriticalSection (&image->szarray_cache_lock);
		DeleteCriticalSection (&image->lock);
	}

	ORVA_PROFILER_RAISE (module_event, (image, ORVA_PROFILE_END_UNLOAD));
	return TRUE;
}

// The second pass, to be run once and only after orva_image_close_except_pools returned TRUE. It
// finishes the references and modules that the first pass left in their arrays, then releases the
// pool and the image itself, after which the pointer is dead.
extern "C" void
orva_image_close_finish (OrvaImage *image)
{
	if (image->references && !image->dynamic) {
		for (int i = 0; i < image->nreferences; i++) {
			OrvaAssembly *ref = image->references [i];
			if (ref && ref != REFERENCE_MISSING)
				orva_assembly_close_finish (ref);
		}
		orvaeg_g_free (image->references);
		image->references = NULL;
	}
	for (guint32 i = 0; i < image->module_count; i++) {
		if (image->modules [i])
			orva_image_close_finish (image->modules [i]);
	}
	orvaeg_g_free (image->modules);
	image->modules = NULL;

	if (debug_assembly_unload) {
		if (image->mempool)
			orva_mempool_invalidate (image->mempool);
		return;
	}
	if (image->mempool)
		orva_mempool_destroy (image->mempool);
	if (image->dynamic)
		orva_dynamic_image_free_image (image);
	else
		orvaeg_g_free (image);
}

extern "C" void
orva_image_close (OrvaImage *image)
{
	if (orva_image_close_except_pools (image))
		orva_image_close_finish (image);
}

/* Other modules and files of a multi-module assembly. */

namespace {

// row counts from 0, while row numbers in tokens and in the public functions count from 1, hence
// the "- 1" at the callers.
const char *
table_string (OrvaImage *image, int table, int row, guint col)
{
	return orva_metadata_string_heap (image, orva_metadata_decode_row_col (&image->tables [table], row, col));
}

/* The directory part of the image's file name, "/" and the file name. */
char *
sibling_path (OrvaImage *image, const char *file)
{
	// For an image /a/b/main.dll the file x.netmodule becomes /a/b/x.netmodule; for a name without
	// a slash it becomes ./x.netmodule.
	const char *slash = strrchr (image->name, '/');
	if (!slash)
		return orvaeg_g_strdup_printf ("./%s", file);
	return orvaeg_g_strdup_printf ("%.*s/%s", (int) (slash - image->name), image->name, file);
}

} // namespace

// idx is a ModuleRef row counted from 1. The module is opened only if the File table lists its
// name as a file with metadata, or if that table is empty. modules_loaded is set after a failure
// too, so a module that was not found gives NULL from then on without another try.
extern "C" OrvaImage *
orva_image_load_module (OrvaImage *image, int idx)
{
	if (idx < 1 || (guint32) idx > image->module_count)
		return NULL;
	if (image->modules_loaded [idx - 1])
		return image->modules [idx - 1];

	const OrvaTableInfo *file_table = &image->tables [ORVA_TABLE_FILE];
	const char *name = table_string (image, ORVA_TABLE_MODULEREF, idx - 1, 0);
	bool listed = file_table->rows == 0;
	for (guint32 i = 0; i < file_table->rows && !listed; i++) {
		if (orva_metadata_decode_row_col (file_table, i, 0) == 1)
			continue; /* holds no metadata */
		listed = strcmp (table_string (image, ORVA_TABLE_FILE, i, 1), name) == 0;
	}
	if (listed) {
		char *path = sibling_path (image, name);
		OrvaImageOpenStatus status;
		OrvaImage *module = orva_image_open_full (path, &status, image->ref_only);
		orvaeg_g_free (path);
		if (module) {
			orva_image_addref (module);
			module->assembly = image->assembly;
			image->modules [idx - 1] = module;
		}
	}
	image->modules_loaded [idx - 1] = TRUE;
	return image->modules [idx - 1];
}

// fileidx is a File row counted from 1. The loader lock covers the creation of the array and the
// filling of a slot, so two threads cannot both fill it. A failure is not remembered, unlike in
// orva_image_load_module, and the next call tries again.
extern "C" OrvaImage *
orva_image_load_file_for_image (OrvaImage *image, int fileidx)
{
	const OrvaTableInfo *file_table = &image->tables [ORVA_TABLE_FILE];
	if (fileidx < 1 || (guint32) fileidx > file_table->rows)
		return NULL;

	orva_loader_lock ();
	if (!image->files)
		image->files = (OrvaImage **) orvaeg_malloc0 (file_table->rows * sizeof (OrvaImage *));
	OrvaImage *res = image->files [fileidx - 1];
	if (!res) {
		char *path = sibling_path (image, table_string (image, ORVA_TABLE_FILE, fileidx - 1, 1));
		res = orva_image_open_full (path, NULL, FALSE);
		orvaeg_g_free (path);
		if (res) {
			res->assembly = image->assembly;
			// Modules already attached to the file get the assembly too, unless they have one.
			for (guint32 i = 0; i < res->module_count; i++) {
				if (res->modules [i] && !res->modules [i]->assembly)
					res->modules [i]->assembly = image->assembly;
			}
			image->files [fileidx - 1] = res;
		}
	}
	orva_loader_unlock ();
	return res;
}

// Looks for a .cctor among the methods of the first type, provided that it is "<Module>", and
// stores the answer in the image. A type's methods run from its own first method row (column 5) up
// to that of the next type: with 1 and 4, rows 1 to 3 are tested. When there is only one type, the
// range goes to the end of the Method table.
extern "C" void
orva_image_check_for_module_cctor (OrvaImage *image)
{
	const OrvaTableInfo *t = &image->tables [ORVA_TABLE_TYPEDEF];
	const OrvaTableInfo *mt = &image->tables [ORVA_TABLE_METHOD];
	if (image->dynamic) {
		image->checked_module_cctor = 1;
		return;
	}
	if (t->rows >= 1 && strcmp (table_string (image, ORVA_TABLE_TYPEDEF, 0, 1), "<Module>") == 0) {
		guint32 first = orva_metadata_decode_row_col (t, 0, 5);
		guint32 last = t->rows >= 2 ? orva_metadata_decode_row_col (t, 1, 5) : mt->rows + 1;
		// The second condition stops a range that runs past the Method table. Row 0 is skipped
		// because i - 1 would wrap.
		for (guint32 i = first; i < last && i <= mt->rows; i++) {
			if (i == 0)
				continue;
			if (strcmp (table_string (image, ORVA_TABLE_METHOD, i - 1, 3), ".cctor") == 0) {
				image->has_module_cctor = 1;
				image->checked_module_cctor = 1;
				return;
			}
		}
	}
	image->has_module_cctor = 0;
	image->checked_module_cctor = 1;
}

/* Win32 resources: the directory tree is walked inside its section only. */
namespace {

// The part of a lookup that stays the same through the recursion. Offsets inside the tree count
// from root, not from the directory that holds them.
struct ResourceWalk {
	const char *root;
	guint32 root_len; /* bytes of the section from the directory root on */
	guint32 res_id;
	guint32 lang_id;
};

// Returns the first data entry that fits, or NULL. The level limit ends the recursion even when a
// directory points back to itself. A subdirectory without a match does not end the search, and a
// lang_id of 0 accepts the first language that has a numeric id.
gpointer
lookup_resource_dir (const ResourceWalk &w, guint32 dir_offset, int level)
{
	if (level > 2 || !within (dir_offset, 16, w.root_len))
		return NULL;
	const char *dir = w.root + dir_offset;
	// The 16-byte directory header holds the numbers of named and of numeric entries at 12 and 14;
	// entries of 8 bytes follow it.
	guint32 entries = (guint32) rd16 (dir + 12) + rd16 (dir + 14);
	if (!within ((guint64) dir_offset + 16, (guint64) entries * 8, w.root_len))
		return NULL;
	for (guint32 i = 0; i < entries; i++) {
		const char *entry = dir + 16 + i * 8;
		guint32 name = rd32 (entry), offset = rd32 (entry + 4);
		bool is_name = (name & 0x80000000u) != 0;
		guint32 id = name & 0x7fffffffu;
		if (level == 0 && is_name)
			continue;
		if (level == 1 && (is_name || id != w.res_id))
			continue;
		if (level == 2 && (is_name || (w.lang_id != 0 && id != w.lang_id)))
			continue;
		// The top bit marks an offset to a subdirectory. Without it the offset leads to a data
		// entry, which is accepted at level 2 only.
		if (offset & 0x80000000u) {
			gpointer found = lookup_resource_dir (w, offset & 0x7fffffffu, level + 1);
			if (found)
				return found;
		} else if (level == 2) {
			if (!within (offset, 16, w.root_len))
				continue;
			// The caller gets its own copy of the 16-byte entry and frees it. The entry describes
			// the resource; it does not contain the resource's bytes.
			return orvaeg_g_memdup (w.root + offset, 16);
		}
	}
	return NULL;
}

} // namespace

extern "C" gpointer
orva_image_lookup_resource (OrvaImage *image, guint32 res_id, guint32 lang_id,
        gunichar2 *name)
{
	(void) name;
	if (!image)
		return NULL;
	orva_image_ensure_section_idx (image, 1);
	OrvaCLIImageInfo *info = image->image_info;
	// Data directory 2 holds the Win32 resources; an RVA of 0 means that there are none.
	guint32 rva = data_dir_rva (info, 2);
	if (!rva)
		return NULL;
	char *root = orva_image_rva_map (image, rva);
	if (!root)
		return NULL;
	/* The directory may use everything from its root to the end of the data. */
	ResourceWalk w = { root, (guint32) (image->raw_data + image->raw_data_len - root), res_id, lang_id };
	return lookup_resource_dir (w, 0, 0);
}

// offset counts from the start of the managed resources that the CLI header names. A resource is a
// 4-byte length followed by its bytes: with a length of 100 at offset 8, the result points to
// offset 12 and *size is 100. The result points into the raw data and must not be freed.
extern "C" const char *
orva_image_get_resource (OrvaImage *image, guint32 offset, guint32 *size)
{
	const guint8 *cli = image->image_info->cli_cli_header;
	guint32 rva = rd32 (cli + 24), res_size = rd32 (cli + 28);
	if (!rva || !within (offset, 4, res_size))
		return NULL;
	const char *base = orva_image_rva_map (image, rva);
	if (!base)
		return NULL;
	guint32 available = (guint32) (image->raw_data + image->raw_data_len - base);
	if (!within (offset, 4, available))
		return NULL;
	guint32 len = rd32 (base + offset);
	// The size in the header may exceed the bytes that are present, so the length is held against
	// the smaller of the two.
	if (!within ((guint64) offset + 4, len, MIN (res_size, available)))
		return NULL;
	if (size)
		*size = len;
	return base + offset + 4;
}

// The result points into the raw data. Its range is checked against the data once more, since
// orva_image_rva_map vouches only for the section and the signature's size comes from the header.
extern "C" const char *
orva_image_get_strong_name (OrvaImage *image, guint32 *size)
{
	const guint8 *cli = image->image_info->cli_cli_header;
	guint32 rva = rd32 (cli + 32), sn_size = rd32 (cli + 36);
	if (!rva || !sn_size)
		return NULL;
	const char *data = orva_image_rva_map (image, rva);
	if (!data || !within (data - image->raw_data, sn_size, image->raw_data_len))
		return NULL;
	if (size)
		*size = sn_size;
	return data;
}

// Gives the signature's offset in the raw data. 0 can mean "none" because the DOS header is there.
// Unlike in orva_image_get_strong_name, *size is written even when the result is 0.
extern "C" guint32
orva_image_strong_name_position (OrvaImage *image, guint32 *size)
{
	const guint8 *cli = image->image_info->cli_cli_header;
	guint32 rva = rd32 (cli + 32), sn_size = rd32 (cli + 36);
	if (size)
		*size = sn_size;
	if (!sn_size || !rva)
		return 0;
	guint32 pos = orva_cli_rva_image_map (image, rva);
	return pos == INVALID_ADDRESS ? 0 : pos;
}

// Needs exactly one Assembly row with a nonzero blob index in column 6. When the result is NULL,
// *size is left alone.
extern "C" const char *
orva_image_get_public_key (OrvaImage *image, guint32 *size)
{
	const OrvaTableInfo *t = &image->tables [ORVA_TABLE_ASSEMBLY];
	if (t->rows != 1)
		return NULL;
	guint32 index = orva_metadata_decode_row_col (t, 0, 6);
	if (!index)
		return NULL;
	guint32 len;
	const char *data = orva_metadata_blob_heap_checked (image, index, &len);
	if (!data)
		return NULL;
	if (size)
		*size = len;
	return data;
}

// Directory 4 is the certificate table. A certificate starts with an 8-byte header, so a size of 8
// or less has no content.
extern "C" gboolean
orva_image_has_authenticode_entry (OrvaImage *image)
{
	OrvaCLIImageInfo *info = image->image_info;
	return data_dir_rva (info, 4) != 0 && data_dir_size (info, 4) > 8;
}

/* Accessors. */

extern "C" const char *
orva_image_get_name (OrvaImage *image)
{
	return image->assembly_name;
}
extern "C" const char *
orva_image_get_filename (OrvaImage *image)
{
	return image->name;
}
extern "C" const char *
orva_image_get_guid (OrvaImage *image)
{
	return image->guid;
}
extern "C" gboolean
orva_image_is_dynamic (OrvaImage *image)
{
	return image->dynamic;
}
extern "C" OrvaAssembly *
orva_image_get_assembly (OrvaImage *image)
{
	return image->assembly;
}

extern "C" guint32
orva_image_get_entry_point (OrvaImage *image)
{
	return rd32 (image->image_info->cli_cli_header + 20);
}

// A table without rows still gives a valid pointer with a row count of 0; NULL means only that the
// id is out of range.
extern "C" const OrvaTableInfo *
orva_image_get_table_info (OrvaImage *image, int table_id)
{
	if (table_id < 0 || table_id >= ORVA_TABLE_NUM)
		return NULL;
	return &image->tables [table_id];
}

extern "C" int
orva_image_get_table_rows (OrvaImage *image, int table_id)
{
	if (table_id < 0 || table_id >= ORVA_TABLE_NUM)
		return 0;
	return image->tables [table_id].rows;
}

extern "C" int
orva_table_info_get_rows (const OrvaTableInfo *table)
{
	return table->rows;
}

/* Image lock, pool allocation and properties. */

extern "C" void
orva_image_lock (OrvaImage *image)
{
	EnterCriticalSection (&image->lock);
}

extern "C" void
orva_image_unlock (OrvaImage *image)
{
	LeaveCriticalSection (&image->lock);
}

// Pool memory lasts until the image is finally closed and is not freed piece by piece. The image
// lock serialises use of the pool. Callers that need zeroed memory use orva_image_alloc0.
extern "C" gpointer
orva_image_alloc (OrvaImage *image, guint size)
{
	orva_image_lock (image);
	gpointer res = orva_mempool_alloc (image->mempool, size);
	orva_image_unlock (image);
	return res;
}

extern "C" gpointer
orva_image_alloc0 (OrvaImage *image, guint size)
{
	orva_image_lock (image);
	gpointer res = orva_mempool_alloc0 (image->mempool, size);
	orva_image_unlock (image);
	return res;
}

extern "C" char *
orva_image_strdup (OrvaImage *image, const char *s)
{
	orva_image_lock (image);
	char *res = orva_mempool_strdup (image->mempool, s);
	orva_image_unlock (image);
	return res;
}

// The node comes from the image's pool, so the list must not be released with the usual list
// functions. Given a node in the middle of a list, the new one is linked in before it and both
// neighbours are updated.
extern "C" OrvaegList *
g_list_prepend_image (OrvaImage *image, OrvaegList *list, gpointer data)
{
	OrvaegList *node = (OrvaegList *) orva_image_alloc (image, sizeof (OrvaegList));
	node->data = data;
	node->prev = list ? list->prev : NULL;
	node->next = list;
	if (node->prev)
		node->prev->next = node;
	if (list)
		list->prev = node;
	return node;
}

// Walks to the end on every call, so the cost grows with the list. The head changes only when the
// list was empty, but callers should always store the result. The node is pool memory.
extern "C" OrvaegSList *
g_slist_append_image (OrvaImage *image, OrvaegSList *list, gpointer data)
{
	OrvaegSList *node = (OrvaegSList *) orva_image_alloc (image, sizeof (OrvaegSList));
	node->data = data;
	node->next = NULL;
	if (!list)
		return node;
	OrvaegSList *last = list;
	while (last->next)
		last = last->next;
	last->next = node;
	return list;
}

extern "C" gpointer
orva_image_property_lookup (OrvaImage *image, gpointer subject, guint32 property)
{
	orva_image_lock (image);
	gpointer res = orva_property_hash_lookup (image->property_hash, subject, property);
	orva_image_unlock (image);
	return res;
}

extern "C" void
orva_image_property_insert (OrvaImage *image, gpointer subject, guint32 property, gpointer value)
{
	orva_image_lock (image);
	orva_property_hash_insert (image->property_hash, subject, property, value);
	orva_image_unlock (image);
}

extern "C" void
orva_image_property_remove (OrvaImage *image, gpointer subject)
{
	orva_image_lock (image);
	orva_property_hash_remove_object (image->property_hash, subject);
	orva_image_unlock (image);
}

extern "C" void
orva_image_fixup_vtable (OrvaImage *image)
{
	(void) image;
	orvaeg_assert_not_reached ();
}

/* Image fields that the assembly loader and the P/Invoke resolver own. */

extern "C" void
orva_image_set_assembly (OrvaImage *image, OrvaAssembly *assembly)
{
	image->assembly = assembly;
}

extern "C" OrvaAssembly **
orva_image_get_references (OrvaImage *image, gint32 *nreferences)
{
	if (nreferences)
		*nreferences = image->nreferences;
	return image->references;
}

// The image takes over the array and frees it with orvaeg_g_free on closing, so it must come from
// the matching allocator.
extern "C" void
orva_image_set_references (OrvaImage *image, OrvaAssembly **references, gint32 nreferences)
{
	image->references = references;
	image->nreferences = nreferences;
}

// A momentary value: other threads may change the count as soon as it has been read.
extern "C" int
orva_image_get_ref_count (OrvaImage *image)
{
	return __atomic_load_n (&image->ref_count, __ATOMIC_SEQ_CST);
}

extern "C" const char *
orva_image_get_module_name (OrvaImage *image)
{
	return image->module_name;
}

extern "C" guint16
orva_image_get_machine (OrvaImage *image)
{
	return rd16 (image->image_info->pe_header + 4);
}

extern "C" guint32
orva_image_get_cli_flags (OrvaImage *image)
{
	return rd32 (image->image_info->cli_cli_header + 16);
}

// Returns the address of the field, so that orva_dllmap_insert can replace the list head; it does
// so under the loader lock.
extern "C" OrvaDllMap **
orva_image_get_dll_map (OrvaImage *image)
{
	return &image->dll_map;
}

// The address is returned so that the caller can install a table; closing the image destroys
// whatever table is there.
extern "C" OrvaegHashTable **
orva_image_get_pinvoke_scopes (OrvaImage *image)
{
	return &image->pinvoke_scopes;
}

extern "C" OrvaegHashTable **
orva_image_get_pinvoke_scope_filenames (OrvaImage *image)
{
	return &image->pinvoke_scope_filenames;
}
