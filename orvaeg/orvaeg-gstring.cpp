// The growable string and the library's formatted allocation.
#include "orvaeg.h"

// Formats text into freshly allocated buffers and maintains a growable, NUL-terminated byte
// string. Operations that add text first make sure the buffer has room, through string_grow or an
// equivalent test of their own, and string_resize does the reallocation. They then write the bytes
// and update len and the terminator together. Since growth can move the buffer, a pointer into str
// must not be kept across such a call or passed in as the text to add.
gint
orvaeg_vasprintf (gchar **out, const gchar *format, va_list args)
{
	// The argument list is walked twice: once to measure, once to format.
	va_list measure;
	// Walking a va_list uses it up, so measuring works on a copy and args is still fresh for the
	// second pass.
	va_copy (measure, args);
	int len = vsnprintf (NULL, 0, format, measure);
	va_end (measure);
	if (len < 0) {
		*out = NULL;
		return -1;
	}
	// The system allocator, so that exhaustion is a failure rather than the end of the process.
	gchar *buf = (gchar *) malloc ((size_t) len + 1);
	if (!buf) {
		*out = NULL;
		return -1;
	}
	int written = vsnprintf (buf, (size_t) len + 1, format, args);
	if (written < 0) {
		free (buf);
		*out = NULL;
		return -1;
	}
	*out = buf;
	return written;
}

// Resizes the buffer to new_size. Sizes are 32-bit; a size that would wrap is exhaustion.
static void
string_resize (OrvaegString *string, guint64 new_size)
{
	// Callers compute the size in 64 bits, so a total beyond 32 bits is still visible here instead
	// of having wrapped to a small number.
	if (new_size > 0xFFFFFFFFu)
		orvaeg_error ("Could not allocate %i bytes", (int) new_size);
	string->str = (gchar *) orvaeg_realloc (string->str, (gsize) new_size);
	string->allocated = (guint32) new_size;
}

// Makes room for n more bytes, keeping one byte for the terminating NUL.
static void
string_grow (OrvaegString *string, gsize n)
{
	// The >= reserves the NUL's byte. With len 10 and allocated 16, adding 5 bytes fits exactly;
	// adding 6 gives 16 >= 16 and resizes to 2*16 + 2*6 + 32 = 76.
	if ((guint64) string->len + n >= string->allocated)
		string_resize (string, 2 * (guint64) string->allocated + 2 * (guint64) n + 32);
}

OrvaegString *
orvaeg_g_string_new_len (const gchar *init, gssize len)
{
	// A negative len means init is NUL-terminated and gets measured. A NULL init gives an empty
	// string whatever len says.
	if (init == NULL || len < 0)
		len = init ? (gssize) strlen (init) : 0;
	OrvaegString *ret = (OrvaegString *) orvaeg_malloc (sizeof (OrvaegString));
	ret->len = (guint32) len;
	// Short strings start with 16 bytes: len 3 allocates 16, len 20 allocates 21.
	ret->allocated = MAX ((guint32) len + 1, 16u);
	ret->str = (gchar *) orvaeg_malloc (ret->allocated);
	if (len > 0)
		memcpy (ret->str, init, (size_t) len);
	ret->str [len] = 0;
	return ret;
}

OrvaegString *
orvaeg_g_string_new (const gchar *init)
{
	return orvaeg_g_string_new_len (init, -1);
}

// The size counts the terminator, so a string created with 10 holds 9 bytes before it has to grow.
OrvaegString *
orvaeg_g_string_sized_new (gsize default_size)
{
	OrvaegString *ret = (OrvaegString *) orvaeg_malloc (sizeof (OrvaegString));
	// At least the byte for the terminating NUL.
	ret->allocated = default_size ? (guint32) default_size : 1;
	ret->str = (gchar *) orvaeg_malloc (ret->allocated);
	ret->str [0] = 0;
	ret->len = 0;
	return ret;
}

gchar *
orvaeg_g_string_free (OrvaegString *string, gboolean free_segment)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	// The buffer pointer is saved before the struct holding it is freed. With free_segment false,
	// the caller receives the buffer and must free it.
	gchar *data = string->str;
	orvaeg_g_free (string);
	if (!free_segment)
		return data;
	orvaeg_g_free (data);
	return NULL;
}

OrvaegString *
orvaeg_g_string_append_len (OrvaegString *string, const gchar *val, gssize len)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	orvaeg_return_val_if_fail (val != NULL, string);
	if (len < 0)
		len = (gssize) strlen (val);
	string_grow (string, (gsize) len);
	memcpy (string->str + string->len, val, (size_t) len);
	string->len += (guint32) len;
	string->str [string->len] = 0;
	return string;
}

OrvaegString *
orvaeg_g_string_append (OrvaegString *string, const gchar *val)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	orvaeg_return_val_if_fail (val != NULL, string);
	return orvaeg_g_string_append_len (string, val, -1);
}

