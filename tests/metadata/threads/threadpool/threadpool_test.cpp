// The thread pool on a runtime started once in this process: the concurrent queue's segments and
// its exactly-once hand-out under contention, the work-stealing queue's growth and its race for
// the last item, the pool sizes, job timing, suspension, domain job removal, the execution context
// each job runs in, and the socket dispatch on socket pairs with the results recorded as they
// reach the IO pool.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/threadpool.h"
#include "metadata/types/marshal-hooks.h"
#include "metadata/runtime/vtable.h"
#include "mini/driver/jit-startup.h"
#include "utils/orva-proclib.h"

namespace {

// Both are null until RuntimeStart::SetUp has run, so nothing may use them during static
// initialisation. The helpers below read them without a check.
OrvaDomain *domain;
OrvaImage *fixture;

class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("metadata-threadpool", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, ORVA_POOL_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = assembly->image;
	}
};

// Registered during static initialisation, before the tests start. gtest takes ownership of the
// object and runs its SetUp once ahead of the first test; a fatal failure there keeps the tests
// from running.
testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Polls until the condition holds; the deadline is generous since the emulator is slow.
template <typename F>
bool
eventually (F cond)
{
	// 60 seconds, checked every 5 ms. The condition is tested before the deadline, so one that
	// becomes true during the last sleep still counts. A timeout only returns false, and the
	// caller decides whether that is fatal.
	gint64 end = orva_msec_ticks () + 60000;
	while (!cond ()) {
		if (orva_msec_ticks () > end)
			return false;
		usleep (5000);
	}
	return true;
}

OrvaClass *
fixture_class (const char *name)
{
	OrvaClass *klass = orva_class_from_name (fixture, "PoolFixture", name);
	EXPECT_NE (klass, nullptr) << name;
	return klass;
}

OrvaObject *
call_static (const char *name)
{
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class ("Jobs"), name, 0);
	EXPECT_NE (m, nullptr) << name;
	return orva_runtime_invoke (m, NULL, NULL, NULL);
}

gint32
static_int (const char *name)
{
	OrvaClass *klass = fixture_class ("Jobs");
	OrvaClassField *field = orva_class_get_field_from_name (klass, name);
	// The field's value is written straight into this variable, so the field named must be a
	// 32-bit integer. Each call reads it afresh, which lets the polling lambdas see what workers
	// have changed.
	gint32 value = 0;
	orva_field_static_get_value (orva_class_vtable (domain, klass), field, &value);
	return value;
}

// A work item as ThreadPool.QueueUserWorkItem makes one: the delegate and its state.
OrvaAsyncResult *
work_item (OrvaObject *callback)
{
	OrvaAsyncResult *ar = (OrvaAsyncResult *) orva_object_new (domain, orva_defaults.asyncresult_class);
	// The reference goes in through the collector's write barrier, because a plain store into a
	// heap object could escape its notice.
	orva_gc_wbarrier_set_field (&ar->obj, &ar->async_delegate, callback);
	return ar;
}

OrvaObject *
boxed (gint32 v)
{
	return orva_value_box (domain, orva_defaults.int32_class, &v);
}

gint32
unboxed (OrvaObject *o)
{
	return *(gint32 *) orva_object_unbox (o);
}

// ---- concurrent queue ----

TEST (ConcurrentQueue, SixtyFourthItemLinksTheNextSegment)
{
	OrvaCQ *cq = orva_cq_create ();
	// Fetched now because the queue's head moves on to the next segment once this one has been
	// emptied.
	OrvaCQItem *first = (OrvaCQItem *) orva_mlist_get_data (cq->head);
	for (int i = 0; i < 63; i++)
		orva_cq_enqueue (cq, boxed (i));
	// With 63 items in, the first segment still has one free slot and no successor. The next
	// enqueue fills slot 63 and links the second segment at once, before any item needs it.
	EXPECT_EQ (orva_mlist_next (cq->tail), nullptr);
	orva_cq_enqueue (cq, boxed (63));
	EXPECT_EQ (first->last, 64);
	EXPECT_EQ (unboxed (((OrvaObject **) first->items->vector) [63]), 63);
	OrvaMList *second = orva_mlist_next (cq->head);
	ASSERT_NE (second, nullptr);
	EXPECT_EQ (cq->tail, second);
	orva_cq_enqueue (cq, boxed (64));
	OrvaCQItem *seg = (OrvaCQItem *) orva_mlist_get_data (second);
	EXPECT_EQ (seg->last, 1);
	EXPECT_EQ (unboxed (((OrvaObject **) seg->items->vector) [0]), 64);
	// The count spans segments: 64 in the first and 1 in the second.
	EXPECT_EQ (orva_cq_count (cq), 65);
	// Taken in order; taking slot 63 moves the head to the next segment.
	for (int i = 0; i < 65; i++) {
		OrvaObject *o = NULL;
		ASSERT_TRUE (orva_cq_dequeue (cq, &o));
		EXPECT_EQ (unboxed (o), i);
	}
	EXPECT_EQ (cq->head, second);
	orva_cq_destroy (cq);
}

TEST (ConcurrentQueue, EmptyAndNull)
{
	OrvaCQ *cq = orva_cq_create ();
	OrvaObject *o = NULL;
	EXPECT_FALSE (orva_cq_dequeue (cq, &o));
	// A null item is dropped rather than stored: the count stays 0 and the dequeue after it still
	// finds nothing and leaves the output null.
	orva_cq_enqueue (cq, NULL);
	EXPECT_EQ (orva_cq_count (cq), 0);
	EXPECT_FALSE (orva_cq_dequeue (cq, &o));
	EXPECT_EQ (o, nullptr);
	EXPECT_EQ (orva_cq_count (NULL), 0);
	orva_cq_destroy (NULL);
	orva_cq_destroy (cq);
}

