// The standard exceptions: made in the current domain with the class library's constructors
// (through the tests' runtime-invoke hook), their fields, the constructor searches, the guard
// against a constructor that asks for its own exception, and the trace texts.
#include "vtable_doubles.h"

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"

#include <string.h>

using namespace vt_tests;

namespace {

std::string
text (OrvaString *s)
{
	if (!s)
		return "(null)";
	char *t = orva_string_to_utf8 (s);
	std::string r = t;
	orvaeg_g_free (t);
	return r;
}

std::string
class_of (OrvaException *ex)
{
	OrvaClass *k = ex->object.vtable->klass;
	return std::string (k->name_space) + "." + k->name;
}

OrvaString *
field_56 (OrvaException *ex)
{
	return *(OrvaString **) ((char *) ex + 56);
}

class Exceptions : public ::testing::Test {
protected:
	void SetUp () override
	{
		if (!root ())
			GTEST_SKIP () << "core library or fixture not built";
		clear_invokes ();
	}
};

} // namespace

TEST_F (Exceptions, NamedConstructorsTable)
{
	struct {
		std::function<OrvaException *()> make;
		const char *klass;
		const char *ctor_call; // the constructor invoked
		const char *message; // NULL: not set by the runtime
		const char *field56; // parameter name or NULL
	} cases [] = {
		{ [] { return orva_get_exception_overflow (); }, "System.OverflowException", "System.OverflowException::.ctor", NULL, NULL },
		{ [] { return orva_get_exception_invalid_operation ("bad state"); }, "System.InvalidOperationException",
		        "System.InvalidOperationException::.ctor", "bad state", NULL },
		{ [] { return orva_get_exception_argument_null ("value"); }, "System.ArgumentNullException",
		        "System.ArgumentNullException::.ctor", NULL, "value" },
		{ [] { return orva_get_exception_argument ("index", "too big"); }, "System.ArgumentException",
		        "System.ArgumentException::.ctor", "too big", "index" },
		{ [] { return orva_get_exception_argument_out_of_range ("count"); }, "System.ArgumentOutOfRangeException",
		        "System.ArgumentOutOfRangeException::.ctor", NULL, "count" },
		{ [] { return orva_get_exception_io ("disk"); }, "System.IO.IOException", "System.IO.IOException::.ctor", "disk", NULL },
	};
	for (const auto &c : cases) {
		clear_invokes ();
		OrvaException *ex = c.make ();
		ASSERT_NE (ex, nullptr) << c.klass;
		EXPECT_EQ (class_of (ex), c.klass);
		EXPECT_EQ (ex->object.vtable->domain, root ());
		EXPECT_EQ (invoke_log (), std::vector<std::string>{ c.ctor_call }) << c.klass;
		if (c.message) {
			EXPECT_EQ (text (ex->message), c.message) << c.klass;
		}
		if (c.field56) {
			EXPECT_EQ (text (field_56 (ex)), c.field56) << c.klass;
		}
	}
}

TEST_F (Exceptions, TwoStringConstructorsGetTheirArguments)
{
	std::vector<std::string> args;
	on_invoke ("System.MissingMethodException::.ctor", [&] (void **params, OrvaObject **) {
		args = { text ((OrvaString *) params [0]), text ((OrvaString *) params [1]) };
	});
	OrvaException *ex = orva_get_exception_missing_method ("Ns.Klass", "Member");
	EXPECT_EQ (class_of (ex), "System.MissingMethodException");
	EXPECT_EQ (args, (std::vector<std::string>{ "Ns.Klass", "Member" }));

	on_invoke ("System.TypeLoadException::.ctor", [&] (void **params, OrvaObject **) {
		args = { text ((OrvaString *) params [0]), text ((OrvaString *) params [1]) };
	});
	orva_get_exception_type_load (orva_string_new (root (), "Some.Type"), NULL);
	EXPECT_EQ (args, (std::vector<std::string>{ "Some.Type", "" }));

	// One string: the (string) constructor, with the second argument absent.
	on_invoke ("System.IO.FileNotFoundException::.ctor", [&] (void **params, OrvaObject **) {
		args = { text ((OrvaString *) params [0]), text ((OrvaString *) params [1]) };
	});
	OrvaString *file = orva_string_new (root (), "a.dll");
	orva_get_exception_file_not_found2 (NULL, file);
	EXPECT_EQ (args, (std::vector<std::string>{ "(null)", "a.dll" }));
}

