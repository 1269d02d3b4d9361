// The debugger's trigger pages on this platform: a trigger read faults with SIGSEGV at the
// page's address, the fault is recognised as a single-step or breakpoint event only within the
// page's first 128 bytes, and skipping it resumes 6 bytes further on, after the read.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-call-conv.h"
#include "utils/orva-context.h"
#include "utils/thread-registry.h"
#include "x86_emit_fixture.h"

namespace {

struct Seen {
	std::atomic<int> single_step, breakpoint, other;
} seen;

void
on_segv (int, siginfo_t *info, void *ctx)
{
	if (orva_arch_is_single_step_event (info, ctx)) {
		seen.single_step++;
		orva_arch_skip_single_step (ctx);
	} else if (orva_arch_is_breakpoint_event (info, ctx)) {
		seen.breakpoint++;
		orva_arch_skip_breakpoint (ctx, nullptr);
	} else {
		seen.other++;
		signal (SIGSEGV, SIG_DFL);
	}
}

struct Handler {
	struct sigaction old;
	Handler ()
	{
		struct sigaction sa;
		memset (&sa, 0, sizeof sa);
		sa.sa_sigaction = on_segv;
		sa.sa_flags = SA_SIGINFO;
		sigemptyset (&sa.sa_mask);
		sigaction (SIGSEGV, &sa, &old);
		seen.single_step = seen.breakpoint = seen.other = 0;
	}
	~Handler () { sigaction (SIGSEGV, &old, nullptr); }
};

// An executable function: mov eax, 1; <six bytes>; mov eax, 2 (if the six bytes ran whole,
// eax ends as 2); ret. The six bytes are NOPs or a trigger read of `addr`.
struct Code {
	guint8 *mem;
	guint8 *six;
	Code ()
	{
		mem = (guint8 *) mmap (nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		guint8 *c = mem;
		*c++ = 0xB8;
		c += 4;
		memset (c - 4, 0, 4);
		mem [1] = 1;
		six = c;
		memset (c, 0x90, 8);
		c += 8;
		*c++ = 0xB8;
		*c++ = 2;
		memset (c, 0, 3);
		c += 3;
		*c++ = 0xC3;
	}
	~Code () { munmap (mem, 4096); }
	void read_of (gpointer addr)
	{
		six [0] = 0x3B;
		six [1] = 0x05;
		guint32 a = (guint32) (gsize) addr;
		memcpy (six + 2, &a, 4);
	}
	int run () { return ((int (*) ()) mem) (); }
};

struct TriggerPages : testing::Test {
	void SetUp () override { orva_arch_init (); }
	void TearDown () override { orva_arch_cleanup (); }
};

TEST_F (TriggerPages, SingleStepReadFaultsOnlyWhileSteppingAndIsSkipped)
{
	Handler h;
	Code code;
	code.read_of (orva_x86_get_ss_trigger_page ());
	EXPECT_EQ (2, code.run ());
	EXPECT_EQ (0, seen.single_step);
	orva_arch_start_single_stepping ();
	EXPECT_EQ (2, code.run ()); // execution went on after the read
	EXPECT_EQ (1, seen.single_step);
	EXPECT_EQ (0, seen.breakpoint + seen.other);
	orva_arch_stop_single_stepping ();
	EXPECT_EQ (2, code.run ());
	EXPECT_EQ (1, seen.single_step);
}

TEST_F (TriggerPages, EventsOnlyWithinTheFirst128Bytes)
{
	guint8 *ss = (guint8 *) orva_x86_get_ss_trigger_page (), *bp = (guint8 *) orva_x86_get_bp_trigger_page ();
	const struct {
		int signo;
		guint8 *addr;
		bool single_step, breakpoint;
	} cases [] = {
		{ SIGSEGV, ss, true, false },
		{ SIGSEGV, ss + 128, true, false },
		{ SIGSEGV, ss + 129, false, false },
		{ SIGSEGV, ss + 200, false, false },
		{ SIGSEGV, ss - 1, false, false },
		{ SIGSEGV, bp, false, true },
		{ SIGSEGV, bp + 64, false, true },
		{ SIGSEGV, bp + 200, false, false },
		{ SIGBUS, ss, false, false },
		{ SIGBUS, bp, false, false },
	};
	for (auto &c : cases) {
		siginfo_t info;
		memset (&info, 0, sizeof info);
		info.si_signo = c.signo;
		info.si_addr = c.addr;
		EXPECT_EQ (c.single_step, (bool) orva_arch_is_single_step_event (&info, nullptr)) << (void *) c.addr;
		EXPECT_EQ (c.breakpoint, (bool) orva_arch_is_breakpoint_event (&info, nullptr)) << (void *) c.addr;
	}
}

TEST_F (TriggerPages, BreakpointSetStopsAndClearLeavesSixNops)
{
	Handler h;
	Code code;
	orva_arch_set_breakpoint (nullptr, code.six);
	EXPECT_EQ (0x3B, code.six [0]);
	EXPECT_EQ (0x05, code.six [1]);
	guint32 a;
	memcpy (&a, code.six + 2, 4);
	EXPECT_EQ ((guint32) (gsize) orva_x86_get_bp_trigger_page (), a);
	EXPECT_EQ (0x90, code.six [6]); // the bytes after the six stay
	EXPECT_EQ (2, code.run ());
	EXPECT_EQ (1, seen.breakpoint);
	orva_arch_clear_breakpoint (nullptr, code.six);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ (0x90, code.six [i]) << i;
	EXPECT_EQ (2, code.run ());
	EXPECT_EQ (1, seen.breakpoint);
	EXPECT_EQ (0, seen.other);
}

TEST (TriggerPagesDeathTest, BreakpointOnlyOverNops)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	orva_arch_init ();
	guint8 code [8] = { 0x8B, 0xC0, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90 };
	EXPECT_DEATH (orva_arch_set_breakpoint (nullptr, code), "code \\[0\\] == 0x90");
	orva_arch_cleanup ();
}

// A single-step location reads the page the back end's start-up allocated.
TEST_F (TriggerPages, SequencePointsReadTheStartupPage)
{
	ASSERT_EQ (nullptr, ss_trigger_page);
	X86EmitFixture fx;
	OrvaBasicBlock *bb = fx.new_bb ();
	OrvaInst *sp = fx.add (bb, x86_ins (OP_SEQ_POINT));
	sp->flags = INST_FLAG_SINGLE_STEP;
	fx.emit (bb);
	std::vector<uint8_t> code = fx.code (0, fx.cfg.code_len);
	ASSERT_GE (code.size (), 6u);
	EXPECT_EQ (0x3B, code [0]);
	EXPECT_EQ (0x05, code [1]);
	guint32 a;
	memcpy (&a, code.data () + 2, 4);
	EXPECT_EQ ((guint32) (gsize) orva_x86_get_ss_trigger_page (), a);
}

// Planting and clearing with other registered threads about: the writer holds them suspended
// through the thread registry while it writes.

void
registry_attach ()
{
	static std::once_flag once;
	std::call_once (once, [] {
		static OrvaThreadInfoCallbacks callbacks;
		orva_threads_init (&callbacks, sizeof (OrvaThreadInfo));
	});
	orva_thread_info_attach (nullptr);
}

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

struct ExecBuffer {
	guint8 *mem = (guint8 *) mmap (nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	~ExecBuffer () { munmap (mem, 4096); }
};

// A registered thread that runs the buffer's code as int (*)() and keeps what it returns.
struct CodeThread {
	std::atomic<bool> started{ false }, finished{ false };
	std::atomic<pthread_t> tid{};
	int result = 0;
	std::thread thread;
	explicit CodeThread (guint8 *entry)
	{
		thread = std::thread ([this, entry] {
			registry_attach ();
			tid = pthread_self ();
			started = true;
			result = ((int (*) ()) entry) ();
			finished = true;
			orva_thread_info_detach ();
		});
		wait_for ([this] { return started.load (); });
	}
	// A thread that never comes back cannot be joined: the process stops with the failure.
	void join_or_die (const char *what)
	{
		if (!wait_for ([this] { return finished.load (); })) {
			fprintf (stderr, "%s: the code thread did not finish\n", what);
			abort ();
		}
		thread.join ();
	}
};

guint32
eip_of_suspended (pthread_t tid)
{
	OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tid, FALSE);
	if (!info)
		return 0;
	OrvaContext ctx;
	orva_sigctx_to_orvactx (info->signal_ctx, &ctx);
	orva_thread_info_finish_suspend_and_resume (info);
	return ctx.eip;
}

// A thread stopped at each position strictly inside the six bytes goes on after them: there it
// spins on a jmp-to-self planted inside the NOPs; planting the breakpoint over it must move it to
// the code after the six bytes, which returns 2. Left where it was, it would run the middle of
// the trigger read.
TEST_F (TriggerPages, PlantingMovesAThreadStoppedInsideTheSixBytesToTheirEnd)
{
	registry_attach ();
	for (int k = 1; k <= 4; k++) {
		Handler h;
		ExecBuffer buf;
		guint8 *c = buf.mem;
		const guint8 prologue [] = { 0xB8, 1, 0, 0, 0 }; // mov eax, 1
		memcpy (c, prologue, sizeof prologue);
		guint8 *six = c + sizeof prologue;
		memset (six, 0x90, 8);
		six [k] = 0xEB; // jmp to itself
		six [k + 1] = 0xFE;
		const guint8 epilogue [] = { 0xB8, 2, 0, 0, 0, 0xC3 }; // mov eax, 2; ret
		memcpy (six + 8, epilogue, sizeof epilogue);

		CodeThread t (buf.mem);
		guint32 spin = (guint32) (gsize) (six + k);
		ASSERT_TRUE (wait_for ([&] { return eip_of_suspended (t.tid) == spin; })) << k;
		orva_arch_set_breakpoint (nullptr, six);
		t.join_or_die ("planting over a spinning thread");
		EXPECT_EQ (2, t.result) << k;
		EXPECT_EQ (0, seen.breakpoint) << k; // moved past the read, never at it
		EXPECT_EQ (0, seen.other) << k;
		EXPECT_EQ (0x3B, six [0]) << k;
		EXPECT_EQ (0x05, six [1]) << k;
	}
}

// A thread runs a sequence point in a tight loop while this thread plants and clears a
// breakpoint there; after each planting it waits until the loop has stopped on it. The loop only
// ever meets the NOPs or the whole trigger read: any other fault stops the process.
TEST_F (TriggerPages, PlantingAndClearingUnderARunningLoop)
{
	registry_attach ();
	Handler h;
	ExecBuffer buf;
	static volatile gint32 iterations, stop;
	iterations = 0;
	stop = 0;
	guint8 *c = buf.mem, *loop = c;
	memset (c, 0x90, 7); // the sequence point's NOPs
	c += 7;
	guint32 a = (guint32) (gsize) &iterations;
	*c++ = 0xFF; // inc dword [iterations]
	*c++ = 0x05;
	memcpy (c, &a, 4);
	c += 4;
	a = (guint32) (gsize) &stop;
	*c++ = 0x83; // cmp dword [stop], 0
	*c++ = 0x3D;
	memcpy (c, &a, 4);
	c += 4;
	*c++ = 0x00;
	*c++ = 0x74; // je loop
	*c = (guint8) (loop - (c + 1));
	c++;
	*c++ = 0xB8; // mov eax, 3; ret
	*c++ = 3;
	memset (c, 0, 3);
	c += 3;
	*c++ = 0xC3;

	CodeThread t (buf.mem);
	const int rounds = 1000;
	for (int i = 0; i < rounds; i++) {
		int hits = seen.breakpoint;
		orva_arch_set_breakpoint (nullptr, loop);
		ASSERT_TRUE (wait_for ([&] { return seen.breakpoint > hits; })) << "round " << i;
		orva_arch_clear_breakpoint (nullptr, loop);
	}
	// A stop that the loop met just before the last clearing may still be counted while the
	// loop has not gone round again.
	gint32 before = iterations;
	EXPECT_TRUE (wait_for ([&] { return iterations > before + 2; }));
	int hits = seen.breakpoint;
	before = iterations;
	EXPECT_TRUE (wait_for ([&] { return iterations > before + 100; }));
	stop = 1;
	t.join_or_die ("the loop");
	EXPECT_EQ (3, t.result);
	EXPECT_EQ (hits, seen.breakpoint); // cleared: the loop ran on without stopping
	EXPECT_GE (hits, rounds);
	EXPECT_EQ (0, seen.other);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ (0x90, loop [i]) << i;
}

} // namespace
