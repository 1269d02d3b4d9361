/*
 * method-to-ir-callforms.cpp: the form a settled call is made in, tried in a fixed order (array
 * helpers, generic virtual call, intrinsic, inline, tail recursion, value-type-shared call,
 * shared generic call, indirect call, array accessor, managed string allocator, plain call or
 * tail call), and the common end of a call opcode.
 */
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/loader/opcodes.h"
#include "metadata/types/type-info.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/front-end/method-to-ir-calls.h"
#include "mini/ir/stack-slots.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/jit-helpers.h"
#include "metadata/runtime/vtable.h"

extern "C" {
/* Type system: the IMT switch. */
extern gboolean orva_use_imt;
/* The array-store check; absent until the JIT helpers define it. */
#pragma weak orva_helper_stelem_ref_check
}

enum { PROFILE_ENTER_LEAVE = 1 << 12 };

static gboolean
is_void (OrvaType *t)
{
	return !t->byref && t->type == ORVA_TYPE_VOID;
}

static gboolean
is_final (OrvaMethod *m)
{
	return (m->flags & METHOD_ATTRIBUTE_FINAL) || (m->klass->flags & TYPE_ATTRIBUTE_SEALED);
}

static gboolean
is_virtual (OrvaMethod *m)
{
	return (m->flags & METHOD_ATTRIBUTE_VIRTUAL) != 0;
}

/* A form whose service is missing: the translation fails naming the form. */
static OrvaTranslateStatus
form_unavailable (OrvaCompile *cfg, const char *form, const char *name)
{
	orva_calls_set_failure (cfg, ORVA_EXCEPTION_INVALID_PROGRAM,
	        orvaeg_g_strdup_printf ("the %s form (%s) is not available yet", form, name));
	return ORVA_TRANSLATE_EXCEPTION;
}

static OrvaClass *
param_class (OrvaType *t)
{
	return orva_class_from_orva_type (t);
}

/* Whether two array or value classes may be reinterpreted as each other by UnsafeMov. */
static gboolean
unsafe_mov_applies (OrvaClass *from, OrvaClass *to)
{
	if (!from || !to)
		return FALSE;
	if (is_unsafe_mov_compatible (from, to))
		return TRUE;
	return from->rank == 1 && to->rank == 1 && from->element_class && to->element_class &&
	        is_unsafe_mov_compatible (from->element_class, to->element_class);
}

static OrvaTranslateStatus call_end (OrvaTranslator *t, OrvaCallState *cs, OrvaInst *ins, gboolean widen,
        gboolean push_result, gboolean skip_ret);

extern "C" OrvaTranslateStatus
orva_call_form_array_helpers (OrvaTranslator *t, OrvaCallState *cs, gboolean *done)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *cmethod = cs->cmethod;
	*done = FALSE;
	if (!(cfg->opt & ORVA_OPT_INTRINS) || !orva_defaults.array_class || cmethod->klass != orva_defaults.array_class)
		return ORVA_TRANSLATE_OK;
	OrvaMethodSignature *fsig = cs->fsig;
	/* The element store and load skip the covariance and bounds checks: the class library calls
	 * them only where it has made those checks itself. */
	if (!strcmp (cmethod->name, "UnsafeStore") && fsig->param_count == 3 && cs->n == 3) {
		OrvaInst *store = emit_array_store (cfg, param_class (fsig->params [2]), cs->sp, FALSE);
		*done = TRUE;
		return call_end (t, cs, store, FALSE, TRUE, FALSE);
	}
	if (!strcmp (cmethod->name, "UnsafeLoad") && fsig->param_count == 2 && cs->n == 2) {
		OrvaInst *addr = mini_emit_ldelema_1_ins (cfg, param_class (fsig->ret), cs->sp [0], cs->sp [1], FALSE);
		OrvaInst *load = orva_emit_typed_load (cfg, fsig->ret, addr->dreg, 0);
		load->klass = param_class (fsig->ret);
		*done = TRUE;
		return call_end (t, cs, load, FALSE, TRUE, FALSE);
	}
	if (strcmp (cmethod->name, "UnsafeMov") || fsig->param_count < 1 || cs->n < 1)
		return ORVA_TRANSLATE_OK;
	if (!unsafe_mov_applies (param_class (fsig->params [0]), param_class (fsig->ret)))
		return ORVA_TRANSLATE_OK;
	*done = TRUE;
	return call_end (t, cs, cs->sp [0], FALSE, TRUE, FALSE);
}

