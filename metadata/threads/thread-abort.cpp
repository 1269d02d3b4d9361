/*
 * thread-abort.cpp: Thread.Abort, ResetAbort and the abort's state object, stopping a thread,
 * and the way a request reaches another thread: the registry holds the target while this
 * thread looks where it stopped, then either makes it run the request on resumption (it was in
 * managed code) or breaks its wait (it was in native code or a wait).
 */
#include <signal.h>
#include <stdlib.h>

#include "metadata/gc/gc-services.h"
#include "thread-requests.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/method-records.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/vtable.h"

extern "C" int
orva_thread_get_abort_signal (void)
{
	/* 30 is the collector's signal here. */
	return SIGUSR1;
}

extern "C" void
orva_thread_kill (OrvaInternalThread *thread)
{
	if (thread->tid)
		pthread_kill ((pthread_t) (gsize) thread->tid, orva_thread_get_abort_signal ());
}

extern "C" gboolean
orva_thread_is_foreign (OrvaThread *thread)
{
	OrvaThreadInfo *info = (OrvaThreadInfo *) thread->internal_thread->thread_info;
	return !info || !info->runtime_thread;
}

static gboolean
critical_method (OrvaMethod *method)
{
	return method->wrapper_type == ORVA_WRAPPER_RUNTIME_INVOKE || method->wrapper_type == ORVA_WRAPPER_XDOMAIN_INVOKE ||
	        method->wrapper_type == ORVA_WRAPPER_XDOMAIN_DISPATCH;
}

/* The newest frame of a target the registry holds: its method, when the saved instruction
 * pointer is in compiled code. */
extern "C" void
orva_thread_inspect_suspended (OrvaThreadInfo *info, OrvaThreadStopPlace *place)
{
	place->in_managed = FALSE;
	place->protected_wrapper = FALSE;
	OrvaDomain *domain = (OrvaDomain *) info->suspend_state.unwind_data [ORVA_UNWIND_DATA_DOMAIN];
	if (!domain)
		domain = orva_domain_get ();
	if (!domain)
		return;
	OrvaJitInfo *ji = orva_jit_info_table_find (domain, (char *) (gsize) info->suspend_state.ctx.eip);
	if (!ji)
		return;
	place->in_managed = TRUE;
	place->protected_wrapper = critical_method (orva_jit_info_get_method (ji));
}

/* Runs on the target where it was stopped in managed code; the context it was stopped in is
 * handed over in a heap copy, since the registry's copy belongs to its next suspension. */
static void
self_interrupt_thread (void *data)
{
	OrvaContext ctx = *(OrvaContext *) data;
	free (data);
	OrvaException *exc = orva_thread_execute_interruption (orva_thread_internal_current ());
	if (exc)
		orva_raise_exception_with_context (exc, &ctx);
	/* The request was withdrawn meanwhile (a reset from another thread): carry on where the
	 * thread was stopped. */
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	orvaeg_assert (cbs->restore_context);
	cbs->restore_context (&ctx);
}

extern "C" void
orva_thread_abort_internal (OrvaInternalThread *thread, gboolean install_async_abort)
{
	if (!orva_thread_info_new_interrupt_enabled ()) {
		orva_thread_signal_state_change (thread);
		return;
	}

	if (thread == orva_thread_internal_current ()) {
		if (orva_thread_take_interruption_flag (thread)) {
			if (orva_thread_is_running_protected_wrapper ()) {
				wapi_self_interrupt ();
			} else {
				OrvaException *exc = orva_thread_execute_interruption (thread);
				if (exc)
					orva_raise_exception (exc);
			}
		}
		wapi_interrupt_thread (thread->handle);
		return;
	}

	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync ((OrvaNativeThreadId) (gsize) thread->tid, TRUE);
	if (!info)
		return;

	/* Inside a finally or fault handler: the guard lets it finish and the abort resumes after. */
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	if (cbs->install_handler_block_guard &&
	        cbs->install_handler_block_guard (info->suspend_state.unwind_data [ORVA_UNWIND_DATA_JIT_TLS],
	                &info->suspend_state)) {
		orva_thread_info_finish_suspend_and_resume (info);
		return;
	}

	if (!orva_thread_take_interruption_flag (thread)) {
		/* Somebody else is interrupting it already. */
		orva_thread_info_finish_suspend_and_resume (info);
		return;
	}

	OrvaThreadStopPlace place;
	orva_thread_inspect_suspended (info, &place);
	if (place.in_managed && !place.protected_wrapper) {
		if (install_async_abort) {
			OrvaContext *ctx = (OrvaContext *) malloc (sizeof (OrvaContext));
			orvaeg_assert (ctx);
			*ctx = info->suspend_state.ctx;
			orva_thread_info_setup_async_call (info, self_interrupt_thread, ctx);
		}
		orva_thread_info_finish_suspend_and_resume (info);
		return;
	}

	/* Native code, a wait or a protected wrapper: its wait returns WAIT_IO_COMPLETION and the
	 * thread executes the request itself. */
	WapiHandle wait_handle = wapi_prepare_interrupt_thread (thread->handle);
	orva_thread_info_finish_suspend_and_resume (info);
	wapi_finish_interrupt_thread (wait_handle);
}

