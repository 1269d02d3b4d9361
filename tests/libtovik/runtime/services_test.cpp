// The app runtime's services that need no started runtime: Cocoa threads and the deferred
// releases of QelvanNSThreadObject, the country code, the log, the time-zone database, the class
// dump and the IDE link's settings.
#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libtovik/cocoa-threads.h"
#include "libtovik/ide-commands.h"
#include "libtovik/ide-config.h"
#include "libtovik/platform-helpers.h"
#include "libtovik/startup.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "platform/foundation/foundation.h"

namespace {

template <typename R = id, typename... A>
R
send (id self, const char *sel, A... args)
{
	return STANDIN_FN_CAST (R (*) (id, SEL, A...), objc_msgSend) (self, sel_registerName (sel), args...);
}

bool
on_main_thread ()
{
	return syscall (SYS_gettid) == getpid ();
}

bool
wait_for (sem_t *sem, int seconds)
{
	struct timespec deadline;
	clock_gettime (CLOCK_REALTIME, &deadline);
	deadline.tv_sec += seconds;
	int r;
	while ((r = sem_timedwait (sem, &deadline)) != 0 && errno == EINTR)
		;
	return r == 0;
}

// ---- Probe classes: a target that records the messages it gets, and objects that record
// where they are released ----

struct Hits {
	sem_t hit;
	std::atomic<int> count{ 0 };
	std::atomic<id> receiver{ nil };
	std::atomic<id> argument{ nil };
	std::atomic<const char *> by{ nullptr };
	std::atomic<int> releases_on_main{ 0 };
	std::atomic<int> releases_elsewhere{ 0 };
	Hits () { sem_init (&hit, 0, 0); }
};
Hits *hits;

void
record_hit (id self, id arg, const char *by)
{
	hits->receiver = self;
	hits->argument = arg;
	hits->by = by;
	hits->count++;
	sem_post (&hits->hit);
}

void
base_hit (id self, SEL, id arg)
{
	record_hit (self, arg, "base");
}

void
derived_hit (id self, SEL, id arg)
{
	record_hit (self, arg, "derived");
}

void
watched_release (id self, SEL sel)
{
	(on_main_thread () ? hits->releases_on_main : hits->releases_elsewhere)++;
	struct objc_super super = { self, objc_getClass ("NSObject") };
	STANDIN_FN_CAST (void (*) (struct objc_super *, SEL), objc_msgSendSuper)
	(&super, sel);
}

Class base_class, derived_class, watched_class;

class Services : public testing::Test {
protected:
	static void SetUpTestSuite ()
	{
		standin_foundation_init ();
		if (base_class != Nil)
			return;
		hits = new Hits;
		static const standin_method_def base_m [] = { { "hit:", STANDIN_FN_CAST (IMP, base_hit), "v@:@" },
			{ nullptr, nullptr, nullptr } };
		base_class = standin_class_define ("TovikProbeBase", objc_getClass ("NSObject"), 0, base_m, nullptr);
		static const standin_method_def derived_m [] = { { "hit:", STANDIN_FN_CAST (IMP, derived_hit), "v@:@" },
			{ nullptr, nullptr, nullptr } };
		derived_class = standin_class_define ("TovikProbeDerived", base_class, 0, derived_m, nullptr);
		static const standin_method_def watched_m [] = {
			{ "release", STANDIN_FN_CAST (IMP, watched_release), "v@:" }, { nullptr, nullptr, nullptr }
		};
		watched_class = standin_class_define ("TovikProbeWatched", objc_getClass ("NSObject"), 0, watched_m, nullptr);
	}
	void SetUp () override
	{
		hits->count = 0;
		hits->receiver = nil;
		hits->argument = nil;
		hits->by = nullptr;
		hits->releases_on_main = 0;
		hits->releases_elsewhere = 0;
		pool = objc_autoreleasePoolPush ();
	}
	void TearDown () override { objc_autoreleasePoolPop (pool); }
	void *pool;
};

// Runs the main queue's work that is due.
void
turn_main_loop ()
{
	while (CFRunLoopRunInMode (kCFRunLoopDefaultMode, 0.05, true) == kCFRunLoopRunHandledSource)
		;
}

// ---- initialize_cocoa_threads ----

struct InitRun {
	sem_t go, done;
	std::atomic<bool> ran{ false };
	bool waited = false;
	unsigned depth = 99;
	InitRun ()
	{
		sem_init (&go, 0, 0);
		sem_init (&done, 0, 0);
	}
};
InitRun *init_run;

void
cocoa_thread_function ()
{
	init_run->waited = wait_for (&init_run->go, 30);
	init_run->depth = standin_autorelease_pool_depth ();
	init_run->ran = true;
	sem_post (&init_run->done);
}

struct PlainRun {
	sem_t done;
	unsigned depth = 99;
};
PlainRun *plain_run;

void
plain_entry (id, SEL, id)
{
	plain_run->depth = standin_autorelease_pool_depth ();
	sem_post (&plain_run->done);
}

TEST_F (Services, InitializeCocoaThreadsReturnsFirstThenRunsTheFunctionInsideItsOwnPool)
{
	// A thread that NSThread starts has no pool; the function runs inside the one its thread
	// makes.
	plain_run = new PlainRun;
	sem_init (&plain_run->done, 0, 0);
	static const standin_method_def plain_m [] = { { "entry:", STANDIN_FN_CAST (IMP, plain_entry), "v@:@" },
		{ nullptr, nullptr, nullptr } };
	Class plain = standin_class_define ("TovikProbePlainThread", objc_getClass ("NSObject"), 0, plain_m, nullptr);
	id target = send (send ((id) plain, "alloc"), "init");
	send<void> ((id) objc_getClass ("NSThread"), "detachNewThreadSelector:toTarget:withObject:",
	        sel_registerName ("entry:"), target, (id) nil);
	ASSERT_TRUE (wait_for (&plain_run->done, 30));
	objc_release (target);

	init_run = new InitRun;
	initialize_cocoa_threads (cocoa_thread_function);
	// The function cannot have finished: it waits for this thread to let it go.
	EXPECT_FALSE (init_run->ran.load ());
	sem_post (&init_run->go);
	ASSERT_TRUE (wait_for (&init_run->done, 30));
	EXPECT_TRUE (init_run->waited) << "the function ran on the calling thread";
	EXPECT_EQ (0u, plain_run->depth);
	EXPECT_EQ (1u, init_run->depth);
	EXPECT_EQ (objc_getClass ("CocoaThreadInitializer") != Nil, true);
}

// ---- qelvan_init_nsthread ----

TEST_F (Services, DirectBindingSendsToTheTargetAndHoldsIt)
{
	id target = send (send ((id) derived_class, "alloc"), "init");
	id argument = send (send ((id) watched_class, "alloc"), "init");
	void *inner = objc_autoreleasePoolPush ();
	id thread = send ((id) objc_getClass ("NSThread"), "alloc");
	thread = qelvan_init_nsthread (thread, true, target, sel_registerName ("hit:"), argument);
	ASSERT_NE (thread, nil);
	EXPECT_EQ (send<NSUInteger> (target, "retainCount"), 2u);
	send<void> (thread, "start");
	objc_autoreleasePoolPop (inner);
	ASSERT_TRUE (wait_for (&hits->hit, 30));
	EXPECT_EQ (hits->receiver.load (), target);
	EXPECT_EQ (hits->argument.load (), argument);
	EXPECT_STREQ (hits->by.load (), "derived");
	objc_release (thread);
	// Once the thread has ended and its object gone, the main loop releases both.
	for (int i = 0; i < 500 && send<NSUInteger> (target, "retainCount") > 1; i++) {
		turn_main_loop ();
		usleep (20000);
	}
	EXPECT_EQ (send<NSUInteger> (target, "retainCount"), 1u);
	EXPECT_EQ (hits->releases_on_main.load (), 1) << "the argument";
	EXPECT_EQ (hits->releases_elsewhere.load (), 0);
	objc_release (target);
	objc_release (argument);
}

TEST_F (Services, SuperBindingSendsThroughTheRecordAndNeverRetainsTheTarget)
{
	id target = send (send ((id) derived_class, "alloc"), "init");
	id argument = send (send ((id) watched_class, "alloc"), "init");
	// Managed code keeps this record alive; it names where the lookup starts. It is no object:
	// a retain or release would write to the words in front of it.
	static struct {
		uint32_t guard [8];
		struct objc_super record;
	} held;
	held.record.receiver = target;
	held.record.super_class = base_class;
	void *inner = objc_autoreleasePoolPush ();
	id thread = send ((id) objc_getClass ("NSThread"), "alloc");
	thread = qelvan_init_nsthread (thread, false, (id) &held.record, sel_registerName ("hit:"), argument);
	EXPECT_EQ (send<NSUInteger> (target, "retainCount"), 1u);
	send<void> (thread, "start");
	ASSERT_TRUE (wait_for (&hits->hit, 30));
	EXPECT_EQ (hits->receiver.load (), target);
	EXPECT_STREQ (hits->by.load (), "base");
	objc_release (thread);
	objc_autoreleasePoolPop (inner);
	// Whenever the thread object goes, its queued releases leave the target alone.
	for (int i = 0; i < 500 && hits->releases_on_main.load () == 0; i++) {
		turn_main_loop ();
		usleep (20000);
	}
	EXPECT_EQ (hits->releases_on_main.load (), 1) << "the argument";
	EXPECT_EQ (hits->releases_elsewhere.load (), 0);
	EXPECT_EQ (send<NSUInteger> (target, "retainCount"), 1u);
	for (uint32_t word : held.guard)
		EXPECT_EQ (word, 0u);
	objc_release (target);
}

struct Dropper {
	id thread;
};

void *
drop_last_reference (void *arg)
{
	objc_release (((Dropper *) arg)->thread);
	return nullptr;
}

TEST_F (Services, DeallocReleasesOnTheMainThreadOnlyWhenItsLoopTurns)
{
	id target = send (send ((id) watched_class, "alloc"), "init");
	id argument = send (send ((id) watched_class, "alloc"), "init");
	void *inner = objc_autoreleasePoolPush ();
	id thread = send ((id) objc_getClass ("NSThread"), "alloc");
	thread = qelvan_init_nsthread (thread, true, target, sel_registerName ("hit:"), argument);
	objc_autoreleasePoolPop (inner); // now the NSThread holds the only reference to the thread object
	// Another thread drops the last reference: the thread object goes there, its releases wait.
	Dropper d{ thread };
	pthread_t t;
	ASSERT_EQ (pthread_create (&t, nullptr, drop_last_reference, &d), 0);
	pthread_join (t, nullptr);
	EXPECT_EQ (hits->releases_on_main.load (), 0);
	EXPECT_EQ (hits->releases_elsewhere.load (), 0);
	EXPECT_EQ (send<NSUInteger> (target, "retainCount"), 2u);
	EXPECT_EQ (send<NSUInteger> (argument, "retainCount"), 2u);

	turn_main_loop ();
	EXPECT_EQ (hits->releases_on_main.load (), 2);
	EXPECT_EQ (hits->releases_elsewhere.load (), 0);
	EXPECT_EQ (send<NSUInteger> (target, "retainCount"), 1u);
	EXPECT_EQ (send<NSUInteger> (argument, "retainCount"), 1u);
	objc_release (target);
	objc_release (argument);
}

// ---- Platform helpers ----

std::string
read_file (const char *path)
{
	std::ifstream in (path, std::ios::binary);
	return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
}

// The current locale is fixed on first use, so each setting runs in a process of its own.
TEST (TovikLocale, GermanLocaleGivesDE)
{
	setenv ("STANDIN_LOCALE", "de_DE", 1);
	char *code = tovik_get_locale_country_code ();
	EXPECT_STREQ (code, "DE");
	free (code);
}

TEST (TovikLocale, LocaleWithoutCountryGivesNull)
{
	setenv ("STANDIN_LOCALE", "fr", 1);
	EXPECT_EQ (tovik_get_locale_country_code (), nullptr);
}

TEST_F (Services, LogWritesUtf16AsUtf8)
{
	// U+00E9, U+20AC and U+1F600 (a surrogate pair): two, three and four bytes in UTF-8.
	const uint16_t text [] = { 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0 };
	testing::internal::CaptureStderr ();
	tovik_log (text);
	std::string out = testing::internal::GetCapturedStderr ();
	const std::string expected = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n";
	ASSERT_GE (out.size (), expected.size ());
	EXPECT_EQ (out.substr (out.size () - expected.size ()), expected) << out;
	EXPECT_EQ (out.find ('\n'), out.size () - 1) << "one line";
}

TEST_F (Services, ZoneDataIsTheZoneFileAndUnknownZonesHaveNone)
{
	struct {
		const char *name;
		const char *file; // nullptr: no data
	} cases [] = {
		{ "Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin" },
		{ "UTC", "/usr/share/zoneinfo/UTC" },
		{ "America/Argentina/Buenos_Aires", "/usr/share/zoneinfo/America/Argentina/Buenos_Aires" },
		{ "No/Such_Zone", nullptr },
		{ "../../../etc/passwd", nullptr },
		{ "", nullptr },
	};
	for (auto &c : cases) {
		int32_t length = -1;
		char *data = tovik_timezone_get_data (c.name, &length);
		if (c.file == nullptr) {
			EXPECT_EQ (length, 0) << c.name;
			EXPECT_EQ (data, nullptr) << c.name;
		} else {
			std::string expected = read_file (c.file);
			ASSERT_FALSE (expected.empty ()) << c.file;
			ASSERT_EQ (length, (int32_t) expected.size ()) << c.name;
			EXPECT_EQ (std::string (data, length), expected) << c.name;
		}
		free (data);
	}
}

TEST_F (Services, ZoneNamesAreSeparateCopiesCountedExactly)
{
	int32_t count = -1;
	char **names = tovik_timezone_get_names (&count);
	ASSERT_GT (count, 100);
	bool berlin = false;
	for (int32_t i = 0; i < count; i++) {
		ASSERT_NE (names [i], nullptr) << i;
		berlin = berlin || strcmp (names [i], "Europe/Berlin") == 0;
		free (names [i]); // each its own allocation (checked under the sanitizer)
	}
	free (names);
	EXPECT_TRUE (berlin);
}

std::string
dump (Class klass)
{
	testing::internal::CaptureStdout ();
	tovik_dump_objc_api (klass);
	return testing::internal::GetCapturedStdout ();
}

std::string
heading (Class klass)
{
	char line [128];
	snprintf (line, sizeof (line), "Dumping class %p = %s\n", (void *) klass, class_getName (klass));
	return line;
}

TEST_F (Services, DumpListsTheClassesOwnInstanceSide)
{
	Class support = tovik_support_class ();
	EXPECT_EQ (dump (support), heading (support) + "\t0 instance variables:\n"
	                                               "\t2 instance methods:\n"
	                                               "\t\t#1: start\n"
	                                               "\t\t#2: memoryWarning:\n"
	                                               "\t0 instance properties:\n");

	// Its ivars in order, no inherited methods, and a property. The thread classes are built
	// on first use; a thread without a function makes them.
	initialize_cocoa_threads (nullptr);
	Class initializer = objc_getClass ("CocoaThreadInitializer");
	ASSERT_NE (initializer, Nil);
	Class thread_object = objc_getClass ("QelvanNSThreadObject");
	ASSERT_NE (thread_object, Nil);
	EXPECT_EQ (dump (thread_object), heading (thread_object) + "\t4 instance variables:\n"
	                                                           "\t\t#1: target\n"
	                                                           "\t\t#2: selector\n"
	                                                           "\t\t#3: argument\n"
	                                                           "\t\t#4: is_direct_binding\n"
	                                                           "\t3 instance methods:\n"
	                                                           "\t\t#1: initWithData:selector:argument:is_direct_binding:\n"
	                                                           "\t\t#2: start:\n"
	                                                           "\t\t#3: dealloc\n"
	                                                           "\t0 instance properties:\n");

	Class with_property = objc_allocateClassPair (objc_getClass ("NSObject"), "TovikProbeWithProperty", 0);
	objc_property_attribute_t attr = { "T", "@" };
	class_addProperty (with_property, "title", &attr, 1);
	objc_registerClassPair (with_property);
	EXPECT_EQ (dump (with_property), heading (with_property) + "\t0 instance variables:\n"
	                                                           "\t0 instance methods:\n"
	                                                           "\t1 instance properties:\n"
	                                                           "\t\t#1: title\n");
}

TEST_F (Services, SupportClassIsBuiltOnceWithItsTwoMethods)
{
	Class support = tovik_support_class ();
	ASSERT_NE (support, Nil);
	EXPECT_EQ (tovik_support_class (), support);
	EXPECT_EQ (objc_getClass ("TVSupport"), support);
	EXPECT_EQ (class_getSuperclass (support), objc_getClass ("NSObject"));
	id obj = send (send ((id) support, "alloc"), "init");
	send<void> (obj, "start");
	EXPECT_TRUE (class_respondsToSelector (support, sel_registerName ("memoryWarning:")));
	objc_release (obj);
}

// ---- The IDE link's settings and the debugger start ----

TEST (TovikIdeLink, SettingsAreStoredAsGiven)
{
	EXPECT_EQ (halvorn_port, -1);
	EXPECT_STREQ (tovik_get_connection_mode (), "default");
	tovik_set_halvorn_port (0); // what start-up passes for a port that is no number
	EXPECT_EQ (halvorn_port, 0);
	tovik_set_halvorn_port (10000);
	EXPECT_EQ (halvorn_port, 10000);
	static const char mode [] = "wifi";
	tovik_set_connection_mode (mode);
	EXPECT_EQ (tovik_get_connection_mode (), mode); // the word itself, not a copy
	tovik_configure_debugging (); // returns at once
	tovik_start_profiling ();
	tovik_set_connection_mode ("default");
	tovik_set_halvorn_port (-1);
}

// Each start in a process of its own: the debug-information registry starts once.
TEST (TovikIdeLink, StartDebuggingDoesNothingOutsideDebugMode)
{
	setenv ("ORVA_TRACE", "N:Nobody", 1);
	tovik_debug_mode = 0;
	tovik_start_debugging ();
	EXPECT_FALSE (orva_debug_initialized);
	tovik_debug_mode = 1;
}

TEST (TovikIdeLink, StartDebuggingStartsTheRegistryInDebugMode)
{
	// The trace filter's parser is not built yet, so only that a trace setting is no obstacle.
	setenv ("ORVA_TRACE", "--trace=N:Nobody", 1);
	tovik_debug_mode = 1;
	tovik_start_debugging ();
	EXPECT_TRUE (orva_debug_initialized);
}

} // namespace
