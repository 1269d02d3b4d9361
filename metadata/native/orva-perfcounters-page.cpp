/*
 * orva-perfcounters-page.cpp: the performance counters' page and lock. The runtime start only
 * needs this part: it fills the page's header fields and points the counter block into the page,
 * without pulling in the counters' internal calls.
 */
#include <pthread.h>

#include "metadata/native/orva-perfcounters-internals.h"
#include "metadata/native/orva-perfcounters.h"
#include "utils/orva-mmap.h"

guint8 *orva_perfcounters_page;

/* perfctr_mutex: a leaf lock over the item area and the map of other processes' pages. */
static pthread_mutex_t perfctr_mutex = PTHREAD_MUTEX_INITIALIZER;

void
orva_perfcounters_lock (void)
{
	int ret = pthread_mutex_lock (&perfctr_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

void
orva_perfcounters_unlock (void)
{
	int ret = pthread_mutex_unlock (&perfctr_mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static void
write_page_header (guint8 *page)
{
	*(guint32 *) (page + ORVA_PERF_PAGE_DATA_END) = ORVA_PERF_PAGE_END;
	*(guint16 *) (page + ORVA_PERF_PAGE_BLOCK_START) = ORVA_PERF_BLOCK_OFFSET;
	*(guint16 *) (page + ORVA_PERF_PAGE_BLOCK_SIZE) = sizeof (OrvaPerfCounters);
	*(guint16 *) (page + ORVA_PERF_PAGE_ITEMS_START) = ORVA_PERF_ITEMS_OFFSET;
}

static void
use_page (guint8 *page)
{
	write_page_header (page);
	orva_perfcounters_page = page;
	orva_perfcounters = (OrvaPerfCounters *) (page + ORVA_PERF_BLOCK_OFFSET);
}

extern "C" void
orva_perfcounters_init (void)
{
	orva_perfcounters_lock ();
	if (!orva_perfcounters_page)
		use_page ((guint8 *) orva_shared_area ());
	orva_perfcounters_unlock ();
}

extern "C" void
orva_perfcounters_set_page (gpointer page)
{
	orva_perfcounters_lock ();
	use_page (page ? (guint8 *) page : (guint8 *) orva_shared_area ());
	orva_perfcounters_unlock ();
}
