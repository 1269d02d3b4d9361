// Win32 calls on names: deleting, moving, copying and replacing files, attributes, directories,
// the current and temporary directories, mounted file systems, free space, and calendar fields
// of file times.
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "utils/orva-encodings.h"
#include "wapi-io-private.h"

// Carries out file and directory calls made with UTF-16 names by converting each name to its
// external form, calling the POSIX function and turning errno into a last error. Conversion gives
// null for a null name, so most calls test both cases at once, and each converted string is freed
// by the function that made it. Moving builds on the others: it consults the share records,
// renames, and falls back to copying and deleting across devices. Mount queries read the kernel's
// mount list, and the closing part splits a file time into calendar fields.
static inline gchar *
to_external (const gunichar2 *name)
{
	return name != NULL ? orva_unicode_to_external (name) : NULL;
}

// Has to run straight after the failing call, since another library call could overwrite errno.
static void
set_error_from_errno (void)
{
	SetLastError (_wapi_get_win32_file_error (errno));
}

/* Attributes. */

extern "C" guint32
_wapi_stat_to_file_attributes (const gchar *pathname, struct stat *buf, struct stat *lbuf)
{
	// Works from stat data the caller already has. buf must describe the target; lbuf describes
	// the name itself and may be null, in which case no link is reported. The socket adjustment
	// below changes the caller's buf.
	guint32 attrs = 0;

	// A socket counts as a plain file.
	if (S_ISSOCK (buf->st_mode))
		buf->st_mode &= ~S_IFSOCK;

	// One matching permission is enough. The mode bits are tested first; access is asked only when
	// they grant nothing and covers cases such as supplementary groups.
	gboolean writable = (buf->st_mode & S_IWOTH) ||
	        (buf->st_uid == geteuid () && (buf->st_mode & S_IWUSR)) ||
	        (buf->st_gid == getegid () && (buf->st_mode & S_IWGRP)) || access (pathname, W_OK) == 0;

	gchar *filename = _wapi_basename (pathname);
	// Follows the Unix convention: a name such as .profile counts as hidden.
	gboolean hidden = filename [0] == '.';
	orvaeg_g_free (filename);

	if (S_ISDIR (buf->st_mode)) {
		attrs = FILE_ATTRIBUTE_DIRECTORY;
		if (!writable)
			attrs |= FILE_ATTRIBUTE_READONLY;
		if (hidden)
			attrs |= FILE_ATTRIBUTE_HIDDEN;
	} else {
		if (!writable)
			attrs |= FILE_ATTRIBUTE_READONLY;
		if (hidden)
			attrs |= FILE_ATTRIBUTE_HIDDEN;
		// NORMAL stands for the absence of the attributes above, so it is set only when neither
		// was.
		if (attrs == 0)
			attrs = FILE_ATTRIBUTE_NORMAL;
	}

	if (lbuf != NULL && S_ISLNK (lbuf->st_mode))
		attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
	return attrs;
}

// stat, or lstat when the name is a dangling link.
static int
stat_name (const gchar *utf8_name, struct stat *buf)
{
	// For a dangling link the first call fails with ENOENT and buf ends up describing the link, so
	// such links can still be examined and deleted. If both calls fail, errno comes from the
	// second.
	int result = _wapi_stat (utf8_name, buf);
	if (result == -1 && errno == ENOENT)
		result = _wapi_lstat (utf8_name, buf);
	return result;
}

// The attributes of the named file, with its stat data in BUF; FALSE with the last error set.
static gboolean
name_attributes (const gunichar2 *name, struct stat *buf, guint32 *attrs)
{
	if (name == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return FALSE;
	}
	gchar *utf8_name = to_external (name);
	if (utf8_name == NULL) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	struct stat linkbuf;
	// stat follows links, so a second look with lstat is needed to learn whether the name itself
	// is a link.
	if (stat_name (utf8_name, buf) == -1 || _wapi_lstat (utf8_name, &linkbuf) == -1) {
		_wapi_set_last_path_error_from_errno (NULL, utf8_name);
		orvaeg_g_free (utf8_name);
		return FALSE;
	}
	*attrs = _wapi_stat_to_file_attributes (utf8_name, buf, &linkbuf);
	orvaeg_g_free (utf8_name);
	return TRUE;
}

extern "C" guint32
GetFileAttributes (const gunichar2 *name)
{
	struct stat buf;
	guint32 attrs;
	return name_attributes (name, &buf, &attrs) ? attrs : INVALID_FILE_ATTRIBUTES;
}

