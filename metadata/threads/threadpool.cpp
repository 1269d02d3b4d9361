/*
 * threadpool.cpp: the worker pool (asynchronous delegate calls, queued work items) and the IO pool
 * (completions of socket operations). Both float between a minimum and a maximum number of
 * threads: a monitor adds a thread when work waits and nobody is idle, growing queueing delays
 * ask one worker to leave, and idle workers beyond the minimum leave by themselves.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "metadata/threads/threadpool.h"
#include "metadata/types/marshal-hooks.h"
#include "metadata/native/orva-perfcounters.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/main-args.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/wait-handles.h"
#include "metadata/threads/monitor.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"
#include "metadata/icalls/icall-internals.h"
#include "metadata/native/socket-io.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/threads/thread-requests.h"

// 0x20000 is 131072 bytes, or 128 KiB. IO workers, the monitor and the threads that raise a pool
// to its minimum get this size; worker-pool threads are created with 0 instead.
#define THREADPOOL_STACK 0x20000
// 5,000,000 ticks of 100 ns are half a second.
#define SAMPLES_PERIOD 5000000 /* 100 ns ticks between evaluations of the queueing delay */
// The longest an idle worker sleeps before it looks again at the shutdown flag, its own pending
// requests and the shared queue.
#define WAIT_SLICE_MS 2000
#define MONITOR_INTERVAL_MS 500
#define IDLE_YIELDS 4

// pool_status moves from 0 to 1 with the first append and to 2 in orva_thread_pool_cleanup. The
// code there uses the plain numbers, so the values here must not change.
enum {
	POOL_NOT_STARTED = 0,
	POOL_RUNNING = 1,
	POOL_CLEANING_UP = 2
};

ThreadPoolData async_tp;
ThreadPoolData async_io_tp;

// 0 before start, 1 while one thread initialises, 2 when both pools are ready for use.
static volatile gint32 tp_inited;
static OrvaClass *async_call_klass;
static OrvaClass *socket_async_call_klass;
static OrvaClass *process_async_call_klass;
// Counts the jobs appended to the worker pool. Every tenth one gets a time stamp for measuring the
// queueing delay.
static volatile gint32 job_counter;
static volatile gint32 suspended;

/* The worker pool's work-stealing queues: a collector block of pointers reached from this one
 * root, so the queues need no root ranges of their own. */
static WapiCriticalSection wsqs_lock;
static OrvaWSQ **wsqs;
static gint32 wsqs_len, wsqs_capacity;
/* Jobs in the work-stealing queues, a hint that lets idle workers and the monitor skip the locked
 * scan of every queue when none holds anything. A push is counted after it lands, so a scan can
 * miss a job only while its owner, which pops its own queue first, still has it. */
static volatile gint32 wsq_jobs;

/* Counters of the "Orva Threadpool" category live in the process's counter block, which the
 * performance counters read; without a block (a process that never started the counters) the
 * pool counts in its own words. */
static volatile guint64 pc_items_added, pc_io_items_added;
static volatile guint32 pc_threads, pc_io_threads;

static void (*tp_start_func) (gpointer);
static void (*tp_finish_func) (gpointer);
static gpointer tp_hooks_user_data;
static void (*tp_item_begin_func) (gpointer);
static void (*tp_item_end_func) (gpointer);
static gpointer tp_item_user_data;

static void async_invoke_thread (gpointer data);

