// An image for the blob checks: the builder's module with TypeDef, TypeRef, TypeSpec and
// StandAloneSig rows for signatures to name, opened with verification off and then checked with
// it on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/loader/image.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/verifier/verify-internals.h"
#include "tests/metadata/pe_builder.h"

namespace verifytest {

// The locals of StandAloneSig row 2: a typedref& local.
const std::string bad_locals ("\x07\x01\x10\x16", 4);

inline petest::Builder
fixture_builder ()
{
	petest::Builder b;
	b.tables [0x02] = { { 0, b.add_string ("A"), 0, 0, 1, 1 }, { 0, b.add_string ("B"), 0, 0, 1, 1 } };
	b.tables [0x01] = { { 4, b.add_string ("Foo"), 0 }, { 0, b.add_string ("Bar"), 0 }, { 4, 0, b.add_string ("Ns") } };
	b.zero_rows [0x1B] = 3;
	uint32_t good = b.add_blob (std::string ("\x07\x01\x08", 3));
	uint32_t bad = b.add_blob (bad_locals);
	b.tables [0x11] = { { good }, { bad } };
	// Room at the section's end for the method bodies the header tests write.
	b.resources = std::string (0x400, '\0');
	return b;
}

// Opened with verification off: these tests are about the checks readers call, not the passes.
inline OrvaImage *
open_image (const std::vector<uint8_t> &d, const char *name)
{
	orva_loader_init ();
	orva_verifier_set_mode (0);
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) d.data (), (guint32) d.size (), TRUE, nullptr,
	        FALSE, name);
	orva_verifier_set_mode (1);
	EXPECT_NE (img, nullptr);
	return img;
}

// The messages of a list, newest first; the list is freed.
inline std::vector<std::string>
messages (OrvaegSList *list)
{
	std::vector<std::string> out;
	for (OrvaegSList *l = list; l; l = l->next)
		out.push_back (((OrvaVerifyInfo *) l->data)->message);
	orva_free_verify_list (list);
	return out;
}

// Verification on for the test's duration.
class VerifierOn : public testing::Test {
protected:
	void SetUp () override { orva_verifier_set_mode (1); }
	void TearDown () override { orva_verifier_set_mode (0); }
};

} // namespace verifytest
