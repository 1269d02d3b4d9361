// Shell parsing and quoting, synchronous and asynchronous spawning.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orvaeg/orvaeg.h"

namespace {

// Checks command-line splitting, quoting and process spawning against real programs such as sh and
// printf, on a system with /proc. The splitting tests go through parse(), which copies the
// returned vector into a Parsed and frees it. Most spawning tests capture a child's output, then
// compare the number of open descriptors with the count taken at the start and call
// expect_no_children(). Pipe ends returned to the test have to be closed before that second count,
// and a direct child has to be waited for first.
struct Parsed {
	bool ok;
	std::vector<std::string> args;
	std::string error;
};

Parsed
parse (const char *line)
{
	Parsed p;
	gint argc = -1;
	gchar **argv = nullptr;
	OrvaegError *err = nullptr;
	p.ok = orvaeg_g_shell_parse_argv (line, &argc, &argv, &err);
	if (p.ok) {
		for (gint i = 0; i < argc; i++)
			p.args.push_back (argv [i]);
		// The vector ends in NULL as well as having a count; orvaeg_g_strfreev gets no count.
		EXPECT_EQ (argv [argc], nullptr);
		orvaeg_g_strfreev (argv);
	}
	// A failure may leave err unset. An empty Parsed::error therefore means either no record or a
	// record with an empty message.
	if (err) {
		EXPECT_EQ (err->domain, 0u);
		EXPECT_EQ (err->code, 0);
		p.error = err->message;
		orvaeg_g_error_free (err);
	}
	return p;
}

int
count_open_fds ()
{
	int n = 0;
	// The listing itself holds a descriptor, which is counted too. That adds one to each result,
	// so results are good for comparing with each other but not as absolute numbers.
	DIR *d = opendir ("/proc/self/fd");
	while (struct dirent *e = readdir (d))
		if (e->d_name [0] != '.')
			n++;
	closedir (d);
	return n;
}

// No child of this process is left: neither running nor a zombie.
void
expect_no_children ()
{
	int status;
	// Cleared so that an ECHILD left over from an earlier call cannot satisfy the check below.
	errno = 0;
	// With WNOHANG a running child would give 0 and a zombie its pid; -1 with ECHILD means there
	// is no child at all.
	EXPECT_EQ (waitpid (-1, &status, WNOHANG), -1);
	EXPECT_EQ (errno, ECHILD);
}

// Blocks until every write end of the pipe is closed, and so waits for the child's last output. A
// read error ends the loop just as end of file does, and the descriptor stays open for the caller
// to close.
std::string
read_to_end (int fd)
{
	std::string out;
	char buf [256];
	ssize_t n;
	while ((n = read (fd, buf, sizeof buf)) > 0)
		out.append (buf, (size_t) n);
	return out;
}

} // namespace

TEST (ShellParse, Words)
{
	struct {
		const char *line;
		std::vector<std::string> args;
	} cases [] = {
		{ "a \"b c\" 'd'", { "a", "b c", "d" } },
		{ "  x  \"\"  y ", { "x", "", "y" } },
		{ "\"\"", { "" } },
		{ "'' ''", { "", "" } },
		{ "ab\"\" c", { "ab", "c" } },
		{ "\"\"ab", { "ab" } },
		{ "\"a\\nb\"", { "a\\nb" } },
		{ "\"a\\\"b\"", { "a\"b" } },
		{ "a\\ b", { "ab" } },
		{ "a\\\\b", { "a\\b" } },
		{ "x'it''s'y", { "xitsy" } },
		{ "tab\tsep\nline", { "tab", "sep", "line" } },
		{ "'a\\ b'", { "ab" } },
	};
	for (auto &c : cases) {
		Parsed p = parse (c.line);
		EXPECT_TRUE (p.ok) << c.line;
		EXPECT_EQ (p.args, c.args) << c.line;
	}
}

TEST (ShellParse, Failures)
{
	EXPECT_EQ (parse ("a \"b").error, "Unfinished quote.");
	EXPECT_EQ (parse ("a 'b").error, "Unfinished quote.");
	EXPECT_EQ (parse ("a b\\").error, "Unfinished escape.");
	// A line without words is a failure too, but one without a message.
	for (const char *empty : { "", "   ", "\t\n" }) {
		Parsed p = parse (empty);
		EXPECT_FALSE (p.ok);
		EXPECT_EQ (p.error, "");
	}
	// No vector out: the words are freed inside.
	EXPECT_TRUE (orvaeg_g_shell_parse_argv ("a b", nullptr, nullptr, nullptr));
}

