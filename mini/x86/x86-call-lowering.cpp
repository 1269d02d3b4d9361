/*
 * x86-call-lowering.cpp: turns the argument passing of a call into IR (every argument pushed,
 * last to first, so that the callee finds them where the call info says), expands structure
 * arguments, and moves a method's return value into the return registers.
 */
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/type-info.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/ir/native-types.h"
#include "mini/ir/inline-copy.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/front-end/method-to-ir.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/icall.h"

// Reduces a type to what decides its passing: an enumeration becomes its base type. A byref
// returns untouched, because a pointer takes one word whatever it points at, and a type without an
// underlying type stands for itself.
static OrvaType *
underlying_type (OrvaType *t)
{
	if (t->byref)
		return t;
	OrvaType *u = orva_type_get_underlying_type (mini_native_type_replace_type (t));
	return u ? u : t;
}

// Expects a type already reduced by underlying_type; an enumeration that still has its value type
// form would be taken for a structure here.
static gboolean
is_struct_type (OrvaType *t)
{
	if (t->byref)
		return FALSE;
	return t->type == ORVA_TYPE_VALUETYPE || t->type == ORVA_TYPE_TYPEDBYREF ||
	        (t->type == ORVA_TYPE_GENERICINST && t->data.generic_class->container_class->valuetype);
}

// Native vararg calls are excluded, so they get no cookie.
static gboolean
is_managed_vararg (OrvaMethodSignature *sig)
{
	return sig->call_convention == ORVA_CALL_VARARG && !sig->pinvoke;
}

static OrvaInst *
append (OrvaCompile *cfg, OrvaInst *ins)
{
	inst_append (cfg->cbb, ins);
	return ins;
}

// Lowers ESP by one word but leaves the caller's sp_offset alone, so each caller must add 4
// itself.
static void
emit_push (OrvaCompile *cfg, int vreg)
{
	OrvaInst *ins = inst_new (cfg, OP_X86_PUSH);
	ins->sreg1 = vreg;
	append (cfg, ins);
}

static void
emit_sub_esp (OrvaCompile *cfg, gint32 amount)
{
	OrvaInst *ins = inst_new (cfg, OP_SUB_IMM);
	ins->dreg = X86_ESP;
	ins->sreg1 = X86_ESP;
	ins->inst_imm = amount;
	append (cfg, ins);
}

// Records for the GC maps what a just-filled argument slot holds. A NULL type marks the slot as a
// plain integer, which suits padding, cookies, hidden addresses and halves of numbers. Does
// nothing when the compile keeps no GC maps.
static void
emit_gc_param_slot_def (OrvaCompile *cfg, int sp_offset, OrvaType *t)
{
	if (!cfg->gc_maps)
		return;
	OrvaInst *def = inst_new (cfg, OP_GC_PARAM_SLOT_LIVENESS_DEF);
	def->inst_offset = sp_offset;
	def->inst_vtype = t ? t : &orva_defaults.int_class->byval_arg;
	append (cfg, def);
}

/* Pushes the signature of the variable part of a vararg call. */
static void
emit_sig_cookie (OrvaCompile *cfg, OrvaCallInst *call)
{
	OrvaMethodSignature *sig = call->signature;
	// Only parameters from the sentinel on are described: with 5 parameters and sentinelpos 2, the
	// cookie signature lists the last 3.
	int n = sig->param_count - sig->sentinelpos;
	OrvaMethodSignature *tmp_sig =
	        (OrvaMethodSignature *) orvaeg_malloc0 (sizeof (OrvaMethodSignature) + sizeof (OrvaType *) * (gsize) n);
	memcpy (tmp_sig, sig, sizeof (OrvaMethodSignature));
	tmp_sig->param_count = (guint16) n;
	tmp_sig->sentinelpos = 0;
	memcpy (tmp_sig->params, sig->params + sig->sentinelpos, sizeof (OrvaType *) * (gsize) n);
	// The copy is not freed here, since the emitted code goes on referring to it.
	orva_vararg_cookie_register (tmp_sig);

	if (cfg->compile_aot) {
		OrvaInst *sig_ins = emit_runtime_const (cfg, ORVA_PATCH_INFO_SIGNATURE, tmp_sig, STACK_PTR);
		emit_push (cfg, sig_ins->dreg);
	} else {
		// The address of the signature becomes an immediate in the code, which works because
		// pointers are 32 bits wide; the AOT branch goes through a patch instead.
		OrvaInst *ins = inst_new (cfg, OP_X86_PUSH_IMM);
		ins->inst_imm = (gint32) (gsize) tmp_sig;
		append (cfg, ins);
	}
}

