// Call forms: tail recursion and its limits, tail calls, result widening of native calls,
// generic virtual calls, intrinsics and the array helper UnsafeMov.
#include <gtest/gtest.h>

#include "tests/mini/front-end/calls/calls_support.h"

namespace {

// The value is a method token that self_recursion and two of the KeepsARealCall setups register
// for the method being translated, so a call of SELF in its IL resolves to the method itself.
const guint32 SELF = 0x06100001;

OrvaClass *
plain ()
{
	static OrvaClass *k = test_class ("Forms");
	return k;
}

// M (int a) { M (a - 1); } with the call at offset 3 followed by ret.
void
self_recursion (F4Translation &t, guint8 opcode = 0x28)
{
	t.params = { ty (ORVA_TYPE_I4) };
	t.il = { 0x02, 0x17, 0x59 };
	op_tok (t.il, opcode, SELF);
	t.il.push_back (0x2A);
	// The parameters and IL are filled in before prepare, and the flags and the token entry come
	// after it because both are applied to t.method.
	t.prepare ();
	// 0x10 is the static bit: argument 0 is then the int itself and not a receiver.
	t.method->flags = 0x10;
	f4_world ().methods [SELF] = t.method;
}

TEST (TailRecursion, BecomesArgumentStoresAndABranchBack)
{
	F4Translation t;
	t.cfg ()->opt = ORVA_OPT_TAILC;
	self_recursion (t);
	ASSERT_GE (t.run (), 0) << t.message;
	EXPECT_TRUE (call_lowering_log ().calls.empty ());
	// The golden shows the whole rewrite: R1 is a - 1, it is stored back into the argument V0, and
	// B2 branches to B1 and not to the exit. B3 ends up with no block leading to it, since the
	// only ret was skipped.
	EXPECT_EQ ("B0: out: B1\n"
	           "B1: out: B2\n"
	           "B2: il=0 out: B1\n"
	           "  move R0 <- V0 :i4\n"
	           "  nop :i4\n"
	           "  int_sub_imm R1 <- R0 :i4\n"
	           "  move V0 <- R1\n"
	           "  br [B1]\n"
	           "B3: out:\n",
	        t.text ())
	        << "the ret after the call is skipped";
}

TEST (TailRecursion, KeepsARealCall)
{
	// Each row breaks one condition of the rewrite. The setups are lambdas without captures, so
	// they convert to plain function pointers.
	struct Case {
		const char *what;
		void (*setup) (F4Translation &);
	};
	const Case cases [] = {
		{ "tailc off", [] (F4Translation &t) { t.cfg()->opt = 0; self_recursion(t); } },
		{ "callvirt", [] (F4Translation &t) { self_recursion (t, 0x6F); } },
		{ "a struct parameter",
		        [] (F4Translation &t) {
		                // The method takes a struct S by value and passes on local 0, which has
		                // the same type, so the argument matches the parameter and only its being
		                // a struct sets this row apart.
		                t.params = { &test_class ("S", true)->byval_arg };
		                t.locals = { t.params [0] };
		                t.il = { 0x06 };
		                op_tok (t.il, 0x28, SELF);
		                t.il.push_back (0x2A);
		                t.prepare ();
		                f4_world ().methods [SELF] = t.method;
		        } },
		{ "an LMF", [] (F4Translation &t) { self_recursion(t); t.method->save_lmf = 1; } },
		{ "profiler enter and leave", [] (F4Translation &t) { self_recursion(t); t.cfg()->prof_options = 1 << 12; } },
		{ "a vararg call site",
		        [] (F4Translation &t) {
		                t.params = { ty (ORVA_TYPE_I4) };
		                // Two values are pushed, argument 0 and the constant 1, although the
		                // method declares one int. The signature registered in call_sites
		                // describes this wider call, whose second value has no parameter it could
		                // be stored into.
		                t.il = { 0x02, 0x17 };
		                op_tok (t.il, 0x28, SELF);
		                t.il.push_back (0x2A);
		                t.prepare ();
		                f4_world ().methods [SELF] = t.method;
		                f4_world ().call_sites [SELF] = make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I4) });
		        } },
	};
	for (const Case &c : cases) {
		F4Translation t;
		// The option is set before the setup runs, so that the first row can switch it off again.
		t.cfg ()->opt = ORVA_OPT_TAILC;
		c.setup (t);
		ASSERT_GE (t.run (), 0) << c.what << ": " << t.message;
		// Calls are counted by their target, so a call of some other method would not disturb the
		// expected count of one.
		int calls = 0;
		for (OrvaCallInst *call : call_lowering_log ().calls)
			calls += call->method == t.method;
		EXPECT_EQ (1, calls) << c.what;
		// None of these IL streams has a tail prefix, so the call that remains must be an ordinary
		// one.
		EXPECT_EQ (0, count_ins (t.cfg (), OP_TAILCALL)) << c.what;
	}
}

