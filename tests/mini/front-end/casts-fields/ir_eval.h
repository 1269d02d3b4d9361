// A small evaluator of the IR the type checks emit, over real memory of this process (the test
// runs on the target, so class and vtable addresses in immediates are real): loads, constants,
// integer arithmetic, compares, branches and conditional exceptions. It answers what a cast
// sequence does with a given object instead of how it is spelled.
#pragma once

#include <map>
#include <string>

#include "mini/ir/compile-context.h"

struct IrEval {
	std::map<int, guint32> regs;
	std::string thrown; // the exception of a conditional exception that fired
	int calls = 0;
	void *tls = nullptr; // what OP_TLS_GET reads
	bool unsupported = false;
	std::string unsupported_op;
	// Runs from the block to the end of the chain (or a throw); false on an opcode it does not know.
	bool run (OrvaBasicBlock *start);
};
