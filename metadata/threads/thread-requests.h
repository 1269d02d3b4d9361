/*
 * thread-requests.h: requests one thread makes of another (abort, stop, suspend, resume,
 * interrupt) and the interruption points at which the target executes them.
 */
#ifndef ORVA_METADATA_THREAD_REQUESTS_H
#define ORVA_METADATA_THREAD_REQUESTS_H

#include "metadata/threads/thread-internals.h"
#include "utils/thread-registry.h"

ORVAEG_BEGIN_DECLS

/* The global request counter polled by generated code and wrappers. */
gpointer orva_thread_interruption_request_flag (void);
OrvaException *orva_thread_request_interruption (gboolean running_managed);
OrvaException *orva_thread_interruption_checkpoint (void);
void orva_thread_force_interruption_checkpoint (void);
gboolean orva_thread_interruption_requested (void);
OrvaException *orva_thread_resume_interruption (void);
OrvaException *orva_thread_get_and_clear_pending_exception (void);
void orva_set_pending_exception (OrvaException *exc);
OrvaException *orva_thread_execute_interruption (OrvaInternalThread *thread);
void orva_thread_current_check_pending_interrupt (void);
void orva_threads_install_notify_pending_exc (void (*func) (void));
void orva_runtime_set_has_tls_get (gboolean val);
gboolean orva_runtime_has_tls_get (void);

gboolean orva_thread_suspend (OrvaInternalThread *thread);
gboolean orva_thread_resume (OrvaInternalThread *thread);
void orva_thread_internal_stop (OrvaInternalThread *thread);
void orva_thread_stop (OrvaThread *thread);
void orva_thread_internal_reset_abort (OrvaInternalThread *thread);
OrvaException *orva_thread_get_undeniable_exception (void);
int orva_thread_get_abort_signal (void);
void orva_thread_kill (OrvaInternalThread *thread);
gboolean orva_thread_is_foreign (OrvaThread *thread);

gboolean orva_threads_abort_appdomain_threads (OrvaDomain *domain, int timeout);
void orva_threads_clear_cached_culture (OrvaDomain *domain);
void orva_thread_abort_all_other_threads (void);

/* The bodies of the Thread internal calls. */
void orva_thread_request_abort (OrvaInternalThread *thread, OrvaObject *state);
void orva_thread_request_reset_abort (void);
OrvaObject *orva_thread_abort_exception_state (OrvaThread *self);
void orva_thread_request_interrupt (OrvaInternalThread *thread);

/* Shared by the abort, suspend and interrupt files. */
void orva_thread_abort_internal (OrvaInternalThread *thread, gboolean install_async_abort);
void orva_thread_self_suspend_locked (OrvaInternalThread *thread);
void orva_thread_suspend_internal (OrvaInternalThread *thread, gboolean interrupt);
gboolean orva_thread_is_running_protected_wrapper (void);
gboolean orva_thread_take_interruption_flag (OrvaInternalThread *thread);
void orva_thread_drop_interruption_flag (OrvaInternalThread *thread);
void orva_thread_signal_state_change (OrvaInternalThread *thread);

/* How the registry found a target it holds suspended. */
typedef struct {
	gboolean in_managed;
	gboolean protected_wrapper;
} OrvaThreadStopPlace;
void orva_thread_inspect_suspended (OrvaThreadInfo *info, OrvaThreadStopPlace *place);

/* Up to 64 threads (the most handles one wait takes) gathered under the threads lock, each with a
 * handle opened on it; the rest wait for the next round. */
#define ORVA_THREAD_BATCH_SIZE 64
typedef struct {
	WapiHandle handles [ORVA_THREAD_BATCH_SIZE];
	OrvaInternalThread *records [ORVA_THREAD_BATCH_SIZE];
	guint32 num;
} OrvaThreadBatch;

/* Adds the thread with a handle of its own; nothing when the batch is full or the thread is gone. */
static inline void
orva_thread_batch_add (OrvaThreadBatch *batch, OrvaInternalThread *thread)
{
	if (batch->num >= ORVA_THREAD_BATCH_SIZE)
		return;
	WapiHandle handle = orva_threads_open_thread_handle (thread->handle, (OrvaNativeThreadId) (gsize) thread->tid);
	if (!handle)
		return;
	batch->handles [batch->num] = handle;
	batch->records [batch->num] = thread;
	batch->num++;
}

ORVAEG_END_DECLS

#endif
