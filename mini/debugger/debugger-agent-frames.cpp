/*
 * debugger-agent-frames.cpp: the managed frames of a suspended thread, computed from the state it
 * parked with, with ids that stay the same for the same activation; THREAD GET_FRAME_INFO and
 * SET_IP, and the STACK_FRAME command set.
 */
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-registers.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/loader.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"

static gint32 frame_id;

typedef struct {
	OrvaegSList *frames; /* newest last */
	int nframes;
	/* process_filter_frame stops at the throw site's stack pointer. */
	OrvaThreadUnwindState *filter_state;
} ComputeFramesData;

gboolean
process_frame (OrvaStackFrameInfo *info, OrvaContext *ctx, gpointer user_data)
{
	ComputeFramesData *data = (ComputeFramesData *) user_data;
	if (info->type == FRAME_TYPE_DEBUGGER_INVOKE) {
		if (data->frames)
			((OrvaDebuggerFrame *) orvaeg_g_slist_last (data->frames)->data)->flags |= FRAME_IN_INVOKE;
		return FALSE;
	}
	if (info->type != FRAME_TYPE_MANAGED && info->type != FRAME_TYPE_MANAGED_TO_NATIVE)
		return FALSE;
	OrvaMethod *method = info->ji ? orva_jit_info_get_method (info->ji) : info->method;
	if (!method)
		return FALSE;
	/* The transition record of a wrapper whose compiled frame was just listed: one activation. */
	if (info->type == FRAME_TYPE_MANAGED_TO_NATIVE && !info->ji && data->frames &&
	        ((OrvaDebuggerFrame *) orvaeg_g_slist_last (data->frames)->data)->method == method)
		return FALSE;
	if (method->wrapper_type != ORVA_WRAPPER_NONE && method->wrapper_type != ORVA_WRAPPER_DYNAMIC_METHOD &&
	        method->wrapper_type != ORVA_WRAPPER_MANAGED_TO_NATIVE)
		return FALSE;
	OrvaMethod *actual = info->actual_method ? info->actual_method : method;
	OrvaMethod *api = method;

	gint32 il_offset = info->il_offset;
	if (il_offset == -1 && info->managed) {
		if (!data->frames) {
			SeqPoint *sp = find_prev_seq_point_for_native_offset (get_seq_points (info->domain, method),
			        info->native_offset);
			if (sp)
				il_offset = sp->il_offset;
		}
		if (il_offset == -1 && info->domain)
			il_offset = orva_debug_il_offset_from_address (method, info->domain, (guint32) info->native_offset);
	}
	if (log_level >= 1) {
		char *name = orva_method_full_name (method, TRUE);
		DEBUG_PRINTF (1, "\tFrame: %s:%x(%x) %d\n", name, il_offset, info->native_offset, info->managed);
		orvaeg_g_free (name);
	}

	int flags = 0;
	if (method->wrapper_type == ORVA_WRAPPER_MANAGED_TO_NATIVE) {
		/* Older clients do not know such frames. */
		if (!CHECK_PROTOCOL_VERSION (2, 17))
			return FALSE;
		OrvaMethod *wrapped = orva_marshal_method_from_wrapper (method);
		if (!wrapped)
			return FALSE;
		api = actual = wrapped;
		flags |= FRAME_TO_NATIVE;
	}

	OrvaDebuggerFrame *frame = (OrvaDebuggerFrame *) orvaeg_malloc0 (sizeof (OrvaDebuggerFrame));
	frame->method = method;
	frame->actual_method = actual;
	frame->api_method = api;
	frame->il_offset = (guint32) il_offset;
	frame->native_offset = info->native_offset;
	frame->flags = flags;
	frame->ji = info->ji;
	frame->domain = info->domain;
	if (info->reg_locations)
		memcpy (frame->reg_locations, info->reg_locations, sizeof (gpointer) * X86_NREG);
	if (ctx) {
		frame->ctx = *ctx;
		frame->has_ctx = TRUE;
	}
	data->frames = orvaeg_g_slist_append (data->frames, frame);
	data->nframes++;
	return FALSE;
}

gboolean
process_filter_frame (OrvaStackFrameInfo *info, OrvaContext *ctx, gpointer user_data)
{
	ComputeFramesData *data = (ComputeFramesData *) user_data;
	/* The frames above the throw site are the filter's; from there on the throw site's walk
	 * takes over, not the filter's caller. */
	if (ctx && data->filter_state && ctx->esp >= data->filter_state->ctx.esp)
		return TRUE;
	return process_frame (info, ctx, user_data);
}

