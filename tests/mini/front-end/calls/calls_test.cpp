// The call opcodes: callee resolution and checks, dispatch of static, instance, virtual and
// abstract callees, constrained receivers, jmp, calli, and the sequence point after a call.
#include <gtest/gtest.h>

#include "tests/mini/front-end/calls/calls_support.h"

namespace {

// Each test writes a short IL body by hand, registers the callees or signatures its tokens refer
// to, and translates the body without executing it. It then checks the log of lowered calls, the
// instructions left in the blocks, or the exception kind and message. Since every F4Translation
// starts with fresh doubles, tables in f4_world are filled after it is constructed and before run.
// A run returns the accumulated inline cost, which is 0 for a body with a single call, and -1 when
// the translation fails.
OrvaClass *
plain ()
{
	// One class object is shared by all tests that use it, so a test that changes class fields
	// builds its own class instead.
	static OrvaClass *k = test_class ("Callee");
	return k;
}

OrvaMethodSignature *
sig_i4_i4 (bool hasthis = false)
{
	return make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }, hasthis);
}

TEST (CallOpcodes, StaticCallPassesItsArgumentAndPushesTheResult)
{
	F4Translation t;
	IlMethod f = bodiless_method (plain (), "F", sig_i4_i4 (), 0x10);
	// The bytes are ldc.i4.1, call, pop and ret. The constant 1 is what args [0] must carry in
	// inst_c0 at the end.
	t.il = { 0x17 };
	op_tok (t.il, 0x28, f.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_EQ (0, t.run ()) << t.message;
	ASSERT_EQ (1u, call_lowering_log ().calls.size ());
	OrvaCallInst *call = call_lowering_log ().calls [0];
	EXPECT_EQ (OP_CALL, call->inst.opcode);
	EXPECT_EQ (f.method, call->method);
	EXPECT_EQ (STACK_I4, call->inst.type);
	EXPECT_EQ (OP_ICONST, call->args [0]->opcode);
	EXPECT_EQ (1, call->args [0]->inst_c0);
}

TEST (CallOpcodes, HelloWorldMainLoadsTheLiteralAndCallsWriteLine)
{
	F4Translation t;
	OrvaClass *console = test_class ("Console");
	IlMethod wl = bodiless_method (console, "WriteLine", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_STRING) }), 0x10);
	t.il = {};
	// The top byte 0x70 marks a user-string token and the low bits give the index, here 1, which
	// is the key of the string in f4_world ().strings.
	op_tok (t.il, 0x72, 0x70000001);
	op_tok (t.il, 0x28, wl.token);
	t.il.push_back (0x2A);
	ASSERT_EQ (0, t.run ()) << t.message;
	// No integer is loaded in this body, so the first OP_ICONST found is the string reference
	// itself.
	OrvaInst *str = find_ins (t.cfg (), OP_ICONST);
	ASSERT_TRUE (str);
	EXPECT_EQ (STACK_OBJ, str->type);
	EXPECT_EQ (orva_defaults.string_class, str->klass);
	// The size is checked before strings [1] is read, because operator [] on a map would add a
	// missing entry and hide that nothing was loaded.
	ASSERT_EQ (1u, f4_world ().strings.size ());
	EXPECT_EQ ((gpointer) f4_world ().strings [1], str->inst_p0) << "the literal is interned at compile time";
	ASSERT_EQ (1u, test_kept_alive ().size ());
	EXPECT_EQ (f4_world ().strings [1], test_kept_alive () [0]) << "the embedded string lives with the code";
	EXPECT_EQ (1, count_ins (t.cfg (), OP_VOIDCALL));
	EXPECT_EQ (str, call_lowering_log ().calls [0]->args [0]);
}

// One row of the dispatch table: the flags given to the callee and its class, the call opcode
// used, and the instruction names that must remain, in block order.
struct Dispatch {
	const char *what;
	guint16 method_flags;
	guint32 class_flags;
	guint8 opcode;
	std::vector<std::string> expected;
};

