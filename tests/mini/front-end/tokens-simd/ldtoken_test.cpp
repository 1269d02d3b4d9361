// ldtoken: the handle in a variable of its handle class, the type literal folded into one
// System.Type constant (and not folded where the call starts a block), field handles before
// InitializeArray, the run-time helper under the shared optimisation, and invalid operands.
#include <gtest/gtest.h>

#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/exec/jit-helpers.h"
#include "tests/mini/front-end/arrays-intrinsics/arrays_support.h"
#include "tests/mini/front-end/tokens-simd/doubles/tokens_doubles.h"

namespace {

// Places the class in the corlib image, where the runtime's own System classes live.
OrvaClass *
corlib_class (const char *ns, const char *name, bool valuetype)
{
	OrvaClass *k = harness_class (ns, name, valuetype);
	k->image = orva_defaults.corlib;
	return k;
}

// Sets up the token and method tables for one test. It must be built before the run and outlive
// it, since the token table keeps the address of its field member. Building another one points the
// tables at the new instance.
struct TokenWorld {
	OrvaMethod *from_handle, *init_array;
	OrvaClassField field;
	TokenWorld ()
	{
		arrays_init_world ();
		// orva_defaults is global, so the handle classes are made by the first instance and shared
		// by all later ones.
		if (!orva_defaults.typehandle_class) {
			orva_defaults.typehandle_class = corlib_class ("System", "RuntimeTypeHandle", true);
			orva_defaults.fieldhandle_class = corlib_class ("System", "RuntimeFieldHandle", true);
			orva_defaults.methodhandle_class = corlib_class ("System", "RuntimeMethodHandle", true);
			orva_defaults.systemtype_class = corlib_class ("System", "Type", false);
		}
		// These tables outlive a test, and the tests count on empty type_objects and a zero
		// kept_alive to tell whether anything was folded.
		tokens ().tokens.clear ();
		tokens ().kept_alive = 0;
		tokens ().type_objects.clear ();
		tokens ().tokens [TOK_INT32] = { &orva_defaults.int32_class->byval_arg, orva_defaults.typehandle_class };
		field = { &orva_defaults.int32_class->byval_arg, "data", orva_defaults.int32_class, 0 };
		tokens ().tokens [TOK_FIELD] = { &field, orva_defaults.fieldhandle_class };
		OrvaType *th = &orva_defaults.typehandle_class->byval_arg;
		from_handle = make_method (orva_defaults.systemtype_class, "GetTypeFromHandle",
		        make_sig (&orva_defaults.systemtype_class->byval_arg, { th }), 0x10);
		arrays ().methods [TOK_METHOD] = from_handle;
		OrvaClass *rh = corlib_class ("System.Runtime.CompilerServices", "RuntimeHelpers", false);
		init_array = make_method (rh, "InitializeArray",
		        make_sig (harness_type (ORVA_TYPE_VOID),
		                { harness_type (ORVA_TYPE_OBJECT), &orva_defaults.fieldhandle_class->byval_arg }),
		        0x10);
		arrays ().methods [TOK_METHOD + 1] = init_array;
	}
};

// Calls have different opcodes depending on what they return, so all three are added up. That way
// the void InitializeArray and GetTypeFromHandle, which returns an object, are both counted.
int
calls (OrvaCompile *cfg)
{
	return count_ins (cfg, OP_CALL) + count_ins (cfg, OP_VOIDCALL) + count_ins (cfg, OP_VCALL);
}

// The constant holding a handle (the ldtoken patch) or NULL.
OrvaInst *
handle_const (OrvaCompile *cfg, gconstpointer handle)
{
	// The patch kind is compared as well as the pointer, so a constant that merely holds the same
	// address is not mistaken for a loaded handle.
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			if (ins->opcode == OP_ICONST && ins->inst_c1 == ORVA_PATCH_INFO_LDTOKEN && ins->inst_p0 == handle)
				return ins;
	return nullptr;
}

// The pair of ldtoken and GetTypeFromHandle must collapse to the System.Type object itself, for
// either call opcode: no call and no handle constant may remain.
TEST (Ldtoken, TypeLiteralIsOneConstantWithCallOrCallvirt)
{
	for (guint8 call : { 0x28, 0x6F }) {
		ArraysTr r;
		TokenWorld w;
		// ldtoken int32; call|callvirt Type::GetTypeFromHandle; pop; ret
		ASSERT_GE (r.run ({}, il_tok (il_tok ({ 0xD0 }, TOK_INT32, { call }), TOK_METHOD, { 0x26, 0x2A })), 0) << r.t.message;
		// The double creates an entry only when it is asked for the type's object, so a null here
		// means that the folding never took place.
		OrvaObject *type = tokens ().type_objects [&orva_defaults.int32_class->byval_arg];
		ASSERT_TRUE (type);
		bool found = false;
		for (OrvaBasicBlock *bb = r.cfg ()->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->opcode == OP_ICONST && ins->inst_p0 == type) {
					found = true;
					EXPECT_EQ (STACK_OBJ, ins->type);
					EXPECT_EQ (orva_defaults.systemtype_class, ins->klass);
				}
		EXPECT_TRUE (found) << r.t.text ();
		EXPECT_EQ (0, calls (r.cfg ())) << r.t.text ();
		EXPECT_FALSE (handle_const (r.cfg (), &orva_defaults.int32_class->byval_arg)) << "no handle variable";
		EXPECT_EQ (1, tokens ().kept_alive) << "the embedded object lives as long as the code";
	}
}

// The call at 5 can be reached from the ldtoken at 0 and from the one at 11, so it begins a block
// and can't be merged with the ldtoken in front of it. The handle has to be loaded and the call
// kept.
TEST (Ldtoken, BranchTargetOnTheCallKeepsTheCall)
{
	ArraysTr r;
	TokenWorld w;
	// 0: ldtoken int32; 5: call GetTypeFromHandle; 10: pop; 11: ldtoken int32; 16: br.s 5
	std::vector<guint8> il = il_tok (il_tok ({ 0xD0 }, TOK_INT32, { 0x28 }), TOK_METHOD, { 0x26, 0xD0 });
	// br.s sits at 16 and the next offset is 18, so an operand of -13 leads to 18 - 13 = 5.
	il = il_tok (il, TOK_INT32, { 0x2B, (guint8) -13 });
	ASSERT_GE (r.run ({}, il), 0) << r.t.message;
	EXPECT_EQ (1, calls (r.cfg ())) << r.t.text ();
	EXPECT_TRUE (tokens ().type_objects.empty ()) << "nothing folded";
	EXPECT_TRUE (handle_const (r.cfg (), &orva_defaults.int32_class->byval_arg));
}

TEST (Ldtoken, PlainHandlesAreVariablesOfTheHandleClass)
{
	struct Case {
		guint32 token;
		gconstpointer handle;
		OrvaClass **klass;
	};
	// Built before the table below, whose initialisers already read orva_defaults.
	TokenWorld w0;
	Case cases [] = {
		{ TOK_INT32, &orva_defaults.int32_class->byval_arg, &orva_defaults.typehandle_class },
		{ TOK_FIELD, nullptr, &orva_defaults.fieldhandle_class },
	};
	for (const Case &c : cases) {
		ArraysTr r;
		TokenWorld w;
		// The field row has a null handle because the field belongs to the TokenWorld of the
		// current round, and its address is not known when the table is written.
		gconstpointer handle = c.handle ? c.handle : &w.field;
		// ldtoken T; pop; ret
		ASSERT_GE (r.run ({}, il_tok ({ 0xD0 }, c.token, { 0x26, 0x2A })), 0) << r.t.message;
		OrvaInst *k = handle_const (r.cfg (), handle);
		ASSERT_TRUE (k) << r.t.text ();
		EXPECT_EQ (STACK_PTR, k->type);
		// A handle is a value type holding one pointer. The constant is therefore stored at offset
		// 0 through the address of a variable, and the checks follow that chain from constant to
		// store to OP_LDADDR to the variable.
		OrvaInst *store = find_ins (r.cfg (), OP_STORE_MEMBASE_REG);
		ASSERT_TRUE (store);
		EXPECT_EQ (k->dreg, store->sreg1);
		EXPECT_EQ (0, store->inst_offset);
		OrvaInst *addr = find_ins (r.cfg (), OP_LDADDR);
		ASSERT_TRUE (addr);
		EXPECT_EQ (addr->dreg, store->dreg);
		OrvaInst *var = (OrvaInst *) addr->inst_p0;
		EXPECT_EQ (*c.klass, var->klass);
		EXPECT_TRUE (var->flags & INST_FLAG_ADDRESS_TAKEN);
	}
}

// The folding applies to type literals only. A field handle has to reach InitializeArray as an
// ordinary argument, so both the constant and the call remain.
TEST (Ldtoken, FieldHandleBeforeInitializeArrayStaysAHandle)
{
	ArraysTr r;
	TokenWorld w;
	// ldnull; ldtoken field; call RuntimeHelpers::InitializeArray; ret
	ASSERT_GE (r.run ({}, il_tok (il_tok ({ 0x14, 0xD0 }, TOK_FIELD, { 0x28 }), TOK_METHOD + 1, { 0x2A })), 0) << r.t.message;
	EXPECT_TRUE (handle_const (r.cfg (), &w.field)) << r.t.text ();
	EXPECT_EQ (1, calls (r.cfg ()));
}

TEST (Ldtoken, SharedOptimisationResolvesAtRunTime)
{
	ArraysTr r;
	TokenWorld w;
	// Without the run-time helper the compile fails instead of folding or embedding.
	EXPECT_LT (r.run ({}, il_tok (il_tok ({ 0xD0 }, TOK_INT32, { 0x28 }), TOK_METHOD, { 0x26, 0x2A }), ORVA_OPT_SHARED), 0);
	// The failure names the helper, which shows that the token was left for run time. The empty
	// type_objects below shows that no literal was folded before that.
	EXPECT_NE (std::string::npos, r.t.message.find ("orva_ldtoken_wrapper")) << r.t.message;
	EXPECT_TRUE (tokens ().type_objects.empty ());
}

TEST (Ldtoken, InvalidOperandsAndUnknownTokens)
{
	{
		ArraysTr r;
		TokenWorld w;
		// The opcode is followed by three of the four token bytes.
		ASSERT_LT (r.run ({}, { 0xD0, 0x01, 0x00, 0x00 }), 0);
		EXPECT_TRUE (r.invalid ()) << "truncated token: " << r.t.message;
	}
	{
		ArraysTr r;
		TokenWorld w;
		// With room for one value, the second ldtoken has nowhere to push its handle.
		r.t.max_stack = 1;
		ASSERT_LT (r.run ({}, il_tok (il_tok ({ 0xD0 }, TOK_INT32, { 0xD0 }), TOK_INT32, { 0x26, 0x26, 0x2A })), 0);
		EXPECT_TRUE (r.invalid ()) << "stack overflow: " << r.t.message;
	}
	{
		ArraysTr r;
		TokenWorld w;
		// This token has no entry in the table, so the lookup returns null. That is reported as a
		// type load failure and not as invalid code.
		ASSERT_LT (r.run ({}, il_tok ({ 0xD0 }, 0x02000777, { 0x26, 0x2A })), 0);
		EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, r.cfg ()->exception_type) << r.t.message;
	}
}

} // namespace

