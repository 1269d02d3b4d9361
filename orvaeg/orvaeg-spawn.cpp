/*
 * Shell parsing and quoting, and process spawning.
 *
 * Between fork and exec the child runs only async-signal-safe calls (another thread of the
 * parent may have held the allocator's lock at the fork): the program path, the emulator
 * route for i386 programs and the descriptor limit are all worked out before forking, and
 * the child leaves with _exit.
 */
#include "orvaeg/orvaeg.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Splits command lines into argument vectors, quotes and unquotes words, and starts programs,
// either waiting for them or handing their pipe ends to the caller. Both fork paths first build an
// ExecPlan with plan_exec, and the child only reads it. The asynchronous path adds a status pipe
// on which the child sends gint32 values: its pid when it was double-forked, then an errno if it
// could not start the program; end of file in place of the errno means success. The synchronous
// functions collect output with drain_pipes before they wait, because a child blocked on a full
// pipe would not exit.
extern char **environ;

/* ---------------------------------------------------------------------------------------
 * Parsing and quoting.
 * ------------------------------------------------------------------------------------- */

static inline gboolean
is_blank (char c)
{
	// isspace is undefined for negative values, which a plain char above 127 can have, hence the
	// cast.
	return isspace ((unsigned char) c) != 0;
}

/* A growing NULL-terminated vector of heap strings. */
struct StrVec {
	// NULL until the first push, so an untouched vector has nothing to free.
	gchar **items;
	// Strings stored, without the terminating NULL.
	gint count;
	// Slots allocated, with the one for the terminating NULL included.
	gint cap;
};

// Takes ownership of s. The vector is NULL-terminated again after each push, so items can go to
// orvaeg_g_strfreev at any point.
static void
strvec_push (StrVec *v, gchar *s)
{
	// Room is needed for the new string and the NULL. With cap 8 seven strings fit; the eighth
	// push finds 7 + 2 > 8 and doubles to 16.
	if (v->count + 2 > v->cap) {
		v->cap = v->cap ? v->cap * 2 : 8;
		v->items = (gchar **) orvaeg_realloc (v->items, (gsize) v->cap * sizeof (gchar *));
	}
	v->items [v->count++] = s;
	v->items [v->count] = NULL;
}

// Stores a copy of the collected characters and empties word, so that one buffer serves every
// argument of the line.
static void
finish_word (StrVec *v, OrvaegString *word)
{
	strvec_push (v, orvaeg_g_strndup (word->str, word->len));
	orvaeg_g_string_truncate (word, 0);
}

