/*
 * type-init.cpp: running each vtable's type initialiser exactly once.
 *
 * The initialising thread holds the lock of a TypeInitializationLock while the class
 * constructor runs; other threads wait by taking that lock. A thread that would wait on a chain
 * of waits leading back to itself goes on without waiting instead (it sees the class before its
 * initialiser finished), so initialisers that touch each other from two threads never deadlock.
 * Generated code tests ORVA_VTABLE_INITIALIZED without a lock: it is set after a full barrier.
 */
#include "metadata/runtime/vtable.h"

#include <atomic>
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include "io-layer/wapi.h"
#include "metadata/types/method-header.h"
#include "metadata/types/type-info.h"
#include "metadata/types/type-records-internal.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/image.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/appdomain.h"

typedef struct {
	gsize initializing_tid;
	int waiting_count;
	gboolean done;
	WapiCriticalSection initialization_section;
} TypeInitializationLock;

static WapiCriticalSection type_initialization_section;
/* vtable -> TypeInitializationLock of every initialiser running or waited for */
static OrvaegHashTable *type_initialization_hash;
/* thread id -> the TypeInitializationLock it waits on */
static OrvaegHashTable *blocked_thread_hash;
static std::once_flag type_initialization_once;

static void
type_initialization_create (void)
{
	InitializeCriticalSection (&type_initialization_section);
	type_initialization_hash = orvaeg_g_hash_table_new (NULL, NULL);
	blocked_thread_hash = orvaeg_g_hash_table_new (NULL, NULL);
	/* ldstr_section is initialised statically with the interning code. */
}

/* The runtime start makes the tables; anything that runs before it (embedders, tests) still
 * finds them. */
static inline void
ensure_type_initialization (void)
{
	std::call_once (type_initialization_once, type_initialization_create);
}

extern "C" void
orva_type_initialization_init (void)
{
	ensure_type_initialization ();
}

extern "C" void
orva_type_initialization_cleanup (void)
{
	DeleteCriticalSection (&ldstr_section);
	if (blocked_thread_hash) {
		orvaeg_g_hash_table_destroy (blocked_thread_hash);
		blocked_thread_hash = NULL;
	}
}

/* ---- raising ---- */

extern "C" void
orva_raise_exception (OrvaException *ex)
{
	OrvaRuntimeExceptionHandlingCallbacks *cbs = orva_get_eh_callbacks ();
	if (!cbs->raise_exception) {
		/* Nothing can catch it before exception dispatch is installed: it ends the process as an
		 * unhandled exception does, saying what it was. */
		OrvaClass *klass = ex->object.vtable->klass;
		char *msg = ex->message ? orva_string_to_utf8 (ex->message) : NULL;
		fprintf (stderr, "%s%s%s raised with no exception handling installed%s%s\n", klass->name_space,
		        *klass->name_space ? "." : "", klass->name, msg ? ": " : "", msg ? msg : "");
		exit (1);
	}
	cbs->raise_exception (ex);
	/* The hook never returns. */
	abort ();
}

/* ---- flags ---- */

static inline gboolean
vtable_flag (OrvaVTable *vt, guint8 mask)
{
	return (__atomic_load_n (&vt->flags, __ATOMIC_ACQUIRE) & mask) != 0;
}

static inline void
vtable_set_flag (OrvaVTable *vt, guint8 mask)
{
	std::atomic_thread_fence (std::memory_order_seq_cst);
	__atomic_fetch_or (&vt->flags, mask, __ATOMIC_SEQ_CST);
}

/* ---- the stored exception ---- */

static char *
type_name_of (OrvaClass *klass)
{
	if (klass->name_space && *klass->name_space)
		return orvaeg_g_strdup_printf ("%s.%s", klass->name_space, klass->name);
	return orvaeg_strdup (klass->name);
}

static OrvaException *
get_type_init_exception_for_vtable (OrvaVTable *vtable)
{
	OrvaDomain *domain = vtable->domain;
	OrvaClass *klass = vtable->klass;
	if (!vtable_flag (vtable, ORVA_VTABLE_INIT_FAILED)) {
		char *full = orva_type_get_full_name (klass);
		orvaeg_error ("Trying to get the init exception for a non-failed vtable of class %s", full);
	}
	OrvaException *ex = NULL;
	orva_domain_lock (domain);
	if (domain->type_init_exceptions)
		ex = (OrvaException *) orva_g_hash_table_lookup (domain->type_init_exceptions, klass);
	orva_domain_unlock (domain);
	if (!ex) {
		char *name = type_name_of (klass);
		ex = orva_get_exception_type_initialization (name, NULL);
		orvaeg_g_free (name);
	}
	return ex;
}