// Shared by the eight threads of the contention test. The plain fields are set before any thread
// starts and only read afterwards; whatever changes during the run is atomic.
struct CQRun {
	OrvaCQ *cq;
	int per_producer;
	int producers;
	std::atomic<int> producing{ 0 };
	std::atomic<long long> sum{ 0 };
	std::atomic<int> taken{ 0 };
	std::atomic<int> done{ 0 };
	std::atomic<int> base{ 0 };
};

void
cq_producer (gpointer arg)
{
	CQRun *run = (CQRun *) arg;
	// Reserves a separate range for each producer: the four get 0, 100000, 200000 and 300000 in
	// some order, so together they enqueue each value from 1 to 400000 exactly once.
	int first = run->base.fetch_add (run->per_producer);
	for (int i = 0; i < run->per_producer; i++)
		orva_cq_enqueue (run->cq, boxed (first + i + 1));
	// Lowered only after the last enqueue, so a consumer that reads 0 knows that no further item
	// can arrive.
	run->producing.fetch_sub (1);
	run->done.fetch_add (1);
}

void
cq_consumer (gpointer arg)
{
	CQRun *run = (CQRun *) arg;
	long long sum = 0;
	int taken = 0;
	for (;;) {
		OrvaObject *o = NULL;
		// The totals stay in locals during the loop, so consumers contend on the queue and not on
		// the shared counters.
		if (orva_cq_dequeue (run->cq, &o)) {
			sum += unboxed (o);
			taken++;
		} else if (run->producing.load () == 0 && orva_cq_count (run->cq) == 0) {
			// An empty queue alone does not end the loop, since a producer may still be adding.
			// The order of the two tests matters: if the count were read first, a producer could
			// add its last items and finish in between, and those items would be left behind.
			break;
		}
	}
	run->sum += sum;
	run->taken += taken;
	// Raised after both totals are added, so a main thread that sees all eight threads done reads
	// complete sums.
	run->done.fetch_add (1);
}

TEST (ConcurrentQueue, FourProducersFourConsumersTakeEveryItemOnce)
{
	CQRun run;
	run.cq = orva_cq_create ();
	run.per_producer = 100000;
	run.producers = 4;
	// Set before any thread exists. A consumer that started first and read 0 here would leave at
	// once.
	run.producing = 4;
	for (int i = 0; i < 4; i++)
		ASSERT_NE (orva_thread_create_internal (domain, (gpointer) cq_producer, &run, FALSE, 0), nullptr);
	for (int i = 0; i < 4; i++)
		ASSERT_NE (orva_thread_create_internal (domain, (gpointer) cq_consumer, &run, FALSE, 0), nullptr);
	gint64 end = orva_msec_ticks () + 600000;
	while (run.done.load () < 8 && orva_msec_ticks () < end)
		usleep (20000);
	// Checked before the totals, which mean nothing while a thread is still running. The limit
	// above is ten minutes.
	ASSERT_EQ (run.done.load (), 8);
	long long n = 400000;
	EXPECT_EQ (run.taken.load (), n);
	// The count alone would miss one item lost and another taken twice; the sum of the values
	// exposes that. For 400000 items it is 80000200000, which needs more than 32 bits.
	EXPECT_EQ (run.sum.load (), n * (n + 1) / 2);
	EXPECT_EQ (orva_cq_count (run.cq), 0);
	orva_cq_destroy (run.cq);
}

// ---- work-stealing queue ----

TEST (WorkStealingQueue, ThirtySecondPushGrowsInOrder)
{
	// The local push and pop calls name no queue: they work on the one that belongs to the calling
	// thread, which is the queue created here.
	OrvaWSQ *wsq = orva_wsq_create ();
	ASSERT_NE (wsq, nullptr);
	// Move head away from 0 first, so that growing has to unwrap the ring.
	for (int i = 0; i < 5; i++)
		ASSERT_TRUE (orva_wsq_local_push (boxed (-1)));
	std::atomic<int> stolen{ 0 };
	// Stealing needs a second thread, since a thread's attempt on its own queue takes nothing. The
	// stolen items are discarded; only the five steps of the head matter.
	struct Thief {
		static void *run (void *arg)
		{
			OrvaWSQ *q = *(OrvaWSQ **) arg;
			for (int i = 0; i < 5; i++) {
				// Reset for each attempt, because a steal into a slot that already holds something
				// does nothing.
				void *o = NULL;
				orva_wsq_try_steal (q, &o, 1000);
			}
			return NULL;
		}
	};
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, NULL, Thief::run, &wsq), 0);
	pthread_join (t, NULL);
	(void) stolen;
	ASSERT_EQ (wsq->head, 5);
	for (int i = 0; i < 31; i++)
		ASSERT_TRUE (orva_wsq_local_push (boxed (i)));
	// The ring has 32 slots and head is 5, so these 31 items lie in slots 5 to 31 and then 0 to 3.
	// The next push doubles the ring to 64 and moves the oldest item to slot 0, which leaves head
	// at 0 and tail at 32.
	EXPECT_EQ (wsq->mask, 31);
	EXPECT_EQ (orva_wsq_count (wsq), 31);
	ASSERT_TRUE (orva_wsq_local_push (boxed (31)));
	EXPECT_EQ (wsq->mask, 63);
	EXPECT_EQ (wsq->queue->max_length, 64u);
	EXPECT_EQ (wsq->head, 0);
	EXPECT_EQ (wsq->tail, 32);
	// Slot i holding value i proves that the wrapped part was copied behind the rest and not left
	// where it was.
	for (int i = 0; i < 32; i++)
		EXPECT_EQ (unboxed (((OrvaObject **) wsq->queue->vector) [i]), i);
	// The owner pops the newest first.
	for (int i = 31; i >= 0; i--) {
		void *o = NULL;
		ASSERT_TRUE (orva_wsq_local_pop (&o));
		EXPECT_EQ (unboxed ((OrvaObject *) o), i);
	}
	void *o = NULL;
	EXPECT_FALSE (orva_wsq_local_pop (&o));
	// The queue must be empty by now, since destroying one that still holds items is fatal.
	orva_wsq_destroy (wsq);
}

