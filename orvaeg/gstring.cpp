// The growable string and the library's formatted allocation.
#include "orvaeg.h"

gint orvaeg_vasprintf(gchar **out, const gchar *format, va_list args)
{
    // The argument list is walked twice: once to measure, once to format.
    va_list measure;
    va_copy(measure, args);
    int len = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (len < 0) {
        *out = NULL;
        return -1;
    }
    // The system allocator, so that exhaustion is a failure rather than the end of the process.
    gchar *buf = (gchar *)malloc((size_t)len + 1);
    if (!buf) {
        *out = NULL;
        return -1;
    }
    int written = vsnprintf(buf, (size_t)len + 1, format, args);
    if (written < 0) {
        free(buf);
        *out = NULL;
        return -1;
    }
    *out = buf;
    return written;
}
