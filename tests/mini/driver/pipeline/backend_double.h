// The back-end double: the emission entry points of the x86 back end, in place of the real
// ones, so that the driver's own steps are checked alone.
// The prolog is "push ebp; mov ebp, esp" with its unwind ops, the epilog "leave; ret"; the
// patcher writes each resolved target as a 32-bit word at its site and records it.
#pragma once

#include <mutex>
#include <vector>

#include "mini/driver/compile-driver.h"

struct PatchRecord {
	guint8 *code;
	OrvaJumpInfoType type;
	int ip;
	gpointer target;
};

std::vector<PatchRecord> backend_patches ();
void backend_reset ();
