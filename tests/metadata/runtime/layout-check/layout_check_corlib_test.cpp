// The layout self-check over the built core library and the real class loader: every row of
// corlib/LAYOUTS.md agrees with the offsets the class loader computes, and a wrong row is
// reported with its class, field, expected and actual offset.
#include <gtest/gtest.h>

#include <string>

#include "metadata/runtime/corlib-layout-check.h"
#include "tests/metadata/types/class-loader/class_fixture.h"

TEST (CorlibLayoutCheck, BuiltCoreLibraryAgreesWithTheTable)
{
	NEED_CORLIB ();
	ASSERT_GT (orva_corlib_layout_row_count, 0);
	OrvaCorlibLayoutMismatch *m = NULL;
	int n = orva_corlib_check_layout_rows (class_tests::core_image (), orva_corlib_layout_rows,
	        orva_corlib_layout_row_count, &m);
	char *text = orva_corlib_layout_mismatches_text (m, n);
	EXPECT_EQ (n, 0) << text;
	orvaeg_g_free (text);
	orvaeg_g_free (m);
}

TEST (CorlibLayoutCheck, WrongRowIsReportedWithTheComputedOffset)
{
	NEED_CORLIB ();
	const OrvaCorlibLayoutRow rows [] = {
		{ "System", "String", "length", 8 },
		{ "System", "String", "start_char", 16 }, // deliberately wrong: the field follows the length
		{ "System", "String", "no_such_field", 8 },
	};
	OrvaCorlibLayoutMismatch *m = NULL;
	int n = orva_corlib_check_layout_rows (class_tests::core_image (), rows, 3, &m);
	char *text = orva_corlib_layout_mismatches_text (m, n);
	EXPECT_EQ (n, 2);
	EXPECT_STREQ (text, "System.String.start_char: expected offset 16, found 12\n"
	                    "System.String.no_such_field: expected offset 8, missing\n");
	orvaeg_g_free (text);
	orvaeg_g_free (m);
}
