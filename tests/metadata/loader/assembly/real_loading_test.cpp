// The assembly loader over real files: the core library built with the tree is found by the
// search order, and a fixture's references load from the files beside it.
#include <gtest/gtest.h>

#include <string>

#include "metadata/loader/assembly-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"

namespace {

std::string
binary_dir ()
{
	// Without the variable the tests look under the current directory, so they can also be started
	// by hand from the build directory.
	const char *b = getenv ("ORVA_TEST_BINARY_DIR");
	return b ? b : ".";
}

std::string
fixtures ()
{
	return binary_dir () + "/tests/managed/fixtures";
}
std::string
corlib_dir ()
{
	// The last part has to equal the framework version string in the runtime description below,
	// because the loader builds the same directory name from that string.
	return binary_dir () + "/lib/orva/2.0";
}

const OrvaRuntimeInfo two = { "v2.0.50727", "2.0", { { 2, 0, 0, 0 }, { 2, 0, 0, 0 }, { 3, 5, 0, 0 }, { 3, 0, 0, 0 } } };

class RealLoading : public testing::Test {
protected:
	void SetUp () override
	{
		// Both files must be readable, or the tests are skipped. The skip leaves SetUp at once, so
		// the resets below are not reached, and the test body does not run.
		if (access ((corlib_dir () + "/mscorlib.dll").c_str (), R_OK) != 0 ||
		        access ((fixtures () + "/xclient.dll").c_str (), R_OK) != 0)
			GTEST_SKIP () << "core library or fixtures not built under " << binary_dir ();
		orva_assemblies_cleanup ();
		// The loader's state is global to the process. The path list is freed and then cleared so
		// that the next reset does not free it twice. The core library pointer must be cleared as
		// well, since a loaded one is returned without any search.
		orvaeg_g_strfreev (assemblies_path);
		assemblies_path = nullptr;
		corlib = nullptr;
		unsetenv ("ORVA_PATH");
	}
	void TearDown () override
	{
		unsetenv ("ORVA_PATH");
	}
	// The variable and the root directory are put in place before the loader is initialised. The
	// root is the lib directory alone, and the loader itself appends orva/2.0. A null argument
	// leaves ORVA_PATH unset, as SetUp made it.
	void init (const char *orva_path)
	{
		if (orva_path)
			setenv ("ORVA_PATH", orva_path, 1);
		orva_assembly_setrootdir ((binary_dir () + "/lib").c_str ());
		orva_assemblies_init ();
	}
};

TEST_F (RealLoading, CoreLibraryFromTheRootDirectoryOnceAndForAll)
{
	// ORVA_PATH names a directory without a core library: the search goes on to the root
	// directory's orva/<framework version>.
	init (fixtures ().c_str ());
	// Starting from a failure value shows that the load really writes the status on success.
	OrvaImageOpenStatus status = ORVA_IMAGE_IMAGE_INVALID;
	OrvaAssembly *core = orva_assembly_load_corlib (&two, &status);
	ASSERT_NE (core, nullptr);
	EXPECT_EQ (status, ORVA_IMAGE_OK);
	EXPECT_STREQ (core->aname.name, "mscorlib");
	EXPECT_EQ (core->aname.major, 2);
	EXPECT_EQ (core->aname.minor, 0);
	OrvaImage *image = orva_assembly_get_image (core);
	EXPECT_STREQ (image->version, "v2.0.50727");
	// The image reports a resolved path, so the expected one is resolved too, or a symbolic link
	// in the build path would make them differ. With a null buffer realpath allocates the result,
	// which must be freed.
	char *expected = realpath ((corlib_dir () + "/mscorlib.dll").c_str (), nullptr);
	EXPECT_STREQ (orva_image_get_filename (image), expected);
	free (expected);
	EXPECT_EQ (orva_assembly_load_corlib (&two, &status), core);
}

TEST_F (RealLoading, OrvaPathComesFirst)
{
	// A copy of the core library in a directory of ORVA_PATH wins over the root directory's.
	char tmpl [] = "/tmp/orva-corlib-XXXXXX";
	// mkdtemp writes the final name over the X characters, so the template has to be a writable
	// array and not a pointer to a literal.
	ASSERT_NE (mkdtemp (tmpl), nullptr);
	std::string copy = std::string (tmpl) + "/mscorlib.dll";
	std::string cmd = "cp '" + corlib_dir () + "/mscorlib.dll' '" + copy + "'";
	ASSERT_EQ (system (cmd.c_str ()), 0);
	// The fixtures directory comes first and has no core library, so the search must move on to
	// the second entry of the list.
	init ((fixtures () + ":" + tmpl).c_str ());
	OrvaImageOpenStatus status;
	OrvaAssembly *core = orva_assembly_load_corlib (&two, &status);
	ASSERT_NE (core, nullptr);
	EXPECT_STREQ (orva_image_get_filename (orva_assembly_get_image (core)), copy.c_str ());
	// The copy is deleted first because rmdir removes only an empty directory.
	unlink (copy.c_str ());
	rmdir (tmpl);
}

TEST_F (RealLoading, FixtureReferencesLoadFromTheFilesBesideIt)
{
	init (nullptr);
	OrvaImageOpenStatus status;
	// The core library is loaded before the client so that the client's own reference to mscorlib
	// can be checked against this very pointer further down.
	OrvaAssembly *core = orva_assembly_load_corlib (&two, &status);
	ASSERT_NE (core, nullptr);
	OrvaAssembly *client = orva_assembly_open ((fixtures () + "/xclient.dll").c_str (), &status);
	ASSERT_NE (client, nullptr) << status;
	OrvaImage *image = orva_assembly_get_image (client);
	orva_assembly_load_references (image, &status);
	EXPECT_EQ (status, ORVA_IMAGE_OK);
	int rows = orva_image_get_table_rows (image, ORVA_TABLE_ASSEMBLYREF);
	ASSERT_GE (rows, 2);
	// The order of the reference rows is not assumed. Other references are allowed too, as long as
	// they resolve and both expected names turn up.
	bool saw_lib = false, saw_core = false;
	for (int i = 0; i < rows; i++) {
		orva_assembly_load_reference (image, i);
		// The slot is read only after the call above has filled it for this row. A reference that
		// could not be found is marked with the non-null value REFERENCE_MISSING, so a null check
		// alone would not notice it.
		OrvaAssembly *ref = image->references [i];
		ASSERT_NE (ref, nullptr) << i;
		ASSERT_NE (ref, REFERENCE_MISSING) << i;
		if (strcmp (ref->aname.name, "xlib") == 0) {
			saw_lib = true;
			char *dir = realpath (fixtures ().c_str (), nullptr);
			EXPECT_EQ (std::string (orva_image_get_filename (orva_assembly_get_image (ref))), std::string (dir) + "/xlib.dll");
			free (dir);
		} else if (strcmp (ref->aname.name, "mscorlib") == 0) {
			saw_core = true;
			EXPECT_EQ (ref, core);
		}
	}
	EXPECT_TRUE (saw_lib);
	EXPECT_TRUE (saw_core);
	orva_assembly_close (client);
}

} // namespace
