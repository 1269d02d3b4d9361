// Running Main: the argument array and the main arguments, exit codes, and what happens to an
// exception nothing caught (Main is a callback of the tests' runtime-invoke hook).
#include "vtable_doubles.h"

#include "metadata/types/class-setup.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/main-args.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"

#include <string.h>

using namespace vt_tests;

namespace {

// The UTF-8 copy belongs to the caller, so it is freed once its bytes are in the std::string. A
// conversion that gives NULL becomes "(null)", which keeps the later comparisons printable.
std::string
text (OrvaString *s)
{
	char *t = orva_string_to_utf8 (s);
	std::string r = t ? t : "(null)";
	orvaeg_g_free (t);
	return r;
}

std::vector<std::string>
strings (OrvaArray *arr)
{
	std::vector<std::string> r;
	// The elements are object references, so the stride is the size of a pointer and the element
	// address is dereferenced once to reach the string.
	for (uintptr_t i = 0; i < orva_array_length (arr); ++i)
		r.push_back (text (*(OrvaString **) orva_array_addr_with_size (arr, sizeof (gpointer), i)));
	return r;
}

OrvaMethod *
entry (const char *name)
{
	// The entry points differ in their parameters (MainVoid takes the string array, MainNoArgs
	// takes nothing), so the lookup passes -1 instead of a fixed count. A miss is recorded as a
	// failure, but the NULL is still returned.
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class ("Entry"), name, -1);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

class EntryPoint : public ::testing::Test {
protected:
	void SetUp () override
	{
		if (!root ())
			GTEST_SKIP () << "core library or fixture not built";
		clear_invokes ();
		// The exit code outlives a single test, so it is reset both here and in TearDown.
		// Otherwise a value such as the 7 preset in ExitCodes could leak into the next test.
		orva_environment_exitcode_set (0);
	}
	void TearDown () override { orva_environment_exitcode_set (0); }
};

} // namespace

TEST_F (EntryPoint, MainGetsItsArgumentsAndTheLocationIsKept)
{
	std::vector<std::string> seen;
	// The handler stands in for the managed body of Main. It copies the strings out while the call
	// is running and leaves the exception slot alone, which counts as a normal return.
	on_invoke ("Fixtures.RT.Entry::MainVoid", [&] (void **params, OrvaObject **) {
		seen = strings ((OrvaArray *) params [0]);
	});
	// Element 0 is the program's location and is not passed to Main, so a count of 5 gives an
	// array of 4. The empty string must survive as an element of its own, and the last argument is
	// one two-byte UTF-8 character that has to come back unchanged.
	const char *argv [] = { "/abs/prog.exe", "a", "b c", "", "\xc3\xa9" };
	EXPECT_EQ (orva_runtime_run_main (entry ("MainVoid"), 5, (char **) argv, NULL), 0);
	EXPECT_EQ (seen, (std::vector<std::string>{ "a", "b c", "", "\xc3\xa9" }));
	EXPECT_EQ (strings (orva_runtime_get_main_args ()),
	        (std::vector<std::string>{ "/abs/prog.exe", "a", "b c", "", "\xc3\xa9" }));

	// A relative name resolves against the assembly's directory; Main without parameters
	// gets an empty array and the arguments stay visible.
	const char *rel [] = { "sub/prog.exe", "x" };
	EXPECT_EQ (orva_runtime_run_main (entry ("MainNoArgs"), 2, (char **) rel, NULL), 0);
	std::vector<std::string> args = strings (orva_runtime_get_main_args ());
	ASSERT_EQ (args.size (), 2u);
	EXPECT_EQ (args [0][0], '/') << args [0];
	// "/prog.exe" has 9 characters. Asking for more than 9 demands a directory in front of it, and
	// also keeps size () - 9 from wrapping around in the compare.
	EXPECT_TRUE (args [0].size () > 9 && args [0].compare (args [0].size () - 9, 9, "/prog.exe") == 0) << args [0];
	// Just the file name is joined to the assembly's directory; the "sub/" part of the relative
	// name is dropped.
	EXPECT_EQ (args [0].find ("sub/"), std::string::npos) << args [0];
	EXPECT_EQ (args [1], "x");
}

TEST_F (EntryPoint, NoArgumentVectorGivesTheAssemblyPathAndAnEmptyArray)
{
	// Starting from -1 tells an empty array apart from a handler that never ran.
	int length = -1;
	on_invoke ("Fixtures.RT.Entry::MainVoid", [&] (void **params, OrvaObject **) {
		length = (int) orva_array_length ((OrvaArray *) params [0]);
	});
	EXPECT_EQ (orva_runtime_run_main (entry ("MainVoid"), 0, NULL, NULL), 0);
	EXPECT_EQ (length, 0);
	std::vector<std::string> args = strings (orva_runtime_get_main_args ());
	ASSERT_EQ (args.size (), 1u);
	// With no argument vector the location comes from the assembly itself. Its directory depends
	// on the build, so the test looks for the file name alone.
	EXPECT_NE (args [0].find ("rtvtables.dll"), std::string::npos) << args [0];
}