static void
lock_cs (WapiCriticalSection *cs)
{
	int ret = pthread_mutex_lock (&cs->mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static void
unlock_cs (WapiCriticalSection *cs)
{
	int ret = pthread_mutex_unlock (&cs->mutex);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

static inline gboolean
shutting_down (void)
{
	return orva_runtime_is_shutting_down ();
}

// State 2 is what orva_thread_pool_remove_domain_jobs requires of a domain being unloaded; higher
// states count as unloading too.
static inline gboolean
domain_is_unloading (OrvaDomain *domain)
{
	return domain->state >= 2;
}

/* ---- sizes and start ---- */

extern "C" void
threadpool_compute_sizes (int ncpu, const char *threads_per_cpu, gint32 *worker_min, gint32 *worker_max,
        gint32 *io_min, gint32 *io_max)
{
	int per_cpu = 1;
	if (threads_per_cpu) {
		/* Clamped before the products: a huge value would overflow into a negative minimum. */
		long long v = atoll (threads_per_cpu);
		// With 8 processors, a setting of 4 gives a worker minimum of 32 and a maximum of 800,
		// with 16 and 32 for IO. A setting of 500 is cut to 100, making minimum and maximum both
		// 800. Text without a leading number reads as 0 and becomes 1.
		per_cpu = v <= 0 ? 1 : v > 100 ? 100 :
		                                 (int) v;
	}
	gint32 n = ncpu;
	*worker_max = n * 100;
	*worker_min = MIN (n * per_cpu, n * 100);
	*io_min = 2 * n;
	*io_max = 4 * n;
}

extern "C" gint32
threadpool_job_counter (void)
{
	return __atomic_load_n (&job_counter, __ATOMIC_ACQUIRE);
}

static void
init_pool (ThreadPoolData *tp, gint32 min, gint32 max, gboolean is_io)
{
	tp->queue = orva_cq_create ();
	orva_sem_init (&tp->new_job, 0);
	tp->min_threads = min;
	tp->max_threads = max;
	tp->async_invoke = async_invoke_thread;
	tp->is_io = is_io;
	if (orva_perfcounters) {
		tp->pc_nitems = is_io ? &orva_perfcounters->threadpool_ioworkitems : &orva_perfcounters->threadpool_workitems;
		tp->pc_nthreads = is_io ? &orva_perfcounters->threadpool_iothreads : &orva_perfcounters->threadpool_threads;
	} else {
		tp->pc_nitems = is_io ? &pc_io_items_added : &pc_items_added;
		tp->pc_nthreads = is_io ? &pc_io_threads : &pc_threads;
	}
}

extern "C" void
orva_thread_pool_init_tls (void)
{
	orva_wsq_init ();
}

extern "C" void
orva_thread_pool_init (void)
{
	if (__atomic_load_n (&tp_inited, __ATOMIC_ACQUIRE) == 2)
		return;
	// One thread wins the exchange and initialises. The others sleep until the state is 2, so
	// nobody returns from here with a half-built pool.
	if (!__sync_bool_compare_and_swap (&tp_inited, 0, 1)) {
		while (__atomic_load_n (&tp_inited, __ATOMIC_ACQUIRE) != 2)
			SleepEx (1, FALSE);
		return;
	}
	socket_io_init (&socket_io_data);
	orva_thread_pool_init_tls ();

	gint32 wmin, wmax, imin, imax;
	threadpool_compute_sizes (orva_cpu_count (), getenv ("ORVA_THREADS_PER_CPU"), &wmin, &wmax, &imin, &imax);
	init_pool (&async_tp, wmin, wmax, FALSE);
	init_pool (&async_io_tp, imin, imax, TRUE);

	async_call_klass = orva_class_from_name (orva_defaults.corlib, "System", "OrvaAsyncCall");
	orvaeg_assert (async_call_klass && "async_call_klass");

	InitializeCriticalSection (&wsqs_lock);
	orva_gc_register_root ((char *) &wsqs, sizeof (gpointer), NULL);
	// Equals the default worker maximum, for example 400 with 4 processors. If the maximum is
	// raised later, register_own_queue doubles the array when it fills up.
	wsqs_capacity = orva_cpu_count () * 100;
	wsqs = (OrvaWSQ **) orva_gc_alloc_fixed (sizeof (gpointer) * wsqs_capacity, NULL);
	memset (wsqs, 0, sizeof (gpointer) * wsqs_capacity);

	// Must stay the last step: the release store publishes everything written above to threads
	// that read 2 with an acquire load.
	__atomic_store_n (&tp_inited, 2, __ATOMIC_RELEASE);
}

/* ---- threads ---- */

static void
create_pool_thread (gpointer func, gpointer arg, guint32 stack_size)
{
	// Pool threads belong to the root domain, not to the domain of whoever queued a job. run_job
	// enters the job's domain and goes back to the root afterwards.
	orva_thread_create_internal (orva_get_root_domain (), func, arg, TRUE, stack_size);
}

extern "C" void
threadpool_start_thread (ThreadPoolData *tp)
{
	gint32 n;
	/* While a debugger holds the VM suspended no new worker starts. */
	if (__atomic_load_n (&suspended, __ATOMIC_ACQUIRE))
		return;
	while (!shutting_down () && (n = tp->nthreads) < tp->max_threads) {
		// The place is reserved before the thread exists, so concurrent callers cannot exceed the
		// maximum. With a maximum of 100 and 99 threads, one of two callers moves the count to
		// 100; the other rereads it and stops.
		if (__sync_bool_compare_and_swap (&tp->nthreads, n, n + 1)) {
			__sync_fetch_and_add (tp->pc_nthreads, 1);
			create_pool_thread ((gpointer) tp->async_invoke, tp, tp->is_io ? THREADPOOL_STACK : 0);
			return;
		}
	}
}

// Brings a pool up to its minimum, one thread every 100 ms. It runs on a thread of its own, so the
// call that raised the minimum does not wait for it.
static void
threadpool_start_idle_threads (gpointer data)
{
	ThreadPoolData *tp = (ThreadPoolData *) data;
	gint32 n;
	do {
		for (;;) {
			n = tp->nthreads;
			if (n >= tp->min_threads)
				break;
			if (__sync_bool_compare_and_swap (&tp->nthreads, n, n + 1))
				break;
		}
		// n still holds the count from before the increment. A value below the minimum means this
		// thread won the place and owes the pool a thread; otherwise the minimum has been reached.
		if (n >= tp->min_threads)
			break;
		__sync_fetch_and_add (tp->pc_nthreads, 1);
		create_pool_thread ((gpointer) tp->async_invoke, tp, tp->is_io ? THREADPOOL_STACK : 0);
		SleepEx (100, TRUE);
	} while (1);
}

static gboolean
any_wsq_has_work (void)
{
	// The count can dip below zero for a moment, since a thief may take a job and subtract it
	// before the pusher has added it. Hence the test is for zero or less.
	if (__atomic_load_n (&wsq_jobs, __ATOMIC_ACQUIRE) <= 0)
		return FALSE;
	gboolean found = FALSE;
	lock_cs (&wsqs_lock);
	for (gint32 i = 0; wsqs && i < wsqs_len && !found; i++)
		found = wsqs [i] && orva_wsq_count (wsqs [i]) > 0;
	unlock_cs (&wsqs_lock);
	return found;
}

static void
checkpoint_if_requested (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	// The state is read without the lock, which keeps the common case cheap. A request that
	// arrives just after the read is seen at the next call.
	if (thread && (thread->state & (ThreadState_StopRequested | ThreadState_SuspendRequested)))
		orva_thread_interruption_checkpoint ();
}

static void
monitor_thread (gpointer)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	orva_thread_set_name_internal (thread, orva_string_new (orva_get_root_domain (), "Threadpool monitor"), FALSE);
	ThreadPoolData *pools [2] = { &async_tp, &async_io_tp };
	while (!shutting_down ()) {
		gint32 remaining = MONITOR_INTERVAL_MS;
		// A sleep cut short goes on with what is left: woken after 200 ms, the monitor sleeps
		// another 300. The limit of 11 sleeps keeps a stream of wake-ups from putting off the
		// check forever.
		for (int wakes = 0; wakes < 11 && remaining > 0 && !shutting_down (); wakes++) {
			gint64 t0 = orva_msec_ticks ();
			if (SleepEx ((guint32) remaining, TRUE) == 0)
				break;
			remaining -= (gint32) (orva_msec_ticks () - t0);
			checkpoint_if_requested ();
		}
		if (shutting_down ())
			return;
		if (__atomic_load_n (&suspended, __ATOMIC_ACQUIRE))
			continue;
		// A pool with a waiting worker needs no help. Otherwise each pass adds at most one thread
		// per pool, so the monitor grows a blocked pool by about two threads a second, not by one
		// for each queued job.
		for (ThreadPoolData *tp : pools) {
			if (tp->waiting > 0)
				continue;
			gboolean need = orva_cq_count (tp->queue) > 0 || (!tp->is_io && any_wsq_has_work ());
			if (need)
				threadpool_start_thread (tp);
		}
	}
}

/* ---- queueing ---- */

extern "C" void
threadpool_append_jobs (ThreadPoolData *tp, OrvaObject **jobs, gint njobs)
{
	if (shutting_down ())
		return;
	// The exchange lets one of several first callers start the monitor and the first worker. For
	// the IO pool only the status changes here.
	if (tp->pool_status == POOL_NOT_STARTED && __sync_bool_compare_and_swap (&tp->pool_status, 0, 1)) {
		if (!tp->is_io) {
			create_pool_thread ((gpointer) monitor_thread, NULL, THREADPOOL_STACK);
			threadpool_start_thread (tp);
		}
	}
	for (gint i = 0; i < njobs; i++) {
		OrvaObject *ar = jobs [i];
		if (!ar)
			continue;
		OrvaDomain *domain = ar->vtable->domain;
		// Refused before anything is counted, so the unloading domain's job count, which its
		// unload waits on, can only fall.
		if (domain_is_unloading (domain))
			continue;
		if (!tp->is_io) {
			// Jobs 10, 20, 30 and so on are stamped. run_job samples only jobs with an add_time
			// above zero, so the clock is read for one job in ten.
			gint32 n = __sync_add_and_fetch (&job_counter, 1);
			if (n % 10 == 0)
				((OrvaAsyncResult *) ar)->add_time = orva_100ns_ticks ();
		}
		// Counted before the job becomes visible in a queue. Otherwise a quick worker could finish
		// it and subtract first, and the domain would seem to have no jobs while one was still
		// running.
		__sync_fetch_and_add (&domain->threadpool_jobs, 1);
		__sync_fetch_and_add (tp->pc_nitems, 1);
		// A job taken by the local push stays out of the shared queue: its owner pops it, or
		// another worker steals it.
		if (!tp->is_io && orva_wsq_local_push (ar))
			__sync_fetch_and_add (&wsq_jobs, 1);
		else
			orva_cq_enqueue (tp->queue, ar);
	}
	// At most one post per job, and none once nobody waits: a busy worker looks at the queues by
	// itself before it sleeps. A post too many only makes a worker look once more.
	gint32 posts = MIN (njobs, tp->max_threads);
	for (gint32 i = 0; i < posts && __atomic_load_n (&tp->waiting, __ATOMIC_ACQUIRE) > 0; i++)
		orva_sem_post (&tp->new_job);
}

extern "C" void
orva_thread_pool_icall_append_job (OrvaObject *ar)
{
	threadpool_append_jobs (&async_tp, &ar, 1);
}

/* The socket and process-pipe asynchronous calls of the System image; recognised by name, so
 * that no call loads the image, and remembered once seen. */
static gboolean
is_nested_system_class (OrvaClass *k, const char *name, const char *outer_ns, const char *outer)
{
	OrvaClass *n = k->nesting_class;
	return n && !strcmp (k->name, name) && !strcmp (n->name, outer) && !strcmp (n->name_space, outer_ns) &&
	        k->image->assembly_name && !strcmp (k->image->assembly_name, "System");
}

static gboolean
is_socket_io_call (OrvaClass *k)
{
	if (k == socket_async_call_klass || k == process_async_call_klass)
		return TRUE;
	if (!socket_async_call_klass && is_nested_system_class (k, "SocketAsyncCall", "System.Net.Sockets", "Socket")) {
		socket_async_call_klass = k;
		return TRUE;
	}
	if (!process_async_call_klass && is_nested_system_class (k, "AsyncReadHandler", "System.Diagnostics", "Process")) {
		process_async_call_klass = k;
		return TRUE;
	}
	return FALSE;
}

extern "C" OrvaAsyncResult *
orva_thread_pool_add (OrvaObject *target, OrvaMethodMessage *msg, OrvaDelegate *async_callback, OrvaObject *state)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaAsyncCall *ac = (OrvaAsyncCall *) orva_object_new (domain, async_call_klass);
	orva_gc_wbarrier_set_field (&ac->obj, &ac->msg, &msg->obj);
	orva_gc_wbarrier_set_field (&ac->obj, &ac->state, state);
	if (async_callback) {
		// Resolved while queueing so that run_job can call it directly. Without a callback
		// cb_method stays NULL, which run_job takes as nothing to call.
		ac->cb_method = orva_get_delegate_invoke (async_callback->object.vtable->klass);
		orva_gc_wbarrier_set_field (&ac->obj, &ac->cb_target, &async_callback->object);
	}
	OrvaAsyncResult *ares = orva_async_result_new (domain, NULL, state, NULL, &ac->obj);
	orva_gc_wbarrier_set_field (&ares->obj, &ares->async_delegate, target);

	if (target && state && is_socket_io_call (target->vtable->klass)) {
		// Operations numbered up to 13 are handed to the socket layer and are not appended here.
		// Higher numbers fall through and run as ordinary worker jobs.
		if (((OrvaSocketAsyncResult *) state)->operation <= 13) {
			socket_io_add (ares, (OrvaSocketAsyncResult *) state);
			return ares;
		}
	}
	threadpool_append_jobs (&async_tp, (OrvaObject **) &ares, 1);
	return ares;
}

/* ---- EndInvoke ---- */

extern "C" OrvaObject *
orva_thread_pool_finish (OrvaAsyncResult *ares, OrvaArray **out_args, OrvaObject **exc)
{
	*exc = NULL;
	*out_args = NULL;
	orva_monitor_enter (&ares->obj);
	// Only the first call may collect the result. The flag is tested and set under the monitor, so
	// of two racing calls one gets the invalid operation exception and NULL.
	if (ares->endinvoke_called) {
		*exc = &orva_get_exception_invalid_operation (NULL)->object;
		orva_monitor_exit (&ares->obj);
		return NULL;
	}
	ares->endinvoke_called = 1;
	WapiHandle wait_event = NULL;
	// run_job sets completed under this same monitor and looks at the handle afterwards. So either
	// completion is seen here, or run_job finds the event stored below and sets it; the wake-up
	// cannot be lost.
	if (!ares->completed) {
		if (ares->handle) {
			wait_event = orva_wait_handle_get_handle (ares->handle);
		} else {
			// Manual reset, so it stays set for others waiting on the same result. It is made only
			// when the caller arrives before the call has finished.
			wait_event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
			orvaeg_assert (wait_event != 0);
			orva_gc_wbarrier_set_field (&ares->obj, &ares->handle,
			        orva_wait_handle_new (orva_object_domain (&ares->obj), wait_event));
		}
	}
	orva_monitor_exit (&ares->obj);
	/* An interrupted wait either raises what interrupted it or waits again: the result of a call
	 * that has not finished is never returned. */
	while (wait_event && !__atomic_load_n (&ares->completed, __ATOMIC_ACQUIRE))
		ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, wait_event, -1, FALSE);

	// run_job stores the result, exception and out arguments before it sets completed, so all
	// three are final here.
	OrvaAsyncCall *ac = (OrvaAsyncCall *) ares->object_data;
	orvaeg_assert (ac != NULL);
	*exc = ((OrvaMethodMessage *) ac->msg)->exc;
	*out_args = ac->out_args;
	return ac->res;
}

