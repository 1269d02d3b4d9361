/* x86 hooks of the pipeline: intrinsics, decomposition, lowering and the peephole passes. */
#include <stdint.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/passes/local-regalloc.h"
#include "mini/x86/x86-desc.h"
#include "mini/x86/x86-lowering.h"
#include "mini/x86/x86-registers.h"

static void
append_ins (OrvaBasicBlock *bb, OrvaInst *ins)
{
	ins->next = NULL;
	ins->prev = bb->last_ins;
	if (bb->last_ins)
		bb->last_ins->next = ins;
	else
		bb->code = ins;
	bb->last_ins = ins;
}

static gboolean
is_corlib_math (OrvaClass *klass)
{
	return klass && klass->image && klass->image == orva_defaults.corlib && klass->name_space &&
	        strcmp (klass->name_space, "System") == 0 && strcmp (klass->name, "Math") == 0;
}

OrvaInst *
orva_arch_emit_inst_for_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig,
        OrvaInst **args)
{
	if (!is_corlib_math (cmethod->klass))
		return NULL;

	const char *name = cmethod->name;
	gboolean first_is_r8 = fsig->param_count >= 1 && !fsig->params [0]->byref &&
	        fsig->params [0]->type == ORVA_TYPE_R8;
	int opcode = -1;
	if (strcmp (name, "Sin") == 0)
		opcode = OP_SIN;
	else if (strcmp (name, "Cos") == 0)
		opcode = OP_COS;
	else if (strcmp (name, "Tan") == 0)
		opcode = OP_TAN;
	else if (strcmp (name, "Atan") == 0)
		opcode = OP_ATAN;
	else if (strcmp (name, "Sqrt") == 0)
		opcode = OP_SQRT;
	else if (strcmp (name, "Abs") == 0 && first_is_r8)
		opcode = OP_ABS;
	else if (strcmp (name, "Round") == 0 && fsig->param_count == 1 && first_is_r8)
		opcode = OP_ROUND;

	if (opcode != -1) {
		OrvaInst *ins = inst_new (cfg, opcode);
		ins->type = STACK_R8;
		ins->dreg = orva_alloc_freg (cfg);
		ins->sreg1 = args [0]->dreg;
		append_ins (cfg->cbb, ins);
		return ins;
	}

	if (cfg->opt & ORVA_OPT_CMOV) {
		gboolean first_is_i4 = fsig->param_count >= 2 && !fsig->params [0]->byref &&
		        fsig->params [0]->type == ORVA_TYPE_I4;
		if (strcmp (name, "Min") == 0 && first_is_i4)
			opcode = OP_INT_MIN;
		else if (strcmp (name, "Max") == 0 && first_is_i4)
			opcode = OP_INT_MAX;
		if (opcode != -1) {
			OrvaInst *ins = inst_new (cfg, opcode);
			ins->type = STACK_I4;
			ins->dreg = orva_alloc_ireg (cfg);
			ins->sreg1 = args [0]->dreg;
			ins->sreg2 = args [1]->dreg;
			append_ins (cfg->cbb, ins);
			return ins;
		}
	}
	return NULL;
}

void
orva_arch_decompose_opts (OrvaCompile *cfg, OrvaInst *ins)
{
	if (!(cfg->opt & ORVA_OPT_SSE2) || !(cfg->opt & ORVA_OPT_SIMD))
		return;
	switch (ins->opcode) {
	case OP_FLOAT_CONV_TO_I1:
	case OP_FLOAT_CONV_TO_I2:
	case OP_FLOAT_CONV_TO_I4:
	case OP_FLOAT_CONV_TO_U2:
	case OP_FLOAT_CONV_TO_U1:
	case OP_FLOAT_CONV_TO_I:
		break;
	default:
		return;
	}

	if (!cfg->fconv_to_r8_x_var) {
		cfg->fconv_to_r8_x_var = orva_compile_create_var (cfg, &orva_defaults.double_class->byval_arg, OP_LOCAL);
		cfg->fconv_to_r8_x_var->flags |= ORVA_INST_VOLATILE;
	}

	OrvaInst *fconv = inst_new (cfg, OP_FCONV_TO_R8_X);
	fconv->sreg1 = ins->sreg1;
	fconv->dreg = orva_alloc_dreg (cfg, STACK_VTYPE);
	fconv->type = STACK_VTYPE;
	fconv->backend.spill_var = cfg->fconv_to_r8_x_var;
	orva_bblock_insert_before_ins (cfg->cbb, ins, fconv);

	ins->backend.source_opcode = ins->opcode;
	ins->opcode = OP_XCONV_R8_TO_I4;
	ins->sreg1 = fconv->dreg;
	ins->klass = orva_defaults.int32_class;
	ins->type = STACK_I4;
}

/* The values made here are halves of a 64-bit value or vectors, typed as the generic
 * decomposition types its halves. */
static OrvaInst *
emit_to_cbb (OrvaCompile *cfg, int opcode, int dreg, int sreg1, int sreg2)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	ins->sreg2 = sreg2;
	if (dreg != -1)
		ins->type = INS_INFO (opcode) [ORVA_INST_DEST] == 'x' ? STACK_VTYPE : STACK_I4;
	append_ins (cfg->cbb, ins);
	return ins;
}

