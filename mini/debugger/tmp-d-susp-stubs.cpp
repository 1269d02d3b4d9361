/*
 * Temporary: the wire and state this branch uses before the core branch brings them.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "mini/debugger/debugger-agent-internals.h"

int log_level;
FILE *log_file;
volatile gint32 agent_inited;
gboolean protocol_version_set;
int major_version, minor_version;
OrvaNativeThreadId debugger_thread_id;

static pthread_mutex_t debug_mutex = PTHREAD_MUTEX_INITIALIZER;

void
orva_debugger_agent_lock (void)
{
	pthread_mutex_lock (&debug_mutex);
}

void
orva_debugger_agent_unlock (void)
{
	pthread_mutex_unlock (&debug_mutex);
}

gboolean
is_debugger_thread (void)
{
	// A zero debugger_thread_id means that no debugger thread is recorded, and then the answer is
	// false for every caller.
	return debugger_thread_id && orva_native_thread_id_equals (debugger_thread_id, orva_native_thread_id_get ());
}

gboolean
CHECK_PROTOCOL_VERSION (int major, int minor)
{
	// With 2.10 negotiated, a check for 2.5 or 1.20 holds and one for 2.11 or 3.0 does not. Until
	// protocol_version_set is true every check fails.
	return protocol_version_set && (major_version > major || (major_version == major && minor_version >= minor));
}

void
process_profiler_event (EventKind, gpointer)
{}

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

void
buffer_make_room (OrvaAgentBuffer *buf, int size)
{
	if (buf->end - buf->p < size) {
		// The old capacity plus the request plus 32 is always enough: 16 bytes with 14 used and a
		// request for 4 grow to 52.
		int new_size = (int) (buf->end - buf->buf) + size + 32;
		guint8 *p = (guint8 *) orvaeg_realloc (buf->buf, new_size);
		// From here size holds the number of bytes already written; the block may have moved, so p
		// and end are rebuilt from the new start.
		size = (int) (buf->p - buf->buf);
		buf->buf = p;
		buf->p = p + size;
		buf->end = buf->buf + new_size;
	}
}

void
buffer_add_byte (OrvaAgentBuffer *buf, guint8 val)
{
	buffer_make_room (buf, 1);
	*buf->p++ = val;
}

void
buffer_add_int (OrvaAgentBuffer *buf, guint32 val)
{
	buffer_make_room (buf, 4);
	// Most significant byte first: 0x01020304 goes out as 01 02 03 04, the order decode_int reads.
	for (int i = 0; i < 4; ++i)
		*buf->p++ = (guint8) (val >> (24 - 8 * i));
}

void
buffer_add_long (OrvaAgentBuffer *buf, guint64 l)
{
	buffer_add_int (buf, (guint32) (l >> 32));
	buffer_add_int (buf, (guint32) l);
}

void
buffer_add_id (OrvaAgentBuffer *buf, int id)
{
	buffer_add_int (buf, (guint32) id);
}

void
buffer_free (OrvaAgentBuffer *buf)
{
	orvaeg_g_free (buf->buf);
}

// On short input the decoders set err, return 0 and leave endbuf at the start. On success err is
// not touched, so the caller sets it to ERR_OK first and can test it once after several reads.
int
decode_byte (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	*endbuf = buf;
	if (buf + 1 > limit) {
		*err = ERR_BAD_ARGUMENT;
		return 0;
	}
	*endbuf = buf + 1;
	return buf [0];
}

int
decode_int (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	*endbuf = buf;
	if (buf + 4 > limit) {
		*err = ERR_BAD_ARGUMENT;
		return 0;
	}
	*endbuf = buf + 4;
	return (int) (((guint32) buf [0] << 24) | ((guint32) buf [1] << 16) | ((guint32) buf [2] << 8) | buf [3]);
}

gint64
decode_long (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	*endbuf = buf;
	// Checking all eight bytes first means that neither half can fail below, so a short value is
	// never half consumed.
	if (buf + 8 > limit) {
		*err = ERR_BAD_ARGUMENT;
		return 0;
	}
	guint32 high = (guint32) decode_int (buf, &buf, limit, err);
	guint32 low = (guint32) decode_int (buf, &buf, limit, err);
	*endbuf = buf;
	// The low half is unsigned, so its top bit does not spread into the high half.
	return (gint64) (((guint64) high << 32) | low);
}

int
decode_id (guint8 *buf, guint8 **endbuf, guint8 *limit, ErrorCode *err)
{
	return decode_int (buf, endbuf, limit, err);
}
