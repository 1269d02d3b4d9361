/* Folding of 32-bit integer instructions whose operands are known constants. */
#include "mini/ir/compile-context.h"
#include "mini/ir/ir-emit.h"

// Evaluates 32-bit integer instructions at compile time when their operands come from
// constant-loading instructions. orva_constant_fold_ins picks the case by opcode, works out the
// value on unsigned 32-bit numbers and wraps it in a constant instruction, while compares are
// settled together with the instruction that reads their outcome. With overwrite set, instructions
// are changed in place; without it they stay untouched and a new instruction carries the result.
// NULL means that nothing was folded. A power-of-two helper, which gives the exponent or -1,
// stands apart from this.
int
orva_is_power_of_two (guint32 val)
{
	int h;
	for (h = 0; h < 32; ++h)
		if (val & (1u << h))
			break;
	// h is the lowest set bit, and a bit above it rules the value out: 8 gives 3, while 12 stops
	// at 2 and 12 >> 3 leaves 1, so -1. Zero runs to h == 32 and gives -1 too. The h < 31 test
	// avoids a shift by 32, which is undefined.
	if (h == 32 || (h < 31 && (val >> (h + 1)) != 0))
		return -1;
	return h;
}

static gboolean
is_iconst (OrvaInst *def)
{
	return def && def->opcode == OP_ICONST;
}

/* The result instruction: ins itself when overwriting, else a fresh one carrying ins's
 * destination, taken from the compile pool. */
static OrvaInst *
result_ins (OrvaCompile *cfg, OrvaInst *ins, gboolean overwrite, int opcode)
{
	OrvaInst *dest = ins;
	if (!overwrite) {
		dest = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst));
		dest->dreg = ins->dreg;
		dest->cil_code = cfg->ip;
	}
	dest->opcode = opcode;
	// Register -1 means no source. Without this an overwritten instruction would still appear to
	// read its old operands.
	dest->sreg1 = dest->sreg2 = dest->sreg3 = -1;
	return dest;
}

static OrvaInst *
fold_to_const (OrvaCompile *cfg, OrvaInst *ins, gboolean overwrite, guint32 value)
{
	OrvaInst *dest = result_ins (cfg, ins, overwrite, OP_ICONST);
	// The cast keeps the sign: 0xFFFFFFFF is stored as -1.
	dest->inst_c0 = (gint32) value;
	return dest;
}

/* Quotient or remainder; FALSE when the compiler itself would fault (division by zero, or
 * the most negative value divided by -1, refused for the unsigned forms too). */
static gboolean
fold_division (int opcode, gint32 a, gint32 b, guint32 *result)
{
	if (b == 0 || (a == INT32_MIN && b == -1))
		return FALSE;
	switch (opcode) {
	case OP_INT_DIV:
	case OP_INT_DIV_IMM:
		*result = (guint32) (a / b);
		break;
	case OP_INT_DIV_UN:
	case OP_INT_DIV_UN_IMM:
		*result = (guint32) a / (guint32) b;
		break;
	case OP_INT_REM:
	case OP_INT_REM_IMM:
		*result = (guint32) (a % b);
		break;
	case OP_INT_REM_UN:
	case OP_INT_REM_UN_IMM:
		*result = (guint32) a % (guint32) b;
		break;
	default:
		orvaeg_assert_not_reached ();
	}
	return TRUE;
}

// Unsigned arithmetic wraps where signed overflow would be undefined in C++: 0x7FFFFFFF + 1 gives
// 0x80000000, which is then stored as the most negative value.
static gboolean
eval_binop (int opcode, guint32 a, guint32 b, guint32 *r)
{
	switch (opcode) {
	case OP_INT_ADD:
	case OP_INT_ADD_IMM: *r = a + b; return TRUE;
	case OP_INT_SUB:
	case OP_INT_SUB_IMM: *r = a - b; return TRUE;
	case OP_INT_MUL:
	case OP_INT_MUL_IMM: *r = a * b; return TRUE;
	case OP_INT_AND:
	case OP_INT_AND_IMM: *r = a & b; return TRUE;
	case OP_INT_OR:
	case OP_INT_OR_IMM: *r = a | b; return TRUE;
	case OP_INT_XOR:
	case OP_INT_XOR_IMM: *r = a ^ b; return TRUE;
	case OP_INT_SHL:
	case OP_INT_SHL_IMM:
	// The count is cut to five bits, since shifting by 32 or more is undefined in C++; a count of
	// 33 shifts by 1.
	case OP_SHL_IMM: *r = a << (b & 31); return TRUE;
	case OP_INT_SHR:
	// The signed cast copies the sign bit in: -8 >> 1 is -4, where the unsigned shift below gives
	// 0x7FFFFFFC.
	case OP_INT_SHR_IMM: *r = (guint32) ((gint32) a >> (b & 31)); return TRUE;
	case OP_INT_SHR_UN:
	case OP_INT_SHR_UN_IMM: *r = a >> (b & 31); return TRUE;
	default:
		// What isn't listed must be a division or remainder, as fold_division asserts on other
		// opcodes. It is also the one path that can return FALSE.
		return fold_division (opcode, (gint32) a, (gint32) b, r);
	}
}