static int
alloc_xreg (OrvaCompile *cfg)
{
	return orva_alloc_dreg (cfg, STACK_VTYPE);
}

void
orva_arch_decompose_long_opts (OrvaCompile *cfg, OrvaInst *long_ins)
{
	int d = long_ins->dreg, s = long_ins->sreg1;
	OrvaInst *ins;

	switch (long_ins->opcode) {
	case OP_LONG_NEG:
		emit_to_cbb (cfg, OP_INT_NEG, d + 1, s + 1, -1);
		ins = emit_to_cbb (cfg, OP_ADC_IMM, d + 2, s + 2, -1);
		ins->inst_imm = 0;
		emit_to_cbb (cfg, OP_INT_NEG, d + 2, d + 2, -1);
		break;
	case OP_EXPAND_I8:
		if (!(cfg->opt & ORVA_OPT_SIMD))
			return;
		ins = emit_to_cbb (cfg, OP_ICONV_TO_X, d, s + 1, -1);
		ins->klass = long_ins->klass;
		ins = emit_to_cbb (cfg, OP_INSERTX_I4_SLOW, d, d, s + 2);
		ins->inst_c0 = 1;
		ins->klass = long_ins->klass;
		ins = emit_to_cbb (cfg, OP_PSHUFFLED, d, d, -1);
		ins->inst_c0 = 0x44;
		ins->klass = long_ins->klass;
		break;
	case OP_INSERTX_I8_SLOW: {
		if (!(cfg->opt & ORVA_OPT_SIMD))
			return;
		int lane = long_ins->inst_c0, v = long_ins->sreg2;
		ins = emit_to_cbb (cfg, OP_INSERTX_I4_SLOW, d, s, v + 1);
		ins->inst_c0 = lane * 2;
		ins->klass = long_ins->klass;
		ins = emit_to_cbb (cfg, OP_INSERTX_I4_SLOW, d, d, v + 2);
		ins->inst_c0 = lane * 2 + 1;
		ins->klass = long_ins->klass;
		break;
	}
	case OP_EXTRACT_I8: {
		if (!(cfg->opt & ORVA_OPT_SIMD))
			return;
		int lane = long_ins->inst_c0, src = s;
		if (lane) {
			src = alloc_xreg (cfg);
			ins = emit_to_cbb (cfg, OP_PSHUFFLED, src, s, -1);
			ins->inst_c0 = 2;
			ins->klass = long_ins->klass;
		}
		emit_to_cbb (cfg, OP_EXTRACT_I4, d + 1, src, -1);
		int high = alloc_xreg (cfg);
		ins = emit_to_cbb (cfg, OP_PSHUFFLED, high, s, -1);
		ins->inst_c0 = lane ? 3 : 1;
		ins->klass = long_ins->klass;
		emit_to_cbb (cfg, OP_EXTRACT_I4, d + 2, high, -1);
		break;
	}
	default:
		return;
	}
	orva_nullify_ins (long_ins);
}

/* The indexed form of a load or store through a base register, -1 for none. */
static int
memindex_form (int op)
{
	switch (op) {
	case OP_LOAD_MEMBASE:
		return OP_LOAD_MEMINDEX;
	case OP_LOADI1_MEMBASE:
		return OP_LOADI1_MEMINDEX;
	case OP_LOADU1_MEMBASE:
		return OP_LOADU1_MEMINDEX;
	case OP_LOADI2_MEMBASE:
		return OP_LOADI2_MEMINDEX;
	case OP_LOADU2_MEMBASE:
		return OP_LOADU2_MEMINDEX;
	case OP_LOADI4_MEMBASE:
		return OP_LOADI4_MEMINDEX;
	case OP_LOADU4_MEMBASE:
		return OP_LOADU4_MEMINDEX;
	case OP_LOADR4_MEMBASE:
		return OP_LOADR4_MEMINDEX;
	case OP_LOADR8_MEMBASE:
		return OP_LOADR8_MEMINDEX;
	case OP_STORE_MEMBASE_REG:
		return OP_STORE_MEMINDEX;
	case OP_STOREI1_MEMBASE_REG:
		return OP_STOREI1_MEMINDEX;
	case OP_STOREI2_MEMBASE_REG:
		return OP_STOREI2_MEMINDEX;
	case OP_STOREI4_MEMBASE_REG:
		return OP_STOREI4_MEMINDEX;
	case OP_STORER4_MEMBASE_REG:
		return OP_STORER4_MEMINDEX;
	case OP_STORER8_MEMBASE_REG:
		return OP_STORER8_MEMINDEX;
	case OP_STOREI1_MEMBASE_IMM:
		return OP_X86_STOREI1_MEMINDEX_IMM;
	case OP_STOREI2_MEMBASE_IMM:
		return OP_X86_STOREI2_MEMINDEX_IMM;
	case OP_STORE_MEMBASE_IMM:
	case OP_STOREI4_MEMBASE_IMM:
		return OP_X86_STOREI4_MEMINDEX_IMM;
	default:
		return -1;
	}
}

static gboolean
mentions (const OrvaInst *ins, int reg)
{
	return ins->dreg == reg || ins->sreg1 == reg || ins->sreg2 == reg || ins->sreg3 == reg;
}

