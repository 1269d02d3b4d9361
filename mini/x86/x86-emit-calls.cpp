/*
 * Emitter cases that leave the straight line: direct and indirect calls with their stack
 * clean-up, the tail call, throws, entering and leaving handler blocks, and localloc with its
 * page-by-page probing and optional zeroing.
 */
#include "mini/x86/x86-emit.h"

#include "metadata/types/method-records.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/ir/jump-info.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-codegen.h"

static inline gint32
align16 (gint32 v)
{
	return (v + 15) & ~15;
}

/* Bytes of the outgoing parameter area that code running on a lowered ESP must step over. */
static gint32
param_area_adjust (OrvaCompile *cfg)
{
	return (cfg->arch.param_area_size && cfg->arch.no_pushes) ? align16 (cfg->arch.param_area_size) : 0;
}

static void
sub_esp_imm (guint8 *&code, gint32 amount)
{
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, amount);
}

static void
add_esp_imm (guint8 *&code, gint32 amount)
{
	x86_alu_reg_imm (code, X86_ADD, X86_ESP, amount);
}

/* ESP is never the accumulator, so x86_alu_reg_imm picks 83 or 81 for it. The size register of
 * localloc may be EAX, whose accumulator forms the lengths below account for. */

extern "C" guint8 *
emit_call (OrvaCompile *cfg, guint8 *code, guint32 patch_type, gconstpointer data)
{
	bool needs_padding = true;
	/* A call of the method itself is bound when the code is placed and never rewritten. */
	if (patch_type == ORVA_PATCH_INFO_METHOD && data == cfg->method)
		needs_padding = false;
	if (needs_padding && cfg->abs_patches) {
		OrvaJumpInfo *ji = (OrvaJumpInfo *) orvaeg_g_hash_table_lookup (cfg->abs_patches, data);
		if (ji && ji->type == ORVA_PATCH_INFO_JIT_ICALL_ADDR)
			needs_padding = false;
	}
	/* A 4-byte aligned displacement can be rewritten by one locked exchange while other
     * threads run the call. */
	if (!cfg->compile_aot && needs_padding) {
		guint32 b = (guint32) (code + 1 - cfg->native_code) % 4;
		if (b)
			x86_padding (code, (int) (4 - b));
	}
	orva_add_patch_info (cfg, (int) (code - cfg->native_code), (OrvaJumpInfoType) patch_type, data);
	/* Points at address 0 until the patcher writes the real target. */
	x86_call_rel32 (code, (gint32) (0 - (guint32) (gsize) (code + 5)));
	return code;
}

/* Bytes the callee leaves on the stack after returning, for the caller to remove. */
static void
emit_call_cleanup (OrvaCompile *cfg, guint8 *&code, OrvaCallInst *call)
{
	OrvaMethodSignature *sig = call->signature;
	bool callee_pops = sig && (sig->call_convention == ORVA_CALL_STDCALL || (sig->pinvoke && sig->call_convention == ORVA_CALL_THISCALL));
	if (call->stack_size && !callee_pops && !cfg->arch.no_pushes) {
		if (call->stack_size == 4)
			x86_pop_reg (code, X86_ECX);
		else
			add_esp_imm (code, (gint32) call->stack_size);
	} else if (call->call_info && call->call_info->callee_pop_size && cfg->arch.no_pushes) {
		sub_esp_imm (code, (gint32) call->call_info->callee_pop_size);
	} else if (callee_pops && call->stack_align_pad && !cfg->arch.no_pushes) {
		/* A popping callee takes its arguments only: the alignment padding pushed above them is
         * the caller's to remove, or every such call leaves the stack lower. */
		add_esp_imm (code, (gint32) call->stack_align_pad);
	}
}

static bool
is_direct_call (int op)
{
	switch (op) {
	case OP_VOIDCALL:
	case OP_CALL:
	case OP_FCALL:
	case OP_LCALL:
	case OP_VCALL:
	case OP_VCALL2:
		return true;
	default:
		return false;
	}
}

static bool
is_reg_call (int op)
{
	switch (op) {
	case OP_VOIDCALL_REG:
	case OP_CALL_REG:
	case OP_FCALL_REG:
	case OP_LCALL_REG:
	case OP_VCALL_REG:
	case OP_VCALL2_REG:
		return true;
	default:
		return false;
	}
}

