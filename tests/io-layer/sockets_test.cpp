/*
 * Drives the socket layer over real loopback TCP connections and checks results, translated error
 * codes and the state left on the descriptor. SocketTest wraps each of its tests in one startup
 * and one cleanup; the two tests about startup itself stay outside it and do their own. Sockets
 * come mostly from bound_socket and connected_pair, and the last error is read right after the
 * failing call, before another call can replace it. Plain system calls appear where a test must
 * see what the layer really set, or needs a peer that does not go through it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "io-layer/sockets.h"
#include "wapi_test_support.h"

namespace {

// The startup is nested inside the base fixture: made after its set-up and undone before its
// tear-down. GoogleTest runs TearDown even when the assertion in SetUp fails, so the cleanup is
// then reported as well.
struct SocketTest : WapiTest {
	void SetUp () override
	{
		WapiTest::SetUp ();
		WapiWSAData data;
		ASSERT_EQ (WSAStartup (0x0202, &data), 0);
	}
	void TearDown () override
	{
		EXPECT_EQ (WSACleanup (), 0);
		WapiTest::TearDown ();
	}
};

sockaddr_in
loopback (guint16 port)
{
	// Port and address are stored in network byte order. Port 0 lets the kernel choose a free one,
	// which port_of then reads back.
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons (port);
	a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
	return a;
}

guint16
port_of (guint32 s)
{
	sockaddr_in a = {};
	socklen_t len = sizeof (a);
	EXPECT_EQ (_wapi_getsockname (s, (sockaddr *) &a, &len), 0);
	return ntohs (a.sin_port);
}

// A bound socket on an ephemeral loopback port, listening when asked.
guint32
bound_socket (bool listening)
{
	int s = _wapi_socket (AF_INET, SOCK_STREAM, 0);
	EXPECT_GE (s, 0);
	sockaddr_in a = loopback (0);
	EXPECT_EQ (_wapi_bind (s, (sockaddr *) &a, sizeof (a)), 0);
	if (listening) {
		EXPECT_EQ (_wapi_listen (s, 4), 0);
	}
	return (guint32) s;
}

// A connected pair through a listener: {client, accepted}.
std::pair<guint32, guint32>
connected_pair ()
{
	guint32 l = bound_socket (true);
	int c = _wapi_socket (AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = loopback (port_of (l));
	// One thread can connect and then accept, because the kernel completes the handshake into the
	// listener's queue before accept is called.
	EXPECT_EQ (_wapi_connect (c, (sockaddr *) &a, sizeof (a)), 0);
	sockaddr_in peer;
	socklen_t plen = sizeof (peer);
	guint32 s = _wapi_accept (l, (sockaddr *) &peer, &plen);
	EXPECT_NE (s, INVALID_SOCKET_VALUE);
	// The accepted connection does not depend on the listener, so only the two connected ends are
	// left for the caller to close.
	EXPECT_EQ (closesocket (l), 0);
	return { (guint32) c, s };
}

TEST (Sockets, StartupVersions)
{
	WapiWSAData data;
	EXPECT_EQ (WSAStartup (1, &data), WSAVERNOTSUPPORTED);
	EXPECT_EQ (WSAStartup (0x0202, NULL), WSAEFAULT);
	ASSERT_EQ (WSAStartup (0x0101, &data), 0);
	EXPECT_EQ (data.wVersion, 0x0101);
	EXPECT_EQ (data.wHighVersion, 0x0202);
	EXPECT_STREQ (data.szDescription, "WAPI");
	EXPECT_STREQ (data.szSystemStatus, "groovy");
	// A version above the highest is lowered to it: 0x0303 gives 0x0202. This is the second
	// successful startup, so two cleanups follow; the refused ones need none.
	ASSERT_EQ (WSAStartup (0x0303, &data), 0);
	EXPECT_EQ (data.wVersion, 0x0202);
	EXPECT_EQ (WSACleanup (), 0);
	EXPECT_EQ (WSACleanup (), 0);
}

// Built on WapiTest rather than SocketTest, so no startup is in force until the one near the end.
TEST_F (WapiTest, SocketCallsBeforeStartupAnswerNotInitialised)
{
	int s = _wapi_socket (AF_INET, SOCK_STREAM, 0); // creation makes no start check
	ASSERT_GE (s, 0);
	char buf [4];
	sockaddr_in a = loopback (9);
	// The calls run while the array is initialised, in the order written; the loop below only
	// looks at their results. The refused closesocket must leave the socket open, as it is used
	// again afterwards.
	struct {
		const char *what;
		int result;
	} cases [] = {
		{ "bind", _wapi_bind (s, (sockaddr *) &a, sizeof (a)) },
		{ "listen", _wapi_listen (s, 1) },
		{ "recv", _wapi_recv (s, buf, sizeof (buf), 0) },
		{ "send", _wapi_send (s, buf, sizeof (buf), 0) },
		{ "connect", _wapi_connect (s, (sockaddr *) &a, sizeof (a)) },
		{ "shutdown", _wapi_shutdown (s, SD_BOTH) },
		{ "closesocket", closesocket (s) },
	};
	for (auto &c : cases) {
		EXPECT_EQ (c.result, SOCKET_ERROR) << c.what;
	}
	SetLastError (0);
	// One call is repeated alone because the last error holds just one code, not one for each row
	// above.
	EXPECT_EQ (_wapi_listen (s, 1), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSANOTINITIALISED);
	EXPECT_EQ (WSACleanup (), SOCKET_ERROR); // an unmatched cleanup
	EXPECT_EQ (WSAGetLastError (), WSANOTINITIALISED);

	WapiWSAData data;
	ASSERT_EQ (WSAStartup (0x0202, &data), 0);
	EXPECT_EQ (closesocket (s), 0);
	EXPECT_EQ (WSACleanup (), 0);
}

TEST_F (SocketTest, NonSocketsAreRefused)
{
	// A pipe end is a valid descriptor but no socket, so the refusal is about its kind and not
	// about a bad number.
	int fds [2];
	ASSERT_EQ (pipe (fds), 0);
	EXPECT_EQ (closesocket (fds [0]), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAENOTSOCK);
	fd_set set;
	FD_ZERO (&set);
	// An fd_set holds descriptors 0 to 1023, so 1024 is the first that would fall outside it.
	_wapi_FD_SET (1024, &set);
	EXPECT_EQ (WSAGetLastError (), WSAEINVAL);
	_wapi_FD_SET (fds [0], &set);
	EXPECT_EQ (WSAGetLastError (), WSAENOTSOCK);
	close (fds [0]);
	close (fds [1]);
}

TEST_F (SocketTest, RefusedConnectIsRememberedForSoError)
{
	guint32 target = bound_socket (false); // bound, not listening: the port refuses
	int c = _wapi_socket (AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = loopback (port_of (target));
	EXPECT_EQ (_wapi_connect (c, (sockaddr *) &a, sizeof (a)), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAECONNREFUSED);
	int err = 0;
	socklen_t len = sizeof (err);
	// The connect has already handed its error to the caller, yet the option must give it once
	// more, as a WSA code. The target stays open until the end so that nothing else can take its
	// port.
	EXPECT_EQ (_wapi_getsockopt (c, SOL_SOCKET, SO_ERROR, &err, &len), 0);
	EXPECT_EQ (err, WSAECONNREFUSED);
	EXPECT_EQ (closesocket (c), 0);
	EXPECT_EQ (closesocket (target), 0);
}

TEST_F (SocketTest, NonBlockingConnectWouldBlock)
{
	guint32 l = bound_socket (true);
	int c = _wapi_socket (AF_INET, SOCK_STREAM, 0);
	guint32 on = 1;
	ASSERT_EQ (ioctlsocket (c, WAPI_FIONBIO, &on), 0);
	sockaddr_in a = loopback (port_of (l));
	int r = _wapi_connect (c, (sockaddr *) &a, sizeof (a));
	// A loopback connect may finish at once even on a non-blocking socket, so success is accepted
	// and the checks run only for the would-block answer.
	if (r == SOCKET_ERROR) {
		EXPECT_EQ (WSAGetLastError (), WSAEWOULDBLOCK);
		int err = -1;
		socklen_t len = sizeof (err);
		// Wait for the outcome; nothing was stored for the would-block answer.
		fd_set w;
		FD_ZERO (&w);
		_wapi_FD_SET (c, &w);
		// Writable means the connect has ended, and the null timeout waits for that without limit.
		// The first argument is 0 and the socket is still found, so it does not bound the search.
		EXPECT_EQ (_wapi_select (0, NULL, &w, NULL, NULL), 1);
		EXPECT_EQ (_wapi_getsockopt (c, SOL_SOCKET, SO_ERROR, &err, &len), 0);
		EXPECT_EQ (err, 0);
	}
	EXPECT_EQ (closesocket (c), 0);
	EXPECT_EQ (closesocket (l), 0);
}

TEST_F (SocketTest, ReceiveTimeoutRoundTrips)
{
	auto [c, s] = connected_pair ();
	gint32 ms = 1500;
	ASSERT_EQ (_wapi_setsockopt (c, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof (ms)), 0);
	struct timeval tv = {};
	socklen_t tvlen = sizeof (tv);
	// The layer takes milliseconds while the system keeps a timeval: 1500 becomes 1 s and 500000
	// µs. The plain getsockopt shows the stored form.
	ASSERT_EQ (getsockopt (c, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvlen), 0);
	EXPECT_EQ (tv.tv_sec, 1);
	EXPECT_EQ (tv.tv_usec, 500000);
	gint32 back = 0;
	// The stated length is larger than the variable; four bytes are expected to be written and
	// reported all the same.
	socklen_t len = 64;
	ASSERT_EQ (_wapi_getsockopt (c, SOL_SOCKET, SO_RCVTIMEO, &back, &len), 0);
	EXPECT_EQ (back, 1500);
	EXPECT_EQ (len, 4u);

	// An expiring receive answers would-block; nothing arrives on the idle connection.
	ms = 50;
	ASSERT_EQ (_wapi_setsockopt (c, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof (ms)), 0);
	char buf [8];
	EXPECT_EQ (_wapi_recv (c, buf, sizeof (buf), 0), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAEWOULDBLOCK);
	EXPECT_EQ (closesocket (c), 0);
	EXPECT_EQ (closesocket (s), 0);
}

TEST_F (SocketTest, DataAndEndOfStream)
{
	auto [c, s] = connected_pair ();
	EXPECT_EQ (_wapi_send (c, "hello", 5, 0), 5);
	char buf [16] = {};
	guint32 avail = 0;
	// FIONREAD sees the bytes once they have arrived.
	while (avail == 0)
		ASSERT_EQ (ioctlsocket (s, WAPI_FIONREAD, &avail), 0);
	EXPECT_EQ (avail, 5u);
	EXPECT_EQ (_wapi_recv (s, buf, sizeof (buf), 0), 5);
	EXPECT_STREQ (buf, "hello");

	char a [3] = {}, b [3] = {};
	WapiWSABuf bufs [2] = { { 3, a }, { 3, b } };
	guint32 sent = 0, got = 0, flags = 0;
	ASSERT_EQ (WSASend (c, bufs, 2, &sent, 0, NULL, NULL), 0);
	EXPECT_EQ (sent, 6u);
	// A stream may deliver the six bytes in parts, so any positive count passes; what remains is
	// drained by the loop below before the end of stream shows.
	ASSERT_EQ (WSARecv (s, bufs, 2, &got, &flags, NULL, NULL), 0);
	EXPECT_GT (got, 0u);

	// A peer that closes gives end of stream (0), not an error.
	EXPECT_EQ (closesocket (c), 0);
	int n;
	while ((n = _wapi_recv (s, buf, sizeof (buf), 0)) > 0) {
	}
	EXPECT_EQ (n, 0);
	EXPECT_EQ (closesocket (s), 0);
}

TEST_F (SocketTest, ReceiveAfterShutdownIsAnInterruption)
{
	auto [c, s] = connected_pair ();
	ASSERT_EQ (_wapi_shutdown (s, SD_RECEIVE), 0);
	char buf [4];
	// The system's recv gives 0 here, just as for a closed peer; the layer tells the two apart by
	// reporting an interruption for a local shutdown.
	EXPECT_EQ (_wapi_recv (s, buf, sizeof (buf), 0), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAEINTR);
	EXPECT_EQ (closesocket (c), 0);
	EXPECT_EQ (closesocket (s), 0);
}

// An empty handler is needed: the default action of SIGUSR2 would end the process, and an ignored
// signal would not break the blocked call.
void
on_usr2 (int)
{}

TEST_F (SocketTest, InterruptedBlockingReceive)
{
	struct sigaction sa = {}, old;
	sa.sa_handler = on_usr2; // no SA_RESTART: the blocked call returns EINTR
	sigemptyset (&sa.sa_mask);
	ASSERT_EQ (sigaction (SIGUSR2, &sa, &old), 0);

	auto [c, s] = connected_pair ();
	std::atomic<bool> done{ false };
	std::atomic<pthread_t> tid{};
	int result = 0;
	guint32 error = 0;
	{
		RegisteredThread t ([&] {
			tid = pthread_self ();
			char buf [4];
			// The error is fetched in the thread that made the call. Both values are read by the
			// main thread only after the join.
			result = _wapi_recv (s, buf, sizeof (buf), 0);
			error = WSAGetLastError ();
			done = true;
		});
		wait_until ([&] { return tid.load () != pthread_t{}; });
		// The interruption is requested before the first signal, so it is already in place when a
		// signal breaks the receive.
		wapi_interrupt_thread (t.handle);
		// The signal may arrive before the thread blocks; repeat until the receive ends.
		while (!done) {
			// The thread id must not be used after a join, which is why the join follows the loop.
			pthread_kill (tid, SIGUSR2);
			usleep (1000);
		}
		t.join ();
	}
	EXPECT_EQ (result, SOCKET_ERROR);
	EXPECT_EQ (error, (guint32) WSAEINTR);
	sigaction (SIGUSR2, &old, NULL);
	EXPECT_EQ (closesocket (c), 0);
	EXPECT_EQ (closesocket (s), 0);
}

TEST_F (SocketTest, ClosedPeerDoesNotRaiseSigpipe)
{
	struct sigaction dfl = {}, old;
	// With the default action a SIGPIPE would end the test program, so surviving the sends is
	// itself part of the check.
	dfl.sa_handler = SIG_DFL;
	sigemptyset (&dfl.sa_mask);
	ASSERT_EQ (sigaction (SIGPIPE, &dfl, &old), 0);
	auto [c, s] = connected_pair ();
	EXPECT_EQ (closesocket (s), 0);
	std::vector<char> block (65536, 'x');
	int r = 0;
	// Early sends can succeed until the peer's reset is noticed, so the loop goes on to the first
	// error, with 1000 blocks as its limit.
	for (int i = 0; i < 1000 && r != SOCKET_ERROR; i++)
		r = _wapi_send (c, block.data (), block.size (), 0);
	EXPECT_EQ (r, SOCKET_ERROR);
	guint32 e = WSAGetLastError ();
	// Which code appears depends on how far the connection had been torn down when the send ran.
	EXPECT_TRUE (e == WSAESHUTDOWN || e == WSAECONNRESET) << e;
	// The same through the gather form.
	WapiWSABuf b = { (guint32) block.size (), block.data () };
	guint32 sent;
	EXPECT_EQ (WSASend (c, &b, 1, &sent, 0, NULL, NULL), SOCKET_ERROR);
	EXPECT_EQ (closesocket (c), 0);
	sigaction (SIGPIPE, &old, NULL);
}

TEST_F (SocketTest, TransmitFileSendsEveryByte)
{
	char path [] = "/tmp/orva-transmitXXXXXX";
	int fd = mkstemp (path);
	ASSERT_GE (fd, 0);
	// The file lives on through its descriptor, so nothing stays in /tmp even if an assertion ends
	// the test.
	unlink (path);
	const size_t size = 3 * 1024 * 1024 + 123;
	std::vector<guint8> content (size);
	// The first term repeats every 256 bytes and the second changes every 4096, so a lost or
	// repeated block shows: byte 0 is 0, byte 4096 is 1.
	for (size_t i = 0; i < size; i++)
		content [i] = (guint8) (i * 7 + (i >> 12));
	ASSERT_EQ (write (fd, content.data (), size), (ssize_t) size);
	// Writing left the offset at the end, and TransmitFile is given no start position.
	ASSERT_EQ (lseek (fd, 0, SEEK_SET), 0);

	auto [c, s] = connected_pair ();
	// A small send buffer makes short sends likely.
	int sndbuf = 4096;
	setsockopt (c, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof (sndbuf));
	std::vector<guint8> received;
	// The peer must be drained meanwhile, or a blocking send of 3 MB would stall on full buffers.
	// A structured binding needs the explicit s = s capture in C++17.
	std::thread reader ([&, s = s] {
		std::vector<guint8> buf (65536);
		for (;;) {
			ssize_t n = recv (s, buf.data (), buf.size (), 0);
			if (n <= 0)
				break;
			received.insert (received.end (), buf.begin (), buf.begin () + n);
		}
	});
	WapiTransmitFileBuffers tb = { (gpointer) "HEAD", 4, (gpointer) "TAIL", 4 };
	EXPECT_TRUE (TransmitFile (c, GINT_TO_POINTER (fd), 0, 0, NULL, &tb, TF_DISCONNECT));
	// TF_DISCONNECT released the socket: the reader sees the end.
	reader.join ();
	// The file's 3145851 bytes plus four of head and four of tail. This is an ASSERT because the
	// iterator arithmetic below relies on the length.
	ASSERT_EQ (received.size (), size + 8);
	EXPECT_EQ (std::string (received.begin (), received.begin () + 4), "HEAD");
	EXPECT_EQ (std::string (received.end () - 4, received.end ()), "TAIL");
	EXPECT_TRUE (std::equal (content.begin (), content.end (), received.begin () + 4));
	EXPECT_EQ (closesocket (s), 0);
	close (fd);
}

TEST_F (SocketTest, IoctlCodes)
{
	int s = _wapi_socket (AF_INET, SOCK_STREAM, 0);
	static const guint8 transmitfile_guid [16] = { 0xf0, 0x7d, 0x36, 0xb5, 0xac, 0xcb, 0xcf, 0x11,
		0x95, 0xca, 0x00, 0x80, 0x5f, 0x48, 0xa1, 0x92 };
	static const guint8 disconnectex_guid [16] = { 0x11, 0x2e, 0xda, 0x7f, 0x30, 0x86, 0x6f, 0x43,
		0xa0, 0x31, 0xf5, 0x36, 0xa6, 0xee, 0xc1, 0x57 };
	gpointer fn = NULL;
	glong written = 0;
	ASSERT_EQ (WSAIoctl (s, (gint32) SIO_GET_EXTENSION_FUNCTION_POINTER, (gchar *) transmitfile_guid, 16, (gchar *) &fn,
	                   sizeof (fn), &written, NULL, NULL),
	        0);
	EXPECT_EQ (fn, (gpointer) TransmitFile);
	// The count is the size of the stored pointer, four bytes in a 32-bit program such as this
	// one.
	EXPECT_EQ (written, 4);
	ASSERT_EQ (WSAIoctl (s, (gint32) SIO_GET_EXTENSION_FUNCTION_POINTER, (gchar *) disconnectex_guid, 16, (gchar *) &fn,
	                   sizeof (fn), &written, NULL, NULL),
	        0);
	EXPECT_EQ (fn, (gpointer) wapi_disconnectex);
	guint8 other [16] = { 1 };
	EXPECT_EQ (WSAIoctl (s, (gint32) SIO_GET_EXTENSION_FUNCTION_POINTER, (gchar *) other, 16, (gchar *) &fn, sizeof (fn),
	                   &written, NULL, NULL),
	        SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAEINVAL);

	// Three 32-bit words: on or off, idle time and interval in milliseconds. All 12 bytes are
	// required, so the later call with 8 is refused.
	guint32 keepalive [3] = { 1, 1000, 1000 };
	EXPECT_EQ (WSAIoctl (s, (gint32) SIO_KEEPALIVE_VALS, (gchar *) keepalive, 12, NULL, 0, &written, NULL, NULL), 0);
	int on = 0;
	socklen_t len = sizeof (on);
	getsockopt (s, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
	EXPECT_EQ (on, 1);
	EXPECT_EQ (WSAIoctl (s, (gint32) SIO_KEEPALIVE_VALS, (gchar *) keepalive, 8, NULL, 0, &written, NULL, NULL),
	        SOCKET_ERROR);

	// Unknown codes are refused: no caller-sized buffer reaches ioctl.
	char big [4] = {};
	EXPECT_EQ (WSAIoctl (s, 0x541B, big, 4, big, 4, &written, NULL, NULL), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAEINVAL);
	guint32 arg = 0;
	EXPECT_EQ (ioctlsocket (s, 0x12345, &arg), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAEINVAL);
	EXPECT_EQ (closesocket (s), 0);
}

TEST_F (SocketTest, SelectNeedsADescriptor)
{
	fd_set r, w, e;
	FD_ZERO (&r);
	FD_ZERO (&w);
	FD_ZERO (&e);
	// With empty sets and no timeout a plain select would block for good; the layer is expected to
	// refuse the call instead.
	EXPECT_EQ (_wapi_select (0, &r, &w, &e, NULL), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAEINVAL);
}

TEST_F (SocketTest, DisconnectExLeavesAFreshSocket)
{
	auto [c, s] = connected_pair ();
	// A non-zero last argument is refused and leaves the connection for the next call to
	// disconnect.
	EXPECT_FALSE (wapi_disconnectex (c, NULL, 0, 1));
	EXPECT_EQ (WSAGetLastError (), WSAEINVAL);
	EXPECT_TRUE (wapi_disconnectex (c, NULL, 0, 0));
	sockaddr_in peer;
	socklen_t len = sizeof (peer);
	// The descriptor is still a socket but has no peer, and unlike after TF_DISCONNECT in the
	// transmit test, the caller still closes it.
	EXPECT_EQ (_wapi_getpeername (c, (sockaddr *) &peer, &len), SOCKET_ERROR);
	EXPECT_EQ (WSAGetLastError (), WSAENOTCONN);
	EXPECT_EQ (closesocket (c), 0);
	EXPECT_EQ (closesocket (s), 0);
}

TEST_F (SocketTest, HostLookup)
{
	// A numeric address needs no name server, so the result does not depend on the network.
	struct hostent *h = _wapi_gethostbyname ("127.0.0.1");
	ASSERT_NE (h, nullptr);
	EXPECT_EQ (h->h_addrtype, AF_INET);
	EXPECT_EQ (((in_addr *) h->h_addr_list [0])->s_addr, htonl (INADDR_LOOPBACK));
}

} // namespace
