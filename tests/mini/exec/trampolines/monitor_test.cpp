// The monitor trampolines' fast paths against a hand-made monitor record, with the current
// thread read from a thread-local variable of this test.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tramp_support.h"
#include "utils/thread-primitives.h"
#include "metadata/threads/monitor.h"

namespace {

// Runs the monitor enter and exit trampolines as real x86 code on an object whose synchronisation
// record the test fills in itself. The fixture makes a thread record current through a
// thread-local variable and registers that variable's offset before creating the trampolines.
// Calls that leave the fast path land in the orva_monitor_enter and orva_monitor_exit doubles at
// the end, which append to slow_calls. The tests read the outcome from sync and slow_calls.
std::vector<std::pair<int, OrvaObject *>> slow_calls; // (1 enter / 2 exit, object)

__thread OrvaInternalThread *test_current_thread __attribute__ ((tls_model ("initial-exec")));

// On 32-bit x86 Linux gs:0 holds the thread pointer itself, so the difference is the displacement
// generated code needs after gs:. The initial-exec model makes it the same in every thread.
gint32
tls_offset_of (const void *var)
{
	guint8 *tp;
	__asm__("movl %%gs:0, %0"
	        : "=r"(tp));
	return (gint32) ((const guint8 *) var - tp);
}

struct MonitorFixture : ::testing::Test {
	OrvaInternalThread thread;
	OrvaThreadsSync sync;
	OrvaObject *obj;
	gpointer enter, exit_;

	void SetUp () override
	{
		tramp_test_runtime ();
		static bool offset_set;
		if (!offset_set) {
			orva_tls_key_set_offset (TLS_KEY_THREAD, tls_offset_of (&test_current_thread));
			offset_set = true;
		}
		memset (&thread, 0, sizeof (thread));
		thread.tid = 42;
		test_current_thread = &thread;
		memset (&sync, 0, sizeof (sync));
		obj = tramp_test_object (tramp_exception_class ());
		obj->synchronisation = &sync;
		OrvaTrampInfo *info = NULL;
		enter = orva_arch_create_monitor_enter_trampoline (&info, FALSE);
		orva_tramp_info_free (info);
		exit_ = orva_arch_create_monitor_exit_trampoline (&info, FALSE);
		orva_tramp_info_free (info);
		slow_calls.clear ();
	}

	// The object comes in EAX.
	static void run (gpointer tramp, OrvaObject *o)
	{
		int eax, edx;
		// The called code may change EAX, EDX and ECX, so the compiler must not keep values there.
		__asm__ volatile("call *%2"
		                 : "=a"(eax), "=d"(edx)
		                 : "r"(tramp), "a"(o)
		                 : "ecx", "memory");
	}
};

TEST_F (MonitorFixture, EnterTakesAFreeLockAndCountsRecursion)
{
	run (enter, obj);
	EXPECT_EQ (sync.owner, 42u);
	EXPECT_EQ (sync.nest, 0u);
	// Taking the free lock left nest at 0, so the test sets the count by hand; the recursive enter
	// then makes it 2.
	sync.nest = 1;
	run (enter, obj);
	EXPECT_EQ (sync.nest, 2u);
	EXPECT_TRUE (slow_calls.empty ());
}

TEST_F (MonitorFixture, EnterGoesSlowWhenAnotherThreadOwnsItOrThereIsNoRecord)
{
	sync.owner = 7;
	run (enter, obj);
	OrvaObject *bare = tramp_test_object (tramp_argument_class ());
	bare->synchronisation = NULL;
	run (enter, bare);
	ASSERT_EQ (slow_calls.size (), 2u);
	EXPECT_EQ (slow_calls [0], std::make_pair (1, obj));
	EXPECT_EQ (slow_calls [1], std::make_pair (1, bare));
	EXPECT_EQ (sync.owner, 7u);
}

TEST_F (MonitorFixture, ExitReleasesDecrementsOrGoesSlowForWaiters)
{
	sync.owner = 42;
	sync.nest = 3;
	run (exit_, obj);
	EXPECT_EQ (sync.nest, 2u);
	sync.nest = 1;
	sync.entry_count = 1;
	run (exit_, obj);
	ASSERT_EQ (slow_calls.size (), 1u);
	EXPECT_EQ (slow_calls [0], std::make_pair (2, obj));
	// The exit double leaves sync alone, so the lock is still owned with nest 1, and without
	// waiters the next exit can release it.
	sync.entry_count = 0;
	run (exit_, obj);
	EXPECT_EQ (sync.owner, 0u);
	EXPECT_EQ (slow_calls.size (), 1u);
}

} // namespace

extern "C" gboolean
orva_monitor_enter (OrvaObject *obj)
{
	slow_calls.push_back ({ 1, obj });
	return TRUE;
}
extern "C" void
orva_monitor_exit (OrvaObject *obj)
{
	slow_calls.push_back ({ 2, obj });
}
