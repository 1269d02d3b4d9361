// Questions asked about a process through its handle or pid, and the module list of the
// current process (from the dynamic loader's list of loaded objects).
#include <errno.h>
#include <link.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "process-private.h"
#include "utils/orva-encodings.h"
#include "utils/orva-path.h"
#include "utils/orva-proclib.h"

// Answers questions about a process named by a handle, and acts on it with a signal, a nice value
// or stored limits. A handle takes one of three forms: -1 for the current process, another value
// with bit 31 set that carries a pid in its low 31 bits, or a table handle whose record
// lookup_process finds. The pid-only form has no record, so calls that need stored times or limits
// refuse it. The module calls read the loader's list of this process afresh, whichever process the
// handle names, and use the process name to recognise the main program. A module's handle is the
// start address of its first writable segment.
extern "C" guint32
GetCurrentProcessId (void)
{
	process_set_current_once ();
	struct _WapiHandle_process *data = lookup_process (current_process);
	return data ? (guint32) data->id : (guint32) _wapi_getpid ();
}

extern "C" guint32
GetProcessId (WapiHandle handle)
{
	// Pid 1234 travels as 0x800004D2. The value -1 has the top bit set too and has to be singled
	// out first: masked like the others it would give pid 0x7FFFFFFF.
	if (WAPI_IS_PSEUDO_PROCESS_HANDLE (handle)) {
		if (handle == INVALID_HANDLE_VALUE)
			return GetCurrentProcessId ();
		return (guint32) WAPI_HANDLE_TO_PID (handle);
	}
	struct _WapiHandle_process *data = lookup_process (handle);
	if (data == NULL) {
		SetLastError (ERROR_INVALID_HANDLE);
		return 0;
	}
	return (guint32) data->id;
}

// The pid named by a handle; -1 (the current process) counts as its own pid.
static gboolean
pid_of (WapiHandle handle, pid_t *pid)
{
	if (handle == INVALID_HANDLE_VALUE) {
		*pid = _wapi_getpid ();
		return TRUE;
	}
	if (WAPI_IS_PSEUDO_PROCESS_HANDLE (handle)) {
		*pid = WAPI_HANDLE_TO_PID (handle);
		return TRUE;
	}
	struct _WapiHandle_process *data = lookup_process (handle);
	// Sets no last error; callers that want one set it themselves.
	if (data == NULL)
		return FALSE;
	*pid = data->id;
	return TRUE;
}

// Gives STILL_ACTIVE until the end of the process is recorded. A pseudo handle has no stored exit
// code, so the call succeeds while its pid is alive and fails afterwards.
extern "C" gboolean
GetExitCodeProcess (WapiHandle process, guint32 *code)
{
	if (code == NULL)
		return FALSE;
	if (WAPI_IS_PSEUDO_PROCESS_HANDLE (process)) {
		pid_t pid;
		pid_of (process, &pid);
		if (pid != 0 && _wapi_process_is_alive (pid)) {
			*code = STILL_ACTIVE;
			return TRUE;
		}
		return FALSE;
	}
	struct _WapiHandle_process *data = lookup_process (process);
	if (data == NULL)
		return FALSE;
	// Called for its side effect: when the child has been reaped, this zero-timeout wait moves its
	// wait status into exitstatus and sets the signalled state tested next.
	process_wait (process, 0, TRUE);
	*code = _wapi_handle_signalled_state (process) ? data->exitstatus : STILL_ACTIVE;
	return TRUE;
}

