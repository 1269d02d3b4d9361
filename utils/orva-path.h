/* Path helpers: canonical absolute paths, symbolic-link resolution and URI escaping. */
#ifndef ORVA_UTILS_PATH_H
#define ORVA_UTILS_PATH_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

/* Absolute, without ".", ".." and empty components; a relative path is taken from the current
 * directory. Heap string. */
gchar *orva_path_canonicalize (const gchar *path);

/* The target of a symbolic link, whatever its length; NULL when path is not a link (or the
 * system does not tell). */
gchar *orva_path_read_link (const gchar *path);

/* Follows every symbolic link of every component (at most 32 links per component) and
 * canonicalises; a trailing '/' of the input is kept. Heap string. */
gchar *orva_path_resolve_symlinks (const gchar *path);

/* Percent-encodes controls, space, non-ASCII bytes and the URI-reserved and unsafe
 * characters. Heap string. */
gchar *orva_escape_uri_string (const gchar *string);

ORVAEG_END_DECLS

#endif
