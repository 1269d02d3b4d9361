/*
 * method-to-ir-intrinsics.cpp: core-library methods replaced by a few IR instructions at the
 * call site (string characters and length, GetType, the identity hash, fixed parts of array
 * access, interlocked operations, monitors, barriers, Debugger.Break and a few constants).
 * Anything not recognised here goes to the SIMD, native-size and back-end recognisers; NULL
 * always means the ordinary call.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir-arrays.h"
#include "mini/ir/stack-slots.h"
#include "mini/x86/x86-lowering.h"
#include "mini/front-end/method-to-ir-objmodel.h"
#include "mini/front-end/simd-intrinsics.h"
#include "mini/front-end/method-to-ir.h"
#include "metadata/threads/monitor.h"
#include "mini/debugger/debugger-agent.h"

// Matches the callee by declaring class, then by method name, and appends the replacement
// instructions to the current block. The returned instruction stands for the call and carries its
// result, if it has one. For strings, objects, arrays and RuntimeHelpers a NULL is final; for the
// other classes it leads on to later_recognisers, unless the interlocked code asks to stop. A
// recogniser must decide before it emits, since instructions already appended would remain beside
// the ordinary call. Field offsets come from the runtime structures, so they follow any change of
// layout.
enum {
	OFF_STRING_LENGTH = offsetof (OrvaString, length),
	OFF_STRING_CHARS = offsetof (OrvaString, chars),
	OFF_ARRAY_BOUNDS = offsetof (OrvaArray, bounds),
	OFF_ARRAY_MAX_LENGTH = offsetof (OrvaArray, max_length),
	/* The identity hash: (address >> 3) * golden ratio, as the runtime computes it. */
	HASH_SHIFT = 3,
};
// Unsigned because the value exceeds the signed 32-bit range.
static const guint32 HASH_MULTIPLIER = 0x9E3779B1u;

// Looked up on first use. It stays NULL if the lookup fails, so the comparison in the dispatcher
// is guarded and the lookup is repeated.
static OrvaClass *runtime_helpers_class;

// Emits nothing unless explicit checks are configured; otherwise a null object is left to the
// memory access that follows, and loads meant to catch it carry INST_FLAG_MAY_FAULT.
static void
emit_null_check (OrvaCompile *cfg, OrvaInst *obj)
{
	if (!cfg->explicit_null_checks)
		return;
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, obj->dreg, 0);
	emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
}

// Sets the marks on the method and on the current block together, so it has to run while cfg->cbb
// is still the block that holds the access.
static void
mark_array_access (OrvaCompile *cfg)
{
	cfg->has_array_access = 1;
	cfg->flags |= ORVA_CFG_HAS_ARRAY_ACCESS;
	cfg->cbb->has_array_access = 1;
}

static OrvaInst *
emit_memory_barrier (OrvaCompile *cfg)
{
	OrvaInst *ins = emit_unop (cfg, OP_MEMORY_BARRIER, -1, -1);
	ins->backend.memory_barrier_kind = 4;
	return ins;
}

// This is the first access to the object, hence the may-fault flag: it stands in for the null
// check when none is emitted.
static void
emit_vtable_load (OrvaCompile *cfg, int dreg, OrvaInst *obj)
{
	OrvaInst *ins = emit_load_membase (cfg, OP_LOAD_MEMBASE, dreg, obj->dreg, offsetof (OrvaObject, vtable));
	ins->flags |= INST_FLAG_MAY_FAULT;
	ins->type = STACK_PTR;
}

