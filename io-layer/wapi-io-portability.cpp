// POSIX file-system calls that retry once through the path-portability search when a path
// component was not found, and byte-range locks over POSIX record locks.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <initializer_list>

#include "utils/orva-io-portability.h"
#include "wapi-io-private.h"

// Runs POSIX path calls under their Win32-layer names and gives a failed lookup a second chance
// with the path that the portability search finds. Calls on existing names try the given path
// first and then pass result and errno to retry_with_found_path; calls that create a name search
// beforehand, since creation could succeed under the wrong spelling. Errno is part of every
// wrapper's result, so it is saved around searches and frees. LockFile and UnlockFile go through
// lock_or_unlock to file_region, and report failures through SetLastError instead.
static inline gboolean
portability_on (void)
{
	return __orva_io_portability_helpers > 0;
}

// Runs call on the path found by the portability search when the first attempt failed with one
// of the listed errno values; otherwise keeps the first attempt's result and errno.
template <typename Call>
static int
retry_with_found_path (const char *path, int ret, std::initializer_list<int> retry_on, Call call)
{
	// Success returns before errno is looked at, because errno only has meaning after a -1.
	if (ret != -1)
		return ret;
	gboolean listed = FALSE;
	for (int e : retry_on)
		listed |= errno == e;
	// An unlisted errno, such as EACCES from access, ends here with the first result, so the
	// search costs nothing for failures that another spelling cannot cure.
	if (!listed || !portability_on ())
		return ret;
	// The search makes calls of its own that may change errno, so the first failure is kept to be
	// reported when nothing is found.
	int saved_errno = errno;
	// TRUE is passed throughout for paths that should already exist, FALSE for names about to be
	// created. The returned string belongs to the caller and must be freed.
	gchar *located = orva_portability_find_file (path, TRUE);
	if (located == NULL) {
		errno = saved_errno;
		return -1;
	}
	ret = call (located);
	// From here the second attempt's errno counts, even when it differs from the first; freeing
	// the string must not disturb it.
	int call_errno = errno;
	orvaeg_g_free (located);
	errno = call_errno;
	return ret;
}

extern "C" int
_wapi_open (const char *pathname, int flags, mode_t mode)
{
	// With O_CREAT a missing file is created rather than reported as ENOENT, so a retry after
	// failure would come too late to reach an existing file under another spelling. The search
	// therefore runs first, and the given path is used when it finds nothing.
	if (flags & O_CREAT) {
		gchar *located = orva_portability_find_file (pathname, FALSE);
		int fd = open (located ? located : pathname, flags, mode);
		int saved = errno;
		orvaeg_g_free (located);
		errno = saved;
		return fd;
	}
	int fd = open (pathname, flags, mode);
	// The lambda captures flags and mode by reference, which holds because it runs, if at all,
	// before this function returns.
	return retry_with_found_path (pathname, fd, { ENOENT, ENOTDIR },
	        [&] (const char *p) { return open (p, flags, mode); });
}

extern "C" int
_wapi_access (const char *pathname, int mode)
{
	// The first access call runs while the arguments are evaluated, so its errno is still current
	// when the helper reads it.
	return retry_with_found_path (pathname, access (pathname, mode), { ENOENT, ENOTDIR },
	        [&] (const char *p) { return access (p, mode); });
}

extern "C" int
_wapi_chmod (const char *pathname, mode_t mode)
{
	return retry_with_found_path (pathname, chmod (pathname, mode), { ENOENT, ENOTDIR },
	        [&] (const char *p) { return chmod (p, mode); });
}

extern "C" int
_wapi_utime (const char *filename, const struct utimbuf *buf)
{
	return retry_with_found_path (filename, utime (filename, buf), { ENOENT },
	        [&] (const char *p) { return utime (p, buf); });
}

extern "C" int
_wapi_unlink (const char *pathname)
{
	return retry_with_found_path (pathname, unlink (pathname), { ENOENT, ENOTDIR, EISDIR },
	        [&] (const char *p) { return unlink (p); });
}

// rename, or with noreplace a rename that fails with EEXIST instead of replacing a destination
// that exists when the call runs.
static int
rename_once (const char *oldpath, const char *newpath, gboolean noreplace)
{
	if (!noreplace)
		return rename (oldpath, newpath);
	// The kernel checks and renames in one step here. ENOSYS means the call is missing and EINVAL
	// can mean that the file system does not support the flag; both lead to the fallback, other
	// errors are final.
	int ret = renameat2 (AT_FDCWD, oldpath, AT_FDCWD, newpath, RENAME_NOREPLACE);
	if (ret == -1 && (errno == ENOSYS || errno == EINVAL)) {
		// No atomic form here: a hard link never replaces anything either.
		struct stat st;
		// Directories cannot be hard-linked, so they skip this branch. lstat keeps a symbolic link
		// from being mistaken for the directory it points to.
		if (lstat (oldpath, &st) == 0 && !S_ISDIR (st.st_mode)) {
			// link fails with EEXIST when newpath is taken, which is the errno callers expect from
			// the no-replace form.
			if (link (oldpath, newpath) == -1)
				return -1;
			// Both names refer to the same file at this point; removing the old one completes the
			// move.
			return unlink (oldpath);
		}
		// Reached for directories and for an oldpath that lstat could not read. In the second
		// case, with newpath free, the rename below supplies the errno for the bad source.
		if (lstat (newpath, &st) == 0) {
			errno = EEXIST;
			return -1;
		}
		return rename (oldpath, newpath);
	}
	return ret;
}