/* Whether an operand of a store takes one of the local allocator's registers: a vreg waiting
 * for one, or a caller-saved register no variable holds through the block. A variable's register
 * (callee-saved, or caller-saved and the variable's through the block) takes none, except as the
 * value of a byte store: the allocator copies it into a byte register of its own first. */
static gboolean
takes_local_register (OrvaCompile *cfg, OrvaBasicBlock *bb, int reg, gboolean byte_value)
{
	if (reg >= ORVA_MAX_IREGS || byte_value)
		return TRUE;
	guint32 vars = ORVA_ARCH_CALLEE_REGS | (cfg->rs ? orva_regstate_block_var_regs (cfg->rs, bb) : 0);
	return (vars & (1u << reg)) == 0;
}

/* An element address (x86_lea into a temporary) read by one load or store of the block
 * becomes that access's [base + index << shift + disp] operand: the array walks of a loop
 * then spend neither the lea nor a register on the address. Only a few plain instructions
 * may stand between the two, none of them changing base or index or calling out, so that
 * the fused access reads what the lea would have read and no more values live across a
 * call. */
static void
fuse_indexed_access (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *lea)
{
	int t = lea->dreg, base = lea->sreg1, index = lea->sreg2;
	if (t < ORVA_MAX_IREGS || base < 0 || index < 0 || base == index || index == X86_ESP || t == base || t == index)
		return;
	/* a variable's register may be read in other blocks */
	if (t < cfg->vreg_to_inst_len && cfg->vreg_to_inst [t])
		return;
	OrvaInst *use = lea->next;
	for (int k = 0; use && !mentions (use, t); use = use->next, k++) {
		if (k == 3)
			return;
		if (use->opcode < OP_LOAD || use->opcode >= OP_LAST || !orva_x86_has_desc (use->opcode))
			return;
		const char *spec = ins_get_spec (use->opcode);
		if (spec [ORVA_INST_CLOB] && spec [ORVA_INST_CLOB] != '1')
			return;
		if (orva_x86_desc_fixed_reg (spec [ORVA_INST_DEST]) >= 0)
			return;
		if (use->dreg == base || use->dreg == index)
			return;
	}
	if (!use)
		return;
	int op = memindex_form (use->opcode);
	if (op < 0)
		return;
	gboolean store = use->opcode >= OP_STORE_MEMBASE_REG && use->opcode <= OP_STOREV_MEMBASE;
	gboolean imm = store && use->opcode >= OP_STORE_MEMBASE_IMM;
	/* the temporary only as the address; a stored register apart from base and index keeps
	 * the allocator's view of each operand simple */
	if (store) {
		if (use->dreg != t || use->sreg1 == t || use->sreg2 == t || use->sreg3 == t)
			return;
		if (!imm && (use->sreg1 < 0 || use->sreg1 == base || use->sreg1 == index))
			return;
		/* base, index and value all taking registers of the local allocator would need
		 * three at once where the lea and the store needed two, more than a block that
		 * leaves variables in caller-saved registers may have; an x87 value takes none */
		gboolean x87 = use->opcode == OP_STORER4_MEMBASE_REG || use->opcode == OP_STORER8_MEMBASE_REG;
		if (!imm && !x87 && takes_local_register (cfg, bb, base, FALSE) && takes_local_register (cfg, bb, index, FALSE) &&
		        takes_local_register (cfg, bb, use->sreg1, use->opcode == OP_STOREI1_MEMBASE_REG))
			return;
	} else if (use->sreg1 != t || use->dreg == t || use->sreg2 == t || use->sreg3 == t) {
		return;
	}
	for (OrvaInst *later = use->next; later; later = later->next)
		if (mentions (later, t))
			return;
	gint64 disp = (gint64) lea->inst_imm + use->inst_offset;
	if (disp != (gint32) disp)
		return;
	use->opcode = op;
	use->inst_offset = (gint32) disp;
	use->backend.shift_amount = lea->backend.shift_amount;
	if (imm) {
		use->dreg = base;
		use->sreg1 = index;
	} else if (store) {
		use->dreg = base;
		use->sreg2 = index;
	} else {
		use->sreg1 = base;
		use->sreg2 = index;
	}
	orva_delete_ins (bb, lea);
}

void
orva_arch_lowering_pass (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	for (OrvaInst *ins = bb->code, *next; ins; ins = next) {
		next = ins->next;
		switch (ins->opcode) {
		case OP_X86_LEA:
			if (cfg->opt & ORVA_OPT_PEEPHOLE)
				fuse_indexed_access (cfg, bb, ins);
			break;
		case OP_INT_DIV_IMM:
		case OP_INT_DIV_UN_IMM:
		case OP_INT_REM_UN_IMM:
			orva_decompose_op_imm (cfg, bb, ins);
			break;
		case OP_INT_REM_IMM:
			/* A remainder by a power of two has its own short sequence in the emitter. */
			if (orva_is_power_of_two ((guint32) ins->inst_imm) == -1)
				orva_decompose_op_imm (cfg, bb, ins);
			break;
		default:
			break;
		}
	}
	bb->max_vreg = (guint32) cfg->next_vreg;
}

static gboolean
is_hard_ireg (int reg)
{
	return reg < ORVA_MAX_IREGS;
}

static gboolean
same_place (OrvaInst *store, OrvaInst *load)
{
	return store->inst_destbasereg == load->inst_basereg && store->inst_offset == load->inst_offset;
}

