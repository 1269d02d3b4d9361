// Messages for the platform value and environment tests: send<R>(receiver, "selector:", args).
#ifndef TESTS_PLATFORM_VALUES_SEND_H
#define TESTS_PLATFORM_VALUES_SEND_H

#include "objc/runtime.h"

namespace values_send {

template <typename R = id, typename... A>
inline R send(id self, const char *selector, A... args)
{
    using F = R (*)(id, SEL, A...);
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(objc_msgSend))(
        self, sel_registerName(selector), args...);
}

template <typename... A>
inline double send_fp(id self, const char *selector, A... args)
{
    using F = double (*)(id, SEL, A...);
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(objc_msgSend_fpret))(
        self, sel_registerName(selector), args...);
}

inline id cls(const char *name) { return reinterpret_cast<id>(objc_getClass(name)); }

inline NSUInteger retain_count(id obj) { return send<NSUInteger>(obj, "retainCount"); }

// An autorelease pool for the scope of a test.
struct Pool {
    void *token = objc_autoreleasePoolPush();
    ~Pool() { objc_autoreleasePoolPop(token); }
};

}  // namespace values_send

#endif
