// Thread handles: signalled when their thread ends, listing the mutexes it owns, and carrying
// the interruption marker that wakes the thread out of alertable waits and sleeps.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include "wapi-sync-private.h"

WapiHandleOps _wapi_thread_ops = { NULL, NULL, NULL, NULL, NULL, NULL };

static OrvaOnce thread_ops_once = ORVA_ONCE_INIT;

// The calling thread's handle, from its creation to its exit. A thread always makes its own
// handle, so this is the value its registry record holds; keeping it here also gives a thread
// without a record a defined state: no handle, nothing pending, no owned-mutex list.
static __thread WapiHandle current_thread_handle;

static void
thread_ops_init (void)
{
	_wapi_handle_register_capabilities (WAPI_HANDLE_THREAD, WAPI_HANDLE_CAP_WAIT);
}

extern "C" void
_wapi_thread_cleanup (void)
{
}

static struct _WapiHandle_thread *
lookup_thread (WapiHandle handle)
{
	gpointer data = NULL;
	gboolean ok = _wapi_lookup_handle (handle, WAPI_HANDLE_THREAD, &data);
	orvaeg_assert (ok);
	return (struct _WapiHandle_thread *) data;
}

// The calling thread's data, or NULL for a thread that has no handle (it was never registered,
// so nothing can interrupt it and nothing abandons its mutexes).
static struct _WapiHandle_thread *
current_thread_data (void)
{
	WapiHandle handle = current_thread_handle;
	return handle ? lookup_thread (handle) : NULL;
}

extern "C" WapiHandle
wapi_create_thread_handle (void)
{
	orva_once (&thread_ops_once, thread_ops_init);

	struct _WapiHandle_thread thread_handle;
	memset (&thread_handle, 0, sizeof (thread_handle));
	thread_handle.owned_mutexes = orvaeg_g_ptr_array_new ();

	WapiHandle handle = _wapi_handle_new (WAPI_HANDLE_THREAD, &thread_handle);
	if (handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating thread handle", "wapi_create_thread_handle");
		orvaeg_g_ptr_array_free (thread_handle.owned_mutexes, TRUE);
		SetLastError (ERROR_GEN_FAILURE);
		return NULL;
	}
	struct _WapiHandle_thread *thread = lookup_thread (handle);
	thread->id = pthread_self ();

	// One reference for the thread's own exit, one for the caller.
	_wapi_handle_ref (handle);
	current_thread_handle = handle;
	return handle;
}

extern "C" void
wapi_ref_thread_handle (WapiHandle handle)
{
	_wapi_handle_ref (handle);
}

extern "C" WapiHandle
wapi_get_current_thread_handle (void)
{
	return current_thread_handle;
}

extern "C" gsize
GetCurrentThreadId (void)
{
	return (gsize) pthread_self ();
}

extern "C" void
wapi_thread_handle_set_exited (WapiHandle handle, guint32 exitstatus)
{
	(void) exitstatus;
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx) || _wapi_handle_type (handle) != WAPI_HANDLE_THREAD ||
	        _wapi_handle_signalled_state (handle))
		return;

	pid_t pid = _wapi_getpid ();
	struct _WapiHandle_thread *thread = lookup_thread (handle);
	// The owner recorded in each mutex is the thread the handle belongs to.
	pthread_t tid = thread->id;

	OrvaegPtrArray *owned = thread->owned_mutexes;
	thread->owned_mutexes = NULL;
	if (owned) {
		for (guint i = 0; i < owned->len; i++) {
			WapiHandle mutex = orvaeg_g_ptr_array_index (owned, i);
			_wapi_mutex_abandon (mutex, pid, tid);
			_wapi_handle_unref (mutex);
		}
		orvaeg_g_ptr_array_free (owned, TRUE);
	}

	_wapi_handle_lock_record (handle);
	_wapi_handle_set_signal_state (handle, TRUE, TRUE);
	_wapi_handle_unlock_record (handle);

	if (current_thread_handle == handle)
		current_thread_handle = NULL;
	// The thread's own reference.
	_wapi_handle_unref (handle);
}

