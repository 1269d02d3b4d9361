// Start-up pieces of the launcher in a started runtime: the preload hook over a temporary bundle
// tree, and the option words.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "libtovik/startup.h"
#include "metadata/loader/assembly.h"
#include "mini/driver/jit-startup.h"

// The launcher's part of start-up, which these tests never run.
extern "C" void
tovik_setup (void)
{
}

namespace {

// Starts the runtime once for the process, then checks two launcher pieces by running tables of
// cases against them. The hook test builds a small folder tree for each row, points the launcher's
// globals at it and compares only whether an assembly came back. The option tests hand word arrays
// to tovik_read_options and look at the managed argument list, the environment and the tracking
// flag. Because these inputs and results are process-wide, each test sets or clears what it
// depends on first.
class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		ASSERT_NE (orva_jit_init_version ("startup", "v2.0.50727"), nullptr);
	}
};

// Initialised before main, so the environment is registered by the time the tests run. GoogleTest
// takes ownership of the object and deletes it.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// A file that exists and is an assembly ("A"), or exists and is not one ("junk").
enum Content { A,
	JUNK };

struct File {
	const char *path; // below the test's folder; the bundle is its "app" folder
	Content content;
};

struct HookCase {
	const char *what;
	const char *name;
	const char *culture;
	bool new_assemblies;
	std::vector<File> files;
	bool found;
};

class PreloadHook : public testing::Test {
protected:
	std::string top;

	void SetUp () override
	{
		// A writable array, because mkdtemp replaces the X's in place.
		char tmpl [] = "/tmp/tovik-startup-XXXXXX";
		ASSERT_NE (mkdtemp (tmpl), nullptr);
		top = tmpl;
		ASSERT_EQ (mkdir ((top + "/app").c_str (), 0700), 0);
	}

	void TearDown () override
	{
		std::string cmd = "rm -rf '" + top + "'";
		ASSERT_EQ (system (cmd.c_str ()), 0);
		tovik_use_new_assemblies = 0;
	}

	void put (const File &f)
	{
		std::string path = top + "/" + f.path;
		// Makes each parent folder in turn: for app/de/Res.dll it makes app, then app/de. An mkdir
		// that fails because the folder exists is ignored, as app usually does.
		for (size_t at = top.size () + 1; (at = path.find ('/', at)) != std::string::npos; at++)
			mkdir (path.substr (0, at).c_str (), 0700);
		std::ofstream out (path, std::ios::binary);
		if (f.content == JUNK) {
			out << "not an assembly";
			return;
		}
		// A real assembly under whatever name the case asks for, so ORVA_PATH must be set and its
		// folder must hold System.dll.
		std::string system_dll = std::string (getenv ("ORVA_PATH")) + "/System.dll";
		std::ifstream in (system_dll, std::ios::binary);
		ASSERT_TRUE (in.good ()) << system_dll;
		out << in.rdbuf ();
	}
};

