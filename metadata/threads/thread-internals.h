/*
 * thread-internals.h: the managed Thread object, the thread layer's entry points and the
 * thread-state bits it shares with the class library.
 */
#ifndef ORVA_METADATA_THREAD_INTERNALS_H
#define ORVA_METADATA_THREAD_INTERNALS_H

#include <stdint.h>

#include "metadata/runtime/object-internals.h"
#include "io-layer/wapi-thread-handle-services.h"

ORVAEG_BEGIN_DECLS

/* System.Threading.Thread: one per thread and domain; the record is shared. */
typedef struct _OrvaThread {
	OrvaObject obj;
	OrvaInternalThread *internal_thread;
	OrvaObject *start_arg;
	OrvaObject *start_execution_context;
	OrvaObject *start_delegate;
} OrvaThread;

/* The class library's ThreadState values. */
enum {
	ThreadState_StopRequested = 0x1,
	ThreadState_SuspendRequested = 0x2,
	ThreadState_Background = 0x4,
	ThreadState_Unstarted = 0x8,
	ThreadState_Stopped = 0x10,
	ThreadState_WaitSleepJoin = 0x20,
	ThreadState_Suspended = 0x40,
	ThreadState_AbortRequested = 0x80,
	ThreadState_Aborted = 0x100,
};

/* Bits of OrvaInternalThread.flags. */
enum {
	ORVA_THREAD_FLAG_DONT_MANAGE = 0x1,
	ORVA_THREAD_FLAG_NAME_SET = 0x2,
};

typedef void (*OrvaThreadStartCB) (intptr_t tid, gpointer stack_start, gpointer func);
typedef void (*OrvaThreadAttachCB) (intptr_t tid, gpointer stack_start);
typedef gboolean (*OrvaThreadManageCallback) (OrvaThread *thread);

void orva_thread_init_tls (void);
void orva_thread_init (OrvaThreadStartCB start_cb, OrvaThreadAttachCB attach_cb);
void orva_thread_cleanup (void);
void orva_threads_install_cleanup (void (*func) (OrvaInternalThread *thread));
void orva_thread_set_manage_callback (OrvaThread *thread, OrvaThreadManageCallback func);
void orva_threads_set_default_stacksize (guint32 stacksize);
guint32 orva_threads_get_default_stacksize (void);
guint32 orva_thread_get_tls_key (void);
gint32 orva_thread_get_tls_offset (void);
void orva_thread_new_init (intptr_t tid, gpointer stack_start, gpointer func);

/* The calling thread's execution context in the current domain. */
OrvaObject *orva_thread_get_execution_context (void);
void orva_thread_set_execution_context (OrvaObject *context);
void orva_thread_init_apartment_state (void);
void orva_thread_cleanup_apartment_state (void);

OrvaInternalThread *orva_thread_create_internal (OrvaDomain *domain, gpointer func, gpointer arg,
        gboolean threadpool_thread, guint32 stack_size);
void orva_thread_create (OrvaDomain *domain, gpointer func, gpointer arg);
OrvaThread *orva_thread_attach_full (OrvaDomain *domain, gboolean force_attach);
OrvaInternalThread *orva_thread_internal_current (void);
OrvaThread *orva_thread_current (void);
void orva_thread_detach (OrvaThread *thread);
void orva_thread_detach_internal (OrvaInternalThread *thread);
void orva_thread_exit (void);

void orva_thread_join (gpointer tid);
void orva_threads_add_joinable_thread (gpointer tid);
void orva_threads_join_threads (void);

void orva_thread_push_appdomain_ref (OrvaDomain *domain);
void orva_thread_pop_appdomain_ref (void);
gboolean orva_thread_internal_has_appdomain_ref (OrvaInternalThread *thread, OrvaDomain *domain);
gboolean orva_thread_has_appdomain_ref (OrvaThread *thread, OrvaDomain *domain);

