/* IR opcode names and the opcode maps shared by the passes; out-argument bookkeeping of calls. */
#include "mini/ir/ir-opcodes.h"

#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/generic-sets.h"
#include "mini/ir/compile-context.h"
#include "mini/ir/ir.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/native-types.h"

// Lookups that compiler passes and back ends make on IR opcodes, plus the recording of register
// arguments on a call instruction. A compare, branch, set, conditional move or conditional
// exception is split into a condition and an operand type, and the condition can then be negated
// or turned back into an integer branch. The tables and range tests are indexed by position, so
// they hold only while the opcode, condition and exception enumerations keep their order. Opcodes
// a map cannot handle either stop the compiler or, in the immediate and absolute-load maps, give
// -1.
static const char *const ir_opcode_names [ORVA_IR_OPCODE_COUNT] = {
#define ORVA_IROP(e, name, d, s1, s2, s3) name,
#include "mini/ir/ir-opcode-table.h"
#undef ORVA_IROP
};

// For each bank, numbers below the size are hard registers and numbers from it upward are virtual;
// the asserts on outgoing arguments rely on that border.
const int regbank_size [ORVA_NUM_REGBANKS] = { 8, 8, 8, 8, 8 };

const char *
orva_inst_name (int op)
{
	// The name table starts at OP_LOAD, so the index is the distance from it; lower opcodes get
	// their names from orva_opcode_name.
	if (op >= OP_LOAD && op < OP_LAST)
		return ir_opcode_names [op - OP_LOAD];
	if (op >= 0 && op < OP_LOAD)
		return orva_opcode_name (op);
	orvaeg_error ("unknown opcode name for %d", op);
}

// Drops the operand width and the kind of instruction, keeping only the relation and its
// signedness. Callers that also need the width ask orva_opcode_to_type.
OrvaCondition
orva_opcode_to_cond (int opcode)
{
	switch (opcode) {
	case OP_CEQ:
	case OP_COND_EXC_EQ:
	case OP_COND_EXC_IEQ:
	case OP_LONG_CEQ:
	case OP_LONG_BEQ:
	case OP_INT_CEQ:
	case OP_INT_BEQ:
	case OP_FLOAT_BEQ:
	case OP_FLOAT_CEQ:
	case OP_CMOV_IEQ:
	case OP_CMOV_LEQ:
		return COND_EQ;
	// Inequality has no signed and unsigned variants, so the _UN forms share COND_NE with the
	// plain ones.
	case OP_COND_EXC_NE_UN:
	case OP_COND_EXC_INE_UN:
	case OP_LONG_BNE_UN:
	case OP_INT_CNEQ:
	case OP_INT_BNE_UN:
	case OP_FLOAT_BNE_UN:
	case OP_FLOAT_CNEQ:
	case OP_CMOV_INE_UN:
	case OP_CMOV_LNE_UN:
		return COND_NE;
	case OP_LONG_BLE:
	case OP_INT_CLE:
	case OP_INT_BLE:
	case OP_FLOAT_BLE:
	case OP_FLOAT_CLE:
	case OP_CMOV_ILE:
	case OP_CMOV_LLE:
		return COND_LE;
	case OP_LONG_BGE:
	case OP_INT_CGE:
	case OP_INT_BGE:
	case OP_FLOAT_BGE:
	case OP_FLOAT_CGE:
	case OP_CMOV_IGE:
	case OP_CMOV_LGE:
		return COND_GE;
	case OP_CLT:
	case OP_COND_EXC_LT:
	case OP_COND_EXC_ILT:
	case OP_LONG_CLT:
	case OP_LONG_BLT:
	case OP_INT_CLT:
	case OP_INT_BLT:
	case OP_FLOAT_BLT:
	case OP_FLOAT_CLT:
	case OP_CMOV_ILT:
	case OP_CMOV_LLT:
		return COND_LT;
	case OP_CGT:
	case OP_COND_EXC_GT:
	case OP_COND_EXC_IGT:
	case OP_LONG_CGT:
	case OP_LONG_BGT:
	case OP_INT_CGT:
	case OP_INT_BGT:
	case OP_FLOAT_BGT:
	case OP_FLOAT_CGT:
	case OP_CMOV_IGT:
	case OP_CMOV_LGT:
		return COND_GT;
	case OP_COND_EXC_LE_UN:
	case OP_COND_EXC_ILE_UN:
	case OP_LONG_BLE_UN:
	case OP_INT_CLE_UN:
	case OP_INT_BLE_UN:
	case OP_FLOAT_BLE_UN:
	case OP_CMOV_ILE_UN:
	case OP_CMOV_LLE_UN:
		return COND_LE_UN;
	case OP_LONG_BGE_UN:
	case OP_INT_CGE_UN:
	case OP_INT_BGE_UN:
	case OP_FLOAT_BGE_UN:
	case OP_CMOV_IGE_UN:
	case OP_CMOV_LGE_UN:
		return COND_GE_UN;
	case OP_CLT_UN:
	case OP_COND_EXC_LT_UN:
	case OP_COND_EXC_ILT_UN:
	case OP_LONG_CLT_UN:
	case OP_LONG_BLT_UN:
	case OP_INT_CLT_UN:
	case OP_INT_BLT_UN:
	case OP_FLOAT_BLT_UN:
	case OP_FLOAT_CLT_UN:
	case OP_CMOV_ILT_UN:
	case OP_CMOV_LLT_UN:
		return COND_LT_UN;
	case OP_CGT_UN:
	case OP_COND_EXC_GT_UN:
	case OP_COND_EXC_IGT_UN:
	case OP_LONG_CGT_UN:
	case OP_LONG_BGT_UN:
	case OP_INT_CGT_UN:
	case OP_INT_BGT_UN:
	case OP_FLOAT_BGT_UN:
	case OP_FLOAT_CGT_UN:
	case OP_CMOV_IGT_UN:
	case OP_CMOV_LGT_UN:
		return COND_GT_UN;
	default:
		// Print and flush the name before the assertion, since an abort may discard buffered
		// output.
		printf ("%s\n", orva_inst_name (opcode));
		fflush (stdout);
		orvaeg_assert_not_reached ();
	}
}

