/*
 * monitor-waithandles.cpp: the internal calls of WaitHandle, Mutex, Semaphore and the event
 * classes over the Win32 layer's handles. Every blocking wait is alertable: an interruption
 * breaks it, is executed, and the wait goes on for whatever time is left.
 */
#include <string.h>

#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/wait-handles.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/icalls/icall-internals.h"


/* The thread layer's state and interruption services, referenced weakly as in monitor.cpp. */
#pragma weak orva_thread_internal_current
#pragma weak orva_thread_set_state
#pragma weak orva_thread_clr_state
#pragma weak orva_thread_interruption_requested
#pragma weak orva_thread_current_check_pending_interrupt
#pragma weak orva_thread_interruption_checkpoint

enum { THREAD_WAIT_SLEEP_JOIN = 32 };

// Marks the current thread as waiting, or takes the mark away. The thread services are weak
// symbols whose address is null when nothing defines them, so each is tested before its call;
// without them, or without a current thread record, this does nothing.
static void
set_wait_sleep_join (gboolean on)
{
	OrvaInternalThread *thread = orva_thread_internal_current ? orva_thread_internal_current () : NULL;
	if (!thread)
		return;
	if (on && orva_thread_set_state)
		orva_thread_set_state (thread, THREAD_WAIT_SLEEP_JOIN);
	else if (!on && orva_thread_clr_state)
		orva_thread_clr_state (thread, THREAD_WAIT_SLEEP_JOIN);
}

// Called on entry to the waits that use wait_loop, so that an interrupt already requested is
// handled before the thread blocks.
static void
deliver_pending_interrupt (void)
{
	if (orva_thread_current_check_pending_interrupt)
		orva_thread_current_check_pending_interrupt ();
}

/* After a broken wait: executes the pending interruption, raising what it raises. A marker that
 * no request stands behind is cleared, so that the next wait blocks instead of spinning. */
static void
execute_interruption (void)
{
	// An exception leaves through the raise, so the code below runs only when the checkpoint
	// returned none.
	OrvaException *exc = orva_thread_interruption_checkpoint ? orva_thread_interruption_checkpoint () : NULL;
	if (exc)
		orva_raise_exception (exc);
	if (!(orva_thread_interruption_requested && orva_thread_interruption_requested ()))
		wapi_clear_interruption ();
}

// The common shape of the three waits below, which lets wait_loop drive any of them.
typedef guint32 (*WaitFunc) (WapiHandle *handles, guint32 count, guint32 ms);

// The count is ignored, as only the first handle is waited for. The final TRUE makes the wait
// alertable: an interruption ends it with WAIT_IO_COMPLETION, the value wait_loop looks for.
static guint32
wait_one (WapiHandle *handles, guint32, guint32 ms)
{
	return WaitForSingleObjectEx (handles [0], ms, TRUE);
}

static guint32
wait_any (WapiHandle *handles, guint32 count, guint32 ms)
{
	return WaitForMultipleObjectsEx (count, handles, FALSE, ms, TRUE);
}

static guint32
wait_all (WapiHandle *handles, guint32 count, guint32 ms)
{
	return WaitForMultipleObjectsEx (count, handles, TRUE, ms, TRUE);
}

/* Waits with the whole time-out however often the wait is broken. */
static guint32
wait_loop (WaitFunc wait, WapiHandle *handles, guint32 count, gint32 ms)
{
	// The start is taken once, so the remaining time is always measured against the full time-out
	// and repeated interruptions cannot stretch it. An infinite wait (-1) needs no clock; its cast
	// to unsigned gives the all-ones value that Win32 takes as INFINITE.
	gint64 start = ms == -1 ? 0 : orva_100ns_ticks ();
	guint32 timeout = (guint32) ms;
	guint32 ret;
	set_wait_sleep_join (TRUE);
	for (;;) {
		ret = wait (handles, count, timeout);
		// Any other result is final, be it a signal, an abandoned mutex, a time-out or a failure.
		if (ret != WAIT_IO_COMPLETION)
			break;
		execute_interruption ();
		if (ms == -1)
			continue;
		// Ticks are 100 ns, so 10000 make a millisecond. If a 1000 ms wait is broken after 3000000
		// ticks, 300 ms have elapsed and the next round waits 700.
		gint64 elapsed = (orva_100ns_ticks () - start) / 10000;
		// Must come before the subtraction below: a negative remainder cast to unsigned would
		// become a very long wait.
		if (elapsed >= ms) {
			ret = WAIT_TIMEOUT;
			break;
		}
		timeout = (guint32) (ms - elapsed);
	}
	set_wait_sleep_join (FALSE);
	return ret;
}

