/* Temporary: definitions the other branches provide; deleted when their merge lands. */
#include "mini/debugger/debugger-agent-internals.h"

gboolean
ss_breakpoint_hop (OrvaEventRequest *, OrvaDebuggerTlsData *, OrvaMethod *, OrvaJitInfo *, SeqPoint *,
        OrvaSeqPointInfo *, OrvaContext *)
{
	return FALSE;
}
