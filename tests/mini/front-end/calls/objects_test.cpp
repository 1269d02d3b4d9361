// ldstr, newobj and throw: literals by block temperature and sharing, the cold-block exception
// shortcut, value-type, array, string and class construction, type-initializer triggers and
// handle_alloc.
#include <gtest/gtest.h>

#include "metadata/loader/assembly.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object-internals.h"
#include "tests/mini/front-end/calls/calls_support.h"

extern "C" {
// These helpers are not called here; their addresses serve as keys for finding the registered
// helper that a lowered call targets.
OrvaString *orva_helper_ldstr (OrvaImage *, guint32);
OrvaString *orva_helper_ldstr_mscorlib (guint32);
OrvaException *orva_create_corlib_exception_1 (guint32, OrvaString *);
OrvaArray *orva_array_new_2 (OrvaMethod *, guint32, guint32);
OrvaString *orva_ldstr (OrvaDomain *, OrvaImage *, guint32);
OrvaObject *orva_object_new (OrvaDomain *, OrvaClass *);
}

namespace {

// Parameters exclude the receiver: the last argument of make_sig makes the signature an instance
// one, so a call to it has one more argument than params.
OrvaMethodSignature *
ctor_sig (std::vector<OrvaType *> params)
{
	return make_sig (ty (ORVA_TYPE_VOID), params, true);
}

// A class whose vtable exists and that needs no type initializer.
OrvaClass *
allocatable (const char *name, bool valuetype = false)
{
	OrvaClass *k = test_class (name, valuetype);
	// Leaves room for eight pointer-sized slots behind the vtable header.
	OrvaVTable *vt = (OrvaVTable *) calloc (1, sizeof (OrvaVTable) + 8 * sizeof (gpointer));
	vt->klass = k;
	// The flag keeps class-initializer triggers out of the expected code; the type-initializer
	// test clears it again.
	vt->flags = ORVA_VTABLE_INITIALIZED;
	// Allocation finds the vtable through this map. A class made by test_class alone has no entry
	// and ends as a type load failure.
	test_vtables () [k] = vt;
	return k;
}

// Returns the first logged call to a helper. The match is on the function in the helper's
// registration, not on the address passed in, and the result is null when no call matches or the
// helper is not registered.
OrvaCallInst *
helper_call_to (gconstpointer helper)
{
	for (OrvaCallInst *c : call_lowering_log ().calls) {
		OrvaJitICallInfo *info = orva_find_jit_icall_by_addr (helper);
		if (info && c->target == info->func)
			return c;
	}
	return nullptr;
}

// Creates the core library image on first use and keeps it in orva_defaults, so later tests in the
// process get the same image.
OrvaImage *
corlib ()
{
	harness_init_classes ();
	if (!orva_defaults.corlib)
		orva_defaults.corlib = harness_image ((OrvaAssembly *) calloc (1, sizeof (OrvaAssembly)));
	// Marks the optimizer setting of the assembly as already determined; it is set on each call,
	// so an image created elsewhere gets it too.
	orva_defaults.corlib->assembly->jit_optimizer_disabled_inited = 1;
	return orva_defaults.corlib;
}

TEST (Ldstr, ColdCoreLibraryBlockCallsTheHelperWithTheIndex)
{
	F4Translation u;
	// A string token is 0x70 in the top byte and an index below it, so 0x70000007 must reach the
	// helper as 7.
	op_tok (u.il, 0x72, 0x70000007);
	// The throw that ends the block is what makes it cold, and a cold block loads its literal
	// through a helper when it runs.
	u.il.push_back (0x7A);
	u.prepare ();
	// The image is swapped after prepare, which supplies the method, and before run, which chooses
	// the helper by image.
	u.method->klass->image = corlib ();
	ASSERT_GE (u.run (), 0) << u.message;
	OrvaCallInst *call = helper_call_to ((gconstpointer) orva_helper_ldstr_mscorlib);
	ASSERT_TRUE (call);
	EXPECT_EQ (OP_ICONST, call->args [0]->opcode);
	EXPECT_EQ (7, call->args [0]->inst_c0);
	EXPECT_TRUE (f4_world ().ldstr_calls.empty ()) << "nothing is interned at compile time";
	EXPECT_EQ (std::vector<std::string> ({ "iconst", "call", "throw", "not_reached" }), block_names (u.block_at (0)));
}

TEST (Ldstr, ColdBlockOfAnotherImagePassesTheImage)
{
	F4Translation t;
	op_tok (t.il, 0x72, 0x70000003);
	t.il.push_back (0x7A);
	ASSERT_GE (t.run (), 0) << t.message;
	OrvaCallInst *call = helper_call_to ((gconstpointer) orva_helper_ldstr);
	ASSERT_TRUE (call);
	// Outside the core library the helper takes two arguments, so the image comes first and the
	// index, 3, second.
	EXPECT_EQ ((gpointer) t.method->klass->image, call->args [0]->inst_p0);
	EXPECT_EQ (3, call->args [1]->inst_c0);
}

TEST (Ldstr, SharedCodeCallsTheRuntimeLookupAndInternsNow)
{
	F4Translation t;
	t.cfg ()->opt = ORVA_OPT_SHARED;
	op_tok (t.il, 0x72, 0x70000005);
	// pop and ret instead of throw, so the block is not cold and the literal is interned during
	// translation.
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_GE (t.run (), 0) << t.message;
	OrvaCallInst *call = helper_call_to ((gconstpointer) orva_ldstr);
	ASSERT_TRUE (call);
	// The arguments are domain, image and index, so the index 5 is the third.
	EXPECT_EQ (5, call->args [2]->inst_c0);
	EXPECT_EQ (std::vector<guint32> ({ 5 }), f4_world ().ldstr_calls);
}

TEST (Ldstr, NeedsRoomOnTheStack)
{
	F4Translation t;
	t.max_stack = 1;
	// The constant takes the only stack slot, so the literal would be the second value on a stack
	// limited to one.
	t.il = { 0x17 };
	op_tok (t.il, 0x72, 0x70000001);
	t.il.insert (t.il.end (), { 0x26, 0x26, 0x2A });
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
}

// Makes an allocatable class that derives directly from the exception class and belongs to the
// core library. Callers change one property at a time to leave the shortcut.
OrvaClass *
corlib_exception (const char *name)
{
	corlib ();
	// The base class is created once and stays in orva_defaults for later tests, while each call
	// makes a new derived class.
	if (!orva_defaults.exception_class) {
		orva_defaults.exception_class = allocatable ("Exception");
		orva_defaults.exception_class->image = orva_defaults.corlib;
	}
	OrvaClass *k = allocatable (name);
	k->parent = orva_defaults.exception_class;
	k->image = orva_defaults.corlib;
	// The shortcut identifies the class by this token, so the test can expect the same number as
	// the helper's first argument.
	k->type_token = 0x02000042;
	return k;
}

TEST (Newobj, ColdCoreLibraryExceptionWithAStringIsOneHelperCall)
{
	OrvaClass *ane = corlib_exception ("ArgumentNullException");
	F4Translation t;
	IlMethod ctor = bodiless_method (ane, ".ctor", ctor_sig ({ ty (ORVA_TYPE_STRING) }), 0);
	op_tok (t.il, 0x72, 0x70000001);
	op_tok (t.il, 0x73, ctor.token);
	t.il.push_back (0x7A);
	ASSERT_GE (t.run (), 0) << t.message;
	// One call loads the literal and one creates the exception; the constructor itself is not
	// called.
	ASSERT_EQ (2u, call_lowering_log ().calls.size ());
	OrvaCallInst *call = helper_call_to ((gconstpointer) orva_create_corlib_exception_1);
	ASSERT_TRUE (call);
	EXPECT_EQ (0x02000042, call->args [0]->inst_c0);
	EXPECT_EQ (STACK_OBJ, call->args [1]->type);
	EXPECT_FALSE (has_ins (t.cfg (), "not_null")) << "nothing is allocated";
}

// Each case breaks one condition of the shortcut and keeps the others: parameter type, parameter
// count, image or block temperature. All must fall back to allocation followed by the constructor
// call.
TEST (Newobj, ExceptionConstructionsThatAreNotShortened)
{
	struct Case {
		const char *what;
		std::vector<OrvaType *> params;
		bool corlib_class;
		bool cold;
	};
	const Case cases [] = {
		{ "an object parameter", { ty (ORVA_TYPE_OBJECT) }, true, true },
		{ "three strings", { ty (ORVA_TYPE_STRING), ty (ORVA_TYPE_STRING), ty (ORVA_TYPE_STRING) }, true, true },
		{ "a class of another image", { ty (ORVA_TYPE_STRING) }, false, true },
		{ "a block without throw", { ty (ORVA_TYPE_STRING) }, true, false },
	};
	for (const Case &c : cases) {
		OrvaClass *k = corlib_exception ("SomeException");
		// Only the image changes; the parent stays the core library's exception class.
		if (!c.corlib_class)
			k->image = harness_image (nullptr);
		F4Translation t;
		IlMethod ctor = bodiless_method (k, ".ctor", ctor_sig (c.params), 0);
		// One ldnull per parameter, as null is valid for both string and object parameters.
		for (size_t i = 0; i < c.params.size (); ++i)
			t.il.push_back (0x14);
		op_tok (t.il, 0x73, ctor.token);
		// A throw makes the block cold. Otherwise the new object is popped, and the method needs
		// its own ret.
		t.il.push_back (c.cold ? 0x7A : 0x26);
		if (!c.cold)
			t.il.push_back (0x2A);
		ASSERT_GE (t.run (), 0) << c.what << ": " << t.message;
		EXPECT_EQ (nullptr, helper_call_to ((gconstpointer) orva_create_corlib_exception_1)) << c.what;
		EXPECT_TRUE (has_ins (t.cfg (), "not_null")) << c.what << ": allocated";
		// The constructor call comes last, after the allocation.
		EXPECT_EQ (ctor.method, call_lowering_log ().calls.back ()->method) << c.what;
	}
}

TEST (Newobj, ClassIsAllocatedThenConstructed)
{
	OrvaClass *k = allocatable ("Widget");
	F4Translation t;
	IlMethod ctor = bodiless_method (k, ".ctor", ctor_sig ({ ty (ORVA_TYPE_I4) }), 0);
	t.il = { 0x17 };
	op_tok (t.il, 0x73, ctor.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	EXPECT_EQ (5, t.run ()) << t.message;
	// R0 is the constructor argument, R1 the vtable and R2 the new object. The argument is
	// evaluated before the allocation, and the null check on R2 comes before the constructor runs.
	EXPECT_EQ ("B0: out: B1\n"
	           "B1: out: B2\n"
	           "B2: il=0 out: B3\n"
	           "  iconst R0 [1] :i4\n"
	           "  iconst R1 :ptr\n"
	           "  call R2 :obj\n"
	           "  not_null <- R2\n"
	           "  voidcall\n"
	           "  br [B3]\n"
	           "B3: out:\n",
	        t.text ());
	OrvaCallInst *ctor_call = call_lowering_log ().calls.back ();
	EXPECT_EQ (ctor.method, ctor_call->method);
	// The first logged call is the allocation and the last the constructor, so index 0 checks what
	// the allocator receives.
	EXPECT_EQ (test_vtables () [k], call_lowering_log ().calls [0]->args [0]->inst_p0) << "allocated by vtable";
}

TEST (Newobj, ValueTypeRunsTheConstructorOnAZeroedLocal)
{
	OrvaClass *st = allocatable ("Point", true);
	F4Translation t;
	IlMethod ctor = bodiless_method (st, ".ctor", ctor_sig ({ ty (ORVA_TYPE_I4) }), 0);
	t.il = { 0x17 };
	op_tok (t.il, 0x73, ctor.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_GE (t.run (), 0) << t.message;
	// V0 is cleared first, then its address R1 is passed as the receiver. The constructor returns
	// nothing, so the finished value is copied from V0 into R2, which is what newobj leaves on the
	// stack.
	EXPECT_EQ ("B0: out: B1\n"
	           "B1: out: B2\n"
	           "B2: il=0 out: B3\n"
	           "  iconst R0 [1] :i4\n"
	           "  vzero V0 :vt\n"
	           "  ldaddr R1 :mp\n"
	           "  voidcall\n"
	           "  vmove R2 <- V0 :vt\n"
	           "  br [B3]\n"
	           "B3: out:\n",
	        t.text ());
	EXPECT_FALSE (helper_call_to ((gconstpointer) f4_alloc_helper));
}

TEST (Newobj, ArraysUseTheLengthHelpersOrTheVariableArgumentHelper)
{
	struct Case {
		int rank;
		int params;
		const char *helper;
	};
	// Two lengths for rank 2 have a helper of their own. Five lengths, or two arguments for rank
	// 1, where the count differs from the rank, go to the variable-argument helper.
	const Case cases [] = { { 2, 2, "orva_array_new_2" }, { 5, 5, "ves_array_new_va_5" }, { 1, 2, "ves_array_new_va_2" } };
	harness_init_classes ();
	// Set only when still missing, so an array class from an earlier test is kept.
	if (!orva_defaults.array_class)
		orva_defaults.array_class = test_class ("Array");
	for (const Case &c : cases) {
		OrvaClass *arr = test_class ("Int32[,]");
		arr->parent = orva_defaults.array_class;
		// The parent and the rank describe the array. The name stays the same in all cases, even
		// for ranks 5 and 1.
		arr->rank = c.rank;
		F4Translation t;
		std::vector<OrvaType *> params (c.params, ty (ORVA_TYPE_I4));
		IlMethod ctor = bodiless_method (arr, ".ctor", ctor_sig (params), 0);
		// Pushes the constant 2 for each constructor parameter.
		for (int i = 0; i < c.params; ++i)
			t.il.push_back (0x18);
		op_tok (t.il, 0x73, ctor.token);
		t.il.insert (t.il.end (), { 0x26, 0x2A });
		ASSERT_GE (t.run (), 0) << c.helper << ": " << t.message;
		OrvaCallInst *call = call_lowering_log ().calls.back ();
		ASSERT_EQ (1u, call_lowering_log ().calls.size ()) << c.helper;
		EXPECT_EQ (STACK_OBJ, call->inst.type);
		if (c.rank == 2 && c.params == 2) {
			EXPECT_EQ (orva_find_jit_icall_by_addr ((gconstpointer) orva_array_new_2)->func, call->target);
		} else {
			// The constructor is passed ahead of the lengths, so five parameters give a call
			// signature of six.
			EXPECT_EQ (c.params + 1, call->signature->param_count) << c.helper;
			EXPECT_TRUE (t.cfg ()->flags & ORVA_CFG_HAS_VARARGS) << c.helper;
		}
		EXPECT_EQ ((gpointer) ctor.method, call->args [0]->inst_p0) << "the constructor is the first argument";
	}
}

TEST (Newobj, StringConstructorCallReturnsTheString)
{
	F4Translation t;
	IlMethod ctor = bodiless_method (orva_defaults.string_class, ".ctor", ctor_sig ({ ty (ORVA_TYPE_CHAR), ty (ORVA_TYPE_I4) }), 0);
	// This flag marks a constructor that creates the string itself, so no allocation call comes
	// before it.
	ctor.method->string_ctor = 1;
	orva_defaults.string_class->inited = 1;
	t.il = { 0x18, 0x19 };
	op_tok (t.il, 0x73, ctor.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_GE (t.run (), 0) << t.message;
	ASSERT_EQ (1u, call_lowering_log ().calls.size ());
	OrvaCallInst *call = call_lowering_log ().calls [0];
	EXPECT_EQ (OP_CALL, call->inst.opcode);
	// The constructor's signature returns void, yet the call must be typed as an object because
	// its result is the new string.
	EXPECT_EQ (STACK_OBJ, call->inst.type);
	// There is no object yet, so the receiver slot holds a constant of pointer type.
	EXPECT_EQ (OP_ICONST, call->args [0]->opcode);
	EXPECT_EQ (STACK_PTR, call->args [0]->type);
}

TEST (Newobj, TypeInitializerIsTriggeredOncePerBlock)
{
	OrvaClass *k = allocatable ("Lazy");
	// Undoes the initialized flag set by allocatable; together with the needs_cctor entry below it
	// makes the class require a trigger.
	test_vtables () [k]->flags = 0;
	F4Translation t;
	f4_world ().needs_cctor.insert (k);
	IlMethod ctor = bodiless_method (k, ".ctor", ctor_sig ({}), 0);
	// Block 1: two constructions; block 2 (a branch target): one more.
	op_tok (t.il, 0x73, ctor.token);
	t.il.push_back (0x26);
	op_tok (t.il, 0x73, ctor.token);
	// br.s with distance 0 goes to the next instruction, at offset 14. It changes nothing at run
	// time but ends the block there.
	t.il.insert (t.il.end (), { 0x26, 0x2B, 0x00 });
	op_tok (t.il, 0x73, ctor.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	t.prepare ();
	t.method->flags = 0x10;
	ASSERT_GE (t.run (), 0) << t.message;
	int triggers = 0;
	for (OrvaCallInst *c : call_lowering_log ().calls)
		if (c->target_is_patch && ((OrvaJumpInfo *) c->target)->type == ORVA_PATCH_INFO_CLASS_INIT)
			++triggers;
	// The second construction relies on the trigger earlier in its block. The new block cannot, so
	// three constructions give two triggers.
	EXPECT_EQ (2, triggers);
}

TEST (Newobj, MissingVtableIsATypeLoadNamingTheClass)
{
	// test_class registers no vtable, unlike allocatable, so the allocation cannot succeed.
	OrvaClass *k = test_class ("NoVtable");
	F4Translation t;
	IlMethod ctor = bodiless_method (k, ".ctor", ctor_sig ({}), 0);
	op_tok (t.il, 0x73, ctor.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, t.kind);
	EXPECT_EQ ((gpointer) k, t.cfg ()->failure_object);
}

TEST (Throw, EndsTheBlockWithAnEmptyStack)
{
	F4Translation t;
	// ldc.i4.1 leaves an int below the null that is thrown. That leftover must be dropped, not
	// passed on to the code at offset 3.
	t.il = { 0x17, 0x14, 0x7A, 0x2A };
	ASSERT_GE (t.run (), 0) << t.message;
	OrvaBasicBlock *bb = t.block_at (0);
	EXPECT_TRUE (bb->is_cold);
	EXPECT_EQ (OP_NOT_REACHED, bb->last_ins->opcode);
	EXPECT_EQ (t.cfg ()->bb_exit, bb->out_bb [0]);
	EXPECT_EQ (0, bb->out_scount) << "nothing is carried to the next block";
	ASSERT_TRUE (t.block_at (3)) << "the code after throw starts a block";
}

TEST (Throw, NeedsAnObject)
{
	F4Translation t;
	// The thrown value is an int32, which is not an object reference.
	t.il = { 0x17, 0x7A };
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
}

TEST (HandleAlloc, HelperByCompileKind)
{
	OrvaClass *k = allocatable ("Thing");
	{
		F4Translation t;
		BuilderCompile b;
		OrvaInst *obj = handle_alloc (b.cfg (), k, FALSE, 0);
		ASSERT_TRUE (obj);
		EXPECT_EQ (STACK_OBJ, obj->type);
		EXPECT_EQ (k, obj->klass);
		// The returned instruction is the allocation call itself, so the cast gives access to its
		// target and arguments.
		OrvaCallInst *call = (OrvaCallInst *) obj;
		EXPECT_EQ (orva_find_jit_icall_by_addr ((gconstpointer) f4_alloc_helper)->func, call->target);
		EXPECT_EQ (test_vtables () [k], call->args [0]->inst_p0) << "the class's allocation helper with its vtable";
	}
	{
		F4Translation t;
		BuilderCompile b;
		b.cfg ()->opt = ORVA_OPT_SHARED;
		OrvaCallInst *call = (OrvaCallInst *) handle_alloc (b.cfg (), k, FALSE, 0);
		ASSERT_TRUE (call);
		EXPECT_EQ (orva_find_jit_icall_by_addr ((gconstpointer) orva_object_new)->func, call->target);
		// Argument 0 is the domain and argument 1 the class. Shared code passes no vtable, in
		// contrast to the case above.
		EXPECT_EQ ((gpointer) k, call->args [1]->inst_p0) << "shared code allocates by class in the current domain";
	}
	{
		F4Translation t;
		BuilderCompile b;
		OrvaClass *none = test_class ("Unloadable");
		// Failure is reported in two ways: the null result tells the caller to stop, and the
		// compile records the kind and the class.
		EXPECT_EQ (nullptr, handle_alloc (b.cfg (), none, FALSE, 0));
		EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, b.cfg ()->exception_type);
		EXPECT_EQ ((gpointer) none, b.cfg ()->failure_object);
	}
}

} // namespace
