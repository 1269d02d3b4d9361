// The runtime started once in this process on a fixture assembly; every case calls its native
// entry points against code the JIT compiles.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <string.h>

#include "metadata/types/class-setup.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/threads/threadpool.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "orvaeg/orvaeg.h"
#include "metadata/reflection/reflection-objects.h"
#include "metadata/threads/thread-internals.h"

// These entry points are declared by hand with C linkage. The linker matches them by name alone,
// so a changed parameter list has to be changed here as well or the calls pass wrong arguments.
extern "C" const char *orva_check_corlib_version (void);
extern "C" char *orva_exception_get_managed_backtrace (OrvaException *exc);
extern "C" char *orva_exception_get_native_backtrace (OrvaException *exc);
extern "C" void orva_message_init (OrvaDomain *domain, OrvaObject *self, OrvaObject *method_object, OrvaArray *out_args);
extern "C" OrvaObject *orva_message_invoke (OrvaObject *target, OrvaMethodMessage *msg, OrvaObject **exc,
        OrvaArray **out_args);
extern "C" void orva_method_return_message_restore (OrvaMethod *method, gpointer *params, OrvaArray *out_args);
extern "C" OrvaObject *orva_method_get_object (OrvaDomain *domain, OrvaMethod *method, OrvaClass *refclass);
extern "C" OrvaDomain *orva_domain_create_appdomain (char *friendly_name, char *configuration_file);
extern "C" void orva_domain_unload (OrvaDomain *domain);

namespace {

// Both are set once by RuntimeStart and then used by the helpers and tests below, so nothing that
// needs them may run during static initialization.
OrvaDomain *domain;
OrvaImage *fixture;

// Starts the runtime and opens the fixture assembly before the first test. A fatal failure here
// makes googletest skip the tests, so they need not check domain or fixture again. There is no
// TearDown: the runtime stays up until the process ends.
class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("runtime-jit", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_RUNTIME_JIT_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = orva_assembly_get_image (assembly);
	}
};

// Runs during static initialization, which is in time because environments must be registered
// before the tests start. googletest owns the object from here on.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Finds a fixture method from text such as "Fixture.Calc:Add(int,int)". The description serves
// only as a search key and is freed here; the method found stays usable. The result is NULL when
// the text cannot be parsed or nothing matches.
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

// Copies a managed string into a std::string and frees the intermediate UTF-8 buffer, which
// belongs to the caller. A null string becomes "<null>", so that a comparison fails readably
// instead of crashing.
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

// Joins namespace and name of the object's actual class, so a boxed int gives "System.Int32". The
// object must not be null; callers assert that first.
std::string
class_name (OrvaObject *o)
{
	OrvaClass *k = orva_object_get_class (o);
	return std::string (orva_class_get_namespace (k)) + "." + orva_class_get_name (k);
}

// Looks the field up in ArgumentException itself, whose class is taken from a throwaway instance,
// and then reads it from ex. This also works for derived classes such as ArgumentNullException,
// which contain the same field, but ex has to be an ArgumentException of some kind.
std::string
param_name (OrvaException *ex)
{
	OrvaClassField *f = orva_class_get_field_from_name (orva_get_exception_argument (NULL, NULL)->object.vtable->klass, "param_name");
	OrvaString *s = NULL;
	orva_field_get_value ((OrvaObject *) ex, f, &s);
	return text (s);
}

TEST (RuntimeJit, StartsWithMatchingCorlib)
{
	EXPECT_EQ (orva_check_corlib_version (), nullptr);
	// Starting the runtime also made the new domain current on this thread.
	EXPECT_EQ (orva_domain_get (), domain);
}

// Layout copy for reading a field of the managed System.AppDomain through a cast. The object
// header comes first, and the field order and types must match the managed class, or the test
// reads other memory.
struct AppDomainMirror {
	OrvaObject object;
	OrvaDomain *data;
};
// The same kind of layout copy for the context object: two 32-bit ids directly after the object
// header.
struct ContextMirror {
	OrvaObject object;
	gint32 domain_id;
	gint32 context_id;
};

