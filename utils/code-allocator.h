// General-purpose allocator of executable memory (boundary tags, coalescing free chunks), used for
// the chunks of dynamic code managers. Memory comes from anonymous read-write-execute mappings.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

void *orva_dlmalloc (size_t size);
void *orva_dlmemalign (size_t alignment, size_t size);
void orva_dlfree (void *mem);

ORVAEG_END_DECLS