extern "C" void
_wapi_thread_own_mutex (WapiHandle mutex)
{
	struct _WapiHandle_thread *thread = current_thread_data ();
	if (!thread || !thread->owned_mutexes)
		return;
	_wapi_handle_ref (mutex);
	orvaeg_g_ptr_array_add (thread->owned_mutexes, mutex);
}

extern "C" void
_wapi_thread_disown_mutex (WapiHandle mutex)
{
	struct _WapiHandle_thread *thread = current_thread_data ();
	if (!thread || !thread->owned_mutexes)
		return;
	// Only an acquisition recorded in the list carries a reference to drop.
	if (orvaeg_g_ptr_array_remove (thread->owned_mutexes, mutex))
		_wapi_handle_unref (mutex);
}

/* Interruption. */

extern "C" gboolean
_wapi_thread_apc_pending (WapiHandle handle)
{
	gpointer data = NULL;
	if (!_wapi_lookup_handle (handle, WAPI_HANDLE_THREAD, &data))
		return FALSE;
	return ((struct _WapiHandle_thread *) data)->wait_handle == INTERRUPTION_REQUESTED_HANDLE;
}

extern "C" gboolean
_wapi_thread_cur_apc_pending (void)
{
	WapiHandle handle = current_thread_handle;
	return handle ? _wapi_thread_apc_pending (handle) : FALSE;
}

static void
wake_waiter (WapiHandle wait_handle)
{
	// Taking the handle's mutex first means the sleeper is either not yet waiting (and will
	// see the marker) or is woken by the broadcast.
	WapiHandleRecord *rec = _wapi_handle_record (_WAPI_HANDLE_INDEX (wait_handle));
	int thr_ret = pthread_mutex_lock (&rec->signal_mutex);
	_WAPI_CHECK (thr_ret);
	thr_ret = pthread_cond_broadcast (&rec->signal_cond);
	_WAPI_CHECK (thr_ret);
	thr_ret = pthread_mutex_unlock (&rec->signal_mutex);
	_WAPI_CHECK (thr_ret);
	// The registration's reference.
	_wapi_handle_unref (wait_handle);
}

// Sets the marker; answers the handle the thread was sleeping on, or 0.
static WapiHandle
request_interruption (struct _WapiHandle_thread *thread)
{
	for (;;) {
		WapiHandle prev = thread->wait_handle;
		if (prev == INTERRUPTION_REQUESTED_HANDLE)
			return NULL;
		if (__sync_bool_compare_and_swap (&thread->wait_handle, prev, INTERRUPTION_REQUESTED_HANDLE))
			return prev;
	}
}

extern "C" void
wapi_interrupt_thread (WapiHandle thread_handle)
{
	WapiHandle wait_handle = request_interruption (lookup_thread (thread_handle));
	if (wait_handle)
		wake_waiter (wait_handle);
}

extern "C" WapiHandle
wapi_prepare_interrupt_thread (WapiHandle thread_handle)
{
	return request_interruption (lookup_thread (thread_handle));
}

extern "C" void
wapi_finish_interrupt_thread (WapiHandle wait_handle)
{
	if (wait_handle)
		wake_waiter (wait_handle);
}

extern "C" void
wapi_self_interrupt (void)
{
	struct _WapiHandle_thread *thread = current_thread_data ();
	if (!thread)
		return;
	WapiHandle wait_handle = request_interruption (thread);
	if (wait_handle)
		_wapi_handle_unref (wait_handle);
}

extern "C" void
wapi_clear_interruption (void)
{
	struct _WapiHandle_thread *thread = current_thread_data ();
	if (!thread)
		return;
	__sync_bool_compare_and_swap (&thread->wait_handle, INTERRUPTION_REQUESTED_HANDLE, (WapiHandle) NULL);
}

extern "C" gboolean
wapi_thread_set_wait_handle (WapiHandle handle)
{
	struct _WapiHandle_thread *thread = current_thread_data ();
	if (!thread)
		return TRUE;
	// The reference is in place before an interrupter can see the handle and drop it.
	_wapi_handle_ref (handle);
	WapiHandle prev_handle = __sync_val_compare_and_swap (&thread->wait_handle, (WapiHandle) NULL, handle);
	if (prev_handle == NULL)
		return TRUE;
	_wapi_handle_unref (handle);
	orvaeg_assert (prev_handle == INTERRUPTION_REQUESTED_HANDLE);
	return FALSE;
}

