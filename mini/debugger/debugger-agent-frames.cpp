/*
 * debugger-agent-frames.cpp: the managed frames of a suspended thread, computed from the state it
 * parked with, with ids that stay the same for the same activation; THREAD GET_FRAME_INFO and
 * SET_IP, and the STACK_FRAME command set.
 */
#include <stdint.h>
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

/* Frames are read from parked threads only: waits for a suspend under way; a running VM would
 * make this wait forever, so it is refused. */
static ErrorCode
wait_until_suspended (void)
{
	for (;;) {
		orva_loader_lock ();
		int running = count_running ();
		orva_loader_unlock ();
		if (!running)
			return ERR_OK;
		if (suspend_count <= 0)
			return ERR_VM_RUNNING;
		wait_for_suspend ();
	}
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
	err = wait_until_suspended ();
	if (err != ERR_OK)
		return err;
	if (start_frame != 0 || length != -1)
		return ERR_UNSUPPORTED;
	orva_loader_lock ();
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (!tls) {
		orva_loader_unlock ();
		return ERR_BAD_ARGUMENT;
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

/* The innermost handler, filter, finally or fault block holding an IL offset (-1: none). Moving
 * the position between two of them would run a handler without its exception or return
 * address. */
static int
handler_block_of (OrvaMethodHeader *header, guint32 il_offset)
{
	int found = -1;
	guint32 best_len = UINT32_MAX;
	for (int i = 0; i < (int) header->num_clauses; ++i) {
		OrvaExceptionClause *c = &header->clauses [i];
		guint32 start = c->handler_offset, len = c->handler_len;
		if (c->flags == ORVA_EXCEPTION_CLAUSE_FILTER) {
			/* The filter's code runs from its start up to the handler's. */
			if (il_offset >= c->data.filter_offset && il_offset < c->handler_offset &&
			        c->handler_offset - c->data.filter_offset < best_len) {
				found = 2 * i + 1;
				best_len = c->handler_offset - c->data.filter_offset;
			}
		}
		if (il_offset >= start && il_offset - start < len && len < best_len) {
			found = 2 * i;
			best_len = len;
		}
	}
	return found;
}

SeqPoint *
set_ip_target (OrvaSeqPointInfo *info, OrvaMethodHeader *header, gint64 il_offset, guint32 current_il)
{
	if (!info || !header || il_offset < 0 || il_offset > INT32_MAX)
		return NULL;
	/* Code optimised away, values on the evaluation stack, another handler block: resuming there
	 * would corrupt the frame. Several points may share the offset (one after a call). */
	for (int i = 0; i < info->len; ++i) {
		SeqPoint *sp = &info->seq_points [i];
		if (sp->il_offset == il_offset && sp->native_offset >= 0 && !(sp->flags & 1) &&
		        handler_block_of (header, (guint32) il_offset) == handler_block_of (header, current_il))
			return sp;
	}
	return NULL;
}

/* THREAD SET_IP (after the thread id): moves the top frame to another sequence point of its
 * method; the thread resumes there. */
ErrorCode
thread_set_ip (OrvaInternalThread *thread, guint8 *p, guint8 *end, OrvaAgentBuffer *)
{
	ErrorCode err = ERR_OK;
	OrvaDomain *domain = NULL;
	OrvaMethod *method = (OrvaMethod *) decode_ptr_id (p, &p, end, ID_METHOD, &domain, &err);
	gint64 il_offset = decode_long (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	if (!method)
		return ERR_BAD_ARGUMENT;
	err = wait_until_suspended ();
	if (err != ERR_OK)
		return err;

	orva_loader_lock ();
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (!tls) {
		orva_loader_unlock ();
		return ERR_BAD_ARGUMENT;
	}
	compute_frame_info (thread, tls);
	OrvaDebuggerFrame *top = tls->frame_count ? tls->frames [0] : NULL;
	/* Only a thread parked at a sequence point of this frame resumes from its restore context;
	 * other stops (an exception event) would drop the change. */
	if (!top || !top->has_ctx || !top->ji || !tls->really_suspended || tls->restore_ctx.esp != top->ctx.esp ||
	        (top->method != method && top->actual_method != method)) {
		orva_loader_unlock ();
		return ERR_BAD_ARGUMENT;
	}
	OrvaMethodHeader *header = orva_method_get_header (top->method);
	SeqPoint *target = set_ip_target (get_seq_points (top->domain, top->method), header, il_offset, top->il_offset);
	if (header)
		orva_metadata_free_mh (header);
	if (!target) {
		orva_loader_unlock ();
		return ERR_BAD_ARGUMENT;
	}
	guint8 *code = (guint8 *) orva_jit_info_get_code_start (top->ji);
	if (log_level >= 1) {
		char *name = orva_method_full_name (top->method, TRUE);
		DEBUG_PRINTF (1, "[dbg] Setting IP to %s:0x%0x(0x%0x)\n", name, (int) il_offset, target->native_offset);
		orvaeg_g_free (name);
	}
	tls->restore_ctx.eip = (gsize) (code + target->native_offset);
	top->ctx.eip = tls->restore_ctx.eip;
	top->il_offset = (guint32) target->il_offset;
	top->native_offset = target->native_offset;
	orva_loader_unlock ();
	return ERR_OK;
}

/* ---- STACK_FRAME ---- */

enum {
	CMD_STACK_FRAME_GET_VALUES = 1,
	CMD_STACK_FRAME_GET_THIS = 2,
	CMD_STACK_FRAME_SET_VALUES = 3,
};

/* The locals area of shared value-type generic code, as its runtime-info record describes it:
 * one offset per shared local. */
typedef struct {
	guint32 alloc_size;
	gpointer entries [];
} GSharedVtRuntimeInfo;

/* The word a location in a register or at register + offset holds (a pointer for the shared
 * generic records). */
static gboolean
read_word_var (OrvaDebugVarInfo *var, OrvaContext *ctx, gpointer *word)
{
	guint32 reg = var->index & ~ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS;
	if (reg >= X86_NREG)
		return FALSE;
	gsize base = orva_arch_context_get_int_reg (ctx, (int) reg);
	switch (var->index & ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS) {
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER:
		*word = (gpointer) base;
		return TRUE;
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET:
		*word = *(gpointer *) (base + var->offset);
		return TRUE;
	default:
		return FALSE;
	}
}

/* Where a variable not held in a register lives in the frame. A null stored pointer (an
 * argument not passed yet, a record not set up yet) has no readable value: NULL. */
static guint8 *
var_address (OrvaDebugMethodJitInfo *jit, OrvaDebugVarInfo *var, OrvaContext *ctx)
{
	guint32 mode = var->index & ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS;
	guint32 reg = var->index & ~ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS;
	switch (mode) {
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET:
		if (reg >= X86_NREG)
			return NULL;
		return (guint8 *) (gsize) orva_arch_context_get_int_reg (ctx, (int) reg) + var->offset;
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR:
	case ORVA_DEBUG_VAR_ADDRESS_MODE_VTADDR:
		if (reg >= X86_NREG)
			return NULL;
		return *(guint8 **) ((gsize) orva_arch_context_get_int_reg (ctx, (int) reg) + var->offset);
	case ORVA_DEBUG_VAR_ADDRESS_MODE_GSHAREDVT_LOCAL: {
		gpointer info = NULL, locals = NULL;
		if (!jit->gsharedvt_info_var || !jit->gsharedvt_locals_var ||
		        !read_word_var (jit->gsharedvt_info_var, ctx, &info) ||
		        !read_word_var (jit->gsharedvt_locals_var, ctx, &locals) || !info || !locals)
			return NULL;
		return (guint8 *) locals + (gsize) ((GSharedVtRuntimeInfo *) info)->entries [reg];
	}
	default:
		return NULL;
	}
}

ErrorCode
add_var (OrvaAgentBuffer *buf, OrvaDebugMethodJitInfo *jit, OrvaType *t, OrvaDebugVarInfo *var, OrvaContext *ctx,
        OrvaDomain *domain, gboolean as_vtype)
{
	if ((var->index & ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS) == ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER) {
		gpointer word;
		if (!read_word_var (var, ctx, &word))
			return ERR_NO_DEBUG_INFO;
		buffer_add_value_full (buf, t, &word, domain, as_vtype, NULL);
		return ERR_OK;
	}
	guint8 *addr = var_address (jit, var, ctx);
	if (!addr) {
		DEBUG_PRINTF (1, "[dbg] No storage for a variable at location %x%+d.\n", var->index, var->offset);
		return ERR_NO_DEBUG_INFO;
	}
	buffer_add_value_full (buf, t, addr, domain, as_vtype, NULL);
	return ERR_OK;
}

static gboolean
is_signed_int (OrvaType *t)
{
	switch (t->type) {
	case ORVA_TYPE_I1: case ORVA_TYPE_I2: case ORVA_TYPE_I4: case ORVA_TYPE_I8:
		return TRUE;
	default:
		return FALSE;
	}
}

ErrorCode
store_register_var (OrvaDebuggerFrame *frame, OrvaDebuggerTlsData *tls, int reg, OrvaType *t, guint8 *val, int size)
{
	if (t->byref) {
		guint8 *target = (guint8 *) (gsize) orva_arch_context_get_int_reg (&frame->ctx, reg);
		if (target)
			orva_gc_memmove_atomic (target, val, size);
		return ERR_OK;
	}
	gsize word;
	gboolean sign = is_signed_int (t);
	switch (size) {
	case 1: word = sign ? (gsize) (gssize) *(gint8 *) val : *(guint8 *) val; break;
	case 2: word = sign ? (gsize) (gssize) *(gint16 *) val : *(guint16 *) val; break;
	case 4: case 8: word = *(guint32 *) val; break; /* a long keeps its low half */
	default: return ERR_NO_DEBUG_INFO;
	}
	if (frame->reg_locations [reg]) {
		DEBUG_PRINTF (1, "[dbg] Setting stack location %p for reg %x to %p.\n", frame->reg_locations [reg], reg,
		        (gpointer) word);
		*(gsize *) frame->reg_locations [reg] = word;
	} else {
		/* Still live in the registers: the thread takes it when it resumes. */
		DEBUG_PRINTF (1, "[dbg] Setting context location for reg %x to %p.\n", reg, (gpointer) word);
		orva_arch_context_set_int_reg (&tls->restore_ctx, reg, (guint32) word);
	}
	orva_arch_context_set_int_reg (&frame->ctx, reg, (guint32) word);
	return ERR_OK;
}

/* Stores a decoded value (size bytes at val) into a variable of the frame. */
static ErrorCode
set_var (OrvaType *t, OrvaDebugVarInfo *var, guint8 *val, int size, OrvaDebuggerFrame *frame,
        OrvaDebuggerTlsData *tls, OrvaDebugMethodJitInfo *jit)
{
	guint32 mode = var->index & ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS;
	guint32 reg = var->index & ~ORVA_DEBUG_VAR_ADDRESS_MODE_FLAGS;
	switch (mode) {
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGISTER:
		if (reg >= X86_NREG)
			return ERR_NO_DEBUG_INFO;
		return store_register_var (frame, tls, (int) reg, t, val, size);
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET:
	case ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET_INDIR: {
		guint8 *addr = var_address (jit, var, &frame->ctx);
		if (!addr)
			return ERR_NO_DEBUG_INFO;
		if (mode == ORVA_DEBUG_VAR_ADDRESS_MODE_REGOFFSET && t->byref) {
			addr = *(guint8 **) addr;
			if (!addr)
				return ERR_OK;
		}
		orva_gc_memmove_atomic (addr, val, size);
		return ERR_OK;
	}
	default:
		return ERR_NO_DEBUG_INFO;
	}
}

/* The thread object of an id, its agent record and the frame with that id, all current. */
static ErrorCode
find_frame (guint8 *p, guint8 **endbuf, guint8 *end, OrvaDebuggerTlsData **tls_out, OrvaDebuggerFrame **frame_out)
{
	OrvaInternalThread *thread = NULL;
	ErrorCode err = decode_thread_id (p, &p, end, &thread);
	if (err != ERR_OK)
		return err;
	int frame_id = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	*endbuf = p;
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (!tls)
		return ERR_BAD_ARGUMENT;
	/* A thread let go since its frames were listed frees them on its own: its ids are gone. */
	if (!tls->suspended || suspend_count - (int) tls->resume_count == 0)
		return ERR_BAD_FRAME;
	/* Parked again after an invoke: the same activations keep their ids. */
	compute_frame_info (thread, tls);
	for (int i = 0; i < tls->frame_count; ++i) {
		if (tls->frames [i]->id == frame_id) {
			*tls_out = tls;
			*frame_out = tls->frames [i];
			return ERR_OK;
		}
	}
	return ERR_BAD_FRAME;
}

static OrvaDebugMethodJitInfo *
find_jit_info (OrvaDebuggerFrame *frame)
{
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (frame->api_method, frame->domain);
	if (!jit && frame->api_method->is_inflated)
		jit = orva_debug_find_method (((OrvaMethodInflated *) frame->api_method)->declaring, frame->domain);
	if (!jit && log_level >= 1) {
		char *name = orva_method_full_name (frame->api_method, TRUE);
		DEBUG_PRINTF (1, "[dbg] No debug information found for '%s'.\n", name);
		orvaeg_g_free (name);
	}
	return jit;
}

/* The type and location of a position: -1 - p is parameter p, 0 and up a local. */
static ErrorCode
var_at (int pos, OrvaMethodSignature *sig, OrvaMethodHeader *header, OrvaDebugMethodJitInfo *jit, OrvaType **t,
        OrvaDebugVarInfo **var)
{
	if (pos < 0) {
		guint32 n = (guint32) (-(gint64) pos - 1);
		if (n >= sig->param_count || n >= jit->num_params)
			return ERR_BAD_ARGUMENT;
		*t = sig->params [n];
		*var = &jit->params [n];
	} else {
		if (!header || (guint32) pos >= header->num_locals || (guint32) pos >= jit->num_locals)
			return ERR_BAD_ARGUMENT;
		*t = header->locals [pos];
		*var = &jit->locals [pos];
	}
	return ERR_OK;
}

static ErrorCode
frame_get_this (OrvaDebuggerFrame *frame, OrvaDebugMethodJitInfo *jit, OrvaMethodSignature *sig, OrvaAgentBuffer *buf)
{
	OrvaClass *api_class = orva_method_get_class (frame->api_method);
	if (!sig->hasthis) {
		/* A static method has no receiver: a null of the declaring type. */
		if (api_class->valuetype) {
			buffer_add_byte (buf, VALUE_TAG_NULL);
		} else {
			OrvaObject *none = NULL;
			buffer_add_value (buf, &orva_method_get_class (frame->actual_method)->byval_arg, &none, frame->domain);
		}
		return ERR_OK;
	}
	if (!jit->this_var)
		return ERR_NO_DEBUG_INFO;
	if (api_class->valuetype)
		return add_var (buf, jit, &orva_method_get_class (frame->actual_method)->this_arg, jit->this_var, &frame->ctx,
		        frame->domain, TRUE);
	return add_var (buf, jit, &api_class->byval_arg, jit->this_var, &frame->ctx, frame->domain, FALSE);
}

/* GET_VALUES (buf given) and SET_VALUES (tls given): n positions, each followed by its value
 * for SET_VALUES. The first error ends the command; what came before stays written. */
static ErrorCode
frame_values (OrvaDebuggerFrame *frame, OrvaDebuggerTlsData *tls, OrvaDebugMethodJitInfo *jit,
        OrvaMethodSignature *sig, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	ErrorCode err = ERR_OK;
	int n = decode_int (p, &p, end, &err);
	if (err != ERR_OK)
		return err;
	OrvaMethodHeader *header = orva_method_get_header (frame->actual_method);
	for (int i = 0; i < n && err == ERR_OK; ++i) {
		int pos = decode_int (p, &p, end, &err);
		OrvaType *t = NULL;
		OrvaDebugVarInfo *var = NULL;
		if (err == ERR_OK)
			err = var_at (pos, sig, header, jit, &t, &var);
		if (err != ERR_OK)
			break;
		if (buf) {
			err = add_var (buf, jit, t, var, &frame->ctx, frame->domain, FALSE);
			continue;
		}
		OrvaClass *klass = orva_class_from_orva_type (t);
		int size = klass->valuetype ? orva_class_value_size (klass, NULL) : (int) sizeof (gpointer);
		/* The decoded value may hold references: the scratch lives where the collector looks. */
		guint8 *val = (guint8 *) orva_gc_alloc_fixed ((size_t) MAX (size, 8), NULL);
		memset (val, 0, (size_t) MAX (size, 8));
		err = decode_value (t, frame->domain, val, p, &p, end);
		if (err == ERR_OK)
			err = set_var (t, var, val, size, frame, tls, jit);
		orva_gc_free_fixed (val);
	}
	if (header)
		orva_metadata_free_mh (header);
	return err;
}

/* The STACK_FRAME command set. */
ErrorCode
frame_commands (int command, guint8 *p, guint8 *end, OrvaAgentBuffer *buf)
{
	OrvaDebuggerTlsData *tls = NULL;
	OrvaDebuggerFrame *frame = NULL;
	orva_loader_lock ();
	ErrorCode err = find_frame (p, &p, end, &tls, &frame);
	if (err != ERR_OK) {
		orva_loader_unlock ();
		return err;
	}
	/* The thread stays parked and its frames stay while this thread, the only one that resumes
	 * threads, serves the command. */
	orva_loader_unlock ();
	if (!frame->has_ctx) {
		/* The top frame of a thread in native code may change at any time. */
		return ERR_NO_DEBUG_INFO;
	}
	OrvaDebugMethodJitInfo *jit = find_jit_info (frame);
	OrvaMethodSignature *sig = orva_method_signature (frame->actual_method);
	if (!jit || !sig || !get_seq_points (frame->domain, frame->method)) {
		orva_debug_free_method_jit_info (jit);
		return ERR_NO_DEBUG_INFO;
	}
	switch (command) {
	case CMD_STACK_FRAME_GET_VALUES:
		err = frame_values (frame, NULL, jit, sig, p, end, buf);
		break;
	case CMD_STACK_FRAME_GET_THIS:
		err = frame_get_this (frame, jit, sig, buf);
		break;
	case CMD_STACK_FRAME_SET_VALUES:
		err = frame_values (frame, tls, jit, sig, p, end, NULL);
		break;
	default:
		err = ERR_UNSUPPORTED;
		break;
	}
	orva_debug_free_method_jit_info (jit);
	return err;
}
