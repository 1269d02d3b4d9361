/*
 * i386 instruction encoders shared by every emitter family.
 *
 * Each helper appends one instruction (or one operand encoding) at `code` and advances it.
 * Register numbers are the hardware numbers (EAX 0 .. EDI 7). The helpers choose the short
 * encodings the emitter relies on for its length bounds: an 8-bit displacement or immediate
 * wherever the value fits, no displacement for [base + 0] unless the base is EBP, and a SIB
 * byte whenever the base is ESP.
 */
#pragma once

#include "mini/x86/x86-registers.h"
#include "orvaeg/orvaeg.h"

/* Registers whose low byte is addressable without a REX prefix (AL, CL, DL, BL). */
#define X86_IS_BYTE_REG(reg) ((guint32) (reg) < 4)

/* The operation field of the 80/81/83 group and of the two-operand ALU opcodes. */
enum X86AluOp {
	X86_ADD = 0,
	X86_OR = 1,
	X86_ADC = 2,
	X86_SBB = 3,
	X86_AND = 4,
	X86_SUB = 5,
	X86_XOR = 6,
	X86_CMP = 7,
};

/* The operation field of the C1/D1/D3 shift group. */
enum X86ShiftOp {
	X86_ROL = 0,
	X86_ROR = 1,
	X86_RCL = 2,
	X86_RCR = 3,
	X86_SHL = 4,
	X86_SHR = 5,
	X86_SAR = 7,
};

enum {
	X86_OPERAND_PREFIX = 0x66,
	X86_GS_PREFIX = 0x65,
	X86_LOCK_PREFIX = 0xF0,
};

/* Short Jcc bytes of the conditions the helpers below name directly; the emitter takes the
 * others from the machine description's condition maps. */
enum {
	X86_JO8 = 0x70,
	X86_JNO8 = 0x71,
	X86_JB8 = 0x72,
	X86_JAE8 = 0x73,
	X86_JE8 = 0x74,
	X86_JNE8 = 0x75,
	X86_JL8 = 0x7C,
};

static inline bool
x86_is_imm8 (gint32 value)
{
	return value >= -128 && value <= 127;
}

static inline void
x86_byte (guint8 *&code, guint32 value)
{
	*code++ = (guint8) value;
}

static inline void
x86_imm16 (guint8 *&code, guint32 value)
{
	*code++ = (guint8) value;
	*code++ = (guint8) (value >> 8);
}

static inline void
x86_imm32 (guint8 *&code, guint32 value)
{
	memcpy (code, &value, 4);
	code += 4;
}

static inline void
x86_modrm (guint8 *&code, int mod, int reg, int rm)
{
	*code++ = (guint8) ((mod << 6) | ((reg & 7) << 3) | (rm & 7));
}

static inline void
x86_sib (guint8 *&code, int scale, int index, int base)
{
	*code++ = (guint8) ((scale << 6) | ((index & 7) << 3) | (base & 7));
}

/* ---------------------------------------------------------------------------------------
 * Operand encodings: `reg` is the ModRM reg field (a register or an opcode extension).
 * ------------------------------------------------------------------------------------- */

static inline void
x86_reg_emit (guint8 *&code, int reg, int rm)
{
	x86_modrm (code, 3, reg, rm);
}

/* [base + disp]. [EBP + 0] needs an explicit zero byte because mod 0 with rm 5 means an
 * absolute address; any ESP base needs the SIB byte because rm 4 announces one. */
static inline void
x86_membase_emit (guint8 *&code, int reg, int basereg, gint32 disp)
{
	int mod = (disp == 0 && basereg != X86_EBP) ? 0 : x86_is_imm8 (disp) ? 1 :
	                                                                       2;
	x86_modrm (code, mod, reg, basereg);
	if (basereg == X86_ESP)
		x86_sib (code, 0, X86_ESP, X86_ESP);
	if (mod == 1)
		x86_byte (code, (guint32) disp);
	else if (mod == 2)
		x86_imm32 (code, (guint32) disp);
}

