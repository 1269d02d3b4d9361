// The runtime these tests run on, and generated stubs that enter and leave code which changes
// every register.
#pragma once

#include <setjmp.h>
#include <string>

#include "mini/exec/jit-helpers.h"
#include "metadata/runtime/object-internals.h"

namespace jithelp {

// Starts the JIT over the build tree's core library once per process; NULL when it is missing.
OrvaDomain *runtime ();

// Runs f; returns the class name of the managed exception it raised, or "" when it returned.
std::string raised_by (void (*f) (void *), void *arg);
OrvaException *last_raised ();

// What reached exception dispatch (the double of orva_handle_exception).
struct Dispatch {
	int count;
	OrvaContext ctx;
	OrvaObject *exc;
	guint32 regs_at_landing [8]; // register-number order
};
extern Dispatch dispatched;

// Calls code(arg0, arg1) from a stub that saves the callee-saved registers; code may leave by
// dispatch (the double resumes at a landing stub that returns from here) or by returning.
// pad: bytes the stub subtracts after aligning the stack to 16, before pushing the two words.
guint32 call_through (gpointer code, guint32 arg0, guint32 arg1, guint32 pad);
// The return address the stub's call of code pushed.
guint8 *call_through_return_address ();
// Code that stores every register into dispatched.regs_at_landing and returns from call_through.
gpointer landing ();

// Registers [code, code + size) as compiled code of a dummy method in the root domain.
OrvaJitInfo *register_code (gpointer code, int size);

// Executable memory.
guint8 *code_buffer (int size);

} // namespace jithelp