TEST_F (PreloadHook, ProbesTheBundleInOrder)
{
	// JUNK shows which file was tried: when a good file lies further along the search and the
	// result is still null, the junk one was reached first and ended it. The two Lib rows with
	// identical files differ only in the flag, and so in the result.
	const HookCase cases [] = {
		{ "no extension: .dll first", "System.Xml", nullptr, false, { { "app/System.Xml.dll", A } }, true },
		{ "no extension: then .exe", "System.Xml", nullptr, false, { { "app/System.Xml.exe", A } }, true },
		{ "an existing .dll that is no assembly ends the search", "System.Xml", nullptr, false,
		        { { "app/System.Xml.dll", JUNK }, { "app/System.Xml.exe", A } }, false },
		{ "nothing there", "System.Xml", nullptr, false, {}, false },
		{ "Foo.exe is taken as it is", "Foo.exe", nullptr, false, { { "app/Foo.exe", A } }, true },
		{ "Foo.exe gets no second extension", "Foo.exe", nullptr, false, { { "app/Foo.exe.dll", A } }, false },
		{ "Foo.EXE has no extension: .dll", "Foo.EXE", nullptr, false, { { "app/Foo.EXE.dll", A } }, true },
		{ "Foo.EXE has no extension: .exe", "Foo.EXE", nullptr, false, { { "app/Foo.EXE.exe", A } }, true },
		{ "Foo.EXE is never opened bare", "Foo.EXE", nullptr, false, { { "app/Foo.EXE", A } }, false },
		{ "a culture probes its folder", "Res", "de", false, { { "app/de/Res.dll", A } }, true },
		{ "a culture skips the root", "Res", "de", false, { { "app/Res.dll", A } }, false },
		{ ".tovik-32 comes first with new assemblies", "Lib", nullptr, true,
		        { { "app/.tovik-32/Lib.dll", JUNK }, { "app/Lib.dll", A } }, false },
		{ ".tovik-32 alone with new assemblies", "Lib", "de", true, { { "app/.tovik-32/de/Lib.dll", A } }, true },
		{ ".tovik-32 is not probed otherwise", "Lib", nullptr, false,
		        { { "app/.tovik-32/Lib.dll", JUNK }, { "app/Lib.dll", A } }, true },
		{ "a name leading out of the bundle", "../x", nullptr, false, { { "x.dll", A } }, false },
		{ "a name with a folder", "a/b", nullptr, false, { { "app/a/b.dll", A } }, false },
		{ "a name with a backslash", "a\\b", nullptr, false, { { "app/a\\b.dll", A } }, false },
		{ "a culture leading out of the bundle", "Res", "../de", false, { { "de/Res.dll", A } }, false },
	};
	for (const HookCase &c : cases) {
		SCOPED_TRACE (c.what);
		// GoogleTest has already made one tree, so it is removed and a fresh one made for each
		// row; otherwise files of an earlier row could satisfy a later one. This also resets the
		// new-assemblies flag.
		TearDown ();
		SetUp ();
		for (const File &f : c.files)
			put (f);
		std::string bundle = top + "/app";
		// A heap copy, since bundle is destroyed at the end of this iteration while the global
		// keeps its pointer.
		tv_bundle_path = strdup (bundle.c_str ());
		tovik_use_new_assemblies = c.new_assemblies;
		OrvaAssemblyName an{};
		an.name = c.name;
		an.culture = c.culture;
		OrvaAssembly *found = assembly_preload_hook (&an, nullptr, nullptr);
		EXPECT_EQ (found != nullptr, c.found);
	}
}

struct OptionCase {
	std::vector<const char *> words;
	std::vector<std::string> managed; // after "tovik"
};

TEST (OptionWords, AppArgs)
{
	// An empty value, as in --app-arg=, takes the next word, and a bare option takes it even if it
	// looks like an option itself. With no word left, nothing is added.
	const OptionCase cases [] = {
		{ { "/x/y/App", "--app-arg=x", "-app-arg", "y", "/app-arg:z" }, { "x", "y", "z" } },
		{ { "App", "--app-arg" }, {} },
		{ { "App", "--app-arg=", "w" }, { "w" } },
		{ { "App", "--app-arg", "--app-arg" }, { "--app-arg" } },
		{ { "App", "app-arg", "-", "--", "/", "--app-args=1", "-App-arg=2" }, {} },
		{ { "App", "--app-arg:a=b", "-app-arg=c:d" }, { "a=b", "c:d" } },
	};
	for (const OptionCase &c : cases) {
		std::vector<char *> argv;
		for (const char *w : c.words)
			argv.push_back ((char *) w);
		// Room for tovik, one entry per word after the program name, and the closing null, with a
		// slot to spare: five words give seven slots.
		std::vector<char *> managed (argv.size () + 2, nullptr);
		managed [0] = (char *) "tovik";
		int count = 1;
		tovik_read_options ((int) argv.size (), argv.data (), managed.data (), &count);
		std::vector<std::string> got;
		for (int i = 1; i < count; i++)
			got.push_back (managed [i]);
		EXPECT_EQ (got, c.managed) << c.words [1];
		EXPECT_EQ (managed [count], nullptr);
	}
}

TEST (OptionWords, SetenvAndDebugtrack)
{
	unsetenv ("TOVIK_OPT_A");
	unsetenv ("TOVIK_OPT_B");
	tovik_enable_debug_tracking = 0;
	// The first word pair splits at its first equals sign, leaving 1=2 as the value. TOVIK_OPT_B
	// has no equals sign, so it stays unset, without a message.
	const char *words [] = { "App", "--setenv", "TOVIK_OPT_A=1=2", "-setenv=TOVIK_OPT_B", "/debugtrack" };
	char *managed [7] = {};
	int count = 1;
	testing::internal::CaptureStderr ();
	tovik_read_options (5, (char **) words, managed, &count);
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
	EXPECT_STREQ (getenv ("TOVIK_OPT_A"), "1=2");
	EXPECT_EQ (getenv ("TOVIK_OPT_B"), nullptr);
	EXPECT_EQ (tovik_enable_debug_tracking, 1);
	// Still only the slot for the program name: none of these options is passed on to managed
	// code.
	EXPECT_EQ (count, 1);
}

} // namespace
