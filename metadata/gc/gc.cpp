/*
 * gc.cpp: collector start-up on the runtime's side, finalizer notification, out of memory and
 * the number rule of the collector options. GC handles know domains: runtime/gc-handles.cpp.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include "metadata/types/class-internals.h"
#include "gc-services.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/native/orva-perfcounters.h"
#include "metadata/debug-profiler/profiler.h"
#include "utils/orva-counters.h"
#include "metadata/loader/attributes.h"
#include "metadata/threads/reference-queue.h"

OrvaSemaphore finalizer_sem;

static gboolean gc_disabled;
/* Guards the finalizer thread's domain requests and deferred pool-thread records. */
WapiCriticalSection finalizer_mutex;

extern "C" gboolean
ves_icall_Orva_Runtime_SetGCAllowSynchronousMajor (gboolean flag)
{
	return orva_gc_set_allow_synchronous_major (flag);
}

/* ---- start, notification, out of memory ---- */

extern "C" void
orva_gc_init (void)
{
	InitializeCriticalSection (&finalizer_mutex);

	orva_counters_register ("Minor GC collections", ORVA_COUNTER_GC | ORVA_COUNTER_INT, &gc_stats.minor_gc_count);
	orva_counters_register ("Major GC collections", ORVA_COUNTER_GC | ORVA_COUNTER_INT, &gc_stats.major_gc_count);
	orva_counters_register ("Minor GC time", ORVA_COUNTER_GC | ORVA_COUNTER_TIME_INTERVAL,
	        &gc_stats.minor_gc_time_usecs);
	orva_counters_register ("Major GC time", ORVA_COUNTER_GC | ORVA_COUNTER_TIME_INTERVAL,
	        &gc_stats.major_gc_time_usecs);

	orva_gc_base_init ();

	if (orva_gc_is_disabled ()) {
		gc_disabled = TRUE;
		return;
	}

	orva_sem_init (&finalizer_sem, 0);
	/* The finalizer thread starts once the runtime can run managed code: the runtime start
	 * calls orva_gc_finalizer_thread_start after this. */
}

extern "C" void
orva_gc_finalize_notify (void)
{
	orva_sem_post (&finalizer_sem);
}

static OrvaGCOutOfMemoryHook out_of_memory_hook;

extern "C" void
orva_gc_install_out_of_memory_hook (OrvaGCOutOfMemoryHook hook)
{
	out_of_memory_hook = hook;
}

extern "C" void
orva_gc_out_of_memory (size_t size)
{
	/* The object model raises the current domain's pre-allocated exception; without a domain
	 * that has one, the failure is fatal. */
	if (out_of_memory_hook)
		out_of_memory_hook (size);
	orvaeg_error ("Could not allocate %i bytes", (int) size);
}

extern "C" gboolean
orva_gc_parse_environment_string_extract_number (const char *str, size_t *out)
{
	size_t len = strlen (str);
	if (len == 0)
		return FALSE;

	int shift = 0;
	gboolean is_suffix = FALSE;
	switch (str [len - 1]) {
	case 'k':
	case 'K':
		shift = 10;
		is_suffix = TRUE;
		break;
	case 'm':
	case 'M':
		shift = 20;
		is_suffix = TRUE;
		break;
	case 'g':
	case 'G':
		shift = 30;
		is_suffix = TRUE;
		break;
	default:
		if (str [len - 1] < '0' || str [len - 1] > '9')
			return FALSE;
		break;
	}

	char *endptr;
	errno = 0;
	long val = strtol (str, &endptr, 10);
	if ((errno == ERANGE && (val == LONG_MAX || val == LONG_MIN)) || (errno != 0 && val == 0) || endptr == str)
		return FALSE;

	if (is_suffix) {
		if (*(endptr + 1))
			return FALSE;
		guint32 unshifted = (guint32) val;
		guint32 shifted = unshifted << shift;
		if ((shifted >> shift) != unshifted)
			return FALSE;
		val = (long) shifted;
	}
	*out = (size_t) (guint32) val;
	return TRUE;
}
