/*
 * exception-dispatch.cpp: finding and running the handler of a managed exception. The first
 * pass walks the stack looking for a catch clause or a filter that accepts the exception and
 * records the trace; the second pass unwinds to that handler, running finally and fault clauses
 * on the way, and leaves the context at the handler's first instruction.
 */
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/main-args.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/loader/image-name.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/exec/jit-helpers.h"
#include "metadata/runtime/entry.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "mini/debugger/debugger-agent.h"
#include "mini/exec/trace.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/class-setup.h"
#include "utils/orva-error.h"
#include "utils/thread-registry.h"

#define OPTIONAL extern "C" __attribute__ ((weak))

static gpointer restore_context_func;
static gpointer call_filter_func;
static gpointer throw_exception_func;
static gpointer rethrow_exception_func;
static gpointer throw_corlib_exception_func;

static void (*unhandled_exception_hook) (OrvaObject *exc, gpointer user_data);
static void (*native_frames_unwound_hook) (gpointer stack_position);
static gpointer unhandled_exception_hook_data;

typedef gint32 (*CallFilterFunc) (OrvaContext *ctx, gpointer handler);
typedef void (*RestoreContextFunc) (OrvaContext *ctx);

/* "# of Exceps Thrown", "# of Filters/Sec", "# of Finallys/Sec", "Throw to Catch Depth/Sec": the
 * process's performance-counter block keeps no exception counters yet, so they are kept here. */
static guint32 exceptions_thrown, exceptions_filters, exceptions_finallys, exceptions_depth;

#define FREE_STACK_NO_OVERFLOW 0xffffff
#define MAX_TRACE_FRAMES 999

/* A filter that is running on this thread: an exception escaping it ends here. */
typedef struct _FilterBoundary {
	struct _FilterBoundary *outer;
	gsize esp; /* stack pointer of the dispatch that called the filter */
	jmp_buf escape;
	OrvaLMF *lmf;
} FilterBoundary;
static __thread FilterBoundary *current_filter;

/* ---- helpers ---- */

static gpointer
get_helper (gpointer (*make) (OrvaTrampInfo **, gboolean))
{
	if (!make)
		return NULL;
	OrvaTrampInfo *info = NULL;
	gpointer code = make (&info, FALSE);
	orva_tramp_info_register (info);
	return code;
}

static gpointer
get_stub (gpointer (*make) (OrvaTrampInfo **))
{
	if (!make)
		return NULL;
	OrvaTrampInfo *info = NULL;
	gpointer code = make (&info);
	orva_tramp_info_register (info);
	return code;
}

extern "C" gpointer
orva_get_throw_exception (void)
{
	orvaeg_assert (throw_exception_func);
	return throw_exception_func;
}

extern "C" gpointer
orva_get_rethrow_exception (void)
{
	orvaeg_assert (rethrow_exception_func);
	return rethrow_exception_func;
}

extern "C" gpointer
orva_get_call_filter (void)
{
	orvaeg_assert (call_filter_func);
	return call_filter_func;
}

extern "C" gpointer
orva_get_restore_context (void)
{
	orvaeg_assert (restore_context_func);
	return restore_context_func;
}

extern "C" gpointer
orva_get_throw_corlib_exception (void)
{
	gpointer code = __atomic_load_n (&throw_corlib_exception_func, __ATOMIC_ACQUIRE);
	if (code)
		return code;
	code = get_helper (orva_arch_get_throw_corlib_exception);
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
	__atomic_store_n (&throw_corlib_exception_func, code, __ATOMIC_RELEASE);
	return code;
}

/* The thread-layer slot hands over the thread's unwind state as its context. */
static gboolean
install_guard_cb (gpointer jit_tls, void *state)
{
	(void) jit_tls;
	return orva_install_handler_block_guard ((OrvaThreadUnwindState *) state);
}

static void
raise_through_helper (OrvaException *ex)
{
	((void (*) (OrvaException *)) throw_exception_func) (ex);
}

static void
restore_context_cb (void *ctx)
{
	orva_restore_context ((OrvaContext *) ctx);
}

