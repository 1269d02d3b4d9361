/*
 * Emitter cases for floating point on the x87 register stack: constants, loads and stores,
 * arithmetic and the mathematical intrinsics, compares with their branches and set forms, the
 * finiteness check, and the conversions between floating point and integers.
 *
 * Stack convention (kept by the local allocator): a two-operand opcode finds sreg1 in st(1)
 * and sreg2 in st(0) and leaves its result in st(0); a one-operand opcode works on st(0).
 */
#include "mini/x86/x86-emit.h"

#include <math.h>
#include <string.h>

#include "mini/ir/jump-info.h"

namespace {

enum {
	JP8 = 0x7A,
	JA8 = 0x77,
	JBE8 = 0x76,
	JNS8 = 0x79,
};

/* 2^64 as a 10-byte extended-precision value, padded to 12 bytes. */
const guint8 two_pow_64 [12] = { 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0x40, 0, 0 };

void
bytes (guint8 *&code, std::initializer_list<guint8> list)
{
	for (guint8 b : list)
		*code++ = b;
}

/* Opcode byte and /digit on [base + disp]. */
void
fp_membase (guint8 *&code, guint8 op, int digit, int basereg, gint32 disp)
{
	x86_byte (code, op);
	x86_membase_emit (code, digit, basereg, disp);
}

void
sub_esp (guint8 *&code, int n)
{
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, n);
}

void
add_esp (guint8 *&code, int n)
{
	x86_alu_reg_imm (code, X86_ADD, X86_ESP, n);
}

/* A short forward jump whose target is bound later by bind_short. */
guint8 *
short_jump (guint8 *&code, int jcc8)
{
	guint8 *site = code;
	if (jcc8 < 0)
		x86_jump8 (code, 0);
	else
		x86_branch8 (code, jcc8, 0);
	return site;
}

void
bind_short (guint8 *site, guint8 *target)
{
	x86_patch_short (site, target);
}

/* fcomip st, st(1); fstp st(0): the compare leaves ZF, PF and CF. */
void
fcomip_pop (guint8 *&code)
{
	bytes (code, { 0xDF, 0xF1, 0xDD, 0xD8 });
}

/* fcompp; fnstsw ax; and eax, 0x4500: the condition bits C3 C2 C0 in EAX. */
void
fcompp_status (guint8 *&code)
{
	bytes (code, { 0xDE, 0xD9, 0xDF, 0xE0 });
	x86_alu_reg_imm (code, X86_AND, X86_EAX, 0x4500);
}

void
cmp_eax (guint8 *&code, gint32 imm)
{
	x86_alu_reg_imm (code, X86_CMP, X86_EAX, imm);
}

/* jnz +2; jmp +5; cmp eax, 0x4500: a set ZF survives, otherwise ZF tells "unordered". */
void
or_unordered (guint8 *&code)
{
	bytes (code, { 0x75, 0x02, 0xEB, 0x05 });
	cmp_eax (code, 0x4500);
}

