/*
 * simd-zeroing.h: the placement of the zeroing of SIMD locals (simd-zeroing.cpp).
 */
#ifndef ORVA_MINI_SIMD_ZEROING_H
#define ORVA_MINI_SIMD_ZEROING_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Moves or drops the entry block's zeroing of SIMD locals (global-vregs pass). */
void orva_simd_simplify_indirection (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
