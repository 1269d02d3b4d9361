/*
 * debugger-agent-events.cpp: which requests an event matches and the composite packet that tells
 * the client, with the suspend that goes with it; clearing a request; the managed debugger log;
 * replaying the current state to a client of a deferred agent.
 */
#include <string.h>

#include <atomic>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/main-args.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/custom-attrs.h"

// Turns runtime events into composite packets for the debugger client and suspends the VM when a
// matching request asks for it. Raising code first calls create_event_list under the loader lock,
// which runs the modifiers of the registered requests and yields the matching ids and a suspend
// policy. With the lock released, process_event drops, or builds and sends, the packet and may
// then park the calling thread. Both steps share event_requests and the flags for VM start, VM
// death and a lost connection. The rest clears requests along with the breakpoints or steps they
// hold, and replays loaded items through the same two steps.
static const char *const event_names [] = {
	"VM_START", "VM_DEATH", "THREAD_START", "THREAD_DEATH", "APPDOMAIN_CREATE", "APPDOMAIN_UNLOAD", "METHOD_ENTRY",
	"METHOD_EXIT", "ASSEMBLY_LOAD", "ASSEMBLY_UNLOAD", "BREAKPOINT", "STEP", "TYPE_LOAD", "EXCEPTION", "KEEPALIVE",
	"USER_BREAK", "USER_LOG",
};

// The enum value is used directly as an index, so event_names must stay in the numeric order of
// EventKind; a value outside the table gives an empty string rather than a bad read.
const char *
event_to_string (EventKind event)
{
	if ((int) event >= 0 && (int) event < (int) G_N_ELEMENTS (event_names))
		return event_names [event];
	return "";
}

/* ---- The debugger attributes of the step filters ---- */

static OrvaClass *
corlib_diagnostics_class (OrvaClass **cache, gboolean *inited, const char *name)
{
	// The acquire load pairs with the release store below: a thread that sees inited set also sees
	// the cached pointer. Threads that race here may each do the lookup.
	if (!__atomic_load_n (inited, __ATOMIC_ACQUIRE)) {
		*cache = orva_class_from_name (orva_get_corlib (), "System.Diagnostics", name);
		// Set even when the lookup gave NULL, so a missing attribute class is not searched for
		// again; callers must therefore accept NULL.
		__atomic_store_n (inited, TRUE, __ATOMIC_RELEASE);
	}
	return *cache;
}

OrvaClass *
get_debugger_hidden_class (void)
{
	static OrvaClass *klass;
	static gboolean inited;
	return corlib_diagnostics_class (&klass, &inited, "DebuggerHiddenAttribute");
}

OrvaClass *
get_debugger_step_through_class (void)
{
	static OrvaClass *klass;
	static gboolean inited;
	return corlib_diagnostics_class (&klass, &inited, "DebuggerStepThroughAttribute");
}

OrvaClass *
get_debugger_non_user_code_class (void)
{
	static OrvaClass *klass;
	static gboolean inited;
	return corlib_diagnostics_class (&klass, &inited, "DebuggerNonUserCodeAttribute");
}

static gboolean
has_attr (OrvaCustomAttrInfo *ainfo, OrvaClass *attr)
{
	return ainfo && attr && orva_custom_attrs_has_attr (ainfo, attr);
}

// Looks at the method's own attributes first and at its declaring class only if that failed and
// check_class is set. A NULL attr, meaning corlib lacks the attribute class, counts as not found.
static gboolean
method_or_class_has_attr (OrvaMethod *method, OrvaClass *attr, gboolean check_class)
{
	if (!attr)
		return FALSE;
	OrvaCustomAttrInfo *ainfo = orva_custom_attrs_from_method (method);
	gboolean found = has_attr (ainfo, attr);
	// Infos marked cached are not owned here; only an uncached one may be freed, and only after
	// has_attr has read it.
	if (ainfo && !ainfo->cached)
		orva_custom_attrs_free (ainfo);
	if (!found && check_class) {
		ainfo = orva_custom_attrs_from_class (method->klass);
		found = has_attr (ainfo, attr);
		if (ainfo && !ainfo->cached)
			orva_custom_attrs_free (ainfo);
	}
	return found;
}

/* Whether a step may stop in the method of ji under the filter bits; the attribute lookups are
 * cached in the JIT info. */
