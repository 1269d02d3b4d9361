/*
 * x86-debugger.cpp: single stepping and breakpoints through the two trigger pages. A
 * single-step location reads the single-step page, which faults while stepping is on; a
 * breakpoint overwrites the NOPs after a sequence point with a read of the breakpoint page,
 * which always faults. Here such a read raises SIGSEGV with the exact address in si_addr.
 * The other managed threads are held suspended while a breakpoint is planted or cleared.
 */
#include <pthread.h>
#include <signal.h>
#include <string.h>

#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-registers.h"
#include "utils/orva-context.h"
#include "utils/orva-mmap.h"
#include "utils/thread-registry.h"

namespace {

/* cmp eax, [page]: changes only the flags, which are dead at a sequence point. */
enum {
	TRIGGER_READ_SIZE = 6,
	TRIGGER_WINDOW = 128
};

bool
is_trigger_event (void *info, gpointer page)
{
	siginfo_t *si = (siginfo_t *) info;
	if (!page || si->si_signo != SIGSEGV)
		return false;
	guint8 *addr = (guint8 *) si->si_addr, *start = (guint8 *) page;
	return addr >= start && addr <= start + TRIGGER_WINDOW;
}

void
skip_trigger_read (void *sigctx)
{
	OrvaContext ctx;
	orva_arch_sigctx_to_orvactx (sigctx, &ctx);
	ctx.eip += TRIGGER_READ_SIZE;
	orva_arch_orvactx_to_sigctx (&ctx, sigctx);
}

} // namespace

/* Writes the six bytes at code in one locked 8-byte exchange (the two bytes after them are
 * kept), so that the write is a single store. */
