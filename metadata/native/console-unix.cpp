/*
 * console-unix.cpp: the native side of System.ConsoleDriver on a POSIX terminal: terminal
 * checks, echo and break switching, waiting for keys, the one-time terminal set-up with its
 * restoration at exit; and the runtime's handling of Ctrl+C, job-control continue and window
 * resizes. Ctrl+C only flags a request and wakes the finalizer thread, which hands the managed
 * cancel handler to the thread pool.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/native/console-unix.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/marshal/call-message.h"
#include "utils/orva-proclib.h"

/* Object-model services are reached weakly: the internal-call table links this file into programs
 * that double the object model, and a strong reference would pull the real one in over the doubles. */
#pragma weak orva_string_to_utf8
#pragma weak orva_field_static_get_value
#pragma weak orva_class_try_get_vtable

/* The thread pool and call messages come with the thread pool; until it is linked in, a cancel
 * request is dropped (these resolve to NULL). */
#pragma weak orva_method_call_message_new
#pragma weak orva_thread_pool_add

static struct termios initial_attr;
static struct termios orva_attr;
static gint32 cols_and_lines = -1;
static gboolean setup_finished;
static gboolean atexit_called;
static char *keypad_xmit_str;
static size_t keypad_xmit_len;
static char *teardown_str;

static struct sigaction save_sigcont, save_sigint, save_sigwinch;
static volatile sig_atomic_t need_cancel;
static volatile sig_atomic_t in_sigint;

static OrvaClassField *cancel_handler_field;

/* The control characters, in the order the class library indexes them; -1 is a slot left 0. */
static const int control_char_slots [17] = {
	VINTR,
	VQUIT,
	VERASE,
	VKILL,
	VEOF,
	VTIME,
	VMIN,
	-1,
	VSTART,
	VSTOP,
	VSUSP,
	VEOL,
	VREPRINT,
	VDISCARD,
	VWERASE,
	VLNEXT,
	VEOL2,
};

extern "C" {

void
orva_console_init (void)
{
	/* Descriptors 0, 1 and 2 always exist afterwards, so nothing else takes their numbers. */
	int fd;
	do {
		fd = open ("/dev/null", O_RDWR);
	} while (fd >= 0 && fd < 3);
	if (fd >= 0)
		close (fd);
}

OrvaBoolean
ves_icall_System_ConsoleDriver_Isatty (gpointer handle)
{
	return isatty ((int) (gsize) handle) ? TRUE : FALSE;
}
}

/* Sets one local-mode bit of standard input to the wanted state, leaving it alone when it is
 * there already. */
static OrvaBoolean
set_property (tcflag_t property, gboolean value)
{
	struct termios attr;
	if (tcgetattr (STDIN_FILENO, &attr) == -1)
		return FALSE;
	gboolean is_set = (attr.c_lflag & property) != 0;
	if ((value && is_set) || (!value && !is_set))
		return TRUE;
	if (value)
		attr.c_lflag |= property;
	else
		attr.c_lflag &= ~property;
	if (tcsetattr (STDIN_FILENO, TCSANOW, &attr) == -1)
		return FALSE;
	orva_attr = attr;
	return TRUE;
}

