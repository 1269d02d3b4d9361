// The error record.
#include "orvaeg.h"

// Builds, hands on and frees error records that own their message text. Both ways of making one
// end in error_new_valist, which falls back to a note quoting the raw format when formatting
// fails. A record has one owner at a time, who frees it or passes it on.
static OrvaegError *
error_new_valist (guint32 domain, gint32 code, const gchar *format, va_list args)
{
	OrvaegError *err = (OrvaegError *) orvaeg_malloc (sizeof (OrvaegError));
	err->domain = domain;
	err->code = code;
	if (orvaeg_vasprintf (&err->message, format, args) == -1)
		err->message = orvaeg_g_strdup_printf ("internal: invalid format string %s", format);
	return err;
}

OrvaegError *
orvaeg_g_error_new (guint32 domain, gint32 code, const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	OrvaegError *err = error_new_valist (domain, code, format, args);
	va_end (args);
	return err;
}

void
orvaeg_g_set_error (OrvaegError **err, guint32 domain, gint32 code, const gchar *format, ...)
{
	if (!err)
		return;
	va_list args;
	va_start (args, format);
	*err = error_new_valist (domain, code, format, args);
	va_end (args);
}

void
orvaeg_g_error_free (OrvaegError *error)
{
	orvaeg_return_if_fail (error != NULL);
	free (error->message);
	free (error);
}

void
orvaeg_g_clear_error (OrvaegError **error)
{
	if (error && *error) {
		orvaeg_g_error_free (*error);
		*error = NULL;
	}
}

void
orvaeg_g_propagate_error (OrvaegError **dest, OrvaegError *src)
{
	// Without a destination nobody would own src, so it is freed here.
	if (dest)
		*dest = src;
	else if (src)
		orvaeg_g_error_free (src);
}
