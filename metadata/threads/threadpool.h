/*
 * threadpool.h: the thread pool's queues (a lock-free concurrent queue per pool, a work-stealing
 * queue per worker), the two pools themselves, and the dispatch of asynchronous socket work.
 */
#ifndef ORVA_METADATA_THREADPOOL_H
#define ORVA_METADATA_THREADPOOL_H

#include "metadata/runtime/object-internals.h"
#include "metadata/gc/gc-services.h"
#include "utils/critical-sections.h"
#include "utils/thread-primitives.h"
#include "corlib-layouts.h"

/* Lays down the native records and entry points of a thread pool whose jobs are managed objects.
   Records that start with an OrvaObject overlay class-library objects, while ThreadPoolData, the
   two queue types and SocketIOData are native structures. Both pools are ThreadPoolData instances,
   so a function that takes such a pointer can serve either one. Socket work goes through
   socket_io_data, whose function pointers select the polling back end. The asserts at the end tie
   part of the overlays to the offsets in corlib-layouts.h. */
ORVAEG_BEGIN_DECLS

/* ---- the concurrent queue ---- */

#define ORVA_CQ_ITEM_SLOTS 64

/* System.OrvaCQItem: one segment, 64 slots used once each. */
typedef struct {
	/* The object header comes first so that a pointer to a segment can also be used as an
	   OrvaObject pointer. */
	OrvaObject obj;
	OrvaArray *items;
	OrvaArray *states;
	gint32 first;
	gint32 last;
} OrvaCQItem;

typedef struct {
	/* Slots are not reused, so a busy queue keeps needing new segments: 100 enqueues take at least
	   two, 64 slots and then 36. */
	OrvaMList *head;
	OrvaMList *tail;
	/* volatile forces a real memory access but does not make an increment atomic, so concurrent
	   updates need atomic operations. The same goes for the counters in ThreadPoolData. */
	volatile gint32 count;
} OrvaCQ;

OrvaCQ *orva_cq_create (void);
OrvaCQItem *orva_cqitem_alloc (void);
void orva_cq_destroy (OrvaCQ *cq);
gint32 orva_cq_count (OrvaCQ *cq);
void orva_cq_enqueue (OrvaCQ *cq, OrvaObject *obj);
gboolean orva_cq_dequeue (OrvaCQ *cq, OrvaObject **result);

/* ---- the work-stealing queue ---- */

typedef struct {
	volatile gint32 head;
	volatile gint32 tail;
	OrvaArray *queue;
	gint32 mask;
	OrvaSemaphore lock;
} OrvaWSQ;

void orva_wsq_init (void);
void orva_wsq_cleanup (void);
OrvaWSQ *orva_wsq_create (void);
void orva_wsq_destroy (OrvaWSQ *wsq);
gint32 orva_wsq_count (OrvaWSQ *wsq);
/* Push and pop take no queue argument, so they must find the calling thread's own queue; a steal
   names the queue to take from. */
gboolean orva_wsq_local_push (void *obj);
gboolean orva_wsq_local_pop (void **ptr);
/* Nothing is returned, so the outcome shows only through ptr. Clear *ptr before the call to tell a
   stolen object from an empty-handed return. */
void orva_wsq_try_steal (OrvaWSQ *wsq, void **ptr, guint32 ms_timeout);

/* ---- the pools ---- */

/* System.OrvaAsyncCall. */
typedef struct {
	OrvaObject obj;
	OrvaObject *msg;
	OrvaMethod *cb_method;
	OrvaObject *cb_target;
	OrvaObject *state;
	OrvaObject *res;
	OrvaArray *out_args;
} OrvaAsyncCall;

/* System.Runtime.Remoting.Messaging.OrvaMethodMessage. */
typedef struct _OrvaMethodMessage {
	/* The asserts cover method, args, exc, async_result and call_type. A size change in the four
	   fields between args and exc would shift exc and stop the build, but swapping two of them,
	   such as ctx and rval, would still compile. */
	OrvaObject obj;
	OrvaObject *method;
	OrvaArray *args;
	OrvaArray *names;
	OrvaArray *arg_types;
	OrvaObject *ctx;
	OrvaObject *rval;
	OrvaObject *exc;
	OrvaAsyncResult *async_result;
	guint32 call_type;
} OrvaMethodMessage;