extern "C" {

OrvaBoolean
ves_icall_System_ConsoleDriver_SetEcho (OrvaBoolean want_echo)
{
	return set_property (ECHO, want_echo);
}

/* Break handling (Ctrl+C read as input) is the terminal's ISIG cleared. */
OrvaBoolean
ves_icall_System_ConsoleDriver_SetBreak (OrvaBoolean want_break)
{
	return set_property (ISIG, !want_break);
}

/* The bytes waiting on standard input, after waiting at most timeout ms (negative: until some
 * arrive). A signal does not restart the wait from the beginning: only what is left of the
 * timeout is waited again. */
gint32
ves_icall_System_ConsoleDriver_InternalKeyAvailable (gint32 timeout)
{
	gint64 deadline = timeout >= 0 ? orva_100ns_ticks () / 10000 + timeout : 0;
	int ret;
	for (;;) {
		fd_set rfds;
		FD_ZERO (&rfds);
		FD_SET (STDIN_FILENO, &rfds);
		struct timeval tv, *tvp = NULL;
		if (timeout >= 0) {
			gint64 left = deadline - orva_100ns_ticks () / 10000;
			if (left < 0)
				left = 0;
			tv.tv_sec = (time_t) (left / 1000);
			tv.tv_usec = (suseconds_t) ((left % 1000) * 1000);
			tvp = &tv;
		}
		ret = select (STDIN_FILENO + 1, &rfds, NULL, NULL, tvp);
		if (ret == -1 && errno == EINTR)
			continue;
		break;
	}
	if (ret > 0) {
		int nbytes;
		if (ioctl (STDIN_FILENO, FIONREAD, &nbytes) >= 0)
			return nbytes;
	}
	return 0;
}
}