// Walks the line once, one character at a time, with the state held in quote, escaped and the word
// collected so far. On success the caller owns *argvp and frees it with orvaeg_g_strfreev; on
// failure neither output is written.
gboolean
orvaeg_g_shell_parse_argv (const gchar *command_line, gint *argcp, gchar ***argvp,
        OrvaegError **error)
{
	orvaeg_return_val_if_fail (command_line, FALSE);
	orvaeg_return_val_if_fail (error == NULL || *error == NULL, FALSE);

	StrVec words = { NULL, 0, 0 };
	OrvaegString *word = orvaeg_g_string_new ("");
	// The quote character that is open, or 0 outside quotes.
	char quote = 0;
	gboolean escaped = FALSE;
	// Set when a quote opens with nothing collected yet. It tells "" as an argument of its own
	// from a pair of quotes inside a longer word.
	gboolean quote_began_word = FALSE;

	for (const gchar *p = command_line; *p; p++) {
		char c = *p;
		if (escaped) {
			escaped = FALSE;
			if (quote == '"') {
				// Inside double quotes a backslash escapes only these four characters. Before any
				// other it is kept, so "\n" gives a backslash and an n, while "\$" gives just the
				// dollar sign.
				if (c != '"' && c != '$' && c != '\\' && c != '`')
					orvaeg_g_string_append_c (word, '\\');
				orvaeg_g_string_append_c (word, c);
			} else if (!is_blank (c)) {
				orvaeg_g_string_append_c (word, c);
			}
			continue;
		}
		if (quote) {
			if (c == '\\') {
				escaped = TRUE;
			} else if (c != quote) {
				orvaeg_g_string_append_c (word, c);
			} else {
				quote = 0;
				/* A pair of quotes that forms a whole word is an (empty) argument. */
				if (quote_began_word && (p [1] == 0 || is_blank (p [1]))) {
					// The blank branch below skips empty words, so the argument has to be stored
					// here. The line a "" b gives three arguments, the middle one empty.
					finish_word (&words, word);
					// Steps over the blank already looked at. At the end of the string p must stay
					// on the quote, or the loop's own increment would jump past the terminator.
					if (p [1])
						p++;
				}
			}
			continue;
		}
		if (is_blank (c)) {
			// Only a non-empty word is stored, so runs of blanks and leading blanks add no
			// arguments.
			if (word->len > 0)
				finish_word (&words, word);
		} else if (c == '"' || c == '\'') {
			quote = c;
			quote_began_word = word->len == 0;
		} else if (c == '\\') {
			escaped = TRUE;
		} else {
			orvaeg_g_string_append_c (word, c);
		}
	}

	// A line that ends right after a backslash inside quotes is reported as an unfinished escape,
	// since that test comes first.
	const char *failure = escaped ? "Unfinished escape." : quote ? "Unfinished quote." :
	                                                               NULL;
	if (!failure && word->len > 0)
		finish_word (&words, word);
	orvaeg_g_string_free (word, TRUE);
	if (failure) {
		orvaeg_g_set_error (error, 0, 0, "%s", failure);
		orvaeg_g_strfreev (words.items);
		return FALSE;
	}
	// An empty or all-blank line fails without setting error, so callers cannot rely on error
	// being set after FALSE. Nothing was pushed, so there is nothing to free.
	if (words.count == 0)
		return FALSE;
	if (argcp)
		*argcp = words.count;
	// Ownership of the vector passes to the caller here; without argvp it was built only for the
	// count and the syntax check.
	if (argvp)
		*argvp = words.items;
	else
		orvaeg_g_strfreev (words.items);
	return TRUE;
}

// Wraps the text in single quotes, where a shell takes every character but the single quote
// literally. The caller frees the result.
gchar *
orvaeg_g_shell_quote (const gchar *unquoted_string)
{
	orvaeg_return_val_if_fail (unquoted_string != NULL, NULL);
	OrvaegString *s = orvaeg_g_string_new ("'");
	for (const gchar *p = unquoted_string; *p; p++) {
		// A single quote cannot be escaped inside single quotes: close them, add an escaped quote,
		// open them again. The text it's becomes 'it'\''s'.
		if (*p == '\'')
			orvaeg_g_string_append (s, "'\\''");
		else
			orvaeg_g_string_append_c (s, *p);
	}
	orvaeg_g_string_append_c (s, '\'');
	return orvaeg_g_string_free (s, FALSE);
}

// Removes one level of quoting without splitting into words: blanks pass through, and adjacent
// parts such as 'a'"b" join to ab. A NULL input gives NULL with no error; an unclosed quote gives
// NULL with one.
gchar *
orvaeg_g_shell_unquote (const gchar *quoted_string, OrvaegError **error)
{
	if (!quoted_string)
		return NULL;
	// Without a quote or backslash there is nothing to remove, and a plain copy is enough.
	if (!strpbrk (quoted_string, "\"'\\"))
		return orvaeg_strdup (quoted_string);

	OrvaegString *out = orvaeg_g_string_new ("");
	const gchar *p = quoted_string;
	while (*p) {
		char c = *p++;
		if (c == '"') {
			for (;;) {
				if (!*p)
					goto open_quote;
				char d = *p++;
				if (d == '"')
					break;
				// The same four characters as in orvaeg_g_shell_parse_argv lose their backslash
				// here. If the text ends after the backslash, the closing quote is missing as
				// well.
				if (d == '\\') {
					if (!*p)
						goto open_quote;
					d = *p++;
					if (d != '"' && d != '$' && d != '\\' && d != '`')
						orvaeg_g_string_append_c (out, '\\');
				}
				orvaeg_g_string_append_c (out, d);
			}
		} else if (c == '\'') {
			// Everything up to the next single quote is literal, backslashes included.
			while (*p && *p != '\'')
				orvaeg_g_string_append_c (out, *p++);
			if (!*p)
				goto open_quote;
			p++;
		} else if (c == '\\') {
			if (!*p)
				break; /* a backslash at the very end is dropped */
			// Outside quotes the single quote joins the set of characters that lose their
			// backslash; before any other character the backslash stays in the output.
			char d = *p++;
			if (d != '"' && d != '$' && d != '\'' && d != '\\' && d != '`')
				orvaeg_g_string_append_c (out, '\\');
			orvaeg_g_string_append_c (out, d);
		} else {
			orvaeg_g_string_append_c (out, c);
		}
	}
	return orvaeg_g_string_free (out, FALSE);

open_quote:
	// The partly built text is dropped, so the caller gets either a complete result or none.
	orvaeg_g_string_free (out, TRUE);
	orvaeg_g_set_error (error, 0, 0, "Open quote");
	return NULL;
}