// The two sides of the race hand each round over through a counter. A waiter spins first, so that
// two cores race for real; past that it sleeps on the counter until the other side publishes, so
// that on a busy machine (the other side not running) a round costs one wake-up, not slices of
// spinning and yielding: spinning alone let 100,000 rounds outlast the test's limit under load.
// The publisher makes the wake-up call only when a waiter sleeps, so a race between two running
// cores is as tight as with spinning alone.
struct Handoff {
	// Holds the latest round published and only goes up, so a waiter can test for "at least" its
	// round.
	std::atomic<int> value{ 0 };
	// Counts waiters that have given up spinning. At zero the publisher skips the system call.
	std::atomic<int> sleepers{ 0 };
};

static void
publish (Handoff &h, int value)
{
	// The store comes before the look at sleepers, while a waiter announces itself before it loads
	// the value. As all four accesses are sequentially consistent, at least one side sees the
	// other: either the publisher wakes the waiter or the waiter finds the new value.
	h.value.store (value, std::memory_order_seq_cst);
	if (h.sleepers.load (std::memory_order_seq_cst) > 0)
		syscall (SYS_futex, (int *) &h.value, FUTEX_WAKE_PRIVATE, INT_MAX, NULL, NULL, 0);
}

static void
await_at_least (Handoff &h, int value)
{
	// The acquire load pairs with the publisher's store, so whatever the other side wrote before
	// publishing is visible once this returns.
	for (unsigned spins = 0; spins < 4096; spins++)
		if (h.value.load (std::memory_order_acquire) >= value)
			return;
	h.sleepers.fetch_add (1, std::memory_order_seq_cst);
	for (;;) {
		int seen = h.value.load (std::memory_order_seq_cst);
		if (seen >= value)
			break;
		// Bounded, should a wake-up come between the load and the wait.
		struct timespec tick = { 0, 1000000 };
		// Sleeps only if the word still equals the value just seen, and for at most 1 ms (1000000
		// ns). The result is ignored because the loop reads the value again after any kind of
		// return.
		syscall (SYS_futex, (int *) &h.value, FUTEX_WAIT_PRIVATE, seen, &tick, NULL, 0);
	}
	h.sleepers.fetch_sub (1, std::memory_order_seq_cst);
}

// The owner publishes in round and the thief answers in stolen_round, so neither can get more than
// one round ahead. Only the thief changes thief_got.
struct Race {
	OrvaWSQ *wsq;
	Handoff round;
	Handoff stolen_round;
	std::atomic<int> thief_got{ 0 };
	int rounds;
};

void *
race_thief (void *arg)
{
	Race *r = (Race *) arg;
	for (int i = 1; i <= r->rounds; i++) {
		await_at_least (r->round, i);
		void *o = NULL;
		orva_wsq_try_steal (r->wsq, &o, 1000);
		if (o)
			r->thief_got++;
		// Published after thief_got is updated, so an owner that sees round i finished also sees
		// whether the thief won it.
		publish (r->stolen_round, i);
	}
	return NULL;
}

TEST (WorkStealingQueue, OwnerAndThiefRaceForTheLastItem)
{
	Race r;
	r.wsq = orva_wsq_create ();
	r.rounds = 100000;
	OrvaObject *item = boxed (7);
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, NULL, race_thief, &r), 0);
	int owner_got = 0, both = 0, neither = 0;
	for (int i = 1; i <= r.rounds; i++) {
		ASSERT_TRUE (orva_wsq_local_push (item));
		// Read before the round is opened. The thief cannot touch the counter until then, so a
		// later difference belongs to this round.
		int before = r.thief_got.load ();
		// Comes after the push, so that the thief never meets an empty queue merely because it was
		// early. From here on the owner's pop and the thief's steal compete for the single item.
		publish (r.round, i);
		void *o = NULL;
		bool mine = orva_wsq_local_pop (&o);
		// The round is judged only when the thief has finished with it. This also leaves the queue
		// empty for the next push, so each round is again about a last item.
		await_at_least (r.stolen_round, i);
		bool theirs = r.thief_got.load () != before;
		owner_got += mine;
		both += mine && theirs;
		// Counts items that neither side got, which would mean that each backed off in favour of
		// the other. The count of both is the opposite error, one item handed out twice.
		neither += !mine && !theirs;
		if (mine) {
			ASSERT_EQ (o, item);
		}
	}
	pthread_join (t, NULL);
	EXPECT_EQ (both, 0);
	EXPECT_EQ (neither, 0);
	EXPECT_EQ (owner_got + r.thief_got.load (), r.rounds);
	EXPECT_EQ (orva_wsq_count (r.wsq), 0);
	orva_wsq_destroy (r.wsq);
}

TEST (WorkStealingQueue, StealingFromOwnQueueOrIntoAFullSlotDoesNothing)
{
	OrvaWSQ *wsq = orva_wsq_create ();
	ASSERT_TRUE (orva_wsq_local_push (boxed (1)));
	void *o = NULL;
	// The calling thread owns this queue, so the attempt must leave both the output and the item
	// alone.
	orva_wsq_try_steal (wsq, &o, 0);
	EXPECT_EQ (o, nullptr);
	struct Other {
		static void *run (void *arg)
		{
			OrvaWSQ *q = (OrvaWSQ *) arg;
			// An arbitrary non-null marker that is compared but never dereferenced. The steal must
			// see that the output is occupied and neither overwrite it nor remove the item, which
			// would then be lost.
			void *held = (void *) 0x1234;
			orva_wsq_try_steal (q, &held, 1000);
			return held;
		}
	};
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, NULL, Other::run, wsq), 0);
	void *held = NULL;
	pthread_join (t, &held);
	EXPECT_EQ (held, (void *) 0x1234);
	EXPECT_EQ (orva_wsq_count (wsq), 1);
	ASSERT_TRUE (orva_wsq_local_pop (&o));
	EXPECT_EQ (unboxed ((OrvaObject *) o), 1);
	orva_wsq_destroy (wsq);
}

