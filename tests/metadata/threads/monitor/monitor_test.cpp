// Object monitors on the started runtime: record attachment and recursion, contention between
// attached threads, time-outs, Wait/Pulse hand-offs, the record pool's reuse of records of dead
// objects, the identity hash and the lock dump.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "io-layer/wapi.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/exception.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/monitor.h"
#include "mini/driver/jit-startup.h"
#include "utils/thread-registry.h"
#include "tests/metadata/threads/monitor/monitor_support.h"

namespace {

// Null until the environment below has started the runtime, then constant. Both new_object and the
// entry of each AttachedThread use it, so neither may run from a static initialiser.
OrvaDomain *domain;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("metadata-monitor", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
	}
};

// Registered while statics are initialised, so gtest calls SetUp before the first test of the
// program. gtest owns the object and deletes it. The wait handle tests depend on this start too,
// because their threads attach to the same domain.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

} // namespace

OrvaDomain *
monitor_test_domain ()
{
	return domain;
}

OrvaObject *
new_object ()
{
	return orva_object_new (domain, orva_defaults.object_class);
}

// Reads the monotonic clock, so setting the system time cannot bend a measured interval. The
// fraction is cut off: 1 s and 999999999 ns give 1999. The difference of two readings can
// therefore be off by almost 1 ms, which bounds on a time-out have to allow for.
gint64
now_ms ()
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return (gint64) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The thread may already run body_ before this constructor returns, which works because body_ is
// initialised before pthread_create. The thread keeps the address of this object, so the object
// must stay where it is until the join.
AttachedThread::AttachedThread (std::function<void ()> body)
    : body_ (std::move (body))
{
	if (pthread_create (&thread_, NULL, run, this) != 0)
		abort ();
}

// Joining here keeps the object and body_ alive for as long as the thread uses them. Locals that
// the body captures by reference must be declared before the AttachedThread: destruction runs in
// reverse order, so the join then comes before they go away.
AttachedThread::~AttachedThread ()
{
	join ();
}

// May be called again, as the destructor does after an explicit join; joined_ stops a second
// pthread_join on the same thread. The flag is a plain bool, so join belongs to one thread at a
// time. Once it returns, plain variables written by the body can be read without atomics.
void
AttachedThread::join ()
{
	if (!joined_) {
		pthread_join (thread_, NULL);
		joined_ = true;
	}
}

// Static, so that it fits the signature pthread_create wants; the object comes in through the
// argument. Attaching comes before the body and detaching after it, so all of the body's runtime
// calls are made by an attached thread.
void *
AttachedThread::run (void *self)
{
	orva_jit_thread_attach (domain);
	static_cast<AttachedThread *> (self)->body_ ();
	orva_thread_info_detach ();
	return NULL;
}

