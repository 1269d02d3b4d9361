// The x86 exception glue executed: context restore, filter calls, the throw trampolines, faults
// turned into dispatch on the thread's own stack, and the one-frame unwinder over LMFs.
#include <gtest/gtest.h>
#include <string.h>
#include <ucontext.h>

#include "tests/mini/exec/jit-helpers/jithelp_support.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object.h"
#include "mini/x86/x86-encode.h"
#include "mini/ir/unwind-info.h"
#include "mini/exec/jit-helpers.h"

using namespace jithelp;

namespace {

// Tests here share one pattern: a stub or a few hand-assembled bytes are entered through
// call_through, and what reached the landing stub or exception dispatch is then read back from the
// global `dispatched`. Code that has to count as compiled code is passed to register_code before
// it runs; without that, its faults would not be taken as managed ones. The last tests call the
// context, LMF and unwind functions directly and check the data they produce. SetUp skips a test
// when there is no runtime and clears the record, so counts start at zero.
class ExceptionGlue : public testing::Test {
protected:
	void SetUp () override
	{
		if (!runtime ())
			GTEST_SKIP () << "core library not built";
		memset (&dispatched, 0, sizeof (dispatched));
	}
};

TEST_F (ExceptionGlue, RestoreContextWritesThreeWordsAndLoadsEveryRegister)
{
	static guint32 stack [64];
	for (auto &w : stack)
		w = 0xA5A5A5A5;
	// The new stack pointer is word 40 of a filled array, leaving room on both sides to show stray
	// writes.
	guint32 *s = &stack [40];
	OrvaContext ctx = {};
	// Every register gets a different value, so two swapped loads cannot cancel out.
	ctx.eax = 0x11;
	ctx.ebx = 0x22;
	ctx.ecx = 0x33;
	ctx.edx = 0x44;
	ctx.ebp = 0x55;
	ctx.esi = 0x66;
	ctx.edi = 0x77;
	ctx.esp = (guint32) (gsize) s;
	ctx.eip = (guint32) (gsize) landing ();
	gpointer restore = orva_arch_get_restore_context (NULL);
	// Enter the stub with the context pointer as its argument; it never returns, the landing
	// stub comes back here.
	call_through (restore, (guint32) (gsize) &ctx, 0, 8);

	const guint32 *r = dispatched.regs_at_landing;
	EXPECT_EQ (0x11u, r [X86_EAX]);
	EXPECT_EQ (0x33u, r [X86_ECX]);
	EXPECT_EQ (0x44u, r [X86_EDX]);
	EXPECT_EQ (0x22u, r [X86_EBX]);
	EXPECT_EQ ((guint32) (gsize) s, r [X86_ESP]);
	EXPECT_EQ (0x55u, r [X86_EBP]);
	EXPECT_EQ (0x66u, r [X86_ESI]);
	EXPECT_EQ (0x77u, r [X86_EDI]);
	for (int i = 0; i < 64; i++) {
		// Words 37 to 39 are the scratch area just below the restored ESP. Whatever the target
		// context keeps there is overwritten, so live data must not lie in those 12 bytes.
		if (i >= 37 && i <= 39)
			continue;
		EXPECT_EQ (0xA5A5A5A5u, stack [i]) << "word " << i;
	}
	// Seen from the new ESP, EIP is at -4, EBP at -8 and EAX at -12. ESP still equals `s` at the
	// landing, so the three words have been consumed by then.
	EXPECT_EQ (ctx.eip, stack [39]);
	EXPECT_EQ (0x55u, stack [38]);
	EXPECT_EQ (0x11u, stack [37]);
}

TEST_F (ExceptionGlue, CallFilterRunsHandlerWithFrameRegisters)
{
	static guint32 seen [5];
	guint8 *handler = code_buffer (64);
	guint8 *code = handler;
	const int regs [4] = { X86_EBP, X86_EBX, X86_ESI, X86_EDI };
	for (int i = 0; i < 4; i++) {
		// Opcode 0x89 stores a register to memory, here at a fixed address, so the handler records
		// its registers without changing them or the stack.
		x86_byte (code, 0x89);
		x86_mem_emit (code, regs [i], (guint32) (gsize) &seen [i]);
	}
	x86_byte (code, 0x89);
	x86_mem_emit (code, X86_ESP, (guint32) (gsize) &seen [4]);
	// The handler's EAX is the filter's result; call_filter has to hand the 42 through unchanged.
	x86_mov_reg_imm (code, X86_EAX, 42);
	x86_byte (code, 0xC3);

	// ESP and EIP stay 0 in this context: the handler's address is passed separately, and it must
	// run on the current stack, not on the context's ESP.
	OrvaContext ctx = {};
	ctx.ebp = 0x1000;
	ctx.ebx = 0x2000;
	ctx.esi = 0x3000;
	ctx.edi = 0x4000;
	auto call_filter = (int (*) (OrvaContext *, gpointer)) orva_arch_get_call_filter (NULL);
	EXPECT_EQ (42, call_filter (&ctx, handler));
	EXPECT_EQ (0x1000u, seen [0]);
	EXPECT_EQ (0x2000u, seen [1]);
	EXPECT_EQ (0x3000u, seen [2]);
	EXPECT_EQ (0x4000u, seen [3]);
	EXPECT_EQ (0u, seen [4] % 16); // the handler's stack is aligned
}

TEST_F (ExceptionGlue, ThrowCapturesThrowerAndPointsIntoTheCall)
{
	OrvaException *exc = orva_get_exception_overflow ();
	gpointer tramp = orva_arch_get_throw_exception (NULL, FALSE);
	// As generated code throws: 12 bytes of padding, the exception, the call.
	call_through (tramp, (guint32) (gsize) exc, 0xBEEF, 8);
	EXPECT_EQ (1, dispatched.count);
	EXPECT_EQ ((OrvaObject *) exc, dispatched.exc);
	// A return address can already belong to the code after a protected range, so the captured EIP
	// is one byte lower, inside the call instruction.
	EXPECT_EQ ((guint32) (gsize) call_through_return_address () - 1, dispatched.ctx.eip);
	EXPECT_EQ (0u, dispatched.ctx.esp % 16);
	// The 8 is call_through's last argument and 0xBEEF its third; finding them in EBX and EDX
	// shows that the stub saved the registers before using them itself.
	EXPECT_EQ (8u, dispatched.ctx.ebx); // the thrower's registers as they were at the call
	EXPECT_EQ (0xBEEFu, dispatched.ctx.edx);
}

TEST_F (ExceptionGlue, RethrowKeepsTheTraceAndThrowClearsIt)
{
	OrvaException *exc = orva_get_exception_overflow ();
	OrvaString *trace = orva_string_new (orva_domain_get (), "at Somewhere");
	exc->stack_trace = trace;
	// Rethrow has to come first: the plain throw below clears the trace that this step expects to
	// find intact.
	call_through (orva_arch_get_rethrow_exception (NULL, FALSE), (guint32) (gsize) exc, 0, 8);
	EXPECT_EQ (trace, exc->stack_trace);
	call_through (orva_arch_get_throw_exception (NULL, FALSE), (guint32) (gsize) exc, 0, 8);
	EXPECT_EQ (nullptr, exc->stack_trace);
	EXPECT_EQ (2, dispatched.count);
}

TEST_F (ExceptionGlue, CorlibThrowReportsTheBranchByItsOffset)
{
	// The class is taken from a ready-made exception, and the mask keeps the low 24 bits of its
	// token, the row index without the table byte.
	OrvaClass *k = orva_get_exception_index_out_of_range ()->object.vtable->klass;
	gpointer tramp = orva_arch_get_throw_corlib_exception (NULL, FALSE);
	// The exception stub pushes the IP offset, then the token index.
	call_through (tramp, k->type_token & 0xFFFFFF, 7, 0);
	ASSERT_EQ (1, dispatched.count);
	EXPECT_EQ (k, dispatched.exc->vtable->klass);
	// The pushed 7 is the distance back from the return address to the branch, so it is subtracted
	// as it is, without the extra 1 of the plain throw.
	EXPECT_EQ ((guint32) (gsize) call_through_return_address () - 7, dispatched.ctx.eip);
	EXPECT_EQ (0u, dispatched.ctx.esp % 16);
}

// dividend / divisor with idiv ecx, registered as compiled code.
gpointer
divider ()
{
	// Built and registered once, then shared by later calls, so the address compared with the
	// faulting EIP stays the same.
	static guint8 *code;
	if (!code) {
		code = code_buffer (32);
		guint8 *p = code;
		x86_mov_reg_membase (p, X86_EAX, X86_ESP, 4);
		x86_mov_reg_membase (p, X86_ECX, X86_ESP, 8);
		x86_cdq (p);
		// The two loads take 4 bytes each and cdq takes 1, which puts the idiv at offset 9, the
		// EIP the test expects.
		x86_group3_reg (p, 7, X86_ECX); // idiv ecx
		x86_byte (p, 0xC3);
		register_code (code, (int) (p - code));
	}
	return code;
}

TEST_F (ExceptionGlue, DivisionFaultsBecomeExceptions)
{
	// Both pairs raise the same processor divide error: 7 / 0 has no quotient, and -2^31 / -1
	// gives 2^31, one more than a signed 32-bit register holds. The fault alone therefore does not
	// decide the exception class.
	const struct {
		guint32 a, b;
		const char *name;
	} cases [] = {
		{ 7, 0, "DivideByZeroException" },
		{ 0x80000000u, 0xFFFFFFFFu, "OverflowException" },
	};
	for (const auto &c : cases) {
		// SetUp ran only once for the whole loop, so the count has to be cleared for each case.
		memset (&dispatched, 0, sizeof (dispatched));
		call_through (divider (), c.a, c.b, 8);
		ASSERT_EQ (1, dispatched.count) << c.name;
		ASSERT_NE (nullptr, dispatched.exc);
		EXPECT_STREQ (c.name, dispatched.exc->vtable->klass->name);
		// Dispatch starts at the faulting instruction.
		EXPECT_EQ ((guint32) (gsize) divider () + 9, dispatched.ctx.eip);
	}
	EXPECT_EQ (0xFFFFFFFFu, call_through (divider (), 0xFFFFFFF9u, 7, 8)); // -7 / 7 still divides
}

TEST_F (ExceptionGlue, NullDereferenceInCompiledCodeReachesDispatchOnTheThreadStack)
{
	guint8 *code = code_buffer (32);
	guint8 *p = code;
	x86_mov_reg_membase (p, X86_EAX, X86_ESP, 4);
	// Remembers where the second load starts. With a null argument it reads address 8 and faults,
	// and dispatch must report this very instruction.
	guint8 *load = p;
	x86_mov_reg_membase (p, X86_EAX, X86_EAX, 8);
	x86_byte (p, 0xC3);
	register_code (code, (int) (p - code));

	call_through (code, 0, 0, 8);
	ASSERT_EQ (1, dispatched.count);
	EXPECT_EQ (nullptr, dispatched.exc); // dispatch makes it a NullReferenceException
	EXPECT_EQ ((guint32) (gsize) load, dispatched.ctx.eip);
	EXPECT_EQ (5, call_through (code, (guint32) (gsize) "\0\0\0\0\0\0\0\0\5\0\0\0", 0, 8));
}

TEST_F (ExceptionGlue, CallThroughBadPointerIsAFaultInTheCaller)
{
	guint8 *code = code_buffer (32);
	guint8 *p = code;
	x86_mov_reg_membase (p, X86_EAX, X86_ESP, 4);
	// The call pushes its return address before the fetch at 0x10 faults. EIP is then outside
	// registered code, and only the word on top of the stack leads back to the caller.
	x86_byte (p, 0xFF); // call eax
	x86_reg_emit (p, 2, X86_EAX);
	guint8 *after_call = p;
	x86_byte (p, 0xC3);
	register_code (code, (int) (p - code));

	call_through (code, 0x10, 0, 8);
	ASSERT_EQ (1, dispatched.count);
	EXPECT_EQ ((guint32) (gsize) after_call, dispatched.ctx.eip);
}

TEST_F (ExceptionGlue, ManagedRecursionOverflowsIntoDispatchAndRearmsTheGuard)
{
	// f: sub esp, 400; call f -- registered as compiled code, so the guard fault is managed.
	guint8 *code = code_buffer (32);
	guint8 *p = code;
	x86_alu_reg_imm (p, X86_SUB, X86_ESP, 400);
	// The displacement counts from the end of the 5-byte call, hence p + 5. A level uses 404
	// bytes, far less than a page, so the recursion cannot step over the guard.
	x86_call_rel32 (p, (gint32) (code - (p + 5)));
	x86_byte (p, 0xC3);
	register_code (code, (int) (p - code));

	OrvaJitTlsData *tls = orva_get_jit_tls ();
	// Without a guard the recursion would run off the stack, so the test stops here if there is
	// none.
	ASSERT_NE (0u, tls->stack_ovf_guard_size);
	// The second round can only succeed if the guard was protected again after the first. The
	// record is not cleared in between, so the count equals the round.
	for (int round = 1; round <= 2; round++) {
		call_through (code, 0, 0, 8);
		ASSERT_EQ (round, dispatched.count);
		ASSERT_NE (nullptr, dispatched.exc);
		EXPECT_STREQ ("StackOverflowException", dispatched.exc->vtable->klass->name);
		// Dispatch started from the recursion, on the thread's stack just above the guard.
		EXPECT_GE (dispatched.ctx.eip, (guint32) (gsize) code);
		EXPECT_LT (dispatched.ctx.eip, (guint32) (gsize) p);
		EXPECT_LT (dispatched.ctx.esp, (guint32) (gsize) tls->stack_ovf_guard_base + tls->stack_ovf_guard_size + 4096);
	}
}

TEST_F (ExceptionGlue, AsyncCallbackAndResumeAlignment)
{
	OrvaContext ctx = {};
	ctx.esp = 0x1009;
	ctx.eip = 0x5000;
	orva_arch_setup_async_callback (&ctx, (void (*) (void *)) 0x6000, (gpointer) 0x77);
	// 0x1009 goes down to 0x0FF0, aligned to 16 bytes and clear of the interrupted stack top. The
	// old EIP, the callback and its argument travel in ECX, EDX and EAX.
	EXPECT_EQ (0x0FF0u, ctx.esp);
	EXPECT_EQ (0x5000u, ctx.ecx);
	EXPECT_EQ (0x6000u, ctx.edx);
	EXPECT_EQ (0x77u, ctx.eax);

	// Results are 12 modulo 16, as on entry to a function called with an aligned stack. Even
	// 0x100C, which already has that form, moves down to 0x0FFC, while 0xFFFFFFFC stays where it
	// is.
	const guint32 cases [][2] = { { 0x1000, 0x0FFC }, { 0x100C, 0x0FFC }, { 0x1004, 0x0FFC }, { 0x1008, 0x0FFC }, { 0xFFFFFFFC, 0xFFFFFFFC } };
	for (const auto &c : cases) {
		OrvaContext r = {};
		r.esp = c [0];
		orva_arch_setup_resume_sighandler_ctx (&r, (gpointer) 0x4444);
		EXPECT_EQ (c [1], r.esp) << std::hex << c [0];
		EXPECT_EQ (0x4444u, r.eip);
	}
}

TEST_F (ExceptionGlue, FindJitInfoStepsOverLmfs)
{
	guint8 *code = code_buffer (64);
	OrvaJitInfo *ji = register_code (code, 64);
	OrvaDomain *domain = orva_get_root_domain ();
	guint8 frame [44];

	OrvaLMF older = {};
	OrvaLMF tramp_lmf = {};
	// The flag shares a word with the pointer, using low bits that alignment leaves zero. It must
	// be masked off before the link is followed, which the check of `cursor` against &older
	// proves.
	tramp_lmf.previous_lmf = (guint32) (gsize) &older | ORVA_LMF_FLAG_TRAMPOLINE;
	tramp_lmf.eip = (guint32) (gsize) code + 10;
	tramp_lmf.esp = 0x1234;
	tramp_lmf.ebx = 3;
	tramp_lmf.ebp = 5;
	OrvaContext ctx = {};
	ctx.eax = 0x99;
	OrvaContext next;
	OrvaLMF *cursor = &tramp_lmf;
	ASSERT_TRUE (orva_arch_find_jit_info (domain, NULL, NULL, &ctx, &next, &cursor, NULL, (OrvaStackFrameInfo *) frame));
	EXPECT_EQ (0x1234u, next.esp);
	// The saved EIP is a return address, so code + 10 is reported as code + 9, inside the call.
	EXPECT_EQ ((guint32) (gsize) code + 9, next.eip);
	EXPECT_EQ (3u, next.ebx);
	EXPECT_EQ (5u, next.ebp);
	EXPECT_EQ (0x99u, next.eax); // the scratch registers stay
	EXPECT_EQ (&older, cursor);
	EXPECT_EQ (2, *(int *) frame); // managed-to-native
	EXPECT_EQ (ji, *(OrvaJitInfo **) (frame + 4)); // the method behind the LMF

	OrvaLMF method_lmf = {};
	method_lmf.previous_lmf = (guint32) (gsize) &older;
	method_lmf.eip = (guint32) (gsize) code + 20;
	cursor = &method_lmf;
	ASSERT_TRUE (orva_arch_find_jit_info (domain, NULL, NULL, &ctx, &next, &cursor, NULL, (OrvaStackFrameInfo *) frame));
	// Without the trampoline flag, the stack pointer comes from where the record itself lies: the
	// address of its eip field, not the esp field.
	EXPECT_EQ ((guint32) (gsize) &method_lmf.eip, next.esp);

	cursor = NULL;
	EXPECT_FALSE (orva_arch_find_jit_info (domain, NULL, NULL, &ctx, &next, &cursor, NULL, (OrvaStackFrameInfo *) frame));
	// The bottom record has no managed code behind it.
	OrvaLMF bottom = {};
	bottom.eip = 0x10;
	cursor = &bottom;
	EXPECT_FALSE (orva_arch_find_jit_info (domain, NULL, NULL, &ctx, &next, &cursor, NULL, (OrvaStackFrameInfo *) frame));
}

TEST_F (ExceptionGlue, CieProgramAndSignalTrampoline)
{
	OrvaegSList *l = orva_arch_get_cie_program ();
	ASSERT_EQ (2u, orvaeg_g_slist_length (l));
	OrvaUnwindOp *def = (OrvaUnwindOp *) l->data;
	OrvaUnwindOp *ret = (OrvaUnwindOp *) l->next->data;
	// At a function's entry the frame address is ESP + 4, and the return address is stored 4 below
	// it, which is where ESP points.
	EXPECT_EQ (DW_CFA_def_cfa, def->op);
	EXPECT_EQ (X86_ESP, def->reg);
	EXPECT_EQ (4, def->val);
	EXPECT_EQ (DW_CFA_offset, ret->op);
	EXPECT_EQ (ORVA_UNWIND_IP_REG, ret->reg);
	EXPECT_EQ (-4, ret->val);
	// The caller owns both the operations and the list; freeing the list releases only its cells,
	// so the data goes first.
	for (OrvaegSList *i = l; i; i = i->next)
		orvaeg_g_free (i->data);
	orvaeg_g_slist_free (l);

	// These bytes are push ecx; sub esp, 12; mov [esp], eax; call edx, matching the registers the
	// async callback setup fills. The pushed old EIP plus 12 bytes make 16, so an aligned ESP such
	// as 0x0FF0 is still aligned at the call.
	const guint8 expected [] = { 0x51, 0x83, 0xEC, 0x0C, 0x89, 0x04, 0x24, 0xFF, 0xD2 };
	guint8 *tramp = (guint8 *) orva_x86_get_signal_exception_trampoline (NULL, FALSE);
	EXPECT_EQ (0, memcmp (expected, tramp, sizeof (expected)));
	// The throw trampolines open with sub esp, S.
	guint8 *corlib = (guint8 *) orva_arch_get_throw_corlib_exception (NULL, FALSE);
	guint8 *plain = (guint8 *) orva_arch_get_throw_exception (NULL, FALSE);
	// The sizes differ because the callers push different amounts. With the return address, 8 + 4
	// + 132 = 144 for the corlib throw and 16 + 4 + 140 = 160 for the plain one, both multiples of
	// 16.
	const guint8 sub132 [] = { 0x81, 0xEC, 132, 0, 0, 0 };
	const guint8 sub140 [] = { 0x81, 0xEC, 140, 0, 0, 0 };
	EXPECT_EQ (0, memcmp (sub132, corlib, 6));
	EXPECT_EQ (0, memcmp (sub140, plain, 6));
	EXPECT_NE (nullptr, orva_find_jit_icall_by_name ("llvm_throw_corlib_exception_abs_trampoline"));
}

} // namespace