/* [base + disp32] whatever the value: the placeholder form that a patch later rewrites. */
static inline void
x86_membase32_emit (guint8 *&code, int reg, int basereg, gint32 disp)
{
	x86_modrm (code, 2, reg, basereg);
	if (basereg == X86_ESP)
		x86_sib (code, 0, X86_ESP, X86_ESP);
	x86_imm32 (code, (guint32) disp);
}

/* Absolute [disp32]. */
static inline void
x86_mem_emit (guint8 *&code, int reg, guint32 address)
{
	x86_modrm (code, 0, reg, 5);
	x86_imm32 (code, address);
}

/* [base + index << shift + disp]; base −1 means no base (SIB base 5 with a 32-bit
 * displacement). ESP cannot be an index. */
static inline void
x86_memindex_emit (guint8 *&code, int reg, int basereg, gint32 disp, int indexreg,
        int shift)
{
	orvaeg_assert (indexreg != X86_ESP);
	if (basereg == -1) {
		x86_modrm (code, 0, reg, 4);
		x86_sib (code, shift, indexreg, 5);
		x86_imm32 (code, (guint32) disp);
		return;
	}
	int mod = (disp == 0 && basereg != X86_EBP) ? 0 : x86_is_imm8 (disp) ? 1 :
	                                                                       2;
	x86_modrm (code, mod, reg, 4);
	x86_sib (code, shift, indexreg, basereg);
	if (mod == 1)
		x86_byte (code, (guint32) disp);
	else if (mod == 2)
		x86_imm32 (code, (guint32) disp);
}

/* ---------------------------------------------------------------------------------------
 * Arithmetic and logic.
 * ------------------------------------------------------------------------------------- */

/* op dreg, sreg: the "reg, r/m" direction (03 add, 2B sub, 3B cmp ...). */
static inline void
x86_alu_reg_reg (guint8 *&code, int op, int dreg, int sreg)
{
	x86_byte (code, (guint32) (op << 3) | 3);
	x86_reg_emit (code, dreg, sreg);
}

/* op reg, imm: EAX takes the one-byte accumulator form with a 32-bit immediate; the others
 * 83 /op ib when the value fits a signed byte, else 81 /op id. */
static inline void
x86_alu_reg_imm (guint8 *&code, int op, int reg, gint32 imm)
{
	if (reg == X86_EAX) {
		x86_byte (code, (guint32) (op << 3) | 5);
		x86_imm32 (code, (guint32) imm);
	} else if (x86_is_imm8 (imm)) {
		x86_byte (code, 0x83);
		x86_reg_emit (code, op, reg);
		x86_byte (code, (guint32) imm);
	} else {
		x86_byte (code, 0x81);
		x86_reg_emit (code, op, reg);
		x86_imm32 (code, (guint32) imm);
	}
}

static inline void
x86_alu_membase_imm (guint8 *&code, int op, int basereg, gint32 disp, gint32 imm)
{
	if (x86_is_imm8 (imm)) {
		x86_byte (code, 0x83);
		x86_membase_emit (code, op, basereg, disp);
		x86_byte (code, (guint32) imm);
	} else {
		x86_byte (code, 0x81);
		x86_membase_emit (code, op, basereg, disp);
		x86_imm32 (code, (guint32) imm);
	}
}

static inline void
x86_alu_mem_imm (guint8 *&code, int op, guint32 address, gint32 imm)
{
	if (x86_is_imm8 (imm)) {
		x86_byte (code, 0x83);
		x86_mem_emit (code, op, address);
		x86_byte (code, (guint32) imm);
	} else {
		x86_byte (code, 0x81);
		x86_mem_emit (code, op, address);
		x86_imm32 (code, (guint32) imm);
	}
}

/* op byte [base + disp], imm8 (80 /op ib). */
static inline void
x86_alu_membase8_imm (guint8 *&code, int op, int basereg, gint32 disp, gint32 imm)
{
	x86_byte (code, 0x80);
	x86_membase_emit (code, op, basereg, disp);
	x86_byte (code, (guint32) imm);
}

