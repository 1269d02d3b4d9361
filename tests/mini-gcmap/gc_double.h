// The collector-interface double of the GC map tests (gc_double.cpp).
#pragma once

#include <utility>
#include <vector>

#include "mini/mini-gc.h"

struct GcDouble {
	bool moving = true;
	OrvaGCCallbacks *callbacks = nullptr;
	std::vector<std::pair<guint8 *, guint8 *>> conservative;
	std::vector<void *> marked;
};

extern GcDouble gc_double;
