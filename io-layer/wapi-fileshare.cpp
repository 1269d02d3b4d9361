// File-share records (the share mode and access of each open file's first opener), the
// collection pass with its thread, and the dump of the handle table.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <vector>
#include <algorithm>

#include "utils/critical-sections.h"
#include "wapi-io-private.h"
#include "wapi-sync-private.h"

// Keeps one record for each open file, keyed by device and inode, holding the share mode and
// access of the first opener and a count of the handles using it. Locks are taken in a fixed
// order: shared handles, then file share, then the hash mutex; taking them in another order risks
// deadlock. A detached thread stamps the current time into file records and shared entries about
// every ten seconds until shutdown. The dump copies handle records during the table scan and
// prints them afterwards, sorted by index.
WapiFileShareLayout *_wapi_fileshare_layout;

static OrvaegHashTable *file_share_hash;
static WapiCriticalSection file_share_hash_mutex;
static pthread_t collection_thread_id;

// Uses only the low 32 bits of the inode, so inodes 5 and 0x100000005 collide, as do equal inodes
// on different devices; the equality function tells them apart.
static guint
wapi_share_info_hash (gconstpointer data)
{
	const WapiFileShare *s = (const WapiFileShare *) data;
	return (guint) (s->inode & 0xFFFFFFFFu);
}

static gboolean
wapi_share_info_equal (gconstpointer a, gconstpointer b)
{
	const WapiFileShare *s1 = (const WapiFileShare *) a;
	const WapiFileShare *s2 = (const WapiFileShare *) b;
	return s1->device == s2->device && s1->inode == s2->inode;
}

static void
hash_mutex_lock (void)
{
	EnterCriticalSection (&file_share_hash_mutex);
}

static void
hash_mutex_unlock (void)
{
	LeaveCriticalSection (&file_share_hash_mutex);
}

// Returns TRUE when the file already had a record. The old mode and access are written only then;
// on FALSE they stay untouched and the new values become the record. In both cases the caller
// gains one reference and must give it back with _wapi_release_file_share.
extern "C" gboolean
_wapi_handle_get_or_set_share (guint64 device, guint64 inode, guint32 new_sharemode, guint32 new_access,
        guint32 *old_sharemode, guint32 *old_access, WapiFileShare **share_info)
{
	gboolean exists = FALSE;

	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	_wapi_shared_lock (_WAPI_SHARED_SEM_FILESHARE);

	// The table and its mutex are created together under the file-share lock, so two first callers
	// cannot both build them. The mutex can't guard this step because it does not exist yet.
	if (file_share_hash == NULL) {
		// The table owns its records: the key is the record and removing it frees it.
		file_share_hash =
		        orvaeg_g_hash_table_new_full (wapi_share_info_hash, wapi_share_info_equal, NULL, orvaeg_g_free);
		InitializeCriticalSection (&file_share_hash_mutex);
	}

	hash_mutex_lock ();

	WapiFileShare key;
	// Only device and inode matter to the lookup; a temporary key on the stack is enough because
	// it is never inserted.
	memset (&key, 0, sizeof (key));
	key.device = device;
	key.inode = inode;
	WapiFileShare *file_share = (WapiFileShare *) orvaeg_g_hash_table_lookup (file_share_hash, &key);
	if (file_share != NULL) {
		*old_sharemode = file_share->share_mode;
		*old_access = file_share->access;
		*share_info = file_share;
		// The existing record keeps the first opener's mode and access; later openers add only a
		// reference.
		__sync_add_and_fetch (&file_share->handle_refs, 1);
		exists = TRUE;
	} else {
		file_share = (WapiFileShare *) orvaeg_malloc0 (sizeof (WapiFileShare));
		file_share->device = device;
		file_share->inode = inode;
		file_share->opener_pid = _wapi_getpid ();
		file_share->share_mode = new_sharemode;
		file_share->access = new_access;
		file_share->handle_refs = 1;
		*share_info = file_share;
		orvaeg_g_hash_table_insert (file_share_hash, file_share, file_share);
	}

	hash_mutex_unlock ();
	_wapi_shared_unlock (_WAPI_SHARED_SEM_FILESHARE);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return exists;
}

