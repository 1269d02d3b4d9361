/*
 * method-to-ir-fields.cpp: ldfld, ldflda, stfld and the head of the static opcodes (operands,
 * field resolution, access checks), and the typed store stobj. Instance accesses are one
 * typed load, store or address computation relative to the object; a null object faults on
 * the access itself unless explicit null checks are asked for. ThreadLocal<T>'s data field is
 * reached through the calling thread's special-static slot.
 */
#include <initializer_list>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object-internals.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/ir/ir-helpers.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/ir/stack-slots.h"
#include "mini/ir/native-types.h"
#include "mini/front-end/method-to-ir.h"

// The first value is matched against the result of mini_type_to_stind to recognise a store of a
// reference; the second goes into the backend field of each memory barrier emitted here.
enum {
	CEE_STIND_REF = 0x51,
	BARRIER_KIND_VOLATILE = 4
};

// Appends the load to the current block, so callers add flags such as INST_FLAG_MAY_FAULT to the
// returned instruction afterwards. The caller also places any volatile barrier and null check.
extern "C" OrvaInst *
orva_emit_typed_load (OrvaCompile *cfg, OrvaType *type, int base, gint32 offset)
{
	OrvaInst *ins = inst_new (cfg, orva_type_to_load_membase (cfg, type));
	ins->sreg1 = base;
	ins->inst_offset = offset;
	// Must run before the register is allocated: it sets ins->type, and that stack type selects
	// the kind of register orva_alloc_dreg hands out.
	type_to_eval_stack_type (cfg, type, ins);
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) ins->type);
	inst_append (cfg->cbb, ins);
	return ins;
}

extern "C" OrvaInst *
orva_emit_typed_store (OrvaCompile *cfg, OrvaType *type, int base, gint32 offset, int value)
{
	OrvaInst *ins = emit_store_membase (cfg, orva_type_to_store_membase (cfg, type), base, offset, value);
	type_to_eval_stack_type (cfg, type, ins);
	return ins;
}

// Callers place it on opposite sides of the access: before a volatile store, so earlier memory
// operations cannot move past the store, and after a volatile load, so later ones cannot move
// ahead of it.
static void
emit_volatile_barrier (OrvaCompile *cfg)
{
	OrvaInst *ins = inst_new (cfg, OP_MEMORY_BARRIER);
	ins->backend.memory_barrier_kind = BARRIER_KIND_VOLATILE;
	inst_append (cfg->cbb, ins);
}

static void
emit_explicit_null_check (OrvaCompile *cfg, int reg)
{
	if (!cfg->explicit_null_checks)
		return;
	// The compare has no destination register (-1); its outcome is consumed by the conditional
	// exception that follows, so nothing may be emitted between the two.
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, reg, 0);
	emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
}

// Matches by name, but also requires the class to come from the core library image, so a class of
// the same name in another assembly keeps ordinary field access.
static bool
is_threadlocal_data (OrvaClassField *field, OrvaClass *klass)
{
	return field->name && !strcmp (field->name, "tlsdata") && klass->name && !strcmp (klass->name, "ThreadLocal`1") &&
	        klass->image && klass->image == orva_defaults.corlib;
}

// Records the failure on cfg and returns the status for the caller to pass on. An earlier message
// is freed first, and both names can be freed at the end because the formatted message holds its
// own copy of them.
static OrvaTranslateStatus
field_access_failure (OrvaTranslator *t, OrvaClassField *field)
{
	OrvaCompile *cfg = t->cfg;
	char *fname = orva_field_full_name (field);
	char *mname = orva_method_full_name (t->method, TRUE);
	orva_cfg_set_exception (cfg, ORVA_EXCEPTION_FIELD_ACCESS);
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = orvaeg_g_strdup_printf ("Field `%s' is inaccessible from method `%s'\n", fname, mname);
	orvaeg_g_free (fname);
	orvaeg_g_free (mname);
	return ORVA_TRANSLATE_EXCEPTION;
}

/* The address of the calling thread's slot of a ThreadLocal<T>: its tls_offset decoded against
 * the thread's chunk table. One body reuses an address only for the same object register in
 * the same block; everywhere else the slot is computed afresh. */
