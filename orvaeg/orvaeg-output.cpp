// Console printers and the levelled log.
#include "orvaeg.h"

// Levels that end the process. Only ever gains bits; changed at start-up only.
static OrvaegLogLevel fatal = ORVAEG_LOG_LEVEL_ERROR;

void
orvaeg_g_print (const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	vfprintf (stdout, format, args);
	va_end (args);
}

void
orvaeg_g_printerr (const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	vfprintf (stderr, format, args);
	va_end (args);
}

void
orvaeg_g_logv (const gchar *log_domain, OrvaegLogLevel log_level, const gchar *format,
        va_list args)
{
	gchar *msg;
	gboolean is_fatal = (log_level & fatal) != 0;

	if (orvaeg_vasprintf (&msg, format, args) < 0) {
		if (is_fatal)
			abort ();
		return;
	}
	// One write per line, so that lines of different threads do not interleave.
	fprintf (stderr, "%s%s%s\n", log_domain ? log_domain : "", log_domain ? ": " : "", msg);
	free (msg);
	if (is_fatal) {
		fflush (stdout);
		fflush (stderr);
		abort ();
	}
}

void
orvaeg_g_log (const gchar *log_domain, OrvaegLogLevel log_level, const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	orvaeg_g_logv (log_domain, log_level, format, args);
	va_end (args);
}

OrvaegLogLevel
orvaeg_g_log_set_always_fatal (OrvaegLogLevel fatal_mask)
{
	OrvaegLogLevel old = fatal;
	fatal = (OrvaegLogLevel) (fatal | fatal_mask);
	return old;
}

OrvaegLogLevel
orvaeg_g_log_set_fatal_mask (const gchar *log_domain, OrvaegLogLevel fatal_mask)
{
	(void) log_domain;
	return fatal_mask;
}

void
orvaeg_assertion_message (const gchar *format, ...)
{
	va_list args;
	va_start (args, format);
	orvaeg_g_logv (NULL, ORVAEG_LOG_LEVEL_ERROR, format, args);
	va_end (args);
	abort ();
}