/* ---- running jobs ---- */

static void
sample_queueing_delay (ThreadPoolData *tp, OrvaAsyncResult *ares)
{
	// Set while one worker works out the averages. Others drop their sample then instead of
	// waiting.
	if (__atomic_load_n (&tp->ignore_times, __ATOMIC_ACQUIRE))
		return;
	while (!__sync_bool_compare_and_swap (&tp->sp_lock, 0, 1))
		;
	// Tested again under the spin lock, because an evaluation may have begun between the first
	// test and taking the lock.
	if (tp->ignore_times) {
		__atomic_store_n (&tp->sp_lock, 0, __ATOMIC_RELEASE);
		return;
	}
	gint64 now = orva_100ns_ticks ();
	tp->time_sum = tp->time_sum + (now - ares->add_time);
	tp->n_sum = tp->n_sum + 1;
	// The very first sample only opens the measuring period; there is nothing to compare yet.
	if (tp->last_check == 0) {
		tp->last_check = now;
		__atomic_store_n (&tp->sp_lock, 0, __ATOMIC_RELEASE);
		return;
	}
	if (now - tp->last_check <= SAMPLES_PERIOD) {
		__atomic_store_n (&tp->sp_lock, 0, __ATOMIC_RELEASE);
		return;
	}
	// Raised before the spin lock is released. From here until it is cleared, this worker alone
	// uses the sums and averages, so the arithmetic needs no lock.
	tp->ignore_times = 1;
	__atomic_store_n (&tp->sp_lock, 0, __ATOMIC_RELEASE);
	tp->last_check = now;
	gint64 avg = tp->time_sum / tp->n_sum;
	gboolean shrink = FALSE;
	// The first evaluation fills both places. Later ones therefore never divide by a zero last
	// average in the percentage below.
	if (tp->averages [1] == 0) {
		tp->averages [0] = tp->averages [1] = avg;
	} else {
		gint64 last = tp->averages [1];
		gint64 diff = avg > last ? avg - last : last - avg;
		gint64 per = diff * 100 / last;
		// Asks for a worker to leave when the delay had been falling and now rises by at least 6
		// percent. With averages of 1200 then 1000 and a new one of 1100, the rise is 10 percent
		// and 1000 is below 1200, so shrink is set; 1050 would give 5 and not set it.
		shrink = per >= 6 && avg > last && last < tp->averages [0];
		tp->averages [0] = last;
		tp->averages [1] = avg;
	}
	tp->time_sum = 0;
	tp->n_sum = 0;
	__atomic_store_n (&tp->ignore_times, 0, __ATOMIC_RELEASE);
	// At most one request to leave is pending at a time. The post wakes a sleeping worker so that
	// it reaches must_leave without waiting for a job.
	if (shrink && tp->destroy_thread == 0 && __sync_bool_compare_and_swap (&tp->destroy_thread, 0, 1)) {
		if (tp->waiting > 0)
			orva_sem_post (&tp->new_job);
	}
}

