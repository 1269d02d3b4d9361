// Kind data of threads, events, mutexes and semaphores, and the helpers their named forms share.
#pragma once

#include "wapi-handles-private.h"

ORVAEG_BEGIN_DECLS

struct _WapiHandle_event {
    gboolean manual;
    guint32 set_count;
};

struct _WapiHandle_namedevent {
    gchar name[MAX_PATH + 1];
    gboolean manual;
    guint32 set_count;
};

struct _WapiHandle_mutex {
    pid_t pid;
    pthread_t tid;
    guint32 recursion;
};

struct _WapiHandle_namedmutex {
    gchar name[MAX_PATH + 1];
    pid_t pid;
    pthread_t tid;
    guint32 recursion;
};

struct _WapiHandle_sem {
    guint32 val;
    gint32 max;
};

struct _WapiHandle_namedsem {
    gchar name[MAX_PATH + 1];
    guint32 val;
    gint32 max;
};

struct _WapiHandle_thread {
    pthread_t id;
    OrvaegPtrArray *owned_mutexes;
    // 0, the handle the thread sleeps on in an alertable wait, or INTERRUPTION_REQUESTED_HANDLE.
    WapiHandle volatile wait_handle;
};

static_assert(sizeof(struct _WapiHandle_thread) <= _WAPI_HANDLE_DATA_SIZE, "thread data too large");
static_assert(sizeof(struct _WapiHandle_event) <= _WAPI_HANDLE_DATA_SIZE, "event data too large");
static_assert(sizeof(struct _WapiHandle_mutex) <= _WAPI_HANDLE_DATA_SIZE, "mutex data too large");
static_assert(sizeof(struct _WapiHandle_sem) <= _WAPI_HANDLE_DATA_SIZE, "semaphore data too large");
static_assert(sizeof(struct _WapiHandle_namedevent) <= _WAPI_SHARED_DATA_SIZE, "named event data too large");
static_assert(sizeof(struct _WapiHandle_namedmutex) <= _WAPI_SHARED_DATA_SIZE, "named mutex data too large");
static_assert(sizeof(struct _WapiHandle_namedsem) <= _WAPI_SHARED_DATA_SIZE, "named semaphore data too large");

// The UTF-8 form of an object name, or NULL with the last error set: ERROR_INVALID_PARAMETER
// for a name that is not valid UTF-16, ERROR_FILENAME_EXCED_RANGE for one longer than the
// name field holds (storing a cut name would make distinct names meet in one object).
gchar *_wapi_namespace_name(const gunichar2 *name);

ORVAEG_END_DECLS
