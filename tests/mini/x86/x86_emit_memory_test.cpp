/*
 * Memory, thread-local and interlocked emitter cases run for real: interlocked operations by
 * two threads on one word, thread-local reads and writes from two threads, read-modify-write
 * forms, value-type pushes and the card-marking sequence on a table of our own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/mini/double_gc_cards.h"
#include "tests/mini/x86_emit_fixture.h"

namespace {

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
	X86TestRegs run (X86TestRegs regs) const { return prog->run (regs); }
	std::string hex () const { return fx.hex (0, fx.cfg.code_len); }
};

const uint32_t fill [8] = { 0x10101010, 0x11111111, 0x12121212, 0x13131313, 0, 0x15151515, 0x16161616, 0x17171717 };

X86TestRegs
regs_with (std::initializer_list<std::pair<int, uint32_t>> values)
{
	X86TestRegs r;
	memcpy (r.r, fill, sizeof r.r);
	r.eflags = 0;
	for (auto &v : values)
		r.r [v.first] = v.second;
	return r;
}

const int kOps = 100000;

/* Runs body(thread index) on two threads at once. */
void
on_two_threads (const std::function<void (int)> &body)
{
	std::thread a (body, 0), b (body, 1);
	a.join ();
	b.join ();
}

TEST (X86EmitAtomic, AddFromTwoThreadsGivesTheExactTotal)
{
	const struct {
		int dreg, base, addend;
		int work; /* the register the sum is built in */
	} cases [] = {
		{ X86_EAX, X86_ECX, X86_EDX, X86_EAX },
		{ X86_EBX, X86_EDI, X86_EBX, X86_ESI }, /* dreg = addend = EBX with base EDI */
		{ X86_ECX, X86_ECX, X86_EDX, X86_EBX }, /* dreg = base */
		{ X86_EDI, X86_EBX, X86_EDI, X86_ESI }, /* dreg = addend = EDI with base EBX */
		{ X86_EDI, X86_EDI, X86_EBX, X86_ESI }, /* dreg = base = EDI with addend EBX */
	};
	for (auto &tc : cases) {
		static volatile int32_t word;
		word = 0;
		Compiled c ({ x86_ins (OP_ATOMIC_ADD_I4, tc.dreg, tc.base, tc.addend, 0) });
		bool ok [2] = { true, true };
		on_two_threads ([&] (int t) {
			int32_t last = 0;
			for (int i = 0; i < kOps; i++) {
				X86TestRegs in = regs_with ({ { tc.base, (uint32_t) (uintptr_t) &word }, { tc.addend, 1 } });
				if (tc.dreg == tc.addend)
					in.r [tc.dreg] = 1;
				X86TestRegs out = c.run (in);
				int32_t now = (int32_t) out.r [tc.dreg];
				/* the new value, never seen before by this thread, and nothing else changed */
				if (now <= last)
					ok [t] = false;
				last = now;
				for (int r = 0; r < 8; r++)
					if (r != tc.dreg && r != X86_ESP && out.r [r] != in.r [r])
						ok [t] = false;
			}
		});
		EXPECT_EQ (2 * kOps, word) << tc.dreg << " " << tc.base << " " << tc.addend;
		EXPECT_TRUE (ok [0] && ok [1]) << tc.dreg << " " << tc.base << " " << tc.addend;
		if (tc.work != tc.dreg) {
			/* the work register is saved first and restored last */
			std::string h = c.hex ();
			char push [3], pop [3];
			snprintf (push, sizeof push, "%02x", 0x50 + tc.work);
			snprintf (pop, sizeof pop, "%02x", 0x58 + tc.work);
			EXPECT_EQ (push, h.substr (0, 2)) << h;
			EXPECT_EQ (pop, h.substr (h.size () - 2)) << h;
		}
	}
}