extern "C" void
orva_exceptions_init (void)
{
	restore_context_func = get_stub (orva_arch_get_restore_context);
	call_filter_func = get_stub (orva_arch_get_call_filter);
	throw_exception_func = get_helper (orva_arch_get_throw_exception);
	rethrow_exception_func = get_helper (orva_arch_get_rethrow_exception);
	orva_arch_exceptions_init ();

	OrvaRuntimeExceptionHandlingCallbacks cbs;
	memset (&cbs, 0, sizeof (cbs));
	cbs.walk_stack_with_ctx = (void (*) (OrvaInternalStackWalk, void *, int, gpointer)) orva_runtime_walk_stack_with_ctx;
	cbs.walk_stack_with_state = (void (*) (OrvaInternalStackWalk, OrvaThreadUnwindState *, int, gpointer))
	        orva_walk_stack_with_state;
	/* Raising from native code needs the back end's throw helper, which captures the
	 * thrower's registers; without it nothing can be raised. */
	if (throw_exception_func && restore_context_func && call_filter_func)
		cbs.raise_exception = raise_through_helper;
	cbs.raise_exception_with_ctx = (void (*) (OrvaException *, void *)) orva_raise_exception_with_ctx;
	cbs.exception_walk_trace = orva_exception_walk_trace;
	cbs.install_handler_block_guard = install_guard_cb;
	cbs.stack_walk = orva_stack_walk;
	cbs.stack_walk_no_il = orva_stack_walk_no_il;
	cbs.get_last_managed = orva_method_get_last_managed;
	cbs.restore_context = restore_context_cb;
	orva_install_eh_callbacks (&cbs);
}

extern "C" void
orva_set_cast_details (OrvaClass *from, OrvaClass *to)
{
	if (!mini_get_debug_options ()->casts)
		return;
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (jit_tls) {
		jit_tls->class_cast_from = from;
		jit_tls->class_cast_to = to;
	}
}

/* ---- clauses ---- */

static gboolean
clause_protects (OrvaJitInfo *ji, int clause, guint8 *ip)
{
	OrvaJitExceptionInfo *ei = &ji->clauses [clause];
	if (!((guint8 *) ei->try_start <= ip && ip < (guint8 *) ei->try_end))
		return FALSE;
	if (ji->has_try_block_holes) {
		OrvaTryBlockHoleTableJitInfo *table = orva_jit_info_get_try_block_hole_table_info (ji);
		guint32 offset = (guint32) (ip - (guint8 *) ji->code_start);
		for (int i = 0; i < table->num_holes; i++) {
			OrvaTryBlockHole *hole = &table->holes [i];
			orvaeg_assert (hole->clause < ji->num_clauses);
			if (hole->clause == clause && hole->offset <= offset && offset < hole->offset + hole->length)
				return FALSE;
		}
	}
	return TRUE;
}

static void
store_exvar (OrvaContext *ctx, OrvaJitExceptionInfo *ei, OrvaJitInfo *ji, OrvaObject *obj)
{
	if (ji->from_llvm)
		ctx->eax = (guint32) (gsize) obj;
	else
		*(OrvaObject **) ((gsize) ctx->ebp + ei->exvar_offset) = obj;
}

/* Runs a filter, finally or fault block in its frame. An exception that escapes a filter is
 * swallowed at the filter's boundary: the filter then counts as false. */
static gint32
call_handler (OrvaContext *ctx, gpointer handler, gboolean is_filter)
{
	CallFilterFunc call_filter = (CallFilterFunc) orva_get_call_filter ();
	if (!is_filter)
		return call_filter (ctx, handler);
	FilterBoundary boundary;
	boundary.outer = current_filter;
	boundary.esp = (gsize) __builtin_frame_address (0);
	boundary.lmf = orva_get_lmf ();
	if (setjmp (boundary.escape)) {
		current_filter = boundary.outer;
		orva_set_lmf (boundary.lmf);
		return 0;
	}
	current_filter = &boundary;
	gint32 res = call_filter (ctx, handler);
	current_filter = boundary.outer;
	return res;
}

/* Whether a frame lies beyond the filter that is running (its exceptions stop there). */
static gboolean
beyond_filter (OrvaContext *ctx)
{
	return current_filter && (gsize) ctx->esp > current_filter->esp;
}

/* The frames a search records, as (ip, generic info) pairs in walk order. Most traces are a few
 * frames deep: those stay in the inline words, and deeper ones move to the heap. */
typedef struct {
	gpointer inline_words [32];
	gpointer *words;
	guint len, cap;
} TraceEntries;

static void
trace_entries_init (TraceEntries *t)
{
	t->words = t->inline_words;
	t->len = 0;
	t->cap = G_N_ELEMENTS (t->inline_words);
}