extern "C" OrvaBoolean
ves_icall_System_Threading_WaitHandle_WaitOne_internal (OrvaObject *, WapiHandle handle, gint32 ms, OrvaBoolean)
{
	deliver_pending_interrupt ();
	guint32 ret = wait_loop (wait_one, &handle, 1, ms);
	// An abandoned mutex counts as acquired, since only failure and time-out give false.
	return ret != WAIT_FAILED && ret != WAIT_TIMEOUT;
}

extern "C" gint32
ves_icall_System_Threading_WaitHandle_WaitAny_internal (OrvaArray *handles, gint32 ms, OrvaBoolean)
{
	deliver_pending_interrupt ();
	guint32 count = (guint32) handles->max_length;
	// The handles go into a fixed array on the stack, so a larger count has to be refused before
	// the copy.
	if (count > MAXIMUM_WAIT_OBJECTS)
		return (gint32) WAIT_FAILED;
	WapiHandle os [MAXIMUM_WAIT_OBJECTS];
	OrvaObject **objs = (OrvaObject **) handles->vector;
	for (guint32 i = 0; i < count; i++)
		os [i] = orva_wait_handle_get_handle (objs [i]);
	guint32 ret = wait_loop (wait_any, os, count, ms);
	// Turns the status into an array index: WAIT_OBJECT_0 + 2 returns 2.
	if (ret < WAIT_OBJECT_0 + count)
		return (gint32) (ret - WAIT_OBJECT_0);
	// An abandoned mutex also returns its plain index, so the caller cannot tell it from a normal
	// signal.
	if (ret >= WAIT_ABANDONED_0 && ret < WAIT_ABANDONED_0 + count)
		return (gint32) (ret - WAIT_ABANDONED_0);
	// Time-out and failure pass through as raw status codes, which the caller must tell apart from
	// indices.
	return (gint32) ret;
}

extern "C" OrvaBoolean
ves_icall_System_Threading_WaitHandle_WaitAll_internal (OrvaArray *handles, gint32 ms, OrvaBoolean)
{
	deliver_pending_interrupt ();
	guint32 count = (guint32) handles->max_length;
	// Allocated on the heap because the count is not limited here; an empty array still gets one
	// slot, so the allocation is never of size zero.
	WapiHandle *os = (WapiHandle *) orvaeg_malloc0 (sizeof (WapiHandle) * (count ? count : 1));
	OrvaObject **objs = (OrvaObject **) handles->vector;
	for (guint32 i = 0; i < count; i++)
		os [i] = orva_wait_handle_get_handle (objs [i]);
	guint32 ret = wait_loop (wait_all, os, count, ms);
	orvaeg_g_free (os);
	return ret != WAIT_FAILED && ret != WAIT_TIMEOUT;
}

extern "C" OrvaBoolean
ves_icall_System_Threading_WaitHandle_SignalAndWait_Internal (WapiHandle to_signal, WapiHandle to_wait, gint32 ms,
        OrvaBoolean)
{
	// The waiting state covers the signal as well as the wait, because both happen inside one
	// call.
	set_wait_sleep_join (TRUE);
	guint32 ret = SignalObjectAndWait (to_signal, to_wait, (guint32) ms, TRUE);
	set_wait_sleep_join (FALSE);
	return ret != WAIT_TIMEOUT && ret != WAIT_IO_COMPLETION && ret != WAIT_FAILED;
}

// A null name asks the Win32 layer for an unnamed object.
static const gunichar2 *
name_chars (OrvaString *name)
{
	return name ? name->chars : NULL;
}

