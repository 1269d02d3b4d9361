/*
 * debugger-agent-wire.cpp: what travels on the debugger connection. Growable buffers and the
 * big-endian primitives, bounded readers of incoming bodies, packet framing, reply buffering,
 * the protocol version and the greeting.
 */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "mini/debugger/debugger-agent-internals.h"

// Turns values into big-endian bytes and back, and wraps them in packets with an eleven-byte
// header. Writers append at p in a buffer that grows on demand, while readers walk a received body
// and refuse to pass its limit. Events leave through send_packet; replies go out at once or are
// copied into a table that send_buffered_reply_packets empties with a single send.
// transport_handshake must succeed before disconnected turns FALSE, and it drops whatever protocol
// version the previous client had set.
volatile gboolean disconnected = TRUE;
gboolean protocol_version_set;
int major_version = MAJOR_VERSION, minor_version = MINOR_VERSION;
gboolean buffer_replies;

static const char handshake_msg [] = "orva-debugger";
// The terminating zero stays off the wire: the array has 14 bytes, the greeting 13.
enum { HANDSHAKE_LENGTH = sizeof (handshake_msg) - 1 };

/* Event packets take their ids from here; the first is 1. */
static std::atomic<int> packet_id;

/* ---- Buffers ---- */

void
buffer_init (OrvaAgentBuffer *buf, int size)
{
	buf->buf = (guint8 *) orvaeg_malloc (size);
	buf->p = buf->buf;
	buf->end = buf->buf + size;
}

int
buffer_len (OrvaAgentBuffer *buf)
{
	return (int) (buf->p - buf->buf);
}

// Ensures size free bytes at p. With a capacity of 16, 14 bytes used and 4 wanted, the new
// capacity is 16 + 4 + 32 = 52; the extra 32 spares a reallocation for the next small writes.
void
buffer_make_room (OrvaAgentBuffer *buf, int size)
{
	if (buf->end - buf->p >= size)
		return;
	int capacity = (int) (buf->end - buf->buf);
	// The position is kept as an offset because realloc may move the block, which would leave the
	// old p dangling.
	int pos = buffer_len (buf);
	int new_size = capacity + size + 32;
	buf->buf = (guint8 *) orvaeg_realloc (buf->buf, new_size);
	buf->p = buf->buf + pos;
	buf->end = buf->buf + new_size;
}

void
buffer_add_byte (OrvaAgentBuffer *buf, guint8 val)
{
	buffer_make_room (buf, 1);
	*buf->p++ = val;
}

void
buffer_add_short (OrvaAgentBuffer *buf, guint32 val)
{
	buffer_make_room (buf, 2);
	buf->p [0] = (val >> 8) & 0xff;
	buf->p [1] = val & 0xff;
	buf->p += 2;
}

void
buffer_add_int (OrvaAgentBuffer *buf, guint32 val)
{
	buffer_make_room (buf, 4);
	buf->p [0] = (val >> 24) & 0xff;
	buf->p [1] = (val >> 16) & 0xff;
	buf->p [2] = (val >> 8) & 0xff;
	buf->p [3] = val & 0xff;
	buf->p += 4;
}

void
buffer_add_long (OrvaAgentBuffer *buf, guint64 l)
{
	/* One write of eight bytes: the buffer grows once. */
	buffer_make_room (buf, 8);
	buffer_add_int (buf, (guint32) (l >> 32));
	buffer_add_int (buf, (guint32) l);
}

void
buffer_add_id (OrvaAgentBuffer *buf, int id)
{
	buffer_add_int (buf, (guint32) id);
}

void
buffer_add_data (OrvaAgentBuffer *buf, const guint8 *data, int len)
{
	if (len <= 0)
		return;
	buffer_make_room (buf, len);
	memcpy (buf->p, data, len);
	buf->p += len;
}

void
buffer_add_string (OrvaAgentBuffer *buf, const char *str)
{
	// NULL and the empty string look the same on the wire: a zero length with no bytes after it.
	if (!str) {
		buffer_add_int (buf, 0);
		return;
	}
	int len = (int) strlen (str);
	buffer_add_int (buf, len);
	buffer_add_data (buf, (const guint8 *) str, len);
}

// The two buffers must differ: growing buf may move its storage while the copy still reads from
// the old address.
void
buffer_add_buffer (OrvaAgentBuffer *buf, OrvaAgentBuffer *data)
{
	buffer_add_data (buf, data->buf, buffer_len (data));
}

