/* The agent's buffers, big-endian primitives and the bounded readers of incoming bodies. */
#include <gtest/gtest.h>

#include <vector>

#include "mini/debugger/debugger-agent-internals.h"

namespace {

std::vector<guint8>
bytes_of (OrvaAgentBuffer *buf)
{
	return std::vector<guint8> (buf->buf, buf->p);
}

int
capacity_of (OrvaAgentBuffer *buf)
{
	return (int) (buf->end - buf->buf);
}

struct GrowthCase {
	const char *what;
	int initial;
	int fill; /* bytes written before the growing write */
	int n; /* size of the growing write */
};

/* A write that does not fit grows the buffer to capacity + n + 32, keeping what was written. */
TEST (AgentWire, BufferGrowsToCapacityPlusNeedPlus32)
{
	const GrowthCase cases [] = {
		{ "full 128, one int", 128, 128, 4 },
		{ "empty 4, one long", 4, 0, 8 },
		{ "half full 128, 300 bytes", 128, 64, 300 },
		{ "one byte short", 16, 13, 4 },
	};
	for (const GrowthCase &c : cases) {
		SCOPED_TRACE (c.what);
		OrvaAgentBuffer buf;
		buffer_init (&buf, c.initial);
		for (int i = 0; i < c.fill; ++i)
			buffer_add_byte (&buf, (guint8) i);
		ASSERT_EQ (capacity_of (&buf), c.initial);
		std::vector<guint8> data (c.n, 0xAB);
		if (c.n == 4)
			buffer_add_int (&buf, 0xABABABAB);
		else if (c.n == 8)
			buffer_add_long (&buf, 0xABABABABABABABABull);
		else
			buffer_add_data (&buf, data.data (), c.n);
		EXPECT_EQ (capacity_of (&buf), c.initial + c.n + 32);
		ASSERT_EQ (buffer_len (&buf), c.fill + c.n);
		for (int i = 0; i < c.fill; ++i)
			ASSERT_EQ (buf.buf [i], (guint8) i);
		for (int i = 0; i < c.n; ++i)
			ASSERT_EQ (buf.buf [c.fill + i], 0xAB);
		buffer_free (&buf);
	}
}

TEST (AgentWire, PrimitivesAreBigEndian)
{
	struct Case {
		const char *what;
		void (*write) (OrvaAgentBuffer *);
		std::vector<guint8> expected;
	};
	const Case cases [] = {
		{ "byte", [] (OrvaAgentBuffer *b) { buffer_add_byte (b, 0xFE); }, { 0xFE } },
		{ "short", [] (OrvaAgentBuffer *b) { buffer_add_short (b, 0x1234); }, { 0x12, 0x34 } },
		{ "int", [] (OrvaAgentBuffer *b) { buffer_add_int (b, 0x01020304); }, { 1, 2, 3, 4 } },
		{ "negative int", [] (OrvaAgentBuffer *b) { buffer_add_int (b, (guint32) -2); }, { 0xFF, 0xFF, 0xFF, 0xFE } },
		{ "long, high word first", [] (OrvaAgentBuffer *b) { buffer_add_long (b, 0x0102030405060708ull); },
		        { 1, 2, 3, 4, 5, 6, 7, 8 } },
		{ "long -1 (an IL offset of -1)", [] (OrvaAgentBuffer *b) { buffer_add_long (b, (guint64) (gint64) -1); },
		        { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
		{ "string", [] (OrvaAgentBuffer *b) { buffer_add_string (b, "ab"); }, { 0, 0, 0, 2, 'a', 'b' } },
		{ "null string", [] (OrvaAgentBuffer *b) { buffer_add_string (b, NULL); }, { 0, 0, 0, 0 } },
		{ "UTF-8 string counts bytes", [] (OrvaAgentBuffer *b) { buffer_add_string (b, "\xC3\xA9"); },
		        { 0, 0, 0, 2, 0xC3, 0xA9 } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		OrvaAgentBuffer buf;
		buffer_init (&buf, 1);
		c.write (&buf);
		EXPECT_EQ (bytes_of (&buf), c.expected);
		buffer_free (&buf);
	}
}

TEST (AgentWire, StringsReadBack)
{
	OrvaAgentBuffer buf;
	buffer_init (&buf, 128);
	buffer_add_string (&buf, NULL);
	buffer_add_int (&buf, (guint32) -1);
	buffer_add_string (&buf, "hello");
	guint8 *p = buf.buf, *end = buf.p;
	ErrorCode err = ERR_OK;

	/* Written null, read back empty, not null. */
	char *s = decode_string (p, &p, end, &err);
	ASSERT_NE (s, nullptr);
	EXPECT_STREQ (s, "");
	free (s);
	/* A negative length is a null string. */
	s = decode_string (p, &p, end, &err);
	EXPECT_EQ (s, nullptr);
	s = decode_string (p, &p, end, &err);
	EXPECT_STREQ (s, "hello");
	free (s);
	EXPECT_EQ (err, ERR_OK);
	EXPECT_EQ (p, end);
	buffer_free (&buf);
}

/* Every reader refuses bytes at or past the limit, leaves the position where it was and records
 * ERR_BAD_ARGUMENT. The body is copied into a block of its exact size, so the sanitizer build
 * catches any read past it too. */
TEST (AgentWire, ReadersNeverReadPastTheLimit)
{
	struct Case {
		const char *what;
		std::vector<guint8> body;
		int (*read) (guint8 *, guint8 **, guint8 *, ErrorCode *);
	};
	auto read_byte = [] (guint8 *b, guint8 **e, guint8 *l, ErrorCode *err) { return decode_byte (b, e, l, err); };
	auto read_int = [] (guint8 *b, guint8 **e, guint8 *l, ErrorCode *err) { return decode_int (b, e, l, err); };
	auto read_long = [] (guint8 *b, guint8 **e, guint8 *l, ErrorCode *err) {
		return (int) decode_long (b, e, l, err);
	};
	auto read_string = [] (guint8 *b, guint8 **e, guint8 *l, ErrorCode *err) {
		char *s = decode_string (b, e, l, err);
		free (s);
		return s ? 1 : 0;
	};
	const Case cases [] = {
		{ "byte of an empty body", {}, read_byte },
		{ "int of three bytes", { 1, 2, 3 }, read_int },
		{ "long of seven bytes", { 1, 2, 3, 4, 5, 6, 7 }, read_long },
		{ "string length of two bytes", { 0, 0 }, read_string },
		{ "string running one byte past", { 0, 0, 0, 5, 'a', 'b', 'c', 'd' }, read_string },
		{ "huge string length", { 0x7F, 0xFF, 0xFF, 0xFF, 'a' }, read_string },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.what);
		size_t n = c.body.size ();
		guint8 *body = (guint8 *) malloc (n ? n : 1);
		if (n)
			memcpy (body, c.body.data (), n);
		guint8 *end = NULL;
		ErrorCode err = ERR_OK;
		EXPECT_EQ (c.read (body, &end, body + n, &err), 0);
		EXPECT_EQ (err, ERR_BAD_ARGUMENT);
		EXPECT_EQ (end, body);
		free (body);
	}
}

/* One check after a run of reads: an error stays recorded while later reads succeed. */
TEST (AgentWire, ReadErrorIsSticky)
{
	guint8 body [] = { 0, 0, 0, 7 };
	guint8 *p = body;
	ErrorCode err = ERR_OK;
	decode_long (p, &p, body + sizeof body, &err);
	EXPECT_EQ (decode_int (p, &p, body + sizeof body, &err), 7);
	EXPECT_EQ (err, ERR_BAD_ARGUMENT);
}

TEST (AgentWire, ProtocolVersionGate)
{
	struct Case {
		gboolean declared;
		int major, minor; /* the client's */
		int want_major, want_minor;
		gboolean expected;
	};
	const Case cases [] = {
		{ FALSE, 2, 36, 2, 0, FALSE }, /* never declared: the oldest form */
		{ TRUE, 2, 26, 2, 27, FALSE },
		{ TRUE, 2, 27, 2, 27, TRUE },
		{ TRUE, 3, 0, 2, 27, TRUE },
		{ TRUE, 1, 99, 2, 0, FALSE },
	};
	for (const Case &c : cases) {
		protocol_version_set = c.declared;
		major_version = c.major;
		minor_version = c.minor;
		EXPECT_EQ (CHECK_PROTOCOL_VERSION (c.want_major, c.want_minor), c.expected)
		        << c.major << "." << c.minor << " against " << c.want_major << "." << c.want_minor;
	}
	protocol_version_set = FALSE;
	major_version = MAJOR_VERSION;
	minor_version = MINOR_VERSION;
}

} // namespace
