// The thread registry.
#include "thread-registry.h"

#include "thread-checks.h"

// Keeps one record for each thread that attaches, in a list keyed by native thread id that other
// threads search under hazard pointers. Attaching builds the record, publishes it through a
// pthread key and a thread-local mirror, then lists it; detaching, or the key's destructor at
// thread exit, undoes this. orva_threads_init has to run first, since attach and detach do nothing
// until its flag is set. The suspend lock guards list changes here and is also held while a thread
// is being suspended. The rest reads or sets record fields, or forwards to the native back end.
static OrvaThreadInfoCallbacks threads_callbacks;
static OrvaThreadInfoRuntimeCallbacks runtime_callbacks;
static OrvaThreadsCodeLookup code_lookup;
static size_t thread_info_size;
static pthread_key_t thread_info_key;
static OrvaSemaphore global_suspend_semaphore;
static OrvaLinkedListSet thread_list;
static volatile gboolean orva_threads_inited;
static gboolean disable_new_interrupt;

// The calling thread's small id plus one, so that an empty slot reads as -1. A thread-local
// variable rather than a key: it must stay readable while key destructors run at thread exit.
static __thread gint32 small_id_slot __attribute__ ((tls_model ("initial-exec")));
// Mirror of the record key for the suspend signal handler, which may not call into the key API.
__thread OrvaThreadInfo *orva_thread_info_tls_current __attribute__ ((tls_model ("initial-exec")));

static void
small_id_slot_set (int id)
{
	small_id_slot = id + 1;
}

// Key and mirror change together. A NULL key value also keeps the pthread destructor from running
// at thread exit.
static void
record_slot_set (OrvaThreadInfo *info)
{
	pthread_setspecific (thread_info_key, info);
	orva_thread_info_tls_current = info;
}

static inline void
clear_hazards (OrvaThreadHazard *hp)
{
	for (int i = 0; i < HAZARD_POINTER_COUNT; i++)
		orva_hazard_pointer_clear (hp, i);
}

// Reached through the hazard queue for a listed record, or directly when registration was refused
// and the record was never listed.
static void
free_thread_info (gpointer mem)
{
	OrvaThreadInfo *info = (OrvaThreadInfo *) mem;
	orva_sem_destroy (&info->suspend_semaphore);
	orva_sem_destroy (&info->resume_semaphore);
	orva_sem_destroy (&info->finish_resume_semaphore);
	orva_sem_destroy (&info->signal_ack);
	orva_threads_platform_free (info);
	orvaeg_g_free (info);
}

// Runs on the record's own thread, either from detach or as the key destructor, when pthread has
// already reset the key to NULL.
static void
unregister_thread (void *arg)
{
	OrvaThreadInfo *info = (OrvaThreadInfo *) arg;
	orvaeg_assert (info);
	// Copied out because the record may already be freed when the id is given back at the end.
	int small_id = info->small_id;

	orva_threads_core_unregister (info);

	// Thread exit may already have cleared the slot; the hazard pointers need it below.
	small_id_slot_set (small_id);

	// Only the low four bits change, so 0x11 becomes 0x12. Suspension refuses a state with a bit
	// of 0xe set, which covers both shutting down (2) and dead (3).
	info->thread_state = (info->thread_state & ~RUN_STATE_MASK) | STATE_SHUTTING_DOWN;
	if (threads_callbacks.thread_detach)
		threads_callbacks.thread_detach (info);

	// Waits for a suspension attempt in progress to end, and keeps a new one from starting until
	// the record is off the list.
	orva_thread_info_suspend_lock ();
	if (threads_callbacks.thread_unregister)
		threads_callbacks.thread_unregister (info);

	orvaeg_assert (orva_native_thread_id_equals (orva_thread_info_get_tid (info), orva_native_thread_id_get ()));

	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	gboolean result = orva_lls_remove (&thread_list, hp, &info->node);
	clear_hazards (hp);
	orvaeg_assert (result);

	info->thread_state = (info->thread_state & ~RUN_STATE_MASK) | STATE_DEAD;
	orva_thread_info_suspend_unlock ();

	// The suspend handler reads this mirror and returns at once on NULL, so it has to be cleared
	// before the record can be freed.
	orva_thread_info_tls_current = NULL;
	// Another thread may still hold a hazard pointer to the record from a lookup, so the memory
	// cannot simply be released here.
	orva_thread_hazardous_free_or_queue (info, free_thread_info, TRUE, FALSE);
	orva_thread_small_id_free (small_id);
	// A detached thread must not keep writing into a hazard record that another thread may own.
	small_id_slot = 0;
}

