/*
 * standin-support.h: the object-free pieces under the Foundation stand-in: property-list
 * parsing, the time-zone database, locale identifiers, the log formatter and the process's
 * program path. The classes in foundation.h are built on these; tests call them directly.
 */
#ifndef STANDIN_SUPPORT_H
#define STANDIN_SUPPORT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Property lists (libplist nodes; free with plist_free) ---- */

/* Parses an XML or binary property list of exactly length bytes. NULL when the bytes are not a
 * complete property list: empty, truncated, corrupt, or some other kind of file. */
void *standin_plist_parse (const void *bytes, size_t length);
/* Reads the whole file and parses it; NULL when it cannot be read or does not parse. */
void *standin_plist_read_file (const char *path);

/* ---- Time zones ---- */

/* Whether a zone name may become a path under the zoneinfo folder: not empty, no leading "/",
 * only [A-Za-z0-9_+-/] (so never ".."). */
int standin_tz_name_valid (const char *name);
/* The compiled zone file of a valid name (it must start with the "TZif" magic), as a malloc'd
 * buffer with its length; NULL for an invalid or unknown name. */
uint8_t *standin_tz_read (const char *name, size_t *length);
/* The local zone's name, malloc'd: TZ (a leading ':' and a zoneinfo path prefix dropped) when it
 * names a known zone, else the zone /etc/localtime links to, else "UTC". */
char *standin_tz_local_name (void);
/* The zone names of the database's tables, sorted, as a malloc'd array of malloc'd strings. */
char **standin_tz_known_names (size_t *count);
void standin_tz_free_names (char **names, size_t count);

/* ---- Locales ---- */

typedef struct {
	char identifier [64]; /* "de_DE", "en", "" */
	char language [16]; /* "de", or "" for none */
	char country [16]; /* "DE", or "" for none */
} StandinLocaleParts;

/* Splits "ll[_CC][.charset][@modifier]" (a "-" is taken for the "_"); NULL or "" gives an empty
 * identifier with neither language nor country. */
void standin_locale_parse (const char *text, StandinLocaleParts *out);
/* The process's locale setting: STANDIN_LOCALE when set (also when empty), else "en_US". LANG
 * is never read. */
const char *standin_locale_setting (void);

/* ---- Log formatting ---- */

/* Renders an object for "%@": a malloc'd UTF-8 text, or NULL to print "(null)". */
typedef char *(*StandinDescribeFunc) (void *object);

/* printf conversions plus "%@" (through describe) and "%S"/"%C" (UTF-16 text and unit); NULL
 * strings and objects print "(null)". Returns a malloc'd text and its length in *length. */
char *standin_log_vformat (StandinDescribeFunc describe, size_t *length, const char *format,
        va_list args);
/* The whole line as written: "name[pid] " + message + "\n" when the message lacks one. */
char *standin_log_line (const char *message, size_t length, size_t *line_length);
/* Writes bytes to descriptor 2 with one write call (repeated only for EINTR or a short write). */
void standin_log_write_stderr (const char *bytes, size_t length);

/* UTF-16 (native order, zero-terminated when units is (size_t)-1) to a malloc'd UTF-8 text;
 * unpaired surrogates become U+FFFD. */
char *standin_utf16_to_utf8 (const uint16_t *units, size_t count, size_t *length);

/* ---- The program ---- */

/* argv[0] made absolute without resolving links (the working directory prefixed; /proc/self/exe
 * when argv[0] holds no "/"), captured before main. */
const char *standin_executable_path (void);
/* The folder of standin_executable_path(). */
const char *standin_bundle_path (void);
/* The last component of argv[0]. */
const char *standin_program_name (void);
/* The argument vector as the process received it (argc 0 and NULL if never captured). */
int standin_argc (void);
char **standin_argv (void);

#ifdef __cplusplus
}
#endif

#endif /* STANDIN_SUPPORT_H */
