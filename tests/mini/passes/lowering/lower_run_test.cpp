// The lowered code run on values: 64-bit compares, branches and sets on pairs that differ in
// the low word only, carry chains, and every checked conversion at its boundaries, each
// against the arithmetic it stands for.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "mini/passes/lower.h"
#include "mini/front-end/method-to-ir.h"
#include "tests/mini/passes/lowering/lower_support.h"
#include "tests/mini/passes/lowering/lowered_interpreter.h"

namespace {

// Lowers small IR texts and interprets the result, comparing registers and exceptions with the
// same operation done in C++. The 64-bit tests parse a text, move next_vreg past the named
// registers and their halves, run orva_decompose_long_opts, load the inputs as register pairs and
// run the blocks; the int32 narrowing test uses orva_decompose_opcode instead. Inputs are set
// after lowering, since the code then reads only the halves. relation() and fits() give the
// expected outcomes, and the operand table is shared by the compare, multiply and shift tests,
// with signs and word boundaries that separate signed from unsigned results.
const gint64 pairs [][2] = {
	{ 2147483648ll, 2147483647ll },
	{ 2147483647ll, 2147483648ll },
	{ -1, 0 },
	{ 0, -1 },
	{ 5, 5 },
	{ 1ll << 32, 0xFFFFFFFFll },
	{ -(1ll << 32), 1 },
	{ INT64_MIN, INT64_MAX },
	{ INT64_MAX, INT64_MIN },
	{ 0x80000000ll | (7ll << 32), 0x7FFFFFFFll | (7ll << 32) },
};

// Runs text after the 64-bit decomposition with R8 = a and R11 = b.
LoweredRun
run_long (const char *text, gint64 a, gint64 b)
{
	IrCompile ir;
	ir.parse (text);
	ir.cfg->next_vreg = 40;
	orva_decompose_long_opts (ir.cfg);
	LoweredRun r;
	// The lowered code reads R9 and R10 for R8, and R12 and R13 for R11, so both operands are
	// written as pairs.
	r.set_pair (8, a);
	r.set_pair (11, b);
	r.run (ir.cfg);
	return r;
}

// k is a position in the branch test's list of names, and the set test uses the same numbers, so
// the orders must change together. 1 to 4 compare signed and 6 to 9 unsigned: for -1 and 0, "less"
// holds for k = 4 but not for 9, where -1 is the largest value.
bool
relation (int k, gint64 a, gint64 b)
{
	guint64 ua = (guint64) a, ub = (guint64) b;
	switch (k) {
	case 0: return a == b;
	case 1: return a >= b;
	case 2: return a > b;
	case 3: return a <= b;
	case 4: return a < b;
	case 5: return a != b;
	case 6: return ua >= ub;
	case 7: return ua > ub;
	case 8: return ua <= ub;
	default: return ua < ub;
	}
}

TEST (LowerRun, EveryLongBranchOnPairsDifferingInTheLowWord)
{
	static const char *const names [] = { "beq", "bge", "bgt", "ble", "blt", "bne_un", "bge_un", "bgt_un", "ble_un", "blt_un" };
	for (int k = 0; k < 10; ++k) {
		for (bool extended : { false, true }) {
			for (auto &p : pairs) {
				// R30 tells which way the branch went: 1 for the taken target, 2 for the other.
				// BB1 lists no successor, so its value is not overwritten by BB2.
				std::string text = std::string ("BB0: -> BB1 BB2\nlcompare R8 R11\nlong_") + names [k] +
				        " [B1B2]\nBB1:\niconst R30 <- [1]\nBB2:\niconst R30 <- [2]\n";
				IrCompile ir;
				ir.parse (text.c_str ());
				ir.cfg->next_vreg = 40;
				// Has to be set before the pass, which chooses between inner branches and new
				// blocks by it. Both forms must give the same outcome.
				ir.cfg->extended_blocks = extended;
				orva_decompose_long_opts (ir.cfg);
				EXPECT_EQ ("", cfg_problems (ir.cfg));
				LoweredRun r;
				r.set_pair (8, p [0]);
				r.set_pair (11, p [1]);
				r.run (ir.cfg);
				EXPECT_EQ (relation (k, p [0], p [1]) ? 1u : 2u, r.regs [30])
				        << names [k] << " " << p [0] << ", " << p [1] << (extended ? " extended" : "");
			}
		}
	}
}

TEST (LowerRun, EveryLongSetOnPairsDifferingInTheLowWord)
{
	struct {
		const char *name;
		// The relation() case that the set stands for.
		int k;
	} sets [] = { { "ceq", 0 }, { "cgt", 2 }, { "cgt_un", 7 }, { "clt", 4 }, { "clt_un", 9 } };
	for (auto &s : sets) {
		for (auto &p : pairs) {
			for (bool imm : { false, true }) {
				std::string text = std::string ("BB0:\n") + (imm ? "lcompare_imm R8 [0]\n" : "lcompare R8 R11\n") +
				        "long_" + s.name + " R30 <-\n";
				IrCompile ir;
				ir.parse (text.c_str ());
				ir.cfg->next_vreg = 40;
				// The text carries only a 0, so the real 64-bit operand is put into the compare,
				// the block's first instruction, before the pass splits it into halves.
				if (imm)
					ir.blocks [0]->code->inst_l = p [1];
				orva_decompose_long_opts (ir.cfg);
				LoweredRun r;
				r.set_pair (8, p [0]);
				r.set_pair (11, p [1]);
				// A value that no set yields, so a sequence that forgot to write R30 would not
				// pass for a 0.
				r.regs [30] = 99;
				r.run (ir.cfg);
				EXPECT_EQ (relation (s.k, p [0], p [1]) ? 1u : 0u, r.regs [30]) << s.name << " " << p [0] << ", " << p [1];
			}
		}
	}
}

// The operands make the low word carry or borrow: 4294967295 + 1 has to give a low word of 0 and a
// high word of 1. The checked forms stand on both sides of the limit, with INT64_MAX - 1 plus 1
// still fitting and INT64_MAX plus 1 throwing. -1 plus 1 is fine for the plain add but overflows
// when read as unsigned.
TEST (LowerRun, CarryChainsAndTheirOverflowChecks)
{
	struct {
		const char *op;
		gint64 a, b;
		// Read only when exc is empty; the rows that throw hold a 0 here that is not compared.
		gint64 want;
		const char *exc;
	} cases [] = {
		{ "long_add", 4294967295ll, 1, 4294967296ll, "" },
		{ "long_add", -1, 1, 0, "" },
		{ "long_sub", 4294967296ll, 1, 4294967295ll, "" },
		{ "long_sub", 0, 1, -1, "" },
		{ "long_add_ovf", INT64_MAX, 1, 0, "OverflowException" },
		{ "long_add_ovf", INT64_MAX - 1, 1, INT64_MAX, "" },
		{ "long_add_ovf_un", -1, 1, 0, "OverflowException" },
		{ "long_add_ovf_un", 4294967295ll, 1, 4294967296ll, "" },
		{ "long_sub_ovf", INT64_MIN, 1, 0, "OverflowException" },
		{ "long_sub_ovf_un", 0, 1, 0, "OverflowException" },
		{ "long_sub_ovf_un", 4294967296ll, 1, 4294967295ll, "" },
		{ "long_and", 0x0F0F0F0F0F0F0F0Fll, 0x00FF00FF00FF00FFll, 0x000F000F000F000Fll, "" },
	};
	for (auto &c : cases) {
		std::string text = std::string ("BB0:\n") + c.op + " R20 <- R8 R11\n";
		LoweredRun r = run_long (text.c_str (), c.a, c.b);
		EXPECT_EQ (c.exc, r.exception) << c.op << " " << c.a << ", " << c.b;
		if (!*c.exc) {
			EXPECT_EQ (c.want, r.pair (20)) << c.op << " " << c.a << ", " << c.b;
		}
	}
}

// Whether a checked conversion of v to the range [lo, hi] succeeds.
struct Range {
	const char *op;
	// Used for signed sources only, since an unsigned value cannot be below 0.
	gint64 lo;
	guint64 hi;
};

// For a signed source the sign is tested before the cast, because a negative v would turn into a
// huge unsigned number and fail the upper bound. With the range -128 to 127, -1 passes; as an
// unsigned source it is 2^64 - 1 and does not fit.
bool
fits (gint64 v, bool source_unsigned, const Range &r)
{
	if (source_unsigned)
		return (guint64) v <= r.hi;
	return v >= r.lo && (v < 0 || (guint64) v <= r.hi);
}

// The limits of the 8-, 16- and 32-bit ranges with their neighbours just outside, plus both ends
// of the 64-bit range. The int32 test goes through the same list.
const gint64 boundaries [] = { -129, -128, 127, 128, 255, 256, -1, 0, 32767, 32768, -32768, -32769, 65535, 65536,
	2147483647ll, 2147483648ll, -2147483648ll, -2147483649ll, 4294967295ll, 4294967296ll,
	INT64_MIN, INT64_MAX };

// Each value is tried with each conversion, so a value that just fits one target also tests the
// others from well inside or outside their range.
TEST (LowerRun, CheckedConversionsFromLongAtTheirBoundaries)
{
	const Range signed_src [] = {
		{ "long_conv_to_ovf_i1", -128, 127 },
		{ "long_conv_to_ovf_u1", 0, 255 },
		{ "long_conv_to_ovf_i2", -32768, 32767 },
		{ "long_conv_to_ovf_u2", 0, 65535 },
		{ "long_conv_to_ovf_u4", 0, 4294967295ull },
		{ "long_conv_to_ovf_u", 0, 4294967295ull },
		{ "long_conv_to_ovf_u8", 0, (guint64) INT64_MAX },
	};
	const Range unsigned_src [] = {
		{ "long_conv_to_ovf_i1_un", 0, 127 },
		{ "long_conv_to_ovf_u1_un", 0, 255 },
		{ "long_conv_to_ovf_i2_un", 0, 32767 },
		{ "long_conv_to_ovf_u2_un", 0, 65535 },
		{ "long_conv_to_ovf_i4_un", 0, 2147483647 },
		{ "long_conv_to_ovf_u4_un", 0, 4294967295ull },
		{ "long_conv_to_ovf_i_un", 0, 2147483647 },
		{ "long_conv_to_ovf_i8_un", 0, (guint64) INT64_MAX },
	};
	for (bool uns : { false, true }) {
		for (const Range &r : uns ? std::vector<Range> (std::begin (unsigned_src), std::end (unsigned_src)) : std::vector<Range> (std::begin (signed_src), std::end (signed_src))) {
			for (gint64 v : boundaries) {
				// Only the i8 and u8 targets have an 8 in their names. Their result is a pair in
				// R20, while the narrower ones write the single register R30.
				bool wide = std::string (r.op).find ("8") != std::string::npos;
				std::string text = std::string ("BB0:\n") + r.op + (wide ? " R20 <- R8\n" : " R30 <- R8\n");
				LoweredRun run = run_long (text.c_str (), v, 0);
				bool ok = fits (v, uns, r);
				EXPECT_EQ (ok ? "" : "OverflowException", run.exception) << r.op << " " << v;
				if (ok && !wide) {
					// A narrow result is held extended to 32 bits, so -128 is expected as
					// 0xFFFFFF80 and not as 0x80.
					EXPECT_EQ ((guint32) v, run.regs [30]) << r.op << " " << v;
				}
				if (ok && wide) {
					EXPECT_EQ (v, run.pair (20)) << r.op << " " << v;
				}
			}
		}
	}
}

TEST (LowerRun, CheckedConversionsFromInt32AtTheirBoundaries)
{
	const Range signed_src [] = {
		{ "int_conv_to_ovf_i1", -128, 127 },
		{ "int_conv_to_ovf_u1", 0, 255 },
		{ "int_conv_to_ovf_i2", -32768, 32767 },
		{ "int_conv_to_ovf_u2", 0, 65535 },
		{ "int_conv_to_ovf_u4", 0, 4294967295ull },
		{ "int_conv_to_ovf_u", 0, 4294967295ull },
		{ "int_conv_to_ovf_i4", -2147483648ll, 2147483647 },
	};
	const Range unsigned_src [] = {
		{ "int_conv_to_ovf_i1_un", 0, 127 },
		{ "int_conv_to_ovf_u1_un", 0, 255 },
		{ "int_conv_to_ovf_i2_un", 0, 32767 },
		{ "int_conv_to_ovf_u2_un", 0, 65535 },
		{ "int_conv_to_ovf_i4_un", 0, 2147483647 },
		{ "int_conv_to_ovf_i_un", 0, 2147483647 },
		{ "int_conv_to_ovf_u4_un", 0, 4294967295ull },
	};
	for (bool uns : { false, true }) {
		for (const Range &r : uns ? std::vector<Range> (std::begin (unsigned_src), std::end (unsigned_src)) : std::vector<Range> (std::begin (signed_src), std::end (signed_src))) {
			for (gint64 v64 : boundaries) {
				// Keeps what a 32-bit register can hold under either reading, from INT32_MIN up to
				// UINT32_MAX.
				if (v64 < INT32_MIN || v64 > (gint64) UINT32_MAX)
					continue;
				guint32 bits = (guint32) v64;
				// The same bits are judged by the signedness of the source: 0xFFFFFFFF is
				// 4294967295 for the _un forms and -1 for the others. So 4294967295 fits u4 only
				// from an unsigned source.
				gint64 v = uns ? (gint64) bits : (gint64) (gint32) bits;
				IrCompile ir;
				OrvaBasicBlock *bb = ir.parse ((std::string (r.op) + " R30 <- R8").c_str ());
				ir.cfg->cbb = bb;
				// Rewrites the single instruction and appends to the block made current above; the
				// 64-bit pass is not involved.
				orva_decompose_opcode (ir.cfg, bb->last_ins);
				LoweredRun run;
				run.regs [8] = bits;
				run.run (ir.cfg);
				bool ok = fits (v, uns, r);
				EXPECT_EQ (ok ? "" : "OverflowException", run.exception) << r.op << " " << v;
				if (ok) {
					EXPECT_EQ ((guint32) v, run.regs [30]) << r.op << " " << v;
				}
			}
		}
	}
}

// Widening has to fill the high word from the sign: -1 must come back as the pair -1, not as
// 4294967295. The checked form to u8 throws for the two negative inputs and accepts 0 and
// 2147483647.
TEST (LowerRun, ChecksToLongFromInt32)
{
	for (gint64 v : { -1ll, 0ll, 2147483647ll, -2147483648ll }) {
		for (const char *op : { "int_conv_to_i8", "int_conv_to_ovf_i8" }) {
			IrCompile ir;
			ir.parse ((std::string ("BB0:\n") + op + " R20 <- R8\n").c_str ());
			ir.cfg->next_vreg = 40;
			orva_decompose_long_opts (ir.cfg);
			LoweredRun r;
			r.regs [8] = (guint32) v;
			r.run (ir.cfg);
			EXPECT_EQ (v, r.pair (20)) << op << " " << v;
		}
		IrCompile ir;
		ir.parse ("BB0:\nint_conv_to_ovf_u8 R20 <- R8\n");
		ir.cfg->next_vreg = 40;
		orva_decompose_long_opts (ir.cfg);
		LoweredRun r;
		r.regs [8] = (guint32) v;
		r.run (ir.cfg);
		EXPECT_EQ (v < 0 ? "OverflowException" : "", r.exception) << v;
	}
}

// Every form the multiplication takes, against the product: R8 and R11 are pairs, R30..R32
// 32-bit values. The last programs write a half after its conversion or copy, where the
// shorter forms would be wrong.
TEST (LowerRun, LongMultiplicationInEveryForm)
{
	const gint32 ints [] = { 0, 1, -1, 3, INT32_MAX, INT32_MIN, 65536, -65537, (gint32) 0x9e3779b9 };
	// The expected products are unsigned so that they wrap modulo 2^64 as the pair does. sx(-1)
	// has its 64 bits set, while zx(-1) is 0xFFFFFFFF.
	auto sx = [] (gint32 v) { return (guint64) (gint64) v; };
	auto zx = [] (gint32 v) { return (guint64) (guint32) v; };
	// The low word goes through guint32 first; a negative one would otherwise be sign-extended and
	// overwrite the high word with ones.
	auto pair = [] (gint32 hi, gint32 lo) { return ((guint64) (guint32) hi << 32) | (guint32) lo; };
	struct Case {
		const char *text;
		// Gets the pairs in R8 and R11, then R30, R31 and R32. In the constant case, the halves
		// -313160499 and -11423785 are the words 0xed558ccd and 0xff51afd7 of the factor. Where a
		// half is rewritten, pair() builds the mixed value the product must use.
		std::function<guint64 (guint64, guint64, gint32, gint32, gint32)> want;
	} cases [] = {
		{ "long_mul R20 <- R8 R11", [] (guint64 a, guint64 b, gint32, gint32, gint32) { return a * b; } },
		{ "int_conv_to_i8 R14 <- R30\nint_conv_to_i8 R17 <- R31\nlong_mul R20 <- R14 R17",
		        [&] (guint64, guint64, gint32 x, gint32 y, gint32) { return sx (x) * sx (y); } },
		{ "int_conv_to_ovf_i8 R14 <- R30\nint_conv_to_u8 R17 <- R31\nlong_mul R20 <- R17 R14",
		        [&] (guint64, guint64, gint32 x, gint32 y, gint32) { return sx (x) * zx (y); } },
		{ "int_conv_to_u8 R14 <- R30\nint_conv_to_u8 R17 <- R31\nlong_mul R20 <- R14 R17",
		        [&] (guint64, guint64, gint32 x, gint32 y, gint32) { return zx (x) * zx (y); } },
		{ "int_conv_to_i8 R14 <- R30\nlong_mul R20 <- R8 R14",
		        [&] (guint64 a, guint64, gint32 x, gint32, gint32) { return a * sx (x); } },
		{ "iconst R15 <- [-313160499]\niconst R16 <- [-11423785]\nlong_mul R20 <- R8 R14",
		        [] (guint64 a, guint64, gint32, gint32, gint32) { return a * 0xff51afd7ed558ccdull; } },
		{ "iconst R15 <- [-1]\niconst R16 <- [0]\nlong_mul R20 <- R14 R11",
		        [] (guint64, guint64 b, gint32, gint32, gint32) { return 0xffffffffull * b; } },
		{ "int_conv_to_i8 R14 <- R30\nlmove R17 <- R14\nint_conv_to_i8 R23 <- R31\nlmove R26 <- R23\n"
		  "long_mul R20 <- R17 R26",
		        [&] (guint64, guint64, gint32 x, gint32 y, gint32) { return sx (x) * sx (y); } },
		{ "int_conv_to_i8 R14 <- R30\nint_conv_to_i8 R17 <- R31\nmove R15 <- R32\nlong_mul R20 <- R14 R17",
		        [&] (guint64, guint64, gint32 x, gint32 y, gint32 z) { return pair (x >> 31, z) * sx (y); } },
		{ "int_conv_to_ovf_i8 R14 <- R30\nmove R15 <- R32\nint_conv_to_i8 R17 <- R31\nlong_mul R20 <- R14 R17",
		        [&] (guint64, guint64, gint32 x, gint32 y, gint32 z) { return pair (x >> 31, z) * sx (y); } },
		{ "int_conv_to_i8 R14 <- R30\nlmove R17 <- R14\nmove R18 <- R32\nlong_mul R20 <- R17 R17",
		        [&] (guint64, guint64, gint32 x, gint32, gint32 z) { return pair (x >> 31, z) * pair (x >> 31, z); } },
		{ "int_conv_to_u8 R14 <- R30\nmove R16 <- R32\nlong_mul R20 <- R14 R14",
		        [&] (guint64, guint64, gint32 x, gint32, gint32 z) { return pair (z, x) * pair (z, x); } },
		// the product into one of its factors
		{ "long_mul R8 <- R8 R11\nlmove R20 <- R8", [] (guint64 a, guint64 b, gint32, gint32, gint32) { return a * b; } },
	};
	for (auto &c : cases) {
		std::string text = std::string ("BB0:\n") + c.text + "\n";
		for (auto &p : pairs)
			for (size_t i = 0; i < sizeof (ints) / sizeof (ints [0]); ++i) {
				// The offsets give x, y and z three different entries, wrapping at the end of
				// ints: for i = 0 they are 0, 3 and INT32_MIN. The 9 is the length of ints and has
				// to follow it.
				gint32 x = ints [i], y = ints [(i + 3) % 9], z = ints [(i + 5) % 9];
				IrCompile ir;
				ir.parse (text.c_str ());
				ir.cfg->next_vreg = 40;
				orva_decompose_long_opts (ir.cfg);
				LoweredRun r;
				r.set_pair (8, p [0]);
				r.set_pair (11, p [1]);
				r.regs [30] = (guint32) x;
				r.regs [31] = (guint32) y;
				r.regs [32] = (guint32) z;
				r.run (ir.cfg);
				EXPECT_EQ (c.want ((guint64) p [0], (guint64) p [1], x, y, z), (guint64) r.pair (20))
				        << c.text << " with " << p [0] << ", " << p [1] << ", " << x << ", " << y << ", " << z;
			}
	}
}

// Every shift by 32..63 split into the halves, into a new pair and in place, against the 64-bit
// shift.
TEST (LowerRun, LongShiftsByAWordOrMore)
{
	// The order is the one the choice of want goes by: left, arithmetic right, logical right.
	static const char *const names [] = { "long_shl_imm", "long_shr_imm", "long_shr_un_imm" };
	for (int k = 0; k < 3; ++k)
		for (int c = 32; c < 64; ++c)
			for (bool in_place : { false, true })
				for (auto &p : pairs) {
					// Only the first value of each pair is shifted.
					gint64 a = p [0];
					// In place, the source and destination halves are the same registers, so a
					// half written too early would spoil the other one. R8 <- R8 shows that; R20
					// <- R8 cannot.
					std::string text = std::string ("BB0:\n") + names [k] + (in_place ? " R8 <- R8 [" : " R20 <- R8 [") +
					        std::to_string (c) + "]\n";
					IrCompile ir;
					ir.parse (text.c_str ());
					ir.cfg->next_vreg = 40;
					orva_decompose_long_opts (ir.cfg);
					LoweredRun r;
					r.set_pair (8, a);
					r.run (ir.cfg);
					// The left shift is done unsigned, so bits can leave the top without signed
					// overflow. The right shift of the signed value copies the sign down, and that
					// of the unsigned one brings in zeros.
					gint64 want = k == 0 ? (gint64) ((guint64) a << c) : k == 1 ? a >> c :
					                                                              (gint64) ((guint64) a >> c);
					EXPECT_EQ (want, r.pair (in_place ? 8 : 20)) << text << " with " << a;
				}
}

// The remainder by 32-bit constants, with high words below, equal to and above the divisor,
// against the 64-bit remainder.
TEST (LowerRun, LongRemainderByA32BitConstant)
{
	// 1, 2 and 0x80000000 are powers of two and take the mask; the others take the two divisions.
	const guint32 divisors [] = { 1, 2, 3, 10, 1000000007, 0x7fffffff, 0x80000000u, 0x80000001u, 0xfffffffbu, 0xffffffffu };
	// 0x3b9aca07 is 1000000007, so two dividends have a high word equal to that divisor. The first
	// division then leaves 0, and 0x3b9aca07ffffffff comes down to 4294967295 % 1000000007, which
	// is 294967267.
	const guint64 dividends [] = { 0, 1, 1000000006, 1000000007, 0xffffffffull, 0x100000000ull, 0x3b9aca07ffffffffull,
		0x3b9aca0700000000ull, 0xfffffffeffffffffull, 0xffffffffffffffffull, 0x8000000000000000ull, 0x9e3779b97f4a7c15ull };
	for (guint32 c : divisors)
		for (guint64 a : dividends)
			for (bool in_place : { false, true }) {
				IrCompile ir;
				ir.parse (in_place ? "BB0:\nlong_rem_un_imm R8 <- R8\n" : "BB0:\nlong_rem_un_imm R20 <- R8\n");
				// The divisor goes in after parsing, as the text leaves it out. c is unsigned, so
				// 0xffffffff widens to 4294967295 and not to -1.
				ir.blocks [0]->code->inst_l = c;
				ir.cfg->next_vreg = 40;
				orva_decompose_long_opts (ir.cfg);
				LoweredRun r;
				r.set_pair (8, (gint64) a);
				r.run (ir.cfg);
				EXPECT_EQ (a % c, (guint64) r.pair (in_place ? 8 : 20)) << a << " % " << c;
			}
}

} // namespace
