// Process, processor, network and clock information.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <utils/orva-proclib-internal.h>

namespace {

// Writes a fixture to a temporary file and removes it again.
struct Fixture {
	std::string path;
	// Uses EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
	// constructor.
	explicit Fixture (const std::string &text)
	{
		char name [] = "/tmp/orva-proclib-XXXXXX";
		int fd = mkstemp (name);
		EXPECT_GE (fd, 0);
		EXPECT_EQ (write (fd, text.data (), text.size ()), (ssize_t) text.size ());
		close (fd);
		path = name;
	}
	// The file disappears with the object, so a Fixture has to outlive every call that is given
	// its path.
	~Fixture () { unlink (path.c_str ()); }
};

// Two heading lines come first, then one line per interface with eight receive and eight transmit
// counters. Bytes received is the first counter and bytes sent the ninth. The eth0 byte counts
// exceed 32 bits, and "short" has too few counters to be read.
const char net_dev [] =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
        "    lo:    1000      10    0    0    0     0          0         0     2000      20    0    0    0     0       0          0\n"
        "  eth0: 5000000000 4000000 0 0 0 0 0 3000000000 6000000000 5000000 0 0 0 0 0 0\n"
        "short: 1 2 3\n"
        "  wlan0: 7 1 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n";

// The process functions take a process id packed into a pointer, not a pointer to anything.
gpointer
self ()
{
	return GINT_TO_POINTER (getpid ());
}

} // namespace

TEST (ProcLib, NetworkCountersAbove2To31ParseAs64Bit)
{
	Fixture f (net_dev);
	// The total is the sum of both directions: 5000000000 + 6000000000 = 11000000000. An unknown
	// kind, an absent interface and a line with too few counters all give 0 together with
	// ERROR_OTHER.
	struct {
		const char *name;
		OrvaNetworkData kind;
		gint64 value;
		OrvaNetworkError error;
	} cases [] = {
		{ "eth0", ORVA_NETWORK_BYTESREC, 5000000000LL, ORVA_NETWORK_ERROR_NONE },
		{ "eth0", ORVA_NETWORK_BYTESSENT, 6000000000LL, ORVA_NETWORK_ERROR_NONE },
		{ "eth0", ORVA_NETWORK_BYTESTOTAL, 11000000000LL, ORVA_NETWORK_ERROR_NONE },
		{ "lo", ORVA_NETWORK_BYTESSENT, 2000, ORVA_NETWORK_ERROR_NONE },
		{ "lo", (OrvaNetworkData) 5, 0, ORVA_NETWORK_ERROR_OTHER },
		{ "ppp0", ORVA_NETWORK_BYTESREC, 0, ORVA_NETWORK_ERROR_OTHER },
		{ "short", ORVA_NETWORK_BYTESREC, 0, ORVA_NETWORK_ERROR_OTHER },
	};
	for (auto &c : cases) {
		OrvaNetworkError error = ORVA_NETWORK_ERROR_NONE;
		EXPECT_EQ (orva_network_get_data_from (f.path.c_str (), c.name, c.kind, &error), c.value) << c.name;
		EXPECT_EQ (error, c.error) << c.name << " " << c.kind;
	}
	OrvaNetworkError error = ORVA_NETWORK_ERROR_NONE;
	// An unreadable file gives -1, unlike an unknown interface, which gives 0; both set the same
	// error.
	EXPECT_EQ (orva_network_get_data_from ("/nonexistent/net/dev", "lo", ORVA_NETWORK_BYTESREC, &error), -1);
	EXPECT_EQ (error, ORVA_NETWORK_ERROR_OTHER);
}

