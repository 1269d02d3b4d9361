// Bytes of calls, clean-up, frames, returns and throw stubs (decoded where the form matters),
// localloc run on the real stack, and the epilog's room for the call-tracing sequence.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "mini/driver/jit-startup.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-emit.h"
#include "pipeline_support.h"
#include "x86_test_support.h"
#include "x86code_support.h"

namespace {

// The answer orva_trace_eval gives for every method. The tests that turn it on must turn it off
// again, because the other tests compare code without tracing calls.
bool trace_everything;

// What the two trace callbacks saw last. The align fields are remainders modulo 16, so 0 means the
// stack was aligned at the call.
struct TraceSeen {
	OrvaMethod *entered, *left;
	char *frame;
	guint32 word0, word1;
	gsize enter_align, leave_align;
} trace_seen;

} // namespace

extern "C" gboolean
orva_trace_eval (OrvaMethod *)
{
	return trace_everything;
}
extern "C" void
orva_trace_enter_method (OrvaMethod *method, char *ebp)
{
	trace_seen.entered = method;
	trace_seen.frame = ebp;
	// The frame address points at the saved EBP. Adding 8 skips it and the return address and
	// gives the first argument's address, which is ESP just before the call.
	trace_seen.enter_align = ((gsize) __builtin_frame_address (0) + 8) % 16;
}
extern "C" void
orva_trace_leave_method (OrvaMethod *method, ...)
{
	va_list ap;
	va_start (ap, method);
	trace_seen.left = method;
	// The result follows the method pointer as raw 32-bit words, low word first for an int64. For
	// a narrower result word1 has no meaning, and the tests then leave it unchecked.
	trace_seen.word0 = va_arg (ap, guint32);
	trace_seen.word1 = va_arg (ap, guint32);
	va_end (ap);
	trace_seen.leave_align = ((gsize) __builtin_frame_address (0) + 8) % 16;
}

// ---------------------------------------------------------------------------------------
// emit_call and the call opcodes.

TEST (X86CallBytes, CallDisplacementIsPaddedToFourBytesExceptInAotCode)
{
	struct Case {
		guint32 offset;
		bool aot;
		const char *bytes;
	} cases [] = {
		{ 7, false, "E8" },
		{ 8, false, "8D 6D 00 E8" },
		{ 9, false, "8B C0 E8" },
		{ 10, false, "90 E8" },
		{ 8, true, "E8" },
	};
	// The displacement starts one byte after E8 and must fall on a multiple of 4, so that one
	// aligned store can repoint the call. At offset 8 it would start at 9, so three bytes of
	// filler move it to 12; at 7 it already starts at 8. Offset 9 takes two bytes and offset 10
	// one. Ahead-of-time code gets no filler.
	for (const Case &c : cases) {
		IrMethod m (test_sig (void_type (), {}));
		guint8 buf [64] = {};
		m.cfg->native_code = buf;
		m.cfg->compile_aot = c.aot;
		guint8 *end = emit_call (m.cfg, buf + c.offset, ORVA_PATCH_INFO_ABS, (gconstpointer) 0x1234);
		std::string bytes = hex (buf + c.offset, (size_t) (end - (buf + c.offset)));
		EXPECT_EQ (bytes.substr (0, strlen (c.bytes)), c.bytes) << c.offset << (c.aot ? " aot" : "");
		// the patch names the call opcode, which is followed by an aligned displacement
		EXPECT_EQ (m.cfg->patch_info->type, ORVA_PATCH_INFO_ABS);
		EXPECT_EQ (buf [m.cfg->patch_info->ip.i], 0xE8);
		if (!c.aot) {
			EXPECT_EQ ((m.cfg->patch_info->ip.i + 1) % 4, 0);
		}
		// buf lives on this stack frame, so the pointer is cleared before m is destroyed.
		m.cfg->native_code = nullptr;
	}
}

