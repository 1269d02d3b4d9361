/*
 * var-regalloc.h: linear-scan allocation of long-lived variables to callee-saved registers.
 */
#ifndef ORVA_MINI_VAR_REGALLOC_H
#define ORVA_MINI_VAR_REGALLOC_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* Sort modes of the variable lists. */
enum {
	ORVA_VARLIST_FIRST_USE = 0,
	ORVA_VARLIST_LAST_USE = 1,
	ORVA_VARLIST_SPILL_COST = 2 /* descending */
};

OrvaegList *orva_varlist_insert_sorted (OrvaCompile *cfg, OrvaegList *list, OrvaMethodVar *mv, int sort_type);
OrvaegList *orva_varlist_sort (OrvaCompile *cfg, OrvaegList *list, int sort_type);
/* vars: candidates sorted by first use; regs: hard registers by preference. Takes both lists;
 * ORs the registers used into *used_mask. */
void orva_linear_scan (OrvaCompile *cfg, OrvaegList *vars, OrvaegList *regs, guint32 *used_mask);
/* The callee-saved registers the back end offers, less the one holding the GOT address. */
OrvaegList *orva_scan_int_regs (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
