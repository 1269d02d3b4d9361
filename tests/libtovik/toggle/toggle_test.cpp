// Toggle references through the real collector: the state each framework peer gets from its native
// retain count, the framework-peer lock held by the collecting thread before the toggle decisions,
// threads disposing, returning and retaining objects while another collects, and the finalization
// flag a finalizer sees. The runtime starts once per process, with or without the new reference
// counting as the process's first test asks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "libtovik/bridge-init.h"
#include "libtovik/identity.h"
#include "libtovik/return-value.h"
#include "libtovik/startup.h"
#include "libtovik/toggle-refs.h"
#include "libtovik/trampolines.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/reflection-cache.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "libtovik/binding_runtime.h"

extern "C" {
// Start-up's hook for the launcher executable; nothing to set up here.
void
tovik_setup (void)
{
}

// A new native object (retain count 1) for the fixture's framework peers.
id
toggle_new_native (void)
{
	return STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) ((id) objc_getClass ("NSObject"), sel_registerName ("alloc"));
}
}

namespace {

OrvaDomain *domain;
OrvaImage *fixture;
int started = -1; // -1 not yet, else whether the new reference counting is on

using tovik_test::method_of;

// The ordering probe's class: its retainCount is what the toggle callback sends.
std::atomic<bool> probe_armed, holder_released;
std::atomic<int> probe_before_release, probe_after_release;

NSUInteger
probe_retain_count (id self, SEL sel)
{
	if (probe_armed)
		(holder_released ? probe_after_release : probe_before_release)++;
	struct objc_super super = { self, objc_getClass ("NSObject") };
	return STANDIN_FN_CAST (NSUInteger (*) (struct objc_super *, SEL), objc_msgSendSuper) (&super, sel);
}

void
start_runtime (bool new_refcount)
{
	OrvaAssembly *assembly;
	ASSERT_TRUE (tovik_test::open_binding_runtime ("libtovik-toggle", TOVIK_TOGGLE_BINDING, TOVIK_TOGGLE_FIXTURE, &domain,
	        &assembly));
	fixture = orva_assembly_get_image (assembly);

	static const standin_method_def probe_methods [] = {
		{ "retainCount", STANDIN_FN_CAST (IMP, probe_retain_count), "I8@0:4" },
		{ nullptr, nullptr, nullptr },
	};
	ASSERT_NE (standin_class_define ("TgProbe", objc_getClass ("NSObject"), 0, probe_methods, nullptr), Nil);

	static OrvaGCFinalizerCallbacks callbacks;
	callbacks.version = ORVA_GC_FINALIZER_CALLBACKS_VERSION;
	callbacks.is_class_finalization_aware = is_class_finalization_aware;
	callbacks.object_queued_for_finalization = object_queued_for_finalization;
	orva_gc_register_finalizer_callbacks (&callbacks);

	tovik_nsobject_class = orva_class_from_name (tovik_image, "Tovik.Foundation", "NSObject");
	tovik_inativeobject_class = orva_class_from_name (tovik_image, "Tovik.ObjCRuntime", "INativeObject");
	ASSERT_NE (tovik_nsobject_class, nullptr);
	tovik_nsobject_handle_field = orva_class_get_field_from_name (tovik_nsobject_class, "handle");
	tovik_nsobject_flags_field = orva_class_get_field_from_name (tovik_nsobject_class, "flags");
	tovik_inativeobject_get_handle = orva_class_get_method_from_name (tovik_inativeobject_class, "get_Handle", 0);

	// As tovik_init does it: the scheme's flag before the record, the switch after it.
	tovik_new_refcount = new_refcount ? 1 : 0;
	TovikInitializationOptions options;
	memset (&options, 0, sizeof options);
	options.size = sizeof options;
	options.new_refcount = new_refcount ? 1 : 0;
	options.trampolines.tramp = (void *) tovik_trampoline;
	options.trampolines.static_tramp = (void *) tovik_static_trampoline;
	options.trampolines.ctor_tramp = (void *) tovik_ctor_trampoline;
	options.trampolines.retain_tramp = (void *) tovik_retain_trampoline;
	options.trampolines.release_tramp = (void *) tovik_release_trampoline;
	options.trampolines.dealloc_tramp = (void *) tovik_dealloc_trampoline;
	void *record = &options;
	void *args [] = { &record };
	orva_runtime_invoke (method_of (tovik_image, "Tovik.ObjCRuntime", "Runtime", "Initialize", 1), nullptr, args,
	        nullptr);
	tovik_take_managed_callbacks (&options.callbacks);

	void *reg [] = { orva_assembly_get_object (domain, assembly) };
	orva_runtime_invoke (method_of (tovik_image, "Tovik.ObjCRuntime", "Runtime", "RegisterAssembly", -1), nullptr, reg,
	        nullptr);
	ASSERT_NE (objc_getClass ("TgUser"), Nil);

	if (new_refcount)
		gc_enable_new_refcount ();
}

// Every test starts with this; a process runs tests of one mode only.
#define RUNTIME(new_refcount) \
	do { \
		if (started < 0) { \
			started = (new_refcount); \
			ASSERT_NO_FATAL_FAILURE (start_runtime (new_refcount)); \
		} \
		ASSERT_EQ (started, (int) (new_refcount)) << "one mode per process"; \
	} while (0)

id
send (id obj, const char *sel)
{
	return STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (obj, sel_registerName (sel));
}

NSUInteger
count_of (id obj)
{
	return STANDIN_FN_CAST (NSUInteger (*) (id, SEL), objc_msgSend) (obj, sel_registerName ("retainCount"));
}

id
make_native (const char *cls)
{
	return send ((id) objc_getClass (cls), "alloc");
}

// A fixture method of Peers taking one native pointer; the exception, if any, through exc.
OrvaObject *
peers_call (const char *name, id handle, OrvaObject **exc = nullptr)
{
	void *args [] = { &handle };
	return orva_runtime_invoke (method_of (fixture, "TovikToggle", "Peers", name, 1), nullptr, args, exc);
}

// The peer made by the named fixture method, as a weak handle: nothing of it stays on this
// frame's part of the stack.
__attribute__ ((noinline)) uint32_t
weak_peer (const char *maker, id handle)
{
	return orva_gchandle_new_weakref (peers_call (maker, handle), FALSE);
}

__attribute__ ((noinline)) bool
alive (uint32_t weak)
{
	return orva_gchandle_get_target (weak) != nullptr;
}

__attribute__ ((noinline)) void
clear_stack ()
{
	volatile char junk [16384];
	memset ((char *) junk, 0, sizeof junk);
}

bool survives_below (uint32_t weak);

void
collect ()
{
	clear_stack ();
	orva_gc_collect (0);
}

// Whether the peer outlives a few collections. The stack is cleared from the caller's frame down,
// over the frames that made the peer.
bool
survives (uint32_t weak)
{
	clear_stack ();
	return survives_below (weak);
}

__attribute__ ((noinline)) bool
survives_below (uint32_t weak)
{
	for (int i = 0; i < 4; i++) {
		collect ();
		if (!alive (weak))
			return false;
	}
	return true;
}

int64_t
msec_now ()
{
	struct timespec now;
	clock_gettime (CLOCK_MONOTONIC, &now);
	return (int64_t) now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

__attribute__ ((noinline)) void
dispose (uint32_t handle)
{
	orva_runtime_invoke (orva_class_get_method_from_name (tovik_nsobject_class, "Dispose", 0),
	        orva_gchandle_get_target (handle), nullptr, nullptr);
}

// Whether the object map finds the handle's target as the native object's peer.
__attribute__ ((noinline)) bool
map_finds (id obj, uint32_t handle)
{
	OrvaObject *peer = ((OrvaObject * (*) (id)) tovik_try_get_nsobject) (obj);
	return peer != nullptr && peer == orva_gchandle_get_target (handle);
}

__attribute__ ((noinline)) bool
map_has_peer (id obj)
{
	return ((OrvaObject * (*) (id)) tovik_try_get_nsobject) (obj) != nullptr;
}

// ---- States ----

TEST (TovikToggleState, TheNativeCountDecidesWhetherTheCollectorKeepsTheFrameworkPeer)
{
	RUNTIME (true);
	struct Case {
		const char *name;
		int count;
		bool disposed; // handle cleared by Dispose before the collection
		bool kept;
	} const cases [] = {
		{ "count 1: weak", 1, false, false },
		{ "count 2: strong", 2, false, true },
		{ "count 3: strong", 3, false, true },
		{ "disposed: dropped", 2, true, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		id obj = make_native ("NSObject");
		for (int i = 1; i < c.count; i++)
			send (obj, "retain");
		uint32_t weak = weak_peer ("Make", obj);
		if (c.disposed)
			dispose (weak);
		EXPECT_EQ (survives (weak), c.kept);
		orva_gchandle_free (weak);
	}
}

// The collector's answers, asked directly of peers the fixture made.
TEST (TovikToggleState, AnswersWeakAtOneStrongAboveAndDropWithoutHandle)
{
	RUNTIME (true);
	id one = make_native ("NSObject");
	id two = make_native ("NSObject");
	send (two, "retain");
	uint32_t p1 = orva_gchandle_new (peers_call ("Make", one), FALSE);
	uint32_t p2 = orva_gchandle_new (peers_call ("Make", two), FALSE);
	EXPECT_EQ (gc_toggleref_callback (orva_gchandle_get_target (p1)), ORVA_TOGGLE_REF_WEAK);
	EXPECT_EQ (gc_toggleref_callback (orva_gchandle_get_target (p2)), ORVA_TOGGLE_REF_STRONG);
	dispose (p2);
	EXPECT_EQ (gc_toggleref_callback (orva_gchandle_get_target (p2)), ORVA_TOGGLE_REF_DROP);
	EXPECT_EQ (count_of (two), 1u) << "Dispose releases the peer's reference";
	orva_gchandle_free (p1);
	orva_gchandle_free (p2);
}

TEST (TovikToggleState, ANativeReleaseToOneLetsTheNextCollectionTakeThePeer)
{
	RUNTIME (true);
	id obj = make_native ("NSObject");
	send (obj, "retain");
	uint32_t weak = weak_peer ("Make", obj);
	ASSERT_TRUE (survives (weak));
	EXPECT_TRUE (map_finds (obj, weak)) << "the object map finds the kept peer";
	send (obj, "release");
	clear_stack ();
	collect ();
	EXPECT_FALSE (alive (weak));
	EXPECT_FALSE (map_has_peer (obj));
	orva_gchandle_free (weak);
}

// Objects of registered classes keep their peers through their own handle, not a toggle reference.
TEST (TovikToggleState, PeersOfRegisteredClassesAreNotToggled)
{
	RUNTIME (true);
	id obj = make_native ("TgUser");
	uint32_t weak = weak_peer ("MakeUser", obj);
	EXPECT_TRUE (survives (weak)) << "the object map holds it strongly";
	orva_gchandle_free (weak);
}

// Without the new reference counting the internal call is not bound, and framework peers stay in
// the object map as before.
TEST (TovikToggleOff, InternalCallUnboundAndFrameworkPeersKept)
{
	RUNTIME (false);
	OrvaObject *exc = nullptr;
	OrvaObject *peer = peers_call ("Make", make_native ("NSObject"), &exc);
	ASSERT_EQ (exc, nullptr);
	void *args [] = { peer };
	orva_runtime_invoke (orva_class_get_method_from_name (tovik_nsobject_class, "RegisterToggleRef", 1), nullptr, args,
	        &exc);
	ASSERT_NE (exc, nullptr);
	EXPECT_STREQ (orva_object_get_class (exc)->name, "MissingMethodException");
	peer = nullptr;
	exc = nullptr;
	uint32_t weak = weak_peer ("Make", make_native ("NSObject"));
	EXPECT_TRUE (survives (weak));
	orva_gchandle_free (weak);
}

// ---- The lock before the toggle decisions ----

struct Holder {
	int ms;
	std::atomic<bool> holds{ false };
};

void *
hold_lock (void *arg)
{
	Holder *h = (Holder *) arg;
	tovik_framework_peer_lock ();
	h->holds = true;
	usleep ((useconds_t) h->ms * 1000);
	holder_released = true;
	tovik_framework_peer_unlock ();
	return nullptr;
}

TEST (TovikToggleLock, TheCollectorDecidesOnlyAfterAnotherThreadLetsTheLockGo)
{
	RUNTIME (true);
	id probe = make_native ("TgProbe");
	uint32_t hold = orva_gchandle_new (peers_call ("Make", probe), FALSE);
	probe_before_release = 0;
	probe_after_release = 0;
	holder_released = false;
	Holder h;
	h.ms = 300;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, nullptr, hold_lock, &h), 0);
	while (!h.holds)
		usleep (1000);
	probe_armed = true;
	orva_gc_collect (0);
	probe_armed = false;
	pthread_join (t, nullptr);
	EXPECT_EQ (probe_before_release.load (), 0) << "the toggle callback ran while another thread held the lock";
	EXPECT_GE (probe_after_release.load (), 1) << "the probe's toggle reference was not asked";
	orva_gchandle_free (hold);
}

TEST (TovikToggleLock, ACollectionOnTheThreadHoldingTheLockTakesItAgain)
{
	RUNTIME (true);
	id probe = make_native ("TgProbe");
	uint32_t hold = orva_gchandle_new (peers_call ("Make", probe), FALSE);
	probe_before_release = 0;
	probe_after_release = 0;
	holder_released = true;
	tovik_framework_peer_lock ();
	probe_armed = true;
	orva_gc_collect (0);
	probe_armed = false;
	tovik_framework_peer_unlock ();
	EXPECT_GE (probe_after_release.load (), 1);
	// Given back in full: another thread gets it now.
	Holder h;
	h.ms = 0;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, nullptr, hold_lock, &h), 0);
	pthread_join (t, nullptr);
	EXPECT_TRUE (h.holds);
	orva_gchandle_free (hold);
}

