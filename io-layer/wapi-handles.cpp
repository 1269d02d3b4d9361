// The handle table: handle values, records, references, the shared table of process and named
// objects, per-kind operations and capabilities, signalled state, lock slots, start and end.
#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "wapi-io-private.h"
#include "processes.h"
#include "wapi-sync-private.h"

// Keeps the table of handle records and takes each through its life: creation claims a free record
// with one reference, lookup hands out pointers to its data, and the last unref frees it and runs
// its kind's close operation. scan_mutex covers claiming and freeing table handles, the
// SHARED_HANDLES lock slot covers shared entries, and where both are held the slot is taken first.
// wapi_init has to run before handles are made, as it sets up the reserve, the locks and the
// shared layout. After wapi_cleanup, making a record trips an assertion; handle_cleanup drops the
// remaining references at exit.
const char *_wapi_handle_typename [] = {
	"Unused",
	"File",
	"Console",
	"Thread",
	"Sem",
	"Mutex",
	"Event",
	"Socket",
	"Find",
	"Process",
	"Pipe",
	"N.Mutex",
	"N.Sem",
	"N.Event",
	"Error!!",
};

extern WapiHandleOps _wapi_sem_ops;
extern WapiHandleOps _wapi_mutex_ops;
extern WapiHandleOps _wapi_event_ops;
extern WapiHandleOps _wapi_thread_ops;
extern WapiHandleOps _wapi_namedmutex_ops;
extern WapiHandleOps _wapi_namedsem_ops;
extern WapiHandleOps _wapi_namedevent_ops;

// One operations record per kind. The file, console, socket, find, process and pipe kinds put
// their records here when they are built; until then their slots are empty.
WapiHandleOps *handle_ops [WAPI_HANDLE_COUNT] = {
	NULL, // Unused
	NULL, // File
	NULL, // Console
	&_wapi_thread_ops, // Thread
	&_wapi_sem_ops, // Sem
	&_wapi_mutex_ops, // Mutex
	&_wapi_event_ops, // Event
	NULL, // Socket
	NULL, // Find
	NULL, // Process
	NULL, // Pipe
	&_wapi_namedmutex_ops, // N.Mutex
	&_wapi_namedsem_ops, // N.Sem
	&_wapi_namedevent_ops, // N.Event
};

// Capability masks by kind. A kind that has not registered has a zero mask and fails each
// capability test.
static guint32 handle_caps [WAPI_HANDLE_COUNT];

WapiHandleRecord *_wapi_private_handles [_WAPI_PRIVATE_MAX_SLOTS];
guint32 _wapi_private_handle_count;
guint32 _wapi_private_handle_slot_count;
guint32 _wapi_fd_reserve;

// The largest descriptor reserve: table handles need the values above it.
#define _WAPI_FD_RESERVE_MAX 65536
WapiSharedLayout *_wapi_shared_layout;
WapiHandle _wapi_global_signal_handle;
pthread_mutex_t *_wapi_global_signal_mutex;
pthread_cond_t *_wapi_global_signal_cond;
gboolean _wapi_has_shut_down = FALSE;
static pid_t _wapi_pid;
static OrvaOnce pid_init_once = ORVA_ONCE_INIT;
// Blocks handed out by _wapi_shm_attach: index 0 is the shared handle layout, index 1 the
// file-share layout.
static gpointer wapi_storage [2];

// Not recursive, so code running under it must not create a handle or drop a last reference. Never
// take the SHARED_HANDLES slot while holding it: the other paths nest them the other way round,
// and two threads could deadlock.
static pthread_mutex_t scan_mutex;
static pthread_mutex_t noshm_sems [_WAPI_SHARED_SEM_COUNT];

static void handle_cleanup (void);

static void
lock_fatal (pthread_mutex_t *mutex)
{
	int thr_ret = pthread_mutex_lock (mutex);
	_WAPI_CHECK (thr_ret);
}

static void
unlock_fatal (pthread_mutex_t *mutex)
{
	int thr_ret = pthread_mutex_unlock (mutex);
	_WAPI_CHECK (thr_ret);
}

static void
pid_init (void)
{
	_wapi_pid = getpid ();
}

// The id is read once and cached; orva_once makes concurrent first callers agree on it.
extern "C" pid_t
_wapi_getpid (void)
{
	orva_once (&pid_init_once, pid_init);
	return _wapi_pid;
}

/* Lock slots. Shared memory is not used here: these are plain process-local mutexes. */

extern "C" void
_wapi_shm_semaphores_init (void)
{
	for (int i = 0; i < _WAPI_SHARED_SEM_COUNT; i++) {
		int thr_ret = pthread_mutex_init (&noshm_sems [i], NULL);
		_WAPI_CHECK (thr_ret);
	}
}

// Destroys nothing, so the lock slots remain usable after the exit cleanup has called this.
extern "C" void
_wapi_shm_semaphores_remove (void)
{
}

extern "C" int
_wapi_shm_sem_lock (int sem)
{
	return pthread_mutex_lock (&noshm_sems [sem]);
}

// Answers the pthread result, so a slot that is already held gives EBUSY rather than blocking. Do
// not feed it to _WAPI_CHECK, which treats every non-zero result as fatal.
extern "C" int
_wapi_shm_sem_trylock (int sem)
{
	return pthread_mutex_trylock (&noshm_sems [sem]);
}

extern "C" int
_wapi_shm_sem_unlock (int sem)
{
	return pthread_mutex_unlock (&noshm_sems [sem]);
}

extern "C" void
_wapi_shared_lock (int sem)
{
	int thr_ret = _wapi_shm_sem_lock (sem);
	_WAPI_CHECK (thr_ret);
}

