// Generic-sharing lookups: where the runtime generic context comes from in each kind of shared
// method, the fetch entries, constants outside shared code, generic class initialisation, and
// the value-type-sharing info table.
#include <gtest/gtest.h>

#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"

namespace {

OrvaType *
t_void ()
{
	return harness_type (ORVA_TYPE_VOID);
}

// The two trampoline signatures as the JIT start-up makes them.
void
helper_signatures ()
{
	static OrvaMethodSignature *fetch = make_sig (harness_type (ORVA_TYPE_I), { harness_type (ORVA_TYPE_I) });
	static OrvaMethodSignature *init = make_sig (harness_type (ORVA_TYPE_VOID), {});
	helper_sig_rgctx_lazy_fetch_trampoline = fetch;
	helper_sig_generic_class_init_trampoline = init;
}

// A shared compile of a method of klass; instance methods get their receiver argument.
struct Shared {
	// Owns the compile; its single block receives what fetch emits, and names() lists it.
	BuilderCompile b;
	OrvaMethod *method;
	Shared (OrvaClass *klass, bool is_static, bool generic_method)
	{
		helper_signatures ();
		method = make_method (klass, "M", make_sig (t_void (), {}, !is_static), is_static ? 0x10 : 0);
		if (generic_method) {
			method->is_inflated = 1;
			// The extra pointer is room for the one type argument stored below.
			OrvaGenericInst *inst = (OrvaGenericInst *) calloc (1, sizeof (OrvaGenericInst) + sizeof (OrvaType *));
			inst->type_argc = 1;
			inst->type_argv [0] = &orva_defaults.object_class->byval_arg;
			((OrvaMethodInflated *) method)->context.method_inst = inst;
		}
		OrvaCompile *cfg = b.cfg ();
		cfg->method = method;
		// Marks the compile as shared; ensure_rgctx_var asserts on this field, and the compile
		// itself serves as the non-null value.
		cfg->generic_sharing_context = cfg;
		// One slot is enough, since the signature has no parameters and only a receiver can fill
		// it. For a static method the slot stays null.
		cfg->args = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
		cfg->arg_types = (OrvaType **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaType *));
		if (!is_static) {
			// A value type's receiver is a pointer to its data, so it takes the byref type; a
			// reference type is passed as the object itself.
			OrvaType *self = klass->valuetype ? &klass->this_arg : &klass->byval_arg;
			cfg->arg_types [0] = self;
			cfg->args [0] = orva_compile_create_var (cfg, self, OP_ARG);
		}
	}
	// Bit 1 of context_used asks for something that depends on the class's type parameters, bit 2
	// on the method's own. The result can be cast because the fetch ends in a call instruction.
	OrvaCallInst *fetch (int context_used)
	{
		OrvaInst *ins = emit_rgctx_info_fetch (b.cfg (), context_used, ORVA_PATCH_INFO_CLASS, method->klass,
		        ORVA_RGCTX_INFO_KLASS);
		return (OrvaCallInst *) ins;
	}
};

OrvaClass *
ref_class ()
{
	static OrvaClass *k = harness_class ("Tests", "List`1", false);
	return k;
}
OrvaClass *
struct_class ()
{
	static OrvaClass *k = harness_class ("Tests", "Box`1", true);
	return k;
}

