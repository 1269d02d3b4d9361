/* The symbol-file reader: checks a symbol file's header against its image, finds a method's
 * entry by token and runs the line-number program to the source line of an IL offset.
 * A file that passed the header checks is still read defensively: every offset, count and
 * number is checked against the contents, so a corrupt file gives no answer instead of a read
 * outside it. */
#include "metadata/debug-profiler/orva-debug.h"

#include <string.h>

#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/table-lookups.h"

/* Offset-table words (u32 each, from file offset 32). */
enum {
	OFFSET_SOURCE_TABLE = 7,
	OFFSET_METHOD_COUNT = 9,
	OFFSET_METHOD_TABLE = 10,
	OFFSET_LINE_BASE = 16,
	OFFSET_LINE_RANGE = 17,
	OFFSET_OPCODE_BASE = 18,
	OFFSET_WORDS = 19
};

#define HEADER_SIZE 32
#define METHOD_ENTRY_SIZE 12
#define SOURCE_ENTRY_SIZE 8
#define HIDDEN_LINE 0xfeefee

enum {
	LNS_EXTENDED = 0,
	LNS_COPY = 1,
	LNS_ADVANCE_PC = 2,
	LNS_ADVANCE_LINE = 3,
	LNS_SET_FILE = 4,
	LNS_CONST_ADD_PC = 8,
	LNE_END_SEQUENCE = 1,
	LNE_HIDDEN = 0x40,
	LNE_RESERVED_FIRST = 0x41,
	LNE_RESERVED_LAST = 0x7f
};

