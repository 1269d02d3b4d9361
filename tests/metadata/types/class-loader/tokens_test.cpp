// ldtoken operands and the exceptions that class failures turn into.
#include "metadata/types/member-loader.h"
#include "tests/metadata/types/class-loader/class_fixture.h"
#include "metadata/runtime/exception.h"

using namespace class_tests;

TEST (Ldtoken, HandleClassesByTable)
{
	NEED_CORLIB ();
	OrvaImage *xclient = fixture ("xclient.dll");
	ASSERT_NE (xclient, nullptr);
	OrvaClass *derived = by_name (xclient, "Fixtures.Client", "Derived");
	ASSERT_NE (derived, nullptr);

	OrvaClass *handle_class = NULL;
	EXPECT_EQ (orva_ldtoken (xclient, derived->type_token, &handle_class, NULL), &derived->byval_arg);
	EXPECT_EQ (handle_class, orva_defaults.typehandle_class);

	// Member references: a field signature gives a field handle, any other a method handle.
	const OrvaTableInfo *t = orva_image_get_table_info (xclient, ORVA_TABLE_MEMBERREF);
	int fields = 0, methods = 0;
	for (guint32 i = 1; i <= t->rows; i++) {
		guint32 size;
		const char *sig = orva_metadata_blob_heap_checked (
		        xclient, orva_metadata_decode_row_col (t, (int) i - 1, ORVA_MEMBERREF_SIGNATURE), &size);
		handle_class = NULL;
		gpointer target = orva_ldtoken (xclient, ORVA_TOKEN_MEMBER_REF | i, &handle_class, NULL);
		ASSERT_NE (target, nullptr) << i;
		if (*sig == 0x06) {
			EXPECT_EQ (handle_class, orva_defaults.fieldhandle_class) << i;
			fields++;
		} else {
			EXPECT_EQ (handle_class, orva_defaults.methodhandle_class) << i;
			methods++;
		}
	}
	EXPECT_GT (fields, 0);
	EXPECT_GT (methods, 0);

	// A table that names no handle target.
	handle_class = NULL;
	EXPECT_EQ (orva_ldtoken (xclient, 0x23000001, &handle_class, NULL), nullptr);
}

TEST (ClassFailureExceptions, OnlyFailedClassesHaveOne)
{
	NEED_CORLIB ();
	EXPECT_EQ (orva_class_get_exception_for_failure (orva_defaults.int32_class), nullptr);
	// The first lookup of a class that fails answers NULL; later ones find the failed record.
	by_name (fixture ("classes.dll"), "Fixtures.Classes", "EmptyEnum");
	orva_loader_clear_error ();
	OrvaClass *empty = by_name (fixture ("classes.dll"), "Fixtures.Classes", "EmptyEnum");
	ASSERT_NE (empty, nullptr);
	ASSERT_EQ (empty->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
	OrvaException *ex = orva_class_get_exception_for_failure (empty);
	EXPECT_NE (ex, nullptr);
	orvaeg_g_free (ex);
}

TEST (ClassFailures, FromTheLoaderErrorTakesItsKindAndData)
{
	NEED_CORLIB ();
	OrvaImage *classes = fixture ("classes.dll");
	ASSERT_NE (classes, nullptr);
	// Records made by hand in the fixture's pool stand in for fresh classes.
	OrvaClass *k = (OrvaClass *) orva_image_alloc0 (classes, sizeof (OrvaClass));
	k->image = classes;
	k->name = "Fresh";
	k->name_space = "Fixtures.Classes";
	orva_loader_clear_error ();
	orva_loader_set_error_method_load ("Fixtures.Classes.Owner", "Missing");
	OrvaError error;
	orva_error_init (&error);
	orva_class_set_failure_from_loader_error (k, &error, orvaeg_strdup ("ignored"));
	EXPECT_EQ (k->exception_type, ORVA_EXCEPTION_MISSING_METHOD);
	const char *data = (const char *) orva_class_get_exception_data (k);
	ASSERT_NE (data, nullptr);
	EXPECT_STREQ (data, "Fixtures.Classes.Owner");
	EXPECT_STREQ (data + strlen (data) + 1, "Missing");
	EXPECT_EQ (orva_loader_get_last_error (), nullptr) << "handed over to the error record";
	EXPECT_FALSE (orva_error_ok (&error));
	orva_error_cleanup (&error);

	// Without a loader error: type load with the message.
	OrvaClass *k2 = (OrvaClass *) orva_image_alloc0 (classes, sizeof (OrvaClass));
	k2->image = classes;
	k2->name = "Fresh2";
	k2->name_space = "";
	orva_error_init (&error);
	orva_class_set_failure_from_loader_error (k2, &error, orvaeg_strdup ("Could not load interfaces"));
	EXPECT_EQ (k2->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
	EXPECT_STREQ ((const char *) orva_class_get_exception_data (k2), "Could not load interfaces");
	EXPECT_STREQ (orva_error_get_message (&error), "Could not load interfaces");
	orva_error_cleanup (&error);

	// The two-string form writes a missing text as "(null)".
	char *joined = concat_two_strings_with_zero (classes, NULL, "b");
	EXPECT_STREQ (joined, "(null)");
	EXPECT_STREQ (joined + 7, "b");
}