static OrvaException *
init_failure (OrvaVTable *vtable, gboolean raise_exception)
{
	OrvaException *ex = get_type_init_exception_for_vtable (vtable);
	if (raise_exception)
		orva_raise_exception (ex);
	return ex;
}

static void
store_type_init_exception (OrvaVTable *vtable, OrvaObject *inner)
{
	OrvaClass *klass = vtable->klass;
	char *name = type_name_of (klass);
	OrvaException *ex = orva_get_exception_type_initialization (name, (OrvaException *) inner);
	orvaeg_g_free (name);
	OrvaDomain *domain = vtable->domain;
	orva_domain_lock (domain);
	if (!domain->type_init_exceptions)
		domain->type_init_exceptions = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
	orva_g_hash_table_insert (domain->type_init_exceptions, klass, ex);
	orva_domain_unlock (domain);
}

static gboolean
is_type_initialization_exception_class (OrvaClass *klass)
{
	return klass->image == orva_defaults.corlib && strcmp (klass->name_space, "System") == 0 &&
	        strcmp (klass->name, "TypeInitializationException") == 0;
}

/* ---- the protocol ---- */

/* The image's module constructor runs before any class of the image is initialised. */
static OrvaException *
run_module_initializer (OrvaVTable *vtable, gboolean raise_exception, gboolean *stop)
{
	OrvaImage *image = vtable->klass->image;
	*stop = FALSE;
	if (!image || image->checked_module_cctor)
		return NULL;
	orva_image_check_for_module_cctor (image);
	if (!image->has_module_cctor)
		return NULL;
	OrvaClass *module_klass = orva_class_get (image, ORVA_TOKEN_TYPE_DEF | 1);
	if (!module_klass || module_klass == vtable->klass)
		return NULL;
	OrvaVTable *module_vt = orva_class_vtable_full (vtable->domain, module_klass, raise_exception);
	if (!module_vt) {
		*stop = TRUE;
		return NULL;
	}
	return orva_runtime_class_init_full (module_vt, raise_exception);
}

