// Fixtures of the object-model tests: classes with supertypes, interface ids and arrays, fields
// with offsets and attributes, vtables with static data, and a translation whose IL names them
// by token.
#pragma once

#include <string>
#include <vector>

#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/front-end/casts-fields/doubles/objmodel_doubles.h"

// Resets the doubles' world and the debug options; installs the test handlers for ldnull,
// ldarg.0..3 and the real handlers of the families under test.
struct ObjModelTest {
	RealHandlers handlers;
	ObjModelTest ();
	~ObjModelTest ();
};

// A reference class with the given parent (System.Object when NULL) and flags.
OrvaClass *ref_class (const char *name, OrvaClass *parent = nullptr, guint32 flags = 0);
// A chain of classes below System.Object down to the given depth (depth 1 is Object).
OrvaClass *class_at_depth (int depth);
OrvaClass *interface_class (const char *name, guint16 iid);
// The one-dimensional array class of the element class (rank 1, SZARRAY unless md).
OrvaClass *array_class (OrvaClass *element, int rank = 1, bool md = false);
OrvaClass *value_class (const char *name, int value_size = 4);
// A vtable of the class (with static data of the given size), known to orva_class_vtable.
OrvaVTable *vtable_of (OrvaClass *klass, int static_size = 0, bool initialised = true);
OrvaClassField *add_field (OrvaClass *klass, const char *name, OrvaType *type, int offset, guint16 attrs = 0);

// Registers a class or field under a token and returns the token.
guint32 class_token (OrvaClass *klass);
guint32 field_token (OrvaClassField *field);

// IL helpers.
void op_tok (std::vector<guint8> &il, guint8 op, guint32 token);

// Object locals: translations in these tests use locals to get typed operands.
OrvaType *t_object ();
OrvaType *t_int ();
OrvaType *t_ref (OrvaClass *klass);

// An opcode's instructions (without nops) over the whole IR.
int count_op (OrvaCompile *cfg, int opcode);
std::vector<std::string> all_names (OrvaCompile *cfg);
