/*
 * orvaeg-string.h: string utilities, string vectors, file-name/URI conversion and the
 * formatted-output wrappers. Included by orvaeg.h; do not include directly.
 * Every new string is heap memory that the caller frees with orvaeg_g_free.
 */
#ifndef ORVAEG_STRING_H
#define ORVAEG_STRING_H

ORVAEG_BEGIN_DECLS

/* Allocation and formatting. */
gchar *orvaeg_g_strndup (const gchar *str, gsize n);
gchar *orvaeg_g_strdup_printf (const gchar *format, ...) ORVAEG_PRINTF (1, 2);
gchar *orvaeg_g_strdup_vprintf (const gchar *format, va_list args) ORVAEG_PRINTF (1, 0);
gchar *orvaeg_g_strconcat (const gchar *first, ...) __attribute__ ((sentinel));
gchar *orvaeg_g_strnfill (gsize length, gchar fill_char);
const gchar *orvaeg_g_strerror (gint errnum);
gint orvaeg_g_printf (const gchar *format, ...) ORVAEG_PRINTF (1, 2);
gint orvaeg_g_fprintf (FILE *file, const gchar *format, ...) ORVAEG_PRINTF (2, 3);
gint orvaeg_g_sprintf (gchar *string, const gchar *format, ...) ORVAEG_PRINTF (2, 3);
gint orvaeg_g_snprintf (gchar *string, gulong n, const gchar *format, ...) ORVAEG_PRINTF (3, 4);
gsize orvaeg_g_strlcpy (gchar *dest, const gchar *src, gsize dest_size);
gchar *orvaeg_g_stpcpy (gchar *dest, const gchar *src);

/* String vectors: NULL-terminated heap arrays owned together with their strings. */
gchar **orvaeg_g_strsplit (const gchar *string, const gchar *delimiter, gint max_tokens);
gchar **orvaeg_g_strsplit_set (const gchar *string, const gchar *delimiter, gint max_tokens);
gchar *orvaeg_g_strjoin (const gchar *separator, ...) __attribute__ ((sentinel));
gchar *orvaeg_g_strjoinv (const gchar *separator, gchar **str_array);
gchar **orvaeg_g_strdupv (gchar **str_array);
guint orvaeg_g_strv_length (gchar **str_array);
void orvaeg_g_strfreev (gchar **str_array);

/* Tests, trimming and case. */
gboolean orvaeg_g_str_has_prefix (const gchar *str, const gchar *prefix);
gboolean orvaeg_g_str_has_suffix (const gchar *str, const gchar *suffix);
gchar *orvaeg_g_strchug (gchar *str);
gchar *orvaeg_g_strchomp (gchar *str);
gchar *orvaeg_g_strreverse (gchar *str);
gchar *orvaeg_g_strdelimit (gchar *string, const gchar *delimiters, gchar new_delimiter);
void orvaeg_g_strdown (gchar *string);
gchar orvaeg_g_ascii_tolower (gchar c);
gchar orvaeg_ascii_toupper (gchar c);
gchar *orvaeg_g_ascii_strdown (const gchar *str, gssize len);
gchar *orvaeg_ascii_strup (const gchar *str, gssize len);
gint orvaeg_ascii_strcasecmp (const gchar *s1, const gchar *s2);
gint orvaeg_g_ascii_strncasecmp (const gchar *s1, const gchar *s2, gsize n);
gint orvaeg_g_ascii_xdigit_value (gchar c);
gchar *orvaeg_g_strescape (const gchar *source, const gchar *exceptions);

/* File names and URIs (error domain 0, code 2 on failure). */
gchar *orvaeg_g_filename_to_uri (const gchar *filename, const gchar *hostname, OrvaegError **error);
gchar *orvaeg_g_filename_from_uri (const gchar *uri, gchar **hostname, OrvaegError **error);

ORVAEG_END_DECLS

#endif /* ORVAEG_STRING_H */
