// The handle table of the Win32 layer: records, kinds, per-kind operations, signalled state
// and the lock slots. Internal to the layer and the kinds built on it.
#pragma once

#include <pthread.h>

#include "utils/thread-primitives.h"
#include "wapi.h"

// Maps handle values to records through a two-level table. Each record holds its kind, a reference
// count, a signalled flag, its own mutex and condition, and inline kind data. Process and named
// kinds keep only an index in that data; their real data and signalled flag sit in a
// WapiSharedEntry of the shared layout. Generic code reaches a kind's behaviour through
// handle_ops, indexed by the record's kind. The inline readers near the end follow the same path
// without taking a lock, so their answer can be out of date as soon as it is given.
ORVAEG_BEGIN_DECLS

typedef enum {
	// Zero doubles as the mark of a free record, so freshly zeroed slots and cleared shared
	// entries are free without further work.
	WAPI_HANDLE_UNUSED = 0,
	WAPI_HANDLE_FILE = 1,
	WAPI_HANDLE_CONSOLE = 2,
	WAPI_HANDLE_THREAD = 3,
	WAPI_HANDLE_SEM = 4,
	WAPI_HANDLE_MUTEX = 5,
	WAPI_HANDLE_EVENT = 6,
	WAPI_HANDLE_SOCKET = 7,
	WAPI_HANDLE_FIND = 8,
	WAPI_HANDLE_PROCESS = 9,
	WAPI_HANDLE_PIPE = 10,
	WAPI_HANDLE_NAMEDMUTEX = 11,
	WAPI_HANDLE_NAMEDSEM = 12,
	WAPI_HANDLE_NAMEDEVENT = 13,
	// Also what _wapi_handle_type answers for a value outside the table. As an index, 14 fits the
	// name table but is one past the end of handle_ops.
	WAPI_HANDLE_COUNT = 14,
} WapiHandleType;

// Display names, indexed by kind; index 14 is "Error!!".
extern const char *_wapi_handle_typename [];

// For these kinds the handle value is the descriptor itself, so they are made by
// _wapi_handle_new_fd; _wapi_handle_new asserts against them.
#define _WAPI_FD_HANDLE(type) \
	((type) == WAPI_HANDLE_FILE || (type) == WAPI_HANDLE_CONSOLE || (type) == WAPI_HANDLE_SOCKET || \
	        (type) == WAPI_HANDLE_PIPE)
#define _WAPI_SHARED_NAMESPACE(type) \
	((type) == WAPI_HANDLE_NAMEDMUTEX || (type) == WAPI_HANDLE_NAMEDSEM || (type) == WAPI_HANDLE_NAMEDEVENT)
// A process is shared but nameless, so it has a shared entry yet takes no part in name searches.
#define _WAPI_SHARED_HANDLE(type) ((type) == WAPI_HANDLE_PROCESS || _WAPI_SHARED_NAMESPACE (type))

// Table geometry: 16384 slots of 256 records; values above the last one name no record.
#define _WAPI_HANDLE_INITIAL_COUNT 256
#define _WAPI_PRIVATE_MAX_SLOTS 16384
#define _WAPI_HANDLE_MAX 0x3FFFFFu
// The unsigned cast lets one comparison reject both ends: -1 becomes 0xFFFFFFFF, which is above
// the maximum.
#define _WAPI_PRIVATE_VALID_SLOT(idx) ((guint32) (idx) <= _WAPI_HANDLE_MAX)
// Handle value 1030 gives slot 4 (1030 / 256) and, below, offset 6 within it.
#define _WAPI_SLOT_INDEX(idx) ((idx) / _WAPI_HANDLE_INITIAL_COUNT)
#define _WAPI_SLOT_OFFSET(idx) ((idx) % _WAPI_HANDLE_INITIAL_COUNT)
#define _WAPI_HANDLE_INDEX(handle) GPOINTER_TO_UINT (handle)

// Inline capacity of a record's kind data (the largest private kind) and of a shared entry's
// data (the largest shared kind). Each kind checks that its record fits.
#define _WAPI_HANDLE_DATA_SIZE 160
#define _WAPI_SHARED_DATA_SIZE 512
// Entry 0 is never claimed, which lets offset 0 stand for no entry and leaves 255 usable ones.
#define _WAPI_SHARED_HANDLE_COUNT 256

// The name field of the namespace kinds: at most 260 bytes of UTF-8 and a NUL.
#define MAX_PATH 260