extern "C" void
orva_arch_emit_call (OrvaCompile *cfg, OrvaCallInst *call)
{
	OrvaMethodSignature *sig = call->signature;
	// The record is allocated afresh for this call, so the change to its stack_size further down
	// touches no other call. On NULL the compile already carries an exception, and nothing is
	// emitted.
	OrvaCallInfo *cinfo = orva_x86_get_call_info (cfg, cfg->mempool, sig);
	if (!cinfo)
		return;
	call->call_info = cinfo;

	int n = (int) cinfo->arg_count;
	// Counted over call->args, where this comes first, so that it can be compared with the loop's
	// k.
	int sentinelpos = sig->sentinelpos + (sig->hasthis ? 1 : 0);
	int sp_offset = 0;

	// The padding goes in before any push and so ends up above the arguments, leaving their
	// offsets unchanged. With 20 bytes of arguments the pad is 12, making 32.
	if (cinfo->needs_align_pad) {
		emit_sub_esp (cfg, (gint32) cinfo->align_pad);
		for (guint32 i = 0; i < cinfo->align_pad; i += 4) {
			emit_gc_param_slot_def (cfg, sp_offset, NULL);
			sp_offset += 4;
		}
	}

	OrvaType *ret_type = underlying_type (sig->ret);
	if (is_struct_type (ret_type) && cinfo->ret_info.storage == ArgStructInRegs) {
		/* The structure comes back in registers and is stored after the call. */
		call->vret_in_reg = TRUE;
		// No hidden address is passed in this case, so the instruction computing it has no use
		// left.
		if (call->vret_addr_ins)
			orva_nullify_ins (call->vret_addr_ins);
	}

	/* A vararg call without any argument still passes its cookie. */
	if (is_managed_vararg (sig) && n == 0) {
		emit_sig_cookie (cfg, call);
		emit_gc_param_slot_def (cfg, sp_offset, NULL);
		sp_offset += 4;
	}

	for (int k = n; k >= 1; k--) {
		int i = k - 1;
		OrvaArgPlace *ainfo = &cinfo->arg_infos [i];

		// The cookie must lie just below the first variable argument. For a static method with 3
		// parameters and sentinelpos 1, arguments 2 and 1 are pushed, then the cookie at k = 1,
		// then argument 0.
		if (is_managed_vararg (sig) && k == sentinelpos) {
			emit_sig_cookie (cfg, call);
			emit_gc_param_slot_def (cfg, sp_offset, NULL);
			sp_offset += 4;
		}
		// Pushed just before argument 0, so the callee finds argument 0 in the lowest word and the
		// hidden address in the word after it.
		if (cinfo->vret_by_ref && cinfo->vret_arg_position == 1 && i == 0) {
			emit_push (cfg, call->vret_addr_ins->dreg);
			emit_gc_param_slot_def (cfg, sp_offset, NULL);
			sp_offset += 4;
		}

		gboolean is_this = sig->hasthis && i == 0;
		OrvaType *t = is_this ? &orva_defaults.int_class->byval_arg : underlying_type (sig->params [i - sig->hasthis]);
		OrvaInst *in = call->args [i];
		orvaeg_assert (in->dreg != -1);

		if (!is_this && is_struct_type (t)) {
			orvaeg_assert (in->klass);
			guint32 size;
			if (t->type == ORVA_TYPE_TYPEDBYREF) {
				size = 12;
			} else if (ainfo->storage == ArgStructInRegs) {
				/* The load into the register needs the structure's own width. */
				size = sig->pinvoke ? (guint32) orva_class_native_size (in->klass, NULL) : (guint32) orva_class_value_size (in->klass, NULL);
			} else {
				int align;
				size = sig->pinvoke ? (guint32) orva_type_native_stack_size (t, (guint32 *) &align) : (guint32) orva_type_stack_size (t, &align);
			}
			// An empty structure takes no stack words in the call info either, so skipping it
			// keeps both sides in step.
			if (size > 0) {
				OrvaInst *arg = inst_new (cfg, OP_OUTARG_VT);
				arg->sreg1 = in->dreg;
				arg->klass = in->klass;
				arg->backend.size = (gint32) size;
				arg->inst_p0 = call;
				// orva_arch_emit_outarg_vt reads the call back from inst_p0 and this copy of the
				// place from inst_p1 when it expands the instruction.
				OrvaArgPlace *copy = (OrvaArgPlace *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaArgPlace));
				*copy = *ainfo;
				arg->inst_p1 = copy;
				append (cfg, arg);
				if (ainfo->storage == ArgOnStack) {
					emit_gc_param_slot_def (cfg, sp_offset, t);
					sp_offset += (int) ainfo->stack_words * 4;
				}
			}
			continue;
		}

		if (ainfo->storage == ArgInIntReg) {
			/* The value reaches the register through the call's out-argument list, so that
			 * nothing between here and the call can clobber it. */
			OrvaInst *mv = inst_new (cfg, OP_MOVE);
			mv->dreg = orva_alloc_ireg (cfg);
			mv->sreg1 = in->dreg;
			append (cfg, mv);
			orva_call_inst_add_outarg_reg (cfg, call, mv->dreg, ainfo->reg, ORVA_REG_INT);
			continue;
		}
		orvaeg_assert (ainfo->storage == ArgOnStack);
		if (!t->byref && (t->type == ORVA_TYPE_I8 || t->type == ORVA_TYPE_U8)) {
			// The high word (dreg + 2) goes first, so that the low word ends at the lower address,
			// as little-endian order requires.
			emit_push (cfg, in->dreg + 2);
			emit_push (cfg, in->dreg + 1);
			emit_gc_param_slot_def (cfg, sp_offset, NULL);
			emit_gc_param_slot_def (cfg, sp_offset + 4, NULL);
			sp_offset += 8;
		} else if (!t->byref && (t->type == ORVA_TYPE_R8 || t->type == ORVA_TYPE_R4)) {
			gint32 width = t->type == ORVA_TYPE_R8 ? 8 : 4;
			// x86 has no push from a floating-point register, so room is made first and the value
			// is then stored at the new ESP.
			emit_sub_esp (cfg, width);
			OrvaInst *st = inst_new (cfg, width == 8 ? OP_STORER8_MEMBASE_REG : OP_STORER4_MEMBASE_REG);
			st->inst_destbasereg = X86_ESP;
			st->inst_offset = 0;
			st->sreg1 = in->dreg;
			append (cfg, st);
			for (gint32 w = 0; w < width; w += 4)
				emit_gc_param_slot_def (cfg, sp_offset + w, NULL);
			sp_offset += width;
		} else {
			emit_push (cfg, in->dreg);
			OrvaType *gc_type = t;
			// Only an object reference is reported as one; any other this keeps the integer type
			// chosen above.
			if (is_this && in->type == STACK_OBJ)
				gc_type = &orva_defaults.object_class->byval_arg;
			emit_gc_param_slot_def (cfg, sp_offset, gc_type);
			sp_offset += 4;
		}
	}

	/* The call info places a cookie whose index is 0 (a static method whose variable part starts
	 * at once) below every argument; the loop meets cookie indexes from 1 on, so it goes last. */
	if (is_managed_vararg (sig) && n > 0 && sentinelpos == 0) {
		// Requires n > 0 because a call without arguments has already pushed its cookie before the
		// loop.
		emit_sig_cookie (cfg, call);
		emit_gc_param_slot_def (cfg, sp_offset, NULL);
		sp_offset += 4;
	}

	if (is_struct_type (ret_type) || cinfo->vret_by_ref) {
		// A hidden address at position 0 is pushed last and so becomes the first argument word.
		// The callee's 4 bytes then leave stack_size: 8 bytes of arguments plus the address make
		// 12, padded to 16, and 12 remain after the return.
		if (cinfo->ret_info.storage != ArgStructInRegs) {
			orvaeg_assert (cinfo->ret_info.storage != ArgInIntReg);
			if (cinfo->vret_by_ref && cinfo->vret_arg_position == 0) {
				emit_push (cfg, call->vret_addr_ins->dreg);
				emit_gc_param_slot_def (cfg, sp_offset, NULL);
				sp_offset += 4;
			}
			/* The callee pops the hidden address. */
			cinfo->stack_size -= cinfo->callee_pop_size;
		}
	}

	call->stack_size = cinfo->stack_size;
	call->stack_align_pad = cinfo->align_pad;
	// Keeps the largest argument area over the calls lowered so far, padding and hidden address
	// included.
	if (sp_offset > cfg->arch.param_area_size)
		cfg->arch.param_area_size = sp_offset;
}

