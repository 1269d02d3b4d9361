/*
 * Integer emitter cases run against C: ALU and shift forms, compare-and-set, conditional
 * moves, min/max, multiplication by constants, division and remainder, 64-bit pair shifts,
 * checked narrowing and unsigned checked multiplication.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tests/mini/x86_emit_fixture.h"

namespace {

const int alloc_regs [] = { X86_EAX, X86_ECX, X86_EDX, X86_EBX, X86_ESI, X86_EDI };

struct Compiled {
	X86EmitFixture fx;
	std::unique_ptr<X86Program> prog;

	Compiled (const std::vector<OrvaInst> &insns, guint32 opt = ORVA_OPT_CMOV)
	    : fx (opt)
	{
		OrvaBasicBlock *bb = fx.new_bb ();
		for (const OrvaInst &ins : insns)
			fx.add (bb, ins);
		fx.emit (bb);
		prog.reset (new X86Program (fx));
	}
	X86TestRegs run (X86TestRegs regs, bool *raised = nullptr) { return prog->run (regs, raised); }
};

X86TestRegs
random_regs (std::mt19937 &rng)
{
	X86TestRegs r;
	for (uint32_t &v : r.r)
		v = rng ();
	r.eflags = 0;
	return r;
}

/* Values that stress the edges, then random ones. */
uint32_t
pick (std::mt19937 &rng, int i)
{
	static const uint32_t edges [] = { 0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 2, 0xFFFFFFFE, 31, 32, 127, 128 };
	return i < (int) (sizeof edges / sizeof edges [0]) ? edges [i] : (uint32_t) rng ();
}

OrvaInst
with_backend (OrvaInst ins, gint32 backend)
{
	ins.backend.reg3 = backend;
	return ins;
}

struct AluOp {
	int reg_op, imm_op;
	std::function<uint32_t (uint32_t, uint32_t)> c;
};

const AluOp alu_ops [] = {
	{ OP_INT_ADD, OP_INT_ADD_IMM, [] (uint32_t a, uint32_t b) { return a + b; } },
	{ OP_INT_SUB, OP_INT_SUB_IMM, [] (uint32_t a, uint32_t b) { return a - b; } },
	{ OP_INT_AND, OP_INT_AND_IMM, [] (uint32_t a, uint32_t b) { return a & b; } },
	{ OP_INT_OR, OP_INT_OR_IMM, [] (uint32_t a, uint32_t b) { return a | b; } },
	{ OP_INT_XOR, OP_INT_XOR_IMM, [] (uint32_t a, uint32_t b) { return a ^ b; } },
	{ OP_INT_ADDCC, OP_ADDCC_IMM, [] (uint32_t a, uint32_t b) { return a + b; } },
	{ OP_INT_SUBCC, OP_SUBCC_IMM, [] (uint32_t a, uint32_t b) { return a - b; } },
	{ OP_INT_MUL, -1, [] (uint32_t a, uint32_t b) { return a * b; } },
};

TEST (X86EmitRun, TwoAddressArithmeticOnEveryRegisterPair)
{
	std::mt19937 rng (1);
	for (const AluOp &op : alu_ops) {
		for (int d : alloc_regs) {
			for (int s2 : alloc_regs) {
				Compiled c ({ x86_ins (op.reg_op, d, d, s2) });
				for (int i = 0; i < 12; i++) {
					X86TestRegs in = random_regs (rng);
					in.r [d] = pick (rng, i);
					uint32_t b = in.r [s2];
					uint32_t expected = op.c (in.r [d], b);
					X86TestRegs out = c.run (in);
					ASSERT_EQ (expected, out.r [d]) << orva_inst_name (op.reg_op) << " " << d << " " << s2;
					for (int r : alloc_regs)
						if (r != d) {
							ASSERT_EQ (in.r [r], out.r [r]) << orva_inst_name (op.reg_op);
						}
				}
			}
		}
	}
}

