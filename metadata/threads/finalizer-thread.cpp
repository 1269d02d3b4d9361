/*
 * finalizer-thread.cpp: the finalizer thread, its loop, its start at runtime start and its stop
 * at runtime clean-up, and the finalization of every object of a domain that goes away. Besides
 * the finalizers the collector queued, each pass of the loop prints a requested thread dump,
 * starts the attach agent when SIGQUIT asked for it, serves the oldest domain-finalization request, joins exited native threads and processes the
 * reference queues.
 */
#include "metadata/gc/gc-services.h"
#include "thread-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/native/console-unix.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/threads/attach.h"
#include "metadata/threads/reference-queue.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/threadpool.h"

/* The thread pool, the thread dump and the reference queues are reached weakly: programs that
 * link the finalizer thread with doubles of the object model pull none of them in. */
#pragma weak orva_thread_pool_cleanup
#pragma weak orva_threads_perform_thread_dump
#pragma weak orva_gc_reference_queues_process_all
#pragma weak orva_gc_reference_queues_clear_for_domain
#pragma weak orva_gc_reference_queues_shutdown

extern OrvaSemaphore finalizer_sem;
extern OrvaInternalThread *gc_thread;
extern WapiHandle pending_done_event;
extern guint32 finalizer_passes_requested;
extern guint32 finalizer_passes_served;
extern gboolean finalizer_loop_ended;
extern volatile gboolean suspend_finalizers;

extern "C" void (*orva_gc_finalizer_invoke) (OrvaObject *obj);

extern WapiCriticalSection finalizer_mutex;
extern volatile gboolean finalizing_root_domain;

static WapiHandle shutdown_event;
static volatile gboolean finished;
static gboolean finalizer_roots_registered;
/* Set when the finalizer thread did not end in time at shutdown: it may still be running. */
static gboolean finalizer_abandoned;

/* A domain waiting for its objects to be finalized; the requester allocates it and waits on the
 * event, the finalizer thread sets the event and frees the request. */
typedef struct {
	OrvaDomain *domain;
	WapiHandle done;
} DomainFinalizationRequest;

/* Oldest first; guarded by finalizer_mutex. */
static OrvaegSList *domains_to_finalize;

/* The most derived Finalize the object's class has. */
static OrvaMethod *
find_finalizer (OrvaClass *klass)
{
	for (OrvaClass *k = klass; k; k = k->parent) {
		OrvaMethod *m = orva_class_get_method_from_name (k, "Finalize", 0);
		if (m)
			return m;
	}
	return NULL;
}

/* Runs on the finalizer thread, already in the object's domain. An exception a finalizer throws
 * ends that finalizer only. */
static void
invoke_finalizer (OrvaObject *obj)
{
	if (orva_runtime_get_no_exec ())
		return;
	OrvaMethod *finalize = find_finalizer (obj->vtable->klass);
	if (!finalize)
		return;
	orva_runtime_class_init (obj->vtable);
	OrvaObject *exc = NULL;
	orva_runtime_invoke (finalize, obj, NULL, &exc);
}

/* The objects still registered in the domain, copied out so that their finalizers run without
 * the table's lock. */
static OrvaegPtrArray *
collect_objects (OrvaDomain *domain)
{
	OrvaegPtrArray *objs = orvaeg_g_ptr_array_new ();
	EnterCriticalSection (&domain->finalizable_objects_lock);
	OrvaegHashTableIter iter;
	gpointer key;
	orvaeg_g_hash_table_iter_init (&iter, domain->finalizable_objects);
	while (orvaeg_g_hash_table_iter_next (&iter, &key, NULL))
		orvaeg_g_ptr_array_add (objs, key);
	LeaveCriticalSection (&domain->finalizable_objects_lock);
	return objs;
}

