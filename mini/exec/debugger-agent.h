/*
 * debugger-agent.h: the managed debugger's agent. The agent is not built yet: nothing attaches,
 * no breakpoint is set, and a user break (Debugger.Break, the break opcode) stops only a native
 * debugger that traces the process.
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
/* Whether the method has a breakpoint the front end must compile in (nonzero) or not. */
int orva_debugger_method_has_breakpoint (OrvaMethod *method);
/* Sets a breakpoint on the named method; FALSE when the name does not parse. */
gboolean orva_debugger_insert_breakpoint (const char *method_name, gboolean include_namespace);

ORVAEG_END_DECLS

#endif
