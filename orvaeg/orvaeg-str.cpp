// String utilities.
#include "orvaeg.h"

#include <ctype.h>
#include <errno.h>

// Domain and code of the URI errors.
enum {
	URI_ERROR_DOMAIN = 0,
	URI_ERROR_BAD_URI = 2
};

// Copies at most n bytes and stops early at the end of str, so str may be shorter than n and needs
// no terminator when it has at least n bytes. Always allocates n + 1 bytes; a NULL str gives NULL.
gchar *
orvaeg_g_strndup (const gchar *str, gsize n)
{
	if (!str)
		return NULL;
	gchar *ret = (gchar *) orvaeg_malloc (n + 1);
	strncpy (ret, str, n);
	ret [n] = 0;
	return ret;
}

// The caller frees the result. When formatting fails, ret may hold no usable pointer, so NULL is
// returned instead.
gchar *
orvaeg_g_strdup_vprintf (const gchar *format, va_list args)
{
	gchar *ret;
	if (orvaeg_vasprintf (&ret, format, args) == -1)
		return NULL;
	return ret;
}

gchar *
orvaeg_g_strdup_printf (const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	gchar *ret = orvaeg_g_strdup_vprintf (format, args);
	va_end (args);
	return ret;
}

// The list must end with NULL, which stops both passes. The first pass measures and the second
// copies, so there is a single allocation.
gchar *
orvaeg_g_strconcat (const gchar *first, ...)
{
	orvaeg_return_val_if_fail (first != NULL, NULL);

	va_list args;
	gsize total = strlen (first);
	va_start (args, first);
	for (const gchar *s = va_arg (args, const gchar *); s; s = va_arg (args, const gchar *))
		total += strlen (s);
	va_end (args);

	gchar *ret = (gchar *) orvaeg_malloc (total + 1);
	// stpcpy returns the position of the terminator, so each piece is appended without scanning
	// the text before it.
	gchar *p = stpcpy (ret, first);
	va_start (args, first);
	for (const gchar *s = va_arg (args, const gchar *); s; s = va_arg (args, const gchar *))
		p = stpcpy (p, s);
	va_end (args);
	return ret;
}

gchar *
orvaeg_g_strnfill (gsize length, gchar fill_char)
{
	gchar *ret = (gchar *) orvaeg_malloc (length + 1);
	memset (ret, fill_char, length);
	ret [length] = 0;
	return ret;
}

// The text belongs to the C library: it must not be freed, and a later call may overwrite it.
const gchar *
orvaeg_g_strerror (gint errnum)
{
	return strerror (errnum);
}

gint
orvaeg_g_printf (const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	gint ret = vprintf (format, args);
	va_end (args);
	return ret;
}

gint
orvaeg_g_fprintf (FILE *file, const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	gint ret = vfprintf (file, format, args);
	va_end (args);
	return ret;
}

// No size is passed, so the caller must provide room for the whole output and its terminator.
gint
orvaeg_g_sprintf (gchar *string, const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	gint ret = vsprintf (string, format, args);
	va_end (args);
	return ret;
}

// Returns the length the full text would have had, so a result of n or more means that it was cut.
gint
orvaeg_g_snprintf (gchar *string, gulong n, const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	gint ret = vsnprintf (string, n, format, args);
	va_end (args);
	return ret;
}

// The system library here has no strlcpy: copy what fits, always terminate when there is
// room, and answer the source length so that callers can detect truncation.
gsize
orvaeg_g_strlcpy (gchar *dest, const gchar *src, gsize dest_size)
{
	gsize len = strlen (src);
	if (dest_size > 0) {
		// One byte is kept for the terminator. A source of 5 bytes and a dest_size of 4 copies 3
		// and still returns 5. The test above keeps dest_size - 1 from wrapping around at 0.
		gsize n = len < dest_size - 1 ? len : dest_size - 1;
		memcpy (dest, src, n);
		dest [n] = 0;
	}
	return len;
}

// Returns the address of the new terminator, where the next piece can be written.
gchar *
orvaeg_g_stpcpy (gchar *dest, const gchar *src)
{
	orvaeg_return_val_if_fail (dest != NULL, NULL);
	orvaeg_return_val_if_fail (src != NULL, dest);
	return stpcpy (dest, src);
}

/* String vectors. */

static gchar **
vector_add (gchar **vector, guint *size, gchar *token)
{
	// Makes room for the new token and the NULL: the first token needs two slots. The vector takes
	// ownership of token and may move, so callers must keep the returned pointer.
	vector = (gchar **) orvaeg_realloc (vector, (*size + 2) * sizeof (gchar *));
	vector [(*size)++] = token;
	vector [*size] = NULL;
	return vector;
}

