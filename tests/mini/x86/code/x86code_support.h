// Test support of the x86 back end's calls, prolog/epilog and patching: methods whose IR is
// built here and compiled by the compile driver's code generation into the test domain's
// executable memory, signatures, and the doubles of the trampolines and throw helpers.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "mini/driver/compile-driver.h"
#include "mini/ir/ir-emit.h"
#include "mini/x86/x86-codegen.h"

OrvaType *i4_type ();
OrvaType *void_type ();
OrvaMethodSignature *test_sig (OrvaType *ret, std::initializer_list<OrvaType *> params, int call_convention = 0,
        bool pinvoke = false);

// A method of the given signature and its compile context, with blocks built by hand (hard
// registers and vregs above 7 that the local allocator assigns). The exit block is laid out
// last; what it holds runs right before the epilog.
struct IrMethod {
	OrvaCompile *cfg;
	OrvaMethod *method;
	std::vector<OrvaBasicBlock *> layout;
	OrvaBasicBlock *exit;

	explicit IrMethod (OrvaMethodSignature *sig, const char *name = "Run");
	~IrMethod ();
	IrMethod (const IrMethod &) = delete;
	IrMethod &operator= (const IrMethod &) = delete;

	OrvaBasicBlock *block (); // a new block, laid out before the exit block
	int vreg () { return cfg->next_vreg++; }
	OrvaInst *add (OrvaBasicBlock *bb, int op, int dreg = -1, int sreg1 = -1, int sreg2 = -1, gint32 c0 = 0,
	        gint32 c1 = 0);
	OrvaInst *branch (OrvaBasicBlock *bb, int op, OrvaBasicBlock *t, OrvaBasicBlock *f);
	void br (OrvaBasicBlock *bb, OrvaBasicBlock *to) { add (bb, OP_BR)->inst_target_bb = to; }
	// A call that pushed `stack` bytes, to a native function (ABS) or a method (METHOD).
	OrvaCallInst *call_native (OrvaBasicBlock *bb, int op, int dreg, gconstpointer fn, OrvaMethodSignature *sig,
	        guint32 stack);
	OrvaCallInst *call_method (OrvaBasicBlock *bb, int op, int dreg, OrvaMethod *m, guint32 stack);
	// Runs the driver's code generation; the code in the domain's executable memory.
	gpointer generate ();
};

// The JIT trampoline double: a method named here gets `tramp` as its trampoline.
void set_test_trampoline (OrvaMethod *m, gpointer tramp);

// Throw-helper doubles: they record what they were given and leave through longjmp to the
// caller of run_catching, which returns true when a helper was reached.
struct ThrowRecord {
	bool corlib; // orva_arch_throw_corlib_exception, else orva_arch_throw_exception
	guint32 type_token; // corlib: the token without its table tag
	guint8 *throw_ip; // corlib: return address minus the pushed offset
	gpointer object; // throw: the thrown object
	guint32 esp_mod16; // ESP at the helper's entry + 4, modulo 16 (0 when the call was aligned)
};
ThrowRecord &last_throw ();
bool run_catching (void (*fn) (void *), void *arg);
void register_throw_helpers ();

// A core-library exception class for the throw stubs, with the given type token.
OrvaClass *test_exception_class (const char *name, guint32 type_token);

// Bytes of the generated code.
std::string hex (const guint8 *code, size_t len);
