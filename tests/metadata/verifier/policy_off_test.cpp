// With verification off (mode 0, no verify-all) every check answers true at once, whatever the
// offset, and leaves its out argument as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/verifier/verify-internals.h"
#include "tests/metadata/pe_builder.h"

namespace {

// Gives the checks one shape, so a single test body can drive them. A lambda drops whichever of
// the list and the error its check does not take, but the test passes both and requires both to be
// unchanged.
struct OffCase {
	const char *name;
	std::function<gboolean (OrvaImage *, OrvaegSList **, OrvaError *)> check;
};

// Offsets and rows far outside the fixture: an enabled check would refuse every one.
const guint32 bad = 0x7FFFFFF0u;

// The lambdas capture nothing: bad is a constant at namespace scope, so they can name it directly.
// The first three checks take no offset, and TypeSpec takes a token beside it.
const OffCase off_cases [] = {
	{ "PeData", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_pe_data (i, l); } },
	{ "CliData", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_cli_data (i, l); } },
	{ "TableData", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_table_data (i, l); } },
	{ "MethodHeader", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_method_header (i, bad, l); } },
	{ "Standalone", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_standalone_signature (i, bad, l); } },
	{ "TypeSpec", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_typespec_signature (i, bad, 0x1B000001, l); } },
	{ "UserString", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_string_signature (i, bad, l); } },
	{ "MethodImplRow", [] (OrvaImage *i, OrvaegSList **, OrvaError *e) { return orva_verifier_verify_methodimpl_row (i, bad, e); } },
	{ "MethodSignature", [] (OrvaImage *i, OrvaegSList **, OrvaError *e) { return orva_verifier_verify_method_signature (i, bad, e); } },
	{ "MemberRefMethod", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_memberref_method_signature (i, bad, l); } },
	{ "MemberRefField", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_memberref_field_signature (i, bad, l); } },
	{ "FieldSignature", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_field_signature (i, bad, l); } },
	{ "MethodSpec", [] (OrvaImage *i, OrvaegSList **l, OrvaError *) { return orva_verifier_verify_methodspec_signature (i, bad, l); } },
	{ "TypeRefRow", [] (OrvaImage *i, OrvaegSList **, OrvaError *e) { return orva_verifier_verify_typeref_row (i, bad, e); } },
};

class PolicyOff : public testing::TestWithParam<OffCase> {};

TEST_P (PolicyOff, AnswersTrueAndLeavesTheOutArgument)
{
	// No mode is set here, so the answers rest on the process still having verification off when
	// the test runs.
	orva_loader_init ();
	petest::Builder b;
	std::vector<uint8_t> d = b.build ();
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) d.data (), (guint32) d.size (), TRUE, nullptr,
	        FALSE, "policy-off.dll");
	ASSERT_NE (img, nullptr);
	// A list that starts non-null shows both a node put in front and a reset to NULL; starting
	// from NULL, a reset would go unseen.
	OrvaegSList marker_node = {};
	OrvaegSList *list = &marker_node;
	OrvaError err;
	// The fill is non-zero for the same reason: a check that merely cleared the error would change
	// these bytes, and the memcmp below would catch it.
	memset (&err, 0x5A, sizeof (err));
	OrvaError before = err;
	// EXPECT rather than ASSERT from here on, so a failed comparison still reaches the close at
	// the end.
	EXPECT_TRUE (GetParam ().check (img, &list, &err));
	EXPECT_EQ (list, &marker_node);
	EXPECT_EQ (memcmp (&err, &before, sizeof (err)), 0);
	orva_image_close (img);
}

INSTANTIATE_TEST_SUITE_P (Checks, PolicyOff, testing::ValuesIn (off_cases),
        [] (const testing::TestParamInfo<OffCase> &i) { return std::string (i.param.name); });

} // namespace
