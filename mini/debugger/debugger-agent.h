/*
 * debugger-agent.h: the managed debugger's agent. The agent is not built yet: nothing attaches,
 * and a user break (Debugger.Break, the break opcode) stops only a native debugger that traces
 * the process. Method-entry breakpoints of --break live with the JIT's debug information.
 */
#ifndef ORVA_MINI_DEBUGGER_AGENT_H
#define ORVA_MINI_DEBUGGER_AGENT_H

#include "orvaeg/orvaeg.h"

typedef struct _OrvaMethod OrvaMethod;

ORVAEG_BEGIN_DECLS

void orva_debugger_agent_init (void);
void orva_debugger_agent_parse_options (char *options);
/* The helper a user break calls. */
void orva_debugger_agent_user_break (void);
/* The id of the first --break description that matches the method (the front end compiles a
 * break in at its entry), 0 when none. */
int orva_debugger_method_has_breakpoint (OrvaMethod *method);
/* Adds a --break method description: its id (1, 2, ...), or 0 when the text does not parse,
 * which uses no id. */
int orva_debugger_insert_breakpoint (const char *method_name, gboolean include_namespace);

ORVAEG_END_DECLS

#endif
