// Mutexes: recursive, owned by a thread, unnamed and named; abandoned when their owner exits.
#include <errno.h>
#include <signal.h>

#include "wapi-sync-private.h"

// Implements recursive mutexes whose owner is recorded as a process id, a thread id and a
// recursion count. CreateMutex and OpenMutex first run a one-time registration, then hand out
// handles; a wait takes ownership through the own callbacks, and ReleaseMutex picks the release
// function by handle kind. Unnamed mutexes are guarded by their record lock, named ones by the
// lock shared between processes. A mutex is free when its count is 0, and its signal state is kept
// in step with that. Dead owners are cleared either by the abandon call or, for named mutexes,
// before a wait.
static void mutex_signal (WapiHandle handle);
static gboolean mutex_own (WapiHandle handle);
static gboolean mutex_is_owned (WapiHandle handle);
static gboolean namedmutex_own (WapiHandle handle);
static gboolean namedmutex_is_owned (WapiHandle handle);
static void namedmutex_prewait (WapiHandle handle);

// The entries are positional: signal, own and is-owned fill the second to fourth places. Unnamed
// mutexes leave the last one NULL, as they need no check for an owner in another process.
WapiHandleOps _wapi_mutex_ops = { NULL, mutex_signal, mutex_own, mutex_is_owned, NULL, NULL };
WapiHandleOps _wapi_namedmutex_ops = { NULL, mutex_signal, namedmutex_own, namedmutex_is_owned, NULL,
	namedmutex_prewait };

static gboolean mutex_release (WapiHandle handle);
static gboolean namedmutex_release (WapiHandle handle);

// Indexed by handle kind; only the two mutex slots are filled, so the kind must be checked before
// calling through it.
static gboolean (*mutex_ops [WAPI_HANDLE_COUNT]) (WapiHandle handle);

// Shared by CreateMutex and OpenMutex, so whichever runs first does the registration and later
// calls skip it.
static OrvaOnce mutex_ops_once = ORVA_ONCE_INIT;

static void
mutex_ops_init (void)
{
	// The cast is needed because C++ turns the OR of enumerators into an integer, which does not
	// convert back by itself.
	WapiHandleCapability caps =
	        (WapiHandleCapability) (WAPI_HANDLE_CAP_WAIT | WAPI_HANDLE_CAP_SIGNAL | WAPI_HANDLE_CAP_OWN);
	_wapi_handle_register_capabilities (WAPI_HANDLE_MUTEX, caps);
	_wapi_handle_register_capabilities (WAPI_HANDLE_NAMEDMUTEX, caps);
	mutex_ops [WAPI_HANDLE_MUTEX] = mutex_release;
	mutex_ops [WAPI_HANDLE_NAMEDMUTEX] = namedmutex_release;
}

static struct _WapiHandle_mutex *
lookup_mutex (WapiHandle handle, const char *fn)
{
	// A record of the wrong kind must not be used through this cast; callers treat a NULL result
	// as failure and touch nothing.
	return (struct _WapiHandle_mutex *) _wapi_sync_lookup (handle, WAPI_HANDLE_MUTEX, fn, "mutex");
}

static struct _WapiHandle_namedmutex *
lookup_namedmutex (WapiHandle handle, const char *fn)
{
	return (struct _WapiHandle_namedmutex *) _wapi_sync_lookup (handle, WAPI_HANDLE_NAMEDMUTEX, fn, "named mutex");
}

static void
mutex_signal (WapiHandle handle)
{
	// Goes through the public call, so signalling obeys the same ownership test as a release; the
	// result is dropped.
	ReleaseMutex (handle);
}

// Runs with the handle locked by the wait or the creation.
static gboolean
mutex_own (WapiHandle handle)
{
	struct _WapiHandle_mutex *mutex_handle = lookup_mutex (handle, "mutex_own");
	if (!mutex_handle)
		return FALSE;
	// Recorded with the thread so that the mutex can be found when the thread exits; release takes
	// it off again at count 0.
	_wapi_thread_own_mutex (handle);
	_wapi_handle_set_signal_state (handle, FALSE, FALSE);
	mutex_handle->pid = _wapi_getpid ();
	mutex_handle->tid = pthread_self ();
	// Counts up instead of being set to 1, so an owner that waits again nests: two waits give 2
	// and need two releases.
	mutex_handle->recursion++;
	return TRUE;
}

