/*
 * debug-jit.h: the debug record of a compilation (line numbers against native offsets).
 */
#ifndef ORVA_MINI_DEBUG_JIT_H
#define ORVA_MINI_DEBUG_JIT_H

#include "mini/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Records the block's first IL position against its native offset; nothing without a debug
 * record. */
void orva_debug_open_block (OrvaCompile *cfg, OrvaBasicBlock *bb, guint32 address);
/* Records the instruction's IL offset against its native offset; nothing without a debug
 * record. */
void orva_debug_record_line_number (OrvaCompile *cfg, OrvaInst *ins, guint32 address);

ORVAEG_END_DECLS

#endif