/* op [base + disp], reg (01 add, 29 sub, 39 cmp ...). */
static inline void
x86_alu_membase_reg (guint8 *&code, int op, int basereg, gint32 disp, int reg)
{
	x86_byte (code, (guint32) (op << 3) | 1);
	x86_membase_emit (code, reg, basereg, disp);
}

/* op reg, [base + disp] (03 add, 2B sub, 3B cmp ...). */
static inline void
x86_alu_reg_membase (guint8 *&code, int op, int reg, int basereg, gint32 disp)
{
	x86_byte (code, (guint32) (op << 3) | 3);
	x86_membase_emit (code, reg, basereg, disp);
}

static inline void
x86_test_reg_reg (guint8 *&code, int reg1, int reg2)
{
	x86_byte (code, 0x85);
	x86_reg_emit (code, reg2, reg1);
}

/* test reg, imm32 (F7 /0 id for every register). */
static inline void
x86_test_reg_imm (guint8 *&code, int reg, guint32 imm)
{
	x86_byte (code, 0xF7);
	x86_reg_emit (code, 0, reg);
	x86_imm32 (code, imm);
}

/* The F7 group on a register: 2 not, 3 neg, 4 mul, 5 imul, 6 div, 7 idiv. */
static inline void
x86_group3_reg (guint8 *&code, int ext, int reg)
{
	x86_byte (code, 0xF7);
	x86_reg_emit (code, ext, reg);
}

static inline void
x86_group3_membase (guint8 *&code, int ext, int basereg, gint32 disp)
{
	x86_byte (code, 0xF7);
	x86_membase_emit (code, ext, basereg, disp);
}

enum {
	X86_NOT = 2,
	X86_NEG = 3,
	X86_MUL = 4,
	X86_IMUL = 5,
	X86_DIV = 6,
	X86_IDIV = 7,
};

static inline void
x86_inc_reg (guint8 *&code, int reg)
{
	x86_byte (code, 0x40 + (guint32) reg);
}

static inline void
x86_dec_reg (guint8 *&code, int reg)
{
	x86_byte (code, 0x48 + (guint32) reg);
}

static inline void
x86_inc_membase (guint8 *&code, int basereg, gint32 disp)
{
	x86_byte (code, 0xFF);
	x86_membase_emit (code, 0, basereg, disp);
}

static inline void
x86_dec_membase (guint8 *&code, int basereg, gint32 disp)
{
	x86_byte (code, 0xFF);
	x86_membase_emit (code, 1, basereg, disp);
}

static inline void
x86_inc_mem (guint8 *&code, guint32 address)
{
	x86_byte (code, 0xFF);
	x86_mem_emit (code, 0, address);
}

static inline void
x86_cdq (guint8 *&code)
{
	x86_byte (code, 0x99);
}

/* imul dreg, sreg (0F AF /r). */
static inline void
x86_imul_reg_reg (guint8 *&code, int dreg, int sreg)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xAF);
	x86_reg_emit (code, dreg, sreg);
}

static inline void
x86_imul_reg_membase (guint8 *&code, int dreg, int basereg, gint32 disp)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xAF);
	x86_membase_emit (code, dreg, basereg, disp);
}

/* imul dreg, sreg, imm: 6B /r ib when the value fits a signed byte, else 69 /r id. */
static inline void
x86_imul_reg_reg_imm (guint8 *&code, int dreg, int sreg, gint32 imm)
{
	if (x86_is_imm8 (imm)) {
		x86_byte (code, 0x6B);
		x86_reg_emit (code, dreg, sreg);
		x86_byte (code, (guint32) imm);
	} else {
		x86_byte (code, 0x69);
		x86_reg_emit (code, dreg, sreg);
		x86_imm32 (code, (guint32) imm);
	}
}

/* ---------------------------------------------------------------------------------------
 * Shifts.
 * ------------------------------------------------------------------------------------- */

/* By an immediate: D1 /op for a count of 1, C1 /op ib otherwise. */
static inline void
x86_shift_reg_imm (guint8 *&code, int op, int reg, int count)
{
	if (count == 1) {
		x86_byte (code, 0xD1);
		x86_reg_emit (code, op, reg);
	} else {
		x86_byte (code, 0xC1);
		x86_reg_emit (code, op, reg);
		x86_byte (code, (guint32) count);
	}
}

