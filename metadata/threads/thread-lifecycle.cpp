/*
 * thread-lifecycle.cpp: runtime threads from creation to clean-up. Records and their Thread
 * objects, starting an OS thread through the start wrapper, attaching a thread made elsewhere,
 * the clean-up that takes a thread out of the runtime, detach and exit, and thread names.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/entry.h"
#include "metadata/runtime/exception.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/main-args.h"
#include "metadata/runtime/invoke.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/debug-profiler/profiler.h"

/* Requests of the thread layer, referenced weakly: programs that link the object model with
 * doubles of their own have no requests to execute. */
#pragma weak orva_thread_drop_interruption_flag


static OrvaClassField *current_thread_field;

/* Handed from the creator to the new thread, which frees it. */
typedef struct {
	// Native entry point, called with start_arg. When it is NULL, start_wrapper runs delegate
	// instead, so one of the two has to be set: orva_thread_create_internal fills this one and
	// orva_thread_start_managed fills the other.
	gpointer func;
	// start_wrapper takes both the record and the domain to run in from this object, the domain
	// through its vtable.
	OrvaThread *obj;
	OrvaObject *delegate;
	gpointer start_arg;
} ThreadStartInfo;

// Returns a zero-terminated copy that the caller frees, or NULL with a length of 0 when no name is
// set. The copy is made under the record's lock because orva_thread_set_name_internal frees the
// old buffer when it replaces the name. The length counts UTF-16 units without the terminator.
extern "C" gunichar2 *
orva_thread_get_name (OrvaInternalThread *thread, guint32 *name_len)
{
	gunichar2 *copy = NULL;
	orva_thread_lock (thread);
	if (thread->name) {
		copy = (gunichar2 *) orvaeg_malloc0 (sizeof (gunichar2) * (thread->name_len + 1));
		memcpy (copy, thread->name, sizeof (gunichar2) * thread->name_len);
		*name_len = thread->name_len;
	} else {
		*name_len = 0;
	}
	orva_thread_unlock (thread);
	return copy;
}

// With managed set, the name becomes final: the flag is raised even for a NULL name, and later
// calls raise an exception. Names given with managed FALSE can be replaced until then.
extern "C" void
orva_thread_set_name_internal (OrvaInternalThread *thread, OrvaString *name, gboolean managed)
{
	orva_thread_lock (thread);
	if (thread->flags & ORVA_THREAD_FLAG_NAME_SET) {
		// The lock is released before the raise, since nothing after the raise would release it.
		orva_thread_unlock (thread);
		orva_raise_exception (orva_get_exception_invalid_operation ("Thread.Name can only be set once."));
	}
	gunichar2 *old = thread->name;
	if (name) {
		int len = orva_string_length (name);
		gunichar2 *copy = (gunichar2 *) orvaeg_malloc0 (sizeof (gunichar2) * (len + 1));
		memcpy (copy, orva_string_chars (name), sizeof (gunichar2) * len);
		thread->name = copy;
		thread->name_len = len;
	} else {
		thread->name = NULL;
		thread->name_len = 0;
	}
	if (managed)
		thread->flags |= ORVA_THREAD_FLAG_NAME_SET;
	orva_thread_unlock (thread);
	orvaeg_g_free (old);
	// A thread that has not started has no tid yet, so its name only goes into the record here;
	// report_thread_start passes it to the profiler once the thread runs.
	if (name && thread->tid) {
		char *utf8 = orva_string_to_utf8 (name);
		orva_profiler_thread_name ((uintptr_t) thread->tid, utf8);
		orva_thread_info_set_name ((OrvaNativeThreadId) (gsize) thread->tid, utf8);
		orvaeg_g_free (utf8);
	}
}

/* ---- records and Thread objects ---- */

/* The thread objects live as long as their threads. */
static OrvaObject *
new_mature (OrvaDomain *domain, OrvaClass *klass)
{
	// The vtable ties the object to the domain: records are made in the root domain, Thread
	// objects in the domain they serve. Without a vtable the result is NULL.
	OrvaVTable *vtable = orva_class_vtable (domain, klass);
	return vtable ? orva_gc_alloc_mature (vtable) : NULL;
}