/* Compare-into-a-bool-then-branch: unoptimised C# keeps a condition in a bool local
 * (cgt; stloc; ldloc; brtrue), which reaches here as a setcc, copies through registers and stack
 * slots, and a test of the copy. The branch can read the flags of the first compare instead. */

static gboolean
is_int_setcc (int op)
{
	return (op >= OP_INT_CEQ && op <= OP_INT_CLE_UN) || (op >= OP_CEQ && op <= OP_CLT_UN);
}

/* Instructions whose code leaves the flags alone (moves, loads, stores, setcc, movzx, lea). A
 * constant is not one: the second pass may make it an xor. */
static gboolean
keeps_flags (const OrvaInst *ins)
{
	switch (ins->opcode) {
	case OP_NOP:
	case OP_GC_LIVENESS_DEF:
	case OP_GC_LIVENESS_USE:
	case OP_MOVE:
	case OP_LOAD_MEMBASE:
	case OP_LOADI1_MEMBASE:
	case OP_LOADU1_MEMBASE:
	case OP_LOADI2_MEMBASE:
	case OP_LOADU2_MEMBASE:
	case OP_LOADI4_MEMBASE:
	case OP_LOADU4_MEMBASE:
	case OP_STORE_MEMBASE_REG:
	case OP_STOREI1_MEMBASE_REG:
	case OP_STOREI2_MEMBASE_REG:
	case OP_STOREI4_MEMBASE_REG:
	case OP_STORE_MEMBASE_IMM:
	case OP_STOREI1_MEMBASE_IMM:
	case OP_STOREI2_MEMBASE_IMM:
	case OP_STOREI4_MEMBASE_IMM:
	case OP_X86_SETEQ_MEMBASE:
	case OP_X86_SETNE_MEMBASE:
	case OP_INT_CONV_TO_I1:
	case OP_INT_CONV_TO_U1:
	case OP_INT_CONV_TO_I2:
	case OP_INT_CONV_TO_U2:
	case OP_X86_LEA:
	case OP_X86_LEA_MEMBASE:
		return TRUE;
	default:
		return is_int_setcc (ins->opcode);
	}
}

/* Width of the memory an instruction of keeps_flags() writes through its base, or 0. */
static int
store_width (const OrvaInst *ins, int *base)
{
	*base = ins->inst_destbasereg;
	switch (ins->opcode) {
	case OP_STOREI1_MEMBASE_REG:
	case OP_STOREI1_MEMBASE_IMM:
		return 1;
	case OP_STOREI2_MEMBASE_REG:
	case OP_STOREI2_MEMBASE_IMM:
		return 2;
	case OP_STORE_MEMBASE_REG:
	case OP_STOREI4_MEMBASE_REG:
	case OP_STORE_MEMBASE_IMM:
	case OP_STOREI4_MEMBASE_IMM:
		return 4;
	case OP_X86_SETEQ_MEMBASE:
	case OP_X86_SETNE_MEMBASE:
		*base = ins->sreg1;
		return 1;
	default:
		return 0;
	}
}

static int
load_width (int op)
{
	switch (op) {
	case OP_LOADI1_MEMBASE:
	case OP_LOADU1_MEMBASE:
		return 1;
	case OP_LOAD_MEMBASE:
	case OP_LOADI4_MEMBASE:
	case OP_LOADU4_MEMBASE:
		return 4;
	default:
		return 0;
	}
}

static gboolean
is_zero_test (const OrvaInst *ins)
{
	return ins && (ins->opcode == OP_X86_TEST_NULL || ((ins->opcode == OP_ICOMPARE_IMM || ins->opcode == OP_COMPARE_IMM) && ins->inst_imm == 0));
}

/* Follows the value `test' tests back to the setcc that made it, through moves, widenings, a
 * store and its reload, over instructions that all keep the flags; on success the value is 1
 * exactly when *cond held for the flags `test' sees, and *chain lists (nearest first) the
 * instructions that only carried it. */
static gboolean
bool_source (const OrvaCompile *cfg, OrvaInst *test, OrvaCondition *cond, OrvaInst **chain, int *n_chain)
{
	int reg = test->sreg1, base = -1, width = 0;
	gint32 offset = 0;
	*n_chain = 0;
	for (OrvaInst *p = test->prev; p; p = p->prev) {
		if (!keeps_flags (p))
			return FALSE;
		int sbase, swidth = store_width (p, &sbase);
		if (width) {
			/* following a stack slot back to its store */
			if (swidth && sbase == base && p->inst_offset == offset && swidth == width) {
				if (p->opcode == OP_X86_SETEQ_MEMBASE || p->opcode == OP_X86_SETNE_MEMBASE) {
					*cond = p->opcode == OP_X86_SETEQ_MEMBASE ? COND_EQ : COND_NE;
					return TRUE;
				}
				if (p->opcode != OP_STOREI1_MEMBASE_REG && p->opcode != OP_STOREI4_MEMBASE_REG &&
				        p->opcode != OP_STORE_MEMBASE_REG)
					return FALSE;
				reg = p->sreg1;
				width = 0;
			} else if (swidth && (sbase != base || (p->inst_offset < offset + width && offset < p->inst_offset + swidth))) {
				return FALSE;
			} else if (!swidth && p->dreg == base) {
				return FALSE;
			}
			continue;
		}
		if (swidth || p->dreg != reg || p->opcode == OP_NOP || p->opcode == OP_GC_LIVENESS_DEF ||
		        p->opcode == OP_GC_LIVENESS_USE)
			continue;
		if (is_int_setcc (p->opcode)) {
			*cond = orva_opcode_to_cond (p->opcode);
			chain [(*n_chain)++] = p;
			return TRUE;
		}
		if (*n_chain == 8)
			return FALSE;
		int w = load_width (p->opcode);
		if (w) {
			/* only frame slots: another load may be a null check */
			if (p->inst_basereg != cfg->frame_reg)
				return FALSE;
			base = p->inst_basereg;
			offset = p->inst_offset;
			width = w;
		} else if (p->opcode == OP_MOVE || p->opcode == OP_INT_CONV_TO_I1 || p->opcode == OP_INT_CONV_TO_U1 ||
		        p->opcode == OP_INT_CONV_TO_I2 || p->opcode == OP_INT_CONV_TO_U2) {
			/* a 0 or 1 keeps its value */
			reg = p->sreg1;
		} else {
			return FALSE;
		}
		chain [(*n_chain)++] = p;
	}
	return FALSE;
}