extern "C" gboolean
GetFileAttributesEx (const gunichar2 *name, guint32 level, gpointer info)
{
	// Level 0 is the standard information level and the only one handled; info must then point to
	// a WapiFileAttributesData.
	if (level != 0) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	struct stat buf;
	WapiFileAttributesData *data = (WapiFileAttributesData *) info;
	// The attributes go straight into the caller's structure; its other fields are filled only
	// after this succeeds.
	if (!name_attributes (name, &buf, &data->dwFileAttributes))
		return FALSE;

	// stat has no creation time, so the earlier of modification and status change stands in: with
	// mtime 100 and ctime 200, 100 is reported.
	time_t create_time = buf.st_mtime < buf.st_ctime ? buf.st_mtime : buf.st_ctime;
	_wapi_time_t_to_filetime (create_time, &data->ftCreationTime);
	_wapi_time_t_to_filetime (buf.st_atime, &data->ftLastAccessTime);
	_wapi_time_t_to_filetime (buf.st_mtime, &data->ftLastWriteTime);
	if (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
		data->nFileSizeHigh = 0;
		data->nFileSizeLow = 0;
	} else {
		// The size is split into 32-bit halves: 5368709120 bytes (5 GiB) gives high 1 and low
		// 1073741824.
		data->nFileSizeHigh = (guint32) ((guint64) buf.st_size >> 32);
		data->nFileSizeLow = (guint32) ((guint64) buf.st_size & 0xFFFFFFFF);
	}
	return TRUE;
}

extern "C" gboolean
SetFileAttributes (const gunichar2 *name, guint32 attrs)
{
	gchar *utf8_name = to_external (name);
	if (utf8_name == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return FALSE;
	}
	struct stat buf;
	if (stat_name (utf8_name, &buf) == -1) {
		_wapi_set_last_path_error_from_errno (NULL, utf8_name);
		orvaeg_g_free (utf8_name);
		return FALSE;
	}

	// Each change starts from the previous one, so making a file executable keeps it read-only.
	mode_t mode = buf.st_mode & 07777;
	// Read-only removes write permission for everybody, while clearing it gives write back to the
	// owner only: 0644 becomes 0444, and 0444 becomes 0644.
	if (attrs & FILE_ATTRIBUTE_READONLY)
		mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
	else
		mode |= S_IWUSR;
	// Execute is granted only to those who can read. With both flags, 0644 first becomes 0444 and
	// then 0555. Without this flag, existing execute bits stay as they are.
	if (attrs & FILE_ATTRIBUTE_ORVA_EXECUTABLE) {
		if (mode & S_IRUSR)
			mode |= S_IXUSR;
		if (mode & S_IRGRP)
			mode |= S_IXGRP;
		if (mode & S_IROTH)
			mode |= S_IXOTH;
	}
	if (_wapi_chmod (utf8_name, mode) == -1) {
		_wapi_set_last_path_error_from_errno (NULL, utf8_name);
		orvaeg_g_free (utf8_name);
		return FALSE;
	}
	orvaeg_g_free (utf8_name);
	return TRUE;
}

/* Deleting, moving, copying, replacing. */

extern "C" gboolean
DeleteFile (const gunichar2 *name)
{
	gchar *filename = to_external (name);
	if (filename == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return FALSE;
	}
	// Reports a name that cannot be examined before anything is removed; the last error is already
	// set by that call.
	if (GetFileAttributes (name) == INVALID_FILE_ATTRIBUTES) {
		orvaeg_g_free (filename);
		return FALSE;
	}
	gboolean ret = TRUE;
	if (_wapi_unlink (filename) == -1) {
		_wapi_set_last_path_error_from_errno (NULL, filename);
		ret = FALSE;
	}
	orvaeg_g_free (filename);
	return ret;
}

// Copies from src to dest until the end of src.
static gboolean
write_file (int src_fd, int dest_fd, struct stat *st_src, gboolean report_errors)
{
	// The preferred block size is held within limits: 4096 is raised to 8192, and 1 MiB is cut to
	// 65536.
	gsize buf_size = CLAMP ((gsize) st_src->st_blksize, (gsize) 8192, (gsize) 65536);
	gchar *buf = (gchar *) orvaeg_malloc (buf_size);
	gboolean ok = TRUE;

	for (;;) {
		ssize_t remain;
		while ((remain = read (src_fd, buf, buf_size)) < 0) {
			// An interrupted read is simply repeated, unless an APC is pending for this thread;
			// then the copy stops and reports failure.
			if (errno == EINTR && !_wapi_thread_cur_apc_pending ())
				continue;
			if (report_errors)
				set_error_from_errno ();
			ok = FALSE;
			goto done;
		}
		if (remain == 0)
			break;
		gchar *wbuf = buf;
		// write may accept less than it was given. If 5000 of 8192 bytes go out, the loop
		// continues with the remaining 3192 from the advanced pointer.
		while (remain > 0) {
			ssize_t n = write (dest_fd, wbuf, remain);
			if (n < 0) {
				if (errno == EINTR && !_wapi_thread_cur_apc_pending ())
					continue;
				if (report_errors)
					set_error_from_errno ();
				ok = FALSE;
				goto done;
			}
			remain -= n;
			wbuf += n;
		}
	}
done:
	orvaeg_g_free (buf);
	return ok;
}

