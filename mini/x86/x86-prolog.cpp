/*
 * x86-prolog.cpp: the method entry (frame, saved registers, page-probed allocation, LMF
 * registers, register arguments), the single method exit, the out-of-line stubs that raise the
 * core library's exceptions for the inline checks, and the call-tracing sequences.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "metadata/types/type-info.h"
#include "mini/ir/ir-helpers.h"
#include "mini/driver/jit-startup.h"
#include "mini/driver/jit-options.h"
#include "mini/ir/unwind-info.h"
#include "mini/exec/mini-gc.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-codegen.h"
#include "mini/x86/x86-emit.h"
#include "utils/thread-registry.h"
#include "mini/exec/trace.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/native-types.h"

/* Token of a type definition without its table tag, as the throw stub passes it. */
#define TYPEDEF_TABLE_TAG 0x02000000u

/* Bytes the epilog's call-tracing sequence may take (the float form with arguments, a padded
 * call and its clean-up, with room to spare). */
#define EPILOG_TRACE_MAX 48

/* ---------------------------------------------------------------------------------------
 * Small encoders of this file.
 * ------------------------------------------------------------------------------------- */

static void
sub_esp (guint8 *&code, gint32 amount)
{
	x86_alu_reg_imm (code, X86_SUB, X86_ESP, amount);
}

static void
add_esp (guint8 *&code, gint32 amount)
{
	x86_alu_reg_imm (code, X86_ADD, X86_ESP, amount);
}

static void
emit_leave (guint8 *&code)
{
	x86_byte (code, 0xC9);
}

static void
emit_ret (guint8 *&code, guint32 pop)
{
	if (pop) {
		x86_byte (code, 0xC2);
		x86_imm16 (code, pop);
	} else {
		x86_byte (code, 0xC3);
	}
}

/* fld / fst / fstp on [base + disp]: D9 (single) or DD (double) with the /r of the form. */
static void
x87_membase (guint8 *&code, bool is_double, int ext, int basereg, gint32 disp)
{
	x86_byte (code, is_double ? 0xDD : 0xD9);
	x86_membase_emit (code, ext, basereg, disp);
}

enum {
	X87_LD = 0,
	X87_ST = 2,
	X87_STP = 3
};

/* Grows the buffer until `need` more bytes fit with the usual 16 bytes of slack. */
static guint8 *
reserve_room (OrvaCompile *cfg, guint8 *code, guint32 need)
{
	guint32 offset = (guint32) (code - cfg->native_code);
	while ((guint64) offset + need > (guint64) cfg->code_size - 16) {
		cfg->code_size *= 2;
		cfg->native_code = orva_realloc_native_code (cfg);
		cfg->stat_code_reallocation++;
	}
	return cfg->native_code + offset;
}

static bool
trace_method (OrvaCompile *cfg)
{
	return orva_jit_trace_calls != NULL && orva_trace_eval (cfg->method);
}

static OrvaType *
underlying_ret (OrvaMethodSignature *sig)
{
	OrvaType *t = sig->ret;
	if (t->byref)
		return t;
	OrvaType *u = orva_type_get_underlying_type (mini_native_type_replace_type (t));
	return u ? u : t;
}

/* An argument that lives in a register, read from its stack slot. A small integer is read at
 * its own size: a caller may leave the rest of the slot unextended, and every read of the
 * register takes it as the whole value. */
