// The app runtime's services on a runtime started once in this process: autorelease pools of
// runtime-started and attached threads, exceptions raised for managed callers, the exception
// properties the unhandled-exception report reads, the finalization callbacks, the framework-peer
// lock and the memory warning.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "libtovik/cocoa-threads.h"
#include "libtovik/exceptions.h"
#include "libtovik/peers.h"
#include "libtovik/platform-helpers.h"
#include "libtovik/startup.h"
#include "libtovik/toggle-refs.h"
#include "metadata/debug-profiler/profiler.h"
#include "metadata/gc/gc-services.h"
#include "metadata/loader/assembly.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/invoke.h"
#include "metadata/runtime/object.h"
#include "metadata/runtime/vtable.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/class-setup.h"
#include "mini/driver/jit-startup.h"
#include "platform/foundation/foundation.h"
#include "platform/objc/exception.h"
#include "utils/orva-proclib.h"

// Checks the bridge's services from both sides: some tests invoke static helpers of the fixture's
// Calls class and compare what managed code reports, others call the native functions directly.
// RuntimeStart opens the one domain and fixture image that all of them share. Bridge globals such
// as tovik_new_refcount and tovik_nsobject_class are shared as well, so a test that sets one puts
// it back before it ends, or later tests would see it. The function here hands out a strdup copy
// of an exception's reason, which the receiver has to free.
extern "C" char *
probe_exception_reason (id exception)
{
	id reason = STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) (exception, sel_registerName ("reason"));
	return strdup (standin_string_utf8 (reason));
}

namespace {

OrvaDomain *domain;
OrvaImage *fixture;

// Runs before the first test; a failed ASSERT stops the set-up there, as each step needs the
// result of the one before.
class RuntimeStart : public testing::Environment {
public:
	void SetUp () override
	{
		domain = orva_jit_init_version ("libtovik-runtime", "v2.0.50727");
		ASSERT_NE (domain, nullptr);
		OrvaAssembly *assembly = orva_domain_assembly_open (domain, TOVIK_FIXTURE);
		ASSERT_NE (assembly, nullptr);
		fixture = orva_assembly_get_image (assembly);
		// Installed before a test creates a thread, since the pool tests count on the start event
		// of runtime threads pushing a pool.
		install_nsautoreleasepool_hooks ();
	}
};

testing::Environment *const start = testing::AddGlobalTestEnvironment (new RuntimeStart);

// Polls every 10 ms for up to 60 seconds. The condition is tested before the clock, so one that
// turns true during the last sleep still counts.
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

OrvaClass *
fixture_class (const char *name_space, const char *name)
{
	OrvaClass *klass = orva_class_from_name (fixture, name_space, name);
	EXPECT_NE (klass, nullptr) << name;
	return klass;
}

OrvaMethod *
calls_method (const char *name)
{
	OrvaMethod *m = orva_class_get_method_from_name (fixture_class ("TovikFixture", "Calls"), name, -1);
	EXPECT_NE (m, nullptr) << name;
	return m;
}

std::string
utf8 (OrvaObject *s)
{
	// A null result becomes text, so a comparison fails with a readable message instead of
	// crashing in the conversion.
	if (s == nullptr)
		return "(null)";
	char *text = orva_string_to_utf8 ((OrvaString *) s);
	std::string copy (text);
	orvaeg_g_free (text);
	return copy;
}

// ---- Autorelease pools of runtime-started threads ----

struct PoolRun {
	// Atomic because the test polls it from another thread; its store also publishes the plain
	// depth fields written before it.
	std::atomic<bool> done{ false };
	// 99 is a depth that no test expects, so a field that was never written shows up in the
	// checks.
	unsigned before = 99, started = 99, ended = 99;
};

// Raises a second pair of thread events by hand on the current thread and notes the pool depth
// before, between and after them.
void
report_pools (PoolRun *run)
{
	run->before = standin_autorelease_pool_depth ();
	orva_profiler_thread_start ((uintptr_t) pthread_self ());
	run->started = standin_autorelease_pool_depth ();
	orva_profiler_thread_end ((uintptr_t) pthread_self ());
	run->ended = standin_autorelease_pool_depth ();
	// Set last: the waiting test may then return, and its PoolRun lives on that test's stack, so
	// run must not be touched after this.
	run->done = true;
}

void
runtime_thread_body (gpointer arg)
{
	report_pools ((PoolRun *) arg);
}

void *
attached_thread_body (void *arg)
{
	orva_thread_attach (domain);
	report_pools ((PoolRun *) arg);
	// Detaches only after the report, so all three depths are taken while the thread is attached.
	orva_thread_detach_internal (orva_thread_internal_current ());
	return nullptr;
}

TEST (TovikPools, RuntimeStartedThreadHasOnePoolBetweenItsEvents)
{
	PoolRun run;
	ASSERT_NE (orva_thread_create_internal (domain, (gpointer) runtime_thread_body, &run, FALSE, 0), nullptr);
	ASSERT_TRUE (eventually ([&] { return run.done.load (); }));
	// The runtime's own start event gave the body its pool; a second start stacks one more and
	// its end releases that one.
	EXPECT_EQ (run.before, 1u);
	EXPECT_EQ (run.started, 2u);
	EXPECT_EQ (run.ended, 1u);
}

TEST (TovikPools, AttachedThreadGetsNoPoolAndItsEndReleasesNothing)
{
	PoolRun run;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, nullptr, attached_thread_body, &run), 0);
	// The join both waits for the body and makes its writes visible, so no polling is needed here.
	pthread_join (t, nullptr);
	ASSERT_TRUE (run.done.load ());
	EXPECT_EQ (run.before, 0u);
	EXPECT_EQ (run.started, 0u);
	EXPECT_EQ (run.ended, 0u);
}

