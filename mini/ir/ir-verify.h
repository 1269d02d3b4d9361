/*
 * ir-verify.h: a consistency check of a compile's IR, run after translation and after each
 * pass in debug builds and by the tests.
 */
#ifndef ORVA_MINI_IR_VERIFY_H
#define ORVA_MINI_IR_VERIFY_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* TRUE when the IR is consistent; otherwise FALSE with *message (heap, freed by the caller
 * with orvaeg_g_free; may be NULL) naming the block and the instruction of the first defect. */
gboolean orva_ir_verify (OrvaCompile *cfg, char **message);

ORVAEG_END_DECLS

#endif
