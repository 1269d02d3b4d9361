/*
 * Files, directories, paths, environment, user and time.
 */
#include "orvaeg/orvaeg.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// Wraps POSIX calls in functions that mostly return newly allocated strings or records. Where a
// function takes an OrvaegError, a failing call's errno is mapped to a library code and stored
// there; orvaeg_g_mkdir_with_parents leaves errno itself to the caller. Whole files are written
// through a temporary neighbour that is renamed over the target. Home directory, user name and
// temporary directory are read from the environment once and cached under a lock, so later changes
// to those variables do not change which value is used.
static const char file_error_name [] = "FileError";

guint32
orvaeg_g_file_error_quark (void)
{
	// The domain is the array's address cut to 32 bits. It is constant within one run but may
	// differ in the next, so it must not be stored.
	return (guint32) (uintptr_t) file_error_name;
}

OrvaegFileError
orvaeg_g_file_error_from_errno (gint err_no)
{
	switch (err_no) {
	case EEXIST: return ORVAEG_FILE_ERROR_EXIST;
	case EISDIR: return ORVAEG_FILE_ERROR_ISDIR;
	case EACCES: return ORVAEG_FILE_ERROR_ACCES;
	case ENAMETOOLONG: return ORVAEG_FILE_ERROR_NAMETOOLONG;
	case ENOENT: return ORVAEG_FILE_ERROR_NOENT;
	case ENOTDIR: return ORVAEG_FILE_ERROR_NOTDIR;
	case ENXIO: return ORVAEG_FILE_ERROR_NXIO;
	case ENODEV: return ORVAEG_FILE_ERROR_NODEV;
	case EROFS: return ORVAEG_FILE_ERROR_ROFS;
	case ETXTBSY: return ORVAEG_FILE_ERROR_TXTBSY;
	case EFAULT: return ORVAEG_FILE_ERROR_FAULT;
	case ELOOP: return ORVAEG_FILE_ERROR_LOOP;
	case ENOSPC: return ORVAEG_FILE_ERROR_NOSPC;
	case ENOMEM: return ORVAEG_FILE_ERROR_NOMEM;
	case EMFILE: return ORVAEG_FILE_ERROR_MFILE;
	case ENFILE: return ORVAEG_FILE_ERROR_NFILE;
	case EBADF: return ORVAEG_FILE_ERROR_BADF;
	case EINVAL: return ORVAEG_FILE_ERROR_INVAL;
	case EPIPE: return ORVAEG_FILE_ERROR_PIPE;
	case EAGAIN: return ORVAEG_FILE_ERROR_AGAIN;
	case EINTR: return ORVAEG_FILE_ERROR_INTR;
	case EIO: return ORVAEG_FILE_ERROR_IO;
	case EPERM: return ORVAEG_FILE_ERROR_PERM;
	case ENOSYS: return ORVAEG_FILE_ERROR_NOSYS;
	default: return ORVAEG_FILE_ERROR_FAILED;
	}
}

/* ---------------------------------------------------------------------------------------
 * Whole files.
 * ------------------------------------------------------------------------------------- */

gboolean
orvaeg_g_file_get_contents (const gchar *filename, gchar **contents, gsize *length,
        OrvaegError **error)
{
	orvaeg_return_val_if_fail (filename != NULL, FALSE);
	orvaeg_return_val_if_fail (contents != NULL, FALSE);
	orvaeg_return_val_if_fail (error == NULL || *error == NULL, FALSE);

	*contents = NULL;
	if (length)
		*length = 0;

	int fd = open (filename, O_RDONLY | O_CLOEXEC);
	if (fd == -1) {
		int e = errno;
		orvaeg_g_set_error (error, 0, orvaeg_g_file_error_from_errno (e), "Error opening file");
		return FALSE;
	}
	struct stat st;
	if (fstat (fd, &st) != 0) {
		int e = errno;
		orvaeg_g_set_error (error, 0, orvaeg_g_file_error_from_errno (e), "Error in fstat()");
		close (fd);
		return FALSE;
	}

	/* The size from fstat is only the first guess: files that grow meanwhile and files that
     * report no size (/proc) are read to their end. */
	gsize cap = (gsize) st.st_size + 1;
	if (cap < 64)
		cap = 64;
	gchar *buf = (gchar *) orvaeg_malloc (cap);
	gsize total = 0;
	for (;;) {
		// One byte is held back for the terminator. Without this step a full buffer would ask read
		// for 0 bytes, and the 0 it returns would pass for the end of the file. A 100-byte file
		// starts with 101, fills 100, grows to 202 and then meets its end.
		if (total + 1 == cap) {
			cap *= 2;
			buf = (gchar *) orvaeg_realloc (buf, cap);
		}
		ssize_t n = read (fd, buf + total, cap - 1 - total);
		if (n == 0)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			int e = errno;
			orvaeg_g_set_error (error, 0, orvaeg_g_file_error_from_errno (e), "Error reading file");
			orvaeg_g_free (buf);
			close (fd);
			return FALSE;
		}
		total += (gsize) n;
	}
	close (fd);
	buf [total] = 0;
	*contents = buf;
	if (length)
		*length = total;
	return TRUE;
}