// Records come from the root domain because one record serves its thread in all the domains it
// enters, and so must outlive any of them.
extern "C" OrvaInternalThread *
create_internal_thread (void)
{
	OrvaInternalThread *thread =
	        (OrvaInternalThread *) new_mature (orva_get_root_domain (), orva_defaults.internal_thread_class);
	/* Made at once for every record of the runtime. */
	orva_thread_lock (thread);
	orva_thread_unlock (thread);
	thread->apartment_state = 2;
	thread->managed_id = __atomic_add_fetch (&managed_thread_id_counter, 1, __ATOMIC_SEQ_CST);
	return thread;
}

extern "C" OrvaThread *
new_thread_with_internal (OrvaDomain *domain, OrvaInternalThread *internal)
{
	OrvaThread *thread = (OrvaThread *) new_mature (domain, orva_defaults.thread_class);
	orva_gc_wbarrier_set_field (&thread->obj, &thread->internal_thread, &internal->obj);
	return thread;
}

/* The layout check: the class library's last InternalThread field lies where ours does. A core
 * library of another version never gets this far: the driver refuses it at start. */
static void
check_internal_thread_layout (OrvaInternalThread *internal)
{
	// Field offsets are read from the class just below, so its fields must be laid out first.
	orva_class_setup_fields (orva_defaults.internal_thread_class);
	orvaeg_assert (((char *) &internal->unused2 - (char *) internal) ==
	        orva_defaults.internal_thread_class->fields [orva_defaults.internal_thread_class->field.count - 1].offset);
}

// Finds the slot of the thread-static "current_thread" for one thread in one domain. The offset is
// looked up in the domain's own table, so the same thread has a different slot, and a different
// Thread object, in each domain.
static gpointer *
get_current_thread_ptr_for_domain (OrvaDomain *domain, OrvaInternalThread *thread)
{
	if (!current_thread_field) {
		current_thread_field = orva_class_get_field_from_name (orva_defaults.thread_class, "current_thread");
		orvaeg_assert (current_thread_field);
	}
	// Creating the vtable enters the class's special statics in the domain's table; without this
	// step the lookup below could find nothing and trip the assertion.
	orva_class_vtable_full (domain, orva_defaults.thread_class, FALSE);
	orva_domain_lock (domain);
	guint32 offset = GPOINTER_TO_UINT (orvaeg_g_hash_table_lookup (domain->special_static_fields, current_thread_field));
	orva_domain_unlock (domain);
	orvaeg_assert (offset);
	orvaeg_assert ((offset & 0x80000000) == 0);
	return (gpointer *) orva_get_special_static_data_for_thread (thread, offset);
}

extern "C" void
set_current_thread_for_domain (OrvaDomain *domain, OrvaInternalThread *thread, OrvaThread *current)
{
	gpointer *current_thread_ptr = get_current_thread_ptr_for_domain (domain, thread);
	orvaeg_assert (current->obj.vtable->domain == domain);
	// A slot is filled once per thread and domain; a second call for the same pair stops here.
	orvaeg_assert (!*current_thread_ptr);
	*current_thread_ptr = current;
}

extern "C" void
init_root_domain_thread (OrvaInternalThread *thread, OrvaThread *candidate)
{
	OrvaDomain *domain = orva_get_root_domain ();
	// A thread started in another domain brings a Thread object of that domain, which may not sit
	// in the root domain's slot. A second Thread object sharing the same record is made for the
	// root domain then.
	if (!candidate || candidate->obj.vtable->domain != domain)
		candidate = new_thread_with_internal (domain, thread);
	set_current_thread_for_domain (domain, thread, candidate);
	orvaeg_assert (!thread->root_domain_thread);
	orva_gc_wbarrier_set_field (&thread->obj, &thread->root_domain_thread, &candidate->obj);
}

