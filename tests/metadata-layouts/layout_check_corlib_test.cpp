// The layout self-check over the built core library and the real class loader: every row of
// corlib/LAYOUTS.md agrees with the offsets the class loader computes.
#include <gtest/gtest.h>

#include <string>

#include "metadata/corlib-layout-check.h"
#include "metadata/image.h"

TEST (CorlibLayoutCheck, BuiltCoreLibraryAgreesWithTheTable)
{
	const char *b = getenv ("ORVA_TEST_BINARY_DIR");
	std::string path = std::string (b ? b : ".") + "/lib/orva/2.0/mscorlib.dll";
	OrvaImageOpenStatus status;
	OrvaImage *image = orva_image_open (path.c_str (), &status);
	ASSERT_NE (image, nullptr) << path;
	OrvaCorlibLayoutMismatch *m = NULL;
	int n = orva_corlib_check_layout_rows (image, orva_corlib_layout_rows, orva_corlib_layout_row_count, &m);
	char *text = orva_corlib_layout_mismatches_text (m, n);
	EXPECT_EQ (n, 0) << text;
	orvaeg_g_free (text);
	orvaeg_g_free (m);
	orva_image_close (image);
}