// Takes one job off its domain's count, whether it ran or was discarded. The last one wakes
// orva_thread_pool_remove_domain_jobs if that is waiting, so every counted job must come through
// here or be subtracted by requeue_other_domains.
static void
drop_job (OrvaDomain *domain)
{
	if (__sync_sub_and_fetch (&domain->threadpool_jobs, 1) == 0 && domain->cleanup_semaphore)
		ReleaseSemaphore (domain->cleanup_semaphore, 1, NULL);
}

/* The blocking send and receive are the socket internal calls' (C names: a declaration inside
 * a function would name a C++ symbol that never exists); where they are not linked the result
 * only runs its callback. */
#pragma weak ves_icall_System_Net_Sockets_Socket_Send_internal
#pragma weak ves_icall_System_Net_Sockets_Socket_Receive_internal

static void
do_blocking_socket_io (OrvaSocketAsyncResult *state)
{
	gint32 error = 0;
	if (state->operation == 4 && ves_icall_System_Net_Sockets_Socket_Send_internal)
		state->total = ves_icall_System_Net_Sockets_Socket_Send_internal (state->handle, state->buffer, state->offset,
		        state->size, state->socket_flags, &error);
	else if (state->operation == 2 && ves_icall_System_Net_Sockets_Socket_Receive_internal)
		state->total = ves_icall_System_Net_Sockets_Socket_Receive_internal (
		        state->handle, state->buffer, state->offset, state->size, state->socket_flags, &error);
	state->error = error;
}

/* A worker runs the same kind of delegate over and over: it remembers the last class's Invoke
 * instead of looking it up by name for every job. An unloading domain frees its classes, so every
 * unload starts the memory afresh. */
static volatile gint32 unload_epoch;

