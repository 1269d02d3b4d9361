#pragma once
#include "metadata/runtime/jit-info.h"

// The runtime utilities do not link the metadata library: the tests build the real compiled-code
// table over a domain record of their own.
OrvaDomain *jit_double_domain ();
// Registers records over the whole address space (every address is compiled code of the
// domain), or removes them again.
void jit_double_register_all_code (bool on);
