/* Profiler events that the loader raises (the profiler interface itself lives elsewhere). */
#ifndef ORVA_METADATA_PROFILER_H
#define ORVA_METADATA_PROFILER_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaImage OrvaImage;

enum {
    ORVA_PROFILE_START_LOAD = 0,
    ORVA_PROFILE_START_UNLOAD = 2,
    ORVA_PROFILE_END_UNLOAD = 3
};

enum {
    ORVA_PROFILE_OK = 0,
    ORVA_PROFILE_FAILED = 1
};

void orva_profiler_module_event(OrvaImage *image, int code);
void orva_profiler_module_loaded(OrvaImage *image, int result);

ORVAEG_END_DECLS

#endif
