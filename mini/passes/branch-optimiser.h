/*
 * branch-optimiser.h: branch optimisations and control-flow editing.
 *
 * Block flags under their names here: a block "extended" (a conditional branch may stand before
 * its end) is has_inner_branches, "out of line" (cold) is is_cold, "known useful" is optimized,
 * "has a jump table" is has_switch_table and "calls a handler" is calls_handler.
 */
#ifndef ORVA_MINI_BRANCH_OPTIMISER_H
#define ORVA_MINI_BRANCH_OPTIMISER_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* A branch (not in any block) to the handler of this method that would catch the named
 * core-library exception raised in bb, or NULL when the exception must be thrown. */
OrvaInst *orva_branch_optimize_exception_target (OrvaCompile *cfg, OrvaBasicBlock *bb, const char *exc_name);

/* Removes useless and unreachable blocks, merges straight-line blocks, threads branches and
 * moves cold blocks out of the fall-through path, until nothing changes. */
void orva_optimize_branches (OrvaCompile *cfg);
/* Splits every edge from a block with several successors into one with several predecessors. */
void orva_remove_critical_edges (OrvaCompile *cfg);
/* Appends bbn, whose only predecessor is bb, to bb. */
void orva_merge_basic_blocks (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *bbn);
/* Replaces ins of bb (after *prev, NULL at the head) by the code built in the scratch blocks
 * first .. last; *prev becomes the last replacement instruction left in bb, or NULL when bb
 * was split. */
void orva_replace_ins (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst **prev,
        OrvaBasicBlock *first, OrvaBasicBlock *last);
/* Every branch and jump-table entry of bb to orig goes to repl. */
void replace_out_block_in_code (OrvaBasicBlock *bb, OrvaBasicBlock *orig, OrvaBasicBlock *repl);
void orva_nullify_basic_block (OrvaBasicBlock *bb);
/* Takes bb out of the next_bb chain. */
void orva_remove_bblock (OrvaCompile *cfg, OrvaBasicBlock *bb);

ORVAEG_END_DECLS

#endif