static gboolean
step_filter_skips (int filter, OrvaJitInfo *ji)
{
	// TRUE means the step must not stop here. A JIT info without a method is not skipped.
	OrvaMethod *method = orva_jit_info_get_method (ji);
	if (!method)
		return FALSE;
	// The special-name flag is tested before the name, so an ordinary method that happens to be
	// called .cctor is not taken for a static constructor.
	if ((filter & SKIP_STATIC_CTORS) && (method->flags & METHOD_ATTRIBUTE_SPECIAL_NAME) &&
	        !strcmp (orva_method_get_name (method), ".cctor"))
		return TRUE;
	// Hidden is looked up on the method alone, while the two filters below also accept the
	// attribute on the declaring class.
	if (filter & SKIP_HIDDEN) {
		if (!ji->dbg_hidden_inited) {
			ji->dbg_hidden = method_or_class_has_attr (method, get_debugger_hidden_class (), FALSE);
			ji->dbg_hidden_inited = TRUE;
		}
		if (ji->dbg_hidden)
			return TRUE;
	}
	if (filter & SKIP_STEP_THROUGH) {
		if (!ji->dbg_step_through_inited) {
			ji->dbg_step_through = method_or_class_has_attr (method, get_debugger_step_through_class (), TRUE);
			ji->dbg_step_through_inited = TRUE;
		}
		if (ji->dbg_step_through)
			return TRUE;
	}
	if (filter & SKIP_NON_USER_CODE) {
		if (!ji->dbg_non_user_code_inited) {
			ji->dbg_non_user_code = method_or_class_has_attr (method, get_debugger_non_user_code_class (), TRUE);
			ji->dbg_non_user_code_inited = TRUE;
		}
		if (ji->dbg_non_user_code)
			return TRUE;
	}
	return FALSE;
}

/* ---- Matching ---- */

static gboolean
source_file_matches (OrvaegHashTable *names, OrvaClass *klass)
{
	OrvaegPtrArray *files = get_source_files_for_type (klass);
	gboolean found = FALSE;
	for (guint i = 0; i < files->len && !found; ++i) {
		const char *file = (const char *) files->pdata [i];
		// The table is probed with lower-case text, so its keys must be lower case too. For
		// "/src/App/Main.cs" the probes are "/src/app/main.cs" and then "main.cs", letting a
		// client give either a full path or a bare file name.
		char *lower = orvaeg_g_ascii_strdown (file, -1);
		const char *slash = strrchr (lower, '/');
		found = orvaeg_g_hash_table_lookup (names, lower) != NULL ||
		        (slash && orvaeg_g_hash_table_lookup (names, slash + 1) != NULL);
		orvaeg_g_free (lower);
	}
	// A separate loop, because the search above stops at the first match and would leave the
	// remaining strings unfreed.
	for (guint i = 0; i < files->len; ++i)
		orvaeg_g_free (files->pdata [i]);
	orvaeg_g_ptr_array_free (files, TRUE);
	return found;
}

static gboolean
type_name_matches (OrvaegHashTable *names, OrvaClass *klass)
{
	// Unlike file names, the full type name is looked up with its case unchanged.
	char *name = orva_type_full_name (orva_class_get_type (klass));
	gboolean found = orvaeg_g_hash_table_lookup (names, name) != NULL;
	orvaeg_g_free (name);
	return found;
}

// The array ends with a NULL entry. A missing list contains nothing, and a NULL assembly is never
// found because the loop stops at the terminator.
static gboolean
assembly_listed (OrvaAssembly **assemblies, OrvaAssembly *assembly)
{
	if (!assemblies)
		return FALSE;
	for (int i = 0; assemblies [i]; ++i)
		if (assemblies [i] == assembly)
			return TRUE;
	return FALSE;
}

