/*
 * debugger-agent-suspend.cpp: stopping the VM for the client and letting it run again. Threads
 * park themselves: a thread in managed code traps at its next sequence point (global single
 * stepping is on while a suspend is pending), a thread in native code is counted as suspended at
 * once and parks when it comes back. Also the per-thread record, the thread and domain hooks and
 * the interrupt and single-step entry points of the signal handlers.
 */
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "mini/exec/jit-helpers.h"
#include "mini/x86/x86-registers.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/threads/threadpool.h"

int suspend_count;
OrvaGHashTable *thread_to_tls, *tid_to_thread, *tid_to_thread_obj;

static pthread_mutex_t suspend_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t suspend_cond = PTHREAD_COND_INITIALIZER;

/* The records' runtime threads: the records are malloc memory the collector does not scan, so
 * their thread references live here, one table for all instead of a root per record. */
static OrvaGHashTable *tls_thread_refs;
/* The domains the agent knows (loader lock). */
static OrvaegHashTable *domains;
static __thread OrvaDebuggerTlsData *debugger_tls;
static volatile gint32 ss_count;

/*
 * suspend_sem: posted once by each thread that becomes suspended, waited on by the debugger
 * thread. A counter rather than a POSIX semaphore, whose wait fails with EINTR at every
 * collection. A post from a stopped thread's state or a signal handler must not take a lock
 * (the stopped thread may hold it), so it only bumps the count; the waiter re-checks within a
 * short slice.
 */
static struct {
	pthread_mutex_t mutex;
	pthread_cond_t cond;
	volatile gint32 count;
} suspend_sem = { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0 };

enum { SEM_SLICE_MS = 10 };

static void
suspend_sem_post_async (void)
{
	__atomic_add_fetch (&suspend_sem.count, 1, __ATOMIC_SEQ_CST);
}

static void
suspend_sem_post (void)
{
	suspend_sem_post_async ();
	pthread_mutex_lock (&suspend_sem.mutex);
	pthread_cond_broadcast (&suspend_sem.cond);
	pthread_mutex_unlock (&suspend_sem.mutex);
}

static void
suspend_sem_wait (void)
{
	pthread_mutex_lock (&suspend_sem.mutex);
	for (;;) {
		gint32 n = __atomic_load_n (&suspend_sem.count, __ATOMIC_SEQ_CST);
		if (n > 0 && __atomic_compare_exchange_n (&suspend_sem.count, &n, n - 1, FALSE, __ATOMIC_SEQ_CST,
		                     __ATOMIC_SEQ_CST))
			break;
		if (n > 0)
			continue;
		struct timespec ts;
		clock_gettime (CLOCK_REALTIME, &ts);
		ts.tv_nsec += SEM_SLICE_MS * 1000000L;
		if (ts.tv_nsec >= 1000000000L) {
			ts.tv_sec++;
			ts.tv_nsec -= 1000000000L;
		}
		pthread_cond_timedwait (&suspend_sem.cond, &suspend_sem.mutex, &ts);
	}
	pthread_mutex_unlock (&suspend_sem.mutex);
}

static gpointer
self_id (void)
{
	return (gpointer) (gsize) orva_native_thread_id_get ();
}

void
suspend_init (void)
{
	/* Threads holding the loader lock must not park: the agent asks who holds it. */
	orva_loader_lock_track_ownership (TRUE);
	orva_loader_lock ();
	if (!thread_to_tls) {
		thread_to_tls = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_KEY_GC);
		tid_to_thread = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
		tid_to_thread_obj = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
		tls_thread_refs = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
		domains = orvaeg_g_hash_table_new (NULL, NULL);
	}
	orva_loader_unlock ();
}

OrvaDebuggerTlsData *
get_debugger_tls (void)
{
	return debugger_tls;
}

OrvaDebuggerTlsData *
lookup_thread_tls (OrvaInternalThread *thread)
{
	if (!thread_to_tls || !thread)
		return NULL;
	return (OrvaDebuggerTlsData *) orva_g_hash_table_lookup (thread_to_tls, thread);
}

gboolean
true_pred (gpointer, gpointer, gpointer)
{
	return TRUE;
}