// e comes in as a value because errno may change before the record is built. The text goes through
// %s so that a percent sign in it is not taken as a format.
static void
set_file_error_from_errno (OrvaegError **error, int e)
{
	orvaeg_g_set_error (error, orvaeg_g_file_error_quark (), orvaeg_g_file_error_from_errno (e), "%s",
	        orvaeg_g_strerror (e));
}

/* Creates the temporary file exclusively, never through a symbolic link. A file left at
 * that name by an earlier interrupted write is removed once and creation retried. */
static int
open_exclusive (const char *path)
{
	for (int attempt = 0; attempt < 2; attempt++) {
		int fd = open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd != -1 || errno != EEXIST || attempt == 1)
			return fd;
		if (unlink (path) != 0)
			return -1;
	}
	return -1;
}

// Writes a hidden neighbour first and renames it over filename, so a reader finds the old contents
// or the new, and a failed write leaves the old file as it was. A negative length means contents
// ends at its first zero byte.
gboolean
orvaeg_g_file_set_contents (const gchar *filename, const gchar *contents, gssize length,
        OrvaegError **error)
{
	orvaeg_return_val_if_fail (filename != NULL, FALSE);
	orvaeg_return_val_if_fail (contents != NULL || length == 0, FALSE);
	orvaeg_return_val_if_fail (error == NULL || *error == NULL, FALSE);

	if (length < 0)
		length = (gssize) strlen (contents);
	const gchar *slash = strrchr (filename, '/');
	const gchar *base = slash ? slash + 1 : filename;
	// Same directory as the target, since rename cannot cross file systems: "a/b.txt" has base -
	// filename = 2 and gives "a/.b.txt~". Without a slash the precision is 0 and no directory is
	// printed.
	gchar *tmp = orvaeg_g_strdup_printf ("%.*s.%s~", (int) (base - filename), filename, base);

	int fd = open_exclusive (tmp);
	if (fd == -1) {
		set_file_error_from_errno (error, errno);
		orvaeg_g_free (tmp);
		return FALSE;
	}
	gsize done = 0;
	int e = 0;
	while (done < (gsize) length) {
		ssize_t n = write (fd, contents + done, (gsize) length - done);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			e = errno;
			break;
		}
		done += (gsize) n;
	}
	// close can report a write error that was held back, so it counts as a failure before the
	// rename; an earlier error is kept.
	if (close (fd) != 0 && e == 0)
		e = errno;
	if (e == 0 && rename (tmp, filename) != 0)
		e = errno;
	if (e != 0) {
		set_file_error_from_errno (error, e);
		unlink (tmp);
		orvaeg_g_free (tmp);
		return FALSE;
	}
	orvaeg_g_free (tmp);
	return TRUE;
}