// Runs through the modifiers without an early exit, so a count is decremented even if an earlier
// modifier has already failed. Calling this therefore changes the request: call it once per event.
// Modifiers whose input (ji, ei or its class) is absent let the event pass.
gboolean
event_request_matches (OrvaEventRequest *req, OrvaJitInfo *ji, OrvaEventInfo *ei, OrvaInternalThread *thread)
{
	gboolean filtered = FALSE;
	/* Survives a count's fresh verdict: a disabled filter has nothing left that could match. */
	gboolean disabled = FALSE;
	for (int i = 0; i < req->nmodifiers; ++i) {
		OrvaEventModifier *mod = &req->modifiers [i];
		switch (mod->kind) {
		case MOD_COUNT:
			filtered = TRUE;
			// With a count of 3, the first two events take it to 2 and 1 and stay filtered, the
			// third takes it to 0 and passes; from then on it stays 0 and filters.
			if (mod->data.count > 0) {
				mod->data.count--;
				if (mod->data.count == 0)
					filtered = FALSE;
			}
			break;
		case MOD_THREAD_ONLY:
			if (mod->data.thread != thread)
				filtered = TRUE;
			break;
		case MOD_EXCEPTION_ONLY:
			if (ei && ei->exc) {
				OrvaClass *klass = ei->exc->vtable->klass;
				// No exception class means any type qualifies. Otherwise subclasses decides
				// between an assignability test and an exact class match.
				if (mod->data.exc_class) {
					if (mod->subclasses ? !orva_class_is_assignable_from (mod->data.exc_class, klass) :
					                      klass != mod->data.exc_class)
						filtered = TRUE;
				}
				// The two flags are independent: with caught set and uncaught clear, an exception
				// without a handler is filtered; with both clear, no exception passes.
				if ((ei->caught && !mod->caught) || (!ei->caught && !mod->uncaught))
					filtered = TRUE;
			}
			break;
		case MOD_ASSEMBLY_ONLY:
			if (ji) {
				OrvaMethod *method = orva_jit_info_get_method (ji);
				// A JIT info with no method yields a NULL assembly, which is in no list, so the
				// event is filtered.
				OrvaAssembly *assembly = method ? method->klass->image->assembly : NULL;
				if (!assembly_listed (mod->data.assemblies, assembly))
					filtered = TRUE;
			}
			break;
		case MOD_SOURCE_FILE_ONLY:
			if (ei && ei->klass && !source_file_matches (mod->data.names, ei->klass))
				filtered = TRUE;
			break;
		case MOD_TYPE_NAME_ONLY:
			if (ei && ei->klass && !type_name_matches (mod->data.names, ei->klass))
				filtered = TRUE;
			break;
		case MOD_STEP:
			if (ji && step_filter_skips (mod->data.filter, ji))
				filtered = TRUE;
			break;
		case MOD_DISABLED:
			disabled = TRUE;
			break;
		default:
			break;
		}
	}
	return !filtered && !disabled;
}

// Returns a list the caller owns, holding request ids packed into pointers, in request order. NULL
// reqs means all registered requests. Callers here hold the loader lock around it, since it walks
// event_requests and changes counts.
OrvaegSList *
create_event_list (EventKind event, OrvaegPtrArray *reqs, OrvaJitInfo *ji, gpointer ei_arg, int *suspend_policy)
{
	OrvaEventInfo *ei = (OrvaEventInfo *) ei_arg;
	*suspend_policy = SUSPEND_POLICY_NONE;
	if (!reqs)
		reqs = event_requests;
	if (!reqs)
		return NULL;
	OrvaInternalThread *thread = orva_thread_internal_current ();
	OrvaegSList *events = NULL;
	for (guint i = 0; i < reqs->len; ++i) {
		OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_g_ptr_array_index (reqs, i);
		if (req->event_kind != (int) event)
			continue;
		if (!event_request_matches (req, ji, ei, thread))
			continue;
		events = orvaeg_g_slist_append (events, GINT_TO_POINTER (req->id));
		// One packet carries a single policy for all its events, so the numerically highest among
		// the matching requests wins.
		if (req->suspend_policy > *suspend_policy)
			*suspend_policy = req->suspend_policy;
	}
	/* These two always reach the client. */
	if (event == EVENT_KIND_VM_START || event == EVENT_KIND_VM_DEATH)
		events = orvaeg_g_slist_append (events, GINT_TO_POINTER (0));
	return events;
}

/* ---- Sending ---- */

/* The managed thread an event names: the raising thread's, except a thread event raised for
 * another thread (a replay), which names that one. */
static OrvaThread *
thread_object_of (OrvaInternalThread *internal)
{
	// NULL tells process_event to keep the thread it has already chosen.
	if (!internal || internal == orva_thread_internal_current ())
		return NULL;
	orva_loader_lock ();
	OrvaThread *obj = tid_to_thread_obj ?
	        (OrvaThread *) orva_g_hash_table_lookup (tid_to_thread_obj, (gpointer) (gsize) internal->tid) :
	        NULL;
	orva_loader_unlock ();
	return obj;
}

