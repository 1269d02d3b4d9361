/* Profiler services used by the path-portability search: the installed profilers' event mask
 * and the IO-map event that reports a path found only through the portability rules. */
#ifndef ORVA_METADATA_PROFILER_IOMAP_H
#define ORVA_METADATA_PROFILER_IOMAP_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

/* Event-mask bits of orva_profiler_get_events. */
#define ORVA_PROFILE_METHOD_EVENTS 0x10000
#define ORVA_PROFILE_IOMAP_EVENTS 0x40000

/* OR of the event masks of the installed profilers; 0 without profilers. */
guint32 orva_profiler_get_events (void);

/* Hands the report (may be NULL), the requested and the found path to the IO-map callback of
 * every profiler that asked for IO-map events. The strings stay the caller's. */
void orva_profiler_iomap (const gchar *report, const gchar *pathname, const gchar *new_pathname);

ORVAEG_END_DECLS

#endif
