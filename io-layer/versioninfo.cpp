// Version information read from PE files. Every offset and length taken from a file is checked
// against the mapping (64-bit sums, so nothing wraps); a corrupt file answers FALSE.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/orva-encodings.h"
#include "utils/orva-io-portability.h"
#include "utils/orva-mmap.h"
#include "versioninfo-languages.h"
#include "versioninfo.h"
#include "wapi.h"

// Finds the version resource of a PE file and answers queries on a copy of it.
// GetFileVersionInfoSize and GetFileVersionInfo each map the file, walk its resource tree to the
// version data and unmap it again; the first returns the size to allocate, the second fills the
// caller's buffer. VerQueryValue then works on that buffer alone, parsing its nested nodes and
// returning pointers into it, so the buffer must outlive the results. VerLanguageName is
// independent of this and only looks up the static language tables.
#define ERROR_INVALID_DATA 13
#define ERROR_BAD_LENGTH 24
#define ERROR_INVALID_NAME 123

#define RT_VERSION 16
#define IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x20B
#define IMAGE_DIRECTORY_ENTRY_RESOURCE 2

// A directory tree with crossing links could make the scan revisit entries without end; no
// real resource tree comes near this many entries.
#define RESOURCE_ENTRY_BUDGET 65536

// Assembles the value byte by byte, so the address needs no alignment and the host's byte order
// doesn't matter: bytes 0B 02 give 0x20B.
static inline guint16
rd16 (const guint8 *p)
{
	return (guint16) (p [0] | (p [1] << 8));
}

// Each byte is widened to unsigned first, since shifting a promoted int left by 24 could reach the
// sign bit.
static inline guint32
rd32 (const guint8 *p)
{
	return (guint32) p [0] | ((guint32) p [1] << 8) | ((guint32) p [2] << 16) | ((guint32) p [3] << 24);
}

// The offset is compared first so that the subtraction can't go below zero. With a map of 100
// bytes, offset 96 accepts length 4 and refuses 5; length 0 passes even at offset 100.
static inline gboolean
in_file (guint32 map_size, guint64 offset, guint64 length)
{
	return offset <= map_size && length <= map_size - offset;
}

/* Mapping. */

static int
open_readonly (const gchar *name)
{
	int fd;
	do {
		fd = open (name, O_RDONLY);
	} while (fd == -1 && errno == EINTR);
	// Only a missing path is worth a second look under another spelling; other errors, such as
	// denied permission, go straight back to the caller.
	if (fd == -1 && (errno == ENOENT || errno == ENOTDIR)) {
		orva_portability_helpers_init ();
		if (__orva_io_portability_helpers > 0) {
			// The lookup may change errno. Restoring it when nothing is found lets map_pe_file
			// report why the first open failed.
			int saved = errno;
			gchar *located = orva_portability_find_file (name, TRUE);
			if (located) {
				do {
					fd = open (located, O_RDONLY);
				} while (fd == -1 && errno == EINTR);
				orvaeg_g_free (located);
			} else {
				errno = saved;
			}
		}
	}
	return fd;
}

// On success the caller owns the mapping and releases it with orva_file_unmap and the same handle.
// On failure the result is NULL, the last error is set and *map_size is left unwritten. The upper
// size limit also makes the size fit the signed 32-bit *map_size.
extern "C" gpointer
map_pe_file (const gunichar2 *filename, gint32 *map_size, void **handle)
{
	gchar *name = orva_unicode_to_external (filename);
	if (name == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return NULL;
	}
	int fd = open_readonly (name);
	orvaeg_g_free (name);
	if (fd == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return NULL;
	}
	struct stat st;
	if (fstat (fd, &st) == -1) {
		// Translate errno before close, which may overwrite it.
		SetLastError (_wapi_get_win32_file_error (errno));
		close (fd);
		return NULL;
	}
	// 64 bytes is the size of the DOS header, whose last field, at offset 60, locates the PE
	// header.
	if (st.st_size < 64) {
		SetLastError (ERROR_BAD_LENGTH);
		close (fd);
		return NULL;
	}
	// Offsets inside the image are 32-bit; a larger file is no PE image this reader handles.
	if ((guint64) st.st_size > 0x7FFFFFFFu) {
		SetLastError (ERROR_BAD_LENGTH);
		close (fd);
		return NULL;
	}
	gpointer map = orva_file_map ((size_t) st.st_size, ORVA_MMAP_READ | ORVA_MMAP_PRIVATE, fd, 0, handle);
	// Keeps the mapping's errno across close, which runs on success and failure alike.
	int saved = errno;
	close (fd);
	if (map == NULL) {
		SetLastError (_wapi_get_win32_file_error (saved));
		return NULL;
	}
	*map_size = (gint32) st.st_size;
	return map;
}