TEST (X86EmitAtomic, ExchangeFromTwoThreadsLosesNoValue)
{
	const struct {
		int base, value;
	} cases [] = {
		{ X86_ECX, X86_EDX },
		{ X86_EDX, X86_EAX }, /* the value in EAX moves to EBX */
		{ X86_EAX, X86_ECX }, /* the base in EAX moves to ESI */
		{ X86_EAX, X86_ESI }, /* ... to EDI when the value is in ESI */
	};
	for (auto &tc : cases) {
		static volatile uint32_t word;
		word = 7;
		Compiled c ({ x86_ins (OP_ATOMIC_EXCHANGE_I4, X86_EAX, tc.base, tc.value, 0) });
		uint64_t put [2] = { 0, 0 }, got [2] = { 0, 0 };
		bool ok [2] = { true, true };
		on_two_threads ([&] (int t) {
			for (int i = 0; i < kOps; i++) {
				uint32_t v = ((uint32_t) (t + 1) << 24) | (uint32_t) i;
				X86TestRegs in = regs_with ({ { tc.base, (uint32_t) (uintptr_t) &word }, { tc.value, v } });
				X86TestRegs out = c.run (in);
				put [t] += v;
				got [t] += out.r [X86_EAX];
				for (int r = 1; r < 8; r++)
					if (r != X86_ESP && out.r [r] != in.r [r])
						ok [t] = false;
			}
		});
		EXPECT_EQ (7 + put [0] + put [1], got [0] + got [1] + word) << tc.base << " " << tc.value;
		EXPECT_TRUE (ok [0] && ok [1]) << tc.base << " " << tc.value;
	}
}

TEST (X86EmitAtomic, CompareAndSwapCountsEveryIncrement)
{
	static volatile int32_t word;
	word = 0;
	OrvaInst cas = x86_ins (OP_ATOMIC_CAS_I4, X86_EAX, X86_ECX, X86_EDX, 0);
	cas.sreg3 = X86_EAX;
	Compiled c ({ cas });
	on_two_threads ([&] (int) {
		for (int i = 0; i < kOps; i++) {
			uint32_t old = (uint32_t) word;
			for (;;) {
				X86TestRegs out = c.run (regs_with ({ { X86_EAX, old }, { X86_ECX, (uint32_t) (uintptr_t) &word }, { X86_EDX, old + 1 } }));
				if (out.r [X86_EAX] == old)
					break;
				old = out.r [X86_EAX];
			}
		}
	});
	EXPECT_EQ (2 * kOps, word);
}

static __thread int32_t tls_value;

int32_t
tls_offset ()
{
	uintptr_t tp;
	asm("movl %%gs:0, %0"
	        : "=r"(tp));
	return (int32_t) ((uintptr_t) &tls_value - tp);
}

TEST (X86EmitTls, ReadsAndWritesTheCallingThreadsCopy)
{
	int32_t offset = tls_offset ();
	Compiled get ({ x86_ins (OP_TLS_GET, X86_ESI, -1, -1, offset) });
	Compiled set ({ x86_ins (OP_TLS_SET, -1, X86_EDX, -1, offset) });
	Compiled get_reg ({ x86_ins (OP_TLS_GET_REG, X86_EBX, X86_ECX) });
	Compiled set_reg ({ x86_ins (OP_TLS_SET_REG, -1, X86_EDX, X86_EDI) });
	EXPECT_EQ ("65 8b 35 " + x86_test_hex ((const uint8_t *) &offset, 4), get.hex ());

	tls_value = 11;
	EXPECT_EQ (11u, get.run (regs_with ({})).r [X86_ESI]);
	EXPECT_EQ (11u, get_reg.run (regs_with ({ { X86_ECX, (uint32_t) offset } })).r [X86_EBX]);
	int32_t seen_by_other = 0, other_after_set = 0, other_after_set_reg = 0;
	std::thread other ([&] {
		tls_value = 22;
		seen_by_other = (int32_t) get.run (regs_with ({})).r [X86_ESI];
		set.run (regs_with ({ { X86_EDX, 33 } }));
		other_after_set = tls_value;
		set_reg.run (regs_with ({ { X86_EDX, 44 }, { X86_EDI, (uint32_t) offset } }));
		other_after_set_reg = tls_value;
	});
	other.join ();
	EXPECT_EQ (22, seen_by_other);
	EXPECT_EQ (33, other_after_set);
	EXPECT_EQ (44, other_after_set_reg);
	EXPECT_EQ (11, tls_value);
	set.run (regs_with ({ { X86_EDX, 55 } }));
	EXPECT_EQ (55, tls_value);
}