TEST (Rgctx, InstanceMethodOfAGenericClassUsesTheReceiversVtable)
{
	Shared s (ref_class (), false, false);
	OrvaCallInst *call = s.fetch (1);
	EXPECT_EQ (std::vector<std::string> ({ "move", "load_membase", "call" }), s.b.names ());
	OrvaInst *self = s.b.bb->code;
	EXPECT_EQ (s.b.cfg ()->args [0]->dreg, self->sreg1);
	OrvaInst *vt = self->next;
	EXPECT_EQ (self->dreg, vt->sreg1);
	// The vtable pointer is the first field of an object, so the load from the receiver has offset
	// 0.
	EXPECT_EQ (0, vt->inst_offset);
	EXPECT_EQ (vt, call->args [0]);
	EXPECT_FALSE (s.b.cfg ()->rgctx_var) << "no variable is used";

	EXPECT_TRUE (call->target_is_patch);
	OrvaJumpInfo *ji = (OrvaJumpInfo *) call->target;
	EXPECT_EQ (ORVA_PATCH_INFO_RGCTX_FETCH, ji->type);
	// The patch is registered under its own address, which lets the call target be recognised as a
	// patch and not as real code.
	EXPECT_EQ (ji, orvaeg_g_hash_table_lookup (s.b.cfg ()->abs_patches, ji));
	OrvaRgctxFetchEntry *e = ji->data.rgctx_entry;
	EXPECT_EQ (s.method, e->method);
	EXPECT_EQ (0, e->in_mrgctx);
	EXPECT_EQ (ORVA_RGCTX_INFO_KLASS, e->info_type);
	EXPECT_EQ (ORVA_PATCH_INFO_CLASS, e->data->type);
	EXPECT_EQ ((gconstpointer) ref_class (), e->data->data.target);
	EXPECT_EQ (helper_sig_rgctx_lazy_fetch_trampoline, call->signature);
}

TEST (Rgctx, StaticMethodAndGenericStructUseTheContextVariable)
{
	struct {
		OrvaClass *klass;
		// Neither case has a vtable to load from a receiver: a static method has no receiver, and
		// a struct's receiver points at bare data without an object header.
		bool is_static;
	} cases [] = { { ref_class (), true }, { struct_class (), false } };
	for (auto &c : cases) {
		Shared s (c.klass, c.is_static, false);
		OrvaCallInst *call = s.fetch (1);
		OrvaInst *var = s.b.cfg ()->rgctx_var;
		ASSERT_TRUE (var);
		// The expected code copies this variable into a fresh register and passes that to the
		// fetch call.
		EXPECT_TRUE (var->flags & INST_FLAG_VOLATILE);
		EXPECT_EQ (std::vector<std::string> ({ "move", "call" }), s.b.names ());
		EXPECT_EQ (var->dreg, s.b.bb->code->sreg1);
		EXPECT_EQ (s.b.bb->code, call->args [0]);
	}
}

TEST (Rgctx, GenericMethodUsesTheMethodContextAndReachesTheClassThroughIt)
{
	Shared m (ref_class (), true, true);
	OrvaCallInst *call = m.fetch (2);
	EXPECT_EQ (std::vector<std::string> ({ "move", "call" }), m.b.names ());
	// The field keeps the mask bit itself, so the expected value is 2 and not 1.
	EXPECT_EQ (2, ((OrvaJumpInfo *) call->target)->data.rgctx_entry->in_mrgctx);

	Shared cls (ref_class (), true, true);
	// The variable holds the method context here, so a class-level request needs one more load, at
	// offset 0, to get from it to the class.
	cls.fetch (1);
	EXPECT_EQ (std::vector<std::string> ({ "move", "load_membase", "call" }), cls.b.names ());
	EXPECT_EQ (cls.b.cfg ()->rgctx_var->dreg, cls.b.bb->code->sreg1);
	EXPECT_EQ (0, cls.b.bb->code->next->inst_offset);

	Shared inst (ref_class (), false, true);
	// With a receiver at hand, the class-level request goes through the object's vtable even
	// though the method is generic.
	inst.fetch (1);
	EXPECT_EQ (std::vector<std::string> ({ "move", "load_membase", "call" }), inst.b.names ());
	EXPECT_EQ (inst.b.cfg ()->args [0]->dreg, inst.b.bb->code->sreg1) << "the receiver's vtable";
}