/* Resource directory. */

typedef struct {
	const guint8 *base;
	guint32 map_size;
	guint64 sections; // file offset of the section table
	guint32 section_count;
	guint64 resource_root; // file offset of the root directory
	// Entries the scan may still visit, shared by the whole walk and not reset per directory.
	guint32 budget;
} PeView;

// The file offset of an RVA through the section that holds it, or FALSE.
static gboolean
rva_to_offset (const PeView *pe, guint32 rva, guint64 *offset)
{
	// Takes the first section whose address range holds the RVA. With vaddr 0x2000, size 0x1000
	// and raw pointer 0x800, RVA 0x2010 becomes offset 0x810. The result itself is not compared
	// with the file size, so callers pass it through in_file before reading.
	for (guint32 i = 0; i < pe->section_count; i++) {
		guint64 hdr = pe->sections + (guint64) i * 40;
		if (!in_file (pe->map_size, hdr, 40))
			return FALSE;
		const guint8 *s = pe->base + hdr;
		guint32 vsize = rd32 (s + 8);
		guint32 vaddr = rd32 (s + 12);
		guint32 rawsize = rd32 (s + 16);
		guint32 rawptr = rd32 (s + 20);
		// A section header may leave the virtual size at zero; the raw size then stands in, or the
		// section would match no address.
		guint64 size = vsize ? vsize : rawsize;
		if (vaddr <= rva && (guint64) rva < (guint64) vaddr + size) {
			*offset = (guint64) (rva - vaddr) + rawptr;
			return TRUE;
		}
	}
	return FALSE;
}

// Declared early because directories and entries call each other. Level 0 holds resource types,
// level 1 names and level 2 languages.
static gpointer scan_resource_dir (PeView *pe, guint64 dir, int level, guint32 *size);

// One directory entry (8 bytes at entry_off).
static gpointer
scan_resource_entry (PeView *pe, guint64 entry_off, gboolean named, int level, guint32 *size)
{
	// The caller has already checked that the 8 bytes of the entry lie in the file. An exhausted
	// budget ends the walk in scan_resource_dir too.
	if (pe->budget == 0)
		return NULL;
	pe->budget--;
	const guint8 *entry = pe->base + entry_off;
	guint32 name = rd32 (entry);
	guint32 target = rd32 (entry + 4);

	// At the top level only the numeric type for version data is followed, which prunes the other
	// resource types. Level 1 accepts names and numbers alike.
	if (level == 0 && (named || name != RT_VERSION))
		return NULL;
	if (level == 2 && named)
		return NULL;
	if (level > 2)
		return NULL;

	// The low 31 bits are an offset from the resource root, not from the current directory, and
	// the top bit marks a subdirectory: 0x80000018 means a directory at root + 0x18.
	guint64 off = pe->resource_root + (target & 0x7FFFFFFFu);
	if (target & 0x80000000u)
		return scan_resource_dir (pe, off, level + 1, size);

	if (!in_file (pe->map_size, off, 16))
		return NULL;
	// Unlike the offsets in the tree, this is an RVA in the image, so it has to go through the
	// section table.
	guint32 data_rva = rd32 (pe->base + off);
	guint32 data_size = rd32 (pe->base + off + 4);
	guint64 data_off;
	if (!rva_to_offset (pe, data_rva, &data_off) || !in_file (pe->map_size, data_off, data_size))
		return NULL;
	*size = data_size;
	return (gpointer) (pe->base + data_off);
}

