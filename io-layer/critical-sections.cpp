// Critical sections over a recursive POSIX mutex.
#include "critical-sections.h"

#include <errno.h>

#include "orvaeg/orvaeg.h"

// Provides critical section calls as thin wrappers around the pthread mutex inside the section,
// which must be initialised before any other use. Failures of init, enter and leave end up here,
// where a nonzero result is reported as an assertion, preceded by a log line if a call name was
// given.
static void
cs_check(int ret, const char *what, int line)
{
    if (ret == 0)
        return;
    if (what)
        orvaeg_g_log(NULL, 16, "Bad call to %s result %d", what, ret);
    orvaeg_assertion_message("* Assertion at %s:%d, condition `%s' not met\n", __FILE__, line, "ret == 0");
}

extern "C" void
InitializeCriticalSection(WapiCriticalSection *section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so the owning thread may enter again; it must leave as many times as it entered.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int ret = pthread_mutex_init(&section->mutex, &attr);
    // The mutex does not depend on the attributes once it is initialised.
    pthread_mutexattr_destroy(&attr);
    cs_check(ret, NULL, __LINE__);
}

extern "C" int
InitializeCriticalSectionAndSpinCount(WapiCriticalSection *section, uint32_t spin_count)
{
    (void)spin_count; // spinning buys nothing over the mutex here
    InitializeCriticalSection(section);
    return TRUE;
}

extern "C" void
DeleteCriticalSection(WapiCriticalSection *section)
{
    int ret = pthread_mutex_destroy(&section->mutex);
    if (ret != 0)
        orvaeg_g_log(NULL, 4, "Failed to destroy mutex %p error code %d errno %d", (void *)&section->mutex, ret,
                     errno);
}

extern "C" uint32_t
SetCriticalSectionSpinCount(WapiCriticalSection *section, uint32_t spin_count)
{
    (void)section;
    (void)spin_count;
    return 0;
}

extern "C" int
TryEnterCriticalSection(WapiCriticalSection *section)
{
    // Any failure, not just a busy mutex, becomes FALSE. The owner gets TRUE again and owes one
    // more leave.
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

extern "C" void
EnterCriticalSection(WapiCriticalSection *section)
{
    cs_check(pthread_mutex_lock(&section->mutex), "orva_mutex_lock", __LINE__);
}

extern "C" void
LeaveCriticalSection(WapiCriticalSection *section)
{
    cs_check(pthread_mutex_unlock(&section->mutex), "orva_mutex_unlock", __LINE__);
}
