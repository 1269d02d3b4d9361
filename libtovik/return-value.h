// return-value.h: managed results handed back to Objective-C callers, and the constructor
// trampoline of managed subclasses.
#ifndef TOVIK_RETURN_VALUE_H
#define TOVIK_RETURN_VALUE_H

#include <stdint.h>

#include "metadata/runtime/object-internals.h"
#include "platform/objc/runtime.h"

extern "C" {
// The 32-bit word an Objective-C caller receives for a managed result (never null) of a method
// whose return encoding is encoding. Objects come back autoreleased, or with one retain the
// caller owns when retain is set; a "*" result is a heap string the caller frees.
uint32_t marshal_return_value (OrvaType *type, const char *encoding, OrvaObject *result, bool retain);

// The init method of a managed subclass: creates and registers the peer of self (entry 8).
id tovik_ctor_trampoline (id self, SEL sel, ...);
}

#endif
