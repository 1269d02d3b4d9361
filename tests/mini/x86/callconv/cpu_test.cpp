// The back end's start-up: optimisation bits from CPU features, x87 precision, the debugger's
// trigger pages and inline reads of thread-local values.
#include <gtest/gtest.h>

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include "tests/mini/x86/callconv/callconv_support.h"
#include "utils/orva-proclib.h"
#include "utils/thread-primitives.h"
#include "utils/thread-registry.h"
#include "mini/x86/x86-call-conv.h"

namespace {

// The members are filled by position in the tests below, so their order is part of every case row.
struct Features {
	int cmov, fcmov, sse1, sse2, sse3, ssse3, sse41, sse42, sse4a;
};

// Overwrites process-wide flags, so a caller has to save the old values first and put them back
// when done.
void
set_features (const Features &f)
{
	orva_hwcap_x86_has_cmov = f.cmov;
	orva_hwcap_x86_has_fcmov = f.fcmov;
	orva_hwcap_x86_has_sse1 = f.sse1;
	orva_hwcap_x86_has_sse2 = f.sse2;
	orva_hwcap_x86_has_sse3 = f.sse3;
	orva_hwcap_x86_has_ssse3 = f.ssse3;
	orva_hwcap_x86_has_sse41 = f.sse41;
	orva_hwcap_x86_has_sse42 = f.sse42;
	orva_hwcap_x86_has_sse4a = f.sse4a;
}

TEST (CpuStartup, OptimisationsFromFeatures)
{
	// The saved values are listed in the member order of Features. The checks that follow are
	// EXPECTs, which do not leave the test early, so the restoring call at the end is reached even
	// after a mismatch.
	Features saved = { orva_hwcap_x86_has_cmov, orva_hwcap_x86_has_fcmov, orva_hwcap_x86_has_sse1,
		orva_hwcap_x86_has_sse2, orva_hwcap_x86_has_sse3, orva_hwcap_x86_has_ssse3,
		orva_hwcap_x86_has_sse41, orva_hwcap_x86_has_sse42, orva_hwcap_x86_has_sse4a };
	struct {
		Features f;
		// The simd mask has one bit per SSE flag, in member order from sse1 at bit 0. The last row
		// sets sse3 and sse41, bits 2 and 4, which gives 0x04 + 0x10 = 0x14. All seven flags give
		// 0x7f.
		guint32 opts, exclude, simd;
	} cases [] = {
		{ { 0, 0, 1, 1, 0, 0, 0, 0, 0 }, 0x800000, 0x100, 0x03 },
		{ { 1, 1, 0, 0, 0, 0, 0, 0, 0 }, 0x4100, 0x4800000, 0x00 },
		{ { 1, 0, 1, 1, 1, 1, 1, 1, 1 }, 0x800100, 0x4000, 0x7f },
		{ { 0, 1, 0, 0, 1, 0, 1, 0, 0 }, 0, 0x4800100, 0x14 },
	};
	for (auto &c : cases) {
		set_features (c.f);
		// Starts from a junk value so that the comparison also shows the function assigns the
		// whole mask rather than adding bits to what was there.
		guint32 exclude = 0xdead;
		EXPECT_EQ (orva_arch_cpu_optimizations (&exclude), c.opts);
		EXPECT_EQ (exclude, c.exclude);
		EXPECT_EQ (orva_arch_cpu_enumerate_simd_versions (), c.simd);
	}
	set_features (saved);
}

// Tells the precision in force. With a 64-bit significand 1 + 2^-60 is exact and the difference is
// 2^-60. With 53 bits the sum rounds to 1 and the difference is 0. The volatiles keep the compiler
// from folding the arithmetic, which would ignore the control word.
long double
x87_small_difference ()
{
	volatile long double one = 1.0L;
	volatile long double tiny = 0x1p-60L;
	volatile long double sum = one + tiny;
	return sum - one;
}

TEST (CpuStartup, DoublePrecisionOnTheX87)
{
	guint16 saved;
	__asm__ __volatile__("fnstcw %0"
	                     : "=m"(saved));
	// Both precision-control bits set means extended precision, so the first check does not depend
	// on the mode the process was started in.
	guint16 extended = (guint16) (saved | 0x300);
	__asm__ __volatile__("fldcw %0"
	                     :
	                     : "m"(extended));
	EXPECT_EQ (x87_small_difference (), 0x1p-60L);
	orva_arch_cpu_init ();
	EXPECT_EQ (x87_small_difference (), 0.0L);
	guint16 now;
	__asm__ __volatile__("fnstcw %0"
	                     : "=m"(now));
	EXPECT_EQ (now & 0x300, 0x200);
	EXPECT_EQ (now & ~0x300, saved & ~0x300) << "only precision control changes";
	// The control word outlives the test on this thread, so later tests would otherwise compute in
	// double precision.
	__asm__ __volatile__("fldcw %0"
	                     :
	                     : "m"(saved));
}

sigjmp_buf fault_jmp;
void *volatile fault_addr;

// Leaves by siglongjmp because a plain return would run the faulting load again and fault forever.
void
on_segv (int, siginfo_t *info, void *)
{
	fault_addr = info->si_addr;
	siglongjmp (fault_jmp, 1);
}

TEST (CpuStartup, TriggerPages)
{
	orva_arch_init ();
	auto *ss = (volatile guint8 *) orva_x86_get_ss_trigger_page ();
	auto *bp = (volatile guint8 *) orva_x86_get_bp_trigger_page ();
	ASSERT_NE (ss, nullptr);
	ASSERT_NE (bp, nullptr);
	EXPECT_EQ (ss [0], 0);

	struct sigaction sa, old;
	memset (&sa, 0, sizeof (sa));
	sa.sa_sigaction = on_segv;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset (&sa.sa_mask);
	sigaction (SIGSEGV, &sa, &old);
	fault_addr = nullptr;
	bool faulted = false;
	// The nonzero second argument saves the signal mask. SIGSEGV is blocked while its handler
	// runs, and the jump out must unblock it again. The flag changes only after the jump, so its
	// value is well defined although it is not volatile.
	if (sigsetjmp (fault_jmp, 1) == 0) {
		(void) bp [0];
	} else {
		faulted = true;
	}
	sigaction (SIGSEGV, &old, nullptr);
	EXPECT_TRUE (faulted);
	// The reported address has to be the first byte of the page, which shows that the fault came
	// from this read.
	EXPECT_EQ (fault_addr, (void *) bp);

	orva_arch_finish_init ();
	orva_arch_cleanup ();
	EXPECT_EQ (orva_x86_get_ss_trigger_page (), nullptr);
	EXPECT_EQ (orva_x86_get_bp_trigger_page (), nullptr);
}

TEST (CpuStartup, TlsReadEncodings)
{
	guint8 buf [16];
	guint8 *end = orva_x86_emit_tls_get (buf, X86_ECX, 0x12345678);
	const guint8 mov_ecx [] = { 0x65, 0x8B, 0x0D, 0x78, 0x56, 0x34, 0x12 };
	// Seven bytes, of which the last four are the offset 0x12345678 in little-endian order.
	ASSERT_EQ (end - buf, 7);
	EXPECT_EQ (memcmp (buf, mov_ecx, 7), 0);

	struct {
		int dreg, src;
		// When the two registers differ, a two-byte copy into the destination comes first, and the
		// read then goes through the destination alone. EBP and ESP cost one more byte because x86
		// cannot use them as a plain base register.
		std::vector<guint8> bytes;
	} cases [] = {
		{ X86_EAX, X86_EAX, { 0x65, 0x8B, 0x00 } },
		{ X86_EDX, X86_ECX, { 0x8B, 0xD1, 0x65, 0x8B, 0x12 } },
		{ X86_EBP, X86_EAX, { 0x8B, 0xE8, 0x65, 0x8B, 0x6D, 0x00 } },
		{ X86_ESP, X86_ESP, { 0x65, 0x8B, 0x24, 0x24 } },
		{ X86_EDI, X86_EDI, { 0x65, 0x8B, 0x3F } },
	};
	for (auto &c : cases) {
		end = orva_x86_emit_tls_get_reg (buf, c.dreg, c.src);
		EXPECT_EQ (std::vector<guint8> (buf, end), c.bytes) << c.dreg << " " << c.src;
	}
	// Negative offsets must pass through unchanged, and the generated reader below is built from
	// such a translated offset.
	EXPECT_EQ (orva_arch_translate_tls_offset (-24), -24);
}

// The initial-exec model puts the variable at one fixed distance from the thread pointer, so an
// offset measured on one thread holds on the others.
__thread int tls_value __attribute__ ((tls_model ("initial-exec")));

// On i386 Linux the word at %gs:0 holds the thread pointer itself, so subtracting it from the
// variable's address gives the offset to encode.
gint32
offset_of_tls_value ()
{
	guint8 *tp;
	__asm__("movl %%gs:0, %0"
	        : "=r"(tp));
	return (gint32) ((guint8 *) &tls_value - tp);
}

typedef int (*TlsReader) (void);

struct ThreadRead {
	TlsReader reader;
	int value, seen;
};

// Writes this thread's own copy before calling the shared reader. The result is looked at only
// after the join.
void *
read_on_thread (void *arg)
{
	auto *t = (ThreadRead *) arg;
	tls_value = t->value;
	t->seen = t->reader ();
	return nullptr;
}

TEST (CpuStartup, GeneratedTlsReadSeesEachThreadsValue)
{
	auto *code = (guint8 *) mmap (nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE (code, MAP_FAILED);
	// The value is loaded into EAX, the register a C caller expects an int in, so the load and a
	// ret make a complete function.
	guint8 *p = orva_x86_emit_tls_get (code, X86_EAX, orva_arch_translate_tls_offset (offset_of_tls_value ()));
	*p++ = 0xC3; // ret
	auto reader = (TlsReader) code;

	tls_value = 7;
	EXPECT_EQ (reader (), 7);
	ThreadRead a = { reader, 11, 0 }, b = { reader, 22, 0 };
	pthread_t ta, tb;
	ASSERT_EQ (pthread_create (&ta, nullptr, read_on_thread, &a), 0);
	ASSERT_EQ (pthread_create (&tb, nullptr, read_on_thread, &b), 0);
	pthread_join (ta, nullptr);
	pthread_join (tb, nullptr);
	EXPECT_EQ (a.seen, 11);
	EXPECT_EQ (b.seen, 22);
	// The other threads wrote only their own copies, so this thread still reads 7.
	EXPECT_EQ (reader (), 7);
	munmap (code, 4096);
}

} // namespace

// Inline thread-local reads need the offsets of all three JIT values; the answer follows the
// recording, also when asked before it.
TEST (CpuStartup, TlsGetAnswersOnceTheOffsetsAreRecorded)
{
	EXPECT_FALSE (orva_x86_have_tls_get ());
	orva_tls_key_set_offset (TLS_KEY_JIT_TLS, 0x10);
	orva_tls_key_set_offset (TLS_KEY_LMF, 0x14);
	// Two of the three offsets are not enough, and this second negative answer must not stick once
	// the third is recorded.
	EXPECT_FALSE (orva_x86_have_tls_get ());
	orva_tls_key_set_offset (TLS_KEY_LMF_ADDR, 0x18);
	EXPECT_TRUE (orva_x86_have_tls_get ());
}