static int
rename_full (const char *oldpath, const char *newpath, gboolean noreplace)
{
	// The destination is resolved first and with FALSE, as it need not exist yet. The source is
	// searched only after a rename has failed.
	gchar *located_newpath = orva_portability_find_file (newpath, FALSE);
	if (located_newpath == NULL)
		return rename_once (oldpath, newpath, noreplace);

	int ret = rename_once (oldpath, located_newpath, noreplace);
	if (ret == -1 && (errno == EISDIR || errno == ENAMETOOLONG || errno == ENOENT || errno == ENOTDIR || errno == EXDEV) && portability_on ()) {
		int saved_errno = errno;
		gchar *located_oldpath = orva_portability_find_file (oldpath, TRUE);
		// Without a better source there is nothing to retry, so the errno of the first rename is
		// restored after the free.
		if (located_oldpath == NULL) {
			orvaeg_g_free (located_newpath);
			errno = saved_errno;
			return -1;
		}
		ret = rename_once (located_oldpath, located_newpath, noreplace);
		saved_errno = errno;
		orvaeg_g_free (located_oldpath);
		errno = saved_errno;
	}
	// Covers both the first attempt and the retry: whichever ran last has its errno carried past
	// the free.
	int saved_errno = errno;
	orvaeg_g_free (located_newpath);
	errno = saved_errno;
	return ret;
}

extern "C" int
_wapi_rename (const char *oldpath, const char *newpath)
{
	return rename_full (oldpath, newpath, FALSE);
}

extern "C" int
_wapi_rename_noreplace (const char *oldpath, const char *newpath)
{
	return rename_full (oldpath, newpath, TRUE);
}

extern "C" int
_wapi_stat (const char *path, struct stat *buf)
{
	return retry_with_found_path (path, stat (path, buf), { ENOENT, ENOTDIR },
	        [&] (const char *p) { return stat (p, buf); });
}

extern "C" int
_wapi_lstat (const char *path, struct stat *buf)
{
	return retry_with_found_path (path, lstat (path, buf), { ENOENT, ENOTDIR },
	        [&] (const char *p) { return lstat (p, buf); });
}

extern "C" int
_wapi_mkdir (const char *pathname, mode_t mode)
{
	// mkdir creates a name, so as in the O_CREAT case of _wapi_open the search comes before the
	// call, not after a failure.
	gchar *located = orva_portability_find_file (pathname, FALSE);
	int ret = mkdir (located ? located : pathname, mode);
	int saved = errno;
	orvaeg_g_free (located);
	errno = saved;
	return ret;
}

extern "C" int
_wapi_rmdir (const char *pathname)
{
	return retry_with_found_path (pathname, rmdir (pathname), { ENOENT, ENOTDIR, ENAMETOOLONG },
	        [&] (const char *p) { return rmdir (p); });
}

extern "C" int
_wapi_chdir (const char *path)
{
	return retry_with_found_path (path, chdir (path), { ENOENT, ENOTDIR, ENAMETOOLONG },
	        [&] (const char *p) { return chdir (p); });
}

// A copy of the path with Windows separators and drive letter rewritten as the mode asks.
static gchar *
portable_copy (const gchar *filename)
{
	// The rewriting is done in place, so it needs a private copy; the caller's string stays as it
	// was and the caller of this function frees the copy.
	gchar *copy = orvaeg_strdup (filename);
	if (portability_on ()) {
		orvaeg_g_strdelimit (copy, "\\", '/');
		// With the drive flag set, "C:\dir\a.txt" has become "C:/dir/a.txt" and now loses two
		// characters, giving "/dir/a.txt". memmove is needed because source and target overlap,
		// and the extra 1 moves the terminator along.
		if ((__orva_io_portability_helpers & ORVA_PORTABILITY_DRIVE) &&
		        ((copy [0] >= 'a' && copy [0] <= 'z') || (copy [0] >= 'A' && copy [0] <= 'Z')) && copy [1] == ':')
			memmove (copy, copy + 2, strlen (copy + 2) + 1);
	}
	return copy;
}

extern "C" gchar *
_wapi_basename (const gchar *filename)
{
	gchar *copy = portable_copy (filename);
	gchar *ret = orvaeg_g_path_get_basename (copy);
	orvaeg_g_free (copy);
	return ret;
}

extern "C" gchar *
_wapi_dirname (const gchar *filename)
{
	gchar *copy = portable_copy (filename);
	gchar *ret = orvaeg_g_path_get_dirname (copy);
	orvaeg_g_free (copy);
	return ret;
}

