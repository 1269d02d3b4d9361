// Process creation, waiting and reaping. Children started here are listed in orva_processes;
// the SIGCHLD handler reaps exactly those (children other parts of the system start keep their
// status for their own waitpid) and posts each one's exit semaphore, so waits sleep.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "process-private.h"
#include "utils/orva-encodings.h"
#include "utils/orva-proclib.h"

// Starts child processes, notices their end and makes it something a handle can be waited on.
// CreateProcess turns its strings into an argument vector; start_process forks and ties the shared
// handle record to an OrvaProcess entry on orva_processes. Whoever reaps the child stores its
// status, clears the entry's pid and posts exit_sem; process_wait takes that post, passes it on
// and copies the result into the record. orva_processes_cleanup frees an entry once it is reaped,
// unreferenced by records and without a handle of its own. List changes hold orva_processes_mutex,
// while the signal handler walks under a counter instead.
extern char **environ;

// Newest entry first. The handler can load this at any moment, so an entry must be complete before
// it is stored here.
static OrvaProcess *volatile orva_processes = NULL;
// Guards the links and, during cleanup, the entries' handle fields. The handler cannot take it:
// locking a mutex is not allowed in a signal handler.
static pthread_mutex_t orva_processes_mutex = PTHREAD_MUTEX_INITIALIZER;
// Number of handlers walking the list now; an unlinked entry is freed only when this reads 0.
static volatile gint32 orva_processes_read_lock = 0;
// 1 while a cleanup runs; a second caller, nested or in another thread, returns at once.
static volatile gint32 orva_processes_cleaning_up = 0;
// Owned copy of the launcher's name; NULL stands for "orva".
static gchar *cli_launcher = NULL;
static struct sigaction previous_chld_sa;
// The document opener's command, set when ShellExecuteEx first needs it and then kept.
static gchar *handler = NULL;
static gunichar2 *handler_utf16 = NULL;

// Holds a table handle once process_set_current has succeeded; until then it equals the pseudo
// handle.
WapiHandle current_process = INVALID_HANDLE_VALUE;

static pthread_once_t process_ops_once = PTHREAD_ONCE_INIT;
static pthread_once_t process_sig_chld_once = PTHREAD_ONCE_INIT;
static pthread_once_t process_current_once = PTHREAD_ONCE_INIT;

static void process_close (WapiHandle handle, gpointer data);
static void orva_processes_cleanup (void);

// The initialisers are positional, so their order has to follow the fields of WapiHandleOps.
WapiHandleOps _wapi_process_ops = {
	process_close, // close
	NULL, // signal
	NULL, // own
	NULL, // is_owned
	process_wait, // special_wait
	NULL, // prewait
};

static void
process_ops_init (void)
{
	if (handle_ops [WAPI_HANDLE_PROCESS] == NULL)
		handle_ops [WAPI_HANDLE_PROCESS] = &_wapi_process_ops;
	_wapi_handle_register_capabilities (WAPI_HANDLE_PROCESS,
	        (WapiHandleCapability) (WAPI_HANDLE_CAP_WAIT | WAPI_HANDLE_CAP_SPECIAL_WAIT));
}

extern "C" void
process_ops_init_once (void)
{
	pthread_once (&process_ops_once, process_ops_init);
}

static void
now_filetime (WapiFileTime *ft)
{
	struct timeval tv;
	gettimeofday (&tv, NULL);
	_wapi_timeval_to_filetime (&tv, ft);
}

// The table copies a whole shared entry's worth of kind data.
typedef union {
	struct _WapiHandle_process process;
	guint8 bytes [_WAPI_SHARED_DATA_SIZE];
} ProcessData;

// dst needs at least 255 bytes. strncpy writes no terminator when src has 254 bytes or more, hence
// the explicit one.
static void
copy_name (gchar *dst, const gchar *src)
{
	strncpy (dst, src, 254);
	dst [254] = 0;
}

/* The current process. */

static void
process_set_name (struct _WapiHandle_process *data)
{
	const gchar *prgname = orvaeg_g_get_prgname ();
	char exe [4096];
	if (!prgname) {
		// No program name was set: the executable's own path names it.
		ssize_t n = readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
		// On failure the name in the record stays as it was.
		if (n <= 0)
			return;
		exe [n] = 0;
		prgname = exe;
	}
	// Only the last component is stored: "/usr/bin/tool" becomes "tool".
	const gchar *slash = strrchr (prgname, '/');
	gchar *utf8 = orva_utf8_from_external (slash ? slash + 1 : prgname);
	if (utf8) {
		copy_name (data->proc_name, utf8);
		orvaeg_g_free (utf8);
	}
}

// A child started by start_process finds in its environment the index of the shared entry its
// parent made, and adopts it so that both use one record. Without a usable index the process makes
// its own entry.
static void
process_set_current (void)
{
	pid_t pid = _wapi_getpid ();
	const char *offset_text = getenv ("_WAPI_PROCESS_HANDLE_OFFSET");
	if (offset_text) {
		char *end = NULL;
		long offset = strtol (offset_text, &end, 10);
		// Removed so that it is not passed on to programs this process starts.
		unsetenv ("_WAPI_PROCESS_HANDLE_OFFSET");
		// The value comes from outside: only a valid entry index may reach the table.
		if (end && *end == 0 && offset > 0 && offset < _WAPI_SHARED_HANDLE_COUNT) {
			WapiHandle handle = _wapi_handle_new_from_offset (WAPI_HANDLE_PROCESS, (guint32) offset, TRUE);
			if (handle != INVALID_HANDLE_VALUE) {
				struct _WapiHandle_process *data = lookup_process (handle);
				// The parent stores the child's pid in the record before it releases the child
				// through the start pipe, so the ids agree for the intended child. An entry with
				// another id is not ours, and its reference is given back.
				if (data && data->id == pid) {
					// Only a record named exactly "orva" is renamed; any other name set by the
					// parent is kept.
					if (strcmp (data->proc_name, "orva") == 0)
						process_set_name (data);
					current_process = handle;
					return;
				}
				_wapi_handle_unref (handle);
			}
		}
	}

	ProcessData pd;
	memset (&pd, 0, sizeof (pd));
	pd.process.id = pid;
	pd.process.min_working_set = 204800;
	pd.process.max_working_set = 1413120;
	now_filetime (&pd.process.create_time);
	process_set_name (&pd.process);
	WapiHandle handle = _wapi_handle_new (WAPI_HANDLE_PROCESS, &pd);
	// pthread_once does not repeat this function, so after a failure current_process keeps its
	// pseudo value.
	if (handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating process handle", "process_set_current");
		return;
	}
	current_process = handle;
}

