/*
 * thread-request-icalls.cpp: the Thread internal calls that make requests of threads. They reach
 * the thread layer through weak references, so that the internal-call table does not pull the
 * whole thread layer into programs that link the object model with doubles of their own; there
 * a request does nothing.
 */
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/exception.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/icalls/icall-internals.h"

#pragma weak orva_thread_request_abort
#pragma weak orva_thread_request_reset_abort
#pragma weak orva_thread_abort_exception_state
#pragma weak orva_thread_request_interrupt
#pragma weak orva_thread_suspend
#pragma weak orva_thread_resume
#pragma weak orva_get_exception_thread_state
#pragma weak orva_raise_exception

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