TEST (X86EmitRun, ImmediateArithmeticOnBothSidesOfTheByteBoundary)
{
	const gint32 imms [] = { 0, 1, -1, 127, -128, 128, -129, 0x7FFFFFFF, (gint32) 0x80000000, 0x12345678 };
	std::mt19937 rng (2);
	for (const AluOp &op : alu_ops) {
		if (op.imm_op < 0)
			continue;
		for (int d : alloc_regs) {
			for (gint32 imm : imms) {
				Compiled c ({ x86_ins (op.imm_op, d, d, -1, 0, imm) });
				for (int i = 0; i < 4; i++) {
					X86TestRegs in = random_regs (rng);
					in.r [d] = pick (rng, i);
					ASSERT_EQ (op.c (in.r [d], (uint32_t) imm), c.run (in).r [d]) << orva_inst_name (op.imm_op) << " " << imm;
				}
			}
		}
	}
}

TEST (X86EmitRun, CarryChainsAndOneOperandForms)
{
	std::mt19937 rng (3);
	for (int i = 0; i < 50; i++) {
		/* 64-bit add and subtract through the carry: low in EAX/ECX, high in EDX/EBX */
		uint64_t a = ((uint64_t) rng () << 32) | rng (), b = ((uint64_t) rng () << 32) | rng ();
		if (i == 0) {
			a = 0xFFFFFFFFull;
			b = 1;
		}
		Compiled add ({ x86_ins (OP_INT_ADDCC, X86_EAX, X86_EAX, X86_ECX), x86_ins (OP_INT_ADC, X86_EDX, X86_EDX, X86_EBX) });
		Compiled sub ({ x86_ins (OP_INT_SUBCC, X86_EAX, X86_EAX, X86_ECX), x86_ins (OP_INT_SBB, X86_EDX, X86_EDX, X86_EBX) });
		Compiled addi ({ x86_ins (OP_ADDCC_IMM, X86_EAX, X86_EAX, -1, 0, -1), x86_ins (OP_ADC_IMM, X86_EDX, X86_EDX, -1, 0, 5) });
		Compiled subi ({ x86_ins (OP_SUBCC_IMM, X86_ESI, X86_ESI, -1, 0, 300), x86_ins (OP_SBB_IMM, X86_EDI, X86_EDI, -1, 0, -2) });
		X86TestRegs in = random_regs (rng);
		in.r [X86_EAX] = (uint32_t) a;
		in.r [X86_EDX] = (uint32_t) (a >> 32);
		in.r [X86_ECX] = (uint32_t) b;
		in.r [X86_EBX] = (uint32_t) (b >> 32);
		in.r [X86_ESI] = (uint32_t) a;
		in.r [X86_EDI] = (uint32_t) (a >> 32);
		X86TestRegs o = add.run (in);
		EXPECT_EQ (a + b, ((uint64_t) o.r [X86_EDX] << 32) | o.r [X86_EAX]);
		o = sub.run (in);
		EXPECT_EQ (a - b, ((uint64_t) o.r [X86_EDX] << 32) | o.r [X86_EAX]);
		o = addi.run (in);
		EXPECT_EQ (a + 0x5FFFFFFFFull, ((uint64_t) o.r [X86_EDX] << 32) | o.r [X86_EAX]);
		o = subi.run (in);
		EXPECT_EQ (a - (uint64_t) (((int64_t) -2 << 32) | 300), ((uint64_t) o.r [X86_EDI] << 32) | o.r [X86_ESI]);
	}
	for (int d : alloc_regs) {
		Compiled c ({ x86_ins (OP_INT_NEG, d, d), x86_ins (OP_X86_INC_REG, d, d), x86_ins (OP_X86_INC_REG, d, d),
		        x86_ins (OP_X86_DEC_REG, d, d), x86_ins (OP_INT_NOT, d, d) });
		X86TestRegs in = random_regs (rng);
		uint32_t v = in.r [d];
		EXPECT_EQ (~(-v + 1), c.run (in).r [d]);
	}
}

