/*
 * method-to-ir-callemit.cpp: the builders of call instructions. Every call the translator puts
 * into the IR is made here: managed calls (direct, through a vtable slot, through the IMT, or
 * through a delegate's invoke stub), native and helper calls, indirect calls, and calls whose
 * target is a patch record. The back end lowers the arguments; the builders choose the call
 * opcode, place the result and add the dispatch.
 */
#include <stddef.h>
#include <string.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/native-types.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/driver/compile-driver.h"
#include "metadata/marshal/marshal.h"
#include "metadata/runtime/imt.h"
#include "metadata/types/class-setup.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/loader/attributes.h"

extern "C" {
/* Type system: the IMT switch. */
extern gboolean orva_use_imt;
}

enum {
	// Number of pointer-sized IMT entries lying directly below the vtable address; the interface
	// dispatch subtracts it to get a negative offset.
	IMT_SIZE = 19,
	PROFILE_ENTER_LEAVE = 1 << 12,
};

/* The type a return type is shared as: type variables of shared code are references. */
static OrvaType *
basic_type_from_generic (OrvaCompile *cfg, OrvaType *type)
{
	// Outside shared code a type variable is returned unchanged, and ret_type_to_call_family then
	// treats it as a value type.
	if (!type->byref && cfg->generic_sharing_context &&
	        (type->type == ORVA_TYPE_VAR || type->type == ORVA_TYPE_MVAR))
		return &orva_defaults.object_class->byval_arg;
	return type;
}

/* Enumerations reduced to their base type, native-size structs to their primitive. */
static OrvaType *
replace_type (OrvaType *type)
{
	type = mini_native_type_replace_type (type);
	if (type->byref)
		return type;
	if (type->type == ORVA_TYPE_VALUETYPE && type->data.klass->enumtype)
		return orva_class_enum_basetype (type->data.klass);
	// An enumeration declared inside a generic class arrives as a generic instance, so its flag
	// has to be read from the container class.
	if (type->type == ORVA_TYPE_GENERICINST && type->data.generic_class->container_class->enumtype)
		return orva_class_enum_basetype (type->data.generic_class->container_class);
	return type;
}

/* A value type other than a primitive: its result lives in a local of the caller. */
static bool
type_is_vtype (OrvaType *type)
{
	// Reducing first keeps enumerations and structs that shrink to a primitive out of the
	// value-type path, since their results come back in registers.
	type = replace_type (type);
	if (type->byref)
		return false;
	switch (type->type) {
	case ORVA_TYPE_VALUETYPE:
	case ORVA_TYPE_TYPEDBYREF:
		return true;
	case ORVA_TYPE_GENERICINST:
		return type->data.generic_class->container_class->valuetype;
	default:
		return false;
	}
}

/* The first opcode of the call family of a return type (direct form; +1 _REG, +2 _MEMBASE). */
static int
ret_type_to_call_family (OrvaCompile *cfg, OrvaType *type)
{
	// A returned reference is an address whatever it points to, so even a byref to a 64-bit
	// integer or a struct uses the plain family.
	if (type->byref)
		return OP_CALL;
	// Each turn either returns or swaps type for a simpler one: a generic struct becomes its
	// container's type, which is VALUETYPE and gives OP_VCALL.
	for (;;) {
		type = replace_type (basic_type_from_generic (cfg, type));
		switch (type->type) {
		case ORVA_TYPE_VOID:
			return OP_VOIDCALL;
		case ORVA_TYPE_BOOLEAN:
		case ORVA_TYPE_CHAR:
		case ORVA_TYPE_I1:
		case ORVA_TYPE_U1:
		case ORVA_TYPE_I2:
		case ORVA_TYPE_U2:
		case ORVA_TYPE_I4:
		case ORVA_TYPE_U4:
		case ORVA_TYPE_I:
		case ORVA_TYPE_U:
		case ORVA_TYPE_PTR:
		case ORVA_TYPE_FNPTR:
		case ORVA_TYPE_CLASS:
		case ORVA_TYPE_STRING:
		case ORVA_TYPE_OBJECT:
		case ORVA_TYPE_SZARRAY:
		case ORVA_TYPE_ARRAY:
			return OP_CALL;
		case ORVA_TYPE_I8:
		case ORVA_TYPE_U8:
			return OP_LCALL;
		case ORVA_TYPE_R4:
		case ORVA_TYPE_R8:
			return OP_FCALL;
		case ORVA_TYPE_VALUETYPE:
			if (type->data.klass->enumtype) {
				type = orva_class_enum_basetype (type->data.klass);
				continue;
			}
			return OP_VCALL;
		case ORVA_TYPE_TYPEDBYREF:
		case ORVA_TYPE_VAR:
		case ORVA_TYPE_MVAR:
			return OP_VCALL;
		case ORVA_TYPE_GENERICINST:
			type = &type->data.generic_class->container_class->byval_arg;
			continue;
		default:
			orvaeg_error ("unknown type 0x%02x in ret_type_to_call_opcode", type->type);
		}
	}
}