TEST (WorkStealingQueueDeathTest, DestroyingANonEmptyQueueIsFatal)
{
	// The statement runs in a child process, so the abort does not end the test run. The child's
	// error output must contain the name of the count function, which ties the death to the
	// emptiness check and not to some other crash.
	EXPECT_DEATH (
	        {
		        OrvaWSQ *wsq = orva_wsq_create ();
		        orva_wsq_local_push (boxed (1));
		        orva_wsq_destroy (wsq);
	        },
	        "orva_wsq_count");
}

// ---- sizes ----

TEST (PoolSizes, ThreadsPerCpuTable)
{
	// The worker minimum is the CPU count times the setting, capped at 100 per CPU: "3" on 2 CPUs
	// gives 6, while "500" would give 1000 and is cut to 200. Unset, zero, negative and
	// non-numeric values count as 1 per CPU, and a number too large for the type lands on the cap.
	// The IO sizes are 2 and 4 per CPU and ignore the setting.
	struct Case {
		int ncpu;
		const char *value;
		gint32 wmin, wmax, imin, imax;
	} cases [] = {
		{ 2, NULL, 2, 200, 4, 8 },
		{ 4, NULL, 4, 400, 8, 16 },
		{ 2, "500", 200, 200, 4, 8 },
		{ 2, "3", 6, 200, 4, 8 },
		{ 2, "0", 2, 200, 4, 8 },
		{ 2, "-3", 2, 200, 4, 8 },
		{ 3, "99999999999", 300, 300, 6, 12 },
		{ 1, "garbage", 1, 100, 2, 4 },
	};
	for (const Case &c : cases) {
		gint32 wmin, wmax, imin, imax;
		threadpool_compute_sizes (c.ncpu, c.value, &wmin, &wmax, &imin, &imax);
		SCOPED_TRACE (c.value ? c.value : "unset");
		EXPECT_EQ (wmin, c.wmin);
		EXPECT_EQ (wmax, c.wmax);
		EXPECT_EQ (imin, c.imin);
		EXPECT_EQ (imax, c.imax);
		EXPECT_GT (wmin, 0);
	}
}

TEST (PoolSizes, RefusedLimitsChangeNothing)
{
	gint32 w0, i0, w1, i1, wmin, imin;
	ves_icall_System_Threading_ThreadPool_GetMaxThreads (&w0, &i0);
	ves_icall_System_Threading_ThreadPool_GetMinThreads (&wmin, &imin);
	int ncpu = orva_cpu_count ();
	// Each refused call pairs one bad argument with one that is in force already, so the refusal
	// can only come from the bad one. A maximum may not fall below the CPU count, and a minimum
	// may be neither zero nor above the current maximum.
	EXPECT_FALSE (ves_icall_System_Threading_ThreadPool_SetMaxThreads (ncpu - 1, i0));
	EXPECT_FALSE (ves_icall_System_Threading_ThreadPool_SetMaxThreads (w0, ncpu - 1));
	EXPECT_FALSE (ves_icall_System_Threading_ThreadPool_SetMinThreads (w0 + 1, imin));
	EXPECT_FALSE (ves_icall_System_Threading_ThreadPool_SetMinThreads (wmin, i0 + 1));
	EXPECT_FALSE (ves_icall_System_Threading_ThreadPool_SetMinThreads (0, imin));
	ves_icall_System_Threading_ThreadPool_GetMaxThreads (&w1, &i1);
	EXPECT_EQ (w1, w0);
	EXPECT_EQ (i1, i0);
	ves_icall_System_Threading_ThreadPool_GetMinThreads (&w1, &i1);
	EXPECT_EQ (w1, wmin);
	EXPECT_EQ (i1, imin);
	// The counterpart to the refusals: the same setter accepts the limits already in force, so it
	// does not simply refuse everything.
	EXPECT_TRUE (ves_icall_System_Threading_ThreadPool_SetMaxThreads (w0, i0));
}

// ---- the worker pool ----

TEST (WorkerPool, EveryTenthJobIsTimed)
{
	OrvaObject *count = call_static ("CountCallback");
	gint32 runs = static_int ("runs");
	const int n = 30;
	OrvaObject *jobs [n];
	for (int i = 0; i < n; i++)
		jobs [i] = &work_item (count)->obj;
	// The counter covers the whole process and earlier tests have moved it, so the expected
	// positions are worked out from its present value.
	gint32 counter = threadpool_job_counter ();
	threadpool_append_jobs (&async_tp, jobs, n);
	EXPECT_EQ (threadpool_job_counter (), counter + n);
	int timed = 0;
	for (int i = 0; i < n; i++) {
		bool has_time = ((OrvaAsyncResult *) jobs [i])->add_time != 0;
		timed += has_time;
		// Job i takes counter value counter + i + 1. If the counter stood at 7, jobs 2, 12 and 22
		// would get 10, 20 and 30 and carry a time. Any 30 consecutive values contain exactly
		// three multiples of ten.
		EXPECT_EQ (has_time, (counter + i + 1) % 10 == 0) << i;
	}
	EXPECT_EQ (timed, 3);
	// Also keeps these jobs from raising the shared run count during the next test.
	EXPECT_TRUE (eventually ([&] { return static_int ("runs") == runs + n; }));
}

