// The run-time vtable tests share one started runtime (root domain, core library, fixture) and
// the hooks the JIT would install: a runtime invoke that runs C callbacks by
// "Namespace.Class::Method" (class constructors, TypeInitializationException's constructor) and
// a raise hook that records the exception and jumps back to the test.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <string>
#include <vector>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/types/method-records.h"
#include "metadata/runtime/vtable.h"

#include "metadata/runtime/object.h"

namespace vt_tests {

// NULL when the core library or the fixture was not built.
OrvaDomain *root ();
OrvaClass *fixture_class (const char *name);
OrvaClass *corlib_class (const char *name_space, const char *name);
OrvaClassField *field_of (OrvaClass *klass, const char *name);

// A class constructor or other method body: sets *exc to "throw".
using Body = std::function<void (void **params, OrvaObject **exc)>;
void on_invoke (const std::string &name, Body body);
void clear_invokes ();
// The object every invoke returns until the next clear_invokes (NULL by default).
void set_invoke_result (OrvaObject *result);
int invoke_count (const std::string &name);
// Every invoked method's name since the last clear_invokes, in order.
std::vector<std::string> invoke_log ();
// The domain switch of a type initialiser is refused while set (a domain being unloaded).
extern bool refuse_domain_switch;
// Another fixture image of the tests' folder, loaded on first use.
OrvaClass *other_fixture_class (const char *file, const char *name_space, const char *name);

// An exception object for bodies to throw, and what the exception doubles were asked.
OrvaException *new_exception ();
bool is_type_init_exception (OrvaException *ex, std::string *type_name = nullptr);
bool is_appdomain_unloaded_exception (OrvaException *ex);

// The exception raised while running f, or NULL.
OrvaException *raised_by (const std::function<void ()> &f);

// The calling thread's managed thread record, made and registered on first use.
OrvaInternalThread *this_thread ();
// Runs f on a new collector-registered thread attached to the root domain.
void *start_thread (void *(*f) (void *), void *arg, pthread_t *tid);

} // namespace vt_tests

#define NEED_RUNTIME() \
	do { \
		if (!vt_tests::root ()) \
			GTEST_SKIP () << "core library or fixture not built"; \
	} while (0)