TEST (X86CallBytes, CallerRemovesPushedArgumentsUnlessTheCalleeDoes)
{
	// One word is dropped with the one-byte pop ecx, 8 bytes with the short form of add esp, and
	// 400 (190 hex) needs the long form because it does not fit in a signed byte. An empty string
	// means no clean-up: either nothing was pushed or the callee popped it.
	struct Case {
		guint32 stack;
		int conv;
		bool pinvoke;
		const char *after_call;
		guint32 align_pad = 0;
	} cases [] = {
		{ 4, ORVA_CALL_DEFAULT, false, "59" },
		{ 8, ORVA_CALL_DEFAULT, false, "83 C4 08" },
		{ 400, ORVA_CALL_DEFAULT, false, "81 C4 90 01 00 00" },
		{ 8, ORVA_CALL_STDCALL, true, "" },
		{ 8, ORVA_CALL_THISCALL, true, "" },
		{ 0, ORVA_CALL_DEFAULT, false, "" },
		// A popping callee takes its 8 argument bytes; the 8 bytes of alignment padding pushed
		// above them are the caller's (a managed stdcall P/Invoke wrapper is called this way).
		{ 16, ORVA_CALL_STDCALL, false, "83 C4 08", 8 },
		{ 16, ORVA_CALL_STDCALL, true, "83 C4 08", 8 },
	};
	for (const Case &c : cases) {
		IrMethod m (test_sig (void_type (), {}));
		OrvaBasicBlock *bb = m.block ();
		OrvaMethodSignature *sig = test_sig (void_type (), { i4_type (), i4_type () }, c.conv, c.pinvoke);
		OrvaCallInst *call = m.call_native (bb, OP_VOIDCALL_REG, -1, nullptr, sig, c.stack);
		call->stack_align_pad = c.align_pad;
		// The target is taken from ECX, so no address was given above. The code is only compared
		// as bytes and is not run.
		call->inst.sreg1 = X86_ECX;
		m.add (bb, OP_HARD_NOP);
		m.cfg->code_size = 256;
		m.cfg->native_code = (guint8 *) orvaeg_malloc0 (256);
		orva_arch_output_basic_block (m.cfg, bb);
		// call ecx, the clean-up, then the marker nop
		std::string all = hex (m.cfg->native_code, m.cfg->code_len);
		std::string want = std::string ("FF D1") + (*c.after_call ? " " : "") + c.after_call + " 90";
		EXPECT_EQ (all, want) << c.stack << " conv " << c.conv;
		// The offset is that of the return address, right after the two bytes of call ecx and
		// before any clean-up.
		EXPECT_EQ (call->inst.backend.pc_offset, 2);
		EXPECT_TRUE (call->inst.flags & ORVA_INST_GC_CALL);
		orvaeg_g_free (m.cfg->native_code);
		m.cfg->native_code = nullptr;
	}
}

// ---------------------------------------------------------------------------------------
// localloc.

namespace {

struct AllocSeen {
	guint8 *block;
	guint8 *frame;
	gsize arg_address;
	bool all_zero;
} alloc_seen;

extern "C" void
check_block (guint8 *block, int size, guint8 *frame)
{
	alloc_seen.block = block;
	alloc_seen.frame = frame;
	// As in the trace callbacks, this is the address of the first argument and so the caller's ESP
	// at the call.
	alloc_seen.arg_address = (gsize) __builtin_frame_address (0) + 8;
	alloc_seen.all_zero = true;
	for (int i = 0; i < size; i++)
		if (block [i])
			alloc_seen.all_zero = false;
}

// Leaves garbage below the caller's stack pointer, where the method's frame will be.
__attribute__ ((noinline)) void
dirty_stack ()
{
	// volatile keeps the stores from being dropped. The 24 KB reach well past the largest block
	// tested, 12304 bytes, so memory that was not cleared shows up as A5.
	volatile guint8 junk [24 * 1024];
	for (size_t i = 0; i < sizeof junk; i++)
		junk [i] = 0xA5;
}

gpointer
compile_localloc (IrMethod &m, bool zero, int size_reg)
{
	OrvaBasicBlock *bb = m.block ();
	// The size is the method's own argument. size_reg may be EAX, the register that also receives
	// the block, which tests that input and output can overlap.
	m.add (bb, OP_LOADI4_MEMBASE, size_reg, X86_EBP, -1, 8);
	OrvaInst *alloc = m.add (bb, OP_LOCALLOC, X86_EAX, size_reg);
	if (zero)
		alloc->flags |= INST_FLAG_INIT;
	// check_block (block, size, ebp) with the 16-byte aligned argument area right below it
	m.add (bb, OP_SUB_IMM, X86_ESP, X86_ESP, -1, 0, 4);
	m.add (bb, OP_X86_PUSH, -1, X86_EBP);
	// The size is read again from the frame because the allocation may have changed size_reg.
	m.add (bb, OP_X86_PUSH_MEMBASE, -1, X86_EBP, -1, 8);
	m.add (bb, OP_X86_PUSH, -1, X86_EAX);
	m.call_native (bb, OP_VOIDCALL, -1, (gconstpointer) check_block,
	        test_sig (void_type (), { i4_type (), i4_type (), i4_type () }), 16);
	m.br (bb, m.exit);
	return m.generate ();
}

} // namespace

