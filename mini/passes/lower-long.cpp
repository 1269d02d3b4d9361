/*
 * lower-long.cpp: the decomposition of 64-bit integer operations into operations on the 32-bit
 * halves of their register pairs (a 64-bit vreg v has its low word in v + 1 and its high word in
 * v + 2). Carry chains, half-by-half logic, checked conversions, and compare-and-branch or
 * compare-and-set pairs that become small sub-graphs of new blocks.
 */
#include "mini/passes/lower.h"

#include "mini/passes/branch-optimiser.h"
#include "mini/ir/ir-emit.h"
#include "mini/x86/x86-lowering.h"

/* High-word and low-word branches of the ordered 64-bit branches, by opcode - OP_LONG_BEQ:
 * the high-word branch goes to the true target, the low words (equal high words) decide
 * unsigned. */
static const int lbr_decomp [10][2] = {
	{ 0, 0 },
	{ OP_INT_BGT, OP_INT_BGE_UN },
	{ OP_INT_BGT, OP_INT_BGT_UN },
	{ OP_INT_BLT, OP_INT_BLE_UN },
	{ OP_INT_BLT, OP_INT_BLT_UN },
	{ 0, 0 },
	{ OP_INT_BGT_UN, OP_INT_BGE_UN },
	{ OP_INT_BGT_UN, OP_INT_BGT_UN },
	{ OP_INT_BLT_UN, OP_INT_BLE_UN },
	{ OP_INT_BLT_UN, OP_INT_BLT_UN },
};

/* The same for the ordered sets, by opcode - OP_LONG_CEQ: both branches go to the false
 * outcome. */
static const int lcset_decomp [5][2] = {
	{ 0, 0 },
	{ OP_INT_BLT, OP_INT_BLE_UN },
	{ OP_INT_BLT_UN, OP_INT_BLE_UN },
	{ OP_INT_BGT, OP_INT_BGE_UN },
	{ OP_INT_BGT_UN, OP_INT_BGE_UN },
};

static const char overflow_exc [] = "OverflowException";