static void
trace_entries_add (TraceEntries *t, gpointer ip, gpointer info)
{
	if (t->len + 2 > t->cap) {
		guint cap = t->cap * 2;
		gpointer *words = (gpointer *) orvaeg_malloc (cap * sizeof (gpointer));
		memcpy (words, t->words, t->len * sizeof (gpointer));
		if (t->words != t->inline_words)
			orvaeg_g_free (t->words);
		t->words = words;
		t->cap = cap;
	}
	t->words [t->len++] = ip;
	t->words [t->len++] = info;
}

static void
trace_entries_free (TraceEntries *t)
{
	if (t->words != t->inline_words)
		orvaeg_g_free (t->words);
	trace_entries_init (t);
}

/* The trace lives as long as the exception, in the exception's domain: a thread's abort
 * exception outlives the domain that raised it. */
static __thread OrvaClass *trace_element_class, *trace_array_class;

static void
store_trace (OrvaException *ex, const TraceEntries *entries, gboolean has_dynamic_methods)
{
	/* Every throw stores one: the array class is found once per thread. */
	OrvaClass *eclass = orva_get_intptr_class ();
	if (eclass != trace_element_class) {
		trace_array_class = orva_array_class_get (eclass, 1);
		trace_element_class = eclass;
	}
	OrvaDomain *domain = orva_object_domain ((OrvaObject *) ex);
	/* Without the class (a runtime still starting) the general path decides. */
	OrvaArray *arr = trace_array_class
	        ? orva_array_new_specific (orva_class_vtable_full (domain, trace_array_class, TRUE), entries->len)
	        : orva_array_new (domain, eclass, entries->len);
	memcpy (arr->vector, entries->words, entries->len * sizeof (gpointer));
	ex->trace_ips = arr;
	ex->native_trace_ips = NULL;
	if (has_dynamic_methods)
		ex->stack_trace = ves_icall_System_Exception_get_trace (ex);
}

/* ---- dispatch ---- */

/* A dispatch event for the profilers; a stack walk one of them asks for meanwhile starts at the
 * throw site. */
#define PROFILER_DISPATCH_EVENT(jit_tls, call) \
	do { \
		if (orva_profiler_events & ORVA_PROFILE_EXCEPTIONS) { \
			(jit_tls)->orig_ex_ctx_set = TRUE; \
			call; \
			(jit_tls)->orig_ex_ctx_set = FALSE; \
		} \
	} while (0)

typedef struct {
	OrvaDomain *domain;
	OrvaJitTlsData *jit_tls;
	OrvaObject *obj; /* the possibly wrapped exception */
	OrvaObject *non_exception; /* the thrown object when it is no exception */
	gboolean stack_overflow;
	int nwalked;
	int nsteps;
	gboolean steps_void;
	/* Where the search found its catch clause: a replayed step needs no type test. */
	int handler_step, handler_clause;
	/* The handler's code and the method its frame called (NULL: the throwing frame itself). */
	OrvaJitInfo *handler_ji;
	OrvaMethod *handler_callee;
	/* The code of each frame the search walked, in order: the unwinding walks the same frames
	 * and finds each one's code here without a table lookup. */
	OrvaJitInfo *walked [16];
	/* The search's steps themselves, while nothing ran between them (no filter): the unwinding
	 * replays them instead of unwinding each frame again. */
	struct {
		guint32 esp, eip; /* the frame the step started from */
		OrvaStackFrameType type;
		OrvaJitInfo *ji;
		OrvaContext next;
		OrvaLMF *lmf;
	} steps [8];
} Dispatch;

static OrvaObject *
handler_object (Dispatch *d, OrvaMethod *method)
{
	(void) method;
	/* Without a wrapper object the thrown object itself reaches every handler. */
	return d->non_exception ? d->non_exception : d->obj;
}

static gsize
free_stack (Dispatch *d, OrvaContext *ctx, OrvaContext *initial)
{
	return d->stack_overflow ? (gsize) ctx->esp - (gsize) initial->esp : FREE_STACK_NO_OVERFLOW;
}