// Builds the call without appending it to the block, so that callers can still set the target,
// receiver and dispatch before they place it. Loads and argument set-up emitted in here therefore
// come ahead of the call instruction.
extern "C" OrvaCallInst *
orva_emit_call_args (OrvaCompile *cfg, OrvaMethodSignature *sig, OrvaInst **args, gboolean calli,
        gboolean virtual_, gboolean tail, gboolean rgctx, gboolean unbox_trampoline)
{
	OrvaCallInst *call = (OrvaCallInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaCallInst));
	OrvaType *ret = replace_type (basic_type_from_generic (cfg, sig->ret));
	// Control does not come back after a tail call, so the leave hook has to be reported before
	// it.
	if (tail) {
		emit_instrumentation_call (cfg, (gconstpointer) orva_profiler_method_leave);
		call->inst.opcode = OP_TAILCALL;
	} else {
		// The three forms of a family are consecutive opcodes, so a virtual call returning an int
		// is OP_CALL + 2, which is OP_CALL_MEMBASE. When calli and virtual_ are both set, calli
		// wins.
		int family = ret_type_to_call_family (cfg, sig->ret);
		call->inst.opcode = family + (calli ? 1 : virtual_ ? 2 :
		                                                     0);
	}
	// Register 0 would be a real operand, so unused operands must be -1 rather than the zero left
	// by the allocation.
	call->inst.dreg = call->inst.sreg1 = call->inst.sreg2 = call->inst.sreg3 = -1;
	call->inst.cil_code = cfg->ip;
	call->args = args;
	call->signature = sig;
	call->has_rgctx_arg = rgctx ? 1 : 0;
	type_to_eval_stack_type (cfg, ret, &call->inst);

	bool vtype = type_is_vtype (ret);
	// A tail call hands on the return address this method itself was given, because a local of
	// this frame would be gone when the callee writes its result. It gets no dreg, as nothing here
	// reads the result.
	if (tail) {
		if (vtype)
			call->vret_addr_ins = cfg->vret_addr;
	} else if (vtype) {
		OrvaInst *var = orva_compile_create_var (cfg, sig->ret, OP_LOCAL);
		/* A pinvoke result arrives in its native layout. */
		if (sig->pinvoke)
			var->backend.pc_offset = 1;
		// Stands for the address of the result local. It is appended now, before the call, and
		// linked to both the local and the call so that lowering can tell where the result goes.
		OrvaInst *loada = inst_new (cfg, OP_OUTARG_VTRETADDR);
		loada->dreg = orva_alloc_preg (cfg);
		loada->type = STACK_PTR;
		loada->inst_p0 = var;
		loada->inst_p1 = call;
		inst_append (cfg->cbb, loada);
		call->inst.dreg = var->dreg;
		call->vret_addr_ins = loada;
	} else if (call->inst.type != STACK_INV) {
		// Reached only for results that live in a register. A call without a result has type
		// STACK_INV and keeps dreg at -1.
		call->inst.dreg = orva_alloc_dreg (cfg, (OrvaStackType) call->inst.type);
	}
	call->needs_unbox_tramp = unbox_trampoline ? 1 : 0;

	// The fields set above must be complete by now, because the back end lowers the arguments from
	// this record. stack_size is read only afterwards, and the frame keeps the largest: calls
	// needing 12, 28 and 8 bytes leave param_area_size at 28.
	orva_arch_emit_call (cfg, call);
	if ((gint32) call->stack_size > cfg->arch.param_area_size)
		cfg->arch.param_area_size = (gint32) call->stack_size;
	cfg->flags |= ORVA_CFG_HAS_CALLS;
	return call;
}

