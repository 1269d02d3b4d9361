// Internals of the file layer: kind data of file, console, pipe and find handles, file-share
// records, the glob matcher, the portable-path wrappers and region locks.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include "wapi-handles-private.h"
#include "wapi-io.h"

ORVAEG_BEGIN_DECLS

/* File-share records: one per open file (device and inode). */
typedef struct {
	guint64 device;
	guint64 inode;
	pid_t opener_pid;
	guint32 share_mode;
	guint32 access;
	volatile guint32 handle_refs;
	volatile guint32 timestamp;
} WapiFileShare;

// The file-share layout attached by the maintenance command: a high-water mark and the records.
#define _WAPI_FILESHARE_SIZE 102400
typedef struct {
	guint32 hwm;
	WapiFileShare share_info [_WAPI_FILESHARE_SIZE];
} WapiFileShareLayout;

extern WapiFileShareLayout *_wapi_fileshare_layout;

gboolean _wapi_handle_get_or_set_share (guint64 device, guint64 inode, guint32 new_sharemode, guint32 new_access,
        guint32 *old_sharemode, guint32 *old_access, WapiFileShare **share_info);
void _wapi_free_share_info (WapiFileShare *share_info);
void _wapi_release_file_share (WapiFileShare *share_info);
void _wapi_handle_check_share (WapiFileShare *share_info, int fd);
void _wapi_collection_init (void);
void _wapi_handle_collect (void);
void _wapi_handle_update_refs (void);
void _wapi_handle_dump (void);
// Releases the table at exit (the handle table's exit step).
void _wapi_fileshare_cleanup (void);
// Number of live records, for diagnosis.
guint32 _wapi_fileshare_count (void);

/* Kind data of File, Console and Pipe handles. */
typedef struct {
	gchar *filename;
	WapiFileShare *share_info;
	int fd;
	guint32 security_attributes;
	guint32 fileaccess;
	guint32 sharemode;
	guint32 attrs;
} WapiHandleFile;

/* Kind data of Find handles. */
typedef struct {
	gchar **namelist;
	gchar *dir_part;
	int num;
	int count;
} WapiHandleFind;

extern WapiHandleOps _wapi_file_ops;
extern WapiHandleOps _wapi_console_ops;
extern WapiHandleOps _wapi_pipe_ops;
extern WapiHandleOps _wapi_find_ops;

void _wapi_io_init (void);
WapiHandle _wapi_stdhandle_create (int fd, const gchar *name);
void _wapi_set_last_path_error_from_errno (const gchar *dir, const gchar *path);

void _wapi_file_details (gpointer data);
void _wapi_console_details (gpointer data);
void _wapi_pipe_details (gpointer data);

/* Glob matching in one directory. */
typedef struct {
	int gl_pathc;
	int gl_offs;
	int gl_flags;
	char **gl_pathv;
} WapiGlob;

#define WAPI_GLOB_APPEND 0x0001
#define WAPI_GLOB_UNIQUE 0x0040
#define WAPI_GLOB_MAGCHAR 0x0100
#define WAPI_GLOB_IGNORECASE 0x4000
#define WAPI_GLOB_NOMATCH (-3)

int _wapi_glob (OrvaegDir *dir, const char *pattern, int flags, WapiGlob *pglob);
void _wapi_globfree (WapiGlob *pglob);
int _wapi_io_scandir (const gchar *dirname, const gchar *pattern, gchar ***namelist);
int file_compare (gconstpointer a, gconstpointer b);

/* Portable-path wrappers: the POSIX call, retried once through the portability search. */
int _wapi_open (const char *pathname, int flags, mode_t mode);
int _wapi_access (const char *pathname, int mode);
int _wapi_chmod (const char *pathname, mode_t mode);
int _wapi_utime (const char *filename, const struct utimbuf *buf);
int _wapi_unlink (const char *pathname);
int _wapi_rename (const char *oldpath, const char *newpath);
// As _wapi_rename, but never replaces an existing destination (EEXIST).
int _wapi_rename_noreplace (const char *oldpath, const char *newpath);
int _wapi_stat (const char *path, struct stat *buf);
int _wapi_lstat (const char *path, struct stat *buf);
int _wapi_mkdir (const char *pathname, mode_t mode);
int _wapi_rmdir (const char *pathname);
int _wapi_chdir (const char *path);
gchar *_wapi_basename (const gchar *filename);
gchar *_wapi_dirname (const gchar *filename);
OrvaegDir *_wapi_g_dir_open (const gchar *path, guint flags, OrvaegError **error);

/* Region locks. */
gboolean _wapi_lock_file_region (int fd, guint32 offset_low, guint32 offset_high, guint32 length_low,
        guint32 length_high);
gboolean _wapi_unlock_file_region (int fd, guint32 offset_low, guint32 offset_high, guint32 length_low,
        guint32 length_high);

/* File-system helpers. */
guint32 _wapi_stat_to_file_attributes (const gchar *pathname, struct stat *buf, struct stat *lbuf);

/* Maintenance commands of the driver option "--wapi=". */
void mini_wapi_hps (int argc, char **argv);
void mini_wapi_semdel (int argc, char **argv);
void mini_wapi_seminfo (int argc, char **argv);

ORVAEG_END_DECLS
