// The debugger's trigger pages on this platform: a trigger read faults with SIGSEGV at the
// page's address, the fault is recognised as a single-step or breakpoint event only within the
// page's first 128 bytes, and skipping it resumes 6 bytes further on, after the read.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include "mini/jit-helpers.h"
#include "mini/x86-call-conv.h"
#include "x86_emit_fixture.h"

namespace {

struct Seen {
    int single_step, breakpoint, other;
} seen;

void on_segv(int, siginfo_t *info, void *ctx)
{
    if (orva_arch_is_single_step_event(info, ctx)) {
        seen.single_step++;
        orva_arch_skip_single_step(ctx);
    } else if (orva_arch_is_breakpoint_event(info, ctx)) {
        seen.breakpoint++;
        orva_arch_skip_breakpoint(ctx, nullptr);
    } else {
        seen.other++;
        signal(SIGSEGV, SIG_DFL);
    }
}

struct Handler {
    struct sigaction old;
    Handler()
    {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_segv;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &old);
        memset(&seen, 0, sizeof seen);
    }
    ~Handler() { sigaction(SIGSEGV, &old, nullptr); }
};

// An executable function: mov eax, 1; <six bytes>; mov eax, 2 (if the six bytes ran whole,
// eax ends as 2); ret. The six bytes are NOPs or a trigger read of `addr`.
struct Code {
    guint8 *mem;
    guint8 *six;
    Code()
    {
        mem = (guint8 *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        guint8 *c = mem;
        *c++ = 0xB8;
        c += 4;
        memset(c - 4, 0, 4);
        mem[1] = 1;
        six = c;
        memset(c, 0x90, 8);
        c += 8;
        *c++ = 0xB8;
        *c++ = 2;
        memset(c, 0, 3);
        c += 3;
        *c++ = 0xC3;
    }
    ~Code() { munmap(mem, 4096); }
    void read_of(gpointer addr)
    {
        six[0] = 0x3B;
        six[1] = 0x05;
        guint32 a = (guint32)(gsize)addr;
        memcpy(six + 2, &a, 4);
    }
    int run() { return ((int (*)())mem)(); }
};

struct TriggerPages : testing::Test {
    void SetUp() override { orva_arch_init(); }
    void TearDown() override { orva_arch_cleanup(); }
};

TEST_F(TriggerPages, SingleStepReadFaultsOnlyWhileSteppingAndIsSkipped)
{
    Handler h;
    Code code;
    code.read_of(orva_x86_get_ss_trigger_page());
    EXPECT_EQ(2, code.run());
    EXPECT_EQ(0, seen.single_step);
    orva_arch_start_single_stepping();
    EXPECT_EQ(2, code.run()); // execution went on after the read
    EXPECT_EQ(1, seen.single_step);
    EXPECT_EQ(0, seen.breakpoint + seen.other);
    orva_arch_stop_single_stepping();
    EXPECT_EQ(2, code.run());
    EXPECT_EQ(1, seen.single_step);
}

TEST_F(TriggerPages, EventsOnlyWithinTheFirst128Bytes)
{
    guint8 *ss = (guint8 *)orva_x86_get_ss_trigger_page(), *bp = (guint8 *)orva_x86_get_bp_trigger_page();
    const struct {
        int signo;
        guint8 *addr;
        bool single_step, breakpoint;
    } cases[] = {
        {SIGSEGV, ss, true, false},       {SIGSEGV, ss + 128, true, false}, {SIGSEGV, ss + 129, false, false},
        {SIGSEGV, ss + 200, false, false}, {SIGSEGV, ss - 1, false, false}, {SIGSEGV, bp, false, true},
        {SIGSEGV, bp + 64, false, true},   {SIGSEGV, bp + 200, false, false}, {SIGBUS, ss, false, false},
        {SIGBUS, bp, false, false},
    };
    for (auto &c : cases) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = c.signo;
        info.si_addr = c.addr;
        EXPECT_EQ(c.single_step, (bool)orva_arch_is_single_step_event(&info, nullptr)) << (void *)c.addr;
        EXPECT_EQ(c.breakpoint, (bool)orva_arch_is_breakpoint_event(&info, nullptr)) << (void *)c.addr;
    }
}

TEST_F(TriggerPages, BreakpointSetStopsAndClearLeavesSixNops)
{
    Handler h;
    Code code;
    orva_arch_set_breakpoint(nullptr, code.six);
    EXPECT_EQ(0x3B, code.six[0]);
    EXPECT_EQ(0x05, code.six[1]);
    guint32 a;
    memcpy(&a, code.six + 2, 4);
    EXPECT_EQ((guint32)(gsize)orva_x86_get_bp_trigger_page(), a);
    EXPECT_EQ(0x90, code.six[6]); // the bytes after the six stay
    EXPECT_EQ(2, code.run());
    EXPECT_EQ(1, seen.breakpoint);
    orva_arch_clear_breakpoint(nullptr, code.six);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(0x90, code.six[i]) << i;
    EXPECT_EQ(2, code.run());
    EXPECT_EQ(1, seen.breakpoint);
    EXPECT_EQ(0, seen.other);
}

TEST(TriggerPagesDeathTest, BreakpointOnlyOverNops)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    orva_arch_init();
    guint8 code[8] = {0x8B, 0xC0, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    EXPECT_DEATH(orva_arch_set_breakpoint(nullptr, code), "code \\[0\\] == 0x90");
    orva_arch_cleanup();
}

// A single-step location reads the page the back end's start-up allocated.
TEST_F(TriggerPages, SequencePointsReadTheStartupPage)
{
    ASSERT_EQ(nullptr, ss_trigger_page);
    X86EmitFixture fx;
    OrvaBasicBlock *bb = fx.new_bb();
    OrvaInst *sp = fx.add(bb, x86_ins(OP_SEQ_POINT));
    sp->flags = INST_FLAG_SINGLE_STEP;
    fx.emit(bb);
    std::vector<uint8_t> code = fx.code(0, fx.cfg.code_len);
    ASSERT_GE(code.size(), 6u);
    EXPECT_EQ(0x3B, code[0]);
    EXPECT_EQ(0x05, code[1]);
    guint32 a;
    memcpy(&a, code.data() + 2, 4);
    EXPECT_EQ((guint32)(gsize)orva_x86_get_ss_trigger_page(), a);
}

} // namespace
