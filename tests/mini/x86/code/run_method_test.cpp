// Whole methods compiled by the driver's code generation over the real back end (prolog,
// blocks, calls, epilog, throw stubs, patching) and then run.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "metadata/types/class-internals.h"
#include "mini/x86/x86-call-conv.h"
#include "x86_test_support.h"
#include "x86code_support.h"
#include "mini/x86/x86-codegen.h"

namespace {

// add(a, b) from its two incoming stack slots.
gpointer
compile_add (IrMethod &m)
{
	OrvaBasicBlock *bb = m.block ();
	int a = m.vreg (), b = m.vreg (), r = m.vreg ();
	m.add (bb, OP_LOADI4_MEMBASE, a, X86_EBP, -1, 8);
	m.add (bb, OP_LOADI4_MEMBASE, b, X86_EBP, -1, 12);
	m.add (bb, OP_INT_ADD, r, a, b);
	m.add (bb, OP_MOVE, X86_EAX, r);
	m.br (bb, m.exit);
	return m.generate ();
}

std::vector<gsize> native_arg_addresses;

extern "C" int
native_sub (int a, int b)
{
	native_arg_addresses.push_back ((gsize) __builtin_frame_address (0) + 8);
	return a - b;
}

} // namespace

TEST (X86RunMethod, AddOfTwoArguments)
{
	IrMethod m (test_sig (i4_type (), { i4_type (), i4_type () }));
	auto fn = (int (*) (int, int)) compile_add (m);
	ASSERT_NE (fn, nullptr);
	EXPECT_EQ (fn (2, 3), 5);
	EXPECT_EQ (fn (-7, 3), -4);
	// A leaf without locals: the frame, the 8 bytes that keep it 16-byte aligned, and the exit.
	EXPECT_EQ (hex ((guint8 *) fn, 6), "55 8B EC 83 EC 08");
	EXPECT_EQ (hex ((guint8 *) fn + m.cfg->code_len - 2, 2), "C9 C3");
}

TEST (X86RunMethod, CallsOfANativeFunctionAreAlignedAndCleanedUp)
{
	OrvaMethodSignature *sub_sig = test_sig (i4_type (), { i4_type (), i4_type () });
	IrMethod m (test_sig (i4_type (), { i4_type (), i4_type () }));
	OrvaBasicBlock *bb = m.block ();
	int a = m.vreg (), b = m.vreg (), r1 = m.vreg (), r2 = m.vreg (), r = m.vreg ();
	m.add (bb, OP_LOADI4_MEMBASE, a, X86_EBP, -1, 8);
	m.add (bb, OP_LOADI4_MEMBASE, b, X86_EBP, -1, 12);
	// Two calls of 8 argument bytes padded to 16: the second finds the stack where the first
	// did only when the first's arguments were removed.
	for (int *res : { &r1, &r2 }) {
		m.add (bb, OP_SUB_IMM, X86_ESP, X86_ESP, -1, 0, 8);
		m.add (bb, OP_X86_PUSH, -1, b);
		m.add (bb, OP_X86_PUSH, -1, a);
		m.call_native (bb, OP_CALL, *res, (gconstpointer) native_sub, sub_sig, 16);
	}
	m.add (bb, OP_INT_ADD, r, r1, r2);
	m.add (bb, OP_MOVE, X86_EAX, r);
	m.br (bb, m.exit);
	auto fn = (int (*) (int, int)) m.generate ();
	native_arg_addresses.clear ();
	EXPECT_EQ (fn (10, 4), 12);
	ASSERT_EQ (native_arg_addresses.size (), 2u);
	EXPECT_EQ (native_arg_addresses [0], native_arg_addresses [1]);
	EXPECT_EQ (native_arg_addresses [0] % 16, 0u) << "the callee's stack is not 16-byte aligned";
}

