// Path portability (ORVA_IOMAP), canonical paths, link resolution and URI escaping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "double_profiler_iomap.h"
#include "utils/profiler-hooks.h"
#include "utils/orva-io-portability.h"
#include "utils/orva-path.h"

namespace {

// Takes ownership of s: the text is copied and the original freed, so results can be compared
// inline without leaking. Null becomes "<null>", which keeps a failed call distinct from an empty
// result.
std::string
take (gchar *s)
{
	if (!s)
		return "<null>";
	std::string r (s);
	orvaeg_g_free (s);
	return r;
}

// A fresh temporary directory that is also the current directory during the test.
class TempDir : public testing::Test {
protected:
	void SetUp () override
	{
		// mkdtemp overwrites the X characters in place, so the template has to be a writable
		// array.
		char tmpl [] = "/tmp/orva-path-XXXXXX";
		ASSERT_NE (mkdtemp (tmpl), nullptr);
		dir_ = tmpl;
		char buf [4096];
		ASSERT_NE (getcwd (buf, sizeof buf), nullptr);
		old_cwd_ = buf;
		ASSERT_EQ (chdir (dir_.c_str ()), 0);
		// The mode is a process-wide global that the tests overwrite, so it is kept here and put
		// back in TearDown.
		saved_mode_ = __orva_io_portability_helpers;
		double_profiler_iomap_install_hooks ();
		double_profiler_events = 0;
		double_iomap_events.clear ();
	}
	void TearDown () override
	{
		__orva_io_portability_helpers = saved_mode_;
		double_profiler_events = 0;
		// Leaves the directory before deleting it, so that later tests do not run with a removed
		// current directory.
		ASSERT_EQ (chdir (old_cwd_.c_str ()), 0);
		std::string cmd = "rm -rf '" + dir_ + "'";
		ASSERT_EQ (system (cmd.c_str ()), 0);
	}
	void touch (const std::string &rel)
	{
		int fd = open ((dir_ + "/" + rel).c_str (), O_CREAT | O_WRONLY, 0644);
		ASSERT_GE (fd, 0);
		close (fd);
	}
	void mkdir_rel (const std::string &rel) { ASSERT_EQ (mkdir ((dir_ + "/" + rel).c_str (), 0755), 0); }
	// The target is stored exactly as given. A relative one is resolved against the directory of
	// the link, and it need not exist yet, which lets the chain and loop tests create links in any
	// order.
	void link_rel (const std::string &target, const std::string &rel)
	{
		ASSERT_EQ (symlink (target.c_str (), (dir_ + "/" + rel).c_str ()), 0);
	}

