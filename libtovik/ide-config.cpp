// ide-config.cpp: whether and how to reach the IDE (settings bundle, user defaults, the IDE's
// configuration file, the option words), the configuration thread, the USB listener and the
// parallel Wi-Fi connects, and the older entry points that only redirect output.
#include "ide-config.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ide-commands.h"
#include "platform/foundation/foundation.h"
#include "startup.h"

extern "C" {
int32_t halvorn_port = -1;
char *debug_host = NULL;
int32_t profiler_fd = -1;
}

namespace tovik_ide {

const char *connection_mode = "default";
bool usb_debugging = false;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
volatile bool debugging_configured = false;
volatile bool profiler_configured = false;
volatile bool config_timedout = false;
struct timespec wait_ts;
struct timeval wait_tv;

void
signal_configured (volatile bool *flag)
{
	*flag = true;
	pthread_mutex_lock (&mutex);
	pthread_cond_signal (&cond);
	pthread_mutex_unlock (&mutex);
}

static void
vlog (const char *format, va_list args)
{
	char text [1024];
	vsnprintf (text, sizeof (text), format, args);
	NSLog (STANDIN_STR ("%s"), text);
}

void
log_verbose (const char *format, ...)
{
	if (tovik_log_level <= 2)
		return;
	va_list args;
	va_start (args, format);
	vlog (format, args);
	va_end (args);
}

void
log_always (const char *format, ...)
{
	va_list args;
	va_start (args, format);
	vlog (format, args);
	va_end (args);
}

} // namespace tovik_ide

using namespace tovik_ide;