extern "C" gboolean
CopyFile (const gunichar2 *name, const gunichar2 *dest_name, gboolean fail_if_exists)
{
	if (name == NULL || dest_name == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return FALSE;
	}
	gchar *utf8_src = to_external (name);
	gchar *utf8_dest = to_external (dest_name);
	if (utf8_src == NULL || utf8_dest == NULL) {
		// One of the two may have converted, so both are released.
		orvaeg_g_free (utf8_src);
		orvaeg_g_free (utf8_dest);
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}

	gboolean ret = FALSE;
	// Stays -1 until the destination is open, which tells the cleanup at the end what to close.
	int dest_fd = -1;
	struct stat st, dest_st;
	int src_fd = _wapi_open (utf8_src, O_RDONLY, 0);
	if (src_fd < 0) {
		_wapi_set_last_path_error_from_errno (NULL, utf8_src);
		goto out;
	}
	if (fstat (src_fd, &st) < 0) {
		set_error_from_errno ();
		goto out;
	}
	// Copying a file onto itself would truncate it before reading it.
	if (_wapi_stat (utf8_dest, &dest_st) == 0 && st.st_dev == dest_st.st_dev && st.st_ino == dest_st.st_ino) {
		SetLastError (ERROR_SHARING_VIOLATION);
		goto out;
	}

	if (fail_if_exists) {
		// O_EXCL makes the existence check and the creation one step, so a file that appears in
		// the meantime is not overwritten; the EEXIST it causes becomes ERROR_FILE_EXISTS.
		dest_fd = _wapi_open (utf8_dest, O_WRONLY | O_CREAT | O_EXCL, st.st_mode);
	} else {
		// An existing destination keeps its own mode.
		dest_fd = _wapi_open (utf8_dest, O_WRONLY | O_TRUNC, st.st_mode);
		// The first open lacks O_CREAT, so its success proves that the destination existed. The
		// copy then goes on with ERROR_ALREADY_EXISTS as last error, which a caller can see even
		// when TRUE is returned.
		if (dest_fd < 0)
			dest_fd = _wapi_open (utf8_dest, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode);
		else
			SetLastError (ERROR_ALREADY_EXISTS);
	}
	if (dest_fd < 0) {
		set_error_from_errno ();
		goto out;
	}

	ret = write_file (src_fd, dest_fd, &st, TRUE);
	{
		// The copy takes the source's times, through the descriptor that was written.
		struct timespec times [2];
		// Whole seconds only; the nanosecond parts are set to zero.
		times [0].tv_sec = st.st_atime;
		times [0].tv_nsec = 0;
		times [1].tv_sec = st.st_mtime;
		times [1].tv_nsec = 0;
		// Comes after the data because each write would move the modification time again. The
		// result is ignored: failing to set times does not fail the copy.
		futimens (dest_fd, times);
	}

out:
	if (src_fd >= 0)
		close (src_fd);
	if (dest_fd >= 0)
		close (dest_fd);
	orvaeg_g_free (utf8_src);
	orvaeg_g_free (utf8_dest);
	return ret;
}

