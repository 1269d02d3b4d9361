// The Win32 emulation layer: handles, last error, synchronisation objects, waits, thread
// handles, sleep and time. Functions keep their Win32 names; internals start with _wapi_.
#pragma once

#include <sys/time.h>
#include <time.h>

#include "orvaeg/orvaeg.h"
// WapiHandle: a pointer-sized handle value of which only the low 32 bits are used.
#include "wapi-thread-handle-services.h"

// Declares a C interface with Win32 semantics for code written against those calls. A caller gets
// a WapiHandle from a create or open function, passes it to the signalling and wait functions, and
// gives it up with CloseHandle. Failure details travel beside the return value as the last error,
// with two maps turning errno values into Win32 or Winsock codes. Times come as split 64-bit
// counts, and time-outs are in milliseconds.
ORVAEG_BEGIN_DECLS

#define INVALID_HANDLE_VALUE ((WapiHandle) (intptr_t) -1)
#define INTERRUPTION_REQUESTED_HANDLE ((WapiHandle) (intptr_t) -2)

typedef struct {
	guint32 nLength;
	gpointer lpSecurityDescriptor;
	gboolean bInheritHandle;
} WapiSecurityAttributes;

// Wait results and time-outs.
#define WAIT_OBJECT_0 0u
// Win32 adds the index of the handle to the base, so abandoned mutex 3 gives 0x83. With at most 64
// handles the indices end at 63: signalled results cover 0 to 0x3F and abandoned ones 0x80 to
// 0xBF, just below WAIT_IO_COMPLETION.
#define WAIT_ABANDONED_0 0x80u
#define WAIT_IO_COMPLETION 0xC0u
#define WAIT_TIMEOUT 0x102u
#define WAIT_FAILED 0xFFFFFFFFu
// Same bits as WAIT_FAILED, but this is an argument and that a result. The longest finite time-out
// is therefore 0xFFFFFFFE milliseconds, about 49.7 days.
#define INFINITE 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// Win32 error codes.
enum {
	// The numbers are fixed by Win32, so they are written out; a new entry needs its published
	// value, not the next free one.
	ERROR_SUCCESS = 0,
	ERROR_FILE_NOT_FOUND = 2,
	ERROR_PATH_NOT_FOUND = 3,
	ERROR_TOO_MANY_OPEN_FILES = 4,
	ERROR_ACCESS_DENIED = 5,
	ERROR_INVALID_HANDLE = 6,
	ERROR_BAD_FORMAT = 11,
	ERROR_SEEK = 25,
	ERROR_WRITE_FAULT = 29,
	ERROR_GEN_FAILURE = 31,
	ERROR_SHARING_VIOLATION = 32,
	ERROR_LOCK_VIOLATION = 33,
	ERROR_HANDLE_DISK_FULL = 39,
	ERROR_NOT_SUPPORTED = 50,
	ERROR_FILE_EXISTS = 80,
	ERROR_CANNOT_MAKE = 82,
	ERROR_INVALID_PARAMETER = 87,
	ERROR_DIR_NOT_EMPTY = 145,
	ERROR_ALREADY_EXISTS = 183,
	ERROR_FILENAME_EXCED_RANGE = 206,
	ERROR_IO_PENDING = 997,
};

// Winsock error codes.
enum {
	// Many of these are 10000 plus the BSD errno, such as 35 for EWOULDBLOCK giving 10035. Other
	// systems number errno differently, so adding 10000 to the local value is no substitute for
	// errno_to_WSA.
	WSAEINTR = 10004,
	WSAEACCES = 10013,
	WSAEFAULT = 10014,
	WSAEINVAL = 10022,
	WSAEMFILE = 10024,
	WSAEWOULDBLOCK = 10035,
	WSAEINPROGRESS = 10036,
	WSAEALREADY = 10037,
	WSAENOTSOCK = 10038,
	WSAEDESTADDRREQ = 10039,
	WSAEMSGSIZE = 10040,
	WSAENOPROTOOPT = 10042,
	WSAEPROTONOSUPPORT = 10043,
	WSAESOCKTNOSUPPORT = 10044,
	WSAEOPNOTSUPP = 10045,
	WSAEAFNOSUPPORT = 10047,
	WSAEADDRINUSE = 10048,
	WSAEADDRNOTAVAIL = 10049,
	WSAENETDOWN = 10050,
	WSAENETUNREACH = 10051,
	WSAECONNABORTED = 10053,
	WSAECONNRESET = 10054,
	WSAENOBUFS = 10055,
	WSAEISCONN = 10056,
	WSAENOTCONN = 10057,
	WSAESHUTDOWN = 10058,
	WSAETIMEDOUT = 10060,
	WSAECONNREFUSED = 10061,
	WSAEHOSTDOWN = 10064,
	WSAEHOSTUNREACH = 10065,
	WSASYSCALLFAILURE = 10107,
};