// The operations must be registered before process_set_current makes or adopts a process handle.
extern "C" void
process_set_current_once (void)
{
	process_ops_init_once ();
	pthread_once (&process_current_once, process_set_current);
}

// The pseudo handle holds no reference, so closing it releases nothing.
extern "C" WapiHandle
OrvaGetCurrentProcess (void)
{
	return INVALID_HANDLE_VALUE;
}

// Unlike the pseudo handle, this is a table handle with an extra reference that the caller has to
// drop.
extern "C" WapiHandle
_wapi_process_duplicate (void)
{
	process_set_current_once ();
	_wapi_handle_ref (current_process);
	return current_process;
}

/* Reaping. */

// Reaps one listed child if it has ended. Safe in the signal handler: only waitpid, plain
// stores and sem_post. Whoever wins waitpid does the bookkeeping.
static void
reap_entry (OrvaProcess *p)
{
	// Read once, since another thread may clear the field meanwhile. Pid 0 marks a reaped entry;
	// given to waitpid, it would collect any child of this process group.
	pid_t pid = p->pid;
	if (pid <= 0)
		return;
	int status;
	pid_t r;
	do {
		r = waitpid (pid, &status, WNOHANG);
	} while (r == -1 && errno == EINTR);
	// 0 means the child still runs, -1 that it was collected elsewhere; either way there is
	// nothing to record here.
	if (r != pid)
		return;
	// The order matters: whoever sees pid 0 or gets the semaphore must already find the status in
	// place.
	p->status = status;
	__atomic_store_n (&p->pid, 0, __ATOMIC_RELEASE);
	orva_sem_post (&p->exit_sem);
}

// Walks the whole list instead of looking at info, because pending SIGCHLDs merge: two children
// ending close together may raise a single signal.
static void
orva_sigchld_signal_handler (int signo, siginfo_t *info, void *context)
{
	(void) signo;
	(void) info;
	(void) context;
	// The interrupted code may be about to read errno after a failed call of its own.
	int saved_errno = errno;
	// Raised before the list head is loaded, so that cleanup can tell when a walk may still reach
	// an unlinked entry.
	__atomic_add_fetch (&orva_processes_read_lock, 1, __ATOMIC_SEQ_CST);
	for (OrvaProcess *p = __atomic_load_n (&orva_processes, __ATOMIC_ACQUIRE); p; p = p->next)
		reap_entry (p);
	__atomic_sub_fetch (&orva_processes_read_lock, 1, __ATOMIC_SEQ_CST);
	errno = saved_errno;
}

// Installed once, by the first CreateProcess, so a process that starts no children through it
// keeps its own SIGCHLD setting. SA_NOCLDSTOP leaves out children that merely stop.
static void
process_add_sigchld_handler (void)
{
	struct sigaction sa;
	memset (&sa, 0, sizeof (sa));
	sa.sa_sigaction = orva_sigchld_signal_handler;
	sigemptyset (&sa.sa_mask);
	// SA_RESTART: a child's end must not fail unrelated blocking calls in other threads.
	sa.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
	int ret = sigaction (SIGCHLD, &sa, &previous_chld_sa);
	orvaeg_assert (ret != -1);
}

// Works in two passes: the first drops handle references, the second frees entries. Dropping a
// reference can run process_close, which lowers handle_count and calls this function again; the
// flag ends that nested call at once, and the second pass sees the lowered count.
static void
orva_processes_cleanup (void)
{
	if (!__sync_bool_compare_and_swap (&orva_processes_cleaning_up, 0, 1))
		return;

	// Drop the list's handle reference of every reaped child.
	for (OrvaProcess *p = orva_processes; p; p = p->next) {
		if (p->pid != 0 || p->handle == NULL)
			continue;
		// The field is taken and cleared under the mutex, but the reference is dropped outside it,
		// since that can run close code.
		pthread_mutex_lock (&orva_processes_mutex);
		WapiHandle h = p->handle;
		p->handle = NULL;
		pthread_mutex_unlock (&orva_processes_mutex);
		if (h)
			_wapi_handle_unref (h);
	}

	// Free entries that are reaped and no longer named by any record.
	pthread_mutex_lock (&orva_processes_mutex);
	OrvaProcess *prev = NULL;
	OrvaProcess *p = orva_processes;
	while (p) {
		OrvaProcess *next = p->next;
		// A non-zero handle_count means some record still holds a pointer to this entry, which
		// process_wait and TerminateProcess would follow.
		if (p->pid == 0 && p->handle_count == 0 && p->handle == NULL) {
			if (prev)
				prev->next = next;
			else
				__atomic_store_n (&orva_processes, next, __ATOMIC_RELEASE);
			gboolean freed = FALSE;
			// Unlinked first, then checked for walkers up to three times, with sleeps of 1, 2 and
			// 4 ms after failed checks.
			for (int delay = 1; delay <= 4; delay *= 2) {
				__sync_synchronize ();
				if (orva_processes_read_lock == 0) {
					orva_sem_destroy (&p->exit_sem);
					orvaeg_g_free (p);
					freed = TRUE;
					break;
				}
				pthread_mutex_unlock (&orva_processes_mutex);
				usleep (delay * 1000);
				pthread_mutex_lock (&orva_processes_mutex);
			}
			if (!freed) {
				// A handler is still walking: leave the entry unlinked, not freed.
				break;
			}
		} else {
			prev = p;
		}
		p = next;
	}
	pthread_mutex_unlock (&orva_processes_mutex);
	__sync_synchronize ();
	orva_processes_cleaning_up = 0;
}

