// Native threads: creation of threads that register before their creator continues, thread exit,
// Win32-layer thread handles, stack bounds. Threads that exit without detaching are unregistered
// by the destructor of the registry's record key.
#include <limits.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "thread-checks.h"
#include "thread-registry.h"

// Starts threads and holds the creator until the new thread has a handle and a registry record, or
// has failed to get them. StartInfo lives on the creator's stack: inner_start_thread copies what
// it needs, stores the handle and posts the semaphore, after which the creator may return. A
// thread's handle is marked as exited by whichever comes first of normal return,
// orva_threads_core_exit and unregistration, and the field is then cleared so that the others skip
// it.
typedef struct {
	void *(*start_routine) (void *);
	void *arg;
	guint32 flags;
	OrvaSemaphore registered;
	WapiHandle handle;
} StartInfo;

static void *
inner_start_thread (void *arg)
{
	StartInfo *start_info = (StartInfo *) arg;
	void *t_arg = start_info->arg;
	void *(*start_func) (void *) = start_info->start_routine;
	guint32 flags = start_info->flags;
	int dummy;

	WapiHandle handle = wapi_create_thread_handle ();
	if (!handle) {
		// The creator waits until this post, so failures must post too; it then returns the
		// handle, still null from the memset.
		orva_sem_post (&start_info->registered);
		return NULL;
	}
	start_info->handle = handle;

	OrvaThreadInfo *info = orva_thread_info_attach (&dummy);
	if (!info) {
		// Refused: nobody will ever resume or join this thread through the registry.
		wapi_thread_handle_set_exited (handle, 0);
		start_info->handle = NULL;
		orva_sem_post (&start_info->registered);
		return NULL;
	}
	info->runtime_thread = TRUE;
	info->handle = handle;

	if (flags & ORVA_THREAD_CREATE_FLAGS_SUSPENDED) {
		// Semaphore and flag must be ready before the post below, because the creator may resume
		// the thread as soon as it wakes.
		orva_sem_init (&info->create_suspended_sem, 0);
		__atomic_store_n (&info->create_suspended, TRUE, __ATOMIC_SEQ_CST);
	}

	int res = orva_sem_post (&start_info->registered);
	orvaeg_assert (!res);
	// start_info lives on the creator's stack and may be gone from here on.

	if (flags & ORVA_THREAD_CREATE_FLAGS_SUSPENDED) {
		// A non-zero result is not a resume, so the wait is repeated.
		while (orva_sem_wait (&info->create_suspended_sem, FALSE) != 0)
			;
		orva_sem_destroy (&info->create_suspended_sem);
	}

	void *result = start_func (t_arg);

	// The exit code is the low 32 bits of the returned pointer. Clearing the field afterwards
	// keeps unregistration from replacing it with 0.
	wapi_thread_handle_set_exited (handle, (guint32) (uintptr_t) result);
	info->handle = NULL;

	orvaeg_assert (orva_threads_get_callbacks ()->thread_exit);
	// The callback has to end the thread; returning from it trips the assertion below.
	orva_threads_get_callbacks ()->thread_exit (NULL);
	orvaeg_assert_not_reached ();
	return NULL;
}

extern "C" WapiHandle
orva_threads_core_create_thread (void *(*start) (void *), gpointer arg, guint32 stack_size, guint32 creation_flags,
        OrvaNativeThreadId *out_tid)
{
	pthread_attr_t attr;
	pthread_t thread;
	StartInfo start_info;
	int res;

	res = pthread_attr_init (&attr);
	orvaeg_assert (!res);
	// A request of 0 becomes 1048576 bytes, and 4096 becomes 8192, which the last check raises
	// further where PTHREAD_STACK_MIN is larger.
	if (stack_size == 0)
		stack_size = 1024 * 1024;
	if (stack_size < 8192)
		stack_size = 8192;
	// The thread library refuses stacks below its own minimum (16 KiB on i386).
	if (stack_size < (guint32) PTHREAD_STACK_MIN)
		stack_size = PTHREAD_STACK_MIN;
	res = pthread_attr_setstacksize (&attr, stack_size);
	orvaeg_assert (!res);

	memset (&start_info, 0, sizeof start_info);
	start_info.start_routine = start;
	start_info.arg = arg;
	start_info.flags = creation_flags;
	orva_sem_init (&start_info.registered, 0);

	res = orva_threads_get_callbacks ()->orva_gc_pthread_create (&thread, &attr, inner_start_thread, &start_info);
	pthread_attr_destroy (&attr);
	if (res) {
		orva_sem_destroy (&start_info.registered);
		return NULL;
	}

	// Giving up early would end the life of start_info while the new thread still uses it.
	while (orva_sem_wait (&start_info.registered, FALSE) != 0)
		;
	orva_sem_destroy (&start_info.registered);

	// Stored only now, so the new thread can already be running before the creator's variable
	// holds its id.
	if (out_tid)
		*out_tid = thread;
	return start_info.handle;
}