TEST (X86EmitRun, ShiftsByRegisterAndImmediate)
{
	std::mt19937 rng (4);
	const struct {
		int reg_op, imm_op;
		std::function<uint32_t (uint32_t, int)> c;
	} shifts [] = {
		{ OP_INT_SHL, OP_INT_SHL_IMM, [] (uint32_t a, int n) { return a << n; } },
		{ OP_INT_SHR, OP_INT_SHR_IMM, [] (uint32_t a, int n) { return (uint32_t) ((int32_t) a >> n); } },
		{ OP_INT_SHR_UN, OP_INT_SHR_UN_IMM, [] (uint32_t a, int n) { return a >> n; } },
		{ OP_INT_SHL, OP_SHL_IMM, [] (uint32_t a, int n) { return a << n; } },
		{ OP_INT_SHR, OP_SHR_IMM, [] (uint32_t a, int n) { return (uint32_t) ((int32_t) a >> n); } },
		{ OP_INT_SHR_UN, OP_SHR_UN_IMM, [] (uint32_t a, int n) { return a >> n; } },
	};
	for (auto &sh : shifts) {
		for (int d : { X86_EAX, X86_EDX, X86_EBX, X86_ESI, X86_EDI }) {
			Compiled byreg ({ x86_ins (sh.reg_op, d, d, X86_ECX) });
			for (int n = 0; n < 32; n++) {
				Compiled byimm ({ x86_ins (sh.imm_op, d, d, -1, 0, n) });
				X86TestRegs in = random_regs (rng);
				in.r [X86_ECX] = (uint32_t) n | 0x20u * (n & 1); /* the processor masks the count */
				EXPECT_EQ (sh.c (in.r [d], n), byreg.run (in).r [d]) << orva_inst_name (sh.reg_op) << " " << n;
				EXPECT_EQ (sh.c (in.r [d], n), byimm.run (in).r [d]) << orva_inst_name (sh.imm_op) << " " << n;
			}
		}
	}
}

TEST (X86EmitRun, CompareAndSetAgainstC)
{
	const struct {
		int op;
		std::function<bool (int32_t, int32_t)> c;
	} sets [] = {
		{ OP_CEQ, [] (int32_t a, int32_t b) { return a == b; } },
		{ OP_CGT, [] (int32_t a, int32_t b) { return a > b; } },
		{ OP_CGT_UN, [] (int32_t a, int32_t b) { return (uint32_t) a > (uint32_t) b; } },
		{ OP_CLT, [] (int32_t a, int32_t b) { return a < b; } },
		{ OP_CLT_UN, [] (int32_t a, int32_t b) { return (uint32_t) a < (uint32_t) b; } },
		{ OP_INT_CEQ, [] (int32_t a, int32_t b) { return a == b; } },
		{ OP_INT_CNEQ, [] (int32_t a, int32_t b) { return a != b; } },
		{ OP_INT_CGT, [] (int32_t a, int32_t b) { return a > b; } },
		{ OP_INT_CGT_UN, [] (int32_t a, int32_t b) { return (uint32_t) a > (uint32_t) b; } },
		{ OP_INT_CLT, [] (int32_t a, int32_t b) { return a < b; } },
		{ OP_INT_CLT_UN, [] (int32_t a, int32_t b) { return (uint32_t) a < (uint32_t) b; } },
		{ OP_INT_CGE, [] (int32_t a, int32_t b) { return a >= b; } },
		{ OP_INT_CLE, [] (int32_t a, int32_t b) { return a <= b; } },
		{ OP_INT_CGE_UN, [] (int32_t a, int32_t b) { return (uint32_t) a >= (uint32_t) b; } },
		{ OP_INT_CLE_UN, [] (int32_t a, int32_t b) { return (uint32_t) a <= (uint32_t) b; } },
	};
	const int32_t values [] = { 0, 1, -1, 2, INT32_MIN, INT32_MAX, -2 };
	for (auto &set : sets) {
		for (int d : { X86_EAX, X86_ECX, X86_EDX, X86_EBX }) {
			Compiled c ({ x86_ins (OP_ICOMPARE, -1, X86_ESI, X86_EDI), x86_ins (set.op, d) });
			Compiled ci ({ x86_ins (OP_ICOMPARE_IMM, -1, X86_ESI, -1, 0, 2), x86_ins (set.op, d) });
			for (int32_t a : values) {
				for (int32_t b : values) {
					X86TestRegs in = { { 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD, 0, 0, (uint32_t) a, (uint32_t) b }, 0 };
					EXPECT_EQ (set.c (a, b) ? 1u : 0u, c.run (in).r [d]) << orva_inst_name (set.op) << " " << a << " " << b;
				}
				X86TestRegs in = { { 0, 0, 0, 0, 0, 0, (uint32_t) a, 0 }, 0 };
				EXPECT_EQ (set.c (a, 2) ? 1u : 0u, ci.run (in).r [d]) << orva_inst_name (set.op) << " " << a;
			}
		}
	}
}