static guint32
read_u32 (const guint8 *p)
{
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

static guint32
offset_word (OrvaSymbolFile *symfile, int word)
{
	return read_u32 (symfile->raw_contents + HEADER_SIZE + 4 * word);
}

/* A cursor over the contents that turns every read past the end into a failure. */
struct Cursor {
	const guint8 *p;
	const guint8 *end;
	bool ok;

	Cursor (OrvaSymbolFile *symfile, guint32 offset)
	    : p (symfile->raw_contents), end (symfile->raw_contents + symfile->raw_contents_size), ok (true)
	{
		if (offset > symfile->raw_contents_size) {
			ok = false;
			p = end;
		} else {
			p += offset;
		}
	}

	guint8 byte ()
	{
		if (p >= end) {
			ok = false;
			return 0;
		}
		return *p++;
	}

	/* Base-128, low group first; more than five bytes cannot fit 32 bits. */
	guint32 number ()
	{
		guint32 value = 0;
		for (int shift = 0; shift < 35; shift += 7) {
			guint8 b = byte ();
			if (!ok)
				return 0;
			value |= (guint32) (b & 0x7f) << shift;
			if (!(b & 0x80))
				return value;
		}
		ok = false;
		return 0;
	}

	bool skip (guint32 n)
	{
		if (!ok || n > (guint32) (end - p)) {
			ok = false;
			p = end;
			return false;
		}
		p += n;
		return true;
	}
};

static void
free_method_info (gpointer data)
{
	orvaeg_g_free (data);
}

static void
free_source_info (gpointer data)
{
	OrvaDebugSourceFileInfo *info = (OrvaDebugSourceFileInfo *) data;
	orvaeg_g_free (info->source_file);
	orvaeg_g_free (info);
}

/* The tables the lookups walk must lie inside the contents, and the line program divides by
 * the line range. */
static gboolean
tables_fit (OrvaSymbolFile *symfile)
{
	guint64 size = symfile->raw_contents_size;
	guint64 methods_end = (guint64) offset_word (symfile, OFFSET_METHOD_TABLE) +
	        (guint64) offset_word (symfile, OFFSET_METHOD_COUNT) * METHOD_ENTRY_SIZE;
	return methods_end <= size && offset_word (symfile, OFFSET_SOURCE_TABLE) <= size &&
	        offset_word (symfile, OFFSET_LINE_RANGE) != 0;
}

static gboolean
load_symfile (OrvaDebugHandle *handle, OrvaSymbolFile *symfile, gboolean quiet)
{
	const guint8 *raw = symfile->raw_contents;
	guint32 size = symfile->raw_contents_size;
	guint64 magic = 0;
	if (size >= 8)
		magic = (guint64) read_u32 (raw) | ((guint64) read_u32 (raw + 4) << 32);
	if (magic != ORVA_SYMBOL_FILE_MAGIC || size < HEADER_SIZE + 4 * OFFSET_WORDS) {
		if (!quiet)
			orvaeg_warning ("Symbol file %s is not a orva symbol file", symfile->filename);
		return FALSE;
	}

	int major = (int) read_u32 (raw + 8);
	int minor = (int) read_u32 (raw + 12);
	if (major != ORVA_SYMBOL_FILE_MAJOR_VERSION) {
		if (!quiet)
			orvaeg_warning ("Symbol file %s has incorrect version (expected %d.%d, got %d)", symfile->filename,
			        ORVA_SYMBOL_FILE_MAJOR_VERSION, ORVA_SYMBOL_FILE_MINOR_VERSION, major);
		return FALSE;
	}

	char *guid = orva_guid_to_string (raw + 16);
	const char *image_guid = orva_image_get_guid (handle->image);
	gboolean match = image_guid && strcmp (guid, image_guid) == 0;
	orvaeg_g_free (guid);
	if (!match) {
		if (!quiet)
			orvaeg_warning ("Symbol file %s doesn't match image %s", symfile->filename,
			        handle->image_file ? handle->image_file : "");
		return FALSE;
	}

	if (!tables_fit (symfile)) {
		if (!quiet)
			orvaeg_warning ("Symbol file %s is not a orva symbol file", symfile->filename);
		return FALSE;
	}

	symfile->major_version = major;
	symfile->minor_version = minor;
	symfile->offset_table = (const guint32 *) (raw + HEADER_SIZE);
	symfile->method_hash = orvaeg_g_hash_table_new_full (orvaeg_g_direct_hash, orvaeg_g_direct_equal, NULL,
	        free_method_info);
	symfile->source_hash = orvaeg_g_hash_table_new_full (orvaeg_g_direct_hash, orvaeg_g_direct_equal, NULL,
	        free_source_info);
	return TRUE;
}

extern "C" OrvaSymbolFile *
orva_debug_open_orva_symbols (OrvaDebugHandle *handle, const guint8 *raw_contents, int size, gboolean quiet)
{
	orva_debugger_lock ();
	OrvaSymbolFile *symfile = (OrvaSymbolFile *) orvaeg_malloc0 (sizeof (OrvaSymbolFile));
	if (raw_contents) {
		guint32 len = size > 0 ? (guint32) size : 0;
		guint8 *copy = (guint8 *) orvaeg_malloc (len ? len : 1);
		memcpy (copy, raw_contents, len);
		symfile->raw_contents = copy;
		symfile->raw_contents_size = len;
		symfile->filename = orvaeg_strdup ("LoadedFromMemory");
		symfile->was_loaded_from_memory = TRUE;
	} else {
		/* Symbol files beside the image are not read: without contents there is none. */
		symfile->filename = orvaeg_g_strdup_printf ("%s.kdx", handle->image_file ? handle->image_file : "");
	}

	if (symfile->raw_contents && load_symfile (handle, symfile, quiet)) {
		orva_debugger_unlock ();
		return symfile;
	}
	if (quiet) {
		orva_debugger_unlock ();
		return symfile;
	}
	orva_debug_close_orva_symbol_file (symfile);
	orva_debugger_unlock ();
	return NULL;
}

extern "C" void
orva_debug_close_orva_symbol_file (OrvaSymbolFile *symfile)
{
	if (!symfile)
		return;
	orva_debugger_lock ();
	if (symfile->method_hash)
		orvaeg_g_hash_table_destroy (symfile->method_hash);
	if (symfile->source_hash)
		orvaeg_g_hash_table_destroy (symfile->source_hash);
	orvaeg_g_free ((gpointer) symfile->raw_contents);
	orvaeg_g_free (symfile->filename);
	orvaeg_g_free (symfile);
	orva_debugger_unlock ();
}

extern "C" gboolean
orva_debug_symfile_is_loaded (OrvaSymbolFile *symfile)
{
	return symfile && symfile->offset_table;
}

extern "C" OrvaDebugMethodInfo *
orva_debug_symfile_lookup_method (OrvaDebugHandle *handle, OrvaMethod *method)
{
	OrvaSymbolFile *symfile = handle->symfile;
	if (!symfile || !symfile->method_hash || !method->klass || method->klass->image != handle->image)
		return NULL;

	orva_debugger_lock ();
	OrvaDebugMethodInfo *minfo = (OrvaDebugMethodInfo *) orvaeg_g_hash_table_lookup (symfile->method_hash, method);
	if (minfo) {
		orva_debugger_unlock ();
		return minfo;
	}

	const guint8 *table = symfile->raw_contents + offset_word (symfile, OFFSET_METHOD_TABLE);
	guint32 low = 0, high = offset_word (symfile, OFFSET_METHOD_COUNT);
	while (low < high) {
		guint32 mid = low + (high - low) / 2;
		const guint8 *entry = table + mid * METHOD_ENTRY_SIZE;
		gint32 cmp = (gint32) (method->token - read_u32 (entry));
		if (cmp == 0) {
			minfo = (OrvaDebugMethodInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodInfo));
			minfo->method = method;
			minfo->handle = handle;
			minfo->index = mid + 1;
			minfo->data_offset = read_u32 (entry + 4);
			minfo->lnt_offset = read_u32 (entry + 8);
			orvaeg_g_hash_table_insert (symfile->method_hash, method, minfo);
			break;
		}
		if (cmp < 0)
			high = mid;
		else
			low = mid + 1;
	}
	orva_debugger_unlock ();
	return minfo;
}