TEST (TovikPools, ManagedThreadRunsInsideOnePool)
{
	OrvaObject *depth = orva_runtime_invoke (calls_method ("PoolDepthInManagedThread"), nullptr, nullptr, nullptr);
	EXPECT_EQ (*(int32_t *) orva_object_unbox (depth), 1);
}

// ---- Exceptions for managed callers ----

TEST (TovikExceptions, ThrowExceptionIsCaughtAsSystemExceptionWithItsMessage)
{
	// Receives an exception that managed code let escape. It must stay null, because CatchBoom is
	// to catch the exception itself and return "type:message".
	OrvaObject *exc = nullptr;
	OrvaObject *result = orva_runtime_invoke (calls_method ("CatchBoom"), nullptr, nullptr, &exc);
	ASSERT_EQ (exc, nullptr);
	EXPECT_EQ (utf8 (result), "System.Exception:boom");
}

TEST (TovikExceptions, CreateExceptionMakesSystemExceptionWithoutRaising)
{
	OrvaException *e = tovik_create_exception ("made, not thrown");
	ASSERT_NE (e, nullptr);
	OrvaClass *klass = orva_object_get_class ((OrvaObject *) e);
	EXPECT_STREQ (orva_class_get_namespace (klass), "System");
	EXPECT_STREQ (orva_class_get_name (klass), "Exception");
	char *message = fetch_virt_property ((OrvaObject *) e, "get_Message");
	EXPECT_STREQ (message, "made, not thrown");
	// The text belongs to the caller and is released with free, unlike that of
	// orva_string_to_utf8, which goes to orvaeg_g_free.
	free (message);
}

TEST (TovikExceptions, NSExceptionReachesManagedCodeAsTheConstructedException)
{
	// Puts the fixture's Construct in the place of the binding's constructor, which is what turns
	// the native exception into a NativeException.
	tovik_tovik_exception_intptr_ctor = calls_method ("Construct");
	// Gives objects autoreleased during the call a pool to land in; it is popped only after the
	// invoke, when managed code is done with the native exception.
	void *pool = objc_autoreleasePoolPush ();
	id ns = standin_exception_create ("NSGenericException", "the native reason");
	// Arguments are passed by address, so the slot points at ns and the method receives the
	// pointer stored in it.
	void *args [] = { &ns };
	OrvaObject *exc = nullptr;
	OrvaObject *result = orva_runtime_invoke (calls_method ("CatchNSException"), nullptr, args, &exc);
	objc_autoreleasePoolPop (pool);
	tovik_tovik_exception_intptr_ctor = nullptr;
	ASSERT_EQ (exc, nullptr);
	EXPECT_EQ (utf8 (result), "TovikFixture.NativeException:the native reason");
}

