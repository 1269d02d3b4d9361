/*
 * attach.cpp: the attach agent. Dormant until SIGQUIT finds the trigger file of this process;
 * the finalizer thread then opens a Unix-domain socket in the per-user directory under /tmp and
 * starts a receiver thread, which runs the agent assembly each message names. There are no
 * replies; a malformed message only costs its connection.
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "metadata/threads/attach.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "utils/thread-registry.h"

#define STRING_NULL 17
#define STRING_TEXT 18
/* Two length bytes can say at most 0xFF7F; lengths from 65536 on are refused anyway. */
#define MAX_STRING_LENGTH 65536
/* The largest body three strings (type byte, two length bytes, text) can fill. */
#define MAX_BODY_LENGTH (3 * (1 + 2 + MAX_STRING_LENGTH))

static struct {
	gboolean enabled;
} config;

/* --attach=disable comes before the runtime starts; init must not turn the agent back on. */
static gboolean disabled_by_option;
static volatile gboolean needs_to_start;
static volatile gboolean started;
static volatile gboolean stop_receiver_thread;
/* -1 when none: descriptor 0 is a valid socket when standard input was closed. */
static int listen_fd = -1;
static volatile int conn_fd = -1;
static char *ipc_filename;
static char *server_uri;
static OrvaNativeThreadId receiver_thread_handle;

extern "C" void
orva_attach_parse_options (const char *options)
{
	if (options && strcmp (options, "disable") == 0) {
		disabled_by_option = TRUE;
		config.enabled = FALSE;
	}
}

extern "C" void
orva_attach_init (void)
{
	config.enabled = !disabled_by_option;
}

/* Writes the decimal digits of V at P; returns the end. Formatting in a signal handler. */
static char *
format_decimal (char *p, long long v)
{
	char digits [24];
	int n = 0;
	unsigned long long u = v < 0 ? (unsigned long long) -v : (unsigned long long) v;
	do {
		digits [n++] = (char) ('0' + u % 10);
		u /= 10;
	} while (u);
	if (v < 0)
		*p++ = '-';
	while (n)
		*p++ = digits [--n];
	*p = '\0';
	return p;
}

extern "C" gboolean
orva_attach_start (void)
{
	/* Runs in the SIGQUIT handler: only a path, an open, a close and flags. */
	if (started)
		return FALSE;
	static const char prefix [] = "/tmp/.orva_attach_pid";
	char path [256];
	memcpy (path, prefix, sizeof prefix);
	format_decimal (path + sizeof prefix - 1, (long long) getpid ());
	int fd = open (path, O_RDONLY);
	if (fd < 0)
		return FALSE;
	close (fd);
	if (!config.enabled)
		return TRUE;
	if (started)
		return FALSE;
	needs_to_start = TRUE;
	orva_gc_finalize_notify ();
	return TRUE;
}

/* Creates the per-user directory or checks the one that is there. */
static gboolean
check_directory (const char *dir)
{
	if (mkdir (dir, 0700) == 0)
		return TRUE;
	if (errno != EEXIST) {
		perror ("attach: mkdir () failed");
		return FALSE;
	}
	struct stat st;
	if (lstat (dir, &st) != 0) {
		perror ("attach: lstat () failed");
		return FALSE;
	}
	if (!S_ISDIR (st.st_mode)) {
		fprintf (stderr, "attach: path '%s' is not a directory.\n", dir);
		return FALSE;
	}
	if (st.st_uid != getuid ()) {
		fprintf (stderr, "attach: directory '%s' is not owned by the current user.\n", dir);
		return FALSE;
	}
	if ((st.st_mode & 07777) != 0700) {
		fprintf (stderr, "attach: directory '%s' should have protection 0700.\n", dir);
		return FALSE;
	}
	return TRUE;
}

