// identity.h: one identity for a native object and its managed peer. Instances of classes that
// managed code registers (user types) keep their peer's GC handle in the instance variable
// "__orvaObjectGCHandle"; retain, release and dealloc of those classes switch that handle between
// weak (only the managed side holds the native object) and strong (somebody else does too).
#ifndef TOVIK_IDENTITY_H
#define TOVIK_IDENTITY_H

#include <pthread.h>
#include <stdint.h>

#include "metadata/runtime/object-internals.h"
#include "platform/objc/runtime.h"

extern "C" {

// Bit 31 of the identity word: the managed peer holds its reference to the native object.
#define MANAGED_REF_BIT 0x80000000u

// Serialises the retain-count tests and handle switches of the retain and release trampolines.
extern pthread_mutex_t refcount_mutex;

uint32_t get_raw_gchandle (id self);
uint32_t get_gchandle (id self);
uint32_t tovik_get_gchandle (id self);
bool has_managed_ref (id self);
bool is_user_type (id self);
void tovik_create_gchandle (id self, OrvaObject *managed, uint32_t flags, bool force_weak);
void tovik_switch_gchandle (id self, bool to_weak);
void tovik_free_gchandle (id self, uint32_t gchandle);
void tovik_create_managed_ref (id self, OrvaObject *managed, bool retain);
void tovik_release_managed_ref (id self, OrvaObject *managed);

// The retain, release and dealloc implementations of user types (entries 5, 4 and 6 of the
// trampolines table).
id tovik_retain_trampoline (id self, SEL sel);
id tovik_release_trampoline (id self, SEL sel);
void tovik_dealloc_trampoline (id self, SEL sel);

// Sends an argument-less selector to the nearest ancestor implementation that is not the one
// self's class has (so not the bridge's own trampoline).
id invoke_objc_method_implementation (id self, SEL sel);

// Keeps p alive up to the call: callers pass the managed object as their last step.
void *tv_dummy_use (void *p);
}

#endif
