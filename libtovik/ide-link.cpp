// ide-link.cpp: the IDE connection's settings and the debugger start on the main thread. The
// connection itself is not made yet: the configuration thread returns at once and start-up does
// not wait for it.
#include "ide-link.h"

#include <stdlib.h>
#include <string.h>

#include "metadata/debug-profiler/orva-debug.h"
#include "mini/driver/jit-options.h"
#include "startup.h"

extern "C" {
int32_t halvorn_port = -1;
}

namespace {

// The pointer given is kept, not copied: start-up passes a word of argv.
const char *connection_mode = "default";

} // namespace

extern "C" {
void
tovik_set_halvorn_port (int port)
{
	halvorn_port = port;
}

void
tovik_set_connection_mode (const char *mode)
{
	connection_mode = mode;
}

const char *
tovik_get_connection_mode (void)
{
	return connection_mode;
}

void
tovik_configure_debugging (void)
{
}

void
tovik_start_debugging (void)
{
	if (!tovik_debug_mode)
		return;
	const char *trace = getenv ("ORVA_TRACE");
	if (trace != NULL && trace [0] != '\0') {
		const char prefix [] = "--trace=";
		if (strncmp (trace, prefix, sizeof (prefix) - 1) == 0)
			trace += sizeof (prefix) - 1;
		orva_jit_set_trace_options (trace);
	}
	orva_debug_init (ORVA_DEBUG_FORMAT_ORVA);
}

void
tovik_start_profiling (void)
{
}
}