extern "C" void
thread_adjust_static_data (OrvaInternalThread *thread)
{
	// The mutex makes idx and offset one consistent pair while the new thread catches up with the
	// thread statics registered before it started.
	EnterCriticalSection (&threads_mutex);
	if (thread_static_info.offset || thread_static_info.idx > 0) {
		// The top byte holds idx plus one and the low 24 bits the offset within that chunk. With
		// idx 2 and offset 0x10 this gives 0x03000010; with idx 0 and offset 0x40, 0x01000040.
		guint32 offset = ((thread_static_info.idx + 1) << 24) | thread_static_info.offset;
		orva_alloc_static_data (&thread->static_data, offset, TRUE);
	}
	LeaveCriticalSection (&threads_mutex);
}

extern "C" OrvaThread *
orva_thread_current (void)
{
	OrvaDomain *domain = orva_domain_get ();
	OrvaInternalThread *internal = orva_thread_internal_current ();
	orvaeg_assert (internal);
	gpointer *current_thread_ptr = get_current_thread_ptr_for_domain (domain, internal);
	// The root domain's slot is filled when the thread is set up, so an empty one there is an
	// error. In other domains the Thread object is made the first time the thread asks for it.
	if (!*current_thread_ptr) {
		orvaeg_assert (domain != orva_get_root_domain ());
		*current_thread_ptr = new_thread_with_internal (domain, internal);
	}
	return (OrvaThread *) *current_thread_ptr;
}

/* ---- the table of live threads ---- */

extern "C" gboolean
handle_store (OrvaThread *thread, gboolean force_attach)
{
	EnterCriticalSection (&threads_mutex);
	// The entry goes before the shutdown test, so a refused thread does not stay listed as
	// starting. Its thread_start_args entry is left to create_thread.
	if (threads_starting_up)
		orva_g_hash_table_remove (threads_starting_up, thread);
	if (orva_threads_is_shutting_down () && !force_attach) {
		LeaveCriticalSection (&threads_mutex);
		return FALSE;
	}
	if (!threads)
		threads = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
	orvaeg_assert (thread->internal_thread);
	// The tid is the key, so it must be stored in the record before this call.
	orva_g_hash_table_insert (threads, (gpointer) (gsize) thread->internal_thread->tid, thread->internal_thread);
	LeaveCriticalSection (&threads_mutex);
	return TRUE;
}

// Takes a thread out of the runtime and may run twice for one record. Whether the record is still
// in the threads table decides how much is done: the first call finds it and releases everything,
// a later one only undoes the calling thread's own state and calls the clean-up hook. The thread
// being cleaned need not be the caller, hence the separate test for own.
static void
thread_cleanup (OrvaInternalThread *thread)
{
	orvaeg_assert (thread != NULL);

	if (thread->abort_state_handle) {
		orva_gchandle_free ((guint32) thread->abort_state_handle);
		thread->abort_state_handle = 0;
	}
	thread->abort_exc = NULL;
	thread->current_context = NULL;
	if (thread->cached_cultures) {
		OrvaObject **cultures = (OrvaObject **) orva_array_addr_with_size (thread->cached_cultures, sizeof (gpointer), 0);
		for (int i = 0; i < 8; i++)
			cultures [i] = NULL;
	}

	// The lock is created on first use, so a record that has none is not given one just to be
	// cleaned up.
	if (thread->synch_cs)
		orva_thread_lock (thread);
	thread->state |= ThreadState_Stopped;
	thread->state &= ~ThreadState_Background;
	if (thread->synch_cs)
		orva_thread_unlock (thread);

	/* No request can be pending once the thread is gone. */
	if (orva_thread_drop_interruption_flag)
		orva_thread_drop_interruption_flag (thread);
	else
		__atomic_exchange_n (&thread->interruption_requested, 0, __ATOMIC_SEQ_CST);

	gboolean present = FALSE;
	EnterCriticalSection (&threads_mutex);
	// Comparing the record as well as the key matters because the system can reuse a tid: an entry
	// that now belongs to a newer thread must stay.
	if (threads && orva_g_hash_table_lookup (threads, (gpointer) (gsize) thread->tid) == thread) {
		orva_g_hash_table_remove (threads, (gpointer) (gsize) thread->tid);
		present = TRUE;
	}
	LeaveCriticalSection (&threads_mutex);

	gboolean own = thread == orva_thread_internal_current ();
	if (!present) {
		/* Cleaned up already: only what belongs to the running thread is left to undo. */
		if (own) {
			orva_domain_unset ();
			__sync_synchronize ();
		}
		if (orva_thread_cleanup_fn)
			orva_thread_cleanup_fn (thread);
		return;
	}

	orva_release_type_locks (thread);
	orva_profiler_thread_end ((uintptr_t) thread->tid);
	if (own) {
		orva_domain_unset ();
		__sync_synchronize ();
		orva_thread_pop_appdomain_ref ();
	}
	thread->cached_cultures = NULL;
	/* The chunks are collector memory: dropping the array lets the collector take them. */
	thread->static_data = NULL;
	DomainRefStack *refs = (DomainRefStack *) thread->domain_refs;
	if (refs) {
		// The pointer is cleared under the spin lock and the memory freed after it, so code that
		// takes the same lock meets either the whole stack or NULL.
		while (__sync_val_compare_and_swap (&thread->domain_refs_lock, 0, 1) != 0)
			;
		thread->domain_refs = NULL;
		__atomic_store_n (&thread->domain_refs_lock, 0, __ATOMIC_RELEASE);
		orvaeg_g_free (refs->refs);
		orvaeg_g_free (refs);
	}
	if (orva_thread_cleanup_fn)
		orva_thread_cleanup_fn (thread);
}

