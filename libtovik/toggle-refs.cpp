// toggle-refs.cpp: the finalization callbacks of the collector glue and the framework-peer lock.
#include "toggle-refs.h"

#include <pthread.h>

#include "startup.h"
#include "metadata/types/class-internals.h"

namespace {

// Recursive: a thread that holds it may start a collection, whose events take it again.
pthread_mutex_t framework_peer_release_lock;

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

void
gc_enable_new_refcount (void)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init (&framework_peer_release_lock, &attr);
	pthread_mutexattr_destroy (&attr);
}
}