static void
load_register_arg (guint8 *&code, OrvaInst *arg)
{
	OrvaType *t = arg->inst_vtype;
	OrvaType *u = t && !t->byref ? orva_type_get_underlying_type (mini_native_type_replace_type (t)) : NULL;
	switch (u ? (int) u->type : (int) ORVA_TYPE_I4) {
	case ORVA_TYPE_I1:
		x86_widen_membase (code, arg->dreg, X86_EBP, arg->inst_offset, true, false);
		break;
	case ORVA_TYPE_U1:
	case ORVA_TYPE_BOOLEAN:
		x86_widen_membase (code, arg->dreg, X86_EBP, arg->inst_offset, false, false);
		break;
	case ORVA_TYPE_I2:
		x86_widen_membase (code, arg->dreg, X86_EBP, arg->inst_offset, true, true);
		break;
	case ORVA_TYPE_U2:
	case ORVA_TYPE_CHAR:
		x86_widen_membase (code, arg->dreg, X86_EBP, arg->inst_offset, false, true);
		break;
	default:
		x86_mov_reg_membase (code, arg->dreg, X86_EBP, arg->inst_offset);
		break;
	}
}

static bool
is_struct_type (OrvaType *t)
{
	return !t->byref && (t->type == ORVA_TYPE_VALUETYPE || (t->type == ORVA_TYPE_GENERICINST && t->data.generic_class->container_class->valuetype));
}

/* ---------------------------------------------------------------------------------------
 * Call tracing.
 * ------------------------------------------------------------------------------------- */

/* push M; call F. The JIT form records the method on the push and the function on the call. */
static guint8 *
emit_trace_call (OrvaCompile *cfg, guint8 *code, void *func)
{
	if (cfg->compile_aot) {
		x86_byte (code, 0x68);
		x86_imm32 (code, (guint32) (gsize) cfg->method);
		x86_mov_reg_imm (code, X86_EAX, (guint32) (gsize) func);
		x86_byte (code, 0xFF); /* call eax */
		x86_reg_emit (code, 2, X86_EAX);
		return code;
	}
	orva_add_patch_info (cfg, (int) (code - cfg->native_code), ORVA_PATCH_INFO_METHODCONST, cfg->method);
	x86_byte (code, 0x68);
	x86_imm32 (code, (guint32) (gsize) cfg->method);
	return emit_call (cfg, code, ORVA_PATCH_INFO_ABS, func);
}

extern "C" void *
orva_arch_instrument_prolog (OrvaCompile *cfg, void *func, void *p, gboolean enable_arguments)
{
	(void) enable_arguments;
	guint8 *code = (guint8 *) p;
	/* func (method, frame pointer) on a 16-byte aligned stack */
	sub_esp (code, 8);
	x86_push_reg (code, X86_EBP);
	code = emit_trace_call (cfg, code, func);
	add_esp (code, 16);
	return code;
}

enum SaveMode {
	SAVE_NONE,
	SAVE_EAX,
	SAVE_EAX_EDX,
	SAVE_FP,
	SAVE_STRUCT
};

static SaveMode
epilog_save_mode (OrvaMethod *method)
{
	OrvaType *rtype = underlying_ret (orva_method_signature (method));
	if (rtype->byref)
		return SAVE_EAX;
	switch (rtype->type) {
	case ORVA_TYPE_VOID:
		/* The string constructors' internal calls return the new string. */
		if (method->klass == orva_defaults.string_class && strcmp (method->name, ".ctor") != 0)
			return SAVE_EAX;
		return SAVE_NONE;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
		return SAVE_EAX_EDX;
	case ORVA_TYPE_R4:
	case ORVA_TYPE_R8:
		return SAVE_FP;
	case ORVA_TYPE_VALUETYPE:
		return SAVE_STRUCT;
	case ORVA_TYPE_GENERICINST:
		return is_struct_type (rtype) ? SAVE_STRUCT : SAVE_EAX;
	default:
		return SAVE_EAX;
	}
}

extern "C" void *
orva_arch_instrument_epilog (OrvaCompile *cfg, void *func, void *p, gboolean enable_arguments)
{
	return orva_arch_instrument_epilog_full (cfg, func, p, enable_arguments, FALSE);
}

