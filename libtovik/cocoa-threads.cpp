// cocoa-threads.cpp: NSThreads for managed code, the detached thread that runs a native function
// inside an autorelease pool, and the autorelease pool of every thread the runtime starts.
#include "cocoa-threads.h"

#include <pthread.h>
#include <stdlib.h>

#include "metadata/debug-profiler/profiler.h"
#include "metadata/threads/thread-internals.h"
#include "metadata/threads/thread-requests.h"
#include "platform/foundation/foundation.h"

namespace {

// Builds two Objective-C classes at run time: one carries the target, selector and argument of an
// NSThread, the other runs a plain function on a detached thread inside an autorelease pool. Both
// public ways in call ensure_classes first, since the class variables and ivar offsets are filled
// in there. Separately, the profiler's thread events give each thread the runtime starts a pool,
// kept in a dictionary under its pthread id until the thread ends. install_nsautoreleasepool_hooks
// creates that dictionary before it turns the events on.
template <typename R = id, typename... A>
R
send (id self, const char *sel, A... args)
{
	// The cast gives objc_msgSend the message's real signature, so arguments travel as the method
	// expects them. The types are deduced from the call, which is why callers write (id) nil to
	// pass an object pointer.
	return STANDIN_FN_CAST (R (*) (id, SEL, A...), objc_msgSend) (self, sel_registerName (sel), args...);
}

// The lookup starts above from, not above self's own class. For an instance of a further subclass,
// starting from its class could find the calling method again and recurse without end.
template <typename R = id, typename... A>
R
send_super (id self, Class from, const char *sel, A... args)
{
	struct objc_super super = { self, class_getSuperclass (from) };
	return STANDIN_FN_CAST (R (*) (struct objc_super *, SEL, A...), objc_msgSendSuper) (&super,
	        sel_registerName (sel), args...);
}

id
cls (const char *name)
{
	return reinterpret_cast<id> (objc_getClass (name));
}

// The fields of both classes, reached through the offsets the runtime gave their ivars.
Class thread_object_class, initializer_class;
ptrdiff_t off_target, off_selector, off_argument, off_is_direct, off_the_func;

template <typename T>
T &
ivar (id self, ptrdiff_t offset)
{
	return *reinterpret_cast<T *> (reinterpret_cast<char *> (self) + offset);
}

typedef void (*ThreadFunc) (void);

// ---- QelvanNSThreadObject ----

id
thread_object_init (id self, SEL, void *target, SEL selector, id argument, bool is_direct_binding)
{
	// Not direct: target is managed code's super-call record, which is no object to retain.
	ivar<void *> (self, off_target) = is_direct_binding ? objc_retain ((id) target) : target;
	ivar<SEL> (self, off_selector) = selector;
	ivar<id> (self, off_argument) = send (argument, "retain");
	ivar<bool> (self, off_is_direct) = is_direct_binding;
	return self;
}

// Runs on the new thread as the NSThread's target; the object passed in is ignored and the stored
// argument is sent. In the super case only the record's address was kept, so the record must still
// exist when the thread gets here.
void
thread_object_start (id self, SEL, id)
{
	void *target = ivar<void *> (self, off_target);
	SEL selector = ivar<SEL> (self, off_selector);
	id argument = ivar<id> (self, off_argument);
	typedef void (*Send) (id, SEL, id);
	typedef void (*SendSuper) (struct objc_super *, SEL, id);
	if (ivar<bool> (self, off_is_direct)) {
		Send send_direct = STANDIN_FN_CAST (Send, objc_msgSend);
		send_direct ((id) target, selector, argument);
	} else {
		SendSuper send_to_super = STANDIN_FN_CAST (SendSuper, objc_msgSendSuper);
		send_to_super ((struct objc_super *) target, selector, argument);
	}
}

// Carries the references to the main thread, because the object that held them can be gone when
// deferred_release runs.
struct DeferredRelease {
	id target;
	id argument;
};

void
deferred_release (void *context)
{
	DeferredRelease *d = (DeferredRelease *) context;
	send<void> (d->target, "release");
	send<void> (d->argument, "release");
	free (d);
}

void
thread_object_dealloc (id self, SEL)
{
	// The last reference often goes on the thread that is ending; the objects it held are
	// released on the main thread instead, as UI objects expect.
	DeferredRelease *d = (DeferredRelease *) malloc (sizeof (DeferredRelease));
	// A super-call record was never retained, so nil takes its place; a release sent to nil does
	// nothing.
	d->target = ivar<bool> (self, off_is_direct) ? (id) ivar<void *> (self, off_target) : nil;
	d->argument = ivar<id> (self, off_argument);
	dispatch_async_f (dispatch_get_main_queue (), d, deferred_release);
	// Comes last: NSObject's dealloc frees self, and the ivars can't be read afterwards.
	send_super<void> (self, thread_object_class, "dealloc");
}

// ---- CocoaThreadInitializer ----

id
initializer_init (id self, SEL, ThreadFunc fn)
{
	self = send_super (self, initializer_class, "init");
	if (self != nil) {
		// Stored before the thread is detached, because initializer_entry_point may read it at
		// once on the other thread.
		ivar<ThreadFunc> (self, off_the_func) = fn;
		send<void> (cls ("NSThread"), "detachNewThreadSelector:toTarget:withObject:",
		        sel_registerName ("entryPoint:"), self, (id) nil);
	}
	return self;
}

void
initializer_entry_point (id self, SEL, id)
{
	id pool = send (send (cls ("NSAutoreleasePool"), "alloc"), "init");
	ThreadFunc fn = ivar<ThreadFunc> (self, off_the_func);
	if (fn != NULL)
		fn ();
	send<void> (pool, "drain");
}

void
add (Class klass, const char *sel, void (*fn) (void), const char *types)
{
	class_addMethod (klass, sel_registerName (sel), STANDIN_FN_CAST (IMP, fn), types);
}

void
define_classes ()
{
	standin_foundation_init ();
	Class object = objc_getClass ("NSObject");

	Class t = objc_allocateClassPair (object, "QelvanNSThreadObject", 0);
	// Ivars can only be added between allocating and registering a class. The alignment is an
	// exponent of two: 2 aligns to 4 bytes, 0 to any byte, which is enough for the bool.
	class_addIvar (t, "target", sizeof (void *), 2, "^v");
	class_addIvar (t, "selector", sizeof (SEL), 2, ":");
	class_addIvar (t, "argument", sizeof (id), 2, "@");
	class_addIvar (t, "is_direct_binding", sizeof (bool), 0, "B");
	add (t, "initWithData:selector:argument:is_direct_binding:", (void (*) (void)) thread_object_init, "@@:^v:@B");
	add (t, "start:", (void (*) (void)) thread_object_start, "v@:@");
	add (t, "dealloc", (void (*) (void)) thread_object_dealloc, "v@:");
	objc_registerClassPair (t);
	thread_object_class = t;
	off_target = ivar_getOffset (class_getInstanceVariable (t, "target"));
	off_selector = ivar_getOffset (class_getInstanceVariable (t, "selector"));
	off_argument = ivar_getOffset (class_getInstanceVariable (t, "argument"));
	off_is_direct = ivar_getOffset (class_getInstanceVariable (t, "is_direct_binding"));

	Class i = objc_allocateClassPair (object, "CocoaThreadInitializer", 0);
	class_addIvar (i, "the_func", sizeof (ThreadFunc), 2, "^?");
	add (i, "initWithFunc:", (void (*) (void)) initializer_init, "@@:^?");
	add (i, "entryPoint:", (void (*) (void)) initializer_entry_point, "v@:@");
	objc_registerClassPair (i);
	initializer_class = i;
	off_the_func = ivar_getOffset (class_getInstanceVariable (i, "the_func"));
}

void
ensure_classes ()
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once (&once, define_classes);
}

