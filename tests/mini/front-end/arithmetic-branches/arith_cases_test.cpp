// Constant folding, constant conversions, two-step checked conversions of doubles, the
// floating-point compare-and-set form, and the operand checks the typing adds.
#include <gtest/gtest.h>

#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"

namespace {

// Bundles one translation with the real handlers it needs. A negative result from run () means the
// translation failed, and t.message then holds the text. The tests build a fresh Tr for each
// translation, so no state is carried from one method body to the next.
struct Tr {
	Translation t;
	RealHandlers handlers;
	int run (std::vector<OrvaType *> locals, std::vector<guint8> il)
	{
		t.locals = locals;
		t.il = il;
		return t.run ();
	}
	OrvaBasicBlock *first () { return t.block_at (0); }
};

OrvaType *
i4 ()
{
	return type_for_stack (S_I4);
}
OrvaType *
i8 ()
{
	return type_for_stack (S_I8);
}
OrvaType *
r8 ()
{
	return type_for_stack (S_R8);
}

TEST (ArithFolding, ShiftByConstantBecomesImmediateAndConstantANop)
{
	Tr r;
	ASSERT_GE (r.run ({ i4 () }, { 0x06, 0x1E /* ldc.i4.8 */, 0x62 /* shl */, 0x26, 0x2A }), 0) << r.t.message;
	// The constant 8 moves into inst_imm, so the shift loses its second source register. The load
	// of the constant directly precedes the shift and is overwritten in place, hence no OP_ICONST
	// and exactly one OP_NOP.
	OrvaInst *shl = find_ins (r.t.cfg (), OP_INT_SHL_IMM);
	ASSERT_TRUE (shl);
	EXPECT_EQ (8, shl->inst_imm);
	EXPECT_EQ (-1, shl->sreg2);
	EXPECT_EQ (0, count_ins (r.t.cfg (), OP_ICONST));
	EXPECT_EQ (1, count_ins (r.t.cfg (), OP_NOP));
}

TEST (ArithFolding, ConstantFirstOperandIsNotFolded)
{
	Tr r;
	// The constant is pushed first here, so it is the left operand. Folding looks at the right
	// operand alone and does not swap the two, even though add is commutative.
	ASSERT_GE (r.run ({ i4 () }, { 0x1E, 0x06, 0x58 /* add */, 0x26, 0x2A }), 0) << r.t.message;
	EXPECT_TRUE (find_ins (r.t.cfg (), OP_INT_ADD));
	EXPECT_FALSE (find_ins (r.t.cfg (), OP_INT_ADD_IMM));
	EXPECT_EQ (1, count_ins (r.t.cfg (), OP_ICONST));
}

TEST (ArithFolding, ConstantFollowedByAnotherInstructionStays)
{
	// ldloc.0, ldc.i4.3, ldloc.0, pop, add: the load after the constant keeps it in place.
	Tr r;
	ASSERT_GE (r.run ({ i4 () }, { 0x06, 0x19, 0x06, 0x26, 0x58, 0x26, 0x2A }), 0) << r.t.message;
	OrvaInst *add = find_ins (r.t.cfg (), OP_INT_ADD_IMM);
	ASSERT_TRUE (add);
	EXPECT_EQ (3, add->inst_imm);
	// The add already carries 3 as its immediate. The constant's instruction still survives,
	// because it is no longer the last one emitted when the add is translated.
	EXPECT_EQ (1, count_ins (r.t.cfg (), OP_ICONST));
}

TEST (ArithFolding, MulNopsItsConstantWhateverFollows)
{
	Tr r;
	// Same body as the test above with mul in place of add. The multiply removes its constant
	// without asking whether it is still the last instruction, so the count is 0 instead of 1.
	ASSERT_GE (r.run ({ i4 () }, { 0x06, 0x19, 0x06, 0x26, 0x5A, 0x26, 0x2A }), 0) << r.t.message;
	EXPECT_TRUE (find_ins (r.t.cfg (), OP_INT_MUL_IMM));
	EXPECT_EQ (0, count_ins (r.t.cfg (), OP_ICONST));
}

TEST (ArithFolding, LongAddOfI8ConstantFoldsLongMulDoesNot)
{
	std::vector<guint8> il = { 0x06, 0x21 };
	put_i64 (il, 5);
	il.push_back (0x58);
	il.insert (il.end (), { 0x26, 0x2A });
	Tr add;
	ASSERT_GE (add.run ({ i8 () }, il), 0) << add.t.message;
	OrvaInst *ins = find_ins (add.t.cfg (), OP_LONG_ADD_IMM);
	ASSERT_TRUE (ins);
	// The long form keeps its immediate in inst_l, the 64-bit field, not in inst_imm as the int
	// forms do.
	EXPECT_EQ (5, ins->inst_l);

	// Index 10 is the arithmetic opcode: one byte for the load, one for ldc.i8 and eight for the
	// constant come before it. The same body is then translated again as a multiply.
	il [10] = 0x5A;
	Tr mul;
	ASSERT_GE (mul.run ({ i8 () }, il), 0) << mul.t.message;
	OrvaInst *m = find_ins (mul.t.cfg (), OP_LONG_MUL);
	ASSERT_TRUE (m);
	EXPECT_NE (-1, m->sreg1);
	EXPECT_NE (-1, m->sreg2);
	EXPECT_EQ (1, count_ins (mul.t.cfg (), OP_I8CONST));
}

TEST (ArithConversions, ConvOfMinusOneConstantGivesTheHighWord)
{
	// The int constant -1 has the low word 0xFFFFFFFF. The unsigned conversion fills the high word
	// with zeros and gives 0xFFFFFFFF, while the signed one copies the sign and gives 64 one bits,
	// which is -1 again.
	struct {
		guint8 op;
		gint64 value;
	} cases [] = { { 0x6E /* conv.u8 */, 0xFFFFFFFFll }, { 0x6A /* conv.i8 */, -1 } };
	for (auto &c : cases) {
		Tr r;
		ASSERT_GE (r.run ({}, { 0x15 /* ldc.i4.m1 */, c.op, 0x26, 0x2A }), 0) << r.t.message;
		// The int constant is rewritten in place as a long one, so the count moves from OP_ICONST
		// to OP_I8CONST and nothing is recorded at offset 1, where the conversion stands.
		EXPECT_EQ (1, count_ins (r.t.cfg (), OP_I8CONST));
		EXPECT_EQ (0, count_ins (r.t.cfg (), OP_ICONST));
		OrvaInst *k = find_ins (r.t.cfg (), OP_I8CONST);
		EXPECT_EQ (c.value, k->inst_l);
		EXPECT_EQ (STACK_I8, k->type);
		EXPECT_EQ (names_at (r.t.cfg (), 1), std::vector<std::string>{}) << "conv emits nothing";
	}
}

TEST (ArithConversions, CheckedConvOfDoubleGoesThroughLong)
{
	// Checked without the verifier: the decomposition turns the first step into the emulation
	// call before anything reads its destination as a long.
	Tr r;
	// The fields are filled by hand because run () would translate in its own way. prepare () must
	// come first, since it sets up the compile and the method passed to orva_method_to_ir.
	r.t.locals = { r8 () };
	r.t.il = { 0x06, 0xB7 /* conv.ovf.i4 */, 0x26, 0x2A };
	r.t.prepare ();
	ASSERT_GE (orva_method_to_ir (r.t.cfg (), r.t.method, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE), 0);
	// Two range checks are needed. For example 3e9 passes the first step, since it fits a long,
	// and is stopped by the second, since it is above 2147483647.
	EXPECT_EQ ((std::vector<std::string>{ "float_conv_to_ovf_i8", "long_conv_to_ovf_i4" }), names_at (r.t.cfg (), 1));
}

TEST (ArithConversions, UnsignedCheckedConvOfDoubleFailsTheCompile)
{
	Tr r;
	EXPECT_LT (r.run ({ r8 () }, { 0x06, 0x88 /* conv.ovf.u4.un */, 0x26, 0x2A }), 0);
	// This is reported as an unsupported operation, with its own kind and message, and not as
	// "Invalid IL".
	EXPECT_EQ (3, r.t.kind);
	EXPECT_EQ ("float conv.ovf.un opcodes not supported.", r.t.message);
}

TEST (ArithCompare, CeqOfDoublesIsOneSetReadingBothOperands)
{
	Tr r;
	ASSERT_GE (r.run ({ r8 (), r8 () }, { 0x06, 0x07, 0xFE, 0x01, 0x26, 0x2A }), 0) << r.t.message;
	std::vector<std::string> names = names_at (r.t.cfg (), 2);
	EXPECT_EQ (std::vector<std::string>{ "float_ceq" }, names);
	OrvaInst *set = find_ins (r.t.cfg (), OP_FLOAT_CEQ);
	// The set takes over both source registers of the compare. Integer operands keep two
	// instructions instead, as the icompare and int_ceq pair in the next test shows.
	EXPECT_NE (-1, set->sreg1);
	EXPECT_NE (-1, set->sreg2);
	EXPECT_EQ (STACK_I4, set->type);
	// The compare stays as a nop in front of it.
	EXPECT_EQ (OP_NOP, set->prev->opcode);
}

TEST (ArithCompare, ObjectAgainstNativeIntAllowsEqualityOnly)
{
	Tr cgt;
	EXPECT_LT (cgt.run ({ type_for_stack (S_OBJ), type_for_stack (S_PTR) }, { 0x06, 0x07, 0xFE, 0x02, 0x26, 0x2A }), 0);
	Tr ceq;
	ASSERT_GE (ceq.run ({ type_for_stack (S_OBJ), type_for_stack (S_PTR) }, { 0x06, 0x07, 0xFE, 0x01, 0x26, 0x2A }), 0);
	EXPECT_EQ ((std::vector<std::string>{ "icompare", "int_ceq" }), names_at (ceq.t.cfg (), 2));
}

TEST (ArithCompare, OtherSecondBytesOfTheFamilyAreInvalid)
{
	// Second bytes without an opcode, and ldftn and initobj with their tokens cut off.
	for (guint8 k : { 0x08, 0x10, 0x1B, 0x22, 0x24, 0x25, 0x06, 0x15 }) {
		Tr r;
		// Two ints are on the stack, so a missing operand is not what fails. For ldftn and initobj
		// just two of the four token bytes are left.
		EXPECT_LT (r.run ({ i4 (), i4 () }, { 0x06, 0x07, 0xFE, k, 0x26, 0x2A }), 0) << (int) k;
		EXPECT_NE (std::string::npos, r.t.message.find ("Invalid IL"));
	}
	Tr truncated;
	EXPECT_LT (truncated.run ({ i4 () }, { 0x06, 0xFE }), 0);
}

// Operand checks the typing tables leave open.
TEST (ArithChecks, CkfiniteTakesOnlyADouble)
{
	Tr bad;
	EXPECT_LT (bad.run ({ i4 () }, { 0x06, 0xC3, 0x26, 0x2A }), 0);
	Tr good;
	ASSERT_GE (good.run ({ r8 () }, { 0x06, 0xC3, 0x26, 0x2A }), 0) << good.t.message;
	EXPECT_EQ (std::vector<std::string>{ "ckfinite" }, names_at (good.t.cfg (), 1));
}

TEST (ArithChecks, ConvRUnOfDoubleIsInvalidAndConvUOfObjectIsAMove)
{
	Tr rbad;
	EXPECT_LT (rbad.run ({ r8 () }, { 0x06, 0x76, 0x26, 0x2A }), 0);
	EXPECT_NE (std::string::npos, rbad.t.message.find ("Invalid IL"));
	Tr u;
	ASSERT_GE (u.run ({ type_for_stack (S_OBJ) }, { 0x06, 0xE0, 0x26, 0x2A }), 0) << u.t.message;
	OrvaInst *mv = nullptr;
	// Keeps the last instruction at offset 1, the conversion. It copies the value to another
	// register and changes its stack type from object to native pointer.
	for (OrvaInst *ins = u.first ()->code; ins; ins = ins->next)
		if (ins->cil_code == u.t.cfg ()->cil_start + 1)
			mv = ins;
	ASSERT_TRUE (mv);
	EXPECT_EQ (OP_MOVE, mv->opcode);
	EXPECT_EQ (STACK_PTR, mv->type);
}

TEST (ArithChecks, TooFewOperandsAreInvalid)
{
	// The stack is empty when the opcode is reached, so unary and binary operators alike must be
	// refused before an operand is read.
	for (guint8 op : { 0x58, 0x5A, 0xD6, 0x65, 0x69, 0xB7, 0x84, 0xC3 }) {
		Tr r;
		EXPECT_LT (r.run ({}, { op, 0x2A }), 0) << (int) op;
		EXPECT_NE (std::string::npos, r.t.message.find ("Invalid IL")) << (int) op;
	}
}

TEST (ArithMaps, ImmediateAndMemoryForms)
{
	EXPECT_EQ (OP_INT_REM_UN_IMM, orva_op_to_op_imm (OP_INT_REM_UN));
	EXPECT_EQ (OP_LONG_SHR_UN_IMM, orva_op_to_op_imm_noemul (OP_LONG_SHR_UN));
	EXPECT_EQ (OP_CALL, orva_op_to_op_imm (OP_CALL_REG));
	EXPECT_EQ (OP_X86_PUSH_IMM, orva_op_to_op_imm (OP_X86_PUSH));
	// -1 means that there is no immediate form. For OP_LONG_MUL this agrees with the long multiply
	// above, which keeps its constant in a register.
	for (int op : { OP_LONG_MUL, OP_LONG_DIV, OP_LONG_REM_UN, OP_FLOAT_ADD, OP_VCALL_REG, OP_INT_NEG })
		EXPECT_EQ (-1, orva_op_to_op_imm (op)) << orva_inst_name (op);
	EXPECT_EQ (OP_LOADU2_MEM, orva_load_membase_to_load_mem (OP_LOADU2_MEMBASE));
	EXPECT_EQ (OP_LOAD_MEM, orva_load_membase_to_load_mem (OP_LOAD_MEMBASE));
	EXPECT_EQ (-1, orva_load_membase_to_load_mem (OP_LOADI1_MEMBASE));
	EXPECT_EQ (-1, orva_load_membase_to_load_mem (OP_LOADI2_MEMBASE));
}

TEST (ArithMaps, UnsafeMovCompatibility)
{
	harness_init_classes ();
	OrvaClass *s8a = harness_class ("Tests", "S8a", true);
	OrvaClass *s8b = harness_class ("Tests", "S8b", true);
	OrvaClass *s4 = harness_class ("Tests", "S4", true);
	OrvaClass *refs = harness_class ("Tests", "WithRef", true);
	refs->has_references = 1;
	OrvaClass *en = harness_class ("Tests", "E", true);
	en->enumtype = 1;
	test_value_sizes () [s8a] = 8;
	test_value_sizes () [s8b] = 8;
	test_value_sizes () [s4] = 4;
	test_value_sizes () [refs] = 8;
	test_value_sizes () [en] = 4;
	test_value_sizes () [orva_defaults.int32_class] = 4;
	test_value_sizes () [orva_defaults.single_class] = 4;
	test_value_sizes () [orva_defaults.int64_class] = 8;
	// Apart from the pair marked "sizes differ", the value types compared have equal sizes, so
	// each refusal comes from one rule alone. An enum counts as its primitive, and a reference
	// class is refused even against itself.
	EXPECT_TRUE (is_unsafe_mov_compatible (s8a, s8b));
	EXPECT_FALSE (is_unsafe_mov_compatible (s8a, s4)) << "sizes differ";
	EXPECT_FALSE (is_unsafe_mov_compatible (s8a, refs)) << "references";
	EXPECT_FALSE (is_unsafe_mov_compatible (s4, orva_defaults.int32_class)) << "struct with primitive";
	EXPECT_TRUE (is_unsafe_mov_compatible (en, orva_defaults.int32_class)) << "enum with primitive";
	EXPECT_FALSE (is_unsafe_mov_compatible (orva_defaults.int32_class, orva_defaults.single_class)) << "float";
	EXPECT_FALSE (is_unsafe_mov_compatible (orva_defaults.object_class, orva_defaults.object_class));
}

} // namespace
