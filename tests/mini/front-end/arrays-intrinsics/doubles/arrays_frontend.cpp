// Services of other front-end parts and JIT helpers. The front-end ones are weak: once their
// owners' files are in the library, the real ones take over.
#include <stdlib.h>

#include "mini/driver/compile-driver.h"
#include "mini/ir/jump-info.h"
#include "mini/x86/x86-call-conv.h"
#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/arrays-intrinsics/doubles/arrays_doubles.h"

// The tests count what reaches these doubles, so they stand in for the front end's own
// functions (the link allows the second definition); the fuzz build keeps the real ones.
#ifdef ORVA_TRANSLATOR_FUZZ
#define WEAK extern "C" __attribute__ ((weak))
#else
#define WEAK extern "C"
#endif

// Lets a translation run through its emit helpers without real code for copies, clears, barriers
// or casts. Several doubles raise a counter in the shared ArraysWorld, and several emit
// OP_DUMMY_USE on the registers they were given, so a test can see what reached them. Two method
// getters answer from that same world. The JIT helpers near the end have bodies that do nothing,
// because the tests only look for their addresses as call targets.
WEAK gboolean
mini_type_is_reference (OrvaCompile *, OrvaType *type)
{
	// A byref to an object still carries ORVA_TYPE_OBJECT in its type field, so this test has to
	// precede the switch; otherwise a managed pointer would count as a reference.
	if (type->byref)
		return FALSE;
	switch (type->type) {
	case ORVA_TYPE_OBJECT:
	case ORVA_TYPE_STRING:
	case ORVA_TYPE_CLASS:
	case ORVA_TYPE_SZARRAY:
	case ORVA_TYPE_ARRAY:
	// Open type parameters count as references, whatever they might be instantiated with.
	case ORVA_TYPE_VAR:
	case ORVA_TYPE_MVAR:
		return TRUE;
	default:
		return FALSE;
	}
}

WEAK void
emit_write_barrier (OrvaCompile *cfg, OrvaInst *ptr, OrvaInst *)
{
	emit_unop (cfg, OP_DUMMY_USE, -1, ptr->dreg);
}

// A new object: a call of a registered marker helper (none registered: no allocation).
extern "C" void
arrays_marker_alloc (void)
{}
WEAK OrvaInst *
handle_alloc (OrvaCompile *cfg, OrvaClass *klass, gboolean, int)
{
	// The result stays null until the marker is registered, so a test that wants the inline
	// allocation path has to register it before translating.
	if (!orva_find_jit_icall_by_addr ((gconstpointer) arrays_marker_alloc))
		return nullptr;
	OrvaCallInst *call = orva_emit_jit_icall (cfg, (gconstpointer) arrays_marker_alloc, nullptr);
	call->inst.klass = klass;
	return &call->inst;
}

ARRAYS_DOUBLE void
mini_emit_memcpy (OrvaCompile *cfg, int destreg, int, int srcreg, int, int, int)
{
	arrays ().memcpy_calls++;
	emit_unop (cfg, OP_DUMMY_USE, -1, destreg);
	emit_unop (cfg, OP_DUMMY_USE, -1, srcreg);
}

WEAK void
mini_emit_memset (OrvaCompile *cfg, int destreg, int, int, int)
{
	arrays ().memset_calls++;
	emit_unop (cfg, OP_DUMMY_USE, -1, destreg);
}

WEAK void
mini_emit_initobj (OrvaCompile *cfg, OrvaInst *dest, const guint8 *, OrvaClass *)
{
	arrays ().initobj_calls++;
	emit_unop (cfg, OP_DUMMY_USE, -1, dest->dreg);
}

WEAK void
mini_emit_stobj (OrvaCompile *cfg, OrvaInst *dest, OrvaInst *src, OrvaClass *, gboolean)
{
	arrays ().stobj_calls++;
	emit_unop (cfg, OP_DUMMY_USE, -1, dest->dreg);
	emit_unop (cfg, OP_DUMMY_USE, -1, src->dreg);
}