TEST (TailCall, SupportedTailCallEndsTheBlockAndSkipsRet)
{
	F4Translation t;
	IlMethod m = bodiless_method (plain (), "Next", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4) }), 0x10);
	// The IL is ldc.i4.1, the tail prefix, the call and ret. The callee is static and takes one
	// int, and it differs from the method being translated, so this is not the self-recursive
	// case.
	t.il = { 0x17 };
	op_tail (t.il);
	op_tok (t.il, 0x28, m.token);
	t.il.push_back (0x2A);
	ASSERT_GE (t.run (), 0) << t.message;
	// B2 still lists B3 as its successor but has no br after the tailcall. A translated ret would
	// show up here as "br [B3]".
	EXPECT_EQ ("B0: out: B1\n"
	           "B1: out: B2\n"
	           "B2: il=0 out: B3\n"
	           "  iconst R0 [1] :i4\n"
	           "  tailcall\n"
	           "B3: out:\n",
	        t.text ());
}

TEST (TailCall, UnsupportedTailCallIsAnOrdinaryCallFollowedByRet)
{
	// Each row describes a callee or caller for which the tail prefix is accepted but not
	// honoured. The flags are those of the callee; lmf applies to the caller.
	struct Case {
		const char *what;
		OrvaType *param;
		bool struct_instance;
		guint16 flags;
		bool lmf;
	};
	OrvaClass *st = test_class ("Val", true);
	const Case cases [] = {
		{ "a by-reference parameter", &orva_defaults.int32_class->this_arg, false, 0x10, false },
		{ "an instance method of a struct", ty (ORVA_TYPE_I4), true, 0, false },
		{ "a pinvoke method", ty (ORVA_TYPE_I4), false, 0x2010, false },
		{ "a caller that saves an LMF", ty (ORVA_TYPE_I4), false, 0x10, true },
	};
	for (const Case &c : cases) {
		F4Translation t;
		OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), { c.param }, c.struct_instance);
		IlMethod m = bodiless_method (c.struct_instance ? st : plain (), "Next", sig, c.flags);
		// 0x2000 marks a native method. It is given a managed wrapper with the same signature,
		// which the translation can call in its place.
		if (c.flags & 0x2000)
			f4_world ().native_wrappers [m.method] = make_method (plain (), "wrapper", sig, 0x10);
		// Argument 1 is a pointer to Val. It serves as the by-reference argument in the first row
		// and as the receiver in the struct row. The streams before the prefix are therefore
		// ldarg.1 for the first row, ldarg.1 and ldc.i4.1 for the struct row, and ldc.i4.1 alone
		// for the other two.
		t.params = { c.param, &st->this_arg };
		t.il = {};
		if (c.struct_instance)
			t.il.push_back (0x03);
		t.il.push_back (c.param->byref ? 0x03 : 0x17);
		if (c.param->byref)
			t.il [0] = 0x03;
		op_tail (t.il);
		op_tok (t.il, 0x28, m.token);
		t.il.push_back (0x2A);
		t.prepare ();
		// The LMF flag belongs to the calling method, so it is set on t.method once prepare has
		// run.
		t.method->save_lmf = c.lmf;
		ASSERT_GE (t.run (), 0) << c.what << ": " << t.message;
		EXPECT_EQ (0, count_ins (t.cfg (), OP_TAILCALL)) << c.what;
		EXPECT_EQ (1, count_ins (t.cfg (), OP_VOIDCALL)) << c.what;
		// With an ordinary call the ret behind it must still be translated: the block ends in a br
		// to the exit block, which the supported tail call leaves out.
		OrvaBasicBlock *bb = t.block_at (0);
		EXPECT_EQ (OP_BR, bb->last_ins->opcode) << c.what << ": the ret is translated";
		EXPECT_EQ (t.cfg ()->bb_exit, bb->last_ins->inst_target_bb) << c.what;
	}
}

TEST (TailCall, TailPrefixWithoutRetIsInvalid)
{
	// The first round puts a pop between the call and ret. The second appends ret and takes it off
	// again, so the code ends with the call. The callee returns an int, which gives the pop
	// something to discard.
	for (bool pop : { true, false }) {
		F4Translation t;
		IlMethod m = bodiless_method (plain (), "Next", make_sig (ty (ORVA_TYPE_I4), {}), 0x10);
		op_tail (t.il);
		op_tok (t.il, 0x28, m.token);
		if (pop)
			t.il.push_back (0x26);
		t.il.push_back (0x2A);
		if (!pop)
			t.il.pop_back ();
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << (pop ? "pop after the call" : "end of code");
	}
}

