/*
 * Emitter cases for 32-bit integer arithmetic, shifts, multiplication, division and the
 * 64-bit register-pair operations that survive decomposition.
 */
#include "mini/x86/x86-emit.h"

#include "mini/passes/branch-optimiser.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/ir/jump-info.h"

/* lea dreg, [sreg + sreg << shift] */
static void
emit_lea_scaled (guint8 *&code, int dreg, int sreg, int shift)
{
	x86_lea_memindex (code, dreg, sreg, 0, sreg, shift);
}

/* dreg = sreg1 × imm, by shifts and scaled adds where two or three of them do. */
static void
emit_mul_imm (guint8 *&code, int dreg, int sreg1, gint32 imm)
{
	switch (imm) {
	case 2:
		if (dreg != sreg1)
			x86_mov_reg_reg (code, dreg, sreg1);
		x86_alu_reg_reg (code, X86_ADD, dreg, dreg);
		break;
	case 3:
		emit_lea_scaled (code, dreg, sreg1, 1);
		break;
	case 5:
		emit_lea_scaled (code, dreg, sreg1, 2);
		break;
	case 9:
		emit_lea_scaled (code, dreg, sreg1, 3);
		break;
	case 6:
		emit_lea_scaled (code, dreg, sreg1, 1);
		x86_alu_reg_reg (code, X86_ADD, dreg, dreg);
		break;
	case 10:
		emit_lea_scaled (code, dreg, sreg1, 2);
		x86_alu_reg_reg (code, X86_ADD, dreg, dreg);
		break;
	case 12:
		emit_lea_scaled (code, dreg, sreg1, 1);
		x86_shift_reg_imm (code, X86_SHL, dreg, 2);
		break;
	case 25:
		emit_lea_scaled (code, dreg, sreg1, 2);
		emit_lea_scaled (code, dreg, dreg, 2);
		break;
	case 100:
		emit_lea_scaled (code, dreg, sreg1, 2);
		x86_shift_reg_imm (code, X86_SHL, dreg, 2);
		emit_lea_scaled (code, dreg, dreg, 2);
		break;
	default:
		x86_imul_reg_reg_imm (code, dreg, sreg1, imm);
		break;
	}
}

/* Unsigned multiply with overflow check, whatever the allocator chose: mul needs one factor
 * in EAX and writes EDX:EAX, so each of EAX and EDX that is not the destination is saved
 * around it (a source in EAX or EDX may still be live). The moves and pops after the mul
 * keep its flags for the overflow branch. */
static void
emit_int_mul_ovf_un (X86EmitState *s, OrvaInst *ins)
{
	guint8 *&code = s->code;
	bool save_eax = ins->dreg != X86_EAX;
	bool save_edx = ins->dreg != X86_EDX;
	int other;
	if (save_eax)
		x86_push_reg (code, X86_EAX);
	if (save_edx)
		x86_push_reg (code, X86_EDX);
	if (ins->sreg2 == X86_EAX) {
		other = ins->sreg1;
	} else if (ins->sreg1 == X86_EAX) {
		other = ins->sreg2;
	} else {
		x86_mov_reg_reg (code, X86_EAX, ins->sreg1);
		other = ins->sreg2;
	}
	x86_group3_reg (code, X86_MUL, other);
	if (ins->dreg != X86_EAX)
		x86_mov_reg_reg (code, ins->dreg, X86_EAX);
	if (save_edx)
		x86_pop_reg (code, X86_EDX);
	if (save_eax)
		x86_pop_reg (code, X86_EAX);
	x86_emit_cond_exc (s, X86_JO8, "OverflowException");
}

/* EAX / sreg2 or EAX % sreg2 with EDX:EAX as dividend. cdq or the clearing of EDX would
 * destroy a divisor held in EDX, so that one is divided from a stack copy. */
static void
emit_division (guint8 *&code, int divisor, bool is_signed)
{
	int ext = is_signed ? X86_IDIV : X86_DIV;
	if (divisor == X86_EDX) {
		x86_push_reg (code, X86_EDX);
		if (is_signed)
			x86_cdq (code);
		else
			x86_alu_reg_reg (code, X86_XOR, X86_EDX, X86_EDX);
		x86_group3_membase (code, ext, X86_ESP, 0);
		x86_alu_reg_imm (code, X86_ADD, X86_ESP, 4);
	} else {
		if (is_signed)
			x86_cdq (code);
		else
			x86_alu_reg_reg (code, X86_XOR, X86_EDX, X86_EDX);
		x86_group3_reg (code, ext, divisor);
	}
}

