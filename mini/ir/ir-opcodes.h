/*
 * ir-opcodes.h: the IR opcode numbers, their names and generic operand kinds, and the small
 * opcode maps every pass shares (condition relation, compare width, exception identifiers,
 * immediate and absolute-address forms).
 *
 * IL and IR share one number space: 0 .. ORVA_CEE_LAST - 1 are the IL opcodes of
 * metadata/loader/opcode-table.h, OP_LOAD (= ORVA_CEE_LAST) .. OP_SET_SP the IR opcodes of
 * mini/ir/ir-opcode-table.h, OP_LAST one past the last.
 */
#ifndef ORVA_MINI_IR_OPCODES_H
#define ORVA_MINI_IR_OPCODES_H

#include "metadata/loader/opcodes.h"
#include "metadata/types/type-records.h"

typedef enum {
	OP_START = ORVA_CEE_LAST - 1,
#define ORVA_IROP(e, name, d, s1, s2, s3) e,
#include "mini/ir/ir-opcode-table.h"
#undef ORVA_IROP
	OP_LAST,
	/* The conversion the front end reaches as conv.ovf.u of a double; its printed name is the
	 * historical "float_conv_to_ovd_u". */
	OP_FLOAT_CONV_TO_OVF_U = OP_FLOAT_CONV_TO_OVD_U
} OrvaIROpcode;

/* Number of IR opcodes; tables indexed by IR opcode use index opcode - OP_LOAD. */
#define ORVA_IR_OPCODE_COUNT (OP_LAST - OP_LOAD)

/* Columns of an operand spec (ins_info) and of a machine-description entry (x86_desc). */
enum {
	ORVA_INST_DEST = 0,
	ORVA_INST_SRC1 = 1,
	ORVA_INST_SRC2 = 2,
	ORVA_INST_SRC3 = 3,
	ORVA_INST_LEN = 4,
	ORVA_INST_CLOB = 5,
	ORVA_INST_MAX = 6
};

#define ORVA_MAX_SRC_REGS 3

/* Four letters per IR opcode: destination, source 1, source 2, source 3 (' ' = none). */
inline constexpr char ins_info [ORVA_IR_OPCODE_COUNT * 4] = {
#define ORVA_IROP(e, name, d, s1, s2, s3) d, s1, s2, s3,
#include "mini/ir/ir-opcode-table.h"
#undef ORVA_IROP
};

namespace orva_ir_detail {
constexpr gint8
sreg_count (char s1, char s2, char s3)
{
	return s3 != ' ' ? 3 : s2 != ' ' ? 2 :
	        s1 != ' '                ? 1 :
	                                   0;
}
}

/* Number of source registers of each IR opcode, derived from ins_info. */
inline constexpr gint8 ins_sreg_counts [ORVA_IR_OPCODE_COUNT] = {
#define ORVA_IROP(e, name, d, s1, s2, s3) orva_ir_detail::sreg_count (s1, s2, s3),
#include "mini/ir/ir-opcode-table.h"
#undef ORVA_IROP
};

/* The operand spec of an IR opcode (four letters, not NUL-terminated). */
#define INS_INFO(op) (&ins_info [((op) -OP_LOAD) * 4])
#define ORVA_INST_NUM_SRCS(op) (ins_sreg_counts [(op) -OP_LOAD])

/* Ranges and distances the passes and the front end compute with. */
static_assert (OP_LOAD == 313 && OP_SET_SP == 1046 && OP_X86_REM_UN_WIDE == 1049 && OP_X86_STOREI4_MEMINDEX_IMM == 1052 && OP_X86_FP_ARITH_MEMINDEX == 1054 && OP_LAST == 1055, "IR opcode numbering");
static_assert (ORVA_IR_OPCODE_COUNT == 742, "IR opcode count");
static_assert (OP_VOIDCALL == 343 && OP_VCALL2_MEMBASE == 360, "call opcode range");
static_assert (OP_STORE_MEMBASE_REG == 378 && OP_STOREV_MEMBASE == 394, "store opcode range");
static_assert (OP_LOAD_MEMBASE == 395 && OP_LOADV_MEMBASE == 407, "load opcode range");
static_assert (OP_LONG_BEQ == 559 && OP_LONG_BLT_UN == 568, "64-bit branch range");
static_assert (OP_INT_BEQ == 656 && OP_INT_BLT_UN == 665, "32-bit branch range");
static_assert (OP_FLOAT_BEQ == 666 && OP_FLOAT_BLT_UN == 675, "float branch range");
static_assert (OP_COND_EXC_EQ == 459 && OP_COND_EXC_IEQ == OP_COND_EXC_EQ + 14 &&
                OP_COND_EXC_INC == OP_COND_EXC_NC + 14,
        "conditional exceptions: plain and 32-bit forms in parallel");
