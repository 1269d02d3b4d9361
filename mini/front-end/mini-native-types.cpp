/*
 * mini-native-types.cpp: the platform binding's word-sized structs nint, nuint and nfloat as
 * primitive values. Their uses as value types become native int or float32, and their
 * operators, conversions and constructors become single IR instructions instead of calls.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/ir/native-types.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/front-end/method-to-ir-arrays.h"

// Picks an operator, conversion or constructor of the three structs by method name and emits IR
// for it into the current block. The entry point at the end chooses a row of type_info from the
// declaring class; emit_intrinsics then tries conversions, the constructor, and the binary, unary
// and comparison tables in turn, using the row's op_index as the column in each table. A NULL
// result means no replacement was emitted. Conversions pass through emit_widen or emit_narrow,
// which take opcodes and stack types from the same row.
struct NativeTypeInfo {
	gint16 op_index;
	gint16 big_stack_type;
	gint16 small_stack_type;
	gint16 stack_type;
	gint16 conv_4_to_8;
	gint16 conv_8_to_4;
	gint16 move;
	gint16 inc_op;
	gint16 dec_op;
	gint16 store_op;
	gint16 compare_op;
};

// A row's position must equal its op_index, because the entry point picks rows by position while
// the operator tables are read by op_index: 0 for nint, 1 for nuint, 2 for nfloat.
static const NativeTypeInfo type_info [] = {
	{ 0, STACK_I8, STACK_I4, STACK_PTR, OP_INT_CONV_TO_I8, OP_LONG_CONV_TO_I4, OP_MOVE, OP_INT_ADD_IMM, OP_INT_SUB_IMM,
	        OP_STORE_MEMBASE_REG, OP_ICOMPARE },
	{ 1, STACK_I8, STACK_I4, STACK_PTR, OP_INT_CONV_TO_U8, OP_LONG_CONV_TO_U4, OP_MOVE, OP_INT_ADD_IMM, OP_INT_SUB_IMM,
	        OP_STORE_MEMBASE_REG, OP_ICOMPARE },
	/* float64 is 8 bytes like the 64-bit integers: narrowing to nfloat rounds to float32 and
	 * widening copies the rounded value, so (double)(nfloat)1e300 is infinity as it is on the
	 * device. */
	{ 2, STACK_R8, STACK_R8, STACK_R8, OP_FMOVE, OP_FLOAT_CONV_TO_R4, OP_FMOVE, 0, 0,
	        OP_STORER4_MEMBASE_REG, 0 },
};

struct NativeOpEntry {
	const char *op_name;
	// Columns follow op_index; 0 marks an operator the type has no opcode for, and the fourth
	// column has no row in type_info.
	gint16 op_table [4];
};

// nint and nuint differ only where signedness changes the result: division, remainder and right
// shift. The bitwise and shift rows hold 0 for nfloat, so those names yield no intrinsic.
static const NativeOpEntry int_binop [] = {
	{ "op_Addition", { OP_INT_ADD, OP_INT_ADD, OP_FLOAT_ADD, 0 } },
	{ "op_Subtraction", { OP_INT_SUB, OP_INT_SUB, OP_FLOAT_SUB, 0 } },
	{ "op_Multiply", { OP_INT_MUL, OP_INT_MUL, OP_FLOAT_MUL, 0 } },
	{ "op_Division", { OP_INT_DIV, OP_INT_DIV_UN, OP_FLOAT_DIV, 0 } },
	{ "op_Modulus", { OP_INT_REM, OP_INT_REM_UN, OP_FLOAT_REM, 0 } },
	{ "op_BitwiseAnd", { OP_INT_AND, OP_INT_AND, 0, 0 } },
	{ "op_BitwiseOr", { OP_INT_OR, OP_INT_OR, 0, 0 } },
	{ "op_ExclusiveOr", { OP_INT_XOR, OP_INT_XOR, 0, 0 } },
	{ "op_LeftShift", { OP_INT_SHL, OP_INT_SHL, 0, 0 } },
	{ "op_RightShift", { OP_INT_SHR, OP_INT_SHR_UN, 0, 0 } },
};

static const NativeOpEntry int_unnop [] = {
	{ "op_UnaryPlus", { OP_MOVE, OP_MOVE, OP_FMOVE, 0 } },
	{ "op_UnaryNegation", { OP_INT_NEG, OP_INT_NEG, OP_FLOAT_NEG, 0 } },
	{ "op_OnesComplement", { OP_INT_NOT, OP_INT_NOT, OP_FLOAT_NOT, 0 } },
};