/* EAX % 2^power with the sign of the dividend. */
static void
emit_rem_power_of_two (guint8 *&code, int power)
{
	if (power == 0) {
		x86_alu_reg_reg (code, X86_XOR, X86_EAX, X86_EAX);
		return;
	}
	x86_cdq (code);
	if (power == 1) {
		x86_alu_reg_imm (code, X86_AND, X86_EAX, 1);
		x86_alu_reg_reg (code, X86_XOR, X86_EAX, X86_EDX);
	} else {
		/* bias a negative dividend by 2^power − 1 so that masking rounds towards zero */
		x86_shift_reg_imm (code, X86_SHR, X86_EDX, 32 - power);
		x86_alu_reg_reg (code, X86_ADD, X86_EAX, X86_EDX);
		x86_alu_reg_imm (code, X86_AND, X86_EAX, (gint32) ((1u << power) - 1));
	}
	x86_alu_reg_reg (code, X86_SUB, X86_EAX, X86_EDX);
}

/* Checked narrowing of high:low to 32 bits: the high word must be the sign extension of the
 * low word. */
static void
emit_long_conv_to_ovf_i4_2 (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	guint8 *&code = s->code;
	int low = ins->sreg1, high = ins->sreg2;

	x86_test_reg_reg (code, low, low);
	guint8 *to_negative = code;
	x86_branch8 (code, X86_JL8, 0);
	x86_test_reg_reg (code, high, high);
	guint8 *to_ok = code;
	x86_branch8 (code, X86_JE8, 0);

	guint8 *throw_site = code;
	OrvaInst *br = orva_branch_optimize_exception_target (cfg, s->bb, "OverflowException");
	if (br) {
		OrvaBasicBlock *target = br->inst_true_bb;
		orva_add_patch_info (cfg, x86_emit_offset (s), ORVA_PATCH_INFO_BB, target);
		if ((cfg->opt & ORVA_OPT_BRANCH) && x86_is_imm8 (target->max_offset - s->est_pos))
			x86_jump8 (code, 0);
		else
			x86_jump32 (code, 0);
	} else {
		orva_add_patch_info (cfg, x86_emit_offset (s), ORVA_PATCH_INFO_EXC, "OverflowException");
		x86_jump32 (code, 0);
	}

	x86_patch_short (to_negative, code);
	x86_alu_reg_imm (code, X86_CMP, high, -1);
	x86_patch_short (to_ok, code); /* arrives with ZF set and falls through */
	x86_branch_to (code, X86_JNE8, throw_site);
	if (ins->dreg != low)
		x86_mov_reg_reg (code, ins->dreg, low);
}

/* Shifts of the pair low:high by CL. shld/shrd and the shift use only the count's low five
 * bits; bit 5 then moves one word into the other. */
static void
emit_long_shift_reg (guint8 *&code, int opcode, int low, int high)
{
	guint8 *skip;
	switch (opcode) {
	case OP_LONG_SHL:
		x86_shld_reg (code, high, low);
		x86_shift_reg (code, X86_SHL, low);
		x86_test_reg_imm (code, X86_ECX, 32);
		skip = code;
		x86_branch8 (code, X86_JE8, 0);
		x86_mov_reg_reg (code, high, low);
		x86_alu_reg_reg (code, X86_XOR, low, low);
		break;
	case OP_LONG_SHR:
		x86_shrd_reg (code, low, high);
		x86_shift_reg (code, X86_SAR, high);
		x86_test_reg_imm (code, X86_ECX, 32);
		skip = code;
		x86_branch8 (code, X86_JE8, 0);
		x86_mov_reg_reg (code, low, high);
		x86_shift_reg_imm (code, X86_SAR, high, 31);
		break;
	default: /* OP_LONG_SHR_UN */
		x86_shrd_reg (code, low, high);
		x86_shift_reg (code, X86_SHR, high);
		x86_test_reg_imm (code, X86_ECX, 32);
		skip = code;
		x86_branch8 (code, X86_JE8, 0);
		x86_mov_reg_reg (code, low, high);
		x86_alu_reg_reg (code, X86_XOR, high, high);
		break;
	}
	x86_patch_short (skip, code);
}