static_assert (OP_CMOV_LEQ - OP_CMOV_IEQ == 10 && OP_CMOV_LLT_UN == OP_CMOV_ILT_UN + 10, "cmov families");
static_assert (OP_FLOAT_BEQ - OP_INT_BEQ == 10, "branch families");
static_assert (OP_ICOMPARE - OP_COMPARE == 4 && OP_ICOMPARE_IMM - OP_COMPARE_IMM == 4, "compare families");

/* The front end maps IL arithmetic to typed IR by adding a per-stack-type distance to the IL
 * opcode; every family below must stay in IL order. */
static_assert (ORVA_CEE_ADD + 485 == OP_INT_ADD && ORVA_CEE_SHR_UN + 485 == OP_INT_SHR_UN, "binops I4");
static_assert (ORVA_CEE_ADD + 399 == OP_LONG_ADD && ORVA_CEE_SHR_UN + 399 == OP_LONG_SHR_UN, "binops I8");
static_assert (ORVA_CEE_ADD + 588 == OP_FLOAT_ADD && ORVA_CEE_REM_UN + 588 == OP_FLOAT_REM_UN, "binops R8");
static_assert (ORVA_CEE_NEG + 485 == OP_INT_NEG && ORVA_CEE_CONV_U8 + 485 == OP_INT_CONV_TO_U8, "unops I4");
static_assert (ORVA_CEE_NEG + 399 == OP_LONG_NEG && ORVA_CEE_CONV_U8 + 399 == OP_LONG_CONV_TO_U8, "unops I8");
static_assert (ORVA_CEE_NEG + 582 == OP_FLOAT_NEG && ORVA_CEE_CONV_U8 + 582 == OP_FLOAT_CONV_TO_U8, "unops R8");
static_assert (ORVA_CEE_CONV_OVF_I1 + 440 == OP_INT_CONV_TO_OVF_I1 && ORVA_CEE_CONV_OVF_U8 + 440 == OP_INT_CONV_TO_OVF_U8, "ovf3 I4");
static_assert (ORVA_CEE_CONV_OVF_I1 + 352 == OP_LONG_CONV_TO_OVF_I1 && ORVA_CEE_CONV_OVF_U8 + 352 == OP_LONG_CONV_TO_OVF_U8, "ovf3 I8");
static_assert (ORVA_CEE_CONV_OVF_I1 + 535 == OP_FLOAT_CONV_TO_OVF_I1 && ORVA_CEE_CONV_OVF_U8 + 535 == OP_FLOAT_CONV_TO_OVF_U8, "ovf3 R8");
static_assert (ORVA_CEE_CONV_OVF_I1_UN + 479 == OP_INT_CONV_TO_OVF_I1_UN && ORVA_CEE_CONV_OVF_U_UN + 479 == OP_INT_CONV_TO_OVF_U_UN, "ovf2 I4");
static_assert (ORVA_CEE_CONV_OVF_I1_UN + 391 == OP_LONG_CONV_TO_OVF_I1_UN && ORVA_CEE_CONV_OVF_U_UN + 391 == OP_LONG_CONV_TO_OVF_U_UN, "ovf2 I8");
static_assert (ORVA_CEE_CONV_OVF_I1_UN + 574 == OP_FLOAT_CONV_TO_OVF_I1_UN && ORVA_CEE_CONV_OVF_U_UN + 574 == OP_FLOAT_CONV_TO_OVF_U_UN, "ovf2 R8");
static_assert (ORVA_CEE_CONV_U2 + 389 == OP_INT_CONV_TO_U2 && ORVA_CEE_SUB_OVF_UN + 389 == OP_INT_SUB_OVF_UN, "ovf I4");
static_assert (ORVA_CEE_CONV_U2 + 301 == OP_LONG_CONV_TO_U2 && ORVA_CEE_SUB_OVF_UN + 301 == OP_LONG_SUB_OVF_UN, "ovf I8");
static_assert (ORVA_CEE_CONV_U2 + 484 == OP_FLOAT_CONV_TO_U2 && ORVA_CEE_SUB_OVF_UN + 484 == OP_FLOAT_SUB_OVF_UN, "ovf R8");
static_assert (ORVA_CEE_CONV_OVF_U + 484 == OP_FLOAT_CONV_TO_OVF_U, "conv.ovf.u of a double");
static_assert (ORVA_CEE_BEQ + 597 == OP_INT_BEQ && ORVA_CEE_BLT_UN + 597 == OP_INT_BLT_UN, "beq I4");
static_assert (ORVA_CEE_BEQ + 500 == OP_LONG_BEQ && ORVA_CEE_BLT_UN + 500 == OP_LONG_BLT_UN, "beq I8");
static_assert (ORVA_CEE_BEQ + 607 == OP_FLOAT_BEQ && ORVA_CEE_BLT_UN + 607 == OP_FLOAT_BLT_UN, "beq R8");
static_assert (OP_CEQ + 192 == OP_INT_CEQ && OP_CLT_UN + 192 == OP_INT_CLT_UN, "ceq I4");
static_assert (OP_CEQ + 85 == OP_LONG_CEQ && OP_CLT_UN + 85 == OP_LONG_CLT_UN, "ceq I8");
static_assert (OP_CEQ + 268 == OP_FLOAT_CEQ && OP_CLT_UN + 268 == OP_FLOAT_CLT_UN, "ceq R8");

