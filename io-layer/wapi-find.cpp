// Directory searches: FindFirstFile matches a directory once against a wildcard and keeps the
// sorted names in a Find handle; FindNextFile returns them one by one with their status.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/orva-encodings.h"
#include "utils/orva-io-portability.h"
#include "wapi-io-private.h"

// Runs a directory search as a snapshot taken up front. FindFirstFile splits the pattern into a
// directory and an entry part, _wapi_io_scandir collects and sorts the matching names, and a Find
// handle then owns that list together with a cursor. FindNextFile moves the cursor under the
// record lock and reads each entry's status only when it is reached, so entries deleted since the
// scan are passed over. A successful FindFirstFile has already consumed the first result, and
// FindClose must follow to free the list.
extern "C" int
file_compare (gconstpointer a, gconstpointer b)
{
	// The sort hands over pointers to the array's elements.
	return strcmp (*(const gchar *const *) a, *(const gchar *const *) b);
}

// The errno of a directory-open failure reported as a file-error code.
static int
errno_of_dir_error (const gchar *dirname, gint32 code)
{
	static const struct {
		gint32 code;
		int err;
	} codes [] = {
		{ ORVAEG_FILE_ERROR_NAMETOOLONG, ENAMETOOLONG },
		{ ORVAEG_FILE_ERROR_NOTDIR, ENOTDIR },
		{ ORVAEG_FILE_ERROR_NXIO, ENXIO },
		{ ORVAEG_FILE_ERROR_NODEV, ENODEV },
		{ ORVAEG_FILE_ERROR_ROFS, EROFS },
		{ ORVAEG_FILE_ERROR_TXTBSY, ETXTBSY },
		{ ORVAEG_FILE_ERROR_FAULT, EFAULT },
		{ ORVAEG_FILE_ERROR_LOOP, ELOOP },
		{ ORVAEG_FILE_ERROR_NOSPC, ENOSPC },
		{ ORVAEG_FILE_ERROR_NOMEM, ENOMEM },
		{ ORVAEG_FILE_ERROR_MFILE, EMFILE },
		{ ORVAEG_FILE_ERROR_NFILE, ENFILE },
		{ ORVAEG_FILE_ERROR_BADF, EBADF },
		{ ORVAEG_FILE_ERROR_INVAL, EINVAL },
		{ ORVAEG_FILE_ERROR_PIPE, EPIPE },
		{ ORVAEG_FILE_ERROR_AGAIN, EAGAIN },
		{ ORVAEG_FILE_ERROR_INTR, EINTR },
		{ ORVAEG_FILE_ERROR_IO, EIO },
		{ ORVAEG_FILE_ERROR_PERM, EPERM },
		{ ORVAEG_FILE_ERROR_NOSYS, ENOSYS },
		{ ORVAEG_FILE_ERROR_EXIST, EEXIST },
		{ ORVAEG_FILE_ERROR_ISDIR, EISDIR },
	};
	// These two codes are settled by probing the path again. A directory behind a parent that
	// can't be searched fails the F_OK test too, so it comes out as ENOENT; EACCES needs a path
	// that is visible but not readable and searchable.
	if (code == ORVAEG_FILE_ERROR_NOENT || code == ORVAEG_FILE_ERROR_ACCES) {
		if (_wapi_access (dirname, F_OK) != 0)
			return ENOENT;
		if (_wapi_access (dirname, R_OK | X_OK) != 0)
			return EACCES;
		return ENOENT;
	}
	for (auto &c : codes) {
		if (c.code == code)
			return c.err;
	}
	// The generic failure: a value the file-error map reports as a general failure.
	return EOVERFLOW;
}

