// Step requests and exception filters over a runtime started once per test process: what a step
// request is refused for, what an over-step arms when its thread is stopped in a native call, and
// the throw site the agent keeps while a filter runs.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "agent_runtime.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/icall.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/jit-info.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/types/member-loader.h"
#include "mini/driver/jit-options.h"

namespace {

// Looks up a method without parameters. A missing one is only a non-fatal failure here, so the
// caller still receives the null.
OrvaMethod *
fixture_method (const char *klass, const char *name)
{
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class_in (STEP_FIXTURE_DLL, "Step", klass), name, 0);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

// Zero-filled, so info starts out null and a test can tell whether ss_create attached a step. The
// caller frees the request.
OrvaEventRequest *
step_request ()
{
	OrvaEventRequest *req = (OrvaEventRequest *) orvaeg_malloc0 (sizeof (OrvaEventRequest));
	req->id = 1;
	req->event_kind = EVENT_KIND_STEP;
	return req;
}

// 0 before the thread arrives, 1 while it waits in native_block, 2 to let it go.
std::atomic<int> block_state;

void
native_block (void)
{
	block_state = 1;
	while (block_state.load () == 1)
		usleep (1000);
}

// A thread parked in Parked.Block, called from Parked.Caller, with the VM suspended around it.
struct ParkedThread {
	AgentThread t;

	// With in_managed_call the thread reaches native_block through the managed Caller, otherwise
	// its body calls it directly. The ASSERT only leaves this method, so callers wrap it in
	// ASSERT_NO_FATAL_FAILURE.
	void
	start (bool in_managed_call)
	{
		// Several tests call start in one process; the internal call is registered the first time
		// only.
		static bool registered;
		if (!registered) {
			orva_add_internal_call ("Step.Parked::Block", (gconstpointer) native_block);
			registered = true;
		}
		block_state = 0;
		OrvaMethod *caller = fixture_method ("Parked", "Caller");
		// Captured by value: the body is still running when start has returned and its locals are
		// gone.
		t.body = [=] (OrvaDebuggerTlsData *) {
			if (in_managed_call) {
				OrvaObject *exc = NULL;
				orva_runtime_invoke (caller, NULL, NULL, &exc);
			} else {
				native_block ();
			}
		};
		t.start ();
		// Suspending earlier could stop the thread before it has entered the native call.
		ASSERT_TRUE (eventually ([] { return block_state.load () == 1; }));
		suspend_vm ();
		wait_for_suspend ();
	}

	// The state must change before the join, which would otherwise wait forever on the polling
	// loop.
	void
	finish ()
	{
		resume_vm ();
		block_state = 2;
		pthread_join (t.id, NULL);
	}
};

TEST (StepRequests, RefusalsRegisterNothing)
{
	struct Case {
		const char *name;
		ErrorCode expected;
	};
	const Case cases [] = {
		{ "vm running", ERR_VM_RUNNING },
		{ "thread without agent record", ERR_BAD_OBJECT },
		{ "thread stopped outside managed code", ERR_UNSUPPORTED },
		{ "another step active", ERR_UNSUPPORTED },
	};
	ParkedThread parked;
	ASSERT_NO_FATAL_FAILURE (parked.start (false));
	// Only the address of this zeroed request matters: it occupies ss_req in the last case.
	OrvaSingleStepReq other;
	memset (&other, 0, sizeof (other));
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		OrvaInternalThread *thread = parked.t.thread;
		// Sets up the state the case is named after. "thread stopped outside managed code" needs
		// nothing, as start (false) already provides it.
		if (!strcmp (c.name, "vm running"))
			resume_vm ();
		else if (!strcmp (c.name, "thread without agent record"))
			thread = orva_thread_internal_current ();
		else if (!strcmp (c.name, "another step active"))
			ss_req = &other;
		// Taken after the setup, so in the last case it is &other, and the check below shows that
		// a refused request leaves the active step in place.
		OrvaSingleStepReq *before = ss_req;
		OrvaEventRequest *req = step_request ();
		EXPECT_EQ (ss_create (thread, STEP_BY_LINE, STEP_DEPTH_OVER, req), c.expected);
		EXPECT_EQ (req->info, nullptr);
		EXPECT_EQ (ss_req, before);
		orvaeg_g_free (req);
		// Suspends again, or the following cases would meet a running VM as well.
		if (!strcmp (c.name, "vm running")) {
			suspend_vm ();
			wait_for_suspend ();
		}
		// Also keeps ss_req from pointing at other once the test's stack frame is gone.
		ss_req = NULL;
	}
	parked.finish ();
}