// Start and end of the layer.
void wapi_init (void);
void wapi_cleanup (void);

// Last error and errno maps.
guint32 GetLastError (void);
void SetLastError (guint32 code);
guint32 _wapi_get_win32_file_error (gint32 error);
// Takes a saved value because later library calls may overwrite errno; copy it right after the
// failing call.
gint32 errno_to_WSA (gint32 saved_errno, const gchar *function_name);

// Time: 100-nanosecond units since 1601-01-01, low word first.
typedef struct {
	// Two 32-bit words need only 4-byte alignment, so join them by shifting rather than by casting
	// the address to a 64-bit pointer. 1970-01-01 is 0x019DB1DED53E8000: high word 0x019DB1DE, low
	// word 0xD53E8000.
	guint32 dwLowDateTime;
	guint32 dwHighDateTime;
} WapiFileTime;

void _wapi_time_t_to_filetime (time_t timeval, WapiFileTime *filetime);
void _wapi_timeval_to_filetime (struct timeval *tv, WapiFileTime *filetime);
void _wapi_guint64_to_filetime (guint64 ticks, WapiFileTime *filetime);
gboolean QueryPerformanceCounter (gint64 *count);
gboolean QueryPerformanceFrequency (gint64 *freq);
// A 32-bit millisecond count wraps after about 49.7 days. Compare by unsigned subtraction: from
// 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
guint32 GetTickCount (void);
gboolean ImpersonateLoggedOnUser (gpointer handle);
gboolean RevertToSelf (void);

// Handles.
gboolean CloseHandle (WapiHandle handle);
gboolean DuplicateHandle (WapiHandle srcprocess, WapiHandle src, WapiHandle targetprocess, WapiHandle *target,
        guint32 access, gboolean inherit, guint32 options);

// Events, mutexes and semaphores. Names are NUL-terminated UTF-16 or NULL.
WapiHandle OrvaCreateEvent (WapiSecurityAttributes *security, gboolean manual, gboolean initial,
        const gunichar2 *name);
gboolean SetEvent (WapiHandle handle);
gboolean ResetEvent (WapiHandle handle);
gboolean PulseEvent (WapiHandle handle);
WapiHandle OpenEvent (guint32 access, gboolean inherit, const gunichar2 *name);

WapiHandle CreateMutex (WapiSecurityAttributes *security, gboolean owned, const gunichar2 *name);
gboolean ReleaseMutex (WapiHandle handle);
WapiHandle OpenMutex (guint32 access, gboolean inherit, const gunichar2 *name);

WapiHandle CreateSemaphore (WapiSecurityAttributes *security, gint32 initial, gint32 max, const gunichar2 *name);
gboolean ReleaseSemaphore (WapiHandle handle, gint32 count, gint32 *prevcount);
WapiHandle OpenSemaphore (guint32 access, gboolean inherit, const gunichar2 *name);

// Waits.
guint32 WaitForSingleObjectEx (WapiHandle handle, guint32 timeout, gboolean alertable);
guint32 WaitForSingleObject (WapiHandle handle, guint32 timeout);
guint32 WaitForMultipleObjectsEx (guint32 numobjects, WapiHandle *handles, gboolean waitall, guint32 timeout,
        gboolean alertable);
guint32 WaitForMultipleObjects (guint32 numobjects, WapiHandle *handles, gboolean waitall, guint32 timeout);
guint32 SignalObjectAndWait (WapiHandle signal_handle, WapiHandle wait, guint32 timeout, gboolean alertable);
guint32 WaitForInputIdle (WapiHandle handle, guint32 timeout);

// Thread handles, interruption and sleep.
WapiHandle wapi_get_current_thread_handle (void);
gsize GetCurrentThreadId (void);
char *wapi_current_thread_desc (void);
void wapi_interrupt_thread (WapiHandle thread_handle);
WapiHandle wapi_prepare_interrupt_thread (WapiHandle thread_handle);
void wapi_finish_interrupt_thread (WapiHandle wait_handle);
void wapi_self_interrupt (void);
void wapi_clear_interruption (void);
gboolean wapi_thread_set_wait_handle (WapiHandle handle);
void wapi_thread_clear_wait_handle (WapiHandle handle);
void Sleep (guint32 ms);
guint32 SleepEx (guint32 ms, gboolean alertable);

ORVAEG_END_DECLS
