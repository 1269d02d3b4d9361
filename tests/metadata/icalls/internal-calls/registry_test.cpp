// The internal-call lookup: static entries, run-time registrations and their precedence, nested
// classes, and the three failures (unknown class silent, unknown method loud, key too long silent).
#include "metadata/types/class-setup.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
// The tests use these functions only for their addresses, which are compared with what the lookup
// returns. None of them is called here.
double ves_icall_System_Math_Sqrt (double);
double ves_icall_System_Math_Pow (double, double);
void ves_icall_System_String_ctor_RedirectToCreateString (void);
gint32 ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetOffsetToStringData (void);
gpointer ves_icall_System_IO_OrvaIO_get_ConsoleOutput (void);
}

namespace {

using namespace icall_tests;

// A target used only for its address. Together with fake_b it shows which of several registrations
// the lookup chose, since the table of real functions holds neither.
void
fake_a ()
{}
void
fake_b ()
{}

// Runs the lookup with standard output captured.
gpointer
lookup_quiet (OrvaMethod *m, std::string *out)
{
	// The capture covers the lookup alone. Failed expectations are printed to standard output too,
	// so checking inside the capture would mix test messages into the text that the callers
	// compare.
	testing::internal::CaptureStdout ();
	gpointer f = orva_lookup_internal_call (m);
	*out = testing::internal::GetCapturedStdout ();
	return f;
}

TEST (IcallRegistry, InitPrintsNothingForTheGeneratedTable)
{
	testing::internal::CaptureStdout ();
	// Each test in this suite calls this itself and so can run alone. In a full run it is called
	// several times in one process, and the later tests rely on the table still answering after
	// that.
	orva_icall_init ();
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
}

TEST (IcallRegistry, HelloWorldCallsOfTheCoreLibraryBind)
{
	NEED_CORLIB ();
	orva_icall_init ();
	OrvaClass *string_class = corlib_class ("System", "String");
	OrvaClass *io = corlib_class ("System.IO", "OrvaIO");
	OrvaClass *helpers = corlib_class ("System.Runtime.CompilerServices", "RuntimeHelpers");
	ASSERT_TRUE (string_class && io && helpers);
	// A null expected value means that any non-null binding will do. Only the rows that give a
	// function have the address compared.
	struct Case {
		OrvaClass *klass;
		const char *name;
		int params;
		gconstpointer expected;
	} cases [] = {
		{ string_class, "InternalAllocateStr", 1, nullptr },
		{ io, "get_ConsoleOutput", 0, (gconstpointer) &ves_icall_System_IO_OrvaIO_get_ConsoleOutput },
		{ io, "Write", 5, nullptr },
		{ helpers, "get_OffsetToStringData", 0,
		        (gconstpointer) &ves_icall_System_Runtime_CompilerServices_RuntimeHelpers_GetOffsetToStringData },
		{ string_class, ".ctor", 3, (gconstpointer) &ves_icall_System_String_ctor_RedirectToCreateString },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		// The parameter count is part of the choice of method: String has several constructors,
		// and the row for .ctor wants one that takes three arguments.
		OrvaMethod *m = method_of (c.klass, c.name, c.params);
		ASSERT_TRUE (m);
		std::string out;
		gpointer f = lookup_quiet (m, &out);
		EXPECT_EQ (out, "");
		EXPECT_NE (f, nullptr);
		if (c.expected) {
			EXPECT_EQ (f, c.expected);
		}
	}
}

// The steps depend on their order. The first half binds the four methods to the fakes, and the
// second half registers the unsigned Sqrt key and the signed Pow key again with the real
// functions, so both methods answer their usual targets when the test ends.
TEST (IcallRegistry, LookupCases)
{
	NEED_FIXTURE ();
	orva_icall_init ();
	OrvaClass *math = corlib_class ("System", "Math");
	OrvaClass *outer = fixture_class ("IcallFixture", "Outer");
	ASSERT_TRUE (math && outer);
	OrvaClass *middle = nested_class (outer, "Middle");
	ASSERT_TRUE (middle);
	OrvaClass *inner = nested_class (middle, "Inner");
	ASSERT_TRUE (inner);
	OrvaMethod *sqrt_m = method_of (math, "Sqrt", 1);
	OrvaMethod *pow_m = method_of (math, "Pow", 2);
	OrvaMethod *deep = method_of (inner, "Deep", 0);
	OrvaMethod *shallow = method_of (middle, "Shallow", 0);
	ASSERT_TRUE (sqrt_m && pow_m && deep && shallow);

	// Nested classes are keyed by their immediate enclosing class only.
	orva_add_internal_call ("Middle/Inner::Deep", (gconstpointer) &fake_a);
	// Outer is a top-level class, so its part of the key carries the namespace. In the key above,
	// Middle is itself the enclosing class and stands there without namespace or Outer.
	orva_add_internal_call ("IcallFixture.Outer/Middle::Shallow", (gconstpointer) &fake_b);
	// Without a signature every overload; with one, only that overload.
	orva_add_internal_call ("System.Math::Sqrt", (gconstpointer) &fake_a);
	orva_add_internal_call ("System.Math::Pow(double,double)", (gconstpointer) &fake_b);

	struct Case {
		const char *what;
		OrvaMethod *method;
		gconstpointer expected;
	} cases [] = {
		{ "two levels deep", deep, (gconstpointer) &fake_a },
		{ "one level deep", shallow, (gconstpointer) &fake_b },
		{ "run-time key without signature", sqrt_m, (gconstpointer) &fake_a },
		{ "run-time key with signature", pow_m, (gconstpointer) &fake_b },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		std::string out;
		EXPECT_EQ (lookup_quiet (c.method, &out), c.expected);
		EXPECT_EQ (out, "");
	}

	// A signed key that does not match leaves the static entry in force; re-registering replaces.
	orva_add_internal_call ("System.Math::Sqrt(single)", (gconstpointer) &fake_b);
	// This takes the place of fake_a under the unsigned key. The signed key just above names
	// single while Sqrt takes a double, so it must not match. A result of fake_b below would mean
	// that it did, and a result of fake_a that the replacement was lost.
	orva_add_internal_call ("System.Math::Sqrt", (gconstpointer) &ves_icall_System_Math_Sqrt);
	orva_add_internal_call ("System.Math::Pow(double,double)", (gconstpointer) &ves_icall_System_Math_Pow);
	std::string out;
	EXPECT_EQ (lookup_quiet (sqrt_m, &out), (gpointer) &ves_icall_System_Math_Sqrt);
	EXPECT_EQ (lookup_quiet (pow_m, &out), (gpointer) &ves_icall_System_Math_Pow);
}

TEST (IcallRegistry, UnknownClassIsSilentAndUnknownMethodExplains)
{
	NEED_FIXTURE ();
	orva_icall_init ();
	OrvaMethod *nothing = method_of (fixture_class ("IcallFixture", "Unknown"), "Nothing", 0);
	// This Buffer is the fixture's own class, fetched from the fixture image and not from the core
	// library. The lookup goes by name, so System.Buffer counts as a known class and only the
	// method is unknown, which is the case that reports.
	OrvaMethod *not_listed = method_of (orva_class_from_name (fixture (), "System", "Buffer"), "NotListed", 1);
	ASSERT_TRUE (nothing && not_listed);

	std::string out;
	EXPECT_EQ (lookup_quiet (nothing, &out), nullptr);
	EXPECT_EQ (out, "");

	// Standard error is captured out here because lookup_quiet takes only standard output. The two
	// captures are independent, so one can be open inside the other.
	testing::internal::CaptureStderr ();
	EXPECT_EQ (lookup_quiet (not_listed, &out), nullptr);
	std::string err = testing::internal::GetCapturedStderr ();
	// The message names the library that holds the method, which is the fixture. The std::string
	// also lets the literals below be joined with plus signs.
	std::string file = orva_image_get_filename (fixture ());
	EXPECT_EQ (out, "\nYour orva runtime and class libraries are out of sync.\n"
	                "The out of sync library is: " +
	                file + "\n"
	                       "\nWhen you update one from svn you need to update, compile and install\nthe other too.\n"
	                       "Do not report this as a bug unless you're sure you have updated correctly:\n"
	                       "you probably have a broken orva install.\n"
	                       "If you see other errors or faults after this message they are probably related\n"
	                       "and you need to fix your orva install first.\n");
	// The log text is searched and not compared as a whole, so anything the logger puts around the
	// message does not matter. The key is printed with its signature, here (int), although the
	// lookup tried it without one as well.
	EXPECT_NE (err.find ("cant resolve internal call to \"System.Buffer::NotListed(int)\" (tested without signature also)"),
	        std::string::npos)
	        << err;
	// Exactly one warning line.
	size_t first = err.find ("cant resolve");
	// The search resumes one character after the first hit. If there was no first hit, npos + 1
	// wraps to 0 and the whole text is searched once more, which is harmless because the check
	// above has already failed.
	EXPECT_EQ (err.find ("cant resolve", first + 1), std::string::npos);
}

TEST (IcallRegistry, KeyBeyondTheBufferIsNotBound)
{
	NEED_FIXTURE ();
	orva_icall_init ();
	OrvaClass *far = NULL;
	// The fixture's namespace of two 491-character parts.
	std::string ns;
	// The parts come to 491 characters each, and with the dot between them the namespace has 983.
	// Adding .Far::Away makes a key of 993 characters before any signature is appended.
	for (int i = 0; i < 2; ++i)
		ns += (i ? "." : "") + std::string (490, 'N') + std::to_string (i);
	far = fixture_class (ns.c_str (), "Far");
	ASSERT_TRUE (far);
	OrvaMethod *away = method_of (far, "Away", 2);
	ASSERT_TRUE (away);
	// Even a run-time registration of the full key cannot be reached.
	orva_add_internal_call ((ns + ".Far::Away").c_str (), (gconstpointer) &fake_a);
	// An overlong key must stay silent on both streams. That sets it apart from an unknown method,
	// which also returns null but writes to both.
	testing::internal::CaptureStderr ();
	std::string out;
	EXPECT_EQ (lookup_quiet (away, &out), nullptr);
	EXPECT_EQ (out, "");
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
}

} // namespace
