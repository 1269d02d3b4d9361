/* process.h: the records System.dll's Process classes share with the runtime by offset; their
 * C# declarations follow corlib/LAYOUTS.md. */
#ifndef ORVA_METADATA_PROCESS_H
#define ORVA_METADATA_PROCESS_H

#include "metadata/runtime/object-internals.h"

/* System.Diagnostics.ProcessStartInfo. */
typedef struct {
	OrvaObject object;
	OrvaString *filename;
	OrvaString *arguments;
	OrvaString *working_directory;
	OrvaString *verb;
	gint32 window_style;
	OrvaBoolean error_dialog;
	gpointer error_dialog_parent_handle;
	OrvaBoolean use_shell_execute;
	OrvaString *username;
	OrvaString *domain;
	OrvaObject *password;
	OrvaBoolean load_user_profile;
	OrvaBoolean redirect_standard_input;
	OrvaBoolean redirect_standard_output;
	OrvaBoolean redirect_standard_error;
	OrvaBoolean create_no_window;
	OrvaObject *environment;
} OrvaProcessStartInfo;

/* System.Diagnostics.Process/ProcInfo, a value type passed by reference. On failure pid holds
 * minus the Win32 error. */
typedef struct {
	gpointer process_handle;
	gpointer thread_handle;
	gint32 pid;
	gint32 tid;
	OrvaArray *env_keys;
	OrvaArray *env_values;
	OrvaString *username;
	OrvaString *domain;
	gpointer password;
	OrvaBoolean load_user_profile;
} OrvaProcInfo;

#endif
