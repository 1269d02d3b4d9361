// The socket internal calls without a runtime: the class library's numbers map to this
// system's constants (and the refused ones log only where they should), SocketAddress bytes
// round-trip without reading past a native address, out-of-range buffers never reach the
// socket layer, and a timed Poll ends on time while signals keep interrupting it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "io-layer/sockets.h"
#include "io-layer/wapi.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/native/socket-io.h"

extern "C" {
// Declared by hand with C linkage. The linker matches these by name alone, so a change of
// parameters in the definition must be repeated here or the calls pass wrong arguments unnoticed.
gpointer ves_icall_System_Net_Sockets_Socket_Socket_internal (gint32 family, gint32 type, gint32 proto, gint32 *error);
void ves_icall_System_Net_Sockets_Socket_Close_internal (gpointer sock, gint32 *error);
gint32 ves_icall_System_Net_Sockets_Socket_Receive_internal (gpointer sock, OrvaArray *buffer, gint32 offset,
        gint32 count, gint32 flags, gint32 *error);
gint32 ves_icall_System_Net_Sockets_Socket_Send_internal (gpointer sock, OrvaArray *buffer, gint32 offset,
        gint32 count, gint32 flags, gint32 *error);
OrvaBoolean ves_icall_System_Net_Sockets_Socket_Poll_internal (gpointer sock, gint32 mode, gint32 timeout,
        gint32 *error);
gint32 ves_icall_System_Net_Sockets_Socket_WSAIoctl (gpointer sock, gint32 code, OrvaArray *input, OrvaArray *output,
        gint32 *error);
}

