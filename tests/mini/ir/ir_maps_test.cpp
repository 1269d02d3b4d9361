// Condition and compare-type maps, exception identifiers, register-size types and the
// out-argument lists of calls.
#include <gtest/gtest.h>

#include <vector>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir.h"
#include "tests/mini/ir_fixture.h"

namespace {

// Holds the lookups on opcodes, conditions, exception names and types to expected values written
// out in full, with death tests for inputs they have to refuse. The types are put together by hand
// from zeroed structures, so a case rests on the few fields it sets. The last tests build a call
// in an IrCompile, register its outgoing arguments and read back the lists and register masks on
// the call instruction.
TEST (IRMaps, ConditionOfEveryListedOpcode)
{
	const std::vector<std::pair<OrvaCondition, std::vector<int>>> table = {
		{ COND_EQ, { OP_CEQ, OP_COND_EXC_EQ, OP_COND_EXC_IEQ, OP_LONG_CEQ, OP_LONG_BEQ, OP_INT_CEQ, OP_INT_BEQ, OP_FLOAT_BEQ, OP_FLOAT_CEQ, OP_CMOV_IEQ, OP_CMOV_LEQ } },
		{ COND_NE, { OP_COND_EXC_NE_UN, OP_COND_EXC_INE_UN, OP_LONG_BNE_UN, OP_INT_CNEQ, OP_INT_BNE_UN, OP_FLOAT_BNE_UN, OP_FLOAT_CNEQ, OP_CMOV_INE_UN, OP_CMOV_LNE_UN } },
		{ COND_LE, { OP_LONG_BLE, OP_INT_CLE, OP_INT_BLE, OP_FLOAT_BLE, OP_FLOAT_CLE, OP_CMOV_ILE, OP_CMOV_LLE } },
		{ COND_GE, { OP_LONG_BGE, OP_INT_CGE, OP_INT_BGE, OP_FLOAT_BGE, OP_FLOAT_CGE, OP_CMOV_IGE, OP_CMOV_LGE } },
		{ COND_LT, { OP_CLT, OP_COND_EXC_LT, OP_COND_EXC_ILT, OP_LONG_CLT, OP_LONG_BLT, OP_INT_CLT, OP_INT_BLT, OP_FLOAT_BLT, OP_FLOAT_CLT, OP_CMOV_ILT, OP_CMOV_LLT } },
		{ COND_GT, { OP_CGT, OP_COND_EXC_GT, OP_COND_EXC_IGT, OP_LONG_CGT, OP_LONG_BGT, OP_INT_CGT, OP_INT_BGT, OP_FLOAT_BGT, OP_FLOAT_CGT, OP_CMOV_IGT, OP_CMOV_LGT } },
		{ COND_LE_UN, { OP_COND_EXC_LE_UN, OP_COND_EXC_ILE_UN, OP_LONG_BLE_UN, OP_INT_CLE_UN, OP_INT_BLE_UN, OP_FLOAT_BLE_UN, OP_CMOV_ILE_UN, OP_CMOV_LLE_UN } },
		{ COND_GE_UN, { OP_LONG_BGE_UN, OP_INT_CGE_UN, OP_INT_BGE_UN, OP_FLOAT_BGE_UN, OP_CMOV_IGE_UN, OP_CMOV_LGE_UN } },
		{ COND_LT_UN, { OP_CLT_UN, OP_COND_EXC_LT_UN, OP_COND_EXC_ILT_UN, OP_LONG_CLT_UN, OP_LONG_BLT_UN, OP_INT_CLT_UN, OP_INT_BLT_UN, OP_FLOAT_BLT_UN, OP_FLOAT_CLT_UN, OP_CMOV_ILT_UN, OP_CMOV_LLT_UN } },
		{ COND_GT_UN, { OP_CGT_UN, OP_COND_EXC_GT_UN, OP_COND_EXC_IGT_UN, OP_LONG_CGT_UN, OP_LONG_BGT_UN, OP_INT_CGT_UN, OP_INT_BGT_UN, OP_FLOAT_BGT_UN, OP_FLOAT_CGT_UN, OP_CMOV_IGT_UN, OP_CMOV_LGT_UN } },
	};
	int n = 0;
	for (auto &row : table)
		for (int op : row.second) {
			EXPECT_EQ (row.first, orva_opcode_to_cond (op)) << orva_inst_name (op);
			++n;
		}
	// The total guards the table against lost entries: 11 + 9 + 7 + 7 + 11 + 11 + 8 + 6 + 11 + 11
	// = 92. Adding an opcode means raising it.
	EXPECT_EQ (92, n);
}

TEST (IRMapsDeathTest, OpcodesWithoutCondition)
{
	// Being a conditional exception is not enough to have a condition: OP_COND_EXC_LE_UN maps to
	// COND_LE_UN in the table above, while OP_COND_EXC_LE aborts.
	for (int op : { OP_COND_EXC_GE, OP_COND_EXC_LE, OP_COND_EXC_GE_UN, OP_COND_EXC_IGE, OP_COND_EXC_ILE,
	             OP_COND_EXC_IGE_UN, OP_COND_EXC_OV, OP_COND_EXC_NC, OP_INT_ADD })
		EXPECT_DEATH (orva_opcode_to_cond (op), "should not be reached")
		        << orva_inst_name (op);
}

TEST (IRMaps, NegationIsAnInvolution)
{
	// Indexed by the numeric value of the condition, so reordering the enumeration breaks this
	// table. Entry 0 is COND_NE, and negating COND_NE has to give 0 again.
	const OrvaCondition expected [10] = { COND_NE, COND_EQ, COND_GT, COND_LT, COND_GE,
		COND_LE, COND_GT_UN, COND_LT_UN, COND_GE_UN, COND_LE_UN };
	for (int c = 0; c < 10; ++c) {
		EXPECT_EQ (expected [c], orva_negate_cond ((OrvaCondition) c));
		EXPECT_EQ (c, orva_negate_cond (orva_negate_cond ((OrvaCondition) c)));
	}
	// The valid values are 0 to 9, so 10 is the first one refused.
	EXPECT_DEATH (orva_negate_cond ((OrvaCondition) 10), "should not be reached");
}

TEST (IRMaps, CompareTypes)
{
	struct {
		// cmp is the compare that goes with the opcode, or -1 for none. OP_COND_EXC_LT does not
		// tell the operand width itself, so the compare decides: OP_ICOMPARE gives int and
		// OP_COMPARE gives long. Opcodes such as OP_INT_BLE_UN need no compare.
		int op, cmp, type;
	} cases [] = {
		{ OP_CEQ, -1, CMP_TYPE_LONG },
		{ OP_LONG_CLT_UN, -1, CMP_TYPE_LONG },
		{ OP_LONG_BGT, -1, CMP_TYPE_LONG },
		{ OP_COND_EXC_IEQ, -1, CMP_TYPE_INT },
		{ OP_INT_CLT_UN, -1, CMP_TYPE_INT },
		{ OP_INT_BLE_UN, -1, CMP_TYPE_INT },
		{ OP_FLOAT_BEQ, -1, CMP_TYPE_FLOAT },
		{ OP_FLOAT_CLT_UN, -1, CMP_TYPE_FLOAT },
		{ OP_COND_EXC_LT, OP_ICOMPARE_IMM, CMP_TYPE_INT },
		{ OP_COND_EXC_LT, OP_ICOMPARE, CMP_TYPE_INT },
		{ OP_COND_EXC_LT, OP_COMPARE, CMP_TYPE_LONG },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.type, orva_opcode_to_type (c.op, c.cmp)) << orva_inst_name (c.op);
	// This opcode has a condition, COND_NE, but no compare type, so the two lookups do not accept
	// the same set.
	EXPECT_DEATH (orva_opcode_to_type (OP_INT_CNEQ, -1), "Unknown opcode 'int_cneq' in opcode_to_type");
	EXPECT_DEATH (orva_opcode_to_type (OP_FLOAT_CNEQ, -1), "Unknown opcode 'float_cneq' in opcode_to_type");
}

TEST (IRMaps, ExceptionIdentifiers)
{
	// The position in this list is the identifier itself: IndexOutOfRangeException is 0 and
	// ArgumentException is 7.
	const char *names [] = { "IndexOutOfRangeException", "OverflowException", "ArithmeticException",
		"DivideByZeroException", "InvalidCastException", "NullReferenceException",
		"ArrayTypeMismatchException", "ArgumentException" };
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ (i, mini_exception_id_by_name (names [i]));
	EXPECT_DEATH (mini_exception_id_by_name ("StackOverflowException"),
	        "Unknown intrinsic exception StackOverflowException");
}

// One zeroed class, generic class and type for a single case. The tests join them by address, so
// the fixture has to live as long as its type is in use.
struct TypeFixture {
	OrvaClass klass{};
	OrvaGenericClass gclass{};
	OrvaType type{};
};

TEST (IRMaps, RegisterSizeTypes)
{
	OrvaType i8{};
	i8.type = ORVA_TYPE_I8;
	EXPECT_FALSE (orva_is_regsize_var (&i8));
	OrvaType i8_byref = i8;
	// byref wins over the element type: an I8 is too wide for one register, but a pointer to it
	// fits.
	i8_byref.byref = 1;
	EXPECT_TRUE (orva_is_regsize_var (&i8_byref));

	for (int t : { ORVA_TYPE_BOOLEAN, ORVA_TYPE_U2, ORVA_TYPE_I4, ORVA_TYPE_I, ORVA_TYPE_FNPTR, ORVA_TYPE_STRING,
	             ORVA_TYPE_OBJECT, ORVA_TYPE_SZARRAY, ORVA_TYPE_ARRAY }) {
		OrvaType ty{};
		ty.type = t;
		EXPECT_TRUE (orva_is_regsize_var (&ty)) << t;
	}
	// Type variables are refused here as well, next to the wide, floating-point and empty types.
	for (int t : { ORVA_TYPE_VOID, ORVA_TYPE_U8, ORVA_TYPE_R4, ORVA_TYPE_R8, ORVA_TYPE_TYPEDBYREF, ORVA_TYPE_VAR,
	             ORVA_TYPE_MVAR }) {
		OrvaType ty{};
		ty.type = t;
		EXPECT_FALSE (orva_is_regsize_var (&ty)) << t;
	}

	// An enumeration over byte counts as its base type.
	TypeFixture e;
	OrvaType u1{};
	u1.type = ORVA_TYPE_U1;
	e.klass.valuetype = 1;
	e.klass.enumtype = 1;
	e.type.type = ORVA_TYPE_VALUETYPE;
	e.type.data.klass = &e.klass;
	enum_basetypes () [&e.klass] = &u1;
	EXPECT_TRUE (orva_is_regsize_var (&e.type));
	// A plain structure does not.
	TypeFixture s;
	s.klass.valuetype = 1;
	s.type.type = ORVA_TYPE_VALUETYPE;
	s.type.data.klass = &s.klass;
	EXPECT_FALSE (orva_is_regsize_var (&s.type));

	// Generic instances: a reference type yes, a value type no.
	TypeFixture ref, val;
	// An instance is judged by its container class. A zeroed class is a reference type and fits a
	// register; setting valuetype on the other one turns the answer around.
	ref.gclass.container_class = &ref.klass;
	ref.type.type = ORVA_TYPE_GENERICINST;
	ref.type.data.generic_class = &ref.gclass;
	EXPECT_TRUE (orva_is_regsize_var (&ref.type));
	val.klass.valuetype = 1;
	val.gclass.container_class = &val.klass;
	val.type.type = ORVA_TYPE_GENERICINST;
	val.type.data.generic_class = &val.gclass;
	EXPECT_FALSE (orva_is_regsize_var (&val.type));
}

// Flattens a list in link order. The data pointers hold packed numbers and not addresses, hence
// the cast through gsize before narrowing to 32 bits.
std::vector<guint32>
entries (OrvaegSList *l)
{
	std::vector<guint32> r;
	for (; l; l = l->next)
		r.push_back ((guint32) (gsize) l->data);
	return r;
}

TEST (IRMaps, OutArgumentRegistrationsKeepTheirOrder)
{
	IrCompile c;
	OrvaCallInst *call = (OrvaCallInst *) c.new_ins (OP_CALL);
	orva_call_inst_add_outarg_reg (c.cfg, call, 20, 1, ORVA_REG_INT);
	orva_call_inst_add_outarg_reg (c.cfg, call, 15, 2, ORVA_REG_INT);
	orva_call_inst_add_outarg_reg (c.cfg, call, 30, 0, ORVA_REG_DOUBLE);
	// The hard register goes in the top byte and the vreg below it, so vreg 20 in register 1
	// becomes 0x01000014. The order is that of registration, although 15 is smaller than 20.
	EXPECT_EQ ((std::vector<guint32>{ (1u << 24) | 20, (2u << 24) | 15 }), entries (call->out_int_reg_args));
	// The mask has one bit per hard register: registers 1 and 2 give 2 + 4 = 6. The floating-point
	// register 0 gives 1 in a mask of its own.
	EXPECT_EQ (0x6u, call->used_int_regs);
	EXPECT_EQ ((std::vector<guint32>{ 30 }), entries (call->out_fp_reg_args));
	EXPECT_EQ (0x1u, call->used_fp_regs);

	int a, b;
	orva_call_inst_add_outarg_vt (c.cfg, call, &a);
	orva_call_inst_add_outarg_vt (c.cfg, call, &b);
	ASSERT_NE (nullptr, call->outarg_vts);
	// Value-type arguments also keep the order in which they were added.
	EXPECT_EQ (&a, call->outarg_vts->data);
	EXPECT_EQ (&b, call->outarg_vts->next->data);
}

TEST (IRMapsDeathTest, OutArgumentRegisterChecks)
{
	IrCompile c;
	OrvaCallInst *call = (OrvaCallInst *) c.new_ins (OP_CALL);
	// Numbers below the bank size mean hard registers. Since 7 is refused as a vreg and 8 as a
	// hard register, the integer limit is exactly 8. Each death runs in a child process, so the
	// call stays unchanged for the next line.
	EXPECT_DEATH (orva_call_inst_add_outarg_reg (c.cfg, call, 7, 1, ORVA_REG_INT), "vreg >= ORVA_MAX_IREGS");
	EXPECT_DEATH (orva_call_inst_add_outarg_reg (c.cfg, call, 9, 8, ORVA_REG_INT), "hreg < ORVA_MAX_IREGS");
	EXPECT_DEATH (orva_call_inst_add_outarg_reg (c.cfg, call, 3, 1, ORVA_REG_DOUBLE), "vreg >= regbank_size \\[bank\\]");
	EXPECT_DEATH (orva_call_inst_add_outarg_reg (c.cfg, call, 9, 8, ORVA_REG_SIMD), "hreg < regbank_size \\[bank\\]");
}

} // namespace
