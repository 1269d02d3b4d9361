// Glob matching in one directory, the portable-path retry of the file-system calls, and
// region locks.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "io_test_support.h"
#include "utils/orva-io-portability.h"

// Exercises three layers against real directories: the glob matcher, the path calls that retry
// with corrected case and separators, and byte-range locks. glob_names wraps one complete glob
// call, from opening the directory to freeing the result, and checks the result's layout on the
// way. The retry cases depend on the process-wide portability mode, so they set it through a
// scoped PortabilityMode or save and restore it by hand.
static std::vector<std::string>
glob_names (const std::string &dir, const char *pattern, int flags = 0, int *result = nullptr)
{
	OrvaegDir *d = orvaeg_g_dir_open (dir.c_str (), 0, nullptr);
	EXPECT_NE (d, nullptr);
	// Left uninitialised on purpose of the call: without WAPI_GLOB_APPEND, _wapi_glob has to set
	// up the structure itself, also when nothing matches, because the count is read below in both
	// cases.
	WapiGlob g;
	int r = _wapi_glob (d, pattern, flags, &g);
	if (result)
		*result = r;
	std::vector<std::string> names;
	// Names start after gl_offs reserved slots, so each index has to be shifted by it.
	for (int i = 0; i < g.gl_pathc; i++)
		names.push_back (g.gl_pathv [g.gl_offs + i]);
	// The vector may be null when nothing matched; when present, it ends with a null pointer after
	// the last name.
	if (g.gl_pathv) {
		EXPECT_EQ (g.gl_pathv [g.gl_offs + g.gl_pathc], nullptr);
	}
	_wapi_globfree (&g);
	EXPECT_EQ (g.gl_pathv, nullptr);
	orvaeg_g_dir_close (d);
	// Directory order is up to the file system, so the names are sorted before they are compared
	// with the table.
	std::sort (names.begin (), names.end ());
	return names;
}

using Names = std::vector<std::string>;

// Runs each pattern against the same seven names. One of them contains a real star and one ends in
// a backslash, so that literal and wildcard readings give different results.
TEST (Glob, PatternTable)
{
	ScratchDir dir;
	for (const char *n : { "a.txt", "B.TXT", "c", "c.cs", "ab*c", "x\\", "abba" })
		write_text (dir / n, "");
	struct {
		const char *pattern;
		int flags;
		Names expected;
	} cases [] = {
		{ "*.txt", 0, { "a.txt" } },
		{ "*.txt", WAPI_GLOB_IGNORECASE, { "B.TXT", "a.txt" } },
		{ "?", 0, { "c" } },
		{ "c*", 0, { "c", "c.cs" } },
		{ "*", 0, { "B.TXT", "a.txt", "ab*c", "abba", "c", "c.cs", "x\\" } },
		{ "**.c?", 0, { "c.cs" } },
		{ "a?*a", 0, { "abba" } },
		{ "a\\*a", 0, { "abba" } }, // an escaped star is still a wildcard
		{ "x\\", 0, { "x\\" } }, // a trailing backslash is literal
		{ "C.CS", WAPI_GLOB_IGNORECASE, { "c.cs" } },
		{ "C.CS", 0, {} },
		{ "c?", 0, {} }, // '?' does not match the end of a name
	};
	for (auto &c : cases)
		EXPECT_EQ (glob_names (dir.path, c.pattern, c.flags), c.expected) << c.pattern;
}

// An empty pattern matches no name and reports the same code as a pattern that finds nothing; a
// name without wildcards matches itself.
TEST (Glob, NoMatchAndEmptyPattern)
{
	ScratchDir dir;
	write_text (dir / "one", "");
	int r = 0;
	EXPECT_TRUE (glob_names (dir.path, "two*", 0, &r).empty ());
	EXPECT_EQ (r, WAPI_GLOB_NOMATCH);
	EXPECT_TRUE (glob_names (dir.path, "", 0, &r).empty ());
	EXPECT_EQ (r, WAPI_GLOB_NOMATCH);
	EXPECT_EQ (glob_names (dir.path, "one", 0, &r), Names{ "one" });
	EXPECT_EQ (r, 0);
}