TEST (RuntimeJit, RootDomainObjectsAfterStart)
{
	ASSERT_NE (domain->domain, nullptr);
	// The link goes both ways: the native domain holds the managed object, and that object points
	// back to the native domain.
	EXPECT_EQ (((AppDomainMirror *) domain->domain)->data, domain);
	EXPECT_EQ (class_name (domain->domain), "System.AppDomain");
	ASSERT_NE (domain->setup, nullptr);
	EXPECT_EQ (class_name (domain->setup), "System.AppDomainSetup");
	ASSERT_NE (domain->default_context, nullptr);
	EXPECT_EQ (((ContextMirror *) domain->default_context)->domain_id, domain->domain_id);
	EXPECT_EQ (((ContextMirror *) domain->default_context)->context_id, 0);
}

TEST (RuntimeJit, DefaultContextIsCurrent)
{
	// Compares addresses: the current context must be the very object the domain holds, not an
	// equal one.
	EXPECT_EQ ((OrvaObject *) orva_context_get (), domain->default_context);
}

TEST (RuntimeJit, PreallocatedExceptionsCarryTheirMessages)
{
	// When memory or stack runs out there may be no room left to build an exception, so the domain
	// holds finished objects. Class and message must therefore be in place already, before
	// anything is raised.
	struct {
		OrvaObject *ex;
		const char *klass;
		const char *message;
	} preallocated [] = {
		{ (OrvaObject *) domain->out_of_memory_ex, "System.OutOfMemoryException", "Out of memory" },
		{ (OrvaObject *) domain->null_reference_ex, "System.NullReferenceException",
		        "A null value was found where an object instance was required" },
		{ (OrvaObject *) domain->stack_overflow_ex, "System.StackOverflowException", "The requested operation caused a stack overflow." },
	};
	for (auto &p : preallocated) {
		ASSERT_NE (p.ex, nullptr);
		EXPECT_EQ (class_name (p.ex), p.klass);
		EXPECT_EQ (text (((OrvaException *) p.ex)->message), p.message);
	}
}

TEST (RuntimeJit, InvokeStaticBoxesTheResult)
{
	OrvaMethod *add = method ("Fixture.Calc:Add(int,int)");
	ASSERT_NE (add, nullptr);
	int a = 2, b = 40;
	// A value-type argument is passed as a pointer to its storage, so the entries are &a and &b,
	// not the numbers themselves.
	void *params [] = { &a, &b };
	OrvaObject *exc = NULL;
	OrvaObject *r = orva_runtime_invoke (add, NULL, params, &exc);
	ASSERT_EQ (exc, nullptr);
	ASSERT_NE (r, nullptr);
	EXPECT_EQ (class_name (r), "System.Int32");
	// Unboxing gives a pointer to the value inside the box, not a copy.
	EXPECT_EQ (*(int *) orva_object_unbox (r), 42);
}

TEST (RuntimeJit, InvokeVoidGivesNull)
{
	OrvaObject *exc = NULL;
	// A null result alone could also mean that the call threw, so exc is checked as well.
	EXPECT_EQ (orva_runtime_invoke (method ("Fixture.Calc:Nothing()"), NULL, NULL, &exc), nullptr);
	EXPECT_EQ (exc, nullptr);
}

TEST (RuntimeJit, InvokeReturnsReferences)
{
	OrvaObject *exc = NULL;
	OrvaObject *r = orva_runtime_invoke (method ("Fixture.Calc:Greeting()"), NULL, NULL, &exc);
	ASSERT_EQ (exc, nullptr);
	// A reference result comes back as the object itself, without a box, so a cast is enough.
	EXPECT_EQ (text ((OrvaString *) r), "hello");
}

TEST (RuntimeJit, InvokeInstanceAfterObjectInit)
{
	OrvaObject *calc = orva_object_new (domain, fixture_class ("Calc"));
	ASSERT_NE (calc, nullptr);
	// orva_object_new only allocates; this call runs the parameterless constructor and has to come
	// before the instance method is invoked.
	orva_runtime_object_init (calc);
	int x = 2;
	void *params [] = { &x };
	OrvaObject *exc = NULL;
	OrvaObject *r = orva_runtime_invoke (method ("Fixture.Calc:Plus(int)"), calc, params, &exc);
	ASSERT_EQ (exc, nullptr);
	ASSERT_NE (r, nullptr);
	EXPECT_EQ (*(int *) orva_object_unbox (r), 42);
}

