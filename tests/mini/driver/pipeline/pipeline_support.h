// Test support of the compile pipeline: a compile context, fake classes and methods, one
// domain for the whole process and doubles of the object-model services the pipeline reaches.
#pragma once

#include "metadata/types/class-internals.h"
#include "metadata/runtime/domain.h"
#include "mini/driver/compile-driver.h"

struct TestCompile {
	OrvaCompile *cfg;
	TestCompile ();
	~TestCompile ();
	TestCompile (const TestCompile &) = delete;
	TestCompile &operator= (const TestCompile &) = delete;
	OrvaBasicBlock *new_block ();
	OrvaInst *new_ins (int opcode);
};

// The process's test domain (root and current), created on first use.
OrvaDomain *test_domain ();
// A laid-out class (value types: `size` bytes of data with alignment `align`).
OrvaClass *test_class (const char *name_space, const char *name, bool valuetype = false, int size = 0, int align = 4);
OrvaMethod *test_method (const char *name, OrvaClass *klass = nullptr);
OrvaType *test_type (int element_type);
// The class's vtable in the test domain (with 64 bytes of static data).
OrvaVTable *test_vtable (OrvaClass *klass);
extern int test_cctor_runs;
// Installs the front end's br and ret handlers where it has none yet.
void install_test_handlers ();
// Registers the calling thread with the collector and makes the test domain current.
void register_test_thread ();