namespace {

class SocketIo : public testing::Test {
protected:
	// Runs once, before the first test of the suite, so every test finds the io layer and the
	// network layer already set up.
	static void SetUpTestSuite ()
	{
		wapi_init ();
		orva_network_init ();
	}
};

// Runs f with standard error captured; returns what it wrote.
template <typename F>
std::string
stderr_of (F f)
{
	// Captures do not nest: f must not call stderr_of itself, since the test framework allows one
	// capture of a stream at a time.
	testing::internal::CaptureStderr ();
	f ();
	return testing::internal::GetCapturedStderr ();
}

TEST_F (SocketIo, AddressFamiliesMapToThisSystemsValues)
{
	// A null log means that the conversion must be silent, even where it refuses the value, as for
	// 26.
	struct Case {
		gint32 managed;
		int native;
		const char *log;
	};
	// There are two kinds of logged refusal. Numbers that are no family at all, such as 20 or 27,
	// are "unknown", while -1, 3 and 28 are recognised but have no counterpart here and are
	// "unsupported". The message gives the number in hexadecimal, so 20 appears as 0x14.
	const Case cases [] = {
		{ 0, AF_UNSPEC, nullptr },
		{ 1, AF_UNIX, nullptr },
		{ 2, AF_INET, nullptr },
		{ 6, AF_IPX, nullptr },
		{ 11, AF_SNA, nullptr },
		{ 12, AF_DECnet, nullptr },
		{ 16, AF_APPLETALK, nullptr },
		{ 23, AF_INET6, nullptr },
		{ 26, -1, nullptr },
		{ 20, -1, "AddressFamily has unknown value 0x14" },
		{ 27, -1, "AddressFamily has unknown value 0x1b" },
		{ 29, -1, "AddressFamily has unknown value 0x1d" },
		{ -2, -1, "AddressFamily has unknown value 0xfffffffe" },
		{ -1, -1, "AddressFamily has unsupported value 0xffffffff" },
		{ 3, -1, "AddressFamily has unsupported value 0x3" },
		{ 28, -1, "AddressFamily has unsupported value 0x1c" },
	};
	for (const Case &c : cases) {
		int got = 0;
		std::string log = stderr_of ([&] { got = convert_family (c.managed); });
		EXPECT_EQ (got, c.native) << c.managed;
		if (c.log) {
			// A search and not a comparison, so that whatever the logger puts around the message
			// does not matter.
			EXPECT_NE (log.find (c.log), std::string::npos) << c.managed << ": " << log;
		} else {
			EXPECT_EQ (log, "") << c.managed;
		}
	}
	// Back from native: every mapped family returns to its managed value.
	for (const Case &c : cases) {
		// Refused values share the native result -1 and so have no way back.
		if (c.native != -1) {
			EXPECT_EQ (convert_to_orva_family (c.native), c.managed);
		}
	}
	// A real family of this system that no managed number stands for: the way back must refuse it
	// and say so.
	std::string log = stderr_of ([] { EXPECT_EQ (convert_to_orva_family (AF_PACKET), -1); });
	EXPECT_NE (log.find ("unknown address family"), std::string::npos);
}

TEST_F (SocketIo, TypesProtocolsAndFlags)
{
	const int types [] = { SOCK_STREAM, SOCK_DGRAM, SOCK_RAW, SOCK_RDM, SOCK_SEQPACKET };
	// Managed types count from 1, hence the shift by one into the table.
	for (int t = 1; t <= 5; t++)
		EXPECT_EQ (convert_type (t), types [t - 1]);
	EXPECT_NE (stderr_of ([] { EXPECT_EQ (convert_type (-1), -1); }).find ("SocketType has unsupported value"), std::string::npos);
	EXPECT_NE (stderr_of ([] { EXPECT_EQ (convert_type (6), -1); }).find ("SocketType has unknown value"), std::string::npos);

	// These numbers are the same on both sides, so the conversion checks them and passes them
	// through.
	for (int p : { 0, 1, 2, 3, 6, 12, 17, 22, 41 })
		EXPECT_EQ (convert_proto (p), p);
	for (int p : { -1, 77, 255, 1000, 1256, 1257 })
		EXPECT_NE (stderr_of ([p] { EXPECT_EQ (convert_proto (p), -1); }).find ("ProtocolType has unsupported value"),
		        std::string::npos)
		        << p;
	// Protocol 4 is refused like those above, but nothing may be logged.
	EXPECT_EQ (stderr_of ([] { EXPECT_EQ (convert_proto (4), -1); }), "");

	EXPECT_EQ (convert_socketflags (0), 0);
	// Bit 0x8000 is accepted and dropped, which leaves 0x1 for out-of-band data.
	EXPECT_EQ (convert_socketflags (0x8001), MSG_OOB);
	// Bit 0x10 is accepted too but adds nothing to the native flags.
	EXPECT_EQ (convert_socketflags (0x2 | 0x4 | 0x10), MSG_PEEK | MSG_DONTROUTE);
	EXPECT_EQ (convert_socketflags (0x100), -1);
	// One unsupported bit refuses the whole set, even beside a supported one; the call must not go
	// on with just the part it understands.
	EXPECT_EQ (convert_socketflags (0x1 | 0x400), -1);
}

TEST_F (SocketIo, SocketCreationConvertsEachPartInOrder)
{
	// Family 23, type 1 and protocol 6 ask for an IPv6 TCP stream. The managed 23 differs from the
	// native AF_INET6, so a family passed on unconverted would show.
	gint32 error = -1;
	gpointer s = ves_icall_System_Net_Sockets_Socket_Socket_internal (23, 1, 6, &error);
	if (error == WSAEAFNOSUPPORT)
		GTEST_SKIP () << "no IPv6 on this host";
	ASSERT_EQ (error, 0);
	int value = 0;
	socklen_t len = sizeof (value);
	// The handle carries the descriptor number itself, so the system can be asked directly what
	// was created.
	ASSERT_EQ (getsockopt (GPOINTER_TO_INT (s), SOL_SOCKET, SO_DOMAIN, &value, &len), 0);
	EXPECT_EQ (value, AF_INET6);
	ASSERT_EQ (getsockopt (GPOINTER_TO_INT (s), SOL_SOCKET, SO_TYPE, &value, &len), 0);
	EXPECT_EQ (value, SOCK_STREAM);
	ves_icall_System_Net_Sockets_Socket_Close_internal (s, &error);
	EXPECT_EQ (error, 0);

	// Each part is wrong in turn, and then several at once. With more than one wrong part, the
	// error shows which was looked at first.
	struct Case {
		gint32 family, type, proto, error;
		bool logs;
	};
	const Case cases [] = {
		{ 26, 1, 6, WSAEAFNOSUPPORT, false },
		{ 2, 1, 255, WSAEPROTONOSUPPORT, true },
		{ 2, 9, 6, WSAESOCKTNOSUPPORT, true },
		// The family is checked before the protocol, the protocol before the type.
		{ 26, 9, 255, WSAEAFNOSUPPORT, false },
		{ 2, 9, 255, WSAEPROTONOSUPPORT, true },
	};
	for (const Case &c : cases) {
		// Starts as a non-null value, so that the nullptr expected below must come from the call.
		gpointer h = (gpointer) 1;
		std::string log = stderr_of ([&] { h = ves_icall_System_Net_Sockets_Socket_Socket_internal (c.family, c.type, c.proto, &error); });
		EXPECT_EQ (h, nullptr);
		EXPECT_EQ (error, c.error) << c.family << "/" << c.type << "/" << c.proto;
		EXPECT_EQ (!log.empty (), c.logs) << log;
	}
}

TEST_F (SocketIo, EveryOptionNameMapsToAHeaderSymbolOrIsRefused)
{
	// A result of 0 means mapped, and only then do the native fields count; refused rows hold
	// zeros there.
	struct Case {
		gint32 level, name, result;
		int native_level, native_name;
	};
	// Some names are bitwise complements: -5 is ~4 and -129 is ~128, and each maps to the same
	// native option as the plain number. At level 0, name 14 has a result of its own, -2, which is
	// not logged.
	const Case cases [] = {
		{ 0xFFFF, 1, 0, SOL_SOCKET, SO_DEBUG },
		{ 0xFFFF, 2, 0, SOL_SOCKET, SO_ACCEPTCONN },
		{ 0xFFFF, 4, 0, SOL_SOCKET, SO_REUSEADDR },
		{ 0xFFFF, 8, 0, SOL_SOCKET, SO_KEEPALIVE },
		{ 0xFFFF, 16, 0, SOL_SOCKET, SO_DONTROUTE },
		{ 0xFFFF, 32, 0, SOL_SOCKET, SO_BROADCAST },
		{ 0xFFFF, 64, -1, 0, 0 },
		{ 0xFFFF, -5, 0, SOL_SOCKET, SO_REUSEADDR },
		{ 0xFFFF, 128, 0, SOL_SOCKET, SO_LINGER },
		{ 0xFFFF, -129, 0, SOL_SOCKET, SO_LINGER },
		{ 0xFFFF, 0x7FFFFFFF, 0, SOL_SOCKET, SO_LINGER },
		{ 0xFFFF, 256, 0, SOL_SOCKET, SO_OOBINLINE },
		{ 0xFFFF, 0x1001, 0, SOL_SOCKET, SO_SNDBUF },
		{ 0xFFFF, 0x1002, 0, SOL_SOCKET, SO_RCVBUF },
		{ 0xFFFF, 0x1003, 0, SOL_SOCKET, SO_SNDLOWAT },
		{ 0xFFFF, 0x1004, 0, SOL_SOCKET, SO_RCVLOWAT },
		{ 0xFFFF, 0x1005, 0, SOL_SOCKET, SO_SNDTIMEO },
		{ 0xFFFF, 0x1006, 0, SOL_SOCKET, SO_RCVTIMEO },
		{ 0xFFFF, 0x1007, 0, SOL_SOCKET, SO_ERROR },
		{ 0xFFFF, 0x1008, 0, SOL_SOCKET, SO_TYPE },
		{ 0xFFFF, 0x700B, -1, 0, 0 },
		{ 0, 1, 0, IPPROTO_IP, IP_OPTIONS },
		{ 0, 2, 0, IPPROTO_IP, IP_HDRINCL },
		{ 0, 3, 0, IPPROTO_IP, IP_TOS },
		{ 0, 4, 0, IPPROTO_IP, IP_TTL },
		{ 0, 9, 0, IPPROTO_IP, IP_MULTICAST_IF },
		{ 0, 10, 0, IPPROTO_IP, IP_MULTICAST_TTL },
		{ 0, 11, 0, IPPROTO_IP, IP_MULTICAST_LOOP },
		{ 0, 12, 0, IPPROTO_IP, IP_ADD_MEMBERSHIP },
		{ 0, 13, 0, IPPROTO_IP, IP_DROP_MEMBERSHIP },
		{ 0, 14, -2, 0, 0 },
		{ 0, 15, -1, 0, 0 },
		{ 0, 19, -1, 0, 0 },
		{ 41, 4, 0, IPPROTO_IPV6, IPV6_UNICAST_HOPS },
		{ 41, 21, 0, IPPROTO_IPV6, IPV6_UNICAST_HOPS },
		{ 41, 9, 0, IPPROTO_IPV6, IPV6_MULTICAST_IF },
		{ 41, 10, 0, IPPROTO_IPV6, IPV6_MULTICAST_HOPS },
		{ 41, 11, 0, IPPROTO_IPV6, IPV6_MULTICAST_LOOP },
		{ 41, 12, 0, IPPROTO_IPV6, IPV6_JOIN_GROUP },
		{ 41, 13, 0, IPPROTO_IPV6, IPV6_LEAVE_GROUP },
		{ 41, 19, -1, 0, 0 },
		{ 41, 14, -1, 0, 0 },
		{ 6, 1, 0, IPPROTO_TCP, TCP_NODELAY },
		{ 6, 2, -1, 0, 0 },
		{ 17, 1, -1, 0, 0 },
		{ 5, 1, -1, 0, 0 },
	};
	for (const Case &c : cases) {
		// No row expects -7, so a result of 0 with an output left unwritten cannot pass.
		int level = -7, name = -7;
		gint32 result = 0;
		std::string log = stderr_of ([&] { result = convert_sockopt_level_and_name (c.level, c.name, &level, &name); });
		EXPECT_EQ (result, c.result) << c.level << "/" << c.name;
		if (c.result == 0) {
			EXPECT_EQ (level, c.native_level) << c.level << "/" << c.name;
			EXPECT_EQ (name, c.native_name) << c.level << "/" << c.name;
		}
		// Only a refusal logs, and the packet-information option is refused silently.
		bool silent = c.result != -1 || (c.level == 41 && c.name == 19);
		EXPECT_EQ (log.empty (), silent) << c.level << "/" << c.name << ": " << log;
	}
}

TEST_F (SocketIo, IPv4AndIPv6AddressesRoundTrip)
{
	// Exactly sized native addresses, so that a read past one is caught by the sanitizer.
	auto *in4 = (struct sockaddr_in *) calloc (1, sizeof (struct sockaddr_in));
	in4->sin_family = AF_INET;
	in4->sin_port = htons (8080);
	in4->sin_addr.s_addr = htonl (0x0A000001);
	// The managed form is two bytes longer than the native address: 16 becomes 18 here, and 28
	// becomes 30 for IPv6.
	std::vector<guint8> data (orva_sockaddr_data_length (sizeof (*in4)));
	ASSERT_EQ (data.size (), 18u);
	ASSERT_EQ (orva_sockaddr_to_data ((struct sockaddr *) in4, sizeof (*in4), data.data ()), ORVA_SOCKADDR_OK);
	// The family is stored low byte first, but port and address stay in network order: 8080 is
	// 0x1F90, followed by 10.0.0.1. The rest must be zero.
	const guint8 expected4 [18] = { 2, 0, 0x1F, 0x90, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
	EXPECT_EQ (memcmp (data.data (), expected4, 18), 0);
	socklen_t len = 0;
	OrvaSockaddrStatus status;
	// The native address is allocated for the caller, who releases it with free.
	struct sockaddr *back = orva_sockaddr_from_data (data.data (), data.size (), &len, &status);
	ASSERT_EQ (status, ORVA_SOCKADDR_OK);
	ASSERT_EQ (len, sizeof (*in4));
	// Compares padding as well, which works because in4 was allocated zeroed and the result must
	// be zero there too.
	EXPECT_EQ (memcmp (back, in4, len), 0);
	free (back);
	free (in4);

	auto *in6 = (struct sockaddr_in6 *) calloc (1, sizeof (struct sockaddr_in6));
	in6->sin6_family = AF_INET6;
	in6->sin6_port = htons (443);
	for (int i = 0; i < 16; i++)
		in6->sin6_addr.s6_addr [i] = (guint8) (0x20 + i);
	// Four different bytes, so that a wrong byte order cannot go unnoticed.
	in6->sin6_scope_id = 0x01020304;
	data.assign (orva_sockaddr_data_length (sizeof (*in6)), 0);
	ASSERT_EQ (data.size (), 30u);
	ASSERT_EQ (orva_sockaddr_to_data ((struct sockaddr *) in6, sizeof (*in6), data.data ()), ORVA_SOCKADDR_OK);
	// The managed family number, not the native AF_INET6.
	EXPECT_EQ (data [0], 23);
	EXPECT_EQ (data [1], 0);
	// Port 443 is 0x01BB, high byte first. The address starts at byte 8 and ends at byte 23.
	EXPECT_EQ (data [2], 1);
	EXPECT_EQ (data [3], 0xBB);
	EXPECT_EQ (data [8], 0x20);
	EXPECT_EQ (data [23], 0x2F);
	EXPECT_EQ (data [24], 4); // scope id, low byte first
	EXPECT_EQ (data [27], 1);
	back = orva_sockaddr_from_data (data.data (), data.size (), &len, &status);
	ASSERT_EQ (status, ORVA_SOCKADDR_OK);
	ASSERT_EQ (len, sizeof (*in6));
	EXPECT_EQ (memcmp (back, in6, len), 0);
	free (back);

	// The IPv4-mapped any address reads as the all-zero address.
	memset (&in6->sin6_addr, 0, 16);
	// This makes ::ffff:0.0.0.0. Copied as it is, it would leave 0xFF in bytes 18 and 19 of the
	// data.
	in6->sin6_addr.s6_addr [10] = in6->sin6_addr.s6_addr [11] = 0xFF;
	data.assign (30, 0);
	ASSERT_EQ (orva_sockaddr_to_data ((struct sockaddr *) in6, sizeof (*in6), data.data ()), ORVA_SOCKADDR_OK);
	for (int i = 8; i < 24; i++)
		EXPECT_EQ (data [i], 0) << i;
	free (in6);
}

TEST_F (SocketIo, UnixPathOf107CharactersRoundTrips)
{
	// With its terminator the path takes 108 bytes and fills sun_path completely, the longest case
	// there is. The first and last characters differ from the rest, so a shift or a lost end
	// shows.
	std::string path (107, 'p');
	path [0] = '/';
	path [106] = 'z';
	socklen_t n = (socklen_t) (offsetof (struct sockaddr_un, sun_path) + path.size () + 1);
	ASSERT_EQ (n, sizeof (struct sockaddr_un));
	// Two marker bytes right after the native address: a copy that reads past it shows them.
	auto *un = (struct sockaddr_un *) malloc (n + 2);
	un->sun_family = AF_UNIX;
	memcpy (un->sun_path, path.c_str (), path.size () + 1);
	memset ((guint8 *) un + n, 0xEE, 2);
	std::vector<guint8> data (orva_sockaddr_data_length (n));
	ASSERT_EQ (orva_sockaddr_to_data ((struct sockaddr *) un, n, data.data ()), ORVA_SOCKADDR_OK);
	EXPECT_EQ (data [0], 1);
	EXPECT_EQ (data [1], 0);
	EXPECT_EQ (std::string ((const char *) data.data () + 2), path);
	// The data is two bytes longer than the native address. Those bytes must be zero and not the
	// 0xEE that lies behind the source.
	EXPECT_EQ (data [n], 0);
	EXPECT_EQ (data [n + 1], 0);

	// Back: the family word, the path and its terminator; the native length is the managed one.
	socklen_t len = 0;
	OrvaSockaddrStatus status;
	// The length given is n, without the two extra bytes, so that the native address comes out at
	// exactly its former size.
	struct sockaddr *back = orva_sockaddr_from_data (data.data (), n, &len, &status);
	ASSERT_EQ (status, ORVA_SOCKADDR_OK);
	EXPECT_EQ (len, n);
	EXPECT_EQ (memcmp (back, un, n), 0);
	free (back);
	free (un);

	// A managed address longer than a native one is refused; one without a family too.
	EXPECT_EQ (orva_sockaddr_from_data (data.data (), n + 1, &len, &status), nullptr);
	EXPECT_EQ (status, ORVA_SOCKADDR_BAD_LENGTH);
	// The family alone takes two bytes, so with one byte it cannot be read.
	EXPECT_EQ (orva_sockaddr_from_data (data.data (), 1, &len, &status), nullptr);
	EXPECT_EQ (status, ORVA_SOCKADDR_TOO_SHORT);
	// An IPv4 address needs 8 bytes for family, port and address; here its last byte is missing.
	const guint8 short4 [7] = { 2, 0, 0, 80, 127, 0, 0 };
	EXPECT_EQ (orva_sockaddr_from_data (short4, sizeof (short4), &len, &status), nullptr);
	EXPECT_EQ (status, ORVA_SOCKADDR_TOO_SHORT);
	// Family 26 is the one convert_family refuses silently. The length is sufficient, so the
	// family must be the reason given.
	const guint8 irda [16] = { 26, 0 };
	EXPECT_EQ (orva_sockaddr_from_data (irda, sizeof (irda), &len, &status), nullptr);
	EXPECT_EQ (status, ORVA_SOCKADDR_BAD_FAMILY);
}

// A byte array as the runtime lays it out, for the calls that only read its length and bytes.
struct FakeArray {
	// Owned by this object and freed with it. Keep it in place: a copy would hold the same pointer
	// and free it a second time.
	OrvaArray *array;
	explicit FakeArray (gsize n)
	{
		// The header stays zeroed, without a class, so this suits only calls that look no further
		// than the length and the bytes.
		array = (OrvaArray *) calloc (1, sizeof (OrvaArray) + n);
		array->max_length = n;
	}
	~FakeArray () { free (array); }
};

TEST_F (SocketIo, BufferRangesOutsideTheArrayNeverReachTheSocketLayer)
{
	FakeArray buffer (10);
	// Not a socket: a call that reaches the layer fails with an error.
	gpointer not_a_socket = GINT_TO_POINTER (0x7FF0);
	struct Range {
		gint32 offset, count;
	};
	// Reasons differ: negative values, 5 + 6 past the 10 bytes, and offset 11 past the end even
	// for a count of 0. The large pairs overflow when added: 0x7FFFFFFF + 2 turns negative in 32
	// bits and would pass a plain check of the sum.
	const Range bad [] = { { -1, 1 }, { 0, -1 }, { 5, 6 }, { 11, 0 }, { 0x7FFFFFFF, 2 }, { 2, 0x7FFFFFFF },
		{ 0x7FFFFFFF, 0x7FFFFFFF }, { (gint32) 0x80000000, 0 } };
	for (const Range &r : bad) {
		gint32 error = -1;
		// A bad range gives 0 bytes and error 0. As the handle would cause an error in the socket
		// layer, the 0 also shows that the layer was not reached.
		EXPECT_EQ (ves_icall_System_Net_Sockets_Socket_Receive_internal (not_a_socket, buffer.array, r.offset, r.count, 0, &error), 0);
		EXPECT_EQ (error, 0) << r.offset << "," << r.count;
		error = -1;
		EXPECT_EQ (ves_icall_System_Net_Sockets_Socket_Send_internal (not_a_socket, buffer.array, r.offset, r.count, 0, &error), 0);
		EXPECT_EQ (error, 0) << r.offset << "," << r.count;
	}
	gint32 error = 0;
	// 5 + 5 ends exactly at the array's end and is allowed. The call goes through and fails on the
	// handle, which proves that the checks above tell the two cases apart.
	ves_icall_System_Net_Sockets_Socket_Receive_internal (not_a_socket, buffer.array, 5, 5, 0, &error);
	EXPECT_NE (error, 0);
	error = 0;
	// The range is fine but the flag has no native counterpart, and that is reported with an error
	// code of its own.
	ves_icall_System_Net_Sockets_Socket_Send_internal (not_a_socket, buffer.array, 0, 10, 0x100, &error);
	EXPECT_EQ (error, WSAEOPNOTSUPP);
	error = -1;
	// This control code is refused before the handle matters: the result is -1 while error stays
	// 0.
	EXPECT_EQ (ves_icall_System_Net_Sockets_Socket_WSAIoctl (not_a_socket, (gint32) WAPI_FIONBIO, nullptr, nullptr, &error), -1);
	EXPECT_EQ (error, 0);
}

// Does nothing, yet it must be installed: an ignored signal would not interrupt the wait, and the
// default action of SIGUSR2 ends the process.
void
on_signal (int)
{
}

// Uses the monotonic clock, so that setting the system time during a test does not distort the
// measured interval.
gint64
now_ms ()
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return (gint64) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

TEST_F (SocketIo, TimedPollEndsOnTimeWhileSignalsKeepInterruptingIt)
{
	struct sigaction sa;
	memset (&sa, 0, sizeof (sa));
	sa.sa_handler = on_signal; // no SA_RESTART: every signal interrupts the wait
	struct sigaction old;
	ASSERT_EQ (sigaction (SIGUSR2, &sa, &old), 0);

	gint32 error = -1;
	// A datagram socket that nothing is sent to: it never becomes readable, so the poll can end
	// only by its time-out.
	gpointer s = ves_icall_System_Net_Sockets_Socket_Socket_internal (2, 2, 17, &error);
	ASSERT_EQ (error, 0);

	std::atomic<bool> done{ false };
	// The signals must reach the thread that polls; sent to the process as a whole, they could be
	// delivered to the interrupter instead.
	pthread_t target = pthread_self ();
	// Signals for far longer than the time-out: a wait that starts over after each one would
	// outlast them.
	std::thread interrupter ([&] {
		// The limit ends the thread even if the poll does not return in time, so the test fails on
		// the elapsed time instead of hanging.
		gint64 end = now_ms () + 8000;
		while (!done.load () && now_ms () < end) {
			pthread_kill (target, SIGUSR2);
			// With a signal every 2 milliseconds or so, a 500 millisecond wait is interrupted many
			// times over.
			usleep (2000);
		}
	});
	gint64 start = now_ms ();
	// The time-out is in microseconds, so this is 500 milliseconds; mode 0 waits for the socket to
	// become readable.
	OrvaBoolean ready = ves_icall_System_Net_Sockets_Socket_Poll_internal (s, 0, 500 * 1000, &error);
	gint64 elapsed = now_ms () - start;
	done = true;
	// Joined before the checks, so that no signal is sent any more once the old action is restored
	// below.
	interrupter.join ();
	EXPECT_FALSE (ready);
	EXPECT_EQ (error, 0);
	EXPECT_GE (elapsed, 450);
	// Generous for a slow machine but below the 8000 milliseconds of signals, so a wait that
	// restarts with the full time-out after each signal would still be caught.
	EXPECT_LT (elapsed, 5000);

	ves_icall_System_Net_Sockets_Socket_Close_internal (s, &error);
	// Only now, with the interrupter gone: a late SIGUSR2 would otherwise meet the former action,
	// which by default ends the process.
	sigaction (SIGUSR2, &old, nullptr);
}

} // namespace