static OrvaInst *
string_intrinsic (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	const char *name = cmethod->name;
	if (!strcmp (name, "get_Chars")) {
		if (!(cfg->opt & ORVA_OPT_UNSAFE)) {
			// With this option the check stays one instruction that later passes can recognise and
			// remove; otherwise it is spelled out as a compare and a conditional throw.
			if (cfg->opt & ORVA_OPT_ABCREM) {
				OrvaInst *bc = inst_new (cfg, OP_BOUNDS_CHECK);
				bc->sreg1 = args [0]->dreg;
				bc->sreg2 = args [1]->dreg;
				// The check gets the place of the length inside the object, not the length itself.
				bc->inst_imm = OFF_STRING_LENGTH;
				bc->flags |= INST_FLAG_MAY_FAULT;
				inst_append (cfg->cbb, bc);
				mark_array_access (cfg);
			} else {
				emit_null_check (cfg, args [0]);
				// Compares the length in memory with the index and throws when length <= index,
				// unsigned. For length 5, index 4 passes and 5 throws; -1 becomes 0xFFFFFFFF and
				// throws too, so one comparison covers both ends.
				OrvaInst *cmp = inst_new (cfg, OP_X86_COMPARE_MEMBASE_REG);
				cmp->sreg1 = args [0]->dreg;
				cmp->inst_offset = OFF_STRING_LENGTH;
				cmp->sreg2 = args [1]->dreg;
				inst_append (cfg->cbb, cmp);
				emit_cond_exc (cfg, OP_COND_EXC_LE_UN, "IndexOutOfRangeException");
			}
		}
		// Computes string + index * 2 + offset of the characters; the shift of 1 is the two-byte
		// character, so index 3 lies 6 bytes past the first one.
		OrvaInst *lea = inst_new (cfg, OP_X86_LEA);
		lea->dreg = orva_alloc_ireg_mp (cfg);
		lea->sreg1 = args [0]->dreg;
		lea->sreg2 = args [1]->dreg;
		lea->inst_imm = OFF_STRING_CHARS;
		lea->backend.shift_amount = 1;
		// The address points into the middle of the string, so both its register and its stack
		// type are those of a managed pointer.
		lea->type = STACK_MP;
		inst_append (cfg->cbb, lea);
		// The load extends with zeros because characters are unsigned: 0xFFFF reads as 65535, not
		// -1.
		OrvaInst *load = emit_load_membase (cfg, OP_LOADU2_MEMBASE, orva_alloc_ireg (cfg), lea->dreg, 0);
		load->type = STACK_I4;
		return load;
	}
	if (!strcmp (name, "get_Length")) {
		// The length stays a single OP_STRLEN that may fault, and it is marked as an array access
		// just like a bounds check.
		OrvaInst *ins = emit_unop (cfg, OP_STRLEN, orva_alloc_ireg (cfg), args [0]->dreg);
		ins->type = STACK_I4;
		ins->flags |= INST_FLAG_MAY_FAULT;
		mark_array_access (cfg);
		return ins;
	}
	if (!strcmp (name, "InternalSetChar")) {
		// The index is doubled and added to the string first; the offset of the characters goes
		// into the store itself.
		int t1 = orva_alloc_preg (cfg), t2 = orva_alloc_preg (cfg);
		emit_binop_imm (cfg, OP_SHL_IMM, t1, args [1]->dreg, 1)->type = STACK_PTR;
		emit_binop (cfg, OP_INT_ADD, t2, t1, args [0]->dreg)->type = STACK_MP;
		return emit_store_membase (cfg, OP_STOREI2_MEMBASE_REG, t2, OFF_STRING_CHARS, args [2]->dreg);
	}
	return NULL;
}

static OrvaInst *
object_intrinsic (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaInst **args)
{
	const char *name = cmethod->name;
	if (!strcmp (name, "GetType")) {
		emit_null_check (cfg, args [0]);
		int vt = orva_alloc_preg (cfg);
		emit_vtable_load (cfg, vt, args [0]);
		// The vtable already holds the type object, so two loads replace the call.
		OrvaInst *ins = emit_load_membase (cfg, OP_LOAD_MEMBASE, orva_alloc_ireg_ref (cfg), vt, offsetof (OrvaVTable, type));
		ins->type = STACK_OBJ;
		return ins;
	}
	if (!strcmp (name, "InternalGetHashCode")) {
		/* The same value as the runtime's identity hash; a moving collector needs the call. */
		if (orva_gc_is_moving ())
			return NULL;
		int t = orva_alloc_preg (cfg);
		// Address 0x1000 shifts to 0x200, and the product cut to 32 bits is 0x6EF36200. The signed
		// cast of the multiplier does not change those low bits. The object is never read, so a
		// null reference gives 0 instead of a fault.
		emit_binop_imm (cfg, OP_SHR_UN_IMM, t, args [0]->dreg, HASH_SHIFT)->type = STACK_PTR;
		OrvaInst *ins = emit_binop_imm (cfg, OP_MUL_IMM, orva_alloc_ireg (cfg), t, (gint32) HASH_MULTIPLIER);
		ins->type = STACK_I4;
		return ins;
	}
	// The base constructor has no work to do. A no-op is returned because NULL would bring the
	// call back.
	if (!strcmp (name, ".ctor"))
		return emit_unop (cfg, OP_NOP, -1, -1);
	return NULL;
}

