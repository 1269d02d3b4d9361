// Threads and the main loop: NSThread, NSNotificationCenter, CFDictionary with raw pointers,
// the main dispatch queue, and the main run loop that runs its work and the afterDelay: timers.
#include "foundation/internal.h"
#include "foundation/standin-support.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <vector>

using namespace standin;

// Registers Objective-C classes once, through threads_init, with plain C functions as methods;
// these read their objects through structs that start with isa. A started thread keeps its
// NSThread in a pthread key, where thread_current finds it. Posting copies the matching entries
// from one locked observer list and calls them on the posting thread. Dispatched work and timers
// share one queue ordered by due time: loop_add fills it from any thread, and CFRunLoopRunInMode
// takes items from it on the main thread, with the lock released while an item runs.
struct standin_dispatch_queue {
	int unused;
};

namespace {

// Only its address is used, as the handle dispatch_get_main_queue returns; the queued work itself
// sits in the run loop's queue.
standin_dispatch_queue g_main_queue;

bool
on_main_thread ()
{
	// On Linux the first thread's kernel id equals the process id, so this needs no state saved at
	// startup.
	return syscall (SYS_gettid) == getpid ();
}

// ---- NSThread ----

struct ThreadObj {
	Class isa;
	id target;
	SEL selector;
	id argument;
	bool is_main;
	bool started;
};

Class g_thread_class;
pthread_key_t g_current_key;

// The thread's own reference to its NSThread, dropped when the thread ends.
void
release_current (void *thread)
{
	// Runs as the destructor of g_current_key, which pthreads calls only for threads whose value
	// is not null.
	objc_release (static_cast<id> (thread));
}

void *
thread_body (void *arg)
{
	id self = static_cast<id> (arg);
	pthread_setspecific (g_current_key, self); // takes over the reference that start made
	ThreadObj *t = reinterpret_cast<ThreadObj *> (self);
	// No pool: a thread body that autoreleases brings its own, as Cocoa's threads must.
	send<void> (t->target, t->selector, t->argument);
	return nullptr;
}

// Both target and argument are retained until thread_dealloc, so the caller may drop its own
// references as soon as this returns.
id
thread_init_target (id self, SEL, id target, SEL selector, id argument)
{
	ThreadObj *t = reinterpret_cast<ThreadObj *> (self);
	t->target = objc_retain (target);
	t->selector = selector;
	t->argument = objc_retain (argument);
	return self;
}

void
thread_start (id self, SEL)
{
	ThreadObj *t = reinterpret_cast<ThreadObj *> (self);
	if (t->started)
		standin_raise ("NSInvalidArgumentException", "-[NSThread start]: thread already started");
	t->started = true;
	pthread_attr_t attr;
	pthread_attr_init (&attr);
	// Nothing joins these threads, so they are detached and their resources go when they end.
	pthread_attr_setdetachstate (&attr, PTHREAD_CREATE_DETACHED);
	pthread_t thread;
	// Taken before pthread_create because the new thread may finish, and release its NSThread,
	// before that call returns. On failure no thread exists to drop the reference, so it is
	// released here.
	objc_retain (self);
	if (pthread_create (&thread, &attr, thread_body, self) != 0) {
		objc_release (self);
		standin_raise ("NSInternalInconsistencyException", "-[NSThread start]: no thread (%d)",
		        errno);
	}
	pthread_attr_destroy (&attr);
}

// After the start the new thread holds its own reference, so the one from alloc is released here
// and the NSThread lives until its thread ends, or longer if somebody else retains it.
void
thread_detach (id cls, SEL, SEL selector, id target, id argument)
{
	id thread = send (cls, STANDIN_SEL ("alloc"));
	thread = thread_init_target (thread, nullptr, target, selector, argument);
	thread_start (thread, nullptr);
	objc_release (thread);
}

id
thread_current (id, SEL)
{
	id current = static_cast<id> (pthread_getspecific (g_current_key));
	if (current == nil) {
		// A thread that no NSThread started (the main thread, a foreign pthread) gets one on
		// first use; the key's destructor releases it when that thread ends.
		current = send (reinterpret_cast<id> (g_thread_class), STANDIN_SEL ("alloc"));
		ThreadObj *t = reinterpret_cast<ThreadObj *> (current);
		t->is_main = on_main_thread ();
		// Marked as started because its thread is already running: a later start on this object
		// must raise instead of creating a second thread.
		t->started = true;
		pthread_setspecific (g_current_key, current);
	}
	return current;
}

BOOL
thread_class_is_main (id, SEL)
{
	return on_main_thread () ? YES : NO;
}
BOOL
thread_is_main (id self, SEL)
{
	return reinterpret_cast<ThreadObj *> (self)->is_main ? YES : NO;
}

// The fields are released before NSObject's dealloc, which frees the memory they lie in.
void
thread_dealloc (id self, SEL sel)
{
	ThreadObj *t = reinterpret_cast<ThreadObj *> (self);
	objc_release (t->target);
	objc_release (t->argument);
	send_super<void> (self, cls_NSObject (), sel);
}

// ---- NSNotificationCenter ----

struct NotificationObj {
	Class isa;
	id name;
	id object;
};

// Entries are shared: a post in progress keeps its copy of the pointer after the entry has left
// the list. removed is atomic because center_post reads it without the lock.
struct Observer {
	id observer; // not retained: the observer removes itself before it goes
	SEL selector;
	id name; // retained; nil matches every name
	id object; // not retained; nil matches every sender
	std::atomic<bool> removed{ false };
};

Class g_notification_class, g_center_class;
id g_default_center;
std::mutex g_observers_lock;
std::vector<std::shared_ptr<Observer>> *g_observers;

id
center_default (id, SEL)
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once (&once, [] {
		g_default_center = send (reinterpret_cast<id> (g_center_class), STANDIN_SEL ("alloc"));
		// The list is global rather than part of the center object, and it exists only once
		// defaultCenter has been called, so that call comes before any add, remove or post.
		g_observers = new std::vector<std::shared_ptr<Observer>> ();
	});
	return g_default_center;
}