TEST (WorkerPool, SuspendedMonitorStartsNoThreadButQueuedJobsRun)
{
	// The pool has at least one worker.
	gint32 counted = static_int ("runs");
	icall_append_job (&work_item (call_static ("CountCallback"))->obj);
	ASSERT_TRUE (eventually ([&] { return static_int ("runs") == counted + 1; }));
	OrvaObject *block = call_static ("BlockCallback");
	// Shuts the gate on which the blocking jobs wait. Such a job raises "blocked" when it arrives
	// and "runs" only after the gate has been opened.
	call_static ("Close");
	gint32 runs = static_int ("runs");
	gint32 blocked = static_int ("blocked");
	orva_thread_pool_suspend ();
	// The worker count is read only when no job is running, so each worker counted is free to take
	// one of the blocking jobs.
	ASSERT_TRUE (eventually ([] { return async_tp.busy_threads == 0; }));
	gint32 threads = async_tp.nthreads;
	ASSERT_GT (threads, 0);
	// More jobs than workers: all are busy and work waits, which is when the monitor would add one.
	int n = threads + 2;
	std::vector<OrvaObject *> jobs;
	for (int i = 0; i < n; i++) {
		OrvaObject *job = &work_item (block)->obj;
		jobs.push_back (job);
		icall_append_job (job);
	}
	EXPECT_TRUE (eventually ([&] { return static_int ("blocked") == blocked + threads; }));
	// Several monitor passes.
	usleep (3000000);
	// Fewer threads would be acceptable; more would mean that one was started despite the
	// suspension.
	EXPECT_LE (async_tp.nthreads, threads);
	EXPECT_EQ (static_int ("blocked"), blocked + threads);
	call_static ("Open");
	// All n jobs must finish, including the two that were waiting: the existing workers pick them
	// up once they are released, without help from the monitor.
	EXPECT_TRUE (eventually ([&] { return static_int ("runs") == runs + n; }));
	EXPECT_LE (async_tp.nthreads, threads);
	// The suspension affects the whole pool, so it is lifted before later tests rely on it.
	orva_thread_pool_resume ();
	call_static ("Close");
}

TEST (WorkerPool, AJobQueuedByARunningJobIsTakenByAnotherWorker)
{
	OrvaObject *outer = call_static ("OuterCallback");
	// Each outer job waits for the one it queued into its own worker's queue: the first meets
	// workers idle, the later ones a pool that just ran one.
	for (int i = 0; i < 3; i++) {
		gint32 runs = static_int ("runs");
		gint32 ran = static_int ("nestedRan");
		icall_append_job (&work_item (outer)->obj);
		ASSERT_TRUE (eventually ([&] { return static_int ("runs") == runs + 1; })) << i;
		// Needs no polling: the outer job finishes only after its nested job has run, so the
		// nested count is already up when the outer one is seen.
		ASSERT_EQ (static_int ("nestedRan"), ran + 1) << i;
	}
}

TEST (WorkerPool, RemovingDomainJobsWaitsForARunningJob)
{
	OrvaObject *block = call_static ("BlockCallback");
	call_static ("Close");
	gint32 blocked = static_int ("blocked");
	gint32 runs = static_int ("runs");
	icall_append_job (&work_item (block)->obj);
	ASSERT_TRUE (eventually ([&] { return static_int ("blocked") == blocked + 1; }));
	// Pretend the domain is being unloaded while its job runs.
	guint32 state = domain->state;
	domain->state = 2;
	// Both a zero timeout and a real wait of 300 ms must report failure while the job is blocked.
	EXPECT_FALSE (orva_thread_pool_remove_domain_jobs (domain, 0));
	EXPECT_FALSE (orva_thread_pool_remove_domain_jobs (domain, 300));
	// A wait that timed out must not leave its semaphore attached to the domain.
	EXPECT_EQ (domain->cleanup_semaphore, nullptr);
	domain->state = state;
	call_static ("Open");
	ASSERT_TRUE (eventually ([&] { return static_int ("runs") == runs + 1; }));
	// The job raises "runs" from inside itself, before the pool has taken it off the domain's
	// count, so the removal below has to wait for this count as well.
	ASSERT_TRUE (eventually ([] { return __atomic_load_n (&domain->threadpool_jobs, __ATOMIC_ACQUIRE) == 0; }));
	domain->state = 2;
	EXPECT_TRUE (orva_thread_pool_remove_domain_jobs (domain, 0));
	domain->state = state;
	call_static ("Close");
}

OrvaArray *
static_array (const char *name)
{
	OrvaClass *klass = fixture_class ("Jobs");
	// For a field of reference type the call stores the object pointer itself, so the variable is
	// a pointer and its address is passed.
	OrvaArray *value = NULL;
	orva_field_static_get_value (orva_class_vtable (domain, klass), orva_class_get_field_from_name (klass, name), &value);
	return value;
}