static OrvaTranslateStatus
threadlocal_address (OrvaTranslator *t, OrvaClassField *field, OrvaClass *klass, OrvaInst *obj,
        OrvaInst **result)
{
	OrvaCompile *cfg = t->cfg;
	if (t->tls_addr_var && t->tls_addr_obj_reg == obj->dreg && t->tls_addr_bb == cfg->cbb) {
		*result = emit_temp_load (cfg, t->tls_addr_var);
		return ORVA_TRANSLATE_OK;
	}
	OrvaClassField *offset_field = orva_class_get_field_from_name (klass, "tls_offset");
	if (!offset_field)
		return orva_translator_type_load_failure (t, klass);
	// The intrinsic comes back as an instruction not yet in any block, or as null when there is
	// none. It is appended below in the first case; in the second, a call to the runtime method
	// yields the thread.
	OrvaInst *thread = orva_get_thread_intrinsic (cfg);
	OrvaInst *off = orva_emit_typed_load (cfg, offset_field->type, obj->dreg, offset_field->offset);
	int thread_reg;
	if (thread) {
		inst_append (cfg->cbb, thread);
		thread_reg = thread->dreg;
	} else {
		OrvaClass *thread_class = orva_get_thread_class ();
		OrvaMethod *m = thread_class ? orva_class_get_method_from_name (thread_class, "CurrentInternalThread_internal", 0) : NULL;
		if (!m)
			return orva_translator_type_load_failure (t, thread_class);
		OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
		thread_reg = orva_emit_method_call (cfg, m, args, NULL)->inst.dreg;
	}
	// static_data is used as the base of a table of chunk pointers. The top 8 bits of the offset
	// hold the chunk number plus one, the low 24 bits the byte position inside that chunk. For
	// 0x02000010: 2 - 1 = 1, shifted left by 2 gives table offset 4, and the result is the pointer
	// loaded from there plus 0x10.
	int s = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, s, thread_reg, offsetof (OrvaInternalThread, static_data))->type = STACK_PTR;
	int x = orva_alloc_ireg (cfg);
	emit_binop_imm (cfg, OP_INT_SHR_IMM, x, off->dreg, 24)->type = STACK_I4;
	emit_binop_imm (cfg, OP_INT_SUB_IMM, x, x, 1)->type = STACK_I4;
	// Scales the index by 4, the size of one table entry, so this sequence holds only for 4-byte
	// pointers.
	emit_binop_imm (cfg, OP_INT_SHL_IMM, x, x, 2)->type = STACK_I4;
	int chunk_slot = orva_alloc_preg (cfg);
	emit_binop (cfg, OP_INT_ADD, chunk_slot, s, x)->type = STACK_PTR;
	int chunk = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, chunk, chunk_slot, 0)->type = STACK_PTR;
	int low = orva_alloc_ireg (cfg);
	emit_binop_imm (cfg, OP_INT_AND_IMM, low, off->dreg, 0xFFFFFF)->type = STACK_I4;
	OrvaClass *fclass = orva_class_from_orva_type (field->type);
	OrvaInst *addr = emit_binop (cfg, OP_INT_ADD, orva_alloc_ireg_mp (cfg), chunk, low);
	addr->type = STACK_MP;
	addr->klass = fclass;
	OrvaInst *var = orva_compile_create_var (cfg, &fclass->this_arg, OP_LOCAL);
	emit_temp_store (cfg, var, addr);
	// The three cache fields are set together and only after the store to var. The block is read
	// here, not on entry, so that it is the one in which var was really filled, even if emitting
	// the call moved cfg->cbb.
	t->tls_addr_var = var;
	t->tls_addr_obj_reg = obj->dreg;
	t->tls_addr_bb = cfg->cbb;
	*result = emit_temp_load (cfg, var);
	return ORVA_TRANSLATE_OK;
}