/* ---------------------------------------------------------------------------------------
 * Preparing an exec before the fork.
 * ------------------------------------------------------------------------------------- */

/* The program and vector to hand to execve, fully built in the parent. */
struct ExecPlan {
	gchar *path; /* NULL: the program was not found */
	gchar **argv; /* the vector to pass; owned only when owns_argv */
	gboolean owns_argv;
	int max_fd; /* highest descriptor number to close in the child */
};

// Looks only at the start of the file. A file that cannot be opened or is shorter than the header
// part read here counts as not i386, so it is started directly and exec reports the real error.
extern "C" gboolean
orvaeg_spawn_is_i386_elf (const gchar *path)
{
	int fd = open (path, O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return FALSE;
	// Twenty bytes reach just past the two-byte machine field at offsets 18 and 19.
	unsigned char h [20];
	ssize_t n;
	do
		n = read (fd, h, sizeof h);
	while (n == -1 && errno == EINTR);
	close (fd);
	return n == (ssize_t) sizeof h && memcmp (h, "\177ELF", 4) == 0 && h [4] == 1 /* 32-bit */ &&
	        h [18] == 3 && h [19] == 0 /* EM_386 */;
}

/* The emulator for i386 programs, or NULL to run them directly. */
extern "C" gchar *
orvaeg_spawn_find_emulator (void)
{
	const char *setting = getenv (ORVAEG_SPAWN_EMULATOR_VARIABLE);
	if (setting && !*setting)
		return NULL;
	const char *name = setting ? setting : "qemu-i386";
	// A setting with a '/' is taken as a path without checking that it exists; a wrong one shows
	// up later as an exec error.
	if (strchr (name, '/'))
		return orvaeg_strdup (name);
	return orvaeg_g_find_program_in_path (name);
}

/* Resolves the program: a name with a '/' is used as it is unless search is forced;
 * anything else is looked up along PATH. */
static gchar *
resolve_program (const gchar *name, gboolean force_search)
{
	if (!force_search && strchr (name, '/'))
		return orvaeg_strdup (name);
	return orvaeg_g_find_program_in_path (name);
}

// Does the work that allocates, searches PATH or reads files, and so has to run before the fork.
// Unless the emulator is used, plan->argv is the caller's own vector, which must stay alive until
// the fork.
static void
plan_exec (ExecPlan *plan, const gchar *program, gchar **argv, gboolean force_search)
{
	plan->path = resolve_program (program, force_search);
	plan->argv = argv;
	plan->owns_argv = FALSE;
	long limit = sysconf (_SC_OPEN_MAX);
	// A limit of 1024 gives 1023 as the highest number. When sysconf returns -1 or a tiny value,
	// 1023 is assumed.
	plan->max_fd = limit > 3 ? (int) (limit - 1) : 1023;
	// A NULL path is no failure here: the child finds it and reports it in its own way.
	if (!plan->path || !orvaeg_spawn_is_i386_elf (plan->path))
		return;
	gchar *emulator = orvaeg_spawn_find_emulator ();
	if (!emulator)
		return;
	/* emulator, program path, then the arguments after the program's own name. */
	guint n = 0;
	while (argv [n])
		n++;
	// Three arguments {prog, a, b} become {emulator, path, a, b, NULL}. The size n + 3 also covers
	// an empty vector, which still needs emulator, path and NULL. The zeroed memory supplies the
	// terminator.
	gchar **v = (gchar **) orvaeg_malloc0 ((n + 3) * sizeof (gchar *));
	v [0] = emulator;
	v [1] = plan->path;
	for (guint i = 1; i < n; i++)
		v [i + 1] = argv [i];
	// The resolved path now belongs to v [1], so plan->path gets its own copy of the emulator
	// name. Sharing one string would make plan_free free it twice.
	plan->path = orvaeg_strdup (emulator);
	plan->argv = v;
	plan->owns_argv = TRUE;
}

// Only the first two entries of an owned vector were allocated for the plan; the others are
// borrowed from the caller's argv and must not be freed here.
static void
plan_free (ExecPlan *plan)
{
	if (plan->owns_argv) {
		orvaeg_g_free (plan->argv [0]);
		orvaeg_g_free (plan->argv [1]);
		orvaeg_g_free (plan->argv);
	}
	orvaeg_g_free (plan->path);
}

/* Async-signal-safe: closes every descriptor from 3 up, except keep (or -1). */
static void
close_descriptors_from_3 (int keep, int max_fd)
{
	if (keep < 3) {
		if (close_range (3, ~0u, 0) == 0)
			return;
	} else {
		// The range is split around keep: for 7, first 3 to 6, then 8 and up. For keep == 3 the
		// lower part is empty and must be skipped, since close_range rejects a range whose end is
		// below its start.
		gboolean ok = TRUE;
		if (keep > 3)
			ok = close_range (3, (unsigned) keep - 1, 0) == 0;
		if (ok && close_range ((unsigned) keep + 1, ~0u, 0) == 0)
			return;
	}
	// Used when close_range fails, for example on a kernel without it. Closing a number that is
	// not open merely returns an error.
	for (int fd = max_fd; fd >= 3; fd--)
		if (fd != keep)
			close (fd);
}

/* Async-signal-safe: makes from available as to in the exec'd program. dup2 clears
 * close-on-exec on the copy; when the pipe end already has the number, clear it directly. */
static void
move_fd (int from, int to)
{
	if (from == to)
		fcntl (to, F_SETFD, 0);
	else
		dup2 (from, to);
}

// Repeats after short writes and interrupted calls, so that a value on the status pipe arrives
// whole.
static gboolean
write_all (int fd, const void *buf, size_t len)
{
	const char *p = (const char *) buf;
	while (len > 0) {
		ssize_t n = write (fd, p, len);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return FALSE;
		}
		p += n;
		len -= (size_t) n;
	}
	return TRUE;
}

