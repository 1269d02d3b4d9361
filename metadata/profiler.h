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

typedef struct _OrvaObject OrvaObject;

/* Collector events (kinds 0 to 9), heap resizes and GC-handle creation (0) and destruction (1). */
void orva_profiler_gc_event(int event, int generation);

typedef struct _OrvaMethod OrvaMethod;
/* Calls into managed code from native code (event bit 0x10000). */
void orva_profiler_method_start_invoke(OrvaMethod *method);
void orva_profiler_method_end_invoke(OrvaMethod *method);
void orva_profiler_gc_heap_resize(gint64 new_size);
void orva_profiler_gc_handle(guint32 op, guint32 type, guint32 handle, OrvaObject *obj);

ORVAEG_END_DECLS

#endif
