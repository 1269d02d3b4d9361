/*
 * method-to-ir-boxing.cpp: box, unbox and unbox.any. A boxed value is an object header followed
 * by the value, so boxing is an allocation and one store, and unboxing a class check and the
 * object's address plus the header size. Nullable<T> goes through its class-library Box and
 * Unbox methods. A box immediately tested by brtrue/brfalse becomes an unconditional branch.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/ir/stack-slots.h"
#include "mini/exec/shared-generics.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/jit-helpers.h"

// Translates the three boxing instructions into allocations, class checks and address arithmetic.
// The opcode handlers start with box_head, which validates the operand and resolves the class, and
// then choose a route: reference types, Nullable<T>, classes whose kind is known only at run time,
// or plain value types. The emitting functions take the compile and not the translator, so popping
// and pushing operands is left to the handlers. Some routes open new basic blocks, so a handler
// has to bring t->bblock up to date before translation goes on.
static int
context_used_of (OrvaCompile *cfg, OrvaClass *klass)
{
	return cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
}

/* The call of Nullable<T>.Box or .Unbox on one argument. */
static OrvaInst *
emit_nullable_call (OrvaCompile *cfg, OrvaClass *klass, const char *name, OrvaInst *val, int context_used)
{
	OrvaMethod *m = orva_class_get_method_from_name (klass, name, 1);
	// A class without the method is treated as a load failure of the nullable type. It is recorded
	// here, so callers only have to test for NULL.
	if (!m) {
		orva_cfg_set_exception (cfg, ORVA_EXCEPTION_TYPE_LOAD);
		cfg->failure_object = klass;
		return NULL;
	}
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaInst *));
	args [0] = val;
	// In shared generic code the method's address depends on the type arguments, so it is fetched
	// from the runtime generic context and called indirectly, with that context passed along.
	if (context_used) {
		OrvaInst *addr = emit_get_rgctx_method (cfg, context_used, m, ORVA_RGCTX_INFO_GENERIC_METHOD_CODE);
		OrvaInst *rgctx = emit_get_rgctx (cfg, cfg->current_method, context_used);
		return &orva_emit_calli (cfg, orva_method_signature (m), args, addr, NULL, rgctx)->inst;
	}
	gboolean pass_vtable = FALSE, pass_mrgctx = FALSE;
	check_method_sharing (cfg, m, &pass_vtable, &pass_mrgctx);
	// Box and Unbox have no type parameters of their own, so a method-level generic context is not
	// expected.
	orvaeg_assert (!pass_mrgctx);
	OrvaInst *vtable_arg = NULL;
	// A shared method of a generic class may need the class's vtable as a hidden argument.
	// Ahead-of-time code names the class in the patch, other code the vtable itself.
	if (pass_vtable) {
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, m->klass);
		orvaeg_assert (vtable);
		vtable_arg = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE, cfg->compile_aot ? (gpointer) m->klass : (gpointer) vtable, STACK_PTR);
	}
	return &orva_emit_method_call_full (cfg, m, NULL, FALSE, args, NULL, NULL, vtable_arg)->inst;
}

static OrvaInst *handle_box_gsharedvt (OrvaCompile *cfg, OrvaInst *val, OrvaClass *klass, int context_used,
        OrvaBasicBlock **out_bblock);

// Returns the boxed object, or NULL on failure. out_bblock tells the caller where to continue; it
// is filled in on entry so that it also holds a block on the early returns.
extern "C" OrvaInst *
handle_box (OrvaCompile *cfg, OrvaInst *val, OrvaClass *klass, int context_used, OrvaBasicBlock **out_bblock)
{
	*out_bblock = cfg->cbb;
	if (orva_class_is_nullable (klass))
		return emit_nullable_call (cfg, klass, "Box", val, context_used);
	if (mini_is_gsharedvt_klass (klass))
		return handle_box_gsharedvt (cfg, val, klass, context_used, out_bblock);
	OrvaInst *alloc = handle_alloc (cfg, klass, TRUE, context_used);
	if (!alloc)
		return NULL;
	// The value goes directly behind the object header, with a store opcode chosen from its type.
	OrvaInst *store = emit_store_membase (cfg, orva_type_to_store_membase (cfg, &klass->byval_arg), alloc->dreg,
	        sizeof (OrvaObject), val->dreg);
	type_to_eval_stack_type (cfg, &klass->byval_arg, store);
	*out_bblock = cfg->cbb;
	return alloc;
}

