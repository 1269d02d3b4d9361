// The runtime started once in this process on a fixture assembly: native code calls managed
// methods through thunks (exceptions come back through the last argument), and synchronized
// wrappers are taken apart and compiled.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/marshal/marshal.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/loader/opcodes.h"
#include "mini/driver/jit-startup.h"
#include "orvaeg/orvaeg.h"
#include "utils/orva-error.h"

// Starts the JIT runtime once for the whole process, opens a fixture assembly and checks the
// wrappers the marshaller builds around its methods. The environment fills the shared domain and
// image before the first test, and the lookup helpers read them. Some tests turn a method into a
// native function pointer and call it, then look at the result and the exception slot. Others
// fetch a wrapper directly, walk its bytecode, compare its signature or clauses and, for the
// synchronized ones, compile it. Runtime state such as cached wrappers and failed classes carries
// over from test to test.
extern "C" OrvaObject *orva_object_new (OrvaDomain *domain, OrvaClass *klass);

namespace {

// Both are null until the environment's SetUp has run, so nothing that uses them may run during
// static initialisation.
OrvaDomain *domain;
OrvaImage *fixture;

// GoogleTest calls SetUp before the first test and runs no test after a fatal failure in it, so
// the tests don't check these globals again.
class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("helperwrappers", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_HELPERWRAPPERS_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = orva_assembly_get_image (assembly);
	}
};

// The initialiser registers the environment before main runs. GoogleTest takes ownership of the
// object, so it must not be deleted here.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Looks a method up by text such as Fixture.Calc:Add. The result is NULL both when the text can't
// be parsed and when nothing matches, and the description is freed in either case.
OrvaMethod *
method (const char *desc_text)
{
	OrvaMethodDesc *desc = orva_method_desc_new (desc_text, TRUE);
	OrvaMethod *m = desc ? orva_method_desc_search_in_image (desc, fixture) : NULL;
	if (desc)
		orva_method_desc_free (desc);
	return m;
}

OrvaClass *
fixture_class (const char *name)
{
	return orva_class_from_name (fixture, "Fixture", name);
}

// Copies the converted text into a std::string so that the runtime's buffer can be freed at once.
// Null becomes a visible marker, which turns a missing string into a failed comparison instead of
// a crash.
std::string
text (OrvaString *s)
{
	if (!s)
		return "<null>";
	char *u = orva_string_to_utf8 (s);
	std::string r = u;
	orvaeg_g_free (u);
	return r;
}

std::string
class_name (OrvaObject *o)
{
	if (!o)
		return "<null>";
	OrvaClass *k = o->vtable->klass;
	return std::string (k->name_space) + "." + k->name;
}

// Checks bytecode in two ways: stepping by instruction size must end exactly at the code's end,
// and the block splitter must accept the method. A fatal assertion here leaves only this helper;
// the calling test goes on.
void
expect_well_formed (OrvaMethod *m)
{
	OrvaMethodHeader *header = orva_method_get_header (m);
	ASSERT_TRUE (header);
	const guint8 *ip = header->code, *end = header->code + header->code_size;
	while (ip < end) {
		int size = orva_opcode_size (ip, end);
		// A size of zero or less would keep the loop from advancing, so it ends the walk and
		// reports the offset.
		ASSERT_GT (size, 0) << "at " << (ip - header->code);
		ip += size;
	}
	EXPECT_EQ (end, ip);
	OrvaError error;
	orva_error_init (&error);
	OrvaSimpleBasicBlock *bb = orva_basic_block_split (m, &error);
	EXPECT_TRUE (bb);
	EXPECT_TRUE (orva_error_ok (&error));
	if (bb)
		orva_basic_block_free (bb);
}

// A non-null pattern put in the exception slot before a call. A thunk must store null on success,
// and starting from null would hide a thunk that never writes. It must not be dereferenced.
OrvaException *const NOT_WRITTEN = (OrvaException *) 0x5a5a5a5a;

// F is the native function type: the receiver first for instance methods, then the parameters,
// then the exception slot. The cast is unchecked, so a wrong F compiles and corrupts the call.
template <typename F>
F
thunk (const char *desc)
{
	OrvaMethod *m = method (desc);
	// A fatal assertion can't be used in a function that returns a value, so a missing method is
	// recorded here and the null result is caught by the caller's own assertion.
	EXPECT_TRUE (m) << desc;
	return m ? (F) orva_method_get_unmanaged_thunk (m) : nullptr;
}