TEST (ShellQuote, QuoteAndUnquote)
{
	// A single quote cannot stand inside single quotes, so the quoted part is closed, an escaped
	// quote is added and a new part is opened: it's becomes 'it'\''s'.
	gchar *q = orvaeg_g_shell_quote ("it's");
	EXPECT_STREQ (q, "'it'\\''s'");
	gchar *back = orvaeg_g_shell_unquote (q, nullptr);
	EXPECT_STREQ (back, "it's");
	orvaeg_g_free (back);
	orvaeg_g_free (q);

	// Unquoting has rules of its own. In double quotes \$ loses its backslash and \n keeps it; in
	// single quotes nothing is an escape; outside quotes \' gives a quote while \x stays whole. A
	// backslash at the very end is dropped here, whereas the splitter reports it as an unfinished
	// escape.
	struct {
		const char *in, *out;
	} cases [] = {
		{ "plain", "plain" },
		{ "\"a\\$b\\n\"", "a$b\\n" },
		{ "'a\\b'", "a\\b" },
		{ "a\\'b", "a'b" },
		{ "a\\xb", "a\\xb" },
		{ "end\\", "end" },
		{ "\"x\"'y'z", "xyz" },
	};
	for (auto &c : cases) {
		gchar *u = orvaeg_g_shell_unquote (c.in, nullptr);
		EXPECT_STREQ (u, c.out) << c.in;
		orvaeg_g_free (u);
	}
	// In the last input the backslash is the final byte inside an open quote, and that too counts
	// as the open quote.
	for (const char *bad : { "\"open", "'open", "\"a\\" }) {
		OrvaegError *err = nullptr;
		EXPECT_EQ (orvaeg_g_shell_unquote (bad, &err), nullptr) << bad;
		ASSERT_NE (err, nullptr);
		EXPECT_STREQ (err->message, "Open quote");
		orvaeg_g_clear_error (&err);
	}
	EXPECT_EQ (orvaeg_g_shell_unquote (nullptr, nullptr), nullptr);
}

TEST (SpawnSync, ExitStatusAndCapturedOutput)
{
	int fds_before = count_open_fds ();
	gchar *out = nullptr, *err = nullptr;
	gint status = -1;
	OrvaegError *error = nullptr;
	ASSERT_TRUE (orvaeg_g_spawn_command_line_sync (
	        "/bin/sh -c 'echo out; echo err >&2; echo \"two words\"; exit 3'", &out, &err, &status, &error));
	EXPECT_EQ (error, nullptr);
	// The status is the plain exit code, not the encoded wait status, in which exit 3 would be
	// 768.
	EXPECT_EQ (status, 3);
	EXPECT_STREQ (out, "out\ntwo words\n");
	EXPECT_STREQ (err, "err\n");
	orvaeg_g_free (out);
	orvaeg_g_free (err);

	// Large output through both pipes at once does not dead-lock.
	ASSERT_TRUE (orvaeg_g_spawn_command_line_sync (
	        "sh -c 'i=0; while [ $i -lt 2000 ]; do echo 0123456789abcdef; echo e >&2; i=$((i+1)); done'",
	        &out, &err, &status, nullptr));
	EXPECT_EQ (status, 0);
	// Each line is 16 characters and a newline, 34000 bytes in all, while the other pipe carries 2
	// bytes per line.
	EXPECT_EQ (strlen (out), 2000u * 17);
	EXPECT_EQ (strlen (err), 2000u * 2);
	orvaeg_g_free (out);
	orvaeg_g_free (err);

	EXPECT_EQ (count_open_fds (), fds_before);
	expect_no_children ();
}

TEST (SpawnSync, MissingProgramExitsWithOne)
{
	gint status = -1;
	gchar *out = nullptr;
	ASSERT_TRUE (orvaeg_g_spawn_command_line_sync ("no-such-program-orvaeg a b", &out, nullptr, &status,
	        nullptr));
	// The command-line form treats a missing program as a run that exits with 1 and prints nothing
	// to its output. The vector form tested below fails with ENOENT instead.
	EXPECT_EQ (status, 1);
	EXPECT_STREQ (out, "");
	orvaeg_g_free (out);
	OrvaegError *error = nullptr;
	// A line that cannot be split makes the call itself fail, with the splitter's message.
	EXPECT_FALSE (orvaeg_g_spawn_command_line_sync ("sh -c 'unfinished", nullptr, nullptr, &status, &error));
	ASSERT_NE (error, nullptr);
	EXPECT_STREQ (error->message, "Unfinished quote.");
	orvaeg_g_clear_error (&error);
	expect_no_children ();
}