// Returns a managed pointer into the boxed object, not a copy of the value. The checks run in a
// fixed order: null where explicit tests are on, then rank, then element class; the header size is
// added last. It reads sp [0] but does not pop it.
extern "C" OrvaInst *
handle_unbox (OrvaCompile *cfg, OrvaClass *klass, OrvaInst **sp, int context_used)
{
	int obj_reg = sp [0]->dreg;
	if (cfg->explicit_null_checks) {
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj_reg, 0);
		emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
	}
	int vtable = orva_alloc_preg (cfg);
	OrvaInst *load = emit_load_membase (cfg, OP_LOAD_MEMBASE, vtable, obj_reg, offsetof (OrvaObject, vtable));
	load->type = STACK_PTR;
	load->flags |= INST_FLAG_MAY_FAULT;
	orvaeg_assert (klass->rank == 0);
	// An array class keeps the type of its elements in element_class, so an int[] would pass the
	// class test for int below. The rank test turns it away first.
	int rank = orva_alloc_ireg (cfg);
	emit_load_membase (cfg, OP_LOADU1_MEMBASE, rank, vtable, offsetof (OrvaVTable, rank))->type = STACK_I4;
	/* A boxed value is never an array. */
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, rank, 0);
	emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "InvalidCastException");
	int kreg = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, kreg, vtable, offsetof (OrvaVTable, klass))->type = STACK_PTR;
	int ereg = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, ereg, kreg, offsetof (OrvaClass, element_class))->type = STACK_PTR;
	// With type variables in klass, the class to compare with is known only at run time and comes
	// from the runtime generic context.
	if (context_used) {
		OrvaInst *element = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass->element_class,
		        ORVA_RGCTX_INFO_KLASS);
		emit_binop (cfg, OP_COMPARE, -1, ereg, element->dreg);
		emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "InvalidCastException");
	} else {
		save_cast_details (cfg, klass->element_class, obj_reg, FALSE, NULL);
		mini_emit_class_check_inst (cfg, ereg, klass->element_class);
		reset_cast_details (cfg);
	}
	// Steps over the object header. If the header is 8 bytes, an object at 0x1000 gives 0x1008.
	OrvaInst *add = emit_binop_imm (cfg, OP_ADD_IMM, orva_alloc_dreg (cfg, STACK_MP), obj_reg, sizeof (OrvaObject));
	add->type = STACK_MP;
	add->klass = klass;
	return add;
}

extern "C" OrvaInst *
handle_unbox_nullable (OrvaCompile *cfg, OrvaInst *val, OrvaClass *klass, int context_used)
{
	return emit_nullable_call (cfg, klass, "Unbox", val, context_used);
}

/* A signature (ret) (param) from the compile pool, for the nullable routines of shared code. */
static OrvaMethodSignature *
one_param_sig (OrvaCompile *cfg, OrvaType *ret, OrvaType *param)
{
	// The extra pointer's worth of space holds the single parameter. The signature belongs to the
	// compile's pool, so nobody frees it on its own.
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orva_mempool_alloc0 (cfg->mempool,
	        sizeof (OrvaMethodSignature) + sizeof (OrvaType *));
	sig->ret = ret;
	sig->param_count = 1;
	sig->params [0] = param;
	return sig;
}

// Adds the edge to the flow graph together with the branch; without it the graph would not show
// that control reaches the target from here.
static void
emit_br (OrvaCompile *cfg, OrvaBasicBlock *target)
{
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = target;
	orva_link_bblock (cfg, cfg->cbb, target);
	inst_append (cfg->cbb, br);
}

