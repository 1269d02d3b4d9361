// Semaphores over POSIX semaphores, run-once records, mutex helpers, thread-local key offsets and
// the signal-context conversion.
#include "thread-primitives.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <time.h>
#include <ucontext.h>

#include <atomic>

#include "orva-context.h"
#include "thread-checks.h"

// Wraps POSIX semaphores and mutexes, records thread-local offsets per key and copies registers
// between a signal context and OrvaContext. Semaphore waits return 0 on success and -1 otherwise,
// and the alertable flag decides whether a signal ends the wait or is ignored. An offset must be
// set before it is read, which the getter asserts. The semaphore made here is private to the
// process.
extern "C" void
orva_sem_init (OrvaSemaphore *sem, int count)
{
	orvaeg_assert (sem_init (&sem->sem, 0, (unsigned) count) == 0);
}

extern "C" void
orva_sem_destroy (OrvaSemaphore *sem)
{
	sem_destroy (&sem->sem);
}

extern "C" int
orva_sem_wait (OrvaSemaphore *sem, int alertable)
{
	for (;;) {
		if (sem_wait (&sem->sem) == 0)
			return 0;
		if (errno != EINTR || alertable)
			return -1;
	}
}

extern "C" int
orva_sem_timedwait (OrvaSemaphore *sem, uint32_t timeout_ms, int alertable)
{
	// All bits set means no timeout, so no deadline is computed.
	if (timeout_ms == 0xFFFFFFFFu)
		return orva_sem_wait (sem, alertable);

	struct timespec deadline;
	clock_gettime (CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += timeout_ms / 1000;
	deadline.tv_nsec += (long) (timeout_ms % 1000) * 1000000L;
	// Both parts are below one second, so one carry is enough: 0.7 s plus 2500 ms gives 2 s and
	// 1,200,000,000 ns, which becomes 3 s and 200,000,000 ns.
	if (deadline.tv_nsec >= 1000000000L) {
		deadline.tv_sec++;
		deadline.tv_nsec -= 1000000000L;
	}
	for (;;) {
		// The wait must name the clock the deadline was read from. A timeout also ends in -1, with
		// errno set to ETIMEDOUT.
		if (sem_clockwait (&sem->sem, CLOCK_MONOTONIC, &deadline) == 0)
			return 0;
		// Signals (the collector's among them) break the wait; the deadline is absolute, so a
		// non-alertable wait simply goes on.
		if (errno != EINTR || alertable)
			return -1;
	}
}

extern "C" int
orva_sem_post (OrvaSemaphore *sem)
{
	return sem_post (&sem->sem) == 0 ? 0 : -1;
}

static void
once_unlock (void *mutex)
{
	pthread_mutex_unlock ((pthread_mutex_t *) mutex);
}

extern "C" int
orva_once (OrvaOnce *once, void (*func) (void))
{
	// The acquire load pairs with the release store below, so a caller that skips the lock still
	// sees everything func wrote.
	if (__atomic_load_n (&once->done, __ATOMIC_ACQUIRE))
		return 0;

	int thr_ret;
	// If the thread is cancelled inside func, this handler releases the mutex; done is still 0, so
	// a later caller runs func again.
	pthread_cleanup_push (once_unlock, &once->mutex);
	thr_ret = pthread_mutex_lock (&once->mutex);
	orvaeg_assert (thr_ret == 0);
	// Another thread may have finished func while this one waited for the lock. Relaxed order is
	// enough because the mutex already orders the two.
	if (!__atomic_load_n (&once->done, __ATOMIC_RELAXED)) {
		func ();
		__atomic_store_n (&once->done, 1, __ATOMIC_RELEASE);
	}
	thr_ret = pthread_mutex_unlock (&once->mutex);
	orvaeg_assert (thr_ret == 0);
	// Removes the handler without running it, as the mutex has just been unlocked.
	pthread_cleanup_pop (0);
	return 0;
}

typedef int (*setpolicy_fn) (pthread_mutexattr_t *, int);
static std::atomic<int> setpolicy_probed{ 0 };
static setpolicy_fn setpolicy_np;

extern "C" int
orva_mutex_init_suspend_safe (pthread_mutex_t *mutex)
{
	if (!setpolicy_probed.load (std::memory_order_acquire)) {
		// Looked up at run time because a C library may lack this function; the pointer is then
		// NULL and the policy step is skipped.
		setpolicy_np = (setpolicy_fn) dlsym (RTLD_NEXT, "pthread_mutexattr_setpolicy_np");
		// Stored after the pointer with release order, so a thread that reads 1 also sees the
		// lookup's result.
		setpolicy_probed.store (1, std::memory_order_release);
	}
	pthread_mutexattr_t attr;
	pthread_mutexattr_init (&attr);
	pthread_mutexattr_settype (&attr, PTHREAD_MUTEX_RECURSIVE);
	if (setpolicy_np)
		setpolicy_np (&attr, 2); // first fit
	int res = pthread_mutex_init (mutex, &attr);
	pthread_mutexattr_destroy (&attr);
	return res;
}

static int32_t tls_offsets [ORVA_TLS_KEY_COUNT];
// A separate flag marks a key as set, since any offset, 0 included, can be a real value.
static bool tls_offset_set [ORVA_TLS_KEY_COUNT];

extern "C" void
orva_tls_key_set_offset (int key, int32_t offset)
{
	orvaeg_assert (key >= 0 && key < ORVA_TLS_KEY_COUNT);
	tls_offsets [key] = offset;
	tls_offset_set [key] = true;
}

extern "C" bool
orva_tls_key_has_offset (int key)
{
	// An out-of-range key simply answers false here, whereas the setter and getter assert on it.
	return key >= 0 && key < ORVA_TLS_KEY_COUNT && tls_offset_set [key];
}

extern "C" int32_t
orva_tls_key_get_offset (int key)
{
	orvaeg_assert (key >= 0 && key < ORVA_TLS_KEY_COUNT);
	orvaeg_assert (tls_offset_set [key]);
	return tls_offsets [key];
}

extern "C" void
orva_sigctx_to_orvactx (void *sigctx, OrvaContext *ctx)
{
	const greg_t *g = ((ucontext_t *) sigctx)->uc_mcontext.gregs;
	ctx->eax = (uint32_t) g [REG_EAX];
	ctx->ebx = (uint32_t) g [REG_EBX];
	ctx->ecx = (uint32_t) g [REG_ECX];
	ctx->edx = (uint32_t) g [REG_EDX];
	ctx->ebp = (uint32_t) g [REG_EBP];
	ctx->esp = (uint32_t) g [REG_ESP];
	ctx->esi = (uint32_t) g [REG_ESI];
	ctx->edi = (uint32_t) g [REG_EDI];
	ctx->eip = (uint32_t) g [REG_EIP];
}

extern "C" void
orva_orvactx_to_sigctx (OrvaContext *ctx, void *sigctx)
{
	// Writes into the saved context itself, so when the signal handler returns, the thread resumes
	// at ctx->eip with these registers. Entries not assigned here, such as the flags, keep their
	// saved values.
	greg_t *g = ((ucontext_t *) sigctx)->uc_mcontext.gregs;
	g [REG_EAX] = (greg_t) ctx->eax;
	g [REG_EBX] = (greg_t) ctx->ebx;
	g [REG_ECX] = (greg_t) ctx->ecx;
	g [REG_EDX] = (greg_t) ctx->edx;
	g [REG_EBP] = (greg_t) ctx->ebp;
	g [REG_ESP] = (greg_t) ctx->esp;
	g [REG_ESI] = (greg_t) ctx->esi;
	g [REG_EDI] = (greg_t) ctx->edi;
	g [REG_EIP] = (greg_t) ctx->eip;
}