void
center_add (id, SEL, id observer, SEL selector, id name, id object)
{
	if (observer == nil || selector == nullptr)
		return;
	// No check for duplicates: an observer registered twice for the same name is called twice per
	// post.
	auto entry = std::make_shared<Observer> ();
	entry->observer = observer;
	entry->selector = selector;
	entry->name = objc_retain (name);
	entry->object = object;
	std::lock_guard<std::mutex> hold (g_observers_lock);
	g_observers->push_back (entry);
}

bool
names_equal (id a, id b)
{
	// The identity test also settles nil against nil. Otherwise isEqual: runs, and callers hold
	// g_observers_lock, so it must not call back into the center.
	return a == b || send<BOOL> (a, STANDIN_SEL ("isEqual:"), b);
}

// A nil name or object here is a wildcard, but a wildcard registration is not matched by a
// specific removal: an entry added with a nil name stays when a name is given.
void
center_remove_matching (id observer, id name, id object)
{
	std::vector<std::shared_ptr<Observer>> gone;
	{
		std::lock_guard<std::mutex> hold (g_observers_lock);
		auto &list = *g_observers;
		for (size_t i = 0; i < list.size ();) {
			Observer &o = *list [i];
			if (o.observer == observer && (name == nil || (o.name != nil && names_equal (o.name, name))) &&
			        (object == nil || o.object == object)) {
				o.removed.store (true);
				gone.push_back (list [i]);
				// The index stays put after an erase, since the next entry has moved into this
				// slot: removing A from [A, B, A] erases slot 0, passes B, then erases slot 1.
				list.erase (list.begin () + static_cast<ptrdiff_t> (i));
			} else {
				i++;
			}
		}
	}
	// Names are released after the lock is dropped, because a release can run a dealloc that uses
	// the center, and std::mutex is not recursive. A post still holding such an entry must not
	// read its name any more.
	for (auto &o : gone)
		objc_release (o->name);
}

void
center_remove (id, SEL, id observer)
{
	center_remove_matching (observer, nil, nil);
}

void
center_remove_named (id, SEL, id observer, id name, id object)
{
	center_remove_matching (observer, name, object);
}

// Synchronous, on the posting thread, in the order of registration. An observer removed while
// the notification is being delivered (also by an earlier observer) is not called any more.
void
center_post (id, SEL, id name, id object)
{
	// Working from a copy lets observers add, remove or post from inside their method without
	// deadlock. One added during delivery does not get the current notification.
	std::vector<std::shared_ptr<Observer>> targets;
	{
		std::lock_guard<std::mutex> hold (g_observers_lock);
		for (auto &o : *g_observers) {
			if ((o->name == nil || names_equal (o->name, name)) &&
			        (o->object == nil || o->object == object))
				targets.push_back (o);
		}
	}
	if (targets.empty ())
		return;
	id note = send (reinterpret_cast<id> (g_notification_class), STANDIN_SEL ("alloc"));
	reinterpret_cast<NotificationObj *> (note)->name = objc_retain (name);
	reinterpret_cast<NotificationObj *> (note)->object = objc_retain (object);
	for (auto &o : targets) {
		if (!o->removed.load ())
			send<void> (o->observer, o->selector, note);
	}
	objc_release (note);
}

