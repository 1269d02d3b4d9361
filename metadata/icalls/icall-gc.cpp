/*
 * icall-gc.cpp: the native side of System.GC that is not about finalization: collections, the
 * memory figure, and the ephemeron hooks (this collector keeps no ephemeron tables).
 */
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/icalls/icall-internals.h"

extern "C" {

void
ves_icall_System_GC_InternalCollect (gint32 generation)
{
	orva_gc_collect (generation);
}

gint64
ves_icall_System_GC_GetTotalMemory (OrvaBoolean force_collection)
{
	if (force_collection)
		orva_gc_collect (orva_gc_max_generation ());
	return orva_gc_get_used_size ();
}

/* The call itself keeps the reference alive on the caller's stack up to this point. */
void
ves_icall_System_GC_KeepAlive (OrvaObject *obj)
{
	(void) obj;
}

OrvaObject *
ves_icall_System_GC_get_ephemeron_tombstone (void)
{
	return orva_domain_get ()->ephemeron_tombstone;
}

void
ves_icall_System_GC_register_ephemeron_array (OrvaArray *array)
{
	(void) array;
}

} /* extern "C" */
