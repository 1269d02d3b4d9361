/*
 * debugger-agent-transport.cpp: the agent's options, its start-up and the transports. The
 * registry of transports with the two built-in ones ("dt_socket": TCP, connecting or listening;
 * "socket-fd": a descriptor the parent opened), and the one send mutex every packet goes out under.
 */
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/loader.h"
#include "metadata/native/socket-io.h"
#include "mini/driver/jit-options.h"

// Turns the option string into one shared configuration, then uses it to start the agent and carry
// its packets. Parsing must come first: orva_debugger_agent_init reads agent_config, chooses a
// transport, installs the profiler callbacks and, unless the start waits for an exception, goes on
// to finish_agent_init, which connects. Packets then pass through the transport_* wrappers to the
// function pointers of the selected transport. Both built-in transports share conn_fd and differ
// just in how they obtain it, while listen_fd serves the listening mode. Configuration and
// connection errors on this path end the process with a message on stderr instead of being
// returned.
OrvaAgentConfig agent_config;
int log_level;
FILE *log_file;
// Moves from 0 to 1 once, by the compare-and-swap in finish_agent_init; nothing here sets it back.
volatile gint32 agent_inited;
// -1 means "no descriptor", which is what the close functions test for. Closing resets listen_fd
// but leaves the number in conn_fd, so a value other than -1 does not prove that the connection is
// still usable.
int conn_fd = -1, listen_fd = -1;
gboolean embedding;

enum { MAX_TRANSPORTS = 16 };
// Entries are copies of what was registered, so a caller may reuse or drop its own structure
// afterwards. The name is copied as a pointer, so the string itself has to stay alive.
static OrvaDebuggerTransport transports [MAX_TRANSPORTS];
static int ntransports;
// Points into the table above and is NULL until transport_select finds a match. Until then sending
// gives FALSE, receiving gives -1 and the close calls do nothing.
static OrvaDebuggerTransport *transport;

/* One packet at a time on the connection, whoever sends it. */
static pthread_mutex_t send_mutex = PTHREAD_MUTEX_INITIALIZER;

static void
print_usage (void)
{
	fprintf (stderr, "Usage: orva --debugger-agent=[<option>=<value>,...] ...\n");
	fprintf (stderr, "Available options:\n");
	fprintf (stderr, "  transport=<transport>\t\tTransport to use for connecting to the debugger (mandatory, possible values: 'dt_socket')\n");
	fprintf (stderr, "  address=<hostname>:<port>\tAddress to connect to (mandatory)\n");
	fprintf (stderr, "  loglevel=<n>\t\t\tLog level (defaults to 0)\n");
	fprintf (stderr, "  logfile=<file>\t\tFile to log to (defaults to stdout)\n");
	fprintf (stderr, "  suspend=y/n\t\t\tWhether to suspend after startup.\n");
	fprintf (stderr, "  timeout=<n>\t\t\tTimeout for connecting in milliseconds.\n");
	fprintf (stderr, "  server=y/n\t\t\tWhether to listen for a client connection.\n");
	fprintf (stderr, "  keepalive=<n>\t\t\tSend keepalive events every n milliseconds.\n");
	fprintf (stderr, "  setpgid=y/n\t\t\tWhether to call setpid(0, 0) after startup.\n");
	fprintf (stderr, "  help\t\t\t\tPrint this help.\n");
}

// Takes exactly "y" or "n". Other text, such as "Y" or "yes", ends the process, so callers need no
// error path.
static gboolean
parse_flag (const char *option, const char *flag)
{
	if (!strcmp (flag, "y"))
		return TRUE;
	if (!strcmp (flag, "n"))
		return FALSE;
	fprintf (stderr, "debugger-agent: The valid values for the '%s' option are 'y' and 'n'.\n", option);
	exit (1);
}

static gboolean
has_prefix (const char *s, const char *prefix)
{
	return strncmp (s, prefix, strlen (prefix)) == 0;
}