static gboolean
mentioned_after (const OrvaInst *ins, int reg)
{
	for (const OrvaInst *p = ins->next; p; p = p->next) {
		if (p->dreg == reg || p->sreg1 == reg || p->sreg2 == reg || p->sreg3 == reg)
			return TRUE;
		if (ins_get_spec (p->opcode) [ORVA_INST_CLOB] == 'c')
			return TRUE;
	}
	return FALSE;
}

/* Instructions that carried the bool and are no longer read: block-local values only. */
static void
drop_dead_chain (OrvaBasicBlock *bb, OrvaInst **chain, int n)
{
	for (int i = 0; i < n; ++i)
		if (chain [i]->dreg >= ORVA_MAX_IREGS && !mentioned_after (chain [i], chain [i]->dreg))
			orva_delete_ins (bb, chain [i]);
}

static int
int_setcc_op (OrvaCondition c)
{
	static const int ops [10] = { OP_INT_CEQ, OP_INT_CNEQ, OP_INT_CLE, OP_INT_CGE, OP_INT_CLT, OP_INT_CGT,
		OP_INT_CLE_UN, OP_INT_CGE_UN, OP_INT_CLT_UN, OP_INT_CGT_UN };
	return ops [c];
}

static gboolean reads_flags (const OrvaInst *ins);
static gboolean sets_flags (const OrvaInst *ins);

/* `ins' reads the flags of a zero test of a bool right before it: a branch on it, a setcc of it
 * to a register or to a stack slot. Reads the bool's own condition instead and drops the test,
 * unless a later instruction reads the test's flags too. */
static void
fuse_bool_test (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaInst *test = ins->prev, *chain [9];
	OrvaCondition cond;
	int n;
	if (!is_zero_test (test) || !bool_source (cfg, test, &cond, chain, &n))
		return;
	for (const OrvaInst *q = ins->next; q && !sets_flags (q); q = q->next)
		if (reads_flags (q))
			return;
	/* the consumer's condition on the bool, as a condition on the flags */
	OrvaCondition when_set = cond, when_clear = orva_negate_cond (cond);
	switch (ins->opcode) {
	case OP_INT_BEQ:
		ins->opcode = orva_cond_to_int_branch (when_clear);
		break;
	case OP_INT_BNE_UN:
		ins->opcode = orva_cond_to_int_branch (when_set);
		break;
	case OP_INT_CEQ:
	case OP_CEQ:
		ins->opcode = int_setcc_op (when_clear);
		break;
	case OP_INT_CNEQ:
		ins->opcode = int_setcc_op (when_set);
		break;
	case OP_X86_SETEQ_MEMBASE:
	case OP_X86_SETNE_MEMBASE: {
		OrvaInst *set = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst));
		set->opcode = int_setcc_op (ins->opcode == OP_X86_SETEQ_MEMBASE ? when_clear : when_set);
		set->dreg = orva_alloc_ireg (cfg);
		set->sreg1 = set->sreg2 = set->sreg3 = -1;
		set->type = STACK_I4;
		set->cil_code = ins->cil_code;
		orva_bblock_insert_before_ins (bb, ins, set);
		bb->max_vreg = (guint32) cfg->next_vreg;
		int slot = ins->sreg1;
		ins->opcode = OP_STOREI1_MEMBASE_REG;
		ins->inst_destbasereg = slot;
		ins->sreg1 = set->dreg;
		test = set->prev;
		break;
	}
	default:
		return;
	}
	orva_delete_ins (bb, test);
	drop_dead_chain (bb, chain, n);
}