// Adds three searches into one result, so each call depends on what the previous one left in g,
// and a single _wapi_globfree at the end releases everything.
TEST (Glob, AppendUniqueAndMagicFlag)
{
	ScratchDir dir;
	for (const char *n : { "name", "name.cs", "other" })
		write_text (dir / n, "");
	OrvaegDir *d = orvaeg_g_dir_open (dir.path.c_str (), 0, nullptr);
	ASSERT_NE (d, nullptr);
	WapiGlob g;
	EXPECT_EQ (_wapi_glob (d, "name*", 0, &g), 0);
	EXPECT_EQ (g.gl_pathc, 2);
	EXPECT_TRUE (g.gl_flags & WAPI_GLOB_MAGCHAR);
	// The previous call has read the directory to its end; without the rewind the next one would
	// see no entries.
	orvaeg_g_dir_rewind (d);
	// Both names are already there: nothing is added.
	EXPECT_EQ (_wapi_glob (d, "name*", WAPI_GLOB_APPEND | WAPI_GLOB_UNIQUE, &g), WAPI_GLOB_NOMATCH);
	// The pattern does match, yet the call reported no match: with WAPI_GLOB_UNIQUE only names
	// that were added count.
	EXPECT_EQ (g.gl_pathc, 2);
	orvaeg_g_dir_rewind (d);
	EXPECT_EQ (_wapi_glob (d, "other", WAPI_GLOB_APPEND | WAPI_GLOB_UNIQUE, &g), 0);
	EXPECT_EQ (g.gl_pathc, 3);
	// The flag describes the latest pattern, not the whole result: "other" has no wildcard, so the
	// bit set by "name*" is cleared.
	EXPECT_FALSE (g.gl_flags & WAPI_GLOB_MAGCHAR);
	_wapi_globfree (&g);
	orvaeg_g_dir_close (d);
}

