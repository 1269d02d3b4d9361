// The member loader and the disassembler on the real image reader over the built fixtures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "metadata/loader/image.h"
#include "metadata/types/member-internal.h"
#include "tests/metadata/types/class-loader/class_fixture.h"
#include "tests/metadata/double_member_services.h"
#include "tests/metadata/double_services.h"
#include "tests/metadata/sig_fixture.h"

namespace {

std::string
fixtures_dir ()
{
	const char *b = getenv ("ORVA_TEST_BINARY_DIR");
	return std::string (b ? b : ".") + "/tests/managed/fixtures";
}

std::vector<std::string>
fixture_files ()
{
	std::vector<std::string> r;
	DIR *d = opendir (fixtures_dir ().c_str ());
	if (!d)
		return r;
	while (dirent *e = readdir (d)) {
		std::string n = e->d_name;
		auto ends = [&] (const char *s) { size_t k = strlen (s); return n.size () > k && n.compare (n.size () - k, k, s) == 0; };
		if (ends (".dll") || ends (".exe") || ends (".netmodule"))
			r.push_back (n);
	}
	closedir (d);
	return r;
}

// An assembly loaded as such (its references resolve and it stays loaded); a module without a
// manifest opened as a plain image and closed again.
struct Opened {
	OrvaImage *image;
	bool plain = false;
	explicit Opened (const std::string &file)
	{
		image = class_tests::fixture (file.c_str ());
		if (!image) {
			OrvaImageOpenStatus status;
			image = orva_image_open ((fixtures_dir () + "/" + file).c_str (), &status);
			plain = true;
		}
	}
	~Opened ()
	{
		if (image && plain)
			orva_image_close (image);
		// What the doubles recorded for this image must not reach the next one, which may be
		// given the memory of a closed image.
		member_doubles::reset ();
		doubles::module_events.clear ();
		doubles::module_loaded.clear ();
	}
};

TEST (RealAssemblies, EveryFixtureMethodDefResolvesOnceWithItsRowsNameAndToken)
{
	std::vector<std::string> files = fixture_files ();
	if (files.empty ())
		GTEST_SKIP () << "fixtures not built in " << fixtures_dir ();
	class_tests::core_image ();
	int resolved = 0;
	for (const std::string &f : files) {
		Opened o (f);
		ASSERT_NE (o.image, nullptr) << f;
		int rows = orva_image_get_table_rows (o.image, ORVA_TABLE_METHOD);
		for (int row = 1; row <= rows; row++) {
			guint32 token = ORVA_TOKEN_METHOD_DEF | row;
			OrvaMethod *m = orva_get_method (o.image, token, NULL);
			ASSERT_NE (m, nullptr) << f << " 0x" << std::hex << token;
			EXPECT_EQ (orva_get_method (o.image, token, NULL), m) << f;
			EXPECT_EQ (m->token, token) << f;
			guint32 name = orva_member_decode_col (o.image, ORVA_TABLE_METHOD, row, ORVA_METHOD_NAME);
			EXPECT_STREQ (m->name, orva_metadata_string_heap (o.image, name)) << f;
			resolved++;
		}
		// Rows + 1 is refused with the loader's message.
		orva_loader_clear_error ();
		EXPECT_EQ (orva_get_method (o.image, ORVA_TOKEN_METHOD_DEF | (rows + 1), NULL), nullptr) << f;
		orva_loader_clear_error ();
	}
	EXPECT_GT (resolved, 50);
}

// The body of bodies.dll's global GlobalHelper (ldarg.0; ldc.i4.1; add; ret), disassembled.
TEST (RealAssemblies, GoldenDisassemblyOfAFixtureMethod)
{
	Opened o ("bodies.dll");
	if (!o.image)
		GTEST_SKIP () << "fixtures not built in " << fixtures_dir ();
	class_tests::core_image ();
	OrvaMethod *helper = NULL;
	int rows = orva_image_get_table_rows (o.image, ORVA_TABLE_METHOD);
	for (int row = 1; row <= rows && !helper; row++) {
		OrvaMethod *m = orva_get_method (o.image, ORVA_TOKEN_METHOD_DEF | row, NULL);
		if (m && strcmp (m->name, "GlobalHelper") == 0)
			helper = m;
	}
	ASSERT_NE (helper, nullptr);
	OrvaMethodHeader *h = orva_method_get_header (helper);
	ASSERT_NE (h, nullptr);
	char *text = orva_disasm_code (NULL, helper, h->code, h->code + h->code_size);
	EXPECT_STREQ (text, "IL_0000: ldarg.0   \n"
	                    "IL_0001: ldc.i4.1  \n"
	                    "IL_0002: add       \n"
	                    "IL_0003: ret       \n");
	orvaeg_g_free (text);
	orva_metadata_free_mh (h);
}

} // namespace