/* Form 5: tail recursion (the call becomes stores into the arguments and a branch back). */
static gboolean
tail_recursion_applies (OrvaTranslator *t, OrvaCallState *cs)
{
	OrvaCompile *cfg = t->cfg;
	for (int i = t->sig->param_count - 1; i >= 0; --i)
		if (orva_type_is_struct (t->sig->params [i]))
			return FALSE;
	/* The stores must stay inside the argument variables, and the branch back to the
	 * initialisation block must not push the LMF again or report a second method entry. */
	if (cs->n != t->num_args)
		return FALSE;
	if (cfg->method->save_lmf || cfg->lmf_var || (cfg->prof_options & PROFILE_ENTER_LEAVE))
		return FALSE;
	return TRUE;
}

static gboolean
tail_call_supported (OrvaTranslator *t, OrvaCallState *cs)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *cmethod = cs->cmethod;
	OrvaMethodSignature *fsig = cs->fsig;
	if (!orva_arch_tail_call_supported (cfg, t->sig, orva_method_signature (cmethod)))
		return FALSE;
	for (int i = 0; i < fsig->param_count; ++i) {
		OrvaType *p = fsig->params [i];
		if (p->byref || p->type == ORVA_TYPE_PTR || p->type == ORVA_TYPE_FNPTR)
			return FALSE;
	}
	if (fsig->hasthis && cmethod->klass->valuetype)
		return FALSE;
	if (cmethod->wrapper_type != ORVA_WRAPPER_NONE && cmethod->wrapper_type != ORVA_WRAPPER_DYNAMIC_METHOD)
		return FALSE;
	if (cs->opcode != ORVA_CEE_CALL)
		return FALSE;
	if (cfg->method->save_lmf)
		return FALSE;
	if (cmethod->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL)
		return FALSE;
	return TRUE;
}

/* The patch record behind an address constant, or NULL. */
static void
patch_of_address (OrvaInst *addr, int *type, gconstpointer *data)
{
	*type = -1;
	*data = NULL;
	if (addr->opcode == OP_ICONST || addr->opcode == OP_AOT_CONST) {
		*type = addr->inst_c1;
		*data = addr->inst_p0;
	} else if (addr->opcode == OP_GOT_ENTRY && addr->inst_p1) {
		OrvaInst *patch = (OrvaInst *) addr->inst_p1;
		*type = patch->inst_c1;
		*data = patch->inst_p0;
	}
}

/* Form 9: Get, Set and Address of an array class become an element address (every index
 * checked against its dimension) and a typed load or store there. */
static OrvaTranslateStatus
array_accessor_form (OrvaTranslator *t, OrvaCallState *cs, OrvaInst **sp)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *cmethod = cs->cmethod;
	OrvaMethodSignature *fsig = cs->fsig;
	const char *name = cmethod->name;
	if (!strcmp (name, "Set")) {
		OrvaInst *value = sp [fsig->param_count];
		if (value->type == STACK_OBJ) {
			if (!orva_helper_stelem_ref_check || !orva_find_jit_icall_by_addr ((gconstpointer) orva_helper_stelem_ref_check))
				return form_unavailable (cfg, "array accessor", "the array store check");
			OrvaInst *args [2] = { sp [0], value };
			orva_emit_jit_icall (cfg, (gconstpointer) orva_helper_stelem_ref_check, args);
		}
		OrvaInst *addr = mini_emit_ldelema_ins (cfg, cmethod, sp, TRUE);
		OrvaType *vtype = fsig->params [fsig->param_count - 1];
		OrvaInst *store = emit_store_membase (cfg, orva_type_to_store_membase (cfg, vtype), addr->dreg, 0, value->dreg);
		store->klass = orva_class_from_orva_type (vtype);
		if (cfg->gen_write_barriers && value->type == STACK_OBJ && !(value->opcode == OP_ICONST && value->inst_c0 == 0))
			emit_write_barrier (cfg, addr, value);
		return call_end (t, cs, NULL, FALSE, TRUE, FALSE);
	}
	if (!strcmp (name, "Get")) {
		OrvaInst *addr = mini_emit_ldelema_ins (cfg, cmethod, sp, FALSE);
		OrvaInst *load = orva_emit_typed_load (cfg, fsig->ret, addr->dreg, 0);
		load->klass = orva_class_from_orva_type (fsig->ret);
		return call_end (t, cs, load, FALSE, TRUE, FALSE);
	}
	if (!strcmp (name, "Address")) {
		OrvaClass *eclass = cmethod->klass->element_class;
		if (!eclass->valuetype && !t->readonly) {
			OrvaClass *array_class = cmethod->klass;
			if (array_class->exception_type) {
				cfg->failure_object = array_class;
				return fe_load_failure (t);
			}
			mini_emit_check_array_type (cfg, sp [0], array_class);
		}
		t->readonly = FALSE;
		OrvaInst *addr = mini_emit_ldelema_ins (cfg, cmethod, sp, FALSE);
		return call_end (t, cs, addr, FALSE, TRUE, FALSE);
	}
	/* Any other name is no accessor the runtime provides: refuse the IL rather than stop. */
	return ORVA_TRANSLATE_UNVERIFIED;
}