// Returns the number of names, 0 when nothing matches, or -1 with errno set. Only a positive
// result sets *namelist, a NULL-terminated array that the caller releases with free_namelist.
extern "C" int
_wapi_io_scandir (const gchar *dirname, const gchar *pattern, gchar ***namelist)
{
	OrvaegError *error = NULL;
	OrvaegDir *dir = _wapi_g_dir_open (dirname, 0, &error);
	if (dir == NULL) {
		int err = error != NULL ? errno_of_dir_error (dirname, error->code) : ENOENT;
		if (error != NULL)
			orvaeg_g_error_free (error);
		// Set last, because the access probes and the freeing above may change errno.
		errno = err;
		return -1;
	}

	int flags = (__orva_io_portability_helpers > 0 && (__orva_io_portability_helpers & ORVA_PORTABILITY_CASE)) ? WAPI_GLOB_IGNORECASE : 0;
	WapiGlob glob_buf;
	memset (&glob_buf, 0, sizeof (glob_buf));
	int result = _wapi_glob (dir, pattern, flags, &glob_buf);

	// 'name.*' also finds 'name', and '*.*' every entry.
	gsize plen = strlen (pattern);
	if (plen >= 2 && pattern [plen - 2] == '.' && pattern [plen - 1] == '*') {
		gchar *shortened = orvaeg_strdup (pattern);
		// Cuts off the final two characters: 'a.*' becomes 'a', and '*.*' becomes '*'.
		shortened [plen - 2] = '\0';
		// The first pass read the directory to its end, so without the rewind the second would see
		// no names.
		orvaeg_g_dir_rewind (dir);
		// APPEND keeps the first pass's names and UNIQUE drops repeats. With entries 'a' and
		// 'b.txt', '*.*' first finds 'b.txt'; the pass with '*' then adds only 'a'.
		result = _wapi_glob (dir, shortened, flags | WAPI_GLOB_APPEND | WAPI_GLOB_UNIQUE, &glob_buf);
		orvaeg_g_free (shortened);
	}
	(void) result;
	orvaeg_g_dir_close (dir);

	if (glob_buf.gl_pathc == 0) {
		_wapi_globfree (&glob_buf);
		return 0;
	}

	OrvaegPtrArray *names = orvaeg_g_ptr_array_new ();
	for (int i = 0; i < glob_buf.gl_pathc; i++)
		orvaeg_g_ptr_array_add (names, orvaeg_strdup (glob_buf.gl_pathv [glob_buf.gl_offs + i]));
	_wapi_globfree (&glob_buf);

	// Counted before the terminator is added, and sorted before it too, since file_compare would
	// hand a NULL to strcmp. The order is by byte value even when matching ignores case, so 'B'
	// comes before 'a'.
	int count = (int) names->len;
	orvaeg_g_ptr_array_sort (names, file_compare);
	orvaeg_g_ptr_array_add (names, NULL);
	*namelist = (gchar **) orvaeg_g_ptr_array_free (names, FALSE);
	return count;
}

// Relies on the terminating NULL to find the end, and accepts a NULL list.
static void
free_namelist (gchar **namelist)
{
	if (namelist == NULL)
		return;
	for (gchar **p = namelist; *p != NULL; p++)
		orvaeg_g_free (*p);
	orvaeg_g_free (namelist);
}

extern "C" WapiHandle
FindFirstFile (const gunichar2 *pattern, WapiFindData *find_data)
{
	if (pattern == NULL) {
		SetLastError (ERROR_PATH_NOT_FOUND);
		return INVALID_HANDLE_VALUE;
	}
	gchar *utf8_pattern = orva_unicode_to_external (pattern);
	if (utf8_pattern == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return INVALID_HANDLE_VALUE;
	}

	gchar *dir_part = _wapi_dirname (utf8_pattern);
	gchar *entry_part = _wapi_basename (utf8_pattern);
	gchar **namelist = NULL;
	int result = _wapi_io_scandir (dir_part, entry_part, &namelist);
	orvaeg_g_free (entry_part);
	orvaeg_g_free (utf8_pattern);

	if (result <= 0) {
		if (result == 0)
			SetLastError (ERROR_FILE_NOT_FOUND);
		else
			_wapi_set_last_path_error_from_errno (dir_part, NULL);
		// Held until now because the error mapping above needs the path.
		orvaeg_g_free (dir_part);
		return INVALID_HANDLE_VALUE;
	}

	_wapi_io_init ();
	// The table copies a whole data area.
	alignas (8) guint8 data [_WAPI_HANDLE_DATA_SIZE];
	memset (data, 0, sizeof (data));
	// The record takes over namelist and dir_part with the cursor at 0. If no handle can be made,
	// both are still owned here and are freed below.
	WapiHandleFind find_handle = { namelist, dir_part, result, 0 };
	memcpy (data, &find_handle, sizeof (find_handle));
	WapiHandle handle = _wapi_handle_new (WAPI_HANDLE_FIND, data);
	if (handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating find handle", "FindFirstFile");
		free_namelist (namelist);
		orvaeg_g_free (dir_part);
		SetLastError (ERROR_GEN_FAILURE);
		return INVALID_HANDLE_VALUE;
	}

	// Matches may exist while none can be reported, for instance when all have vanished since the
	// scan. FindClose then frees the list, and the error is set after it so that closing can't
	// replace the code.
	if (!FindNextFile (handle, find_data)) {
		FindClose (handle);
		SetLastError (ERROR_NO_MORE_FILES);
		return INVALID_HANDLE_VALUE;
	}
	return handle;
}

