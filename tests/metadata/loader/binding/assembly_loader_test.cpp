// The assembly loader over fake images: probing order, hooks, references, bundles, unloading,
// and the path-component checks on names.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "double_assembly_services.h"
#include "metadata/loader/assembly-internals.h"
#include "metadata/loader/assembly.h"
#include "metadata/loader/orva-config.h"
#include "utils/orva-logger.h"

namespace {

// These eight raw bytes appear as the lowercase text b77a5c561934e089 in the missing-reference
// warning that a later test expects.
const std::vector<guint8> kToken = { 0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89 };

// The loader keeps its state in globals, so this fixture puts them back to a known start before a
// test runs. What a test changes in between, such as ORVA_GAC_PREFIX, is undone by the next SetUp
// and not by a TearDown.
class Loader : public testing::Test {
protected:
	// The order matters. Old state is dropped first, then the environment and root directory are
	// fixed, and orva_assemblies_init runs last so that it reads the cleared variables.
	void SetUp () override
	{
		fake::reset ();
		orva_assemblies_cleanup ();
		// Both path vectors are freed and also set to null. Init keeps an assemblies_path that
		// already exists, so a leftover vector would hide the ORVA_PATH of a later test.
		orvaeg_g_strfreev (extra_gac_paths);
		extra_gac_paths = nullptr;
		orvaeg_g_strfreev (assemblies_path);
		assemblies_path = nullptr;
		// Cleared so that a core library loaded by an earlier test is not mistaken for the one
		// loaded here.
		corlib = nullptr;
		unsetenv ("ORVA_GAC_PREFIX");
		unsetenv ("ORVA_PATH");
		unsetenv ("ORVA_CFG_DIR");
		orva_set_config_dir ("/nonexistent-cfg");
		orva_assembly_setrootdir ("/root/lib");
		// The expected probe lists name /root/lib as the one default directory, so a second
		// default entry left behind could add paths to them.
		orvaeg_g_free (default_path [1]);
		default_path [1] = nullptr;
		orva_assemblies_init ();
	}

