// Events, manual-reset and auto-reset, unnamed and named.
#include <sched.h>
#include <unistd.h>

#include "wapi-sync-private.h"

// Implements events in two kinds: unnamed ones, changed under the lock of their own handle record,
// and named ones, changed under the shared-handle lock. PulseEvent, ResetEvent and SetEvent get
// the handle's kind from event_kind and dispatch through event_ops, which the first create or open
// fills. A manual-reset event keeps its state in the signal flag alone, while an auto-reset one
// also carries set_count, 1 while set and 0 once taken or reset. The own callbacks consume that
// count, so the flag and the count have to change together under one lock.
static void event_signal (WapiHandle handle);
static gboolean event_own (WapiHandle handle);
static gboolean namedevent_own (WapiHandle handle);

// Both kinds share event_signal because SetEvent looks up the kind itself; the own callbacks
// differ because each updates a different signal state.
WapiHandleOps _wapi_event_ops = { NULL, event_signal, event_own, NULL, NULL, NULL };
WapiHandleOps _wapi_namedevent_ops = { NULL, event_signal, namedevent_own, NULL, NULL, NULL };

static gboolean event_pulse (WapiHandle handle);
static gboolean event_reset (WapiHandle handle);
static gboolean event_set (WapiHandle handle);
static gboolean namedevent_pulse (WapiHandle handle);
static gboolean namedevent_reset (WapiHandle handle);
static gboolean namedevent_set (WapiHandle handle);

// Indexed by handle type. Only the two event slots are ever filled and the others stay null, so an
// index must first pass event_kind.
static struct {
	gboolean (*pulse) (WapiHandle handle);
	gboolean (*reset) (WapiHandle handle);
	gboolean (*set) (WapiHandle handle);
} event_ops [WAPI_HANDLE_COUNT];

static OrvaOnce event_ops_once = ORVA_ONCE_INIT;

static void
event_ops_init (void)
{
	// Registered inside the once-guard, so both kinds can be waited on and signalled before the
	// first event handle is returned.
	_wapi_handle_register_capabilities (WAPI_HANDLE_EVENT,
	        (WapiHandleCapability) (WAPI_HANDLE_CAP_WAIT | WAPI_HANDLE_CAP_SIGNAL));
	_wapi_handle_register_capabilities (WAPI_HANDLE_NAMEDEVENT,
	        (WapiHandleCapability) (WAPI_HANDLE_CAP_WAIT | WAPI_HANDLE_CAP_SIGNAL));
	event_ops [WAPI_HANDLE_EVENT] = { event_pulse, event_reset, event_set };
	event_ops [WAPI_HANDLE_NAMEDEVENT] = { namedevent_pulse, namedevent_reset, namedevent_set };
}

static struct _WapiHandle_event *
lookup_event (WapiHandle handle, const char *fn)
{
	return (struct _WapiHandle_event *) _wapi_sync_lookup (handle, WAPI_HANDLE_EVENT, fn, "event");
}

static struct _WapiHandle_namedevent *
lookup_namedevent (WapiHandle handle, const char *fn)
{
	return (struct _WapiHandle_namedevent *) _wapi_sync_lookup (handle, WAPI_HANDLE_NAMEDEVENT, fn, "named event");
}

static void
event_signal (WapiHandle handle)
{
	SetEvent (handle);
}

// Takes the event on behalf of a waiter. A manual-reset event is left set so that others can pass
// too; an auto-reset one gives up its count, and when that goes from 1 to 0 the handle stops being
// signalled, so one set lets one waiter through.
static gboolean
event_own (WapiHandle handle)
{
	struct _WapiHandle_event *event_handle = lookup_event (handle, "event_own");
	if (!event_handle)
		return FALSE;
	if (event_handle->manual == FALSE) {
		// A signalled auto-reset event must have a count; zero here means the flag and the count
		// have drifted apart.
		orvaeg_assert (event_handle->set_count > 0);
		if (--event_handle->set_count == 0)
			_wapi_handle_set_signal_state (handle, FALSE, FALSE);
	}
	return TRUE;
}

