// File-share records and file, console and pipe handles.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io_test_support.h"

/* File-share records. */

TEST_F (IoTest, ShareRecordsAreKeyedByDeviceAndWholeInode)
{
	guint32 mode = 0, access = 0;
	WapiFileShare *a = nullptr, *b = nullptr, *c = nullptr;
	// The low 32 bits of this number are 7, the inode used for c further down, so the two differ
	// in the high half alone.
	const guint64 inode = 0x100000007ull;
	// FALSE means that no record existed and one was made; TRUE means that an open was already
	// recorded, with its sharing and access passed back.
	EXPECT_FALSE (_wapi_handle_get_or_set_share (5, inode, FILE_SHARE_READ, GENERIC_READ, &mode, &access, &a));
	ASSERT_NE (a, nullptr);
	EXPECT_TRUE (_wapi_handle_get_or_set_share (5, inode, 7, GENERIC_WRITE, &mode, &access, &b));
	EXPECT_EQ (a, b);
	// These are the first opener's values. The second call's 7 and GENERIC_WRITE do not show up
	// here, which lets a caller check its own request against what was there before.
	EXPECT_EQ (mode, FILE_SHARE_READ);
	EXPECT_EQ (access, GENERIC_READ);
	EXPECT_EQ (a->handle_refs, 2u);
	// Same low 32 bits of the inode: same hash, different record.
	EXPECT_FALSE (_wapi_handle_get_or_set_share (5, 7, 7, GENERIC_WRITE, &mode, &access, &c));
	EXPECT_NE (c, a);
	EXPECT_EQ (_wapi_fileshare_count (), shares_before + 2);
	// a and b are the same record with two references, so it takes both releases to free it. c is
	// a record of its own.
	_wapi_release_file_share (b);
	_wapi_release_file_share (a);
	_wapi_release_file_share (c);
	EXPECT_EQ (_wapi_fileshare_count (), shares_before);
	// A later open makes a new record.
	EXPECT_FALSE (_wapi_handle_get_or_set_share (5, inode, 0, GENERIC_READ, &mode, &access, &a));
	_wapi_handle_check_share (a, -1); // the opener (this process) is alive: the record stays
	EXPECT_EQ (_wapi_fileshare_count (), shares_before + 1);
	_wapi_release_file_share (a);
}

TEST_F (IoTest, DumpPrintsEveryLiveRecord)
{
	// The read end of a pipe stands in for a socket, since the dump needs a record of that kind
	// and not a working connection.
	int fds [2];
	ASSERT_EQ (pipe (fds), 0);
	// A socket record: the fixed part of its line and nothing after it.
	ASSERT_EQ (_wapi_handle_new_fd (WAPI_HANDLE_SOCKET, fds [0], nullptr), GINT_TO_POINTER (fds [0]));
	std::string path = dir / "dumped";
	WapiHandle f = CreateFile (u16 (path).c_str (), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
	        nullptr, CREATE_NEW, 0, nullptr);
	ASSERT_NE (f, INVALID_HANDLE_VALUE);

	// Flushed before the capture so that older buffered text stays out of it, and again after the
	// dump so that all of its output gets in.
	fflush (stdout);
	testing::internal::CaptureStdout ();
	_wapi_handle_dump ();
	fflush (stdout);
	std::string out = testing::internal::GetCapturedStdout ();

	char socket_line [64];
	snprintf (socket_line, sizeof socket_line, "%3x [ Socket] Un 1 \n", fds [0]);
	EXPECT_NE (out.find (socket_line), std::string::npos) << out;
	char file_line [512];
	// The letters mirror the open: read and write access give "RW.", and sharing without
	// FILE_SHARE_WRITE gives "R.D" with a dot in the middle. %20s pads short paths on the left,
	// and longer ones are printed whole.
	snprintf (file_line, sizeof file_line, "%3x [   File] Un 1 [%20s] acc: RW., shr: R.D, attrs:     0\n",
	        GPOINTER_TO_INT (f), path.c_str ());
	EXPECT_NE (out.find (file_line), std::string::npos) << out;

	// The collection pass refreshes the time stamp of the file's share record.
	WapiHandleFile *fh;
	ASSERT_TRUE (_wapi_lookup_handle (f, WAPI_HANDLE_FILE, (gpointer *) &fh));
	// Set to 0 so that any refresh by the pass shows, whatever the clock says.
	fh->share_info->timestamp = 0;
	_wapi_handle_update_refs ();
	EXPECT_NE (fh->share_info->timestamp, 0u);

	EXPECT_TRUE (CloseHandle (f));
	_wapi_handle_unref (GINT_TO_POINTER (fds [0]));
	close (fds [0]);
	close (fds [1]);
}