// Takes ownership of events and frees the list on every path. The type of arg depends on the event
// kind. Callers release the loader lock first, because with a suspend policy this thread parks at
// the end and would otherwise hold the lock while stopped.
void
process_event (EventKind event, gpointer arg, gint32 il_offset, OrvaContext *ctx, OrvaegSList *events,
        int suspend_policy)
{
	static std::atomic<int> ecount;

	// VM start is exempt from the second test because sending it is what sets that flag, and VM
	// death from the shutdown test because it is raised during shutdown. Once VM death has been
	// marked sent, nothing passes.
	const char *drop = NULL;
	if (!agent_inited)
		drop = "Debugger agent not initialized yet";
	else if (!vm_start_event_sent && event != EVENT_KIND_VM_START)
		drop = "VM start event not sent yet";
	else if (vm_death_event_sent)
		drop = "VM death event has been sent";
	else if (orva_runtime_is_shutting_down () && event != EVENT_KIND_VM_DEATH)
		drop = "Orva runtime is shutting down";
	else if (disconnected)
		drop = "Debugger client is not connected";
	if (drop) {
		DEBUG_PRINTF (2, "%s: dropping %s\n", drop, event_to_string (event));
		orvaeg_g_slist_free (events);
		return;
	}

	// A keepalive belongs to no request, so it goes out with an empty list and an event count of
	// 0; other kinds need at least one id.
	if (event == EVENT_KIND_KEEPALIVE)
		suspend_policy = SUSPEND_POLICY_NONE;
	else if (!events)
		return;

	OrvaThread *thread;
	if (agent_config.defer) {
		// On a deferred agent the debugger thread raises replayed events. They are attributed to
		// the main thread and must not suspend, as this thread has to go on serving the client.
		if (is_debugger_thread ()) {
			thread = main_thread;
			suspend_policy = SUSPEND_POLICY_NONE;
		} else {
			thread = orva_thread_current ();
		}
	} else {
		/* The debugger thread never parks itself; its keepalives and the VM's death still go out. */
		if (is_debugger_thread () && event != EVENT_KIND_VM_DEATH && event != EVENT_KIND_KEEPALIVE) {
			orvaeg_g_slist_free (events);
			return;
		}
		thread = orva_thread_current ();
	}
	if (event == EVENT_KIND_VM_START && arg)
		thread = (OrvaThread *) arg;
	if (event == EVENT_KIND_THREAD_START || event == EVENT_KIND_THREAD_DEATH) {
		OrvaThread *other = thread_object_of ((OrvaInternalThread *) arg);
		if (other)
			thread = other;
	}

	OrvaDomain *domain = orva_domain_get ();
	OrvaEventInfo *ei = NULL;
	// Only these two kinds pass an OrvaEventInfo here. A type load uses one for matching but
	// passes the class itself as arg.
	if (event == EVENT_KIND_EXCEPTION || event == EVENT_KIND_USER_LOG)
		ei = (OrvaEventInfo *) arg;
	int nevents = 0;
	for (OrvaegSList *l = events; l; l = l->next)
		nevents++;

	OrvaAgentBuffer buf;
	buffer_init (&buf, 128);
	// The policy must stay the first byte of the packet: later code overwrites buf.buf [0] when it
	// changes the policy.
	buffer_add_byte (&buf, suspend_policy);
	buffer_add_int (&buf, nevents);
	// Each matching request gets its own entry: kind, request id, thread, then the payload. Two
	// requests hit by one breakpoint give two entries with the same method and offset.
	for (OrvaegSList *l = events; l; l = l->next) {
		buffer_add_byte (&buf, event);
		buffer_add_int (&buf, GPOINTER_TO_INT (l->data));
		ecount++;
		buffer_add_objid (&buf, (OrvaObject *) thread);
		switch (event) {
		case EVENT_KIND_VM_START:
			buffer_add_domainid (&buf, orva_get_root_domain ());
			break;
		case EVENT_KIND_VM_DEATH:
			if (CHECK_PROTOCOL_VERSION (2, 27))
				buffer_add_int (&buf, orva_environment_exitcode_get ());
			break;
		case EVENT_KIND_APPDOMAIN_CREATE:
		case EVENT_KIND_APPDOMAIN_UNLOAD:
			buffer_add_domainid (&buf, (OrvaDomain *) arg);
			break;
		case EVENT_KIND_METHOD_ENTRY:
		case EVENT_KIND_METHOD_EXIT:
			buffer_add_methodid (&buf, domain, (OrvaMethod *) arg);
			break;
		case EVENT_KIND_ASSEMBLY_LOAD:
			buffer_add_assemblyid (&buf, domain, arg);
			break;
		case EVENT_KIND_ASSEMBLY_UNLOAD: {
			OrvaDebuggerTlsData *tls = get_debugger_tls ();
			// The assembly's id belongs to the domain being unloaded, which need not be the
			// current one; the current domain is the fallback.
			OrvaDomain *unloading = tls && tls->domain_unloading ? tls->domain_unloading : domain;
			buffer_add_assemblyid (&buf, unloading, arg);
			break;
		}
		case EVENT_KIND_BREAKPOINT:
		case EVENT_KIND_STEP:
			buffer_add_methodid (&buf, domain, (OrvaMethod *) arg);
			// Widened through a signed type so a negative offset keeps its value: -1 goes out as
			// 64 one bits, not as 0xFFFFFFFF.
			buffer_add_long (&buf, (guint64) (gint64) il_offset);
			break;
		case EVENT_KIND_TYPE_LOAD:
			buffer_add_typeid (&buf, domain, (OrvaClass *) arg);
			break;
		case EVENT_KIND_EXCEPTION:
			buffer_add_objid (&buf, ei ? ei->exc : NULL);
			break;
		case EVENT_KIND_USER_LOG:
			buffer_add_int (&buf, ei ? ei->level : 0);
			buffer_add_string (&buf, ei && ei->category ? ei->category : "");
			buffer_add_string (&buf, ei && ei->message ? ei->message : "");
			break;
		default:
			break;
		}
	}

	if (event == EVENT_KIND_VM_START) {
		// The configuration decides whether the VM starts suspended, replacing whatever policy the
		// requests gave.
		suspend_policy = agent_config.suspend ? SUSPEND_POLICY_ALL : SUSPEND_POLICY_NONE;
		buf.buf [0] = suspend_policy;
		if (!agent_config.defer)
			start_debugger_thread ();
	} else if (event == EVENT_KIND_VM_DEATH) {
		// Set before the send, so events raised by other threads from here on are dropped.
		vm_death_event_sent = TRUE;
		suspend_policy = SUSPEND_POLICY_NONE;
		buf.buf [0] = suspend_policy;
	}
	// Checked again because shutdown may have begun since the test at the top, and VM death passes
	// that test. Without a policy the thread does not park below.
	if (orva_runtime_is_shutting_down ()) {
		suspend_policy = SUSPEND_POLICY_NONE;
		buf.buf [0] = suspend_policy;
	}

	if (suspend_policy != SUSPEND_POLICY_NONE) {
		/* Suspended before the packet goes out, so a RESUME that answers it finds the VM suspended. */
		save_thread_context (ctx);
		suspend_vm ();
		/* The suspension keeps the exception alive for the client. */
		if (ei && ei->exc)
			get_objref (ei->exc);
	}

	gboolean sent = send_packet (CMD_SET_EVENT, CMD_COMPOSITE, &buf);
	buffer_free (&buf);
	orvaeg_g_slist_free (events);
	if (!sent) {
		DEBUG_PRINTF (2, "Sending command %s failed.\n", event_to_string (event));
		/* Nobody is left to resume the VM or this thread: let go as a lost client would. */
		if (!disconnected)
			agent_dispose_connection ();
		return;
	}
	// Set only after a successful send; until then every other kind of event is dropped, so the
	// client sees VM start first.
	if (event == EVENT_KIND_VM_START)
		vm_start_event_sent = TRUE;
	DEBUG_PRINTF (1, "[%p] Sent %d events %s(%d), suspend=%d.\n", (gpointer) orva_native_thread_id_get (), nevents,
	        event_to_string (event), ecount.load (), suspend_policy);

	/* Policy 1 has no behaviour of its own: the VM is suspended already, so the thread parks too. */
	if (suspend_policy != SUSPEND_POLICY_NONE)
		suspend_current ();
}