// Starts with just the terminator, so that a split without tokens gives an empty list that can be
// freed, not NULL.
static gchar **
vector_new (void)
{
	gchar **vector = (gchar **) orvaeg_malloc (sizeof (gchar *));
	vector [0] = NULL;
	return vector;
}

// Every delimiter separates two tokens, so n delimiters give n + 1 tokens and joining the
// tokens with the delimiter gives the string back. With a limit, the last token is the
// unsplit rest. Both splitters give no tokens for an empty string: their callers take an
// empty list (a path, a variable) to name nothing.
gchar **
orvaeg_g_strsplit (const gchar *string, const gchar *delimiter, gint max_tokens)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	orvaeg_return_val_if_fail (delimiter != NULL, NULL);
	orvaeg_return_val_if_fail (delimiter [0] != 0, NULL);

	gchar **vector = vector_new ();
	guint size = 0;
	if (*string == 0)
		return vector;

	gsize dlen = strlen (delimiter);
	const gchar *rest = string;
	for (;;) {
		// Once only one token is left under the limit, the search is skipped and the rest becomes
		// that token. With a limit of 2, a:b:c gives a and b:c. A limit of zero or less means no
		// limit.
		const gchar *next = (max_tokens > 0 && size + 1 >= (guint) max_tokens) ? NULL : strstr (rest, delimiter);
		if (!next) {
			vector = vector_add (vector, &size, orvaeg_strdup (rest));
			return vector;
		}
		vector = vector_add (vector, &size, orvaeg_g_strndup (rest, (gsize) (next - rest)));
		// After a trailing delimiter rest points at the terminator, and the next round adds an
		// empty token: a: gives a and an empty string.
		rest = next + dlen;
	}
}

gchar **
orvaeg_g_strsplit_set (const gchar *string, const gchar *delimiter, gint max_tokens)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	orvaeg_return_val_if_fail (delimiter != NULL, NULL);
	orvaeg_return_val_if_fail (delimiter [0] != 0, NULL);

	gchar **vector = vector_new ();
	guint size = 0;
	if (*string == 0)
		return vector;

	const gchar *rest = string;
	for (;;) {
		// Here delimiter is a set of single bytes, not one string. Splitting a:;b at ":;" gives a,
		// an empty token and b.
		const gchar *next = (max_tokens > 0 && size + 1 >= (guint) max_tokens) ? NULL : strpbrk (rest, delimiter);
		if (!next) {
			vector = vector_add (vector, &size, orvaeg_strdup (rest));
			return vector;
		}
		vector = vector_add (vector, &size, orvaeg_g_strndup (rest, (gsize) (next - rest)));
		// A match is one byte long, however many bytes the set has.
		rest = next + 1;
	}
}

// Goes through the arguments twice, to measure and to copy. It uses up args, which the caller must
// still end with va_end.
static gchar *
join_valist (const gchar *separator, va_list args)
{
	gsize slen = separator ? strlen (separator) : 0;
	gsize total = 0;
	guint count = 0;
	va_list measure;
	// The measuring pass needs its own copy, since a va_list cannot be rewound.
	va_copy (measure, args);
	for (const gchar *s = va_arg (measure, const gchar *); s; s = va_arg (measure, const gchar *)) {
		total += strlen (s) + slen;
		count++;
	}
	va_end (measure);
	// Holds for an empty list, and for empty strings without a separator. Returning here also
	// keeps total - slen from going below zero for an empty list.
	if (total == 0)
		return orvaeg_strdup ("");

	// The sum counts one separator per string, one too many. For a and b joined with ", " it is 6,
	// so 6 - 2 + 1 = 5 bytes hold "a, b" and its terminator.
	gchar *ret = (gchar *) orvaeg_malloc (total - slen + 1);
	gchar *p = ret;
	*p = 0;
	for (guint i = 0; i < count; i++) {
		const gchar *s = va_arg (args, const gchar *);
		if (i > 0 && separator)
			p = stpcpy (p, separator);
		p = stpcpy (p, s);
	}
	return ret;
}

gchar *
orvaeg_g_strjoin (const gchar *separator, ...)
{
	va_list args;
	va_start (args, separator);
	gchar *ret = join_valist (separator, args);
	va_end (args);
	return ret;
}