static OrvaInst *
array_intrinsic (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args)
{
	const char *name = cmethod->name;
	gboolean get = !strcmp (name, "GetGenericValueImpl");
	/* (array, index, ref value): the array is the receiver of the instance method. */
	if ((get || !strcmp (name, "SetGenericValueImpl")) && fsig->param_count + (fsig->hasthis ? 1 : 0) == 3) {
		// The value is the last parameter whether or not the array is counted in the signature, so
		// this index suits both forms.
		OrvaType *ptype = fsig->params [fsig->param_count - 1];
		OrvaClass *eclass = orva_class_from_orva_type (ptype);
		OrvaType *etype = &eclass->byval_arg;
		OrvaInst *addr = mini_emit_ldelema_1_ins (cfg, eclass, args [0], args [1], FALSE);
		// Get copies from the element to the caller's location and Set goes the other way; one
		// load and one store serve both.
		int from = get ? addr->dreg : args [2]->dreg;
		int to = get ? args [2]->dreg : addr->dreg;
		OrvaInst *load = inst_new (cfg, orva_type_to_load_membase (cfg, etype));
		load->sreg1 = from;
		load->inst_offset = 0;
		type_to_eval_stack_type (cfg, etype, load);
		load->dreg = orva_alloc_dreg (cfg, (OrvaStackType) load->type);
		// A value type has no fixed size, so the load needs the class to know how much to copy.
		if (load->opcode == OP_LOADV_MEMBASE)
			load->klass = eclass;
		inst_append (cfg->cbb, load);
		OrvaInst *store = emit_store_membase (cfg, orva_type_to_store_membase (cfg, etype), to, 0, load->dreg);
		store->klass = eclass;
		if (!get && cfg->gen_write_barriers && mini_type_is_reference (cfg, ptype))
			emit_write_barrier (cfg, addr, load);
		return store;
	}
	gboolean length = !strcmp (name, "GetLength");
	// Only a constant dimension 0 is handled: its bounds are the first entry, reachable without
	// scaling an index or checking it against the rank.
	if ((length || !strcmp (name, "GetLowerBound")) && args [1]->opcode == OP_ICONST && args [1]->inst_c0 == 0) {
		OrvaBasicBlock *end = block_new (cfg);
		OrvaBasicBlock *single = block_new (cfg);
		int result = orva_alloc_ireg (cfg);
		int bounds = orva_alloc_ireg_mp (cfg);
		emit_null_check (cfg, args [0]);
		OrvaInst *b = emit_load_membase (cfg, OP_LOAD_MEMBASE, bounds, args [0]->dreg, OFF_ARRAY_BOUNDS);
		b->flags |= INST_FLAG_MAY_FAULT;
		b->type = STACK_MP;
		// An array without a bounds record keeps its only length in max_length, and its lower
		// bound needs no load at all.
		emit_binop_imm (cfg, OP_COMPARE_IMM, -1, bounds, 0);
		emit_branch_block (cfg, OP_INT_BEQ, single);
		emit_load_membase (cfg, OP_LOADI4_MEMBASE, result, bounds,
		        length ? offsetof (OrvaArrayBounds, length) : offsetof (OrvaArrayBounds, lower_bound))
		        ->type = STACK_I4;
		emit_branch_block (cfg, OP_BR, end);
		block_start (cfg, single);
		if (length)
			emit_load_membase (cfg, OP_LOADI4_MEMBASE, result, args [0]->dreg, OFF_ARRAY_MAX_LENGTH)->type = STACK_I4;
		else
			emit_unop (cfg, OP_ICONST, result, -1)->type = STACK_I4;
		block_start (cfg, end);
		// Both arms write the same register, so this move onto itself merely gives the caller one
		// instruction, in the joining block, that stands for the result.
		OrvaInst *ins = emit_unop (cfg, OP_MOVE, result, result);
		ins->type = STACK_I4;
		return ins;
	}
	if (!strcmp (name, "get_Rank")) {
		emit_null_check (cfg, args [0]);
		int vt = orva_alloc_preg (cfg);
		emit_vtable_load (cfg, vt, args [0]);
		// The rank is a property of the array's class, so it is read from the vtable as an
		// unsigned byte.
		OrvaInst *ins = emit_load_membase (cfg, OP_LOADU1_MEMBASE, orva_alloc_ireg (cfg), vt, offsetof (OrvaVTable, rank));
		ins->type = STACK_I4;
		return ins;
	}
	if (!strcmp (name, "get_Length")) {
		emit_null_check (cfg, args [0]);
		OrvaInst *ins = emit_load_membase (cfg, OP_LOADI4_MEMBASE, orva_alloc_ireg (cfg), args [0]->dreg, OFF_ARRAY_MAX_LENGTH);
		ins->flags |= INST_FLAG_MAY_FAULT;
		ins->type = STACK_I4;
		return ins;
	}
	return NULL;
}

