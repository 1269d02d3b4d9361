/*
 * trace.h: call tracing (a line per managed call entered and left, for the methods a filter
 * selects). The filter parser is not built yet, so tracing is never on: parsing any filter
 * answers NULL ("invalid"), and no method is traced.
 */
#ifndef ORVA_MINI_TRACE_H
#define ORVA_MINI_TRACE_H

#include "orvaeg/orvaeg.h"

typedef struct _OrvaMethod OrvaMethod;

ORVAEG_BEGIN_DECLS

/* The parsed filter of the trace options, or NULL when they are invalid. */
gpointer orva_trace_parse_options (const char *options);
/* Whether the filter selects the method (the prolog then calls the enter and leave hooks). */
gboolean orva_trace_eval (OrvaMethod *method);
/* The hooks a traced method's prolog and epilog call. */
void orva_trace_enter_method (OrvaMethod *method, char *ebp);
void orva_trace_leave_method (OrvaMethod *method, ...);
/* Switching tracing on and off at run time (SIGUSR2). */
gboolean orva_trace_is_enabled (void);
void orva_trace_enable (gboolean enable);

ORVAEG_END_DECLS

#endif
