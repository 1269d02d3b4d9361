/*
 * debugger-agent-breakpoints.cpp: breakpoints on sequence points. A breakpoint is armed in every
 * compiled copy of the methods it applies to (per domain, per generic instance), and in copies
 * compiled later; an address shared by several breakpoints is armed once and disarmed with the
 * last. A hit turns into BREAKPOINT, STEP, METHOD_ENTRY or METHOD_EXIT events.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "mini/exec/jit-helpers.h"
#include "mini/exec/shared-generics.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"

extern "C" void orva_arch_set_breakpoint (OrvaJitInfo *ji, guint8 *ip);
extern "C" void orva_arch_clear_breakpoint (OrvaJitInfo *ji, guint8 *ip);
extern "C" void orva_arch_skip_breakpoint (void *sigctx, OrvaJitInfo *ji);

enum {
	SEQ_POINT_ENTRY = -1,
	SEQ_POINT_EXIT = 0xFFFFFF,
	/* cmp eax, [page]: the armed read a hit steps over */
	BREAKPOINT_READ_SIZE = 6,
};

/* Every breakpoint (loader lock). */
static OrvaegPtrArray *breakpoints;
/* Code address -> number of instances armed there (debug_mutex). */
static OrvaegHashTable *bp_locs;

static gpointer
self_id (void)
{
	return (gpointer) (gsize) orva_native_thread_id_get ();
}

static gboolean
is_marker (const SeqPoint *sp)
{
	return sp->il_offset == SEQ_POINT_ENTRY || sp->il_offset == SEQ_POINT_EXIT;
}

void
breakpoints_init (void)
{
	orva_loader_lock ();
	if (!breakpoints)
		breakpoints = orvaeg_g_ptr_array_new ();
	orva_loader_unlock ();
	orva_debugger_agent_lock ();
	if (!bp_locs)
		bp_locs = orvaeg_g_hash_table_new (NULL, NULL);
	orva_debugger_agent_unlock ();
}

void
breakpoints_cleanup (void)
{
	orva_loader_lock ();
	while (breakpoints && breakpoints->len)
		clear_breakpoint ((OrvaBreakpoint *) orvaeg_g_ptr_array_index (breakpoints, breakpoints->len - 1));
	orva_loader_unlock ();
}

/* ---- Sequence-point maps ---- */

static OrvaSeqPointInfo *
lookup_seq_points (OrvaDomain *domain, OrvaMethod *method)
{
	OrvaJitDomainInfo *jd = (OrvaJitDomainInfo *) domain->runtime_info;
	if (!jd || !jd->seq_points)
		return NULL;
	orva_domain_lock (domain);
	OrvaSeqPointInfo *info = (OrvaSeqPointInfo *) orvaeg_g_hash_table_lookup (jd->seq_points, method);
	orva_domain_unlock (domain);
	return info;
}

OrvaSeqPointInfo *
get_seq_points (OrvaDomain *domain, OrvaMethod *method)
{
	if (!domain || !method)
		return NULL;
	OrvaSeqPointInfo *info = lookup_seq_points (domain, method);
	if (!info && method->is_inflated) {
		info = lookup_seq_points (domain, ((OrvaMethodInflated *) method)->declaring);
		if (!info) {
			OrvaMethod *shared = mini_get_shared_method (method);
			if (shared && shared != method)
				info = lookup_seq_points (domain, shared);
		}
	}
	return info;
}

SeqPoint *
find_seq_point (OrvaSeqPointInfo *info, int il_offset)
{
	for (int i = 0; info && i < info->len; ++i)
		if (info->seq_points [i].il_offset == il_offset)
			return &info->seq_points [i];
	return NULL;
}

/* The map is in creation order, not in code order: the best candidate is searched for. */
static SeqPoint *
find_prev_seq_point (OrvaSeqPointInfo *info, int native_offset, gboolean with_markers)
{
	SeqPoint *best = NULL;
	for (int i = 0; info && i < info->len; ++i) {
		SeqPoint *sp = &info->seq_points [i];
		if ((!with_markers && is_marker (sp)) || sp->native_offset < 0 || sp->native_offset > native_offset)
			continue;
		if (!best || sp->native_offset > best->native_offset)
			best = sp;
	}
	return best;
}