TEST (RgctxDeathTest, SharedOnlyAndMethodContextOnlyForGenericMethods)
{
	BuilderCompile b;
	EXPECT_DEATH (ensure_rgctx_var (b.cfg ()), "cfg->generic_sharing_context");
	Shared s (ref_class (), true, false);
	// The method was made without a type-argument instance, so asking for its method context (bit
	// 2) has to assert.
	EXPECT_DEATH (emit_get_rgctx (s.b.cfg (), s.method, 2), "method->is_inflated");
}

TEST (Rgctx, ConstantsOutsideSharedCode)
{
	helper_signatures ();
	BuilderCompile b;
	OrvaMethod *target = make_method (ref_class (), "T", make_sig (t_void (), {}), 0x10);
	// A context_used of 0 means nothing depends on type parameters, so the value is known now and
	// becomes a constant with its patch type in inst_c1.
	OrvaInst *mc = emit_get_rgctx_method (b.cfg (), 0, target, ORVA_RGCTX_INFO_METHOD);
	EXPECT_EQ (OP_ICONST, mc->opcode);
	EXPECT_EQ ((gpointer) target, mc->inst_p0);
	EXPECT_EQ (ORVA_PATCH_INFO_METHODCONST, mc->inst_c1);
	EXPECT_EQ (STACK_PTR, mc->type);

	static OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
	// The vtable lookup answers from this table, and the method context is derived from the vtable
	// it returns.
	test_vtables () [ref_class ()] = vt;
	OrvaInst *mrgctx = emit_get_rgctx_method (b.cfg (), 0, target, ORVA_RGCTX_INFO_METHOD_RGCTX);
	EXPECT_EQ (OP_ICONST, mrgctx->opcode);
	// The lookup double returns the vtable address plus 0x1000, which shows that this class's
	// vtable was passed on.
	EXPECT_EQ ((gpointer) ((char *) vt + 0x1000), mrgctx->inst_p0);

	OrvaInst *fetched = emit_get_rgctx_method (b.cfg (), 0, target, ORVA_RGCTX_INFO_METHOD);
	EXPECT_EQ (OP_ICONST, fetched->opcode);
	// The table outlives the test and ref_class is shared, so the entry is removed for the tests
	// that follow.
	test_vtables ().erase (ref_class ());
}

TEST (RgctxDeathTest, OtherInfoTypesHaveNoConstant)
{
	BuilderCompile b;
	OrvaMethod *target = make_method (ref_class (), "T", make_sig (t_void (), {}), 0x10);
	// Only the method and its runtime context can be made constants by this path, as the previous
	// test shows; this info type runs into the assertion.
	EXPECT_DEATH (emit_get_rgctx_method (b.cfg (), 0, target, ORVA_RGCTX_INFO_GENERIC_METHOD_CODE),
	        "should not be reached");
}

TEST (Rgctx, GenericClassInitBindsTheVtableToEdx)
{
	helper_signatures ();
	OrvaClass *k = harness_class ("Tests", "Init", false);
	static OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
	test_vtables () [k] = vt;
	BuilderCompile b;
	emit_generic_class_init (b.cfg (), k);
	EXPECT_EQ (std::vector<std::string> ({ "iconst", "voidcall" }), b.names ());
	OrvaInst *c = b.bb->code;
	EXPECT_EQ ((gpointer) vt, c->inst_p0);
	EXPECT_EQ (ORVA_PATCH_INFO_VTABLE, c->inst_c1);
	OrvaCallInst *call = (OrvaCallInst *) b.bb->last_ins;
	EXPECT_EQ (ORVA_PATCH_INFO_GENERIC_CLASS_INIT, ((OrvaJumpInfo *) call->target)->type);
	ASSERT_TRUE (call->out_int_reg_args);
	// Each list entry packs the virtual register in the low 24 bits and the hardware register
	// above them; 2 is EDX. Virtual register 33 would give 0x02000021.
	EXPECT_EQ ((guint32) c->dreg | (2u << 24), GPOINTER_TO_UINT (call->out_int_reg_args->data));
	EXPECT_TRUE (b.cfg ()->uses_rgctx_reg);

	BuilderCompile none;
	// No vtable is registered for this class, so the lookup returns null and no instruction may be
	// left in the block.
	emit_generic_class_init (none.cfg (), harness_class ("Tests", "Broken", false));
	EXPECT_TRUE (none.names ().empty ());
	test_vtables ().erase (k);
}

