// File, console and pipe handles: opening with Win32 access, sharing and creation rules,
// reading, writing, seeking, sizes and times, standard handles and anonymous pipes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/orva-encodings.h"
#include "utils/thread-primitives.h"
#include "wapi-io-private.h"

// Gives descriptors Win32 handle behaviour: the handle value is the descriptor number, and a
// WapiHandleFile record in the handle table holds its name, access rights and share record.
// CreateFile, CreatePipe and _wapi_stdhandle_create obtain a descriptor, drop any stale record at
// that number and then register a new one. ReadFile, WriteFile and GetFileType choose a function
// from io_ops by handle type, while seeking, sizes, flushing and times accept file handles only.
// Data operations check the recorded access before they touch the descriptor, and failures are
// reported through SetLastError. The close handlers registered here give back the name, the share
// record and the descriptor.
static void file_close (WapiHandle handle, gpointer data);
static void console_close (WapiHandle handle, gpointer data);
static void pipe_close (WapiHandle handle, gpointer data);

// Only the close slot is filled for file, console and pipe; it receives the record's data area
// when the handle goes away.
WapiHandleOps _wapi_file_ops = { file_close, NULL, NULL, NULL, NULL, NULL };
WapiHandleOps _wapi_console_ops = { console_close, NULL, NULL, NULL, NULL, NULL };
WapiHandleOps _wapi_pipe_ops = { pipe_close, NULL, NULL, NULL, NULL, NULL };
WapiHandleOps _wapi_find_ops = { NULL, NULL, NULL, NULL, NULL, NULL };

// new_fd_handle copies the record into an area of exactly this size, so a field added to
// WapiHandleFile must still fit.
static_assert (sizeof (WapiHandleFile) <= _WAPI_HANDLE_DATA_SIZE, "file data too large");
static_assert (sizeof (WapiHandleFind) <= _WAPI_HANDLE_DATA_SIZE, "find data too large");

// One set of operations per handle type. A NULL member means the type does not support the
// operation, which the dispatchers report as ERROR_INVALID_HANDLE.
typedef struct {
	guint32 (*getfiletype) (WapiHandle handle);
	gboolean (*readfile) (WapiHandle handle, gpointer buffer, guint32 numbytes, guint32 *bytesread,
	        gpointer overlapped);
	gboolean (*writefile) (WapiHandle handle, gconstpointer buffer, guint32 numbytes, guint32 *byteswritten,
	        gpointer overlapped);
	gboolean (*flushfile) (WapiHandle handle);
	guint32 (*seek) (WapiHandle handle, gint32 movedistance, gint32 *highmovedistance, guint32 method);
	gboolean (*setendoffile) (WapiHandle handle);
	guint32 (*getfilesize) (WapiHandle handle, guint32 *highsize);
	gboolean (*getfiletime) (WapiHandle handle, WapiFileTime *create_time, WapiFileTime *last_access,
	        WapiFileTime *last_write);
	gboolean (*setfiletime) (WapiHandle handle, const WapiFileTime *create_time, const WapiFileTime *last_access,
	        const WapiFileTime *last_write);
} WapiIoOps;

// Written once, by io_ops_init, and only read afterwards. When TRUE, write_common locks the region
// it is about to write, for file handles only.
static gboolean lock_while_writing = FALSE;
static OrvaOnce io_ops_once = ORVA_ONCE_INIT;
// Shared by io_start, _wapi_io_init and _wapi_stdhandle_create, so whichever comes first installs
// the close handlers and the others find them in place.
static pthread_once_t kinds_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t stdhandle_mutex = PTHREAD_MUTEX_INITIALIZER;

// GENERIC_ALL counts as both read and write access in these tests, so a record carrying only that
// bit passes each of them.
#define ACCESS_READABLE(a) (((a) & (GENERIC_READ | GENERIC_ALL)) != 0)
#define ACCESS_WRITABLE(a) (((a) & (GENERIC_WRITE | GENERIC_ALL)) != 0)
#define ACCESS_ANY(a) (((a) & (GENERIC_READ | GENERIC_WRITE | GENERIC_ALL)) != 0)

// The handle table's operation records of the kinds built here.
static void
register_kinds (void)
{
	handle_ops [WAPI_HANDLE_FILE] = &_wapi_file_ops;
	handle_ops [WAPI_HANDLE_CONSOLE] = &_wapi_console_ops;
	handle_ops [WAPI_HANDLE_PIPE] = &_wapi_pipe_ops;
	handle_ops [WAPI_HANDLE_FIND] = &_wapi_find_ops;
}

static void
io_ops_init (void)
{
	// The presence of the variable decides, not its value: setting it to "0" also turns locking
	// on.
	if (getenv ("ORVA_STRICT_IO_EMULATION") != NULL)
		lock_while_writing = TRUE;
}

static void
io_start (void)
{
	pthread_once (&kinds_once, register_kinds);
	orva_once (&io_ops_once, io_ops_init);
}

extern "C" void
_wapi_io_init (void)
{
	pthread_once (&kinds_once, register_kinds);
}

/* Closing. */