gint
orvaeg_g_file_open_tmp (const gchar *tmpl, gchar **name_used, OrvaegError **error)
{
	orvaeg_return_val_if_fail (error == NULL || *error == NULL, -1);

	if (!tmpl)
		tmpl = ".XXXXXX";
	if (strchr (tmpl, '/')) {
		orvaeg_g_set_error (error, 0, ORVAEG_FILE_ERROR_FAILED, "Template should not have any /");
		return -1;
	}
	size_t len = strlen (tmpl);
	if (len < 6 || strcmp (tmpl + len - 6, "XXXXXX") != 0) {
		orvaeg_g_set_error (error, 0, ORVAEG_FILE_ERROR_FAILED, "Template should end with XXXXXX");
		return -1;
	}
	gchar *path = orvaeg_g_build_path ("/", orvaeg_g_get_tmp_dir (), tmpl, NULL);
	// mkstemp replaces the six X in path itself and opens the file, so from here path is the real
	// name. That is why the template had to end with them.
	int fd = mkstemp (path);
	if (fd == -1) {
		int e = errno;
		orvaeg_g_set_error (error, 0, orvaeg_g_file_error_from_errno (e), "Error in mkstemp()");
		orvaeg_g_free (path);
		return -1;
	}
	if (name_used)
		*name_used = path;
	else
		orvaeg_g_free (path);
	return fd;
}

// The flags in test are alternatives: the first one that holds gives TRUE. EXISTS follows symbolic
// links, so a dangling link fails it but passes IS_SYMLINK.
gboolean
orvaeg_g_file_test (const gchar *filename, OrvaegFileTest test)
{
	if (!filename || test == 0)
		return FALSE;
	if ((test & ORVAEG_FILE_TEST_EXISTS) && access (filename, F_OK) == 0)
		return TRUE;
	if ((test & ORVAEG_FILE_TEST_IS_EXECUTABLE) && access (filename, X_OK) == 0)
		return TRUE;

	struct stat st;
	gboolean have_stat = FALSE;
	if (test & ORVAEG_FILE_TEST_IS_SYMLINK) {
		have_stat = lstat (filename, &st) == 0;
		if (have_stat && S_ISLNK (st.st_mode))
			return TRUE;
	}
	if (test & ORVAEG_FILE_TEST_IS_REGULAR) {
		// An lstat result may stand in for stat here: had the path been a link, the function would
		// have returned already.
		if (!have_stat)
			have_stat = stat (filename, &st) == 0;
		if (have_stat && S_ISREG (st.st_mode))
			return TRUE;
	}
	if (test & ORVAEG_FILE_TEST_IS_DIR) {
		if (!have_stat)
			have_stat = stat (filename, &st) == 0;
		if (have_stat && S_ISDIR (st.st_mode))
			return TRUE;
	}
	return FALSE;
}

/* ---------------------------------------------------------------------------------------
 * Directories.
 * ------------------------------------------------------------------------------------- */

OrvaegDir *
orvaeg_g_dir_open (const gchar *path, guint flags, OrvaegError **error)
{
	(void) flags;
	orvaeg_return_val_if_fail (path != NULL, NULL);
	orvaeg_return_val_if_fail (error == NULL || *error == NULL, NULL);

	DIR *d = opendir (path);
	if (!d) {
		int e = errno;
		orvaeg_g_set_error (error, 0, orvaeg_g_file_error_from_errno (e), "%s", orvaeg_g_strerror (e));
		return NULL;
	}
	OrvaegDir *dir = (OrvaegDir *) orvaeg_malloc (sizeof (OrvaegDir));
	dir->dir = d;
	dir->path = orvaeg_strdup (path);
	return dir;
}

// The name lies in the directory stream and holds only until the next read, rewind or close. NULL
// means the end or a read error alike.
const gchar *
orvaeg_g_dir_read_name (OrvaegDir *dir)
{
	orvaeg_return_val_if_fail (dir != NULL && dir->dir != NULL, NULL);
	struct dirent *entry;
	while ((entry = readdir (dir->dir)) != NULL) {
		const char *n = entry->d_name;
		if (strcmp (n, ".") == 0 || strcmp (n, "..") == 0)
			continue;
		return n;
	}
	return NULL;
}

// Reopens instead of rewinding the stream, so a relative path is resolved against the working
// directory of the moment. If opening fails, dir->dir is NULL and orvaeg_g_dir_read_name answers
// NULL.
void
orvaeg_g_dir_rewind (OrvaegDir *dir)
{
	orvaeg_return_if_fail (dir != NULL && dir->dir != NULL);
	closedir (dir->dir);
	dir->dir = opendir (dir->path);
}

void
orvaeg_g_dir_close (OrvaegDir *dir)
{
	orvaeg_return_if_fail (dir != NULL && dir->dir != 0);
	closedir (dir->dir);
	dir->dir = NULL;
	orvaeg_g_free (dir->path);
	orvaeg_g_free (dir);
}

