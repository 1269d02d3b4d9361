/* Temporary: the exception hooks until the agent's exception events are merged in. */
#include "mini/debugger/debugger-agent-internals.h"

extern "C" void
orva_debugger_agent_handle_exception (OrvaObject *, OrvaContext *, OrvaContext *)
{}

extern "C" void
orva_debugger_agent_begin_exception_filter (OrvaObject *, OrvaContext *, OrvaContext *)
{}

extern "C" void
orva_debugger_agent_end_exception_filter (OrvaObject *, OrvaContext *, OrvaContext *)
{}
