/* The "benchthreads" profiler module: it asks only for thread events and counts them, so that a
 * program run under it measures what the runtime's other event sites cost a profiler that does
 * not want them (bench/suite.py compares it with the same program without a profiler). */
#include <stdint.h>

typedef struct _OrvaProfiler OrvaProfiler;
void orva_profiler_install (OrvaProfiler *prof, void (*shutdown) (OrvaProfiler *));
void orva_profiler_set_events (uint32_t events);
void orva_profiler_install_thread (void (*start) (OrvaProfiler *, uintptr_t), void (*end) (OrvaProfiler *, uintptr_t));

static int started, ended;

static void
thread_start (OrvaProfiler *prof, uintptr_t tid)
{
	(void) prof;
	(void) tid;
	__atomic_add_fetch (&started, 1, __ATOMIC_RELAXED);
}

static void
thread_end (OrvaProfiler *prof, uintptr_t tid)
{
	(void) prof;
	(void) tid;
	__atomic_add_fetch (&ended, 1, __ATOMIC_RELAXED);
}

void
orva_profiler_startup (const char *desc)
{
	(void) desc;
	orva_profiler_install ((OrvaProfiler *) &started, 0);
	orva_profiler_set_events (1u << 9);
	orva_profiler_install_thread (thread_start, thread_end);
}
