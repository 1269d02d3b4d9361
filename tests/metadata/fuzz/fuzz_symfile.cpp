// Fuzz target: opens a ".kdx" symbol file from memory for a stand-in image, then runs every
// lookup of the reader (method, location, whole line table, locals) on the methods the file's
// own method table names. The GUID is overwritten with the image's, so that inputs get past
// the header checks.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "metadata/debug-profiler/debug-orva-symfile.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"

static OrvaImage image;
static OrvaClass klass;
static OrvaMethod methods [8];

static void
read_table (OrvaDebugMethodInfo *minfo, bool all)
{
	char *file;
	OrvaegPtrArray *list;
	int rows, *ils, *lines, *columns, *indexes, *end_lines, *end_columns;
	orva_debug_symfile_get_line_numbers_full (minfo, &file, &list, &rows, &ils, &lines, all ? &columns : NULL,
	        &indexes, &end_lines, &end_columns);
	for (int i = 0; i < rows && ils; i++)
		(void) *(volatile int *) &lines [i];
	orvaeg_g_free (file);
	if (list)
		orvaeg_g_ptr_array_free (list, TRUE);
	orvaeg_g_free (ils);
	orvaeg_g_free (lines);
	if (all)
		orvaeg_g_free (columns);
	orvaeg_g_free (indexes);
	orvaeg_g_free (end_lines);
	orvaeg_g_free (end_columns);
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
	static bool inited = [] {
		orva_debugger_initialize ();
		image.guid = (char *) "00000000-0000-0000-0000-000000000000";
		klass.image = &image;
		for (OrvaMethod &m : methods)
			m.klass = &klass;
		return true;
	}();
	(void) inited;
	std::vector<uint8_t> bytes (data, data + size);
	if (bytes.size () >= 32)
		memset (&bytes [16], 0, 16);

	OrvaDebugHandle handle;
	memset (&handle, 0, sizeof handle);
	handle.image = &image;
	handle.image_file = (char *) "fuzz";
	handle.symfile = orva_debug_open_orva_symbols (&handle, bytes.data (), (int) bytes.size (), FALSE);
	if (!handle.symfile)
		return 0;

	// The tokens of the first entries of the method table, and one that is in none.
	const guint32 *words = handle.symfile->offset_table;
	guint32 count = words [9], table = words [10];
	for (guint32 i = 0; i < 8; i++) {
		guint32 at = table + 12 * i;
		if (i < 7 && i < count && at + 4 <= bytes.size ())
			memcpy (&methods [i].token, &bytes [at], 4);
		else
			methods [i].token = 0x06ffffff;
		OrvaDebugMethodInfo *minfo = orva_debug_symfile_lookup_method (&handle, &methods [i]);
		if (!minfo)
			continue;
		for (guint32 il : { 0u, 3u, 60u, 0x7fffffffu })
			orva_debug_symfile_free_location (orva_debug_symfile_lookup_location (minfo, il));
		read_table (minfo, true);
		read_table (minfo, false);
		orva_debug_symfile_free_locals (orva_debug_symfile_lookup_locals (minfo));
	}
	orva_debug_close_orva_symbol_file (handle.symfile);
	return 0;
}
