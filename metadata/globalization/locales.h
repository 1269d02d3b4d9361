/*
 * locales.h: the name of the process's current locale as the class library's culture lookup
 * wants it.
 */
#ifndef ORVA_METADATA_LOCALES_H
#define ORVA_METADATA_LOCALES_H

extern "C" {
/* The current locale's name from LC_ALL, LANG or the C library, without code set or modifier,
 * "_" made "-", lower-cased: "de-de". NULL for none and for the C and POSIX locales. Free with
 * orvaeg_g_free. */
char *orva_locales_current_name (void);
}

#endif
