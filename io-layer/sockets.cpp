// Winsock semantics over BSD sockets. Blocking calls are retried when a signal interrupts them,
// unless the thread has an interruption pending: that is how a blocked socket call is aborted.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sockets-private.h"
#include "sockets.h"

// Offers Winsock calls on top of POSIX sockets, with the descriptor number itself serving as the
// handle. WSAStartup and WSACleanup keep this count, and most calls go through check_socket, which
// refuses them while it is 0. They then make the system call and turn a failing errno into a
// Winsock code in the last error. A record per handle remembers how the socket was made, its last
// connect error and whether receiving is still open; accept, getsockopt, the receive calls and
// wapi_disconnectex rely on it. Closing drops a handle reference, and socket_close does the work
// on the descriptor.
static gint32 startup_count = 0;
// TRUE while WSACleanup walks the sockets. The count is already 0 by then, and without this flag
// socket_close would refuse to close them.
static gboolean in_cleanup = FALSE;
static pthread_once_t socket_ops_once = PTHREAD_ONCE_INIT;

// Declared ahead because the operations table below needs its address.
static void socket_close (WapiHandle handle, gpointer data);

WapiHandleOps _wapi_socket_ops = {
	socket_close, // close
	NULL, // signal
	NULL, // own
	NULL, // is_owned
	NULL, // special_wait
	NULL, // prewait
};

// Run through pthread_once by _wapi_socket. A slot that is already filled is left as it is.
static void
socket_ops_init (void)
{
	// The handle table's operations slot for this kind.
	if (handle_ops [WAPI_HANDLE_SOCKET] == NULL)
		handle_ops [WAPI_HANDLE_SOCKET] = &_wapi_socket_ops;
}

// Evaluates expr again on every round, so it must hold nothing but the call itself: an increment
// in an argument would be repeated. With an interruption pending the macro gives up and yields -1,
// which the callers report as an error.
#define RETRY(expr) \
	({ \
		__typeof__ (expr) _r; \
		do { \
			_r = (expr); \
		} while (_r == -1 && errno == EINTR && !_wapi_thread_cur_apc_pending ()); \
		_r; \
	})

static void
set_wsa_error (const char *name)
{
	// Reads errno, so it has to run before any other call that may change it, such as the close on
	// an error path.
	SetLastError ((guint32) errno_to_WSA (errno, name));
}

// The start and kind checks every call makes; FALSE with the last error set.
static gboolean
check_socket (guint32 fd)
{
	// Tested before the handle, so a call made before WSAStartup gets WSANOTINITIALISED even when
	// its handle is bad too.
	if (startup_count == 0) {
		SetLastError (WSANOTINITIALISED);
		return FALSE;
	}
	if (_wapi_handle_type (GUINT_TO_POINTER (fd)) != WAPI_HANDLE_SOCKET) {
		SetLastError (WSAENOTSOCK);
		return FALSE;
	}
	return TRUE;
}

// Returns NULL without setting the last error; the caller decides what to report. Callers write
// saved_error and still_readable through the pointer and count on later lookups seeing the change,
// so it must point to the shared record, not to a copy.
static struct _WapiHandle_socket *
lookup_socket (guint32 fd)
{
	gpointer data = NULL;
	if (!_wapi_lookup_handle (GUINT_TO_POINTER (fd), WAPI_HANDLE_SOCKET, &data))
		return NULL;
	return (struct _WapiHandle_socket *) data;
}

// Registers fd as a Socket handle; the table copies a whole record's worth of kind data.
static gboolean
register_socket (int fd, int domain, int type, int protocol)
{
	// The plain struct may be smaller than _WAPI_HANDLE_DATA_SIZE, and copying a whole record from
	// it would read past its end. The union supplies the full size, and the memset keeps stray
	// stack bytes out of the table.
	union {
		struct _WapiHandle_socket socket;
		guint8 bytes [_WAPI_HANDLE_DATA_SIZE];
	} data;
	memset (&data, 0, sizeof (data));
	data.socket.domain = domain;
	data.socket.type = type;
	data.socket.protocol = protocol;
	data.socket.saved_error = 0;
	data.socket.still_readable = 1;
	return _wapi_handle_new_fd (WAPI_HANDLE_SOCKET, fd, &data) != INVALID_HANDLE_VALUE;
}

/* Start and end. */

extern "C" int
WSAStartup (guint32 requested, WapiWSAData *data)
{
	// Errors of this call are returned directly and not through the last error, as Winsock
	// specifies for WSAStartup.
	if (data == NULL)
		return WSAEFAULT;
	// The major version is in the low byte.
	if ((requested & 0xFFFF) < 2)
		return WSAVERNOTSUPPORTED;
	// Counted only after the checks, so a refused start needs no matching WSACleanup.
	startup_count++;
	guint16 req = (guint16) requested;
	data->wVersion = req < 0x0202 ? req : 0x0202;
	data->wHighVersion = 0x0202;
	// strncpy writes no terminator when the text fills the whole length, hence the explicit 0
	// afterwards. That index requires the array to have WSADESCRIPTION_LEN + 1 bytes.
	strncpy (data->szDescription, "WAPI", WSADESCRIPTION_LEN);
	data->szDescription [WSADESCRIPTION_LEN] = 0;
	strncpy (data->szSystemStatus, "groovy", WSASYS_STATUS_LEN);
	data->szSystemStatus [WSASYS_STATUS_LEN] = 0;
	return 0;
}