TEST (X86EmitMemory, LoadsStoresAndReadModifyWriteAgainstC)
{
	static uint8_t area [1024];
	uint8_t *mid = area + 512;
	const struct {
		OrvaInst ins;
		std::function<void (uint8_t *)> c; /* the same effect in C on the area */
		int result_reg;
		std::function<uint32_t (const uint8_t *)> result;
	} cases [] = {
		{ x86_ins (OP_STOREI1_MEMBASE_REG, X86_EDI, X86_EBX, -1, -129), [] (uint8_t *m) { m [-129] = 0x13; }, -1, nullptr },
		{ x86_ins (OP_STOREI2_MEMBASE_REG, X86_EDI, X86_ESI, -1, 130), [] (uint8_t *m) { m[130] = 0x16; m[131] = 0x16; }, -1, nullptr },
		{ x86_ins (OP_STOREI4_MEMBASE_REG, X86_EDI, X86_ECX, -1, 0), [] (uint8_t *m) { memcpy (m, &fill [1], 4); }, -1, nullptr },
		{ x86_ins (OP_STOREI1_MEMBASE_IMM, X86_EDI, -1, -1, 5, -2), [] (uint8_t *m) { m [5] = 0xFE; }, -1, nullptr },
		{ x86_ins (OP_STOREI2_MEMBASE_IMM, X86_EDI, -1, -1, 6, 0x1234), [] (uint8_t *m) { m[6] = 0x34; m[7] = 0x12; }, -1, nullptr },
		{ x86_ins (OP_STORE_MEMBASE_IMM, X86_EDI, -1, -1, -200, 0x55667788),
		        [] (uint8_t *m) { uint32_t v = 0x55667788; memcpy(m - 200, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_LOADI1_MEMBASE, X86_EAX, X86_EDI, -1, 1), nullptr, X86_EAX, [] (const uint8_t *m) { return (uint32_t) (int32_t) (int8_t) m [1]; } },
		{ x86_ins (OP_LOADU1_MEMBASE, X86_EAX, X86_EDI, -1, 1), nullptr, X86_EAX, [] (const uint8_t *m) { return (uint32_t) m [1]; } },
		{ x86_ins (OP_LOADI2_MEMBASE, X86_ESI, X86_EDI, -1, -2), nullptr, X86_ESI, [] (const uint8_t *m) { int16_t v; memcpy(&v, m - 2, 2); return (uint32_t)(int32_t)v; } },
		{ x86_ins (OP_LOADU2_MEMBASE, X86_ESI, X86_EDI, -1, -2), nullptr, X86_ESI, [] (const uint8_t *m) { uint16_t v; memcpy(&v, m - 2, 2); return (uint32_t)v; } },
		{ x86_ins (OP_LOAD_MEMBASE, X86_EDX, X86_EDI, -1, 300), nullptr, X86_EDX, [] (const uint8_t *m) { uint32_t v; memcpy(&v, m + 300, 4); return v; } },
		{ x86_ins (OP_X86_ADD_MEMBASE_IMM, -1, X86_EDI, -1, 8, 1000), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 8, 4); v += 1000; memcpy(m + 8, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_SUB_MEMBASE_IMM, -1, X86_EDI, -1, 8, 3), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 8, 4); v -= 3; memcpy(m + 8, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_AND_MEMBASE_IMM, -1, X86_EDI, -1, 8, 0xF0F0), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 8, 4); v &= 0xF0F0; memcpy(m + 8, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_OR_MEMBASE_IMM, -1, X86_EDI, -1, 8, -128), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 8, 4); v |= 0xFFFFFF80; memcpy(m + 8, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_XOR_MEMBASE_IMM, -1, X86_EDI, -1, 8, 0x12345), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 8, 4); v ^= 0x12345; memcpy(m + 8, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_ADD_MEMBASE_REG, -1, X86_EDI, X86_ECX, 12), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 12, 4); v += fill[1]; memcpy(m + 12, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_SUB_MEMBASE_REG, -1, X86_EDI, X86_ECX, 12), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 12, 4); v -= fill[1]; memcpy(m + 12, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_AND_MEMBASE_REG, -1, X86_EDI, X86_ECX, 12), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 12, 4); v &= fill[1]; memcpy(m + 12, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_OR_MEMBASE_REG, -1, X86_EDI, X86_ECX, 12), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 12, 4); v |= fill[1]; memcpy(m + 12, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_XOR_MEMBASE_REG, -1, X86_EDI, X86_ECX, 12), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 12, 4); v ^= fill[1]; memcpy(m + 12, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_INC_MEMBASE, -1, X86_EDI, -1, 16), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 16, 4); v++; memcpy(m + 16, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_DEC_MEMBASE, -1, X86_EDI, -1, 16), [] (uint8_t *m) { uint32_t v; memcpy(&v, m + 16, 4); v--; memcpy(m + 16, &v, 4); }, -1, nullptr },
		{ x86_ins (OP_X86_ADD_REG_MEMBASE, X86_ECX, X86_ECX, X86_EDI, 20), nullptr, X86_ECX, [] (const uint8_t *m) { uint32_t v; memcpy(&v, m + 20, 4); return fill[1] + v; } },
		{ x86_ins (OP_X86_SUB_REG_MEMBASE, X86_ECX, X86_ECX, X86_EDI, 20), nullptr, X86_ECX, [] (const uint8_t *m) { uint32_t v; memcpy(&v, m + 20, 4); return fill[1] - v; } },
		{ x86_ins (OP_X86_MUL_REG_MEMBASE, X86_ECX, X86_ECX, X86_EDI, 20), nullptr, X86_ECX, [] (const uint8_t *m) { uint32_t v; memcpy(&v, m + 20, 4); return fill[1] * v; } },
		{ x86_ins (OP_X86_AND_REG_MEMBASE, X86_ECX, X86_ECX, X86_EDI, 20), nullptr, X86_ECX, [] (const uint8_t *m) { uint32_t v; memcpy(&v, m + 20, 4); return fill[1] & v; } },
		{ x86_ins (OP_X86_OR_REG_MEMBASE, X86_ECX, X86_ECX, X86_EDI, 20), nullptr, X86_ECX, [] (const uint8_t *m) { uint32_t v; memcpy(&v, m + 20, 4); return fill[1] | v; } },
		{ x86_ins (OP_X86_XOR_REG_MEMBASE, X86_ECX, X86_ECX, X86_EDI, 20), nullptr, X86_ECX, [] (const uint8_t *m) { uint32_t v; memcpy(&v, m + 20, 4); return fill[1] ^ v; } },
	};
	for (auto &tc : cases) {
		for (size_t i = 0; i < sizeof area; i++)
			area [i] = (uint8_t) (i * 37 + 5);
		std::vector<uint8_t> expected (area, area + sizeof area);
		Compiled c ({ tc.ins });
		X86TestRegs out = c.run (regs_with ({ { X86_EDI, (uint32_t) (uintptr_t) mid } }));
		if (tc.c)
			tc.c (expected.data () + 512);
		EXPECT_EQ (0, memcmp (expected.data (), area, sizeof area)) << orva_inst_name (tc.ins.opcode);
		if (tc.result) {
			EXPECT_EQ (tc.result (expected.data () + 512), out.r [tc.result_reg]) << orva_inst_name (tc.ins.opcode);
		}
	}
}

