/*
 * method-to-ir-arrays.cpp: newarr, ldlen, ldelema, the ldelem and stelem families, and the
 * element-address routines every other array access of the translator goes through. The
 * allocation, the length load and the abstract bounds check stay IR opcodes for the array-access
 * decomposition, so that redundant checks can still be removed; everything else is lowered here.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/table-lookups.h"
#include "metadata/types/type-info.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/ir/stack-slots.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/exec/shared-generics.h"
#include "mini/exec/jit-helpers.h"
#include "metadata/marshal/marshal.h"

extern "C" {
/* The array-store check helper; absent until the JIT helpers define it. */
#pragma weak orva_helper_stelem_ref_check
}

// Lowers the IL array instructions to IR. The handlers check stack depth and operand types,
// resolve the element class where one is needed, emit the access, and only then move t->ip past
// the instruction. Vector loads and stores either go through mini_emit_ldelema_1_ins, which can
// put a bounds check ahead of the address arithmetic, or fold a constant index into the memory
// offset. Class resolution and error reporting share cfg->failure_object, which has to be set
// before fe_load_failure builds its message. The constants here are the field offsets that the
// emitted loads and compares use as immediates.
enum {
	OFF_BOUNDS = offsetof (OrvaArray, bounds),
	OFF_MAX_LENGTH = offsetof (OrvaArray, max_length),
	OFF_VECTOR = offsetof (OrvaArray, vector),
	OFF_BOUND_LENGTH = offsetof (OrvaArrayBounds, length),
	OFF_BOUND_LOWER = offsetof (OrvaArrayBounds, lower_bound),
	// The distance between the bounds entries of successive dimensions: the second dimension's
	// lower bound is at BOUNDS_ENTRY_SIZE + OFF_BOUND_LOWER from the bounds pointer.
	BOUNDS_ENTRY_SIZE = sizeof (OrvaArrayBounds),
};

// Records that an abstract array opcode was emitted, on the compile and on the current block. The
// block mark goes to cfg->cbb, so this has to be called before emission moves to another block, or
// the block that holds the opcode stays unmarked.
static void
mark_array_access (OrvaCompile *cfg)
{
	cfg->has_array_access = 1;
	cfg->flags |= ORVA_CFG_HAS_ARRAY_ACCESS;
	cfg->cbb->has_array_access = 1;
}

// In a wrapper the token is a key into the wrapper's own data, and the class found there still has
// to be inflated with the generic context. Other methods look the token up in the image of their
// class and pass the context along. After a NULL result the caller returns fe_load_failure, which
// reads the failure object left here.
extern "C" OrvaClass *
fe_class_from_token (OrvaTranslator *t, guint32 token)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethod *method = t->method;
	OrvaGenericContext *ctx = (OrvaGenericContext *) cfg->generic_context;
	OrvaClass *klass;
	if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		klass = (OrvaClass *) orva_method_get_wrapper_data (method, token);
		if (klass && ctx)
			klass = orva_class_inflate_generic_class (klass, ctx);
	} else {
		klass = orva_class_get_full (method->klass->image, token, ctx);
	}
	/* No value is of type void, and outside shared code a type variable stands for nothing: the
	 * type does not load. */
	if (klass && (klass->byval_arg.type == ORVA_TYPE_VOID || (!cfg->generic_sharing_context && !klass->generic_container && orva_class_is_open_constructed_type (&klass->byval_arg)))) {
		// With no failure object, fe_load_failure uses the message without a type name; this also
		// drops a class left by an earlier failure.
		cfg->failure_object = NULL;
		return NULL;
	}
	// Initialisation comes before exception_type is read, so that a failure it records is caught
	// by the test below.
	if (klass)
		orva_class_init (klass);
	if (!klass || klass->exception_type) {
		cfg->failure_object = klass;
		return NULL;
	}
	return klass;
}

// Turns the failure object into a type-load exception on the compile. The offset is taken from
// t->ip, so call this before advancing past the instruction. A class C in namespace N, used at
// offset 18, gives "Could not load type N.C used at IL_0012 of ..."; with an empty namespace the
// dot is left out too.
extern "C" OrvaTranslateStatus
fe_load_failure (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaClass *klass = (OrvaClass *) cfg->failure_object;
	char *where = orva_method_full_name (t->method, TRUE);
	unsigned off = (unsigned) (t->ip - t->header->code);
	cfg->exception_type = ORVA_EXCEPTION_TYPE_LOAD;
	// The compile owns its message: the old one is freed before a newly allocated one takes its
	// place.
	orvaeg_g_free (cfg->exception_message);
	cfg->exception_message = klass && klass->name ?
	        orvaeg_g_strdup_printf ("Could not load type %s%s%s used at IL_%04x of %s", klass->name_space ? klass->name_space : "",
	                klass->name_space && *klass->name_space ? "." : "", klass->name, off, where) :
	        orvaeg_g_strdup_printf ("Could not load the type or member used at IL_%04x of %s", off, where);
	orvaeg_g_free (where);
	return ORVA_TRANSLATE_EXCEPTION;
}

// The same split between wrapper data and image lookup as in fe_class_from_token, but no failure
// object is set here: a caller that wants to report the NULL has to set one itself.
extern "C" OrvaMethod *
fe_method_from_token (OrvaTranslator *t, guint32 token)
{
	OrvaMethod *method = t->method;
	OrvaGenericContext *ctx = (OrvaGenericContext *) t->cfg->generic_context;
	if (method->wrapper_type != ORVA_WRAPPER_NONE) {
		OrvaMethod *m = (OrvaMethod *) orva_method_get_wrapper_data (method, token);
		if (m && ctx)
			m = orva_class_inflate_generic_method (m, ctx);
		return m;
	}
	return orva_get_method_full (method->klass->image, token, NULL, ctx);
}

