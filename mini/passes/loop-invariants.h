/*
 * loop-invariants.h: loop-invariant code motion over the natural loops.
 */
#ifndef ORVA_MINI_LOOP_INVARIANTS_H
#define ORVA_MINI_LOOP_INVARIANTS_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Moves what the natural loops compute the same on every iteration to their preheaders; needs
 * the loops of orva_compute_natural_loops (dominance.h). */
void orva_hoist_loop_invariants (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
