// Directory listings, searches, opening, seeking, lengths, times and path characters through the
// file-system internal calls, in a temporary directory.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io-layer/wapi-io.h"
#include "io-layer/wapi-thread-handle-services.h"
#include "io-layer/wapi.h"
#include "metadata/native/file-io.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
// C linkage leaves parameter types out of the symbol names, so the linker will not notice a
// prototype here that differs from the definition. Change both sides together.
OrvaArray *ves_icall_System_IO_OrvaIO_GetFileSystemEntries (OrvaString *, OrvaString *, gint32, gint32, gint32 *);
OrvaString *ves_icall_System_IO_OrvaIO_FindFirst (OrvaString *, OrvaString *, gint32 *, gint32 *, gpointer *);
OrvaString *ves_icall_System_IO_OrvaIO_FindNext (gpointer, gint32 *, gint32 *);
gint32 ves_icall_System_IO_OrvaIO_FindClose (gpointer);
gpointer ves_icall_System_IO_OrvaIO_Open (OrvaString *, gint32, gint32, gint32, gint32, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_Close (gpointer, gint32 *);
gint32 ves_icall_System_IO_OrvaIO_Write (gpointer, OrvaArray *, gint32, gint32, gint32 *);
gint64 ves_icall_System_IO_OrvaIO_Seek (gpointer, gint64, gint32, gint32 *);
gint64 ves_icall_System_IO_OrvaIO_GetLength (gpointer, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_SetLength (gpointer, gint64, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_SetFileTime (gpointer, gint64, gint64, gint64, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_GetFileStat (OrvaString *, OrvaIOStat *, gint32 *);
gint32 ves_icall_System_IO_OrvaIO_GetFileAttributes (OrvaString *, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_CreateDirectory (OrvaString *, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_RemoveDirectory (OrvaString *, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_DeleteFile (OrvaString *, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_MoveFile (OrvaString *, OrvaString *, gint32 *);
OrvaBoolean ves_icall_System_IO_OrvaIO_CopyFile (OrvaString *, OrvaString *, OrvaBoolean, gint32 *);
OrvaArray *ves_icall_System_IO_OrvaIO_get_InvalidPathChars (void);
gunichar2 ves_icall_System_IO_OrvaIO_get_DirectorySeparatorChar (void);
gunichar2 ves_icall_System_IO_OrvaIO_get_PathSeparator (void);
OrvaString *ves_icall_System_IO_OrvaIO_GetCurrentDirectory (gint32 *);
gint32 ves_icall_System_IO_OrvaIO_GetTempPath (OrvaString **);
}

namespace {

using icall_doubles::string_from;
using icall_doubles::utf8;

// FileMode, FileAccess and FileShare values of the class library.
enum {
	// Unscoped enumerators convert to gint32 implicitly, so they go straight into the mode and
	// access parameters of Open.
	CreateNew = 1,
	Create = 2,
	Open = 3,
	OpenOrCreate = 4,
	Truncate = 5,
	Append = 6
};
enum {
	Read = 1,
	Write = 2,
	ReadWrite = 3
};
// One bit in the attribute word. The tests mask with it, and the listing test passes it as a
// filter.
const gint32 attributes_directory = 0x10;

// Gives each test its own thread handle and a fresh directory, so files made by one test cannot
// show up in another's listings.
struct IcallFiles : testing::Test {
	WapiHandle self = nullptr;
	// Holds the path without a trailing slash; at () and the search patterns add the separator
	// themselves.
	std::string dir;

	void SetUp () override
	{
		// The io layer is initialised before the thread handle is made from it.
		wapi_init ();
		self = wapi_create_thread_handle ();
		// mkdtemp overwrites the X characters in place, so this has to be a writable array and not
		// a pointer to a literal.
		char tmpl [] = "/tmp/orva-fileio-XXXXXX";
		ASSERT_NE (mkdtemp (tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown () override
	{
		// Removal lists the directory through an internal call, so it runs before the thread
		// handle is marked exited and closed.
		remove_tree (dir);
		wapi_thread_handle_set_exited (self, 0);
		CloseHandle (self);
	}
	static void remove_tree (const std::string &path)
	{
		// The directories these tests make are one level deep.
		gint32 error;
		// The two zeros switch the attribute filter off, so files and directories both come back.
		// The entries are full paths and need no prefix before unlink.
		OrvaArray *entries = ves_icall_System_IO_OrvaIO_GetFileSystemEntries (
		        string_from (path.c_str ()), string_from ((path + "/*").c_str ()), 0, 0, &error);
		// A failed listing returns null, and the loop then does nothing.
		for (gsize i = 0; entries && i < entries->max_length; ++i) {
			std::string p = utf8 (((OrvaString **) entries->vector) [i]);
			// unlink refuses a directory, so a failure here falls through to rmdir, which in turn
			// removes only an empty one.
			if (unlink (p.c_str ()) != 0)
				rmdir (p.c_str ());
		}
		// Succeeds only once the loop has emptied the directory.
		rmdir (path.c_str ());
	}
	std::string at (const char *name) const { return dir + "/" + name; }
	// Mode "w" truncates a file that already exists. fputs adds no newline, so "12345" gives a
	// file of exactly 5 bytes. The assertion returns from this helper only, not from the calling
	// test.
	void make_file (const char *name, const char *content = "")
	{
		FILE *f = fopen (at (name).c_str (), "w");
		ASSERT_NE (f, nullptr);
		fputs (content, f);
		fclose (f);
	}
};

// Copies the managed strings out as UTF-8. Null and empty arrays both give an empty vector, so a
// caller that must tell failure from no entries has to look at the error or the array.
std::vector<std::string>
strings (OrvaArray *a)
{
	std::vector<std::string> r;
	for (gsize i = 0; a && i < a->max_length; ++i)
		r.push_back (utf8 (((OrvaString **) a->vector) [i]));
	return r;
}

// The pattern is appended to the path, so the search always looks inside the directory named by
// the first argument.
OrvaArray *
list (const std::string &path, gint32 *error, const char *pattern = "/*")
{
	return ves_icall_System_IO_OrvaIO_GetFileSystemEntries (string_from (path.c_str ()),
	        string_from ((path + pattern).c_str ()), 0, 0, error);
}

TEST_F (IcallFiles, ListingEmptyPlainAndMissingPaths)
{
	NEED_CORLIB ();
	// Starting from -1 means a call that never writes the error fails the check for 0.
	gint32 error = -1;
	OrvaArray *empty = list (dir, &error);
	// An empty directory gives an array of length zero; null is kept for failure.
	ASSERT_NE (empty, nullptr);
	EXPECT_EQ (empty->max_length, 0u);
	EXPECT_EQ (error, 0);

	make_file ("plain");
	error = -1;
	EXPECT_EQ (list (at ("plain"), &error), nullptr);
	EXPECT_EQ (error, 123);
	error = -1;
	EXPECT_EQ (list (at ("missing"), &error), nullptr);
	EXPECT_EQ (error, 2);
}

TEST_F (IcallFiles, LargeListingIsCompleteWithoutDotEntries)
{
	NEED_CORLIB ();
	const int n = 3000;
	for (int i = 0; i < n; i++)
		make_file (("f" + std::to_string (i)).c_str ());
	gint32 error = -1;
	std::vector<std::string> names = strings (list (dir, &error));
	EXPECT_EQ (error, 0);
	// The exact count together with the duplicate check below shows that 3000 distinct entries
	// came back, none skipped or repeated.
	ASSERT_EQ (names.size (), (size_t) n);
	// adjacent_find compares neighbours only, so duplicates must be brought together first.
	std::sort (names.begin (), names.end ());
	EXPECT_TRUE (std::adjacent_find (names.begin (), names.end ()) == names.end ());
	for (const std::string &p : names) {
		// The compared prefix is the directory plus two characters, the slash and the "f".
		ASSERT_EQ (p.compare (0, dir.size () + 2, dir + "/f"), 0) << p;
		std::string base = p.substr (dir.size () + 1);
		EXPECT_NE (base, ".");
		EXPECT_NE (base, "..");
	}

	// The attribute filter: only directories.
	ASSERT_TRUE (ves_icall_System_IO_OrvaIO_CreateDirectory (string_from (at ("sub").c_str ()), &error));
	// With the directory bit passed in both filter arguments, the 3000 plain files drop out and
	// only "sub" remains.
	OrvaArray *dirs = ves_icall_System_IO_OrvaIO_GetFileSystemEntries (
	        string_from (dir.c_str ()), string_from ((dir + "/*").c_str ()), attributes_directory, attributes_directory, &error);
	EXPECT_EQ (strings (dirs), std::vector<std::string>{ at ("sub") });
}

TEST_F (IcallFiles, SearchesStepThroughMatchesAndReportNoMatchAsNoError)
{
	NEED_CORLIB ();
	gint32 attrs = 0, error = -1;
	// A non-null start value shows that FindFirst itself clears the handle when nothing matches.
	gpointer handle = (gpointer) 1;
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_FindFirst (string_from (dir.c_str ()), string_from ((dir + "/*.none").c_str ()),
	                   &attrs, &error, &handle),
	        nullptr);
	EXPECT_EQ (error, 0);
	EXPECT_EQ (handle, nullptr);

	make_file ("a.txt");
	make_file ("b.txt");
	make_file ("c.dat");
	std::vector<std::string> found;
	OrvaString *s = ves_icall_System_IO_OrvaIO_FindFirst (string_from (dir.c_str ()), string_from ((dir + "/*.txt").c_str ()),
	        &attrs, &error, &handle);
	ASSERT_NE (handle, nullptr);
	// Null ends the search. The error is checked after the loop because only its value separates a
	// normal end from a failure.
	while (s) {
		found.push_back (utf8 (s));
		s = ves_icall_System_IO_OrvaIO_FindNext (handle, &attrs, &error);
	}
	EXPECT_EQ (error, 0);
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_FindClose (handle), 0);
	// Directory order is not fixed, so sort before comparing.
	std::sort (found.begin (), found.end ());
	EXPECT_EQ (found, (std::vector<std::string>{ at ("a.txt"), at ("b.txt") }));
}

TEST_F (IcallFiles, OpenModesDirectoriesAndAppend)
{
	NEED_CORLIB ();
	gint32 error = -1;
	// A directory opens (backup semantics).
	gpointer h = ves_icall_System_IO_OrvaIO_Open (string_from (dir.c_str ()), Open, Read, 1, 0, &error);
	// A failed open yields INVALID_HANDLE_VALUE, which is not null, so a null test would miss it.
	EXPECT_NE (h, INVALID_HANDLE_VALUE);
	EXPECT_EQ (error, 0);
	if (h != INVALID_HANDLE_VALUE)
		ves_icall_System_IO_OrvaIO_Close (h, &error);

	// Append creates a missing file and opens an existing one.
	h = ves_icall_System_IO_OrvaIO_Open (string_from (at ("log").c_str ()), Append, Write, 0, 0, &error);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	ves_icall_System_IO_OrvaIO_Close (h, &error);
	struct stat st;
	// Asks the system directly, showing that opening alone created the file, with nothing written.
	EXPECT_EQ (stat (at ("log").c_str (), &st), 0);
	make_file ("existing", "12345");
	h = ves_icall_System_IO_OrvaIO_Open (string_from (at ("existing").c_str ()), Append, Write, 0, 0, &error);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	// The length is still 5, so Append kept the old content and did not truncate it.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_GetLength (h, &error), 5);
	ves_icall_System_IO_OrvaIO_Close (h, &error);

	// A missing file with Open fails with "file not found"; CreateNew refuses an existing one.
	h = ves_icall_System_IO_OrvaIO_Open (string_from (at ("missing").c_str ()), Open, Read, 1, 0, &error);
	EXPECT_EQ (h, INVALID_HANDLE_VALUE);
	EXPECT_EQ (error, 2);
	h = ves_icall_System_IO_OrvaIO_Open (string_from (at ("existing").c_str ()), CreateNew, Write, 0, 0, &error);
	EXPECT_EQ (h, INVALID_HANDLE_VALUE);
	EXPECT_NE (error, 0);
}

TEST_F (IcallFiles, SeekSetLengthAndTimes)
{
	NEED_CORLIB ();
	make_file ("data", "0123456789");
	gint32 error = -1;
	gpointer h = ves_icall_System_IO_OrvaIO_Open (string_from (at ("data").c_str ()), Open, ReadWrite, 0, 0, &error);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);

	// Seek returns the resulting position. Origin 0 counts from the start, giving 4, and the next
	// call moves on 2 from there to 6.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Seek (h, 4, 0, &error), 4);
	// An unknown origin seeks from the current position.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Seek (h, 2, 7, &error), 6);
	// Origin 2 counts from the end: 10 bytes minus 1 is 9.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Seek (h, -1, 2, &error), 9);

	// SetLength keeps the position, shorter or longer.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Seek (h, 3, 0, &error), 3);
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_SetLength (h, 5, &error));
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_GetLength (h, &error), 5);
	// Moving by 0 from the current position reads the position without changing it.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Seek (h, 0, 1, &error), 3);
	// This length does not fit in 32 bits; cut to its low half it would read back as 705032704.
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_SetLength (h, 5000000000LL, &error));
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_GetLength (h, &error), 5000000000LL);
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_Seek (h, 0, 1, &error), 3);
	// Back to 5 bytes, the length GetFileStat must report further down.
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_SetLength (h, 5, &error));

	// Only the last-write time changes when the others are -1.
	struct stat before;
	// Taken before the times are set, to give the access time to compare with afterwards.
	ASSERT_EQ (stat (at ("data").c_str (), &before), 0);
	// 2001-09-09 01:46:40 UTC as a file time (100 ns since 1601).
	gint64 when = (1000000000LL + 11644473600LL) * 10000000LL;
	// The last of the three times is the last write. Here it is 12644473600 seconds times
	// 10000000, or 126444736000000000.
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_SetFileTime (h, -1, -1, when, &error));
	ves_icall_System_IO_OrvaIO_Close (h, &error);
	struct stat after;
	ASSERT_EQ (stat (at ("data").c_str (), &after), 0);
	// Converted back to Unix seconds, 12644473600 minus 11644473600 leaves 1000000000.
	EXPECT_EQ (after.st_mtime, 1000000000);
	EXPECT_EQ (after.st_atime, before.st_atime);

	OrvaIOStat st;
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_GetFileStat (string_from (at ("data").c_str ()), &st, &error));
	EXPECT_EQ (st.length, 5);
	EXPECT_EQ (st.last_write_time, when);
	EXPECT_EQ (st.attributes & attributes_directory, 0);
	// Filling the structure with a non-zero pattern proves that the zeros seen after the failed
	// call were written by it.
	memset (&st, 0x55, sizeof st);
	EXPECT_FALSE (ves_icall_System_IO_OrvaIO_GetFileStat (string_from (at ("missing").c_str ()), &st, &error));
	EXPECT_EQ (error, 2);
	EXPECT_EQ (st.length, 0);
	EXPECT_EQ (st.attributes, 0);
}