extern "C" void
orva_debugger_agent_parse_options (char *options)
{
	// Options from the environment are put after those of the command line. As the loop below
	// overwrites single values, the environment wins when both give the same option, while onthrow
	// entries from both are collected.
	const char *env = getenv ("ORVA_SDB_ENV_OPTIONS");
	char *text;
	if (env) {
		// The two extra bytes are for the comma and the terminating zero: 20 and 9 characters need
		// 31 bytes.
		size_t n = strlen (options) + strlen (env) + 2;
		text = (char *) orvaeg_malloc (n);
		snprintf (text, n, "%s,%s", options, env);
	} else {
		text = orvaeg_strdup (options);
	}

	agent_config.enabled = TRUE;
	agent_config.suspend = TRUE;
	agent_config.server = FALSE;
	agent_config.defer = FALSE;
	agent_config.address = NULL;

	char *save = NULL;
	// strtok_r writes zeros into the text, hence the private copy, and the values kept are
	// duplicated because that copy is freed after the loop. Empty fields are skipped, so a
	// trailing comma does no harm, but a value cannot itself contain a comma.
	for (char *arg = strtok_r (text, ",", &save); arg; arg = strtok_r (NULL, ",", &save)) {
		if (has_prefix (arg, "transport=")) {
			// The number added to arg is the length of the prefix just tested, here the 10
			// characters of "transport=". The two must change together, or the value starts at the
			// wrong character.
			agent_config.transport = orvaeg_strdup (arg + 10);
		} else if (has_prefix (arg, "address=")) {
			agent_config.address = orvaeg_strdup (arg + 8);
		} else if (has_prefix (arg, "loglevel=")) {
			agent_config.log_level = atoi (arg + 9);
		} else if (has_prefix (arg, "logfile=")) {
			agent_config.log_file = orvaeg_strdup (arg + 8);
		} else if (has_prefix (arg, "suspend=")) {
			agent_config.suspend = parse_flag ("suspend", arg + 8);
		} else if (has_prefix (arg, "server=")) {
			agent_config.server = parse_flag ("server", arg + 7);
		} else if (has_prefix (arg, "onuncaught=")) {
			agent_config.onuncaught = parse_flag ("onuncaught", arg + 11);
		} else if (has_prefix (arg, "onthrow=")) {
			// This test has to stand before the bare "onthrow" one, which is a prefix of it and
			// would otherwise take "onthrow=X" and lose the X. The bare form adds an empty string
			// to the list.
			agent_config.onthrow = orvaeg_g_slist_append (agent_config.onthrow, orvaeg_strdup (arg + 8));
		} else if (has_prefix (arg, "onthrow")) {
			agent_config.onthrow = orvaeg_g_slist_append (agent_config.onthrow, orvaeg_strdup (""));
		} else if (has_prefix (arg, "help")) {
			print_usage ();
			exit (0);
		} else if (has_prefix (arg, "timeout=")) {
			agent_config.timeout = atoi (arg + 8);
		} else if (has_prefix (arg, "launch=")) {
			agent_config.launch = orvaeg_strdup (arg + 7);
		} else if (has_prefix (arg, "embedding=")) {
			agent_config.embedding = atoi (arg + 10) == 1;
		} else if (has_prefix (arg, "keepalive=")) {
			agent_config.keepalive = atoi (arg + 10);
		} else if (has_prefix (arg, "setpgid=")) {
			agent_config.setpgid = parse_flag ("setpgid", arg + 8);
		} else {
			print_usage ();
			exit (1);
		}
	}
	orvaeg_g_free (text);

	if (agent_config.server && !agent_config.suspend) {
		/* The client attaches later; loopback only unless the address names a host. */
		agent_config.defer = TRUE;
		if (!agent_config.address) {
			char buf [64];
			// Derives a port from 56000 to 56999 from the process id, so that several processes on
			// one machine are likely to differ: process 12345 gets 56000 + 345 = 56345.
			snprintf (buf, sizeof buf, "127.0.0.1:%u", 56000 + (unsigned) (getpid () % 1000));
			agent_config.address = orvaeg_strdup (buf);
		}
	}

	// Checked after the loop so that the options may come in any order.
	if (!agent_config.transport) {
		fprintf (stderr, "debugger-agent: The 'transport' option is mandatory.\n");
		exit (1);
	}
	// A suspended server may leave the address out: the socket is then bound to port 0, the system
	// picks a free port and the connect step prints it.
	if (!agent_config.address && !agent_config.server) {
		fprintf (stderr, "debugger-agent: The 'address' option is mandatory.\n");
		exit (1);
	}
	// The format applies to dt_socket alone, because socket-fd takes a plain number as its
	// address. "localhost:5000" passes; "5000" and ":5000" do not.
	if (!strcmp (agent_config.transport, "dt_socket") && agent_config.address &&
	        (!strchr (agent_config.address, ':') || agent_config.address [0] == ':')) {
		fprintf (stderr, "debugger-agent: The format of the 'address' options is '<host>:<port>'\n");
		exit (1);
	}
}

