/*
 * Character-set conversion.
 *
 * The Unicode forms and Latin-1 are converted here; any other pair goes to the platform
 * iconv. Every decoder validates: malformed UTF-8 (bad continuation bytes, overlong forms,
 * encoded surrogates, values above U+10FFFF) and unpaired UTF-16 surrogates are conversion
 * errors, never a substituted or wrong character. Decoders never look at a byte beyond the
 * count they are given, so a truncated sequence at the end of a buffer is reported as
 * partial without reading past the buffer.
 */
#include "orvaeg/orvaeg.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

// Converts text between character sets along two routes that share the same UTF-8 and surrogate
// helpers. A converter object is opened on a pair of names, fed buffers through orvaeg_g_iconv and
// then closed; characters pass from a decoder, as a code point, to an encoder, unless the pair was
// handed to the platform iconv. orvaeg_g_convert drives that object over a growing buffer, and the
// locale functions call it with the cached locale charset. The direct UTF-8, UTF-16 and UCS-4
// functions bypass the object: a first pass validates and measures, then a second fills an exactly
// sized, zero-terminated buffer.
static const char convert_error_name [] = "ConvertError";

// The domain id is the low 32 bits of the name's address, not a registered or fixed number.
// Compare an error's domain with the value returned here and do not store it across runs.
guint32
orvaeg_g_convert_error_quark (void)
{
	return (guint32) (uintptr_t) convert_error_name;
}

#define CONVERT_DOMAIN orvaeg_g_convert_error_quark ()

/* ---------------------------------------------------------------------------------------
 * Shared decoding steps.
 * ------------------------------------------------------------------------------------- */

enum {
	// Both codes are negative so that they cannot be confused with a sequence length, which is 1
	// to 4.
	DECODE_ILLEGAL = -1,
	DECODE_PARTIAL = -2
};

/* One UTF-8 sequence. Returns its length, DECODE_ILLEGAL or DECODE_PARTIAL. The bytes that
 * are present are checked before a short input is reported as partial, so a sequence that
 * is already wrong is illegal even when it is also cut off. */
static int
utf8_decode_one (const unsigned char *s, size_t left, gunichar *out)
{
	// The first byte is read before left is looked at, so the caller must pass at least one byte.
	// *out is written only when a complete sequence was decoded.
	unsigned c = s [0];
	if (c < 0x80) {
		*out = c;
		return 1;
	}
	size_t n;
	gunichar cp;
	if (c < 0xC2)
		return DECODE_ILLEGAL; /* continuation byte or overlong two-byte form */
	// The lead byte gives the length and the top bits of the code point; the loop below appends
	// six bits per continuation byte. For E2 82 AC, cp starts as 2, becomes 0x82 and ends as
	// 0x20AC.
	if (c < 0xE0) {
		n = 2;
		cp = c & 0x1F;
	} else if (c < 0xF0) {
		n = 3;
		cp = c & 0x0F;
	} else if (c < 0xF5) {
		n = 4;
		cp = c & 0x07;
	} else {
		return DECODE_ILLEGAL; /* above U+10FFFF, or 0xFE/0xFF */
	}
	// Only the bytes that are present are examined. E2 82 alone passes the loop and is partial,
	// while E2 41 is illegal whatever would follow.
	size_t avail = left < n ? left : n;
	for (size_t i = 1; i < avail; i++) {
		unsigned b = s [i];
		if ((b & 0xC0) != 0x80)
			return DECODE_ILLEGAL;
		// These ranges show up in the second byte, before the value is complete: E0 80 would stay
		// below U+0800, ED A0 begins at U+D800, and F4 90 begins at 0x110000.
		if (i == 1) {
			if ((c == 0xE0 && b < 0xA0) || (c == 0xF0 && b < 0x90))
				return DECODE_ILLEGAL; /* overlong */
			if (c == 0xED && b > 0x9F)
				return DECODE_ILLEGAL; /* surrogate */
			if (c == 0xF4 && b > 0x8F)
				return DECODE_ILLEGAL; /* above U+10FFFF */
		}
		cp = (cp << 6) | (b & 0x3F);
	}
	if (avail < n)
		return DECODE_PARTIAL;
	*out = cp;
	return (int) n;
}

static inline gboolean
is_high_surrogate (gunichar u)
{
	return u >= 0xD800 && u <= 0xDBFF;
}

static inline gboolean
is_low_surrogate (gunichar u)
{
	return u >= 0xDC00 && u <= 0xDFFF;
}

