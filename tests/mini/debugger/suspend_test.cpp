// Suspending the VM with threads attached to the runtime: a thread holding the loader lock parks
// only after leaving it, a thread that dies while the debugger waits for it ends the wait, and a
// thread blocked in native code is counted as suspended with its last managed frame recorded.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "agent_runtime.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"

namespace {

TEST (Suspend, ALoaderLockHolderParksOnlyAfterLeavingIt)
{
	std::atomic<int> phase { 0 };
	std::atomic<bool> returned_under_lock { false }, resumed { false };
	AgentThread t;
	t.body = [&] (OrvaDebuggerTlsData *tls) {
		while (phase.load () < 1)
			usleep (1000);
		OrvaContext ctx;
		memset (&ctx, 0, sizeof (ctx));
		orva_loader_lock ();
		process_suspend (tls, &ctx);
		returned_under_lock = true;
		orva_loader_unlock ();
		process_suspend (tls, &ctx);
		resumed = true;
	};
	t.start ();
	OrvaDebuggerTlsData *tls = t.tls;

	suspend_vm ();
	phase = 1;
	EXPECT_TRUE (eventually ([&] { return returned_under_lock.load (); })) << "parked with the loader lock held";
	EXPECT_TRUE (eventually ([&] { return (bool) tls->really_suspended; })) << "did not park after leaving the lock";
	wait_for_suspend ();
	usleep (100000);
	EXPECT_FALSE (resumed.load ());
	resume_vm ();
	EXPECT_TRUE (eventually ([&] { return resumed.load (); }));
	pthread_join (t.id, NULL);
	EXPECT_FALSE (tls->suspended);
	EXPECT_FALSE (tls->really_suspended);
}

TEST (Suspend, AThreadDyingWhileWaitedForEndsTheWait)
{
	std::atomic<bool> go { false };
	AgentThread t;
	t.body = [&] (OrvaDebuggerTlsData *) {
		while (!go.load ())
			usleep (1000);
		usleep (300000);
	};
	t.start ();
	OrvaDebuggerTlsData *tls = t.tls;

	// An interrupt in flight that never lands: the thread is neither suspended nor about to be.
	tls->interrupt_pending = 1;
	suspend_vm ();
	go = true;
	std::atomic<bool> waited { false };
	pthread_t waiter;
	pthread_create (
	        &waiter, NULL,
	        [] (void *arg) -> void * {
		        wait_for_suspend ();
		        *(std::atomic<bool> *) arg = true;
		        return NULL;
	        },
	        &waited);
	ASSERT_TRUE (eventually ([&] { return waited.load (); })) << "the wait outlived the thread";
	pthread_join (waiter, NULL);
	EXPECT_TRUE (tls->terminated);
	resume_vm ();
	pthread_join (t.id, NULL);
}

std::atomic<int> block_state;

void
native_block (void)
{
	block_state = 1;
	while (block_state.load () == 1)
		usleep (1000);
}

TEST (Suspend, AThreadInNativeCodeRecordsItsLastManagedFrame)
{
	orva_add_internal_call ("Probe.Native::Block", (gconstpointer) native_block);
	OrvaMethod *caller = orva_class_get_method_from_name (fixture_class ("Probe", "Native"), "CallerOfBlock", 0);
	ASSERT_NE (caller, nullptr);
	block_state = 0;
	AgentThread t;
	t.body = [&] (OrvaDebuggerTlsData *) {
		OrvaObject *exc = NULL;
		orva_runtime_invoke (caller, NULL, NULL, &exc);
	};
	t.start ();
	OrvaDebuggerTlsData *tls = t.tls;
	ASSERT_TRUE (eventually ([] { return block_state.load () == 1; }));

	suspend_vm ();
	wait_for_suspend ();
	EXPECT_TRUE (tls->suspended);
	EXPECT_FALSE (tls->really_suspended);
	// The last managed frame is the transition into the native call; the walk the client
	// sees continues from its caller.
	ASSERT_NE (tls->async_last_frame.method, nullptr);
	EXPECT_STREQ (orva_method_get_name (tls->async_last_frame.method), "Block");
	ASSERT_TRUE (tls->async_state.valid);
	OrvaMethod *above = NULL;
	orva_walk_stack_with_state (
	        [] (OrvaStackFrameInfo *frame, OrvaContext *, gpointer data) -> gboolean {
		        if (!frame->method)
			        return FALSE;
		        *(OrvaMethod **) data = frame->method;
		        return TRUE;
	        },
	        &tls->async_state, ORVA_UNWIND_NONE, &above);
	ASSERT_NE (above, nullptr);
	EXPECT_STREQ (orva_method_get_name (above), "CallerOfBlock");

	resume_vm ();
	// Released without ever having parked.
	EXPECT_FALSE (tls->suspended);
	EXPECT_FALSE (tls->async_state.valid);
	block_state = 2;
	pthread_join (t.id, NULL);
}

} // namespace