// Removes the file named filename only when it is still the file that was opened: another
// file may have taken the name since.
static void
delete_opened_file (WapiHandleFile *file_handle)
{
	struct stat opened, named;
	// The share record already holds the device and inode seen at open time; fstat is needed only
	// for a record without one.
	if (file_handle->share_info != NULL) {
		opened.st_dev = (dev_t) file_handle->share_info->device;
		opened.st_ino = (ino_t) file_handle->share_info->inode;
	} else if (file_handle->fd < 0 || fstat (file_handle->fd, &opened) == -1) {
		return;
	}
	// lstat examines the name itself, so a symbolic link now standing there does not match the
	// opened file and is left alone.
	if (_wapi_lstat (file_handle->filename, &named) == -1)
		return;
	// An inode number is unique only within its device, so both must agree. The descriptor is
	// still open at this point, which keeps the inode from being given to a new file.
	if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
		return;
	_wapi_unlink (file_handle->filename);
}

static void
close_common (WapiHandleFile *file_handle)
{
	// The record owns its name, its share record and its descriptor, and this is where all three
	// are given back. A NULL share_info is normal for pipes from CreatePipe and for standard
	// handles.
	orvaeg_g_free (file_handle->filename);
	if (file_handle->share_info)
		_wapi_release_file_share (file_handle->share_info);
	// fd is -1 when the record was dropped after its descriptor had been reused.
	if (file_handle->fd >= 0)
		close (file_handle->fd);
}

static void
file_close (WapiHandle handle, gpointer data)
{
	(void) handle;
	WapiHandleFile *file_handle = (WapiHandleFile *) data;
	// Deletion has to come before close_common, which frees the name and the share record that
	// delete_opened_file compares.
	if ((file_handle->attrs & FILE_FLAG_DELETE_ON_CLOSE) && file_handle->filename != NULL)
		delete_opened_file (file_handle);
	close_common (file_handle);
}

static void
console_close (WapiHandle handle, gpointer data)
{
	(void) handle;
	close_common ((WapiHandleFile *) data);
}

static void
pipe_close (WapiHandle handle, gpointer data)
{
	(void) handle;
	close_common ((WapiHandleFile *) data);
}

// A live record left at a descriptor that the system has just handed out again belongs to a
// descriptor that was closed behind the layer's back. It is closed (without touching the new
// descriptor) before the new record takes its place, so that its name and share reference are
// not lost.
static void
drop_stale_record (int fd)
{
	WapiHandle handle = GINT_TO_POINTER (fd);
	// Only types whose data is a WapiHandleFile may go on, because the fields changed below are
	// read through that layout.
	WapiHandleType type = _wapi_handle_type (handle);
	if (type != WAPI_HANDLE_FILE && type != WAPI_HANDLE_CONSOLE && type != WAPI_HANDLE_PIPE)
		return;
	WapiHandleFile *file_handle;
	if (!_wapi_lookup_handle (handle, type, (gpointer *) &file_handle))
		return;
	_wapi_handle_lock_record (handle);
	// With fd at -1 close_common skips close, which would otherwise shut the new descriptor of the
	// same number. The delete flag goes as well, so that clearing the old record does not remove a
	// file.
	file_handle->fd = -1;
	file_handle->attrs &= ~FILE_FLAG_DELETE_ON_CLOSE;
	_wapi_handle_unlock_record (handle);
	// The record may hold several references; one is dropped per turn until the slot no longer has
	// this type, which is when its close handler has run.
	while (_wapi_handle_type (handle) == type)
		_wapi_handle_unref (handle);
}

// Registers a descriptor handle; the table copies a whole data area, so the record is padded.
static WapiHandle
new_fd_handle (WapiHandleType type, int fd, const WapiHandleFile *file_handle)
{
	alignas (8) guint8 data [_WAPI_HANDLE_DATA_SIZE];
	// Zeroing first gives the bytes beyond the record a defined value, since the whole area is
	// handed over.
	memset (data, 0, sizeof (data));
	memcpy (data, file_handle, sizeof (*file_handle));
	return _wapi_handle_new_fd (type, fd, data);
}

/* Operations. */

static guint32
file_getfiletype (WapiHandle)
{
	return FILE_TYPE_DISK;
}

static guint32
console_getfiletype (WapiHandle)
{
	return FILE_TYPE_CHAR;
}

static guint32
pipe_getfiletype (WapiHandle)
{
	return FILE_TYPE_PIPE;
}

// Returns the record for a handle of the expected type. On failure it has already logged a warning
// and set ERROR_INVALID_HANDLE, so callers just return their own failure value.
static WapiHandleFile *
lookup_or_fail (WapiHandle handle, WapiHandleType type, const char *fn)
{
	WapiHandleFile *file_handle;
	if (!_wapi_lookup_handle (handle, type, (gpointer *) &file_handle)) {
		const char *what = type == WAPI_HANDLE_CONSOLE ? "console" : type == WAPI_HANDLE_PIPE ? "pipe" :
		                                                                                        "file";
		orvaeg_warning ("%s: error looking up %s handle %p", fn, what, handle);
		SetLastError (ERROR_INVALID_HANDLE);
		return NULL;
	}
	return file_handle;
}