// The child pointer is an address in the process that started the child, while the record is
// shared, so only that process may follow it. Lowering the count first lets the cleanup below free
// the entry.
static void
process_close (WapiHandle handle, gpointer data)
{
	(void) handle;
	struct _WapiHandle_process *process_handle = (struct _WapiHandle_process *) data;
	if (process_handle->child && process_handle->self == _wapi_getpid ())
		__sync_sub_and_fetch (&process_handle->child->handle_count, 1);
	orva_processes_cleanup ();
}

/* Waiting. */

extern "C" gboolean
_wapi_process_is_alive (pid_t pid)
{
	// kill with pid 0 would test the caller's own process group and succeed.
	if (pid == 0)
		return FALSE;
	// Signal 0 only checks that the pid exists. EPERM means it does but belongs to another user. A
	// child that has ended but is not yet reaped still counts as alive.
	return kill (pid, 0) == 0 || errno == EPERM;
}

// Sleeps on the entry's semaphore for a child started here and polls the pid for any other
// process, whose exit status waitpid would not give us. The first successful wait records the
// outcome. An alertable wait ends with WAIT_IO_COMPLETION when an APC is pending.
extern "C" guint32
process_wait (WapiHandle handle, guint32 timeout, gboolean alertable)
{
	if (wapi_get_current_thread_handle () == NULL) {
		SetLastError (ERROR_INVALID_HANDLE);
		return WAIT_FAILED;
	}
	// Callers have to sort out pseudo handles themselves, as GetExitCodeProcess does.
	orvaeg_assert (!WAPI_IS_PSEUDO_PROCESS_HANDLE (handle));
	struct _WapiHandle_process *process_handle = lookup_process (handle);
	if (process_handle == NULL) {
		orvaeg_warning ("%s: error looking up process handle %p", "process_wait", handle);
		return WAIT_FAILED;
	}
	// An earlier wait has already recorded the outcome.
	if (process_handle->exited)
		return WAIT_OBJECT_0;

	// In another process the child pointer is meaningless, so that process polls.
	OrvaProcess *entry = process_handle->self == _wapi_getpid () ? process_handle->child : NULL;
	pid_t pid = process_handle->id;
	gint64 start = orva_msec_ticks ();

	for (;;) {
		if (entry) {
			int ret;
			if (timeout == INFINITE) {
				ret = orva_sem_wait (&entry->exit_sem, alertable);
			} else {
				// The semaphore wait may return early, so the time left is worked out anew each
				// round: 500 ms with 120 elapsed leaves 380.
				gint64 elapsed = orva_msec_ticks () - start;
				guint32 left = elapsed >= (gint64) timeout ? 0 : (guint32) (timeout - elapsed);
				ret = orva_sem_timedwait (&entry->exit_sem, left, alertable);
			}
			if (ret == 0) {
				// Every later waiter passes as well.
				orva_sem_post (&entry->exit_sem);
				break;
			}
		} else if (!_wapi_process_is_alive (pid)) {
			break;
		}

		// A zero timeout makes exactly one check and never sleeps in the polling branch.
		if (timeout == 0)
			return WAIT_TIMEOUT;
		gint64 elapsed = orva_msec_ticks () - start;
		if (timeout != INFINITE && elapsed >= (gint64) timeout)
			return WAIT_TIMEOUT;
		if (!entry) {
			// Polls at most 100 ms apart and never sleeps past the deadline: a timeout of 250 with
			// 200 elapsed sleeps 50 ms.
			guint32 left = timeout == INFINITE ? 100 : (guint32) (timeout - elapsed);
			usleep ((left < 100 ? left : 100) * 1000);
		}
		if (alertable && _wapi_thread_cur_apc_pending ())
			return WAIT_IO_COMPLETION;
	}

	// Other processes can use the same record, so the result fields and the signalled state change
	// under one shared lock.
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	if (entry) {
		int status = entry->status;
		// Death by signal 9 gives 137; a plain exit (3) gives 3.
		if (WIFSIGNALED (status))
			process_handle->exitstatus = 128 + WTERMSIG (status);
		else
			process_handle->exitstatus = WEXITSTATUS (status);
	} else {
		// The real status of a process not started here cannot be read, so 0 is recorded.
		process_handle->exitstatus = 0;
	}
	// Records when this wait noticed the end, which may be later than the end itself.
	now_filetime (&process_handle->exit_time);
	process_handle->exited = TRUE;
	// Set after the result fields, because GetExitCodeProcess and GetProcessTimes read them as
	// soon as they see the signalled state.
	_wapi_handle_set_shared_signal_state (handle, TRUE);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	// The list's reference is no longer needed: without this the record would outlive the
	// caller's last CloseHandle until some later process creation.
	orva_processes_cleanup ();
	return WAIT_OBJECT_0;
}

/* Starting a child. */