// Bypasses the handshake above: the thread gets default attributes and no handle, and the call
// does not wait for it to run.
extern "C" gboolean
orva_native_thread_create (OrvaNativeThreadId *tid, gpointer func, gpointer arg)
{
	return pthread_create (tid, NULL, (void *(*) (void *) ) func, arg) == 0;
}

extern "C" OrvaNativeThreadId
orva_native_thread_id_get (void)
{
	return pthread_self ();
}

extern "C" gboolean
orva_native_thread_id_equals (OrvaNativeThreadId id1, OrvaNativeThreadId id2)
{
	return pthread_equal (id1, id2);
}

extern "C" gint32
orva_threads_get_max_stack_size (void)
{
	struct rlimit lim;
	// Uses the hard limit. A failed query, no limit or a value that does not fit gives INT_MAX; a
	// hard limit of 8 MiB gives 8388608.
	if (getrlimit (RLIMIT_STACK, &lim) != 0 || lim.rlim_max == RLIM_INFINITY || lim.rlim_max > (rlim_t) INT_MAX)
		return INT_MAX;
	return (gint32) lim.rlim_max;
}

extern "C" void
orva_threads_core_get_stack_bounds (guint8 **staddr, size_t *stsize)
{
	pthread_attr_t attr;
	void *low = NULL;
	size_t size = 0;
	*staddr = NULL;
	*stsize = 0;
	// On failure the outputs keep the null and 0 set above, so callers must check for them.
	if (pthread_getattr_np (pthread_self (), &attr) != 0)
		return;
	pthread_attr_getstack (&attr, &low, &size);
	pthread_attr_destroy (&attr);
	// The mask works because page sizes are powers of two; it rounds the lowest stack address down
	// to a page start.
	uintptr_t page = (uintptr_t) getpagesize ();
	*staddr = (guint8 *) ((uintptr_t) low & ~(page - 1));
	*stsize = size;
}

extern "C" gboolean
orva_threads_core_yield (void)
{
	return sched_yield () == 0;
}

// The calling thread must be registered, since its record is used without a check. Does not
// return.
extern "C" void
orva_threads_core_exit (int exit_code)
{
	OrvaThreadInfo *info = orva_thread_info_current ();
	if (info->handle) {
		wapi_thread_handle_set_exited (info->handle, (guint32) exit_code);
		// Marked once: unregistration must not mark (and release) it again.
		info->handle = NULL;
	}
	orvaeg_assert (orva_threads_get_callbacks ()->thread_exit);
	orva_threads_get_callbacks ()->thread_exit (NULL);
	orvaeg_assert_not_reached ();
}

extern "C" void
orva_threads_core_unregister (OrvaThreadInfo *info)
{
	// A handle still set here belongs to a thread that ended without passing through the other two
	// exits, so its exit code is given as 0.
	if (info->handle) {
		wapi_thread_handle_set_exited (info->handle, 0);
		info->handle = NULL;
	}
}

extern "C" WapiHandle
orva_threads_core_open_handle (void)
{
	OrvaThreadInfo *info = orva_thread_info_current ();
	orvaeg_assert (info);
	// The first call for a thread without a handle creates one and adds no reference; later calls
	// add one each.
	if (!info->handle) {
		info->handle = wapi_create_thread_handle ();
	} else {
		wapi_ref_thread_handle (info->handle);
	}
	return info->handle;
}

extern "C" WapiHandle
orva_threads_core_open_thread_handle (WapiHandle handle, OrvaNativeThreadId tid)
{
	(void) tid;
	// Each call adds one reference on behalf of the caller.
	wapi_ref_thread_handle (handle);
	return handle;
}

extern "C" void
orva_threads_core_set_name (OrvaNativeThreadId tid, const char *name)
{
	(void) tid;
	(void) name;
}