TEST_F (EntryPoint, ExitCodes)
{
	// An int result replaces whatever the program set: returning 5 after a preset of 7 leaves 5. A
	// void Main yields 0 but keeps the preset 7. A throwing Main gives -1 for both values,
	// whatever its return type.
	struct {
		const char *method;
		int returned; // boxed result of an int Main
		bool throws;
		int preset; // exit code set by the program before returning
		int code, kept; // run_main's result and the exit code afterwards
	} cases [] = {
		{ "MainInt", 3, false, 0, 3, 3 },
		{ "MainInt", 0, false, 0, 0, 0 },
		{ "MainInt", -1, false, 0, -1, -1 },
		{ "MainInt", 5, false, 7, 5, 5 },
		{ "MainInt", 5, true, 0, -1, -1 },
		{ "MainVoid", 0, false, 7, 0, 7 },
		{ "MainVoid", 0, true, 0, -1, -1 },
	};
	for (auto &c : cases) {
		clear_invokes ();
		orva_environment_exitcode_set (0);
		gint32 value = c.returned;
		// The boxed value is supplied for the MainVoid rows too. There it is 0, so the expected 7
		// afterwards also shows that a void Main's result is not taken as an exit code.
		set_invoke_result (orva_value_box (root (), orva_defaults.int32_class, &value));
		on_invoke (std::string ("Fixtures.RT.Entry::") + c.method, [&] (void **, OrvaObject **exc) {
			// The preset is written inside the handler, as a running program would do it, and so
			// comes after the reset above and before the result is processed.
			orva_environment_exitcode_set (c.preset);
			if (c.throws)
				*exc = (OrvaObject *) new_exception ();
		});
		OrvaObject *exc = NULL;
		EXPECT_EQ (orva_runtime_exec_main (entry (c.method), orva_array_new (root (), orva_defaults.string_class, 0), &exc), c.code) << c.method << " " << c.returned;
		EXPECT_EQ (orva_environment_exitcode_get (), c.kept) << c.method << " " << c.returned;
		EXPECT_EQ (exc != NULL, c.throws);
	}
}

TEST_F (EntryPoint, UnhandledExceptionWithoutHandlers)
{
	// The printed text is whatever ToString returns, and the hook answers that call with this
	// string. The message of the exception object itself plays no part.
	OrvaString *text_of_exc = orva_string_new (root (), "System.Exception: boom");
	set_invoke_result (&text_of_exc->object);

	orva_runtime_unhandled_exception_policy_set (1);
	testing::internal::CaptureStderr ();
	orva_unhandled_exception ((OrvaObject *) new_exception ());
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "\nUnhandled Exception:\nSystem.Exception: boom\n");
	EXPECT_EQ (orva_environment_exitcode_get (), 1);

	// The legacy policy off the main thread prints but keeps the exit code.
	orva_environment_exitcode_set (4);
	orva_runtime_unhandled_exception_policy_set (0);
	testing::internal::CaptureStderr ();
	orva_unhandled_exception ((OrvaObject *) new_exception ());
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "\nUnhandled Exception:\nSystem.Exception: boom\n");
	EXPECT_EQ (orva_environment_exitcode_get (), 4);
	// The policy is not tied to one test, so the legacy setting is undone before the abort case
	// and whatever runs next.
	orva_runtime_unhandled_exception_policy_set (1);

	// A thread abort is nobody's business.
	orva_environment_exitcode_set (0);
	testing::internal::CaptureStderr ();
	orva_unhandled_exception (orva_object_new (root (), orva_defaults.threadabortexception_class));
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
	EXPECT_EQ (orva_environment_exitcode_get (), 0);
	// Each of the two printed exceptions costs one ToString call; the thread abort adds none.
	EXPECT_TRUE (invoke_log ().size () == 2u) << "only the two ToString calls";
}

TEST_F (EntryPoint, PrintingSpecialCases)
{
	// An exception whose ToString throws.
	on_invoke ("System.Exception::ToString", [] (void **, OrvaObject **exc) { *exc = (OrvaObject *) new_exception (); });
	testing::internal::CaptureStderr ();
	orva_print_unhandled_exception ((OrvaObject *) new_exception ());
	std::string out = testing::internal::GetCapturedStderr ();
	// rfind with position 0 can match only at the start, so 0 means that the output begins with
	// this prefix. The rest of the text is not compared exactly.
	EXPECT_EQ (out.rfind ("\nUnhandled Exception:\nNested exception detected.\nOriginal Exception: ", 0), 0u) << out;
	EXPECT_NE (out.find ("\nNested exception:"), std::string::npos) << out;

	// The domain's pre-allocated out-of-memory exception never calls managed code.
	clear_invokes ();
	// The domain may not have this object yet, so one is put in place for the test. The old value,
	// possibly NULL, is restored at the end because the root domain is shared with other tests.
	OrvaException *saved = root ()->out_of_memory_ex;
	if (!saved)
		root ()->out_of_memory_ex = new_exception ();
	testing::internal::CaptureStderr ();
	orva_print_unhandled_exception ((OrvaObject *) root ()->out_of_memory_ex);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "\nUnhandled Exception:\nOutOfMemoryException\n");
	EXPECT_TRUE (invoke_log ().empty ());
	root ()->out_of_memory_ex = saved;
}