void
emit_float_branch (X86EmitState *s, OrvaInst *ins)
{
	guint8 *&code = s->code;
	OrvaBasicBlock *t = ins->inst_true_bb;
	if (s->cfg->opt & ORVA_OPT_FCMOV) {
		guint8 *skip = nullptr;
		switch (ins->opcode) {
		case OP_FLOAT_BEQ:
			skip = short_jump (code, JP8);
			x86_emit_branch_to_bb (s, X86_JE8, t);
			break;
		case OP_FLOAT_BNE_UN:
			x86_emit_branch_to_bb (s, X86_JNE8, t);
			x86_emit_branch_to_bb (s, JP8, t);
			x86_emit_branch_to_bb (s, X86_JB8, t);
			break;
		case OP_FLOAT_BLT:
			x86_emit_branch_to_bb (s, JA8, t);
			break;
		case OP_FLOAT_BLT_UN:
			x86_emit_branch_to_bb (s, JP8, t);
			x86_emit_branch_to_bb (s, JA8, t);
			break;
		case OP_FLOAT_BGT:
			skip = short_jump (code, JP8);
			x86_emit_branch_to_bb (s, X86_JB8, t);
			break;
		case OP_FLOAT_BGT_UN:
			x86_emit_branch_to_bb (s, X86_JB8, t);
			break;
		case OP_FLOAT_BGE:
			skip = short_jump (code, JP8);
			x86_emit_branch_to_bb (s, JBE8, t);
			break;
		case OP_FLOAT_BGE_UN:
			x86_emit_branch_to_bb (s, JBE8, t);
			break;
		case OP_FLOAT_BLE:
			skip = short_jump (code, JP8);
			x86_emit_branch_to_bb (s, X86_JAE8, t);
			break;
		case OP_FLOAT_BLE_UN:
			x86_emit_branch_to_bb (s, JP8, t);
			x86_emit_branch_to_bb (s, X86_JAE8, t);
			break;
		}
		if (skip)
			bind_short (skip, code);
		return;
	}
	/* EAX holds C3 C2 C0 of st(0) against st(1): 0 greater, 0x100 less, 0x4000 equal,
     * 0x4500 unordered. */
	switch (ins->opcode) {
	case OP_FLOAT_BEQ:
		cmp_eax (code, 0x4000);
		x86_emit_branch_to_bb (s, X86_JE8, t);
		break;
	case OP_FLOAT_BNE_UN:
		cmp_eax (code, 0x4000);
		x86_emit_branch_to_bb (s, X86_JNE8, t);
		break;
	case OP_FLOAT_BLT:
		x86_emit_branch_to_bb (s, X86_JE8, t);
		break;
	case OP_FLOAT_BLT_UN:
		or_unordered (code);
		x86_emit_branch_to_bb (s, X86_JE8, t);
		break;
	case OP_FLOAT_BGT:
		cmp_eax (code, 0x100);
		x86_emit_branch_to_bb (s, X86_JE8, t);
		break;
	case OP_FLOAT_BGT_UN:
		cmp_eax (code, 0x100);
		or_unordered (code);
		x86_emit_branch_to_bb (s, X86_JE8, t);
		break;
	case OP_FLOAT_BGE:
		cmp_eax (code, 0x100);
		x86_emit_branch_to_bb (s, X86_JE8, t);
		cmp_eax (code, 0x4000);
		x86_emit_branch_to_bb (s, X86_JE8, t);
		break;
	case OP_FLOAT_BGE_UN:
		x86_emit_branch_to_bb (s, X86_JNE8, t);
		break;
	case OP_FLOAT_BLE:
		x86_alu_reg_imm (code, X86_AND, X86_EAX, 0x300);
		cmp_eax (code, 0);
		x86_emit_branch_to_bb (s, X86_JE8, t);
		break;
	case OP_FLOAT_BLE_UN:
		cmp_eax (code, 0x100);
		x86_emit_branch_to_bb (s, X86_JNE8, t);
		break;
	}
}

