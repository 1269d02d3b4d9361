/*
 * thread-domain-abort.cpp: before a domain is unloaded, the threads that run in it are aborted
 * and waited for in rounds, and the cultures they cached from it are dropped.
 */
#include <string.h>

#include "metadata/gc/gc-services.h"
#include "thread-requests.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "io-layer/wapi.h"
#include "utils/orva-proclib.h"

#define DOMAIN_BATCH 64
/* Each round waits this long for the aborted threads before it looks again. */
#define ROUND_WAIT_MS 100

typedef struct {
	WapiHandle handles [DOMAIN_BATCH];
	OrvaInternalThread *records [DOMAIN_BATCH];
	guint32 num;
	OrvaDomain *domain;
} DomainThreadBatch;

static void
collect_appdomain_thread (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	DomainThreadBatch *batch = (DomainThreadBatch *) user;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	/* The unloading thread itself is left alone: an abort of its own would end the unload. */
	if (batch->num >= DOMAIN_BATCH || thread == orva_thread_internal_current () ||
	        !orva_thread_internal_has_appdomain_ref (thread, batch->domain))
		return;
	WapiHandle handle = orva_threads_open_thread_handle (thread->handle, (OrvaNativeThreadId) (gsize) thread->tid);
	if (!handle)
		return;
	batch->handles [batch->num] = handle;
	batch->records [batch->num] = thread;
	batch->num++;
}

static void
wait_for_batch (DomainThreadBatch *batch)
{
	guint32 ret = WaitForMultipleObjectsEx (batch->num, batch->handles, TRUE, ROUND_WAIT_MS, TRUE);
	if (ret == WAIT_FAILED)
		return;
	for (guint32 i = 0; i < batch->num; i++)
		CloseHandle (batch->handles [i]);
	if (ret >= batch->num)
		return;
	for (guint32 i = 0; i < batch->num; i++)
		orva_thread_join ((gpointer) (gsize) batch->records [i]->tid);
}

extern "C" gboolean
orva_threads_abort_appdomain_threads (OrvaDomain *domain, int timeout)
{
	gint64 start = orva_msec_ticks ();
	gint64 remaining = timeout;
	DomainThreadBatch batch;
	do {
		memset (&batch, 0, sizeof (batch));
		batch.domain = domain;
		EnterCriticalSection (&threads_mutex);
		if (threads)
			orva_g_hash_table_foreach (threads, collect_appdomain_thread, &batch);
		LeaveCriticalSection (&threads_mutex);
		if (batch.num > 0) {
			for (guint32 i = 0; i < batch.num; i++)
				orva_thread_request_abort (batch.records [i], NULL);
			wait_for_batch (&batch);
		}
		gint64 now = orva_msec_ticks ();
		remaining -= now - start;
		start = now;
		if (timeout != -1 && remaining < 0)
			return FALSE;
	} while (batch.num > 0);
	return TRUE;
}

static void
clear_cached_culture (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	OrvaDomain *domain = (OrvaDomain *) user;
	OrvaInternalThread *thread = (OrvaInternalThread *) value;
	if (!thread->cached_cultures)
		return;
	OrvaObject **cultures = (OrvaObject **) orva_array_addr_with_size (thread->cached_cultures, sizeof (gpointer), 0);
	for (int i = 0; i < 8; i++) {
		if (cultures [i] && cultures [i]->vtable->domain == domain)
			cultures [i] = NULL;
	}
}

extern "C" void
orva_threads_clear_cached_culture (OrvaDomain *domain)
{
	EnterCriticalSection (&threads_mutex);
	if (threads)
		orva_g_hash_table_foreach (threads, clear_cached_culture, domain);
	LeaveCriticalSection (&threads_mutex);
}

static void
terminate_thread (gpointer key, gpointer value, gpointer user)
{
	(void) key;
	(void) value;
	(void) user;
}

/* Walks the threads without touching them: the process ends them. */
extern "C" void
orva_thread_abort_all_other_threads (void)
{
	EnterCriticalSection (&threads_mutex);
	if (threads)
		orva_g_hash_table_foreach (threads, terminate_thread, NULL);
	LeaveCriticalSection (&threads_mutex);
}