/* The source file numbered file_index (from 1), read once and cached. */
static OrvaDebugSourceFileInfo *
get_source_info (OrvaSymbolFile *symfile, guint32 file_index)
{
	if (file_index == 0)
		return NULL;
	OrvaDebugSourceFileInfo *info = (OrvaDebugSourceFileInfo *) orvaeg_g_hash_table_lookup (
	        symfile->source_hash, GUINT_TO_POINTER (file_index));
	if (info)
		return info;

	guint64 entry = (guint64) offset_word (symfile, OFFSET_SOURCE_TABLE) +
	        (guint64) (file_index - 1) * SOURCE_ENTRY_SIZE;
	if (entry + SOURCE_ENTRY_SIZE > symfile->raw_contents_size)
		return NULL;
	Cursor c (symfile, read_u32 (symfile->raw_contents + entry + 4));
	guint32 len = c.number ();
	const guint8 *name = c.p;
	if (!c.skip (len) || (guint32) (c.end - c.p) < 32)
		return NULL;

	info = (OrvaDebugSourceFileInfo *) orvaeg_malloc0 (sizeof (OrvaDebugSourceFileInfo));
	info->source_file = orvaeg_g_strndup ((const char *) name, len);
	memcpy (info->guid, c.p, 16);
	memcpy (info->hash, c.p + 16, 16);
	orvaeg_g_hash_table_insert (symfile->source_hash, GUINT_TO_POINTER (file_index), info);
	return info;
}

extern "C" OrvaDebugSourceLocation *
orva_debug_symfile_lookup_location (OrvaDebugMethodInfo *minfo, guint32 offset)
{
	OrvaSymbolFile *symfile = minfo->handle->symfile;
	if (!orva_debug_symfile_is_loaded (symfile))
		return NULL;

	gint32 line_base = (gint32) offset_word (symfile, OFFSET_LINE_BASE);
	guint32 line_range = offset_word (symfile, OFFSET_LINE_RANGE);
	guint32 opcode_base = offset_word (symfile, OFFSET_OPCODE_BASE) & 0xff;
	guint32 const_add = (255 - opcode_base) / line_range;

	orva_debugger_lock ();
	Cursor c (symfile, minfo->lnt_offset);
	guint32 il = 0, line = 1, file = 1;
	guint32 stm_il = 0, stm_file = 0, stm_line = 0;
	gboolean answer = FALSE;
	for (;;) {
		guint8 opcode = c.byte ();
		if (!c.ok)
			break;
		gboolean emit = FALSE;
		if (opcode >= opcode_base) {
			guint32 d = opcode - opcode_base;
			il += d / line_range;
			line += (guint32) line_base + d % line_range;
			emit = TRUE;
		} else if (opcode == LNS_EXTENDED) {
			guint8 len = c.byte ();
			const guint8 *next = c.p;
			guint8 ext = c.byte ();
			if (!c.ok)
				break;
			if (ext == LNE_END_SEQUENCE) {
				answer = (gint32) il >= 0;
				break;
			}
			if (ext != LNE_HIDDEN && (ext < LNE_RESERVED_FIRST || ext > LNE_RESERVED_LAST))
				orvaeg_warning ("Unknown extended opcode %x in LNT", ext);
			c.p = next;
			if (!c.skip (len))
				break;
		} else if (opcode == LNS_COPY) {
			emit = TRUE;
		} else if (opcode == LNS_ADVANCE_PC) {
			il += c.number ();
		} else if (opcode == LNS_ADVANCE_LINE) {
			line += c.number ();
		} else if (opcode == LNS_SET_FILE) {
			file = c.number ();
		} else if (opcode == LNS_CONST_ADD_PC) {
			il += const_add;
		} else {
			orvaeg_warning ("Unknown standard opcode %x in LNT", opcode);
			break;
		}
		if (!c.ok)
			break;
		if (emit) {
			if ((gint32) il > (gint32) offset) {
				answer = TRUE;
				break;
			}
			stm_il = il;
			stm_file = file;
			if (line != HIDDEN_LINE)
				stm_line = line;
		}
	}

	OrvaDebugSourceLocation *location = NULL;
	if (answer && stm_line != 0) {
		location = (OrvaDebugSourceLocation *) orvaeg_malloc0 (sizeof (OrvaDebugSourceLocation));
		OrvaDebugSourceFileInfo *info = get_source_info (symfile, stm_file);
		location->source_file = info ? orvaeg_strdup (info->source_file) : NULL;
		location->row = stm_line;
		location->column = 0;
		location->il_offset = stm_il;
	}
	orva_debugger_unlock ();
	return location;
}

extern "C" void
orva_debug_symfile_free_location (OrvaDebugSourceLocation *location)
{
	if (!location)
		return;
	orvaeg_g_free (location->source_file);
	orvaeg_g_free (location);
}