static OrvaMethod *
delegate_invoke_of (OrvaClass *klass)
{
	static __thread OrvaClass *last_klass;
	static __thread OrvaMethod *last_invoke;
	static __thread gint32 last_epoch;
	gint32 epoch = __atomic_load_n (&unload_epoch, __ATOMIC_ACQUIRE);
	// The class pointer alone is not enough: after an unload, a new class may sit at the old
	// address and would match a stale Invoke. The changed epoch forces a fresh lookup. A failed
	// lookup is not remembered.
	if (klass != last_klass || epoch != last_epoch) {
		OrvaMethod *invoke = orva_get_delegate_invoke (klass);
		if (!invoke)
			return NULL;
		last_klass = klass;
		last_invoke = invoke;
		last_epoch = epoch;
	}
	return last_invoke;
}

static void
run_job (ThreadPoolData *tp, OrvaObject *job)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	__sync_fetch_and_add (&tp->busy_threads, 1);
	OrvaDomain *domain = job->vtable->domain;
	orvaeg_assert (domain && "domain");

	OrvaAsyncResult *ares = NULL;
	OrvaSocketAsyncResult *sock_res = NULL;
	gboolean is_io_task = FALSE;
	// A job is either an async result itself or, in the IO pool, a socket result that carries its
	// async result in ares.
	if (job->vtable->klass == orva_defaults.asyncresult_class) {
		ares = (OrvaAsyncResult *) job;
	} else if (tp->is_io) {
		sock_res = (OrvaSocketAsyncResult *) job;
		ares = sock_res->ares;
		if (sock_res->operation == 2 || sock_res->operation == 4) {
			do_blocking_socket_io (sock_res);
			is_io_task = TRUE;
		}
	}

	// A job that will not run must still give back both counts, or the unload would wait for it
	// and the worker would look busy forever.
	if (domain_is_unloading (domain) || shutting_down () || !ares) {
		drop_job (domain);
		__sync_fetch_and_sub (&tp->busy_threads, 1);
		return;
	}

	/* The job stays counted until it ends, so that removing the domain's jobs waits for it. */
	orva_thread_push_appdomain_ref (domain);
	// If the domain cannot be entered the job is skipped, but the domain reference and both counts
	// are still given back below.
	if (orva_domain_set (domain, FALSE)) {
		if (tp_item_begin_func)
			tp_item_begin_func (tp_item_user_data);
		if (!tp->is_io && !is_io_task && ares->add_time > 0)
			sample_queueing_delay (tp, ares);

		/* The job runs in the context it was queued in; the worker's own comes back after it. */
		OrvaObject *job_context = ares->execution_context;
		if (job_context) {
			orva_gc_wbarrier_set_field (&ares->obj, &ares->original_context, orva_thread_get_execution_context ());
			orva_thread_set_execution_context (job_context);
		}

		OrvaObject *exc = NULL;
		OrvaAsyncCall *ac = (OrvaAsyncCall *) ares->object_data;
		// No call record means a bare delegate, such as the socket callbacks queued further down.
		// Nobody collects its result, so nothing is marked completed and its exception ends in
		// exc.
		if (!ac) {
			OrvaDelegate *del = (OrvaDelegate *) ares->async_delegate;
			thread->async_invoke_method = del ? del->method : NULL;
			void *params [1] = { ares->async_state };
			OrvaMethod *invoke = del ? delegate_invoke_of (del->object.vtable->klass) : NULL;
			if (invoke)
				orva_runtime_invoke (invoke, &del->object, params, &exc);
			else
				orva_runtime_delegate_invoke (ares->async_delegate, params, &exc);
			thread->async_invoke_method = NULL;
		} else {
			OrvaMethodMessage *msg = (OrvaMethodMessage *) ac->msg;
			msg->exc = NULL;
			OrvaObject *call_exc = NULL;
			OrvaArray *out_args = NULL;
			OrvaObject *res = NULL;
			/* Without the marshalling layer's start-up no message can be run: the call fails,
			 * so its waiter sees why instead of waiting on a result that never comes. */
			if (orva_marshal_hooks.message_invoke)
				res = orva_marshal_hooks.message_invoke (ares->async_delegate, msg, &call_exc, &out_args);
			else
				call_exc = &orva_get_exception_not_supported ("asynchronous call without the marshalling layer")->object;
			// Stored before completed is set, because EndInvoke reads them without the monitor
			// once it has seen the flag.
			orva_gc_wbarrier_set_field (&ac->obj, &ac->res, res);
			orva_gc_wbarrier_set_field (&msg->obj, &msg->exc, call_exc);
			orva_gc_wbarrier_set_field (&ac->obj, (gpointer) &ac->out_args, &out_args->obj);

			orva_monitor_enter (&ares->obj);
			__atomic_store_n (&ares->completed, 1, __ATOMIC_RELEASE);
			orva_monitor_exit (&ares->obj);
			// Looked at only after completed is set. A waiter that stored its event earlier is
			// woken here; one that comes later sees completed and creates no event.
			if (ares->handle)
				SetEvent (orva_wait_handle_get_handle (ares->handle));
			// An exception of the call itself went into the message for EndInvoke to hand out.
			// Only what the callback throws reaches exc and is treated as unhandled.
			if (ac->cb_method) {
				thread->async_invoke_method = ac->cb_method;
				void *params [1] = { ares };
				orva_runtime_invoke (ac->cb_method, ac->cb_target, params, &exc);
				thread->async_invoke_method = NULL;
			}
		}
		if (job_context) {
			orva_thread_set_execution_context (ares->original_context);
			// Cleared so that a result kept by the program does not keep the worker's context
			// alive.
			orva_gc_wbarrier_set_field (&ares->obj, &ares->original_context, NULL);
		}
		if (tp_item_end_func)
			tp_item_end_func (tp_item_user_data);
		if (exc)
			orva_internal_thread_unhandled_exception (exc);
		// The callback is queued to the worker pool instead of running here, so program code does
		// not hold up the IO worker.
		if (sock_res && tp->is_io && sock_res->completed && sock_res->callback) {
			OrvaAsyncResult *cb_ares = orva_async_result_new (orva_domain_get (), NULL, &sock_res->obj, NULL, NULL);
			orva_gc_wbarrier_set_field (&cb_ares->obj, &cb_ares->async_delegate, &sock_res->callback->object);
			threadpool_append_jobs (&async_tp, (OrvaObject **) &cb_ares, 1);
		}
		// The worker has to be out of the job's domain before drop_job below, since the last drop
		// lets the unload go on.
		orva_domain_set (orva_get_root_domain (), TRUE);
	}
	orva_thread_pop_appdomain_ref ();
	drop_job (domain);
	__sync_fetch_and_sub (&tp->busy_threads, 1);
	/* Whatever the job did to its thread's state, the worker goes on as a background thread; the
	 * thread's lock is taken only when a job changed something. */
	if (__atomic_load_n (&thread->state, __ATOMIC_ACQUIRE) != ThreadState_Background) {
		orva_thread_clr_state (thread, ~(guint32) ThreadState_Background);
		orva_thread_set_state (thread, ThreadState_Background);
	}
}