extern "C" void *
orva_arch_instrument_epilog_full (OrvaCompile *cfg, void *func, void *p, gboolean enable_arguments,
        gboolean preserve_argument_registers)
{
	(void) preserve_argument_registers;
	guint8 *code = (guint8 *) p;
	SaveMode mode = epilog_save_mode (cfg->method);
	gint32 saved = 0;
	gint32 arg_bytes = 0;
	switch (mode) {
	case SAVE_NONE:
		break;
	case SAVE_EAX:
		saved = enable_arguments ? 8 : 4;
		arg_bytes = enable_arguments ? 4 : 0;
		break;
	case SAVE_EAX_EDX:
	case SAVE_FP:
		saved = enable_arguments ? 16 : 8;
		arg_bytes = enable_arguments ? 8 : 0;
		break;
	case SAVE_STRUCT:
		saved = enable_arguments ? 4 : 0;
		arg_bytes = saved;
		break;
	}

	/* Keeps the call 16-byte aligned: the saved value, its copy and the method make 16 with
     * this adjustment (−4 when both copies already take 16). */
	sub_esp (code, 12 - saved);
	switch (mode) {
	case SAVE_NONE:
		break;
	case SAVE_EAX:
		x86_push_reg (code, X86_EAX);
		if (enable_arguments)
			x86_push_reg (code, X86_EAX);
		break;
	case SAVE_EAX_EDX:
		x86_push_reg (code, X86_EDX);
		x86_push_reg (code, X86_EAX);
		if (enable_arguments) {
			x86_push_reg (code, X86_EDX);
			x86_push_reg (code, X86_EAX);
		}
		break;
	case SAVE_FP:
		sub_esp (code, 8);
		if (enable_arguments) {
			x87_membase (code, true, X87_ST, X86_ESP, 0);
			sub_esp (code, 8);
		}
		x87_membase (code, true, X87_STP, X86_ESP, 0);
		break;
	case SAVE_STRUCT:
		if (enable_arguments) {
			/* The address of the result: the hidden argument's own slot, which follows "this"
			 * or a first reference parameter when the signature has one. */
			OrvaCallInfo *cinfo = orva_x86_get_call_info (cfg, cfg->mempool, orva_method_signature (cfg->method));
			if (cinfo && cinfo->vret_by_ref)
				x86_push_membase (code, X86_EBP, 8 + (gint32) cinfo->vret_slot_offset);
			else
				x86_push_imm (code, 0);
		}
		break;
	}
	code = emit_trace_call (cfg, code, func);
	add_esp (code, 4 + arg_bytes);
	switch (mode) {
	case SAVE_EAX:
		x86_pop_reg (code, X86_EAX);
		break;
	case SAVE_EAX_EDX:
		x86_pop_reg (code, X86_EAX);
		x86_pop_reg (code, X86_EDX);
		break;
	case SAVE_FP:
		x87_membase (code, true, X87_LD, X86_ESP, 0);
		add_esp (code, 8);
		break;
	default:
		break;
	}
	add_esp (code, 12 - saved);
	return code;
}

/* ---------------------------------------------------------------------------------------
 * Prolog.
 * ------------------------------------------------------------------------------------- */

/* Estimated maximal start of every block, for the emitter's choice of short branches. */
static void
estimate_block_offsets (OrvaCompile *cfg)
{
	gint32 total = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		bb->max_offset = total;
		if (cfg->coverage_info && (cfg->prof_options & ORVA_PROFILE_COVERAGE))
			total += 6;
		if ((cfg->opt & ORVA_OPT_LOOP) && bb->loop_body_start && bb->nesting)
			total += 8;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_LABEL)
				ins->inst_c1 = total;
			total += orva_x86_max_len (ins->opcode);
		}
	}
}

