// A collector interface that reports a moving collector with precise stack marking (switchable
// off), keeps the callbacks given to it and records what it is asked to scan and mark. Also
// plain stand-ins for the domain memory and method names the map builder reaches.
#include <stdlib.h>
#include <string.h>

#include "gc_double.h"
#include "metadata/types/method-records.h"
#include "mini/exec/trampolines.h"
#include "mini/passes/live-ranges.h"
#include "metadata/runtime/domain.h"

GcDouble gc_double;

extern "C" gboolean
orva_gc_is_moving (void)
{
	return gc_double.moving;
}

extern "C" gboolean
orva_gc_precise_stack_mark_enabled (void)
{
	return gc_double.moving;
}

extern "C" void
orva_gc_set_gc_callbacks (void *callbacks)
{
	gc_double.callbacks = (OrvaGCCallbacks *) callbacks;
}

extern "C" FILE *
orva_gc_get_logfile (void)
{
	return NULL;
}

extern "C" void
orva_gc_conservatively_scan_area (void *start, void *end)
{
	gc_double.conservative.push_back ({ (guint8 *) start, (guint8 *) end });
}

extern "C" void *
orva_gc_scan_object (void *obj, void *)
{
	gc_double.marked.push_back (obj);
	return obj;
}

extern "C" gpointer
orva_domain_alloc0 (OrvaDomain *, guint size)
{
	return calloc (1, size);
}

extern "C" char *
orva_method_full_name (OrvaMethod *method, gboolean)
{
	return orvaeg_strdup (method->name);
}

/* The hand-made frames carry their call-site live ranges already: the liveness pass's own
 * reference analysis would need a whole compilation. */
extern "C" void
orva_analyze_liveness_gc (OrvaCompile *)
{
}

extern "C" OrvaDomain *
orva_domain_get (void)
{
	return gc_double.domain;
}

extern "C" OrvaJitTlsData *
orva_get_jit_tls (void)
{
	return gc_double.jit_tls;
}

/* Walks gc_double.walk: each frame's caller context is the next entry's ip and frame pointer. */
extern "C" gboolean
orva_find_jit_info_ext (OrvaDomain *, OrvaJitTlsData *, OrvaJitInfo *, OrvaContext *ctx,
        OrvaContext *new_ctx, char **, OrvaLMF **, gsize **,
        OrvaStackFrameInfo *frame)
{
	if (gc_double.walked >= gc_double.walk.size ())
		return FALSE;
	size_t k = gc_double.walked++;
	frame->type = FRAME_TYPE_MANAGED;
	frame->ji = gc_double.walk [k].ji;
	*new_ctx = *ctx;
	if (k + 1 < gc_double.walk.size ()) {
		new_ctx->eip = (uint32_t) (gsize) gc_double.walk [k + 1].ip;
		new_ctx->ebp = (uint32_t) (gsize) gc_double.walk [k + 1].fp;
	}
	return TRUE;
}
