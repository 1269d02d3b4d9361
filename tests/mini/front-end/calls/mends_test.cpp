// The forms of invalid or unsupported IL that fail the translation (or an inline) instead of
// stopping the process, and the call of a synchronized wrapper's method.
#include <gtest/gtest.h>

#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/calls/calls_support.h"

namespace {

// Built on first use and then shared by every test that calls it, since the static local keeps one
// class for the whole run.
OrvaClass *
mk ()
{
	static OrvaClass *k = test_class ("Mends");
	return k;
}

TEST (Mends, JmpInsideAnInlineeFailsTheInline)
{
	F4Translation t;
	t.cfg ()->opt = ORVA_OPT_INLINE;
	// The reason for the refused inline is checked in the printed log, so the compile runs
	// verbosely.
	t.cfg ()->verbose_level = 2;
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), {});
	// 0x10 is the static method attribute, so neither method expects a receiver and the bodies can
	// start on an empty stack.
	IlMethod target = bodiless_method (mk (), "Target", sig, 0x10);
	Il body;
	op_tok (body, 0x27, target.token);
	IlMethod jumper = il_method (mk (), "Jumper", sig, body, 0x10);
	op_tok (t.il, 0x28, jumper.token);
	t.il.push_back (0x2A);
	testing::internal::CaptureStdout ();
	int r = t.run ();
	// The capture ends before the first assertion; an early return with it still open would break
	// the next capture in the process.
	std::string out = testing::internal::GetCapturedStdout ();
	ASSERT_GE (r, 0) << t.message;
	EXPECT_NE (std::string::npos, out.find ("inline failed: jmp\n")) << out;
	ASSERT_EQ (1u, call_lowering_log ().calls.size ());
	EXPECT_EQ (jumper.method, call_lowering_log ().calls [0]->method) << "the caller keeps its call";
}

TEST (Mends, ConstrainedTypeParameterCallOfAValueTypeMethodIsInvalid)
{
	F4Translation t;
	OrvaClass *tp = test_class ("T");
	tp->byval_arg.type = ORVA_TYPE_VAR;
	tp->this_arg.type = ORVA_TYPE_VAR;
	OrvaClass *st = test_class ("Val", true);
	IlMethod m = bodiless_method (st, "M", make_sig (ty (ORVA_TYPE_VOID), {}, true), 0);
	t.cfg ()->generic_sharing_context = t.cfg ();
	// ldarg.0 pushes an int32&, the managed pointer a constrained call needs, so the receiver is
	// not what makes the IL invalid.
	t.params = { &orva_defaults.int32_class->this_arg };
	t.il = { 0x02 };
	op_constrained (t.il, tp);
	op_tok (t.il, 0x6F, m.token);
	t.il.push_back (0x2A);
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
}

TEST (Mends, NewobjOfAnOpenGenericClassIsInvalid)
{
	F4Translation t;
	OrvaClass *open = test_class ("List`1");
	// A non-null container marks the class as an open definition, which has no instances to
	// construct.
	open->generic_container = (OrvaGenericContainer *) calloc (1, 64);
	IlMethod ctor = bodiless_method (open, ".ctor", make_sig (ty (ORVA_TYPE_VOID), {}, true), 0);
	op_tok (t.il, 0x73, ctor.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
}

TEST (Mends, CallOfAnOpenGenericClassMethodIsInvalid)
{
	F4Translation t;
	OrvaClass *open = test_class ("Box`1");
	open->generic_container = (OrvaGenericContainer *) calloc (1, 64);
	// Static and without parameters, so the call needs nothing from the stack and only the open
	// class can make it fail.
	IlMethod m = bodiless_method (open, "S", make_sig (ty (ORVA_TYPE_VOID), {}), 0x10);
	op_tok (t.il, 0x28, m.token);
	t.il.push_back (0x2A);
	EXPECT_EQ (-1, t.run ());
	EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind);
}

TEST (SynchronizedWrapper, CallsTheWrappedMethodThroughTheInnerWrapper)
{
	F4Translation t;
	OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_VOID), {});
	OrvaMethod *wrapped = make_method (mk (), "Locked", sig, 0x10);
	OrvaMethod *inner = make_method (mk (), "Locked_inner", sig, 0x10);
	f4_world ().inner_wrappers [wrapped] = inner;
	gpointer *data = (gpointer *) calloc (2, sizeof (gpointer));
	// Tokens in a wrapper's IL index method_data, so the call's operand bytes 1, 0, 0, 0 name slot
	// 1.
	data [1] = wrapped;
	t.il = { 0x28, 1, 0, 0, 0, 0x2A };
	t.prepare ();
	// The wrapper fields are set between prepare and run, because t.method has to exist first and
	// the translation reads them.
	t.method->wrapper_type = ORVA_WRAPPER_SYNCHRONIZED;
	((OrvaMethodWrapper *) t.method)->method_data = data;
	f4_world ().wrapped_methods [t.method] = wrapped;
	ASSERT_GE (t.run (), 0) << t.message;
	ASSERT_EQ (1u, call_lowering_log ().calls.size ());
	EXPECT_EQ (inner, call_lowering_log ().calls [0]->method);
}

TEST (StackChecks, ResultsNeedRoomAndCalliNeedsACodeAddress)
{
	{
		F4Translation t;
		t.max_stack = 1;
		IlMethod m = bodiless_method (mk (), "F", make_sig (ty (ORVA_TYPE_I4), {}), 0x10);
		// ldc.i4.1 fills the only slot. F pops nothing and returns an int, so the depth would
		// become 2 with a maximum of 1.
		t.il = { 0x17 };
		op_tok (t.il, 0x28, m.token);
		t.il.insert (t.il.end (), { 0x26, 0x26, 0x2A });
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "a call result on a full stack";
	}
	{
		F4Translation t;
		t.max_stack = 1;
		OrvaClass *k = test_class ("Full");
		// With a vtable present the class can be allocated, so the failure must come from the
		// stack depth and not from a type load.
		test_vtables () [k] = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
		IlMethod ctor = bodiless_method (k, ".ctor", make_sig (ty (ORVA_TYPE_VOID), {}, true), 0);
		t.il = { 0x17 };
		op_tok (t.il, 0x73, ctor.token);
		t.il.insert (t.il.end (), { 0x26, 0x26, 0x2A });
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "a new object on a full stack";
	}
	{
		F4Translation t;
		// The signature takes no arguments, so calli pops only its target, here the null reference
		// pushed by ldnull.
		f4_world ().sigs [0x11000009] = make_sig (ty (ORVA_TYPE_VOID), {});
		t.il = { 0x14 };
		op_tok (t.il, 0x29, 0x11000009);
		t.il.push_back (0x2A);
		EXPECT_EQ (-1, t.run ());
		EXPECT_EQ (ORVA_EXCEPTION_INVALID_PROGRAM, t.kind) << "an object reference as the calli target";
	}
}

} // namespace
