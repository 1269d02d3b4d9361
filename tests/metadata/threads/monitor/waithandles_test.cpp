// The WaitHandle, Mutex, Semaphore and event internal calls: results of waits on several
// handles, abandoned mutexes, time-outs that survive broken waits, and the pass-through of the
// Win32 layer's creation results.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "io-layer/wapi.h"
#include "metadata/runtime/object-internals.h"
#include "utils/thread-registry.h"
#include "tests/metadata/threads/monitor/monitor_support.h"

extern "C" {
// These declarations must be kept in step with the definitions by hand: C linkage carries no
// parameter types, so the linker does not notice a mismatch. The tests pass NULL as the object of
// WaitOne and rely on the handle alone.
OrvaBoolean ves_icall_System_Threading_WaitHandle_WaitOne_internal (OrvaObject *, WapiHandle, gint32, OrvaBoolean);
gint32 ves_icall_System_Threading_WaitHandle_WaitAny_internal (OrvaArray *, gint32, OrvaBoolean);
OrvaBoolean ves_icall_System_Threading_WaitHandle_WaitAll_internal (OrvaArray *, gint32, OrvaBoolean);
OrvaBoolean ves_icall_System_Threading_WaitHandle_SignalAndWait_Internal (WapiHandle, WapiHandle, gint32, OrvaBoolean);
WapiHandle ves_icall_System_Threading_Mutex_CreateMutex_internal (OrvaBoolean, OrvaString *, OrvaBoolean *);
OrvaBoolean ves_icall_System_Threading_Mutex_ReleaseMutex_internal (WapiHandle);
WapiHandle ves_icall_System_Threading_Semaphore_CreateSemaphore_internal (gint32, gint32, OrvaString *, OrvaBoolean *);
gint32 ves_icall_System_Threading_Semaphore_ReleaseSemaphore_internal (WapiHandle, gint32, OrvaBoolean *);
WapiHandle ves_icall_System_Threading_Events_CreateEvent_internal (OrvaBoolean, OrvaBoolean, OrvaString *, OrvaBoolean *);
OrvaBoolean ves_icall_System_Threading_Events_SetEvent_internal (WapiHandle);
OrvaBoolean ves_icall_System_Threading_Events_ResetEvent_internal (WapiHandle);
void ves_icall_System_Threading_Events_CloseEvent_internal (WapiHandle);
}

namespace {

// Signed here because these calls take the time-out as gint32; the bits equal 0xFFFFFFFF.
const gint32 kInfinite = -1;

// A WaitHandle[] as the internal calls read it: objects whose os_handle field holds the handle.
struct HandleArray {
	// Stands in for a managed WaitHandle. The header must come first, so that its address is the
	// object's address, and os_handle must lie where the internal calls look for that field.
	struct Fake {
		OrvaObject header;
		WapiHandle os_handle;
	};
	// Sized once in the constructor and not grown afterwards, since the array in block points into
	// these elements. A copy of HandleArray would still point at the objects of the original.
	std::vector<Fake> objects;
	std::vector<guint8> block;

