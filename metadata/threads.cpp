/*
 * threads.cpp: the thread table, its lock and the special-static allocation cursors. The
 * managed thread layer grows around them; until then the collector start sets them up.
 */
#include <string.h>

#include "gc-services.h"

#if __has_include("corlib-layouts.h")
#include "corlib-layouts.h"
static_assert (ORVA_LAYOUT_System_Threading_InternalThread_static_data == 56,
               "static_data of the thread record follows the class library");
static_assert (ORVA_LAYOUT_System_Runtime_Remoting_Contexts_Context_static_data == 16,
               "static_data of the context follows the class library");
#endif

/* Offsets of the chunk-array word in System.Threading.InternalThread and in
 * System.Runtime.Remoting.Contexts.Context. */
#define INTERNAL_THREAD_STATIC_DATA_OFFSET 56
#define CONTEXT_STATIC_DATA_OFFSET 16

OrvaGHashTable *threads;
WapiCriticalSection threads_mutex;
WapiCriticalSection contexts_mutex;
StaticDataInfo thread_static_info;
StaticDataInfo context_static_info;

extern "C" void
orva_threads_tables_init (void)
{
	InitializeCriticalSection (&threads_mutex);
	InitializeCriticalSection (&contexts_mutex);
	memset (&thread_static_info, 0, sizeof (thread_static_info));
	memset (&context_static_info, 0, sizeof (context_static_info));
	orva_gc_register_root ((char *) &threads, sizeof (threads), NULL);
	threads = orva_g_hash_table_new_type (NULL, NULL, ORVA_HASH_VALUE_GC);
}

extern "C" void
orva_threads_add_joinable_thread (gpointer tid)
{
	/* Exited threads are joined once the finalizer thread exists. */
	(void) tid;
}

extern "C" gpointer *
orva_internal_thread_static_data_addr (OrvaInternalThread *thread)
{
	return (gpointer *) ((char *) thread + INTERNAL_THREAD_STATIC_DATA_OFFSET);
}

extern "C" gpointer *
orva_context_static_data_addr (OrvaAppContext *context)
{
	return (gpointer *) ((char *) context + CONTEXT_STATIC_DATA_OFFSET);
}