namespace {

// The run-time helpers of the shared optimisation resolve under the context they are given, or
// the one of the shared method: its own when inflated, else its generic container's.
TEST (LdtokenHelpers, ResolveUnderTheRightContext)
{
	TokenWorld w;
	OrvaGenericContext given = {};
	EXPECT_EQ (&orva_defaults.int32_class->byval_arg, orva_ldtoken_wrapper (orva_defaults.corlib, TOK_INT32, &given));
	EXPECT_EQ (&given, tokens ().last_context);

	OrvaMethodInflated inflated = {};
	OrvaMethodSignature *isig = make_sig (harness_type (ORVA_TYPE_VOID), {});
	isig->is_inflated = 1;
	inflated.method.method.signature = isig;
	inflated.method.method.is_inflated = 1;
	inflated.method.method.klass = orva_defaults.object_class;
	inflated.method.method.name = "M";
	EXPECT_EQ (&w.field, orva_ldtoken_wrapper_generic_shared (orva_defaults.corlib, TOK_FIELD, &inflated.method.method));
	// Compares addresses: the lookup must be given the context inside the inflated method's own
	// record.
	EXPECT_EQ (&inflated.context, tokens ().last_context);
}

// A method that is neither inflated nor has a generic container offers no context to resolve
// under, so the helper must abort, with generic_container in its message, and not carry on without
// one.
TEST (LdtokenHelpersDeathTest, SharedMethodWithoutContextStops)
{
	GTEST_FLAG_SET (death_test_style, "fast");
	TokenWorld w;
	OrvaMethod *plain = make_method (orva_defaults.object_class, "Plain", make_sig (harness_type (ORVA_TYPE_VOID), {}), 0x10);
	EXPECT_DEATH (orva_ldtoken_wrapper_generic_shared (orva_defaults.corlib, TOK_INT32, plain), "generic_container");
}

} // namespace
