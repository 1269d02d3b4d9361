/*
 * wait-handles.h: the WaitHandle and AsyncResult objects the runtime makes and reads.
 */
#ifndef ORVA_METADATA_WAIT_HANDLES_H
#define ORVA_METADATA_WAIT_HANDLES_H

#include "metadata/runtime/object-internals.h"

ORVAEG_BEGIN_DECLS

/* A ManualResetEvent over a native handle; NULL when the class has no vtable in the domain. */
OrvaObject *orva_wait_handle_new (OrvaDomain *domain, gpointer handle);
gpointer orva_wait_handle_get_handle (OrvaObject *handle);
/* A new AsyncResult carrying the creator's execution context; with a native handle it gets a wait
 * handle over it. */
OrvaAsyncResult *orva_async_result_new (OrvaDomain *domain, gpointer handle, OrvaObject *state, gpointer data,
        OrvaObject *object_data);

ORVAEG_END_DECLS

#endif