// Runs the socket's close operation directly instead of dropping a reference, so a socket is
// closed even if somebody still holds its handle.
static gboolean
cleanup_close (WapiHandle handle, gpointer user_data)
{
	(void) user_data;
	gpointer data = NULL;
	if (_wapi_lookup_handle (handle, WAPI_HANDLE_SOCKET, &data))
		_wapi_handle_ops_close (handle, data);
	return FALSE;
}

// Starts and cleanups pair up. After two starts the first cleanup only takes the count from 2 to 1
// and leaves the sockets open; the second reaches 0 and closes every socket handle still
// registered.
extern "C" int
WSACleanup (void)
{
	// An unmatched cleanup must not leave the count negative: the next start would not count.
	if (startup_count <= 0) {
		SetLastError (WSANOTINITIALISED);
		return SOCKET_ERROR;
	}
	if (--startup_count == 0) {
		in_cleanup = TRUE;
		_wapi_handle_foreach (WAPI_HANDLE_SOCKET, cleanup_close, NULL);
		in_cleanup = FALSE;
	}
	return 0;
}

// Socket errors share the one last-error value with the other calls of this layer, so read it
// before making another call that may set it.
extern "C" void
WSASetLastError (int error)
{
	SetLastError ((guint32) error);
}

extern "C" int
WSAGetLastError (void)
{
	return (int) GetLastError ();
}

// Only gives back a reference; the descriptor is closed by socket_close once the handle table lets
// the handle go. The 0 therefore says nothing about whether close itself succeeded.
extern "C" int
closesocket (guint32 handle)
{
	if (!check_socket (handle))
		return SOCKET_ERROR;
	_wapi_handle_unref (GUINT_TO_POINTER (handle));
	return 0;
}

// The close operation of socket handles, reached through the operations table. It accepts a NULL
// record, and outside WSACleanup it needs a started library.
static void
socket_close (WapiHandle handle, gpointer data)
{
	struct _WapiHandle_socket *socket_handle = (struct _WapiHandle_socket *) data;
	int fd = GPOINTER_TO_INT (handle);

	if (startup_count == 0 && !in_cleanup) {
		SetLastError (WSANOTINITIALISED);
		return;
	}
	// On Linux close alone doesn't wake a thread blocked in a receive on this descriptor; shutting
	// down the receive side does. The result is ignored because an unconnected socket fails here
	// with ENOTCONN, which is harmless.
	shutdown (fd, SHUT_RD);
	// Never retried: after EINTR the descriptor is already released, and a second close could
	// hit a descriptor another thread has just opened.
	int ret = close (fd);
	// During WSACleanup no caller is waiting for the result of one particular socket, so the last
	// error is left alone.
	if (ret == -1 && !in_cleanup)
		set_wsa_error ("socket_close");
	if (!in_cleanup && socket_handle)
		socket_handle->saved_error = 0;
}

/* Creation and connection. */

extern "C" int
_wapi_socket (int domain, int type, int protocol)
{
	// Must come before the first handle is registered, since the table finds the close operation
	// through this slot.
	pthread_once (&socket_ops_once, socket_ops_init);

	int fd = socket (domain, type, protocol);
	if (fd == -1 && domain == AF_INET && type == SOCK_RAW && protocol == 0) {
		// Retry with IP in IP, which raw sockets here accept.
		protocol = 4;
		// The replaced protocol is also what gets registered below, so wapi_disconnectex later
		// recreates the same kind of socket.
		fd = socket (domain, type, protocol);
	}
	if (fd == -1) {
		set_wsa_error ("socket");
		return -1;
	}
	// The descriptor doubles as the handle number, so it has to lie in the range below
	// _wapi_fd_reserve. A larger one is closed again and reported as a failure.
	if ((guint32) fd >= _wapi_fd_reserve) {
		SetLastError (WSASYSCALLFAILURE);
		close (fd);
		return -1;
	}
	// Linux refuses to bind to a port whose old connections are still in TIME_WAIT unless this is
	// set, whereas Windows programs expect to rebind at once.
	int on = 1;
	if (setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on)) == -1) {
		// The error is recorded before close, which could overwrite errno.
		set_wsa_error ("socket");
		close (fd);
		return -1;
	}
	if (!register_socket (fd, domain, type, protocol)) {
		orvaeg_warning ("%s: error creating socket handle", "_wapi_socket");
		SetLastError (WSASYSCALLFAILURE);
		close (fd);
		return -1;
	}
	return fd;
}