/* Exposed for the native tests, which check that a second clean-up only does the rest. */
extern "C" void
orva_thread_cleanup_record (OrvaInternalThread *thread)
{
	thread_cleanup (thread);
}

/* ---- starting threads ---- */

/* Calls the start delegate through its method and target, so that a single-cast delegate needs
 * no invoke wrapper; chains go through the delegate's own Invoke. */
static void
invoke_start_delegate (OrvaObject *delegate, gpointer start_arg)
{
	OrvaMulticastDelegate *del = (OrvaMulticastDelegate *) delegate;
	OrvaMethod *method = del->delegate.method;
	void *params [2];
	// A delegate with a predecessor is a chain, and calling its method directly would run only one
	// link.
	if (!method || del->prev) {
		params [0] = start_arg;
		orva_runtime_delegate_invoke (delegate, params, NULL);
		return;
	}
	OrvaMethodSignature *sig = orva_method_signature (method);
	OrvaObject *target = del->delegate.target;
	int n = 0;
	if (!sig->hasthis && target)
		params [n++] = target; /* a static method closed over its first argument */
	// For a static method closed over its first argument, param_count includes the target. With
	// one parameter, n is already 1 and start_arg is dropped; with two, params is {target,
	// start_arg}. A method without parameters gets neither, so two entries are enough.
	if (sig->param_count > n)
		params [n++] = start_arg;
	orva_runtime_invoke (method, sig->hasthis ? target : NULL, params, NULL);
}

/* On the new thread itself, with the name managed code gave it before the start. */
static void
report_thread_start (OrvaInternalThread *internal)
{
	orva_profiler_thread_start ((uintptr_t) internal->tid);
	if (!(orva_profiler_events & ORVA_PROFILE_THREADS) || !(internal->flags & ORVA_THREAD_FLAG_NAME_SET))
		return;
	// The lock keeps the name buffer from being replaced and freed during the conversion.
	orva_thread_lock (internal);
	char *utf8 = internal->name ? orvaeg_g_utf16_to_utf8 (internal->name, internal->name_len, NULL, NULL, NULL) : NULL;
	orva_thread_unlock (internal);
	if (utf8)
		orva_profiler_thread_name ((uintptr_t) internal->tid, utf8);
	orvaeg_g_free (utf8);
}

