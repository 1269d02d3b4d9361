/*
 * monitor.cpp: object monitors. An object's synchronisation word is null until its first lock
 * and from then on points to a record from the pool below for the rest of the object's life
 * (no thin locks, no deflation). The record's weak link to the object is cleared by the
 * collector when the object dies; the pool takes such records back when it runs dry.
 *
 * Only the pool is guarded by monitor_mutex: entering and leaving an object that already has
 * a record are compare-and-swap on the owner word and plain stores by the owner.
 */
#include <pthread.h>
#include <string.h>

#include "metadata/threads/monitor.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/vtable.h"
#include "metadata/runtime/icall.h"
#include "metadata/debug-profiler/profiler.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"
#include "utils/thread-primitives.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/thread-requests.h"

/* The thread layer's record, state and interruption services, referenced weakly: a program
 * that links monitors without the thread layer has no thread record to show a state in and
 * nothing that can interrupt a wait. */
#pragma weak orva_thread_internal_current
#pragma weak orva_thread_interruption_checkpoint
#pragma weak orva_thread_set_state
#pragma weak orva_thread_clr_state
#pragma weak orva_thread_test_state
#pragma weak orva_thread_interruption_requested
#pragma weak orva_thread_current_check_pending_interrupt

/* The class library's thread-state bits this file uses. */
enum {
	THREAD_STOP_REQUESTED = 1,
	THREAD_SUSPEND_REQUESTED = 2,
	THREAD_WAIT_SLEEP_JOIN = 32,
};

/* No blocked enterer sleeps longer than this: an owner that left just before the enterer
 * counted itself in does not wake it, and the slice bounds that delay. */
#define ENTRY_WAIT_SLICE_MS 100u

typedef struct _MonitorArray MonitorArray;
struct _MonitorArray {
	MonitorArray *next;
	int num_monitors;
	OrvaThreadsSync monitors [1];
};

static WapiCriticalSection monitor_mutex;
static OrvaOnce monitor_once = ORVA_ONCE_INIT;
static OrvaThreadsSync *monitor_freelist;
static MonitorArray *monitor_allocated;
static int array_size = 16;

/* Statistics of the pool and of contention. */
static gint32 sync_blocks_in_use;
static gint32 thread_contentions;
static gint32 thread_queue_len;
static gint32 thread_queue_max;

static void
monitor_mutex_init (void)
{
	InitializeCriticalSection (&monitor_mutex);
}

extern "C" void
orva_monitor_init (void)
{
	orva_once (&monitor_once, monitor_mutex_init);
}

extern "C" void
orva_monitor_init_tls (void)
{
}

static inline gsize
current_thread_id (void)
{
	return GetCurrentThreadId ();
}

static OrvaInternalThread *
current_thread (void)
{
	return orva_thread_internal_current ? orva_thread_internal_current () : NULL;
}

static void
set_thread_state (guint32 state)
{
	OrvaInternalThread *thread;
	if (orva_thread_set_state && (thread = current_thread ()))
		orva_thread_set_state (thread, state);
}

static void
clr_thread_state (guint32 state)
{
	OrvaInternalThread *thread;
	if (orva_thread_clr_state && (thread = current_thread ()))
		orva_thread_clr_state (thread, state);
}

static gboolean
test_thread_state (guint32 state)
{
	OrvaInternalThread *thread;
	return orva_thread_test_state && (thread = current_thread ()) && orva_thread_test_state (thread, state);
}

static gboolean
interruption_requested (void)
{
	return orva_thread_interruption_requested && orva_thread_interruption_requested ();
}

static void
interruption_checkpoint (void)
{
	OrvaException *exc = orva_thread_interruption_checkpoint ? orva_thread_interruption_checkpoint () : NULL;
	if (exc)
		orva_raise_exception (exc);
}

static void
close_wait_list (OrvaThreadsSync *mon)
{
	for (OrvaegSList *l = mon->wait_list; l; l = l->next)
		CloseHandle ((WapiHandle) l->data);
	orvaeg_g_slist_free (mon->wait_list);
	mon->wait_list = NULL;
}