/* Index and length operands: int32 and native int as they are, int64 accepted (truncated or
 * checked by the caller); floating point, managed pointers, objects and structs are invalid. */
static gboolean
index_operand_ok (OrvaInst *ins)
{
	return ins->type == STACK_I4 || ins->type == STACK_PTR || ins->type == STACK_I8;
}

// Sets the evaluation-stack type and hands the instruction back, so that an emit call can be typed
// and then flagged in one expression.
static OrvaInst *
typed (OrvaInst *ins, int type)
{
	ins->type = type;
	return ins;
}

// Emits the test index < length in one of three ways: nothing at all under ORVA_OPT_UNSAFE, a
// single abstract OP_BOUNDS_CHECK under ORVA_OPT_ABCREM, and otherwise the compare and the
// conditional throw themselves. index_reg has to hold a 32-bit value; an int64 index goes through
// index_reg_of first.
extern "C" void
emit_vector_bounds_check (OrvaCompile *cfg, int array_reg, int index_reg)
{
	if (cfg->opt & ORVA_OPT_UNSAFE)
		return;
	if (cfg->opt & ORVA_OPT_ABCREM) {
		OrvaInst *ins = inst_new (cfg, OP_BOUNDS_CHECK);
		ins->sreg1 = array_reg;
		ins->sreg2 = index_reg;
		// The offset of the length field travels in the instruction beside the two registers; the
		// length itself is not loaded here.
		ins->inst_imm = OFF_MAX_LENGTH;
		ins->flags |= INST_FLAG_MAY_FAULT;
		inst_append (cfg->cbb, ins);
		mark_array_access (cfg);
		return;
	}
	// The compare below reads the length through the array pointer, so the null test has to come
	// before it.
	if (cfg->explicit_null_checks) {
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, array_reg, 0);
		emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
	}
	// The length is the left operand and the index the right one, so the throw condition is length
	// <= index. With length 3, index 2 passes, index 3 throws, and index -1 reads as 4294967295
	// and throws.
	OrvaInst *cmp = inst_new (cfg, OP_X86_COMPARE_MEMBASE_REG);
	cmp->sreg1 = array_reg;
	cmp->inst_offset = OFF_MAX_LENGTH;
	cmp->sreg2 = index_reg;
	inst_append (cfg->cbb, cmp);
	/* Unsigned: a negative index fails too. */
	emit_cond_exc (cfg, OP_COND_EXC_LE_UN, "IndexOutOfRangeException");
}

// Gives the one register that both the bounds check and the address arithmetic use. An int64
// operand is narrowed into a new register, so its own register keeps the wide value; other
// operands are used as they are.
static int
index_reg_of (OrvaCompile *cfg, OrvaInst *index)
{
	if (index->type != STACK_I8)
		return index->dreg;
	int reg = orva_alloc_preg (cfg);
	emit_unop (cfg, OP_LONG_CONV_TO_I4, reg, index->dreg)->type = STACK_I4;
	return reg;
}

// Computes arr + OFF_VECTOR + index * size, where klass is the element class and not the array
// class. Sizes 1, 2, 4 and 8 fit a single x86 LEA with a scaled index; other sizes take a multiply
// and two adds. With bcheck set, the check is emitted ahead of the arithmetic; without it, the
// caller answers for the index.
extern "C" OrvaInst *
mini_emit_ldelema_1_ins (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *arr, OrvaInst *index, gboolean bcheck)
{
	// Indexed by element size, giving the shift count; the -1 entries belong to sizes that the
	// test below keeps out. Size 8 gives 3, so index 5 lies 5 << 3 = 40 bytes into the data.
	static const int fast_log2 [] = { 1, 0, 1, -1, 2, -1, -1, -1, 3 };
	orva_class_init (klass);
	int size = orva_class_array_element_size (klass);
	int mult_reg = orva_alloc_preg (cfg);
	int index_reg = index_reg_of (cfg, index);
	if (bcheck)
		emit_vector_bounds_check (cfg, arr->dreg, index_reg);
	if (size == 1 || size == 2 || size == 4 || size == 8) {
		OrvaInst *ins = inst_new (cfg, OP_X86_LEA);
		ins->dreg = orva_alloc_ireg_mp (cfg);
		ins->sreg1 = arr->dreg;
		ins->sreg2 = index_reg;
		ins->inst_imm = OFF_VECTOR;
		ins->backend.shift_amount = fast_log2 [size];
		ins->type = STACK_MP;
		ins->klass = orva_class_get_element_class (klass);
		inst_append (cfg->cbb, ins);
		return ins;
	}
	// This register is written twice: first with array plus scaled index, then in place with the
	// data offset added. For size 12 and index 3 it ends as arr + 36 + OFF_VECTOR.
	int add_reg = orva_alloc_ireg_mp (cfg);
	emit_binop_imm (cfg, OP_MUL_IMM, mult_reg, index_reg, size)->type = STACK_PTR;
	emit_binop (cfg, OP_INT_ADD, add_reg, arr->dreg, mult_reg)->type = STACK_MP;
	OrvaInst *ins = emit_binop_imm (cfg, OP_INT_ADD_IMM, add_reg, add_reg, OFF_VECTOR);
	ins->klass = orva_class_get_element_class (klass);
	ins->type = STACK_MP;
	return ins;
}