// Releases the storage but not the struct. With all three pointers NULL, buffer_len gives 0.
void
buffer_free (OrvaAgentBuffer *buf)
{
	orvaeg_g_free (buf->buf);
	buf->buf = buf->p = buf->end = NULL;
}

/* ---- Readers ---- */

/* The n bytes at buf lie before limit; otherwise the error is recorded. */
static inline gboolean
have_bytes (guint8 *buf, guint8 *limit, int n, ErrorCode *err)
{
	// Comparing the distance to limit with n avoids forming buf + n, which could overflow for a
	// huge n. A negative n would pass, so decode_string rules that out first.
	if (buf && limit && buf <= limit && limit - buf >= n)
		return TRUE;
	// Success leaves *err alone, so a caller may chain several reads and test once at the end; an
	// earlier failure is not erased.
	if (err)
		*err = ERR_BAD_ARGUMENT;
	return FALSE;
}

int
decode_byte (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	*endbuf = buf;
	if (!have_bytes (buf, limit, 1, err))
		return 0;
	*endbuf = buf + 1;
	return buf [0];
}

int
decode_int (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	*endbuf = buf;
	if (!have_bytes (buf, limit, 4, err))
		return 0;
	*endbuf = buf + 4;
	// Each high byte is widened to unsigned before the shift, since 0x80 or more shifted by 24
	// does not fit a signed int. The bytes FF FF FF FE come back as -2.
	return (int) (((guint32) buf [0] << 24) | ((guint32) buf [1] << 16) | ((guint32) buf [2] << 8) | buf [3]);
}

gint64
decode_long (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	*endbuf = buf;
	// All eight bytes are checked up front, so a truncated value does not consume its first half.
	if (!have_bytes (buf, limit, 8, err))
		return 0;
	guint8 *p;
	guint32 high = (guint32) decode_int (buf, &p, limit, err);
	guint32 low = (guint32) decode_int (p, &p, limit, err);
	*endbuf = p;
	return (gint64) (((guint64) high << 32) | low);
}

int
decode_id (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	return decode_int (buf, endbuf, limit, err);
}

// Returns a zero-terminated heap copy that the caller frees. A negative length yields NULL without
// an error and consumes the four length bytes; a body too short yields NULL with an error and
// leaves *endbuf at the start.
char *
decode_string (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	guint8 *p;
	// A separate code tells whether this read failed, as *err may already hold the failure of an
	// earlier one.
	ErrorCode local = ERR_OK;
	int len = decode_int (buf, &p, limit, &local);
	*endbuf = buf;
	if (local != ERR_OK) {
		if (err)
			*err = local;
		return NULL;
	}
	if (len < 0) {
		*endbuf = p;
		return NULL;
	}
	if (!have_bytes (p, limit, len, err))
		return NULL;
	char *s = (char *) orvaeg_malloc ((gsize) len + 1);
	memcpy (s, p, len);
	s [len] = 0;
	*endbuf = p + len;
	return s;
}

/* ---- Framing ---- */

static void
write_header (guint8 *p, int len, int id, int flags, int b9, int b10)
{
	// len counts the header too: a body of 5 bytes gives 16, sent as 00 00 00 10. Bytes 9 and 10
	// carry command set and command in an event, or the error code's high and low byte in a reply.
	p [0] = (len >> 24) & 0xff;
	p [1] = (len >> 16) & 0xff;
	p [2] = (len >> 8) & 0xff;
	p [3] = len & 0xff;
	p [4] = (id >> 24) & 0xff;
	p [5] = (id >> 16) & 0xff;
	p [6] = (id >> 8) & 0xff;
	p [7] = id & 0xff;
	p [8] = flags;
	p [9] = b9;
	p [10] = b10;
}

gboolean
send_packet (int command_set, int command, OrvaAgentBuffer *data)
{
	int id = ++packet_id;
	int len = buffer_len (data) + HEADER_LENGTH;
	guint8 *pkt = (guint8 *) orvaeg_malloc (len);
	write_header (pkt, len, id, 0, command_set, command);
	memcpy (pkt + HEADER_LENGTH, data->buf, buffer_len (data));
	gboolean res = transport_send (pkt, len);
	orvaeg_g_free (pkt);
	return res;
}

typedef struct {
	int id;
	int error;
	OrvaAgentBuffer *data;
} OrvaReplyPacket;

