// A small interpreter of lowered 32-bit IR (moves, logic, carry chains, compares, branches,
// sets and conditional exceptions), enough to run what the 64-bit and generic decompositions
// produce and check its results against the arithmetic it stands for.
#pragma once

#include <map>
#include <string>

#include "mini/ir/compile-context.h"

struct LoweredRun {
	std::map<int, guint32> regs;
	// The exception name of the conditional exception that fired, or empty.
	std::string exception;
	// Runs from the entry block until a block without successors ends or an exception fires.
	void run (OrvaCompile *cfg);
	gint64 pair (int v) { return (gint64) (((guint64) regs [v + 2] << 32) | regs [v + 1]); }
	void set_pair (int v, gint64 x)
	{
		regs [v + 1] = (guint32) x;
		regs [v + 2] = (guint32) ((guint64) x >> 32);
	}
};
