// zstream.cpp: deflate and gzip streams for the class library. A compressing stream hands its
// output to a managed callback in pieces of at most one transfer buffer; a decompressing one pulls
// its input from the callback into the same buffer.
#include "zstream.h"

#include <zlib.h>

#include "orvaeg/orvaeg.h"

namespace {

const int BUFFER_SIZE = 4096;

} // namespace

struct ZStream {
	z_stream *stream;
	unsigned char *buffer;
	TovikZStreamCallback callback;
	void *user_data;
	uint8_t compress;
	uint8_t eof;
};

namespace {

voidpf
z_alloc (voidpf opaque, uInt items, uInt size)
{
	(void) opaque;
	if (size != 0 && items > (uInt) -1 / size)
		return Z_NULL;
	return orvaeg_malloc0 ((gsize) items * size);
}

void
z_free (voidpf opaque, voidpf block)
{
	(void) opaque;
	orvaeg_g_free (block);
}

// Hands the bytes in the transfer buffer to the callback and makes the whole buffer zlib's
// output again, also after a failure.
int32_t
write_to_managed (ZStream *s)
{
	z_stream *z = s->stream;
	int32_t n = BUFFER_SIZE - (int32_t) z->avail_out;
	if (n == 0)
		return 0;
	int32_t r = s->callback (s->buffer, n, s->user_data);
	z->next_out = s->buffer;
	z->avail_out = BUFFER_SIZE;
	return r < 0 ? TOVIK_Z_IO_ERROR : 0;
}

int32_t
flush_internal (ZStream *s, bool final)
{
	if (!s->compress)
		return 0;
	if (final)
		return write_to_managed (s);
	// One partial flush may make more than a buffer: hand buffers over until zlib has room left.
	for (;;) {
		int r = deflate (s->stream, Z_PARTIAL_FLUSH);
		// Nothing was written since the last flush.
		if (r == Z_BUF_ERROR)
			r = Z_OK;
		if (r != Z_OK && r != Z_STREAM_END)
			return r;
		bool full = s->stream->avail_out == 0;
		int32_t status = write_to_managed (s);
		if (status < 0)
			return status;
		if (!full)
			return 0;
	}
}

} // namespace

extern "C" {

ZStream *
CreateZStream (int32_t compress, uint8_t gzip, TovikZStreamCallback callback, void *user_data)
{
	if (callback == NULL)
		return NULL;
	z_stream *z = (z_stream *) orvaeg_malloc0 (sizeof (z_stream));
	// The hooks are in place before zlib allocates its state, so that the state is freed by the
	// allocator it came from.
	z->zalloc = z_alloc;
	z->zfree = z_free;
	int window_bits = gzip ? 31 : -15;
	int r;
	if (compress)
		r = deflateInit2_ (z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY, "1.2.5",
		        (int) sizeof (z_stream));
	else
		r = inflateInit2_ (z, window_bits, "1.2.5", (int) sizeof (z_stream));
	if (r != Z_OK) {
		orvaeg_g_free (z);
		return NULL;
	}
	ZStream *s = (ZStream *) orvaeg_malloc0 (sizeof (ZStream));
	s->stream = z;
	s->callback = callback;
	s->user_data = user_data;
	// The direction zlib was set up for: a mode such as 0x100 must not become a decompressing
	// stream over a deflate state.
	s->compress = compress != 0;
	s->buffer = (unsigned char *) orvaeg_malloc0 (BUFFER_SIZE);
	// A compressing stream's output is the transfer buffer from the start: a flush before the
	// first write then has somewhere to put zlib's bytes.
	if (s->compress) {
		z->next_out = s->buffer;
		z->avail_out = BUFFER_SIZE;
	}
	return s;
}

int32_t
ReadZStream (ZStream *s, unsigned char *buffer, int32_t length)
{
	if (s == NULL || buffer == NULL || length < 0 || s->compress)
		return TOVIK_Z_ARGUMENT_ERROR;
	if (s->eof)
		return 0;
	z_stream *z = s->stream;
	z->next_out = buffer;
	z->avail_out = (uInt) length;
	while (z->avail_out != 0) {
		if (z->avail_in == 0) {
			int32_t n = s->callback (s->buffer, BUFFER_SIZE, s->user_data);
			if (n <= 0) {
				s->eof = 1;
				break;
			}
			// More than the buffer holds would make zlib read past it.
			if (n > BUFFER_SIZE)
				return TOVIK_Z_IO_ERROR;
			z->next_in = s->buffer;
			z->avail_in = (uInt) n;
		}
		int r = inflate (z, Z_SYNC_FLUSH);
		if (r == Z_STREAM_END) {
			s->eof = 1;
			break;
		}
		if (r != Z_OK)
			return r;
	}
	return length - (int32_t) z->avail_out;
}

int32_t
WriteZStream (ZStream *s, const unsigned char *buffer, int32_t length)
{
	if (s == NULL || buffer == NULL || length < 0 || !s->compress)
		return TOVIK_Z_ARGUMENT_ERROR;
	if (s->eof)
		return TOVIK_Z_IO_ERROR;
	z_stream *z = s->stream;
	z->next_in = (Bytef *) buffer;
	z->avail_in = (uInt) length;
	while (z->avail_in != 0) {
		if (z->avail_out == 0) {
			z->next_out = s->buffer;
			z->avail_out = BUFFER_SIZE;
		}
		int r = deflate (z, Z_NO_FLUSH);
		if (r != Z_OK && r != Z_STREAM_END)
			return r;
		if (z->avail_out == 0) {
			int32_t status = write_to_managed (s);
			if (status < 0)
				return status;
		}
	}
	return length;
}

int32_t
Flush (ZStream *s)
{
	if (s == NULL)
		return TOVIK_Z_ARGUMENT_ERROR;
	return flush_internal (s, false);
}

int32_t
CloseZStream (ZStream *s)
{
	if (s == NULL)
		return TOVIK_Z_ARGUMENT_ERROR;
	z_stream *z = s->stream;
	int32_t status = 0;
	if (s->compress) {
		// Without any input there is no output at all, not even a gzip header; but output that a
		// flush already gave (a header, an empty block) is finished into complete data.
		if (z->total_in > 0 || z->total_out > 0) {
			int r;
			int32_t handed = 0;
			do {
				r = deflate (z, Z_FINISH);
				int32_t h = flush_internal (s, true);
				// The first failed hand-over stands: a later one that works does not undo the loss.
				if (handed == 0)
					handed = h;
			} while (r == Z_OK);
			status = r == Z_STREAM_END ? handed : r;
		}
		deflateEnd (z);
	} else {
		inflateEnd (z);
	}
	orvaeg_g_free (s->buffer);
	orvaeg_g_free (z);
	*s = ZStream ();
	orvaeg_g_free (s);
	return status;
}

} // extern "C"