static inline bool
is_cond_branch (int op)
{
	return (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) || (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

static inline int
lo (int v)
{
	return v + 1;
}
static inline int
hi (int v)
{
	return v + 2;
}

/* A 32-bit instruction appended to the current block; its result is an int32. */
static OrvaInst *
emit (OrvaCompile *cfg, int opcode, int dreg, int sreg1, int sreg2)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	ins->sreg2 = sreg2;
	if (dreg != -1)
		ins->type = STACK_I4;
	inst_append (cfg->cbb, ins);
	return ins;
}

static OrvaInst *
emit_imm (OrvaCompile *cfg, int opcode, int dreg, int sreg1, gint32 imm)
{
	OrvaInst *ins = emit (cfg, opcode, dreg, sreg1, -1);
	ins->inst_imm = imm;
	return ins;
}

static OrvaInst *
emit_const (OrvaCompile *cfg, int dreg, gint32 value)
{
	OrvaInst *ins = emit (cfg, OP_ICONST, dreg, -1, -1);
	ins->inst_c0 = value;
	return ins;
}

static void
check (OrvaCompile *cfg, int s, gint32 c, int cond_exc)
{
	emit_imm (cfg, OP_COMPARE_IMM, -1, s, c);
	emit_cond_exc (cfg, cond_exc, overflow_exc);
}

/* ---- blocks of the compare rewritings ---- */

static void
start_block (OrvaCompile *cfg, OrvaBasicBlock *b)
{
	OrvaBasicBlock *cur = cfg->cbb;
	OrvaInst *last = cur->last_ins;
	if (last && is_cond_branch (last->opcode) && !last->inst_false_bb) {
		last->inst_false_bb = b;
		orva_link_bblock (cfg, cur, b);
	} else if (!last || (last->opcode != OP_BR && last->opcode != OP_BR_REG && !is_cond_branch (last->opcode))) {
		orva_link_bblock (cfg, cur, b);
	}
	cur->next_bb = b;
	cfg->cbb = b;
}

static void
emit_cond_branch (OrvaCompile *cfg, int opcode, OrvaBasicBlock *target)
{
	OrvaInst *br = inst_new (cfg, opcode);
	br->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
	br->inst_true_bb = target;
	orva_link_bblock (cfg, cfg->cbb, target);
	inst_append (cfg->cbb, br);
	if (cfg->extended_blocks) {
		cfg->cbb->has_inner_branches = 1;
		return;
	}
	OrvaBasicBlock *fall = block_new (cfg);
	br->inst_false_bb = fall;
	orva_link_bblock (cfg, cfg->cbb, fall);
	start_block (cfg, fall);
}

static void
emit_br (OrvaCompile *cfg, OrvaBasicBlock *target)
{
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	orva_link_bblock (cfg, cfg->cbb, target);
	inst_append (cfg->cbb, br);
	start_block (cfg, block_new (cfg));
}

/* The last branch of a rewriting, to both targets of the branch it replaces. */
static void
emit_final_branch (OrvaCompile *cfg, int opcode, OrvaBasicBlock *t, OrvaBasicBlock *f)
{
	OrvaInst *br = inst_new (cfg, opcode);
	br->inst_many_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
	br->inst_true_bb = t;
	br->inst_false_bb = f;
	orva_link_bblock (cfg, cfg->cbb, t);
	if (f)
		orva_link_bblock (cfg, cfg->cbb, f);
	inst_append (cfg->cbb, br);
}

/* ---- the rewritings ---- */

/* OP_LONG_CONV_TO_OVF_I1 / _I2 of s: the high word must be the sign of the low word. */
static void
checked_signed_narrowing (OrvaCompile *cfg, OrvaInst *ins, gint32 max, gint32 min, int conv)
{
	int s = ins->sreg1;
	OrvaBasicBlock *neg = block_new (cfg);
	OrvaBasicBlock *end = block_new (cfg);
	check (cfg, hi (s), 0, OP_COND_EXC_GT);
	check (cfg, hi (s), -1, OP_COND_EXC_LT);
	emit_imm (cfg, OP_COMPARE_IMM, -1, hi (s), 0);
	emit_cond_branch (cfg, OP_INT_BLT, neg);
	check (cfg, lo (s), max, OP_COND_EXC_GT_UN);
	emit_br (cfg, end);
	start_block (cfg, neg);
	check (cfg, lo (s), min, OP_COND_EXC_LT_UN);
	start_block (cfg, end);
	emit (cfg, conv, ins->dreg, lo (s), -1);
}

static void
compare_high (OrvaCompile *cfg, OrvaInst *cmp)
{
	if (cmp->opcode == OP_LCOMPARE_IMM)
		emit_imm (cfg, OP_COMPARE_IMM, -1, hi (cmp->sreg1), cmp->inst_c1);
	else
		emit (cfg, OP_COMPARE, -1, hi (cmp->sreg1), hi (cmp->sreg2));
}

static void
compare_low (OrvaCompile *cfg, OrvaInst *cmp)
{
	if (cmp->opcode == OP_LCOMPARE_IMM)
		emit_imm (cfg, OP_COMPARE_IMM, -1, lo (cmp->sreg1), cmp->inst_c0);
	else
		emit (cfg, OP_COMPARE, -1, lo (cmp->sreg1), lo (cmp->sreg2));
}

static void
long_compare (OrvaCompile *cfg, OrvaInst *cmp)
{
	OrvaInst *next = cmp->next;
	orvaeg_assert (next);
	int op = next->opcode;

	if (op == OP_LONG_CEQ || op == OP_LONG_BEQ || op == OP_LONG_BNE_UN) {
		int t = cfg->next_vreg;
		cfg->next_vreg += 2;
		if (cmp->opcode == OP_LCOMPARE_IMM) {
			emit_imm (cfg, OP_INT_XOR_IMM, t, lo (cmp->sreg1), cmp->inst_c0);
			emit_imm (cfg, OP_INT_XOR_IMM, t + 1, hi (cmp->sreg1), cmp->inst_c1);
		} else {
			emit (cfg, OP_INT_XOR, t, lo (cmp->sreg1), lo (cmp->sreg2));
			emit (cfg, OP_INT_XOR, t + 1, hi (cmp->sreg1), hi (cmp->sreg2));
		}
		emit (cfg, OP_INT_OR, t, t, t + 1);
		emit_imm (cfg, OP_ICOMPARE_IMM, -1, t, 0);
		if (op == OP_LONG_CEQ)
			emit (cfg, OP_INT_CEQ, next->dreg, -1, -1);
		else
			emit_final_branch (cfg, op == OP_LONG_BEQ ? OP_INT_BEQ : OP_INT_BNE_UN, next->inst_true_bb,
			        next->inst_false_bb);
	} else if (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) {
		const int *row = lbr_decomp [op - OP_LONG_BEQ];
		OrvaBasicBlock *t = next->inst_true_bb, *f = next->inst_false_bb;
		compare_high (cfg, cmp);
		emit_cond_branch (cfg, row [0], t);
		compare_high (cfg, cmp);
		emit_cond_branch (cfg, OP_INT_BNE_UN, f);
		compare_low (cfg, cmp);
		emit_final_branch (cfg, row [1], t, f);
	} else if (op >= OP_LONG_CGT && op <= OP_LONG_CLT_UN) {
		const int *row = lcset_decomp [op - OP_LONG_CEQ];
		int d = next->dreg;
		OrvaBasicBlock *end = block_new (cfg);
		OrvaBasicBlock *set1 = block_new (cfg);
		emit_const (cfg, d, 0);
		compare_high (cfg, cmp);
		emit_cond_branch (cfg, row [0], end);
		compare_high (cfg, cmp);
		emit_cond_branch (cfg, OP_INT_BNE_UN, set1);
		compare_low (cfg, cmp);
		emit_cond_branch (cfg, row [1], end);
		start_block (cfg, set1);
		emit_const (cfg, d, 1);
		start_block (cfg, end);
	} else {
		orvaeg_assert_not_reached ();
	}
	orva_nullify_ins (next);
}

/* ---- multiplication ---- */

/* Whether ins writes vreg r: its destination, or a half of its 64-bit destination. Stores name
 * their base there; counting them as writes only loses a simplification. */
static bool
writes (const OrvaInst *ins, int r)
{
	if (ins->dreg == -1 || ins->opcode == OP_NOP)
		return false;
	if (ins->dreg == r)
		return true;
	return INS_INFO (ins->opcode) [ORVA_INST_DEST] == 'l' && (ins->dreg + 1 == r || ins->dreg + 2 == r);
}

/* The last write of r in the block above pos, or NULL. */
static OrvaInst *
last_write (OrvaInst *pos, int r)
{
	for (OrvaInst *p = pos->prev; p; p = p->prev)
		if (writes (p, r))
			return p;
	return NULL;
}

/* Whether an instruction strictly between from and to writes r. */
static bool
written_between (const OrvaInst *from, const OrvaInst *to, int r)
{
	for (const OrvaInst *p = from->next; p && p != to; p = p->next)
		if (writes (p, r))
			return true;
	return false;
}

/* A variable whose memory can change behind its vreg (address taken, or read by a handler)
 * tells nothing by its last write. */
static bool
opaque (OrvaCompile *cfg, int v)
{
	if (v < 0 || v >= cfg->vreg_to_inst_len || !cfg->vreg_to_inst [v])
		return false;
	return (cfg->vreg_to_inst [v]->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)) != 0;
}