/* Null check before a vtable load or a delegate call: explicit only when asked for, else the
 * load itself faults. */
static void
emit_plain_null_check (OrvaCompile *cfg, int vreg)
{
	if (!cfg->explicit_null_checks)
		return;
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, vreg, 0);
	emit_cond_exc (cfg, OP_COND_EXC_EQ, "NullReferenceException");
}

/* A move of the generic-context argument into a fresh vreg, bound to EDX after the call. */
static int
emit_rgctx_move (OrvaCompile *cfg, OrvaInst *rgctx_arg)
{
	// Returns -1 when there is no context argument, which bind_rgctx_arg takes as nothing to bind.
	// Copying into a fresh vreg leaves the original one free for other uses, since only the copy
	// is tied to EDX.
	if (!rgctx_arg)
		return -1;
	int reg = orva_alloc_preg (cfg);
	emit_unop (cfg, OP_MOVE, reg, rgctx_arg->dreg)->type = STACK_PTR;
	return reg;
}

static void
bind_rgctx_arg (OrvaCompile *cfg, OrvaCallInst *call, int rgctx_reg)
{
	if (rgctx_reg == -1)
		return;
	// EDX is also the register of the IMT argument, so one call has room for only one of the two.
	orva_call_inst_add_outarg_reg (cfg, call, rgctx_reg, X86_EDX, 0);
	cfg->uses_rgctx_reg = 1;
	call->has_rgctx_arg = 1;
}

// Loads the method identity that the IMT code uses to tell apart methods sharing a slot, and ties
// it to EDX. The value comes from imt_arg if given, else from the method pointer; method may be
// null only when imt_arg is present. The load is appended at once, so this must run before the
// call itself is appended.
extern "C" void
emit_imt_argument (OrvaCompile *cfg, OrvaCallInst *call, OrvaMethod *method, OrvaInst *imt_arg)
{
	int reg = orva_alloc_preg (cfg);
	OrvaInst *ins;
	if (imt_arg) {
		ins = inst_new (cfg, OP_MOVE);
		ins->sreg1 = imt_arg->dreg;
	} else if (cfg->compile_aot) {
		OrvaInst *got = orva_get_got_var (cfg);
		OrvaInst *patch = inst_new (cfg, OP_PATCH_INFO);
		patch->inst_p0 = method;
		patch->inst_c1 = ORVA_PATCH_INFO_METHODCONST;
		ins = inst_new (cfg, OP_GOT_ENTRY);
		ins->sreg1 = got->dreg;
		ins->inst_p1 = patch;
		ins->type = STACK_PTR;
	} else {
		ins = inst_new (cfg, OP_ICONST);
		ins->inst_p0 = method;
	}
	ins->dreg = reg;
	ins->type = STACK_PTR;
	inst_append (cfg->cbb, ins);
	orva_call_inst_add_outarg_reg (cfg, call, reg, X86_EDX, 0);
}

static bool
is_string_ctor (OrvaMethod *method)
{
	return method->string_ctor;
}