static bool
is_membase_call (int op)
{
	switch (op) {
	case OP_VOIDCALL_MEMBASE:
	case OP_CALL_MEMBASE:
	case OP_FCALL_MEMBASE:
	case OP_LCALL_MEMBASE:
	case OP_VCALL_MEMBASE:
	case OP_VCALL2_MEMBASE:
		return true;
	default:
		return false;
	}
}

static void
emit_call_ins (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	OrvaCallInst *call = (OrvaCallInst *) ins;
	int op = ins->opcode;
	guint8 *code = s->code;

	if (is_direct_call (op)) {
		if (ins->flags & INST_FLAG_HAS_METHOD)
			code = emit_call (cfg, code, ORVA_PATCH_INFO_METHOD, call->method);
		else
			code = emit_call (cfg, code, ORVA_PATCH_INFO_ABS, call->target);
	} else if (is_reg_call (op)) {
		x86_byte (code, 0xFF);
		x86_reg_emit (code, 2, ins->sreg1);
	} else {
		x86_byte (code, 0xFF);
		x86_membase_emit (code, 2, ins->sreg1, ins->inst_offset);
	}
	ins->flags |= ORVA_INST_GC_CALL;
	ins->backend.pc_offset = (gint32) (code - cfg->native_code);
	emit_call_cleanup (cfg, code, call);

	if ((op == OP_CALL || op == OP_CALL_REG || op == OP_CALL_MEMBASE) && ins->dreg != X86_EAX)
		x86_mov_reg_reg (code, ins->dreg, X86_EAX);
	s->code = code;
}

static void
emit_tailcall (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	OrvaCallInst *call = (OrvaCallInst *) ins;
	guint8 *code = s->code;

	ins->flags |= ORVA_INST_GC_CALL;
	ins->backend.pc_offset = (gint32) (code - cfg->native_code);
	orvaeg_assert (!cfg->method->save_lmf);

	/* The prolog pushed EBX, EDI, ESI, so they lie in the reverse order upward from
     * [ebp - 4n]. */
	int n = 0;
	for (int reg : { X86_EBX, X86_EDI, X86_ESI })
		if (cfg->used_int_regs & (1u << reg))
			n++;
	gint32 pos = -4 * n;
	for (int reg : { X86_ESI, X86_EDI, X86_EBX }) {
		if (cfg->used_int_regs & (1u << reg)) {
			x86_mov_reg_membase (code, reg, X86_EBP, pos);
			pos += 4;
		}
	}

	/* The outgoing arguments replace the incoming ones. */
	for (gint32 i = 0; i < (gint32) (call->stack_size - call->stack_align_pad); i += 4) {
		x86_mov_reg_membase (code, X86_EAX, X86_ESP, i);
		x86_mov_membase_reg (code, X86_EBP, 8 + i, X86_EAX, 4);
	}

	x86_byte (code, 0xC9); /* leave */
	orva_add_patch_info (cfg, (int) (code - cfg->native_code), ORVA_PATCH_INFO_METHOD_JUMP, call->method);
	x86_jump32 (code, 0);

	ins->flags |= ORVA_INST_GC_CALL;
	cfg->disable_aot = TRUE;
	s->code = code;
}

static void
emit_throw (X86EmitState *s, OrvaInst *ins, const char *helper)
{
	OrvaCompile *cfg = s->cfg;
	guint8 *code = s->code;
	/* Keeps the helper's stack 16-byte aligned with the one argument pushed. */
	sub_esp_imm (code, 12);
	x86_push_reg (code, ins->sreg1);
	code = emit_call (cfg, code, ORVA_PATCH_INFO_INTERNAL_METHOD, helper);
	ins->flags |= ORVA_INST_GC_CALL;
	ins->backend.pc_offset = (gint32) (code - cfg->native_code);
	s->code = code;
}

/* The stack-pointer variable of the handler region the block belongs to. */
static OrvaInst *
handler_spvar (X86EmitState *s)
{
	OrvaInst *spvar = orva_find_spvar_for_region (s->cfg, (gint32) s->bb->region);
	orvaeg_assert (spvar);
	return spvar;
}

