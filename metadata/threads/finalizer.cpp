/*
 * finalizer.cpp: the runtime's half of finalization. Objects with a finalizer are registered
 * with the collector and in their domain's table; the collector only queues them when they die
 * and wakes the finalizer thread, a managed thread of the root domain named "Finalizer", which
 * runs their finalizers one by one in each object's domain. The thread also joins exited native
 * threads, and answers GC.WaitForPendingFinalizers when a pass ends with nothing more to do.
 * Here: registration, running one finalizer and the internal calls of System.GC.
 */
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/types/marshal-hooks.h"
#include "metadata/runtime/appdomain.h"

extern OrvaSemaphore finalizer_sem;

/* The finalizer thread's record; null when the collector is disabled or after shutdown. The
 * thread itself, its start and its stop are in finalizer-thread.cpp. */
OrvaInternalThread *gc_thread;
WapiHandle pending_done_event;
/* Passes of the finalizer loop that waiters asked for, the last request a finished pass served,
 * and whether the loop ended; under finalizer_mutex, with the resets and sets of
 * pending_done_event. */
guint32 finalizer_passes_requested;
guint32 finalizer_passes_served;
gboolean finalizer_loop_ended;
volatile gboolean suspend_finalizers;
/* Set once the root domain's finalization (process shutdown) was asked for; never cleared. */
volatile gboolean finalizing_root_domain;

extern WapiCriticalSection finalizer_mutex;
/* Pool threads' records met while the root domain is finalized: they wait for the pool to be
 * shut down. Guarded by finalizer_mutex; a collector root from the first use. */
static OrvaMList *threads_to_finalize;
static gboolean threads_to_finalize_rooted;

#pragma weak orva_domain_is_unloading
/* Weak: programs that link the collector without runtime invoke (and its object model) must not
 * pull it in through this check. */
#pragma weak orva_runtime_get_no_exec

extern "C" gboolean
orva_gc_is_finalizer_internal_thread (OrvaInternalThread *thread)
{
	return thread && thread == gc_thread;
}

extern "C" gboolean
orva_gc_is_finalizer_thread (OrvaThread *thread)
{
	return thread && orva_gc_is_finalizer_internal_thread (thread->internal_thread);
}

/* Long-lived objects (the thread objects): this collector has no older generation, so they are
 * ordinary objects. */
extern "C" OrvaObject *
orva_gc_alloc_mature (OrvaVTable *vtable)
{
	return orva_object_new_specific (vtable);
}

/* The collector registration and the domain's table entry change together, so the table tells
 * a finalizer that is still due from one that ran or was suppressed. */
static void
object_register_finalizer (OrvaObject *obj, OrvaGCFinalizerCallback callback)
{
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	OrvaDomain *domain = obj->vtable->domain;
	/* The domain's finalization would never end if its finalizers could register again. */
	if (callback && orva_domain_is_unloading && orva_domain_is_unloading (domain))
		return;
	EnterCriticalSection (&domain->finalizable_objects_lock);
	if (callback)
		orvaeg_g_hash_table_insert (domain->finalizable_objects, obj, obj);
	else
		orvaeg_g_hash_table_remove (domain->finalizable_objects, obj);
	LeaveCriticalSection (&domain->finalizable_objects_lock);
	orva_gc_register_for_finalization (obj, callback);
}

extern "C" void
orva_object_register_finalizer (OrvaObject *obj)
{
	object_register_finalizer (obj, orva_gc_run_finalize);
}

/* Runs the managed finalizer; installed by the finalizer thread's start, so that objects are
 * only registered until a thread exists to finalize them. */
extern "C" {
void (*orva_gc_finalizer_invoke) (OrvaObject *obj);
}

