/*
 * domain-unload.cpp: unloading a domain. A thread of its own aborts the domain's threads, drops
 * its thread-pool jobs and finalizes its objects; the object model then lets the domain go
 * (runtime/appdomain.cpp).
 */
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/thread-requests.h"
#include "metadata/threads/threadpool.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"

/* Services of the thread layer and the thread pool that other parts of the runtime build; until
 * they are linked a domain has no threads to abort and no jobs to drop. */
#pragma weak orva_threads_abort_appdomain_threads
#pragma weak orva_thread_pool_remove_domain_jobs
#pragma weak orva_threads_clear_cached_culture
#pragma weak orva_thread_interruption_requested
/* Weak as well: the runtime-start tests double the attach of the start and link no unloading. */
#pragma weak orva_thread_attach_full
#pragma weak orva_thread_detach

namespace {
// Shared by the thread that asks for an unload and the thread that performs it. Each holds one
// reference, so either may finish first and the last to let go frees the record.
struct UnloadData {
	// Set once failure_reason has its final value; the requester stops waiting when it sees it.
	volatile gboolean done;
	OrvaDomain *domain;
	// Null means success. Otherwise a heap string, freed by the requester after reporting it or by
	// the last unref.
	char *failure_reason;
	gint32 refcount;
};
} // namespace

static void
unload_data_unref (UnloadData *data)
{
	gint32 count;
	do {
		// The swap is retried until no other thread has changed the count in between. count keeps
		// the value from before the decrement: going from 2 to 1 frees nothing, going from 1 to 0
		// frees the record.
		count = __atomic_load_n (&data->refcount, __ATOMIC_ACQUIRE);
		orvaeg_assert (count >= 1 && count <= 2);
	} while (!__sync_bool_compare_and_swap (&data->refcount, count, count - 1));
	if (count == 1) {
		orvaeg_g_free (data->failure_reason);
		orvaeg_g_free (data);
	}
}

// Attaches to the root domain, since the domain being unloaded cannot host this thread. The steps
// form an else-if chain, so the first failure skips the later ones and leaves its text in
// failure_reason.
static void *
unload_thread_main (void *arg)
{
	UnloadData *data = (UnloadData *) arg;
	OrvaDomain *domain = data->domain;
	OrvaDomain *root = orva_get_root_domain ();
	OrvaThread *thread = orva_thread_attach_full ? orva_thread_attach_full (root, TRUE) : NULL;

	// A weak service that is not linked has a null address and counts as having succeeded.
	if (orva_threads_abort_appdomain_threads && !orva_threads_abort_appdomain_threads (domain, -1))
		data->failure_reason = orvaeg_g_strdup_printf ("Aborting of threads in domain %s timed out.", domain->friendly_name);
	else if (orva_thread_pool_remove_domain_jobs && !orva_thread_pool_remove_domain_jobs (domain, -1))
		data->failure_reason = orvaeg_g_strdup_printf ("Cleanup of threadpool jobs of domain %s timed out.", domain->friendly_name);
	else if (!orva_domain_finalize (domain, (guint32) -1))
		data->failure_reason = orvaeg_g_strdup_printf ("Finalization of domain %s timed out.", domain->friendly_name);
	if (data->failure_reason) {
		// Must precede the unref, after which the record may already be freed.
		data->done = TRUE;
		unload_data_unref (data);
		if (thread)
			orva_thread_detach (thread);
		return (void *) 1;
	}
	// Reached only when all three steps succeeded; a failed unload leaves the vtables in place,
	// because the domain goes back into use.
	orva_domain_forget_vtables (domain);
	if (orva_threads_clear_cached_culture)
		orva_threads_clear_cached_culture (domain);
	orva_domain_release_unloaded (domain);

	data->done = TRUE;
	unload_data_unref (data);
	if (thread)
		orva_thread_detach (thread);
	return NULL;
}

static OrvaObject *
cannot_unload (const char *msg)
{
	return &orva_get_exception_cannot_unload_appdomain (msg)->object;
}