static gpointer
scan_resource_dir (PeView *pe, guint64 dir, int level, guint32 *size)
{
	// The level limit stops the recursion after three directories, even if an entry points back to
	// a parent.
	if (level > 2 || !in_file (pe->map_size, dir, 16))
		return NULL;
	// Named entries come first in the array and numbered ones follow, which is why an index below
	// this count means a named entry.
	guint32 named = rd16 (pe->base + dir + 12);
	guint32 ids = rd16 (pe->base + dir + 14);
	guint64 entries = dir + 16;
	for (guint32 i = 0; i < named + ids; i++) {
		guint64 e = entries + (guint64) i * 8;
		if (!in_file (pe->map_size, e, 8) || pe->budget == 0)
			return NULL;
		// The search is depth first and stops at the first usable data, so with several languages
		// the one listed first is returned. An entry that yields NULL only moves the loop on.
		gpointer found = scan_resource_entry (pe, e, i < named, level, size);
		if (found)
			return found;
	}
	return NULL;
}

// The result points into file_map and is valid only while that stays mapped. *size is written only
// when data is found.
extern "C" gpointer
find_pe_file_resources (guint32 map_size, gconstpointer file_map, guint32 *size)
{
	const guint8 *base = (const guint8 *) file_map;
	if (map_size < 64 || base [0] != 'M' || base [1] != 'Z') {
		SetLastError (ERROR_INVALID_DATA);
		return NULL;
	}
	guint32 lfanew = rd32 (base + 60);
	// The 248 bytes cover the fixed reads below; the furthest, the resource RVA in a 64-bit
	// header, ends at 24 + 112 + 16 + 4 = 156.
	if (!in_file (map_size, lfanew, 248)) {
		SetLastError (ERROR_BAD_LENGTH);
		return NULL;
	}
	const guint8 *nt = base + lfanew;
	if (memcmp (nt, "PE\0\0", 4) != 0) {
		SetLastError (ERROR_INVALID_DATA);
		return NULL;
	}
	guint32 section_count = rd16 (nt + 6);
	guint32 opt_size = rd16 (nt + 20);
	const guint8 *opt = nt + 24;
	// The data directories start at 112 in a 64-bit optional header and at 96 in a 32-bit one;
	// each takes 8 bytes, RVA first.
	guint32 dir_pos = rd16 (opt) == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : 96;
	guint32 res_rva = rd32 (opt + dir_pos + IMAGE_DIRECTORY_ENTRY_RESOURCE * 8);
	if (res_rva == 0) {
		SetLastError (ERROR_INVALID_DATA);
		return NULL;
	}

	PeView pe;
	pe.base = base;
	pe.map_size = map_size;
	// The section table follows the optional header, whose size is read from the file: a PE header
	// at 128 with 224 optional bytes puts it at 128 + 24 + 224 = 376.
	pe.sections = (guint64) lfanew + 24 + opt_size;
	pe.section_count = section_count;
	pe.budget = RESOURCE_ENTRY_BUDGET;
	// rva_to_offset reads base, map_size and both section fields, so these have to be set before
	// this call.
	if (!rva_to_offset (&pe, res_rva, &pe.resource_root)) {
		SetLastError (ERROR_INVALID_DATA);
		return NULL;
	}
	return scan_resource_dir (&pe, pe.resource_root, 0, size);
}

// Returns 0 on failure. The handle has no use here beyond being cleared for callers that pass one.
extern "C" guint32
GetFileVersionInfoSize (const gunichar2 *filename, guint32 *handle)
{
	if (handle)
		*handle = 0;
	gint32 map_size;
	void *map_handle;
	gpointer file_map = map_pe_file (filename, &map_size, &map_handle);
	if (file_map == NULL)
		return 0;
	guint32 size = 0;
	if (find_pe_file_resources ((guint32) map_size, file_map, &size) == NULL)
		size = 0;
	orva_file_unmap (file_map, map_handle);
	return size;
}