enum {
	HIGH_UNKNOWN,
	HIGH_CONST,
	HIGH_SIGN
};

/* What the high word of the 64-bit vreg v holds just before pos, from the writes above it in
 * the block: a constant (*c), the sign of the low word, or unknown. Follows the pairs of moves a
 * 64-bit copy became. */
static int
high_word (OrvaCompile *cfg, OrvaInst *pos, int v, gint32 *c, int depth)
{
	if (depth > 4 || opaque (cfg, v) || opaque (cfg, lo (v)) || opaque (cfg, hi (v)))
		return HIGH_UNKNOWN;
	OrvaInst *dh = last_write (pos, hi (v));
	if (!dh)
		return HIGH_UNKNOWN;
	switch (dh->opcode) {
	case OP_ICONST:
		*c = dh->inst_c0;
		return HIGH_CONST;
	case OP_INT_SUB_IMM: {
		/* (lo > -1) - 1 */
		OrvaInst *set = dh->prev, *cmp = set ? set->prev : NULL;
		if (dh->inst_imm == 1 && set && set->opcode == OP_INT_CGT && set->dreg == dh->sreg1 && cmp &&
		        cmp->opcode == OP_ICOMPARE_IMM && cmp->inst_imm == -1 && cmp->sreg1 == lo (v) &&
		        !written_between (cmp, pos, lo (v)))
			return HIGH_SIGN;
		return HIGH_UNKNOWN;
	}
	case OP_SHR_IMM: {
		/* lo >> 31, or x >> 31 with lo = x right after */
		if (dh->inst_imm != 31 || dh->sreg1 == hi (v))
			return HIGH_UNKNOWN;
		if (dh->sreg1 == lo (v) && !written_between (dh, pos, lo (v)))
			return HIGH_SIGN;
		OrvaInst *mv = dh->next;
		if (mv && mv->opcode == OP_MOVE && mv->dreg == lo (v) && mv->sreg1 == dh->sreg1 &&
		        !written_between (mv, pos, lo (v)))
			return HIGH_SIGN;
		return HIGH_UNKNOWN;
	}
	case OP_MOVE: {
		/* hi (v) = hi (w) beside lo (v) = lo (w): v holds what w held there */
		int w = dh->sreg1 - 2;
		if (w < 0 || w == v || lo (v) == hi (w) || hi (v) == lo (w))
			return HIGH_UNKNOWN;
		OrvaInst *ml = NULL, *first = NULL;
		if (dh->prev && dh->prev->opcode == OP_MOVE && dh->prev->dreg == lo (v) && dh->prev->sreg1 == lo (w))
			ml = first = dh->prev;
		else if (dh->next && dh->next->opcode == OP_MOVE && dh->next->dreg == lo (v) && dh->next->sreg1 == lo (w))
			ml = dh->next, first = dh;
		if (!ml || written_between (ml, pos, lo (v)))
			return HIGH_UNKNOWN;
		return high_word (cfg, first, w, c, depth + 1);
	}
	default:
		return HIGH_UNKNOWN;
	}
}

