/*
 * debugger-agent-hooks.cpp: the agent's profiler callbacks for assemblies, compiled methods and
 * runtime invokes. An assembly is announced at the next compilation (its load runs with loader
 * locks held), a class at the first compilation of one of its methods in a domain; code compiled
 * later gets the breakpoints set before it existed.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/class-internals.h"

/* Assemblies loaded and not announced yet, oldest first (debug_mutex). */
static OrvaegQueue pending_assemblies;
/* Classes first compiled by the debugger thread, whose events it may not send (debug_mutex):
 * the next compilation on another thread announces them. */
static OrvaegQueue pending_types;

void
assembly_load (gpointer, gpointer assembly, int)
{
	orva_debugger_agent_lock ();
	orvaeg_g_queue_push_tail (&pending_assemblies, assembly);
	orva_debugger_agent_unlock ();
}

static gpointer
next_pending (OrvaegQueue *queue)
{
	orva_debugger_agent_lock ();
	gpointer item = orvaeg_g_queue_pop_head (queue);
	orva_debugger_agent_unlock ();
	return item;
}

/* Events the debugger thread raises are dropped unless the agent was deferred. */
static gboolean
events_go_out_here (void)
{
	return agent_config.defer || !is_debugger_thread ();
}

static void
raise_type_load (OrvaClass *klass)
{
	OrvaEventInfo ei;
	memset (&ei, 0, sizeof (ei));
	ei.klass = klass;
	int suspend_policy;
	orva_loader_lock ();
	OrvaegSList *events = create_event_list (EVENT_KIND_TYPE_LOAD, NULL, NULL, &ei, &suspend_policy);
	orva_loader_unlock ();
	process_event (EVENT_KIND_TYPE_LOAD, klass, 0, NULL, events, suspend_policy);
}

void
jit_end (gpointer, OrvaMethod *method, OrvaJitInfo *jinfo, int result)
{
	if (events_go_out_here ()) {
		gpointer item;
		while ((item = next_pending (&pending_assemblies)))
			process_profiler_event (EVENT_KIND_ASSEMBLY_LOAD, item);
		while ((item = next_pending (&pending_types)))
			raise_type_load ((OrvaClass *) item);
	}

	OrvaDomain *domain = orva_domain_get ();
	if (!domain || !method)
		return;
	OrvaClass *klass = method->klass;
	gboolean is_new = FALSE;
	orva_loader_lock ();
	orva_domain_lock (domain);
	OrvaAgentDomainInfo *info = get_agent_domain_info (domain);
	if (info && !info->loaded_classes)
		info->loaded_classes = orva_g_hash_table_new (orvaeg_g_direct_hash, NULL);
	if (info && !orva_g_hash_table_lookup (info->loaded_classes, klass)) {
		orva_g_hash_table_insert (info->loaded_classes, klass, klass);
		is_new = TRUE;
	}
	orva_domain_unlock (domain);
	orva_loader_unlock ();
	if (is_new && events_go_out_here ()) {
		raise_type_load (klass);
	} else if (is_new) {
		orva_debugger_agent_lock ();
		orvaeg_g_queue_push_tail (&pending_types, klass);
		orva_debugger_agent_unlock ();
	}

	if (result == 0 && jinfo)
		add_pending_breakpoints (method, jinfo);
}

static gboolean
in_assembly (OrvaClass *klass, OrvaAssembly *assembly)
{
	return klass && klass->image && klass->image->assembly == assembly;
}

/* The list without the assembly, still NULL-terminated, the others in order. */
static void
drop_from_assembly_list (OrvaEventModifier *mod, OrvaAssembly *assembly)
{
	OrvaAssembly **old = mod->data.assemblies;
	if (!old)
		return;
	int n = 0;
	while (old [n])
		n++;
	OrvaAssembly **list = (OrvaAssembly **) orvaeg_malloc0 ((n + 1) * sizeof (OrvaAssembly *));
	int j = 0;
	for (int i = 0; i < n; ++i)
		if (old [i] != assembly)
			list [j++] = old [i];
	mod->data.assemblies = list;
	orvaeg_g_free (old);
}

static gboolean
type_in_assembly (gpointer key, gpointer, gpointer user_data)
{
	return in_assembly ((OrvaClass *) key, (OrvaAssembly *) user_data);
}

void
assembly_unload (gpointer, gpointer assembly_arg)
{
	OrvaAssembly *assembly = (OrvaAssembly *) assembly_arg;
	process_profiler_event (EVENT_KIND_ASSEMBLY_UNLOAD, assembly);

	orva_loader_lock ();
	for (guint i = 0; event_requests && i < event_requests->len;) {
		OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_g_ptr_array_index (event_requests, i);
		for (int m = 0; m < req->nmodifiers; ++m) {
			OrvaEventModifier *mod = &req->modifiers [m];
			if (mod->kind == MOD_ASSEMBLY_ONLY)
				drop_from_assembly_list (mod, assembly);
			else if (mod->kind == MOD_EXCEPTION_ONLY && in_assembly (mod->data.exc_class, assembly))
				mod->kind = MOD_DISABLED;
		}
		if (req->event_kind == EVENT_KIND_STEP && req->info)
			ss_clear_for_assembly ((OrvaSingleStepReq *) req->info, assembly);
		if (req->event_kind == EVENT_KIND_BREAKPOINT && req->info) {
			OrvaMethod *method = ((OrvaBreakpoint *) req->info)->method;
			if (method && in_assembly (method->klass, assembly)) {
				clear_event_request (req->id, req->event_kind);
				i = 0;
				continue;
			}
		}
		i++;
	}
	orva_loader_unlock ();

	OrvaDomain *domain = orva_domain_get ();
	OrvaAgentDomainInfo *info = domain ? get_agent_domain_info (domain) : NULL;
	orva_loader_lock ();
	if (info && info->loaded_classes) {
		orva_domain_lock (domain);
		orva_g_hash_table_foreach_remove (info->loaded_classes, type_in_assembly, assembly);
		orva_domain_unlock (domain);
	}
	orva_loader_unlock ();
}

/* The two invoke hooks run in the same caller frame for one call: its address pairs them (frame
 * pointers are kept in every build). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"
void __attribute__ ((noinline))
start_runtime_invoke (gpointer, OrvaMethod *)
{
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (!tls)
		return;
	orva_loader_lock ();
	tls->invoke_addr = __builtin_frame_address (1);
	orva_loader_unlock ();
}

void __attribute__ ((noinline))
end_runtime_invoke (gpointer, OrvaMethod *)
{
	if (!agent_config.embedding)
		return;
	ss_runtime_invoke_returned (__builtin_frame_address (1));
}
#pragma GCC diagnostic pop