extern "C" void
_wapi_shared_unlock (int sem)
{
	int thr_ret = _wapi_shm_sem_unlock (sem);
	_WAPI_CHECK (thr_ret);
}

// Size of the file-share layout: a 32-bit high-water mark, then 102400 records.
#define FILESHARE_RECORD_SIZE 40
#define FILESHARE_RECORD_COUNT 102400

// The memory comes back zeroed, which for kind 0 means that every shared entry starts as unused.
// wapi_storage keeps the pointer for _wapi_shm_detach.
extern "C" gpointer
_wapi_shm_attach (int kind)
{
	gsize size;
	switch (kind) {
	case 0:
		size = sizeof (WapiSharedLayout);
		break;
	case 1:
		// 40 * 102400 + 8 = 4096008 bytes; the 8 bytes in front keep the records on an 8-byte
		// boundary after the 32-bit mark.
		size = 8 + (gsize) FILESHARE_RECORD_SIZE * FILESHARE_RECORD_COUNT;
		break;
	default:
		orvaeg_error ("Invalid type in _wapi_shm_attach ()");
	}
	gpointer mem = orvaeg_malloc0 (size);
	wapi_storage [kind] = mem;
	return mem;
}

extern "C" void
_wapi_shm_detach (int kind)
{
	if (kind < 0 || kind > 1)
		return;
	orvaeg_g_free (wapi_storage [kind]);
	// Cleared so that a second detach cannot free the same block again.
	wapi_storage [kind] = NULL;
}

// The attached blocks are ordinary process memory, so nothing in them is visible to another
// process.
extern "C" gboolean
_wapi_shm_enabled (void)
{
	return FALSE;
}

/* Start and end. */

extern "C" void
wapi_init (void)
{
	// A huge descriptor limit would leave the table no room for its own handles; descriptors
	// above the clamped reserve are refused where they would become handles.
	_wapi_fd_reserve = (guint32) ((MIN (getdtablesize (), _WAPI_FD_RESERVE_MAX) + 255) & ~0xFF);
	// The reserve is rounded up to whole slots, so descriptors and table handles never share one.
	// A limit of 1000 gives (1000 + 255) & ~0xFF = 1024; four passes then bring the count to 1024
	// and the slot count to 4. No slot is allocated yet: the first table handle grows the table
	// and gets the value 1024.
	do {
		_wapi_private_handle_count += _WAPI_HANDLE_INITIAL_COUNT;
		_wapi_private_handle_slot_count++;
	} while (_wapi_fd_reserve > _wapi_private_handle_count);

	_wapi_shm_semaphores_init ();

	_wapi_shared_layout = (WapiSharedLayout *) _wapi_shm_attach (0);
	orvaeg_assert (_wapi_shared_layout != NULL);

	_wapi_io_init ();

	// Has to be ready before the _wapi_handle_new call below, which locks it.
	int thr_ret = pthread_mutex_init (&scan_mutex, NULL);
	_WAPI_CHECK (thr_ret);

	// This event exists to lend its mutex and condition to waits on several handles. Its reference
	// is kept until exit, so the two pointers taken from its record stay valid.
	_wapi_global_signal_handle = _wapi_handle_new (WAPI_HANDLE_EVENT, NULL);
	WapiHandleRecord *rec = _wapi_handle_record (_WAPI_HANDLE_INDEX (_wapi_global_signal_handle));
	_wapi_global_signal_cond = &rec->signal_cond;
	_wapi_global_signal_mutex = &rec->signal_mutex;

	atexit (handle_cleanup);
}

extern "C" void
wapi_cleanup (void)
{
	orvaeg_assert (_wapi_has_shut_down == FALSE);
	// Raised before the other cleanups, so that a record made from here on trips an assertion.
	_wapi_has_shut_down = TRUE;
	_wapi_error_cleanup ();
	_wapi_thread_cleanup ();
	wapi_processes_cleanup ();
}

// Runs at exit and drops each outstanding reference in turn, so the last one frees the record and
// runs its close operation.
static void
handle_cleanup (void)
{
	for (guint32 i = 0; i < _wapi_private_handle_slot_count; i++) {
		WapiHandleRecord *slot = _wapi_private_handles [i];
		if (!slot)
			continue;
		for (guint32 k = 0; k < _WAPI_HANDLE_INITIAL_COUNT; k++) {
			WapiHandle handle = GUINT_TO_POINTER (i * _WAPI_HANDLE_INITIAL_COUNT + k);
			// The count is read once, up front, since the unrefs lower the field itself. TRUE lets
			// the walk pass over records whose mutex or condition is still in use by another
			// thread.
			for (guint32 r = slot [k].ref; r > 0; r--)
				_wapi_handle_unref_full (handle, TRUE);
		}
	}
	_wapi_fileshare_cleanup ();
	_wapi_shm_semaphores_remove ();
	// Must follow the walk above: dropping a shared handle still reads and updates its entry in
	// this layout.
	_wapi_shm_detach (0);
	_wapi_shared_layout = NULL;
	_wapi_shm_detach (1);
	// Goes through all 16384 pointers, not just the counted slots, because a lookup can allocate a
	// slot above the count.
	for (guint32 i = 0; i < _WAPI_PRIVATE_MAX_SLOTS; i++) {
		orvaeg_g_free (_wapi_private_handles [i]);
		_wapi_private_handles [i] = NULL;
	}
}

/* Allocation. */

