/*
 * strength-reduction.h: products of loop counters become variables bumped beside the counter.
 */
#ifndef ORVA_MINI_STRENGTH_REDUCTION_H
#define ORVA_MINI_STRENGTH_REDUCTION_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Replaces, in the natural loops with a preheader, each product of a counter (a variable the
 * loop only steps by constants) with a loop-invariant factor, plus invariant terms, by a variable
 * set in the preheader and stepped beside the counter; runs after orva_hoist_loop_invariants. */
void orva_reduce_loop_strength (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
