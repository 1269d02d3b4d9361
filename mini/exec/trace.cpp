/*
 * trace.cpp: call tracing, inert until the filter parser is built: no filter parses, so no
 * method's prolog calls the hooks.
 */
#include "mini/exec/trace.h"

extern "C" gpointer
orva_trace_parse_options (const char *)
{
	return NULL;
}
/* The filter and the hooks are weak: the prolog tests trace methods of their choice. */
extern "C" __attribute__ ((weak)) gboolean
orva_trace_eval (OrvaMethod *)
{
	return FALSE;
}
extern "C" __attribute__ ((weak)) void
orva_trace_enter_method (OrvaMethod *, char *)
{}
extern "C" __attribute__ ((weak)) void
orva_trace_leave_method (OrvaMethod *, ...)
{}
extern "C" gboolean
orva_trace_is_enabled (void)
{
	return FALSE;
}
extern "C" void
orva_trace_enable (gboolean)
{}
