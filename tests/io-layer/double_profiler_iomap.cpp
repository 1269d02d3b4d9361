// Test double of the profiler services that the path-portability search reports to.
#include "orvaeg/orvaeg.h"

extern "C" __attribute__ ((weak)) guint32
orva_profiler_get_events (void)
{
	return 0;
}

extern "C" __attribute__ ((weak)) void
orva_profiler_iomap (const gchar *, const gchar *, const gchar *)
{
}