// The child sees only 0, 1 and 2: a descriptor the parent left open is not inherited.
TEST (SpawnSync, NoInheritedDescriptors)
{
	int leak = open ("/dev/null", O_RDONLY); // deliberately without close-on-exec
	// A number below 3 would be one the child is meant to have, and the test would show nothing.
	ASSERT_GE (leak, 3);
	gchar *out = nullptr;
	gint status = -1;
	// $$ is the shell's own process id, so ls lists the shell's descriptors and not its own, which
	// would include the one open on the directory.
	ASSERT_TRUE (orvaeg_g_spawn_command_line_sync ("/bin/sh -c 'ls /proc/$$/fd'", &out, nullptr, &status,
	        nullptr));
	EXPECT_EQ (status, 0);
	EXPECT_STREQ (out, "0\n1\n2\n");
	orvaeg_g_free (out);
	close (leak);
}

// An argument vector reaches the program word for word: blanks, quotes, ";" and "$(...)" are
// data, never shell syntax; exit codes and signals are told apart.
TEST (SpawnArgv, VectorStatusAndSignal)
{
	char dir [] = "/tmp/orvaeg-spawn-argv-XXXXXX";
	// A fresh directory ensures that the marker file cannot exist beforehand.
	ASSERT_NE (mkdtemp (dir), nullptr);
	std::string marker = std::string (dir) + "/x";
	// If any shell interpreted this word, touch would create the marker file.
	std::string injected = "a b'c;$(touch " + marker + ")";
	int fds_before = count_open_fds ();

	// A NULL out marks the row whose output contains the temporary path and is built in the loop.
	// A normal exit has signal 0; a killed child has status -1 and the number of its signal.
	struct Case {
		std::vector<std::string> argv;
		const char *out, *err;
		int status, signal;
	} cases [] = {
		{ { "printf", "[%s]\n", "a b", "'", ";", "$(id)", injected }, nullptr, "", 0, 0 },
		{ { "/bin/sh", "-c", "echo out; echo err >&2; exit 3" }, "out\n", "err\n", 3, 0 },
		{ { "sh", "-c", "kill -9 $$" }, "", "", -1, 9 },
		{ { "sh", "-c", "exit \"$1\"", "sh", "7" }, "", "", 7, 0 },
	};
	for (auto &c : cases) {
		// The vector borrows the characters of c.argv, which must not change until the call
		// returns, and it needs the closing NULL.
		std::vector<gchar *> v;
		for (auto &a : c.argv)
			v.push_back ((gchar *) a.c_str ());
		v.push_back (nullptr);
		gchar *out = nullptr, *err = nullptr;
		// 99 appears in no row, so a result that is never written gets noticed.
		gint status = 99, signal = 99;
		OrvaegError *error = nullptr;
		ASSERT_TRUE (orvaeg_spawn_argv_sync (v.data (), &out, &err, &status, &signal, &error)) << c.argv [0];
		EXPECT_EQ (error, nullptr);
		EXPECT_EQ (status, c.status) << c.argv [2];
		EXPECT_EQ (signal, c.signal) << c.argv [2];
		// printf repeats its format for each remaining argument, giving one bracketed line per
		// word. A word that was split or joined on the way would change the lines.
		if (c.out)
			EXPECT_STREQ (out, c.out);
		else
			EXPECT_EQ (std::string (out), "[a b]\n[']\n[;]\n[$(id)]\n[" + injected + "]\n");
		EXPECT_STREQ (err, c.err);
		orvaeg_g_free (out);
		orvaeg_g_free (err);
	}
	EXPECT_NE (access (marker.c_str (), F_OK), 0) << "a vector word ran as a command";

	// A program that does not exist is an error with the system's code, not an exit status.
	gchar *missing [] = { (gchar *) "no-such-program-orvaeg", (gchar *) "a", nullptr };
	gint status = 99;
	OrvaegError *error = nullptr;
	EXPECT_FALSE (orvaeg_spawn_argv_sync (missing, nullptr, nullptr, &status, nullptr, &error));
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->code, ENOENT);
	// The failed call has replaced the 99 by -1, so a caller cannot mistake an old value for an
	// exit code.
	EXPECT_EQ (status, -1);
	orvaeg_g_clear_error (&error);

	EXPECT_EQ (count_open_fds (), fds_before);
	expect_no_children ();
	rmdir (dir);
}

