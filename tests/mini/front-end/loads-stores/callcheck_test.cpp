// The call checks: argument stack types against the signature, the hidden generic-context
// argument a callee needs, and link demands.
#include <gtest/gtest.h>

#include "tests/mini/front-end/loads-stores/loads_stores_support.h"

namespace {

// Exercises three checks made on calls: check_call_signature, check_method_sharing and
// check_linkdemand. Each test creates an F3Handlers first, builds its methods and signatures with
// the harness, and steers the doubled services through f3 (). The signature tests compare a
// returned 0 or 1, the sharing test reads two output flags, and the link-demand test looks at the
// instructions appended and at the failure recorded on the compile.
struct SigCase {
	const char *name;
	OrvaType *param;
	int stack_type;
	int expected; // 0 fits, 1 mismatch
};

TEST (CallChecks, ArgumentStackTypesAgainstParameterTypes)
{
	F3Handlers h;
	harness_init_classes ();
	OrvaClass *e = harness_class ("Tests", "E", true);
	e->enumtype = 1;
	// The base type is kept in a side table keyed by class. With int32 entered here, the enum rows
	// are judged like int32: S_I4 fits and S_I8 does not.
	enum_basetypes () [e] = harness_type (ORVA_TYPE_I4);
	OrvaClass *v = f3_struct ("V", 8, 0);
	// Copied by value, so that the byref flag is not set on the type object harness_type handed
	// out.
	OrvaType byref_i4 = *harness_type (ORVA_TYPE_I4);
	byref_i4.byref = 1;
	OrvaType tvar = {};
	tvar.type = ORVA_TYPE_VAR;
	// Fitting is not symmetric: an object is accepted for a native int parameter, but a native int
	// is refused for an object parameter. Likewise native int fits int32, while int32 does not fit
	// int64.
	const SigCase cases [] = {
		{ "int64 for int32", harness_type (ORVA_TYPE_I4), S_I8, 1 },
		{ "int32 for int32", harness_type (ORVA_TYPE_I4), S_I4, 0 },
		{ "native int for int32", harness_type (ORVA_TYPE_I4), S_PTR, 0 },
		{ "int32 for boolean", harness_type (ORVA_TYPE_BOOLEAN), S_I4, 0 },
		{ "null for a byref", &byref_i4, S_OBJ, 1 },
		{ "managed pointer for a byref", &byref_i4, S_MP, 0 },
		{ "native int for a byref", &byref_i4, S_PTR, 0 },
		{ "int32 for an enum over int32", &e->byval_arg, S_I4, 0 },
		{ "int64 for an enum over int32", &e->byval_arg, S_I8, 1 },
		{ "int32 for int64", harness_type (ORVA_TYPE_I8), S_I4, 1 },
		{ "double for float", harness_type (ORVA_TYPE_R4), S_R8, 0 },
		{ "object for string", harness_type (ORVA_TYPE_STRING), S_OBJ, 0 },
		{ "native int for object", harness_type (ORVA_TYPE_OBJECT), S_PTR, 1 },
		{ "object for native int", harness_type (ORVA_TYPE_I), S_OBJ, 0 },
		{ "managed pointer for native int", harness_type (ORVA_TYPE_I), S_MP, 0 },
		{ "double for native int", harness_type (ORVA_TYPE_I), S_R8, 1 },
		{ "struct for struct", &v->byval_arg, S_VT, 0 },
		{ "int32 for struct", &v->byval_arg, S_I4, 1 },
		{ "struct for a type variable outside shared code", &tvar, S_VT, 0 },
		{ "anything for void (int32)", harness_type (ORVA_TYPE_VOID), S_I4, 1 },
		{ "anything for void (struct)", harness_type (ORVA_TYPE_VOID), S_VT, 1 },
	};
	for (const SigCase &k : cases) {
		SCOPED_TRACE (k.name);
		BuilderCompile b;
		OrvaMethodSignature *sig = make_sig (harness_type (ORVA_TYPE_VOID), { k.param });
		OrvaInst *arg = b.value (k.stack_type);
		// A struct on the stack is described by its class as well as its stack type, so S_VT rows
		// get V even where the parameter is a type variable or void.
		if (k.stack_type == S_VT)
			arg->klass = v;
		OrvaInst *args [1] = { arg };
		EXPECT_EQ (k.expected, check_call_signature (b.cfg (), sig, args));
	}
}

TEST (CallChecks, ReceiverMustBeAReferenceOrPointer)
{
	F3Handlers h;
	for (int st : { S_I4, S_I8, S_PTR, S_R8, S_MP, S_OBJ, S_VT }) {
		BuilderCompile b;
		OrvaMethodSignature *sig = make_sig (harness_type (ORVA_TYPE_VOID), { harness_type (ORVA_TYPE_I4) }, true);
		// The instance signature declares one parameter but takes two arguments, the receiver
		// first. The int32 in args [1] fits, so the result depends on the receiver alone.
		OrvaInst *args [2] = { b.value (st), b.value (S_I4) };
		EXPECT_EQ (st == S_PTR || st == S_MP || st == S_OBJ ? 0 : 1, check_call_signature (b.cfg (), sig, args))
		        << stack_type_names [st];
	}
}

TEST (CallChecks, HiddenArgumentsOfSharedCallees)
{
	F3Handlers h;
	// Static, like gclass below, so that the pointers stored in the method and the class cannot
	// dangle after the test returns.
	static OrvaGenericInst inst;
	OrvaMethodSignature *sig = make_sig (harness_type (ORVA_TYPE_VOID), {});
	// A static method of a generic class instance over references.
	OrvaClass *gen = harness_class ("Tests", "G`1", false);
	static OrvaGenericClass gclass;
	gclass.container_class = gen;
	gen->generic_class = &gclass;
	OrvaMethod *static_m = make_method (gen, "S", sig, 0x0010);
	// A generic method with its own instantiation.
	OrvaMethod *generic_m = make_method (harness_class ("Tests", "H", false), "M", sig, 0x0010);
	generic_m->is_inflated = 1;
	((OrvaMethodInflated *) generic_m)->context.method_inst = &inst;
	OrvaMethod *plain = make_method (harness_class ("Tests", "P", false), "M", sig, 0x0010);

	// With sharing allowed, the hidden argument follows the source of the type arguments: the
	// class instance asks for a vtable, the method's own instantiation for an mrgctx, and a plain
	// method for neither.
	f3 ().method_sharable = true;
	BuilderCompile b;
	// Both start non-zero, so the FALSE expected of mrgctx after the first call must have been
	// written by that call.
	gboolean vt = 7, mrgctx = 7;
	check_method_sharing (b.cfg (), static_m, &vt, &mrgctx);
	EXPECT_TRUE (vt);
	EXPECT_FALSE (mrgctx);
	check_method_sharing (b.cfg (), generic_m, &vt, &mrgctx);
	EXPECT_FALSE (vt);
	EXPECT_TRUE (mrgctx);
	check_method_sharing (b.cfg (), plain, &vt, &mrgctx);
	EXPECT_FALSE (vt);
	EXPECT_FALSE (mrgctx);
	// Both outputs are optional; this call only has to survive null pointers.
	check_method_sharing (b.cfg (), static_m, nullptr, nullptr);

	// Sharing by the class's context when the method itself is not sharable.
	f3 ().method_sharable = false;
	f3 ().sharing_enabled = f3 ().context_sharable = true;
	check_method_sharing (b.cfg (), static_m, &vt, nullptr);
	EXPECT_TRUE (vt);
	f3 ().context_sharable = false;
	// vt is still TRUE from the call above, so the FALSE expected next shows that this call wrote
	// it.
	check_method_sharing (b.cfg (), static_m, &vt, &mrgctx);
	EXPECT_FALSE (vt);
	EXPECT_FALSE (mrgctx);
}

TEST (CallChecks, LinkDemands)
{
	F3Handlers h;
	OrvaMethodSignature *sig = make_sig (harness_type (ORVA_TYPE_VOID), {});
	OrvaClass *sm_class = harness_class ("System.Security", "SecurityManager", false);
	OrvaType *p = type_for_stack (S_PTR);
	// Static because f3 () keeps its address. The method set below takes an int32 and a pointer,
	// matching the two constants the check passes to it.
	static OrvaSecurityManager secman;
	secman.linkdemandsecurityexception =
	        make_method (sm_class, "LinkDemandSecurityException", make_sig (harness_type (ORVA_TYPE_VOID), { harness_type (ORVA_TYPE_I4), p }), 0x10);
	f3 ().secman = &secman;
	OrvaMethod *callee = make_method (harness_class ("Tests", "T", false), "Callee", sig, 0x10);

	{
		// The caller is the method compiled: 4 appends the throwing call and goes on.
		BuilderCompile b;
		OrvaMethod *caller = make_method (harness_class ("Tests", "T", false), "Caller", sig, 0x10);
		b.cfg ()->method = caller;
		f3 ().linkdemand_result = 4;
		EXPECT_FALSE (check_linkdemand (b.cfg (), caller, callee));
		EXPECT_EQ ((std::vector<std::string>{ "iconst", "iconst", "voidcall" }), b.names ());
		// The call comes last, after its two arguments: the result code 4 and the caller, embedded
		// as a method constant.
		OrvaCallInst *call = (OrvaCallInst *) b.bb->last_ins;
		EXPECT_EQ (secman.linkdemandsecurityexception, call->method);
		EXPECT_EQ (4, call->args [0]->inst_c0);
		EXPECT_EQ ((gpointer) caller, call->args [1]->inst_p0);
		EXPECT_EQ (ORVA_PATCH_INFO_METHODCONST, call->args [1]->inst_c1);
		// Result 4 is not a compile failure: the exception is left to the emitted call, so no
		// exception type is set.
		EXPECT_EQ (0, b.cfg ()->exception_type);

		// Another refusal fails the compile, once; an earlier failure stands.
		f3 ().linkdemand_result = 2;
		EXPECT_TRUE (check_linkdemand (b.cfg (), caller, callee));
		EXPECT_EQ (ORVA_EXCEPTION_SECURITY_LINKDEMAND, b.cfg ()->exception_type);
		// The result code itself is stored, cast to a pointer, which lets the next step tell an
		// old failure (2) from a new one (8).
		EXPECT_EQ (GUINT_TO_POINTER (2), b.cfg ()->failure_data);
		f3 ().linkdemand_result = 8;
		// FALSE here does not mean the demand passed. A failure was already recorded, so result 8
		// is neither reported nor stored.
		EXPECT_FALSE (check_linkdemand (b.cfg (), caller, callee));
		EXPECT_EQ (GUINT_TO_POINTER (2), b.cfg ()->failure_data);

		f3 ().linkdemand_result = 0;
		// A new compile is needed because b already carries a failure and three instructions.
		BuilderCompile ok;
		ok.cfg ()->method = caller;
		EXPECT_FALSE (check_linkdemand (ok.cfg (), caller, callee));
		EXPECT_TRUE (ok.names ().empty ());
	}
	{
		// While inlining, a callee with declarative security is refused at once.
		BuilderCompile b;
		// The compiled method is Root while the caller passed in is Inlinee; that difference is
		// what marks inlining. Result 4 would append a throwing call if Inlinee were compiled
		// itself, but here the answer is TRUE and nothing is emitted.
		b.cfg ()->method = make_method (harness_class ("Tests", "Root", false), "Root", sig, 0x10);
		OrvaMethod *inlinee = make_method (harness_class ("Tests", "T", false), "Inlinee", sig, 0x10);
		f3 ().has_declsec = true;
		f3 ().linkdemand_result = 4;
		EXPECT_TRUE (check_linkdemand (b.cfg (), inlinee, callee));
		EXPECT_TRUE (b.names ().empty ());
	}
}

} // namespace