/* Reads exactly len bytes; returns the count read before end of file or an error. */
static size_t
read_all (int fd, void *buf, size_t len)
{
	char *p = (char *) buf;
	size_t got = 0;
	while (got < len) {
		ssize_t n = read (fd, p + got, len - got);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (n == 0)
			break;
		got += (size_t) n;
	}
	return got;
}

// Resets the variable to -1, which lets the shared cleanup paths run over ends that were closed
// before. A second close of the same number could hit a descriptor opened since.
static void
close_fd (int *fd)
{
	if (*fd >= 0) {
		close (*fd);
		*fd = -1;
	}
}

static pid_t
waitpid_retrying (pid_t pid, int *status, int options)
{
	pid_t r;
	do
		r = waitpid (pid, status, options);
	while (r == -1 && errno == EINTR);
	return r;
}

/* Reads both pipe ends (either may be -1) to their end; closes them. */
static gboolean
drain_pipes (int out_fd, int err_fd, OrvaegString *out, OrvaegString *err)
{
	// Local copies: both ends are closed on return, but the caller's variables keep the old
	// numbers and must not be used again.
	int ends [2] = { out_fd, err_fd };
	OrvaegString *dest [2] = { out, err };
	gboolean ok = TRUE;
	while (ok && (ends [0] >= 0 || ends [1] >= 0)) {
		struct pollfd fds [2];
		// A closed or absent end is left out of fds, so which maps a poll slot back to its stream.
		// With only the error pipe left, slot 0 has which [0] == 1.
		int nfds = 0, which [2];
		for (int i = 0; i < 2; i++) {
			if (ends [i] >= 0) {
				fds [nfds].fd = ends [i];
				fds [nfds].events = POLLIN;
				fds [nfds].revents = 0;
				which [nfds++] = i;
			}
		}
		// Waits on both ends at once. Reading one to its end first could deadlock against a child
		// that is blocked writing to the other.
		if (poll (fds, (nfds_t) nfds, -1) < 0) {
			if (errno == EINTR)
				continue;
			ok = FALSE;
			break;
		}
		for (int k = 0; k < nfds; k++) {
			// Any event leads to a read, hang-up included; the read then tells remaining data, end
			// of file and error apart.
			if (!fds [k].revents)
				continue;
			int i = which [k];
			char buf [4096];
			ssize_t n;
			do
				n = read (ends [i], buf, sizeof buf);
			while (n < 0 && errno == EINTR);
			if (n < 0) {
				ok = FALSE;
				break;
			}
			// End of file comes only when every copy of the write end is closed, those held by the
			// child's own descendants included.
			if (n == 0)
				close_fd (&ends [i]);
			else
				orvaeg_g_string_append_len (dest [i], buf, n);
		}
	}
	// After an error an end may still be open; after a normal finish both are already -1 and these
	// calls do nothing.
	close_fd (&ends [0]);
	close_fd (&ends [1]);
	return ok;
}

