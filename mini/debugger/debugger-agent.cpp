/*
 * debugger-agent.cpp: the agent's answers while there is no agent: nothing attached.
 */
#include <stdio.h>

#include "mini/debugger/debugger-agent.h"

extern "C" void
orva_debugger_agent_init (void)
{}
extern "C" void
orva_debugger_agent_parse_options (char *)
{}

/* A break stops a native debugger that traces the process; without one the trap would only
 * kill the program, so it does nothing. */
static bool
native_debugger_attached (void)
{
	FILE *f = fopen ("/proc/self/status", "r");
	if (!f)
		return false;
	char line [128];
	long tracer = 0;
	while (fgets (line, sizeof line, f))
		if (sscanf (line, "TracerPid: %ld", &tracer) == 1)
			break;
	fclose (f);
	return tracer != 0;
}

/* Weak: the front-end tests count the calls. */
extern "C" __attribute__ ((weak)) void
orva_debugger_agent_user_break (void)
{
	if (native_debugger_attached ())
		__asm__ volatile("int3");
}