/* mkdir that accepts an existing directory, but not an existing file of another kind
 * (reported as EEXIST for the whole path and ENOTDIR for a parent). */
static int
mkdir_if_missing (const char *path, mode_t mode, int not_dir_errno)
{
	// Creating first and looking afterwards leaves no gap: a directory made meanwhile by another
	// process is simply accepted.
	if (mkdir (path, mode) == 0)
		return 0;
	if (errno != EEXIST)
		return -1;
	struct stat st;
	if (stat (path, &st) == 0 && S_ISDIR (st.st_mode))
		return 0;
	errno = not_dir_errno;
	return -1;
}

// Creates each missing level from the top by cutting a copy at each slash in turn: "/a//b" makes
// "/a" and then "/a//b". Returns 0 if the directory is there at the end, otherwise -1 with errno
// set. Levels made before a failure remain.
gint
orvaeg_g_mkdir_with_parents (const gchar *pathname, gint mode)
{
	if (!pathname || !*pathname) {
		errno = EINVAL;
		return -1;
	}
	gchar *path = orvaeg_strdup (pathname);
	gchar *p = path;
	// Leading slashes are skipped, or the first cut would leave an empty path.
	while (*p == '/')
		p++;
	for (;;) {
		gchar *slash = strchr (p, '/');
		if (!slash)
			break;
		*slash = 0;
		if (mkdir_if_missing (path, (mode_t) mode, ENOTDIR) != 0) {
			int e = errno;
			orvaeg_g_free (path);
			errno = e;
			return -1;
		}
		*slash = '/';
		p = slash;
		while (*p == '/')
			p++;
	}
	int rc = mkdir_if_missing (path, (mode_t) mode, EEXIST);
	int e = errno;
	orvaeg_g_free (path);
	errno = e;
	return rc;
}

/* ---------------------------------------------------------------------------------------
 * Paths.
 * ------------------------------------------------------------------------------------- */

gboolean
orvaeg_g_path_is_absolute (const gchar *filename)
{
	orvaeg_return_val_if_fail (filename != NULL, FALSE);
	return filename [0] == '/';
}

// Joins the NULL-terminated list with one separator between parts, dropping empty parts after the
// first. Trailing separators are cut from each part and leading ones from all but the first. A
// separator ending the last part survives as one: "/usr/" and "/bin/" give "/usr/bin/".
gchar *
orvaeg_g_build_path (const gchar *separator, const gchar *first_element, ...)
{
	orvaeg_return_val_if_fail (separator != NULL, NULL);
	size_t slen = strlen (separator);
	OrvaegString *path = orvaeg_g_string_sized_new (48);
	va_list args;
	va_start (args, first_element);
	const gchar *elem = first_element;
	while (elem) {
		size_t len = strlen (elem);
		gboolean stripped = FALSE;
		// An empty separator would match without end, hence the test of slen.
		while (slen && len >= slen && memcmp (elem + len - slen, separator, slen) == 0) {
			len -= slen;
			stripped = TRUE;
		}
		if (len)
			orvaeg_g_string_append_len (path, elem, (gssize) len);

		const gchar *next = NULL;
		const gchar *arg;
		while ((arg = va_arg (args, const gchar *)) != NULL) {
			while (slen && strncmp (arg, separator, slen) == 0)
				arg += slen;
			if (*arg) {
				next = arg;
				break;
			}
		}
		if (next || stripped)
			orvaeg_g_string_append (path, separator);
		elem = next;
	}
	va_end (args);
	return orvaeg_g_string_free (path, FALSE);
}

gchar *
orvaeg_g_path_get_dirname (const gchar *filename)
{
	orvaeg_return_val_if_fail (filename != NULL, NULL);
	const gchar *p = strrchr (filename, '/');
	if (!p)
		return orvaeg_strdup (".");
	if (p == filename)
		return orvaeg_strdup ("/");
	return orvaeg_g_strndup (filename, (gsize) (p - filename));
}

