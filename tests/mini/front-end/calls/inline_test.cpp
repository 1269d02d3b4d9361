// Inlining: the size limit, what is never inlined, failed inlines, recursion, the result of a
// callee that only throws, the cost boundary, the depth limit, and the receiver check of an
// inlined callvirt. The limit and the name filters are read once per process: InlineLimit.*
// runs again in a process of its own with ORVA_INLINELIMIT=100 and a called-name filter.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "metadata/types/member-loader.h"
#include "tests/mini/front-end/calls/calls_support.h"

namespace {

OrvaClass *
inl ()
{
	static OrvaClass *k = test_class ("Inl");
	return k;
}

// A static int reader of the given IL size: ldarg.0, nops, ret.
IlMethod
reader (int size, guint16 iflags = 0, OrvaClass *klass = nullptr)
{
	// For size 3 the loop adds nops until two bytes are present and ret makes the third: 02 00 2A.
	// Two bytes is the smallest body, whatever smaller size is asked for.
	Il il = { 0x02 };
	while ((int) il.size () < size - 1)
		il.push_back (0x00);
	il.push_back (0x2A);
	return il_method (klass ? klass : inl (), "Get", make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }), il, 0x10, iflags);
}

// Root: ldc.i4.1; call callee; pop; ret.
bool
inlined_into_root (F4Translation &t, IlMethod callee)
{
	t.cfg ()->opt = ORVA_OPT_INLINE;
	t.il = { 0x17 };
	op_tok (t.il, 0x28, callee.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	// A fatal assertion cannot be used in a function that returns a value, so a failed run is
	// recorded and the log is searched all the same.
	EXPECT_GE (t.run (), 0) << t.message;
	for (OrvaCallInst *c : call_lowering_log ().calls)
		if (c->method == callee.method)
			return false;
	return true;
}

bool
raised_limit ()
{
	const char *s = getenv ("ORVA_INLINELIMIT");
	return s && atoi (s) == 100;
}

TEST (Inline, SizeLimitAndAggressiveInlining)
{
	if (raised_limit ())
		GTEST_SKIP () << "the default limit is tested without ORVA_INLINELIMIT";
	{
		F4Translation t;
		// The limit itself is already too large: a body must be smaller than 20 bytes. Only
		// AggressiveInlining, the 0x0100 bit below, gets a 20-byte body through.
		EXPECT_TRUE (inlined_into_root (t, reader (19))) << "19 bytes";
	}
	{
		F4Translation t;
		EXPECT_FALSE (inlined_into_root (t, reader (20))) << "20 bytes";
	}
	{
		F4Translation t;
		test_vtables () [inl ()] = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
		EXPECT_TRUE (inlined_into_root (t, reader (20, 0x0100))) << "20 bytes with AggressiveInlining";
	}
}

TEST (Inline, InlinedReaderGolden)
{
	if (raised_limit ())
		GTEST_SKIP ();
	F4Translation t;
	IlMethod callee = reader (3);
	ASSERT_TRUE (inlined_into_root (t, callee));
	// V1 holds the callee's argument and V0 its return value. The constant 1 travels from R0 to
	// V1, through R1 into V0 and finally to R2, the value the root pops.
	EXPECT_EQ (1, t.result) << "the callee's cost plus one";
	EXPECT_EQ ("B0: out: B1\n"
	           "B1: out: B2\n"
	           "B2: il=0 out: B3\n"
	           "  iconst R0 [1] :i4\n"
	           "  nop\n"
	           "  move V1 <- R0\n"
	           "  move R1 <- V1 :i4\n"
	           "  move V0 <- R1\n"
	           "  nop\n"
	           "  move R2 <- V0 :i4\n"
	           "  br [B3]\n"
	           "B3: out:\n",
	        t.text ());
}

TEST (InlineLimit, RaisedLimitAndNameFilter)
{
	if (!raised_limit ())
		GTEST_SKIP () << "runs with ORVA_INLINELIMIT=100";
	// These sizes include 20, which the default limit refuses, and 99, the largest that passes
	// under 100. The next block shows that 100 itself is refused.
	for (int size : { 19, 20, 99 }) {
		F4Translation t;
		EXPECT_TRUE (inlined_into_root (t, reader (size))) << size << " bytes";
	}
	{
		F4Translation t;
		EXPECT_FALSE (inlined_into_root (t, reader (100))) << "100 bytes";
	}
	// The filter: only callees whose full names start with "Tests.Inl".
	{
		F4Translation t;
		// Five bytes are far below the limit, so the class name is the only ground for refusal.
		EXPECT_FALSE (inlined_into_root (t, reader (5, 0, test_class ("Other")))) << "filtered out by name";
	}
	{
		// A native callee's wrapper is inlined whatever its name.
		F4Translation t;
		OrvaClass *other = test_class ("Other");
		OrvaMethodSignature *sig = make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) });
		IlMethod native = il_method (other, "Native", sig, { 0x02, 0x2A }, 0x2010);
		IlMethod wrapper = il_method (other, "wrapper", sig, { 0x02, 0x2A }, 0x10);
		wrapper.method->wrapper_type = ORVA_WRAPPER_MANAGED_TO_NATIVE;
		f4_world ().native_wrappers [native.method] = wrapper.method;
		EXPECT_TRUE (inlined_into_root (t, native)) << "forced wrapper inline";
		// The helper looks only for calls of the native method, so a call of the wrapper would
		// escape it. An empty log rules that out too.
		EXPECT_TRUE (call_lowering_log ().calls.empty ());
	}
}

