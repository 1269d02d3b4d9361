/*
 * Executes lowered 32-bit IR on a map of registers, so that tests can check computed values
 * instead of instruction text. run follows the blocks from the entry; compares and carry
 * arithmetic leave their outcome in one Flags value, which later sets, branches, conditional
 * exceptions and carry-consuming instructions read. holds judges conditions from the compared
 * operands, while arith works out carry and overflow. An opcode it does not know fails the test
 * and ends the run.
 */
#include "tests/mini/passes/lowering/lowered_interpreter.h"

#include <gtest/gtest.h>

namespace {

// The flags of the last compare or arithmetic instruction.
struct Flags {
	guint32 a = 0, b = 0;
	bool carry = false, overflow = false, from_arith = false;
	guint32 result = 0;
};

// Condition k of a family in branch order: eq ge gt le lt ne_un ge_un gt_un le_un lt_un.
bool
holds (const Flags &f, int k)
{
	// Operands are kept unsigned and cast for the signed conditions: with a = 0xffffffff and b =
	// 1, lt holds (-1 < 1) but lt_un does not.
	guint32 a = f.a, b = f.b;
	switch (k) {
	case 0: return a == b;
	case 1: return (gint32) a >= (gint32) b;
	case 2: return (gint32) a > (gint32) b;
	case 3: return (gint32) a <= (gint32) b;
	case 4: return (gint32) a < (gint32) b;
	case 5: return a != b;
	case 6: return a >= b;
	case 7: return a > b;
	case 8: return a <= b;
	case 9: return a < b;
	}
	ADD_FAILURE () << "condition " << k;
	return false;
}

void
arith (Flags &f, guint32 a, guint32 b, bool sub, bool carry_in)
{
	// Computing in 64 bits exposes what 32 bits lose. 0 - 1 fills the upper half, which reads as a
	// borrow; 0x7fffffff + 1 leaves it clear, but the signed sum 2147483648 differs from the
	// result read as signed, so only overflow is set.
	guint64 wide = sub ? (guint64) a - (guint64) b - carry_in : (guint64) a + (guint64) b + carry_in;
	gint64 swide = sub ? (gint64) (gint32) a - (gint32) b - carry_in : (gint64) (gint32) a + (gint32) b + carry_in;
	f.result = (guint32) wide;
	f.carry = (wide >> 32) != 0;
	f.overflow = swide != (gint64) (gint32) f.result;
	f.from_arith = true;
}

} // namespace