SeqPoint *
find_prev_seq_point_for_native_offset (OrvaSeqPointInfo *info, int native_offset)
{
	return find_prev_seq_point (info, native_offset, FALSE);
}

SeqPoint *
find_next_seq_point_for_native_offset (OrvaSeqPointInfo *info, int native_offset)
{
	SeqPoint *best = NULL;
	for (int i = 0; info && i < info->len; ++i) {
		SeqPoint *sp = &info->seq_points [i];
		if (is_marker (sp) || sp->native_offset < native_offset)
			continue;
		if (!best || sp->native_offset < best->native_offset)
			best = sp;
	}
	return best;
}

/* ---- Which methods a breakpoint applies to ---- */

static gboolean
all_method_generic_params (OrvaGenericInst *inst)
{
	if (!inst)
		return FALSE;
	for (guint32 i = 0; i < inst->type_argc; ++i)
		if (inst->type_argv [i]->type != ORVA_TYPE_MVAR)
			return FALSE;
	return TRUE;
}

gboolean
bp_matches_method (OrvaMethod *bp_method, OrvaMethod *method)
{
	if (!bp_method)
		return TRUE;
	if (!method)
		return FALSE;
	if (method == bp_method)
		return TRUE;
	if (!method->is_inflated)
		return FALSE;
	OrvaMethodInflated *mi = (OrvaMethodInflated *) method;
	if (mi->declaring == bp_method)
		return TRUE;
	/* An open instantiation over the method's own type parameters stands for every closed one in
	 * the same class instantiation. */
	if (!bp_method->is_inflated)
		return FALSE;
	OrvaMethodInflated *bi = (OrvaMethodInflated *) bp_method;
	return bi->declaring == mi->declaring && bi->context.class_inst == mi->context.class_inst &&
	        all_method_generic_params (bi->context.method_inst);
}

/* ---- Arming ---- */

void
insert_breakpoint (OrvaSeqPointInfo *info, OrvaDomain *domain, OrvaJitInfo *ji, OrvaBreakpoint *bp, OrvaError *error)
{
	SeqPoint *sp = find_seq_point (info, (int) bp->il_offset);
	/* A client's line table may name the offset one past a sequence point. */
	for (int i = 0; !sp && info && i < info->len; ++i) {
		SeqPoint *cand = &info->seq_points [i];
		if (!is_marker (cand) && cand->il_offset + 1 == bp->il_offset)
			sp = cand;
	}
	OrvaMethod *method = orva_jit_info_get_method (ji);
	if (!sp) {
		char *name = orva_method_full_name (method, TRUE);
		char *msg = orvaeg_g_strdup_printf ("Unable to insert breakpoint at %s:%d, seq_points=%d\n", name,
		        (int) bp->il_offset, info ? info->len : 0);
		for (int i = 0; info && i < info->len; ++i)
			DEBUG_PRINTF (1, "%d\n", info->seq_points [i].il_offset);
		if (error)
			orva_error_set_error (error, ORVA_ERROR_GENERIC, "%s", msg);
		/* Entry and exit arming visits every method; one that never returns has no exit point. */
		if (bp->method)
			orvaeg_warning ("%s", msg);
		else
			DEBUG_PRINTF (1, "%s", msg);
		orvaeg_g_free (msg);
		orvaeg_g_free (name);
		return;
	}

	OrvaBreakpointInstance *inst = (OrvaBreakpointInstance *) orvaeg_malloc0 (sizeof (OrvaBreakpointInstance));
	inst->native_offset = sp->native_offset;
	inst->ip = (guint8 *) orva_jit_info_get_code_start (ji) + sp->native_offset;
	inst->ji = ji;
	inst->domain = domain;
	inst->sp = sp;

	orva_loader_lock ();
	orvaeg_g_ptr_array_add (bp->children, inst);
	orva_loader_unlock ();

	/* The count and the code change together: a set and a clear racing on two threads must not
	 * leave the address armed at count 0 or disarmed at count 1. */
	orva_debugger_agent_lock ();
	if (!bp_locs)
		bp_locs = orvaeg_g_hash_table_new (NULL, NULL);
	int count = GPOINTER_TO_INT (orvaeg_g_hash_table_lookup (bp_locs, inst->ip));
	orvaeg_g_hash_table_insert (bp_locs, inst->ip, GINT_TO_POINTER (count + 1));
	if (sp->native_offset == -1)
		DEBUG_PRINTF (1, "[dbg] Attempting to insert seq point at dead IL offset %d, ignoring.\n", (int) bp->il_offset);
	else if (count == 0)
		orva_arch_set_breakpoint (ji, inst->ip);
	orva_debugger_agent_unlock ();

	if (log_level >= 1) {
		char *name = orva_method_full_name (method, TRUE);
		DEBUG_PRINTF (1, "[dbg] Inserted breakpoint at %s:0x%x [%p](%d).\n", name, sp->il_offset, inst->ip, count);
		orvaeg_g_free (name);
	}
}