gchar *
orvaeg_g_path_get_basename (const gchar *filename)
{
	orvaeg_return_val_if_fail (filename != NULL, NULL);
	if (!*filename)
		return orvaeg_strdup (".");
	const gchar *p = strrchr (filename, '/');
	if (!p)
		return orvaeg_strdup (filename);
	if (p [1])
		return orvaeg_strdup (p + 1);
	/* Ends in '/': drop that one and take what follows the last remaining '/'. */
	size_t len = (size_t) (p - filename);
	if (len == 0)
		return orvaeg_strdup ("/");
	const gchar *q = (const gchar *) memrchr (filename, '/', len);
	if (!q)
		return orvaeg_g_strndup (filename, len);
	// "a/b/" has len 3 and q at index 1, so one byte from index 2 is taken: "b".
	return orvaeg_g_strndup (q + 1, (gsize) (filename + len - (q + 1)));
}

static gboolean
is_executable_file (const char *path)
{
	struct stat st;
	return access (path, X_OK) == 0 && stat (path, &st) == 0 && !S_ISDIR (st.st_mode);
}

gchar *
orvaeg_g_find_program_in_path (const gchar *program)
{
	orvaeg_return_val_if_fail (program != NULL, NULL);
	const char *env = getenv ("PATH");
	gchar *cwd = NULL;
	if (!env || !*env) {
		cwd = orvaeg_g_get_current_dir ();
		env = cwd;
	}
	// strtok_r writes into its input, which must not be the environment's own string. It also
	// skips empty entries, so "a::b" searches only a and b.
	gchar *list = orvaeg_strdup (env);
	gchar *result = NULL;
	char *save = NULL;
	for (char *dir = strtok_r (list, ":", &save); dir; dir = strtok_r (NULL, ":", &save)) {
		gchar *candidate = orvaeg_g_build_path ("/", dir, program, NULL);
		if (is_executable_file (candidate)) {
			result = candidate;
			break;
		}
		orvaeg_g_free (candidate);
	}
	orvaeg_g_free (list);
	orvaeg_g_free (cwd);
	return result;
}

// Doubles the buffer from 32 bytes for as long as getcwd answers ERANGE. The caller frees the
// result.
gchar *
orvaeg_g_get_current_dir (void)
{
	size_t size = 32;
	for (;;) {
		gchar *buf = (gchar *) orvaeg_malloc (size);
		if (getcwd (buf, size))
			return buf;
		int e = errno;
		orvaeg_g_free (buf);
		if (e != ERANGE) {
			/* No path to give (the directory was removed or is unreadable): "." still names
             * the working directory for callers that join it with other parts. */
			return orvaeg_strdup (".");
		}
		size *= 2;
	}
}

/* ---------------------------------------------------------------------------------------
 * Environment and user.
 * ------------------------------------------------------------------------------------- */

const gchar *
orvaeg_g_getenv (const gchar *variable)
{
	return getenv (variable);
}

gboolean
orvaeg_g_setenv (const gchar *variable, const gchar *value, gboolean overwrite)
{
	return setenv (variable, value, overwrite) == 0;
}

void
orvaeg_g_unsetenv (const gchar *variable)
{
	unsetenv (variable);
}

static pthread_mutex_t home_lock = PTHREAD_MUTEX_INITIALIZER;
static const gchar *home_dir;
static const gchar *user_name;
// A flag of its own, because home_dir may rightly be NULL when HOME is unset.
static gboolean home_read;

static void
read_home_and_user (void)
{
	// Acquire here pairs with the release below: whoever sees TRUE also sees both pointers,
	// without the lock. The check is repeated under the lock since another thread may have filled
	// them in between.
	if (__atomic_load_n (&home_read, __ATOMIC_ACQUIRE))
		return;
	pthread_mutex_lock (&home_lock);
	if (!home_read) {
		home_dir = getenv ("HOME");
		user_name = getenv ("USER");
		if (!user_name)
			user_name = "somebody";
		__atomic_store_n (&home_read, TRUE, __ATOMIC_RELEASE);
	}
	pthread_mutex_unlock (&home_lock);
}

const gchar *
orvaeg_g_get_home_dir (void)
{
	read_home_and_user ();
	return home_dir;
}

const gchar *
orvaeg_g_get_user_name (void)
{
	read_home_and_user ();
	return user_name;
}

static pthread_mutex_t tmp_lock = PTHREAD_MUTEX_INITIALIZER;
static const gchar *tmp_dir;