// ---- Pools of runtime-started threads ----

CFMutableDictionaryRef qelvan_thread_hash;
pthread_mutex_t thread_hash_lock = PTHREAD_MUTEX_INITIALIZER;

void
thread_start (OrvaProfiler *, uintptr_t tid)
{
	qelvan_thread_start ((void *) tid);
}

void
thread_end (OrvaProfiler *, uintptr_t tid)
{
	qelvan_thread_finish ((void *) tid);
}

} // namespace

extern "C" {
void
initialize_cocoa_threads (void (*fn) (void))
{
	ensure_classes ();
	id initializer = send ((id) initializer_class, "alloc");
	initializer = send (initializer, "initWithFunc:", fn);
	send<void> (initializer, "autorelease");
}

id
qelvan_init_nsthread (id thread, bool is_direct_binding, id target, SEL selector, id argument)
{
	ensure_classes ();
	id obj = send ((id) thread_object_class, "alloc");
	obj = send (obj, "initWithData:selector:argument:is_direct_binding:", (void *) target, selector, argument,
	        is_direct_binding);
	// NSThread retains its target, so the wrapper lives on with the thread after this reference is
	// given up.
	send<void> (obj, "autorelease");
	return send (thread, "initWithTarget:selector:object:", obj, sel_registerName ("start:"), (id) nil);
}

void
qelvan_thread_start (void *unused)
{
	(void) unused;
	OrvaThread *thread = orva_thread_current ();
	// Threads attached from outside keep whatever pool their creator gave them.
	if (thread == NULL || orva_thread_is_foreign (thread))
		return;
	id pool = send (send (cls ("NSAutoreleasePool"), "alloc"), "init");
	pthread_mutex_lock (&thread_hash_lock);
	CFDictionarySetValue (qelvan_thread_hash, (const void *) pthread_self (), pool);
	pthread_mutex_unlock (&thread_hash_lock);
}

// Must run on the ending thread, because the key is pthread_self and not the argument. A foreign
// thread got no pool at its start, so the lookup gives nil and nothing is released.
void
qelvan_thread_finish (void *unused)
{
	(void) unused;
	pthread_mutex_lock (&thread_hash_lock);
	id pool = (id) CFDictionaryGetValue (qelvan_thread_hash, (const void *) pthread_self ());
	if (pool != nil)
		CFDictionaryRemoveValue (qelvan_thread_hash, (const void *) pthread_self ());
	// The pool is released after unlocking: that can run the dealloc of whatever objects it holds,
	// which should not hold up other threads' starts and ends.
	pthread_mutex_unlock (&thread_hash_lock);
	if (pool != nil)
		send<void> (pool, "release");
}

void
install_nsautoreleasepool_hooks (void)
{
	standin_foundation_init ();
	ensure_classes ();
	// With NULL callbacks the dictionary compares keys as plain pointers and does not retain the
	// pools, so the reference from alloc is the one qelvan_thread_finish releases.
	qelvan_thread_hash = CFDictionaryCreateMutable (kCFAllocatorDefault, 0, NULL, NULL);
	// The profiler's user data is never read; it only has to be a distinct block.
	orva_profiler_install ((OrvaProfiler *) malloc (4), NULL);
	orva_profiler_install_thread (thread_start, thread_end);
	orva_profiler_set_events (ORVA_PROFILE_THREADS);
}
}