/* Puts on the free list the records of the first block with records whose objects died. */
static void
reclaim_dead_records (void)
{
	for (MonitorArray *marray = monitor_allocated; marray; marray = marray->next) {
		gboolean found = FALSE;
		for (int i = 0; i < marray->num_monitors; i++) {
			OrvaThreadsSync *mon = &marray->monitors [i];
			if (mon->data)
				continue;
			/* Waiters that were aborted left their events behind. */
			close_wait_list (mon);
			orva_gc_weak_link_remove (&mon->data, FALSE);
			mon->data = monitor_freelist;
			monitor_freelist = mon;
			found = TRUE;
		}
		if (found)
			return;
	}
}

static void
add_block (void)
{
	size_t size = offsetof (MonitorArray, monitors) + sizeof (OrvaThreadsSync) * array_size;
	MonitorArray *marray = (MonitorArray *) orvaeg_malloc0 (size);
	marray->num_monitors = array_size;
	array_size *= 2;
	for (int i = 0; i < marray->num_monitors - 1; i++)
		marray->monitors [i].data = &marray->monitors [i + 1];
	marray->monitors [marray->num_monitors - 1].data = NULL;
	monitor_freelist = &marray->monitors [0];
	MonitorArray **tail = &monitor_allocated;
	while (*tail)
		tail = &(*tail)->next;
	*tail = marray;
}

/* A record owned by id; under monitor_mutex. */
static OrvaThreadsSync *
take_record (gsize id)
{
	if (!monitor_freelist)
		reclaim_dead_records ();
	if (!monitor_freelist)
		add_block ();
	OrvaThreadsSync *mon = monitor_freelist;
	monitor_freelist = (OrvaThreadsSync *) mon->data;
	mon->owner = id;
	mon->nest = 1;
	mon->data = NULL;
	__sync_fetch_and_add (&sync_blocks_in_use, 1);
	return mon;
}

/* A record that lost the race to be installed goes back; under monitor_mutex. */
static void
return_record (OrvaThreadsSync *mon)
{
	if (mon->entry_sem) {
		CloseHandle ((WapiHandle) mon->entry_sem);
		mon->entry_sem = NULL;
	}
	orvaeg_assert (mon->wait_list == NULL);
	mon->entry_count = 0;
	mon->data = monitor_freelist;
	monitor_freelist = mon;
	__sync_fetch_and_sub (&sync_blocks_in_use, 1);
}

extern "C" void
orva_monitor_cleanup (void)
{
	for (OrvaThreadsSync *mon = monitor_freelist; mon; mon = (OrvaThreadsSync *) mon->data)
		mon->wait_list = (OrvaegSList *) (gssize) -1;
}

static inline OrvaThreadsSync *
sync_of (OrvaObject *obj)
{
	return __atomic_load_n (&obj->synchronisation, __ATOMIC_ACQUIRE);
}

/* Installs a fresh record owned by id; FALSE when another thread installed one first. */
static gboolean
install_record (OrvaObject *obj, gsize id)
{
	orva_monitor_init ();
	EnterCriticalSection (&monitor_mutex);
	OrvaThreadsSync *mon = take_record (id);
	if (__sync_bool_compare_and_swap (&obj->synchronisation, (OrvaThreadsSync *) NULL, mon)) {
		orva_gc_weak_link_add (&mon->data, obj, FALSE);
		LeaveCriticalSection (&monitor_mutex);
		return TRUE;
	}
	return_record (mon);
	LeaveCriticalSection (&monitor_mutex);
	return FALSE;
}

static WapiHandle
entry_semaphore (OrvaThreadsSync *mon)
{
	WapiHandle sem = (WapiHandle) __atomic_load_n (&mon->entry_sem, __ATOMIC_ACQUIRE);
	if (sem)
		return sem;
	WapiHandle fresh = CreateSemaphore (NULL, 0, 0x7FFFFFFF, NULL);
	orvaeg_assert (fresh != NULL);
	gpointer prev = __sync_val_compare_and_swap (&mon->entry_sem, (gpointer) NULL, (gpointer) fresh);
	if (prev) {
		CloseHandle (fresh);
		return (WapiHandle) prev;
	}
	return fresh;
}