TEST (CallOpcodes, DispatchByCalleeKind)
{
	// Method flags combine 0x40 virtual, 0x20 final and 0x400 abstract, and class flag 0x100 means
	// sealed. Only a callee that can be overridden is reached through the vtable under callvirt.
	// When the target is fixed the call is direct, but callvirt must still fault on a null
	// receiver, hence checkthis and not_null. Plain call makes no such check, and goes through the
	// vtable for an abstract method because that has no body to call.
	const Dispatch cases [] = {
		{ "callvirt of a virtual method", 0x40, 0, 0x6F, { "load_membase", "call_membase" } },
		{ "callvirt of a final virtual method", 0x60, 0, 0x6F, { "checkthis", "not_null", "call" } },
		{ "callvirt of a virtual method of a sealed class", 0x40, 0x100, 0x6F, { "checkthis", "not_null", "call" } },
		{ "callvirt of a non-virtual method", 0x00, 0, 0x6F, { "checkthis", "not_null", "call" } },
		{ "call of a virtual method", 0x40, 0, 0x28, { "call" } },
		{ "call of an abstract method", 0x440, 0, 0x28, { "load_membase", "call_membase" } },
	};
	for (const Dispatch &c : cases) {
		F4Translation t;
		OrvaClass *k = test_class ("Target");
		k->flags = c.class_flags;
		IlMethod m = bodiless_method (k, "V", make_sig (ty (ORVA_TYPE_I4), {}, true), c.method_flags);
		m.method->slot = 2;
		// ldnull serves as the receiver: it has an object's stack type, and the code is only
		// translated, so the null is never dereferenced.
		t.il = { 0x14 };
		op_tok (t.il, c.opcode, m.token);
		t.il.insert (t.il.end (), { 0x26, 0x2A });
		ASSERT_EQ (0, t.run ()) << c.what << ": " << t.message;
		std::vector<std::string> got;
		// The constant of the null receiver and the branches between blocks are not part of the
		// dispatch, so they are dropped before comparing.
		for (const std::string &n : all_names (t.cfg ()))
			if (n != "iconst" && n != "br")
				got.push_back (n);
		EXPECT_EQ (c.expected, got) << c.what;
	}
}

TEST (CallOpcodes, ArgumentsMustFitTheSignature)
{
	struct Case {
		const char *what;
		Il push;
		OrvaType *param;
		bool valid;
	};
	// The case table below takes the address of a field of int32_class, and no translation exists
	// yet at this point, so the default classes are set up explicitly.
	harness_init_classes ();
	OrvaClass *en = test_class ("E32", true);
	// An enum needs both the flag and an entry for its base type: the argument check follows the
	// base type, so int32 on the stack matches an enum over int32.
	en->enumtype = 1;
	enum_basetypes () [en] = ty (ORVA_TYPE_I4);
	// In the first row ldc.i8 pushes a 64-bit value, which is not narrowed to int32. In the
	// second, ldnull pushes an object reference, while a by-reference parameter takes an address.
	const Case cases [] = {
		{ "int64 for int32", { 0x21, 1, 0, 0, 0, 0, 0, 0, 0 }, ty (ORVA_TYPE_I4), false },
		{ "null for a by-reference parameter", { 0x14 }, &orva_defaults.int32_class->this_arg, false },
		{ "int32 for an enum over int32", { 0x17 }, &en->byval_arg, true },
		{ "int32 for int32", { 0x17 }, ty (ORVA_TYPE_I4), true },
	};
	for (const Case &c : cases) {
		F4Translation t;
		IlMethod m = bodiless_method (plain (), "P", make_sig (ty (ORVA_TYPE_VOID), { c.param }), 0x10);
		t.il = c.push;
		op_tok (t.il, 0x28, m.token);
		t.il.push_back (0x2A);
		// The return value is not tested here, as valid and invalid rows share the loop. The
		// exception kind tells them apart, with 0 for no failure.
		t.run ();
		if (c.valid) {
			EXPECT_EQ (0, t.kind) << c.what << ": " << t.message;
		} else {
			EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << c.what;
			EXPECT_NE (std::string::npos, t.message.find ("Invalid IL code")) << c.what;
		}
	}
}