// Lays all packets end to end in one block for one send. Replies with bodies of 4 and 0 bytes take
// 15 + 11 = 26 bytes.
static gboolean
send_reply_packets (int npackets, OrvaReplyPacket *packets)
{
	int len = 0;
	for (int i = 0; i < npackets; ++i)
		len += buffer_len (packets [i].data) + HEADER_LENGTH;
	guint8 *pkt = (guint8 *) orvaeg_malloc (len);
	guint8 *p = pkt;
	for (int i = 0; i < npackets; ++i) {
		int blen = buffer_len (packets [i].data);
		write_header (p, blen + HEADER_LENGTH, packets [i].id, REPLY_PACKET, (packets [i].error >> 8) & 0xff,
		        packets [i].error & 0xff);
		memcpy (p + HEADER_LENGTH, packets [i].data->buf, blen);
		p += blen + HEADER_LENGTH;
	}
	gboolean res = transport_send (pkt, len);
	orvaeg_g_free (pkt);
	return res;
}

gboolean
send_reply_packet (int id, int error, OrvaAgentBuffer *data)
{
	OrvaReplyPacket packet = { id, error, data };
	return send_reply_packets (1, &packet);
}

enum { REPLY_TABLE_SIZE = 128 };
/* Only the debugger thread buffers replies. */
static OrvaReplyPacket reply_packets [REPLY_TABLE_SIZE];
static int nreply_packets;

long
log_time_ms (void)
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return (long) (ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void
buffer_reply_packet (int id, int error, OrvaAgentBuffer *data)
{
	// A full table is flushed first, so the 129th reply pushes out the 128 before it and the order
	// is kept.
	if (nreply_packets == REPLY_TABLE_SIZE)
		send_buffered_reply_packets ();
	OrvaReplyPacket *p = &reply_packets [nreply_packets++];
	p->id = id;
	p->error = error;
	p->data = (OrvaAgentBuffer *) orvaeg_malloc0 (sizeof (OrvaAgentBuffer));
	// The reply is copied because the session loop frees its own buffer right afterwards. An empty
	// body still gets one byte of storage.
	buffer_init (p->data, buffer_len (data) > 0 ? buffer_len (data) : 1);
	buffer_add_buffer (p->data, data);
}

void
send_buffered_reply_packets (void)
{
	if (nreply_packets > 0)
		send_reply_packets (nreply_packets, reply_packets);
	for (int i = 0; i < nreply_packets; ++i) {
		buffer_free (reply_packets [i].data);
		orvaeg_g_free (reply_packets [i].data);
	}
	DEBUG_PRINTF (1, "[dbg] Sent %d buffered reply packets [at=%lx].\n", nreply_packets, log_time_ms ());
	nreply_packets = 0;
}

/* ---- Handshake and version ---- */

gboolean
transport_handshake (void)
{
	disconnected = TRUE;

	if (!transport_send ((void *) handshake_msg, HANDSHAKE_LENGTH)) {
		fprintf (stderr, "debugger-agent: The handshake with the debugger client failed.\n");
		return FALSE;
	}
	char buf [HANDSHAKE_LENGTH];
	// The count is tested before the bytes, so a partly filled buf is not compared.
	int res = transport_recv (buf, HANDSHAKE_LENGTH);
	if (res != HANDSHAKE_LENGTH || memcmp (buf, handshake_msg, HANDSHAKE_LENGTH) != 0) {
		fprintf (stderr, "debugger-agent: The handshake with the debugger client failed.\n");
		return FALSE;
	}

	// A new client starts without a negotiated version: CHECK_PROTOCOL_VERSION stays FALSE until
	// it sends its own.
	major_version = MAJOR_VERSION;
	minor_version = MINOR_VERSION;
	protocol_version_set = FALSE;

	if (conn_fd != -1) {
		/* Either fails harmlessly on a descriptor that is not a TCP socket. */
		int flag = 1;
		setsockopt (conn_fd, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof (flag));
		if (agent_config.keepalive) {
			struct timeval tv;
			// keepalive is in milliseconds: 1500 becomes 1 second and 500000 microseconds.
			tv.tv_sec = agent_config.keepalive / 1000;
			tv.tv_usec = (agent_config.keepalive % 1000) * 1000;
			setsockopt (conn_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
		}
	}

	disconnected = FALSE;
	return TRUE;
}

extern "C" gboolean
orva_debugger_agent_transport_handshake (void)
{
	return transport_handshake ();
}

gboolean
CHECK_PROTOCOL_VERSION (int major, int minor)
{
	// With a client at 2.5, asking for 2.3 gives TRUE, 2.6 and 3.0 give FALSE. The minor number
	// counts when the majors are equal.
	return protocol_version_set && (major_version > major || (major_version == major && minor_version >= minor));
}