// The same sizing as in join_valist, on a NULL-terminated array. The array itself must not be
// NULL, though it may be empty.
gchar *
orvaeg_g_strjoinv (const gchar *separator, gchar **str_array)
{
	gsize slen = separator ? strlen (separator) : 0;
	gsize total = 0;
	for (gchar **s = str_array; *s; s++)
		total += strlen (*s) + slen;
	// Catches the empty array too, whose first entry is the NULL that the stpcpy below must not be
	// given.
	if (total == 0)
		return orvaeg_strdup ("");

	gchar *ret = (gchar *) orvaeg_malloc (total - slen + 1);
	gchar *p = stpcpy (ret, str_array [0]);
	for (gchar **s = str_array + 1; *s; s++) {
		if (separator)
			p = stpcpy (p, separator);
		p = stpcpy (p, *s);
	}
	return ret;
}

// A deep copy: the vector and its strings are new, and orvaeg_g_strfreev frees them all.
gchar **
orvaeg_g_strdupv (gchar **str_array)
{
	if (!str_array)
		return NULL;
	guint n = 0;
	while (str_array [n])
		n++;
	gchar **ret = (gchar **) orvaeg_malloc ((n + 1) * sizeof (gchar *));
	for (guint i = 0; i < n; i++)
		ret [i] = orvaeg_strdup (str_array [i]);
	ret [n] = NULL;
	return ret;
}

guint
orvaeg_g_strv_length (gchar **str_array)
{
	orvaeg_return_val_if_fail (str_array != NULL, 0);
	guint n = 0;
	while (str_array [n])
		n++;
	return n;
}

// Frees the strings and then the vector, so all of them must be separate heap blocks. The walk
// stops at the first NULL; entries behind it would not be freed.
void
orvaeg_g_strfreev (gchar **str_array)
{
	if (!str_array)
		return;
	for (gchar **s = str_array; *s; s++)
		orvaeg_g_free (*s);
	orvaeg_g_free (str_array);
}

/* Tests, trimming and case. */

gboolean
orvaeg_g_str_has_prefix (const gchar *str, const gchar *prefix)
{
	orvaeg_return_val_if_fail (str != NULL, FALSE);
	orvaeg_return_val_if_fail (prefix != NULL, FALSE);
	gsize plen = strlen (prefix);
	return strlen (str) >= plen && strncmp (str, prefix, plen) == 0;
}

gboolean
orvaeg_g_str_has_suffix (const gchar *str, const gchar *suffix)
{
	orvaeg_return_val_if_fail (str != NULL, FALSE);
	orvaeg_return_val_if_fail (suffix != NULL, FALSE);
	gsize len = strlen (str), slen = strlen (suffix);
	// The length test comes first, because with a longer suffix the pointer would fall before the
	// start of str.
	return len >= slen && strcmp (str + len - slen, suffix) == 0;
}

// Works in place and returns the same pointer, so the result can still be freed.
gchar *
orvaeg_g_strchug (gchar *str)
{
	if (!str)
		return NULL;
	gchar *p = str;
	while (*p && isspace ((guchar) *p))
		p++;
	// Source and destination overlap, which memmove allows. The + 1 moves the terminator along.
	if (p != str)
		memmove (str, p, strlen (p) + 1);
	return str;
}

gchar *
orvaeg_g_strchomp (gchar *str)
{
	if (!str)
		return NULL;
	gsize len = strlen (str);
	// The bound on len stops the loop at the start of a string made up only of blanks.
	while (len > 0 && isspace ((guchar) str [len - 1]))
		len--;
	str [len] = 0;
	return str;
}

gchar *
orvaeg_g_strreverse (gchar *str)
{
	if (!str)
		return NULL;
	gsize len = strlen (str);
	// For an empty string len - 1 would wrap around to a huge index, so j starts at 0 and the loop
	// does not run.
	for (gsize i = 0, j = len ? len - 1 : 0; i < j; i++, j--) {
		gchar c = str [i];
		str [i] = str [j];
		str [j] = c;
	}
	return str;
}

// Replaces in place each byte that occurs in delimiters; NULL selects the default set below.
gchar *
orvaeg_g_strdelimit (gchar *string, const gchar *delimiters, gchar new_delimiter)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	if (!delimiters)
		delimiters = "_-|> <.";
	for (gchar *p = string; *p; p++) {
		if (strchr (delimiters, *p))
			*p = new_delimiter;
	}
	return string;
}

