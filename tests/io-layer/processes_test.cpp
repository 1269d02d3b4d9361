#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "io-layer/processes.h"
#include "wapi_test_support.h"

namespace {

std::u16string
U (const std::string &s)
{
	std::u16string r;
	for (unsigned char c : s)
		r.push_back ((char16_t) c);
	return r;
}

const gunichar2 *
W (const std::u16string &s)
{
	return (const gunichar2 *) s.c_str ();
}

struct ProcessTest : WapiTest {
	void SetUp () override
	{
		// The current process's record lives for the whole run: make it before the baseline.
		GetCurrentProcessId ();
		WapiTest::SetUp ();
	}
};

// Starts a command line; returns the process handle (asserting success).
WapiHandle
start (const std::string &cmdline, WapiStartupInfo *si = nullptr, const char *app = nullptr,
        const char *dir = nullptr)
{
	WapiProcessInformation pi = {};
	std::u16string line = U (cmdline), a = U (app ? app : ""), d = U (dir ? dir : "");
	gboolean ok = CreateProcess (app ? W (a) : NULL, W (line), NULL, NULL, FALSE, 0, NULL, dir ? W (d) : NULL, si, &pi);
	EXPECT_TRUE (ok) << cmdline << " error " << GetLastError ();
	if (!ok)
		return NULL;
	EXPECT_EQ (pi.hThread, INVALID_HANDLE_VALUE);
	EXPECT_GT (pi.dwProcessId, 0u);
	return pi.hProcess;
}

guint32
wait_exit_code (WapiHandle h)
{
	EXPECT_EQ (WaitForSingleObjectEx (h, INFINITE, FALSE), WAIT_OBJECT_0);
	guint32 code = 0;
	EXPECT_TRUE (GetExitCodeProcess (h, &code));
	return code;
}

// Runs a command line with its standard output captured.
std::string
run_captured (const std::string &cmdline, const char *app = nullptr, guint32 *code = nullptr)
{
	int fds [2];
	EXPECT_EQ (pipe (fds), 0);
	WapiStartupInfo si = {};
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = GINT_TO_POINTER (0);
	si.hStdOutput = GINT_TO_POINTER (fds [1]);
	si.hStdError = GINT_TO_POINTER (2);
	WapiHandle h = start (cmdline, &si, app);
	close (fds [1]);
	std::string out;
	char buf [256];
	ssize_t n;
	while ((n = read (fds [0], buf, sizeof (buf))) > 0)
		out.append (buf, n);
	close (fds [0]);
	if (h) {
		guint32 c = wait_exit_code (h);
		if (code)
			*code = c;
		EXPECT_TRUE (CloseHandle (h));
	}
	return out;
}

struct TempDir {
	std::string path;
	TempDir ()
	{
		char tmpl [] = "/tmp/orva-procXXXXXX";
		path = mkdtemp (tmpl);
	}
	~TempDir () { system (("rm -rf '" + path + "'").c_str ()); }
	std::string write (const std::string &name, const std::string &content, mode_t mode)
	{
		std::string p = path + "/" + name;
		FILE *f = fopen (p.c_str (), "wb");
		fwrite (content.data (), 1, content.size (), f);
		fclose (f);
		chmod (p.c_str (), mode);
		return p;
	}
};

const char kPrintArgs [] = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n";

TEST_F (ProcessTest, ExitCodes)
{
	WapiHandle h = start ("/bin/sh -c 'exit 3'");
	EXPECT_EQ (wait_exit_code (h), 3u);
	EXPECT_TRUE (CloseHandle (h));

	h = start ("/bin/sleep 30");
	guint32 code = 0;
	EXPECT_TRUE (GetExitCodeProcess (h, &code));
	EXPECT_EQ (code, (guint32) STILL_ACTIVE);
	EXPECT_EQ (WaitForSingleObjectEx (h, 0, FALSE), WAIT_TIMEOUT);
	EXPECT_TRUE (TerminateProcess (h, -1));
	EXPECT_EQ (wait_exit_code (h), 137u);
	// Reaped: its pid may be anyone's now, so nothing is signalled.
	EXPECT_FALSE (TerminateProcess (h, -1));
	EXPECT_TRUE (CloseHandle (h));

	h = start ("/bin/sleep 30");
	EXPECT_TRUE (TerminateProcess (h, 0));
	EXPECT_EQ (wait_exit_code (h), 143u); // SIGTERM
	EXPECT_TRUE (CloseHandle (h));
}

TEST_F (ProcessTest, ArgumentsAndProgramLookup)
{
	TempDir dir;
	std::string script = dir.write ("print args", kPrintArgs, 0755);
	EXPECT_EQ (run_captured ("\"" + script + "\" a \"b c\" 'd \"e\"'"), "[a][b c][d \"e\"]");
	EXPECT_EQ (run_captured ("echo hi", "/bin/echo"), "echo hi\n");
	EXPECT_EQ (run_captured ("echo -n x  y"), "x y");

	// A program named with spaces and quotes arrives whole.
	std::string odd = dir.write ("it's \"odd\" name", kPrintArgs, 0755);
	std::string quoted = "'" + dir.path + "/it'\\''s \"odd\" name'";
	EXPECT_EQ (run_captured ("x \"one arg\"", quoted.c_str ()), "[x][one arg]");
	(void) odd;
}

TEST_F (ProcessTest, ManagedImagesRunThroughTheLauncher)
{
	TempDir dir;
	std::string launcher = dir.write ("launch er", kPrintArgs, 0755);
	// The smallest file that passes the CLI-image test: MZ, PE header, CLI directory entry.
	std::string image (512, '\0');
	image [0] = 'M';
	image [1] = 'Z';
	image [60] = (char) 0x80;
	image.replace (0x80, 4, std::string ("PE\0\0", 4));
	image [0x80 + 20] = (char) 224;
	image [0x80 + 232] = 1;
	image [0x80 + 236] = 8;
	std::string exe = dir.write ("my \"app\".exe", image, 0755);
	wapi_process_set_cli_launcher (launcher.c_str ());
	std::string app = "'" + exe + "'";
	EXPECT_EQ (run_captured ("prog x", app.c_str ()), "[" + exe + "][prog][x]");
	wapi_process_set_cli_launcher (NULL);
}

TEST_F (ProcessTest, StartFailures)
{
	TempDir dir;
	std::string plain = dir.write ("plain", "data", 0644);
	struct {
		std::string line;
		const char *dir;
		guint32 error;
	} cases [] = {
		{ "   ", nullptr, ERROR_PATH_NOT_FOUND },
		{ plain, nullptr, ERROR_FILE_NOT_FOUND },
		{ "/nonexistent/program", nullptr, ERROR_FILE_NOT_FOUND },
		{ "/bin/true", "/nonexistent/dir", ERROR_PATH_NOT_FOUND },
	};
	for (auto &c : cases) {
		WapiProcessInformation pi = {};
		std::u16string line = U (c.line), d = U (c.dir ? c.dir : "");
		SetLastError (0);
		EXPECT_FALSE (CreateProcess (NULL, W (line), NULL, NULL, FALSE, 0, NULL, c.dir ? W (d) : NULL, NULL, &pi))
		        << c.line;
		if (c.dir) {
			// The child could not change directory: the failure, not a success, is reported.
			EXPECT_NE (GetLastError (), 0u) << c.line;
		} else {
			EXPECT_EQ (GetLastError (), c.error) << c.line;
		}
	}
	// A file that is executable but no program the system can run.
	std::string bogus = dir.write ("bogus", "\x01\x02\x03 not a program", 0755);
	WapiProcessInformation pi = {};
	std::u16string line = U (bogus);
	EXPECT_FALSE (CreateProcess (NULL, W (line), NULL, NULL, FALSE, 0, NULL, NULL, NULL, &pi));
	EXPECT_NE (GetLastError (), 0u);
}

TEST_F (ProcessTest, WorkingDirectoryAndEnvironment)
{
	TempDir dir;
	WapiStartupInfo si = {};
	int fds [2];
	ASSERT_EQ (pipe (fds), 0);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = GINT_TO_POINTER (0);
	si.hStdOutput = GINT_TO_POINTER (fds [1]);
	si.hStdError = GINT_TO_POINTER (2);
	// The block already names the variable: the child still sees exactly one, made here.
	std::u16string block = U ("FOO=bar") + u'\0' + U ("_WAPI_PROCESS_HANDLE_OFFSET=999") + u'\0' + u'\0';
	std::u16string line = U ("/bin/sh -c 'pwd; echo $FOO; env | grep -c ^_WAPI_PROCESS_HANDLE_OFFSET='");
	std::u16string d = U (dir.path);
	WapiProcessInformation pi = {};
	ASSERT_TRUE (CreateProcess (NULL, W (line), NULL, NULL, FALSE, 0, (gpointer) block.data (), W (d), &si, &pi));
	close (fds [1]);
	std::string out;
	char buf [256];
	ssize_t n;
	while ((n = read (fds [0], buf, sizeof (buf))) > 0)
		out.append (buf, n);
	close (fds [0]);
	char real [4096];
	ASSERT_NE (realpath (dir.path.c_str (), real), nullptr);
	EXPECT_EQ (out, std::string (real) + "\nbar\n1\n");
	EXPECT_EQ (wait_exit_code (pi.hProcess), 0u);
	EXPECT_TRUE (CloseHandle (pi.hProcess));
}

TEST_F (ProcessTest, ConcurrentChildrenWaitersAndBaseLibrarySpawns)
{
	const int kChildren = 8;
	std::vector<WapiHandle> handles;
	for (int i = 0; i < kChildren; i++)
		handles.push_back (start ("/bin/sh -c 'exit " + std::to_string (i + 10) + "'"));

	// A spawn of the base library, running meanwhile, keeps its own exit status.
	int spawn_status = -1;
	std::thread spawner ([&] {
		for (int k = 0; k < 4; k++) {
			gint status = -1;
			gboolean ok = orvaeg_g_spawn_command_line_sync ("/bin/sh -c 'exit 7'", NULL, NULL, &status, NULL);
			spawn_status = ok ? status : -2;
			if (spawn_status != 7)
				break;
		}
	});

	std::vector<std::unique_ptr<RegisteredThread>> waiters;
	std::atomic<int> bad{ 0 };
	for (int w = 0; w < 4; w++) {
		waiters.emplace_back (new RegisteredThread ([&] {
			for (int i = 0; i < kChildren; i++)
				if (WaitForSingleObjectEx (handles [i], INFINITE, FALSE) != WAIT_OBJECT_0)
					bad++;
		}));
	}
	for (auto &w : waiters)
		w->join ();
	spawner.join ();
	EXPECT_EQ (bad.load (), 0);
	EXPECT_EQ (spawn_status, 7);
	for (int i = 0; i < kChildren; i++) {
		guint32 code = 0;
		EXPECT_TRUE (GetExitCodeProcess (handles [i], &code));
		EXPECT_EQ (code, (guint32) (i + 10));
	}
	waiters.clear ();
	for (WapiHandle h : handles)
		EXPECT_TRUE (CloseHandle (h));
}

TEST_F (ProcessTest, ChildEndingBeforeAnyWait)
{
	WapiHandle h = start ("/bin/true");
	// However early it ended and was reaped, an infinite wait completes.
	usleep (100000);
	EXPECT_EQ (wait_exit_code (h), 0u);
	EXPECT_TRUE (CloseHandle (h));
}

// A child someone else started is theirs to collect: reaping the layer's own children leaves it
// ended but unreaped, with its status.
TEST_F (ProcessTest, ChildrenOfOthersAreLeftToThem)
{
	// The handler is in place before the other child ends.
	WapiHandle h = start ("/bin/true");
	EXPECT_EQ (wait_exit_code (h), 0u);
	EXPECT_TRUE (CloseHandle (h));

	pid_t other = fork ();
	if (other == 0)
		_exit (42);
	ASSERT_GT (other, 0);
	siginfo_t info = {};
	int r;
	do {
		r = waitid (P_PID, other, &info, WEXITED | WNOWAIT);
	} while (r == -1 && errno == EINTR);
	ASSERT_EQ (r, 0) << "reaped by someone else: " << strerror (errno);
	EXPECT_EQ (info.si_pid, other);

	// The wait completes only after the handler has run for this child's end.
	h = start ("/bin/true");
	EXPECT_EQ (wait_exit_code (h), 0u);
	EXPECT_TRUE (CloseHandle (h));

	int status = 0;
	ASSERT_EQ (waitpid (other, &status, WNOHANG), other);
	EXPECT_TRUE (WIFEXITED (status));
	EXPECT_EQ (WEXITSTATUS (status), 42);
}

// Nothing but the standard descriptors reaches a child, however the parent's were opened.
TEST_F (ProcessTest, ChildHoldsOnlyTheStandardDescriptors)
{
	int inherited = open ("/dev/null", O_RDONLY); // without close-on-exec
	ASSERT_GE (inherited, 3);
	// The shell lists its own descriptors while ls runs.
	std::string out = run_captured ("/bin/sh -c 'ls /proc/$$/fd; exit 0'");
	close (inherited);
	EXPECT_EQ (out, "0\n1\n2\n");
}

TEST_F (ProcessTest, OpenProcess)
{
	WapiHandle h = start ("/bin/sleep 30");
	guint32 pid = GetProcessId (h);
	WapiHandle again = OpenProcess (0, FALSE, pid);
	EXPECT_EQ (again, h);
	EXPECT_TRUE (CloseProcess (again));
	EXPECT_EQ (OpenProcess (0, FALSE, 1), (WapiHandle) GUINT_TO_POINTER (0x80000001u));
	SetLastError (0);
	EXPECT_EQ (OpenProcess (0, FALSE, 0x7FFFFFF0), (WapiHandle) NULL);
	EXPECT_EQ (GetLastError (), (guint32) ERROR_PROC_NOT_FOUND);
	EXPECT_TRUE (CloseProcess (GUINT_TO_POINTER (0x80000001u)));
	EXPECT_TRUE (TerminateProcess (h, -1));
	EXPECT_EQ (wait_exit_code (h), 137u);
	EXPECT_TRUE (CloseHandle (h));
}

TEST_F (ProcessTest, Priorities)
{
	// The child starts from this process's own niceness (the suite may run niced itself), so
	// five more is below normal from 0 and idle from 6 on.
	int child_nice = getpriority (PRIO_PROCESS, 0) + 5;
	guint32 expected = child_nice <= 10 ? BELOW_NORMAL_PRIORITY_CLASS : IDLE_PRIORITY_CLASS;
	WapiHandle h = start ("/usr/bin/nice -n 5 /bin/sleep 30");
	// nice replaces itself with sleep: wait until the new value shows.
	wait_until ([&] { return GetPriorityClass (h) == expected; });
	EXPECT_TRUE (SetPriorityClass (h, IDLE_PRIORITY_CLASS));
	EXPECT_EQ (GetPriorityClass (h), (guint32) IDLE_PRIORITY_CLASS);
	SetLastError (0);
	EXPECT_FALSE (SetPriorityClass (h, 0x20000));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
	EXPECT_TRUE (TerminateProcess (h, -1));
	EXPECT_EQ (wait_exit_code (h), 137u);
	EXPECT_TRUE (CloseHandle (h));
}

TEST_F (ProcessTest, CurrentProcessQueries)
{
	EXPECT_EQ (GetCurrentProcessId (), (guint32) getpid ());
	EXPECT_EQ (GetProcessId (GUINT_TO_POINTER (0x80000005u)), 5u);
	guint32 code;
	EXPECT_TRUE (GetExitCodeProcess (OrvaGetCurrentProcess (), &code));
	EXPECT_EQ (code, (guint32) STILL_ACTIVE);

	std::vector<guint32> pids (4096);
	guint32 stored = 0;
	ASSERT_TRUE (EnumProcesses (pids.data (), pids.size () * 4, &stored));
	pids.resize (stored / 4);
	EXPECT_NE (std::find (pids.begin (), pids.end (), (guint32) getpid ()), pids.end ());

	WapiHandle one [1];
	guint32 needed = 0;
	ASSERT_TRUE (EnumProcessModules (OrvaGetCurrentProcess (), one, sizeof (one), &needed));
	EXPECT_EQ (one [0], (WapiHandle) NULL);
	EXPECT_GE (needed, 8u);
	EXPECT_EQ (needed % 4, 0u);

	std::vector<WapiHandle> mods (needed / 4);
	ASSERT_TRUE (EnumProcessModules (OrvaGetCurrentProcess (), mods.data (), needed, &needed));
	EXPECT_NE (mods [0], (WapiHandle) NULL); // the main program comes first

	gunichar2 name [256];
	guint32 n = GetModuleBaseName (OrvaGetCurrentProcess (), NULL, name, 256);
	ASSERT_GT (n, 0u);
	EXPECT_EQ (std::u16string ((char16_t *) name, n), U ("test_io_layer"));
	gunichar2 small [5];
	EXPECT_EQ (GetModuleBaseName (OrvaGetCurrentProcess (), NULL, small, 5), n); // whole length, cut copy
	EXPECT_EQ (std::u16string ((char16_t *) small), U ("test"));

	WapiModuleInfo info;
	ASSERT_TRUE (GetModuleInformation (OrvaGetCurrentProcess (), NULL, &info, sizeof (info)));
	EXPECT_EQ (info.lpBaseOfDll, mods [0]);
	EXPECT_GT (info.SizeOfImage, 0u);
	EXPECT_FALSE (GetModuleInformation (OrvaGetCurrentProcess (), NULL, &info, 8));
}

TEST_F (ProcessTest, ShellExecuteRunsPrograms)
{
	WapiShellExecuteInfo sei = {};
	sei.cbSize = sizeof (sei);
	sei.fMask = SEE_MASK_NOCLOSEPROCESS;
	std::u16string file = U ("/bin/sh"), params = U ("-c 'exit 4'");
	sei.lpFile = W (file);
	sei.lpParameters = W (params);
	ASSERT_TRUE (ShellExecuteEx (&sei));
	ASSERT_NE (sei.hProcess, (WapiHandle) NULL);
	EXPECT_EQ (wait_exit_code (sei.hProcess), 4u);
	EXPECT_TRUE (CloseHandle (sei.hProcess));
	EXPECT_FALSE (ShellExecuteEx (NULL));
	EXPECT_EQ (GetLastError (), (guint32) ERROR_INVALID_PARAMETER);
}

TEST_F (ProcessTest, DocumentsGoToTheOpener)
{
	TempDir dir;
	std::string doc = dir.write ("notes.txt", "text", 0644);
	std::string opener = dir.write ("opener", "#!/bin/sh\ntouch \"$1.opened\"\n", 0755);
	setenv ("ORVA_DOCUMENT_OPENER", opener.c_str (), 1);
	WapiShellExecuteInfo sei = {};
	sei.cbSize = sizeof (sei);
	sei.fMask = SEE_MASK_NOCLOSEPROCESS;
	std::u16string file = U (doc);
	sei.lpFile = W (file);
	sei.hProcess = GINT_TO_POINTER (1);
	EXPECT_TRUE (ShellExecuteEx (&sei));
	EXPECT_EQ (sei.hProcess, (WapiHandle) NULL);
	unsetenv ("ORVA_DOCUMENT_OPENER");
	wait_until ([&] { return access ((doc + ".opened").c_str (), F_OK) == 0; });
	// The opener's record goes with the cleanup after its reaping, which a later start runs.
	wait_until ([&] {
		WapiHandle h = start ("/bin/true");
		wait_exit_code (h);
		CloseHandle (h);
		return wapi_live_handle_count () == baseline + 1; // and this test's thread handle
	});
}

// An i386 program cannot execve another here: it runs through the emulator.
TEST_F (ProcessTest, I386ProgramsRunThroughTheEmulator)
{
	char self [4096];
	ssize_t n = readlink ("/proc/self/exe", self, sizeof (self) - 1);
	ASSERT_GT (n, 0);
	self [n] = 0;
	guint32 code = 1;
	std::string out = run_captured (std::string ("\"") + self + "\" --gtest_list_tests --gtest_filter=FormatMessage.SystemTexts",
	        nullptr, &code);
	EXPECT_EQ (code, 0u);
	EXPECT_NE (out.find ("SystemTexts"), std::string::npos) << out;
}

} // namespace