TEST (X86LocallocRun, PagesAreProbedAndTheBlockIsAlignedAndZeroed)
{
	struct Case {
		int size;
		bool zero;
		int size_reg;
	} cases [] = {
		{ 5000, true, X86_ECX },
		{ 5000, true, X86_EAX },
		{ 5000, false, X86_EDX },
		{ 16, true, X86_ECX },
		{ 100, true, X86_EDX },
		{ 12289, true, X86_ECX },
	};
	for (const Case &c : cases) {
		IrMethod m (test_sig (void_type (), { i4_type () }));
		auto fn = (void (*) (int)) compile_localloc (m, c.zero, c.size_reg);
		// This must come after the code is generated, since generation uses the stack itself and
		// could overwrite the garbage.
		dirty_stack ();
		alloc_seen = AllocSeen ();
		fn (c.size);
		// For example, 5000 becomes 5008 and the block starts 5016 bytes below EBP. 12289 becomes
		// 12304, which is three pages and 16 bytes.
		int rounded = (c.size + 15) & ~15;
		// below EBP: the 8 bytes that align the leaf frame, then the block
		EXPECT_EQ (alloc_seen.frame - alloc_seen.block, 8 + rounded) << c.size;
		EXPECT_EQ ((gsize) alloc_seen.block % 16, 0u) << c.size;
		// the arguments of the next call lie right below the block: ESP is the block
		EXPECT_EQ (alloc_seen.arg_address, (gsize) alloc_seen.block - 16) << c.size;
		if (c.zero) {
			EXPECT_TRUE (alloc_seen.all_zero) << c.size << " reg " << c.size_reg;
		}
	}
}

TEST (X86LocallocBytes, FiveThousandBytesTakeOnePageStepAndTheRest)
{
	IrMethod m (test_sig (void_type (), {}));
	OrvaBasicBlock *bb = m.block ();
	OrvaInst *alloc = m.add (bb, OP_LOCALLOC, X86_EAX, X86_ECX);
	alloc->flags |= INST_FLAG_INIT;
	m.cfg->code_size = 1024;
	m.cfg->native_code = (guint8 *) orvaeg_malloc0 (1024);
	orva_arch_output_basic_block (m.cfg, bb);
	std::vector<X86DecodedInsn> insns = x86_test_objdump (m.cfg->native_code, m.cfg->code_len);
	ASSERT_FALSE (insns.empty ());
	std::string text;
	for (const X86DecodedInsn &d : insns)
		text += d.text + "\n";
	// The size is rounded up to 16, then tested for any whole page. 5000 gives 5008, which is one
	// page of 4096 and a rest of 912.
	EXPECT_NE (text.find ("add ecx,0xf\nand ecx,0xfffffff0\ntest ecx,0xfffff000\n"), std::string::npos) << text;
	// Each page is touched as soon as ESP enters it, so the guard page is met in order and the
	// stack can grow. Skipping over it would fault.
	EXPECT_NE (text.find ("sub esp,0x1000\ntest DWORD PTR [esp],esp\n"), std::string::npos) << text;
	EXPECT_NE (text.find ("rep stos"), std::string::npos) << text;
	EXPECT_NE (text.find ("mov eax,esp"), std::string::npos) << text;
	orvaeg_g_free (m.cfg->native_code);
	m.cfg->native_code = nullptr;
}