TEST (RuntimeJit, InvokeValueTypeMethodOnUnboxedThis)
{
	// For a method of a value type, this is the address of the bare fields with no object header.
	// The struct therefore has to match the two ints of Fixture.Pair; 30 + 12 gives 42.
	struct {
		int a, b;
	} pair = { 30, 12 };
	OrvaObject *exc = NULL;
	OrvaObject *r = orva_runtime_invoke (method ("Fixture.Pair:Sum()"), &pair, NULL, &exc);
	ASSERT_EQ (exc, nullptr);
	ASSERT_NE (r, nullptr);
	EXPECT_EQ (*(int *) orva_object_unbox (r), 42);
}

TEST (RuntimeJit, ObjectToStringCallsOverrides)
{
	OrvaObject *exc = NULL;
	OrvaObject *calc = orva_object_new (domain, fixture_class ("Calc"));
	orva_runtime_object_init (calc);
	EXPECT_EQ (text (orva_object_to_string (calc, &exc)), "calc object");
	EXPECT_EQ (exc, nullptr);
	struct {
		int a, b;
	} pair = { 1, 2 };
	// Boxing copies the struct into a new object with a class, which the virtual call to ToString
	// needs.
	OrvaObject *boxed = orva_value_box (domain, fixture_class ("Pair"), &pair);
	EXPECT_EQ (text (orva_object_to_string (boxed, &exc)), "pair");
	EXPECT_EQ (exc, nullptr);
}

TEST (RuntimeJit, VirtualMethodLookup)
{
	OrvaObject *derived = orva_object_new (domain, fixture_class ("Derived"));
	orva_runtime_object_init (derived);
	OrvaMethod *plus = method ("Fixture.Calc:Plus(int)");
	// No override of Plus exists in Derived, so the lookup returns the method it was given. Name
	// below is overridden and gives Derived's own method.
	EXPECT_EQ (orva_object_get_virtual_method (derived, plus), plus);
	OrvaMethod *name = method ("Fixture.Calc:Name()");
	OrvaMethod *over = orva_object_get_virtual_method (derived, name);
	EXPECT_EQ (over, method ("Fixture.Derived:Name()"));
	OrvaObject *exc = NULL;
	EXPECT_EQ (text ((OrvaString *) orva_runtime_invoke (over, derived, NULL, &exc)), "derived");

	// ISource<object>.Get reached on a TextSource, which implements ISource<string>.
	OrvaClassField *field = orva_class_get_field_from_name (fixture_class ("Holders"), "Objects");
	ASSERT_NE (field, nullptr);
	// The constructed generic type is reached through the type of a field declared with it,
	// because a lookup by plain name could not express the type argument.
	OrvaClass *variant = orva_class_from_orva_type (orva_field_get_type (field));
	OrvaMethod *get = orva_class_get_method_from_name (variant, "Get", 0);
	ASSERT_NE (get, nullptr);
	OrvaObject *source = orva_object_new (domain, fixture_class ("TextSource"));
	orva_runtime_object_init (source);
	// TextSource does not list ISource<object> itself. The lookup has to accept ISource<string>
	// through variance and still land on the right method.
	OrvaMethod *impl = orva_object_get_virtual_method (source, get);
	EXPECT_EQ (impl, method ("Fixture.TextSource:Get()"));
}

// Builds a managed object[] from the items, null entries included. The references are stored
// through the write barrier, which lets the garbage collector learn of them; a plain assignment
// would bypass that.
OrvaArray *
object_array (std::initializer_list<OrvaObject *> items)
{
	OrvaArray *a = orva_array_new (domain, orva_defaults.object_class, items.size ());
	int i = 0;
	for (OrvaObject *o : items)
		orva_gc_wbarrier_set_arrayref (a, orva_array_addr_with_size (a, sizeof (gpointer), i++), o);
	return a;
}

// Reads one slot of a reference array without a bounds check, so i must be below the array's
// length.
OrvaObject *
element (OrvaArray *a, int i)
{
	return *(OrvaObject **) orva_array_addr_with_size (a, sizeof (gpointer), i);
}

// Each call makes a new box holding a copy of v, so the address of the parameter is needed only
// during the call.
OrvaObject *
boxed_int (int v)
{
	return orva_value_box (domain, orva_defaults.int32_class, &v);
}