static gboolean
domain_table_empty (OrvaDomain *domain)
{
	EnterCriticalSection (&domain->finalizable_objects_lock);
	gboolean empty = orvaeg_g_hash_table_size (domain->finalizable_objects) == 0;
	LeaveCriticalSection (&domain->finalizable_objects_lock);
	return empty;
}

static void
finalize_domain_objects (DomainFinalizationRequest *req)
{
	OrvaDomain *domain = req->domain;
	orva_gc_invoke_finalizers ();
	/* A finalizer may register new objects of the domain: repeat until none is left. */
	while (!domain_table_empty (domain)) {
		OrvaegPtrArray *objs = collect_objects (domain);
		for (guint i = 0; i < objs->len; i++)
			orva_gc_run_finalize (objs->pdata [i], NULL);
		orvaeg_g_ptr_array_free (objs, TRUE);
		if (suspend_finalizers)
			break;
	}
	if (orva_gc_reference_queues_clear_for_domain)
		orva_gc_reference_queues_clear_for_domain (domain);
	SetEvent (req->done);
	orvaeg_g_free (req);
}

static DomainFinalizationRequest *
take_domain_request (void)
{
	DomainFinalizationRequest *req = NULL;
	EnterCriticalSection (&finalizer_mutex);
	if (domains_to_finalize) {
		OrvaegSList *first = domains_to_finalize;
		req = (DomainFinalizationRequest *) first->data;
		domains_to_finalize = first->next;
		orvaeg_g_slist_free_1 (first);
	}
	LeaveCriticalSection (&finalizer_mutex);
	return req;
}

static void
finalizer_thread (gpointer unused)
{
	(void) unused;
	gboolean wait = TRUE;
	while (!finished) {
		orvaeg_assert (orva_domain_get () == orva_get_root_domain ());
		if (wait) {
			/* Every collection interrupts the wait with its suspend signal. */
			while (orva_sem_wait (&finalizer_sem, TRUE) != 0)
				;
		}
		/* The waiters that asked before this point are served by this pass. */
		EnterCriticalSection (&finalizer_mutex);
		guint32 serving = finalizer_passes_requested;
		LeaveCriticalSection (&finalizer_mutex);
		if (orva_threads_perform_thread_dump)
			orva_threads_perform_thread_dump ();
		orva_console_handle_async_ops ();
		orva_attach_maybe_start ();
		/* One domain per pass. */
		DomainFinalizationRequest *req = take_domain_request ();
		if (req)
			finalize_domain_objects (req);
		orva_gc_invoke_finalizers ();
		orva_threads_join_threads ();
		if (orva_gc_reference_queues_process_all)
			orva_gc_reference_queues_process_all ();
		EnterCriticalSection (&finalizer_mutex);
		finalizer_passes_served = serving;
		SetEvent (pending_done_event);
		LeaveCriticalSection (&finalizer_mutex);
		/* Another wake-up pending: go round again at once. */
		wait = orva_sem_timedwait (&finalizer_sem, 0, FALSE) != 0;
	}
	EnterCriticalSection (&finalizer_mutex);
	finalizer_loop_ended = TRUE;
	SetEvent (pending_done_event);
	LeaveCriticalSection (&finalizer_mutex);
	SetEvent (shutdown_event);
}

extern "C" void
orva_gc_finalizer_thread_start (void)
{
	if (orva_gc_is_disabled () || gc_thread)
		return;
	if (!finalizer_roots_registered) {
		orva_gc_register_root ((char *) &gc_thread, sizeof (gc_thread), NULL);
		finalizer_roots_registered = TRUE;
	}
	orva_gc_finalizer_invoke = invoke_finalizer;
	pending_done_event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	shutdown_event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	if (!pending_done_event || !shutdown_event)
		orvaeg_error ("should not be reached");
	gc_thread = orva_thread_create_internal (orva_domain_get (), (gpointer) finalizer_thread, NULL, FALSE, 0);
	if (gc_thread)
		orva_thread_set_name_internal (gc_thread, orva_string_new (orva_domain_get (), "Finalizer"), FALSE);
}