TEST (WorkerPool, JobsRunInTheirQueuedContextAndWorkersGetTheirOwnBack)
{
	ASSERT_NE (orva_defaults.execution_context_class, nullptr);
	OrvaObject *see = call_static ("SeeCallback");
	// Only the identity of this object matters: a job ran in the queued context if it recorded
	// this very pointer.
	OrvaObject *queued = orva_object_new (domain, orva_defaults.execution_context_class);
	// The index at which this test's records begin, as earlier runs may have left some. The wait
	// below compares it with "recorded", which relies on the two counters being equal while no job
	// is running.
	const gint32 first = static_int ("seen");
	const int with = 8;
	for (int i = 0; i < with; i++) {
		OrvaAsyncResult *ar = work_item (see);
		orva_gc_wbarrier_set_field (&ar->obj, &ar->execution_context, queued);
		icall_append_job (&ar->obj);
	}
	ASSERT_TRUE (eventually ([&] { return static_int ("recorded") == first + with; }));
	OrvaArray *workers = static_array ("workers");
	OrvaArray *contexts = static_array ("contexts");
	auto worker = [&] (int i) { return ((gint32 *) workers->vector) [i]; };
	auto context = [&] (int i) { return ((OrvaObject **) contexts->vector) [i]; };
	std::vector<gint32> ran_with;
	for (int i = first; i < first + with; i++) {
		EXPECT_EQ (context (i), queued) << i;
		ran_with.push_back (worker (i));
	}
	// Jobs without a context until one lands on a worker that ran with the queued one: it must
	// see that worker's own context again.
	int next = first + with;
	bool reused = false;
	gint64 end = orva_msec_ticks () + 60000;
	// Stops when a worker is met again, when the next batch of 8 would not fit the fixture's fixed
	// arrays, or after a minute. Without the length test the jobs would record past the end.
	while (!reused && next + with <= (int) workers->max_length && orva_msec_ticks () < end) {
		for (int i = 0; i < with; i++)
			icall_append_job (&work_item (see)->obj);
		ASSERT_TRUE (eventually ([&] { return static_int ("recorded") == next + with; }));
		for (int i = next; i < next + with; i++) {
			// The queued context must not leak into a job queued without one, and the worker must
			// not be left with none at all.
			EXPECT_NE (context (i), queued) << i;
			EXPECT_NE (context (i), nullptr) << i;
			for (gint32 w : ran_with)
				reused = reused || w == worker (i);
		}
		next += with;
	}
	// Without a worker that served both kinds of job, the checks above would have shown nothing
	// about restoring a context.
	EXPECT_TRUE (reused);
}

// An asynchronous call's message in a program whose marshalling layer installed no message
// runner: the call fails with NotSupportedException and still completes, so its waiter is not
// left waiting.
TEST (WorkerPool, MessageCallWithoutItsRunnerFailsAndCompletes)
{
	OrvaClass *async_call = orva_class_from_name (orva_defaults.corlib, "System", "OrvaAsyncCall");
	ASSERT_NE (async_call, nullptr);
	ASSERT_NE (orva_defaults.orva_method_message_class, nullptr);
	OrvaAsyncCall *ac = (OrvaAsyncCall *) orva_object_new (domain, async_call);
	OrvaMethodMessage *msg = (OrvaMethodMessage *) orva_object_new (domain, orva_defaults.orva_method_message_class);
	orva_gc_wbarrier_set_field (&ac->obj, &ac->msg, &msg->obj);
	OrvaAsyncResult *ar = work_item (call_static ("CountCallback"));
	// Attaching the call object is what makes this a message call. The delegate is still set, so
	// the run count can show that it was not used instead.
	orva_gc_wbarrier_set_field (&ar->obj, &ar->object_data, &ac->obj);
	gint32 runs = static_int ("runs");

	// Copied by value, so that the full set of hooks can be reinstalled after the run.
	const OrvaMarshalHooks installed = orva_marshal_hooks;
	ASSERT_NE (installed.message_invoke, nullptr) << "the runtime's start-up installs it";
	OrvaMarshalHooks without = installed;
	without.message_invoke = NULL;
	orva_install_marshal_hooks (&without);
	icall_append_job (&ar->obj);
	// Loaded with acquire, so that the reads of the exception and the result below cannot move
	// ahead of it.
	bool completed = eventually ([&] { return __atomic_load_n (&ar->completed, __ATOMIC_ACQUIRE) != 0; });
	// Restored before any assertion that could end the test early, so that later tests never run
	// without the hook.
	orva_install_marshal_hooks (&installed);
	ASSERT_TRUE (completed);
	ASSERT_NE (msg->exc, nullptr);
	EXPECT_STREQ (msg->exc->vtable->klass->name, "NotSupportedException");
	EXPECT_EQ (ac->res, nullptr);
	EXPECT_EQ (static_int ("runs"), runs) << "the delegate does not run in place of the message";
}

// ---- socket dispatch ----

struct Recorded {
	// Needed because the hook runs on the poll thread, and on the test's own thread when a call
	// hands results over directly. The mutex is not recursive, so a test must not call count()
	// while holding it.
	std::mutex lock;
	// One entry per hook call, which shows which results were dispatched together and not merely
	// that they arrived.
	std::vector<std::vector<OrvaSocketAsyncResult *>> batches;
	// The operation codes as they stood at hand-over, in order of arrival.
	std::vector<int> ops;
	bool drain = true;

	size_t count ()
	{
		std::lock_guard<std::mutex> g (lock);
		size_t n = 0;
		for (auto &b : batches)
			n += b.size ();
		return n;
	}
};

Recorded *recorded;
// The results stay reachable for the collector while the test looks at them.
OrvaObject **keep;
// Counts up without limit and is reduced modulo 4096 on use, so old slots are reused. The largest
// test here creates 1024 results, well short of overwriting its own.
int keep_len;

void
record_jobs (OrvaObject **jobs, gint njobs)
{
	std::lock_guard<std::mutex> g (recorded->lock);
	std::vector<OrvaSocketAsyncResult *> batch;
	for (int i = 0; i < njobs; i++) {
		OrvaSocketAsyncResult *r = (OrvaSocketAsyncResult *) jobs [i];
		batch.push_back (r);
		recorded->ops.push_back (r->operation);
		// What the IO worker's receive would do: take the data, so the socket stops being readable.
		if (recorded->drain && (r->operation == 2 || r->operation == 0)) {
			// MSG_DONTWAIT makes recv fail once the data is gone, which ends the loop. A blocking
			// call would hold up the dispatching thread with the record locked.
			char buf [256];
			while (recv (GPOINTER_TO_INT (r->handle), buf, sizeof (buf), MSG_DONTWAIT) > 0)
				;
		}
	}
	// Appended last, after the socket has been drained, so a test that sees the count rise knows
	// that the data has been taken.
	recorded->batches.push_back (batch);
}

