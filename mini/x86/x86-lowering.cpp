/* x86 hooks of the pipeline: intrinsics, decomposition, lowering and the peephole passes. */
#include <stdint.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/x86/x86-lowering.h"
#include "mini/x86/x86-registers.h"

static void append_ins (OrvaBasicBlock *bb, OrvaInst *ins)
{
	ins->next = NULL;
	ins->prev = bb->last_ins;
	if (bb->last_ins)
		bb->last_ins->next = ins;
	else
		bb->code = ins;
	bb->last_ins = ins;
}

static gboolean is_corlib_math (OrvaClass *klass)
{
	return klass && klass->image && klass->image == orva_defaults.corlib && klass->name_space &&
	       strcmp (klass->name_space, "System") == 0 && strcmp (klass->name, "Math") == 0;
}

OrvaInst *orva_arch_emit_inst_for_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig,
					  OrvaInst **args)
{
	if (!is_corlib_math (cmethod->klass))
		return NULL;

	const char *name = cmethod->name;
	gboolean first_is_r8 = fsig->param_count >= 1 && !fsig->params[0]->byref &&
			       fsig->params[0]->type == ORVA_TYPE_R8;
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
		ins->sreg1 = args[0]->dreg;
		append_ins (cfg->cbb, ins);
		return ins;
	}

	if (cfg->opt & ORVA_OPT_CMOV) {
		gboolean first_is_i4 = fsig->param_count >= 2 && !fsig->params[0]->byref &&
				       fsig->params[0]->type == ORVA_TYPE_I4;
		if (strcmp (name, "Min") == 0 && first_is_i4)
			opcode = OP_INT_MIN;
		else if (strcmp (name, "Max") == 0 && first_is_i4)
			opcode = OP_INT_MAX;
		if (opcode != -1) {
			OrvaInst *ins = inst_new (cfg, opcode);
			ins->type = STACK_I4;
			ins->dreg = orva_alloc_ireg (cfg);
			ins->sreg1 = args[0]->dreg;
			ins->sreg2 = args[1]->dreg;
			append_ins (cfg->cbb, ins);
			return ins;
		}
	}
	return NULL;
}

void orva_arch_decompose_opts (OrvaCompile *cfg, OrvaInst *ins)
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
static OrvaInst *emit_to_cbb (OrvaCompile *cfg, int opcode, int dreg, int sreg1, int sreg2)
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

static int alloc_xreg (OrvaCompile *cfg)
{
	return orva_alloc_dreg (cfg, STACK_VTYPE);
}

void orva_arch_decompose_long_opts (OrvaCompile *cfg, OrvaInst *long_ins)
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

void orva_arch_lowering_pass (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	for (OrvaInst *ins = bb->code, *next; ins; ins = next) {
		next = ins->next;
		switch (ins->opcode) {
		case OP_INT_DIV_IMM:
		case OP_INT_DIV_UN_IMM:
		case OP_INT_REM_UN_IMM:
			orva_decompose_op_imm (cfg, bb, ins);
			break;
		case OP_INT_REM_IMM:
			/* A remainder by a power of two has its own short sequence in the emitter. */
			if (orva_is_power_of_two ((guint32)ins->inst_imm) == -1)
				orva_decompose_op_imm (cfg, bb, ins);
			break;
		default:
			break;
		}
	}
	bb->max_vreg = (guint32)cfg->next_vreg;
}

static gboolean is_hard_ireg (int reg)
{
	return reg < ORVA_MAX_IREGS;
}

static gboolean same_place (OrvaInst *store, OrvaInst *load)
{
	return store->inst_destbasereg == load->inst_basereg && store->inst_offset == load->inst_offset;
}

void orva_arch_peephole_pass_1 (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	(void)cfg;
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
				ins->inst_imm = (gint32)(0u - (guint32)ins->inst_imm);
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
		default:
			break;
		}
		orva_peephole_ins (bb, ins);
	}
}