TEST (CallOpcodes, InaccessibleCalleeIsAMethodAccessFailure)
{
	F4Translation t;
	IlMethod m = bodiless_method (plain (), "Hidden", make_sig (ty (ORVA_TYPE_VOID), {}), 0x10);
	f4_world ().inaccessible.insert (m.method);
	op_tok (t.il, 0x28, m.token);
	t.il.push_back (0x2A);
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_METHOD_ACCESS, t.kind);
	EXPECT_EQ ("Method `Tests.Callee:Hidden' is inaccessible from method `Tests.Synthetic:M'\n", t.message);
}

TEST (CallOpcodes, UnresolvableTokenIsALoadFailure)
{
	F4Translation t;
	// Table byte 0x06 makes this a well-formed method token, but no method is registered under it
	// here, so the lookup returns null.
	op_tok (t.il, 0x28, 0x06fffff0);
	t.il.push_back (0x2A);
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, t.kind);
}

TEST (CallOpcodes, OpenGenericCalleeAndStringConstructorAreInvalid)
{
	{
		F4Translation t;
		IlMethod m = bodiless_method (plain (), "G", make_sig (ty (ORVA_TYPE_VOID), {}), 0x10);
		// The signature and the empty argument list agree, which leaves the generic flag as the
		// only reason to refuse the call.
		m.method->is_generic = 1;
		op_tok (t.il, 0x28, m.token);
		t.il.push_back (0x2A);
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "an uninstantiated generic method";
	}
	{
		F4Translation t;
		IlMethod m = bodiless_method (orva_defaults.string_class, ".ctor",
		        make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4) }, true), 0);
		m.method->string_ctor = 1;
		// A null receiver and an int32 match the constructor's signature, so the failure comes
		// from string_ctor and not from the argument check.
		t.il = { 0x14, 0x17 };
		op_tok (t.il, 0x28, m.token);
		t.il.push_back (0x2A);
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "a string constructor outside runtime invoke";
	}
}

TEST (CallOpcodes, ClassThatFailsToInitialiseIsATypeLoadNamingIt)
{
	F4Translation t;
	OrvaClass *k = test_class ("Broken");
	// The class must count as not yet initialised for its initialisation to matter, and the entry
	// in init_fails then makes orva_class_init return false.
	k->inited = 0;
	f4_world ().init_fails.insert (k);
	IlMethod m = bodiless_method (k, "F", make_sig (ty (ORVA_TYPE_VOID), {}), 0x10);
	op_tok (t.il, 0x28, m.token);
	t.il.push_back (0x2A);
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_TYPE_LOAD, t.kind);
	// The failing class is kept on the compile, so that the exception can name it.
	EXPECT_EQ ((gpointer) k, t.cfg ()->failure_object);
}

TEST (CallOpcodes, EveryNonInlinedCallRaisesTheCostOfTheNext)
{
	F4Translation t;
	IlMethod m = bodiless_method (plain (), "F", make_sig (ty (ORVA_TYPE_VOID), {}), 0x10);
	for (int i = 0; i < 3; ++i)
		op_tok (t.il, 0x28, m.token);
	t.il.push_back (0x2A);
	// The first call is free and each later one costs 10 more than the one before: 0, 10 and 20,
	// so three calls give 30.
	EXPECT_EQ (0 + 10 + 20, t.run ());
}

