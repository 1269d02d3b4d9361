/* The collector's profiler events. No profiler can be attached yet, so nobody listens. */
#include "profiler.h"

extern "C" void
orva_profiler_gc_event (int event, int generation)
{
	(void) event;
	(void) generation;
}

extern "C" void
orva_profiler_gc_heap_resize (gint64 new_size)
{
	(void) new_size;
}

extern "C" void
orva_profiler_gc_handle (guint32 op, guint32 type, guint32 handle, OrvaObject *obj)
{
	(void) op;
	(void) type;
	(void) handle;
	(void) obj;
}
