// x87 code run on values: constants, compares with every branch and set form in both compare
// modes, conversions on both truncation paths, the finiteness check, remainders and the
// transcendental intrinsics.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <vector>

#include "x86_emit_fixture.h"

namespace {

// Operands at [ecx + 0] and [ecx + 8], a result at [ecx + 16].
struct Slots {
	double v [3];
};

// A quiet NaN makes a compare unordered: ==, <, >, <= and >= are all false with it on either side.
const double nan_value = std::numeric_limits<double>::quiet_NaN ();

// The destination stays -1 because the value goes onto the x87 stack, not into an integer
// register. Loading slot 0 and then slot 1 leaves the second operand on top, and the order matters
// for compares, subtraction, division and remainder.
OrvaInst
load (int offset)
{
	return x86_ins (OP_LOADR8_MEMBASE, -1, X86_ECX, -1, offset);
}

// For a store, the base register goes in the destination position, so ECX comes first here but
// second in load ().
OrvaInst
store (int offset)
{
	return x86_ins (OP_STORER8_MEMBASE_REG, X86_ECX, -1, -1, offset);
}

// The register holds 32 bits, so the address of the slots must fit in them. The slots must also
// outlive the run, since the generated code reads and writes them through ECX.
X86TestRegs
regs_for (Slots *slots)
{
	X86TestRegs r;
	memset (&r, 0, sizeof r);
	r.r [X86_ECX] = (uint32_t) (uintptr_t) slots;
	return r;
}

// Runs the instructions as one block with ECX pointing to the slots.
X86TestRegs
run_block (const std::vector<OrvaInst> &insns, Slots *slots, guint32 opt, bool *raised = nullptr)
{
	X86EmitFixture fx (opt);
	OrvaBasicBlock *bb = fx.new_bb ();
	for (const OrvaInst &ins : insns)
		fx.add (bb, ins);
	fx.emit (bb);
	X86Program prog (fx);
	return prog.run (regs_for (slots), raised);
}

// EDX = 1 when the branch (after an fcompare of slots 0 and 1) is taken, 2 when not.
int
run_branch (int op, double a, double b, guint32 opt)
{
	X86EmitFixture fx (opt);
	OrvaBasicBlock *bb = fx.new_bb ();
	OrvaBasicBlock *taken = fx.new_bb ();
	// The taken block is never emitted. Its offset is fixed by hand before the branch is added,
	// and a stub is written there further down.
	taken->native_offset = 256;
	fx.add (bb, load (0));
	fx.add (bb, load (8));
	fx.add (bb, x86_ins (OP_FCOMPARE));
	fx.add_branch (bb, op, taken, nullptr);
	fx.emit (bb);
	guint8 *code = fx.cfg.native_code;
	guint32 n = fx.cfg.code_len;
	// The not-taken stub needs ten bytes at n, a five-byte move and a five-byte jump, and must end
	// before the taken stub at 256.
	EXPECT_LT (n, 240u);
	// 0x90 is nop. The fill lets the taken path run on from its move at 256 to the common end at
	// 300, and it must precede both stubs or it would erase them. The code buffer has to hold at
	// least 320 bytes.
	memset (code + n, 0x90, 320 - n);
	guint8 *c = code + n;
	x86_mov_reg_imm (c, X86_EDX, 2);
	// A relative jump counts from the end of its own five bytes, hence c + 5. Without it the
	// not-taken path would slide into the stub at 256 and EDX would end as 1.
	x86_jump32 (c, (gint32) (code + 300 - (c + 5)));
	c = code + 256;
	x86_mov_reg_imm (c, X86_EDX, 1);
	// The emitted length covers only the compare and branch, so it is extended to take in both
	// stubs.
	fx.cfg.code_len = 300;
	X86Program prog (fx);
	Slots slots = { { a, b, 0 } };
	return (int) prog.run (regs_for (&slots)).r [X86_EDX];
}

// Less, greater, equal, and unordered with the NaN on each side.
const double operands [][2] = { { 1, 2 }, { 2, 1 }, { 2, 2 }, { nan_value, 1 }, { 1, nan_value } };

const guint32 compare_modes [] = { ORVA_OPT_FCMOV, 0 };

TEST (X87, EveryBranchAfterACompare)
{
	// The _UN forms hold when the operands are unordered, so they are written as the negation of
	// the opposite compare. For NaN and 1, BLT is false and gives 2, while BLT_UN is !(NaN >= 1),
	// which is true and gives 1.
	struct {
		int op;
		bool (*holds) (double, double);
	} branches [] = {
		{ OP_FLOAT_BEQ, [] (double a, double b) { return a == b; } },
		{ OP_FLOAT_BNE_UN, [] (double a, double b) { return !(a == b); } },
		{ OP_FLOAT_BLT, [] (double a, double b) { return a < b; } },
		{ OP_FLOAT_BLT_UN, [] (double a, double b) { return !(a >= b); } },
		{ OP_FLOAT_BGT, [] (double a, double b) { return a > b; } },
		{ OP_FLOAT_BGT_UN, [] (double a, double b) { return !(a <= b); } },
		{ OP_FLOAT_BGE, [] (double a, double b) { return a >= b; } },
		{ OP_FLOAT_BGE_UN, [] (double a, double b) { return !(a < b); } },
		{ OP_FLOAT_BLE, [] (double a, double b) { return a <= b; } },
		{ OP_FLOAT_BLE_UN, [] (double a, double b) { return !(a > b); } },
	};
	for (guint32 opt : compare_modes)
		for (auto &br : branches)
			for (auto &p : operands)
				EXPECT_EQ (br.holds (p [0], p [1]) ? 1 : 2, run_branch (br.op, p [0], p [1], opt))
				        << orva_inst_name (br.op) << " " << p [0] << ", " << p [1] << (opt ? " fcmov" : "");
}

TEST (X87, EverySetForm)
{
	struct {
		int op;
		bool (*holds) (double, double);
	} sets [] = {
		{ OP_FLOAT_CEQ, [] (double a, double b) { return a == b; } },
		{ OP_FLOAT_CNEQ, [] (double a, double b) { return !(a == b); } },
		{ OP_FLOAT_CGT, [] (double a, double b) { return a > b; } },
		{ OP_FLOAT_CGT_UN, [] (double a, double b) { return !(a <= b); } },
		{ OP_FLOAT_CLT, [] (double a, double b) { return a < b; } },
		{ OP_FLOAT_CLT_UN, [] (double a, double b) { return !(a >= b); } },
		{ OP_FLOAT_CGE, [] (double a, double b) { return a >= b; } },
		{ OP_FLOAT_CLE, [] (double a, double b) { return a <= b; } },
	};
	for (guint32 opt : compare_modes) {
		for (auto &set : sets) {
			for (auto &p : operands) {
				// EAX gets a turn as destination because x87 code commonly fetches the status word
				// through AX, so the result and that scratch use can collide.
				for (int dreg : { X86_EDX, X86_EAX }) {
					Slots slots = { { p [0], p [1], 0 } };
					X86TestRegs in = regs_for (&slots);
					// A marker that is neither 0 nor 1, to show whether the sequence preserves
					// EAX.
					in.r [X86_EAX] = 0x12345678;
					X86EmitFixture fx (opt);
					OrvaBasicBlock *bb = fx.new_bb ();
					fx.add (bb, load (0));
					fx.add (bb, load (8));
					fx.add (bb, x86_ins (set.op, dreg));
					fx.emit (bb);
					X86Program prog (fx);
					X86TestRegs out = prog.run (in);
					EXPECT_EQ (set.holds (p [0], p [1]) ? 1u : 0u, out.r [dreg])
					        << orva_inst_name (set.op) << " " << p [0] << ", " << p [1] << (opt ? " fcmov" : "")
					        << " into " << dreg;
					// EAX can only be expected to survive when it is not the destination. The
					// check is limited to the mode without ORVA_OPT_FCMOV.
					if (dreg != X86_EAX && !opt) {
						EXPECT_EQ (0x12345678u, out.r [X86_EAX]) << "EAX kept";
					}
				}
			}
		}
	}
}

TEST (X87, ConstantsZeroAndOneHaveTheirOwnInstructions)
{
	// These are static because the instruction carries a pointer to the constant, not its value.
	// Minus zero compares equal to zero, so only its sign bit tells the two apart.
	static const double zero = 0.0, one = 1.0, minus_zero = -0.0;
	OrvaInst c = x86_ins (OP_R8CONST);
	c.inst_p0 = (gpointer) &zero;
	EXPECT_EQ ("d9 ee", x86_emit_one_hex (c));
	c.inst_p0 = (gpointer) &one;
	EXPECT_EQ ("d9 e8", x86_emit_one_hex (c));
	// A negative zero comes from memory, through an R8 patch on the load.
	c.inst_p0 = (gpointer) &minus_zero;
	X86EmitFixture fx;
	OrvaBasicBlock *bb = fx.new_bb ();
	fx.add (bb, c);
	fx.emit (bb);
	// This is a load from an absolute address whose four bytes are still zero; the patch checked
	// next names the target.
	EXPECT_EQ ("dd 05 00 00 00 00", fx.hex (0, fx.cfg.code_len));
	OrvaJumpInfo *ji = fx.find_patch (ORVA_PATCH_INFO_R8, 0);
	ASSERT_TRUE (ji);
	EXPECT_EQ ((gconstpointer) &minus_zero, ji->data.target);
}

TEST (X87, ConstantsAheadOfTimeGoThroughTheStack)
{
	static const double value = -0.0;
	OrvaInst c = x86_ins (OP_R8CONST, -1, -1, -1);
	c.inst_p0 = (gpointer) &value;
	X86EmitFixture fx;
	fx.cfg.compile_aot = 1;
	OrvaBasicBlock *bb = fx.new_bb ();
	fx.add (bb, c);
	fx.add (bb, store (16));
	fx.emit (bb);
	X86Program prog (fx);
	// Slot 2 starts at 1, so a store that never happened would fail the zero check.
	Slots slots = { { 0, 0, 1 } };
	prog.run (regs_for (&slots));
	// The sign needs its own check, since -0.0 == 0.0 would let a lost sign pass the next line.
	EXPECT_TRUE (signbit (slots.v [2]));
	EXPECT_EQ (0.0, slots.v [2]);
}

// Truncating conversions: the SSE path (sse2 on, simd off) and the x87 path.
TEST (X87, ConversionsToIntegersTruncateOnBothPaths)
{
	// The whole of EDX is compared, so narrow results must arrive extended: -2.9 as I1 gives
	// 0xFFFFFFFE, and 200.7 as U1 gives 200, not a negative number.
	struct {
		int op;
		double in;
		uint32_t out;
	} cases [] = {
		{ OP_FLOAT_CONV_TO_I4, 2.9, 2 },
		{ OP_FLOAT_CONV_TO_I4, -2.9, (uint32_t) -2 },
		{ OP_FLOAT_CONV_TO_I, -0.5, 0 },
		{ OP_FLOAT_CONV_TO_I1, -2.9, (uint32_t) -2 },
		{ OP_FLOAT_CONV_TO_U1, 200.7, 200 },
		{ OP_FLOAT_CONV_TO_I2, -300.2, (uint32_t) -300 },
		{ OP_FLOAT_CONV_TO_U2, 65535.9, 65535 },
		{ OP_FLOAT_CONV_TO_I4, 2147483647.0, 2147483647u },
	};
	for (guint32 opt : { (guint32) ORVA_OPT_SSE2, 0u }) {
		for (auto &c : cases) {
			Slots slots = { { c.in, 0, 0 } };
			X86TestRegs out = run_block ({ load (0), x86_ins (c.op, X86_EDX) }, &slots, opt);
			EXPECT_EQ (c.out, out.r [X86_EDX]) << orva_inst_name (c.op) << " " << c.in << (opt ? " sse" : " x87");
		}
	}
	// The rounding mode is back to nearest afterwards.
	Slots slots = { { 2.5, 0, 0 } };
	run_block ({ load (0), x86_ins (OP_FLOAT_CONV_TO_I4, X86_EDX), load (0), x86_ins (OP_ROUND), store (16) }, &slots, 0);
	EXPECT_EQ (2.0, slots.v [2]);
}

TEST (X87, ConversionToLongAndFromIntegers)
{
	Slots slots = { { -3.99e12, 0, 0 } };
	// The long result takes two registers: the low half in the destination and the high half in
	// backend.reg3. The input is beyond 32 bits, so both halves count.
	OrvaInst to_long = x86_ins (OP_FLOAT_CONV_TO_I8, X86_EAX);
	to_long.backend.reg3 = X86_EDX;
	X86TestRegs out = run_block ({ load (0), to_long }, &slots, 0);
	EXPECT_EQ ((gint64) -3990000000000ll, (gint64) (((guint64) out.r [X86_EDX] << 32) | out.r [X86_EAX]));

	// The inputs sit on edges. 0xFFFFFFFF must not become -1; 16777217 is 2^24 + 1, which a float
	// cannot hold, so it rounds to 16777216; EDX:EAX of all ones rounds up to 2^64. The last case
	// has the top bit clear, where an unsigned conversion needs no correction.
	struct {
		std::vector<OrvaInst> insns;
		uint32_t eax, edx;
		double want;
	} cases [] = {
		{ { x86_ins (OP_INT_CONV_TO_R8, -1, X86_EAX), store (16) }, (uint32_t) -7, 0, -7.0 },
		{ { x86_ins (OP_INT_CONV_TO_R_UN, -1, X86_EAX), store (16) }, 0xFFFFFFFFu, 0, 4294967295.0 },
		{ { x86_ins (OP_INT_CONV_TO_R4, -1, X86_EAX), store (16) }, 16777217u, 0, 16777216.0 },
		{ { x86_ins (OP_LONG_CONV_TO_R8_2, -1, X86_EAX, X86_EDX), store (16) }, 0, 0x80000000u, -9223372036854775808.0 },
		{ { x86_ins (OP_LONG_CONV_TO_R_UN_2, -1, X86_EAX, X86_EDX), store (16) }, 0xFFFFFFFFu, 0xFFFFFFFFu,
		        1.8446744073709552e19 },
		{ { x86_ins (OP_LONG_CONV_TO_R_UN_2, -1, X86_EAX, X86_EDX), store (16) }, 5, 0, 5.0 },
	};
	// The results must be the same with and without ahead-of-time compilation. The fixture is
	// built here instead of through run_block () because EAX and EDX carry inputs.
	for (bool aot : { false, true }) {
		for (auto &c : cases) {
			Slots s = { { 0, 0, 0 } };
			X86EmitFixture fx (0);
			fx.cfg.compile_aot = aot;
			OrvaBasicBlock *bb = fx.new_bb ();
			for (const OrvaInst &ins : c.insns)
				fx.add (bb, ins);
			fx.emit (bb);
			X86Program prog (fx);
			X86TestRegs in = regs_for (&s);
			in.r [X86_EAX] = c.eax;
			in.r [X86_EDX] = c.edx;
			prog.run (in);
			EXPECT_EQ (c.want, s.v [2]) << orva_inst_name (c.insns [0].opcode) << " " << c.edx << ":" << c.eax;
		}
	}
}

TEST (X87, FinitenessCheckRaisesOnNanAndInfinities)
{
	for (double v : { nan_value, HUGE_VAL, -HUGE_VAL, 1.5, 0.0 }) {
		// None of the inputs is 7, so a missing store shows up for the finite values, 0.0
		// included.
		Slots slots = { { v, 0, 7 } };
		bool raised = false;
		run_block ({ load (0), x86_ins (OP_CKFINITE), store (16) }, &slots, 0, &raised);
		EXPECT_EQ (!isfinite (v), raised) << v;
		if (isfinite (v)) {
			EXPECT_EQ (v, slots.v [2]);
		}
	}
}

TEST (X87, ArithmeticRemainderAndNegation)
{
	// The wanted values are exact in binary, so they are compared with equality. The remainder
	// takes the sign of the dividend, as fmod does: -5.5 is -2 * 2 - 1.5. With 1e300 the x87
	// remainder instructions need many passes, as each lowers the exponent by at most 63.
	struct {
		int op;
		double a, b, want;
	} cases [] = {
		{ OP_FLOAT_ADD, 1.5, 2.25, 3.75 },
		{ OP_FLOAT_SUB, 1.5, 2.25, -0.75 },
		{ OP_FLOAT_MUL, 1.5, -2, -3 },
		{ OP_FLOAT_DIV, 1, 4, 0.25 },
		{ OP_FLOAT_REM, 5.5, 2, 1.5 },
		{ OP_FLOAT_REM, -5.5, 2, -1.5 },
		{ OP_FLOAT_REM, 1e300, 3, fmod (1e300, 3) },
	};
	for (auto &c : cases) {
		Slots slots = { { c.a, c.b, 0 } };
		run_block ({ load (0), load (8), x86_ins (c.op), store (16) }, &slots, 0);
		EXPECT_EQ (c.want, slots.v [2]) << orva_inst_name (c.op) << " " << c.a << ", " << c.b;
	}
	// Negation has to flip the sign bit; computing 0 - x would give +0.0 here.
	Slots zero = { { 0.0, 0, 0 } };
	run_block ({ load (0), x86_ins (OP_FLOAT_NEG), store (16) }, &zero, 0);
	EXPECT_TRUE (signbit (zero.v [2]));
	EXPECT_EQ (0.0, zero.v [2]);
}

TEST (X87, TranscendentalIntrinsics)
{
	// The 1e20 case lies outside the range fptan accepts, which ends at 2^63, about 9.2e18. It has
	// no reference function and is only required to give a finite result.
	struct {
		int op;
		double in;
		double (*ref) (double);
	} cases [] = {
		{ OP_SIN, 0.5, sin },
		{ OP_COS, 0.5, cos },
		{ OP_TAN, 0.5, tan },
		{ OP_ATAN, 0.5, atan },
		{ OP_SQRT, 2.0, sqrt },
		{ OP_ABS, -3.5, fabs },
		{ OP_TAN, 1e20, nullptr },
	};
	for (auto &c : cases) {
		Slots slots = { { c.in, 0, 0 } };
		run_block ({ load (0), x86_ins (c.op), store (16) }, &slots, 0);
		if (!c.ref) {
			EXPECT_TRUE (isfinite (slots.v [2])) << orva_inst_name (c.op) << " " << c.in;
			continue;
		}
		// The emulator's transcendental instructions may differ in the last bits.
		EXPECT_NEAR (c.ref (c.in), slots.v [2], 1e-12) << orva_inst_name (c.op) << " " << c.in;
	}
}

TEST (X87, TanDecodesAsItsSequence)
{
	std::string hex = x86_emit_one_hex (x86_ins (OP_TAN));
	X86EmitFixture fx;
	OrvaBasicBlock *bb = fx.new_bb ();
	fx.add (bb, x86_ins (OP_TAN));
	fx.emit (bb);
	std::vector<X86DecodedInsn> insns = x86_test_objdump (fx.cfg.native_code, fx.cfg.code_len);
	// Without a disassembly the rest is skipped, the length check included.
	if (insns.empty ())
		GTEST_SKIP () << "objdump not available";
	std::vector<std::string> names;
	// Only the mnemonic is kept. When the text has no space, find () returns npos and substr ()
	// takes all of it.
	for (auto &i : insns)
		names.push_back (i.text.substr (0, i.text.find (' ')));
	// fptan pushes 1.0 above its result, so an fstp follows on each path. For an operand out of
	// range it sets a status bit instead, which the first test reads; fprem1 then reduces the
	// operand, and the second test checks whether that reduction is complete before fptan is tried
	// again.
	EXPECT_EQ ((std::vector<std::string>{ "push", "fptan", "fnstsw", "test", "jne", "fstp", "jmp", "fldpi", "fadd",
	                   "fxch", "fprem1", "fstsw", "test", "jne", "fstp", "fptan", "fstp", "fldz",
	                   "faddp", "pop" }),
	        names)
	        << hex;
	EXPECT_EQ (45u, fx.cfg.code_len);
}

} // namespace