/* One attempt to own an attached record: TRUE when the caller owns it afterwards. */
static inline gboolean
try_own (OrvaThreadsSync *mon, gsize id)
{
	gsize owner = __atomic_load_n (&mon->owner, __ATOMIC_ACQUIRE);
	if (owner == 0 && __sync_bool_compare_and_swap (&mon->owner, (gsize) 0, id)) {
		orvaeg_assert (mon->nest == 1);
		return TRUE;
	}
	if (owner == id) {
		mon->nest++;
		return TRUE;
	}
	return FALSE;
}

static gint32
wait_for_owner (OrvaThreadsSync *mon, gsize id, guint32 ms, gboolean allow_interruption)
{
	/* A non-interruptible enter that met an interruption waits without being alertable from
	 * then on, so that the still pending request does not turn the wait into a spin. */
	gboolean alertable = TRUE;
	guint32 remaining = ms;
	for (;;) {
		if (try_own (mon, id))
			return ORVA_MONITOR_TAKEN;
		WapiHandle sem = entry_semaphore (mon);
		guint32 slice;
		gint64 then = 0;
		if (ms == INFINITE) {
			slice = ENTRY_WAIT_SLICE_MS;
		} else {
			then = orva_msec_ticks ();
			slice = remaining < ENTRY_WAIT_SLICE_MS ? remaining : ENTRY_WAIT_SLICE_MS;
		}

		__sync_fetch_and_add (&mon->entry_count, 1);
		gint32 len = __sync_add_and_fetch (&thread_queue_len, 1);
		gint32 max = thread_queue_max;
		while (len > max && !__sync_bool_compare_and_swap (&thread_queue_max, max, len))
			max = thread_queue_max;
		set_thread_state (THREAD_WAIT_SLEEP_JOIN);
		guint32 ret;
		/* The locked increment above orders this read after it: an owner that left before
		 * it is seen here instead of costing a whole slice. */
		if (__atomic_load_n (&mon->owner, __ATOMIC_ACQUIRE) == 0)
			ret = WAIT_OBJECT_0;
		else
			ret = WaitForSingleObjectEx (sem, slice, alertable);
		clr_thread_state (THREAD_WAIT_SLEEP_JOIN);
		__sync_fetch_and_sub (&mon->entry_count, 1);
		__sync_fetch_and_sub (&thread_queue_len, 1);

		if (ret == WAIT_IO_COMPLETION && !allow_interruption) {
			/* Shutdown must not hang on a lock. */
			if (test_thread_state (THREAD_STOP_REQUESTED | THREAD_SUSPEND_REQUESTED))
				return ORVA_MONITOR_INTERRUPTED;
			alertable = FALSE;
			ret = WAIT_TIMEOUT;
		} else if (!alertable && test_thread_state (THREAD_STOP_REQUESTED | THREAD_SUSPEND_REQUESTED)) {
			return ORVA_MONITOR_INTERRUPTED;
		}

		if (ms == INFINITE) {
			if (ret == WAIT_TIMEOUT || ret == WAIT_OBJECT_0)
				continue;
			return ret == WAIT_IO_COMPLETION ? ORVA_MONITOR_INTERRUPTED : ORVA_MONITOR_NOT_TAKEN;
		}
		gint64 elapsed = orva_msec_ticks () - then;
		remaining = elapsed >= (gint64) remaining ? 0 : remaining - (guint32) elapsed;
		if (ret == WAIT_TIMEOUT) {
			if (remaining == 0)
				return try_own (mon, id) ? ORVA_MONITOR_TAKEN : ORVA_MONITOR_NOT_TAKEN;
			continue;
		}
		if (ret == WAIT_OBJECT_0) {
			/* With no time left the next round only polls. */
			if (remaining == 0)
				return try_own (mon, id) ? ORVA_MONITOR_TAKEN : ORVA_MONITOR_NOT_TAKEN;
			continue;
		}
		return ret == WAIT_IO_COMPLETION ? ORVA_MONITOR_INTERRUPTED : ORVA_MONITOR_NOT_TAKEN;
	}
}

