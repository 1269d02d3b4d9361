// One-instruction decomposition: checked 32-bit arithmetic and conversions, moves, remainders by
// constants, emulated opcodes and the unsupported unsigned checked conversions of floats.
#include <gtest/gtest.h>

#include "mini/front-end/method-to-ir.h"
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/passes/lowering/doubles/lower_doubles.h"
#include "tests/mini/passes/lowering/lower_support.h"

namespace {

// Runs orva_decompose_opcode on one instruction and compares the printed block with the expected
// sequence. Decomposed does the work in its constructor: it parses the text, takes the last
// instruction, makes its block current and keeps what the decomposition returned, so an emulation
// has to be registered before a Decomposed is built. The tests then look at the text and at
// whether the result is the original instruction, rewritten in place, or a new one with the
// original turned into a nop. Two tests start from IL bytes instead and go through Translation.
struct Decomposed {
	IrCompile ir;
	OrvaBasicBlock *bb = nullptr;
	// The instruction handed to the decomposition. It stays valid afterwards, as a nop, rewritten
	// or untouched, so tests can compare it with result.
	OrvaInst *ins = nullptr;
	OrvaInst *result = nullptr;

	explicit Decomposed (const char *line, int type = STACK_I4)
	{
		bb = ir.parse (line);
		// The text may hold several instructions. Only the last is decomposed; those before it are
		// context that a rule can look at, as the double-to-double cases need.
		ins = bb->last_ins;
		ins->type = type;
		// New instructions are appended to the current block, so it has to be the parsed one
		// before the call.
		ir.cfg->cbb = bb;
		result = orva_decompose_opcode (ir.cfg, ins);
	}
	std::string text () { return lowered (bb); }
};

// One unsigned compare covers both ends of an unsigned range: -1 reads as 0xFFFFFFFF, which is
// above 255. A signed source going to i1 or i2 needs a compare for each end. Between 32-bit types
// only the sign matters, since an unsigned value above 2147483647 reads as negative.
TEST (LowerGeneric, CheckedConversionsBecomeComparesAndOverflowChecks)
{
	struct {
		const char *in, *out;
	} cases [] = {
		{ "int_conv_to_ovf_u1 R10 <- R8",
		        "compare_imm R8 [255]\ncond_exc_igt_un OverflowException\nint_and_imm R10 <- R8 [255]\n" },
		{ "int_conv_to_ovf_u1_un R10 <- R8",
		        "compare_imm R8 [255]\ncond_exc_igt_un OverflowException\nint_and_imm R10 <- R8 [255]\n" },
		{ "int_conv_to_ovf_u2 R10 <- R8",
		        "compare_imm R8 [65535]\ncond_exc_igt_un OverflowException\nint_and_imm R10 <- R8 [65535]\n" },
		{ "int_conv_to_ovf_u2_un R10 <- R8",
		        "compare_imm R8 [65535]\ncond_exc_igt_un OverflowException\nint_and_imm R10 <- R8 [65535]\n" },
		{ "int_conv_to_ovf_i1_un R10 <- R8",
		        "compare_imm R8 [127]\ncond_exc_igt_un OverflowException\nint_conv_to_i1 R10 <- R8\n" },
		{ "int_conv_to_ovf_i2_un R10 <- R8",
		        "compare_imm R8 [32767]\ncond_exc_igt_un OverflowException\nint_conv_to_i2 R10 <- R8\n" },
		{ "int_conv_to_ovf_i1 R10 <- R8",
		        "compare_imm R8 [127]\ncond_exc_igt OverflowException\ncompare_imm R8 [-128]\n"
		        "cond_exc_ilt OverflowException\nint_conv_to_i1 R10 <- R8\n" },
		{ "int_conv_to_ovf_i2 R10 <- R8",
		        "compare_imm R8 [32767]\ncond_exc_igt OverflowException\ncompare_imm R8 [-32768]\n"
		        "cond_exc_ilt OverflowException\nint_conv_to_i2 R10 <- R8\n" },
		{ "int_conv_to_ovf_u R10 <- R8", "compare_imm R8 [0]\ncond_exc_ilt OverflowException\nmove R10 <- R8\n" },
		{ "int_conv_to_ovf_u4 R10 <- R8", "compare_imm R8 [0]\ncond_exc_ilt OverflowException\nmove R10 <- R8\n" },
		{ "int_conv_to_ovf_i4_un R10 <- R8",
		        "compare_imm R8 [0]\ncond_exc_ilt OverflowException\nmove R10 <- R8\n" },
		{ "int_conv_to_ovf_i_un R10 <- R8", "compare_imm R8 [0]\ncond_exc_ilt OverflowException\nmove R10 <- R8\n" },
	};
	for (auto &c : cases) {
		Decomposed d (c.in);
		EXPECT_EQ (c.out, d.text ()) << c.in;
		// The result is the last instruction, with the stack type and register of the original.
		EXPECT_EQ (d.bb->last_ins, d.result) << c.in;
		EXPECT_EQ (STACK_I4, d.result->type) << c.in;
		// The last instruction now writes R10, so the original gives up both its opcode and its
		// register; otherwise R10 would have two definitions.
		EXPECT_EQ (OP_NOP, d.ins->opcode) << c.in;
		EXPECT_EQ (-1, d.ins->dreg) << c.in;
	}
}

// Source and target are both 32 bits wide here, and the checked forms in the list accept every
// source value, as with u4 from an unsigned source, so no compare is needed.
TEST (LowerGeneric, ConversionsThatChangeNothingBecomeMovesInPlace)
{
	for (const char *op : { "int_conv_to_i4", "int_conv_to_u4", "int_conv_to_u", "int_conv_to_i", "int_conv_to_ovf_i",
	             "int_conv_to_ovf_i4", "int_conv_to_ovf_u4_un", "int_conv_to_ovf_u_un" }) {
		Decomposed d ((std::string (op) + " R10 <- R8").c_str ());
		EXPECT_EQ ("move R10 <- R8\n", d.text ()) << op;
		EXPECT_EQ (d.ins, d.result) << op;
	}
}

// The choice depends on the instruction that defines the source. A product or a source with no
// definition in the block keeps the conversion, and so does a load into R9 when the conversion
// reads R8. A load of a double, a value already rounded to r4 and a converted int32 are exact
// doubles, so the conversion becomes a move.
TEST (LowerGeneric, ConversionOfADoubleToDoubleStaysWhereItRounds)
{
	// The x87 register holding an arithmetic result has a wider exponent range than a double:
	// the conversion rounds it. A value known to be a double already is only copied.
	struct {
		const char *in;
		int opcode;
	} cases [] = {
		{ "float_conv_to_r8 R10 <- R8", OP_FLOAT_CONV_TO_R8 },
		{ "float_mul R9 <- R7 R8\nfloat_conv_to_r8 R10 <- R9", OP_FLOAT_CONV_TO_R8 },
		{ "loadr8_membase R9 <- [R7 + 0x8]\nfloat_conv_to_r8 R10 <- R8", OP_FLOAT_CONV_TO_R8 },
		{ "loadr8_membase R9 <- [R7 + 0x8]\nfloat_conv_to_r8 R10 <- R9", OP_FMOVE },
		{ "float_conv_to_r4 R9 <- R8\nfloat_conv_to_r8 R10 <- R9", OP_FMOVE },
		{ "int_conv_to_r8 R9 <- R7\nfloat_conv_to_r8 R10 <- R9", OP_FMOVE },
	};
	for (auto &c : cases) {
		Decomposed f (c.in, STACK_R8);
		EXPECT_EQ (c.opcode, f.ins->opcode) << c.in;
		EXPECT_EQ (f.ins, f.result) << c.in;
	}
}

// The arithmetic becomes its flag-setting form and the check reads the flags straight after it:
// overflow for the signed forms, carry for the unsigned ones. An instruction placed between the
// two could change the flags.
TEST (LowerGeneric, CheckedAddAndSubKeepTheirInstructionAsResult)
{
	struct {
		const char *in, *out;
	} cases [] = {
		{ "int_add_ovf R10 <- R8 R9", "int_addcc R10 <- R8 R9\ncond_exc_iov OverflowException\n" },
		{ "int_add_ovf_un R10 <- R8 R9", "int_addcc R10 <- R8 R9\ncond_exc_ic OverflowException\n" },
		{ "int_sub_ovf R10 <- R8 R9", "int_subcc R10 <- R8 R9\ncond_exc_iov OverflowException\n" },
		{ "int_sub_ovf_un R10 <- R8 R9", "int_subcc R10 <- R8 R9\ncond_exc_ic OverflowException\n" },
	};
	for (auto &c : cases) {
		Decomposed d (c.in);
		EXPECT_EQ (c.out, d.text ()) << c.in;
		// The block ends with the check, which yields no value, so the result is the arithmetic
		// instruction and not last_ins.
		EXPECT_EQ (d.ins, d.result) << c.in;
	}
}

TEST (LowerGeneric, RemainderByConstant)
{
	Decomposed one ("int_rem_imm R10 <- R8 [1]");
	EXPECT_EQ ("iconst R10 <- [0]\n", one.text ());
	EXPECT_EQ (one.ins, one.result);
	// The remainder by 1 is 0 whatever the dividend, so the constant must no longer count as a use
	// of R8.
	EXPECT_EQ (-1, one.ins->sreg1);

	// R11 is the correction: 3 for a negative dividend, 0 otherwise. For -7 the sum is -4, the
	// mask leaves 0, and 0 - 3 gives -3, which is -7 % 4.
	Decomposed four ("int_rem_imm R10 <- R8 [4]");
	EXPECT_EQ ("shr_imm R11 <- R8 [31]\nshr_un_imm R11 <- R11 [30]\nint_add R10 <- R8 R11\n"
	           "and_imm R10 <- R10 [3]\nint_sub R10 <- R10 R11\n",
	        four.text ());
	EXPECT_EQ (four.bb->last_ins, four.result);

	// 2^1: the sign bit shifted down is already the correction.
	Decomposed two ("int_rem_imm R10 <- R8 [2]");
	EXPECT_EQ ("shr_un_imm R11 <- R8 [31]\nint_add R10 <- R8 R11\nand_imm R10 <- R10 [1]\nint_sub R10 <- R10 R11\n",
	        two.text ());

	// Zero, negative divisors and 6, which is no power of two, stay as they are. -2147483648 has a
	// single bit set but is negative, so it stays too.
	for (const char *keep : { "int_rem_imm R10 <- R8 [0]", "int_rem_imm R10 <- R8 [-4]", "int_rem_imm R10 <- R8 [6]",
	             "int_rem_imm R10 <- R8 [-2147483648]" }) {
		Decomposed d (keep);
		EXPECT_EQ (std::string (keep) + "\n", d.text ());
		EXPECT_EQ (d.ins, d.result);
	}
}

// The shift-and-mask sequence computed the way the machine would: the sign of the dividend.
TEST (LowerGeneric, RemainderSequenceKeepsTheSignOfTheDividend)
{
	// For k = 1 the first shift is skipped, as in the two-instruction form above. The work is
	// unsigned so that d - t may wrap: 0 - 3 is 0xFFFFFFFD, read back as -3. k has to stay within
	// 1 to 30 for the shifts and for 1 << k to fit an int.
	auto rem = [] (gint32 x, int k) {
		guint32 t = k >= 2 ? (guint32) (x >> 31) : (guint32) x;
		t >>= 32 - k;
		guint32 d = (guint32) x + t;
		d &= (1u << k) - 1;
		return (gint32) (d - t);
	};
	for (gint32 x : { -7, 7, -8, 8, 0, -1, 1, INT32_MIN, INT32_MAX })
		for (int k : { 1, 2, 3, 30 })
			EXPECT_EQ (x % (1 << k), rem (x, k)) << x << " % 2^" << k;
}

TEST (LowerGeneric, EmulatedLongMultiplicationBecomesAHelperCall)
{
	harness_init_classes ();
	// Only the address matters: it is a unique value to find again as the call's target, and the
	// helper is not run.
	static int lmul_marker;
	register_test_emulation (OP_LONG_MUL, "__emul_lmul", &lmul_marker, harness_type (ORVA_TYPE_I8),
	        { harness_type (ORVA_TYPE_I8), harness_type (ORVA_TYPE_I8) });
	Decomposed d ("long_mul R20 <- R8 R11", STACK_I8);
	// Cleared before the first assertion that can leave the test, because the registry is shared
	// and OpcodesWithoutRuleOrEmulationStay expects long_mul to have no emulation.
	clear_test_emulations ();
	ASSERT_TRUE (d.result);
	EXPECT_EQ (OP_LCALL, d.result->opcode);
	// The call writes the register of the original instruction, so later uses of R20 need no
	// change.
	EXPECT_EQ (20, d.result->dreg);
	EXPECT_EQ (STACK_I8, d.result->type);
	OrvaCallInst *call = (OrvaCallInst *) d.result;
	EXPECT_EQ ((gpointer) &lmul_marker, call->target);
	ASSERT_TRUE (call->args);
	EXPECT_EQ (8, call->args [0]->dreg);
	EXPECT_EQ (11, call->args [1]->dreg);
	EXPECT_EQ (OP_ARG, call->args [0]->opcode);
	EXPECT_EQ (OP_NOP, d.ins->opcode);
}

// long_mul stays only because no emulation is registered for it at this point; with one it becomes
// a call, as in the test above.
TEST (LowerGeneric, OpcodesWithoutRuleOrEmulationStay)
{
	for (const char *keep : { "int_mul_ovf R10 <- R8 R9", "int_mul_ovf_un R10 <- R8 R9", "int_div R10 <- R8 R9",
	             "long_mul R20 <- R8 R11" }) {
		Decomposed d (keep);
		EXPECT_EQ (std::string (keep) + "\n", d.text ());
		EXPECT_EQ (d.ins, d.result);
	}
}

// The failure is recorded in the compile as an exception type and message, while the instruction
// is returned and printed unchanged. A caller therefore has to look at exception_type to notice
// it.
TEST (LowerGeneric, UnsignedCheckedConversionOfAFloatFailsTheCompile)
{
	for (const char *op : { "float_conv_to_ovf_i4_un", "float_conv_to_ovf_u8_un", "float_conv_to_ovf_u_un" }) {
		Decomposed d ((std::string (op) + " R10 <- R8").c_str ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, d.ir.cfg->exception_type) << op;
		EXPECT_STREQ ("float conv.ovf.un opcodes not supported.", d.ir.cfg->exception_message) << op;
		EXPECT_EQ (d.ins, d.result);
		EXPECT_EQ (std::string (op) + " R10 <- R8\n", d.text ());
	}
}

TEST (LowerGeneric, TranslatedConvOvfI4UnOfADoubleIsAnInvalidProgram)
{
	Translation t;
	RealHandlers handlers;
	t.locals = { type_for_stack (S_R8) };
	// Loads local 0, converts it, pops the result and returns. The local is a double, which is
	// what makes this opcode invalid here.
	t.il = { 0x06, 0x84 /* conv.ovf.i4.un */, 0x26, 0x2A };
	EXPECT_LT (t.run (), 0);
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
	EXPECT_EQ ("float conv.ovf.un opcodes not supported.", t.message);
}

// The decomposed checks of translated IL pass the verifier and branch on the right kind.
TEST (LowerGeneric, TranslatedCheckedConversionsVerify)
{
	struct {
		guint8 op;
		// A check expected somewhere in the translated method. For conv.ovf.i1 it is the lower
		// bound, which the unsigned forms do not have.
		int cond_exc;
	} cases [] = { { 0xB3 /* conv.ovf.i1 */, OP_COND_EXC_ILT }, { 0x86 /* conv.ovf.u1.un */, OP_COND_EXC_IGT_UN },
		{ 0xB8 /* conv.ovf.u4 */, OP_COND_EXC_ILT }, { 0xD6 /* add.ovf */, OP_COND_EXC_IOV } };
	for (auto &c : cases) {
		Translation t;
		RealHandlers handlers;
		t.locals = { type_for_stack (S_I4) };
		// add.ovf takes two operands, so local 0 is loaded twice; the conversions take one.
		if (c.op == 0xD6)
			t.il = { 0x06, 0x06, c.op, 0x26, 0x2A };
		else
			t.il = { 0x06, c.op, 0x26, 0x2A };
		ASSERT_GE (t.run (), 0) << t.message;
		EXPECT_TRUE (t.verified) << t.verify_message;
		OrvaInst *exc = find_ins (t.cfg (), c.cond_exc);
		ASSERT_TRUE (exc) << (int) c.op;
		EXPECT_STREQ ("OverflowException", (const char *) exc->inst_p1);
	}
}

} // namespace
