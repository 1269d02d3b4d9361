/* Performance counters. The shared counters area comes later; until then the JIT and the
 * collector count into a zeroed process-local block. */
#include "metadata/orva-perfcounters.h"

extern "C" void
orva_perfcounters_init (void)
{
	if (!orva_perfcounters)
		orva_perfcounters = (OrvaPerfCounters *)orvaeg_malloc0 (sizeof (OrvaPerfCounters));
}
