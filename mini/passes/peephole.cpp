/* Target-independent peephole rules: an instruction and its immediate predecessor. */
#include "mini/ir/ir.h"

static gboolean
is_word_load (int opcode)
{
	return opcode == OP_LOAD_MEMBASE || opcode == OP_LOADI4_MEMBASE || opcode == OP_LOADU4_MEMBASE;
}

/* A byte or half-word load right after a store of the same width to the same place reads the
 * stored register back, narrowed the way the load would narrow it. */
static void
narrow_load_after_store (OrvaInst *ins, int store_op, int signed_conv, int unsigned_conv,
        int signed_load)
{
	OrvaInst *prev = ins->prev;
	if (prev && prev->opcode == store_op && prev->inst_destbasereg == ins->inst_basereg &&
	        prev->inst_offset == ins->inst_offset) {
		ins->opcode = ins->opcode == signed_load ? signed_conv : unsigned_conv;
		ins->sreg1 = prev->sreg1;
	}
}

static void
word_load (OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaInst *p = ins->prev;
	if (p && p->opcode == OP_GC_LIVENESS_DEF)
		p = p->prev;
	if (!p)
		return;
	/* a 32-bit slot reads back as it was stored, whether loaded as signed or unsigned */
	int store_op = ins->opcode == OP_LOAD_MEMBASE ? OP_STORE_MEMBASE_REG : OP_STOREI4_MEMBASE_REG;
	if (p->opcode == store_op && p->inst_destbasereg == ins->inst_basereg &&
	        p->inst_offset == ins->inst_offset) {
		if (ins->dreg == p->sreg1) {
			orva_delete_ins (bb, ins);
		} else {
			ins->opcode = OP_MOVE;
			ins->sreg1 = p->sreg1;
		}
	} else if (is_word_load (p->opcode) && p->inst_basereg == ins->inst_basereg &&
	        p->inst_offset == ins->inst_offset && p->dreg != p->inst_basereg) {
		if (ins->dreg == p->dreg) {
			orva_delete_ins (bb, ins);
		} else {
			ins->opcode = OP_MOVE;
			ins->sreg1 = p->dreg;
		}
	}
}

void
orva_peephole_ins (OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaInst *prev = ins->prev;

	switch (ins->opcode) {
	case OP_NOP:
		orva_delete_ins (bb, ins);
		break;
	case OP_MOVE:
	case OP_FMOVE:
		if (ins->dreg == ins->sreg1)
			orva_delete_ins (bb, ins);
		else if (prev && prev->opcode == ins->opcode && ins->sreg1 == prev->dreg &&
		        ins->dreg == prev->sreg1)
			orva_delete_ins (bb, ins);
		break;
	case OP_MUL_IMM:
		if (ins->inst_imm == 1) {
			if (ins->dreg == ins->sreg1)
				orva_delete_ins (bb, ins);
			else
				ins->opcode = OP_MOVE;
		}
		break;
	case OP_LOADI1_MEMBASE:
	case OP_LOADU1_MEMBASE:
		narrow_load_after_store (ins, OP_STOREI1_MEMBASE_REG, OP_INT_CONV_TO_I1,
		        OP_INT_CONV_TO_U1, OP_LOADI1_MEMBASE);
		break;
	case OP_LOADI2_MEMBASE:
	case OP_LOADU2_MEMBASE:
		narrow_load_after_store (ins, OP_STOREI2_MEMBASE_REG, OP_INT_CONV_TO_I2,
		        OP_INT_CONV_TO_U2, OP_LOADI2_MEMBASE);
		break;
	case OP_LOAD_MEMBASE:
	case OP_LOADI4_MEMBASE:
	case OP_LOADU4_MEMBASE:
		word_load (bb, ins);
		break;
	default:
		break;
	}
}