/* Rank 2 under intrins: both dimensions checked against their bounds, lower bounds subtracted. */
static OrvaInst *
emit_ldelema_2 (OrvaCompile *cfg, OrvaClass *klass, OrvaInst *arr, OrvaInst *index1, OrvaInst *index2)
{
	orva_class_init (klass);
	int size = orva_class_array_element_size (klass);
	int bounds_reg = orva_alloc_preg (cfg);
	int add_reg = orva_alloc_ireg_mp (cfg);
	int mult_reg = orva_alloc_preg (cfg), mult2_reg = orva_alloc_preg (cfg);
	int low1_reg = orva_alloc_preg (cfg), low2_reg = orva_alloc_preg (cfg);
	int high1_reg = orva_alloc_preg (cfg), high2_reg = orva_alloc_preg (cfg);
	int idx1_reg = orva_alloc_preg (cfg), idx2_reg = orva_alloc_preg (cfg);
	int sum_reg = orva_alloc_preg (cfg);

	// All lengths and lower bounds below are read through this pointer. It is the first access to
	// the array, so the load is flagged as one that may fault.
	typed (emit_load_membase (cfg, OP_LOAD_MEMBASE, bounds_reg, arr->dreg, OFF_BOUNDS), STACK_PTR)->flags |= INST_FLAG_MAY_FAULT;

	typed (emit_load_membase (cfg, OP_LOADI4_MEMBASE, low1_reg, bounds_reg, OFF_BOUND_LOWER), STACK_I4);
	typed (emit_binop (cfg, OP_INT_SUB, idx1_reg, index1->dreg, low1_reg), STACK_I4);
	typed (emit_load_membase (cfg, OP_LOADI4_MEMBASE, high1_reg, bounds_reg, OFF_BOUND_LENGTH), STACK_I4);
	// The lower bound is already subtracted, so one unsigned compare covers both ends. With lower
	// bound 5 and length 10, index 4 becomes -1, which is huge as unsigned, and index 15 becomes
	// 10; both throw.
	emit_binop (cfg, OP_COMPARE, -1, high1_reg, idx1_reg);
	emit_cond_exc (cfg, OP_COND_EXC_LE_UN, "IndexOutOfRangeException");

	typed (emit_load_membase (cfg, OP_LOADI4_MEMBASE, low2_reg, bounds_reg, BOUNDS_ENTRY_SIZE + OFF_BOUND_LOWER), STACK_I4);
	typed (emit_binop (cfg, OP_INT_SUB, idx2_reg, index2->dreg, low2_reg), STACK_I4);
	typed (emit_load_membase (cfg, OP_LOADI4_MEMBASE, high2_reg, bounds_reg, BOUNDS_ENTRY_SIZE + OFF_BOUND_LENGTH), STACK_I4);
	emit_binop (cfg, OP_COMPARE, -1, high2_reg, idx2_reg);
	emit_cond_exc (cfg, OP_COND_EXC_LE_UN, "IndexOutOfRangeException");

	// Elements lie row by row, so the offset is (high2 * idx1 + idx2) * size. In a 3 by 4 array of
	// 8-byte elements, zero-based [2,1] gives (4 * 2 + 1) * 8 = 72. The length of the first
	// dimension takes part only in its check.
	typed (emit_binop (cfg, OP_INT_MUL, mult_reg, high2_reg, idx1_reg), STACK_I4);
	typed (emit_binop (cfg, OP_INT_ADD, sum_reg, mult_reg, idx2_reg), STACK_I4);
	typed (emit_binop_imm (cfg, OP_INT_MUL_IMM, mult2_reg, sum_reg, size), STACK_I4);
	typed (emit_binop (cfg, OP_INT_ADD, add_reg, mult2_reg, arr->dreg), STACK_MP);
	OrvaInst *ins = emit_binop_imm (cfg, OP_INT_ADD_IMM, add_reg, add_reg, OFF_VECTOR);
	ins->type = STACK_MP;
	ins->klass = klass;
	return ins;
}

// The rank comes from the accessor's signature, where Set has the value as an extra last
// parameter: for two dimensions Get has 2 parameters and Set has 3, and both give rank 2. Shapes
// without an inline form call an address routine that is selected by rank and element size alone,
// not by element class.
extern "C" OrvaInst *
mini_emit_ldelema_ins (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **sp, gboolean is_set)
{
	OrvaMethodSignature *sig = orva_method_signature (cmethod);
	int rank = sig->param_count - (is_set ? 1 : 0);
	OrvaClass *array_class = cmethod->klass;
	OrvaClass *eclass = array_class->element_class;
	/* Only a vector is addressed directly: a rank-1 array with bounds (int[*]) has a lower
	 * bound that the array-address wrapper subtracts and checks. */
	if (rank == 1 && array_class->byval_arg.type == ORVA_TYPE_SZARRAY)
		return mini_emit_ldelema_1_ins (cfg, eclass, sp [0], sp [1], TRUE);
	if (rank == 2 && (cfg->opt & ORVA_OPT_INTRINS))
		return emit_ldelema_2 (cfg, eclass, sp [0], sp [1], sp [2]);
	orva_class_init (eclass);
	int size = orva_class_array_element_size (eclass);
	OrvaMethod *addr = orva_marshal_get_array_address (rank, size);
	return &orva_emit_method_call_full (cfg, addr, orva_method_signature (addr), FALSE, sp, NULL, NULL, NULL)->inst;
}

