// ide-commands.cpp: the IDE's commands over a connection (length byte, then text), the debugger
// transport over the socket the IDE hands over, and the start-up thread's side of the rendezvous:
// at most two seconds of waiting, then the debugger and the profiler the IDE asked for.
#include "ide-commands.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ide-config.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/debug-profiler/profiler.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/driver/jit-options.h"
#include "startup.h"

extern "C" {
// Reads commands from a connection and turns them into shared state: sdb_fd for the debugger's
// socket, profiler_description for the profiler, and a flag for each that says the choice has been
// made. The start-up thread waits for those flags and then loads what was asked for.
// tovik_start_debugging has to run before tovik_start_profiling, because it sets the deadline that
// both waits use. Once the debugger has claimed a socket, its traffic goes through the sdb_
// functions and no more commands are read from it.
int32_t sdb_fd = -1;
int32_t skelvo_port = -1;
int32_t skelvo_fd = -1;
char *profiler_description = NULL;
}

using namespace tovik_ide;

namespace {

bool
has_prefix (const char *text, const char *prefix)
{
	return !strncmp (text, prefix, strlen (prefix));
}

// A profiler's module name becomes part of a library and a symbol name: only a plain name may
// come from the network.
bool
module_name_is_plain (const char *description)
{
	// Only the part before the first colon is checked: "abc:x/y" passes on "abc", while "../abc"
	// fails at the dot and ":x" fails as empty.
	size_t len = strcspn (description, ":");
	if (len == 0)
		return false;
	for (size_t i = 0; i < len; i++) {
		char c = description [i];
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
		if (!ok)
			return false;
	}
	return true;
}

void
set_profiler_description (const char *value)
{
	// Copied because value points into the command buffer on the stack of
	// tovik_process_connection. A repeated command replaces the earlier choice.
	free (profiler_description);
	profiler_description = strdup (value);
}

void
start_profiler_command (const char *value)
{
	if (!strcmp (value, "no")) {
	} else if (has_prefix (value, "log:")) {
		if (tovik_gengc)
			set_profiler_description (value);
		else
			log_verbose ("Tovik: Profiler disabled (gengc not enabled)\n");
	} else if (!module_name_is_plain (value)) {
		log_always ("Tovik: Ignoring profiler with an invalid name: '%s'", value);
	} else {
		log_verbose ("Tovik: Unknown profiler, expect unexpected behavior (%s)\n", value);
		set_profiler_description (value);
	}
	// Signalled for every outcome, "no" and refused names included, so that start-up need not wait
	// for the time limit. The description is set first because the woken thread reads it.
	signal_configured (&profiler_configured);
}

void
skelvo_command (void)
{
	if (!tovik_gengc)
		return;
	// The connection stays open in skelvo_fd and later requests reuse it.
	if (skelvo_fd == -1) {
		int fd = socket (AF_INET, SOCK_STREAM, 0);
		if (fd == -1) {
			log_verbose ("Tovik: Failed to create socket to connect to profiler: %s\n", strerror (errno));
		} else {
			struct sockaddr_in addr;
			memset (&addr, 0, sizeof (addr));
			addr.sin_family = AF_INET;
			addr.sin_port = htons ((uint16_t) skelvo_port);
			addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
			if (connect (fd, (struct sockaddr *) &addr, sizeof (addr)) == -1) {
				log_verbose ("Tovik: Failed to connect to profiler to request a skelvo: %s\n", strerror (errno));
				close (fd);
			} else {
				skelvo_fd = fd;
			}
		}
	}
	if (skelvo_fd != -1) {
		static const char request [] = "skelvo\n";
		if (!send_uninterrupted (skelvo_fd, request, (int) sizeof (request) - 1))
			log_verbose ("Tovik: Failed to request skelvo: %s\n", strerror (errno));
	}
}

// The loop checks the flag again after each wake-up, since the condition serves both flags and can
// wake without cause. A timeout sticks in config_timedout: if the debugger's wait runs out, the
// profiler's wait fails at once.
bool
wait_configured (volatile bool *flag)
{
	pthread_mutex_lock (&mutex);
	while (!*flag && !config_timedout) {
		if (pthread_cond_timedwait (&cond, &mutex, &wait_ts) == ETIMEDOUT)
			config_timedout = true;
	}
	bool timed_out = config_timedout;
	pthread_mutex_unlock (&mutex);
	return !timed_out;
}

} // namespace

