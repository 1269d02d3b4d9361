/*
 * thread-context.cpp: the current remoting context, which the calling thread's record holds.
 */
#include "metadata/gc/gc-services.h"
#include "thread-internals.h"

extern "C" OrvaAppContext *
orva_context_get (void)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	return thread ? (OrvaAppContext *) thread->current_context : NULL;
}

extern "C" void
orva_context_set (OrvaAppContext *context)
{
	OrvaInternalThread *thread = orva_thread_internal_current ();
	if (thread)
		orva_gc_wbarrier_set_field (&thread->obj, &thread->current_context, (OrvaObject *) context);
}
