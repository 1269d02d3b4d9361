// Files, consoles, pipes, directory searches and file-system calls of the Win32 layer. Names are
// NUL-terminated UTF-16; handles of files, consoles and pipes equal their descriptors.
#pragma once

#include "wapi.h"

// Gives callers C declarations for a Win32-style file API, with the flag values and records its
// calls exchange. A handle from CreateFile, CreatePipe or GetStdHandle goes into the read, write,
// seek, size, time and lock calls, while a directory search has its own handle, passed from
// FindFirstFile to FindNextFile and then FindClose. Calls that work on names take paths and need
// no open handle. Most report success as a gboolean, but some return a value whose failure marker
// has to be compared first.
ORVAEG_BEGIN_DECLS

// Access masks.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

// Share modes.
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

// Attributes and flags.
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ENCRYPTED 0x40u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_TEMPORARY 0x100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define FILE_ATTRIBUTE_ORVA_EXECUTABLE 0x80000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// File types.
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u

// Seek methods and failure values.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Standard handles.
#define STD_INPUT_HANDLE ((guint32) -10)
#define STD_OUTPUT_HANDLE ((guint32) -11)
#define STD_ERROR_HANDLE ((guint32) -12)

// Drive types.
#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

// Error codes of the file layer beyond the common ones.
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NO_MORE_FILES 18
#define ERROR_INVALID_NAME 123
#define ERROR_DIRECTORY 267
#define ERROR_ENCRYPTION_FAILED 6000

typedef struct {
	// A mask of FILE_ATTRIBUTE_ bits, so test single bits: a hidden directory is 0x2 | 0x10 = 0x12
	// and equals neither constant.
	guint32 dwFileAttributes;
	WapiFileTime ftCreationTime;
	WapiFileTime ftLastAccessTime;
	WapiFileTime ftLastWriteTime;
	// The size is split into 32-bit halves, high half first: 5 GiB is 0x140000000, so this holds 1
	// and the low half 0x40000000. Widen the high half to 64 bits before shifting it.
	guint32 nFileSizeHigh;
	guint32 nFileSizeLow;
	guint32 dwReserved0;
	guint32 dwReserved1;
	// Room for 259 UTF-16 units and the terminating NUL; characters outside the basic plane take
	// two units each.
	gunichar2 cFileName [260];
	gunichar2 cAlternateFileName [14];
} WapiFindData;

// Holds the same six leading fields as WapiFindData, in the same order, but no names, since the
// caller already supplied the path.
typedef struct {
	guint32 dwFileAttributes;
	WapiFileTime ftCreationTime;
	WapiFileTime ftLastAccessTime;
	WapiFileTime ftLastWriteTime;
	guint32 nFileSizeHigh;
	guint32 nFileSizeLow;
} WapiFileAttributesData;

typedef struct {
	guint16 wYear;
	guint16 wMonth;
	// Counts from Sunday as 0, unlike wMonth, which counts from 1, and it sits between month and
	// day, so positional initialisers must allow for it.
	guint16 wDayOfWeek;
	guint16 wDay;
	guint16 wHour;
	guint16 wMinute;
	guint16 wSecond;
	guint16 wMilliseconds;
} WapiSystemTime;

// Handles of files, consoles and pipes.
WapiHandle CreateFile (const gunichar2 *name, guint32 fileaccess, guint32 sharemode,
        WapiSecurityAttributes *security, guint32 createmode, guint32 attrs, WapiHandle tmplate);
// At the end of a file the call succeeds with zero bytes read, so loops must check the count as
// well as the result.
gboolean ReadFile (WapiHandle handle, gpointer buffer, guint32 numbytes, guint32 *bytesread, gpointer overlapped);
gboolean WriteFile (WapiHandle handle, gconstpointer buffer, guint32 numbytes, guint32 *byteswritten,
        gpointer overlapped);
guint32 GetFileType (WapiHandle handle);
gboolean FlushFileBuffers (WapiHandle handle);
gboolean SetEndOfFile (WapiHandle handle);
// Returns the low half of the new position. 0xFFFFFFFF can be a real low half, so with
// highmovedistance in use only the last error tells it from INVALID_SET_FILE_POINTER.
guint32 SetFilePointer (WapiHandle handle, gint32 movedistance, gint32 *highmovedistance, guint32 method);
guint32 GetFileSize (WapiHandle handle, guint32 *highsize);
gboolean GetFileTime (WapiHandle handle, WapiFileTime *create_time, WapiFileTime *last_access,
        WapiFileTime *last_write);
gboolean SetFileTime (WapiHandle handle, const WapiFileTime *create_time, const WapiFileTime *last_access,
        const WapiFileTime *last_write);
// Since handles equal descriptors, standard input on descriptor 0 compares equal to NULL; a NULL
// test therefore cannot mean failure here.
WapiHandle GetStdHandle (guint32 stdhandle);
gboolean CreatePipe (WapiHandle *readpipe, WapiHandle *writepipe, WapiSecurityAttributes *security, guint32 size);
// Offset and length are 64-bit values passed as halves, low half first, the reverse of the order
// in the records above.
gboolean LockFile (WapiHandle handle, guint32 offset_low, guint32 offset_high, guint32 length_low,
        guint32 length_high);
gboolean UnlockFile (WapiHandle handle, guint32 offset_low, guint32 offset_high, guint32 length_low,
        guint32 length_high);

// Directory searches.
WapiHandle FindFirstFile (const gunichar2 *pattern, WapiFindData *find_data);
// The normal end of a search is also a FALSE result, told from a real failure by
// ERROR_NO_MORE_FILES.
gboolean FindNextFile (WapiHandle handle, WapiFindData *find_data);
gboolean FindClose (WapiHandle handle);

// Operations on names.
gboolean DeleteFile (const gunichar2 *name);
gboolean MoveFile (const gunichar2 *name, const gunichar2 *dest_name);
gboolean CopyFile (const gunichar2 *name, const gunichar2 *dest_name, gboolean fail_if_exists);
gboolean ReplaceFile (const gunichar2 *replaced_name, const gunichar2 *replacement_name,
        const gunichar2 *backup_name, guint32 flags, gpointer exclude, gpointer reserved);
// Compare with INVALID_FILE_ATTRIBUTES before testing bits: it has all of them set, so a failed
// call would otherwise look like a directory.
guint32 GetFileAttributes (const gunichar2 *name);
gboolean GetFileAttributesEx (const gunichar2 *name, guint32 level, gpointer info);
gboolean SetFileAttributes (const gunichar2 *name, guint32 attrs);
gboolean CreateDirectory (const gunichar2 *name, WapiSecurityAttributes *security);
gboolean RemoveDirectory (const gunichar2 *name);
guint32 GetCurrentDirectory (guint32 length, gunichar2 *buffer);
gboolean SetCurrentDirectory (const gunichar2 *path);
guint32 GetTempPath (guint32 len, gunichar2 *buf);
gint32 GetLogicalDriveStrings (guint32 len, gunichar2 *buf);
gboolean GetDiskFreeSpaceEx (const gunichar2 *path_name, guint64 *free_bytes_avail, guint64 *total_number_of_bytes,
        guint64 *total_number_of_free_bytes);
guint32 GetDriveType (const gunichar2 *root_path_name);
gboolean GetVolumeInformation (const gunichar2 *path, gunichar2 *volumename, gint volumesize, gint *outserial,
        gint *maxcomp, gint *fsflags, gunichar2 *fsbuffer, gint fsbuffersize);
gboolean FileTimeToSystemTime (const WapiFileTime *file_time, WapiSystemTime *system_time);

ORVAEG_END_DECLS