/* [base + index << shift + disp] for every indexed load and store, against the same access
 * in C: ESI or EBX the base, ECX or EDX the index (negative too), every shift, displacements
 * of no, one and four bytes. */
TEST (X86EmitMemory, IndexedLoadsAndStoresAgainstC)
{
	static uint8_t area [1024];
	uint8_t *mid = area + 512;
	auto ix = [] (int op, int dreg, int sreg1, int sreg2, int disp, int shift, gint32 imm = 0) {
		OrvaInst ins = x86_ins (op, dreg, sreg1, sreg2, disp, imm);
		ins.backend.shift_amount = shift;
		return ins;
	};
	auto word = [] (const uint8_t *m) { uint32_t v; memcpy (&v, m, 4); return v; };
	auto half = [] (const uint8_t *m) { uint16_t v; memcpy (&v, m, 2); return v; };
	// index registers: ECX = 5, EDX = -3
	const struct {
		OrvaInst ins;
		std::function<void (uint8_t *)> c;
		int result_reg;
		std::function<uint32_t (const uint8_t *)> result;
	} cases [] = {
		{ ix (OP_LOAD_MEMINDEX, X86_EAX, X86_ESI, X86_ECX, 16, 2), nullptr, X86_EAX, [=] (const uint8_t *m) { return word (m + 36); } },
		{ ix (OP_LOADI4_MEMINDEX, X86_EDI, X86_EBX, X86_EDX, 0, 3), nullptr, X86_EDI, [=] (const uint8_t *m) { return word (m - 24); } },
		{ ix (OP_LOADU4_MEMINDEX, X86_EAX, X86_ESI, X86_ECX, -300, 0), nullptr, X86_EAX, [=] (const uint8_t *m) { return word (m - 295); } },
		{ ix (OP_LOADI1_MEMINDEX, X86_EAX, X86_ESI, X86_ECX, 1, 0), nullptr, X86_EAX, [] (const uint8_t *m) { return (uint32_t) (int32_t) (int8_t) m [6]; } },
		{ ix (OP_LOADU1_MEMINDEX, X86_EDI, X86_ESI, X86_EDX, 1, 0), nullptr, X86_EDI, [] (const uint8_t *m) { return (uint32_t) m [-2]; } },
		{ ix (OP_LOADI2_MEMINDEX, X86_EAX, X86_ESI, X86_ECX, 200, 1), nullptr, X86_EAX, [=] (const uint8_t *m) { return (uint32_t) (int32_t) (int16_t) half (m + 210); } },
		{ ix (OP_LOADU2_MEMINDEX, X86_EAX, X86_ESI, X86_EDX, 0, 1), nullptr, X86_EAX, [=] (const uint8_t *m) { return (uint32_t) half (m - 6); } },
		{ ix (OP_STORE_MEMINDEX, X86_ESI, X86_EDI, X86_ECX, 16, 2), [] (uint8_t *m) { memcpy (m + 36, &fill [X86_EDI], 4); }, -1, nullptr },
		{ ix (OP_STOREI4_MEMINDEX, X86_EBX, X86_EAX, X86_EDX, -400, 3), [] (uint8_t *m) { memcpy (m - 424, &fill [X86_EAX], 4); }, -1, nullptr },
		{ ix (OP_STOREI2_MEMINDEX, X86_ESI, X86_EDI, X86_EDX, 7, 1), [] (uint8_t *m) { memcpy (m + 1, &fill [X86_EDI], 2); }, -1, nullptr },
		{ ix (OP_STOREI1_MEMINDEX, X86_ESI, X86_EAX, X86_ECX, 0, 0), [] (uint8_t *m) { m [5] = (uint8_t) fill [X86_EAX]; }, -1, nullptr },
		{ ix (OP_X86_STOREI1_MEMINDEX_IMM, X86_ESI, X86_ECX, -1, 16, 0, -2), [] (uint8_t *m) { m [21] = 0xFE; }, -1, nullptr },
		{ ix (OP_X86_STOREI2_MEMINDEX_IMM, X86_ESI, X86_EDX, -1, 0, 1, 0x1234), [] (uint8_t *m) { m [-6] = 0x34; m [-5] = 0x12; }, -1, nullptr },
		{ ix (OP_X86_STOREI4_MEMINDEX_IMM, X86_EBX, X86_ECX, -1, 300, 2, 0x55667788),
		        [] (uint8_t *m) { uint32_t v = 0x55667788; memcpy (m + 320, &v, 4); }, -1, nullptr },
	};
	for (auto &tc : cases) {
		for (size_t i = 0; i < sizeof area; i++)
			area [i] = (uint8_t) (i * 37 + 5);
		std::vector<uint8_t> expected (area, area + sizeof area);
		Compiled c ({ tc.ins });
		X86TestRegs out = c.run (regs_with ({ { X86_ESI, (uint32_t) (uintptr_t) mid }, { X86_EBX, (uint32_t) (uintptr_t) mid },
		        { X86_ECX, 5 }, { X86_EDX, (uint32_t) -3 } }));
		if (tc.c)
			tc.c (expected.data () + 512);
		EXPECT_EQ (0, memcmp (expected.data (), area, sizeof area)) << orva_inst_name (tc.ins.opcode);
		if (tc.result) {
			EXPECT_EQ (tc.result (expected.data () + 512), out.r [tc.result_reg]) << orva_inst_name (tc.ins.opcode);
		}
	}
}