id
notification_name (id self, SEL)
{
	return reinterpret_cast<NotificationObj *> (self)->name;
}
id
notification_object (id self, SEL)
{
	return reinterpret_cast<NotificationObj *> (self)->object;
}

void
notification_dealloc (id self, SEL sel)
{
	objc_release (reinterpret_cast<NotificationObj *> (self)->name);
	objc_release (reinterpret_cast<NotificationObj *> (self)->object);
	send_super<void> (self, cls_NSObject (), sel);
}

// ---- CFDictionary with raw pointers ----

struct RawDictObj {
	// Keys and values are bare addresses, compared by pointer and not retained; whoever stores
	// them keeps them alive.
	Class isa;
	std::unordered_map<const void *, const void *> *map;
};

Class g_raw_dict_class;

void
raw_dict_dealloc (id self, SEL sel)
{
	delete reinterpret_cast<RawDictObj *> (self)->map;
	send_super<void> (self, cls_NSObject (), sel);
}

// Gives null for nil and for objects of any other class, which turns the CFDictionary calls below
// into no-ops, null or 0 for them.
RawDictObj *
raw_dict (const void *ref)
{
	id obj = reinterpret_cast<id> (const_cast<void *> (ref));
	return (obj != nil && object_getClass (obj) == g_raw_dict_class) ? reinterpret_cast<RawDictObj *> (obj) : nullptr;
}

// ---- The main run loop ----

