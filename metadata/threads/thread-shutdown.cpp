/*
 * thread-shutdown.cpp: the end of the managed threads. The main thread waits for the
 * application's foreground threads, then shutdown begins and the background threads are
 * dropped from the table; the thread dump prints every other thread's stack.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/main-args.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include <stdlib.h>
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/threads/thread-requests.h"

/* Requests of the thread layer, referenced weakly: programs that link the object model with
 * doubles of their own have no requests to execute. */
#pragma weak orva_thread_internal_stop


/* ---- the start of shutdown: once, by the first thread that asks ---- */

static gint32 shutdown_started;

/* ProcessExit of one domain; what its handlers throw is ignored. */
static void
fire_process_exit (OrvaDomain *domain, gpointer)
{
	static OrvaClassField *field;
	static OrvaMethod *invoke;
	if (!field) {
		field = orva_class_get_field_from_name (orva_defaults.appdomain_class, "ProcessExit");
		orvaeg_assert (field);
	}
	if (!domain->domain)
		return;
	OrvaObject *handler = NULL;
	orva_field_get_value (domain->domain, field, &handler);
	if (!handler)
		return;
	if (!invoke)
		invoke = orva_class_get_method_from_name (orva_object_class (handler), "Invoke", 2);
	if (!invoke)
		return;
	OrvaDomain *caller = orva_domain_get ();
	orva_domain_set_internal (domain);
	OrvaObject *exc = NULL;
	void *params [2] = { domain->domain, NULL };
	orva_runtime_invoke (invoke, handler, params, &exc);
	orva_domain_set_internal (caller);
}

extern "C" gboolean
orva_runtime_try_shutdown (void)
{
	if (__sync_val_compare_and_swap (&shutdown_started, 0, 1) != 0)
		return FALSE;
	orva_domain_foreach (fire_process_exit, NULL);
	orva_threads_set_shutting_down ();
	orva_runtime_set_shutting_down ();
	return TRUE;
}

/* ---- waiting for the managed threads ---- */

/* 64 is the most handles one wait takes; threads beyond it wait for the next round. */
#define BATCH_SIZE 64

typedef struct {
	WapiHandle handles [BATCH_SIZE];
	OrvaInternalThread *records [BATCH_SIZE];
	guint32 num;
} ThreadWaitBatch;

static void
batch_reset (ThreadWaitBatch *batch)
{
	/* Stale pointers would keep dead records alive for the collector scanning this stack. */
	memset (batch->records, 0, sizeof (batch->records));
	batch->num = 0;
}

static gboolean
is_main_thread (OrvaInternalThread *thread)
{
	OrvaThread *main_thread = (OrvaThread *) orva_thread_get_main ();
	return main_thread && main_thread->internal_thread == thread;
}

static void
build_wait_tids (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	ThreadWaitBatch *batch = (ThreadWaitBatch *) user;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	if (batch->num >= BATCH_SIZE)
		return;
	if ((thread->state & ThreadState_Background) || orva_gc_is_finalizer_internal_thread (thread) ||
	        thread == orva_thread_internal_current () || is_main_thread (thread) ||
	        (thread->flags & ORVA_THREAD_FLAG_DONT_MANAGE))
		return;
	WapiHandle handle = orva_threads_open_thread_handle (thread->handle, (OrvaNativeThreadId) (gsize) thread->tid);
	if (!handle)
		return;
	if (thread->manage_callback &&
	        ((OrvaThreadManageCallback) thread->manage_callback) ((OrvaThread *) thread->root_domain_thread) != 1) {
		CloseHandle (handle);
		return;
	}
	batch->handles [batch->num] = handle;
	batch->records [batch->num] = thread;
	batch->num++;
}

/* A thread that ended without its own clean-up (it was still listed) is cleaned up here. */
static void
cleanup_if_listed (OrvaInternalThread *thread)
{
	EnterCriticalSection (&threads_mutex);
	gboolean listed = threads && thread->tid &&
	        orva_g_hash_table_lookup (threads, (gpointer) (gsize) thread->tid) == thread;
	LeaveCriticalSection (&threads_mutex);
	if (listed)
		orva_thread_cleanup_record (thread);
}

