/*
 * x86-frame.cpp: the hidden variables of the x86 convention, the EBP-based frame every method
 * gets, and what the global register allocator may use and what a callee-saved register costs.
 * The prolog and epilog build exactly the frame decided here.
 */
#include <stdio.h>

#include "metadata/loader/image-name.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/ir/jit-core.h"
#include "mini/x86/x86-call-conv.h"
#include "orvaeg/orvaeg-string.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/stack-slots.h"
#include "mini/ir/native-types.h"

/* Largest locals area a method may have. */
#define ORVA_MAX_LOCALS_SIZE (1024 * 1024)

static OrvaMethodSignature *
method_sig (OrvaCompile *cfg)
{
	return orva_method_signature (cfg->method);
}

static gboolean
is_struct_ret (OrvaType *t)
{
	if (t->byref)
		return FALSE;
	OrvaType *u = orva_type_get_underlying_type (mini_native_type_replace_type (t));
	if (u)
		t = u;
	return t->type == ORVA_TYPE_VALUETYPE || t->type == ORVA_TYPE_TYPEDBYREF ||
	        (t->type == ORVA_TYPE_GENERICINST && t->data.generic_class->container_class->valuetype);
}

extern "C" void
orva_arch_create_vars (OrvaCompile *cfg)
{
	OrvaMethodSignature *sig = method_sig (cfg);
	OrvaCallInfo *cinfo = orva_x86_get_call_info (cfg, cfg->mempool, sig);
	if (!cinfo)
		return;

	if (cinfo->ret_info.storage == ArgStructInRegs)
		cfg->ret_var_is_local = TRUE;
	if (cinfo->ret_info.storage != ArgStructInRegs && is_struct_ret (sig->ret))
		cfg->vret_addr = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_ARG);

	if (cfg->method->save_lmf) {
		cfg->create_lmf_var = TRUE;
		cfg->lmf_ir = TRUE;
		cfg->lmf_ir_orva_lmf = TRUE;
	}
	cfg->arch_eh_jit_info = TRUE;
}

static gint
compare_first_use (gconstpointer a, gconstpointer b)
{
	const OrvaMethodVar *va = (const OrvaMethodVar *) a;
	const OrvaMethodVar *vb = (const OrvaMethodVar *) b;
	if (va->range.first_use < vb->range.first_use)
		return -1;
	return va->range.first_use > vb->range.first_use ? 1 : 0;
}

extern "C" OrvaegList *
orva_arch_get_allocatable_int_vars (OrvaCompile *cfg)
{
	OrvaegList *vars = NULL;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *ins = cfg->varinfo [i];
		OrvaMethodVar *vmv = ORVA_VARINFO (cfg, i);
		if (vmv->range.first_use >= vmv->range.last_use)
			continue;
		if ((ins->opcode != OP_LOCAL && ins->opcode != OP_ARG) ||
		        (ins->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)))
			continue;
		/* the frame layout places these itself (EAX or the caller's buffer) */
		if (ins == cfg->ret || ins == cfg->vret_addr)
			continue;
		OrvaType *t = ins->inst_vtype;
		if (!t || !orva_is_regsize_var (t))
			continue;
		/* ESI and EDI have no byte form. */
		OrvaType *u = t->byref ? t : orva_type_get_underlying_type (mini_native_type_replace_type (t));
		if (!t->byref && ((u ? u : t)->type == ORVA_TYPE_I1))
			continue;
		orvaeg_assert (vmv->reg == -1);
		orvaeg_assert (i == vmv->idx);
		vars = orvaeg_g_list_prepend (vars, vmv);
	}
	return orvaeg_g_list_sort (vars, compare_first_use);
}

extern "C" OrvaegList *
orva_arch_get_global_int_regs (OrvaCompile *cfg)
{
	(void) cfg;
	OrvaegList *regs = NULL;
	regs = orvaeg_g_list_prepend (regs, GINT_TO_POINTER (X86_EBX));
	regs = orvaeg_g_list_prepend (regs, GINT_TO_POINTER (X86_ESI));
	regs = orvaeg_g_list_prepend (regs, GINT_TO_POINTER (X86_EDI));
	/* Offered after the callee-saved ones, to variables whose blocks leave them alone; EAX,
	 * which calls, division and return values fix most often, last. */
	regs = orvaeg_g_list_append (regs, GINT_TO_POINTER (X86_EDX));
	regs = orvaeg_g_list_append (regs, GINT_TO_POINTER (X86_ECX));
	regs = orvaeg_g_list_append (regs, GINT_TO_POINTER (X86_EAX));
	return regs;
}

