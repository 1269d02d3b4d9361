// Native libraries: the main program, candidate names, libtool descriptions, fallback loaders
// and the runtime's own library directories. The fixture library is the system zlib.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/orva-dl.h"

// Defined with C linkage outside the anonymous namespace, so that its plain name can be looked up
// in the running program. dlsym sees only the dynamic symbol table, so the test executable has to
// be linked to export its symbols.
extern "C" int
orva_dl_test_exported (void)
{
	return 42;
}

namespace {

// Takes over a malloc'd string and frees it after copying. A null pointer becomes a marker text,
// so a test can check that there was a message, and print it, without a separate null case.
std::string
take (char *s)
{
	if (!s)
		return "<null>";
	std::string r (s);
	free (s);
	return r;
}

// The file of the system zlib, found through the loader.
std::string
zlib_path ()
{
	// RTLD_LOCAL keeps zlib's symbols out of the global scope, which OpenByPathAndFlags relies on
	// in its RTLD_DEFAULT lookup.
	void *h = dlopen ("libz.so.1", RTLD_LAZY | RTLD_LOCAL);
	if (!h)
		return "";
	Dl_info info;
	void *sym = dlsym (h, "zlibVersion");
	// dladdr maps the address of a zlib function back to the file it was loaded from; any failure
	// gives an empty string.
	std::string path = sym && dladdr (sym, &info) && info.dli_fname ? info.dli_fname : "";
	return path;
}

TEST (Dl, NullNameOpensTheMainProgram)
{
	// Start from a non-null value, so the check below shows that a successful open resets the
	// error to null.
	char *err = (char *) 1;
	OrvaDl *dl = orva_dl_open (nullptr, ORVA_DL_LAZY, &err);
	ASSERT_NE (dl, nullptr);
	EXPECT_EQ (err, nullptr);
	EXPECT_TRUE (dl->main_module);
	EXPECT_EQ (dl->dl_fallback, nullptr);

	void *addr = nullptr;
	// The result is the error message, null on success; the address comes back through the last
	// argument.
	EXPECT_EQ (orva_dl_symbol (dl, "orva_dl_test_exported", &addr), nullptr);
	ASSERT_EQ (addr, (void *) &orva_dl_test_exported);
	EXPECT_EQ (((int (*) (void)) addr) (), 42);

	addr = (void *) 1;
	std::string msg = take (orva_dl_symbol (dl, "orva_dl_no_such_symbol", &addr));
	EXPECT_NE (msg, "<null>");
	EXPECT_NE (msg.find ("orva_dl_no_such_symbol"), std::string::npos) << msg;
	EXPECT_EQ (addr, nullptr);
	orva_dl_close (dl);
}

TEST (Dl, CandidateNames)
{
	struct Case {
		const char *dir, *name;
		std::vector<std::string> expected;
	} cases [] = {
		{ "d", "foo", { "d/libfoo", "d/libfoo.so", "d/libfoo.dylib", "d/libfoo.bundle" } },
		{ nullptr, "libbar.so", { "libbar.so", "libbar.so", "libbar.so.dylib", "libbar.so.bundle" } },
		{ "", "x.dylib", { "libx.dylib", "libx.dylib.so", "libx.dylib", "libx.dylib.bundle" } },
		// Only an occurrence at the very end counts as present.
		{ "/a/b", "libq.so.1", { "/a/b/libq.so.1", "/a/b/libq.so.1.so", "/a/b/libq.so.1.dylib", "/a/b/libq.so.1.bundle" } },
	};
	// iter counts through four forms of the name: bare, then with .so, .dylib and .bundle. A lib
	// prefix or a suffix already there is not doubled, so libbar.so yields itself twice, first as
	// the bare form and then as the .so form. A null or empty dir adds no slash.
	for (const Case &c : cases) {
		gint iter = 0;
		std::vector<std::string> got;
		char *p;
		while ((p = orva_dl_build_path (c.dir, c.name, &iter)) != nullptr)
			got.push_back (take (p));
		EXPECT_EQ (got, c.expected) << c.name;
		EXPECT_EQ (iter, 4);
	}
	gint iter = 5;
	EXPECT_EQ (orva_dl_build_path ("d", "foo", &iter), nullptr);
	EXPECT_EQ (iter, 5);
	EXPECT_EQ (orva_dl_build_path ("d", "foo", nullptr), nullptr);
}

TEST (Dl, OpenByPathAndFlags)
{
	std::string z = zlib_path ();
	ASSERT_FALSE (z.empty ());

	char *err = nullptr;
	OrvaDl *local = orva_dl_open (z.c_str (), ORVA_DL_LAZY | ORVA_DL_LOCAL, &err);
	ASSERT_NE (local, nullptr) << take (err);
	EXPECT_FALSE (local->main_module);
	void *addr = nullptr;
	EXPECT_EQ (orva_dl_symbol (local, "zlibVersion", &addr), nullptr);
	EXPECT_NE (addr, nullptr);
	// This holds only while nothing in the process has opened zlib globally, so tests that do so
	// have to run after this one.
	EXPECT_EQ (dlsym (RTLD_DEFAULT, "zlibVersion"), nullptr); // local: not in the global scope

	// Opening the loaded file again without ORVA_DL_LOCAL makes the same copy global: the address
	// found is the one from the local handle.
	OrvaDl *global = orva_dl_open (z.c_str (), ORVA_DL_LAZY, &err);
	ASSERT_NE (global, nullptr);
	EXPECT_EQ (dlsym (RTLD_DEFAULT, "zlibVersion"), addr);
	orva_dl_close (global);
	orva_dl_close (local);
}

TEST (Dl, MissingLibraryReportsTheLoaderError)
{
	char *err = nullptr;
	EXPECT_EQ (orva_dl_open ("/nonexistent/libnothing.so", ORVA_DL_LAZY, &err), nullptr);
	std::string msg = take (err);
	EXPECT_NE (msg.find ("libnothing.so"), std::string::npos) << msg;
	// Without an error out the failure is still just a null result.
	EXPECT_EQ (orva_dl_open ("/nonexistent/libnothing.so", ORVA_DL_LAZY, nullptr), nullptr);
}

class DlTemp : public testing::Test {
protected:
	void SetUp () override
	{
		char tmpl [] = "/tmp/orva-dl-XXXXXX";
		ASSERT_NE (mkdtemp (tmpl), nullptr);
		dir_ = tmpl;
		zlib_ = zlib_path ();
		ASSERT_FALSE (zlib_.empty ());
	}
	void TearDown () override
	{
		// rm removes the symlinks themselves and does not follow them, so the system zlib stays.
		std::string cmd = "rm -rf '" + dir_ + "'";
		ASSERT_EQ (system (cmd.c_str ()), 0);
	}
	void write (const std::string &rel, const std::string &text)
	{
		std::ofstream (dir_ + "/" + rel) << text;
	}
	// Puts a link to zlib at rel. mkdir makes one directory level, and its result is ignored
	// because an earlier call may have made the same one. symlink refuses an existing name, so rel
	// must be new within a test.
	void lib_at (const std::string &rel)
	{
		std::string path = dir_ + "/" + rel;
		std::string parent = path.substr (0, path.rfind ('/'));
		mkdir (parent.c_str (), 0755);
		ASSERT_EQ (symlink (zlib_.c_str (), path.c_str ()), 0);
	}
	// Goes on to look up zlibVersion, so that opening a wrong file fails the test. When the open
	// fails, the message goes to last_error_, which a success leaves unchanged.
	bool opens (const std::string &name)
	{
		char *err = nullptr;
		OrvaDl *dl = orva_dl_open (name.c_str (), ORVA_DL_LAZY, &err);
		if (!dl) {
			last_error_ = take (err);
			return false;
		}
		EXPECT_EQ (err, nullptr);
		void *addr = nullptr;
		EXPECT_EQ (orva_dl_symbol (dl, "zlibVersion", &addr), nullptr);
		EXPECT_NE (addr, nullptr);
		orva_dl_close (dl);
		return true;
	}
	std::string dir_, zlib_, last_error_;
};

TEST_F (DlTemp, LibtoolDescriptions)
{
	// With installed=no the library is taken from .libs beside the description; libdir points
	// nowhere to show that it is not used.
	lib_at (".libs/libuninst.so.1");
	write ("libuninst.la", "# libuninst.la - a libtool library file\n"
	                       "dlname='libuninst.so.1'\n"
	                       "libdir='/nonexistent/lib'\n"
	                       "installed=no\n");
	EXPECT_TRUE (opens (dir_ + "/libuninst.la"));
	EXPECT_TRUE (opens (dir_ + "/libuninst")); // ".la" appended

	// libx.so looks for libx.so.la.
	lib_at (".libs/libx.so.1");
	write ("libx.so.la", "dlname = \"libx.so.1\"\ninstalled = no\n");
	EXPECT_TRUE (opens (dir_ + "/libx.so"));

	// Installed: libdir and dlname; blanks before keys, a later line wins.
	lib_at ("inst/libinst.so.1");
	write ("libinst.la", "  dlname='wrong.so'\n\n"
	                     "\tdlname='libinst.so.1'\n"
	                     "libdir='" +
	                dir_ + "/inst'\n"
	                       "installed=yes\n");
	EXPECT_TRUE (opens (dir_ + "/libinst.la"));
	// An unquoted value ends at the first blank, giving libinst.so.1, and a description without an
	// installed line is treated as installed, so libdir is used.
	write ("libinst2.la", "dlname=libinst.so.1 trailing words\nlibdir=" + dir_ + "/inst\n");
	EXPECT_TRUE (opens (dir_ + "/libinst2"));
}

TEST_F (DlTemp, IncompleteDescriptionsOpenNothing)
{
	// The named library does exist under .libs, so a failure comes from the description and not
	// from a missing file.
	lib_at (".libs/libnodl.so.1");
	lib_at ("inst/libnodl.so.1");
	// The last case reads No as installed, and then has no libdir to look in.
	struct Case {
		const char *file, *text;
	} cases [] = {
		{ "libnodl.la", "libdir='/x'\ninstalled=no\n" }, // no dlname
		{ "libnodl2.la", "dlname='libnodl.so.1'\ninstalled=yes\n" }, // no libdir
		{ "libnodl3.la", "dlname='libnodl.so.1\ninstalled=no\n" }, // unclosed quote
		{ "libnodl4.la", "#dlname='libnodl.so.1'\ninstalled=no\n" }, // a comment
		{ "libnodl5.la", "dlname='libnodl.so.1'\ninstalled=No\n" }, // "no" exactly
	};
	for (const Case &c : cases) {
		write (c.file, c.text);
		EXPECT_FALSE (opens (dir_ + "/" + c.file)) << c.text;
		EXPECT_NE (last_error_, "<null>") << c.text;
	}
}

struct FallbackLog {
	std::vector<std::string> calls;
} fallback_log;

void *fake_handle = (void *) 0x1234;
int fake_symbol;

void *
load_a (const char *name, int, char **, void *)
{
	fallback_log.calls.push_back (std::string ("A:") + (name ? name : "(null)"));
	return nullptr;
}
// Gets the handle to return through user_data. It sets an error even when it succeeds, to show
// that the message of a successful fallback does not reach the caller.
void *
load_b (const char *name, int, char **err, void *user_data)
{
	fallback_log.calls.push_back (std::string ("B:") + (name ? name : "(null)"));
	*err = strdup ("B has a note");
	return strcmp (name, "fake-lib") == 0 ? user_data : nullptr;
}
// Three outcomes: known is found for the fake handle, noisy fails with a message, and other names
// fail without one.
void *
symbol_b (void *handle, const char *name, char **err, void *)
{
	fallback_log.calls.push_back (std::string ("sym:") + name);
	if (handle == fake_handle && strcmp (name, "known") == 0)
		return &fake_symbol;
	if (strcmp (name, "noisy") == 0)
		*err = strdup ("noisy is missing");
	return nullptr;
}
void
close_b (void *handle, void *)
{
	fallback_log.calls.push_back (handle == fake_handle ? "close:fake" : "close:?");
}

TEST (DlFallback, NewestFirstAndThroughTheHandler)
{
	fallback_log.calls.clear ();
	OrvaDlFallbackHandler *a = orva_dl_fallback_register (load_a, symbol_b, nullptr, nullptr);
	OrvaDlFallbackHandler *b = orva_dl_fallback_register (load_b, symbol_b, close_b, fake_handle);
	ASSERT_NE (a, nullptr);
	ASSERT_NE (b, nullptr);

	char *err = nullptr;
	OrvaDl *dl = orva_dl_open ("fake-lib", ORVA_DL_LAZY, &err);
	ASSERT_NE (dl, nullptr);
	EXPECT_EQ (err, nullptr); // the fallback's note is dropped
	EXPECT_EQ (dl->dl_fallback, b);
	EXPECT_EQ (dl->handle, fake_handle);
	EXPECT_EQ (fallback_log.calls, (std::vector<std::string>{ "B:fake-lib" }));

	void *addr = nullptr;
	EXPECT_EQ (orva_dl_symbol (dl, "known", &addr), nullptr);
	EXPECT_EQ (addr, &fake_symbol);
	addr = (void *) 1;
	EXPECT_EQ (take (orva_dl_symbol (dl, "noisy", &addr)), "noisy is missing");
	EXPECT_EQ (addr, nullptr);
	// A handler failing without a message still reports a failure.
	addr = (void *) 1;
	EXPECT_NE (take (orva_dl_symbol (dl, "silent", &addr)), "<null>");
	EXPECT_EQ (addr, nullptr);

	fallback_log.calls.clear ();
	orva_dl_close (dl);
	EXPECT_EQ (fallback_log.calls, (std::vector<std::string>{ "close:fake" }));

	// Both are tried, newest first, when neither can open the name.
	fallback_log.calls.clear ();
	EXPECT_EQ (orva_dl_open ("/nonexistent/other-lib", ORVA_DL_LAZY, &err), nullptr);
	free (err);
	EXPECT_EQ (fallback_log.calls,
	        (std::vector<std::string>{ "B:/nonexistent/other-lib", "A:/nonexistent/other-lib" }));

	// A is opened by nobody after B is gone; unknown handlers are ignored.
	orva_dl_fallback_unregister (b);
	// Never registered, so removing it must leave the list as it is; the next open still reaches
	// A.
	OrvaDlFallbackHandler stranger = { load_b, symbol_b, nullptr, nullptr };
	orva_dl_fallback_unregister (&stranger);
	fallback_log.calls.clear ();
	EXPECT_EQ (orva_dl_open ("fake-lib", ORVA_DL_LAZY, &err), nullptr);
	free (err);
	EXPECT_EQ (fallback_log.calls, (std::vector<std::string>{ "A:fake-lib" }));
	orva_dl_fallback_unregister (a);
}

TEST (DlFallback, HandlerWithoutCloseAndFailedChecks)
{
	OrvaDlFallbackHandler *h = orva_dl_fallback_register (load_b, symbol_b, nullptr, fake_handle);
	// load_b writes through its err argument without a check, so the open has to pass it a valid
	// pointer even though the caller gave none.
	OrvaDl *dl = orva_dl_open ("fake-lib", ORVA_DL_LAZY, nullptr);
	ASSERT_NE (dl, nullptr);
	orva_dl_close (dl); // no close function: nothing to call
	orva_dl_fallback_unregister (h);

	testing::internal::CaptureStderr ();
	EXPECT_EQ (orva_dl_fallback_register (nullptr, symbol_b, nullptr, nullptr), nullptr);
	EXPECT_EQ (orva_dl_fallback_register (load_b, nullptr, nullptr, nullptr), nullptr);
	std::string log = testing::internal::GetCapturedStderr ();
	EXPECT_NE (log.find ("load_func != NULL"), std::string::npos) << log;
	EXPECT_NE (log.find ("symbol_func != NULL"), std::string::npos) << log;
}

TEST (DlRuntimeLib, FoundBesideTheExecutable)
{
	char exe [4096];
	// readlink adds no terminating zero, hence the byte held back and the line that sets it.
	ssize_t n = readlink ("/proc/self/exe", exe, sizeof exe - 1);
	ASSERT_GT (n, 0);
	exe [n] = '\0';
	std::string dir (exe);
	dir = dir.substr (0, dir.rfind ('/'));
	std::string libs = dir + "/.libs";
	// Remember whether this test made the directory: a build may already have a .libs here, and
	// that one must not be removed.
	bool made = mkdir (libs.c_str (), 0755) == 0;
	std::string lib = libs + "/liborvadlruntimetest.so";
	unlink (lib.c_str ());
	ASSERT_EQ (symlink (zlib_path ().c_str (), lib.c_str ()), 0);

	char *err = nullptr;
	OrvaDl *dl = orva_dl_open_runtime_lib ("orvadlruntimetest", ORVA_DL_LAZY, &err);
	// Clean up before the first check that can leave the test; an opened library stays usable
	// after its name is removed.
	unlink (lib.c_str ());
	if (made)
		rmdir (libs.c_str ());
	ASSERT_NE (dl, nullptr) << take (err);
	EXPECT_EQ (err, nullptr);
	void *addr = nullptr;
	EXPECT_EQ (orva_dl_symbol (dl, "zlibVersion", &addr), nullptr);
	orva_dl_close (dl);

	// The loader's own search is the last resort.
	dl = orva_dl_open_runtime_lib ("z.so.1", ORVA_DL_LAZY, &err);
	ASSERT_NE (dl, nullptr) << take (err);
	orva_dl_close (dl);

	EXPECT_EQ (orva_dl_open_runtime_lib ("orva-no-such-runtime-lib", ORVA_DL_LAZY, &err), nullptr);
	std::string msg = take (err);
	EXPECT_NE (msg.find ("orva-no-such-runtime-lib"), std::string::npos) << msg;
}

} // namespace