static void
init_handles_slot (guint32 idx)
{
	lock_fatal (&scan_mutex);
	// Callers test the pointer without the lock, so two threads may both arrive here. The second
	// test makes the later one keep the slot that the first allocated.
	if (_wapi_private_handles [idx] == NULL) {
		_wapi_private_handles [idx] =
		        (WapiHandleRecord *) orvaeg_malloc0 (sizeof (WapiHandleRecord) * _WAPI_HANDLE_INITIAL_COUNT);
		orvaeg_assert (_wapi_private_handles [idx]);
	}
	unlock_fatal (&scan_mutex);
}

// The size of each kind's data record: creation copies exactly that much. Kinds added later
// put their record's size here.
static gsize
handle_data_size (WapiHandleType type)
{
	switch (type) {
	case WAPI_HANDLE_THREAD:
		return sizeof (struct _WapiHandle_thread);
	case WAPI_HANDLE_SEM:
		return sizeof (struct _WapiHandle_sem);
	case WAPI_HANDLE_MUTEX:
		return sizeof (struct _WapiHandle_mutex);
	case WAPI_HANDLE_EVENT:
		return sizeof (struct _WapiHandle_event);
	case WAPI_HANDLE_NAMEDMUTEX:
		return sizeof (struct _WapiHandle_namedmutex);
	case WAPI_HANDLE_NAMEDSEM:
		return sizeof (struct _WapiHandle_namedsem);
	case WAPI_HANDLE_NAMEDEVENT:
		return sizeof (struct _WapiHandle_namedevent);
	case WAPI_HANDLE_FILE:
	case WAPI_HANDLE_CONSOLE:
	case WAPI_HANDLE_SOCKET:
	case WAPI_HANDLE_FIND:
	case WAPI_HANDLE_PIPE:
		// The whole inline capacity is copied for these kinds, so a creator that passes data must
		// pass at least 160 readable bytes.
		return _WAPI_HANDLE_DATA_SIZE;
	case WAPI_HANDLE_PROCESS:
		// Copied into the shared entry, not the record, so this is bounded by the entry's 512
		// bytes and not by the record's 160.
		return _WAPI_SHARED_DATA_SIZE;
	default:
		orvaeg_error ("Unknown WapiHandleType: %d\n", type);
	}
}

static void
_wapi_handle_init_record (WapiHandleRecord *handle, WapiHandleType type, gpointer handle_specific)
{
	orvaeg_assert (_wapi_has_shut_down == FALSE);
	handle->type = type;
	handle->signalled = FALSE;
	// The one reference belongs to whoever creates the handle.
	handle->ref = 1;

	// Shared kinds stop here: they have no mutex or condition of their own, and their data goes
	// into the shared entry. The caller still has to store the entry's offset in the record.
	if (_WAPI_SHARED_HANDLE (type))
		return;

	// Wait deadlines are on the monotonic clock, so that setting the time of day moves none.
	pthread_condattr_t attr;
	int thr_ret = pthread_condattr_init (&attr);
	_WAPI_CHECK (thr_ret);
	thr_ret = pthread_condattr_setclock (&attr, CLOCK_MONOTONIC);
	_WAPI_CHECK (thr_ret);
	thr_ret = pthread_cond_init (&handle->signal_cond, &attr);
	_WAPI_CHECK (thr_ret);
	pthread_condattr_destroy (&attr);
	thr_ret = pthread_mutex_init (&handle->signal_mutex, NULL);
	_WAPI_CHECK (thr_ret);

	// With NULL the data stays zeroed, since both a new slot and a freed record leave it so.
	if (handle_specific != NULL)
		memcpy (handle->data, handle_specific, handle_data_size (type));
}

// Scans [start, end) for a free record and initialises it. Caller holds scan_mutex.
static guint32
scan_free_record (guint32 start, guint32 end, WapiHandleType type, gpointer handle_specific)
{
	for (guint32 i = start; i < end; i++) {
		WapiHandleRecord *rec = &_wapi_private_handles [_WAPI_SLOT_INDEX (i)][_WAPI_SLOT_OFFSET (i)];
		if (rec->type == WAPI_HANDLE_UNUSED) {
			_wapi_handle_init_record (rec, type, handle_specific);
			return i;
		}
	}
	// Zero can mean that nothing was found because the ranges scanned begin at the descriptor
	// reserve, above value 0.
	return 0;
}

// Finds and initialises a free record, growing the table as needed. Caller holds scan_mutex.
// Answers 0 when the table cannot grow any more.
static guint32
_wapi_handle_new_internal (WapiHandleType type, gpointer handle_specific)
{
	// Where the next search resumes. After 1024 is handed out it is 1025, so closing 1024 and
	// creating again gives 1025 if that is free, and a closed value is not reused at once.
	static guint32 last = 0;

	for (;;) {
		// Every slot from the reserve up to the count was allocated when the count grew.
		guint32 found;
		if (last < _wapi_fd_reserve) {
			found = scan_free_record (_wapi_fd_reserve, _wapi_private_handle_count, type, handle_specific);
		} else {
			found = scan_free_record (last, _wapi_private_handle_count, type, handle_specific);
			// The first scan saw only the records from last upwards; ones freed below it are found
			// by starting again at the reserve.
			if (!found && last > _wapi_fd_reserve)
				found = scan_free_record (_wapi_fd_reserve, _wapi_private_handle_count, type, handle_specific);
		}
		if (found) {
			last = found + 1;
			return found;
		}

		// The count reaches 4194304 after 16384 slots, one more than the largest index 0x3FFFFF,
		// and growth ends there.
		if (_wapi_private_handle_count > _WAPI_HANDLE_MAX)
			return 0;
		// Store the slot before raising the count, as the scans index it without a NULL test. The
		// next turn of the loop then finds a record in the new slot.
		_wapi_private_handles [_wapi_private_handle_slot_count] =
		        (WapiHandleRecord *) orvaeg_malloc0 (sizeof (WapiHandleRecord) * _WAPI_HANDLE_INITIAL_COUNT);
		_wapi_private_handle_count += _WAPI_HANDLE_INITIAL_COUNT;
		_wapi_private_handle_slot_count++;
	}
}

