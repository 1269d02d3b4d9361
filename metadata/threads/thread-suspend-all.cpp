/*
 * thread-suspend-all.cpp: before the process exits, every other thread is suspended (in its own
 * file, so that programs with a stand-in of their own need not take it).
 */
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-requests.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"

static void
collect_threads_for_suspend (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	if (thread->state & (ThreadState_Suspended | ThreadState_Stopped))
		return;
	orva_thread_batch_add ((OrvaThreadBatch *) user, thread);
}

extern "C" void
orva_thread_suspend_all_other_threads (void)
{
	orvaeg_assert (orva_threads_is_shutting_down ());
	OrvaInternalThread *self = orva_thread_internal_current ();
	OrvaThreadBatch batch;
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
			        (thread->state & (ThreadState_Suspended | ThreadState_StopRequested | ThreadState_Stopped | ThreadState_SuspendRequested))) {
				orva_thread_unlock (thread);
				CloseHandle (handle);
				continue;
			}
			asked++;
			/* An abort becomes a suspension: nothing of the thread runs any more. */
			thread->state &= ~ThreadState_AbortRequested;
			thread->state |= ThreadState_SuspendRequested;
			orva_thread_unlock (thread);
			orva_thread_suspend_internal (thread, TRUE);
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
