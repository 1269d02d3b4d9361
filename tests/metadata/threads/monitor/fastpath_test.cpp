// The monitor fast paths in compiled code: once the current thread's record can be read inline,
// the JIT puts the enter and exit wrappers in place of Monitor.Enter(object, ref bool) and
// Monitor.Exit(object), and what they do must agree with the native monitor.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <vector>

#include "io-layer/wapi.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/threads/monitor.h"
#include "metadata/runtime/object.h"
#include "utils/thread-primitives.h"
#include "tests/metadata/threads/monitor/monitor_support.h"

extern "C" OrvaAssembly *orva_domain_assembly_open (OrvaDomain *domain, const char *name);
extern "C" OrvaImage *orva_assembly_get_image (OrvaAssembly *assembly);

namespace {

const int kThreadKey = 0;

// Until the thread layer records where a thread's record lives, this test gives every thread
// that runs fixture code a record of its own holding only the native id.
__thread OrvaInternalThread *thread_record;
bool own_key;

void
give_thread_record ()
{
	if (!own_key || thread_record)
		return;
	OrvaInternalThread *rec = (OrvaInternalThread *) calloc (1, sizeof (OrvaInternalThread));
	rec->tid = GetCurrentThreadId ();
	thread_record = rec;
}

gint32
offset_from_thread_pointer (const void *var)
{
	guint8 *tp;
	__asm__("movl %%gs:0, %0"
	        : "=r"(tp));
	return (gint32) ((const guint8 *) var - tp);
}

OrvaImage *fixture;

class FastPath : public testing::Test {
protected:
	static void SetUpTestSuite ()
	{
		if (!orva_tls_key_has_offset (kThreadKey)) {
			own_key = true;
			orva_tls_key_set_offset (kThreadKey, offset_from_thread_pointer (&thread_record));
		}
		OrvaAssembly *assembly = orva_domain_assembly_open (monitor_test_domain (), ORVA_MONITOR_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = orva_assembly_get_image (assembly);
	}

	void SetUp () override { give_thread_record (); }
};

OrvaMethod *
find (const char *text, OrvaImage *image)
{
	OrvaMethodDesc *desc = orva_method_desc_new (text, TRUE);
	OrvaMethod *m = orva_method_desc_search_in_image (desc, image);
	orva_method_desc_free (desc);
	return m;
}

// Calls a fixture method of one object argument (and an int, when given).
OrvaObject *
call (const char *name, OrvaObject *obj, int rounds = 0)
{
	char text [128];
	snprintf (text, sizeof text, "MonitorFixture.Locks:%s", name);
	OrvaMethod *m = find (text, fixture);
	EXPECT_NE (nullptr, m) << text;
	void *params [2] = { obj, &rounds };
	OrvaObject *exc = NULL;
	OrvaObject *res = orva_runtime_invoke (m, NULL, params, &exc);
	EXPECT_EQ (nullptr, exc) << text;
	return res;
}

bool
call_bool (const char *name, OrvaObject *obj)
{
	return *(OrvaBoolean *) orva_object_unbox (call (name, obj));
}

TEST_F (FastPath, WrappersAreBuiltOnceAndRecognised)
{
	OrvaMethod *enter = find ("System.Threading.Monitor:Enter(object,bool&)", orva_defaults.corlib);
	OrvaMethod *exit_method = find ("System.Threading.Monitor:Exit(object)", orva_defaults.corlib);
	ASSERT_NE (nullptr, enter);
	ASSERT_NE (nullptr, exit_method);
	OrvaMethod *fast_enter = orva_monitor_get_fast_path (enter);
	OrvaMethod *fast_exit = orva_monitor_get_fast_path (exit_method);
	ASSERT_NE (nullptr, fast_enter);
	ASSERT_NE (nullptr, fast_exit);
	EXPECT_STREQ ("FastMonitorEnterV4", fast_enter->name);
	EXPECT_STREQ ("FastMonitorExit", fast_exit->name);
	EXPECT_EQ (fast_enter, orva_monitor_get_fast_path (enter));
	EXPECT_TRUE (orva_monitor_is_il_fastpath_wrapper (fast_enter));
	EXPECT_TRUE (orva_monitor_is_il_fastpath_wrapper (fast_exit));
	EXPECT_FALSE (orva_monitor_is_il_fastpath_wrapper (enter));
	EXPECT_FALSE (orva_monitor_is_il_fastpath_wrapper (NULL));
}

TEST_F (FastPath, ManagedEnterAndExitAgreeWithTheNativeMonitor)
{
	OrvaObject *obj = new_object ();
	gsize self = GetCurrentThreadId ();
	// No record yet: the slow path attaches one.
	EXPECT_TRUE (call_bool ("Enter", obj));
	ASSERT_NE (nullptr, obj->synchronisation);
	EXPECT_EQ (self, obj->synchronisation->owner);
	EXPECT_EQ (1u, obj->synchronisation->nest);
	// Owned by this thread: one more level.
	EXPECT_TRUE (call_bool ("Enter", obj));
	EXPECT_EQ (2u, obj->synchronisation->nest);
	orva_monitor_exit (obj);
	EXPECT_EQ (1u, obj->synchronisation->nest);
	call ("Exit", obj);
	EXPECT_EQ (0u, obj->synchronisation->owner);
	EXPECT_EQ (1u, obj->synchronisation->nest);
	// Free record: taken by the compare-and-swap.
	EXPECT_TRUE (call_bool ("Enter", obj));
	EXPECT_EQ (self, obj->synchronisation->owner);
	EXPECT_TRUE (call_bool ("Enter", obj));
	call ("Exit", obj);
	call ("Exit", obj);
	EXPECT_EQ (0u, obj->synchronisation->owner);
	// Exit of a free monitor and of one never locked do nothing.
	call ("Exit", obj);
	EXPECT_EQ (0u, obj->synchronisation->owner);
	EXPECT_EQ (1u, obj->synchronisation->nest);
	OrvaObject *never = new_object ();
	call ("Exit", never);
	EXPECT_EQ (nullptr, never->synchronisation);
	// A lock-taken flag already set is the managed method's to refuse.
	EXPECT_FALSE (call_bool ("EnterWithTakenFlag", obj));
	EXPECT_EQ (0u, obj->synchronisation->owner);

	int rounds = 1000;
	OrvaObject *n = call ("Count", obj, rounds);
	EXPECT_EQ (rounds, *(gint32 *) orva_object_unbox (n));
	EXPECT_EQ (0u, obj->synchronisation->owner);
}

TEST_F (FastPath, ExitByAnotherThreadLeavesTheOwnerInPlace)
{
	OrvaObject *obj = new_object ();
	ASSERT_TRUE (orva_monitor_enter (obj));
	ASSERT_TRUE (orva_monitor_enter (obj));
	AttachedThread other ([&] {
		give_thread_record ();
		call ("Exit", obj);
	});
	other.join ();
	EXPECT_EQ (GetCurrentThreadId (), obj->synchronisation->owner);
	EXPECT_EQ (2u, obj->synchronisation->nest);
	orva_monitor_exit (obj);
	orva_monitor_exit (obj);
}

TEST_F (FastPath, ManagedExitHandsTheMonitorToABlockedEnterer)
{
	OrvaObject *obj = new_object ();
	ASSERT_TRUE (call_bool ("Enter", obj));
	std::atomic<bool> took{ false };
	AttachedThread other ([&] {
		took = orva_monitor_try_enter (obj, 60000);
		orva_monitor_exit (obj);
	});
	gint64 end = now_ms () + 20000;
	while (obj->synchronisation->entry_count == 0 && now_ms () < end)
		usleep (1000);
	ASSERT_GT (obj->synchronisation->entry_count, 0);
	call ("Exit", obj);
	other.join ();
	EXPECT_TRUE (took);
	EXPECT_EQ (0u, obj->synchronisation->owner);
}

TEST_F (FastPath, ContendedManagedLocksCountExactly)
{
	const int kThreads = 4, kRounds = 5000;
	OrvaObject *obj = new_object ();
	std::atomic<int> total{ 0 };
	{
		std::vector<std::unique_ptr<AttachedThread>> threads;
		for (int t = 0; t < kThreads; t++)
			threads.emplace_back (new AttachedThread ([&] {
				give_thread_record ();
				total += *(gint32 *) orva_object_unbox (call ("Count", obj, kRounds));
			}));
	}
	EXPECT_EQ (kThreads * kRounds, total.load ());
	EXPECT_EQ (0u, obj->synchronisation->owner);
	EXPECT_EQ (0, obj->synchronisation->entry_count);
}

} // namespace