// Claims a free shared entry; 0 when all 255 are in use.
static guint32
_wapi_handle_new_shared (WapiHandleType type, gpointer handle_specific)
{
	// Starts at 1 so that entry 0 is never handed out; an offset of 0 means failure to the
	// callers.
	static guint32 last = 1;

	// Claiming entry 255 leaves 256 here, so the next search starts over.
	if (last > 255)
		last = 1;
again:
	for (guint32 offset = last; offset < _WAPI_SHARED_HANDLE_COUNT; offset++) {
		WapiSharedEntry *entry = &_wapi_shared_layout->handles [offset];
		// A cheap look without the lock, to pass over entries in use. The compare-and-swap under
		// the lock makes the real claim, and if that loses, the search moves on.
		if (entry->type != WAPI_HANDLE_UNUSED)
			continue;
		_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
		if (__sync_bool_compare_and_swap ((guint32 *) &entry->type, (guint32) WAPI_HANDLE_UNUSED, (guint32) type)) {
			last = offset + 1;
			orvaeg_assert (_wapi_has_shut_down == FALSE);
			entry->timestamp = (guint32) time (NULL);
			entry->signalled = FALSE;
			entry->handle_refs = 1;
			if (handle_specific)
				memcpy (entry->data, handle_specific, handle_data_size (type));
			_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
			return offset;
		}
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	}
	// Wraps round once. With last at 200 the first pass covers 200 to 255 and the second 1 to 255;
	// last is then 1, so a second failure falls through to 0.
	if (last >= 2) {
		last = 1;
		goto again;
	}
	return 0;
}

static void
free_record_locked (WapiHandleRecord *rec)
{
	// The record never became visible: undo its initialisation. Caller holds scan_mutex.
	if (!_WAPI_SHARED_HANDLE (rec->type)) {
		pthread_mutex_destroy (&rec->signal_mutex);
		pthread_cond_destroy (&rec->signal_cond);
	}
	// A free record must have zeroed data, because initialisation does not clear it when no data
	// is given.
	memset (rec->data, 0, sizeof (rec->data));
	rec->ref = 0;
	rec->type = WAPI_HANDLE_UNUSED;
}

// Claims the table record first and, for a shared kind, a shared entry after it. scan_mutex is
// released in between, which keeps to the lock order. The caller gets one reference, or
// INVALID_HANDLE_VALUE when either table is full.
extern "C" WapiHandle
_wapi_handle_new (WapiHandleType type, gpointer handle_specific)
{
	orvaeg_assert (_wapi_has_shut_down == FALSE);
	orvaeg_assert (!_WAPI_FD_HANDLE (type));

	lock_fatal (&scan_mutex);
	guint32 handle_idx = _wapi_handle_new_internal (type, handle_specific);
	unlock_fatal (&scan_mutex);
	if (handle_idx == 0)
		return INVALID_HANDLE_VALUE;
	orvaeg_assert (handle_idx >= _wapi_fd_reserve);

	if (_WAPI_SHARED_HANDLE (type)) {
		guint32 offset = _wapi_handle_new_shared (type, handle_specific);
		// The collection pass would run here; without shared memory it frees nothing.
		if (offset == 0)
			offset = _wapi_handle_new_shared (type, handle_specific);
		// Without an entry the record has nothing to point at, so it is handed back rather than
		// left claimed.
		if (offset == 0) {
			lock_fatal (&scan_mutex);
			free_record_locked (_wapi_handle_record (handle_idx));
			unlock_fatal (&scan_mutex);
			return INVALID_HANDLE_VALUE;
		}
		((WapiHandleShared *) _wapi_handle_record (handle_idx)->data)->offset = offset;
	}
	return GUINT_TO_POINTER (handle_idx);
}

// Makes the record whose index is the descriptor, so the kernel's numbering picks the place and no
// search is needed. The slot is allocated on first use of one of its 256 descriptors.
extern "C" WapiHandle
_wapi_handle_new_fd (WapiHandleType type, int fd, gpointer handle_specific)
{
	orvaeg_assert (!_WAPI_SHARED_HANDLE (type));
	orvaeg_assert (_WAPI_FD_HANDLE (type));
	orvaeg_assert (_wapi_has_shut_down == FALSE);

	// The unsigned cast refuses negative descriptors too: -1 becomes 0xFFFFFFFF. With a reserve of
	// 1024, descriptor 1023 is the last one accepted.
	if ((guint32) fd >= _wapi_fd_reserve)
		return INVALID_HANDLE_VALUE;

	guint32 slot = _WAPI_SLOT_INDEX ((guint32) fd);
	if (_wapi_private_handles [slot] == NULL)
		init_handles_slot (slot);

	// Share checks must never meet a half-built record.
	_wapi_shared_lock (_WAPI_SHARED_SEM_FILESHARE);
	_wapi_handle_init_record (_wapi_handle_record ((guint32) fd), type, handle_specific);
	_wapi_shared_unlock (_WAPI_SHARED_SEM_FILESHARE);
	return GINT_TO_POINTER (fd);
}

