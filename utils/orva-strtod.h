/* Decimal text to the nearest double, correctly rounded and independent of the locale. */
#ifndef ORVA_UTILS_STRTOD_H
#define ORVA_UTILS_STRTOD_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts the decimal number at the start of text (after blanks). *end (when end is not
 * null) receives the position after the number, or text itself when there is none (result 0).
 * Overflow gives +-infinity, underflow an inexact result below the smallest normal double;
 * both set errno to ERANGE. */
double orva_strtod (const char *text, char **end);

/* Callers serialise orva_strtod with this lock. The conversion itself keeps no shared state,
 * so the lock only keeps the calling convention of the class library. */
extern pthread_mutex_t orva_strtod_mutex;

#ifdef __cplusplus
}
#endif

#endif
