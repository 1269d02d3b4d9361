/* Strings crossing into the operating system: conversion from and to the "external" character
 * sets named by ORVA_EXTERNAL_ENCODINGS, and strict UTF-8 validation. */
#ifndef ORVA_UTILS_ENCODINGS_H
#define ORVA_UTILS_ENCODINGS_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

/* ORVA_EXTERNAL_ENCODINGS is a colon-separated list of character-set names, or the word
 * "default_locale" for the locale's set; it is read on every call. UTF-8 is the fallback. */

/* Heap UTF-16 (NUL-terminated) or NULL; *bytes receives the UTF-16 size without the
 * terminator. */
gunichar2 *orva_unicode_from_external (const gchar *in, gsize *bytes);
/* Heap UTF-8 or NULL. */
gchar *orva_utf8_from_external (const gchar *in);
/* Heap string in the first external set that takes it, else UTF-8; NULL when uni is not
 * valid UTF-16. */
gchar *orva_unicode_to_external (const gunichar2 *uni);

/* Strict validation of a NUL-terminated UTF-8 string: no overlong forms, surrogates, code
 * points above U+10FFFF or non-characters. *length receives the number of sequences walked;
 * *end (when end is not NULL) the first invalid sequence, or the NUL when all is valid. */
gboolean orva_utf8_validate_and_len (const gchar *source, glong *length, const gchar **end);
/* The same, never reading max_bytes or more bytes from source: false when the string and its
 * NUL do not fit. */
gboolean orva_utf8_validate_and_len_with_bounds (const gchar *source, glong max_bytes,
        glong *length, const gchar **end);

ORVAEG_END_DECLS

#endif