	// Parses a display name into a record that the caller releases with orva_assembly_name_free.
	// EXPECT is used because the ASSERT macros need a void function, so a failed parse is reported
	// but the test goes on.
	static OrvaAssemblyName name (const char *text)
	{
		OrvaAssemblyName an{};
		EXPECT_TRUE (orva_assembly_name_parse (text, &an)) << text;
		return an;
	}
};

// Runs fn with stderr captured and tracing opened to info level for every mask bit, then returns
// the text. fn is a plain function pointer, so a lambda passed here cannot capture and has to get
// its data through arg.
std::string
trace_of (void (*fn) (void *), void *arg)
{
	// This message is sent before the capture starts, so it is not part of the returned text.
	orva_trace (ORVAEG_LOG_LEVEL_DEBUG, ORVA_TRACE_ALL, "init");
	orva_trace_set_level (ORVAEG_LOG_LEVEL_INFO);
	orva_trace_set_mask (ORVA_TRACE_ALL);
	testing::internal::CaptureStderr ();
	fn (arg);
	std::string out = testing::internal::GetCapturedStderr ();
	// The level goes back to error for the code that follows, while the mask stays at
	// ORVA_TRACE_ALL.
	orva_trace_set_level (ORVAEG_LOG_LEVEL_ERROR);
	return out;
}

// The extension is the outer step and the directory the inner one: Foo is tried as .dll in /app
// and /root/lib before .exe is tried in either.
TEST_F (Loader, ProbingOrderWithAndWithoutExtension)
{
	struct Case {
		const char *name;
		std::vector<std::string> paths;
	};
	// A name that already ends in .dll or .exe is probed as it stands, giving two paths instead of
	// four. The name ".dll" has nothing before the suffix, so it counts as having no extension and
	// becomes .dll.dll and then .dll.exe.
	const Case cases [] = {
		{ "Foo", { "/app/Foo.dll", "/root/lib/Foo.dll", "/app/Foo.exe", "/root/lib/Foo.exe" } },
		{ "Foo.dll", { "/app/Foo.dll", "/root/lib/Foo.dll" } },
		{ "Foo.exe", { "/app/Foo.exe", "/root/lib/Foo.exe" } },
		{ ".dll", { "/app/.dll.dll", "/root/lib/.dll.dll", "/app/.dll.exe", "/root/lib/.dll.exe" } },
	};
	for (const Case &c : cases) {
		// Events pile up across loads, so without this the second case would also see the four
		// paths of the first.
		fake::events.clear ();
		OrvaAssemblyName an = name (c.name);
		// Starts as OK so that the error value checked below must have been written by the load.
		OrvaImageOpenStatus status = ORVA_IMAGE_OK;
		EXPECT_EQ (orva_assembly_load (&an, "/app", &status), nullptr);
		EXPECT_EQ (status, ORVA_IMAGE_ERROR_ERRNO);
		EXPECT_EQ (fake::opened_paths (), c.paths) << c.name;
		orva_assembly_name_free (&an);
	}
}

TEST_F (Loader, StrongNamesProbeTheCacheFirstUnderExtraPrefixes)
{
	// The empty pieces around the colons are dropped, so "::/opt/x:" leaves the single prefix
	// /opt/x.
	setenv ("ORVA_GAC_PREFIX", "::/opt/x:", 1);
	// SetUp ran init while the variable was unset, so init has to run again to pick up the prefix.
	orva_assemblies_init ();
	ASSERT_NE (extra_gac_paths, nullptr);
	EXPECT_STREQ (extra_gac_paths [0], "/opt/x");
	EXPECT_EQ (extra_gac_paths [1], nullptr);

	OrvaAssemblyName an = name ("Foo, Version=1.2.3.4, Culture=DE, PublicKeyToken=B77A5C561934E089");
	// The file exists under the root directory alone, so the probe under /opt/x must miss before
	// this one hits. That makes the order of prefixes visible in the list of opened paths.
	OrvaImage *image = fake::make_image ("/root/lib/orva/gac/Foo/1.2.3.4_de_b77a5c561934e089/Foo.dll", "Foo", 1, 2, 3, 4);
	fake::put_file (image->name, image);
	OrvaAssembly *ass = orva_assembly_load (&an, "/app", nullptr);
	ASSERT_NE (ass, nullptr);
	EXPECT_TRUE (ass->in_gac);
	// The publisher policy is looked for first (binding redirects), then the assembly itself.
	EXPECT_EQ (fake::opened_paths (),
	        (std::vector<std::string>{ "/opt/x/lib/orva/gac/policy.1.2.Foo/0.0.0.0_de_b77a5c561934e089/policy.1.2.Foo.dll",
	                "/root/lib/orva/gac/policy.1.2.Foo/0.0.0.0_de_b77a5c561934e089/policy.1.2.Foo.dll",
	                "/opt/x/lib/orva/gac/Foo/1.2.3.4_de_b77a5c561934e089/Foo.dll",
	                "/root/lib/orva/gac/Foo/1.2.3.4_de_b77a5c561934e089/Foo.dll" }));
	// The base directory keeps its trailing slash.
	EXPECT_STREQ (ass->basedir, "/root/lib/orva/gac/Foo/1.2.3.4_de_b77a5c561934e089/");
	orva_assembly_name_free (&an);
}

// Covers how ORVA_PATH is split and cleaned, and that a directory which cannot be used is warned
// about but kept in the vector.
TEST_F (Loader, SearchPathFromTheEnvironment)
{
	// The empty pieces disappear and /b/../c is reduced to /c, which leaves two entries.
	setenv ("ORVA_PATH", "/a::/b/../c:", 1);
	setenv ("ORVA_DEBUG", "1", 1);
	testing::internal::CaptureStderr ();
	orva_assemblies_init ();
	std::string err = testing::internal::GetCapturedStderr ();
	// SetUp does not clear ORVA_DEBUG, so leaving it set would change the output of the tests that
	// run afterwards.
	unsetenv ("ORVA_DEBUG");
	unsetenv ("ORVA_PATH");
	ASSERT_NE (assemblies_path, nullptr);
	std::vector<std::string> got;
	for (char **p = assemblies_path; *p; p++)
		got.push_back (*p);
	EXPECT_EQ (got, (std::vector<std::string>{ "/a", "/c" }));
	EXPECT_NE (err.find ("'/a' in ORVA_PATH doesn't exist or has wrong permissions."), std::string::npos) << err;
	// An existing vector is not replaced by a later start.
	setenv ("ORVA_PATH", "/other", 1);
	orva_assemblies_init ();
	unsetenv ("ORVA_PATH");
	EXPECT_STREQ (assemblies_path [0], "/a");
	EXPECT_STREQ (orva_assembly_getrootdir (), "/root/lib");
}

TEST_F (Loader, NamesThatAreNotOnePathComponentAreRefused)
{
	// Covers a climb to the parent, a plain subdirectory, the bare parent name and a backslash,
	// which is refused just like a forward slash.
	const char *bad [] = { "../evil", "a/b", "..", "x\\y" };
	for (const char *n : bad) {
		fake::events.clear ();
		// The record is filled by hand, so the name reaches the load without passing the parser.
		// It points at a literal and must not be freed.
		OrvaAssemblyName an{};
		an.name = n;
		OrvaImageOpenStatus status = ORVA_IMAGE_OK;
		// Zeroed so that an EINVAL left by an earlier call or round cannot satisfy the check.
		errno = 0;
		EXPECT_EQ (orva_assembly_load (&an, "/app", &status), nullptr);
		EXPECT_EQ (status, ORVA_IMAGE_ERROR_ERRNO);
		EXPECT_EQ (errno, EINVAL);
		// The refusal comes before any file is tried, not as the result of a failed open.
		EXPECT_TRUE (fake::opened_paths ().empty ()) << n;
	}
	// Culture and token from a display name reach the cache path only when they are safe.
	OrvaAssemblyName an = name ("Foo, Culture=../x, PublicKeyToken=b77a5c561934e089");
	fake::events.clear ();
	// The return value is not checked here. What counts is that no opened path contains the cache
	// directory.
	orva_assembly_load (&an, nullptr, nullptr);
	for (auto &p : fake::opened_paths ())
		EXPECT_EQ (p.find ("gac"), std::string::npos) << p;
	orva_assembly_name_free (&an);
	// This token has the full 16 characters and name () expects the parser to take it, so neither
	// the length nor the parser stops it. The load itself has to notice the slash.
	OrvaAssemblyName tok = name ("Foo, PublicKeyToken=b77a5c561934e0/.");
	fake::events.clear ();
	orva_assembly_load (&tok, nullptr, nullptr);
	for (auto &p : fake::opened_paths ())
		EXPECT_EQ (p.find ("gac"), std::string::npos) << p;
	orva_assembly_name_free (&tok);
}

int load_hook_calls;
// Writes into the same event list as the fakes, so the order of hooks and profiler events can be
// compared directly. user_data must be a C string, as it becomes the event's detail.
void
count_load (OrvaAssembly *, gpointer user_data)
{
	load_hook_calls++;
	fake::events.push_back ({ "load-hook", (const char *) user_data });
}

// The second open returns the existing record without a new profiler event, yet the load hooks run
// once more. Hooks run newest first, so "second" comes before "first".
TEST_F (Loader, OpeningTwiceGivesOneAssemblyAndRunsLoadHooksAgain)
{
	orva_install_assembly_load_hook (count_load, (gpointer) "first");
	orva_install_assembly_load_hook (count_load, (gpointer) "second");
	load_hook_calls = 0;
	OrvaImage *image = fake::make_image ("/app/Lib.dll", "Lib");
	fake::put_file ("/app/Lib.dll", image);
	// Starts as a failure value so that the OK below proves the open wrote it.
	OrvaImageOpenStatus status = ORVA_IMAGE_IMAGE_INVALID;
	OrvaAssembly *a = orva_assembly_open ("/app/Lib.dll", &status);
	ASSERT_NE (a, nullptr);
	EXPECT_EQ (status, ORVA_IMAGE_OK);
	// A plain open gives the caller no counted reference; a count appears through
	// orva_assembly_addref or a resolved reference.
	EXPECT_EQ (a->ref_count, 0);
	EXPECT_EQ (image->ref_count, 2); // the cache's first reference and the assembly's
	OrvaAssembly *b = orva_assembly_open ("/app/Lib.dll", nullptr);
	EXPECT_EQ (a, b);
	// Two hooks times two opens.
	EXPECT_EQ (load_hook_calls, 4);
	// The repeated open has no net effect on the image count. A rise here would keep the image
	// from being released later.
	EXPECT_EQ (image->ref_count, 2);

	std::vector<std::string> order;
	// File opens and image closes are left out, because the comparison concerns hooks and profiler
	// events.
	for (auto &e : fake::events)
		if (e.what != "open" && e.what != "image-close")
			order.push_back (e.what + " " + e.detail);
	// The load-start event comes before the record has its name.
	std::vector<std::string> expect = { "profiler-event 0:", "load-hook second", "load-hook first",
		"profiler-loaded 0:Lib", "load-hook second", "load-hook first" };
	EXPECT_EQ (order, expect);

	EXPECT_EQ (orva_image_get_assembly (image), a);
	EXPECT_STREQ (a->basedir, "/app/");
	EXPECT_STREQ (a->aname.name, "Lib");
}

TEST_F (Loader, ModuleWithoutAssemblyRowIsStatusThree)
{
	// The empty assembly name gives an image without an Assembly row. The file itself is found, so
	// the status is the invalid-image one and not the errno one used for a missing file.
	OrvaImage *image = fake::make_image ("/app/mod.netmodule", "");
	fake::put_file (image->name, image);
	OrvaImageOpenStatus status = ORVA_IMAGE_OK;
	EXPECT_EQ (orva_assembly_open ("/app/mod.netmodule", &status), nullptr);
	EXPECT_EQ (status, ORVA_IMAGE_IMAGE_INVALID);
}

TEST_F (Loader, FileUriAndRelativeBaseDirectory)
{
	OrvaImage *image = fake::make_image ("/relative/x.dll", "X");
	fake::put_file ("/relative/x.dll", image);
	// With two slashes, "relative" stands where a URI has its host. It is kept as the first
	// directory, giving /relative/x.dll.
	OrvaAssembly *a = orva_assembly_open ("file://relative/x.dll", nullptr);
	ASSERT_NE (a, nullptr);
	EXPECT_EQ (fake::opened_paths (), std::vector<std::string>{ "/relative/x.dll" });

	char *cwd = orvaeg_g_get_current_dir ();
	// The file is registered under its absolute path, so the relative open below succeeds only if
	// it is resolved against the current directory.
	std::string rel = std::string (cwd) + "/sub/y.dll";
	OrvaImage *y = fake::make_image (rel, "Y");
	fake::put_file (rel, y);
	// The dots collapse to sub/y.dll, and the base directory then becomes the current directory
	// plus /sub/.
	OrvaAssembly *b = orva_assembly_open ("./sub/../sub/./y.dll", nullptr);
	ASSERT_NE (b, nullptr);
	EXPECT_EQ (std::string (b->basedir), std::string (cwd) + "/sub/");
	orvaeg_g_free (cwd);
	EXPECT_EQ (orva_assembly_open_full (nullptr, nullptr, FALSE), nullptr);
}

// The hooks are plain functions, so their answers and the record of calls are kept in globals that
// the test sets between loads.
OrvaAssembly *preload_answer;
std::vector<std::string> hook_calls;
// A null answer lets the load go on to the files; a non-null one ends it with that assembly.
OrvaAssembly *
preload (OrvaAssemblyName *aname, char **, gpointer)
{
	hook_calls.push_back (std::string ("preload ") + aname->name);
	return preload_answer;
}
// Installed for both normal and reflection-only searches, with user_data as the label that tells
// the two apart. It finds nothing, so the load continues to its next step.
OrvaAssembly *
search (OrvaAssemblyName *aname, gpointer user_data)
{
	hook_calls.push_back (std::string ((const char *) user_data) + " " + aname->name);
	return nullptr;
}
OrvaAssembly *postload_found;
OrvaAssembly *
postload (OrvaAssemblyName *aname, gpointer)
{
	hook_calls.push_back (std::string ("postload ") + aname->name);
	return postload_found;
}

// Takes one name through three kinds of load: a normal one, one that skips the search hooks and a
// reflection-only one. The recorded calls show which hooks take part.
TEST_F (Loader, HooksByKind)
{
	hook_calls.clear ();
	orva_install_assembly_search_hook (search, (gpointer) "search");
	orva_install_assembly_refonly_search_hook (search, (gpointer) "refonly-search");
	orva_install_assembly_postload_search_hook (postload, nullptr);
	orva_install_assembly_preload_hook (preload, nullptr);
	orva_install_assembly_load_hook (nullptr, nullptr); // warns, installs nothing
	// The hooks hand out the address of this local record, so the loads below return it without
	// any image behind it.
	OrvaAssembly fake_found{};
	postload_found = &fake_found;
	preload_answer = nullptr;

	OrvaAssemblyName an = name ("Hooked");
	// Search and preload find nothing, the two file probes fail, and the postload hook then
	// supplies the answer.
	EXPECT_EQ (orva_assembly_load (&an, nullptr, nullptr), &fake_found);
	EXPECT_EQ (hook_calls, (std::vector<std::string>{ "search Hooked", "preload Hooked", "postload Hooked" }));

	hook_calls.clear ();
	// Set so that the check below shows the load clearing it when a preload hook supplies the
	// assembly.
	fake_found.in_gac = TRUE;
	preload_answer = &fake_found;
	EXPECT_EQ (orva_assembly_load_full_nosearch (&an, nullptr, nullptr, FALSE), &fake_found);
	EXPECT_FALSE (fake_found.in_gac);
	// Events were not cleared since the first load. Without a base directory that load tried .dll
	// and .exe under /root/lib, which makes two, and the preload answer added none.
	EXPECT_EQ (fake::opened_paths ().size (), 2u) << testing::PrintToString (fake::opened_paths ()); // first load only

	hook_calls.clear ();
	// preload_answer is still set, yet the result is null, because a reflection-only load asks
	// neither the preload nor the postload hook.
	EXPECT_EQ (orva_assembly_load_full (&an, nullptr, nullptr, TRUE), nullptr);
	EXPECT_EQ (hook_calls, (std::vector<std::string>{ "refonly-search Hooked" }));
	orva_assembly_name_free (&an);
}

// A slot in references starts as null and ends up holding either an assembly or the
// REFERENCE_MISSING marker. Both final values stop a further lookup.
TEST_F (Loader, ReferencesResolveOnceAndMissingOnesAreRemembered)
{
	OrvaImage *app = fake::make_image ("/app/App.exe", "App");
	fake::put_file (app->name, app);
	fake::add_assemblyref (app, "Dep", 1, 0, 0, 0);
	fake::add_assemblyref (app, "Gone", 2, 3, 4, 5, kToken);
	OrvaImage *dep = fake::make_image ("/app/Dep.dll", "Dep");
	fake::put_file (dep->name, dep);
	OrvaAssembly *a = orva_assembly_open ("/app/App.exe", nullptr);
	ASSERT_NE (a, nullptr);

	fake::events.clear ();
	orva_assembly_load_reference (app, 0);
	ASSERT_NE (app->references, nullptr);
	OrvaAssembly *d = app->references [0];
	ASSERT_NE (d, nullptr);
	// The marker is not null, so code that reads a slot has to test for both before using the
	// pointer.
	ASSERT_NE (d, REFERENCE_MISSING);
	EXPECT_STREQ (d->aname.name, "Dep");
	// The resolved slot holds one counted reference, unlike a plain open, which leaves the count
	// at 0.
	EXPECT_EQ (d->ref_count, 1);
	// Without a base directory first, then the referring assembly's.
	EXPECT_EQ (fake::opened_paths () [0], "/root/lib/Dep.dll");

	// Carries the image through the void pointer, since the lambda cannot capture.
	struct Arg {
		OrvaImage *img;
	} arg{ app };
	std::string warn = trace_of ([] (void *p) { orva_assembly_load_reference (((Arg *) p)->img, 1); }, &arg);
	EXPECT_EQ (app->references [1], REFERENCE_MISSING);
	EXPECT_NE (warn.find ("The following assembly referenced from App could not be loaded:\n"
	                      "     Assembly:   Gone    (assemblyref_index=1)\n"
	                      "     Version:    2.3.4.5\n"
	                      "     Public Key: b77a5c561934e089\n"
	                      "The assembly was not found in the Global Assembly Cache, a path listed in the ORVA_PATH "
	                      "environment variable, or in the location of the executing assembly (/app/).\n"),
	        std::string::npos)
	        << warn;

	// Row 1 is already marked missing and row 0 already resolved, so neither call opens a file.
	// The count of Dep must stay at 1, or repeated calls would leak references.
	fake::events.clear ();
	orva_assembly_load_reference (app, 1);
	orva_assembly_load_reference (app, 0);
	EXPECT_TRUE (fake::opened_paths ().empty ());
	EXPECT_EQ (d->ref_count, 1);

	// Rows outside the table are not read.
	orva_assembly_load_reference (app, 2);
	// The table has rows 0 and 1, so 2 is the first index past the end and -1 lies below the
	// start.
	orva_assembly_load_reference (app, -1);
	EXPECT_TRUE (fake::opened_paths ().empty ());
	// The status becomes OK even though row 1 is marked missing, so OK does not mean that the
	// references were found.
	OrvaImageOpenStatus st = ORVA_IMAGE_IMAGE_INVALID;
	orva_assembly_load_references (app, &st);
	EXPECT_EQ (st, ORVA_IMAGE_OK);
}

// A reflection-only assembly still shares the one real core library, so its mscorlib slot must
// equal the global corlib, without the ref_only flag.
TEST_F (Loader, RefOnlyReferenceToCorlibLoadsTheNormalCoreLibrary)
{
	OrvaImage *app = fake::make_image ("/app/R.exe", "R");
	fake::put_file (app->name, app);
	fake::add_assemblyref (app, "mscorlib", 2, 0, 0, 0, kToken);
	OrvaImage *core = fake::make_image ("/root/lib/orva/2.0/mscorlib.dll", "mscorlib", 2);
	fake::put_file (core->name, core);
	OrvaAssembly *r = orva_assembly_open_full ("/app/R.exe", nullptr, TRUE);
	ASSERT_NE (r, nullptr);
	EXPECT_TRUE (r->ref_only);
	orva_assembly_load_reference (app, 0);
	ASSERT_NE (app->references [0], REFERENCE_MISSING);
	EXPECT_EQ (app->references [0], corlib);
	EXPECT_FALSE (corlib->ref_only);
}

// The count goes from 0 to 2 by the two addrefs, to 1 by the first close and to 0 by the second.
// The teardown happens at the last step.
TEST_F (Loader, UnloadInTwoStages)
{
	OrvaImage *image = fake::make_image ("/app/U.dll", "U");
	fake::put_file (image->name, image);
	OrvaAssembly *a = orva_assembly_open ("/app/U.dll", nullptr);
	ASSERT_NE (a, nullptr);
	orva_assembly_addref (a);
	orva_assembly_addref (a);
	int seen = 0;
	// The lambda counts assemblies named U through the pointer and tests the name for null before
	// comparing it.
	orva_assembly_foreach ([] (OrvaAssembly *x, gpointer p) { *(int *) p += x->aname.name && !strcmp (x->aname.name, "U"); },
	        &seen);
	EXPECT_EQ (seen, 1);

	fake::events.clear ();
	// FALSE means no teardown took place, and the empty event list confirms it.
	EXPECT_FALSE (orva_assembly_close_except_image_pools (a));
	EXPECT_TRUE (fake::events.empty ());
	// The marker from a references slot is accepted and ignored, so a caller can pass slots
	// without filtering them.
	EXPECT_FALSE (orva_assembly_close_except_image_pools (REFERENCE_MISSING));
	orva_assembly_close (a);
	std::vector<std::string> order;
	for (auto &e : fake::events)
		order.push_back (e.what + " " + e.detail);
	// One profiler event comes before the debug data and image are closed and one after. The
	// second still carries the name, so the name must outlive the image close.
	EXPECT_EQ (order, (std::vector<std::string>{ "profiler-event 2:U", "debug-close /app/U.dll", "image-close /app/U.dll", "profiler-event 3:U" }));
	// The image must not keep a pointer to the assembly that is gone.
	EXPECT_EQ (orva_image_get_assembly (image), nullptr);
	seen = 0;
	orva_assembly_foreach ([] (OrvaAssembly *x, gpointer p) { *(int *) p += x->aname.name && !strcmp (x->aname.name, "U"); },
	        &seen);
	EXPECT_EQ (seen, 0);
}

TEST_F (Loader, BundledAssemblyFoundByBaseName)
{
	OrvaImage *image = fake::make_image ("Bundled.dll", "Bundled");
	// The data pointer carries the fake image itself instead of file bytes, so the size of 1
	// describes no real content.
	OrvaBundledAssembly b = { "Bundled.dll", (const unsigned char *) (void *) image, 1 };
	const OrvaBundledAssembly *list [] = { &b, nullptr };
	orva_register_bundled_assemblies (list);
	// The directory does not exist in the bundle's name; the last path component alone decides the
	// match.
	OrvaAssembly *a = orva_assembly_open ("/somewhere/Bundled.dll", nullptr);
	// Done before the ASSERT, which would leave the function on failure and keep a registered list
	// that points at dead locals.
	orva_register_bundled_assemblies (nullptr);
	ASSERT_NE (a, nullptr);
	EXPECT_STREQ (a->aname.name, "Bundled");
	EXPECT_TRUE (fake::opened_paths ().empty ());
}

} // namespace