extern "C" void
orva_domain_try_unload (OrvaDomain *domain, OrvaObject **exc)
{
	*exc = NULL;
	// The swap admits one caller: of two racing threads, one gets CREATED back and goes on, the
	// other gets UNLOADING_START and reports an exception.
	guint32 prev = __sync_val_compare_and_swap (&domain->state, ORVA_APPDOMAIN_CREATED, ORVA_APPDOMAIN_UNLOADING_START);
	if (prev != ORVA_APPDOMAIN_CREATED) {
		switch (prev) {
		case ORVA_APPDOMAIN_UNLOADING_START:
		case ORVA_APPDOMAIN_UNLOADING:
			*exc = cannot_unload ("Appdomain is already being unloaded.");
			return;
		case ORVA_APPDOMAIN_UNLOADED:
			*exc = cannot_unload ("Appdomain is already unloaded.");
			return;
		default:
			orvaeg_warning ("Invalid appdomain state %d", (int) prev);
			orvaeg_assert_not_reached ();
		}
	}

	OrvaDomain *caller = orva_domain_get ();
	orva_domain_set (domain, FALSE);
	static OrvaMethod *method;
	if (!method) {
		method = orva_class_get_method_from_name (orva_defaults.appdomain_class, "DoDomainUnload", -1);
		orvaeg_assert (method);
	}
	// DoDomainUnload runs inside the domain itself. An exception from it cancels the unload, and
	// the state returns to CREATED so that a later attempt is possible.
	orva_runtime_invoke (method, domain->domain, NULL, exc);
	if (*exc) {
		__atomic_store_n (&domain->state, ORVA_APPDOMAIN_CREATED, __ATOMIC_RELEASE);
		// The caller's own domain may have been unloaded during the call; the thread must not be
		// switched back into it then.
		if (__atomic_load_n (&caller->state, __ATOMIC_ACQUIRE) != ORVA_APPDOMAIN_UNLOADED)
			orva_domain_set (caller, FALSE);
		return;
	}
	orva_domain_set (caller, FALSE);

	UnloadData *data = (UnloadData *) orvaeg_malloc0 (sizeof (UnloadData));
	data->domain = domain;
	// Both references exist before the thread does, so neither side can free the record under the
	// other.
	data->refcount = 2;
	__atomic_store_n (&domain->state, ORVA_APPDOMAIN_UNLOADING, __ATOMIC_RELEASE);

	OrvaNativeThreadId tid;
	WapiHandle handle = orva_threads_create_thread (unload_thread_main, data, 0, ORVA_THREAD_CREATE_FLAGS_SUSPENDED, &tid);
	if (!handle) {
		/* Nothing happened yet: the domain stays usable and the caller learns why. */
		__atomic_store_n (&domain->state, ORVA_APPDOMAIN_CREATED, __ATOMIC_RELEASE);
		// Freed directly, as no thread ever took over the second reference.
		orvaeg_g_free (data);
		*exc = cannot_unload ("The thread that unloads the domain could not be created.");
		return;
	}
	orva_thread_info_resume (tid);

	/* Waited for alertably, so that this thread can itself be interrupted meanwhile. */
	while (!data->done && WaitForSingleObjectEx (handle, INFINITE, TRUE) == WAIT_IO_COMPLETION) {
		OrvaThread *self = orva_thread_current ();
		// Other interruptions of the wait just resume it. The requester gives up only if it still
		// refers to the domain and has been asked to stop.
		if (self && orva_thread_has_appdomain_ref (self, domain) && orva_thread_interruption_requested &&
		        orva_thread_interruption_requested ()) {
			CloseHandle (handle);
			// The unloading thread carries on and frees the record with its own reference.
			unload_data_unref (data);
			return;
		}
	}
	CloseHandle (handle);
	if (data->failure_reason) {
		__atomic_store_n (&domain->state, ORVA_APPDOMAIN_CREATED, __ATOMIC_RELEASE);
		orvaeg_warning ("%s", data->failure_reason);
		*exc = cannot_unload (data->failure_reason);
		orvaeg_g_free (data->failure_reason);
		// Cleared so that the last unref does not free the text again.
		data->failure_reason = NULL;
	}
	unload_data_unref (data);
}

extern "C" void
orva_domain_unload (OrvaDomain *domain)
{
	OrvaObject *exc = NULL;
	orva_domain_try_unload (domain, &exc);
	if (exc)
		orva_raise_exception ((OrvaException *) exc);
}
