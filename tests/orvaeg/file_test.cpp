// Files, directories, paths, environment and time.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

// A fresh directory, removed with its contents at the end; the test runs inside it.
class FileTest : public testing::Test {
protected:
	std::string dir;
	// The directory the process was in before SetUp, restored by TearDown.
	std::string old_cwd;

	void SetUp () override
	{
		// A writable array, because mkdtemp replaces the six X characters in place.
		char tmpl [] = "/tmp/orvaeg-file-XXXXXX";
		ASSERT_NE (mkdtemp (tmpl), nullptr);
		dir = tmpl;
		char buf [4096];
		ASSERT_NE (getcwd (buf, sizeof buf), nullptr);
		old_cwd = buf;
		// Relative names in the tests now resolve inside the fresh directory, so a test can check
		// them through entries() as well.
		ASSERT_EQ (chdir (dir.c_str ()), 0);
	}
	void TearDown () override
	{
		// The process steps out of the directory before it is removed.
		EXPECT_EQ (chdir (old_cwd.c_str ()), 0);
		std::string cmd = "rm -rf '" + dir + "'";
		EXPECT_EQ (system (cmd.c_str ()), 0);
	}
	std::string path (const std::string &name) const { return dir + "/" + name; }
	static void write_file (const std::string &p, const std::string &data)
	{
		FILE *f = fopen (p.c_str (), "wb");
		// A failed assertion returns from this helper only; the calling test carries on.
		ASSERT_NE (f, nullptr);
		fwrite (data.data (), 1, data.size (), f);
		fclose (f);
	}
	// Names are sorted, since a directory read promises no order, and the results can be compared
	// with fixed lists.
	std::vector<std::string> entries () const
	{
		std::vector<std::string> names;
		OrvaegDir *d = orvaeg_g_dir_open (dir.c_str (), 0, nullptr);
		EXPECT_NE (d, nullptr);
		// The name is copied into a string at once, before the next read or the close.
		while (const gchar *n = orvaeg_g_dir_read_name (d))
			names.push_back (n);
		orvaeg_g_dir_close (d);
		std::sort (names.begin (), names.end ());
		return names;
	}
};

// Takes ownership: the string is copied and then freed. A null becomes the text (null), so a
// missing result shows up as a mismatch instead of a crash.
std::string
take (gchar *s)
{
	std::string r = s ? s : "(null)";
	orvaeg_g_free (s);
	return r;
}

} // namespace

TEST_F (FileTest, ContentsRoundTrip)
{
	// The explicit length of 14 keeps the embedded NUL and what follows it: 4 + 1 + 8 + 1
	// characters.
	std::string data ("line\0with nul\n", 14);
	OrvaegError *err = nullptr;
	ASSERT_TRUE (orvaeg_g_file_set_contents (path ("f.txt").c_str (), data.data (), (gssize) data.size (), &err));
	gchar *got = nullptr;
	gsize len = 0;
	ASSERT_TRUE (orvaeg_g_file_get_contents (path ("f.txt").c_str (), &got, &len, &err));
	EXPECT_EQ (std::string (got, len), data);
	// A terminator is added behind the data and is not counted in len.
	EXPECT_EQ (got [len], 0);
	orvaeg_g_free (got);
	EXPECT_EQ (entries (), std::vector<std::string>{ "f.txt" }); // no temporary left behind

	// A bare name works in the current directory; a negative length means NUL-terminated.
	ASSERT_TRUE (orvaeg_g_file_set_contents ("g.txt", "hello", -1, nullptr));
	// The length pointer and the error pointer may both be null.
	ASSERT_TRUE (orvaeg_g_file_get_contents ("g.txt", &got, nullptr, nullptr));
	EXPECT_STREQ (got, "hello");
	orvaeg_g_free (got);
}

TEST_F (FileTest, GetContentsErrors)
{
	// Both outputs start with non-empty values, so the checks below show that a failure resets
	// them.
	gchar *got = (gchar *) "x";
	gsize len = 7;
	OrvaegError *err = nullptr;
	EXPECT_FALSE (orvaeg_g_file_get_contents (path ("missing").c_str (), &got, &len, &err));
	EXPECT_EQ (got, nullptr);
	EXPECT_EQ (len, 0u);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_FILE_ERROR_NOENT);
	EXPECT_STREQ (err->message, "Error opening file");
	// Frees the error and leaves err null for the next call.
	orvaeg_g_clear_error (&err);

	// A directory opens but cannot be read: the failure is reported, not a short success.
	EXPECT_FALSE (orvaeg_g_file_get_contents (dir.c_str (), &got, &len, &err));
	EXPECT_EQ (got, nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_FILE_ERROR_ISDIR);
	orvaeg_g_clear_error (&err);
}

