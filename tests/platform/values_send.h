// Messages for the platform value and environment tests: vmsg<R>(receiver, "selector:", args).
#ifndef TESTS_PLATFORM_VALUES_SEND_H
#define TESTS_PLATFORM_VALUES_SEND_H

#include "foundation/foundation.h"
#include "objc/runtime.h"

namespace values_send {

template <typename R = id, typename... A>
inline R
vmsg (id self, const char *selector, A... args)
{
	using F = R (*) (id, SEL, A...);
	return reinterpret_cast<F> (reinterpret_cast<void (*) ()> (objc_msgSend)) (
	        self, sel_registerName (selector), args...);
}

template <typename... A>
inline double
vmsg_fp (id self, const char *selector, A... args)
{
	using F = double (*) (id, SEL, A...);
	return reinterpret_cast<F> (reinterpret_cast<void (*) ()> (objc_msgSend_fpret)) (
	        self, sel_registerName (selector), args...);
}

inline id
vcls (const char *name)
{
	standin_foundation_init ();
	return reinterpret_cast<id> (objc_getClass (name));
}

inline NSUInteger
vretains (id obj)
{
	return vmsg<NSUInteger> (obj, "retainCount");
}

// An autorelease pool for the scope of a test.
struct VPool {
	void *token = objc_autoreleasePoolPush ();
	~VPool () { objc_autoreleasePoolPop (token); }
};

} // namespace values_send

#endif