// Backslashes become slashes, except a last character and one before a single quote.
static void
switch_slashes (gchar *s)
{
	for (gchar *p = s; *p; p++)
		if (*p == '\\' && p [1] != 0 && p [1] != '\'')
			*p = '/';
}

// "C:/bin/tool" becomes "/bin/tool". The + 1 moves the terminator along.
static void
drop_drive (gchar *s)
{
	if (s [0] && s [1] == ':' && ((s [0] >= 'a' && s [0] <= 'z') || (s [0] >= 'A' && s [0] <= 'Z')))
		memmove (s, s + 2, strlen (s + 2) + 1);
}

// access alone would also accept a directory that may be searched, hence the test for a regular
// file.
static gboolean
is_runnable_file (const gchar *path)
{
	struct stat st;
	return access (path, X_OK) == 0 && stat (path, &st) == 0 && S_ISREG (st.st_mode);
}

// Absolute, then relative to the current directory, then along PATH.
static gchar *
find_program (const gchar *prog)
{
	// An absolute name is final: if it cannot run, no other place is tried. The caller frees the
	// result.
	if (prog [0] == '/')
		return is_runnable_file (prog) ? orvaeg_strdup (prog) : NULL;
	gchar *cwd = orvaeg_g_get_current_dir ();
	gchar *full = orvaeg_g_strdup_printf ("%s/%s", cwd, prog);
	orvaeg_g_free (cwd);
	if (is_runnable_file (full))
		return full;
	orvaeg_g_free (full);
	return orvaeg_g_find_program_in_path (prog);
}

// Recognises a managed program by its PE headers: "MZ" at the start, the header position at byte
// 60, the "PE" mark there, and a CLI directory entry with non-zero address and size. An unreadable
// or short file counts as not managed; errno is preserved.
static gboolean
is_managed_image (const gchar *path)
{
	int saved = errno;
	gboolean ret = FALSE;
	int fd = open (path, O_RDONLY | O_CLOEXEC);
	if (fd != -1) {
		struct stat st;
		guint8 hdr [64];
		if (fstat (fd, &st) == 0 && st.st_size >= 64 && pread (fd, hdr, 64, 0) == 64 && hdr [0] == 'M' &&
		        hdr [1] == 'Z') {
			// Little-endian, built byte by byte so that host order and alignment do not matter: 80
			// 00 00 00 gives 128.
			guint32 p = hdr [60] | (hdr [61] << 8) | (hdr [62] << 16) | ((guint32) hdr [63] << 24);
			guint8 pe [24], cli [8];
			// The sum is taken in 64 bits because a large p would wrap in 32. The entry lies at
			// 232 - 24 = 208 bytes into the optional header and is 8 long, so that header needs at
			// least 216 bytes.
			if ((guint64) p + 24 <= (guint64) st.st_size && pread (fd, pe, 24, p) == 24 && memcmp (pe, "PE\0\0", 4) == 0 &&
			        (pe [20] | (pe [21] << 8)) >= 216 && pread (fd, cli, 8, (off_t) p + 232) == 8) {
				guint32 addr = cli [0] | (cli [1] << 8) | (cli [2] << 16) | ((guint32) cli [3] << 24);
				guint32 size = cli [4] | (cli [5] << 8) | (cli [6] << 16) | ((guint32) cli [7] << 24);
				ret = addr != 0 && size != 0;
			}
		}
		close (fd);
	}
	errno = saved;
	return ret;
}

// A growing vector that owns its strings. After the first push it is NULL-terminated, as execve
// requires; before that items is NULL.
typedef struct {
	gchar **items;
	int count;
	int cap;
} ArgVec;

// Takes ownership of s. The + 2 reserves room for the new item and the final NULL: with 7 items
// and room for 8, 9 > 8 doubles the room to 16.
static void
argv_push (ArgVec *v, gchar *s)
{
	if (v->count + 2 > v->cap) {
		v->cap = v->cap ? v->cap * 2 : 8;
		v->items = (gchar **) orvaeg_realloc (v->items, (gsize) v->cap * sizeof (gchar *));
	}
	v->items [v->count++] = s;
	v->items [v->count] = NULL;
}

// Words of an argument string; FALSE (message logged) when it cannot be parsed.
static gboolean
parse_args (const gchar *args, ArgVec *out)
{
	const gchar *p = args;
	while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
		p++;
	// A blank string simply means no arguments and is not handed to the parser.
	if (!*p)
		return TRUE;
	gint argc = 0;
	gchar **argv = NULL;
	OrvaegError *error = NULL;
	if (!orvaeg_g_shell_parse_argv (p, &argc, &argv, &error)) {
		if (error) {
			orvaeg_message ("CreateProcess: %s\n", error->message);
			orvaeg_g_error_free (error);
			return FALSE;
		}
		return TRUE;
	}
	// The strings move into out, so only the array that held them is freed.
	for (gint i = 0; i < argc; i++)
		argv_push (out, argv [i]);
	orvaeg_g_free (argv);
	return TRUE;
}

// Copies the given block or this process's environment, drops any handle offset found there and
// appends the one for this child, so the child sees a single value.
static gchar **
child_environment (gpointer env_block, guint32 offset)
{
	ArgVec env = { NULL, 0, 0 };
	if (env_block) {
		// The block is a run of zero-terminated UTF-16 strings closed by an empty one; n + 1 steps
		// over a string and its terminator.
		for (const gunichar2 *s = (const gunichar2 *) env_block; *s;) {
			size_t n = 0;
			while (s [n])
				n++;
			gchar *item = orva_unicode_to_external (s);
			// 28 is the length of the variable name with its equals sign. An item that cannot be
			// converted is left out.
			if (item && strncmp (item, "_WAPI_PROCESS_HANDLE_OFFSET=", 28) != 0)
				argv_push (&env, item);
			else
				orvaeg_g_free (item);
			s += n + 1;
		}
	} else {
		for (char **e = environ; e && *e; e++)
			if (strncmp (*e, "_WAPI_PROCESS_HANDLE_OFFSET=", 28) != 0)
				argv_push (&env, orvaeg_strdup (*e));
	}
	argv_push (&env, orvaeg_g_strdup_printf ("_WAPI_PROCESS_HANDLE_OFFSET=%u", offset));
	return env.items;
}