namespace {

const guint32 kInfinite = 0xFFFFFFFFu;
// Progress that must happen comes within this; nothing short is ever relied on.
const gint64 kDeadlineMs = 20000;

// Polls about once a millisecond and tests pred before the clock, so pred runs at least once. The
// predicate may itself take a monitor, as those built on waiters do, so the caller should expect
// it to compete for the lock.
bool
eventually (const std::function<bool ()> &pred)
{
	gint64 end = now_ms () + kDeadlineMs;
	while (!pred ()) {
		if (now_ms () > end)
			return false;
		usleep (1000);
	}
	return true;
}

// The value a monitor's owner field holds while the calling thread owns it; the tests compare the
// two directly.
gsize
self_id ()
{
	return GetCurrentThreadId ();
}

// Number of waiters queued on obj, read while owning it (waiters queue only while owning it).
size_t
waiters (OrvaObject *obj)
{
	// Entering also attaches a record to an object that has none, so the read below does not meet
	// a null synchronisation when the waiter has not started yet. A count of 1 tells the caller
	// more than that a thread is queued: since this thread could enter, the waiter has also let go
	// of the monitor.
	orva_monitor_enter (obj);
	size_t n = orvaeg_g_slist_length (obj->synchronisation->wait_list);
	orva_monitor_exit (obj);
	return n;
}

// Returns what the lock dump prints to standard output. The flush comes while the capture is still
// in place. gtest allows one capture of stdout at a time, so calls must not overlap.
std::string
dump (gboolean include_untaken)
{
	testing::internal::CaptureStdout ();
	orva_locks_dump (include_untaken);
	fflush (stdout);
	return testing::internal::GetCapturedStdout ();
}

// The -1 defaults mark a number that was not found, which a real count of 0 could not do.
struct DumpTotals {
	int arrays = -1, total = -1, used = -1, freelist = -1, recycle = -1;
};

// Parses the summary line wherever it stands in the dump. "Total locks (in 1 array(s)): 16, used:
// 2, on freelist: 14, to recycle: 0" gives 1, 16, 2, 14 and 0. If the wording departs from the
// format, sscanf stops there and the later fields keep -1.
DumpTotals
totals (const std::string &text)
{
	DumpTotals t;
	size_t at = text.find ("Total locks");
	if (at != std::string::npos)
		sscanf (text.c_str () + at, "Total locks (in %d array(s)): %d, used: %d, on freelist: %d, to recycle: %d",
		        &t.arrays, &t.total, &t.used, &t.freelist, &t.recycle);
	return t;
}

TEST (Monitor, HashIsTheShiftedAddressTimesTheGoldenRatio)
{
	// The address is shifted right by 3 and multiplied modulo 2^32. 0x1000 becomes 0x200, and
	// 0x200 * 0x9E3779B1 keeps the low word 0x6EF36200; 0x8 becomes 1 and yields the multiplier
	// itself.
	struct {
		gsize address;
		guint32 hash;
	} cases [] = {
		{ 0x1000, 0x6EF36200u },
		{ 0x8, 0x9E3779B1u },
		{ 0, 0 },
		{ 0xFFFFFFF8u, (guint32) (0x1FFFFFFFu * 0x9E3779B1u) },
	};
	// These addresses belong to no object, so the hash must come from the pointer value alone;
	// reading through it would crash the test.
	for (auto &c : cases)
		EXPECT_EQ (c.hash, orva_object_hash ((OrvaObject *) c.address)) << std::hex << c.address;
}

TEST (Monitor, MemberOffsetsCarryOffsetAndSize)
{
	// Read as offset * 256 + size, 4 is offset 0, 1028 is 4 * 256 + 4 and 2052 is 8 * 256 + 4:
	// three neighbouring fields of four bytes each. Reordering or resizing the record's members
	// changes these numbers.
	int owner = 0, nest = 0, entry_count = 0;
	orva_monitor_threads_sync_members_offset (&owner, &nest, &entry_count);
	EXPECT_EQ (4, owner);
	EXPECT_EQ (1028, nest);
	EXPECT_EQ (2052, entry_count);
}

// Follows one record through a whole life on one thread: nest goes 1, 2, 3 and back to 1, the
// owner is cleared by the last exit, and the same record serves the next lock.
TEST (Monitor, FirstLockAttachesARecordThatStaysThroughRecursion)
{
	OrvaObject *obj = new_object ();
	ASSERT_EQ (nullptr, obj->synchronisation);
	EXPECT_EQ (nullptr, orva_monitor_get_object_monitor_weak_link (obj));
	EXPECT_FALSE (ves_icall_System_Threading_Monitor_Monitor_test_synchronised (obj));

	ASSERT_TRUE (orva_monitor_enter (obj));
	OrvaThreadsSync *mon = obj->synchronisation;
	ASSERT_NE (nullptr, mon);
	EXPECT_EQ (self_id (), mon->owner);
	EXPECT_EQ (1u, mon->nest);
	EXPECT_NE (nullptr, orva_monitor_get_object_monitor_weak_link (obj));

	// A time-out of 0 still succeeds here because the caller already owns the monitor; each of the
	// two calls adds one level, from 1 to 3.
	EXPECT_TRUE (orva_monitor_try_enter (obj, 0));
	EXPECT_TRUE (ves_icall_System_Threading_Monitor_Monitor_try_enter (obj, 0));
	EXPECT_EQ (3u, mon->nest);
	EXPECT_TRUE (ves_icall_System_Threading_Monitor_Monitor_test_owner (obj));
	EXPECT_TRUE (ves_icall_System_Threading_Monitor_Monitor_test_synchronised (obj));

	orva_monitor_exit (obj);
	orva_monitor_exit (obj);
	EXPECT_EQ (1u, mon->nest);
	EXPECT_EQ (self_id (), mon->owner);
	orva_monitor_exit (obj);
	// A free monitor is recognised by owner 0, not by its nest, which never drops to 0 here.
	EXPECT_EQ (0u, mon->owner);
	EXPECT_EQ (1u, mon->nest); // left for the next owner
	EXPECT_EQ (mon, obj->synchronisation);
	EXPECT_FALSE (ves_icall_System_Threading_Monitor_Monitor_test_owner (obj));
	EXPECT_FALSE (ves_icall_System_Threading_Monitor_Monitor_test_synchronised (obj));

	// Exit of a free monitor, and of one never locked, changes nothing.
	orva_monitor_exit (obj);
	EXPECT_EQ (0u, mon->owner);
	EXPECT_EQ (1u, mon->nest);
	OrvaObject *never = new_object ();
	orva_monitor_exit (never);
	EXPECT_EQ (nullptr, never->synchronisation);

	// Starts FALSE so that the call itself has to report the lock through the variable.
	OrvaBoolean taken = FALSE;
	ves_icall_System_Threading_Monitor_Monitor_try_enter_with_atomic_var (obj, kInfinite, &taken);
	EXPECT_TRUE (taken);
	EXPECT_EQ (mon, obj->synchronisation);
	orva_monitor_exit (obj);
}

TEST (Monitor, ExitByAnotherThreadLeavesTheOwnerInPlace)
{
	OrvaObject *obj = new_object ();
	ASSERT_TRUE (orva_monitor_enter (obj));
	ASSERT_TRUE (orva_monitor_enter (obj));
	// Each flag starts at the opposite of the expected value, so a body that did not run would
	// fail the checks.
	std::atomic<bool> owner_seen{ true }, synchronised_seen{ false }, took{ true };
	AttachedThread other ([&] {
		// Two exits match the owner's two levels. If a foreign exit counted at all, the nest would
		// drop below 2 or the monitor would come free, and the try below would succeed.
		orva_monitor_exit (obj);
		orva_monitor_exit (obj);
		owner_seen = ves_icall_System_Threading_Monitor_Monitor_test_owner (obj);
		synchronised_seen = ves_icall_System_Threading_Monitor_Monitor_test_synchronised (obj);
		took = orva_monitor_try_enter (obj, 0);
	});
	other.join ();
	EXPECT_FALSE (owner_seen);
	EXPECT_TRUE (synchronised_seen);
	EXPECT_FALSE (took);
	EXPECT_EQ (self_id (), obj->synchronisation->owner);
	EXPECT_EQ (2u, obj->synchronisation->nest);
	orva_monitor_exit (obj);
	orva_monitor_exit (obj);
	EXPECT_EQ (0u, obj->synchronisation->owner);
}

// Eight threads with 20000 rounds each must end at exactly 160000. A smaller sum means that two
// threads were inside the monitor together and one update was lost.
TEST (Monitor, ContendedIncrementsAreExact)
{
	const int kThreads = 8, kRounds = 20000;
	OrvaObject *obj = new_object ();
	static volatile int counter;
	// The counter is static and keeps its value between runs, so a repeated test has to reset it.
	counter = 0;
	std::atomic<int> failures{ 0 };
	{
		// The threads are held by pointer because a growing vector moves its elements, while each
		// thread relies on the fixed address of its AttachedThread. Leaving this block destroys
		// the vector and so joins all of them before the results are read.
		std::vector<std::unique_ptr<AttachedThread>> threads;
		for (int t = 0; t < kThreads; t++)
			threads.emplace_back (new AttachedThread ([&] {
				for (int i = 0; i < kRounds; i++) {
					if (!orva_monitor_enter (obj))
						failures++;
					// A nested enter on every tenth round keeps recursion in the mix.
					if (i % 10 == 0 && !orva_monitor_enter (obj))
						failures++;
					// Load and store are separate steps, which leaves a gap where a second thread
					// in the monitor would spoil the count. volatile makes both accesses happen
					// but does not make them atomic; the monitor alone protects them.
					int v = counter;
					counter = v + 1;
					if (i % 10 == 0)
						orva_monitor_exit (obj);
					orva_monitor_exit (obj);
				}
			}));
	}
	EXPECT_EQ (0, failures.load ());
	EXPECT_EQ (kThreads * kRounds, counter);
	EXPECT_EQ (0u, obj->synchronisation->owner);
	EXPECT_EQ (1u, obj->synchronisation->nest);
	// entry_count rises while a thread is blocked on entry. Zero here shows that each enterer that
	// had to block took its count back.
	EXPECT_EQ (0, obj->synchronisation->entry_count);
}

TEST (Monitor, TryEnterOnAHeldMonitorFailsAtOnceOrAfterItsTimeOut)
{
	OrvaObject *obj = new_object ();
	ASSERT_TRUE (orva_monitor_enter (obj));
	// Plain variables suffice, since they are read only after the join.
	gint64 zero_ms = -1, timed_ms = -1, icall_ms = -1;
	bool zero = true, timed = true, icall = true;
	AttachedThread other ([&] {
		gint64 t0 = now_ms ();
		zero = orva_monitor_try_enter (obj, 0);
		zero_ms = now_ms () - t0;
		t0 = now_ms ();
		timed = orva_monitor_try_enter (obj, 250);
		timed_ms = now_ms () - t0;
		t0 = now_ms ();
		icall = ves_icall_System_Threading_Monitor_Monitor_try_enter (obj, 250);
		icall_ms = now_ms () - t0;
	});
	other.join ();
	EXPECT_FALSE (zero);
	EXPECT_LT (zero_ms, 1000);
	EXPECT_FALSE (timed);
	// The time-out is 250 ms. The lower bound of 240 leaves room for truncated clock readings and
	// timer granularity, the upper one for a loaded machine.
	EXPECT_GE (timed_ms, 240);
	EXPECT_LT (timed_ms, 5000);
	EXPECT_FALSE (icall);
	EXPECT_GE (icall_ms, 240);
	EXPECT_LT (icall_ms, 5000);
	EXPECT_EQ (self_id (), obj->synchronisation->owner);
	orva_monitor_exit (obj);
}

TEST (Monitor, BlockedEntererTakesTheMonitorWhenReleased)
{
	OrvaObject *obj = new_object ();
	ASSERT_TRUE (orva_monitor_enter (obj));
	std::atomic<bool> took{ false };
	AttachedThread other ([&] {
		// The time-out is longer than the 20000 ms deadline of the check below, so it does not
		// expire while that check is still polling.
		took = orva_monitor_try_enter (obj, 60000);
		orva_monitor_exit (obj);
	});
	// Releases only once the other thread is known to be blocked. Without this the monitor could
	// be free before the thread tried it, and the test would pass without any hand-over.
	ASSERT_TRUE (eventually ([&] { return obj->synchronisation->entry_count > 0; }));
	orva_monitor_exit (obj);
	other.join ();
	EXPECT_TRUE (took);
}

// Both threads race to attach the first record to the same object. Whichever loses must use the
// winner's record, or each would lock a record of its own. The outcome depends on timing, hence 50
// rounds with a fresh object each.
TEST (Monitor, TwoThreadsLockingAFreshObjectShareOneRecord)
{
	for (int round = 0; round < 50; round++) {
		OrvaObject *obj = new_object ();
		std::atomic<int> ready{ 0 };
		OrvaThreadsSync *seen [2] = {};
		auto body = [&] (int k) {
			// A spinning barrier: neither thread goes on until both have arrived, so their first
			// enters fall close together. Sleeping here would spread them apart.
			ready++;
			while (ready.load () < 2)
				;
			orva_monitor_enter (obj);
			// Read while owning the monitor. Each thread writes its own slot, and the slots are
			// compared after both joins.
			seen [k] = obj->synchronisation;
			orva_monitor_exit (obj);
		};
		AttachedThread a ([&] { body (0); });
		AttachedThread b ([&] { body (1); });
		a.join ();
		b.join ();
		ASSERT_NE (nullptr, seen [0]);
		EXPECT_EQ (seen [0], seen [1]);
		EXPECT_EQ (seen [0], obj->synchronisation);
		EXPECT_EQ (0u, obj->synchronisation->owner);
	}
}

TEST (Monitor, WaitReleasesEveryLevelAndReturnsAtTheSameNest)
{
	OrvaObject *obj = new_object ();
	std::atomic<bool> woken{ false };
	std::atomic<guint32> nest_after{ 0 };
	std::atomic<gsize> owner_after{ 0 };
	gsize waiter_id = 0;
	AttachedThread waiter ([&] {
		waiter_id = self_id ();
		orva_monitor_enter (obj);
		orva_monitor_enter (obj);
		orva_monitor_enter (obj);
		woken = ves_icall_System_Threading_Monitor_Monitor_wait (obj, kInfinite);
		nest_after = obj->synchronisation->nest;
		owner_after = obj->synchronisation->owner;
		orva_monitor_exit (obj);
		orva_monitor_exit (obj);
		orva_monitor_exit (obj);
	});
	// The waiter gave up all three levels: this thread can enter.
	ASSERT_TRUE (eventually ([&] { return waiters (obj) == 1; }));
	orva_monitor_enter (obj);
	// The nest belongs to the present owner: it is 1 here, although the waiter gave up three
	// levels. The waiter's 3 has to be kept elsewhere and put back when its wait returns.
	EXPECT_EQ (1u, obj->synchronisation->nest);
	ves_icall_System_Threading_Monitor_Monitor_pulse (obj);
	// Pulse itself takes the waiter off the list; the waiter cannot have done it, as this thread
	// still owns the monitor.
	EXPECT_EQ (0u, orvaeg_g_slist_length (obj->synchronisation->wait_list));
	orva_monitor_exit (obj);
	waiter.join ();
	EXPECT_TRUE (woken);
	EXPECT_EQ (3u, nest_after.load ());
	EXPECT_EQ (waiter_id, owner_after.load ());
	EXPECT_EQ (0u, obj->synchronisation->owner);
}

TEST (Monitor, PulseWakesTheEarliestWaiterAndPulseAllTheRest)
{
	OrvaObject *obj = new_object ();
	const int kWaiters = 3;
	// Holds the place in which waiter k woke, or -1 if its wait has not succeeded.
	std::atomic<int> woken_order [kWaiters];
	std::atomic<int> order{ 0 };
	// Counts a wake only once its place is stored, so a reader that sees the count sees the place.
	std::atomic<int> wakes{ 0 };
	std::vector<std::unique_ptr<AttachedThread>> threads;
	for (int k = 0; k < kWaiters; k++) {
		woken_order [k] = -1;
		// k is captured by value because the loop goes on changing it; the other captures refer to
		// locals that outlive the threads.
		threads.emplace_back (new AttachedThread ([&, k] {
			orva_monitor_enter (obj);
			if (ves_icall_System_Threading_Monitor_Monitor_wait (obj, kInfinite)) {
				woken_order [k] = order++;
				wakes++;
			}
			orva_monitor_exit (obj);
		}));
		// Each waiter begins before the next one starts.
		ASSERT_TRUE (eventually ([&] { return waiters (obj) == (size_t) k + 1; }));
	}
	orva_monitor_enter (obj);
	ves_icall_System_Threading_Monitor_Monitor_pulse (obj);
	orva_monitor_exit (obj);
	ASSERT_TRUE (eventually ([&] { return wakes.load () == 1; }));
	// Waiter 0 queued first, so a single pulse must give it place 0 and leave the other two
	// queued.
	EXPECT_EQ (0, woken_order [0].load ());
	EXPECT_EQ (2u, waiters (obj));
	orva_monitor_enter (obj);
	ves_icall_System_Threading_Monitor_Monitor_pulse_all (obj);
	EXPECT_EQ (nullptr, obj->synchronisation->wait_list);
	orva_monitor_exit (obj);
	// Destroys the threads and so joins them. After this the counts are final.
	threads.clear ();
	EXPECT_EQ (3, wakes.load ());
	// Only the fact that both woke is checked. After pulse_all they compete for the monitor, and
	// the test fixes no order between them.
	EXPECT_NE (-1, woken_order [1].load ());
	EXPECT_NE (-1, woken_order [2].load ());
}

// Pulses reach only threads already waiting. If one were stored, the wait below would return true
// at once instead of running its 200 ms. Even a timed-out wait returns owning the monitor at its
// old nest.
TEST (Monitor, PulseWithoutWaitersIsNotRemembered)
{
	OrvaObject *obj = new_object ();
	orva_monitor_enter (obj);
	ves_icall_System_Threading_Monitor_Monitor_pulse (obj);
	ves_icall_System_Threading_Monitor_Monitor_pulse_all (obj);
	gint64 t0 = now_ms ();
	EXPECT_FALSE (ves_icall_System_Threading_Monitor_Monitor_wait (obj, 200));
	EXPECT_GE (now_ms () - t0, 190);
	EXPECT_EQ (self_id (), obj->synchronisation->owner);
	EXPECT_EQ (1u, obj->synchronisation->nest);
	EXPECT_EQ (nullptr, obj->synchronisation->wait_list);
	orva_monitor_exit (obj);
}

// The wait times out while this thread holds the monitor; a pulse given before this thread lets
// go reaches the waiter while it takes the monitor back, and counts.
TEST (Monitor, PulseDuringTheRetakeAfterATimeOutCounts)
{
	OrvaObject *obj = new_object ();
	std::atomic<int> result{ -1 };
	std::atomic<gint64> waited{ 0 };
	AttachedThread waiter ([&] {
		orva_monitor_enter (obj);
		gint64 t0 = now_ms ();
		result = ves_icall_System_Threading_Monitor_Monitor_wait (obj, 200);
		waited = now_ms () - t0;
		orva_monitor_exit (obj);
	});
	ASSERT_TRUE (eventually ([&] { return waiters (obj) == 1; }));
	orva_monitor_enter (obj);
	// The wait expires after 200 ms, but this thread keeps the monitor for 700 ms, so the waiter
	// is stuck taking it back when the pulse arrives.
	usleep (700 * 1000);
	ves_icall_System_Threading_Monitor_Monitor_pulse (obj);
	orva_monitor_exit (obj);
	waiter.join ();
	EXPECT_EQ (1, result.load ());
	// The measured time includes the retake, so it must be far beyond the 200 ms time-out. A
	// shorter one would mean that wait returned without the monitor.
	EXPECT_GE (waited.load (), 600);
}

TEST (Monitor, TimedOutWaitWithoutPulseReturnsFalseAndLeavesNoEvent)
{
	OrvaObject *obj = new_object ();
	// -1 stands for a wait that has not returned, apart from 0 for timed out and 1 for pulsed.
	std::atomic<int> result{ -1 };
	AttachedThread waiter ([&] {
		orva_monitor_enter (obj);
		result = ves_icall_System_Threading_Monitor_Monitor_wait (obj, 100);
		orva_monitor_exit (obj);
	});
	waiter.join ();
	EXPECT_EQ (0, result.load ());
	EXPECT_EQ (nullptr, obj->synchronisation->wait_list);
}

TEST (Monitor, LockDumpPrintsHeldAndUntakenLocks)
{
	// One object is held twice, the other has a record but no owner. The dump lists the second
	// only when asked for untaken locks.
	OrvaObject *held = new_object ();
	OrvaObject *free_one = new_object ();
	orva_monitor_enter (held);
	orva_monitor_enter (held);
	orva_monitor_enter (free_one);
	orva_monitor_exit (free_one);

	char line [160];
	snprintf (line, sizeof line, "Lock %p in object %p held by thread %p, nest level: 2\n",
	        (void *) held->synchronisation, (void *) held, (void *) self_id ());
	char untaken [160];
	snprintf (untaken, sizeof untaken, "Lock %p in object %p untaken\n", (void *) free_one->synchronisation,
	        (void *) free_one);

	std::string text = dump (FALSE);
	EXPECT_NE (std::string::npos, text.find (line)) << text;
	EXPECT_EQ (std::string::npos, text.find (untaken));
	DumpTotals t = totals (text);
	EXPECT_GE (t.arrays, 1);
	EXPECT_GE (t.total, 16);
	// Both records count as used, for the untaken one is still attached to its living object.
	EXPECT_GE (t.used, 2);
	EXPECT_LE (t.used + t.freelist + t.recycle, t.total);

	text = dump (TRUE);
	EXPECT_NE (std::string::npos, text.find (untaken)) << text;
	orva_monitor_exit (held);
	orva_monitor_exit (held);
}

// Objects locked once and dropped: after a collection their records come back when the free
// list runs dry, so locking as many fresh objects again needs no new block.
__attribute__ ((noinline)) void
lock_and_drop (int count)
{
	// The references stay in this function's own frame, which noinline keeps apart from the
	// caller's. The caller's live frame then does not keep the objects reachable during the
	// collections.
	for (int i = 0; i < count; i++) {
		OrvaObject *obj = new_object ();
		orva_monitor_enter (obj);
		orva_monitor_exit (obj);
	}
}

TEST (Monitor, RecordsOfDeadObjectsAreReused)
{
	const int kCount = 600;
	lock_and_drop (kCount);
	orva_gc_collect (0);
	orva_gc_collect (0);
	DumpTotals before = totals (dump (FALSE));
	// Also stops the test when the summary could not be parsed, before the -1 values go into the
	// sum below.
	ASSERT_GT (before.total, 0);
	// Conservative scanning may keep a few of them alive; most must be recyclable.
	ASSERT_GE (before.recycle, kCount / 2) << "records of dead objects are not released by the collector";
	// Empty the free list and then use as many records as were recyclable.
	int needed = before.freelist + before.recycle;
	// The array has to keep the new objects alive until the second dump. If they died, their
	// records could be recycled again and the used count could fall below needed. With 100 free
	// and 590 recyclable records, needed is 690: the first 100 locks drain the free list and the
	// rest must draw on recycled records.
	OrvaObject **live = (OrvaObject **) orva_gc_alloc_fixed (sizeof (OrvaObject *) * needed, NULL);
	for (int i = 0; i < needed; i++) {
		live [i] = new_object ();
		orva_monitor_enter (live [i]);
		orva_monitor_exit (live [i]);
	}
	DumpTotals after = totals (dump (FALSE));
	EXPECT_EQ (before.total, after.total);
	EXPECT_EQ (before.arrays, after.arrays);
	EXPECT_GE (after.used, needed);
	orva_gc_free_fixed (live);
}

} // namespace