static void
ipc_connect (void)
{
	if (getuid () != geteuid ()) {
		fprintf (stderr, "attach: disabled listening on an IPC socket when running in setuid mode.\n");
		return;
	}
	int fd = socket (AF_UNIX, SOCK_STREAM, 0);
	if (fd < 0) {
		perror ("attach: failed to create IPC socket");
		return;
	}
	struct passwd pwbuf, *pw = NULL;
	char buf [1024];
	if (getpwuid_r (getuid (), &pwbuf, buf, sizeof buf, &pw) != 0 || !pw) {
		fprintf (stderr, "attach: getpwuid_r () failed.\n");
		close (fd);
		return;
	}
	char *dir = orvaeg_g_strdup_printf ("/tmp/orva-%s", pw->pw_name);
	if (!check_directory (dir)) {
		orvaeg_g_free (dir);
		close (fd);
		return;
	}
	char *name = orvaeg_g_strdup_printf ("%s/.orva-%jd", dir, (intmax_t) getpid ());
	unlink (name);
	struct sockaddr_un addr;
	memset (&addr, 0, sizeof addr);
	addr.sun_family = AF_UNIX;
	size_t len = strlen (name);
	int res;
	if (len >= sizeof addr.sun_path) {
		/* Cut short, the name would bind a different file. */
		errno = ENAMETOOLONG;
		res = -1;
	} else {
		memcpy (addr.sun_path, name, len + 1);
		res = bind (fd, (struct sockaddr *) &addr, (socklen_t) (offsetof (struct sockaddr_un, sun_path) + len + 1));
	}
	if (res != 0) {
		fprintf (stderr, "attach: failed to bind IPC socket '%s': %s\n", name, strerror (errno));
		close (fd);
		orvaeg_g_free (name);
		orvaeg_g_free (dir);
		return;
	}
	if (chmod (name, 0600) != 0) {
		perror ("attach: failed to set permissions on IPC socket");
		close (fd);
		unlink (name);
		orvaeg_g_free (name);
		orvaeg_g_free (dir);
		return;
	}
	if (listen (fd, 16) != 0) {
		/* Attach is a diagnostic: the program goes on without it. */
		fprintf (stderr, "attach: listen () failed: %s\n", strerror (errno));
		close (fd);
		unlink (name);
		orvaeg_g_free (name);
		orvaeg_g_free (dir);
		return;
	}
	listen_fd = fd;
	ipc_filename = name;
	server_uri = orvaeg_g_strdup_printf ("unix://%s/.orva-%jd?/vm", dir, (intmax_t) getpid ());
	orvaeg_g_free (dir);
}

extern "C" char *
decode_string_value (const guint8 *buf, const guint8 **endbuf, const guint8 *limit)
{
	const guint8 *p = buf;
	*endbuf = NULL;
	if (p >= limit)
		return NULL;
	guint8 type = *p++;
	if (type == STRING_NULL) {
		*endbuf = p;
		return NULL;
	}
	if (type != STRING_TEXT)
		return NULL;
	guint32 length = 0;
	guint8 b;
	do {
		if (p >= limit)
			return NULL;
		b = *p++;
		length = (length << 8) + b;
		if (length >= MAX_STRING_LENGTH)
			return NULL;
	} while (b & 0x80);
	if ((size_t) (limit - p) < length)
		return NULL;
	char *s = (char *) orvaeg_malloc (length + 1);
	memcpy (s, p, length);
	s [length] = '\0';
	*endbuf = p + length;
	return s;
}

extern "C" gboolean
orva_attach_run_agent (OrvaDomain *domain, const char *agent, const char *arg, OrvaObject **exc)
{
	OrvaImageOpenStatus status;
	OrvaAssembly *assembly = orva_assembly_open (agent, &status);
	if (!assembly) {
		fprintf (stderr, "Cannot open agent assembly '%s': %s.\n", agent, orva_image_strerror (status));
		return FALSE;
	}
	OrvaImage *image = orva_assembly_get_image (assembly);
	guint32 entry = orva_image_get_entry_point (image);
	if (!entry) {
		fprintf (stderr, "Assembly '%s' doesn't have an entry point.\n", orva_image_get_filename (image));
		return FALSE;
	}
	OrvaMethod *method = (entry >> 24) == ORVA_TABLE_METHOD ? orva_get_method (image, entry, NULL) : NULL;
	OrvaMethodSignature *sig = method ? orva_method_signature (method) : NULL;
	if (!sig) {
		fprintf (stderr, "The entry point method of assembly '%s' could not be loaded\n", agent);
		return FALSE;
	}
	OrvaArray *args = orva_array_new (domain, orva_defaults.string_class, arg ? 1 : 0);
	if (arg)
		orva_gc_wbarrier_set_arrayref (args, orva_array_addr_with_size (args, sizeof (gpointer), 0),
		        (OrvaObject *) orva_string_new (domain, arg));
	void *params [1] = { args };
	orva_runtime_invoke (method, NULL, sig->param_count ? params : NULL, exc);
	return TRUE;
}