class SocketDispatch : public testing::Test {
protected:
	static void SetUpTestSuite ()
	{
		recorded = new Recorded;
		// Set only after the record exists, since the hook uses it without a check.
		socket_io_dispatch_hook = record_jobs;
		keep = (OrvaObject **) orva_gc_alloc_fixed (sizeof (gpointer) * 4096, NULL);
		// Registers the variable that points to the table, so the collector can find the table and
		// the results in it.
		orva_gc_register_root ((char *) &keep, sizeof (gpointer), NULL);
	}

	void SetUp () override
	{
		// The hook can run at any time on the poll thread, so the reset takes the same lock.
		std::lock_guard<std::mutex> g (recorded->lock);
		recorded->batches.clear ();
		recorded->ops.clear ();
		recorded->drain = true;
	}

	// The tests use operations 0 and 2 for waiting until the socket is readable and 4 until it is
	// writable, while 9 matches neither and is never dispatched by readiness.
	OrvaSocketAsyncResult *result (int fd, int op)
	{
		OrvaSocketAsyncResult *r = (OrvaSocketAsyncResult *) orva_object_new (domain, fixture_class ("SocketResult"));
		r->handle = GINT_TO_POINTER (fd);
		r->operation = op;
		keep [keep_len++ % 4096] = &r->obj;
		return r;
	}

	void add (OrvaSocketAsyncResult *r)
	{
		OrvaAsyncResult *ar = (OrvaAsyncResult *) orva_object_new (domain, orva_defaults.asyncresult_class);
		socket_io_add (ar, r);
	}

	static void pair (int sv [2])
	{
		ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, sv), 0);
		fcntl (sv [0], F_SETFL, O_NONBLOCK);
		fcntl (sv [1], F_SETFL, O_NONBLOCK);
	}

	// Fills the socket's send buffer so that it is not writable.
	static void fill (int fd)
	{
		// On a Unix socket pair, unread data occupies the sender's buffer. Draining the other end
		// therefore makes this one writable again.
		char buf [4096] = { 0 };
		while (send (fd, buf, sizeof (buf), MSG_DONTWAIT) > 0)
			;
	}

	static void drain (int fd)
	{
		char buf [4096];
		while (recv (fd, buf, sizeof (buf), MSG_DONTWAIT) > 0)
			;
	}

	static bool pending (int fd)
	{
		// The poll thread changes this table under the same lock. The table may not exist before
		// the first registration, hence the null test.
		EnterCriticalSection (&socket_io_data.io_lock);
		bool found = socket_io_data.sock_to_state &&
		        orva_g_hash_table_lookup (socket_io_data.sock_to_state, GINT_TO_POINTER (fd)) != NULL;
		LeaveCriticalSection (&socket_io_data.io_lock);
		return found;
	}
};

TEST_F (SocketDispatch, TwoReceivesAreDispatchedOneReadinessAtATime)
{
	int sv [2];
	pair (sv);
	OrvaSocketAsyncResult *r1 = result (sv [0], 2), *r2 = result (sv [0], 2);
	add (r1);
	add (r2);
	ASSERT_EQ (send (sv [1], "x", 1, 0), 1);
	ASSERT_TRUE (eventually ([] { return recorded->count () == 1; }));
	// Time for a wrong second dispatch to show itself. The hook has taken the "x", so r2 must stay
	// registered until another byte arrives.
	usleep (300000);
	EXPECT_EQ (recorded->count (), 1u);
	EXPECT_EQ (recorded->batches [0][0], r1);
	EXPECT_TRUE (pending (sv [0]));
	ASSERT_EQ (send (sv [1], "y", 1, 0), 1);
	ASSERT_TRUE (eventually ([] { return recorded->count () == 2; }));
	EXPECT_EQ (recorded->batches [1][0], r2);
	EXPECT_TRUE (eventually ([&] { return !pending (sv [0]); }));
	close (sv [0]);
	close (sv [1]);
}

TEST_F (SocketDispatch, ReceiveAndSendOnAReadyAndWritableSocketGoInOnePass)
{
	int a [2], c [2];
	pair (a);
	pair (c);
	// Without this the send would be dispatched as soon as it is registered, since a fresh socket
	// is writable.
	fill (a [0]);
	OrvaSocketAsyncResult *recv_a = result (a [0], 2), *send_a = result (a [0], 4), *recv_c = result (c [0], 2);
	add (recv_a);
	add (send_a);
	add (recv_c);
	usleep (300000);
	ASSERT_EQ (recorded->count (), 0u);
	// While the poll thread waits for the lock to dispatch c, a becomes readable and writable.
	EnterCriticalSection (&socket_io_data.io_lock);
	ASSERT_EQ (send (c [1], "c", 1, 0), 1);
	// Time for the poll thread to wake for c and stop at the lock. The changes to a below then
	// happen after its poll has returned but before it dispatches.
	usleep (500000);
	// Empties the peer, which makes a[0] writable; the byte sent next makes it readable too.
	drain (a [1]);
	ASSERT_EQ (send (a [1], "a", 1, 0), 1);
	LeaveCriticalSection (&socket_io_data.io_lock);
	ASSERT_TRUE (eventually ([] { return recorded->count () == 3; }));
	std::lock_guard<std::mutex> g (recorded->lock);
	bool together = false;
	for (auto &b : recorded->batches) {
		bool has_recv = false, has_send = false;
		for (auto *r : b) {
			has_recv |= r == recv_a;
			has_send |= r == send_a;
		}
		// Arriving is not enough: the receive and the send must be in the same batch, that is,
		// handed over by one pass.
		together |= has_recv && has_send;
	}
	EXPECT_TRUE (together);
	close (a [0]);
	close (a [1]);
	close (c [0]);
	close (c [1]);
}

