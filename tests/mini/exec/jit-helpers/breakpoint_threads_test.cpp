// Planting a breakpoint in the running runtime: a thread the runtime attached, spinning inside
// the six bytes of registered compiled code, is held through the thread registry with the JIT's
// own state capture and goes on after the six bytes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/mini/exec/jit-helpers/jithelp_support.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-context.h"
#include "utils/thread-registry.h"
#include "metadata/threads/thread-internals.h"

using namespace jithelp;

namespace {

template <typename F>
bool
wait_for (F done)
{
	auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (20);
	while (!done ()) {
		if (std::chrono::steady_clock::now () > deadline)
			return false;
		std::this_thread::yield ();
	}
	return true;
}

TEST (BreakpointThreads, AttachedThreadInsideTheSixBytesGoesOnAfterThem)
{
	if (!runtime ())
		GTEST_SKIP () << "core library not built";
	// mov eax, 1; NOP NOP; jmp $; NOP NOP NOP NOP; mov eax, 2; ret
	guint8 *code = code_buffer (32);
	const guint8 bytes [] = { 0xB8, 1, 0, 0, 0, 0x90, 0x90, 0xEB, 0xFE, 0x90, 0x90, 0x90, 0x90, 0xB8, 2, 0, 0, 0, 0xC3 };
	memcpy (code, bytes, sizeof bytes);
	guint8 *six = code + 5;
	register_code (code, (int) sizeof bytes);

	std::atomic<bool> started{ false }, finished{ false };
	std::atomic<pthread_t> tid{};
	int result = 0;
	std::thread t ([&] {
		orva_thread_attach (runtime ());
		tid = pthread_self ();
		started = true;
		result = ((int (*) ()) code) ();
		finished = true;
		orva_thread_info_detach ();
	});
	ASSERT_TRUE (wait_for ([&] { return started.load (); }));
	guint32 spin = (guint32) (gsize) (six + 2);
	ASSERT_TRUE (wait_for ([&] {
		OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tid, FALSE);
		if (!info)
			return false;
		OrvaContext ctx;
		orva_sigctx_to_orvactx (info->signal_ctx, &ctx);
		orva_thread_info_finish_suspend_and_resume (info);
		return ctx.eip == spin;
	}));

	orva_arch_set_breakpoint (nullptr, six);
	if (!wait_for ([&] { return finished.load (); })) {
		fprintf (stderr, "the attached thread was left inside the trigger read\n");
		abort ();
	}
	t.join ();
	EXPECT_EQ (2, result);
	EXPECT_EQ (0x3B, six [0]);
	orva_arch_clear_breakpoint (nullptr, six);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ (0x90, six [i]) << i;
}

} // namespace
