/*
 * wait-handles.cpp: the WaitHandle and AsyncResult objects the runtime makes and reads. Apart from
 * invoke.cpp, so that what only waits on handles does not bring the invocation layer along.
 */
#include "metadata/runtime/wait-handles.h"

#include "metadata/types/class-setup.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/security-manager.h"
#include "metadata/runtime/vtable.h"
#include "corlib-layouts.h"

static gpointer *
wait_handle_os_handle (OrvaObject *wait_handle)
{
	return (gpointer *) ((guint8 *) wait_handle + ORVA_LAYOUT_System_Threading_WaitHandle_os_handle);
}

extern "C" OrvaObject *
orva_wait_handle_new (OrvaDomain *domain, gpointer handle)
{
	OrvaObject *wh = orva_object_new (domain, orva_defaults.manualresetevent_class);
	if (wh)
		*wait_handle_os_handle (wh) = handle;
	return wh;
}

extern "C" gpointer
orva_wait_handle_get_handle (OrvaObject *handle)
{
	orvaeg_assert (handle);
	return *wait_handle_os_handle (handle);
}

/* The creator's execution context travels with the call: ExecutionContext.Capture of the class
 * library (a library without it captures nothing). */
static void
capture_execution_context (OrvaAsyncResult *res)
{
	OrvaMethod *m = orva_get_context_capture_method ();
	if (!m)
		return;
	OrvaObject *exc = NULL;
	OrvaObject *context = orva_runtime_invoke (m, NULL, NULL, &exc);
	if (context && !exc)
		orva_gc_wbarrier_set_field (&res->obj, &res->execution_context, context);
}

extern "C" OrvaAsyncResult *
orva_async_result_new (OrvaDomain *domain, gpointer handle, OrvaObject *state, gpointer data, OrvaObject *object_data)
{
	OrvaAsyncResult *res = (OrvaAsyncResult *) orva_object_new (domain, orva_defaults.asyncresult_class);
	capture_execution_context (res);
	res->data = data;
	orva_gc_wbarrier_set_field (&res->obj, &res->object_data, object_data);
	orva_gc_wbarrier_set_field (&res->obj, &res->async_state, state);
	if (handle)
		orva_gc_wbarrier_set_field (&res->obj, &res->handle, orva_wait_handle_new (domain, handle));
	res->sync_completed = FALSE;
	res->completed = FALSE;
	return res;
}