static OrvaInst *
monitor_call (OrvaCompile *cfg, int patch_type, OrvaInst *obj)
{
	// The signature must have been set up before the first monitor call is compiled.
	orvaeg_assert (helper_sig_monitor_enter_exit_trampoline);
	OrvaCallInst *call = emit_patch_call (cfg, patch_type, NULL, helper_sig_monitor_enter_exit_trampoline, NULL);
	// The object travels in EAX instead of as an ordinary argument, so the trampoline and this
	// line must agree on the register.
	orva_call_inst_add_outarg_reg (cfg, call, obj->dreg, X86_EAX, 0);
	return &call->inst;
}

static OrvaInst *
monitor_intrinsic (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args)
{
	const char *name = cmethod->name;
	if (!strcmp (name, "Enter") && fsig->param_count == 2) {
		OrvaMethod *root = cfg->method;
		// The fast path contains a call of Enter itself; replacing that one as well would make it
		// call itself.
		if (root->wrapper_type == ORVA_WRAPPER_UNKNOWN && !strcmp (root->name, "FastMonitorEnterV4"))
			return NULL;
		OrvaMethod *fast = orva_monitor_get_fast_path (cmethod);
		if (!fast)
			return NULL;
		// The arguments pass through unchanged, so the fast path has to accept the same list as
		// the method it replaces.
		return &orva_emit_method_call_full (cfg, fast, orva_method_signature (fast), FALSE, args, NULL, NULL, NULL)->inst;
	}
	if (!strcmp (name, "Enter") && fsig->param_count == 1)
		return monitor_call (cfg, ORVA_PATCH_INFO_MONITOR_ENTER, args [0]);
	if (!strcmp (name, "Exit"))
		return monitor_call (cfg, ORVA_PATCH_INFO_MONITOR_EXIT, args [0]);
	return NULL;
}

static int
element_type_of (OrvaType *type)
{
	return type->type;
}

/* The location argument's element type: a by-reference parameter names the location's type. */
static OrvaInst *
atomic_op (OrvaCompile *cfg, int opcode, OrvaInst *addr, int value_reg, gboolean ref_result)
{
	OrvaInst *ins = inst_new (cfg, opcode);
	// A reference result gets a reference register and the object stack type, so it is tracked as
	// an object and not as a plain integer.
	ins->dreg = ref_result ? orva_alloc_ireg_ref (cfg) : orva_alloc_ireg (cfg);
	ins->inst_basereg = addr->dreg;
	ins->inst_offset = 0;
	ins->sreg2 = value_reg;
	ins->type = ref_result ? STACK_OBJ : STACK_I4;
	inst_append (cfg->cbb, ins);
	return ins;
}

