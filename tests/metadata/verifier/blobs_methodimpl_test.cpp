// The MethodImpl row check over real classes: the body may take less derived parameters and
// return a more derived type than its declaration, not the reverse. The core library is loaded
// as the blob fuzz target loads it (this binary's other test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/verifier/verify-internals.h"

extern "C" int fuzz_verify_blob_one_input (const uint8_t *data, size_t size);

namespace {

TEST (MethodImplRows, BodyMayWidenParametersAndNarrowTheReturn)
{
	fuzz_verify_blob_one_input ((const uint8_t *) "\x06\x08", 2); // loads the core library once
	OrvaImageOpenStatus status;
	OrvaImage *img = orva_image_open (ORVA_METHODIMPL_FIXTURE, &status);
	ASSERT_NE (img, nullptr);
	ASSERT_EQ (img->tables [ORVA_TABLE_METHODIMPL].rows, 4u);
	orva_verifier_set_mode (1);
	// The rows are sorted by class: Wider's two, then Narrower's.
	struct {
		guint32 row;
		const char *expected; // NULL: accepted
	} cases [] = {
		{ 0, NULL },
		{ 1, NULL },
		{ 2, "Invalid methodimpl body signature not compatible with declaration row 2" },
		{ 3, "Invalid methodimpl body signature not compatible with declaration row 3" },
		{ 4, "Invalid methodimpl row 4 - table has 4 rows" },
	};
	for (auto &c : cases) {
		OrvaError error;
		bool valid = orva_verifier_verify_methodimpl_row (img, c.row, &error);
		EXPECT_EQ (valid, c.expected == NULL) << c.row;
		if (!valid) {
			EXPECT_STREQ (orva_error_get_message (&error), c.expected);
			orva_error_cleanup (&error);
		}
	}
	orva_verifier_set_mode (0);
	orva_image_close (img);
}

} // namespace
