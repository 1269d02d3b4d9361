/*
 * tmp-e-events-stubs.cpp: stand-ins for the breakpoint and step functions until those files are
 * merged; deleted then.
 */
#include "mini/debugger/debugger-agent-internals.h"

OrvaMethod *
breakpoint_method (OrvaBreakpoint *)
{
	return NULL;
}

ErrorCode
ss_create (OrvaInternalThread *, int, int, OrvaEventRequest *)
{
	return ERR_UNSUPPORTED;
}

void
ss_destroy (OrvaSingleStepReq *)
{}

void
ss_clear_for_assembly (OrvaSingleStepReq *, OrvaAssembly *)
{}

void
ss_runtime_invoke_returned (gpointer)
{}