static inline gboolean
is_unicode_scalar (gunichar c)
{
	return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

/* UTF-8 form length by the classic ranges (1 to 6 bytes). */
static inline int
utf8_form_length (gunichar c)
{
	// The five and six byte results are reachable only through orvaeg_g_unichar_to_utf8. The other
	// callers pass decoded or checked values, which stop at U+10FFFF and so need at most four
	// bytes.
	if (c < 0x80)
		return 1;
	if (c < 0x800)
		return 2;
	if (c < 0x10000)
		return 3;
	if (c < 0x200000)
		return 4;
	if (c < 0x4000000)
		return 5;
	return 6;
}

static void
utf8_write (gunichar c, int n, char *out)
{
	// Indexed by sequence length. Entries 0 and 1 are placeholders, since a one-byte form returns
	// before the table is used.
	static const unsigned char lead [7] = { 0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC };
	if (n == 1) {
		out [0] = (char) c;
		return;
	}
	// Fills from the last byte backwards, taking six bits each time, so that what remains in c
	// fits beside the lead marker. U+20AC with n = 3 gives AC, then 82, and finally 2 | E0 = E2.
	for (int i = n - 1; i > 0; i--) {
		out [i] = (char) ((c & 0x3F) | 0x80);
		c >>= 6;
	}
	out [0] = (char) (c | lead [n]);
}

gint
orvaeg_g_unichar_to_utf8 (gunichar c, gchar *outbuf)
{
	// Six bytes carry at most 31 bits: one in the lead byte and thirty in the five that follow.
	// Surrogates and values above U+10FFFF are not refused here, unlike in the converters.
	if (c >= 0x80000000u)
		return -1;
	int n = utf8_form_length (c);
	if (outbuf)
		utf8_write (c, n, outbuf);
	return n;
}

/* ---------------------------------------------------------------------------------------
 * Built-in codecs of the converter object.
 * ------------------------------------------------------------------------------------- */

static int
decode_latin1 (const char *inbuf, size_t, gunichar *outchar)
{
	*outchar = (unsigned char) inbuf [0];
	// A Latin-1 byte value is its code point, so no byte is illegal. The length is ignored because
	// orvaeg_g_iconv calls a decoder only while input remains.
	return 1;
}

static int
decode_utf8 (const char *inbuf, size_t inleft, gunichar *outchar)
{
	// Translates the two failure codes to errno. The distinction matters to orvaeg_g_convert,
	// which may still return the text before a cut-off sequence (EINVAL) but gives up on a
	// malformed one (EILSEQ).
	int r = utf8_decode_one ((const unsigned char *) inbuf, inleft, outchar);
	if (r == DECODE_ILLEGAL) {
		errno = EILSEQ;
		return -1;
	}
	if (r == DECODE_PARTIAL) {
		errno = EINVAL;
		return -1;
	}
	return r;
}

static inline gunichar
read16 (const unsigned char *p, gboolean be)
{
	return be ? (gunichar) ((p [0] << 8) | p [1]) : (gunichar) ((p [1] << 8) | p [0]);
}

static int
decode_utf16 (const char *inbuf, size_t inleft, gunichar *outchar, gboolean be)
{
	const unsigned char *p = (const unsigned char *) inbuf;
	if (inleft < 2) {
		errno = EINVAL;
		return -1;
	}
	gunichar u = read16 (p, be);
	if (is_high_surrogate (u)) {
		// A high surrogate needs its partner, so two or three remaining bytes count as cut-off
		// input rather than bad input. The -2 here and below is treated like -1 by orvaeg_g_iconv,
		// which tests only the sign.
		if (inleft < 4) {
			errno = EINVAL;
			return -2;
		}
		// The pair contributes ten bits from each half. D83D DE00 gives 0x10000 + (0x3D << 10) +
		// 0x200 = 0x1F600.
		gunichar low = read16 (p + 2, be);
		if (!is_low_surrogate (low)) {
			errno = EILSEQ;
			return -2;
		}
		*outchar = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
		return 4;
	}
	if (is_low_surrogate (u)) {
		errno = EILSEQ;
		return -1;
	}
	*outchar = u;
	return 2;
}

static int
decode_utf16le (const char *inbuf, size_t inleft, gunichar *outchar)
{
	return decode_utf16 (inbuf, inleft, outchar, FALSE);
}

static int
decode_utf16be (const char *inbuf, size_t inleft, gunichar *outchar)
{
	return decode_utf16 (inbuf, inleft, outchar, TRUE);
}

static int
decode_utf32 (const char *inbuf, size_t inleft, gunichar *outchar, gboolean be)
{
	const unsigned char *p = (const unsigned char *) inbuf;
	if (inleft < 4) {
		errno = EINVAL;
		return -1;
	}
	// The bytes are widened before shifting because a plain unsigned char promotes to int, where a
	// top byte of 0x80 or more shifted by 24 would not fit.
	gunichar c = be ? ((gunichar) p [0] << 24) | ((gunichar) p [1] << 16) | ((gunichar) p [2] << 8) | p [3] : ((gunichar) p [3] << 24) | ((gunichar) p [2] << 16) | ((gunichar) p [1] << 8) | p [0];
	if (!is_unicode_scalar (c)) {
		errno = EILSEQ;
		return -1;
	}
	*outchar = c;
	return 4;
}

static int
decode_utf32le (const char *inbuf, size_t inleft, gunichar *outchar)
{
	return decode_utf32 (inbuf, inleft, outchar, FALSE);
}

static int
decode_utf32be (const char *inbuf, size_t inleft, gunichar *outchar)
{
	return decode_utf32 (inbuf, inleft, outchar, TRUE);
}

static int
encode_latin1 (gunichar c, char *outbuf, size_t outleft)
{
	// Room is checked before the value, so a full buffer reports E2BIG even for a character
	// Latin-1 lacks. The caller then grows the buffer, and the retry reports EILSEQ.
	if (outleft < 1) {
		errno = E2BIG;
		return -1;
	}
	if (c > 0xFF) {
		errno = EILSEQ;
		return -1;
	}
	outbuf [0] = (char) c;
	return 1;
}

static int
encode_utf8 (gunichar c, char *outbuf, size_t outleft)
{
	int n = utf8_form_length (c);
	// Nothing is written unless the whole sequence fits. orvaeg_g_iconv relies on this when it
	// retries the same character later, as a partial write would leave stray bytes in the output.
	if (outleft < (size_t) n) {
		errno = E2BIG;
		return -1;
	}
	utf8_write (c, n, outbuf);
	return n;
}

static inline void
write16 (unsigned char *p, gunichar u, gboolean be)
{
	if (be) {
		p [0] = (unsigned char) (u >> 8);
		p [1] = (unsigned char) u;
	} else {
		p [0] = (unsigned char) u;
		p [1] = (unsigned char) (u >> 8);
	}
}

static int
encode_utf16 (gunichar c, char *outbuf, size_t outleft, gboolean be)
{
	unsigned char *p = (unsigned char *) outbuf;
	if (c > 0xFFFF) {
		if (outleft < 4) {
			errno = E2BIG;
			return -1;
		}
		// U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D, giving the high surrogate
		// D83D.
		write16 (p, ((c - 0x10000) >> 10) + 0xD800, be);
		// The low half can use c without the subtraction, because 0x10000 has no bits among the
		// lowest ten. U+1F600 gives 0x200 and so DE00.
		write16 (p + 2, 0xDC00 | (c & 0x3FF), be);
		return 4;
	}
	if (outleft < 2) {
		errno = E2BIG;
		return -1;
	}
	write16 (p, c, be);
	return 2;
}

static int
encode_utf16le (gunichar c, char *outbuf, size_t outleft)
{
	return encode_utf16 (c, outbuf, outleft, FALSE);
}

static int
encode_utf16be (gunichar c, char *outbuf, size_t outleft)
{
	return encode_utf16 (c, outbuf, outleft, TRUE);
}

static int
encode_utf32 (gunichar c, char *outbuf, size_t outleft, gboolean be)
{
	unsigned char *p = (unsigned char *) outbuf;
	if (outleft < 4) {
		errno = E2BIG;
		return -1;
	}
	// Byte i holds bits 8 * i and up; big-endian order only mirrors the index, so the least
	// significant byte lands in p [3].
	for (int i = 0; i < 4; i++)
		p [be ? 3 - i : i] = (unsigned char) (c >> (8 * i));
	return 4;
}

static int
encode_utf32le (gunichar c, char *outbuf, size_t outleft)
{
	return encode_utf32 (c, outbuf, outleft, FALSE);
}

static int
encode_utf32be (gunichar c, char *outbuf, size_t outleft)
{
	return encode_utf32 (c, outbuf, outleft, TRUE);
}

/* Searched in order. platform_name is what the platform iconv is given when only one side
 * of a pair is built in, so that the unmarked UTF-16/UTF-32 names keep meaning
 * little-endian without a byte-order mark there as well. */
static const struct {
	// Compared without regard to case. The ASCII names share the Latin-1 codecs, so bytes 0x80 to
	// 0xFF are accepted under those names and become U+0080 to U+00FF.
	const char *name;
	const char *platform_name;
	OrvaegIConvDecoder decoder;
	OrvaegIConvEncoder encoder;
} charsets [] = {
	{ "ISO-8859-1", "ISO-8859-1", decode_latin1, encode_latin1 },
	{ "ISO8859-1", "ISO-8859-1", decode_latin1, encode_latin1 },
	{ "UTF-32BE", "UTF-32BE", decode_utf32be, encode_utf32be },
	{ "UTF-32LE", "UTF-32LE", decode_utf32le, encode_utf32le },
	{ "UTF-16BE", "UTF-16BE", decode_utf16be, encode_utf16be },
	{ "UTF-16LE", "UTF-16LE", decode_utf16le, encode_utf16le },
	{ "UTF-32", "UTF-32LE", decode_utf32le, encode_utf32le },
	{ "UTF-16", "UTF-16LE", decode_utf16le, encode_utf16le },
	{ "UTF-8", "UTF-8", decode_utf8, encode_utf8 },
	{ "US-ASCII", "ISO-8859-1", decode_latin1, encode_latin1 },
	{ "Latin1", "ISO-8859-1", decode_latin1, encode_latin1 },
	{ "ASCII", "ISO-8859-1", decode_latin1, encode_latin1 },
	{ "UTF32", "UTF-32LE", decode_utf32le, encode_utf32le },
	{ "UTF16", "UTF-16LE", decode_utf16le, encode_utf16le },
	{ "UTF8", "UTF-8", decode_utf8, encode_utf8 },
};

// Returns an index into charsets, or -1 for a name that is not built in, which orvaeg_g_iconv_open
// then leaves to the platform.
static int
find_charset (const char *name)
{
	for (size_t i = 0; i < G_N_ELEMENTS (charsets); i++)
		if (orvaeg_ascii_strcasecmp (name, charsets [i].name) == 0)
			return (int) i;
	return -1;
}

// Matches the failure value of iconv_open, so it cannot be mistaken for an open descriptor.
#define NO_SYSTEM_CD ((void *) -1)
// 0xFFFFFFFF lies outside the range the decoders produce, so it can mark an empty slot; zero could
// not, because U+0000 is a valid character.
#define NO_PENDING ((gunichar) -1)

OrvaegIConv *
orvaeg_g_iconv_open (const char *to_charset, const char *from_charset)
{
	if (!to_charset || !from_charset || !*to_charset || !*from_charset) {
		errno = EINVAL;
		return (OrvaegIConv *) -1;
	}
	int from = find_charset (from_charset);
	int to = find_charset (to_charset);
	void *system_cd = NO_SYSTEM_CD;
	OrvaegIConvDecoder decoder = NULL;
	OrvaegIConvEncoder encoder = NULL;
	// Both sides must be built in for the object to use its own codecs. With one foreign name the
	// whole pair goes to the platform, and decoder and encoder stay NULL.
	if (from >= 0 && to >= 0) {
		decoder = charsets [from].decoder;
		encoder = charsets [to].encoder;
	} else {
		const char *sys_to = to >= 0 ? charsets [to].platform_name : to_charset;
		const char *sys_from = from >= 0 ? charsets [from].platform_name : from_charset;
		// On failure errno is left as iconv_open set it. The object is allocated only afterwards,
		// so there is nothing to release on this path.
		iconv_t icd = iconv_open (sys_to, sys_from);
		if (icd == (iconv_t) -1)
			return (OrvaegIConv *) -1;
		system_cd = (void *) icd;
	}
	OrvaegIConv *cd = (OrvaegIConv *) orvaeg_malloc (sizeof (OrvaegIConv));
	cd->decoder = decoder;
	cd->encoder = encoder;
	cd->pending = NO_PENDING;
	cd->system_cd = system_cd;
	return cd;
}

int
orvaeg_g_iconv_close (OrvaegIConv *cd)
{
	// cd must come from a successful open: the (OrvaegIConv *)-1 that a failed open returns would
	// be dereferenced here.
	if (cd->system_cd != NO_SYSTEM_CD)
		iconv_close ((iconv_t) cd->system_cd);
	orvaeg_g_free (cd);
	return 0;
}

gsize
orvaeg_g_iconv (OrvaegIConv *cd, gchar **inbytes, gsize *inbytesleft, gchar **outbytes,
        gsize *outbytesleft)
{
	if (cd->system_cd != NO_SYSTEM_CD) {
		// The counts go through size_t locals because iconv takes size_t pointers and gsize need
		// not be the same type. They are copied back on failure too, so the caller sees how far
		// the conversion got.
		size_t inleft = inbytesleft ? *inbytesleft : 0;
		size_t outleft = outbytesleft ? *outbytesleft : 0;
		size_t rc = iconv ((iconv_t) cd->system_cd, inbytes, inbytesleft ? &inleft : NULL,
		        outbytes, outbytesleft ? &outleft : NULL);
		if (inbytesleft)
			*inbytesleft = inleft;
		if (outbytesleft)
			*outbytesleft = outleft;
		return rc;
	}

	// A call without an output buffer is a reset: it discards a character still waiting to be
	// written and consumes no input.
	if (!outbytes || !outbytesleft) {
		cd->pending = NO_PENDING;
		return 0;
	}

	const char *inptr = inbytes ? *inbytes : NULL;
	size_t inleft = (inbytes && inbytesleft) ? *inbytesleft : 0;
	char *outptr = *outbytes;
	size_t outleft = *outbytesleft;
	gunichar c = cd->pending;
	gboolean failed = FALSE;

	// A character left over from the previous call goes out before new input is read, which keeps
	// the output in order. If it still does not fit, it stays pending and the input is untouched.
	if (c != NO_PENDING) {
		int n = cd->encoder (c, outptr, outleft);
		if (n < 0) {
			failed = TRUE;
		} else {
			outptr += n;
			outleft -= n;
			c = NO_PENDING;
		}
	}
	// With no input pointer the loop is skipped, so a flushing call writes at most the pending
	// character.
	while (!failed && inptr && inleft > 0) {
		int r = cd->decoder (inptr, inleft, &c);
		if (r < 0) {
			// A failed decode produced no character, so the slot is emptied. inptr has not moved
			// and still points at the start of the offending sequence.
			c = NO_PENDING;
			failed = TRUE;
			break;
		}
		// The input counts as consumed before the character is written. That is why a failed
		// encode must keep c pending: the caller's next call starts after these bytes and would
		// otherwise lose the character.
		inptr += r;
		inleft -= r;
		int n = cd->encoder (c, outptr, outleft);
		if (n < 0) {
			failed = TRUE; /* c stays pending */
			break;
		}
		outptr += n;
		outleft -= n;
		c = NO_PENDING;
	}

	if (inbytes)
		*inbytes = (gchar *) inptr;
	if (inbytesleft && inbytes)
		*inbytesleft = inleft;
	*outbytes = outptr;
	*outbytesleft = outleft;
	// Stores either the character that did not fit or NO_PENDING, so the next call on this object
	// resumes correctly.
	cd->pending = c;
	return failed ? (gsize) -1 : 0;
}

/* ---------------------------------------------------------------------------------------
 * General conversion.
 * ------------------------------------------------------------------------------------- */

gchar *
orvaeg_g_convert (const gchar *str, gssize len, const gchar *to_charset,
        const gchar *from_charset, gsize *bytes_read, gsize *bytes_written,
        OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	orvaeg_return_val_if_fail (to_charset != NULL, NULL);
	orvaeg_return_val_if_fail (from_charset != NULL, NULL);

	OrvaegIConv *cd = orvaeg_g_iconv_open (to_charset, from_charset);
	if (cd == (OrvaegIConv *) -1) {
		orvaeg_g_set_error (err, CONVERT_DOMAIN, ORVAEG_CONVERT_ERROR_NO_CONVERSION,
		        "Conversion from %s to %s not supported.", from_charset, to_charset);
		if (bytes_read)
			*bytes_read = 0;
		if (bytes_written)
			*bytes_written = 0;
		return NULL;
	}

	if (len < 0)
		len = (gssize) strlen (str);
	/* Four spare bytes beyond what the converter may fill hold the terminator. */
	gsize outsize = (gsize) MAX (len, 8) + 4;
	gchar *result = (gchar *) orvaeg_malloc (outsize);
	gchar *inbuf = (gchar *) str;
	gsize inleft = (gsize) len;
	gchar *outbuf = result;
	// The terminator's four bytes are withheld from the converter. Throughout the loop, bytes used
	// plus outleft plus 4 equals outsize; for a 3-byte input that starts as 0 + 8 + 4 = 12.
	gsize outleft = outsize - 4;
	gboolean flushing = FALSE;

	for (;;) {
		// Runs in two phases: input is converted until it is used up, then a call without input
		// flushes what remains, such as the closing shift sequence of a stateful platform charset.
		// Either phase can run out of room and be repeated.
		gsize rc = flushing ? orvaeg_g_iconv (cd, NULL, NULL, &outbuf, &outleft) : orvaeg_g_iconv (cd, &inbuf, &inleft, &outbuf, &outleft);
		if (rc != (gsize) -1) {
			if (flushing)
				break;
			flushing = TRUE;
			continue;
		}
		// Saved at once, because the calls that follow may change errno.
		int e = errno;
		if (e == E2BIG) {
			// Grows by at least 16 bytes, so even a flush with no input left makes progress.
			// outbuf is rebuilt from its offset because realloc may move the block.
			gsize grow = 2 * MAX (inleft, (gsize) 8);
			gsize used = (gsize) (outbuf - result);
			outsize += grow;
			result = (gchar *) orvaeg_realloc (result, outsize);
			outbuf = result + used;
			outleft += grow;
			continue;
		}
		if (e == EINVAL && !flushing) {
			/* The input ends inside a sequence: convert what came before it. A caller that
             * cannot learn where conversion stopped is told instead of losing the tail. */
			if (!bytes_read) {
				orvaeg_g_set_error (err, CONVERT_DOMAIN, ORVAEG_CONVERT_ERROR_PARTIAL_INPUT,
				        "Partial byte sequence encountered in the input.");
				if (bytes_written)
					*bytes_written = 0;
				orvaeg_g_free (result);
				orvaeg_g_iconv_close (cd);
				return NULL;
			}
			// inbuf stays at the start of the incomplete sequence, so *bytes_read tells the caller
			// which tail to supply again.
			flushing = TRUE;
			continue;
		}
		if (e == EILSEQ) {
			orvaeg_g_set_error (err, CONVERT_DOMAIN, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE, "%s",
			        orvaeg_g_strerror (e));
			if (bytes_read)
				*bytes_read = (gsize) (inbuf - str);
		} else {
			orvaeg_g_set_error (err, CONVERT_DOMAIN, ORVAEG_CONVERT_ERROR_FAILED, "%s",
			        orvaeg_g_strerror (e));
			if (bytes_read)
				*bytes_read = 0;
		}
		if (bytes_written)
			*bytes_written = 0;
		orvaeg_g_free (result);
		orvaeg_g_iconv_close (cd);
		return NULL;
	}

	// Four zero bytes terminate the result whatever the unit width, up to UTF-32. They are not
	// counted in *bytes_written.
	memset (outbuf, 0, 4);
	if (bytes_written)
		*bytes_written = (gsize) (outbuf - result);
	if (bytes_read)
		*bytes_read = (gsize) (inbuf - str);
	orvaeg_g_iconv_close (cd);
	return result;
}

/* ---------------------------------------------------------------------------------------
 * UTF-8 to UTF-16 and UCS-4.
 * ------------------------------------------------------------------------------------- */

static void
set_counts (glong *items_read, glong read, glong *items_written, glong written)
{
	// Both counters are optional for callers, so the NULL checks are kept in this one place.
	if (items_read)
		*items_read = read;
	if (items_written)
		*items_written = written;
}

static void
set_illegal (OrvaegError **err)
{
	orvaeg_g_set_error (err, CONVERT_DOMAIN, ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE,
	        "Illegal byte sequence encounted in the input.");
}

static void
set_partial (OrvaegError **err)
{
	orvaeg_g_set_error (err, CONVERT_DOMAIN, ORVAEG_CONVERT_ERROR_PARTIAL_INPUT,
	        "Partial byte sequence encountered in the input.");
}

static gunichar2 *
utf8_to_utf16_impl (const gchar *str, glong len, glong *items_read,
        glong *items_written, gboolean keep_nuls, OrvaegError **err)
{
	const unsigned char *s = (const unsigned char *) str;
	if (len < 0) {
		// With embedded zeros allowed, a zero no longer marks the end, so the length cannot be
		// found by scanning.
		if (keep_nuls) {
			orvaeg_g_set_error (err, CONVERT_DOMAIN, ORVAEG_CONVERT_ERROR_FAILED,
			        "Conversions with embedded nulls must pass the string length");
			set_counts (items_read, 0, items_written, 0);
			return NULL;
		}
		len = (glong) strlen (str);
	}

	// First pass: validates and counts output units, so nothing is allocated for input that fails.
	glong in = 0, units = 0;
	while (in < len) {
		if (s [in] == 0 && !keep_nuls)
			break;
		gunichar c;
		int r = utf8_decode_one (s + in, (size_t) (len - in), &c);
		if (r == DECODE_ILLEGAL) {
			set_illegal (err);
			set_counts (items_read, in, items_written, 0);
			return NULL;
		}
		// A cut-off sequence returns NULL even when items_read is given. In that case err is left
		// alone and *items_read, the offset of the incomplete sequence, is the only signal;
		// orvaeg_utf8_to_ucs4 instead returns the characters before it.
		if (r == DECODE_PARTIAL) {
			if (items_read)
				*items_read = in;
			else
				set_partial (err);
			if (items_written)
				*items_written = 0;
			return NULL;
		}
		// Code points from U+10000 up need a surrogate pair and so count as two units.
		units += c >= 0x10000 ? 2 : 1;
		in += r;
	}

	gunichar2 *result = (gunichar2 *) orvaeg_malloc ((size_t) (units + 1) * sizeof (gunichar2));
	gunichar2 *out = result;
	// Second pass over the same bytes, limited to the validated length. The decoder's result can
	// be added unchecked because a negative code was ruled out by the first pass.
	for (glong i = 0; i < in;) {
		gunichar c;
		i += utf8_decode_one (s + i, (size_t) (in - i), &c);
		if (c >= 0x10000) {
			*out++ = (gunichar2) (((c - 0x10000) >> 10) + 0xD800);
			*out++ = (gunichar2) (0xDC00 | (c & 0x3FF));
		} else {
			*out++ = (gunichar2) c;
		}
	}
	*out = 0;
	set_counts (items_read, in, items_written, units);
	return result;
}

gunichar2 *
orvaeg_g_utf8_to_utf16 (const gchar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	return utf8_to_utf16_impl (str, len, items_read, items_written, FALSE, err);
}

gunichar2 *
eg_utf8_to_utf16_with_nuls (const gchar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	return utf8_to_utf16_impl (str, len, items_read, items_written, TRUE, err);
}

gunichar *
orvaeg_utf8_to_ucs4 (const gchar *str, glong len, glong *items_read, glong *items_written,
        OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	const unsigned char *s = (const unsigned char *) str;
	if (len < 0)
		len = (glong) strlen (str);

	// Counts characters first and decodes again below. A zero byte ends the input even when len
	// reaches further.
	glong in = 0, count = 0;
	while (in < len && s [in] != 0) {
		gunichar c;
		int r = utf8_decode_one (s + in, (size_t) (len - in), &c);
		if (r == DECODE_ILLEGAL) {
			set_illegal (err);
			set_counts (items_read, in, items_written, 0);
			return NULL;
		}
		if (r == DECODE_PARTIAL) {
			if (items_read)
				break; /* convert the complete characters before it */
			set_partial (err);
			if (items_written)
				*items_written = 0;
			return NULL;
		}
		count++;
		in += r;
	}

	gunichar *result = (gunichar *) orvaeg_malloc ((size_t) (count + 1) * sizeof (gunichar));
	gunichar *out = result;
	// Every sequence before in was validated above, so the decoder returns a positive length and
	// fills one slot each time.
	for (glong i = 0; i < in;)
		i += utf8_decode_one (s + i, (size_t) (in - i), out++);
	*out = 0;
	set_counts (items_read, in, items_written, count);
	return result;
}

/* ---------------------------------------------------------------------------------------
 * UTF-16 to UTF-8 and UCS-4.
 * ------------------------------------------------------------------------------------- */

/* Counts the code points of a UTF-16 input and validates it. On success returns TRUE with
 * *end the number of units to convert (possibly shortened before a final lone high
 * surrogate when items_read was asked for) and *total the output size: the sum of the UTF-8
 * lengths, or the number of code points. */
static gboolean
utf16_scan (const gunichar2 *s, glong len, glong *items_read, glong *items_written,
        gboolean to_utf8, glong *end, glong *total, OrvaegError **err)
{
	// A negative length is replaced by the distance to the first zero unit, so the bounds test for
	// a trailing high surrogate works in both cases.
	if (len < 0) {
		len = 0;
		while (s [len])
			len++;
	}
	glong i = 0, sum = 0;
	while (i < len && s [i] != 0) {
		gunichar u = s [i];
		gunichar c;
		glong step = 1;
		if (is_high_surrogate (u)) {
			if (i + 1 >= len) {
				/* A high surrogate at the very end. */
				if (items_read)
					break;
				set_partial (err);
				set_counts (items_read, 0, items_written, 0);
				return FALSE;
			}
			gunichar low = s [i + 1];
			// The reported position is that of the unit that failed to pair, not of the high
			// surrogate: for D83D 0041 at the start, *items_read is 1.
			if (!is_low_surrogate (low)) {
				set_illegal (err);
				set_counts (items_read, i + 1, items_written, 0);
				return FALSE;
			}
			c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
			step = 2;
		} else if (is_low_surrogate (u)) {
			set_illegal (err);
			set_counts (items_read, i, items_written, 0);
			return FALSE;
		} else {
			c = u;
		}
		// The units 0041 D83D DE00 total 1 + 4 = 5 for UTF-8 and 2 for UCS-4, with three units
		// consumed.
		sum += to_utf8 ? utf8_form_length (c) : 1;
		i += step;
	}
	*end = i;
	*total = sum;
	return TRUE;
}

static inline gunichar
utf16_at (const gunichar2 *s, glong *i)
{
	// Reads a pair without checking it, so it may be used only on units below the end that
	// utf16_scan returned; that end does not fall between the halves of a pair.
	gunichar u = s [*i];
	if (is_high_surrogate (u)) {
		gunichar low = s [*i + 1];
		*i += 2;
		return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
	}
	*i += 1;
	return u;
}

gchar *
orvaeg_g_utf16_to_utf8 (const gunichar2 *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	glong end, bytes;
	if (!utf16_scan (str, len, items_read, items_written, TRUE, &end, &bytes, err))
		return NULL;
	// bytes is the exact sum from the scan, plus one for the terminating zero. The loop must
	// compute lengths with the same utf8_form_length, or it would overrun the buffer.
	gchar *result = (gchar *) orvaeg_malloc ((size_t) bytes + 1);
	gchar *out = result;
	for (glong i = 0; i < end;) {
		gunichar c = utf16_at (str, &i);
		int n = utf8_form_length (c);
		utf8_write (c, n, out);
		out += n;
	}
	*out = 0;
	set_counts (items_read, end, items_written, bytes);
	return result;
}

gunichar *
orvaeg_g_utf16_to_ucs4 (const gunichar2 *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	glong end, count;
	if (!utf16_scan (str, len, items_read, items_written, FALSE, &end, &count, err))
		return NULL;
	gunichar *result = (gunichar *) orvaeg_malloc ((size_t) (count + 1) * sizeof (gunichar));
	gunichar *out = result;
	for (glong i = 0; i < end;)
		*out++ = utf16_at (str, &i);
	*out = 0;
	set_counts (items_read, end, items_written, count);
	return result;
}

/* ---------------------------------------------------------------------------------------
 * UCS-4 to UTF-8 and UTF-16. Values outside the Unicode scalar range (surrogates, above
 * U+10FFFF) are illegal: they have no well-formed encoding in either form.
 * ------------------------------------------------------------------------------------- */

static gboolean
ucs4_scan (const gunichar *s, glong len, glong *items_read, glong *items_written,
        gboolean to_utf8, glong *end, glong *total, OrvaegError **err)
{
	glong i = 0, sum = 0;
	// With a negative length only a zero unit stops the loop, so such input must be
	// zero-terminated. With a length given, the bound is tested before the unit is read.
	for (; (len < 0 || i < len) && s [i] != 0; i++) {
		gunichar c = s [i];
		if (!is_unicode_scalar (c)) {
			set_illegal (err);
			set_counts (items_read, i, items_written, 0);
			return FALSE;
		}
		// The sum is in output units: U+1F600 adds 4 for UTF-8 or 2 for UTF-16.
		sum += to_utf8 ? utf8_form_length (c) : (c >= 0x10000 ? 2 : 1);
	}
	*end = i;
	*total = sum;
	return TRUE;
}

gchar *
orvaeg_g_ucs4_to_utf8 (const gunichar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	glong end, bytes;
	if (!ucs4_scan (str, len, items_read, items_written, TRUE, &end, &bytes, err))
		return NULL;
	gchar *result = (gchar *) orvaeg_malloc ((size_t) bytes + 1);
	gchar *out = result;
	for (glong i = 0; i < end; i++) {
		int n = utf8_form_length (str [i]);
		utf8_write (str [i], n, out);
		out += n;
	}
	*out = 0;
	set_counts (items_read, end, items_written, bytes);
	return result;
}

gunichar2 *
orvaeg_g_ucs4_to_utf16 (const gunichar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	glong end, units;
	if (!ucs4_scan (str, len, items_read, items_written, FALSE, &end, &units, err))
		return NULL;
	gunichar2 *result = (gunichar2 *) orvaeg_malloc ((size_t) (units + 1) * sizeof (gunichar2));
	gunichar2 *out = result;
	// The 0x10000 threshold must match the one in ucs4_scan, since the buffer was sized from that
	// count.
	for (glong i = 0; i < end; i++) {
		gunichar c = str [i];
		if (c >= 0x10000) {
			*out++ = (gunichar2) (((c - 0x10000) >> 10) + 0xD800);
			*out++ = (gunichar2) (0xDC00 | (c & 0x3FF));
		} else {
			*out++ = (gunichar2) c;
		}
	}
	*out = 0;
	set_counts (items_read, end, items_written, units);
	return result;
}

/* ---------------------------------------------------------------------------------------
 * Locale.
 * ------------------------------------------------------------------------------------- */

static const char *my_charset;
// Meaningful only once my_charset is set; the two together form the cached result.
static gboolean is_utf8;

gboolean
orvaeg_g_get_charset (const char **charset)
{
	// The acquire load pairs with the releasing exchange below, so a thread that sees the cached
	// name also sees the flag stored before it. Once filled, the cache is not refreshed after a
	// later locale change.
	const char *cs = __atomic_load_n (&my_charset, __ATOMIC_ACQUIRE);
	if (!cs) {
		const char *name = nl_langinfo (CODESET);
		/* The C locale names plain ASCII; the system treats it as UTF-8. */
		if (!name || !*name || strcmp (name, "ANSI_X3.4-1968") == 0)
			name = "UTF-8";
		gboolean utf8 = strcmp (name, "UTF-8") == 0;
		// The cache needs its own copy, since the string from nl_langinfo may be overwritten by
		// later calls. The copy is kept for the life of the process and callers must not free it.
		char *copy = strdup (name);
		const char *expected = NULL;
		// Stored before the name is published; the other order would let a reader find the name
		// while the flag was still FALSE.
		__atomic_store_n (&is_utf8, utf8, __ATOMIC_RELAXED);
		if (copy && __atomic_compare_exchange_n (&my_charset, &expected, (const char *) copy, FALSE, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
			cs = copy;
		} else {
			/* Another thread filled the cache first (or the copy failed). */
			free (copy);
			// A failed exchange leaves the winning thread's pointer in expected. It is still NULL
			// if strdup failed, and then the name is returned uncached and the next call tries
			// again.
			cs = expected ? expected : (utf8 ? "UTF-8" : name);
		}
	}
	if (charset)
		*charset = cs;
	return __atomic_load_n (&is_utf8, __ATOMIC_RELAXED);
}

gchar *
orvaeg_g_locale_to_utf8 (const gchar *opsysstring, gssize len, gsize *bytes_read,
        gsize *bytes_written, OrvaegError **err)
{
	// The charset string belongs to the cache, so it is only borrowed here. A NULL input is turned
	// away by the check in orvaeg_g_convert.
	const char *charset;
	orvaeg_g_get_charset (&charset);
	return orvaeg_g_convert (opsysstring, len, "UTF-8", charset, bytes_read, bytes_written, err);
}

gchar *
orvaeg_g_locale_from_utf8 (const gchar *utf8string, gssize len, gsize *bytes_read,
        gsize *bytes_written, OrvaegError **err)
{
	const char *charset;
	orvaeg_g_get_charset (&charset);
	return orvaeg_g_convert (utf8string, len, charset, "UTF-8", bytes_read, bytes_written, err);
}

gchar *
orvaeg_g_filename_from_utf8 (const gchar *utf8string, gssize len)
{
	orvaeg_return_val_if_fail (utf8string != NULL, NULL);
	// No charset conversion takes place: the name is copied as UTF-8, whatever the locale. The
	// extra byte in the allocation is for the terminator.
	if (len < 0)
		len = (gssize) strlen (utf8string);
	gchar *res = (gchar *) orvaeg_malloc ((size_t) len + 1);
	orvaeg_g_strlcpy (res, utf8string, (size_t) len + 1);
	return res;
}
