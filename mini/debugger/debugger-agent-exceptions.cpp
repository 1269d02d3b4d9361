/*
 * debugger-agent-exceptions.cpp: exception events and the user break. The dispatcher tells the
 * agent of every managed exception before it unwinds, with the catch site when a handler will
 * take it: the agent reports it, keeps the catch site for a step started at the throw, and keeps
 * the throw site while a filter runs so that the stack inside the filter reads right. An agent
 * configured with onuncaught or onthrow starts here, at the first exception that qualifies.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"

/* The request id of an event sent when the agent starts at an exception: no client request has
 * it. */
enum { JIT_START_REQUEST_ID = 0xFFFFFF };

static gboolean
onthrow_matches (OrvaObject *exc)
{
	if (!agent_config.onthrow)
		return FALSE;
	char *name = orva_type_full_name (orva_class_get_type (exc->vtable->klass));
	gboolean found = FALSE;
	for (OrvaegSList *l = agent_config.onthrow; l && !found; l = l->next) {
		const char *wanted = (const char *) l->data;
		/* An empty name stands for every exception. */
		found = !*wanted || !strcmp (wanted, name);
	}
	orvaeg_g_free (name);
	return found;
}

static OrvaJitInfo *
jit_info_of (OrvaContext *ctx)
{
	OrvaDomain *domain = orva_domain_get ();
	if (!ctx || !domain)
		return NULL;
	return mini_jit_info_table_find (domain, (char *) (gsize) ctx->eip, NULL);
}

/* A catch site outside every assembly a client listed counts as no catch at all: the client
 * cannot stop in that handler. */
static gboolean
caught_in_listed_assemblies (OrvaJitInfo *catch_ji)
{
	OrvaAssembly *assembly = NULL;
	if (catch_ji) {
		OrvaMethod *m = orva_jit_info_get_method (catch_ji);
		if (m && m->klass && m->klass->image)
			assembly = m->klass->image->assembly;
	}
	for (guint i = 0; i < event_requests->len; ++i) {
		OrvaEventRequest *req = (OrvaEventRequest *) event_requests->pdata [i];
		if (req->event_kind != EVENT_KIND_EXCEPTION)
			continue;
		for (int j = 0; j < req->nmodifiers; ++j) {
			OrvaEventModifier *mod = &req->modifiers [j];
			if (mod->kind != MOD_ASSEMBLY_ONLY)
				continue;
			gboolean listed = FALSE;
			for (int k = 0; assembly && mod->data.assemblies && mod->data.assemblies [k]; ++k)
				if (mod->data.assemblies [k] == assembly)
					listed = TRUE;
			if (!listed)
				return FALSE;
		}
	}
	return TRUE;
}

/* Sends the events and, while the thread is parked at them, keeps the catch site for a step. */
static void
send_exception_event (OrvaDebuggerTlsData *tls, OrvaEventInfo *ei, OrvaContext *throw_ctx, OrvaContext *catch_ctx,
        OrvaegSList *events, int suspend_policy)
{
	gboolean keep_catch = tls && catch_ctx && ei->caught;
	if (keep_catch) {
		memset (&tls->catch_state, 0, sizeof (tls->catch_state));
		keep_catch = orva_thread_state_init_from_orvactx (&tls->catch_state, catch_ctx);
		if (keep_catch)
			tls->catch_state.unwind_data [ORVA_UNWIND_DATA_DOMAIN] = orva_domain_get ();
	}
	process_event (EVENT_KIND_EXCEPTION, ei, 0, throw_ctx, events, suspend_policy);
	if (tls)
		tls->catch_state.valid = FALSE;
}

