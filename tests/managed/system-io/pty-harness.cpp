// Runs a console program on the slave side of a new pseudo-terminal and plays its user: the
// program writes markers ("<setup>" ...), the harness checks the terminal's modes at each one
// and types or resizes as the step wants. At the end the program's exit status must be 100,
// the terminal modes must be back, and the teardown string must have been written once.
//
//   pty-harness <command> [arguments...]
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#ifdef ORVA_ASAN
// The leak checker stops the process through ptrace at exit, which the emulator does not
// offer: without this the harness would never end.
extern "C" const char *
__asan_default_options ()
{
	return "detect_leaks=0";
}
#endif

static int master_fd = -1;
static int slave_fd = -1;
static pid_t child = -1;
static std::string output;
static int failures;

static void
fail (const char *what)
{
	fprintf (stderr, "pty-harness: %s\n", what);
	failures++;
}

static double
now ()
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reads the program's output until it contains marker (after what was already consumed) or
// the program ends or 60 s pass.
static size_t consumed;
static bool
wait_marker (const char *marker)
{
	double deadline = now () + 60;
	for (;;) {
		size_t at = output.find (marker, consumed);
		if (at != std::string::npos) {
			consumed = at + strlen (marker);
			return true;
		}
		if (now () > deadline) {
			fprintf (stderr, "pty-harness: no %s\n", marker);
			return false;
		}
		struct pollfd p = { master_fd, POLLIN, 0 };
		int r = poll (&p, 1, 200);
		if (r > 0) {
			char buf [512];
			ssize_t n = read (master_fd, buf, sizeof buf);
			if (n > 0)
				output.append (buf, (size_t) n);
		}
		int status;
		if (r <= 0 && child > 0 && waitpid (child, &status, WNOHANG) == child) {
			fprintf (stderr, "pty-harness: program ended before %s (status %d)\n", marker, status);
			child = -1;
			return false;
		}
	}
}

static void
type (const char *text, size_t len)
{
	if (write (master_fd, text, len) != (ssize_t) len)
		fail ("typing");
}

static struct termios
modes ()
{
	struct termios t;
	memset (&t, 0, sizeof t);
	if (tcgetattr (slave_fd, &t) != 0)
		fail ("tcgetattr");
	return t;
}

static void
resize (int cols, int rows)
{
	struct winsize ws;
	memset (&ws, 0, sizeof ws);
	ws.ws_col = (unsigned short) cols;
	ws.ws_row = (unsigned short) rows;
	if (ioctl (master_fd, TIOCSWINSZ, &ws) != 0)
		fail ("TIOCSWINSZ");
}

static size_t
count (const std::string &text, const char *what)
{
	size_t n = 0;
	for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
		n++;
	return n;
}

int
main (int argc, char **argv)
{
	if (argc < 2) {
		fprintf (stderr, "usage: pty-harness <command> [arguments...]\n");
		return 2;
	}
	master_fd = posix_openpt (O_RDWR | O_NOCTTY);
	if (master_fd < 0 || grantpt (master_fd) != 0 || unlockpt (master_fd) != 0) {
		perror ("posix_openpt");
		return 2;
	}
	const char *slave_name = ptsname (master_fd);
	slave_fd = open (slave_name, O_RDWR | O_NOCTTY);
	if (slave_fd < 0) {
		perror (slave_name);
		return 2;
	}
	// A user's usual terminal: canonical, echoing, signals on, flow control on.
	struct termios t = modes ();
	t.c_lflag |= ICANON | ECHO | ISIG;
	t.c_iflag |= IXON;
	t.c_cc [VINTR] = 3;
	tcsetattr (slave_fd, TCSANOW, &t);
	resize (100, 40);

	child = fork ();
	if (child == 0) {
		setsid ();
		int fd = open (slave_name, O_RDWR);
		if (fd < 0)
			_exit (120);
		ioctl (fd, TIOCSCTTY, 0);
		dup2 (fd, 0);
		dup2 (fd, 1);
		dup2 (fd, 2);
		if (fd > 2)
			close (fd);
		close (master_fd);
		close (slave_fd);
		execvp (argv [1], argv + 1);
		_exit (121);
	}

	bool ok = wait_marker ("<setup>");
	if (ok) {
		t = modes ();
		if (t.c_lflag & ICANON)
			fail ("ICANON still set after set-up");
		if (t.c_iflag & (IXON | IXOFF))
			fail ("IXON or IXOFF still set after set-up");
		if (t.c_cc [VMIN] != 1 || t.c_cc [VTIME] != 0)
			fail ("VMIN 1, VTIME 0 not applied");
		resize (120, 50);
		ok = wait_marker ("<echo>");
	}
	if (ok) {
		if (modes ().c_lflag & ECHO)
			fail ("echo still on");
		ok = wait_marker ("<type3>");
	}
	if (ok) {
		type ("abc", 3);
		ok = wait_marker ("<reader>");
	}
	if (ok) {
		type ("r", 1);
		ok = wait_marker ("<break>");
	}
	if (ok) {
		if (modes ().c_lflag & ISIG)
			fail ("ISIG still set with Ctrl+C read as input");
		type ("\003", 1);
		ok = wait_marker ("<sigint>");
	}
	if (ok) {
		if (!(modes ().c_lflag & ISIG))
			fail ("ISIG not set again");
		type ("\003", 1);
		usleep (500 * 1000);
		type ("z", 1);
		ok = wait_marker ("<cont>");
	}
	if (ok) {
		// Someone else's program left the terminal canonical while this one was stopped.
		t = modes ();
		t.c_lflag |= ICANON;
		tcsetattr (slave_fd, TCSANOW, &t);
		kill (child, SIGCONT);
		ok = wait_marker ("KP");
		if (ok && (modes ().c_lflag & ICANON))
			fail ("SIGCONT did not re-apply the driver's modes");
		type ("k", 1);
	}
	if (!ok)
		failures++;

	// The end: the program's status, and the terminal as the user had it.
	int status = 0;
	double deadline = now () + 60;
	while (child > 0) {
		char buf [512];
		struct pollfd p = { master_fd, POLLIN, 0 };
		if (poll (&p, 1, 100) > 0) {
			ssize_t n = read (master_fd, buf, sizeof buf);
			if (n > 0)
				output.append (buf, (size_t) n);
		}
		if (waitpid (child, &status, WNOHANG) == child)
			break;
		if (now () > deadline) {
			kill (child, SIGKILL);
			waitpid (child, &status, 0);
			fail ("program did not end");
			break;
		}
	}
	// What was written just before the end.
	for (;;) {
		char buf [512];
		struct pollfd p = { master_fd, POLLIN, 0 };
		if (poll (&p, 1, 100) <= 0)
			break;
		ssize_t n = read (master_fd, buf, sizeof buf);
		if (n <= 0)
			break;
		output.append (buf, (size_t) n);
	}
	if (!WIFEXITED (status) || WEXITSTATUS (status) != 100) {
		fprintf (stderr, "pty-harness: program status %d (exit code %d)\n", status,
		        WIFEXITED (status) ? WEXITSTATUS (status) : -1);
		failures++;
	}
	t = modes ();
	if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO) || !(t.c_lflag & ISIG) || !(t.c_iflag & IXON))
		fail ("terminal modes not restored at exit");
	if (count (output, "TD!") != 1)
		fail ("teardown string not written exactly once");
	if (count (output, "XX") != 0 || count (output, "KP2") != 0)
		fail ("a second set-up replaced the teardown string");
	if (failures)
		fprintf (stderr, "pty-harness: output was:\n%s\n", output.c_str ());
	return failures ? 1 : 0;
}
