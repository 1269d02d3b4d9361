// Kind data of threads, events, mutexes and semaphores, and the helpers their named forms share.
#pragma once

#include "wapi-handles-private.h"

ORVAEG_BEGIN_DECLS

struct _WapiHandle_event {
	gboolean manual;
	guint32 set_count;
};

struct _WapiHandle_namedevent {
	gchar name [MAX_PATH + 1];
	gboolean manual;
	guint32 set_count;
};

struct _WapiHandle_mutex {
	pid_t pid;
	pthread_t tid;
	guint32 recursion;
};

struct _WapiHandle_namedmutex {
	gchar name [MAX_PATH + 1];
	pid_t pid;
	pthread_t tid;
	guint32 recursion;
};

struct _WapiHandle_sem {
	guint32 val;
	gint32 max;
};

struct _WapiHandle_namedsem {
	gchar name [MAX_PATH + 1];
	guint32 val;
	gint32 max;
};

struct _WapiHandle_thread {
	pthread_t id;
	OrvaegPtrArray *owned_mutexes;
	// 0, the handle the thread sleeps on in an alertable wait, or INTERRUPTION_REQUESTED_HANDLE.
	WapiHandle volatile wait_handle;
};

static_assert (sizeof (struct _WapiHandle_thread) <= _WAPI_HANDLE_DATA_SIZE, "thread data too large");
static_assert (sizeof (struct _WapiHandle_event) <= _WAPI_HANDLE_DATA_SIZE, "event data too large");
static_assert (sizeof (struct _WapiHandle_mutex) <= _WAPI_HANDLE_DATA_SIZE, "mutex data too large");
static_assert (sizeof (struct _WapiHandle_sem) <= _WAPI_HANDLE_DATA_SIZE, "semaphore data too large");
static_assert (sizeof (struct _WapiHandle_namedevent) <= _WAPI_SHARED_DATA_SIZE, "named event data too large");
static_assert (sizeof (struct _WapiHandle_namedmutex) <= _WAPI_SHARED_DATA_SIZE, "named mutex data too large");
static_assert (sizeof (struct _WapiHandle_namedsem) <= _WAPI_SHARED_DATA_SIZE, "named semaphore data too large");

// The UTF-8 form of an object name, or NULL with the last error set: ERROR_INVALID_PARAMETER
// for a name that is not valid UTF-16, ERROR_FILENAME_EXCED_RANGE for one longer than the
// name field holds (storing a cut name would make distinct names meet in one object).
gchar *_wapi_namespace_name (const gunichar2 *name);

// Warns "FN: error looking up WHAT handle HANDLE" and returns NULL when the handle is not of TYPE.
gpointer _wapi_sync_lookup (WapiHandle handle, WapiHandleType type, const char *fn, const char *what);

// A new unnamed object of TYPE holding DATA, or NULL with ERROR_GEN_FAILURE. Under the record
// lock it is then taken by OWN when that is not NULL, else signalled when SIGNALLED is TRUE.
WapiHandle _wapi_sync_create (WapiHandleType type, gpointer data, const char *fn, const char *what,
        gboolean (*own) (WapiHandle handle), gboolean signalled);

// Creates the named object of TYPE, or opens it with ERROR_ALREADY_EXISTS when the name is
// taken by one of the same kind. DATA (whose name field is NAME_FIELD) is the state of a new
// object, which is then given its first state as by _wapi_sync_create, under the shared-handle
// lock. NULL with the last error set on failure.
WapiHandle _wapi_named_create (WapiHandleType type, const gunichar2 *name, gpointer data, gchar *name_field,
        const char *fn, const char *what, gboolean (*own) (WapiHandle handle),
        gboolean signalled);

// Opens the existing named object of TYPE; NULL with the last error set when there is none.
WapiHandle _wapi_named_open (WapiHandleType type, const gunichar2 *name, const char *fn, const char *what);

ORVAEG_END_DECLS