static void
write_all (const char *text, size_t len)
{
	while (len > 0) {
		ssize_t n = write (STDOUT_FILENO, text, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		text += n;
		len -= (size_t) n;
	}
}

static void
tty_teardown (void)
{
	if (!setup_finished)
		return;
	if (teardown_str) {
		write_all (teardown_str, strlen (teardown_str));
		orvaeg_g_free (teardown_str);
		teardown_str = NULL;
	}
	tcflush (STDIN_FILENO, TCIFLUSH);
	tcsetattr (STDIN_FILENO, TCSANOW, &initial_attr);
	set_property (ECHO, TRUE);
	setup_finished = FALSE;
}

static gboolean
is_handler_function (const struct sigaction *sa)
{
	if (sa->sa_flags & SA_SIGINFO)
		return sa->sa_sigaction != NULL;
	return sa->sa_handler != SIG_DFL && sa->sa_handler != SIG_IGN && sa->sa_handler != NULL;
}

static void
call_previous (const struct sigaction *sa, int signo, siginfo_t *info, void *context)
{
	if (!is_handler_function (sa))
		return;
	if (sa->sa_flags & SA_SIGINFO)
		sa->sa_sigaction (signo, info, context);
	else
		sa->sa_handler (signo);
}

static void
sigcont_handler (int signo, siginfo_t *info, void *context)
{
	int saved_errno = errno;
	tcsetattr (STDIN_FILENO, TCSANOW, &orva_attr);
	if (keypad_xmit_str)
		write_all (keypad_xmit_str, keypad_xmit_len);
	errno = saved_errno;
	call_previous (&save_sigcont, signo, info, context);
	errno = saved_errno;
}

static void
sigint_handler (int signo, siginfo_t *info, void *context)
{
	(void) signo;
	(void) info;
	(void) context;
	if (in_sigint)
		return;
	in_sigint = 1;
	int saved_errno = errno;
	need_cancel = 1;
	/* A semaphore post: safe in a signal handler. */
	orva_gc_finalize_notify ();
	errno = saved_errno;
	in_sigint = 0;
}

static void
sigwinch_handler (int signo, siginfo_t *info, void *context)
{
	int saved_errno = errno;
	struct winsize ws;
	if (ioctl (STDIN_FILENO, TIOCGWINSZ, &ws) == 0) {
		gint32 value = ((gint32) ws.ws_col << 16) | ws.ws_row;
		if (value != -1)
			cols_and_lines = value;
	}
	errno = saved_errno;
	call_previous (&save_sigwinch, signo, info, context);
	errno = saved_errno;
}

/* Handlers restart interrupted calls: a resize or Ctrl+C must not make unrelated blocking
 * calls fail with EINTR. */
static void
install_handler (int signo, void (*handler) (int, siginfo_t *, void *), struct sigaction *saved)
{
	struct sigaction sa;
	memset (&sa, 0, sizeof (sa));
	sa.sa_sigaction = handler;
	sigemptyset (&sa.sa_mask);
	sa.sa_flags = SA_SIGINFO | SA_RESTART;
	sigaction (signo, &sa, saved);
}

static gint32
terminal_size (void)
{
	struct winsize ws;
	int saved_errno = errno;
	if (ioctl (STDIN_FILENO, TIOCGWINSZ, &ws) == 0) {
		errno = saved_errno;
		return ((gint32) ws.ws_col << 16) | ws.ws_row;
	}
	errno = saved_errno;
	const char *str = getenv ("COLUMNS");
	int cols = str ? atoi (str) : 0;
	str = getenv ("LINES");
	int rows = str ? atoi (str) : 0;
	if (cols != 0 && rows != 0)
		return (cols << 16) | rows;
	return -1;
}

extern "C" {

OrvaBoolean
ves_icall_System_ConsoleDriver_TtySetup (OrvaString *keypad, OrvaString *teardown, OrvaArray **control_chars,
        gint32 **size)
{
	cols_and_lines = terminal_size ();
	*size = &cols_and_lines;

	*control_chars = orva_array_new (orva_domain_get (), orva_defaults.byte_class, 17);

	/* Only the first set-up sees the user's own modes; later ones see the driver's, which
	 * must not become what the exit restores. */
	struct termios current;
	if (tcgetattr (STDIN_FILENO, &current) == -1)
		return FALSE;
	if (!setup_finished)
		initial_attr = current;
	orva_attr = current;
	orva_attr.c_lflag &= ~ICANON;
	orva_attr.c_iflag &= ~(IXON | IXOFF);
	orva_attr.c_cc [VMIN] = 1;
	orva_attr.c_cc [VTIME] = 0;
	/* This terminal has no delayed-suspend character to turn off. */
	if (tcsetattr (STDIN_FILENO, TCSANOW, &orva_attr) == -1)
		return FALSE;

	guint8 *cc = (guint8 *) (*control_chars)->vector;
	for (int i = 0; i < 17; ++i)
		cc [i] = control_char_slots [i] < 0 ? 0 : orva_attr.c_cc [control_char_slots [i]];

	if (setup_finished)
		return TRUE;

	if (keypad) {
		keypad_xmit_str = orva_string_to_utf8 (keypad);
		keypad_xmit_len = strlen (keypad_xmit_str);
	}
	install_handler (SIGCONT, sigcont_handler, &save_sigcont);
	install_handler (SIGINT, sigint_handler, &save_sigint);
	install_handler (SIGWINCH, sigwinch_handler, &save_sigwinch);
	setup_finished = TRUE;
	if (teardown)
		teardown_str = orva_string_to_utf8 (teardown);
	if (!atexit_called) {
		atexit_called = TRUE;
		atexit (tty_teardown);
	}
	return TRUE;
}

/* On the finalizer thread: a Ctrl+C seen since the last wake-up queues the class library's
 * cancel handler on the thread pool. */
void
orva_console_handle_async_ops (void)
{
	if (!need_cancel)
		return;
	need_cancel = 0;
	OrvaDomain *domain = orva_domain_get ();
	if (!domain || !domain->domain)
		return;
	OrvaClass *klass = orva_class_from_name (orva_get_corlib (), "System", "Console");
	if (!klass)
		return;
	if (!cancel_handler_field) {
		cancel_handler_field = orva_class_get_field_from_name (klass, "cancel_handler");
		orvaeg_assert (cancel_handler_field);
	}
	OrvaVTable *vtable = orva_class_try_get_vtable (domain, klass);
	if (!vtable)
		return;
	OrvaObject *handler = NULL;
	orva_field_static_get_value (vtable, cancel_handler_field, &handler);
	if (!handler || !orva_thread_pool_add || !orva_method_call_message_new)
		return;
	OrvaMethod *method = orva_class_get_method_from_name (handler->vtable->klass, "BeginInvoke", -1);
	orvaeg_assert (method != NULL);
	OrvaMethod *invoke = orva_class_get_method_from_name (handler->vtable->klass, "Invoke", -1);
	OrvaMethodMessage *msg = orva_method_call_message_new (method, NULL, invoke, NULL, NULL);
	orva_thread_pool_add (handler, msg, NULL, NULL);
}
}
