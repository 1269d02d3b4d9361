/* Strict UTF-8 validation, also within a byte bound (metadata heaps). */
#include "orva-encodings.h"

namespace {

/* Sequence length announced by a lead byte; continuation bytes and 0xFE/0xFF count as one. */
int
sequence_length (guchar lead)
{
	if (lead < 0xC0 || lead >= 0xFE)
		return 1;
	if (lead < 0xE0)
		return 2;
	if (lead < 0xF0)
		return 3;
	if (lead < 0xF8)
		return 4;
	if (lead < 0xFC)
		return 5;
	return 6;
}

/* p[0..len) holds no NUL. */
gboolean
sequence_valid (const guchar *p, int len)
{
	guchar lead = p [0];
	if ((lead >= 0x80 && lead <= 0xC1) || lead > 0xF4)
		return FALSE;
	for (int i = 1; i < len; i++)
		if (p [i] < 0x80 || p [i] > 0xBF)
			return FALSE;
	if (len < 2)
		return TRUE;
	guchar second = p [1];
	if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
	        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
		return FALSE;
	/* Non-characters: U+FFFE, U+FFFF, U+FDD0..U+FDEF and U+nFFFE, U+nFFFF. */
	if (lead == 0xEF && second == 0xBF && (p [2] == 0xBE || p [2] == 0xBF))
		return FALSE;
	if (lead == 0xEF && second == 0xB7 && p [2] >= 0x90 && p [2] <= 0xAF)
		return FALSE;
	if (len == 4 && (second == 0x8F || second == 0x9F || second == 0xAF || second == 0xBF) &&
	        p [2] == 0xBF && (p [3] == 0xBE || p [3] == 0xBF))
		return FALSE;
	return TRUE;
}

/* max_bytes < 0: unbounded. */
gboolean
validate (const gchar *source, glong max_bytes, glong *length, const gchar **end)
{
	const guchar *start = (const guchar *) source;
	const guchar *p = start;
	const guchar *first_invalid = NULL;
	glong count = 0;

	while (*p) {
		int len = sequence_length (*p);
		if (max_bytes >= 0 && (p - start) + len >= max_bytes) {
			/* The byte after this sequence would lie beyond the bound. */
			*length = count;
			return FALSE;
		}
		/* Never step over the terminator, whatever the lead byte announced. */
		int avail = 1;
		while (avail < len && p [avail])
			avail++;
		count++;
		if (avail < len) {
			if (!first_invalid)
				first_invalid = p;
			break;
		}
		if (!first_invalid && !sequence_valid (p, len))
			first_invalid = p;
		p += len;
	}

	*length = count;
	if (end)
		*end = (const gchar *) (first_invalid ? first_invalid : p);
	return first_invalid == NULL;
}

} // namespace

extern "C" gboolean
orva_utf8_validate_and_len (const gchar *source, glong *length, const gchar **end)
{
	return validate (source, -1, length, end);
}

extern "C" gboolean
orva_utf8_validate_and_len_with_bounds (const gchar *source, glong max_bytes, glong *length,
        const gchar **end)
{
	if (max_bytes < 1) {
		*length = 0;
		if (end)
			*end = source;
		return FALSE;
	}
	return validate (source, max_bytes, length, end);
}
