// toggle-refs.cpp: the finalization callbacks of the collector glue, the framework-peer lock and
// the toggle references that let the native retain count decide whether a framework peer is held
// strongly or weakly.
#include "toggle-refs.h"

#include <pthread.h>

#include "startup.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/class-internals.h"
#include "platform/objc/runtime.h"

namespace {

// Recursive: a thread that holds it may start a collection, whose events take it again.
pthread_mutex_t framework_peer_release_lock;

// Set on the collecting thread from the collection's start until it gives the lock back.
__thread bool collection_holds_peer_lock;

} // namespace

extern "C" {
gboolean
is_class_finalization_aware (OrvaClass *klass)
{
	// Classes whose run-time type is built before the binding is open (the core library's)
	// cannot derive from its NSObject.
	if (tovik_nsobject_class == NULL)
		return FALSE;
	return klass == tovik_nsobject_class || orva_class_is_assignable_from (tovik_nsobject_class, klass);
}

void
object_queued_for_finalization (OrvaObject *object)
{
	if (tovik_nsobject_flags_field == NULL)
		return;
	((guint8 *) object) [tovik_nsobject_flags_field->offset] |= TOVIK_NSOBJECT_FLAG_IN_FINALIZER_QUEUE;
}

void
tovik_framework_peer_lock (void)
{
	if (tovik_new_refcount)
		pthread_mutex_lock (&framework_peer_release_lock);
}

void
tovik_framework_peer_unlock (void)
{
	if (tovik_new_refcount)
		pthread_mutex_unlock (&framework_peer_release_lock);
}

// Runs on the collecting thread with the world running and the peer lock held: it neither
// allocates nor messages an object whose peer has let it go (Dispose clears handle first).
OrvaToggleRefStatus
gc_toggleref_callback (OrvaObject *object)
{
	id handle = *(id *) ((guint8 *) object + tovik_nsobject_handle_field->offset);
	if (handle == nil)
		return ORVA_TOGGLE_REF_DROP;
	NSUInteger count = STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (handle, sel_registerName ("retainCount"));
	return count == 1 ? ORVA_TOGGLE_REF_WEAK : ORVA_TOGGLE_REF_STRONG;
}

void
gc_register_toggleref (OrvaObject *object)
{
	orva_gc_toggleref_add (object, TRUE);
}

// The collector decides the toggle references after the start event and before the world-stop
// event, so the lock is taken at the start. A collection that never restarts the world gives it
// back at its end.
void
gc_event_callback (OrvaProfiler *prof, int event, int generation)
{
	(void) prof;
	(void) generation;
	switch (event) {
	case 0:
		pthread_mutex_lock (&framework_peer_release_lock);
		collection_holds_peer_lock = true;
		break;
	case 5:
	case 9:
		if (collection_holds_peer_lock) {
			collection_holds_peer_lock = false;
			pthread_mutex_unlock (&framework_peer_release_lock);
		}
		break;
	default:
		break;
	}
}

void
gc_enable_new_refcount (void)
{
	// Once: a second profiler would take the lock twice per collection and give it back once.
	static bool enabled;
	if (enabled)
		return;
	enabled = true;

	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init (&framework_peer_release_lock, &attr);
	pthread_mutexattr_destroy (&attr);

	OrvaProfiler *data = (OrvaProfiler *) orvaeg_malloc0 (4);
	orva_gc_toggleref_register_callback (gc_toggleref_callback);
	orva_add_internal_call (tovik_use_new_assemblies ? "Foundation.NSObject::RegisterToggleRef"
	                                                 : "Tovik.Foundation.NSObject::RegisterToggleRef",
	        (gconstpointer) gc_register_toggleref);
	orva_profiler_install (data, NULL);
	orva_profiler_install_gc (gc_event_callback, NULL);
	orva_profiler_set_events (ORVA_PROFILE_GC);
}
}