// Frees the strings and then the array; a vector that was never filled is NULL and needs nothing.
static void
free_vector (gchar **v)
{
	if (!v)
		return;
	for (gchar **p = v; *p; p++)
		orvaeg_g_free (*p);
	orvaeg_g_free (v);
}

// In the child: closes every descriptor from 3 up, except keep (the status pipe, closed on
// exec). max_fd is computed before the fork for the fallback loop.
static void
close_descriptors (int keep, int max_fd)
{
	// With keep 5 the two calls close 3 to 4 and 6 upwards; with keep 3 or -1 only the second is
	// made. If either fails, the loop below closes the numbers one by one.
	int ok = 0;
	if (keep > 3)
		ok = close_range (3, (unsigned) keep - 1, 0);
	if (ok == 0)
		ok = close_range (keep >= 3 ? (unsigned) keep + 1 : 3u, ~0u, 0);
	if (ok == 0)
		return;
	for (int fd = 3; fd <= max_fd; fd++)
		if (fd != keep)
			close (fd);
}

// Writes the errno of a failed step to the status pipe and ends the child.
static void __attribute__ ((noreturn))
child_fail (int status_fd)
{
	// Saved first, since later calls may change it.
	int err = errno;
	if (status_fd >= 0) {
		ssize_t n;
		do {
			n = write (status_fd, &err, sizeof (err));
		} while (n == -1 && errno == EINTR);
	}
	// _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
	// and flush a second time.
	_exit (255);
}

static guint32
exec_error_to_win32 (int err)
{
	switch (err) {
	case ENOENT:
	case ENOTDIR:
	case ENOEXEC:
	case EACCES:
	case ELOOP:
	case ENAMETOOLONG:
		return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
	case E2BIG:
	case ENOMEM:
		return ERROR_OUTOFMEMORY;
	default:
		return _wapi_get_win32_file_error (err);
	}
}

static void
reap_failed_child (OrvaProcess *entry, pid_t pid)
{
	// The child has ended or is about to: collect it unless the handler already did.
	int status;
	pid_t r;
	// If the handler got there first, waitpid fails and the handler has done the bookkeeping.
	// Otherwise it is done here, in the same order as in reap_entry.
	do {
		r = waitpid (pid, &status, 0);
	} while (r == -1 && errno == EINTR);
	if (r == pid && entry) {
		entry->status = status;
		__atomic_store_n (&entry->pid, 0, __ATOMIC_RELEASE);
		orva_sem_post (&entry->exit_sem);
	}
}

