/*
 * thread-suspend.cpp: Thread.Suspend and Thread.Resume. A target stopped in managed code stays
 * held by the registry; one stopped elsewhere is flagged and let go, and suspends itself at its
 * next interruption point.
 */
#include <unistd.h>

#include "metadata/gc/gc-services.h"
#include "thread-requests.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"

/* How long a resumer retries a target that marked itself Suspended but has not yet parked. */
#define SELF_SUSPEND_RETRY_MS 5000

static gboolean
transition_to_suspended (OrvaInternalThread *thread)
{
	if (!(thread->state & ThreadState_SuspendRequested))
		return FALSE;
	thread->state &= ~ThreadState_SuspendRequested;
	thread->state |= ThreadState_Suspended;
	return TRUE;
}

/* Called with the thread's own lock held; releases it. */
extern "C" void
orva_thread_self_suspend_locked (OrvaInternalThread *thread)
{
	if (orva_thread_info_new_interrupt_enabled ()) {
		gboolean suspend = transition_to_suspended (thread);
		orva_thread_unlock (thread);
		if (suspend)
			orva_thread_info_self_suspend ();
		return;
	}

	thread->state &= ~ThreadState_SuspendRequested;
	thread->state |= ThreadState_Suspended;
	thread->suspend_event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	if (!thread->suspend_event) {
		orva_thread_unlock (thread);
		return;
	}
	if (thread->suspended_event)
		SetEvent (thread->suspended_event);
	orva_thread_unlock (thread);
	if (orva_threads_is_shutting_down ()) {
		for (;;)
			SleepEx (1000, FALSE);
	}
	WaitForSingleObject (thread->suspend_event, INFINITE);
	orva_thread_lock (thread);
	CloseHandle (thread->suspend_event);
	thread->suspend_event = NULL;
	thread->state &= ~ThreadState_Suspended;
	SetEvent (thread->resume_event);
	orva_thread_unlock (thread);
}

extern "C" void
orva_thread_suspend_internal (OrvaInternalThread *thread, gboolean interrupt)
{
	if (!orva_thread_info_new_interrupt_enabled ()) {
		orva_thread_signal_state_change (thread);
		return;
	}

	orva_thread_lock (thread);
	if (thread == orva_thread_internal_current ()) {
		orva_thread_self_suspend_locked (thread);
		return;
	}
	/* Withdrawn by a Resume before this thread got here: nothing to stop. */
	if (!(thread->state & ThreadState_SuspendRequested)) {
		orva_thread_unlock (thread);
		return;
	}

	/* The lock is held from here to the end, so a Resume sees either the request or the
	 * finished suspension, never the target held in between. */
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync ((OrvaNativeThreadId) (gsize) thread->tid, interrupt);
	if (!info) {
		orva_thread_unlock (thread);
		return;
	}
	OrvaThreadStopPlace place;
	orva_thread_inspect_suspended (info, &place);
	if (place.in_managed && !place.protected_wrapper) {
		transition_to_suspended (thread);
		orva_thread_info_finish_suspend ();
		orva_thread_unlock (thread);
		return;
	}

	orva_thread_take_interruption_flag (thread);
	WapiHandle wait_handle = interrupt ? wapi_prepare_interrupt_thread (thread->handle) : NULL;
	orva_thread_info_finish_suspend_and_resume (info);
	if (interrupt)
		wapi_finish_interrupt_thread (wait_handle);
	orva_thread_unlock (thread);
}

extern "C" gboolean
orva_thread_suspend (OrvaInternalThread *thread)
{
	orva_thread_lock (thread);
	if (thread->state & (ThreadState_Unstarted | ThreadState_Aborted | ThreadState_Stopped)) {
		orva_thread_unlock (thread);
		return FALSE;
	}
	if (thread->state & (ThreadState_Suspended | ThreadState_SuspendRequested | ThreadState_StopRequested)) {
		orva_thread_unlock (thread);
		return TRUE;
	}
	thread->state |= ThreadState_SuspendRequested;
	orva_thread_unlock (thread);
	orva_thread_suspend_internal (thread, FALSE);
	return TRUE;
}

static gboolean
registry_resume (OrvaInternalThread *thread)
{
	OrvaNativeThreadId tid = (OrvaNativeThreadId) (gsize) thread->tid;
	gint64 end = orva_msec_ticks () + SELF_SUSPEND_RETRY_MS;
	for (;;) {
		if (orva_thread_info_resume (tid))
			return TRUE;
		/* A thread that suspends itself marks the state before it parks. */
		if (orva_msec_ticks () > end || orva_thread_test_state (thread, ThreadState_Stopped))
			return FALSE;
		usleep (1000);
	}
}

extern "C" gboolean
orva_thread_resume (OrvaInternalThread *thread)
{
	orva_thread_lock (thread);
	if (thread->state & ThreadState_SuspendRequested) {
		thread->state &= ~ThreadState_SuspendRequested;
		orva_thread_unlock (thread);
		return TRUE;
	}
	if (!(thread->state & ThreadState_Suspended) ||
	        (thread->state & (ThreadState_Unstarted | ThreadState_Aborted | ThreadState_Stopped))) {
		orva_thread_unlock (thread);
		return FALSE;
	}

	if (orva_thread_info_new_interrupt_enabled ()) {
		orva_thread_unlock (thread);
		if (!registry_resume (thread))
			return FALSE;
		orva_thread_clr_state (thread, ThreadState_Suspended);
		return TRUE;
	}

	thread->resume_event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	if (!thread->resume_event) {
		orva_thread_unlock (thread);
		return FALSE;
	}
	SetEvent (thread->suspend_event);
	orva_thread_unlock (thread);
	WaitForSingleObject (thread->resume_event, INFINITE);
	CloseHandle (thread->resume_event);
	thread->resume_event = NULL;
	return TRUE;
}
