/* The transports: the registry, the greeting, whole packets from concurrent senders over a
 * socket with a small send buffer, reply buffering, and the listening socket's time-out. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mini/debugger/debugger-agent-internals.h"

namespace {

const char greeting [] = "orva-debugger";

gboolean
read_exactly (int fd, void *buf, size_t len)
{
	size_t got = 0;
	while (got < len) {
		ssize_t n = recv (fd, (char *) buf + got, len - got, 0);
		if (n <= 0) {
			if (n < 0 && errno == EINTR)
				continue;
			return FALSE;
		}
		got += n;
	}
	return TRUE;
}

void
write_all (int fd, const void *buf, size_t len)
{
	const char *p = (const char *) buf;
	while (len > 0) {
		ssize_t n = send (fd, p, len, MSG_NOSIGNAL);
		if (n <= 0)
			return;
		p += n;
		len -= n;
	}
}

/* The peer's half of the greeting: it reads the agent's and answers with answer (which a test
 * may get wrong), then, when close_after is set, closes. */
void
peer_greets (int fd, std::string answer, bool close_after)
{
	char buf [13];
	read_exactly (fd, buf, 13);
	write_all (fd, answer.data (), answer.size ());
	if (close_after)
		shutdown (fd, SHUT_WR);
}

/* ---- A test's own transport over a socket pair: its connect does the handshake itself. ---- */

int own_fd = -1;
gboolean own_handshake_result;

void
own_connect (const char *)
{
	own_handshake_result = orva_debugger_agent_transport_handshake ();
}
void
own_close (void)
{}
gboolean
own_send (void *buf, int len)
{
	return send (own_fd, buf, len, MSG_NOSIGNAL) == len;
}
int
own_recv (void *buf, int len)
{
	return read_exactly (own_fd, buf, len) ? len : 0;
}

TEST (AgentTransport, OwnTransportHandshakes)
{
	static OrvaDebuggerTransport own = { "test_own", own_connect, own_close, own_close, own_send, own_recv };
	orva_debugger_agent_register_transport (&own);
	ASSERT_TRUE (transport_select ("test_own"));

	struct Case {
		const char *what;
		std::string answer;
		gboolean ok;
	};
	const Case cases [] = {
		{ "the greeting", greeting, TRUE },
		{ "a wrong byte", "orva-debuggeR", FALSE },
		{ "reordered", "debugger-orva", FALSE },
		{ "short, then closed", "orva-deb", FALSE },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		int sv [2];
		ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, sv), 0);
		own_fd = sv [0];
		conn_fd = -1;
		std::thread peer (peer_greets, sv [1], c.answer, true);
		transport_connect ("dummy");
		peer.join ();
		EXPECT_EQ (own_handshake_result, c.ok);
		EXPECT_EQ (disconnected, !c.ok);
		close (sv [0]);
		close (sv [1]);
	}
}

TEST (AgentTransportDeathTest, SeventeenthRegistrationAborts)
{
	auto child = [] () {
		static OrvaDebuggerTransport t = { "t", own_connect, own_close, own_close, own_send, own_recv };
		/* The built-in two count. */
		transport_select ("dt_socket");
		for (int i = 0; i < 14; ++i)
			orva_debugger_agent_register_transport (&t);
		fprintf (stderr, "sixteen registered\n");
		orva_debugger_agent_register_transport (&t);
		exit (0);
	};
	EXPECT_DEATH (child (), "sixteen registered\n.*Assertion");
}