/* Drops one instance from its address's count; the last one disarms the address, unless its code
 * is being freed (then nothing is written there). */
static void
release_instance (OrvaBreakpointInstance *inst, gboolean code_alive)
{
	orva_debugger_agent_lock ();
	int count = bp_locs ? GPOINTER_TO_INT (orvaeg_g_hash_table_lookup (bp_locs, inst->ip)) : 0;
	orvaeg_assert (count > 0);
	if (count == 1) {
		orvaeg_g_hash_table_remove (bp_locs, inst->ip);
		if (code_alive && inst->native_offset != -1) {
			orva_arch_clear_breakpoint (inst->ji, inst->ip);
			if (log_level >= 1) {
				char *name = orva_method_full_name (orva_jit_info_get_method (inst->ji), TRUE);
				DEBUG_PRINTF (1, "[dbg] Clear breakpoint at %s [%p].\n", name, inst->ip);
				orvaeg_g_free (name);
			}
		}
	} else {
		orvaeg_g_hash_table_insert (bp_locs, inst->ip, GINT_TO_POINTER (count - 1));
	}
	orva_debugger_agent_unlock ();
}

void
remove_breakpoint (OrvaBreakpointInstance *inst)
{
	release_instance (inst, TRUE);
}

typedef struct {
	OrvaBreakpoint *bp;
	OrvaegPtrArray *methods, *maps, *domains;
} CollectData;

static void
collect_domain_methods (OrvaDomain *domain, gpointer user_data)
{
	CollectData *data = (CollectData *) user_data;
	OrvaJitDomainInfo *jd = (OrvaJitDomainInfo *) domain->runtime_info;
	if (!jd || !jd->seq_points)
		return;
	orva_domain_lock (domain);
	OrvaegHashTableIter iter;
	gpointer key, value;
	orvaeg_g_hash_table_iter_init (&iter, jd->seq_points);
	while (orvaeg_g_hash_table_iter_next (&iter, &key, &value)) {
		if (!bp_matches_method (data->bp->method, (OrvaMethod *) key))
			continue;
		orvaeg_g_ptr_array_add (data->methods, key);
		orvaeg_g_ptr_array_add (data->maps, value);
		orvaeg_g_ptr_array_add (data->domains, domain);
	}
	orva_domain_unlock (domain);
}

