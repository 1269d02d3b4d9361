// cocoa-threads.h: Cocoa's threads and the autorelease pools of runtime-started threads.
#ifndef TOVIK_COCOA_THREADS_H
#define TOVIK_COCOA_THREADS_H

#include "platform/objc/runtime.h"

extern "C" {
// Starts fn on a new detached thread inside an autorelease pool and returns at once.
void initialize_cocoa_threads (void (*fn) (void));
id qelvan_init_nsthread (id thread, bool is_direct_binding, id target, SEL selector, id argument);
void install_nsautoreleasepool_hooks (void);
}

#endif
