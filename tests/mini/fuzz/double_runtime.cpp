// Runtime entry points the translator names, for the fuzz build, which links no runtime: it only
// takes the allocators' addresses (its doubles never choose the in-place path) and loads no
// image built at run time.
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/emit/reflection-dynamic.h"

gint32
orva_gc_thread_lists_offset (void)
{
	return 0;
}

void *
orva_gc_alloc_small (void *)
{
	return NULL;
}

OrvaObject *
orva_object_new_fast (OrvaVTable *)
{
	return NULL;
}

gboolean
orva_reflection_is_valid_dynamic_token (OrvaDynamicImage *, guint32)
{
	return TRUE;
}
