/*
 * environment.h: helpers of the environment internal calls that work on plain data, so that they
 * can be checked without managed objects.
 */
#ifndef ORVA_METADATA_ENVIRONMENT_H
#define ORVA_METADATA_ENVIRONMENT_H

#include "orvaeg/orvaeg.h"

extern "C" {

/* The time-zone data of a year from the C library's local time: data = {daylight start, daylight
 * end (both as DateTime ticks), standard offset, daylight delta (both in ticks)}, names =
 * {standard, daylight} abbreviations. */
void orva_environment_time_zone_data (gint32 year, gint64 data [4], char names [2][64]);

/* The code of a character-set name (1 ASCII ... 6 Latin-1, -1 unknown; bit 28 for UTF-8 forms).
 * Answers TRUE when the name itself is wanted: the entry value was non-zero and no code is known. */
gboolean orva_environment_code_page (const char *charset, gint32 *code);

/* The assembly file name whose registered configuration a configuration-file name stands for:
 * the name without a trailing ".config" (unchanged without it). Free with orvaeg_g_free. */
char *orva_environment_app_config_key (const char *config_file);

/* Base64 text to bytes; NULL with *error set to the FormatException message on bad input. The
 * result is malloc'ed. */
guint8 *orva_environment_base64_decode (const gunichar2 *chars, gint32 length, gboolean allow_whitespace_only,
        gint32 *out_length, const char **error);
}

#endif
