// cocoa-threads.h: Cocoa's threads and the autorelease pools of runtime-started threads.
#ifndef TOVIK_COCOA_THREADS_H
#define TOVIK_COCOA_THREADS_H

#include "platform/objc/runtime.h"

extern "C" {
// Starts fn on a new detached thread inside an autorelease pool and returns at once.
void initialize_cocoa_threads (void (*fn) (void));
id qelvan_init_nsthread (id thread, bool is_direct_binding, id target, SEL selector, id argument);
void install_nsautoreleasepool_hooks (void);
// The profiler's thread-start and thread-end work, on the thread that starts or ends: a pool for
// each thread the runtime started, none for threads attached from outside.
void qelvan_thread_start (void *unused);
void qelvan_thread_finish (void *unused);
}

#endif