/* One 32-bit factor times a high word: an immediate multiply for a constant, nothing for 0. */
static int
cross_product (OrvaCompile *cfg, int low, int high, int kind, gint32 c)
{
	if (kind == HIGH_CONST && c == 0)
		return -1;
	int t = orva_alloc_ireg (cfg);
	if (kind == HIGH_CONST)
		emit_imm (cfg, OP_INT_MUL_IMM, t, low, c);
	else
		emit (cfg, OP_INT_MUL, t, low, high);
	return t;
}

/* d = a * b modulo 2^64, signed or not: the low words' full product plus the two cross products
 * in the high word. Two sign-extended 32-bit factors need only the signed full product; a high
 * word known constant multiplies by an immediate, or not at all when it is 0. */
static void
long_mul (OrvaCompile *cfg, OrvaInst *ins)
{
	int a = ins->sreg1, b = ins->sreg2, d = ins->dreg;
	gint32 ca = 0, cb = 0;
	int ka = high_word (cfg, ins, a, &ca, 0);
	int kb = high_word (cfg, ins, b, &cb, 0);
	int l = orva_alloc_ireg (cfg), h = orva_alloc_ireg (cfg);
	if (ka == HIGH_SIGN && kb == HIGH_SIGN) {
		emit (cfg, OP_X86_MUL_HIGH, h, lo (a), lo (b));
	} else {
		emit (cfg, OP_X86_MUL_HIGH_UN, h, lo (a), lo (b));
		int t = h;
		int x = cross_product (cfg, lo (a), hi (b), kb, cb);
		if (x != -1) {
			h = orva_alloc_ireg (cfg);
			emit (cfg, OP_INT_ADD, h, t, x);
			t = h;
		}
		x = cross_product (cfg, lo (b), hi (a), ka, ca);
		if (x != -1) {
			h = orva_alloc_ireg (cfg);
			emit (cfg, OP_INT_ADD, h, t, x);
		}
	}
	emit (cfg, OP_INT_MUL, l, lo (a), lo (b));
	emit (cfg, OP_MOVE, lo (d), l, -1);
	emit (cfg, OP_MOVE, hi (d), h, -1);
}

