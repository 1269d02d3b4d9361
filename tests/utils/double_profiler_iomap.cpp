// Test double of the profiler services used by the path-portability search.
#include "double_profiler_iomap.h"

#include "utils/profiler-hooks.h"

guint32 double_profiler_events;
std::vector<IomapEvent> double_iomap_events;

// Weak, so that a fuller profiler double or the real profiler takes precedence.
extern "C" __attribute__ ((weak)) guint32
orva_profiler_get_events (void)
{
	return double_profiler_events;
}

extern "C" __attribute__ ((weak)) void
orva_profiler_iomap (const gchar *report, const gchar *pathname,
        const gchar *new_pathname)
{
	double_iomap_events.push_back (
	        { report != nullptr, report ? report : "", pathname ? pathname : "", new_pathname ? new_pathname : "" });
}

void
double_profiler_iomap_install_hooks ()
{
	OrvaProfilerHooks hooks = {};
	hooks.get_events = orva_profiler_get_events;
	hooks.iomap = orva_profiler_iomap;
	orva_profiler_install_hooks (&hooks);
}
