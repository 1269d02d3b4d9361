// The thread registry: one record per native thread that takes part in the runtime, suspension
// and resumption of registered threads, and the native thread back end.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "hazard-pointer.h"
#include "io-layer/wapi-thread-handle-services.h"
#include "linked-list-set.h"
#include "orva-context.h"
#include "thread-primitives.h"

ORVAEG_BEGIN_DECLS

typedef pthread_t OrvaNativeThreadId;

// Per-thread snapshot kept by the JIT: the machine context and three unwind-data words.
enum {
	ORVA_UNWIND_DATA_DOMAIN = 0,
	ORVA_UNWIND_DATA_LMF = 1,
	ORVA_UNWIND_DATA_JIT_TLS = 2,
};
typedef struct _OrvaThreadUnwindState {
	OrvaContext ctx;
	gpointer unwind_data [3];
	gboolean valid;
} OrvaThreadUnwindState;

// Thread-local keys of the runtime (indexes of the record's TLS values).
enum {
	TLS_KEY_THREAD = 0,
	TLS_KEY_JIT_TLS = 1,
	TLS_KEY_DOMAIN = 2,
	TLS_KEY_LMF = 3,
	TLS_KEY_LMF_ADDR = 8,
	TLS_KEY_NUM = 9,
};

// Run state (low 4 bits of the state word) and suspend state (bits 4 to 7).
enum {
	STATE_STARTING = 0,
	STATE_RUNNING = 1,
	STATE_SHUTTING_DOWN = 2,
	STATE_DEAD = 3,
	RUN_STATE_MASK = 0x0F,
	STATE_SUSPENDED = 0x10,
	STATE_SELF_SUSPENDED = 0x20,
	SUSPEND_STATE_MASK = 0xF0,
};

// Creation flag: the new thread waits for its first resume before running.
#define ORVA_THREAD_CREATE_FLAGS_SUSPENDED 4

typedef struct {
	OrvaLinkedListSetNode node; // key: native thread id
	gint32 small_id;
	guint32 native_handle; // the kernel thread id
	gint32 thread_state;
	gint32 runtime_thread;
	OrvaSemaphore suspend_semaphore; // the record's lock (count 1)
	gint32 suspend_count;
	OrvaSemaphore finish_resume_semaphore;
	OrvaSemaphore resume_semaphore;
	OrvaThreadUnwindState suspend_state;
	void (*volatile async_target) (gpointer);
	gpointer user_data;
	volatile gboolean inside_critical_region;
	gboolean async_context;
	volatile gboolean create_suspended;
	OrvaSemaphore create_suspended_sem;
	gpointer tls [TLS_KEY_NUM];
	WapiHandle handle;

	// Signal handshake that stands in for kernel-level suspension: the target's handler records
	// its context and the outcome, acknowledges and parks until resumed.
	volatile gint32 signal_suspend_state;
	OrvaSemaphore signal_ack;
	void *volatile signal_ctx;
	volatile gboolean signal_state_ok;
} OrvaThreadInfo;

typedef struct {
	gpointer (*thread_register) (OrvaThreadInfo *info, gpointer baseaddr);
	void (*thread_unregister) (OrvaThreadInfo *info);
	void (*thread_detach) (OrvaThreadInfo *info);
	void (*thread_attach) (OrvaThreadInfo *info);
	gboolean (*orva_method_is_critical) (void *method);
	void (*thread_exit) (void *retval);
	int (*orva_gc_pthread_create) (pthread_t *new_thread, const pthread_attr_t *attr, void *(*start_routine) (void *),
	        void *arg);
} OrvaThreadInfoCallbacks;

typedef struct {
	void (*setup_async_callback) (OrvaContext *ctx, void (*async_cb) (void *fun), gpointer user_data);
	gboolean (*thread_state_init_from_sigctx) (OrvaThreadUnwindState *state, void *sigctx);
	gboolean (*thread_state_init_from_handle) (OrvaThreadUnwindState *tctx, OrvaThreadInfo *info);
} OrvaThreadInfoRuntimeCallbacks;

// The method whose compiled code holds ip in the domain (the thread's ORVA_UNWIND_DATA_DOMAIN), or
// NULL: the compiled-code tables of runtime/ install it when they make their first table. Until
// then no code is known, so no suspended thread stands in a critical method.
typedef void *(*OrvaThreadsCodeLookup) (void *domain, void *ip);

// Start-up.
void orva_threads_init (OrvaThreadInfoCallbacks *callbacks, size_t thread_info_size);
void orva_threads_runtime_init (OrvaThreadInfoRuntimeCallbacks *callbacks);
void orva_threads_install_code_lookup (OrvaThreadsCodeLookup lookup);
OrvaThreadsCodeLookup orva_threads_get_code_lookup (void);
OrvaThreadInfoCallbacks *orva_threads_get_callbacks (void);
OrvaThreadInfoRuntimeCallbacks *orva_threads_get_runtime_callbacks (void);