// Throws ArrayTypeMismatchException unless the object's class is exactly array_class; an array of
// a derived element type fails. The class is compared under ORVA_OPT_SHARED and the vtable
// otherwise. The expected value comes from the runtime generic context, from an AOT patch, or as
// an immediate, depending on what is known at translation time.
extern "C" void
mini_emit_check_array_type (OrvaCompile *cfg, OrvaInst *obj, OrvaClass *array_class)
{
	int vtable_reg = orva_alloc_preg (cfg);
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (array_class) : 0;
	save_cast_details (cfg, array_class, obj->dreg, FALSE, NULL);
	if (cfg->explicit_null_checks) {
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj->dreg, 0);
		emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
	}
	typed (emit_load_membase (cfg, OP_LOAD_MEMBASE, vtable_reg, obj->dreg, offsetof (OrvaObject, vtable)), STACK_PTR)->flags |=
	        INST_FLAG_MAY_FAULT;
	// A vtable is looked up for one particular domain, as the call with cfg->domain below shows,
	// so code shared between domains can compare only the class behind it.
	if (cfg->opt & ORVA_OPT_SHARED) {
		int class_reg = orva_alloc_preg (cfg);
		typed (emit_load_membase (cfg, OP_LOAD_MEMBASE, class_reg, vtable_reg, offsetof (OrvaVTable, klass)), STACK_PTR);
		if (cfg->compile_aot) {
			OrvaInst *k = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, array_class, STACK_PTR);
			emit_binop (cfg, OP_COMPARE, -1, class_reg, k->dreg);
		} else {
			// Pointers are 32 bits wide on this target, so the class address fits the compare's
			// immediate.
			emit_binop_imm (cfg, OP_COMPARE_IMM, -1, class_reg, (gint32) (gsize) array_class);
		}
	} else if (context_used) {
		OrvaInst *vt = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, array_class, ORVA_RGCTX_INFO_VTABLE);
		emit_binop (cfg, OP_COMPARE, -1, vtable_reg, vt->dreg);
	} else {
		OrvaVTable *vtable = orva_class_vtable (cfg->domain, array_class);
		if (!vtable)
			return;
		if (cfg->compile_aot) {
			OrvaInst *k = emit_runtime_const (cfg, ORVA_PATCH_INFO_VTABLE, array_class, STACK_PTR);
			emit_binop (cfg, OP_COMPARE, -1, vtable_reg, k->dreg);
		} else {
			emit_binop_imm (cfg, OP_COMPARE_IMM, -1, vtable_reg, (gint32) (gsize) vtable);
		}
	}
	emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "ArrayTypeMismatchException");
	reset_cast_details (cfg);
}

// The opcode is picked from klass's type, so the width of the store follows the element type and
// not the type of the value on the stack.
static OrvaInst *
emit_typed_store (OrvaCompile *cfg, OrvaClass *klass, int base, gint32 offset, OrvaInst *value)
{
	OrvaType *type = &klass->byval_arg;
	OrvaInst *ins = emit_store_membase (cfg, orva_type_to_store_membase (cfg, type), base, offset, value->dreg);
	type_to_eval_stack_type (cfg, type, ins);
	ins->klass = klass;
	return ins;
}

static OrvaInst *
emit_typed_load (OrvaCompile *cfg, OrvaClass *klass, int base, gint32 offset)
{
	OrvaType *type = &klass->byval_arg;
	OrvaInst *ins = inst_new (cfg, orva_type_to_load_membase (cfg, type));
	ins->sreg1 = base;
	ins->inst_offset = offset;
	// The kind of destination register depends on ins->type, so the type has to be set before the
	// register is allocated: a floating-point or int64 result needs a different kind from an
	// int32.
	type_to_eval_stack_type (cfg, type, ins);
	ins->dreg = orva_alloc_dreg (cfg, (OrvaStackType) ins->type);
	// The opcode of a struct load does not say how many bytes to move; the class does.
	if (ins->opcode == OP_LOADV_MEMBASE)
		ins->klass = klass;
	inst_append (cfg->cbb, ins);
	return ins;
}

// Recognises a null that is already known at translation time. Null fits an array of any reference
// type, so emit_array_store can leave out the covariance check for it.
static gboolean
is_null_constant (OrvaInst *ins)
{
	return ins->opcode == OP_ICONST && ins->inst_c0 == 0;
}

// Loads one pointer into a new register and returns that register, so that calls can be nested to
// walk from object to vtable to class.
static int
load_class_ptr (OrvaCompile *cfg, int base, gint32 offset)
{
	int dreg = orva_alloc_preg (cfg);
	emit_load_membase (cfg, OP_LOAD_MEMBASE, dreg, base, offset)->type = STACK_PTR;
	return dreg;
}

/* A checked reference store that settles the common cases in place: null, a value whose class is
 * the array's element class, and any value into an array of Object. Everything else calls the
 * array vtable's store-check method, which checks the bounds again, decides and stores. */
static OrvaInst *
emit_ref_store_fast_path (OrvaCompile *cfg, OrvaClass *klass, OrvaMethod *helper, OrvaInst **sp)
{
	// store_bb holds the plain store and is the target of three branches. The helper path jumps
	// over it to end_bb, because the helper has already done the store.
	OrvaBasicBlock *store_bb = block_new (cfg), *end_bb = block_new (cfg);
	// The address is computed once, before the first branch, so that its bounds check also covers
	// the paths that go to store_bb.
	OrvaInst *addr = mini_emit_ldelema_1_ins (cfg, klass, sp [0], sp [1], TRUE);
	// A null value has no vtable to read, so it has to branch away before the class loads below.
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, sp [2]->dreg, 0);
	emit_branch_block (cfg, OP_INT_BEQ, store_bb);
	int vklass = load_class_ptr (cfg, load_class_ptr (cfg, sp [2]->dreg, offsetof (OrvaObject, vtable)),
	        offsetof (OrvaVTable, klass));
	int aklass = load_class_ptr (cfg, load_class_ptr (cfg, sp [0]->dreg, offsetof (OrvaObject, vtable)),
	        offsetof (OrvaVTable, klass));
	// This is the array's element class at run time, which can be more derived than klass: a
	// variable of type object[] may hold a string[].
	int eklass = load_class_ptr (cfg, aklass, offsetof (OrvaClass, element_class));
	emit_binop (cfg, OP_COMPARE, -1, vklass, eklass);
	emit_branch_block (cfg, OP_INT_BEQ, store_bb);
	mini_emit_class_check_branch (cfg, eklass, orva_defaults.object_class, OP_INT_BEQ, store_bb);
	orva_emit_method_call_full (cfg, helper, orva_method_signature (helper), FALSE, sp, sp [0], NULL, NULL);
	OrvaInst *br = inst_new (cfg, OP_BR);
	br->inst_target_bb = end_bb;
	orva_link_bblock (cfg, cfg->cbb, end_bb);
	inst_append (cfg->cbb, br);
	block_start (cfg, store_bb);
	OrvaInst *store = emit_typed_store (cfg, klass, addr->dreg, 0, sp [2]);
	if (cfg->gen_write_barriers)
		emit_write_barrier (cfg, addr, sp [2]);
	block_start (cfg, end_bb);
	return store;
}

