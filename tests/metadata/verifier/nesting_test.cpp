// Type constructors nest at most 64 deep: deeper chains of pointers, arrays, generic arguments
// or function-pointer returns are refused by every check that parses types, with the nesting
// message innermost, instead of recursing through the stack.
#include <functional>

#include "tests/metadata/verifier/blobs_fixture.h"

using verifytest::messages;

namespace {

const char *const too_deep = "Type: Too deeply nested type signature";

// A chain of n constructors around int32.
struct Chain {
	const char *name;
	std::function<std::string (int)> make;
};

std::string
repeat (const std::string &unit, int n)
{
	std::string s;
	s.reserve (unit.size () * n + 1);
	for (int i = 0; i < n; i++)
		s += unit;
	return s;
}

const Chain chains [] = {
	{ "Pointers", [] (int n) { return repeat ("\x0F", n) + "\x08"; } },
	{ "Arrays", [] (int n) { return repeat ("\x1D", n) + "\x08"; } },
	// GENERICINST CLASS TypeDef(1) with one argument, the next link.
	{ "GenericArguments", [] (int n) { return repeat (std::string ("\x15\x12\x04\x01", 4), n) + "\x08"; } },
	// FNPTR of a default signature without parameters, returning the next link.
	{ "FunctionPointerReturns", [] (int n) { return repeat (std::string ("\x1B\x00\x00", 3), n) + "\x08"; } },
};

// Every check that parses types, each wrapping the type in its own signature.
struct Wrapper {
	const char *name;
	std::string prefix;
	std::function<gboolean (OrvaImage *, guint32, OrvaegSList **)> check;
};

const Wrapper wrappers [] = {
	{ "Field", "\x06", [] (OrvaImage *i, guint32 o, OrvaegSList **l) { return orva_verifier_verify_field_signature (i, o, l); } },
	{ "MemberRefField", "\x06",
	  [] (OrvaImage *i, guint32 o, OrvaegSList **l) { return orva_verifier_verify_memberref_field_signature (i, o, l); } },
	{ "MethodParam", std::string ("\x00\x01\x01", 3),
	  [] (OrvaImage *i, guint32 o, OrvaegSList **l) {
		  OrvaError e;
		  gboolean ok = orva_verifier_verify_method_signature (i, o, &e);
		  if (!ok) {
			  OrvaVerifyInfo *info = (OrvaVerifyInfo *) orvaeg_malloc0 (sizeof (OrvaVerifyInfo));
			  info->message = orvaeg_strdup (orva_error_get_message (&e));
			  *l = orvaeg_g_slist_prepend (NULL, info);
			  orva_error_cleanup (&e);
		  }
		  return ok;
	  } },
	{ "MemberRefReturn", std::string ("\x00\x00", 2),
	  [] (OrvaImage *i, guint32 o, OrvaegSList **l) { return orva_verifier_verify_memberref_method_signature (i, o, l); } },
	{ "Locals", std::string ("\x07\x01", 2),
	  [] (OrvaImage *i, guint32 o, OrvaegSList **l) { return orva_verifier_verify_standalone_signature (i, o, l); } },
	{ "TypeSpec", "", [] (OrvaImage *i, guint32 o, OrvaegSList **l) { return orva_verifier_verify_typespec_signature (i, o, 0x1B000001, l); } },
	{ "MethodSpec", std::string ("\x0A\x01", 2),
	  [] (OrvaImage *i, guint32 o, OrvaegSList **l) { return orva_verifier_verify_methodspec_signature (i, o, l); } },
};

struct NestCase {
	const Chain *chain;
	const Wrapper *wrapper;
};

std::vector<NestCase>
all_cases ()
{
	std::vector<NestCase> v;
	for (const Chain &c : chains)
		for (const Wrapper &w : wrappers)
			v.push_back ({ &c, &w });
	return v;
}

class Nesting : public verifytest::VerifierOn, public testing::WithParamInterface<NestCase> {};

TEST_P (Nesting, SixtyFourLevelsPassDeeperChainsAreRefused)
{
	const NestCase &c = GetParam ();
	petest::Builder builder = verifytest::fixture_builder ();
	struct {
		int depth;
		bool valid;
	} depths [] = { { 64, true }, { 65, false }, { 100000, false } };
	std::vector<guint32> offsets;
	for (auto &d : depths)
		offsets.push_back (builder.add_blob (c.wrapper->prefix + c.chain->make (d.depth)));
	OrvaImage *img = verifytest::open_image (builder.build (), "nesting");
	ASSERT_NE (img, nullptr);
	for (size_t i = 0; i < offsets.size (); i++) {
		OrvaegSList *list = NULL;
		EXPECT_EQ ((bool) c.wrapper->check (img, offsets [i], &list), depths [i].valid) << depths [i].depth;
		// The MethodDef check reports only its newest message; the others give the chain.
		std::vector<std::string> got = messages (list);
		if (depths [i].valid)
			EXPECT_TRUE (got.empty ()) << depths [i].depth;
		else if (std::string (c.wrapper->name) != "MethodParam")
			EXPECT_EQ (got.empty () ? "" : got.back (), too_deep) << depths [i].depth;
		else
			EXPECT_EQ (got, std::vector<std::string> { "MethodSig: Error parsing arg 0" });
		// Without a list the parse is the same.
		if (std::string (c.wrapper->name) != "MethodParam") {
			OrvaegSList **none = NULL;
			EXPECT_EQ ((bool) c.wrapper->check (img, offsets [i], none), depths [i].valid);
		}
	}
	orva_image_close (img);
}

INSTANTIATE_TEST_SUITE_P (Chains, Nesting, testing::ValuesIn (all_cases ()),
        [] (const testing::TestParamInfo<NestCase> &i) {
	        return std::string (i.param.chain->name) + "In" + i.param.wrapper->name;
        });

} // namespace
