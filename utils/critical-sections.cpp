// Critical sections over a recursive POSIX mutex.
#include "critical-sections.h"

#include <errno.h>

#include "orvaeg/orvaeg.h"

// Maps the Win32 critical-section calls onto a pthread mutex. InitializeCriticalSection has to run
// before any other call uses the mutex, and DeleteCriticalSection only once nobody holds or wants
// it. Enter and leave pass their result to CS_CHECK, which warns with the error code and then
// asserts, while a try that fails simply reports FALSE.
#define CS_CHECK(ret, what) \
	do { \
		if ((ret) != 0) \
			orvaeg_warning ("Bad call to %s result %d", what, ret); \
		orvaeg_assert (ret == 0); \
	} while (0)

extern "C" void
InitializeCriticalSection (WapiCriticalSection *section)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	int ret = pthread_mutex_init (&section->mutex, &attr);
	// The attributes matter only while the mutex is being made; destroying them leaves the mutex
	// as it is.
	pthread_mutexattr_destroy (&attr);
	orvaeg_assert (ret == 0);
}

extern "C" int
InitializeCriticalSectionAndSpinCount (WapiCriticalSection *section, uint32_t spin_count)
{
	(void) spin_count; // spinning buys nothing over the mutex here
	InitializeCriticalSection (section);
	return TRUE;
}

extern "C" void
DeleteCriticalSection (WapiCriticalSection *section)
{
	int ret = pthread_mutex_destroy (&section->mutex);
	if (ret != 0)
		orvaeg_error ("Failed to destroy mutex %p error code %d errno %d", (void *) &section->mutex, ret, errno);
}

extern "C" uint32_t
SetCriticalSectionSpinCount (WapiCriticalSection *section, uint32_t spin_count)
{
	(void) section;
	(void) spin_count;
	// No spin count is stored, so the previous one is reported as 0.
	return 0;
}

extern "C" int
TryEnterCriticalSection (WapiCriticalSection *section)
{
	// The owner succeeds again because the mutex is recursive, and each TRUE needs its own leave.
	return pthread_mutex_trylock (&section->mutex) == 0 ? TRUE : FALSE;
}

extern "C" void
EnterCriticalSection (WapiCriticalSection *section)
{
	int ret = pthread_mutex_lock (&section->mutex);
	CS_CHECK (ret, "orva_mutex_lock");
}

extern "C" void
LeaveCriticalSection (WapiCriticalSection *section)
{
	int ret = pthread_mutex_unlock (&section->mutex);
	CS_CHECK (ret, "orva_mutex_unlock");
}
