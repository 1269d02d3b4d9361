// Trace expressions: what parses, what each term selects, and the errors, over method and class
// records made here (the filter reads only names, images and wrapper kinds).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "metadata/loader/assembly.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-records.h"
#include "mini/exec/trace.h"

namespace {

struct Fake {
	OrvaImage image;
	OrvaClass klass;
	OrvaMethod method;
};

void
make (Fake &f, const char *assembly, const char *ns, const char *name, const char *method, int wrapper = 0)
{
	memset (&f, 0, sizeof (f));
	f.image.assembly_name = assembly;
	f.klass.image = &f.image;
	f.klass.name_space = ns;
	f.klass.name = name;
	f.method.klass = &f.klass;
	f.method.name = method;
	f.method.wrapper_type = (guint32) wrapper;
}

class TraceExpr : public ::testing::Test {
protected:
	// In this order: System.Object:ToString, Foo:Run, A.B.Foo:Run, A.Bar:Go in "lib", and a
	// native-to-managed wrapper of class Wrap in "lib". "prog" is the main assembly.
	Fake m [5];
	OrvaAssembly prog;

	void SetUp () override
	{
		make (m [0], "mscorlib", "System", "Object", "ToString");
		make (m [1], "prog", "", "Foo", "Run");
		make (m [2], "prog", "A.B", "Foo", "Run");
		make (m [3], "lib", "A", "Bar", "Go");
		make (m [4], "lib", "", "Wrap", "wrapper_native", ORVA_WRAPPER_NATIVE_TO_MANAGED);
		memset (&prog, 0, sizeof (prog));
		prog.image = &m [1].image;
		// m[2] is of the same assembly: the "program" term compares images.
		m [2].klass.image = &m [1].image;
		orva_trace_set_assembly (&prog);
	}

	std::string selected ()
	{
		std::string s;
		for (Fake &f : m)
			s += orva_trace_eval (&f.method) ? '1' : '0';
		return s;
	}
};

struct Case {
	const char *expr;
	const char *traced; // one digit per method of the fixture
};

TEST_F (TraceExpr, TermsSelectMethodsAndTheLastMatchDecides)
{
	const Case cases [] = {
		{ "", "11111" },
		{ "all", "11111" },
		{ "-all", "00000" },
		{ "all,-N:System", "01111" },
		{ "N:System,-all", "00000" },
		{ "N:A", "00010" },
		{ "T:Foo", "01000" },
		{ "T:A.B.Foo", "00100" },
		{ "program", "01100" },
		{ "wrapper", "00001" },
		{ "lib", "00011" },
		{ "M:A.B.Foo:Run", "00100" },
		{ "+T:Foo", "01000" },
		{ "program,-T:Foo", "00100" },
		{ "E:all", "00000" },
		// Terms need no comma between them: the term array grows past the comma count.
		{ "T:Foo+N:System+program+wrapper", "11101" },
		{ "all,-T:Foo-all", "11111" }, // "-" inside a name is part of it
	};
	for (const Case &c : cases) {
		ASSERT_NE (orva_trace_parse_options (c.expr), nullptr) << c.expr;
		EXPECT_TRUE (orva_trace_is_enabled ()) << c.expr;
		EXPECT_EQ (selected (), c.traced) << c.expr;
	}
}

TEST_F (TraceExpr, DisabledParsesOffAndTracesEverythingOnceEnabled)
{
	ASSERT_NE (orva_trace_parse_options ("disabled"), nullptr);
	EXPECT_FALSE (orva_trace_is_enabled ());
	orva_trace_enable (TRUE);
	EXPECT_TRUE (orva_trace_is_enabled ());
	EXPECT_EQ (selected (), "11111");
	orva_trace_enable (FALSE);
	EXPECT_FALSE (orva_trace_is_enabled ());
}

struct Bad {
	const char *expr;
	const char *message; // logged on the parser's domain
};

TEST_F (TraceExpr, ErrorsFailTheWholeExpressionAndKeepTheEarlierFilter)
{
	const Bad cases [] = {
		{ "-", "orva-gc: Syntax error at or around ''" },
		{ "all,-", "orva-gc: Syntax error at or around ''" },
		{ "-,all", "orva-gc: Syntax error at or around ',all'" },
		{ "all,-,", "orva-gc: Syntax error at or around ','" },
		{ "all;program", "orva-gc: Syntax error at or around ';program'" },
		{ "T:Foo,-M:Foo", "orva-gc: Invalid method name: Foo" },
		{ "M:", "orva-gc: Invalid method name: " },
	};
	for (const Bad &c : cases) {
		ASSERT_NE (orva_trace_parse_options ("T:Foo"), nullptr);
		::testing::internal::CaptureStderr ();
		gpointer r = orva_trace_parse_options (c.expr);
		std::string err = ::testing::internal::GetCapturedStderr ();
		EXPECT_EQ (r, nullptr) << c.expr;
		EXPECT_NE (err.find (c.message), std::string::npos) << c.expr << ": " << err;
		EXPECT_EQ (selected (), "01000") << c.expr;
	}
}

TEST_F (TraceExpr, ExceptionTermsSelectClasses)
{
	Fake ex, arg, other;
	make (ex, "mscorlib", "System", "Exception", "");
	make (arg, "mscorlib", "System", "ArgumentException", "");
	make (other, "prog", "Mine", "Exception", "");
	struct {
		const char *expr;
		bool ex, arg, other;
	} cases [] = {
		{ "E:all", true, true, true },
		{ "E:System.Exception", true, false, false },
		{ "E:Exception", true, false, true },
		{ "E:all,-E:System.ArgumentException", true, false, true },
		{ "all", false, false, false },
		{ "T:System.Exception", false, false, false },
	};
	for (auto &c : cases) {
		ASSERT_NE (orva_trace_parse_options (c.expr), nullptr) << c.expr;
		EXPECT_EQ (orva_trace_eval_exception (&ex.klass), c.ex) << c.expr;
		EXPECT_EQ (orva_trace_eval_exception (&arg.klass), c.arg) << c.expr;
		EXPECT_EQ (orva_trace_eval_exception (&other.klass), c.other) << c.expr;
		EXPECT_FALSE (orva_trace_eval_exception (nullptr)) << c.expr;
	}
}

} // namespace
