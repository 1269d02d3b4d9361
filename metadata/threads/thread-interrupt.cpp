/*
 * thread-interrupt.cpp: the interruption flag of each thread and the global counter of flagged
 * threads, the execution of a pending request by the thread itself, the checkpoints that
 * generated code, wrappers and other subsystems call, pending exceptions, and Thread.Interrupt.
 */
#include "metadata/gc/gc-services.h"
#include "thread-requests.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/object.h"
#include "io-layer/wapi.h"
#include "metadata/runtime/vtable.h"

/* Counts the threads whose interruption_requested is 1; generated code polls it with one load,
 * so a thread with nothing pending never takes a lock. */
static gint32 thread_interruption_requested;

/* The JIT's stack walk is installed with its exception handling; in programs that link the
 * object model alone there is none, and no wrapper can be on the stack. */
#pragma weak orva_get_eh_callbacks
static void (*notify_pending_exc_fn) (void);
static gboolean has_tls_get;

extern "C" gpointer
orva_thread_interruption_request_flag (void)
{
	return &thread_interruption_requested;
}

extern "C" void
orva_threads_install_notify_pending_exc (void (*func) (void))
{
	notify_pending_exc_fn = func;
}

extern "C" void
orva_runtime_set_has_tls_get (gboolean val)
{
	has_tls_get = val;
}

extern "C" gboolean
orva_runtime_has_tls_get (void)
{
	return has_tls_get;
}

/* Sets the thread's flag; true only for the caller that changed it, which counts it. */
extern "C" gboolean
orva_thread_take_interruption_flag (OrvaInternalThread *thread)
{
	gint32 expected = 0;
	if (!__atomic_compare_exchange_n (&thread->interruption_requested, &expected, 1, FALSE, __ATOMIC_SEQ_CST,
	            __ATOMIC_SEQ_CST))
		return FALSE;
	__atomic_add_fetch (&thread_interruption_requested, 1, __ATOMIC_SEQ_CST);
	return TRUE;
}

/* Drops the flag at clean-up, keeping the counter equal to the number of flagged threads. */
extern "C" void
orva_thread_drop_interruption_flag (OrvaInternalThread *thread)
{
	if (__atomic_exchange_n (&thread->interruption_requested, 0, __ATOMIC_SEQ_CST))
		__atomic_sub_fetch (&thread_interruption_requested, 1, __ATOMIC_SEQ_CST);
}

static gboolean
is_critical_method (OrvaMethod *method)
{
	switch (method->wrapper_type) {
	case ORVA_WRAPPER_RUNTIME_INVOKE:
	case ORVA_WRAPPER_XDOMAIN_INVOKE:
	case ORVA_WRAPPER_XDOMAIN_DISPATCH:
		return TRUE;
	default:
		return FALSE;
	}
}

static gboolean
find_wrapper (OrvaMethod *method, gint32 native_offset, gint32 il_offset, gboolean managed, gpointer data)
{
	(void) native_offset;
	(void) il_offset;
	if (managed)
		return TRUE;
	if (is_critical_method (method)) {
		*(gboolean *) data = TRUE;
		return TRUE;
	}
	return FALSE;
}

/* A runtime-invoke or cross-domain wrapper newer than the newest managed frame: a request
 * executed now would unwind through it, so it stays pending. */
extern "C" gboolean
orva_thread_is_running_protected_wrapper (void)
{
	gboolean found = FALSE;
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ? orva_get_eh_callbacks () : NULL;
	if (cbs && cbs->stack_walk)
		cbs->stack_walk (find_wrapper, &found);
	return found;
}

extern "C" OrvaException *
orva_thread_execute_interruption (OrvaInternalThread *thread)
{
	orva_thread_lock (thread);
	gint32 expected = 1;
	if (__atomic_compare_exchange_n (&thread->interruption_requested, &expected, 0, FALSE, __ATOMIC_SEQ_CST,
	            __ATOMIC_SEQ_CST)) {
		__atomic_sub_fetch (&thread_interruption_requested, 1, __ATOMIC_SEQ_CST);
		/* This thread's waits may block again. */
		wapi_clear_interruption ();
	}

	if (thread->state & ThreadState_AbortRequested) {
		orva_thread_unlock (thread);
		/* Created outside the lock: its constructor is managed code. It belongs to the thread,
		 * which outlives the domain it runs in now (an unload aborts it on its way out), so its
		 * vtable comes from the root domain, which is never unloaded. */
		if (!thread->abort_exc) {
			OrvaException *exc = orva_exception_from_name_domain (orva_get_root_domain (), orva_defaults.corlib,
			        "System.Threading", "ThreadAbortException");
			orva_gc_wbarrier_generic_store (&thread->abort_exc, (OrvaObject *) exc);
		}
		return (OrvaException *) thread->abort_exc;
	}
	if (thread->state & ThreadState_SuspendRequested) {
		orva_thread_self_suspend_locked (thread);
		return NULL;
	}
	if (thread->state & ThreadState_StopRequested) {
		orva_thread_unlock (thread);
		orva_thread_exit ();
		return NULL;
	}
	if (thread->pending_exception) {
		OrvaException *exc = (OrvaException *) thread->pending_exception;
		thread->pending_exception = NULL;
		orva_thread_unlock (thread);
		return exc;
	}
	if (thread->thread_interrupt_requested) {
		thread->thread_interrupt_requested = FALSE;
		orva_thread_unlock (thread);
		return orva_get_exception_thread_interrupted ();
	}
	orva_thread_unlock (thread);
	return NULL;
}

