/*
 * branch-optimiser.h: branch optimisations and control-flow editing.
 */
#ifndef ORVA_MINI_BRANCH_OPTIMISER_H
#define ORVA_MINI_BRANCH_OPTIMISER_H

#include "mini/compile-context.h"

ORVAEG_BEGIN_DECLS

/* A branch (not in any block) to the handler of this method that would catch the named
 * core-library exception raised in bb, or NULL when the exception must be thrown. */
OrvaInst *orva_branch_optimize_exception_target (OrvaCompile *cfg, OrvaBasicBlock *bb, const char *exc_name);

ORVAEG_END_DECLS

#endif