// Outermost frame of a started thread. It sets up the record, domain and thread statics, lets the
// creator go on, runs the start function or delegate, then cleans up. The creator made the thread
// suspended and filled in the record's tid and handle before resuming it, so both can be read from
// the start.
static void *
start_wrapper (void *data)
{
	ThreadStartInfo *start_info = (ThreadStartInfo *) data;
	volatile int stack_mark = 0;

	orva_gc_set_stack_end ((void *) &stack_mark);
	OrvaInternalThread *internal = start_info->obj->internal_thread;
	OrvaDomain *domain = start_info->obj->obj.vtable->domain;
	OrvaObject *start_delegate = start_info->delegate;

	OrvaThreadInfo *info = orva_thread_info_current ();
	orvaeg_assert (info);
	internal->thread_info = info;
	guint64 tid = internal->tid;
	orva_thread_set_current_record (internal);

	// The reference is pushed before the domain is entered, so an unload looking for threads to
	// abort already finds this one by it.
	orva_thread_push_appdomain_ref (domain);
	if (!orva_domain_set (domain, FALSE)) {
		/* The domain is being unloaded: run nothing, and leave the table at once. */
		orva_thread_pop_appdomain_ref ();
		orvaeg_g_free (start_info);
		thread_cleanup (internal);
		orva_thread_set_current_record (NULL);
		return NULL;
	}

	// Copied to the stack because start_info is freed before they are used.
	gpointer start_func = start_info->func;
	gpointer start_arg = start_info->start_arg;

	// Comes before the "current_thread" slots are filled, since those slots are thread statics
	// themselves.
	thread_adjust_static_data (internal);
	init_root_domain_thread (internal, start_info->obj);
	/* The Thread object the creator made belongs to this domain's slot too. */
	if (domain != orva_get_root_domain ())
		set_current_thread_for_domain (domain, internal, start_info->obj);

	orva_thread_new_init ((intptr_t) tid, (gpointer) &stack_mark, start_func);
	internal->stack_ptr = (gpointer) &stack_mark;
	if (internal->apartment_state == 2)
		internal->apartment_state = 1;

	// The creator may still hold the record's lock here, as orva_thread_start_managed keeps it
	// while create_thread waits. Work that needs that lock, such as report_thread_start, has to
	// come after this release or both threads would wait for each other.
	if (internal->start_semaphore)
		ReleaseSemaphore (internal->start_semaphore, 1, NULL);

	// The table kept start_arg and the Thread object reachable during the start; by now the stack
	// holds the one and the "current_thread" slot the other.
	EnterCriticalSection (&threads_mutex);
	if (thread_start_args)
		orva_g_hash_table_remove (thread_start_args, start_info->obj);
	LeaveCriticalSection (&threads_mutex);

	/* The context the creator captured becomes this thread's own. */
	if (start_info->obj->start_execution_context)
		orva_thread_set_execution_context (start_info->obj->start_execution_context);
	// The Thread object would otherwise keep the captured context alive for as long as it lives
	// itself.
	start_info->obj->start_execution_context = NULL;
	orvaeg_g_free (start_info);

	report_thread_start (internal);
	if (start_func) {
		((void (*) (gpointer)) start_func) (start_arg);
	} else {
		orvaeg_assert (start_delegate != NULL);
		invoke_start_delegate (start_delegate, start_arg);
	}

	// Clean-up needs the tid as its table key and the current record to recognise its own thread,
	// so both are reset only afterwards.
	thread_cleanup (internal);
	internal->tid = 0;
	orva_thread_set_current_record (NULL);
	return NULL;
}