/* Instructions that read the flags an xor would set: the carry consumers, and (kept safe
 * although the front end never puts a constant there) anything testing a condition. */
static gboolean reads_flags (const OrvaInst *ins)
{
	if (!ins)
		return FALSE;
	switch (ins->opcode) {
	case OP_INT_ADC: case OP_INT_ADC_IMM: case OP_INT_SBB: case OP_INT_SBB_IMM:
	case OP_ADC: case OP_ADC_IMM: case OP_SBB: case OP_SBB_IMM:
		return TRUE;
	default:
		break;
	}
	int op = ins->opcode;
	return (op >= OP_INT_BEQ && op <= OP_FLOAT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
	       (op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC) || (op >= OP_CEQ && op <= OP_CLT_UN) ||
	       (op >= OP_INT_CEQ && op <= OP_INT_CLE_UN) || (op >= OP_CMOV_IEQ && op <= OP_CMOV_LLT_UN);
}

void orva_arch_peephole_pass_2 (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	(void)cfg;
	for (OrvaInst *ins = bb->code, *next; ins; ins = next) {
		next = ins->next;
		switch (ins->opcode) {
		case OP_ICONST:
			if (ins->inst_c0 != 0 || reads_flags (ins->next))
				break;
			ins->opcode = OP_INT_XOR;
			ins->sreg1 = ins->sreg2 = ins->dreg;
			/* Zero stores that follow can store the zeroed register instead: shorter code. */
			for (OrvaInst *s = ins->next; s; s = s->next) {
				if ((s->opcode == OP_STOREI4_MEMBASE_IMM || s->opcode == OP_STORE_MEMBASE_IMM) &&
				    s->inst_imm == 0) {
					s->opcode = s->opcode == OP_STOREI4_MEMBASE_IMM ? OP_STOREI4_MEMBASE_REG
											  : OP_STORE_MEMBASE_REG;
					s->sreg1 = ins->dreg;
				} else if ((s->opcode == OP_STOREI1_MEMBASE_IMM || s->opcode == OP_STOREI2_MEMBASE_IMM) &&
					   s->inst_imm == 0) {
					continue;
				} else {
					break;
				}
			}
			break;
		case OP_ADD_IMM:
		case OP_INT_ADD_IMM:
			if (ins->inst_imm == 1 && ins->dreg == ins->sreg1)
				ins->opcode = OP_X86_INC_REG;
			break;
		case OP_SUB_IMM:
		case OP_INT_SUB_IMM:
			if (ins->inst_imm == 1 && ins->dreg == ins->sreg1)
				ins->opcode = OP_X86_DEC_REG;
			break;
		default:
			break;
		}
		orva_peephole_ins (bb, ins);
	}
}

gboolean orva_arch_is_inst_imm (gint64 imm)
{
	(void)imm;
	return TRUE;
}

gboolean orva_arch_opcode_supported (int opcode)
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

gboolean orva_arch_is_int_overflow (void *sigctx)
{
	OrvaContext ctx;
	orva_arch_sigctx_to_orvactx (sigctx, &ctx);
	const guint8 *ip = (const guint8 *)(gsize)ctx.eip;
	if (ip[0] != 0xf7)
		return FALSE;

	gint32 divisor;
	if ((ip[1] & 0xf8) == 0xf8) {
		/* idiv by a register */
		int reg = ip[1] & 7;
		orvaeg_assert (reg != X86_ESP && reg != X86_EBP);
		divisor = (gint32)orva_arch_context_get_int_reg (&ctx, reg);
	} else if (ip[1] == 0x3c && ip[2] == 0x24) {
		/* idiv dword [esp]: the divisor was spilled there when it had been allocated to EDX */
		memcpy (&divisor, (const void *)(gsize)ctx.esp, sizeof (divisor));
	} else {
		return FALSE;
	}
	return divisor == -1;
}