TEST (X86EmitRun, ConditionalMovesAndMinMax)
{
	const struct {
		int op;
		std::function<bool (int32_t, int32_t)> c;
	} cmovs [] = {
		{ OP_CMOV_IEQ, [] (int32_t a, int32_t b) { return a == b; } },
		{ OP_CMOV_INE_UN, [] (int32_t a, int32_t b) { return a != b; } },
		{ OP_CMOV_ILT, [] (int32_t a, int32_t b) { return a < b; } },
		{ OP_CMOV_ILT_UN, [] (int32_t a, int32_t b) { return (uint32_t) a < (uint32_t) b; } },
		{ OP_CMOV_IGT, [] (int32_t a, int32_t b) { return a > b; } },
		{ OP_CMOV_IGT_UN, [] (int32_t a, int32_t b) { return (uint32_t) a > (uint32_t) b; } },
		{ OP_CMOV_IGE, [] (int32_t a, int32_t b) { return a >= b; } },
		{ OP_CMOV_IGE_UN, [] (int32_t a, int32_t b) { return (uint32_t) a >= (uint32_t) b; } },
		{ OP_CMOV_ILE, [] (int32_t a, int32_t b) { return a <= b; } },
		{ OP_CMOV_ILE_UN, [] (int32_t a, int32_t b) { return (uint32_t) a <= (uint32_t) b; } },
	};
	const int32_t values [] = { 0, 1, -1, INT32_MIN, INT32_MAX };
	for (auto &cm : cmovs) {
		Compiled c ({ x86_ins (OP_ICOMPARE, -1, X86_ESI, X86_EDI), x86_ins (cm.op, X86_EAX, X86_EAX, X86_EBX) });
		for (int32_t a : values)
			for (int32_t b : values) {
				X86TestRegs in = { { 111, 0, 0, 222, 0, 0, (uint32_t) a, (uint32_t) b }, 0 };
				EXPECT_EQ (cm.c (a, b) ? 222u : 111u, c.run (in).r [X86_EAX]) << orva_inst_name (cm.op) << " " << a << " " << b;
			}
	}
	const struct {
		int op;
		std::function<uint32_t (uint32_t, uint32_t)> c;
	} minmax [] = {
		{ OP_INT_MIN, [] (uint32_t a, uint32_t b) { return (uint32_t) std::min ((int32_t) a, (int32_t) b); } },
		{ OP_INT_MAX, [] (uint32_t a, uint32_t b) { return (uint32_t) std::max ((int32_t) a, (int32_t) b); } },
		{ OP_INT_MIN_UN, [] (uint32_t a, uint32_t b) { return std::min (a, b); } },
		{ OP_INT_MAX_UN, [] (uint32_t a, uint32_t b) { return std::max (a, b); } },
	};
	std::mt19937 rng (5);
	for (auto &mm : minmax) {
		for (int d : alloc_regs) {
			int s2 = d == X86_EDI ? X86_ECX : X86_EDI;
			Compiled c ({ x86_ins (mm.op, d, d, s2) });
			for (int i = 0; i < 20; i++) {
				X86TestRegs in = random_regs (rng);
				in.r [d] = pick (rng, i);
				in.r [s2] = pick (rng, (i * 7) % 20);
				EXPECT_EQ (mm.c (in.r [d], in.r [s2]), c.run (in).r [d]) << orva_inst_name (mm.op);
			}
		}
	}
}

TEST (X86EmitRun, MultiplicationByConstants)
{
	const gint32 factors [] = { 2, 3, 5, 6, 9, 10, 12, 25, 100, 0, 1, -1, 4, 7, 8, 11, 127, 128, -129, 1000, 0x12345 };
	std::mt19937 rng (6);
	for (int op : { OP_MUL_IMM, OP_INT_MUL_IMM }) {
		for (gint32 f : factors) {
			for (int d : alloc_regs) {
				for (int s : alloc_regs) {
					Compiled c ({ x86_ins (op, d, s, -1, 0, f) });
					for (int i = 0; i < 3; i++) {
						X86TestRegs in = random_regs (rng);
						in.r [s] = pick (rng, i * 3);
						X86TestRegs out = c.run (in);
						ASSERT_EQ (in.r [s] * (uint32_t) f, out.r [d]) << f << " " << d << " " << s;
						for (int r : alloc_regs)
							if (r != d) {
								ASSERT_EQ (in.r [r], out.r [r]) << f;
							}
					}
				}
			}
		}
	}
}