extern "C" OrvaException *
orva_runtime_class_init_full (OrvaVTable *vtable, gboolean raise_exception)
{
	if (vtable_flag (vtable, ORVA_VTABLE_INITIALIZED))
		return NULL;
	ensure_type_initialization ();
	OrvaClass *klass = vtable->klass;

	gboolean stop;
	OrvaException *module_ex = run_module_initializer (vtable, raise_exception, &stop);
	if (stop || module_ex)
		return module_ex;

	OrvaMethod *method = orva_class_get_cctor (klass);
	if (!method) {
		vtable_set_flag (vtable, ORVA_VTABLE_INITIALIZED);
		return NULL;
	}

	gsize tid = GetCurrentThreadId ();
	TypeInitializationLock *lock;
	gboolean do_initialization = FALSE;
	OrvaDomain *last_domain = NULL;

	EnterCriticalSection (&type_initialization_section);
	if (vtable_flag (vtable, ORVA_VTABLE_INITIALIZED)) {
		LeaveCriticalSection (&type_initialization_section);
		return NULL;
	}
	if (vtable_flag (vtable, ORVA_VTABLE_INIT_FAILED)) {
		LeaveCriticalSection (&type_initialization_section);
		return init_failure (vtable, raise_exception);
	}
	lock = (TypeInitializationLock *) orvaeg_g_hash_table_lookup (type_initialization_hash, vtable);
	if (!lock) {
		OrvaDomain *domain = orva_domain_get ();
		if (domain != vtable->domain) {
			last_domain = domain;
			if (!orva_domain_set (vtable->domain, FALSE)) {
				vtable_set_flag (vtable, ORVA_VTABLE_INITIALIZED);
				LeaveCriticalSection (&type_initialization_section);
				OrvaException *ex = orva_get_exception_appdomain_unloaded ();
				if (raise_exception)
					orva_raise_exception (ex);
				return ex;
			}
		}
		lock = (TypeInitializationLock *) orvaeg_malloc0 (sizeof (TypeInitializationLock));
		InitializeCriticalSection (&lock->initialization_section);
		lock->initializing_tid = tid;
		lock->waiting_count = 1;
		lock->done = FALSE;
		/* Taken while the section is held: no other thread can see the lock free. */
		EnterCriticalSection (&lock->initialization_section);
		orvaeg_g_hash_table_insert (type_initialization_hash, vtable, lock);
		do_initialization = TRUE;
	} else {
		if (lock->initializing_tid == tid || lock->done) {
			/* Recursive initialisation, or one that has just finished. A finished one may have
			 * failed after the test above: the flag is read again. */
			gboolean now_failed = lock->done && vtable_flag (vtable, ORVA_VTABLE_INIT_FAILED);
			LeaveCriticalSection (&type_initialization_section);
			return now_failed ? init_failure (vtable, raise_exception) : NULL;
		}
		/* Waiting would close a cycle when the chain of waits from the initialiser leads back
		 * here. */
		gsize blocked = lock->initializing_tid;
		for (;;) {
			TypeInitializationLock *pending = (TypeInitializationLock *) orvaeg_g_hash_table_lookup (
			        blocked_thread_hash, (gpointer) (gsize) (blocked));
			if (!pending || pending->done)
				break;
			if (pending->initializing_tid == tid) {
				LeaveCriticalSection (&type_initialization_section);
				return NULL;
			}
			blocked = pending->initializing_tid;
		}
		lock->waiting_count++;
		orvaeg_g_hash_table_insert (blocked_thread_hash, (gpointer) (gsize) (tid), lock);
	}
	LeaveCriticalSection (&type_initialization_section);

	if (do_initialization) {
		OrvaObject *exc = NULL;
		orva_runtime_invoke (method, NULL, NULL, &exc);
		if (exc && !is_type_initialization_exception_class (klass)) {
			/* The exception is stored before the flag, so whoever sees the flag finds it. */
			store_type_init_exception (vtable, exc);
			vtable_set_flag (vtable, ORVA_VTABLE_INIT_FAILED);
		}
		if (last_domain)
			orva_domain_set (last_domain, TRUE);
		__atomic_store_n (&lock->done, TRUE, __ATOMIC_RELEASE);
		LeaveCriticalSection (&lock->initialization_section);
	} else {
		/* Blocks until the initialiser has finished. */
		EnterCriticalSection (&lock->initialization_section);
		LeaveCriticalSection (&lock->initialization_section);
	}

	EnterCriticalSection (&type_initialization_section);
	if (lock->initializing_tid != tid)
		orvaeg_g_hash_table_remove (blocked_thread_hash, (gpointer) (gsize) (tid));
	if (--lock->waiting_count == 0) {
		DeleteCriticalSection (&lock->initialization_section);
		orvaeg_g_hash_table_remove (type_initialization_hash, vtable);
		orvaeg_g_free (lock);
	}
	std::atomic_thread_fence (std::memory_order_seq_cst);
	gboolean init_failed = vtable_flag (vtable, ORVA_VTABLE_INIT_FAILED);
	if (!init_failed)
		vtable_set_flag (vtable, ORVA_VTABLE_INITIALIZED);
	LeaveCriticalSection (&type_initialization_section);

	if (init_failed)
		return init_failure (vtable, raise_exception);
	return NULL;
}

extern "C" void
orva_runtime_class_init (OrvaVTable *vtable)
{
	orva_runtime_class_init_full (vtable, TRUE);
}

/* ---- a thread ends ---- */

static gboolean
release_lock_of_thread (gpointer key, gpointer value, gpointer user_data)
{
	OrvaVTable *vtable = (OrvaVTable *) key;
	TypeInitializationLock *lock = (TypeInitializationLock *) value;
	gsize tid = *(gsize *) user_data;
	if (lock->initializing_tid != tid || lock->done)
		return FALSE;
	lock->done = TRUE;
	vtable_set_flag (vtable, ORVA_VTABLE_INIT_FAILED);
	LeaveCriticalSection (&lock->initialization_section);
	if (--lock->waiting_count > 0)
		return FALSE;
	DeleteCriticalSection (&lock->initialization_section);
	orvaeg_g_free (lock);
	return TRUE;
}

extern "C" void
orva_release_type_locks (OrvaInternalThread *thread)
{
	ensure_type_initialization ();
	gsize tid = (gsize) thread->tid;
	EnterCriticalSection (&type_initialization_section);
	orvaeg_g_hash_table_foreach_remove (type_initialization_hash, release_lock_of_thread, &tid);
	LeaveCriticalSection (&type_initialization_section);
}
