/* The process's performance-counter block: the counters the collector interface and the
 * domains write. The
 * block is created at runtime start and never freed; until then the pointer is NULL and
 * every writer skips it. */
#ifndef ORVA_METADATA_ORVA_PERFCOUNTERS_H
#define ORVA_METADATA_ORVA_PERFCOUNTERS_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef struct {
	guint32 gc_collections0;    /* "# Gen 0 Collections" */
	guint32 gc_gen0size;        /* "Gen 0 heap size" */
	guint32 gc_induced;         /* "# Induced GC" */
	guint32 gc_total_bytes;     /* "# Bytes in all Heaps" */
	guint32 gc_committed_bytes; /* "# Total committed Bytes" */
	guint32 gc_reserved_bytes;  /* "# Total reserved Bytes" */
	guint32 gc_num_handles;     /* "# GC Handles" */
	guint32 loader_bytes;       /* memory of the domains' pools */
	guint32 loader_appdomains;  /* current application domains */
	guint32 loader_total_appdomains;
} OrvaPerfCounters;

extern OrvaPerfCounters *orva_perfcounters;

ORVAEG_END_DECLS

#endif