TEST (X86RunMethod, LoopInCalleeSavedRegisters)
{
	// sum of 0 .. n-1 with the sum in EBX, the counter in ESI and the bound in EDI: the prolog
	// saves and the epilog restores the caller's values of all three.
	IrMethod m (test_sig (i4_type (), { i4_type () }));
	m.cfg->used_int_regs = (1u << X86_EBX) | (1u << X86_ESI) | (1u << X86_EDI);
	m.cfg->frame_size = 12;
	OrvaBasicBlock *init = m.block (), *head = m.block (), *body = m.block (), *done = m.block ();
	m.add (init, OP_LOADI4_MEMBASE, X86_EDI, X86_EBP, -1, 8);
	m.add (init, OP_ICONST, X86_EBX, -1, -1, 0);
	m.add (init, OP_ICONST, X86_ESI, -1, -1, 0);
	m.br (init, head);
	m.add (head, OP_ICOMPARE, -1, X86_ESI, X86_EDI);
	m.branch (head, OP_INT_BGE, done, body);
	m.add (body, OP_INT_ADD, X86_EBX, X86_EBX, X86_ESI);
	m.add (body, OP_INT_ADD_IMM, X86_ESI, X86_ESI, -1, 0, 1);
	m.br (body, head);
	m.add (done, OP_MOVE, X86_EAX, X86_EBX);
	m.br (done, m.exit);
	auto fn = (int (*) (int)) m.generate ();
	for (int n : { 0, 1, 5, 1000 })
		EXPECT_EQ (fn (n), n * (n - 1) / 2) << n;
}

TEST (X86RunMethod, CallOfItselfIsBoundAtPlacementWithoutPadding)
{
	// sum(n) = n == 0 ? 0 : n + sum(n - 1), through a call of its own method: the call is bound
	// to the method's start when the code is placed (no trampoline is ever set up for it) and,
	// being never rewritten, needs no aligned displacement.
	IrMethod m (test_sig (i4_type (), { i4_type () }), "Sum");
	m.cfg->frame_size = 4;
	OrvaBasicBlock *entry = m.block (), *rec = m.block (), *zero = m.block ();
	int a = m.vreg ();
	m.add (entry, OP_LOADI4_MEMBASE, a, X86_EBP, -1, 8);
	m.add (entry, OP_ICOMPARE_IMM, -1, a, -1, 0, 0);
	m.branch (entry, OP_INT_BEQ, zero, rec);
	int b = m.vreg (), r = m.vreg (), c = m.vreg (), s = m.vreg ();
	m.add (rec, OP_LOADI4_MEMBASE, b, X86_EBP, -1, 8);
	m.add (rec, OP_INT_ADD_IMM, b, b, -1, 0, -1);
	m.add (rec, OP_SUB_IMM, X86_ESP, X86_ESP, -1, 0, 12);
	m.add (rec, OP_X86_PUSH, -1, b);
	OrvaCallInst *call = m.call_method (rec, OP_CALL, r, m.method, 16);
	m.add (rec, OP_STORE_MEMBASE_REG, X86_EBP, r, -1, -4);
	m.add (rec, OP_LOADI4_MEMBASE, c, X86_EBP, -1, 8);
	m.add (rec, OP_LOADI4_MEMBASE, s, X86_EBP, -1, -4);
	m.add (rec, OP_INT_ADD, s, s, c);
	m.add (rec, OP_MOVE, X86_EAX, s);
	m.br (rec, m.exit);
	m.add (zero, OP_ICONST, X86_EAX, -1, -1, 0);
	m.br (zero, m.exit);
	auto fn = (int (*) (int)) m.generate ();
	ASSERT_NE (fn, nullptr);
	for (int n : { 0, 1, 2, 100 })
		EXPECT_EQ (fn (n), n * (n + 1) / 2) << n;
	guint8 *ret = (guint8 *) fn + call->inst.backend.pc_offset;
	EXPECT_EQ (orva_arch_get_call_target (ret), (gpointer) fn);
	// push reg; call rel32: nothing between the argument and the call.
	EXPECT_EQ (ret [-5], 0xE8);
	EXPECT_EQ (ret [-6] & 0xF8, 0x50) << hex (ret - 10, 10);
}