extern "C" OrvaegDir *
_wapi_g_dir_open (const gchar *path, guint flags, OrvaegError **error)
{
	// Errors are collected locally, so the caller's error is written only when the whole operation
	// has failed.
	OrvaegError *first = NULL;
	OrvaegDir *ret = orvaeg_g_dir_open (path, flags, &first);
	if (ret != NULL)
		return ret;
	if (first != NULL &&
	        (first->code == ORVAEG_FILE_ERROR_NOENT || first->code == ORVAEG_FILE_ERROR_NOTDIR ||
	                first->code == ORVAEG_FILE_ERROR_NAMETOOLONG) &&
	        portability_on ()) {
		gchar *located = orva_portability_find_file (path, TRUE);
		if (located != NULL) {
			OrvaegError *second = NULL;
			ret = orvaeg_g_dir_open (located, flags, &second);
			orvaeg_g_free (located);
			// The retry's error is dropped: on failure the caller learns why the path it gave
			// could not be opened, not the located one.
			if (second != NULL)
				orvaeg_g_error_free (second);
			if (ret != NULL) {
				orvaeg_g_clear_error (&first);
				return ret;
			}
		}
	}
	// Ownership of the first error passes to the caller, or it is freed here when the caller did
	// not ask for it.
	if (error != NULL)
		*error = first;
	else if (first != NULL)
		orvaeg_g_error_free (first);
	return NULL;
}

/* Region locks. */

static gboolean
file_region (int fd, short type, guint32 offset_low, guint32 offset_high, guint32 length_low,
        guint32 length_high)
{
	struct flock lock_data;
	memset (&lock_data, 0, sizeof (lock_data));
	lock_data.l_type = type;
	lock_data.l_whence = SEEK_SET;
	// The two words form one 64-bit offset: high 1 and low 0x10 give 0x100000010, or 4294967312.
	// Widening before the shift keeps the high word from being lost.
	lock_data.l_start = (off_t) (((guint64) offset_high << 32) | offset_low);
	// To fcntl a length of 0 means up to the end of the file, however far it grows.
	lock_data.l_len = (off_t) (((guint64) length_high << 32) | length_low);

	int ret;
	do {
		// F_SETLK does not wait: a region held by another process fails at once and ends as
		// ERROR_LOCK_VIOLATION below. Record locks belong to the process, so two handles within
		// one process do not conflict.
		ret = fcntl (fd, F_SETLK, &lock_data);
	} while (ret == -1 && errno == EINTR);

	if (ret == -1) {
		// A file system without record locks cannot enforce them; the operation goes on.
		if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP)
			return TRUE;
		SetLastError (ERROR_LOCK_VIOLATION);
		return FALSE;
	}
	return TRUE;
}

extern "C" gboolean
_wapi_lock_file_region (int fd, guint32 offset_low, guint32 offset_high, guint32 length_low, guint32 length_high)
{
	// A high word with its top bit set, such as 0x80000000, would turn into a negative off_t, so
	// it is refused before the lock call.
	if ((gint32) offset_high < 0 || (gint32) length_high < 0) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	return file_region (fd, F_WRLCK, offset_low, offset_high, length_low, length_high);
}

extern "C" gboolean
_wapi_unlock_file_region (int fd, guint32 offset_low, guint32 offset_high, guint32 length_low,
        guint32 length_high)
{
	return file_region (fd, F_UNLCK, offset_low, offset_high, length_low, length_high);
}

static gboolean
lock_or_unlock (const char *fn, WapiHandle handle, gboolean lock, guint32 offset_low, guint32 offset_high,
        guint32 length_low, guint32 length_high)
{
	WapiHandleFile *file_handle;
	if (!_wapi_lookup_handle (handle, WAPI_HANDLE_FILE, (gpointer *) &file_handle)) {
		orvaeg_warning ("%s: error looking up file handle %p", fn, handle);
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	// A handle opened without any generic access right is refused before its descriptor is used.
	if (!(file_handle->fileaccess & (GENERIC_READ | GENERIC_WRITE | GENERIC_ALL))) {
		SetLastError (ERROR_ACCESS_DENIED);
		return FALSE;
	}
	// The handle value is the descriptor number itself, so no field of the record is needed for
	// it.
	int fd = GPOINTER_TO_INT (handle);
	return lock ? _wapi_lock_file_region (fd, offset_low, offset_high, length_low, length_high) : _wapi_unlock_file_region (fd, offset_low, offset_high, length_low, length_high);
}

extern "C" gboolean
LockFile (WapiHandle handle, guint32 offset_low, guint32 offset_high, guint32 length_low, guint32 length_high)
{
	return lock_or_unlock ("LockFile", handle, TRUE, offset_low, offset_high, length_low, length_high);
}

extern "C" gboolean
UnlockFile (WapiHandle handle, guint32 offset_low, guint32 offset_high, guint32 length_low, guint32 length_high)
{
	return lock_or_unlock ("UnlockFile", handle, FALSE, offset_low, offset_high, length_low, length_high);
}