// Events other than the start, the restart's end and the end change nothing; the end gives the
// lock back only when the restart did not.
TEST (TovikToggleLock, EventsTakeTheLockAtTheStartAndGiveItBackOnce)
{
	RUNTIME (true);
	struct Case {
		const char *name;
		std::vector<int> events;
		bool held;
	} const cases [] = {
		{ "start", { 0 }, true },
		{ "start, world stop, restart end", { 0, 6, 7, 1, 2, 8, 9 }, false },
		{ "full order", { 0, 6, 7, 1, 2, 8, 9, 3, 4, 5 }, false },
		{ "start then end without restart", { 0, 1, 2, 3, 4, 5 }, false },
		{ "world stop alone", { 6, 7 }, false },
		{ "restart end and end without start", { 9, 5 }, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.name);
		for (int e : c.events)
			gc_event_callback (nullptr, e, 0);
		Holder h;
		h.ms = 0;
		pthread_t t;
		ASSERT_EQ (pthread_create (&t, nullptr, hold_lock, &h), 0);
		usleep (100000);
		EXPECT_EQ (h.holds.load (), !c.held);
		gc_event_callback (nullptr, 9, 0); // gives back what the events took, if anything
		pthread_join (t, nullptr);
		EXPECT_TRUE (h.holds);
	}
}

