// toggle-refs.cpp: placeholder bodies until the toggle-reference work lands.
#include "toggle-refs.h"

extern "C" {
gboolean
is_class_finalization_aware (OrvaClass *klass)
{
	(void) klass;
	return FALSE;
}

void
object_queued_for_finalization (OrvaObject *object)
{
	(void) object;
}

void
tovik_framework_peer_lock (void)
{
}

void
tovik_framework_peer_unlock (void)
{
}

void
gc_enable_new_refcount (void)
{
}
}