void
LoweredRun::run (OrvaCompile *cfg)
{
	Flags f;
	OrvaBasicBlock *bb = cfg->bb_entry;
	// The cap counts blocks entered, so a method that loops still ends.
	for (int steps = 0; bb && steps < 10000; ++steps) {
		OrvaBasicBlock *next = bb->next_bb;
		bool jumped = false;
		for (OrvaInst *ins = bb->code; ins && !jumped; ins = ins->next) {
			int op = ins->opcode;
			// A negative source register means unused and reads as 0. So does a register not yet
			// written, because the map inserts a zero.
			guint32 s1 = ins->sreg1 >= 0 ? regs [ins->sreg1] : 0, s2 = ins->sreg2 >= 0 ? regs [ins->sreg2] : 0;
			guint32 imm = (guint32) ins->inst_imm;
			switch (op) {
			case OP_NOP: break;
			case OP_ICONST: regs [ins->dreg] = (guint32) ins->inst_c0; break;
			case OP_MOVE: regs [ins->dreg] = s1; break;
			case OP_COMPARE:
			// A compare replaces the whole Flags value, so carry and overflow are false after it.
			case OP_ICOMPARE: f = Flags{ s1, s2 }; break;
			case OP_COMPARE_IMM:
			case OP_ICOMPARE_IMM: f = Flags{ s1, imm }; break;
			case OP_INT_XOR: regs [ins->dreg] = s1 ^ s2; break;
			case OP_INT_XOR_IMM:
			case OP_XOR_IMM: regs [ins->dreg] = s1 ^ imm; break;
			case OP_INT_OR: regs [ins->dreg] = s1 | s2; break;
			case OP_INT_AND: regs [ins->dreg] = s1 & s2; break;
			case OP_AND_IMM:
			case OP_INT_AND_IMM: regs [ins->dreg] = s1 & imm; break;
			case OP_INT_NOT: regs [ins->dreg] = ~s1; break;
			// The count is masked to 0..31, since C++ leaves wider shifts of a 32-bit value
			// undefined.
			case OP_SHR_IMM: regs [ins->dreg] = (guint32) ((gint32) s1 >> (imm & 31)); break;
			case OP_SHR_UN_IMM: regs [ins->dreg] = s1 >> (imm & 31); break;
			case OP_SHL_IMM: regs [ins->dreg] = s1 << (imm & 31); break;
			case OP_INT_ADD: regs [ins->dreg] = s1 + s2; break;
			case OP_INT_SUB: regs [ins->dreg] = s1 - s2; break;
			case OP_INT_SUB_IMM: regs [ins->dreg] = s1 - imm; break;
			case OP_INT_ADDCC:
				arith (f, s1, s2, false, false);
				regs [ins->dreg] = f.result;
				break;
			case OP_INT_ADC:
				// The carry is passed by value, so it is read before arith overwrites it. Adding 1
				// to the pair 0:0xffffffff gives low 0 with carry, then high 0 + 0 + 1 = 1.
				arith (f, s1, s2, false, f.carry);
				regs [ins->dreg] = f.result;
				break;
			case OP_INT_SUBCC:
				arith (f, s1, s2, true, false);
				regs [ins->dreg] = f.result;
				break;
			case OP_INT_SBB:
				arith (f, s1, s2, true, f.carry);
				regs [ins->dreg] = f.result;
				break;
			case OP_ADDCC_IMM:
				arith (f, s1, imm, false, false);
				regs [ins->dreg] = f.result;
				break;
			case OP_ADC_IMM:
				arith (f, s1, imm, false, f.carry);
				regs [ins->dreg] = f.result;
				break;
			case OP_INT_CONV_TO_I1: regs [ins->dreg] = (guint32) (gint32) (gint8) s1; break;
			case OP_INT_CONV_TO_I2: regs [ins->dreg] = (guint32) (gint32) (gint16) s1; break;
			case OP_INT_MUL: regs [ins->dreg] = s1 * s2; break;
			case OP_INT_MUL_IMM: regs [ins->dreg] = s1 * imm; break;
			case OP_INT_REM_UN_IMM: regs [ins->dreg] = s1 % imm; break;
			// s2 is the high half of the dividend: s2 = 1, s1 = 0 and imm = 10 give 4294967296 %
			// 10 = 6.
			case OP_X86_REM_UN_WIDE: regs [ins->dreg] = (guint32) ((((guint64) s2 << 32) | s1) % imm); break;
			case OP_X86_MUL_HIGH_UN: regs [ins->dreg] = (guint32) (((guint64) s1 * s2) >> 32); break;
			case OP_X86_MUL_HIGH: regs [ins->dreg] = (guint32) ((guint64) ((gint64) (gint32) s1 * (gint32) s2) >> 32); break;
			case OP_INT_CEQ: regs [ins->dreg] = holds (f, 0); break;
			case OP_INT_CGT: regs [ins->dreg] = holds (f, 2); break;
			case OP_BR:
				next = ins->inst_target_bb;
				jumped = true;
				break;
			default:
				if (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) {
					if (holds (f, op - OP_INT_BEQ)) {
						next = ins->inst_true_bb;
						jumped = true;
					} else if (ins->inst_false_bb) {
						next = ins->inst_false_bb;
						jumped = true;
					}
				} else if (op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC) {
					// Conditional exceptions repeat in groups of 14: the ten conditions of holds,
					// then overflow, no overflow, carry and no carry. Offset 15 thus maps to k =
					// 1, ge.
					int k = (op - OP_COND_EXC_EQ) % 14;
					bool fire = k < 10 ? holds (f, k) : k == 10 ? f.overflow :
					        k == 11                             ? !f.overflow :
					        k == 12                             ? f.carry :
					                                              !f.carry;
					if (fire) {
						exception = (const char *) ins->inst_p1;
						return;
					}
				} else {
					ADD_FAILURE () << "cannot run " << orva_inst_name (op);
					return;
				}
			}
		}
		// Without this stop the run would go on into whatever block comes next in the chain.
		if (!jumped && bb->out_count == 0)
			return;
		bb = next;
	}
}
