/* The process-wide loader lock and the per-thread loader error. */
#include "metadata/loader/loader.h"

#include <pthread.h>

#include "utils/critical-sections.h"
#include "utils/orva-counters.h"
#include "utils/orva-logger.h"

// Serialises loader work with one process-wide mutex and keeps at most one pending load error per
// thread. Setters build a record through new_error, fill it and publish it in a thread-specific
// slot; readers fetch it from there, and clearing frees it. An optional per-thread nesting count
// lets code check that it holds the lock. orva_loader_init must run before the lock is taken
// directly, while the error calls do nothing until then.
gint32 inflated_signatures_size;
gint32 memberref_sig_cache_size;
gint32 methods_size;
gint32 signatures_size;

// Both texts are used with the assembly name as sole argument, so each must keep exactly one %s.
const char *const assembly_load_text = "Could not load file or assembly '%s' or one of its dependencies.";
const char *const refonly_load_text =
        "Cannot resolve dependency to assembly '%s' because it has not been preloaded. When using the "
        "ReflectionOnly APIs, dependent assemblies must be pre-loaded or loaded on demand through the "
        "ReflectionOnlyAssemblyResolve event.";

namespace {

WapiCriticalSection loader_mutex;
// Guards the mutex and both thread keys: while it is 0, error lookups and the _if_inited calls
// leave them untouched.
guint8 loader_lock_inited;
gboolean loader_lock_track_ownership;
pthread_key_t loader_error_thread_id;
pthread_key_t loader_lock_nest_id;
bool loader_inited;


void
mutex_lock (pthread_mutex_t *m)
{
	int ret = pthread_mutex_lock (m);
	// pthread calls return the error code instead of setting errno; it is logged first because the
	// assertion doesn't show its value.
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_lock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

void
mutex_unlock (pthread_mutex_t *m)
{
	int ret = pthread_mutex_unlock (m);
	if (ret != 0) {
		orvaeg_warning ("Bad call to orva_mutex_unlock result %d", ret);
		orvaeg_assert (ret == 0);
	}
}

void
adjust_nesting (int delta)
{
	// The count is stored in the pointer itself, and an unset slot reads as 0. Two nested locks
	// give 0, 1, 2; two unlocks return it to 0, which is NULL again.
	intptr_t depth = (intptr_t) pthread_getspecific (loader_lock_nest_id);
	pthread_setspecific (loader_lock_nest_id, (void *) (depth + delta));
}

/* The pending record of this thread, or a new one when none is pending (first error wins). */
OrvaLoaderError *
new_error (OrvaExceptionKind kind)
{
	// NULL tells the setter to drop its error, either because one is already pending or because
	// the slot doesn't exist yet.
	if (!loader_lock_inited || orva_loader_get_last_error ())
		return NULL;
	// Zeroed, so strings a setter leaves out are NULL when the record is cleared. The record isn't
	// pending until set_loader_error publishes it.
	OrvaLoaderError *error = (OrvaLoaderError *) orvaeg_malloc0 (sizeof (OrvaLoaderError));
	error->exception_type = kind;
	return error;
}

void
set_loader_error (OrvaLoaderError *error)
{
	// Overwrites the slot without freeing the old record; callers must first have emptied it,
	// freed its record or taken it over.
	pthread_setspecific (loader_error_thread_id, error);
}

} // namespace

extern "C" void
orva_loader_init (void)
{
	// The flag is a plain variable, so finish the first call before other threads use the loader.
	if (loader_inited)
		return;
	InitializeCriticalSection (&loader_mutex);
	loader_lock_inited = 1;
	pthread_key_create (&loader_error_thread_id, NULL);
	pthread_key_create (&loader_lock_nest_id, NULL);
	// Counters are registered by address, so these variables need static storage, and their type
	// must match ORVA_COUNTER_INT.
	orva_counters_register ("Inflated signatures size", ORVA_COUNTER_GENERICS | ORVA_COUNTER_INT, &inflated_signatures_size);
	orva_counters_register ("Memberref signature cache size", ORVA_COUNTER_METADATA | ORVA_COUNTER_INT,
	        &memberref_sig_cache_size);
	orva_counters_register ("OrvaMethod size", ORVA_COUNTER_METADATA | ORVA_COUNTER_INT, &methods_size);
	orva_counters_register ("OrvaMethodSignature size", ORVA_COUNTER_METADATA | ORVA_COUNTER_INT, &signatures_size);
	loader_inited = true;
}

extern "C" void
orva_loader_cleanup (void)
{
	// Deleting a key doesn't free the values threads stored under it, so clear pending errors
	// beforehand.
	pthread_key_delete (loader_error_thread_id);
	pthread_key_delete (loader_lock_nest_id);
	DeleteCriticalSection (&loader_mutex);
	loader_lock_inited = 0;
}

extern "C" void
orva_loader_lock (void)
{
	mutex_lock (&loader_mutex.mutex);
	// Counted after the mutex is acquired, so a waiting thread doesn't yet appear as owner.
	if (loader_lock_track_ownership)
		adjust_nesting (1);
}

extern "C" void
orva_loader_unlock (void)
{
	mutex_unlock (&loader_mutex.mutex);
	if (loader_lock_track_ownership)
		adjust_nesting (-1);
}

extern "C" void
orva_loader_lock_if_inited (void)
{
	if (loader_lock_inited)
		orva_loader_lock ();
}

extern "C" void
orva_loader_unlock_if_inited (void)
{
	// The flag is tested afresh here, so initialisation or clean-up must not fall between a paired
	// lock and unlock.
	if (loader_lock_inited)
		orva_loader_unlock ();
}

extern "C" void
orva_loader_lock_track_ownership (gboolean track)
{
	// Switch only while no thread holds the lock. Turned on inside a locked region, the unlock
	// would take the count from 0 to -1, which reads as owned.
	loader_lock_track_ownership = track;
}

extern "C" gboolean
orva_loader_lock_is_owned_by_self (void)
{
	// Without tracking the count isn't maintained and the answer would mean nothing.
	orvaeg_assert (loader_lock_track_ownership);
	return pthread_getspecific (loader_lock_nest_id) != NULL;
}

extern "C" void
orva_loader_set_error_assembly_load (const char *assembly_name, gboolean ref_only)
{
	OrvaLoaderError *error = new_error (ORVA_EXCEPTION_FILE_NOT_FOUND);
	if (!error)
		return;
	// Copied, so the caller keeps its own string.
	error->assembly_name = orvaeg_strdup (assembly_name);
	error->ref_only = ref_only;
	orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_ASSEMBLY, ref_only ? refonly_load_text : assembly_load_text,
	        assembly_name);
	set_loader_error (error);
}