static gboolean
dequeue_or_steal (ThreadPoolData *tp, OrvaObject **data, OrvaWSQ *local)
{
	// The shared queue comes before stealing. The caller passes a NULL job; the steal loop relies
	// on that and stops at the first job it gets.
	if (orva_cq_dequeue (tp->queue, data))
		return TRUE;
	if (tp->is_io || *data)
		return *data != NULL;
	if (__atomic_load_n (&wsq_jobs, __ATOMIC_ACQUIRE) <= 0)
		return FALSE;
	// Held during the whole scan. unregister_own_queue takes a queue off the list under this lock
	// before destroying it, so a thief never touches a destroyed queue.
	lock_cs (&wsqs_lock);
	for (gint32 i = 0; wsqs && i < wsqs_len && !*data; i++) {
		OrvaWSQ *other = wsqs [i];
		if (other && other != local && orva_wsq_count (other) > 0)
			orva_wsq_try_steal (other, (void **) data, 0);
	}
	unlock_cs (&wsqs_lock);
	if (!*data)
		return FALSE;
	__sync_fetch_and_sub (&wsq_jobs, 1);
	return TRUE;
}

/* The owner's pop, keeping the count of stealable jobs. */
static gboolean
pop_own (OrvaObject **job)
{
	if (!orva_wsq_local_pop ((void **) job))
		return FALSE;
	__sync_fetch_and_sub (&wsq_jobs, 1);
	return TRUE;
}

static gboolean
must_leave (ThreadPoolData *tp)
{
	// The exchange gives the request to a single worker. It is used up even when the pool is
	// already at its minimum, in which case nobody leaves.
	if (tp->destroy_thread == 1 && __sync_bool_compare_and_swap (&tp->destroy_thread, 1, 0))
		return tp->nthreads > tp->min_threads;
	return FALSE;
}

static OrvaWSQ *
register_own_queue (void)
{
	OrvaWSQ *wsq = orva_wsq_create ();
	lock_cs (&wsqs_lock);
	// After the pool's cleanup there is no list any more. The worker still gets its own queue, but
	// others cannot steal from it.
	if (!wsqs) {
		unlock_cs (&wsqs_lock);
		return wsq;
	}
	gint32 i;
	for (i = 0; i < wsqs_len && wsqs [i]; i++)
		;
	if (i == wsqs_len) {
		if (wsqs_len == wsqs_capacity) {
			gint32 cap = wsqs_capacity * 2;
			// The new block is cleared and filled before wsqs points to it. Every scan holds
			// wsqs_lock, so none is still walking the old block when it is replaced.
			OrvaWSQ **grown = (OrvaWSQ **) orva_gc_alloc_fixed (sizeof (gpointer) * cap, NULL);
			memset (grown, 0, sizeof (gpointer) * cap);
			memcpy (grown, wsqs, sizeof (gpointer) * wsqs_len);
			wsqs = grown;
			wsqs_capacity = cap;
		}
		wsqs_len++;
	}
	wsqs [i] = wsq;
	unlock_cs (&wsqs_lock);
	return wsq;
}

static void
unregister_own_queue (OrvaWSQ *wsq)
{
	if (!wsq)
		return;
	lock_cs (&wsqs_lock);
	for (gint32 i = 0; wsqs && i < wsqs_len; i++) {
		if (wsqs [i] == wsq) {
			// The last entry fills the gap, which keeps the list dense: removing A from A, B, C
			// leaves C, B. When the queue is itself the last entry, it is copied onto itself and
			// then cleared.
			wsqs [i] = wsqs [wsqs_len - 1];
			wsqs [--wsqs_len] = NULL;
			break;
		}
	}
	unlock_cs (&wsqs_lock);
	OrvaObject *job = NULL;
	while (pop_own (&job)) {
		/* Only during shutdown can jobs be left behind: they are dropped. */
		if (job)
			drop_job (job->vtable->domain);
		job = NULL;
	}
	orva_wsq_destroy (wsq);
}

