/*
 * simd-intrinsics.h: calls of the Orva.Simd vector types replaced by SSE IR
 * (simd-intrinsics.cpp).
 */
#ifndef ORVA_MINI_SIMD_INTRINSICS_H
#define ORVA_MINI_SIMD_INTRINSICS_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Probes the processor's SIMD instruction sets (start-up). */
void orva_simd_intrinsics_init (void);
/* The IR of a recognised vector-class call, or NULL to keep the call. */
OrvaInst *orva_emit_simd_intrinsics (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig, OrvaInst **args);
/* The address register of a vector array element, bounds checked when asked. */
int orva_emit_vector_ldelema (OrvaCompile *cfg, OrvaType *array_type, OrvaInst *arr, OrvaInst *index, gboolean check_bounds);
/* The rows of the method tables that are out of order or not found by the lookup, and the
 * count of all rows in *rows. */
int orva_simd_check_tables (int *rows);

ORVAEG_END_DECLS

#endif
