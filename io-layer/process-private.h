// Process records: the kind data of Process handles and the list of children started here.
#pragma once

#include <sys/types.h>

#include "processes.h"
#include "utils/thread-primitives.h"
#include "wapi-handles-private.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaProcess OrvaProcess;

struct _OrvaProcess {
	volatile pid_t pid; // 0 once reaped
	OrvaSemaphore exit_sem; // posted once when reaped
	volatile int status; // the wait status
	volatile gint32 handle_count; // process records pointing here
	WapiHandle handle; // the list's reference on the child's handle, until reaped
	OrvaProcess *volatile next;
};

struct _WapiHandle_process {
	pid_t id;
	guint32 exitstatus;
	WapiFileTime create_time;
	WapiFileTime exit_time;
	gchar proc_name [256];
	size_t min_working_set;
	size_t max_working_set;
	gboolean exited;
	pid_t self;
	OrvaProcess *child;
};

static_assert (sizeof (struct _WapiHandle_process) <= _WAPI_SHARED_DATA_SIZE, "process data too large");

#define WAPI_IS_PSEUDO_PROCESS_HANDLE(handle) ((gint32) GPOINTER_TO_UINT (handle) < 0)
#define WAPI_PID_TO_HANDLE(pid) GUINT_TO_POINTER (0x80000000u | (guint32) (pid))
#define WAPI_HANDLE_TO_PID(handle) ((pid_t) (GPOINTER_TO_UINT (handle) & 0x7FFFFFFFu))

extern WapiHandle current_process;

// The process record a handle names, or NULL when it names no process.
static inline struct _WapiHandle_process *
lookup_process (WapiHandle handle)
{
	gpointer data = NULL;
	if (!_wapi_lookup_handle (handle, WAPI_HANDLE_PROCESS, &data))
		return NULL;
	return (struct _WapiHandle_process *) data;
}

void process_ops_init_once (void);
void process_set_current_once (void);
gboolean _wapi_process_is_alive (pid_t pid);
guint32 process_wait (WapiHandle handle, guint32 timeout, gboolean alertable);

ORVAEG_END_DECLS