/* The covariance check of a reference store: the array vtable's store-check method when the
 * wrapper exists; until it does, the JIT helper's check before a plain store. */
static OrvaInst *
emit_checked_ref_store (OrvaCompile *cfg, OrvaClass *klass, OrvaInst **sp)
{
	// Object[] serves only to find the helper and its vtable slot, and is kept for later calls.
	// The emitted call passes the array being stored into as its object, so it is that array's
	// vtable that decides.
	static OrvaClass *tmp_klass;
	if (!tmp_klass)
		tmp_klass = orva_array_class_get (orva_defaults.object_class, 1);
	orvaeg_assert (tmp_klass);
	OrvaMethod *helper = orva_marshal_get_virtual_stelemref (tmp_klass);
	if (sp [0]->type != STACK_OBJ || sp [2]->type != STACK_OBJ)
		return NULL;
	if (helper) {
		// A slot of 0 means that the vtable of Object[] is not laid out yet. The virtual call
		// needs the slot, so the layout is done now.
		if (!helper->slot)
			orva_class_setup_vtable (tmp_klass, NULL, 0);
		orvaeg_assert (helper->slot);
		return emit_ref_store_fast_path (cfg, klass, helper, sp);
	}
	// The helper is a weak symbol, so its address is NULL until something defines it, and it must
	// also be registered as a JIT icall. If either is missing, the method being compiled fails
	// with an invalid-program exception.
	if (!orva_helper_stelem_ref_check || !orva_find_jit_icall_by_addr ((gconstpointer) orva_helper_stelem_ref_check)) {
		cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
		orvaeg_g_free (cfg->exception_message);
		cfg->exception_message = orvaeg_strdup ("the array store check is not available");
		return NULL;
	}
	// The check takes the array and the value but not the index; the bounds check follows as part
	// of the address computation.
	OrvaInst *args [2] = { sp [0], sp [2] };
	orva_emit_jit_icall (cfg, (gconstpointer) orva_helper_stelem_ref_check, args);
	OrvaInst *addr = mini_emit_ldelema_1_ins (cfg, klass, sp [0], sp [1], TRUE);
	OrvaInst *store = emit_typed_store (cfg, klass, addr->dreg, 0, sp [2]);
	if (cfg->gen_write_barriers)
		emit_write_barrier (cfg, addr, sp [2]);
	return store;
}

// There are three routes: a checked store of a reference not known to be null goes through the
// covariance check, a constant index is folded into the store's offset, and the rest compute an
// address first. With safety_checks FALSE neither the element type nor the index is tested, so the
// caller has to guarantee both.
extern "C" OrvaInst *
emit_array_store (OrvaCompile *cfg, OrvaClass *klass, OrvaInst **sp, gboolean safety_checks)
{
	if (safety_checks && mini_type_is_reference (cfg, &klass->byval_arg) && !is_null_constant (sp [2]))
		return emit_checked_ref_store (cfg, klass, sp);
	if (sp [1]->opcode == OP_ICONST) {
		orva_class_init (klass);
		int size = orva_class_array_element_size (klass);
		// The product is computed as unsigned, so a large constant wraps instead of overflowing a
		// signed int. Index 3 with 4-byte elements gives 12 + OFF_VECTOR.
		gint32 offset = (gint32) ((guint32) size * (guint32) sp [1]->inst_c0 + OFF_VECTOR);
		if (safety_checks)
			emit_vector_bounds_check (cfg, sp [0]->dreg, sp [1]->dreg);
		return emit_typed_store (cfg, klass, sp [0]->dreg, offset, sp [2]);
	}
	OrvaInst *addr = mini_emit_ldelema_1_ins (cfg, klass, sp [0], sp [1], safety_checks);
	OrvaInst *store = emit_typed_store (cfg, klass, addr->dreg, 0, sp [2]);
	if (mini_type_is_reference (cfg, &klass->byval_arg) && cfg->gen_write_barriers)
		emit_write_barrier (cfg, addr, sp [2]);
	return store;
}

// Assembles a little-endian operand byte by byte, so p needs no alignment. The bytes 05 00 00 02
// give 0x02000005. The top byte is made unsigned before the shift by 24, which could otherwise
// reach the sign bit of an int.
static guint32
read32 (const guint8 *p)
{
	return p [0] | (p [1] << 8) | (p [2] << 16) | ((guint32) p [3] << 24);
}

