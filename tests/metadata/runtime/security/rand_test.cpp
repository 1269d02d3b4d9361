// Random bytes: the kernel device, the entropy daemon (a thread of the test speaking its
// protocol on a Unix socket) and the refusal to read anything when there is no source.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "metadata/native/rand-internals.h"
#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
OrvaBoolean ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngOpen (void);
gpointer ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngInitialize (OrvaArray *);
gpointer ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngGetBytes (gpointer, OrvaArray *);
void ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngClose (gpointer);
}

namespace {

#define RngOpen ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngOpen
#define RngInitialize ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngInitialize
#define RngGetBytes ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngGetBytes

using icall_doubles::last;

// A byte array as the class library lays it out; only the length and the bytes are read.
OrvaArray *
byte_array (size_t n)
{
	OrvaArray *a = (OrvaArray *) calloc (1, sizeof (OrvaArray) + n + 1);
	a->max_length = n;
	return a;
}

std::string
temp_dir ()
{
	char tmpl [] = "/tmp/orva-rand-XXXXXX";
	const char *d = mkdtemp (tmpl);
	return d ? d : "/tmp";
}

// The device names pointed at paths that do not exist, and the daemon variable as given.
struct RandSource : testing::Test {
	std::string dir = temp_dir ();
	void SetUp () override { unsetenv ("ORVA_EGD_SOCKET"); }
	void TearDown () override
	{
		orva_rand_set_device_names (NULL, NULL);
		unsetenv ("ORVA_EGD_SOCKET");
		std::string cmd = "rm -rf " + dir;
		(void) !system (cmd.c_str ());
	}
	void no_devices ()
	{
		orva_rand_set_device_names ((dir + "/no-urandom").c_str (), (dir + "/no-random").c_str ());
	}
};

TEST_F (RandSource, DeviceOpensOnceAndEveryInitializeGivesTheSameDescriptor)
{
	orva_rand_set_device_names (NULL, NULL);
	EXPECT_TRUE (RngOpen ());
	gpointer h = RngInitialize (NULL);
	ASSERT_NE (h, nullptr);
	ASSERT_NE (h, GINT_TO_POINTER (-1));
	EXPECT_TRUE (RngOpen ());
	EXPECT_EQ (RngInitialize (NULL), h);
	EXPECT_EQ (RngInitialize (byte_array (4)), h);
	// The descriptor is the device's and stays open after Close.
	ves_icall_System_Security_Cryptography_RNGCryptoServiceProvider_RngClose (h);
	struct stat st;
	ASSERT_EQ (fstat (GPOINTER_TO_INT (h), &st), 0);
	EXPECT_TRUE (S_ISCHR (st.st_mode));
}

// A process started with standard input closed gets descriptor 0 for the device; 0 is the
// "no source" handle, so the device must be moved off it and still serve bytes.
TEST_F (RandSource, DeviceOpenedAsDescriptorZeroIsMovedOffIt)
{
	orva_rand_set_device_names (NULL, NULL);
	int saved = dup (0);
	ASSERT_NE (saved, -1);
	close (0);
	RngOpen ();
	gpointer h = RngInitialize (NULL);
	int zero_open = fcntl (0, F_GETFD);
	dup2 (saved, 0);
	close (saved);
	EXPECT_EQ (zero_open, -1);
	ASSERT_NE (h, nullptr);
	ASSERT_NE (h, GINT_TO_POINTER (-1));
	OrvaArray *a = byte_array (64);
	EXPECT_EQ (RngGetBytes (h, a), h);
	orva_rand_set_device_names (NULL, NULL);
}

TEST_F (RandSource, RacingFirstOpensKeepOneDescriptor)
{
	orva_rand_set_device_names (NULL, NULL);
	std::vector<std::thread> threads;
	std::vector<gpointer> handles (8);
	for (int i = 0; i < 8; ++i)
		threads.emplace_back ([&, i] {
			RngOpen ();
			handles [i] = RngInitialize (NULL);
		});
	for (auto &t : threads)
		t.join ();
	for (gpointer h : handles)
		EXPECT_EQ (h, handles [0]);
}

TEST_F (RandSource, SixtyFourKibibytesInOneCallAreNotConstant)
{
	orva_rand_set_device_names (NULL, NULL);
	RngOpen ();
	gpointer h = RngInitialize (NULL);
	const size_t n = 64 * 1024;
	OrvaArray *a = byte_array (n);
	EXPECT_EQ (RngGetBytes (h, a), h);
	const guint8 *b = (const guint8 *) a->vector;
	std::set<std::string> blocks;
	for (size_t i = 0; i < n; i += 16)
		blocks.insert (std::string ((const char *) b + i, 16));
	EXPECT_EQ (blocks.size (), n / 16);
}

TEST_F (RandSource, ZeroLengthArrayReturnsAtOnce)
{
	orva_rand_set_device_names (NULL, NULL);
	RngOpen ();
	gpointer h = RngInitialize (NULL);
	EXPECT_EQ (RngGetBytes (h, byte_array (0)), h);
}

// A device that opens but cannot give bytes: a directory fails the read, an empty file ends it.
TEST_F (RandSource, FailingDeviceReadRaisesInsteadOfLeavingTheBytesUnfilled)
{
	std::string empty = dir + "/empty";
	close (open (empty.c_str (), O_CREAT | O_WRONLY, 0600));
	for (const std::string &device : { dir, empty }) {
		SCOPED_TRACE (device);
		orva_rand_set_device_names (device.c_str (), NULL);
		RngOpen ();
		gpointer h = RngInitialize (NULL);
		ASSERT_NE (h, nullptr);
		EXPECT_TRUE (ICALL_RAISES (RngGetBytes (h, byte_array (32))));
		EXPECT_EQ (last.kind, "CryptographicException");
	}
}

TEST_F (RandSource, WithoutAnySourceNothingIsReadFromStandardInput)
{
	no_devices ();
	EXPECT_TRUE (RngOpen ());
	gpointer h = RngInitialize (NULL);
	EXPECT_EQ (h, nullptr);

	// Data waits on standard input; the call must raise and leave it there.
	int p [2];
	ASSERT_EQ (pipe (p), 0);
	ASSERT_EQ (write (p [1], "keep", 4), 4);
	int saved = dup (0);
	ASSERT_EQ (dup2 (p [0], 0), 0);
	OrvaArray *a = byte_array (8);
	bool raised = ICALL_RAISES (RngGetBytes (h, a));
	int flags = fcntl (0, F_GETFL);
	fcntl (0, F_SETFL, flags | O_NONBLOCK);
	char buf [8] = {};
	ssize_t n = read (0, buf, sizeof buf);
	dup2 (saved, 0);
	close (saved);
	close (p [0]);
	close (p [1]);
	EXPECT_TRUE (raised);
	EXPECT_EQ (last.kind, "CryptographicException");
	EXPECT_EQ (std::string (buf, n > 0 ? (size_t) n : 0), "keep");
}

// A daemon on a Unix socket: it records each request and answers with the bytes 1, 2, 3, ...
// until it has sent `budget` bytes, then closes the connection.
struct FakeDaemon {
	std::string path;
	int listener = -1;
	size_t budget;
	bool stop_reading; // once the first request is in: the client's later sends fail with EPIPE
	std::vector<std::pair<int, int>> requests;
	std::thread thread;

