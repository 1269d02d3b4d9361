/*
 * lower.h: the decompositions that turn what the front end emits into what the x86 back end
 * encodes, and the services of the JIT core they rely on.
 */
#ifndef ORVA_MINI_LOWER_H
#define ORVA_MINI_LOWER_H

#include "mini/ir/compile-context.h"
#include "mini/ir/jit-core.h"

ORVAEG_BEGIN_DECLS

/* Whole-method passes. */
void orva_decompose_long_opts (OrvaCompile *cfg);
void orva_decompose_vtype_opts (OrvaCompile *cfg);
void orva_decompose_vtype_opts_llvm (OrvaCompile *cfg);
void orva_decompose_array_access_opts (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