/* What a compare-and-branch, compare-and-set, conditional exception or conditional move tests. */
typedef enum {
	COND_EQ = 0,
	COND_NE = 1,
	COND_LE = 2,
	COND_GE = 3,
	COND_LT = 4,
	COND_GT = 5,
	COND_LE_UN = 6,
	COND_GE_UN = 7,
	COND_LT_UN = 8,
	COND_GT_UN = 9
} OrvaCondition;

/* Width of the comparison that feeds a conditional opcode. */
enum {
	CMP_TYPE_LONG = 0,
	CMP_TYPE_INT = 1,
	CMP_TYPE_FLOAT = 2
};

/* Built-in exceptions that generated code raises by number. */
enum {
	ORVA_EXC_INDEX_OUT_OF_RANGE = 0,
	ORVA_EXC_OVERFLOW = 1,
	ORVA_EXC_ARITHMETIC = 2,
	ORVA_EXC_DIVIDE_BY_ZERO = 3,
	ORVA_EXC_INVALID_CAST = 4,
	ORVA_EXC_NULL_REF = 5,
	ORVA_EXC_ARRAY_TYPE_MISMATCH = 6,
	ORVA_EXC_ARGUMENT = 7,
	ORVA_EXC_INTRINS_NUM = 8
};

ORVAEG_BEGIN_DECLS

/* Name of an IL or IR opcode; any other number ends the process. */
const char *orva_inst_name (int op);
/* Relation an opcode tests; stops on an opcode without one. */
OrvaCondition orva_opcode_to_cond (int opcode);
OrvaCondition orva_negate_cond (OrvaCondition cond);
/* The 32-bit integer branch taken when the condition holds. */
int orva_cond_to_int_branch (OrvaCondition cond);
/* CMP_TYPE_* of a conditional opcode; cmp_opcode is the compare feeding it. */
int orva_opcode_to_type (int opcode, int cmp_opcode);
/* Whether a value of the type fits one integer register. */
gboolean orva_is_regsize_var (OrvaType *t);
/* Identifier of a built-in exception class name (namespace System); stops on any other. */
int mini_exception_id_by_name (const char *name);
/* The register-immediate form of a register-register opcode, or -1; the _noemul form leaves
 * out the immediate forms the back end would emulate (none on this target, so both agree). */
int orva_op_to_op_imm (int opcode);
int orva_op_to_op_imm_noemul (int opcode);
/* The absolute-address form of a base-plus-offset load, or -1. */
int orva_load_membase_to_load_mem (int opcode);

ORVAEG_END_DECLS

#endif