void
compute_frame_info (OrvaInternalThread *thread, OrvaDebuggerTlsData *tls)
{
	if (tls->frames_up_to_date)
		return;
	DEBUG_PRINTF (1, "Frames for %p(tid=%lx):\n", (gpointer) thread, (long) (thread ? thread->tid : 0));

	ComputeFramesData data = { NULL, 0, NULL };
	OrvaUnwindOptions opts = (OrvaUnwindOptions) (ORVA_UNWIND_REG_LOCATIONS | ORVA_UNWIND_LOOKUP_ACTUAL_METHOD);
	if (tls->terminated) {
		/* no frames */
	} else if (!tls->really_suspended && tls->async_state.valid) {
		/* Running native code: its last managed frame may change at any time, so no context. */
		process_frame (&tls->async_last_frame, NULL, &data);
		orva_walk_stack_with_state (process_frame, &tls->async_state, opts, &data);
	} else if (tls->filter_state.valid) {
		if (tls->context.valid) {
			data.filter_state = &tls->filter_state;
			orva_walk_stack_with_state (process_filter_frame, &tls->context, opts, &data);
			data.filter_state = NULL;
		}
		orva_walk_stack_with_state (process_frame, &tls->filter_state, opts, &data);
	} else if (tls->context.valid) {
		orva_walk_stack_with_state (process_frame, &tls->context, opts, &data);
	}

	OrvaDebuggerFrame **new_frames =
	        (OrvaDebuggerFrame **) orvaeg_malloc0 (sizeof (OrvaDebuggerFrame *) * (data.nframes ? data.nframes : 1));
	int i = 0;
	for (OrvaegSList *l = data.frames; l; l = l->next, ++i) {
		OrvaDebuggerFrame *f = (OrvaDebuggerFrame *) l->data;
		/* The same activation keeps its id, so that ids survive an invoke. */
		for (int j = 0; j < tls->frame_count && f->has_ctx; ++j) {
			OrvaDebuggerFrame *old = tls->frames [j];
			if (old->has_ctx && old->ctx.esp == f->ctx.esp && old->method == f->method) {
				f->id = old->id;
				break;
			}
		}
		if (!f->id)
			f->id = __atomic_add_fetch (&frame_id, 1, __ATOMIC_SEQ_CST);
		new_frames [i] = f;
	}
	orvaeg_g_slist_free (data.frames);

	invalidate_frames (tls);
	tls->frames = new_frames;
	tls->frame_count = data.nframes;
	tls->frames_up_to_date = TRUE;
}

/* ---- THREAD ---- */

static void
count_running_thread (gpointer, gpointer value, gpointer user_data)
{
	OrvaDebuggerTlsData *tls = (OrvaDebuggerTlsData *) value;
	if (!tls->suspended && !tls->terminated)
		*(int *) user_data += 1;
}

static int
count_running (void)
{
	int n = 0;
	orva_g_hash_table_foreach (thread_to_tls, count_running_thread, &n);
	return n;
}

/* THREAD GET_FRAME_INFO (after the thread id). */
ErrorCode
thread_get_frame_info (OrvaInternalThread *thread, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	int start_frame = decode_int (p, &p, end, &err);
	int length = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	/* Frames are read from parked threads only; a running VM would make this wait forever. */
	for (;;) {
		orva_loader_lock ();
		int running = count_running ();
		orva_loader_unlock ();
		if (!running)
			break;
		if (suspend_count <= 0)
			return ERR_VM_RUNNING;
		wait_for_suspend ();
	}
	if (start_frame != 0 || length != -1)
		return ERR_UNSUPPORTED;
	orva_loader_lock ();
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (!tls) {
		orva_loader_unlock ();
		return ERR_BAD_OBJECT;
	}
	compute_frame_info (thread, tls);
	buffer_add_int (buf, tls->frame_count);
	for (int i = 0; i < tls->frame_count; ++i) {
		OrvaDebuggerFrame *f = tls->frames [i];
		buffer_add_int (buf, f->id);
		/* The instance shared generic code runs for, as the stop events name it. */
		buffer_add_methodid (buf, f->domain, f->actual_method);
		buffer_add_int (buf, f->il_offset);
		buffer_add_byte (buf, (guint8) f->flags);
	}
	orva_loader_unlock ();
	return ERR_OK;
}

/* THREAD SET_IP (after the thread id). */
ErrorCode
thread_set_ip (OrvaInternalThread *, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}

/* The STACK_FRAME command set. */
ErrorCode
frame_commands (int, guint8 *, guint8 *, OrvaAgentBuffer *)
{
	return ERR_UNSUPPORTED;
}
