/*
 * thread-attach.cpp: making a thread that was created outside the runtime a runtime thread,
 * or moving an attached thread into another domain.
 */
#include "metadata/gc/gc-services.h"
#include "thread-internals.h"
#include "metadata/runtime/domain.h"
#include "io-layer/wapi.h"
#include "utils/thread-registry.h"
#include "metadata/runtime/appdomain.h"
#include "metadata/debug-profiler/profiler.h"

extern "C" OrvaThread *
orva_thread_attach_full (OrvaDomain *domain, gboolean force_attach)
{
	/* Embedders that only want the JIT's state pass no domain: the root domain takes them. */
	if (!domain)
		domain = orva_get_root_domain ();
	if (orva_thread_internal_current ()) {
		if (domain != orva_domain_get ())
			orva_domain_set (domain, TRUE);
		return orva_thread_current ();
	}

	volatile int stack_mark = 0;
	if (!orva_gc_register_thread ((void *) &stack_mark))
		orvaeg_error ("Thread %u calling into managed code is not registered with the GC. On UNIX, this can be "
		              "fixed by #include-ing <gc.h> before <pthread.h> in the file containing the thread "
		              "creation code.",
		        (guint) GetCurrentThreadId ());

	OrvaInternalThread *internal = create_internal_thread ();
	WapiHandle thread_handle = orva_thread_info_open_handle ();
	orvaeg_assert (thread_handle);
	gsize tid = GetCurrentThreadId ();
	internal->handle = thread_handle;
	internal->tid = (guint64) tid;
	internal->stack_ptr = (gpointer) &stack_mark;
	OrvaThreadInfo *info = orva_thread_info_current ();
	orvaeg_assert (info);
	internal->thread_info = info;

	OrvaThread *thread = new_thread_with_internal (domain, internal);
	if (!handle_store (thread, force_attach)) {
		/* Shutdown is under way: this thread must not run managed code any more. */
		for (;;)
			SleepEx (10000, FALSE);
	}

	orva_thread_set_current_record (internal);
	orva_domain_set (domain, TRUE);
	thread_adjust_static_data (internal);
	init_root_domain_thread (internal, thread);
	if (domain != orva_get_root_domain ())
		set_current_thread_for_domain (domain, internal, thread);

	if (thread_attach_cb) {
		guint8 *staddr = NULL;
		size_t stsize = 0;
		orva_thread_info_get_stack_bounds (&staddr, &stsize);
		if (staddr)
			thread_attach_cb ((intptr_t) tid, staddr + stsize);
		else
			thread_attach_cb ((intptr_t) tid, (gpointer) &tid);
	}
	orva_profiler_thread_start ((uintptr_t) tid);
	return thread;
}

extern "C" gpointer
orva_thread_attach (OrvaDomain *domain)
{
	return orva_thread_attach_full (domain, FALSE);
}