// Gives the class of a field's declared type, a way to constructed types such as a nullable int.
// NULL if the field is not found.
OrvaClass *
field_class (const char *klass, const char *field)
{
	OrvaClassField *f = orva_class_get_field_from_name (fixture_class (klass), field);
	return f ? orva_class_from_orva_type (orva_field_get_type (f)) : NULL;
}

TEST (RuntimeJitInvokeArray, NullInt32ArgumentPassesZeroAndLeavesABox)
{
	// A null entry for an Int32 parameter is not an error: the method receives 0, and the array
	// slot is filled with a new box holding that 0.
	OrvaArray *args = object_array ({ nullptr });
	OrvaObject *exc = NULL;
	OrvaObject *r = orva_runtime_invoke_array (method ("Fixture.Calc:Id(int)"), NULL, args, &exc);
	ASSERT_EQ (exc, nullptr);
	ASSERT_NE (r, nullptr);
	EXPECT_EQ (*(int *) orva_object_unbox (r), 0);
	ASSERT_NE (element (args, 0), nullptr);
	EXPECT_EQ (class_name (element (args, 0)), "System.Int32");
	EXPECT_EQ (*(int *) orva_object_unbox (element (args, 0)), 0);
}

TEST (RuntimeJitInvokeArray, ByRefArgumentComesBackInANewBox)
{
	OrvaObject *original = boxed_int (1);
	OrvaArray *args = object_array ({ original });
	OrvaObject *exc = NULL;
	EXPECT_EQ (orva_runtime_invoke_array (method ("Fixture.Calc:SetFive(int&)"), NULL, args, &exc), nullptr);
	ASSERT_EQ (exc, nullptr);
	// The method writes into a new box that replaces the array entry. The caller's own box must
	// keep its 1, since other code may share it.
	EXPECT_NE (element (args, 0), original);
	EXPECT_EQ (*(int *) orva_object_unbox (element (args, 0)), 5);
	EXPECT_EQ (*(int *) orva_object_unbox (original), 1);
}

TEST (RuntimeJitInvokeArray, NullableConstructorGivesTheBoxedValueOrNull)
{
	OrvaClass *nullable = field_class ("Holders", "Maybe");
	ASSERT_NE (nullable, nullptr);
	OrvaMethod *ctor = orva_class_get_method_from_name (nullable, ".ctor", 1);
	ASSERT_NE (ctor, nullptr);
	OrvaObject *exc = NULL;
	// Constructing a nullable gives what boxing it would give: a plain Int32 box for a value, not
	// an object of the nullable type.
	OrvaObject *r = orva_runtime_invoke_array (ctor, NULL, object_array ({ boxed_int (3) }), &exc);
	ASSERT_EQ (exc, nullptr);
	ASSERT_NE (r, nullptr);
	EXPECT_EQ (class_name (r), "System.Int32");
	EXPECT_EQ (*(int *) orva_object_unbox (r), 3);
	// Without an argument array the nullable has no value, which boxes to null and raises nothing.
	EXPECT_EQ (orva_runtime_invoke_array (ctor, NULL, NULL, &exc), nullptr);
	EXPECT_EQ (exc, nullptr);
}

TEST (RuntimeJitInvokeArray, PointerResultBecomesAReflectionPointer)
{
	OrvaObject *exc = NULL;
	OrvaObject *r = orva_runtime_invoke_array (method ("Fixture.Calc:Address()"), NULL, NULL, &exc);
	ASSERT_EQ (exc, nullptr);
	ASSERT_NE (r, nullptr);
	// A raw pointer is not an object, so the result comes back wrapped in this class.
	EXPECT_EQ (class_name (r), "System.Reflection.Pointer");
}