/* By CL (D3 /op). */
static inline void
x86_shift_reg (guint8 *&code, int op, int reg)
{
	x86_byte (code, 0xD3);
	x86_reg_emit (code, op, reg);
}

/* shld dreg, sreg, cl / imm: dreg takes the high bits shifted in from sreg. */
static inline void
x86_shld_reg (guint8 *&code, int dreg, int sreg)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xA5);
	x86_reg_emit (code, sreg, dreg);
}

static inline void
x86_shld_reg_imm (guint8 *&code, int dreg, int sreg, int count)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xA4);
	x86_reg_emit (code, sreg, dreg);
	x86_byte (code, (guint32) count);
}

static inline void
x86_shrd_reg (guint8 *&code, int dreg, int sreg)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xAD);
	x86_reg_emit (code, sreg, dreg);
}

static inline void
x86_shrd_reg_imm (guint8 *&code, int dreg, int sreg, int count)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xAC);
	x86_reg_emit (code, sreg, dreg);
	x86_byte (code, (guint32) count);
}

/* ---------------------------------------------------------------------------------------
 * Moves, loads, stores and address arithmetic.
 * ------------------------------------------------------------------------------------- */

static inline void
x86_mov_reg_reg (guint8 *&code, int dreg, int sreg)
{
	x86_byte (code, 0x8B);
	x86_reg_emit (code, dreg, sreg);
}

/* B8+r id, five bytes for every value (zero included: the flags are left alone). */
static inline void
x86_mov_reg_imm (guint8 *&code, int reg, guint32 imm)
{
	x86_byte (code, 0xB8 + (guint32) reg);
	x86_imm32 (code, imm);
}

static inline void
x86_mov_reg_membase (guint8 *&code, int dreg, int basereg, gint32 disp)
{
	x86_byte (code, 0x8B);
	x86_membase_emit (code, dreg, basereg, disp);
}

static inline void
x86_mov_reg_mem (guint8 *&code, int dreg, guint32 address)
{
	x86_byte (code, 0x8B);
	x86_mem_emit (code, dreg, address);
}

/* Store of 1, 2 or 4 bytes of reg (88, 66 89, 89). */
static inline void
x86_mov_membase_reg (guint8 *&code, int basereg, gint32 disp, int reg, int size)
{
	if (size == 1) {
		x86_byte (code, 0x88);
	} else {
		if (size == 2)
			x86_byte (code, X86_OPERAND_PREFIX);
		x86_byte (code, 0x89);
	}
	x86_membase_emit (code, reg, basereg, disp);
}

/* Store of an immediate of 1, 2 or 4 bytes (C6 /0 ib, 66 C7 /0 iw, C7 /0 id). */
static inline void
x86_mov_membase_imm (guint8 *&code, int basereg, gint32 disp, gint32 imm, int size)
{
	if (size == 1) {
		x86_byte (code, 0xC6);
		x86_membase_emit (code, 0, basereg, disp);
		x86_byte (code, (guint32) imm);
	} else if (size == 2) {
		x86_byte (code, X86_OPERAND_PREFIX);
		x86_byte (code, 0xC7);
		x86_membase_emit (code, 0, basereg, disp);
		x86_imm16 (code, (guint32) imm);
	} else {
		x86_byte (code, 0xC7);
		x86_membase_emit (code, 0, basereg, disp);
		x86_imm32 (code, (guint32) imm);
	}
}

static inline void
x86_mov_mem_imm (guint8 *&code, guint32 address, gint32 imm)
{
	x86_byte (code, 0xC7);
	x86_mem_emit (code, 0, address);
	x86_imm32 (code, (guint32) imm);
}

/* movzx / movsx from a byte (half false) or a word (half true). */
static inline void
x86_widen_opcode (guint8 *&code, bool is_signed, bool is_half)
{
	x86_byte (code, 0x0F);
	x86_byte (code, (guint32) (is_signed ? 0xBE : 0xB6) + (is_half ? 1 : 0));
}