TEST (X86EmitRun, WideningMultiplication)
{
	std::mt19937 rng (7);
	Compiled s ({ x86_ins (OP_BIGMUL, X86_EAX, X86_EAX, X86_ESI) });
	Compiled u ({ x86_ins (OP_BIGMUL_UN, X86_EAX, X86_EAX, X86_ESI) });
	for (int i = 0; i < 30; i++) {
		X86TestRegs in = random_regs (rng);
		in.r [X86_EAX] = pick (rng, i);
		in.r [X86_ESI] = pick (rng, (i + 3) % 30);
		X86TestRegs o = s.run (in);
		EXPECT_EQ ((int64_t) (int32_t) in.r [X86_EAX] * (int32_t) in.r [X86_ESI], (int64_t) (((uint64_t) o.r [X86_EDX] << 32) | o.r [X86_EAX]));
		o = u.run (in);
		EXPECT_EQ ((uint64_t) in.r [X86_EAX] * in.r [X86_ESI], ((uint64_t) o.r [X86_EDX] << 32) | o.r [X86_EAX]);
	}
}

TEST (X86EmitRun, DivisionAndRemainderWithTheDivisorInEveryRegister)
{
	std::mt19937 rng (8);
	for (int divisor : alloc_regs) {
		Compiled div ({ x86_ins (OP_INT_DIV, X86_EAX, X86_EAX, divisor) });
		Compiled rem ({ x86_ins (OP_INT_REM, X86_EDX, X86_EAX, divisor) });
		Compiled divu ({ x86_ins (OP_INT_DIV_UN, X86_EAX, X86_EAX, divisor) });
		Compiled remu ({ x86_ins (OP_INT_REM_UN, X86_EDX, X86_EAX, divisor) });
		for (int i = 0; i < 40; i++) {
			X86TestRegs in = random_regs (rng);
			int32_t a = (int32_t) pick (rng, i), b = (int32_t) pick (rng, (i * 5 + 1) % 40);
			if (divisor == X86_EAX)
				b = a;
			if (b == 0 || (a == INT32_MIN && b == -1))
				continue;
			in.r [X86_EAX] = (uint32_t) a;
			in.r [divisor] = (uint32_t) b;
			X86TestRegs o = div.run (in);
			EXPECT_EQ ((uint32_t) (a / b), o.r [X86_EAX]) << divisor << " " << a << "/" << b;
			if (divisor != X86_EDX && divisor != X86_EAX) {
				EXPECT_EQ (in.r [divisor], o.r [divisor]);
			}
			EXPECT_EQ ((uint32_t) (a % b), rem.run (in).r [X86_EDX]) << divisor << " " << a << "%" << b;
			EXPECT_EQ ((uint32_t) a / (uint32_t) b, divu.run (in).r [X86_EAX]) << divisor;
			EXPECT_EQ ((uint32_t) a % (uint32_t) b, remu.run (in).r [X86_EDX]) << divisor;
			/* the stack is balanced again: callee-saved registers and ESP came back */
			for (int r : { X86_EBX, X86_ESI, X86_EDI })
				if (r != divisor) {
					EXPECT_EQ (in.r [r], o.r [r]);
				}
		}
	}
}

// The remainder of high:EAX by an immediate, the high word below it, from every register: EDX
// gets the remainder, the stack and the other registers come back.
TEST (X86EmitRun, WideRemainderByAnImmediateWithTheHighWordInEveryRegister)
{
	const uint32_t divisors [] = { 3, 1000000007, 0x80000001u, 0xffffffffu };
	std::mt19937 rng (9);
	for (int high : alloc_regs) {
		if (high == X86_EAX)
			continue;
		for (uint32_t c : divisors) {
			Compiled rem ({ x86_ins (OP_X86_REM_UN_WIDE, X86_EDX, X86_EAX, high, 0, (gint32) c) });
			for (int i = 0; i < 20; i++) {
				X86TestRegs in = random_regs (rng);
				in.r [X86_EAX] = pick (rng, i);
				in.r [high] = pick (rng, (i * 7 + 3) % 30) % c;
				uint64_t dividend = ((uint64_t) in.r [high] << 32) | in.r [X86_EAX];
				X86TestRegs o = rem.run (in);
				EXPECT_EQ ((uint32_t) (dividend % c), o.r [X86_EDX]) << high << " " << dividend << " % " << c;
				for (int r : { X86_EBX, X86_ECX, X86_ESI, X86_EDI })
					if (r != high) {
						EXPECT_EQ (in.r [r], o.r [r]) << r;
					}
			}
		}
	}
}

