/*
 * branch-optimiser.cpp: branch optimisations and control-flow editing.
 */
#include "mini/branch-optimiser.h"

/* No shortcut yet: every built-in exception is thrown, never turned into a branch to a
 * handler. Correct, only slower, for a catch in the same method. */
OrvaInst *
orva_branch_optimize_exception_target (OrvaCompile *cfg, OrvaBasicBlock *bb, const char *exc_name)
{
	(void) cfg;
	(void) bb;
	(void) exc_name;
	return NULL;
}