// Works in place and follows the current locale through tolower, unlike the ASCII functions below.
void
orvaeg_g_strdown (gchar *string)
{
	orvaeg_return_if_fail (string != NULL);
	for (gchar *p = string; *p; p++)
		*p = (gchar) tolower ((guchar) *p);
}

// Changes only A to Z, whatever the locale; bytes above 127 pass through unchanged.
gchar
orvaeg_g_ascii_tolower (gchar c)
{
	return c >= 'A' && c <= 'Z' ? (gchar) (c + ('a' - 'A')) : c;
}

gchar
orvaeg_ascii_toupper (gchar c)
{
	return c >= 'a' && c <= 'z' ? (gchar) (c - ('a' - 'A')) : c;
}

// A len of -1 takes the whole string. Any other length is copied in full without looking for a
// terminator, so str must have that many readable bytes.
gchar *
orvaeg_g_ascii_strdown (const gchar *str, gssize len)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	if (len == -1)
		len = (gssize) strlen (str);
	gchar *ret = (gchar *) orvaeg_malloc ((gsize) len + 1);
	for (gssize i = 0; i < len; i++)
		ret [i] = orvaeg_g_ascii_tolower (str [i]);
	ret [len] = 0;
	return ret;
}

gchar *
orvaeg_ascii_strup (const gchar *str, gssize len)
{
	orvaeg_return_val_if_fail (str != NULL, NULL);
	if (len == -1)
		len = (gssize) strlen (str);
	gchar *ret = (gchar *) orvaeg_malloc ((gsize) len + 1);
	for (gssize i = 0; i < len; i++)
		ret [i] = orvaeg_ascii_toupper (str [i]);
	ret [len] = 0;
	return ret;
}

gint
orvaeg_ascii_strcasecmp (const gchar *s1, const gchar *s2)
{
	orvaeg_return_val_if_fail (s1 != NULL, 0);
	orvaeg_return_val_if_fail (s2 != NULL, 0);
	const gchar *sp1 = s1, *sp2 = s2;
	// Only the end of s1 needs a test: if s2 ends first, its 0 differs from the current byte of s1
	// and the function returns.
	while (*sp1) {
		gchar c1 = orvaeg_g_ascii_tolower (*sp1++);
		gchar c2 = orvaeg_g_ascii_tolower (*sp2++);
		if (c1 != c2)
			return (gint) (gint8) c1 - (gint) (gint8) c2;
	}
	// Here s1 has ended. The result is 0 if s2 has too; otherwise it comes from the next byte of
	// s2, so "ab" against "abc" gives -99.
	return -(gint) (gint8) *sp2;
}

// Compares at most n bytes. A return of 0 means equal up to n or to a common end, and n == 0
// always gives 0.
gint
orvaeg_g_ascii_strncasecmp (const gchar *s1, const gchar *s2, gsize n)
{
	orvaeg_return_val_if_fail (s1 != NULL, 0);
	orvaeg_return_val_if_fail (s2 != NULL, 0);
	for (gsize i = 0; i < n; i++) {
		gchar c1 = orvaeg_g_ascii_tolower (s1 [i]);
		gchar c2 = orvaeg_g_ascii_tolower (s2 [i]);
		if (c1 != c2)
			return (gint) (gint8) c1 - (gint) (gint8) c2;
		// Both strings ended together: nothing more to compare, and nothing to read.
		if (c1 == 0)
			break;
	}
	return 0;
}

