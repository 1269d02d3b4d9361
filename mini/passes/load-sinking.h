/*
 * load-sinking.h: loads of floating-point variables moved down to their one use.
 */
#ifndef ORVA_MINI_LOAD_SINKING_H
#define ORVA_MINI_LOAD_SINKING_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Moves each load of a floating-point variable kept in the frame down to the instruction that
 * reads it, within its block, when nothing between can store to the variable; runs after the
 * variables left in memory are spilled. */
void orva_sink_float_loads (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