TEST (SpawnAsync, PipesToTheChild)
{
	int fds_before = count_open_fds ();
	gchar *argv [] = { (gchar *) "/bin/sh", (gchar *) "-c",
		(gchar *) "read x; echo \"got $x\"; echo oops >&2", nullptr };
	gint pid = 0, in = -1, out = -1, err = -1;
	OrvaegError *error = nullptr;
	ASSERT_TRUE (orvaeg_g_spawn_async_with_pipes (nullptr, argv, nullptr, (OrvaegSpawnFlags) 0, nullptr,
	        nullptr, &pid, &in, &out, &err, &error));
	EXPECT_EQ (error, nullptr);
	EXPECT_GT (pid, 0);
	ASSERT_EQ (write (in, "hello\n", 6), 6);
	close (in);
	// Reading one pipe to its end before the other works because the child writes only a few bytes
	// to the second. With more, it could block on a full pipe while this side waits.
	EXPECT_EQ (read_to_end (out), "got hello\n");
	EXPECT_EQ (read_to_end (err), "oops\n");
	close (out);
	close (err);
	// The double fork leaves nothing for this process to reap.
	expect_no_children ();
	EXPECT_EQ (count_open_fds (), fds_before);
}

TEST (SpawnAsync, MissingProgramIsAnExecError)
{
	int fds_before = count_open_fds ();
	gchar *argv [] = { (gchar *) "no-such-program-orvaeg", nullptr };
	// Without the flag the program is started through a double fork, with it as a direct child.
	// Either way the errno of the failed exec has to reach the caller, and no child may be left
	// over, even though the flag normally leaves reaping to the caller.
	for (int flags : { 0, (int) ORVAEG_SPAWN_DO_NOT_REAP_CHILD }) {
		OrvaegError *error = nullptr;
		gint out = -1;
		EXPECT_FALSE (orvaeg_g_spawn_async_with_pipes (nullptr, argv, nullptr, (OrvaegSpawnFlags) flags,
		        nullptr, nullptr, nullptr, nullptr, &out, nullptr,
		        &error));
		ASSERT_NE (error, nullptr);
		EXPECT_EQ (error->code, ENOENT);
		// With ENOENT being 2 on Linux this reads "Error in exec (2 -> No such file or
		// directory)".
		EXPECT_EQ (std::string (error->message),
		        "Error in exec (" + std::to_string (ENOENT) + " -> " + strerror (ENOENT) + ")");
		// No pipe end is handed out on failure, so there is nothing to close.
		EXPECT_EQ (out, -1);
		orvaeg_g_clear_error (&error);
	}
	// A working directory that does not exist.
	gchar *sh [] = { (gchar *) "/bin/sh", (gchar *) "-c", (gchar *) "true", nullptr };
	// The program exists here, so ENOENT can only stem from the directory.
	OrvaegError *error = nullptr;
	EXPECT_FALSE (orvaeg_g_spawn_async_with_pipes ("/no/such/dir", sh, nullptr, (OrvaegSpawnFlags) 0,
	        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	        &error));
	ASSERT_NE (error, nullptr);
	EXPECT_EQ (error->code, ENOENT);
	orvaeg_g_clear_error (&error);
	expect_no_children ();
	EXPECT_EQ (count_open_fds (), fds_before);
}

TEST (SpawnAsync, DirectChildWorkingDirectoryAndEnvironment)
{
	gchar *argv [] = { (gchar *) "sh", (gchar *) "-c", (gchar *) "pwd; echo \"$ORVAEG_X\"; exit 7", nullptr };
	// The vector holds no PATH, and still the bare name sh must be found.
	gchar *envp [] = { (gchar *) "ORVAEG_X=from-env", nullptr };
	gint pid = 0, out = -1;
	ASSERT_TRUE (orvaeg_g_spawn_async_with_pipes (
	        "/", argv, envp,
	        (OrvaegSpawnFlags) (ORVAEG_SPAWN_DO_NOT_REAP_CHILD | ORVAEG_SPAWN_SEARCH_PATH |
	                ORVAEG_SPAWN_CLOSE_DESCRIPTORS),
	        nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr));
	EXPECT_EQ (read_to_end (out), "/\nfrom-env\n");
	close (out);
	int status = 0;
	// With this flag the caller owns the child. Without the wait it would stay a zombie and the
	// check below would fail.
	ASSERT_EQ (waitpid (pid, &status, 0), pid);
	EXPECT_TRUE (WIFEXITED (status));
	EXPECT_EQ (WEXITSTATUS (status), 7);
	expect_no_children ();
}