extern "C" guint32
_wapi_accept (guint32 fd, struct sockaddr *addr, socklen_t *addrlen)
{
	if (!check_socket (fd))
		return INVALID_SOCKET_VALUE;
	// addr may be NULL when the peer's address isn't wanted. If it is given, a length of at least
	// 16 must come with it; 15 already fails with WSAEFAULT.
	if (addr != NULL && (addrlen == NULL || *addrlen < 16)) {
		SetLastError (WSAEFAULT);
		return INVALID_SOCKET_VALUE;
	}
	struct _WapiHandle_socket *listener = lookup_socket (fd);
	if (listener == NULL) {
		orvaeg_warning ("%s: error looking up socket handle %p", "_wapi_accept", GUINT_TO_POINTER (fd));
		SetLastError (WSAENOTSOCK);
		return INVALID_SOCKET_VALUE;
	}
	// Copied out before the wait: accept can block for long, and another thread may close the
	// listener and release its record meanwhile.
	int domain = listener->domain, type = listener->type, protocol = listener->protocol;
	int new_fd = RETRY (accept ((int) fd, addr, addrlen));
	if (new_fd == -1) {
		set_wsa_error ("accept");
		return INVALID_SOCKET_VALUE;
	}
	if ((guint32) new_fd >= _wapi_fd_reserve) {
		SetLastError (WSASYSCALLFAILURE);
		close (new_fd);
		return INVALID_SOCKET_VALUE;
	}
	// The new socket inherits the listener's domain, type and protocol but starts with its own
	// clean error and an open receive direction.
	if (!register_socket (new_fd, domain, type, protocol)) {
		orvaeg_warning ("%s: error creating socket handle", "_wapi_accept");
		SetLastError (ERROR_GEN_FAILURE);
		close (new_fd);
		return INVALID_SOCKET_VALUE;
	}
	return (guint32) new_fd;
}

extern "C" int
_wapi_bind (guint32 fd, struct sockaddr *my_addr, socklen_t addrlen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	if (bind ((int) fd, my_addr, addrlen) == -1) {
		set_wsa_error ("bind");
		return SOCKET_ERROR;
	}
	return 0;
}

extern "C" int
_wapi_listen (guint32 fd, int backlog)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	if (listen ((int) fd, backlog) == -1) {
		set_wsa_error ("listen");
		return SOCKET_ERROR;
	}
	return 0;
}

extern "C" int
_wapi_getpeername (guint32 fd, struct sockaddr *name, socklen_t *namelen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	int ret = getpeername ((int) fd, name, namelen);
	if (ret == -1) {
		set_wsa_error ("getpeername");
		return SOCKET_ERROR;
	}
	return ret;
}

extern "C" int
_wapi_getsockname (guint32 fd, struct sockaddr *name, socklen_t *namelen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	int ret = getsockname ((int) fd, name, namelen);
	if (ret == -1) {
		set_wsa_error ("getsockname");
		return SOCKET_ERROR;
	}
	return ret;
}

// Keeps a connect failure for a later SO_ERROR query. The last error is left to the caller. When
// the record has gone, quiet_codes suppresses the warning for WSAENETDOWN and WSAECONNRESET only.
static void
store_connect_error (guint32 fd, int errnum, gboolean quiet_codes)
{
	struct _WapiHandle_socket *socket_handle = lookup_socket (fd);
	if (socket_handle == NULL) {
		if (!quiet_codes || (errnum != WSAENETDOWN && errnum != WSAECONNRESET))
			orvaeg_warning ("%s: error looking up socket handle %p (error %d)", "_wapi_connect",
			        GUINT_TO_POINTER (fd), errnum);
		return;
	}
	socket_handle->saved_error = errnum;
}