extern "C" void
orva_loader_set_error_type_load (const char *class_name, const char *assembly_name)
{
	OrvaLoaderError *error = new_error (ORVA_EXCEPTION_TYPE_LOAD);
	if (!error)
		return;
	error->class_name = orvaeg_strdup (class_name);
	error->assembly_name = orvaeg_strdup (assembly_name);
	orva_trace (ORVAEG_LOG_LEVEL_WARNING, ORVA_TRACE_TYPE, "The class %s could not be loaded, used in %s",
	        class_name, assembly_name);
	set_loader_error (error);
}

extern "C" void
orva_loader_set_error_method_load (const char *class_name, const char *member_name)
{
	OrvaLoaderError *error = new_error (ORVA_EXCEPTION_MISSING_METHOD);
	if (!error)
		return;
	error->class_name = orvaeg_strdup (class_name);
	error->member_name = orvaeg_strdup (member_name);
	set_loader_error (error);
}

extern "C" void
orva_loader_set_error_field_load (OrvaClass *klass, const char *member_name)
{
	OrvaLoaderError *error = new_error (ORVA_EXCEPTION_MISSING_FIELD);
	if (!error)
		return;
	// Borrowed, not copied: clearing the error doesn't free it, so the class must outlive the
	// record.
	error->klass = klass;
	error->member_name = orvaeg_strdup (member_name);
	set_loader_error (error);
}

extern "C" void
orva_loader_set_error_bad_image (char *msg)
{
	OrvaLoaderError *error = new_error (ORVA_EXCEPTION_BAD_IMAGE);
	if (!error) {
		/* Not taken over: the pending error wins, and the message would otherwise leak. */
		orvaeg_g_free (msg);
		return;
	}
	// Stored without copying and later released with orvaeg_g_free, so it must come from the
	// matching allocator.
	error->msg = msg;
	set_loader_error (error);
}

extern "C" OrvaLoaderError *
orva_loader_get_last_error (void)
{
	// Reading a key that was never created or is already deleted is undefined, hence the check
	// first.
	if (!loader_lock_inited)
		return NULL;
	return (OrvaLoaderError *) pthread_getspecific (loader_error_thread_id);
}

extern "C" OrvaLoaderError *
orva_loader_take_error (void)
{
	OrvaLoaderError *error = orva_loader_get_last_error ();
	// Empties the slot without freeing; the caller now owns the record and hands it back through
	// orva_loader_restore_error.
	if (error)
		set_loader_error (NULL);
	return error;
}

extern "C" void
orva_loader_restore_error (OrvaLoaderError *error)
{
	// When nothing was taken aside, an error set in the meantime stays pending.
	if (!error)
		return;
	// Frees any newer record before the slot is overwritten. The argument must not be the record
	// still pending, or it would be freed here and then stored.
	orva_loader_clear_error ();
	set_loader_error (error);
}

extern "C" void
orva_loader_clear_error (void)
{
	OrvaLoaderError *error = orva_loader_get_last_error ();
	if (!error)
		return;
	orvaeg_g_free (error->class_name);
	orvaeg_g_free (error->assembly_name);
	orvaeg_g_free ((char *) error->member_name); /* the loader keeps its own copy */
	orvaeg_g_free (error->msg);
	orvaeg_g_free (error);
	// Without this the slot would still point at freed memory, and new_error would treat it as a
	// pending error.
	set_loader_error (NULL);
}