/* A shift by 32..63 moves one word into the other and shifts it by the rest; the word shifted
 * out becomes zero or, for the signed right shift, the sign. Each half is then a 32-bit value the
 * allocator can keep in a register. Shorter shifts keep the pair instruction (shld / shrd). */
static void
long_shift_imm (OrvaCompile *cfg, OrvaInst *ins)
{
	int d = ins->dreg, s = ins->sreg1;
	gint32 c = (gint32) ins->inst_imm;
	if (c < 32 || c > 63)
		return;
	c -= 32;
	/* The destination's half written first is the one whose source half is read no more. */
	switch (ins->opcode) {
	case OP_LONG_SHL_IMM:
		if (c)
			emit_imm (cfg, OP_SHL_IMM, hi (d), lo (s), c);
		else
			emit (cfg, OP_MOVE, hi (d), lo (s), -1);
		emit_const (cfg, lo (d), 0);
		break;
	case OP_LONG_SHR_UN_IMM:
		if (c)
			emit_imm (cfg, OP_SHR_UN_IMM, lo (d), hi (s), c);
		else
			emit (cfg, OP_MOVE, lo (d), hi (s), -1);
		emit_const (cfg, hi (d), 0);
		break;
	default: /* OP_LONG_SHR_IMM */
		if (c)
			emit_imm (cfg, OP_SHR_IMM, lo (d), hi (s), c);
		else
			emit (cfg, OP_MOVE, lo (d), hi (s), -1);
		emit_imm (cfg, OP_SHR_IMM, hi (d), hi (s), 31);
		break;
	}
}

/* The unsigned remainder by a constant 0 < c < 2^32 (the front end makes no other): the high
 * word's remainder, then the remainder of it and the low word as one 64-bit dividend, whose
 * quotient fits 32 bits because the high word is below c. A power of two is a mask. */
static void
long_rem_un_imm (OrvaCompile *cfg, OrvaInst *ins)
{
	int d = ins->dreg, s = ins->sreg1;
	guint32 c = (guint32) ins->inst_c0;
	orvaeg_assert (c != 0 && ins->inst_c1 == 0);
	if ((c & (c - 1)) == 0) {
		emit_imm (cfg, OP_AND_IMM, lo (d), lo (s), (gint32) (c - 1));
	} else {
		int r = orva_alloc_ireg (cfg);
		emit_imm (cfg, OP_INT_REM_UN_IMM, r, hi (s), (gint32) c);
		emit (cfg, OP_X86_REM_UN_WIDE, lo (d), lo (s), r)->inst_imm = (gint32) c;
	}
	emit_const (cfg, hi (d), 0);
}