TEST_F (Exceptions, TypeInitializationTakesTheNameAndTheInner)
{
	OrvaException *inner = new_exception ();
	OrvaException *ex = orva_get_exception_type_initialization ("Ns.Broken", inner);
	std::string name;
	ASSERT_TRUE (is_type_init_exception (ex, &name));
	EXPECT_EQ (name, "Ns.Broken");
	EXPECT_EQ (ex->inner_ex, inner);
}

// An exception class that cannot be set up (here marked failed, as a load failure of the program
// charged to it once did) cannot be raised: the program ends with status 1 and one message
// naming it, never an assertion.
TEST_F (Exceptions, ClassThatCannotLoadEndsTheProgramWithItsName)
{
	OrvaClass *k = orva_class_from_name (orva_defaults.corlib, "System", "DivideByZeroException");
	ASSERT_NE (k, nullptr);
	EXPECT_EXIT (
	        {
		        orva_class_set_failure (k, ORVA_EXCEPTION_TYPE_LOAD, NULL);
		        orva_get_exception_divide_by_zero ();
	        },
	        ::testing::ExitedWithCode (1),
	        "The exception System\\.DivideByZeroException cannot be raised: its class could not be loaded\\.");
}

// A constructor that cannot run asks for an exception of its own class (its code does not
// compile): that one is made without running the constructor again, and the first one is
// still returned with its message.
TEST_F (Exceptions, ConstructorAskingForItsOwnExceptionEnds)
{
	int runs = 0;
	OrvaException *nested = NULL;
	on_invoke ("System.NotSupportedException::.ctor", [&] (void **, OrvaObject **exc) {
		if (++runs > 3)
			return; // the guard is missing: stop the recursion here, the count tells
		nested = orva_get_exception_not_supported ("cannot compile the constructor");
		*exc = (OrvaObject *) nested;
	});
	OrvaException *ex = orva_get_exception_not_supported ("asked for");
	EXPECT_EQ (runs, 1);
	ASSERT_NE (nested, nullptr);
	EXPECT_NE (nested, ex);
	EXPECT_EQ (text (ex->message), "asked for");
	EXPECT_EQ (text (nested->message), "cannot compile the constructor");
}

TEST_F (Exceptions, RuntimeWrappedKeepsTheObject)
{
	OrvaObject *thrown = (OrvaObject *) orva_string_new (root (), "not an exception");
	OrvaException *ex = orva_get_exception_runtime_wrapped (thrown);
	EXPECT_EQ (class_of (ex), "System.Runtime.CompilerServices.RuntimeWrappedException");
	EXPECT_EQ (*(OrvaObject **) ((char *) ex + 56), thrown);
}

extern "C" char *orva_debug_print_stack_frame (OrvaMethod *method, guint32 native_offset, OrvaDomain *domain);

namespace {
OrvaMethod *walk_method;
gboolean
two_frames (OrvaException *, OrvaExceptionFrameWalk func, gpointer data)
{
	func (walk_method, NULL, 0x10, TRUE, data);
	func (NULL, (gpointer) 0x1234, 0, FALSE, data);
	return TRUE;
}
} // namespace

TEST_F (Exceptions, Backtraces)
{
	OrvaException *ex = new_exception ();
	OrvaRuntimeExceptionHandlingCallbacks saved = *orva_get_eh_callbacks ();

	OrvaRuntimeExceptionHandlingCallbacks none = saved;
	none.exception_walk_trace = NULL;
	orva_install_eh_callbacks (&none);
	char *t = orva_exception_get_managed_backtrace (ex);
	EXPECT_STREQ (t, "managed backtrace not available\n");
	orvaeg_g_free (t);

	walk_method = orva_class_get_method_from_name (orva_defaults.exception_class, "ToString", 0);
	OrvaRuntimeExceptionHandlingCallbacks walking = saved;
	walking.exception_walk_trace = two_frames;
	orva_install_eh_callbacks (&walking);
	t = orva_exception_get_managed_backtrace (ex);
	char *frame = orva_debug_print_stack_frame (walk_method, 0x10, root ());
	EXPECT_EQ (std::string (t), std::string (frame) + "\n<unknown native frame 0x1234>\n");
	orvaeg_g_free (frame);
	orvaeg_g_free (t);
	orva_install_eh_callbacks (&saved);

	t = orva_exception_get_native_backtrace (ex);
	EXPECT_STREQ (t, "");
	orvaeg_g_free (t);
}