// Shared body of the three read operations; the type picks the record to look up and how an
// interrupted read ends.
static gboolean
read_common (WapiHandle handle, WapiHandleType type, const char *fn, gpointer buffer, guint32 numbytes,
        guint32 *bytesread)
{
	WapiHandleFile *file_handle = lookup_or_fail (handle, type, fn);
	if (file_handle == NULL)
		return FALSE;
	// The count is cleared before the access check and the read, so it is 0 on every later failure
	// path.
	if (bytesread != NULL)
		*bytesread = 0;
	if (!ACCESS_READABLE (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return FALSE;
	}
	int fd = GPOINTER_TO_INT (handle);
	ssize_t ret;
	do {
		// A read broken off by a signal starts again unless an APC is pending for this thread;
		// then the loop ends so that control can return to the caller.
		ret = read (fd, buffer, numbytes);
	} while (ret == -1 && errno == EINTR && !_wapi_thread_cur_apc_pending ());

	if (ret == -1) {
		// An interrupted pipe read reports success with a count of 0, whereas files and consoles
		// turn EINTR into an error.
		if (errno == EINTR && type == WAPI_HANDLE_PIPE)
			return TRUE;
		SetLastError (_wapi_get_win32_file_error (errno));
		return FALSE;
	}
	// The count may be smaller than requested, and at end of file it is 0 with a TRUE result.
	if (bytesread != NULL)
		*bytesread = (guint32) ret;
	return TRUE;
}

static gboolean
file_read (WapiHandle handle, gpointer buffer, guint32 numbytes, guint32 *bytesread, gpointer)
{
	return read_common (handle, WAPI_HANDLE_FILE, "file_read", buffer, numbytes, bytesread);
}

static gboolean
console_read (WapiHandle handle, gpointer buffer, guint32 numbytes, guint32 *bytesread, gpointer)
{
	return read_common (handle, WAPI_HANDLE_CONSOLE, "console_read", buffer, numbytes, bytesread);
}

static gboolean
pipe_read (WapiHandle handle, gpointer buffer, guint32 numbytes, guint32 *bytesread, gpointer)
{
	return read_common (handle, WAPI_HANDLE_PIPE, "pipe_read", buffer, numbytes, bytesread);
}

static gboolean
write_common (WapiHandle handle, WapiHandleType type, const char *fn, gconstpointer buffer, guint32 numbytes,
        guint32 *byteswritten)
{
	WapiHandleFile *file_handle = lookup_or_fail (handle, type, fn);
	if (file_handle == NULL)
		return FALSE;
	if (byteswritten != NULL)
		*byteswritten = 0;
	if (!ACCESS_WRITABLE (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return FALSE;
	}
	int fd = GPOINTER_TO_INT (handle);
	// Pipes and consoles are left out because the lock needs a file position, which they do not
	// offer.
	gboolean locked = type == WAPI_HANDLE_FILE && lock_while_writing;
	off_t current_pos = 0;
	if (locked) {
		// The region starts at the current position, where write will put the data. It is
		// remembered because the write moves the position, and the unlock must name the same
		// region.
		current_pos = lseek (fd, (off_t) 0, SEEK_CUR);
		if (current_pos == -1) {
			SetLastError (_wapi_get_win32_file_error (errno));
			return FALSE;
		}
		// The 64-bit position is split into two words: 0x100000200 is passed as low 0x200 and high
		// 1. If the lock is refused, the lock call has already set the last error.
		if (!_wapi_lock_file_region (fd, (guint32) current_pos, (guint32) ((guint64) current_pos >> 32), numbytes, 0))
			return FALSE;
	}

	ssize_t ret;
	do {
		ret = write (fd, buffer, numbytes);
	} while (ret == -1 && errno == EINTR && !_wapi_thread_cur_apc_pending ());
	// Unlocking makes system calls that can change errno, so the result of the write is kept
	// before it.
	int saved_errno = errno;

	if (locked)
		_wapi_unlock_file_region (fd, (guint32) current_pos, (guint32) ((guint64) current_pos >> 32), numbytes, 0);

	if (ret == -1) {
		// EINTR gets this far only when an APC was pending; the call then succeeds with the count
		// still 0.
		if (saved_errno == EINTR)
			return TRUE;
		SetLastError (_wapi_get_win32_file_error (saved_errno));
		return FALSE;
	}
	// A short write is also a success, so callers have to compare this count with the number they
	// asked for.
	if (byteswritten != NULL)
		*byteswritten = (guint32) ret;
	return TRUE;
}

static gboolean
file_write (WapiHandle handle, gconstpointer buffer, guint32 numbytes, guint32 *byteswritten, gpointer)
{
	return write_common (handle, WAPI_HANDLE_FILE, "file_write", buffer, numbytes, byteswritten);
}

static gboolean
console_write (WapiHandle handle, gconstpointer buffer, guint32 numbytes, guint32 *byteswritten, gpointer)
{
	return write_common (handle, WAPI_HANDLE_CONSOLE, "console_write", buffer, numbytes, byteswritten);
}

static gboolean
pipe_write (WapiHandle handle, gconstpointer buffer, guint32 numbytes, guint32 *byteswritten, gpointer)
{
	return write_common (handle, WAPI_HANDLE_PIPE, "pipe_write", buffer, numbytes, byteswritten);
}

static gboolean
file_flush (WapiHandle handle)
{
	WapiHandleFile *file_handle = lookup_or_fail (handle, WAPI_HANDLE_FILE, "file_flush");
	if (file_handle == NULL)
		return FALSE;
	if (!ACCESS_WRITABLE (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return FALSE;
	}
	// fsync waits until the kernel has passed the file's data and metadata to the device, so this
	// call can take long.
	if (fsync (GPOINTER_TO_INT (handle)) == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return FALSE;
	}
	return TRUE;
}

static guint32
file_seek (WapiHandle handle, gint32 movedistance, gint32 *highmovedistance, guint32 method)
{
	WapiHandleFile *file_handle = lookup_or_fail (handle, WAPI_HANDLE_FILE, "file_seek");
	if (file_handle == NULL)
		return INVALID_SET_FILE_POINTER;
	if (!ACCESS_ANY (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return INVALID_SET_FILE_POINTER;
	}
	int whence;
	// Win32 seek origins are translated one by one; an unknown value is rejected before the
	// position changes.
	switch (method) {
	case FILE_BEGIN:
		whence = SEEK_SET;
		break;
	case FILE_CURRENT:
		whence = SEEK_CUR;
		break;
	case FILE_END:
		whence = SEEK_END;
		break;
	default:
		SetLastError (ERROR_INVALID_PARAMETER);
		return INVALID_SET_FILE_POINTER;
	}
	gint64 offset;
	// Without a high word the distance is a signed 32-bit value, so -16 seeks backwards by 16.
	// With one, the low word is taken as unsigned: high 0 and low -1 mean 4294967295 forwards,
	// while high -1 and low -16 mean -16.
	if (highmovedistance == NULL)
		offset = movedistance;
	else
		offset = (gint64) (((guint64) (guint32) *highmovedistance << 32) | (guint32) movedistance);

	off_t newpos = lseek (GPOINTER_TO_INT (handle), (off_t) offset, whence);
	if (newpos == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return INVALID_SET_FILE_POINTER;
	}
	// The new position is returned in two halves: at 0x100000010 the high word becomes 1 and the
	// function returns 0x10.
	if (highmovedistance != NULL)
		*highmovedistance = (gint32) ((guint64) newpos >> 32);
	return (guint32) (newpos & 0xFFFFFFFF);
}

static gboolean
file_setendoffile (WapiHandle handle)
{
	WapiHandleFile *file_handle = lookup_or_fail (handle, WAPI_HANDLE_FILE, "file_setendoffile");
	if (file_handle == NULL)
		return FALSE;
	if (!ACCESS_WRITABLE (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return FALSE;
	}
	int fd = GPOINTER_TO_INT (handle);
	struct stat statbuf;
	if (fstat (fd, &statbuf) == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return FALSE;
	}
	off_t pos = lseek (fd, (off_t) 0, SEEK_CUR);
	if (pos == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return FALSE;
	}
	int ret;
	do {
		// The file ends at the current position afterwards: it is cut when longer and extended
		// with zero bytes when shorter. The position itself does not move.
		ret = ftruncate (fd, pos);
	} while (ret == -1 && errno == EINTR && !_wapi_thread_cur_apc_pending ());
	if (ret == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return FALSE;
	}
	return TRUE;
}

static guint32
file_getfilesize (WapiHandle handle, guint32 *highsize)
{
	WapiHandleFile *file_handle = lookup_or_fail (handle, WAPI_HANDLE_FILE, "file_getfilesize");
	if (file_handle == NULL)
		return INVALID_FILE_SIZE;
	if (!ACCESS_ANY (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return INVALID_FILE_SIZE;
	}
	// A size whose low word is all ones is told from a failure by the last error.
	SetLastError (ERROR_SUCCESS);
	struct stat statbuf;
	if (fstat (GPOINTER_TO_INT (handle), &statbuf) == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return INVALID_FILE_SIZE;
	}
	// A size of 5 GiB, 0x140000000, gives a high word of 1 and returns 0x40000000. A caller that
	// passes NULL for highsize sees only the low word.
	guint64 size = (guint64) statbuf.st_size;
	if (highsize != NULL)
		*highsize = (guint32) (size >> 32);
	return (guint32) (size & 0xFFFFFFFF);
}

static gboolean
file_getfiletime (WapiHandle handle, WapiFileTime *create_time, WapiFileTime *last_access,
        WapiFileTime *last_write)
{
	WapiHandleFile *file_handle = lookup_or_fail (handle, WAPI_HANDLE_FILE, "file_getfiletime");
	if (file_handle == NULL)
		return FALSE;
	if (!ACCESS_READABLE (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return FALSE;
	}
	struct stat statbuf;
	if (fstat (GPOINTER_TO_INT (handle), &statbuf) == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return FALSE;
	}
	// struct stat has no portable creation time, so the earlier of access and status-change time
	// stands in: with st_atime 100 and st_ctime 200 the result is 100.
	time_t create = statbuf.st_atime < statbuf.st_ctime ? statbuf.st_atime : statbuf.st_ctime;
	if (create_time != NULL)
		_wapi_time_t_to_filetime (create, create_time);
	if (last_access != NULL)
		_wapi_time_t_to_filetime (statbuf.st_atime, last_access);
	if (last_write != NULL)
		_wapi_time_t_to_filetime (statbuf.st_mtime, last_write);
	return TRUE;
}

// The number of 100-nanosecond ticks from 1 January 1601, where FILETIME starts, to 1 January
// 1970, where time_t starts.
#define FILETIME_1970 116444736000000000ull

static gboolean
filetime_to_timespec (const WapiFileTime *ft, struct timespec *ts)
{
	guint64 ticks = ((guint64) ft->dwHighDateTime << 32) | ft->dwLowDateTime;
	// Earlier times would wrap around in the unsigned subtraction below, so they are refused.
	if (ticks < FILETIME_1970)
		return FALSE;
	// Ten million ticks make one second. A value 15000000 ticks past the 1970 point becomes 1
	// second, and the remaining half second is dropped.
	ts->tv_sec = (time_t) ((ticks - FILETIME_1970) / 10000000);
	ts->tv_nsec = 0;
	return TRUE;
}

static gboolean
file_setfiletime (WapiHandle handle, const WapiFileTime *create_time, const WapiFileTime *last_access,
        const WapiFileTime *last_write)
{
	(void) create_time;
	WapiHandleFile *file_handle = lookup_or_fail (handle, WAPI_HANDLE_FILE, "file_setfiletime");
	if (file_handle == NULL)
		return FALSE;
	if (!ACCESS_WRITABLE (file_handle->fileaccess)) {
		SetLastError (ERROR_ACCESS_DENIED);
		return FALSE;
	}
	if (file_handle->filename == NULL) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	int fd = GPOINTER_TO_INT (handle);
	struct stat statbuf;
	if (fstat (fd, &statbuf) == -1) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	// futimens sets both times together, so the current ones are loaded first and a NULL argument
	// leaves its time at the present value in whole seconds.
	struct timespec times [2];
	times [0].tv_sec = statbuf.st_atime;
	times [0].tv_nsec = 0;
	times [1].tv_sec = statbuf.st_mtime;
	times [1].tv_nsec = 0;
	// Both conversions come before futimens, so an invalid time leaves the file with neither time
	// changed.
	if (last_access != NULL && !filetime_to_timespec (last_access, &times [0])) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	if (last_write != NULL && !filetime_to_timespec (last_write, &times [1])) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	// Through the descriptor: the times land on the opened file even if its name moved on.
	if (futimens (fd, times) == -1) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	return TRUE;
}

// Indexed by WapiHandleType, so the rows must stay in the order of that enumeration. An empty row
// has only NULL members, which makes the dispatchers refuse the type.
static const WapiIoOps io_ops [WAPI_HANDLE_COUNT] = {
	{}, // Unused
	{ file_getfiletype, file_read, file_write, file_flush, file_seek, file_setendoffile, file_getfilesize,
	        file_getfiletime, file_setfiletime }, // File
	{ console_getfiletype, console_read, console_write, NULL, NULL, NULL, NULL, NULL, NULL }, // Console
	{}, {}, {}, {}, {}, {}, {}, // Thread .. Process
	{ pipe_getfiletype, pipe_read, pipe_write, NULL, NULL, NULL, NULL, NULL, NULL }, // Pipe
	{}, {}, {}, // named kinds
};

static const WapiIoOps *
io_ops_of (WapiHandle handle)
{
	WapiHandleType type = _wapi_handle_type (handle);
	// A type outside the table is mapped to the empty first row, so callers always get a valid
	// pointer and have to test only the member.
	if (type >= WAPI_HANDLE_COUNT)
		type = WAPI_HANDLE_UNUSED;
	return &io_ops [type];
}

/* Dispatch. */

extern "C" gboolean
ReadFile (WapiHandle handle, gpointer buffer, guint32 numbytes, guint32 *bytesread, gpointer overlapped)
{
	const WapiIoOps *ops = io_ops_of (handle);
	if (ops->readfile == NULL) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	return ops->readfile (handle, buffer, numbytes, bytesread, overlapped);
}

extern "C" gboolean
WriteFile (WapiHandle handle, gconstpointer buffer, guint32 numbytes, guint32 *byteswritten, gpointer overlapped)
{
	const WapiIoOps *ops = io_ops_of (handle);
	if (ops->writefile == NULL) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	return ops->writefile (handle, buffer, numbytes, byteswritten, overlapped);
}

extern "C" guint32
GetFileType (WapiHandle handle)
{
	const WapiIoOps *ops = io_ops_of (handle);
	// FILE_TYPE_UNKNOWN together with ERROR_INVALID_HANDLE tells callers that the type has no I/O
	// operations.
	if (ops->getfiletype == NULL) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FILE_TYPE_UNKNOWN;
	}
	return ops->getfiletype (handle);
}

// Gate for the operations that only files support. It sets the last error itself, so the callers
// below add nothing but their own failure value.
static gboolean
is_file_handle (WapiHandle handle)
{
	if (_wapi_handle_type (handle) == WAPI_HANDLE_FILE)
		return TRUE;
	SetLastError (ERROR_INVALID_HANDLE);
	return FALSE;
}

extern "C" gboolean
FlushFileBuffers (WapiHandle handle)
{
	return is_file_handle (handle) ? file_flush (handle) : FALSE;
}

extern "C" gboolean
SetEndOfFile (WapiHandle handle)
{
	return is_file_handle (handle) ? file_setendoffile (handle) : FALSE;
}

extern "C" guint32
SetFilePointer (WapiHandle handle, gint32 movedistance, gint32 *highmovedistance, guint32 method)
{
	return is_file_handle (handle) ? file_seek (handle, movedistance, highmovedistance, method) : INVALID_SET_FILE_POINTER;
}

extern "C" guint32
GetFileSize (WapiHandle handle, guint32 *highsize)
{
	return is_file_handle (handle) ? file_getfilesize (handle, highsize) : INVALID_FILE_SIZE;
}

extern "C" gboolean
GetFileTime (WapiHandle handle, WapiFileTime *create_time, WapiFileTime *last_access, WapiFileTime *last_write)
{
	return is_file_handle (handle) ? file_getfiletime (handle, create_time, last_access, last_write) : FALSE;
}

extern "C" gboolean
SetFileTime (WapiHandle handle, const WapiFileTime *create_time, const WapiFileTime *last_access,
        const WapiFileTime *last_write)
{
	return is_file_handle (handle) ? file_setfiletime (handle, create_time, last_access, last_write) : FALSE;
}

/* Opening. */

extern "C" void
_wapi_set_last_path_error_from_errno (const gchar *dir, const gchar *path)
{
	// Relies on errno still being that of the failed call, so callers must not free or close
	// anything in between.
	if (errno != ENOENT) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return;
	}
	gchar *dirname = dir != NULL ? orvaeg_strdup (dir) : _wapi_dirname (path);
	// ENOENT does not say which component is missing, so the directory is probed. For "/tmp/a/b"
	// the result is ERROR_FILE_NOT_FOUND if "/tmp/a" exists and ERROR_PATH_NOT_FOUND if it does
	// not.
	if (_wapi_access (dirname, F_OK) == 0)
		SetLastError (ERROR_FILE_NOT_FOUND);
	else
		SetLastError (ERROR_PATH_NOT_FOUND);
	orvaeg_g_free (dirname);
}

static guint32
convert_flags (guint32 fileaccess, guint32 createmode)
{
	guint32 flags;
	switch (fileaccess) {
	case GENERIC_READ | GENERIC_WRITE:
		flags = O_RDWR;
		break;
	case GENERIC_WRITE:
		flags = O_WRONLY;
		break;
	default:
		flags = O_RDONLY;
		break;
	}
	// The creation mode adds to the access bits: GENERIC_WRITE with CREATE_ALWAYS gives O_WRONLY |
	// O_CREAT | O_TRUNC. With CREATE_NEW, O_EXCL makes open fail if the file exists. Modes not
	// listed add nothing, so the file must already exist.
	switch (createmode) {
	case CREATE_NEW:
		flags |= O_CREAT | O_EXCL;
		break;
	case CREATE_ALWAYS:
		flags |= O_CREAT | O_TRUNC;
		break;
	case OPEN_ALWAYS:
		flags |= O_CREAT;
		break;
	case TRUNCATE_EXISTING:
		flags |= O_TRUNC;
		break;
	default:
		break;
	}
	return flags;
}

// Checks a new open against the share record of the same device and inode. TRUE with a NULL
// share_info is possible and means no record could be obtained, which CreateFile tests separately.
static gboolean
share_allows_open (struct stat *statbuf, guint32 sharemode, guint32 fileaccess, WapiFileShare **share_info)
{
	guint32 file_existing_share, file_existing_access;
	gboolean file_already_shared =
	        _wapi_handle_get_or_set_share ((guint64) statbuf->st_dev, (guint64) statbuf->st_ino, sharemode, fileaccess,
	                &file_existing_share, &file_existing_access, share_info);
	// Nobody else has the file open, so there is nothing to conflict with.
	if (!file_already_shared)
		return TRUE;

	// The check runs both ways: the existing share mode must permit the new access, and the new
	// share mode must permit the access already in use. After an open with FILE_SHARE_READ, a
	// request for GENERIC_READ | GENERIC_WRITE is refused; so is one that lacks FILE_SHARE_WRITE
	// while a writer is active.
	if (file_existing_share == 0 ||
	        (file_existing_share == FILE_SHARE_READ && fileaccess != GENERIC_READ) ||
	        (file_existing_share == FILE_SHARE_WRITE && fileaccess != GENERIC_WRITE) ||
	        ((file_existing_access & GENERIC_READ) && !(sharemode & FILE_SHARE_READ)) ||
	        ((file_existing_access & GENERIC_WRITE) && !(sharemode & FILE_SHARE_WRITE))) {
		// A refused open must not keep its hold on the record, so it is given back here and the
		// caller has nothing to release.
		_wapi_release_file_share (*share_info);
		return FALSE;
	}
	return TRUE;
}

extern "C" WapiHandle
CreateFile (const gunichar2 *name, guint32 fileaccess, guint32 sharemode, WapiSecurityAttributes *security,
        guint32 createmode, guint32 attrs, WapiHandle tmplate)
{
	(void) security;
	(void) tmplate;
	int flags = (int) convert_flags (fileaccess, createmode);
	// The close handlers have to be registered before a handle exists, and the locking setting
	// read before the first write.
	io_start ();
	// The permissions matter only if open creates the file, and the process umask is still applied
	// to them. Temporary files are kept to their owner.
	mode_t perms = (attrs & FILE_ATTRIBUTE_TEMPORARY) ? 0600 : 0666;

	if (attrs & FILE_ATTRIBUTE_ENCRYPTED) {
		SetLastError (ERROR_ENCRYPTION_FAILED);
		return INVALID_HANDLE_VALUE;
	}
	gchar *filename = name != NULL ? orva_unicode_to_external (name) : NULL;
	if (filename == NULL) {
		SetLastError (ERROR_INVALID_NAME);
		return INVALID_HANDLE_VALUE;
	}

	int fd = _wapi_open (filename, flags, perms);
	// A directory opens for reading only.
	if (fd == -1 && errno == EISDIR)
		fd = _wapi_open (filename, flags & ~(O_RDWR | O_WRONLY), perms);
	if (fd == -1) {
		// This reads both errno and filename, so it has to run before the free.
		_wapi_set_last_path_error_from_errno (NULL, filename);
		orvaeg_g_free (filename);
		return INVALID_HANDLE_VALUE;
	}
	// Handle values below _wapi_fd_reserve are set aside for descriptors, so a higher descriptor
	// number cannot serve as a handle.
	if ((guint32) fd >= _wapi_fd_reserve) {
		SetLastError (ERROR_TOO_MANY_OPEN_FILES);
		close (fd);
		orvaeg_g_free (filename);
		return INVALID_HANDLE_VALUE;
	}
	// The kernel has just issued this number, so an older record at the same slot is out of date
	// and must go before the new one is registered.
	drop_stale_record (fd);

	struct stat statbuf;
	if (fstat (fd, &statbuf) == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		close (fd);
		orvaeg_g_free (filename);
		return INVALID_HANDLE_VALUE;
	}

	WapiFileShare *share_info = NULL;
	// Up to three checks are made, with a cleanup between them, and each check fetches the share
	// record afresh.
	if (!share_allows_open (&statbuf, sharemode, fileaccess, &share_info)) {
		// Give a record left by a process that has gone a chance to disappear.
		_wapi_handle_check_share (share_info, fd);
		if (!share_allows_open (&statbuf, sharemode, fileaccess, &share_info)) {
			// The wider collection is tried only when checking this one record was not enough.
			_wapi_handle_collect ();
			if (!share_allows_open (&statbuf, sharemode, fileaccess, &share_info)) {
				SetLastError (ERROR_SHARING_VIOLATION);
				close (fd);
				orvaeg_g_free (filename);
				return INVALID_HANDLE_VALUE;
			}
		}
	}
	// The check passed but no share record came back, which is reported as running out of open
	// files.
	if (share_info == NULL) {
		SetLastError (ERROR_TOO_MANY_OPEN_FILES);
		close (fd);
		orvaeg_g_free (filename);
		return INVALID_HANDLE_VALUE;
	}

	WapiHandleType handle_type = WAPI_HANDLE_FILE;
	// The kind of file decides the operations: a FIFO gets those of a pipe, and a character device
	// such as /dev/null those of a console, which has no seek or size.
	if (S_ISFIFO (statbuf.st_mode))
		handle_type = WAPI_HANDLE_PIPE;
	else if (S_ISCHR (statbuf.st_mode))
		handle_type = WAPI_HANDLE_CONSOLE;

	// Initialised by position, so the values follow the field order of WapiHandleFile. Once
	// registration succeeds, filename and share_info belong to the record and are released by
	// close_common.
	WapiHandleFile file_handle = { filename, share_info, fd, 0, fileaccess, sharemode, attrs };
	WapiHandle handle = new_fd_handle (handle_type, fd, &file_handle);
	if (handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating file handle", "CreateFile");
		// Registration failed, so no record owns these three and they are released by hand.
		_wapi_release_file_share (share_info);
		close (fd);
		orvaeg_g_free (filename);
		SetLastError (ERROR_GEN_FAILURE);
		return INVALID_HANDLE_VALUE;
	}
	return handle;
}

/* Standard handles. */

extern "C" WapiHandle
_wapi_stdhandle_create (int fd, const gchar *name)
{
	pthread_once (&kinds_once, register_kinds);
	int flags;
	do {
		// The access rights come from how the descriptor was opened, and the same call fails if
		// the descriptor is closed.
		flags = fcntl (fd, F_GETFL);
	} while (flags == -1 && errno == EINTR);
	if (flags == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return INVALID_HANDLE_VALUE;
	}

	guint32 fileaccess;
	switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
	case O_RDONLY:
		fileaccess = GENERIC_READ;
		break;
	case O_WRONLY:
		fileaccess = GENERIC_WRITE;
		break;
	case O_RDWR:
		fileaccess = GENERIC_READ | GENERIC_WRITE;
		break;
	default:
		fileaccess = 0;
		break;
	}
	// Standard input is never writable through its handle: a terminal opened O_RDWR on descriptor
	// 0 keeps only GENERIC_READ.
	if (fd == 0)
		fileaccess &= ~GENERIC_WRITE;

	drop_stale_record (fd);
	// The name is duplicated because the record frees it on close, while GetStdHandle passes
	// string literals. With no share record, standard handles take no part in share checks.
	WapiHandleFile file_handle = { orvaeg_strdup (name), NULL, fd, 0, fileaccess, 0, 0 };
	WapiHandle handle = new_fd_handle (WAPI_HANDLE_CONSOLE, fd, &file_handle);
	if (handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating file handle", "_wapi_stdhandle_create");
		orvaeg_g_free (file_handle.filename);
		SetLastError (ERROR_GEN_FAILURE);
		return INVALID_HANDLE_VALUE;
	}
	return handle;
}

extern "C" WapiHandle
GetStdHandle (guint32 stdhandle)
{
	int fd;
	const gchar *name;
	switch (stdhandle) {
	case STD_INPUT_HANDLE:
		fd = 0;
		name = "<stdin>";
		break;
	case STD_OUTPUT_HANDLE:
		fd = 1;
		name = "<stdout>";
		break;
	case STD_ERROR_HANDLE:
		fd = 2;
		name = "<stderr>";
		break;
	default:
		SetLastError (ERROR_INVALID_PARAMETER);
		return INVALID_HANDLE_VALUE;
	}

	WapiHandle handle = GINT_TO_POINTER (fd);
	// Lookup and creation form one step under this lock; otherwise two threads could both find
	// nothing and the second would drop the first one's new record.
	int thr_ret = pthread_mutex_lock (&stdhandle_mutex);
	orvaeg_assert (thr_ret == 0);

	gpointer file_handle;
	if (_wapi_lookup_handle (handle, WAPI_HANDLE_CONSOLE, &file_handle)) {
		// An existing handle gains one reference per call, so each caller can close what it
		// received.
		_wapi_handle_ref (handle);
	} else {
		handle = _wapi_stdhandle_create (fd, name);
		// The more specific error set by _wapi_stdhandle_create is replaced here, so callers see
		// ERROR_NO_MORE_FILES for any creation failure.
		if (handle == INVALID_HANDLE_VALUE)
			SetLastError (ERROR_NO_MORE_FILES);
	}

	thr_ret = pthread_mutex_unlock (&stdhandle_mutex);
	orvaeg_assert (thr_ret == 0);
	return handle;
}

/* Pipes. */

extern "C" gboolean
CreatePipe (WapiHandle *readpipe, WapiHandle *writepipe, WapiSecurityAttributes *security, guint32 size)
{
	(void) security;
	(void) size;
	io_start ();
	int filedes [2];
	if (pipe (filedes) == -1) {
		SetLastError (_wapi_get_win32_file_error (errno));
		return FALSE;
	}
	// Both ends must fit into the descriptor range; if either does not, the whole pipe is given
	// up.
	if ((guint32) filedes [0] >= _wapi_fd_reserve || (guint32) filedes [1] >= _wapi_fd_reserve) {
		SetLastError (ERROR_TOO_MANY_OPEN_FILES);
		close (filedes [0]);
		close (filedes [1]);
		return FALSE;
	}
	// Both slots are cleared before either end is registered, so each new record finds its slot
	// free.
	drop_stale_record (filedes [0]);
	drop_stale_record (filedes [1]);

	// A pipe end has no name and no share record, and its access is one-way: writing to the read
	// end fails with ERROR_ACCESS_DENIED before the descriptor is used.
	WapiHandleFile pipe_read_handle = { NULL, NULL, filedes [0], 0, GENERIC_READ, 0, 0 };
	WapiHandle read_handle = new_fd_handle (WAPI_HANDLE_PIPE, filedes [0], &pipe_read_handle);
	if (read_handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating pipe read handle", "CreatePipe");
		// No record owns either descriptor yet, so both are closed directly.
		close (filedes [0]);
		close (filedes [1]);
		SetLastError (ERROR_GEN_FAILURE);
		return FALSE;
	}
	WapiHandleFile pipe_write_handle = { NULL, NULL, filedes [1], 0, GENERIC_WRITE, 0, 0 };
	WapiHandle write_handle = new_fd_handle (WAPI_HANDLE_PIPE, filedes [1], &pipe_write_handle);
	if (write_handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating pipe write handle", "CreatePipe");
		// Releasing the read handle closes its descriptor.
		_wapi_handle_unref (read_handle);
		// The write end never got a record, so its descriptor still has to be closed here.
		close (filedes [1]);
		SetLastError (ERROR_GEN_FAILURE);
		return FALSE;
	}
	*readpipe = read_handle;
	*writepipe = write_handle;
	return TRUE;
}

/* Details for the handle dump. */

static void
file_details_common (gpointer data)
{
	WapiHandleFile *file = (WapiHandleFile *) data;
	// Rights print as letters, with a dot for each one missing: read and write access without
	// execute shows as "RW.". The name may be NULL, as for pipes, and then prints as blanks.
	orvaeg_g_print ("[%20s] acc: %c%c%c, shr: %c%c%c, attrs: %5u", file->filename ? file->filename : "",
	        file->fileaccess & GENERIC_READ ? 'R' : '.', file->fileaccess & GENERIC_WRITE ? 'W' : '.',
	        file->fileaccess & GENERIC_EXECUTE ? 'X' : '.', file->sharemode & FILE_SHARE_READ ? 'R' : '.',
	        file->sharemode & FILE_SHARE_WRITE ? 'W' : '.', file->sharemode & FILE_SHARE_DELETE ? 'D' : '.',
	        file->attrs);
}

extern "C" void
_wapi_file_details (gpointer data)
{
	file_details_common (data);
}

extern "C" void
_wapi_console_details (gpointer data)
{
	file_details_common (data);
}

extern "C" void
_wapi_pipe_details (gpointer data)
{
	file_details_common (data);
}