gboolean
is_suspended (void)
{
	return suspend_count > 0;
}

void
invalidate_frames (OrvaDebuggerTlsData *tls)
{
	if (!tls)
		tls = get_debugger_tls ();
	if (!tls)
		return;
	for (int i = 0; i < tls->frame_count; ++i)
		orvaeg_g_free (tls->frames [i]);
	orvaeg_g_free (tls->frames);
	tls->frames = NULL;
	tls->frame_count = 0;
	tls->frames_up_to_date = FALSE;
}

/* ---- Global single stepping: the suspend holds it, so does an active into-step. ---- */

void
start_single_stepping (void)
{
	if (__atomic_add_fetch (&ss_count, 1, __ATOMIC_SEQ_CST) == 1)
		orva_arch_start_single_stepping ();
}

void
stop_single_stepping (void)
{
	if (__atomic_sub_fetch (&ss_count, 1, __ATOMIC_SEQ_CST) == 0)
		orva_arch_stop_single_stepping ();
}

/* ---- Asking threads to stop ---- */

typedef struct {
	gboolean last_frame_set;
	OrvaStackFrameInfo last_frame;
	gboolean found_above;
	OrvaContext ctx;
	OrvaLMF *lmf;
} GetLastFrameUserData;

static gboolean
get_last_frame (OrvaStackFrameInfo *info, OrvaContext *ctx, gpointer user_data)
{
	GetLastFrameUserData *data = (GetLastFrameUserData *) user_data;
	if (info->type == FRAME_TYPE_MANAGED_TO_NATIVE)
		return FALSE;
	if (!data->last_frame_set) {
		data->last_frame = *info;
		data->last_frame_set = TRUE;
		return FALSE;
	}
	data->ctx = *ctx;
	data->lmf = info->lmf;
	data->found_above = TRUE;
	return TRUE;
}

/* A log line from a signal handler, or from the debugger thread while the thread it names is
 * stopped: that thread may hold the log stream's lock, so the line bypasses the stream. Lines
 * of the stream are flushed as they are written, so none is cut into. */
static void
log_while_stopped (const char *format, ...)
{
	if (log_level < 1 || !log_file)
		return;
	char line [256];
	va_list args;
	va_start (args, format);
	int n = vsnprintf (line, sizeof (line), format, args);
	va_end (args);
	if (n <= 0)
		return;
	if (n >= (int) sizeof (line))
		n = sizeof (line) - 1;
	ssize_t r = write (fileno (log_file), line, n);
	(void) r;
}

