// Managed-to-native, JIT-helper and runtime-invoke wrappers: their IL decodes to exactly its
// length, splits into blocks and every token resolves; order-sensitive bodies against golden
// instruction lists; caches, sharing and the wrapped method of each kind.
#include "tests/metadata/marshal/wrappers/marshal_fixture.h"

#include <string.h>

#include <thread>
#include "metadata/marshal/marshal-conv.h"

using namespace marshal_tests;

namespace {

// Builds wrappers around fixture methods and checks their IL, caching and metadata; the wrappers
// themselves are never run. check_wrapper yields a list of instructions, which the tests compare
// whole with a golden list or search with contains and index_of, printing it with join on failure.
// The caches last for the whole process, so a wrapper made in one test can be returned in another.
// NEED_FIXTURE comes first in each test because the lookups depend on the image.
bool
contains (const std::vector<std::string> &ops, const std::string &what)
{
	for (const std::string &op : ops)
		if (op == what)
			return true;
	return false;
}

// Gives the first match, or -1 when there is none, so a caller that indexes from the result has to
// check it first.
int
index_of (const std::vector<std::string> &ops, const std::string &what)
{
	for (size_t i = 0; i < ops.size (); i++)
		if (ops [i] == what)
			return (int) i;
	return -1;
}

std::string
join (const std::vector<std::string> &ops)
{
	std::string s;
	for (const std::string &op : ops)
		s += op + "\n";
	return s;
}

// Supplies an address for wrappers to hold. It is never called through them, so its signature need
// not match theirs.
int
native_target (int a)
{
	return a;
}

// Binds the P/Invoke to a function here, so that building its wrapper looks nothing up.
OrvaMethod *
bound_pinvoke (const char *name)
{
	OrvaMethod *m = fixture_method ("Native", name);
	// An address that is already set is kept, so repeated use by several tests leaves the method
	// unchanged.
	if (m && !orva_method_pinvoke_get_addr (m))
		orva_method_pinvoke_set_addr (m, (gpointer) native_target);
	return m;
}

OrvaWrapperInfo *
info_of (OrvaMethod *w)
{
	return orva_marshal_get_wrapper_info (w);
}

} // namespace

