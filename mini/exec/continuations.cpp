/*
 * continuations.cpp: Orva.Tasklets.Continuation. A continuation is marked in a frame, which
 * fixes the upper end of the stack slice it saves; a store copies the slice from its own frame
 * up to that end (returning like setjmp), and a restore copies it back and resumes after the
 * store (like longjmp). A continuation is used only on the thread and in the domain that
 * marked it.
 */
#include <string.h>

#include "mini/exec/tasklets.h"
#include "mini/exec/trampolines.h"
#include "mini/exec/stack-walk.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/types/method-records.h"
#include "utils/critical-sections.h"
#include "metadata/runtime/domain.h"

/* Guards the keep-alive table, the only state continuations share. */
static WapiCriticalSection tasklets_mutex;
/* Every saved slice, keyed by itself: the blocks are reachable from this one rooted table,
 * so the collector scans them (conservatively) while their continuation lives. */
static OrvaGHashTable *keepalive_stacks;

static void
tasklets_lock (void)
{
	EnterCriticalSection (&tasklets_mutex);
}

static void
tasklets_unlock (void)
{
	LeaveCriticalSection (&tasklets_mutex);
}

extern "C" OrvaContinuation *
continuation_alloc (void)
{
	return (OrvaContinuation *) orvaeg_malloc0 (sizeof (OrvaContinuation));
}

extern "C" void
continuation_free (OrvaContinuation *cont)
{
	if (!cont)
		return;
	if (cont->saved_stack) {
		tasklets_lock ();
		if (keepalive_stacks)
			orva_g_hash_table_remove (keepalive_stacks, cont->saved_stack);
		tasklets_unlock ();
		orva_gc_free_fixed (cont->saved_stack);
	}
	orvaeg_g_free (cont);
}

static gboolean
used_here (OrvaContinuation *cont)
{
	return cont->domain == orva_domain_get () && orva_native_thread_id_equals (cont->thread_id, orva_native_thread_id_get ());
}

extern "C" OrvaException *__attribute__ ((noinline))
continuation_mark_frame (OrvaContinuation *cont)
{
	if (cont->domain)
		return orva_get_exception_argument ("cont", "Already marked");

	OrvaJitTlsData *jit_tls = orva_get_jit_tls ();
	OrvaDomain *domain = orva_domain_get ();
	cont->domain = domain;
	cont->thread_id = orva_native_thread_id_get ();

	/* Walk out of this call: past the frame of Mark, then one frame more, whose caller's
	 * stack pointer bounds the slice. */
	OrvaContext ctx, new_ctx;
	memset (&ctx, 0, sizeof (ctx));
	ctx.eip = (guint32) (gsize) continuation_mark_frame;
	ctx.ebp = ctx.esp = (guint32) (gsize) __builtin_frame_address (0);
	OrvaLMF *lmf = orva_get_lmf ();
	union {
		OrvaJitInfo ji;
		guint8 bytes [ORVA_SIZEOF_JIT_INFO];
	} rji;
	gboolean last = FALSE;
	for (;;) {
		OrvaJitInfo *ji = orva_find_jit_info (domain, jit_tls, &rji.ji, NULL, &ctx, &new_ctx, NULL, &lmf, NULL, NULL);
		if (!ji || ji == (OrvaJitInfo *) (gssize) -1)
			return orva_get_exception_not_supported ("Invalid stack frame");
		ctx = new_ctx;
		if (last)
			break;
		OrvaMethod *method = ji->d.method;
		if (method && method->name && strcmp (method->name, "Mark") == 0)
			last = TRUE;
	}
	cont->top_sp = (gpointer) (gsize) ctx.esp;
	return NULL;
}

/* The slice spans the frames of other functions, redzones of instrumented builds included:
 * copied word by word, unchecked. */