// Creation and exit times come from the record, so pseudo handles are refused, -1 included.
// exit_time is left untouched until the process is signalled.
extern "C" gboolean
GetProcessTimes (WapiHandle process, WapiFileTime *create_time, WapiFileTime *exit_time, WapiFileTime *kernel_time,
        WapiFileTime *user_time)
{
	if (!create_time || !exit_time || !kernel_time || !user_time || WAPI_IS_PSEUDO_PROCESS_HANDLE (process))
		return FALSE;
	struct _WapiHandle_process *data = lookup_process (process);
	if (data == NULL)
		return FALSE;
	*create_time = data->create_time;
	if (_wapi_handle_signalled_state (process))
		*exit_time = data->exit_time;
	struct rusage ru;
	// getrusage can measure this process but not an arbitrary other one, which therefore gets zero
	// CPU times.
	if (data->id == _wapi_getpid () && getrusage (RUSAGE_SELF, &ru) == 0) {
		// A file time counts units of 100 ns: 2 s and 500000 us become 20000000 + 5000000 =
		// 25000000.
		_wapi_guint64_to_filetime ((guint64) ru.ru_stime.tv_sec * 10000000 + (guint64) ru.ru_stime.tv_usec * 10,
		        kernel_time);
		_wapi_guint64_to_filetime ((guint64) ru.ru_utime.tv_sec * 10000000 + (guint64) ru.ru_utime.tv_usec * 10,
		        user_time);
	} else {
		memset (kernel_time, 0, sizeof (*kernel_time));
		memset (user_time, 0, sizeof (*user_time));
	}
	return TRUE;
}

// Shared by the signal and priority calls. Pass errno straight after the failed call, before
// anything else can change it.
static void
set_kill_error (int err)
{
	switch (err) {
	case EPERM:
	case EACCES:
		SetLastError (ERROR_ACCESS_DENIED);
		break;
	case ESRCH:
		SetLastError (ERROR_PROC_NOT_FOUND);
		break;
	case EINVAL:
		SetLastError (ERROR_INVALID_PARAMETER);
		break;
	default:
		SetLastError (ERROR_GEN_FAILURE);
		break;
	}
}

// Returns once the signal is sent, without waiting for the process to end. A later process_wait
// records the end.
extern "C" gboolean
TerminateProcess (WapiHandle process, gint32 exitCode)
{
	pid_t pid;
	if (WAPI_IS_PSEUDO_PROCESS_HANDLE (process) && process != INVALID_HANDLE_VALUE) {
		pid = WAPI_HANDLE_TO_PID (process);
	} else if (process == INVALID_HANDLE_VALUE) {
		pid = _wapi_getpid ();
	} else {
		struct _WapiHandle_process *data = lookup_process (process);
		if (data == NULL) {
			SetLastError (ERROR_INVALID_HANDLE);
			return FALSE;
		}
		pid = data->id;
		// Once our child is reaped its pid may belong to another process: signal nothing.
		OrvaProcess *child = data->self == _wapi_getpid () ? data->child : NULL;
		// The record keeps its id after the reaping, so the child's cleared pid is what tells,
		// even before a wait has set exited. The child pointer is an address in the process that
		// started it, hence the self test. Pid 0 is refused because kill would signal the caller's
		// whole process group.
		if (data->exited || (child && __atomic_load_n (&child->pid, __ATOMIC_ACQUIRE) == 0) || pid == 0) {
			SetLastError (ERROR_ACCESS_DENIED);
			return FALSE;
		}
	}
	// exitCode only selects the signal: -1 gives SIGKILL, which cannot be caught, and other values
	// give SIGTERM, which the target may handle or ignore.
	if (kill (pid, exitCode == -1 ? SIGKILL : SIGTERM) == -1) {
		set_kill_error (errno);
		return FALSE;
	}
	return TRUE;
}

// Turns the nice value into a class: -20 to -16 realtime, -15 to -11 high, -10 to -1 above normal,
// 0 normal, 1 to 10 below normal, 11 to 19 idle. Returns 0 on failure.
extern "C" guint32
GetPriorityClass (WapiHandle process)
{
	pid_t pid;
	if (!pid_of (process, &pid)) {
		SetLastError (ERROR_INVALID_HANDLE);
		return 0;
	}
	// -1 is also a legal nice value, so failure shows only in errno, which must be cleared
	// beforehand.
	errno = 0;
	int nice = getpriority (PRIO_PROCESS, (id_t) pid);
	if (nice == -1 && errno != 0) {
		set_kill_error (errno);
		return 0;
	}
	if (nice < -15)
		return REALTIME_PRIORITY_CLASS;
	if (nice < -10)
		return HIGH_PRIORITY_CLASS;
	if (nice < 0)
		return ABOVE_NORMAL_PRIORITY_CLASS;
	if (nice == 0)
		return NORMAL_PRIORITY_CLASS;
	if (nice <= 10)
		return BELOW_NORMAL_PRIORITY_CLASS;
	return IDLE_PRIORITY_CLASS;
}

