// Shared pieces of the decomposition tests: the printer's text of a block with the exception
// names of conditional exceptions, the whole method, and the control-flow checker.
#pragma once

#include <string>

#include "tests/mini/ir_fixture.h"

// The block's instructions as the printer prints them, nops left out; a conditional exception
// is followed by its exception name ("cond_exc_eq NullReferenceException").
std::string lowered (OrvaBasicBlock *bb);
// Every block of the next_bb chain: "BB<n>:" with " -> BB<m>..." successors, then its lines.
std::string lowered_method (OrvaCompile *cfg);
// Empty when predecessor and successor arrays mirror each other without duplicates, every
// block-ending branch targets exactly its successors and the chain holds each block once;
// else what is wrong.
std::string cfg_problems (OrvaCompile *cfg);