typedef struct {
	OrvaCQ *queue;
	OrvaSemaphore new_job;
	volatile gint32 waiting;
	volatile gint32 pool_status;
	volatile gint32 min_threads;
	volatile gint32 max_threads;
	volatile gint32 nthreads;
	volatile gint32 busy_threads;
	/* Held per pool, so shared code can call it without asking which pool it is working for. */
	void (*async_invoke) (gpointer data);
	volatile guint64 *pc_nitems;
	volatile guint32 *pc_nthreads;
	volatile gint32 destroy_thread;
	volatile gint32 ignore_times;
	volatile gint32 sp_lock;
	/* On a 32-bit target a plain 64-bit access may be split in two, so a reader racing with a
	   writer could see halves of different values unless the access is atomic. */
	volatile gint64 last_check;
	volatile gint64 time_sum;
	volatile gint32 n_sum;
	gint64 averages [2];
	gboolean is_io;
} ThreadPoolData;

extern ThreadPoolData async_tp;
extern ThreadPoolData async_io_tp;

void orva_thread_pool_init (void);
void orva_thread_pool_init_tls (void);
OrvaAsyncResult *orva_thread_pool_add (OrvaObject *target, OrvaMethodMessage *msg, OrvaDelegate *async_callback,
        OrvaObject *state);
/* Takes the result object that orva_thread_pool_add returned. The outcome comes back three ways:
   the return value, the out arguments and the exception, so look at exc before using the others. */
OrvaObject *orva_thread_pool_finish (OrvaAsyncResult *ares, OrvaArray **out_args, OrvaObject **exc);
void orva_thread_pool_cleanup (void);
gboolean orva_thread_pool_remove_domain_jobs (OrvaDomain *domain, int timeout);
void orva_thread_pool_suspend (void);
void orva_thread_pool_resume (void);
gboolean orva_thread_pool_is_queue_array (OrvaArray *array);
void orva_install_threadpool_thread_hooks (void (*start) (gpointer), void (*finish) (gpointer), gpointer user_data);
void orva_install_threadpool_item_hooks (void (*begin) (gpointer), void (*end) (gpointer), gpointer user_data);
void orva_internal_thread_unhandled_exception (OrvaObject *exc);

void threadpool_append_jobs (ThreadPoolData *tp, OrvaObject **jobs, gint njobs);
void icall_append_job (OrvaObject *ar);
void threadpool_start_thread (ThreadPoolData *tp);

/* The pool sizes for n processors and a value of ORVA_THREADS_PER_CPU (NULL when unset). */
void threadpool_compute_sizes (int ncpu, const char *threads_per_cpu, gint32 *worker_min, gint32 *worker_max,
        gint32 *io_min, gint32 *io_max);
/* How many jobs the worker pool has queued since start (every tenth is timed). */
gint32 threadpool_job_counter (void);

void ves_icall_System_Threading_ThreadPool_GetAvailableThreads (gint32 *worker, gint32 *io);
void ves_icall_System_Threading_ThreadPool_GetMaxThreads (gint32 *worker, gint32 *io);
void ves_icall_System_Threading_ThreadPool_GetMinThreads (gint32 *worker, gint32 *io);
/* One result covers both limits, so a refusal does not tell the caller which of the two values was
   at fault. */
OrvaBoolean ves_icall_System_Threading_ThreadPool_SetMinThreads (gint32 worker, gint32 io);
OrvaBoolean ves_icall_System_Threading_ThreadPool_SetMaxThreads (gint32 worker, gint32 io);

/* ---- socket IO dispatch ---- */

/* A socket asynchronous result as the dispatch sees it: the class library's socket results
 * begin with these fields, in this order. */
typedef struct {
	/* No assert below covers this record. Its order has to be kept in step with the class library
	   by hand, because a moved field would still compile and read the wrong member. */
	OrvaObject obj;
	gpointer handle;
	OrvaDelegate *callback;
	OrvaArray *buffer;
	gint32 offset;
	gint32 size;
	gint32 socket_flags;
	gint32 total;
	gint32 error;
	gint32 operation;
	OrvaAsyncResult *ares;
	OrvaBoolean completed;
} OrvaSocketAsyncResult;

typedef struct {
	/* Has the same members in the same order as the POSIX struct pollfd; keep it so if entries are
	   to be passed to poll. */
	int fd;
	short events;
	short revents;
} OrvaTpPollEntry;

typedef struct {
	int pipe [2];
	OrvaSemaphore new_sem;
	/* There is room for a single new entry, so a second registration has to wait until the first
	   has been taken over. */
	OrvaTpPollEntry newpfd;
} OrvaTpPollData;

typedef struct {
	WapiCriticalSection io_lock;
	volatile gint32 inited;
	OrvaGHashTable *sock_to_state;
	void (*shutdown) (gpointer event_data);
	void (*modify) (gpointer event_data, int fd, int operation, int events, gboolean is_new);
	/* The tp_poll functions below fit these pointers. All the arguments are plain gpointer, so the
	   compiler will not notice if wait is given event_data, as the other two are, instead of the
	   sock_data it names. */
	void (*wait) (gpointer sock_data);
	gpointer event_data;
	/* Set once socket IO has no working wake-up pipe: registrations go straight to the IO pool. */
	volatile gint32 degraded;
} SocketIOData;