// For events without a JIT info or event details: only count, thread and disabled modifiers can
// filter them, since the others have nothing to examine.
void
process_profiler_event (EventKind event, gpointer arg)
{
	int suspend_policy;
	orva_loader_lock ();
	OrvaegSList *events = create_event_list (event, NULL, NULL, NULL, &suspend_policy);
	orva_loader_unlock ();
	process_event (event, arg, 0, NULL, events, suspend_policy);
}

/* ---- Clearing ---- */

static void
release_request_state (OrvaEventRequest *req)
{
	// What info points to depends on the event kind, so the switch must cover each kind that
	// stores state there. It is set to NULL afterwards so a second call does nothing.
	if (!req->info)
		return;
	switch (req->event_kind) {
	case EVENT_KIND_BREAKPOINT:
	case EVENT_KIND_METHOD_ENTRY:
	case EVENT_KIND_METHOD_EXIT:
		clear_breakpoint ((OrvaBreakpoint *) req->info);
		break;
	case EVENT_KIND_STEP:
		ss_destroy ((OrvaSingleStepReq *) req->info);
		break;
	default:
		break;
	}
	req->info = NULL;
}

// Id and kind must both match; an unknown pair is ignored. event_requests must already exist.
void
clear_event_request (int req_id, int event_kind)
{
	for (guint i = 0; i < event_requests->len; ++i) {
		OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_g_ptr_array_index (event_requests, i);
		if (req->id != req_id || req->event_kind != event_kind)
			continue;
		release_request_state (req);
		// The fast removal moves the last request into slot i, which is harmless only because the
		// loop returns right after it.
		orvaeg_g_ptr_array_remove_index_fast (event_requests, i);
		event_request_free (req);
		return;
	}
}