TEST (Inline, NeverInlined)
{
	// Each row gives a two-byte body one property that forbids inlining. The check is called
	// directly and nothing is translated, so size and cost cannot be the reason.
	struct Case {
		const char *what;
		guint16 iflags;
		int clauses;
		bool declsec;
		bool shared;
	};
	const Case cases [] = {
		{ "a try block", 0, 1, false, false },
		{ "NoInlining", 0x0008, 0, false, false },
		{ "Synchronized", 0x0020, 0, false, false },
		{ "declarative security", 0, 0, true, false },
		{ "shared generic code", 0, 0, false, true },
	};
	for (const Case &c : cases) {
		F4Translation t;
		IlMethod m = il_method (inl (), "Get", make_sig (ty (ORVA_TYPE_I4), {}), { 0x17, 0x2A }, 0x10, c.iflags, c.clauses);
		if (c.declsec)
			f4_world ().declsec.insert (m.method);
		// The context only has to be non-null to mark shared code, so the compile object's own
		// address serves.
		t.cfg ()->generic_sharing_context = c.shared ? t.cfg () : nullptr;
		EXPECT_FALSE (orva_method_check_inlining (t.cfg (), m.method)) << c.what;
	}
	F4Translation t;
	// The same body with none of these properties is accepted, which shows that the refusals above
	// come from the properties.
	IlMethod plain = il_method (inl (), "Get", make_sig (ty (ORVA_TYPE_I4), {}), { 0x17, 0x2A }, 0x10);
	EXPECT_TRUE (orva_method_check_inlining (t.cfg (), plain.method));
}

TEST (Inline, NestingDepthLimit)
{
	F4Translation t;
	IlMethod m = il_method (inl (), "Get", make_sig (ty (ORVA_TYPE_I4), {}), { 0x17, 0x2A }, 0x10);
	// The depth is set by hand, which tests both sides of the limit without building a chain of
	// nested callees.
	t.cfg ()->inline_depth = 10;
	EXPECT_TRUE (orva_method_check_inlining (t.cfg (), m.method)) << "the eleventh level is attempted";
	t.cfg ()->inline_depth = 11;
	EXPECT_FALSE (orva_method_check_inlining (t.cfg (), m.method)) << "the twelfth is refused";
}

TEST (Inline, CalleeMakingACallIsNotInlined)
{
	F4Translation t;
	// This level makes the translation print why an inline failed. Capturing has to start before
	// the run and end right after it to get hold of that line.
	t.cfg ()->verbose_level = 2;
	IlMethod leaf = bodiless_method (inl (), "Leaf", make_sig (ty (ORVA_TYPE_VOID), {}), 0x10);
	Il il;
	// The body is a call, ldc.i4.1 and ret, seven bytes in all, so it passes the size limit and
	// fails only when the call inside it is met.
	op_tok (il, 0x28, leaf.token);
	il.insert (il.end (), { 0x17, 0x2A });
	IlMethod caller = il_method (inl (), "Caller", make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }), il, 0x10);
	testing::internal::CaptureStdout ();
	bool inlined = inlined_into_root (t, caller);
	std::string out = testing::internal::GetCapturedStdout ();
	EXPECT_FALSE (inlined);
	EXPECT_NE (std::string::npos, out.find ("inline failed: call\n")) << out;
	EXPECT_EQ (0, t.kind) << "a failed inline is no failure";
	// A call of Leaf left over from the abandoned attempt would raise this count to two.
	EXPECT_EQ (1u, call_lowering_log ().calls.size ()) << "only the call of the caller is made";
}

