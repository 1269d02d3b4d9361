// Suspension and resumption of registered threads.
//
// There is no kernel call that stops another thread here, so suspension is a handshake: the
// suspender sends the suspend signal; the target's handler captures its context, acknowledges and
// parks in sigsuspend (with the collector's signals open) until the resume signal; it acknowledges
// again once it runs. An async call rewrites the parked handler's own signal context, so the
// thread continues in the call when the handler returns.
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "thread-checks.h"
#include "thread-registry.h"

extern __thread OrvaThreadInfo *orva_thread_info_tls_current;

// The collector's stop-the-world signals, when the collector is linked in.
extern "C" int GC_get_suspend_signal (void) __attribute__ ((weak));
extern "C" int GC_get_thr_restart_signal (void) __attribute__ ((weak));

enum {
	SIG_IDLE = 0,
	SIG_REQUESTED = 1, // suspend signal sent, the handler has not claimed it yet
	SIG_IN_HANDLER = 2, // the handler is capturing the state
	SIG_PARKED = 3,
	SIG_RESUME_REQUESTED = 4,
};

// How long a suspender waits for the target's handler before giving up on it.
#define SUSPEND_ACK_TIMEOUT_MS 10000

extern "C" int
orva_threads_suspend_signal (void)
{
	return SIGRTMIN + 5;
}

extern "C" int
orva_threads_resume_signal (void)
{
	return SIGRTMIN + 6;
}

extern "C" int
orva_threads_interrupt_signal (void)
{
	return SIGRTMIN + 7;
}

static void
fill_handler_mask (sigset_t *mask)
{
	sigfillset (mask);
	if (GC_get_suspend_signal)
		sigdelset (mask, GC_get_suspend_signal ());
	if (GC_get_thr_restart_signal)
		sigdelset (mask, GC_get_thr_restart_signal ());
	// Faults in the handler must not be held back.
	sigdelset (mask, SIGSEGV);
	sigdelset (mask, SIGBUS);
	sigdelset (mask, SIGILL);
	sigdelset (mask, SIGFPE);
	sigdelset (mask, SIGABRT);
}