TEST (NativeWrapper, InternalCallWithoutThis)
{
	NEED_FIXTURE ();
	OrvaMethod *m = fixture_method ("Calls", "IcallStatic");
	ASSERT_NE (m, nullptr);
	// The second argument asks for the interruption poll after the call and the third for the
	// ahead-of-time form.
	OrvaMethod *w = orva_marshal_get_native_wrapper (m, TRUE, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	EXPECT_EQ (w->wrapper_type, ORVA_WRAPPER_MANAGED_TO_NATIVE);
	EXPECT_TRUE (w->save_lmf);
	// Managed code calls the wrapper, so the wrapper's own signature must not be marked as native.
	EXPECT_FALSE (w->signature->pinvoke);
	// The arguments go on the stack before the function pointer, because calli takes its target
	// from the top.
	EXPECT_EQ (ops [0], "ldarg.0");
	EXPECT_EQ (ops [1], "ldarg.1");
	EXPECT_EQ (ops [2], "orva_ldptr ptr");
	EXPECT_EQ (ops [3], "calli (int,int)");
	EXPECT_EQ (ops.back (), "ret");
	EXPECT_TRUE (contains (ops, "orva_not_taken")) << "the interruption poll follows the call";
	EXPECT_EQ (info_of (w)->subtype, WRAPPER_SUBTYPE_NONE);
	EXPECT_EQ (orva_marshal_method_from_wrapper (w), m);
	EXPECT_EQ (orva_marshal_get_native_wrapper (m, TRUE, FALSE), w) << "cached";
}

TEST (NativeWrapper, InternalCallWithThisTestsForNullFirst)
{
	NEED_FIXTURE ();
	OrvaMethod *m = fixture_method ("Calls", "IcallInstance");
	OrvaMethod *w = orva_marshal_get_native_wrapper (m, FALSE, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	// brtrue jumps over the newobj and throw to the second ldarg.0, so a null receiver never
	// reaches native code. No poll follows the call, since this wrapper is built without one.
	const std::vector<std::string> golden = {
		"ldarg.0", "brtrue", "newobj NullReferenceException::.ctor", "throw", "ldarg.0", "ldarg.1",
		"orva_ldptr ptr", "calli (Calls,int)", "ret"
	};
	EXPECT_EQ (ops, golden) << join (ops);
	// the receiver became an explicit first parameter of a static wrapper
	EXPECT_EQ (w->signature->param_count, 2);
	EXPECT_FALSE (w->signature->hasthis);
	EXPECT_TRUE (w->flags & 0x10);
}

TEST (NativeWrapper, UnregisteredInternalCallThrowsMissingMethodAndIsLookedUpOnce)
{
	NEED_FIXTURE ();
	OrvaMethod *m = fixture_method ("Calls", "IcallUnbound");
	// The counter is shared by the tests, so the difference is what matters. A count of 1 for two
	// requests shows that the failure is cached too, and it holds as long as no other test builds
	// this wrapper earlier.
	int before = icall_lookups;
	OrvaMethod *w = orva_marshal_get_native_wrapper (m, FALSE, FALSE);
	EXPECT_EQ (orva_marshal_get_native_wrapper (m, FALSE, FALSE), w);
	EXPECT_EQ (icall_lookups - before, 1);
	std::vector<std::string> ops = check_wrapper (w);
	// The body neither loads arguments nor returns: it just creates the exception and throws.
	EXPECT_EQ (ops, (std::vector<std::string>{ "newobj MissingMethodException::.ctor", "throw" }));
	EXPECT_EQ (orva_marshal_method_from_wrapper (w), m);
}

TEST (NativeWrapper, StringConstructorRedirectsToCreateString)
{
	NEED_FIXTURE ();
	OrvaMethodSignature *want = NULL;
	OrvaMethod *ctor = NULL;
	gpointer iter = NULL;
	OrvaMethod *m;
	// The string class has several constructors, so the wanted one is found by shape: two
	// parameters, the first of them a char.
	while ((m = orva_class_get_methods (orva_defaults.string_class, &iter))) {
		if (strcmp (m->name, ".ctor"))
			continue;
		OrvaMethodSignature *sig = orva_method_signature (m);
		if (sig->param_count == 2 && sig->params [0]->type == ORVA_TYPE_CHAR) {
			ctor = m;
			want = sig;
		}
	}
	ASSERT_NE (ctor, nullptr);
	OrvaMethod *w = orva_marshal_get_native_wrapper (ctor, FALSE, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	// Both ends are managed code: the constructor's wrapper calls CreateString, so there is no
	// transition to native code.
	EXPECT_EQ (w->wrapper_type, ORVA_WRAPPER_MANAGED_TO_MANAGED);
	EXPECT_EQ (ops, (std::vector<std::string>{ "ldarg.0", "ldarg.1", "ldarg.2", "call String::CreateString", "ret" }));
	// A constructor returns void, but the length of a string is not known before its arguments
	// are, so the wrapper creates the string and returns it.
	EXPECT_EQ (w->signature->ret->type, ORVA_TYPE_STRING);
	EXPECT_EQ (w->signature->param_count, want->param_count);
	EXPECT_EQ (info_of (w)->subtype, WRAPPER_SUBTYPE_STRING_CONSTRUCTOR);
}

TEST (NativeWrapper, PInvokeOfEachScalarSignature)
{
	NEED_FIXTURE ();
	const char *names [] = { "I1", "U1", "I2", "U2", "I4", "U4", "I8", "U8", "R4", "R8", "Ptr", "Chr", "Bool",
		"VBool", "Enum", "StdAdd", "RetPoint" };
	for (const char *name : names) {
		// Binding first keeps the test independent of any native library, as the wrapper then has
		// an address to use.
		OrvaMethod *m = bound_pinvoke (name);
		ASSERT_NE (m, nullptr) << name;
		OrvaMethod *w = orva_marshal_get_native_wrapper (m, TRUE, FALSE);
		std::vector<std::string> ops = check_wrapper (w);
		EXPECT_TRUE (w->save_lmf) << name;
		EXPECT_EQ (info_of (w)->subtype, WRAPPER_SUBTYPE_PINVOKE) << name;
		EXPECT_EQ (orva_marshal_method_from_wrapper (w), m) << name;
		EXPECT_EQ (index_of (ops, "orva_ldptr ptr") >= 0, true) << name << "\n"
		                                                        << join (ops);
		EXPECT_FALSE (contains (ops, "newobj MarshalDirectiveException::.ctor")) << name << "\n"
		                                                                         << join (ops);
		// the fixed locals: source and destination pointers, the delete-old flag, the result
		OrvaMethodHeader *h = ((OrvaMethodWrapper *) w)->header;
		// A result, where there is one, follows in local 3, so three is the least a wrapper may
		// have. It also makes reading local 2 valid.
		ASSERT_GE (h->num_locals, 3) << name;
		EXPECT_EQ (h->locals [2]->type, ORVA_TYPE_BOOLEAN) << name;
	}
}

TEST (NativeWrapper, BooleanParameterIsConvertedToFourBytes)
{
	NEED_FIXTURE ();
	OrvaMethod *w = orva_marshal_get_native_wrapper (bound_pinvoke ("Bool"), TRUE, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	// For false the branch skips the load of 1 and the store, and the int local keeps the zero it
	// was initialised with. The result goes into local 3 before the poll, because the poll makes a
	// call of its own, and is loaded again just before ret.
	const std::vector<std::string> golden = {
		"ldc.i4.0", "stloc.2", // delete-old flag
		"ldarg.0", "brfalse", "ldc.i4.1", "stloc.s", // true becomes 1 in an int local
		"ldloc.s", "orva_ldptr ptr", "calli (int)", "stloc.3",
		"orva_ldptr ptr", "ldind.u4", "brfalse", "orva_not_taken", "orva_icall ptr", "ldloc.3", "ret"
	};
	EXPECT_EQ (ops, golden) << join (ops);
}

TEST (NativeWrapper, SetLastErrorIsRecordedRightAfterTheCall)
{
	NEED_FIXTURE ();
	OrvaMethod *w = orva_marshal_get_native_wrapper (bound_pinvoke ("SetErrno"), TRUE, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	int call = index_of (ops, "calli (int)");
	// Stops here when the call is absent, since the lines below index relative to it.
	ASSERT_GE (call, 0) << join (ops);
	// Anything run between the native call and this helper could overwrite errno, so even the
	// result is stored later.
	EXPECT_EQ (ops [call + 1], "orva_icall ptr") << "set_last_error comes first";
	EXPECT_EQ (ops [call + 2], "stloc.3") << "then the result";
	EXPECT_EQ (ops [call + 3], "orva_ldptr ptr") << "then the interruption poll";
	const std::vector<std::string> golden = {
		"ldc.i4.0", "stloc.2", "ldarg.0", "orva_ldptr ptr", "calli (int)", "orva_icall ptr", "stloc.3",
		"orva_ldptr ptr", "ldind.u4", "brfalse", "orva_not_taken", "orva_icall ptr", "ldloc.3", "ret"
	};
	EXPECT_EQ (ops, golden) << join (ops);
	// the helper the wrapper calls is the last-error recorder
	OrvaMethodHeader *h = ((OrvaMethodWrapper *) w)->header;
	(void) h;
	bool found = false;
	gpointer *data = (gpointer *) ((OrvaMethodWrapper *) w)->method_data;
	// The listing shows helpers merely as "orva_icall ptr", so the recorder is looked for by
	// address among the wrapper's items, which start at 2.
	for (guint32 i = 2; i <= GPOINTER_TO_UINT (data [0]); i++)
		found |= data [i] == (gpointer) orva_marshal_set_last_error;
	EXPECT_TRUE (found);
}

TEST (NativeWrapper, UnsupportedParameterThrowsMarshalDirectiveAtTheCall)
{
	NEED_FIXTURE ();
	// The unsupported parameter does not make the building fail: a wrapper is still returned, and
	// the exception is part of its code.
	OrvaMethod *w = orva_marshal_get_native_wrapper (bound_pinvoke ("TakesAnsiBStr"), FALSE, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	EXPECT_TRUE (contains (ops, "newobj MarshalDirectiveException::.ctor")) << join (ops);
	// a plain string is converted, not refused
	OrvaMethod *plain = orva_marshal_get_native_wrapper (bound_pinvoke ("TakesString"), FALSE, FALSE);
	std::vector<std::string> plain_ops = check_wrapper (plain);
	EXPECT_FALSE (contains (plain_ops, "newobj MarshalDirectiveException::.ctor")) << join (plain_ops);
}

// A parameter no native type can carry: the wrapper still builds and throws at each call.
TEST (NativeWrapper, TypedReferenceParameterThrowsMarshalDirectiveAtTheCall)
{
	NEED_FIXTURE ();
	OrvaMethod *w = orva_marshal_get_native_wrapper (bound_pinvoke ("TakesTypedRef"), FALSE, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	EXPECT_TRUE (contains (ops, "newobj MarshalDirectiveException::.ctor")) << join (ops);
}

TEST (NativeWrapper, MissingLibraryAndEntryPointBuildFailureWrappers)
{
	NEED_FIXTURE ();
	struct {
		const char *method, *exception;
	} cases [] = {
		{ "Missing", "newobj DllNotFoundException::.ctor" },
		{ "MissingEntry", "newobj EntryPointNotFoundException::.ctor" },
	};
	for (auto &c : cases) {
		// Deliberately not bound to a local function, so that building the wrapper makes a real
		// lookup, which fails.
		OrvaMethod *m = fixture_method ("Native", c.method);
		OrvaMethod *w = orva_marshal_get_native_wrapper (m, FALSE, FALSE);
		std::vector<std::string> ops = check_wrapper (w);
		ASSERT_FALSE (ops.empty ());
		// The exception comes first, before any argument is loaded or converted.
		EXPECT_EQ (ops [0], c.exception) << join (ops);
		EXPECT_EQ (ops.back (), "throw");
		EXPECT_EQ (orva_marshal_get_native_wrapper (m, FALSE, FALSE), w) << "looked up once, then cached";
		// A failed lookup leaves the method without an address; the failure lives in the cached
		// wrapper alone.
		EXPECT_EQ (orva_method_pinvoke_get_addr (m), nullptr);
	}
}

TEST (IcallWrapper, VarargSignatureGetsTheDefaultConvention)
{
	NEED_FIXTURE ();
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 2);
	sig->ret = &orva_defaults.object_class->byval_arg;
	sig->params [0] = &orva_defaults.int_class->byval_arg;
	sig->params [1] = &orva_defaults.int32_class->byval_arg;
	// Convention 5 is vararg. Together with the pinvoke mark it describes the native helper, and
	// the wrapper's own signature must carry neither, as managed code calls it.
	sig->call_convention = 5;
	sig->pinvoke = 1;
	OrvaMethod *w = orva_marshal_get_icall_wrapper (sig, "__icall_wrapper_test_helper", (gpointer) native_target, TRUE);
	std::vector<std::string> ops = check_wrapper (w);
	EXPECT_EQ (w->signature->call_convention, 0u);
	EXPECT_FALSE (w->signature->pinvoke);
	EXPECT_EQ (ops [0], "ldarg.0");
	EXPECT_EQ (ops [1], "ldarg.1");
	EXPECT_EQ (ops [2], "orva_jit_icall_addr ptr");
	EXPECT_EQ (info_of (w)->subtype, WRAPPER_SUBTYPE_JIT_HELPER);
	// With no managed method behind it, the wrapper is identified by the helper's address in its
	// info, and the reverse lookup gives null.
	EXPECT_EQ (info_of (w)->d1.func, (gpointer) native_target);
	EXPECT_EQ (orva_marshal_method_from_wrapper (w), nullptr);
	// Each request builds a new method, so a caller that wants to reuse one has to keep it.
	EXPECT_NE (orva_marshal_get_icall_wrapper (sig, "__icall_wrapper_test_helper", (gpointer) native_target, TRUE), w)
	        << "not cached";

	// the checkpoint helper's own wrapper never polls
	OrvaMethod *cp = orva_marshal_get_icall_wrapper (sig, "__icall_wrapper_orva_thread_interruption_checkpoint",
	        (gpointer) native_target, TRUE);
	// A poll here would lead from the checkpoint back into itself. The function and signature are
	// the same as above, so the name alone marks this helper.
	EXPECT_FALSE (contains (check_wrapper (cp), "orva_not_taken"));
}

TEST (RuntimeInvoke, GoldenSharedWrapperOfIntStringMethod)
{
	NEED_FIXTURE ();
	OrvaMethod *m = fixture_method ("Invoke", "Add");
	OrvaMethod *w = orva_marshal_get_runtime_invoke (m, FALSE);
	std::vector<std::string> ops = check_wrapper (w);
	// Argument 1 is an array of pointers. For an int the slot points at the value, so it takes two
	// loads; for a string the slot is the reference itself and takes one. The second slot lies at
	// offset 4, the size of a pointer. Argument 3 is the address to call, and the boxed result
	// goes to local 0.
	std::vector<std::string> call_step = {
		"orva_ldptr ptr", "ldind.u4", "brfalse", "orva_not_taken", "orva_icall ptr", // forced poll
		"ldarg.1", "ldind.i", "ldind.i4", // int from slot 0
		"ldarg.1", "ldc.i4.4", "add", "ldind.ref", // string from slot 1
		"ldarg.3", "calli (int,object)", "box Int32", "stloc.0"
	};
	// Argument 2 is where the caller wants an exception stored. If it is null, the branch goes to
	// the second copy of the call, which has no handler and lets the exception pass through.
	std::vector<std::string> golden = { "ldarg.2", "brfalse" };
	golden.insert (golden.end (), call_step.begin (), call_step.end ());
	// The first leave ends the protected call. The handler keeps the exception in local 1, writes
	// it through argument 2 and leaves as well, and both paths meet at the load of local 0, which
	// is null after an exception.
	std::vector<std::string> tail = { "leave", "stloc.1", "ldarg.2", "ldloc.1", "stind.ref", "leave", "ldloc.0", "ret" };
	golden.insert (golden.end (), tail.begin (), tail.end ());
	golden.insert (golden.end (), call_step.begin (), call_step.end ());
	golden.push_back ("ldloc.0");
	golden.push_back ("ret");
	EXPECT_EQ (ops, golden) << join (ops);
	// The name gives the return type and then the parameters after normalisation, so the string
	// appears as object.
	EXPECT_STREQ (w->name, "runtime_invoke_int_int_object");
	OrvaMethodHeader *h = ((OrvaMethodWrapper *) w)->header;
	// One clause although the call appears twice, since the second copy is unprotected.
	ASSERT_EQ (h->num_clauses, 1u);
	EXPECT_EQ (h->clauses [0].data.catch_class, orva_defaults.exception_class);
	EXPECT_EQ (info_of (w)->subtype, WRAPPER_SUBTYPE_RUNTIME_INVOKE_SHARED);
	// A shared wrapper serves many methods, so it cannot name a single one.
	EXPECT_EQ (orva_marshal_method_from_wrapper (w), nullptr);
	const char *names [4] = {};
	orva_method_get_param_names (w, names);
	EXPECT_STREQ (names [0], "this");
	EXPECT_STREQ (names [3], "method");
	EXPECT_EQ (orva_marshal_get_runtime_invoke (m, FALSE), w);
	EXPECT_NE (disassemble (w).find ("calli"), std::string::npos);
}

TEST (RuntimeInvoke, SharingByNormalisedSignature)
{
	NEED_FIXTURE ();
	auto ri = [] (const char *k, const char *n) { return orva_marshal_get_runtime_invoke (fixture_method (k, n), FALSE); };
	EXPECT_EQ (ri ("Invoke", "F"), ri ("Invoke", "G")) << "bool shares with byte";
	EXPECT_EQ (ri ("Invoke", "H"), ri ("Invoke", "K")) << "string shares with object";
	EXPECT_EQ (ri ("Invoke", "E"), ri ("Invoke", "I")) << "an enum shares with its base type";
	EXPECT_NE (ri ("Invoke", "F"), ri ("Invoke", "I"));
	OrvaMethod *vt = ri ("Point", "Sum");
	OrvaMethod *ref = ri ("Holder", "Sum");
	// The signatures look alike, but a value type's receiver is passed as a managed pointer and a
	// class instance as a reference, so one wrapper cannot serve both.
	EXPECT_NE (vt, ref) << "a value type's instance method has its own table";
	EXPECT_TRUE (vt->signature->params [0]->byref);
	OrvaWrapperCaches *c = orva_image_get_wrapper_caches (fixture_image ());
	ASSERT_NE (c->runtime_invoke_vtype_by_signature, nullptr);
	// The wrapper's info holds the normalised signature that serves as its key, so looking it up
	// must lead back to the same wrapper.
	EXPECT_EQ (orva_marshal_find_in_cache (c->runtime_invoke_vtype_by_signature, info_of (vt)->d2.sig), vt);
	for (const char *n : { "F", "G", "H", "I" })
		check_wrapper (ri ("Invoke", n));
	check_wrapper (vt);
}

TEST (RuntimeInvoke, StaticConstructorsShareOneWrapperOwnedByObject)
{
	NEED_FIXTURE ();
	OrvaMethod *c1 = orva_class_get_method_from_name (fixture_class ("Statics1"), ".cctor", 0);
	OrvaMethod *c2 = orva_class_get_method_from_name (fixture_class ("Statics2"), ".cctor", 0);
	OrvaMethod *w1 = orva_marshal_get_runtime_invoke (c1, FALSE);
	OrvaMethod *w2 = orva_marshal_get_runtime_invoke (c2, FALSE);
	// Static constructors take nothing and return nothing, so one signature fits them whatever
	// class they belong to.
	EXPECT_EQ (w1, w2);
	// Owned by the object class because the wrapper is shared and must not be tied to either of
	// the two classes.
	EXPECT_EQ (w1->klass, orva_defaults.object_class);
	check_wrapper (w1);
}

TEST (RuntimeInvoke, DirectVirtualAndDynamic)
{
	NEED_FIXTURE ();
	OrvaMethod *twice = fixture_method ("Holder", "Twice");
	// The second argument asks for virtual dispatch. The method is then named in a callvirt
	// instead of arriving as an address, so the wrapper belongs to this one method and leads back
	// to it.
	OrvaMethod *v = orva_marshal_get_runtime_invoke (twice, TRUE);
	std::vector<std::string> ops = check_wrapper (v);
	EXPECT_TRUE (contains (ops, "callvirt Holder::Twice")) << join (ops);
	EXPECT_EQ (info_of (v)->subtype, WRAPPER_SUBTYPE_RUNTIME_INVOKE_VIRTUAL);
	EXPECT_EQ (orva_marshal_method_from_wrapper (v), twice);
	// The body names its target directly, so access checks are off; otherwise a non-public method
	// could not be invoked this way.
	EXPECT_TRUE (v->skip_visibility);
	EXPECT_NE (v, orva_marshal_get_runtime_invoke (twice, FALSE));

	// a string constructor is called directly, on a stand-in receiver, and its string kept
	gpointer iter = NULL;
	OrvaMethod *ctor = NULL, *m;
	while ((m = orva_class_get_methods (orva_defaults.string_class, &iter)))
		if (!strcmp (m->name, ".ctor") && orva_method_signature (m)->param_count == 2 &&
		        orva_method_signature (m)->params [0]->type == ORVA_TYPE_CHAR)
			ctor = m;
	ASSERT_NE (ctor, nullptr);
	OrvaMethod *d = orva_marshal_get_runtime_invoke (ctor, FALSE);
	ops = check_wrapper (d);
	EXPECT_TRUE (contains (ops, "call String::.ctor")) << join (ops);
	// The string comes back as the call's result, so it is stored at once. No box is needed, since
	// it is already a reference.
	EXPECT_EQ (index_of (ops, "call String::.ctor") + 1, index_of (ops, "stloc.0")) << join (ops);
	EXPECT_EQ (info_of (d)->subtype, WRAPPER_SUBTYPE_RUNTIME_INVOKE_DIRECT);
	EXPECT_EQ (orva_marshal_method_from_wrapper (d), ctor);

	OrvaMethod *dyn = orva_marshal_get_runtime_invoke_dynamic ();
	ops = check_wrapper (dyn);
	EXPECT_TRUE (contains (ops, "orva_dyn_call")) << join (ops);
	// The dynamic wrapper uses a filter where the shared one has a typed catch.
	EXPECT_EQ (((OrvaMethodWrapper *) dyn)->header->clauses [0].flags, (guint32) ORVA_EXCEPTION_CLAUSE_FILTER);
	EXPECT_EQ (info_of (dyn)->subtype, WRAPPER_SUBTYPE_RUNTIME_INVOKE_DYNAMIC);
	// It takes no method argument, so a single wrapper serves the whole process.
	EXPECT_EQ (orva_marshal_get_runtime_invoke_dynamic (), dyn);
}

TEST (RuntimeInvoke, ResultsAndUnloadableSignatures)
{
	NEED_FIXTURE ();
	// A structure cannot be returned as an object reference, so its value is boxed first.
	std::vector<std::string> ops = check_wrapper (orva_marshal_get_runtime_invoke (fixture_method ("Invoke", "MakePoint"), FALSE));
	EXPECT_TRUE (contains (ops, "box Point")) << join (ops);
	ops = check_wrapper (orva_marshal_get_runtime_invoke (fixture_method ("Invoke", "I"), FALSE));
	EXPECT_FALSE (contains (ops, "stloc.0")) << "a void method leaves the result null";
	// a by-reference result cannot be boxed: the wrapper throws when run
	ops = check_wrapper (orva_marshal_get_runtime_invoke (fixture_method ("Invoke", "First"), FALSE));
	EXPECT_TRUE (contains (ops, "newobj NotSupportedException::.ctor")) << join (ops);
	// a by-reference Nullable is written back boxed
	ops = check_wrapper (orva_marshal_get_runtime_invoke (fixture_method ("Invoke", "Nullable"), FALSE));
	// Unboxing turns the slot's object into a Nullable for the call; boxing afterwards makes an
	// object of the changed value, so that the caller sees it.
	EXPECT_TRUE (contains (ops, "unbox.any Nullable`1")) << join (ops);
	EXPECT_TRUE (contains (ops, "box Nullable`1")) << join (ops);
}

TEST (Caches, EightThreadsGetOneWrapperAndOneLayout)
{
	NEED_FIXTURE ();
	OrvaMethod *pinvoke = bound_pinvoke ("U8");
	OrvaMethod *invoked = fixture_method ("Holder", "Twice");
	OrvaClass *klass = fixture_class ("LongByte");
	// Each thread writes its own element, so the arrays need no lock. They are read after the
	// joins.
	OrvaMethod *wrappers [8], *invokes [8];
	OrvaMarshalType *layouts [8];
	std::vector<std::thread> threads;
	std::atomic<int> ready{ 0 };
	for (int i = 0; i < 8; i++)
		threads.emplace_back ([&, i] {
			ready++;
			// Spins until all eight threads have arrived, so that their requests overlap as
			// closely as possible.
			while (ready < 8) {
			}
			wrappers [i] = orva_marshal_get_native_wrapper (pinvoke, FALSE, FALSE);
			invokes [i] = orva_marshal_get_runtime_invoke (invoked, FALSE);
			layouts [i] = orva_marshal_load_type_info (klass);
		});
	for (auto &t : threads)
		t.join ();
	for (int i = 1; i < 8; i++) {
		// Threads may race to build, but they must all be handed the same cached object.
		EXPECT_EQ (wrappers [i], wrappers [0]);
		EXPECT_EQ (invokes [i], invokes [0]);
		EXPECT_EQ (layouts [i], layouts [0]);
	}
	// The record the threads received is also the one published in the class.
	EXPECT_EQ (klass->marshal_type_info, layouts [0]);
}

TEST (Caches, FirstInsertionWinsAndTheInfoIsInPlace)
{
	NEED_FIXTURE ();
	// Without hash and comparison functions the table goes by pointer identity, so the made-up key
	// is never dereferenced.
	OrvaegHashTable *table = orvaeg_g_hash_table_new (NULL, NULL);
	gpointer key = (gpointer) 0x1000;
	OrvaMethodSignature *sig = orva_metadata_signature_alloc (orva_defaults.corlib, 0);
	sig->ret = &orva_defaults.void_class->byval_arg;
	// The method stores this address and not a copy, as the comparison below shows, so the record
	// must live as long as it is used.
	OrvaWrapperInfo info = { WRAPPER_SUBTYPE_PINVOKE, { NULL }, { NULL } };
	OrvaMethodBuilder *mb = orva_mb_new (orva_defaults.object_class, "first", ORVA_WRAPPER_UNKNOWN);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	// Starts as the opposite of the expected answer, so a call that left it alone would fail the
	// check.
	gboolean found = TRUE;
	OrvaMethod *first = orva_mb_create_and_cache_full (table, key, mb, sig, 0, &info, &found);
	orva_mb_free (mb);
	EXPECT_FALSE (found);
	EXPECT_EQ (orva_marshal_get_wrapper_info (first), &info);
	mb = orva_mb_new (orva_defaults.object_class, "second", ORVA_WRAPPER_UNKNOWN);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	// The key is taken, so the existing method comes back and the new body is not used. The caller
	// still has to free its builder.
	EXPECT_EQ (orva_mb_create_and_cache_full (table, key, mb, sig, 0, NULL, &found), first);
	orva_mb_free (mb);
	EXPECT_TRUE (found);
	// without an info record the key stands in item 1
	mb = orva_mb_new (orva_defaults.object_class, "keyed", ORVA_WRAPPER_SYNCHRONIZED);
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	OrvaMethod *wrapped = fixture_method ("Holder", "Sum");
	// The key is the wrapped method itself, and that is what lets the synchronized wrapper lead
	// back to it.
	OrvaMethod *sync = orva_mb_create_and_cache (table, wrapped, mb, sig, 0);
	orva_mb_free (mb);
	EXPECT_EQ (orva_marshal_method_from_wrapper (sync), wrapped);
	EXPECT_EQ (orva_marshal_method_from_wrapper (wrapped), wrapped) << "an ordinary method stands for itself";
	EXPECT_EQ (orva_marshal_method_from_wrapper (first), nullptr) << "kind unknown";
	orvaeg_g_hash_table_destroy (table);
}

TEST (Caches, FreeInflatedWrappersBeforeStartUpTouchesNothing)
{
	NEED_FIXTURE ();
	OrvaMethod *m = fixture_method ("Invoke", "I");
	OrvaMethod *w = orva_marshal_get_runtime_invoke (m, FALSE);
	// An inflated method made by hand: a zeroed record that receives a copy of an ordinary method
	// and is then marked inflated. Its address is the cache key.
	OrvaMethodInflated fake;
	memset (&fake, 0, sizeof (fake));
	OrvaMethod *im = &fake.method.method;
	*im = *m;
	im->is_inflated = 1;
	OrvaWrapperCaches *c = orva_image_get_wrapper_caches (fixture_image ());
	orvaeg_g_hash_table_insert (c->runtime_invoke_by_method, im, w);
	// Imitates the state before start-up, when the lock does not exist yet. The first call must
	// return without touching the table, so the entry is still there afterwards.
	marshal_mutex_initialized = FALSE;
	orva_marshal_free_inflated_wrappers (im);
	marshal_mutex_initialized = TRUE;
	EXPECT_EQ (orva_marshal_find_in_cache (c->runtime_invoke_by_method, im), w);
	// The same call with the flag restored removes the entry. That also matters for the tests that
	// follow, since the key is a local variable of this one.
	orva_marshal_free_inflated_wrappers (im);
	EXPECT_EQ (orva_marshal_find_in_cache (c->runtime_invoke_by_method, im), nullptr);
}

TEST (Helpers, FiftyOneHelpersRegisteredOnceWithTheirSignatures)
{
	NEED_FIXTURE ();
	// The fixture has already run the initialisation, so this second call shows that nothing is
	// registered twice.
	orva_marshal_init ();
	std::vector<RegisteredHelper> &h = registered_helpers ();
	// Has to stop on a wrong count, because fixed positions are read below.
	ASSERT_EQ (h.size (), 54u) << "51 helpers and the three of the BSTR layer";
	EXPECT_EQ (h [0].name, "ves_icall_System_Threading_Thread_ResetAbort");
	EXPECT_TRUE (h [0].no_wrapper);
	for (const RegisteredHelper &r : h) {
		// Three helpers are called without a wrapper; for the others the flag must be false.
		if (r.name == "orva_marshal_set_last_error" || r.name == "orva_gchandle_get_target" ||
		        r.name == "ves_icall_System_Threading_Thread_ResetAbort")
			EXPECT_TRUE (r.no_wrapper) << r.name;
		else
			EXPECT_FALSE (r.no_wrapper) << r.name;
	}
	// Index 50 is the last of the 51 helpers, so the three BSTR entries come after it.
	EXPECT_EQ (h [50].name, "orva_gchandle_get_target");
}

TEST (Helpers, LastErrorIsPerThread)
{
	NEED_FIXTURE ();
	errno = EBADF;
	// Copies errno at once, before another call can change it.
	orva_marshal_set_last_error ();
	EXPECT_EQ (ves_icall_System_Runtime_InteropServices_Marshal_GetLastWin32Error (), EBADF);
	std::thread ([] {
		// A new thread has recorded nothing, so it reads 0 and not the value stored by its parent.
		EXPECT_EQ (ves_icall_System_Runtime_InteropServices_Marshal_GetLastWin32Error (), 0);
	}).join ();
	void *p = orva_marshal_alloc (16);
	ASSERT_NE (p, nullptr);
	orva_marshal_free (p);
	// Freeing NULL must be harmless.
	orva_marshal_free (NULL);
}

TEST (Disassembler, InstanceInternalCallGolden)
{
	NEED_FIXTURE ();
	// The offsets follow from the instruction sizes: brtrue, newobj and calli take five bytes, and
	// orva_ldptr takes six with its two-byte opcode, so it runs from 000e to 0014. Items 2, 3 and
	// 4 are the exception's constructor, the function address and the call signature, in the order
	// the body uses them.
	OrvaMethod *w = orva_marshal_get_native_wrapper (fixture_method ("Calls", "IcallInstance"), FALSE, FALSE);
	// the null test comes before anything is loaded for the native call
	const char *golden = "IL_0000: ldarg.0   \n"
	                     "IL_0001: brtrue    IL_000c\n"
	                     "IL_0006: newobj    <2>\n"
	                     "IL_000b: throw     \n"
	                     "IL_000c: ldarg.0   \n"
	                     "IL_000d: ldarg.1   \n"
	                     "IL_000e: orva_ldptr3\n"
	                     "IL_0014: calli     <4>\n"
	                     "IL_0019: ret       \n";
	EXPECT_EQ (disassemble (w), golden);
}

TEST (Caches, DroppingADynamicMethodRemovesItsRuntimeInvokeEntry)
{
	NEED_FIXTURE ();
	OrvaMethodBuilder *mb = orva_mb_new (fixture_class ("Holder"), "dyn", ORVA_WRAPPER_DYNAMIC_METHOD);
	mb->dynamic = TRUE;
	orva_mb_emit_byte (mb, ORVA_CEE_RET);
	// a shape no other test builds, so its shared wrapper is made (and keyed by the method) here
	OrvaMethodSignature *sig = (OrvaMethodSignature *) orvaeg_malloc0 (sizeof (OrvaMethodSignature) + 3 * sizeof (OrvaType *));
	sig->ret = &orva_defaults.void_class->byval_arg;
	sig->param_count = 3;
	sig->params [0] = sig->params [1] = sig->params [2] = &orva_defaults.double_class->byval_arg;
	OrvaMethod *dyn = orva_mb_create_method (mb, sig, 0);
	orva_mb_free (mb);
	// the info of a dynamic method is never set
	orva_marshal_set_wrapper_info (dyn, (gpointer) 0x1);
	EXPECT_EQ (orva_method_get_wrapper_data (dyn, 1), nullptr);
	// The wrapper is stored under the dynamic method's address, as the lookup below shows.
	OrvaMethod *w = orva_marshal_get_runtime_invoke (dyn, FALSE);
	check_wrapper (w);
	OrvaWrapperCaches *c = orva_image_get_wrapper_caches (fixture_image ());
	EXPECT_EQ (orva_marshal_find_in_cache (c->runtime_invoke_by_method, dyn), w);
	orva_marshal_free_dynamic_wrappers (dyn);
	// The entry has to go with the method: a later method allocated at the same address would
	// otherwise be given the old wrapper.
	EXPECT_EQ (orva_marshal_find_in_cache (c->runtime_invoke_by_method, dyn), nullptr);
}

TEST (NativeWrapper, AheadOfTimeLooksNothingUpAndNamesTheMethod)
{
	NEED_FIXTURE ();
	// This is the method whose library cannot be found. The just-in-time form throws for it,
	// whereas the ahead-of-time form must build without trying.
	OrvaMethod *m = fixture_method ("Native", "Missing");
	OrvaMethod *w = orva_marshal_get_native_wrapper (m, FALSE, TRUE);
	std::vector<std::string> ops = check_wrapper (w);
	// In place of a fixed function pointer, the code loads an address that is found later through
	// the method.
	int at = index_of (ops, "orva_icall_addr ptr");
	ASSERT_GE (at, 0) << join (ops);
	EXPECT_EQ (ops [at + 1], "calli (int)");
	EXPECT_FALSE (contains (ops, "newobj DllNotFoundException::.ctor"));
	// the operand is the P/Invoke method itself, resolved when the code is loaded
	bool names_method = false;
	gpointer *data = (gpointer *) ((OrvaMethodWrapper *) w)->method_data;
	for (guint32 i = 2; i <= GPOINTER_TO_UINT (data [0]); i++)
		names_method |= data [i] == (gpointer) m;
	EXPECT_TRUE (names_method);
	// The cache must keep the two forms apart, or one kind of code would be given the other's
	// body.
	EXPECT_NE (w, orva_marshal_get_native_wrapper (m, FALSE, FALSE)) << "AOT and JIT wrappers are distinct entries";
}