extern "C" int
_wapi_connect (guint32 fd, const struct sockaddr *serv_addr, socklen_t addrlen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	if (connect ((int) fd, serv_addr, addrlen) == 0)
		return 0;

	if (errno != EINTR) {
		int errnum = errno_to_WSA (errno, "connect");
		// POSIX answers a non-blocking connect that is under way with EINPROGRESS, Winsock with
		// WSAEWOULDBLOCK.
		if (errnum == WSAEINPROGRESS)
			errnum = WSAEWOULDBLOCK;
		SetLastError ((guint32) errnum);
		// A connect still under way is no failure. Saving it would make SO_ERROR report an error
		// even after the connection succeeds.
		if (errnum != WSAEWOULDBLOCK)
			store_connect_error (fd, errnum, TRUE);
		return SOCKET_ERROR;
	}

	// Interrupted: the connection goes on in the background; wait for its outcome.
	struct pollfd fds = { (int) fd, POLLOUT, 0 };
	// Calling connect again would not resume the attempt but fail with EALREADY, so poll waits for
	// the socket to become writable, which happens on success and on failure alike.
	while (poll (&fds, 1, -1) == -1) {
		if (errno != EINTR) {
			set_wsa_error ("connect");
			return SOCKET_ERROR;
		}
		if (_wapi_thread_cur_apc_pending ())
			break;
	}
	// Writability shows only that the attempt has ended; SO_ERROR tells how.
	int so_error = 0;
	socklen_t len = sizeof (so_error);
	if (getsockopt ((int) fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == -1) {
		set_wsa_error ("connect");
		return SOCKET_ERROR;
	}
	if (so_error == 0)
		return 0;
	int errnum = errno_to_WSA (so_error, "connect");
	// The kernel clears SO_ERROR when it is read, and the read above has just used it up. The
	// saved copy lets the caller's own query still find the failure.
	store_connect_error (fd, errnum, FALSE);
	SetLastError ((guint32) errnum);
	return SOCKET_ERROR;
}

/* Options. */

extern "C" int
_wapi_getsockopt (guint32 fd, int level, int optname, void *optval, socklen_t *optlen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;

	if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
		// Time-outs travel as 32-bit milliseconds.
		if (optval == NULL || optlen == NULL || *optlen < (socklen_t) sizeof (gint32)) {
			SetLastError (WSAEFAULT);
			return SOCKET_ERROR;
		}
		struct timeval tv;
		socklen_t tvlen = sizeof (tv);
		if (getsockopt ((int) fd, level, optname, &tv, &tvlen) == -1) {
			set_wsa_error ("getsockopt");
			return SOCKET_ERROR;
		}
		// The kernel keeps a timeval: 1 s and 500000 µs become 1000 + 500 = 1500 ms. Fractions of
		// a millisecond are dropped.
		gint32 ms = (gint32) (tv.tv_sec * 1000 + tv.tv_usec / 1000);
		// memcpy, because the caller's buffer need not be aligned for a 32-bit value.
		memcpy (optval, &ms, sizeof (ms));
		*optlen = sizeof (ms);
		return 0;
	}

	int ret = getsockopt ((int) fd, level, optname, optval, optlen);
	if (ret == -1) {
		set_wsa_error ("getsockopt");
		return SOCKET_ERROR;
	}
	// SO_ERROR holds an errno value, while callers expect Winsock codes, so the answer is
	// translated in place.
	if (level == SOL_SOCKET && optname == SO_ERROR && optval && *optlen >= (socklen_t) sizeof (int)) {
		int value;
		memcpy (&value, optval, sizeof (value));
		struct _WapiHandle_socket *socket_handle = lookup_socket (fd);
		if (value != 0) {
			value = errno_to_WSA (value, "getsockopt");
			// The kernel's value is gone after this read. With the copy, a second query that gets
			// 0 from the kernel still answers the same code.
			if (socket_handle)
				socket_handle->saved_error = value;
			else
				orvaeg_warning ("%s: error looking up socket handle %p", "_wapi_getsockopt", GUINT_TO_POINTER (fd));
		} else if (socket_handle) {
			// A connect failure seen earlier is still reported.
			value = socket_handle->saved_error;
		}
		memcpy (optval, &value, sizeof (value));
	}
	return ret;
}

extern "C" int
_wapi_setsockopt (guint32 fd, int level, int optname, const void *optval, socklen_t optlen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;

	const void *value = optval;
	socklen_t value_len = optlen;
	struct timeval tv;
	if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
		if (optval == NULL || optlen < (socklen_t) sizeof (gint32)) {
			SetLastError (WSAEFAULT);
			return SOCKET_ERROR;
		}
		gint32 ms;
		memcpy (&ms, optval, sizeof (ms));
		// The reverse of the conversion in _wapi_getsockopt: 1500 ms become 1 s and 500 * 1000 =
		// 500000 µs. 0 gives an all-zero timeval, which means no time-out at all.
		tv.tv_sec = ms / 1000;
		tv.tv_usec = (ms % 1000) * 1000;
		value = &tv;
		value_len = sizeof (tv);
	}
	int ret = setsockopt ((int) fd, level, optname, value, value_len);
	if (ret == -1) {
		set_wsa_error ("setsockopt");
		return SOCKET_ERROR;
	}
	if (level == SOL_SOCKET && optname == SO_REUSEADDR) {
		// Datagram sockets share a port only with SO_REUSEPORT as well.
		int type;
		socklen_t type_len = sizeof (type);
		// The type is asked from the kernel, not the record. Passing the same value along means
		// that switching SO_REUSEADDR off also switches SO_REUSEPORT off, and a failure here
		// doesn't undo the success already obtained.
		if (getsockopt ((int) fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM)
			setsockopt ((int) fd, SOL_SOCKET, SO_REUSEPORT, value, value_len);
	}
	return ret;
}

/* Data. */

// After a shutdown of the receive direction, a receive of 0 bytes means the socket is being
// closed under a blocked receive: TRUE, with WSAEINTR set, to report an interruption rather
// than the end of the stream.
static gboolean
closed_under_receive (guint32 fd)
{
	// A missing record counts as closed too: the handle has gone while the receive was blocked.
	struct _WapiHandle_socket *socket_handle = lookup_socket (fd);
	if (socket_handle != NULL && socket_handle->still_readable)
		return FALSE;
	SetLastError (WSAEINTR);
	return TRUE;
}

extern "C" int
_wapi_recvfrom (guint32 fd, void *buf, size_t len, int recv_flags, struct sockaddr *from, socklen_t *fromlen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	int ret = (int) RETRY (recvfrom ((int) fd, buf, len, recv_flags, from, fromlen));
	// A request for 0 bytes returns 0 legitimately, so only len > 0 raises the question. If
	// receiving is still open, the 0 goes back to the caller as the normal end of the stream.
	if (ret == 0 && len > 0 && closed_under_receive (fd))
		return SOCKET_ERROR;
	if (ret == -1) {
		set_wsa_error ("recvfrom");
		return SOCKET_ERROR;
	}
	return ret;
}

