// The collector-interface double of the GC map tests (gc_double.cpp).
#pragma once

#include <utility>
#include <vector>

#include "metadata/runtime/jit-info.h"
#include "mini/driver/jit-startup.h"
#include "mini/exec/mini-gc.h"

struct GcDouble {
	bool moving = true;
	OrvaGCCallbacks *callbacks = nullptr;
	std::vector<std::pair<guint8 *, guint8 *>> conservative;
	std::vector<void *> marked;
	// The managed frames the stack walker reports, innermost first, and the thread state a
	// suspended thread records (no domain: the thread's state counts as invalid).
	struct WalkFrame {
		OrvaJitInfo *ji;
		guint8 *ip, *fp;
	};
	std::vector<WalkFrame> walk;
	size_t walked = 0;
	OrvaDomain *domain = nullptr;
	OrvaJitTlsData *jit_tls = nullptr;
};

extern GcDouble gc_double;