OrvaBreakpoint *
set_breakpoint (OrvaMethod *method, gint64 il_offset, OrvaEventRequest *req, OrvaError *error)
{
	breakpoints_init ();
	OrvaBreakpoint *bp = (OrvaBreakpoint *) orvaeg_malloc0 (sizeof (OrvaBreakpoint));
	bp->method = method;
	bp->il_offset = il_offset;
	bp->req = req;
	bp->children = orvaeg_g_ptr_array_new ();

	if (log_level >= 1) {
		char *name = method ? orva_method_full_name (method, TRUE) : orvaeg_strdup ("<all>");
		DEBUG_PRINTF (1, "[dbg] Setting %sbreakpoint at %s:0x%x.\n",
		        req && req->event_kind == EVENT_KIND_STEP ? "single step " : "", name, (int) il_offset);
		orvaeg_g_free (name);
	}

	CollectData data = { bp, orvaeg_g_ptr_array_new (), orvaeg_g_ptr_array_new (), orvaeg_g_ptr_array_new () };
	orva_loader_lock ();
	foreach_domain (collect_domain_methods, &data);
	for (guint i = 0; i < data.methods->len; ++i) {
		OrvaDomain *domain = (OrvaDomain *) orvaeg_g_ptr_array_index (data.domains, i);
		OrvaJitInfo *ji = NULL;
		orva_jit_find_compiled_method_with_jit_info (domain, (OrvaMethod *) orvaeg_g_ptr_array_index (data.methods, i), &ji);
		if (ji)
			insert_breakpoint ((OrvaSeqPointInfo *) orvaeg_g_ptr_array_index (data.maps, i), domain, ji, bp, error);
		if (error && !orva_error_ok (error))
			break;
	}
	orvaeg_g_ptr_array_add (breakpoints, bp);
	orva_loader_unlock ();
	orvaeg_g_ptr_array_free (data.methods, TRUE);
	orvaeg_g_ptr_array_free (data.maps, TRUE);
	orvaeg_g_ptr_array_free (data.domains, TRUE);

	if (error && !orva_error_ok (error)) {
		clear_breakpoint (bp);
		return NULL;
	}
	return bp;
}

void
clear_breakpoint (OrvaBreakpoint *bp)
{
	orva_loader_lock ();
	for (guint i = 0; i < bp->children->len; ++i) {
		OrvaBreakpointInstance *inst = (OrvaBreakpointInstance *) orvaeg_g_ptr_array_index (bp->children, i);
		remove_breakpoint (inst);
		orvaeg_g_free (inst);
	}
	orvaeg_g_ptr_array_free (bp->children, TRUE);
	if (breakpoints)
		orvaeg_g_ptr_array_remove (breakpoints, bp);
	orva_loader_unlock ();
	orvaeg_g_free (bp);
}

void
add_pending_breakpoints (OrvaMethod *method, OrvaJitInfo *ji)
{
	if (!breakpoints || !method || !ji)
		return;
	OrvaDomain *domain = orva_domain_get ();
	orva_loader_lock ();
	for (guint i = 0; i < breakpoints->len; ++i) {
		OrvaBreakpoint *bp = (OrvaBreakpoint *) orvaeg_g_ptr_array_index (breakpoints, i);
		if (!bp_matches_method (bp->method, method))
			continue;
		gboolean found = FALSE;
		for (guint j = 0; j < bp->children->len && !found; ++j)
			found = ((OrvaBreakpointInstance *) orvaeg_g_ptr_array_index (bp->children, j))->ji == ji;
		if (found)
			continue;
		OrvaSeqPointInfo *info = get_seq_points (domain, method);
		if (info)
			insert_breakpoint (info, domain, ji, bp, NULL);
	}
	orva_loader_unlock ();
}

/* Releases and frees every instance of every breakpoint that `drop` picks. */
static void
drop_instances (gboolean (*drop) (OrvaBreakpointInstance *, gconstpointer), gconstpointer data, gboolean code_alive)
{
	orva_loader_lock ();
	for (guint i = 0; breakpoints && i < breakpoints->len; ++i) {
		OrvaBreakpoint *bp = (OrvaBreakpoint *) orvaeg_g_ptr_array_index (breakpoints, i);
		for (guint j = bp->children->len; j-- > 0;) {
			OrvaBreakpointInstance *inst = (OrvaBreakpointInstance *) orvaeg_g_ptr_array_index (bp->children, j);
			if (!drop (inst, data))
				continue;
			release_instance (inst, code_alive);
			orvaeg_g_ptr_array_remove_index_fast (bp->children, j);
			orvaeg_g_free (inst);
		}
	}
	orva_loader_unlock ();
}

static gboolean
in_domain (OrvaBreakpointInstance *inst, gconstpointer domain)
{
	return inst->domain == domain;
}

static gboolean
in_code_of (OrvaBreakpointInstance *inst, gconstpointer ji)
{
	return inst->ji == ji;
}

void
clear_breakpoints_for_domain (OrvaDomain *domain)
{
	drop_instances (in_domain, domain, TRUE);
}