/* ---------------------------------------------------------------------------------------
 * Synchronous spawn.
 * ------------------------------------------------------------------------------------- */

gboolean
orvaeg_g_spawn_command_line_sync (const gchar *command_line, gchar **standard_output,
        gchar **standard_error, gint *exit_status,
        OrvaegError **error)
{
	gchar **argv = NULL;
	if (!orvaeg_g_shell_parse_argv (command_line, NULL, &argv, error))
		return FALSE;

	int out_pipe [2] = { -1, -1 }, err_pipe [2] = { -1, -1 };
	if ((standard_output && pipe2 (out_pipe, O_CLOEXEC) != 0) ||
	        (standard_error && pipe2 (err_pipe, O_CLOEXEC) != 0)) {
		close_fd (&out_pipe [0]);
		close_fd (&out_pipe [1]);
		orvaeg_g_set_error (error, 0, 1, "%s", "Error creating pipe.");
		orvaeg_g_strfreev (argv);
		return FALSE;
	}

	ExecPlan plan;
	// With force_search off, a program name containing a '/' is used as given and any other name
	// is looked up along PATH.
	plan_exec (&plan, argv [0], argv, FALSE);

	pid_t pid = fork ();
	if (pid == -1) {
		close_fd (&out_pipe [0]);
		close_fd (&out_pipe [1]);
		close_fd (&err_pipe [0]);
		close_fd (&err_pipe [1]);
		plan_free (&plan);
		orvaeg_g_strfreev (argv);
		orvaeg_g_set_error (error, 0, 1, "%s", "Error in fork ()");
		return FALSE;
	}
	if (pid == 0) {
		if (out_pipe [1] >= 0)
			move_fd (out_pipe [1], 1);
		if (err_pipe [1] >= 0)
			move_fd (err_pipe [1], 2);
		// The numbers 1 and 2 are in place by now, so the original pipe ends can go with the rest.
		close_descriptors_from_3 (-1, plan.max_fd);
		// A program that is missing or cannot be executed ends the child with status 1. The caller
		// sees that as an exit status, not as an error.
		if (plan.path)
			execv (plan.path, plan.argv);
		_exit (1);
	}

	plan_free (&plan);
	orvaeg_g_strfreev (argv);
	// The parent must drop its write ends before draining, or the reads would never reach end of
	// file.
	close_fd (&out_pipe [1]);
	close_fd (&err_pipe [1]);

	if (standard_output || standard_error) {
		OrvaegString *out = standard_output ? orvaeg_g_string_new ("") : NULL;
		OrvaegString *err = standard_error ? orvaeg_g_string_new ("") : NULL;
		if (standard_output)
			*standard_output = NULL;
		if (standard_error)
			*standard_error = NULL;
		if (!drain_pipes (out_pipe [0], err_pipe [0], out, err)) {
			if (out)
				orvaeg_g_string_free (out, TRUE);
			if (err)
				orvaeg_g_string_free (err, TRUE);
			int status;
			waitpid_retrying (pid, &status, WNOHANG);
			orvaeg_g_set_error (error, 0, 1, "%s", "Error reading from pipe.");
			return FALSE;
		}
		if (standard_output)
			*standard_output = orvaeg_g_string_free (out, FALSE);
		if (standard_error)
			*standard_error = orvaeg_g_string_free (err, FALSE);
	}

	int status = 0;
	// *exit_status is written only after a normal exit; when a signal ended the child, the
	// caller's value stays as it was.
	if (waitpid_retrying (pid, &status, 0) == pid && WIFEXITED (status) && exit_status)
		*exit_status = WEXITSTATUS (status);
	return TRUE;
}

