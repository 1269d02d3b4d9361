// The wait functions: one handle, all or any of up to 64 handles, with time-outs and alerts.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "wapi-handles-private.h"

// Blocks a thread until handles are signalled, time runs out or an interruption arrives, and takes
// the objects it was granted. A single wait locks its handle, tries to take it, then sleeps on
// that handle's condition and tries again. A multiple wait locks all its handles for each test,
// releases them, and sleeps on one global signal handle. A wake-up is only a hint, so ownership is
// decided by a fresh test under the locks. Shared handles get no broadcast and are polled in
// slices of 100 ms.
extern "C" void
_wapi_calc_timeout (struct timespec *deadline, guint32 ms)
{
	struct timespec now;
	// The deadline is absolute on the monotonic clock, so setting the wall clock does not move it.
	// Condition variables waited on with it must use the same clock.
	clock_gettime (CLOCK_MONOTONIC, &now);
	// Both parts are at most 999, so one carry is enough. A wait of 2700 ms at 450 ms past the
	// second gives 1150, which becomes 150 ms with 2 + 1 seconds added.
	guint32 msec = (ms % 1000) + (guint32) (now.tv_nsec / 1000000);
	guint32 carry = 0;
	if (msec >= 1000) {
		carry = 1;
		msec -= 1000;
	}
	deadline->tv_sec = now.tv_sec + ms / 1000 + carry;
	deadline->tv_nsec = (long) msec * 1000000;
}

