/*
 * debug-jit.h: the debug record of a compilation (line numbers against native offsets).
 */
#ifndef ORVA_MINI_DEBUG_JIT_H
#define ORVA_MINI_DEBUG_JIT_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Hangs a debug record on the compilation when the debug registry is started; else nothing. */
void orva_debug_init_method (OrvaCompile *cfg);
/* Starts recording line numbers; nothing without a debug record. */
void orva_debug_open_method (OrvaCompile *cfg);
/* Records the block's first IL position against its native offset; nothing without a debug
 * record. */
void orva_debug_open_block (OrvaCompile *cfg, OrvaBasicBlock *bb, guint32 address);
/* Records the instruction's IL offset against its native offset; nothing without a debug
 * record. */
void orva_debug_record_line_number (OrvaCompile *cfg, OrvaInst *ins, guint32 address);
/* Registers the finished code's line numbers for the compilation's domain and drops the record. */
void orva_debug_close_method (OrvaCompile *cfg);
/* Drops the record without registering (nothing when there is none). */
void orva_debug_free_method (OrvaCompile *cfg);
/* Starts the native debugger's JIT interface (ORVA_XDEBUG): not built yet, nothing. */
void orva_xdebug_init (const char *format);

ORVAEG_END_DECLS

#endif
