/*
 * debugger-agent-invoke.cpp: methods invoked for the client on a suspended thread, and aborting them.
 */
#include "mini/debugger/debugger-agent-internals.h"

ErrorCode
vm_invoke_commands (int, int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}
