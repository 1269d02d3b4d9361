/*
 * x86-debugger.cpp: single stepping and breakpoints through the two trigger pages. A
 * single-step location reads the single-step page, which faults while stepping is on; a
 * breakpoint overwrites the NOPs after a sequence point with a read of the breakpoint page,
 * which always faults. Here such a read raises SIGSEGV with the exact address in si_addr.
 */
#include <signal.h>
#include <string.h>

#include "mini/jit-helpers.h"
#include "mini/x86-call-conv.h"
#include "mini/x86-registers.h"
#include "utils/orva-mmap.h"

namespace {

/* cmp eax, [page]: changes only the flags, which are dead at a sequence point. */
enum { TRIGGER_READ_SIZE = 6, TRIGGER_WINDOW = 128 };

bool is_trigger_event(void *info, gpointer page)
{
	siginfo_t *si = (siginfo_t *) info;
	if (!page || si->si_signo != SIGSEGV)
		return false;
	guint8 *addr = (guint8 *) si->si_addr, *start = (guint8 *) page;
	return addr >= start && addr <= start + TRIGGER_WINDOW;
}

void skip_trigger_read(void *sigctx)
{
	OrvaContext ctx;
	orva_arch_sigctx_to_orvactx (sigctx, &ctx);
	ctx.eip += TRIGGER_READ_SIZE;
	orva_arch_orvactx_to_sigctx (&ctx, sigctx);
}

} // namespace

/* Replaces the six bytes at code in one locked 8-byte exchange (the two bytes after them are
 * kept): a thread that reaches the first byte runs either the old or the new instruction. */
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

extern "C" void
orva_arch_set_breakpoint (OrvaJitInfo *ji, guint8 *ip)
{
	(void) ji;
	guint8 *code = ip;
	orvaeg_assert (code [0] == 0x90);
	guint8 read [TRIGGER_READ_SIZE] = {0x3B, 0x05};
	guint32 page = (guint32) (gsize) orva_x86_get_bp_trigger_page ();
	memcpy (read + 2, &page, 4);
	replace_six_bytes (code, read);
}

extern "C" void
orva_arch_clear_breakpoint (OrvaJitInfo *ji, guint8 *ip)
{
	(void) ji;
	static const guint8 nops [TRIGGER_READ_SIZE] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
	replace_six_bytes (ip, nops);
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

/* The debugger subsystem's record of delegate stubs; inert until that subsystem exists. */
extern "C" __attribute__ ((weak)) void
orva_debug_add_delegate_trampoline (gpointer code, int size)
{
	(void) code;
	(void) size;
}
