/* The registry's lookup of a method's local names and scopes, in the reader's records. */
#ifndef ORVA_METADATA_ORVA_DEBUG_LOCALS_H
#define ORVA_METADATA_ORVA_DEBUG_LOCALS_H

#include "metadata/debug-profiler/debug-orva-symfile.h"

ORVAEG_BEGIN_DECLS

/* NULL without a loaded symbol file for the method; freed with orva_debug_symfile_free_locals. */
OrvaDebugLocalsInfo *orva_debug_lookup_locals (OrvaMethod *method);

ORVAEG_END_DECLS

#endif