OrvaCondition
orva_negate_cond (OrvaCondition cond)
{
	// Indexed by condition in the order EQ, NE, LE, GE, LT, GT, then the unsigned LE, GE, LT, GT.
	// Signedness is kept: COND_LE at index 2 gives COND_GT, and COND_LE_UN at index 6 gives
	// COND_GT_UN.
	static const OrvaCondition negated [10] = {
		COND_NE, COND_EQ, COND_GT, COND_LT, COND_GE, COND_LE,
		COND_GT_UN, COND_LT_UN, COND_GE_UN, COND_LE_UN
	};
	// The unsigned cast turns negative values into large ones, so one comparison rejects both ends
	// of the range.
	if ((unsigned) cond >= 10)
		orvaeg_assert_not_reached ();
	return negated [cond];
}

int
orva_cond_to_int_branch (OrvaCondition cond)
{
	// Must follow the same condition order as the negation table; index 2, for example, is
	// OP_INT_BLE.
	static const int ops [10] = { OP_INT_BEQ, OP_INT_BNE_UN, OP_INT_BLE, OP_INT_BGE, OP_INT_BLT, OP_INT_BGT,
		OP_INT_BLE_UN, OP_INT_BGE_UN, OP_INT_BLT_UN, OP_INT_BGT_UN };
	if ((unsigned) cond >= 10)
		orvaeg_assert_not_reached ();
	return ops [cond];
}

// Tests ranges rather than single opcodes, so each family must stay contiguous in the opcode
// table, with the named first and last members at its ends.
int
orva_opcode_to_type (int opcode, int cmp_opcode)
{
	if ((opcode >= OP_CEQ && opcode <= OP_CLT_UN) ||
	        (opcode >= OP_LONG_CEQ && opcode <= OP_LONG_CLT_UN) ||
	        (opcode >= OP_LONG_BEQ && opcode <= OP_LONG_BLT_UN))
		return CMP_TYPE_LONG;
	if ((opcode >= OP_COND_EXC_IEQ && opcode <= OP_COND_EXC_ILT_UN) ||
	        (opcode >= OP_INT_CEQ && opcode <= OP_INT_CLT_UN) ||
	        (opcode >= OP_INT_BEQ && opcode <= OP_INT_BLT_UN))
		return CMP_TYPE_INT;
	if ((opcode >= OP_FLOAT_BEQ && opcode <= OP_FLOAT_BLT_UN) ||
	        (opcode >= OP_FLOAT_CEQ && opcode <= OP_FLOAT_CLT_UN))
		return CMP_TYPE_FLOAT;
	// These exception opcodes carry no width of their own, so it comes from the compare that set
	// the flags: OP_ICOMPARE or its immediate form means int, any other compare means long. Only
	// this case reads cmp_opcode.
	if (opcode >= OP_COND_EXC_EQ && opcode <= OP_COND_EXC_LT_UN)
		return cmp_opcode == OP_ICOMPARE || cmp_opcode == OP_ICOMPARE_IMM ? CMP_TYPE_INT : CMP_TYPE_LONG;
	orvaeg_error ("Unknown opcode '%s' in opcode_to_type", orva_inst_name (opcode));
}