/* The search. Returns TRUE with ctx at the handler when one was found. */
static gboolean
first_pass (Dispatch *d, OrvaContext *ctx, gint32 *out_filter_idx, gboolean *escaped)
{
	OrvaException *ex = d->non_exception ? NULL : (OrvaException *) d->obj;
	gboolean keep_trace = !ex || ex->trace_ips != NULL;
	TraceEntries entries;
	trace_entries_init (&entries);
	int frame_count = 1;
	gint32 filter_idx = 0;
	gboolean has_dynamic_methods = FALSE;
	OrvaContext initial = *ctx, new_ctx;
	OrvaLMF *lmf = orva_get_lmf ();
	OrvaJitInfo *prev_ji = NULL;
	*out_filter_idx = -1;
	*escaped = FALSE;

	for (;;) {
		if (beyond_filter (ctx)) {
			*escaped = TRUE;
			break;
		}
		OrvaStackFrameInfo frame;
		memset (&frame, 0, sizeof (frame));
		if (!orva_find_jit_info_ext (d->domain, d->jit_tls, prev_ji, ctx, &new_ctx, NULL, &lmf, NULL, &frame))
			break;
		if (d->nwalked < (int) G_N_ELEMENTS (d->walked))
			d->walked [d->nwalked++] = frame.ji;
		int frame_step = -1;
		if (!d->steps_void && d->nsteps < (int) G_N_ELEMENTS (d->steps)) {
			frame_step = d->nsteps;
			auto *st = &d->steps [d->nsteps++];
			st->esp = ctx->esp;
			st->eip = ctx->eip;
			st->type = frame.type;
			st->ji = frame.ji;
			st->next = new_ctx;
			st->lmf = lmf;
		}
		if (frame.type == FRAME_TYPE_DEBUGGER_INVOKE || (frame.type == FRAME_TYPE_MANAGED_TO_NATIVE)) {
			*ctx = new_ctx;
			continue;
		}
		orvaeg_assert (frame.type == FRAME_TYPE_MANAGED);
		OrvaJitInfo *ji = frame.ji;
		OrvaJitInfo *callee_ji = prev_ji;
		prev_ji = ji;
		OrvaMethod *method = ji->d.method;
		guint8 *ip = (guint8 *) (gsize) ctx->eip;

		if (mini_get_debug_options ()->reverse_pinvoke_exceptions && method->wrapper_type == ORVA_WRAPPER_NATIVE_TO_MANAGED) {
			char *name = orva_method_full_name (method, TRUE);
			orvaeg_error ("A native frame was found while unwinding the stack after an exception.\n"
			              "The native frame called the managed method:\n%s\n",
			        name);
		}
		if (method->wrapper_type != ORVA_WRAPPER_RUNTIME_INVOKE && !keep_trace && frame_count <= MAX_TRACE_FRAMES) {
			trace_entries_add (&entries, ip, orva_get_generic_info_from_stack_frame (ji, ctx));
		}
		if (method->dynamic)
			has_dynamic_methods = TRUE;

		for (guint32 i = 0; i < ji->num_clauses; i++) {
			OrvaJitExceptionInfo *ei = &ji->clauses [i];
			if (free_stack (d, ctx, &initial) <= 65536)
				continue;
			if (!clause_protects (ji, (int) i, ip))
				continue;
			OrvaClass *catch_class = get_exception_catch_class (ei, ji, ctx);
			OrvaObject *hobj = handler_object (d, method);
			if (ei->flags == 1) {
				exceptions_filters++;
				gboolean early_store = !method->wrapper_type || method->dynamic;
				if (early_store && ex && !keep_trace) {
					store_trace (ex, &entries, has_dynamic_methods);
					trace_entries_free (&entries);
				}
				store_exvar (ctx, ei, ji, hobj);
				d->steps_void = TRUE;
				/* A thread stopped inside the filter shows the throw site below it. */
				orva_debugger_agent_begin_exception_filter (d->obj, ctx, &initial);
				gint32 res = call_handler (ctx, ei->data.filter, TRUE);
				orva_debugger_agent_end_exception_filter (d->obj, ctx, &initial);
				if (res) {
					d->handler_ji = ji;
					d->handler_callee = callee_ji ? callee_ji->d.method : NULL;
					if (!early_store && ex && !keep_trace)
						store_trace (ex, &entries, has_dynamic_methods);
					trace_entries_free (&entries);
					ctx->eip = (guint32) (gsize) ei->handler_start;
					*out_filter_idx = filter_idx;
					return TRUE;
				}
				filter_idx++;
			} else if (ei->flags == 0 && catch_class &&
			        (hobj->vtable->klass == catch_class || orva_object_isinst (hobj, catch_class))) {
				d->handler_step = frame_step;
				d->handler_clause = (int) i;
				d->handler_ji = ji;
				d->handler_callee = callee_ji ? callee_ji->d.method : NULL;
				if (ex && !keep_trace)
					store_trace (ex, &entries, has_dynamic_methods);
				trace_entries_free (&entries);
				ctx->eip = (guint32) (gsize) ei->handler_start;
				*out_filter_idx = -1;
				return TRUE;
			}
		}
		*ctx = new_ctx;
		frame_count++;
	}
	if (ex && !keep_trace)
		store_trace (ex, &entries, has_dynamic_methods);
	trace_entries_free (&entries);
	return FALSE;
}