void
emit_float_set (X86EmitState *s, OrvaInst *ins)
{
	guint8 *&code = s->code;
	int dreg = ins->dreg;
	orvaeg_assert (X86_IS_BYTE_REG (dreg));
	int op = ins->opcode;

	if (s->cfg->opt & ORVA_OPT_FCMOV) {
		x86_alu_reg_reg (code, X86_XOR, dreg, dreg);
		fcomip_pop (code);
		/* Unordered (PF) leaves 0, except for the forms that are true then. */
		bool unordered_true = op == OP_FLOAT_CNEQ || op == OP_FLOAT_CLT_UN;
		int jcc8 = op == OP_FLOAT_CEQ ? (int) X86_JE8 : op == OP_FLOAT_CNEQ ? (int) X86_JNE8 :
		        op == OP_FLOAT_CGT || op == OP_FLOAT_CGT_UN                 ? (int) X86_JB8 :
		        op == OP_FLOAT_CLT || op == OP_FLOAT_CLT_UN                 ? (int) JA8 :
		        op == OP_FLOAT_CGE                                          ? (int) JBE8 :
		                                                                      (int) X86_JAE8;
		if (unordered_true) {
			guint8 *unordered = short_jump (code, JP8);
			x86_set_reg (code, jcc8, dreg);
			guint8 *done = short_jump (code, -1);
			bind_short (unordered, code);
			x86_inc_reg (code, dreg);
			bind_short (done, code);
		} else if (op == OP_FLOAT_CGT_UN) {
			x86_set_reg (code, jcc8, dreg);
		} else {
			guint8 *unordered = short_jump (code, JP8);
			x86_set_reg (code, jcc8, dreg);
			bind_short (unordered, code);
		}
		return;
	}

	bool save_eax = dreg != X86_EAX;
	if (save_eax)
		x86_push_reg (code, X86_EAX);
	fcompp_status (code);
	switch (op) {
	case OP_FLOAT_CEQ:
	case OP_FLOAT_CNEQ:
		cmp_eax (code, 0x4000);
		x86_set_reg (code, op == OP_FLOAT_CEQ ? X86_JE8 : X86_JNE8, dreg);
		x86_widen_reg (code, dreg, dreg, false, false);
		break;
	case OP_FLOAT_CGT:
		cmp_eax (code, 0x100);
		x86_set_reg (code, X86_JE8, dreg);
		x86_widen_reg (code, dreg, dreg, false, false);
		break;
	case OP_FLOAT_CGT_UN:
		cmp_eax (code, 0x100);
		or_unordered (code);
		x86_set_reg (code, X86_JE8, dreg);
		x86_widen_reg (code, dreg, dreg, false, false);
		break;
	case OP_FLOAT_CLT:
		x86_set_reg (code, X86_JE8, dreg);
		x86_widen_reg (code, dreg, dreg, false, false);
		break;
	case OP_FLOAT_CLT_UN:
		or_unordered (code);
		x86_set_reg (code, X86_JE8, dreg);
		x86_widen_reg (code, dreg, dreg, false, false);
		break;
	case OP_FLOAT_CGE:
	case OP_FLOAT_CLE: {
		cmp_eax (code, 0x4500);
		guint8 *unordered = short_jump (code, X86_JE8);
		cmp_eax (code, 0x100);
		x86_set_reg (code, op == OP_FLOAT_CGE ? X86_JL8 + 1 /* jge */ : X86_JNE8, dreg);
		x86_widen_reg (code, dreg, dreg, false, false);
		guint8 *done = short_jump (code, -1);
		bind_short (unordered, code);
		x86_alu_reg_reg (code, X86_XOR, dreg, dreg);
		bind_short (done, code);
		break;
	}
	}
	if (save_eax)
		x86_pop_reg (code, X86_EAX);
}

void
emit_r8const (X86EmitState *s, OrvaInst *ins, bool single)
{
	guint8 *&code = s->code;
	double value = single ? (double) *(const float *) ins->inst_p0 : *(const double *) ins->inst_p0;
	if (value == 0.0 && !signbit (value)) {
		bytes (code, { 0xD9, 0xEE });
		return;
	}
	if (value == 1.0) {
		bytes (code, { 0xD9, 0xE8 });
		return;
	}
	if (s->cfg->compile_aot) {
		guint32 words [2];
		memcpy (words, ins->inst_p0, single ? 4 : 8);
		if (!single)
			x86_push_imm (code, (gint32) words [1]);
		x86_push_imm (code, (gint32) words [0]);
		bytes (code, { (guint8) (single ? 0xD9 : 0xDD), 0x04, 0x24 });
		add_esp (code, single ? 4 : 8);
		return;
	}
	orva_add_patch_info (s->cfg, (int) x86_emit_offset (s), single ? ORVA_PATCH_INFO_R4 : ORVA_PATCH_INFO_R8, ins->inst_p0);
	bytes (code, { (guint8) (single ? 0xD9 : 0xDD), 0x05 });
	x86_imm32 (code, 0);
}

} // namespace