TEST (X86EmitRun, RemainderByAPowerOfTwoKeepsTheDividendsSign)
{
	const int32_t dividends [] = { -3, -9, -1, 0, 1, 3, 9, INT32_MIN, INT32_MAX, -1000001, 1000001, -8, 8 };
	for (int power = 0; power <= 30; power++) {
		int32_t divisor = (int32_t) (1u << power);
		Compiled c ({ x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, divisor) });
		for (int32_t a : dividends) {
			X86TestRegs in = { { (uint32_t) a, 5, 6, 7, 0, 8, 9, 10 }, 0 };
			EXPECT_EQ ((uint32_t) (a % divisor), c.run (in).r [X86_EAX]) << a << " % " << divisor;
		}
	}
	Compiled two ({ x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, 2) });
	Compiled eight ({ x86_ins (OP_INT_REM_IMM, X86_EAX, X86_EAX, -1, 0, 8) });
	EXPECT_EQ ((uint32_t) -1, two.run ({ { (uint32_t) -3 }, 0 }).r [X86_EAX]);
	EXPECT_EQ ((uint32_t) -1, eight.run ({ { (uint32_t) -9 }, 0 }).r [X86_EAX]);
}

TEST (X86EmitRun, LongPairShiftsForEveryCount)
{
	std::mt19937 rng (9);
	const struct {
		int reg_op, imm_op;
		std::function<uint64_t (uint64_t, int)> c;
	} shifts [] = {
		{ OP_LONG_SHL, OP_LONG_SHL_IMM, [] (uint64_t a, int n) { return a << n; } },
		{ OP_LONG_SHR, OP_LONG_SHR_IMM, [] (uint64_t a, int n) { return (uint64_t) ((int64_t) a >> n); } },
		{ OP_LONG_SHR_UN, OP_LONG_SHR_UN_IMM, [] (uint64_t a, int n) { return a >> n; } },
	};
	const struct {
		int low, high;
	} pairs [] = { { X86_EAX, X86_EDX }, { X86_EBX, X86_ESI }, { X86_EDI, X86_EAX } };
	for (auto &sh : shifts) {
		for (auto &p : pairs) {
			Compiled byreg ({ with_backend (x86_ins (sh.reg_op, p.low, p.low, X86_ECX), p.high) });
			for (int n = 0; n < 64; n++) {
				Compiled byimm ({ with_backend (x86_ins (sh.imm_op, p.low, p.low, -1, 0, n), p.high) });
				for (int i = 0; i < 3; i++) {
					X86TestRegs in = random_regs (rng);
					if (i == 0)
						in.r [p.high] |= 0x80000000u;
					uint64_t v = ((uint64_t) in.r [p.high] << 32) | in.r [p.low];
					in.r [X86_ECX] = (uint32_t) n;
					uint64_t expected = sh.c (v, n);
					X86TestRegs o = byreg.run (in);
					ASSERT_EQ (expected, ((uint64_t) o.r [p.high] << 32) | o.r [p.low]) << orva_inst_name (sh.reg_op) << " " << n;
					o = byimm.run (in);
					ASSERT_EQ (expected, ((uint64_t) o.r [p.high] << 32) | o.r [p.low]) << orva_inst_name (sh.imm_op) << " " << n;
				}
			}
		}
	}
}

TEST (X86EmitRun, CheckedNarrowingOfAPair)
{
	const struct {
		uint32_t high, low;
		bool raises;
	} cases [] = {
		{ 0xFFFFFFFF, 0x80000000, false },
		{ 0x00000000, 0x7FFFFFFF, false },
		{ 0x00000000, 0x80000000, true },
		{ 0xFFFFFFFF, 0x7FFFFFFF, true },
		{ 0, 0, false },
		{ 0xFFFFFFFF, 0xFFFFFFFF, false },
		{ 1, 0, true },
		{ 0xFFFFFFFE, 0xFFFFFFFF, true },
	};
	for (int d : { X86_EAX, X86_ESI }) {
		for (int high_reg : { X86_EAX, X86_EDX }) {
			int low_reg = high_reg == X86_EAX ? X86_ECX : X86_EAX;
			Compiled c ({ x86_ins (OP_LONG_CONV_TO_OVF_I4_2, d, low_reg, high_reg) });
			for (auto &tc : cases) {
				X86TestRegs in = { { 0, 0, 0, 0, 0, 0, 0x5A5A, 0 }, 0 };
				in.r [low_reg] = tc.low;
				in.r [high_reg] = tc.high;
				bool raised = false;
				X86TestRegs o = c.run (in, &raised);
				EXPECT_EQ (tc.raises, raised) << std::hex << tc.high << ":" << tc.low;
				if (!tc.raises) {
					EXPECT_EQ (tc.low, o.r [d]);
				}
			}
		}
	}
}