// Removing the entry also frees share_info, so the pointer is dead afterwards. Both callers here
// hold the file-share lock.
extern "C" void
_wapi_free_share_info (WapiFileShare *share_info)
{
	hash_mutex_lock ();
	orvaeg_g_hash_table_remove (file_share_hash, share_info);
	hash_mutex_unlock ();
}

extern "C" void
_wapi_release_file_share (WapiFileShare *share_info)
{
	orvaeg_assert (share_info->handle_refs > 0);
	_wapi_shared_lock (_WAPI_SHARED_SEM_FILESHARE);
	// The drop to zero and the removal happen under the file-share lock. Otherwise
	// _wapi_handle_get_or_set_share could hand out the record between the two steps and its caller
	// would be left with freed memory.
	if (__sync_sub_and_fetch (&share_info->handle_refs, 1) == 0)
		_wapi_free_share_info (share_info);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_FILESHARE);
}

extern "C" void
_wapi_handle_check_share (WapiFileShare *share_info, int fd)
{
	(void) fd;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	_wapi_shared_lock (_WAPI_SHARED_SEM_FILESHARE);
	// A record whose opener has gone holds nobody's sharing any more.
	if (kill (share_info->opener_pid, 0) == -1 && (errno == ESRCH || errno == EPERM))
		_wapi_free_share_info (share_info);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_FILESHARE);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
}

extern "C" guint32
_wapi_fileshare_count (void)
{
	// Without a table the mutex is not initialised either, so it must not be entered.
	if (file_share_hash == NULL)
		return 0;
	hash_mutex_lock ();
	guint32 n = orvaeg_g_hash_table_size (file_share_hash);
	hash_mutex_unlock ();
	return n;
}

extern "C" void
_wapi_fileshare_cleanup (void)
{
	if (file_share_hash == NULL)
		return;
	orvaeg_g_hash_table_destroy (file_share_hash);
	// Cleared so that the count reads 0 and a later open builds a new table and mutex.
	file_share_hash = NULL;
	DeleteCriticalSection (&file_share_hash_mutex);
}

/* Collection. */

extern "C" void
_wapi_handle_collect (void)
{
	// Without shared memory no other process leaves stale entries behind.
}

static gboolean
refresh_file (WapiHandle handle, gpointer user_data)
{
	WapiHandleFile *file_handle = (WapiHandleFile *) _wapi_handle_record (_WAPI_HANDLE_INDEX (handle))->data;
	// File handles are expected to carry a share record by the time a scan can see them.
	orvaeg_assert (file_handle->share_info != NULL);
	__sync_lock_test_and_set (&file_handle->share_info->timestamp, *(guint32 *) user_data);
	return TRUE;
}

static gboolean
refresh_shared (WapiHandle handle, gpointer user_data)
{
	WapiHandleRecord *rec = _wapi_handle_record (_WAPI_HANDLE_INDEX (handle));
	__sync_lock_test_and_set (&_wapi_handle_shared_entry (rec)->timestamp, *(guint32 *) user_data);
	return TRUE;
}

extern "C" void
_wapi_handle_update_refs (void)
{
	// Read once, so everything refreshed in the same pass carries the same stamp.
	guint32 now = (guint32) time (NULL);
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	_wapi_shared_lock (_WAPI_SHARED_SEM_FILESHARE);
	_wapi_handle_foreach (WAPI_HANDLE_FILE, refresh_file, &now);
	static const WapiHandleType shared_kinds [] = { WAPI_HANDLE_PROCESS, WAPI_HANDLE_NAMEDMUTEX,
		WAPI_HANDLE_NAMEDSEM, WAPI_HANDLE_NAMEDEVENT };
	for (WapiHandleType type : shared_kinds)
		_wapi_handle_foreach (type, refresh_shared, &now);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_FILESHARE);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
}

static void *
collection_thread (void *)
{
	while (!_wapi_has_shut_down) {
		// Sleep in short steps so that the shut-down flag is seen within one period.
		for (int i = 0; i < 10 && !_wapi_has_shut_down; i++)
			sleep (1);
		// The inner loop also ends on shutdown; leaving here avoids one more pass over handle
		// tables that may be going away.
		if (_wapi_has_shut_down)
			break;
		_wapi_handle_update_refs ();
	}
	return NULL;
}