TEST (RuntimeJitInvokeArray, RefusesWrongArgumentsWithExceptions)
{
	// Two cases fail on the number of arguments, where a NULL array counts as none, and two on the
	// argument's type. The string "1" is refused rather than converted to a number.
	struct {
		const char *name;
		const char *method;
		OrvaArray *args;
		const char *klass;
	} cases [] = {
		{ "two for one", "Fixture.Calc:Id(int)", object_array ({ boxed_int (1), boxed_int (2) }),
		        "System.Reflection.TargetParameterCountException" },
		{ "none for one", "Fixture.Calc:Id(int)", NULL, "System.Reflection.TargetParameterCountException" },
		{ "string for Int32", "Fixture.Calc:Id(int)", object_array ({ (OrvaObject *) orva_string_new (domain, "1") }),
		        "System.ArgumentException" },
		{ "Int32 for a pointer", "Fixture.Calc:IsNull(int*)", object_array ({ boxed_int (4) }), "System.ArgumentException" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (c.name);
		OrvaMethod *m = method (c.method);
		ASSERT_NE (m, nullptr);
		// Reset for each case, so an exception left from the case before cannot satisfy the check.
		OrvaObject *exc = NULL;
		EXPECT_EQ (orva_runtime_invoke_array (m, NULL, c.args, &exc), nullptr);
		ASSERT_NE (exc, nullptr);
		EXPECT_EQ (class_name (exc), c.klass);
	}
}

// One row of the table below. make is a function and not a finished exception because the table is
// built during static initialization, before the runtime exists; the exception is created only
// when the test runs.
struct NamedCase {
	const char *name;
	OrvaException *(*make) (void);
	const char *klass;
	// NULL leaves the message unchecked.
	const char *message;
	const char *param; // NULL: not an ArgumentException
};

// In the first row a NULL message must keep the class library's default text instead of clearing
// it. The names become parts of test names, so they must be unique and use only letters, digits
// and underscores.
const NamedCase named_cases [] = {
	{ "argument_keeps_default_message", [] { return orva_get_exception_argument ("x", NULL); },
	        "System.ArgumentException", "Value does not fall within the expected range.", "x" },
	{ "argument_with_message", [] { return orva_get_exception_argument ("y", "bad y"); },
	        "System.ArgumentException", "bad y", "y" },
	{ "argument_null", [] { return orva_get_exception_argument_null ("p"); },
	        "System.ArgumentNullException", nullptr, "p" },
	{ "argument_out_of_range", [] { return orva_get_exception_argument_out_of_range ("i"); },
	        "System.ArgumentOutOfRangeException", nullptr, "i" },
	{ "invalid_operation", [] { return orva_get_exception_invalid_operation ("no"); },
	        "System.InvalidOperationException", "no", nullptr },
	{ "not_supported", [] { return orva_get_exception_not_supported ("ns"); },
	        "System.NotSupportedException", "ns", nullptr },
	{ "execution_engine", [] { return orva_get_exception_execution_engine ("ee"); },
	        "System.ExecutionEngineException", "ee", nullptr },
	{ "divide_by_zero", [] { return orva_get_exception_divide_by_zero (); },
	        "System.DivideByZeroException", nullptr, nullptr },
	{ "null_reference", [] { return orva_get_exception_null_reference (); },
	        "System.NullReferenceException", nullptr, nullptr },
	{ "index_out_of_range", [] { return orva_get_exception_index_out_of_range (); },
	        "System.IndexOutOfRangeException", nullptr, nullptr },
	{ "invalid_cast", [] { return orva_get_exception_invalid_cast (); },
	        "System.InvalidCastException", nullptr, nullptr },
	{ "overflow", [] { return orva_get_exception_overflow (); },
	        "System.OverflowException", nullptr, nullptr },
	{ "out_of_memory", [] { return orva_get_exception_out_of_memory (); },
	        "System.OutOfMemoryException", nullptr, nullptr },
	{ "file_not_found2_without_strings", [] { return orva_get_exception_file_not_found2 (NULL, NULL); },
	        "System.IO.FileNotFoundException", nullptr, nullptr },
	{ "type_load_without_assembly",
	        [] { return orva_get_exception_type_load (orva_string_new (domain, "Foo"), NULL); },
	        "System.TypeLoadException", nullptr, nullptr },
	{ "missing_method", [] { return orva_get_exception_missing_method ("C", "M"); },
	        "System.MissingMethodException", nullptr, nullptr },
};

class NamedConstructors : public testing::TestWithParam<NamedCase> {};

TEST_P (NamedConstructors, GiveTheirClassMessageAndParameter)
{
	const NamedCase &c = GetParam ();
	OrvaException *ex = c.make ();
	ASSERT_NE (ex, nullptr);
	EXPECT_EQ (class_name (&ex->object), c.klass);
	if (c.message) {
		EXPECT_EQ (text (ex->message), c.message);
	}
	// param_name reads a field that only an ArgumentException has, so the rows for other classes
	// leave param NULL and skip this.
	if (c.param) {
		EXPECT_EQ (param_name (ex), c.param);
	}
}

// The generator names each instance after its row, for example
// GiveTheirClassMessageAndParameter/argument_null, where googletest would otherwise use the index.
INSTANTIATE_TEST_SUITE_P (RuntimeJit, NamedConstructors, testing::ValuesIn (named_cases),
        [] (const testing::TestParamInfo<NamedCase> &i) { return std::string (i.param.name); });

TEST (RuntimeJit, ConstructorRunForAnotherDomainRestoresTheCaller)
{
	OrvaDomain *other = orva_domain_create_appdomain ((char *) "constructed in", NULL);
	ASSERT_NE (other, nullptr);
	OrvaException *ex = orva_exception_from_name_domain (other, orva_get_corlib (), "System", "InvalidOperationException");
	ASSERT_NE (ex, nullptr);
	// Building the object needs the other domain to be current for a while; afterwards the caller
	// must be back in its own.
	EXPECT_EQ (orva_domain_get (), domain);
	// The object itself belongs to the other domain, as its vtable shows.
	EXPECT_EQ (ex->object.vtable->domain, other);
	EXPECT_EQ (class_name (&ex->object), "System.InvalidOperationException");
	// The constructor ran (in the other domain): the class library's default message is set.
	EXPECT_NE (ex->message, nullptr);
	// The unload takes the objects of that domain with it, so the checks on ex have to come before
	// this line.
	orva_domain_unload (other);
	EXPECT_EQ (orva_domain_get (), domain);
}

TEST (RuntimeJit, NeverThrownExceptionHasNoBacktraces)
{
	OrvaException *ex = orva_get_exception_invalid_operation ("never thrown");
	char *managed = orva_exception_get_managed_backtrace (ex);
	char *native = orva_exception_get_native_backtrace (ex);
	// Neither call returns null for an exception that was never thrown: one gives a fixed
	// sentence, the other an empty string. Both buffers belong to the caller and are freed below.
	EXPECT_STREQ (managed, "managed backtrace not available\n");
	EXPECT_STREQ (native, "");
	orvaeg_g_free (managed);
	orvaeg_g_free (native);
}

TEST (RuntimeJit, DelegateCtorWithMethodFillsTheDelegate)
{
	OrvaClass *klass = fixture_class ("IntOp");
	OrvaObject *del = orva_object_new (domain, klass);
	ASSERT_NE (del, nullptr);
	OrvaMethod *add = method ("Fixture.Calc:Add(int,int)");
	// The delegate stores a code address, so the method must be compiled before the constructor
	// call.
	gpointer code = orva_compile_method (add);
	ASSERT_NE (code, nullptr);
	orva_delegate_ctor_with_method (del, NULL, code, add);
	OrvaDelegate *d = (OrvaDelegate *) del;
	EXPECT_EQ (d->method_ptr, code);
	// Add is static, so there is no target object.
	EXPECT_EQ (d->target, nullptr);
	EXPECT_EQ (d->method, add);
	// Asking for the trampoline again must give the same address, so the comparison relies on one
	// trampoline per delegate class.
	EXPECT_EQ (d->invoke_impl, orva_runtime_create_delegate_trampoline (klass));
	EXPECT_NE (d->invoke_impl, nullptr);
}

// Direct access to the slots of a reference array. Use it for reading and for the slot address
// given to the write barrier, not for plain stores.
OrvaObject **
elements (OrvaArray *a)
{
	return (OrvaObject **) a->vector;
}

// Returns -1 for null, so a missing box fails the comparison instead of crashing. Any other object
// must be a boxed int.
int
unboxed_int (OrvaObject *o)
{
	return o ? *(int *) orva_object_unbox (o) : -1;
}

// Allocates a message and lets orva_message_init fill it from the reflection object of the method.
// out_args may be NULL, which leaves the argument slots for the test to set.
OrvaMethodMessage *
new_message (OrvaMethod *m, OrvaArray *out_args)
{
	OrvaMethodMessage *msg = (OrvaMethodMessage *) orva_object_new (domain, orva_defaults.orva_method_message_class);
	orva_message_init (domain, &msg->obj, orva_method_get_object (domain, m, NULL), out_args);
	return msg;
}

TEST (RuntimeJitCallMessage, InitDescribesEachParameter)
{
	// Found by name and parameter count, so the by-reference types need not be spelled out.
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class ("Calc"), "Message", 4);
	ASSERT_NE (m, nullptr);
	// One entry for each by-reference parameter, not one for each parameter: 7 belongs to the
	// first and 8 to the second.
	OrvaArray *out_args = orva_array_new (domain, orva_defaults.object_class, 2);
	orva_gc_wbarrier_set_arrayref (out_args, &elements (out_args) [0], boxed_int (7));
	orva_gc_wbarrier_set_arrayref (out_args, &elements (out_args) [1], boxed_int (8));
	OrvaMethodMessage *msg = new_message (m, out_args);
	ASSERT_EQ (msg->arg_types->max_length, 4u);
	// This array holds single bytes, so it cannot be read with elements, which steps by whole
	// references.
	const guint8 *types = (const guint8 *) msg->arg_types->vector;
	const guint8 expected_types [] = { 3, 2, 1, 5 };
	const char *names [] = { "first", "second", "third", "fourth" };
	for (int i = 0; i < 4; ++i) {
		EXPECT_EQ (types [i], expected_types [i]) << names [i];
		EXPECT_EQ (text ((OrvaString *) elements (msg->names) [i]), names [i]);
	}
	// By-reference parameters start from the out arguments, in order; the others stay empty.
	ASSERT_EQ (msg->args->max_length, 4u);
	EXPECT_EQ (unboxed_int (elements (msg->args) [0]), 7);
	EXPECT_EQ (unboxed_int (elements (msg->args) [1]), 8);
	EXPECT_EQ (elements (msg->args) [2], nullptr);
	EXPECT_EQ (msg->call_type, 0u);
	EXPECT_EQ (msg->async_result, nullptr);
}

