// Counting semaphores, unnamed and named.
#include "wapi-sync-private.h"

// Keeps a count and a maximum for each semaphore, with the handle signalled while the count is
// above zero. Waits take one unit through the own operations, and releases add units through
// ReleaseSemaphore, which picks the private or shared variant by handle type. Private counts are
// guarded by the handle's record lock, named ones by the shared-handle lock. Creating and opening
// both run the one-time setup first, so the dispatch table is filled before a handle from them can
// be released.
static void sema_signal (WapiHandle handle);
static gboolean sema_own (WapiHandle handle);
static gboolean namedsema_own (WapiHandle handle);

WapiHandleOps _wapi_sem_ops = { NULL, sema_signal, sema_own, NULL, NULL, NULL };
// Both kinds share sema_signal because ReleaseSemaphore dispatches on the type itself; taking a
// unit differs, since the lock and the signal-state call differ.
WapiHandleOps _wapi_namedsem_ops = { NULL, sema_signal, namedsema_own, NULL, NULL, NULL };

static gboolean sem_release (WapiHandle handle, gint32 count, gint32 *prevcount);
static gboolean namedsem_release (WapiHandle handle, gint32 count, gint32 *prevcount);

// Indexed by handle type. Only the two semaphore entries are filled, so the type must be checked
// before a call goes through it.
static gboolean (*sem_ops [WAPI_HANDLE_COUNT]) (WapiHandle handle, gint32 count, gint32 *prevcount);

static OrvaOnce sem_ops_once = ORVA_ONCE_INIT;

static void
sem_ops_init (void)
{
	// WAPI_HANDLE_CAP_OWN is left out: a semaphore has no owning thread, so a wait by a thread
	// that already took a unit needs another one.
	WapiHandleCapability caps = (WapiHandleCapability) (WAPI_HANDLE_CAP_WAIT | WAPI_HANDLE_CAP_SIGNAL);
	_wapi_handle_register_capabilities (WAPI_HANDLE_SEM, caps);
	_wapi_handle_register_capabilities (WAPI_HANDLE_NAMEDSEM, caps);
	sem_ops [WAPI_HANDLE_SEM] = sem_release;
	sem_ops [WAPI_HANDLE_NAMEDSEM] = namedsem_release;
}

static struct _WapiHandle_sem *
lookup_sem (WapiHandle handle, const char *fn)
{
	return (struct _WapiHandle_sem *) _wapi_sync_lookup (handle, WAPI_HANDLE_SEM, fn, "sem");
}

// WHAT differs by caller: the release path names the handle plainly.
static struct _WapiHandle_namedsem *
lookup_namedsem (WapiHandle handle, const char *fn, const char *what)
{
	return (struct _WapiHandle_namedsem *) _wapi_sync_lookup (handle, WAPI_HANDLE_NAMEDSEM, fn, what);
}

static void
sema_signal (WapiHandle handle)
{
	// The release takes the lock that guards the count, so this must not be called with that lock
	// held.
	ReleaseSemaphore (handle, 1, NULL);
}

// Runs with the handle locked by the wait.
static gboolean
sema_own (WapiHandle handle)
{
	struct _WapiHandle_sem *sem_handle = lookup_sem (handle, "sema_own");
	if (!sem_handle)
		return FALSE;
	// With a count of 2, the first wait leaves 1 and the handle stays signalled; the second leaves
	// 0 and clears the signal, so later waiters block. The count is at least 1 on entry because
	// waits call this only for a signalled handle.
	if (--sem_handle->val == 0)
		_wapi_handle_set_signal_state (handle, FALSE, FALSE);
	return TRUE;
}

// Runs with the shared-handle lock held.
static gboolean
namedsema_own (WapiHandle handle)
{
	struct _WapiHandle_namedsem *namedsem_handle =
	        lookup_namedsem (handle, "namedsema_own", "named sem");
	if (!namedsem_handle)
		return FALSE;
	if (--namedsem_handle->val == 0)
		_wapi_handle_set_shared_signal_state (handle, FALSE);
	return TRUE;
}