// Returns TRUE once the new thread has signalled that it is set up, not when it has finished. With
// throw_on_failure, a failure to create the OS thread raises an exception;
// orva_thread_start_managed passes FALSE because it holds the record's lock and must release it
// first.
static gboolean
create_thread (OrvaThread *thread, OrvaInternalThread *internal, ThreadStartInfo *start_info,
        gboolean threadpool_thread, guint32 stack_size, gboolean throw_on_failure)
{
	orva_threads_join_threads ();

	EnterCriticalSection (&threads_mutex);
	// An early refusal. Shutdown can still begin after the mutex is released, which is why
	// handle_store tests again when it enters the thread in the table.
	if (orva_threads_is_shutting_down ()) {
		orvaeg_g_free (start_info);
		LeaveCriticalSection (&threads_mutex);
		return FALSE;
	}
	if (!thread_start_args)
		thread_start_args = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_KEY_VALUE_GC);
	orva_g_hash_table_insert (thread_start_args, thread, start_info->start_arg);
	if (!threads_starting_up)
		threads_starting_up = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_KEY_VALUE_GC);
	orva_g_hash_table_insert (threads_starting_up, thread, thread);
	LeaveCriticalSection (&threads_mutex);

	// The count starts at 0, so the wait at the end blocks until start_wrapper releases it.
	internal->start_semaphore = CreateSemaphore (NULL, 0, 0x7fffffff, NULL);
	if (!internal->start_semaphore) {
		EnterCriticalSection (&threads_mutex);
		orva_g_hash_table_remove (threads_starting_up, thread);
		orva_g_hash_table_remove (thread_start_args, thread);
		LeaveCriticalSection (&threads_mutex);
		orvaeg_warning ("%s: CreateSemaphore error 0x%x", "create_thread", GetLastError ());
		orvaeg_g_free (start_info);
		return FALSE;
	}

	// An explicit size wins, then the one stored in the record, then the default: 0 with a stored
	// 262144 gives 262144.
	if (stack_size == 0)
		stack_size = internal->stack_size ? (guint32) internal->stack_size : default_stacksize;

	OrvaNativeThreadId tid;
	// Created suspended so that the tid, the handle and the table entry are in place before
	// start_wrapper runs; it reads the tid from the record.
	WapiHandle handle = orva_threads_create_thread (start_wrapper, start_info, stack_size,
	        ORVA_THREAD_CREATE_FLAGS_SUSPENDED, &tid);
	if (!handle) {
		EnterCriticalSection (&threads_mutex);
		orva_g_hash_table_remove (threads_starting_up, thread);
		orva_g_hash_table_remove (thread_start_args, thread);
		LeaveCriticalSection (&threads_mutex);
		CloseHandle (internal->start_semaphore);
		internal->start_semaphore = NULL;
		orvaeg_g_free (start_info);
		if (throw_on_failure)
			orva_raise_exception (orva_get_exception_execution_engine ("Couldn't create thread"));
		orvaeg_warning ("%s: CreateThread error 0x%x", "create_thread", GetLastError ());
		return FALSE;
	}

	internal->handle = handle;
	internal->tid = (guint64) (gsize) tid;
	internal->threadpool_thread = threadpool_thread;
	if (threadpool_thread)
		orva_thread_set_state (internal, ThreadState_Background);

	if (!handle_store (thread, FALSE)) {
		/* Shutdown began: the suspended OS thread is never resumed. */
		EnterCriticalSection (&threads_mutex);
		if (thread_start_args)
			orva_g_hash_table_remove (thread_start_args, thread);
		LeaveCriticalSection (&threads_mutex);
		return FALSE;
	}

	orva_thread_info_resume (tid);

	if (internal->start_semaphore) {
		// An interrupted wait is simply repeated: closing the semaphore early would take it away
		// from a thread that has yet to release it.
		while (WaitForSingleObjectEx (internal->start_semaphore, INFINITE, FALSE) == WAIT_IO_COMPLETION)
			;
		CloseHandle (internal->start_semaphore);
		internal->start_semaphore = NULL;
	}
	return TRUE;
}

// Starts native code on a new managed thread. func must not be NULL, since no delegate is stored
// and start_wrapper would fail its assertion. Returns NULL when shutdown has begun, and raises an
// exception when the OS thread cannot be created.
extern "C" OrvaInternalThread *
orva_thread_create_internal (OrvaDomain *domain, gpointer func, gpointer arg, gboolean threadpool_thread,
        guint32 stack_size)
{
	OrvaThread *thread = (OrvaThread *) new_mature (domain, orva_defaults.thread_class);
	OrvaInternalThread *internal = create_internal_thread ();
	orva_gc_wbarrier_set_field (&thread->obj, &thread->internal_thread, &internal->obj);

	ThreadStartInfo *start_info = (ThreadStartInfo *) orvaeg_malloc0 (sizeof (ThreadStartInfo));
	start_info->func = func;
	start_info->obj = thread;
	start_info->start_arg = arg;

	if (!create_thread (thread, internal, start_info, threadpool_thread, stack_size, TRUE))
		return NULL;
	check_internal_thread_layout (internal);
	return internal;
}