extern "C" OrvaException *
orva_thread_request_interruption (gboolean running_managed)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread)
		return NULL;
	if (!orva_thread_take_interruption_flag (thread))
		return NULL;
	if (running_managed && !orva_thread_is_running_protected_wrapper ())
		return orva_thread_execute_interruption (thread);
	if (!running_managed && notify_pending_exc_fn)
		notify_pending_exc_fn ();
	/* A wait this thread enters now returns at once with WAIT_IO_COMPLETION. */
	wapi_self_interrupt ();
	return NULL;
}

static void
checkpoint (gboolean bypass_protected_wrapper)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread || !__atomic_load_n (&thread->interruption_requested, __ATOMIC_SEQ_CST))
		return;
	if (!bypass_protected_wrapper && orva_thread_is_running_protected_wrapper ())
		return;
	OrvaException *exc = orva_thread_execute_interruption (thread);
	if (exc)
		orva_raise_exception (exc);
}

/* Raises the exception of a pending request; returns (null) when there is none to raise. */
extern "C" OrvaException *
orva_thread_interruption_checkpoint (void)
{
	checkpoint (FALSE);
	return NULL;
}

extern "C" void
orva_thread_force_interruption_checkpoint (void)
{
	checkpoint (TRUE);
}

extern "C" gboolean
orva_thread_interruption_requested (void)
{
	if (!__atomic_load_n (&thread_interruption_requested, __ATOMIC_SEQ_CST))
		return FALSE;
	OrvaInternalThread *thread = orva_thread_internal_current ();
	return thread && __atomic_load_n (&thread->interruption_requested, __ATOMIC_SEQ_CST);
}

extern "C" OrvaException *
orva_thread_get_and_clear_pending_exception (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread)
		return NULL;
	if (__atomic_load_n (&thread->interruption_requested, __ATOMIC_SEQ_CST) &&
	        !orva_thread_is_running_protected_wrapper ())
		return orva_thread_execute_interruption (thread);
	if (thread->pending_exception) {
		OrvaException *exc = (OrvaException *) thread->pending_exception;
		thread->pending_exception = NULL;
		return exc;
	}
	return NULL;
}

extern "C" void
orva_set_pending_exception (OrvaException *exc)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread)
		return;
	orva_gc_wbarrier_generic_store (&thread->pending_exception, (OrvaObject *) exc);
	if (!orva_thread_take_interruption_flag (thread))
		return;
	if (notify_pending_exc_fn)
		notify_pending_exc_fn ();
	wapi_self_interrupt ();
}

/* After a protected region (a finally the abort waited for) ends: the abort goes on unless the
 * region reset it. */
extern "C" OrvaException *
orva_thread_resume_interruption (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread)
		return NULL;
	orva_thread_lock (thread);
	gboolean still_aborting = (thread->state & ThreadState_AbortRequested) != 0;
	orva_thread_unlock (thread);
	if (!still_aborting || !orva_thread_take_interruption_flag (thread))
		return NULL;
	wapi_self_interrupt ();
	return orva_thread_execute_interruption (thread);
}

extern "C" void
orva_thread_current_check_pending_interrupt (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread)
		return;
	orva_thread_lock (thread);
	if (!thread->thread_interrupt_requested) {
		orva_thread_unlock (thread);
		return;
	}
	thread->thread_interrupt_requested = FALSE;
	orva_thread_unlock (thread);
	orva_raise_exception (orva_get_exception_thread_interrupted ());
}

extern "C" void
orva_thread_request_interrupt (OrvaInternalThread *thread)
{
	orva_thread_lock (thread);
	thread->thread_interrupt_requested = TRUE;
	gboolean waiting = thread != orva_thread_internal_current () && (thread->state & ThreadState_WaitSleepJoin);
	orva_thread_unlock (thread);
	/* A thread that is not blocked finds the request at its next wait. */
	if (waiting)
		orva_thread_abort_internal (thread, FALSE);
}