static OrvaClass *
short_form_class (int op)
{
	switch (op) {
	case ORVA_CEE_LDELEM_I1:
	case ORVA_CEE_STELEM_I1: return orva_defaults.sbyte_class;
	case ORVA_CEE_LDELEM_U1: return orva_defaults.byte_class;
	case ORVA_CEE_LDELEM_I2:
	case ORVA_CEE_STELEM_I2: return orva_defaults.int16_class;
	case ORVA_CEE_LDELEM_U2: return orva_defaults.uint16_class;
	case ORVA_CEE_LDELEM_I4:
	case ORVA_CEE_STELEM_I4: return orva_defaults.int32_class;
	case ORVA_CEE_LDELEM_U4: return orva_defaults.uint32_class;
	case ORVA_CEE_LDELEM_I8:
	case ORVA_CEE_STELEM_I8: return orva_defaults.int64_class;
	case ORVA_CEE_LDELEM_I:
	case ORVA_CEE_STELEM_I: return orva_defaults.int_class;
	case ORVA_CEE_LDELEM_R4:
	case ORVA_CEE_STELEM_R4: return orva_defaults.single_class;
	case ORVA_CEE_LDELEM_R8:
	case ORVA_CEE_STELEM_R8: return orva_defaults.double_class;
	case ORVA_CEE_LDELEM_REF:
	case ORVA_CEE_STELEM_REF: return orva_defaults.object_class;
	default: orvaeg_assert_not_reached ();
	}
}

/* Element sizes of the array-initialisation shortcut; 0 disables it. */
static int
init_element_size (OrvaType *type)
{
	switch (type->type) {
	case ORVA_TYPE_BOOLEAN:
	case ORVA_TYPE_I1:
	case ORVA_TYPE_U1: return 1;
	case ORVA_TYPE_CHAR:
	case ORVA_TYPE_I2:
	case ORVA_TYPE_U2: return 2;
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_R4: return 4;
	case ORVA_TYPE_I8:
	case ORVA_TYPE_U8:
	case ORVA_TYPE_R8: return 8;
	// Native int, references and structs end up here, and their arrays are filled by the ordinary
	// call.
	default: return 0;
	}
}

// Looks up a String method by name with exactly three parameters, the number the copy call below
// passes.
static OrvaMethod *
string_helper (const char *name)
{
	OrvaMethod *m = orva_class_get_method_from_name (orva_defaults.string_class, name, 3);
	if (!m)
		orvaeg_error ("Old corlib found. Install a new one");
	return m;
}

/* newarr; dup; ldtoken field; call RuntimeHelpers::InitializeArray: one copy of the field's
 * data. Returns whether the sequence was consumed. */
static gboolean
try_initialize_array (OrvaTranslator *t, OrvaClass *klass, OrvaInst *len, OrvaInst *arr)
{
	OrvaCompile *cfg = t->cfg;
	const guint8 *p = t->ip;
	// The length has to be a constant because the byte count is fixed during translation and
	// compared with the size of the field.
	if (!(cfg->opt & ORVA_OPT_INTRINS) || len->opcode != OP_ICONST)
		return FALSE;
	// The sequence takes 16 bytes: newarr 5, dup 1, ldtoken 5 and call 5. This test has to come
	// before p [5] and the bytes after it are read.
	if (p + 16 > t->end)
		return FALSE;
	// Offsets 5, 6 and 11 are the dup, the ldtoken and the call. If another block starts at one of
	// them, a branch can enter in the middle, and the sequence may not be replaced as a whole.
	OrvaBasicBlock *bb = cfg->cil_offset_to_bb [p + 11 - t->header->code];
	if (bb && bb != t->bblock)
		return FALSE;
	bb = cfg->cil_offset_to_bb [p + 5 - t->header->code];
	if ((bb && bb != t->bblock) || (cfg->cil_offset_to_bb [p + 6 - t->header->code] && cfg->cil_offset_to_bb [p + 6 - t->header->code] != t->bblock))
		return FALSE;
	// p [10] is the top byte of the ldtoken operand, which names the metadata table; 0x04 is the
	// Field table.
	if (p [5] != ORVA_CEE_DUP || p [6] != ORVA_CEE_LDTOKEN || p [10] != 0x04 || p [11] != ORVA_CEE_CALL)
		return FALSE;
	OrvaMethod *method = t->method;
	OrvaImage *image = method->klass->image;
	guint32 field_token = read32 (p + 7);
	OrvaClass *field_class = NULL;
	OrvaClassField *field = orva_field_from_token (image, field_token, &field_class, (OrvaGenericContext *) cfg->generic_context);
	if (!field)
		return FALSE;
	OrvaMethod *cm = fe_method_from_token (t, read32 (p + 12));
	// Method name, class name and image are all compared, so a method of the same name outside the
	// core library does not match.
	if (!cm || strcmp (cm->name, "InitializeArray") || strcmp (cm->klass->name, "RuntimeHelpers") ||
	        cm->klass->image != orva_defaults.corlib)
		return FALSE;
	// An enum counts as its underlying integer type, so arrays of enums qualify too.
	int size = init_element_size (orva_type_get_underlying_type (&klass->byval_arg));
	if (!size)
		return FALSE;
	gint32 n = len->inst_c0;
	// The product needs 64 bits: 8 * 0x20000000 is 4294967296, which would be 0 in 32 bits and
	// slip through the size test below.
	gint64 bytes = (gint64) size * n;
	int align;
	// The array may use less than the field's data but not more. A negative length is left to the
	// allocation already emitted.
	if (n < 0 || bytes > orva_type_size (field->type, &align))
		return FALSE;
	const void *data = NULL;
	// A dynamic image hands out the data through the field itself; a loaded image has it mapped at
	// the field's RVA.
	if (orva_image_is_dynamic (image)) {
		orvaeg_assert (!cfg->compile_aot);
		data = orva_field_get_data (field);
	} else {
		guint32 rva = 0;
		// The low 24 bits of a token are a row number that starts at 1, while this lookup counts
		// from 0.
		orva_metadata_field_info (image, (field_token & 0xffffff) - 1, NULL, &rva, NULL);
		data = orva_image_rva_map (image, rva);
	}
	if (!data)
		return FALSE;
	OrvaInst *args [3];
	// The copy starts at the first element. It needs no bounds check, since it writes exactly n *
	// size bytes, the length the array was allocated with.
	args [0] = emit_binop_imm (cfg, OP_INT_ADD_IMM, orva_alloc_ireg_mp (cfg), arr->dreg, OFF_VECTOR);
	args [0]->type = STACK_MP;
	OrvaJumpInfoToken *tok = orva_jump_info_token_new (cfg->mempool, image, field_token);
	// Ahead-of-time code cannot embed an address from this process, so it gets a patch that is
	// resolved from the token; otherwise the data pointer itself becomes a constant.
	args [1] = cfg->compile_aot ? emit_runtime_const (cfg, ORVA_PATCH_INFO_RVA, tok, STACK_PTR) : emit_pconst (cfg, data);
	args [2] = emit_iconst (cfg, (gint32) bytes);
	static OrvaMethod *memcpy_method;
	if (!memcpy_method)
		memcpy_method = string_helper ("memcpy");
	orva_emit_method_call_full (cfg, memcpy_method, orva_method_signature (memcpy_method), FALSE, args, NULL, NULL, NULL);
	return TRUE;
}