// Gives this process a handle to an existing shared entry. It first looks for a record that
// already points there and takes a reference on it; otherwise it makes a new record and counts it
// in the entry's handle_refs. Either way the caller must unref the result; INVALID_HANDLE_VALUE
// means that the entry is no longer of this kind or the table is full.
extern "C" WapiHandle
_wapi_handle_new_from_offset (WapiHandleType type, guint32 offset, gboolean timestamp)
{
	orvaeg_assert (!_WAPI_FD_HANDLE (type));
	orvaeg_assert (_WAPI_SHARED_HANDLE (type));
	orvaeg_assert (offset != 0);

	WapiSharedEntry *entry = &_wapi_shared_layout->handles [offset];
	// The atomic exchange serves here as a plain store of the time of last use.
	if (timestamp)
		__sync_lock_test_and_set (&entry->timestamp, (guint32) time (NULL));

	// A process holds at most one record per shared entry: reopening adds a reference.
	WapiHandle found = NULL;
	lock_fatal (&scan_mutex);
	for (guint32 i = 0; i < _wapi_private_handle_slot_count && !found; i++) {
		WapiHandleRecord *slot = _wapi_private_handles [i];
		if (!slot)
			continue;
		for (guint32 k = 0; k < _WAPI_HANDLE_INITIAL_COUNT; k++) {
			WapiHandleRecord *rec = &slot [k];
			// The kind is compared first, because only a shared kind's first data word is an
			// offset.
			if (rec->type == type && ((WapiHandleShared *) rec->data)->offset == offset) {
				found = GUINT_TO_POINTER (i * _WAPI_HANDLE_INITIAL_COUNT + k);
				break;
			}
		}
	}
	if (found) {
		// Still under scan_mutex, so the record cannot be freed between finding and taking it.
		__sync_add_and_fetch (&_wapi_handle_record (_WAPI_HANDLE_INDEX (found))->ref, 1);
		unlock_fatal (&scan_mutex);
		return found;
	}
	unlock_fatal (&scan_mutex);

	WapiHandle handle = INVALID_HANDLE_VALUE;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	// Tested under the lock, as the entry may have been released or claimed by another kind since
	// the caller learned its offset.
	if (entry->type != WAPI_HANDLE_UNUSED && entry->type == type) {
		lock_fatal (&scan_mutex);
		guint32 handle_idx = _wapi_handle_new_internal (type, NULL);
		if (handle_idx != 0) {
			orvaeg_assert (handle_idx >= _wapi_fd_reserve);
			((WapiHandleShared *) _wapi_handle_record (handle_idx)->data)->offset = offset;
			// Counts the new record. Without this the entry would be cleared when the other record
			// goes, while this one still points at it.
			__sync_add_and_fetch (&entry->handle_refs, 1);
			handle = GUINT_TO_POINTER (handle_idx);
		}
		unlock_fatal (&scan_mutex);
	}
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return handle;
}

/* Lookup and references. */

extern "C" gboolean
_wapi_lookup_handle (WapiHandle handle, WapiHandleType type, gpointer *handle_specific)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return FALSE;
	// _wapi_handle_record answers NULL for a slot that was never allocated, and the kind is read
	// from the record just below.
	if (_wapi_private_handles [_WAPI_SLOT_INDEX (idx)] == NULL)
		init_handles_slot (_WAPI_SLOT_INDEX (idx));

	WapiHandleRecord *rec = _wapi_handle_record (idx);
	if (rec->type != type || type == WAPI_HANDLE_UNUSED)
		return FALSE;
	if (handle_specific == NULL)
		return FALSE;

	if (_WAPI_SHARED_HANDLE (type)) {
		WapiSharedEntry *entry = _wapi_handle_shared_entry (rec);
		// The entry can have changed kind behind the record, so its own kind must match as well.
		if (entry->type != type)
			return FALSE;
		*handle_specific = entry->data;
	} else {
		*handle_specific = rec->data;
	}
	return TRUE;
}

extern "C" void
_wapi_handle_ref (WapiHandle handle)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return;
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	// A count must not be raised on a free record: it would no longer match any holder.
	if (rec == NULL || rec->type == WAPI_HANDLE_UNUSED) {
		orvaeg_warning ("%s: Attempting to ref unused handle %p", "_wapi_handle_ref", handle);
		return;
	}
	__sync_add_and_fetch (&rec->ref, 1);
	if (_WAPI_SHARED_HANDLE (rec->type))
		__sync_lock_test_and_set (&_wapi_handle_shared_entry (rec)->timestamp, (guint32) time (NULL));
}