TEST (X86LocallocRun, ImmediateZeroGivesTheStackPointer)
{
	IrMethod m (test_sig (i4_type (), {}));
	OrvaBasicBlock *bb = m.block ();
	m.add (bb, OP_LOCALLOC_IMM, X86_EAX, -1, -1, 0, 0);
	m.add (bb, OP_GET_SP, X86_ECX);
	// The difference is 0 only if the empty block starts exactly at the current ESP.
	m.add (bb, OP_INT_SUB, X86_EAX, X86_EAX, X86_ECX);
	m.br (bb, m.exit);
	auto fn = (int (*) ()) m.generate ();
	EXPECT_EQ (fn (), 0);
}

// ---------------------------------------------------------------------------------------
// Prolog and epilog.

TEST (X86FrameBytes, LargeFrameIsProbedPageByPage)
{
	IrMethod m (test_sig (i4_type (), {}));
	m.cfg->frame_size = 12000;
	OrvaBasicBlock *bb = m.block ();
	m.add (bb, OP_ICONST, X86_EAX, -1, -1, 42);
	m.br (bb, m.exit);
	auto fn = (int (*) ()) m.generate ();
	// 12000 + 8 is rounded up to 12016, and the 8 bytes of return address and saved EBP are
	// already there, which leaves 12008. Two probed steps of 4096 leave 3816, or EE8 hex. Each
	// step is 9 bytes long: a 6-byte sub and a 3-byte test.
	EXPECT_EQ (hex ((guint8 *) fn, 3 + 9 + 9 + 6),
	        "55 8B EC 81 EC 00 10 00 00 85 24 24 81 EC 00 10 00 00 85 24 24 81 EC E8 0E 00 00");
	EXPECT_EQ (fn (), 42);
}

TEST (X86FrameBytes, EntryFromNativeCodeRealignsTheStack)
{
	for (int kind : { ORVA_WRAPPER_RUNTIME_INVOKE, ORVA_WRAPPER_NATIVE_TO_MANAGED, ORVA_WRAPPER_NONE }) {
		IrMethod m (test_sig (void_type (), {}));
		m.method->wrapper_type = kind;
		m.br (m.block (), m.exit);
		guint8 *code = (guint8 *) m.generate ();
		// An empty frame still takes 8 bytes, which with the return address and saved EBP make 16.
		// The wrappers add and esp, -16, because native callers may arrive with a less aligned
		// stack.
		std::string want = "55 8B EC 83 EC 08";
		if (kind != ORVA_WRAPPER_NONE)
			want += " 83 E4 F0";
		EXPECT_EQ (hex (code, kind != ORVA_WRAPPER_NONE ? 9 : 6), want) << kind;
		if (kind == ORVA_WRAPPER_NONE) {
			EXPECT_NE (code [6], 0x83);
		}
	}
}

TEST (X86FrameBytes, SavedRegistersArePushedAndPoppedInReverse)
{
	IrMethod m (test_sig (void_type (), {}));
	m.cfg->used_int_regs = (1u << X86_EBX) | (1u << X86_ESI);
	m.cfg->frame_size = 8;
	m.br (m.block (), m.exit);
	guint8 *code = (guint8 *) m.generate ();
	// push ebx; push esi; 16 - (8 + 8) = 0 left to allocate
	EXPECT_EQ (hex (code, 5), "55 8B EC 53 56");
	// lea esp, [ebp-8] finds the saved registers from EBP, so the pops work even if the body moved
	// ESP, as localloc does.
	EXPECT_EQ (hex (code + m.cfg->code_len - 7, 7), "8D 65 F8 5E 5B C9 C3");
}