extern "C" void
wapi_thread_clear_wait_handle (WapiHandle handle)
{
	struct _WapiHandle_thread *thread = current_thread_data ();
	if (!thread)
		return;
	WapiHandle prev_handle = __sync_val_compare_and_swap (&thread->wait_handle, handle, (WapiHandle) NULL);
	if (prev_handle == handle) {
		_wapi_handle_unref (handle);
		return;
	}
	// Otherwise the interrupter has taken the registration and dropped its reference.
	orvaeg_assert (prev_handle == INTERRUPTION_REQUESTED_HANDLE || prev_handle == NULL);
}

extern "C" char *
wapi_current_thread_desc (void)
{
	WapiHandle thread_handle = current_thread_handle;
	struct _WapiHandle_thread *thread = thread_handle ? lookup_thread (thread_handle) : NULL;
	OrvaegString *text = orvaeg_g_string_new (0);

	orvaeg_g_string_append_printf (text, "thread handle %p state : ", thread_handle);
	WapiHandle wait_handle = thread ? thread->wait_handle : NULL;
	if (wait_handle == INTERRUPTION_REQUESTED_HANDLE) {
		orvaeg_g_string_append_printf (text, "interrupted state");
	} else if (wait_handle == NULL) {
		orvaeg_g_string_append_printf (text, "not waiting");
	} else {
		WapiHandleType type = _wapi_handle_type (wait_handle);
		orvaeg_g_string_append_printf (text, "waiting on %p : %s ", wait_handle,
		        _wapi_handle_typename [type < WAPI_HANDLE_COUNT ? type : WAPI_HANDLE_UNUSED]);
	}
	orvaeg_g_string_append (text, " owns (");
	if (thread && thread->owned_mutexes) {
		for (guint i = 0; i < thread->owned_mutexes->len; i++)
			orvaeg_g_string_append_printf (text, i == 0 ? "%p" : ", %p",
			        orvaeg_g_ptr_array_index (thread->owned_mutexes, i));
	}
	orvaeg_g_string_append (text, ")");
	return orvaeg_g_string_free (text, FALSE);
}

/* Sleep. */

// An alertable sleep wakes at least this often to look for an interruption: the interrupter's
// signal can land between the check and the start of nanosleep, and is then lost.
#define ALERTABLE_SLEEP_SLICE_MS 100

extern "C" guint32
SleepEx (guint32 ms, gboolean alertable)
{
	if (alertable && _wapi_thread_cur_apc_pending ())
		return WAIT_IO_COMPLETION;
	if (ms == 0) {
		sched_yield ();
		return 0;
	}
	if (!alertable) {
		struct timespec req, rem;
		req.tv_sec = ms / 1000;
		req.tv_nsec = (ms % 1000) * 1000000;
		while (nanosleep (&req, &rem) == -1)
			req = rem;
		return 0;
	}
	struct timespec now;
	clock_gettime (CLOCK_MONOTONIC, &now);
	guint64 deadline = (guint64) now.tv_sec * 1000 + now.tv_nsec / 1000000 + ms;
	for (;;) {
		guint32 slice = ALERTABLE_SLEEP_SLICE_MS;
		if (ms != INFINITE) {
			clock_gettime (CLOCK_MONOTONIC, &now);
			guint64 at = (guint64) now.tv_sec * 1000 + now.tv_nsec / 1000000;
			if (at >= deadline)
				return 0;
			if (deadline - at < slice)
				slice = (guint32) (deadline - at);
		}
		struct timespec req;
		req.tv_sec = slice / 1000;
		req.tv_nsec = (slice % 1000) * 1000000;
		nanosleep (&req, NULL);
		if (_wapi_thread_cur_apc_pending ())
			return WAIT_IO_COMPLETION;
	}
}

extern "C" void
Sleep (guint32 ms)
{
	SleepEx (ms, FALSE);
}