TEST (ProcLib, InterfaceList)
{
	Fixture f (net_dev);
	int size = -1;
	char **names = orva_networkinterface_list_from (f.path.c_str (), &size);
	ASSERT_NE (names, nullptr);
	// "short" is listed although its counters cannot be read, because only the name before the
	// colon matters here.
	ASSERT_EQ (size, 4);
	EXPECT_STREQ (names [0], "lo");
	EXPECT_STREQ (names [1], "eth0");
	EXPECT_STREQ (names [2], "short");
	EXPECT_STREQ (names [3], "wlan0");
	EXPECT_EQ (names [4], nullptr);
	// The caller owns both the names and the array, so each name is freed before the array that
	// holds it.
	for (int i = 0; i < size; ++i)
		free (names [i]);
	free (names);

	// Many interfaces: the array grows and stays terminated.
	std::string many = "h1\nh2\n";
	for (int i = 0; i < 40; ++i)
		many += "  if" + std::to_string (i) + ": 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
	// The line without a colon ends the list. "late" follows it and is not reported, so the size
	// stays at 40.
	many += "no colon here\n  late: 1\n";
	Fixture g (many);
	names = orva_networkinterface_list_from (g.path.c_str (), &size);
	ASSERT_EQ (size, 40);
	EXPECT_STREQ (names [39], "if39");
	EXPECT_EQ (names [40], nullptr);
	for (int i = 0; i < size; ++i)
		free (names [i]);
	free (names);

	// With headings only, the result is an allocated array holding just the terminator. It still
	// has to be freed, while a missing file gives null.
	Fixture empty ("h1\nh2\n");
	names = orva_networkinterface_list_from (empty.path.c_str (), &size);
	ASSERT_NE (names, nullptr);
	EXPECT_EQ (size, 0);
	EXPECT_EQ (names [0], nullptr);
	free (names);
	EXPECT_EQ (orva_networkinterface_list_from ("/nonexistent", &size), nullptr);
}

TEST (ProcLib, CpuTimesFromProcStat)
{
	// User time adds the first two columns, so cpu0 gives 60 + 40 = 100 ticks. The privileged,
	// idle, interrupt and DCP times are the third to sixth columns: 20, 500, 5 and 2.
	Fixture f ("cpu  100 50 30 1000 7 3 0 0 0 0\n"
	           "cpu0 60 40 20 500 5 2 0 0 0 0\n"
	           "cpu1 3000000000 0 0 0 0 0\n"
	           "intr 12345\nbtime 1700000000\n");
	long tck = sysconf (_SC_CLK_TCK);
	// Converts clock ticks to units of 100 ns. At 100 ticks per second one tick is 10000000 / 100
	// = 100000 units.
	gint64 unit = 10000000 / (tck > 0 ? tck : 100);
	int cpus = orva_cpu_count ();
	OrvaProcessError error = ORVA_PROCESS_ERROR_OTHER;
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 0, ORVA_CPU_USER_TIME, &error), 100 * unit);
	EXPECT_EQ (error, ORVA_PROCESS_ERROR_NONE);
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 0, ORVA_CPU_PRIV_TIME, &error), 20 * unit);
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 0, ORVA_CPU_INTR_TIME, &error), 5 * unit);
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 0, ORVA_CPU_DCP_TIME, &error), 2 * unit);
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 0, ORVA_CPU_IDLE_TIME, &error), 500 * unit);
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 0, ORVA_CPU_END, &error), 0);
	// Processor -1 selects the combined "cpu" line and divides it by the number of processors of
	// the machine running the test, not by the two in the fixture. With four processors and a unit
	// of 100000 this is 25000000.
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), -1, ORVA_CPU_IDLE_TIME, &error), 1000 * unit / cpus);
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 1, ORVA_CPU_USER_TIME, &error), 3000000000LL * unit);
	EXPECT_EQ (orva_cpu_get_data_from (f.path.c_str (), 7, ORVA_CPU_USER_TIME, &error), 0);
	// A missing file also gives 0 and leaves the error at NONE, so a zero alone does not tell an
	// idle processor from missing data.
	EXPECT_EQ (orva_cpu_get_data_from ("/nonexistent", 0, ORVA_CPU_USER_TIME, &error), 0);
	EXPECT_EQ (error, ORVA_PROCESS_ERROR_NONE);
	EXPECT_GE (orva_cpu_count (), 1);
}