	std::string dir_, old_cwd_;
	gint saved_mode_;
};

using Portability = TempDir;
using PathUtils = TempDir;

// Changes ASCII letters only, using the fixed distance of 32 between the cases ('a' is 97, 'A' is
// 65). Digits, dashes and slashes in dir_ pass through.
std::string
upper (std::string s)
{
	for (char &c : s)
		if (c >= 'a' && c <= 'z')
			c = (char) (c - 32);
	return s;
}

std::string
backslashed (std::string s)
{
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

TEST_F (Portability, DriveAndCaseFindRelativeAndAbsolutePaths)
{
	mkdir_rel ("dir");
	touch ("dir/file.txt");
	__orva_io_portability_helpers = ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE;

	// "C:" without a separator is relative to the current directory.
	EXPECT_EQ (take (orva_portability_find_file ("C:Dir\\FILE.TXT", TRUE)), "dir/file.txt");
	// "C:\..." is absolute: the search starts at the root.
	std::string win = "C:" + backslashed (upper (dir_)) + "\\Dir\\FILE.TXT";
	// A directory /tmp/orva-path-aB is requested as C:\TMP\ORVA-PATH-AB\Dir\FILE.TXT, so each
	// component from the root down has to be matched without regard to case.
	EXPECT_EQ (take (orva_portability_find_file (win.c_str (), TRUE)), dir_ + "/dir/file.txt");
	// The last component may be missing when it is about to be created.
	EXPECT_EQ (take (orva_portability_find_file ("DIR\\New.Txt", FALSE)), "dir/New.Txt");
	// The same path fails once the last component is required to exist.
	EXPECT_EQ (take (orva_portability_find_file ("DIR\\New.Txt", TRUE)), "<null>");
	// A trailing separator is dropped.
	EXPECT_EQ (take (orva_portability_find_file ("DIR\\", TRUE)), "dir");
}

TEST_F (Portability, ModesLimitTheRewriting)
{
	mkdir_rel ("dir");
	touch ("dir/file.txt");

	// The path as given is returned whatever the mode.
	__orva_io_portability_helpers = ORVA_PORTABILITY_NONE;
	EXPECT_EQ (take (orva_portability_find_file ("dir/file.txt", TRUE)), "dir/file.txt");
	// Separators are converted in every mode, also before the mode was read.
	__orva_io_portability_helpers = ORVA_PORTABILITY_UNKNOWN;
	EXPECT_EQ (take (orva_portability_find_file ("dir\\file.txt", TRUE)), "dir/file.txt");
	// The drive letter is not stripped in this mode, so the search is for a directory literally
	// named "C:dir".
	EXPECT_EQ (take (orva_portability_find_file ("C:dir\\file.txt", TRUE)), "<null>");
	// Drive only: the letter goes, but a missing (differently cased) file is not searched.
	__orva_io_portability_helpers = ORVA_PORTABILITY_DRIVE;
	EXPECT_EQ (take (orva_portability_find_file ("C:dir\\file.txt", TRUE)), "dir/file.txt");
	EXPECT_EQ (take (orva_portability_find_file ("C:DIR\\FILE.TXT", TRUE)), "<null>");
	// Case only: a drive letter stays part of the name.
	__orva_io_portability_helpers = ORVA_PORTABILITY_CASE;
	EXPECT_EQ (take (orva_portability_find_file ("C:DIR\\FILE.TXT", TRUE)), "<null>");
	// Without the drive letter the same request succeeds, which shows that the prefix alone made
	// the previous one fail.
	EXPECT_EQ (take (orva_portability_find_file ("DIR\\FILE.TXT", TRUE)), "dir/file.txt");
}

TEST_F (Portability, FailuresGiveNull)
{
	mkdir_rel ("dir");
	touch ("dir/file.txt");
	__orva_io_portability_helpers = ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE;
	EXPECT_EQ (take (orva_portability_find_file (nullptr, TRUE)), "<null>");
	EXPECT_EQ (take (orva_portability_find_file ("", TRUE)), "<null>");
	// Nothing is left of the path once the drive letter is gone.
	EXPECT_EQ (take (orva_portability_find_file ("C:", TRUE)), "<null>");
	// FALSE excuses only a missing last component; a missing parent directory still fails.
	EXPECT_EQ (take (orva_portability_find_file ("nodir\\file.txt", FALSE)), "<null>");
	EXPECT_EQ (take (orva_portability_find_file ("dir\\nofile.txt", TRUE)), "<null>");
	// A file where a directory is needed.
	EXPECT_EQ (take (orva_portability_find_file ("DIR\\FILE.TXT\\x", FALSE)), "<null>");
	// One component that need not exist comes back rewritten even without a match.
	EXPECT_EQ (take (orva_portability_find_file ("C:NewName\\", FALSE)), "NewName");
}

TEST_F (Portability, ReportsToTheProfiler)
{
	mkdir_rel ("dir");
	touch ("dir/file.txt");
	__orva_io_portability_helpers = ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE;

	EXPECT_EQ (take (orva_portability_find_file ("C:Dir\\FILE.TXT", TRUE)), "dir/file.txt");
	EXPECT_TRUE (double_iomap_events.empty ()); // nobody asked for IO-map events

	double_profiler_events = ORVA_PROFILE_IOMAP_EVENTS;
	EXPECT_EQ (take (orva_portability_find_file ("C:Dir\\FILE.TXT", TRUE)), "dir/file.txt");
	ASSERT_EQ (double_iomap_events.size (), 1u);
	EXPECT_TRUE (double_iomap_events [0].has_report);
	// The report text names the request and the stripped drive letter but not the change of case.
	// That change is visible only by comparing requested with found.
	EXPECT_EQ (double_iomap_events [0].report,
	        " - Requested file path: 'C:Dir\\FILE.TXT'\n - Stripped drive letter.\n");
	EXPECT_EQ (double_iomap_events [0].requested, "C:Dir\\FILE.TXT");
	EXPECT_EQ (double_iomap_events [0].found, "dir/file.txt");

	// Found after stripping the drive alone.
	double_iomap_events.clear ();
	// The case is already right here, yet an event is raised because removing the drive letter
	// changed the path.
	EXPECT_EQ (take (orva_portability_find_file ("C:dir/file.txt", TRUE)), "dir/file.txt");
	ASSERT_EQ (double_iomap_events.size (), 1u);
	EXPECT_EQ (double_iomap_events [0].found, "dir/file.txt");

	// Nothing to report when the path is found unchanged.
	double_iomap_events.clear ();
	EXPECT_EQ (take (orva_portability_find_file ("dir/file.txt", TRUE)), "dir/file.txt");
	// A missing file that may be created also comes back as given, so it raises no event either.
	EXPECT_EQ (take (orva_portability_find_file ("dir/new.txt", FALSE)), "dir/new.txt");
	EXPECT_TRUE (double_iomap_events.empty ());
}

TEST_F (Portability, InitReadsTheEnvironmentOnce)
{
	// A null value means the variable is unset. The table shows that items are separated by
	// colons, compared without regard to case and matched by their beginning: "cases" counts as
	// CASE and "allthethings" as all. Unknown items are skipped, so "bogus:drive" still gives
	// DRIVE.
	struct Case {
		const char *value;
		gint mode;
	} cases [] = {
		{ nullptr, 0 },
		{ "CASE", ORVA_PORTABILITY_CASE },
		{ "drive", ORVA_PORTABILITY_DRIVE },
		{ "all", ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE },
		{ "Drive:cases", ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE },
		{ "allthethings", ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE },
		{ "bogus", 0 },
		{ "bogus:drive", ORVA_PORTABILITY_DRIVE },
		{ "", 0 },
	};
	const char *old = getenv ("ORVA_IOMAP");
	// Copied at once because the setenv calls below may invalidate the pointer from getenv.
	// Afterwards old only tells whether the variable was set.
	std::string saved = old ? old : "";
	for (const Case &c : cases) {
		if (c.value)
			setenv ("ORVA_IOMAP", c.value, 1);
		else
			unsetenv ("ORVA_IOMAP");
		// Init reads the environment only while the mode is UNKNOWN, so every case has to put it
		// back to that state.
		__orva_io_portability_helpers = ORVA_PORTABILITY_UNKNOWN;
		orva_portability_helpers_init ();
		EXPECT_EQ (__orva_io_portability_helpers, c.mode) << (c.value ? c.value : "(unset)");
		// A second read would now give both flags, which exposes it in the cases that expect
		// anything else.
		setenv ("ORVA_IOMAP", "all", 1);
		orva_portability_helpers_init (); // already read: no change
		EXPECT_EQ (__orva_io_portability_helpers, c.mode);
	}

	// End to end: the variable turns the search on.
	mkdir_rel ("dir");
	touch ("dir/file.txt");
	setenv ("ORVA_IOMAP", "all", 1);
	__orva_io_portability_helpers = ORVA_PORTABILITY_UNKNOWN;
	orva_portability_helpers_init ();
	EXPECT_EQ (take (orva_portability_find_file ("C:Dir\\FILE.TXT", TRUE)), "dir/file.txt");

	// A variable that was unset is removed again and not left behind with an empty value.
	if (old)
		setenv ("ORVA_IOMAP", saved.c_str (), 1);
	else
		unsetenv ("ORVA_IOMAP");
}

TEST_F (PathUtils, Canonicalize)
{
	// In "/a/./b/../../c/." the single dots vanish, the first ".." removes b, the second removes
	// a, and "/c" remains. A ".." at the root has nothing to remove and is dropped.
	struct Case {
		const char *in, *out;
	} cases [] = {
		{ "/", "/" },
		{ "/..", "/" },
		{ "/a/..", "/" },
		{ "/a/b/", "/a/b" },
		{ "//a//b", "/a/b" },
		{ "/a/./b/../../c/.", "/c" },
		{ "/../../a", "/a" },
		{ "/a/b/c/../../..", "/" },
	};
	for (const Case &c : cases)
		EXPECT_EQ (take (orva_path_canonicalize (c.in)), c.out) << c.in;

	EXPECT_EQ (take (orva_path_canonicalize ("name")), dir_ + "/name");
	// The directory x does not exist, so "x/.." has to cancel out in the text alone.
	EXPECT_EQ (take (orva_path_canonicalize ("./x/../y/")), dir_ + "/y");
	// Cuts the last component: /tmp/orva-path-AbCdEf gives /tmp.
	std::string parent = dir_.substr (0, dir_.rfind ('/'));
	EXPECT_EQ (take (orva_path_canonicalize ("..")), parent);
}

TEST_F (PathUtils, ResolveSymlinks)
{
	mkdir_rel ("real");
	touch ("real/file");
	link_rel ("real", "rel"); // relative target
	link_rel (dir_ + "/real/file", "abs"); // absolute target
	link_rel ("abs", "chained"); // a link to a link

	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/rel/file").c_str ())), dir_ + "/real/file");
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/abs").c_str ())), dir_ + "/real/file");
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/chained").c_str ())), dir_ + "/real/file");
	// A relative path becomes absolute; a trailing separator stays.
	EXPECT_EQ (take (orva_path_resolve_symlinks ("rel/")), dir_ + "/real/");
	// The dot parts cancel out to dir_/rel, and following that link gives dir_/real.
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/./real/../rel").c_str ())), dir_ + "/real");
	EXPECT_EQ (take (orva_path_resolve_symlinks ("/")), "/");
	// Missing components are kept as written.
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/rel/missing/x").c_str ())),
	        dir_ + "/real/missing/x");
}

TEST_F (PathUtils, ResolveLinkChainStopsAfterThirtyTwoLinks)
{
	// Builds l0 -> l1 -> ... -> l40, where l0 to l39 are links and l40 is a regular file.
	for (int i = 0; i < 40; i++)
		link_rel ("l" + std::to_string (i + 1), "l" + std::to_string (i));
	touch ("l40");
	// Thirty-two steps from l0 end at l32, which is itself still a link. Hitting the limit returns
	// the name reached so far and not an error.
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/l0").c_str ())), dir_ + "/l32");
	// From l8 the chain is exactly 32 links long, so the real file is just within reach.
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/l8").c_str ())), dir_ + "/l40");
	// A loop ends too.
	link_rel ("loopb", "loopa");
	link_rel ("loopa", "loopb");
	// The two names alternate, so after an even number of steps, 32, the walk is back at loopa.
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/loopa").c_str ())), dir_ + "/loopa");
}

TEST_F (PathUtils, ResolveLongLinkTargetInFull)
{
	mkdir_rel ("real");
	std::string target;
	// Appends "./" 750 times to reach 1500 characters, and the name makes it 1504. The padding
	// changes nothing about where the link leads, so a target cut short would lose the "real" at
	// its end and give another result.
	while (target.size () < 1500)
		target += "./";
	target += "real";
	link_rel (target, "long");
	EXPECT_EQ (take (orva_path_resolve_symlinks ((dir_ + "/long").c_str ())), dir_ + "/real");
}

TEST (PathEscape, ReservedAndUnsafeCharacters)
{
	// Escaping works byte by byte with uppercase digits, so the two UTF-8 bytes of the accented
	// letter become %C3%A9.
	EXPECT_EQ (take (orva_escape_uri_string ("a b\xc3\xa9.txt")), "a%20b%C3%A9.txt");
	EXPECT_EQ (take (orva_escape_uri_string ("\"@`#$%+,;<>[\\]^{|}")),
	        "%22%40%60%23%24%25%2B%2C%3B%3C%3E%5B%5C%5D%5E%7B%7C%7D");
	EXPECT_EQ (take (orva_escape_uri_string ("\x01\t\x7f\x80\xff")), "%01%09%7F%80%FF");
	// These characters pass through unchanged. The percent sign is not among them, so escaping a
	// string twice alters it again: "%20" becomes "%2520".
	const char *kept = "azAZ09~-./:&'()*!=?_";
	EXPECT_EQ (take (orva_escape_uri_string (kept)), kept);
	EXPECT_EQ (take (orva_escape_uri_string ("")), "");
}

} // namespace
