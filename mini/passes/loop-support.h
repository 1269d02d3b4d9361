/*
 * loop-support.h: what the loop passes (invariant motion, strength reduction) ask of the IR
 * alike: which operations write memory or end a block, and the preheader of a natural loop.
 */
#ifndef ORVA_MINI_LOOP_SUPPORT_H
#define ORVA_MINI_LOOP_SUPPORT_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Any store to memory: through a base, through an index, or of an immediate. */
bool orva_loop_op_is_store (int op);
/* Ends a block some way other than falling through. */
bool orva_loop_op_ends_block (int op);
/* Whether bb is one of the blocks numbered for the current dominator and loop information. */
bool orva_loop_block_numbered (OrvaCompile *cfg, OrvaBasicBlock *bb);
/* The one block outside the loop that enters it, only into its header and outside any
 * exception region, or NULL: the place for what runs once before the loop. */
OrvaBasicBlock *orva_loop_preheader (OrvaCompile *cfg, OrvaBasicBlock *header);
/* Appends ins to the preheader, ahead of its jump into the loop if it has one. */
void orva_loop_append_to_preheader (OrvaBasicBlock *pre, OrvaInst *ins);

ORVAEG_END_DECLS

#ifdef __cplusplus
#include <vector>

/* The headers of the natural loops, outer loops first (in block order within a depth). */
std::vector<OrvaBasicBlock *> orva_loop_headers_outer_first (OrvaCompile *cfg);
#endif

#endif