/* Truncates st(0) (popped) into dreg; size 1 and 2 are widened by signedness. */
extern "C" guint8 *
emit_float_to_int (OrvaCompile *cfg, guint8 *code, int dreg, int size, gboolean is_signed)
{
	if ((cfg->opt & ORVA_OPT_SSE2) && size < 8 && !(cfg->opt & ORVA_OPT_SIMD)) {
		sub_esp (code, 8);
		bytes (code, { 0xDD, 0x1C, 0x24 }); /* fstp qword [esp] */
		bytes (code, { 0xF2, 0x0F, 0x10, 0x04, 0x24 }); /* movsd xmm0, [esp] */
		bytes (code, { 0xF2, 0x0F, 0x2C }); /* cvttsd2si dreg, xmm0 */
		x86_reg_emit (code, dreg, 0);
		add_esp (code, 8);
	} else {
		/* Round toward zero for the store, then put the caller's control word back. */
		sub_esp (code, 4);
		bytes (code, { 0xD9, 0x3C, 0x24 }); /* fnstcw [esp] */
		bytes (code, { 0x66, 0x8B, (guint8) (0x04 | (dreg << 3)), 0x24 }); /* mov dreg16, [esp] */
		x86_alu_reg_imm (code, X86_OR, dreg, 0xC00);
		bytes (code, { 0x66, 0x89, (guint8) (0x44 | (dreg << 3)), 0x24, 0x02 }); /* mov [esp + 2], dreg16 */
		bytes (code, { 0xD9, 0x6C, 0x24, 0x02 }); /* fldcw [esp + 2] */
		x86_push_reg (code, X86_EAX);
		bytes (code, { 0xDB, 0x1C, 0x24 }); /* fistp dword [esp] */
		x86_pop_reg (code, dreg);
		bytes (code, { 0xD9, 0x2C, 0x24 }); /* fldcw [esp] */
		add_esp (code, 4);
	}
	if (size == 1 || size == 2) {
		if (size == 1)
			orvaeg_assert (0 || X86_IS_BYTE_REG (dreg));
		x86_widen_reg (code, dreg, dreg, is_signed, size == 2);
	}
	return code;
}