// Expands one OP_OUTARG_VT, with src->dreg holding the structure's address. A register place gets
// a load; a stack place gets a form chosen by size: one pushed word up to 4 bytes, an inline copy
// up to 20, and a single block push beyond that.
extern "C" void
orva_arch_emit_outarg_vt (OrvaCompile *cfg, OrvaInst *ins, OrvaInst *src)
{
	OrvaCallInst *call = (OrvaCallInst *) ins->inst_p0;
	OrvaArgPlace *ainfo = (OrvaArgPlace *) ins->inst_p1;
	gint32 size = ins->backend.size;

	if (ainfo->storage == ArgStructInRegs) {
		int op;
		// Only these widths occur, as add_valuetype gives a register to structures of 1, 2 or 4
		// bytes alone. The narrow loads clear the upper bits of the register.
		switch (size) {
		case 4: op = OP_LOAD_MEMBASE; break;
		case 2: op = OP_LOADU2_MEMBASE; break;
		case 1: op = OP_LOADU1_MEMBASE; break;
		default: orvaeg_assert (!"size of a structure passed in a register"); return;
		}
		int dreg = orva_alloc_ireg (cfg);
		emit_load_membase (cfg, op, dreg, src->dreg, 0);
		orva_call_inst_add_outarg_reg (cfg, call, dreg, ainfo->reg, ORVA_REG_INT);
	} else if (size > 4 && size <= 20) {
		// ESP moves down by whole words before the copy, which writes upwards from the new ESP; 6
		// bytes reserve 8.
		emit_sub_esp (cfg, (size + 3) & ~3);
		mini_emit_memcpy (cfg, X86_ESP, 0, src->dreg, 0, size, 4);
	} else if (size > 20) {
		OrvaInst *push = inst_new (cfg, OP_X86_PUSH_OBJ);
		push->sreg1 = src->dreg;
		push->inst_offset = 0;
		push->inst_imm = size;
		append (cfg, push);
	} else {
		OrvaInst *push = inst_new (cfg, OP_X86_PUSH_MEMBASE);
		push->sreg1 = src->dreg;
		push->inst_offset = 0;
		append (cfg, push);
	}
}

extern "C" void
orva_arch_emit_setret (OrvaCompile *cfg, OrvaMethod *method, OrvaInst *val)
{
	OrvaType *ret = underlying_type (orva_method_signature (method)->ret);
	// A byref to a floating-point or 64-bit type is itself only a pointer, so it skips these cases
	// and takes the single move at the end.
	if (!ret->byref) {
		if (ret->type == ORVA_TYPE_R4 || ret->type == ORVA_TYPE_R8)
			return; /* already on top of the x87 stack */
		if (ret->type == ORVA_TYPE_I8 || ret->type == ORVA_TYPE_U8) {
			// A 64-bit value lives in two vregs, low word in dreg + 1 and high word in dreg + 2,
			// matching the EAX/EDX pair of the call info.
			emit_unop (cfg, OP_MOVE, X86_EAX, val->dreg + 1);
			emit_unop (cfg, OP_MOVE, X86_EDX, val->dreg + 2);
			return;
		}
	}
	emit_unop (cfg, OP_MOVE, cfg->ret->dreg, val->dreg);
}