TEST (X86EmitRun, UnsignedCheckedMultiplicationInEveryPlacement)
{
	/* dreg, sreg1 and sreg2 each in EAX, EDX or ECX: the result, the overflow, and every other
     * register unchanged */
	const int regs [] = { X86_EAX, X86_EDX, X86_ECX };
	const uint32_t pairs [][2] = { { 3, 5 }, { 0x10000, 0xFFFF }, { 0x10000, 0x10000 }, { 0xFFFFFFFF, 1 }, { 0xFFFFFFFF, 2 }, { 0, 0xFFFFFFFF } };
	std::mt19937 rng (10);
	for (int d : regs)
		for (int s1 : regs)
			for (int s2 : regs) {
				Compiled c ({ x86_ins (OP_INT_MUL_OVF_UN, d, s1, s2) });
				for (auto &p : pairs) {
					X86TestRegs in = random_regs (rng);
					in.r [s1] = p [0];
					in.r [s2] = p [1];
					uint64_t product = (uint64_t) in.r [s1] * in.r [s2];
					bool raised = false;
					X86TestRegs o = c.run (in, &raised);
					EXPECT_EQ (product > 0xFFFFFFFFull, raised) << d << s1 << s2 << " " << p [0] << "*" << p [1];
					if (raised)
						continue;
					EXPECT_EQ ((uint32_t) product, o.r [d]) << d << s1 << s2;
					for (int r : alloc_regs)
						if (r != d) {
							EXPECT_EQ (in.r [r], o.r [r]) << "register " << r << " with " << d << s1 << s2;
						}
				}
			}
	Compiled s ({ x86_ins (OP_INT_MUL_OVF, X86_EBX, X86_EBX, X86_ESI) });
	bool raised = false;
	X86TestRegs o = s.run ({ { 0, 0, 0, 0x10000, 0, 0, 0x7FFF, 0 }, 0 }, &raised);
	EXPECT_FALSE (raised);
	EXPECT_EQ (0x7FFF0000u, o.r [X86_EBX]);
	s.run ({ { 0, 0, 0, 0x10000, 0, 0, 0x8000, 0 }, 0 }, &raised);
	EXPECT_TRUE (raised);
}

TEST (X86EmitRun, NarrowingConversions)
{
	std::mt19937 rng (11);
	const struct {
		int op;
		std::function<uint32_t (uint32_t)> c;
	} convs [] = {
		{ OP_INT_CONV_TO_I1, [] (uint32_t v) { return (uint32_t) (int32_t) (int8_t) v; } },
		{ OP_SEXT_I1, [] (uint32_t v) { return (uint32_t) (int32_t) (int8_t) v; } },
		{ OP_INT_CONV_TO_U1, [] (uint32_t v) { return v & 0xFF; } },
		{ OP_INT_CONV_TO_I2, [] (uint32_t v) { return (uint32_t) (int32_t) (int16_t) v; } },
		{ OP_SEXT_I2, [] (uint32_t v) { return (uint32_t) (int32_t) (int16_t) v; } },
		{ OP_INT_CONV_TO_U2, [] (uint32_t v) { return v & 0xFFFF; } },
	};
	for (auto &cv : convs)
		for (int s : { X86_EAX, X86_ECX, X86_EDX, X86_EBX })
			for (int d : alloc_regs) {
				Compiled c ({ x86_ins (cv.op, d, s) });
				for (uint32_t v : { 0x80u, 0x7Fu, 0xFFFF8001u, 0x12345678u, rng () }) {
					X86TestRegs in = random_regs (rng);
					in.r [s] = v;
					EXPECT_EQ (cv.c (v), c.run (in).r [d]) << orva_inst_name (cv.op);
				}
			}
}

} // namespace