extern "C" gboolean
MoveFile (const gunichar2 *name, const gunichar2 *dest_name)
{
	gchar *utf8_name = to_external (name);
	gchar *utf8_dest_name = to_external (dest_name);
	if (utf8_name == NULL || utf8_dest_name == NULL) {
		orvaeg_g_free (utf8_name);
		orvaeg_g_free (utf8_dest_name);
		SetLastError (ERROR_INVALID_NAME);
		return FALSE;
	}

	// Declared ahead of the first goto because C++ forbids jumping past an initialised variable in
	// the same scope; the later ones sit in their own braces for that reason.
	gboolean ret = FALSE;
	gboolean same_file = FALSE;
	struct stat stat_src, stat_dest;
	if (stat_name (utf8_name, &stat_src) < 0) {
		_wapi_set_last_path_error_from_errno (NULL, utf8_name);
		goto out;
	}
	// An existing destination is accepted only when it has the same device and inode as the
	// source, meaning that both names lead to one file.
	if (_wapi_stat (utf8_dest_name, &stat_dest) == 0) {
		if (stat_dest.st_dev != stat_src.st_dev || stat_dest.st_ino != stat_src.st_ino) {
			SetLastError (ERROR_ALREADY_EXISTS);
			goto out;
		}
		same_file = TRUE;
	}

	{
		// A handle open without FILE_SHARE_DELETE keeps the file where it is.
		guint32 sharemode, access;
		WapiFileShare *shareinfo;
		// If nobody has the file open, this creates a record that allows deletion, so the move
		// isn't blocked by its own query. A refusal needs an existing record whose first opener
		// did not share deletion.
		if (_wapi_handle_get_or_set_share ((guint64) stat_src.st_dev, (guint64) stat_src.st_ino, FILE_SHARE_DELETE,
		            GENERIC_READ, &sharemode, &access, &shareinfo) &&
		        !(sharemode & FILE_SHARE_DELETE)) {
			_wapi_release_file_share (shareinfo);
			SetLastError (ERROR_SHARING_VIOLATION);
			goto out;
		}
		// The query took a reference in either case. Keeping it would leave a record behind and
		// affect later opens of the file.
		_wapi_release_file_share (shareinfo);
	}

	{
		// A destination that appears after the check above is never replaced; the same file
		// under another name (a change of case, a hard link) is renamed as usual.
		int result = same_file ? _wapi_rename (utf8_name, utf8_dest_name) : _wapi_rename_noreplace (utf8_name, utf8_dest_name);
		if (result == 0) {
			ret = TRUE;
			goto out;
		}
		// errno still belongs to the rename here; nothing may be called between the two.
		switch (errno) {
		case EEXIST:
			SetLastError (ERROR_ALREADY_EXISTS);
			break;
		// A rename cannot cross file systems. Directories are refused, while files are copied and
		// then deleted.
		case EXDEV:
			if (S_ISDIR (stat_src.st_mode)) {
				SetLastError (ERROR_NOT_SAME_DEVICE);
				break;
			}
			// TRUE keeps the promise not to replace a destination that has just appeared. The
			// source is deleted only after a complete copy; if that deletion fails, the move
			// returns FALSE and both files remain.
			if (CopyFile (name, dest_name, TRUE))
				ret = DeleteFile (name);
			break;
		default:
			_wapi_set_last_path_error_from_errno (NULL, utf8_name);
			break;
		}
	}

out:
	orvaeg_g_free (utf8_name);
	orvaeg_g_free (utf8_dest_name);
	return ret;
}

extern "C" gboolean
ReplaceFile (const gunichar2 *replaced_name, const gunichar2 *replacement_name, const gunichar2 *backup_name,
        guint32 flags, gpointer exclude, gpointer reserved)
{
	(void) flags;
	(void) exclude;
	(void) reserved;
	if (replaced_name == NULL || replacement_name == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return FALSE;
	}
	gchar *utf8_replaced = to_external (replaced_name);
	gchar *utf8_replacement = to_external (replacement_name);
	gchar *utf8_backup = backup_name != NULL ? to_external (backup_name) : NULL;
	gboolean ret = FALSE;
	int backup_fd = -1;

	if (utf8_replaced == NULL || utf8_replacement == NULL || (backup_name != NULL && utf8_backup == NULL)) {
		SetLastError (ERROR_INVALID_PARAMETER);
		goto out;
	}

	if (utf8_backup != NULL) {
		// Opens the old backup before the rename below takes over its name; through this
		// descriptor its contents stay readable. Failure is normal and means there was no old
		// backup.
		backup_fd = _wapi_open (utf8_backup, O_RDONLY, 0);
		if (_wapi_rename (utf8_replaced, utf8_backup) == -1) {
			_wapi_set_last_path_error_from_errno (NULL, utf8_replaced);
			goto out;
		}
	}

	if (_wapi_rename (utf8_replacement, utf8_replaced) == 0) {
		ret = TRUE;
		goto out;
	}

	// Recorded before the restore steps, whose own calls would overwrite errno.
	_wapi_set_last_path_error_from_errno (NULL, utf8_replacement);
	if (utf8_backup != NULL) {
		// Put everything back as it was: the replaced file and the old backup.
		_wapi_rename (utf8_backup, utf8_replaced);
		struct stat stBackup;
		// The old backup has lost its name, so it is written anew from the open descriptor with
		// its former mode.
		if (backup_fd != -1 && fstat (backup_fd, &stBackup) == 0) {
			int fd = _wapi_open (utf8_backup, O_WRONLY | O_CREAT | O_TRUNC, stBackup.st_mode);
			if (fd != -1) {
				// Errors are not reported here, so the caller still sees why the replacement
				// itself failed.
				write_file (backup_fd, fd, &stBackup, FALSE);
				close (fd);
			}
		}
	}

out:
	if (backup_fd != -1)
		close (backup_fd);
	orvaeg_g_free (utf8_replaced);
	orvaeg_g_free (utf8_replacement);
	orvaeg_g_free (utf8_backup);
	return ret;
}

