/* The debug-information registry: per domain, the line entries (IL offset against native
 * offset) of each compiled method. No symbol files are read, so a frame's source location is
 * never known; its IL offset is, once the registry is started. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "metadata/orva-debug.h"

namespace {

int debug_format;
gboolean initialized;
pthread_mutex_t debug_mutex = PTHREAD_MUTEX_INITIALIZER;
OrvaegHashTable *data_table_hash;   /* domain -> (method -> OrvaDebugMethodJitInfo) */

OrvaDebugMethodJitInfo *
copy_jit_info (const OrvaDebugMethodJitInfo *jit)
{
	OrvaDebugMethodJitInfo *res = (OrvaDebugMethodJitInfo *) orvaeg_malloc0 (sizeof (OrvaDebugMethodJitInfo));
	*res = *jit;
	res->line_numbers = NULL;
	if (jit->num_line_numbers) {
		gsize bytes = sizeof (OrvaDebugLineEntry) * jit->num_line_numbers;
		res->line_numbers = (OrvaDebugLineEntry *) orvaeg_malloc (bytes);
		memcpy (res->line_numbers, jit->line_numbers, bytes);
	}
	return res;
}

void
free_jit_info_value (gpointer value)
{
	orva_debug_free_method_jit_info ((OrvaDebugMethodJitInfo *) value);
}

void
free_data_table (gpointer value)
{
	orvaeg_g_hash_table_destroy ((OrvaegHashTable *) value);
}

OrvaegHashTable *
lookup_data_table (OrvaDomain *domain)
{
	OrvaegHashTable *table = (OrvaegHashTable *) orvaeg_g_hash_table_lookup (data_table_hash, domain);
	if (!table)
		orvaeg_error ("lookup_data_table () failed for %p\n", (void *) domain);
	return table;
}

} // namespace

extern "C" void
orva_debug_init (int format)
{
	orvaeg_assert (!initialized);
	if (format == 2)
		orvaeg_error ("The kdx debugger is no longer supported.");
	initialized = TRUE;
	debug_format = format;
	pthread_mutex_lock (&debug_mutex);
	data_table_hash = orvaeg_g_hash_table_new_full (NULL, NULL, NULL, free_data_table);
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" gboolean
orva_debug_enabled (void)
{
	return debug_format != 0;
}

extern "C" void
orva_debug_domain_create (OrvaDomain *domain)
{
	if (!initialized)
		return;
	pthread_mutex_lock (&debug_mutex);
	orvaeg_g_hash_table_insert (data_table_hash, domain,
				    orvaeg_g_hash_table_new_full (NULL, NULL, NULL, free_jit_info_value));
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" void
orva_debug_domain_unload (OrvaDomain *domain)
{
	if (!initialized)
		return;
	pthread_mutex_lock (&debug_mutex);
	if (!orvaeg_g_hash_table_remove (data_table_hash, domain))
		orvaeg_warning ("%s:%d: unloading unknown domain %p / %d", __FILE__, __LINE__, (void *) domain,
				domain->domain_id);
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" void
orva_debug_add_method (OrvaMethod *method, OrvaDebugMethodJitInfo *jit, OrvaDomain *domain)
{
	if (!initialized)
		return;
	pthread_mutex_lock (&debug_mutex);
	/* A method compiled again replaces its older record. */
	orvaeg_g_hash_table_insert (lookup_data_table (domain), method, copy_jit_info (jit));
	pthread_mutex_unlock (&debug_mutex);
}

extern "C" OrvaDebugMethodJitInfo *
orva_debug_find_method (OrvaMethod *method, OrvaDomain *domain)
{
	if (!debug_format)
		return NULL;
	pthread_mutex_lock (&debug_mutex);
	OrvaDebugMethodJitInfo *jit =
		(OrvaDebugMethodJitInfo *) orvaeg_g_hash_table_lookup (lookup_data_table (domain), method);
	OrvaDebugMethodJitInfo *res = jit ? copy_jit_info (jit) : NULL;
	pthread_mutex_unlock (&debug_mutex);
	return res;
}

extern "C" void
orva_debug_free_method_jit_info (OrvaDebugMethodJitInfo *jit)
{
	if (!jit)
		return;
	orvaeg_g_free (jit->line_numbers);
	orvaeg_g_free (jit);
}

extern "C" gint32
orva_debug_il_offset_from_address (OrvaMethod *method, OrvaDomain *domain, guint32 native_offset)
{
	OrvaDebugMethodJitInfo *jit = orva_debug_find_method (method, domain);
	if (!jit)
		return -1;
	/* The nearest entry at or below the offset, the later one of equals. Entries are in the order
	 * they were recorded, not by address: code placed after the epilogue (out-of-line blocks)
	 * comes before the epilogue's entry, which a scan for the last lower entry would return. */
	gint32 res = -1;
	guint32 best = 0;
	for (guint32 i = 0; i < jit->num_line_numbers; ++i) {
		OrvaDebugLineEntry *e = &jit->line_numbers [i];
		if (e->native_offset <= native_offset && (res < 0 || e->native_offset >= best)) {
			best = e->native_offset;
			res = (gint32) e->il_offset;
		}
	}
	orva_debug_free_method_jit_info (jit);
	return res;
}