extern "C" gboolean
GetFileVersionInfo (const gunichar2 *filename, guint32 handle, guint32 len, gpointer data)
{
	(void) handle;
	gint32 map_size;
	void *map_handle;
	gpointer file_map = map_pe_file (filename, &map_size, &map_handle);
	if (file_map == NULL)
		return FALSE;
	guint32 size = 0;
	gboolean ret = FALSE;
	gpointer versioninfo = find_pe_file_resources ((guint32) map_size, file_map, &size);
	if (versioninfo != NULL) {
		// Copies the smaller of the two sizes and leaves the rest of a larger buffer untouched. It
		// must run before the unmap, as versioninfo points into the mapping.
		memcpy (data, versioninfo, len < size ? len : size);
		ret = TRUE;
	}
	orva_file_unmap (file_map, map_handle);
	return ret;
}

/* Version block. Offsets are relative to the block start, where the layout's 4-byte alignment
 * is anchored. */

typedef struct {
	guint32 start; // offset of the node
	guint32 end; // offset just past it
	// Counts bytes or UTF-16 units depending on the node, so read_node's text argument has to say
	// which.
	guint16 value_length; // wValueLength as stored
	guint32 key; // offset of the key's first unit
	guint32 key_units; // units before the key's NUL
	guint32 value; // offset of the value
	guint32 children; // offset of the first child
} VerNode;

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays.
static inline guint32
align4 (guint32 off)
{
	return (off + 3) & ~3u;
}

// Reads the node at off, which must lie inside [off, limit). text: the value is counted in
// UTF-16 units. FALSE when any part of the node leaves its bounds.
static gboolean
read_node (const guint8 *block, guint32 off, guint32 limit, gboolean text, VerNode *n)
{
	// A node opens with three 16-bit words, of which the total length and the value length are
	// used; the key starts at byte 6.
	if ((guint64) off + 6 > limit)
		return FALSE;
	guint32 len = rd16 (block + off);
	// A length of at least 6 also puts end beyond off, so loops that continue from end move
	// forward.
	if (len < 6 || (guint64) off + len > limit)
		return FALSE;
	n->start = off;
	n->end = off + len;
	n->value_length = rd16 (block + off + 2);
	n->key = off + 6;
	guint32 k = n->key;
	while (k + 2 <= n->end && rd16 (block + k) != 0)
		k += 2;
	if (k + 2 > n->end)
		return FALSE;
	n->key_units = (k - n->key) / 2;
	// The key's NUL and padding come before the value. "VS_VERSION_INFO" has 15 units from offset
	// 6, so its NUL ends at 38 and the value starts at 40.
	n->value = align4 (k + 2);
	guint64 value_bytes = text ? (guint64) n->value_length * 2 : n->value_length;
	if (n->value > n->end || n->value + value_bytes > n->end)
		return FALSE;
	// Rounding up can put this past end when there are no children; callers compare it with end
	// before they read.
	n->children = align4 (n->value + (guint32) value_bytes);
	return TRUE;
}

static gboolean
key_is (const guint8 *block, const VerNode *n, const char *ascii)
{
	size_t len = strlen (ascii);
	if (n->key_units != len)
		return FALSE;
	for (size_t i = 0; i < len; i++)
		if (rd16 (block + n->key + i * 2) != (guint8) ascii [i])
			return FALSE;
	return TRUE;
}

static gboolean
root_checks (const guint8 *block, VerNode *root)
{
	// No buffer size is passed in, so the block's own first word sets the limit for the whole
	// parse.
	guint32 len = rd16 (block);
	if (!read_node (block, 0, len, FALSE, root))
		return FALSE;
	// The fixed information is 52 bytes at offset 40, so the children start at 92, the figure that
	// VerQueryValue compares with root.end.
	return root->value_length == 52 && key_is (block, root, "VS_VERSION_INFO") &&
	        rd32 (block + root->value) == 0xFEEF04BDu && rd32 (block + root->value + 4) == 0x00010000u;
}