static inline void
report_monitor_event (OrvaObject *obj, OrvaProfilerMonitorEvent kind)
{
	if (orva_profiler_events & ORVA_PROFILE_MONITOR_EVENTS)
		orva_profiler_monitor_event (obj, kind);
}

/* The monitor belongs to another thread. A poll (time-out 0) fails without telling the
 * profiler; a real wait reports its contention and then whether it got the monitor. */
static gint32
enter_contended (OrvaObject *obj, OrvaThreadsSync *mon, gsize id, guint32 ms, gboolean allow_interruption)
{
	__sync_fetch_and_add (&thread_contentions, 1);
	if (ms == 0)
		return ORVA_MONITOR_NOT_TAKEN;
	report_monitor_event (obj, ORVA_PROFILER_MONITOR_CONTENTION);
	gint32 res = wait_for_owner (mon, id, ms, allow_interruption);
	report_monitor_event (obj, res == ORVA_MONITOR_TAKEN ? ORVA_PROFILER_MONITOR_DONE : ORVA_PROFILER_MONITOR_FAIL);
	return res;
}

extern "C" gint32
orva_monitor_try_enter_internal (OrvaObject *obj, guint32 ms, gboolean allow_interruption)
{
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	gsize id = current_thread_id ();
	for (;;) {
		OrvaThreadsSync *mon = sync_of (obj);
		if (!mon) {
			if (install_record (obj, id))
				return ORVA_MONITOR_TAKEN;
			continue;
		}
		gsize owner = __atomic_load_n (&mon->owner, __ATOMIC_ACQUIRE);
		if (owner == 0) {
			if (__sync_bool_compare_and_swap (&mon->owner, (gsize) 0, id)) {
				orvaeg_assert (mon->nest == 1);
				return ORVA_MONITOR_TAKEN;
			}
			continue;
		}
		if (owner == id) {
			mon->nest++;
			return ORVA_MONITOR_TAKEN;
		}
		return enter_contended (obj, mon, id, ms, allow_interruption);
	}
}

extern "C" gboolean
orva_monitor_enter (OrvaObject *obj)
{
	return orva_monitor_try_enter_internal (obj, INFINITE, FALSE) == ORVA_MONITOR_TAKEN;
}

extern "C" gboolean
orva_monitor_try_enter (OrvaObject *obj, guint32 ms)
{
	return orva_monitor_try_enter_internal (obj, ms, FALSE) == ORVA_MONITOR_TAKEN;
}

extern "C" void
orva_monitor_exit (OrvaObject *obj)
{
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	OrvaThreadsSync *mon = sync_of (obj);
	if (!mon || __atomic_load_n (&mon->owner, __ATOMIC_RELAXED) != current_thread_id ())
		return;
	if (mon->nest == 1) {
		__atomic_store_n (&mon->owner, (gsize) 0, __ATOMIC_RELEASE);
		if (__atomic_load_n (&mon->entry_count, __ATOMIC_RELAXED) > 0)
			ReleaseSemaphore ((WapiHandle) __atomic_load_n (&mon->entry_sem, __ATOMIC_ACQUIRE), 1, NULL);
	} else {
		mon->nest--;
	}
}

/* The interruptible enter of the internal calls: an interruption met while blocked is
 * executed (raising what it raises) and the enter begins again. */
static gint32
enter_interruptible (OrvaObject *obj, guint32 ms)
{
	gint32 res;
	while ((res = orva_monitor_try_enter_internal (obj, ms, TRUE)) == ORVA_MONITOR_INTERRUPTED)
		interruption_checkpoint ();
	return res;
}

extern "C" OrvaBoolean
ves_icall_System_Threading_Monitor_Monitor_try_enter (OrvaObject *obj, guint32 ms)
{
	return enter_interruptible (obj, ms) == ORVA_MONITOR_TAKEN;
}

