// Start-up shared by the domain tests: the collector and the thread registry, and a root
// domain that is current on the main thread.
#pragma once

#include "metadata/runtime/domain.h"
#include "metadata/runtime/jit-info.h"
#include "utils/hazard-pointer.h"

#include <atomic>

OrvaDomain *domain_test_root ();
// Domains created in this process, the root included (counted by the create hook).
extern std::atomic<int> domains_created;
// A record over [start, start + size) for method (a fake pointer), from the general heap.
OrvaJitInfo *make_jit_info (gpointer method, gsize start, int size);