static WapiHandle
sem_create (gint32 initial, gint32 max)
{
	struct _WapiHandle_sem sem_handle = { (guint32) initial, max };
	// No own function is passed, since creating a semaphore takes no unit. A start count of 0
	// leaves it unsignalled.
	return _wapi_sync_create (WAPI_HANDLE_SEM, &sem_handle, "sem_create", "semaphore", NULL, initial != 0);
}

static WapiHandle
namedsem_create (gint32 initial, gint32 max, const gunichar2 *name)
{
	struct _WapiHandle_namedsem namedsem_handle;
	// Zeroing the whole name field keeps its last byte zero, which ends the string even when the
	// copied name fills all MAX_PATH bytes.
	memset (&namedsem_handle, 0, sizeof (namedsem_handle));
	namedsem_handle.val = (guint32) initial;
	namedsem_handle.max = max;
	return _wapi_named_create (WAPI_HANDLE_NAMEDSEM, name, &namedsem_handle, namedsem_handle.name,
	        "namedsem_create", "named sem", NULL, initial != 0);
}

extern "C" WapiHandle
CreateSemaphore (WapiSecurityAttributes *security, gint32 initial, gint32 max, const gunichar2 *name)
{
	(void) security;
	orva_once (&sem_ops_once, sem_ops_init);
	// These bounds give 0 <= initial <= max, so the later casts to unsigned keep the value.
	if (max <= 0 || initial > max || initial < 0) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return NULL;
	}
	if (name == NULL)
		return sem_create (initial, max);
	return namedsem_create (initial, max, name);
}

static gboolean
sem_release (WapiHandle handle, gint32 count, gint32 *prevcount)
{
	struct _WapiHandle_sem *sem_handle = lookup_sem (handle, "sem_release");
	if (!sem_handle)
		return FALSE;

	gboolean ret = FALSE;
	_wapi_handle_lock_record (handle);
	// The previous count is reported also when the release fails.
	if (prevcount != NULL)
		*prevcount = (gint32) sem_handle->val;
	// The sum cannot wrap: both terms are at most 2147483647. With val 2, max 3 and count 2 it is
	// 4, so the release is refused whole and val stays 2.
	guint32 new_val = sem_handle->val + (guint32) count;
	if (new_val <= (guint32) sem_handle->max) {
		sem_handle->val = new_val;
		_wapi_handle_set_signal_state (handle, TRUE, TRUE);
		ret = TRUE;
	}
	_wapi_handle_unlock_record (handle);
	return ret;
}

static gboolean
namedsem_release (WapiHandle handle, gint32 count, gint32 *prevcount)
{
	struct _WapiHandle_namedsem *namedsem_handle =
	        lookup_namedsem (handle, "namedsem_release", "sem");
	if (!namedsem_handle)
		return FALSE;

	gboolean ret = FALSE;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	if (prevcount != NULL)
		*prevcount = (gint32) namedsem_handle->val;
	// The same unsigned check as for the private kind, made under the shared-handle lock so that
	// the count and the signal state change together.
	guint32 new_val = namedsem_handle->val + (guint32) count;
	if (new_val <= (guint32) namedsem_handle->max) {
		namedsem_handle->val = new_val;
		_wapi_handle_set_shared_signal_state (handle, TRUE);
		ret = TRUE;
	}
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return ret;
}

extern "C" gboolean
ReleaseSemaphore (WapiHandle handle, gint32 count, gint32 *prevcount)
{
	// NULL is mapped to an unused type first, so it fails the type check without a handle lookup.
	WapiHandleType type = handle == NULL ? WAPI_HANDLE_UNUSED : _wapi_handle_type (handle);
	if (type != WAPI_HANDLE_SEM && type != WAPI_HANDLE_NAMEDSEM) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	// A count below 1 would lower the semaphore (or wrap it) behind the waiters' backs.
	if (count < 1) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	return sem_ops [type](handle, count, prevcount);
}

extern "C" WapiHandle
OpenSemaphore (guint32 access, gboolean inherit, const gunichar2 *name)
{
	(void) access;
	(void) inherit;
	// A process may open a semaphore without ever creating one, so the setup has to run here too.
	orva_once (&sem_ops_once, sem_ops_init);

	return _wapi_named_open (WAPI_HANDLE_NAMEDSEM, name, "OpenSemaphore", "sem");
}
