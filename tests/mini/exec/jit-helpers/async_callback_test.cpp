// A context rewritten by orva_arch_setup_async_callback, resumed from a real signal handler:
// the thread calls the function with its argument on a 16-byte aligned stack, through the
// signal exception trampoline, whose frame returns to the interrupted instruction.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include "tests/mini/exec/jit-helpers/jithelp_support.h"
#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-registers.h"

using namespace jithelp;

namespace {

sigjmp_buf back;
volatile guint32 interrupted_eip, seen_arg, seen_ret, seen_align;

__attribute__ ((noinline, noclone)) void
callback (void *arg)
{
	guint32 *frame = (guint32 *) __builtin_frame_address (0);
	seen_arg = (guint32) (gsize) arg;
	seen_align = (guint32) (gsize) (frame + 2) & 15; // the argument word: the stack at the call
	seen_ret = frame [5]; // the word the trampoline pushed first
	siglongjmp (back, 1);
}

void
on_usr2 (int, siginfo_t *, void *sigctx)
{
	OrvaContext ctx;
	orva_arch_sigctx_to_orvactx (sigctx, &ctx);
	interrupted_eip = ctx.eip;
	orva_arch_setup_async_callback (&ctx, callback, (gpointer) 0x5eed);
	orva_arch_orvactx_to_sigctx (&ctx, sigctx);
}

TEST (AsyncCallback, ResumedContextCallsTheFunctionOnAnAlignedStack)
{
	if (!runtime ())
		GTEST_SKIP () << "core library not built";
	orva_arch_exceptions_init ();
	struct sigaction sa, old;
	memset (&sa, 0, sizeof sa);
	sa.sa_sigaction = on_usr2;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset (&sa.sa_mask);
	sigaction (SIGUSR2, &sa, &old);
	for (int misalign = 0; misalign < 16; misalign += 4) {
		seen_arg = seen_ret = 0;
		seen_align = 99;
		if (sigsetjmp (back, 1) == 0) {
			// Raise the signal with the stack pointer moved by misalign bytes.
			volatile char *pad = (volatile char *) __builtin_alloca (misalign + 1);
			pad [0] = 0;
			raise (SIGUSR2);
			ADD_FAILURE () << "the callback did not run";
		}
		EXPECT_EQ (0x5eedu, seen_arg) << misalign;
		EXPECT_EQ (0u, seen_align) << misalign;
		EXPECT_EQ (interrupted_eip, seen_ret) << misalign;
	}
	sigaction (SIGUSR2, &old, nullptr);
}

} // namespace