TEST (SpawnAsync, FileAndArgvZero)
{
	// With this flag the first word is the file to run and the second is what the program sees as
	// its own name; the real arguments start at the third. The shell prints that name as $0.
	gchar *argv [] = { (gchar *) "/bin/sh", (gchar *) "custom-name", (gchar *) "-c",
		(gchar *) "echo \"$0\"", nullptr };
	gint out = -1;
	ASSERT_TRUE (orvaeg_g_spawn_async_with_pipes (nullptr, argv, nullptr, ORVAEG_SPAWN_FILE_AND_ARGV_ZERO,
	        nullptr, nullptr, nullptr, nullptr, &out, nullptr,
	        nullptr));
	EXPECT_EQ (read_to_end (out), "custom-name\n");
	close (out);
}

// An i386 program cannot be executed directly from under the emulator: spawning one goes
// through the emulator. This test binary is such a program.
TEST (SpawnAsync, I386ProgramRunsThroughTheEmulator)
{
	char self [4096];
	ssize_t n = readlink ("/proc/self/exe", self, sizeof self - 1);
	// readlink does not add a terminator. The buffer size passed to it is one less than the array,
	// so self [n] is always inside.
	ASSERT_GT (n, 0);
	self [n] = 0;
	// Listing prints test names without running them, so the child does not start this test again.
	gchar *argv [] = { self, (gchar *) "--gtest_list_tests", (gchar *) "--gtest_filter=SpawnAsync.I386*",
		nullptr };
	gint out = -1;
	OrvaegError *error = nullptr;
	ASSERT_TRUE (orvaeg_g_spawn_async_with_pipes (nullptr, argv, nullptr, (OrvaegSpawnFlags) 0, nullptr,
	        nullptr, nullptr, nullptr, &out, nullptr, &error))
	        << (error ? error->message : "");
	std::string listing = read_to_end (out);
	close (out);
	EXPECT_NE (listing.find ("I386ProgramRunsThroughTheEmulator"), std::string::npos) << listing;
}

// The route itself: the setting names the program that is started in place of an i386 one,
// with the i386 program's path and arguments after it. Host programs are not rerouted.
TEST (SpawnAsync, EmulatorSettingNamesTheRoute)
{
	char self [4096];
	ssize_t n = readlink ("/proc/self/exe", self, sizeof self - 1);
	ASSERT_GT (n, 0);
	self [n] = 0;
	// echo takes the emulator's place and prints the words it was started with, which makes the
	// rewritten argument vector visible.
	ASSERT_EQ (setenv (ORVAEG_SPAWN_EMULATOR_VARIABLE, "/bin/echo", 1), 0);
	gchar *argv [] = { self, (gchar *) "--some-argument", nullptr };
	gint out = -1;
	ASSERT_TRUE (orvaeg_g_spawn_async_with_pipes (nullptr, argv, nullptr, (OrvaegSpawnFlags) 0, nullptr,
	        nullptr, nullptr, nullptr, &out, nullptr, nullptr));
	EXPECT_EQ (read_to_end (out), std::string (self) + " --some-argument\n");
	close (out);

	gchar *host [] = { (gchar *) "/bin/sh", (gchar *) "-c", (gchar *) "echo host", nullptr };
	ASSERT_TRUE (orvaeg_g_spawn_async_with_pipes (nullptr, host, nullptr, (OrvaegSpawnFlags) 0, nullptr,
	        nullptr, nullptr, nullptr, &out, nullptr, nullptr));
	// The setting is still in force. Had this program been rerouted, echo would have printed its
	// path and arguments instead.
	EXPECT_EQ (read_to_end (out), "host\n");
	close (out);
	// The variable belongs to the whole test process and would redirect programs started by later
	// tests.
	unsetenv (ORVAEG_SPAWN_EMULATOR_VARIABLE);
}