extern SocketIOData socket_io_data;

void socket_io_init (SocketIOData *data);
void socket_io_add (OrvaAsyncResult *ares, OrvaSocketAsyncResult *state);
void socket_io_cleanup (SocketIOData *data);
void icall_append_io_job (OrvaObject *target, OrvaSocketAsyncResult *state);
void orva_thread_pool_remove_socket (int sock);
/* Takes the address of the list head, so the call can replace the head. Callers must carry on with
   *list afterwards, not with an earlier copy. */
OrvaSocketAsyncResult *get_io_event (OrvaMList **list, gint event);
gint get_event_from_state (OrvaSocketAsyncResult *state);
/* Has the shape of a GLib remove callback, where returning TRUE asks the table to drop the entry. */
gboolean remove_sockstate_for_domain (gpointer key, gpointer value, gpointer user_data);
gpointer tp_poll_init (SocketIOData *data);
void tp_poll_modify (gpointer event_data, int fd, int operation, int events, gboolean is_new);
void tp_poll_wait (gpointer sock_data);
void tp_poll_shutdown (gpointer event_data);

/* Where socket dispatch hands its ready results (the IO pool); the tests record them instead. */
extern void (*socket_io_dispatch_hook) (OrvaObject **jobs, gint njobs);

/* The thread pool's internal calls. */
void orva_thread_pool_icall_GetAvailableThreads (gint32 *worker, gint32 *io);
void orva_thread_pool_icall_GetMaxThreads (gint32 *worker, gint32 *io);
void orva_thread_pool_icall_GetMinThreads (gint32 *worker, gint32 *io);
OrvaBoolean orva_thread_pool_icall_SetMaxThreads (gint32 worker, gint32 io);
OrvaBoolean orva_thread_pool_icall_SetMinThreads (gint32 worker, gint32 io);
void orva_thread_pool_icall_append_job (OrvaObject *ar);
void orva_thread_pool_icall_append_io_job (OrvaObject *target, OrvaSocketAsyncResult *state);

ORVAEG_END_DECLS

#if defined(__cplusplus) && defined(__i386__)
#define ORVA_MIRRORS(rec, field, cls, cfield) \
	static_assert (offsetof (rec, field) == ORVA_LAYOUT_##cls##_##cfield, #rec "." #field " follows " #cls "." #cfield)
ORVA_MIRRORS (OrvaCQItem, items, System_OrvaCQItem, items);
/* On i386 pointers take 4 bytes, so states lies 4 bytes after items, first 8 and last 12. Other
   targets skip these checks. */
ORVA_MIRRORS (OrvaCQItem, states, System_OrvaCQItem, states);
ORVA_MIRRORS (OrvaCQItem, first, System_OrvaCQItem, first);
ORVA_MIRRORS (OrvaCQItem, last, System_OrvaCQItem, last);
ORVA_MIRRORS (OrvaAsyncCall, msg, System_OrvaAsyncCall, msg);
ORVA_MIRRORS (OrvaAsyncCall, cb_method, System_OrvaAsyncCall, cb_method);
ORVA_MIRRORS (OrvaAsyncCall, cb_target, System_OrvaAsyncCall, cb_target);
ORVA_MIRRORS (OrvaAsyncCall, state, System_OrvaAsyncCall, state);
ORVA_MIRRORS (OrvaAsyncCall, res, System_OrvaAsyncCall, res);
ORVA_MIRRORS (OrvaAsyncCall, out_args, System_OrvaAsyncCall, out_args);
ORVA_MIRRORS (OrvaMethodMessage, method, System_Runtime_Remoting_Messaging_OrvaMethodMessage, method);
ORVA_MIRRORS (OrvaMethodMessage, args, System_Runtime_Remoting_Messaging_OrvaMethodMessage, args);
ORVA_MIRRORS (OrvaMethodMessage, exc, System_Runtime_Remoting_Messaging_OrvaMethodMessage, exc);
/* The two sides spell this field differently, which is why the macro takes both names. */
ORVA_MIRRORS (OrvaMethodMessage, async_result, System_Runtime_Remoting_Messaging_OrvaMethodMessage, asyncResult);
ORVA_MIRRORS (OrvaMethodMessage, call_type, System_Runtime_Remoting_Messaging_OrvaMethodMessage, call_type);
/* Matching offsets would not reveal a field added after last; comparing the total size does. */
static_assert (sizeof (OrvaCQItem) == ORVA_LAYOUT_System_OrvaCQItem_SIZE, "OrvaCQItem size");
#undef ORVA_MIRRORS
#endif

#endif
