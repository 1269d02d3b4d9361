/*
 * Emitter cases for the 128-bit vector opcodes of the SIMD intrinsics: packed arithmetic,
 * logic, compares, shuffles, packing, shifts, element insertion and extraction, broadcasts,
 * conversions and the moves between XMM registers, integer registers, memory and the x87
 * stack.
 *
 * Two-operand forms have dreg = sreg1 (the allocator's clobber '1') and encode reg = sreg1,
 * rm = sreg2; one-operand forms encode reg = dreg, rm = sreg1. Masks, predicates and lanes are
 * inst_c0, shift counts inst_imm. Element transfers through
 * memory use the stack slot of the variable that the backend word points to. The emitter
 * does not check that the processor has an instruction.
 */
#include "mini/x86/x86-emit.h"

#include <stdio.h>

namespace {

/* Second opcode byte after 0F; values above 0xFF are the 0F 38 forms. */
enum { ESC38 = 0x3800 };

// One table row turns an opcode into an encoding: find matches on opcode, then sse_reg_reg emits
// prefix and op. The table a row sits in decides which operands go into the reg and rm fields, so
// a row in the wrong table would encode the wrong registers.
struct SseOp {
	int opcode;
	// The prefix is part of the instruction's identity: 0x58 is addps with no prefix and addpd
	// with 0x66.
	guint8 prefix; /* 0, 0x66, 0xF2 or 0xF3 */
	// Wider than a byte because the ESC38 marker sits above the low eight bits.
	int op;
};

/* reg = sreg1, rm = sreg2 */
const SseOp binary_ops [] = {
	{ OP_ADDPS, 0, 0x58 },
	{ OP_MULPS, 0, 0x59 },
	{ OP_SUBPS, 0, 0x5C },
	{ OP_MINPS, 0, 0x5D },
	{ OP_DIVPS, 0, 0x5E },
	{ OP_MAXPS, 0, 0x5F },
	{ OP_ANDPS, 0, 0x54 },
	{ OP_ANDNPS, 0, 0x55 },
	{ OP_ORPS, 0, 0x56 },
	{ OP_XORPS, 0, 0x57 },
	{ OP_UNPACK_LOWPS, 0, 0x14 },
	{ OP_UNPACK_HIGHPS, 0, 0x15 },

	{ OP_ADDPD, 0x66, 0x58 },
	{ OP_MULPD, 0x66, 0x59 },
	{ OP_SUBPD, 0x66, 0x5C },
	{ OP_MINPD, 0x66, 0x5D },
	{ OP_DIVPD, 0x66, 0x5E },
	{ OP_MAXPD, 0x66, 0x5F },
	{ OP_ANDPD, 0x66, 0x54 },
	{ OP_ANDNPD, 0x66, 0x55 },
	{ OP_ORPD, 0x66, 0x56 },
	{ OP_XORPD, 0x66, 0x57 },
	{ OP_HADDPD, 0x66, 0x7C },
	{ OP_HSUBPD, 0x66, 0x7D },
	{ OP_ADDSUBPD, 0x66, 0xD0 },
	{ OP_UNPACK_LOWPD, 0x66, 0x14 },
	{ OP_UNPACK_HIGHPD, 0x66, 0x15 },

	{ OP_HADDPS, 0xF2, 0x7C },
	{ OP_HSUBPS, 0xF2, 0x7D },
	{ OP_ADDSUBPS, 0xF2, 0xD0 },

	{ OP_PAND, 0x66, 0xDB },
	{ OP_POR, 0x66, 0xEB },
	{ OP_PXOR, 0x66, 0xEF },
	{ OP_PADDB, 0x66, 0xFC },
	{ OP_PADDW, 0x66, 0xFD },
	{ OP_PADDD, 0x66, 0xFE },
	{ OP_PADDQ, 0x66, 0xD4 },
	{ OP_PSUBB, 0x66, 0xF8 },
	{ OP_PSUBW, 0x66, 0xF9 },
	{ OP_PSUBD, 0x66, 0xFA },
	{ OP_PSUBQ, 0x66, 0xFB },
	{ OP_PADDB_SAT, 0x66, 0xEC },
	{ OP_PADDB_SAT_UN, 0x66, 0xDC },
	{ OP_PADDW_SAT, 0x66, 0xED },
	{ OP_PADDW_SAT_UN, 0x66, 0xDD },
	{ OP_PSUBB_SAT, 0x66, 0xE8 },
	{ OP_PSUBB_SAT_UN, 0x66, 0xD8 },
	{ OP_PSUBW_SAT, 0x66, 0xE9 },
	{ OP_PSUBW_SAT_UN, 0x66, 0xD9 },
	{ OP_PMAXB_UN, 0x66, 0xDE },
	{ OP_PMAXW, 0x66, 0xEE },
	{ OP_PMINB_UN, 0x66, 0xDA },
	{ OP_PMINW, 0x66, 0xEA },
	{ OP_PAVGB_UN, 0x66, 0xE0 },
	{ OP_PAVGW_UN, 0x66, 0xE3 },
	{ OP_PCMPEQB, 0x66, 0x74 },
	{ OP_PCMPEQW, 0x66, 0x75 },
	{ OP_PCMPEQD, 0x66, 0x76 },
	{ OP_PCMPGTB, 0x66, 0x64 },
	{ OP_PCMPGTW, 0x66, 0x65 },
	{ OP_PCMPGTD, 0x66, 0x66 },
	{ OP_PSUMABSDIFF, 0x66, 0xF6 },
	{ OP_UNPACK_LOWB, 0x66, 0x60 },
	{ OP_UNPACK_LOWW, 0x66, 0x61 },
	{ OP_UNPACK_LOWD, 0x66, 0x62 },
	{ OP_UNPACK_LOWQ, 0x66, 0x6C },
	{ OP_UNPACK_HIGHB, 0x66, 0x68 },
	{ OP_UNPACK_HIGHW, 0x66, 0x69 },
	{ OP_UNPACK_HIGHD, 0x66, 0x6A },
	{ OP_UNPACK_HIGHQ, 0x66, 0x6D },
	{ OP_PACKW, 0x66, 0x63 },
	{ OP_PACKD, 0x66, 0x6B },
	{ OP_PACKW_UN, 0x66, 0x67 },
	{ OP_PMULW, 0x66, 0xD5 },
	{ OP_PMULQ, 0x66, 0xF4 },
	{ OP_PMUL_HIGH_UN, 0x66, 0xE4 },
	{ OP_PMUL_HIGH, 0x66, 0xE5 },
	{ OP_PSHRW_REG, 0x66, 0xD1 },
	{ OP_PSARW_REG, 0x66, 0xE1 },
	{ OP_PSHLW_REG, 0x66, 0xF1 },
	{ OP_PSHRD_REG, 0x66, 0xD2 },
	{ OP_PSARD_REG, 0x66, 0xE2 },
	{ OP_PSHLD_REG, 0x66, 0xF2 },
	{ OP_PSHRQ_REG, 0x66, 0xD3 },
	{ OP_PSHLQ_REG, 0x66, 0xF3 },

	{ OP_PMAXW_UN, 0x66, ESC38 | 0x3E },
	{ OP_PMAXD_UN, 0x66, ESC38 | 0x3F },
	{ OP_PMAXB, 0x66, ESC38 | 0x3C },
	{ OP_PMAXD, 0x66, ESC38 | 0x3D },
	{ OP_PMINW_UN, 0x66, ESC38 | 0x3A },
	{ OP_PMIND_UN, 0x66, ESC38 | 0x3B },
	{ OP_PMINB, 0x66, ESC38 | 0x38 },
	{ OP_PMIND, 0x66, ESC38 | 0x39 },
	{ OP_PCMPEQQ, 0x66, ESC38 | 0x29 },
	{ OP_PCMPGTQ, 0x66, ESC38 | 0x37 },
	{ OP_PACKD_UN, 0x66, ESC38 | 0x2B },
	{ OP_PMULD, 0x66, ESC38 | 0x40 },
};

/* reg = dreg, rm = sreg1 */
const SseOp unary_ops [] = {
	{ OP_SQRTPS, 0, 0x51 },
	{ OP_RSQRTPS, 0, 0x52 },
	{ OP_RCPPS, 0, 0x53 },
	{ OP_CVTDQ2PS, 0, 0x5B },
	{ OP_CVTPS2PD, 0, 0x5A },
	{ OP_SQRTPD, 0x66, 0x51 },
	{ OP_CVTPD2PS, 0x66, 0x5A },
	{ OP_CVTPS2DQ, 0x66, 0x5B },
	{ OP_CVTTPD2DQ, 0x66, 0xE6 },
	{ OP_DUPPD, 0xF2, 0x12 },
	{ OP_CVTPD2DQ, 0xF2, 0xE6 },
	{ OP_DUPPS_LOW, 0xF3, 0x12 },
	{ OP_DUPPS_HIGH, 0xF3, 0x16 },
	{ OP_CVTDQ2PD, 0xF3, 0xE6 },
	{ OP_CVTTPS2DQ, 0xF3, 0x5B },
	{ OP_EXTRACT_MASK, 0x66, 0xD7 },
	{ OP_ICONV_TO_X, 0x66, 0x6E },
};

/* 66 0F 71/72/73 with the operation in the reg field, on dreg */
const struct {
	// The three 0F 71/72/73 opcodes select the element width (word, dword, qword), and digit
	// selects the shift: 2 logical right, 4 arithmetic right, 6 left.
	int opcode;
	guint8 op, digit;
} shift_imm_ops [] = {
	{ OP_PSHRW, 0x71, 2 },
	{ OP_PSARW, 0x71, 4 },
	{ OP_PSHLW, 0x71, 6 },
	{ OP_PSHRD, 0x72, 2 },
	{ OP_PSARD, 0x72, 4 },
	{ OP_PSHLD, 0x72, 6 },
	{ OP_PSHRQ, 0x73, 2 },
	{ OP_PSHLQ, 0x73, 6 },
};

// Writes prefix, 0F, an optional 38 and the opcode byte, and leaves the operand bytes to the
// caller. OP_PMAXD, with prefix 0x66 and op 0x383D, becomes 66 0F 38 3D.
void
sse_opcode (guint8 *&code, guint8 prefix, int op)
{
	// The prefix has to come before 0F, otherwise the processor would decode a different
	// instruction.
	if (prefix)
		x86_byte (code, prefix);
	x86_byte (code, 0x0F);
	if (op & ESC38)
		x86_byte (code, 0x38);
	x86_byte (code, (guint32) op & 0xFF);
}

// Register form. The order of reg and rm matters: the movd and pextrw forms put an integer
// register in one field and an XMM register in the other, and the opcode fixes which is which.
void
sse_reg_reg (guint8 *&code, guint8 prefix, int op, int reg, int rm)
{
	sse_opcode (code, prefix, op);
	x86_reg_emit (code, reg, rm);
}

// Memory form of sse_reg_reg. An instruction with an immediate needs its imm8 call after this one,
// since the immediate follows the displacement.
void
sse_reg_membase (guint8 *&code, guint8 prefix, int op, int reg, int basereg, gint32 disp)
{
	sse_opcode (code, prefix, op);
	x86_membase_emit (code, reg, basereg, disp);
}

// Keeps the low eight bits of value. It must be the last byte of an instruction.
void
imm8 (guint8 *&code, gint32 value)
{
	x86_byte (code, (guint32) value & 0xFF);
}

// Fills each dword of dreg with the dword of sreg chosen by two mask bits, lowest field first.
// Mask 0 repeats dword 0 four times; 0x44 gives dwords 0, 1, 0, 1.
void
pshufd (guint8 *&code, int dreg, int sreg, int mask)
{
	sse_reg_reg (code, 0x66, 0x70, dreg, sreg);
	imm8 (code, mask);
}

// Replaces one word of xreg with the low 16 bits of ireg and keeps the other seven, so callers
// building a wider element need one call for each word.
void
pinsrw_reg (guint8 *&code, int xreg, int ireg, int lane)
{
	sse_reg_reg (code, 0x66, 0xC4, xreg, ireg);
	imm8 (code, lane);
}

/* The variable the element transfer goes through: its base register and displacement. */
void
slot_of (OrvaInst *ins, int *basereg, gint32 *disp)
{
	// The transfer cases need a variable that lives in memory at base plus offset; the assertion
	// stops on a missing variable or one of another kind.
	OrvaInst *var = ins->backend.spill_var;
	orvaeg_assert (var && var->opcode == OP_REGOFFSET);
	*basereg = var->inst_basereg;
	*disp = var->inst_offset;
}

/* x87 D9/DD with a /digit on [base + disp]: fld (0) or fstp (3) of a single or a double. */
void
x87_membase (guint8 *&code, bool dbl, int digit, int basereg, gint32 disp)
{
	// DD selects the 64-bit format and D9 the 32-bit one. With digit 3 the value is also popped,
	// so the x87 stack is one entry shorter afterwards.
	x86_byte (code, dbl ? 0xDD : 0xD9);
	x86_membase_emit (code, digit, basereg, disp);
}

/* movsx/movzx of the low byte (size 1) or word (size 2) of dreg into dreg. */
void
widen (guint8 *&code, OrvaInst *ins, int size, bool is_signed)
{
	// Without a REX prefix, byte register codes 4 to 7 mean AH, CH, DH and BH, so a byte in ESI or
	// EDI could not be named here.
	if (size == 1)
		orvaeg_assert (0 || X86_IS_BYTE_REG (ins->dreg));
	x86_widen_reg (code, ins->dreg, ins->dreg, is_signed, size == 2);
}

/* movd dreg, sreg1 (lane 0); element inst_c0 of that dword shifted down; widened. */
void
extract_small (guint8 *&code, OrvaInst *ins, int size, bool is_signed)
{
	// The store form of movd has the XMM source in reg and the integer destination in rm, hence
	// sreg1 before dreg.
	sse_reg_reg (code, 0x66, 0x7E, ins->sreg1, ins->dreg);
	if (ins->inst_c0)
		x86_shift_reg_imm (code, X86_SHR, ins->dreg, size == 2 ? 16 : 8 * ins->inst_c0);
	widen (code, ins, size, is_signed);
}

// Linear search that returns NULL when the opcode is absent, which lets the emitter go on to the
// next table.
const SseOp *
find (const SseOp *table, size_t n, int opcode)
{
	for (size_t i = 0; i < n; i++)
		if (table [i].opcode == opcode)
			return &table [i];
	return NULL;
}

} // namespace