TEST (TovikExceptions, VirtualPropertiesOfExceptions)
{
	// The kind selects which exception Make builds. Kind 1 appears twice to show that its throwing
	// StackTrace getter does not spoil its message.
	struct {
		int kind;
		const char *getter;
		const char *expected; // nullptr: no text
	} cases [] = {
		{ 0, "get_Message", "kaput" },
		{ 2, "get_Message", "overridden" }, // the object's override, not Exception's own
		{ 1, "get_Message", "kaput" },
		{ 1, "get_StackTrace", nullptr }, // the getter throws
		{ 0, "get_StackTrace", nullptr }, // never thrown: no trace yet
		{ 0, "get_NoSuchProperty", nullptr },
	};
	for (auto &c : cases) {
		void *args [] = { &c.kind };
		OrvaObject *e = orva_runtime_invoke (calls_method ("Make"), nullptr, args, nullptr);
		ASSERT_NE (e, nullptr);
		char *text = fetch_virt_property (e, c.getter);
		if (c.expected == nullptr)
			EXPECT_EQ (text, nullptr) << c.kind << " " << c.getter << ": " << text;
		else
			EXPECT_STREQ (text, c.expected) << c.kind << " " << c.getter;
		// Also runs for the rows without text, as free accepts a null pointer.
		free (text);
	}
}

// ---- Finalization callbacks ----

TEST (TovikFinalization, OnlyTheBindingsNSObjectAndItsSubclassesAreAware)
{
	OrvaClass *nsobject = fixture_class ("Tovik.Foundation", "NSObject");
	OrvaClass *derived = fixture_class ("Tovik.Foundation", "Derived");
	// Before the binding is known nothing is aware: the core library's types are built then.
	tovik_nsobject_class = nullptr;
	EXPECT_FALSE (is_class_finalization_aware (derived));
	EXPECT_FALSE (is_class_finalization_aware (nsobject));

	// From here the answer depends on the class: NSObject itself counts, not only what derives
	// from it.
	tovik_nsobject_class = nsobject;
	struct {
		OrvaClass *klass;
		gboolean aware;
	} cases [] = {
		{ nsobject, TRUE },
		{ derived, TRUE },
		{ orva_defaults.object_class, FALSE },
		{ orva_defaults.string_class, FALSE },
		{ fixture_class ("TovikFixture", "NativeException"), FALSE },
	};
	for (auto &c : cases)
		EXPECT_EQ (is_class_finalization_aware (c.klass), c.aware) << orva_class_get_name (c.klass);
	tovik_nsobject_class = nullptr;
}

TEST (TovikFinalization, QueuedObjectGetsBit10InItsFlagsByteOnly)
{
	OrvaClass *derived = fixture_class ("Tovik.Foundation", "Derived");
	OrvaClassField *flags = orva_class_get_field_from_name (fixture_class ("Tovik.Foundation", "NSObject"), "flags");
	OrvaClassField *handle = orva_class_get_field_from_name (fixture_class ("Tovik.Foundation", "NSObject"), "handle");
	ASSERT_NE (flags, nullptr);
	ASSERT_NE (handle, nullptr);
	OrvaObject *obj = orva_object_new (domain, derived);
	// Bits 0 and 1 are set beforehand to show that they survive: 0x03 with 0x10 added is 0x13.
	guint8 before = 0x03;
	// Only a pattern, never followed as a pointer. It would change if the flag were written into
	// the handle instead of the flags byte.
	void *ptr = (void *) 0x12345678;
	orva_field_set_value (obj, flags, &before);
	orva_field_set_value (obj, handle, &ptr);

	tovik_nsobject_flags_field = flags;
	object_queued_for_finalization (obj);
	// Toggling the bit would bring the value back to 0x03 and adding it again would give 0x23, so
	// 0x13 proves that it is set.
	object_queued_for_finalization (obj); // setting it twice keeps it set
	tovik_nsobject_flags_field = nullptr;

	guint8 after = 0;
	void *handle_after = nullptr;
	orva_field_get_value (obj, flags, &after);
	orva_field_get_value (obj, handle, &handle_after);
	EXPECT_EQ (after, 0x13);
	EXPECT_EQ (handle_after, ptr);
}