// Starts argv[0] with the vector as given. The program and its arguments are never joined
// into a string and split again.
static gboolean
start_process (gchar **argv, const gchar *proc_name, gpointer env_block, const gchar *dir, WapiStartupInfo *startup,
        WapiProcessInformation *process_info)
{
	// Standard handles are plain descriptor numbers; without the flag the child keeps the parent's
	// 0, 1 and 2.
	int in_fd = 0, out_fd = 1, err_fd = 2;
	if (startup && (startup->dwFlags & STARTF_USESTDHANDLES)) {
		in_fd = GPOINTER_TO_INT (startup->hStdInput);
		out_fd = GPOINTER_TO_INT (startup->hStdOutput);
		err_fd = GPOINTER_TO_INT (startup->hStdError);
	}

	ProcessData pd;
	memset (&pd, 0, sizeof (pd));
	copy_name (pd.process.proc_name, proc_name);
	pd.process.min_working_set = 204800;
	pd.process.max_working_set = 1413120;
	now_filetime (&pd.process.create_time);
	// Made before the fork, because the child's environment has to name the record's shared entry.
	WapiHandle handle = _wapi_handle_new (WAPI_HANDLE_PROCESS, &pd);
	if (handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating process handle", "CreateProcess");
		SetLastError (ERROR_OUTOFMEMORY);
		return FALSE;
	}
	WapiHandleRecord *rec = _wapi_handle_record (_WAPI_HANDLE_INDEX (handle));
	guint32 offset = ((WapiHandleShared *) rec->data)->offset;
	// Built before the fork: in the child of a threaded process, allocating could block on a lock
	// held by a thread that no longer exists there.
	gchar **env = child_environment (env_block, offset);

	long open_max = sysconf (_SC_OPEN_MAX);
	// A limit of 1024 gives 1023 as the last descriptor; an unlimited or very large limit is
	// capped at 65535.
	int max_fd = open_max > 3 && open_max < 65536 ? (int) open_max - 1 : 65535;
	int start_pipe [2] = { -1, -1 }, status_pipe [2] = { -1, -1 };
	// The start pipe holds the child back until its record is filled; the status pipe reports a
	// failed chdir or execve. If a pipe cannot be made, its step is skipped.
	gboolean have_start = pipe2 (start_pipe, O_CLOEXEC) == 0;
	gboolean have_status = pipe2 (status_pipe, O_CLOEXEC) == 0;

	gboolean ret = FALSE;
	OrvaProcess *entry = NULL;
	// Held across the fork until the record carries the child's pid, self and entry.
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	pid_t pid = fork ();
	if (pid == -1) {
		SetLastError (ERROR_OUTOFMEMORY);
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
		_wapi_handle_unref (handle);
		goto free_all;
	}
	if (pid == 0) {
		int status_fd = have_status ? status_pipe [1] : -1;
		// Waits for the parent's byte. By then the record holds the pid that process_set_current
		// in the new program compares with its own.
		if (have_start) {
			char c;
			ssize_t n;
			do {
				n = read (start_pipe [0], &c, 1);
			} while (n == -1 && errno == EINTR);
			close (start_pipe [0]);
			close (start_pipe [1]);
		}
		if (have_status)
			close (status_pipe [0]);
		// The status pipe must not be one of the standard numbers.
		if (status_fd >= 0 && status_fd <= 2) {
			// Numbers 0 to 2 are about to be overwritten by dup2, so the pipe moves to 3 or above
			// and keeps its close-on-exec flag.
			int moved = fcntl (status_fd, F_DUPFD_CLOEXEC, 3);
			status_fd = moved;
		}
		dup2 (in_fd, 0);
		dup2 (out_fd, 1);
		dup2 (err_fd, 2);
		close_descriptors (status_fd, max_fd);
		if (dir && chdir (dir) == -1)
			child_fail (status_fd);
		// Returns only on failure. On success the status pipe closes by itself and the parent
		// reads end of file.
		execve (argv [0], argv, env);
		child_fail (status_fd);
	}

	{
		struct _WapiHandle_process *process_handle = lookup_process (handle);
		if (process_handle == NULL) {
			orvaeg_warning ("%s: error looking up process handle %p", "CreateProcess", handle);
			_wapi_handle_unref (handle);
		} else {
			process_handle->id = pid;
			entry = (OrvaProcess *) orvaeg_malloc0 (sizeof (OrvaProcess));
			entry->pid = pid;
			orva_sem_init (&entry->exit_sem, 0);
			// Counts the record that points here; process_close takes it back.
			entry->handle_count = 1;
			// A second reference, owned by the list, keeps the record alive even if the caller
			// closes its handle before the child ends.
			_wapi_handle_ref (handle);
			entry->handle = handle;
			process_handle->self = _wapi_getpid ();
			process_handle->child = entry;
			pthread_mutex_lock (&orva_processes_mutex);
			// Linked to the old head before it is published, since a handler may walk the list
			// right after the store.
			entry->next = orva_processes;
			__atomic_store_n (&orva_processes, entry, __ATOMIC_RELEASE);
			pthread_mutex_unlock (&orva_processes_mutex);
			// A child that ended before it was listed was left for us by the handler.
			reap_entry (entry);
			ret = TRUE;
		}
	}
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);

	if (have_start) {
		char c = 0;
		ssize_t n;
		do {
			n = write (start_pipe [1], &c, 1);
		} while (n == -1 && errno == EINTR);
		close (start_pipe [0]);
		close (start_pipe [1]);
		// Keeps the code at free_all from closing the same numbers again.
		have_start = FALSE;
	}
	// The parent's own write end is closed first; while it stayed open, the read would never reach
	// end of file.
	if (have_status) {
		// End of file: the program runs. Four bytes: the errno of chdir or execve.
		close (status_pipe [1]);
		int err = 0;
		ssize_t n;
		do {
			n = read (status_pipe [0], &err, sizeof (err));
		} while (n == -1 && errno == EINTR);
		close (status_pipe [0]);
		have_status = FALSE;
		if (n == (ssize_t) sizeof (err)) {
			reap_failed_child (entry, pid);
			// Gives up the caller's reference; the list's own goes in the cleanup at the end.
			if (ret)
				_wapi_handle_unref (handle);
			SetLastError (exec_error_to_win32 (err));
			ret = FALSE;
		}
	}
	// The caller receives the first reference and must close it. No thread handle or thread id is
	// provided.
	if (ret && process_info) {
		process_info->hProcess = handle;
		process_info->hThread = INVALID_HANDLE_VALUE;
		process_info->dwProcessId = (guint32) pid;
		process_info->dwThreadId = 0;
	} else if (ret) {
		// Nobody asked for the handle: the list's reference keeps the record until the reaping.
		_wapi_handle_unref (handle);
	}

free_all:
	if (have_start) {
		close (start_pipe [0]);
		close (start_pipe [1]);
	}
	if (have_status) {
		close (status_pipe [0]);
		close (status_pipe [1]);
	}
	free_vector (env);
	orva_processes_cleanup ();
	return ret;
}

// Returns NULL when the text cannot be converted; the caller frees the result.
static gchar *
external_path (const gunichar2 *s, gboolean slashes)
{
	gchar *out = orva_unicode_to_external (s);
	if (out && slashes)
		switch_slashes (out);
	return out;
}

