/*
 * tmp-d-core-stubs.cpp: stand-ins for the suspension, per-thread and id code of the agent, so that
 * the rest links and runs before that code is merged. Removed by the merge that brings it.
 */
#include <pthread.h>

#include "mini/debugger/debugger-agent-internals.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"

// Counts the suspensions in force. suspend_vm and resume_vm change it under tmp_suspend_mutex, and
// suspend_current blocks while it is above 0, so two suspends need two resumes before a waiting
// thread goes on.
int suspend_count;
static pthread_mutex_t tmp_suspend_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t tmp_suspend_cond = PTHREAD_COND_INITIALIZER;

void
suspend_init (void)
{}

void
suspend_vm (void)
{
	pthread_mutex_lock (&tmp_suspend_mutex);
	suspend_count++;
	pthread_mutex_unlock (&tmp_suspend_mutex);
}

void
resume_vm (void)
{
	pthread_mutex_lock (&tmp_suspend_mutex);
	// A resume without a matching suspend leaves the count at 0 instead of making it negative, so
	// the next suspend still blocks.
	if (suspend_count > 0)
		suspend_count--;
	// Wakes every waiter; after a step from 2 to 1 each one sees a count above 0 and waits again.
	pthread_cond_broadcast (&tmp_suspend_cond);
	pthread_mutex_unlock (&tmp_suspend_mutex);
}

void
suspend_current (void)
{
	pthread_mutex_lock (&tmp_suspend_mutex);
	while (suspend_count > 0)
		pthread_cond_wait (&tmp_suspend_cond, &tmp_suspend_mutex);
	pthread_mutex_unlock (&tmp_suspend_mutex);
}

void
wait_for_suspend (void)
{}

void
save_thread_context (OrvaContext *)
{}

void
add_all_threads (OrvaAgentBuffer *buf)
{
	buffer_add_int (buf, 0);
}

void
clear_suspended_objs (void)
{}

void
ids_init (void)
{}

static OrvaegHashTable *domain_infos;

OrvaAgentDomainInfo *
get_agent_domain_info (OrvaDomain *domain)
{
	if (!domain_infos)
		domain_infos = orvaeg_g_hash_table_new (NULL, NULL);
	OrvaAgentDomainInfo *info = (OrvaAgentDomainInfo *) orvaeg_g_hash_table_lookup (domain_infos, domain);
	if (!info) {
		// One record per domain, made at the first request; later calls return the same pointer,
		// so what callers store in its tables persists.
		info = (OrvaAgentDomainInfo *) orvaeg_malloc0 (sizeof (OrvaAgentDomainInfo));
		info->loaded_classes = orva_g_hash_table_new (NULL, NULL);
		info->source_files = orvaeg_g_hash_table_new (NULL, NULL);
		// The two file-to-class tables compare their keys by text, so equal names in different
		// buffers meet.
		info->source_file_to_class = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		info->source_file_to_class_ignorecase = orvaeg_g_hash_table_new (orvaeg_g_str_hash, orvaeg_g_str_equal);
		orvaeg_g_hash_table_insert (domain_infos, domain, info);
	}
	return info;
}

void
foreach_domain (void (*func) (OrvaDomain *domain, gpointer user_data), gpointer user_data)
{
	orva_domain_foreach (func, user_data);
}

static int tmp_id_for (gpointer val)
{
	// Any non-null pointer becomes id 1 and null becomes 0, so the ids written here tell only null
	// from non-null.
	return val ? 1 : 0;
}

void
buffer_add_objid (OrvaAgentBuffer *buf, OrvaObject *o)
{
	buffer_add_id (buf, tmp_id_for (o));
}

void
buffer_add_typeid (OrvaAgentBuffer *buf, OrvaDomain *, OrvaClass *klass)
{
	buffer_add_id (buf, tmp_id_for (klass));
}

void
buffer_add_methodid (OrvaAgentBuffer *buf, OrvaDomain *, OrvaMethod *method)
{
	buffer_add_id (buf, tmp_id_for (method));
}

void
buffer_add_assemblyid (OrvaAgentBuffer *buf, OrvaDomain *, gpointer assembly)
{
	buffer_add_id (buf, tmp_id_for (assembly));
}

void
buffer_add_domainid (OrvaAgentBuffer *buf, OrvaDomain *domain)
{
	buffer_add_id (buf, tmp_id_for (domain));
}

gpointer
decode_ptr_id (guint8 *buf, guint8 **endbuf, guint8 *limit, OrvaIdKind, OrvaDomain **domain, ErrorCode *err)
{
	int id = decode_id (buf, endbuf, limit, err);
	*domain = NULL;
	// Id 0 decodes to NULL without an error. Any other id is refused, because an id from
	// tmp_id_for cannot be turned back into a pointer. An error from decode_id is left as it is.
	if (id != 0 && *err == ERR_OK)
		*err = ERR_BAD_ARGUMENT;
	return NULL;
}

void
thread_startup (gpointer, gsize)
{}

void
thread_end (gpointer, gsize)
{}

void
appdomain_load (gpointer, OrvaDomain *, int)
{}

void
appdomain_start_unload (gpointer, OrvaDomain *)
{}

void
appdomain_unload (gpointer, OrvaDomain *)
{}