// Equality is the same for both integer types, but the four ordering rows need unsigned opcodes
// for nuint: 0xFFFFFFFF is greater than 1 there and less than 1 for nint.
static const NativeOpEntry int_cmpop [] = {
	{ "op_Inequality", { OP_INT_CNEQ, OP_INT_CNEQ, OP_FLOAT_CNEQ, 0 } },
	{ "op_Equality", { OP_INT_CEQ, OP_INT_CEQ, OP_FLOAT_CEQ, 0 } },
	{ "op_GreaterThan", { OP_INT_CGT, OP_INT_CGT_UN, OP_FLOAT_CGT, 0 } },
	{ "op_GreaterThanOrEqual", { OP_INT_CGE, OP_INT_CGE_UN, OP_FLOAT_CGE, 0 } },
	{ "op_LessThan", { OP_INT_CLT, OP_INT_CLT_UN, OP_FLOAT_CLT, 0 } },
	{ "op_LessThanOrEqual", { OP_INT_CLE, OP_INT_CLE_UN, OP_FLOAT_CLE, 0 } },
};

static OrvaInst *
emit_conv (OrvaCompile *cfg, int opcode, int stack_type, int sreg)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	ins->sreg1 = sreg;
	ins->type = (OrvaStackType) stack_type;
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) stack_type);
	inst_append (cfg->cbb, ins);
	// Decomposition may replace the instruction, so callers must use the returned one and not the
	// one appended here.
	return orva_decompose_opcode (cfg, ins);
}

// The row decides how the upper half is filled, whatever the target's own signedness: 0xFFFFFFFF
// widens to -1 from nint and to 4294967295 from nuint.
static OrvaInst *
emit_widen (OrvaCompile *cfg, const NativeTypeInfo *info, int sreg)
{
	return emit_conv (cfg, info->conv_4_to_8, info->big_stack_type, sreg);
}

static OrvaInst *
emit_narrow (OrvaCompile *cfg, const NativeTypeInfo *info, int sreg)
{
	return emit_conv (cfg, info->conv_8_to_4, info->small_stack_type, sreg);
}

/* The byte size of a conversion's side, or 0 when the side is not one the row converts. */
static int
conversion_side_size (const NativeTypeInfo *info, OrvaType *t)
{
	// A by-ref side is an address, not a number, so it must not match on the type it points to.
	if (t->byref)
		return 0;
	// big_stack_type tells the integer rows from the float row; a mix such as nint to double gets
	// size 0 and is refused by the caller.
	if (info->big_stack_type == STACK_I8) {
		switch (t->type) {
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
			return 4;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			return 8;
		case ORVA_TYPE_VALUETYPE:
			return orva_class_is_magic_int (t->data.klass) ? 4 : 0;
		default:
			return 0;
		}
	}
	if (info->big_stack_type == STACK_R8) {
		switch (t->type) {
		case ORVA_TYPE_R4:
			return 4;
		case ORVA_TYPE_R8:
			return 8;
		case ORVA_TYPE_VALUETYPE:
			return orva_class_is_magic_float (t->data.klass) ? 4 : 0;
		default:
			return 0;
		}
	}
	orvaeg_assert_not_reached ();
	return 0;
}