/* ---- call tracing ---- */

static char *
exception_message (OrvaObject *o)
{
	static const char unavailable [] = "(System.Exception.Message property not available)";
	OrvaMethod *getter = orva_class_get_method_from_name (orva_defaults.exception_class, "get_Message", 0);
	if (getter && orva_object_isinst (o, orva_defaults.exception_class))
		getter = orva_object_get_virtual_method (o, getter);
	else
		getter = NULL;
	if (!getter)
		return orvaeg_strdup (unavailable);
	const char *cname = o->vtable->klass->name;
	/* Either one would only fail again inside the getter. */
	if (!strcmp (cname, "OutOfMemoryException") || !strcmp (cname, "StackOverflowException"))
		return orvaeg_g_strdup_printf ("(No exception message for: %s)\n", cname);
	OrvaObject *exc = NULL;
	OrvaString *msg = (OrvaString *) orva_runtime_invoke (getter, o, NULL, &exc);
	if (exc || !msg)
		return orvaeg_strdup (unavailable);
	OrvaError error;
	char *text = orva_string_to_utf8_checked (msg, &error);
	if (!orva_error_ok (&error)) {
		orva_error_cleanup (&error);
		return orvaeg_strdup (unavailable);
	}
	return text;
}

static void
trace_exception (OrvaObject *o, OrvaContext *ctx)
{
	char *msg = exception_message (o);
	OrvaClass *klass = o->vtable->klass;
	printf ("[%p:] EXCEPTION handling: %s.%s: %s\n", (void *) (gsize) orva_native_thread_id_get (), klass->name_space,
	        klass->name, msg);
	orvaeg_g_free (msg);
	/* The dump goes to standard error: the line must be out before it. */
	fflush (stdout);
	if (orva_trace_eval_exception (klass))
		orva_print_thread_dump_from_ctx (ctx);
}

static void
trace_clause (const char *what, int clause, OrvaMethod *method)
{
	if (!orva_trace_is_enabled () || !orva_trace_eval (method))
		return;
	char *name = orva_method_full_name (method, TRUE);
	printf ("EXCEPTION: %s clause %d of %s\n", what, clause, name);
	orvaeg_g_free (name);
	fflush (stdout);
}