// Builds a managed call and picks its dispatch. A null this_ins means a direct call even to a
// virtual method, with any receiver sitting in args alone; a non-null one starts as the _MEMBASE
// form and is turned back into a direct call if no override is possible. A null sig means the
// method's own signature.
extern "C" OrvaCallInst *
orva_emit_method_call_full (OrvaCompile *cfg, OrvaMethod *method, OrvaMethodSignature *sig, gboolean tail,
        OrvaInst **args, OrvaInst *this_ins, OrvaInst *imt_arg, OrvaInst *rgctx_arg)
{
	if (!sig)
		sig = orva_method_signature (method);
	// The copy is made before the arguments are lowered, while the binding to EDX waits until the
	// call has been built.
	int rgctx_reg = emit_rgctx_move (cfg, rgctx_arg);
	if (is_string_ctor (method)) {
		/* The constructor's call yields the new string. */
		gsize size = sizeof (OrvaMethodSignature) + sig->param_count * sizeof (OrvaType *);
		// The signature belongs to the method and is used elsewhere, so the changed return type
		// goes into a private copy. The size includes the trailing params array, and the mempool
		// keeps the copy alive as long as the call that points to it.
		OrvaMethodSignature *copy = (OrvaMethodSignature *) orva_mempool_alloc (cfg->mempool, size);
		memcpy (copy, sig, size);
		copy->ret = &orva_defaults.string_class->byval_arg;
		sig = copy;
	}
	OrvaClass *klass = method->klass;
	bool is_interface = (klass->flags & TYPE_ATTRIBUTE_INTERFACE) != 0;
	// A method of Object or of an interface can end up in a value type's implementation, whose
	// receiver arrives boxed while its code expects the address of the bare value.
	gboolean unbox = klass == orva_defaults.object_class || is_interface;

	OrvaCallInst *call = orva_emit_call_args (cfg, sig, args, FALSE, this_ins != NULL, tail,
	        rgctx_arg != NULL, unbox);
	call->method = method;
	call->inst.flags |= INST_FLAG_HAS_METHOD;
	call->inst.inst_i0 = this_ins;
	call->is_tail_call = tail ? 1 : 0;

	if (this_ins) {
		int this_reg = this_ins->dreg;
		if (klass->parent && klass->parent == orva_defaults.multicastdelegate_class &&
		        !strcmp (method->name, "Invoke")) {
			/* The delegate's invoke stub; the delegate stays live across the call. */
			emit_plain_null_check (cfg, this_reg);
			// The call goes through the code pointer stored in the delegate object, so the
			// _MEMBASE form uses the delegate as its base and no vtable is loaded.
			call->inst.sreg1 = this_reg;
			call->inst.inst_offset = (gint32) offsetof (OrvaDelegate, invoke_impl);
			inst_append (cfg->cbb, &call->inst);
			emit_unop (cfg, OP_DUMMY_USE, -1, args [0]->dreg);
			return call;
		}
		bool is_final = (method->flags & METHOD_ATTRIBUTE_FINAL) || (klass->flags & TYPE_ATTRIBUTE_SEALED);
		// No override can exist for a non-virtual method, a final one or one of a sealed class, so
		// the target is known. A direct call does not touch the receiver, which is why the null
		// check has to be emitted separately.
		if (!(method->flags & METHOD_ATTRIBUTE_VIRTUAL) || is_final) {
			if (!is_string_ctor (method))
				emit_check_this (cfg, this_reg);
			switch (call->inst.opcode) {
			case OP_VOIDCALL_MEMBASE:
			case OP_CALL_MEMBASE:
			case OP_FCALL_MEMBASE:
			case OP_LCALL_MEMBASE:
			case OP_VCALL_MEMBASE:
				// Undoes the + 2 that orva_emit_call_args added because this_ins was given:
				// OP_LCALL_MEMBASE becomes OP_LCALL again.
				call->inst.opcode -= 2;
				break;
			case OP_TAILCALL:
				/* A tail call has one form whatever the dispatch. */
				break;
			default:
				orvaeg_assert_not_reached ();
			}
		} else {
			int vtable_reg = orva_alloc_preg (cfg);
			emit_plain_null_check (cfg, this_reg);
			OrvaInst *load = emit_load_membase (cfg, OP_LOAD_MEMBASE, vtable_reg, this_reg,
			        (gint32) offsetof (OrvaObject, vtable));
			// This load doubles as the null check, so it must be marked as able to fault even if
			// its result were not needed.
			load->flags |= INST_FLAG_MAY_FAULT;
			load->type = STACK_PTR;
			int slot_reg;
			gint32 slot_offset;
			if (is_interface) {
				if (orva_use_imt) {
					// Several interface methods may hash to one IMT slot, so the wanted method
					// always travels with the call.
					emit_imt_argument (cfg, call, method, imt_arg);
					slot_reg = vtable_reg;
					// The IMT lies below the vtable address, so offsets are negative: with 4-byte
					// pointers slot 0 is at -76 and slot 18 at -4.
					slot_offset = (orva_method_get_imt_slot (method) - IMT_SIZE) * (gint32) sizeof (gpointer);
				} else {
					slot_reg = orva_alloc_preg (cfg);
					// The interface id is not a constant in code compiled ahead of time, so a
					// patched value is added to the vtable address at run time instead of being
					// folded into the offset.
					if (cfg->compile_aot) {
						OrvaInst *iid = emit_runtime_const (cfg, ORVA_PATCH_INFO_ADJUSTED_IID, klass, STACK_PTR);
						int sum = orva_alloc_preg (cfg);
						emit_binop (cfg, OP_INT_ADD, sum, vtable_reg, iid->dreg);
						emit_load_membase (cfg, OP_LOAD_MEMBASE, slot_reg, sum, 0)->type = STACK_PTR;
					} else {
						// Without the IMT, a table below the vtable address is indexed by
						// interface id: with 4-byte pointers id 0 is read at -4 and id 2 at -12.
						// The loaded pointer is the base for the interface's own methods.
						emit_load_membase (cfg, OP_LOAD_MEMBASE, slot_reg, vtable_reg,
						        -(gint32) sizeof (gpointer) * ((gint32) klass->interface_id + 1))
						        ->type = STACK_PTR;
					}
					slot_offset = (gint32) sizeof (gpointer) * orva_method_get_vtable_index (method);
				}
			} else {
				slot_reg = vtable_reg;
				slot_offset = (gint32) offsetof (OrvaVTable, vtable) +
				        (gint32) sizeof (gpointer) * orva_method_get_vtable_index (method);
				// On a class method an IMT argument only makes sense for a generic virtual method,
				// where one vtable slot serves every instantiation and the argument says which is
				// wanted.
				if (imt_arg) {
					orvaeg_assert (orva_method_signature (method)->generic_param_count);
					emit_imt_argument (cfg, call, method, imt_arg);
				}
			}
			call->inst.sreg1 = slot_reg;
			call->inst.inst_offset = slot_offset;
			call->is_virtual = 1;
		}
	}
	inst_append (cfg->cbb, &call->inst);
	bind_rgctx_arg (cfg, call, rgctx_reg);
	return call;
}