TEST_F (IcallFiles, FileOperationsRoundTrip)
{
	NEED_CORLIB ();
	gint32 error = -1;
	make_file ("one", "x");
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_CopyFile (string_from (at ("one").c_str ()), string_from (at ("two").c_str ()), FALSE,
	        &error));
	// "two" now exists and overwriting is off, so the same copy fails; the next call passes TRUE
	// and succeeds.
	EXPECT_FALSE (ves_icall_System_IO_OrvaIO_CopyFile (string_from (at ("one").c_str ()), string_from (at ("two").c_str ()),
	        FALSE, &error));
	EXPECT_NE (error, 0);
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_CopyFile (string_from (at ("one").c_str ()), string_from (at ("two").c_str ()), TRUE,
	        &error));
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_MoveFile (string_from (at ("two").c_str ()), string_from (at ("three").c_str ()),
	        &error));
	// The move must leave nothing under the old name. -1 signals failure, and the error gives the
	// reason.
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_GetFileAttributes (string_from (at ("two").c_str ()), &error), -1);
	EXPECT_EQ (error, 2);
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_DeleteFile (string_from (at ("three").c_str ()), &error));
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_CreateDirectory (string_from (at ("d").c_str ()), &error));
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_GetFileAttributes (string_from (at ("d").c_str ()), &error) & attributes_directory,
	        attributes_directory);
	EXPECT_TRUE (ves_icall_System_IO_OrvaIO_RemoveDirectory (string_from (at ("d").c_str ()), &error));
	// The directory is already gone, so a second removal reports "file not found".
	EXPECT_FALSE (ves_icall_System_IO_OrvaIO_RemoveDirectory (string_from (at ("d").c_str ()), &error));
	EXPECT_EQ (error, 2);
}

TEST_F (IcallFiles, PathCharactersAndDirectories)
{
	NEED_CORLIB ();
	OrvaArray *invalid = ves_icall_System_IO_OrvaIO_get_InvalidPathChars ();
	// The length is asserted first because the next line reads element 0. The NUL character is the
	// only one reported as invalid.
	ASSERT_EQ (invalid->max_length, 1u);
	EXPECT_EQ (((gunichar2 *) invalid->vector) [0], 0);
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_get_DirectorySeparatorChar (), '/');
	EXPECT_EQ (ves_icall_System_IO_OrvaIO_get_PathSeparator (), ':');
	gint32 error = -1;
	char cwd [4096];
	ASSERT_NE (getcwd (cwd, sizeof cwd), nullptr);
	EXPECT_EQ (utf8 (ves_icall_System_IO_OrvaIO_GetCurrentDirectory (&error)), cwd);
	OrvaString *temp = nullptr;
	// The string comes back through the pointer, while the return value only has to be positive.
	EXPECT_GT (ves_icall_System_IO_OrvaIO_GetTempPath (&temp), 0);
	EXPECT_NE (temp, nullptr);
}

} // namespace