// Drops one reference. The last one copies the data out, frees the record under the locks and then
// runs the close operation on the copy. With ignore_private_busy_handles set, a mutex or condition
// that is still in use ends the teardown quietly instead of raising an error.
extern "C" void
_wapi_handle_unref_full (WapiHandle handle, gboolean ignore_private_busy_handles)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return;
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	if (rec == NULL || rec->type == WAPI_HANDLE_UNUSED) {
		orvaeg_warning ("%s: Attempting to unref unused handle %p", "_wapi_handle_unref_full", handle);
		return;
	}

	// The atomic decrement gives zero to a single caller, so just one thread goes on to tear the
	// record down.
	if (__sync_sub_and_fetch (&rec->ref, 1) != 0)
		return;

	// Kind and close operation are read now, since the record is marked unused further down.
	WapiHandleType type = rec->type;
	void (*close_func) (WapiHandle, gpointer) = handle_ops [type] ? handle_ops [type]->close : NULL;
	gboolean is_shared = _WAPI_SHARED_HANDLE (type);
	gboolean early_exit = FALSE;
	WapiHandleRecord handle_data;
	WapiSharedEntry shared_data;

	if (is_shared)
		_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	lock_fatal (&scan_mutex);

	// Once the locks are released the record may already belong to a new handle, so the close
	// operation has to work from this copy.
	memcpy (&handle_data, rec, sizeof (WapiHandleRecord));
	memset (rec->data, 0, sizeof (rec->data));
	rec->type = WAPI_HANDLE_UNUSED;

	if (is_shared) {
		WapiSharedEntry *entry = &_wapi_shared_layout->handles [((WapiHandleShared *) handle_data.data)->offset];
		memcpy (&shared_data, entry, sizeof (WapiSharedEntry));
		// The test for zero keeps the count from wrapping round to 0xFFFFFFFF. Clearing the entry
		// also sets its kind to unused, which frees it for a new claim.
		if (entry->handle_refs > 0 && __sync_sub_and_fetch (&entry->handle_refs, 1) == 0)
			memset (entry, 0, sizeof (WapiSharedEntry));
	} else {
		int thr_ret = pthread_mutex_destroy (&rec->signal_mutex);
		// pthread_mutex_destroy can report EBUSY while a thread holds the mutex, which may happen
		// at exit. Then neither the condition is destroyed nor the close operation run.
		if (thr_ret == EBUSY && ignore_private_busy_handles) {
			early_exit = TRUE;
		} else {
			if (thr_ret != 0)
				orvaeg_error ("Error destroying handle %p mutex due to %d\n", handle, thr_ret);
			thr_ret = pthread_cond_destroy (&rec->signal_cond);
			if (thr_ret == EBUSY && ignore_private_busy_handles)
				early_exit = TRUE;
			else if (thr_ret != 0)
				orvaeg_error ("Error destroying handle %p cond var due to %d\n", handle, thr_ret);
		}
	}

	unlock_fatal (&scan_mutex);
	if (is_shared)
		_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);

	if (early_exit)
		return;
	// Called with both locks released, so a close operation may itself create handles or drop
	// others.
	if (close_func != NULL)
		close_func (handle, is_shared ? (gpointer) shared_data.data : (gpointer) handle_data.data);
}

extern "C" void
_wapi_handle_unref (WapiHandle handle)
{
	_wapi_handle_unref_full (handle, FALSE);
}

// True only at the moment of the test; without a reference the handle may be closed by another
// thread right after.
static gboolean
names_live_record (WapiHandle handle)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	WapiHandleRecord *rec = _WAPI_PRIVATE_VALID_SLOT (idx) ? _wapi_handle_record (idx) : NULL;
	return rec != NULL && rec->type != WAPI_HANDLE_UNUSED;
}