static void
emit_localloc_result (X86EmitState *s, OrvaInst *ins)
{
	x86_mov_reg_reg (s->code, ins->dreg, X86_ESP);
	gint32 adjust = param_area_adjust (s->cfg);
	if (adjust)
		x86_alu_reg_imm (s->code, X86_ADD, ins->dreg, adjust);
}

/* test reg, imm32 (A9 for EAX, F7 /0 otherwise). */
static void
test_reg_imm32 (guint8 *&code, int reg, guint32 imm)
{
	if (reg == X86_EAX) {
		x86_byte (code, 0xA9);
		x86_imm32 (code, imm);
	} else {
		x86_test_reg_imm (code, reg, imm);
	}
}

/* sub / cmp reg, imm32 without the short immediate form (2D / 3D for EAX). */
static void
alu_reg_imm32 (guint8 *&code, int op, int reg, guint32 imm)
{
	if (reg == X86_EAX) {
		x86_byte (code, (guint32) (op << 3) | 5);
	} else {
		x86_byte (code, 0x81);
		x86_reg_emit (code, op, reg);
	}
	x86_imm32 (code, imm);
}

static void
rep_stosd (guint8 *&code)
{
	x86_cld (code);
	x86_byte (code, 0xF3);
	x86_byte (code, 0xAB);
}

extern "C" guint8 *
orva_emit_stack_alloc (OrvaCompile *cfg, guint8 *code, OrvaInst *tree)
{
	int sreg = tree->sreg1;
	bool zero = (tree->flags & INST_FLAG_INIT) != 0;
	gint32 adjust = param_area_adjust (cfg);

	test_reg_imm32 (code, sreg, 0xFFFFF000u);
	guint8 *jz_small = code;
	x86_branch8 (code, X86_JE8, 0);

	/* Whole pages first, each touched before the next is taken. */
	guint8 *loop = code;
	sub_esp_imm (code, 0x1000);
	x86_byte (code, 0x85); /* test [esp], esp */
	x86_byte (code, 0x24);
	x86_byte (code, 0x24);
	if (zero) {
		x86_push_reg (code, X86_EAX);
		x86_push_reg (code, X86_ECX);
		x86_push_reg (code, X86_EDI);
		x86_mov_reg_imm (code, X86_ECX, 1024);
		x86_byte (code, 0x31); /* xor eax, eax */
		x86_reg_emit (code, X86_EAX, X86_EAX);
		x86_lea_membase (code, X86_EDI, X86_ESP, 12 + adjust);
		rep_stosd (code);
		x86_pop_reg (code, X86_EDI);
		x86_pop_reg (code, X86_ECX);
		x86_pop_reg (code, X86_EAX);
	}
	alu_reg_imm32 (code, X86_SUB, sreg, 0x1000);
	alu_reg_imm32 (code, X86_CMP, sreg, 0x1000);
	x86_branch8 (code, X86_JAE8, 0);
	x86_patch_short (code - 2, loop);

	/* The rest below a page. */
	x86_test_reg_reg (code, sreg, sreg);
	guint8 *jz_done = code;
	x86_branch8 (code, X86_JE8, 0);
	x86_alu_reg_reg (code, X86_SUB, X86_ESP, sreg);
	guint8 *jmp_done = code;
	x86_jump8 (code, 0);

	x86_patch_short (jz_small, code);
	x86_alu_reg_reg (code, X86_SUB, X86_ESP, sreg);

	x86_patch_short (jz_done, code);
	x86_patch_short (jmp_done, code);

	if (zero) {
		int dreg = tree->dreg;
		gint32 offset = 0;
		bool save_eax = dreg != X86_EAX && sreg != X86_EAX;
		bool save_ecx = dreg != X86_ECX && sreg != X86_ECX;
		bool save_edi = dreg != X86_EDI && sreg != X86_EDI;
		if (save_eax) {
			x86_push_reg (code, X86_EAX);
			offset += 4;
		}
		if (save_ecx) {
			x86_push_reg (code, X86_ECX);
			offset += 4;
		}
		if (save_edi) {
			x86_push_reg (code, X86_EDI);
			offset += 4;
		}
		x86_shift_reg_imm (code, X86_SHR, sreg, 2);
		if (sreg != X86_ECX)
			x86_mov_reg_reg (code, X86_ECX, sreg);
		x86_byte (code, 0x31); /* xor eax, eax */
		x86_reg_emit (code, X86_EAX, X86_EAX);
		x86_lea_membase (code, X86_EDI, X86_ESP, offset + adjust);
		rep_stosd (code);
		if (save_edi)
			x86_pop_reg (code, X86_EDI);
		if (save_ecx)
			x86_pop_reg (code, X86_ECX);
		if (save_eax)
			x86_pop_reg (code, X86_EAX);
	}
	return code;
}