TEST (ThunkInvoke, StaticCallsReturnTheResultAndClearTheException)
{
	auto add = thunk<int (*) (int, int, OrvaException **)> ("Fixture.Calc:Add");
	ASSERT_TRUE (add);
	OrvaException *exc = NOT_WRITTEN;
	EXPECT_EQ (add (40, 2, &exc), 42);
	EXPECT_EQ (exc, nullptr);

	auto wide = thunk<gint64 (*) (gint64, double, OrvaException **)> ("Fixture.Calc:Wide");
	ASSERT_TRUE (wide);
	exc = NOT_WRITTEN;
	// The first argument doesn't fit in 32 bits, so a truncated parameter or result would show.
	// The 2.5 contributes only 2 to the sum.
	EXPECT_EQ (wide ((gint64) 1 << 40, 2.5, &exc), ((gint64) 1 << 40) + 2);
	EXPECT_EQ (exc, nullptr);

	auto nothing = thunk<void (*) (OrvaException **)> ("Fixture.Calc:Nothing");
	ASSERT_TRUE (nothing);
	exc = NOT_WRITTEN;
	nothing (&exc);
	EXPECT_EQ (exc, nullptr);
}

TEST (ThunkInvoke, AThrownExceptionComesBackThroughTheLastArgument)
{
	auto fail = thunk<int (*) (int, OrvaException **)> ("Fixture.Calc:Fail");
	ASSERT_TRUE (fail);
	// Three rounds expect the codes 7, 8 and 9, which shows that the thunk still works after a
	// throw and that each call reports its own exception.
	for (int round = 0; round < 3; ++round) {
		OrvaException *exc = NOT_WRITTEN;
		int r = fail (7 + round, &exc);
		EXPECT_EQ (r, 0);
		ASSERT_NE (exc, nullptr);
		// Must be fatal: the lines below read through the pointer, and the pattern is not a valid
		// address.
		ASSERT_NE (exc, NOT_WRITTEN);
		EXPECT_EQ (class_name ((OrvaObject *) exc), "System.InvalidOperationException");
		EXPECT_EQ (text (exc->message), "code " + std::to_string (7 + round));
	}
}

TEST (ThunkInvoke, InstanceMethodsTakeTheReceiverFirstAndCallVirtually)
{
	OrvaObject *calc = orva_object_new (domain, fixture_class ("Calc"));
	OrvaObject *derived = orva_object_new (domain, fixture_class ("Derived"));
	// The raw store that follows writes 100 into the int directly behind the object header, so it
	// depends on that being the first field of Calc. The call below then returns 100 + 5.
	ASSERT_TRUE (calc && derived);
	*(int *) ((char *) calc + sizeof (OrvaObject)) = 100;

	auto offset = thunk<int (*) (OrvaObject *, int, OrvaException **)> ("Fixture.Calc:Offset");
	ASSERT_TRUE (offset);
	OrvaException *exc = NOT_WRITTEN;
	EXPECT_EQ (offset (calc, 5, &exc), 105);
	EXPECT_EQ (exc, nullptr);
	// A null receiver is an exception of the callee, not a crash of the caller.
	exc = NOT_WRITTEN;
	offset (NULL, 5, &exc);
	EXPECT_EQ (class_name ((OrvaObject *) exc), "System.NullReferenceException");

	auto describe = thunk<OrvaString *(*) (OrvaObject *, OrvaString *, OrvaException **)> ("Fixture.Calc:Describe");
	ASSERT_TRUE (describe);
	exc = NOT_WRITTEN;
	// One thunk, made from the method of Calc, serves both receivers. The differing prefixes show
	// that the receiver's class picks the method to run.
	EXPECT_EQ (text (describe (calc, orva_string_new (domain, "x"), &exc)), "Calc:x");
	EXPECT_EQ (text (describe (derived, orva_string_new (domain, "y"), &exc)), "Derived:y");
	EXPECT_EQ (exc, nullptr);
}

// Laid over the unboxed data of the managed structure, so the order and size of the fields must
// match it.
struct Pair {
	gint32 a, b;
};