extern "C" OrvaTranslateStatus
orva_call_forms (OrvaTranslator *t, OrvaCallState *cs)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *cmethod = cs->cmethod;
	OrvaMethodSignature *fsig = cs->fsig;
	/* The call keeps its own argument array: the stack slots are reused after the call. */
	OrvaInst **sp = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * (cs->n + 1));
	memcpy (sp, cs->sp, sizeof (OrvaInst *) * cs->n);
	OrvaInst *receiver = cs->n ? sp [0] : NULL;

	/* Form 2: generic virtual call. */
	if (cmethod && cs->virtual_call && is_virtual (cmethod) &&
	        (!is_final (cmethod) || cmethod->wrapper_type == ORVA_WRAPPER_REMOTING_INVOKE_WITH_CHECK) &&
	        fsig->generic_param_count) {
		if (!fsig->is_inflated)
			return ORVA_TRANSLATE_UNVERIFIED;
		if (orva_translating_inlinee (t))
			return orva_inline_fail (t, "virtual generic call");
		if (cmethod->wrapper_type != ORVA_WRAPPER_NONE || !orva_use_imt)
			return form_unavailable (cfg, "generic virtual call", cmethod->name);
		orvaeg_assert (!cs->imt_arg);
		cs->imt_arg = emit_get_rgctx_method (cfg, cs->context_used, cmethod, ORVA_RGCTX_INFO_METHOD);
		OrvaCallInst *call = orva_emit_method_call_full (cfg, cmethod, fsig, FALSE, sp, receiver, cs->imt_arg, NULL);
		return call_end (t, cs, &call->inst, TRUE, TRUE, FALSE);
	}

	/* Form 3: intrinsic. */
	if (cmethod && (cfg->opt & ORVA_OPT_INTRINS)) {
		OrvaInst *ins = mini_emit_inst_for_method (cfg, cmethod, fsig, sp);
		if (ins) {
			if (!is_void (fsig->ret)) {
				type_to_eval_stack_type (cfg, fsig->ret, ins);
				ins->klass = orva_class_from_orva_type (fsig->ret);
			}
			t->bblock = cfg->cbb;
			return call_end (t, cs, ins, FALSE, TRUE, FALSE);
		}
	}

	/* Form 4: inline. */
	if (cmethod && (cfg->opt & ORVA_OPT_INLINE) && (!cs->virtual_call || !is_virtual (cmethod) || is_final (cmethod)) &&
	        !t->disable_inline && orva_method_check_inlining (cfg, cmethod) &&
	        !orvaeg_g_list_find (t->dont_inline, cmethod)) {
		OrvaMethod *target = cmethod;
		gboolean forced = FALSE;
		gboolean tried = TRUE;
		if ((cmethod->iflags & METHOD_IMPL_ATTRIBUTE_INTERNAL_CALL) || (cmethod->flags & METHOD_ATTRIBUTE_PINVOKE_IMPL)) {
			if (orva_translating_inlinee (t))
				return orva_inline_fail (t, "wrapper call");
			target = orva_marshal_get_native_wrapper (cmethod, TRUE, FALSE);
			forced = TRUE;
			tried = target != NULL;
		}
		int costs = tried ? inline_method (cfg, target, fsig, cs->sp, t->ip, cfg->real_offset, t->dont_inline, forced) : 0;
		if (costs) {
			cfg->real_offset += 5;
			t->bblock = cfg->cbb;
			t->inline_cost += costs;
			if (!is_void (fsig->ret))
				t->sp = cs->sp + 1;
			return call_end (t, cs, NULL, FALSE, FALSE, FALSE);
		}
	}

	/* Form 5: tail recursion. */
	if ((cfg->opt & ORVA_OPT_TAILC) && cs->opcode == ORVA_CEE_CALL && cmethod == t->method &&
	        t->end - t->ip > 5 && t->ip [5] == ORVA_CEE_RET && !cs->vtable_arg) {
		if (orva_translating_inlinee (t))
			return orva_inline_fail (t, "tail call");
		if (tail_recursion_applies (t, cs)) {
			for (int i = 0; i < cs->n; ++i)
				emit_temp_store (cfg, cfg->args [i], sp [i]);
			OrvaBasicBlock *start = t->is_root ? cfg->bb_entry : t->start_bblock;
			OrvaBasicBlock *target = start->out_count ? start->out_bb [0] : cfg->bb_init;
			OrvaInst *br = inst_new (cfg, OP_BR);
			br->inst_target_bb = target;
			inst_append (cfg->cbb, br);
			orva_link_bblock (cfg, cfg->cbb, target);
			t->start_new_bblock = 1;
			guint32 ret_off = (guint32) (t->ip + 5 - t->header->code);
			OrvaBasicBlock *ret_bb = cfg->cil_offset_to_bb [ret_off];
			gboolean skip_ret = !ret_bb || ret_bb == cfg->cbb;
			return call_end (t, cs, NULL, FALSE, FALSE, skip_ret);
		}
	}

	/* Every call made from here on counts against inlining the method. */
	t->inline_cost += 10 * t->call_count;
	t->call_count++;

	/* Form 6: value-type-shared call (value-type sharing is never active here). */
	if (cfg->gsharedvt && cmethod && (cmethod->is_inflated || cmethod->klass->generic_class))
		return ORVA_TRANSLATE_GSHAREDVT_FAILURE;

	/* Form 7: shared generic call through the runtime generic context. */
	if (cs->context_used && !cs->imt_arg && !cs->array_method_rank && !cs->is_delegate_invoke &&
	        (!orva_method_is_generic_sharable (cmethod, TRUE) || !orva_class_generic_sharing_enabled (cmethod->klass)) &&
	        (!cs->virtual_call || is_final (cmethod) || !is_virtual (cmethod))) {
		if (orva_translating_inlinee (t))
			return orva_inline_fail (t, "gshared");
		orvaeg_assert (cfg->generic_sharing_context && cmethod);
		orvaeg_assert (!cs->addr);
		if (fsig->hasthis)
			emit_check_this (cfg, receiver->dreg);
		cs->addr = emit_get_rgctx_method (cfg, cs->context_used, cmethod, ORVA_RGCTX_INFO_GENERIC_METHOD_CODE);
		OrvaCallInst *call = orva_emit_calli (cfg, fsig, sp, cs->addr, NULL, cs->vtable_arg);
		return call_end (t, cs, &call->inst, TRUE, TRUE, FALSE);
	}

	/* Form 8: indirect call. */
	if (cs->addr) {
		orvaeg_assert (!cs->vtable_arg);
		if (orva_translating_inlinee (t))
			return orva_inline_fail (t, "indirect call");
		int ptype;
		gconstpointer pdata;
		patch_of_address (cs->addr, &ptype, &pdata);
		OrvaCallInst *call;
		if (ptype == ORVA_PATCH_INFO_ICALL_ADDR || ptype == ORVA_PATCH_INFO_JIT_ICALL_ADDR) {
			call = emit_patch_call (cfg, ptype, pdata, fsig, sp);
			orva_nullify_ins (cs->addr);
		} else {
			call = orva_emit_calli (cfg, fsig, sp, cs->addr, cs->imt_arg, cs->vtable_arg);
		}
		return call_end (t, cs, &call->inst, TRUE, TRUE, FALSE);
	}

	/* Form 9: the runtime-provided accessors of array classes. */
	if (cs->array_method_rank)
		return array_accessor_form (t, cs, sp);

	/* Form 10: the managed string allocator, when the collector offers one. */
	if (cmethod->klass == orva_defaults.string_class && !strcmp (cmethod->name, "InternalAllocateStr") &&
	        !(cfg->opt & ORVA_OPT_SHARED) && cs->n == 1) {
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, orva_defaults.string_class);
		orvaeg_assert (vtable);
		OrvaMethod *allocator = orva_gc_get_managed_allocator (orva_defaults.string_class, FALSE, FALSE);
		if (allocator) {
			OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaInst *));
			args [0] = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE,
			        cfg->compile_aot ? (gconstpointer) orva_defaults.string_class : (gconstpointer) vtable,
			        STACK_PTR);
			args [1] = sp [0];
			OrvaCallInst *call = orva_emit_method_call_full (cfg, allocator, NULL, FALSE, args, NULL, NULL, NULL);
			return call_end (t, cs, &call->inst, TRUE, TRUE, FALSE);
		}
	}

	/* Form 11: plain call, made as a tail call when the tail. prefix allows it. */
	gboolean tail_call = FALSE;
	if ((t->ins_flag & ORVA_PREFIX_TAIL) && !cs->vtable_arg && !cfg->generic_sharing_context) {
		tail_call = tail_call_supported (t, cs);
		if (tail_call && orva_translating_inlinee (t))
			return orva_inline_fail (t, "tail call");
	}
	/* A synchronized wrapper calls the method it wraps through the inner wrapper; calling the
	 * method itself would enter the wrapper again. */
	if (cfg->method->wrapper_type == ORVA_WRAPPER_SYNCHRONIZED) {
		OrvaMethod *wrapped = orva_marshal_method_from_wrapper (cfg->method);
		OrvaMethod *declaring = cmethod->is_inflated ? ((OrvaMethodInflated *) cmethod)->declaring : NULL;
		if (wrapped && (cmethod == wrapped || declaring == wrapped)) {
			OrvaMethod *inner = orva_marshal_get_synchronized_inner_wrapper (cmethod);
			if (inner)
				cmethod = inner;
		}
	}
	if (orva_translating_inlinee (t))
		return orva_inline_fail (t, "call");
	OrvaCallInst *call = orva_emit_method_call_full (cfg, cmethod, fsig, tail_call, sp,
	        cs->virtual_call ? receiver : NULL, cs->imt_arg, cs->vtable_arg);
	if (!tail_call)
		return call_end (t, cs, &call->inst, TRUE, TRUE, FALSE);

	OrvaBasicBlock *end = t->is_root ? cfg->bb_exit : t->end_bblock;
	orva_link_bblock (cfg, cfg->cbb, end);
	t->start_new_bblock = 1;
	OrvaBasicBlock *next = block_for_il (cfg, t->ip + 5);
	if (!next)
		return ORVA_TRANSLATE_UNVERIFIED;
	gboolean skip_ret = next == cfg->cbb || next->in_count == 0;
	return call_end (t, cs, NULL, FALSE, FALSE, skip_ret);
}