namespace {

// A wait broken by an interruption takes the monitor back, at its nest, before it returns: it
// stays blocked while another thread holds the monitor, and returns owning it.
TEST (Monitor, InterruptedWaitReturnsOwningTheMonitorAgain)
{
	OrvaObject *obj = new_object ();
	std::atomic<WapiHandle> handle{ nullptr };
	std::atomic<bool> returned{ false };
	std::atomic<int> result{ -1 };
	std::atomic<guint32> nest_after{ 0 };
	std::atomic<bool> owner_after{ false };
	AttachedThread waiter ([&] {
		// Stored before the thread enters the monitor, so the handle is valid once the main thread
		// sees the waiter queued.
		handle = orva_thread_info_open_handle ();
		orva_monitor_enter (obj);
		orva_monitor_enter (obj);
		orva_monitor_enter (obj);
		result = ves_icall_System_Threading_Monitor_Monitor_wait (obj, kInfinite);
		// Set directly after the wait, so the main thread can tell whether the wait came back
		// while the monitor was still held.
		returned = true;
		nest_after = obj->synchronisation->nest;
		owner_after = ves_icall_System_Threading_Monitor_Monitor_test_owner (obj);
		// Clears the interruption state, so it does not linger on this thread for later calls.
		wapi_clear_interruption ();
		orva_monitor_exit (obj);
		orva_monitor_exit (obj);
		orva_monitor_exit (obj);
	});
	ASSERT_TRUE (eventually ([&] { return waiters (obj) == 1; }));
	orva_monitor_enter (obj);
	// Sent while this thread owns the monitor. The interruption ends the waiting, but the waiter
	// then blocks on the retake; the 400 ms give it time to return too early if it wrongly could.
	wapi_interrupt_thread (handle.load ());
	usleep (400 * 1000);
	EXPECT_FALSE (returned.load ());
	orva_monitor_exit (obj);
	waiter.join ();
	// No pulse was given, so the broken wait reports false.
	EXPECT_EQ (0, result.load ());
	EXPECT_EQ (3u, nest_after.load ());
	EXPECT_TRUE (owner_after.load ());
	EXPECT_EQ (nullptr, obj->synchronisation->wait_list);
	EXPECT_EQ (0u, obj->synchronisation->owner);
}

} // namespace