extern "C" OrvaCallInst *
orva_emit_method_call (OrvaCompile *cfg, OrvaMethod *method, OrvaInst **args, OrvaInst *this_ins)
{
	return orva_emit_method_call_full (cfg, method, orva_method_signature (method), FALSE, args, this_ins, NULL, NULL);
}

extern "C" OrvaCallInst *
orva_emit_native_call (OrvaCompile *cfg, gconstpointer func, OrvaMethodSignature *sig, OrvaInst **args)
{
	orvaeg_assert (sig);
	OrvaCallInst *call = orva_emit_call_args (cfg, sig, args, FALSE, FALSE, FALSE, FALSE, FALSE);
	call->target = (gpointer) func;
	inst_append (cfg->cbb, &call->inst);
	return call;
}

// The function must have been registered as a JIT icall, because its signature is found by
// address. The call goes to the wrapper of the icall rather than to func itself.
extern "C" OrvaCallInst *
orva_emit_jit_icall (OrvaCompile *cfg, gconstpointer func, OrvaInst **args)
{
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (func);
	orvaeg_assert (info);
	OrvaMethodSignature *sig = info->sig;
	orvaeg_assert (sig);
	return orva_emit_native_call (cfg, orva_icall_get_wrapper (info), sig, args);
}

// The stack pointer check applies only while compiling the managed-to-native wrapper of a pinvoke,
// and only if the option is on; other wrapper kinds fail the subtype test.
static bool
wants_pinvoke_stack_check (OrvaCompile *cfg)
{
	if (!cfg->check_pinvoke_callconv || !cfg->method || cfg->method->wrapper_type != ORVA_WRAPPER_MANAGED_TO_NATIVE)
		return false;
	guint32 *info = (guint32 *) orva_marshal_get_wrapper_info (cfg->method);
	return info && info [0] == WRAPPER_SUBTYPE_PINVOKE;
}