namespace {

gpointer add_code;
int trampoline_calls;

// Stands in for the JIT trampoline: re-points the call site at the compiled method and
// completes the call.
extern "C" int
add_trampoline (int a, int b)
{
	trampoline_calls++;
	guint8 *ret = (guint8 *) __builtin_return_address (0);
	orva_arch_patch_callsite (nullptr, ret, (guint8 *) add_code);
	return ((int (*) (int, int)) add_code) (a, b);
}

} // namespace

TEST (X86RunMethod, CallSiteEntersTheTrampolineOnceAndIsThenPatched)
{
	IrMethod callee (test_sig (i4_type (), { i4_type (), i4_type () }), "Add");
	add_code = compile_add (callee);
	set_test_trampoline (callee.method, (gpointer) add_trampoline);

	IrMethod m (test_sig (i4_type (), { i4_type () }));
	OrvaBasicBlock *bb = m.block ();
	int a = m.vreg (), r = m.vreg ();
	m.add (bb, OP_LOADI4_MEMBASE, a, X86_EBP, -1, 8);
	m.add (bb, OP_SUB_IMM, X86_ESP, X86_ESP, -1, 0, 8);
	m.add (bb, OP_X86_PUSH_IMM, -1, -1, -1, 0, 100);
	m.add (bb, OP_X86_PUSH, -1, a);
	OrvaCallInst *call = m.call_method (bb, OP_CALL, r, callee.method, 16);
	m.add (bb, OP_MOVE, X86_EAX, r);
	m.br (bb, m.exit);
	auto fn = (int (*) (int)) m.generate ();

	trampoline_calls = 0;
	for (int i = 0; i < 10; i++)
		EXPECT_EQ (fn (i), i + 100);
	EXPECT_EQ (trampoline_calls, 1);
	guint8 *ret = (guint8 *) fn + call->inst.backend.pc_offset;
	EXPECT_EQ (orva_arch_get_call_target (ret), add_code);
	// The displacement a thread may be running over is 4-byte aligned.
	EXPECT_EQ ((gsize) (ret - 4) % 4, 0u);
}

namespace {

struct ThrowCase {
	gpointer fn;
	int arg;
};

void
call_checked (void *p)
{
	auto *c = (ThrowCase *) p;
	((int (*) (int)) c->fn) (c->arg);
}

} // namespace

TEST (X86RunMethod, EachThrowStubRaisesAtItsOwnBranch)
{
	register_throw_helpers ();
	OrvaClass *ovf = test_exception_class ("OverflowException", 0x02000011);
	OrvaClass *idx = test_exception_class ("IndexOutOfRangeException", 0x02000022);

	// Checks that raise for arguments 1 .. 4, in this order of classes.
	const char *names [] = { "OverflowException", "IndexOutOfRangeException", "OverflowException", "OverflowException" };
	IrMethod m (test_sig (i4_type (), { i4_type () }));
	OrvaBasicBlock *bb = m.block ();
	int a = m.vreg ();
	m.add (bb, OP_LOADI4_MEMBASE, a, X86_EBP, -1, 8);
	for (int i = 0; i < 4; i++) {
		m.add (bb, OP_ICOMPARE_IMM, -1, a, -1, 0, i + 1);
		m.add (bb, OP_COND_EXC_IEQ)->inst_p1 = (gpointer) names [i];
	}
	m.add (bb, OP_MOVE, X86_EAX, a);
	m.br (bb, m.exit);
	guint8 *code = (guint8 *) m.generate ();

	// The near branches of the checks, in order.
	std::vector<guint8 *> branches;
	for (guint32 i = (guint32) m.cfg->prolog_length; i + 1 < (guint32) m.cfg->epilog_begin; i++)
		if (code [i] == 0x0F && code [i + 1] == 0x84)
			branches.push_back (code + i);
	ASSERT_EQ (branches.size (), 4u);

	// Two full stubs (with a call) and two that push and jump into them.
	int calls = 0, jumps = 0;
	for (const X86DecodedInsn &d : x86_test_objdump (code + m.cfg->epilog_begin, m.cfg->code_len - m.cfg->epilog_begin)) {
		calls += d.text.compare (0, 4, "call") == 0;
		jumps += d.text.compare (0, 3, "jmp") == 0;
	}
	EXPECT_EQ (calls, 2);
	EXPECT_EQ (jumps, 2);

	for (int i = 0; i < 4; i++) {
		ThrowCase c = { code, i + 1 };
		ASSERT_TRUE (run_catching (call_checked, &c)) << i;
		EXPECT_TRUE (last_throw ().corlib);
		OrvaClass *k = strcmp (names [i], "OverflowException") ? idx : ovf;
		EXPECT_EQ (last_throw ().type_token, k->type_token - 0x02000000) << i;
		EXPECT_EQ (last_throw ().throw_ip, branches [i]) << i;
	}
	ThrowCase ok = { code, 5 };
	EXPECT_FALSE (run_catching (call_checked, &ok));
}