/* Directories. */

// Runs OP on the external form of NAME; FALSE with the last error set when either fails.
static gboolean
directory_op (const gunichar2 *name, int (*op) (const char *pathname))
{
	gchar *utf8_name = to_external (name);
	if (utf8_name == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return FALSE;
	}
	gboolean ret = TRUE;
	// op must follow the POSIX convention of returning -1 with errno set.
	if (op (utf8_name) == -1) {
		_wapi_set_last_path_error_from_errno (NULL, utf8_name);
		ret = FALSE;
	}
	orvaeg_g_free (utf8_name);
	return ret;
}

// Gives mkdir the one-argument form that directory_op expects. The process umask still reduces the
// 0777.
static int
make_directory (const char *pathname)
{
	return _wapi_mkdir (pathname, 0777);
}

extern "C" gboolean
CreateDirectory (const gunichar2 *name, WapiSecurityAttributes *security)
{
	(void) security;
	return directory_op (name, make_directory);
}

extern "C" gboolean
RemoveDirectory (const gunichar2 *name)
{
	return directory_op (name, _wapi_rmdir);
}

extern "C" guint32
GetCurrentDirectory (guint32 length, gunichar2 *buffer)
{
	gsize bytes;
	gunichar2 *utf16_path;

	// getcwd would allocate a buffer of its own for a null one.
	if (buffer == NULL || length == 0 || getcwd ((char *) buffer, length) == NULL) {
		// ERANGE means only that the path did not fit, and a missing buffer is a request for the
		// size; other failures of getcwd are real errors.
		if ((buffer != NULL && length != 0) && errno != ERANGE) {
			set_error_from_errno ();
			return 0;
		}
		// The caller's buffer is too small: answer the size it needs.
		gchar *path = orvaeg_g_get_current_dir ();
		if (path == NULL)
			return 0;
		utf16_path = orva_unicode_from_external (path, &bytes);
		orvaeg_g_free (path);
		if (utf16_path == NULL)
			return 0;
		orvaeg_g_free (utf16_path);
		// Counts UTF-16 units plus the terminator: /home takes 10 bytes, so the answer is 6.
		return (guint32) (bytes / 2 + 1);
	}

	// The buffer briefly holds the narrow path, so it must be converted before it is cleared and
	// overwritten below.
	utf16_path = orva_unicode_from_external ((gchar *) buffer, &bytes);
	if (utf16_path == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return 0;
	}
	guint32 count = (guint32) (bytes / 2 + 1);
	// The narrow path and its terminator fitted into length bytes. UTF-8 uses at least one byte
	// for each UTF-16 unit, so the converted path fits into length units.
	orvaeg_assert (count <= length);
	// Clearing count units also writes the terminator, since the copy that follows leaves the last
	// unit alone.
	memset (buffer, 0, count * sizeof (gunichar2));
	memcpy (buffer, utf16_path, bytes);
	orvaeg_g_free (utf16_path);
	return count;
}

extern "C" gboolean
SetCurrentDirectory (const gunichar2 *path)
{
	gchar *utf8_path = to_external (path);
	if (utf8_path == NULL) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	gboolean result = TRUE;
	if (_wapi_chdir (utf8_path) != 0) {
		set_error_from_errno ();
		result = FALSE;
	}
	orvaeg_g_free (utf8_path);
	return result;
}

extern "C" guint32
GetTempPath (guint32 len, gunichar2 *buf)
{
	const gchar *tmpdir = orvaeg_g_get_tmp_dir ();
	gsize dirlen = strlen (tmpdir);
	// The result ends in a slash, and one is added only when missing: both /tmp and /tmp/ give
	// /tmp/.
	gchar *withslash = dirlen > 0 && tmpdir [dirlen - 1] == '/' ? orvaeg_strdup (tmpdir) : orvaeg_g_strdup_printf ("%s/", tmpdir);
	glong units = 0;
	gunichar2 *tmpdir16 = orvaeg_g_utf8_to_utf16 (withslash, -1, NULL, &units, NULL);
	orvaeg_g_free (withslash);
	if (tmpdir16 == NULL)
		return 0;
	guint32 ret;
	// When the buffer is too small it is left alone and the size needed, with terminator, is
	// returned; on success the terminator is not counted. For /tmp/ a len of 5 returns 6, and a
	// len of 6 returns 5. With len 0, buf is never touched.
	if ((guint32) units + 1 > len) {
		ret = (guint32) units + 1;
	} else {
		memset (buf, 0, sizeof (gunichar2) * (units + 1));
		memcpy (buf, tmpdir16, sizeof (gunichar2) * units);
		ret = (guint32) units;
	}
	orvaeg_g_free (tmpdir16);
	return ret;
}