// When stop is set the answer is final, even a NULL, and no later recogniser is tried. A 64-bit
// Increment leaves it clear and moves on, while any Exchange sets it.
static OrvaInst *
interlocked_intrinsic (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args, gboolean *stop)
{
	const char *name = cmethod->name;
	// The -1 equals no element type, so a method without parameters is turned down by the type
	// tests below.
	int et = fsig->param_count > 0 ? element_type_of (fsig->params [0]) : -1;
	*stop = FALSE;
	OrvaInst *ins = NULL;
	if (!strcmp (name, "Increment") || !strcmp (name, "Decrement") || !strcmp (name, "Add")) {
		if (et != ORVA_TYPE_I4)
			return NULL;
		cfg->has_atomic_add_i4 = 1;
		if (!orva_arch_opcode_supported (OP_ATOMIC_ADD_I4)) {
			*stop = TRUE;
			return NULL;
		}
		int value_reg;
		// Only three names reach this point, so the first letter tells them apart. Increment and
		// Decrement become additions of 1 and -1.
		if (name [0] == 'A') {
			value_reg = args [1]->dreg;
		} else {
			OrvaInst *k = emit_iconst (cfg, name [0] == 'I' ? 1 : -1);
			value_reg = k->dreg;
		}
		return atomic_op (cfg, OP_ATOMIC_ADD_I4, args [0], value_reg, FALSE);
	}
	if (!strcmp (name, "Exchange")) {
		*stop = TRUE;
		// Native integers and references are pointer-sized, and the 32-bit exchange serves them as
		// well as int.
		if (et != ORVA_TYPE_I4 && et != ORVA_TYPE_I && et != ORVA_TYPE_OBJECT)
			return NULL;
		cfg->has_atomic_exchange_i4 = 1;
		if (!orva_arch_opcode_supported (OP_ATOMIC_EXCHANGE_I4))
			return NULL;
		ins = atomic_op (cfg, OP_ATOMIC_EXCHANGE_I4, args [0], args [1]->dreg, et == ORVA_TYPE_OBJECT);
		if (et == ORVA_TYPE_OBJECT && cfg->gen_write_barriers)
			emit_write_barrier (cfg, args [0], args [1]);
		return ins;
	}
	if (!strcmp (name, "CompareExchange") && fsig->param_count == 3) {
		// The type is taken from the new value, not from the location, and any reference type is
		// accepted here, whereas Exchange looks for object alone.
		OrvaType *vt = fsig->params [1];
		gboolean is_ref = mini_type_is_reference (cfg, vt);
		if (vt->type != ORVA_TYPE_I4 && vt->type != ORVA_TYPE_I && !is_ref)
			return NULL;
		if (!orva_arch_opcode_supported (OP_ATOMIC_CAS_I4)) {
			*stop = TRUE;
			return NULL;
		}
		ins = inst_new (cfg, OP_ATOMIC_CAS_I4);
		ins->dreg = is_ref ? orva_alloc_ireg_ref (cfg) : orva_alloc_ireg (cfg);
		// The operands are the location, the new value and the comparand, in the order of the
		// managed parameters.
		ins->sreg1 = args [0]->dreg;
		ins->sreg2 = args [1]->dreg;
		ins->sreg3 = args [2]->dreg;
		ins->type = is_ref ? STACK_OBJ : STACK_I4;
		inst_append (cfg->cbb, ins);
		cfg->has_atomic_cas_i4 = 1;
		// The barrier follows whether or not the swap took place, since no branch tests the
		// outcome.
		if (is_ref && cfg->gen_write_barriers)
			emit_write_barrier (cfg, args [0], args [1]);
		return ins;
	}
	if (!strcmp (name, "MemoryBarrier"))
		return emit_memory_barrier (cfg);
	return NULL;
}

