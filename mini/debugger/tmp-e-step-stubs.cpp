/* Temporary: the hooks name a breakpoint's method through this until they read the record. */
#include "mini/debugger/debugger-agent-internals.h"

OrvaMethod *
breakpoint_method (OrvaBreakpoint *bp)
{
	return bp->method;
}
