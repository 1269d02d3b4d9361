/*
 * finalizer-thread.cpp: the finalizer thread, its loop, its start at runtime start and its stop
 * at runtime clean-up.
 */
#include "gc-services.h"
#include "thread-internals.h"
#include "domain.h"
#include "class-internals.h"
#include "class-setup.h"
#include "invoke.h"
#include "object.h"
#include "vtable.h"
#include "console-unix.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"

extern OrvaSemaphore finalizer_sem;
extern OrvaInternalThread *gc_thread;
extern WapiHandle pending_done_event;
extern volatile gboolean suspend_finalizers;

extern "C" void (*orva_gc_finalizer_invoke) (OrvaObject *obj);

static WapiHandle shutdown_event;
static volatile gboolean finished;
static gboolean finalizer_roots_registered;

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
		orva_console_handle_async_ops ();
		orva_gc_invoke_finalizers ();
		orva_threads_join_threads ();
		if (orva_sem_timedwait (&finalizer_sem, 0, FALSE) == 0) {
			/* Another wake-up is pending: go round again at once. */
			wait = FALSE;
		} else {
			SetEvent (pending_done_event);
			wait = TRUE;
		}
	}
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
			if (ret == WAIT_TIMEOUT)
				orvaeg_warning ("Shutting down finalizer thread timed out.");
		}
		if (ret != WAIT_TIMEOUT) {
			ret = WaitForSingleObjectEx (handle, INFINITE, FALSE);
			orvaeg_assert (ret == WAIT_OBJECT_0);
			orva_thread_join ((gpointer) tid);
		}
	}
	gc_thread = NULL;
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
}