namespace {

template <typename R = id, typename... A>
R
send (id self, const char *sel, A... args)
{
	return STANDIN_FN_CAST (R (*) (id, SEL, A...), objc_msgSend) (self, sel_registerName (sel), args...);
}

bool
is_kind (id obj, const char *class_name)
{
	return obj != nil && send<BOOL> (obj, "isKindOfClass:", objc_getClass (class_name));
}

id
string_of (const char *text)
{
	return send ((id) objc_getClass ("NSString"), "stringWithUTF8String:", text);
}

bool
mode_is (const char *mode)
{
	return !strcmp (connection_mode, mode);
}

const char *
error_text (void)
{
	return strerror (errno);
}

// Seconds since an unspecified start, for the two-second windows.
double
now (void)
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

// Waits for fds as select would report them, without select's limit on descriptor numbers:
// readable or writable (a failed connect shows here too, as it does with select), or an
// exceptional condition. Returns poll's result.
int
wait_fds (std::vector<struct pollfd> &fds, short events, int timeout_ms)
{
	for (struct pollfd &p : fds) {
		p.events = (short) (events | POLLPRI);
		p.revents = 0;
	}
	return poll (fds.data (), (nfds_t) fds.size (), timeout_ms);
}

bool
set_nonblocking (int fd)
{
	int flags = fcntl (fd, F_GETFL);
	return flags != -1 && fcntl (fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

void
clear_nonblocking (int fd)
{
	int flags = fcntl (fd, F_GETFL);
	if (flags != -1)
		fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
}

void
set_nodelay (int fd)
{
	int on = 1;
	if (setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on)) == -1)
		log_always ("Tovik: Could not set TCP_NODELAY on socket (%s)", error_text ());
}

// Steps 1 to 4 of listening: a non-blocking socket listening at port on the loopback address
// only (the connections carry the app's output, its exit and the debugger). -1 with *status set
// on failure.
int
open_listener (int port, int *status)
{
	int fd = socket (AF_INET, SOCK_STREAM, 0);
	if (fd == -1) {
		log_always ("Tovik: Could not create socket for Halvorn to connect to: %s", error_text ());
		*status = 1;
		return -1;
	}
	int on = 1;
	if (setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on)) == -1)
		log_always ("Tovik: Could not set SO_REUSEADDR on the listening socket (%s)", error_text ());
	struct sockaddr_in addr;
	memset (&addr, 0, sizeof (addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons ((uint16_t) port);
	addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
	if (bind (fd, (struct sockaddr *) &addr, sizeof (addr)) == -1) {
		log_always ("Tovik: Could not bind to address: %s", error_text ());
		close (fd);
		*status = 2;
		return -1;
	}
	if (!set_nonblocking (fd) || listen (fd, 1) == -1) {
		log_always ("Tovik: Could not listen for Halvorn: %s", error_text ());
		close (fd);
		*status = 2;
		return -1;
	}
	return fd;
}

// One host of the Wi-Fi set-up: its address and the state of its socket.
struct Slot {
	std::string host;
	int fd = -1;
	bool closed = false;
	struct sockaddr_storage addr;
	socklen_t addr_len = 0;
};

void
close_slot (Slot &s)
{
	if (s.fd != -1)
		close (s.fd);
	s.fd = -1;
	s.closed = true;
}

std::vector<Slot>
slots_of (id hosts)
{
	std::vector<Slot> slots;
	size_t n = hosts != nil ? (size_t) send<NSUInteger> (hosts, "count") : 0;
	for (size_t i = 0; i < n; i++) {
		const char *text = standin_string_utf8 (send (hosts, "objectAtIndex:", (NSUInteger) i));
		Slot s;
		s.host = text != NULL ? text : "";
		slots.push_back (s);
	}
	return slots;
}

// Step 3 of the Wi-Fi set-up: a non-blocking connect to every slot that is not closed. Returns the
// index of a host that connected at once, else -1; *pending counts the connects under way.
int
connect_pass (std::vector<Slot> &slots, int port, int *pending)
{
	for (size_t i = 0; i < slots.size (); i++) {
		Slot &s = slots [i];
		if (s.closed)
			continue;
		memset (&s.addr, 0, sizeof (s.addr));
		struct sockaddr_in *v4 = (struct sockaddr_in *) &s.addr;
		struct sockaddr_in6 *v6 = (struct sockaddr_in6 *) &s.addr;
		errno = 0;
		if (inet_pton (AF_INET, s.host.c_str (), &v4->sin_addr) == 1) {
			v4->sin_family = AF_INET;
			v4->sin_port = htons ((uint16_t) port);
			s.addr_len = sizeof (*v4);
		} else if (inet_pton (AF_INET6, s.host.c_str (), &v6->sin6_addr) == 1) {
			v6->sin6_family = AF_INET6;
			v6->sin6_port = htons ((uint16_t) port);
			s.addr_len = sizeof (*v6);
		} else {
			log_always ("Tovik: Error parsing '%s': %s", s.host.c_str (),
			        errno ? error_text () : "unsupported address type");
			close_slot (s);
			continue;
		}
		int family = s.addr.ss_family;
		int fd = socket (family, SOCK_STREAM, 0);
		if (fd == -1) {
			log_always ("Tovik: Failed to create %s socket: %s", family == AF_INET ? "IPv4" : "IPv6", error_text ());
			close_slot (s);
			continue;
		}
		// The slot of a host whose earlier connection was claimed gets a new socket; the old one
		// stays open for its purpose.
		s.fd = fd;
		if (!set_nonblocking (fd)) {
			log_always ("Tovik: Failed to connect to %s on port %d: %s", s.host.c_str (), port, error_text ());
			close_slot (s);
			continue;
		}
		if (connect (fd, (struct sockaddr *) &s.addr, s.addr_len) == 0)
			return (int) i;
		if (errno == EINPROGRESS) {
			(*pending)++;
			continue;
		}
		log_always ("Tovik: Failed to connect to %s on port %d: %s", s.host.c_str (), port, error_text ());
		close_slot (s);
	}
	return -1;
}

// Step 4 of the Wi-Fi set-up: waits for the pending connects; the index of the first to
// succeed, or -1.
int
wait_for_connects (std::vector<Slot> &slots, int port, int *pending)
{
	while (*pending > 0) {
		std::vector<struct pollfd> fds;
		std::vector<size_t> owners;
		for (size_t i = 0; i < slots.size (); i++) {
			if (!slots [i].closed && slots [i].fd != -1) {
				struct pollfd p = { slots [i].fd, 0, 0 };
				fds.push_back (p);
				owners.push_back (i);
			}
		}
		int r = wait_fds (fds, POLLIN | POLLOUT, 2000);
		if (r == 0)
			return -1;
		if (r == -1) {
			if (errno == EINTR || errno == EAGAIN)
				continue;
			log_always ("Tovik: Error while waiting for connections: %s", error_text ());
			return -1;
		}
		for (size_t k = 0; k < fds.size (); k++) {
			Slot &s = slots [owners [k]];
			short ev = fds [k].revents;
			if (ev & POLLPRI) {
				close_slot (s);
				(*pending)--;
				continue;
			}
			if (!(ev & (POLLIN | POLLOUT | POLLERR | POLLHUP)))
				continue;
			int err = 0;
			socklen_t len = sizeof (err);
			if (getsockopt (s.fd, SOL_SOCKET, SO_ERROR, &err, &len) == -1) {
				log_always ("Tovik: Error while trying to get socket options for %s: %s", s.host.c_str (), error_text ());
				close_slot (s);
				(*pending)--;
				continue;
			}
			if (err != 0) {
				log_always ("Tovik: Socket error while connecting to Halvorn on %s:%d: %s", s.host.c_str (), port,
				        strerror (err));
				close_slot (s);
				(*pending)--;
				continue;
			}
			return (int) owners [k];
		}
	}
	return -1;
}

// Connects to the hosts in parallel and returns the index of the first that answered (its
// socket in slots[i].fd), every other open socket closed; -1 when none did.
int
connect_first (std::vector<Slot> &slots, int port)
{
	int pending = 0;
	int chosen = connect_pass (slots, port, &pending);
	if (chosen == -1)
		chosen = wait_for_connects (slots, port, &pending);
	for (size_t i = 0; i < slots.size (); i++) {
		if ((int) i != chosen && slots [i].fd != -1)
			close_slot (slots [i]);
	}
	return chosen;
}

// Reads "TovikDebugConfiguration.txt" in pieces of at most 127 characters, each cut at its
// first line end. "IP: " lines count only when the settings gave no host.
void
read_configuration_file (id hosts)
{
	FILE *f = fopen ("TovikDebugConfiguration.txt", "r");
	if (f == NULL)
		return;
	bool use_ips = send<NSUInteger> (hosts, "count") == 0;
	char line [128];
	while (fgets (line, sizeof (line), f) != NULL) {
		line [strcspn (line, "\r\n")] = '\0';
		if (!strncmp (line, "IP: ", 4)) {
			if (!use_ips)
				continue;
			const char *ip = line + 4;
			bool known = false;
			NSUInteger n = send<NSUInteger> (hosts, "count");
			for (NSUInteger i = 0; i < n && !known; i++) {
				const char *h = standin_string_utf8 (send (hosts, "objectAtIndex:", i));
				known = h != NULL && !strcmp (h, ip);
			}
			if (known)
				continue;
			send<void> (hosts, "addObject:", string_of (ip));
			log_verbose ("Tovik: Added IP to look for Halvorn: %s\n", ip);
		} else if (!strncmp (line, "USB Debugging: ", 15)) {
			// The transport comes from the connection mode.
		} else if (!strncmp (line, "Port: ", 6)) {
			if (halvorn_port == -1)
				halvorn_port = (int32_t) strtol (line + 6, NULL, 10);
		}
	}
	fclose (f);
}

} // namespace

