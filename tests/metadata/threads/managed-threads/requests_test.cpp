// Requests made of runtime threads blocked in native waits: interrupt and abort break the wait
// and the target gets its exception when it executes the request; a request without an
// exception does not shorten a timed wait; a suspension withdrawn before the target got to it
// leaves no bit behind; stop ends the thread; a domain's threads are aborted in rounds, never
// the unloading thread itself; the global counter returns to 0 every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "metadata/runtime/domain.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-requests.h"
#include "io-layer/wapi.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-proclib.h"

extern "C" void ves_icall_System_Threading_Thread_Interrupt_internal (OrvaInternalThread *thread);
extern "C" void ves_icall_System_Threading_Thread_Abort (OrvaInternalThread *thread, OrvaObject *state);
extern "C" OrvaBoolean ves_icall_System_Threading_WaitHandle_WaitOne_internal (OrvaObject *, WapiHandle handle,
        gint32 ms, OrvaBoolean);

namespace {

OrvaDomain *domain;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("metadata-thread-requests", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

template <typename F>
bool
eventually (F cond)
{
	gint64 end = orva_msec_ticks () + 60000;
	while (!cond ()) {
		if (orva_msec_ticks () > end)
			return false;
		usleep (10000);
	}
	return true;
}

gint32
requests ()
{
	return __atomic_load_n ((gint32 *) orva_thread_interruption_request_flag (), __ATOMIC_SEQ_CST);
}

// A runtime thread that sleeps alertably until a request breaks the sleep, then executes the
// request and notes the class name of the exception it yields.
struct Sleeper {
	std::atomic<OrvaInternalThread *> self{ nullptr };
	std::atomic<int> done{ 0 };
	std::atomic<guint32> result{ 0 };
	const char *exc_name = nullptr;
	OrvaException *exc = nullptr;
};

void
sleep_until_broken (gpointer arg)
{
	Sleeper *s = (Sleeper *) arg;
	OrvaInternalThread *me = orva_thread_internal_current ();
	orva_thread_set_state (me, ThreadState_WaitSleepJoin);
	s->self = me;
	guint32 r = SleepEx (INFINITE, TRUE);
	orva_thread_clr_state (me, ThreadState_WaitSleepJoin);
	s->result = r;
	OrvaException *exc = orva_thread_execute_interruption (me);
	s->exc = exc;
	s->exc_name = exc ? orva_object_class ((OrvaObject *) exc)->name : "";
	s->done = 1;
	// Stay until the test has looked at the state bits.
	while (s->done != 2)
		usleep (1000);
}

OrvaInternalThread *
start_sleeper (Sleeper *s)
{
	EXPECT_NE (orva_thread_create_internal (domain, (gpointer) sleep_until_broken, s, FALSE, 0), nullptr);
	EXPECT_TRUE (eventually ([&] { return s->self.load () != nullptr; }));
	return s->self;
}

TEST (ThreadRequests, InterruptAndAbortBreakANativeSleep)
{
	struct Case {
		const char *name;
		bool abort;
		const char *exception;
		guint32 bit;
	} cases [] = {
		{ "interrupt", false, "ThreadInterruptedException", 0 },
		{ "abort", true, "ThreadAbortException", ThreadState_AbortRequested },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		Sleeper s;
		OrvaInternalThread *t = start_sleeper (&s);
		if (c.abort)
			ves_icall_System_Threading_Thread_Abort (t, NULL);
		else
			ves_icall_System_Threading_Thread_Interrupt_internal (t);
		ASSERT_TRUE (eventually ([&] { return s.done.load () == 1; }));
		EXPECT_EQ (s.result.load (), (guint32) WAIT_IO_COMPLETION);
		EXPECT_STREQ (s.exc_name, c.exception);
		EXPECT_EQ (orva_thread_test_state (t, ThreadState_AbortRequested), c.bit != 0);
		EXPECT_EQ (t->interruption_requested, 0);
		if (c.abort) {
			EXPECT_EQ ((OrvaException *) t->abort_exc, s.exc);
			orva_thread_internal_reset_abort (t);
			EXPECT_FALSE (orva_thread_test_state (t, ThreadState_AbortRequested));
			EXPECT_EQ (t->abort_exc, nullptr);
		}
		EXPECT_EQ (requests (), 0);
		s.done = 2;
	}
}

TEST (ThreadRequests, SecondAbortOfAnAbortingThreadDoesNothing)
{
	Sleeper s;
	OrvaInternalThread *t = start_sleeper (&s);
	ves_icall_System_Threading_Thread_Abort (t, NULL);
	ASSERT_TRUE (eventually ([&] { return s.done.load () == 1; }));
	ves_icall_System_Threading_Thread_Abort (t, NULL);
	EXPECT_EQ (t->interruption_requested, 0);
	EXPECT_EQ (requests (), 0);
	orva_thread_internal_reset_abort (t);
	s.done = 2;
}

// A timed wait broken by a request that yields no exception still waits its whole time-out.
struct TimedWait {
	std::atomic<OrvaInternalThread *> self{ nullptr };
	std::atomic<bool> done{ false };
	gint64 elapsed = 0;
	OrvaBoolean result = TRUE;
	WapiHandle event = NULL;
};

void
wait_one_second (gpointer arg)
{
	TimedWait *w = (TimedWait *) arg;
	w->self = orva_thread_internal_current ();
	gint64 start = orva_msec_ticks ();
	w->result = ves_icall_System_Threading_WaitHandle_WaitOne_internal (NULL, w->event, 1000, FALSE);
	w->elapsed = orva_msec_ticks () - start;
	w->done = true;
}

TEST (ThreadRequests, RequestWithoutExceptionDoesNotShortenATimedWait)
{
	TimedWait w;
	w.event = OrvaCreateEvent (NULL, TRUE, FALSE, NULL);
	ASSERT_NE (orva_thread_create_internal (domain, (gpointer) wait_one_second, &w, FALSE, 0), nullptr);
	ASSERT_TRUE (eventually ([&] {
		OrvaInternalThread *t = w.self;
		return t && orva_thread_test_state (t, ThreadState_WaitSleepJoin);
	}));
	// Flag the thread and break its wait, with nothing for it to raise.
	orva_thread_abort_internal (w.self, FALSE);
	ASSERT_TRUE (eventually ([&] { return w.done.load (); }));
	EXPECT_FALSE (w.result);
	EXPECT_GE (w.elapsed, 900);
	EXPECT_LE (w.elapsed, 2000);
	EXPECT_EQ (requests (), 0);
	CloseHandle (w.event);
}

// A runtime thread in native code that reaches an interruption point when told to.
struct Poller {
	std::atomic<OrvaInternalThread *> self{ nullptr };
	std::atomic<int> go{ 0 };
	std::atomic<int> passed{ 0 };
};

void
poll_when_told (gpointer arg)
{
	Poller *p = (Poller *) arg;
	p->self = orva_thread_internal_current ();
	for (int round = 1; round <= 2; round++) {
		while (p->go.load () < round)
			usleep (1000);
		orva_thread_interruption_checkpoint ();
		p->passed = round;
	}
}

TEST (ThreadRequests, SuspendWithdrawnBeforeTheTargetGotThereLeavesNoBit)
{
	Poller p;
	ASSERT_NE (orva_thread_create_internal (domain, (gpointer) poll_when_told, &p, FALSE, 0), nullptr);
	ASSERT_TRUE (eventually ([&] { return p.self.load () != nullptr; }));
	OrvaInternalThread *t = p.self;

	// In native code the target is only flagged; it suspends at its next interruption point.
	ASSERT_TRUE (orva_thread_suspend (t));
	EXPECT_TRUE (orva_thread_test_state (t, ThreadState_SuspendRequested));
	ASSERT_TRUE (orva_thread_resume (t));
	EXPECT_FALSE (orva_thread_test_state (t, ThreadState_SuspendRequested | ThreadState_Suspended));
	p.go = 1;
	ASSERT_TRUE (eventually ([&] { return p.passed.load () == 1; }));
	EXPECT_FALSE (orva_thread_test_state (t, ThreadState_SuspendRequested | ThreadState_Suspended));
	EXPECT_EQ (requests (), 0);

	// Not withdrawn: the target parks at the checkpoint until resumed.
	ASSERT_TRUE (orva_thread_suspend (t));
	p.go = 2;
	ASSERT_TRUE (eventually ([&] { return orva_thread_test_state (t, ThreadState_Suspended); }));
	usleep (200000);
	EXPECT_EQ (p.passed.load (), 1);
	ASSERT_TRUE (orva_thread_resume (t));
	ASSERT_TRUE (eventually ([&] { return p.passed.load () == 2; }));
	EXPECT_FALSE (orva_thread_test_state (t, ThreadState_SuspendRequested | ThreadState_Suspended));
	EXPECT_EQ (requests (), 0);
}

void
sleep_forever (gpointer arg)
{
	std::atomic<OrvaInternalThread *> *self = (std::atomic<OrvaInternalThread *> *) arg;
	OrvaInternalThread *me = orva_thread_internal_current ();
	orva_thread_set_state (me, ThreadState_WaitSleepJoin);
	*self = me;
	for (;;) {
		if (SleepEx (INFINITE, TRUE) == WAIT_IO_COMPLETION)
			orva_thread_execute_interruption (me);
	}
}

TEST (ThreadRequests, StopEndsABlockedThread)
{
	std::atomic<OrvaInternalThread *> self{ nullptr };
	ASSERT_NE (orva_thread_create_internal (domain, (gpointer) sleep_forever, &self, FALSE, 0), nullptr);
	ASSERT_TRUE (eventually ([&] { return self.load () != nullptr; }));
	OrvaInternalThread *t = self;
	orva_thread_internal_stop (t);
	ASSERT_TRUE (eventually ([&] { return orva_thread_test_state (t, ThreadState_Stopped); }));
	EXPECT_EQ (requests (), 0);
	// Requests of a thread that ended are refused.
	EXPECT_FALSE (orva_thread_suspend (t));
}

struct Busy {
	std::atomic<OrvaInternalThread *> self{ nullptr };
	std::atomic<bool> quit{ false };
};

// Marked as waiting but polling in native code, never at an interruption point: a request made
// of it stays pending until it ends.
void
busy_until_told (gpointer arg)
{
	Busy *b = (Busy *) arg;
	OrvaInternalThread *me = orva_thread_internal_current ();
	orva_thread_set_state (me, ThreadState_WaitSleepJoin);
	b->self = me;
	while (!b->quit)
		usleep (1000);
}

TEST (ThreadRequests, ThreadEndingWithARequestPendingLowersTheCounter)
{
	ASSERT_EQ (requests (), 0);
	Busy b;
	ASSERT_NE (orva_thread_create_internal (domain, (gpointer) busy_until_told, &b, FALSE, 0), nullptr);
	ASSERT_TRUE (eventually ([&] { return b.self.load () != nullptr; }));
	OrvaInternalThread *t = b.self;
	ves_icall_System_Threading_Thread_Interrupt_internal (t);
	EXPECT_EQ (__atomic_load_n (&t->interruption_requested, __ATOMIC_SEQ_CST), 1);
	EXPECT_EQ (requests (), 1);
	b.quit = true;
	ASSERT_TRUE (eventually ([&] { return orva_thread_test_state (t, ThreadState_Stopped); }));
	EXPECT_EQ (requests (), 0);
}

TEST (ThreadRequests, AbortSignalIsSigusr1)
{
	EXPECT_EQ (orva_thread_get_abort_signal (), SIGUSR1);
}

} // namespace

namespace {

// A runtime thread inside a domain that leaves when aborted, or that keeps resetting the abort.
// The domain is a fake one: the reference stack compares pointers only, and the threads of the
// root domain (the finalizer among them) are not to be aborted here.
char fake_domain;

struct InDomain {
	std::atomic<OrvaInternalThread *> self{ nullptr };
	bool stubborn = false;
	std::atomic<bool> quit{ false };
};

void
run_in_domain (gpointer arg)
{
	InDomain *d = (InDomain *) arg;
	OrvaInternalThread *me = orva_thread_internal_current ();
	orva_thread_push_appdomain_ref ((OrvaDomain *) &fake_domain);
	d->self = me;
	while (!d->quit) {
		if (SleepEx (50, TRUE) != WAIT_IO_COMPLETION)
			continue;
		if (orva_thread_execute_interruption (me)) {
			if (!d->stubborn)
				break;
			orva_thread_internal_reset_abort (me);
		}
	}
	orva_thread_pop_appdomain_ref ();
}

TEST (ThreadRequests, DomainThreadsAreAbortedInRounds)
{
	struct Case {
		const char *name;
		bool stubborn;
		int timeout;
		gboolean result;
	} cases [] = {
		{ "leaves", false, -1, TRUE },
		{ "stays", true, 300, FALSE },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		InDomain d;
		d.stubborn = c.stubborn;
		ASSERT_NE (orva_thread_create_internal (domain, (gpointer) run_in_domain, &d, FALSE, 0), nullptr);
		ASSERT_TRUE (eventually ([&] { return d.self.load () != nullptr; }));
		OrvaInternalThread *t = d.self;
		gint64 start = orva_msec_ticks ();
		EXPECT_EQ (orva_threads_abort_appdomain_threads ((OrvaDomain *) &fake_domain, c.timeout), c.result);
		if (c.stubborn)
			EXPECT_GE (orva_msec_ticks () - start, 300);
		else
			EXPECT_TRUE (orva_thread_test_state (t, ThreadState_Stopped));
		d.quit = true;
		ASSERT_TRUE (eventually ([&] { return orva_thread_test_state (t, ThreadState_Stopped); }));
	}
	EXPECT_EQ (requests (), 0);
}

TEST (ThreadRequests, UnloadingThreadInsideTheDomainDoesNotAbortItself)
{
	OrvaInternalThread *me = orva_thread_internal_current ();
	ASSERT_NE (me, nullptr);
	orva_thread_push_appdomain_ref ((OrvaDomain *) &fake_domain);
	gboolean all_gone = orva_threads_abort_appdomain_threads ((OrvaDomain *) &fake_domain, 1000);
	orva_thread_pop_appdomain_ref ();
	EXPECT_TRUE (all_gone);
	EXPECT_FALSE (orva_thread_test_state (me, ThreadState_AbortRequested | ThreadState_StopRequested));
	EXPECT_EQ (orva_thread_get_and_clear_pending_exception (), nullptr);
	EXPECT_EQ (requests (), 0);
}

} // namespace