TEST (X86FrameBytes, ReturnPopsWhatTheCalleeOwns)
{
	OrvaClass *s12 = test_class ("Tests", "S12", true, 12);
	// A structure return pops only the hidden pointer, 4 bytes; the native form also returns that
	// pointer in EAX. Stdcall pops everything, 4 + 8 = 12. Thiscall has its first argument in ECX,
	// so just the second is popped. In the default case the caller cleans up.
	struct Case {
		const char *what;
		OrvaMethodSignature *sig;
		const char *tail;
	} cases [] = {
		{ "managed structure return", test_sig (&s12->byval_arg, { i4_type () }), "C9 C2 04 00" },
		{ "native structure return", test_sig (&s12->byval_arg, { i4_type () }, ORVA_CALL_C, true), "8B 45 08 C9 C2 04 00" },
		{ "stdcall (int32, double)", test_sig (i4_type (), { i4_type (), test_type (ORVA_TYPE_R8) }, ORVA_CALL_STDCALL, true),
		        "C9 C2 0C 00" },
		{ "native thiscall (int32, int32)", test_sig (i4_type (), { i4_type (), i4_type () }, ORVA_CALL_THISCALL, true),
		        "C9 C2 04 00" },
		{ "default", test_sig (i4_type (), { i4_type (), i4_type () }), "C9 C3" },
	};
	for (const Case &c : cases) {
		IrMethod m (c.sig);
		m.br (m.block (), m.exit);
		guint8 *code = (guint8 *) m.generate ();
		// Each byte takes two digits and a space except the last, so "C9 C3" has (5 + 1) / 3 = 2
		// bytes.
		size_t n = (strlen (c.tail) + 1) / 3;
		EXPECT_EQ (hex (code + m.cfg->code_len - n, n), c.tail) << c.what;
	}
}

TEST (X86FrameBytes, TracedEpilogFitsInTheBufferItGrows)
{
	// Call tracing on, a float return (the longest sequence), and the epilog starting 33
	// bytes before the end of the heap buffer.
	gpointer saved = orva_jit_trace_calls;
	orva_jit_trace_calls = (gpointer) 1;
	trace_everything = true;
	IrMethod m (test_sig (test_type (ORVA_TYPE_R8), {}));
	m.cfg->code_size = 64;
	m.cfg->native_code = (guint8 *) orvaeg_malloc0 (64);
	// Pretends that 31 bytes are already emitted. The epilog may replace the buffer when it grows,
	// so everything after the call goes through m.cfg.
	m.cfg->code_len = 64 - 33;
	orva_arch_emit_epilog (m.cfg);
	trace_everything = false;
	orva_jit_trace_calls = saved;
	EXPECT_GT (m.cfg->code_size, 64u);
	EXPECT_LT (m.cfg->code_len, m.cfg->code_size);
	// More than 16 bytes were added, so the tracing sequence was really emitted and not just leave
	// and ret.
	EXPECT_GT (m.cfg->code_len, 64u - 33 + 16);
	std::string tail = hex (m.cfg->native_code + m.cfg->code_len - 2, 2);
	EXPECT_EQ (tail, "C9 C3");
	orvaeg_g_free (m.cfg->native_code);
	m.cfg->native_code = nullptr;
}

// ---------------------------------------------------------------------------------------
// Throw stubs.

TEST (X86ThrowStubBytes, FarBranchGetsTheLongFirstPush)
{
	register_throw_helpers ();
	test_exception_class ("OverflowException", 0x02000011);
	// The stub pushes the distance from its return address back to the branch. Without filler that
	// fits in a signed byte (6A); 200 nops push it past 127, which needs the four-byte form (68).
	for (int filler : { 0, 200 }) {
		IrMethod m (test_sig (void_type (), {}));
		OrvaBasicBlock *bb = m.block ();
		m.add (bb, OP_ICOMPARE_IMM, -1, X86_ECX, -1, 0, 1);
		m.add (bb, OP_COND_EXC_IEQ)->inst_p1 = (gpointer) "OverflowException";
		for (int i = 0; i < filler; i++)
			m.add (bb, OP_HARD_NOP);
		m.br (bb, m.exit);
		guint8 *code = (guint8 *) m.generate ();
		// the stub follows the epilog "C9 C3"
		guint8 *stub = code + m.cfg->epilog_begin;
		// The search relies on the epilog ending in leave and ret, as it does for this signature.
		while (!(stub [0] == 0xC9 && stub [1] == 0xC3))
			stub++;
		stub += 2;
		if (filler) {
			ASSERT_EQ (stub [0], 0x68);
			guint32 v;
			memcpy (&v, stub + 1, 4);
			EXPECT_EQ (hex (stub + 5, 2), "6A 11");
			// The stub is a 5-byte push, a 2-byte push and a 5-byte call, so the return address is
			// stub + 12. Taking v from it must give the conditional jump, which follows the 3-byte
			// compare at the start of the body.
			EXPECT_EQ (stub + 5 + 2 + 5 - v, code + m.cfg->prolog_length + 3) << "the offset names the branch";
		} else {
			EXPECT_EQ (stub [0], 0x6A);
			EXPECT_EQ (hex (stub + 2, 2), "6A 11");
		}
	}
}