TEST (Inline, RecursionIsNotInlined)
{
	F4Translation t;
	// ORVA_OPT_TAILC stays off, because it can turn a self call before ret into a branch, and the
	// call expected in the log would then be missing.
	t.cfg ()->opt = ORVA_OPT_INLINE;
	t.params = { ty (ORVA_TYPE_I4) };
	t.il = { 0x02 };
	op_tok (t.il, 0x28, 0x06200001);
	t.il.insert (t.il.end (), { 0x2A });
	t.prepare ();
	t.method->flags = 0x10;
	f4_world ().methods [0x06200001] = t.method;
	ASSERT_GE (t.run (), 0) << t.message;
	ASSERT_EQ (1u, call_lowering_log ().calls.size ());
	EXPECT_EQ (t.method, call_lowering_log ().calls [0]->method);
}

TEST (Inline, ThrowOnlyCalleeLeavesTheResultAtItsDefault)
{
	F4Translation t;
	IlMethod thrower = il_method (inl (), "Fail", make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }), { 0x14, 0x7A }, 0x10);
	ASSERT_TRUE (inlined_into_root (t, thrower));
	// The callee has no ret, so nothing ever stores its result. The iconst to V0 after not_reached
	// gives V0 a value before the root's code reads it into R2.
	EXPECT_EQ ("B0: out: B1\n"
	           "B1: out: B2\n"
	           "B2: il=0 out: B3\n"
	           "  iconst R0 [1] :i4\n"
	           "  nop\n"
	           "  move V1 <- R0\n"
	           "  iconst R1 :obj\n"
	           "  throw <- R1\n"
	           "  not_reached\n"
	           "  iconst V0\n"
	           "  move R2 <- V0 :i4\n"
	           "  br [B3]\n"
	           "B3: out:\n",
	        t.text ());
}

TEST (Inline, CostBoundary)
{
	// A cost of 59 is accepted and reported as 60, the callee's cost plus one. A cost of 60 is
	// refused, and the root then reports 0, as if no inline had been tried.
	for (int cost : { 59, 60 }) {
		F4Translation t;
		Il il;
		op_cost (il, cost);
		il.insert (il.end (), { 0x02, 0x2A });
		IlMethod m = il_method (inl (), "Costly", make_sig (ty (ORVA_TYPE_I4), { ty (ORVA_TYPE_I4) }), il, 0x10);
		bool inlined = inlined_into_root (t, m);
		EXPECT_EQ (cost == 59, inlined) << cost;
		EXPECT_EQ (cost == 59 ? 60 : 0, t.result) << cost;
		EXPECT_EQ (0, t.kind) << cost;
		if (cost == 60) {
			int reachable = 0;
			for (OrvaBasicBlock *bb = t.cfg ()->bb_entry; bb; bb = bb->next_bb)
				++reachable;
			// The four are the blocks B0 to B3 seen in the goldens of a plain call. Blocks built
			// for the refused callee must not stay linked among them.
			EXPECT_EQ (4, reachable) << "only the root's blocks are in the chain";
		}
	}
}

TEST (Inline, InlinedCallvirtStillChecksTheReceiver)
{
	F4Translation t;
	// The callee returns 1 and never touches its receiver, so its own code would not notice the
	// null. The check has to come from the call site.
	IlMethod m = il_method (inl (), "Id", make_sig (ty (ORVA_TYPE_I4), {}, true), { 0x17, 0x2A }, 0x00);
	t.cfg ()->opt = ORVA_OPT_INLINE;
	t.il = { 0x14 };
	op_tok (t.il, 0x6F, m.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_GE (t.run (), 0) << t.message;
	EXPECT_TRUE (call_lowering_log ().calls.empty ());
	EXPECT_TRUE (has_ins (t.cfg (), "checkthis")) << t.text ();
}

TEST (Inline, InlinedConstructorOfAClass)
{
	OrvaClass *k = test_class ("Box");
	test_vtables () [k] = (OrvaVTable *) calloc (1, sizeof (OrvaVTable));
	F4Translation t;
	t.cfg ()->opt = ORVA_OPT_INLINE;
	// The constructor body is a single ret. If it were called and not inlined, the log would hold
	// a second entry whose method is the constructor.
	IlMethod ctor = il_method (k, ".ctor", make_sig (ty (ORVA_TYPE_VOID), {}, true), { 0x2A }, 0x00);
	op_tok (t.il, 0x73, ctor.token);
	t.il.insert (t.il.end (), { 0x26, 0x2A });
	ASSERT_GE (t.run (), 0) << t.message;
	ASSERT_EQ (1u, call_lowering_log ().calls.size ()) << "only the allocation";
	// The allocation goes to a runtime helper and not to a managed method, so its log entry has no
	// method.
	EXPECT_EQ (nullptr, call_lowering_log ().calls [0]->method);
}

} // namespace
