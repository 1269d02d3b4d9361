/*
 * threads.cpp: the table of live threads, its lock and the special-static allocation cursors;
 * joining exited native threads; the per-thread stack of domain references.
 */
#include <pthread.h>
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-internals.h"

#if __has_include("corlib-layouts.h")
#include "corlib-layouts.h"
// Keeps the process-wide thread tables and two separate mechanisms built around them. Exited
// threads' ids go into a mutex-guarded set; whoever removes an id, the general drain or a join on
// that id, performs the join after releasing the mutex. Each thread record also carries a
// NULL-terminated stack of domains, which its own thread pushes and pops and which can be searched
// through any record, all under a per-record spin lock. orva_threads_tables_init must run first,
// because it creates the mutexes.
static_assert (ORVA_LAYOUT_System_Threading_InternalThread_static_data == 56,
        "static_data of the thread record follows the class library");
// The literals 56 and 16 are repeated in the defines below, which these asserts do not mention, so
// change them together.
static_assert (ORVA_LAYOUT_System_Runtime_Remoting_Contexts_Context_static_data == 16,
        "static_data of the context follows the class library");
static_assert (ORVA_LAYOUT_System_Threading_Thread_internal_thread == offsetof (OrvaThread, internal_thread),
        "internal_thread of Thread");
static_assert (ORVA_LAYOUT_System_Threading_Thread_start_arg == offsetof (OrvaThread, start_arg),
        "start_arg of Thread");
static_assert (ORVA_LAYOUT_System_Threading_Thread_start_execution_context ==
                offsetof (OrvaThread, start_execution_context),
        "start_execution_context of Thread");
static_assert (ORVA_LAYOUT_System_Threading_Thread_start_delegate == offsetof (OrvaThread, start_delegate),
        "start_delegate of Thread");
#endif
// Stands outside the #if, so it is checked even without the layout header. A 4-byte field added
// earlier would move unused2 to 176 and stop the build.
static_assert (offsetof (OrvaInternalThread, unused2) == 172, "the thread record's last field");

/* Offsets of the chunk-array word in System.Threading.InternalThread and in
 * System.Runtime.Remoting.Contexts.Context. */
#define INTERNAL_THREAD_STATIC_DATA_OFFSET 56
#define CONTEXT_STATIC_DATA_OFFSET 16

OrvaGHashTable *threads;
WapiCriticalSection threads_mutex;
WapiCriticalSection contexts_mutex;
StaticDataInfo thread_static_info;
StaticDataInfo context_static_info;

OrvaGHashTable *threads_starting_up;
OrvaGHashTable *thread_start_args;

static WapiCriticalSection joinable_threads_mutex;
static OrvaegHashTable *joinable_threads;
// Changed only under joinable_threads_mutex but read without it, so a caller with nothing to join
// takes no lock.
static volatile gint32 joinable_thread_count;

/* ---- locks and tables ---- */

static gboolean tables_ready;

/* Run by the collector start and by the thread layer's start, whichever comes first. The
 * cursors are not reset: classes with thread-static fields may already have offsets. */
extern "C" void
orva_threads_tables_init (void)
{
	// A second run would reinitialise locks that may be held. The flag itself is unguarded, so the
	// first call must finish before other threads can get here.
	if (tables_ready)
		return;
	tables_ready = TRUE;
	InitializeCriticalSection (&threads_mutex);
	InitializeCriticalSection (&contexts_mutex);
	InitializeCriticalSection (&joinable_threads_mutex);
	// Registers the address of the variable, not a table, so the pointer may still be NULL now and
	// be filled in later.
	orva_gc_register_root ((char *) &threads, sizeof (threads), NULL);
	orva_gc_register_root ((char *) &threads_starting_up, sizeof (threads_starting_up), NULL);
	orva_gc_register_root ((char *) &thread_start_args, sizeof (thread_start_args), NULL);
	if (!threads)
		threads = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
}

/* ---- joining exited native threads ---- */

extern "C" void
orva_threads_add_joinable_thread (gpointer tid)
{
	EnterCriticalSection (&joinable_threads_mutex);
	if (!joinable_threads)
		joinable_threads = orvaeg_g_hash_table_new (NULL, NULL);
	orvaeg_g_hash_table_insert (joinable_threads, tid, tid);
	__atomic_add_fetch (&joinable_thread_count, 1, __ATOMIC_SEQ_CST);
	LeaveCriticalSection (&joinable_threads_mutex);
	// Comes after the unlock, so a thread woken by this can find the id and take the mutex at
	// once.
	orva_gc_finalize_notify ();
}

// Returning TRUE ends the search at the first entry, whose key is handed back through user_data.
static gboolean
take_any (gpointer key, gpointer value, gpointer user_data)
{
	(void) value;
	*(gpointer *) user_data = key;
	return TRUE;
}