// Drops one reference, so the object lives on while a duplicate, a wait or another holder still
// has its own.
extern "C" gboolean
CloseHandle (WapiHandle handle)
{
	if (handle == INVALID_HANDLE_VALUE) {
		SetLastError (ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	if (handle == NULL) {
		// Descriptor 0 may be a console handle.
		if (_wapi_handle_type (handle) != WAPI_HANDLE_CONSOLE) {
			SetLastError (ERROR_INVALID_PARAMETER);
			return FALSE;
		}
	}
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	// Closing a handle that names nothing (already closed, never handed out) is a caller's
	// error: report it instead of answering success.
	if (_WAPI_PRIVATE_VALID_SLOT (idx) && !names_live_record (handle)) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	_wapi_handle_unref_full (handle, FALSE);
	return TRUE;
}

// A duplicate is the same handle value with one more reference, not a new record, so each copy
// needs its own CloseHandle. Access, inheritance and options have no effect.
extern "C" gboolean
DuplicateHandle (WapiHandle srcprocess, WapiHandle src, WapiHandle targetprocess, WapiHandle *target,
        guint32 access, gboolean inherit, guint32 options)
{
	(void) access;
	(void) inherit;
	(void) options;

	// INVALID_HANDLE_VALUE is the current-process pseudo handle here, so duplicating into or out
	// of another process is refused.
	if (srcprocess != INVALID_HANDLE_VALUE || targetprocess != INVALID_HANDLE_VALUE) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	// The current-process pseudo handle becomes a real handle of this process; the
	// current-thread pseudo handle names no object of its own; a value that names no live
	// record has nothing to duplicate.
	if (src == INVALID_HANDLE_VALUE) {
		*target = _wapi_process_duplicate ();
		return TRUE;
	}
	guint32 idx = _WAPI_HANDLE_INDEX (src);
	if (src == INTERRUPTION_REQUESTED_HANDLE ||
	        (_WAPI_PRIVATE_VALID_SLOT (idx) && !names_live_record (src))) {
		SetLastError (ERROR_INVALID_HANDLE);
		return FALSE;
	}
	// The reference comes before the value is handed out, so the target owns it from the start.
	_wapi_handle_ref (src);
	*target = src;
	return TRUE;
}

/* Walks. */

extern "C" void
_wapi_handle_foreach (WapiHandleType type, gboolean (*on_each) (WapiHandle handle, gpointer data), gpointer user_data)
{
	// Held for the whole walk, so on_each must not create a handle or drop a last reference: both
	// would lock scan_mutex again.
	lock_fatal (&scan_mutex);
	for (guint32 i = 0; i < _wapi_private_handle_slot_count; i++) {
		WapiHandleRecord *slot = _wapi_private_handles [i];
		if (!slot)
			continue;
		for (guint32 k = 0; k < _WAPI_HANDLE_INITIAL_COUNT; k++) {
			// The callback's result is ignored, so it cannot end the walk early.
			if (slot [k].type == type)
				on_each (GUINT_TO_POINTER (i * _WAPI_HANDLE_INITIAL_COUNT + k), user_data);
		}
	}
	unlock_fatal (&scan_mutex);
}

// Looks for a handle of the kind that check accepts, first among this process's records and then,
// when asked, in the shared entries. A hit carries an extra reference that the caller must drop;
// NULL means no match.
extern "C" WapiHandle
_wapi_search_handle (WapiHandleType type, gboolean (*check) (WapiHandle handle, gpointer user_data),
        gpointer user_data, gpointer *handle_specific, gboolean search_shared)
{
	WapiHandle ret = NULL;

	lock_fatal (&scan_mutex);
	for (guint32 i = 0; i < _wapi_private_handle_slot_count && !ret; i++) {
		WapiHandleRecord *slot = _wapi_private_handles [i];
		if (!slot)
			continue;
		for (guint32 k = 0; k < _WAPI_HANDLE_INITIAL_COUNT; k++) {
			if (slot [k].type != type)
				continue;
			WapiHandle h = GUINT_TO_POINTER (i * _WAPI_HANDLE_INITIAL_COUNT + k);
			if (check (h, user_data) == TRUE) {
				// Taken while scan_mutex is still held, before the handle leaves the walk.
				__sync_add_and_fetch (&slot [k].ref, 1);
				ret = h;
				break;
			}
		}
	}
	unlock_fatal (&scan_mutex);

	if (!ret && search_shared && _WAPI_SHARED_HANDLE (type)) {
		for (guint32 i = 0; i < _WAPI_SHARED_HANDLE_COUNT && !ret; i++) {
			WapiSharedEntry *entry = &_wapi_shared_layout->handles [i];
			if (entry->type != type)
				continue;
			// check needs a handle, so the entry is opened as one first. That reference passes to
			// the caller on a match and is dropped below otherwise. Unlike in the first walk,
			// check runs here without scan_mutex.
			WapiHandle h = _wapi_handle_new_from_offset (type, i, FALSE);
			if (h == INVALID_HANDLE_VALUE)
				continue;
			if (check (h, user_data) == TRUE) {
				_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
				// Another thread may have released the entry while check ran, so the kind is
				// tested again under the lock before the match counts.
				if (entry->type == type) {
					__sync_lock_test_and_set (&entry->timestamp, (guint32) time (NULL));
					ret = h;
				}
				_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
			}
			if (!ret)
				_wapi_handle_unref (h);
		}
	}

	if (ret && handle_specific) {
		WapiHandleRecord *rec = _wapi_handle_record (_WAPI_HANDLE_INDEX (ret));
		if (_WAPI_SHARED_HANDLE (type)) {
			WapiSharedEntry *shared = _wapi_handle_shared_entry (rec);
			orvaeg_assert (shared->type == type);
			*handle_specific = shared->data;
		} else {
			*handle_specific = rec->data;
		}
	}
	return ret;
}

// Searches the names of all namespace kinds at once, because mutexes, semaphores and events share
// one set of names. If entry 5 is a named event called "a", asking for an event "a" gives 5,
// asking for a mutex "a" gives -1, and an unused name gives 0. The lock is released on return, so
// the offset should go through _wapi_handle_new_from_offset, which tests the kind again.
extern "C" gint32
_wapi_search_handle_namespace (WapiHandleType type, const gchar *utf8_name)
{
	orvaeg_assert (_WAPI_SHARED_HANDLE (type));
	// The collection pass would run here; without shared memory it frees nothing.
	gint32 ret = 0;
	_wapi_shared_lock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	for (guint32 i = 1; i < _WAPI_SHARED_HANDLE_COUNT; i++) {
		WapiSharedEntry *entry = &_wapi_shared_layout->handles [i];
		// Passes over free entries and processes, whose data does not begin with a name.
		if (!_WAPI_SHARED_NAMESPACE (entry->type))
			continue;
		// Every namespace kind's data starts with the name field.
		if (strcmp ((const char *) entry->data, utf8_name) == 0) {
			ret = entry->type == type ? (gint32) i : -1;
			break;
		}
	}
	_wapi_shared_unlock (_WAPI_SHARED_SEM_SHARED_HANDLES);
	return ret;
}

/* Capabilities and operations. */

extern "C" void
_wapi_handle_register_capabilities (WapiHandleType type, WapiHandleCapability caps)
{
	// Replaces the kind's mask rather than adding to it, so all capabilities must come in one
	// call.
	handle_caps [type] = caps;
}

extern "C" gboolean
_wapi_handle_test_capabilities (WapiHandle handle, WapiHandleCapability caps)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return FALSE;
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	if (rec == NULL || rec->type == WAPI_HANDLE_UNUSED)
		return FALSE;
	// One common bit is enough: asking for 0x01 | 0x02 succeeds for a kind that has just 0x01.
	return (handle_caps [rec->type] & caps) != 0;
}

// Finds the operations for a handle, or NULL when it names no live record or its kind has none
// installed. The dispatchers below test both this and the single operation, so a kind may leave
// operations empty.
static WapiHandleOps *
ops_of (WapiHandle handle)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return NULL;
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	if (rec == NULL || rec->type == WAPI_HANDLE_UNUSED)
		return NULL;
	return handle_ops [rec->type];
}

extern "C" void
_wapi_handle_ops_close (WapiHandle handle, gpointer data)
{
	WapiHandleOps *ops = ops_of (handle);
	if (ops && ops->close)
		ops->close (handle, data);
}

extern "C" void
_wapi_handle_ops_signal (WapiHandle handle)
{
	WapiHandleOps *ops = ops_of (handle);
	if (ops && ops->signal)
		ops->signal (handle);
}