extern "C" void
orva_thread_create (OrvaDomain *domain, gpointer func, gpointer arg)
{
	orva_thread_create_internal (domain, func, arg, FALSE, 0);
}

/* Thread.Start: the caller checked nothing; the record's lock orders concurrent starts. */
extern "C" gpointer
orva_thread_start_managed (OrvaThread *thread, OrvaObject *start_delegate)
{
	OrvaInternalThread *internal = thread->internal_thread;
	// Held until the start is decided, so of two concurrent calls the second sees Unstarted
	// already cleared and raises.
	orva_thread_lock (internal);
	if (!(internal->state & ThreadState_Unstarted)) {
		orva_thread_unlock (internal);
		orva_raise_exception (orva_get_exception_thread_state ("Thread has already been started."));
	}
	// Aborted before it was started: nothing is run, and the non-NULL result is the Thread object,
	// not a handle.
	if (internal->state & ThreadState_Aborted) {
		orva_thread_unlock (internal);
		return thread;
	}
	ThreadStartInfo *start_info = (ThreadStartInfo *) orvaeg_malloc0 (sizeof (ThreadStartInfo));
	start_info->obj = thread;
	start_info->delegate = start_delegate;
	start_info->start_arg = thread->start_arg;
	orvaeg_assert (thread->obj.vtable->domain == orva_domain_get ());
	/* create_thread takes threads_mutex while this record's lock is held; the shutdown walk
	 * never takes a record's lock under threads_mutex, so the two orders cannot meet. */
	if (!create_thread (thread, internal, start_info, FALSE, 0, FALSE)) {
		// Unstarted stays set, so a failed start can be tried again.
		orva_thread_unlock (internal);
		return NULL;
	}
	// The new thread may be running already, but its clean-up sets Stopped under this same lock,
	// so neither change to the state is lost.
	internal->state &= ~ThreadState_Unstarted;
	orva_thread_unlock (internal);
	return internal->handle;
}

/* A record for a Thread made by managed code: Unstarted until Start. */
extern "C" OrvaInternalThread *
orva_thread_construct_internal (OrvaThread *thread)
{
	// Concurrent callers may each make a record, but only the first exchange stores one. The
	// others drop theirs, with the managed id it used up, and return the stored one.
	OrvaInternalThread *internal = create_internal_thread ();
	internal->state = ThreadState_Unstarted;
	gpointer expected = NULL;
	/* The collector does not move objects, so the exchange needs no barrier. */
	__atomic_compare_exchange_n ((gpointer *) &thread->internal_thread, &expected, (gpointer) internal, FALSE,
	        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
	return thread->internal_thread;
}

/* ---- detaching ---- */

extern "C" void
orva_thread_detach_internal (OrvaInternalThread *thread)
{
	if (!thread) {
		orvaeg_critical ("%s:%d: assertion '%s' failed", __FILE__, __LINE__, "thread != NULL");
		return;
	}
	// Must run while the record is still current, or clean-up would not treat the thread as the
	// caller's own. The two calls below act on the calling thread whatever record was passed, so a
	// thread should detach only itself.
	thread_cleanup (thread);
	orva_thread_set_current_record (NULL);
	orva_domain_unset ();
}

extern "C" void
orva_thread_detach (OrvaThread *thread)
{
	// NULL is accepted silently here, while orva_thread_detach_internal logs it as a failed
	// assertion.
	if (!thread)
		return;
	orva_thread_detach_internal (thread->internal_thread);
}


extern "C" void
orva_thread_cleanup (void)
{
	// Marks the calling thread's handle as exited with the process exit code, stored unsigned: -1
	// becomes 0xffffffff. A thread without a registry entry or handle is skipped.
	OrvaThreadInfo *info = orva_thread_info_current ();
	if (info && info->handle)
		wapi_thread_handle_set_exited (info->handle, (guint32) orva_environment_exitcode_get ());
}
