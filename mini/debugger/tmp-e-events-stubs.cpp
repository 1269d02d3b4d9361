/*
 * tmp-e-events-stubs.cpp: stand-ins for the step functions until that file is merged; deleted
 * then.
 */
#include "mini/debugger/debugger-agent-internals.h"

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