/* fld and fstp through [base + index << shift + disp]: an element copied from one array to
 * another through the x87 stack, widened or narrowed on the way, lands at the address the same
 * expression gives in C and writes no byte around it. */
TEST (X86EmitMemory, X87IndexedLoadsAndStoresAgainstC)
{
	static uint8_t area [1024];
	uint8_t *mid = area + 512;
	// ECX = 5, EDX = -3: loads from [ESI + ECX << shift + from], stores to [EBX + EDX << shift + to]
	const struct {
		int load, store, shift;
		gint32 from, to;
	} cases [] = {
		{ OP_LOADR8_MEMINDEX, OP_STORER8_MEMINDEX, 3, 16, 0 },
		{ OP_LOADR8_MEMINDEX, OP_STORER8_MEMINDEX, 3, -300, 400 },
		{ OP_LOADR4_MEMINDEX, OP_STORER4_MEMINDEX, 2, 0, 8 },
		{ OP_LOADR4_MEMINDEX, OP_STORER8_MEMINDEX, 2, 4, -16 },
		{ OP_LOADR8_MEMINDEX, OP_STORER4_MEMINDEX, 3, 8, 20 },
	};
	for (auto &k : cases) {
		for (size_t i = 0; i < sizeof area; i++)
			area [i] = (uint8_t) (i * 37 + 5);
		uint8_t *src = mid + (5 << k.shift) + k.from;
		uint8_t *dst = mid + (-3 * (1 << k.shift)) + k.to;
		if (k.load == OP_LOADR8_MEMINDEX) {
			double v = -1234.5625;
			memcpy (src, &v, 8);
		} else {
			float v = 3.25f;
			memcpy (src, &v, 4);
		}
		std::vector<uint8_t> expected (area, area + sizeof area);
		double value = k.load == OP_LOADR8_MEMINDEX ? -1234.5625 : 3.25;
		if (k.store == OP_STORER8_MEMINDEX)
			memcpy (expected.data () + (dst - area), &value, 8);
		else {
			float f = (float) value;
			memcpy (expected.data () + (dst - area), &f, 4);
		}
		OrvaInst ld = x86_ins (k.load, 0, X86_ESI, X86_ECX, k.from);
		ld.backend.shift_amount = k.shift;
		OrvaInst st = x86_ins (k.store, X86_EBX, 0, X86_EDX, k.to);
		st.backend.shift_amount = k.shift;
		Compiled c ({ ld, st });
		c.run (regs_with ({ { X86_ESI, (uint32_t) (uintptr_t) mid }, { X86_EBX, (uint32_t) (uintptr_t) mid }, { X86_ECX, 5 },
		        { X86_EDX, (uint32_t) -3 } }));
		EXPECT_EQ (0, memcmp (expected.data (), area, sizeof area))
		        << orva_inst_name (k.load) << " " << orva_inst_name (k.store) << " from " << k.from << " to " << k.to;
	}
}