extern "C" void
orva_gc_finalizer_thread_stop (void)
{
	if (!gc_thread)
		return;
	ResetEvent (shutdown_event);
	finished = TRUE;
	if (orva_thread_internal_current () != gc_thread) {
		gsize tid = (gsize) gc_thread->tid;
		WapiHandle handle = gc_thread->handle;
		orva_gc_finalize_notify ();
		guint32 ret = WaitForSingleObjectEx (shutdown_event, 2000, FALSE);
		if (ret == WAIT_TIMEOUT) {
			/* A finalizer that does not return: run no more, and leave the thread behind. */
			suspend_finalizers = TRUE;
			ret = WaitForSingleObjectEx (handle, 100, TRUE);
			if (ret == WAIT_TIMEOUT) {
				orvaeg_warning ("Shutting down finalizer thread timed out.");
				finalizer_abandoned = TRUE;
			}
		}
		if (ret != WAIT_TIMEOUT) {
			ret = WaitForSingleObjectEx (handle, INFINITE, FALSE);
			orvaeg_assert (ret == WAIT_OBJECT_0);
			orva_thread_join ((gpointer) tid);
		}
	}
	gc_thread = NULL;
}

/* TRUE once clean-up has left a finalizer thread behind that may still be running. */
extern "C" gboolean
orva_gc_finalizer_thread_abandoned (void)
{
	return finalizer_abandoned;
}

extern "C" gboolean
orva_gc_finalizer_stopped_in_time (void)
{
	return !suspend_finalizers;
}

/* Runtime clean-up stops the finalizer thread; the process ends soon after, so a thread that
 * does not stop in time is left behind. */
extern "C" void
orva_gc_cleanup (void)
{
	orva_gc_finalizer_thread_stop ();
	/* A finalizer thread left behind may be walking the queues itself: draining them here too
	 * would call back and free entries twice. */
	if (!finalizer_abandoned && orva_gc_reference_queues_shutdown)
		orva_gc_reference_queues_shutdown ();
}

/* ---- domain finalization ---- */

extern "C" gboolean
orva_domain_finalize (OrvaDomain *domain, guint32 timeout)
{
	if (gc_thread && orva_thread_internal_current () == gc_thread)
		return FALSE;
	/* No finalizer thread (collector disabled, or not started): nothing would serve the
	 * request. */
	if (orva_gc_is_disabled () || !gc_thread)
		return TRUE;

	orva_gc_collect (orva_gc_max_generation ());

	WapiHandle done = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	if (!done)
		return FALSE;
	DomainFinalizationRequest *req = (DomainFinalizationRequest *) orvaeg_malloc0 (sizeof (DomainFinalizationRequest));
	req->domain = domain;
	req->done = done;
	if (domain == orva_get_root_domain ())
		finalizing_root_domain = TRUE;

	EnterCriticalSection (&finalizer_mutex);
	domains_to_finalize = orvaeg_g_slist_append (domains_to_finalize, req);
	LeaveCriticalSection (&finalizer_mutex);
	orva_gc_finalize_notify ();

	for (;;) {
		guint32 res = WaitForSingleObjectEx (done, timeout, TRUE);
		if (res == WAIT_TIMEOUT)
			/* The request stays queued; the finalizer thread still sets and frees it. */
			return FALSE;
		if (res == WAIT_IO_COMPLETION) {
			OrvaInternalThread *self = orva_thread_internal_current ();
			if (self && orva_thread_test_state (self, ThreadState_StopRequested | ThreadState_SuspendRequested))
				return FALSE;
			continue;
		}
		break;
	}
	CloseHandle (done);
	if (domain != orva_get_root_domain ())
		return TRUE;

	/* Pool threads' records are finalized only once the pool is down. */
	if (orva_thread_pool_cleanup)
		orva_thread_pool_cleanup ();
	orva_gc_finalize_threadpool_threads ();
	return TRUE;
}
