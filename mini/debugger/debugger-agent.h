/*
 * debugger-agent.h: the managed debugger's agent as the rest of the runtime sees it. Off unless
 * --debugger-agent= (or an embedder) gives it options; then it talks to one client over a
 * transport, and the runtime calls it at threads, domains, traps and exceptions.
 */
#ifndef ORVA_MINI_DEBUGGER_AGENT_H
#define ORVA_MINI_DEBUGGER_AGENT_H

#include "orvaeg/orvaeg.h"
#include "utils/orva-context.h"

typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaDomain OrvaDomain;
typedef struct _OrvaJitInfo OrvaJitInfo;
typedef struct _OrvaObject OrvaObject;

ORVAEG_BEGIN_DECLS

/* A transport: connect opens the connection (and handshakes, unless the embedder calls
 * orva_debugger_agent_transport_handshake itself); send is true when every byte went out; recv
 * returns fewer bytes than asked only at the end of the stream or on an error. */
typedef struct {
	const char *name;
	void (*connect) (const char *address);
	void (*close1) (void);
	void (*close2) (void);
	gboolean (*send) (void *buf, int len);
	int (*recv) (void *buf, int len);
} OrvaDebuggerTransport;

void orva_debugger_agent_parse_options (char *options);
void orva_debugger_agent_init (void);
/* Copies the record into the registry (at most 16 transports); call before the agent's init. */
void orva_debugger_agent_register_transport (OrvaDebuggerTransport *trans);
gboolean orva_debugger_agent_transport_handshake (void);

/* The runtime's calls into the agent. */
/* True when the agent consumed the interruption (a suspend it had asked for). */
gboolean orva_debugger_agent_thread_interrupt (void *sigctx, OrvaJitInfo *ji);
void orva_debugger_agent_single_step_event (void *sigctx);
void orva_debugger_agent_breakpoint_hit (void *sigctx);
void orva_debugger_agent_free_domain_info (OrvaDomain *domain);
/* Before a dynamic method's code is freed. */
void orva_debugger_agent_free_method (OrvaJitInfo *ji);
void orva_debugger_agent_handle_exception (OrvaObject *exc, OrvaContext *throw_ctx, OrvaContext *catch_ctx);
void orva_debugger_agent_begin_exception_filter (OrvaObject *exc, OrvaContext *ctx, OrvaContext *orig_ctx);
void orva_debugger_agent_end_exception_filter (OrvaObject *exc, OrvaContext *ctx, OrvaContext *orig_ctx);
void orva_debugger_agent_debug_log (int level, OrvaObject *category, OrvaObject *message);
gboolean orva_debugger_agent_debug_log_is_enabled (void);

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
