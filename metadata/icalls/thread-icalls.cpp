/*
 * thread-icalls.cpp: the internal calls of System.Threading.Thread that create, start, join,
 * name and put threads to sleep, their state bits, the single-handle wait and the events.
 */
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-requests.h"

/* Requests of the thread layer, referenced weakly: programs that link the object model with
 * doubles of their own have no requests to execute. */
#pragma weak orva_thread_current_check_pending_interrupt
#pragma weak orva_thread_execute_interruption


extern "C" {

void
ves_icall_System_Threading_Thread_ConstructInternalThread (OrvaThread *self)
{
	orva_thread_construct_internal (self);
}

gpointer
ves_icall_System_Threading_Thread_Thread_internal (OrvaThread *self, OrvaObject *start)
{
	if (!self->internal_thread)
		orva_thread_construct_internal (self);
	return orva_thread_start_managed (self, start);
}

void
ves_icall_System_Threading_InternalThread_Thread_free_internal (OrvaInternalThread *self, gpointer handle)
{
	if (handle)
		CloseHandle (handle);
	WapiCriticalSection *cs = (WapiCriticalSection *) self->synch_cs;
	if (cs) {
		self->synch_cs = NULL;
		DeleteCriticalSection (cs);
		orvaeg_g_free (cs);
	}
	orvaeg_g_free (self->name);
	self->name = NULL;
}

void
ves_icall_System_Threading_Thread_Sleep_internal (gint32 ms)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (orva_thread_current_check_pending_interrupt)
		orva_thread_current_check_pending_interrupt ();
	for (;;) {
		orva_thread_set_state (thread, ThreadState_WaitSleepJoin);
		guint32 res = SleepEx ((guint32) ms, TRUE);
		orva_thread_clr_state (thread, ThreadState_WaitSleepJoin);
		if (res != WAIT_IO_COMPLETION)
			return;
		/* Broken by a request: its exception ends the sleep; without one a finite sleep ends
		 * and an infinite one sleeps again. */
		OrvaException *exc = orva_thread_execute_interruption ? orva_thread_execute_interruption (thread) : NULL;
		if (exc)
			orva_raise_exception (exc);
		if (ms != -1)
			return;
	}
}

OrvaBoolean
ves_icall_System_Threading_Thread_Join_internal (OrvaInternalThread *thread, gint32 ms, gpointer handle)
{
	OrvaInternalThread *current = orva_thread_internal_current ();
	if (orva_thread_current_check_pending_interrupt)
		orva_thread_current_check_pending_interrupt ();
	orva_thread_lock (thread);
	if (thread->state & ThreadState_Unstarted) {
		orva_thread_unlock (thread);
		orva_raise_exception (orva_get_exception_thread_state ("Thread has not been started."));
	}
	orva_thread_unlock (thread);
	/* The class library passes no handle: the record's own is the one to wait for. */
	if (!handle)
		handle = thread->handle;
	orva_thread_set_state (current, ThreadState_WaitSleepJoin);
	guint32 ret = WaitForSingleObjectEx (handle, (guint32) ms, TRUE);
	orva_thread_clr_state (current, ThreadState_WaitSleepJoin);
	return ret == WAIT_OBJECT_0;
}

OrvaString *
ves_icall_System_Threading_Thread_GetName_internal (OrvaInternalThread *thread)
{
	guint32 len = 0;
	gunichar2 *name = orva_thread_get_name (thread, &len);
	if (!name)
		return NULL;
	OrvaString *s = orva_string_new_size (orva_domain_get (), (gint32) len);
	memcpy (s->chars, name, sizeof (gunichar2) * len);
	orvaeg_g_free (name);
	return s;
}

void
ves_icall_System_Threading_Thread_SetName_internal (OrvaInternalThread *thread, OrvaString *name)
{
	orva_thread_set_name_internal (thread, name, TRUE);
}

guint32
ves_icall_System_Threading_Thread_GetState (OrvaInternalThread *thread)
{
	orva_thread_lock (thread);
	guint32 state = thread->state;
	orva_thread_unlock (thread);
	return state;
}

void
ves_icall_System_Threading_Thread_SetState (OrvaInternalThread *thread, guint32 state)
{
	orva_thread_set_state (thread, state);
	/* The shutdown wait counts foreground threads: tell it one left the set. */
	if (state & ThreadState_Background)
		SetEvent (orva_threads_background_change_event ());
}

void
ves_icall_System_Threading_Thread_ClrState (OrvaInternalThread *thread, guint32 state)
{
	orva_thread_clr_state (thread, state);
	if (state & ThreadState_Background)
		SetEvent (orva_threads_background_change_event ());
}

gint32
ves_icall_System_Threading_Thread_GetDomainID (void)
{
	return orva_domain_get_id (orva_domain_get ());
}

OrvaBoolean
ves_icall_System_Threading_Thread_Yield (void)
{
	return orva_thread_info_yield ();
}

void
ves_icall_System_Threading_Thread_SpinWait_nop (void)
{
}

/* WaitHandle.WaitOne and the event calls are with the other wait-handle calls
 * (monitor-waithandles.cpp). */

} // extern "C"