/* ---------------------------------------------------------------------------------------
 * Asynchronous spawn.
 * ------------------------------------------------------------------------------------- */

enum { STATUS_READ,
	// Each write end directly follows its read end, because pipe2 is given the address of the read
	// slot and fills two neighbouring ints. Keep the pairs together and in this order.
	STATUS_WRITE,
	IN_READ,
	IN_WRITE,
	OUT_READ,
	OUT_WRITE,
	ERR_READ,
	ERR_WRITE,
	// The number of slots, used to size and walk the array.
	PIPE_ENDS };

static void
close_all (int *fds)
{
	for (int i = 0; i < PIPE_ENDS; i++)
		close_fd (&fds [i]);
}

/* Child side, after the fork(s). Only async-signal-safe calls. */
static void ORVAEG_NORETURN
spawn_child (int *fds, const gchar *working_directory,
        OrvaegSpawnFlags flags, OrvaegSpawnChildSetupFunc setup,
        gpointer user_data, const ExecPlan *plan, gchar **envp)
{
	// This end stays open up to the exec. A successful exec closes it, which the parent sees as
	// end of file.
	int status = fds [STATUS_WRITE];
	close (fds [STATUS_READ]);
	if (fds [IN_WRITE] >= 0)
		close (fds [IN_WRITE]);
	if (fds [OUT_READ] >= 0)
		close (fds [OUT_READ]);
	if (fds [ERR_READ] >= 0)
		close (fds [ERR_READ]);

	// The original parent knows only the pid of the intermediate process, so the real one is sent.
	// It must go before any errno, as the parent reads the two values in that order.
	if (!(flags & ORVAEG_SPAWN_DO_NOT_REAP_CHILD)) {
		gint32 pid = (gint32) getpid ();
		write_all (status, &pid, sizeof pid);
	}
	// Reported through the pipe like a failed exec; the exit code carries no information.
	if (working_directory && chdir (working_directory) != 0) {
		gint32 e = errno;
		write_all (status, &e, sizeof e);
		_exit (0);
	}

	// A requested pipe takes precedence over the /dev/null flag; with neither, the child keeps the
	// inherited stream.
	if (fds [OUT_WRITE] >= 0) {
		move_fd (fds [OUT_WRITE], 1);
	} else if (flags & ORVAEG_SPAWN_STDOUT_TO_DEV_NULL) {
		int fd = open ("/dev/null", O_WRONLY);
		if (fd >= 0 && fd != 1) {
			dup2 (fd, 1);
			close (fd);
		}
	}
	if (fds [ERR_WRITE] >= 0) {
		move_fd (fds [ERR_WRITE], 2);
	} else if (flags & ORVAEG_SPAWN_STDERR_TO_DEV_NULL) {
		int fd = open ("/dev/null", O_WRONLY);
		if (fd >= 0 && fd != 2) {
			dup2 (fd, 2);
			close (fd);
		}
	}
	// Unlike the output streams, stdin goes to /dev/null unless the caller asks for a pipe or for
	// inheritance.
	if (fds [IN_READ] >= 0) {
		move_fd (fds [IN_READ], 0);
	} else if (!(flags & ORVAEG_SPAWN_CHILD_INHERITS_STDIN)) {
		int fd = open ("/dev/null", O_RDONLY);
		if (fd >= 0 && fd != 0) {
			dup2 (fd, 0);
			close (fd);
		}
	}
	// The status pipe is spared so that a later exec failure can still be reported. The setup
	// function runs after this, so descriptors it opens are not closed here.
	if (flags & ORVAEG_SPAWN_CLOSE_DESCRIPTORS)
		close_descriptors_from_3 (status, plan->max_fd);

	if (setup)
		setup (user_data);

	if (!plan->path) {
		gint32 e = ENOENT;
		write_all (status, &e, sizeof e);
		_exit (0);
	}
	// Returns only on failure, so the lines below need no test.
	execve (plan->path, plan->argv, envp);
	gint32 e = errno;
	write_all (status, &e, sizeof e);
	_exit (0);
}