/* The relation a compare feeds into next, evaluated; FALSE when next is not one we know. */
static gboolean
eval_relation (int next_opcode, gint32 a, gint32 b, gboolean *holds)
{
	// The same bits can order differently: -1 is below 1 when signed, but 4294967295 is above it
	// when unsigned.
	guint32 ua = (guint32) a, ub = (guint32) b;
	switch (next_opcode) {
	case OP_CEQ:
	case OP_INT_CEQ:
	case OP_INT_BEQ: *holds = a == b; return TRUE;
	case OP_INT_BNE_UN: *holds = a != b; return TRUE;
	case OP_CGT:
	case OP_INT_CGT:
	case OP_INT_BGT: *holds = a > b; return TRUE;
	case OP_INT_BGE: *holds = a >= b; return TRUE;
	case OP_CLT:
	case OP_INT_CLT:
	case OP_INT_BLT: *holds = a < b; return TRUE;
	case OP_INT_BLE: *holds = a <= b; return TRUE;
	case OP_CGT_UN:
	case OP_INT_CGT_UN:
	case OP_INT_BGT_UN: *holds = ua > ub; return TRUE;
	case OP_INT_BGE_UN: *holds = ua >= ub; return TRUE;
	case OP_CLT_UN:
	case OP_INT_CLT_UN:
	case OP_INT_BLT_UN: *holds = ua < ub; return TRUE;
	case OP_INT_BLE_UN: *holds = ua <= ub; return TRUE;
	default:
		return FALSE;
	}
}

static gboolean
is_set_on_condition (int opcode)
{
	return (opcode >= OP_CEQ && opcode <= OP_CLT_UN) || (opcode >= OP_INT_CEQ && opcode <= OP_INT_CLT_UN);
}

// A compare has no value of its own, so the instruction right after it decides which relation is
// evaluated.
static OrvaInst *
fold_compare (OrvaCompile *cfg, OrvaInst *ins, gint32 a, gint32 b, gboolean overwrite)
{
	OrvaInst *next = ins->next;
	if (!next)
		return NULL;

	if ((next->opcode == OP_NOP || next->opcode == OP_BR) && !next->next) {
		/* The branch this compare fed was already removed. */
		if (!overwrite)
			return NULL;
		orva_nullify_ins (ins);
		return ins;
	}

	gboolean holds;
	if (!eval_relation (next->opcode, a, b, &holds))
		return NULL;

	if (is_set_on_condition (next->opcode)) {
		if (!overwrite)
			return fold_to_const (cfg, ins, FALSE, holds ? 1 : 0);
		// The setcc becomes the constant and keeps its destination register, so later readers are
		// unaffected; the compare has no reader left.
		orva_nullify_ins (ins);
		next->opcode = OP_ICONST;
		next->inst_c0 = holds ? 1 : 0;
		next->sreg1 = next->sreg2 = next->sreg3 = -1;
		return ins;
	}

	/* A conditional branch: in place only its outcome is recorded; the branch optimiser
	 * removes the dead edge. */
	if (!overwrite)
		return fold_to_const (cfg, ins, FALSE, holds ? 1 : 0);
	// The flag is read by optimize_block_two_successors in branch-optimiser.cpp, which turns the
	// branch into a plain one. The compare stays until a later fold finds that plain branch behind
	// it.
	next->flags |= holds ? ORVA_INST_FOLDED_TAKEN : ORVA_INST_FOLDED_NOT_TAKEN;
	return ins;
}