/* Unwinds to the handler found by the search, running finally and fault clauses. */
static void
second_pass (Dispatch *d, OrvaContext *ctx, gint32 first_filter_idx, gboolean escaped)
{
	OrvaContext initial = *ctx, new_ctx;
	OrvaLMF *lmf = orva_get_lmf ();
	OrvaJitInfo *prev_ji = NULL;
	gint32 filter_idx = 0;
	int frame_count = 1;
	int step = 0;
	gboolean replay = !d->steps_void;

	for (;;) {
		if (escaped && beyond_filter (ctx))
			longjmp (current_filter->escape, 1);
		OrvaStackFrameInfo frame;
		memset (&frame, 0, sizeof (frame));
		gboolean have_frame = TRUE;
		if (replay && step < d->nsteps && d->steps [step].esp == ctx->esp && d->steps [step].eip == ctx->eip) {
			frame.type = d->steps [step].type;
			frame.ji = d->steps [step].ji;
			new_ctx = d->steps [step].next;
			lmf = d->steps [step].lmf;
		} else {
			replay = FALSE;
			/* Only a hint: the walk checks that the frame's ip lies in it. */
			OrvaJitInfo *hint = step < d->nwalked && d->walked [step] ? d->walked [step] : prev_ji;
			have_frame = orva_find_jit_info_ext (d->domain, d->jit_tls, hint, ctx, &new_ctx, NULL, &lmf, NULL, &frame);
		}
		step++;
		if (!have_frame) {
			orva_set_lmf (lmf);
			/* An embedder's hook decides what an unhandled exception does (it never returns). */
			if (unhandled_exception_hook)
				orva_invoke_unhandled_exception_hook (d->obj);
			orvaeg_assert (d->jit_tls->abort_func);
			d->jit_tls->abort_func (d->obj);
			orvaeg_assert_not_reached ();
		}
		if (frame.type != FRAME_TYPE_MANAGED) {
			*ctx = new_ctx;
			continue;
		}
		OrvaJitInfo *ji = frame.ji;
		prev_ji = ji;
		OrvaMethod *method = ji->d.method;
		guint8 *ip = (guint8 *) (gsize) ctx->eip;

		for (guint32 i = 0; i < ji->num_clauses; i++) {
			OrvaJitExceptionInfo *ei = &ji->clauses [i];
			if (free_stack (d, ctx, &initial) <= 65536)
				continue;
			if (!clause_protects (ji, (int) i, ip))
				continue;
			OrvaObject *hobj = handler_object (d, method);
			gboolean is_handler = FALSE;
			if (ei->flags == 0 || ei->flags == 1) {
				store_exvar (ctx, ei, ji, hobj);
				if (ei->flags == 1) {
					if (filter_idx == first_filter_idx)
						is_handler = TRUE;
					filter_idx++;
				} else if (replay) {
					/* The search tested this frame's clauses against the same object. */
					is_handler = step - 1 == d->handler_step && (int) i == d->handler_clause;
				} else {
					OrvaClass *catch_class = get_exception_catch_class (ei, ji, ctx);
					is_handler = catch_class && orva_object_isinst (hobj, catch_class);
				}
			}
			if (is_handler && !escaped) {
				trace_clause ("catch found at", (int) i, method);
				PROFILER_DISPATCH_EVENT (d->jit_tls, orva_profiler_exception_clause_handler (method, (int) ei->flags, (int) i));
				ctx->eip = (guint32) (gsize) ei->handler_start;
				orva_set_lmf (lmf);
				if (native_frames_unwound_hook)
					native_frames_unwound_hook ((gpointer) (gsize) ctx->esp);
				exceptions_depth += frame_count;
				if (d->stack_overflow)
					d->jit_tls->handling_stack_ovf = FALSE;
				return;
			}
			if (ei->flags == 4 || ei->flags == 2) {
				trace_clause (ei->flags == 2 ? "finally" : "fault", (int) i, method);
				PROFILER_DISPATCH_EVENT (d->jit_tls, orva_profiler_exception_clause_handler (method, (int) ei->flags, (int) i));
				if (ei->flags == 2)
					exceptions_finallys++;
				orva_set_lmf (lmf);
				call_handler (ctx, ei->handler_start, FALSE);
			}
		}
		PROFILER_DISPATCH_EVENT (d->jit_tls, orva_profiler_exception_method_leave (method));
		*ctx = new_ctx;
		frame_count++;
	}
}

static OrvaException *
new_null_reference (void)
{
	return orva_exception_from_name_msg (orva_defaults.corlib, "System", "NullReferenceException",
	        "Object reference not set to an instance of an object");
}

static void
apply_cast_details (OrvaJitTlsData *jit_tls, OrvaException *ex, OrvaDomain *domain)
{
	if (!jit_tls->class_cast_from)
		return;
	OrvaClass *klass = ex->object.vtable->klass;
	const char *fmt = NULL;
	if (!strcmp (klass->name, "InvalidCastException"))
		fmt = "Unable to cast object of type '%s' to type '%s'.";
	else if (!strcmp (klass->name, "ArrayTypeMismatchException"))
		fmt = "Source array of type '%s' cannot be cast to destination array type '%s'.";
	if (!fmt)
		return;
	char *from = orva_type_get_full_name (jit_tls->class_cast_from);
	char *to = orva_type_get_full_name (jit_tls->class_cast_to);
	char *msg = orvaeg_g_strdup_printf (fmt, from, to);
	ex->message = orva_string_new (domain, msg);
	orvaeg_g_free (msg);
	orvaeg_g_free (from);
	orvaeg_g_free (to);
}

/* A handler in the runtime-invoke wrapper of the thread pool's asynchronous call only ends the
 * work item: to the debugger the exception is uncaught. */
static gboolean
caught_for_debugger (Dispatch *d)
{
	if (!d->handler_ji || d->handler_ji->d.method->wrapper_type != ORVA_WRAPPER_RUNTIME_INVOKE)
		return TRUE;
	OrvaInternalThread *thread = orva_thread_internal_current ();
	return !thread || !thread->async_invoke_method || thread->async_invoke_method != d->handler_callee;
}