// Returns once the program is running or has failed to start, which it learns from the status
// pipe. On success the caller owns the pipe ends it asked for and, with
// ORVAEG_SPAWN_DO_NOT_REAP_CHILD, must wait for the child.
gboolean
orvaeg_g_spawn_async_with_pipes (const gchar *working_directory, gchar **argv, gchar **envp,
        OrvaegSpawnFlags flags,
        OrvaegSpawnChildSetupFunc child_setup,
        gpointer user_data, gint *child_pid,
        gint *standard_input, gint *standard_output,
        gint *standard_error, OrvaegError **error)
{
	orvaeg_return_val_if_fail (argv != NULL, FALSE);
	orvaeg_return_val_if_fail (argv [0] != NULL, FALSE);

	/* Every end is close-on-exec, so no pipe leaks into this or any other child's program;
     * dup2 onto 0, 1 and 2 clears the flag where the child needs the descriptor. */
	int fds [PIPE_ENDS];
	// Marks every end as unopened, so that close_all works however many pipes were created before
	// a failure.
	for (int i = 0; i < PIPE_ENDS; i++)
		fds [i] = -1;
	if (pipe2 (&fds [STATUS_READ], O_CLOEXEC) != 0 ||
	        (standard_output && pipe2 (&fds [OUT_READ], O_CLOEXEC) != 0) ||
	        (standard_error && pipe2 (&fds [ERR_READ], O_CLOEXEC) != 0) ||
	        (standard_input && pipe2 (&fds [IN_READ], O_CLOEXEC) != 0)) {
		close_all (fds);
		orvaeg_g_set_error (error, 0, 1, "%s", "Error creating pipe.");
		return FALSE;
	}

	// With the flag, {"/bin/sh", "sh", "-c"} runs /bin/sh with the vector {"sh", "-c"}.
	gchar **vector = (flags & ORVAEG_SPAWN_FILE_AND_ARGV_ZERO) ? argv + 1 : argv;
	ExecPlan plan;
	plan_exec (&plan, argv [0], vector, (flags & ORVAEG_SPAWN_SEARCH_PATH) != 0);
	gchar **env = envp ? envp : environ;
	gboolean double_fork = !(flags & ORVAEG_SPAWN_DO_NOT_REAP_CHILD);

	pid_t pid = fork ();
	if (pid == -1) {
		close_all (fds);
		plan_free (&plan);
		orvaeg_g_set_error (error, 0, 1, "%s", "Error in fork ()");
		return FALSE;
	}
	if (pid == 0) {
		// The intermediate process exits at once, so the grandchild is adopted by another process
		// and the caller never has to reap it. Exit status 1 reports that the second fork failed.
		if (double_fork) {
			pid_t grandchild = fork ();
			if (grandchild != 0)
				_exit (grandchild == -1 ? 1 : 0);
		}
		spawn_child (fds, working_directory, flags, child_setup, user_data, &plan, env);
	}
	plan_free (&plan);

	if (double_fork) {
		int status = 0;
		if (waitpid_retrying (pid, &status, 0) == -1 ||
		        (WIFEXITED (status) && WEXITSTATUS (status) == 1)) {
			close_all (fds);
			orvaeg_g_set_error (error, 0, 1, "Error in fork (): %d", status);
			return FALSE;
		}
	}

	// Without closing its own copy of the status write end, the parent would wait forever for end
	// of file below.
	close_fd (&fds [STATUS_WRITE]);
	close_fd (&fds [IN_READ]);
	close_fd (&fds [OUT_WRITE]);
	close_fd (&fds [ERR_WRITE]);

	gint32 child = (gint32) pid;
	// A short read means that the grandchild ended before it could send its pid.
	if (double_fork && read_all (fds [STATUS_READ], &child, sizeof child) != sizeof child) {
		close_all (fds);
		orvaeg_g_set_error (error, 0, 1, "%s", "Error in fork ()");
		return FALSE;
	}
	if (child_pid)
		*child_pid = child;

	// Blocks until the child either execs or sends an errno.
	gint32 exec_errno = 0;
	size_t got = read_all (fds [STATUS_READ], &exec_errno, sizeof exec_errno);
	close_fd (&fds [STATUS_READ]);
	// No bytes means that the exec closed the pipe, so the program has started. The stream outputs
	// are written only here.
	if (got == 0) {
		if (standard_input)
			*standard_input = fds [IN_WRITE];
		if (standard_output)
			*standard_output = fds [OUT_READ];
		if (standard_error)
			*standard_error = fds [ERR_READ];
		return TRUE;
	}

	close_all (fds);
	if (!double_fork) {
		/* The child has failed and exits at once; nobody else will reap it. */
		int status;
		waitpid_retrying (pid, &status, 0);
	}
	orvaeg_g_set_error (error, 0, exec_errno, "Error in exec (%d -> %s)", exec_errno,
	        orvaeg_g_strerror (exec_errno));
	return FALSE;
}