static void
decompose_long (OrvaCompile *cfg, OrvaInst *ins)
{
	int d = ins->dreg, s1 = ins->sreg1, s2 = ins->sreg2;

	switch (ins->opcode) {
	case OP_I8CONST:
		emit_const (cfg, lo (d), ins->inst_c0);
		emit_const (cfg, hi (d), ins->inst_c1);
		break;
	case OP_DUMMY_I8CONST:
		emit (cfg, OP_DUMMY_ICONST, lo (d), -1, -1);
		emit (cfg, OP_DUMMY_ICONST, hi (d), -1, -1);
		break;
	case OP_LMOVE:
	case OP_LONG_CONV_TO_I8:
	case OP_LONG_CONV_TO_U8:
	case OP_LONG_CONV_TO_OVF_I8:
	case OP_LONG_CONV_TO_OVF_U8_UN:
		emit (cfg, OP_MOVE, lo (d), lo (s1), -1);
		emit (cfg, OP_MOVE, hi (d), hi (s1), -1);
		break;
	case OP_STOREI8_MEMBASE_REG:
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, ins->inst_destbasereg, ins->inst_offset + 4, hi (s1));
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, ins->inst_destbasereg, ins->inst_offset, lo (s1));
		break;
	case OP_LOADI8_MEMBASE:
		emit_load_membase (cfg, OP_LOADI4_MEMBASE, hi (d), s1, ins->inst_offset + 4)->type = STACK_I4;
		emit_load_membase (cfg, OP_LOADI4_MEMBASE, lo (d), s1, ins->inst_offset)->type = STACK_I4;
		break;
	case OP_LONG_ADD:
	case OP_LONG_ADD_OVF:
	case OP_LONG_ADD_OVF_UN:
		emit (cfg, OP_INT_ADDCC, lo (d), lo (s1), lo (s2));
		emit (cfg, OP_INT_ADC, hi (d), hi (s1), hi (s2));
		if (ins->opcode == OP_LONG_ADD_OVF)
			emit_cond_exc (cfg, OP_COND_EXC_OV, overflow_exc);
		else if (ins->opcode == OP_LONG_ADD_OVF_UN)
			emit_cond_exc (cfg, OP_COND_EXC_C, overflow_exc);
		break;
	case OP_LONG_SUB:
	case OP_LONG_SUB_OVF:
	case OP_LONG_SUB_OVF_UN:
		emit (cfg, OP_INT_SUBCC, lo (d), lo (s1), lo (s2));
		emit (cfg, OP_INT_SBB, hi (d), hi (s1), hi (s2));
		if (ins->opcode == OP_LONG_SUB_OVF)
			emit_cond_exc (cfg, OP_COND_EXC_OV, overflow_exc);
		else if (ins->opcode == OP_LONG_SUB_OVF_UN)
			emit_cond_exc (cfg, OP_COND_EXC_C, overflow_exc);
		break;
	case OP_LONG_AND:
	case OP_LONG_OR:
	case OP_LONG_XOR: {
		int op = ins->opcode == OP_LONG_AND ? OP_INT_AND : ins->opcode == OP_LONG_OR ? OP_INT_OR :
		                                                                               OP_INT_XOR;
		emit (cfg, op, lo (d), lo (s1), lo (s2));
		emit (cfg, op, hi (d), hi (s1), hi (s2));
		break;
	}
	case OP_LONG_NOT:
		emit (cfg, OP_INT_NOT, lo (d), lo (s1), -1);
		emit (cfg, OP_INT_NOT, hi (d), hi (s1), -1);
		break;
	case OP_LONG_MUL:
		long_mul (cfg, ins);
		break;
	case OP_LONG_NEG:
		/* The back end's hook must have handled it. */
		orvaeg_assert_not_reached ();
		break;
	case OP_LONG_ADD_IMM:
		emit_imm (cfg, OP_ADDCC_IMM, lo (d), lo (s1), ins->inst_c0);
		emit_imm (cfg, OP_ADC_IMM, hi (d), hi (s1), ins->inst_c1);
		break;
	case OP_LONG_SUB_IMM:
		emit_imm (cfg, OP_SUBCC_IMM, lo (d), lo (s1), ins->inst_c0);
		emit_imm (cfg, OP_SBB_IMM, hi (d), hi (s1), ins->inst_c1);
		break;
	case OP_LONG_AND_IMM:
	case OP_LONG_OR_IMM:
	case OP_LONG_XOR_IMM: {
		int op = ins->opcode == OP_LONG_AND_IMM ? OP_AND_IMM : ins->opcode == OP_LONG_OR_IMM ? OP_OR_IMM :
		                                                                                       OP_XOR_IMM;
		gint32 c0 = ins->inst_c0, c1 = ins->inst_c1;
		emit_imm (cfg, op, lo (d), lo (s1), c0);
		emit_imm (cfg, op, hi (d), hi (s1), c1);
		break;
	}
	case OP_LONG_SHL_IMM:
	case OP_LONG_SHR_IMM:
	case OP_LONG_SHR_UN_IMM:
		long_shift_imm (cfg, ins);
		break;
	case OP_LONG_REM_UN_IMM:
		long_rem_un_imm (cfg, ins);
		break;
	case OP_LONG_CONV_TO_I1:
		emit (cfg, OP_INT_CONV_TO_I1, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_I2:
		emit (cfg, OP_INT_CONV_TO_I2, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_U1:
		emit (cfg, OP_INT_CONV_TO_U1, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_U2:
		emit (cfg, OP_INT_CONV_TO_U2, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_I4:
	case OP_LONG_CONV_TO_U4:
	case OP_LONG_CONV_TO_I:
	case OP_LONG_CONV_TO_U:
		emit (cfg, OP_MOVE, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_R8:
		emit (cfg, OP_LONG_CONV_TO_R8_2, d, lo (s1), hi (s1))->type = STACK_R8;
		break;
	case OP_LONG_CONV_TO_R4:
		emit (cfg, OP_LONG_CONV_TO_R4_2, d, lo (s1), hi (s1))->type = STACK_R8;
		break;
	case OP_LONG_CONV_TO_R_UN:
		emit (cfg, OP_LONG_CONV_TO_R_UN_2, d, lo (s1), hi (s1))->type = STACK_R8;
		break;
	case OP_LONG_CONV_TO_OVF_I4:
	case OP_LONG_CONV_TO_OVF_I:
		emit (cfg, OP_LONG_CONV_TO_OVF_I4_2, d, lo (s1), hi (s1));
		break;
	case OP_LONG_CONV_TO_OVF_U4:
	case OP_LONG_CONV_TO_OVF_U:
	case OP_LONG_CONV_TO_OVF_U4_UN:
	case OP_LONG_CONV_TO_OVF_U_UN:
		check (cfg, hi (s1), 0, OP_COND_EXC_NE_UN);
		emit (cfg, OP_MOVE, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_OVF_I4_UN:
	case OP_LONG_CONV_TO_OVF_I_UN:
		check (cfg, hi (s1), 0, OP_COND_EXC_NE_UN);
		check (cfg, lo (s1), 0, OP_COND_EXC_LT);
		emit (cfg, OP_MOVE, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_OVF_I1_UN:
		check (cfg, hi (s1), 0, OP_COND_EXC_NE_UN);
		check (cfg, lo (s1), 127, OP_COND_EXC_GT_UN);
		emit (cfg, OP_INT_CONV_TO_I1, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_OVF_I2_UN:
		check (cfg, hi (s1), 0, OP_COND_EXC_NE_UN);
		check (cfg, lo (s1), 32767, OP_COND_EXC_GT_UN);
		emit (cfg, OP_INT_CONV_TO_I2, d, lo (s1), -1);
		break;
	case OP_LONG_CONV_TO_OVF_U1:
	case OP_LONG_CONV_TO_OVF_U1_UN:
		check (cfg, hi (s1), 0, OP_COND_EXC_NE_UN);
		check (cfg, lo (s1), 255, OP_COND_EXC_GT_UN);
		emit_imm (cfg, OP_AND_IMM, d, lo (s1), 255);
		break;
	case OP_LONG_CONV_TO_OVF_U2:
	case OP_LONG_CONV_TO_OVF_U2_UN:
		check (cfg, hi (s1), 0, OP_COND_EXC_NE_UN);
		check (cfg, lo (s1), 65535, OP_COND_EXC_GT_UN);
		emit_imm (cfg, OP_AND_IMM, d, lo (s1), 65535);
		break;
	case OP_LONG_CONV_TO_OVF_U8:
	case OP_LONG_CONV_TO_OVF_I8_UN:
		check (cfg, hi (s1), 0, OP_COND_EXC_LT);
		emit (cfg, OP_MOVE, lo (d), lo (s1), -1);
		emit (cfg, OP_MOVE, hi (d), hi (s1), -1);
		break;
	case OP_LONG_CONV_TO_OVF_I1:
		checked_signed_narrowing (cfg, ins, 127, -128, OP_INT_CONV_TO_I1);
		break;
	case OP_LONG_CONV_TO_OVF_I2:
		checked_signed_narrowing (cfg, ins, 32767, -32768, OP_INT_CONV_TO_I2);
		break;
	case OP_INT_CONV_TO_I8: {
		/* hi = (lo > -1) - 1: 0 for a non-negative value, -1 otherwise. */
		int t = orva_alloc_ireg (cfg);
		emit (cfg, OP_MOVE, lo (d), s1, -1);
		emit_imm (cfg, OP_ICOMPARE_IMM, -1, lo (d), -1);
		emit (cfg, OP_INT_CGT, t, -1, -1);
		emit_imm (cfg, OP_INT_SUB_IMM, hi (d), t, 1);
		break;
	}
	case OP_INT_CONV_TO_U8:
		emit (cfg, OP_MOVE, lo (d), s1, -1);
		emit_const (cfg, hi (d), 0);
		break;
	case OP_INT_CONV_TO_OVF_I8_UN:
	case OP_INT_CONV_TO_OVF_U8_UN:
		emit_const (cfg, hi (d), 0);
		emit (cfg, OP_MOVE, lo (d), s1, -1);
		break;
	case OP_INT_CONV_TO_OVF_I8:
		emit_imm (cfg, OP_SHR_IMM, hi (d), s1, 31);
		emit (cfg, OP_MOVE, lo (d), s1, -1);
		break;
	case OP_INT_CONV_TO_OVF_U8:
		check (cfg, s1, 0, OP_COND_EXC_LT);
		emit_const (cfg, hi (d), 0);
		emit (cfg, OP_MOVE, lo (d), s1, -1);
		break;
	case OP_LCOMPARE:
	case OP_LCOMPARE_IMM:
		long_compare (cfg, ins);
		break;
	default:
		break;
	}
}

static void
empty_scratch (OrvaCompile *cfg, OrvaBasicBlock *scratch)
{
	scratch->code = scratch->last_ins = NULL;
	scratch->out_count = scratch->in_count = 0;
	scratch->out_bb = scratch->in_bb = NULL;
	scratch->next_bb = NULL;
	scratch->has_inner_branches = 0;
	scratch->has_array_access = 0;
	cfg->cbb = scratch;
}

extern "C" void
orva_decompose_long_opts (OrvaCompile *cfg)
{
	OrvaBasicBlock *saved_cbb = cfg->cbb;
	OrvaBasicBlock *scratch = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		empty_scratch (cfg, scratch);
		OrvaInst *prev = NULL;
		OrvaInst *ins = bb->code;
		while (ins) {
			orva_arch_decompose_long_opts (cfg, ins);
			decompose_long (cfg, ins);
			if (!scratch->code && cfg->cbb == scratch) {
				prev = ins;
				ins = ins->next;
				continue;
			}
			/* The new instructions are visited once more (and kept): go on after the
			 * instruction that was before ins. */
			OrvaInst *new_prev = prev;
			orva_replace_ins (cfg, bb, ins, &new_prev, scratch, cfg->cbb);
			ins = prev ? prev->next : bb->code;
			empty_scratch (cfg, scratch);
		}
	}
	cfg->cbb = saved_cbb;
}