extern "C" int
_wapi_recv (guint32 fd, void *buf, size_t len, int recv_flags)
{
	return _wapi_recvfrom (fd, buf, len, recv_flags, NULL, NULL);
}

static void
set_send_error (guint32 fd, const char *name)
{
	// errno is examined first because the fcntl below may overwrite it.
	if (errno == EAGAIN) {
		// A blocking socket answers EAGAIN only when its send time-out expired.
		int fl = fcntl ((int) fd, F_GETFL, 0);
		// With O_NONBLOCK set, EAGAIN means the send buffer is full and becomes WSAEWOULDBLOCK;
		// otherwise, or if the flags can't be read, it becomes WSAETIMEDOUT.
		SetLastError (fl != -1 && (fl & O_NONBLOCK) ? WSAEWOULDBLOCK : WSAETIMEDOUT);
		return;
	}
	set_wsa_error (name);
}

// May accept fewer than len bytes. The count is returned as it is, and continuing with the rest is
// up to the caller; send_all is the variant that loops.
extern "C" int
_wapi_send (guint32 fd, const void *msg, size_t len, int send_flags)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	// A closed peer must not end the process with SIGPIPE.
	int ret = (int) RETRY (send ((int) fd, msg, len, send_flags | MSG_NOSIGNAL));
	if (ret == -1) {
		set_send_error (fd, "send");
		return SOCKET_ERROR;
	}
	return ret;
}

extern "C" int
_wapi_sendto (guint32 fd, const void *msg, size_t len, int send_flags, const struct sockaddr *to, socklen_t tolen)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	int ret = (int) RETRY (sendto ((int) fd, msg, len, send_flags | MSG_NOSIGNAL, to, tolen));
	if (ret == -1) {
		set_wsa_error ("sendto");
		return SOCKET_ERROR;
	}
	return ret;
}

extern "C" int
_wapi_shutdown (guint32 fd, int how)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	if (how == SD_RECEIVE || how == SD_BOTH) {
		struct _WapiHandle_socket *socket_handle = lookup_socket (fd);
		if (socket_handle == NULL) {
			orvaeg_warning ("%s: error looking up socket handle %p", "_wapi_shutdown", GUINT_TO_POINTER (fd));
			SetLastError (WSAENOTSOCK);
			return SOCKET_ERROR;
		}
		// Cleared before the shutdown, which wakes a receive blocked in another thread. In the
		// reverse order that thread could still see TRUE and take its 0 bytes for the end of the
		// stream.
		socket_handle->still_readable = FALSE;
	}
	// how is passed on unchanged, which works because the Winsock SD_ values and the POSIX SHUT_
	// values are the same numbers.
	if (shutdown ((int) fd, how) == -1) {
		set_wsa_error ("shutdown");
		return SOCKET_ERROR;
	}
	return 0;
}

/* Name lookup: reentrant, into per-thread storage that the next lookup of the thread reuses. */

static __thread struct hostent host_entry;
// Holds the names and address lists that host_entry points into, so a result must be used or
// copied before the same thread looks up another name.
static __thread char *host_buffer;
static __thread size_t host_buffer_size;

extern "C" struct hostent *
_wapi_gethostbyname (const char *hostname)
{
	if (startup_count == 0) {
		SetLastError (WSANOTINITIALISED);
		return NULL;
	}
	if (host_buffer == NULL) {
		host_buffer_size = 1024;
		host_buffer = (char *) orvaeg_malloc (host_buffer_size);
	}
	struct hostent *result = NULL;
	int herr = 0;
	int ret;
	// ERANGE means the buffer was too small, not that the lookup failed. It doubles from 1024 to
	// 2048, 4096 and so on, and the grown size is kept for the thread's later lookups.
	while ((ret = gethostbyname_r (hostname, &host_entry, host_buffer, host_buffer_size, &result, &herr)) ==
	        ERANGE) {
		host_buffer_size *= 2;
		host_buffer = (char *) orvaeg_realloc (host_buffer, host_buffer_size);
	}
	// A return of 0 alone isn't enough: an unknown name can also give 0, with result left NULL.
	if (ret == 0 && result != NULL)
		return result;
	// The resolver reports its reason in herr, not in errno, so set_wsa_error can't be used here.
	switch (herr) {
	case HOST_NOT_FOUND:
		SetLastError (WSAHOST_NOT_FOUND);
		break;
	case TRY_AGAIN:
		SetLastError (WSATRY_AGAIN);
		break;
	case NO_RECOVERY:
		SetLastError (WSANO_RECOVERY);
		break;
	case NO_DATA:
		SetLastError (WSANO_DATA);
		break;
	default:
		orvaeg_warning ("%s: Need to translate %d into winsock error", "_wapi_gethostbyname", herr);
		break;
	}
	return NULL;
}

/* Control. */

