/*
 * Emitter cases for compares, branches, conditional exceptions, set and conditional move,
 * and the branch-sizing and exception-raising rules the other families share.
 */
#include "mini/x86/x86-emit.h"

#include "mini/passes/branch-optimiser.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/ir/jump-info.h"

// Turns compare, branch, conditional-exception, set and conditional-move instructions into x86
// code at the position held in the emit state. Compares leave their result in the flags, and the
// later instruction picks its condition byte from the opcode, so nothing that changes flags may be
// emitted between the two. Branches to emitted blocks get their exact distance at once; others get
// a patch record and a zero displacement. Conditional exceptions reuse the block branch when the
// exception has a target in the method, and otherwise jump to a throw sequence bound later.
void
x86_emit_branch_to_bb (X86EmitState *s, int jcc8, OrvaBasicBlock *target)
{
	OrvaCompile *cfg = s->cfg;
	if (target->native_offset) {
		/* Emitted already: the distance is exact. */
		const guint8 *addr = cfg->native_code + target->native_offset;
		if (jcc8 < 0)
			x86_jump_to (s->code, addr);
		else
			x86_branch_to (s->code, jcc8, addr);
		return;
	}
	/* Not emitted yet: the patch fills the displacement of whichever form is written here;
     * the short form is safe only when even the estimated maximal distance fits. */
	orva_add_patch_info (cfg, x86_emit_offset (s), ORVA_PATCH_INFO_BB, target);
	// Both positions are estimates on one scale: a max_offset of 300 seen from est_pos 200 gives
	// 100 and the short form, while 400 gives 200, beyond the signed byte limit of 127, and the
	// near form.
	bool is_short = (cfg->opt & ORVA_OPT_BRANCH) && x86_is_imm8 (target->max_offset - s->est_pos);
	if (jcc8 < 0) {
		if (is_short)
			x86_jump8 (s->code, 0);
		else
			x86_jump32 (s->code, 0);
	} else {
		if (is_short)
			x86_branch8 (s->code, jcc8, 0);
		else
			x86_branch32 (s->code, jcc8, 0);
	}
}

// The jump is taken when the exception must be raised; otherwise execution falls through. The near
// form is used for the throw sequence because its distance is not known here.
void
x86_emit_cond_exc (X86EmitState *s, int jcc8, const char *exc_name)
{
	OrvaInst *br = orva_branch_optimize_exception_target (s->cfg, s->bb, exc_name);
	if (br) {
		x86_emit_branch_to_bb (s, jcc8, br->inst_true_bb);
		return;
	}
	/* Bound later to the throw sequence after the method body. */
	orva_add_patch_info (s->cfg, x86_emit_offset (s), ORVA_PATCH_INFO_EXC, exc_name);
	x86_branch32 (s->code, jcc8, 0);
}

/* Short Jcc byte of the overflow and carry exceptions (jo, jno, jb, jae). */
static int
cond_exc_flag_jcc8 (int index)
{
	// Carry needs the unsigned map: index 12 gives X86_CC_LT and so 0x72 (jb), which tests the
	// carry flag, whereas the signed 0x7c (jl) would test sign against overflow.
	return x86_cc_unsigned_map [branch_cc_table [index]];
}