// With appname, that names the program and the whole of cmdline is arguments; without it, the
// first word of cmdline is the program. Both ways lead to found, an existing runnable file, and
// then to the vector for start_process. Failures jump to done, where whatever was not yet made is
// still NULL.
extern "C" gboolean
CreateProcess (const gunichar2 *appname, const gunichar2 *cmdline, WapiSecurityAttributes *process_attrs,
        WapiSecurityAttributes *thread_attrs, gboolean inherit_handles, guint32 create_flags,
        gpointer new_environ, const gunichar2 *cwd, WapiStartupInfo *startup,
        WapiProcessInformation *process_info)
{
	(void) process_attrs;
	(void) thread_attrs;
	(void) inherit_handles;
	(void) create_flags;

	process_ops_init_once ();
	pthread_once (&process_sig_chld_once, process_add_sigchld_handler);

	gboolean ret = FALSE;
	gchar *args_utf8 = NULL, *dir = NULL, *prog = NULL, *args = NULL, *found = NULL;
	ArgVec argv = { NULL, 0, 0 };
	gchar *app = NULL;

	if (appname && (app = external_path (appname, TRUE)) == NULL) {
		SetLastError (ERROR_PATH_NOT_FOUND);
		goto done;
	}
	if (cmdline && (args_utf8 = orva_unicode_to_external (cmdline)) == NULL) {
		SetLastError (ERROR_PATH_NOT_FOUND);
		goto done;
	}
	if (cwd && (dir = external_path (cwd, TRUE)) == NULL) {
		SetLastError (ERROR_PATH_NOT_FOUND);
		goto done;
	}

	if (app) {
		drop_drive (app);
		gchar *unquoted = orvaeg_g_shell_unquote (app, NULL);
		if (!unquoted) {
			SetLastError (ERROR_FILE_NOT_FOUND);
			goto done;
		}
		if (unquoted [0] == '/') {
			prog = unquoted;
		} else {
			// A relative appname is tried against the current directory alone; PATH is searched
			// only for a program taken from cmdline.
			gchar *cur = orvaeg_g_get_current_dir ();
			prog = orvaeg_g_strdup_printf ("%s/%s", cur, unquoted);
			orvaeg_g_free (cur);
			orvaeg_g_free (unquoted);
		}
		if (!is_runnable_file (prog)) {
			SetLastError (ERROR_FILE_NOT_FOUND);
			goto done;
		}
		found = orvaeg_strdup (prog);
		args = args_utf8 ? orvaeg_strdup (args_utf8) : NULL;
	} else {
		gchar *line = args_utf8 ? orvaeg_g_strchug (args_utf8) : NULL;
		if (!line || !*line) {
			SetLastError (ERROR_PATH_NOT_FOUND);
			goto done;
		}
		const gchar *rest = NULL;
		// A quoted first word may hold blanks: "my tool" -x gives the program my tool and the rest
		// -x. Without a closing quote the whole remainder is the program.
		if (line [0] == '"' || line [0] == '\'') {
			const gchar *close = strchr (line + 1, line [0]);
			if (!close) {
				prog = orvaeg_strdup (line + 1);
			} else if (close [1] == 0 || close [1] == ' ' || close [1] == '\t' || close [1] == '\n' || close [1] == '\r') {
				prog = orvaeg_g_strndup (line + 1, close - line - 1);
				rest = close + 1;
			}
		}
		if (!prog) {
			size_t n = strcspn (line, " \t\n\r");
			prog = orvaeg_g_strndup (line, n);
			rest = line [n] ? line + n + 1 : NULL;
		}
		if (rest) {
			while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r')
				rest++;
			args = orvaeg_strdup (rest);
		}
		// Only the program is treated as a path; backslashes in the arguments are left alone.
		switch_slashes (prog);
		drop_drive (prog);
		found = find_program (prog);
		if (!found) {
			SetLastError (ERROR_FILE_NOT_FOUND);
			goto done;
		}
	}

	// Managed executables run through the launcher; i386 programs through the emulator.
	if (is_managed_image (found)) {
		const gchar *launcher = cli_launcher ? cli_launcher : "orva";
		gchar *launcher_path = find_program (launcher);
		if (!launcher_path) {
			SetLastError (ERROR_FILE_NOT_FOUND);
			goto done;
		}
		// The launcher becomes argv [0] and the image its first argument, ahead of the user's
		// arguments.
		argv_push (&argv, launcher_path);
		argv_push (&argv, orvaeg_strdup (found));
	} else {
		argv_push (&argv, orvaeg_strdup (found));
	}
	// Tests the file that will really be executed, which is the launcher for a managed program.
	if (orvaeg_spawn_is_i386_elf (argv.items [0])) {
		gchar *emulator = orvaeg_spawn_find_emulator ();
		// Without an emulator the vector stays as it is and execve decides.
		if (emulator) {
			ArgVec with = { NULL, 0, 0 };
			argv_push (&with, emulator);
			for (int i = 0; i < argv.count; i++)
				argv_push (&with, argv.items [i]);
			// The strings now belong to the new vector, so only the old array is freed.
			orvaeg_g_free (argv.items);
			argv = with;
		}
	}
	// Added last, so that launcher and emulator come before the user's arguments.
	if (args && !parse_args (args, &argv))
		goto done;

	ret = start_process (argv.items, found, new_environ, dir, startup, process_info);

done:
	free_vector (argv.items);
	orvaeg_g_free (app);
	orvaeg_g_free (args_utf8);
	orvaeg_g_free (dir);
	orvaeg_g_free (prog);
	orvaeg_g_free (args);
	orvaeg_g_free (found);
	return ret;
}

// The logon arguments are ignored: the child runs as the same user as the caller.
extern "C" gboolean
CreateProcessWithLogonW (const gunichar2 *username, const gunichar2 *domain, const gunichar2 *password,
        const guint32 logonFlags, const gunichar2 *appname, const gunichar2 *cmdline,
        guint32 create_flags, gpointer env, const gunichar2 *cwd, WapiStartupInfo *startup,
        WapiProcessInformation *process_info)
{
	(void) username;
	(void) domain;
	(void) password;
	(void) logonFlags;
	return CreateProcess (appname, cmdline, NULL, NULL, FALSE, create_flags, env, cwd, startup, process_info);
}

// Joins strings up to a NULL, which must be passed as a pointer because the arguments are
// variadic. The list is walked twice, to measure and to copy. The result comes from malloc and is
// released with free.
extern "C" gunichar2 *
utf16_concat (const gunichar2 *first, ...)
{
	va_list args;
	size_t total = 0;
	va_start (args, first);
	for (const gunichar2 *s = first; s; s = va_arg (args, const gunichar2 *))
		for (const gunichar2 *p = s; *p; p++)
			total++;
	va_end (args);
	gunichar2 *ret = (gunichar2 *) malloc ((total + 1) * sizeof (gunichar2));
	if (!ret)
		return NULL;
	size_t i = 0;
	va_start (args, first);
	for (const gunichar2 *s = first; s; s = va_arg (args, const gunichar2 *))
		for (const gunichar2 *p = s; *p; p++)
			ret [i++] = *p;
	va_end (args);
	ret [i] = 0;
	return ret;
}