TEST (CallEnd, NativeSmallResultsAreWidenedIntrinsicResultsAreNot)
{
	struct Case {
		int ret;
		const char *widening;
		bool intrinsic;
	};
	// The two U1 rows differ only in the intrinsic flag, so the missing conversion in the second
	// one can only come from that. The I4 row shows that a full-width result needs no conversion
	// even from native code.
	const Case cases [] = {
		{ ORVA_TYPE_U1, "int_conv_to_u1", false },
		{ ORVA_TYPE_I2, "int_conv_to_i2", false },
		{ ORVA_TYPE_I1, "int_conv_to_i1", false },
		{ ORVA_TYPE_U2, "int_conv_to_u2", false },
		{ ORVA_TYPE_U1, nullptr, true },
		{ ORVA_TYPE_I4, nullptr, false },
	};
	for (const Case &c : cases) {
		F4Translation t;
		// The pinvoke bit is set on the wrapper's signature only; the method's own signature has
		// the same return type without it.
		OrvaMethodSignature *native = make_sig (ty (c.ret), {});
		native->pinvoke = 1;
		IlMethod m = bodiless_method (plain (), "Native", make_sig (ty (c.ret), {}), 0x2010);
		f4_world ().native_wrappers [m.method] = make_method (plain (), "wrapper", native, 0x10);
		if (c.intrinsic) {
			f4_world ().intrinsic = m.method;
			t.cfg ()->opt = ORVA_OPT_INTRINS;
		}
		op_tok (t.il, 0x28, m.token);
		// After the call come ldc.i4.1, add, pop and ret, so the small result is used in 32-bit
		// arithmetic, where stray upper bits would change the sum.
		t.il.insert (t.il.end (), { 0x17, 0x58, 0x26, 0x2A });
		ASSERT_GE (t.run (), 0) << t.message;
		// All four conversions are counted, so a second conversion, or one of the wrong sign or
		// width, fails the test as surely as a missing one.
		int widenings = 0;
		for (const char *w : { "int_conv_to_u1", "int_conv_to_i2", "int_conv_to_i1", "int_conv_to_u2" })
			widenings += has_ins (t.cfg (), w);
		if (c.widening) {
			EXPECT_TRUE (has_ins (t.cfg (), c.widening)) << c.widening;
			EXPECT_EQ (1, widenings);
		} else {
			EXPECT_EQ (0, widenings) << (c.intrinsic ? "an intrinsic's result" : "an int32 result");
		}
	}
}

TEST (GenericVirtual, FinalGenericVirtualIsAPlainCall)
{
	// 0x40 is the virtual bit and 0x60 adds the final bit 0x20. A final method cannot be
	// overridden, so its target is known at the call site and no dispatch is needed.
	for (bool final_method : { false, true }) {
		F4Translation t;
		OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), {}, true);
		sig->generic_param_count = 1;
		// Both the signature and the method are marked as inflated.
		// UninstantiatedSignatureIsInvalid leaves these marks out and gets a rejection for
		// otherwise the same call.
		sig->is_inflated = 1;
		IlMethod m = bodiless_method (plain (), "G", sig, final_method ? 0x60 : 0x40);
		m.method->is_inflated = 1;
		m.method->slot = 4;
		t.il = { 0x14 };
		op_tok (t.il, 0x6F, m.token);
		t.il.push_back (0x2A);
		ASSERT_GE (t.run (), 0) << t.message;
		OrvaCallInst *call = call_lowering_log ().calls.back ();
		if (final_method) {
			EXPECT_EQ (OP_VOIDCALL, call->inst.opcode) << "dispatched directly";
		} else {
			EXPECT_EQ (OP_VOIDCALL_MEMBASE, call->inst.opcode);
			EXPECT_TRUE (call->out_int_reg_args) << "the method travels in EDX";
		}
	}
}

TEST (GenericVirtual, UninstantiatedSignatureIsInvalid)
{
	F4Translation t;
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), {}, true);
	sig->generic_param_count = 1;
	IlMethod m = bodiless_method (plain (), "G", sig, 0x40);
	t.il = { 0x14 };
	op_tok (t.il, 0x6F, m.token);
	t.il.push_back (0x2A);
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
}

