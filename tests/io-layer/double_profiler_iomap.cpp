// Test double of the profiler services that the path-portability search reports to: no
// profiler is listening.
#include "metadata/profiler-iomap.h"

extern "C" __attribute__((weak)) guint32 orva_profiler_get_events(void)
{
    return 0;
}

extern "C" __attribute__((weak)) void orva_profiler_iomap(const gchar *, const gchar *, const gchar *) {}