// Runs with the shared-handle lock held by the wait.
static gboolean
namedevent_own (WapiHandle handle)
{
	struct _WapiHandle_namedevent *namedevent_handle = lookup_namedevent (handle, "namedevent_own");
	if (!namedevent_handle)
		return FALSE;
	if (namedevent_handle->manual == FALSE) {
		orvaeg_assert (namedevent_handle->set_count > 0);
		// Same rule as for the unnamed kind, but the state cleared is the shared one.
		if (--namedevent_handle->set_count == 0)
			_wapi_handle_set_shared_signal_state (handle, FALSE);
	}
	return TRUE;
}

// The flags are compared with TRUE and FALSE exactly, so callers have to pass those values:
// initial starts the event signalled only when it equals TRUE.
static WapiHandle
event_create (gboolean manual, gboolean initial)
{
	struct _WapiHandle_event event_handle = { manual, 0 };
	// Only an auto-reset event counts its set state.
	if (manual == FALSE && initial == TRUE)
		event_handle.set_count = 1;
	return _wapi_sync_create (WAPI_HANDLE_EVENT, &event_handle, "event_create", "event", NULL, initial == TRUE);
}

static WapiHandle
namedevent_create (gboolean manual, gboolean initial, const gunichar2 *name)
{
	struct _WapiHandle_namedevent namedevent_handle;
	memset (&namedevent_handle, 0, sizeof (namedevent_handle));
	namedevent_handle.manual = manual;
	// The count must agree with the initial state passed below, or the first namedevent_own would
	// hit its assertion. Manual-reset events leave it at 0.
	namedevent_handle.set_count = (manual == FALSE && initial == TRUE) ? 1 : 0;
	return _wapi_named_create (WAPI_HANDLE_NAMEDEVENT, name, &namedevent_handle, namedevent_handle.name,
	        "namedevent_create", "event", NULL, initial == TRUE);
}

extern "C" WapiHandle
OrvaCreateEvent (WapiSecurityAttributes *security, gboolean manual, gboolean initial, const gunichar2 *name)
{
	(void) security;
	// OpenEvent has the same guard, so whichever call comes first fills event_ops before a handle
	// exists that could index it.
	orva_once (&event_ops_once, event_ops_init);
	if (name == NULL)
		return event_create (manual, initial);
	return namedevent_create (manual, initial, name);
}

static gboolean
event_pulse (WapiHandle handle)
{
	struct _WapiHandle_event *event_handle = lookup_event (handle, "event_pulse");
	if (!event_handle)
		return FALSE;

	gboolean manual = event_handle->manual;
	// The count and the signal state are changed under one lock, so no thread holding it sees one
	// without the other.
	_wapi_handle_lock_record (handle);
	if (manual == TRUE) {
		_wapi_handle_set_signal_state (handle, TRUE, TRUE);
	} else {
		event_handle->set_count = 1;
		_wapi_handle_set_signal_state (handle, TRUE, FALSE);
	}
	_wapi_handle_unlock_record (handle);

	if (manual == TRUE) {
		// Give the released waiters a chance to take the handle's mutex first.
		sched_yield ();
		// The lock was dropped in between because a waiter needs it to notice the signal; holding
		// it throughout would let nobody through. Only manual-reset events get here, as an
		// auto-reset one is cleared by event_own.
		_wapi_handle_lock_record (handle);
		_wapi_handle_set_signal_state (handle, FALSE, FALSE);
		_wapi_handle_unlock_record (handle);
	}
	return TRUE;
}

static gboolean
namedevent_pulse (WapiHandle handle)
{
	struct _WapiHandle_namedevent *namedevent_handle = lookup_namedevent (handle, "namedevent_pulse");
	if (!namedevent_handle)
		return FALSE;

	gboolean manual = namedevent_handle->manual;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	if (manual == TRUE) {
		_wapi_handle_set_shared_signal_state (handle, TRUE);
	} else {
		namedevent_handle->set_count = 1;
		_wapi_handle_set_shared_signal_state (handle, TRUE);
	}
	// Must be released before the sleep: waiters take a named event with this lock held, so
	// keeping it would block them for the whole pulse.
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);

	if (manual == TRUE) {
		// Waiters on named objects poll every 100 ms: give them two rounds.
		usleep (200000);
		_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
		_wapi_handle_set_shared_signal_state (handle, FALSE);
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	}
	return TRUE;
}