// Body of every worker of both pools. After each job it looks for the next one in its own queue,
// the shared queue and the other workers' queues, then yields, then sleeps. When all that yields
// nothing it leaves, provided the pool is above its minimum.
static void
async_invoke_thread (gpointer data)
{
	ThreadPoolData *tp = (ThreadPoolData *) data;
	OrvaInternalThread *thread = orva_thread_internal_current ();
	OrvaWSQ *wsq = tp->is_io ? NULL : register_own_queue ();
	orva_thread_set_name_internal (thread,
	        orva_string_new (orva_get_root_domain (),
	                tp->is_io ? "IO Threadpool worker" : "Threadpool worker"),
	        FALSE);
	if (tp_start_func)
		tp_start_func (tp_hooks_user_data);

	OrvaObject *job = NULL;
	for (;;) {
		if (job) {
			run_job (tp, job);
			job = NULL;
		}
		// A worker told to leave skips the search for new work, but its own queue is still checked
		// before it goes.
		gboolean leaving = must_leave (tp);
		if (!leaving) {
			if (wsq)
				pop_own (&job);
			if (!job)
				dequeue_or_steal (tp, &job, wsq);
		}
		/* Before sleeping, give the processor away a few times without counting as waiting: a
		 * producer sharing the processor then fills the queue for a time slice instead of posting
		 * a wake-up, and paying a switch, for every item. */
		for (int spin = 0; !job && !leaving && spin < IDLE_YIELDS && !shutting_down (); spin++) {
			SleepEx (0, FALSE);
			dequeue_or_steal (tp, &job, wsq);
		}
		for (int round = 0; !job && !leaving && round < 4 && !shutting_down (); round++) {
			// Raised before the last look at the queue. A producer enqueues first and then reads
			// waiting, so either the job is seen by this look or the producer sees a waiter and
			// posts.
			__sync_fetch_and_add (&tp->waiting, 1);
			if (!dequeue_or_steal (tp, &job, wsq)) {
				orva_gc_set_skip_thread (TRUE);
				// A timeout does not end the round: it only repeats these two tests, so a worker
				// can stay asleep for many slices. The test of the queue also catches a job whose
				// post went to somebody else.
				while (!shutting_down () && orva_cq_count (tp->queue) == 0) {
					if (orva_sem_timedwait (&tp->new_job, WAIT_SLICE_MS, TRUE) == 0)
						break;
					checkpoint_if_requested ();
				}
				// Taken back before the thread looks for a job again; while the flag was set, job
				// was NULL.
				orva_gc_set_skip_thread (FALSE);
			}
			__sync_fetch_and_sub (&tp->waiting, 1);
			if (shutting_down ())
				break;
			// The post that ended the sleep may have been a request to leave rather than a job.
			leaving = must_leave (tp);
			if (!job && !leaving)
				dequeue_or_steal (tp, &job, wsq);
		}
		if (job)
			continue;
		// Work in its own queue keeps the worker going. If it had accepted a request to leave, it
		// puts the request back and wakes a sleeper to take it over.
		if (!tp->is_io && !shutting_down () && wsq && pop_own (&job)) {
			if (leaving) {
				__sync_bool_compare_and_swap (&tp->destroy_thread, 0, 1);
				if (tp->waiting > 0)
					orva_sem_post (&tp->new_job);
			}
			continue;
		}
		if (shutting_down ())
			break;
		gint32 n;
		gboolean left = FALSE;
		// Leaving takes a place back with an exchange, so several idle workers cannot push the
		// pool below its minimum. With a minimum of 8 and 9 threads, one of two gets away and the
		// other goes back to the top of the loop.
		while ((n = tp->nthreads) > tp->min_threads) {
			if (__sync_bool_compare_and_swap (&tp->nthreads, n, n - 1)) {
				left = TRUE;
				break;
			}
		}
		if (left)
			break;
	}
	__sync_fetch_and_sub (tp->pc_nthreads, 1);
	// Taken off the list before the finish hook runs, so nobody steals from a worker that is going
	// away.
	unregister_own_queue (wsq);
	if (tp_finish_func)
		tp_finish_func (tp_hooks_user_data);
}

/* ---- exceptions, domains, shutdown ---- */

extern "C" void
orva_internal_thread_unhandled_exception (OrvaObject *exc)
{
	if (orva_runtime_unhandled_exception_policy_get () != 1)
		return;
	OrvaClass *klass = exc->vtable->klass;
	// An abort raised inside a job ends that job only. The request is reset so that the worker can
	// run the next one.
	if (klass == orva_defaults.threadabortexception_class) {
		orva_thread_internal_reset_abort (orva_thread_internal_current ());
		return;
	}
	static OrvaClass *unloaded_klass;
	if (!unloaded_klass)
		unloaded_klass = orva_class_from_name (orva_defaults.corlib, "System", "AppDomainUnloadedException");
	if (klass == unloaded_klass)
		return;
	orva_unhandled_exception (exc);
	// The process ends here only if the exit code reads 1 after the exception has been reported;
	// otherwise the worker goes on.
	if (orva_environment_exitcode_get () == 1)
		exit (255);
}

static void
requeue_other_domains (ThreadPoolData *tp, OrvaDomain *domain)
{
	/* A collector-visible list, built newest first: the others are queued again in reverse order
	 * of their dequeueing. */
	OrvaMList *kept = NULL;
	OrvaObject *job = NULL;
	while (orva_cq_dequeue (tp->queue, &job)) {
		OrvaDomain *d = job->vtable->domain;
		// Subtracted for every job taken out. A kept job is counted again by
		// threadpool_append_jobs below, while a job of the unloading domain simply disappears.
		__sync_fetch_and_sub (&d->threadpool_jobs, 1);
		if (d != domain)
			kept = orva_mlist_prepend (kept, job);
		job = NULL;
	}
	for (OrvaMList *l = kept; l && !shutting_down (); l = orva_mlist_next (l)) {
		OrvaObject *o = orva_mlist_get_data (l);
		threadpool_append_jobs (tp, &o, 1);
	}
}