static gchar *
lowered_key (const guint8 *block, const VerNode *n)
{
	// Lowercasing lets "040904B0" match "040904b0"; VerQueryValue lowers the requested language in
	// the same way. The caller frees the result, which is NULL if the key isn't valid UTF-16.
	gchar *utf8 = orvaeg_g_utf16_to_utf8 ((const gunichar2 *) (block + n->key), n->key_units, NULL, NULL, NULL);
	if (!utf8)
		return NULL;
	gchar *low = orvaeg_g_utf8_strdown (utf8, -1);
	orvaeg_g_free (utf8);
	return low;
}

static gboolean
key_equals_utf16 (const guint8 *block, const VerNode *n, const gunichar2 *want, guint32 want_units)
{
	// Compares raw units, so string names are case-sensitive, unlike the language key.
	if (n->key_units != want_units)
		return FALSE;
	return memcmp (block + n->key, want, want_units * 2) == 0;
}

// The String of one StringFileInfo child that matches; the last match wins.
static gboolean
search_string_file_info (const guint8 *block, const VerNode *sfi, const gchar *lang, const gunichar2 *key,
        guint32 key_units, gpointer *buffer, guint32 *len)
{
	gboolean found = FALSE;
	for (guint32 t = sfi->children; t < sfi->end;) {
		// A node's length excludes the padding after it, so the next one starts at the rounded
		// offset. A zero length word there ends the list.
		t = align4 (t);
		if (t + 6 > sfi->end || rd16 (block + t) == 0)
			break;
		VerNode table;
		if (!read_node (block, t, sfi->end, FALSE, &table))
			break;
		gchar *table_lang = lowered_key (block, &table);
		// A table key is 8 hex digits, four for the language and four for the code page.
		gboolean match = table_lang && table.key_units == 8 && strcmp (table_lang, lang) == 0;
		orvaeg_g_free (table_lang);
		if (match && table.end - table.start > 28) {
			for (guint32 s = table.children; s < table.end;) {
				s = align4 (s);
				if (s + 6 > table.end || rd16 (block + s) == 0)
					break;
				VerNode str;
				// String values are text, so their length is in UTF-16 units: 5 units take 10
				// bytes.
				if (!read_node (block, s, table.end, TRUE, &str))
					break;
				// An empty value doesn't count as a match, so it can't replace an earlier result.
				if (key_equals_utf16 (block, &str, key, key_units) && str.value_length != 0) {
					*buffer = (gpointer) (block + str.value);
					*len = str.value_length;
					found = TRUE;
				}
				s = str.end;
			}
		}
		t = table.end;
	}
	return found;
}

static guint32
utf16_units (const gunichar2 *s)
{
	guint32 n = 0;
	while (s [n])
		n++;
	return n;
}