// Patterns with many stars against long names that almost match: a matcher that backtracks
// over every split of the name would not finish.
TEST (Glob, PathologicalPatternOnLargeDirectory)
{
	ScratchDir dir;
	std::string base (120, 'a');
	for (int i = 0; i < 400; i++)
		write_text (dir / (base + std::to_string (i)), "");
	write_text (dir / (base + "b"), "");
	// Only one of the 401 names ends in "b"; the others end in a digit and must be rejected.
	EXPECT_EQ (glob_names (dir.path, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"), Names{ base + "b" });
	// The '?' has to take the character just before the final "b", which is the last "a" of the
	// base, so the same name still matches.
	EXPECT_EQ (glob_names (dir.path, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*?b").size (), 1u);
	EXPECT_EQ (glob_names (dir.path, "*?*?*?*?*?*?*?*?*?*?*?*?*c").size (), 0u);
}

/* Portable-path retry. */

TEST (PathRetry, CaseInsensitiveLookupOnlyWithTheMode)
{
	ScratchDir dir;
	ASSERT_EQ (mkdir ((dir / "Data").c_str (), 0755), 0);
	write_text (dir / "Data/Config.xml", "x");
	std::string wrong = dir / "data/CONFIG.XML";
	struct stat st;
	{
		// The inner block ends this setting before the next one is made.
		PortabilityMode off (0);
		errno = 0;
		EXPECT_EQ (_wapi_stat (wrong.c_str (), &st), -1);
		EXPECT_EQ (errno, ENOENT);
	}
	{
		PortabilityMode all (ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE);
		EXPECT_EQ (_wapi_stat (wrong.c_str (), &st), 0);
		EXPECT_EQ (_wapi_access (wrong.c_str (), R_OK), 0);
		int fd = _wapi_open (wrong.c_str (), O_RDONLY, 0);
		EXPECT_GE (fd, 0);
		close (fd);
		// A file that cannot be found keeps the first attempt's errno.
		errno = 0;
		EXPECT_EQ (_wapi_open ((dir / "data/missing/x").c_str (), O_RDONLY, 0), -1);
		EXPECT_EQ (errno, ENOENT);
		// Creation goes into the existing directory of another case.
		fd = _wapi_open ((dir / "DATA/new.txt").c_str (), O_WRONLY | O_CREAT, 0644);
		// The file is new, so only its directory part could be corrected; its own name is used as
		// given.
		EXPECT_GE (fd, 0);
		close (fd);
		EXPECT_TRUE (exists (dir / "Data/new.txt"));
		// Both arguments are corrected on their own: the source is found through "data", the
		// destination's directory through "DATA".
		EXPECT_EQ (_wapi_rename ((dir / "data/new.txt").c_str (), (dir / "DATA/renamed.txt").c_str ()), 0);
		EXPECT_TRUE (exists (dir / "Data/renamed.txt"));
		EXPECT_EQ (_wapi_unlink ((dir / "data/RENAMED.TXT").c_str ()), 0);
		EXPECT_FALSE (exists (dir / "Data/renamed.txt"));
		EXPECT_EQ (_wapi_mkdir ((dir / "DATA/Sub").c_str (), 0755), 0);
		// The directory was created as "Sub" inside "Data", so both components of this path need
		// correcting.
		EXPECT_EQ (_wapi_rmdir ((dir / "data/SUB").c_str ()), 0);
	}
}

// The mode read from ORVA_IOMAP, as the runtime's start-up does it.
TEST (PathRetry, EnvironmentSwitchesTheModeOn)
{
	ScratchDir dir;
	write_text (dir / "File.TXT", "x");
	gint saved = __orva_io_portability_helpers;
	// The support code starts the mode at 0, so it is set to UNKNOWN here for the initialiser to
	// work it out from the environment.
	__orva_io_portability_helpers = ORVA_PORTABILITY_UNKNOWN;
	setenv ("ORVA_IOMAP", "all", 1);
	orva_portability_helpers_init ();
	unsetenv ("ORVA_IOMAP");
	EXPECT_EQ (__orva_io_portability_helpers, ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE);
	struct stat st;
	EXPECT_EQ (_wapi_stat ((dir / "file.txt").c_str (), &st), 0);
	// Restored by hand because no PortabilityMode object is used; the checks above are EXPECT and
	// not ASSERT, so this line is reached even if they fail.
	__orva_io_portability_helpers = saved;
}

TEST (PathRetry, OnlyTheListedErrorsAreRetried)
{
	ScratchDir dir;
	write_text (dir / "file", "x");
	PortabilityMode all (ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE);
	// utime retries only on ENOENT: a file used as a directory stays ENOTDIR.
	errno = 0;
	// "file" is a regular file, so the path fails with ENOTDIR, and that error must reach the
	// caller unchanged even with the mode on.
	EXPECT_EQ (_wapi_utime ((dir / "file/x").c_str (), nullptr), -1);
	EXPECT_EQ (errno, ENOTDIR);
	EXPECT_EQ (_wapi_utime ((dir / "FILE").c_str (), nullptr), 0);
}

// The mode decides what a backslash is. With it off, "C:\dir\file" is one plain name, so the
// directory is "." and the base is the whole string; with drive and case on it splits into "/dir"
// and "file".
TEST (PathRetry, BasenameAndDirname)
{
	struct {
		gint mode;
		const char *path, *dir, *base;
	} cases [] = {
		{ ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE, "C:\\dir\\file", "/dir", "file" },
		{ 0, "C:\\dir\\file", ".", "C:\\dir\\file" },
		{ ORVA_PORTABILITY_CASE, "dir\\file", "dir", "file" },
		{ 0, "/a/b/c", "/a/b", "c" },
	};
	for (auto &c : cases) {
		PortabilityMode mode (c.mode);
		gchar *d = _wapi_dirname (c.path);
		gchar *b = _wapi_basename (c.path);
		EXPECT_STREQ (d, c.dir) << c.path;
		EXPECT_STREQ (b, c.base) << c.path;
		// Both results are newly allocated strings that the caller has to free.
		orvaeg_g_free (d);
		orvaeg_g_free (b);
	}
}

TEST (PathRetry, DirOpenRetriesAndKeepsTheFirstError)
{
	ScratchDir dir;
	ASSERT_EQ (mkdir ((dir / "Sub").c_str (), 0755), 0);
	OrvaegError *error = nullptr;
	{
		PortabilityMode off (0);
		EXPECT_EQ (_wapi_g_dir_open ((dir / "sub").c_str (), 0, &error), nullptr);
		ASSERT_NE (error, nullptr);
		EXPECT_EQ (error->code, ORVAEG_FILE_ERROR_NOENT);
		// Frees the error and sets the pointer back to null, which the second call below needs
		// when it reuses the variable.
		orvaeg_g_clear_error (&error);
	}
	PortabilityMode all (ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE);
	OrvaegDir *d = _wapi_g_dir_open ((dir / "SUB").c_str (), 0, &error);
	EXPECT_NE (d, nullptr);
	// A retry that succeeds must not leave the first attempt's error behind, since callers may
	// take a non-null error for failure.
	EXPECT_EQ (error, nullptr);
	if (d)
		orvaeg_g_dir_close (d);
}

/* Region locks. */

TEST_F (IoTest, LockFileRegions)
{
	std::string path = dir / "locked";
	WapiHandle h = CreateFile (u16 (path).c_str (), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
	        CREATE_NEW, 0, nullptr);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	SetLastError (0);
	// A high half of 0x80000000 is a length of 2^63 bytes, which does not fit a signed 64-bit file
	// offset.
	EXPECT_FALSE (LockFile (h, 0, 0, 10, 0x80000000u));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
	EXPECT_TRUE (LockFile (h, 0, 0, 100, 0));
	// Locks of one process never conflict with each other.
	EXPECT_TRUE (LockFile (h, 0, 0, 100, 0));
	// Beyond 4 GiB.
	EXPECT_TRUE (LockFile (h, 0, 1, 100, 0));
	// Offset high 1 and low 0 is byte 4294967296, so both halves have to be combined for the lock
	// and for its release.
	EXPECT_TRUE (UnlockFile (h, 0, 1, 100, 0));
	EXPECT_TRUE (UnlockFile (h, 0, 0, 100, 0));
	EXPECT_TRUE (CloseHandle (h));

	WapiHandle out = GetStdHandle (STD_OUTPUT_HANDLE);
	SetLastError (0);
	// Standard output is a valid handle but not one whose regions can be locked.
	EXPECT_FALSE (LockFile (out, 0, 0, 1, 0));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	CloseHandle (out);
}