typedef struct {
	WapiHandleType type;
	volatile guint32 ref;
	// Meaningful for private kinds; a shared kind keeps its flag in the shared entry.
	volatile gboolean signalled;
	// This and the condition are initialised for private kinds alone, so they must not be locked
	// or waited on for a shared kind.
	pthread_mutex_t signal_mutex;
	pthread_cond_t signal_cond;
	// For a shared kind only the first word is used: the index of its shared entry.
	alignas (8) guint8 data [_WAPI_HANDLE_DATA_SIZE];
} WapiHandleRecord;

typedef struct {
	guint32 offset;
} WapiHandleShared;

typedef struct {
	volatile WapiHandleType type;
	volatile guint32 timestamp;
	// Counts the records that point at this entry, not the references held on those records. The
	// entry is cleared when the last such record goes.
	volatile guint32 handle_refs;
	volatile gboolean signalled;
	alignas (8) guint8 data [_WAPI_SHARED_DATA_SIZE];
} WapiSharedEntry;

typedef struct {
	guint32 collection_count;
	guint32 sem_key;
	WapiSharedEntry handles [_WAPI_SHARED_HANDLE_COUNT];
} WapiSharedLayout;

// Per-kind operations, in slot order.
typedef struct {
	// On the last unref, data points to a temporary copy of the kind data, because the record is
	// already free by then. It must not be kept after the call.
	void (*close) (WapiHandle handle, gpointer data);
	void (*signal) (WapiHandle handle);
	gboolean (*own_handle) (WapiHandle handle);
	gboolean (*is_owned) (WapiHandle handle);
	guint32 (*special_wait) (WapiHandle handle, guint32 timeout, gboolean alertable);
	void (*prewait) (WapiHandle handle);
} WapiHandleOps;

// Bits to be combined: 0x01 with 0x08 gives 0x09. A test succeeds when at least one asked-for bit
// is set.
typedef enum {
	WAPI_HANDLE_CAP_WAIT = 0x01,
	WAPI_HANDLE_CAP_SIGNAL = 0x02,
	WAPI_HANDLE_CAP_OWN = 0x04,
	WAPI_HANDLE_CAP_SPECIAL_WAIT = 0x08,
} WapiHandleCapability;

// Lock slots.
#define _WAPI_SHARED_SEM_NAMESPACE 0
#define _WAPI_SHARED_SEM_FILESHARE 2
#define _WAPI_SHARED_SEM_SHARED_HANDLES 3
#define _WAPI_SHARED_SEM_COUNT 8

// A slot pointer is NULL until its 256 records are allocated. Slots do not move afterwards, so
// pointers into records stay usable until the exit cleanup.
extern WapiHandleRecord *_wapi_private_handles [_WAPI_PRIVATE_MAX_SLOTS];
extern guint32 _wapi_private_handle_count;
extern guint32 _wapi_private_handle_slot_count;
// Values below this are descriptors; table handles start at it.
extern guint32 _wapi_fd_reserve;
extern WapiSharedLayout *_wapi_shared_layout;
extern WapiHandle _wapi_global_signal_handle;
// Borrowed, like the condition below, from the record of _wapi_global_signal_handle.
extern pthread_mutex_t *_wapi_global_signal_mutex;
extern pthread_cond_t *_wapi_global_signal_cond;
extern gboolean _wapi_has_shut_down;
extern WapiHandleOps *handle_ops [WAPI_HANDLE_COUNT];

pid_t _wapi_getpid (void);

WapiHandle _wapi_handle_new (WapiHandleType type, gpointer handle_specific);
WapiHandle _wapi_handle_new_fd (WapiHandleType type, int fd, gpointer handle_specific);
// The handle comes back with a reference that the caller must drop.
WapiHandle _wapi_handle_new_from_offset (WapiHandleType type, guint32 offset, gboolean timestamp);
gboolean _wapi_lookup_handle (WapiHandle handle, WapiHandleType type, gpointer *handle_specific);
void _wapi_handle_ref (WapiHandle handle);
void _wapi_handle_unref (WapiHandle handle);
void _wapi_handle_unref_full (WapiHandle handle, gboolean ignore_private_busy_handles);

void _wapi_handle_foreach (WapiHandleType type, gboolean (*on_each) (WapiHandle handle, gpointer data),
        gpointer user_data);
WapiHandle _wapi_search_handle (WapiHandleType type, gboolean (*check) (WapiHandle handle, gpointer user_data),
        gpointer user_data, gpointer *handle_specific, gboolean search_shared);
// Answers the shared offset of the name, 0 when it is unknown, or -1 when another kind holds it.
gint32 _wapi_search_handle_namespace (WapiHandleType type, const gchar *utf8_name);

void _wapi_handle_register_capabilities (WapiHandleType type, WapiHandleCapability caps);
gboolean _wapi_handle_test_capabilities (WapiHandle handle, WapiHandleCapability caps);