// Answers three forms of query: the root, the translation list and one string of one language.
// *buffer points into datablock and must not be freed; *len is in bytes for the first two and in
// UTF-16 units for a string. Both are written only when something matches.
extern "C" gboolean
VerQueryValue (gconstpointer datablock, const gunichar2 *subblock, gpointer *buffer, guint32 *len)
{
	const guint8 *block = (const guint8 *) datablock;
	gchar *query = orvaeg_g_utf16_to_utf8 (subblock, -1, NULL, NULL, NULL);
	if (query == NULL)
		return FALSE;

	gboolean ret = FALSE;
	VerNode root;
	gboolean want_translation = strcmp (query, "\\VarFileInfo\\Translation") == 0;
	// The language is the 8 units after the prefix; the key starts after the backslash that
	// follows them.
	gboolean want_string = strncmp (query, "\\StringFileInfo\\", 16) == 0 && utf16_units (subblock) > 25 &&
	        subblock [24] == '\\';

	if (strcmp (query, "\\") == 0) {
		if (root_checks (block, &root)) {
			*buffer = (gpointer) (block + root.value);
			*len = 52;
			ret = TRUE;
		}
	} else if ((want_translation || want_string) && root_checks (block, &root) && root.end > 92) {
		gchar *lang = NULL;
		const gunichar2 *key = NULL;
		guint32 key_units = 0;
		if (want_string) {
			gchar *digits = orvaeg_g_utf16_to_utf8 (subblock + 16, 8, NULL, NULL, NULL);
			lang = digits ? orvaeg_g_utf8_strdown (digits, -1) : NULL;
			orvaeg_g_free (digits);
			// The prefix takes 16 units, the language 8 and the backslash 1, which puts the key at
			// 25. want_string required more than 25 units, so the key isn't empty.
			key = subblock + 25;
			key_units = utf16_units (key);
		}
		// A translation query stops at its first hit, while a string query goes on, so a later
		// StringFileInfo block can replace the result.
		for (guint32 c = root.children; c < root.end && !(want_translation && ret);) {
			c = align4 (c);
			if (c + 6 > root.end || rd16 (block + c) == 0)
				break;
			VerNode child;
			if (!read_node (block, c, root.end, FALSE, &child))
				break;
			if (key_is (block, &child, "VarFileInfo")) {
				VerNode var;
				// Read with text FALSE because the translation value is binary, so its length is
				// in bytes.
				if (want_translation && read_node (block, align4 (child.children), child.end, FALSE, &var)) {
					*buffer = (gpointer) (block + var.value);
					*len = var.value_length;
					ret = TRUE;
				}
			} else if (key_is (block, &child, "StringFileInfo")) {
				if (want_string && lang &&
				        search_string_file_info (block, &child, lang, key, key_units, buffer, len))
					ret = TRUE;
			} else {
				// A child with another key ends the walk; what was found before it still counts.
				break;
			}
			c = child.end;
		}
		orvaeg_g_free (lang);
	}
	orvaeg_g_free (query);
	return ret;
}

/* Language names. */

static const char *
language_name (guint32 lang)
{
	// 0x0409 splits into primary 9 and sublanguage 1.
	guint32 primary = lang & 0x3FF;
	guint32 sub = (lang >> 10) & 0x3F;
	if (primary == 0)
		return sub == 1 ? "Process Default Language" : "Language Neutral";
	for (size_t i = 0; i < G_N_ELEMENTS (lang_entries); i++) {
		const LangEntry *e = &lang_entries [i];
		if (e->primary != primary)
			continue;
		switch (e->shape) {
		case LANG_SHAPE_ONE:
			if (sub == 1)
				return e->name;
			if (sub == 0)
				return e->with_country;
			break;
		case LANG_SHAPE_LIST:
			// The length test must come before the index, and the NULL test then rejects holes in
			// the list.
			if (sub < e->list_len && e->list [sub])
				return e->list [sub];
			break;
		case LANG_SHAPE_COUNTRY:
			if (sub == 1)
				return e->name;
			break;
		}
		// Reached once the primary matched but the sublanguage didn't; it leaves the loop for the
		// neutral name, so a primary may have only one row.
		break;
	}
	return "Language Neutral";
}

extern "C" guint32
VerLanguageName (guint32 lang, gunichar2 *lang_out, guint32 lang_len)
{
	// A zero length has no room for the NUL, and lang_len - 1 below would wrap around.
	if (lang_len == 0)
		return 0;
	const char *name = language_name (lang & 0xFFFF);
	guint32 n = (guint32) strlen (name);
	guint32 copy = n < lang_len - 1 ? n : lang_len - 1;
	// The names are plain ASCII, so widening each byte gives valid UTF-16.
	for (guint32 i = 0; i < copy; i++)
		lang_out [i] = (guint8) name [i];
	lang_out [copy] = 0;
	// With "Danish" and room for 10 the result is 6; with room for 4 the output is "Dan" plus NUL
	// and the result is 4.
	return n < lang_len - 1 ? n : lang_len;
}
