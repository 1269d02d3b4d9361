// Doubles of the services the decompositions call that other stages own.
#pragma once

#include <string>
#include <vector>

#include "mini/ir/jit-core.h"
#include "metadata/types/type-records.h"

// Registers func as the emulation of an IR opcode (a helper with that return and parameter
// types); cleared by clear_test_emulations.
OrvaJitICallInfo *register_test_emulation (int opcode, const char *name, gconstpointer func, OrvaType *ret,
        std::vector<OrvaType *> params);
void clear_test_emulations ();

// What the value-type copy doubles were asked for, in order ("stobj R<dest> R<src> <class>
// native" / "initobj R<dest> <class>").
std::vector<std::string> &vtype_copies ();
// The array class the loader double gives for an element class.
void set_test_array_class (OrvaClass *eclass, OrvaClass *array_class);
