/*
 * orvaeg-file.h: files, directories, paths, environment, user and time.
 * Included by orvaeg.h; do not include directly.
 */
#ifndef ORVAEG_FILE_H
#define ORVAEG_FILE_H

#include <dirent.h>

/* Declares the library's interface to the operating system: whole-file reads and writes, directory
   walking, path building and splitting, environment and user lookups, and time. Calls that take an
   OrvaegError ** have a place to report failure, and OrvaegFileError gives the codes made from
   errno values. A directory is opened into an OrvaegDir, read or rewound through it, and closed
   last. An OrvaegTimer follows the same pattern: created first, started and stopped, and destroyed
   last. */
ORVAEG_BEGIN_DECLS

/* File errors: the code of an OrvaegError made from an errno value. */
typedef enum {
	/* These are the library's own numbers, not the platform's errno values, so an errno has to go
	   through orvaeg_g_file_error_from_errno and not a cast. On Linux ENOENT is 2, which a cast
	   would turn into ORVAEG_FILE_ERROR_ACCES instead of ORVAEG_FILE_ERROR_NOENT, which is 4. */
	ORVAEG_FILE_ERROR_EXIST = 0,
	ORVAEG_FILE_ERROR_ISDIR = 1,
	ORVAEG_FILE_ERROR_ACCES = 2,
	ORVAEG_FILE_ERROR_NAMETOOLONG = 3,
	ORVAEG_FILE_ERROR_NOENT = 4,
	ORVAEG_FILE_ERROR_NOTDIR = 5,
	ORVAEG_FILE_ERROR_NXIO = 6,
	ORVAEG_FILE_ERROR_NODEV = 7,
	ORVAEG_FILE_ERROR_ROFS = 8,
	ORVAEG_FILE_ERROR_TXTBSY = 9,
	ORVAEG_FILE_ERROR_FAULT = 10,
	ORVAEG_FILE_ERROR_LOOP = 11,
	ORVAEG_FILE_ERROR_NOSPC = 12,
	ORVAEG_FILE_ERROR_NOMEM = 13,
	ORVAEG_FILE_ERROR_MFILE = 14,
	ORVAEG_FILE_ERROR_NFILE = 15,
	ORVAEG_FILE_ERROR_BADF = 16,
	ORVAEG_FILE_ERROR_INVAL = 17,
	ORVAEG_FILE_ERROR_PIPE = 18,
	ORVAEG_FILE_ERROR_AGAIN = 19,
	ORVAEG_FILE_ERROR_INTR = 20,
	ORVAEG_FILE_ERROR_IO = 21,
	ORVAEG_FILE_ERROR_PERM = 22,
	ORVAEG_FILE_ERROR_NOSYS = 23,
	ORVAEG_FILE_ERROR_FAILED = 24,
} OrvaegFileError;

typedef enum {
	/* Each test has a bit of its own, so several fit in one value: IS_REGULAR | IS_DIR is 1 | 4,
	   which is 5. */
	ORVAEG_FILE_TEST_IS_REGULAR = 1 << 0,
	ORVAEG_FILE_TEST_IS_SYMLINK = 1 << 1,
	ORVAEG_FILE_TEST_IS_DIR = 1 << 2,
	ORVAEG_FILE_TEST_IS_EXECUTABLE = 1 << 3,
	ORVAEG_FILE_TEST_EXISTS = 1 << 4,
} OrvaegFileTest;

guint32 orvaeg_g_file_error_quark (void);
OrvaegFileError orvaeg_g_file_error_from_errno (gint err_no);

gboolean orvaeg_g_file_get_contents (const gchar *filename, gchar **contents, gsize *length,
        OrvaegError **error);
gboolean orvaeg_g_file_set_contents (const gchar *filename, const gchar *contents, gssize length,
        OrvaegError **error);
gint orvaeg_g_file_open_tmp (const gchar *tmpl, gchar **name_used, OrvaegError **error);
gboolean orvaeg_g_file_test (const gchar *filename, OrvaegFileTest test);

/* Directory reader. */
typedef struct {
	/* The stream holds the read position, so code sharing one OrvaegDir also shares its place in
	   the listing. */
	DIR *dir;
	gchar *path;
} OrvaegDir;

OrvaegDir *orvaeg_g_dir_open (const gchar *path, guint flags, OrvaegError **error);
const gchar *orvaeg_g_dir_read_name (OrvaegDir *dir);
void orvaeg_g_dir_rewind (OrvaegDir *dir);
void orvaeg_g_dir_close (OrvaegDir *dir);
gint orvaeg_g_mkdir_with_parents (const gchar *pathname, gint mode);

/* Paths. */
gboolean orvaeg_g_path_is_absolute (const gchar *filename);
/* The sentinel attribute lets the compiler warn when the argument list does not end in a null
   pointer. A variadic function cannot count its arguments, so that NULL marks the end. */
gchar *orvaeg_g_build_path (const gchar *separator, const gchar *first_element, ...)
        __attribute__ ((sentinel));
gchar *orvaeg_g_path_get_dirname (const gchar *filename);
gchar *orvaeg_g_path_get_basename (const gchar *filename);
gchar *orvaeg_g_find_program_in_path (const gchar *program);
gchar *orvaeg_g_get_current_dir (void);

/* Environment and user. The cached strings belong to the library. */
const gchar *orvaeg_g_getenv (const gchar *variable);
gboolean orvaeg_g_setenv (const gchar *variable, const gchar *value, gboolean overwrite);
void orvaeg_g_unsetenv (const gchar *variable);
const gchar *orvaeg_g_get_home_dir (void);
const gchar *orvaeg_g_get_user_name (void);
const gchar *orvaeg_g_get_tmp_dir (void);
void orvaeg_g_set_prgname (const gchar *prgname);
const gchar *orvaeg_g_get_prgname (void);
gchar *orvaeg_g_win32_getlocale (void);

/* Time. */
typedef struct {
	gint32 tv_sec;
	gint32 tv_usec;
} OrvaegTimeVal;

typedef struct {
	gint32 start_sec, start_usec;
	gint32 stop_sec, stop_usec; /* both 0 while the stopwatch runs */
} OrvaegTimer;

void orvaeg_g_get_current_time (OrvaegTimeVal *result);
void orvaeg_g_usleep (gulong microseconds);
OrvaegTimer *orvaeg_g_timer_new (void);
void orvaeg_g_timer_start (OrvaegTimer *timer);
void orvaeg_g_timer_stop (OrvaegTimer *timer);
void orvaeg_g_timer_destroy (OrvaegTimer *timer);
gdouble orvaeg_g_timer_elapsed (OrvaegTimer *timer, gulong *microseconds);

ORVAEG_END_DECLS

#endif /* ORVAEG_FILE_H */