extern "C" int
ioctlsocket (guint32 fd, unsigned long command, guint32 *arg)
{
	if (!check_socket (fd))
		return SOCKET_ERROR;
	if (arg == NULL) {
		SetLastError (WSAEFAULT);
		return SOCKET_ERROR;
	}
	switch (command) {
	case WAPI_FIONBIO: {
		// The current flags are read first so that changing O_NONBLOCK keeps the others.
		int fl = fcntl ((int) fd, F_GETFL, 0);
		if (fl == -1 || fcntl ((int) fd, F_SETFL, *arg ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) == -1) {
			set_wsa_error ("ioctlsocket");
			return SOCKET_ERROR;
		}
		return 0;
	}
	case WAPI_FIONREAD:
	case WAPI_SIOCATMARK: {
		int value = 0;
		if (ioctl ((int) fd, command == WAPI_FIONREAD ? FIONREAD : SIOCATMARK, &value) == -1) {
			set_wsa_error ("ioctlsocket");
			return SOCKET_ERROR;
		}
		*arg = (guint32) value;
		return 0;
	}
	default:
		SetLastError (WSAEINVAL);
		return SOCKET_ERROR;
	}
}

// Extension functions found by GUID, in the Windows byte layout.
typedef struct {
	// The first three GUID fields are little-endian and the last eight bytes are in written order:
	// 7fda2e11-8630 is stored as 11 2e da 7f 30 86.
	guint8 guid [16];
	gpointer func;
} WapiExtensionFunction;

// The entry with a NULL func ends the search in WSAIoctl, so new functions go before it.
static const WapiExtensionFunction extension_functions [] = {
	// WSAID_DISCONNECTEX 7fda2e11-8630-436f-a031-f536a6eec157
	{ { 0x11, 0x2e, 0xda, 0x7f, 0x30, 0x86, 0x6f, 0x43, 0xa0, 0x31, 0xf5, 0x36, 0xa6, 0xee, 0xc1, 0x57 },
	        (gpointer) wapi_disconnectex },
	// WSAID_TRANSMITFILE b5367df0-cbac-11cf-95ca-00805f48a192
	{ { 0xf0, 0x7d, 0x36, 0xb5, 0xac, 0xcb, 0xcf, 0x11, 0x95, 0xca, 0x00, 0x80, 0x5f, 0x48, 0xa1, 0x92 },
	        (gpointer) TransmitFile },
	{ { 0 }, NULL },
};

// Handles keep-alive, the extension lookup and the three descriptor commands, and answers anything
// else with WSAEINVAL. written is optional throughout.
extern "C" int
WSAIoctl (guint32 fd, gint32 command, gchar *input, gint i_len, gchar *output, gint o_len, glong *written,
        void *unused, void *unused2)
{
	(void) unused;
	(void) unused2;
	if (!check_socket (fd))
		return SOCKET_ERROR;

	// A command code with its top bit set is negative as gint32; the cast lets it match the
	// unsigned constants.
	switch ((guint32) command) {
	case SIO_KEEPALIVE_VALS: {
		if (input == NULL || i_len < 12) {
			SetLastError (WSAEINVAL);
			return SOCKET_ERROR;
		}
		guint32 onoff;
		memcpy (&onoff, input, sizeof (onoff));
		// Any nonzero switch is reduced to 1 for the int option.
		int on = onoff ? 1 : 0;
		if (setsockopt ((int) fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof (on)) == -1) {
			set_wsa_error ("WSAIoctl");
			return SOCKET_ERROR;
		}
		return 0;
	}
	case SIO_GET_EXTENSION_FUNCTION_POINTER:
		// A buffer that is too small and a GUID that isn't in the table both end in the WSAEINVAL
		// below.
		if (input != NULL && i_len >= 16 && output != NULL && o_len >= (gint) sizeof (gpointer)) {
			for (const WapiExtensionFunction *e = extension_functions; e->func; e++) {
				if (memcmp (input, e->guid, 16) == 0) {
					memcpy (output, &e->func, sizeof (gpointer));
					if (written)
						*written = sizeof (gpointer);
					return 0;
				}
			}
		}
		SetLastError (WSAEINVAL);
		return SOCKET_ERROR;
	case WAPI_FIONBIO:
	case WAPI_FIONREAD:
	case WAPI_SIOCATMARK: {
		// The descriptor commands with their fixed 32-bit argument; never a caller-sized ioctl.
		guint32 arg = 0;
		gchar *src = command == (gint32) WAPI_FIONBIO ? input : NULL;
		// WAPI_FIONBIO takes its 4 bytes from input, while the two queries deliver theirs to
		// output, so only the buffer actually used is checked.
		if (command == (gint32) WAPI_FIONBIO) {
			if (src == NULL || i_len < 4) {
				SetLastError (WSAEINVAL);
				return SOCKET_ERROR;
			}
			memcpy (&arg, src, sizeof (arg));
		} else if (output == NULL || o_len < 4) {
			SetLastError (WSAEINVAL);
			return SOCKET_ERROR;
		}
		// ioctlsocket has already set the last error when it fails.
		if (ioctlsocket (fd, (guint32) command, &arg) == SOCKET_ERROR)
			return SOCKET_ERROR;
		if (command != (gint32) WAPI_FIONBIO) {
			memcpy (output, &arg, sizeof (arg));
			if (written)
				*written = sizeof (arg);
		} else if (written) {
			*written = 0;
		}
		return 0;
	}
	default:
		SetLastError (WSAEINVAL);
		return SOCKET_ERROR;
	}
}

