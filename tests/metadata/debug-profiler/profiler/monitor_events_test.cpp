// Monitor events: a profiler that asked for them sees contention and then the outcome of each
// blocking enter of a contended monitor; polls and uncontended enters report nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "metadata/threads/monitor.h"
#include "metadata/debug-profiler/profiler.h"
#include "tests/metadata/debug-profiler/profiler/profiler_support.h"

namespace {

// The address of a log doubles as the OrvaProfiler handle, which is how the callback finds its way
// back to it. The lock is needed because events arrive on the waiter's thread while the test
// thread reads.
struct MonitorLog {
	OrvaObject *watched = nullptr;
	std::mutex lock;
	std::vector<OrvaProfilerMonitorEvent> events;

	// Swapping empties the log under the lock, so each check sees just the events since the
	// previous take.
	std::vector<OrvaProfilerMonitorEvent> take ()
	{
		std::lock_guard<std::mutex> g (lock);
		std::vector<OrvaProfilerMonitorEvent> out;
		out.swap (events);
		return out;
	}
};

void
on_monitor (OrvaProfiler *prof, OrvaObject *obj, OrvaProfilerMonitorEvent kind)
{
	MonitorLog *log = reinterpret_cast<MonitorLog *> (prof);
	// Monitors of other objects may be contended in the running runtime; their events would spoil
	// the exact sequences compared below.
	if (obj != log->watched)
		return;
	std::lock_guard<std::mutex> g (log->lock);
	log->events.push_back (kind);
}

// Installs first and sets the mask after, since the mask goes to the newest profiler. The caller
// must set watched before it causes contention.
MonitorLog *
install_monitor_log (guint32 mask)
{
	MonitorLog *log = new MonitorLog ();
	orva_profiler_install ((OrvaProfiler *) log, NULL);
	orva_profiler_install_monitor (on_monitor);
	orva_profiler_set_events (mask);
	return log;
}

// Holds obj on an attached thread until release is set.
struct Holder {
	std::atomic<bool> held{ false };
	std::atomic<bool> release{ false };
	// Declared last so that both flags exist before the thread starts and outlive its join. The
	// destructor joins, so release must be set before a Holder goes out of scope or the test
	// hangs.
	AttachedThread thread;
	explicit Holder (OrvaObject *obj)
	    : thread ([this, obj] {
		      orva_monitor_enter (obj);
		      held = true;
		      while (!release)
			      usleep (1000);
		      orva_monitor_exit (obj);
	      })
	{
		EXPECT_TRUE (eventually ([this] { return held.load (); }));
	}
};

using Events = std::vector<OrvaProfilerMonitorEvent>;

TEST (ProfilerMonitorEvents, BlockedEnterReportsContentionThenDone)
{
	MonitorLog *wanted = install_monitor_log (ORVA_PROFILE_MONITOR_EVENTS);
	MonitorLog *unwanted = install_monitor_log (ORVA_PROFILE_GC | ORVA_PROFILE_THREADS);
	OrvaObject *obj = new_object ();
	wanted->watched = unwanted->watched = obj;

	// Uncontended and recursive enters are not events.
	ASSERT_TRUE (orva_monitor_enter (obj));
	ASSERT_TRUE (orva_monitor_enter (obj));
	orva_monitor_exit (obj);
	orva_monitor_exit (obj);
	EXPECT_TRUE (wanted->take ().empty ());

	{
		Holder holder (obj);
		std::atomic<bool> entered{ false };
		AttachedThread waiter ([&] {
			entered = orva_monitor_enter (obj);
			orva_monitor_exit (obj);
		});
		// The waiter has reported its contention before it blocks.
		EXPECT_TRUE (eventually ([&] {
			std::lock_guard<std::mutex> g (wanted->lock);
			return !wanted->events.empty ();
		}));
		// Contention is reported before the wait begins, so this pause gives the waiter time to
		// block while the monitor is still held.
		usleep (50000);
		holder.release = true;
		waiter.join ();
		EXPECT_TRUE (entered);
	}
	EXPECT_EQ ((Events{ ORVA_PROFILER_MONITOR_CONTENTION, ORVA_PROFILER_MONITOR_DONE }), wanted->take ());
	EXPECT_TRUE (unwanted->take ().empty ());
}

TEST (ProfilerMonitorEvents, TimedOutEnterReportsContentionThenFailAndAPollNothing)
{
	MonitorLog *log = install_monitor_log (ORVA_PROFILE_MONITOR_EVENTS);
	OrvaObject *obj = new_object ();
	log->watched = obj;
	Holder holder (obj);

	// A timeout of 0 is a poll: it fails at once and leaves no event, whereas the 150 ms attempt
	// below has to wait and logs two.
	EXPECT_FALSE (orva_monitor_try_enter (obj, 0));
	EXPECT_TRUE (log->take ().empty ());

	EXPECT_FALSE (orva_monitor_try_enter (obj, 150));
	EXPECT_EQ ((Events{ ORVA_PROFILER_MONITOR_CONTENTION, ORVA_PROFILER_MONITOR_FAIL }), log->take ());
	holder.release = true;
	// Once joined, the holder has left the monitor, so the next enter is uncontended.
	holder.thread.join ();

	// Free again: no event.
	ASSERT_TRUE (orva_monitor_try_enter (obj, 150));
	orva_monitor_exit (obj);
	EXPECT_TRUE (log->take ().empty ());
}

} // namespace