bool
x86_emit_x87_family (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	guint8 *&code = s->code;

	switch (ins->opcode) {
	case OP_R4CONST:
		emit_r8const (s, ins, true);
		break;
	case OP_R8CONST:
		emit_r8const (s, ins, false);
		break;
	case OP_LOADR4_MEMBASE:
		fp_membase (code, 0xD9, 0, ins->inst_basereg, ins->inst_offset);
		break;
	case OP_LOADR8_MEMBASE:
		fp_membase (code, 0xDD, 0, ins->inst_basereg, ins->inst_offset);
		break;
	case OP_STORER4_MEMBASE_REG:
		fp_membase (code, 0xD9, 3, ins->inst_destbasereg, ins->inst_offset);
		break;
	case OP_STORER8_MEMBASE_REG:
		fp_membase (code, 0xDD, 3, ins->inst_destbasereg, ins->inst_offset);
		break;
	/* [base + index << shift + disp]: a load's base is source 1, a store's the destination */
	case OP_LOADR4_MEMINDEX:
	case OP_LOADR8_MEMINDEX:
		x86_byte (code, ins->opcode == OP_LOADR4_MEMINDEX ? 0xD9 : 0xDD);
		x86_memindex_emit (code, 0, ins->sreg1, ins->inst_offset, ins->sreg2, ins->backend.shift_amount);
		break;
	case OP_STORER4_MEMINDEX:
	case OP_STORER8_MEMINDEX:
		x86_byte (code, ins->opcode == OP_STORER4_MEMINDEX ? 0xD9 : 0xDD);
		x86_memindex_emit (code, 3, ins->dreg, ins->inst_offset, ins->sreg2, ins->backend.shift_amount);
		break;
	case OP_X86_FP_LOAD_I4:
		fp_membase (code, 0xDB, 0, ins->inst_basereg, ins->inst_offset);
		break;
	case OP_X86_FP_LOAD_I8:
		fp_membase (code, 0xDF, 5, ins->inst_basereg, ins->inst_offset);
		break;
	case OP_X86_FPOP:
		bytes (code, { 0xDD, 0xD8 });
		break;
	case OP_X86_FXCH:
		bytes (code, { 0xD9, (guint8) (0xC8 + ins->inst_c1) });
		break;
	/* st(0) and a double in memory: DC /digit, the digit (fadd 0, fmul 1, fsub 4, fsubr 5,
	 * fdiv 6, fdivr 7) in inst_c1 */
	case OP_X86_FP_ARITH_MEMBASE:
		fp_membase (code, 0xDC, ins->inst_c1 & 7, ins->sreg2, ins->inst_offset);
		break;
	case OP_X86_FP_ARITH_MEMINDEX:
		x86_byte (code, 0xDC);
		x86_memindex_emit (code, ins->inst_c1 & 7, ins->sreg2, ins->inst_offset, ins->sreg3, ins->backend.shift_amount);
		break;

	case OP_FLOAT_ADD:
		bytes (code, { 0xDE, 0xC1 });
		break;
	case OP_FLOAT_SUB:
		bytes (code, { 0xDE, 0xE9 });
		break;
	case OP_FLOAT_MUL:
		bytes (code, { 0xDE, 0xC9 });
		break;
	case OP_FLOAT_DIV:
	case OP_FLOAT_DIV_UN:
		bytes (code, { 0xDE, 0xF9 });
		break;
	case OP_FLOAT_REM:
	case OP_FLOAT_REM_UN:
		/* fprem until C2 says the reduction is complete; the result replaces the divisor. */
		x86_push_reg (code, X86_EAX);
		bytes (code, { 0xD9, 0xC9, 0xD9, 0xF8, 0xDF, 0xE0 });
		x86_alu_reg_imm (code, X86_AND, X86_EAX, 0x400);
		bytes (code, { 0x75, 0xF5, 0xDD, 0xD9 });
		x86_pop_reg (code, X86_EAX);
		break;
	case OP_FLOAT_NEG:
		bytes (code, { 0xD9, 0xE0 });
		break;
	case OP_ABS:
		bytes (code, { 0xD9, 0xE1 });
		break;
	case OP_SQRT:
		bytes (code, { 0xD9, 0xFA });
		break;
	case OP_ROUND:
		bytes (code, { 0xD9, 0xFC });
		break;
	case OP_SIN:
	case OP_COS:
		/* fldz; faddp turns a negative zero result into the +0.0 of the library. */
		bytes (code, { 0xD9, (guint8) (ins->opcode == OP_SIN ? 0xFE : 0xFF), 0xD9, 0xEE, 0xDE, 0xC1 });
		break;
	case OP_ATAN:
		bytes (code, { 0xD9, 0xE8, 0xD9, 0xF3, 0xD9, 0xEE, 0xDE, 0xC1 });
		break;
	case OP_TAN:
		/* Arguments beyond fptan's range are first reduced modulo 2 pi. */
		bytes (code, { 0x50, /* push eax */
		                     0xD9, 0xF2, /* fptan */
		                     0xDF, 0xE0, /* fnstsw ax */
		                     0xA9, 0x00, 0x04, 0x00, 0x00, /* test eax, 0x400 */
		                     0x75, 0x04, /* jnz reduce */
		                     0xDD, 0xD8, /* fstp st(0): the 1.0 of fptan */
		                     0xEB, 0x18, /* jmp done */
		                     /* reduce: */
		                     0xD9, 0xEB, /* fldpi */
		                     0xD8, 0xC0, /* fadd st(0), st(0) */
		                     0xD9, 0xC9, /* fxch st(1) */
		                     0xD9, 0xF5, /* fprem1 */
		                     0x9B, 0xDF, 0xE0, /* fstsw ax */
		                     0xA9, 0x00, 0x04, 0x00, 0x00, /* test eax, 0x400 */
		                     0x75, 0x04, /* jnz pop */
		                     0xDD, 0xD9, /* fstp st(1): 2 pi */
		                     0xD9, 0xF2, /* fptan */
		                     /* pop: */
		                     0xDD, 0xD8, /* fstp st(0) */
		                     /* done: */
		                     0xD9, 0xEE, 0xDE, 0xC1, /* fldz; faddp */
		                     0x58 }); /* pop eax */
		break;

	case OP_FCOMPARE:
		if (cfg->opt & ORVA_OPT_FCMOV)
			fcomip_pop (code);
		else
			fcompp_status (code);
		break;
	case OP_FLOAT_BEQ:
	case OP_FLOAT_BNE_UN:
	case OP_FLOAT_BLT:
	case OP_FLOAT_BLT_UN:
	case OP_FLOAT_BGT:
	case OP_FLOAT_BGT_UN:
	case OP_FLOAT_BGE:
	case OP_FLOAT_BGE_UN:
	case OP_FLOAT_BLE:
	case OP_FLOAT_BLE_UN:
		emit_float_branch (s, ins);
		break;
	case OP_FLOAT_CEQ:
	case OP_FLOAT_CNEQ:
	case OP_FLOAT_CGT:
	case OP_FLOAT_CGT_UN:
	case OP_FLOAT_CLT:
	case OP_FLOAT_CLT_UN:
	case OP_FLOAT_CGE:
	case OP_FLOAT_CLE:
		emit_float_set (s, ins);
		break;
	case OP_CKFINITE: {
		x86_push_reg (code, X86_EAX);
		bytes (code, { 0xD9, 0xE5, 0xDF, 0xE0 }); /* fxam; fnstsw ax */
		x86_alu_reg_imm (code, X86_AND, X86_EAX, 0x4100);
		cmp_eax (code, 0x100); /* NaN or infinity */
		x86_pop_reg (code, X86_EAX);
		guint8 *finite = short_jump (code, X86_JNE8);
		bytes (code, { 0xDD, 0xD8 });
		x86_emit_cond_exc (s, X86_JE8, "ArithmeticException");
		bind_short (finite, code);
		break;
	}

	case OP_FLOAT_CONV_TO_I1:
		code = emit_float_to_int (cfg, code, ins->dreg, 1, TRUE);
		break;
	case OP_FLOAT_CONV_TO_I2:
		code = emit_float_to_int (cfg, code, ins->dreg, 2, TRUE);
		break;
	case OP_FLOAT_CONV_TO_I4:
	case OP_FLOAT_CONV_TO_I:
		code = emit_float_to_int (cfg, code, ins->dreg, 4, TRUE);
		break;
	case OP_FLOAT_CONV_TO_U1:
		code = emit_float_to_int (cfg, code, ins->dreg, 1, FALSE);
		break;
	case OP_FLOAT_CONV_TO_U2:
		code = emit_float_to_int (cfg, code, ins->dreg, 2, FALSE);
		break;
	case OP_FLOAT_CONV_TO_I8: {
		int low = ins->dreg, high = ins->backend.reg3;
		sub_esp (code, 4);
		bytes (code, { 0xD9, 0x3C, 0x24 });
		bytes (code, { 0x66, 0x8B, (guint8) (0x04 | (low << 3)), 0x24 });
		x86_alu_reg_imm (code, X86_OR, low, 0xC00);
		bytes (code, { 0x66, 0x89, (guint8) (0x44 | (low << 3)), 0x24, 0x02 });
		bytes (code, { 0xD9, 0x6C, 0x24, 0x02 });
		sub_esp (code, 8);
		bytes (code, { 0xDF, 0x3C, 0x24 }); /* fistp qword [esp] */
		x86_pop_reg (code, low);
		x86_pop_reg (code, high);
		bytes (code, { 0xD9, 0x2C, 0x24 });
		add_esp (code, 4);
		break;
	}
	case OP_FLOAT_CONV_TO_R4:
		sub_esp (code, 4);
		bytes (code, { 0xD9, 0x1C, 0x24, 0xD9, 0x04, 0x24 });
		add_esp (code, 4);
		break;
	case OP_FLOAT_CONV_TO_R8:
		/* The register keeps the extended exponent range: a trip through memory rounds. */
		sub_esp (code, 8);
		bytes (code, { 0xDD, 0x1C, 0x24, 0xDD, 0x04, 0x24 });
		add_esp (code, 8);
		break;

	case OP_INT_CONV_TO_R8:
		x86_push_reg (code, ins->sreg1);
		bytes (code, { 0xDB, 0x04, 0x24 });
		add_esp (code, 4);
		break;
	case OP_INT_CONV_TO_R4:
		x86_push_reg (code, ins->sreg1);
		bytes (code, { 0xDB, 0x04, 0x24, 0xD9, 0x1C, 0x24, 0xD9, 0x04, 0x24 });
		add_esp (code, 4);
		break;
	case OP_INT_CONV_TO_R_UN:
		x86_push_imm (code, 0);
		x86_push_reg (code, ins->sreg1);
		bytes (code, { 0xDF, 0x2C, 0x24 });
		add_esp (code, 8);
		break;
	case OP_LONG_CONV_TO_R8_2:
	case OP_LONG_CONV_TO_R4_2: {
		bool single = ins->opcode == OP_LONG_CONV_TO_R4_2;
		x86_push_reg (code, ins->sreg2);
		x86_push_reg (code, ins->sreg1);
		bytes (code, { 0xDF, 0x2C, 0x24 });
		bytes (code, { (guint8) (single ? 0xD9 : 0xDD), 0x1C, 0x24, (guint8) (single ? 0xD9 : 0xDD), 0x04, 0x24 });
		add_esp (code, 8);
		break;
	}
	case OP_LONG_CONV_TO_R_UN_2: {
		x86_push_reg (code, ins->sreg2);
		x86_push_reg (code, ins->sreg1);
		bytes (code, { 0xDF, 0x2C, 0x24 });
		x86_test_reg_reg (code, ins->sreg2, ins->sreg2);
		/* A set top bit was read as negative: add 2^64. */
		guint8 *positive = short_jump (code, JNS8);
		if (cfg->compile_aot) {
			/* Three pushes put the ten bytes at [esp + 2] .. [esp + 11]. */
			for (int k = 2; k >= 0; --k) {
				guint32 word = 0;
				for (int i = 3; i >= 0; --i) {
					int at = 4 * k + i;
					word = (word << 8) | (at < 2 ? 0 : two_pow_64 [at - 2]);
				}
				x86_push_imm (code, (gint32) word);
			}
			bytes (code, { 0xDB, 0x6C, 0x24, 0x02 });
			add_esp (code, 12);
		} else {
			bytes (code, { 0xDB, 0x2D });
			x86_imm32 (code, (guint32) (gsize) two_pow_64);
		}
		bytes (code, { 0xDE, 0xC1 });
		bind_short (positive, code);
		bytes (code, { 0xDD, 0x1C, 0x24, 0xDD, 0x04, 0x24 });
		add_esp (code, 8);
		break;
	}
	default:
		return false;
	}
	return true;
}