// ---- No deadlock ----

struct Stress {
	std::atomic<bool> stop{ false };
	std::atomic<int> finished{ 0 };
	std::atomic<long> rounds{ 0 };
	std::atomic<long> collections{ 0 };
};

void *
stress_worker (void *arg)
{
	Stress *s = (Stress *) arg;
	orva_jit_thread_attach (domain);
	id user = make_native ("TgUser");
	OrvaObject *peer = peers_call ("MakeUser", user);
	tovik_create_managed_ref (user, peer, false);
	peer = nullptr;
	for (int i = 0; !s->stop; i++) {
		void *pool = objc_autoreleasePoolPush ();
		// Framework peers disposed at counts 1 and 2: the release under the lock and after it.
		id a = make_native ("NSObject");
		if (i % 2)
			send (a, "retain");
		peers_call ("MakeAndDispose", a);
		// Objects handed back through the trampoline: a new framework peer and a user object.
		send (user, "framework");
		send (user, "itself");
		// A user type's retain and release switch its handle.
		send (user, "retain");
		send (user, "release");
		objc_autoreleasePoolPop (pool);
		s->rounds++;
	}
	s->finished++;
	orva_thread_detach_internal (orva_thread_internal_current ());
	return nullptr;
}

void *
stress_collector (void *arg)
{
	Stress *s = (Stress *) arg;
	orva_thread_attach (domain);
	// A short pause between collections, so that the workers get the allocation lock too.
	while (!s->stop) {
		orva_gc_collect (0);
		s->collections++;
		usleep (2000);
	}
	s->finished++;
	orva_thread_detach_internal (orva_thread_internal_current ());
	return nullptr;
}

