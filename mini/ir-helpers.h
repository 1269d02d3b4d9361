/*
 * ir-helpers.h: services of the JIT core around one compilation's code buffer and its
 * sequence points.
 */
#ifndef ORVA_MINI_IR_HELPERS_H
#define ORVA_MINI_IR_HELPERS_H

#include "mini/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Records a sequence point at native_offset: in the instruction's offset word, in the
 * method's list and, when a block is given, at the head of the block's list as its last one. */
void orva_add_seq_point (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, int native_offset);

/* The code buffer resized to code_size (already raised by the caller), contents kept. */
guint8 *orva_realloc_native_code (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