/* The older scheme: the abort signal's handler requests the interruption. */
extern "C" void
orva_thread_signal_state_change (OrvaInternalThread *thread)
{
	if (thread == orva_thread_internal_current ()) {
		OrvaException *exc = orva_thread_request_interruption (FALSE);
		if (exc)
			orva_raise_exception (exc);
	}
	WapiHandle wait_handle = wapi_prepare_interrupt_thread (thread->handle);
	if (thread->tid)
		pthread_kill ((pthread_t) (gsize) thread->tid, orva_thread_get_abort_signal ());
	wapi_finish_interrupt_thread (wait_handle);
}

extern "C" void
orva_thread_request_abort (OrvaInternalThread *thread, OrvaObject *state)
{
	orva_thread_lock (thread);
	if (thread->state & (ThreadState_AbortRequested | ThreadState_StopRequested | ThreadState_Stopped)) {
		orva_thread_unlock (thread);
		return;
	}
	if (thread->state & ThreadState_Unstarted) {
		/* Start returns at once for it. */
		thread->state |= ThreadState_Aborted;
		orva_thread_unlock (thread);
		return;
	}
	thread->state |= ThreadState_AbortRequested;
	if (thread->abort_state_handle)
		orva_gchandle_free ((guint32) thread->abort_state_handle);
	if (state) {
		thread->abort_state_handle = (gint32) orva_gchandle_new (state, FALSE);
		orvaeg_assert (thread->abort_state_handle);
	} else {
		thread->abort_state_handle = 0;
	}
	thread->abort_exc = NULL;
	orva_thread_unlock (thread);

	/* A suspended thread could not execute the abort. */
	if (!orva_threads_is_shutting_down ())
		orva_thread_resume (thread);
	orva_thread_abort_internal (thread, TRUE);
}

extern "C" void
orva_thread_request_reset_abort (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	orva_thread_lock (thread);
	gboolean was_aborting = (thread->state & ThreadState_AbortRequested) != 0;
	thread->state &= ~ThreadState_AbortRequested;
	orva_thread_unlock (thread);
	if (!was_aborting)
		orva_raise_exception (
		        orva_get_exception_thread_state ("Unable to reset abort because no abort was requested"));
	thread->abort_exc = NULL;
	if (thread->abort_state_handle) {
		orva_gchandle_free ((guint32) thread->abort_state_handle);
		thread->abort_state_handle = 0;
	}
}

extern "C" void
orva_thread_internal_reset_abort (OrvaInternalThread *thread)
{
	orva_thread_lock (thread);
	thread->state &= ~ThreadState_AbortRequested;
	if (thread->abort_exc) {
		thread->abort_exc = NULL;
		if (thread->abort_state_handle) {
			orva_gchandle_free ((guint32) thread->abort_state_handle);
			thread->abort_state_handle = 0;
		}
	}
	orva_thread_unlock (thread);
}

extern "C" OrvaObject *
orva_thread_abort_exception_state (OrvaThread *self)
{
	OrvaInternalThread *thread = self->internal_thread;
	if (!thread->abort_state_handle)
		return NULL;
	OrvaObject *state = orva_gchandle_get_target ((guint32) thread->abort_state_handle);
	orvaeg_assert (state);
	OrvaDomain *domain = orva_domain_get ();
	if (state->vtable->domain == domain)
		return state;
	OrvaObject *exc = NULL;
	OrvaObject *copy = orva_object_xdomain_representation (state, domain, &exc);
	if (!copy) {
		OrvaException *invalid = orva_get_exception_invalid_operation (
		        "Thread.ExceptionState cannot access an ExceptionState from a different AppDomain");
		orva_gc_wbarrier_set_field ((OrvaObject *) invalid, &invalid->inner_ex, exc);
		orva_raise_exception (invalid);
	}
	return copy;
}

/* An abort must not end in a catch: the JIT asks for it at the end of every catch handler. */
extern "C" OrvaException *
orva_thread_get_undeniable_exception (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread || !thread->abort_exc || orva_thread_is_running_protected_wrapper ())
		return NULL;
	OrvaException *exc = (OrvaException *) thread->abort_exc;
	/* The trace starts again where it is raised next. */
	exc->trace_ips = NULL;
	exc->stack_trace = NULL;
	return exc;
}

extern "C" void
orva_thread_internal_stop (OrvaInternalThread *thread)
{
	orva_thread_lock (thread);
	if (thread->state & (ThreadState_StopRequested | ThreadState_Stopped)) {
		orva_thread_unlock (thread);
		return;
	}
	/* Resumed without the lock held: resumption waits for the target to acknowledge. */
	orva_thread_unlock (thread);
	orva_thread_resume (thread);
	orva_thread_lock (thread);
	thread->state |= ThreadState_StopRequested;
	thread->state &= ~ThreadState_AbortRequested;
	orva_thread_unlock (thread);
	orva_thread_abort_internal (thread, TRUE);
}

extern "C" void
orva_thread_stop (OrvaThread *thread)
{
	orva_thread_internal_stop (thread->internal_thread);
}