struct LoopWork {
	double due; // monotonic seconds
	uint64_t seq;
	void (*fn) (void *);
	void *arg;
	// With std::greater this puts the earliest item on top of the priority queue. At equal due
	// times the lower seq wins: of (5.0, 3) and (5.0, 4), the first runs first.
	bool operator> (const LoopWork &o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

// lock guards work, seq and stop. wake has no initializer because it needs a clock attribute,
// which main_loop sets.
struct standin_loop {
	pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t wake;
	std::priority_queue<LoopWork, std::vector<LoopWork>, std::greater<LoopWork>> work;
	uint64_t seq = 0;
	bool stop = false;
};

standin_loop *g_loop;

double
now_seconds ()
{
	struct timespec ts;
	clock_gettime (CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

standin_loop *
main_loop ()
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once (&once, [] {
		g_loop = new standin_loop ();
		pthread_condattr_t attr;
		pthread_condattr_init (&attr);
		// Deadlines come from now_seconds, so the wait must use the same clock. Against the
		// default realtime clock they would lie far in the past, and each wait would return at
		// once.
		pthread_condattr_setclock (&attr, CLOCK_MONOTONIC);
		pthread_cond_init (&g_loop->wake, &attr);
		pthread_condattr_destroy (&attr);
	});
	return g_loop;
}

// Work due now runs first-come first-served: the main queue's work is due when it is queued,
// a timer when its delay has passed; equal times keep the order they were added in.
void
loop_add (double delay, void (*fn) (void *), void *arg)
{
	standin_loop *l = main_loop ();
	pthread_mutex_lock (&l->lock);
	// Clock and seq are read under the lock, so items without a delay get both in the same order.
	// Negative delays count as 0. A delay of 0.5 added at 100.0 is due at 100.5, after plain work
	// queued at 100.2.
	l->work.push (LoopWork{ now_seconds () + (delay > 0 ? delay : 0), l->seq++, fn, arg });
	// A sleeping run wakes to recompute its wait, as the new item may be due before the one it was
	// waiting for.
	pthread_cond_signal (&l->wake);
	pthread_mutex_unlock (&l->lock);
}

#define M(sel, fn, types) \
	{ \
		sel, imp (fn), types \
	}
// Ends a method table: standin_class_define is given no count, so each table needs this null entry
// last.
#define END \
	{ \
		nullptr, nullptr, nullptr \
	}

void
define_thread_classes ()
{
	Class object = cls_NSObject ();
	pthread_key_create (&g_current_key, release_current);
	// The type strings list the result, self, the selector, then the arguments, and must match the
	// C functions: "@@:@:@" is an object result, self, _cmd, then object, selector, object.
	static const standin_method_def thread_i [] = {
		M ("initWithTarget:selector:object:", thread_init_target, "@@:@:@"),
		M ("start", thread_start, "v@:"),
		M ("isMainThread", thread_is_main, "c@:"),
		M ("dealloc", thread_dealloc, "v@:"),
		END
	};
	static const standin_method_def thread_c [] = {
		M ("detachNewThreadSelector:toTarget:withObject:", thread_detach, "v@::@@"),
		M ("currentThread", thread_current, "@@:"),
		M ("isMainThread", thread_class_is_main, "c@:"),
		END
	};
	g_thread_class = standin_class_define ("NSThread", object, sizeof (ThreadObj), thread_i, thread_c);

	static const standin_method_def note_i [] = {
		M ("name", notification_name, "@@:"),
		M ("object", notification_object, "@@:"),
		M ("dealloc", notification_dealloc, "v@:"),
		END
	};
	g_notification_class = standin_class_define ("NSNotification", object, sizeof (NotificationObj),
	        note_i, nullptr);
	static const standin_method_def center_i [] = {
		M ("addObserver:selector:name:object:", center_add, "v@:@:@@"),
		M ("removeObserver:", center_remove, "v@:@"),
		M ("removeObserver:name:object:", center_remove_named, "v@:@@@"),
		M ("postNotificationName:object:", center_post, "v@:@@"),
		END
	};
	static const standin_method_def center_c [] = { M ("defaultCenter", center_default, "@@:"), END };
	g_center_class = standin_class_define ("NSNotificationCenter", object, sizeof (id), center_i,
	        center_c);

	static const standin_method_def raw_i [] = { M ("dealloc", raw_dict_dealloc, "v@:"), END };
	g_raw_dict_class = standin_class_define ("__StandinCFRawDictionary", object, sizeof (RawDictObj),
	        raw_i, nullptr);
}

#undef M
#undef END

pthread_once_t g_threads_once = PTHREAD_ONCE_INIT;

} // namespace

void
standin::threads_init ()
{
	// Comes first because the class definitions ask for NSObject as their superclass. The once
	// guard makes repeated calls harmless.
	foundation_init ();
	pthread_once (&g_threads_once, define_thread_classes);
}

extern "C" {

void
standin_post_memory_warning (void)
{
	threads_init ();
	id center = center_default (nil, nullptr);
	// Posted with a nil sender, so it reaches only observers registered for any sender, and they
	// have run by the time this returns.
	send<void> (center, STANDIN_SEL ("postNotificationName:object:"),
	        UIApplicationDidReceiveMemoryWarningNotification, nil);
}

CFMutableDictionaryRef
CFDictionaryCreateMutable (CFAllocatorRef, CFIndex,
        const CFDictionaryKeyCallBacks *keyCallBacks,
        const CFDictionaryValueCallBacks *valueCallBacks)
{
	// Callbacks would ask for retaining or for equality by content, which the pointer map does not
	// do, so such a dictionary is refused.
	if (keyCallBacks != nullptr || valueCallBacks != nullptr)
		return nullptr;
	threads_init ();
	id obj = send (reinterpret_cast<id> (g_raw_dict_class), STANDIN_SEL ("alloc"));
	reinterpret_cast<RawDictObj *> (obj)->map = new std::unordered_map<const void *, const void *> ();
	return reinterpret_cast<CFMutableDictionaryRef> (obj);
}

void
CFDictionarySetValue (CFMutableDictionaryRef dict, const void *key, const void *value)
{
	if (RawDictObj *d = raw_dict (dict))
		(*d->map) [key] = value;
}

const void *
CFDictionaryGetValue (CFDictionaryRef dict, const void *key)
{
	RawDictObj *d = raw_dict (dict);
	if (d == nullptr)
		return nullptr;
	auto found = d->map->find (key);
	// Null means either a missing key or a stored null; the two look the same to the caller.
	return found != d->map->end () ? found->second : nullptr;
}

void
CFDictionaryRemoveValue (CFMutableDictionaryRef dict, const void *key)
{
	if (RawDictObj *d = raw_dict (dict))
		d->map->erase (key);
}

CFIndex
CFDictionaryGetCount (CFDictionaryRef dict)
{
	RawDictObj *d = raw_dict (dict);
	return d != nullptr ? static_cast<CFIndex> (d->map->size ()) : 0;
}

dispatch_queue_t
dispatch_get_main_queue (void)
{
	return &g_main_queue;
}

// The queue argument is ignored: whatever is passed, the work goes to the main run loop.
void
dispatch_async_f (dispatch_queue_t, void *context, dispatch_function_t work)
{
	if (work != nullptr)
		loop_add (0, work, context);
}

// Replaces the runtime's default, which has no loop to run timers on.
void
standin_main_loop_add_timer (double delay_seconds, void (*fn) (void *), void *arg)
{
	if (fn != nullptr)
		loop_add (delay_seconds, fn, arg);
}

CFRunLoopRef
CFRunLoopGetMain (void)
{
	return reinterpret_cast<CFRunLoopRef> (main_loop ());
}

CFRunLoopRef
CFRunLoopGetCurrent (void)
{
	// Only the main thread has a loop with sources here; others get a loop object that never
	// runs anything.
	static standin_loop idle;
	return on_main_thread () ? CFRunLoopGetMain () : reinterpret_cast<CFRunLoopRef> (&idle);
}

int32_t
CFRunLoopRunInMode (CFStringRef, CFTimeInterval seconds, Boolean returnAfterSourceHandled)
{
	if (!on_main_thread ())
		return kCFRunLoopRunFinished;
	standin_loop *l = main_loop ();
	double deadline = now_seconds () + (seconds > 0 ? seconds : 0);
	pthread_mutex_lock (&l->lock);
	for (;;) {
		if (l->stop) {
			// Stop is used up by the run that sees it, so of nested runs only the inner one ends.
			// A stop set before a run begins ends that run before it does any work.
			l->stop = false;
			pthread_mutex_unlock (&l->lock);
			return kCFRunLoopRunStopped;
		}
		double now = now_seconds ();
		// Due work is checked before the deadline, so a run with 0 seconds still handles what is
		// already due.
		if (!l->work.empty () && l->work.top ().due <= now) {
			// Copied, popped and unlocked before the call, because the work may itself queue more,
			// stop the loop or start a nested run, and all of these take the lock.
			LoopWork w = l->work.top ();
			l->work.pop ();
			pthread_mutex_unlock (&l->lock);
			void *pool = objc_autoreleasePoolPush ();
			w.fn (w.arg);
			objc_autoreleasePoolPop (pool);
			// Timers count as sources here too: one item of either kind ends the run.
			if (returnAfterSourceHandled)
				return kCFRunLoopRunHandledSource;
			pthread_mutex_lock (&l->lock);
			continue;
		}
		if (now >= deadline)
			break;
		// Sleeps until the deadline or the next item's due time, whichever is earlier: with a
		// deadline of 20.0 and a timer due at 12.75, until is 12.75, giving 12 s and 750000000 ns.
		double until = deadline;
		if (!l->work.empty () && l->work.top ().due < until)
			until = l->work.top ().due;
		struct timespec ts;
		ts.tv_sec = static_cast<time_t> (until);
		ts.tv_nsec = static_cast<long> ((until - static_cast<double> (ts.tv_sec)) * 1e9);
		// pthread_cond_timedwait rejects a tv_nsec of a full second or more, and would then return
		// without waiting.
		if (ts.tv_nsec >= 1000000000L) {
			ts.tv_sec++;
			ts.tv_nsec -= 1000000000L;
		}
		// Gives up the lock while asleep, so other threads can add work. The result is not needed:
		// after a signal, a timeout or a spurious wakeup the loop checks everything again.
		pthread_cond_timedwait (&l->wake, &l->lock, &ts);
	}
	pthread_mutex_unlock (&l->lock);
	return kCFRunLoopRunTimedOut;
}

void
CFRunLoopRun (void)
{
	for (;;) {
		// 1.0e8 seconds is about three years; a timeout merely starts another run. Finished must
		// return as well, since off the main thread it comes back at once and the loop would spin.
		int32_t r = CFRunLoopRunInMode (kCFRunLoopDefaultMode, 1.0e8, false);
		if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished)
			return;
	}
}

void
CFRunLoopStop (CFRunLoopRef loop)
{
	standin_loop *l = reinterpret_cast<standin_loop *> (loop);
	// The idle loop given to other threads is turned away here, before its wake, which main_loop
	// did not set up, could be signalled.
	if (l != main_loop ())
		return;
	pthread_mutex_lock (&l->lock);
	l->stop = true;
	pthread_cond_signal (&l->wake);
	pthread_mutex_unlock (&l->lock);
}

} // extern "C"
