/*
 * var-regalloc.cpp: linear scan of a method's variables onto the callee-saved registers.
 * The interval scan follows each variable's live interval with its holes; the range scan its
 * single first-to-last-use range. Both end with a cost test: a register only pays off when the
 * uses it saves outweigh saving and restoring it in the prolog and epilog.
 */
#include "mini/passes/var-regalloc.h"

#include <stdio.h>

#include "metadata/loader/image-name.h"
#include "metadata/types/method-records.h"
#include "mini/passes/live-ranges.h"
#include "mini/x86/x86-call-conv.h"
#include "mini/x86/x86-registers.h"

static gint
compare_by_first_use (gconstpointer a, gconstpointer b)
{
	const OrvaMethodVar *v1 = (const OrvaMethodVar *) a, *v2 = (const OrvaMethodVar *) b;
	/* positions are unsigned: a difference would wrap from depth-first number 0x8000 on */
	return v1->range.first_use < v2->range.first_use ? -1 : v1->range.first_use > v2->range.first_use;
}

static gint
compare_by_interval_start (gconstpointer a, gconstpointer b)
{
	const OrvaMethodVar *v1 = (const OrvaMethodVar *) a, *v2 = (const OrvaMethodVar *) b;
	if (v1 == v2)
		return 0;
	gboolean r1 = v1->interval && v1->interval->range, r2 = v2->interval && v2->interval->range;
	if (!r1 || !r2)
		return r1 == r2 ? 0 : r1 ? -1 :
		                           1;
	return v1->interval->range->from - v2->interval->range->from;
}

/* TRUE when v sorts strictly before w in the mode's order. */
static gboolean
sorts_before (OrvaMethodVar *v, OrvaMethodVar *w, int sort_type)
{
	switch (sort_type) {
	case ORVA_VARLIST_FIRST_USE:
		return v->range.first_use < w->range.first_use;
	case ORVA_VARLIST_LAST_USE:
		return v->range.last_use < w->range.last_use;
	case ORVA_VARLIST_SPILL_COST:
		return v->spill_costs > w->spill_costs;
	default:
		orvaeg_assert_not_reached ();
		return FALSE;
	}
}

extern "C" OrvaegList *
orva_varlist_insert_sorted (OrvaCompile *cfg, OrvaegList *list, OrvaMethodVar *mv, int sort_type)
{
	(void) cfg;
	for (OrvaegList *l = list; l; l = l->next)
		if (!sorts_before ((OrvaMethodVar *) l->data, mv, sort_type))
			return orvaeg_g_list_insert_before (list, l, mv);
	return orvaeg_g_list_append (list, mv);
}

extern "C" OrvaegList *
orva_varlist_sort (OrvaCompile *cfg, OrvaegList *list, int sort_type)
{
	(void) cfg;
	if (sort_type != ORVA_VARLIST_FIRST_USE)
		orvaeg_assert_not_reached ();
	return orvaeg_g_list_sort (list, compare_by_first_use);
}

static void
finish (OrvaCompile *cfg, OrvaegList *vars, guint32 *used_mask)
{
	int n_regvars = 0;
	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (vmv->reg >= 0) {
			n_regvars++;
			*used_mask |= 1u << vmv->reg;
		}
	}
	cfg->stat_n_regvars = n_regvars;
}

static void
make_regvar (OrvaCompile *cfg, OrvaMethodVar *vmv)
{
	OrvaInst *var = cfg->varinfo [vmv->idx];
	var->opcode = OP_REGVAR;
	var->dreg = vmv->reg;
}

