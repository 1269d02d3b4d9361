// Error records: setters, message storage, conversions to and from loader errors and to
// managed exceptions.
#include <gtest/gtest.h>

#include <malloc.h>
#include <string>

#include "double_metadata.h"
#include <utils/orva-error.h>

using doubles::fake;

namespace {

// Checks the life of an error record: a setter fills it, a getter reads it, a conversion turns it
// into a managed exception or a loader error, and cleanup releases what it owns. The fixture
// resets the shared doubles around each test, because injected failures and recorded exceptions
// live in globals. Its class, method and image are plain records linked by pointers. The tests
// switch on failures only after filling the record, then look at both the returned exception and
// the second record that reports a failed conversion.
class ErrorTest : public testing::Test {
protected:
	void SetUp () override { doubles::reset (); }
	void TearDown () override { doubles::reset (); }

	_OrvaImage image{ "Lib" };
	// The type name "N.Widget" and the full name "N.Widget<T>" differ on purpose here, so an
	// expected text shows which of the two lookups a conversion used.
	_OrvaClass klass{ "Widget", &image, { "N.Widget" }, "N.Widget<T>" };
	_OrvaMethod method{ &klass, "N.Widget:Run" };
};

std::string
repeat (char c, size_t n)
{
	return std::string (n, c);
}

} // namespace

TEST_F (ErrorTest, ClearRecord)
{
	OrvaError error;
	orva_error_init (&error);
	EXPECT_TRUE (orva_error_ok (&error));
	EXPECT_EQ (orva_error_get_message (&error), nullptr);
	orva_error_cleanup (&error); // nothing to do
	// The second record is passed in uninitialized; the conversion has to set it up itself. A null
	// exception with a clear second record means there was no error, so callers must look at the
	// record to tell this from a failure.
	OrvaError out;
	EXPECT_EQ (orva_error_prepare_exception (&error, &out), nullptr);
	EXPECT_TRUE (orva_error_ok (&out));
	orva_error_raise_exception (&error); // returns
	orva_error_init_flags (&error, 2);
	EXPECT_EQ (error.flags, 2);
}

TEST_F (ErrorTest, MessagesOf127And128Characters)
{
	OrvaError error;
	orva_error_init (&error);
	// 127 characters plus the terminator are the most that fit in the inline buffer, so no heap
	// copy is made and the getter returns the buffer itself.
	std::string m127 = repeat ('a', 127);
	orva_error_set_error (&error, ORVA_ERROR_GENERIC, "%s", m127.c_str ());
	EXPECT_EQ (error.full_message, nullptr);
	EXPECT_EQ (orva_error_get_message (&error), m127);
	EXPECT_EQ (orva_error_get_message (&error), error.message);
	orva_error_cleanup (&error);

	orva_error_init (&error);
	// One character more moves the text to the heap. The getter then prefers the heap copy, while
	// the inline buffer keeps the first 127 characters as a shortened version.
	std::string m128 = repeat ('b', 128);
	orva_error_set_error (&error, ORVA_ERROR_GENERIC, "%s", m128.c_str ());
	ASSERT_NE (error.full_message, nullptr);
	EXPECT_EQ (orva_error_get_message (&error), error.full_message);
	EXPECT_EQ (orva_error_get_message (&error), m128);
	EXPECT_EQ (std::string (error.message), repeat ('b', 127));
	// The heap message is released without the help of a flag; the flag for owned strings concerns
	// the names in the record, not the message.
	EXPECT_EQ (error.flags, 0);
	orva_error_cleanup (&error);
}

TEST_F (ErrorTest, OutOfMemoryStaysInline)
{
	OrvaError error;
	orva_error_init (&error);
	// An out-of-memory record must not need memory itself, so its text is cut to the inline
	// buffer: of 300 characters 127 remain, and no heap copy is attempted.
	std::string long_text = repeat ('x', 300);
	orva_error_set_out_of_memory (&error, "%s", long_text.c_str ());
	EXPECT_EQ (orva_error_get_error_code (&error), ORVA_ERROR_OUT_OF_MEMORY);
	EXPECT_EQ (error.full_message, nullptr);
	EXPECT_EQ (error.flags, 0);
	EXPECT_EQ (orva_error_get_message (&error), repeat ('x', 127));
	orva_error_cleanup (&error);
}