extern "C" gboolean
_wapi_handle_ops_own (WapiHandle handle)
{
	WapiHandleOps *ops = ops_of (handle);
	return ops && ops->own_handle ? ops->own_handle (handle) : FALSE;
}

extern "C" gboolean
_wapi_handle_ops_isowned (WapiHandle handle)
{
	WapiHandleOps *ops = ops_of (handle);
	return ops && ops->is_owned ? ops->is_owned (handle) : FALSE;
}

extern "C" guint32
_wapi_handle_ops_special_wait (WapiHandle handle, guint32 timeout, gboolean alertable)
{
	WapiHandleOps *ops = ops_of (handle);
	// A kind without this operation fails the wait, so test WAPI_HANDLE_CAP_SPECIAL_WAIT before
	// calling.
	return ops && ops->special_wait ? ops->special_wait (handle, timeout, alertable) : WAIT_FAILED;
}

extern "C" void
_wapi_handle_ops_prewait (WapiHandle handle)
{
	WapiHandleOps *ops = ops_of (handle);
	if (ops && ops->prewait)
		ops->prewait (handle);
}

/* Signalled state and record locks. */

extern "C" void
_wapi_handle_set_signal_state (WapiHandle handle, gboolean state, gboolean broadcast)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return;
	orvaeg_assert (!_WAPI_SHARED_HANDLE (_wapi_handle_type (handle)));
	WapiHandleRecord *rec = _wapi_handle_record (idx);

	if (state == TRUE) {
		// Tell everyone blocking on multiple handles that something changed.
		int thr_ret = pthread_mutex_lock (_wapi_global_signal_mutex);
		if (thr_ret != 0)
			orvaeg_warning ("Bad call to orva_mutex_lock result %d for global signal mutex", thr_ret);
		_WAPI_CHECK (thr_ret);

		// Set under the global mutex and before the wake-ups, so a thread that tests flags while
		// holding that mutex cannot miss the change between its test and its sleep.
		rec->signalled = state;
		if (broadcast == TRUE) {
			thr_ret = pthread_cond_broadcast (&rec->signal_cond);
			if (thr_ret != 0)
				orvaeg_warning ("Bad call to pthread_cond_broadcast result %d for handle %p", thr_ret, handle);
			_WAPI_CHECK (thr_ret);
		} else {
			thr_ret = pthread_cond_signal (&rec->signal_cond);
			if (thr_ret != 0)
				orvaeg_warning ("Bad call to pthread_cond_signal result %d for handle %p", thr_ret, handle);
			_WAPI_CHECK (thr_ret);
		}

		// Always a broadcast: threads on this condition wait for different sets of handles, and
		// waking one could pick a thread that this handle does not concern.
		thr_ret = pthread_cond_broadcast (_wapi_global_signal_cond);
		if (thr_ret != 0)
			orvaeg_warning ("Bad call to pthread_cond_broadcast result %d for handle %p", thr_ret, handle);
		_WAPI_CHECK (thr_ret);

		thr_ret = pthread_mutex_unlock (_wapi_global_signal_mutex);
		if (thr_ret != 0)
			orvaeg_warning ("Bad call to orva_mutex_unlock result %d for global signal mutex", thr_ret);
		_WAPI_CHECK (thr_ret);
	} else {
		// Clearing the flag lets no waiter proceed, so nobody is woken and the global mutex is not
		// needed.
		rec->signalled = state;
	}
}

// Sets the flag in the shared entry and wakes nobody, as shared kinds have no condition; a waiter
// has to look at the flag again by itself.
extern "C" void
_wapi_handle_set_shared_signal_state (WapiHandle handle, gboolean state)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return;
	orvaeg_assert (_WAPI_SHARED_HANDLE (_wapi_handle_type (handle)));
	_wapi_handle_shared_entry (_wapi_handle_record (idx))->signalled = state;
}

extern "C" void
_wapi_handle_lock_record (WapiHandle handle)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return;
	// The reference comes first, so that another holder's unref cannot destroy the mutex while
	// this thread waits for it or holds it. For a shared kind the reference is all that is taken.
	_wapi_handle_ref (handle);
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	if (rec && !_WAPI_SHARED_HANDLE (rec->type))
		lock_fatal (&rec->signal_mutex);
}

extern "C" void
_wapi_handle_unlock_record (WapiHandle handle)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return;
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	int thr_ret = 0;
	if (rec && !_WAPI_SHARED_HANDLE (rec->type))
		thr_ret = pthread_mutex_unlock (&rec->signal_mutex);
	// Must follow the unlock: this may be the last reference, and dropping it destroys the mutex,
	// which must not be locked then. The unlock result is checked only afterwards.
	_wapi_handle_unref (handle);
	_WAPI_CHECK (thr_ret);
}

// Answers 0 when the mutex was taken and EBUSY when it is held. It takes no reference and tests
// neither range nor kind, so the caller must already hold a reference to a private handle.
extern "C" int
_wapi_handle_trylock_record_mutex (WapiHandle handle)
{
	return pthread_mutex_trylock (&_wapi_handle_record (_WAPI_HANDLE_INDEX (handle))->signal_mutex);
}

// Counterpart of _wapi_handle_trylock_record_mutex: releases the mutex alone and drops no
// reference. After _wapi_handle_lock_record use _wapi_handle_unlock_record, or that reference is
// never returned.
extern "C" void
_wapi_handle_unlock_record_mutex (WapiHandle handle)
{
	unlock_fatal (&_wapi_handle_record (_WAPI_HANDLE_INDEX (handle))->signal_mutex);
}