// ---- The framework-peer lock ----

TEST (TovikPeerLock, DoesNothingWhileTheNewSchemeIsOff)
{
	// Also before gc_enable_new_refcount ever ran: the lock is not initialised then.
	tovik_new_refcount = 0;
	tovik_framework_peer_lock ();
	tovik_framework_peer_lock ();
	tovik_framework_peer_unlock ();
	tovik_framework_peer_unlock ();
	tovik_framework_peer_unlock (); // unbalanced, and still harmless
	SUCCEED ();
}

// Tells whether the second thread ever got the lock: contend sets the flag only while it holds it.
struct Contender {
	std::atomic<bool> holds{ false };
};

void *
contend (void *arg)
{
	tovik_framework_peer_lock ();
	((Contender *) arg)->holds = true;
	tovik_framework_peer_unlock ();
	return nullptr;
}

TEST (TovikPeerLock, IsRecursiveAndExcludesOtherThreadsUntilFullyReleased)
{
	// Comes before the flag is raised, because this call initialises the lock that the flag makes
	// the functions use.
	gc_enable_new_refcount ();
	tovik_new_refcount = 1;
	tovik_framework_peer_lock ();
	tovik_framework_peer_lock (); // a collection starting on this thread takes it again
	Contender c;
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, nullptr, contend, &c), 0);
	// Gives the new thread time to reach the lock and block there before the flag is read.
	usleep (200000);
	EXPECT_FALSE (c.holds.load ());
	tovik_framework_peer_unlock ();
	usleep (200000);
	EXPECT_FALSE (c.holds.load ()) << "one unlock of two let another thread in";
	tovik_framework_peer_unlock ();
	pthread_join (t, nullptr);
	EXPECT_TRUE (c.holds.load ());
	// Lowered only after the join: with the flag at 0 the contender's unlock would do nothing and
	// leave the lock held.
	tovik_new_refcount = 0;
}

// ---- Memory warnings ----

TEST (TovikSupport, MemoryWarningRunsOneFullCollection)
{
	id support = STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) ((id) tovik_support_class (), sel_registerName ("new"));
	id center = STANDIN_FN_CAST (id (*) (id, SEL), objc_msgSend) ((id) objc_getClass ("NSNotificationCenter"),
	        sel_registerName ("defaultCenter"));
	// The cast spells out the full signature, since objc_msgSend must be called with the exact
	// argument types. The nil object accepts the notification from any sender.
	STANDIN_FN_CAST (void (*) (id, SEL, id, SEL, id, id), objc_msgSend)
	(center,
	        sel_registerName ("addObserver:selector:name:object:"), support, sel_registerName ("memoryWarning:"),
	        UIApplicationDidReceiveMemoryWarningNotification, nil);
	// Collections of the highest generation are the full ones, so the difference of the two counts
	// ignores younger collections.
	int before = orva_gc_collection_count (orva_gc_max_generation ());
	standin_post_memory_warning ();
	// Read straight after the post, so the collection has to be finished by the time the post
	// returns.
	int after = orva_gc_collection_count (orva_gc_max_generation ());
	// Removed before the release below, because the centre does not keep its observers alive and
	// would be left with a dangling one.
	STANDIN_FN_CAST (void (*) (id, SEL, id), objc_msgSend)
	(center, sel_registerName ("removeObserver:"), support);
	objc_release (support);
	EXPECT_EQ (after - before, 1);
}

} // namespace