TEST (CallOpcodes, SequencePointAfterACallWhoseResultIsUsed)
{
	struct Case {
		const char *what;
		OrvaType *ret;
		Il after;
		bool seq_point;
	};
	// In the first row the result stays on the stack while 1 is pushed and added to it. A pop or
	// nop straight after the call, or a callee that returns nothing, must not produce the point.
	const Case cases [] = {
		{ "result used", ty (ORVA_TYPE_I4), { 0x17, 0x58, 0x26, 0x2A }, true },
		{ "result popped", ty (ORVA_TYPE_I4), { 0x26, 0x2A }, false },
		{ "nop after", ty (ORVA_TYPE_I4), { 0x00, 0x26, 0x2A }, false },
		{ "void", ty (ORVA_TYPE_VOID), { 0x2A }, false },
	};
	for (const Case &c : cases) {
		F4Translation t;
		// This is set before run, because sequence points are emitted during the translation.
		t.cfg ()->gen_seq_points = 1;
		IlMethod m = bodiless_method (plain (), "F", make_sig (c.ret, {}), 0x10);
		op_tok (t.il, 0x28, m.token);
		t.il.insert (t.il.end (), c.after.begin (), c.after.end ());
		ASSERT_EQ (0, t.run ()) << c.what << ": " << t.message;
		bool found = false;
		// Only a point at IL offset 5 with the nonempty-stack flag counts. Offset 5 is just past
		// the call: one opcode byte and four token bytes. Points at other offsets or without the
		// flag are ignored.
		for (OrvaBasicBlock *bb = t.cfg ()->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->opcode == OP_SEQ_POINT && ins->inst_imm == 5 && (ins->flags & INST_FLAG_NONEMPTY_STACK))
					found = true;
		EXPECT_EQ (c.seq_point, found) << c.what;
	}
}

TEST (CallOpcodes, CalliThroughAHelperAddressBecomesAPatchCall)
{
	F4Translation t;
	// Only the address of this variable matters. It stands for a native function and is never
	// called.
	static int target;
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), {});
	// calli names a stand-alone signature instead of a method, so its token is looked up in sigs.
	f4_world ().sigs [0x11000001] = sig;
	op_icall_addr (t.il, &target);
	op_tok (t.il, 0x29, 0x11000001);
	t.il.push_back (0x2A);
	ASSERT_EQ (0, t.run ()) << t.message;
	ASSERT_EQ (1u, call_lowering_log ().calls.size ());
	OrvaCallInst *call = call_lowering_log ().calls [0];
	EXPECT_TRUE (call->target_is_patch);
	EXPECT_EQ (OP_VOIDCALL, call->inst.opcode);
	// With target_is_patch set, target holds a patch record and not a code address, which is why
	// the cast is valid only after the check above.
	OrvaJumpInfo *ji = (OrvaJumpInfo *) call->target;
	EXPECT_EQ (ORVA_PATCH_INFO_ICALL_ADDR, ji->type);
	EXPECT_EQ ((gconstpointer) &target, ji->data.target);
	EXPECT_EQ (0, count_ins (t.cfg (), OP_ICONST)) << "the address constant became a nop";
}

TEST (CallOpcodes, CalliOfAPointerValueIsAnIndirectCall)
{
	F4Translation t;
	f4_world ().sigs [0x11000002] = make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) });
	// The argument 1 is pushed first and the function pointer, here 0, last, because calli takes
	// the pointer from the top of the stack.
	t.il = { 0x17, 0x16 };
	op_tok (t.il, 0x29, 0x11000002);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_EQ (0, t.run ()) << t.message;
	EXPECT_EQ (1, count_ins (t.cfg (), OP_CALL_REG));
}

TEST (CallOpcodes, CalliOfAPinvokeSignatureInADynamicMethodGetsANativeWrapperFirst)
{
	F4Translation t;
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), {});
	sig->pinvoke = 1;
	f4_world ().sigs [0x11000003] = sig;
	t.il = { 0x16 };
	op_tok (t.il, 0x29, 0x11000003);
	t.il.push_back (0x2A);
	// The root method is prepared before run, so that it can be marked dynamic ahead of the
	// translation.
	t.prepare ();
	t.method->dynamic = 1;
	ASSERT_EQ (0, t.run ()) << t.message;
	ASSERT_EQ (2u, call_lowering_log ().calls.size ());
	OrvaCallInst *helper = call_lowering_log ().calls [0];
	OrvaCallInst *call = call_lowering_log ().calls [1];
	// The first logged call returns the wrapper's address in its dreg, and the second must jump
	// through that same register instead of the pointer the IL pushed.
	EXPECT_EQ (helper->inst.dreg, call->inst.sreg1) << "the wrapper's address is called";
	EXPECT_EQ (OP_VOIDCALL_REG, call->inst.opcode);
}

