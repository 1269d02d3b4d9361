// Threads, notifications, raw-pointer dictionaries, the main dispatch queue and the main run
// loop of the Foundation stand-in.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "objc/runtime.h"
#include "values_send.h"

namespace {

using namespace values_send;


// ---- A target and observer class for these tests ----

std::mutex g_events_lock;
// record signals it after each push and wait_events sleeps on it with the same mutex, so a push
// cannot slip in between the size check and the sleep.
std::condition_variable g_events_changed;
std::vector<std::string> g_events;
// Written by target_work under g_events_lock before it records its event. Tests read it without
// the lock, but after wait_events has seen that event, so the write is visible. The pointer is not
// retained and serves for address comparison.
id g_seen_thread;
bool g_seen_main;
id g_remove_during_delivery; // observer that the first observer removes

void
record (const std::string &what)
{
	std::lock_guard<std::mutex> hold (g_events_lock);
	g_events.push_back (what);
	g_events_changed.notify_all ();
}

// Swapping hands over the events and leaves g_events empty in one locked step. Tests also call it
// first, to drop what an earlier test left behind.
std::vector<std::string>
take_events ()
{
	std::lock_guard<std::mutex> hold (g_events_lock);
	std::vector<std::string> out;
	out.swap (g_events);
	return out;
}

// Waits until n events are in; the deadline only ends a hang, it measures nothing.
bool
wait_events (size_t n)
{
	std::unique_lock<std::mutex> hold (g_events_lock);
	// The result is the predicate's last value, so a timeout gives false and the caller's
	// ASSERT_TRUE ends the test.
	return g_events_changed.wait_for (hold, std::chrono::seconds (60),
	        [n] { return g_events.size () >= n; });
}

// Laid over the instances of EnvThreadsTarget. isa has to come first, because the runtime reads an
// object's class from its first word, and target_class passes this struct's size as the instance
// size.
struct TargetObj {
	Class isa;
	// Borrowed, not copied: the string has to outlive the object, as the literals used here do.
	const char *label;
};

const char *
label_of (id self)
{
	return reinterpret_cast<TargetObj *> (self)->label;
}

void
target_work (id self, SEL, id argument)
{
	id thread = vmsg (vcls ("NSThread"), "currentThread");
	{
		// The guard has a scope of its own because record locks the same non-recursive mutex;
		// holding it across that call would deadlock.
		std::lock_guard<std::mutex> hold (g_events_lock);
		g_seen_thread = thread;
		g_seen_main = vmsg<BOOL> (thread, "isMainThread") || vmsg<BOOL> (vcls ("NSThread"), "isMainThread");
	}
	// This comes last because the event wakes the waiting test, which then reads g_seen_thread and
	// g_seen_main.
	record (std::string ("work ") + label_of (self) + " " + standin_string_utf8 (argument));
}

void
target_seen (id self, SEL, id note)
{
	record (std::string (label_of (self)) + " " + standin_string_utf8 (vmsg (note, "name")));
	// A's event is already recorded when the removal happens, so the centre's observer list
	// changes in the middle of a delivery. With the order C, A, D, removing D here must keep D
	// from being called in that same post.
	if (g_remove_during_delivery != nil && std::string (label_of (self)) == "A")
		vmsg<void> (vmsg (vcls ("NSNotificationCenter"), "defaultCenter"), "removeObserver:",
		        g_remove_during_delivery);
}

void
target_fired (id self, SEL, id)
{
	record (std::string ("fired ") + label_of (self));
}

Class
target_class ()
{
	// The static initializer runs once even with several threads, so the class name is defined a
	// single time.
	static Class c = [] {
		// Each row holds a selector, its function and its type encoding: "v@:@" is a void method
		// taking self, the selector and one object. The row of nulls ends the table.
		static const standin_method_def methods [] = {
			{ "work:", reinterpret_cast<IMP> (reinterpret_cast<void (*) ()> (target_work)), "v@:@" },
			{ "seen:", reinterpret_cast<IMP> (reinterpret_cast<void (*) ()> (target_seen)), "v@:@" },
			{ "fired:", reinterpret_cast<IMP> (reinterpret_cast<void (*) ()> (target_fired)), "v@:@" },
			{ nullptr, nullptr, nullptr }
		};
		return standin_class_define ("EnvThreadsTarget", objc_getClass ("NSObject"),
		        sizeof (TargetObj), methods, nullptr);
	}();
	return c;
}

// The object comes from alloc without init and carries one reference, which the caller must
// release.
id
new_target (const char *label)
{
	id t = vmsg (reinterpret_cast<id> (target_class ()), "alloc");
	reinterpret_cast<TargetObj *> (t)->label = label;
	return t;
}

// ---- NSThread ----

TEST (EnvThreads, AForeignThreadsNSThreadIsReleasedWhenItEnds)
{
	VPool pool;
	id main_thread = vmsg (vcls ("NSThread"), "currentThread");
	EXPECT_EQ (vmsg (vcls ("NSThread"), "currentThread"), main_thread);
	EXPECT_TRUE (vmsg<BOOL> (main_thread, "isMainThread"));
	EXPECT_TRUE (vmsg<BOOL> (vcls ("NSThread"), "isMainThread"));

	// The defaults are the failing values, so a thread body that did not fill them in cannot pass
	// the checks below.
	struct Seen {
		id thread = nil;
		bool same_twice = false, main = true;
	} seen;
	pthread_t t;
	ASSERT_EQ (pthread_create (
	                   &t, nullptr,
	                   [] (void *arg) -> void * {
		                   Seen *s = static_cast<Seen *> (arg);
		                   id current = vmsg (vcls ("NSThread"), "currentThread");
		                   s->same_twice = vmsg (vcls ("NSThread"), "currentThread") == current;
		                   s->main = vmsg<BOOL> (current, "isMainThread") ||
		                           vmsg<BOOL> (vcls ("NSThread"), "isMainThread");
		                   // This reference keeps the object alive past the end of the thread, so
		                   // that its count can be read after the join.
		                   s->thread = vmsg (current, "retain");
		                   return nullptr;
	                   },
	                   &seen),
	        0);
	// The thread's exit cleanup is over once the join returns, so the count read below no longer
	// includes a reference held for the running thread.
	pthread_join (t, nullptr);
	ASSERT_NE (seen.thread, nil);
	EXPECT_NE (seen.thread, main_thread);
	EXPECT_TRUE (seen.same_twice);
	EXPECT_FALSE (seen.main);
	EXPECT_EQ (vretains (seen.thread), 1u) << "only this test's reference is left";
	vmsg (seen.thread, "release");
}

TEST (EnvThreads, NewThreadsRunTheirSelectorOnTheirOwnNSThread)
{
	VPool pool;
	// The event list is shared by the tests in this file, so leftovers would count towards
	// wait_events (1).
	take_events ();
	id main_thread = vmsg (vcls ("NSThread"), "currentThread");
	id target = new_target ("T");
	vmsg<void> (vcls ("NSThread"), "detachNewThreadSelector:toTarget:withObject:",
	        sel_registerName ("work:"), target, STANDIN_STR ("detached"));
	ASSERT_TRUE (wait_events (1));
	EXPECT_EQ (take_events (), std::vector<std::string>{ "work T detached" });
	EXPECT_FALSE (g_seen_main);
	// Compared while both existed: the detached thread's object may be gone by now.
	EXPECT_NE (g_seen_thread, main_thread);

	// In contrast to the detached form, the test owns this object, so its address stays valid for
	// the comparison with g_seen_thread.
	id thread = vmsg (vmsg (vcls ("NSThread"), "alloc"), "initWithTarget:selector:object:", target,
	        sel_registerName ("work:"), STANDIN_STR ("started"));
	EXPECT_TRUE (take_events ().empty ()) << "nothing runs before start";
	vmsg<void> (thread, "start");
	ASSERT_TRUE (wait_events (1));
	EXPECT_EQ (take_events (), std::vector<std::string>{ "work T started" });
	EXPECT_EQ (g_seen_thread, thread) << "the body's currentThread is the started object";
	EXPECT_FALSE (g_seen_main);
	vmsg (thread, "release");
	vmsg (target, "release");
}

// ---- Notifications ----

TEST (EnvNotifications, ObserversInRegistrationOrderAndNeverAfterRemoval)
{
	VPool pool;
	take_events ();
	id center = vmsg (vcls ("NSNotificationCenter"), "defaultCenter");
	EXPECT_EQ (vmsg (vcls ("NSNotificationCenter"), "defaultCenter"), center);
	id a = new_target ("A"), b = new_target ("B"), c = new_target ("C"), d = new_target ("D");
	id sender = new_target ("sender");
	SEL seen = sel_registerName ("seen:");
	// C is registered before A and B, so the expected order C, A, B can come neither from the
	// creation order nor from the labels.
	vmsg<void> (center, "addObserver:selector:name:object:", c, seen, STANDIN_STR ("N"), (id) nil);
	vmsg<void> (center, "addObserver:selector:name:object:", a, seen, STANDIN_STR ("N"), (id) nil);
	vmsg<void> (center, "addObserver:selector:name:object:", b, seen, STANDIN_STR ("N"), (id) nil);
	// A nil name matches every notification name and the object narrows it to one sender, so D
	// hears "N" when sender posts it but not when the post has a nil object.
	vmsg<void> (center, "addObserver:selector:name:object:", d, seen, (id) nil, sender);
	EXPECT_EQ (vretains (a), 1u) << "observers are not retained";

	// The rows build on each other, since a removed observer stays removed: B goes in the third
	// row, D during the fourth and C before the fifth, which leaves A alone.
	struct Step {
		const char *what;
		id remove; // observer removed before the post
		id during; // observer that A removes while the post is delivered
		id object;
		std::vector<std::string> expected;
	} steps [] = {
		{ "name only", nil, nil, nil, { "C N", "A N", "B N" } },
		{ "name and sender", nil, nil, sender, { "C N", "A N", "B N", "D N" } },
		{ "B removed", b, nil, sender, { "C N", "A N", "D N" } },
		{ "D removed by A while delivering", nil, d, sender, { "C N", "A N" } },
		{ "C removed", c, nil, sender, { "A N" } },
	};
	for (const Step &s : steps) {
		if (s.remove)
			vmsg<void> (center, "removeObserver:", s.remove);
		// Set around this one post; left in place, it would make A repeat the removal in later
		// rows.
		g_remove_during_delivery = s.during;
		vmsg<void> (center, "postNotificationName:object:", STANDIN_STR ("N"), s.object);
		g_remove_during_delivery = nil;
		EXPECT_EQ (take_events (), s.expected) << s.what;
	}
	vmsg<void> (center, "postNotificationName:object:", STANDIN_STR ("Other"), sender);
	EXPECT_TRUE (take_events ().empty ()) << "D was removed, nobody else observes Other";

	// B was removed by the third row, so this also shows that a removed observer can register
	// again.
	vmsg<void> (center, "addObserver:selector:name:object:", b, seen,
	        UIApplicationDidReceiveMemoryWarningNotification, (id) nil);
	standin_post_memory_warning ();
	EXPECT_EQ (take_events (),
	        std::vector<std::string>{ "B UIApplicationDidReceiveMemoryWarningNotification" });
	// The centre does not retain observers, so each must be removed before its release or the
	// centre would keep a dangling pointer. Removing one that is not registered, such as sender,
	// has no effect.
	for (id o : { a, b, c, d, sender }) {
		vmsg<void> (center, "removeObserver:", o);
		vmsg (o, "release");
	}
}

// ---- CFDictionary with raw pointers ----

TEST (EnvRawDictionary, KeysAndValuesArePlainPointers)
{
	// Null callback tables make the dictionary compare keys by address and neither retain nor
	// release its contents.
	CFMutableDictionaryRef dict = CFDictionaryCreateMutable (kCFAllocatorDefault, 0, nullptr, nullptr);
	ASSERT_NE (dict, nullptr);
	// These serve as distinct addresses; their values are not read, so they need no
	// initialization.
	int k1, k2, v1, v2, v3;
	id object = new_target ("value");
	CFDictionarySetValue (dict, &k1, &v1);
	CFDictionarySetValue (dict, &k2, &v2);
	// Setting an existing key replaces its value: k1 now maps to v3 and the count does not grow.
	CFDictionarySetValue (dict, &k1, &v3);
	CFDictionarySetValue (dict, nullptr, object);
	EXPECT_EQ (vretains (object), 1u) << "values are not retained";
	// The null key is an ordinary entry here, while &v1 was stored as a value and not as a key, so
	// looking it up gives null.
	struct Case {
		const void *key, *value;
	} cases [] = { { &k1, &v3 }, { &k2, &v2 }, { nullptr, object }, { &v1, nullptr } };
	for (const Case &c : cases)
		EXPECT_EQ (CFDictionaryGetValue (dict, c.key), c.value);
	EXPECT_EQ (CFDictionaryGetCount (dict), 3);
	CFDictionaryRemoveValue (dict, &k1);
	CFDictionaryRemoveValue (dict, &v2); // not a key: nothing happens
	EXPECT_EQ (CFDictionaryGetValue (dict, &k1), nullptr);
	EXPECT_EQ (CFDictionaryGetValue (dict, &k2), &v2);
	EXPECT_EQ (CFDictionaryGetCount (dict), 2);
	CFRelease (dict);
	vmsg (object, "release");
}

// ---- The main queue and the main run loop ----

void
queued_work (void *arg)
{
	// On Linux the thread id equals the process id on the main thread alone, which tells where the
	// work ran.
	record (std::string (static_cast<const char *> (arg)) +
	        (syscall (SYS_gettid) == getpid () ? " on main" : " elsewhere"));
}

void
stop_main_loop (void *)
{
	CFRunLoopStop (CFRunLoopGetMain ());
}

TEST (EnvRunLoop, MainQueueWorkRunsInOrderOnlyWhileTheLoopTurns)
{
	VPool pool;
	take_events ();
	// Writable arrays, because the context parameter is a plain void *; being static, they outlive
	// the queued work.
	static char one [] = "one", two [] = "two", three [] = "three";
	dispatch_async_f (dispatch_get_main_queue (), one, queued_work);
	pthread_t t;
	ASSERT_EQ (pthread_create (
	                   &t, nullptr,
	                   [] (void *) -> void * {
		                   dispatch_async_f (dispatch_get_main_queue (), two, queued_work);
		                   return nullptr;
	                   },
	                   nullptr),
	        0);
	// Joining before "three" is queued fixes the order one, two, three, although "two" comes from
	// another thread.
	pthread_join (t, nullptr);
	dispatch_async_f (dispatch_get_main_queue (), three, queued_work);
	EXPECT_TRUE (take_events ().empty ()) << "queued work waits for the run loop";
	// With zero seconds and the last argument true, the loop handles one piece of work and
	// returns; "two" and "three" stay queued.
	EXPECT_EQ (CFRunLoopRunInMode (kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
	EXPECT_EQ (take_events (), std::vector<std::string>{ "one on main" });
	// With false it goes on through all the work that is ready, then reports the timeout.
	EXPECT_EQ (CFRunLoopRunInMode (kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
	EXPECT_EQ (take_events (), (std::vector<std::string>{ "two on main", "three on main" }));

	// Stopping from inside queued work ends CFRunLoopRun.
	dispatch_async_f (dispatch_get_main_queue (), one, queued_work);
	// Queued behind "one", so that work is recorded before the stop takes effect. CFRunLoopRun has
	// no time limit and would not return here without it.
	dispatch_async_f (dispatch_get_main_queue (), nullptr, stop_main_loop);
	CFRunLoopRun ();
	EXPECT_EQ (take_events (), std::vector<std::string>{ "one on main" });
}

// Waits on real time by design (the timer's delay); it asserts no duration.
TEST (EnvRunLoop, AfterDelayFiresOnceWhileTheLoopTurns)
{
	VPool pool;
	take_events ();
	id target = new_target ("late");
	vmsg<void> (target, "performSelector:withObject:afterDelay:", sel_registerName ("fired:"),
	        (id) nil, 0.2);
	// One reference is from new_target and one is the timer's; the latter is gone again after
	// firing, as the final count of 1 shows.
	EXPECT_EQ (vretains (target), 2u) << "the timer holds its target";
	EXPECT_TRUE (take_events ().empty ());
	// False keeps the loop turning for the whole second after the timer fires at 0.2, so a second
	// firing in that time would show up as an extra event.
	EXPECT_EQ (CFRunLoopRunInMode (kCFRunLoopDefaultMode, 1.0, false), kCFRunLoopRunTimedOut);
	EXPECT_EQ (take_events (), std::vector<std::string>{ "fired late" });
	EXPECT_EQ (CFRunLoopRunInMode (kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
	EXPECT_TRUE (take_events ().empty ()) << "a timer fires once";
	EXPECT_EQ (vretains (target), 1u);
	vmsg (target, "release");
}

} // namespace