static inline void
x86_widen_reg (guint8 *&code, int dreg, int sreg, bool is_signed, bool is_half)
{
	x86_widen_opcode (code, is_signed, is_half);
	x86_reg_emit (code, dreg, sreg);
}

static inline void
x86_widen_membase (guint8 *&code, int dreg, int basereg, gint32 disp,
        bool is_signed, bool is_half)
{
	x86_widen_opcode (code, is_signed, is_half);
	x86_membase_emit (code, dreg, basereg, disp);
}

static inline void
x86_widen_mem (guint8 *&code, int dreg, guint32 address, bool is_signed,
        bool is_half)
{
	x86_widen_opcode (code, is_signed, is_half);
	x86_mem_emit (code, dreg, address);
}

static inline void
x86_lea_membase (guint8 *&code, int dreg, int basereg, gint32 disp)
{
	x86_byte (code, 0x8D);
	x86_membase_emit (code, dreg, basereg, disp);
}

static inline void
x86_lea_memindex (guint8 *&code, int dreg, int basereg, gint32 disp, int indexreg,
        int shift)
{
	x86_byte (code, 0x8D);
	x86_memindex_emit (code, dreg, basereg, disp, indexreg, shift);
}

static inline void
x86_xchg_reg_reg (guint8 *&code, int reg1, int reg2)
{
	x86_byte (code, 0x87);
	x86_reg_emit (code, reg2, reg1);
}

/* ---------------------------------------------------------------------------------------
 * Stack.
 * ------------------------------------------------------------------------------------- */

static inline void
x86_push_reg (guint8 *&code, int reg)
{
	x86_byte (code, 0x50 + (guint32) reg);
}

static inline void
x86_pop_reg (guint8 *&code, int reg)
{
	x86_byte (code, 0x58 + (guint32) reg);
}

static inline void
x86_push_imm (guint8 *&code, gint32 imm)
{
	if (x86_is_imm8 (imm)) {
		x86_byte (code, 0x6A);
		x86_byte (code, (guint32) imm);
	} else {
		x86_byte (code, 0x68);
		x86_imm32 (code, (guint32) imm);
	}
}

static inline void
x86_push_membase (guint8 *&code, int basereg, gint32 disp)
{
	x86_byte (code, 0xFF);
	x86_membase_emit (code, 6, basereg, disp);
}

/* ---------------------------------------------------------------------------------------
 * Jumps, conditional branches, set and conditional move. A condition is named by its short
 * Jcc byte (70..7F, the machine description's condition maps): the near Jcc is 0F, byte +
 * 0x10; SETcc 0F, byte + 0x20; CMOVcc 0F, byte − 0x30.
 * ------------------------------------------------------------------------------------- */

static inline void
x86_jump8 (guint8 *&code, gint32 rel8)
{
	x86_byte (code, 0xEB);
	x86_byte (code, (guint32) rel8);
}

static inline void
x86_jump32 (guint8 *&code, gint32 rel32)
{
	x86_byte (code, 0xE9);
	x86_imm32 (code, (guint32) rel32);
}

static inline void
x86_branch8 (guint8 *&code, int jcc8, gint32 rel8)
{
	x86_byte (code, (guint32) jcc8);
	x86_byte (code, (guint32) rel8);
}

static inline void
x86_branch32 (guint8 *&code, int jcc8, gint32 rel32)
{
	x86_byte (code, 0x0F);
	x86_byte (code, (guint32) jcc8 + 0x10);
	x86_imm32 (code, (guint32) rel32);
}

/* To a known address: the 2-byte form when the displacement from the end of it fits a
 * signed byte, else the near form. */
static inline void
x86_jump_to (guint8 *&code, const guint8 *target)
{
	gint32 d = (gint32) (target - code);
	if (x86_is_imm8 (d - 2))
		x86_jump8 (code, d - 2);
	else
		x86_jump32 (code, d - 5);
}