static void __attribute__ ((no_sanitize_address, noinline))
copy_slice (gpointer dest, gconstpointer src, gssize num_bytes)
{
	const gsize *s = (const gsize *) src;
	gsize *d = (gsize *) dest;
	gssize words = num_bytes / (gssize) sizeof (gsize);
	for (gssize i = 0; i < words; i++)
		d [i] = s [i];
	for (gssize i = words * (gssize) sizeof (gsize); i < num_bytes; i++)
		((guint8 *) dest) [i] = ((const guint8 *) src) [i];
}

extern "C" gint32 __attribute__ ((noinline))
continuation_store (OrvaContinuation *cont, gint32 state, OrvaException **e)
{
	*e = NULL;
	if (!cont->domain) {
		*e = orva_get_exception_argument ("cont", "Continuation not initialized");
		return 0;
	}
	if (!used_here (cont)) {
		*e = orva_get_exception_argument ("cont", "Continuation from another thread or domain");
		return 0;
	}

	guint8 *frame = (guint8 *) __builtin_frame_address (0);
	gssize num_bytes = (guint8 *) cont->top_sp - frame;
	/* A store from outside the marked frame has no slice to save: refuse it and leave the
	 * record as it was. */
	if (num_bytes <= 0) {
		*e = orva_get_exception_argument ("cont", "Continuation not initialized");
		return 0;
	}

	cont->lmf = orva_get_lmf ();
	cont->return_ip = __builtin_return_address (0);
	cont->return_sp = frame;

	if (cont->saved_stack && num_bytes <= cont->stack_alloc_size) {
		/* Stale words past the new slice would keep objects alive. */
		if (cont->stack_used_size > num_bytes)
			memset ((guint8 *) cont->saved_stack + num_bytes, 0, cont->stack_used_size - num_bytes);
		cont->stack_used_size = (gint32) num_bytes;
	} else {
		tasklets_lock ();
		if (!keepalive_stacks) {
			keepalive_stacks = orva_g_hash_table_new (NULL, NULL);
			orva_gc_register_root ((char *) &keepalive_stacks, sizeof (keepalive_stacks), NULL);
		}
		if (cont->saved_stack) {
			orva_g_hash_table_remove (keepalive_stacks, cont->saved_stack);
			orva_gc_free_fixed (cont->saved_stack);
		}
		cont->stack_used_size = (gint32) num_bytes;
		cont->stack_alloc_size = (gint32) (num_bytes * 1.1);
		cont->saved_stack = orva_gc_alloc_fixed (cont->stack_alloc_size, NULL);
		orva_g_hash_table_insert (keepalive_stacks, cont->saved_stack, cont->saved_stack);
		tasklets_unlock ();
	}
	copy_slice (cont->saved_stack, cont->return_sp, num_bytes);
	return state;
}

extern "C" OrvaException *
continuation_restore (OrvaContinuation *cont, gint32 state)
{
	OrvaLMF **lmf_addr = orva_get_lmf_addr ();
	OrvaTaskletsRestore restore = orva_tasklets_arch_restore ();

	if (!cont->domain || !cont->return_sp)
		return orva_get_exception_argument ("cont", "Continuation not initialized");
	if (!used_here (cont))
		return orva_get_exception_argument ("cont", "Continuation from another thread or domain");

	orva_set_lmf (cont->lmf);
	restore (cont, state, lmf_addr);
	orvaeg_assert_not_reached ();
	return NULL;
}

extern "C" void
orva_tasklets_init (void)
{
	InitializeCriticalSection (&tasklets_mutex);
	orva_add_internal_call ("Orva.Tasklets.Continuation::alloc", (gconstpointer) continuation_alloc);
	orva_add_internal_call ("Orva.Tasklets.Continuation::free", (gconstpointer) continuation_free);
	orva_add_internal_call ("Orva.Tasklets.Continuation::mark", (gconstpointer) continuation_mark_frame);
	orva_add_internal_call ("Orva.Tasklets.Continuation::store", (gconstpointer) continuation_store);
	orva_add_internal_call ("Orva.Tasklets.Continuation::restore", (gconstpointer) continuation_restore);
}

extern "C" void
orva_tasklets_cleanup (void)
{
}