TEST (StepRequests, AnOverStepFromANativeCallArmsTheCallersNextLineNotEveryLine)
{
	// Set before the thread starts, so that code compiled for Caller from then on has the sequence
	// points a step needs.
	mini_get_debug_options ()->gen_seq_points = TRUE;
	ParkedThread parked;
	// Breakpoints arm in the domains the agent knows.
	appdomain_load (NULL, root_domain, 0);
	ASSERT_NO_FATAL_FAILURE (parked.start (true));
	OrvaEventRequest *req = step_request ();
	ASSERT_EQ (ss_create (parked.t.thread, STEP_BY_LINE, STEP_DEPTH_OVER, req), ERR_OK);
	OrvaSingleStepReq *ss = (OrvaSingleStepReq *) req->info;
	ASSERT_NE (ss, nullptr);
	EXPECT_EQ (ss_req, ss);
	// Held while the step lives: a collected thread's address must not match a new one.
	EXPECT_EQ (orva_gchandle_get_target (ss->thread_handle), (OrvaObject *) parked.t.thread.load ());
	EXPECT_FALSE (ss->global);
	ASSERT_NE (ss->bps, nullptr);
	// The step may hold several breakpoints; one in Caller is enough. A non-empty children list
	// shows it was really placed in code, not just recorded.
	gboolean in_caller = FALSE;
	for (OrvaegSList *l = ss->bps; l; l = l->next) {
		OrvaBreakpoint *bp = (OrvaBreakpoint *) l->data;
		if (bp->method && !strcmp (orva_method_get_name (bp->method), "Caller") && bp->children->len > 0)
			in_caller = TRUE;
	}
	EXPECT_TRUE (in_caller);

	orva_loader_lock ();
	// Expected to clear ss_req too. ss must not be read after this; req is separate and freed by
	// the test.
	ss_destroy (ss);
	orva_loader_unlock ();
	EXPECT_EQ (ss_req, nullptr);
	orvaeg_g_free (req);
	parked.finish ();
}

std::atomic<int> filter_calls;
std::atomic<bool> throw_site_known;
std::string throw_site;

// Called from the managed filter on the throwing thread, so the agent record it gets is that
// thread's. The results go to globals, which the test reads after joining the thread.
OrvaBoolean
native_probe (void)
{
	filter_calls++;
	OrvaDebuggerTlsData *tls = get_debugger_tls ();
	throw_site_known = tls && tls->filter_state.valid;
	if (throw_site_known) {
		OrvaJitInfo *ji = mini_jit_info_table_find (orva_domain_get (), (char *) (gsize) tls->filter_state.ctx.eip, NULL);
		throw_site = ji ? orva_method_get_name (orva_jit_info_get_method (ji)) : "<none>";
	}
	return TRUE;
}

TEST (ExceptionFilters, AFilterRunsWithTheThrowSiteKeptAndForgottenAfter)
{
	orva_add_internal_call ("Step.Filters::Probe", (gconstpointer) native_probe);
	OrvaMethod *run = fixture_method ("Filters", "Run");
	gint32 inited = agent_inited;
	// Makes the agent's hooks see an initialised agent. The old value returns only after the join,
	// so it holds for the thread's whole run.
	agent_inited = 1;
	// Both start at values the checks below reject, so an invoke that throws, or a body that never
	// finishes, cannot pass.
	std::atomic<int> result { -1 };
	std::atomic<bool> kept_after { true };
	AgentThread t;
	t.body = [&] (OrvaDebuggerTlsData *tls) {
		OrvaObject *exc = NULL;
		OrvaObject *boxed = orva_runtime_invoke (run, NULL, NULL, &exc);
		if (!exc && boxed)
			result = *(gint32 *) orva_object_unbox (boxed);
		// Read on the thread itself, once the invoke has returned and the filter is over.
		kept_after = tls->filter_state.valid;
	};
	t.start ();
	pthread_join (t.id, NULL);
	agent_inited = inited;

	EXPECT_EQ (result.load (), 1);
	EXPECT_EQ (filter_calls.load (), 1);
	EXPECT_TRUE (throw_site_known.load ());
	EXPECT_EQ (throw_site, "Thrower");
	EXPECT_FALSE (kept_after.load ());
}

} // namespace