/* Opening files. */

static WapiHandle
open_file (const std::string &path, guint32 access, guint32 share, guint32 disposition, guint32 attrs = 0)
{
	return CreateFile (u16 (path).c_str (), access, share, nullptr, disposition, attrs, nullptr);
}

TEST_F (IoTest, SharingMatrix)
{
	std::string path = dir / "shared";
	write_text (path, "data");
	const guint32 R = GENERIC_READ, W = GENERIC_WRITE;
	// The check runs both ways: the second open's access must be covered by the first one's
	// sharing, and the first one's access by the second's sharing. In the row W, FILE_SHARE_WRITE,
	// R, 3 the second open shares enough but wants to read, which the first does not allow. In the
	// last row the first open writes, which the second does not share.
	struct {
		guint32 access1, share1, access2, share2;
		bool allowed;
	} cases [] = {
		{ R, FILE_SHARE_READ, R | W, FILE_SHARE_READ, false },
		{ R, FILE_SHARE_READ, R, FILE_SHARE_READ, true },
		{ R, FILE_SHARE_READ, R, 0, false }, // the first reader needs readers to share
		{ R, 0, R, 7, false }, // no sharing at all
		{ R, 3, W, 3, true },
		{ R, 3, R, FILE_SHARE_WRITE, false }, // the first opener reads: FILE_SHARE_READ needed
		{ W, FILE_SHARE_WRITE, W, 3, true },
		{ W, FILE_SHARE_WRITE, R, 3, false },
		{ R | W, 3, R | W, 3, true },
		{ R | W, 3, R | W, FILE_SHARE_READ, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE (testing::Message () << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2
		                                  << "/" << c.share2);
		WapiHandle first = open_file (path, c.access1, c.share1, OPEN_EXISTING);
		ASSERT_NE (first, INVALID_HANDLE_VALUE);
		// Cleared after the first open, so that the violation checked below can only come from the
		// second.
		SetLastError (0);
		WapiHandle second = open_file (path, c.access2, c.share2, OPEN_EXISTING);
		if (c.allowed) {
			EXPECT_NE (second, INVALID_HANDLE_VALUE);
			EXPECT_TRUE (CloseHandle (second));
		} else {
			EXPECT_EQ (second, INVALID_HANDLE_VALUE);
			EXPECT_EQ (GetLastError (), (guint32) ERROR_SHARING_VIOLATION);
		}
		// The second handle is already closed or was refused, so this drops the last reference to
		// the share record. A refused open that kept its reference would make the exclusive open
		// below fail.
		EXPECT_TRUE (CloseHandle (first));
		// Closing released the record: an exclusive open works again.
		WapiHandle again = open_file (path, R | W, 0, OPEN_EXISTING);
		EXPECT_NE (again, INVALID_HANDLE_VALUE);
		CloseHandle (again);
	}
}

TEST_F (IoTest, CreationDispositions)
{
	// A null content_after means that the path must not exist afterwards. An empty string means
	// that the file exists with no bytes in it, which is how the truncating dispositions differ
	// from those that keep "old".
	struct {
		guint32 disposition;
		bool exists;
		bool opens;
		guint32 error;
		const char *content_after;
	} cases [] = {
		{ CREATE_NEW, false, true, 0, "" },
		{ CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old" },
		{ CREATE_ALWAYS, false, true, 0, "" },
		{ CREATE_ALWAYS, true, true, 0, "" },
		{ OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr },
		{ OPEN_EXISTING, true, true, 0, "old" },
		{ OPEN_ALWAYS, false, true, 0, "" },
		{ OPEN_ALWAYS, true, true, 0, "old" },
		{ TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr },
		{ TRUNCATE_EXISTING, true, true, 0, "" },
		{ 0, false, false, ERROR_FILE_NOT_FOUND, nullptr }, // unknown: as OPEN_EXISTING
		{ 6, true, true, 0, "old" },
	};
	int n = 0;
	for (auto &c : cases) {
		SCOPED_TRACE (testing::Message () << "disposition " << c.disposition << " exists " << c.exists);
		// A fresh name for each row, so that no row sees a file left by an earlier one.
		std::string path = dir / ("f" + std::to_string (n++));
		if (c.exists)
			write_text (path, "old");
		SetLastError (0);
		WapiHandle h = open_file (path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
		EXPECT_EQ (h != INVALID_HANDLE_VALUE, c.opens);
		if (h != INVALID_HANDLE_VALUE)
			EXPECT_TRUE (CloseHandle (h));
		else
			EXPECT_EQ (GetLastError (), c.error);
		if (c.content_after)
			EXPECT_EQ (read_text (path), c.content_after);
		else
			EXPECT_FALSE (exists (path));
	}
}

TEST_F (IoTest, OpenFailuresSetTheirCodes)
{
	SetLastError (0);
	EXPECT_EQ (open_file (dir / "missing", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_FILE_NOT_FOUND);
	// The system reports ENOENT for a missing file and for a missing directory alike, so the layer
	// has to look at the parent to tell ERROR_PATH_NOT_FOUND from ERROR_FILE_NOT_FOUND.
	EXPECT_EQ (open_file (dir / "nodir/missing", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_PATH_NOT_FOUND);
	EXPECT_EQ (CreateFile (nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_NAME);
	// 0xD800 is the first half of a surrogate pair. Without its second half the name cannot be
	// converted, and that is reported like a null name.
	const gunichar2 lone_surrogate [] = { 0xD800, 0 };
	EXPECT_EQ (CreateFile (lone_surrogate, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_NAME);
	EXPECT_EQ (open_file (dir / "enc", GENERIC_READ, 0, CREATE_NEW, FILE_ATTRIBUTE_ENCRYPTED), INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ENCRYPTION_FAILED);
	// The refusal has to leave no file behind, although CREATE_NEW was asked for.
	EXPECT_FALSE (exists (dir / "enc"));
}

TEST_F (IoTest, DirectoryOpensAsFileHandle)
{
	// Read access matters here: the system lets a directory be opened read-only but refuses to
	// open one for writing.
	WapiHandle h = open_file (dir.path, GENERIC_READ, 7, OPEN_EXISTING);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetFileType (h), FILE_TYPE_DISK);
	EXPECT_TRUE (CloseHandle (h));
}

TEST_F (IoTest, DeleteOnCloseRemovesTheOpenedFileOnly)
{
	std::string path = dir / "temp";
	WapiHandle h = open_file (path, GENERIC_READ | GENERIC_WRITE, 7, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	EXPECT_TRUE (exists (path));
	EXPECT_TRUE (CloseHandle (h));
	EXPECT_FALSE (exists (path));

	// Another file took the name meanwhile: it stays.
	h = open_file (path, GENERIC_READ | GENERIC_WRITE, 7, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	// The rename takes the opened file's inode along to "moved", and write_text makes a new inode
	// under the old name. Deleting by name alone at close would remove the newcomer.
	ASSERT_EQ (rename (path.c_str (), (dir / "moved").c_str ()), 0);
	write_text (path, "newcomer");
	EXPECT_TRUE (CloseHandle (h));
	EXPECT_EQ (read_text (path), "newcomer");
}

TEST_F (IoTest, ReadWriteSeekAndSize)
{
	std::string path = dir / "rw";
	WapiHandle h = open_file (path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	guint32 n = 0;
	EXPECT_TRUE (WriteFile (h, "0123456789abcdef", 16, &n, nullptr));
	EXPECT_EQ (n, 16u);
	// 16 - 10 = 6, so the four bytes read next are "6789".
	EXPECT_EQ (SetFilePointer (h, -10, nullptr, FILE_END), 6u);
	char buf [8] = {};
	EXPECT_TRUE (ReadFile (h, buf, 4, &n, nullptr));
	EXPECT_EQ (std::string (buf, n), "6789");
	SetLastError (0);
	// 7 is none of the three move methods FILE_BEGIN, FILE_CURRENT and FILE_END.
	EXPECT_EQ (SetFilePointer (h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
	EXPECT_EQ (SetFilePointer (h, 4, nullptr, FILE_BEGIN), 4u);
	// The file is cut at the current position, so the seek to 4 has to come first. It leaves
	// "0123".
	EXPECT_TRUE (SetEndOfFile (h));
	guint32 high = 99;
	EXPECT_EQ (GetFileSize (h, &high), 4u);
	EXPECT_EQ (high, 0u);
	EXPECT_TRUE (FlushFileBuffers (h));
	// End of file reads 0 bytes.
	EXPECT_TRUE (ReadFile (h, buf, 4, &n, nullptr));
	EXPECT_EQ (n, 0u);
	EXPECT_TRUE (CloseHandle (h));
	EXPECT_EQ (read_text (path), "0123");

	// A read-only handle refuses writes with 5.
	h = open_file (path, GENERIC_READ, 7, OPEN_EXISTING);
	SetLastError (0);
	EXPECT_FALSE (WriteFile (h, "x", 1, &n, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ACCESS_DENIED);
	EXPECT_TRUE (CloseHandle (h));

	// GENERIC_ALL opens read-only, passes the access test and fails in the write itself.
	h = open_file (path, GENERIC_ALL, 7, OPEN_EXISTING);
	SetLastError (0);
	// The descriptor is read-only, so the system answers EBADF, which the errno map turns into 6.
	// The refusal above came from the layer's own access test and gave 5.
	EXPECT_FALSE (WriteFile (h, "x", 1, &n, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	EXPECT_TRUE (CloseHandle (h));
}

TEST_F (IoTest, SparseFileBeyondFourGiB)
{
	std::string path = dir / "sparse";
	int fd = open (path.c_str (), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE (fd, 0);
	// This size has the same low word as INVALID_FILE_SIZE. A caller can tell it from a failure by
	// the last error alone, so GetFileSize has to clear the 77 set below.
	ASSERT_EQ (ftruncate (fd, (off_t) 0xFFFFFFFFll), 0);
	close (fd);

	WapiHandle h = open_file (path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	SetLastError (77);
	guint32 high = 99;
	EXPECT_EQ (GetFileSize (h, &high), 0xFFFFFFFFu);
	EXPECT_EQ (high, 0u);
	EXPECT_EQ (GetLastError (), 0u);

	// The high word is read and written by the call. The target is 1 * 4294967296 + 16 =
	// 4294967312, and three bytes written there make the size 4294967315, which reads back as high
	// 1 and low 19.
	gint32 hi = 1;
	EXPECT_EQ (SetFilePointer (h, 16, &hi, FILE_BEGIN), 16u);
	EXPECT_EQ (hi, 1);
	guint32 n = 0;
	EXPECT_TRUE (WriteFile (h, "far", 3, &n, nullptr));
	EXPECT_EQ (n, 3u);
	EXPECT_EQ (GetFileSize (h, &high), 19u);
	EXPECT_EQ (high, 1u);
	// The write moved the position on to low word 19, so the same target is set again before
	// reading.
	hi = 1;
	EXPECT_EQ (SetFilePointer (h, 16, &hi, FILE_BEGIN), 16u);
	char buf [4] = {};
	EXPECT_TRUE (ReadFile (h, buf, 3, &n, nullptr));
	EXPECT_EQ (std::string (buf, n), "far");
	hi = 0;
	// A move by 0 from the current position is how the position is queried. After the three bytes
	// read it is 16 + 3 = 19, with 1 in the high word.
	EXPECT_EQ (SetFilePointer (h, 0, &hi, FILE_CURRENT), 19u);
	EXPECT_EQ (hi, 1);
	EXPECT_TRUE (CloseHandle (h));
}

TEST_F (IoTest, FileTimes)
{
	std::string path = dir / "times";
	WapiHandle h = open_file (path, GENERIC_READ | GENERIC_WRITE, 7, CREATE_NEW);
	ASSERT_NE (h, INVALID_HANDLE_VALUE);
	// 946684800 seconds is the start of the year 2000 in Unix time. It is scaled to 100 ns units
	// and shifted by the distance from 1601 to 1970.
	const guint64 t2000 = 946684800ull * 10000000ull + 116444736000000000ull;
	WapiFileTime wt = { (guint32) t2000, (guint32) (t2000 >> 32) };
	EXPECT_TRUE (SetFileTime (h, nullptr, nullptr, &wt));
	struct stat st;
	ASSERT_EQ (stat (path.c_str (), &st), 0);
	EXPECT_EQ (st.st_mtime, 946684800);
	WapiFileTime got = {};
	// A whole second was stored, so the value comes back exact even where a file system keeps no
	// fractions.
	EXPECT_TRUE (GetFileTime (h, nullptr, nullptr, &got));
	EXPECT_EQ (got.dwLowDateTime, wt.dwLowDateTime);
	EXPECT_EQ (got.dwHighDateTime, wt.dwHighDateTime);

	// One unit before 1970, the last value that is refused: 116444736000000000 - 1.
	const guint64 early = 116444735999999999ull;
	WapiFileTime bad = { (guint32) early, (guint32) (early >> 32) };
	SetLastError (0);
	EXPECT_FALSE (SetFileTime (h, nullptr, nullptr, &bad));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
	// NULL times keep what the file has.
	EXPECT_TRUE (SetFileTime (h, nullptr, nullptr, nullptr));
	ASSERT_EQ (stat (path.c_str (), &st), 0);
	EXPECT_EQ (st.st_mtime, 946684800);

	// The times land on the opened file, not on a newcomer under its name.
	ASSERT_EQ (rename (path.c_str (), (dir / "moved").c_str ()), 0);
	write_text (path, "new");
	struct stat before;
	ASSERT_EQ (stat (path.c_str (), &before), 0);
	const guint64 t2001 = 978307200ull * 10000000ull + 116444736000000000ull;
	WapiFileTime wt2 = { (guint32) t2001, (guint32) (t2001 >> 32) };
	EXPECT_TRUE (SetFileTime (h, nullptr, nullptr, &wt2));
	ASSERT_EQ (stat ((dir / "moved").c_str (), &st), 0);
	EXPECT_EQ (st.st_mtime, 978307200);
	ASSERT_EQ (stat (path.c_str (), &st), 0);
	// The newcomer keeps the time it had before the call, while "moved" has the year 2001.
	EXPECT_EQ (st.st_mtime, before.st_mtime);
	EXPECT_TRUE (CloseHandle (h));
}

TEST_F (IoTest, HandleCallsOnWrongKinds)
{
	WapiHandle ev = OrvaCreateEvent (nullptr, TRUE, FALSE, nullptr);
	ASSERT_NE (ev, nullptr);
	char buf [4];
	guint32 n = 5;
	SetLastError (0);
	// The event is a live handle of another kind, and the last call uses a value that names no
	// record. Both end in the same error code.
	EXPECT_FALSE (ReadFile (ev, buf, 1, &n, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	SetLastError (0);
	EXPECT_EQ (GetFileType (ev), FILE_TYPE_UNKNOWN);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	SetLastError (0);
	EXPECT_FALSE (WriteFile (GUINT_TO_POINTER (0x7FFFFFFF), buf, 1, &n, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	EXPECT_TRUE (CloseHandle (ev));
}

/* Standard handles and pipes. */

TEST_F (IoTest, StandardHandles)
{
	// Copies of both descriptors, because the closes at the end of this test really close 1 and 2.
	int saved_out = dup (1), saved_err = dup (2);
	WapiHandle out = GetStdHandle (STD_OUTPUT_HANDLE);
	WapiHandle again = GetStdHandle (STD_OUTPUT_HANDLE);
	EXPECT_EQ (out, GINT_TO_POINTER (1));
	EXPECT_EQ (again, out);
	EXPECT_EQ (GetFileType (out), FILE_TYPE_CHAR);
	WapiHandle err = GetStdHandle (STD_ERROR_HANDLE);
	EXPECT_EQ (err, GINT_TO_POINTER (2));

	guint32 n = 0;
	fflush (stdout);
	// The capture redirects descriptor 1 itself, so it also sees what the handle writes past
	// stdio. The stdio buffer is flushed first to keep earlier text out.
	testing::internal::CaptureStdout ();
	EXPECT_TRUE (WriteFile (out, "to stdout\n", 10, &n, nullptr));
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "to stdout\n");
	EXPECT_EQ (n, 10u);
	fflush (stderr);
	testing::internal::CaptureStderr ();
	EXPECT_TRUE (WriteFile (err, "to stderr\n", 10, &n, nullptr));
	EXPECT_EQ (testing::internal::GetCapturedStderr (), "to stderr\n");

	SetLastError (0);
	EXPECT_EQ (SetFilePointer (out, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);
	// The standard handles are numbered -10, -11 and -12, so -13 is the first value past them.
	EXPECT_EQ (GetStdHandle ((guint32) -13), INVALID_HANDLE_VALUE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);

	// Each call handed out one reference; the last one closes the descriptor.
	WapiHandleRecord *rec = _wapi_handle_record (1);
	EXPECT_EQ (rec->ref, 2u);
	CloseHandle (again);
	// F_GETFD gives the descriptor's flags, 0 here, while it is open, and -1 once it is closed. So
	// the first close only dropped a reference.
	EXPECT_EQ (fcntl (1, F_GETFD), 0);
	CloseHandle (out);
	EXPECT_EQ (fcntl (1, F_GETFD), -1);
	CloseHandle (err);
	// dup2 puts the saved streams back at exactly 1 and 2, so the output of later tests goes where
	// it did before.
	dup2 (saved_out, 1);
	dup2 (saved_err, 2);
	close (saved_out);
	close (saved_err);
}

TEST_F (IoTest, PipesCarryDataBothWays)
{
	// The data goes round: this thread writes to w1, the peer reads r1 and answers on w2, and this
	// thread reads r2.
	WapiHandle r1, w1, r2, w2;
	ASSERT_TRUE (CreatePipe (&r1, &w1, nullptr, 0));
	ASSERT_TRUE (CreatePipe (&r2, &w2, nullptr, 0));
	EXPECT_EQ (GetFileType (r1), FILE_TYPE_PIPE);
	guint32 n = 0;
	char buf [16] = {};
	std::thread peer ([&] {
		guint32 got = 0;
		char pbuf [16] = {};
		// Asks for 16 bytes but returns with the 4 that are there. Waiting for a full buffer would
		// hang both threads, since w1 stays open until after the join.
		EXPECT_TRUE (ReadFile (r1, pbuf, sizeof pbuf, &got, nullptr));
		std::string reply = "re:" + std::string (pbuf, got);
		guint32 put = 0;
		EXPECT_TRUE (WriteFile (w2, reply.data (), reply.size (), &put, nullptr));
	});
	EXPECT_TRUE (WriteFile (w1, "ping", 4, &n, nullptr));
	EXPECT_TRUE (ReadFile (r2, buf, sizeof buf, &n, nullptr));
	// Joined before the closes below, so that the peer is done with r1 and w2.
	peer.join ();
	EXPECT_EQ (std::string (buf, n), "re:ping");

	SetLastError (0);
	// Each end carries one direction of access, so reading the write end fails in the access test
	// with 5.
	EXPECT_FALSE (ReadFile (w1, buf, 1, &n, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_ACCESS_DENIED);
	EXPECT_EQ (GetFileSize (r1, nullptr), INVALID_FILE_SIZE);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_HANDLE);

	// The writer gone, the reader sees the end.
	EXPECT_TRUE (CloseHandle (w1));
	// w1 was the last write end, so the read returns at once with success and 0 bytes. If another
	// copy of it were still open, this call would block.
	EXPECT_TRUE (ReadFile (r1, buf, 1, &n, nullptr));
	EXPECT_EQ (n, 0u);
	for (WapiHandle h : { r1, r2, w2 })
		EXPECT_TRUE (CloseHandle (h));
}

// A descriptor closed behind the layer's back and handed out again: the old record is closed
// first (its share record released, the new descriptor left open).
TEST_F (IoTest, StaleRecordOnReusedDescriptorIsClosedFirst)
{
	std::string path = dir / "stale";
	write_text (path, "abc");
	WapiHandle old_handle = open_file (path, GENERIC_READ, 0, OPEN_EXISTING);
	ASSERT_NE (old_handle, INVALID_HANDLE_VALUE);
	// A file handle's value is its descriptor number, so this closes the descriptor while the
	// record and its share record stay behind.
	ASSERT_EQ (close (GPOINTER_TO_INT (old_handle)), 0);

	// The exclusive share of the forgotten handle no longer blocks the file.
	WapiHandle h = open_file (path, GENERIC_READ, 0, OPEN_EXISTING);
	// The system gives out the lowest free descriptor, which is the one just closed, so the new
	// handle has the same value as the old one.
	ASSERT_EQ (h, old_handle);
	// One record, not two: the stale one was released before the new one was counted.
	EXPECT_EQ (_wapi_fileshare_count (), shares_before + 1);
	char buf [4];
	guint32 n = 0;
	// The read shows that closing the old record did not take the reused descriptor with it.
	EXPECT_TRUE (ReadFile (h, buf, 3, &n, nullptr));
	EXPECT_EQ (std::string (buf, n), "abc");
	EXPECT_TRUE (CloseHandle (h));
}

// With ORVA_STRICT_IO_EMULATION each write locks its region: a region another process holds
// refuses the write with 33. The setting is read at the first open of the process, so this
// test sets it before anything else opens a file.
TEST_F (IoTest, StrictEmulationLocksWrittenRegions)
{
	setenv ("ORVA_STRICT_IO_EMULATION", "1", 1);
	std::string path = dir / "strict";
	// This open reads the setting, so it can be removed straight afterwards and the handle still
	// locks its writes.
	WapiHandle h = open_file (path, GENERIC_READ | GENERIC_WRITE, 7, CREATE_NEW);
	unsetenv ("ORVA_STRICT_IO_EMULATION");
	ASSERT_NE (h, INVALID_HANDLE_VALUE);

	int ready [2], done [2];
	ASSERT_EQ (pipe (ready), 0);
	ASSERT_EQ (pipe (done), 0);
	// Record locks belong to a process and do not conflict within it, so the rival lock has to
	// come from a child.
	pid_t child = fork ();
	ASSERT_GE (child, 0);
	if (child == 0) {
		// The child opens the file for itself and holds the lock on bytes 0 to 9 for as long as it
		// lives.
		int fd = open (path.c_str (), O_RDWR);
		struct flock lk = {};
		lk.l_type = F_WRLCK;
		lk.l_whence = SEEK_SET;
		lk.l_start = 0;
		lk.l_len = 10;
		// The parent learns through this byte that the lock is in place. Without waiting for it,
		// the write below could come first and succeed.
		char c = fcntl (fd, F_SETLK, &lk) == 0 ? 'y' : 'n';
		(void) !write (ready [1], &c, 1);
		(void) !read (done [0], &c, 1);
		// Leaves without running the parent's test teardown or exit handlers a second time, and
		// its lock goes with the process.
		_exit (0);
	}
	char c = 0;
	ASSERT_EQ (read (ready [0], &c, 1), 1);
	ASSERT_EQ (c, 'y');
	guint32 n = 0;
	SetLastError (0);
	// The new file's position is 0, so the write would cover bytes 0 to 5, inside the child's
	// region.
	EXPECT_FALSE (WriteFile (h, "locked", 6, &n, nullptr));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_LOCK_VIOLATION);
	// Beyond the other process's region the write goes through.
	EXPECT_EQ (SetFilePointer (h, 20, nullptr, FILE_BEGIN), 20u);
	EXPECT_TRUE (WriteFile (h, "free", 4, &n, nullptr));
	EXPECT_EQ (n, 4u);
	(void) !write (done [1], "x", 1);
	int status = 0;
	// The byte just sent ends the child's wait, so this returns soon and leaves no zombie.
	waitpid (child, &status, 0);
	for (int fd : { ready [0], ready [1], done [0], done [1] })
		close (fd);
	EXPECT_TRUE (CloseHandle (h));
}
