/*
 * orvaeg-iconv.h: character-set conversion: the UTF-8 / UTF-16 / UCS-4 converters, the
 * general converter between named character sets and the locale's character set.
 * Included by orvaeg.h; do not include directly.
 *
 * 16-bit and 32-bit units are little-endian (the machine's order) unless a set's name says
 * otherwise. Every converted buffer is new heap memory that the caller frees.
 */
#ifndef ORVAEG_ICONV_H
#define ORVAEG_ICONV_H

ORVAEG_BEGIN_DECLS

/* Error domain "ConvertError" and its codes. */
guint32 orvaeg_g_convert_error_quark (void);

typedef enum {
	ORVAEG_CONVERT_ERROR_NO_CONVERSION = 0,
	ORVAEG_CONVERT_ERROR_ILLEGAL_SEQUENCE = 1,
	ORVAEG_CONVERT_ERROR_FAILED = 2,
	ORVAEG_CONVERT_ERROR_PARTIAL_INPUT = 3,
} OrvaegConvertError;

/* Built-in decoder: yields one code point from the input, returns the bytes consumed or a
 * negative value with errno set (EILSEQ or EINVAL). */
typedef int (*OrvaegIConvDecoder) (const char *inbuf, size_t inleft, gunichar *outchar);
/* Built-in encoder: writes one code point, returns the bytes written or -1 with errno set
 * (E2BIG or EILSEQ). */
typedef int (*OrvaegIConvEncoder) (gunichar c, char *outbuf, size_t outleft);

typedef struct {
	OrvaegIConvDecoder decoder;
	OrvaegIConvEncoder encoder;
	gunichar pending; /* decoded but not yet written for lack of room; (gunichar)-1: none */
	void *system_cd; /* platform descriptor, (void *)-1 when both sides are built in */
} OrvaegIConv;

/* Returns (OrvaegIConv *)-1 with errno set when the pair cannot be converted. */
OrvaegIConv *orvaeg_g_iconv_open (const char *to_charset, const char *from_charset);
gsize orvaeg_g_iconv (OrvaegIConv *cd, gchar **inbytes, gsize *inbytesleft, gchar **outbytes,
        gsize *outbytesleft);
int orvaeg_g_iconv_close (OrvaegIConv *cd);

/* Unicode forms. A negative length means up to the first zero unit. Items are bytes for
 * UTF-8, 16-bit units for UTF-16, 32-bit units for UCS-4. */
gunichar2 *orvaeg_g_utf8_to_utf16 (const gchar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err);
gunichar2 *eg_utf8_to_utf16_with_nuls (const gchar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err);
gchar *orvaeg_g_utf16_to_utf8 (const gunichar2 *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err);
gunichar *orvaeg_utf8_to_ucs4 (const gchar *str, glong len, glong *items_read, glong *items_written,
        OrvaegError **err);
gunichar *orvaeg_g_utf16_to_ucs4 (const gunichar2 *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err);
gchar *orvaeg_g_ucs4_to_utf8 (const gunichar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err);
gunichar2 *orvaeg_g_ucs4_to_utf16 (const gunichar *str, glong len, glong *items_read,
        glong *items_written, OrvaegError **err);
gunichar *orvaeg_g_utf8_to_ucs4_fast (const gchar *str, glong len, glong *items_written);

/* UTF-8 length of one code point (1 to 6 bytes), written to outbuf when it is not NULL;
 * -1 for values from 0x80000000 up. */
gint orvaeg_g_unichar_to_utf8 (gunichar c, gchar *outbuf);

/* General conversion; the result ends in four zero bytes. */
gchar *orvaeg_g_convert (const gchar *str, gssize len, const gchar *to_charset,
        const gchar *from_charset, gsize *bytes_read, gsize *bytes_written,
        OrvaegError **err);

/* The locale's character set ("UTF-8" for the C locale). */
gboolean orvaeg_g_get_charset (const char **charset);
gchar *orvaeg_g_locale_to_utf8 (const gchar *opsysstring, gssize len, gsize *bytes_read,
        gsize *bytes_written, OrvaegError **err);
gchar *orvaeg_g_locale_from_utf8 (const gchar *utf8string, gssize len, gsize *bytes_read,
        gsize *bytes_written, OrvaegError **err);
gchar *orvaeg_g_filename_from_utf8 (const gchar *utf8string, gssize len);

ORVAEG_END_DECLS

#endif /* ORVAEG_ICONV_H */