/* ---- The registry ---- */

extern "C" void
orva_debugger_agent_register_transport (OrvaDebuggerTransport *trans)
{
	orvaeg_assert (ntransports < MAX_TRANSPORTS);
	transports [ntransports++] = *trans;
}

static void register_socket_transports (void);

gboolean
transport_select (const char *name)
{
	// Done before the search, so that after a miss the table already holds the built-in names,
	// which orva_debugger_agent_init lists in its message. The first match wins, so a transport
	// registered earlier under a built-in name takes precedence.
	register_socket_transports ();
	for (int i = 0; i < ntransports; ++i) {
		if (name && !strcmp (transports [i].name, name)) {
			transport = &transports [i];
			return TRUE;
		}
	}
	return FALSE;
}

gboolean
transport_send (void *buf, int len)
{
	if (!transport)
		return FALSE;
	// Held across the whole send, not just one system call: the socket transport may need several
	// writes for a packet, and a second sender between them would mix its bytes into the first
	// packet.
	pthread_mutex_lock (&send_mutex);
	gboolean res = transport->send (buf, len);
	pthread_mutex_unlock (&send_mutex);
	return res;
}

int
transport_recv (void *buf, int len)
{
	if (!transport)
		return -1;
	// Taken without the send mutex, because a read can block for a long time and senders must be
	// able to go on meanwhile.
	return transport->recv (buf, len);
}

void
transport_connect (const char *address)
{
	// There is no test for NULL here, unlike in the other wrappers: transport_select must have
	// succeeded first.
	transport->connect (address);
}

void
transport_close1 (void)
{
	if (transport)
		transport->close1 ();
}

void
transport_close2 (void)
{
	if (transport)
		transport->close2 ();
}

/* ---- Sockets ---- */