void
orva_arch_peephole_pass_1 (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	for (OrvaInst *ins = bb->code, *next; ins; ins = next) {
		next = ins->next;
		OrvaInst *prev = ins->prev;
		switch (ins->opcode) {
		case OP_COMPARE_IMM:
		case OP_ICOMPARE_IMM:
			if (ins->inst_imm == 0)
				ins->opcode = OP_X86_TEST_NULL;
			break;
		case OP_ADD_IMM:
		case OP_INT_ADD_IMM:
			if (is_hard_ireg (ins->sreg1) && !is_hard_ireg (ins->dreg))
				ins->opcode = OP_X86_LEA_MEMBASE;
			else if (ins->inst_imm == 1 && ins->dreg == ins->sreg1)
				ins->opcode = OP_X86_INC_REG;
			break;
		case OP_SUB_IMM:
		case OP_INT_SUB_IMM:
			if (is_hard_ireg (ins->sreg1) && !is_hard_ireg (ins->dreg)) {
				ins->opcode = OP_X86_LEA_MEMBASE;
				ins->inst_imm = (gint32) (0u - (guint32) ins->inst_imm);
			} else if (ins->inst_imm == 1 && ins->dreg == ins->sreg1) {
				ins->opcode = OP_X86_DEC_REG;
			}
			break;
		case OP_X86_COMPARE_MEMBASE_IMM:
			if (prev && prev->opcode == OP_STOREI4_MEMBASE_REG && same_place (prev, ins)) {
				ins->opcode = ins->inst_imm == 0 ? OP_X86_TEST_NULL : OP_COMPARE_IMM;
				ins->sreg1 = prev->sreg1;
			}
			break;
		case OP_X86_PUSH_MEMBASE:
			if (prev && (prev->opcode == OP_STORE_MEMBASE_REG || prev->opcode == OP_STOREI4_MEMBASE_REG) &&
			        same_place (prev, ins)) {
				ins->opcode = OP_X86_PUSH;
				ins->sreg1 = prev->sreg1;
			}
			break;
		case OP_INT_BEQ:
		case OP_INT_BNE_UN:
		case OP_INT_CEQ:
		case OP_CEQ:
		case OP_INT_CNEQ:
		case OP_X86_SETEQ_MEMBASE:
		case OP_X86_SETNE_MEMBASE:
			fuse_bool_test (cfg, bb, ins);
			break;
		default:
			break;
		}
		orva_peephole_ins (bb, ins);
	}
}

/* Instructions that read the flags an xor would set: the carry consumers, and (kept safe
 * although the front end never puts a constant there) anything testing a condition. */