void orva_thread_set_state (OrvaInternalThread *thread, guint32 state);
void orva_thread_clr_state (OrvaInternalThread *thread, guint32 state);
gboolean orva_thread_test_state (OrvaInternalThread *thread, guint32 test);
gunichar2 *orva_thread_get_name (OrvaInternalThread *thread, guint32 *name_len);
void orva_thread_set_name_internal (OrvaInternalThread *thread, OrvaString *name, gboolean managed);

/* The thread lock, created on first use. */
void orva_thread_lock (OrvaInternalThread *thread);
void orva_thread_unlock (OrvaInternalThread *thread);

/* Shutdown. */
void orva_threads_set_shutting_down (void);
gboolean orva_threads_is_shutting_down (void);
void orva_thread_manage (void);
/* Runs func (arg) on a new managed thread of the domain, then waits for the foreground threads. */
void orva_runtime_exec_managed_code (OrvaDomain *domain, void (*func) (gpointer), gpointer arg);
void orva_thread_suspend_all_other_threads (void);
void orva_threads_request_thread_dump (void);
void orva_threads_perform_thread_dump (void);

/* State the thread layer's files share; the tables and the flag are guarded by threads_mutex. */
typedef struct {
	OrvaDomain **refs;
	gint32 capacity;
	gint32 count;
} DomainRefStack;

extern OrvaGHashTable *threads_starting_up;
extern OrvaGHashTable *thread_start_args;
extern WapiHandle background_change_event;
extern guint32 default_stacksize;
extern gint32 managed_thread_id_counter;
extern OrvaThreadStartCB thread_start_cb;
extern OrvaThreadAttachCB thread_attach_cb;
extern void (*orva_thread_cleanup_fn) (OrvaInternalThread *thread);

void orva_thread_set_current_record (OrvaInternalThread *thread);
WapiHandle orva_threads_background_change_event (void);
void orva_thread_cleanup_record (OrvaInternalThread *thread);
gpointer orva_thread_start_managed (OrvaThread *thread, OrvaObject *start_delegate);
OrvaInternalThread *orva_thread_construct_internal (OrvaThread *thread);
gint32 orva_threads_joinable_count (void);
OrvaInternalThread *create_internal_thread (void);
OrvaThread *new_thread_with_internal (OrvaDomain *domain, OrvaInternalThread *internal);
void set_current_thread_for_domain (OrvaDomain *domain, OrvaInternalThread *thread, OrvaThread *current);
void init_root_domain_thread (OrvaInternalThread *thread, OrvaThread *candidate);
void thread_adjust_static_data (OrvaInternalThread *thread);
gboolean handle_store (OrvaThread *thread, gboolean force_attach);

/* The finalizer thread's record, so that shutdown neither waits for nor stops it. */
gboolean orva_gc_is_finalizer_internal_thread (OrvaInternalThread *thread);
gboolean orva_gc_is_finalizer_thread (OrvaThread *thread);
OrvaObject *orva_gc_alloc_mature (OrvaVTable *vtable);
void orva_gc_cleanup (void);
gboolean orva_gc_finalizer_thread_abandoned (void);
/* Runs the finalizers of a domain being unloaded; FALSE when timeout ms pass first. */
gboolean orva_domain_finalize (OrvaDomain *domain, guint32 timeout);
/* Finalizes the thread pool's threads at shutdown. */
void orva_gc_finalize_threadpool_threads (void);
void orva_gc_finalizer_thread_start (void);
void orva_gc_finalizer_thread_stop (void);
void orva_gc_run_finalize (void *obj, void *data);
/* The current thread's context, and making context the current one. */
struct _OrvaAppContext *orva_context_get (void);
void orva_context_set (struct _OrvaAppContext *context);
/* Queues the object's finalizer with the collector (objects of a class with a finalizer). */
void orva_object_register_finalizer (OrvaObject *obj);
void ves_icall_System_GC_WaitForPendingFinalizers (void);

/* Gives the calling thread what running managed code needs; a thread already attached is kept. */
gpointer orva_thread_attach (OrvaDomain *domain);

ORVAEG_END_DECLS

#endif
