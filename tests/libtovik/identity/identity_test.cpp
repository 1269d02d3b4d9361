// The identity word of objects of registered classes: which handle it holds at which real retain
// count, the peer's lifetime that follows, dealloc, foreign threads, retain and release racing on
// several threads, and the framework-peer lock left free while managed code or a dealloc runs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "libtovik/bridge-init.h"
#include "libtovik/toggle-refs.h"
#include "metadata/gc/gc-services.h"
#include "metadata/runtime/domain.h"
#include "metadata/threads/thread-internals.h"
#include "support.h"

using namespace identity_test;

namespace {

// Objects of registered classes carry a word that combines a GC handle with a flag bit, and these
// tests check that word against the object's real retain count. A table of steps covers single
// transitions; later tests cover collection of the peer, dealloc, a thread the runtime does not
// know yet, the peer lock, and four threads racing a collector. Callbacks and probe threads report
// through file-level globals, so two of these tests cannot run at once in one process.
enum Step { CREATE, CREATE_RETAINED, RETAIN, RELEASE, RELEASE_MANAGED_REF, FREE_ZERO };

struct StateCase {
	const char *name;
	const char *objc_class;
	int start_count;
	std::vector<Step> steps;
	NSUInteger count;
	HandleKind kind;
	bool managed_ref;
	bool last_step_keeps_word;
};

// Retain and release go through ordinary message sends, so they reach whatever methods the
// object's class has; the other steps call the bridge directly. The peer is used only by the steps
// that create or release the managed reference.
void
apply (id obj, OrvaObject *peer, Step step)
{
	switch (step) {
	case CREATE:
		tovik_create_managed_ref (obj, peer, false);
		break;
	case CREATE_RETAINED:
		tovik_create_managed_ref (obj, peer, true);
		break;
	case RETAIN:
		send (obj, "retain");
		break;
	case RELEASE:
		send (obj, "release");
		break;
	case RELEASE_MANAGED_REF:
		tovik_release_managed_ref (obj, peer);
		break;
	case FREE_ZERO:
		tovik_free_gchandle (obj, 0);
		break;
	}
}

// Each case gets a new object and a new peer, so no row depends on the one before it. Only the
// state after the last step is checked.
TEST (TovikIdentityState, WordFollowsTheRealCountStepByStep)
{
	// The count alone does not decide the handle's kind. Creating without a retain gives a weak
	// handle even at count 3, and once the managed reference is released the kind stays as it was.
	// For example, start at 2, create retained (3), release the managed reference (2), release
	// (1): the handle is still strong and the word unchanged.
	const StateCase cases [] = {
		{ "class without the variable", "NSObject", 1, { CREATE_RETAINED }, 2, NONE, false, true },
		{ "create at 1", "IdManaged", 1, { CREATE }, 1, WEAK, true, false },
		{ "create at 2 without retain", "IdManaged", 2, { CREATE }, 2, WEAK, true, false },
		{ "create at 3 without retain", "IdManaged", 3, { CREATE }, 3, WEAK, true, false },
		{ "create retained at 1 then switched", "IdManaged", 1, { CREATE_RETAINED }, 2, STRONG, true, false },
		{ "create retained at 2", "IdManaged", 2, { CREATE_RETAINED }, 3, STRONG, true, false },
		{ "create retained at 3", "IdManaged", 3, { CREATE_RETAINED }, 4, STRONG, true, false },
		{ "subclass of a registered class", "IdManagedSub", 1, { CREATE_RETAINED }, 2, STRONG, true, false },
		{ "second create", "IdManaged", 1, { CREATE, CREATE }, 1, WEAK, true, true },
		{ "second create retained at 2", "IdManaged", 1, { CREATE_RETAINED, CREATE_RETAINED }, 3, STRONG, true, true },
		{ "retain at 1", "IdManaged", 1, { CREATE, RETAIN }, 2, STRONG, true, false },
		{ "retain at 2", "IdManaged", 1, { CREATE_RETAINED, RETAIN }, 3, STRONG, true, true },
		{ "release at 3", "IdManaged", 1, { CREATE_RETAINED, RETAIN, RELEASE }, 2, STRONG, true, true },
		{ "release at 2", "IdManaged", 1, { CREATE_RETAINED, RELEASE }, 1, WEAK, true, false },
		{ "release managed ref", "IdManaged", 2, { CREATE_RETAINED, RELEASE_MANAGED_REF }, 2, STRONG, false, false },
		{ "release at 2 after release managed ref", "IdManaged", 2, { CREATE_RETAINED, RELEASE_MANAGED_REF, RELEASE },
		        1, STRONG, false, true },
		{ "retain at 1 after release managed ref", "IdManaged", 1, { CREATE, RETAIN, RELEASE_MANAGED_REF, RETAIN }, 2,
		        STRONG, false, true },
		{ "free handle 0", "IdManaged", 1, { CREATE, FREE_ZERO }, 1, WEAK, true, true },
	};
	for (const StateCase &c : cases) {
		SCOPED_TRACE (c.name);
		id obj = make (c.objc_class);
		// A new object already has count 1, so the loop starts at 1: a start_count of 3 sends two
		// retains.
		for (int i = 1; i < c.start_count; i++)
			send (obj, "retain");
		OrvaObject *peer = make_peer ("Plain");
		uint32_t before_last = 0;
		// Overwritten on each pass, before_last ends up as the word just before the final step,
		// which is what last_step_keeps_word is compared with.
		for (size_t i = 0; i < c.steps.size (); i++) {
			before_last = get_raw_gchandle (obj);
			apply (obj, peer, c.steps [i]);
		}
		uint32_t word = get_raw_gchandle (obj);
		EXPECT_EQ (count_of (obj), c.count);
		EXPECT_STREQ (kind_name (kind_of (word)), kind_name (c.kind));
		EXPECT_EQ (has_managed_ref (obj), c.managed_ref);
		EXPECT_EQ (word == before_last, c.last_step_keeps_word) << std::hex << before_last << " -> " << word;
		// A class without the variable has no handle, so there is no target to look up.
		if (c.kind != NONE) {
			EXPECT_EQ (orva_gchandle_get_target (get_gchandle (obj)), peer);
		}
		// The public getter must hide the flag bit, while get_raw_gchandle returns the word with
		// it.
		EXPECT_EQ (tovik_get_gchandle (obj), word & ~MANAGED_REF_BIT);
	}
}

// Out of line, so that the pointer to the new peer lives in a frame that is gone before the
// collections start.
__attribute__ ((noinline)) void
pair_retained (id obj)
{
	tovik_create_managed_ref (obj, make_peer ("Plain"), true);
}

// Out of line, so that the test's own frame never holds the peer.
__attribute__ ((noinline)) bool
peer_alive (id obj)
{
	return orva_gchandle_get_target (get_gchandle (obj)) != nullptr;
}

// The retained pairing gives count 2 and a strong handle, so the peer must survive every
// collection. The release brings the count to 1 and the handle to weak, after which nothing here
// holds the peer.
TEST (TovikIdentityLifetime, PeerLivesWhileOthersOwnTheObjectAndGoesWhenOnlyManagedDoes)
{
	id obj = make ("IdManaged");
	pair_retained (obj);
	ASSERT_EQ (count_of (obj), 2u);
	for (int i = 0; i < 3; i++) {
		collect ();
		ASSERT_TRUE (peer_alive (obj)) << "collection " << i;
	}
	send (obj, "release");
	ASSERT_EQ (count_of (obj), 1u);
	bool gone = false;
	// The peer need not go in the first collection; the test allows up to ten and stops at the
	// first that reclaims it.
	for (int i = 0; i < 10 && !gone; i++) {
		collect ();
		gone = !peer_alive (obj);
	}
	EXPECT_TRUE (gone);
}

// What the unregister callback received.
struct Unregistered {
	int calls = 0;
	id obj = nil;
	OrvaObject *managed = nullptr;
};
// Reset by the constructor of WithUnregister, so a test reads only the calls made while its own
// instance is alive.
Unregistered unregistered;

void
record_unregister (id obj, OrvaObject *managed)
{
	unregistered.calls++;
	unregistered.obj = obj;
	unregistered.managed = managed;
}

// Installs a native callback for tovik_unregister_object for one test.
class WithUnregister {
public:
	// The old pointer is saved in the initializer list, before the body overwrites it. The
	// destructor puts it back even when a failed ASSERT leaves the test early.
	explicit WithUnregister (void (*callback) (id, OrvaObject *)) : saved (tovik_unregister_object)
	{
		unregistered = Unregistered ();
		tovik_unregister_object = (void *) callback;
	}
	~WithUnregister () { tovik_unregister_object = saved; }

private:
	void *saved;
};

// A paired object at count 1 loses its last reference through tovik_release_managed_ref, an
// unpaired one through a plain release. Both must reach the base dealloc exactly once, also when
// the object's class is a subclass of a registered one.
TEST (TovikIdentityDealloc, EmptiesTheWordAndRunsTheFirstOtherDeallocOnce)
{
	const struct {
		const char *objc_class;
		bool paired;
	} cases [] = { { "IdManaged", true }, { "IdManagedSub", true }, { "IdManaged", false } };
	for (const auto &c : cases) {
		SCOPED_TRACE (std::string (c.objc_class) + (c.paired ? " paired" : " unpaired"));
		WithUnregister with (record_unregister);
		base_deallocs = 0;
		// Starts at a nonzero value, so that a 0 afterwards can only have been recorded by the
		// base dealloc.
		word_at_base_dealloc = 1;
		id obj = make (c.objc_class);
		OrvaObject *peer = c.paired ? make_peer ("Plain") : nullptr;
		uint32_t gchandle = 0;
		if (c.paired) {
			tovik_create_managed_ref (obj, peer, false);
			// Read now because dealloc empties the word; the check at the end needs the old handle
			// to see that its target is gone.
			gchandle = get_gchandle (obj);
			ASSERT_NE (gchandle, 0u);
			tovik_release_managed_ref (obj, peer);
		} else {
			send (obj, "release");
		}
		EXPECT_EQ (base_deallocs, 1);
		EXPECT_EQ (word_at_base_dealloc, 0u);
		EXPECT_EQ (unregistered.calls, 1);
		// The object is already deallocated here: only its address is compared, and it must not be
		// sent a message.
		EXPECT_EQ (unregistered.obj, obj);
		EXPECT_EQ (unregistered.managed, peer);
		if (c.paired) {
			EXPECT_EQ (orva_gchandle_get_target (gchandle), nullptr) << "the handle was freed";
		}
	}
}

// The defaults are the opposite of what the test expects, so a thread that never filled them in
// fails both checks.
struct ForeignRun {
	id obj;
	bool attached_before = true;
	bool attached_after = false;
};

// The retain takes the count from 1 to 2, which makes the handle switch from weak to strong on a
// thread that never attached itself. It attaches on the way and is detached again before the
// thread ends.
void *
foreign_retain (void *arg)
{
	ForeignRun *run = (ForeignRun *) arg;
	run->attached_before = orva_domain_get () != nullptr;
	send (run->obj, "retain");
	run->attached_after = orva_domain_get () != nullptr;
	if (run->attached_after)
		orva_thread_detach_internal (orva_thread_internal_current ());
	return nullptr;
}

TEST (TovikIdentityThreads, ForeignThreadSwitchingTheHandleAttachesItself)
{
	id obj = make ("IdManaged");
	OrvaObject *peer = make_peer ("Plain");
	tovik_create_managed_ref (obj, peer, false);
	ForeignRun run;
	run.obj = obj;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, nullptr, foreign_retain, &run), 0);
	// The join comes before any field of run is read, and run lives on this stack, so the thread
	// must not outlive it.
	pthread_join (t, nullptr);
	EXPECT_FALSE (run.attached_before);
	EXPECT_TRUE (run.attached_after);
	EXPECT_EQ (count_of (obj), 2u);
	EXPECT_STREQ (kind_name (kind_of (get_raw_gchandle (obj))), "strong");
	EXPECT_EQ (orva_gchandle_get_target (get_gchandle (obj)), peer);
}