extern "C" void
orva_threads_init (OrvaThreadInfoCallbacks *callbacks, size_t info_size)
{
	threads_callbacks = *callbacks;
	// A larger size leaves zeroed room behind the base record; a smaller one, such as 0, is raised
	// to the size of OrvaThreadInfo.
	thread_info_size = info_size < sizeof (OrvaThreadInfo) ? sizeof (OrvaThreadInfo) : info_size;

	gboolean res = pthread_key_create (&thread_info_key, unregister_thread) == 0;
	orvaeg_assert (res);

	orva_sem_init (&global_suspend_semaphore, 1);
	orva_lls_init (&thread_list, NULL);
	orva_thread_smr_init ();
	orva_threads_init_platform ();

	// Pairs with the acquire loads in attach and detach: a thread that sees TRUE also sees the
	// callbacks, key and list set up above.
	__atomic_store_n (&orva_threads_inited, TRUE, __ATOMIC_RELEASE);
}

extern "C" void
orva_threads_runtime_init (OrvaThreadInfoRuntimeCallbacks *callbacks)
{
	runtime_callbacks = *callbacks;
}

extern "C" void
orva_threads_install_code_lookup (OrvaThreadsCodeLookup lookup)
{
	// Release order lets a thread that reads the pointer through the getter also see what the
	// installer wrote beforehand.
	__atomic_store_n (&code_lookup, lookup, __ATOMIC_RELEASE);
}

extern "C" OrvaThreadsCodeLookup
orva_threads_get_code_lookup (void)
{
	return __atomic_load_n (&code_lookup, __ATOMIC_ACQUIRE);
}

extern "C" OrvaThreadInfoCallbacks *
orva_threads_get_callbacks (void)
{
	return &threads_callbacks;
}

extern "C" OrvaThreadInfoRuntimeCallbacks *
orva_threads_get_runtime_callbacks (void)
{
	return &runtime_callbacks;
}

// Returns the existing record on a repeated attach, after the thread_attach callback, and NULL
// before initialisation or when thread_register refuses.
extern "C" OrvaThreadInfo *
orva_thread_info_attach (void *baseptr)
{
	if (!__atomic_load_n (&orva_threads_inited, __ATOMIC_ACQUIRE))
		return NULL;

	OrvaThreadInfo *info = (OrvaThreadInfo *) pthread_getspecific (thread_info_key);
	if (info) {
		if (threads_callbacks.thread_attach)
			threads_callbacks.thread_attach (info);
		return info;
	}

	info = (OrvaThreadInfo *) orvaeg_malloc0 (thread_info_size);
	int small_id = orva_thread_small_id_alloc ();
	small_id_slot_set (small_id);
	info->node.key = (uintptr_t) orva_native_thread_id_get ();
	info->small_id = small_id;
	// Starts at 1 because it serves as the record's lock; the three below start at 0, so a wait on
	// them blocks until a post.
	orva_sem_init (&info->suspend_semaphore, 1);
	orva_sem_init (&info->resume_semaphore, 0);
	orva_sem_init (&info->finish_resume_semaphore, 0);
	orva_sem_init (&info->signal_ack, 0);
	// Set before the callback, so that thread_register can already reach the record through
	// orva_thread_info_current.
	record_slot_set (info);

	if (threads_callbacks.thread_register && !threads_callbacks.thread_register (info, baseptr)) {
		orvaeg_warning ("thread registation failed\n");
		// Must precede the free, or the key destructor would later run on released memory.
		record_slot_set (NULL);
		free_thread_info (info);
		return NULL;
	}

	orva_threads_platform_register (info);
	info->thread_state = STATE_RUNNING;

	orva_thread_info_suspend_lock ();
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	gboolean result = orva_lls_insert (&thread_list, hp, &info->node);
	clear_hazards (hp);
	orva_thread_info_suspend_unlock ();
	orvaeg_assert (result);

	return info;
}

extern "C" void
orva_thread_info_detach (void)
{
	if (!__atomic_load_n (&orva_threads_inited, __ATOMIC_ACQUIRE))
		return;
	OrvaThreadInfo *info = (OrvaThreadInfo *) pthread_getspecific (thread_info_key);
	if (info) {
		unregister_thread (info);
		// Keeps the destructor from unregistering the same record again at exit, and lets a later
		// attach build a new one.
		pthread_setspecific (thread_info_key, NULL);
	}
}

extern "C" int
orva_thread_info_register_small_id (void)
{
	int small_id = orva_thread_small_id_alloc ();
	small_id_slot_set (small_id);
	return small_id;
}

// An untouched slot holds 0 and gives -1; id 0 is stored as 1 and gives 0.
extern "C" int
orva_thread_info_get_small_id (void)
{
	return small_id_slot - 1;
}

