// The call builders, called directly on a compile context with one block: call opcodes by
// result type, result placement, devirtualisation, delegate and IMT dispatch, generic-context
// arguments, the pinvoke stack check, helpers and patch-target calls.
#include <gtest/gtest.h>

#include <stddef.h>

#include <map>
#include <string>

#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"

namespace {

OrvaType *
t_i4 ()
{
	return harness_type (ORVA_TYPE_I4);
}
OrvaType *
t_void ()
{
	return harness_type (ORVA_TYPE_VOID);
}

// The class is created on the first call and then shared by the tests, which is why they attach
// their own methods to it and leave its flags unchanged.
OrvaClass *
plain_class ()
{
	static OrvaClass *k = harness_class ("Tests", "Plain", false);
	return k;
}

// Calls a method without arguments or receiver, so the return type is the one thing that varies
// between the callers.
OrvaCallInst *
static_call (BuilderCompile &b, OrvaType *ret)
{
	OrvaMethod *m = make_method (plain_class (), "F", make_sig (ret, {}), 0x10);
	return orva_emit_method_call (b.cfg (), m, nullptr, nullptr);
}

// An entry packs the virtual register into the low 24 bits and the number of the hard register
// into the top 8. Register 45 bound to EDX, number 2, is 0x0200002D. Both parts must match.
bool
bound_to_edx (OrvaCallInst *call, int vreg)
{
	for (OrvaegSList *l = call->out_int_reg_args; l; l = l->next) {
		guint32 w = GPOINTER_TO_UINT (l->data);
		if ((int) (w & 0xffffff) == vreg && (w >> 24) == 2)
			return true;
	}
	return false;
}

TEST (CallEmission, ResultRegistersByReturnType)
{
	BuilderCompile b;
	OrvaCallInst *v = static_call (b, t_void ());
	EXPECT_EQ (OP_VOIDCALL, v->inst.opcode);
	// A void call has no result, and -1 marks the missing register.
	EXPECT_EQ (-1, v->inst.dreg);

	OrvaCallInst *l = static_call (b, harness_type (ORVA_TYPE_I8));
	EXPECT_EQ (OP_LCALL, l->inst.opcode);
	EXPECT_EQ (STACK_I8, l->inst.type);
	// A long needs its own register and one for each 32-bit half. If the result is register 40,
	// then 41 and 42 are taken too and the next free one is 43. Allocating fewer would let the
	// next call overwrite half of the value.
	EXPECT_EQ (l->inst.dreg + 3, b.cfg ()->next_vreg) << "a long result takes three vregs";
	OrvaCallInst *after = static_call (b, t_i4 ());
	EXPECT_EQ (l->inst.dreg + 3, after->inst.dreg);

	EXPECT_EQ (OP_FCALL, static_call (b, harness_type (ORVA_TYPE_R4))->inst.opcode);
	EXPECT_EQ (OP_CALL, static_call (b, harness_type (ORVA_TYPE_STRING))->inst.opcode);
	EXPECT_TRUE (b.cfg ()->flags & ORVA_CFG_HAS_CALLS);
	// The names appear in the order of the calls above: void, long, int, float and string. A
	// string is an ordinary pointer result.
	EXPECT_EQ (std::vector<std::string> ({ "voidcall", "lcall", "call", "fcall", "call" }), b.names ());
}

TEST (CallEmission, CallFamilyOfEnumsGenericInstancesAndTypeVariables)
{
	harness_init_classes ();
	OrvaClass *en = harness_class ("Tests", "Small", true);
	en->enumtype = 1;
	enum_basetypes () [en] = harness_type (ORVA_TYPE_U1);
	BuilderCompile b;
	// The enum is a value type but has an integer underneath, so it comes back in a register like
	// its base type.
	EXPECT_EQ (OP_CALL, static_call (b, &en->byval_arg)->inst.opcode);

	OrvaClass *nullable = harness_class ("System", "Nullable`1", true);
	OrvaGenericClass *gc = (OrvaGenericClass *) calloc (1, sizeof (OrvaGenericClass));
	// The generic instance takes its family from its container class. That class is a value type
	// here, so the result is handled as a struct.
	gc->container_class = nullable;
	OrvaType *inst = (OrvaType *) calloc (1, sizeof (OrvaType));
	inst->type = ORVA_TYPE_GENERICINST;
	inst->data.generic_class = gc;
	OrvaCallInst *vc = static_call (b, inst);
	EXPECT_EQ (OP_VCALL, vc->inst.opcode);

	OrvaType var = {};
	var.type = ORVA_TYPE_VAR;
	// Under generic sharing the type variable stands for a reference, so its result fits a plain
	// call.
	b.cfg ()->generic_sharing_context = b.cfg ();
	EXPECT_EQ (OP_CALL, static_call (b, &var)->inst.opcode) << "shared as a reference";
}

TEST (CallEmission, StructResultGetsALocalAndItsAddressFirst)
{
	BuilderCompile b;
	OrvaClass *st = test_struct_class ();
	int vars_before = b.cfg ()->num_varinfo;
	OrvaMethod *m = make_method (plain_class (), "G", make_sig (&st->byval_arg, { t_i4 () }), 0x10);
	OrvaInst *arg = b.value (S_I4);
	OrvaInst *args [1] = { arg };
	OrvaCallInst *call = orva_emit_method_call (b.cfg (), m, args, nullptr);
	EXPECT_EQ (OP_VCALL, call->inst.opcode);
	EXPECT_EQ (vars_before + 1, b.cfg ()->num_varinfo);
	// The call adds one variable at the end of varinfo, so the old count is the index of the new
	// one. Call and variable share a register, and the address instruction ties them together:
	// inst_p0 is the variable and inst_p1 the call.
	OrvaInst *var = b.cfg ()->varinfo [vars_before];
	EXPECT_EQ (var->dreg, call->inst.dreg);
	ASSERT_TRUE (call->vret_addr_ins);
	EXPECT_EQ (OP_OUTARG_VTRETADDR, call->vret_addr_ins->opcode);
	EXPECT_EQ (var, call->vret_addr_ins->inst_p0);
	EXPECT_EQ ((gpointer) call, call->vret_addr_ins->inst_p1);
	// The lowering of the arguments ran after the address was appended.
	ASSERT_EQ (1u, call_lowering_log ().last_ins_at_call.size ());
	EXPECT_EQ (call->vret_addr_ins, call_lowering_log ().last_ins_at_call [0]);
	EXPECT_EQ (std::vector<std::string> ({ "outarg_vtretaddr", "vcall" }), b.names ());
}

TEST (CallEmission, StructResultOfATailCallUsesTheCallersReturnAddress)
{
	BuilderCompile b;
	b.cfg ()->vret_addr = orva_compile_create_var (b.cfg (), harness_type (ORVA_TYPE_I), OP_ARG);
	OrvaClass *st = test_struct_class ();
	OrvaMethod *m = make_method (plain_class (), "G", make_sig (&st->byval_arg, {}), 0x10);
	OrvaCallInst *call = orva_emit_method_call_full (b.cfg (), m, nullptr, TRUE, nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ (OP_TAILCALL, call->inst.opcode);
	// The caller's frame is gone when the callee returns, so a local could not hold the result.
	// The callee gets the address that the caller itself was given, and the call has no result
	// register.
	EXPECT_EQ (b.cfg ()->vret_addr, call->vret_addr_ins);
	EXPECT_EQ (-1, call->inst.dreg);
	EXPECT_TRUE (call->is_tail_call);
	EXPECT_EQ (std::vector<std::string> ({ "tailcall" }), b.names ());
}

// A compile with an object and an int ready as arguments. args [0] must be the receiver, and the
// tests also pass it separately as self. Tests of methods without parameters build their own
// shorter array.
struct Receiver {
	BuilderCompile b;
	OrvaInst *self;
	OrvaInst *args [2];
	Receiver ()
	{
		self = b.value (S_OBJ);
		args [0] = self;
		args [1] = b.value (S_I4);
	}
};

TEST (CallEmission, SealedVirtualBecomesADirectCallAfterTheReceiverCheck)
{
	OrvaClass *sealed = harness_class ("Tests", "Sealed", false);
	// The class flag marks it as sealed, so nothing can override the virtual method and its
	// address is known at compile time.
	sealed->flags = 0x100;
	OrvaMethod *m = make_method (sealed, "V", make_sig (t_i4 (), { t_i4 () }, true), 0x40);
	Receiver r;
	OrvaCallInst *call = orva_emit_method_call (r.b.cfg (), m, r.args, r.self);
	EXPECT_EQ (OP_CALL, call->inst.opcode);
	EXPECT_FALSE (call->is_virtual);
	// A direct call reads nothing from the object, so a null receiver would get into the callee
	// unnoticed. checkthis makes up for the missing access, and not_null records that the register
	// has been tested.
	EXPECT_EQ (std::vector<std::string> ({ "checkthis", "not_null", "call" }), r.b.names ());

	Receiver x;
	// With explicit checks the fault on access is replaced by a compare with null and a
	// conditional exception. The rest of the sequence stays the same.
	x.b.cfg ()->explicit_null_checks = 1;
	orva_emit_method_call (x.b.cfg (), m, x.args, x.self);
	EXPECT_EQ (std::vector<std::string> ({ "compare_imm", "cond_exc_eq", "not_null", "call" }), x.b.names ());
}

TEST (CallEmission, VirtualCallLoadsTheSlotFromTheVtable)
{
	OrvaMethod *m = make_method (plain_class (), "V", make_sig (t_i4 (), { t_i4 () }, true), 0x40);
	m->slot = 3;
	Receiver r;
	OrvaCallInst *call = orva_emit_method_call (r.b.cfg (), m, r.args, r.self);
	EXPECT_EQ (std::vector<std::string> ({ "load_membase", "call_membase" }), r.b.names ());
	OrvaInst *load = r.b.bb->code;
	EXPECT_EQ (r.self->dreg, load->sreg1);
	// The vtable pointer is the first field of the object. This load is also the null check, which
	// is why it is flagged as one that may fault.
	EXPECT_EQ (0, load->inst_offset);
	EXPECT_TRUE (load->flags & INST_FLAG_MAY_FAULT);
	EXPECT_EQ (load->dreg, call->inst.sreg1);
	// Slot 3 lies three pointers past the start of the vtable array, 12 bytes with 4-byte
	// pointers.
	EXPECT_EQ ((gint32) (offsetof (OrvaVTable, vtable) + 3 * sizeof (gpointer)), call->inst.inst_offset);
	EXPECT_TRUE (call->is_virtual);
	EXPECT_EQ (m, call->method);
	EXPECT_TRUE (call->inst.flags & INST_FLAG_HAS_METHOD);
}

TEST (CallEmission, StringConstructorHasNoReceiverCheckAndReturnsTheString)
{
	OrvaMethod *m = make_method (orva_defaults.string_class, ".ctor", make_sig (t_void (), { t_i4 () }, true), 0);
	m->string_ctor = 1;
	Receiver r;
	OrvaCallInst *call = orva_emit_method_call (r.b.cfg (), m, r.args, r.self);
	EXPECT_EQ (OP_CALL, call->inst.opcode);
	// The constructor is declared void and yet the call yields a string, because the object is
	// created by the constructor and does not exist beforehand. That is also why a receiver is
	// passed in and no check is emitted for it.
	EXPECT_EQ (STACK_OBJ, call->inst.type);
	EXPECT_EQ (orva_defaults.string_class, call->inst.klass);
	EXPECT_EQ (std::vector<std::string> ({ "call" }), r.b.names ());
	EXPECT_EQ (t_void (), m->signature->ret) << "the method's own signature is left alone";
}

TEST (CallEmission, DelegateInvokeGoesThroughInvokeImpl)
{
	harness_init_classes ();
	// The default class is filled in only if it is missing, so that a class set up earlier keeps
	// its identity.
	if (!orva_defaults.multicastdelegate_class)
		orva_defaults.multicastdelegate_class = harness_class ("System", "MulticastDelegate", false);
	OrvaClass *del = harness_class ("Tests", "Handler", false);
	del->parent = orva_defaults.multicastdelegate_class;
	OrvaMethod *invoke = make_method (del, "Invoke", make_sig (t_void (), { t_i4 () }, true), 0x40);
	Receiver r;
	OrvaCallInst *call = orva_emit_method_call (r.b.cfg (), invoke, r.args, r.self);
	EXPECT_EQ (std::vector<std::string> ({ "voidcall_membase", "dummy_use" }), r.b.names ());
	// The call goes through a field of the delegate itself, with the receiver as base register, so
	// no vtable is loaded although the method is virtual.
	EXPECT_EQ (r.self->dreg, call->inst.sreg1);
	EXPECT_EQ ((gint32) offsetof (OrvaDelegate, invoke_impl), call->inst.inst_offset);
	// The use after the call keeps the delegate's register live until the call is over.
	EXPECT_EQ (r.self->dreg, r.b.bb->last_ins->sreg1);
}

TEST (CallEmission, InterfaceCallThroughTheImtWithTheMethodInEdx)
{
	OrvaClass *itf = harness_class ("Tests", "IThing", false);
	itf->flags = 0x20 | 0x80;
	struct {
		int slot;
		// The interface table lies in front of the vtable, so its offsets are negative. It has 19
		// entries of 4 bytes: slot 0 is at (0 - 19) * 4 = -76 and slot 18 at (18 - 19) * 4 = -4,
		// the last one before the vtable.
		gint32 offset;
	} cases [] = { { 0, -76 }, { 18, -4 } };
	for (auto &c : cases) {
		OrvaMethod *m = make_method (itf, "Do", make_sig (t_void (), { t_i4 () }, true), 0x40 | 0x400);
		test_imt_slots () [m] = c.slot;
		Receiver r;
		OrvaCallInst *call = orva_emit_method_call (r.b.cfg (), m, r.args, r.self);
		EXPECT_EQ (OP_VOIDCALL_MEMBASE, call->inst.opcode);
		EXPECT_EQ (c.offset, call->inst.inst_offset);
		EXPECT_TRUE (call->needs_unbox_tramp);
		EXPECT_EQ (std::vector<std::string> ({ "load_membase", "iconst", "voidcall_membase" }), r.b.names ());
		// Several interface methods can share one slot, so the method pointer travels along in EDX
		// to tell them apart. Here it is the second instruction, after the load of the vtable.
		OrvaInst *imt = r.b.bb->code->next;
		EXPECT_EQ ((gpointer) m, imt->inst_p0);
		EXPECT_TRUE (bound_to_edx (call, imt->dreg));
		// The register must also be marked as used. Bit 2 is EDX, as in bound_to_edx.
		EXPECT_TRUE (call->used_int_regs & (1 << 2));
	}
}

TEST (CallEmissionDeathTest, ImtArgumentForANonGenericClassMethod)
{
	OrvaMethod *m = make_method (plain_class (), "V", make_sig (t_void (), {}, true), 0x40);
	Receiver r;
	OrvaInst *imt = r.b.value (S_PTR);
	OrvaInst *args [1] = { r.self };
	// An explicit IMT argument is accepted for a method with generic parameters of its own. This
	// one has none, so the builder's assertion must stop the process. The parentheses are escaped
	// because the expected text is a regular expression.
	EXPECT_DEATH (orva_emit_method_call_full (r.b.cfg (), m, nullptr, FALSE, args, r.self, imt, nullptr),
	        "orva_method_signature \\(method\\)->generic_param_count");
}

TEST (CallEmission, GenericContextArgumentIsMovedAndBoundToEdx)
{
	BuilderCompile b;
	OrvaMethod *m = make_method (plain_class (), "S", make_sig (t_void (), { t_i4 () }), 0x10);
	OrvaInst *ctx = b.value (S_PTR);
	OrvaInst *arg = b.value (S_I4);
	OrvaInst *args [1] = { arg };
	OrvaCallInst *call = orva_emit_method_call_full (b.cfg (), m, nullptr, FALSE, args, nullptr, nullptr, ctx);
	EXPECT_EQ (std::vector<std::string> ({ "move", "voidcall" }), b.names ());
	OrvaInst *mv = b.bb->code;
	// The context is copied to a new register, and that copy, not the original, is bound to EDX.
	EXPECT_EQ (ctx->dreg, mv->sreg1);
	EXPECT_EQ (mv, call_lowering_log ().last_ins_at_call [0]) << "the move precedes the arguments";
	EXPECT_TRUE (bound_to_edx (call, mv->dreg));
	EXPECT_TRUE (call->has_rgctx_arg);
	// The compile as a whole is marked as well as the call, because the register now has a fixed
	// use in this method.
	EXPECT_TRUE (b.cfg ()->uses_rgctx_reg);
}

TEST (CallEmission, PinvokeStackCheckAroundAnIndirectCall)
{
	BuilderCompile b;
	OrvaMethodWrapper *w = (OrvaMethodWrapper *) calloc (1, sizeof (OrvaMethodWrapper));
	w->method.wrapper_type = ORVA_WRAPPER_MANAGED_TO_NATIVE;
	w->method.klass = plain_class ();
	b.cfg ()->method = &w->method;
	b.cfg ()->check_pinvoke_callconv = 1;
	// This value makes the method count as a pinvoke wrapper. It is a global of the harness, so it
	// is set explicitly before each of the two calls.
	test_wrapper_subtype = 17;
	OrvaInst *addr = b.value (S_PTR);
	OrvaCallInst *call = orva_emit_calli (b.cfg (), make_sig (t_i4 (), {}), nullptr, addr, nullptr, nullptr);
	EXPECT_EQ (addr->dreg, call->inst.sreg1);
	// The stack pointer is read before and after the call. The saved value is put back before the
	// two are compared, so the exception for a mismatch is raised on a balanced stack.
	EXPECT_EQ (std::vector<std::string> ({ "get_sp", "call_reg", "get_sp", "set_sp", "compare", "cond_exc_ne_un" }),
	        b.names ());
	EXPECT_STREQ ("ExecutionEngineException", (const char *) b.bb->last_ins->inst_p1);

	BuilderCompile other;
	other.cfg ()->method = &w->method;
	// The option is still on and the method is the same. Just the subtype differs, so the missing
	// check must come from that.
	other.cfg ()->check_pinvoke_callconv = 1;
	test_wrapper_subtype = 0;
	orva_emit_calli (other.cfg (), make_sig (t_i4 (), {}), nullptr, other.value (S_PTR), nullptr, nullptr);
	EXPECT_EQ (std::vector<std::string> ({ "call_reg" }), other.names ()) << "not a pinvoke wrapper";
}

void
helper_a ()
{}
void
helper_unregistered ()
{}

TEST (CallEmission, HelperCallsGoThroughTheWrapper)
{
	register_helper ("helper_a", (gconstpointer) helper_a, "void");
	OrvaJitICallInfo *info = orva_find_jit_icall_by_addr ((gconstpointer) helper_a);
	// Any address other than the helper's own will do, because the code is never run. It shows
	// that the call goes to the wrapper and not directly to the function.
	static int wrapper_code;
	info->wrapper = &wrapper_code;
	BuilderCompile b;
	OrvaInst *arg = b.value (S_PTR);
	OrvaInst *args [1] = { arg };
	OrvaCallInst *call = orva_emit_jit_icall (b.cfg (), (gconstpointer) helper_a, args);
	EXPECT_EQ ((gpointer) &wrapper_code, call->target);
	EXPECT_EQ (info->sig, call->signature);
	EXPECT_EQ (nullptr, call->method);
	// The registration outlives this test, so the borrowed wrapper address is taken out again.
	info->wrapper = info->func;
}

TEST (CallEmissionDeathTest, UnregisteredHelper)
{
	BuilderCompile b;
	// A helper is looked up by its address. One that was never registered is not found, and the
	// builder asserts instead of emitting a call without a signature.
	EXPECT_DEATH (orva_emit_jit_icall (b.cfg (), (gconstpointer) helper_unregistered, nullptr), "info");
}

TEST (CallEmission, PatchCallIsEnteredInTheAbsolutePatchTable)
{
	BuilderCompile b;
	static int data;
	OrvaCallInst *call = emit_patch_call (b.cfg (), ORVA_PATCH_INFO_GENERIC_CLASS_INIT, &data, make_sig (t_void (), {}), nullptr);
	// The target is not a code address but a pointer to the patch record, and this flag is what
	// tells the two apart.
	EXPECT_TRUE (call->target_is_patch);
	OrvaJumpInfo *ji = (OrvaJumpInfo *) call->target;
	EXPECT_EQ (ORVA_PATCH_INFO_GENERIC_CLASS_INIT, ji->type);
	EXPECT_EQ ((gconstpointer) &data, ji->data.target);
	ASSERT_TRUE (b.cfg ()->abs_patches);
	// The record is its own key and value in the table, so a later step that sees only the call's
	// target can find the patch again.
	EXPECT_EQ (ji, orvaeg_g_hash_table_lookup (b.cfg ()->abs_patches, ji));
	EXPECT_EQ (std::vector<std::string> ({ "voidcall" }), b.names ());
}

TEST (CallEmission, InstrumentationOnlyForTheCompiledMethodWithEvents)
{
	register_helper ("orva_profiler_method_leave", (gconstpointer) orva_profiler_method_leave, "void");
	OrvaMethod *root = make_method (plain_class (), "Root", make_sig (t_void (), {}), 0x10);
	OrvaMethod *inlinee = make_method (plain_class (), "Inlinee", make_sig (t_void (), {}), 0x10);
	BuilderCompile off;
	off.cfg ()->method = root;
	emit_instrumentation_call (off.cfg (), (gconstpointer) orva_profiler_method_leave);
	EXPECT_TRUE (off.names ().empty ());

	BuilderCompile in;
	in.cfg ()->method = root;
	// This compile differs from the last one below in current_method alone: the code being
	// translated belongs to an inlined method, so the event is not reported.
	in.cfg ()->current_method = inlinee;
	in.cfg ()->prof_options = 1 << 12;
	emit_instrumentation_call (in.cfg (), (gconstpointer) orva_profiler_method_leave);
	EXPECT_TRUE (in.names ().empty ());

	BuilderCompile on;
	on.cfg ()->method = root;
	on.cfg ()->current_method = root;
	on.cfg ()->prof_options = 1 << 12;
	emit_instrumentation_call (on.cfg (), (gconstpointer) orva_profiler_method_leave);
	// The constant is the method handed to the hook, so it is emitted before the call.
	EXPECT_EQ (std::vector<std::string> ({ "iconst", "voidcall" }), on.names ());
}

TEST (CallEmission, TailCallOfAnInstanceMethodKeepsTheTailCallOpcode)
{
	OrvaMethod *m = make_method (plain_class (), "I", make_sig (t_void (), {}, true), 0);
	Receiver r;
	OrvaInst *args [1] = { r.self };
	// The method is not virtual and has a receiver. The direct-call path it takes must not replace
	// the tail-call opcode with an ordinary one.
	OrvaCallInst *call = orva_emit_method_call_full (r.b.cfg (), m, nullptr, TRUE, args, r.self, nullptr, nullptr);
	EXPECT_EQ (OP_TAILCALL, call->inst.opcode);
}

} // namespace

// The harness looks classes up by their full name here, with the namespace in front.
extern std::map<std::string, OrvaClass *> test_classes_by_name;

namespace {

// The thrower is found once in the security manager; the embedded exception is kept alive.
TEST (CallEmission, ThrowExceptionCallsTheThrowerAndKeepsTheObjectAlive)
{
	harness_init_classes ();
	OrvaClass *sm = harness_class ("System.Security", "SecurityManager", false);
	test_classes_by_name ["System.Security.SecurityManager"] = sm;
	OrvaMethod *thrower = make_method (sm, "ThrowException", make_sig (harness_type (ORVA_TYPE_VOID), { harness_type (ORVA_TYPE_OBJECT) }), 0x10);
	// Class and method are both entered in the lookup tables before the call, because the builder
	// searches for the thrower by name.
	test_methods_by_name () [{ sm, "ThrowException" }] = thrower;
	// The address of this object ends up inside the emitted code, so it is static and does not
	// depend on the stack frame of the test.
	static OrvaObject ex;
	// The list is shared between tests and must be empty for the count of 1 below to hold.
	test_kept_alive ().clear ();
	BuilderCompile b;
	OrvaCallInst *call = emit_throw_exception (b.cfg (), &ex);
	EXPECT_EQ (thrower, call->method);
	EXPECT_EQ (std::vector<std::string> ({ "iconst", "voidcall" }), b.names ());
	// The exception is passed as a constant pointer that the generated code alone would hold,
	// hence the separate entry in the kept-alive list.
	EXPECT_EQ ((gpointer) &ex, call->args [0]->inst_p0);
	ASSERT_EQ (1u, test_kept_alive ().size ());
	EXPECT_EQ (&ex, test_kept_alive () [0]);
}

} // namespace