// Resetting an event that is not set is harmless: the state change is skipped, the count is
// written as 0 again and the call returns TRUE.
static gboolean
event_reset (WapiHandle handle)
{
	struct _WapiHandle_event *event_handle = lookup_event (handle, "event_reset");
	if (!event_handle)
		return FALSE;
	_wapi_handle_lock_record (handle);
	if (_wapi_handle_signalled_state (handle))
		_wapi_handle_set_signal_state (handle, FALSE, FALSE);
	event_handle->set_count = 0;
	_wapi_handle_unlock_record (handle);
	return TRUE;
}

static gboolean
namedevent_reset (WapiHandle handle)
{
	struct _WapiHandle_namedevent *namedevent_handle = lookup_namedevent (handle, "namedevent_reset");
	if (!namedevent_handle)
		return FALSE;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	if (_wapi_handle_signalled_state (handle))
		_wapi_handle_set_shared_signal_state (handle, FALSE);
	// Cleared even for a manual-reset event, where the count is unused and already 0.
	namedevent_handle->set_count = 0;
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return TRUE;
}

static gboolean
event_set (WapiHandle handle)
{
	struct _WapiHandle_event *event_handle = lookup_event (handle, "event_set");
	if (!event_handle)
		return FALSE;
	_wapi_handle_lock_record (handle);
	if (event_handle->manual == TRUE) {
		_wapi_handle_set_signal_state (handle, TRUE, TRUE);
	} else {
		// Assigned, not incremented: setting an auto-reset event twice before anyone waits still
		// releases one waiter, not two.
		event_handle->set_count = 1;
		_wapi_handle_set_signal_state (handle, TRUE, FALSE);
	}
	_wapi_handle_unlock_record (handle);
	return TRUE;
}

static gboolean
namedevent_set (WapiHandle handle)
{
	struct _WapiHandle_namedevent *namedevent_handle = lookup_namedevent (handle, "namedevent_set");
	if (!namedevent_handle)
		return FALSE;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	// As in event_set, repeated sets collapse into a single count of 1.
	if (namedevent_handle->manual == FALSE)
		namedevent_handle->set_count = 1;
	_wapi_handle_set_shared_signal_state (handle, TRUE);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return TRUE;
}

// The kind of an event handle, or UNUSED (with the last error set) for anything else.
static WapiHandleType
event_kind (WapiHandle handle)
{
	// Null is filtered out first, so _wapi_handle_type is never asked about it.
	WapiHandleType type = handle == NULL ? WAPI_HANDLE_UNUSED : _wapi_handle_type (handle);
	if (type != WAPI_HANDLE_EVENT && type != WAPI_HANDLE_NAMEDEVENT) {
		SetLastError (ERROR_INVALID_HANDLE);
		return WAPI_HANDLE_UNUSED;
	}
	return type;
}

extern "C" gboolean
PulseEvent (WapiHandle handle)
{
	WapiHandleType type = event_kind (handle);
	return type == WAPI_HANDLE_UNUSED ? FALSE : event_ops [type].pulse (handle);
}

extern "C" gboolean
ResetEvent (WapiHandle handle)
{
	WapiHandleType type = event_kind (handle);
	return type == WAPI_HANDLE_UNUSED ? FALSE : event_ops [type].reset (handle);
}

extern "C" gboolean
SetEvent (WapiHandle handle)
{
	WapiHandleType type = event_kind (handle);
	return type == WAPI_HANDLE_UNUSED ? FALSE : event_ops [type].set (handle);
}

extern "C" WapiHandle
OpenEvent (guint32 access, gboolean inherit, const gunichar2 *name)
{
	(void) access;
	(void) inherit;
	orva_once (&event_ops_once, event_ops_init);

	return _wapi_named_open (WAPI_HANDLE_NAMEDEVENT, name, "OpenEvent", "event");
}