OrvaegString *
orvaeg_g_string_append_c (OrvaegString *string, gchar c)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	// The same test and growth as string_grow with n = 1, where 2*1 + 32 gives the 34.
	if ((guint64) string->len + 1 >= string->allocated)
		string_resize (string, 2 * (guint64) string->allocated + 34);
	string->str [string->len] = c;
	string->str [string->len + 1] = 0;
	string->len++;
	return string;
}

OrvaegString *
orvaeg_g_string_append_unichar (OrvaegString *string, gunichar c)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	gchar utf8 [6];
	gint len = orvaeg_g_unichar_to_utf8 (c, utf8);
	// A character that yields no bytes leaves the string unchanged. utf8 gets no terminator here,
	// so its length is passed on explicitly.
	if (len <= 0)
		return string;
	return orvaeg_g_string_append_len (string, utf8, len);
}

OrvaegString *
orvaeg_g_string_prepend (OrvaegString *string, const gchar *val)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	orvaeg_return_val_if_fail (val != NULL, string);
	gsize len = strlen (val);
	string_grow (string, len);
	// The extra byte carries the old NUL along, so no new terminator is written. The ranges can
	// overlap, hence memmove.
	memmove (string->str + len, string->str, string->len + 1);
	memcpy (string->str, val, len);
	string->len += (guint32) len;
	return string;
}

OrvaegString *
orvaeg_g_string_insert (OrvaegString *string, gsize pos, const gchar *val)
{
	orvaeg_return_val_if_fail (string != NULL, NULL);
	orvaeg_return_val_if_fail (val != NULL, string);
	orvaeg_return_val_if_fail (pos <= string->len, string);
	gsize len = strlen (val);
	string_grow (string, len);
	// Inserting "xy" at 2 in "held" moves 4 - 2 + 1 = 3 bytes, "ld" and the NUL, to offset 4,
	// giving "hexyld". A pos equal to len moves just the NUL and so appends.
	memmove (string->str + pos + len, string->str + pos, string->len - pos + 1);
	memcpy (string->str + pos, val, len);
	string->len += (guint32) len;
	return string;
}

void
orvaeg_g_string_append_vprintf (OrvaegString *string, const gchar *format, va_list args)
{
	orvaeg_return_if_fail (string != NULL);
	orvaeg_return_if_fail (format != NULL);
	// The text is complete in its own buffer before the string grows, so the arguments may refer
	// to string->str.
	gchar *val = orvaeg_g_strdup_vprintf (format, args);
	orvaeg_return_if_fail (val != NULL);
	orvaeg_g_string_append (string, val);
	orvaeg_g_free (val);
}

void
orvaeg_g_string_append_printf (OrvaegString *string, const gchar *format, ...)
{
	orvaeg_return_if_fail (string != NULL);
	orvaeg_return_if_fail (format != NULL);
	va_list args;
	va_start (args, format);
	orvaeg_g_string_append_vprintf (string, format, args);
	va_end (args);
}

void
orvaeg_g_string_printf (OrvaegString *string, const gchar *format, ...)
{
	orvaeg_return_if_fail (string != NULL);
	orvaeg_return_if_fail (format != NULL);
	va_list args;
	va_start (args, format);
	gchar *val = orvaeg_g_strdup_vprintf (format, args);
	va_end (args);
	// A format that cannot be formatted leaves the string as it was.
	orvaeg_return_if_fail (val != NULL);
	// Freed only after formatting, because the arguments may point into the old text. The new
	// buffer has no spare room, so the next append reallocates.
	orvaeg_g_free (string->str);
	string->str = val;
	string->len = (guint32) strlen (val);
	string->allocated = string->len + 1;
}

OrvaegString *
orvaeg_g_string_truncate (OrvaegString *string, gsize len)
{
	orvaeg_return_val_if_fail (string != NULL, string);
	if (len < string->len) {
		string->len = (guint32) len;
		string->str [len] = 0;
	}
	return string;
}

OrvaegString *
orvaeg_g_string_set_size (OrvaegString *string, gsize len)
{
	orvaeg_return_val_if_fail (string != NULL, string);
	// The test adds the new length to the current one, so it may grow early. When the string gets
	// longer, the bytes after the old terminator are left unset for the caller to fill.
	if ((guint64) len + string->len >= string->allocated)
		string_resize (string, 2 * ((guint64) string->allocated + len) + 32);
	string->len = (guint32) len;
	string->str [len] = 0;
	return string;
}

OrvaegString *
orvaeg_g_string_erase (OrvaegString *string, gsize pos, gssize len)
{
	orvaeg_return_val_if_fail (string != NULL, string);
	if (pos >= string->len)
		return string;
	// Comparing with len - pos, which cannot underflow after the check above, avoids the overflow
	// that pos + len could have.
	if (len < 0 || (gsize) len >= string->len - pos) {
		string->len = (guint32) pos;
		string->str [pos] = 0;
		return string;
	}
	// Erasing 2 at 1 from "abcdef" moves 6 - 3 + 1 = 4 bytes, "def" and the NUL, giving "adef".
	memmove (string->str + pos, string->str + pos + len, string->len - (pos + len) + 1);
	string->len -= (guint32) len;
	return string;
}