// Runs with the shared-handle lock held.
static gboolean
namedmutex_own (WapiHandle handle)
{
	struct _WapiHandle_namedmutex *namedmutex_handle = lookup_namedmutex (handle, "namedmutex_own");
	if (!namedmutex_handle)
		return FALSE;
	_wapi_thread_own_mutex (handle);
	namedmutex_handle->pid = _wapi_getpid ();
	namedmutex_handle->tid = pthread_self ();
	namedmutex_handle->recursion++;
	// Clearing the signal state makes other waiters block; it must happen under the same lock as
	// the owner fields, or another process could see a free mutex with an owner.
	_wapi_handle_set_shared_signal_state (handle, FALSE);
	return TRUE;
}

static gboolean
mutex_is_owned (WapiHandle handle)
{
	struct _WapiHandle_mutex *mutex_handle = lookup_mutex (handle, "mutex_is_owned");
	if (!mutex_handle)
		return FALSE;
	// All three tests matter: a free mutex has count 0 with zeroed ids, and a thread id means
	// something only within its own process.
	return mutex_handle->recursion > 0 && mutex_handle->pid == _wapi_getpid () &&
	        pthread_equal (mutex_handle->tid, pthread_self ());
}

static gboolean
namedmutex_is_owned (WapiHandle handle)
{
	struct _WapiHandle_namedmutex *namedmutex_handle = lookup_namedmutex (handle, "namedmutex_is_owned");
	if (!namedmutex_handle)
		return FALSE;
	// The record is visible to other processes, where an equal thread id can occur, so the process
	// id has to match too.
	return namedmutex_handle->recursion > 0 && namedmutex_handle->pid == _wapi_getpid () &&
	        pthread_equal (namedmutex_handle->tid, pthread_self ());
}

// An owner in another process that no longer exists leaves the mutex free.
static void
namedmutex_prewait (WapiHandle handle)
{
	struct _WapiHandle_namedmutex *namedmutex_handle = lookup_namedmutex (handle, "namedmutex_prewait");
	if (!namedmutex_handle)
		return;
	// Nothing to repair when the mutex is free or held by this process, whose exiting threads are
	// handled by _wapi_mutex_abandon.
	if (namedmutex_handle->recursion == 0 || namedmutex_handle->pid == _wapi_getpid ())
		return;
	// Signal 0 delivers nothing and only probes for the process. ESRCH alone proves it is gone;
	// EPERM means it exists under another user, so the owner stays.
	if (kill (namedmutex_handle->pid, 0) == -1 && errno == ESRCH) {
		_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
		namedmutex_handle->pid = 0;
		namedmutex_handle->tid = 0;
		namedmutex_handle->recursion = 0;
		// Without this the cleared record would still look taken and the coming wait would block.
		_wapi_handle_set_shared_signal_state (handle, TRUE);
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	}
}

static WapiHandle
mutex_create (gboolean owned)
{
	struct _WapiHandle_mutex mutex_handle;
	memset (&mutex_handle, 0, sizeof (mutex_handle));
	// An initial owner is set by the same callback a wait uses, so the count starts at 1 and the
	// thread's record is made. Only exactly TRUE asks for this; another nonzero value creates the
	// mutex unowned.
	return _wapi_sync_create (WAPI_HANDLE_MUTEX, &mutex_handle, "mutex_create", "mutex",
	        owned == TRUE ? mutex_own : NULL, TRUE);
}

static WapiHandle
namedmutex_create (gboolean owned, const gunichar2 *name)
{
	struct _WapiHandle_namedmutex namedmutex_handle;
	memset (&namedmutex_handle, 0, sizeof (namedmutex_handle));
	// The name pointer leads into the same local record as the third argument, so both are valid
	// only during this call.
	return _wapi_named_create (WAPI_HANDLE_NAMEDMUTEX, name, &namedmutex_handle, namedmutex_handle.name,
	        "namedmutex_create", "mutex", owned == TRUE ? namedmutex_own : NULL, TRUE);
}

extern "C" WapiHandle
CreateMutex (WapiSecurityAttributes *security, gboolean owned, const gunichar2 *name)
{
	(void) security;
	orva_once (&mutex_ops_once, mutex_ops_init);
	// Only a NULL name selects the unnamed kind; an empty string still takes the named path.
	if (name == NULL)
		return mutex_create (owned);
	return namedmutex_create (owned, name);
}

