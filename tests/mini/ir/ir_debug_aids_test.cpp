// Typing evaluation-stack values, loads of variables as the IL would write them, and the print
// of a whole method.
#include <gtest/gtest.h>

#include <string>

#include "metadata/loader/opcodes.h"
#include "metadata/types/class-internals.h"
#include "mini/front-end/method-to-ir-calls.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/stack-slots.h"
#include "mini/ir/jit-core.h"
#include "tests/mini/translator_harness.h"

namespace {

// Checks the helper that types a stack value, the one that builds a variable load, the
// whole-method printer and the test for classes directly below the array class. The first two walk
// tables whose rows pair an input with the expected type or opcode. The expected types live inside
// shared class records, so the tests set those up with harness_init_classes before reading
// orva_defaults.
TEST (StackTypes, TypeOfEachStackValue)
{
	harness_init_classes ();
	OrvaClass *ref = harness_class ("Aids", "Ref", false);
	OrvaClass *val = harness_class ("Aids", "Val", true);
	struct {
		const char *name;
		int stack_type;
		OrvaClass *klass;
		OrvaType *want;
	} cases [] = {
		{ "int32", STACK_I4, nullptr, &orva_defaults.int32_class->byval_arg },
		{ "int64", STACK_I8, nullptr, &orva_defaults.int64_class->byval_arg },
		{ "native int", STACK_PTR, nullptr, &orva_defaults.int_class->byval_arg },
		{ "double", STACK_R8, nullptr, &orva_defaults.double_class->byval_arg },
		{ "a managed pointer to its class", STACK_MP, ref, &ref->this_arg },
		{ "a managed pointer to nothing known", STACK_MP, nullptr, &orva_defaults.object_class->this_arg },
		{ "an object of a known class", STACK_OBJ, ref, &ref->byval_arg },
		{ "an object whose class is a value type (boxed)", STACK_OBJ, val, &orva_defaults.object_class->byval_arg },
		{ "an object of no known class", STACK_OBJ, nullptr, &orva_defaults.object_class->byval_arg },
		{ "a value type", STACK_VTYPE, val, &val->byval_arg },
	};
	for (auto &c : cases) {
		// Only the stack kind and the class are filled in. Types are compared by address, so the
		// helper has to return the very type embedded in the class record, not an equal copy.
		OrvaInst ins = {};
		ins.type = (guint8) c.stack_type;
		ins.klass = c.klass;
		EXPECT_EQ (c.want, orva_type_from_stack_type (&ins)) << c.name;
	}
}

TEST (StackTypes, VariableLoadsAreTheIlLoadsOfTheirTypes)
{
	IrCompile ir;
	harness_init_classes ();
	OrvaCompile *cfg = ir.cfg;
	OrvaClass *val = harness_class ("Aids", "Val2", true);
	struct {
		OrvaType *type;
		int opcode;
		int stack_type;
	} cases [] = {
		{ harness_type (ORVA_TYPE_I1), ORVA_CEE_LDIND_I1, STACK_I4 },
		{ harness_type (ORVA_TYPE_U2), ORVA_CEE_LDIND_U2, STACK_I4 },
		{ harness_type (ORVA_TYPE_I8), ORVA_CEE_LDIND_I8, STACK_I8 },
		{ harness_type (ORVA_TYPE_R8), ORVA_CEE_LDIND_R8, STACK_R8 },
		{ harness_type (ORVA_TYPE_STRING), ORVA_CEE_LDIND_REF, STACK_OBJ },
		{ &val->byval_arg, ORVA_CEE_LDOBJ, STACK_VTYPE },
	};
	for (auto &c : cases) {
		OrvaInst *var = orva_compile_create_var (cfg, c.type, OP_LOCAL);
		OrvaInst dest;
		// The filler makes leftovers visible: next and flags can be zero below only if the call
		// wrote them.
		memset (&dest, 0x5a, sizeof (dest));
		orva_compile_make_var_load (cfg, &dest, var->inst_c0);
		SCOPED_TRACE (c.type->type);
		EXPECT_EQ (var, dest.inst_i0);
		EXPECT_EQ (c.opcode, dest.opcode);
		EXPECT_EQ (c.stack_type, dest.type);
		// everything else was cleared
		EXPECT_EQ (nullptr, dest.next);
		EXPECT_EQ (0, dest.flags);
	}
}

TEST (PrintCode, EveryBlockInLayoutOrderUnderTheTitle)
{
	IrCompile ir;
	// The numbering skips 1, so the titles must carry the block numbers 0 and 2, not positions 0
	// and 1.
	ir.parse ("BB0: -> BB2\niconst R8 <- [1]\nbr [B2]\nBB2:\nmove R9 <- R8\n");
	testing::internal::CaptureStdout ();
	orva_print_code (ir.cfg, "AFTER SOMETHING");
	std::string out = testing::internal::GetCapturedStdout ();
	size_t first = out.find ("AFTER SOMETHING 0:"), second = out.find ("AFTER SOMETHING 2:");
	ASSERT_NE (std::string::npos, first) << out;
	ASSERT_NE (std::string::npos, second) << out;
	EXPECT_LT (first, second);
	// iconst sits in block 0 and move in block 2, so the second title has to fall between them.
	EXPECT_LT (out.find ("iconst"), second) << out;
	EXPECT_GT (out.find ("move"), second) << out;
}

TEST (ArrayClasses, OnlyClassesDerivedFromArrayDirectly)
{
	harness_init_classes ();
	// the harness may have no System.Array: stand one in for this test only
	OrvaClass *saved = orva_defaults.array_class;
	OrvaClass array_stub = {};
	if (!saved)
		orva_defaults.array_class = &array_stub;
	OrvaClass fake_array = {};
	// Only the parent link is set. fake_array is one step below the array class and counts, while
	// grandchild is two steps below and does not.
	fake_array.parent = orva_defaults.array_class;
	OrvaClass grandchild = {};
	grandchild.parent = &fake_array;
	EXPECT_TRUE (mini_class_is_system_array (&fake_array));
	EXPECT_FALSE (mini_class_is_system_array (&grandchild));
	EXPECT_FALSE (mini_class_is_system_array (orva_defaults.object_class));
	EXPECT_FALSE (mini_class_is_system_array (nullptr));
	// orva_defaults outlives this test and array_stub does not, so the old value goes back, null
	// included. The checks above are EXPECT and not ASSERT, which means a failing one still
	// reaches this line.
	orva_defaults.array_class = saved;
}

} // namespace