// Tries the two tables, then the immediate shifts, then the switch. It returns false for an opcode
// it does not handle, and in that case no byte has been written.
bool
x86_emit_sse_family (X86EmitState *s, OrvaInst *ins)
{
	// A reference, so each helper that writes a byte also advances the position in the shared
	// emitter state.
	guint8 *&code = s->code;
	int basereg;
	gint32 disp;

	if (const SseOp *b = find (binary_ops, G_N_ELEMENTS (binary_ops), ins->opcode)) {
		sse_reg_reg (code, b->prefix, b->op, ins->sreg1, ins->sreg2);
		return true;
	}
	if (const SseOp *u = find (unary_ops, G_N_ELEMENTS (unary_ops), ins->opcode)) {
		sse_reg_reg (code, u->prefix, u->op, ins->dreg, ins->sreg1);
		return true;
	}
	for (auto &sh : shift_imm_ops) {
		if (sh.opcode != ins->opcode)
			continue;
		// The shift count is the trailing byte and the register sits in rm. OP_PSARD by 5 on XMM2
		// gives 66 0F 72 E2 05.
		x86_byte (code, 0x66);
		x86_byte (code, 0x0F);
		x86_byte (code, sh.op);
		x86_reg_emit (code, sh.digit, ins->dreg);
		imm8 (code, ins->inst_imm);
		return true;
	}

	switch (ins->opcode) {
	case OP_COMPPS:
	case OP_COMPPD:
		// The SSE compare predicates are 0 to 7, such as 0 for equal and 1 for less than. With 1,
		// a lane becomes all ones where sreg1 < sreg2 and zero elsewhere.
		orvaeg_assert (ins->inst_c0 >= 0 && ins->inst_c0 <= 7);
		sse_reg_reg (code, ins->opcode == OP_COMPPD ? 0x66 : 0, 0xC2, ins->sreg1, ins->sreg2);
		imm8 (code, ins->inst_c0);
		break;
	case OP_SHUFPS:
		// Two bits select each result lane: the lower two lanes come from sreg1, the upper two
		// from sreg2. Mask 0x1B gives lanes 3 and 2 of sreg1, then 1 and 0 of sreg2.
		orvaeg_assert (ins->inst_c0 >= 0 && ins->inst_c0 <= 0xFF);
		sse_reg_reg (code, 0, 0xC6, ins->sreg1, ins->sreg2);
		imm8 (code, ins->inst_c0);
		break;
	case OP_SHUFPD:
		// Bit 0 picks the half of sreg1 for the low result, bit 1 the half of sreg2 for the high
		// result.
		orvaeg_assert (ins->inst_c0 >= 0 && ins->inst_c0 <= 0x3);
		sse_reg_reg (code, 0x66, 0xC6, ins->sreg1, ins->sreg2);
		imm8 (code, ins->inst_c0);
		break;
	case OP_PSHUFFLED:
	case OP_PSHUFFLEW_LOW:
	case OP_PSHUFFLEW_HIGH:
		orvaeg_assert (ins->inst_c0 >= 0 && ins->inst_c0 <= 0xFF);
		// One opcode byte, three instructions: 66 shuffles dwords, F2 the four low words, F3 the
		// four high words. The word forms copy the other half unchanged.
		sse_reg_reg (code, ins->opcode == OP_PSHUFFLED ? 0x66 : ins->opcode == OP_PSHUFFLEW_LOW ? 0xF2 :
		                                                                                          0xF3,
		        0x70,
		        ins->dreg, ins->sreg1);
		imm8 (code, ins->inst_c0);
		break;

	case OP_XMOVE:
		if (ins->dreg != ins->sreg1)
			sse_reg_reg (code, 0, 0x28, ins->dreg, ins->sreg1);
		break;
	case OP_XZERO:
		// pxor of a register with itself gives zero whatever it held before, and leaves the
		// integer flags alone.
		sse_reg_reg (code, 0x66, 0xEF, ins->dreg, ins->dreg);
		break;
	case OP_LOADX_MEMBASE:
	case OP_LOADX_ALIGNED_MEMBASE:
		// 0x10 is movups, which takes any address; 0x28 is movaps, which faults unless the address
		// is a multiple of 16.
		sse_reg_membase (code, 0, ins->opcode == OP_LOADX_MEMBASE ? 0x10 : 0x28, ins->dreg, ins->inst_basereg,
		        ins->inst_offset);
		break;
	case OP_STOREX_MEMBASE_REG:
	case OP_STOREX_MEMBASE:
		sse_reg_membase (code, 0, 0x11, ins->sreg1, ins->inst_destbasereg, ins->inst_offset);
		break;
	case OP_STOREX_ALIGNED_MEMBASE_REG:
		sse_reg_membase (code, 0, 0x29, ins->sreg1, ins->inst_destbasereg, ins->inst_offset);
		break;
	case OP_STOREX_NTA_MEMBASE_REG:
		// movntps needs a 16-byte aligned address and is weakly ordered; no fence is emitted with
		// it.
		sse_reg_membase (code, 0, 0x2B, ins->sreg1, ins->inst_destbasereg, ins->inst_offset);
		break;
	case OP_PREFETCH_MEMBASE:
		// The reg field carries the locality hint rather than a register: 0 is nta, 1 to 3 are t0
		// to t2.
		sse_reg_membase (code, 0, 0x18, ins->backend.arg_info, ins->inst_basereg, ins->inst_offset);
		break;

	case OP_EXTRACT_I4:
		sse_reg_reg (code, 0x66, 0x7E, ins->sreg1, ins->dreg);
		break;
	case OP_EXTRACT_I2:
	case OP_EXTRACT_U2:
		extract_small (code, ins, 2, ins->opcode == OP_EXTRACT_I2);
		break;
	case OP_EXTRACT_I1:
	case OP_EXTRACT_U1:
		extract_small (code, ins, 1, ins->opcode == OP_EXTRACT_I1);
		break;
	case OP_EXTRACTX_U2:
		// pextrw takes the integer destination in reg and clears its upper 16 bits, so no widening
		// follows.
		sse_reg_reg (code, 0x66, 0xC5, ins->dreg, ins->sreg1);
		imm8 (code, ins->inst_c0);
		break;
	case OP_INSERT_I2:
		pinsrw_reg (code, ins->dreg, ins->sreg2, ins->inst_c0);
		break;
	case OP_INSERTX_I4_SLOW:
		// A dword lane covers two words: lane 3 is words 6 and 7. The low half goes in first
		// because the shift then discards it from sreg2, which is left changed.
		pinsrw_reg (code, ins->dreg, ins->sreg2, ins->inst_c0 * 2);
		x86_shift_reg_imm (code, X86_SHR, ins->sreg2, 16);
		pinsrw_reg (code, ins->dreg, ins->sreg2, ins->inst_c0 * 2 + 1);
		break;
	case OP_INSERTX_U1_SLOW: {
		/* sreg1 holds the word of the byte; keep its other byte and merge in the new one */
		int k = ins->inst_c0;
		// Lane 5 is the high byte of word 2, so the mask 0x00FF keeps the low byte and the new
		// byte moves up by 8. Both integer registers are overwritten; bits above 15 do not matter,
		// as pinsrw ignores them.
		x86_alu_reg_imm (code, X86_AND, ins->sreg1, (k & 1) ? 0x00FF : 0xFF00);
		if (k & 1)
			x86_shift_reg_imm (code, X86_SHL, ins->sreg2, 8);
		else
			/* A signed byte arrives sign-extended: its upper bits would overwrite the other byte. */
			x86_alu_reg_imm (code, X86_AND, ins->sreg2, 0xFF);
		x86_alu_reg_reg (code, X86_OR, ins->sreg1, ins->sreg2);
		pinsrw_reg (code, ins->dreg, ins->sreg1, k / 2);
		break;
	}
	case OP_INSERTX_R4_SLOW:
		slot_of (ins, &basereg, &disp);
		// The float leaves the x87 stack for the slot and is then inserted as two words. Lane 2
		// takes the slot's words at disp and disp + 2 into words 4 and 5.
		x87_membase (code, false, 3, basereg, disp);
		sse_reg_membase (code, 0x66, 0xC4, ins->dreg, basereg, disp);
		imm8 (code, ins->inst_c0 * 2);
		sse_reg_membase (code, 0x66, 0xC4, ins->dreg, basereg, disp + 2);
		imm8 (code, ins->inst_c0 * 2 + 1);
		break;
	case OP_INSERTX_R8_SLOW:
		slot_of (ins, &basereg, &disp);
		// Pops the double into the slot, which must have room for eight bytes.
		x87_membase (code, true, 3, basereg, disp);
		if (s->cfg->verbose_level)
			printf ("CONVERTING a OP_INSERTX_R8_SLOW %d offset %x\n", basereg, disp);
		/* movhpd or movlpd: a load that leaves the other half alone (movsd would clear it) */
		sse_reg_membase (code, 0x66, ins->inst_c0 ? 0x16 : 0x12, ins->dreg, basereg, disp);
		break;
	case OP_EXTRACT_R8:
		slot_of (ins, &basereg, &disp);
		// movhpd stores the upper double and movsd the lower one; the fld afterwards pushes the
		// slot's value as the new st(0).
		if (ins->inst_c0)
			sse_reg_membase (code, 0x66, 0x17, ins->sreg1, basereg, disp);
		else
			sse_reg_membase (code, 0xF2, 0x11, ins->sreg1, basereg, disp);
		x87_membase (code, true, 0, basereg, disp);
		break;
	case OP_ICONV_TO_R8_RAW:
		slot_of (ins, &basereg, &disp);
		// Moves the bit pattern without converting the integer: 0x3F800000 is loaded as 1.0.
		x86_mov_membase_reg (code, basereg, disp, ins->sreg1, 4);
		x87_membase (code, false, 0, basereg, disp);
		break;
	case OP_FCONV_TO_R8_X:
		slot_of (ins, &basereg, &disp);
		x87_membase (code, true, 3, basereg, disp);
		// The movsd load clears the upper half of dreg, unlike the insertion cases above.
		sse_reg_membase (code, 0xF2, 0x10, ins->dreg, basereg, disp);
		break;
	case OP_XCONV_R8_TO_I4:
		// cvttsd2si truncates toward zero. The original conversion opcode then decides the
		// narrowing: 300.0 becomes 0x12C, and for OP_FLOAT_CONV_TO_U1 the result is 0x2C, or 44.
		sse_reg_reg (code, 0xF2, 0x2C, ins->dreg, ins->sreg1);
		switch (ins->backend.source_opcode) {
		case OP_FLOAT_CONV_TO_I1:
			widen (code, ins, 1, true);
			break;
		case OP_FLOAT_CONV_TO_U1:
			widen (code, ins, 1, false);
			break;
		case OP_FLOAT_CONV_TO_I2:
			widen (code, ins, 2, true);
			break;
		case OP_FLOAT_CONV_TO_U2:
			widen (code, ins, 2, false);
			break;
		default:
			break;
		}
		break;

	case OP_EXPAND_I1:
		/* mov high byte, low byte: the byte fills its word */
		x86_byte (code, 0x8A);
		// Adding 4 to a byte register code names its high byte, AL to AH for example, so sreg1
		// must be one of EAX, ECX, EDX and EBX. A byte 0x12 becomes the word 0x1212.
		x86_reg_emit (code, ins->sreg1 + 4, ins->sreg1);
		pinsrw_reg (code, ins->dreg, ins->sreg1, 0);
		pinsrw_reg (code, ins->dreg, ins->sreg1, 1);
		pshufd (code, ins->dreg, ins->dreg, 0);
		break;
	case OP_EXPAND_I2:
		// Two insertions fill dword 0 and pshufd copies it over the rest, so the old contents of
		// dreg do not matter.
		pinsrw_reg (code, ins->dreg, ins->sreg1, 0);
		pinsrw_reg (code, ins->dreg, ins->sreg1, 1);
		pshufd (code, ins->dreg, ins->dreg, 0);
		break;
	case OP_EXPAND_I4:
		sse_reg_reg (code, 0x66, 0x6E, ins->dreg, ins->sreg1);
		pshufd (code, ins->dreg, ins->dreg, 0);
		break;
	case OP_EXPAND_R4:
		slot_of (ins, &basereg, &disp);
		x87_membase (code, false, 3, basereg, disp);
		// movd reads the bits of the stored single directly from the slot, so no integer register
		// is needed.
		sse_reg_membase (code, 0x66, 0x6E, ins->dreg, basereg, disp);
		pshufd (code, ins->dreg, ins->dreg, 0);
		break;
	case OP_EXPAND_R8:
		slot_of (ins, &basereg, &disp);
		x87_membase (code, true, 3, basereg, disp);
		sse_reg_membase (code, 0xF2, 0x10, ins->dreg, basereg, disp);
		// Mask 0x44 copies the low pair of dwords, which is the whole double, into both halves.
		pshufd (code, ins->dreg, ins->dreg, 0x44);
		break;
	default:
		return false;
	}
	return true;
}
