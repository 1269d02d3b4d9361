/*
 * filewatcher.cpp: what the class library's file-system watchers ask of the runtime. Watching
 * is inotify here: the class library reads the events from the instance's descriptor itself.
 */
#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"

/* The watcher kind the class library's FileSystemWatcher picks its inotify watcher by. */
#define FSW_MODE_INOTIFY 5

extern "C" {

gint32
ves_icall_System_IO_FSW_SupportsFSW (void)
{
	return FSW_MODE_INOTIFY;
}

gint32
ves_icall_System_IO_InotifyWatcher_GetInotifyInstance (void)
{
	return inotify_init1 (IN_CLOEXEC);
}

gint32
ves_icall_System_IO_InotifyWatcher_AddWatch (gint32 fd, OrvaString *name, gint32 mask)
{
	if (!name)
		orva_raise_exception (orva_get_exception_argument_null ("name"));
	char *path = orva_string_to_utf8 (name);
	int wd = inotify_add_watch (fd, path, (guint32) mask);
	orvaeg_g_free (path);
	return wd;
}

gint32
ves_icall_System_IO_InotifyWatcher_RemoveWatch (gint32 fd, gint32 watch_descriptor)
{
	return inotify_rm_watch (fd, watch_descriptor);
}

/* There is no file alteration monitor on this platform; the class library never picks it. */
gint32
ves_icall_System_IO_FAMW_InternalFAMNextEvent (gpointer conn, OrvaString **filename, gint32 *code, gint32 *reqnum)
{
	(void) conn;
	(void) filename;
	(void) code;
	(void) reqnum;
	orva_raise_exception (orva_get_exception_not_supported ("file alteration monitor events"));
}
}