extern "C" {

bool
send_uninterrupted (int fd, const void *bytes, int length)
{
	// Only an interrupted call is repeated; a send that takes fewer bytes than asked counts as
	// failure.
	ssize_t sent;
	// No SIGPIPE: an IDE that went away must not end the app.
	do
		sent = send (fd, bytes, (size_t) length, MSG_NOSIGNAL);
	while (sent == -1 && errno == EINTR);
	return sent == length;
}

int
recv_uninterrupted (int fd, void *buffer, int length)
{
	// Collects pieces until length is reached: 10 bytes may come as 4 and then 6. A result below
	// length means the peer closed or an error occurred.
	int total = 0;
	while (total < length) {
		ssize_t got = recv (fd, (char *) buffer + total, (size_t) (length - total), 0);
		if (got == -1 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		total += (int) got;
	}
	return total;
}

bool
tovik_process_connection (int fd)
{
	// On a non-blocking socket recv would fail whenever no data was waiting, and that would end
	// the command loop.
	int flags = fcntl (fd, F_GETFL);
	if (flags != -1)
		fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);

	for (;;) {
		// One byte limits a command to 255 characters, so the 256-byte buffer has room for the
		// terminator. "ping" arrives as the byte 4 and four letters; a length of 0 ends the loop
		// as an error.
		unsigned char length = 0;
		char text [256];
		// Cleared so that the log below does not show an old error when the peer just closed.
		errno = 0;
		if (recv_uninterrupted (fd, &length, 1) != 1 || length == 0 || recv_uninterrupted (fd, text, length) != length) {
			log_verbose ("Tovik: Error while receiving command from Halvorn (%s)\n", strerror (errno));
			return false;
		}
		text [length] = '\0';
		log_verbose ("Tovik: Processing: '%s'\n", text);

		if (!strcmp (text, "connect output")) {
			dup2 (fd, 1);
			dup2 (fd, 2);
			return true;
		} else if (!strcmp (text, "connect stdout")) {
			dup2 (fd, 1);
			return true;
		} else if (!strcmp (text, "connect stderr")) {
			dup2 (fd, 2);
			return true;
		} else if (!strcmp (text, "discard")) {
			return true;
		} else if (!strcmp (text, "ping")) {
			// Five bytes: the four letters and the terminating zero.
			if (!send_uninterrupted (fd, "pong", 5))
				log_verbose ("Tovik: Got keepalive request from Halvorn, but could not send response back (%s)\n",
				        strerror (errno));
		} else if (!strcmp (text, "exit process")) {
			log_verbose ("Tovik: Halvorn requested an exit, will exit immediately.\n");
			fflush (stderr);
			exit (0);
		} else if (has_prefix (text, "start debugger: ")) {
			const char *value = text + 16;
			// For "sdb" the socket is stored before the signal, as the woken thread tests sdb_fd,
			// and the loop ends so that it takes none of the debugger's bytes. Other values leave
			// sdb_fd as it is and go on reading commands.
			bool claimed = !strcmp (value, "sdb");
			if (claimed)
				sdb_fd = fd;
			signal_configured (&debugging_configured);
			if (claimed)
				return true;
		} else if (has_prefix (text, "start profiler: ")) {
			start_profiler_command (text + 16);
		} else if (has_prefix (text, "set skelvo port: ")) {
			skelvo_port = (int32_t) strtol (text + 17, NULL, 0);
			log_verbose ("Tovik: Skelvo port is now: %i\n", skelvo_port);
		} else if (!strcmp (text, "skelvo")) {
			skelvo_command ();
		} else {
			log_verbose ("Tovik: Unknown command received from Halvorn: '%s'\n", text);
		}
	}
}

void
sdb_connect (const char *address)
{
	(void) address;
	if (!orva_debugger_agent_transport_handshake ())
		log_always ("Tovik: Handshake error with Halvorn.");
}

void
sdb_close1 (void)
{
	// Ends receiving only, so a reader blocked in recv comes back while replies can still be sent.
	shutdown (sdb_fd, SHUT_RD);
}

void
sdb_close2 (void)
{
	shutdown (sdb_fd, SHUT_RDWR);
}

int
sdb_send (void *bytes, int length)
{
	// Gives 1 or 0 for success, not a byte count, unlike sdb_recv.
	return send_uninterrupted (sdb_fd, bytes, length);
}

int
sdb_recv (void *buffer, int length)
{
	return recv_uninterrupted (sdb_fd, buffer, length);
}

void
tovik_load_debugger (void)
{
	if (sdb_fd == -1) {
		log_verbose ("Tovik: Debugger not loaded (disabled).\n");
		return;
	}
	OrvaDebuggerTransport transport;
	transport.name = "custom_transport";
	transport.connect = sdb_connect;
	transport.close1 = sdb_close1;
	transport.close2 = sdb_close2;
	transport.send = sdb_send;
	transport.recv = sdb_recv;
	orva_debugger_agent_register_transport (&transport);
	mini_get_debug_options ()->casts = TRUE;
	// The transport named here must match the name registered above. The address is a filler, as
	// sdb_connect ignores it and the socket is already connected.
	char options [] = "transport=custom_transport,address=dummy,embedding=1";
	orva_debugger_agent_parse_options (options);
	log_verbose ("Tovik: Debugger loaded with custom transport (fd: %i)\n", sdb_fd);
}

void
tovik_load_profiler (void)
{
	if (!tovik_gengc) {
		log_verbose ("Tovik: Profiler not loaded (gengc is disabled)\n");
		return;
	}
	if (profiler_description == NULL) {
		log_verbose ("Tovik: Profiler not loaded (disabled)\n");
		return;
	}
	orva_profiler_load (profiler_description);
	log_verbose ("Tovik: Profiler loaded: %s\n", profiler_description);
	free (profiler_description);
	profiler_description = NULL;
}

void
tovik_start_debugging (void)
{
	if (!tovik_debug_mode)
		return;
	if (strcmp (connection_mode, "none") != 0) {
		gettimeofday (&wait_tv, NULL);
		wait_ts.tv_sec = wait_tv.tv_sec + 2;
		// Needs no carry into the seconds: at most 999999 microseconds give 999999000 nanoseconds.
		wait_ts.tv_nsec = (long) wait_tv.tv_usec * 1000;
		if (wait_configured (&debugging_configured))
			tovik_load_debugger ();
	} else {
		log_verbose ("Tovik: Not connecting to Halvorn, debug has been disabled\n");
	}
	const char *trace = getenv ("ORVA_TRACE");
	if (trace != NULL && trace [0] != '\0') {
		// Both spellings work: "--trace=all" and "all" each pass on "all".
		const char prefix [] = "--trace=";
		if (!strncmp (trace, prefix, sizeof (prefix) - 1))
			trace += sizeof (prefix) - 1;
		orva_jit_set_trace_options (trace);
	}
	orva_debug_init (ORVA_DEBUG_FORMAT_ORVA);
}

void
tovik_start_profiling (void)
{
	if (!tovik_debug_mode || !strcmp (connection_mode, "none") || !tovik_gengc)
		return;
	if (wait_configured (&profiler_configured))
		tovik_load_profiler ();
}
}