static gboolean
handle_exception_internal (OrvaContext *ctx, gpointer obj)
{
	Dispatch d;
	/* The arrays are valid up to nwalked and nsteps: only the fields before them start zeroed. */
	memset (&d, 0, offsetof (Dispatch, walked));
	d.handler_step = -1;
	d.domain = orva_domain_get ();
	d.jit_tls = orva_get_jit_tls ();
	orvaeg_assert (ctx != NULL);
	orvaeg_assert (d.jit_tls);
	orvaeg_assert (d.jit_tls->end_of_stack);
	orvaeg_assert (d.jit_tls->abort_func);

	OrvaObject *o = (OrvaObject *) obj;
	if (!o) {
		o = (OrvaObject *) new_null_reference ();
	} else if (d.domain && o == (OrvaObject *) d.domain->stack_overflow_ex) {
		d.stack_overflow = TRUE;
	} else if (d.domain && o == (OrvaObject *) d.domain->null_reference_ex) {
		o = (OrvaObject *) new_null_reference ();
	}
	if (!orva_object_isinst (o, orva_defaults.exception_class))
		d.non_exception = o;
	d.obj = o;

	if (mini_get_debug_options ()->suspend_on_exception) {
		orvaeg_g_log ("orva-rt", ORVAEG_LOG_LEVEL_CRITICAL, "Exception thrown, suspending...\n");
		for (;;)
			;
	}
	if (!d.non_exception)
		apply_cast_details (d.jit_tls, (OrvaException *) o, d.domain);

	d.jit_tls->orig_ex_ctx = *ctx;
	if (orva_trace_is_enabled ())
		trace_exception (o, ctx);
	PROFILER_DISPATCH_EVENT (d.jit_tls, orva_profiler_exception_thrown (o));
	OrvaContext search_ctx = *ctx;
	gint32 first_filter_idx = -1;
	gboolean escaped = FALSE;
	gboolean found = first_pass (&d, &search_ctx, &first_filter_idx, &escaped);
	if (!found && !escaped) {
		if (mini_get_debug_options ()->breakonex)
			__builtin_trap ();
		orva_debugger_agent_handle_exception (o, ctx, NULL);
		if (mini_get_debug_options ()->suspend_on_unhandled) {
			orvaeg_g_log ("orva-rt", ORVAEG_LOG_LEVEL_CRITICAL, "Unhandled exception, suspending...\n");
			for (;;)
				;
		}
		if (!unhandled_exception_hook)
			orva_unhandled_exception (o);
	} else if (found) {
		orva_debugger_agent_handle_exception (o, ctx, caught_for_debugger (&d) ? &search_ctx : NULL);
	}
	second_pass (&d, ctx, found ? first_filter_idx : -2, escaped);
	return FALSE;
}

extern "C" gboolean
orva_handle_exception (OrvaContext *ctx, gpointer obj)
{
	__atomic_add_fetch (&exceptions_thrown, 1, __ATOMIC_RELAXED);
	return handle_exception_internal (ctx, obj);
}

extern "C" void
orva_restore_context (OrvaContext *ctx)
{
	((RestoreContextFunc) orva_get_restore_context ()) (ctx);
	orvaeg_assert_not_reached ();
}

extern "C" void
orva_raise_exception_with_ctx (OrvaException *exc, OrvaContext *ctx)
{
	orva_handle_exception (ctx, exc);
	orva_restore_context (ctx);
}

extern "C" void
orva_resume_unwind (OrvaContext *)
{
	/* Only code from the LLVM back end resumes an unwind, and there is no such code. */
	orvaeg_assert_not_reached ();
}

/* ---- the handler-block guard ---- */

typedef struct {
	OrvaJitInfo *ji;
	OrvaContext ctx;
	int clause;
} GuardSearch;

static gboolean
find_last_handler_block (OrvaStackFrameInfo *frame, OrvaContext *ctx, gpointer data)
{
	GuardSearch *s = (GuardSearch *) data;
	if (frame->type != FRAME_TYPE_MANAGED || !frame->ji)
		return FALSE;
	guint8 *ip = (guint8 *) (gsize) ctx->eip;
	for (guint32 i = 0; i < frame->ji->num_clauses; i++) {
		OrvaJitExceptionInfo *ei = &frame->ji->clauses [i];
		if (ei->flags != 2)
			continue;
		if ((guint8 *) ei->handler_start < ip && ip < (guint8 *) ei->data.handler_end) {
			s->ji = frame->ji;
			s->ctx = *ctx;
			s->clause = (int) i;
		}
	}
	return FALSE;
}