TEST (RuntimeJitCallMessage, InvokeReturnsTheByRefResultsInOrder)
{
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class ("Calc"), "Message", 4);
	OrvaMethodMessage *msg = new_message (m, NULL);
	// Only slots 0 and 2 get a value; slots 1 and 3 stay null and the call must cope with that.
	orva_gc_wbarrier_set_arrayref (msg->args, &elements (msg->args) [0], boxed_int (4));
	orva_gc_wbarrier_set_arrayref (msg->args, &elements (msg->args) [2], boxed_int (6));
	OrvaObject *exc = NULL;
	OrvaArray *out_args = NULL;
	// The target is NULL because Message is static. out_args starts as NULL, and the call supplies
	// the array.
	OrvaObject *r = orva_message_invoke (NULL, msg, &exc, &out_args);
	ASSERT_EQ (exc, nullptr);
	EXPECT_EQ (unboxed_int (r), 6);
	ASSERT_NE (out_args, nullptr);
	ASSERT_EQ (out_args->max_length, 2u);
	// The new values of the by-reference parameters come back in parameter order: 30 for the first
	// and 10 for the second.
	EXPECT_EQ (unboxed_int (elements (out_args) [0]), 30);
	EXPECT_EQ (unboxed_int (elements (out_args) [1]), 10);
}

