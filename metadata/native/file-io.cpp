/*
 * file-io.cpp: the native side of System.IO.OrvaIO over the Win32 emulation layer: directories
 * and listings, file operations, attributes and status, opening, reading, writing, seeking,
 * locking and timestamps of handles, the console handles, pipes and the path characters.
 * Failures travel through the error out-parameter (the layer's last error, 0 on success)
 * together with a -1, FALSE or NULL result.
 */
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include "io-layer/wapi-io.h"
#include "io-layer/wapi.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/class-internals.h"
#include "metadata/native/file-io.h"
#include "metadata/gc/gc-services.h"
#include "orvaeg/orvaeg-array.h"
#include "orvaeg/orvaeg-file.h"
#include "orvaeg/orvaeg-iconv.h"
#include "utils/orva-io-portability.h"

extern "C" {

// Wraps the Win32 emulation layer for managed file code. Most calls share one shape: store success
// in *error, translate the arguments into the layer's values, make the call and, if it fails,
// fetch GetLastError before another call can replace it; report does this for the plain yes-or-no
// operations. Byte transfers first go through checked_byte_range, which raises exceptions instead
// of setting *error. A stepwise search begins with FindFirst, which allocates an OrvaIOFindHandle,
// goes on with FindNext and must end with FindClose, which releases it.
gpointer
ves_icall_System_IO_OrvaIO_get_ConsoleInput (void)
{
	return GetStdHandle (STD_INPUT_HANDLE);
}

gpointer
ves_icall_System_IO_OrvaIO_get_ConsoleOutput (void)
{
	return GetStdHandle (STD_OUTPUT_HANDLE);
}

gpointer
ves_icall_System_IO_OrvaIO_get_ConsoleError (void)
{
	return GetStdHandle (STD_ERROR_HANDLE);
}

/* The byte range [offset, offset + count) of a byte array, checked without overflow: a negative
 * offset or count is out of range; a range past the end is the class library's "array too small". */
static guint8 *
checked_byte_range (OrvaArray *array, gint32 offset, gint32 count, const char *arg_name)
{
	// The order matters: the last check reads the array and expects non-negative numbers. Offset 8
	// with count 4 in an array of 10 gives 12 and raises, while offset 10 with count 0 is
	// accepted.
	if (!array)
		orva_raise_exception (orva_get_exception_argument_null (arg_name));
	if (offset < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("offset"));
	if (count < 0)
		orva_raise_exception (orva_get_exception_argument_out_of_range ("count"));
	if ((gint64) offset + (gint64) count > (gint64) array->max_length)
		orva_raise_exception (orva_get_exception_argument ("array", "array too small. numBytes/offset wrong."));
	// Points into the managed array itself, so the layer reads or writes its storage directly.
	return (guint8 *) array->vector + offset;
}

gint32
ves_icall_System_IO_OrvaIO_Read (gpointer handle, OrvaArray *dest, gint32 dest_offset, gint32 count, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint8 *buffer = checked_byte_range (dest, dest_offset, count, "dest");
	guint32 n = 0;
	if (!ReadFile (handle, buffer, (guint32) count, &n, NULL)) {
		*error = (gint32) GetLastError ();
		return -1;
	}
	// The number of bytes really read, which may be below count; just -1 means failure.
	return (gint32) n;
}

gint32
ves_icall_System_IO_OrvaIO_Write (gpointer handle, OrvaArray *src, gint32 src_offset, gint32 count, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint8 *buffer = checked_byte_range (src, src_offset, count, "src");
	guint32 n = 0;
	if (!WriteFile (handle, buffer, (guint32) count, &n, NULL)) {
		*error = (gint32) GetLastError ();
		return -1;
	}
	// As with reading, n can be below count, so the caller has to look at the result.
	return (gint32) n;
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_Flush (gpointer handle, gint32 *error)
{
	*error = ERROR_SUCCESS;
	if (!FlushFileBuffers (handle)) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	return TRUE;
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_Close (gpointer handle, gint32 *error)
{
	*error = ERROR_SUCCESS;
	if (!CloseHandle (handle)) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	return TRUE;
}

/* A pipe whose ends a child process can inherit. */
OrvaBoolean
ves_icall_System_IO_OrvaIO_CreatePipe (gpointer *read_handle, gpointer *write_handle)
{
	WapiSecurityAttributes attr;
	attr.nLength = sizeof (attr);
	attr.lpSecurityDescriptor = NULL;
	attr.bInheritHandle = TRUE;
	// Size 0 leaves the buffer size to the layer. There is no error out-parameter, so the caller
	// learns of a failure just by FALSE.
	return CreatePipe (read_handle, write_handle, &attr, 0) ? TRUE : FALSE;
}


// A null string becomes a null pointer, which leaves the verdict to the layer.
static inline const gunichar2 *
path_chars (OrvaString *s)
{
	return s ? s->chars : NULL;
}

// Pass the operation's result in directly: a call made in between could replace the last error.
// Success leaves *error alone, so callers store ERROR_SUCCESS beforehand.
static inline OrvaBoolean
report (gboolean ok, gint32 *error)
{
	if (!ok) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	return TRUE;
}

/* The managed Encrypted bit also sets the layer's encrypted attribute. */
static guint32
convert_attrs (guint32 attrs)
{
	if (attrs & 0x4000u)
		attrs |= FILE_ATTRIBUTE_ENCRYPTED;
	return attrs;
}

/* Attributes of a path; a file held open without sharing is read through a directory search. */
static guint32
get_file_attributes (const gunichar2 *path)
{
	guint32 attrs = GetFileAttributes (path);
	// A failure other than a sharing violation is final, and its last error is still there for the
	// caller to fetch.
	if (attrs != INVALID_FILE_ATTRIBUTES || GetLastError () != ERROR_SHARING_VIOLATION)
		return attrs;
	WapiFindData find_data;
	WapiHandle find = FindFirstFile (path, &find_data);
	if (find == INVALID_HANDLE_VALUE)
		return INVALID_FILE_ATTRIBUTES;
	// find_data is the caller's own copy of the entry, so the search can be closed before it is
	// read.
	FindClose (find);
	return find_data.dwFileAttributes;
}

// Uses the same fallback as get_file_attributes. The search fills a different structure, so
// attributes, times and both halves of the size are carried over one by one.
static gboolean
get_file_attributes_ex (const gunichar2 *path, WapiFileAttributesData *data)
{
	if (GetFileAttributesEx (path, 0, data))
		return TRUE;
	if (GetLastError () != ERROR_SHARING_VIOLATION)
		return FALSE;
	WapiFindData find_data;
	WapiHandle find = FindFirstFile (path, &find_data);
	if (find == INVALID_HANDLE_VALUE)
		return FALSE;
	FindClose (find);
	data->dwFileAttributes = find_data.dwFileAttributes;
	data->ftCreationTime = find_data.ftCreationTime;
	data->ftLastAccessTime = find_data.ftLastAccessTime;
	data->ftLastWriteTime = find_data.ftLastWriteTime;
	data->nFileSizeHigh = find_data.nFileSizeHigh;
	data->nFileSizeLow = find_data.nFileSizeLow;
	return TRUE;
}

static inline gint64
filetime_value (const WapiFileTime *t)
{
	// The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
	// High 1 and low 5 give 4294967301.
	return (gint64) (((guint64) t->dwHighDateTime << 32) | t->dwLowDateTime);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_CreateDirectory (OrvaString *path, gint32 *error)
{
	*error = ERROR_SUCCESS;
	return report (CreateDirectory (path_chars (path), NULL), error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_RemoveDirectory (OrvaString *path, gint32 *error)
{
	*error = ERROR_SUCCESS;
	return report (RemoveDirectory (path_chars (path)), error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_SetCurrentDirectory (OrvaString *path, gint32 *error)
{
	*error = ERROR_SUCCESS;
	return report (SetCurrentDirectory (path_chars (path)), error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_MoveFile (OrvaString *path, OrvaString *dest, gint32 *error)
{
	*error = ERROR_SUCCESS;
	return report (MoveFile (path_chars (path), path_chars (dest)), error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_CopyFile (OrvaString *path, OrvaString *dest, OrvaBoolean overwrite, gint32 *error)
{
	*error = ERROR_SUCCESS;
	// The layer's flag means "fail if the destination exists", the opposite of overwrite, hence
	// the negation.
	return report (CopyFile (path_chars (path), path_chars (dest), !overwrite), error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_DeleteFile (OrvaString *path, gint32 *error)
{
	*error = ERROR_SUCCESS;
	return report (DeleteFile (path_chars (path)), error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_ReplaceFile (OrvaString *source, OrvaString *dest, OrvaString *backup,
        OrvaBoolean ignore_metadata_errors, gint32 *error)
{
	(void) ignore_metadata_errors;
	*error = ERROR_SUCCESS;
	// The layer takes the file to be replaced first and its replacement second, so dest comes
	// before source.
	return report (ReplaceFile (path_chars (dest), path_chars (source), path_chars (backup), 0, NULL, NULL), error);
}

gint32
ves_icall_System_IO_OrvaIO_GetFileAttributes (OrvaString *path, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint32 attrs = get_file_attributes (path_chars (path));
	if (attrs == INVALID_FILE_ATTRIBUTES)
		*error = (gint32) GetLastError ();
	// The layer's failure value has all bits set and so reaches the caller as -1.
	return (gint32) attrs;
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_SetFileAttributes (OrvaString *path, gint32 attrs, gint32 *error)
{
	*error = ERROR_SUCCESS;
	return report (SetFileAttributes (path_chars (path), convert_attrs ((guint32) attrs)), error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_GetFileStat (OrvaString *path, OrvaIOStat *stat, gint32 *error)
{
	*error = ERROR_SUCCESS;
	WapiFileAttributesData data;
	if (!get_file_attributes_ex (path_chars (path), &data)) {
		*error = (gint32) GetLastError ();
		// Cleared only after the last error has been fetched, so that a failed call leaves no old
		// values in stat.
		memset (stat, 0, sizeof (*stat));
		return FALSE;
	}
	stat->attributes = (gint32) data.dwFileAttributes;
	stat->length = (gint64) (((guint64) data.nFileSizeHigh << 32) | data.nFileSizeLow);
	stat->creation_time = filetime_value (&data.ftCreationTime);
	stat->last_access_time = filetime_value (&data.ftLastAccessTime);
	stat->last_write_time = filetime_value (&data.ftLastWriteTime);
	return TRUE;
}

static guint32
convert_access (gint32 access)
{
	switch (access) {
	case 1: return GENERIC_READ;
	case 2: return GENERIC_WRITE;
	case 3: return GENERIC_READ | GENERIC_WRITE;
	// An unknown value falls back to reading, which cannot change the file.
	default:
		orvaeg_warning ("System.IO.FileAccess has unknown value 0x%x", access);
		return GENERIC_READ;
	}
}

static guint32
convert_share (gint32 share)
{
	// The cast turns negative values into large ones, so one test accepts exactly 0 to 7. Anything
	// else warns and shares nothing.
	if ((guint32) share <= 7)
		return (guint32) share & 7;
	orvaeg_warning ("System.IO.FileShare has unknown value 0x%x", share);
	return 0;
}

static guint32
convert_mode (gint32 mode)
{
	switch (mode) {
	case 1: return CREATE_NEW;
	case 2: return CREATE_ALWAYS;
	case 3: return OPEN_EXISTING;
	case 4: return OPEN_ALWAYS;
	case 5: return TRUNCATE_EXISTING;
	case 6: return OPEN_ALWAYS; /* Append: the class library moves to the end */
	// The fallback neither creates nor truncates a file.
	default:
		orvaeg_warning ("System.IO.FileMode has unknown value 0x%x", mode);
		return OPEN_EXISTING;
	}
}

static guint32
convert_options (gint32 options)
{
	if (options == 0)
		return FILE_ATTRIBUTE_NORMAL;
	// The bits of this mask pass through unchanged, and the others are translated one by one or
	// dropped. Options 2 gives temporary and normal together; options 0x4000 gives encrypted
	// without normal.
	guint32 flags = (guint32) options & 0x5C000000u;
	if (options & 2)
		flags |= FILE_ATTRIBUTE_TEMPORARY;
	if (options & 0x4000)
		flags |= FILE_ATTRIBUTE_ENCRYPTED;
	else
		flags |= FILE_ATTRIBUTE_NORMAL;
	return flags | ((guint32) options & 0x80000000u);
}

#define ORVA_FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

gpointer
ves_icall_System_IO_OrvaIO_Open (OrvaString *path, gint32 mode, gint32 access, gint32 share, gint32 options,
        gint32 *error)
{
	*error = ERROR_SUCCESS;
	const gunichar2 *chars = path_chars (path);
	guint32 flags = convert_options (options);
	/* A directory opens only with backup semantics. */
	guint32 attrs = get_file_attributes (chars);
	// A failed lookup is not reported, since the file may be about to be created; the error that
	// counts is the one from CreateFile.
	if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
		flags |= ORVA_FILE_FLAG_BACKUP_SEMANTICS;
	WapiHandle h = CreateFile (chars, convert_access (access), convert_share (share), NULL, convert_mode (mode), flags,
	        NULL);
	if (h == INVALID_HANDLE_VALUE)
		*error = (gint32) GetLastError ();
	return h;
}

gint64
ves_icall_System_IO_OrvaIO_Seek (gpointer handle, gint64 offset, gint32 origin, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint32 method;
	switch (origin) {
	case 0: method = FILE_BEGIN; break;
	case 1: method = FILE_CURRENT; break;
	case 2: method = FILE_END; break;
	// An unknown origin is warned about and taken as relative to the current position.
	default:
		orvaeg_warning ("System.IO.SeekOrigin has unknown value 0x%x", origin);
		method = FILE_CURRENT;
		break;
	}
	// Offset 0x100000005 splits into high 1 and low 5. high is also an output: the call puts the
	// upper half of the new position there.
	gint32 high = (gint32) (offset >> 32);
	guint32 low = SetFilePointer (handle, (gint32) (offset & 0xFFFFFFFF), &high, method);
	if (low == INVALID_SET_FILE_POINTER)
		*error = (gint32) GetLastError ();
	// low is unsigned, so a value from 0x80000000 up is not sign-extended over the high half.
	return ((gint64) high << 32) | low;
}

gint64
ves_icall_System_IO_OrvaIO_GetLength (gpointer handle, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint32 high = 0;
	guint32 low = GetFileSize (handle, &high);
	if (low == 0xFFFFFFFFu)
		*error = (gint32) GetLastError ();
	// Both halves are unsigned here: high 1 and low 0 give a length of 4294967296.
	return (gint64) (((guint64) high << 32) | low);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_SetLength (gpointer handle, gint64 length, gint32 *error)
{
	*error = ERROR_SUCCESS;
	/* Remember the position, cut or extend, and go back to it. */
	gint32 high = 0;
	// A move by 0 from the current position changes nothing and answers where the pointer is.
	guint32 low = SetFilePointer (handle, 0, &high, FILE_CURRENT);
	if (low == INVALID_SET_FILE_POINTER) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	gint64 position = ((gint64) high << 32) | low;

	gint32 len_high = (gint32) (length >> 32);
	// SetEndOfFile works at the current position, so the pointer has to stand at length first.
	if (SetFilePointer (handle, (gint32) (length & 0xFFFFFFFF), &len_high, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	if (!SetEndOfFile (handle)) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	gint32 pos_high = (gint32) (position >> 32);
	// The old position may now lie past the end: with position 100 and length 40 the pointer
	// returns to 100 while the file stays at 40 bytes.
	if (SetFilePointer (handle, (gint32) (position & 0xFFFFFFFF), &pos_high, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
		*error = (gint32) GetLastError ();
		return FALSE;
	}
	return TRUE;
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_SetFileTime (gpointer handle, gint64 creation_time, gint64 last_access_time,
        gint64 last_write_time, gint32 *error)
{
	*error = ERROR_SUCCESS;
	// ptrs points into times, so both arrays have to live until SetFileTime returns.
	WapiFileTime times [3];
	gint64 values [3] = { creation_time, last_access_time, last_write_time };
	const WapiFileTime *ptrs [3];
	for (int i = 0; i < 3; i++) {
		/* A negative time leaves that time as it is. */
		if (values [i] < 0) {
			ptrs [i] = NULL;
			continue;
		}
		times [i].dwLowDateTime = (guint32) values [i];
		times [i].dwHighDateTime = (guint32) (values [i] >> 32);
		ptrs [i] = &times [i];
	}
	return report (SetFileTime (handle, ptrs [0], ptrs [1], ptrs [2]), error);
}

gint32
ves_icall_System_IO_OrvaIO_GetFileType (gpointer handle, gint32 *error)
{
	*error = ERROR_SUCCESS;
	guint32 type = GetFileType (handle);
	// The unknown type is a possible answer as well as the sign of a failure, so the last error is
	// passed along to tell them apart.
	if (type == FILE_TYPE_UNKNOWN)
		*error = (gint32) GetLastError ();
	return (gint32) type;
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_Lock (gpointer handle, gint64 position, gint64 length, gint32 *error)
{
	*error = ERROR_SUCCESS;
	// Position and length each travel as two 32-bit halves, the low one first.
	return report (LockFile (handle, (guint32) position, (guint32) (position >> 32), (guint32) length,
	                       (guint32) (length >> 32)),
	        error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_Unlock (gpointer handle, gint64 position, gint64 length, gint32 *error)
{
	*error = ERROR_SUCCESS;
	// The halves go in the same order as in Lock, so that the same two numbers name the same
	// region.
	return report (UnlockFile (handle, (guint32) position, (guint32) (position >> 32), (guint32) length,
	                       (guint32) (length >> 32)),
	        error);
}

OrvaBoolean
ves_icall_System_IO_OrvaIO_DuplicateHandle (gpointer source_process, gpointer source, gpointer target_process,
        gpointer *target, gint32 access, gint32 inherit, gint32 options)
{
	return DuplicateHandle (source_process, source, target_process, target, (guint32) access, inherit,
	               (guint32) options) ?
	        TRUE :
	        FALSE;
}

OrvaString *
ves_icall_System_IO_OrvaIO_GetCurrentDirectory (gint32 *error)
{
	*error = ERROR_SUCCESS;
	gunichar2 stack_buf [261];
	gunichar2 *buf = stack_buf;
	guint32 n = GetCurrentDirectory (261, buf);
	// A result above the buffer's size is the size needed, NUL included; otherwise it is the
	// length without it. A directory of 300 characters gives 301, then a buffer of 302 units, and
	// the second call answers 300, which is needed - 1.
	if (n > 261) {
		guint32 needed = n;
		buf = (gunichar2 *) orvaeg_malloc0 ((needed + 1) * sizeof (gunichar2));
		n = GetCurrentDirectory (needed, buf);
		/* The directory changed between the calls: treat as a failure. */
		if (n != needed - 1 && n != needed)
			n = 0;
	}
	OrvaString *result = NULL;
	if (n == 0) {
		*error = (gint32) GetLastError ();
	} else {
		// The length is counted from the text because n may be needed or needed - 1 after the
		// second call.
		gint32 len = 0;
		while (buf [len])
			len++;
		result = orva_string_new_utf16 (orva_domain_get (), buf, len);
	}
	if (buf != stack_buf)
		orvaeg_g_free (buf);
	return result;
}

gint32
ves_icall_System_IO_OrvaIO_GetTempPath (OrvaString **path)
{
	gunichar2 stack_buf [256];
	gunichar2 *buf = stack_buf;
	guint32 n = GetTempPath (256, buf);
	// Here n reaching the size already means that the path did not fit. There is one retry with n
	// + 1 units, and a path that still does not fit counts as a failure.
	if (n >= 256) {
		guint32 size = n + 1;
		buf = (gunichar2 *) orvaeg_malloc0 (size * sizeof (gunichar2));
		n = GetTempPath (size, buf);
		if (n >= size)
			n = 0;
	}
	// *path is written just on success, so the caller must test the returned length before using
	// it.
	if (n > 0)
		*path = orva_string_new_utf16 (orva_domain_get (), buf, (gint32) n);
	if (buf != stack_buf)
		orvaeg_g_free (buf);
	return (gint32) n;
}

gunichar2
ves_icall_System_IO_OrvaIO_get_DirectorySeparatorChar (void)
{
	return '/';
}

gunichar2
ves_icall_System_IO_OrvaIO_get_AltDirectorySeparatorChar (void)
{
	// The backslash serves as a second separator just while the portability helpers are on;
	// otherwise this equals the main separator.
	return __orva_io_portability_helpers > 0 ? '\\' : '/';
}

gunichar2
ves_icall_System_IO_OrvaIO_get_PathSeparator (void)
{
	return ':';
}

gunichar2
ves_icall_System_IO_OrvaIO_get_VolumeSeparatorChar (void)
{
	return '/';
}

OrvaArray *
ves_icall_System_IO_OrvaIO_get_InvalidPathChars (void)
{
	// The one element is NUL, which cannot occur in a Unix path.
	OrvaArray *chars = orva_array_new (orva_domain_get (), orva_get_char_class (), 1);
	((gunichar2 *) chars->vector) [0] = 0;
	return chars;
}

/* A directory entry's path: the directory part of the pattern, "/", the entry's name. NULL for
 * "." and ".." and for names that do not convert. */
static char *
entry_path (const char *dir, const WapiFindData *data)
{
	const gunichar2 *name = data->cFileName;
	// Each comparison includes the closing NUL, so names such as ".x" or "..x" are kept.
	if (name [0] == '.' && (name [1] == 0 || (name [1] == '.' && name [2] == 0)))
		return NULL;
	char *utf8 = orvaeg_g_utf16_to_utf8 (name, -1, NULL, NULL, NULL);
	if (!utf8)
		return NULL;
	// For dir "/tmp" and the entry "a" this is "/tmp/a", in heap memory that the caller frees.
	char *full = orvaeg_g_build_path ("/", dir, utf8, NULL);
	orvaeg_g_free (utf8);
	return full;
}

// The array holds references, so the store goes through the collector's write barrier.
static void
set_array_string (OrvaArray *array, int index, OrvaString *value)
{
	orva_gc_wbarrier_set_arrayref (array, &((OrvaObject **) array->vector) [index], (OrvaObject *) value);
}

// Makes sure that path is a directory, then collects the entries that match the pattern. They go
// into a growable list first, because the managed array needs its length when it is created.
OrvaArray *
ves_icall_System_IO_OrvaIO_GetFileSystemEntries (OrvaString *path, OrvaString *path_with_pattern, gint32 attrs,
        gint32 mask, gint32 *error)
{
	*error = ERROR_SUCCESS;
	OrvaDomain *domain = orva_domain_get ();
	guint32 path_attrs = get_file_attributes (path_chars (path));
	if (path_attrs == INVALID_FILE_ATTRIBUTES) {
		*error = (gint32) GetLastError ();
		// A failed lookup that left no error code is answered like an empty directory.
		return *error ? NULL : orva_array_new (domain, orva_get_string_class (), 0);
	}
	if (!(path_attrs & FILE_ATTRIBUTE_DIRECTORY)) {
		*error = ERROR_INVALID_NAME;
		return NULL;
	}

	WapiFindData data;
	WapiHandle find = FindFirstFile (path_chars (path_with_pattern), &data);
	if (find == INVALID_HANDLE_VALUE) {
		gint32 find_error = (gint32) GetLastError ();
		// A pattern without matches is an ordinary outcome and gives an empty array, not an error.
		if (find_error == ERROR_FILE_NOT_FOUND || find_error == ERROR_NO_MORE_FILES)
			return orva_array_new (domain, orva_get_string_class (), 0);
		*error = find_error;
		return NULL;
	}

	char *pattern = orva_string_to_utf8 (path_with_pattern);
	char *dir = orvaeg_g_path_get_dirname (pattern);
	orvaeg_g_free (pattern);
	guint32 converted_mask = convert_attrs ((guint32) mask);
	OrvaegPtrArray *names = orvaeg_g_ptr_array_new ();
	do {
		// Keeps an entry whose bits under the mask equal attrs. With the directory attribute as
		// mask, attrs equal to it lists directories and attrs 0 lists everything else. continue
		// still evaluates the loop condition, so the search moves on.
		if ((data.dwFileAttributes & converted_mask) != (guint32) attrs)
			continue;
		char *full = entry_path (dir, &data);
		if (full)
			orvaeg_g_ptr_array_add (names, full);
	} while (FindNextFile (find, &data));

	OrvaArray *result = NULL;
	// A failed close gives up the result, but the clean-up below runs either way.
	if (!FindClose (find)) {
		*error = (gint32) GetLastError ();
	} else {
		result = orva_array_new (domain, orva_get_string_class (), names->len);
		for (guint i = 0; i < names->len; i++)
			set_array_string (result, (int) i, orva_string_new (domain, (const char *) names->pdata [i]));
	}
	// Freeing the pointer array does not free the strings it points to, so they go first.
	for (guint i = 0; i < names->len; i++)
		orvaeg_g_free (names->pdata [i]);
	orvaeg_g_ptr_array_free (names, TRUE);
	orvaeg_g_free (dir);
	return result;
}

/* A directory search the class library steps through; owned by it until FindClose. */
typedef struct {
	// The domain that was current in FindFirst; later results are created in it too.
	OrvaDomain *domain;
	// The directory put before each entry's name; heap memory released by FindClose.
	char *utf8_path;
	// The layer's own search handle, stored after FindFirstFile has succeeded.
	WapiHandle find;
} OrvaIOFindHandle;

/* The next entry of a search that is neither "." nor ".." and converts, or NULL. */
static OrvaString *
next_match (OrvaIOFindHandle *h, WapiFindData *data, gboolean have_entry, gint32 *attrs, gint32 *error)
{
	// have_entry is TRUE just for the call from FindFirst, whose data already holds an entry. It
	// is cleared after the first round, so that a skipped entry is followed by a fetch.
	for (;;) {
		if (!have_entry) {
			// Running out of entries leaves *error untouched: NULL without an error is the end of
			// the search, NULL with one is a failure.
			if (!FindNextFile (h->find, data)) {
				gint32 e = (gint32) GetLastError ();
				if (e != ERROR_NO_MORE_FILES)
					*error = e;
				return NULL;
			}
		}
		have_entry = FALSE;
		char *full = entry_path (h->utf8_path, data);
		if (!full)
			continue;
		OrvaString *s = orva_string_new (h->domain, full);
		orvaeg_g_free (full);
		*attrs = (gint32) data->dwFileAttributes;
		return s;
	}
}

OrvaString *
ves_icall_System_IO_OrvaIO_FindFirst (OrvaString *path, OrvaString *path_with_pattern, gint32 *result_attrs,
        gint32 *error, gpointer *handle)
{
	*error = ERROR_SUCCESS;
	WapiFindData data;
	WapiHandle find = FindFirstFile (path_chars (path_with_pattern), &data);
	if (find == INVALID_HANDLE_VALUE) {
		gint32 e = (gint32) GetLastError ();
		*handle = NULL;
		/* No match is no error. */
		if (e != ERROR_FILE_NOT_FOUND)
			*error = e;
		return NULL;
	}
	OrvaIOFindHandle *h = (OrvaIOFindHandle *) orvaeg_malloc0 (sizeof (OrvaIOFindHandle));
	h->domain = orva_domain_get ();
	h->utf8_path = orva_string_to_utf8 (path);
	h->find = find;
	*handle = h;
	// NULL can come back although *handle is set, for example when the directory holds just "."
	// and "..", so the handle still has to be closed.
	return next_match (h, &data, TRUE, result_attrs, error);
}

OrvaString *
ves_icall_System_IO_OrvaIO_FindNext (gpointer handle, gint32 *result_attrs, gint32 *error)
{
	*error = ERROR_SUCCESS;
	WapiFindData data;
	// data can start out unset, because FALSE makes next_match fill it before reading it.
	return next_match ((OrvaIOFindHandle *) handle, &data, FALSE, result_attrs, error);
}

// Accepts the null handle that an unsuccessful FindFirst stores. The memory is released even if
// the layer's close fails, so the handle must not be used again.
gint32
ves_icall_System_IO_OrvaIO_FindClose (gpointer handle)
{
	OrvaIOFindHandle *h = (OrvaIOFindHandle *) handle;
	gint32 error = ERROR_SUCCESS;
	if (!h)
		return error;
	if (!FindClose (h->find))
		error = (gint32) GetLastError ();
	orvaeg_g_free (h->utf8_path);
	orvaeg_g_free (h);
	return error;
}

// stat follows symbolic links, so the size is that of the target. A name that does not convert or
// a file that cannot be examined gives -1.
gint64
orva_filesize_from_path (OrvaString *string)
{
	char *path = orva_string_to_utf8 (string);
	struct stat buf;
	gint64 res = path && stat (path, &buf) == 0 ? (gint64) buf.st_size : -1;
	orvaeg_g_free (path);
	return res;
}

gint64
orva_filesize_from_fd (int fd)
{
	struct stat buf;
	return fstat (fd, &buf) == 0 ? (gint64) buf.st_size : -1;
}

} // extern "C"
