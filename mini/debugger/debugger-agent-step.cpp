/*
 * debugger-agent-step.cpp: single stepping. A step request lets one thread run until it reaches
 * the next place the client counts as a step: the next sequence point, the next source line, the
 * line after the current call returns, or the first line of a called method. Over and out steps
 * arm breakpoints on the successor sequence points (and on the handlers of the frames on the
 * stack, so that an exception leaving the stepped code stops too); into steps, and steps from a
 * position without successors, turn on global single stepping. Each hop decides whether the step
 * is complete and re-arms from where the thread is. One step at a time.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"

OrvaSingleStepReq *ss_req;

/* The active step's thread, read without a lock by every thread that traps while an into-step
 * makes every sequence point trap: only the stepping thread goes on to take the loader lock. */
static OrvaInternalThread *volatile ss_thread;

/* The stepping thread's runtime invoke when the step began: in embedding mode the step ends when
 * that host call returns. */
static gpointer ss_invoke_addr;

enum { SEQ_POINT_STACK_NOT_EMPTY = 1 };

static const char *
depth_to_string (int depth)
{
	static const char *const names [] = { "into", "over", "out" };
	return depth >= 0 && depth < (int) G_N_ELEMENTS (names) ? names [depth] : "";
}

static gpointer
self_id (void)
{
	return (gpointer) (gsize) orva_native_thread_id_get ();
}

static int
source_line (OrvaMethod *method, int il_offset)
{
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	if (!minfo)
		return -1;
	OrvaDebugSourceLocation *loc = orva_debug_symfile_lookup_location (minfo, (guint32) il_offset);
	if (!loc)
		return -1;
	int line = (int) loc->row;
	orva_debug_symfile_free_location (loc);
	return line;
}

/* ---- Arming ---- */

static void
add_step_breakpoint (OrvaSingleStepReq *ss, OrvaMethod *method, int il_offset)
{
	OrvaBreakpoint *bp = set_breakpoint (method, il_offset, ss->req, NULL);
	if (bp)
		ss->bps = orvaeg_g_slist_append (ss->bps, bp);
}

/* Clears the step's breakpoints and releases its hold on global single stepping. */
static void
ss_stop (OrvaSingleStepReq *ss)
{
	for (OrvaegSList *l = ss->bps; l; l = l->next)
		clear_breakpoint ((OrvaBreakpoint *) l->data);
	orvaeg_g_slist_free (ss->bps);
	ss->bps = NULL;
	if (ss->global) {
		stop_single_stepping ();
		ss->global = FALSE;
	}
}

/* The first frame from `from` up whose current sequence point has successors. */
static SeqPoint *
caller_seq_point (OrvaDebuggerTlsData *tls, int from, OrvaMethod **method, OrvaSeqPointInfo **info)
{
	for (int i = from; i < tls->frame_count; ++i) {
		OrvaDebuggerFrame *frame = tls->frames [i];
		OrvaSeqPointInfo *finfo = get_seq_points (frame->domain, frame->method);
		if (!finfo)
			continue;
		SeqPoint *sp = find_prev_seq_point_for_native_offset (finfo, frame->native_offset);
		if (sp && sp->next_len > 0) {
			*method = frame->method;
			*info = finfo;
			return sp;
		}
	}
	return NULL;
}