TEST_F (ErrorTest, SettingAgainReplacesTheOldMessage)
{
	OrvaError error;
	orva_error_init (&error);
	// The first text is on the heap and the second is short. If the old heap pointer stayed in the
	// record, the getter would go on returning the 200 letters instead of "short 1".
	orva_error_set_error (&error, ORVA_ERROR_GENERIC, "%s", repeat ('l', 200).c_str ());
	orva_error_set_argument (&error, "count", "short %d", 1);
	EXPECT_EQ (orva_error_get_error_code (&error), ORVA_ERROR_ARGUMENT);
	EXPECT_STREQ (orva_error_get_message (&error), "short 1");
	EXPECT_EQ (error.full_message, nullptr);

	// Owned names of the first error go, and the new text may quote the old one.
	orva_error_cleanup (&error);
	orva_error_init (&error);
	// The two names are heap copies because this setter's record owns them and frees them later;
	// literals here would be passed to free.
	orva_error_set_type_load_name (&error, strdup ("T"), strdup ("A"), "first %s", repeat ('q', 150).c_str ());
	// The argument points into the very record being overwritten, so the setter has to format the
	// new text before it releases the old one. The precision of 20 keeps "first " (6 characters)
	// and 14 of the letters.
	orva_error_set_error (&error, ORVA_ERROR_BAD_IMAGE, "wrapped: %.20s", orva_error_get_message (&error));
	EXPECT_STREQ (orva_error_get_message (&error), "wrapped: first qqqqqqqqqqqqqq");
	EXPECT_EQ (error.type_name, nullptr);
	// The flag has to go together with the owned names, or a later cleanup could free names that
	// the record merely borrows.
	EXPECT_EQ (error.flags & ORVA_ERROR_FREE_STRINGS, 0);
	orva_error_cleanup (&error);

	orva_error_init (&error);
	orva_error_set_error (&error, ORVA_ERROR_GENERIC, "%s", repeat ('m', 130).c_str ());
	// This setter writes only inline text, so it must also drop the 130-character heap message
	// left by the first error, or that would still be returned.
	orva_error_set_out_of_memory (&error, "oom");
	EXPECT_STREQ (orva_error_get_message (&error), "oom");
	orva_error_cleanup (&error);
}

TEST_F (ErrorTest, SettersStoreTheirFields)
{
	OrvaError e;
	orva_error_init (&e);
	orva_error_set_bad_image (&e, nullptr, "bad");
	// A null image is allowed and gives a placeholder name, so later users of the record always
	// find a string here.
	EXPECT_STREQ (e.assembly_name, "<no_image>");
	EXPECT_EQ (e.error_code, ORVA_ERROR_BAD_IMAGE);
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_bad_image (&e, &image, "bad");
	EXPECT_STREQ (e.assembly_name, "Lib");
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_not_verifiable (&e, nullptr, "nv");
	EXPECT_EQ (e.klass, nullptr);
	EXPECT_EQ (e.member_name, nullptr);
	EXPECT_EQ (e.error_code, ORVA_ERROR_NOT_VERIFIABLE);
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_not_verifiable (&e, &method, "nv");
	EXPECT_EQ (e.klass, &klass);
	// The method name is built for this record, so the record owns it and the flag is set. With
	// the null method above there is no name to build, and class and member stay null.
	EXPECT_STREQ (e.member_name, "N.Widget:Run (int)");
	EXPECT_EQ (e.flags, ORVA_ERROR_FREE_STRINGS);
	orva_error_cleanup (&e); // frees the method name

	orva_error_init (&e);
	orva_error_set_method_load (&e, &klass, "Go", "m");
	EXPECT_EQ (e.error_code, ORVA_ERROR_MISSING_METHOD);
	EXPECT_EQ (e.klass, &klass);
	EXPECT_STREQ (e.member_name, "Go");
	// Until this call the record borrows the literal "Go". Duplicating replaces the borrowed names
	// with heap copies and sets the flag, so that cleanup frees the copies and never the literal.
	orva_error_dup_strings (&e, TRUE);
	EXPECT_STREQ (e.member_name, "Go");
	EXPECT_EQ (e.flags, ORVA_ERROR_FREE_STRINGS);
	orva_error_cleanup (&e);
}