void _wapi_handle_ops_close (WapiHandle handle, gpointer data);
void _wapi_handle_ops_signal (WapiHandle handle);
gboolean _wapi_handle_ops_own (WapiHandle handle);
gboolean _wapi_handle_ops_isowned (WapiHandle handle);
guint32 _wapi_handle_ops_special_wait (WapiHandle handle, guint32 timeout, gboolean alertable);
void _wapi_handle_ops_prewait (WapiHandle handle);

void _wapi_handle_set_signal_state (WapiHandle handle, gboolean state, gboolean broadcast);
void _wapi_handle_set_shared_signal_state (WapiHandle handle, gboolean state);
// Takes a reference as well as the mutex, so each call needs its _wapi_handle_unlock_record.
void _wapi_handle_lock_record (WapiHandle handle);
void _wapi_handle_unlock_record (WapiHandle handle);
int _wapi_handle_trylock_record_mutex (WapiHandle handle);
void _wapi_handle_unlock_record_mutex (WapiHandle handle);

void _wapi_shm_semaphores_init (void);
void _wapi_shm_semaphores_remove (void);
int _wapi_shm_sem_lock (int sem);
int _wapi_shm_sem_trylock (int sem);
int _wapi_shm_sem_unlock (int sem);
gpointer _wapi_shm_attach (int kind);
void _wapi_shm_detach (int kind);
gboolean _wapi_shm_enabled (void);

// Fatal forms of the lock slot calls.
void _wapi_shared_lock (int sem);
void _wapi_shared_unlock (int sem);

void _wapi_error_cleanup (void);
void _wapi_thread_cleanup (void);

// Used by the mutex kinds and the waits (thread handles).
void _wapi_thread_own_mutex (WapiHandle mutex);
void _wapi_thread_disown_mutex (WapiHandle mutex);
gboolean _wapi_thread_apc_pending (WapiHandle handle);
gboolean _wapi_thread_cur_apc_pending (void);
void _wapi_mutex_abandon (WapiHandle handle, pid_t pid, pthread_t tid);

// Fatal pthread result check used throughout the layer.
#define _WAPI_CHECK(thr_ret) orvaeg_assert (thr_ret == 0)

// Does no range check: test the index with _WAPI_PRIVATE_VALID_SLOT first. NULL means that the
// slot was never allocated.
static inline WapiHandleRecord *
_wapi_handle_record (guint32 idx)
{
	WapiHandleRecord *slot = _wapi_private_handles [_WAPI_SLOT_INDEX (idx)];
	return slot ? &slot [_WAPI_SLOT_OFFSET (idx)] : NULL;
}

static inline WapiHandleType
_wapi_handle_type (WapiHandle handle)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return (WapiHandleType) WAPI_HANDLE_COUNT;
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	return rec ? rec->type : WAPI_HANDLE_UNUSED;
}

// The record must be of a shared kind with its offset set; for a private kind the first data word
// would be misread as an index.
static inline WapiSharedEntry *
_wapi_handle_shared_entry (WapiHandleRecord *rec)
{
	return &_wapi_shared_layout->handles [((WapiHandleShared *) rec->data)->offset];
}

static inline gboolean
_wapi_handle_signalled_state (WapiHandle handle)
{
	guint32 idx = _WAPI_HANDLE_INDEX (handle);
	if (!_WAPI_PRIVATE_VALID_SLOT (idx))
		return FALSE;
	WapiHandleRecord *rec = _wapi_handle_record (idx);
	if (!rec)
		return FALSE;
	if (_WAPI_SHARED_HANDLE (rec->type))
		return _wapi_handle_shared_entry (rec)->signalled;
	return rec->signalled;
}

ORVAEG_END_DECLS

ORVAEG_BEGIN_DECLS

// Wait deadlines: absolute times of the monotonic clock, on whole milliseconds.
void _wapi_calc_timeout (struct timespec *deadline, guint32 ms);
int _wapi_handle_timedwait_signal_handle (WapiHandle handle, struct timespec *deadline, gboolean alertable,
        gboolean poll);
int _wapi_handle_wait_signal_handle (WapiHandle handle, gboolean alertable);
int _wapi_handle_wait_signal (gboolean poll);
int _wapi_handle_timedwait_signal (struct timespec *deadline, gboolean poll);
gboolean _wapi_handle_count_signalled_handles (guint32 numhandles, WapiHandle *handles, gboolean waitall,
        guint32 *retcount, guint32 *lowest);
void _wapi_handle_unlock_handles (guint32 numhandles, WapiHandle *handles);

ORVAEG_END_DECLS