/* Branches to the reference block on box kind 1 and to the nullable block on 2; value types fall through. */
static void
branch_on_box_kind (OrvaCompile *cfg, OrvaClass *klass, int context_used, OrvaBasicBlock *is_ref,
        OrvaBasicBlock *is_nullable)
{
	// The kind is read from the runtime generic context. After both branches, emission goes on in
	// the fall-through path, where the callers put the value-type code.
	OrvaInst *kind = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_CLASS_BOX_TYPE);
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, kind->dreg, 1);
	emit_branch_block (cfg, OP_INT_BEQ, is_ref);
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, kind->dreg, 2);
	emit_branch_block (cfg, OP_INT_BEQ, is_nullable);
}

// Writes the variable's address into a register chosen by the caller, so that several paths can
// deliver an address in the same one. The flag records that the variable is reached through a
// pointer and cannot live in a register alone.
static OrvaInst *
emit_ldaddr_into (OrvaCompile *cfg, OrvaInst *var, int dreg)
{
	OrvaInst *ins = inst_new (cfg, OP_LDADDR);
	ins->inst_p0 = var;
	ins->dreg = dreg;
	ins->type = STACK_MP;
	ins->klass = var->klass;
	var->flags |= INST_FLAG_ADDRESS_TAKEN;
	cfg->has_indirection = 1;
	inst_append (cfg->cbb, ins);
	return ins;
}

/* Boxing a value of a class shared across value instantiations: the kind of box is known only
 * at run time. */
static OrvaInst *
handle_box_gsharedvt (OrvaCompile *cfg, OrvaInst *val, OrvaClass *klass, int context_used,
        OrvaBasicBlock **out_bblock)
{
	// All three paths write this register, which is how their results meet in the end block.
	int dreg = orva_alloc_ireg (cfg);
	OrvaBasicBlock *is_ref = block_new (cfg), *is_nullable = block_new (cfg), *end = block_new (cfg);
	branch_on_box_kind (cfg, klass, context_used, is_ref, is_nullable);
	OrvaInst *alloc = handle_alloc (cfg, klass, TRUE, context_used);
	if (!alloc)
		return NULL;
	// The size of the value is not known during translation, so this is a struct store that
	// carries the class.
	emit_store_membase (cfg, OP_STOREV_MEMBASE, alloc->dreg, sizeof (OrvaObject), val->dreg)->klass = klass;
	// This is the move of the value-type path only, but it can be returned for all three because
	// the other paths write the same register.
	OrvaInst *res = emit_unop (cfg, OP_MOVE, dreg, alloc->dreg);
	res->type = STACK_OBJ;
	res->klass = klass;
	emit_br (cfg, end);

	block_start (cfg, is_ref);
	// For a reference type the value already is the object, so the pointer is read out of the
	// value's variable. The register may not have a variable yet, and it needs one to have an
	// address.
	OrvaInst *var = val->dreg < cfg->vreg_to_inst_len ? cfg->vreg_to_inst [val->dreg] : NULL;
	if (!var)
		var = orva_compile_create_var_for_vreg (cfg, &klass->byval_arg, OP_LOCAL, val->dreg);
	OrvaInst *addr = emit_var_address (cfg, var);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, dreg, addr->dreg, 0)->type = STACK_OBJ;
	emit_br (cfg, end);

	block_start (cfg, is_nullable);
	OrvaInst *box = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_NULLABLE_CLASS_BOX);
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaInst *));
	args [0] = val;
	// The call goes through an address from the generic context, so a signature is built for it:
	// the nullable goes in and an object comes out.
	OrvaCallInst *call = orva_emit_calli (cfg, one_param_sig (cfg, &orva_defaults.object_class->byval_arg, &klass->byval_arg),
	        args, box, NULL, NULL);
	emit_unop (cfg, OP_MOVE, dreg, call->inst.dreg)->type = STACK_OBJ;
	emit_br (cfg, end);

	block_start (cfg, end);
	*out_bblock = end;
	return res;
}

