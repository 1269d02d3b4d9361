/* The internal calls of System.Threading.ThreadPool. They reach the pool weakly: the internal-call
 * table links this file into programs that double the thread layer, and a strong reference would
 * pull the pool and the real thread layer in over those doubles. The runtime start links the pool. */
#include "metadata/threads/threadpool.h"

#pragma weak orva_thread_pool_icall_append_job
#pragma weak orva_thread_pool_icall_append_io_job
#pragma weak orva_thread_pool_icall_GetAvailableThreads
#pragma weak orva_thread_pool_icall_GetMaxThreads
#pragma weak orva_thread_pool_icall_GetMinThreads
#pragma weak orva_thread_pool_icall_SetMinThreads
#pragma weak orva_thread_pool_icall_SetMaxThreads

extern "C" void
icall_append_job (OrvaObject *ar)
{
	orva_thread_pool_icall_append_job (ar);
}

extern "C" void
icall_append_io_job (OrvaObject *target, OrvaSocketAsyncResult *state)
{
	orva_thread_pool_icall_append_io_job (target, state);
}

extern "C" void
ves_icall_System_Threading_ThreadPool_GetAvailableThreads (gint32 *worker, gint32 *io)
{
	orva_thread_pool_icall_GetAvailableThreads (worker, io);
}

extern "C" void
ves_icall_System_Threading_ThreadPool_GetMaxThreads (gint32 *worker, gint32 *io)
{
	orva_thread_pool_icall_GetMaxThreads (worker, io);
}

extern "C" void
ves_icall_System_Threading_ThreadPool_GetMinThreads (gint32 *worker, gint32 *io)
{
	orva_thread_pool_icall_GetMinThreads (worker, io);
}

extern "C" OrvaBoolean
ves_icall_System_Threading_ThreadPool_SetMinThreads (gint32 worker, gint32 io)
{
	return orva_thread_pool_icall_SetMinThreads (worker, io);
}

extern "C" OrvaBoolean
ves_icall_System_Threading_ThreadPool_SetMaxThreads (gint32 worker, gint32 io)
{
	return orva_thread_pool_icall_SetMaxThreads (worker, io);
}