TEST (ThunkInvoke, StructuresCrossAsBoxes)
{
	OrvaClass *pair_class = fixture_class ("Pair");
	ASSERT_TRUE (pair_class);
	Pair p = { 3, 9 };

	// By value in and out: the result is a new box, the argument's box is untouched.
	auto swap = thunk<OrvaObject *(*) (OrvaObject *, OrvaException **)> ("Fixture.Calc:Swap");
	ASSERT_TRUE (swap);
	// Boxing copies p, so later changes are seen only through the box.
	OrvaObject *boxed = orva_value_box (domain, pair_class, &p);
	OrvaException *exc = NOT_WRITTEN;
	OrvaObject *r = swap (boxed, &exc);
	EXPECT_EQ (exc, nullptr);
	ASSERT_TRUE (r);
	EXPECT_EQ (r->vtable->klass, pair_class);
	EXPECT_EQ (((Pair *) orva_object_unbox (r))->a, 9);
	EXPECT_EQ (((Pair *) orva_object_unbox (r))->b, 3);
	EXPECT_EQ (((Pair *) orva_object_unbox (boxed))->a, 3);

	// By reference: the method changes the box's own data.
	auto bump = thunk<void (*) (OrvaObject *, OrvaException **)> ("Fixture.Calc:Bump");
	ASSERT_TRUE (bump);
	// Changes a from 3 to 13 in the box itself. The sum below, 13 + 9 = 22, depends on this call
	// having run.
	bump (boxed, &exc);
	EXPECT_EQ (exc, nullptr);
	EXPECT_EQ (((Pair *) orva_object_unbox (boxed))->a, 13);

	// A structure receiver is the box's data.
	auto sum = thunk<int (*) (OrvaObject *, OrvaException **)> ("Fixture.Pair:Sum");
	ASSERT_TRUE (sum);
	EXPECT_EQ (sum (boxed, &exc), 22);
	EXPECT_EQ (exc, nullptr);
}

TEST (ThunkInvoke, OneWrapperPerMethodWithTheOutExceptionLast)
{
	OrvaMethod *m = method ("Fixture.Calc:Offset");
	ASSERT_TRUE (m);
	OrvaMethod *w = orva_marshal_get_thunk_invoke_wrapper (m);
	EXPECT_EQ (w, orva_marshal_get_thunk_invoke_wrapper (m));
	EXPECT_EQ (w->wrapper_type, ORVA_WRAPPER_NATIVE_TO_MANAGED);
	OrvaMethodSignature *sig = orva_method_signature (w);
	// The receiver has become an ordinary first parameter, so the wrapper has no implicit one.
	// That makes three: the receiver, the int and the exception slot.
	EXPECT_FALSE (sig->hasthis);
	EXPECT_TRUE (sig->pinvoke);
	ASSERT_EQ (sig->param_count, 3);
	EXPECT_EQ (sig->params [0]->data.klass, fixture_class ("Calc"));
	EXPECT_TRUE (sig->params [2]->byref);
	EXPECT_EQ (sig->params [2]->attrs & 0x2, 0x2);
	expect_well_formed (w);
	expect_well_formed (orva_marshal_get_thunk_invoke_wrapper (method ("Fixture.Calc:Swap")));
}

TEST (Synchronized, WrapperHoldsTheMonitorInAFinallyAndIsKeptPerMethod)
{
	for (const char *desc : { "Fixture.Calc:Guarded", "Fixture.Calc:GuardedStatic" }) {
		SCOPED_TRACE (desc);
		OrvaMethod *m = method (desc);
		ASSERT_TRUE (m);
		OrvaMethod *w = orva_marshal_get_synchronized_wrapper (m);
		ASSERT_TRUE (w);
		EXPECT_EQ (w->wrapper_type, ORVA_WRAPPER_SYNCHRONIZED);
		EXPECT_EQ (w, orva_marshal_get_synchronized_wrapper (m));
		// Asking for the wrapper of a wrapper gives the same one back, so the lock is not wrapped
		// twice.
		EXPECT_EQ (w, orva_marshal_get_synchronized_wrapper (w));
		EXPECT_EQ (orva_marshal_method_from_wrapper (w), m);
		OrvaMethodHeader *header = orva_method_get_header (w);
		ASSERT_TRUE (header);
		ASSERT_EQ (header->num_clauses, 1u);
		EXPECT_EQ (header->clauses [0].flags, (guint32) ORVA_EXCEPTION_CLAUSE_FINALLY);
		expect_well_formed (w);
		ASSERT_TRUE (orva_compile_method (w));
	}
}

