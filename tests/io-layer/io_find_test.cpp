// Directory searches through FindFirstFile, FindNextFile and FindClose.
#include <sys/stat.h>
#include <unistd.h>

#include "io_test_support.h"
#include "utils/orva-io-portability.h"

// Runs whole directory searches and compares the names, attributes and errors they give. name_of
// narrows the 16-bit name in the find data to a std::string, and find_all drives one search from
// first entry to close, so most cases reduce to a pattern and an expected list. The list is
// compared without sorting, which makes the order of the results part of what is tested. Cases
// about entries that vanish during a search call the functions step by step instead.
static std::string
name_of (const WapiFindData &fd)
{
	std::string s;
	for (const gunichar2 *p = fd.cFileName; *p; p++)
		s.push_back ((char) *p);
	return s;
}

// All names a search returns, in order; empty with the last error when it fails.
static std::vector<std::string>
find_all (const std::string &pattern, guint32 *error = nullptr)
{
	std::vector<std::string> names;
	WapiFindData fd;
	SetLastError (0);
	WapiHandle h = FindFirstFile (u16 (pattern).c_str (), &fd);
	if (h == INVALID_HANDLE_VALUE) {
		if (error)
			*error = GetLastError ();
		return names;
	}
	// FindFirstFile has already filled in the first entry, so it is recorded before FindNextFile
	// overwrites the structure.
	do
		names.push_back (name_of (fd));
	while (FindNextFile (h, &fd));
	// Read before FindClose, which might change the last error. It tells a normal end of the
	// search from a failure halfway.
	EXPECT_EQ (GetLastError (), (guint32) ERROR_NO_MORE_FILES);
	EXPECT_TRUE (FindClose (h));
	if (error)
		*error = 0;
	return names;
}

using Names = std::vector<std::string>;

TEST_F (IoTest, FindPatternTable)
{
	for (const char *n : { "a.txt", "B.TXT", "c", "c.cs" })
		write_text (dir / n, "");
	// Expected names are in byte order, so "B.TXT" (0x42) precedes "a.txt" (0x61). As in Win32,
	// "*.*" and "c.*" also match the name "c", which has no dot.
	struct {
		const char *pattern;
		gint mode;
		Names expected;
	} cases [] = {
		{ "*.txt", 0, { "a.txt" } },
		{ "*.txt", ORVA_PORTABILITY_CASE, { "B.TXT", "a.txt" } },
		{ "c.*", 0, { "c", "c.cs" } },
		{ "*.*", 0, { "B.TXT", "a.txt", "c", "c.cs" } },
		{ "?", 0, { "c" } },
		{ "*", 0, { "B.TXT", "a.txt", "c", "c.cs" } },
		{ "c", 0, { "c" } },
	};
	for (auto &c : cases) {
		// Lives for one row only; its destructor puts the previous mode back before the next row.
		PortabilityMode mode (c.mode);
		EXPECT_EQ (find_all (dir / c.pattern), c.expected) << c.pattern;
	}
}

TEST_F (IoTest, FindFailures)
{
	// The directory holds one entry, so the failures below come from the pattern or the path and
	// not from an empty directory.
	write_text (dir / "only", "");
	guint32 error = 0;
	EXPECT_TRUE (find_all (dir / "none*", &error).empty ());
	EXPECT_EQ (error, (guint32) ERROR_FILE_NOT_FOUND);
	EXPECT_TRUE (find_all (dir / "missing/*", &error).empty ());
	EXPECT_EQ (error, (guint32) ERROR_PATH_NOT_FOUND);
	WapiFindData fd;
	EXPECT_EQ (FindFirstFile (nullptr, &fd), INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_PATH_NOT_FOUND);
	// "." and ".." are never returned.
	EXPECT_EQ (find_all (dir / ".*"), Names{});
	EXPECT_EQ (find_all (dir / "*"), Names{ "only" });
}