void
ss_start (OrvaSingleStepReq *ss, OrvaMethod *method, SeqPoint *sp, OrvaSeqPointInfo *info, OrvaContext *ctx,
        OrvaDebuggerTlsData *tls, gboolean step_to_catch)
{
	ss_stop (ss);

	if (step_to_catch) {
		add_step_breakpoint (ss, method, sp->il_offset);
	} else {
		gboolean have_frames = FALSE;
		if ((!sp || sp->next_len == 0 || ss->depth == STEP_DEPTH_OVER || ss->depth == STEP_DEPTH_OUT) && ctx) {
			if (!tls->context.valid)
				orva_thread_state_init_from_orvactx (&tls->context, ctx);
			compute_frame_info (ss->thread, tls);
			have_frames = TRUE;
		}

		SeqPoint *chosen = NULL;
		OrvaMethod *chosen_method = method;
		OrvaSeqPointInfo *chosen_info = info;
		if (ss->depth == STEP_DEPTH_OUT) {
			if (have_frames)
				chosen = caller_seq_point (tls, 1, &chosen_method, &chosen_info);
		} else if (sp && sp->next_len > 0) {
			chosen = sp;
		} else if (have_frames) {
			chosen = caller_seq_point (tls, 1, &chosen_method, &chosen_info);
		}
		if (chosen)
			for (int i = 0; i < chosen->next_len; ++i)
				add_step_breakpoint (ss, chosen_method, chosen_info->seq_points [chosen->next [i]].il_offset);

		if (ss->depth == STEP_DEPTH_OVER && have_frames) {
			if (ss->nframes == 0)
				ss->nframes = tls->frame_count;
			/* An exception that leaves the stepped code stops in the handler that takes it. */
			for (int i = 0; i < tls->frame_count; ++i) {
				OrvaDebuggerFrame *frame = tls->frames [i];
				OrvaJitInfo *ji = frame->ji;
				if (!ji)
					continue;
				OrvaSeqPointInfo *finfo = NULL;
				for (guint32 j = 0; j < ji->num_clauses; ++j) {
					if (!finfo)
						finfo = get_seq_points (frame->domain, frame->method);
					if (!finfo)
						break;
					int handler = (int) ((guint8 *) ji->clauses [j].handler_start - (guint8 *) ji->code_start);
					SeqPoint *hsp = find_next_seq_point_for_native_offset (finfo, handler);
					if (hsp)
						add_step_breakpoint (ss, frame->method, hsp->il_offset);
				}
			}
		}

		/* The thread runs again: what was computed of its stack goes stale. */
		tls->context.valid = FALSE;
		tls->async_state.valid = FALSE;
		invalidate_frames (tls);
	}

	if (ss->depth == STEP_DEPTH_INTO || !ss->bps) {
		DEBUG_PRINTF (1, "[dbg] Turning on global single stepping.\n");
		ss->global = TRUE;
		start_single_stepping ();
	} else {
		ss->global = FALSE;
	}
}

/* ---- Completion ---- */

gboolean
ss_update (OrvaSingleStepReq *ss, OrvaJitInfo *ji, SeqPoint *sp, OrvaDebuggerTlsData *tls, OrvaContext *ctx)
{
	if (ss->depth == STEP_DEPTH_OVER) {
		if (sp->flags & SEQ_POINT_STACK_NOT_EMPTY) {
			DEBUG_PRINTF (1, "[%p] Seq point at nonempty stack %x while stepping over, continuing single stepping.\n",
			        self_id (), sp->il_offset);
			return FALSE;
		}
		if (!tls->context.valid)
			orva_thread_state_init_from_orvactx (&tls->context, ctx);
		compute_frame_info (ss->thread, tls);
		/* A deeper activation of the stepped method (recursion) is not where the step ends. */
		if (ss->nframes && tls->frame_count && tls->frame_count > ss->nframes) {
			DEBUG_PRINTF (1, "[%p] Breakpoint at lower frame while stepping over, continuing single stepping.\n",
			        self_id ());
			return FALSE;
		}
	}

	if (ss->size == STEP_BY_SEQPOINT)
		return TRUE;

	OrvaMethod *method = orva_jit_info_get_method (ji);
	int line = source_line (method, sp->il_offset);
	if (line == -1) {
		DEBUG_PRINTF (1, "[%p] No line number info for il offset %x, continuing single stepping.\n", self_id (),
		        sp->il_offset);
		return FALSE;
	}
	gboolean same = method == ss->last_method && line == ss->last_line;
	ss->last_method = method;
	ss->last_line = line;
	if (same) {
		DEBUG_PRINTF (1, "[%p] Same source line (%d), continuing single stepping.\n", self_id (), line);
		return FALSE;
	}
	return TRUE;
}

/* ---- Creating and destroying ---- */

static void
ss_free (OrvaSingleStepReq *ss)
{
	if (ss->thread_handle)
		orva_gchandle_free (ss->thread_handle);
	orvaeg_g_free (ss);
}

/* The managed frame of a catch site: one frame up from the catch context. */
static gboolean
catch_site_frame (OrvaDebuggerTlsData *tls, OrvaStackFrameInfo *frame)
{
	OrvaThreadUnwindState *state = &tls->catch_state;
	OrvaContext new_ctx;
	OrvaLMF *lmf = (OrvaLMF *) state->unwind_data [ORVA_UNWIND_DATA_LMF];
	memset (frame, 0, sizeof (*frame));
	return orva_find_jit_info_ext ((OrvaDomain *) state->unwind_data [ORVA_UNWIND_DATA_DOMAIN],
	               (OrvaJitTlsData *) state->unwind_data [ORVA_UNWIND_DATA_JIT_TLS], NULL, &state->ctx, &new_ctx,
	               NULL, &lmf, NULL, frame) &&
	        frame->type == FRAME_TYPE_MANAGED && frame->ji;
}

