/*
 * file-io.h: records of the file-system internal calls shared with the class library.
 */
#ifndef ORVA_METADATA_FILE_IO_H
#define ORVA_METADATA_FILE_IO_H

#include <stddef.h>

#include "orvaeg/orvaeg.h"

/* System.IO.OrvaIOStat (corlib/LAYOUTS.md): file times are the layer's 100-ns units since 1601. */
typedef struct {
	gint32 attributes;
	gint64 length;
	gint64 creation_time;
	gint64 last_access_time;
	gint64 last_write_time;
} __attribute__ ((aligned (4))) OrvaIOStat;

static_assert (sizeof (OrvaIOStat) == 36, "System.IO.OrvaIOStat is 36 bytes");
static_assert (offsetof (OrvaIOStat, length) == 4 && offsetof (OrvaIOStat, last_write_time) == 28,
        "System.IO.OrvaIOStat fields");

extern "C" {
gint64 orva_filesize_from_path (struct _OrvaString *string);
gint64 orva_filesize_from_fd (int fd);
}

#endif
