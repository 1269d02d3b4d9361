/*
 * global-vregs.h: which vregs are variables, and their lowering to registers or stack slots
 * once those are decided (global-vregs.cpp).
 */
#ifndef ORVA_MINI_GLOBAL_VREGS_H
#define ORVA_MINI_GLOBAL_VREGS_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Marks the vregs used in more than one block as variables. */
void orva_handle_global_vregs (OrvaCompile *cfg);
/* Rewrites every variable as its register or stack slot; *need_local_opts says whether the
 * rewrite left work for the local passes. */
void orva_spill_global_vars (OrvaCompile *cfg, gboolean *need_local_opts);

ORVAEG_END_DECLS

#endif