TEST (TovikToggleStress, DisposingReturningAndRetainingWhileCollectingFinishes)
{
	RUNTIME (true);
	static Stress s; // outlives a failed test whose threads are still stuck
	pthread_t threads [5];
	for (int i = 0; i < 4; i++)
		ASSERT_EQ (pthread_create (&threads [i], nullptr, stress_worker, &s), 0);
	ASSERT_EQ (pthread_create (&threads [4], nullptr, stress_collector, &s), 0);
	// Signals of the collections cut sleeps short.
	for (int64_t end = msec_now () + 3000; msec_now () < end;)
		usleep (100000);
	s.stop = true;
	for (int64_t end = msec_now () + 30000; s.finished < 5 && msec_now () < end;)
		usleep (10000);
	if (s.finished < 5) {
		fprintf (stderr, "only %d of 5 threads finished after %ld rounds: deadlock\n", s.finished.load (),
		        s.rounds.load ());
		fflush (stderr);
		abort ();
	}
	for (pthread_t t : threads)
		pthread_join (t, nullptr);
	// Every worker went round more than once, with collections in between.
	EXPECT_GT (s.rounds.load (), 8);
	EXPECT_GT (s.collections.load (), 2);
}

// ---- Finalization ----

TEST (TovikToggleFinalization, AFinalizerSeesTheQueuedFlag)
{
	RUNTIME (true);
	EXPECT_TRUE (is_class_finalization_aware (tovik_nsobject_class));
	EXPECT_TRUE (is_class_finalization_aware (orva_class_from_name (fixture, "TovikToggle", "Finalized")));
	EXPECT_FALSE (is_class_finalization_aware (orva_get_object_class ()));

	uint32_t weak = weak_peer ("MakeFinalized", make_native ("NSObject"));
	int seen = -1;
	for (int i = 0; i < 10 && seen < 0; i++) {
		clear_stack ();
		OrvaObject *r = orva_runtime_invoke (method_of (fixture, "TovikToggle", "Peers", "CollectAndFinalize", 0),
		        nullptr, nullptr, nullptr);
		seen = *(int32_t *) orva_object_unbox (r);
	}
	EXPECT_FALSE (alive (weak));
	EXPECT_EQ (seen & 0x10, 0x10) << "flags " << seen;
	orva_gchandle_free (weak);
}

} // namespace