bool
x86_emit_branch_family (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	// A reference, not a copy: the branch helpers advance s->code themselves, and a separate
	// pointer would go stale.
	guint8 *&code = s->code;

	switch (ins->opcode) {
	case OP_COMPARE:
	case OP_ICOMPARE:
		x86_alu_reg_reg (code, X86_CMP, ins->sreg1, ins->sreg2);
		break;
	case OP_COMPARE_IMM:
	case OP_ICOMPARE_IMM:
		x86_alu_reg_imm (code, X86_CMP, ins->sreg1, (gint32) ins->inst_imm);
		break;
	case OP_X86_TEST_NULL:
		x86_test_reg_reg (code, ins->sreg1, ins->sreg1);
		break;
	case OP_X86_COMPARE_MEMBASE_REG:
		x86_alu_membase_reg (code, X86_CMP, ins->sreg1, (gint32) ins->inst_offset, ins->sreg2);
		break;
	case OP_X86_COMPARE_MEMBASE_IMM:
		x86_alu_membase_imm (code, X86_CMP, ins->sreg1, (gint32) ins->inst_offset, (gint32) ins->inst_imm);
		break;
	case OP_X86_COMPARE_MEM_IMM:
		x86_alu_mem_imm (code, X86_CMP, (guint32) ins->inst_offset, (gint32) ins->inst_imm);
		break;
	case OP_X86_COMPARE_MEMBASE8_IMM:
		x86_alu_membase8_imm (code, X86_CMP, ins->sreg1, (gint32) ins->inst_offset, (gint32) ins->inst_imm);
		break;
	case OP_X86_COMPARE_REG_MEMBASE:
		// The register is the left operand here and sreg2 is the base, the reverse of the
		// MEMBASE_REG form; swapping them would invert less and greater.
		x86_alu_reg_membase (code, X86_CMP, ins->sreg1, ins->sreg2, (gint32) ins->inst_offset);
		break;

	case OP_BR:
		x86_emit_branch_to_bb (s, -1, ins->inst_target_bb);
		break;
	case OP_INT_BEQ:
	case OP_INT_BNE_UN:
	case OP_INT_BLT:
	case OP_INT_BLT_UN:
	case OP_INT_BGT:
	case OP_INT_BGT_UN:
	case OP_INT_BGE:
	case OP_INT_BGE_UN:
	case OP_INT_BLE:
	case OP_INT_BLE_UN:
		x86_emit_branch_to_bb (s, orva_x86_cond_jcc_byte (orva_opcode_to_cond (ins->opcode)), ins->inst_true_bb);
		break;
	case OP_BR_REG:
		x86_jump_reg (code, ins->sreg1);
		break;
	case OP_JUMP_TABLE:
		// Recorded before the mov so that the offset is the start of the instruction; the zero
		// immediate is a placeholder for the patched value.
		orva_add_patch_info (cfg, x86_emit_offset (s), (OrvaJumpInfoType) ins->inst_c1, ins->inst_p0);
		x86_mov_reg_imm (code, ins->dreg, 0);
		break;

	case OP_COND_EXC_EQ:
	case OP_COND_EXC_NE_UN:
	case OP_COND_EXC_LT:
	case OP_COND_EXC_LT_UN:
	case OP_COND_EXC_GT:
	case OP_COND_EXC_GT_UN:
	case OP_COND_EXC_GE:
	case OP_COND_EXC_GE_UN:
	case OP_COND_EXC_LE:
	case OP_COND_EXC_LE_UN:
	case OP_COND_EXC_IEQ:
	case OP_COND_EXC_INE_UN:
	case OP_COND_EXC_ILT:
	case OP_COND_EXC_ILT_UN:
	case OP_COND_EXC_IGT:
	case OP_COND_EXC_IGT_UN:
	case OP_COND_EXC_IGE:
	case OP_COND_EXC_IGE_UN:
	case OP_COND_EXC_ILE:
	case OP_COND_EXC_ILE_UN:
		x86_emit_cond_exc (s, orva_x86_cond_jcc_byte (orva_opcode_to_cond (ins->opcode)), (const char *) ins->inst_p1);
		break;
	case OP_COND_EXC_OV:
	case OP_COND_EXC_NO:
	case OP_COND_EXC_C:
	case OP_COND_EXC_NC:
		// Each of the two opcode families subtracts its own first opcode, so both reach the same
		// entries 10 to 13.
		x86_emit_cond_exc (s, cond_exc_flag_jcc8 (ins->opcode - OP_COND_EXC_EQ), (const char *) ins->inst_p1);
		break;
	case OP_COND_EXC_IOV:
	case OP_COND_EXC_INO:
	case OP_COND_EXC_IC:
	case OP_COND_EXC_INC:
		x86_emit_cond_exc (s, cond_exc_flag_jcc8 (ins->opcode - OP_COND_EXC_IEQ), (const char *) ins->inst_p1);
		break;

	case OP_CEQ:
	case OP_CGT:
	case OP_CGT_UN:
	case OP_CLT:
	case OP_CLT_UN:
	case OP_INT_CEQ:
	case OP_INT_CGT:
	case OP_INT_CGT_UN:
	case OP_INT_CLT:
	case OP_INT_CLT_UN:
	case OP_INT_CNEQ:
	case OP_INT_CGE:
	case OP_INT_CLE:
	case OP_INT_CGE_UN:
	case OP_INT_CLE_UN:
		// SETcc can address only the low bytes of EAX, ECX, EDX and EBX in 32-bit code; the
		// encoding for ESI would write DH instead.
		orvaeg_assert (X86_IS_BYTE_REG (ins->dreg));
		x86_set_reg (code, orva_x86_cond_jcc_byte (orva_opcode_to_cond (ins->opcode)), ins->dreg);
		orvaeg_assert (0 || X86_IS_BYTE_REG (ins->dreg));
		// SETcc leaves the upper 24 bits unchanged, so they are cleared afterwards; zeroing the
		// register with xor beforehand would destroy the flags being tested.
		x86_widen_reg (code, ins->dreg, ins->dreg, false, false);
		break;
	case OP_X86_SETEQ_MEMBASE:
		x86_set_membase (code, X86_JE8, ins->sreg1, (gint32) ins->inst_offset);
		break;
	case OP_X86_SETNE_MEMBASE:
		x86_set_membase (code, X86_JNE8, ins->sreg1, (gint32) ins->inst_offset);
		break;

	case OP_CMOV_IEQ:
	case OP_CMOV_INE_UN:
	case OP_CMOV_ILT:
	case OP_CMOV_ILT_UN:
	case OP_CMOV_IGT:
	case OP_CMOV_IGT_UN:
	case OP_CMOV_IGE:
	case OP_CMOV_IGE_UN:
	case OP_CMOV_ILE:
	case OP_CMOV_ILE_UN:
		// A CMOV whose condition fails leaves its destination alone, so that register must already
		// hold the first source.
		orvaeg_assert (ins->dreg == ins->sreg1);
		x86_cmov_reg (code, orva_x86_cond_jcc_byte (orva_opcode_to_cond (ins->opcode)), ins->dreg, ins->sreg2);
		break;
	case OP_INT_MIN:
	case OP_INT_MAX:
	case OP_INT_MIN_UN:
	case OP_INT_MAX_UN: {
		/* min takes sreg2 when sreg1 is greater, max when it is less */
		static const int jcc8 [4] = { 0x7F /* g */, 0x7C /* l */, 0x77 /* a */, X86_JB8 };
		// For sreg1 = -1 and sreg2 = 3, the signed minimum finds -1 not greater and keeps it,
		// while the unsigned one sees 0xFFFFFFFF above 3 and takes 3. Equal operands move nothing,
		// which gives the same value.
		int k = ins->opcode == OP_INT_MIN ? 0 : ins->opcode == OP_INT_MAX ? 1 :
		        ins->opcode == OP_INT_MIN_UN                              ? 2 :
		                                                                    3;
		orvaeg_assert (cfg->opt & ORVA_OPT_CMOV);
		orvaeg_assert (ins->dreg == ins->sreg1);
		x86_alu_reg_reg (code, X86_CMP, ins->sreg1, ins->sreg2);
		x86_cmov_reg (code, jcc8 [k], ins->dreg, ins->sreg2);
		break;
	}
	default:
		// Nothing has been emitted for an opcode outside this family, so the caller can still hand
		// it elsewhere.
		return false;
	}
	return true;
}