// Raised exceptions of native callers come back here instead of unwinding.
jmp_buf raised_at;
// Set by catch_raise just before the jump; still NULL afterwards if nothing was raised.
OrvaException *raised;

// Stands in for the runtime's raise function, which must not return to its caller, so it jumps
// back to the test. raised_at is valid only while the function that called setjmp is still
// running.
void
catch_raise (OrvaException *ex)
{
	raised = ex;
	longjmp (raised_at, 1);
}

TEST (RuntimeJitCallMessage, RestoreRefusesTooFewOutArguments)
{
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class ("Calc"), "TwoRefs", 2);
	ASSERT_NE (m, nullptr);
	int a = 1;
	OrvaString *b = orva_string_new (domain, "kept");
	// A by-reference argument has one level more: the entry in params points to pa, and pa points
	// to a, so the restore writes through two pointers.
	void *pa = &a, *pb = &b;
	gpointer params [] = { &pa, &pb };
	// One entry for two by-reference parameters, so the array runs short at the second.
	OrvaArray *out_args = orva_array_new (domain, orva_defaults.object_class, 1);
	orva_gc_wbarrier_set_arrayref (out_args, &elements (out_args) [0], boxed_int (9));

	// The whole callback table is copied and only raise_exception replaced, so the other callbacks
	// keep working during the call.
	OrvaRuntimeExceptionHandlingCallbacks saved = *orva_get_eh_callbacks ();
	OrvaRuntimeExceptionHandlingCallbacks catching = saved;
	catching.raise_exception = catch_raise;
	orva_install_eh_callbacks (&catching);
	raised = NULL;
	// setjmp returns 0 at first and the call is made. When catch_raise jumps, it returns 1, the
	// call is skipped and control goes on to the cleanup.
	if (setjmp (raised_at) == 0)
		orva_method_return_message_restore (m, params, out_args);
	// Put back before the checks, because a failing ASSERT leaves the test at once and would keep
	// catch_raise installed with a jump target that no longer exists.
	orva_install_eh_callbacks (&saved);

	// The first argument was already written back when the shortage was found: a went from 1 to 9,
	// while b keeps its old string.
	EXPECT_EQ (a, 9);
	EXPECT_EQ (text (b), "kept");
	ASSERT_NE (raised, nullptr);
	EXPECT_EQ (class_name (&raised->object), "System.ExecutionEngineException");
	EXPECT_EQ (text (raised->message), "The proxy call returned an incorrect number of output arguments");
}

} // namespace