// Passes the object through the runtime's cast routine, then takes one of three paths that leave
// the value's address in the same register. One typed load in the end block can then read the
// result whatever the kind turned out to be.
extern "C" OrvaInst *
handle_unbox_gsharedvt (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *obj, OrvaBasicBlock **out_bblock)
{
	int context_used = context_used_of (cfg, klass);
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 3 * sizeof (OrvaInst *));
	args [0] = obj;
	args [1] = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_KLASS);
	obj = &orva_emit_jit_icall (cfg, (gconstpointer) orva_object_castclass_unbox, args)->inst;

	OrvaBasicBlock *is_ref = block_new (cfg), *is_nullable = block_new (cfg), *end = block_new (cfg);
	branch_on_box_kind (cfg, klass, context_used, is_ref, is_nullable);
	int addr = orva_alloc_dreg (cfg, STACK_MP);
	emit_binop_imm (cfg, OP_ADD_IMM, addr, obj->dreg, sizeof (OrvaObject))->type = STACK_MP;
	emit_br (cfg, end);

	block_start (cfg, is_ref);
	// A reference has no payload behind a header to point at. It is put into a new local whose
	// address is delivered instead, so the final load yields the reference itself.
	emit_ldaddr_into (cfg, orva_compile_create_var (cfg, &klass->byval_arg, OP_LOCAL), addr);
	emit_store_membase (cfg, OP_STORE_MEMBASE_REG, addr, 0, obj->dreg);
	emit_br (cfg, end);

	block_start (cfg, is_nullable);
	OrvaInst *unbox = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, klass, ORVA_RGCTX_INFO_NULLABLE_CLASS_UNBOX);
	OrvaInst **uargs = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, 2 * sizeof (OrvaInst *));
	uargs [0] = obj;
	OrvaCallInst *call = orva_emit_calli (cfg, one_param_sig (cfg, &klass->byval_arg, &orva_defaults.object_class->byval_arg),
	        uargs, unbox, NULL, NULL);
	// Unbox returns the nullable by value, so the result's register is tied to a variable in order
	// to have an address.
	OrvaInst *var = call->inst.dreg >= 0 && call->inst.dreg < cfg->vreg_to_inst_len ? cfg->vreg_to_inst [call->inst.dreg] : NULL;
	if (!var)
		var = orva_compile_create_var_for_vreg (cfg, &klass->byval_arg, OP_LOCAL, call->inst.dreg);
	emit_ldaddr_into (cfg, var, addr);
	emit_br (cfg, end);

	block_start (cfg, end);
	*out_bblock = end;
	return orva_emit_typed_load (cfg, &klass->byval_arg, addr, 0);
}