	FakeDaemon (const std::string &p, size_t b, bool stop = false)
	    : path (p), budget (b), stop_reading (stop)
	{
		listener = socket (AF_UNIX, SOCK_STREAM, 0);
		struct sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		strncpy (addr.sun_path, path.c_str (), sizeof addr.sun_path - 1);
		EXPECT_EQ (bind (listener, (struct sockaddr *) &addr, sizeof addr), 0) << strerror (errno);
		EXPECT_EQ (listen (listener, 1), 0);
		thread = std::thread ([this] { serve (); });
	}
	~FakeDaemon ()
	{
		wait ();
		close (listener);
	}
	// Until the connection is over.
	void wait ()
	{
		if (thread.joinable ())
			thread.join ();
	}
	void serve ()
	{
		int c = accept (listener, NULL, NULL);
		if (c == -1)
			return;
		size_t sent = 0;
		guint8 next = 1;
		guint8 req [2];
		while (recv (c, req, 2, MSG_WAITALL) == 2) {
			requests.emplace_back (req [0], req [1]);
			if (stop_reading)
				shutdown (c, SHUT_RD);
			std::vector<guint8> reply;
			for (int i = 0; i < req [1] && sent < budget; ++i, ++sent)
				reply.push_back (next++);
			if (!reply.empty () && send (c, reply.data (), reply.size (), MSG_NOSIGNAL) != (ssize_t) reply.size ())
				break;
			if (sent >= budget)
				break;
		}
		close (c);
	}
};

TEST_F (RandSource, DaemonServesLargeRequestsInPiecesOf255)
{
	no_devices ();
	std::string sock = dir + "/egd";
	setenv ("ORVA_EGD_SOCKET", sock.c_str (), 1);
	RngOpen ();
	ASSERT_EQ (RngInitialize (NULL), GINT_TO_POINTER (-1));
	OrvaArray *a = byte_array (600);
	{
		FakeDaemon d (sock, 600);
		EXPECT_EQ (RngGetBytes (GINT_TO_POINTER (-1), a), GINT_TO_POINTER (-1));
		d.wait ();
		std::vector<std::pair<int, int>> want = { { 2, 255 }, { 2, 255 }, { 2, 90 } };
		EXPECT_EQ (d.requests, want);
	}
	const guint8 *b = (const guint8 *) a->vector;
	for (int i = 0; i < 600; ++i)
		ASSERT_EQ (b [i], (guint8) (i + 1)) << i;
}

TEST_F (RandSource, DaemonFailuresRaiseExecutionEngineExceptions)
{
	no_devices ();
	std::string sock = dir + "/egd";
	setenv ("ORVA_EGD_SOCKET", sock.c_str (), 1);
	RngOpen ();
	{
		// Closes after 100 of the 255 bytes of the first reply.
		FakeDaemon d (sock, 100);
		EXPECT_TRUE (ICALL_RAISES (RngGetBytes (GINT_TO_POINTER (-1), byte_array (300))));
		EXPECT_EQ (last.kind, "ExecutionEngineException");
		EXPECT_EQ (last.msg, "Failed to get response from egd socket");
	}
	// Nobody listens at the path any more.
	unlink (sock.c_str ());
	EXPECT_TRUE (ICALL_RAISES (RngGetBytes (GINT_TO_POINTER (-1), byte_array (8))));
	EXPECT_EQ (last.msg, "Failed to open egd socket");
	// A path longer than a socket address holds is refused, not cut short: a daemon listens at
	// the path's first 107 bytes and must not be reached.
	{
		std::string cut = dir + "/" + std::string (107 - dir.size () - 1, 'x');
		FakeDaemon d (cut, 8);
		setenv ("ORVA_EGD_SOCKET", (cut + "yyyy").c_str (), 1);
		EXPECT_TRUE (ICALL_RAISES (RngGetBytes (GINT_TO_POINTER (-1), byte_array (8))));
		EXPECT_EQ (last.msg, "Failed to open egd socket");
		shutdown (d.listener, SHUT_RDWR); // ends the unanswered accept
	}
	// A daemon that stops reading: the second request's send fails (and must not end the
	// process with SIGPIPE).
	setenv ("ORVA_EGD_SOCKET", sock.c_str (), 1);
	{
		FakeDaemon d (sock, 1000, true);
		EXPECT_TRUE (ICALL_RAISES (RngGetBytes (GINT_TO_POINTER (-1), byte_array (300))));
		EXPECT_EQ (last.kind, "ExecutionEngineException");
	}
	unlink (sock.c_str ());
	// The variable gone since the source was chosen: no bytes, an exception.
	unsetenv ("ORVA_EGD_SOCKET");
	EXPECT_TRUE (ICALL_RAISES (RngGetBytes (GINT_TO_POINTER (-1), byte_array (8))));
	EXPECT_EQ (last.kind, "CryptographicException");
}

} // namespace