TEST (ArrayHelpers, UnsafeMovBetweenEqualStructsYieldsItsArgument)
{
	harness_init_classes ();
	if (!orva_defaults.array_class)
		orva_defaults.array_class = test_class ("Array");
	// A8 and B8 are distinct classes, so the call is dropped because their sizes agree, not
	// because argument and result have the same type.
	OrvaClass *a = test_class ("A8", true), *b = test_class ("B8", true);
	test_value_sizes () [a] = 8;
	test_value_sizes () [b] = 8;
	F4Translation t;
	t.cfg ()->opt = ORVA_OPT_INTRINS;
	IlMethod mov = bodiless_method (orva_defaults.array_class, "UnsafeMov", make_sig (&b->byval_arg, { &a->byval_arg }), 0x10);
	t.locals = { &a->byval_arg };
	t.il = { 0x06 };
	op_tok (t.il, 0x28, mov.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_GE (t.run (), 0) << t.message;
	EXPECT_TRUE (call_lowering_log ().calls.empty ()) << "the helper itself is never called";

	// Unequal sizes: the helper is called.
	test_value_sizes () [b] = 12;
	F4Translation u;
	u.cfg ()->opt = ORVA_OPT_INTRINS;
	u.locals = { &a->byval_arg };
	// The second translation reuses the IL, including the token inside it, so mov is entered under
	// that token again. Only the size of B8 differs: 8 against 8 before, 8 against 12 now.
	u.il = t.il;
	f4_world ().methods [mov.token] = mov.method;
	ASSERT_GE (u.run (), 0) << u.kind << " " << u.message;
	EXPECT_EQ (1u, call_lowering_log ().calls.size ());
}

// UnsafeLoad and UnsafeStore become an element access without bounds or covariance checks; the
// helpers themselves are never called.
TEST (ArrayHelpers, UnsafeLoadAndStoreAreInlineElementAccesses)
{
	harness_init_classes ();
	if (!orva_defaults.array_class)
		orva_defaults.array_class = test_class ("Array");
	// The args push a null array, index 1 and, for the store, the value 2. The tail pops the
	// loaded value before ret; the store returns nothing, so its tail is ret alone.
	struct Case {
		const char *name;
		OrvaMethodSignature *sig;
		std::vector<guint8> args;
		std::vector<guint8> tail;
		const char *access;
	} cases [] = {
		{ "UnsafeLoad", make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_OBJECT), ty (ORVA_TYPE_I4) }), { 0x14, 0x17 }, { 0x26, 0x2A },
		        "loadi4_membase" },
		{ "UnsafeStore", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_OBJECT), ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I4) }),
		        { 0x14, 0x17, 0x18 }, { 0x2A }, "storei4_membase_reg" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		// The log is emptied before each row, so the check for no calls covers this row alone.
		call_lowering_log ().calls.clear ();
		F4Translation t;
		t.cfg ()->opt = ORVA_OPT_INTRINS;
		IlMethod m = bodiless_method (orva_defaults.array_class, c.name, c.sig, 0x10);
		t.il = c.args;
		op_tok (t.il, 0x28, m.token);
		t.il.insert (t.il.end (), c.tail.begin (), c.tail.end ());
		ASSERT_GE (t.run (), 0) << t.kind << " " << t.message;
		EXPECT_TRUE (call_lowering_log ().calls.empty ()) << "the helper itself is never called";
		EXPECT_FALSE (has_ins (t.cfg (), "bounds_check")) << testing::PrintToString (all_names (t.cfg ()));
		EXPECT_TRUE (has_ins (t.cfg (), c.access)) << testing::PrintToString (all_names (t.cfg ()));
	}
}

TEST (ArrayAccessors, OtherNamesAreInvalid)
{
	harness_init_classes ();
	if (!orva_defaults.array_class)
		orva_defaults.array_class = test_class ("Array");
	OrvaClass *arr = test_class ("Int32[,]");
	arr->parent = orva_defaults.array_class;
	arr->rank = 2;
	F4Translation t;
	IlMethod ctor = bodiless_method (arr, ".ctor", make_sig (ty (ORVA_TYPE_VOID), { ty (ORVA_TYPE_I4), ty (ORVA_TYPE_I4) }, true),
	        0, 0x1000);
	// The constructor of a rank 2 array is reached with a plain call on a null receiver and two
	// zero indices. The goldens construct such an array through newobj, which is accepted.
	t.il = { 0x14, 0x16, 0x16 };
	op_tok (t.il, 0x28, ctor.token);
	t.il.push_back (0x2A);
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
	EXPECT_NE (std::string::npos, t.message.find ("Invalid IL")) << t.message;
}

} // namespace
