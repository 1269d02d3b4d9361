/*
 * object-fast.cpp: the allocation helpers generated code calls for newobj and box, and the
 * clearing of pointer-free blocks they share with the instance path. They skip the finalizer
 * test, the statistics and the profiler report; this file needs nothing but the collector.
 */
#include <string.h>

#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/types/class-internals.h"
#include "metadata/gc/gc-services.h"

/* Pointer-free blocks below this size are cleared word by word, larger ones with one memset. */
enum { CLEAR_BY_WORDS_LIMIT = 128 };

extern "C" void
orva_object_clear_after_header (OrvaObject *obj, gsize size)
{
	if (size >= CLEAR_BY_WORDS_LIMIT) {
		memset ((char *) obj + sizeof (OrvaObject), 0, size - sizeof (OrvaObject));
		return;
	}
	/* Instance sizes are whole words; a trailing partial word is cleared bytewise anyway. */
	gsize *p = (gsize *) ((char *) obj + sizeof (OrvaObject));
	gsize *end = (gsize *) ((char *) obj + (size & ~(sizeof (gsize) - 1)));
	while (p < end)
		*p++ = 0;
	memset (end, 0, size & (sizeof (gsize) - 1));
}

extern "C" OrvaObject *
orva_object_alloc_ptrfree_cleared (OrvaVTable *vtable, gsize size)
{
	OrvaObject *o = (OrvaObject *) orva_gc_alloc_ptrfree (size);
	o->vtable = vtable;
	o->synchronisation = NULL;
	orva_object_clear_after_header (o, size);
	return o;
}

/* ---- the helpers of generated code: no finalizer, no counter, no profiler ---- */

extern "C" OrvaObject *
orva_object_new_fast (OrvaVTable *vtable)
{
	return (OrvaObject *) orva_gc_alloc_typed ((gsize) vtable->klass->instance_size, vtable);
}

extern "C" OrvaObject *
orva_object_new_ptrfree (OrvaVTable *vtable)
{
	return orva_object_alloc_ptrfree_cleared (vtable, (gsize) vtable->klass->instance_size);
}

/* The caller fills the box at once, so only the header is written. */
extern "C" OrvaObject *
orva_object_new_ptrfree_box (OrvaVTable *vtable)
{
	OrvaObject *o = (OrvaObject *) orva_gc_alloc_ptrfree ((gsize) vtable->klass->instance_size);
	o->vtable = vtable;
	o->synchronisation = NULL;
	return o;
}
