// Support of the call, inlining and object-creation tests: methods with IL bodies reachable
// by token, IL builders, and test handlers for the opcodes of other families.
#pragma once

#include <string>
#include <vector>

#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/front-end/calls/doubles/calls_doubles.h"

typedef std::vector<guint8> Il;

// A method with an IL body (no clauses unless given), registered under a fresh token.
struct IlMethod {
	OrvaMethod *method;
	guint32 token;
};
IlMethod il_method (OrvaClass *klass, const char *name, OrvaMethodSignature *sig, Il il, guint16 flags = 0x10,
        guint16 iflags = 0, int num_clauses = 0);
// A method without a body (abstract, runtime or native), registered under a fresh token.
IlMethod bodiless_method (OrvaClass *klass, const char *name, OrvaMethodSignature *sig, guint16 flags, guint16 iflags = 0);
// Registers an existing method under a fresh token.
guint32 method_token (OrvaMethod *m);

// IL pieces.
void op_tok (Il &il, guint8 op, guint32 token);
void op_tail (Il &il); // tail. prefix
void op_constrained (Il &il, OrvaClass *c); // constrained. prefix
void op_cost (Il &il, int amount); // test opcode: adds to the inline cost
void op_icall_addr (Il &il, gconstpointer target); // test opcode: pushes an ICALL_ADDR constant

OrvaType *ty (int element_type);
OrvaClass *test_class (const char *name, bool valuetype = false);

// The driver's test handlers plus ldarg.0-3, ldnull, nop, dup, the two prefixes above and the
// test opcodes; the real handlers of ret, br, brtrue and the arithmetic stay.
struct F4Handlers : RealHandlers {
	F4Handlers ();
};

// Every helper the front end may call, registered with the helper registry.
void register_f4_helpers ();

// A translation of a root method with the handlers, the helpers and fresh doubles.
struct F4Translation : Translation {
	F4Handlers handlers;
	F4Translation ();
};

// Names of every instruction of the compile, in block order, nops left out.
std::vector<std::string> all_names (OrvaCompile *cfg);
bool has_ins (OrvaCompile *cfg, const char *name);
