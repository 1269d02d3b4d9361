/* Test-only access to the page behind the performance counters (orva-perfcounters.cpp). */
#ifndef ORVA_METADATA_ORVA_PERFCOUNTERS_INTERNALS_H
#define ORVA_METADATA_ORVA_PERFCOUNTERS_INTERNALS_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

/* Fixed offsets of the page: the header fields the counters own, the block and the items. */
enum {
	ORVA_PERF_PAGE_DATA_END = 16, /* 32-bit end of the counter data */
	ORVA_PERF_PAGE_BLOCK_START = 20, /* 16-bit */
	ORVA_PERF_PAGE_BLOCK_SIZE = 22, /* 16-bit */
	ORVA_PERF_PAGE_ITEMS_START = 24, /* 16-bit */
	ORVA_PERF_BLOCK_OFFSET = 28,
	ORVA_PERF_ITEMS_OFFSET = 296,
	ORVA_PERF_PAGE_END = 4096,
};

/* This process's page (or a test's), NULL until the runtime start sets it up. */
extern guint8 *orva_perfcounters_page;

/* perfctr_mutex; a failing lock or unlock is fatal. */
void orva_perfcounters_lock (void);
void orva_perfcounters_unlock (void);

/* Makes page (ORVA_PERF_PAGE_END bytes, zeroed behind the header) the counters' page: writes
 * its header fields and points the counter block into it. NULL goes back to this process's
 * shared page. For tests that need a page of their own. */
void orva_perfcounters_set_page (gpointer page);

ORVAEG_END_DECLS

#endif