/* The document opener. */

static gunichar2 *
utf16_of (const gchar *s)
{
	return orvaeg_g_utf8_to_utf16 (s, -1, NULL, NULL, NULL);
}

// Runs lpFile as a program first and, if that fails for a reason other than lack of memory, passes
// it to the document opener.
extern "C" gboolean
ShellExecuteEx (WapiShellExecuteInfo *sei)
{
	if (sei == NULL) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	// Nothing to open counts as success.
	if (sei->lpFile == NULL)
		return TRUE;

	// The quotes keep a file name with blanks one word when CreateProcess splits the line.
	static const gunichar2 quote [] = { '"', 0 };
	static const gunichar2 space [] = { ' ', 0 };
	gunichar2 *args = sei->lpParameters ? utf16_concat (quote, sei->lpFile, quote, space, sei->lpParameters, (gunichar2 *) NULL) : utf16_concat (quote, sei->lpFile, quote, (gunichar2 *) NULL);
	if (args == NULL) {
		SetLastError (ERROR_INVALID_DATA);
		return FALSE;
	}
	WapiProcessInformation info;
	gboolean ret = CreateProcess (NULL, args, NULL, NULL, TRUE, 0x400, NULL, sei->lpDirectory, NULL, &info);
	free (args);
	if (!ret) {
		if (GetLastError () == ERROR_OUTOFMEMORY)
			return FALSE;
		// Not runnable itself: hand it to the program that opens documents.
		if (handler == NULL) {
			// The environment is read once; later changes to the variable have no effect.
			const char *setting = getenv ("ORVA_DOCUMENT_OPENER");
			handler = orvaeg_strdup (setting && *setting ? setting : "xdg-open");
			handler_utf16 = utf16_of (handler);
		}
		args = sei->lpParameters ? utf16_concat (handler_utf16, space, quote, sei->lpFile, quote, space,
		                                   sei->lpParameters, (gunichar2 *) NULL) :
		                           utf16_concat (handler_utf16, space, quote, sei->lpFile, quote, (gunichar2 *) NULL);
		if (args == NULL) {
			SetLastError (ERROR_INVALID_DATA);
			return FALSE;
		}
		ret = CreateProcess (NULL, args, NULL, NULL, TRUE, 0x400, NULL, sei->lpDirectory, NULL, &info);
		free (args);
		if (!ret) {
			if (GetLastError () != ERROR_OUTOFMEMORY)
				SetLastError (ERROR_INVALID_DATA);
			return FALSE;
		}
		// The opener's own process is of no interest to the caller.
		CloseHandle (info.hProcess);
		// Cleared so that the code below neither returns nor closes the handle again.
		info.hProcess = NULL;
	}
	// Without the flag the caller gets no handle, so the reference is dropped here; the child is
	// still reaped through the list.
	if (sei->fMask & SEE_MASK_NOCLOSEPROCESS)
		sei->hProcess = info.hProcess;
	else if (info.hProcess)
		CloseHandle (info.hProcess);
	return TRUE;
}

/* Opening. */

static gboolean
process_open_compare (WapiHandle handle, gpointer user_data)
{
	pid_t wanted = GPOINTER_TO_INT (user_data);
	struct _WapiHandle_process *process_handle = lookup_process (handle);
	// An id of 0 marks a record whose child has not been forked yet.
	if (process_handle == NULL || process_handle->id == 0)
		return FALSE;
	// Ended processes are passed over, since their pid may since have gone to another one.
	if (process_handle->id != wanted || process_handle->exited || _wapi_handle_signalled_state (handle))
		return FALSE;
	return TRUE;
}

extern "C" WapiHandle
OpenProcess (guint32 access, gboolean inherit, guint32 pid)
{
	(void) access;
	(void) inherit;
	process_set_current_once ();
	gpointer data = NULL;
	// A process with a record is preferred, as only a record can hold times and an exit code.
	WapiHandle handle = _wapi_search_handle (WAPI_HANDLE_PROCESS, process_open_compare, GINT_TO_POINTER (pid),
	        &data, TRUE);
	if (handle != NULL)
		return handle;
	// A live process without a record gets a pseudo handle carrying its pid: 1234 becomes
	// 0x800004D2.
	if (pid != 0 && _wapi_process_is_alive ((pid_t) pid))
		return WAPI_PID_TO_HANDLE (pid);
	SetLastError (ERROR_PROC_NOT_FOUND);
	return NULL;
}

// Pseudo handles hold no reference, so there is nothing to release.
extern "C" gboolean
CloseProcess (WapiHandle handle)
{
	if (WAPI_IS_PSEUDO_PROCESS_HANDLE (handle))
		return TRUE;
	return CloseHandle (handle);
}

// Keeps its own copy of path; NULL brings back the default launcher. CreateProcess reads the value
// without a lock, so set it before other threads start processes.
extern "C" void
wapi_process_set_cli_launcher (const gchar *path)
{
	orvaeg_g_free (cli_launcher);
	cli_launcher = path ? orvaeg_strdup (path) : NULL;
}

// Clearing the pointer makes a later CreateProcess use the default launcher and a repeated call
// harmless.
extern "C" void
wapi_processes_cleanup (void)
{
	orvaeg_g_free (cli_launcher);
	cli_launcher = NULL;
}