TEST (ProcLib, OwnProcessData)
{
	// Starts at OTHER so that the NONE expected below has to be written by the call.
	OrvaProcessError error = ORVA_PROCESS_ERROR_OTHER;
	gint64 resident = orva_process_get_data_with_error (self (), ORVA_PROCESS_WORKING_SET, &error);
	EXPECT_EQ (error, ORVA_PROCESS_ERROR_NONE);
	EXPECT_GT (resident, 0);
	// Resident memory is counted in whole pages.
	EXPECT_EQ (resident % sysconf (_SC_PAGESIZE), 0);
	gint64 virtual_size = orva_process_get_data_with_error (self (), ORVA_PROCESS_VIRTUAL_BYTES, &error);
	EXPECT_EQ (error, ORVA_PROCESS_ERROR_NONE);
	EXPECT_GE (virtual_size, resident);
	EXPECT_GE (orva_process_get_data (self (), ORVA_PROCESS_NUM_THREADS), 1);

	// These kinds give 0 with ERROR_OTHER even though the process exists, which differs from the
	// NOT_FOUND of a missing process below.
	for (OrvaProcessData kind : { ORVA_PROCESS_FAULTS, ORVA_PROCESS_ELAPSED, ORVA_PROCESS_PPID, (OrvaProcessData) 40 }) {
		error = ORVA_PROCESS_ERROR_NONE;
		EXPECT_EQ (orva_process_get_data_with_error (self (), kind, &error), 0);
		EXPECT_EQ (error, ORVA_PROCESS_ERROR_OTHER) << kind;
	}

	error = ORVA_PROCESS_ERROR_NONE;
	// 0x7ffffff0 is 2147483632, far above the largest process id Linux hands out, so no such
	// process can exist.
	EXPECT_EQ (orva_process_get_data_with_error (GINT_TO_POINTER (0x7ffffff0), ORVA_PROCESS_WORKING_SET, &error), 0);
	EXPECT_EQ (error, ORVA_PROCESS_ERROR_NOT_FOUND);
	EXPECT_EQ (orva_process_get_data_with_error (GINT_TO_POINTER (0x7ffffff0), ORVA_PROCESS_USER_TIME, &error), 0);
	EXPECT_EQ (error, ORVA_PROCESS_ERROR_NOT_FOUND);
	EXPECT_EQ (orva_process_current_pid (), getpid ());
}

TEST (ProcLib, OwnProcessorTimeGrowsAfterBusyLoop)
{
	OrvaProcessError error;
	gint64 before = orva_process_get_data_with_error (self (), ORVA_PROCESS_USER_TIME, &error);
	EXPECT_EQ (error, ORVA_PROCESS_ERROR_NONE);
	// Being volatile forces the additions to happen; otherwise the compiler could drop the loop
	// and no processor time would be used.
	volatile double sink = 0;
	for (long i = 0; i < 20000000; ++i)
		sink = sink + (double) i;
	gint64 after = orva_process_get_data_with_error (self (), ORVA_PROCESS_USER_TIME, &error);
	EXPECT_GT (after, before);
	gint64 total = orva_process_get_data (self (), ORVA_PROCESS_TOTAL_TIME);
	// The total covers user and system time and was read after the user time, so it cannot be
	// smaller.
	EXPECT_GE (total, after);
	// System time is read later than the total and may have grown since, but the user time spent
	// in the loop leaves ample room.
	EXPECT_GE (total, orva_process_get_data (self (), ORVA_PROCESS_SYSTEM_TIME));
}

TEST (ProcLib, ProcessListAndName)
{
	int size = 0;
	gpointer *pids = orva_process_list (&size);
	ASSERT_NE (pids, nullptr);
	bool found = false;
	for (int i = 0; i < size; ++i)
		found |= pids [i] == self ();
	EXPECT_TRUE (found);
	// The list is one block: its entries are ids and not allocations, so a single free is enough.
	free (pids);

	// Eight bytes hold seven characters and the terminator, so the name of the test program is cut
	// to "test_ut". The filler makes a missing terminator visible. Renaming the program to
	// something with another beginning breaks this check.
	char name [8];
	memset (name, 'x', sizeof name);
	orva_process_get_name (self (), name, sizeof name);
	EXPECT_STREQ (name, "test_ut");
	orva_process_get_name (GINT_TO_POINTER (0x7ffffff0), name, sizeof name);
	EXPECT_STREQ (name, "");
}

