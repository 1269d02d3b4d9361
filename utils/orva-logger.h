/* The filtered trace log: a message is written when its level is at or below the current
 * level and its category is in the current mask (ORVA_LOG_LEVEL, ORVA_LOG_MASK). */
#ifndef ORVA_UTILS_LOGGER_H
#define ORVA_UTILS_LOGGER_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef enum {
	ORVA_TRACE_ASSEMBLY = 1 << 0,
	ORVA_TRACE_TYPE = 1 << 1,
	ORVA_TRACE_DLLIMPORT = 1 << 2,
	ORVA_TRACE_GC = 1 << 3,
	ORVA_TRACE_CONFIG = 1 << 4,
	ORVA_TRACE_AOT = 1 << 5,
	ORVA_TRACE_SECURITY = 1 << 6,
	ORVA_TRACE_ALL = ORVA_TRACE_ASSEMBLY | ORVA_TRACE_TYPE | ORVA_TRACE_DLLIMPORT | ORVA_TRACE_GC |
	        ORVA_TRACE_CONFIG | ORVA_TRACE_AOT | ORVA_TRACE_SECURITY,
} OrvaTraceMask;

void orva_trace (OrvaegLogLevel level, OrvaTraceMask mask, const char *format, ...) ORVAEG_PRINTF (3, 4);
void orva_tracev (OrvaegLogLevel level, OrvaTraceMask mask, const char *format, va_list args) ORVAEG_PRINTF (3, 0);
void orva_trace_message (OrvaTraceMask mask, const char *format, ...) ORVAEG_PRINTF (2, 3);
void orva_trace_warning (OrvaTraceMask mask, const char *format, ...) ORVAEG_PRINTF (2, 3);
/* Does not initialise: before the first trace call it answers from the initial values. */
gboolean orva_trace_is_traced (OrvaegLogLevel level, OrvaTraceMask mask);

void orva_trace_set_level (OrvaegLogLevel level);
void orva_trace_set_mask (OrvaTraceMask mask);
void orva_trace_set_level_string (const char *value);
void orva_trace_set_mask_string (const char *value);

void orva_trace_push (OrvaegLogLevel level, OrvaTraceMask mask);
void orva_trace_pop (void);
void orva_trace_cleanup (void);

ORVAEG_END_DECLS

#endif