extern "C" gboolean
orva_install_handler_block_guard (OrvaThreadUnwindState *state)
{
	if (orva_aot_only)
		return FALSE;
	OrvaJitTlsData *jit_tls = (OrvaJitTlsData *) state->unwind_data [ORVA_UNWIND_DATA_JIT_TLS];
	if (!jit_tls || jit_tls->handler_block_return_address)
		return FALSE;
	GuardSearch s;
	memset (&s, 0, sizeof (s));
	orva_walk_stack_with_state (find_last_handler_block, state, ORVA_UNWIND_NONE, &s);
	if (!s.ji)
		return FALSE;
	gpointer tramp = orva_create_handler_block_trampoline ();
	if (!tramp)
		return FALSE;
	jit_tls->handler_block_context = s.ctx;
	OrvaJitExceptionInfo *clause = &s.ji->clauses [s.clause];
	gpointer resume_ip = orva_arch_install_handler_block_guard (s.ji, clause, &s.ctx, tramp);
	if (!resume_ip)
		return FALSE;
	jit_tls->handler_block_return_address = resume_ip;
	jit_tls->handler_block = clause;
	return TRUE;
}

extern "C" void
orva_setup_async_callback (OrvaContext *ctx, void (*async_cb) (void *fun), gpointer user_data)
{
	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	if (jit_tls)
		jit_tls->ex_ctx = *ctx;
	orvaeg_assert (orva_arch_setup_async_callback);
	orva_arch_setup_async_callback (ctx, async_cb, user_data);
}

/* ---- unhandled exceptions ---- */

extern "C" void
orva_install_native_frames_unwound_hook (void (*func) (gpointer stack_position))
{
	native_frames_unwound_hook = func;
}

void
orva_install_unhandled_exception_hook (void (*func) (OrvaObject *exc, gpointer user_data), gpointer user_data)
{
	unhandled_exception_hook = func;
	unhandled_exception_hook_data = user_data;
}

extern "C" void
orva_invoke_unhandled_exception_hook (OrvaObject *exc)
{
	if (unhandled_exception_hook) {
		unhandled_exception_hook (exc, unhandled_exception_hook_data);
		orvaeg_assert_not_reached ();
	}
	OrvaObject *other = NULL;
	OrvaString *str = orva_object_to_string (exc, &other);
	char *msg = NULL;
	if (other) {
		char *original = orva_exception_get_managed_backtrace ((OrvaException *) exc);
		char *nested = orva_exception_get_managed_backtrace ((OrvaException *) other);
		msg = orvaeg_g_strdup_printf ("Nested exception detected.\nOriginal Exception: %s\nNested exception:%s\n",
		        original, nested);
		orvaeg_g_free (original);
		orvaeg_g_free (nested);
	} else if (str) {
		msg = orva_string_to_utf8 (str);
	} else {
		msg = orvaeg_strdup ("Nested exception trying to figure out what went wrong");
	}
	orvaeg_g_log ("orva-rt", ORVAEG_LOG_LEVEL_CRITICAL, "[ERROR] FATAL UNHANDLED EXCEPTION: %s\n", msg);
	orvaeg_g_free (msg);
	exit (orva_environment_exitcode_get ());
}

extern "C" void
orva_debugger_run_finally (OrvaContext *start_ctx)
{
	OrvaJitInfo rji;
	OrvaContext ctx = *start_ctx, new_ctx;
	OrvaLMF *lmf = orva_get_lmf ();
	OrvaJitInfo *ji = orva_find_jit_info (orva_domain_get (), orva_get_jit_tls (), &rji, NULL, &ctx, &new_ctx, NULL,
	        &lmf, NULL, NULL);
	if (!ji || ji == (OrvaJitInfo *) (gssize) -1)
		return;
	guint8 *ip = (guint8 *) (gsize) ctx.eip;
	for (guint32 i = 0; i < ji->num_clauses; i++) {
		OrvaJitExceptionInfo *ei = &ji->clauses [i];
		if ((ei->flags & 2) && clause_protects (ji, (int) i, ip))
			call_handler (&ctx, ei->handler_start, FALSE);
	}
}