	explicit HandleArray (const std::vector<WapiHandle> &handles)
	    : objects (handles.size ())
	{
		// One zeroed buffer holds the array header and room for one pointer per handle, so 3
		// handles add 24 bytes on a 64-bit machine.
		block.resize (sizeof (OrvaArray) + handles.size () * sizeof (gpointer));
		OrvaArray *arr = array ();
		arr->max_length = handles.size ();
		for (size_t i = 0; i < handles.size (); i++) {
			objects [i].os_handle = handles [i];
			((OrvaObject **) arr->vector) [i] = &objects [i].header;
		}
	}
	// The result points into block and is valid only while this HandleArray lives.
	OrvaArray *array () { return (OrvaArray *) block.data (); }
};

// A manual event stays signalled until it is reset; an automatic one is consumed by the wait it
// satisfies. The handle belongs to the caller, who must close it.
WapiHandle
new_event (bool manual, bool initial)
{
	OrvaBoolean created = FALSE;
	WapiHandle h = ves_icall_System_Threading_Events_CreateEvent_internal (manual, initial, NULL, &created);
	EXPECT_TRUE (created);
	return h;
}

TEST (WaitHandles, WaitAnyOfMoreThan64HandlesFailsWithoutWaiting)
{
	WapiHandle ev = new_event (true, false);
	// 65 is one above the Win32 limit of 64. The event is never signalled and the time-out is
	// infinite, so a call that really waited would hang rather than fail. WAIT_FAILED reads as -1
	// in a gint32.
	HandleArray many (std::vector<WapiHandle> (65, ev));
	gint64 t0 = now_ms ();
	EXPECT_EQ ((gint32) WAIT_FAILED, ves_icall_System_Threading_WaitHandle_WaitAny_internal (many.array (), kInfinite, FALSE));
	EXPECT_LT (now_ms () - t0, 1000);
	ves_icall_System_Threading_Events_CloseEvent_internal (ev);
}

TEST (WaitHandles, WaitAnyAndAllReportTheRightHandle)
{
	// a and c are manual and b is automatic, which decides what survives each wait below.
	WapiHandle a = new_event (true, false), b = new_event (false, false), c = new_event (true, false);
	HandleArray arr ({ a, b, c });
	EXPECT_EQ ((gint32) WAIT_TIMEOUT, ves_icall_System_Threading_WaitHandle_WaitAny_internal (arr.array (), 0, FALSE));
	ves_icall_System_Threading_Events_SetEvent_internal (c);
	EXPECT_EQ (2, ves_icall_System_Threading_WaitHandle_WaitAny_internal (arr.array (), kInfinite, FALSE));
	ves_icall_System_Threading_Events_SetEvent_internal (b);
	// Now b and c are both signalled, and the lower index wins. The wait consumes b but not c.
	EXPECT_EQ (1, ves_icall_System_Threading_WaitHandle_WaitAny_internal (arr.array (), 0, FALSE));
	// The auto-reset event was consumed by the wait above.
	EXPECT_FALSE (ves_icall_System_Threading_WaitHandle_WaitAll_internal (arr.array (), 50, FALSE));
	// c has stayed signalled since it was first set, so setting a and b completes the set. The
	// earlier WaitAll failed because a and b were not signalled.
	ves_icall_System_Threading_Events_SetEvent_internal (a);
	ves_icall_System_Threading_Events_SetEvent_internal (b);
	EXPECT_TRUE (ves_icall_System_Threading_WaitHandle_WaitAll_internal (arr.array (), kInfinite, FALSE));
	// a is manual and remains signalled after WaitAll; without the reset the next wait would
	// succeed.
	ves_icall_System_Threading_Events_ResetEvent_internal (a);
	EXPECT_FALSE (ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, a, 0, FALSE));
	for (WapiHandle h : { a, b, c })
		ves_icall_System_Threading_Events_CloseEvent_internal (h);
}

TEST (WaitHandles, WaitAnyWokenByAnAbandonedMutexGivesItsIndex)
{
	// Neither event is ever signalled, so only the mutex can end the wait.
	WapiHandle a = new_event (true, false), b = new_event (true, false);
	std::atomic<WapiHandle> mutex{ nullptr };
	{
		AttachedThread owner ([&] {
			// A thread with a handle of its own abandons its mutexes when it ends.
			orva_thread_info_open_handle ();
			OrvaBoolean created = FALSE;
			mutex = ves_icall_System_Threading_Mutex_CreateMutex_internal (TRUE, NULL, &created);
			// Ends without releasing it.
		});
	}
	// The block above has joined the owner, so the mutex is already abandoned here. Win32 reports
	// that as WAIT_ABANDONED_0 plus the index, 0x80 + 2; the internal call must return plain 2.
	HandleArray arr ({ a, b, mutex.load () });
	EXPECT_EQ (2, ves_icall_System_Threading_WaitHandle_WaitAny_internal (arr.array (), 10000, FALSE));
	// This thread owns it now.
	EXPECT_TRUE (ves_icall_System_Threading_Mutex_ReleaseMutex_internal (mutex.load ()));
	// The wait gave this thread a single level and the release above used it up, so a second
	// release is refused.
	EXPECT_FALSE (ves_icall_System_Threading_Mutex_ReleaseMutex_internal (mutex.load ()));
	for (WapiHandle h : { a, b, mutex.load () })
		CloseHandle (h);
}

