// zstream.h: the native side of the class library's deflate and gzip streams, over zlib.
#ifndef TOVIK_ZSTREAM_H
#define TOVIK_ZSTREAM_H

#include <stdint.h>

extern "C" {

// Reads (fills the buffer with up to count compressed bytes, returns how many; 0 or less: no more
// input) or writes (consumes count bytes; negative on failure), by the stream's direction.
typedef int32_t (*TovikZStreamCallback) (unsigned char *buffer, int32_t count, void *user_data);

struct ZStream;

// Status codes besides zlib's own negative ones.
enum {
	TOVIK_Z_ARGUMENT_ERROR = -10, // null stream or buffer, negative length, wrong direction
	TOVIK_Z_IO_ERROR = -11 // the write callback failed
};

ZStream *CreateZStream (int32_t compress, uint8_t gzip, TovikZStreamCallback callback, void *user_data);
int32_t ReadZStream (ZStream *stream, unsigned char *buffer, int32_t length);
int32_t WriteZStream (ZStream *stream, const unsigned char *buffer, int32_t length);
int32_t Flush (ZStream *stream);
int32_t CloseZStream (ZStream *stream);
}

#endif