extern "C" guint32
orva_arch_regalloc_cost (OrvaCompile *cfg, OrvaMethodVar *vmv)
{
	OrvaInst *ins = cfg->varinfo [vmv->idx];
	gboolean is_arg = ins->opcode == OP_ARG;
	if (cfg->method->save_lmf)
		/* The LMF saves the registers anyway; an argument still needs its load. */
		return is_arg ? 1 : 0;
	/* A push and a pop, plus the load of an argument. */
	return is_arg ? 3 : 2;
}

static void
frame_var (OrvaInst *var, gint32 offset)
{
	var->opcode = OP_REGOFFSET;
	var->inst_basereg = X86_EBP;
	var->inst_offset = offset;
}

extern "C" void
orva_arch_allocate_vars (OrvaCompile *cfg)
{
	OrvaMethodSignature *sig = method_sig (cfg);
	OrvaCallInfo *cinfo = orva_x86_get_call_info (cfg, cfg->mempool, sig);
	if (!cinfo)
		return;
	cfg->frame_reg = X86_EBP;

	/* The emitter's atomic sequences borrow EBX, ESI and EDI by pushing and popping them. */
	if (cfg->has_atomic_add_i4 || cfg->has_atomic_exchange_i4)
		cfg->used_int_regs |= (1u << X86_EBX) | (1u << X86_ESI) | (1u << X86_EDI);

	gint32 offset = 0;
	if (!cfg->method->save_lmf) {
		if (cfg->used_int_regs & (1u << X86_EBX))
			offset += 4;
		if (cfg->used_int_regs & (1u << X86_EDI))
			offset += 4;
		if (cfg->used_int_regs & (1u << X86_ESI))
			offset += 4;
	}

	if (cinfo->ret_info.storage == ArgStructInRegs) {
		frame_var (cfg->ret, -offset - 8);
		offset += 8;
	}

	guint32 locals_stack_size = 0, locals_stack_align = 0;
	gint32 *offsets = orva_allocate_stack_slots (cfg, TRUE, &locals_stack_size, &locals_stack_align);
	if (locals_stack_size > ORVA_MAX_LOCALS_SIZE) {
		char *name = orva_method_full_name (cfg->method, TRUE);
		cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
		orvaeg_g_free (cfg->exception_message);
		cfg->exception_message = orvaeg_g_strdup_printf ("Method %s stack is too big.", name);
		orvaeg_g_free (name);
		return;
	}
	if (locals_stack_align) {
		/* The skipped words hold no reference; precise GC maps are never computed here. */
		offset = (gint32) ((guint32) (offset + locals_stack_align - 1) & ~(locals_stack_align - 1));
	}
	/* EBP itself is 8 bytes away from a 16-byte boundary. */
	if (locals_stack_align > 8)
		offset += 8;

	cfg->locals_min_stack_offset = -(offset + (gint32) locals_stack_size);
	cfg->locals_max_stack_offset = -offset;

	for (int i = cfg->locals_start; i < cfg->num_varinfo; i++) {
		if (offsets [i] == -1)
			continue;
		frame_var (cfg->varinfo [i], -(offset + offsets [i]));
	}

	switch (cinfo->ret_info.storage) {
	case ArgInIntReg:
		if (cfg->ret) {
			cfg->ret->opcode = OP_REGVAR;
			cfg->ret->dreg = cinfo->ret_info.reg;
		}
		break;
	case ArgOnStack: {
		OrvaInst *var = cfg->vret_addr ? cfg->vret_addr : cfg->ret;
		if (var) {
			frame_var (var, 8 + cinfo->ret_info.stack_offset);
			if (cfg->verbose_level > 1) {
				printf ("vret_addr =");
				orva_print_ins (var);
			}
		}
		break;
	}
	case ArgStructInRegs:
	case ArgOnX87Single:
	case ArgOnX87Double:
	case ArgNoValue:
		break;
	default:
		orvaeg_assert (!"unexpected return storage");
	}

	if (sig->call_convention == ORVA_CALL_VARARG && !sig->pinvoke) {
		orvaeg_assert (cinfo->sig_cookie.storage == ArgOnStack);
		cfg->arch.sig_cookie = cinfo->sig_cookie.stack_offset + 8;
	}

	for (guint32 i = 0; i < (guint32) (sig->param_count + sig->hasthis); i++) {
		OrvaInst *ins = cfg->args [i];
		if (!ins)
			continue;
		if (ins->opcode != OP_REGVAR) {
			ins->opcode = OP_REGOFFSET;
			ins->inst_basereg = X86_EBP;
		}
		/* The prolog loads register arguments from their incoming slot. */
		ins->inst_offset = 8 + cinfo->arg_infos [i].stack_offset;
	}

	cfg->frame_size = offset + (gint32) locals_stack_size;
}
