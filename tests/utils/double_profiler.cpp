// Test double of the profiler interface's code-chunk events.
#include "double_profiler.h"

#include "metadata/debug-profiler/profiler.h"
#include "utils/profiler-hooks.h"

// Appends code-chunk events to a shared list in call order; the two recorders reach the profiler
// only after the install function hands them over.
std::vector<ProfilerChunkEvent> profiler_chunk_events;

extern "C" void
orva_profiler_code_chunk_new (gpointer chunk, int size)
{
	profiler_chunk_events.push_back ({ true, chunk, size });
}

extern "C" void
orva_profiler_code_chunk_destroy (gpointer chunk)
{
	// No size arrives with a destroy event, so zero is stored.
	profiler_chunk_events.push_back ({ false, chunk, 0 });
}

void
double_profiler_install_hooks ()
{
	OrvaProfilerHooks hooks = {};
	hooks.code_chunk_new = orva_profiler_code_chunk_new;
	hooks.code_chunk_destroy = orva_profiler_code_chunk_destroy;
	orva_profiler_install_hooks (&hooks);
}