TEST_F (SocketDispatch, CloseHandsOverEveryPendingResult)
{
	int sv [2];
	pair (sv);
	fill (sv [0]);
	OrvaSocketAsyncResult *r = result (sv [0], 2), *s = result (sv [0], 4), *odd = result (sv [0], 9);
	add (r);
	add (s);
	add (odd);
	usleep (300000);
	ASSERT_EQ (recorded->count (), 0u);
	orva_thread_pool_remove_socket (sv [0]);
	// Checked without polling, because the removal hands the results over before it returns.
	ASSERT_EQ (recorded->count (), 3u);
	// Closing rewrites the codes of the pending operations it knows: the receive goes from 2 to 6
	// and the send from 4 to 7. The unknown 9 is handed over unchanged.
	EXPECT_EQ (r->operation, 6);
	EXPECT_EQ (s->operation, 7);
	EXPECT_EQ (odd->operation, 9);
	EXPECT_FALSE (pending (sv [0]));
	close (sv [0]);
	close (sv [1]);
}

TEST_F (SocketDispatch, ResultsWaitingForNothingDoNotSpinThePollThread)
{
	int sv [2];
	pair (sv);
	OrvaSocketAsyncResult *odd = result (sv [0], 9);
	add (odd);
	// The peer hangs up: an entry still polled would now report readiness on every pass.
	close (sv [1]);
	usleep (500000);
	EXPECT_EQ (recorded->count (), 0u);
	// Left out of polling but still registered, so that the removal below can find it and hand it
	// over.
	EXPECT_TRUE (pending (sv [0]));
	orva_thread_pool_remove_socket (sv [0]);
	EXPECT_EQ (recorded->count (), 1u);
	close (sv [0]);
}

TEST_F (SocketDispatch, TheThousandTwentyFourthDescriptorIsServed)
{
	int sv [2];
	pair (sv);
	// Entry 0 is the wake-up channel: these fill the first 1024 entries and need one more.
	std::vector<int> fds;
	// The duplicates share one socket, so a single byte makes all 1024 readable at once. The
	// process needs an open-file limit above 1024, or dup fails here.
	for (int i = 0; i < 1024; i++) {
		int fd = dup (sv [0]);
		ASSERT_GE (fd, 0);
		fds.push_back (fd);
		add (result (fd, 0));
	}
	// Turned off before the byte is sent. Otherwise the first result handed over would consume it
	// and the other descriptors would never become readable.
	recorded->drain = false;
	ASSERT_EQ (send (sv [1], "z", 1, 0), 1);
	ASSERT_TRUE (eventually ([] { return recorded->count () == 1024; }));
	std::lock_guard<std::mutex> g (recorded->lock);
	// The last descriptor is the one that falls beyond the first 1024 entries, so it is looked for
	// by name as well as through the total.
	bool last = false;
	for (auto &b : recorded->batches)
		for (auto *r : b)
			last |= GPOINTER_TO_INT (r->handle) == fds.back ();
	EXPECT_TRUE (last);
	for (int fd : fds)
		close (fd);
	close (sv [0]);
	close (sv [1]);
}

TEST_F (SocketDispatch, RegistrationWhileThePoolCleansUpDoesNothing)
{
	int sv [2];
	pair (sv);
	gint32 status = async_tp.pool_status;
	async_tp.pool_status = 2;
	OrvaSocketAsyncResult *r = result (sv [0], 2);
	add (r);
	// Put back before the checks, so a failure cannot leave the pool looking as if it were
	// shutting down.
	async_tp.pool_status = status;
	EXPECT_FALSE (pending (sv [0]));
	// A refused registration must not even link the result to its async result.
	EXPECT_EQ (r->ares, nullptr);
	close (sv [0]);
	close (sv [1]);
}

// Last: it takes the poll machinery down for the rest of the process.
TEST_F (SocketDispatch, ALostWakeUpChannelTurnsRegistrationsIntoHandOvers)
{
	int sv [2];
	pair (sv);
	fill (sv [0]);
	OrvaSocketAsyncResult *waiting = result (sv [0], 4);
	add (waiting);
	// Exists only after the first registration, which is why the waiting send is added beforehand.
	OrvaTpPollData *pd = (OrvaTpPollData *) socket_io_data.event_data;
	ASSERT_NE (pd, nullptr);
	usleep (300000);
	ASSERT_EQ (recorded->count (), 0u);
	int read_end = pd->pipe [0];
	// Replaced before the descriptor is closed, so the poll thread cannot read from a number that
	// has since been reused for something else.
	pd->pipe [0] = -1;
	close (read_end);
	// The next registration wakes the poll thread, whose read now fails.
	OrvaSocketAsyncResult *r1 = result (sv [0], 2);
	add (r1);
	ASSERT_TRUE (eventually ([] { return socket_io_data.degraded != 0; }));
	ASSERT_TRUE (eventually ([] { return recorded->count () == 2; }));
	// Unlike a close, losing the channel hands the results over with their codes unchanged: 4 and
	// 2 do not become 7 and 6.
	EXPECT_EQ (waiting->operation, 4);
	EXPECT_EQ (r1->operation, 2);
	for (int i = 0; i < 3; i++) {
		OrvaSocketAsyncResult *later = result (sv [0], 4);
		add (later);
		// No polling here: with the poll thread gone, each registration calls the hook before it
		// returns. The count goes 3, 4, 5 over the three rounds.
		EXPECT_EQ (recorded->count (), 3u + i);
		EXPECT_EQ (recorded->ops.back (), 4);
	}
	EXPECT_FALSE (pending (sv [0]));
	close (sv [0]);
	close (sv [1]);
}

} // namespace