static OrvaInst *
emit_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args,
        const NativeTypeInfo *info)
{
	const char *name = cmethod->name;

	if (!strcmp (name, "op_Implicit") || !strcmp (name, "op_Explicit")) {
		if (fsig->param_count != 1)
			return NULL;
		int from = conversion_side_size (info, fsig->params [0]);
		int to = conversion_side_size (info, fsig->ret);
		if (!from || !to)
			return NULL;
		// Equal sizes need no instruction: nint to uint keeps its 32 bits, so the argument itself
		// is the result.
		if (from == to)
			return args [0];
		if (from < to)
			return emit_widen (cfg, info, args [0]->dreg);
		return emit_narrow (cfg, info, args [0]->dreg);
	}

	if (!strcmp (name, ".ctor")) {
		if (fsig->param_count != 1 || !fsig->hasthis)
			return NULL;
		// args [0] is the address of the struct being constructed, so the only parameter is args
		// [1].
		OrvaInst *value = args [1];
		// By-ref parameters are mapped to 0 so that a pointer to a long is not narrowed as if it
		// were the long.
		int ptype = fsig->params [0]->byref ? 0 : fsig->params [0]->type;
		if (ptype == ORVA_TYPE_I8 || ptype == ORVA_TYPE_U8)
			value = emit_narrow (cfg, info, value->dreg);
		OrvaInst *addr = args [0];
		if (addr->opcode == OP_LDADDR) {
			/* A constructor on a local: the local stays a register. */
			OrvaInst *var = (OrvaInst *) addr->inst_p0;
			// The address instruction is turned into a no-op, since leaving it would keep the
			// variable's address taken although the value now goes straight to its register.
			addr->opcode = OP_NOP;
			addr->dreg = addr->sreg1 = addr->sreg2 = addr->sreg3 = -1;
			OrvaInst *move = emit_unop (cfg, info->move, var->dreg, value->dreg);
			cfg->has_indirection = 1;
			return move;
		}
		// Any other receiver is a real address, and the struct's only field is written at offset 0
		// with the row's store width.
		return emit_store_membase (cfg, info->store_op, addr->dreg, 0, value->dreg);
	}

	if (!strcmp (name, "op_Increment") || !strcmp (name, "op_Decrement"))
		return NULL;

	for (const NativeOpEntry &e : int_binop) {
		if (strcmp (e.op_name, name))
			continue;
		// The lookup ends at the first name match, so a missing opcode or an unexpected parameter
		// count returns NULL at once.
		int op = e.op_table [info->op_index];
		if (!op || fsig->param_count != 2)
			return NULL;
		OrvaInst *ins = inst_new (cfg, op);
		ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) info->stack_type);
		ins->sreg1 = args [0]->dreg;
		ins->sreg2 = args [1]->dreg;
		ins->type = (OrvaStackType) info->stack_type;
		inst_append (cfg->cbb, ins);
		return orva_decompose_opcode (cfg, ins);
	}

	for (const NativeOpEntry &e : int_unnop) {
		if (strcmp (e.op_name, name))
			continue;
		int op = e.op_table [info->op_index];
		orvaeg_assert (op);
		if (fsig->param_count != 1)
			return NULL;
		OrvaInst *ins = inst_new (cfg, op);
		ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) info->stack_type);
		ins->sreg1 = args [0]->dreg;
		ins->type = (OrvaStackType) info->stack_type;
		inst_append (cfg->cbb, ins);
		return ins;
	}

	for (const NativeOpEntry &e : int_cmpop) {
		if (strcmp (e.op_name, name))
			continue;
		int op = e.op_table [info->op_index];
		orvaeg_assert (op);
		if (fsig->param_count != 2)
			return NULL;
		// Integer comparisons take two instructions: a compare without a result register, then the
		// opcode that turns its outcome into 0 or 1. They must stay adjacent, as the second names
		// no operands.
		if (info->compare_op) {
			OrvaInst *cmp = inst_new (cfg, info->compare_op);
			cmp->sreg1 = args [0]->dreg;
			cmp->sreg2 = args [1]->dreg;
			inst_append (cfg->cbb, cmp);
			OrvaInst *ins = inst_new (cfg, op);
			ins->type = STACK_I4;
			ins->dreg = orva_alloc_ireg (cfg);
			inst_append (cfg->cbb, ins);
			return ins;
		}
		// Without a compare_op the float opcode reads both operands itself and yields an int32.
		OrvaInst *ins = inst_new (cfg, op);
		ins->type = STACK_I4;
		ins->dreg = orva_alloc_ireg (cfg);
		ins->sreg1 = args [0]->dreg;
		ins->sreg2 = args [1]->dreg;
		inst_append (cfg->cbb, ins);
		return ins;
	}

	return NULL;
}

extern "C" OrvaInst *
orva_emit_native_types_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args)
{
	OrvaClass *klass = cmethod->klass;
	// For an integer class, the name nint selects row 0 and every other name row 1.
	if (orva_class_is_magic_int (klass))
		return emit_intrinsics (cfg, cmethod, fsig, args, &type_info [strcmp (klass->name, "nint") ? 1 : 0]);
	if (orva_class_is_magic_float (klass))
		return emit_intrinsics (cfg, cmethod, fsig, args, &type_info [2]);
	return NULL;
}