TEST_F (FileTest, GetContentsReadsFilesWithoutASize)
{
	gchar *got = nullptr;
	gsize len = 0;
	// Files under /proc report a size of 0, so the reader has to go on until end of file instead
	// of trusting the size.
	ASSERT_TRUE (orvaeg_g_file_get_contents ("/proc/self/status", &got, &len, nullptr));
	EXPECT_GT (len, 0u);
	EXPECT_EQ (strlen (got), len);
	orvaeg_g_free (got);
}

TEST_F (FileTest, SetContentsFailureLeavesNoTemporary)
{
	ASSERT_EQ (mkdir (path ("sub").c_str (), 0755), 0);
	OrvaegError *err = nullptr;
	// Renaming a file over a directory fails.
	EXPECT_FALSE (orvaeg_g_file_set_contents (path ("sub").c_str (), "x", 1, &err));
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->domain, orvaeg_g_file_error_quark ());
	// The code and the message come from the failed rename, and the cleanup of the temporary must
	// not replace them.
	EXPECT_EQ (err->code, ORVAEG_FILE_ERROR_ISDIR);
	EXPECT_STREQ (err->message, strerror (EISDIR));
	orvaeg_g_clear_error (&err);
	EXPECT_EQ (entries (), std::vector<std::string>{ "sub" });

	// With the parent directory missing, the temporary cannot be created either, so the error is
	// NOENT.
	EXPECT_FALSE (orvaeg_g_file_set_contents (path ("nodir/f").c_str (), "x", 1, &err));
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_FILE_ERROR_NOENT);
	orvaeg_g_clear_error (&err);
}

// The temporary file is created exclusively and never through a symbolic link planted at
// its name; a stale temporary does not block the write.
TEST_F (FileTest, SetContentsDoesNotFollowPlantedLink)
{
	write_file (path ("victim"), "precious");
	// For f.txt the temporary is named .f.txt~, so the link sits exactly where the writer will
	// create its file.
	ASSERT_EQ (symlink (path ("victim").c_str (), path (".f.txt~").c_str ()), 0);
	ASSERT_TRUE (orvaeg_g_file_set_contents (path ("f.txt").c_str (), "new", 3, nullptr));
	gchar *got = nullptr;
	ASSERT_TRUE (orvaeg_g_file_get_contents (path ("victim").c_str (), &got, nullptr, nullptr));
	EXPECT_STREQ (got, "precious");
	orvaeg_g_free (got);
	ASSERT_TRUE (orvaeg_g_file_get_contents (path ("f.txt").c_str (), &got, nullptr, nullptr));
	EXPECT_STREQ (got, "new");
	orvaeg_g_free (got);
	// The link itself is gone, while its target still exists with its old contents.
	EXPECT_EQ (entries (), (std::vector<std::string>{ "f.txt", "victim" }));

	// Now the name is taken by a regular file, which must be replaced and leave no trace after the
	// write.
	write_file (path (".f.txt~"), "stale");
	ASSERT_TRUE (orvaeg_g_file_set_contents (path ("f.txt").c_str (), "newer", 5, nullptr));
	EXPECT_EQ (entries (), (std::vector<std::string>{ "f.txt", "victim" }));
}

TEST_F (FileTest, OpenTmp)
{
	struct {
		const char *tmpl;
		const char *message;
	} bad [] = { { "a/bXXXXXX", "Template should not have any /" },
		{ "abcXXXXX", "Template should end with XXXXXX" },
		{ "XXXXX", "Template should end with XXXXXX" } };
	for (auto &b : bad) {
		OrvaegError *err = nullptr;
		EXPECT_EQ (orvaeg_g_file_open_tmp (b.tmpl, nullptr, &err), -1);
		ASSERT_NE (err, nullptr);
		EXPECT_EQ (err->code, ORVAEG_FILE_ERROR_FAILED);
		EXPECT_STREQ (err->message, b.message);
		orvaeg_g_clear_error (&err);
	}
	// Points the temporary directory at the test's own, so the created file is removed by
	// TearDown.
	ASSERT_EQ (setenv ("TMPDIR", dir.c_str (), 1), 0);
	gchar *name = nullptr;
	int fd = orvaeg_g_file_open_tmp ("pfxXXXXXX", &name, nullptr);
	ASSERT_GE (fd, 0);
	close (fd);
	std::string n = take (name);
	EXPECT_EQ (n.rfind (dir + "/pfx", 0), 0u) << n;
	// The name adds a slash and the nine characters of the template, so 10 in all.
	EXPECT_EQ (n.size (), dir.size () + 10);
}

