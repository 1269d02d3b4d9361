/*
 * thread-suspend.cpp: Thread.Suspend and Thread.Resume. A target stopped in managed code stays
 * held by the registry; one stopped elsewhere is flagged and let go, and suspends itself at its
 * next interruption point.
 */
#include <unistd.h>

#include "gc-services.h"
#include "thread-requests.h"
#include "exception.h"
#include "object.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"
#include <string.h>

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

static void
suspend_thread_internal (OrvaInternalThread *thread, gboolean interrupt)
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
	suspend_thread_internal (thread, FALSE);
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

extern "C" void
ves_icall_System_Threading_Thread_Suspend (OrvaInternalThread *thread)
{
	if (!orva_thread_suspend (thread))
		orva_raise_exception (orva_get_exception_thread_state ("Thread has not been started, or is dead."));
}

extern "C" void
ves_icall_System_Threading_Thread_Resume (OrvaThread *self)
{
	if (!self->internal_thread || !orva_thread_resume (self->internal_thread))
		orva_raise_exception (orva_get_exception_thread_state ("Thread has not been started, or is dead."));
}

/* ---- suspending every other thread before the process exits ---- */

#define SUSPEND_BATCH 64

typedef struct {
	WapiHandle handles [SUSPEND_BATCH];
	OrvaInternalThread *records [SUSPEND_BATCH];
	guint32 num;
} SuspendBatch;

static void
collect_threads_for_suspend (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	SuspendBatch *batch = (SuspendBatch *) user;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	if (batch->num >= SUSPEND_BATCH)
		return;
	if (thread->state & (ThreadState_Suspended | ThreadState_Stopped))
		return;
	WapiHandle handle = orva_threads_open_thread_handle (thread->handle, (OrvaNativeThreadId) (gsize) thread->tid);
	if (!handle)
		return;
	batch->handles [batch->num] = handle;
	batch->records [batch->num] = thread;
	batch->num++;
}

extern "C" void
orva_thread_suspend_all_other_threads (void)
{
	orvaeg_assert (orva_threads_is_shutting_down ());
	OrvaInternalThread *self = orva_thread_internal_current ();
	SuspendBatch batch;
	for (;;) {
		/* Stale pointers would keep dead records alive for the collector scanning this stack. */
		memset (&batch, 0, sizeof (batch));
		EnterCriticalSection (&threads_mutex);
		if (threads)
			orva_g_hash_table_foreach (threads, collect_threads_for_suspend, &batch);
		LeaveCriticalSection (&threads_mutex);

		guint32 asked = 0;
		for (guint32 i = 0; i < batch.num; i++) {
			OrvaInternalThread *thread = batch.records [i];
			WapiHandle handle = batch.handles [i];
			batch.records [i] = NULL;
			if (thread == self || orva_gc_is_finalizer_internal_thread (thread) ||
			    (thread->flags & ORVA_THREAD_FLAG_DONT_MANAGE)) {
				CloseHandle (handle);
				continue;
			}
			orva_thread_lock (thread);
			if (!thread->suspended_event)
				thread->suspended_event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
			/* Asked once already: a thread outside managed code suspends at its next
			 * interruption point, and one that never reaches it must not hold the exit. */
			if (!thread->suspended_event ||
			    (thread->state & (ThreadState_Suspended | ThreadState_StopRequested | ThreadState_Stopped |
			                      ThreadState_SuspendRequested))) {
				orva_thread_unlock (thread);
				CloseHandle (handle);
				continue;
			}
			asked++;
			/* An abort becomes a suspension: nothing of the thread runs any more. */
			thread->state &= ~ThreadState_AbortRequested;
			thread->state |= ThreadState_SuspendRequested;
			orva_thread_unlock (thread);
			suspend_thread_internal (thread, TRUE);
			CloseHandle (handle);
		}

		if (asked == 0) {
			EnterCriticalSection (&threads_mutex);
			gboolean starting = threads_starting_up && orva_g_hash_table_size (threads_starting_up) > 0;
			LeaveCriticalSection (&threads_mutex);
			if (!starting)
				return;
			/* They reach handle_store, which refuses them now. */
			SleepEx (100, FALSE);
		}
	}
}