namespace {

// One row of the conversion table: the loader error kind put in, and the record and exception
// expected out. The exception names are null for codes that choose their exception by the code
// alone, and the test then skips comparing them.
struct LoaderCase {
	guint8 kind;
	guint16 code;
	const char *name_space, *name; // generic errors
	const char *message;
	const char *exception; // what prepare_exception makes
};

} // namespace

// Sends each loader error kind through the whole circle: loader error to record, record to
// exception, and the same record back to a loader error. Kinds without an error code of their own
// become code 9, which carries the exception's name in the record.
TEST_F (ErrorTest, EveryLoaderErrorKindConverts)
{
	const LoaderCase cases [] = {
		{ 0, 9, "System", "ExecutionEngineException", "Runtime tried to produce a orva-error from a non-error loader-error", "System.ExecutionEngineException" },
		{ 1, 9, "System.Security", "SecurityException", "Failed for unknown reasons.", "System.Security.SecurityException" },
		{ 2, 9, "System.Security", "SecurityException", "Failed for unknown reasons.", "System.Security.SecurityException" },
		{ 3, 9, "System", "InvalidProgramException", "Failed for unknown reasons.", "System.InvalidProgramException" },
		{ 4, 9, "System.Security", "VerificationException", "Failed for unknown reasons.", "System.Security.VerificationException" },
		{ 5, 1, nullptr, nullptr, "Failed for unknown reasons.", "System.MissingMethodException" },
		{ 6, 2, nullptr, nullptr, "Failed for unknown reasons.", "System.MissingFieldException" },
		{ 7, 3, nullptr, nullptr, "Failed for unknown reasons.", "System.TypeLoadException" },
		{ 8, 4, nullptr, nullptr, "Could not load file or assembly or one of its dependencies.", "System.IO.FileNotFoundException" },
		{ 9, 9, "System", "MethodAccessException", "Failed for unknown reasons.", "System.MethodAccessException" },
		{ 10, 9, "System", "FieldAccessException", "Failed for unknown reasons.", "System.FieldAccessException" },
		{ 11, 9, "System", "ExecutionEngineException", "Runtime tried to produce a orva-error from JIT internal error 11", "System.ExecutionEngineException" },
		{ 12, 5, nullptr, nullptr, "broken header", "System.BadImageFormatException" },
		{ 13, 9, "System", "ExecutionEngineException", "Runtime tried to produce a orva-error from JIT internal error 13", "System.ExecutionEngineException" },
		{ 14, 6, nullptr, nullptr, "Failed for unknown reasons.", "System.OutOfMemoryException" },
		{ 15, 9, "System", "ExecutionEngineException", "Runtime tried to produce an unknown loader-error 15", "System.ExecutionEngineException" },
		{ 200, 9, "System", "ExecutionEngineException", "Runtime tried to produce an unknown loader-error 200", "System.ExecutionEngineException" },
	};
	// The body is a lambda so that it can run twice, once to warm up and once under the heap
	// measurement. A failed ASSERT inside it leaves only the lambda, which skips the remaining
	// rows of that round.
	auto run_all = [&] () {
		for (const LoaderCase &c : cases) {
			SCOPED_TRACE (c.kind);
			OrvaLoaderError *le = doubles::inject_loader_error (c.kind);
			// Class name, assembly name and text are heap strings, since they are released on the
			// way; the member name is a literal and must not be freed. Each row gets all fields,
			// so a conversion that picks the wrong one shows up.
			le->class_name = strdup ("N.Missing");
			le->assembly_name = strdup ("Asm");
			le->klass = &klass;
			le->member_name = "Member";
			le->msg = strdup ("broken header");

			OrvaError e;
			orva_error_init (&e);
			orva_error_set_from_loader_error (&e);
			EXPECT_EQ (orva_loader_get_last_error (), nullptr) << "the loader error is consumed";
			EXPECT_EQ (e.error_code, c.code);
			EXPECT_STREQ (orva_error_get_message (&e), c.message);
			// Ownership is expected for all rows, even those with a generic exception name: the
			// names must outlive the loader error, which is already gone at this point.
			EXPECT_TRUE (e.flags & ORVA_ERROR_FREE_STRINGS);
			if (c.name_space) {
				EXPECT_STREQ (e.exception_name_space, c.name_space);
				EXPECT_STREQ (e.exception_name, c.name);
			}
			switch (c.kind) {
			case 5:
				EXPECT_STREQ (e.type_name, "N.Missing");
				EXPECT_STREQ (e.member_name, "Member");
				break;
			case 6:
				EXPECT_EQ (e.klass, &klass);
				EXPECT_STREQ (e.member_name, "Member");
				break;
			case 7:
				EXPECT_STREQ (e.type_name, "N.Missing");
				EXPECT_STREQ (e.assembly_name, "Asm");
				break;
			case 8:
				EXPECT_STREQ (e.assembly_name, "Asm");
				break;
			case 12:
				// The loader error did have the assembly name "Asm", but a bad-image conversion
				// takes only the text from it and reports the assembly as unknown.
				EXPECT_STREQ (e.assembly_name, "<unknown>");
				break;
			}

			OrvaError out;
			OrvaException *exc = orva_error_prepare_exception (&e, &out);
			ASSERT_TRUE (orva_error_ok (&out)) << orva_error_get_message (&out);
			ASSERT_NE (exc, nullptr);
			EXPECT_EQ (fake (exc)->name_space + "." + fake (exc)->name, c.exception);

			// Back to a loader error.
			orva_loader_set_error_from_orva_error (&e);
			OrvaLoaderError *back = orva_loader_get_last_error ();
			ASSERT_NE (back, nullptr);
			// The way back depends on the record's code, not on the original kind. Codes 1 to 5
			// have a loader error of their own; 6 and 9 do not.
			switch (c.code) {
			case 1:
				EXPECT_EQ (back->exception_type, ORVA_EXCEPTION_MISSING_METHOD);
				EXPECT_STREQ (back->class_name, "N.Missing");
				EXPECT_STREQ (back->member_name, "Member");
				break;
			case 2:
				EXPECT_EQ (back->exception_type, ORVA_EXCEPTION_MISSING_FIELD);
				EXPECT_EQ (back->klass, &klass);
				break;
			case 3:
				EXPECT_EQ (back->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
				EXPECT_STREQ (back->class_name, "N.Missing");
				EXPECT_STREQ (back->assembly_name, "Asm");
				break;
			case 4:
				EXPECT_EQ (back->exception_type, ORVA_EXCEPTION_FILE_NOT_FOUND);
				EXPECT_STREQ (back->assembly_name, "Asm");
				EXPECT_FALSE (back->ref_only);
				break;
			case 5:
				EXPECT_EQ (back->exception_type, ORVA_EXCEPTION_BAD_IMAGE);
				EXPECT_STREQ (back->msg, "broken header");
				break;
			default:
				EXPECT_EQ (back->exception_type, ORVA_EXCEPTION_BAD_IMAGE);
				// Codes without a counterpart end as bad-image errors whose text keeps the message
				// behind a prefix, so kind 14 gives "Non translatable error: Failed for unknown
				// reasons."
				EXPECT_EQ (std::string (back->msg), std::string ("Non translatable error: ") + c.message);
			}
			// The loader error made on the way back is dropped along with the record, so nothing
			// of this row is left for the next one or for the heap count.
			orva_loader_clear_error ();
			orva_error_cleanup (&e);
		}
	};
	// The second round runs with the test's own containers at their final size: whatever the
	// heap holds more afterwards was leaked by the conversions.
	run_all ();
	doubles::reset ();
	// This counts the bytes in use on the heap. Anything allocated between here and the second
	// reading and still alive, even by the test itself, makes the comparison fail.
	size_t before = mallinfo2 ().uordblks;
	run_all ();
	// The doubles keep the exceptions and strings they made until a reset, so without this one
	// they would count as leaks.
	doubles::reset ();
	EXPECT_EQ (mallinfo2 ().uordblks, before) << "conversions leaked";
}

TEST_F (ErrorTest, LoaderErrorSpecialCases)
{
	OrvaError e;
	orva_error_init (&e);
	// No loader error is pending here. The conversion still fills the record, with an
	// execution-engine error that says so, instead of leaving it clear.
	orva_error_set_from_loader_error (&e);
	EXPECT_STREQ (e.exception_name, "ExecutionEngineException");
	EXPECT_STREQ (orva_error_get_message (&e), "Runtime tried to produce a orva-error from an empty loader-error");
	EXPECT_EQ (e.flags & ORVA_ERROR_FREE_STRINGS, 0) << "no ownership of the literal names";
	orva_error_cleanup (&e);

	// The flag for a reflection-only load selects another message, which is too long for the
	// inline buffer; that is why a heap copy is expected as well.
	orva_loader_set_error_assembly_load ("Refl", TRUE);
	orva_error_init (&e);
	orva_error_set_from_loader_error (&e);
	EXPECT_EQ (std::string (orva_error_get_message (&e)).rfind ("Cannot resolve dependency to assembly because", 0), 0u);
	EXPECT_NE (e.full_message, nullptr);
	orva_error_cleanup (&e);

	// A record made to own its names gets copies, not the loader's strings.
	orva_loader_set_error_method_load ("C", "M");
	orva_error_init_flags (&e, ORVA_ERROR_FREE_STRINGS);
	orva_error_set_from_loader_error (&e);
	EXPECT_STREQ (e.type_name, "C");
	EXPECT_STREQ (e.member_name, "M");
	orva_error_cleanup (&e);

	// A type-load loader error without names keeps them null.
	doubles::inject_loader_error (ORVA_EXCEPTION_TYPE_LOAD);
	// The record starts without flags, and the conversion must cope with names that are null
	// instead of trying to copy them.
	orva_error_init (&e);
	orva_error_set_from_loader_error (&e);
	EXPECT_EQ (e.type_name, nullptr);
	EXPECT_EQ (e.assembly_name, nullptr);
	orva_error_cleanup (&e);

	// The loader keeps its first error; converting another record does not leak its text.
	orva_loader_set_error_type_load ("First", "A");
	orva_error_init (&e);
	orva_error_set_argument (&e, "x", "arg");
	// The argument error would become a prefixed bad-image text, but the earlier type-load error
	// stays in place. The text built for the rejected error has to be freed by the conversion.
	orva_loader_set_error_from_orva_error (&e);
	EXPECT_STREQ (orva_loader_get_last_error ()->class_name, "First");
	orva_loader_clear_error ();
	orva_error_cleanup (&e);

	// Fallback names when the record has neither type nor assembly name.
	orva_error_init (&e);
	// The class is stored without any names, so the names are looked up when converting: "Widget"
	// from the class and "Lib" from its image. The plain setter further down leaves no class
	// either, and only then do the placeholders appear.
	orva_error_set_type_load_class (&e, &klass, "t");
	orva_loader_set_error_from_orva_error (&e);
	EXPECT_STREQ (orva_loader_get_last_error ()->class_name, "Widget");
	EXPECT_STREQ (orva_loader_get_last_error ()->assembly_name, "Lib");
	orva_loader_clear_error ();
	orva_error_cleanup (&e);
	orva_error_init (&e);
	orva_error_set_error (&e, ORVA_ERROR_TYPE_LOAD, "t");
	orva_loader_set_error_from_orva_error (&e);
	EXPECT_STREQ (orva_loader_get_last_error ()->class_name, "<unknown type>");
	EXPECT_STREQ (orva_loader_get_last_error ()->assembly_name, "<unknown assembly>");
	orva_loader_clear_error ();
	orva_error_cleanup (&e);
}

// Each kind of record calls for a certain constructor, and the fake exception remembers which one
// was used and with what arguments. The second record is reused without cleanup, as a successful
// conversion leaves it clear.
TEST_F (ErrorTest, PrepareExceptionBuildsTheRightConstructorCall)
{
	OrvaError e, out;

	orva_error_init (&e);
	orva_error_set_method_load (&e, &klass, "Go", "no method");
	FakeException *x = fake (orva_error_prepare_exception (&e, &out));
	EXPECT_EQ (x->how, "two");
	EXPECT_EQ (x->a1, "N.Widget") << "the class's type name";
	EXPECT_EQ (x->a2, "Go");
	EXPECT_EQ (doubles::message (x), "no method");
	// This constructor takes the two names and no text, so the message has to be stored in the
	// exception afterwards.
	EXPECT_NE (x->exc.message, nullptr) << "the message is stored in the record";
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_field_load (&e, nullptr, nullptr, "no field");
	// With neither class nor member there is nothing for the two-name constructor, and the
	// conversion falls back to the one that takes a message.
	x = fake (orva_error_prepare_exception (&e, &out));
	EXPECT_EQ (x->name, "MissingFieldException");
	EXPECT_EQ (x->how, "msg");
	EXPECT_EQ (doubles::message (x), "no field");
	orva_error_cleanup (&e);

	// Type load with only an assembly name is still a TypeLoadException.
	orva_error_init (&e);
	orva_error_set_assembly_load (&e, "Asm", "x");
	// Overwriting the code by hand gives a type-load record that has an assembly name but no type
	// name. The missing type name is passed as an empty string.
	e.error_code = ORVA_ERROR_TYPE_LOAD;
	x = fake (orva_error_prepare_exception (&e, &out));
	ASSERT_TRUE (orva_error_ok (&out)) << orva_error_get_message (&out);
	EXPECT_EQ (x->name, "TypeLoadException");
	EXPECT_EQ (x->how, "two");
	EXPECT_EQ (x->a1, "");
	EXPECT_EQ (x->a2, "Asm");
	EXPECT_EQ (doubles::message (x), "x");
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_type_load_class (&e, &klass, "tl");
	x = fake (orva_error_prepare_exception (&e, &out));
	EXPECT_EQ (x->how, "msg") << "class only: message constructor";
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_assembly_load (&e, "Asm", "missing");
	x = fake (orva_error_prepare_exception (&e, &out));
	EXPECT_EQ (x->name_space, "System.IO");
	// Here the constructor itself receives the message as its first string, so storing it once
	// more is not needed.
	EXPECT_EQ (x->a1, "missing");
	EXPECT_EQ (x->a2, "Asm");
	EXPECT_EQ (x->exc.message, nullptr) << "no message set afterwards";
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_argument (&e, "count", "bad count");
	x = fake (orva_error_prepare_exception (&e, &out));
	EXPECT_EQ (x->how, "argument");
	EXPECT_EQ (x->a1, "count");
	EXPECT_EQ (doubles::message (x), "bad count");
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_not_verifiable (&e, &method, "stack underflow");
	x = fake (orva_error_prepare_exception (&e, &out));
	EXPECT_EQ (x->name, "VerificationException");
	// The text joins the class's full name "N.Widget<T>", a colon, the stored method name
	// "N.Widget:Run (int)" and the message. The class part appears twice because the method name
	// already contains it.
	EXPECT_EQ (doubles::message (x), "Error in N.Widget<T>:N.Widget:Run (int) stack underflow");
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_generic_error (&e, nullptr, nullptr, "g");
	// A generic record picks its exception by name, so without names the conversion fails. The
	// result is null and the reason goes to the second record, which then needs its own cleanup.
	EXPECT_EQ (orva_error_prepare_exception (&e, &out), nullptr);
	EXPECT_STREQ (orva_error_get_message (&out), "OrvaError with generic error but no exception name was supplied");
	orva_error_cleanup (&out);
	orva_error_cleanup (&e);

	orva_error_init (&e);
	orva_error_set_error (&e, 12, "odd");
	EXPECT_EQ (orva_error_prepare_exception (&e, &out), nullptr);
	EXPECT_STREQ (orva_error_get_message (&out), "Invalid error-code 12");
	EXPECT_STREQ (out.exception_name, "ExecutionEngineException");
	orva_error_cleanup (&out);
	orva_error_cleanup (&e);
}

// Makes one allocation after another fail. A method-load conversion creates its strings in a fixed
// order, type name, member name, message, so the number of successes allowed selects the step:
// with 1 the type name succeeds and the member name fails.
TEST_F (ErrorTest, PrepareExceptionReportsAllocationFailures)
{
	struct Case {
		const char *what;
		int successes;
		bool type_name_fails;
		const char *expected;
	} cases [] = {
		{ "method: type name", 0, false, "Could not allocate type name" },
		{ "method: class type name", -1, true, "Could not allocate type name" },
		{ "method: member", 1, false, "Could not allocate method name" },
		{ "method: message", 2, false, "Could not allocate exception object" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		// Injected failures stay on until a reset, so each case has to start from one.
		doubles::reset ();
		OrvaError e, out;
		orva_error_init (&e);
		orva_error_set_method_load (&e, &klass, "Go", "m");
		// The failures are armed after the record is filled, so only the conversion meets them.
		doubles::string_new_successes_left = c.successes;
		doubles::type_full_name_fails = c.type_name_fails;
		EXPECT_EQ (orva_error_prepare_exception (&e, &out), nullptr);
		EXPECT_EQ (out.error_code, ORVA_ERROR_OUT_OF_MEMORY);
		EXPECT_STREQ (orva_error_get_message (&out), c.expected);
		orva_error_cleanup (&e);
	}

	doubles::reset ();
	OrvaError e, out;
	orva_error_init (&e);
	orva_error_set_not_verifiable (&e, &method, "x");
	doubles::class_full_name_fails = true;
	EXPECT_EQ (orva_error_prepare_exception (&e, &out), nullptr);
	EXPECT_STREQ (orva_error_get_message (&out), "Could not allocate message");
	orva_error_cleanup (&e);

	doubles::reset ();
	orva_error_init (&e);
	orva_error_set_bad_image_name (&e, "f.dll", "bad");
	// The first managed string succeeds and the second fails, and it is the assembly name that
	// gets reported.
	doubles::string_new_successes_left = 1;
	EXPECT_EQ (orva_error_prepare_exception (&e, &out), nullptr);
	EXPECT_STREQ (orva_error_get_message (&out), "Could not allocate assembly name");
	orva_error_cleanup (&e);
}

TEST_F (ErrorTest, RaiseCleansUpAndThrows)
{
	OrvaError e;
	orva_error_init (&e);
	orva_error_set_generic_error (&e, "System", "InvalidOperationException", "%s", repeat ('z', 140).c_str ());
	// The double's raise jumps back to this point with a nonzero value, so the block runs once and
	// the test goes on below it. The jump needs this stack frame alive, so the call cannot move
	// into a helper that returns.
	if (sigsetjmp (doubles::raise_jump, 0) == 0) {
		orva_error_raise_exception (&e);
		FAIL () << "returned";
	}
	ASSERT_NE (doubles::raised, nullptr);
	EXPECT_EQ (doubles::raised->name, "InvalidOperationException");
	// At 140 characters the text was on the record's heap copy, so the exception must hold its own
	// copy by the time the record is released.
	EXPECT_EQ (doubles::message (doubles::raised), repeat ('z', 140));

	// A record that cannot be converted raises what the conversion reported instead.
	orva_error_init (&e);
	orva_error_set_error (&e, 42, "bogus");
	if (sigsetjmp (doubles::raise_jump, 0) == 0) {
		orva_error_raise_exception (&e);
		FAIL () << "returned";
	}
	EXPECT_EQ (doubles::raised->name, "ExecutionEngineException");
	EXPECT_EQ (doubles::message (doubles::raised), "Invalid error-code 42");
}

TEST_F (ErrorTest, RaiseAbortsWhenBothConversionsFail)
{
	OrvaError e;
	orva_error_init (&e);
	orva_error_set_method_load (&e, &klass, "Go", "m");
	doubles::string_new_successes_left = 0; // first conversion: type name; second: out of memory works
	if (sigsetjmp (doubles::raise_jump, 0) == 0) {
		orva_error_raise_exception (&e);
		FAIL () << "returned";
	}
	// The first conversion failed and left an out-of-memory record; turning that one into an
	// exception needs no managed string, so it succeeds although string allocation still fails.
	EXPECT_EQ (doubles::raised->name, "OutOfMemoryException");

	orva_error_init (&e);
	orva_error_set_generic_error (&e, nullptr, nullptr, "g"); // second record: generic, whose
	doubles::string_new_successes_left = -1; // conversion works too
	// A return needs no check of its own here: the last raised exception would still be the
	// out-of-memory one, and the next comparison would fail.
	if (sigsetjmp (doubles::raise_jump, 0) == 0)
		orva_error_raise_exception (&e);
	EXPECT_EQ (doubles::raised->name, "ExecutionEngineException");

	OrvaError bad;
	orva_error_init (&bad);
	orva_error_set_error (&bad, ORVA_ERROR_GENERIC, "x");
	doubles::exceptions_fail = true; // first: no exception object; second: no OutOfMemoryException
	// The death test runs the call in a child process, so the parent's record is untouched and
	// still has to be cleaned up.
	EXPECT_DEATH (orva_error_raise_exception (&bad), "condition `orva_error_ok \\(&second_chance\\)' not met");
	orva_error_cleanup (&bad);
}