/* A dynamic method's code is about to be freed: its instances go without writing to it, and
 * their addresses' counts with them, so that a clear never writes into memory the code manager
 * may have handed to another method, and a method later placed there arms as new. */
void
orva_debugger_agent_free_method (OrvaJitInfo *ji)
{
	if (ji)
		drop_instances (in_code_of, ji, FALSE);
}

/* ---- Hits ---- */

void
process_signal_event (void (*func) (OrvaDebuggerTlsData *tls))
{
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	orvaeg_assert (tls);
	OrvaContext orig = tls->restore_ctx;
	tls->restore_ctx = tls->handler_ctx;
	func (tls);
	OrvaContext ctx = tls->restore_ctx;
	tls->restore_ctx = orig;
	orva_restore_context (&ctx);
}

/* The requests still registered: the debugger thread may clear one while this thread works. */
static void
drop_cleared_requests (OrvaegPtrArray *reqs)
{
	for (guint i = reqs->len; i-- > 0;) {
		gboolean live = FALSE;
		for (guint j = 0; event_requests && j < event_requests->len && !live; ++j)
			live = orvaeg_g_ptr_array_index (event_requests, j) == orvaeg_g_ptr_array_index (reqs, i);
		if (!live)
			orvaeg_g_ptr_array_remove_index (reqs, i);
	}
}

