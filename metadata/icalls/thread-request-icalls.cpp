/*
 * thread-request-icalls.cpp: the Thread internal calls that make requests of threads. They reach
 * the thread layer through weak references, so that the internal-call table does not pull the
 * whole thread layer into programs that link the object model with doubles of their own; there
 * a request does nothing.
 */
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"

#define THREAD_LAYER extern "C" __attribute__ ((weak))
THREAD_LAYER void orva_thread_request_abort (OrvaInternalThread *thread, OrvaObject *state);
THREAD_LAYER void orva_thread_request_reset_abort (void);
THREAD_LAYER OrvaObject *orva_thread_abort_exception_state (OrvaThread *self);
THREAD_LAYER void orva_thread_request_interrupt (OrvaInternalThread *thread);
THREAD_LAYER gboolean orva_thread_suspend (OrvaInternalThread *thread);
THREAD_LAYER gboolean orva_thread_resume (OrvaInternalThread *thread);
THREAD_LAYER OrvaException *orva_get_exception_thread_state (const char *msg);
THREAD_LAYER void orva_raise_exception (OrvaException *ex);

static void
raise_not_started_or_dead (void)
{
	if (orva_get_exception_thread_state && orva_raise_exception)
		orva_raise_exception (orva_get_exception_thread_state ("Thread has not been started, or is dead."));
}

extern "C" void
ves_icall_System_Threading_Thread_Abort (OrvaInternalThread *thread, OrvaObject *state)
{
	if (orva_thread_request_abort)
		orva_thread_request_abort (thread, state);
}

extern "C" void
ves_icall_System_Threading_Thread_ResetAbort (void)
{
	if (orva_thread_request_reset_abort)
		orva_thread_request_reset_abort ();
}

extern "C" OrvaObject *
ves_icall_System_Threading_Thread_GetAbortExceptionState (OrvaThread *self)
{
	return orva_thread_abort_exception_state ? orva_thread_abort_exception_state (self) : NULL;
}

extern "C" void
ves_icall_System_Threading_Thread_Interrupt_internal (OrvaInternalThread *thread)
{
	if (orva_thread_request_interrupt)
		orva_thread_request_interrupt (thread);
}

extern "C" void
ves_icall_System_Threading_Thread_Suspend (OrvaInternalThread *thread)
{
	if (orva_thread_suspend && !orva_thread_suspend (thread))
		raise_not_started_or_dead ();
}

extern "C" void
ves_icall_System_Threading_Thread_Resume (OrvaThread *self)
{
	if (orva_thread_resume && (!self->internal_thread || !orva_thread_resume (self->internal_thread)))
		raise_not_started_or_dead ();
}
