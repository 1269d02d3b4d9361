/*
 * dominance.h: dominators, dominance frontiers and natural loops of one compilation's blocks.
 * Inputs: depth-first numbers in dfn and the blocks by number in bblocks. Results live in the
 * compile memory pool; comp_done says which are valid.
 */
#ifndef ORVA_MINI_DOMINANCE_H
#define ORVA_MINI_DOMINANCE_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* what: ORVA_COMP_DOM for idom, dominator sets and the dominator tree, ORVA_COMP_DFRONTIER
 * for frontiers; results already valid are kept. */
void orva_compile_dominator_info (OrvaCompile *cfg, int what);
/* The iterated dominance frontier of a set of dfns (a new set from the compile pool). */
OrvaBitSet *orva_compile_iterated_dfrontier (OrvaCompile *cfg, OrvaBitSet *set);
/* Natural loops: loop_blocks of each header, nesting and loop_body_start of every block. */
void orva_compute_natural_loops (OrvaCompile *cfg);
/* Resets the tree and loop fields when the compile context goes. */
void orva_free_loop_info (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