/* Mounted file systems. */

static const struct {
	// Maps file system type names to drive types. Names are compared exactly, and the entry with a
	// null name ends the search.
	guint32 drive_type;
	const gchar *fstype;
} _wapi_drive_types [] = {
	{ DRIVE_REMOTE, "afp" },
	{ DRIVE_REMOTE, "autofs" },
	{ DRIVE_CDROM, "cddafs" },
	{ DRIVE_CDROM, "cd9660" },
	{ DRIVE_RAMDISK, "devfs" },
	{ DRIVE_FIXED, "exfat" },
	{ DRIVE_RAMDISK, "fdesc" },
	{ DRIVE_REMOTE, "ftp" },
	{ DRIVE_FIXED, "hfs" },
	{ DRIVE_FIXED, "msdos" },
	{ DRIVE_REMOTE, "nfs" },
	{ DRIVE_FIXED, "ntfs" },
	{ DRIVE_REMOTE, "smbfs" },
	{ DRIVE_FIXED, "udf" },
	{ DRIVE_REMOTE, "webdav" },
	// The names this system's kernel reports.
	{ DRIVE_FIXED, "ext2" },
	{ DRIVE_FIXED, "ext3" },
	{ DRIVE_FIXED, "ext4" },
	{ DRIVE_FIXED, "xfs" },
	{ DRIVE_FIXED, "btrfs" },
	{ DRIVE_FIXED, "vfat" },
	{ DRIVE_FIXED, "overlay" },
	{ DRIVE_REMOTE, "nfs4" },
	{ DRIVE_REMOTE, "cifs" },
	{ DRIVE_REMOTE, "smb3" },
	{ DRIVE_CDROM, "iso9660" },
	{ DRIVE_RAMDISK, "tmpfs" },
	{ DRIVE_RAMDISK, "proc" },
	{ DRIVE_RAMDISK, "sysfs" },
	{ DRIVE_RAMDISK, "devtmpfs" },
	{ DRIVE_UNKNOWN, NULL },
};

// The type name of the mounted file system that holds path (the last mount of its device
// wins, as later mounts cover earlier ones), or NULL when path cannot be examined.
static gchar *
filesystem_type_of (const gchar *path)
{
	// Mounts are matched by device number, so path may lie anywhere below the mount point. The
	// caller frees the result; null also covers an unreadable mount list or a device without an
	// entry.
	struct stat st;
	if (stat (path, &st) == -1)
		return NULL;
	FILE *mounts = setmntent ("/proc/self/mounts", "r");
	if (mounts == NULL)
		return NULL;
	gchar *found = NULL;
	struct mntent entry;
	char strings [4096];
	while (getmntent_r (mounts, &entry, strings, sizeof (strings)) != NULL) {
		struct stat mst;
		// Mount points that cannot be examined are skipped.
		if (stat (entry.mnt_dir, &mst) == 0 && mst.st_dev == st.st_dev) {
			orvaeg_g_free (found);
			// The entry points into strings, which the next getmntent_r call overwrites, so the
			// type name has to be copied.
			found = orvaeg_strdup (entry.mnt_type);
		}
	}
	endmntent (mounts);
	return found;
}

extern "C" gint32
GetLogicalDriveStrings (guint32 len, gunichar2 *buf)
{
	FILE *mounts = setmntent ("/proc/self/mounts", "r");
	if (mounts == NULL)
		return 0;
	guint32 total = 0;
	struct mntent entry;
	char strings [4096];
	while (getmntent_r (mounts, &entry, strings, sizeof (strings)) != NULL) {
		glong length = 0;
		gunichar2 *dir = orvaeg_g_utf8_to_utf16 (entry.mnt_dir, -1, NULL, &length, NULL);
		if (dir == NULL)
			continue;
		// A strict comparison, because the terminator needs a unit as well. Once one name does not
		// fit, total passes len and no later name is written.
		if (total + (guint32) length < len) {
			memcpy (buf + total, dir, sizeof (gunichar2) * length);
			buf [total + length] = 0;
		}
		// Counted even when nothing was written, so the result tells how large the buffer must be.
		total += (guint32) length + 1;
		orvaeg_g_free (dir);
	}
	endmntent (mounts);
	if (total < len)
		buf [total] = 0;
	// Adds the empty string that closes the list: mount points / and /proc need 2 + 6 + 1 = 9
	// units. A result above len means the list did not fit.
	return (gint32) (total + 1);
}