// ---- The framework-peer lock is free while managed code or a dealloc runs ----

// Each probe's thread reports under the probe's number, so that a late thread of an earlier
// probe cannot answer for a later one.
std::atomic<intptr_t> lock_ready, lock_go, lock_taken;
std::atomic<int> lock_probes_free;
// Grows for the life of the process and is not reset between rounds: a reused number would match
// an old lock_taken at once and report the lock as free.
intptr_t lock_probe_number;

void *
take_peer_lock (void *arg)
{
	intptr_t number = (intptr_t) arg;
	lock_ready = number;
	// Waits for this number or a later one, so a thread that starts late, after its probe has
	// given up, still gets through and ends.
	while (lock_go < number)
		usleep (200);
	tovik_framework_peer_lock ();
	lock_taken = number;
	tovik_framework_peer_unlock ();
	return nullptr;
}

// The monotonic clock does not jump when the system time is set, so the deadlines built on it
// hold.
int64_t
msec_now ()
{
	struct timespec now;
	clock_gettime (CLOCK_MONOTONIC, &now);
	return (int64_t) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Another thread, already running, takes the lock within 100 ms. It is detached: when the lock is
// held here it can only finish after this returns.
void
probe_peer_lock ()
{
	intptr_t number = ++lock_probe_number;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, nullptr, take_peer_lock, (void *) number), 0);
	pthread_detach (t);
	// Thread start-up gets its own limit of 30 seconds, so a slow start does not eat into the 100
	// ms allowed for taking the lock.
	for (int64_t end = msec_now () + 30000; lock_ready != number && msec_now () < end;)
		usleep (200);
	lock_go = number;
	for (int64_t end = msec_now () + 100; msec_now () < end;) {
		if (lock_taken == number) {
			// Counted only on success. A probe that times out adds nothing, and the test sees the
			// lock as held because its total is too low.
			lock_probes_free++;
			return;
		}
		usleep (200);
	}
}