static void
wait_for_tids_or_state_change (ThreadWaitBatch *batch)
{
	guint32 count = batch->num;
	WapiHandle background = orva_threads_background_change_event ();
	if (count < BATCH_SIZE && background)
		batch->handles [count++] = background;
	guint32 ret = WaitForMultipleObjectsEx (count, batch->handles, FALSE, INFINITE, TRUE);
	if (ret == WAIT_FAILED)
		return;
	for (guint32 i = 0; i < batch->num; i++)
		CloseHandle (batch->handles [i]);
	if (ret < batch->num)
		cleanup_if_listed (batch->records [ret]);
}

/* Background threads are stopped rather than left running into the process's exit; every other
 * entry leaves the table except the finalizer thread, which the collector's shutdown stops. */
static gboolean
remove_and_abort_threads (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	ThreadWaitBatch *batch = (ThreadWaitBatch *) user;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	if (batch->num >= BATCH_SIZE || thread == orva_thread_internal_current () ||
	        orva_gc_is_finalizer_internal_thread (thread))
		return FALSE;
	if (!(thread->state & ThreadState_Background) || (thread->flags & ORVA_THREAD_FLAG_DONT_MANAGE))
		return TRUE;
	WapiHandle handle = orva_threads_open_thread_handle (thread->handle, (OrvaNativeThreadId) (gsize) thread->tid);
	if (!handle)
		return FALSE;
	batch->handles [batch->num] = handle;
	batch->records [batch->num] = thread;
	batch->num++;
	return TRUE;
}

/* A stopped thread ends at its next interruption point; one that never reaches it (a native
 * loop) must not keep the process from exiting, hence the bound. */
#define BACKGROUND_STOP_WAIT_MS 2000

static void
wait_for_tids (ThreadWaitBatch *batch, guint32 timeout)
{
	guint32 ret = WaitForMultipleObjectsEx (batch->num, batch->handles, TRUE, timeout, TRUE);
	if (ret == WAIT_FAILED)
		return;
	for (guint32 i = 0; i < batch->num; i++)
		CloseHandle (batch->handles [i]);
	/* Timed out, or broken by a request of this thread's own. */
	if (ret >= batch->num)
		return;
	for (guint32 i = 0; i < batch->num; i++) {
		OrvaInternalThread *thread = batch->records [i];
		orva_thread_join ((gpointer) (gsize) thread->tid);
		cleanup_if_listed (thread);
	}
}

extern "C" void
orva_thread_manage (void)
{
	EnterCriticalSection (&threads_mutex);
	if (!threads) {
		LeaveCriticalSection (&threads_mutex);
		return;
	}
	LeaveCriticalSection (&threads_mutex);

	ThreadWaitBatch batch;
	do {
		EnterCriticalSection (&threads_mutex);
		if (orva_threads_is_shutting_down ()) {
			LeaveCriticalSection (&threads_mutex);
			break;
		}
		ResetEvent (orva_threads_background_change_event ());
		batch_reset (&batch);
		orva_g_hash_table_foreach (threads, build_wait_tids, &batch);
		LeaveCriticalSection (&threads_mutex);
		if (batch.num > 0)
			wait_for_tids_or_state_change (&batch);
	} while (batch.num > 0);

	if (!orva_runtime_try_shutdown ()) {
		/* Another thread is ending the process. */
		for (;;)
			SleepEx (10000, FALSE);
	}

	do {
		batch_reset (&batch);
		EnterCriticalSection (&threads_mutex);
		orva_g_hash_table_foreach_remove (threads, remove_and_abort_threads, &batch);
		LeaveCriticalSection (&threads_mutex);
		/* Stopped outside threads_mutex: a stop waits for its target's acknowledgement. */
		for (guint32 i = 0; i < batch.num; i++)
			if (orva_thread_internal_stop)
				orva_thread_internal_stop (batch.records [i]);
		if (batch.num > 0)
			wait_for_tids (&batch, BACKGROUND_STOP_WAIT_MS);
	} while (batch.num > 0);

	orva_thread_info_yield ();
}

extern "C" void
orva_runtime_exec_managed_code (OrvaDomain *domain, void (*func) (gpointer), gpointer arg)
{
	orva_thread_create (domain, (gpointer) func, arg);
	orva_thread_manage ();
}

extern "C" void
orva_thread_exit (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (thread)
		orva_thread_cleanup_record (thread);
	orva_thread_set_current_record (NULL);
	orva_domain_unset ();
	OrvaThread *main_thread = (OrvaThread *) orva_thread_get_main ();
	if (main_thread && main_thread->internal_thread == thread)
		exit (orva_environment_exitcode_get ());
	orva_thread_info_exit ();
}
