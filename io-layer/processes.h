// Win32 process handles over POSIX processes: creation, waiting, opening and the questions
// asked about a process. A negative handle value is a pseudo handle: -1 the current process,
// 0x80000000 | pid a process that has no handle here.
#pragma once

#include "wapi.h"

// Declares a Win32-shaped process interface for POSIX. A caller describes the process in a
// WapiStartupInfo or WapiShellExecuteInfo, hands it to a creation call, and finds the resulting
// handles in WapiProcessInformation or in hProcess of the shell record. Those handles are then
// what the exit code, times, priority, working set and module questions take. Names and command
// lines travel as gunichar2 strings, while the launcher path and the result of
// wapi_process_get_path are gchar strings.
ORVAEG_BEGIN_DECLS

#define STARTF_USESTDHANDLES 0x100
#define SEE_MASK_NOCLOSEPROCESS 0x40
#define STILL_ACTIVE 259
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_OUTOFMEMORY 14
#define ERROR_INVALID_DATA 13

#define NORMAL_PRIORITY_CLASS 0x20
#define IDLE_PRIORITY_CLASS 0x40
#define HIGH_PRIORITY_CLASS 0x80
#define REALTIME_PRIORITY_CLASS 0x100
#define BELOW_NORMAL_PRIORITY_CLASS 0x4000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x8000

typedef struct {
	guint32 cb;
	gunichar2 *lpReserved;
	gunichar2 *lpDesktop;
	gunichar2 *lpTitle;
	guint32 dwX;
	guint32 dwY;
	guint32 dwXSize;
	guint32 dwYSize;
	guint32 dwXCountChars;
	guint32 dwYCountChars;
	guint32 dwFillAttribute;
	// By Win32 rules the three standard handles below count only when STARTF_USESTDHANDLES is set
	// here.
	guint32 dwFlags;
	guint16 wShowWindow;
	guint16 cbReserved2;
	guint8 *lpReserved2;
	WapiHandle hStdInput;
	WapiHandle hStdOutput;
	WapiHandle hStdError;
} WapiStartupInfo;

typedef struct {
	// Under the Win32 contract the caller receives both handles open and has to close each of
	// them.
	WapiHandle hProcess;
	WapiHandle hThread;
	guint32 dwProcessId;
	guint32 dwThreadId;
} WapiProcessInformation;

typedef struct {
	guint32 cbSize;
	// In Win32, SEE_MASK_NOCLOSEPROCESS here asks for hProcess to be filled in, and the caller
	// then has to close it.
	gulong fMask;
	gpointer hwnd;
	const gunichar2 *lpVerb;
	const gunichar2 *lpFile;
	const gunichar2 *lpParameters;
	const gunichar2 *lpDirectory;
	gulong nShow;
	gpointer hInstApp;
	gpointer lpIDList;
	const gunichar2 *lpClass;
	gpointer hkeyClass;
	guint32 dwHotKey;
	gpointer hIcon;
	WapiHandle hProcess;
} WapiShellExecuteInfo;

typedef struct {
	gpointer lpBaseOfDll;
	guint32 SizeOfImage;
	gpointer EntryPoint;
} WapiModuleInfo;

// Creation, waiting and opening.
gboolean CreateProcess (const gunichar2 *appname, const gunichar2 *cmdline, WapiSecurityAttributes *process_attrs,
        WapiSecurityAttributes *thread_attrs, gboolean inherit_handles, guint32 create_flags,
        gpointer environ, const gunichar2 *cwd, WapiStartupInfo *startup,
        WapiProcessInformation *process_info);
gboolean CreateProcessWithLogonW (const gunichar2 *username, const gunichar2 *domain, const gunichar2 *password,
        const guint32 logonFlags, const gunichar2 *appname, const gunichar2 *cmdline,
        guint32 create_flags, gpointer env, const gunichar2 *cwd,
        WapiStartupInfo *startup, WapiProcessInformation *process_info);
gboolean ShellExecuteEx (WapiShellExecuteInfo *sei);
WapiHandle OpenProcess (guint32 access, gboolean inherit, guint32 pid);
gboolean CloseProcess (WapiHandle handle);
WapiHandle OrvaGetCurrentProcess (void);
void wapi_process_set_cli_launcher (const gchar *path);
void wapi_processes_cleanup (void);
WapiHandle _wapi_process_duplicate (void);
// No count is passed, so the end of the list has to be marked among the arguments themselves.
gunichar2 *utf16_concat (const gunichar2 *first, ...);

// Questions about a process.
guint32 GetCurrentProcessId (void);
guint32 GetProcessId (WapiHandle handle);
// Win32 reports STILL_ACTIVE (259) for a running process, so a process that really exits with 259
// can't be told apart by the code alone.
gboolean GetExitCodeProcess (WapiHandle process, guint32 *code);
gboolean GetProcessTimes (WapiHandle process, WapiFileTime *create_time, WapiFileTime *exit_time,
        WapiFileTime *kernel_time, WapiFileTime *user_time);
gboolean TerminateProcess (WapiHandle process, gint32 exitCode);
guint32 GetPriorityClass (WapiHandle process);
gboolean SetPriorityClass (WapiHandle process, guint32 priority_class);
gboolean GetProcessWorkingSetSize (WapiHandle process, size_t *min, size_t *max);
gboolean SetProcessWorkingSetSize (WapiHandle process, size_t min, size_t max);
// In the Win32 call of this name len and needed are in bytes: room for 100 pids is passed as 400.
gboolean EnumProcesses (guint32 *pids, guint32 len, guint32 *needed);
gboolean EnumProcessModules (WapiHandle process, WapiHandle *modules, guint32 size, guint32 *needed);
guint32 GetModuleBaseName (WapiHandle process, WapiHandle module, gunichar2 *basename, guint32 size);
guint32 GetModuleFileNameEx (WapiHandle process, WapiHandle module, gunichar2 *filename, guint32 size);
gboolean GetModuleInformation (WapiHandle process, WapiHandle module, WapiModuleInfo *modinfo, guint32 size);
gchar *wapi_process_get_path (pid_t pid);

ORVAEG_END_DECLS