/* ---------------------------------------------------------------------------------------
 * Synchronous spawn of an argument vector.
 * ------------------------------------------------------------------------------------- */

gboolean
orvaeg_spawn_argv_sync (gchar **argv, gchar **standard_output, gchar **standard_error,
        gint *exit_status, gint *term_signal, OrvaegError **error)
{
	orvaeg_return_val_if_fail (argv != NULL && argv [0] != NULL, FALSE);
	if (standard_output)
		*standard_output = NULL;
	if (standard_error)
		*standard_error = NULL;
	if (exit_status)
		*exit_status = -1;
	if (term_signal)
		*term_signal = 0;

	/* Whatever this process has buffered comes before the child's own output. */
	fflush (stdout);
	fflush (stderr);

	gint pid = 0, out_fd = -1, err_fd = -1;
	// Without the double fork the child is a direct one, so its status can be waited for below.
	OrvaegSpawnFlags flags = (OrvaegSpawnFlags) (ORVAEG_SPAWN_DO_NOT_REAP_CHILD | ORVAEG_SPAWN_CLOSE_DESCRIPTORS);
	if (!orvaeg_g_spawn_async_with_pipes (NULL, argv, NULL, flags, NULL, NULL, &pid, NULL,
	            standard_output ? &out_fd : NULL, standard_error ? &err_fd : NULL, error))
		return FALSE;

	OrvaegString *out = orvaeg_g_string_new (""), *err = orvaeg_g_string_new ("");
	gboolean read_ok = drain_pipes (out_fd, err_fd, out, err);

	int status = 0;
	// Waits even when reading failed, so that the child is reaped and its status stored before the
	// read error is returned.
	if (waitpid_retrying ((pid_t) pid, &status, 0) != (pid_t) pid) {
		orvaeg_g_string_free (out, TRUE);
		orvaeg_g_string_free (err, TRUE);
		orvaeg_g_set_error (error, 0, 1, "%s", "Error waiting for the child process.");
		return FALSE;
	}
	if (WIFEXITED (status)) {
		if (exit_status)
			*exit_status = WEXITSTATUS (status);
	} else if (WIFSIGNALED (status) && term_signal) {
		*term_signal = WTERMSIG (status);
	}
	if (!read_ok) {
		orvaeg_g_string_free (out, TRUE);
		orvaeg_g_string_free (err, TRUE);
		orvaeg_g_set_error (error, 0, 1, "%s", "Error reading from pipe.");
		return FALSE;
	}
	if (standard_output)
		*standard_output = orvaeg_g_string_free (out, FALSE);
	else
		orvaeg_g_string_free (out, TRUE);
	if (standard_error)
		*standard_error = orvaeg_g_string_free (err, FALSE);
	else
		orvaeg_g_string_free (err, TRUE);
	return TRUE;
}
