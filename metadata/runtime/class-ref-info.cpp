/*
 * class-ref-info.cpp: the builder object behind a class made by reflection emit, held through a
 * normal GC handle (kept apart from the Type objects, which test programs replace with doubles).
 */
#include "metadata/runtime/reflection-cache.h"

#include "metadata/gc/gc-services.h"

extern "C" void
orva_class_set_ref_info (OrvaClass *klass, OrvaObject *obj)
{
	klass->ref_info_handle = orva_gchandle_new (obj, FALSE);
	orvaeg_assert (klass->ref_info_handle != 0);
}

extern "C" OrvaObject *
orva_class_get_ref_info (OrvaClass *klass)
{
	return klass->ref_info_handle ? orva_gchandle_get_target (klass->ref_info_handle) : NULL;
}

extern "C" void
orva_class_free_ref_info (OrvaClass *klass)
{
	if (klass->ref_info_handle) {
		orva_gchandle_free (klass->ref_info_handle);
		klass->ref_info_handle = 0;
	}
}