TEST (Synchronized, InnerWrapperCompilesAsTheMethodItself)
{
	OrvaMethod *m = method ("Fixture.Calc:Guarded");
	ASSERT_TRUE (m);
	OrvaMethod *inner = orva_marshal_get_synchronized_inner_wrapper (m);
	ASSERT_TRUE (inner);
	// The wrapper type alone doesn't identify this wrapper; the subtype in its info does, and the
	// info also leads back to the method.
	EXPECT_EQ (inner->wrapper_type, ORVA_WRAPPER_UNKNOWN);
	OrvaWrapperInfo *info = orva_marshal_get_wrapper_info (inner);
	ASSERT_TRUE (info);
	EXPECT_EQ (info->subtype, WRAPPER_SUBTYPE_SYNCHRONIZED_INNER);
	EXPECT_EQ (info->d1.method, m);
	expect_well_formed (inner);
	gpointer code = orva_compile_method (inner);
	ASSERT_TRUE (code);
	// Compiling the inner wrapper and compiling the method must give the same code address, so the
	// body exists only once.
	EXPECT_EQ (code, orva_compile_method (m));

	// Called through its thunk, the method runs its body under the wrapper.
	OrvaObject *calc = orva_object_new (domain, fixture_class ("Calc"));
	*(int *) ((char *) calc + sizeof (OrvaObject)) = 1;
	auto guarded = (int (*) (OrvaObject *, int, OrvaException **)) orva_method_get_unmanaged_thunk (m);
	OrvaException *exc = NOT_WRITTEN;
	EXPECT_EQ (guarded (calc, 20, &exc), 41);
	EXPECT_EQ (exc, nullptr);
}

TEST (Synchronized, AValueTypeInstanceMethodFailsItsClass)
{
	OrvaMethod *m = method ("Fixture.Locked:Get");
	ASSERT_TRUE (m);
	OrvaMethod *w = orva_marshal_get_synchronized_wrapper (m);
	ASSERT_TRUE (w);
	// Read after the wrapper was requested, since making it is what marks the class as failed. A
	// wrapper is still returned, but it has no finally clause and its code starts by loading null.
	EXPECT_NE (fixture_class ("Locked")->exception_type, 0);
	OrvaMethodHeader *header = orva_method_get_header (w);
	ASSERT_TRUE (header);
	EXPECT_EQ (header->num_clauses, 0u);
	EXPECT_EQ (header->code [0], ORVA_CEE_LDNULL);
	expect_well_formed (w);
}

TEST (VirtualStelemref, KindByElementClass)
{
	OrvaClass *holders = fixture_class ("Holders");
	ASSERT_TRUE (holders);
	orva_class_init (holders);
	// 0 object, 1 sealed_class, 2 class, 3 interface, 4 complex
	struct {
		const char *field;
		int kind;
	} cases [] = {
		{ "objects", 0 },
		{ "cats", 1 },
		{ "stringArrays", 1 },
		{ "intArrays", 1 },
		{ "shapes", 3 },
		{ "producers", 4 },
		{ "objectArrays", 4 },
		{ "animals", 2 },
	};
	for (auto &c : cases) {
		// The array class is taken from the field's declared type, so no array has to be created.
		// It is initialised before the store wrapper is requested.
		OrvaClassField *f = orva_class_get_field_from_name (holders, c.field);
		ASSERT_TRUE (f) << c.field;
		OrvaClass *array_class = orva_class_from_orva_type (f->type);
		orva_class_init (array_class);
		OrvaMethod *w = orva_marshal_get_virtual_stelemref (array_class);
		ASSERT_TRUE (w) << c.field;
		// The kind is read from the wrapper's info and depends on the element class: a field of
		// kind 3, for instance, is an array whose elements are interfaces.
		EXPECT_EQ (orva_marshal_get_wrapper_info (w)->d1.stelemref_kind, c.kind) << c.field;
		expect_well_formed (w);
	}
}

} // namespace