// Expects the object at sp [-2] and the value at sp [-1], and pops both only on success. A value
// whose type does not fit the field is refused before any instruction is emitted.
static OrvaTranslateStatus
instance_store (OrvaTranslator *t, OrvaClassField *field, gint32 foffset)
{
	OrvaCompile *cfg = t->cfg;
	OrvaInst *obj = t->sp [-2], *value = t->sp [-1];
	if (target_type_is_incompatible (cfg, field->type, value))
		return ORVA_TRANSLATE_UNVERIFIED;
	emit_explicit_null_check (cfg, obj->dreg);
	if (t->ins_flag & INST_FLAG_VOLATILE)
		emit_volatile_barrier (cfg);
	OrvaInst *store = orva_emit_typed_store (cfg, field->type, obj->dreg, foffset, value->dreg);
	// OP_LDADDR yields the address of a variable, which cannot be null. Any other base may be, and
	// the flag marks the store as an instruction whose fault must be kept as the null check.
	if (obj->opcode != OP_LDADDR)
		store->flags |= INST_FLAG_MAY_FAULT;
	store->flags |= t->ins_flag;
	// The collector has to learn of reference stores into the heap. A constant null creates no
	// reference to track, so it needs no barrier.
	if (cfg->gen_write_barriers && mini_type_to_stind (cfg, field->type) == CEE_STIND_REF &&
	        !(value->opcode == OP_ICONST && value->inst_c0 == 0)) {
		// The store took base and offset separately, while the barrier wants the field's own
		// address, so the sum is computed into a managed pointer register.
		OrvaInst *ptr = emit_binop_imm (cfg, OP_INT_ADD_IMM, orva_alloc_ireg_mp (cfg), obj->dreg, foffset);
		ptr->type = STACK_MP;
		emit_write_barrier (cfg, ptr, value);
	}
	t->sp -= 2;
	return ORVA_TRANSLATE_OK;
}

// Replaces the object on the stack with a managed pointer to the field. A ThreadLocal data field
// takes the per-thread route, where foffset plays no part.
static OrvaTranslateStatus
instance_address (OrvaTranslator *t, OrvaClassField *field, OrvaClass *klass, gint32 foffset)
{
	OrvaCompile *cfg = t->cfg;
	OrvaInst *obj = t->sp [-1];
	OrvaInst *res;
	if (is_threadlocal_data (field, klass)) {
		OrvaTranslateStatus st = threadlocal_address (t, field, klass, obj, &res);
		if (st != ORVA_TRANSLATE_OK)
			return st;
	} else {
		// Emitted whether or not explicit_null_checks is set, since adding an offset touches no
		// memory and so would not fault on null. Managed and native pointers get no check here.
		if (obj->type == STACK_OBJ) {
			/* An address taken from null must not be used later, far from here. */
			emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj->dreg, 0);
			emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
		}
		res = emit_binop_imm (cfg, OP_INT_ADD_IMM, orva_alloc_ireg_mp (cfg), obj->dreg, foffset);
		res->type = STACK_MP;
		res->klass = orva_class_from_orva_type (field->type);
	}
	t->sp [-1] = res;
	return ORVA_TRANSLATE_OK;
}

// Replaces the top of the stack with the loaded value. The object may be a reference, a pointer or
// a whole struct held in a register; the struct is first given an address so that one load path
// serves them all.
static OrvaTranslateStatus
instance_load (OrvaTranslator *t, OrvaClassField *field, OrvaClass *klass, gint32 foffset)
{
	OrvaCompile *cfg = t->cfg;
	OrvaInst *obj = t->sp [-1];
	if (obj->type == STACK_VTYPE) {
		/* Read through a home bound to the value's register: no copy of the struct. Only a
		 * struct of the field's own class holds the field. */
		OrvaInst *var = obj->dreg >= 0 && obj->dreg < cfg->vreg_to_inst_len ? cfg->vreg_to_inst [obj->dreg] : NULL;
		OrvaClass *held = var ? var->klass : obj->klass;
		// Without this test a field offset of one struct could be applied to another, smaller one
		// and read past its end.
		if (held != klass)
			return ORVA_TRANSLATE_UNVERIFIED;
		if (!var)
			var = orva_compile_create_var_for_vreg (cfg, &klass->byval_arg, OP_LOCAL, obj->dreg);
		obj = emit_var_address (cfg, var);
	}
	emit_explicit_null_check (cfg, obj->dreg);
	OrvaInst *load = orva_emit_typed_load (cfg, field->type, obj->dreg, foffset);
	load->flags |= t->ins_flag;
	if (obj->opcode != OP_LDADDR)
		load->flags |= INST_FLAG_MAY_FAULT;
	if (t->ins_flag & INST_FLAG_VOLATILE)
		emit_volatile_barrier (cfg);
	t->sp [-1] = load;
	return ORVA_TRANSLATE_OK;
}

