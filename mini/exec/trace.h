/*
 * trace.h: call tracing. A trace expression selects methods (a line per call entered and left,
 * with arguments and result) and exception classes (a thread dump per throw). The JIT asks
 * orva_trace_eval when it compiles a method and then calls the enter and leave hooks from the
 * method's prolog and epilog.
 */
#ifndef ORVA_MINI_TRACE_H
#define ORVA_MINI_TRACE_H

#include "orvaeg/orvaeg.h"

typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaAssembly OrvaAssembly;

ORVAEG_BEGIN_DECLS

/* Parses a trace expression and makes it the process's filter; "" traces everything. Answers the
 * filter, or NULL (the earlier filter stays) after logging the syntax error. */
gpointer orva_trace_parse_options (const char *options);
/* Whether calls of the method are traced. */
gboolean orva_trace_eval (OrvaMethod *method);
/* Whether throws of the class print a thread dump ("E:" terms only). */
gboolean orva_trace_eval_exception (OrvaClass *klass);
/* The main assembly that the term "program" stands for. */
void orva_trace_set_assembly (OrvaAssembly *assembly);
/* The hooks a traced method's prolog and epilog call: the frame pointer (NULL when unknown), and
 * the return value as the epilog saved it (a 32-bit word, a 64-bit pair, a double or the
 * address of a returned structure). */
void orva_trace_enter_method (OrvaMethod *method, char *ebp);
void orva_trace_leave_method (OrvaMethod *method, ...);
/* Switching tracing on and off at run time (SIGUSR2); never on without a filter. */
gboolean orva_trace_is_enabled (void);
void orva_trace_enable (gboolean enable);

ORVAEG_END_DECLS

#endif
