// Shared pieces of the front-end tests: operand types for every evaluation-stack type, IL
// assembly helpers, and lookups in the produced IR.
#pragma once

#include <string>
#include <vector>

#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"
#include "tests/mini/translator_harness.h"

// Stack types 1..7 in table order.
enum {
	S_I4 = 1,
	S_I8,
	S_PTR,
	S_R8,
	S_MP,
	S_OBJ,
	S_VT
};
extern const char *const stack_type_names [8];

// A local type whose load pushes a value of the stack type.
OrvaType *type_for_stack (int stack_type);
// The shared value type of the tests.
OrvaClass *test_struct_class ();

// IL byte helpers.
void put_i32 (std::vector<guint8> &il, gint32 v);
void put_i64 (std::vector<guint8> &il, gint64 v);

// The printed names of the instructions (not nops) made for the IL instruction at offset.
std::vector<std::string> names_at (OrvaCompile *cfg, int il_offset);
// Printed names of every instruction of a block, in order.
std::vector<std::string> block_names (OrvaBasicBlock *bb);
// The first instruction with that opcode along the block chain (the initialisation block
// left out), or NULL.
OrvaInst *find_ins (OrvaCompile *cfg, int opcode);
int count_ins (OrvaCompile *cfg, int opcode);

// A JIT helper known to the helper registry, with a signature.
void register_helper (const char *name, gconstpointer func, const char *ret);

// A compile context with one current block, for calling the builders directly.
struct BuilderCompile {
	IrCompile ir;
	OrvaBasicBlock *bb;
	BuilderCompile ();
	OrvaCompile *cfg () { return ir.cfg; }
	// A value of the stack type (an instruction with a fresh vreg, not in any block).
	OrvaInst *value (int stack_type);
	std::vector<std::string> names ();
};

// Method and signature records owned by the test.
OrvaMethodSignature *make_sig (OrvaType *ret, std::vector<OrvaType *> params, bool hasthis = false);
OrvaMethod *make_method (OrvaClass *klass, const char *name, OrvaMethodSignature *sig, guint16 flags = 0);

// The driver's test handler for ldloc.0/1 (constants and pop are the translator's own), with the
// real control-flow handlers (br, brtrue, ret) left in place.
struct RealHandlers : TestHandlers {
	RealHandlers ();
};
