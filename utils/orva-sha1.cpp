/* SHA-1 (FIPS 180-4) and the public-key token derived from it. */
#include "orva-sha1.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Computes SHA-1 over data fed in pieces of any size. Init sets the starting state, update hashes
// each full 64-byte block and keeps the remainder in the context, and final pads that remainder
// and writes the digest. The byte count in the context also gives the fill level of the pending
// block, so the two can't drift apart. The buffer, file and token helpers are built on these three
// calls. A context needs a new init after final, which leaves it in its padded state.
inline guint32
rol (guint32 x, int n)
{
	return (x << n) | (x >> (32 - n));
}

void
sha1_block (guint32 state [5], const guint8 *p)
{
	guint32 w [80];
	// Words are assembled from bytes in big-endian order, so neither the host's byte order nor the
	// alignment of p matters.
	for (int i = 0; i < 16; i++)
		w [i] = (guint32) p [4 * i] << 24 | (guint32) p [4 * i + 1] << 16 | (guint32) p [4 * i + 2] << 8 |
		        (guint32) p [4 * i + 3];
	for (int i = 16; i < 80; i++)
		w [i] = rol (w [i - 3] ^ w [i - 8] ^ w [i - 14] ^ w [i - 16], 1);

	guint32 a = state [0], b = state [1], c = state [2], d = state [3], e = state [4];
	for (int i = 0; i < 80; i++) {
		guint32 f, k;
		if (i < 20) {
			f = (b & c) | (~b & d);
			k = 0x5A827999;
		} else if (i < 40) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if (i < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		guint32 t = rol (a, 5) + f + e + k + w [i];
		e = d;
		d = c;
		c = rol (b, 30);
		b = a;
		a = t;
	}
	// The block's result is added to the previous state, not stored over it, which chains each
	// block to those before it.
	state [0] += a;
	state [1] += b;
	state [2] += c;
	state [3] += d;
	state [4] += e;
}

} // namespace

extern "C" void
orva_sha1_init (OrvaSHA1Context *context)
{
	context->state [0] = 0x67452301;
	context->state [1] = 0xEFCDAB89;
	context->state [2] = 0x98BADCFE;
	context->state [3] = 0x10325476;
	context->state [4] = 0xC3D2E1F0;
	context->length = 0;
}

extern "C" void
orva_sha1_update (OrvaSHA1Context *context, const guchar *data, guint32 len)
{
	// Must be read before length grows, as it is the number of bytes already pending.
	guint32 used = (guint32) (context->length % 64);
	context->length += len;
	// With 60 bytes pending and 10 new ones, 4 complete the block, which is hashed, and the other
	// 6 start the next block.
	if (used) {
		guint32 take = MIN (64 - used, len);
		memcpy (context->block + used, data, take);
		data += take;
		len -= take;
		if (used + take < 64)
			return;
		sha1_block (context->state, context->block);
	}
	for (; len >= 64; data += 64, len -= 64)
		sha1_block (context->state, data);
	if (len)
		memcpy (context->block, data, len);
}

extern "C" void
orva_sha1_final (OrvaSHA1Context *context, guchar digest [20])
{
	// Padding isn't counted: the length field holds the message size alone, in bits.
	guint64 bits = context->length * 8;
	guint32 used = (guint32) (context->length % 64);
	context->block [used++] = 0x80;
	// The last 8 bytes of the block are kept for the length. A 55-byte tail plus the 0x80 marker
	// fills exactly 56 and fits; a 56-byte tail makes 57, so this block is zero-filled and hashed
	// and the length goes into another.
	if (used > 56) {
		memset (context->block + used, 0, 64 - used);
		sha1_block (context->state, context->block);
		used = 0;
	}
	memset (context->block + used, 0, 56 - used);
	for (int i = 0; i < 8; i++)
		context->block [56 + i] = (guint8) (bits >> (56 - 8 * i));
	sha1_block (context->state, context->block);
	for (int i = 0; i < 5; i++) {
		digest [4 * i] = (guchar) (context->state [i] >> 24);
		digest [4 * i + 1] = (guchar) (context->state [i] >> 16);
		digest [4 * i + 2] = (guchar) (context->state [i] >> 8);
		digest [4 * i + 3] = (guchar) context->state [i];
	}
}

extern "C" void
orva_sha1_get_digest (const guint8 *buffer, gint32 size, guint8 hash [20])
{
	OrvaSHA1Context ctx;
	orva_sha1_init (&ctx);
	orva_sha1_update (&ctx, buffer, (guint32) size);
	orva_sha1_final (&ctx, hash);
}

extern "C" void
orva_sha1_get_digest_from_file (const gchar *filename, guint8 hash [20])
{
	int fd;
	do
		fd = open (filename, O_RDONLY | O_CLOEXEC);
	while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return;

	OrvaSHA1Context ctx;
	orva_sha1_init (&ctx);
	guchar buf [1024];
	ssize_t n;
	for (;;) {
		n = read (fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		// Zero is the end of the file and a negative count is an error; n keeps that difference
		// for the test after close.
		if (n <= 0)
			break;
		orva_sha1_update (&ctx, buf, (guint32) n);
	}
	close (fd);
	if (n == 0)
		orva_sha1_final (&ctx, hash);
}

extern "C" void
orva_digest_get_public_token (guchar *token, const guchar *pubkey, guint32 len)
{
	orvaeg_return_if_fail (token != NULL);

	guchar digest [20];
	orva_sha1_get_digest (pubkey, (gint32) len, digest);
	// Token byte 0 is digest byte 19 and token byte 7 is digest byte 12.
	for (int i = 0; i < 8; i++)
		token [i] = digest [19 - i];
}
