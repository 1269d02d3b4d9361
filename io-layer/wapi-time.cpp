// File times, the counter and tick calls, and the impersonation calls (which never change
// the process's identity).
#include <time.h>
#include <unistd.h>

#include "utils/orva-proclib.h"
#include "wapi.h"

// 1970-01-01 in 100-nanosecond units since 1601-01-01.
#define TICKS_PER_SECOND 10000000LL
// 11644473600 seconds lie between the two dates; times 10000000 this gives the constant.
#define EPOCH_ADJUST 116444736000000000LL

extern "C" void
_wapi_guint64_to_filetime (guint64 ticks, WapiFileTime *filetime)
{
	filetime->dwLowDateTime = (guint32) (ticks & 0xFFFFFFFFu);
	filetime->dwHighDateTime = (guint32) (ticks >> 32);
}

extern "C" void
_wapi_time_t_to_filetime (time_t timeval, WapiFileTime *filetime)
{
	// Widening before the multiplication keeps a 32-bit time_t from overflowing.
	gint64 ticks = (gint64) timeval * TICKS_PER_SECOND + EPOCH_ADJUST;
	_wapi_guint64_to_filetime ((guint64) ticks, filetime);
}

extern "C" void
_wapi_timeval_to_filetime (struct timeval *tv, WapiFileTime *filetime)
{
	// A microsecond is 10 ticks: 1 second and 500000 microseconds add 15000000 to the epoch.
	gint64 ticks = (gint64) tv->tv_sec * TICKS_PER_SECOND + (gint64) tv->tv_usec * 10 + EPOCH_ADJUST;
	_wapi_guint64_to_filetime ((guint64) ticks, filetime);
}

extern "C" gboolean
QueryPerformanceCounter (gint64 *count)
{
	(void) count;
	// The count is left unwritten, so callers must test the result.
	return FALSE;
}

extern "C" gboolean
QueryPerformanceFrequency (gint64 *freq)
{
	(void) freq;
	return FALSE;
}

extern "C" guint32
GetTickCount (void)
{
	// The cast keeps the low 32 bits, so the value wraps.
	return (guint32) orva_msec_ticks ();
}

extern "C" gboolean
ImpersonateLoggedOnUser (gpointer handle)
{
	// Succeeds only when the number carried in the handle is already the effective user id.
	return (uid_t) GPOINTER_TO_UINT (handle) == geteuid ();
}

extern "C" gboolean
RevertToSelf (void)
{
	return TRUE;
}