void
clear_event_requests (void)
{
	if (!event_requests)
		return;
	// Slot 0 is taken each time, since every removal refills it with the last request; counting an
	// index upwards would skip entries.
	while (event_requests->len > 0) {
		OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_g_ptr_array_index (event_requests, 0);
		clear_event_request (req->id, req->event_kind);
	}
}

/* ---- The managed debugger log ---- */

extern "C" void
orva_debugger_agent_debug_log (int level, OrvaObject *category, OrvaObject *message)
{
	if (!agent_config.enabled)
		return;
	OrvaEventInfo ei;
	memset (&ei, 0, sizeof (ei));
	ei.level = level;
	// Both strings are owned here and must outlive process_event, which reads them while building
	// the packet. A NULL one is sent as an empty string.
	ei.category = category ? orva_string_to_utf8 ((OrvaString *) category) : NULL;
	ei.message = message ? orva_string_to_utf8 ((OrvaString *) message) : NULL;
	int suspend_policy;
	orva_loader_lock ();
	OrvaegSList *events = create_event_list (EVENT_KIND_USER_LOG, NULL, NULL, &ei, &suspend_policy);
	orva_loader_unlock ();
	process_event (EVENT_KIND_USER_LOG, &ei, 0, NULL, events, suspend_policy);
	orvaeg_g_free (ei.category);
	orvaeg_g_free (ei.message);
}

extern "C" gboolean
orva_debugger_agent_debug_log_is_enabled (void)
{
	// Reports the configuration alone; it does not tell whether a client is connected.
	return agent_config.enabled;
}

/* ---- Replays for a late client ---- */

void
emit_thread_start (OrvaInternalThread *thread)
{
	// The agent's own thread is kept out of the replay. Other threads are passed as arg, so
	// process_event can name them although a different thread raises the event.
	if (!thread || orva_native_thread_id_equals ((OrvaNativeThreadId) (gsize) thread->tid, debugger_thread_id))
		return;
	process_profiler_event (EVENT_KIND_THREAD_START, thread);
}

/* Ids of the items are made in their own domain. */
static OrvaDomain *
enter_domain (OrvaDomain *domain)
{
	// The previous domain is returned even if no switch took place; leave_domain repeats the
	// comparison to know whether to switch back, so it needs the same domain argument.
	OrvaDomain *old = orva_domain_get ();
	if (domain && domain != old)
		orva_domain_set (domain, TRUE);
	return old;
}

static void
leave_domain (OrvaDomain *old, OrvaDomain *domain)
{
	if (old && domain && domain != old)
		orva_domain_set (old, TRUE);
}

void
emit_assembly_load (OrvaAssembly *assembly, OrvaDomain *domain)
{
	// The switch must span the whole call, because process_event makes the assembly id in whatever
	// domain is current.
	OrvaDomain *old = enter_domain (domain);
	process_profiler_event (EVENT_KIND_ASSEMBLY_LOAD, assembly);
	leave_domain (old, domain);
}

void
emit_type_load (OrvaClass *klass, OrvaDomain *domain)
{
	OrvaDomain *old = enter_domain (domain);
	OrvaEventInfo ei;
	memset (&ei, 0, sizeof (ei));
	// Gives the source-file and type-name modifiers a class to test; without it they would let
	// every type through.
	ei.klass = klass;
	int suspend_policy;
	orva_loader_lock ();
	OrvaegSList *events = create_event_list (EVENT_KIND_TYPE_LOAD, NULL, NULL, &ei, &suspend_policy);
	orva_loader_unlock ();
	process_event (EVENT_KIND_TYPE_LOAD, klass, 0, NULL, events, suspend_policy);
	leave_domain (old, domain);
}