static gboolean
reads_flags (const OrvaInst *ins)
{
	if (!ins)
		return FALSE;
	switch (ins->opcode) {
	case OP_INT_ADC:
	case OP_INT_ADC_IMM:
	case OP_INT_SBB:
	case OP_INT_SBB_IMM:
	case OP_ADC:
	case OP_ADC_IMM:
	case OP_SBB:
	case OP_SBB_IMM:
		return TRUE;
	default:
		break;
	}
	int op = ins->opcode;
	return (op >= OP_INT_BEQ && op <= OP_FLOAT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
	        (op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC) || (op >= OP_CEQ && op <= OP_CLT_UN) ||
	        (op >= OP_INT_CEQ && op <= OP_INT_CLE_UN) || (op >= OP_CMOV_IEQ && op <= OP_CMOV_LLT_UN) ||
	        op == OP_X86_SETEQ_MEMBASE || op == OP_X86_SETNE_MEMBASE;
}

/* Whether the flags as they are before `ins' are read, by `ins' or past instructions that keep
 * them (a fused compare-and-branch has a setcc and stores between the two). */
static gboolean
flags_read_from (const OrvaInst *ins)
{
	for (; ins; ins = ins->next) {
		if (reads_flags (ins))
			return TRUE;
		if (!keeps_flags (ins))
			return FALSE;
	}
	return FALSE;
}

/* Instructions that certainly set the flags: the end of what a test's flags reach. */
static gboolean
sets_flags (const OrvaInst *ins)
{
	switch (ins->opcode) {
	case OP_COMPARE:
	case OP_COMPARE_IMM:
	case OP_ICOMPARE:
	case OP_ICOMPARE_IMM:
	case OP_X86_TEST_NULL:
	case OP_X86_COMPARE_MEMBASE_REG:
	case OP_X86_COMPARE_MEMBASE_IMM:
	case OP_X86_COMPARE_REG_MEMBASE:
	case OP_INT_ADD:
	case OP_INT_SUB:
	case OP_INT_AND:
	case OP_INT_OR:
	case OP_INT_XOR:
	case OP_ADD_IMM:
	case OP_INT_ADD_IMM:
	case OP_SUB_IMM:
	case OP_INT_SUB_IMM:
	case OP_AND_IMM:
	case OP_INT_AND_IMM:
	case OP_OR_IMM:
	case OP_INT_OR_IMM:
	case OP_XOR_IMM:
	case OP_INT_XOR_IMM:
	case OP_BR:
		return TRUE;
	default:
		return ins_get_spec (ins->opcode) [ORVA_INST_CLOB] == 'c';
	}
}

/* Flag readers that look at the zero and sign flags only as a test would leave them: every
 * integer condition after and, or and xor (which clear carry and overflow as test does), only
 * equality after add, sub, inc, dec and neg. */
static gboolean
reads_like_test (const OrvaInst *ins, gboolean logic)
{
	int op = ins->opcode;
	switch (op) {
	case OP_INT_BEQ:
	case OP_INT_BNE_UN:
	case OP_INT_CEQ:
	case OP_INT_CNEQ:
	case OP_CEQ:
	case OP_X86_SETEQ_MEMBASE:
	case OP_X86_SETNE_MEMBASE:
	case OP_COND_EXC_IEQ:
	case OP_COND_EXC_INE_UN:
	case OP_CMOV_IEQ:
	case OP_CMOV_INE_UN:
		return TRUE;
	default:
		return logic && ((op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || is_int_setcc (op) || (op >= OP_COND_EXC_IEQ && op <= OP_COND_EXC_ILT_UN) || (op >= OP_CMOV_IEQ && op <= OP_CMOV_ILT_UN));
	}
}

/* A zero test of the register the instruction before it computed with an operation that set
 * the flags the same way already. */
static gboolean
test_is_redundant (const OrvaInst *test)
{
	const OrvaInst *p = test->prev;
	if (!p || p->dreg != test->sreg1 || p->dreg >= ORVA_MAX_IREGS)
		return FALSE;
	gboolean logic;
	switch (p->opcode) {
	case OP_INT_AND:
	case OP_INT_OR:
	case OP_INT_XOR:
	case OP_AND_IMM:
	case OP_INT_AND_IMM:
	case OP_OR_IMM:
	case OP_INT_OR_IMM:
	case OP_XOR_IMM:
	case OP_INT_XOR_IMM:
	case OP_X86_AND_REG_MEMBASE:
	case OP_X86_OR_REG_MEMBASE:
	case OP_X86_XOR_REG_MEMBASE:
		logic = TRUE;
		break;
	case OP_INT_ADD:
	case OP_INT_SUB:
	case OP_ADD_IMM:
	case OP_INT_ADD_IMM:
	case OP_SUB_IMM:
	case OP_INT_SUB_IMM:
	case OP_X86_INC_REG:
	case OP_X86_DEC_REG:
	case OP_INT_NEG:
	case OP_X86_ADD_REG_MEMBASE:
	case OP_X86_SUB_REG_MEMBASE:
		logic = FALSE;
		break;
	default:
		return FALSE;
	}
	/* the operation works on its first source in place */
	if (p->opcode != OP_X86_INC_REG && p->opcode != OP_X86_DEC_REG && p->sreg1 != p->dreg)
		return FALSE;
	const OrvaInst *q = test->next;
	if (!q || !reads_flags (q))
		return FALSE;
	for (; q; q = q->next) {
		if (reads_flags (q)) {
			if (!reads_like_test (q, logic))
				return FALSE;
		} else if (sets_flags (q)) {
			return TRUE;
		} else if (!keeps_flags (q)) {
			return FALSE;
		}
	}
	return TRUE;
}

/* A copy into the destination of an add that works in place (mov d, a; add d, b): one lea
 * computes the sum into d from a and b, unless something reads the flags the add would set. */
static gboolean
add_as_lea (OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaInst *move = ins->prev;
	if (!move || move->opcode != OP_MOVE || move->dreg != ins->dreg || ins->sreg1 != ins->dreg ||
	        !is_hard_ireg (move->sreg1) || !is_hard_ireg (ins->dreg) || move->sreg1 == X86_ESP ||
	        flags_read_from (ins->next))
		return FALSE;
	switch (ins->opcode) {
	case OP_INT_ADD:
		if (ins->sreg2 == ins->dreg || ins->sreg2 == X86_ESP)
			return FALSE;
		ins->opcode = OP_X86_LEA;
		ins->inst_imm = 0;
		ins->backend.shift_amount = 0;
		break;
	case OP_ADD_IMM:
	case OP_INT_ADD_IMM:
		ins->opcode = OP_X86_LEA_MEMBASE;
		break;
	case OP_SUB_IMM:
	case OP_INT_SUB_IMM:
		ins->opcode = OP_X86_LEA_MEMBASE;
		ins->inst_imm = (gint32) (0u - (guint32) ins->inst_imm);
		break;
	default:
		return FALSE;
	}
	ins->sreg1 = move->sreg1;
	orva_delete_ins (bb, move);
	return TRUE;
}

/* The /digit of the memory form (DC /digit) of an x87 operation: st(0) <- st(0) op [m], or with
 * the operands reversed st(0) <- [m] op st(0); -1 for an operation without one. */
static int
fp_memory_digit (int opcode, gboolean reversed)
{
	switch (opcode) {
	case OP_FLOAT_ADD:
		return 0;
	case OP_FLOAT_MUL:
		return 1;
	case OP_FLOAT_SUB:
		return reversed ? 5 : 4;
	case OP_FLOAT_DIV:
	case OP_FLOAT_DIV_UN:
		return reversed ? 7 : 6;
	default:
		return -1;
	}
}

/* A double loaded onto the x87 stack and consumed by the next operation is read by the
 * operation itself. Loaded as st(0) = sreg2, it meets source 1 in st(1): st(0) op [m] gives the
 * result where the two-operand form leaves it. Loaded as source 1, the allocator swapped it
 * under sreg2 with fxch st(1): the reversed form [m] op st(0) does the same without the swap.
 * Copies between only rename stack entries (they emit nothing) and stay. */
static gboolean
fp_arith_from_memory (OrvaBasicBlock *bb, OrvaInst *ins)
{
	OrvaInst *load = ins->prev, *fxch = NULL;
	for (; load && (load->opcode == OP_FMOVE || (load->opcode == OP_X86_FXCH && !fxch && load->inst_imm == 1));
	        load = load->prev)
		if (load->opcode == OP_X86_FXCH)
			fxch = load;
	if (!load || (load->opcode != OP_LOADR8_MEMBASE && load->opcode != OP_LOADR8_MEMINDEX) || ins->sreg1 == ins->sreg2)
		return FALSE;
	/* the loaded value's name at the operation: a copy from it renames it */
	int loaded = load->dreg;
	for (OrvaInst *m = load->next; m != ins; m = m->next) {
		if (m->opcode != OP_FMOVE)
			continue;
		if (m->sreg1 == loaded)
			loaded = m->dreg;
		else if (m->dreg == loaded)
			return FALSE;
	}
	if (loaded != (fxch ? ins->sreg1 : ins->sreg2))
		return FALSE;
	int digit = fp_memory_digit (ins->opcode, fxch != NULL);
	if (digit < 0)
		return FALSE;
	gboolean indexed = load->opcode == OP_LOADR8_MEMINDEX;
	if (fxch)
		ins->sreg1 = ins->sreg2;
	ins->opcode = indexed ? OP_X86_FP_ARITH_MEMINDEX : OP_X86_FP_ARITH_MEMBASE;
	ins->sreg2 = load->inst_basereg;
	ins->sreg3 = indexed ? load->sreg2 : -1;
	ins->inst_offset = load->inst_offset;
	ins->inst_c1 = digit;
	ins->backend.shift_amount = load->backend.shift_amount;
	ins->flags |= load->flags;
	if (fxch)
		orva_delete_ins (bb, fxch);
	orva_delete_ins (bb, load);
	return TRUE;
}

void
orva_arch_peephole_pass_2 (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	(void) cfg;
	for (OrvaInst *ins = bb->code, *next; ins; ins = next) {
		next = ins->next;
		switch (ins->opcode) {
		case OP_ICONST:
			if (ins->inst_c0 != 0 || flags_read_from (ins->next))
				break;
			ins->opcode = OP_INT_XOR;
			ins->sreg1 = ins->sreg2 = ins->dreg;
			/* Zero stores that follow can store the zeroed register instead: shorter code. */
			for (OrvaInst *s = ins->next; s; s = s->next) {
				if ((s->opcode == OP_STOREI4_MEMBASE_IMM || s->opcode == OP_STORE_MEMBASE_IMM) &&
				        s->inst_imm == 0) {
					s->opcode = s->opcode == OP_STOREI4_MEMBASE_IMM ? OP_STOREI4_MEMBASE_REG : OP_STORE_MEMBASE_REG;
					s->sreg1 = ins->dreg;
				} else if ((s->opcode == OP_STOREI1_MEMBASE_IMM || s->opcode == OP_STOREI2_MEMBASE_IMM) &&
				        s->inst_imm == 0) {
					continue;
				} else {
					break;
				}
			}
			break;
		case OP_INT_ADD:
			add_as_lea (bb, ins);
			break;
		case OP_ADD_IMM:
		case OP_INT_ADD_IMM:
			if (!add_as_lea (bb, ins) && ins->inst_imm == 1 && ins->dreg == ins->sreg1)
				ins->opcode = OP_X86_INC_REG;
			break;
		case OP_SUB_IMM:
		case OP_INT_SUB_IMM:
			if (!add_as_lea (bb, ins) && ins->inst_imm == 1 && ins->dreg == ins->sreg1)
				ins->opcode = OP_X86_DEC_REG;
			break;
		case OP_FLOAT_ADD:
		case OP_FLOAT_SUB:
		case OP_FLOAT_MUL:
		case OP_FLOAT_DIV:
		case OP_FLOAT_DIV_UN:
			if (fp_arith_from_memory (bb, ins))
				continue;
			break;
		case OP_X86_TEST_NULL:
			if (test_is_redundant (ins)) {
				orva_delete_ins (bb, ins);
				continue;
			}
			break;
		default:
			break;
		}
		orva_peephole_ins (bb, ins);
	}
}

gboolean
orva_arch_is_inst_imm (gint64 imm)
{
	(void) imm;
	return TRUE;
}

gboolean
orva_arch_opcode_supported (int opcode)
{
	switch (opcode) {
	case OP_ATOMIC_ADD_I4:
	case OP_ATOMIC_EXCHANGE_I4:
	case OP_ATOMIC_CAS_I4:
		return TRUE;
	default:
		return FALSE;
	}
}

gboolean
orva_arch_is_int_overflow (void *sigctx)
{
	OrvaContext ctx;
	orva_arch_sigctx_to_orvactx (sigctx, &ctx);
	const guint8 *ip = (const guint8 *) (gsize) ctx.eip;
	if (ip [0] != 0xf7)
		return FALSE;

	gint32 divisor;
	if ((ip [1] & 0xf8) == 0xf8) {
		/* idiv by a register */
		int reg = ip [1] & 7;
		orvaeg_assert (reg != X86_ESP && reg != X86_EBP);
		divisor = (gint32) orva_arch_context_get_int_reg (&ctx, reg);
	} else if (ip [1] == 0x3c && ip [2] == 0x24) {
		/* idiv dword [esp]: the divisor was spilled there when it had been allocated to EDX */
		memcpy (&divisor, (const void *) (gsize) ctx.esp, sizeof (divisor));
	} else {
		return FALSE;
	}
	return divisor == -1;
}
