/* A profiler module started by name: it installs a profiler and tells the test program which
 * description it was started with. */
#include <stddef.h>

typedef struct _OrvaProfiler OrvaProfiler;
void orva_profiler_install (OrvaProfiler *prof, void (*shutdown_callback) (OrvaProfiler *));
void profiler_test_module_started (const char *desc);

static int module_data;

void
orva_profiler_startup (const char *desc)
{
	orva_profiler_install ((OrvaProfiler *) &module_data, NULL);
	profiler_test_module_started (desc);
}