static gboolean
mutex_release (WapiHandle handle)
{
	struct _WapiHandle_mutex *mutex_handle = lookup_mutex (handle, "mutex_release");
	if (!mutex_handle)
		return FALSE;

	gboolean ret = FALSE;
	_wapi_handle_lock_record (handle);
	// Ownership is tested under the record lock, so the count cannot change between test and
	// decrement. A caller that is not the owner gets FALSE and changes nothing.
	if (pthread_equal (mutex_handle->tid, pthread_self ()) && mutex_handle->pid == _wapi_getpid () &&
	        mutex_handle->recursion > 0) {
		ret = TRUE;
		// With a count of 2, the first release leaves 1 and returns TRUE while the mutex stays
		// held; the second reaches 0, clears the owner and wakes waiters through the signal state.
		if (--mutex_handle->recursion == 0) {
			_wapi_thread_disown_mutex (handle);
			mutex_handle->pid = 0;
			mutex_handle->tid = 0;
			_wapi_handle_set_signal_state (handle, TRUE, FALSE);
		}
	}
	_wapi_handle_unlock_record (handle);
	return ret;
}

static gboolean
namedmutex_release (WapiHandle handle)
{
	struct _WapiHandle_namedmutex *namedmutex_handle = lookup_namedmutex (handle, "namedmutex_release");
	if (!namedmutex_handle)
		return FALSE;

	gboolean ret = FALSE;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	// Same test as for unnamed mutexes, but under the shared lock, because other processes can
	// change this record.
	if (pthread_equal (namedmutex_handle->tid, pthread_self ()) && namedmutex_handle->pid == _wapi_getpid () &&
	        namedmutex_handle->recursion > 0) {
		ret = TRUE;
		if (--namedmutex_handle->recursion == 0) {
			// Happens only at count 0, since an inner release leaves the thread as owner.
			_wapi_thread_disown_mutex (handle);
			namedmutex_handle->pid = 0;
			namedmutex_handle->tid = 0;
			_wapi_handle_set_shared_signal_state (handle, TRUE);
		}
	}
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return ret;
}

extern "C" gboolean
ReleaseMutex (WapiHandle handle)
{
	// NULL is mapped to the unused kind without a table lookup, so it fails the next test like any
	// other handle that is not a mutex.
	WapiHandleType type = handle == NULL ? WAPI_HANDLE_UNUSED : _wapi_handle_type (handle);
	if (type != WAPI_HANDLE_MUTEX && type != WAPI_HANDLE_NAMEDMUTEX) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	return mutex_ops [type](handle);
}

extern "C" WapiHandle
OpenMutex (guint32 access, gboolean inherit, const gunichar2 *name)
{
	(void) access;
	(void) inherit;
	// A process may open a mutex it never created, so the release table must be filled here as
	// well.
	orva_once (&mutex_ops_once, mutex_ops_init);

	return _wapi_named_open (WAPI_HANDLE_NAMEDMUTEX, name, "OpenMutex", "mutex");
}

extern "C" void
_wapi_mutex_abandon (WapiHandle handle, pid_t pid, pthread_t tid)
{
	// The owner is given by pid and tid instead of being taken from the calling thread, so the
	// cleanup need not run on the thread that held the mutex.
	WapiHandleType type = _wapi_handle_type (handle);
	if (type == WAPI_HANDLE_NAMEDMUTEX) {
		struct _WapiHandle_namedmutex *namedmutex_handle = lookup_namedmutex (handle, "namedmutex_abandon");
		if (!namedmutex_handle)
			return;
		_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
		// A mutex that has since passed to another owner does not match and is left alone.
		if (namedmutex_handle->pid == pid && pthread_equal (namedmutex_handle->tid, tid)) {
			// Drops every nested level at once: a count of 3 goes straight to 0, as no releases
			// will follow from this owner.
			namedmutex_handle->recursion = 0;
			namedmutex_handle->pid = 0;
			namedmutex_handle->tid = 0;
			_wapi_handle_set_shared_signal_state (handle, TRUE);
		}
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	} else if (type == WAPI_HANDLE_MUTEX) {
		struct _WapiHandle_mutex *mutex_handle = lookup_mutex (handle, "mutex_abandon");
		if (!mutex_handle)
			return;
		_wapi_handle_lock_record (handle);
		if (mutex_handle->pid == pid && pthread_equal (mutex_handle->tid, tid)) {
			mutex_handle->recursion = 0;
			mutex_handle->pid = 0;
			mutex_handle->tid = 0;
			// Marks the mutex free so that a waiting thread can take it, with the owner fields
			// already cleared under the same record lock.
			_wapi_handle_set_signal_state (handle, TRUE, FALSE);
		}
		_wapi_handle_unlock_record (handle);
	} else {
		orvaeg_assert_not_reached ();
	}
}