TEST (X86FrameRun, TracedMethodReportsEntryAndResultAndStillReturnsIt)
{
	gpointer saved = orva_jit_trace_calls;
	orva_jit_trace_calls = (gpointer) 1;
	trace_everything = true;
	for (bool wide : { false, true }) {
		IrMethod m (test_sig (wide ? test_type (ORVA_TYPE_I8) : i4_type (), {}));
		OrvaBasicBlock *bb = m.block ();
		m.add (bb, OP_ICONST, X86_EAX, -1, -1, 42);
		// An int64 is returned in EDX:EAX, so 7 and 42 must both survive the call to
		// orva_trace_leave_method.
		if (wide)
			m.add (bb, OP_ICONST, X86_EDX, -1, -1, 7);
		m.br (bb, m.exit);
		gpointer fn = m.generate ();
		// Clearing the record first makes a callback that did not run show up as a null method.
		trace_seen = TraceSeen ();
		if (wide)
			EXPECT_EQ (((gint64 (*) ()) fn) (), (7LL << 32) | 42) << "wide";
		else
			EXPECT_EQ (((int (*) ()) fn) (), 42);
		EXPECT_EQ (trace_seen.entered, m.method);
		EXPECT_EQ (trace_seen.left, m.method);
		EXPECT_EQ (trace_seen.word0, 42u);
		if (wide) {
			EXPECT_EQ (trace_seen.word1, 7u);
		}
		EXPECT_EQ (trace_seen.enter_align, 0u);
		EXPECT_EQ (trace_seen.leave_align, 0u);
	}
	// Both globals are put back so that later tests generate code without tracing.
	trace_everything = false;
	orva_jit_trace_calls = saved;
}

TEST (X86LocallocRun, ZeroedImmediateSizeBlock)
{
	// 0 leaves the block right under the 8 alignment bytes, 24 is rounded to 32, and 5000 to 5008,
	// which spans more than a page.
	for (int size : { 0, 24, 5000 }) {
		IrMethod m (test_sig (void_type (), {}));
		OrvaBasicBlock *bb = m.block ();
		OrvaInst *alloc = m.add (bb, OP_LOCALLOC_IMM, X86_ECX, -1, -1, 0, size);
		alloc->flags |= INST_FLAG_INIT;
		m.add (bb, OP_SUB_IMM, X86_ESP, X86_ESP, -1, 0, 4);
		m.add (bb, OP_X86_PUSH, -1, X86_EBP);
		// The unrounded size is passed, so check_block looks at just the bytes asked for. With 0
		// its loop does not run and all_zero stays true.
		m.add (bb, OP_X86_PUSH_IMM, -1, -1, -1, 0, size);
		m.add (bb, OP_X86_PUSH, -1, X86_ECX);
		m.call_native (bb, OP_VOIDCALL, -1, (gconstpointer) check_block,
		        test_sig (void_type (), { i4_type (), i4_type (), i4_type () }), 16);
		m.br (bb, m.exit);
		auto fn = (void (*) ()) m.generate ();
		dirty_stack ();
		alloc_seen = AllocSeen ();
		fn ();
		EXPECT_EQ (alloc_seen.frame - alloc_seen.block, 8 + ((size + 15) & ~15)) << size;
		EXPECT_TRUE (alloc_seen.all_zero) << size;
	}
}