extern "C" guint8 *
orva_arch_emit_prolog (OrvaCompile *cfg)
{
	OrvaMethod *method = cfg->method;
	guint32 il_size = cfg->header ? cfg->header->code_size : 0;

	cfg->code_size = il_size * 4 > 10240 ? il_size * 4 : 10240;
	if (cfg->prof_options & ORVA_PROFILE_ENTER_LEAVE)
		cfg->code_size += 512;
	cfg->native_code = (guint8 *) orvaeg_malloc (cfg->code_size);
	guint8 *code = cfg->native_code;

	/* Offset 0: CFA = esp + 4, return address at CFA − 4. */
	gint32 cfa_offset = 4;
	orva_emit_unwind_op (cfg, 0, DW_CFA_def_cfa, X86_ESP, 4);
	orva_emit_unwind_op (cfg, 0, DW_CFA_offset, ORVA_UNWIND_IP_REG, -4);
	mini_gc_set_slot_type_from_cfa (cfg, -4, SLOT_NOREF);
	x86_push_reg (code, X86_EBP);
	cfa_offset += 4;
	orva_emit_unwind_op (cfg, (int) (code - cfg->native_code), DW_CFA_def_cfa_offset, 0, cfa_offset);
	orva_emit_unwind_op (cfg, (int) (code - cfg->native_code), DW_CFA_offset, X86_EBP, -cfa_offset);
	mini_gc_set_slot_type_from_cfa (cfg, -cfa_offset, SLOT_NOREF);
	x86_mov_reg_reg (code, X86_EBP, X86_ESP);
	orva_emit_unwind_op (cfg, (int) (code - cfg->native_code), DW_CFA_def_cfa_register, X86_EBP, 0);

	gint32 alloc_size = cfg->frame_size;
	gint32 pushed = 0;
	if (!method->save_lmf) {
		for (int reg : { X86_EBX, X86_EDI, X86_ESI }) {
			if (!(cfg->used_int_regs & (1u << reg)))
				continue;
			x86_push_reg (code, reg);
			pushed += 4;
			cfa_offset += 4;
			orva_emit_unwind_op (cfg, (int) (code - cfg->native_code), DW_CFA_offset, reg, -cfa_offset);
			/* The caller's value: its own map describes it. */
			mini_gc_set_slot_type_from_cfa (cfg, -cfa_offset, SLOT_NOREF);
		}
	}
	alloc_size -= pushed;

	/* Return address and EBP take 8 bytes of the 16-byte aligned frame. */
	if (orva_do_x86_stack_align) {
		gint32 tot = cfg->frame_size + 8;
		gint32 aligned = (tot + 15) & ~15;
		alloc_size += aligned - tot;
	}

	if (alloc_size) {
		code = reserve_room (cfg, code, 9u * ((guint32) alloc_size / 4096) + 6);
		gint32 remaining = alloc_size;
		/* Touch each page in order, so that the guard page below the stack grows it. */
		while (remaining > 4095) {
			x86_byte (code, 0x81);
			x86_reg_emit (code, X86_SUB, X86_ESP);
			x86_imm32 (code, 0x1000);
			x86_byte (code, 0x85); /* test [esp], esp */
			x86_byte (code, 0x24);
			x86_byte (code, 0x24);
			remaining -= 4096;
		}
		if (remaining)
			sub_esp (code, remaining);
	}

	if (method->wrapper_type == ORVA_WRAPPER_RUNTIME_INVOKE || method->wrapper_type == ORVA_WRAPPER_NATIVE_TO_MANAGED) {
		/* Entered from native code whose alignment is not ours to trust. */
		x86_byte (code, 0x83);
		x86_reg_emit (code, X86_AND, X86_ESP);
		x86_byte (code, 0xF0);
	}

	if (cfg->opt & ORVA_OPT_BRANCH)
		estimate_block_offsets (cfg);

	if (cfg->rgctx_var) {
		orvaeg_assert (cfg->rgctx_var->opcode == OP_REGOFFSET && cfg->rgctx_var->inst_basereg == X86_EBP);
		x86_mov_membase_reg (code, X86_EBP, cfg->rgctx_var->inst_offset, X86_EDX, 4);
	}

	if (method->save_lmf) {
		orvaeg_assert (cfg->lmf_var);
		gint32 lmf = cfg->lmf_var->inst_offset;
		for (gint32 i = 0; i < (gint32) sizeof (OrvaLMF); i += 4)
			mini_gc_set_slot_type_from_fp (cfg, lmf + i, SLOT_NOREF);
		struct {
			int reg;
			gint32 field;
		} saves [] = {
			{ X86_EBX, (gint32) offsetof (OrvaLMF, ebx) },
			{ X86_EDI, (gint32) offsetof (OrvaLMF, edi) },
			{ X86_ESI, (gint32) offsetof (OrvaLMF, esi) },
			{ X86_EBP, (gint32) offsetof (OrvaLMF, ebp) },
		};
		for (auto &sv : saves) {
			x86_mov_membase_reg (code, X86_EBP, lmf + sv.field, sv.reg, 4);
			if (sv.reg != X86_EBP)
				orva_emit_unwind_op (cfg, (int) (code - cfg->native_code), DW_CFA_offset, sv.reg,
				        lmf - 8 + sv.field);
		}
		if (cfg->compile_aot) {
			x86_call_rel32 (code, 0); /* call +0; pop eax */
			x86_pop_reg (code, X86_EAX);
		} else {
			orva_add_patch_info (cfg, (int) (code + 1 - cfg->native_code), ORVA_PATCH_INFO_IP, NULL);
			x86_mov_reg_imm (code, X86_EAX, 0);
		}
		x86_mov_membase_reg (code, X86_EBP, lmf + (gint32) offsetof (OrvaLMF, eip), X86_EAX, 4);
	}

	if (trace_method (cfg))
		code = (guint8 *) orva_arch_instrument_prolog (cfg, (void *) orva_trace_enter_method, code, FALSE);

	OrvaMethodSignature *sig = orva_method_signature (method);
	for (guint32 i = 0; i < (guint32) (sig->param_count + sig->hasthis); i++) {
		OrvaInst *inst = cfg->args ? cfg->args [i] : NULL;
		if (!inst || inst->opcode != OP_REGVAR)
			continue;
		load_register_arg (code, inst);
		if (cfg->verbose_level > 2)
			printf ("Argument %d assigned to register %s\n", (int) i, orva_arch_regname (inst->dreg));
	}

	cfg->code_len = (guint32) (code - cfg->native_code);
	orvaeg_assert (cfg->code_len < cfg->code_size);
	return code;
}

