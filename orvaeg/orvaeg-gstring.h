/*
 * orvaeg-gstring.h: the growable string and the library's own formatted allocation.
 * Included by orvaeg.h; do not include directly.
 */
#ifndef ORVAEG_GSTRING_H
#define ORVAEG_GSTRING_H

ORVAEG_BEGIN_DECLS

/* All three fields are public; callers read str and len directly.
 * Invariant: len < allocated and str[len] == 0. */
typedef struct {
	gchar *str;
	guint32 len;
	guint32 allocated;
} OrvaegString;

/* Formats into a new buffer from the system heap (freeable with orvaeg_g_free or free).
 * Returns the byte count without the NUL, or -1 with *out set to NULL. */
gint orvaeg_vasprintf (gchar **out, const gchar *format, va_list args) ORVAEG_PRINTF (2, 0);

OrvaegString *orvaeg_g_string_new (const gchar *init);
OrvaegString *orvaeg_g_string_new_len (const gchar *init, gssize len);
OrvaegString *orvaeg_g_string_sized_new (gsize default_size);
gchar *orvaeg_g_string_free (OrvaegString *string, gboolean free_segment);
OrvaegString *orvaeg_g_string_append_len (OrvaegString *string, const gchar *val, gssize len);
OrvaegString *orvaeg_g_string_append (OrvaegString *string, const gchar *val);
OrvaegString *orvaeg_g_string_append_c (OrvaegString *string, gchar c);
OrvaegString *orvaeg_g_string_append_unichar (OrvaegString *string, gunichar c);
OrvaegString *orvaeg_g_string_prepend (OrvaegString *string, const gchar *val);
OrvaegString *orvaeg_g_string_insert (OrvaegString *string, gsize pos, const gchar *val);
void orvaeg_g_string_append_printf (OrvaegString *string, const gchar *format, ...)
        ORVAEG_PRINTF (2, 3);
void orvaeg_g_string_append_vprintf (OrvaegString *string, const gchar *format, va_list args)
        ORVAEG_PRINTF (2, 0);
void orvaeg_g_string_printf (OrvaegString *string, const gchar *format, ...) ORVAEG_PRINTF (2, 3);
OrvaegString *orvaeg_g_string_truncate (OrvaegString *string, gsize len);
OrvaegString *orvaeg_g_string_set_size (OrvaegString *string, gsize len);
/* A negative count erases to the end. */
OrvaegString *orvaeg_g_string_erase (OrvaegString *string, gsize pos, gssize len);

ORVAEG_END_DECLS

#endif /* ORVAEG_GSTRING_H */