/* Enumerations (plain or generic instances) reduced to their base type. */
static OrvaType *
underlying_type (OrvaType *t)
{
	if (t->type == ORVA_TYPE_VALUETYPE && t->data.klass->enumtype)
		return orva_class_enum_basetype (t->data.klass);
	if (t->type == ORVA_TYPE_GENERICINST && t->data.generic_class->container_class->enumtype)
		return orva_class_enum_basetype (t->data.generic_class->container_class);
	return t;
}

gboolean
orva_is_regsize_var (OrvaType *t)
{
	// A byref is a pointer whatever it refers to, so it is settled before the type is looked at.
	if (t->byref)
		return TRUE;
	// Replace native types first, then reduce enumerations, so that an enum based on I2 is judged
	// as I2.
	t = underlying_type (mini_native_type_replace_type (t));
	switch (t->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2:
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
	case ORVA_TYPE_PTR:
	case ORVA_TYPE_FNPTR:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_ARRAY:
	case ORVA_TYPE_SZARRAY:
		return TRUE;
	// Enum instances were already reduced, so a value type here is a real struct and is refused,
	// while a reference type is just a pointer.
	case ORVA_TYPE_GENERICINST:
		return !t->data.generic_class->container_class->valuetype;
	default:
		return FALSE;
	}
}

// The position of a name is its exception id, so the order must match the id enumeration. Every
// slot must be filled, because the lookup passes each one to strcmp.
static const char *const exception_names [ORVA_EXC_INTRINS_NUM] = {
	"IndexOutOfRangeException",
	"OverflowException",
	"ArithmeticException",
	"DivideByZeroException",
	"InvalidCastException",
	"NullReferenceException",
	"ArrayTypeMismatchException",
	"ArgumentException"
};

int
mini_exception_id_by_name (const char *name)
{
	for (int i = 0; i < ORVA_EXC_INTRINS_NUM; ++i)
		if (strcmp (exception_names [i], name) == 0)
			return i;
	orvaeg_error ("Unknown intrinsic exception %s\n", name);
}

// Gives the form of an opcode that takes a constant in place of a register operand, or -1 if there
// is none; callers must test for -1 before storing the result.
int
orva_op_to_op_imm_noemul (int opcode)
{
	switch (opcode) {
	case OP_COMPARE: return OP_COMPARE_IMM;
	case OP_LCOMPARE: return OP_LCOMPARE_IMM;
	case OP_ICOMPARE: return OP_ICOMPARE_IMM;
	case OP_LOCALLOC: return OP_LOCALLOC_IMM;
	// For calls through a register, the counterpart is the direct call, which needs no target
	// register.
	case OP_VOIDCALL_REG: return OP_VOIDCALL;
	case OP_CALL_REG: return OP_CALL;
	case OP_FCALL_REG: return OP_FCALL;
	case OP_LCALL_REG: return OP_LCALL;
	case OP_STORE_MEMBASE_REG: return OP_STORE_MEMBASE_IMM;
	case OP_STOREI1_MEMBASE_REG: return OP_STOREI1_MEMBASE_IMM;
	case OP_STOREI2_MEMBASE_REG: return OP_STOREI2_MEMBASE_IMM;
	case OP_STOREI4_MEMBASE_REG: return OP_STOREI4_MEMBASE_IMM;
	case OP_LONG_ADD: return OP_LONG_ADD_IMM;
	case OP_LONG_SUB: return OP_LONG_SUB_IMM;
	case OP_LONG_AND: return OP_LONG_AND_IMM;
	case OP_LONG_OR: return OP_LONG_OR_IMM;
	case OP_LONG_XOR: return OP_LONG_XOR_IMM;
	case OP_LONG_SHL: return OP_LONG_SHL_IMM;
	case OP_LONG_SHR: return OP_LONG_SHR_IMM;
	case OP_LONG_SHR_UN: return OP_LONG_SHR_UN_IMM;
	case OP_X86_COMPARE_MEMBASE_REG: return OP_X86_COMPARE_MEMBASE_IMM;
	case OP_X86_PUSH: return OP_X86_PUSH_IMM;
	default:
		break;
	}
	// Integer arithmetic is mapped by offset: the opcode two places after OP_INT_ADD becomes the
	// one two places after OP_INT_ADD_IMM. Both runs must therefore list the same operations in
	// the same order.
	if (opcode >= OP_INT_ADD && opcode <= OP_INT_SHR_UN)
		return opcode - OP_INT_ADD + OP_INT_ADD_IMM;
	return -1;
}