// Gives 0 to 15, or -1 for a byte that is not a hexadecimal digit.
gint
orvaeg_g_ascii_xdigit_value (gchar c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Per byte: 0 copies it, 1 writes a backslash and three octal digits, a letter writes a
// backslash and that letter.
static const guchar escaped_dflt [256] = {
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	'b',
	't',
	'n',
	1,
	'f',
	'r',
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	0,
	0,
	'"',
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	'\\',
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	0,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
	1,
};

// Writes each byte as the table above directs; bytes listed in exceptions are copied unchanged.
// The caller frees the result.
gchar *
orvaeg_g_strescape (const gchar *source, const gchar *exceptions)
{
	orvaeg_return_val_if_fail (source != NULL, NULL);

	// A private copy, so that the exceptions of one call do not change the shared table.
	guchar escaped [256];
	memcpy (escaped, escaped_dflt, sizeof (escaped));
	if (exceptions) {
		for (const gchar *e = exceptions; *e; e++)
			escaped [(guchar) *e] = 0;
	}

	// The longest form, a backslash and three octal digits, takes four bytes for one. Byte 200,
	// for example, becomes \310.
	gchar *ret = (gchar *) orvaeg_malloc (strlen (source) * 4 + 1);
	gchar *out = ret;
	for (const gchar *p = source; *p; p++) {
		guchar c = (guchar) *p;
		guchar e = escaped [c];
		if (e == 0) {
			*out++ = (gchar) c;
		} else if (e == 1) {
			*out++ = '\\';
			*out++ = (gchar) ('0' + ((c >> 6) & 3));
			*out++ = (gchar) ('0' + ((c >> 3) & 7));
			*out++ = (gchar) ('0' + (c & 7));
		} else {
			*out++ = '\\';
			*out++ = (gchar) e;
		}
	}
	*out = 0;
	return ret;
}

/* File names and URIs. */

// Bytes a file URI carries unchanged; everything else is written as %XX.
static gboolean
uri_char_is_plain (guchar c)
{
	if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
		return TRUE;
	// strchr also finds the terminator of the set, so 0 has to be excluded first.
	return c != 0 && strchr ("!$&'()*+,-./:=_~@", c) != NULL;
}

gchar *
orvaeg_g_filename_to_uri (const gchar *filename, const gchar *hostname, OrvaegError **error)
{
	static const gchar hex [] = "0123456789ABCDEF";

	orvaeg_return_val_if_fail (error == NULL || *error == NULL, NULL);
	if (hostname)
		orvaeg_warning ("%s: the host name is not handled and is ignored", __func__);

	// A file URI has no way to express a path relative to a working directory, so such names are
	// refused.
	if (!orvaeg_g_path_is_absolute (filename)) {
		orvaeg_g_set_error (error, URI_ERROR_DOMAIN, URI_ERROR_BAD_URI, "Not an absolute filename");
		return NULL;
	}

	gsize n = 8; // "file://" and the NUL
	for (const gchar *p = filename; *p; p++)
		n += uri_char_is_plain ((guchar) *p) ? 1 : 3;

	gchar *ret = (gchar *) orvaeg_malloc (n);
	gchar *out = stpcpy (ret, "file://");
	for (const gchar *p = filename; *p; p++) {
		guchar c = (guchar) *p;
		if (uri_char_is_plain (c)) {
			*out++ = (gchar) c;
		} else {
			*out++ = '%';
			*out++ = hex [c >> 4];
			*out++ = hex [c & 15];
		}
	}
	*out = 0;
	return ret;
}

// The reverse of orvaeg_g_filename_to_uri: one pass checks and measures, the next decodes. The
// caller frees the returned path.
gchar *
orvaeg_g_filename_from_uri (const gchar *uri, gchar **hostname, OrvaegError **error)
{
	orvaeg_return_val_if_fail (uri != NULL, NULL);
	orvaeg_return_val_if_fail (error == NULL || *error == NULL, NULL);
	if (hostname)
		orvaeg_warning ("%s: the host name is not handled and is never returned", __func__);

	if (strncmp (uri, "file:///", 8) != 0) {
		orvaeg_g_set_error (error, URI_ERROR_DOMAIN, URI_ERROR_BAD_URI,
		        "URI does not start with the file: scheme");
		return NULL;
	}

	// Validate before allocating. %00 would cut the path short at the decoded NUL, so it
	// is refused like any other bad escape.
	const gchar *rest = uri + 8;
	gsize n = 2; // the leading "/" and the NUL
	for (const gchar *p = rest; *p; p++) {
		if (*p == '%') {
			// The tests run from left to right, so an escape cut off by the end of the string
			// fails at the terminator and nothing behind it is read.
			if (!isxdigit ((guchar) p [1]) || !isxdigit ((guchar) p [2]) || (p [1] == '0' && p [2] == '0')) {
				orvaeg_g_set_error (error, URI_ERROR_DOMAIN, URI_ERROR_BAD_URI,
				        "URI contains an invalid escape sequence");
				return NULL;
			}
			p += 2;
		}
		n++;
	}

	gchar *ret = (gchar *) orvaeg_malloc (n);
	gchar *out = ret;
	*out++ = '/';
	for (const gchar *p = rest; *p; p++) {
		// The first pass has checked each escape, so neither digit can give -1 here. %2F becomes
		// (2 << 4) | 15 = 47, a slash.
		if (*p == '%') {
			*out++ = (gchar) ((orvaeg_g_ascii_xdigit_value (p [1]) << 4) | orvaeg_g_ascii_xdigit_value (p [2]));
			p += 2;
		} else {
			*out++ = *p;
		}
	}
	*out = 0;
	return ret;
}
