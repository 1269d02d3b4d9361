/*
 * thread-state.cpp: the thread layer's start-up and hooks, the two thread-local keys that hold
 * the calling thread's record, each record's lock and state bits, and the shutdown flag with
 * the event that wakes the wait for foreground threads.
 */
#include <pthread.h>

#include "metadata/gc/gc-services.h"
#include "thread-internals.h"
#include "metadata/runtime/domain.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/threads/thread-requests.h"

/* Requests of the thread layer, referenced weakly: programs that link the object model with
 * doubles of their own have no requests to execute. */
#pragma weak orva_thread_execute_interruption

#define ORVA_TLS_IE __attribute__ ((tls_model ("initial-exec")))

// initial-exec places the variable at a fixed distance from the thread pointer. tls_setup relies
// on this: one offset, computed on whichever thread runs it, is right for every thread.
__thread OrvaInternalThread *tls_current_object ORVA_TLS_IE;
static pthread_key_t current_object_key;
static OrvaOnce tls_once = ORVA_ONCE_INIT;

static void
tls_setup (void)
{
	// The key has no destructor, so a thread that ends does not have its record released through
	// it.
	pthread_key_create (&current_object_key, NULL);
	// On 32-bit x86 Linux the word at %gs:0 holds the thread pointer itself. Subtracting it from
	// the variable's address leaves an offset that can be negative, hence the signed cast.
	guint8 *tp;
	__asm__("movl %%gs:0, %0"
	        : "=r"(tp));
	orva_tls_key_set_offset (TLS_KEY_THREAD, (gint32) ((guint8 *) &tls_current_object - tp));
}

extern "C" void
orva_thread_init_tls (void)
{
	orva_once (&tls_once, tls_setup);
}

extern "C" guint32
orva_thread_get_tls_key (void)
{
	// Meaningful only after orva_thread_init_tls: unlike orva_thread_get_tls_offset, this getter
	// does not start the setup itself.
	return (guint32) current_object_key;
}

extern "C" gint32
orva_thread_get_tls_offset (void)
{
	orva_thread_init_tls ();
	return orva_tls_key_get_offset (TLS_KEY_THREAD);
}

extern "C" void
orva_thread_set_current_record (OrvaInternalThread *thread)
{
	// The two copies must change together, or a reader of the variable and a reader of the pthread
	// key would see different records.
	tls_current_object = thread;
	pthread_setspecific (current_object_key, thread);
}

// Goes from FALSE to TRUE once, under threads_mutex, and is not set back here. Readers take no
// lock and use an acquire load.
static gboolean shutting_down;
WapiHandle background_change_event;
guint32 default_stacksize;
gint32 managed_thread_id_counter;
OrvaThreadStartCB thread_start_cb;
OrvaThreadAttachCB thread_attach_cb;
void (*orva_thread_cleanup_fn) (OrvaInternalThread *thread);

extern "C" void
orva_thread_init (OrvaThreadStartCB start_cb, OrvaThreadAttachCB attach_cb)
{
	orva_threads_tables_init ();
	orva_thread_init_tls ();
	/* A domain's thread-static slots go back to the free list when it is freed. */
	orva_domain_add_cleanup_hook (orva_thread_destroy_domain_tls);
	// A repeated call keeps the existing event, so handles already given to waiters stay valid,
	// while the two callbacks below are replaced.
	if (!background_change_event) {
		// Manual reset and initially unset: once shutdown sets it, it stays set for every waiter.
		background_change_event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
		orvaeg_assert (background_change_event != NULL);
	}
	thread_start_cb = start_cb;
	thread_attach_cb = attach_cb;
}

extern "C" void
orva_threads_install_cleanup (void (*func) (OrvaInternalThread *thread))
{
	orva_thread_cleanup_fn = func;
}

extern "C" void
orva_thread_set_manage_callback (OrvaThread *thread, OrvaThreadManageCallback func)
{
	thread->internal_thread->manage_callback = (gpointer) func;
}

extern "C" void
orva_threads_set_default_stacksize (guint32 stacksize)
{
	default_stacksize = stacksize;
}

extern "C" guint32
orva_threads_get_default_stacksize (void)
{
	return default_stacksize;
}