TEST (Rgctx, SharedGenericClassInitFetchesTheVtable)
{
	Shared s (ref_class (), true, false);
	// Makes the class count as dependent on its type parameters, so the vtable is fetched at run
	// time: the move and call obtain it, the voidcall runs the initialisation.
	test_context_used () [ref_class ()] = 1;
	emit_generic_class_init (s.b.cfg (), ref_class ());
	EXPECT_EQ (std::vector<std::string> ({ "move", "call", "voidcall" }), s.b.names ());
	test_context_used ().erase (ref_class ());
}

TEST (Rgctx, ValueTypeSharingTableGrowsAndKindLocalOffsetNeverMatches)
{
	BuilderCompile b;
	OrvaGSharedVtMethodInfo info = {};
	b.cfg ()->gsharedvt_info = &info;
	// Only the addresses matter; they serve as distinct keys.
	static int data [20];
	for (int i = 0; i < 16; ++i)
		EXPECT_EQ (i, get_gsharedvt_info_slot (b.cfg (), &data [i], ORVA_RGCTX_INFO_VALUE_SIZE));
	// Sixteen distinct keys fill slots 0 to 15, so the table is exactly full here.
	EXPECT_EQ (16, info.count_entries);
	// An existing pair of data and info type is found again and takes no new slot.
	EXPECT_EQ (3, get_gsharedvt_info_slot (b.cfg (), &data [3], ORVA_RGCTX_INFO_VALUE_SIZE));
	// The same data with another info type is a new key. It takes slot 16, which forces the table
	// to double to 32, and the entries checked next must survive the copy.
	EXPECT_EQ (16, get_gsharedvt_info_slot (b.cfg (), &data [3], ORVA_RGCTX_INFO_CLASS_BOX_TYPE));
	EXPECT_EQ (32, info.count_entries);
	EXPECT_EQ (ORVA_RGCTX_INFO_VALUE_SIZE, info.entries [3].info_type);
	EXPECT_EQ (&data [3], info.entries [3].data);
	// Two requests with equal arguments must get separate slots, because each local needs an
	// offset of its own.
	int a = get_gsharedvt_info_slot (b.cfg (), &data [19], ORVA_RGCTX_INFO_LOCAL_OFFSET);
	int c = get_gsharedvt_info_slot (b.cfg (), &data [19], ORVA_RGCTX_INFO_LOCAL_OFFSET);
	EXPECT_NE (a, c);

	b.cfg ()->gsharedvt_info_var = orva_compile_create_var (b.cfg (), harness_type (ORVA_TYPE_I), OP_LOCAL);
	OrvaInst *load = emit_get_gsharedvt_info (b.cfg (), &data [3], ORVA_RGCTX_INFO_VALUE_SIZE);
	EXPECT_EQ (OP_LOAD_MEMBASE, load->opcode);
	// The slots start 4 bytes into the table and take 4 bytes each, so slot 3 lies at offset 16.
	EXPECT_EQ (4 + 3 * 4, load->inst_offset);
	EXPECT_EQ (b.cfg ()->gsharedvt_info_var->dreg, load->sreg1);
}

TEST (RgctxDeathTest, NoValueTypeSharingTable)
{
	BuilderCompile b;
	// With gsharedvt_info unset there is no table to search, and the lookup asserts before using
	// it.
	EXPECT_DEATH (get_gsharedvt_info_slot (b.cfg (), nullptr, 1), "info");
}

} // namespace