extern "C" void
orva_threads_join_threads (void)
{
	// An id added just after this check is left for a later call.
	if (!__atomic_load_n (&joinable_thread_count, __ATOMIC_ACQUIRE))
		return;
	for (;;) {
		gpointer tid = NULL;
		gboolean found = FALSE;
		EnterCriticalSection (&joinable_threads_mutex);
		if (joinable_threads && orvaeg_g_hash_table_size (joinable_threads)) {
			// Finding and removing under one lock keeps two callers from joining the same entry.
			orvaeg_g_hash_table_find (joinable_threads, take_any, &tid);
			orvaeg_g_hash_table_remove (joinable_threads, tid);
			__atomic_sub_fetch (&joinable_thread_count, 1, __ATOMIC_SEQ_CST);
			found = TRUE;
		}
		LeaveCriticalSection (&joinable_threads_mutex);
		if (!found)
			break;
		// A thread cannot join itself. The mutex is already released because a join may block
		// until the target exits, and others must still be able to register ids.
		if ((pthread_t) (gsize) tid != pthread_self ())
			orva_gc_pthread_join ((pthread_t) (gsize) tid, NULL);
	}
}

extern "C" void
orva_thread_join (gpointer tid)
{
	gboolean found = FALSE;
	EnterCriticalSection (&joinable_threads_mutex);
	// An id that is absent may already have been taken by another joiner, and joining a thread
	// twice is undefined.
	if (joinable_threads && orvaeg_g_hash_table_lookup_extended (joinable_threads, tid, NULL, NULL)) {
		orvaeg_g_hash_table_remove (joinable_threads, tid);
		__atomic_sub_fetch (&joinable_thread_count, 1, __ATOMIC_SEQ_CST);
		found = TRUE;
	}
	LeaveCriticalSection (&joinable_threads_mutex);
	if (found)
		orva_gc_pthread_join ((pthread_t) (gsize) tid, NULL);
}

extern "C" gint32
orva_threads_joinable_count (void)
{
	return __atomic_load_n (&joinable_thread_count, __ATOMIC_ACQUIRE);
}

/* ---- domain references ---- */

static void
domain_refs_lock (OrvaInternalThread *thread)
{
	// Not recursive: taking it again on the same thread would spin forever.
	while (__sync_val_compare_and_swap (&thread->domain_refs_lock, 0, 1) != 0)
		;
}

static void
domain_refs_unlock (OrvaInternalThread *thread)
{
	__atomic_store_n (&thread->domain_refs_lock, 0, __ATOMIC_RELEASE);
}

extern "C" void
orva_thread_push_appdomain_ref (OrvaDomain *domain)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread)
		return;
	domain_refs_lock (thread);
	DomainRefStack *refs = (DomainRefStack *) thread->domain_refs;
	if (!refs) {
		refs = (DomainRefStack *) orvaeg_malloc0 (sizeof (DomainRefStack));
		refs->capacity = 16;
		// The extra slot stays NULL as the end mark for searches: 16 references use 17 slots.
		refs->refs = (OrvaDomain **) orvaeg_malloc0 (sizeof (OrvaDomain *) * (refs->capacity + 1));
		thread->domain_refs = refs;
	}
	// At 16 entries the array grows to 32 plus the end mark. The new block is zeroed, so the slots
	// after the copied ones are already NULL.
	if (refs->count == refs->capacity) {
		gint32 capacity = refs->capacity * 2;
		OrvaDomain **grown = (OrvaDomain **) orvaeg_malloc0 (sizeof (OrvaDomain *) * (capacity + 1));
		memcpy (grown, refs->refs, sizeof (OrvaDomain *) * refs->count);
		orvaeg_g_free (refs->refs);
		refs->refs = grown;
		refs->capacity = capacity;
	}
	// Duplicates get their own entries, so a domain stays referenced until each push is popped.
	// The domain must not be NULL, which would end a search early.
	refs->refs [refs->count++] = domain;
	domain_refs_unlock (thread);
}

extern "C" void
orva_thread_pop_appdomain_ref (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (!thread)
		return;
	domain_refs_lock (thread);
	DomainRefStack *refs = (DomainRefStack *) thread->domain_refs;
	// Clearing the slot restores the end mark: with three entries, count becomes 2 and refs [2]
	// becomes NULL. An empty stack is left alone.
	if (refs && refs->count > 0)
		refs->refs [--refs->count] = NULL;
	domain_refs_unlock (thread);
}

extern "C" gboolean
orva_thread_internal_has_appdomain_ref (OrvaInternalThread *thread, OrvaDomain *domain)
{
	gboolean found = FALSE;
	domain_refs_lock (thread);
	DomainRefStack *refs = (DomainRefStack *) thread->domain_refs;
	if (refs) {
		// Stops at the first NULL rather than at count. The answer may be out of date once the
		// lock is released.
		for (OrvaDomain **p = refs->refs; *p; p++) {
			if (*p == domain) {
				found = TRUE;
				break;
			}
		}
	}
	domain_refs_unlock (thread);
	return found;
}

extern "C" gboolean
orva_thread_has_appdomain_ref (OrvaThread *thread, OrvaDomain *domain)
{
	return orva_thread_internal_has_appdomain_ref (thread->internal_thread, domain);
}

extern "C" gpointer *
orva_internal_thread_static_data_addr (OrvaInternalThread *thread)
{
	// Yields the address of the slot, so callers can replace the chunk array as well as read it.
	// The char cast makes the offset count bytes.
	return (gpointer *) ((char *) thread + INTERNAL_THREAD_STATIC_DATA_OFFSET);
}

extern "C" gpointer *
orva_context_static_data_addr (OrvaAppContext *context)
{
	return (gpointer *) ((char *) context + CONTEXT_STATIC_DATA_OFFSET);
}
