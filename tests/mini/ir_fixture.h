// Test support for the JIT's IR passes.
#pragma once

#include <map>

#include "mini/compile-context.h"

// Classes the class-loader double reports as enumerations, with their base type.
std::map<OrvaClass *, OrvaType *> &enum_basetypes();
