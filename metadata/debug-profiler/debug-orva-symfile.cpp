/* The symbol-file reader: checks a symbol file's header against its image, finds a method's
 * entry by token, runs the line-number program to the source line of an IL offset or to the
 * whole line table, and decodes local names and scope blocks.
 * A file that passed the header checks is still read defensively: every offset, count and
 * number is checked against the contents, so a corrupt file gives no answer instead of a read
 * outside it. */
#include "metadata/debug-profiler/debug-orva-symfile.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "utils/orva-mmap.h"

#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/table-lookups.h"

/* Offset-table words (u32 each, from file offset 32). */
enum {
	// A word's number gives its place: word 7 lies at byte 32 + 4 * 7 = 60. With 19 words the
	// smallest acceptable file has 32 + 76 = 108 bytes.
	OFFSET_SOURCE_TABLE = 7,
	OFFSET_METHOD_COUNT = 9,
	OFFSET_METHOD_TABLE = 10,
	OFFSET_LINE_BASE = 16,
	OFFSET_LINE_RANGE = 17,
	OFFSET_OPCODE_BASE = 18,
	OFFSET_WORDS = 19
};

// The header is 8 bytes of magic, two 4-byte version numbers and a 16-byte GUID.
#define HEADER_SIZE 32
// An entry is three 32-bit values: the method's token, the offset of its method data and the
// offset of its line program.
#define METHOD_ENTRY_SIZE 12
// An entry is two 32-bit values, of which the second is the offset of the source file's record.
#define SOURCE_ENTRY_SIZE 8
// A row with this line number has no visible source, so the location lookup keeps the last visible
// line instead.
#define HIDDEN_LINE 0xfeefee

