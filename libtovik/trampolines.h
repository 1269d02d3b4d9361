// trampolines.h: the bridge trampolines that Objective-C method implementations enter.
#ifndef TOVIK_TRAMPOLINES_H
#define TOVIK_TRAMPOLINES_H

#include "bridge-init.h"

extern "C" {
// The table in the order the options record carries it.
extern TovikTrampolines trampolines;
}

#endif
