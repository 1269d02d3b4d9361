// Every TypeDef of a sample of the SDK's framework assemblies gives a class or a recorded
// failure, and nothing stops the process. Their references load from the SDK's directory; the
// core library is ours, so their own System.Object is an ordinary class here.
#include <glob.h>

#include "tests/metadata/types/class-loader/class_fixture.h"

using namespace class_tests;

namespace {

std::vector<std::string>
sdk_sample ()
{
	static const char *names [] = {
		"System.Private.CoreLib.dll",
		"System.Runtime.dll",
		"System.Linq.dll",
		"System.Collections.dll",
		"System.Linq.Expressions.dll",
		"System.Text.Json.dll",
		"System.Text.RegularExpressions.dll",
		"Microsoft.CSharp.dll",
		"System.Net.Http.dll",
		"System.Private.Xml.dll",
	};
	std::vector<std::string> res;
	glob_t g;
	if (glob ("/usr/share/dotnet/shared/Microsoft.NETCore.App/*/", 0, nullptr, &g) == 0) {
		std::string dir = g.gl_pathv [g.gl_pathc - 1];
		for (const char *n : names)
			res.push_back (dir + n);
		globfree (&g);
	}
	return res;
}

#if defined(__SANITIZE_ADDRESS__)
// Every row under the emulator with AddressSanitizer takes too long: a spread sample instead.
const int row_step = 13;
#else
const int row_step = 1;
#endif

} // namespace

TEST (FrameworkClasses, EveryTypeDefGivesAClassOrAFailure)
{
	NEED_CORLIB ();
	std::vector<std::string> files = sdk_sample ();
	if (files.empty ())
		GTEST_SKIP () << "no SDK framework assemblies";
	int classes = 0, failures = 0;
	for (const std::string &f : files) {
		OrvaImageOpenStatus status;
		OrvaAssembly *a = orva_assembly_open (f.c_str (), &status);
		ASSERT_NE (a, nullptr) << f;
		OrvaImage *image = orva_assembly_get_image (a);
		int rows = orva_image_get_table_rows (image, ORVA_TABLE_TYPEDEF);
		for (int i = 1; i <= rows; i += row_step) {
			OrvaError error;
			OrvaClass *k = orva_class_create_from_typedef (image, ORVA_TOKEN_TYPE_DEF | (guint32) i, &error);
			if (k) {
				classes++;
				failures += k->exception_type != 0;
			} else {
				EXPECT_FALSE (orva_error_ok (&error)) << f << " row " << i;
				failures++;
			}
			orva_error_cleanup (&error);
			orva_loader_clear_error ();
		}
	}
	EXPECT_GT (classes, 1000 / row_step);
	RecordProperty ("classes", classes);
	RecordProperty ("failures", failures);
}