namespace {

// Without a managed caller to catch it, the exception of a call that demands ownership ends the
// process with its message.
TEST (MonitorDeathTest, WaitAndPulseDemandOwnership)
{
	// In the fast style gtest forks and runs the statement in the child straight away. The child
	// therefore inherits the started runtime and the present state of both monitors, and its death
	// leaves this process untouched.
	testing::FLAGS_gtest_death_test_style = "fast";
	OrvaObject *never = new_object ();
	// The newline in the pattern matters: it tells this message from "Not locked by this thread",
	// which begins the same way.
	EXPECT_DEATH (ves_icall_System_Threading_Monitor_Monitor_pulse (never), "SynchronizationLockException: Not locked\n");
	OrvaObject *other = new_object ();
	std::atomic<bool> held{ false }, release{ false };
	AttachedThread owner ([&] {
		orva_monitor_enter (other);
		held = true;
		while (!release.load ())
			usleep (1000);
		orva_monitor_exit (other);
	});
	ASSERT_TRUE (eventually ([&] { return held.load (); }));
	// Even with a time-out of 0 the call must fail on ownership rather than report a timed-out
	// wait.
	EXPECT_DEATH (ves_icall_System_Threading_Monitor_Monitor_wait (other, 0), "SynchronizationLockException: Not locked by this thread");
	EXPECT_DEATH (ves_icall_System_Threading_Monitor_Monitor_pulse_all (other), "SynchronizationLockException: Not locked by this thread");
	// Ends the owner's loop; the destructor of owner joins that thread and would block for good
	// without this.
	release = true;
}

} // namespace