extern "C" OrvaCallInst *
orva_emit_calli (OrvaCompile *cfg, OrvaMethodSignature *sig, OrvaInst **args, OrvaInst *addr,
        OrvaInst *imt_arg, OrvaInst *rgctx_arg)
{
	bool check_sp = wants_pinvoke_stack_check (cfg);
	int rgctx_reg = emit_rgctx_move (cfg, rgctx_arg);
	if (check_sp) {
		// One variable serves all checked calls of the method, as it is written anew before each
		// of them.
		if (!cfg->orig_sp_var)
			cfg->orig_sp_var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
		emit_unop (cfg, OP_GET_SP, cfg->orig_sp_var->dreg, -1);
	}
	OrvaCallInst *call = orva_emit_call_args (cfg, sig, args, TRUE, FALSE, FALSE, rgctx_arg != NULL, FALSE);
	call->inst.sreg1 = addr->dreg;
	// No method is passed, which is allowed because a given imt_arg is used in its place.
	if (imt_arg)
		emit_imt_argument (cfg, call, NULL, imt_arg);
	inst_append (cfg->cbb, &call->inst);
	if (check_sp) {
		/* A callee of the wrong convention leaves the stack pointer moved: restore it and
		 * raise. */
		int sp_reg = orva_alloc_preg (cfg);
		// The moved value is read before it is overwritten. If the saved pointer was 1000 and the
		// callee left 1008, the pointer goes back to 1000 first, and then 1000 against 1008 raises
		// the exception on a correct stack.
		emit_unop (cfg, OP_GET_SP, sp_reg, -1);
		emit_unop (cfg, OP_SET_SP, -1, cfg->orig_sp_var->dreg);
		emit_binop (cfg, OP_COMPARE, -1, cfg->orig_sp_var->dreg, sp_reg);
		emit_cond_exc (cfg, OP_COND_EXC_NE_UN, "ExecutionEngineException");
	}
	bind_rgctx_arg (cfg, call, rgctx_reg);
	return call;
}

extern "C" OrvaCallInst *
emit_patch_call (OrvaCompile *cfg, int patch_type, gconstpointer data, OrvaMethodSignature *sig, OrvaInst **args)
{
	OrvaJumpInfo *ji = (OrvaJumpInfo *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfo));
	ji->ip.i = 0;
	ji->type = (OrvaJumpInfoType) patch_type;
	ji->data.target = data;
	if (!cfg->abs_patches)
		cfg->abs_patches = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	// The record's own address serves as the call target, and the table is keyed by that address
	// so that the target can be recognised as a patch and resolved later. The record must
	// therefore outlive this function, hence the mempool.
	orvaeg_g_hash_table_insert (cfg->abs_patches, ji, ji);
	OrvaCallInst *call = orva_emit_native_call (cfg, ji, sig, args);
	call->target_is_patch = 1;
	return call;
}

extern "C" void
emit_instrumentation_call (OrvaCompile *cfg, gconstpointer hook)
{
	/* Inlined bodies are never instrumented. */
	if (cfg->inlined_method || (cfg->current_method && cfg->current_method != cfg->method))
		return;
	// Must come before the icall is built, so that without enter and leave profiling nothing is
	// added to the IR.
	if (!(cfg->prof_options & PROFILE_ENTER_LEAVE))
		return;
	OrvaInst *arg = emit_runtime_const (cfg, ORVA_PATCH_INFO_METHODCONST, cfg->method, STACK_PTR);
	OrvaInst **args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
	args [0] = arg;
	orva_emit_jit_icall (cfg, hook, args);
}
