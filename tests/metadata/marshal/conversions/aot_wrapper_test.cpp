// The shared wrapper of a delegate class that calls the native function its delegate's target
// holds: its signature and kind, its cache, and its body.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include "metadata/runtime/invoke.h"

using namespace marshal_tests;

extern "C" OrvaMethod *orva_marshal_get_native_func_wrapper_aot (OrvaClass *klass);

namespace {

std::string
join (const std::vector<std::string> &ops)
{
	std::string s;
	for (const std::string &op : ops)
		s += op + "\n";
	return s;
}

} // namespace

TEST (NativeFuncAotWrapper, OnePerDelegateClassWithTheTargetFirst)
{
	NEED_FIXTURE ();
	OrvaClass *add = fixture_class ("NativeAdd");
	ASSERT_NE (nullptr, add);
	OrvaMethod *invoke = orva_get_delegate_invoke (add);
	OrvaMethod *w = orva_marshal_get_native_func_wrapper_aot (add);
	ASSERT_NE (nullptr, w);
	EXPECT_EQ (w, orva_marshal_get_native_func_wrapper_aot (add)) << "cached under Invoke";
	OrvaMethod *text = orva_marshal_get_native_func_wrapper_aot (fixture_class ("NativeText"));
	EXPECT_NE (w, text) << "each delegate class has its own";

	EXPECT_STREQ ("wrapper_aot_native", w->name);
	EXPECT_EQ (ORVA_WRAPPER_MANAGED_TO_NATIVE, w->wrapper_type);
	EXPECT_EQ (add, w->klass);
	EXPECT_TRUE (w->save_lmf);
	OrvaWrapperInfo *info = orva_marshal_get_wrapper_info (w);
	ASSERT_NE (nullptr, info);
	EXPECT_EQ (WRAPPER_SUBTYPE_NATIVE_FUNC_AOT, info->subtype);
	EXPECT_EQ (invoke, orva_marshal_method_from_wrapper (w));

	// (target, a, b): a static managed call whose first argument is the boxed pointer
	OrvaMethodSignature *sig = orva_method_signature (w);
	ASSERT_EQ (3, sig->param_count);
	EXPECT_FALSE (sig->hasthis);
	EXPECT_FALSE (sig->pinvoke);
	EXPECT_EQ (ORVA_CALL_DEFAULT, sig->call_convention);
	EXPECT_EQ (ORVA_TYPE_OBJECT, sig->params [0]->type);
	EXPECT_FALSE (sig->params [0]->byref);
	EXPECT_EQ (ORVA_TYPE_I4, sig->params [1]->type);
	EXPECT_EQ (ORVA_TYPE_I4, sig->ret->type);
	EXPECT_EQ (2 + 17, ((OrvaMethodWrapper *) w)->header->max_stack);
}

TEST (NativeFuncAotWrapper, CallsThePointerUnboxedFromTheTarget)
{
	NEED_FIXTURE ();
	std::vector<std::string> ops = check_wrapper (orva_marshal_get_native_func_wrapper_aot (fixture_class ("NativeAdd")));
	const std::vector<std::string> golden = {
		"ldc.i4.0", "stloc.2", // delete-old flag
		"ldarg.1", "ldarg.2", // the delegate's arguments
		"ldarg.0", "unbox IntPtr", "ldind.i", "calli (int,int)", // the target's pointer
		"stloc.3",
		"orva_ldptr ptr", "ldind.u4", "brfalse", "orva_not_taken", "orva_icall ptr", "ldloc.3", "ret"
	};
	EXPECT_EQ (golden, ops) << join (ops);

	// conversions read the arguments after the target: the string is the second argument
	std::vector<std::string> text = check_wrapper (orva_marshal_get_native_func_wrapper_aot (fixture_class ("NativeText")));
	int first_arg = -1;
	for (size_t i = 0; i < text.size () && first_arg < 0; i++)
		if (text [i].rfind ("ldarg", 0) == 0)
			first_arg = (int) i;
	ASSERT_GE (first_arg, 0) << join (text);
	EXPECT_EQ ("ldarg.1", text [first_arg]) << join (text);
}
