// What the code manager tells the profiler interface.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

void orva_profiler_code_chunk_new(gpointer chunk, int size);
void orva_profiler_code_chunk_destroy(gpointer chunk);

ORVAEG_END_DECLS