namespace {

// Wraps the class's by-value type in the reflection object that orva_thread_alloc_tls takes.
OrvaReflectionType *
type_object (OrvaClass *klass)
{
	return (OrvaReflectionType *) orva_type_get_object (domain, &klass->byval_arg);
}

guint32
tls_records (void)
{
	return orvaeg_g_slist_length (domain->tls_offsets);
}

} // namespace

// ThreadLocal<T> storage: each instance's slot is recorded in its domain and goes back to the
// free list on destroy, so the next request of that size gets the same slot.
TEST (RuntimeJitThreadLocalData, DestroyedSlotsAreRecordedAndReused)
{
	// The checks count from here, since the domain may already hold records when the test starts.
	guint32 before = tls_records ();
	guint32 a = orva_thread_alloc_tls (type_object (orva_defaults.int32_class));
	guint32 b = orva_thread_alloc_tls (type_object (orva_defaults.int64_class));
	guint32 r = orva_thread_alloc_tls (type_object (orva_defaults.string_class));
	EXPECT_NE (a, b);
	EXPECT_EQ (a >> 31, 0u); // thread static, not context static
	EXPECT_EQ (tls_records (), before + 3);

	orva_thread_destroy_tls (a);
	EXPECT_EQ (tls_records (), before + 2);
	// An offset no instance holds frees nothing: a live field could own it.
	orva_thread_destroy_tls (0x01000000u | 0xFFF0u);
	// The count alone would not reveal a slot wrongly put on the free list; the requests below do.
	EXPECT_EQ (tls_records (), before + 2);
	// The freed int slot is handed out again for the same type.
	EXPECT_EQ (orva_thread_alloc_tls (type_object (orva_defaults.int32_class)), a);
	// By now the slot from a is in use again. If the destroy of the offset that nobody held had
	// put it on the free list, it could turn up here.
	guint32 fresh = orva_thread_alloc_tls (type_object (orva_defaults.int32_class));
	EXPECT_NE (fresh, 0x01000000u | 0xFFF0u);

	// Unloading the domain's records frees every slot they hold.
	orva_thread_destroy_domain_tls (domain);
	EXPECT_EQ (domain->tls_offsets, nullptr);
	// b was not destroyed on its own, so getting it back shows that the call for the whole domain
	// freed it.
	guint32 reused8 = orva_thread_alloc_tls (type_object (orva_defaults.int64_class));
	EXPECT_EQ (reused8, b);
	// Leaves the domain without records from this test.
	orva_thread_destroy_domain_tls (domain);
	(void) r;
}