extern "C" void
orva_thread_new_init (intptr_t tid, gpointer stack_start, gpointer func)
{
	if (thread_start_cb)
		thread_start_cb (tid, stack_start, func);
}

// Creates the record's lock on first use. The returned section stays the same for the life of the
// field, as only a NULL is ever replaced here.
static WapiCriticalSection *
thread_synch_cs (OrvaInternalThread *thread)
{
	WapiCriticalSection *cs = (WapiCriticalSection *) __atomic_load_n (&thread->synch_cs, __ATOMIC_ACQUIRE);
	if (cs)
		return cs;
	WapiCriticalSection *mine = (WapiCriticalSection *) orvaeg_malloc0 (sizeof (WapiCriticalSection));
	InitializeCriticalSection (mine);
	gpointer expected = NULL;
	// Two threads may both find NULL and build a section. One exchange succeeds; the loser deletes
	// its own and takes the winner's from the field below, so both lock the same section.
	if (!__atomic_compare_exchange_n (&thread->synch_cs, &expected, (gpointer) mine, FALSE, __ATOMIC_ACQ_REL,
	            __ATOMIC_ACQUIRE)) {
		DeleteCriticalSection (mine);
		orvaeg_g_free (mine);
	}
	cs = (WapiCriticalSection *) thread->synch_cs;
	orvaeg_assert (thread->synch_cs);
	return cs;
}

extern "C" void
orva_thread_lock (OrvaInternalThread *thread)
{
	EnterCriticalSection (thread_synch_cs (thread));
}

extern "C" void
orva_thread_unlock (OrvaInternalThread *thread)
{
	LeaveCriticalSection (thread_synch_cs (thread));
}

extern "C" void
orva_thread_set_state (OrvaInternalThread *thread, guint32 state)
{
	orva_thread_lock (thread);
	// The update reads, changes and writes the whole word. Without the lock, two threads setting
	// different bits could lose one of them.
	thread->state |= state;
	orva_thread_unlock (thread);
}

extern "C" void
orva_thread_clr_state (OrvaInternalThread *thread, guint32 state)
{
	orva_thread_lock (thread);
	thread->state &= ~state;
	orva_thread_unlock (thread);
}

extern "C" gboolean
orva_thread_test_state (OrvaInternalThread *thread, guint32 test)
{
	orva_thread_lock (thread);
	// True if at least one of the tested bits is set, not only if all are. The answer can be out
	// of date as soon as the lock is released.
	gboolean ret = (thread->state & test) != 0;
	orva_thread_unlock (thread);
	return ret;
}

extern "C" gboolean
orva_threads_is_shutting_down (void)
{
	return __atomic_load_n (&shutting_down, __ATOMIC_ACQUIRE);
}

extern "C" void
orva_threads_set_shutting_down (void)
{
	EnterCriticalSection (&threads_mutex);
	// The mutex lets exactly one caller see FALSE. That caller returns and carries on with the
	// shutdown; later callers go on to the code that ends their thread.
	if (!shutting_down) {
		__atomic_store_n (&shutting_down, TRUE, __ATOMIC_RELEASE);
		if (background_change_event)
			SetEvent (background_change_event);
		LeaveCriticalSection (&threads_mutex);
		return;
	}
	// Released before the thread's own lock is taken and before the thread ends, so an ending
	// thread does not leave the table locked.
	LeaveCriticalSection (&threads_mutex);
	/* Somebody else is shutting down: this thread ends here. */
	OrvaInternalThread *current = orva_thread_internal_current ();
	if (current) {
		orva_thread_lock (current);
		if (current->state &
		        (ThreadState_SuspendRequested | ThreadState_StopRequested | ThreadState_AbortRequested)) {
			orva_thread_unlock (current);
			if (orva_thread_execute_interruption)
				orva_thread_execute_interruption (current);
		} else {
			// Suspending all other threads skips records marked Stopped, so the exit does not ask
			// this thread to suspend.
			current->state |= ThreadState_Stopped;
			orva_thread_unlock (current);
		}
	}
	orva_domain_unset ();
	orva_thread_info_exit ();
}

extern "C" WapiHandle
orva_threads_background_change_event (void)
{
	return background_change_event;
}