static void
unable_to_find_seq_points (OrvaMethod *method)
{
	char *name = method ? orva_method_full_name (method, TRUE) : orvaeg_strdup ("<unknown>");
	DEBUG_PRINTF (1, "Unable to find seq points for method '%s'.\n", name);
	orvaeg_g_free (name);
}

static ErrorCode ss_create_locked (OrvaInternalThread *thread, int size, int depth, OrvaEventRequest *req);

ErrorCode
ss_create (OrvaInternalThread *thread, int size, int depth, OrvaEventRequest *req)
{
	if (!is_suspended ())
		return ERR_VM_RUNNING;
	wait_for_suspend ();

	/* Logged like the agent's other lines: the log is the program's standard output unless
	 * configured, and a refusal the client hears of must not change what the program prints. */
	if (ss_req) {
		DEBUG_PRINTF (1, "Received a single step request while the previous one was still active.\n");
		return ERR_UNSUPPORTED;
	}

	orva_loader_lock ();
	ErrorCode err = ss_create_locked (thread, size, depth, req);
	orva_loader_unlock ();
	return err;
}

static ErrorCode
ss_create_locked (OrvaInternalThread *thread, int size, int depth, OrvaEventRequest *req)
{
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (!tls)
		return ERR_BAD_OBJECT;
	/* A thread that is not stopped anywhere has no position to step from. */
	if (!tls->context.valid)
		return ERR_UNSUPPORTED;

	DEBUG_PRINTF (1, "[dbg] Starting single step of thread %p (depth=%s).\n", thread, depth_to_string (depth));

	OrvaSingleStepReq *ss = (OrvaSingleStepReq *) orvaeg_malloc0 (sizeof (OrvaSingleStepReq));
	ss->req = req;
	ss->thread = thread;
	ss->thread_handle = orva_gchandle_new ((OrvaObject *) thread, FALSE);
	ss->size = (OrvaStepSize) size;
	ss->depth = (OrvaStepDepth) depth;
	ss->last_sp = (gpointer) (gsize) tls->context.ctx.esp;
	ss->last_line = -1;

	OrvaMethod *method = NULL;
	OrvaSeqPointInfo *info = NULL;
	SeqPoint *sp = NULL;
	gboolean step_to_catch = FALSE, looked_up = FALSE;

	if (tls->catch_state.valid) {
		OrvaStackFrameInfo frame;
		looked_up = TRUE;
		if (catch_site_frame (tls, &frame)) {
			method = orva_jit_info_get_method (frame.ji);
			info = get_seq_points ((OrvaDomain *) tls->catch_state.unwind_data [ORVA_UNWIND_DATA_DOMAIN], method);
			if (info)
				sp = find_next_seq_point_for_native_offset (info, frame.native_offset);
		}
		ss->last_sp = NULL;
		step_to_catch = TRUE;
	} else {
		compute_frame_info (thread, tls);
		OrvaDebuggerFrame *top = tls->frame_count ? tls->frames [0] : NULL;
		if (top && size == STEP_BY_LINE) {
			ss->last_method = top->method;
			if (top->il_offset != (guint32) -1)
				ss->last_line = source_line (top->method, top->il_offset);
		}
		if (top && top->il_offset != (guint32) -1) {
			looked_up = TRUE;
			method = top->method;
			info = get_seq_points (top->domain, method);
			if (info)
				sp = find_prev_seq_point_for_native_offset (info, top->native_offset);
		}
	}
	/* A position the map does not know: refused rather than a step that can never end. */
	if (looked_up && !sp) {
		unable_to_find_seq_points (method);
		ss_free (ss);
		return ERR_UNSUPPORTED;
	}

	ss_req = ss;
	ss_thread = thread;
	req->info = ss;
	ss_invoke_addr = tls->invoke_addr;
	ss_start (ss, method, sp, info, &tls->context.ctx, tls, step_to_catch);
	return ERR_OK;
}

void
ss_destroy (OrvaSingleStepReq *ss)
{
	if (!ss)
		return;
	ss_stop (ss);
	if (ss_req == ss) {
		ss_req = NULL;
		ss_thread = NULL;
		ss_invoke_addr = NULL;
	}
	ss_free (ss);
}

/* ---- The single-step trap ---- */