static void
emit_long_shift_imm (guint8 *&code, int opcode, int low, int high, int count)
{
	switch (opcode) {
	case OP_LONG_SHL_IMM:
		if (count >= 32) {
			x86_mov_reg_reg (code, high, low);
			x86_alu_reg_reg (code, X86_XOR, low, low);
			if (count > 32)
				x86_shift_reg_imm (code, X86_SHL, high, count - 32);
		} else {
			x86_shld_reg_imm (code, high, low, count);
			x86_shift_reg_imm (code, X86_SHL, low, count);
		}
		break;
	case OP_LONG_SHR_IMM:
		if (count >= 32) {
			x86_mov_reg_reg (code, low, high);
			x86_shift_reg_imm (code, X86_SAR, high, 31);
			if (count > 32)
				x86_shift_reg_imm (code, X86_SAR, low, count - 32);
		} else {
			x86_shrd_reg_imm (code, low, high, count);
			x86_shift_reg_imm (code, X86_SAR, high, count);
		}
		break;
	default: /* OP_LONG_SHR_UN_IMM */
		if (count >= 32) {
			x86_mov_reg_reg (code, low, high);
			x86_alu_reg_reg (code, X86_XOR, high, high);
			if (count > 32)
				x86_shift_reg_imm (code, X86_SHR, low, count - 32);
		} else {
			x86_shrd_reg_imm (code, low, high, count);
			x86_shift_reg_imm (code, X86_SHR, high, count);
		}
		break;
	}
}