// Registration.
OrvaThreadInfo *orva_thread_info_attach (void *baseptr);
void orva_thread_info_detach (void);
int orva_thread_info_register_small_id (void);
int orva_thread_info_get_small_id (void);

// Lookup.
OrvaThreadInfo *orva_thread_info_current (void);
OrvaThreadInfo *orva_thread_info_lookup (OrvaNativeThreadId id);
OrvaLinkedListSet *orva_thread_info_list_head (void);
OrvaNativeThreadId orva_thread_info_get_tid (OrvaThreadInfo *info);
gint32 orva_thread_info_run_state (OrvaThreadInfo *info);

// Per-thread state.
gpointer orva_thread_info_tls_get (OrvaThreadInfo *info, int key);
void orva_thread_info_tls_set (OrvaThreadInfo *info, int key, gpointer value);
void orva_thread_info_set_is_async_context (gboolean async_context);
gboolean orva_thread_info_is_async_context (void);
void orva_thread_info_disable_new_interrupt (gboolean disable);
gboolean orva_thread_info_new_interrupt_enabled (void);
void orva_thread_info_abort_socket_syscall_for_close (OrvaNativeThreadId tid);

// Forwarders to the native back end.
WapiHandle orva_threads_create_thread (void *(*start) (void *), gpointer arg, guint32 stack_size, guint32 creation_flags,
        OrvaNativeThreadId *out_tid);
void orva_thread_info_get_stack_bounds (guint8 **staddr, size_t *stsize);
gboolean orva_thread_info_yield (void);
void orva_thread_info_exit (void) ORVAEG_NORETURN;
WapiHandle orva_thread_info_open_handle (void);
WapiHandle orva_threads_open_thread_handle (WapiHandle handle, OrvaNativeThreadId tid);
void orva_thread_info_set_name (OrvaNativeThreadId tid, const char *name);

// Suspension.
void orva_thread_info_suspend_lock (void);
void orva_thread_info_suspend_unlock (void);
OrvaThreadInfo *orva_thread_info_safe_suspend_sync (OrvaNativeThreadId id, gboolean interrupt_kernel);
void orva_thread_info_finish_suspend (void);
void orva_thread_info_finish_suspend_and_resume (OrvaThreadInfo *info);
gboolean orva_thread_info_resume (OrvaNativeThreadId tid);
void orva_thread_info_self_suspend (void);
void orva_thread_info_setup_async_call (OrvaThreadInfo *info, void (*target_func) (void *), void *user_data);

// Suspension back end.
gboolean orva_threads_core_suspend (OrvaThreadInfo *info);
gboolean orva_threads_core_resume (OrvaThreadInfo *info);
void orva_threads_core_resume_created (OrvaThreadInfo *info, OrvaNativeThreadId tid);
void orva_threads_core_interrupt (OrvaThreadInfo *info);
gboolean orva_threads_core_needs_abort_syscall (void);
void orva_threads_core_abort_syscall (OrvaThreadInfo *info);
void orva_threads_platform_register (OrvaThreadInfo *info);
void orva_threads_platform_free (OrvaThreadInfo *info);
void orva_threads_init_platform (void);
// The signals of the handshake: suspend, resume and the interruption of a blocking call.
int orva_threads_suspend_signal (void);
int orva_threads_resume_signal (void);
int orva_threads_interrupt_signal (void);

// Native threads.
WapiHandle orva_threads_core_create_thread (void *(*start) (void *), gpointer arg, guint32 stack_size,
        guint32 creation_flags, OrvaNativeThreadId *out_tid);
gboolean orva_native_thread_create (OrvaNativeThreadId *tid, gpointer func, gpointer arg);
OrvaNativeThreadId orva_native_thread_id_get (void);
gboolean orva_native_thread_id_equals (OrvaNativeThreadId id1, OrvaNativeThreadId id2);
gint32 orva_threads_get_max_stack_size (void);
void orva_threads_core_get_stack_bounds (guint8 **staddr, size_t *stsize);
gboolean orva_threads_core_yield (void);
void orva_threads_core_exit (int exit_code) ORVAEG_NORETURN;
void orva_threads_core_unregister (OrvaThreadInfo *info);
WapiHandle orva_threads_core_open_handle (void);
WapiHandle orva_threads_core_open_thread_handle (WapiHandle handle, OrvaNativeThreadId tid);
void orva_threads_core_set_name (OrvaNativeThreadId tid, const char *name);

ORVAEG_END_DECLS