// Replaces the length on the stack with the new array. Shared generic code calls an allocator with
// a vtable from the runtime generic context, domain-shared code calls one with the domain and the
// element class, and other code gets an abstract OP_NEWARR. t->ip moves 5 bytes, or 16 when the
// initialisation sequence was folded in.
OrvaTranslateStatus
handle_newarr (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1) || !orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *len = t->sp [-1];
	if (!index_operand_ok (len))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *klass = fe_class_from_token (t, read32 (t->ip + 1));
	if (!klass)
		return fe_load_failure (t);
	int context_used = cfg->generic_sharing_context ? orva_class_check_context_used (klass) : 0;
	if (len->type == STACK_I8) {
		// The conversion checks for overflow, so a length of 4294967297 throws instead of turning
		// into 1. It is decomposed at once, and the result replaces the int64 on the stack; if
		// decomposition returns nothing, the conversion itself is used.
		OrvaInst *conv = inst_new (cfg, OP_LONG_CONV_TO_OVF_U4);
		conv->sreg1 = len->dreg;
		conv->dreg = orva_alloc_ireg (cfg);
		conv->type = STACK_I4;
		inst_append (cfg->cbb, conv);
		OrvaInst *res = orva_decompose_opcode (cfg, conv);
		len = res ? res : conv;
		t->sp [-1] = len;
		if (cfg->exception_type)
			return ORVA_TRANSLATE_EXCEPTION;
	}
	OrvaClass *array_class = orva_array_class_get (klass, 1);
	if (!array_class || array_class->exception_type) {
		// When there is no array class to name, the message names the element class.
		cfg->failure_object = array_class ? array_class : klass;
		return fe_load_failure (t);
	}
	OrvaInst *ins;
	if (context_used) {
		OrvaInst *args [2];
		args [0] = emit_rgctx_info_fetch (cfg, context_used, ORVA_PATCH_INFO_CLASS, array_class, ORVA_RGCTX_INFO_VTABLE);
		args [1] = len;
		// The collector's managed allocator is preferred when it offers one; the icall takes the
		// same two arguments, vtable and length.
		OrvaMethod *alloc = orva_gc_get_managed_array_allocator (array_class);
		if (alloc)
			ins = &orva_emit_method_call_full (cfg, alloc, NULL, FALSE, args, NULL, NULL, NULL)->inst;
		else
			ins = &orva_emit_jit_icall (cfg, (gconstpointer) orva_array_new_specific, args)->inst;
	} else if (cfg->opt & ORVA_OPT_SHARED) {
		// The domain is known only at run time here, so it is read from a local that is created on
		// first use and reused for the rest of the method.
		if (!cfg->domainvar)
			cfg->domainvar = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		OrvaInst *args [3];
		args [0] = emit_temp_load (cfg, cfg->domainvar);
		args [1] = emit_runtime_const (cfg, ORVA_PATCH_INFO_CLASS, klass, STACK_PTR);
		args [2] = len;
		ins = &orva_emit_jit_icall (cfg, (gconstpointer) orva_array_new, args)->inst;
	} else {
		orva_class_vtable (cfg->domain, array_class);
		ins = inst_new (cfg, OP_NEWARR);
		ins->dreg = orva_alloc_ireg_ref (cfg);
		ins->sreg1 = len->dreg;
		// Two classes travel with the opcode: inst_p1 is the element class and klass the array
		// class.
		ins->inst_p1 = klass;
		ins->klass = array_class;
		ins->type = STACK_OBJ;
		inst_append (cfg->cbb, ins);
		mark_array_access (cfg);
		if (cfg->compile_aot)
			orva_get_got_var (cfg);
	}
	ins->type = STACK_OBJ;
	ins->klass = array_class;
	t->sp [-1] = ins;
	t->inline_cost += 1;
	// This runs after the allocation because the copy writes into the new array. The dup, ldtoken
	// and call together leave the stack as it was, with the array on top, so skipping them needs
	// no stack change.
	if (try_initialize_array (t, klass, len, ins)) {
		t->ip += 16;
		if (cfg->exception_type)
			return ORVA_TRANSLATE_EXCEPTION;
	} else {
		t->ip += 5;
	}
	return ORVA_TRANSLATE_OK;
}

