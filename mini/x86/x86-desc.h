/*
 * x86-desc.h: the x86 machine description (register classes, clobbers and the maximum code
 * length of every IR opcode that reaches the allocator and the emitter) and the condition
 * tables that turn a condition into a Jcc, SETcc or CMOVcc opcode byte.
 */
#ifndef ORVA_MINI_X86_DESC_H
#define ORVA_MINI_X86_DESC_H

#include <array>

#include "mini/ir/ir-opcodes.h"

/* Entries of x86_desc: entry 0 (all zero) stands for an opcode without description. */
#define ORVA_X86_DESC_ENTRIES 518

/* Six bytes per entry: destination, source 1, source 2, source 3 class letters, maximum
 * length, clobber character (0 = none). */
extern const std::array<char, ORVA_X86_DESC_ENTRIES * ORVA_INST_MAX> x86_desc;
/* Per IR opcode (index opcode - OP_LOAD): byte offset of its entry in x86_desc, 0 for none. */
extern const std::array<guint16, ORVA_IR_OPCODE_COUNT> x86_desc_idx;

/* The machine-description entry of an IR opcode (entry 0 when it has none). */
static inline const char *
ins_get_spec (int op)
{
	return &x86_desc [x86_desc_idx [op - OP_LOAD]];
}

static inline gboolean
orva_x86_has_desc (int op)
{
	return x86_desc_idx [op - OP_LOAD] != 0;
}

/* Maximum number of bytes the emitter may produce for the opcode. */
static inline int
orva_x86_max_len (int op)
{
	return (guint8) ins_get_spec (op) [ORVA_INST_LEN];
}

/* Fixed register of a class or clobber character: 'a' and 'l' EAX, 's' ECX, 'd' EDX, -1 else. */
constexpr int
orva_x86_desc_fixed_reg (char c)
{
	return c == 'a' || c == 'l' ? 0 : c == 's' ? 1 :
	        c == 'd'                           ? 2 :
	                                             -1;
}

/* x86 condition codes. */
enum {
	X86_CC_EQ = 0,
	X86_CC_NE = 1,
	X86_CC_LT = 2,
	X86_CC_LE = 3,
	X86_CC_GT = 4,
	X86_CC_GE = 5,
	X86_CC_S = 6,
	X86_CC_NS = 7,
	X86_CC_P = 8,
	X86_CC_NP = 9,
	X86_CC_O = 10,
	X86_CC_NO = 11,
	X86_NCC = 12
};

/* x86 condition code of each OrvaCondition. */
extern const int cc_table [10];
/* Short Jcc opcode of each condition code, for signed and for unsigned comparisons. The near
 * Jcc is 0F, byte + 0x10; SETcc 0F, byte + 0x20; CMOVcc 0F, byte - 0x30. */
extern const guint8 x86_cc_signed_map [X86_NCC];
extern const guint8 x86_cc_unsigned_map [X86_NCC];
/* Condition code of each conditional exception, indexed by opcode - OP_COND_EXC_EQ (or
 * - OP_COND_EXC_IEQ); entries 10..13 are overflow, no overflow, carry, no carry. */
extern const int branch_cc_table [14];

/* Whether an OrvaCondition is tested as an unsigned (or unordered) comparison. */
static inline gboolean
orva_cond_is_unsigned (OrvaCondition cond)
{
	return cond >= COND_LE_UN;
}

/* Short Jcc opcode byte for a condition. */
static inline guint8
orva_x86_cond_jcc_byte (OrvaCondition cond)
{
	int cc = cc_table [cond];
	return orva_cond_is_unsigned (cond) ? x86_cc_unsigned_map [cc] : x86_cc_signed_map [cc];
}

ORVAEG_BEGIN_DECLS

/* Checks the machine description against the generic operand spec: an entry with a
 * destination or one of the first two sources that the opcode does not have prints
 * "Instruction metadata for %s inconsistent.\n", once per column. Returns the number of lines
 * printed. */
int orva_x86_desc_check_consistency (void);

ORVAEG_END_DECLS

#endif
