/*
 * runtime-init.cpp: the second half of the start, once the JIT is in place (threads, the root
 * domain's objects, type initialisation, the console, the thread pool and the finalizer), and
 * the clean-up of those subsystems at shutdown.
 */
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/attach.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/threadpool.h"
#include "metadata/threads/reference-queue.h"
#include "metadata/gc/gc-services.h"
#include "metadata/native/console-unix.h"
#include "metadata/native/socket-io.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/startup/startup.h"
#include "utils/orva-io-portability.h"

extern "C" void
orva_runtime_init (OrvaDomain *domain, void (*start_cb) (intptr_t, gpointer, gpointer),
        void (*attach_cb) (intptr_t, gpointer))
{
	orva_portability_helpers_init ();
	orva_thread_init (start_cb, attach_cb);

	orva_domain_init_root (domain);

	/* The constructors below run compiled code, which needs the thread's JIT state. */
	orva_thread_attach (domain);
	orva_context_init (domain);
	orva_context_set ((OrvaAppContext *) domain->default_context);

	orva_type_initialization_init ();
	if (!orva_runtime_get_no_exec ())
		orva_domain_create_objects (domain);

	orva_console_init ();

	orva_domain_fire_corlib_load ();

	orva_thread_pool_init ();
	orva_gchandle_init ();
	orva_gc_reference_queues_init ();
	orva_gc_init ();
	orva_gc_finalizer_thread_start ();
	orva_attach_init ();
}

extern "C" void
orva_runtime_cleanup (OrvaDomain *domain)
{
	(void) domain;
	orva_attach_cleanup ();
	orva_thread_pool_cleanup ();
	orva_gc_cleanup ();
	orva_thread_cleanup ();
	/* After the pool and the threads are gone nothing waits on a socket any more. */
	orva_network_cleanup ();
	orva_type_initialization_cleanup ();
}