/* ---------------------------------------------------------------------------------------
 * Epilog.
 * ------------------------------------------------------------------------------------- */

extern "C" void
orva_arch_emit_epilog (OrvaCompile *cfg)
{
	OrvaMethod *method = cfg->method;
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaCallInfo *cinfo = orva_x86_get_call_info (cfg, cfg->mempool, sig);
	orvaeg_assert (cinfo);
	bool traced = trace_method (cfg);
	bool native_vret = sig->pinvoke && cinfo->vret_by_ref && cinfo->ret_info.storage != ArgStructInRegs;

	/* Room for everything below: tracing and the return-value loads count too. */
	guint32 reserve = 16;
	if (method->save_lmf)
		reserve += 128;
	if (traced)
		reserve += EPILOG_TRACE_MAX;
	if (native_vret)
		reserve += 6;
	if (cinfo->ret_info.storage == ArgStructInRegs)
		reserve += 12;
	guint8 *code = reserve_room (cfg, cfg->native_code + cfg->code_len, reserve);

	if (traced)
		code = (guint8 *) orva_arch_instrument_epilog (cfg, (void *) orva_trace_leave_method, code, TRUE);

	if (method->save_lmf) {
		gint32 lmf = cfg->lmf_var->inst_offset;
		gint32 tls_offset = mini_get_tls_offset (TLS_KEY_JIT_TLS);
		if (cfg->compile_aot || tls_offset != -1) {
			if (cfg->compile_aot) {
				orva_add_patch_info (cfg, (int) (code - cfg->native_code), ORVA_PATCH_INFO_TLS_OFFSET,
				        GINT_TO_POINTER (TLS_KEY_JIT_TLS));
				x86_byte (code, 0x8B);
				x86_membase32_emit (code, X86_ECX, X86_EBX, 0);
				x86_byte (code, X86_GS_PREFIX); /* mov ecx, gs:[ecx] */
				x86_byte (code, 0x8B);
				x86_byte (code, 0x09);
			} else {
				code = orva_x86_emit_tls_get (code, X86_ECX, tls_offset);
			}
			/* Restores the stack protection a stack overflow lifted, when the thread has one. */
			x86_mov_reg_membase (code, X86_ECX, X86_ECX, (gint32) offsetof (OrvaJitTlsData, restore_stack_prot));
			x86_byte (code, 0x83); /* cmp ecx, 0 */
			x86_reg_emit (code, X86_CMP, X86_ECX);
			x86_byte (code, 0);
			x86_branch8 (code, X86_JE8, 2);
			x86_byte (code, 0xFF); /* call ecx */
			x86_reg_emit (code, 2, X86_ECX);
		}
		if (cfg->used_int_regs & (1u << X86_EBX))
			x86_mov_reg_membase (code, X86_EBX, X86_EBP, lmf + (gint32) offsetof (OrvaLMF, ebx));
		if (cfg->used_int_regs & (1u << X86_EDI))
			x86_mov_reg_membase (code, X86_EDI, X86_EBP, lmf + (gint32) offsetof (OrvaLMF, edi));
		if (cfg->used_int_regs & (1u << X86_ESI))
			x86_mov_reg_membase (code, X86_ESI, X86_EBP, lmf + (gint32) offsetof (OrvaLMF, esi));
	} else {
		gint32 pushed = 0;
		for (int reg : { X86_EBX, X86_EDI, X86_ESI })
			if (cfg->used_int_regs & (1u << reg))
				pushed += 4;
		if (pushed) {
			x86_lea_membase (code, X86_ESP, X86_EBP, -pushed);
			for (int reg : { X86_ESI, X86_EDI, X86_EBX })
				if (cfg->used_int_regs & (1u << reg))
					x86_pop_reg (code, reg);
		}
	}

	if (cinfo->ret_info.storage == ArgStructInRegs) {
		OrvaInst *var = cfg->ret;
		for (int i = 0; i < 2; i++) {
			gint32 disp = var->inst_offset + 4 * i;
			switch (cinfo->ret_info.part_storage [i]) {
			case ArgInIntReg:
				x86_mov_reg_membase (code, cinfo->ret_info.part_regs [i], var->inst_basereg, disp);
				break;
			case ArgOnX87Single:
				x87_membase (code, false, X87_LD, var->inst_basereg, disp);
				break;
			case ArgOnX87Double:
				x87_membase (code, true, X87_LD, var->inst_basereg, disp);
				break;
			case ArgNoValue:
				break;
			default:
				orvaeg_assert_not_reached ();
			}
		}
	}

	/* gcc's callers read the address of a returned structure from EAX. */
	if (native_vret)
		x86_mov_reg_membase (code, X86_EAX, X86_EBP, 8 + cinfo->ret_info.stack_offset);

	emit_leave (code);

	guint32 pop;
	if (sig->call_convention == ORVA_CALL_STDCALL ||
	        (sig->pinvoke && sig->call_convention == ORVA_CALL_THISCALL)) {
		OrvaJitArgumentInfo *arg_info =
		        (OrvaJitArgumentInfo *) orvaeg_malloc0 (sizeof (OrvaJitArgumentInfo) * (sig->param_count + 1));
		pop = (guint32) orva_arch_get_argument_info (sig, sig->param_count, arg_info);
		orvaeg_g_free (arg_info);
		if (sig->call_convention == ORVA_CALL_THISCALL)
			pop -= 4 * cinfo->int_regs_used;
	} else {
		pop = cinfo->callee_pop_size;
	}
	emit_ret (code, pop);

	cfg->code_len = (guint32) (code - cfg->native_code);
	orvaeg_assert (cfg->code_len < cfg->code_size);
}