/* Reads COUNT bytes unless the peer closes, an error other than an interruption occurs or the
 * agent is stopping: a stream may hand a message over in pieces. */
static gboolean
read_full (int fd, void *buf, size_t count)
{
	size_t done = 0;
	while (done < count) {
		ssize_t n = read (fd, (char *) buf + done, count - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0 || stop_receiver_thread)
			return FALSE;
		done += (size_t) n;
	}
	return TRUE;
}

/* Serves one message; FALSE closes the connection. */
static gboolean
serve_message (int fd)
{
	guint8 header [6];
	if (!read_full (fd, header, sizeof header))
		return FALSE;
	if (memcmp (header, "ORVA", 4) != 0 || header [4] != 1 || header [5] != 0) {
		fprintf (stderr, "attach: message from server has unknown header.\n");
		return FALSE;
	}
	guint8 lb [4];
	if (!read_full (fd, lb, sizeof lb))
		return FALSE;
	guint32 length = lb [0] | (lb [1] << 8) | (lb [2] << 16) | ((guint32) lb [3] << 24);
	if (length > MAX_BODY_LENGTH)
		return FALSE;
	guint8 *body = (guint8 *) orvaeg_malloc (length ? length : 1);
	if (!read_full (fd, body, length)) {
		orvaeg_g_free (body);
		return FALSE;
	}
	const guint8 *p = body, *limit = body + length;
	char *cmd = decode_string_value (p, &p, limit);
	char *agent = NULL, *arg = NULL;
	gboolean ok = cmd && strcmp (cmd, "attach") == 0;
	if (ok)
		agent = decode_string_value (p, &p, limit);
	ok = ok && agent;
	if (ok) {
		arg = decode_string_value (p, &p, limit);
		ok = p != NULL;
	}
	if (ok) {
		printf ("attach: Loading agent '%s'.\n", agent);
		fflush (stdout);
		OrvaObject *exc = NULL;
		/* An agent's exception is its own affair. */
		orva_attach_run_agent (orva_domain_get (), agent, arg, &exc);
	}
	orvaeg_g_free (cmd);
	orvaeg_g_free (agent);
	orvaeg_g_free (arg);
	orvaeg_g_free (body);
	return ok;
}

static gpointer
receiver_thread (gpointer unused)
{
	(void) unused;
	printf ("attach: Listening on '%s'...\n", server_uri);
	fflush (stdout);
	while (!stop_receiver_thread) {
		int fd = accept (listen_fd, NULL, NULL);
		if (fd < 0) {
			if (errno == EINTR && !stop_receiver_thread)
				continue;
			break;
		}
		conn_fd = fd;
		printf ("attach: Connected.\n");
		fflush (stdout);
		/* A background thread: the runtime does not wait for it at exit. */
		orva_thread_attach (orva_get_root_domain ());
		orva_thread_set_state (orva_thread_internal_current (), ThreadState_Background);
		while (serve_message (fd))
			;
		conn_fd = -1;
		close (fd);
		printf ("attach: Disconnected.\n");
		fflush (stdout);
	}
	return NULL;
}

extern "C" void
orva_attach_maybe_start (void)
{
	if (!needs_to_start)
		return;
	needs_to_start = FALSE;
	if (started)
		return;
	ipc_connect ();
	if (listen_fd >= 0) {
		gboolean created = orva_native_thread_create (&receiver_thread_handle, (gpointer) receiver_thread, NULL);
		orvaeg_assert (created && "receiver_thread_handle");
		pthread_detach (receiver_thread_handle);
	}
	/* Also after a failure: the set-up is never retried. */
	started = TRUE;
}

extern "C" void
orva_attach_cleanup (void)
{
	stop_receiver_thread = TRUE;
	if (listen_fd >= 0) {
		/* Closing alone does not wake an accept waiting in another thread here. */
		shutdown (listen_fd, SHUT_RDWR);
		close (listen_fd);
		listen_fd = -1;
	}
	if (ipc_filename) {
		unlink (ipc_filename);
		orvaeg_g_free (ipc_filename);
		ipc_filename = NULL;
	}
	/* The receiver closes the connection once its read fails. */
	int fd = conn_fd;
	if (fd >= 0)
		shutdown (fd, SHUT_RDWR);
}