gboolean
thread_interrupt (OrvaDebuggerTlsData *tls, OrvaThreadInfo *info, void *sigctx, OrvaJitInfo *ji)
{
	gint32 one = 1;
	if (!__atomic_compare_exchange_n (&tls->interrupt_pending, &one, 0, FALSE, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return FALSE;

	gpointer ip = NULL;
	OrvaNativeThreadId tid;
	if (sigctx) {
		OrvaContext c;
		orva_arch_sigctx_to_orvactx (sigctx, &c);
		ip = (gpointer) (gsize) c.eip;
		tid = orva_native_thread_id_get ();
	} else {
		ip = info ? (gpointer) (gsize) info->suspend_state.ctx.eip : NULL;
		tid = info ? (OrvaNativeThreadId) info->node.key : orva_native_thread_id_get ();
	}

	if (ji) {
		/* Running managed code: it parks at its next sequence point. */
		log_while_stopped ("[%p] Received interrupt while at %s(%p), continuing.\n", (gpointer) (gsize) tid,
		        orva_method_get_name (orva_jit_info_get_method (ji)), ip);
		return TRUE;
	}
	if (tls->suspended || tls->suspending)
		return TRUE;
	if (ip)
		log_while_stopped ("[%p] Received interrupt while at %p, treating as suspended.\n", (gpointer) (gsize) tid, ip);
	if (!tls->thread)
		return TRUE;

	OrvaThreadUnwindState state;
	memset (&state, 0, sizeof (state));
	gboolean have_state = FALSE;
	if (sigctx)
		have_state = orva_thread_state_init_from_sigctx (&state, sigctx);
	else if (info && info->suspend_state.valid) {
		state = info->suspend_state;
		have_state = TRUE;
	}

	GetLastFrameUserData data;
	memset (&data, 0, sizeof (data));
	if (have_state) {
		gboolean was_async = orva_thread_info_is_async_context ();
		orva_thread_info_set_is_async_context (TRUE);
		orva_walk_stack_with_state (get_last_frame, &state, ORVA_UNWIND_NONE, &data);
		orva_thread_info_set_is_async_context (was_async);
	}
	if (data.last_frame_set) {
		tls->async_last_frame = data.last_frame;
		if (data.found_above) {
			tls->async_state.ctx = data.ctx;
			tls->async_state.unwind_data [ORVA_UNWIND_DATA_DOMAIN] = state.unwind_data [ORVA_UNWIND_DATA_DOMAIN];
			tls->async_state.unwind_data [ORVA_UNWIND_DATA_LMF] = data.lmf;
			tls->async_state.unwind_data [ORVA_UNWIND_DATA_JIT_TLS] = state.unwind_data [ORVA_UNWIND_DATA_JIT_TLS];
			tls->async_state.valid = TRUE;
			tls->context = tls->async_state;
		} else {
			tls->async_state.valid = FALSE;
		}
	} else {
		memset (&tls->async_last_frame, 0, sizeof (tls->async_last_frame));
		tls->async_state.valid = FALSE;
	}
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
	tls->suspended = TRUE;
	suspend_sem_post_async ();
	return TRUE;
}

void
notify_thread (gpointer key, gpointer value, gpointer)
{
	OrvaInternalThread *thread = (OrvaInternalThread *) key;
	OrvaDebuggerTlsData *tls = (OrvaDebuggerTlsData *) value;
	OrvaNativeThreadId tid = (OrvaNativeThreadId) (gsize) thread->tid;

	if (orva_native_thread_id_equals (tid, orva_native_thread_id_get ()) || tls->terminated)
		return;
	DEBUG_PRINTF (1, "[%p] Interrupting %p...\n", self_id (), (gpointer) (gsize) tid);

	gint32 zero = 0;
	/* Signals may be merged: one interrupt in flight is enough. */
	if (!__atomic_compare_exchange_n (&tls->interrupt_pending, &zero, 1, FALSE, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return;

	if (orva_thread_info_new_interrupt_enabled ()) {
		OrvaThreadInfo *info = orva_thread_info_safe_suspend_sync (tid, FALSE);
		if (!info) {
			DEBUG_PRINTF (1, "[%p] orva_thread_info_suspend_sync () failed for %p...\n", self_id (),
			        (gpointer) (gsize) tid);
			tls->terminated = TRUE;
			return;
		}
		OrvaJitInfo *ji = NULL;
		if (info->suspend_state.valid) {
			OrvaDomain *d = (OrvaDomain *) info->suspend_state.unwind_data [ORVA_UNWIND_DATA_DOMAIN];
			if (d)
				ji = mini_jit_info_table_find (d, (char *) (gsize) info->suspend_state.ctx.eip, NULL);
		}
		thread_interrupt (tls, info, NULL, ji);
		orva_thread_info_finish_suspend_and_resume (info);
	} else {
		orva_thread_kill (thread);
	}
}

static void
count_thread (gpointer, gpointer value, gpointer user_data)
{
	OrvaDebuggerTlsData *tls = (OrvaDebuggerTlsData *) value;
	if (!tls->suspended && !tls->terminated)
		*(int *) user_data += 1;
}

static void
reset_native_thread_suspend_state (gpointer, gpointer value, gpointer)
{
	OrvaDebuggerTlsData *tls = (OrvaDebuggerTlsData *) value;
	if (tls->suspended && !tls->really_suspended) {
		tls->suspended = FALSE;
		tls->context.valid = FALSE;
		tls->async_state.valid = FALSE;
		invalidate_frames (tls);
	}
}

void
suspend_vm (void)
{
	orva_loader_lock ();
	pthread_mutex_lock (&suspend_mutex);
	suspend_count++;
	DEBUG_PRINTF (1, "[%p] Suspending vm...\n", self_id ());
	if (suspend_count == 1) {
		start_single_stepping ();
		orva_g_hash_table_foreach (thread_to_tls, notify_thread, NULL);
	}
	int count = suspend_count;
	pthread_mutex_unlock (&suspend_mutex);
	if (count == 1)
		orva_thread_pool_suspend ();
	orva_loader_unlock ();
}

void
resume_vm (void)
{
	orva_loader_lock ();
	pthread_mutex_lock (&suspend_mutex);
	orvaeg_assert (suspend_count > 0);
	suspend_count--;
	DEBUG_PRINTF (1, "[%p] Resuming vm, suspend count=%d...\n", self_id (), suspend_count);
	if (suspend_count == 0) {
		stop_single_stepping ();
		orva_g_hash_table_foreach (thread_to_tls, reset_native_thread_suspend_state, NULL);
	}
	pthread_cond_broadcast (&suspend_cond);
	int count = suspend_count;
	pthread_mutex_unlock (&suspend_mutex);
	if (count == 0)
		orva_thread_pool_resume ();
	orva_loader_unlock ();
}

void
resume_thread (OrvaInternalThread *thread)
{
	orva_loader_lock ();
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	orvaeg_assert (tls);
	pthread_mutex_lock (&suspend_mutex);
	orvaeg_assert (suspend_count > 0);
	tls->resume_count += suspend_count;
	DEBUG_PRINTF (1, "[sdb] Resuming thread %p...\n", (gpointer) (gsize) thread->tid);
	pthread_cond_broadcast (&suspend_cond);
	pthread_mutex_unlock (&suspend_mutex);
	orva_loader_unlock ();
}

void
suspend_current (void)
{
	orvaeg_assert (!is_debugger_thread ());
	/* Parking with the loader lock held would stop the runtime: a later sequence point will do. */
	if (orva_loader_lock_is_owned_by_self ())
		return;
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	orvaeg_assert (tls);

park:
	pthread_mutex_lock (&suspend_mutex);
	tls->suspending = FALSE;
	tls->really_suspended = TRUE;
	if (!tls->suspended) {
		tls->suspended = TRUE;
		suspend_sem_post ();
	}
	DEBUG_PRINTF (1, "[%p] Suspended.\n", self_id ());
	while (suspend_count - (int) tls->resume_count != 0)
		pthread_cond_wait (&suspend_cond, &suspend_mutex);
	tls->suspended = FALSE;
	tls->really_suspended = FALSE;
	pthread_mutex_unlock (&suspend_mutex);
	DEBUG_PRINTF (1, "[%p] Resumed.\n", self_id ());

	/* Resumed to run a client's calls: they run here, on top of the parked frames, and the
	 * thread parks again. */
	if (tls->pending_invoke) {
		run_pending_invoke (tls);
		goto park;
	}
	tls->context.valid = FALSE;
	tls->async_state.valid = FALSE;
	/* Inside a client's call the frames below it stay where they are: listed again, they keep
	 * their ids. */
	if (tls->invoke)
		tls->frames_up_to_date = FALSE;
	else
		invalidate_frames (tls);
}

void
wait_for_suspend (void)
{
	orva_loader_lock ();
	int nthreads = (int) orva_g_hash_table_size (thread_to_tls);
	orva_loader_unlock ();
	gboolean waited = FALSE;
	for (;;) {
		int nwait = 0;
		orva_loader_lock ();
		orva_g_hash_table_foreach (thread_to_tls, count_thread, &nwait);
		orva_loader_unlock ();
		if (nwait == 0)
			break;
		DEBUG_PRINTF (1, "Waiting for %d(%d) threads to suspend...\n", nwait, nthreads);
		suspend_sem_wait ();
		waited = TRUE;
	}
	if (waited)
		DEBUG_PRINTF (1, "%d threads suspended.\n", nthreads);
}

void
save_thread_context (OrvaContext *ctx)
{
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	orvaeg_assert (tls);
	if (ctx)
		orva_thread_state_init_from_orvactx (&tls->context, ctx);
	else
		orva_thread_state_init_from_current (&tls->context);
}

/* ---- Single-step traps while a suspend is pending ---- */

void
process_suspend (OrvaDebuggerTlsData *tls, OrvaContext *ctx)
{
	if (orva_loader_lock_is_owned_by_self () || is_debugger_thread ())
		return;
	if (suspend_count - (int) tls->resume_count != 0)
		tls->suspending = TRUE;
	DEBUG_PRINTF (1, "[%p] Received single step event for suspending.\n", self_id ());
	if (suspend_count - (int) tls->resume_count == 0) {
		DEBUG_PRINTF (1, "[%p] Ignored during single threaded invoke.\n", self_id ());
		return;
	}
	OrvaJitInfo *ji = orva_domain_get () ? mini_jit_info_table_find (orva_domain_get (), (char *) (gsize) ctx->eip, NULL)
	                                     : NULL;
	OrvaMethod *method = ji ? orva_jit_info_get_method (ji) : NULL;
	if (method) {
		OrvaClass *klass = orva_method_get_class (method);
		const char *name = orva_method_get_name (method);
		/* The string helpers run with raw pointers into strings: never park there. */
		if (klass == orva_get_string_class () && (!strcmp (name, "memset") || strstr (name, "memcpy")))
			return;
	}
	save_thread_context (ctx);
	suspend_current ();
}

static void
process_single_step (void)
{
	process_signal_event (process_single_step_inner);
}

void
resume_from_signal_handler (void *sigctx, void (*func) (void))
{
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (!tls) {
		fprintf (stderr, "Thread %p is not attached to the JIT.\n", self_id ());
		abort ();
	}
	OrvaContext ctx;
	orva_arch_sigctx_to_orvactx (sigctx, &ctx);
	tls->handler_ctx = ctx;
	orva_arch_setup_resume_sighandler_ctx (&ctx, (gpointer) func);
	orva_arch_orvactx_to_sigctx (&ctx, sigctx);
}

extern "C" void
orva_debugger_agent_single_step_event (void *sigctx)
{
	/* The debugger thread never stops: step over the trigger where it is. */
	if (is_debugger_thread () || !get_debugger_tls ()) {
		orva_arch_skip_single_step (sigctx);
		return;
	}
	resume_from_signal_handler (sigctx, process_single_step);
}

extern "C" gboolean
orva_debugger_agent_thread_interrupt (void *sigctx, OrvaJitInfo *ji)
{
	if (!agent_inited)
		return FALSE;
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (!tls) {
		log_while_stopped ("[%p] Received interrupt with no TLS, continuing.\n", self_id ());
		return FALSE;
	}
	return thread_interrupt (tls, NULL, sigctx, ji);
}

/* ---- Thread and domain hooks ---- */

void
thread_startup (gpointer, gsize tid)
{
	if (is_debugger_thread ())
		return;
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread || thread->tid != (guint64) tid)
		return;

	orva_loader_lock ();
	OrvaInternalThread *old = (OrvaInternalThread *) orva_g_hash_table_lookup (tid_to_thread, (gpointer) tid);
	if (old == thread) {
		DEBUG_PRINTF (1, "[%p] thread_start () called multiple times for %p, ignored.\n", (gpointer) tid,
		        (gpointer) tid);
		orva_loader_unlock ();
		return;
	}
	if (old) {
		DEBUG_PRINTF (1, "[%p] Removing stale data for tid %p.\n", self_id (), (gpointer) tid);
		OrvaDebuggerTlsData *stale = lookup_thread_tls (old);
		orva_g_hash_table_remove (thread_to_tls, old);
		orva_g_hash_table_remove (tid_to_thread, (gpointer) tid);
		orva_g_hash_table_remove (tid_to_thread_obj, (gpointer) tid);
		if (stale) {
			orva_g_hash_table_remove (tls_thread_refs, stale);
			invalidate_frames (stale);
			orvaeg_g_free (stale);
		}
	}
	orva_loader_unlock ();

	/* Agent data that exists already: the thread started before, leave it be. */
	if (debugger_tls)
		return;
	OrvaDebuggerTlsData *tls = (OrvaDebuggerTlsData *) orvaeg_malloc0 (sizeof (OrvaDebuggerTlsData));
	tls->thread = thread;
	debugger_tls = tls;
	DEBUG_PRINTF (1, "[%p] Thread started, obj=%p, tls=%p.\n", (gpointer) tid, thread, tls);

	orva_loader_lock ();
	orva_g_hash_table_insert (tls_thread_refs, tls, thread);
	orva_g_hash_table_insert (thread_to_tls, thread, tls);
	orva_g_hash_table_insert (tid_to_thread, (gpointer) tid, thread);
	orva_g_hash_table_insert (tid_to_thread_obj, (gpointer) tid, orva_thread_current ());
	orva_loader_unlock ();

	process_profiler_event (EVENT_KIND_THREAD_START, thread);
	/* A suspend already pending: this thread parks before running any managed code. */
	if (suspend_count)
		suspend_current ();
}

void
thread_end (gpointer, gsize tid)
{
	orva_loader_lock ();
	OrvaInternalThread *thread =
	        tid_to_thread ? (OrvaInternalThread *) orva_g_hash_table_lookup (tid_to_thread, (gpointer) tid) : NULL;
	if (!thread) {
		orva_loader_unlock ();
		return;
	}
	orva_g_hash_table_remove (tid_to_thread_obj, (gpointer) tid);
	OrvaDebuggerTlsData *tls = lookup_thread_tls (thread);
	if (tls) {
		/* Never waited for again; the waiter re-counts on the post. */
		tls->terminated = TRUE;
		orva_g_hash_table_remove (tls_thread_refs, tls);
		tls->thread = NULL;
	}
	orva_loader_unlock ();
	if (tls)
		suspend_sem_post ();
	DEBUG_PRINTF (1, "[%p] Thread terminated, obj=%p, tls=%p.\n", (gpointer) tid, thread, tls);
	process_profiler_event (EVENT_KIND_THREAD_DEATH, thread);
}

void
appdomain_load (gpointer, OrvaDomain *domain, int)
{
	orva_loader_lock ();
	orvaeg_g_hash_table_insert (domains, domain, domain);
	orva_loader_unlock ();
	process_profiler_event (EVENT_KIND_APPDOMAIN_CREATE, domain);
}

void
appdomain_start_unload (gpointer, OrvaDomain *domain)
{
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (tls)
		tls->domain_unloading = domain;
}

static void
invalidate_each_thread (gpointer, gpointer value, gpointer)
{
	invalidate_frames ((OrvaDebuggerTlsData *) value);
}

void
appdomain_unload (gpointer, OrvaDomain *domain)
{
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	if (tls)
		tls->domain_unloading = NULL;
	clear_breakpoints_for_domain (domain);
	orva_loader_lock ();
	orva_g_hash_table_foreach (thread_to_tls, invalidate_each_thread, NULL);
	orva_loader_unlock ();
	process_profiler_event (EVENT_KIND_APPDOMAIN_UNLOAD, domain);
}

/* Called by the values' domain teardown. */
void
forget_domain (OrvaDomain *domain)
{
	orva_loader_lock ();
	if (domains)
		orvaeg_g_hash_table_remove (domains, domain);
	orva_loader_unlock ();
}

typedef struct {
	void (*func) (OrvaDomain *domain, gpointer user_data);
	gpointer user_data;
} ForeachDomainData;

static void
foreach_domain_cb (gpointer key, gpointer, gpointer user_data)
{
	ForeachDomainData *d = (ForeachDomainData *) user_data;
	d->func ((OrvaDomain *) key, d->user_data);
}

void
foreach_domain (void (*func) (OrvaDomain *domain, gpointer user_data), gpointer user_data)
{
	ForeachDomainData d = { func, user_data };
	if (domains)
		orvaeg_g_hash_table_foreach (domains, foreach_domain_cb, &d);
}

static void
add_thread (gpointer, gpointer value, gpointer user_data)
{
	buffer_add_objid ((OrvaAgentBuffer *) user_data, (OrvaObject *) value);
}

void
add_all_threads (OrvaAgentBuffer *buf)
{
	orva_loader_lock ();
	buffer_add_int (buf, orva_g_hash_table_size (tid_to_thread_obj));
	orva_g_hash_table_foreach (tid_to_thread_obj, add_thread, buf);
	orva_loader_unlock ();
}