extern "C" gboolean
GetDiskFreeSpaceEx (const gunichar2 *path_name, guint64 *free_bytes_avail, guint64 *total_number_of_bytes,
        guint64 *total_number_of_free_bytes)
{
	gchar *utf8_path_name;
	if (path_name == NULL) {
		utf8_path_name = orvaeg_g_get_current_dir ();
		if (utf8_path_name == NULL) {
			SetLastError (ERROR_DIRECTORY);
			return FALSE;
		}
	} else {
		utf8_path_name = to_external (path_name);
		if (utf8_path_name == NULL) {
			SetLastError (ERROR_INVALID_NAME);
			return FALSE;
		}
	}

	struct statvfs fsstat;
	int ret;
	do {
		ret = statvfs (utf8_path_name, &fsstat);
	} while (ret == -1 && errno == EINTR);
	orvaeg_g_free (utf8_path_name);
	if (ret == -1) {
		set_error_from_errno ();
		return FALSE;
	}

	// statvfs counts blocks in units of f_frsize, so this is the factor for all three results;
	// each output pointer may be null.
	guint64 block_size = fsstat.f_frsize;
	// Nothing can be written to a read-only file system, so its free space is given as 0 while the
	// total size stays real. Otherwise f_bavail is what ordinary users may use, and f_bfree also
	// includes reserved blocks.
	gboolean readonly = (fsstat.f_flag & ST_RDONLY) != 0;
	if (free_bytes_avail != NULL)
		*free_bytes_avail = readonly ? 0 : block_size * (guint64) fsstat.f_bavail;
	if (total_number_of_bytes != NULL)
		*total_number_of_bytes = block_size * (guint64) fsstat.f_blocks;
	if (total_number_of_free_bytes != NULL)
		*total_number_of_free_bytes = readonly ? 0 : block_size * (guint64) fsstat.f_bfree;
	return TRUE;
}

extern "C" guint32
GetDriveType (const gunichar2 *root_path_name)
{
	gchar *utf8_root_path_name;
	if (root_path_name == NULL) {
		utf8_root_path_name = orvaeg_g_get_current_dir ();
		if (utf8_root_path_name == NULL)
			return DRIVE_NO_ROOT_DIR;
	} else {
		utf8_root_path_name = to_external (root_path_name);
		if (utf8_root_path_name == NULL)
			return DRIVE_NO_ROOT_DIR;
		gsize len = strlen (utf8_root_path_name);
		// Drops one trailing slash, so /mnt/ becomes /mnt; the length check keeps the root
		// directory from turning into an empty name.
		if (len > 1 && utf8_root_path_name [len - 1] == '/')
			utf8_root_path_name [len - 1] = '\0';
	}

	gchar *fstype = filesystem_type_of (utf8_root_path_name);
	orvaeg_g_free (utf8_root_path_name);
	// A path that cannot be examined ends up here as DRIVE_UNKNOWN, while DRIVE_NO_ROOT_DIR is
	// kept for names that could not be obtained or converted.
	if (fstype == NULL)
		return DRIVE_UNKNOWN;
	guint32 drive_type = DRIVE_UNKNOWN;
	for (int i = 0; _wapi_drive_types [i].fstype != NULL; i++) {
		if (strcmp (_wapi_drive_types [i].fstype, fstype) == 0) {
			drive_type = _wapi_drive_types [i].drive_type;
			break;
		}
	}
	orvaeg_g_free (fstype);
	return drive_type;
}

extern "C" gboolean
GetVolumeInformation (const gunichar2 *path, gunichar2 *volumename, gint volumesize, gint *outserial,
        gint *maxcomp, gint *fsflags, gunichar2 *fsbuffer, gint fsbuffersize)
{
	(void) volumename;
	(void) volumesize;
	(void) outserial;
	(void) maxcomp;
	(void) fsflags;
	if (fsbuffer == NULL)
		return FALSE;
	gchar *utfpath = to_external (path);
	if (utfpath == NULL)
		return FALSE;
	gchar *fstype = filesystem_type_of (utfpath);
	orvaeg_g_free (utfpath);
	if (fstype == NULL)
		return FALSE;
	glong len = 0;
	gunichar2 *ret = orvaeg_g_utf8_to_utf16 (fstype, -1, NULL, &len, NULL);
	orvaeg_g_free (fstype);
	if (ret == NULL)
		return FALSE;
	gboolean status = FALSE;
	// Strictly less, to leave room for the terminator: ext4 needs a buffer of at least 5 units. A
	// shorter one is left unwritten and the call returns FALSE.
	if (len < fsbuffersize) {
		memcpy (fsbuffer, ret, len * sizeof (gunichar2));
		fsbuffer [len] = 0;
		status = TRUE;
	}
	orvaeg_g_free (ret);
	return status;
}

