// kit.cpp: the bridge test launcher's native side. Its main is the launcher's; the exported
// functions let test apps send messages through the stand-in's objc_msgSend* with argument areas
// they lay out word by word, and look at what came back.
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "libtovik/toggle-refs.h"
#include "platform/foundation/foundation.h"
#include "platform/objc/exception.h"

int tovik_launcher_main (int argc, char **argv);

extern "C" {
int32_t kit_call_words (void *fn, const uint32_t *words, int32_t count, int32_t callee_pops, int32_t x87,
        uint32_t *out);
}

namespace {

template <typename R = id, typename... A>
R
send (id self, const char *sel, A... args)
{
	return STANDIN_FN_CAST (R (*) (id, SEL, A...), objc_msgSend) (self, sel_registerName (sel), args...);
}

id last_copy;

// A native class whose copies are new objects, for the copy semantic.
id
copyable_copy_with_zone (id self, SEL, void *)
{
	last_copy = send (send ((id) object_getClass (self), "alloc"), "init");
	return last_copy;
}

Class
copyable_class (void)
{
	static Class cls;
	if (!cls) {
		static const standin_method_def methods [] = {
			{ "copyWithZone:", STANDIN_FN_CAST (IMP, copyable_copy_with_zone), "@12@0:4^v8" },
			{ nullptr, nullptr, nullptr },
		};
		static const standin_method_def none [] = { { nullptr, nullptr, nullptr } };
		cls = standin_class_define ("KitCopyable", objc_getClass ("NSObject"), 0, methods, none);
	}
	return cls;
}

struct Hold {
	int32_t ms;
	volatile int held;
};

void *
hold_peer_lock (void *arg)
{
	Hold *hold = (Hold *) arg;
	tovik_framework_peer_lock ();
	hold->held = 1;
	usleep ((useconds_t) hold->ms * 1000);
	tovik_framework_peer_unlock ();
	delete hold;
	return nullptr;
}

} // namespace

extern "C" {

// The sender or exported function of that name; NULL when there is none.
void *
kit_entry (const char *name)
{
	return dlsym (RTLD_DEFAULT, name);
}

// kit_call_words for managed callers: out receives EAX, EDX, the stack drift and st(0).
int32_t
kit_call (void *fn, const uint32_t *words, int32_t count, int32_t callee_pops, int32_t x87, uint32_t *out)
{
	return kit_call_words (fn, words, count, callee_pops, x87, out);
}

// kit_call inside a native try block: an Objective-C exception raised below the managed frames
// that the call enters must not land here.
int32_t
kit_call_in_try (void *fn, const uint32_t *words, int32_t count, int32_t callee_pops, int32_t x87, uint32_t *out)
{
	int32_t drift = 0;
	STANDIN_TRY {
		drift = kit_call_words (fn, words, count, callee_pops, x87, out);
	} STANDIN_CATCH (e) {
		static const char text [] = "caught below the managed frames\n";
		if (write (1, text, sizeof text - 1) < 0)
			drift = -1;
	} STANDIN_END_TRY
	return drift;
}

id
kit_string (const char *utf8)
{
	return send (send ((id) objc_getClass ("NSString"), "alloc"), "initWithUTF8String:", utf8);
}

const char *
kit_utf8 (id str)
{
	return str ? send<const char *> (str, "UTF8String") : nullptr;
}

id
kit_array2 (id a, id b)
{
	id objects [] = { a, b };
	return send (send ((id) objc_getClass ("NSArray"), "alloc"), "initWithObjects:count:", objects, (NSUInteger) 2);
}

id
kit_new_copyable (void)
{
	return send (send ((id) copyable_class (), "alloc"), "init");
}

id
kit_last_copy (void)
{
	return last_copy;
}

uint32_t
kit_retain_count (id obj)
{
	return send<NSUInteger> (obj, "retainCount");
}

// A subclass of cls (made on first use) whose method for selector has cls's implementation but
// the given types: the runtime keeps a method's types once it exists.
Class
kit_retyped (Class cls, const char *name, const char *selector, const char *types)
{
	Class sub = objc_getClass (name);
	if (!sub) {
		sub = objc_allocateClassPair (cls, name, 0);
		objc_registerClassPair (sub);
	}
	SEL sel = sel_registerName (selector);
	class_addMethod (sub, sel, method_getImplementation (class_getInstanceMethod (cls, sel)), types);
	return sub;
}

// Another thread takes the framework-peer lock and keeps it for ms milliseconds; returns once it
// holds it.
void
kit_hold_peer_lock (int32_t ms)
{
	Hold *hold = new Hold { ms, 0 };
	pthread_t thread;
	pthread_create (&thread, nullptr, hold_peer_lock, hold);
	pthread_detach (thread);
	while (!__atomic_load_n (&hold->held, __ATOMIC_ACQUIRE))
		usleep (1000);
}

// The same with the implementation of the exported function entry (a bridge trampoline).
Class
kit_with_entry (Class cls, const char *name, const char *selector, const char *entry, const char *types)
{
	Class sub = kit_retyped (cls, name, selector, types);
	class_replaceMethod (sub, sel_registerName (selector), STANDIN_FN_CAST (IMP, dlsym (RTLD_DEFAULT, entry)), types);
	return sub;
}
}

int
main (int argc, char **argv)
{
	return tovik_launcher_main (argc, argv);
}