static void
interval_scan (OrvaCompile *cfg, OrvaegList *vars, OrvaegList *regs, guint32 *used_mask)
{
	gint32 gains [32];
	gint32 free_pos [32];
	int n_regs = (int) orvaeg_g_list_length (regs);
	orvaeg_assert (n_regs <= 32);
	for (int i = 0; i < n_regs; i++)
		gains [i] = 0;

	OrvaegList *unhandled = orvaeg_g_list_sort (orvaeg_g_list_copy (vars), compare_by_interval_start);
	OrvaegList *active = NULL, *inactive = NULL;

	while (unhandled) {
		OrvaMethodVar *current = (OrvaMethodVar *) unhandled->data;
		unhandled = orvaeg_g_list_delete_link (unhandled, unhandled);
		OrvaLiveInterval *cur = current->interval;
		if (!cur || !cur->range)
			continue;
		int pos = cur->range->from;

		for (OrvaegList *l = active; l;) {
			OrvaegList *next = l->next;
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->interval->last_range->to < pos) {
				active = orvaeg_g_list_delete_link (active, l);
			} else if (!orva_linterval_covers (v->interval, pos)) {
				active = orvaeg_g_list_delete_link (active, l);
				inactive = orvaeg_g_list_append (inactive, v);
			}
			l = next;
		}
		for (OrvaegList *l = inactive; l;) {
			OrvaegList *next = l->next;
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->interval->last_range->to < pos) {
				inactive = orvaeg_g_list_delete_link (inactive, l);
			} else if (orva_linterval_covers (v->interval, pos)) {
				inactive = orvaeg_g_list_delete_link (inactive, l);
				active = orvaeg_g_list_append (active, v);
			}
			l = next;
		}

		for (int i = 0; i < n_regs; i++)
			free_pos [i] = 0x7fffffff;
		for (OrvaegList *l = active; l; l = l->next) {
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->reg >= 0)
				free_pos [v->reg] = 0;
		}
		for (OrvaegList *l = inactive; l; l = l->next) {
			OrvaMethodVar *v = (OrvaMethodVar *) l->data;
			if (v->reg < 0)
				continue;
			int ipos = orva_linterval_get_intersect_pos (v->interval, cur);
			/* two inactive holders of one register: the earlier conflict counts */
			if (ipos != -1 && ipos < free_pos [v->reg])
				free_pos [v->reg] = ipos;
		}

		int reg = -1;
		for (int i = 0; i < n_regs; i++)
			if (reg == -1 || free_pos [i] > free_pos [reg])
				reg = i;
		orvaeg_assert (reg != -1);

		if (free_pos [reg] >= cur->last_range->to) {
			current->reg = reg;
			active = orvaeg_g_list_append (active, current);
			gains [reg] += current->spill_costs;
		} else {
			/* No register is free for the whole interval: take the one whose conflicting
			 * holders cost least, when they cost less than this variable. A loop counter
			 * that starts after the method's long-lived variables took every register
			 * still wins one of them this way. */
			gint64 conflict [32];
			for (int i = 0; i < n_regs; i++)
				conflict [i] = 0;
			for (OrvaegList *l = active; l; l = l->next) {
				OrvaMethodVar *v = (OrvaMethodVar *) l->data;
				if (v->reg >= 0)
					conflict [v->reg] += v->spill_costs;
			}
			for (OrvaegList *l = inactive; l; l = l->next) {
				OrvaMethodVar *v = (OrvaMethodVar *) l->data;
				if (v->reg >= 0 && orva_linterval_get_intersect_pos (v->interval, cur) != -1)
					conflict [v->reg] += v->spill_costs;
			}
			int victim = 0;
			for (int i = 1; i < n_regs; i++)
				if (conflict [i] < conflict [victim])
					victim = i;
			if (conflict [victim] < current->spill_costs) {
				for (OrvaegList *l = active; l;) {
					OrvaegList *next = l->next;
					OrvaMethodVar *v = (OrvaMethodVar *) l->data;
					if (v->reg == victim) {
						gains [victim] -= v->spill_costs;
						v->reg = -1;
						active = orvaeg_g_list_delete_link (active, l);
					}
					l = next;
				}
				for (OrvaegList *l = inactive; l;) {
					OrvaegList *next = l->next;
					OrvaMethodVar *v = (OrvaMethodVar *) l->data;
					if (v->reg == victim && orva_linterval_get_intersect_pos (v->interval, cur) != -1) {
						gains [victim] -= v->spill_costs;
						v->reg = -1;
						inactive = orvaeg_g_list_delete_link (inactive, l);
					}
					l = next;
				}
				current->reg = victim;
				active = orvaeg_g_list_append (active, current);
				gains [victim] += current->spill_costs;
			} else {
				current->reg = -1;
			}
		}
	}

	for (int i = 0; i < n_regs; i++) {
		if (gains [i] == 0)
			continue;
		gains [i] -= cfg->method->save_lmf ? 1 : 2;
		if (gains [i] < 0)
			gains [i] = 0;
	}

	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (vmv->reg < 0)
			continue;
		int index = vmv->reg;
		int hreg = GPOINTER_TO_INT (orvaeg_g_list_nth_data (regs, (guint) index));
		vmv->reg = hreg;
		OrvaInst *var = cfg->varinfo [vmv->idx];
		guint32 cost = var->opcode == OP_ARG ? 1 : 0;
		if ((guint32) gains [index] > cost && var->opcode != OP_REGVAR) {
			make_regvar (cfg, vmv);
			if (cfg->verbose_level > 2)
				printf ("REGVAR R%d G%d C%d %s\n", var->dreg, gains [index], cost, orva_arch_regname (hreg));
		} else {
			if (cfg->verbose_level > 1) {
				char *name = orva_method_full_name (cfg->method, TRUE);
				printf ("COSTLY: %s R%d G%d C%d %s\n", name, var->dreg, gains [index], cost,
				        orva_arch_regname (hreg));
				orvaeg_g_free (name);
			}
			vmv->reg = -1;
		}
	}

	finish (cfg, vars, used_mask);
	orvaeg_g_list_free (active);
	orvaeg_g_list_free (inactive);
	orvaeg_g_list_free (unhandled);
}