extern "C" gboolean
FindNextFile (WapiHandle handle, WapiFindData *find_data)
{
	WapiHandleFind *find_handle;
	if (!_wapi_lookup_handle (handle, WAPI_HANDLE_FIND, (gpointer *) &find_handle)) {
		orvaeg_warning ("%s: error looking up find handle %p", "FindNextFile", handle);
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}

	_wapi_handle_lock_record (handle);
	gboolean ret = FALSE;
	for (;;) {
		if (find_handle->count >= find_handle->num) {
			SetLastError (ERROR_NO_MORE_FILES);
			break;
		}
		// The cursor advances before any check, so an entry skipped by a later 'continue' isn't
		// tried again.
		gchar *filename =
		        orvaeg_g_build_path ("/", find_handle->dir_part, find_handle->namelist [find_handle->count++], NULL);

		struct stat buf, linkbuf;
		// Follows links first; a dangling link gives ENOENT and is then described by its own
		// status.
		int result = _wapi_stat (filename, &buf);
		if (result == -1 && errno == ENOENT)
			result = _wapi_lstat (filename, &buf);
		if (result != 0 || _wapi_lstat (filename, &linkbuf) != 0) {
			orvaeg_g_free (filename);
			continue;
		}

		gchar *utf8_filename = orva_utf8_from_external (filename);
		if (utf8_filename == NULL) {
			orvaeg_warning ("%s: Bad encoding for '%s'\nConsider using ORVA_EXTERNAL_ENCODINGS\n", "FindNextFile",
			        filename);
			orvaeg_g_free (filename);
			continue;
		}
		orvaeg_g_free (filename);

		gchar *utf8_basename = _wapi_basename (utf8_filename);
		// Receives a count of UTF-16 units, not bytes; the copy below multiplies it by the unit
		// size.
		glong bytes = 0;
		gunichar2 *utf16_basename = orvaeg_g_utf8_to_utf16 (utf8_basename, -1, NULL, &bytes, NULL);
		orvaeg_g_free (utf8_basename);
		if (utf16_basename == NULL) {
			orvaeg_g_free (utf8_filename);
			continue;
		}

		find_data->dwFileAttributes = _wapi_stat_to_file_attributes (utf8_filename, &buf, &linkbuf);
		orvaeg_g_free (utf8_filename);
		// The earlier of the modification and status-change times stands in for creation: 100 and
		// 250 give 100.
		time_t create_time = buf.st_mtime < buf.st_ctime ? buf.st_mtime : buf.st_ctime;
		_wapi_time_t_to_filetime (create_time, &find_data->ftCreationTime);
		_wapi_time_t_to_filetime (buf.st_atime, &find_data->ftLastAccessTime);
		_wapi_time_t_to_filetime (buf.st_mtime, &find_data->ftLastWriteTime);
		if (find_data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
			find_data->nFileSizeHigh = 0;
			find_data->nFileSizeLow = 0;
		} else {
			// A 5 GiB file (0x140000000) gives high 1 and low 0x40000000.
			find_data->nFileSizeHigh = (guint32) ((guint64) buf.st_size >> 32);
			find_data->nFileSizeLow = (guint32) ((guint64) buf.st_size & 0xFFFFFFFF);
		}
		find_data->dwReserved0 = 0;
		find_data->dwReserved1 = 0;

		// At most 259 units, so that the name stays terminated.
		memset (find_data->cFileName, 0, sizeof (find_data->cFileName));
		glong units = MIN (bytes, (glong) G_N_ELEMENTS (find_data->cFileName) - 1);
		memcpy (find_data->cFileName, utf16_basename, units * sizeof (gunichar2));
		find_data->cAlternateFileName [0] = 0;
		orvaeg_g_free (utf16_basename);
		ret = TRUE;
		break;
	}
	_wapi_handle_unlock_record (handle);
	return ret;
}

extern "C" gboolean
FindClose (WapiHandle handle)
{
	WapiHandleFind *find_handle;
	// A NULL handle fails without a warning; other bad handles are logged.
	if (handle == NULL || !_wapi_lookup_handle (handle, WAPI_HANDLE_FIND, (gpointer *) &find_handle)) {
		if (handle != NULL)
			orvaeg_warning ("%s: error looking up find handle %p", "FindClose", handle);
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}

	_wapi_handle_lock_record (handle);
	free_namelist (find_handle->namelist);
	find_handle->namelist = NULL;
	orvaeg_g_free (find_handle->dir_part);
	find_handle->dir_part = NULL;
	// With both at 0, FindNextFile's count >= num test holds, so it stops before touching the
	// cleared list.
	find_handle->num = 0;
	find_handle->count = 0;
	_wapi_handle_unlock_record (handle);

	// Comes after the unlock, as the record may not outlive this reference.
	_wapi_handle_unref (handle);
	return TRUE;
}
