/* Path portability: finding files named with Windows conventions (backslashes, drive letters,
 * case-insensitive names) on the POSIX file system, as chosen by ORVA_IOMAP. */
#ifndef ORVA_UTILS_IO_PORTABILITY_H
#define ORVA_UTILS_IO_PORTABILITY_H

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

/* Values of __orva_io_portability_helpers. */
#define ORVA_PORTABILITY_NONE 0
#define ORVA_PORTABILITY_UNKNOWN 1 /* not read yet; "> 0" tests treat it as on */
#define ORVA_PORTABILITY_DRIVE 2
#define ORVA_PORTABILITY_CASE 4

extern gint __orva_io_portability_helpers;

/* Reads ORVA_IOMAP once ("drive", "case", "all", colon-separated, any case). */
void orva_portability_helpers_init (void);

/* The real path of a file named with portability rules, or NULL. last_exists is true when
 * the last component must exist (opening, testing), false when it is about to be created. */
gchar *orva_portability_find_file (const gchar *pathname, gboolean last_exists);

ORVAEG_END_DECLS

#endif