/* An operation on st(0) and a double in memory, through [base + disp] and through
 * [base + index << 3 + disp]: x is loaded, combined with y in memory by the /digit in inst_c1,
 * and stored; the result is C's, so a reversed subtraction or division shows. */
TEST (X86EmitMemory, X87OperationsOnAMemoryOperandAgainstC)
{
	static double cells [16];
	const double x = 7.5, y = -2.5;
	const struct {
		int digit;
		double want;
	} ops [] = {
		{ 0, x + y }, { 1, x * y }, { 4, x - y }, { 5, y - x }, { 6, x / y }, { 7, y / x },
	};
	for (auto &k : ops) {
		for (int indexed = 0; indexed < 2; indexed++) {
			for (double &d : cells)
				d = 0;
			cells [0] = x;
			// y at [ESI + 24], or at [ESI + ECX << 3 - 16] with ECX = 5
			cells [3] = y;
			OrvaInst ld = x86_ins (OP_LOADR8_MEMBASE, 0, X86_ESI, -1, 0);
			OrvaInst op = x86_ins (indexed ? OP_X86_FP_ARITH_MEMINDEX : OP_X86_FP_ARITH_MEMBASE, 0, 0, X86_ESI,
			        indexed ? -16 : 24, k.digit);
			op.sreg3 = indexed ? X86_ECX : -1;
			op.backend.shift_amount = 3;
			OrvaInst st = x86_ins (OP_STORER8_MEMBASE_REG, X86_ESI, 0, -1, 8 * 8);
			Compiled c ({ ld, op, st });
			c.run (regs_with ({ { X86_ESI, (uint32_t) (uintptr_t) cells }, { X86_ECX, 5 } }));
			EXPECT_EQ (k.want, cells [8]) << "digit " << k.digit << (indexed ? " indexed" : "");
			EXPECT_EQ (x, cells [0]);
			EXPECT_EQ (y, cells [3]);
		}
	}
}

TEST (X86EmitMemory, AbsoluteAddressesConstantsAndMoves)
{
	static uint32_t cell = 0x8081A0B0;
	static uint32_t flag = 0;
	Compiled c ({ x86_ins (OP_LOAD_MEM, X86_EAX, -1, -1, 0, (gint32) (uintptr_t) &cell),
	        x86_ins (OP_LOADU1_MEM, X86_ECX, -1, -1, 0, (gint32) (uintptr_t) &cell),
	        x86_ins (OP_LOADU2_MEM, X86_EDX, -1, -1, 0, (gint32) (uintptr_t) &cell),
	        x86_ins (OP_STORE_MEM_IMM, -1, -1, -1, (gint32) (uintptr_t) &flag, 1),
	        x86_ins (OP_ICONST, X86_EBX, -1, -1, -7),
	        x86_ins (OP_MOVE, X86_ESI, X86_EBX),
	        x86_ins (OP_X86_XCHG, -1, X86_EDI, X86_EBP),
	        x86_ins (OP_GET_SP, X86_EBP) });
	X86TestRegs out = c.run (regs_with ({}));
	EXPECT_EQ (0x8081A0B0u, out.r [X86_EAX]);
	EXPECT_EQ (0xB0u, out.r [X86_ECX]);
	EXPECT_EQ (0xA0B0u, out.r [X86_EDX]);
	EXPECT_EQ (1u, flag);
	EXPECT_EQ ((uint32_t) -7, out.r [X86_EBX]);
	EXPECT_EQ ((uint32_t) -7, out.r [X86_ESI]);
	EXPECT_EQ (fill [X86_EBP], out.r [X86_EDI]);
}