/* The socket-fd transport connected to sv[0]; the peer's end is sv[1]. */
void
connect_socket_fd (int sv [2], int sndbuf)
{
	ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, sv), 0);
	if (sndbuf) {
		setsockopt (sv [0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof (sndbuf));
		setsockopt (sv [1], SOL_SOCKET, SO_RCVBUF, &sndbuf, sizeof (sndbuf));
	}
	char address [16];
	snprintf (address, sizeof address, "%d", sv [0]);
	agent_config.address = strdup (address);
	ASSERT_TRUE (transport_select ("socket-fd"));
	std::thread peer (peer_greets, sv [1], std::string (greeting), false);
	transport_connect (address);
	peer.join ();
	ASSERT_FALSE (disconnected);
	/* A wait only guards against a hang. */
	struct timeval tv = { 30, 0 };
	setsockopt (sv [1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
}

struct Packet {
	int id;
	int flags_or_set; /* byte 8 and 9 */
	int b10;
	std::vector<guint8> body;
};

gboolean
read_packet (int fd, Packet *p)
{
	guint8 h [HEADER_LENGTH];
	if (!read_exactly (fd, h, HEADER_LENGTH))
		return FALSE;
	int len = (h [0] << 24) | (h [1] << 16) | (h [2] << 8) | h [3];
	/* A torn packet shows as a length no packet here has. */
	if (len < HEADER_LENGTH || len > (1 << 20))
		return FALSE;
	p->id = (h [4] << 24) | (h [5] << 16) | (h [6] << 8) | h [7];
	p->flags_or_set = (h [8] << 8) | h [9];
	p->b10 = h [10];
	p->body.resize (len - HEADER_LENGTH);
	return p->body.empty () || read_exactly (fd, p->body.data (), p->body.size ());
}

/* Eight threads send event packets at once through a socket whose buffers hold far less than one
 * round; every packet arrives whole, none interleaved with another. */
TEST (AgentTransport, ConcurrentSendersDeliverWholePackets)
{
	int sv [2];
	connect_socket_fd (sv, 4096);
	const int nthreads = 8, per_thread = 40;

	std::map<int, int> seen; /* thread tag -> packets */
	bool bad = false;
	std::thread reader ([&] () {
		/* On a failure the senders must not block on a full socket. */
		struct Unblock {
			int fd;
			bool *bad;
			~Unblock ()
			{
				if (*bad)
					shutdown (fd, SHUT_RDWR);
			}
		} unblock = { sv [1], &bad };
		for (int i = 0; i < nthreads * per_thread; ++i) {
			Packet p;
			if (!read_packet (sv [1], &p)) {
				bad = true;
				return;
			}
			/* Body: tag byte repeated; its length depends on the tag and the round. */
			if (p.body.size () < 2 || (p.flags_or_set & 0xff) != CMD_SET_EVENT) {
				bad = true;
				return;
			}
			guint8 tag = p.body [0];
			for (guint8 b : p.body)
				if (b != tag)
					bad = true;
			if (bad)
				return;
			seen [tag]++;
		}
	});
	std::vector<std::thread> senders;
	for (int t = 0; t < nthreads; ++t) {
		senders.emplace_back ([t] () {
			for (int i = 0; i < per_thread; ++i) {
				OrvaAgentBuffer buf;
				buffer_init (&buf, 128);
				int n = 2 + (t * 977 + i * 313) % 9000;
				for (int k = 0; k < n; ++k)
					buffer_add_byte (&buf, (guint8) (t + 1));
				gboolean sent = send_packet (CMD_SET_EVENT, CMD_COMPOSITE, &buf);
				buffer_free (&buf);
				if (!sent)
					return;
			}
		});
	}
	for (std::thread &s : senders)
		s.join ();
	reader.join ();
	EXPECT_FALSE (bad);
	for (int t = 1; t <= nthreads; ++t)
		EXPECT_EQ (seen [t], per_thread) << "thread " << t;
	close (sv [0]);
	close (sv [1]);
}

/* Nothing waits in the socket now. */
bool
nothing_pending (int fd)
{
	struct pollfd pfd = { fd, POLLIN, 0 };
	return poll (&pfd, 1, 200) == 0;
}

/* 128 buffered replies stay; the 129th sends the 128 first in one write, in order; a flush sends
 * the rest. */
TEST (AgentTransport, ReplyBufferingHoldsAndFlushes)
{
	int sv [2];
	connect_socket_fd (sv, 0);
	OrvaAgentBuffer body;
	buffer_init (&body, 16);
	for (int id = 1; id <= 128; ++id) {
		body.p = body.buf;
		buffer_add_int (&body, id * 3);
		buffer_reply_packet (id, id == 7 ? ERR_BAD_ARGUMENT : ERR_OK, &body);
	}
	EXPECT_TRUE (nothing_pending (sv [1]));
	body.p = body.buf;
	buffer_reply_packet (129, ERR_OK, &body);
	for (int id = 1; id <= 128; ++id) {
		Packet p;
		ASSERT_TRUE (read_packet (sv [1], &p));
		ASSERT_EQ (p.id, id);
		EXPECT_EQ (p.flags_or_set >> 8, REPLY_PACKET);
		EXPECT_EQ (((p.flags_or_set & 0xff) << 8) | p.b10, id == 7 ? ERR_BAD_ARGUMENT : ERR_OK);
		/* An error reply keeps its body. */
		ASSERT_EQ (p.body.size (), 4u);
		EXPECT_EQ (p.body [3], (guint8) (id * 3));
	}
	EXPECT_TRUE (nothing_pending (sv [1]));
	buffer_reply_packet (130, ERR_OK, &body);
	send_buffered_reply_packets ();
	for (int id = 129; id <= 130; ++id) {
		Packet p;
		ASSERT_TRUE (read_packet (sv [1], &p));
		EXPECT_EQ (p.id, id);
	}
	EXPECT_TRUE (nothing_pending (sv [1]));
	buffer_free (&body);
	close (sv [0]);
	close (sv [1]);
}

TEST (AgentTransportDeathTest, ConnectFailures)
{
	struct Case {
		const char *options;
		const char *message;
	};
	const Case cases [] = {
		{ "transport=socket-fd,address=abc", "^debugger-agent: socket-fd transport address is invalid: 'abc'\n$" },
		{ "transport=dt_socket,server=y,timeout=500",
		        "^debugger-agent: Timed out waiting to connect.\n$" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.options);
		auto child = [&] () {
			char *copy = strdup (c.options);
			orva_debugger_agent_parse_options (copy);
			transport_select (agent_config.transport);
			transport_connect (agent_config.address);
			exit (0);
		};
		EXPECT_EXIT (child (), ::testing::ExitedWithCode (1), c.message);
	}
}

} // namespace