extern "C" void
orva_gc_run_finalize (void *obj, void *data)
{
	(void) data;
	OrvaObject *o = (OrvaObject *) obj;
	OrvaDomain *caller_domain = orva_domain_get ();
	if (suspend_finalizers)
		return;

	OrvaDomain *domain = o->vtable->domain;
	EnterCriticalSection (&domain->finalizable_objects_lock);
	gboolean due = orvaeg_g_hash_table_lookup_extended (domain->finalizable_objects, o, NULL, NULL);
	LeaveCriticalSection (&domain->finalizable_objects_lock);
	if (!due)
		return;
	object_register_finalizer (o, NULL);

	OrvaClass *klass = o->vtable->klass;
	if (klass == orva_defaults.internal_thread_class) {
		OrvaInternalThread *t = (OrvaInternalThread *) o;
		/* The finalizer thread never finalizes its own record. */
		if (t == gc_thread)
			return;
		if (t->threadpool_thread && finalizing_root_domain) {
			EnterCriticalSection (&finalizer_mutex);
			if (!threads_to_finalize_rooted) {
				orva_gc_register_root ((char *) &threads_to_finalize, sizeof (threads_to_finalize), NULL);
				threads_to_finalize_rooted = TRUE;
			}
			threads_to_finalize = orva_mlist_append (threads_to_finalize, o);
			LeaveCriticalSection (&finalizer_mutex);
			return;
		}
	}
	if (finalizing_root_domain && klass->image == orva_defaults.corlib && !strcmp (klass->name, "DynamicMethod"))
		return;
	if (orva_runtime_get_no_exec && orva_runtime_get_no_exec ())
		return;

	orva_domain_set_internal (domain);
	/* A delegate's registration only frees its native thunk; it has no managed finalizer. */
	if (klass->parent == orva_defaults.multicastdelegate_class || klass == orva_defaults.multicastdelegate_class ||
	        klass == orva_defaults.delegate_class) {
		if (((OrvaDelegate *) o)->native_ftnptr && orva_marshal_hooks.delegate_free_ftnptr)
			orva_marshal_hooks.delegate_free_ftnptr (o);
	} else if (orva_gc_finalizer_invoke) {
		orva_gc_finalizer_invoke (o);
	}
	orva_domain_set_internal (caller_domain);
}

/* After the pool is shut down at process end, its threads' records are finalized in order. */
extern "C" void
orva_gc_finalize_threadpool_threads (void)
{
	for (;;) {
		EnterCriticalSection (&finalizer_mutex);
		OrvaMList *first = threads_to_finalize;
		OrvaInternalThread *t = first ? (OrvaInternalThread *) orva_mlist_get_data (first) : NULL;
		if (first)
			threads_to_finalize = orva_mlist_remove_item (threads_to_finalize, first);
		LeaveCriticalSection (&finalizer_mutex);
		if (!first)
			return;
		t->threadpool_thread = FALSE;
		orva_object_register_finalizer ((OrvaObject *) t);
		orva_gc_run_finalize (t, NULL);
	}
}

/* ---- the internal calls of System.GC ---- */

extern "C" void
ves_icall_System_GC_SuppressFinalize (OrvaObject *obj)
{
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	OrvaClass *klass = obj->vtable->klass;
	/* A delegate stays registered so that its native thunk is freed when it dies. */
	if (klass->parent == orva_defaults.multicastdelegate_class)
		return;
	object_register_finalizer (obj, NULL);
}

extern "C" void
ves_icall_System_GC_ReRegisterForFinalize (OrvaObject *obj)
{
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	object_register_finalizer (obj, orva_gc_run_finalize);
}

/* Waits for a whole pass of the finalizer loop that starts after this call. The queue being empty
 * proves nothing: the collector wakes the finalizer thread as it queues, and a pass may have
 * taken the finalizers off the queue and still be running them. The one thread ends a pass
 * before it starts the next, so the pass waited for runs after those. */
extern "C" void
ves_icall_System_GC_WaitForPendingFinalizers (void)
{
	if (!gc_thread || orva_thread_internal_current () == gc_thread)
		return;
	EnterCriticalSection (&finalizer_mutex);
	guint32 want = ++finalizer_passes_requested;
	LeaveCriticalSection (&finalizer_mutex);
	orva_gc_finalize_notify ();
	for (;;) {
		EnterCriticalSection (&finalizer_mutex);
		gboolean done = finalizer_loop_ended || (gint32) (finalizer_passes_served - want) >= 0;
		if (!done)
			ResetEvent (pending_done_event);
		LeaveCriticalSection (&finalizer_mutex);
		if (done)
			return;
		WaitForSingleObjectEx (pending_done_event, INFINITE, TRUE);
	}
}