TEST_F (FileTest, FileTest)
{
	write_file (path ("reg"), "x");
	ASSERT_EQ (symlink (path ("reg").c_str (), path ("link").c_str ()), 0);
	ASSERT_EQ (mkdir (path ("d").c_str (), 0755), 0);
	auto t = [&] (const char *n, int tests) {
		return orvaeg_g_file_test (path (n).c_str (), (OrvaegFileTest) tests);
	};
	// Several flags combine as alternatives: one that holds is enough.
	EXPECT_TRUE (t ("link", ORVAEG_FILE_TEST_IS_SYMLINK | ORVAEG_FILE_TEST_IS_REGULAR));
	// The regular file test follows the link to its target.
	EXPECT_TRUE (t ("link", ORVAEG_FILE_TEST_IS_REGULAR));
	EXPECT_FALSE (t ("reg", ORVAEG_FILE_TEST_IS_SYMLINK | ORVAEG_FILE_TEST_IS_DIR));
	EXPECT_TRUE (t ("d", ORVAEG_FILE_TEST_IS_DIR));
	EXPECT_FALSE (t ("missing", ORVAEG_FILE_TEST_IS_DIR));
	EXPECT_FALSE (t ("missing", ORVAEG_FILE_TEST_EXISTS));
	EXPECT_TRUE (t ("reg", ORVAEG_FILE_TEST_EXISTS));
	// write_file creates the file without execute permission.
	EXPECT_FALSE (t ("reg", ORVAEG_FILE_TEST_IS_EXECUTABLE));
	// With no flag set the answer is false even for an existing file.
	EXPECT_FALSE (t ("reg", 0));
	EXPECT_FALSE (orvaeg_g_file_test (nullptr, ORVAEG_FILE_TEST_EXISTS));
	EXPECT_TRUE (orvaeg_g_file_test ("/bin/sh", ORVAEG_FILE_TEST_IS_EXECUTABLE));
}

TEST_F (FileTest, DirectoryReader)
{
	write_file (path ("a"), "");
	write_file (path ("b"), "");
	EXPECT_EQ (entries (), (std::vector<std::string>{ "a", "b" }));

	OrvaegDir *d = orvaeg_g_dir_open (dir.c_str (), 0, nullptr);
	ASSERT_NE (d, nullptr);
	int n = 0;
	while (orvaeg_g_dir_read_name (d))
		n++;
	// Two files give a count of 2, so the entries for the directory itself and its parent are left
	// out.
	EXPECT_EQ (n, 2);
	// After a rewind the same handle delivers the full listing again.
	orvaeg_g_dir_rewind (d);
	n = 0;
	while (orvaeg_g_dir_read_name (d))
		n++;
	EXPECT_EQ (n, 2);
	orvaeg_g_dir_close (d);

	OrvaegError *err = nullptr;
	EXPECT_EQ (orvaeg_g_dir_open (path ("missing").c_str (), 0, &err), nullptr);
	ASSERT_NE (err, nullptr);
	EXPECT_EQ (err->code, ORVAEG_FILE_ERROR_NOENT);
	EXPECT_STREQ (err->message, strerror (ENOENT));
	orvaeg_g_clear_error (&err);
}

TEST_F (FileTest, MkdirWithParents)
{
	// The doubled slash must not count as a directory with an empty name.
	EXPECT_EQ (orvaeg_g_mkdir_with_parents ("a//b/c", 0755), 0);
	EXPECT_TRUE (orvaeg_g_file_test ("a/b/c", ORVAEG_FILE_TEST_IS_DIR));
	// Directories that already exist are accepted, also with a trailing slash.
	EXPECT_EQ (orvaeg_g_mkdir_with_parents ("a//b/c/", 0755), 0); // existing tree
	EXPECT_EQ (orvaeg_g_mkdir_with_parents (path ("x/y").c_str (), 0755), 0);
	EXPECT_TRUE (orvaeg_g_file_test (path ("x/y").c_str (), ORVAEG_FILE_TEST_IS_DIR));

	// An existing file in the way is a failure, not success.
	write_file (path ("file"), "");
	errno = 0;
	EXPECT_EQ (orvaeg_g_mkdir_with_parents ("file", 0755), -1);
	EXPECT_EQ (errno, EEXIST);
	// Here the file stands where a parent directory is needed, so the error is ENOTDIR and not
	// EEXIST.
	EXPECT_EQ (orvaeg_g_mkdir_with_parents ("file/sub", 0755), -1);
	EXPECT_EQ (errno, ENOTDIR);

	errno = 0;
	EXPECT_EQ (orvaeg_g_mkdir_with_parents ("", 0755), -1);
	EXPECT_EQ (errno, EINVAL);
	EXPECT_EQ (orvaeg_g_mkdir_with_parents (nullptr, 0755), -1);
}