static void
range_scan (OrvaCompile *cfg, OrvaegList *vars, OrvaegList *regs, guint32 *used_mask)
{
	gint32 gains [32];
	int n_regs = (int) orvaeg_g_list_length (regs);
	for (OrvaegList *l = regs; l; l = l->next) {
		guint regnum = (guint) GPOINTER_TO_INT (l->data);
		orvaeg_assert (regnum < G_N_ELEMENTS (gains));
		gains [regnum] = 0;
	}
	OrvaegList *active = NULL;
	OrvaegList *free_regs = orvaeg_g_list_copy (regs);

	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (!cfg->disable_reuse_registers) {
			while (active) {
				OrvaMethodVar *amv = (OrvaMethodVar *) active->data;
				if (amv->range.last_use > vmv->range.first_use)
					break;
				active = orvaeg_g_list_delete_link (active, active);
				free_regs = orvaeg_g_list_prepend (free_regs, GINT_TO_POINTER (amv->reg));
				gains [amv->reg] += amv->spill_costs;
			}
		}
		if ((int) orvaeg_g_list_length (active) == n_regs) {
			OrvaegList *last = orvaeg_g_list_last (active);
			OrvaMethodVar *amv = last ? (OrvaMethodVar *) last->data : NULL;
			if (amv && amv->spill_costs < vmv->spill_costs) {
				vmv->reg = amv->reg;
				amv->reg = -1;
				active = orvaeg_g_list_delete_link (active, last);
				active = orva_varlist_insert_sorted (cfg, active, vmv, ORVA_VARLIST_SPILL_COST);
			} else {
				vmv->reg = -1;
			}
		} else {
			orvaeg_assert (free_regs);
			vmv->reg = GPOINTER_TO_INT (free_regs->data);
			free_regs = orvaeg_g_list_delete_link (free_regs, free_regs);
			active = orva_varlist_insert_sorted (cfg, active, vmv, ORVA_VARLIST_LAST_USE);
		}
	}
	for (OrvaegList *l = active; l; l = l->next) {
		OrvaMethodVar *amv = (OrvaMethodVar *) l->data;
		gains [amv->reg] += amv->spill_costs;
	}

	for (OrvaegList *l = vars; l; l = l->next) {
		OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
		if (vmv->reg < 0)
			continue;
		OrvaInst *var = cfg->varinfo [vmv->idx];
		guint32 cost = orva_arch_regalloc_cost (cfg, vmv);
		if ((guint32) gains [vmv->reg] > cost && var->opcode != OP_REGVAR) {
			if (cfg->verbose_level > 1)
				printf ("ALLOCATED R%d(%d) TO HREG %d COST %d\n", var->dreg, vmv->idx, vmv->reg, vmv->spill_costs);
			make_regvar (cfg, vmv);
		} else {
			if (cfg->verbose_level > 1)
				printf ("COSTLY: R%d C%d C%d %s\n", vmv->idx, vmv->spill_costs, cost, orva_arch_regname (vmv->reg));
			vmv->reg = -1;
		}
	}
	if (cfg->verbose_level > 1)
		for (OrvaegList *l = vars; l; l = l->next)
			if (((OrvaMethodVar *) l->data)->reg < 0)
				printf ("NOT REGVAR: %d\n", ((OrvaMethodVar *) l->data)->idx);

	finish (cfg, vars, used_mask);
	orvaeg_g_list_free (free_regs);
	orvaeg_g_list_free (active);
}

extern "C" void
orva_linear_scan (OrvaCompile *cfg, OrvaegList *vars, OrvaegList *regs, guint32 *used_mask)
{
	if (cfg->live_positions_overlap) {
		/* positions of different blocks overlap: no range can be trusted */
		if (cfg->verbose_level > 1)
			printf ("LINEAR SCAN: positions overlap, no register variables.\n");
		for (OrvaegList *l = vars; l; l = l->next) {
			OrvaMethodVar *vmv = (OrvaMethodVar *) l->data;
			vmv->reg = -1;
			if (cfg->verbose_level > 1)
				printf ("NOT REGVAR: %d\n", vmv->idx);
		}
		cfg->stat_n_regvars = 0;
	} else if (!cfg->disable_reuse_registers && vars && ((OrvaMethodVar *) vars->data)->interval) {
		interval_scan (cfg, vars, regs, used_mask);
	} else {
		range_scan (cfg, vars, regs, used_mask);
	}
	orvaeg_g_list_free (vars);
	orvaeg_g_list_free (regs);
}

extern "C" OrvaegList *
orva_scan_int_regs (OrvaCompile *cfg)
{
	OrvaegList *regs = orva_arch_get_global_int_regs (cfg);
	if (cfg->got_var)
		regs = orvaeg_g_list_remove (regs, GINT_TO_POINTER (cfg->got_var->dreg));
	return regs;
}
