/*
 * rand.cpp: the native side of RNGCryptoServiceProvider. Bytes come from the kernel's random
 * device or, where no device opens, from an entropy-gathering daemon on the Unix socket that
 * ORVA_EGD_SOCKET names. The handle given to managed code is the device descriptor, -1 for the
 * daemon, or 0 when there is no source at all; a 0 handle never reads anything (descriptor 0 is
 * standard input), the call raises CryptographicException instead.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/native/rand-internals.h"

static const char *const default_primary = "/dev/urandom";
static const char *const default_secondary = "/dev/random";

/* The device, opened once and kept open for later use; -1 until then. */
static int file = -1;
/* Whether the daemon is the source. */
static gboolean egd;
static const char *primary_device = default_primary;
static const char *secondary_device = default_secondary;
/* Serialises the choice of the source so that racing first opens keep one descriptor. */
static pthread_mutex_t open_mutex = PTHREAD_MUTEX_INITIALIZER;

enum {
	EGD_READ_BLOCKING = 0x02,
	EGD_MAX_REQUEST = 255
};

static void
lock_open (void)
{
	int ret = pthread_mutex_lock (&open_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static void
unlock_open (void)
{
	int ret = pthread_mutex_unlock (&open_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static ORVAEG_NORETURN void
raise_cryptographic (const char *msg)
{
	orva_raise_exception (orva_exception_from_name_msg (orva_get_corlib (), "System.Security.Cryptography",
	        "CryptographicException", msg));
}

/* Opens a device read-only; the descriptor is never 0, which stands for "no source". */
static int
open_device (const char *name)
{
	int fd;
	do
		fd = open (name, O_RDONLY | O_CLOEXEC);
	while (fd == -1 && errno == EINTR);
	if (fd == 0) {
		int moved = fcntl (fd, F_DUPFD_CLOEXEC, 3);
		close (fd);
		fd = moved;
	}
	return fd;
}

/* Fills the whole array from the device; a failing or ending read raises instead of leaving the
 * bytes unfilled. */
static void
read_device (int fd, guint8 *buf, size_t len)
{
	size_t done = 0;
	while (done < len) {
		ssize_t n = read (fd, buf + done, len - done);
		if (n > 0) {
			done += (size_t) n;
			continue;
		}
		if (n == -1 && errno == EINTR)
			continue;
		const char *why = n == 0 ? "end of file" : strerror (errno);
		orvaeg_warning ("Entropy error! Error in read (%s).", why);
		raise_cryptographic ("Failed to read random bytes from the random device.");
	}
}

static ORVAEG_NORETURN void
egd_failure (int sock, const char *log_format, int err, const char *msg)
{
	close (sock);
	orvaeg_warning (log_format, err);
	orva_raise_exception (orva_get_exception_execution_engine (msg));
}

/* Asks the daemon for the bytes, at most 255 per request, over one connection. */
static void
read_egd (const char *path, guint8 *buf, size_t len)
{
	struct sockaddr_un addr;
	memset (&addr, 0, sizeof (addr));
	addr.sun_family = AF_UNIX;
	size_t path_len = strlen (path);
	int sock = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	gboolean connected = FALSE;
	if (sock != -1 && path_len < sizeof (addr.sun_path)) {
		memcpy (addr.sun_path, path, path_len);
		int ret;
		do
			ret = connect (sock, (struct sockaddr *) &addr, sizeof (addr));
		while (ret == -1 && errno == EINTR);
		connected = ret == 0;
	}
	if (!connected) {
		if (sock != -1)
			close (sock);
		orvaeg_warning ("Entropy problem! Can't create or connect to egd socket %s", path);
		orva_raise_exception (orva_get_exception_execution_engine ("Failed to open egd socket"));
	}

	size_t offset = 0;
	while (offset < len) {
		size_t want = len - offset < (size_t) EGD_MAX_REQUEST ? len - offset : (size_t) EGD_MAX_REQUEST;
		guint8 request [2] = { EGD_READ_BLOCKING, (guint8) want };
		size_t sent = 0;
		while (sent < sizeof (request)) {
			/* A daemon gone away must not end the process with SIGPIPE. */
			ssize_t n = send (sock, request + sent, sizeof (request) - sent, MSG_NOSIGNAL);
			if (n >= 0) {
				sent += (size_t) n;
				continue;
			}
			if (errno == EINTR)
				continue;
			egd_failure (sock, "Send egd request failed %d", errno, "Failed to send request to egd socket");
		}
		size_t got = 0;
		while (got < want) {
			ssize_t n = recv (sock, buf + offset + got, want - got, 0);
			if (n > 0) {
				got += (size_t) n;
				continue;
			}
			if (n == -1 && errno == EINTR)
				continue;
			egd_failure (sock, "Receive egd request failed %d", n == 0 ? 0 : errno,
			        "Failed to get response from egd socket");
		}
		offset += want;
	}
	close (sock);
}

extern "C" {

void
orva_rand_set_device_names (const char *primary, const char *secondary)
{
	lock_open ();
	if (file != -1)
		close (file);
	file = -1;
	egd = FALSE;
	primary_device = primary ? primary : default_primary;
	secondary_device = secondary ? secondary : default_secondary;
	unlock_open ();
}

OrvaBoolean
ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngOpen (void)
{
	lock_open ();
	if (file == -1 && !egd) {
		file = open_device (primary_device);
		if (file == -1)
			file = open_device (secondary_device);
		if (file == -1)
			egd = getenv ("ORVA_EGD_SOCKET") != NULL;
	}
	unlock_open ();
	return TRUE;
}

gpointer
ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngInitialize (OrvaArray *seed)
{
	(void) seed;
	lock_open ();
	gpointer handle = file != -1 ? GINT_TO_POINTER (file) : egd ? GINT_TO_POINTER (-1) :
	                                                              NULL;
	unlock_open ();
	return handle;
}

gpointer
ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngGetBytes (gpointer handle, OrvaArray *data)
{
	if (!data)
		orva_raise_exception (orva_get_exception_argument_null ("data"));
	gint fd = GPOINTER_TO_INT (handle);
	if (fd == 0)
		raise_cryptographic ("No source of random bytes is available.");
	guint8 *buf = (guint8 *) data->vector;
	size_t len = data->max_length;
	if (fd != -1) {
		read_device (fd, buf, len);
		return handle;
	}
	const char *path = getenv ("ORVA_EGD_SOCKET");
	if (!path)
		raise_cryptographic ("No source of random bytes is available.");
	read_egd (path, buf, len);
	return GINT_TO_POINTER (-1);
}

void
ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngClose (gpointer handle)
{
	/* The device stays open for the next provider. */
	(void) handle;
}

} // extern "C"
