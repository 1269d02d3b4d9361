// Fixtures of the trampoline, walk and dispatch tests: a root domain with JIT tables, the
// calling thread's JIT state, hand-made classes, exceptions and compiled-code records.
#pragma once

#include <setjmp.h>

#include <vector>

#include "mini/exec/trampolines.h"
#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "metadata/runtime/object-internals.h"
#include "metadata/runtime/object.h"

OrvaDomain *tramp_test_domain ();
// Starts the trampoline manager and exception dispatch once.
void tramp_test_runtime ();
OrvaClass *tramp_test_class (const char *name, OrvaClass *parent);
OrvaVTable *tramp_test_vtable (OrvaClass *klass, int slots);
OrvaObject *tramp_test_object (OrvaClass *klass);
// Exception classes: Exception, NullReferenceException (: Exception), ArgumentException.
OrvaClass *tramp_exception_class ();
OrvaClass *tramp_nre_class ();
OrvaClass *tramp_argument_class ();
// The message the doubled exception constructor was given for an object, or "".
const char *tramp_exception_message (OrvaObject *ex);

// A compiled-code record over [start, start + size) registered in the test domain.
OrvaJitInfo *tramp_add_jit_info (OrvaMethod *method, gpointer start, int size, int num_clauses);
OrvaMethod *tramp_test_method (const char *name);

// Doubles' records.
extern std::vector<OrvaVTable *> class_init_calls;
extern std::vector<std::pair<guint8 *, guint8 *>> patched_callsites; // (call site, target)
extern gpointer (*test_compile_result) (OrvaMethod *);