extern "C" void
ves_icall_System_Threading_Monitor_Monitor_try_enter_with_atomic_var (OrvaObject *obj, guint32 ms,
        OrvaBoolean *lock_taken)
{
	gint32 res = enter_interruptible (obj, ms);
	*lock_taken = res == ORVA_MONITOR_TAKEN;
}

extern "C" OrvaBoolean
ves_icall_System_Threading_Monitor_Monitor_test_owner (OrvaObject *obj)
{
	OrvaThreadsSync *mon = obj ? sync_of (obj) : NULL;
	return mon && __atomic_load_n (&mon->owner, __ATOMIC_ACQUIRE) == current_thread_id ();
}

extern "C" OrvaBoolean
ves_icall_System_Threading_Monitor_Monitor_test_synchronised (OrvaObject *obj)
{
	OrvaThreadsSync *mon = obj ? sync_of (obj) : NULL;
	return mon && __atomic_load_n (&mon->owner, __ATOMIC_ACQUIRE) != 0;
}

/* The record of an object the caller owns, or the SynchronizationLockException it deserves. */
static OrvaThreadsSync *
owned_record (OrvaObject *obj)
{
	if (!obj)
		orva_raise_exception (orva_get_exception_argument_null ("obj"));
	OrvaThreadsSync *mon = sync_of (obj);
	if (!mon)
		orva_raise_exception (orva_get_exception_synchronization_lock ("Not locked"));
	if (__atomic_load_n (&mon->owner, __ATOMIC_ACQUIRE) != current_thread_id ())
		orva_raise_exception (orva_get_exception_synchronization_lock ("Not locked by this thread"));
	return mon;
}

extern "C" void
ves_icall_System_Threading_Monitor_Monitor_pulse (OrvaObject *obj)
{
	OrvaThreadsSync *mon = owned_record (obj);
	if (mon->wait_list) {
		OrvaegSList *first = mon->wait_list;
		SetEvent ((WapiHandle) first->data);
		mon->wait_list = orvaeg_g_slist_delete_link (mon->wait_list, first);
	}
}

extern "C" void
ves_icall_System_Threading_Monitor_Monitor_pulse_all (OrvaObject *obj)
{
	OrvaThreadsSync *mon = owned_record (obj);
	for (OrvaegSList *l = mon->wait_list; l; l = l->next)
		SetEvent ((WapiHandle) l->data);
	orvaeg_g_slist_free (mon->wait_list);
	mon->wait_list = NULL;
}

/* Wait always owns the monitor again, at the nest it had, before it returns or raises: code
 * after a caught interruption inside a lock statement still holds the lock. */
extern "C" OrvaBoolean
ves_icall_System_Threading_Monitor_Monitor_wait (OrvaObject *obj, guint32 ms)
{
	OrvaThreadsSync *mon = owned_record (obj);
	if (orva_thread_current_check_pending_interrupt)
		orva_thread_current_check_pending_interrupt ();

	WapiHandle event = OrvaCreateEvent (NULL, FALSE, FALSE, NULL);
	if (!event)
		orva_raise_exception (orva_get_exception_synchronization_lock ("Failed to set up wait event"));
	set_thread_state (THREAD_WAIT_SLEEP_JOIN);
	mon->wait_list = orvaeg_g_slist_append (mon->wait_list, event);

	guint32 nest = mon->nest;
	mon->nest = 1;
	orva_monitor_exit (obj);

	/* The event belongs to this wait alone and stays set, so a pulse given between the exit
	 * above and the wait below is not lost. */
	guint32 ret = WaitForSingleObjectEx (event, ms, TRUE);
	clr_thread_state (THREAD_WAIT_SLEEP_JOIN);

	/* A stop or suspension met while taking the monitor back is executed and the enter
	 * resumes; anything that raises waits until the monitor is owned again. */
	gint32 res;
	while ((res = orva_monitor_try_enter_internal (obj, INFINITE, FALSE)) == ORVA_MONITOR_INTERRUPTED)
		interruption_checkpoint ();
	if (res != ORVA_MONITOR_TAKEN) {
		mon->wait_list = orvaeg_g_slist_remove (mon->wait_list, event);
		CloseHandle (event);
		orva_raise_exception (orva_get_exception_synchronization_lock ("Failed to regain lock"));
	}
	mon->nest = nest;

	/* A pulse may have arrived while the monitor was being taken back. */
	if (ret != WAIT_OBJECT_0 && WaitForSingleObjectEx (event, 0, FALSE) == WAIT_OBJECT_0)
		ret = WAIT_OBJECT_0;
	gboolean pulsed = ret == WAIT_OBJECT_0;
	if (!pulsed)
		mon->wait_list = orvaeg_g_slist_remove (mon->wait_list, event);
	CloseHandle (event);

	if (ret == WAIT_IO_COMPLETION || interruption_requested ())
		interruption_checkpoint ();
	return pulsed;
}

