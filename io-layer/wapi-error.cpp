// Per-thread last error and the maps from errno values to Win32 and Winsock codes.
#include <errno.h>
#include <pthread.h>

#include "wapi-handles-private.h"

// Keeps one last-error code per thread and translates errno values into the codes that callers of
// the Win32 and Winsock layers expect. The code sits in a pthread key made on first use, so
// reading, writing and cleanup all pass through the same once-guard before touching the key. After
// _wapi_has_shut_down is set, reads give 0 and writes are dropped, since the key may already be
// deleted. The two translators only return a code and leave storing it to their caller.
static pthread_key_t error_key;
static OrvaOnce error_key_once = ORVA_ONCE_INIT;

static void
error_init (void)
{
	// No destructor is needed: the slot holds an integer packed into the pointer, not allocated
	// memory.
	int ret = pthread_key_create (&error_key, NULL);
	orvaeg_assert (ret == 0);
}

extern "C" void
_wapi_error_cleanup (void)
{
	// Makes sure the key exists even if no thread ever stored an error; deleting a key that was
	// never created would be invalid.
	orva_once (&error_key_once, error_init);
	int ret = pthread_key_delete (error_key);
	orvaeg_assert (ret == 0);
}

extern "C" guint32
GetLastError (void)
{
	// The key is gone once the layer has shut down.
	if (_wapi_has_shut_down)
		return 0;
	orva_once (&error_key_once, error_init);
	// A thread that has stored nothing reads a null pointer, which converts to 0.
	return GPOINTER_TO_UINT (pthread_getspecific (error_key));
}

extern "C" void
SetLastError (guint32 code)
{
	if (_wapi_has_shut_down)
		return;
	orva_once (&error_key_once, error_init);
	int ret = pthread_setspecific (error_key, GUINT_TO_POINTER (code));
	orvaeg_assert (ret == 0);
}

// Several errno values share one result, so the mapping can't be reversed: EPERM, EACCES and EROFS
// all become ERROR_ACCESS_DENIED. Values without a case are logged and become ERROR_GEN_FAILURE.
extern "C" guint32
_wapi_get_win32_file_error (gint32 error)
{
	switch (error) {
	case EPERM:
	case EACCES:
	case EROFS:
		return ERROR_ACCESS_DENIED;
	case ENOENT:
	case ENOTDIR:
		return ERROR_FILE_NOT_FOUND;
	case EINTR:
	case EINPROGRESS:
		return ERROR_IO_PENDING;
	case EIO:
	case EBADF:
		return ERROR_INVALID_HANDLE;
	case ENOEXEC:
		return ERROR_BAD_FORMAT;
	case EBUSY:
		return ERROR_LOCK_VIOLATION;
	case EEXIST:
		return ERROR_FILE_EXISTS;
	case EISDIR:
		return ERROR_CANNOT_MAKE;
	case EINVAL:
	case ESPIPE:
		return ERROR_SEEK;
	case ENFILE:
	case EMFILE:
		return ERROR_TOO_MANY_OPEN_FILES;
	case ENOSPC:
		return ERROR_HANDLE_DISK_FULL;
	case EPIPE:
		return ERROR_WRITE_FAULT;
	case EAGAIN:
		return ERROR_SHARING_VIOLATION;
	case ENAMETOOLONG:
		return ERROR_FILENAME_EXCED_RANGE;
	case ENOTEMPTY:
		return ERROR_DIR_NOT_EMPTY;
	case ENOSYS:
		return ERROR_NOT_SUPPORTED;
	default:
		orvaeg_message ("Unknown errno: %s\n", orvaeg_g_strerror (error));
		return ERROR_GEN_FAILURE;
	}
}

extern "C" gint32
errno_to_WSA (gint32 saved_errno, const gchar *function_name)
{
	switch (saved_errno) {
	case 0:
		return 0;
	case EACCES:
	case EPERM:
		return WSAEACCES;
	// Connecting to a Unix-domain socket whose path does not exist fails with ENOENT, which this
	// groups with a refused connection.
	case ECONNREFUSED:
	case ENOENT:
		return WSAECONNREFUSED;
	case EINTR:
		return WSAEINTR;
	case EBADF:
	case ENOTTY:
	case ENOTSOCK:
		return WSAENOTSOCK;
	case ENOMEM:
	case ENOBUFS:
		return WSAENOBUFS;
	case EFAULT:
		return WSAEFAULT;
	case ENODEV:
	case ENETDOWN:
	case ECONNABORTED:
	case ENOSR:
		return WSAENETDOWN;
	case EINVAL:
		return WSAEINVAL;
	case EMFILE:
		return WSAEMFILE;
	case EPIPE:
		return WSAESHUTDOWN;
	case EAGAIN:
		return WSAEWOULDBLOCK;
	case EINPROGRESS:
		return WSAEINPROGRESS;
	case EALREADY:
		return WSAEALREADY;
	case EDESTADDRREQ:
		return WSAEDESTADDRREQ;
	case EMSGSIZE:
		return WSAEMSGSIZE;
	case ENOPROTOOPT:
		return WSAENOPROTOOPT;
	case EPROTONOSUPPORT:
		return WSAEPROTONOSUPPORT;
	case ESOCKTNOSUPPORT:
		return WSAESOCKTNOSUPPORT;
	case EOPNOTSUPP:
		return WSAEOPNOTSUPP;
	case EAFNOSUPPORT:
		return WSAEAFNOSUPPORT;
	case EADDRINUSE:
		return WSAEADDRINUSE;
	case EADDRNOTAVAIL:
		return WSAEADDRNOTAVAIL;
	case ENETUNREACH:
		return WSAENETUNREACH;
	case ECONNRESET:
		return WSAECONNRESET;
	case EISCONN:
		return WSAEISCONN;
	case ENOTCONN:
		return WSAENOTCONN;
	case ETIMEDOUT:
		return WSAETIMEDOUT;
	case EHOSTDOWN:
		return WSAEHOSTDOWN;
	case EHOSTUNREACH:
		return WSAEHOSTUNREACH;
	default: {
		// The system text is in the locale's encoding; the log wants UTF-8.
		const char *msg = orvaeg_g_strerror (saved_errno);
		gchar *utf8 = orvaeg_g_locale_to_utf8 (msg, -1, NULL, NULL, NULL);
		orvaeg_warning ("%s: Need to translate %d [%s] into winsock error",
		        function_name ? function_name : "errno_to_WSA", saved_errno, utf8 ? utf8 : msg);
		// Freed only after the warning, which may print it; when the conversion failed, the raw
		// text was printed instead.
		orvaeg_g_free (utf8);
		return WSASYSCALLFAILURE;
	}
	}
}