// Each nice value written here falls in the range GetPriorityClass maps back to the same class,
// for example -11 to high and 10 to below normal. Change the two together.
extern "C" gboolean
SetPriorityClass (WapiHandle process, guint32 priority_class)
{
	pid_t pid;
	if (!pid_of (process, &pid)) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	int prio;
	switch (priority_class) {
	case NORMAL_PRIORITY_CLASS:
		prio = 0;
		break;
	case IDLE_PRIORITY_CLASS:
		prio = 19;
		break;
	case HIGH_PRIORITY_CLASS:
		prio = -11;
		break;
	case REALTIME_PRIORITY_CLASS:
		prio = -20;
		break;
	case BELOW_NORMAL_PRIORITY_CLASS:
		prio = 10;
		break;
	case ABOVE_NORMAL_PRIORITY_CLASS:
		prio = -5;
		break;
	default:
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	if (setpriority (PRIO_PROCESS, (id_t) pid, prio) == -1) {
		set_kill_error (errno);
		return FALSE;
	}
	return TRUE;
}

// The limits are plain numbers kept in the record; the system is not asked.
extern "C" gboolean
GetProcessWorkingSetSize (WapiHandle process, size_t *min, size_t *max)
{
	if (!min || !max || WAPI_IS_PSEUDO_PROCESS_HANDLE (process))
		return FALSE;
	struct _WapiHandle_process *data = lookup_process (process);
	if (data == NULL)
		return FALSE;
	*min = data->min_working_set;
	*max = data->max_working_set;
	return TRUE;
}

// Stores both numbers as given, without comparing them or applying them to the process.
extern "C" gboolean
SetProcessWorkingSetSize (WapiHandle process, size_t min, size_t max)
{
	if (WAPI_IS_PSEUDO_PROCESS_HANDLE (process))
		return FALSE;
	struct _WapiHandle_process *data = lookup_process (process);
	if (data == NULL)
		return FALSE;
	data->min_working_set = min;
	data->max_working_set = max;
	return TRUE;
}

// len is in bytes and rounds down to whole slots: 10 bytes hold two pids. needed receives the
// bytes stored, so a completely filled array may mean that the list was cut.
extern "C" gboolean
EnumProcesses (guint32 *pids, guint32 len, guint32 *needed)
{
	int count = 0;
	gpointer *list = orva_process_list (&count);
	if (list == NULL)
		return FALSE;
	guint32 slots = len / sizeof (guint32), stored = 0;
	for (int i = 0; i < count && stored < slots; i++) {
		int pid = GPOINTER_TO_INT (list [i]);
		// Entries that are not positive are skipped without using up a slot.
		if (pid > 0)
			pids [stored++] = (guint32) pid;
	}
	orvaeg_g_free (list);
	if (needed)
		*needed = stored * sizeof (guint32);
	return TRUE;
}

/* Modules. */

typedef struct {
	// Doubles as the module's handle.
	gpointer address_start;
	gpointer address_end;
	// Position in the list, not a file system inode.
	guint64 inode;
	// Owned by the list; free_modules releases it.
	gchar *filename;
} WapiProcModule;

typedef struct {
	WapiProcModule *items;
	int count;
	int cap;
} ModuleList;

// Names the main program, for which the loader reports an empty name. readlink adds no terminator,
// so one byte of the buffer is held back for it.
static gchar *
main_program_path (void)
{
	char buf [4096];
	ssize_t n = readlink ("/proc/self/exe", buf, sizeof (buf) - 1);
	if (n <= 0)
		return NULL;
	buf [n] = 0;
	return orvaeg_strdup (buf);
}

// Callback of dl_iterate_phdr. Returning 0 continues the walk, so an object without a writable
// segment or a name is skipped and the next one still seen.
static int
add_module (struct dl_phdr_info *info, size_t size, void *user)
{
	(void) size;
	ModuleList *list = (ModuleList *) user;
	// The writable loadable segment stands for the image's data section.
	const ElfW (Phdr) *data = NULL;
	for (int i = 0; i < info->dlpi_phnum; i++) {
		if (info->dlpi_phdr [i].p_type == PT_LOAD && (info->dlpi_phdr [i].p_flags & PF_W)) {
			data = &info->dlpi_phdr [i];
			break;
		}
	}
	int index = list->count;
	if (data == NULL)
		return 0;
	// An unnamed object counts as the main program only while the list is still empty.
	gchar *name = info->dlpi_name && *info->dlpi_name ? orvaeg_strdup (info->dlpi_name) : (index == 0 ? main_program_path () : NULL);
	if (name == NULL)
		return 0;
	if (list->count == list->cap) {
		list->cap = list->cap ? list->cap * 2 : 16;
		list->items = (WapiProcModule *) orvaeg_realloc (list->items, list->cap * sizeof (WapiProcModule));
	}
	WapiProcModule *m = &list->items [list->count++];
	// p_vaddr is relative to the load address: base 0x7f0000000000 and p_vaddr 0x3000 give
	// 0x7f0000003000. p_memsz also covers the zero-filled tail that is not in the file.
	m->address_start = (gpointer) (info->dlpi_addr + data->p_vaddr);
	m->address_end = (gpointer) (info->dlpi_addr + data->p_vaddr + data->p_memsz);
	m->inode = (guint64) index;
	m->filename = name;
	return 0;
}

// The caller owns the result and must pass it to free_modules.
static ModuleList
load_modules (void)
{
	ModuleList list = { NULL, 0, 0 };
	dl_iterate_phdr (add_module, &list);
	return list;
}

static void
free_modules (ModuleList *list)
{
	for (int i = 0; i < list->count; i++)
		orvaeg_g_free (list->items [i].filename);
	orvaeg_g_free (list->items);
}

// Returns a pointer into path, valid only as long as path is.
static const gchar *
last_component (const gchar *path)
{
	const gchar *slash = strrchr (path, '/');
	return slash ? slash + 1 : path;
}

// Compares resolved paths, or the given ones where resolving yields nothing. A name without a
// slash is held against the module's last component, so "orva" matches "/usr/bin/orva"; a path
// also matches when only the last components agree.
static gboolean
match_procname_to_modulename (const gchar *procname, const gchar *modulename)
{
	if (procname == NULL || modulename == NULL)
		return FALSE;
	gchar *p = orva_path_resolve_symlinks (procname);
	gchar *m = orva_path_resolve_symlinks (modulename);
	const gchar *pn = p ? p : procname;
	const gchar *mn = m ? m : modulename;
	gboolean result = strcmp (pn, mn) == 0 || strcmp (last_component (mn), pn) == 0 ||
	        (strchr (pn, '/') && strcmp (last_component (pn), last_component (mn)) == 0);
	orvaeg_g_free (p);
	orvaeg_g_free (m);
	return result;
}

// The process name used to recognise the main program among the modules, or NULL.
static gboolean
process_name_of (WapiHandle process, pid_t *pid, gchar **name)
{
	*name = NULL;
	// current_process is filled by this setup, so it must run before the next line reads it.
	if (process == INVALID_HANDLE_VALUE)
		process_set_current_once ();
	WapiHandle h = process == INVALID_HANDLE_VALUE ? current_process : process;
	if (WAPI_IS_PSEUDO_PROCESS_HANDLE (h)) {
		*pid = WAPI_HANDLE_TO_PID (h);
		*name = wapi_process_get_path (*pid);
		// The name may be NULL although the call succeeds; match_procname_to_modulename then
		// matches nothing.
		return TRUE;
	}
	struct _WapiHandle_process *data = lookup_process (h);
	if (data == NULL)
		return FALSE;
	*pid = data->id;
	*name = orvaeg_strdup (data->proc_name);
	return TRUE;
}

// Slot 0 is kept for the main program and is NULL when none is recognised; the other modules
// follow in loader order.
extern "C" gboolean
EnumProcessModules (WapiHandle process, WapiHandle *modules, guint32 size, guint32 *needed)
{
	if (size < sizeof (WapiHandle) || modules == NULL || needed == NULL)
		return FALSE;
	pid_t pid;
	gchar *procname = NULL;
	// A pid-only handle leaves procname NULL, so no module is taken for the main program.
	if (!WAPI_IS_PSEUDO_PROCESS_HANDLE (process) || process == INVALID_HANDLE_VALUE) {
		if (!process_name_of (process, &pid, &procname))
			return FALSE;
	}
	ModuleList list = load_modules ();
	guint32 slots = size / sizeof (WapiHandle);
	*needed = (guint32) (list.count + 1) * sizeof (WapiHandle);
	modules [0] = NULL;
	if (slots > 1) {
		int walk = list.count < (int) slots - 1 ? list.count : (int) slots - 1;
		gboolean matched = FALSE;
		for (int i = 0; i < walk; i++) {
			if (!matched && match_procname_to_modulename (procname, list.items [i].filename)) {
				modules [0] = list.items [i].address_start;
				matched = TRUE;
			} else {
				// Modules before the match shift up by one to leave slot 0 free; later ones need
				// no shift. With A, M, B and M matching, the result is M, A, B.
				modules [matched ? i : i + 1] = list.items [i].address_start;
			}
		}
	}
	free_modules (&list);
	orvaeg_g_free (procname);
	return TRUE;
}

// A NULL module means the main program, found by name; otherwise the start address must match.
// size counts UTF-16 units with the terminator.
static guint32
get_module_name (WapiHandle process, WapiHandle module, gunichar2 *basename, guint32 size, gboolean base)
{
	if (basename == NULL || size == 0)
		return 0;
	pid_t pid;
	gchar *procname = NULL;
	if (!process_name_of (process, &pid, &procname))
		return 0;

	gchar *name = NULL;
	ModuleList list = load_modules ();
	for (int i = 0; i < list.count && !name; i++) {
		WapiProcModule *m = &list.items [i];
		if (module ? m->address_start == module : match_procname_to_modulename (procname, m->filename))
			name = orvaeg_strdup (base ? last_component (m->filename) : m->filename);
	}
	free_modules (&list);
	// No module matched, so the name of the process itself is tried.
	if (name == NULL)
		name = wapi_process_get_path (pid);
	orvaeg_g_free (procname);
	if (name == NULL)
		return 0;

	gsize bytes = 0;
	gunichar2 *utf16 = orva_unicode_from_external (name, &bytes);
	orvaeg_g_free (name);
	if (utf16 == NULL)
		return 0;
	guint32 len = (guint32) (bytes / 2);
	// A name that does not fit is cut, but its full length is returned: length 10 with size 8
	// copies 7 units and a terminator and returns 10.
	guint32 copy = len < size ? len : size - 1;
	memcpy (basename, utf16, copy * sizeof (gunichar2));
	basename [copy] = 0;
	orvaeg_g_free (utf16);
	return len;
}

extern "C" guint32
GetModuleBaseName (WapiHandle process, WapiHandle module, gunichar2 *basename, guint32 size)
{
	return get_module_name (process, module, basename, size, TRUE);
}

extern "C" guint32
GetModuleFileNameEx (WapiHandle process, WapiHandle module, gunichar2 *filename, guint32 size)
{
	return get_module_name (process, module, filename, size, FALSE);
}

// Finds the module as get_module_name does, but has no fallback: without a match it fails and
// leaves modinfo untouched.
extern "C" gboolean
GetModuleInformation (WapiHandle process, WapiHandle module, WapiModuleInfo *modinfo, guint32 size)
{
	if (modinfo == NULL || size < sizeof (WapiModuleInfo))
		return FALSE;
	pid_t pid;
	gchar *procname = NULL;
	if (!process_name_of (process, &pid, &procname))
		return FALSE;
	gboolean ret = FALSE;
	ModuleList list = load_modules ();
	for (int i = 0; i < list.count && !ret; i++) {
		WapiProcModule *m = &list.items [i];
		if (module ? m->address_start == module : match_procname_to_modulename (procname, m->filename)) {
			modinfo->lpBaseOfDll = m->address_start;
			// Spans the writable segment alone, not the whole mapped image.
			modinfo->SizeOfImage = (guint32) ((guint8 *) m->address_end - (guint8 *) m->address_start);
			modinfo->EntryPoint = NULL;
			ret = TRUE;
		}
	}
	free_modules (&list);
	orvaeg_g_free (procname);
	return ret;
}

// An empty buffer after the call means no name was found and gives NULL. The caller frees the
// result.
extern "C" gchar *
wapi_process_get_path (pid_t pid)
{
	char buf [256];
	orva_process_get_name (GINT_TO_POINTER (pid), buf, sizeof (buf));
	return buf [0] ? orvaeg_strdup (buf) : NULL;
}