/* No opcode of this target has an emulated immediate form, so both maps agree. */
int
orva_op_to_op_imm (int opcode)
{
	return orva_op_to_op_imm_noemul (opcode);
}

// Maps a base-plus-offset load to the absolute-address load of the same width and extension, or -1
// when there is none.
int
orva_load_membase_to_load_mem (int opcode)
{
	switch (opcode) {
	case OP_LOAD_MEMBASE: return OP_LOAD_MEM;
	case OP_LOADU1_MEMBASE: return OP_LOADU1_MEM;
	case OP_LOADU2_MEMBASE: return OP_LOADU2_MEM;
	case OP_LOADI4_MEMBASE: return OP_LOADI4_MEM;
	case OP_LOADU4_MEMBASE: return OP_LOADU4_MEM;
	default: return -1;
	}
}

/* Appends at the tail so that the lists keep the order of registration; cells come from the
 * compile pool and die with it. */
static OrvaegSList *
pool_slist_append (OrvaMemPool *pool, OrvaegSList *list, gpointer data)
{
	// Zeroed memory leaves next null, so the new cell already ends the list.
	OrvaegSList *cell = (OrvaegSList *) orva_mempool_alloc0 (pool, sizeof (OrvaegSList));
	cell->data = data;
	// The first append creates the head, so callers must store the returned pointer back.
	if (!list)
		return cell;
	OrvaegSList *last = list;
	while (last->next)
		last = last->next;
	last->next = cell;
	return list;
}

void
orva_call_inst_add_outarg_reg (OrvaCompile *cfg, OrvaCallInst *call, int vreg, int hreg, int bank)
{
	// Packs the pair into one word, hard register in the top 8 bits and virtual register in the
	// low 24: hreg 2 with vreg 70 gives 0x02000046. A vreg must stay below 1 << 24 or it would run
	// into the hreg bits.
	guint32 entry = ((guint32) hreg << 24) | (guint32) vreg;
	if (bank == ORVA_REG_INT) {
		orvaeg_assert (vreg >= ORVA_MAX_IREGS);
		orvaeg_assert (hreg < ORVA_MAX_IREGS);
		// The mask has one bit per hard register, so hreg 2 sets 4.
		call->used_int_regs |= 1u << hreg;
		// The list's data pointer holds the packed number itself, not an address, and must never
		// be dereferenced.
		call->out_int_reg_args = pool_slist_append (cfg->mempool, call->out_int_reg_args,
		        (gpointer) (gsize) entry);
	} else {
		// Every bank other than the integer one lands in the fp mask and list, and the entry does
		// not record which bank it was.
		orvaeg_assert (vreg >= regbank_size [bank]);
		orvaeg_assert (hreg < regbank_size [bank]);
		call->used_fp_regs |= 1u << hreg;
		call->out_fp_reg_args = pool_slist_append (cfg->mempool, call->out_fp_reg_args,
		        (gpointer) (gsize) entry);
	}
}

void
orva_call_inst_add_outarg_vt (OrvaCompile *cfg, OrvaCallInst *call, gpointer arg)
{
	// Only the pointer is stored, so arg must stay valid for as long as the call's list is used.
	call->outarg_vts = pool_slist_append (cfg->mempool, call->outarg_vts, arg);
}