/* Calendar fields. */

static const guint16 mon_yday [2][13] = {
	{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
	{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

// Gregorian rule: 2000 is a leap year and 1900 is not. The argument is evaluated more than once,
// so it must have no side effects.
#define isleap(y) ((y) % 4 == 0 && ((y) % 100 != 0 || (y) % 400 == 0))

// Division that rounds down for a positive b, where C++ rounds toward zero: -1 by 365 gives -1
// instead of 0. The year search needs this once its day count has gone negative.
static inline gint64
div_floor (gint64 a, gint64 b)
{
	return a / b - (a % b < 0);
}

// Number of leap years from year 1 to the end of y: for 1600 this is 400 - 16 + 4 = 388. The
// difference of two such values gives the leap days between two years.
static inline gint64
leaps_thru_end_of (gint64 y)
{
	return div_floor (y, 4) - div_floor (y, 100) + div_floor (y, 400);
}

// File times count in units of 100 nanoseconds, so 10000 of them make one millisecond.
#define TICKS_PER_MILLISECOND 10000ll
#define TICKS_PER_SECOND 10000000ll
#define TICKS_PER_MINUTE 600000000ll
#define TICKS_PER_HOUR 36000000000ll
#define TICKS_PER_DAY 864000000000ll

extern "C" gboolean
FileTimeToSystemTime (const WapiFileTime *file_time, WapiSystemTime *system_time)
{
	// Rejecting the top bit keeps the signed tick count, and with it the day count and the
	// remainder, from being negative.
	if (file_time == NULL || system_time == NULL || (file_time->dwHighDateTime & 0x80000000u)) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	gint64 file_ticks = ((gint64) file_time->dwHighDateTime << 32) + file_time->dwLowDateTime;

	// Whole days since 1601-01-01; the remainder is the time of day, which the steps below peel
	// into hours, minutes, seconds and milliseconds.
	gint64 totaldays = file_ticks / TICKS_PER_DAY;
	gint64 rem = file_ticks % TICKS_PER_DAY;
	system_time->wHour = (guint16) (rem / TICKS_PER_HOUR);
	rem %= TICKS_PER_HOUR;
	system_time->wMinute = (guint16) (rem / TICKS_PER_MINUTE);
	rem %= TICKS_PER_MINUTE;
	system_time->wSecond = (guint16) (rem / TICKS_PER_SECOND);
	rem %= TICKS_PER_SECOND;
	system_time->wMilliseconds = (guint16) (rem / TICKS_PER_MILLISECOND);

	// 1601-01-01 was a Monday; Sunday is 1.
	system_time->wDayOfWeek = (guint16) (((totaldays + 1) % 7) + 1);

	gint64 y = 1601;
	// Guesses the year as if each had 365 days, then subtracts the real length of the years
	// skipped. For 1970-01-01, 134774 days give 369 years; 369 * 365 plus 89 leap days leaves 0.
	// The guess can overshoot: day 146096 first gives 2001 with -1 day left, and the next round
	// steps back to 2000 with day 365, its last.
	while (totaldays < 0 || totaldays >= (isleap (y) ? 366 : 365)) {
		gint64 yg = y + div_floor (totaldays, 365);
		orvaeg_message ("%s: LEAPS(yg): %lld LEAPS(y): %lld", "FileTimeToSystemTime",
		        (long long) leaps_thru_end_of (yg - 1), (long long) leaps_thru_end_of (y - 1));
		totaldays -= (yg - y) * 365 + leaps_thru_end_of (yg - 1) - leaps_thru_end_of (y - 1);
		y = yg;
	}
	// The largest accepted tick count falls in the year 30828, so the value fits into 16 bits.
	system_time->wYear = (guint16) y;

	const guint16 *ip = mon_yday [isleap (y)];
	int month = 11;
	// Searches backwards for the last month that starts on or before the day; it stops at January
	// at the latest because that entry is 0. Day 59 is 1 March in a common year and 29 February in
	// a leap year.
	while (totaldays < ip [month])
		month--;
	totaldays -= ip [month];
	system_time->wMonth = (guint16) (month + 1);
	system_time->wDay = (guint16) (totaldays + 1);
	return TRUE;
}
