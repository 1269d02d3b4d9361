/* The profiler's hook record (profiler-hooks.h). */
#include "utils/profiler-hooks.h"

OrvaProfilerHooks orva_profiler_hooks;

extern "C" void
orva_profiler_install_hooks (const OrvaProfilerHooks *hooks)
{
	orva_profiler_hooks = *hooks;
}
