// Every key of the list, declared as a method of the probe assembly with the parameter types the
// key names, resolves silently to the function its own table entry holds (NULL when pending).
#include "icall-table.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/metadata.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

namespace {

using namespace icall_tests;

OrvaImage *
probe ()
{
	static OrvaImage *image = [] () -> OrvaImage * {
		if (!class_tests::core_image ())
			return NULL;
		OrvaImageOpenStatus status;
		std::string path = class_tests::binary_dir () + "/tests/metadata/icalls/internal-calls/icall-probe.dll";
		OrvaAssembly *a = orva_assembly_open (path.c_str (), &status);
		return a ? orva_assembly_get_image (a) : NULL;
	}();
	return image;
}

std::string
class_key (OrvaClass *k)
{
	auto plain = [] (OrvaClass *c) {
		return (c->name_space && *c->name_space ? std::string (c->name_space) + "." : std::string ()) + c->name;
	};
	OrvaClass *outer = orva_class_get_nesting_type (k);
	return outer ? plain (outer) + "/" + plain (k) : plain (k);
}

// The table entry of a class and method key, or -1; a linear walk, independent of the lookup.
int
entry_of (const std::string &klass, const std::string &key)
{
	for (int i = 0; i < ORVA_ICALL_CLASS_COUNT; ++i) {
		if (klass != icall_type_names_str + icall_type_names_idx [i])
			continue;
		for (int e = icall_type_descs [i]; e < icall_type_descs [i + 1]; ++e)
			if (key == icall_names_str + icall_names_idx [e])
				return e;
	}
	return -1;
}

TEST (IcallProbe, EveryKeyResolvesSilentlyToItsEntry)
{
	if (!probe ())
		GTEST_SKIP () << "core library or probe assembly not built";
	orva_icall_init ();
	int rows = orva_image_get_table_rows (probe (), ORVA_TABLE_TYPEDEF);
	int checked = 0;
	testing::internal::CaptureStdout ();
	for (int row = 2; row <= rows; ++row) {
		OrvaClass *k = orva_class_get (probe (), 0x02000000 | row);
		ASSERT_TRUE (k) << row;
		std::string ck = class_key (k);
		gpointer iter = NULL;
		OrvaMethod *m;
		while ((m = orva_class_get_methods (k, &iter))) {
			char *desc = orva_signature_get_desc (orva_method_signature (m), TRUE);
			std::string signed_key = std::string (m->name) + "(" + desc + ")";
			orvaeg_g_free (desc);
			int e = entry_of (ck, m->name);
			if (e < 0)
				e = entry_of (ck, signed_key);
			EXPECT_GE (e, 0) << ck << "::" << signed_key;
			if (e < 0)
				continue;
			EXPECT_EQ (orva_lookup_internal_call (m), icall_functions [e]) << ck << "::" << signed_key;
			checked++;
		}
	}
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
	EXPECT_EQ (checked, ORVA_ICALL_ENTRY_COUNT);
}

} // namespace