// A broken wait with nothing to raise goes on waiting for the rest of its time-out.
TEST (WaitHandles, BrokenWaitStillWaitsItsWholeTimeOut)
{
	WapiHandle ev = new_event (true, false);
	std::atomic<WapiHandle> handle{ nullptr };
	std::atomic<bool> waiting{ false };
	std::atomic<int> result{ -1 };
	std::atomic<gint64> waited{ 0 };
	AttachedThread waiter ([&] {
		handle = orva_thread_info_open_handle ();
		// Set after the handle is stored, so the main thread does not pass on an empty handle.
		waiting = true;
		gint64 t0 = now_ms ();
		result = ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, ev, 1000, FALSE);
		waited = now_ms () - t0;
	});
	while (!waiting.load ())
		usleep (1000);
	// Gives the waiter time to get into its wait, so that the interruption falls about 300 ms into
	// the 1000.
	usleep (300 * 1000);
	wapi_interrupt_thread (handle.load ());
	waiter.join ();
	EXPECT_EQ (0, result.load ());
	// A wait that ended at the interruption would show about 300 ms. Going on for the remaining
	// 700 brings it to about 1000, and the result is then 0 for timed out.
	EXPECT_GE (waited.load (), 900);
	EXPECT_LT (waited.load (), 5000);
	ves_icall_System_Threading_Events_CloseEvent_internal (ev);
}

TEST (WaitHandles, SemaphoreCountsAndRefusesToOverflow)
{
	// failed starts TRUE, so the first release has to clear it.
	OrvaBoolean created = FALSE, failed = TRUE;
	WapiHandle sem = ves_icall_System_Threading_Semaphore_CreateSemaphore_internal (1, 2, NULL, &created);
	EXPECT_TRUE (created);
	// Returns the count before the release: 1, which the release raises to the maximum of 2.
	EXPECT_EQ (1, ves_icall_System_Threading_Semaphore_ReleaseSemaphore_internal (sem, 1, &failed));
	EXPECT_FALSE (failed);
	// Would make 3, above the maximum, so it is refused and the count stays at 2. The waits below
	// confirm it: two succeed and the third finds 0.
	ves_icall_System_Threading_Semaphore_ReleaseSemaphore_internal (sem, 1, &failed);
	EXPECT_TRUE (failed);
	EXPECT_TRUE (ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, sem, 0, FALSE));
	EXPECT_TRUE (ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, sem, 0, FALSE));
	EXPECT_FALSE (ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, sem, 0, FALSE));
	CloseHandle (sem);
}

TEST (WaitHandles, SignalAndWaitHandsOver)
{
	// Both events are automatic, so each signal releases one wait and leaves nothing behind.
	WapiHandle ping = new_event (false, false), pong = new_event (false, false);
	std::atomic<bool> answered{ false };
	AttachedThread other ([&] {
		if (ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, ping, 20000, FALSE))
			answered = ves_icall_System_Threading_Events_SetEvent_internal (pong);
	});
	// Signals ping and then waits for pong, which the other thread sets only after ping has
	// reached it. The finite time-outs on both sides turn a lost signal into a failure instead of
	// a hang.
	EXPECT_TRUE (ves_icall_System_Threading_WaitHandle_SignalAndWait_Internal (ping, pong, 20000, FALSE));
	other.join ();
	EXPECT_TRUE (answered.load ());
	ves_icall_System_Threading_Events_CloseEvent_internal (ping);
	ves_icall_System_Threading_Events_CloseEvent_internal (pong);
}

} // namespace