/* The common head of box, unbox and unbox.any: operand, class, token record, context mask. */
static OrvaTranslateStatus
box_head (OrvaTranslator *t, OrvaClass **klass, int *context_used)
{
	if (!orva_stack_has (t, 1) || !orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = orva_read32 (t->ip + 1);
	OrvaClass *k = orva_translator_class_from_token (t, token);
	if (!k || k->exception_type)
		return orva_translator_type_load_failure (t, k);
	// The token is recorded only for a class that has loaded.
	orva_translator_add_token_info (t, k, token);
	*klass = k;
	*context_used = context_used_of (t->cfg, k);
	return ORVA_TRANSLATE_OK;
}

// The size is that of the whole branch instruction: the opcode byte plus a displacement of 1 or 4
// bytes. When the result is false, the two outputs are left unset.
static bool
is_brtrue_or_brfalse (guint8 op, bool *is_true, int *size)
{
	switch (op) {
	case 0x2C:
		*is_true = false;
		*size = 2;
		return true; /* brfalse.s */
	case 0x2D:
		*is_true = true;
		*size = 2;
		return true; /* brtrue.s */
	case 0x39:
		*is_true = false;
		*size = 5;
		return true; /* brfalse */
	case 0x3A:
		*is_true = true;
		*size = 5;
		return true; /* brtrue */
	default: return false;
	}
}

/* box followed by brtrue/brfalse in the same block: a boxed value type is never null. */
static OrvaTranslateStatus
box_and_branch (OrvaTranslator *t, bool *done)
{
	OrvaCompile *cfg = t->cfg;
	const guint8 *next = t->ip + 5;
	*done = false;
	if (next >= t->end)
		return ORVA_TRANSLATE_OK;
	// If another block starts at the branch, control can arrive there with some other value on the
	// stack, so the two instructions cannot be merged.
	OrvaBasicBlock *there = cfg->cil_offset_to_bb [next - cfg->cil_start];
	bool is_true;
	int size;
	if ((there && there != t->bblock) || !is_brtrue_or_brfalse (*next, &is_true, &size))
		return ORVA_TRANSLATE_OK;
	if (cfg->verbose_level > 3) {
		char *text = orva_disasm_code_one (NULL, t->method, next, NULL);
		printf ("converting (in B%d: stack: %d) %s", t->bblock->block_num, (int) (t->sp - t->stack_start), text);
		orvaeg_g_free (text);
		printf ("<box+brtrue opt>\n");
	}
	if (t->end - next < size)
		return ORVA_TRANSLATE_UNVERIFIED;
	// The displacement is signed and counts from the end of the branch. With box at 0x10 and
	// brtrue.s at 0x15, a displacement of 5 leads to 0x17 + 5 = 0x1C.
	gint32 disp = size == 2 ? (gint8) next [1] : (gint32) orva_read32 (next + 1);
	const guint8 *after = next + size;
	OrvaBasicBlock *target = block_for_il (cfg, after + disp);
	OrvaBasicBlock *fall = block_for_il (cfg, after);
	if (!target || !fall)
		return ORVA_TRANSLATE_UNVERIFIED;
	// Both successors are linked although only one is taken, so that both are set up to receive
	// the remaining stack entries.
	orva_link_bblock (cfg, cfg->cbb, target);
	orva_link_bblock (cfg, cfg->cbb, fall);
	// The operand of the box is already popped, so only the entries beneath it are passed on to
	// the successors.
	handle_stack_args (cfg, t->stack_start, (int) (t->sp - t->stack_start));
	t->sp = t->stack_start;
	if (cfg->unverifiable)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *br = inst_new (cfg, OP_BR);
	// The box counts as non-null, so brtrue goes to its target and brfalse falls through. Neither
	// an allocation nor a test is emitted.
	br->inst_target_bb = is_true ? target : fall;
	inst_append (cfg->cbb, br);
	t->ip = after;
	t->start_new_bblock = 1;
	*done = true;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_box_opcode (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaClass *klass;
	int context_used;
	OrvaTranslateStatus st = box_head (t, &klass, &context_used);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	OrvaInst *val = t->sp [-1];
	// Boxing a reference type leaves the reference as it is, so nothing is emitted and the stack
	// is untouched.
	if (mini_type_is_reference (cfg, &klass->byval_arg)) {
		t->ip += 5;
		return ORVA_TRANSLATE_OK;
	}
	if (klass == orva_defaults.void_class || target_type_is_incompatible (cfg, &klass->byval_arg, val))
		return ORVA_TRANSLATE_UNVERIFIED;
	// The value is popped before box_and_branch runs, because that function hands whatever is left
	// on the stack to the next blocks.
	t->sp--;
	if (!orva_class_is_nullable (klass)) {
		bool done;
		st = box_and_branch (t, &done);
		if (st != ORVA_TRANSLATE_OK || done)
			return st;
	}
	OrvaBasicBlock *bb = cfg->cbb;
	OrvaInst *res = handle_box (cfg, val, klass, context_used, &bb);
	if (!res || cfg->exception_type) {
		// A NULL result may come without an exception; a type-load exception is then filled in, so
		// that the status has a cause behind it.
		if (!cfg->exception_type)
			orva_cfg_set_exception (cfg, ORVA_EXCEPTION_TYPE_LOAD);
		return ORVA_TRANSLATE_EXCEPTION;
	}
	t->bblock = cfg->cbb = bb;
	*t->sp++ = res;
	t->inline_cost += 1;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_unbox_opcode (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaClass *klass;
	int context_used;
	OrvaTranslateStatus st = box_head (t, &klass, &context_used);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	/* Anything but an object would be read as one. */
	if (t->sp [-1]->type != STACK_OBJ || klass->rank)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp--;
	OrvaInst *res;
	if (orva_class_is_nullable (klass)) {
		OrvaInst *call = handle_unbox_nullable (cfg, *t->sp, klass, context_used);
		if (!call)
			return ORVA_TRANSLATE_EXCEPTION;
		// The instruction must leave an address, but Unbox returns a value. The result's register
		// gets a variable, and the pointer pushed refers to that copy and not into the boxed
		// object.
		OrvaInst *var = call->dreg >= 0 && call->dreg < cfg->vreg_to_inst_len ? cfg->vreg_to_inst [call->dreg] : NULL;
		if (!var)
			var = orva_compile_create_var_for_vreg (cfg, &klass->byval_arg, OP_LOCAL, call->dreg);
		res = emit_var_address (cfg, var);
	} else {
		res = handle_unbox (cfg, klass, t->sp, context_used);
	}
	t->bblock = cfg->cbb;
	*t->sp++ = res;
	t->inline_cost += 2;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

// Leaves the value itself, where unbox leaves its address; for a reference type this amounts to a
// castclass. The test for classes whose kind is known only at run time comes first, because the
// tests after it decide during translation.
OrvaTranslateStatus
handle_unbox_any_opcode (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaClass *klass;
	int context_used;
	OrvaTranslateStatus st = box_head (t, &klass, &context_used);
	if (st != ORVA_TRANSLATE_OK)
		return st;
	OrvaInst *obj = t->sp [-1];
	if (obj->type != STACK_OBJ)
		return ORVA_TRANSLATE_UNVERIFIED;
	t->sp--;
	OrvaInst *res = NULL;
	if (mini_is_gsharedvt_klass (klass)) {
		OrvaBasicBlock *bb = cfg->cbb;
		res = handle_unbox_gsharedvt (cfg, klass, obj, &bb);
		cfg->cbb = bb;
		t->inline_cost += 2;
	} else if (mini_type_is_reference (cfg, &klass->byval_arg)) {
		// A cast involving variant type arguments tries the cached cast first. If that yields
		// nothing, res stays NULL and the general routes below take over.
		if (!context_used && orva_class_has_variant_reference_arg (cfg, klass)) {
			res = orva_emit_cache_castclass (cfg, klass, obj);
			if (res)
				t->inline_cost += 2;
		}
		if (!res) {
			// The slot just popped serves as both input and output: the inliner reads the object
			// from it and leaves the cast result there.
			OrvaInst **slot = t->sp;
			*slot = obj;
			if (!context_used && (klass->flags & TYPE_ATTRIBUTE_INTERFACE) &&
			        orva_inline_iface_cast_wrapper (t, klass, slot, TRUE, FALSE))
				res = *slot;
			else if (!context_used && (klass->flags & TYPE_ATTRIBUTE_INTERFACE))
				res = orva_emit_iface_castclass (cfg, klass, obj, FALSE);
			else
				res = handle_castclass (cfg, klass, obj, context_used);
		}
		if (!res || cfg->exception_type)
			return ORVA_TRANSLATE_EXCEPTION;
	} else if (orva_class_is_nullable (klass)) {
		res = handle_unbox_nullable (cfg, obj, klass, context_used);
		if (!res)
			return ORVA_TRANSLATE_EXCEPTION;
	} else {
		if (klass == orva_defaults.void_class || klass->rank)
			return ORVA_TRANSLATE_UNVERIFIED;
		// handle_unbox reads only the first entry of its operand array, so the address of the
		// local is enough.
		OrvaInst *addr = handle_unbox (cfg, klass, &obj, context_used);
		res = orva_emit_typed_load (cfg, &klass->byval_arg, addr->dreg, 0);
		t->inline_cost += 2;
	}
	t->bblock = cfg->cbb;
	*t->sp++ = res;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}
