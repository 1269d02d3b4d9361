/*
 * Interprets IR block by block on a map of 32-bit registers and on real process memory. Blocks
 * follow next_bb unless a branch picks another target. Compares leave their operands in ca and cb,
 * which later branches and conditional exceptions read. Results stay in the members, and run
 * resets none of them, so a caller can preset registers and should use a new evaluator for an
 * independent run.
 */
#include "tests/mini/front-end/casts-fields/ir_eval.h"

#include <string.h>

#include "mini/ir/ir.h"

namespace {

// T decides the widening: the byte 0xFF becomes 0xFF as guint8 but 0xFFFFFFFF as gint8. memcpy
// also allows unaligned addresses. Addresses have 32 bits, so this needs a target with 32-bit
// pointers.
template <typename T>
guint32
rd (guint32 addr)
{
	T v;
	memcpy (&v, (const void *) (gsize) addr, sizeof (T));
	return (guint32) (gint32) v;
}

} // namespace

bool
IrEval::run (OrvaBasicBlock *bb)
{
	// Declared outside the loop so that a compare still holds when its branch sits in a later
	// block.
	guint32 ca = 0, cb = 0;
	int steps = 0;
	while (bb) {
		OrvaBasicBlock *next = bb->next_bb;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			// Bounds loops in the IR: any cycle passes through a branch instruction, which counts
			// as a step.
			if (++steps > 10000) {
				unsupported = true;
				unsupported_op = "endless";
				return false;
			}
			// Reading a register that was never written yields 0, because the map inserts a zero
			// entry.
			auto r = [&] (int v) { return regs [v]; };
			switch (ins->opcode) {
			case OP_NOP:
			case OP_NOT_NULL:
			case OP_DUMMY_USE:
			case OP_MEMORY_BARRIER:
			case OP_SEQ_POINT:
				break;
			case OP_ICONST:
				regs [ins->dreg] = (guint32) ins->inst_c0;
				break;
			case OP_MOVE:
				regs [ins->dreg] = r (ins->sreg1);
				break;
			case OP_TLS_GET:
				regs [ins->dreg] = (guint32) (gsize) tls;
				break;
			case OP_LOAD_MEMBASE:
			case OP_LOADI4_MEMBASE:
			case OP_LOADU4_MEMBASE:
				regs [ins->dreg] = rd<guint32> (r (ins->sreg1) + ins->inst_offset);
				break;
			case OP_LOADU1_MEMBASE:
				regs [ins->dreg] = rd<guint8> (r (ins->sreg1) + ins->inst_offset);
				break;
			case OP_LOADI1_MEMBASE:
				regs [ins->dreg] = rd<gint8> (r (ins->sreg1) + ins->inst_offset);
				break;
			case OP_LOADU2_MEMBASE:
				regs [ins->dreg] = rd<guint16> (r (ins->sreg1) + ins->inst_offset);
				break;
			case OP_LOADI2_MEMBASE:
				regs [ins->dreg] = rd<gint16> (r (ins->sreg1) + ins->inst_offset);
				break;
			case OP_STORE_MEMBASE_REG:
			// For stores dreg is an input: it holds the base address, and sreg1 holds the value.
			case OP_STOREI4_MEMBASE_REG: {
				guint32 v = r (ins->sreg1);
				memcpy ((void *) (gsize) (r (ins->dreg) + ins->inst_offset), &v, 4);
				break;
			}
			case OP_STORE_MEMBASE_IMM:
			case OP_STOREI4_MEMBASE_IMM: {
				guint32 v = (guint32) ins->inst_imm;
				memcpy ((void *) (gsize) (r (ins->dreg) + ins->inst_offset), &v, 4);
				break;
			}
			case OP_ADD_IMM:
			case OP_INT_ADD_IMM:
				regs [ins->dreg] = r (ins->sreg1) + (guint32) ins->inst_imm;
				break;
			case OP_INT_SUB_IMM:
				regs [ins->dreg] = r (ins->sreg1) - (guint32) ins->inst_imm;
				break;
			case OP_AND_IMM:
			case OP_INT_AND_IMM:
				regs [ins->dreg] = r (ins->sreg1) & (guint32) ins->inst_imm;
				break;
			// The cast to gint32 makes the shift arithmetic: 0x80000000 shifted by 4 gives
			// 0xF8000000.
			case OP_SHR_IMM:
			case OP_INT_SHR_IMM:
				regs [ins->dreg] = (guint32) ((gint32) r (ins->sreg1) >> ins->inst_imm);
				break;
			case OP_INT_SHL_IMM:
				regs [ins->dreg] = r (ins->sreg1) << ins->inst_imm;
				break;
			case OP_INT_ADD:
				regs [ins->dreg] = r (ins->sreg1) + r (ins->sreg2);
				break;
			case OP_INT_AND:
				regs [ins->dreg] = r (ins->sreg1) & r (ins->sreg2);
				break;
			case OP_INT_SHL:
				regs [ins->dreg] = r (ins->sreg1) << r (ins->sreg2);
				break;
			case OP_COMPARE_IMM:
			case OP_ICOMPARE_IMM:
				ca = r (ins->sreg1);
				cb = (guint32) ins->inst_imm;
				break;
			case OP_COMPARE:
			case OP_ICOMPARE:
				ca = r (ins->sreg1);
				cb = r (ins->sreg2);
				break;
			case OP_COND_EXC_EQ:
			case OP_COND_EXC_NE_UN:
			case OP_COND_EXC_LT_UN: {
				bool fire = ins->opcode == OP_COND_EXC_EQ ? ca == cb : ins->opcode == OP_COND_EXC_NE_UN ? ca != cb :
				                                                                                          ca < cb;
				// A throw ends the run but still returns true, so callers have to look at thrown
				// to tell it from a normal end.
				if (fire) {
					thrown = (const char *) ins->inst_p1;
					return true;
				}
				break;
			}
			case OP_BR:
				next = ins->inst_target_bb;
				goto next_block;
			case OP_INT_BEQ:
			case OP_INT_BNE_UN:
			case OP_INT_BLT_UN:
			case OP_INT_BLT: {
				// Registers are unsigned, so the signed case casts both sides: with ca 0xFFFFFFFF
				// and cb 0, OP_INT_BLT is taken and OP_INT_BLT_UN is not.
				bool taken = ins->opcode == OP_INT_BEQ ? ca == cb : ins->opcode == OP_INT_BNE_UN ? ca != cb :
				        ins->opcode == OP_INT_BLT_UN                                             ? ca < cb :
				                                                                                   (gint32) ca < (gint32) cb;
				if (taken) {
					next = ins->inst_true_bb;
					goto next_block;
				}
				// Without a false target, control goes on with the next instruction of the same
				// block.
				if (ins->inst_false_bb) {
					next = ins->inst_false_bb;
					goto next_block;
				}
				break;
			}
			case OP_CALL:
			case OP_VOIDCALL:
				// The callee is not run; the call is counted and its result becomes 0. A negative
				// dreg means there is no result.
				calls++;
				if (ins->dreg >= 0)
					regs [ins->dreg] = 0;
				break;
			default:
				unsupported = true;
				unsupported_op = orva_inst_name (ins->opcode);
				return false;
			}
		}
	next_block:
		bb = next;
	}
	return true;
}