TEST (Paths, DirnameAndBasename)
{
	// The dirname is cut at the last slash, so a/b/ gives a/b. The basename first drops one
	// trailing slash, so a/b/ gives b, but a// becomes a/ and leaves an empty name.
	struct {
		const char *in, *dirname, *basename;
	} cases [] = {
		{ "/a", "/", "a" },
		{ "a", ".", "a" },
		{ "a/b", "a", "b" },
		{ "a/b/", "a/b", "b" },
		{ "/", "/", "/" },
		{ "a/", "a", "a" },
		{ "/a/", "/a", "a" },
		{ "a//", "a/", "" },
		{ "", ".", "." },
		{ "/x/y/z.txt", "/x/y", "z.txt" },
	};
	for (auto &c : cases) {
		EXPECT_EQ (take (orvaeg_g_path_get_dirname (c.in)), c.dirname) << c.in;
		EXPECT_EQ (take (orvaeg_g_path_get_basename (c.in)), c.basename) << c.in;
	}
	EXPECT_TRUE (orvaeg_g_path_is_absolute ("/x"));
	EXPECT_FALSE (orvaeg_g_path_is_absolute ("x/"));
}

TEST (Paths, BuildPath)
{
	// Separators on both sides of a joint merge into one, while those at the outer ends of the
	// path are kept.
	EXPECT_EQ (take (orvaeg_g_build_path ("/", "a/", "/b", nullptr)), "a/b");
	EXPECT_EQ (take (orvaeg_g_build_path ("/", "/a", "b/", nullptr)), "/a/b/");
	// An element made only of separators adds nothing between its neighbours.
	EXPECT_EQ (take (orvaeg_g_build_path ("/", "a", "/", "b", nullptr)), "a/b");
	// An empty first element still gets a separator behind it, whereas an empty last element adds
	// none.
	EXPECT_EQ (take (orvaeg_g_build_path ("/", "", "a", nullptr)), "/a");
	EXPECT_EQ (take (orvaeg_g_build_path ("/", "a", "", nullptr)), "a");
	EXPECT_EQ (take (orvaeg_g_build_path ("/", "//a//", "//b", "c", nullptr)), "//a/b/c");
	EXPECT_EQ (take (orvaeg_g_build_path ("/", "/", nullptr)), "/");
	// The separator may be longer than one character and is matched as a whole.
	EXPECT_EQ (take (orvaeg_g_build_path ("::", "a::", "::b", nullptr)), "a::b");
}

TEST (Paths, FindProgramInPath)
{
	std::string old = getenv ("PATH") ? getenv ("PATH") : "";
	// The empty entries at both ends must not stop the search from reaching /usr/bin.
	setenv ("PATH", "::/usr/bin::", 1);
	EXPECT_EQ (take (orvaeg_g_find_program_in_path ("env")), "/usr/bin/env");
	EXPECT_EQ (orvaeg_g_find_program_in_path ("no-such-program-here"), nullptr);
	// A directory is not a program.
	setenv ("PATH", "/", 1);
	// /tmp exists and normally has its execute bits set, so checking permission alone would accept
	// it.
	EXPECT_EQ (orvaeg_g_find_program_in_path ("tmp"), nullptr);
	// PATH belongs to the whole process, so it is put back for later tests.
	setenv ("PATH", old.c_str (), 1);
}

TEST (Paths, CurrentDir)
{
	char buf [4096];
	ASSERT_NE (getcwd (buf, sizeof buf), nullptr);
	EXPECT_EQ (take (orvaeg_g_get_current_dir ()), buf);
}

TEST (Environment, UserNameDefault)
{
	// The expected default depends on USER being unset at the first lookup in the process, because
	// the name is kept from then on.
	unsetenv ("USER");
	setenv ("HOME", "/home/someone", 1);
	EXPECT_STREQ (orvaeg_g_get_user_name (), "somebody");
	EXPECT_STREQ (orvaeg_g_get_home_dir (), "/home/someone");
	// Fixed on first use.
	setenv ("USER", "other", 1);
	EXPECT_STREQ (orvaeg_g_get_user_name (), "somebody");
}