bool
x86_emit_call_family (X86EmitState *s, OrvaInst *ins)
{
	OrvaCompile *cfg = s->cfg;
	int op = ins->opcode;

	if (is_direct_call (op) || is_reg_call (op) || is_membase_call (op)) {
		emit_call_ins (s, ins);
		return true;
	}

	guint8 *code = s->code;
	switch (op) {
	case OP_TAILCALL:
		emit_tailcall (s, ins);
		return true;
	case OP_THROW:
		emit_throw (s, ins, "orva_arch_throw_exception");
		return true;
	case OP_RETHROW:
		emit_throw (s, ins, "orva_arch_rethrow_exception");
		return true;
	case OP_CALL_HANDLER:
		/* Keeps the handler's stack 16-byte aligned. */
		sub_esp_imm (code, 12);
		orva_add_patch_info (cfg, (int) (code - cfg->native_code), ORVA_PATCH_INFO_BB, ins->inst_target_bb);
		x86_call_rel32 (code, 0);
		orva_cfg_add_try_hole (cfg, (OrvaExceptionClause *) ins->inst_p1, code, s->bb);
		add_esp_imm (code, 12);
		break;
	case OP_START_HANDLER: {
		OrvaInst *spvar = handler_spvar (s);
		x86_mov_membase_reg (code, spvar->inst_basereg, spvar->inst_offset, X86_ESP, 4);
		gint32 adjust = param_area_adjust (cfg);
		if (adjust)
			sub_esp_imm (code, adjust);
		break;
	}
	case OP_ENDFINALLY:
	case OP_ENDFILTER: {
		/* A filter's result is already in EAX. */
		OrvaInst *spvar = handler_spvar (s);
		x86_mov_reg_membase (code, X86_ESP, spvar->inst_basereg, spvar->inst_offset);
		x86_byte (code, 0xC3);
		break;
	}
	case OP_LOCALLOC:
		x86_alu_reg_imm (code, X86_ADD, ins->sreg1, 15);
		x86_alu_reg_imm (code, X86_AND, ins->sreg1, -16);
		code = orva_emit_stack_alloc (cfg, code, ins);
		s->code = code;
		emit_localloc_result (s, ins);
		return true;
	case OP_LOCALLOC_IMM: {
		gint32 size = align16 (ins->inst_c1);
		if (ins->flags & INST_FLAG_INIT) {
			x86_mov_reg_imm (code, ins->dreg, (guint32) size);
			OrvaInst tree = *ins;
			tree.sreg1 = ins->dreg;
			code = orva_emit_stack_alloc (cfg, code, &tree);
		} else {
			sub_esp_imm (code, size);
		}
		s->code = code;
		emit_localloc_result (s, ins);
		return true;
	}
	case OP_CHECKTHIS:
		/* A read that faults on null; the signal handler turns it into the exception. */
		x86_alu_membase_reg (code, X86_CMP, ins->sreg1, 0, ins->sreg1);
		break;
	case OP_OPARGLIST: {
		int t = ins->sreg1 == X86_EAX ? X86_ECX : X86_EAX;
		x86_push_reg (code, t);
		x86_lea_membase (code, t, X86_EBP, cfg->arch.sig_cookie);
		x86_mov_membase_reg (code, ins->sreg1, 0, t, 4);
		x86_pop_reg (code, t);
		break;
	}
	default:
		return false;
	}
	s->code = code;
	return true;
}