/* Objects never move, so the address is stable for the object's life; the shift drops the
 * alignment bits that every object shares and the odd multiplier spreads the rest. The JIT's
 * inline form of this call computes the same value. */
extern "C" guint32
orva_object_hash (OrvaObject *obj)
{
	return (guint32) (((gsize) obj >> 3) * 0x9E3779B1u);
}

extern "C" void
orva_monitor_threads_sync_members_offset (int *owner_offset, int *nest_offset, int *entry_count_offset)
{
#define ENCODE_MEMBER(f) ((int) (offsetof (OrvaThreadsSync, f) << 8) | (int) sizeof (((OrvaThreadsSync *) 0)->f))
	*owner_offset = ENCODE_MEMBER (owner);
	*nest_offset = ENCODE_MEMBER (nest);
	*entry_count_offset = ENCODE_MEMBER (entry_count);
#undef ENCODE_MEMBER
}

extern "C" gpointer *
orva_monitor_get_object_monitor_weak_link (OrvaObject *obj)
{
	gsize word = (gsize) sync_of (obj);
	if (word & 2)
		word &= ~(gsize) 3;
	else if (word & 1)
		return NULL;
	OrvaThreadsSync *mon = (OrvaThreadsSync *) word;
	return mon && mon->data ? &mon->data : NULL;
}

static gboolean
points_into_blocks (gpointer p)
{
	for (MonitorArray *marray = monitor_allocated; marray; marray = marray->next) {
		if ((guint8 *) p >= (guint8 *) marray->monitors &&
		        (guint8 *) p < (guint8 *) (marray->monitors + marray->num_monitors))
			return TRUE;
	}
	return FALSE;
}

extern "C" void
orva_locks_dump (gboolean include_untaken)
{
	orva_monitor_init ();
	EnterCriticalSection (&monitor_mutex);
	int on_freelist = 0, to_recycle = 0, total = 0, num_arrays = 0, used = 0;
	for (OrvaThreadsSync *mon = monitor_freelist; mon; mon = (OrvaThreadsSync *) mon->data)
		on_freelist++;
	for (MonitorArray *marray = monitor_allocated; marray; marray = marray->next) {
		total += marray->num_monitors;
		num_arrays++;
		for (int i = 0; i < marray->num_monitors; i++) {
			OrvaThreadsSync *mon = &marray->monitors [i];
			if (!mon->data) {
				if (i < marray->num_monitors - 1)
					to_recycle++;
				continue;
			}
			if (points_into_blocks (mon->data))
				continue;
			OrvaObject *holder = orva_gc_weak_link_get (&mon->data);
			used++;
			if (mon->owner) {
				orvaeg_g_print ("Lock %p in object %p held by thread %p, nest level: %d\n", mon, holder,
				        (gpointer) mon->owner, mon->nest);
				if (mon->entry_sem)
					orvaeg_g_print ("\tWaiting on semaphore %p: %d\n", mon->entry_sem, mon->entry_count);
			} else if (include_untaken) {
				orvaeg_g_print ("Lock %p in object %p untaken\n", mon, holder);
			}
		}
	}
	orvaeg_g_print ("Total locks (in %d array(s)): %d, used: %d, on freelist: %d, to recycle: %d\n", num_arrays,
	        total, used, on_freelist, to_recycle);
	LeaveCriticalSection (&monitor_mutex);
}