WEAK void
mini_emit_iface_cast (OrvaCompile *cfg, int vtable_reg, OrvaClass *, OrvaBasicBlock *false_target,
        OrvaBasicBlock *true_target)
{
	arrays ().iface_casts++;
	// The cast is reduced to a null test of the vtable register. With both targets given, 0
	// branches to false_target and another value to true_target; if either is null, 0 raises
	// InvalidCastException and another value falls through.
	emit_binop_imm (cfg, OP_COMPARE_IMM, -1, vtable_reg, 0);
	if (true_target && false_target) {
		emit_branch_block (cfg, OP_INT_BEQ, false_target);
		emit_branch_block (cfg, OP_BR, true_target);
	} else {
		emit_cond_exc (cfg, OP_COND_EXC_EQ, "InvalidCastException");
	}
}

WEAK void
save_cast_details (OrvaCompile *, OrvaClass *, int, gboolean, OrvaBasicBlock **)
{
	arrays ().cast_details++;
}
WEAK void
reset_cast_details (OrvaCompile *)
{}

WEAK OrvaMethod *
orva_marshal_get_array_address (int rank, int elem_size)
{
	// Recorded before the cache lookup, so a test sees the rank of the latest request even when
	// the method already exists.
	arrays ().array_address_rank = rank;
	// A new pair gets a null slot here, and because m is a reference, the assignment at the end
	// fills the cache itself.
	OrvaMethod *&m = arrays ().array_address [{ rank, elem_size }];
	if (!m) {
		// The array comes first as an object, then one int32 index per dimension: rank 2 gives
		// three parameters.
		std::vector<OrvaType *> params;
		params.push_back (&orva_defaults.object_class->byval_arg);
		for (int i = 0; i < rank; ++i)
			params.push_back (&orva_defaults.int32_class->byval_arg);
		OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + params.size () * sizeof (OrvaType *));
		sig->ret = &orva_defaults.int_class->byval_arg;
		sig->param_count = params.size ();
		for (size_t i = 0; i < params.size (); ++i)
			sig->params [i] = params [i];
		OrvaMethodWrapper *w = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper));
		w->method.klass = orva_defaults.object_class;
		w->method.name = "ElementAddr";
		w->method.signature = sig;
		w->method.flags = 0x10;
		w->method.wrapper_type = ORVA_WRAPPER_UNKNOWN;
		m = &w->method;
	}
	return m;
}

WEAK OrvaMethod *
orva_monitor_get_fast_path (OrvaMethod *)
{
	return arrays ().monitor_fast_path;
}
WEAK int
orva_method_check_context_used (OrvaMethod *)
{
	return 0;
}
WEAK gboolean
check_linkdemand (OrvaCompile *, OrvaMethod *, OrvaMethod *)
{
	return FALSE;
}
WEAK OrvaObject *
orva_security_core_clr_is_call_allowed (OrvaMethod *, OrvaMethod *)
{
	return nullptr;
}

// JIT helpers and runtime records.
WEAK gpointer
orva_ldftn (OrvaMethod *)
{
	return nullptr;
}
WEAK gpointer
orva_ldvirtfn (OrvaObject *, OrvaMethod *)
{
	return nullptr;
}
WEAK gpointer
orva_ldvirtfn_gshared (OrvaObject *, OrvaMethod *)
{
	return nullptr;
}
WEAK void
orva_debugger_agent_user_break (void)
{}
WEAK void
orva_helper_stelem_ref_check (OrvaArray *, OrvaObject *)
{}

static gpointer code_slots [64];
ARRAYS_DOUBLE gpointer
orva_jit_domain_method_code_slot (OrvaDomain *, OrvaMethod *method)
{
	// The slot depends only on the method's address, so repeated calls agree. A method at 0x1230
	// gives 0x123 = 291, and 291 % 64 is slot 35; one at 0x1630 shares that slot.
	return &code_slots [(GPOINTER_TO_UINT (method) >> 4) % 64];
}

static gpointer tramp_info [8];
ARRAYS_DOUBLE gpointer
orva_create_delegate_trampoline_info (OrvaDomain *, OrvaClass *, OrvaMethod *)
{
	return tramp_info;
}