const gchar *
orvaeg_g_get_tmp_dir (void)
{
	const gchar *dir = __atomic_load_n (&tmp_dir, __ATOMIC_ACQUIRE);
	if (dir)
		return dir;
	pthread_mutex_lock (&tmp_lock);
	// Here the pointer is its own flag, as it is never NULL once set. The first of TMPDIR, TMP and
	// TEMP that exists wins, even if empty.
	if (!tmp_dir) {
		const gchar *v = getenv ("TMPDIR");
		if (!v)
			v = getenv ("TMP");
		if (!v)
			v = getenv ("TEMP");
		if (!v)
			v = "/tmp";
		__atomic_store_n (&tmp_dir, v, __ATOMIC_RELEASE);
	}
	dir = tmp_dir;
	pthread_mutex_unlock (&tmp_lock);
	return dir;
}

static gchar *prgname;

/* An earlier copy is not freed: callers may still hold the pointer they were given. */
void
orvaeg_g_set_prgname (const gchar *name)
{
	prgname = orvaeg_strdup (name);
}

const gchar *
orvaeg_g_get_prgname (void)
{
	return prgname;
}

gchar *
orvaeg_g_win32_getlocale (void)
{
	return NULL;
}

/* ---------------------------------------------------------------------------------------
 * Time.
 * ------------------------------------------------------------------------------------- */

void
orvaeg_g_get_current_time (OrvaegTimeVal *result)
{
	orvaeg_return_if_fail (result != NULL);
	struct timeval tv;
	gettimeofday (&tv, NULL);
	result->tv_sec = (gint32) tv.tv_sec;
	result->tv_usec = (gint32) tv.tv_usec;
}

void
orvaeg_g_usleep (gulong microseconds)
{
	struct timespec req, rem;
	req.tv_sec = (time_t) (microseconds / 1000000);
	req.tv_nsec = (long) (microseconds % 1000000) * 1000;
	// A signal ends nanosleep early with the time left in rem, so the loop sleeps on for that.
	// 2500000 microseconds start as 2 s and 500000000 ns.
	while (nanosleep (&req, &rem) == -1 && errno == EINTR)
		req = rem;
}

static void
timer_now (gint32 *sec, gint32 *usec)
{
	struct timeval tv;
	gettimeofday (&tv, NULL);
	*sec = (gint32) tv.tv_sec;
	*usec = (gint32) tv.tv_usec;
}

OrvaegTimer *
orvaeg_g_timer_new (void)
{
	// Both stop fields at zero mean the timer is running; orvaeg_g_timer_elapsed then measures up
	// to now.
	OrvaegTimer *timer = (OrvaegTimer *) orvaeg_malloc0 (sizeof (OrvaegTimer));
	timer_now (&timer->start_sec, &timer->start_usec);
	return timer;
}

void
orvaeg_g_timer_start (OrvaegTimer *timer)
{
	orvaeg_return_if_fail (timer != NULL);
	timer_now (&timer->start_sec, &timer->start_usec);
	timer->stop_sec = timer->stop_usec = 0;
}

void
orvaeg_g_timer_stop (OrvaegTimer *timer)
{
	orvaeg_return_if_fail (timer != NULL);
	timer_now (&timer->stop_sec, &timer->stop_usec);
}

void
orvaeg_g_timer_destroy (OrvaegTimer *timer)
{
	orvaeg_return_if_fail (timer != NULL);
	orvaeg_g_free (timer);
}

// microseconds receives only the part below one second, while the returned value is the whole time
// in seconds.
gdouble
orvaeg_g_timer_elapsed (OrvaegTimer *timer, gulong *microseconds)
{
	orvaeg_return_val_if_fail (timer != NULL, 0.0);
	gint32 end_sec = timer->stop_sec, end_usec = timer->stop_usec;
	if (end_sec == 0 && end_usec == 0)
		timer_now (&end_sec, &end_usec);
	gint64 sec = (gint64) end_sec - timer->start_sec;
	gint64 usec = (gint64) end_usec - timer->start_usec;
	// Borrows a second: from 5 s 900000 to 7 s 200000 the differences are 2 and -700000, which
	// become 1 and 300000, or 1.3 seconds.
	if (usec < 0) {
		usec += 1000000;
		sec -= 1;
	}
	if (microseconds)
		*microseconds = (gulong) usec;
	return ((gdouble) sec * 1000000.0 + (gdouble) usec) / 1000000.0;
}