/* ---------------------------------------------------------------------------------------
 * Throw stubs.
 * ------------------------------------------------------------------------------------- */

extern "C" void
orva_arch_emit_exceptions (OrvaCompile *cfg)
{
	enum { MAX_REMEMBERED = 16 };
	OrvaClass *exc_classes [MAX_REMEMBERED];
	guint8 *exc_throw_start [MAX_REMEMBERED];
	guint8 *exc_throw_end [MAX_REMEMBERED];
	int nthrows = 0;

	guint32 count = 0;
	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next)
		if (ji->type == ORVA_PATCH_INFO_EXC)
			count++;
	guint8 *code = reserve_room (cfg, cfg->native_code + cfg->code_len, count * (cfg->compile_aot ? 32 : 16));

	for (OrvaJumpInfo *ji = cfg->patch_info; ji; ji = ji->next) {
		if (ji->type != ORVA_PATCH_INFO_EXC)
			continue;
		guint8 *branch = cfg->native_code + ji->ip.i;
		orva_x86_patch (branch, code);

		OrvaClass *exc_class = orva_class_from_name (orva_defaults.corlib, "System", ji->data.name);
		orvaeg_assert (exc_class);

		int found = -1;
		for (int i = 0; i < nthrows; i++)
			if (exc_classes [i] == exc_class)
				found = i;

		if (found >= 0) {
			/* Push this branch's distance and share the rest of the stub. */
			x86_push_imm (code, (gint32) (exc_throw_end [found] - branch));
			x86_jump_to (code, exc_throw_start [found]);
			ji->type = ORVA_PATCH_INFO_NONE;
			continue;
		}

		/* The first push carries the distance from the branch to the call's return address;
         * its room is reserved before that distance is known. */
		guint8 *buf = code;
		if ((guint32) (code - cfg->native_code) - (guint32) ji->ip.i < 116) {
			x86_byte (code, 0x6A);
			x86_byte (code, 0);
		} else {
			x86_byte (code, 0x68);
			x86_imm32 (code, 0xF0F0F0F0);
		}
		guint8 *buf_end = code;
		guint8 *second = code;
		x86_push_imm (code, (gint32) (exc_class->type_token - TYPEDEF_TABLE_TAG));
		ji->type = ORVA_PATCH_INFO_INTERNAL_METHOD;
		ji->data.name = "orva_arch_throw_corlib_exception";
		ji->ip.i = (gint32) (code - cfg->native_code);
		x86_call_rel32 (code, 0);

		guint8 *p = buf;
		x86_push_imm (p, (gint32) (code - branch));
		while (p < buf_end)
			x86_nop (p);

		if (nthrows < MAX_REMEMBERED) {
			exc_classes [nthrows] = exc_class;
			exc_throw_start [nthrows] = second;
			exc_throw_end [nthrows] = code;
			nthrows++;
		}
	}

	cfg->code_len = (guint32) (code - cfg->native_code);
	orvaeg_assert (cfg->code_len < cfg->code_size);
}

/* ---------------------------------------------------------------------------------------
 * GOT address of ahead-of-time code.
 * ------------------------------------------------------------------------------------- */

extern "C" guint8 *
orva_arch_emit_load_got_addr (guint8 *start, guint8 *code, OrvaCompile *cfg, OrvaJumpInfo **ji)
{
	x86_call_rel32 (code, 0);
	int pos = (int) (code - start);
	if (cfg)
		orva_add_patch_info (cfg, pos, ORVA_PATCH_INFO_GOT_OFFSET, NULL);
	else
		*ji = orva_patch_info_list_prepend (*ji, pos, ORVA_PATCH_INFO_GOT_OFFSET, NULL);
	x86_pop_reg (code, X86_EBX);
	x86_byte (code, 0x81);
	x86_reg_emit (code, X86_ADD, X86_EBX);
	x86_imm32 (code, 0xF0F0F0F0);
	return code;
}