static OrvaInst *
debugger_intrinsic (OrvaCompile *cfg, OrvaMethod *cmethod)
{
	if (!strcmp (cmethod->klass->name, "Debugger") && !strcmp (cmethod->name, "Break")) {
		// Policy 0 calls the debugger agent, or falls back to the ordinary call if that helper is
		// not registered. The other policies end in a no-op, so the break disappears; 2 and
		// unknown values also log a warning.
		switch (break_policy_func (cfg->method)) {
		case 0:
			if (orva_find_jit_icall_by_addr ((gconstpointer) orva_debugger_agent_user_break))
				return &orva_emit_jit_icall (cfg, (gconstpointer) orva_debugger_agent_user_break, NULL)->inst;
			return NULL;
		case 1:
			break;
		case 2:
			orvaeg_warning ("kdx no longer supported");
			break;
		default:
			orvaeg_warning ("Incorrect value returned from break policy callback");
			break;
		}
		return emit_unop (cfg, OP_NOP, -1, -1);
	}
	if (!strcmp (cmethod->klass->name, "Environment") && !strcmp (cmethod->name, "get_IsRunningOnWindows"))
		return emit_iconst (cfg, 0);
	return NULL;
}

// The order matters: the first recogniser to answer wins, and the back end comes last. Its NULL is
// the one that leads to the ordinary call.
static OrvaInst *
later_recognisers (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args)
{
	if (cfg->opt & ORVA_OPT_SIMD) {
		OrvaInst *ins = orva_emit_simd_intrinsics (cfg, cmethod, fsig, args);
		if (ins)
			return ins;
	}
	OrvaInst *ins = orva_emit_native_types_intrinsics (cfg, cmethod, fsig, args);
	if (ins)
		return ins;
	return orva_arch_emit_inst_for_method (cfg, cmethod, fsig, args);
}

extern "C" OrvaInst *
mini_emit_inst_for_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args)
{
	OrvaClass *klass = cmethod->klass;
	if (!runtime_helpers_class)
		runtime_helpers_class = orva_class_from_name (orva_defaults.corlib, "System.Runtime.CompilerServices", "RuntimeHelpers");

	if (klass == orva_defaults.string_class)
		return string_intrinsic (cfg, cmethod, args);
	if (klass == orva_defaults.object_class)
		return object_intrinsic (cfg, cmethod, args);
	if (klass == orva_defaults.array_class)
		return array_intrinsic (cfg, cmethod, fsig, args);
	if (runtime_helpers_class && klass == runtime_helpers_class) {
		// The same offset that the character access uses, so pointer code over strings and
		// get_Chars agree.
		if (!strcmp (cmethod->name, "get_OffsetToStringData"))
			return emit_iconst (cfg, OFF_STRING_CHARS);
		return NULL;
	}
	OrvaInst *ins = NULL;
	if (klass == orva_defaults.thread_class) {
		if (!strcmp (cmethod->name, "SpinWait_nop"))
			ins = emit_unop (cfg, OP_RELAXED_NOP, -1, -1);
		else if (!strcmp (cmethod->name, "MemoryBarrier"))
			ins = emit_memory_barrier (cfg);
	} else if (klass == orva_defaults.monitor_class) {
		ins = monitor_intrinsic (cfg, cmethod, fsig, args);
	} else if (klass->image == orva_defaults.corlib && !strcmp (klass->name_space, "System.Threading") &&
	        !strcmp (klass->name, "Interlocked")) {
		// Left unset here because interlocked_intrinsic writes it before any of its returns.
		gboolean stop;
		ins = interlocked_intrinsic (cfg, cmethod, fsig, args, &stop);
		if (stop)
			return ins;
	} else if (klass->image == orva_defaults.corlib &&
	        (!strcmp (klass->name, "Debugger") || !strcmp (klass->name, "Environment"))) {
		ins = debugger_intrinsic (cfg, cmethod);
	}
	if (ins)
		return ins;
	return later_recognisers (cfg, cmethod, fsig, args);
}