TEST (X86RunMethod, ThrowCallsItsHelperOnAnAlignedStack)
{
	register_throw_helpers ();
	IrMethod m (test_sig (void_type (), { i4_type () }));
	OrvaBasicBlock *bb = m.block ();
	int a = m.vreg ();
	m.add (bb, OP_LOADI4_MEMBASE, a, X86_EBP, -1, 8);
	m.add (bb, OP_THROW, -1, a);
	m.br (bb, m.exit);
	ThrowCase c = { m.generate (), 0x1234 };
	ASSERT_TRUE (run_catching (call_checked, &c));
	EXPECT_FALSE (last_throw ().corlib);
	EXPECT_EQ (last_throw ().object, (gpointer) 0x1234);
	EXPECT_EQ (last_throw ().esp_mod16, 0u);
}

namespace {

std::vector<gsize> eight_arg_frames;

extern "C" int
cdecl_eight (int a, int b, int c, int d, int e, int f, int g, int h)
{
	eight_arg_frames.push_back ((gsize) __builtin_frame_address (0));
	return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

extern "C" __attribute__ ((stdcall)) int
stdcall_eight (int a, int b, int c, int d, int e, int f, int g, int h)
{
	eight_arg_frames.push_back ((gsize) __builtin_frame_address (0));
	return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

} // namespace

TEST (X86RunMethod, NativeCallsOfEitherConventionLeaveTheStackAsItWas)
{
	struct Case {
		const char *what;
		gconstpointer fn;
		int conv;
	} cases [] = {
		{ "cdecl", (gconstpointer) cdecl_eight, ORVA_CALL_C },
		{ "stdcall", (gconstpointer) stdcall_eight, ORVA_CALL_STDCALL },
	};
	for (const Case &c : cases) {
		OrvaMethodSignature *sig = test_sig (i4_type (), { i4_type (), i4_type (), i4_type (), i4_type (), i4_type (), i4_type (), i4_type (), i4_type () },
		        c.conv, true);
		IrMethod m (test_sig (i4_type (), {}));
		OrvaBasicBlock *bb = m.block ();
		int r1 = m.vreg (), r2 = m.vreg (), r = m.vreg ();
		// Two calls in a row: the second finds its arguments where the first did only when
		// the first's 32 bytes were removed exactly once.
		for (int *res : { &r1, &r2 }) {
			for (int k = 8; k >= 1; k--)
				m.add (bb, OP_X86_PUSH_IMM, -1, -1, -1, 0, k);
			m.call_native (bb, OP_CALL, *res, c.fn, sig, 32);
		}
		m.add (bb, OP_INT_ADD, r, r1, r2);
		m.add (bb, OP_MOVE, X86_EAX, r);
		m.br (bb, m.exit);
		auto fn = (int (*) ()) m.generate ();
		eight_arg_frames.clear ();
		EXPECT_EQ (fn (), 2 * 204) << c.what;
		ASSERT_EQ (eight_arg_frames.size (), 2u);
		EXPECT_EQ (eight_arg_frames [0], eight_arg_frames [1]) << c.what;
		EXPECT_EQ ((eight_arg_frames [0] + 8) % 16, 0u) << c.what << ": the callee's stack is not 16-byte aligned";
	}
}
