// Names of the named events, mutexes and semaphores, and the creation, opening and lookup they share.
#include "wapi-sync-private.h"

// Turns UTF-16 object names into UTF-8 keys and creates, opens or looks up the handles behind
// them. A named create or open holds the namespace lock from name conversion to handle creation,
// so the search result stays true until it is used. A create also takes the shared-handle lock
// inside the namespace lock to set a new object's first state. Failures return NULL, with details
// in the last error or a logged warning.
extern "C" gchar *
_wapi_namespace_name (const gunichar2 *name)
{
	if (name == NULL) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return NULL;
	}
	OrvaegError *error = NULL;
	// The -1 length means the input must end in a zero unit.
	gchar *utf8_name = orvaeg_g_utf16_to_utf8 (name, -1, NULL, NULL, &error);
	if (utf8_name == NULL) {
		orvaeg_g_clear_error (&error);
		SetLastError (ERROR_INVALID_PARAMETER);
		return NULL;
	}
	// The limit counts UTF-8 bytes, not characters: a name of 200 three-byte characters takes 600
	// bytes and is refused if that exceeds MAX_PATH.
	if (strlen (utf8_name) > MAX_PATH) {
		orvaeg_g_free (utf8_name);
		SetLastError (ERROR_FILENAME_EXCED_RANGE);
		return NULL;
	}
	return utf8_name;
}

extern "C" gpointer
_wapi_sync_lookup (WapiHandle handle, WapiHandleType type, const char *fn, const char *what)
{
	gpointer data;
	if (!_wapi_lookup_handle (handle, type, &data)) {
		orvaeg_warning ("%s: error looking up %s handle %p", fn, what, handle);
		return NULL;
	}
	return data;
}

extern "C" WapiHandle
_wapi_sync_create (WapiHandleType type, gpointer data, const char *fn, const char *what,
        gboolean (*own) (WapiHandle handle), gboolean signalled)
{
	SetLastError (ERROR_SUCCESS);
	WapiHandle handle = _wapi_handle_new (type, data);
	if (handle == INVALID_HANDLE_VALUE) {
		orvaeg_warning ("%s: error creating %s handle", fn, what);
		SetLastError (ERROR_GEN_FAILURE);
		return NULL;
	}
	// The first state is set under the record lock because OWN and the signal call expect the
	// handle to be locked.
	_wapi_handle_lock_record (handle);
	if (own != NULL)
		own (handle);
	else if (signalled)
		_wapi_handle_set_signal_state (handle, TRUE, FALSE);
	_wapi_handle_unlock_record (handle);
	return handle;
}

extern "C" WapiHandle
_wapi_named_create (WapiHandleType type, const gunichar2 *name, gpointer data, gchar *name_field, const char *fn,
        const char *what, gboolean (*own) (WapiHandle handle), gboolean signalled)
{
	// Search and creation form one step under this lock; otherwise two creators could both find
	// the name free and make two objects.
	_wapi_shared_lock (_WAPI_SHARED_SEM_NAMESPACE);
	SetLastError (ERROR_SUCCESS);
	WapiHandle handle = NULL;
	gchar *utf8_name = _wapi_namespace_name (name);
	if (!utf8_name)
		goto cleanup;

	{
		gint32 offset = _wapi_search_handle_namespace (type, utf8_name);
		if (offset == -1) {
			// The name belongs to an object of another kind.
			SetLastError (ERROR_INVALID_HANDLE);
			goto cleanup;
		}
		// A nonzero offset locates an existing object. DATA is then ignored, so the caller's
		// initial values do not change that object.
		if (offset != 0) {
			SetLastError (ERROR_ALREADY_EXISTS);
			handle = _wapi_handle_new_from_offset (type, (guint32) offset, TRUE);
		} else {
			strncpy (name_field, utf8_name, MAX_PATH);
			handle = _wapi_handle_new (type, data);
		}
		if (handle == INVALID_HANDLE_VALUE) {
			orvaeg_warning ("%s: error creating %s handle", fn, what);
			SetLastError (ERROR_GEN_FAILURE);
			handle = NULL;
			goto cleanup;
		}
		// Only a new object gets a first state; repeating this for an opened one would disturb its
		// current users.
		if (offset == 0) {
			_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
			if (own != NULL)
				own (handle);
			else if (signalled)
				_wapi_handle_set_shared_signal_state (handle, TRUE);
			_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
		}
	}

// Each path ends here, so the namespace lock is released exactly once.
cleanup:
	orvaeg_g_free (utf8_name);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_NAMESPACE);
	return handle;
}

extern "C" WapiHandle
_wapi_named_open (WapiHandleType type, const gunichar2 *name, const char *fn, const char *what)
{
	WapiHandle handle = NULL;
	// Held across search and open, so the offset found still belongs to the name when the handle
	// is made.
	_wapi_shared_lock (_WAPI_SHARED_SEM_NAMESPACE);
	gchar *utf8_name = _wapi_namespace_name (name);
	if (utf8_name) {
		gint32 offset = _wapi_search_handle_namespace (type, utf8_name);
		if (offset == 0) {
			SetLastError (ERROR_FILE_NOT_FOUND);
		} else if (offset == -1) {
			SetLastError (ERROR_INVALID_HANDLE);
		} else {
			handle = _wapi_handle_new_from_offset (type, (guint32) offset, TRUE);
			if (handle == INVALID_HANDLE_VALUE) {
				orvaeg_warning ("%s: error opening named %s handle", fn, what);
				SetLastError (ERROR_GEN_FAILURE);
				handle = NULL;
			}
		}
	}
	orvaeg_g_free (utf8_name);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_NAMESPACE);
	return handle;
}