static gboolean
timespec_before (const struct timespec *a, const struct timespec *b)
{
	return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static gboolean
is_shared_handle (WapiHandle handle)
{
	return _WAPI_SHARED_HANDLE (_wapi_handle_type (handle));
}

/* Owning one handle; the caller holds the handle's lock. */

static gboolean
own_if_owned (WapiHandle handle)
{
	gboolean shared = is_shared_handle (handle);
	// A busy lock counts as not owned, so the thread does not block here while it holds the
	// handle's own lock.
	if (shared && _wapi_shm_sem_trylock (_WAPI_SHARED_SEM_SHARED_HANDLES) == EBUSY)
		return FALSE;
	gboolean ret = FALSE;
	if (_wapi_handle_ops_isowned (handle)) {
		_wapi_handle_ops_own (handle);
		ret = TRUE;
	}
	if (shared)
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return ret;
}

static gboolean
own_if_signalled (WapiHandle handle)
{
	gboolean shared = is_shared_handle (handle);
	if (shared && _wapi_shm_sem_trylock (_WAPI_SHARED_SEM_SHARED_HANDLES) == EBUSY)
		return FALSE;
	gboolean ret = FALSE;
	// Test and take happen under one lock, so two waiters cannot both take the last unit of a
	// semaphore.
	if (_wapi_handle_signalled_state (handle)) {
		_wapi_handle_ops_own (handle);
		ret = TRUE;
	}
	if (shared)
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return ret;
}

/* Sleeping on a handle. */

static void
sleep_ms (guint32 ms)
{
	struct timespec req = { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000 };
	struct timespec rem;
	// A signal handler can cut the sleep short; it resumes with the time left, so the total is
	// kept.
	while (nanosleep (&req, &rem) == -1 && errno == EINTR)
		req = rem;
}

// For a private handle the caller must hold the handle's signal mutex, which the condition wait
// releases while asleep and holds again on return. A result of 0 means test again, not that the
// handle is signalled; ETIMEDOUT means the deadline has passed.
extern "C" int
_wapi_handle_timedwait_signal_handle (WapiHandle handle, struct timespec *deadline, gboolean alertable,
        gboolean poll)
{
	if (is_shared_handle (handle)) {
		// Nobody broadcasts for shared kinds: their waiters poll.
		if (_wapi_handle_signalled_state (handle))
			return 0;
		if (deadline) {
			struct timespec fake;
			_wapi_calc_timeout (&fake, 100);
			// With the deadline less than 100 ms away this is the last turn, so the state is read
			// once more after the sleep before a time-out is reported.
			if (timespec_before (deadline, &fake)) {
				sleep_ms (100);
				return _wapi_handle_signalled_state (handle) ? 0 : ETIMEDOUT;
			}
		}
		sleep_ms (100);
		return 0;
	}

	WapiHandleRecord *rec = _wapi_handle_record (_WAPI_HANDLE_INDEX (handle));
	// Registration fails when an interruption is already pending. Returning 0 without sleeping
	// lets the caller find the marker at once.
	if (alertable && !wapi_thread_set_wait_handle (handle))
		return 0;

	int res;
	if (poll) {
		// Wake up now and then to test the shared kinds of a multiple wait.
		struct timespec fake;
		_wapi_calc_timeout (&fake, 100);
		// With 250 ms left, two slices of 100 ms end with 0 and the third, with about 50 ms left,
		// waits for the real deadline. Only that one can report ETIMEDOUT.
		if (deadline && timespec_before (deadline, &fake)) {
			res = pthread_cond_timedwait (&rec->signal_cond, &rec->signal_mutex, deadline);
		} else {
			res = pthread_cond_timedwait (&rec->signal_cond, &rec->signal_mutex, &fake);
			if (res == ETIMEDOUT)
				res = 0;
		}
	} else if (deadline) {
		res = pthread_cond_timedwait (&rec->signal_cond, &rec->signal_mutex, deadline);
	} else {
		res = pthread_cond_wait (&rec->signal_cond, &rec->signal_mutex);
	}

	// Must follow each successful registration; otherwise a later interruption would wake a handle
	// this thread no longer sleeps on, and the reference would stay behind.
	if (alertable)
		wapi_thread_clear_wait_handle (handle);
	return res;
}

extern "C" int
_wapi_handle_wait_signal_handle (WapiHandle handle, gboolean alertable)
{
	return _wapi_handle_timedwait_signal_handle (handle, NULL, alertable, FALSE);
}

extern "C" int
_wapi_handle_wait_signal (gboolean poll)
{
	// The caller must hold the global signal mutex, as WaitForMultipleObjectsEx does around its
	// own call.
	return _wapi_handle_timedwait_signal_handle (_wapi_global_signal_handle, NULL, TRUE, poll);
}

extern "C" int
_wapi_handle_timedwait_signal (struct timespec *deadline, gboolean poll)
{
	return _wapi_handle_timedwait_signal_handle (_wapi_global_signal_handle, deadline, TRUE, poll);
}

/* One handle. */

static gboolean
current_apc_pending (WapiHandle current)
{
	return current != NULL && _wapi_thread_apc_pending (current);
}

// Steps shared by the single wait and signal-and-wait, entered with the handle locked.
static guint32
wait_locked (WapiHandle handle, WapiHandle current, guint32 timeout, gboolean alertable, gboolean zero_shortcut)
{
	guint32 ret;
	gboolean apc_pending = FALSE;
	struct timespec abstime;

	// Tested before the signal state, because a mutex held by this thread is normally unsignalled
	// and the thread would wait for itself.
	if (_wapi_handle_test_capabilities (handle, WAPI_HANDLE_CAP_OWN) && own_if_owned (handle)) {
		// A mutex already held is taken again.
		ret = WAIT_OBJECT_0;
		goto done;
	}
	// A pending interruption is answered before the signal test, so the object is not taken by a
	// wait that reports WAIT_IO_COMPLETION.
	if (alertable && current_apc_pending (current)) {
		apc_pending = TRUE;
		ret = WAIT_IO_COMPLETION;
		goto done;
	}
	if (own_if_signalled (handle)) {
		ret = WAIT_OBJECT_0;
		goto done;
	}

	ret = WAIT_TIMEOUT;
	// The single wait stops here for a zero time-out. Signal-and-wait passes FALSE and goes
	// through the loop with a deadline that is already due, which gives it further tests.
	if (timeout == 0 && zero_shortcut)
		goto done;
	// Computed once before the loop, so repeated wake-ups do not lengthen the wait.
	if (timeout != INFINITE)
		_wapi_calc_timeout (&abstime, timeout);

	for (;;) {
		_wapi_handle_ops_prewait (handle);
		// Tested again because the prewait step just run may have changed the state.
		if (own_if_signalled (handle)) {
			ret = WAIT_OBJECT_0;
			goto done;
		}
		int waited;
		if (timeout == INFINITE)
			waited = _wapi_handle_wait_signal_handle (handle, alertable);
		else
			waited = _wapi_handle_timedwait_signal_handle (handle, &abstime, alertable, FALSE);
		if (alertable)
			apc_pending = current_apc_pending (current);
		// A nonzero result leaves ret at WAIT_TIMEOUT, and an interruption overrides it at the
		// end. In both cases nothing has been taken.
		if (waited != 0 || apc_pending)
			goto done;
		// Another waiter may have taken the object between the broadcast and this thread getting
		// the lock back; then the loop sleeps again.
		if (own_if_signalled (handle)) {
			ret = WAIT_OBJECT_0;
			goto done;
		}
	}

done:
	// All paths leave through here, so the lock taken by the caller is released exactly once.
	_wapi_handle_unlock_record (handle);
	return apc_pending ? WAIT_IO_COMPLETION : ret;
}

// Negative as a signed 32-bit number: the invalid value and the foreign-process pseudo handles.
static gboolean
negative_handle (WapiHandle handle)
{
	return (gint32) _WAPI_HANDLE_INDEX (handle) < 0;
}

extern "C" guint32
WaitForSingleObjectEx (WapiHandle handle, guint32 timeout, gboolean alertable)
{
	WapiHandle current = wapi_get_current_thread_handle ();
	if (handle == INTERRUPTION_REQUESTED_HANDLE) {
		// A thread that was never registered has no handle of its own to wait on.
		if (current == NULL) {
			SetLastError (ERROR_INVALID_HANDLE);
			return WAIT_FAILED;
		}
		// The interruption marker doubles as the pseudo handle of the calling thread. It must be
		// replaced before the negative-handle check and before any lookup.
		handle = current;
	}
	if (negative_handle (handle)) {
		SetLastError (ERROR_INVALID_HANDLE);
		return WAIT_FAILED;
	}
	if (!_wapi_handle_test_capabilities (handle, WAPI_HANDLE_CAP_WAIT))
		return WAIT_FAILED;

	_wapi_handle_ops_prewait (handle);

	if (_wapi_handle_test_capabilities (handle, WAPI_HANDLE_CAP_SPECIAL_WAIT)) {
		guint32 ret = _wapi_handle_ops_special_wait (handle, timeout, alertable);
		// The special wait returns its own result, so the interruption is checked afterwards and
		// replaces it.
		if (alertable && current_apc_pending (current))
			return WAIT_IO_COMPLETION;
		return ret;
	}

	_wapi_handle_lock_record (handle);
	// The lock passes to wait_locked, which releases it; nothing here may unlock it again.
	return wait_locked (handle, current, timeout, alertable, TRUE);
}

extern "C" guint32
WaitForSingleObject (WapiHandle handle, guint32 timeout)
{
	return WaitForSingleObjectEx (handle, timeout, FALSE);
}

extern "C" guint32
SignalObjectAndWait (WapiHandle signal_handle, WapiHandle wait, guint32 timeout, gboolean alertable)
{
	WapiHandle current = wapi_get_current_thread_handle ();
	// For a thread without a handle this gives NULL, which the check below rejects.
	if (signal_handle == INTERRUPTION_REQUESTED_HANDLE)
		signal_handle = current;
	if (wait == INTERRUPTION_REQUESTED_HANDLE)
		wait = current;
	if (signal_handle == NULL || wait == NULL || negative_handle (signal_handle) || negative_handle (wait)) {
		SetLastError (ERROR_INVALID_HANDLE);
		return WAIT_FAILED;
	}
	if (!_wapi_handle_test_capabilities (signal_handle, WAPI_HANDLE_CAP_SIGNAL) ||
	        !_wapi_handle_test_capabilities (wait, WAPI_HANDLE_CAP_WAIT))
		return WAIT_FAILED;

	_wapi_handle_ops_prewait (wait);

	if (_wapi_handle_test_capabilities (wait, WAPI_HANDLE_CAP_SPECIAL_WAIT)) {
		orvaeg_warning ("%s: handle %p has special wait, implement me!!", "SignalObjectAndWait", wait);
		return WAIT_FAILED;
	}

	if (signal_handle == wait) {
		// The signal operation takes the handle's own lock: signal before locking for the wait.
		_wapi_handle_ops_signal (signal_handle);
		_wapi_handle_lock_record (wait);
	} else {
		// Signalling with the wait handle locked: a change caused by the signal cannot be missed.
		_wapi_handle_lock_record (wait);
		_wapi_handle_ops_signal (signal_handle);
	}
	return wait_locked (wait, current, timeout, alertable, FALSE);
}

/* Several handles. */

extern "C" gboolean
_wapi_handle_count_signalled_handles (guint32 numhandles, WapiHandle *handles, gboolean waitall, guint32 *retcount,
        guint32 *lowest)
{
	// Returns with the shared-handle lock and the private handles' locks held, whatever the
	// answer. The caller must therefore call _wapi_handle_unlock_handles with the same array after
	// each call, also when the result is FALSE.
	guint32 count = 0;
	guint32 iter = 0;

again:
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	for (guint32 i = 0; i < numhandles; i++) {
		WapiHandle handle = handles [i];
		if (!_WAPI_PRIVATE_VALID_SLOT (_WAPI_HANDLE_INDEX (handle)))
			continue;
		// The reference keeps the record alive until the matching unlock.
		_wapi_handle_ref (handle);
		if (is_shared_handle (handle))
			continue;
		if (_wapi_handle_trylock_record_mutex (handle) != 0) {
			// Someone else holds one of them: let go of everything and back off, so that two
			// waits over the same handles in different orders cannot deadlock.
			_wapi_handle_unref (handle);
			_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
			// Undoes only the handles before the one that failed: for i = 2 it releases entries 1
			// and 0. Counting j down to 1 avoids passing below zero in an unsigned index.
			for (guint32 j = i; j > 0; j--) {
				WapiHandle taken = handles [j - 1];
				if (!_WAPI_PRIVATE_VALID_SLOT (_WAPI_HANDLE_INDEX (taken)))
					continue;
				if (!is_shared_handle (taken))
					_wapi_handle_unlock_record_mutex (taken);
				_wapi_handle_unref (taken);
			}
			iter++;
			// The pause grows by 10 ms a turn up to 990 ms, then starts again at 10 ms, which
			// keeps the assertion below true.
			if (iter == 100) {
				orvaeg_warning ("%s: iteration overflow!", "_wapi_handle_count_signalled_handles");
				iter = 1;
			}
			guint32 ms = 10 * iter;
			orvaeg_assert (ms < 1000);
			sleep_ms (ms);
			goto again;
		}
	}

	*lowest = numhandles;
	count = 0;
	for (guint32 i = 0; i < numhandles; i++) {
		WapiHandle handle = handles [i];
		// A mutex this thread already holds counts as ready although it is not signalled, since it
		// can be taken again.
		if ((_wapi_handle_test_capabilities (handle, WAPI_HANDLE_CAP_OWN) && _wapi_handle_ops_isowned (handle)) ||
		        _wapi_handle_signalled_state (handle) == TRUE) {
			count++;
			if (i < *lowest)
				*lowest = i;
		}
	}
	if (numhandles == 0)
		*lowest = 0;
	*retcount = count;
	return (waitall == TRUE && count == numhandles) || (waitall == FALSE && count > 0);
}

extern "C" void
_wapi_handle_unlock_handles (guint32 numhandles, WapiHandle *handles)
{
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	for (guint32 i = 0; i < numhandles; i++) {
		WapiHandle handle = handles [i];
		// Skips the same slots as the locking pass, so only handles that were locked and
		// referenced are released.
		if (!_WAPI_PRIVATE_VALID_SLOT (_WAPI_HANDLE_INDEX (handle)))
			continue;
		int thr_ret = 0;
		if (!is_shared_handle (handle))
			thr_ret = pthread_mutex_unlock (&_wapi_handle_record (_WAPI_HANDLE_INDEX (handle))->signal_mutex);
		// Dropped after the unlock, because the last reference may be what keeps the mutex's
		// record in use.
		_wapi_handle_unref (handle);
		_WAPI_CHECK (thr_ret);
	}
}

static void
grant_handles (guint32 numobjects, WapiHandle *handles, gboolean waitall, guint32 lowest)
{
	// Must run between a successful count and the unlock, while the tested states still hold. A
	// wait for any handle takes only the lowest ready one and leaves the others untouched.
	if (waitall) {
		for (guint32 i = 0; i < numobjects; i++)
			_wapi_handle_ops_own (handles [i]);
	} else {
		_wapi_handle_ops_own (handles [lowest]);
	}
}

// Whether the handle would count for the wait, read without its lock (re-checked under it).
static gboolean
looks_ready (WapiHandle handle)
{
	return _wapi_handle_signalled_state (handle) ||
	        (_wapi_handle_test_capabilities (handle, WAPI_HANDLE_CAP_OWN) && _wapi_handle_ops_isowned (handle));
}

static int
compare_handles (const void *a, const void *b)
{
	guint32 x = _WAPI_HANDLE_INDEX (*(const WapiHandle *) a);
	guint32 y = _WAPI_HANDLE_INDEX (*(const WapiHandle *) b);
	// Compared rather than subtracted, since an unsigned difference can turn into the wrong sign
	// as an int.
	return x < y ? -1 : x > y ? 1 :
	                            0;
}

extern "C" guint32
WaitForMultipleObjectsEx (guint32 numobjects, WapiHandle *handles, gboolean waitall, guint32 timeout,
        gboolean alertable)
{
	WapiHandle current = wapi_get_current_thread_handle ();
	WapiHandle sorted_handles [MAXIMUM_WAIT_OBJECTS];
	guint32 valid = 0;
	gboolean bogustype = FALSE;
	gboolean poll = FALSE;
	guint32 count, lowest;
	struct timespec abstime;

	if (numobjects > MAXIMUM_WAIT_OBJECTS)
		return WAIT_FAILED;
	if (numobjects == 1)
		return WaitForSingleObjectEx (handles [0], timeout, alertable);

	for (guint32 i = 0; i < numobjects; i++) {
		if (handles [i] == INTERRUPTION_REQUESTED_HANDLE) {
			if (current == NULL) {
				bogustype = TRUE;
				break;
			}
			// This writes into the caller's array, so the caller sees the real handle there
			// afterwards.
			handles [i] = current;
		}
		if (negative_handle (handles [i]) || !_wapi_handle_test_capabilities (handles [i], WAPI_HANDLE_CAP_WAIT)) {
			bogustype = TRUE;
			break;
		}
		sorted_handles [valid++] = handles [i];
		_wapi_handle_ops_prewait (handles [i]);
	}

	// Sorting puts equal handles side by side: 5, 3, 5 becomes 3, 5, 5. The copy serves only this
	// duplicate check; the original order is kept because the result is an index into it.
	qsort (sorted_handles, valid, sizeof (WapiHandle), compare_handles);
	for (guint32 i = 1; i < valid; i++) {
		if (sorted_handles [i - 1] == sorted_handles [i])
			return WAIT_FAILED;
	}
	if (bogustype)
		return WAIT_FAILED;

	for (guint32 i = 0; i < numobjects; i++) {
		// One shared handle is enough to need polling, since its change of state does not wake the
		// global signal handle.
		if (is_shared_handle (handles [i]))
			poll = TRUE;
	}

	if (_wapi_handle_count_signalled_handles (numobjects, handles, waitall, &count, &lowest)) {
		grant_handles (numobjects, handles, waitall, lowest);
		_wapi_handle_unlock_handles (numobjects, handles);
		// When all handles were required, each one counted, so lowest is 0 and the result is
		// WAIT_OBJECT_0.
		return WAIT_OBJECT_0 + lowest;
	}
	_wapi_handle_unlock_handles (numobjects, handles);

	if (timeout == 0)
		return WAIT_TIMEOUT;
	if (timeout != INFINITE)
		_wapi_calc_timeout (&abstime, timeout);
	// Checked after the first attempt, unlike in the single wait: objects that are ready at once
	// are granted even with an interruption pending.
	if (alertable && current_apc_pending (current))
		return WAIT_IO_COMPLETION;

	// The loop sleeps with the handles unlocked, so these references keep them alive if another
	// thread closes one meanwhile.
	for (guint32 i = 0; i < numobjects; i++)
		_wapi_handle_ref (handles [i]);

	guint32 ret = WAIT_FAILED;
	for (;;) {
		for (guint32 i = 0; i < numobjects; i++) {
			_wapi_handle_ops_prewait (handles [i]);
			// The zero time-out lets a special kind bring its state up to date without blocking
			// the wait on the other handles.
			if (_wapi_handle_test_capabilities (handles [i], WAPI_HANDLE_CAP_SPECIAL_WAIT) &&
			        !_wapi_handle_signalled_state (handles [i]))
				_wapi_handle_ops_special_wait (handles [i], 0, alertable);
		}

		// Held from the readiness test until the condition wait releases it, so a signaller that
		// takes the same mutex cannot broadcast between the two and be missed.
		int thr_ret = pthread_mutex_lock (_wapi_global_signal_mutex);
		_WAPI_CHECK (thr_ret);
		// Starts at the neutral value: TRUE for combining with and, FALSE for combining with or.
		gboolean ready = waitall ? TRUE : FALSE;
		for (guint32 i = 0; i < numobjects; i++) {
			gboolean r = looks_ready (handles [i]);
			ready = waitall ? (ready && r) : (ready || r);
		}
		int waited = 0;
		if (!ready) {
			// Only an alertable wait lets an interruption wake it; a non-alertable one would
			// otherwise find the pending interruption at every turn and never sleep again.
			waited = _wapi_handle_timedwait_signal_handle (_wapi_global_signal_handle,
			        timeout == INFINITE ? NULL : &abstime, alertable, poll);
		}
		thr_ret = pthread_mutex_unlock (_wapi_global_signal_mutex);
		_WAPI_CHECK (thr_ret);

		if (alertable && current_apc_pending (current)) {
			ret = WAIT_IO_COMPLETION;
			break;
		}

		// Runs even when the sleep timed out, so an object signalled at the last moment is granted
		// instead of reported as a time-out.
		if (_wapi_handle_count_signalled_handles (numobjects, handles, waitall, &count, &lowest)) {
			grant_handles (numobjects, handles, waitall, lowest);
			_wapi_handle_unlock_handles (numobjects, handles);
			ret = WAIT_OBJECT_0 + lowest;
			break;
		}
		_wapi_handle_unlock_handles (numobjects, handles);

		// Covers a real wake-up, a polling slice that ended, and a state that looked ready but was
		// gone under the locks.
		if (waited == 0)
			continue;
		ret = waited == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
		break;
	}

	for (guint32 i = 0; i < numobjects; i++)
		_wapi_handle_unref (handles [i]);
	return ret;
}

extern "C" guint32
WaitForMultipleObjects (guint32 numobjects, WapiHandle *handles, gboolean waitall, guint32 timeout)
{
	return WaitForMultipleObjectsEx (numobjects, handles, waitall, timeout, FALSE);
}

// Answers WAIT_TIMEOUT at once, without sleeping, whatever time-out is given.
extern "C" guint32
WaitForInputIdle (WapiHandle handle, guint32 timeout)
{
	(void) handle;
	(void) timeout;
	return WAIT_TIMEOUT;
}