void
process_single_step_inner (OrvaDebuggerTlsData *tls)
{
	OrvaContext *ctx = &tls->restore_ctx;
	ctx->eip += 6; /* past the trigger read */

	if (suspend_count > 0) {
		process_suspend (tls, ctx);
		return;
	}

	if (!ss_thread || ss_thread != tls->thread)
		return;
	orva_loader_lock ();
	OrvaSingleStepReq *ss = ss_req;
	if (!ss || ss->thread != tls->thread) {
		orva_loader_unlock ();
		return;
	}

	guint8 *ip = (guint8 *) (gsize) ctx->eip;
	OrvaDomain *domain = orva_domain_get ();
	OrvaJitInfo *ji = domain ? mini_jit_info_table_find (domain, (char *) ip, &domain) : NULL;
	OrvaMethod *method = ji ? orva_jit_info_get_method (ji) : NULL;
	if (!method) {
		orva_loader_unlock ();
		return;
	}
	if (log_level >= 1) {
		char *name = orva_method_full_name (method, TRUE);
		DEBUG_PRINTF (1, "[%p] Single step event (depth=%s) at %s (%p), sp %p, last sp %p\n", self_id (),
		        depth_to_string (ss->depth), name, ip, (gpointer) (gsize) ctx->esp, ss->last_sp);
		orvaeg_g_free (name);
	}
	if (method->wrapper_type != ORVA_WRAPPER_NONE && method->wrapper_type != ORVA_WRAPPER_DYNAMIC_METHOD) {
		orva_loader_unlock ();
		return;
	}
	/* The string helpers run with raw pointers into strings. */
	if (method->klass == orva_get_string_class () &&
	        (!strcmp (method->name, "memset") || strstr (method->name, "memcpy"))) {
		orva_loader_unlock ();
		return;
	}
	OrvaSeqPointInfo *info = get_seq_points (domain, method);
	SeqPoint *sp = info ? find_next_seq_point_for_native_offset (info, (int) (ip - (guint8 *) ji->code_start)) : NULL;
	if (!sp || !ss_update (ss, ji, sp, tls, ctx)) {
		orva_loader_unlock ();
		return;
	}
	ss_start (ss, method, sp, info, ctx, tls, FALSE);

	OrvaegPtrArray *reqs = orvaeg_g_ptr_array_new ();
	orvaeg_g_ptr_array_add (reqs, ss->req);
	int suspend_policy;
	OrvaegSList *events = create_event_list (EVENT_KIND_STEP, reqs, ji, NULL, &suspend_policy);
	orvaeg_g_ptr_array_free (reqs, TRUE);
	int il_offset = sp->il_offset;
	orva_loader_unlock ();

	process_event (EVENT_KIND_STEP, method, il_offset, ctx, events, suspend_policy);
}

/* A hit of one of the step's breakpoints: on the stepping thread it decides whether the step is
 * complete, and re-arms from the hit in every case. */
gboolean
ss_breakpoint_hop (OrvaEventRequest *req, OrvaDebuggerTlsData *tls, OrvaMethod *, OrvaJitInfo *ji, SeqPoint *sp,
        OrvaSeqPointInfo *info, OrvaContext *ctx)
{
	orva_loader_lock ();
	OrvaSingleStepReq *ss = (OrvaSingleStepReq *) req->info;
	if (!ss || ss != ss_req || ss->thread != tls->thread) {
		orva_loader_unlock ();
		return FALSE;
	}
	gboolean done = ss_update (ss, ji, sp, tls, ctx);
	ss_start (ss, orva_jit_info_get_method (ji), sp, info, ctx, tls, FALSE);
	orva_loader_unlock ();
	return done;
}

/* ---- The embedding end of a step ---- */

void
ss_runtime_invoke_returned (gpointer invoke_frame)
{
	if (!embedding)
		return;
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (!tls)
		return;
	orva_loader_lock ();
	OrvaSingleStepReq *ss = ss_req;
	/* The host's call the step began in has returned: the step ends without an event. */
	if (ss && ss->thread == tls->thread && ss_invoke_addr && invoke_frame == ss_invoke_addr) {
		DEBUG_PRINTF (1, "[%p] The runtime invoke of the step returned, ending the step.\n", self_id ());
		clear_event_request (ss->req->id, EVENT_KIND_STEP);
	}
	orva_loader_unlock ();
}

void
ss_clear_for_assembly (OrvaSingleStepReq *ss, OrvaAssembly *assembly)
{
	for (OrvaegSList *l = ss->bps; l;) {
		OrvaBreakpoint *bp = (OrvaBreakpoint *) l->data;
		OrvaegSList *next = l->next;
		if (bp->method && bp->method->klass->image->assembly == assembly) {
			clear_breakpoint (bp);
			ss->bps = orvaeg_g_slist_remove (ss->bps, bp);
		}
		l = next;
	}
}