extern "C" gboolean
orva_thread_pool_remove_domain_jobs (OrvaDomain *domain, int timeout)
{
	// State 2 must be set before this call: it makes threadpool_append_jobs refuse new jobs of the
	// domain and run_job drop queued ones, so the count waited for below can reach zero.
	orvaeg_assert (domain->state == 2);
	__sync_fetch_and_add (&unload_epoch, 1);
	// Empties the shared queues only. Jobs of the domain in work-stealing queues are dropped by
	// run_job when a worker picks them up.
	requeue_other_domains (&async_tp, domain);
	requeue_other_domains (&async_io_tp, domain);
	if (socket_io_data.sock_to_state) {
		lock_cs (&socket_io_data.io_lock);
		// Tested again under the lock, as the table may have gone since the first look.
		if (socket_io_data.sock_to_state)
			orva_g_hash_table_foreach_remove (socket_io_data.sock_to_state, remove_sockstate_for_domain, domain);
		unlock_cs (&socket_io_data.io_lock);
	}
	WapiHandle sem = CreateSemaphore (NULL, 0, 1, NULL);
	domain->cleanup_semaphore = sem;
	// The semaphore must be visible before the count is read. Then either the loop sees zero, or
	// the last drop_job sees the semaphore and releases it.
	__sync_synchronize ();
	gint64 start = orva_msec_ticks ();
	gboolean ok = TRUE;
	while (__atomic_load_n (&domain->threadpool_jobs, __ATOMIC_ACQUIRE) != 0) {
		guint32 left = INFINITE;
		if (timeout != -1) {
			gint64 spent = orva_msec_ticks () - start;
			if (spent > timeout) {
				ok = FALSE;
				break;
			}
			// With a timeout of 1000 ms and 400 spent, 600 are left. At exactly 1000 the remainder
			// of 0 is raised to 1, and the next pass gives up.
			left = (guint32) (timeout - spent);
			if (left == 0)
				left = 1;
		}
		// The wait's outcome does not matter, because the loop reads the job count and the clock
		// again each time.
		WaitForSingleObjectEx (sem, left, FALSE);
	}
	domain->cleanup_semaphore = NULL;
	__sync_synchronize ();
	CloseHandle (sem);
	return ok;
}

extern "C" void
orva_thread_pool_cleanup (void)
{
	// The exchange makes a second cleanup find 2 and skip the wake-ups. A pool that never started
	// is marked as well, so a later append does not start its threads.
	if (__atomic_exchange_n (&async_io_tp.pool_status, 2, __ATOMIC_SEQ_CST) == 1) {
		socket_io_cleanup (&socket_io_data);
		for (gint32 i = 0; i < async_io_tp.max_threads; i++)
			orva_sem_post (&async_io_tp.new_job);
	}
	if (__atomic_exchange_n (&async_tp.pool_status, 2, __ATOMIC_SEQ_CST) == 1) {
		// Enough posts for a pool at its maximum, so that sleepers notice the shutdown without
		// sitting out their time slice.
		for (gint32 i = 0; i < async_tp.max_threads; i++)
			orva_sem_post (&async_tp.new_job);
	}
	/* The queues and semaphores stay: workers that are still waking up read them. */
	if (wsqs) {
		lock_cs (&wsqs_lock);
		orva_wsq_cleanup ();
		// Cleared under the lock because stealing, registering and unregistering all test wsqs
		// under it and then leave the list alone.
		wsqs = NULL;
		wsqs_len = 0;
		unlock_cs (&wsqs_lock);
	}
}

extern "C" void
orva_thread_pool_suspend (void)
{
	// Stops threadpool_start_thread and the monitor's checks from adding threads. Workers already
	// running go on taking jobs.
	__atomic_store_n (&suspended, 1, __ATOMIC_RELEASE);
}

extern "C" void
orva_thread_pool_resume (void)
{
	__atomic_store_n (&suspended, 0, __ATOMIC_RELEASE);
}

extern "C" gboolean
orva_thread_pool_is_queue_array (OrvaArray *)
{
	return FALSE;
}

extern "C" void
orva_install_threadpool_thread_hooks (void (*start) (gpointer), void (*finish) (gpointer), gpointer user_data)
{
	// Start hooks run on the new worker after it has its name and before its first job; finish
	// hooks are the last thing it does.
	tp_start_func = start;
	tp_finish_func = finish;
	tp_hooks_user_data = user_data;
}

extern "C" void
orva_install_threadpool_item_hooks (void (*begin) (gpointer), void (*end) (gpointer), gpointer user_data)
{
	// Both hooks run with the job's domain current. The end hook comes before an unhandled
	// exception of the job is reported.
	tp_item_begin_func = begin;
	tp_item_end_func = end;
	tp_item_user_data = user_data;
}

/* ---- internal calls of System.Threading.ThreadPool ---- */

extern "C" void
orva_thread_pool_icall_GetAvailableThreads (gint32 *worker, gint32 *io)
{
	*worker = async_tp.max_threads - async_tp.busy_threads;
	*io = async_io_tp.max_threads - async_io_tp.busy_threads;
}

extern "C" void
orva_thread_pool_icall_GetMaxThreads (gint32 *worker, gint32 *io)
{
	*worker = async_tp.max_threads;
	*io = async_io_tp.max_threads;
}

extern "C" void
orva_thread_pool_icall_GetMinThreads (gint32 *worker, gint32 *io)
{
	*worker = async_tp.min_threads;
	*io = async_io_tp.min_threads;
}

extern "C" OrvaBoolean
orva_thread_pool_icall_SetMinThreads (gint32 worker, gint32 io)
{
	// Both values are checked before either is stored, so a bad IO value leaves the worker minimum
	// unchanged as well.
	if (worker <= 0 || worker > async_tp.max_threads || io <= 0 || io > async_io_tp.max_threads)
		return FALSE;
	__atomic_store_n (&async_tp.min_threads, worker, __ATOMIC_RELEASE);
	__atomic_store_n (&async_io_tp.min_threads, io, __ATOMIC_RELEASE);
	if (async_tp.min_threads > async_tp.nthreads)
		create_pool_thread ((gpointer) threadpool_start_idle_threads, &async_tp, THREADPOOL_STACK);
	if (async_io_tp.min_threads > async_io_tp.nthreads)
		create_pool_thread ((gpointer) threadpool_start_idle_threads, &async_io_tp, THREADPOOL_STACK);
	return TRUE;
}

extern "C" OrvaBoolean
orva_thread_pool_icall_SetMaxThreads (gint32 worker, gint32 io)
{
	gint32 ncpu = orva_cpu_count ();
	// Each maximum must reach both the pool's minimum and the number of processors: with 4
	// processors, 3 is refused. Lowering a maximum ends no thread; threadpool_start_thread just
	// adds none until the count has fallen below it.
	if (worker < async_tp.min_threads || worker < ncpu || io < async_io_tp.min_threads || io < ncpu)
		return FALSE;
	__atomic_store_n (&async_tp.max_threads, worker, __ATOMIC_RELEASE);
	__atomic_store_n (&async_io_tp.max_threads, io, __ATOMIC_RELEASE);
	return TRUE;
}
