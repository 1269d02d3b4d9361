/*
 * local-opts.h: constant and copy propagation and dead-code removal inside basic blocks.
 */
#ifndef ORVA_MINI_LOCAL_OPTS_H
#define ORVA_MINI_LOCAL_OPTS_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Propagates copies and constants into later uses of the same block, folds what becomes
 * constant and strength-reduces multiplications, divisions and remainders by powers of two. */
void orva_local_cprop (OrvaCompile *cfg);
/* Folds copies into the instruction computing their source and removes side-effect-free
 * instructions whose result the rest of the block does not read. */
void orva_local_deadce (OrvaCompile *cfg);
/* Whether an instruction of this opcode may be removed, or run earlier than written, without
 * anything observable changing: the one list dead-code removal, if-conversion and the motion
 * out of loop headers share. */
bool orva_op_side_effect_free (int op);

ORVAEG_END_DECLS

#endif