TEST (X86EmitMemory, ScaledAndPlainAddresses)
{
	OrvaInst lea = x86_ins (OP_X86_LEA, X86_EAX, X86_ESI, X86_EDI, 0, -300);
	lea.backend.shift_amount = 3;
	OrvaInst nobase = x86_ins (OP_X86_LEA, X86_ECX, -1, X86_EDI, 0, 7);
	nobase.backend.shift_amount = 1;
	Compiled c ({ lea, nobase, x86_ins (OP_X86_LEA_MEMBASE, X86_EDX, X86_ESI, -1, 0, 1000) });
	X86TestRegs out = c.run (regs_with ({ { X86_ESI, 100000 }, { X86_EDI, 12 } }));
	EXPECT_EQ (100000u + 96 - 300, out.r [X86_EAX]);
	EXPECT_EQ (24u + 7, out.r [X86_ECX]);
	EXPECT_EQ (101000u, out.r [X86_EDX]);
}

TEST (X86EmitMemory, PushObjCopiesWholeWords)
{
	static const uint32_t source [5] = { 0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3, 0xD4D4D4D4, 0xE5E5E5E5 };
	for (gint32 size : { 12, 13 }) {
		X86EmitFixture fx;
		OrvaBasicBlock *bb = fx.new_bb ();
		/* mark the stack below with 0x11 bytes, then reserve and copy */
		for (int i = 0; i < 5; i++)
			fx.add (bb, x86_ins (OP_X86_PUSH_IMM, -1, -1, -1, 0, 0x11111111));
		fx.add (bb, x86_ins (OP_ADD_IMM, X86_ESP, X86_ESP, -1, 0, 20));
		fx.add (bb, x86_ins (OP_X86_PUSH_OBJ, -1, X86_EDI, -1, 4, size));
		fx.add (bb, x86_ins (OP_LOAD_MEMBASE, X86_EAX, X86_ESP, -1, 0));
		fx.add (bb, x86_ins (OP_LOAD_MEMBASE, X86_ECX, X86_ESP, -1, 4));
		fx.add (bb, x86_ins (OP_LOAD_MEMBASE, X86_EDX, X86_ESP, -1, 8));
		if (size == 13)
			fx.add (bb, x86_ins (OP_LOADU1_MEMBASE, X86_EBX, X86_ESP, -1, 12));
		fx.add (bb, x86_ins (OP_ADD_IMM, X86_ESP, X86_ESP, -1, 0, size));
		fx.emit (bb);
		X86Program prog (fx);
		X86TestRegs out = prog.run (regs_with ({ { X86_EDI, (uint32_t) (uintptr_t) source } }));
		EXPECT_EQ (source [1], out.r [X86_EAX]) << size;
		EXPECT_EQ (source [2], out.r [X86_ECX]) << size;
		EXPECT_EQ (source [3], out.r [X86_EDX]) << size;
		/* 13 bytes are three whole words: the last byte keeps the stack's mark */
		if (size == 13) {
			EXPECT_EQ (0x11u, out.r [X86_EBX]);
		}
		EXPECT_EQ (fill [X86_ESI], out.r [X86_ESI]) << size;
		EXPECT_EQ ((uint32_t) (uintptr_t) source, out.r [X86_EDI]) << size;
	}
}