extern "C" WapiHandle
ves_icall_System_Threading_Mutex_CreateMutex_internal (OrvaBoolean owned, OrvaString *name, OrvaBoolean *created)
{
	// Cleared first so that an ERROR_ALREADY_EXISTS left by an earlier call is not taken for this
	// one's. With a name, that error means an existing mutex was opened and created becomes false;
	// without a name, created is always true.
	SetLastError (ERROR_SUCCESS);
	WapiHandle h = CreateMutex (NULL, owned, name_chars (name));
	*created = !(name && GetLastError () == ERROR_ALREADY_EXISTS);
	return h;
}

extern "C" OrvaBoolean
ves_icall_System_Threading_Mutex_ReleaseMutex_internal (WapiHandle handle)
{
	return ReleaseMutex (handle);
}

extern "C" WapiHandle
ves_icall_System_Threading_Mutex_OpenMutex_internal (OrvaString *name, gint32 rights, gint32 *error)
{
	// FALSE asks for a handle that child processes do not inherit. The error is read only when no
	// handle came back, and is 0 otherwise.
	WapiHandle h = OpenMutex ((guint32) rights, FALSE, name_chars (name));
	*error = h ? 0 : (gint32) GetLastError ();
	return h;
}

extern "C" WapiHandle
ves_icall_System_Threading_Semaphore_CreateSemaphore_internal (gint32 initial, gint32 maximum, OrvaString *name,
        OrvaBoolean *created)
{
	// The error is reset for the same reason as in the mutex call: created depends on it.
	SetLastError (ERROR_SUCCESS);
	WapiHandle h = CreateSemaphore (NULL, initial, maximum, name_chars (name));
	*created = !(name && GetLastError () == ERROR_ALREADY_EXISTS);
	return h;
}

extern "C" gint32
ves_icall_System_Threading_Semaphore_ReleaseSemaphore_internal (WapiHandle handle, gint32 count, OrvaBoolean *failed)
{
	// Starts at 0 so that a failed release has a defined result. As 0 is also a valid previous
	// count, the caller must look at failed to tell them apart.
	gint32 prev = 0;
	*failed = !ReleaseSemaphore (handle, count, &prev);
	return prev;
}

extern "C" WapiHandle
ves_icall_System_Threading_Semaphore_OpenSemaphore_internal (OrvaString *name, gint32 rights, gint32 *error)
{
	WapiHandle h = OpenSemaphore ((guint32) rights, FALSE, name_chars (name));
	*error = h ? 0 : (gint32) GetLastError ();
	return h;
}

extern "C" WapiHandle
ves_icall_System_Threading_Events_CreateEvent_internal (OrvaBoolean manual, OrvaBoolean initial, OrvaString *name,
        OrvaBoolean *created)
{
	SetLastError (ERROR_SUCCESS);
	// A manual event stays signalled until it is reset; otherwise a satisfied wait resets it.
	WapiHandle h = OrvaCreateEvent (NULL, manual, initial, name_chars (name));
	*created = !(name && GetLastError () == ERROR_ALREADY_EXISTS);
	return h;
}

extern "C" OrvaBoolean
ves_icall_System_Threading_Events_SetEvent_internal (WapiHandle handle)
{
	return SetEvent (handle);
}

extern "C" OrvaBoolean
ves_icall_System_Threading_Events_ResetEvent_internal (WapiHandle handle)
{
	return ResetEvent (handle);
}

extern "C" void
ves_icall_System_Threading_Events_CloseEvent_internal (WapiHandle handle)
{
	CloseHandle (handle);
}

extern "C" WapiHandle
ves_icall_System_Threading_Events_OpenEvent_internal (OrvaString *name, gint32 rights, gint32 *error)
{
	// Works as the mutex and semaphore open calls do: a null handle comes with the last error, a
	// valid one with 0.
	WapiHandle h = OpenEvent ((guint32) rights, FALSE, name_chars (name));
	*error = h ? 0 : (gint32) GetLastError ();
	return h;
}
