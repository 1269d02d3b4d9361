/*
 * lower-generic.cpp: the decomposition of one instruction right after the front end made it:
 * checked 32-bit arithmetic and conversions become the plain operation and conditional
 * exceptions, no-op conversions become moves, remainders by powers of two become shifts and
 * masks, and opcodes with a registered emulation become calls of their helper.
 */
#include "mini/passes/lower.h"

#include "mini/driver/compile-driver.h"
#include "mini/ir/ir-emit.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/x86/x86-lowering.h"
#include "mini/exec/jit-helpers.h"

static const char overflow_exc [] = "OverflowException";

/* compare s with c, then raise OverflowException when cond_exc holds. */
static void
check_imm (OrvaCompile *cfg, int s, gint32 c, int cond_exc)
{
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, s, c);
	emit_cond_exc (cfg, cond_exc, overflow_exc);
}

static void
emulate (OrvaCompile *cfg, OrvaInst *ins, OrvaJitICallInfo *info)
{
	OrvaMethodSignature *sig = info->sig;
	orvaeg_assert (!sig->hasthis);
	orvaeg_assert (sig->param_count <= ORVA_MAX_SRC_REGS);

	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (sig->param_count + 1));
	if (sig->param_count > 0) {
		int num_sregs = ORVA_INST_NUM_SRCS (ins->opcode);
		orvaeg_assert (num_sregs == sig->param_count);
		int sregs [ORVA_MAX_SRC_REGS] = { ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int i = 0; i < num_sregs; ++i) {
			/* Only handed to the call, never placed in a block. */
			OrvaInst *arg = inst_new (cfg, OP_ARG);
			arg->dreg = sregs [i];
			args [i] = arg;
		}
	}
	OrvaCallInst *call = orva_emit_native_call (cfg, orva_icall_get_wrapper (info), sig, args);
	call->inst.dreg = ins->dreg;
	orva_nullify_ins (ins);
}

/* x % 2^k with the sign of x: add 2^k - 1 to a negative x before masking, subtract it after. */
static void
rem_by_power_of_two (OrvaCompile *cfg, OrvaInst *ins, int k)
{
	int d = ins->dreg, s = ins->sreg1;
	int t = orva_alloc_ireg (cfg);
	int u = s;
	/* Every new value is a 32-bit integer, typed for the IR verifier. */
	if (k >= 2) {
		emit_binop_imm (cfg, OP_SHR_IMM, t, s, 31)->type = STACK_I4;
		u = t;
	}
	emit_binop_imm (cfg, OP_SHR_UN_IMM, t, u, 32 - k)->type = STACK_I4;
	emit_binop (cfg, OP_INT_ADD, d, s, t)->type = STACK_I4;
	emit_binop_imm (cfg, OP_AND_IMM, d, d, (gint32) ((1u << k) - 1))->type = STACK_I4;
	emit_binop (cfg, OP_INT_SUB, d, d, t)->type = STACK_I4;
	orva_nullify_ins (ins);
}

/* Whether def gives a value that is a double already: a constant, a load, a conversion that
 * rounds, or the copy of a variable (which holds what was stored). */
static gboolean
gives_double (OrvaCompile *cfg, OrvaInst *def)
{
	switch (def->opcode) {
	case OP_R4CONST:
	case OP_R8CONST:
	case OP_LOADR4_MEMBASE:
	case OP_LOADR8_MEMBASE:
	case OP_LOADR4_MEMINDEX:
	case OP_LOADR8_MEMINDEX:
	case OP_FLOAT_CONV_TO_R4:
	case OP_INT_CONV_TO_R4:
	case OP_INT_CONV_TO_R8:
	case OP_INT_CONV_TO_R_UN:
	case OP_LONG_CONV_TO_R4:
	case OP_LONG_CONV_TO_R8:
	case OP_LONG_CONV_TO_R_UN:
		return TRUE;
	case OP_FMOVE:
		return def->sreg1 >= 0 && def->sreg1 < cfg->vreg_to_inst_len && cfg->vreg_to_inst [def->sreg1];
	default:
		return FALSE;
	}
}