// A found record stays protected by hazard pointer 1, which the caller must clear when done with
// it; on a miss nothing stays set. The cast works because node is the record's first member.
extern "C" OrvaThreadInfo *
orva_thread_info_lookup (OrvaNativeThreadId id)
{
	OrvaThreadHazard *hp = orva_hazard_pointer_get ();
	if (!orva_lls_find (&thread_list, hp, (uintptr_t) id)) {
		clear_hazards (hp);
		return NULL;
	}
	orva_hazard_pointer_clear (hp, 0);
	orva_hazard_pointer_clear (hp, 2);
	return (OrvaThreadInfo *) hp->hazard_pointers [1];
}

extern "C" OrvaThreadInfo *
orva_thread_info_current (void)
{
	OrvaThreadInfo *info = (OrvaThreadInfo *) pthread_getspecific (thread_info_key);
	if (info)
		return info;
	// During thread exit the key is already cleared while the record is still listed.
	info = orva_thread_info_lookup (orva_native_thread_id_get ());
	orvaeg_assert (info);
	// Our own record cannot go away under us.
	orva_hazard_pointer_clear (orva_hazard_pointer_get (), 1);
	return info;
}

extern "C" OrvaLinkedListSet *
orva_thread_info_list_head (void)
{
	return &thread_list;
}

extern "C" OrvaNativeThreadId
orva_thread_info_get_tid (OrvaThreadInfo *info)
{
	return (OrvaNativeThreadId) info->node.key;
}

// Drops the suspend bits: a suspended running thread, 0x11, gives 1.
extern "C" gint32
orva_thread_info_run_state (OrvaThreadInfo *info)
{
	return info->thread_state & RUN_STATE_MASK;
}

// The key indexes the record's nine values directly, so it must lie between 0 and 8.
extern "C" gpointer
orva_thread_info_tls_get (OrvaThreadInfo *info, int key)
{
	return info->tls [key];
}

extern "C" void
orva_thread_info_tls_set (OrvaThreadInfo *info, int key, gpointer value)
{
	info->tls [key] = value;
}

extern "C" void
orva_thread_info_set_is_async_context (gboolean async_context)
{
	OrvaThreadInfo *info = orva_thread_info_current ();
	info->async_context = async_context;
}

// Reads the key alone, so a thread without a record gets FALSE, whereas the setter asserts that
// one exists.
extern "C" gboolean
orva_thread_info_is_async_context (void)
{
	OrvaThreadInfo *info = (OrvaThreadInfo *) pthread_getspecific (thread_info_key);
	return info ? info->async_context : FALSE;
}

// One flag for the whole process, not per thread.
extern "C" void
orva_thread_info_disable_new_interrupt (gboolean disable)
{
	disable_new_interrupt = disable;
}

extern "C" gboolean
orva_thread_info_new_interrupt_enabled (void)
{
	return !disable_new_interrupt;
}

extern "C" void
orva_thread_info_abort_socket_syscall_for_close (OrvaNativeThreadId tid)
{
	// Blocked socket calls are broken by the interruption signal itself; nothing to do here.
	(void) tid;
}

// Not recursive: a holder that locks again blocks forever, as the count is 1.
extern "C" void
orva_thread_info_suspend_lock (void)
{
	while (orva_sem_wait (&global_suspend_semaphore, FALSE) != 0)
		;
}

extern "C" void
orva_thread_info_suspend_unlock (void)
{
	orva_sem_post (&global_suspend_semaphore);
}

extern "C" WapiHandle
orva_threads_create_thread (void *(*start) (void *), gpointer arg, guint32 stack_size, guint32 creation_flags,
        OrvaNativeThreadId *out_tid)
{
	return orva_threads_core_create_thread (start, arg, stack_size, creation_flags, out_tid);
}

extern "C" void
orva_thread_info_get_stack_bounds (guint8 **staddr, size_t *stsize)
{
	orva_threads_core_get_stack_bounds (staddr, stsize);
}

extern "C" gboolean
orva_thread_info_yield (void)
{
	return orva_threads_core_yield ();
}

extern "C" void
orva_thread_info_exit (void)
{
	orva_threads_core_exit (0);
}

extern "C" WapiHandle
orva_thread_info_open_handle (void)
{
	return orva_threads_core_open_handle ();
}

extern "C" WapiHandle
orva_threads_open_thread_handle (WapiHandle handle, OrvaNativeThreadId tid)
{
	return orva_threads_core_open_thread_handle (handle, tid);
}

extern "C" void
orva_thread_info_set_name (OrvaNativeThreadId tid, const char *name)
{
	orva_threads_core_set_name (tid, name);
}
