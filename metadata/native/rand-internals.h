/* Test-only control of the random-byte source (rand.cpp). */
#ifndef ORVA_METADATA_RAND_INTERNALS_H
#define ORVA_METADATA_RAND_INTERNALS_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

/* Points the two device names that RngOpen tries at other paths (NULL: the system's own) and
 * forgets the source chosen so far, closing a device opened earlier, so that the next RngOpen
 * chooses again. For tests only: no managed caller may hold a handle across this call. */
void orva_rand_set_device_names (const char *primary, const char *secondary);

ORVAEG_END_DECLS

#endif