void
probing_unregister (id, OrvaObject *)
{
	probe_peer_lock ();
}

// Probes first, while the object is still whole, then passes dealloc on. The super record names
// NSObject itself, so the lookup starts there and does not find this method again.
void
probing_dealloc (id self, SEL sel)
{
	probe_peer_lock ();
	struct objc_super super = { self, objc_getClass ("NSObject") };
	STANDIN_FN_CAST (void (*) (struct objc_super *, SEL), objc_msgSendSuper) (&super, sel);
}

TEST (TovikIdentityPeerLock, FrameworkReleaseRunsUnregisterAndTheLastReleaseOutsideTheLock)
{
	static const standin_method_def methods [] = {
		{ "dealloc", STANDIN_FN_CAST (IMP, probing_dealloc), "v8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	// Classes stay registered for the life of the process, so a repeated run reuses the class
	// instead of defining it twice.
	Class framework = objc_getClass ("IdFramework");
	if (framework == Nil)
		framework = standin_class_define ("IdFramework", objc_getClass ("NSObject"), 0, methods, nullptr);
	ASSERT_NE (framework, Nil);
	WithUnregister with (probing_unregister);
	// Retained once more, the release does not deallocate: only the unregister probes. At count 1
	// the release deallocates, and the dealloc probes too.
	for (int start_count : { 2, 1 }) {
		SCOPED_TRACE (start_count);
		lock_probes_free = 0;
		id obj = make ("IdFramework");
		if (start_count == 2)
			send (obj, "retain");
		tovik_release_managed_ref (obj, make_peer ("Plain"));
		EXPECT_EQ (lock_probes_free, start_count == 2 ? 1 : 2);
		if (start_count == 2) {
			EXPECT_EQ (count_of (obj), 1u);
		}
	}
}

// ---- Retain and release racing on four threads while another thread collects ----

struct Race {
	static const int threads = 4;
	static const int rounds = 600;
	static const int pairs = 3;
	id obj;
	// Both barriers count the four workers and the test's own thread. Between done and the next go
	// every worker is parked, and only then are the count and the word read.
	pthread_barrier_t go, done;
	std::atomic<bool> stop{ false };
};

// In odd rounds one worker ends holding one more retain, so that the round ends at count 2; it
// gives it back first thing in the next round.
int
holder_of (int round)
{
	// Round 1 gives 1 / 2 % 4 = 0, so worker 0 keeps the retain; round 3 gives worker 1, round 9
	// worker 0 again. Even rounds give -1, which matches no worker.
	return round % 2 == 1 ? round / 2 % Race::threads : -1;
}

struct Worker {
	Race *race;
	int index;
};

void *
race_worker (void *arg)
{
	Worker *w = (Worker *) arg;
	Race *race = w->race;
	for (int r = 0; r < Race::rounds; r++) {
		pthread_barrier_wait (&race->go);
		// The release must come from the worker that kept the retain, and inside the round, so
		// that it races with the pairs of the other workers.
		if (r > 0 && holder_of (r - 1) == w->index)
			send (race->obj, "release");
		for (int i = 0; i < Race::pairs; i++) {
			send (race->obj, "retain");
			send (race->obj, "release");
		}
		if (holder_of (r) == w->index)
			send (race->obj, "retain");
		pthread_barrier_wait (&race->done);
	}
	// A worker becomes attached only if one of its own sends needed it, so the detach is
	// conditional.
	if (orva_domain_get () != nullptr)
		orva_thread_detach_internal (orva_thread_internal_current ());
	return nullptr;
}

// Attaches explicitly because it calls the collector itself. It runs until stop is set, pausing 2
// ms between collections.
void *
race_collector (void *arg)
{
	Race *race = (Race *) arg;
	orva_thread_attach (domain);
	while (!race->stop) {
		orva_gc_collect (0);
		usleep (2000);
	}
	orva_thread_detach_internal (orva_thread_internal_current ());
	return nullptr;
}

__attribute__ ((noinline)) uint32_t
pair_weakly (id obj)
{
	OrvaObject *peer = make_peer ("Plain");
	tovik_create_managed_ref (obj, peer, false);
	// The test's own hold keeps the peer while the count legitimately passes 1 between checks.
	return orva_gchandle_new (peer, FALSE);
}

// A strong handle of the peer, or 0 when it was collected.
__attribute__ ((noinline)) uint32_t
hold_peer (id obj)
{
	OrvaObject *peer = orva_gchandle_get_target (get_gchandle (obj));
	return peer != nullptr ? orva_gchandle_new (peer, FALSE) : 0;
}

TEST (TovikIdentityRace, HandleFollowsTheCountAtEveryQuiescentPoint)
{
	Race race;
	race.obj = make ("IdManaged");
	uint32_t hold = pair_weakly (race.obj);
	pthread_barrier_init (&race.go, nullptr, Race::threads + 1);
	pthread_barrier_init (&race.done, nullptr, Race::threads + 1);
	pthread_t collector;
	ASSERT_EQ (pthread_create (&collector, nullptr, race_collector, &race), 0);
	Worker workers [Race::threads];
	pthread_t threads [Race::threads];
	for (int i = 0; i < Race::threads; i++) {
		workers [i] = { &race, i };
		ASSERT_EQ (pthread_create (&threads [i], nullptr, race_worker, &workers [i]), 0);
	}
	// After a failure the loop goes on through both barriers and skips only the checks. Leaving it
	// early would strand the workers at a barrier and the joins below would never return.
	int failures = 0;
	for (int r = 0; r < Race::rounds; r++) {
		pthread_barrier_wait (&race.go);
		pthread_barrier_wait (&race.done);
		if (failures > 0)
			continue;
		NSUInteger count = count_of (race.obj);
		uint32_t word = get_raw_gchandle (race.obj);
		NSUInteger expected = holder_of (r) >= 0 ? 2 : 1;
		// Even rounds must end at count 1 with a weak handle, odd ones at count 2 with a strong
		// one, and the managed flag must be set in both.
		if (count != expected || (word & MANAGED_REF_BIT) == 0 || kind_of (word) != (count == 1 ? WEAK : STRONG)) {
			ADD_FAILURE () << "round " << r << ": count " << count << " with a " << kind_name (kind_of (word))
			               << " handle, word " << std::hex << word;
			failures++;
			continue;
		}
		// Rounds 1, 9, 17 and so on are odd, so the count is 2 and the strong handle alone must
		// carry the peer through the collection.
		if (count >= 2 && r % 8 == 1) {
			// Only the identity word holds the peer now.
			orva_gchandle_free (hold);
			collect ();
			// The test's own hold is taken again before the next round starts, since the count
			// will pass through 1 there and the handle may then be weak.
			hold = hold_peer (race.obj);
			if (hold == 0) {
				ADD_FAILURE () << "round " << r << ": the peer was collected at count " << count;
				failures++;
			}
		}
	}
	for (int i = 0; i < Race::threads; i++)
		pthread_join (threads [i], nullptr);
	// Set after the workers are joined, so that collections continue through all their rounds. The
	// collector uses race, a local, and must be joined before it goes away.
	race.stop = true;
	pthread_join (collector, nullptr);
	pthread_barrier_destroy (&race.go);
	pthread_barrier_destroy (&race.done);
}

} // namespace