// Replaces the array with an int32 length, leaving the stack depth as it was. The length is read
// through the array pointer, so the opcode is flagged as one that may fault.
OrvaTranslateStatus
handle_ldlen (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 1) || t->sp [-1]->type != STACK_OBJ)
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *ins = inst_new (cfg, OP_LDLEN);
	ins->dreg = orva_alloc_ireg (cfg);
	ins->sreg1 = t->sp [-1]->dreg;
	ins->type = STACK_I4;
	ins->flags |= INST_FLAG_MAY_FAULT;
	inst_append (cfg->cbb, ins);
	mark_array_access (cfg);
	t->sp [-1] = ins;
	t->ip += 1;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_ldelema (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	if (!orva_stack_has (t, 2) || !orva_operand_fits (t, t->ip, 4))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *arr = t->sp [-2], *index = t->sp [-1];
	if (arr->type != STACK_OBJ || !index_operand_ok (index))
		return ORVA_TRANSLATE_UNVERIFIED;
	cfg->flags |= ORVA_CFG_HAS_LDELEMA;
	OrvaClass *klass = fe_class_from_token (t, read32 (t->ip + 1));
	if (!klass)
		return fe_load_failure (t);
	// The address can be written through, so for references the array must have exactly this
	// element type: an object& into a string[] would let other objects be stored there. Value
	// types have no derived element types, and the readonly prefix rules out writing, so neither
	// needs the test; wrappers are exempt as well.
	if (!klass->valuetype && t->method->wrapper_type == ORVA_WRAPPER_NONE && !t->readonly) {
		OrvaClass *array_class = orva_array_class_get (klass, 1);
		if (!array_class || array_class->exception_type) {
			cfg->failure_object = array_class ? array_class : klass;
			return fe_load_failure (t);
		}
		mini_emit_check_array_type (cfg, arr, array_class);
	}
	// The readonly prefix applies to one instruction. Left set, it would also switch off the type
	// check of the next ldelema.
	t->readonly = FALSE;
	OrvaInst *addr = mini_emit_ldelema_1_ins (cfg, klass, arr, index, TRUE);
	t->sp -= 2;
	*t->sp++ = addr;
	t->ip += 5;
	return ORVA_TRANSLATE_OK;
}

// Handles the 5-byte form with a token and the one-byte short forms, which differ only in where
// the element class comes from. Array and index are popped and the loaded element is pushed.
OrvaTranslateStatus
handle_ldelem (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	int op = *t->ip;
	int len = op == ORVA_CEE_LDELEM ? 5 : 1;
	if (!orva_stack_has (t, 2) || (len == 5 && !orva_operand_fits (t, t->ip, 4)))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst *arr = t->sp [-2], *index = t->sp [-1];
	if (arr->type != STACK_OBJ || !index_operand_ok (index))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *klass;
	if (len == 5) {
		klass = fe_class_from_token (t, read32 (t->ip + 1));
		if (!klass)
			return fe_load_failure (t);
	} else {
		klass = short_form_class (op);
	}
	cfg->flags |= ORVA_CFG_HAS_LDELEMA;
	OrvaInst *load;
	// A constant index becomes part of the load's offset, which saves the address computation; the
	// bounds check still takes the index from its register. An int32 at index 2 is read at
	// OFF_VECTOR + 8.
	if (index->opcode == OP_ICONST) {
		orva_class_init (klass);
		int size = orva_class_array_element_size (klass);
		emit_vector_bounds_check (cfg, arr->dreg, index->dreg);
		load = emit_typed_load (cfg, klass, arr->dreg, (gint32) ((guint32) size * (guint32) index->inst_c0 + OFF_VECTOR));
	} else {
		OrvaInst *addr = mini_emit_ldelema_1_ins (cfg, klass, arr, index, TRUE);
		load = emit_typed_load (cfg, klass, addr->dreg, 0);
	}
	t->sp -= 2;
	*t->sp++ = load;
	t->ip += len;
	return ORVA_TRANSLATE_OK;
}

OrvaTranslateStatus
handle_stelem (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	int op = *t->ip;
	int len = op == ORVA_CEE_STELEM ? 5 : 1;
	if (!orva_stack_has (t, 3) || (len == 5 && !orva_operand_fits (t, t->ip, 4)))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaInst **sp = t->sp - 3;
	if (sp [0]->type != STACK_OBJ || !index_operand_ok (sp [1]))
		return ORVA_TRANSLATE_UNVERIFIED;
	OrvaClass *klass;
	if (len == 5) {
		klass = fe_class_from_token (t, read32 (t->ip + 1));
		if (!klass)
			return fe_load_failure (t);
	} else {
		klass = short_form_class (op);
	}
	/* A value that does not fit the element type would be stored with the wrong width. */
	if (target_type_is_incompatible (cfg, &klass->byval_arg, sp [2]))
		return ORVA_TRANSLATE_UNVERIFIED;
	cfg->flags |= ORVA_CFG_HAS_LDELEMA;
	// sp keeps pointing at the array, the index and the value after they are popped; nothing is
	// pushed over them before the store is emitted.
	t->sp -= 3;
	emit_array_store (cfg, klass, sp, TRUE);
	/* A checked reference store ends in a block of its own. */
	t->bblock = cfg->cbb;
	// emit_array_store reports a failed store check through the compile and not through a status,
	// so it has to be looked for here.
	if (cfg->exception_type)
		return ORVA_TRANSLATE_EXCEPTION;
	t->ip += len;
	t->inline_cost += 1;
	return ORVA_TRANSLATE_OK;
}
