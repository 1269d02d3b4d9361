/*
 * thread-current.cpp: the calling thread's record, from the thread-local slot that generated
 * code also reads inline.
 */
#include "metadata/gc/gc-services.h"
#include "thread-internals.h"

extern __thread OrvaInternalThread *tls_current_object __attribute__ ((tls_model ("initial-exec")));

extern "C" OrvaInternalThread *
orva_thread_internal_current (void)
{
	return tls_current_object;
}