OrvaInst *
orva_constant_fold_ins (OrvaCompile *cfg, OrvaInst *ins, OrvaInst *arg1, OrvaInst *arg2,
        gboolean overwrite)
{
	guint32 r;

	switch (ins->opcode) {
	case OP_INT_ADD:
	case OP_INT_MUL:
	case OP_INT_AND:
	case OP_INT_OR:
	case OP_INT_XOR:
		if (is_iconst (arg1) && is_iconst (arg2)) {
			// The result isn't checked because these five opcodes can't fail.
			eval_binop (ins->opcode, (guint32) arg1->inst_c0, (guint32) arg2->inst_c0, &r);
			return fold_to_const (cfg, ins, overwrite, r);
		}
		// 5 + x becomes x + 5 with 5 as the immediate. Subtraction and shifts are handled apart
		// because their operands can't be swapped.
		if (is_iconst (arg1) && overwrite) {
			/* Commutative: the constant becomes the immediate of the other operand. */
			int imm_op = orva_op_to_op_imm (ins->opcode);
			if (imm_op == -1)
				return NULL;
			ins->opcode = imm_op;
			// The remaining operand has to move before sreg2 is cleared.
			ins->sreg1 = ins->sreg2;
			ins->sreg2 = -1;
			ins->inst_imm = arg1->inst_c0;
			return ins;
		}
		return NULL;

	case OP_INT_SUB:
	case OP_INT_SHL:
	case OP_INT_SHR:
	case OP_INT_SHR_UN:
	case OP_INT_DIV:
	case OP_INT_DIV_UN:
	case OP_INT_REM:
	case OP_INT_REM_UN:
		if (!is_iconst (arg1) || !is_iconst (arg2))
			return NULL;
		// Fails for a division that would fault, which leaves the instruction to raise its
		// exception at run time.
		if (!eval_binop (ins->opcode, (guint32) arg1->inst_c0, (guint32) arg2->inst_c0, &r))
			return NULL;
		return fold_to_const (cfg, ins, overwrite, r);

	case OP_INT_NOT:
		if (!is_iconst (arg1))
			return NULL;
		return fold_to_const (cfg, ins, overwrite, ~(guint32) arg1->inst_c0);

	case OP_INT_ADD_IMM:
	case OP_INT_SUB_IMM:
	case OP_INT_MUL_IMM:
	case OP_INT_AND_IMM:
	case OP_INT_OR_IMM:
	case OP_INT_XOR_IMM:
	case OP_INT_SHL_IMM:
	case OP_SHL_IMM:
	case OP_INT_SHR_IMM:
	case OP_INT_SHR_UN_IMM:
	case OP_INT_DIV_IMM:
	case OP_INT_DIV_UN_IMM:
	case OP_INT_REM_IMM:
	case OP_INT_REM_UN_IMM:
		if (!is_iconst (arg1))
			return NULL;
		if (!eval_binop (ins->opcode, (guint32) arg1->inst_c0, (guint32) ins->inst_imm, &r))
			return NULL;
		return fold_to_const (cfg, ins, overwrite, r);

	case OP_MOVE:
		if (!is_iconst (arg1))
			return NULL;
		return fold_to_const (cfg, ins, overwrite, (guint32) arg1->inst_c0);

	case OP_FMOVE:
		if (!arg1 || arg1->opcode != OP_R8CONST)
			return NULL;
		{
			OrvaInst *dest = result_ins (cfg, ins, overwrite, OP_R8CONST);
			// Only the pointer is taken over, so both instructions refer to the same stored
			// floating-point constant.
			dest->inst_p0 = arg1->inst_p0;
			return dest;
		}

	case OP_VMOVE:
		if (!arg1 || arg1->opcode != OP_VZERO)
			return NULL;
		return result_ins (cfg, ins, overwrite, OP_VZERO);

	case OP_XMOVE:
		if (!arg1 || arg1->opcode != OP_XZERO)
			return NULL;
		return result_ins (cfg, ins, overwrite, OP_XZERO);

	case OP_COMPARE:
	case OP_ICOMPARE:
		if (!is_iconst (arg1) || !is_iconst (arg2))
			return NULL;
		return fold_compare (cfg, ins, arg1->inst_c0, arg2->inst_c0, overwrite);

	case OP_COMPARE_IMM:
	case OP_ICOMPARE_IMM:
		if (!is_iconst (arg1))
			return NULL;
		return fold_compare (cfg, ins, arg1->inst_c0, ins->inst_imm, overwrite);

	default:
		/* OP_INT_NEG is never folded; 64-bit and floating-point opcodes are not either. */
		return NULL;
	}
}