// Ignores nfds, as Winsock does, and works out the highest descriptor itself. As with select, the
// sets are changed to show which descriptors are ready.
extern "C" int
_wapi_select (int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout)
{
	(void) nfds;
	if (startup_count == 0) {
		SetLastError (WSANOTINITIALISED);
		return SOCKET_ERROR;
	}
	int maxfd = -1;
	// Searches downwards and stops at the first hit: with descriptors 3 and 7 in the sets maxfd is
	// 7, and select gets 8.
	for (int fd = FD_SETSIZE - 1; fd >= 0 && maxfd == -1; fd--) {
		if ((readfds && FD_ISSET (fd, readfds)) || (writefds && FD_ISSET (fd, writefds)) ||
		        (exceptfds && FD_ISSET (fd, exceptfds)))
			maxfd = fd;
	}
	// Winsock rejects a select without any socket, so it can't be used as a plain sleep.
	if (maxfd == -1) {
		SetLastError (WSAEINVAL);
		return SOCKET_ERROR;
	}
	// Linux writes the time left back into timeout, so a retry after a signal waits only for the
	// remainder and doesn't start over.
	int ret = RETRY (select (maxfd + 1, readfds, writefds, exceptfds, timeout));
	if (ret == -1) {
		set_wsa_error ("select");
		return SOCKET_ERROR;
	}
	return ret;
}

static gboolean
fd_set_check (guint32 fd)
{
	// An fd_set has no room for larger descriptors; the FD_ macros would touch memory outside it.
	if (fd >= FD_SETSIZE) {
		SetLastError (WSAEINVAL);
		return FALSE;
	}
	if (_wapi_handle_type (GUINT_TO_POINTER (fd)) != WAPI_HANDLE_SOCKET) {
		SetLastError (WSAENOTSOCK);
		return FALSE;
	}
	return TRUE;
}

extern "C" void
_wapi_FD_CLR (guint32 fd, fd_set *set)
{
	if (fd_set_check (fd))
		FD_CLR ((int) fd, set);
}

// 0 means either not in the set or not a usable socket; only the second case sets the last error.
extern "C" int
_wapi_FD_ISSET (guint32 fd, fd_set *set)
{
	return fd_set_check (fd) ? (FD_ISSET ((int) fd, set) ? 1 : 0) : 0;
}

// Returns nothing, so a refused descriptor shows only in the last error and the set stays as it
// was.
extern "C" void
_wapi_FD_SET (guint32 fd, fd_set *set)
{
	if (fd_set_check (fd))
		FD_SET ((int) fd, set);
}

/* Scatter and gather. */

static struct iovec *
wsabuf_to_iovec (WapiWSABuf *buffers, guint32 count)
{
	// At least one element is allocated, so a count of 0 still gives a real array. The entries
	// point at the caller's buffers without copying data, and the caller releases the array with
	// orvaeg_g_free.
	struct iovec *iov = (struct iovec *) orvaeg_malloc0 (sizeof (struct iovec) * (count ? count : 1));
	for (guint32 i = 0; i < count; i++) {
		iov [i].iov_base = buffers [i].buf;
		iov [i].iov_len = buffers [i].len;
	}
	return iov;
}

extern "C" int
WSARecv (guint32 fd, WapiWSABuf *buffers, guint32 count, guint32 *received, guint32 *flags, gpointer overlapped,
        gpointer complete)
{
	// Only the synchronous form exists: an overlapped structure or completion routine stops at
	// these assertions.
	orvaeg_assert (overlapped == NULL);
	orvaeg_assert (complete == NULL);
	if (!check_socket (fd))
		return SOCKET_ERROR;

	struct msghdr hdr;
	memset (&hdr, 0, sizeof (hdr));
	hdr.msg_iov = wsabuf_to_iovec (buffers, count);
	hdr.msg_iovlen = count;
	int ret = (int) RETRY (recvmsg ((int) fd, &hdr, flags ? (int) *flags : 0));
	// The sum of the buffer sizes plays the part of len in _wapi_recvfrom: only when there was
	// room for data can 0 bytes mean a close.
	size_t total = 0;
	for (guint32 i = 0; i < count; i++)
		total += buffers [i].len;
	orvaeg_g_free (hdr.msg_iov);

	if (ret == 0 && total > 0 && closed_under_receive (fd))
		return SOCKET_ERROR;
	if (ret == -1) {
		set_wsa_error ("_wapi_recvmsg");
		return SOCKET_ERROR;
	}
	// Unlike _wapi_recvfrom, the count goes out through received, and the return value is only 0
	// or SOCKET_ERROR.
	if (received)
		*received = (guint32) ret;
	// flags works both ways: it supplies the receive flags and takes back what the kernel noted
	// about the message, such as a truncation.
	if (flags)
		*flags = (guint32) hdr.msg_flags;
	return 0;
}