static inline void
x86_branch_to (guint8 *&code, int jcc8, const guint8 *target)
{
	gint32 d = (gint32) (target - code);
	if (x86_is_imm8 (d - 2))
		x86_branch8 (code, jcc8, d - 2);
	else
		x86_branch32 (code, jcc8, d - 6);
}

/* Binds the 8-bit displacement of the short jump or branch that starts at `site`. */
static inline void
x86_patch_short (guint8 *site, const guint8 *target)
{
	gint32 d = (gint32) (target - (site + 2));
	orvaeg_assert (x86_is_imm8 (d));
	site [1] = (guint8) d;
}

static inline void
x86_jump_reg (guint8 *&code, int reg)
{
	x86_byte (code, 0xFF);
	x86_reg_emit (code, 4, reg);
}

static inline void
x86_call_rel32 (guint8 *&code, gint32 rel32)
{
	x86_byte (code, 0xE8);
	x86_imm32 (code, (guint32) rel32);
}

/* setcc on the low byte of reg (AL, CL, DL or BL). */
static inline void
x86_set_reg (guint8 *&code, int jcc8, int reg)
{
	x86_byte (code, 0x0F);
	x86_byte (code, (guint32) jcc8 + 0x20);
	x86_reg_emit (code, 0, reg);
}

static inline void
x86_set_membase (guint8 *&code, int jcc8, int basereg, gint32 disp)
{
	x86_byte (code, 0x0F);
	x86_byte (code, (guint32) jcc8 + 0x20);
	x86_membase_emit (code, 0, basereg, disp);
}

static inline void
x86_cmov_reg (guint8 *&code, int jcc8, int dreg, int sreg)
{
	x86_byte (code, 0x0F);
	x86_byte (code, (guint32) jcc8 - 0x30);
	x86_reg_emit (code, dreg, sreg);
}

/* ---------------------------------------------------------------------------------------
 * Interlocked forms (the caller emits the lock prefix).
 * ------------------------------------------------------------------------------------- */

static inline void
x86_xadd_membase_reg (guint8 *&code, int basereg, gint32 disp, int reg)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xC1);
	x86_membase_emit (code, reg, basereg, disp);
}

static inline void
x86_cmpxchg_membase_reg (guint8 *&code, int basereg, gint32 disp, int reg)
{
	x86_byte (code, 0x0F);
	x86_byte (code, 0xB1);
	x86_membase_emit (code, reg, basereg, disp);
}

/* ---------------------------------------------------------------------------------------
 * One-byte and fixed instructions, and the filler instructions.
 * ------------------------------------------------------------------------------------- */

static inline void
x86_nop (guint8 *&code)
{
	x86_byte (code, 0x90);
}

static inline void
x86_breakpoint (guint8 *&code)
{
	x86_byte (code, 0xCC);
}

static inline void
x86_pause (guint8 *&code)
{
	x86_byte (code, 0xF3);
	x86_byte (code, 0x90);
}

static inline void
x86_cld (guint8 *&code)
{
	x86_byte (code, 0xFC);
}

static inline void
x86_rep_movsd (guint8 *&code)
{
	x86_byte (code, 0xF3);
	x86_byte (code, 0xA5);
}

/* One instruction of 1..7 bytes that changes nothing (EBP and ESP are reloaded with their
 * own value), so that a loop head can be aligned with a single instruction. */
static constexpr guint8 x86_filler_bytes [8][7] = {
	{},
	{ 0x90 },
	{ 0x8B, 0xC0 },
	{ 0x8D, 0x6D, 0x00 },
	{ 0x8D, 0x64, 0x24, 0x00 },
	{ 0x8D, 0x64, 0x24, 0x00, 0x90 },
	{ 0x8D, 0xAD, 0x00, 0x00, 0x00, 0x00 },
	{ 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00 },
};

/* Fills `size` bytes, one filler per 7 bytes (the emitter asks for at most 7). */
static inline void
x86_padding (guint8 *&code, int size)
{
	while (size > 0) {
		int n = size > 7 ? 7 : size;
		memcpy (code, x86_filler_bytes [n], (size_t) n);
		code += n;
		size -= n;
	}
}