// Receivers after constrained.
struct ConstrainedWorld {
	OrvaClass *valuetype_class;
	OrvaClass *enum_class;
	ConstrainedWorld ()
	{
		harness_init_classes ();
		// orva_defaults is global and outlives a test, so the enum class and its parent are built
		// only when no earlier code has set them.
		if (!orva_defaults.enum_class) {
			valuetype_class = test_class ("ValueType");
			orva_defaults.enum_class = test_class ("Enum");
			orva_defaults.enum_class->parent = valuetype_class;
		}
		orva_defaults.object_class->inited = 1;
		orva_defaults.string_class->inited = 1;
		orva_defaults.int32_class->inited = 1;
	}
};

TEST (CallOpcodes, ConstrainedInt32ToStringBoxesAndCallsDirectly)
{
	ConstrainedWorld w;
	F4Translation t;
	// Boxing allocates an int32 object, which takes a vtable. A zeroed block is enough because the
	// allocation never runs.
	test_vtables () [orva_defaults.int32_class] = (OrvaVTable *) calloc (1, 64);
	IlMethod ts = bodiless_method (orva_defaults.object_class, "ToString", make_sig (ty (ORVA_TYPE_STRING), {}, true), 0x40);
	// this_arg is the by-reference form of the type, so ldarg.0 pushes the managed pointer that
	// constrained expects.
	t.params = { &orva_defaults.int32_class->this_arg };
	t.il = { 0x02 };
	op_constrained (t.il, orva_defaults.int32_class);
	op_tok (t.il, 0x6F, ts.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_EQ (0, t.run ()) << t.message;
	// The int32 is read through the pointer before it is boxed.
	EXPECT_TRUE (has_ins (t.cfg (), "loadi4_membase"));
	OrvaCallInst *call = call_lowering_log ().calls.back ();
	EXPECT_EQ (OP_CALL, call->inst.opcode) << "non-virtual on the box";
	// The first logged call is the allocation of the box and the last one is ToString, so the two
	// registers must agree.
	EXPECT_EQ (call_lowering_log ().calls [0]->inst.dreg, call->args [0]->dreg) << "the receiver is the box";
}

TEST (CallOpcodes, ConstrainedStringLoadsTheReferenceAndStaysVirtual)
{
	ConstrainedWorld w;
	F4Translation t;
	IlMethod ts = bodiless_method (orva_defaults.object_class, "ToString", make_sig (ty (ORVA_TYPE_STRING), {}, true), 0x40);
	t.params = { &orva_defaults.string_class->this_arg };
	t.il = { 0x02 };
	op_constrained (t.il, orva_defaults.string_class);
	op_tok (t.il, 0x6F, ts.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_EQ (0, t.run ()) << t.message;
	OrvaCallInst *call = call_lowering_log ().calls.back ();
	EXPECT_EQ (OP_CALL_MEMBASE, call->inst.opcode);
	// For a reference type the pointer is dereferenced once, and the loaded string becomes the
	// receiver. The call stays virtual since the object's class may override the method.
	EXPECT_EQ (OP_LOAD_MEMBASE, call->args [0]->opcode);
	EXPECT_EQ (STACK_OBJ, call->args [0]->type);
}

TEST (CallOpcodes, ConstrainedStructInterfaceCallGoesToItsMethodOnThePointer)
{
	ConstrainedWorld w;
	F4Translation t;
	OrvaClass *itf = test_class ("IThing");
	itf->flags = 0x20 | 0x80;
	OrvaClass *st = test_class ("Thing", true);
	IlMethod im = bodiless_method (itf, "Do", make_sig (ty (ORVA_TYPE_VOID), {}, true), 0x440);
	im.method->slot = 1;
	OrvaMethod *impl = make_method (st, "Do", make_sig (ty (ORVA_TYPE_VOID), {}, true), 0x40);
	OrvaMethod **vt = (OrvaMethod **) calloc (4, sizeof (OrvaMethod *));
	// The interface starts at offset 2 in the struct's vtable and Do has slot 1 within the
	// interface, so the implementation belongs at 2 + 1 = 3.
	vt [3] = impl;
	st->vtable = vt;
	st->vtable_size = 4;
	f4_world ().interface_offsets [{ st, itf }] = 2;
	t.params = { &st->this_arg };
	t.il = { 0x02 };
	op_constrained (t.il, st);
	op_tok (t.il, 0x6F, im.token);
	t.il.push_back (0x2A);
	ASSERT_EQ (0, t.run ()) << t.message;
	OrvaCallInst *call = call_lowering_log ().calls.back ();
	EXPECT_EQ (impl, call->method);
	EXPECT_EQ (OP_VOIDCALL, call->inst.opcode);
	// The struct implements the method itself, so no box is needed and the callee works on the
	// original storage.
	EXPECT_EQ (STACK_MP, call->args [0]->type) << "the pointer is passed unchanged";
}

TEST (CallOpcodes, ConstrainedObjectReceiverIsInvalid)
{
	ConstrainedWorld w;
	F4Translation t;
	IlMethod ts = bodiless_method (orva_defaults.object_class, "ToString", make_sig (ty (ORVA_TYPE_STRING), {}, true), 0x40);
	// ldnull pushes an object reference, but constrained requires a managed pointer as receiver,
	// even when the constraint is a reference type.
	t.il = { 0x14 };
	op_constrained (t.il, orva_defaults.string_class);
	op_tok (t.il, 0x6F, ts.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
}

TEST (Jmp, GoodJmpIsOneTailCallWithTheCallersArguments)
{
	F4Translation t;
	t.params = { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_STRING) };
	IlMethod target = bodiless_method (plain (), "T", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_STRING) }), 0x10);
	// No ret follows, because jmp leaves the method for good.
	op_tok (t.il, 0x27, target.token);
	ASSERT_EQ (0, t.run ()) << t.message;
	EXPECT_EQ (1, count_ins (t.cfg (), OP_TAILCALL));
	OrvaCallInst *call = (OrvaCallInst *) find_ins (t.cfg (), OP_TAILCALL);
	EXPECT_EQ (target.method, call->method);
	// Each outgoing argument is a copy whose source is the register of the caller's own argument
	// at the same position.
	EXPECT_EQ (t.cfg ()->args [0]->dreg, call->args [0]->sreg1);
	EXPECT_EQ (t.cfg ()->args [1]->dreg, call->args [1]->sreg1);
	EXPECT_TRUE (t.cfg ()->disable_aot);
}

TEST (Jmp, InvalidForms)
{
	{
		F4Translation t;
		IlMethod target = bodiless_method (plain (), "T", make_sig (ty (ORVA_TYPE_VOID), {}), 0x10);
		// jmp requires an empty evaluation stack, and this constant is still on it. Both
		// signatures are otherwise alike.
		t.il = { 0x17 };
		op_tok (t.il, 0x27, target.token);
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "a value on the stack";
	}
	{
		F4Translation t;
		// The caller has one argument to hand on and the target wants two, so the second would
		// have no source.
		t.params = { ty (ORVA_TYPE_I4) };
		IlMethod target = bodiless_method (plain (), "T", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I4) }), 0x10);
		op_tok (t.il, 0x27, target.token);
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "a target with more parameters";
	}
	{
		F4Translation t;
		// The counts agree here, so only the difference between int32 and int64 can cause the
		// refusal.
		t.params = { ty (ORVA_TYPE_I4) };
		IlMethod target = bodiless_method (plain (), "T", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I8) }), 0x10);
		op_tok (t.il, 0x27, target.token);
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "a parameter of another type";
	}
}

} // namespace