TEST (ProcLib, PollOverSelect)
{
	// A negative descriptor is ignored, but its stale revents value of 7 still has to be cleared.
	OrvaPollFD none [] = { { -1, ORVA_POLLIN, 7 } };
	EXPECT_EQ (orva_poll (none, 1, 0), 0);
	EXPECT_EQ (none [0].revents, 0);

	// 1024 is FD_SETSIZE on Linux, the first descriptor that select cannot represent. The call
	// marks that entry invalid, clears the stale 5 and 9 of the others and returns 1.
	OrvaPollFD big [] = { { 3, ORVA_POLLIN, 5 }, { 1024, ORVA_POLLIN, 0 }, { 4, ORVA_POLLIN, 9 } };
	EXPECT_EQ (orva_poll (big, 3, 0), 1);
	EXPECT_EQ (big [0].revents, 0);
	EXPECT_EQ (big [1].revents, ORVA_POLLNVAL);
	EXPECT_EQ (big [2].revents, 0);

	int fds [2];
	ASSERT_EQ (pipe (fds), 0);
	OrvaPollFD p [] = { { fds [0], ORVA_POLLIN, 0 }, { fds [1], ORVA_POLLOUT, 0 } };
	// Nothing has been written yet, so only the write end is ready.
	EXPECT_EQ (orva_poll (p, 2, 0), 1);
	EXPECT_EQ (p [0].revents, 0);
	EXPECT_EQ (p [1].revents, ORVA_POLLOUT);
	ASSERT_EQ (write (fds [1], "x", 1), 1);
	// A timeout of -1 waits without limit, but the byte in the pipe makes both ends ready at once.
	EXPECT_EQ (orva_poll (p, 2, -1), 2);
	EXPECT_EQ (p [0].revents, ORVA_POLLIN);
	close (fds [0]);
	close (fds [1]);

	// The number now refers to a closed descriptor, and the whole call fails. No file may be
	// opened between the close and this poll, or the number could be in use again.
	OrvaPollFD closed [] = { { fds [0], ORVA_POLLIN, 0 } };
	EXPECT_EQ (orva_poll (closed, 1, 0), -1);
}

TEST (ProcLib, Clocks)
{
	gint64 a = orva_100ns_ticks (), b = orva_100ns_ticks ();
	EXPECT_GT (a, 0);
	EXPECT_GE (b, a);
	gint64 m1 = orva_msec_ticks (), m2 = orva_msec_ticks ();
	EXPECT_GE (m2, m1);
	time_t now = time (nullptr);
	gint64 dt = orva_100ns_datetime ();
	// Unix seconds become units of 100 ns, and the constant shifts them to the epoch used by the
	// function. The margin of 20000000 units is two seconds, because time drops the fraction and
	// the two clocks are read one after the other.
	gint64 expected = (gint64) now * 10000000 + 621355968000000000LL;
	EXPECT_GE (dt, expected - 20000000);
	EXPECT_LE (dt, expected + 20000000);
}

TEST (ProcLib, HardwareCapabilities)
{
	int *flags [] = { &orva_hwcap_x86_is_xen, &orva_hwcap_x86_has_cmov, &orva_hwcap_x86_has_fcmov,
		&orva_hwcap_x86_has_sse1, &orva_hwcap_x86_has_sse2, &orva_hwcap_x86_has_sse3,
		&orva_hwcap_x86_has_ssse3, &orva_hwcap_x86_has_sse41, &orva_hwcap_x86_has_sse42,
		&orva_hwcap_x86_has_sse4a };
	// The flags are globals that an earlier init may have filled, so they are cleared before
	// checking that conservative mode leaves them at 0.
	for (int *f : flags)
		*f = 0;
	setenv ("ORVA_CONSERVATIVE_HWCAP", "1", 1);
	setenv ("ORVA_VERBOSE_HWCAP", "1", 1);
	testing::internal::CaptureStdout ();
	orva_hwcap_init ();
	std::string out = testing::internal::GetCapturedStdout ();
	for (int *f : flags)
		EXPECT_EQ (*f, 0);
	// Verbose mode prints one line per flag, and this comparison fixes both the order and the
	// spelling.
	EXPECT_EQ (out, "orva_hwcap_x86_is_xen = 0\norva_hwcap_x86_has_cmov = 0\norva_hwcap_x86_has_fcmov = 0\n"
	                "orva_hwcap_x86_has_sse1 = 0\norva_hwcap_x86_has_sse2 = 0\norva_hwcap_x86_has_sse3 = 0\n"
	                "orva_hwcap_x86_has_ssse3 = 0\norva_hwcap_x86_has_sse41 = 0\norva_hwcap_x86_has_sse42 = 0\n"
	                "orva_hwcap_x86_has_sse4a = 0\n");

	// The value counts and not just the presence of the variable: "0" turns conservative mode off,
	// so the processor is examined again.
	setenv ("ORVA_CONSERVATIVE_HWCAP", "0", 1);
	unsetenv ("ORVA_VERBOSE_HWCAP");
	testing::internal::CaptureStdout ();
	orva_hwcap_init ();
	EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
	unsetenv ("ORVA_CONSERVATIVE_HWCAP");
	// The tree is built with SSE2 and runs only where the emulator provides it.
	EXPECT_EQ (orva_hwcap_x86_has_sse1, 1);
	EXPECT_EQ (orva_hwcap_x86_has_sse2, 1);
	EXPECT_EQ (orva_hwcap_x86_has_cmov, 1);
}
