// String utilities.
#include "orvaeg.h"

// Formats printf-style arguments into a newly allocated string that the caller frees, or gives
// NULL when orvaeg_vasprintf reports failure.
gchar *orvaeg_g_strdup_vprintf(const gchar *format, va_list args)
{
    gchar *ret;
    if (orvaeg_vasprintf(&ret, format, args) == -1)
        return NULL;
    return ret;
}

gchar *orvaeg_g_strdup_printf(const gchar *format, ...)
{
    va_list args;
    va_start(args, format);
    gchar *ret = orvaeg_g_strdup_vprintf(format, args);
    va_end(args);
    return ret;
}