extern "C" void
orva_debugger_agent_handle_exception (OrvaObject *exc, OrvaContext *throw_ctx, OrvaContext *catch_ctx)
{
	if (!agent_config.enabled || !exc)
		return;

	OrvaDebuggerTlsData *tls = NULL;
	if (thread_to_tls) {
		orva_loader_lock ();
		tls = lookup_thread_tls (orva_thread_internal_current ());
		orva_loader_unlock ();
		/* Reporting these would stop the thread inside the client's own evaluation. */
		if (tls && (tls->abort_requested || tls->disable_breakpoints))
			return;
	}

	OrvaEventInfo ei;
	memset (&ei, 0, sizeof (ei));
	ei.exc = exc;
	ei.caught = catch_ctx != NULL;

	if (!agent_inited) {
		gboolean start = catch_ctx ? onthrow_matches (exc) : agent_config.onuncaught;
		if (!start)
			return;
		finish_agent_init (FALSE);
		OrvaegSList *events = orvaeg_g_slist_append (NULL, GINT_TO_POINTER (JIT_START_REQUEST_ID));
		send_exception_event (tls, &ei, throw_ctx, catch_ctx, events, SUSPEND_POLICY_ALL);
		return;
	}

	OrvaJitInfo *ji = jit_info_of (throw_ctx);
	OrvaJitInfo *catch_ji = catch_ctx ? jit_info_of (catch_ctx) : NULL;

	int suspend_policy;
	orva_loader_lock ();
	if (ei.caught && !caught_in_listed_assemblies (catch_ji))
		ei.caught = FALSE;
	OrvaegSList *events = create_event_list (EVENT_KIND_EXCEPTION, NULL, ji, &ei, &suspend_policy);
	orva_loader_unlock ();

	send_exception_event (tls, &ei, throw_ctx, catch_ctx, events, suspend_policy);
}

extern "C" void
orva_debugger_agent_begin_exception_filter (OrvaObject *, OrvaContext *, OrvaContext *orig_ctx)
{
	if (!agent_inited)
		return;
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (!tls)
		return;
	gboolean ok = orva_thread_state_init_from_orvactx (&tls->filter_state, orig_ctx);
	orvaeg_assert (ok);
}

extern "C" void
orva_debugger_agent_end_exception_filter (OrvaObject *, OrvaContext *, OrvaContext *)
{
	if (!agent_inited)
		return;
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (tls)
		tls->filter_state.valid = FALSE;
}

/* ---- User break ---- */

/* A break stops a native debugger that traces the process; without one the trap would only
 * kill the program, so it does nothing. */
static bool
native_debugger_attached (void)
{
	FILE *f = fopen ("/proc/self/status", "r");
	if (!f)
		return false;
	char line [128];
	long tracer = 0;
	while (fgets (line, sizeof line, f))
		if (sscanf (line, "TracerPid: %ld", &tracer) == 1)
			break;
	fclose (f);
	return tracer != 0;
}

typedef struct {
	gboolean found;
	OrvaContext ctx;
} UserBreakData;

/* The first managed frame that is not a wrapper: the method that asked for the break. */
static gboolean
user_break_cb (OrvaStackFrameInfo *frame, OrvaContext *ctx, gpointer user_data)
{
	if (frame->type != FRAME_TYPE_MANAGED || !frame->ji)
		return FALSE;
	OrvaMethod *method = orva_jit_info_get_method (frame->ji);
	if (!method || method->wrapper_type != ORVA_WRAPPER_NONE)
		return FALSE;
	UserBreakData *data = (UserBreakData *) user_data;
	data->ctx = *ctx;
	data->found = TRUE;
	return TRUE;
}

/* Weak: the front-end tests count the calls. */
extern "C" __attribute__ ((weak)) void
orva_debugger_agent_user_break (void)
{
	if (!agent_config.enabled) {
		if (native_debugger_attached ())
			__asm__ volatile("int3");
		return;
	}
	UserBreakData data;
	memset (&data, 0, sizeof (data));
	orva_walk_stack (user_break_cb, ORVA_UNWIND_NONE, &data);
	/* Nothing managed to stop in. */
	if (!data.found)
		return;
	int suspend_policy;
	orva_loader_lock ();
	OrvaegSList *events = create_event_list (EVENT_KIND_USER_BREAK, NULL, NULL, NULL, &suspend_policy);
	orva_loader_unlock ();
	process_event (EVENT_KIND_USER_BREAK, NULL, 0, &data.ctx, events, suspend_policy);
}