enum {
	// These opcodes apply when the byte is below the file's opcode base. Bytes from the base
	// upwards are special opcodes that advance the offset and the line together and emit a row.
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

// Putting the value together byte by byte works at unaligned addresses and on hosts of either byte
// order: 78 56 34 12 gives 0x12345678.
static guint32
read_u32 (const guint8 *p)
{
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

// Makes no bounds check of its own. It may be called once load_symfile has found the contents
// large enough for the whole offset table.
static guint32
offset_word (OrvaSymbolFile *symfile, int word)
{
	return read_u32 (symfile->raw_contents + HEADER_SIZE + 4 * word);
}

namespace {

/* A cursor over the contents that turns every read past the end into a failure. */
struct Cursor {
	const guint8 *p;
	const guint8 *end;
	// Once false, this stays false, so a caller can make a series of reads and test it a single
	// time at the end.
	bool ok;

	Cursor (OrvaSymbolFile *symfile, guint32 offset)
	    : p (symfile->raw_contents), end (symfile->raw_contents + symfile->raw_contents_size), ok (true)
	{
		// An offset equal to the size is accepted and gives an empty cursor, whose first read then
		// fails.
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

	guint32 u32 ()
	{
		// Comparing the remaining length avoids forming a pointer past the end. A short tail is
		// dropped as a whole, not read in part.
		if (end - p < 4) {
			ok = false;
			p = end;
			return 0;
		}
		guint32 v = read_u32 (p);
		p += 4;
		return v;
	}

	/* Base-128, low group first; more than five bytes cannot fit 32 bits. */
	guint32 number ()
	{
		// Each byte adds seven bits and its top bit says that more follow: AC 02 gives 0x2c + (2
		// << 7) = 300. The fifth byte is shifted by 28, so just its low four bits count, and a
		// fifth byte that asks for more is an error.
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
		// The length is compared with what is left before the pointer moves, so a huge n cannot
		// wrap it. An earlier failed read also fails the skip, because n may come from that read.
		if (!ok || n > (guint32) (end - p)) {
			ok = false;
			p = end;
			return false;
		}
		p += n;
		return true;
	}

	guint32 left () const
	{
		return (guint32) (end - p);
	}
};

/* The line-number program of one method, run one row at a time. */
struct LineProgram {
	enum Step { ROW,
		END,
		FAIL };

	Cursor c;
	// Signed, because a special opcode may move to an earlier line.
	gint32 line_base;
	guint32 line_range;
	guint32 opcode_base;
	guint32 const_add;
	guint32 il = 0, line = 1, file = 1;
	// Toggled by the extended hidden opcode and used when choosing the first visible source file.
	// It is separate from the special hidden line number.
	bool hidden = false;

	// Members are initialised in declaration order, so opcode_base and line_range must stay
	// declared before const_add, which is computed from them. The division relies on tables_fit
	// having refused a zero line range, and the mask keeps 255 - opcode_base from going negative.
	LineProgram (OrvaSymbolFile *symfile, guint32 offset)
	    : c (symfile, offset), line_base ((gint32) offset_word (symfile, OFFSET_LINE_BASE)),
	      line_range (offset_word (symfile, OFFSET_LINE_RANGE)),
	      opcode_base (offset_word (symfile, OFFSET_OPCODE_BASE) & 0xff), const_add ((255 - opcode_base) / line_range)
	{
	}

	/* Runs to the next row (ROW), the end of the sequence (END, the cursor then stands on the
	 * column and end data) or an error (FAIL: an unknown standard opcode or a read past the end). */
	Step next ()
	{
		for (;;) {
			guint8 opcode = c.byte ();
			if (!c.ok)
				return FAIL;
			if (opcode >= opcode_base) {
				// With line base -1, range 8 and opcode base 9, opcode 30 gives d = 21: the offset
				// grows by 21 / 8 = 2 and the line by -1 + 21 % 8 = 4.
				guint32 d = opcode - opcode_base;
				il += d / line_range;
				line += (guint32) line_base + d % line_range;
				return ROW;
			}
			switch (opcode) {
			case LNS_EXTENDED: {
				// The length counts the extended opcode byte and its operands, so next marks the
				// point from which it is measured.
				guint8 len = c.byte ();
				const guint8 *next = c.p;
				guint8 ext = c.byte ();
				if (!c.ok)
					return FAIL;
				// Returning before the skip below leaves the cursor right after this opcode byte,
				// where the callers expect the column data.
				if (ext == LNE_END_SEQUENCE)
					return END;
				if (ext == LNE_HIDDEN)
					hidden = !hidden;
				else if (ext < LNE_RESERVED_FIRST || ext > LNE_RESERVED_LAST)
					orvaeg_warning ("Unknown extended opcode %x in LNT", ext);
				// Going back to next and skipping the full length steps over the operands whether
				// or not the opcode was understood.
				c.p = next;
				c.skip (len);
				break;
			}
			case LNS_COPY:
				return ROW;
			case LNS_ADVANCE_PC:
				il += c.number ();
				break;
			// The sum wraps at 32 bits, which is how a line moves backwards: the bytes FF FF FF FF
			// 0F decode to 0xffffffff and take the line down by one.
			case LNS_ADVANCE_LINE:
				line += c.number ();
				break;
			case LNS_SET_FILE:
				file = c.number ();
				break;
			// Advances the offset as opcode 255 would, without touching the line or emitting a
			// row.
			case LNS_CONST_ADD_PC:
				il += const_add;
				break;
			default:
				// A standard opcode carries no length, so there is no telling where the next one
				// starts and the program has to stop.
				orvaeg_warning ("Unknown standard opcode %x in LNT", opcode);
				return FAIL;
			}
			// A failed number has added 0 to its register or cleared it, so the failure must be
			// caught here before a row is emitted from it.
			if (!c.ok)
				return FAIL;
		}
	}
};

} // namespace

// Runs when the method table is destroyed. The record's method and handle are borrowed and are not
// freed with it.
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
	// The sum is done in 64 bits because 0x20000000 entries of 12 bytes make 0x180000000, which
	// would wrap to 0x80000000 in 32 bits. For the source table just the start is checked here,
	// and get_source_info checks each entry it reads.
	guint64 size = symfile->raw_contents_size;
	guint64 methods_end = (guint64) offset_word (symfile, OFFSET_METHOD_TABLE) +
	        (guint64) offset_word (symfile, OFFSET_METHOD_COUNT) * METHOD_ENTRY_SIZE;
	return methods_end <= size && offset_word (symfile, OFFSET_SOURCE_TABLE) <= size &&
	        offset_word (symfile, OFFSET_LINE_RANGE) != 0;
}

// Checks magic, size, major version, image GUID and table bounds in that order, so each step reads
// bytes that the ones before have covered. The symbol file is filled in after the last check,
// which leaves offset_table NULL on failure. quiet drops the warnings but does not change the
// result.
static gboolean
load_symfile (OrvaDebugHandle *handle, OrvaSymbolFile *symfile, gboolean quiet)
{
	const guint8 *raw = symfile->raw_contents;
	guint32 size = symfile->raw_contents_size;
	guint64 magic = 0;
	// For contents under 8 bytes the magic stays 0 and nothing is read.
	if (size >= 8)
		magic = (guint64) read_u32 (raw) | ((guint64) read_u32 (raw + 4) << 32);
	if (magic != ORVA_SYMBOL_FILE_MAGIC || size < HEADER_SIZE + 4 * OFFSET_WORDS) {
		if (!quiet)
			orvaeg_warning ("Symbol file %s is not a orva symbol file", symfile->filename);
		return FALSE;
	}

	int major = (int) read_u32 (raw + 8);
	int minor = (int) read_u32 (raw + 12);
	// The major version must match exactly, while the minor version is just recorded.
	if (major != ORVA_SYMBOL_FILE_MAJOR_VERSION) {
		if (!quiet)
			orvaeg_warning ("Symbol file %s has incorrect version (expected %d.%d, got %d)", symfile->filename,
			        ORVA_SYMBOL_FILE_MAJOR_VERSION, ORVA_SYMBOL_FILE_MINOR_VERSION, major);
		return FALSE;
	}

	char *guid = orva_guid_to_string (raw + 16);
	const char *image_guid = orva_image_get_guid (handle->image);
	// An image without a GUID counts as a mismatch, since there is nothing to tie the file to it.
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
	// Methods are keyed by pointer and source files by their number stored as a pointer. Neither
	// key is owned, hence the NULL key destructor, while the values are freed with the tables.
	symfile->method_hash = orvaeg_g_hash_table_new_full (orvaeg_g_direct_hash, orvaeg_g_direct_equal, NULL,
	        free_method_info);
	symfile->source_hash = orvaeg_g_hash_table_new_full (orvaeg_g_direct_hash, orvaeg_g_direct_equal, NULL,
	        free_source_info);
	return TRUE;
}

/* Maps "<image>.kdx" read-only. A missing file is no error; an empty one is. */
static void
map_symfile (OrvaSymbolFile *symfile, gboolean quiet)
{
	OrvaFileMap *file = orva_file_map_open (symfile->filename);
	if (!file)
		return;
	guint64 size = orva_file_map_size (file);
	if (size == 0) {
		if (!quiet)
			orvaeg_warning ("stat of %s failed: %s", symfile->filename, strerror (errno));
	} else if (size <= 0x7fffffffu) {
		// A file above 0x7fffffff bytes never gets here, so raw_contents stays NULL and the open
		// fails as if the file were missing.
		gpointer handle = NULL;
		gpointer contents = orva_file_map ((size_t) size, ORVA_MMAP_READ | ORVA_MMAP_PRIVATE,
		        orva_file_map_fd (file), 0, &handle);
		if (contents) {
			symfile->raw_contents = (const guint8 *) contents;
			symfile->raw_contents_size = (guint32) size;
			symfile->raw_contents_handle = handle;
		}
	}
	// The mapping outlives the file map object, and raw_contents_handle is kept for the later
	// unmap.
	orva_file_map_close (file);
}

// Reads the symbols from a private copy of raw_contents, or from the mapped file next to the image
// when it is NULL. If loading fails, the result depends on quiet: a quiet call returns a record
// that is not loaded, and otherwise the record is closed and NULL is returned. A non-NULL result
// must therefore still be tested with orva_debug_symfile_is_loaded.
extern "C" OrvaSymbolFile *
orva_debug_open_orva_symbols (OrvaDebugHandle *handle, const guint8 *raw_contents, int size, gboolean quiet)
{
	orva_debugger_lock ();
	OrvaSymbolFile *symfile = (OrvaSymbolFile *) orvaeg_malloc0 (sizeof (OrvaSymbolFile));
	if (raw_contents) {
		// A negative size counts as 0. The one-byte minimum keeps the copy non-NULL, so the empty
		// contents go on to be refused by the header check.
		guint32 len = size > 0 ? (guint32) size : 0;
		guint8 *copy = (guint8 *) orvaeg_malloc (len ? len : 1);
		memcpy (copy, raw_contents, len);
		symfile->raw_contents = copy;
		symfile->raw_contents_size = len;
		symfile->filename = orvaeg_strdup ("LoadedFromMemory");
		// Tells the close to free the contents as a heap block instead of unmapping them.
		symfile->was_loaded_from_memory = TRUE;
	} else {
		symfile->filename = orvaeg_g_strdup_printf ("%s.kdx", handle->image_file ? handle->image_file : "");
		if (handle->image_file)
			map_symfile (symfile, quiet);
	}

	if (symfile->raw_contents && load_symfile (handle, symfile, quiet)) {
		orva_debugger_unlock ();
		return symfile;
	}
	if (quiet) {
		orva_debugger_unlock ();
		return symfile;
	}
	// The close takes the debugger lock again while this function holds it, so that lock has to be
	// one its owner can re-enter.
	orva_debug_close_orva_symbol_file (symfile);
	orva_debugger_unlock ();
	return NULL;
}

// Also frees the method records and source file records handed out from this file, so no pointer
// to them may be used afterwards.
extern "C" void
orva_debug_close_orva_symbol_file (OrvaSymbolFile *symfile)
{
	if (!symfile)
		return;
	orva_debugger_lock ();
	// Both tables are NULL when the file was opened but failed its checks.
	if (symfile->method_hash)
		orvaeg_g_hash_table_destroy (symfile->method_hash);
	if (symfile->source_hash)
		orvaeg_g_hash_table_destroy (symfile->source_hash);
	if (symfile->was_loaded_from_memory)
		orvaeg_g_free ((gpointer) symfile->raw_contents);
	else if (symfile->raw_contents)
		orva_file_unmap ((gpointer) symfile->raw_contents, symfile->raw_contents_handle);
	orvaeg_g_free (symfile->filename);
	orvaeg_g_free (symfile);
	orva_debugger_unlock ();
}

extern "C" gboolean
orva_debug_symfile_is_loaded (OrvaSymbolFile *symfile)
{
	// offset_table is set after the last header check, so it doubles as the mark of a usable file.
	return symfile && symfile->offset_table;
}

// Gives the method's record from the cache, or finds its entry by binary search and caches it. The
// record belongs to the symbol file and the caller must not free it. A method without an entry
// gives NULL and is not cached, so it is searched for again next time.
extern "C" OrvaDebugMethodInfo *
orva_debug_symfile_lookup_method (OrvaDebugHandle *handle, OrvaMethod *method)
{
	OrvaSymbolFile *symfile = handle->symfile;
	// Tokens are unique just within one image, so a method of another image could match the wrong
	// entry.
	if (!symfile || !symfile->method_hash || !method->klass || method->klass->image != handle->image)
		return NULL;

	orva_debugger_lock ();
	OrvaDebugMethodInfo *minfo = (OrvaDebugMethodInfo *) orvaeg_g_hash_table_lookup (symfile->method_hash, method);
	if (minfo) {
		orva_debugger_unlock ();
		return minfo;
	}

	/* The table was checked to lie inside the contents when the file was opened. */
	guint32 table = offset_word (symfile, OFFSET_METHOD_TABLE);
	// The search needs the entries in ascending token order. For the last of four it tries mid 2,
	// moves low to 3 and finds the entry at mid 3, which gets index 4.
	guint32 low = 0, high = offset_word (symfile, OFFSET_METHOD_COUNT);
	while (low < high) {
		guint32 mid = low + (high - low) / 2;
		Cursor entry (symfile, table + mid * METHOD_ENTRY_SIZE);
		// The sign of the difference gives the direction: 0x06000005 against 0x06000009 is -4, so
		// the search goes on in the lower half.
		gint32 cmp = (gint32) (method->token - entry.u32 ());
		if (!entry.ok)
			break;
		if (cmp == 0) {
			minfo = (OrvaDebugMethodInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodInfo));
			minfo->method = method;
			minfo->handle = handle;
			minfo->index = mid + 1;
			minfo->data_offset = entry.u32 ();
			minfo->lnt_offset = entry.u32 ();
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

/* The source file numbered file_index (from 1), read once and cached; NULL when the file has no
 * such entry or the entry does not fit. */
static OrvaDebugSourceFileInfo *
get_source_info (OrvaSymbolFile *symfile, guint32 file_index)
{
	// File number 0 means no file. Callers hold the debugger lock, which guards the cache used
	// below.
	if (file_index == 0)
		return NULL;
	OrvaDebugSourceFileInfo *info = (OrvaDebugSourceFileInfo *) orvaeg_g_hash_table_lookup (
	        symfile->source_hash, GUINT_TO_POINTER (file_index));
	if (info)
		return info;

	// With the source table at 200, file 3 has its entry at 200 + 2 * 8 = 216. The 64-bit sum
	// keeps a large file number from wrapping back into the contents.
	guint64 entry = (guint64) offset_word (symfile, OFFSET_SOURCE_TABLE) +
	        (guint64) (file_index - 1) * SOURCE_ENTRY_SIZE;
	if (entry + SOURCE_ENTRY_SIZE > symfile->raw_contents_size)
		return NULL;
	Cursor table (symfile, (guint32) entry + 4);
	// The record is a length, that many bytes of name, a 16-byte GUID and a 16-byte hash, so 32
	// bytes must remain after the name.
	Cursor c (symfile, table.u32 ());
	guint32 len = c.number ();
	const guint8 *name = c.p;
	if (!c.skip (len) || c.left () < 32)
		return NULL;

	info = (OrvaDebugSourceFileInfo *) orvaeg_malloc0 (sizeof (OrvaDebugSourceFileInfo));
	info->source_file = orvaeg_g_filename_from_utf8 ((const char *) name, len);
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

	orva_debugger_lock ();
	LineProgram lp (symfile, minfo->lnt_offset);
	guint32 stm_il = 0, stm_file = 0, stm_line = 0;
	gboolean answer = FALSE;
	for (;;) {
		LineProgram::Step step = lp.next ();
		// A broken program gives no answer, even if an earlier row already seemed to fit.
		if (step == LineProgram::FAIL)
			break;
		if (step == LineProgram::END) {
			// No row lies beyond the offset, so the last one covers the rest of the method.
			answer = (gint32) lp.il >= 0;
			break;
		}
		// When this is already true of the first row, stm_line is still 0 and the result is NULL.
		if ((gint32) lp.il > (gint32) offset) {
			answer = TRUE;
			break;
		}
		stm_il = lp.il;
		stm_file = lp.file;
		if (lp.line != HIDDEN_LINE)
			stm_line = lp.line;
	}

	OrvaDebugSourceLocation *location = NULL;
	if (answer && stm_line != 0) {
		location = (OrvaDebugSourceLocation *) orvaeg_malloc0 (sizeof (OrvaDebugSourceLocation));
		OrvaDebugSourceFileInfo *info = get_source_info (symfile, stm_file);
		// The name is copied so that the location stays usable after the symbol file is closed.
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

/* The method-data numbers: the second is the locals table, the fourth the scope blocks, the
 * seventh the flags. */
enum {
	DATA_LOCALS_TABLE = 1,
	DATA_SCOPE_TABLE = 3,
	DATA_FLAGS = 6,
	DATA_NUMBERS = 7
};

#define FLAG_COLUMNS 2
#define FLAG_ENDS 4
#define NO_END 0xffffff

// Reads the whole group with one check at the end. Numbers after a failure are 0, but the caller
// must not use the array when this returns false.
static gboolean
read_method_data (OrvaSymbolFile *symfile, OrvaDebugMethodInfo *minfo, guint32 numbers [DATA_NUMBERS])
{
	Cursor c (symfile, minfo->data_offset);
	for (int i = 0; i < DATA_NUMBERS; ++i)
		numbers [i] = c.number ();
	return c.ok;
}

/* A copy of the rows in a heap block the caller frees with orvaeg_g_free. */
static int *
heap_copy (const std::vector<int> &v)
{
	// Room for at least one int gives an empty table a block of its own, so the caller can free it
	// like any other.
	int *res = (int *) orvaeg_malloc (sizeof (int) * (v.size () ? v.size () : 1));
	if (!v.empty ())
		memcpy (res, v.data (), sizeof (int) * v.size ());
	return res;
}

// Decodes the method's whole line table. The outputs are optional, but il_offsets and line_numbers
// are filled just as a pair, and end_line_numbers needs end_column_numbers when the method has end
// data. The caller frees the arrays, the source_file string and the list itself, while the list's
// entries belong to the symbol file and last until it is closed.
extern "C" void
orva_debug_symfile_get_line_numbers_full (OrvaDebugMethodInfo *minfo, char **source_file,
        OrvaegPtrArray **source_file_list, int *n_il_offsets, int **il_offsets, int **line_numbers,
        int **column_numbers, int **source_files, int **end_line_numbers, int **end_column_numbers)
{
	// Clearing the outputs first lets each early return below leave them in a defined state.
	if (source_file)
		*source_file = NULL;
	if (source_file_list)
		*source_file_list = NULL;
	if (n_il_offsets)
		*n_il_offsets = 0;
	if (il_offsets)
		*il_offsets = NULL;
	if (line_numbers)
		*line_numbers = NULL;
	if (column_numbers)
		*column_numbers = NULL;
	if (source_files)
		*source_files = NULL;
	if (end_line_numbers)
		*end_line_numbers = NULL;
	if (end_column_numbers)
		*end_column_numbers = NULL;

	OrvaSymbolFile *symfile = minfo->handle->symfile;
	if (!orva_debug_symfile_is_loaded (symfile))
		return;
	guint32 data [DATA_NUMBERS];
	if (!read_method_data (symfile, minfo, data))
		return;
	gboolean has_columns = (data [DATA_FLAGS] & FLAG_COLUMNS) != 0;
	gboolean has_ends = (data [DATA_FLAGS] & FLAG_ENDS) != 0;

	orva_debugger_lock ();
	LineProgram lp (symfile, minfo->lnt_offset);
	std::vector<int> ils, lines, files;
	guint32 first_file = 0;
	LineProgram::Step step;
	while ((step = lp.next ()) == LineProgram::ROW) {
		// Rows whose line is zero or negative as a signed number are dropped, and the column and
		// end data read later are counted by the kept rows.
		if ((gint32) lp.line > 0) {
			ils.push_back ((int) lp.il);
			lines.push_back ((int) lp.line);
			files.push_back ((int) lp.file);
		}
		// Remembers the file of the first row that is not hidden, as a fallback for a program that
		// ends with file number 0.
		if (!lp.hidden && first_file == 0)
			first_file = lp.file;
	}
	if (step == LineProgram::FAIL) {
		orva_debugger_unlock ();
		return;
	}
	size_t rows = ils.size ();

	/* The column and end data follow the end of the sequence; a table that runs out leaves every
	 * output cleared, as the program's own errors do. */
	Cursor &c = lp.c;
	std::vector<int> columns, end_lines, end_columns;
	gboolean want_columns = has_columns && column_numbers;
	gboolean want_ends = has_ends && end_line_numbers;
	// The end data come after the columns in the stream, so the columns have to be read past even
	// when the caller wants just the ends.
	if (want_columns || (want_ends && has_columns)) {
		for (size_t i = 0; i < rows; ++i)
			columns.push_back ((int) c.number ());
	}
	if (want_ends) {
		orvaeg_assert (end_column_numbers);
		for (size_t i = 0; c.ok && i < rows; ++i) {
			guint32 delta = c.number ();
			if (delta == NO_END) {
				end_lines.push_back (-1);
				end_columns.push_back (-1);
			} else {
				end_lines.push_back ((int) ((guint32) lines [i] + delta)); /* wraps, as the line register does */
				end_columns.push_back ((int) c.number ());
			}
		}
	}
	// One check covers both tables, and it comes before the first output is allocated, so nothing
	// has to be released.
	if (!c.ok) {
		orva_debugger_unlock ();
		return;
	}

	guint32 file = lp.file ? lp.file : first_file;
	if (file && source_file) {
		OrvaDebugSourceFileInfo *info = get_source_info (symfile, file);
		if (info)
			*source_file = orvaeg_strdup (info->source_file);
	}
	if (source_file_list || source_files) {
		OrvaegPtrArray *list = orvaeg_g_ptr_array_new ();
		std::vector<int> indexes;
		int prev = 0;
		for (size_t i = 0; i < rows; ++i) {
			// A file joins the list each time the number changes from the row before. Files 1, 1,
			// 2, 1 give three entries and the indexes 0, 0, 1, 2, so a file can appear twice.
			if (files [i] != 0 && files [i] != prev) {
				OrvaDebugSourceFileInfo *info = get_source_info (symfile, (guint32) files [i]);
				if (info)
					orvaeg_g_ptr_array_add (list, info);
			}
			prev = files [i];
			// The index is that of the last file added. It is -1 while the list is still empty,
			// and a file that could not be read leaves the previous index in use.
			indexes.push_back ((int) list->len - 1);
		}
		// Without a usable row the list still gets the file the program ended with.
		if (list->len == 0 && lp.file) {
			OrvaDebugSourceFileInfo *info = get_source_info (symfile, lp.file);
			if (info)
				orvaeg_g_ptr_array_add (list, info);
		}
		if (source_files)
			*source_files = heap_copy (indexes);
		if (source_file_list)
			*source_file_list = list;
		else
			orvaeg_g_ptr_array_free (list, TRUE);
	}
	if (n_il_offsets)
		*n_il_offsets = (int) rows;
	if (il_offsets && line_numbers) {
		*il_offsets = heap_copy (ils);
		*line_numbers = heap_copy (lines);
	}
	if (want_columns)
		*column_numbers = heap_copy (columns);
	if (want_ends) {
		*end_line_numbers = heap_copy (end_lines);
		*end_column_numbers = heap_copy (end_columns);
	}
	orva_debugger_unlock ();
}

extern "C" void
orva_debug_symfile_get_line_numbers (OrvaDebugMethodInfo *minfo, char **source_file, int *n_il_offsets,
        int **il_offsets, int **line_numbers)
{
	// With NULL for the column and end outputs, those tables are not read and the assertion on the
	// end columns is not reached.
	orva_debug_symfile_get_line_numbers_full (minfo, source_file, NULL, n_il_offsets, il_offsets, line_numbers,
	        NULL, NULL, NULL, NULL);
}

// Also takes a half-filled record from a failed lookup: num_locals counts just the locals whose
// names are set, and blocks or locals may still be NULL. The locals' block pointers lead into
// blocks, so they end with it.
extern "C" void
orva_debug_symfile_free_locals (OrvaDebugLocalsInfo *info)
{
	if (!info)
		return;
	for (int i = 0; i < info->num_locals; ++i)
		orvaeg_g_free (info->locals [i].name);
	orvaeg_g_free (info->locals);
	orvaeg_g_free (info->blocks);
	orvaeg_g_free (info);
}

/* Counts come from the file: each entry takes at least min_bytes, so a count the rest of the
 * contents cannot hold is refused before anything is allocated for it. */
static gboolean
count_fits (Cursor &c, guint32 count, guint32 min_bytes)
{
	// Dividing what is left avoids the overflow that multiplying the count could cause: with 10
	// bytes left and 4 per entry, a count of 2 passes and 3 is refused.
	return c.ok && count <= c.left () / min_bytes;
}

// Decodes the scope blocks first and then the locals, because each local points into the block
// array. Any error frees what was built so far and gives NULL, and the caller frees a good result
// with orva_debug_symfile_free_locals.
extern "C" OrvaDebugLocalsInfo *
orva_debug_symfile_lookup_locals (OrvaDebugMethodInfo *minfo)
{
	OrvaSymbolFile *symfile = minfo->handle->symfile;
	if (!orva_debug_symfile_is_loaded (symfile))
		return NULL;
	guint32 data [DATA_NUMBERS];
	if (!read_method_data (symfile, minfo, data))
		return NULL;

	OrvaDebugLocalsInfo *res = (OrvaDebugLocalsInfo *) orvaeg_malloc0 (sizeof (OrvaDebugLocalsInfo));
	Cursor blocks (symfile, data [DATA_SCOPE_TABLE]);
	guint32 num_blocks = blocks.number ();
	// A block is four numbers of at least one byte each.
	if (!count_fits (blocks, num_blocks, 4))
		goto corrupt;
	res->blocks = (OrvaDebugScopeBlock *) orvaeg_malloc0 (sizeof (OrvaDebugScopeBlock) * (num_blocks ? num_blocks : 1));
	res->num_blocks = (int) num_blocks;
	for (guint32 i = 0; i < num_blocks; ++i) {
		OrvaDebugScopeBlock *b = &res->blocks [i];
		b->type = (int) blocks.number ();
		b->parent = (int) blocks.number ();
		b->start_offset = (int) blocks.number ();
		b->end_offset = (int) blocks.number ();
	}
	if (!blocks.ok)
		goto corrupt;

	{
		// The inner braces keep this cursor out of the scope of the earlier jumps to corrupt,
		// since C++ does not allow a jump past an initialisation into its scope.
		Cursor locals (symfile, data [DATA_LOCALS_TABLE]);
		guint32 num_locals = locals.number ();
		// The smallest local is three bytes: its index, a zero name length and its block number.
		if (!count_fits (locals, num_locals, 3))
			goto corrupt;
		res->locals = (OrvaDebugLocal *) orvaeg_malloc0 (sizeof (OrvaDebugLocal) * (num_locals ? num_locals : 1));
		for (guint32 i = 0; i < num_locals; ++i) {
			OrvaDebugLocal *l = &res->locals [i];
			l->index = (int) locals.number ();
			guint32 len = locals.number ();
			const guint8 *name = locals.p;
			if (!locals.skip (len))
				goto corrupt;
			guint32 block = locals.number ();
			if (!locals.ok)
				goto corrupt;
			// The name is copied after the last read of the entry has succeeded, and num_locals is
			// raised right after it, so a later failure frees exactly the names that exist.
			l->name = orvaeg_g_strndup ((const char *) name, len);
			res->num_locals = (int) i + 1;
			// Block numbers count from 1. Zero or a number past the last block leaves the local
			// without a block.
			l->block = block >= 1 && block <= num_blocks ? &res->blocks [block - 1] : NULL;
		}
	}
	return res;

corrupt:
	orva_debug_symfile_free_locals (res);
	return NULL;
}

// Walks the table from its end to the first entry at or before the IL offset. For entries 0 to 0,
// 4 to 12 and 9 to 30, offset 6 gives native offset 12. A missing or empty table gives -1, and an
// offset below every entry gives 0.
extern "C" gint32
_orva_debug_address_from_il_offset (OrvaDebugMethodJitInfo *jit, guint32 il_offset)
{
	if (!jit || !jit->num_line_numbers || !jit->line_numbers)
		return -1;
	for (guint32 i = jit->num_line_numbers; i-- > 0;) {
		if (jit->line_numbers [i].il_offset <= il_offset)
			return (gint32) jit->line_numbers [i].native_offset;
	}
	return 0;
}
