// Win32 calls on names: attributes, delete, move, copy, replace, directories, the current and
// temporary directories, mounted file systems and calendar fields.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io_test_support.h"

// Runs the file-name calls against real files and checks both the result and the last error. Paths
// go in as 16-bit strings through u16; from16 turns results back by keeping the low byte of each
// unit up to the terminator, which loses nothing for the ASCII names compared here. SetLastError
// (0) precedes many calls so that a code left by an earlier call cannot satisfy the check. Plain
// POSIX calls such as stat, chmod and symlink set the scene and inspect the outcome. Cases that
// change process-wide state, such as the working directory, restore it or stay the single user of
// it.
static std::string
from16 (const gunichar2 *s)
{
	std::string out;
	for (; *s; s++)
		out.push_back ((char) *s);
	return out;
}

TEST_F (IoTest, FileAttributes)
{
	write_text (dir / "plain", "x");
	write_text (dir / ".profile", "x");
	// The link's target is never created, so following it fails while the link itself exists; the
	// table expects the reparse bit instead of a not-found error.
	ASSERT_EQ (symlink ((dir / "nowhere").c_str (), (dir / "dangling").c_str ()), 0);
	ASSERT_EQ (mkdir ((dir / "sub").c_str (), 0755), 0);
	struct {
		std::string name;
		guint32 attrs;
		guint32 error;
	} cases [] = {
		{ "plain", FILE_ATTRIBUTE_NORMAL, 0 },
		{ ".profile", FILE_ATTRIBUTE_HIDDEN, 0 },
		{ "dangling", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT, 0 },
		{ "sub", FILE_ATTRIBUTE_DIRECTORY, 0 },
		{ "missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND },
		{ "nodir/missing", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND },
	};
	// Successful rows expect error 0, so the reset inside the loop matters: without it the code
	// from one row would leak into the next.
	for (auto &c : cases) {
		SetLastError (0);
		EXPECT_EQ (GetFileAttributes (u16 (dir / c.name).c_str ()), c.attrs) << c.name;
		EXPECT_EQ (GetLastError (), c.error) << c.name;
	}
	SetLastError (0);
	EXPECT_EQ (GetFileAttributes (nullptr), INVALID_FILE_ATTRIBUTES);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_NAME);

	// Read-only and hidden, from a status that nobody may write (independent of who runs this).
	struct stat st = {};
	st.st_mode = S_IFREG | 0444;
	st.st_uid = geteuid () + 1;
	st.st_gid = getegid () + 1;
	// Neither path exists, so the expected bits can only come from the status passed in and from
	// the leading dot of the last component. Mode 0444 has no write bit for any class, hence
	// read-only.
	EXPECT_EQ (_wapi_stat_to_file_attributes ("/nonexistent-dir/.hidden", &st, nullptr),
	        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
	// The socket has write bits for everyone and no leading dot, so no special bit applies and the
	// result falls back to NORMAL.
	st.st_mode = S_IFSOCK | 0666;
	EXPECT_EQ (_wapi_stat_to_file_attributes ("/nonexistent-dir/sock", &st, nullptr), FILE_ATTRIBUTE_NORMAL);

	WapiFileAttributesData data;
	write_text (dir / "sized", std::string (1234, 'z'));
	// The information level must be 0; level 1 is refused further down with
	// ERROR_INVALID_PARAMETER.
	ASSERT_TRUE (GetFileAttributesEx (u16 (dir / "sized").c_str (), 0, &data));
	EXPECT_EQ (data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
	EXPECT_EQ (data.nFileSizeLow, 1234u);
	EXPECT_EQ (data.nFileSizeHigh, 0u);
	ASSERT_TRUE (GetFileAttributesEx (u16 (dir / "sub").c_str (), 0, &data));
	// A directory reports size 0, whatever st_size the file system gives for it.
	EXPECT_EQ (data.nFileSizeLow, 0u);
	SetLastError (0);
	EXPECT_FALSE (GetFileAttributesEx (u16 (dir / "sized").c_str (), 1, &data));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
}

// Walks one file through three attribute changes, each starting from the mode the previous one
// left, so the order of the steps is part of the test: 0644, 0755, 0555, 0755.
TEST_F (IoTest, SetFileAttributesChainsModeChanges)
{
	std::string path = dir / "script";
	write_text (path, "x");
	ASSERT_EQ (chmod (path.c_str (), 0644), 0);
	struct stat st;
	// Executable adds the x bits to the current mode and keeps the rest: 0644 | 0111 = 0755.
	EXPECT_TRUE (SetFileAttributes (u16 (path).c_str (), FILE_ATTRIBUTE_ORVA_EXECUTABLE));
	ASSERT_EQ (stat (path.c_str (), &st), 0);
	EXPECT_EQ (st.st_mode & 0777, 0755u);
	// Read-only and executable together: the second step keeps the first.
	EXPECT_TRUE (SetFileAttributes (u16 (path).c_str (), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ORVA_EXECUTABLE));
	ASSERT_EQ (stat (path.c_str (), &st), 0);
	// Read-only clears all write bits and executable keeps the x bits: 0755 & ~0222 = 0555. A
	// second step working from a stale mode would bring the owner's write bit back.
	EXPECT_EQ (st.st_mode & 0777, 0555u);
	EXPECT_TRUE (SetFileAttributes (u16 (path).c_str (), FILE_ATTRIBUTE_NORMAL));
	ASSERT_EQ (stat (path.c_str (), &st), 0);
	// Clearing read-only gives write permission back to the owner alone, 0555 | 0200 = 0755, and
	// NORMAL does not take the x bits away.
	EXPECT_EQ (st.st_mode & 0777, 0755u);
	SetLastError (0);
	EXPECT_FALSE (SetFileAttributes (u16 (dir / "missing").c_str (), FILE_ATTRIBUTE_NORMAL));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
	// No reset is needed before this call: the last error is still ERROR_FILE_NOT_FOUND, so the
	// expected code has to be newly set.
	EXPECT_FALSE (SetFileAttributes (nullptr, 0));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_NAME);
}

// Deletes a file once, then again, to separate two failures: a missing last component gives
// ERROR_FILE_NOT_FOUND, a missing parent directory gives ERROR_PATH_NOT_FOUND.
TEST_F (IoTest, DeleteFile)
{
	write_text (dir / "doomed", "x");
	EXPECT_TRUE (DeleteFile (u16 (dir / "doomed").c_str ()));
	EXPECT_FALSE (exists (dir / "doomed"));
	SetLastError (0);
	EXPECT_FALSE (DeleteFile (u16 (dir / "doomed").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
	EXPECT_FALSE (DeleteFile (u16 (dir / "no/doomed").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_PATH_NOT_FOUND);
}

// Covers the plain rules of a move within one directory: an existing destination is refused and
// keeps its contents, a free name takes over the file, and a missing or null source fails with its
// own code.
TEST_F (IoTest, MoveFile)
{
	write_text (dir / "a", "A");
	write_text (dir / "b", "B");
	SetLastError (0);
	EXPECT_FALSE (MoveFile (u16 (dir / "a").c_str (), u16 (dir / "b").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ALREADY_EXISTS);
	EXPECT_EQ (read_text (dir / "b"), "B");

	EXPECT_TRUE (MoveFile (u16 (dir / "a").c_str (), u16 (dir / "c").c_str ()));
	EXPECT_FALSE (exists (dir / "a"));
	EXPECT_EQ (read_text (dir / "c"), "A");

	// The same file under another name goes on.
	ASSERT_EQ (link ((dir / "c").c_str (), (dir / "c-link").c_str ()), 0);
	// Both names are hard links to one inode, so this existing destination does not count as a
	// conflict. Whether the old name is still there afterwards is left unchecked.
	EXPECT_TRUE (MoveFile (u16 (dir / "c").c_str (), u16 (dir / "c-link").c_str ()));

	SetLastError (0);
	EXPECT_FALSE (MoveFile (u16 (dir / "missing").c_str (), u16 (dir / "d").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
	EXPECT_FALSE (MoveFile (nullptr, u16 (dir / "d").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_NAME);
}

// Tests the no-replace guarantee at two levels: first the rename helper alone, then MoveFile with
// a destination that a link-following check cannot see.
TEST_F (IoTest, MoveFileNeverReplacesADestination)
{
	write_text (dir / "src", "S");
	write_text (dir / "dst", "D");
	// The existence check is passed by the no-replace rename itself.
	errno = 0;
	// The helper is called directly, so the refusal has to come from the rename and show up as
	// EEXIST in errno, with both files untouched.
	EXPECT_EQ (_wapi_rename_noreplace ((dir / "src").c_str (), (dir / "dst").c_str ()), -1);
	EXPECT_EQ (errno, EEXIST);
	EXPECT_EQ (read_text (dir / "dst"), "D");
	EXPECT_EQ (_wapi_rename_noreplace ((dir / "src").c_str (), (dir / "new").c_str ()), 0);
	EXPECT_EQ (read_text (dir / "new"), "S");

	// Through MoveFile itself: a symbolic link to nothing is invisible to an existence check
	// that follows links, so only the no-replace rename keeps it.
	ASSERT_EQ (symlink ((dir / "nowhere").c_str (), (dir / "dangling").c_str ()), 0);
	SetLastError (0);
	EXPECT_FALSE (MoveFile (u16 (dir / "new").c_str (), u16 (dir / "dangling").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ALREADY_EXISTS);
	struct stat st;
	// lstat looks at the link itself; stat would follow it to the missing target and fail even if
	// the link had survived.
	ASSERT_EQ (lstat ((dir / "dangling").c_str (), &st), 0);
	EXPECT_TRUE (S_ISLNK (st.st_mode));
	EXPECT_EQ (read_text (dir / "new"), "S");
}

// An open handle that does not share deletion blocks a move of its file, and one that does share
// it lets the move through while the handle is still open.
TEST_F (IoTest, MoveFileHonoursShareDelete)
{
	std::string path = dir / "held";
	write_text (path, "x");
	WapiHandle h = CreateFile (u16 (path).c_str (), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	SetLastError (0);
	EXPECT_FALSE (MoveFile (u16 (path).c_str (), u16 (dir / "moved").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_SHARING_VIOLATION);
	// The first handle has to be closed before the second attempt, or its narrower sharing would
	// still stand in the way.
	EXPECT_TRUE (CloseHandle (h));

	// 7 is the sum of the Win32 sharing bits: read 1, write 2 and delete 4.
	h = CreateFile (u16 (path).c_str (), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr);
	EXPECT_TRUE (MoveFile (u16 (path).c_str (), u16 (dir / "moved").c_str ()));
	// The handle is closed after its file has changed name, and the share record must still be
	// released: the fixture's TearDown compares the record count with the one taken in SetUp.
	EXPECT_TRUE (CloseHandle (h));
}

// A rename cannot cross devices, so a regular file has to arrive by copying and then vanish from
// the source, while a directory is refused with ERROR_NOT_SAME_DEVICE. The test needs /dev/shm on
// a different device from the scratch directory and is skipped otherwise.
TEST_F (IoTest, MoveFileAcrossVolumes)
{
	struct stat shm, tmp;
	if (stat ("/dev/shm", &shm) != 0 || stat (dir.path.c_str (), &tmp) != 0 || shm.st_dev == tmp.st_dev)
		GTEST_SKIP () << "no second volume";
	// mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
	char tmpl [] = "/dev/shm/orva-io-XXXXXX";
	ASSERT_NE (mkdtemp (tmpl), nullptr);
	std::string other = tmpl;
	write_text (other + "/file", "far");
	ASSERT_EQ (mkdir ((other + "/dir").c_str (), 0755), 0);

	EXPECT_TRUE (MoveFile (u16 (other + "/file").c_str (), u16 (dir / "file").c_str ()));
	EXPECT_EQ (read_text (dir / "file"), "far");
	EXPECT_FALSE (exists (other + "/file"));
	SetLastError (0);
	EXPECT_FALSE (MoveFile (u16 (other + "/dir").c_str (), u16 (dir / "dir").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_NOT_SAME_DEVICE);
	// The scratch directory's clean-up does not reach /dev/shm, so this part is removed by hand,
	// inner directory first. Both are empty by now because the file has moved away.
	rmdir ((other + "/dir").c_str ());
	rmdir (other.c_str ());
}

// Follows a copy to a new name, to an existing name with and without permission to overwrite, and
// onto the source itself.
TEST_F (IoTest, CopyFile)
{
	// 200000 bytes take at least four rounds of any copy loop whose buffer is 64 KiB or less, so a
	// loop that stops early shows up in the comparison.
	std::string big (200000, 'q');
	write_text (dir / "src", big);
	// 0640 differs from the 0644 that a new file usually gets under umask 022, so a match on the
	// copy shows that the mode was carried over.
	ASSERT_EQ (chmod ((dir / "src").c_str (), 0640), 0);
	EXPECT_TRUE (CopyFile (u16 (dir / "src").c_str (), u16 (dir / "copy").c_str (), TRUE));
	EXPECT_EQ (read_text (dir / "copy"), big);
	struct stat s1, s2;
	ASSERT_EQ (stat ((dir / "src").c_str (), &s1), 0);
	ASSERT_EQ (stat ((dir / "copy").c_str (), &s2), 0);
	EXPECT_EQ (s2.st_mode & 0777, 0640u);
	EXPECT_EQ (s2.st_mtime, s1.st_mtime);

	SetLastError (0);
	// With TRUE as the last argument an existing destination is an error, and the code is
	// ERROR_FILE_EXISTS, not the ERROR_ALREADY_EXISTS that MoveFile reports.
	EXPECT_FALSE (CopyFile (u16 (dir / "src").c_str (), u16 (dir / "copy").c_str (), TRUE));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_EXISTS);

	write_text (dir / "other", "short");
	ASSERT_EQ (chmod ((dir / "other").c_str (), 0600), 0);
	SetLastError (0);
	EXPECT_TRUE (CopyFile (u16 (dir / "src").c_str (), u16 (dir / "other").c_str (), FALSE));
	// An overwriting copy succeeds and still sets the last error, so callers must go by the return
	// value and not by a non-zero code.
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ALREADY_EXISTS);
	EXPECT_EQ (read_text (dir / "other"), big);
	ASSERT_EQ (stat ((dir / "other").c_str (), &s2), 0);
	// An overwritten file takes the new contents but keeps its own mode: 0600 stays, although the
	// source has 0640.
	EXPECT_EQ (s2.st_mode & 0777, 0600u);

	// Onto itself, also under another name: refused, the source intact.
	ASSERT_EQ (link ((dir / "src").c_str (), (dir / "alias").c_str ()), 0);
	// The alias is a second link to the same inode, so comparing path strings would miss it.
	// Opening such a destination with truncation would empty the source before a byte was read.
	for (const char *target : { "src", "alias" }) {
		SetLastError (0);
		EXPECT_FALSE (CopyFile (u16 (dir / "src").c_str (), u16 (dir / target).c_str (), FALSE)) << target;
		EXPECT_EQ (GetLastError (), (guint32) ERROR_SHARING_VIOLATION) << target;
		EXPECT_EQ (read_text (dir / "src"), big);
	}
	SetLastError (0);
	EXPECT_FALSE (CopyFile (u16 (dir / "missing").c_str (), u16 (dir / "x").c_str (), FALSE));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
}

// A successful replacement shifts three names: the target's contents go to the backup, the
// replacement's go to the target, and the replacement's name disappears.
TEST_F (IoTest, ReplaceFile)
{
	write_text (dir / "target", "old");
	write_text (dir / "replacement", "new");
	EXPECT_TRUE (ReplaceFile (u16 (dir / "target").c_str (), u16 (dir / "replacement").c_str (),
	        u16 (dir / "backup").c_str (), 0, nullptr, nullptr));
	EXPECT_EQ (read_text (dir / "target"), "new");
	EXPECT_EQ (read_text (dir / "backup"), "old");
	EXPECT_FALSE (exists (dir / "replacement"));

	// A missing replacement leaves the replaced file (and an old backup) as they were.
	SetLastError (0);
	EXPECT_FALSE (ReplaceFile (u16 (dir / "target").c_str (), u16 (dir / "absent").c_str (), nullptr, 0, nullptr,
	        nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
	EXPECT_EQ (read_text (dir / "target"), "new");
	SetLastError (0);
	// Here a backup from the first call exists. Moving the target aside before noticing that the
	// replacement is missing would overwrite "old" with "new", which the two reads below rule out.
	EXPECT_FALSE (ReplaceFile (u16 (dir / "target").c_str (), u16 (dir / "absent").c_str (),
	        u16 (dir / "backup").c_str (), 0, nullptr, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
	EXPECT_EQ (read_text (dir / "target"), "new");
	EXPECT_EQ (read_text (dir / "backup"), "old");
}

// Creation makes one level only and refuses an existing name; removal requires an empty directory.
TEST_F (IoTest, Directories)
{
	std::string sub = dir / "made";
	EXPECT_TRUE (CreateDirectory (u16 (sub).c_str (), nullptr));
	SetLastError (0);
	EXPECT_FALSE (CreateDirectory (u16 (sub).c_str (), nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_EXISTS);
	// The parent "a" does not exist and is not created on the way.
	EXPECT_FALSE (CreateDirectory (u16 (dir / "a/b").c_str (), nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_PATH_NOT_FOUND);
	write_text (sub + "/f", "");
	EXPECT_FALSE (RemoveDirectory (u16 (sub).c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_DIR_NOT_EMPTY);
	unlink ((sub + "/f").c_str ());
	EXPECT_TRUE (RemoveDirectory (u16 (sub).c_str ()));
	EXPECT_FALSE (exists (sub));
}

// The working directory belongs to the whole process, so it is saved first and restored last.
// Otherwise later tests would run inside a scratch directory that has been deleted.
TEST_F (IoTest, CurrentDirectory)
{
	char saved [4096];
	ASSERT_NE (getcwd (saved, sizeof saved), nullptr);
	EXPECT_TRUE (SetCurrentDirectory (u16 (dir.path).c_str ()));
	gunichar2 buf [512];
	guint32 n = GetCurrentDirectory (512, buf);
	// The count includes the terminator even on success: a path of 19 characters gives 20.
	EXPECT_EQ (n, dir.path.size () + 1);
	EXPECT_EQ (from16 (buf), dir.path);
	// Too small: the units needed, terminator included.
	gunichar2 small [4];
	EXPECT_EQ (GetCurrentDirectory (4, small), dir.path.size () + 1);
	EXPECT_EQ (GetCurrentDirectory (0, nullptr), dir.path.size () + 1);
	SetLastError (0);
	EXPECT_FALSE (SetCurrentDirectory (u16 (dir / "missing").c_str ()));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
	EXPECT_EQ (chdir (saved), 0);
}

// Checks that a slash is appended to the directory and that the two return values count
// differently: without the terminator on success, with it when the buffer is too small.
TEST (FileSystem, TempPath)
{
	// The temporary directory is read once per process, so this is the only test that sets it.
	setenv ("TMPDIR", "/var/tmp", 1);
	gunichar2 buf [64];
	// "/var/tmp" has 8 characters and the added slash makes 9; the terminator is not counted.
	EXPECT_EQ (GetTempPath (64, buf), 9u);
	EXPECT_EQ (from16 (buf), "/var/tmp/");
	gunichar2 small [9] = { '#', '#' };
	// Nine characters plus the terminator need 10 units, so a buffer of 9 is one short. The '#'
	// marks show that nothing was written to it.
	EXPECT_EQ (GetTempPath (9, small), 10u);
	EXPECT_EQ (small [0], '#');
}

TEST (FileSystem, MountsAndDrives)
{
	gunichar2 probe [1];
	// A call with size 0 asks for the size needed, which is then used to allocate the real buffer.
	gint32 needed = GetLogicalDriveStrings (0, probe);
	// The shortest possible list is one root, its terminator and the closing terminator: '/', 0,
	// 0, which makes 3 units.
	ASSERT_GT (needed, 2);
	std::vector<gunichar2> buf (needed);
	EXPECT_EQ (GetLogicalDriveStrings (needed, buf.data ()), needed);
	EXPECT_EQ (buf [needed - 1], 0);
	EXPECT_EQ (buf [0], '/');
	// A buffer one unit short gets the same answer.
	std::vector<gunichar2> shorter (needed - 1);
	EXPECT_EQ (GetLogicalDriveStrings (needed - 1, shorter.data ()), needed);

	EXPECT_EQ (GetDriveType (u16 ("/proc").c_str ()), DRIVE_RAMDISK);
	EXPECT_EQ (GetDriveType (u16 ("/nonexistent-volume/").c_str ()), DRIVE_UNKNOWN);
	struct stat st;
	if (stat ("/dev/shm", &st) == 0) {
		EXPECT_EQ (GetDriveType (u16 ("/dev/shm/").c_str ()), DRIVE_RAMDISK);
		gunichar2 fs [16];
		EXPECT_TRUE (GetVolumeInformation (u16 ("/dev/shm").c_str (), nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
		EXPECT_EQ (from16 (fs), "tmpfs");
		// "tmpfs" needs 6 units with its terminator, so 5 must fail rather than return a cut name.
		EXPECT_FALSE (GetVolumeInformation (u16 ("/dev/shm").c_str (), nullptr, 0, nullptr, nullptr, nullptr, fs, 5));
	}
	// A null buffer with a non-zero size is refused, whereas the null name and number arguments in
	// the calls above are accepted.
	EXPECT_FALSE (GetVolumeInformation (u16 ("/").c_str (), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 16));

	guint64 avail = 0, total = 0, free_bytes = 0;
	// A null path is accepted here, and all three totals come from one call, so they can be
	// compared with each other.
	EXPECT_TRUE (GetDiskFreeSpaceEx (nullptr, &avail, &total, &free_bytes));
	EXPECT_GT (total, 0u);
	EXPECT_LE (avail, total);
	EXPECT_LE (free_bytes, total);
	SetLastError (0);
	EXPECT_FALSE (GetDiskFreeSpaceEx (u16 ("/nonexistent-volume").c_str (), &avail, nullptr, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
}

// Converts 100-nanosecond ticks since 1601-01-01 to calendar fields. The constant
// 116444736000000000 is the distance to 1970-01-01, 11644473600 seconds times 10000000, so the
// later rows can be written as Unix seconds.
TEST (FileSystem, FileTimeToSystemTime)
{
	// The third field is the day of the week, counted from Sunday = 1: the Tuesday below is 3, the
	// Friday 6, and 1970-01-01, a Thursday, 5.
	struct {
		guint64 ticks;
		WapiSystemTime expected;
	} cases [] = {
		{ 0, { 1601, 1, 2, 1, 0, 0, 0, 0 } },
		{ 116444736000000000ull, { 1970, 1, 5, 1, 0, 0, 0, 0 } },
		// 2000-02-29 12:34:56.789, a Tuesday.
		{ (951827696ull * 10000000ull + 7890000ull) + 116444736000000000ull, { 2000, 2, 3, 29, 12, 34, 56, 789 } },
		// 2100-12-31 (2100 is not a leap year), a Friday.
		{ (4133894400ull * 10000000ull) + 116444736000000000ull, { 2100, 12, 6, 31, 0, 0, 0, 0 } },
	};
	for (auto &c : cases) {
		// The 64-bit count is split into halves, low one first: 116444736000000000 is
		// 0x019DB1DED53E8000, giving 0xD53E8000 and 0x019DB1DE.
		WapiFileTime ft = { (guint32) c.ticks, (guint32) (c.ticks >> 32) };
		WapiSystemTime st;
		ASSERT_TRUE (FileTimeToSystemTime (&ft, &st)) << c.ticks;
		// One memcmp covers all eight fields; this works only while the structure has no padding.
		EXPECT_EQ (memcmp (&st, &c.expected, sizeof st), 0)
		        << c.ticks << ": " << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek << " "
		        << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
	}
	// The top bit of the high half makes the count negative as a signed 64-bit number, and such
	// times are refused.
	WapiFileTime negative = { 0, 0x80000000u };
	WapiSystemTime st;
	SetLastError (0);
	EXPECT_FALSE (FileTimeToSystemTime (&negative, &st));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
}