/* The widening of a native small-integer result. */
static int
widening_opcode (OrvaCompile *cfg, OrvaType *ret)
{
	switch (orva_type_to_load_membase (cfg, ret)) {
	case OP_LOADI1_MEMBASE: return OP_INT_CONV_TO_I1;
	case OP_LOADU1_MEMBASE: return OP_INT_CONV_TO_U1;
	case OP_LOADI2_MEMBASE: return OP_INT_CONV_TO_I2;
	case OP_LOADU2_MEMBASE: return OP_INT_CONV_TO_U2;
	default: return -1;
	}
}

static OrvaTranslateStatus
call_end (OrvaTranslator *t, OrvaCallState *cs, OrvaInst *ins, gboolean widen,
        gboolean push_result, gboolean skip_ret)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethodSignature *fsig = cs->fsig;
	if (push_result && !is_void (fsig->ret)) {
		orvaeg_assert (ins);
		if (widen && fsig->pinvoke && !fsig->ret->byref) {
			int op = widening_opcode (cfg, fsig->ret);
			if (op != -1) {
				OrvaInst *w = emit_unop (cfg, op, orva_alloc_dreg (cfg, (OrvaStackType) ins->type), ins->dreg);
				w->type = ins->type;
				w->klass = ins->klass;
				ins = w;
			}
		}
		*t->sp++ = ins;
	}
	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	t->ip += 5;
	if (skip_ret) {
		orvaeg_assert (t->ip < t->end && *t->ip == ORVA_CEE_RET);
		t->ip++;
	}
	t->ins_flag = 0;
	t->constrained_class = NULL;
	if (cs->post_call_seq_point && cfg->gen_seq_points && t->is_root) {
		OrvaInst *sp = new_seq_point (cfg, (guint32) (t->ip - t->header->code), FALSE);
		sp->flags |= INST_FLAG_NONEMPTY_STACK;
		inst_append (cfg->cbb, sp);
	}
	return ORVA_TRANSLATE_OK;
}