// Changes the directory while a search is open. The entries a to d come back in name order, so it
// is known which one each call should deliver.
TEST_F (IoTest, FindSkipsRemovedEntriesAndReportsStatus)
{
	write_text (dir / "a", "12345");
	write_text (dir / "b", "");
	ASSERT_EQ (mkdir ((dir / "c").c_str (), 0755), 0);
	ASSERT_EQ (symlink ("gone", (dir / "d").c_str ()), 0);
	WapiFindData fd;
	WapiHandle h = FindFirstFile (u16 (dir / "*").c_str (), &fd);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	EXPECT_EQ (name_of (fd), "a");
	EXPECT_EQ (fd.nFileSizeLow, 5u);
	EXPECT_EQ (fd.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
	EXPECT_EQ (fd.cAlternateFileName [0], 0);
	// Removed after the search has begun and before its turn comes; the next call must pass over
	// it instead of failing.
	unlink ((dir / "b").c_str ());
	ASSERT_TRUE (FindNextFile (h, &fd)); // b is skipped
	EXPECT_EQ (name_of (fd), "c");
	EXPECT_EQ (fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
	EXPECT_EQ (fd.nFileSizeLow, 0u);
	ASSERT_TRUE (FindNextFile (h, &fd)); // a dangling link still counts
	EXPECT_EQ (name_of (fd), "d");
	EXPECT_TRUE (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
	SetLastError (0);
	EXPECT_FALSE (FindNextFile (h, &fd));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_NO_MORE_FILES);
	EXPECT_TRUE (FindClose (h));

	// Every remaining entry removed: the search ends with 18.
	h = FindFirstFile (u16 (dir / "*").c_str (), &fd);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	// The new search has already delivered "a", so removing "c" and "d" leaves nothing more to
	// return.
	rmdir ((dir / "c").c_str ());
	unlink ((dir / "d").c_str ());
	SetLastError (0);
	EXPECT_FALSE (FindNextFile (h, &fd));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_NO_MORE_FILES);
	EXPECT_TRUE (FindClose (h));

	// A closed handle, or one of another kind, is refused.
	SetLastError (0);
	// The variable still holds the value of the handle closed above.
	EXPECT_FALSE (FindNextFile (h, &fd));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	EXPECT_FALSE (FindClose (h));
	EXPECT_FALSE (FindClose (nullptr));
	// An event is a valid handle, but not one for a search, so its kind must be checked as well.
	WapiHandle ev = OrvaCreateEvent (nullptr, FALSE, FALSE, nullptr);
	EXPECT_FALSE (FindNextFile (ev, &fd));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	CloseHandle (ev);
}

TEST_F (IoTest, FindWithPortablePaths)
{
	ASSERT_EQ (mkdir ((dir / "Docs").c_str (), 0755), 0);
	write_text (dir / "Docs/Read.Me", "");
	PortabilityMode all (ORVA_PORTABILITY_DRIVE | ORVA_PORTABILITY_CASE);
	// Builds a path such as C:\tmp\orva-io-abc\DOCS\*.me. Finding the file takes all three
	// corrections: dropping the drive, turning the backslashes, and ignoring case in both the
	// directory and the pattern.
	std::string windows = "C:" + dir.path + "\\DOCS\\*.me";
	for (char &ch : windows)
		if (ch == '/')
			ch = '\\';
	EXPECT_EQ (find_all (windows), Names{ "Read.Me" });
}

// A pathological pattern over a large directory completes (the matcher is linear).
TEST_F (IoTest, FindPathologicalPattern)
{
	// No name contains a "b", so the pattern fails on each of the 300 names only after its stars
	// have been tried against a long run of "a".
	std::string base (100, 'a');
	for (int i = 0; i < 300; i++)
		write_text (dir / (base + std::to_string (i)), "");
	guint32 error = 0;
	EXPECT_TRUE (find_all (dir / "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", &error).empty ());
	EXPECT_EQ (error, (guint32) ERROR_FILE_NOT_FOUND);
}