TEST (X86EmitMemory, GotFormsRecordTheirPatches)
{
	X86EmitFixture fx;
	static int target;
	OrvaBasicBlock *bb = fx.new_bb ();
	OrvaInst *patch = fx.add (fx.new_bb (), x86_ins (OP_NOP, -1, -1, -1, 0, ORVA_PATCH_INFO_JIT_ICALL_ADDR));
	patch->inst_p0 = &target;
	fx.add (bb, x86_ins (OP_LOAD_GOTADDR, X86_EBX));
	fx.add (bb, x86_ins (OP_GOT_ENTRY, X86_EAX, X86_EBX))->inst_p1 = patch;
	fx.add (bb, x86_ins (OP_X86_PUSH_GOT_ENTRY, -1, X86_EBX))->inst_p1 = patch;
	fx.emit (bb);
	EXPECT_EQ ("e8 00 00 00 00 5b 81 c3 f0 f0 f0 f0 8b 83 f0 f0 f0 f0 ff b3 f0 f0 f0 f0", fx.hex (0, fx.cfg.code_len));
	EXPECT_NE (nullptr, fx.find_patch (ORVA_PATCH_INFO_GOT_OFFSET, 5));
	OrvaJumpInfo *entry = fx.find_patch (ORVA_PATCH_INFO_JIT_ICALL_ADDR, 12);
	ASSERT_NE (nullptr, entry);
	EXPECT_EQ ((gconstpointer) &target, entry->data.target);
	EXPECT_NE (nullptr, fx.find_patch (ORVA_PATCH_INFO_JIT_ICALL_ADDR, 18));
}

TEST (X86EmitMemory, CardMarkingOnATableOfOurOwn)
{
	static uint8_t cards [256];
	guint8 buf [64];
	guint8 *code = buf;
	x86_emit_card_mark (code, X86_ECX, cards, 9, 0xFF, false, nullptr, 0);
	std::string bytes = x86_test_hex (buf, (size_t) (code - buf));
	uint8_t *table = cards;
	EXPECT_EQ ("8b d0 c1 ea 09 81 e2 ff 00 00 00 c6 82 " + x86_test_hex ((const uint8_t *) &table, 4) + " 01", bytes);

	/* nursery check: only values inside [nursery] mark */
	X86TestRunner runner;
	x86_test_runner_init (&runner);
	static uint8_t nursery [1 << 12] __attribute__ ((aligned (1 << 12)));
	x86_emit_card_mark (runner.code, X86_ECX, cards, 9, 0xFF, true, nursery, 12);
	x86_test_runner_finish (&runner);
	uint32_t addr = 0x12345600;
	for (bool inside : { false, true }) {
		memset (cards, 0, sizeof cards);
		X86TestRegs regs = regs_with ({ { X86_EAX, addr }, { X86_ECX, (uint32_t) (uintptr_t) (inside ? nursery + 100 : (uint8_t *) buf) } });
		x86_test_runner_run (&runner, &regs);
		for (int i = 0; i < 256; i++)
			ASSERT_EQ (inside && i == (int) ((addr >> 9) & 0xFF) ? 1 : 0, cards [i]) << i << " " << inside;
	}
	x86_test_runner_free (&runner);
}

TEST (X86EmitMemory, CardTableBarrierMarksTheCardTheCollectorNames)
{
	static uint8_t cards [256];
	static uint8_t nursery [1 << 12] __attribute__ ((aligned (1 << 12)));
	uint32_t addr = 0x12345600;
	for (bool check : { false, true }) {
		test_card_table = { cards, 9, 0xFF, check, nursery, 12 };
		Compiled c ({ x86_ins (OP_CARD_TABLE_WBARRIER, -1, X86_EAX, X86_EBX) });
		for (bool young : { false, true }) {
			memset (cards, 0, sizeof cards);
			c.run (regs_with ({ { X86_EAX, addr }, { X86_EBX, (uint32_t) (uintptr_t) (young ? nursery + 8 : cards) } }));
			bool marks = young || !check;
			for (int i = 0; i < 256; i++)
				ASSERT_EQ (marks && i == (int) ((addr >> 9) & 0xFF) ? 1 : 0, cards [i]) << i << " " << check << young;
		}
	}
	test_card_table = {};
}

TEST (X86Emit, BreakAtBlockStartsTheChosenBlockWithABreakpoint)
{
	OrvaMethodDesc desc;
	memset (&desc, 0, sizeof desc);
	desc.name = (char *) "*match*";
	for (int num : { 1, 2 }) {
		X86EmitFixture fx;
		fx.cfg.method = (OrvaMethod *) &desc; /* any method: the stand-in matcher ignores it */
		orva_break_at_bb_method = &desc;
		orva_break_at_bb_bb_num = num;
		fx.new_bb ();
		OrvaBasicBlock *bb = fx.new_bb (); /* number 1 */
		fx.add (bb, x86_ins (OP_HARD_NOP));
		fx.emit (bb);
		EXPECT_EQ (num == 1 ? "cc 90" : "90", fx.hex (0, fx.cfg.code_len));
	}
	orva_break_at_bb_method = nullptr;
}

} // namespace