static long
monotonic_ms (void)
{
	// The monotonic clock does not jump when the wall clock is set, so differences between two
	// calls stay usable as durations. 5 s and 250000000 ns give 5250.
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return (long) (ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

/* Kept by the thread blocked in socket_transport_recv, the debugger thread. */
static long last_keepalive;

static int
socket_transport_recv (void *buf, int len)
{
	// Gathers bytes until len is reached. When the peer closes or the read fails, the result is
	// the count so far and not -1, so a caller recognises failure by a result different from len.
	int total = 0;
	while (total < len) {
		int res = (int) recv (conn_fd, (char *) buf + total, len - total, 0);
		if (res > 0) {
			total += res;
			continue;
		}
		if (res == 0)
			break;
		if (errno == EINTR)
			continue;
		// A read that found no data in time reports EAGAIN. With keepalive on, this is the moment
		// to send the event, after which reading resumes behind the bytes already gathered; with
		// keepalive off it ends the read.
		if (agent_config.keepalive && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			process_profiler_event (EVENT_KIND_KEEPALIVE, NULL);
			last_keepalive = monotonic_ms ();
			continue;
		}
		// Other errors are tolerated when the last keepalive is old enough. With keepalive=1000 an
		// error 1200 ms after the last event sends another and retries, while one after 300 ms
		// gives up. The three excluded errors mean that the connection is gone, so they end the
		// read at once.
		if (agent_config.keepalive && monotonic_ms () - last_keepalive >= agent_config.keepalive &&
		        errno != EBADF && errno != ENOTCONN && errno != ECONNRESET) {
			process_profiler_event (EVENT_KIND_KEEPALIVE, NULL);
			last_keepalive = monotonic_ms ();
			continue;
		}
		break;
	}
	return total;
}

/* Whole or nothing: a short write is continued, and a closed peer is an error, not a signal. */
static gboolean
socket_transport_send (void *buf, int len)
{
	const char *p = (const char *) buf;
	while (len > 0) {
		ssize_t res = send (conn_fd, p, len, MSG_NOSIGNAL);
		if (res < 0) {
			if (errno == EINTR)
				continue;
			return FALSE;
		}
		// A short write moves the pointer on and shortens the rest: if 60 of 100 bytes were taken,
		// the next call offers the remaining 40.
		p += res;
		len -= (int) res;
	}
	return TRUE;
}

static void
socket_transport_close1 (void)
{
	// Stopping just the reading side wakes a blocked recv with an end of stream, while packets can
	// still be sent until socket_transport_close2.
	if (conn_fd != -1)
		shutdown (conn_fd, SHUT_RD);
	if (listen_fd != -1) {
		/* Cleared first: a waiting accept that fails now sees that it was closed. */
		int fd = listen_fd;
		listen_fd = -1;
		// Makes the -1 visible to other threads before the shutdown below can wake the accept;
		// socket_transport_accept compares listen_fd to decide whether its failure deserves a
		// message.
		__sync_synchronize ();
		// Closing alone does not reliably wake a thread blocked in accept, so the shutdown comes
		// first.
		shutdown (fd, SHUT_RDWR);
		close (fd);
	}
}

static void
socket_transport_close2 (void)
{
	// Ends both directions but does not close the descriptor, so its number cannot be given to
	// another file while a thread is still using it.
	if (conn_fd != -1)
		shutdown (conn_fd, SHUT_RDWR);
}

/* Waits at most timeout ms for the listening socket; FALSE on time-out. An error of select is
 * not a time-out: accept tells. */
static gboolean
wait_for_client (int fd, int timeout)
{
	// The end time is fixed once, so interruptions by signals do not lengthen the wait: with a
	// timeout of 3000, a signal after 1000 ms leaves 2000 for the next round.
	long deadline = monotonic_ms () + timeout;
	for (;;) {
		long left = deadline - monotonic_ms ();
		if (left < 0)
			left = 0;
		fd_set readfds;
		// select overwrites both the set and possibly the time, so they are rebuilt in each round.
		// 2500 ms left become 2 s and 500000 microseconds.
		FD_ZERO (&readfds);
		FD_SET (fd, &readfds);
		struct timeval tv;
		tv.tv_sec = left / 1000;
		tv.tv_usec = (left % 1000) * 1000;
		int res = select (fd + 1, &readfds, NULL, NULL, &tv);
		if (res > 0)
			return TRUE;
		if (res == 0)
			return FALSE;
		if (errno != EINTR)
			return TRUE;
	}
}

static int
accept_retrying (int fd)
{
	for (;;) {
		int res = accept (fd, NULL, NULL);
		if (res >= 0 || errno != EINTR)
			return res;
	}
}

int
socket_transport_accept (int socket_fd)
{
	// Stores the result in conn_fd even when it is -1. The handshake is not part of this function,
	// so the caller has to run it after a successful accept.
	conn_fd = accept_retrying (socket_fd);
	if (conn_fd == -1) {
		/* Shutdown closes the listening socket under a waiting accept: no failure then. */
		if (listen_fd == socket_fd)
			fprintf (stderr, "debugger-agent: Unable to listen on %d\n", socket_fd);
	} else {
		DEBUG_PRINTF (1, "Accepted connection from client, connection fd=%d.\n", conn_fd);
	}
	return conn_fd;
}

static void
socket_transport_connect (const char *)
{
	// The parameter is ignored and the configured address used. The address is split at its first
	// colon: "localhost:5000" gives the host "localhost" and the port 5000.
	const char *address = agent_config.address;
	char *host = NULL;
	int port = 0;
	if (address) {
		const char *colon = strchr (address, ':');
		if (colon) {
			host = (char *) orvaeg_malloc (colon - address + 1);
			memcpy (host, address, colon - address);
			host [colon - address] = 0;
			port = atoi (colon + 1);
		}
	}
	if (host && !*host) {
		orvaeg_g_free (host);
		host = NULL;
	}
	conn_fd = -1;
	listen_fd = -1;

	struct addrinfo *result = NULL;
	if (host) {
		orva_network_init ();
		char port_text [16];
		snprintf (port_text, sizeof port_text, "%d", port);
		struct addrinfo hints;
		memset (&hints, 0, sizeof (hints));
		// Both address families are asked for, so the loops below may get several addresses for
		// one name and try them in the order returned.
		hints.ai_family = AF_UNSPEC;
		hints.ai_socktype = SOCK_STREAM;
		int res = getaddrinfo (host, port_text, &hints, &result);
		if (res != 0) {
			fprintf (stderr, "debugger-agent: Unable to resolve %s:%d: %s\n", host, port, gai_strerror (res));
			exit (1);
		}
	}

	if (agent_config.server) {
		if (!host) {
			/* Loopback only: without a host nobody else should reach the agent. */
			int fd = socket (AF_INET, SOCK_STREAM, 0);
			struct sockaddr_in addr;
			memset (&addr, 0, sizeof (addr));
			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
			addr.sin_port = htons (port);
			socklen_t addrlen = sizeof (addr);
			// Port 0 lets the system choose, so getsockname must come after bind to learn the real
			// number. It is printed and flushed at once, for a parent that reads it through a
			// pipe.
			if (fd == -1 || bind (fd, (struct sockaddr *) &addr, sizeof (addr)) != 0 || listen (fd, 16) != 0 ||
			        getsockname (fd, (struct sockaddr *) &addr, &addrlen) != 0) {
				fprintf (stderr, "debugger-agent: Unable to setup listening socket: %s\n", strerror (errno));
				exit (1);
			}
			listen_fd = fd;
			port = ntohs (addr.sin_port);
			printf ("%s:%d\n", "127.0.0.1", port);
			fflush (stdout);
		} else {
			for (struct addrinfo *rp = result; rp; rp = rp->ai_next) {
				int fd = socket (rp->ai_family, rp->ai_socktype, rp->ai_protocol);
				if (fd == -1)
					continue;
				int n = 1;
				// Allows the port to be bound again while connections of an earlier run still
				// linger in the TCP stack.
				setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &n, sizeof (n));
				if (bind (fd, rp->ai_addr, rp->ai_addrlen) == 0 && listen (fd, 16) == 0) {
					listen_fd = fd;
					break;
				}
				close (fd);
			}
			if (listen_fd == -1) {
				fprintf (stderr, "debugger-agent: Unable to setup listening socket: %s\n", strerror (errno));
				exit (1);
			}
		}
		if (result)
			freeaddrinfo (result);

		// In deferred mode the socket is left listening, with conn_fd still -1 and no handshake
		// done; both are up to whoever accepts the client later.
		if (agent_config.defer) {
			orvaeg_g_free (host);
			return;
		}

		DEBUG_PRINTF (1, "Listening on %s:%d (timeout=%d ms)...\n", host ? host : "127.0.0.1", port,
		        agent_config.timeout);
		// A timeout of 0 skips this wait, and the accept below then blocks without limit.
		if (agent_config.timeout && !wait_for_client (listen_fd, agent_config.timeout)) {
			fprintf (stderr, "debugger-agent: Timed out waiting to connect.\n");
			exit (1);
		}
		if (socket_transport_accept (listen_fd) == -1)
			exit (1);
		DEBUG_PRINTF (1, "Accepted connection from client, socket fd=%d.\n", conn_fd);
	} else {
		struct addrinfo *rp;
		for (rp = result; rp; rp = rp->ai_next) {
			int fd = socket (rp->ai_family, rp->ai_socktype, rp->ai_protocol);
			if (fd == -1)
				continue;
			int res;
			do {
				res = connect (fd, rp->ai_addr, rp->ai_addrlen);
			} while (res == -1 && errno == EINTR);
			if (res == 0) {
				conn_fd = fd;
				break;
			}
			close (fd);
		}
		if (result)
			freeaddrinfo (result);
		if (conn_fd == -1) {
			fprintf (stderr, "debugger-agent: Unable to connect to %s:%d\n", host ? host : "", port);
			exit (1);
		}
	}
	orvaeg_g_free (host);

	// Reached with a connection in place, whether accepted or opened; the deferred return above
	// bypasses it.
	if (!transport_handshake ())
		exit (1);
}

static void
socket_fd_transport_connect (const char *address)
{
	char *end = NULL;
	long fd = address ? strtol (address, &end, 10) : 0;
	// The whole text must be a non-negative number: "7" is accepted, while "", "7x" and "-1" are
	// refused. Whether the descriptor is open is not tested here.
	if (!address || end == address || *end || fd < 0) {
		fprintf (stderr, "debugger-agent: socket-fd transport address is invalid: '%s'\n", address ? address : "");
		exit (1);
	}
	conn_fd = (int) fd;
	if (!transport_handshake ())
		exit (1);
}

static void
register_socket_transports (void)
{
	static gboolean registered;
	// Selecting more than once must not add the two entries again, since the table has just 16
	// places.
	if (registered)
		return;
	registered = TRUE;
	OrvaDebuggerTransport trans;
	trans.name = "dt_socket";
	trans.connect = socket_transport_connect;
	trans.close1 = socket_transport_close1;
	trans.close2 = socket_transport_close2;
	trans.send = socket_transport_send;
	trans.recv = socket_transport_recv;
	orva_debugger_agent_register_transport (&trans);
	// Reuses the structure, so socket-fd keeps the send, receive and close functions of dt_socket
	// and replaces just the name and the way to connect.
	trans.name = "socket-fd";
	trans.connect = socket_fd_transport_connect;
	orva_debugger_agent_register_transport (&trans);
}

/* ---- Start-up ---- */

/* The agent is a profiler of the runtime. */
struct _OrvaProfiler {
	int unused;
};
static OrvaProfiler agent_profiler;

static pthread_mutex_t debug_mutex;

void
orva_debugger_agent_lock (void)
{
	pthread_mutex_lock (&debug_mutex);
}

void
orva_debugger_agent_unlock (void)
{
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" void
orva_debugger_agent_init (void)
{
	// The mutex is set up before the test for an enabled agent, so the lock functions also work in
	// a process that runs without one. Being recursive, it may be taken again by its holder and
	// must be released as often.
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init (&debug_mutex, &attr);
	pthread_mutexattr_destroy (&attr);

	if (!agent_config.enabled)
		return;

	if (!transport_select (agent_config.transport)) {
		fprintf (stderr, "debugger-agent: The supported values for the 'transport' option are: ");
		for (int i = 0; i < ntransports; ++i)
			fprintf (stderr, "%s'%s'", i > 0 ? ", " : "", transports [i].name);
		fprintf (stderr, "\n");
		exit (1);
	}

	orva_loader_lock_track_ownership (TRUE);
	agent_events_init ();

	orva_profiler_install (&agent_profiler, (OrvaProfileFunc) runtime_shutdown);
	orva_profiler_set_events (ORVA_PROFILE_APPDOMAIN_EVENTS | ORVA_PROFILE_THREADS | ORVA_PROFILE_ASSEMBLY_EVENTS |
	        ORVA_PROFILE_JIT_COMPILATION | ORVA_PROFILE_METHOD_EVENTS);
	orva_profiler_install_runtime_initialized ((OrvaProfileFunc) runtime_initialized);
	orva_profiler_install_appdomain (NULL, (OrvaProfileAppDomainResult) appdomain_load,
	        (OrvaProfileAppDomainFunc) appdomain_start_unload, (OrvaProfileAppDomainFunc) appdomain_unload);
	orva_profiler_install_thread ((OrvaProfileThreadFunc) thread_startup, (OrvaProfileThreadFunc) thread_end);
	orva_profiler_install_assembly (NULL, (OrvaProfileAssemblyResult) assembly_load,
	        (OrvaProfileAssemblyFunc) assembly_unload, NULL);
	orva_profiler_install_jit_end ((OrvaProfileJitResult) jit_end);
	orva_profiler_install_method_invoke ((OrvaProfileMethodFunc) start_runtime_invoke,
	        (OrvaProfileMethodFunc) end_runtime_invoke);

	log_level = agent_config.log_level;
	embedding = agent_config.embedding;
	disconnected = TRUE;
	if (agent_config.log_file) {
		// This mode empties an existing log file.
		log_file = fopen (agent_config.log_file, "w+");
		if (!log_file) {
			fprintf (stderr, "Unable to create log file '%s': %s.\n", agent_config.log_file, strerror (errno));
			exit (1);
		}
	} else {
		log_file = stdout;
	}

	suspend_init ();
	ids_init ();

	OrvaDebugOptions *opts = mini_get_debug_options ();
	opts->gen_seq_points = TRUE;
	opts->debugger_agent = TRUE;
	opts->eager_aot_jit_info = TRUE;

	if (agent_config.setpgid)
		setpgid (0, 0);

	// With onuncaught or onthrow set, nothing is connected or launched yet; that waits for a later
	// call of finish_agent_init.
	if (!agent_config.onuncaught && !agent_config.onthrow)
		finish_agent_init (TRUE);
}

void
finish_agent_init (gboolean on_startup)
{
	// Lets a single caller through. A second one returns immediately, even if the first is still
	// connecting.
	if (__sync_val_compare_and_swap (&agent_inited, 0, 1) == 1)
		return;

	if (agent_config.launch) {
		char *argv [4];
		// The launched program gets the transport and the address as its two arguments. It is
		// started before the connect below, which may block until that program attaches. Without
		// an address the list simply ends one entry earlier.
		argv [0] = agent_config.launch;
		argv [1] = agent_config.transport;
		argv [2] = agent_config.address;
		argv [3] = NULL;
		OrvaegError *error = NULL;
		if (!orvaeg_g_spawn_async_with_pipes (NULL, argv, NULL, (OrvaegSpawnFlags) 0, NULL, NULL, NULL, NULL, NULL,
		            NULL, &error)) {
			fprintf (stderr, "Failed to execute '%s'.\n", agent_config.launch);
			exit (1);
		}
	}

	transport_connect (agent_config.address);

	// At start-up the debugger thread is not started here. A later call marks the start event as
	// sent before it starts the thread, so the thread finds the flag already set.
	if (on_startup)
		return;
	vm_start_event_sent = TRUE;
	start_debugger_thread ();
}