bool
x86_emit_int_family (X86EmitState *s, OrvaInst *ins)
{
	guint8 *&code = s->code;
	gint32 imm = (gint32) ins->inst_imm;

	switch (ins->opcode) {
	case OP_INT_ADD:
	case OP_INT_ADDCC:
	case OP_ADDCC:
		x86_alu_reg_reg (code, X86_ADD, ins->sreg1, ins->sreg2);
		break;
	case OP_ADD_IMM:
	case OP_INT_ADD_IMM:
	case OP_ADDCC_IMM:
		x86_alu_reg_imm (code, X86_ADD, ins->sreg1, imm);
		break;
	case OP_INT_SUB:
	case OP_INT_SUBCC:
	case OP_SUBCC:
		x86_alu_reg_reg (code, X86_SUB, ins->sreg1, ins->sreg2);
		break;
	case OP_SUB_IMM:
	case OP_INT_SUB_IMM:
	case OP_SUBCC_IMM:
		x86_alu_reg_imm (code, X86_SUB, ins->sreg1, imm);
		break;
	case OP_INT_ADC:
	case OP_ADC:
		x86_alu_reg_reg (code, X86_ADC, ins->sreg1, ins->sreg2);
		break;
	case OP_ADC_IMM:
		x86_alu_reg_imm (code, X86_ADC, ins->sreg1, imm);
		break;
	case OP_INT_SBB:
	case OP_SBB:
		x86_alu_reg_reg (code, X86_SBB, ins->sreg1, ins->sreg2);
		break;
	case OP_SBB_IMM:
		x86_alu_reg_imm (code, X86_SBB, ins->sreg1, imm);
		break;
	case OP_INT_AND:
		x86_alu_reg_reg (code, X86_AND, ins->sreg1, ins->sreg2);
		break;
	case OP_AND_IMM:
	case OP_INT_AND_IMM:
		x86_alu_reg_imm (code, X86_AND, ins->sreg1, imm);
		break;
	case OP_INT_OR:
		x86_alu_reg_reg (code, X86_OR, ins->sreg1, ins->sreg2);
		break;
	case OP_OR_IMM:
	case OP_INT_OR_IMM:
		x86_alu_reg_imm (code, X86_OR, ins->sreg1, imm);
		break;
	case OP_INT_XOR:
		x86_alu_reg_reg (code, X86_XOR, ins->sreg1, ins->sreg2);
		break;
	case OP_XOR_IMM:
	case OP_INT_XOR_IMM:
		x86_alu_reg_imm (code, X86_XOR, ins->sreg1, imm);
		break;

	case OP_INT_NEG:
		x86_group3_reg (code, X86_NEG, ins->sreg1);
		break;
	case OP_INT_NOT:
		x86_group3_reg (code, X86_NOT, ins->sreg1);
		break;
	case OP_X86_INC_REG:
		x86_inc_reg (code, ins->dreg);
		break;
	case OP_X86_DEC_REG:
		x86_dec_reg (code, ins->dreg);
		break;
	case OP_X86_INC_MEMBASE:
		x86_inc_membase (code, ins->sreg1, (gint32) ins->inst_offset);
		break;
	case OP_X86_DEC_MEMBASE:
		x86_dec_membase (code, ins->sreg1, (gint32) ins->inst_offset);
		break;

	case OP_INT_SHL:
		orvaeg_assert (ins->sreg2 == X86_ECX);
		x86_shift_reg (code, X86_SHL, ins->dreg);
		break;
	case OP_INT_SHR:
		orvaeg_assert (ins->sreg2 == X86_ECX);
		x86_shift_reg (code, X86_SAR, ins->dreg);
		break;
	case OP_INT_SHR_UN:
		orvaeg_assert (ins->sreg2 == X86_ECX);
		x86_shift_reg (code, X86_SHR, ins->dreg);
		break;
	case OP_SHL_IMM:
	case OP_INT_SHL_IMM:
		x86_shift_reg_imm (code, X86_SHL, ins->dreg, imm);
		break;
	case OP_SHR_IMM:
	case OP_INT_SHR_IMM:
		x86_shift_reg_imm (code, X86_SAR, ins->dreg, imm);
		break;
	case OP_SHR_UN_IMM:
	case OP_INT_SHR_UN_IMM:
		x86_shift_reg_imm (code, X86_SHR, ins->dreg, imm);
		break;

	case OP_INT_CONV_TO_I1:
	case OP_SEXT_I1:
		orvaeg_assert (0 || X86_IS_BYTE_REG (ins->sreg1));
		x86_widen_reg (code, ins->dreg, ins->sreg1, true, false);
		break;
	case OP_INT_CONV_TO_U1:
		orvaeg_assert (0 || X86_IS_BYTE_REG (ins->sreg1));
		x86_widen_reg (code, ins->dreg, ins->sreg1, false, false);
		break;
	case OP_INT_CONV_TO_I2:
	case OP_SEXT_I2:
		x86_widen_reg (code, ins->dreg, ins->sreg1, true, true);
		break;
	case OP_INT_CONV_TO_U2:
		x86_widen_reg (code, ins->dreg, ins->sreg1, false, true);
		break;

	case OP_INT_MUL:
		x86_imul_reg_reg (code, ins->sreg1, ins->sreg2);
		break;
	case OP_MUL_IMM:
	case OP_INT_MUL_IMM:
		emit_mul_imm (code, ins->dreg, ins->sreg1, imm);
		break;
	case OP_BIGMUL:
	case OP_X86_MUL_HIGH:
		x86_group3_reg (code, X86_IMUL, ins->sreg2);
		break;
	case OP_BIGMUL_UN:
	case OP_X86_MUL_HIGH_UN:
		x86_group3_reg (code, X86_MUL, ins->sreg2);
		break;
	case OP_X86_REM_UN_WIDE:
		/* sreg2:EAX divided by the immediate. The divisor comes from the stack: no register is
		 * sure to be free for it, and the division cannot fault (the high word is below it), so
		 * no handler sees the pushed word. */
		if (ins->sreg2 != X86_EDX)
			x86_mov_reg_reg (code, X86_EDX, ins->sreg2);
		x86_push_imm (code, imm);
		x86_group3_membase (code, X86_DIV, X86_ESP, 0);
		x86_alu_reg_imm (code, X86_ADD, X86_ESP, 4);
		break;
	case OP_INT_MUL_OVF:
		x86_imul_reg_reg (code, ins->sreg1, ins->sreg2);
		x86_emit_cond_exc (s, X86_JO8, "OverflowException");
		break;
	case OP_INT_MUL_OVF_UN:
		emit_int_mul_ovf_un (s, ins);
		break;

	case OP_INT_DIV:
	case OP_INT_REM:
		emit_division (code, ins->sreg2, true);
		break;
	case OP_INT_DIV_UN:
	case OP_INT_REM_UN:
		emit_division (code, ins->sreg2, false);
		break;
	case OP_INT_REM_IMM: {
		int power = orva_is_power_of_two ((guint32) imm);
		orvaeg_assert (ins->sreg1 == X86_EAX);
		orvaeg_assert (ins->dreg == X86_EAX);
		orvaeg_assert (power >= 0);
		emit_rem_power_of_two (code, power);
		break;
	}

	case OP_LONG_SHL:
	case OP_LONG_SHR:
	case OP_LONG_SHR_UN:
		orvaeg_assert (ins->sreg2 == X86_ECX);
		emit_long_shift_reg (code, ins->opcode, ins->sreg1, ins->backend.reg3);
		break;
	case OP_LONG_SHL_IMM:
	case OP_LONG_SHR_IMM:
	case OP_LONG_SHR_UN_IMM:
		emit_long_shift_imm (code, ins->opcode, ins->sreg1, ins->backend.reg3, imm);
		break;
	case OP_LONG_CONV_TO_OVF_I4_2:
		emit_long_conv_to_ovf_i4_2 (s, ins);
		break;
	default:
		return false;
	}
	return true;
}