static void
process_breakpoint_inner (OrvaDebuggerTlsData *tls)
{
	OrvaContext *ctx = &tls->restore_ctx;
	guint8 *ip = (guint8 *) (gsize) ctx->eip;
	OrvaDomain *domain = orva_domain_get ();
	OrvaJitInfo *ji = domain ? mini_jit_info_table_find (domain, (char *) ip, NULL) : NULL;
	OrvaMethod *method = ji ? orva_jit_info_get_method (ji) : NULL;
	/* Shared generic code: the events name the instance the thread runs, found from the trap's
	 * own context. */
	OrvaMethod *event_method = method;
	if (method && ji->has_generic_jit_info)
		event_method = orva_get_actual_method_from_stack_frame (ji, orva_get_generic_info_from_stack_frame (ji, ctx));
	/* Whatever happens below, the thread goes on after the armed read. */
	ctx->eip += BREAKPOINT_READ_SIZE;
	if (!ji) {
		DEBUG_PRINTF (1, "[%p] Breakpoint hit at %p outside managed code, continuing.\n", self_id (), ip);
		return;
	}
	if (!method || method->wrapper_type != ORVA_WRAPPER_NONE || tls->disable_breakpoints)
		return;
	int native_offset = (int) (ip - (guint8 *) orva_jit_info_get_code_start (ji));

	orva_loader_lock ();
	OrvaSeqPointInfo *info = get_seq_points (domain, method);
	SeqPoint *sp = find_prev_seq_point (info, native_offset, TRUE);
	if (!sp) {
		orva_loader_unlock ();
		if (log_level >= 1) {
			char *name = orva_method_full_name (method, TRUE);
			DEBUG_PRINTF (1, "Unable to find seq points for method '%s'.\n", name);
			orvaeg_g_free (name);
		}
		return;
	}
	if (log_level >= 1) {
		char *name = orva_method_full_name (method, TRUE);
		DEBUG_PRINTF (1, "[%p] Breakpoint hit, method=%s, ip=%p, offset=0x%x, sp il offset=0x%x.\n", self_id (), name,
		        ip, native_offset, sp->il_offset);
		orvaeg_g_free (name);
	}

	OrvaegPtrArray *ss_reqs = orvaeg_g_ptr_array_new (), *bp_reqs = orvaeg_g_ptr_array_new ();
	for (guint i = 0; breakpoints && i < breakpoints->len; ++i) {
		OrvaBreakpoint *bp = (OrvaBreakpoint *) orvaeg_g_ptr_array_index (breakpoints, i);
		if (!bp->method || !bp->req)
			continue;
		for (guint j = 0; j < bp->children->len; ++j) {
			OrvaBreakpointInstance *inst = (OrvaBreakpointInstance *) orvaeg_g_ptr_array_index (bp->children, j);
			if (inst->ji == ji && inst->native_offset == sp->native_offset) {
				/* A step can own two breakpoints at one place (a successor that is also a
				 * handler's first point): one request, one hop, one event. */
				OrvaegPtrArray *reqs = bp->req->event_kind == EVENT_KIND_STEP ? ss_reqs : bp_reqs;
				gboolean seen = FALSE;
				for (guint k = 0; k < reqs->len && !seen; ++k)
					seen = orvaeg_g_ptr_array_index (reqs, k) == bp->req;
				if (!seen)
					orvaeg_g_ptr_array_add (reqs, bp->req);
				break;
			}
		}
	}
	orva_loader_unlock ();

	int kind = -1;
	if (ss_reqs->len || bp_reqs->len)
		kind = EVENT_KIND_BREAKPOINT;
	else if (sp->il_offset == SEQ_POINT_ENTRY)
		kind = EVENT_KIND_METHOD_ENTRY;
	else if (sp->il_offset == SEQ_POINT_EXIT)
		kind = EVENT_KIND_METHOD_EXIT;

	/* Each hop of a step re-arms it from here; only a hop that completes it is reported. */
	OrvaegPtrArray *ss_done = orvaeg_g_ptr_array_new ();
	for (guint i = 0; i < ss_reqs->len; ++i) {
		OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_g_ptr_array_index (ss_reqs, i);
		if (ss_breakpoint_hop (req, tls, method, ji, sp, info, ctx))
			orvaeg_g_ptr_array_add (ss_done, req);
	}

	OrvaegSList *ss_events = NULL, *bp_events = NULL, *enter_leave_events = NULL;
	int ss_policy = SUSPEND_POLICY_NONE, bp_policy = SUSPEND_POLICY_NONE, el_policy = SUSPEND_POLICY_NONE;
	orva_loader_lock ();
	drop_cleared_requests (ss_done);
	drop_cleared_requests (bp_reqs);
	if (ss_done->len)
		ss_events = create_event_list (EVENT_KIND_STEP, ss_done, ji, NULL, &ss_policy);
	if (bp_reqs->len)
		bp_events = create_event_list (EVENT_KIND_BREAKPOINT, bp_reqs, ji, NULL, &bp_policy);
	if (kind == EVENT_KIND_METHOD_ENTRY || kind == EVENT_KIND_METHOD_EXIT)
		enter_leave_events = create_event_list ((EventKind) kind, NULL, ji, NULL, &el_policy);
	orva_loader_unlock ();
	orvaeg_g_ptr_array_free (ss_reqs, TRUE);
	orvaeg_g_ptr_array_free (bp_reqs, TRUE);
	orvaeg_g_ptr_array_free (ss_done, TRUE);

	/* The BREAKPOINT event carries IL offset 0: the client reads the place from the frames. */
	if (ss_events)
		process_event (EVENT_KIND_STEP, event_method, 0, ctx, ss_events, ss_policy);
	if (bp_events)
		process_event (EVENT_KIND_BREAKPOINT, event_method, 0, ctx, bp_events, bp_policy);
	if (enter_leave_events)
		process_event ((EventKind) kind, event_method, 0, ctx, enter_leave_events, el_policy);
}

static void
process_breakpoint (void)
{
	process_signal_event (process_breakpoint_inner);
}

extern "C" void
orva_debugger_agent_breakpoint_hit (void *sigctx)
{
	/* A trap the agent cannot stop (no agent, no record, the debugger thread itself) is stepped
	 * over: stopping the process would lose the program for a place nobody can report. */
	if (!agent_inited || is_debugger_thread () || !get_debugger_tls ()) {
		orva_arch_skip_breakpoint (sigctx, NULL);
		return;
	}
	resume_from_signal_handler (sigctx, process_breakpoint);
}

/* The same processing for a caller that hands over a context record instead of a signal. */
extern "C" void
debugger_agent_breakpoint_from_context (OrvaContext *ctx)
{
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (!tls) {
		ctx->eip += BREAKPOINT_READ_SIZE;
		return;
	}
	OrvaContext orig = tls->restore_ctx;
	tls->restore_ctx = *ctx;
	process_breakpoint_inner (tls);
	*ctx = tls->restore_ctx;
	tls->restore_ctx = orig;
}