static void
replace_six_bytes (guint8 *code, const guint8 *bytes)
{
	guint64 *word = (guint64 *) code;
	guint64 old = *(volatile guint64 *) word, repl;
	do {
		repl = old;
		memcpy (&repl, bytes, TRIGGER_READ_SIZE);
	} while (!__atomic_compare_exchange_n (word, &old, repl, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
}

/* The threads that may be running managed code, other than the caller: every registered
 * thread, but once the JIT captures thread state, only those with its thread data (the others
 * cannot be held and run no managed code). Taken under the suspend lock, which every insertion
 * into and removal from the list takes too. */
static OrvaNativeThreadId *
collect_other_threads (int *count)
{
	OrvaThreadInfoRuntimeCallbacks *rt = orva_threads_get_runtime_callbacks ();
	OrvaNativeThreadId self = orva_native_thread_id_get ();
	int n = 0, size = 16;
	OrvaNativeThreadId *tids = (OrvaNativeThreadId *) orvaeg_malloc (sizeof (OrvaNativeThreadId) * size);
	orva_thread_info_suspend_lock ();
	for (OrvaLinkedListSetNode *node = orva_thread_info_list_head ()->head; node;
	        node = (OrvaLinkedListSetNode *) orva_lls_pointer_unmask (node->next)) {
		OrvaThreadInfo *info = (OrvaThreadInfo *) node;
		OrvaNativeThreadId tid = orva_thread_info_get_tid (info);
		if (orva_native_thread_id_equals (tid, self) || orva_thread_info_run_state (info) != STATE_RUNNING)
			continue;
		if (rt->thread_state_init_from_sigctx && !orva_thread_info_tls_get (info, TLS_KEY_JIT_TLS))
			continue;
		if (n == size) {
			size *= 2;
			tids = (OrvaNativeThreadId *) orvaeg_realloc (tids, sizeof (OrvaNativeThreadId) * size);
		}
		tids [n++] = tid;
	}
	orva_thread_info_suspend_unlock ();
	*count = n;
	return tids;
}

/* A thread stopped strictly inside the six bytes would go on in the middle of the new
 * instruction; it goes on after them instead (NOPs skipped do nothing, and a thread inside them
 * was never at the trigger read). The thread resumes from its signal context, and an async call
 * set up on it starts from its captured state: both move. */
static void
move_out_of_six_bytes (OrvaThreadInfo *info, guint8 *code)
{
	if (!info->signal_ctx)
		return; /* suspended by itself, in the registry's code */
	OrvaContext ctx;
	orva_sigctx_to_orvactx (info->signal_ctx, &ctx);
	guint32 start = (guint32) (gsize) code;
	if (ctx.eip <= start || ctx.eip >= start + TRIGGER_READ_SIZE)
		return;
	if (info->suspend_state.ctx.eip == ctx.eip)
		info->suspend_state.ctx.eip = start + TRIGGER_READ_SIZE;
	ctx.eip = start + TRIGGER_READ_SIZE;
	orva_orvactx_to_sigctx (&ctx, info->signal_ctx);
}

/* Planting and clearing are serialised: two writers suspending each other would only keep
 * retrying. */
static pthread_mutex_t breakpoint_mutex = PTHREAD_MUTEX_INITIALIZER;

/* Writes the six bytes while the other managed threads are suspended, so that a thread sees
 * either the old or the complete new instruction. A caller outside the thread registry (the
 * back end's own tests, a runtime without threads) only writes them. */
static void
write_six_bytes_stopped (guint8 *code, const guint8 *bytes)
{
	if (orva_thread_info_get_small_id () < 0) {
		replace_six_bytes (code, bytes);
		return;
	}
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	gboolean registered = orva_thread_info_lookup (orva_native_thread_id_get ()) != NULL;
	orva_hazard_pointer_clear (hp, 1);
	if (!registered) {
		replace_six_bytes (code, bytes);
		return;
	}

	pthread_mutex_lock (&breakpoint_mutex);
	int count;
	OrvaNativeThreadId *tids = collect_other_threads (&count);
	int stopped = 0;
	for (int i = 0; i < count; i++) {
		/* A thread that has exited meanwhile cannot be suspended; it runs nothing either. */
		OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tids [i], FALSE);
		if (!info)
			continue;
		move_out_of_six_bytes (info, code);
		tids [stopped++] = tids [i];
	}
	replace_six_bytes (code, bytes);
	for (int i = 0; i < stopped; i++)
		orva_thread_info_resume (tids [i]);
	if (stopped)
		orva_thread_info_finish_suspend ();
	orvaeg_g_free (tids);
	pthread_mutex_unlock (&breakpoint_mutex);
}

extern "C" void
orva_arch_set_breakpoint (OrvaJitInfo *ji, guint8 *ip)
{
	(void) ji;
	guint8 *code = ip;
	orvaeg_assert (code [0] == 0x90);
	guint8 read [TRIGGER_READ_SIZE] = { 0x3B, 0x05 };
	guint32 page = (guint32) (gsize) orva_x86_get_bp_trigger_page ();
	memcpy (read + 2, &page, 4);
	write_six_bytes_stopped (code, read);
}

extern "C" void
orva_arch_clear_breakpoint (OrvaJitInfo *ji, guint8 *ip)
{
	(void) ji;
	static const guint8 nops [TRIGGER_READ_SIZE] = { 0x90, 0x90, 0x90, 0x90, 0x90, 0x90 };
	write_six_bytes_stopped (ip, nops);
}

extern "C" void
orva_arch_start_single_stepping (void)
{
	orva_mprotect (orva_x86_get_ss_trigger_page (), (size_t) orva_pagesize (), ORVA_MMAP_NONE);
}

extern "C" void
orva_arch_stop_single_stepping (void)
{
	orva_mprotect (orva_x86_get_ss_trigger_page (), (size_t) orva_pagesize (), ORVA_MMAP_READ);
}

extern "C" gboolean
orva_arch_is_single_step_event (void *info, void *sigctx)
{
	(void) sigctx;
	return is_trigger_event (info, orva_x86_get_ss_trigger_page ());
}

extern "C" gboolean
orva_arch_is_breakpoint_event (void *info, void *sigctx)
{
	(void) sigctx;
	return is_trigger_event (info, orva_x86_get_bp_trigger_page ());
}

extern "C" void
orva_arch_skip_breakpoint (void *sigctx, OrvaJitInfo *ji)
{
	(void) ji;
	skip_trigger_read (sigctx);
}

extern "C" void
orva_arch_skip_single_step (void *sigctx)
{
	skip_trigger_read (sigctx);
}

extern "C" gpointer
orva_arch_get_seq_point_info (OrvaDomain *domain, guint8 *code)
{
	(void) domain;
	(void) code;
	orvaeg_assert_not_reached ();
	return NULL;
}