id
get_preference (id specifiers, id defaults, id key)
{
	// Entries of another shape than the settings bundle's are passed over.
	if (is_kind (specifiers, "NSArray")) {
		NSUInteger n = send<NSUInteger> (specifiers, "count");
		for (NSUInteger i = 0; i < n; i++) {
			id entry = send (specifiers, "objectAtIndex:", i);
			if (!is_kind (entry, "NSDictionary"))
				continue;
			id k = send (entry, "objectForKey:", STANDIN_STR ("Key"));
			if (k != nil && send<BOOL> (k, "isEqual:", key))
				return send (entry, "objectForKey:", STANDIN_STR ("DefaultValue"));
		}
	}
	return defaults != nil ? send (defaults, "stringForKey:", key) : nil;
}

extern "C" {

void
tovik_set_halvorn_port (int port)
{
	halvorn_port = port;
}

void
tovik_set_connection_mode (const char *mode)
{
	connection_mode = mode;
}

const char *
tovik_get_connection_mode (void)
{
	return connection_mode;
}

void
tovik_configure_debugging (void)
{
	// Nothing is read in mode "none": it promises that no file or socket is touched.
	if (mode_is ("none"))
		return;

	standin_foundation_init ();
	id defaults = send ((id) objc_getClass ("NSUserDefaults"), "standardUserDefaults");
	std::string root = std::string (tovik_get_bundle_path ()) + "/Settings.bundle/Root.plist";
	id settings = send ((id) objc_getClass ("NSDictionary"), "dictionaryWithContentsOfFile:", string_of (root.c_str ()));
	id specifiers = settings != nil ? send (settings, "objectForKey:", STANDIN_STR ("PreferenceSpecifiers")) : nil;
	id hosts = send ((id) objc_getClass ("NSMutableArray"), "arrayWithCapacity:", (NSUInteger) 4);

	// Only the string "1" in the settings bundle enables debugging; the user defaults decide
	// when the settings bundle has no such entry.
	bool enabled;
	id enabled_setting = get_preference (specifiers, nil, STANDIN_STR ("__tovik_debug_enabled"));
	if (enabled_setting != nil)
		enabled = send<BOOL> (enabled_setting, "isEqual:", STANDIN_STR ("1"));
	else
		enabled = send<BOOL> (defaults, "boolForKey:", STANDIN_STR ("__tovik_debug_enabled"));

	id host = get_preference (specifiers, defaults, STANDIN_STR ("__halvorn_host"));
	if (is_kind (host, "NSString") && !send<BOOL> (host, "isEqual:", STANDIN_STR ("automatic"))) {
		send<void> (hosts, "addObject:", host);
		log_verbose ("Tovik: Added host from settings to look for Halvorn: %s\n", standin_string_utf8 (host));
	}

	read_configuration_file (hosts);

	if (enabled) {
		if (mode_is ("usb"))
			usb_debugging = true;
		else if (mode_is ("wifi"))
			usb_debugging = false;
		if (halvorn_port > 0) {
			log_verbose ("Tovik: Halvorn Port: %i Transport: %s\n", halvorn_port, usb_debugging ? "USB" : "WiFi");
			if (usb_debugging)
				tovik_connect_usb ();
			else
				tovik_connect_wifi (hosts);
		} else {
			log_verbose ("Tovik: Invalid Halvorn Port: %i\n", halvorn_port);
		}
	}

	profiler_configured = true;
	signal_configured (&debugging_configured);
}

int
tovik_connect_usb (void)
{
	int status = 0;
	int listener = open_listener (halvorn_port, &status);
	if (listener == -1)
		return status;

	// One window of two seconds from the first wait covers every wait.
	double deadline = 0;
	bool started = false;
	for (;;) {
		if (!started) {
			deadline = now () + 2.0;
			started = true;
		}
		double left = deadline - now ();
		int timeout_ms = left > 0 ? (int) (left * 1000.0 + 0.999) : 0;
		std::vector<struct pollfd> fds (1);
		fds [0].fd = listener;
		int r = wait_fds (fds, POLLIN, timeout_ms);
		if (r == 0) {
			log_verbose ("Tovik: Listened for connections from Halvorn for 2 seconds, nobody connected.\n");
			status = 3;
			break;
		}
		if (r == -1) {
			if (errno == EINTR)
				continue;
			log_always ("Tovik: Failed while waiting for Halvorn to connect: %s", error_text ());
			status = 2;
			break;
		}
		int fd = accept (listener, NULL, NULL);
		if (fd == -1) {
			log_always ("Tovik: Failed to accept connection from Halvorn: %s", error_text ());
			status = 3;
			break;
		}
		set_nodelay (fd);
		log_verbose ("Tovik: Successfully received USB connection from Halvorn on port %i, fd: %i\n", halvorn_port, fd);
		if (!tovik_process_connection (fd)) {
			log_verbose ("Tovik: Successfully talked to Halvorn. Will continue startup now.\n");
			status = 4;
			break;
		}
	}
	close (listener);
	return status;
}

int
tovik_connect_wifi (id hosts)
{
	std::vector<Slot> slots = slots_of (hosts);
	if (slots.empty ()) {
		log_always ("Tovik: No IPs to connect to.");
		return 2;
	}
	for (;;) {
		int chosen = connect_first (slots, halvorn_port);
		if (chosen == -1)
			return 1;
		int fd = slots [chosen].fd;
		log_verbose ("Tovik: Established connection with Halvorn (fd: %i)\n", fd);
		if (!tovik_process_connection (fd))
			return 0;
		// Claimed: the socket now has its purpose; the next pass gives the slot a new one.
		slots [chosen].fd = -1;
	}
}

int
tovik_debug_listen (int debug_port, int output_port)
{
	(void) debug_port;
	int status = 0;
	int listener = open_listener (output_port, &status);
	if (listener == -1)
		return status;
	std::vector<struct pollfd> fds (1);
	fds [0].fd = listener;
	int r;
	while ((r = wait_fds (fds, POLLIN, 2000)) == -1 && errno == EINTR)
		;
	if (r == 0) {
		log_always ("Tovik: Listened for connections from Halvorn for 2 seconds, nobody connected.");
		close (listener);
		return 3;
	}
	if (r == -1) {
		log_always ("Tovik: Failed while waiting for Halvorn to connect: %s", error_text ());
		close (listener);
		return 2;
	}
	int fd = accept (listener, NULL, NULL);
	if (fd == -1) {
		log_always ("Tovik: Failed to accept connection from Halvorn: %s", error_text ());
		close (listener);
		return 3;
	}
	set_nodelay (fd);
	log_verbose ("Tovik: Successfully received USB connection from Halvorn on port %i.\n", output_port);
	clear_nonblocking (fd);
	dup2 (fd, 1);
	dup2 (fd, 2);
	close (listener);
	free (debug_host);
	debug_host = strdup ("127.0.0.1");
	return 0;
}

int
tovik_debug_connect (id hosts, int debug_port, int output_port)
{
	(void) debug_port;
	std::vector<Slot> slots = slots_of (hosts);
	if (slots.empty ()) {
		log_always ("Tovik: No IPs to connect to.");
		return 2;
	}
	int chosen = connect_first (slots, output_port);
	if (chosen == -1)
		return 1;
	int fd = slots [chosen].fd;
	clear_nonblocking (fd);
	log_verbose ("Tovik: Connected output to Halvorn on %s:%d\n", slots [chosen].host.c_str (), output_port);
	dup2 (fd, 1);
	dup2 (fd, 2);
	free (debug_host);
	debug_host = strdup (slots [chosen].host.c_str ());
	return 0;
}
}