extern "C" void
_wapi_collection_init (void)
{
	// Tries a small stack first, then a larger one; 0 means leaving the system's default size in
	// place.
	static const size_t stack_sizes [] = { 65536, 131072, 0 };
	int ret = 0;
	for (size_t stack_size : stack_sizes) {
		pthread_attr_t attr;
		int attr_ret = pthread_attr_init (&attr);
		orvaeg_assert (attr_ret == 0);
		if (stack_size != 0) {
			attr_ret = pthread_attr_setstacksize (&attr, stack_size);
			orvaeg_assert (attr_ret == 0);
		}
		ret = pthread_create (&collection_thread_id, &attr, collection_thread, NULL);
		pthread_attr_destroy (&attr);
		if (ret == 0) {
			// Nobody joins this thread, so detaching lets its resources go when it ends.
			pthread_detach (collection_thread_id);
			return;
		}
	}
	orvaeg_error ("%s: Couldn't create handle collection thread: %s", "_wapi_collection_init",
	        orvaeg_g_strerror (ret));
}

/* Handle dump. */

static void
_wapi_shared_details (gpointer data)
{
	// Relies on the offset being the first 32-bit value in the data of these kinds.
	orvaeg_g_print ("offset: 0x%x", *(guint32 *) data);
}

static void
_wapi_sem_details (gpointer data)
{
	struct _WapiHandle_sem *sem = (struct _WapiHandle_sem *) data;
	orvaeg_g_print ("val: %5u, max: %5d", sem->val, sem->max);
}

static void
_wapi_mutex_details (gpointer data)
{
	struct _WapiHandle_mutex *mut = (struct _WapiHandle_mutex *) data;
	orvaeg_g_print ("own: %5d:%5p, count: %5u", mut->pid, (void *) mut->tid, mut->recursion);
}

static void
_wapi_event_details (gpointer data)
{
	struct _WapiHandle_event *event = (struct _WapiHandle_event *) data;
	orvaeg_g_print ("manual: %s", event->manual ? "TRUE" : "FALSE");
}

// Indexed by handle type, so the order must follow the type enumeration. A null entry prints only
// the common columns.
static void (*handle_details [WAPI_HANDLE_COUNT]) (gpointer) = {
	NULL, // Unused
	_wapi_file_details, // File
	_wapi_console_details, // Console
	_wapi_shared_details, // Thread
	_wapi_sem_details, // Sem
	_wapi_mutex_details, // Mutex
	_wapi_event_details, // Event
	NULL, // Socket
	NULL, // Find
	_wapi_shared_details, // Process
	_wapi_pipe_details, // Pipe
	_wapi_shared_details, // N.Mutex
	_wapi_shared_details, // N.Sem
	_wapi_shared_details, // N.Event
};

// A private copy of one handle record, so that printing needs no access to the live table.
struct DumpLine {
	guint32 idx;
	WapiHandleType type;
	gboolean signalled;
	guint32 ref;
	guint8 data [_WAPI_HANDLE_DATA_SIZE];
};

static gboolean
snapshot_record (WapiHandle handle, gpointer user_data)
{
	// Runs with the table's scan lock held: the copy is consistent with the table.
	std::vector<DumpLine> *lines = (std::vector<DumpLine> *) user_data;
	WapiHandleRecord *rec = _wapi_handle_record (_WAPI_HANDLE_INDEX (handle));
	DumpLine line;
	line.idx = _WAPI_HANDLE_INDEX (handle);
	line.type = rec->type;
	line.signalled = rec->signalled;
	line.ref = rec->ref;
	memcpy (line.data, rec->data, sizeof (line.data));
	lines->push_back (line);
	return TRUE;
}

extern "C" void
_wapi_handle_dump (void)
{
	std::vector<DumpLine> lines;
	for (int type = WAPI_HANDLE_FILE; type < WAPI_HANDLE_COUNT; type++)
		_wapi_handle_foreach ((WapiHandleType) type, snapshot_record, &lines);
	// The scans ran type by type; sorting by index restores the order of the table.
	std::sort (lines.begin (), lines.end (), [] (const DumpLine &a, const DumpLine &b) { return a.idx < b.idx; });

	for (DumpLine &line : lines) {
		orvaeg_g_print ("%3x [%7s] %s %d ", line.idx, _wapi_handle_typename [line.type],
		        line.signalled ? "Sg" : "Un", line.ref);
		if (handle_details [line.type] != NULL)
			handle_details [line.type](line.data);
		orvaeg_g_print ("\n");
	}
}