extern "C" int
WSASend (guint32 fd, WapiWSABuf *buffers, guint32 count, guint32 *sent, guint32 flags, gpointer overlapped,
        gpointer complete)
{
	orvaeg_assert (overlapped == NULL);
	orvaeg_assert (complete == NULL);
	if (!check_socket (fd))
		return SOCKET_ERROR;

	struct msghdr hdr;
	memset (&hdr, 0, sizeof (hdr));
	hdr.msg_iov = wsabuf_to_iovec (buffers, count);
	hdr.msg_iovlen = count;
	int ret = (int) RETRY (sendmsg ((int) fd, &hdr, (int) flags | MSG_NOSIGNAL));
	orvaeg_g_free (hdr.msg_iov);
	if (ret == -1) {
		set_wsa_error ("_wapi_sendmsg");
		return SOCKET_ERROR;
	}
	// May be less than the sum of the buffers, since a short send isn't continued here.
	if (sent)
		*sent = (guint32) ret;
	return 0;
}

/* Extension functions. */

// Sends every byte, continuing short sends. FALSE with the last error set.
static gboolean
send_all (guint32 fd, const guint8 *buf, size_t len, const char *name)
{
	// If 10000 bytes are to go and send takes 4000, the next round starts 4000 bytes further on
	// with 6000 left. A failure after that doesn't tell how much was already sent.
	while (len > 0) {
		ssize_t n = RETRY (send ((int) fd, buf, len, MSG_NOSIGNAL));
		if (n == -1) {
			set_send_error (fd, name);
			return FALSE;
		}
		buf += n;
		len -= (size_t) n;
	}
	return TRUE;
}

// Sends the optional head, then the file from its current position to its end, then the optional
// tail. The first failure ends the call, and whatever was sent before it stays sent.
extern "C" gboolean
TransmitFile (guint32 socket, gpointer file, guint32 bytes_to_write, guint32 bytes_per_send, gpointer ol,
        WapiTransmitFileBuffers *buffers, guint32 flags)
{
	(void) bytes_to_write;
	(void) bytes_per_send;
	(void) ol;
	if (!check_socket (socket))
		return FALSE;

	if (buffers && buffers->Head && buffers->HeadLength > 0 &&
	        !send_all (socket, (const guint8 *) buffers->Head, buffers->HeadLength, "_wapi_send"))
		return FALSE;

	// The file passes through one buffer of this size, so memory use doesn't grow with the file.
	const size_t chunk = 16384;
	guint8 *buf = (guint8 *) orvaeg_malloc (chunk);
	int file_fd = GPOINTER_TO_INT (file);
	for (;;) {
		ssize_t n = RETRY (read (file_fd, buf, chunk));
		if (n == 0)
			break;
		if (n == -1) {
			set_wsa_error ("wapi_sendfile");
			orvaeg_g_free (buf);
			return FALSE;
		}
		if (!send_all (socket, buf, (size_t) n, "wapi_sendfile")) {
			orvaeg_g_free (buf);
			return FALSE;
		}
	}
	orvaeg_g_free (buf);

	if (buffers && buffers->Tail && buffers->TailLength > 0 &&
	        !send_all (socket, (const guint8 *) buffers->Tail, buffers->TailLength, "_wapi_send"))
		return FALSE;

	// Gives up the handle reference just as closesocket does, so the caller must not close the
	// socket again afterwards.
	if (flags & TF_DISCONNECT) {
		// Checked once more because the sends can block for long and another thread may have
		// closed the handle meanwhile. The result is still TRUE, since all data has gone out.
		if (_wapi_handle_type (GUINT_TO_POINTER (socket)) == WAPI_HANDLE_SOCKET)
			_wapi_handle_unref (GUINT_TO_POINTER (socket));
		else
			SetLastError (WSAENOTSOCK);
	}
	return TRUE;
}

extern "C" gboolean
wapi_disconnectex (guint32 fd, gpointer overlapped, guint32 flags, guint32 reserved)
{
	(void) overlapped;
	(void) flags;
	if (!check_socket (fd))
		return FALSE;
	// Winsock requires this argument of DisconnectEx to be 0.
	if (reserved != 0) {
		SetLastError (WSAEINVAL);
		return FALSE;
	}
	struct _WapiHandle_socket *socket_handle = lookup_socket (fd);
	if (socket_handle == NULL) {
		orvaeg_warning ("%s: error looking up socket handle %p", "socket_disconnect", GUINT_TO_POINTER (fd));
		SetLastError (WSAENOTSOCK);
		return FALSE;
	}
	// A fresh, unconnected socket takes the descriptor's place, so the handle stays valid.
	int newsock = socket (socket_handle->domain, socket_handle->type, socket_handle->protocol);
	if (newsock == -1) {
		set_wsa_error ("socket_disconnect");
		return FALSE;
	}
	int ret;
	// dup2 closes the old connection and puts the new socket under the same number in one step, so
	// no other thread can grab the number in between. On Linux EBUSY can come from a race with an
	// open, and like EINTR it is worth another try.
	do {
		ret = dup2 (newsock, (int) fd);
	} while (ret == -1 && (errno == EAGAIN || errno == EINTR || errno == EBUSY));
	if (ret == -1) {
		set_wsa_error ("socket_disconnect");
		close (newsock);
		return FALSE;
	}
	// Only the spare number is released; fd keeps the new socket open.
	close (newsock);
	return TRUE;
}
