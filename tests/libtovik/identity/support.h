// Shared by the identity and peer tests: the runtime with the binding and the fixture, native
// objects of the registered classes, their counts and handle kinds, and running native code
// inside a managed frame that reports the exception it raises.
#ifndef TOVIK_IDENTITY_SUPPORT_H
#define TOVIK_IDENTITY_SUPPORT_H

#include <stdint.h>

#include <functional>
#include <string>

#include "libtovik/identity.h"
#include "metadata/runtime/object-internals.h"

namespace identity_test {

extern OrvaDomain *domain;
extern OrvaImage *fixture;

// Kinds of the handle in an identity word.
enum HandleKind { NONE, WEAK, STRONG, OTHER };
HandleKind kind_of (uint32_t word);
const char *kind_name (HandleKind kind);

// A new instance (retain count 1) of a native class.
id make (const char *objc_class);
NSUInteger count_of (id obj);
void send (id obj, const char *sel);
// A new instance of a fixture class, without a constructor run.
OrvaObject *make_peer (const char *name);
OrvaClass *fixture_class (const char *name);

// IdCountedBase's dealloc: how often it ran and the identity word it saw.
extern int base_deallocs;
extern uint32_t word_at_base_dealloc;

// "none", or "<exception type>|<message>" of what body raised.
std::string raise_text (std::function<void ()> body);

// A full collection with the calling thread's stack below it cleared first, so that stale
// references left there by earlier calls do not keep objects alive.
void collect ();
}

#endif