// Checks the stack, the operand, the field and access to it, in that order, then hands over to the
// static or instance emitter. The instruction pointer and prefix flags advance only on success; a
// failure returns its status with both untouched.
OrvaTranslateStatus
handle_field_opcode (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	int op = *t->ip;
	bool instance_op = op == ORVA_CEE_LDFLD || op == ORVA_CEE_LDFLDA || op == ORVA_CEE_STFLD;
	// Also serves as the index of the object: for stfld it is sp [-2], below the value, and for
	// ldfld and ldflda it is sp [-1].
	int needed = op == ORVA_CEE_STFLD ? 2 : (instance_op || op == ORVA_CEE_STSFLD) ? 1 :
	                                                                                 0;
	if (!orva_stack_has (t, needed))
		return ORVA_TRANSLATE_UNVERIFIED;
	/* A native-size struct of the platform binding is held as its primitive value, which is
	 * also the value of its one field. */
	bool native_value = false;
	if (op == ORVA_CEE_LDFLD) {
		OrvaInst *obj = t->sp [-1];
		native_value = (obj->type == STACK_PTR || obj->type == STACK_R8) && obj->klass &&
		        (orva_class_is_magic_int (obj->klass) || orva_class_is_magic_float (obj->klass));
	}
	// A number cannot serve as an object or address, and a struct held by value can only be read
	// from, not written to or have its field's address taken. Native values skip this test because
	// a native float is STACK_R8.
	if (instance_op && !native_value) {
		OrvaInst *obj = t->sp [-needed];
		int st = obj->type;
		if (st == STACK_I4 || st == STACK_I8 || st == STACK_R8 || st == STACK_INV)
			return ORVA_TRANSLATE_UNVERIFIED;
		if (op != ORVA_CEE_LDFLD && st == STACK_VTYPE)
			return ORVA_TRANSLATE_UNVERIFIED;
	}
	if (!orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	guint32 token = orva_read32 (t->ip + 1);

	OrvaMethod *method = t->method;
	OrvaClassField *field;
	OrvaClass *klass = NULL;
	// In a wrapper the token indexes the method's own wrapper data, not image metadata, so the
	// class comes from the field's parent.
	if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		field = (OrvaClassField *) orva_method_get_wrapper_data (method, token);
		klass = field ? field->parent : NULL;
	} else {
		field = orva_field_from_token (method->klass->image, token, &klass, orva_translator_generic_context (t));
	}
	if (!field || !klass)
		return orva_translator_type_load_failure (t, NULL);
	if (!t->dont_verify && !cfg->skip_visibility && !orva_method_can_access_field (method, field))
		return field_access_failure (t, field);
	orva_class_init (klass);
	// An ordinary load or store would use the field's offset in the object rather than the calling
	// thread's slot, so only ldflda may reach this field.
	if ((op == ORVA_CEE_LDFLD || op == ORVA_CEE_STFLD) && is_threadlocal_data (field, klass))
		return ORVA_TRANSLATE_UNVERIFIED;
	/* A void field holds nothing that could be read or written. */
	if (!field->type || (!field->type->byref && field->type->type == ORVA_TYPE_VOID))
		return orva_translator_type_load_failure (t, klass);

	OrvaTranslateStatus st;
	// Instance opcodes may name a static field; they are mapped to the static opcode after the
	// object operand is dropped.
	if (!instance_op || (field->type->attrs & FIELD_ATTRIBUTE_STATIC)) {
		int sop = op;
		OrvaInst *value = NULL;
		if (op == ORVA_CEE_STFLD || op == ORVA_CEE_STSFLD)
			value = t->sp [-1];
		// Checked before the stack is rearranged; value stays usable afterwards because it is held
		// in a local, not reread from the stack.
		if (value && target_type_is_incompatible (cfg, field->type, value))
			return ORVA_TRANSLATE_UNVERIFIED;
		if (instance_op) {
			sop = op == ORVA_CEE_LDFLD ? ORVA_CEE_LDSFLD : op == ORVA_CEE_LDFLDA ? ORVA_CEE_LDSFLDA :
			                                                                       ORVA_CEE_STSFLD;
			/* The object operand is popped and ignored. */
			if (op == ORVA_CEE_STFLD)
				t->sp [-2] = t->sp [-1];
			// For stfld on a static field the stack goes from object, value to value here, and the
			// decrement below then removes the value as well.
			t->sp--;
		}
		if (sop == ORVA_CEE_STSFLD)
			t->sp--;
		st = orva_emit_static_field_access (t, field, klass, sop, value);
	} else {
		// Offsets count from the start of a boxed object, but a value type is addressed at its
		// first data byte, so the header is subtracted. With an 8-byte header, a field at offset
		// 12 is accessed at 4.
		gint32 foffset = field->offset - (klass->valuetype ? (gint32) sizeof (OrvaObject) : 0);
		if (native_value) {
			OrvaInst *v = t->sp [-1];
			if (v->klass != klass)
				return ORVA_TRANSLATE_UNVERIFIED;
			// A move into a fresh register lets the result carry the field's stack type without
			// changing the operand's instruction.
			OrvaInst *ins = emit_unop (cfg, v->type == STACK_R8 ? OP_FMOVE : OP_MOVE, orva_alloc_dreg (cfg, (OrvaStackType) v->type), v->dreg);
			type_to_eval_stack_type (cfg, field->type, ins);
			t->sp [-1] = ins;
			st = ORVA_TRANSLATE_OK;
		} else if (op == ORVA_CEE_STFLD)
			st = instance_store (t, field, foffset);
		else if (op == ORVA_CEE_LDFLDA)
			st = instance_address (t, field, klass, foffset);
		else
			st = instance_load (t, field, klass, foffset);
	}
	if (st != ORVA_TRANSLATE_OK)
		return st;
	// The emitters may have moved on to a new block, so the translator picks up the current one.
	// Prefix flags apply to a single instruction and are cleared; 5 is the opcode byte plus the
	// 4-byte token.
	t->bblock = cfg->cbb;
	t->ins_flag = 0;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

// Stores sp [-1] through the address at sp [-2]. All checks come before the first emitted
// instruction, and both operands are popped only at the end.
OrvaTranslateStatus
handle_stobj (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 2) || !orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *klass = orva_translator_class_from_token (t, orva_read32 (t->ip + 1));
	if (!klass || klass->exception_type)
		return orva_translator_type_load_failure (t, klass);
	OrvaInst *addr = t->sp [-2], *value = t->sp [-1];
	OrvaType *type = &klass->byval_arg;
	if (type->type == ORVA_TYPE_VOID)
		return ORVA_TRANSLATE_UNVERIFIED;
	/* A value of another type (a struct of another size above all) would be stored past its place. */
	if (!t->dont_verify_stloc && target_type_is_incompatible (cfg, type, value))
		return ORVA_TRANSLATE_UNVERIFIED;
	if (addr->type != STACK_MP && addr->type != STACK_PTR)
		return ORVA_TRANSLATE_UNVERIFIED;
	if (t->ins_flag & INST_FLAG_VOLATILE)
		emit_volatile_barrier (cfg);
	OrvaInst *store;
	if (value->type == STACK_VTYPE) {
		/* A value-type value (ldobj of a struct or of an enum) is stored whole. */
		store = emit_store_membase (cfg, OP_STOREV_MEMBASE, addr->dreg, 0, value->dreg);
		// The value's own class is preferred for the copy, with the token's class as fallback when
		// the value carries none.
		store->klass = value->klass ? value->klass : klass;
	} else {
		store = orva_emit_typed_store (cfg, type, addr->dreg, 0, value->dreg);
	}
	store->flags |= t->ins_flag;
	// The wrapper that implements the write barrier is excluded, as a barrier inside it would call
	// back into itself. Here addr is already the exact location stored to, so it is passed on
	// without an added offset.
	if (cfg->gen_write_barriers && cfg->method->wrapper_type != ORVA_WRAPPER_WRITE_BARRIER &&
	        mini_type_is_reference (cfg, type))
		emit_write_barrier (cfg, addr, value);
	t->sp -= 2;
	t->ins_flag = 0;
	t->inline_cost += 1;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}
