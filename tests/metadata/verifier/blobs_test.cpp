// The blob checks: signature bytes appended to a fixture image's #Blob heap, heap offsets at and
// past the end, method headers written into the section's tail, user strings, TypeRef rows and
// the vararg call-site rule. Each case gives the whole message list, newest first.
#include <functional>

#include "metadata/types/class-internals.h"
#include "metadata/types/type-records.h"
#include "tests/metadata/verifier/blobs_fixture.h"

using petest::put16;
using petest::put32;
using verifytest::messages;

namespace {

// Picks the verifier entry that run calls for a case. TypeSpec and TypeSpecNoToken go to the same
// function and differ only in the token passed, 0x1B000003 or 0, which decides whether a signature
// can be found to refer to itself.
enum class Check { Field, Method, MemberRefMethod, StandAlone, TypeSpec, TypeSpecNoToken, MethodSpec };

// Stores the verdict in *valid and returns the message list, which the caller must free; the tests
// do that by handing it to messages.
OrvaegSList *
run (Check check, OrvaImage *img, guint32 offset, bool *valid)
{
	OrvaegSList *list = NULL;
	switch (check) {
	case Check::Field: *valid = orva_verifier_verify_field_signature (img, offset, &list); break;
	case Check::Method: {
		// The public check reports through an error, with the newest message of the worker's list.
		OrvaMetaVerifyContext ctx;
		orva_verifier_context_init (&ctx, img, TRUE, ORVA_VERIFY_STAGE_TABLES);
		// The worker's verdict is not read here: it records its messages in ctx, and
		// orva_verifier_context_finish turns them into the verdict and the list.
		orva_verifier_is_valid_method_signature (&ctx, offset);
		*valid = orva_verifier_context_finish (&ctx, &list);
		OrvaError error;
		bool public_valid = orva_verifier_verify_method_signature (img, offset, &error);
		EXPECT_EQ (public_valid, *valid);
		if (!public_valid) {
			// The list is newest first, so its head is the one message the public check is
			// expected to carry.
			EXPECT_STREQ (orva_error_get_message (&error), ((OrvaVerifyInfo *) list->data)->message);
			orva_error_cleanup (&error);
		}
		break;
	}
	case Check::MemberRefMethod: *valid = orva_verifier_verify_memberref_method_signature (img, offset, &list); break;
	case Check::StandAlone: *valid = orva_verifier_verify_standalone_signature (img, offset, &list); break;
	// 0x1B000003 is row 3 of the TypeSpec table, the last of the fixture's three. The coded token
	// 0x0E in the cases names the same row: 0x0E >> 2 is 3 and the low two bits, 2, select
	// TypeSpec.
	case Check::TypeSpec: *valid = orva_verifier_verify_typespec_signature (img, offset, 0x1B000003, &list); break;
	case Check::TypeSpecNoToken: *valid = orva_verifier_verify_typespec_signature (img, offset, 0, &list); break;
	case Check::MethodSpec: *valid = orva_verifier_verify_methodspec_signature (img, offset, &list); break;
	}
	return list;
}

// One signature and the outcome expected of it. The bytes are the signature itself, without the
// length that precedes an entry in the heap. Both the messages and their order are compared, so a
// caller's message such as "Could not parse array shape" stands before the inner one that caused
// it.
struct BlobCase {
	const char *name;
	Check check;
	std::string bytes;
	std::vector<std::string> expected; // newest first; empty: valid
};

// Builds a signature from ints so that zero bytes are kept, where a string literal passed as a C
// string would end at the first one, and so that values from 0x80 up need no cast at each use.
std::string
b (std::initializer_list<int> bytes)
{
	std::string s;
	for (int v : bytes)
		s.push_back ((char) v);
	return s;
}

// The array rank is read as a single byte, not as a compressed number. In Rank128 the 0x80 is 128,
// followed by zero sizes and zero lower bounds. In Rank128ThenSizes the 2 counts the sizes, 5 is
// the first, and the signature ends before the second. Tokens are compressed: in TruncatedToken
// 0x80 opens a two-byte number whose second byte is absent. In BadModifierToken 0x0C is TypeDef
// row 3 (0x0C >> 2 is 3, tag 0), while the fixture has two TypeDef rows; 0x04 in
// PinnedModifiedLocal is row 1.
const BlobCase blob_cases [] = {
	{ "EmptyField", Check::Field, "", { "FieldSig: Not enough room for the signature" } },
	{ "ByrefIntField", Check::Field, b ({ 0x06, 0x10, 0x08 }), {} },
	{ "VoidField", Check::Field, b ({ 0x06, 0x01 }), { "Type: Invalid type kind 1\n" } },
	{ "GenericZeroArity", Check::Method, b ({ 0x10, 0x00, 0x00, 0x01 }), { "MethodSig: Signature with generics but zero arity" } },
	{ "GenericFnPtr", Check::Field, b ({ 0x06, 0x1B, 0x10, 0x01, 0x00, 0x01 }),
	  { "Type: Could not parse method pointer signature", "MethodSig: Standalone signature with generic params" } },
	{ "SentinelInMethodDef", Check::Method, b ({ 0x00, 0x01, 0x01, 0x41 }),
	  { "MethodSig: Error parsing arg 0", "Type: Invalid type kind 41\n" } },
	{ "VarargMemberRef", Check::MemberRefMethod, b ({ 0x05, 0x02, 0x01, 0x08, 0x41, 0x08 }), {} },
	{ "SecondSentinel", Check::MemberRefMethod, b ({ 0x05, 0x03, 0x01, 0x08, 0x41, 0x08, 0x41, 0x08 }),
	  { "MethodSig: More than one sentinel type" } },
	{ "SentinelNotVararg", Check::MemberRefMethod, b ({ 0x00, 0x02, 0x01, 0x08, 0x41, 0x08 }),
	  { "MethodSig: Found sentinel but signature is not vararg" } },
	{ "NoLocals", Check::StandAlone, b ({ 0x07, 0x00 }), {} },
	{ "PinnedModifiedLocal", Check::StandAlone, b ({ 0x07, 0x01, 0x45, 0x1F, 0x04, 0x08 }), {} },
	{ "TypedRefByrefLocal", Check::StandAlone, b ({ 0x07, 0x01, 0x10, 0x16 }), { "Type: Invalid type typedref& for local 0" } },
	{ "BadModifierToken", Check::StandAlone, b ({ 0x07, 0x01, 0x1F, 0x0C, 0x08 }),
	  { "LocalsSig: Error parsing local 0", "CustomMod: invalid TypeDefOrRef token c" } },
	{ "ZeroRank", Check::Field, b ({ 0x06, 0x14, 0x08, 0x00, 0x00, 0x00 }),
	  { "Type: Could not parse array shape", "ArrayShape: Invalid shape with zero Rank" } },
	{ "Rank128", Check::Field, b ({ 0x06, 0x14, 0x08, 0x80, 0x00, 0x00 }), {} },
	{ "Rank128ThenSizes", Check::Field, b ({ 0x06, 0x14, 0x08, 0x80, 0x02, 0x05 }),
	  { "Type: Could not parse array shape", "ArrayShape: Not enough room for Size of rank 2" } },
	{ "SelfReferringTypeSpec", Check::TypeSpec, b ({ 0x15, 0x12, 0x0E, 0x01, 0x08 }),
	  { "Type: Could not parse generic inst",
	    "Type: Recurside generic instance specification (1b000003). A type signature can't reference itself" } },
	{ "SelfReferringClass", Check::TypeSpec, b ({ 0x12, 0x0E }),
	  { "Type: Recursive type specification (1b000003). A type signature can't reference itself" } },
	{ "TypeSpecWithoutToken", Check::TypeSpecNoToken, b ({ 0x15, 0x12, 0x0E, 0x01, 0x08 }), {} },
	{ "MethodSpecWrongConvention", Check::MethodSpec, b ({ 0x05, 0x01, 0x08 }),
	  { "MethodSpec: Invalid call convention 0x5, expected 0x0A" } },
	{ "MethodSpecBadArgument", Check::MethodSpec, b ({ 0x0A, 0x02, 0x08, 0x01 }),
	  { "MethodSpec: Could not parse parameter 2", "Type: Invalid type kind 1\n" } },
	{ "TruncatedToken", Check::Field, b ({ 0x06, 0x12, 0x80 }), { "Type: Not enough room for the type token" } },
};

// WithParamInterface is used rather than TestWithParam because VerifierOn already derives from
// testing::Test, and TestWithParam would add a second Test base.
class Blobs : public verifytest::VerifierOn, public testing::WithParamInterface<BlobCase> {};

TEST_P (Blobs, CheckGivesTheMessages)
{
	const BlobCase &c = GetParam ();
	petest::Builder builder = verifytest::fixture_builder ();
	// The blob must be added before build, which produces the image bytes; the returned offset is
	// what the check is given in the loaded image.
	uint32_t offset = builder.add_blob (c.bytes);
	OrvaImage *img = verifytest::open_image (builder.build (), c.name);
	ASSERT_NE (img, nullptr);
	bool valid = false;
	// run fills valid while its list is turned into strings, so valid may be compared only after
	// this statement.
	std::vector<std::string> got = messages (run (c.check, img, offset, &valid));
	EXPECT_EQ (valid, c.expected.empty ());
	EXPECT_EQ (got, c.expected);
	// Without a place for the list the answer is the same.
	if (c.check != Check::Method) {
		bool again = false;
		// Check::Method is left out because its public check reports through an OrvaError and
		// takes no list. The guard above keeps it from reaching the default, which would leave
		// again false.
		switch (c.check) {
		case Check::Field: again = orva_verifier_verify_field_signature (img, offset, NULL); break;
		case Check::MemberRefMethod: again = orva_verifier_verify_memberref_method_signature (img, offset, NULL); break;
		case Check::StandAlone: again = orva_verifier_verify_standalone_signature (img, offset, NULL); break;
		case Check::TypeSpec: again = orva_verifier_verify_typespec_signature (img, offset, 0x1B000003, NULL); break;
		case Check::TypeSpecNoToken: again = orva_verifier_verify_typespec_signature (img, offset, 0, NULL); break;
		case Check::MethodSpec: again = orva_verifier_verify_methodspec_signature (img, offset, NULL); break;
		default: break;
		}
		EXPECT_EQ (again, valid);
	}
	orva_image_close (img);
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P (Signatures, Blobs, testing::ValuesIn (blob_cases),
        [] (const testing::TestParamInfo<BlobCase> &i) { return std::string (i.param.name); });

// Offsets into the #Blob heap that leave no room for an entry's length or content.
class BlobHeapEnds : public verifytest::VerifierOn {};

TEST_F (BlobHeapEnds, EntriesThatDoNotFitAreRefused)
{
	petest::Builder builder = verifytest::fixture_builder ();
	// Pad so that the heap ends exactly with the pieces below.
	while ((builder.blob.size () + 5) % 4)
		builder.blob.push_back ('\0');
	// The pieces added from here on take five bytes, four and then one, which is why the loop
	// above pads until size + 5 is a multiple of 4. A heap of 17 bytes, for example, would be
	// padded to 19 and end at 24.
	uint32_t four_byte = (uint32_t) builder.blob.size ();
	builder.blob += b ({ 0xE0, 0x01, 0x00, 0x00 }); // a four-byte length from bit 5 ignored: 0x10000
	uint32_t last = (uint32_t) builder.blob.size ();
	builder.blob += b ({ 0x80 }); // a two-byte length starting at the heap's last byte
	OrvaImage *img = verifytest::open_image (builder.build (), "blob-ends");
	ASSERT_NE (img, nullptr);
	// The cases depend on the 0x80 being the heap's very last byte. If padding followed it, the
	// length would find its second byte inside the heap and the case would test something else.
	ASSERT_EQ (img->heap_blob.size, last + 1);
	const std::vector<std::string> header { "FieldSig: Could not decode signature header" };
	// last + 1 equals the heap size, the first offset outside. 0xFFFFFFFF would wrap to 0 if 1
	// were added in 32 bits. At four_byte the length itself can be read but its 0x10000 bytes do
	// not fit, and at last even the length is cut short. All five must give the same single
	// message.
	for (guint32 offset : { last + 1, last + 2, 0xFFFFFFFFu, four_byte, last }) {
		OrvaegSList *list = NULL;
		EXPECT_FALSE (orva_verifier_verify_field_signature (img, offset, &list)) << offset;
		EXPECT_EQ (messages (list), header) << offset;
	}
	orva_image_close (img);
}

TEST_F (BlobHeapEnds, UserStringsAtAndPastTheHeapsEnd)
{
	petest::Builder builder = verifytest::fixture_builder ();
	// A length of 3, the two UTF-16 bytes of 'a' and the final flag byte. The entry starts at
	// offset 1, which is the offset the accepted case uses.
	builder.us += b ({ 0x03, 'a', 0, 1 });
	while (builder.us.size () % 4)
		builder.us.push_back ('\0');
	OrvaImage *img = verifytest::open_image (builder.build (), "us-ends");
	ASSERT_NE (img, nullptr);
	// Taken from the loaded image so that the cases sit exactly on the bound the verifier sees. An
	// offset equal to the size passes the range check and fails when the length is decoded; one
	// more is refused by the range check itself.
	guint32 size = img->heap_us.size;
	struct {
		guint32 offset;
		std::vector<std::string> expected;
	} cases [] = {
		{ 1, {} },
		{ size, { "Could not decode user string blob size" } },
		{ size + 1, { "User string offset beyond heap_us size" } },
	};
	for (auto &c : cases) {
		OrvaegSList *list = NULL;
		EXPECT_EQ (orva_verifier_verify_string_signature (img, c.offset, &list), c.expected.empty ()) << c.offset;
		EXPECT_EQ (messages (list), c.expected) << c.offset;
	}
	orva_image_close (img);
}

// Method bodies written into the section's unused tail, at RVAs that map there.
struct HeaderCase {
	const char *name;
	std::function<uint32_t (std::vector<uint8_t> &)> place; // writes a body, returns its file offset
	std::vector<std::string> expected;
};

uint32_t
fat (std::vector<uint8_t> &d, uint32_t at, uint16_t flags, uint32_t code_size, uint32_t locals)
{
	// The low 12 bits are flags and the top four the header size in 4-byte units. 0x3013 is thus a
	// 12-byte header of fat format (3) with init locals (0x10); 0x301B has 0x08 in addition, which
	// announces a section after the code, and 0x3017 has 0x04, which the verifier refuses.
	put16 (d, at, flags);
	put16 (d, at + 2, 8);
	put32 (d, at + 4, code_size);
	put32 (d, at + 8, locals);
	for (uint32_t i = 0; i < code_size; i++)
		d [at + 12 + i] = 0x00;
	return at;
}

// A fat body of 4 code bytes, then an EH section of the given data size with one typed clause.
uint32_t
with_eh (std::vector<uint8_t> &d, uint32_t data_size, uint32_t class_token)
{
	uint32_t at = (uint32_t) d.size () - 0x100;
	fat (d, at, 0x301B, 4, 0);
	// The 12-byte header and 4 code bytes end at 16, so the section stays 4-byte aligned relative
	// to the body, as extra sections must be, without padding.
	uint32_t sect = at + 16;
	d [sect] = 0x01;
	// The size is written as given, since the cases differ in whether it counts the section's
	// 4-byte header: 16 with it, 12 without. Both are accepted, and 17 is not.
	d [sect + 1] = (uint8_t) data_size;
	d [sect + 4] = 0; // typed clause
	// The clause follows the 4-byte section header, and in a small 12-byte clause the class token
	// is the last field, at offset 8. The try and handler ranges are not written here.
	put32 (d, sect + 4 + 8, class_token);
	return at;
}

// Positions are counted back from the end of the built file. TinyFitsTheImage puts the header byte
// 5 bytes from the end: (4 << 2) | 2 is a tiny header for 4 code bytes, so the body ends exactly
// with the file. One byte later only 3 code bytes remain. Locals tokens 0x11000001 and 0x11000002
// name the fixture's good and bad StandAloneSig rows, and 0x02000003 is one past its two TypeDef
// rows.
const HeaderCase header_cases [] = {
	{ "TinyFitsTheImage", [] (auto &d) { uint32_t at = (uint32_t) d.size () - 5; d [at] = (4 << 2) | 2; return at; }, {} },
	{ "TinyOneBytePastTheEnd", [] (auto &d) { uint32_t at = (uint32_t) d.size () - 4; d [at] = (4 << 2) | 2; return at; },
	  { "MethodHeader: Not enough room for method body. Required 4, but only 3 is available" } },
	{ "HeaderPastTheFile", [] (auto &d) { uint32_t at = (uint32_t) d.size (); return at; }, { "MethodHeader: Invalid RVA" } },
	{ "InvalidHeaderType", [] (auto &d) { uint32_t at = (uint32_t) d.size () - 0x40; d [at] = 0x01; return at; },
	  { "MethodHeader: Invalid header type 0x1" } },
	{ "FatInitLocals", [] (auto &d) { return fat (d, (uint32_t) d.size () - 0x40, 0x3013, 1, 0); }, {} },
	{ "FatUnknownFlag", [] (auto &d) { return fat (d, (uint32_t) d.size () - 0x40, 0x3017, 1, 0); },
	  { "MethodHeader: Invalid fat signature flags 4" } },
	{ "FatCodePastTheEnd", [] (auto &d) { return fat (d, (uint32_t) d.size () - 0x40, 0x3013, 0x40, 0); },
	  { "MethodHeader: Not enough room for code 64" } },
	{ "LocalsOfTheWrongTable", [] (auto &d) { return fat (d, (uint32_t) d.size () - 0x40, 0x3013, 1, 0x02000001); },
	  { "MethodHeader: Invalid local vars signature table 0x2" } },
	{ "LocalsRowZero", [] (auto &d) { return fat (d, (uint32_t) d.size () - 0x40, 0x3013, 1, 0x11000000); },
	  { "MethodHeader: Invalid local vars signature with zero index" } },
	{ "GoodLocals", [] (auto &d) { return fat (d, (uint32_t) d.size () - 0x40, 0x3013, 1, 0x11000001); }, {} },
	// The locals' own messages join the list.
	{ "BadLocals", [] (auto &d) { return fat (d, (uint32_t) d.size () - 0x40, 0x3013, 1, 0x11000002); },
	  { "Type: Invalid type typedref& for local 0" } },
	{ "EhHeaderAndClauses", [] (auto &d) { return with_eh (d, 4 + 12, 0); }, {} },
	{ "EhClausesOnly", [] (auto &d) { return with_eh (d, 12, 0); }, {} },
	{ "EhOneByteMore", [] (auto &d) { return with_eh (d, 4 + 12 + 1, 0); },
	  { "MethodHeader: Invalid EH section size 17, it's not of the expected size 12" } },
	// The next section starts after the clauses, not after the size that left out the header.
	{ "EhClausesOnlyThenAnotherSection",
	  [] (auto &d) {
		  uint32_t at = with_eh (d, 12, 0);
		  // 0x80 marks that another section follows this one.
		  d [at + 16] |= 0x80;
		  // Skips the 4-byte header and the 12-byte clause, giving at + 32. Advancing by the
		  // stated size of 12 would land at at + 28, on the clause's class token.
		  uint32_t next = at + 16 + 4 + 12;
		  // Little-endian, this gives a kind byte of 0 and a size byte of 4: a section that is
		  // only its header and is not an EH table.
		  put32 (d, next, 4 << 8);
		  return at;
	  },
	  {} },
	{ "EhTypeSpecRowZero", [] (auto &d) { return with_eh (d, 16, 0x1B000000); }, {} },
	{ "EhClassOfMethodTable", [] (auto &d) { return with_eh (d, 16, 0x06000001); },
	  { "MethodHeader: Invalid section 0 class token table 6" } },
	{ "EhClassRowPastTable", [] (auto &d) { return with_eh (d, 16, 0x02000003); },
	  { "MethodHeader: Invalid section 0 class token index 3" } },
};

class MethodHeaders : public verifytest::VerifierOn, public testing::WithParamInterface<HeaderCase> {};

TEST_P (MethodHeaders, HeaderGivesTheMessages)
{
	const HeaderCase &c = GetParam ();
	petest::Layout l;
	std::vector<uint8_t> d = verifytest::fixture_builder ().build (&l);
	// place edits the finished file bytes, so it has to run after build and before the image is
	// opened.
	uint32_t at = c.place (d);
	OrvaImage *img = verifytest::open_image (d, c.name);
	ASSERT_NE (img, nullptr);
	OrvaegSList *list = NULL;
	// Turns the file offset into an RVA through the section's two bases. With a section at file
	// offset 0x200 and RVA 0x2000, for instance, a body at 0x600 would have RVA 0x2400. For
	// HeaderPastTheFile the result is the address just after the section's file data.
	bool valid = orva_verifier_verify_method_header (img, l.section_rva + (at - l.section_raw), &list);
	EXPECT_EQ (valid, c.expected.empty ());
	EXPECT_EQ (messages (list), c.expected);
	orva_image_close (img);
}

INSTANTIATE_TEST_SUITE_P (Bodies, MethodHeaders, testing::ValuesIn (header_cases),
        [] (const testing::TestParamInfo<HeaderCase> &i) { return std::string (i.param.name); });

TEST_F (BlobHeapEnds, MethodHeaderOutsideEverySection)
{
	OrvaImage *img = verifytest::open_image (verifytest::fixture_builder ().build (), "header-rva");
	ASSERT_NE (img, nullptr);
	OrvaegSList *list = NULL;
	// RVA 0x10 falls in the PE headers, below any section, so it has no section to map through and
	// gets the same message as a body past the file.
	EXPECT_FALSE (orva_verifier_verify_method_header (img, 0x10, &list));
	EXPECT_EQ (messages (list), std::vector<std::string> { "MethodHeader: Invalid RVA" });
	orva_image_close (img);
}

class TypeRefRows : public verifytest::VerifierOn {};

TEST_F (TypeRefRows, ScopeNameAndNamespace)
{
	OrvaImage *img = verifytest::open_image (verifytest::fixture_builder ().build (), "typerefs");
	ASSERT_NE (img, nullptr);
	// Rows are zero-based here, so row 0 is token 0x01000001 and row 3 is the first past the
	// table. Row 2 has a good scope, which lets its check get as far as the empty name.
	struct {
		guint32 row;
		const char *expected; // NULL: valid
	} cases [] = {
		{ 0, NULL }, // empty namespace
		{ 1, "The metadata verifier doesn't support null ResolutionScope tokens for typeref row 1" },
		{ 2, "Invalid typeref row 2 name token 0x00000000" },
		{ 3, "Invalid typeref row 3 - table has 3 rows" },
	};
	for (auto &c : cases) {
		OrvaError error;
		bool valid = orva_verifier_verify_typeref_row (img, c.row, &error);
		EXPECT_EQ (valid, c.expected == NULL) << c.row;
		if (!valid) {
			EXPECT_STREQ (orva_error_get_message (&error), c.expected);
			orva_error_cleanup (&error);
		}
	}
	orva_image_close (img);
}

// Messages that name a TypeRef by its token do not follow a row the verifier refuses.
TEST_F (TypeRefRows, NamesFromTokensOfRefusedRows)
{
	OrvaImage *img = verifytest::open_image (verifytest::fixture_builder ().build (), "typerefs");
	ASSERT_NE (img, nullptr);
	const char *refused = "Invalid type token 0x01000002 due to 'The metadata verifier doesn't support null "
	                      "ResolutionScope tokens for typeref row 1'";
	// Rows in tokens are one-based, so 0x01000002 is the row that the message calls row 1. Both
	// functions return the refusal text in place of a name, and the caller frees the string either
	// way.
	char *cls = orva_class_name_from_token (img, 0x01000002);
	char *assembly = orva_assembly_name_from_token (img, 0x01000002);
	EXPECT_STREQ (cls, refused);
	EXPECT_STREQ (assembly, refused);
	orvaeg_g_free (cls);
	orvaeg_g_free (assembly);
	// The control case: an accepted row still gives its name, and its empty namespace adds no
	// leading dot.
	char *valid = orva_class_name_from_token (img, 0x01000001);
	EXPECT_STREQ (valid, "Foo");
	orvaeg_g_free (valid);
	orva_image_close (img);
}

// A vararg method matches a call site with the same flags and sentinel position, whatever the
// extra arguments after the sentinel.
TEST (VarargCallSites, OnlyTheSentinelPositionCounts)
{
	OrvaType i4 {}, str {};
	i4.type = ORVA_TYPE_I4;
	str.type = ORVA_TYPE_STRING;
	std::vector<OrvaMethodSignature *> made;
	// Makes a signature with two parameters, the first always i4. The parameter array lies at the
	// end of the structure, so the allocation adds room for two pointers. These point at the
	// locals i4 and str, which must outlive the signatures.
	auto make = [&] (int sentinel, OrvaType *extra) {
		OrvaMethodSignature *s =
		        (OrvaMethodSignature *) orvaeg_malloc0 (sizeof (OrvaMethodSignature) + 2 * sizeof (OrvaType *));
		s->ret = &i4;
		s->param_count = 2;
		s->sentinelpos = (gint16) sentinel;
		s->call_convention = 5;
		s->hasthis = 1;
		s->params [0] = &i4;
		s->params [1] = extra;
		made.push_back (s);
		return s;
	};
	// With the sentinel at 1, the second parameter is an extra argument, so same_place matches
	// although it passes a string there. other_place has the same types as own, but its sentinel
	// at 2 makes both parameters fixed, and that alone must refuse it.
	OrvaMethodSignature *own = make (1, &i4), *same_place = make (1, &str), *other_place = make (2, &i4);
	OrvaMethod method {};
	method.signature = own;
	EXPECT_TRUE (orva_verifier_is_sig_compatible (NULL, &method, same_place));
	EXPECT_FALSE (orva_verifier_is_sig_compatible (NULL, &method, other_place));
	for (OrvaMethodSignature *s : made)
		orvaeg_g_free (s);
}

} // namespace