TEST (Environment, TmpDirOrder)
{
	unsetenv ("TMPDIR");
	setenv ("TMP", "/from-tmp", 1);
	setenv ("TEMP", "/from-temp", 1);
	// With TMPDIR unset, TMP is preferred to TEMP.
	EXPECT_STREQ (orvaeg_g_get_tmp_dir (), "/from-tmp");
}

TEST (Environment, GetSetUnsetAndProgramName)
{
	EXPECT_TRUE (orvaeg_g_setenv ("ORVAEG_TEST_VAR", "1", TRUE));
	// Without overwrite, an existing variable keeps its value and the call still reports success.
	EXPECT_TRUE (orvaeg_g_setenv ("ORVAEG_TEST_VAR", "2", FALSE));
	EXPECT_STREQ (orvaeg_g_getenv ("ORVAEG_TEST_VAR"), "1");
	orvaeg_g_unsetenv ("ORVAEG_TEST_VAR");
	EXPECT_EQ (orvaeg_g_getenv ("ORVAEG_TEST_VAR"), nullptr);

	// The name is null until it is set, so this holds only if nothing earlier in the process has
	// set one.
	EXPECT_EQ (orvaeg_g_get_prgname (), nullptr);
	orvaeg_g_set_prgname ("prog");
	EXPECT_STREQ (orvaeg_g_get_prgname (), "prog");
	orvaeg_g_set_prgname (nullptr);
	EXPECT_EQ (orvaeg_g_get_prgname (), nullptr);
	EXPECT_EQ (orvaeg_g_win32_getlocale (), nullptr);
}

TEST (FileErrors, FromErrnoBySymbol)
{
	struct {
		int e;
		OrvaegFileError code;
	} cases [] = { { EEXIST, ORVAEG_FILE_ERROR_EXIST }, { ENAMETOOLONG, ORVAEG_FILE_ERROR_NAMETOOLONG },
		{ ELOOP, ORVAEG_FILE_ERROR_LOOP }, { EAGAIN, ORVAEG_FILE_ERROR_AGAIN },
		{ ENOSYS, ORVAEG_FILE_ERROR_NOSYS }, { EPERM, ORVAEG_FILE_ERROR_PERM },
		{ ECONNRESET, ORVAEG_FILE_ERROR_FAILED } };
	for (auto &c : cases)
		EXPECT_EQ (orvaeg_g_file_error_from_errno (c.e), c.code) << c.e;
	// The quark's value is read back as the address of its string.
	EXPECT_STREQ ((const char *) (uintptr_t) orvaeg_g_file_error_quark (), "FileError");
}

TEST (Timer, ElapsedFromRecordedTimes)
{
	OrvaegTimer *t = orvaeg_g_timer_new ();
	// Writing the fields directly makes the result exact and independent of the clock. Equal
	// microseconds leave 5400 whole seconds, and usec must be overwritten with 0.
	t->start_sec = 1000;
	t->start_usec = 700000;
	t->stop_sec = 1000 + 5400;
	t->stop_usec = 700000;
	gulong usec = 99;
	EXPECT_DOUBLE_EQ (orvaeg_g_timer_elapsed (t, &usec), 5400.0);
	EXPECT_EQ (usec, 0u);
	t->stop_sec = 1002;
	// 1002.2 - 1000.7 is 1.5: the microseconds give 200000 - 700000, so one second is borrowed and
	// 500000 remain.
	t->stop_usec = 200000; // borrow one second
	EXPECT_DOUBLE_EQ (orvaeg_g_timer_elapsed (t, &usec), 1.5);
	EXPECT_EQ (usec, 500000u);
	orvaeg_g_timer_start (t);
	// Starting again clears the recorded stop, and the elapsed time can be asked for while the
	// timer is running.
	EXPECT_EQ (t->stop_sec, 0);
	EXPECT_GE (orvaeg_g_timer_elapsed (t, nullptr), 0.0);
	orvaeg_g_timer_stop (t);
	EXPECT_NE (t->stop_sec, 0);
	orvaeg_g_timer_destroy (t);

	OrvaegTimeVal tv;
	orvaeg_g_get_current_time (&tv);
	EXPECT_GT (tv.tv_sec, 0);
	EXPECT_LT (tv.tv_usec, 1000000);
}