static void
suspend_signal_handler (int sig, siginfo_t *si, void *sigctx)
{
	(void) sig;
	(void) si;
	int saved_errno = errno;
	OrvaThreadInfo *info = orva_thread_info_tls_current;
	gint32 expected = SIG_REQUESTED;
	if (!info || !__atomic_compare_exchange_n (&info->signal_suspend_state, &expected, SIG_IN_HANDLER, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
		// A withdrawn or repeated request.
		errno = saved_errno;
		return;
	}

	OrvaThreadInfoRuntimeCallbacks *rt = orva_threads_get_runtime_callbacks ();
	gboolean ok;
	if (rt->thread_state_init_from_sigctx) {
		ok = rt->thread_state_init_from_sigctx (&info->suspend_state, sigctx);
	} else {
		// No JIT: the registers alone.
		orva_sigctx_to_orvactx (sigctx, &info->suspend_state.ctx);
		info->suspend_state.unwind_data [0] = info->suspend_state.unwind_data [1] =
		        info->suspend_state.unwind_data [2] = NULL;
		info->suspend_state.valid = TRUE;
		ok = TRUE;
	}
	info->signal_state_ok = ok;
	info->signal_ctx = sigctx;
	__atomic_store_n (&info->signal_suspend_state, SIG_PARKED, __ATOMIC_SEQ_CST);
	sem_post (&info->signal_ack.sem);

	sigset_t wait_mask;
	fill_handler_mask (&wait_mask);
	sigdelset (&wait_mask, orva_threads_resume_signal ());
	while (__atomic_load_n (&info->signal_suspend_state, __ATOMIC_SEQ_CST) != SIG_RESUME_REQUESTED)
		sigsuspend (&wait_mask);

	info->signal_ctx = NULL;
	__atomic_store_n (&info->signal_suspend_state, SIG_IDLE, __ATOMIC_SEQ_CST);
	sem_post (&info->signal_ack.sem);
	errno = saved_errno;
}

static void
empty_signal_handler (int sig)
{
	(void) sig;
}

extern "C" void
orva_threads_init_platform (void)
{
	struct sigaction sa;
	memset (&sa, 0, sizeof sa);
	sa.sa_sigaction = suspend_signal_handler;
	// No SA_RESTART: a suspension breaks a blocking system call of the target with EINTR, which
	// is how a blocked call is aborted (callers retry unless an interruption is pending).
	sa.sa_flags = SA_SIGINFO;
	fill_handler_mask (&sa.sa_mask);
	sigaction (orva_threads_suspend_signal (), &sa, NULL);

	memset (&sa, 0, sizeof sa);
	sa.sa_handler = empty_signal_handler;
	sa.sa_flags = SA_RESTART;
	sigemptyset (&sa.sa_mask);
	sigaction (orva_threads_resume_signal (), &sa, NULL);

	memset (&sa, 0, sizeof sa);
	sa.sa_handler = empty_signal_handler;
	sa.sa_flags = 0; // interrupts blocking calls
	sigemptyset (&sa.sa_mask);
	sigaction (orva_threads_interrupt_signal (), &sa, NULL);
}

static void
ack_wait (OrvaThreadInfo *info)
{
	while (orva_sem_wait (&info->signal_ack, FALSE) != 0)
		;
}

// Lets a parked handler go and waits until the thread runs again.
static gboolean
signal_resume (OrvaThreadInfo *info)
{
	__atomic_store_n (&info->signal_suspend_state, SIG_RESUME_REQUESTED, __ATOMIC_SEQ_CST);
	if (pthread_kill (orva_thread_info_get_tid (info), orva_threads_resume_signal ()) != 0)
		return FALSE;
	ack_wait (info);
	return TRUE;
}

extern "C" gboolean
orva_threads_core_suspend (OrvaThreadInfo *info)
{
	orvaeg_assert (info);
	__atomic_store_n (&info->signal_suspend_state, SIG_REQUESTED, __ATOMIC_SEQ_CST);
	if (pthread_kill (orva_thread_info_get_tid (info), orva_threads_suspend_signal ()) != 0) {
		__atomic_store_n (&info->signal_suspend_state, SIG_IDLE, __ATOMIC_SEQ_CST);
		return FALSE;
	}
	if (orva_sem_timedwait (&info->signal_ack, SUSPEND_ACK_TIMEOUT_MS, FALSE) != 0) {
		gint32 expected = SIG_REQUESTED;
		if (__atomic_compare_exchange_n (&info->signal_suspend_state, &expected, SIG_IDLE, false, __ATOMIC_SEQ_CST,
		            __ATOMIC_SEQ_CST))
			return FALSE; // withdrawn: a late signal finds nothing to do
		ack_wait (info); // claimed just now: the acknowledgement is on its way
	}
	if (!info->signal_state_ok) {
		// A thread without managed state cannot stay suspended.
		signal_resume (info);
		return FALSE;
	}
	return TRUE;
}

extern "C" gboolean
orva_threads_core_resume (OrvaThreadInfo *info)
{
	if (!info->async_target)
		return signal_resume (info);

	gboolean ok = FALSE;
	OrvaContext ctx = info->suspend_state.ctx;
	OrvaThreadInfoRuntimeCallbacks *rt = orva_threads_get_runtime_callbacks ();
	void (*target) (gpointer) = info->async_target;
	gpointer user_data = info->user_data;
	info->async_target = NULL;
	info->user_data = NULL;
	if (rt->setup_async_callback && info->signal_ctx) {
		rt->setup_async_callback (&ctx, target, user_data);
		orva_orvactx_to_sigctx (&ctx, info->signal_ctx);
		ok = TRUE;
	}
	// A call that could not be set up still resumes the thread.
	gboolean resumed = signal_resume (info);
	return ok && resumed;
}

extern "C" void
orva_threads_core_resume_created (OrvaThreadInfo *info, OrvaNativeThreadId tid)
{
	(void) tid;
	orva_sem_post (&info->create_suspended_sem);
}

extern "C" void
orva_threads_core_interrupt (OrvaThreadInfo *info)
{
	pthread_kill (orva_thread_info_get_tid (info), orva_threads_interrupt_signal ());
}

extern "C" gboolean
orva_threads_core_needs_abort_syscall (void)
{
	return FALSE;
}

extern "C" void
orva_threads_core_abort_syscall (OrvaThreadInfo *info)
{
	(void) info;
}

extern "C" void
orva_threads_platform_register (OrvaThreadInfo *info)
{
	info->native_handle = (guint32) syscall (SYS_gettid);
}

extern "C" void
orva_threads_platform_free (OrvaThreadInfo *info)
{
	(void) info;
}

static gboolean
is_thread_in_critical_region (OrvaThreadInfo *info)
{
	if (info->inside_critical_region)
		return TRUE;
	void *domain = info->suspend_state.unwind_data [ORVA_UNWIND_DATA_DOMAIN];
	OrvaThreadsCodeLookup lookup = orva_threads_get_code_lookup ();
	if (!domain || !lookup)
		return FALSE;
	void *method = lookup (domain, (void *) (uintptr_t) info->suspend_state.ctx.eip);
	if (!method)
		return FALSE;
	return orva_threads_get_callbacks ()->orva_method_is_critical (method);
}

static void
record_lock (OrvaThreadInfo *info)
{
	while (orva_sem_wait (&info->suspend_semaphore, FALSE) != 0)
		;
}

static void
record_unlock (OrvaThreadInfo *info)
{
	orva_sem_post (&info->suspend_semaphore);
}

static gboolean
orva_thread_info_core_resume (OrvaThreadInfo *info)
{
	gboolean expected = TRUE;
	if (__atomic_compare_exchange_n (&info->create_suspended, &expected, FALSE, false, __ATOMIC_SEQ_CST,
	            __ATOMIC_SEQ_CST)) {
		orva_threads_core_resume_created (info, orva_thread_info_get_tid (info));
		return TRUE;
	}

	record_lock (info);
	if (info->suspend_count <= 0) {
		record_unlock (info);
		return FALSE;
	}

	orvaeg_assert (orva_thread_info_get_tid (info));
	gboolean result = TRUE;
	if (--info->suspend_count == 0) {
		if ((info->thread_state & SUSPEND_STATE_MASK) == STATE_SELF_SUSPENDED) {
			orva_sem_post (&info->resume_semaphore);
			while (orva_sem_wait (&info->finish_resume_semaphore, FALSE) != 0)
				;
		} else {
			result = orva_threads_core_resume (info);
		}
		info->thread_state &= RUN_STATE_MASK;
	}
	record_unlock (info);
	return result;
}

extern "C" gboolean
orva_thread_info_resume (OrvaNativeThreadId tid)
{
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	OrvaThreadInfo *info = orva_thread_info_lookup (tid);
	gboolean result = info ? orva_thread_info_core_resume (info) : FALSE;
	orva_hazard_pointer_clear (hp, 1);
	return result;
}

extern "C" void
orva_thread_info_finish_suspend (void)
{
	orva_thread_info_current ()->inside_critical_region = FALSE;
}

extern "C" void
orva_thread_info_finish_suspend_and_resume (OrvaThreadInfo *info)
{
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	orva_hazard_pointer_set (hp, 1, info);
	__atomic_thread_fence (__ATOMIC_SEQ_CST);
	orva_thread_info_core_resume (info);
	orva_hazard_pointer_clear (hp, 1);
	orva_thread_info_current ()->inside_critical_region = FALSE;
}

extern "C" OrvaThreadInfo *
orva_thread_info_safe_suspend_sync (OrvaNativeThreadId id, gboolean interrupt_kernel)
{
	OrvaThreadInfo *info = NULL;
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	int sleep_duration = 0;

	orvaeg_assert (id != orva_native_thread_id_get ());
	orva_thread_info_suspend_lock ();

	for (;;) {
		info = orva_thread_info_lookup (id);
		if (!info)
			goto failure;

		record_lock (info);
		if (info->thread_state & 0xe) {
			record_unlock (info);
			orva_hazard_pointer_clear (hp, 1);
			goto failure;
		}
		if (info->suspend_count > 0) {
			++info->suspend_count;
			orva_hazard_pointer_clear (hp, 1);
		} else {
			if (!orva_threads_core_suspend (info)) {
				record_unlock (info);
				orva_hazard_pointer_clear (hp, 1);
				goto failure;
			}
			if (interrupt_kernel)
				orva_threads_core_interrupt (info);
			++info->suspend_count;
			info->thread_state |= STATE_SUSPENDED;
		}
		record_unlock (info);

		if (!is_thread_in_critical_region (info))
			break;

		if (!orva_thread_info_core_resume (info)) {
			orvaeg_warning ("failed to result thread %p, hopefully it is dead", (gpointer) id);
			orva_hazard_pointer_clear (hp, 1);
			orva_thread_info_suspend_unlock ();
			return NULL;
		}
		if (!sleep_duration)
			sched_yield ();
		else
			orvaeg_g_usleep (sleep_duration);
		sleep_duration += 10;
	}

	orva_thread_info_current ()->inside_critical_region = TRUE;
	orva_thread_info_suspend_unlock ();
	return info;

failure:
	orvaeg_warning ("failed to suspend thread %p, hopefully it is dead", (gpointer) id);
	orva_thread_info_suspend_unlock ();
	return NULL;
}

extern "C" void
orva_thread_info_self_suspend (void)
{
	OrvaThreadInfo *info = orva_thread_info_current ();
	record_lock (info);
	orvaeg_assert (info->suspend_count == 0);
	++info->suspend_count;
	info->thread_state |= STATE_SELF_SUSPENDED;

	OrvaThreadInfoRuntimeCallbacks *rt = orva_threads_get_runtime_callbacks ();
	if (rt->thread_state_init_from_sigctx) {
		gboolean ret = rt->thread_state_init_from_sigctx (&info->suspend_state, NULL);
		orvaeg_assert (ret);
	} else {
		info->suspend_state.valid = FALSE;
	}
	record_unlock (info);

	while (orva_sem_wait (&info->resume_semaphore, FALSE) != 0)
		;
	orvaeg_assert (!info->async_target);
	orva_sem_post (&info->finish_resume_semaphore);
}

extern "C" void
orva_thread_info_setup_async_call (OrvaThreadInfo *info, void (*target_func) (void *), void *user_data)
{
	orvaeg_assert (info->suspend_count);
	orvaeg_assert (!info->async_target);
	info->async_target = target_func;
	info->user_data = user_data;
}