extern "C" OrvaInst *
orva_decompose_opcode (OrvaCompile *cfg, OrvaInst *ins)
{
	int type = ins->type;
	int dreg = ins->dreg;

	orva_arch_decompose_opts (cfg, ins);

	int d = ins->dreg, s = ins->sreg1;
	switch (ins->opcode) {
	case OP_INT_CONV_TO_I4:
	case OP_INT_CONV_TO_U4:
	case OP_INT_CONV_TO_U:
	case OP_INT_CONV_TO_I:
	case OP_INT_CONV_TO_OVF_I:
	case OP_INT_CONV_TO_OVF_I4:
	case OP_INT_CONV_TO_OVF_U4_UN:
	case OP_INT_CONV_TO_OVF_U_UN:
		ins->opcode = OP_MOVE;
		break;
	case OP_INT_CONV_TO_OVF_U:
	case OP_INT_CONV_TO_OVF_U4:
	case OP_INT_CONV_TO_OVF_I4_UN:
	case OP_INT_CONV_TO_OVF_I_UN:
		check_imm (cfg, s, 0, OP_COND_EXC_ILT);
		emit_unop (cfg, OP_MOVE, d, s);
		orva_nullify_ins (ins);
		break;
	case OP_INT_CONV_TO_OVF_U1:
	case OP_INT_CONV_TO_OVF_U1_UN:
		check_imm (cfg, s, 255, OP_COND_EXC_IGT_UN);
		emit_binop_imm (cfg, OP_INT_AND_IMM, d, s, 255);
		orva_nullify_ins (ins);
		break;
	case OP_INT_CONV_TO_OVF_U2:
	case OP_INT_CONV_TO_OVF_U2_UN:
		check_imm (cfg, s, 65535, OP_COND_EXC_IGT_UN);
		emit_binop_imm (cfg, OP_INT_AND_IMM, d, s, 65535);
		orva_nullify_ins (ins);
		break;
	case OP_INT_CONV_TO_OVF_I1_UN:
		check_imm (cfg, s, 127, OP_COND_EXC_IGT_UN);
		emit_unop (cfg, OP_INT_CONV_TO_I1, d, s);
		orva_nullify_ins (ins);
		break;
	case OP_INT_CONV_TO_OVF_I2_UN:
		check_imm (cfg, s, 32767, OP_COND_EXC_IGT_UN);
		emit_unop (cfg, OP_INT_CONV_TO_I2, d, s);
		orva_nullify_ins (ins);
		break;
	case OP_INT_CONV_TO_OVF_I1:
		check_imm (cfg, s, 127, OP_COND_EXC_IGT);
		check_imm (cfg, s, -128, OP_COND_EXC_ILT);
		emit_unop (cfg, OP_INT_CONV_TO_I1, d, s);
		orva_nullify_ins (ins);
		break;
	case OP_INT_CONV_TO_OVF_I2:
		check_imm (cfg, s, 32767, OP_COND_EXC_IGT);
		check_imm (cfg, s, -32768, OP_COND_EXC_ILT);
		emit_unop (cfg, OP_INT_CONV_TO_I2, d, s);
		orva_nullify_ins (ins);
		break;
	case OP_INT_ADD_OVF:
		ins->opcode = OP_INT_ADDCC;
		emit_cond_exc (cfg, OP_COND_EXC_IOV, overflow_exc);
		break;
	case OP_INT_ADD_OVF_UN:
		ins->opcode = OP_INT_ADDCC;
		emit_cond_exc (cfg, OP_COND_EXC_IC, overflow_exc);
		break;
	case OP_INT_SUB_OVF:
		ins->opcode = OP_INT_SUBCC;
		emit_cond_exc (cfg, OP_COND_EXC_IOV, overflow_exc);
		break;
	case OP_INT_SUB_OVF_UN:
		ins->opcode = OP_INT_SUBCC;
		emit_cond_exc (cfg, OP_COND_EXC_IC, overflow_exc);
		break;
	case OP_INT_REM_IMM: {
		gint32 c = ins->inst_imm;
		if (c == 1) {
			ins->opcode = OP_ICONST;
			ins->inst_c0 = 0;
			ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
		} else if (c > 0) {
			int k = orva_is_power_of_two ((guint32) c);
			if (k != -1)
				rem_by_power_of_two (cfg, ins, k);
		}
		break;
	}
	case OP_FLOAT_CONV_TO_R8:
		/* Arithmetic leaves the x87 register's wider exponent range in its result, which the
		 * conversion rounds away; a value that is a double already stays as it is. */
		if (ins->prev && ins->prev->dreg == s && gives_double (cfg, ins->prev))
			ins->opcode = OP_FMOVE;
		break;
	case OP_FLOAT_CONV_TO_OVF_I1_UN:
	case OP_FLOAT_CONV_TO_OVF_I2_UN:
	case OP_FLOAT_CONV_TO_OVF_I4_UN:
	case OP_FLOAT_CONV_TO_OVF_I8_UN:
	case OP_FLOAT_CONV_TO_OVF_U1_UN:
	case OP_FLOAT_CONV_TO_OVF_U2_UN:
	case OP_FLOAT_CONV_TO_OVF_U4_UN:
	case OP_FLOAT_CONV_TO_OVF_U8_UN:
	case OP_FLOAT_CONV_TO_OVF_I_UN:
	case OP_FLOAT_CONV_TO_OVF_U_UN:
		/* The first failure of a compile is the one reported. */
		if (!cfg->exception_type) {
			cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
			orvaeg_g_free (cfg->exception_message);
			cfg->exception_message = orvaeg_strdup ("float conv.ovf.un opcodes not supported.");
		}
		break;
	default: {
		OrvaJitICallInfo *info = orva_find_jit_opcode_emulation (ins->opcode);
		if (info)
			emulate (cfg, ins, info);
		break;
	}
	}

	if (ins->opcode == OP_NOP) {
		OrvaInst *last = cfg->cbb->last_ins;
		orvaeg_assert (last);
		last->type = type;
		orvaeg_assert (last->dreg == dreg);
		return last;
	}
	return ins;
}
