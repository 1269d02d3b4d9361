/*
 * bounds-check-removal.cpp: removes array bounds checks and this-null checks that relations
 * between integer vregs prove redundant. Each vreg's definition, its type, the conditions of
 * dominating branches and earlier checks give relations; a check is decided by computing the
 * range of the index and of its distance to the array (whose value stands for its length).
 * A check whose length read the loop pass moved to a preheader (a compare of that length and a
 * fault) counts like a bounds check, the length read like ldlen. A check at the top of a loop
 * body that the loop test bounds above becomes part of that test (see LoopTestCheck).
 *
 * Every fact stays sound for all 32-bit values: ranges are read as signed, so unsigned kinds
 * give no lower bound, a moved range that could wrap becomes unknown, and a stepping cycle only
 * keeps the bound opposite its step when every step is itself bounded.
 */
#include "mini/passes/ssa-form.h"

#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <map>
#include <tuple>
#include <vector>

#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "metadata/loader/image-name.h"
#include "metadata/runtime/object-internals.h"

#include "mini/passes/bounds-check-removal.h"
#include "mini/passes/local-opts.h"

#define MINUS_INF INT_MIN
#define PLUS_INF INT_MAX
/* Deeper relation chains are not followed: the vreg at the limit counts as unknown. */
#define MAX_EVAL_DEPTH 200

typedef struct {
	int vreg;
	OrvaAbcRelation rel;
	OrvaAbcRelation *insert_point;
} ExtraRelation;

/* A check at the top of a loop body whose index the loop test bounds above: only a negative
 * index can fail it, and the test compared unsigned sends that index out of the loop instead,
 * to a block that raises the check's exception, so the body runs with no check. */
struct LoopTestCheck {
	OrvaBasicBlock *header, *body, *exit;
	OrvaInst *check; /* the compare (and the fault after it) or the bounds check */
	int index;
	bool sign_only; /* the check stays in the body as its sign test (see to_sign_check) */
};

typedef struct {
	OrvaCompile *cfg;
	int n;
	OrvaAbcRelation *rels;
	OrvaAbcContext *ctx;
	guint8 *usable; /* vreg with one definition and no other writer */
	guint8 *is_length; /* vreg known to be an array length or an array */
	guint8 *is_array; /* vreg whose value stands for an array's or a string's length */
	guint8 *bounded_step; /* step result whose source was bounded on the far side */
	int *length_base; /* the object of a length read before a loop for its index checks, or -1 */
	gboolean removing; /* second walk: decide the checks */
	std::vector<struct LoopTestCheck> *joined; /* checks the loop test can take over */
	int depth;
} AbcArea;

static int
mirror (int rel)
{
	return (rel & ORVA_ABC_REL_EQ) | ((rel & ORVA_ABC_REL_LT) ? ORVA_ABC_REL_GT : 0) | ((rel & ORVA_ABC_REL_GT) ? ORVA_ABC_REL_LT : 0);
}

/* A bound moved by d; FALSE when it leaves the 32-bit range (the range is then unknown). */
static gboolean
move_bound (int b, int d, int *out)
{
	if (b == MINUS_INF || b == PLUS_INF) {
		*out = b;
		return TRUE;
	}
	gint64 r = (gint64) b + d;
	if (r <= MINUS_INF || r >= PLUS_INF)
		return FALSE;
	*out = (int) r;
	return TRUE;
}

/* A range moved by d: when the bound on the side of the move is unknown or wraps, the
 * moved value can wrap around, so nothing is known of either side. */
static OrvaAbcRange
move_range (OrvaAbcRange r, int d)
{
	OrvaAbcRange out = { MINUS_INF, PLUS_INF };
	if (d == 0)
		return r;
	if (d > 0 && r.upper == PLUS_INF)
		return out;
	if (d < 0 && r.lower == MINUS_INF)
		return out;
	OrvaAbcRange m;
	if (!move_bound (r.lower, d, &m.lower) || !move_bound (r.upper, d, &m.upper))
		return out;
	return m;
}

static int
dec (int b)
{
	return b == MINUS_INF || b == PLUS_INF ? b : b - 1;
}

static int
inc (int b)
{
	return b == MINUS_INF || b == PLUS_INF ? b : b + 1;
}

static void
intersect_ranges (const OrvaAbcRanges *related, OrvaAbcRanges *c, int delta, int mask)
{
	OrvaAbcRanges r = *related;
	if (delta) {
		r.zero = move_range (r.zero, delta);
		r.var = move_range (r.var, delta);
	}
	switch (mask) {
	case 0:
		c->zero.lower = c->var.lower = PLUS_INF;
		c->zero.upper = c->var.upper = MINUS_INF;
		break;
	case ORVA_ABC_REL_EQ:
		c->zero.lower = MAX (c->zero.lower, r.zero.lower);
		c->zero.upper = MIN (c->zero.upper, r.zero.upper);
		c->var.lower = MAX (c->var.lower, r.var.lower);
		c->var.upper = MIN (c->var.upper, r.var.upper);
		break;
	case ORVA_ABC_REL_LT:
		c->zero.upper = MIN (c->zero.upper, dec (r.zero.upper));
		c->var.upper = MIN (c->var.upper, dec (r.var.upper));
		break;
	case ORVA_ABC_REL_LE:
		c->zero.upper = MIN (c->zero.upper, r.zero.upper);
		c->var.upper = MIN (c->var.upper, r.var.upper);
		break;
	case ORVA_ABC_REL_GT:
		c->zero.lower = MAX (c->zero.lower, inc (r.zero.lower));
		c->var.lower = MAX (c->var.lower, inc (r.var.lower));
		break;
	case ORVA_ABC_REL_GE:
		c->zero.lower = MAX (c->zero.lower, r.zero.lower);
		c->var.lower = MAX (c->var.lower, r.var.lower);
		break;
	case ORVA_ABC_REL_NE:
	case ORVA_ABC_REL_ANY:
		break;
	default:
		orvaeg_assert_not_reached ();
	}
}

static void
evaluate (AbcArea *area, int v, int target, OrvaAbcContext *father);

/* ------------------------------------------------------------------------------------------
 * Trace printers.
 * ---------------------------------------------------------------------------------------- */

void
print_summarized_value (OrvaAbcValue *value)
{
	switch (value->kind) {
	case ORVA_ABC_VAL_ANY:
		printf ("ANY");
		break;
	case ORVA_ABC_VAL_CONSTANT:
		printf ("CONSTANT %d", value->constant);
		break;
	case ORVA_ABC_VAL_VARIABLE:
		printf ("VARIABLE %d, delta %d", value->variable, value->delta);
		break;
	case ORVA_ABC_VAL_PHI:
		printf ("PHI (");
		for (int i = 0; i < value->n_phi; i++)
			printf (i ? ",%d" : "%d", value->phi [i]);
		printf (")");
		break;
	default:
		orvaeg_assert_not_reached ();
	}
}

void
print_summarized_value_relation (OrvaAbcRelation *relation)
{
	static const struct {
		int bit;
		const char *name;
	} names [] = { { ORVA_ABC_REL_LT, "LT" }, { ORVA_ABC_REL_EQ, "EQ" }, { ORVA_ABC_REL_GT, "GT" } };
	printf ("Relation (");
	gboolean first = TRUE;
	for (auto &n : names)
		if (relation->relation & n.bit) {
			printf ("%s%s", first ? "" : "|", n.name);
			first = FALSE;
		}
	printf (") with value ");
	print_summarized_value (&relation->related);
}

void
print_evaluation_context_status (int status)
{
	static const char *names [] = { "EVALUATION_IN_PROGRESS", "EVALUATION_COMPLETED", "RECURSIVELY_ASCENDING",
		"RECURSIVELY_DESCENDING", "RECURSIVELY_INDEFINITE" };
	if (status == ORVA_ABC_ST_NOT_STARTED) {
		printf ("EVALUATION_NOT_STARTED");
		return;
	}
	printf ("(");
	gboolean first = TRUE;
	for (int i = 0; i < 5; i++)
		if (status & (1 << i)) {
			printf ("%s%s", first ? "" : "|", names [i]);
			first = FALSE;
		}
	printf (")");
}

static void
print_context_ranges (OrvaAbcContext *c)
{
	print_evaluation_context_status (c->status);
	if (c->status & (ORVA_ABC_ST_IN_PROGRESS | ORVA_ABC_ST_COMPLETED))
		printf (" (ranges: zero [%d,%d], variable [%d,%d])", c->ranges.zero.lower, c->ranges.zero.upper,
		        c->ranges.var.lower, c->ranges.var.upper);
}

/* The cycle closed at c: its direction from the deltas of the definitions on the way. */
static void
close_cycle (AbcArea *area, OrvaAbcContext *c, OrvaAbcContext *father)
{
	int sum = 0;
	gboolean determined = TRUE, definition = TRUE, steps_bounded = TRUE;
	for (OrvaAbcContext *p = father; p != c->father; p = p->father) {
		if (!p) {
			printf ("Broken recursive ring in ABC removal\n");
			orvaeg_assert_not_reached ();
		}
		OrvaAbcRelation *r = p->current;
		if (!r || !r->def) {
			definition = FALSE;
			break;
		}
		if (r->related.kind == ORVA_ABC_VAL_VARIABLE) {
			sum += r->related.delta;
			/* a step that can wrap gives the cycle no direction to trust */
			if (r->related.delta != 0 && !area->bounded_step [p - area->ctx])
				steps_bounded = FALSE;
		} else if (r->related.kind != ORVA_ABC_VAL_PHI) {
			determined = FALSE;
		}
	}
	if (!definition)
		return;
	int bit;
	if (determined && steps_bounded && sum > 0)
		bit = ORVA_ABC_ST_ASCENDING;
	else if (determined && steps_bounded && sum < 0)
		bit = ORVA_ABC_ST_DESCENDING;
	else
		bit = ORVA_ABC_ST_INDEFINITE;
	for (OrvaAbcContext *p = father; p != c->father; p = p->father)
		p->status |= bit;
}

static void
evaluate_relations (AbcArea *area, int v, int target, OrvaAbcContext *c)
{
	for (OrvaAbcRelation *r = &area->rels [v]; r; r = r->next) {
		c->current = r;
		switch (r->related.kind) {
		case ORVA_ABC_VAL_ANY:
			break;
		case ORVA_ABC_VAL_CONSTANT: {
			int k = r->related.constant;
			switch (r->relation) {
			case ORVA_ABC_REL_EQ:
				c->ranges.zero.lower = MAX (c->ranges.zero.lower, k);
				c->ranges.zero.upper = MIN (c->ranges.zero.upper, k);
				break;
			case ORVA_ABC_REL_LT:
				c->ranges.zero.upper = MIN (c->ranges.zero.upper, dec (k));
				break;
			case ORVA_ABC_REL_LE:
				c->ranges.zero.upper = MIN (c->ranges.zero.upper, k);
				break;
			case ORVA_ABC_REL_GT:
				c->ranges.zero.lower = MAX (c->ranges.zero.lower, inc (k));
				break;
			case ORVA_ABC_REL_GE:
				c->ranges.zero.lower = MAX (c->ranges.zero.lower, k);
				break;
			case ORVA_ABC_REL_NE:
			case ORVA_ABC_REL_ANY:
				break;
			case 0:
				c->ranges.zero.lower = PLUS_INF;
				c->ranges.zero.upper = MINUS_INF;
				break;
			default:
				orvaeg_assert_not_reached ();
			}
			break;
		}
		case ORVA_ABC_VAL_VARIABLE: {
			if (r->relation == ORVA_ABC_REL_ANY)
				break;
			int w = r->related.variable;
			OrvaAbcContext *wc = &area->ctx [w];
			if (wc->status != ORVA_ABC_ST_NOT_STARTED && wc->current && wc->current->related.kind == ORVA_ABC_VAL_VARIABLE &&
			        wc->current->related.variable == v)
				break; /* a back edge of this walk */
			evaluate (area, w, target, c);
			if (c->status & ORVA_ABC_ST_RECURSIVE) {
				if (wc->status & ORVA_ABC_ST_COMPLETED) {
					c->ranges.zero = move_range (wc->ranges.zero, r->related.delta);
					c->ranges.var = move_range (wc->ranges.var, r->related.delta);
					c->status = ORVA_ABC_ST_COMPLETED;
				}
			} else {
				intersect_ranges (&wc->ranges, &c->ranges, r->related.delta, r->relation);
			}
			break;
		}
		case ORVA_ABC_VAL_PHI: {
			OrvaAbcRanges u = { { PLUS_INF, MINUS_INF }, { PLUS_INF, MINUS_INF } };
			gboolean ascending = FALSE, descending = FALSE;
			for (int i = 0; i < r->related.n_phi; i++) {
				int a = r->related.phi [i];
				if (a < 0 || a >= area->n) {
					u.zero.lower = u.var.lower = MINUS_INF;
					u.zero.upper = u.var.upper = PLUS_INF;
					continue;
				}
				evaluate (area, a, target, c);
				if (c->status & ORVA_ABC_ST_RECURSIVE) {
					if (c->status & (ORVA_ABC_ST_ASCENDING | ORVA_ABC_ST_INDEFINITE))
						ascending = TRUE;
					if (c->status & (ORVA_ABC_ST_DESCENDING | ORVA_ABC_ST_INDEFINITE))
						descending = TRUE;
					c->status = ORVA_ABC_ST_IN_PROGRESS;
					continue;
				}
				OrvaAbcRanges *ar = &area->ctx [a].ranges;
				u.zero.lower = MIN (u.zero.lower, ar->zero.lower);
				u.zero.upper = MAX (u.zero.upper, ar->zero.upper);
				u.var.lower = MIN (u.var.lower, ar->var.lower);
				u.var.upper = MAX (u.var.upper, ar->var.upper);
			}
			if (ascending)
				u.zero.upper = u.var.upper = PLUS_INF;
			if (descending)
				u.zero.lower = u.var.lower = MINUS_INF;
			c->ranges.zero.lower = MAX (c->ranges.zero.lower, u.zero.lower);
			c->ranges.zero.upper = MIN (c->ranges.zero.upper, u.zero.upper);
			c->ranges.var.lower = MAX (c->ranges.var.lower, u.var.lower);
			c->ranges.var.upper = MIN (c->ranges.var.upper, u.var.upper);
			break;
		}
		default:
			orvaeg_assert_not_reached ();
		}
	}
}

static void
evaluate (AbcArea *area, int v, int target, OrvaAbcContext *father)
{
	OrvaAbcContext *c = &area->ctx [v];
	if (c->status & ORVA_ABC_ST_COMPLETED)
		return;
	if (c->status == ORVA_ABC_ST_NOT_STARTED) {
		c->father = father;
		c->ranges.zero.lower = c->ranges.var.lower = MINUS_INF;
		c->ranges.zero.upper = c->ranges.var.upper = PLUS_INF;
		if (area->depth >= MAX_EVAL_DEPTH) {
			/* too deep to follow: unknown, which keeps every check that needs it */
			c->status = ORVA_ABC_ST_COMPLETED;
			return;
		}
		c->status = ORVA_ABC_ST_IN_PROGRESS;
		if (area->cfg->verbose_level > 2) {
			printf ("Evaluating variable %d (target variable %d)\n", v, target);
			print_summarized_value_relation (&area->rels [v]);
			printf ("\n");
		}
		if (v == target)
			c->ranges.var.lower = c->ranges.var.upper = 0;
		area->depth++;
		evaluate_relations (area, v, target, c);
		area->depth--;
		if (c->status & ORVA_ABC_ST_RECURSIVE) {
			if (area->cfg->verbose_level > 2) {
				printf ("Recursivity for variable %d (target variable %d) discards computation, status ", v, target);
				print_context_ranges (c);
				printf ("\n");
			}
			c->status = ORVA_ABC_ST_NOT_STARTED;
		} else {
			c->status = ORVA_ABC_ST_COMPLETED;
			if (area->cfg->verbose_level > 2) {
				printf ("Ranges for variable %d (target variable %d) computed: ", v, target);
				print_context_ranges (c);
				printf ("\n");
			}
		}
		return;
	}
	if (c->status == ORVA_ABC_ST_IN_PROGRESS) {
		close_cycle (area, c, father);
		return;
	}
	/* already in a recursive ring */
}

static void
reset_contexts (AbcArea *area)
{
	for (int i = 0; i < area->n; i++) {
		area->ctx [i].status = ORVA_ABC_ST_NOT_STARTED;
		area->ctx [i].current = NULL;
	}
}

/* ------------------------------------------------------------------------------------------
 * Relations of the dominator walk.
 * ---------------------------------------------------------------------------------------- */

static void
add_extra (AbcArea *area, ExtraRelation *x)
{
	OrvaAbcRelation *p = &area->rels [x->vreg];
	while (p->next && p->next->def)
		p = p->next;
	x->rel.next = p->next;
	p->next = &x->rel;
	x->insert_point = p;
}

static void
remove_extra (ExtraRelation *x)
{
	OrvaAbcRelation *p = x->insert_point;
	while (p->next != &x->rel)
		p = p->next;
	p->next = x->rel.next;
}

static int
cond_relation (OrvaCondition cond, gboolean *is_unsigned)
{
	*is_unsigned = cond >= COND_LE_UN;
	switch (cond) {
	case COND_EQ:
		return ORVA_ABC_REL_EQ;
	case COND_NE:
		return ORVA_ABC_REL_NE;
	case COND_LE:
	case COND_LE_UN:
		return ORVA_ABC_REL_LE;
	case COND_GE:
	case COND_GE_UN:
		return ORVA_ABC_REL_GE;
	case COND_LT:
	case COND_LT_UN:
		return ORVA_ABC_REL_LT;
	case COND_GT:
	case COND_GT_UN:
		return ORVA_ABC_REL_GT;
	default:
		orvaeg_assert_not_reached ();
	}
}

static gboolean
usable (AbcArea *area, int vreg)
{
	return vreg >= ORVA_MAX_IREGS && vreg < area->n && area->usable [vreg];
}

/* Whether i is bounded above (d > 0) or below (d < 0) tightly enough for i + d not to wrap,
 * by a relation in force here on i or on a copy of it. */
static gboolean
step_is_bounded (AbcArea *area, int i, int d)
{
	for (OrvaAbcRelation *r = &area->rels [i]; r; r = r->next) {
		int rel = r->relation;
		if (r->related.kind == ORVA_ABC_VAL_CONSTANT) {
			gint64 k = r->related.constant;
			if (d > 0 && (rel == ORVA_ABC_REL_LT || rel == ORVA_ABC_REL_LE || rel == ORVA_ABC_REL_EQ) && (rel == ORVA_ABC_REL_LT ? k - 1 : k) + d < PLUS_INF)
				return TRUE;
			if (d < 0 && (rel == ORVA_ABC_REL_GT || rel == ORVA_ABC_REL_GE || rel == ORVA_ABC_REL_EQ) && (rel == ORVA_ABC_REL_GT ? k + 1 : k) + d > MINUS_INF)
				return TRUE;
		} else if (r->related.kind == ORVA_ABC_VAL_VARIABLE) {
			int w = r->related.variable;
			/* below an array length (never above INT_MAX): one step up cannot wrap */
			if (d == 1 && rel == ORVA_ABC_REL_LT && r->related.delta <= 0 && w < area->n && area->is_length [w])
				return TRUE;
		}
	}
	return FALSE;
}

static gboolean
step_bounded_with_copies (AbcArea *area, int i, int d)
{
	if (step_is_bounded (area, i, d))
		return TRUE;
	/* copies of i carry the branch conditions when a compare read the copy */
	for (OrvaAbcRelation *r = area->rels [i].next; r; r = r->next)
		if (r->def && r->relation == ORVA_ABC_REL_EQ && r->related.kind == ORVA_ABC_VAL_VARIABLE && r->related.delta == 0 &&
		        r->related.variable < area->n && step_is_bounded (area, r->related.variable, d))
			return TRUE;
	OrvaAbcRelation *def = &area->rels [i];
	if (def->relation == ORVA_ABC_REL_EQ && def->related.kind == ORVA_ABC_VAL_VARIABLE && def->related.delta == 0 &&
	        def->related.variable < area->n && step_is_bounded (area, def->related.variable, d))
		return TRUE;
	return FALSE;
}

/* compare LEN IDX; cond_exc_le_un, with LEN the length of an object read once before */
static gboolean
split_check (AbcArea *area, OrvaInst *ins)
{
	return ins->opcode == OP_ICOMPARE && ins->next && ins->next->opcode == OP_COND_EXC_LE_UN && usable (area, ins->sreg1) &&
	        area->length_base [ins->sreg1] >= 0;
}

/* The check of an index known to be below the length faults only for a negative index: it
 * becomes compare-with-zero and a fault on "less than", which reads no length. */
static void
to_sign_check (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *check, int index)
{
	OrvaInst *exc;
	if (check->opcode == OP_BOUNDS_CHECK) {
		exc = inst_new (cfg, OP_COND_EXC_LT);
		exc->dreg = exc->sreg1 = exc->sreg2 = exc->sreg3 = -1;
		exc->inst_p1 = (gpointer) "IndexOutOfRangeException";
		exc->cil_code = check->cil_code;
		orva_bblock_insert_after_ins (bb, check, exc);
	} else {
		exc = check->next;
		exc->opcode = OP_COND_EXC_LT;
	}
	check->opcode = OP_ICOMPARE_IMM;
	check->dreg = -1;
	check->sreg1 = index;
	check->sreg2 = check->sreg3 = -1;
	check->inst_imm = 0;
	if (cfg->verbose_level > 1)
		printf ("ARRAY-ACCESS: bounds check with index %d of BB%d reduced to its sign\n", index, bb->block_num);
}

static void
process_block (AbcArea *area, OrvaBasicBlock *bb)
{
	OrvaCompile *cfg = area->cfg;
	if (bb->region != (guint32) -1)
		return;

	/* The loop test "index <= limit" (or "<") entering this block with the limit not negative,
	 * decided from the relations in force where the test runs. */
	int test_index = -1;
	if (area->removing && bb->in_count == 1 && bb->in_bb [0] != bb && bb->in_bb [0]->region == (guint32) -1 &&
	        bb->in_bb [0]->out_count == 2) {
		OrvaInst *br = bb->in_bb [0]->last_ins, *cmp = br ? br->prev : NULL;
		if (cmp && (br->opcode == OP_INT_BLE || br->opcode == OP_INT_BLT) && br->inst_many_bb && br->inst_true_bb == bb &&
		        br->inst_false_bb != bb && cmp->opcode == OP_ICOMPARE && usable (area, cmp->sreg1) && usable (area, cmp->sreg2)) {
			reset_contexts (area);
			evaluate (area, cmp->sreg2, cmp->sreg2, NULL);
			if (area->ctx [cmp->sreg2].ranges.zero.lower >= 0)
				test_index = cmp->sreg1;
		}
	}

	ExtraRelation *rel1 = NULL, *rel2 = NULL;
	if (bb->in_count == 1 && bb->in_bb [0]->last_ins && bb->in_bb [0]->last_ins->prev) {
		OrvaBasicBlock *pred = bb->in_bb [0];
		OrvaInst *br = pred->last_ins, *cmp = br->prev;
		if (br->opcode >= OP_INT_BEQ && br->opcode <= OP_INT_BLT_UN && br->inst_many_bb &&
		        (cmp->opcode == OP_ICOMPARE || cmp->opcode == OP_ICOMPARE_IMM) &&
		        br->inst_true_bb != br->inst_false_bb) {
			gboolean is_unsigned;
			int rel = cond_relation (orva_opcode_to_cond (br->opcode), &is_unsigned);
			gboolean taken = br->inst_true_bb == bb;
			orvaeg_assert (taken || br->inst_false_bb == bb);
			if (!taken)
				rel = (~rel) & 7;
			if (is_unsigned) {
				/* an unsigned "below" holds signed too when the right side is not
				 * negative (a length or a constant); nothing else carries over */
				gboolean right_ok = cmp->opcode == OP_ICOMPARE_IMM ? cmp->inst_imm >= 0 : usable (area, cmp->sreg2) && area->is_length [cmp->sreg2];
				if (!taken || (rel != ORVA_ABC_REL_LT && rel != ORVA_ABC_REL_LE) || !right_ok)
					rel = ORVA_ABC_REL_ANY;
			}
			if (rel != ORVA_ABC_REL_ANY && usable (area, cmp->sreg1)) {
				rel1 = (ExtraRelation *) orva_mempool_alloc0 (cfg->mempool, sizeof (ExtraRelation));
				rel1->vreg = cmp->sreg1;
				rel1->rel.relation = rel;
				if (cmp->opcode == OP_ICOMPARE_IMM) {
					rel1->rel.related.kind = ORVA_ABC_VAL_CONSTANT;
					rel1->rel.related.constant = cmp->inst_imm;
				} else if (usable (area, cmp->sreg2)) {
					rel1->rel.related.kind = ORVA_ABC_VAL_VARIABLE;
					rel1->rel.related.variable = cmp->sreg2;
				} else {
					rel1 = NULL;
				}
				if (rel1) {
					if (cfg->verbose_level > 2) {
						printf ("Adding relation 1 on variable %d: ", rel1->vreg);
						print_summarized_value_relation (&rel1->rel);
						printf ("\n");
					}
					add_extra (area, rel1);
				}
			}
			if (rel != ORVA_ABC_REL_ANY && !is_unsigned && cmp->opcode == OP_ICOMPARE && usable (area, cmp->sreg1) &&
			        usable (area, cmp->sreg2)) {
				rel2 = (ExtraRelation *) orva_mempool_alloc0 (cfg->mempool, sizeof (ExtraRelation));
				rel2->vreg = cmp->sreg2;
				rel2->rel.relation = mirror (rel);
				rel2->rel.related.kind = ORVA_ABC_VAL_VARIABLE;
				rel2->rel.related.variable = cmp->sreg1;
				if (cfg->verbose_level > 2) {
					printf ("Adding relation 2 on variable %d: ", rel2->vreg);
					print_summarized_value_relation (&rel2->rel);
					printf ("\n");
				}
				add_extra (area, rel2);
			}
		}
	}

	std::vector<ExtraRelation *> checks;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if ((ins->opcode == OP_INT_ADD_IMM || ins->opcode == OP_INT_SUB_IMM) && usable (area, ins->dreg) &&
		        usable (area, ins->sreg1)) {
			int d = ins->opcode == OP_INT_ADD_IMM ? ins->inst_imm : -ins->inst_imm;
			if (ins->inst_imm != INT_MIN && d != 0 && step_bounded_with_copies (area, ins->sreg1, d))
				area->bounded_step [ins->dreg] = 1;
		} else if ((ins->opcode == OP_BOUNDS_CHECK && usable (area, ins->sreg1) && usable (area, ins->sreg2)) ||
		        (split_check (area, ins) && usable (area, ins->sreg2))) {
			/* a check whose length read left for the loop's preheader compares that length
			 * and faults on its own instruction: both go when the index is proven */
			gboolean split = ins->opcode != OP_BOUNDS_CHECK;
			int array = split ? area->length_base [ins->sreg1] : ins->sreg1, index = ins->sreg2;
			if (area->removing) {
				reset_contexts (area);
				evaluate (area, index, array, NULL);
				evaluate (area, array, array, NULL);
				OrvaAbcRanges *ir = &area->ctx [index].ranges, *ar = &area->ctx [array].ranges;
				if (ir->zero.lower >= 0 && (ir->var.upper < 0 || ir->zero.upper < ar->zero.lower)) {
					if (cfg->verbose_level > 1)
						printf ("ARRAY-ACCESS: removed bounds check on array %d with index %d\n", array, index);
					if (split) {
						ins = ins->next;
						orva_nullify_ins (ins->prev);
					}
					orva_nullify_ins (ins);
					continue;
				}
				gboolean quiet_before = TRUE, seq_point_before = FALSE;
				for (OrvaInst *p = bb->code; p != ins && quiet_before; p = p->next) {
					if (p->opcode == OP_SEQ_POINT)
						seq_point_before = TRUE;
					else
						quiet_before = orva_op_side_effect_free (p->opcode);
				}
				if (index == test_index && quiet_before && (ir->var.upper < 0 || ir->zero.upper < ar->zero.lower)) {
					/* a stop at a sequence point before the check must still come before
					 * its fault: the check stays in the body as its sign test */
					OrvaBasicBlock *header = bb->in_bb [0];
					area->joined->push_back ({ header, bb, header->last_ins->inst_false_bb, ins, index, seq_point_before != 0 });
					test_index = -1;
				}
			}
			for (int k = 0; k < 2; k++) {
				ExtraRelation *x = (ExtraRelation *) orva_mempool_alloc0 (cfg->mempool, sizeof (ExtraRelation));
				x->vreg = index;
				if (k == 0) {
					x->rel.relation = ORVA_ABC_REL_LT;
					x->rel.related.kind = ORVA_ABC_VAL_VARIABLE;
					x->rel.related.variable = array;
				} else {
					x->rel.relation = ORVA_ABC_REL_GE;
					x->rel.related.kind = ORVA_ABC_VAL_CONSTANT;
					x->rel.related.constant = 0;
				}
				add_extra (area, x);
				checks.push_back (x);
			}
		} else if (ins->opcode == OP_CHECKTHIS && area->removing && usable (area, ins->sreg1)) {
			reset_contexts (area);
			evaluate (area, ins->sreg1, ins->sreg1, NULL);
			if (area->ctx [ins->sreg1].ranges.zero.lower > 0) {
				if (cfg->verbose_level > 1)
					printf ("ARRAY-ACCESS: removed check_this instruction.\n");
				orva_nullify_ins (ins);
			}
		} else if (ins->opcode == OP_NOT_NULL && usable (area, ins->sreg1)) {
			ExtraRelation *x = (ExtraRelation *) orva_mempool_alloc0 (cfg->mempool, sizeof (ExtraRelation));
			x->vreg = ins->sreg1;
			x->rel.relation = ORVA_ABC_REL_GT;
			x->rel.related.kind = ORVA_ABC_VAL_CONSTANT;
			x->rel.related.constant = 0;
			add_extra (area, x);
			checks.push_back (x);
		}
	}

	for (OrvaegSList *l = bb->dominated; l; l = l->next)
		process_block (area, (OrvaBasicBlock *) l->data);

	for (size_t i = checks.size (); i > 0; i--)
		remove_extra (checks [i - 1]);
	if (rel2)
		remove_extra (rel2);
	if (rel1)
		remove_extra (rel1);
}

/* ------------------------------------------------------------------------------------------
 * Setup.
 * ---------------------------------------------------------------------------------------- */

/* Each check goes: the loop test compares unsigned, and its exit edge passes through a new
 * block that raises the check's exception for a negative index. The new block takes the
 * header's place among the exit's predecessors, so the exit's phis stay as they are. A check
 * reduced to its sign gets the block too, empty: the exit's phi copies go there rather than
 * into the loop test's block, which runs on every iteration. */
static void
join_checks_to_loop_tests (OrvaCompile *cfg, std::vector<LoopTestCheck> &joined)
{
	int top = 0;
	for (OrvaBasicBlock *b = cfg->bb_entry; b; b = b->next_bb)
		top = MAX (top, b->block_num);
	OrvaBasicBlock **blocks = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool,
	        sizeof (OrvaBasicBlock *) * (cfg->num_bblocks + joined.size () + 1));
	memcpy (blocks, cfg->bblocks, sizeof (OrvaBasicBlock *) * cfg->num_bblocks);
	cfg->bblocks = blocks;

	for (LoopTestCheck &j : joined) {
		OrvaBasicBlock *h = j.header, *x = j.exit;
		OrvaInst *br = h->last_ins;
		const guint8 *cil = j.check->cil_code;
		OrvaBasicBlock *s = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
		s->block_num = ++top;
		s->dfn = cfg->num_bblocks;
		cfg->bblocks [cfg->num_bblocks++] = s;
		s->region = h->region;
		s->real_offset = x->real_offset;
		s->cil_code = cil;
		s->idom = h;
		s->flags = h->flags & BB_REACHABLE;
		s->nesting = x->nesting;

		if (!j.sign_only) {
			OrvaInst *cmp = inst_new (cfg, OP_ICOMPARE_IMM);
			cmp->dreg = -1;
			cmp->sreg1 = j.index;
			cmp->sreg2 = cmp->sreg3 = -1;
			cmp->inst_imm = 0;
			cmp->cil_code = cil;
			inst_append (s, cmp);
			OrvaInst *exc = inst_new (cfg, OP_COND_EXC_LT);
			exc->dreg = exc->sreg1 = exc->sreg2 = exc->sreg3 = -1;
			exc->inst_p1 = (gpointer) "IndexOutOfRangeException";
			exc->cil_code = cil;
			inst_append (s, exc);
		}
		OrvaInst *jump = inst_new (cfg, OP_BR);
		jump->inst_target_bb = x;
		jump->cil_code = cil;
		inst_append (s, jump);

		s->in_count = s->out_count = 1;
		s->in_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock *));
		s->out_bb = (OrvaBasicBlock **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock *));
		s->in_bb [0] = h;
		s->out_bb [0] = x;
		for (int i = 0; i < h->out_count; i++)
			if (h->out_bb [i] == x)
				h->out_bb [i] = s;
		for (int i = 0; i < x->in_count; i++)
			if (x->in_bb [i] == h) {
				x->in_bb [i] = s;
				break;
			}
		br->inst_false_bb = s;
		s->next_bb = h->next_bb;
		h->next_bb = s;
		if (j.sign_only) {
			to_sign_check (cfg, j.body, j.check, j.index);
			continue;
		}
		br->opcode = br->opcode == OP_INT_BLE ? OP_INT_BLE_UN : OP_INT_BLT_UN;

		if (j.check->opcode != OP_BOUNDS_CHECK)
			orva_nullify_ins (j.check->next);
		orva_nullify_ins (j.check);
		if (cfg->verbose_level > 1)
			printf ("ARRAY-ACCESS: bounds check with index %d of BB%d joined to the loop test of BB%d\n", j.index,
			        j.body->block_num, h->block_num);
	}
}

static int
narrowing_kind (int opcode)
{
	switch (opcode) {
	case OP_INT_CONV_TO_I1:
	case OP_LOADI1_MEMBASE:
		return 1;
	case OP_INT_CONV_TO_U1:
	case OP_LOADU1_MEMBASE:
	case OP_LOADU1_MEM:
		return 17;
	case OP_INT_CONV_TO_I2:
	case OP_LOADI2_MEMBASE:
		return 2;
	case OP_INT_CONV_TO_U2:
	case OP_LOADU2_MEMBASE:
	case OP_LOADU2_MEM:
		return 18;
	default:
		return 0;
	}
}

static void
add_def_bound (AbcArea *area, int vreg, int rel, int k)
{
	OrvaAbcRelation *r = (OrvaAbcRelation *) orva_mempool_alloc0 (area->cfg->mempool, sizeof (OrvaAbcRelation));
	r->relation = rel;
	r->related.kind = ORVA_ABC_VAL_CONSTANT;
	r->related.constant = k;
	r->def = TRUE;
	r->next = area->rels [vreg].next;
	area->rels [vreg].next = r;
}

void
orva_perform_abc_removal (OrvaCompile *cfg)
{
	if (cfg->verbose_level > 2) {
		char *name = orva_method_full_name (cfg->method, TRUE);
		printf ("\nRemoving array bound checks in %s\n", name);
		orvaeg_g_free (name);
	}
	AbcArea area = {};
	area.cfg = cfg;
	int n = area.n = cfg->next_vreg;
	area.rels = (OrvaAbcRelation *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaAbcRelation) * 2 * (n + 1));
	area.ctx = (OrvaAbcContext *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaAbcContext) * (n + 1));
	area.usable = (guint8 *) orva_mempool_alloc0 (cfg->mempool, n + 1);
	area.is_length = (guint8 *) orva_mempool_alloc0 (cfg->mempool, n + 1);
	area.bounded_step = (guint8 *) orva_mempool_alloc0 (cfg->mempool, n + 1);
	area.is_array = (guint8 *) orva_mempool_alloc0 (cfg->mempool, n + 1);
	area.length_base = (int *) orva_mempool_alloc0 (cfg->mempool, sizeof (int) * (n + 1));
	std::vector<int> defs (n + 1, 0);
	std::vector<OrvaInst *> def_of (n + 1, NULL);
	for (int i = 0; i < n; i++) {
		area.rels [i].relation = ORVA_ABC_REL_EQ;
		area.rels [i].related.kind = ORVA_ABC_VAL_ANY;
		area.rels [i].def = TRUE;
	}

	/* A relation is only trusted for a vreg written by exactly one instruction (an argument
	 * by none) that no store through an address can change. */
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_NOP || orva_ssa_is_store (ins->opcode))
				continue;
			if (INS_INFO (ins->opcode) [ORVA_INST_DEST] != ' ' && ins->dreg >= 0 && ins->dreg < n) {
				defs [ins->dreg]++;
				def_of [ins->dreg] = ins;
			}
		}
	for (int i = ORVA_MAX_IREGS; i < n; i++) {
		if (defs [i] > 1)
			continue;
		OrvaInst *var = orva_ssa_any_var (cfg, i);
		if (var && !orva_ssa_var (cfg, i))
			continue;
		if (!var && defs [i] == 0)
			continue;
		area.usable [i] = 1;
	}

	/* A length read the loop pass moved out of a loop for the index checks it left there: an
	 * int read at an array's or a string's length offset of an object, compared with an index
	 * and followed by the index fault. The object then stands for that length, as for ldlen. */
	for (int i = 0; i <= n; i++)
		area.length_base [i] = -1;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode != OP_ICOMPARE || !ins->next || ins->next->opcode != OP_COND_EXC_LE_UN || !usable (&area, ins->sreg1))
				continue;
			OrvaInst *len = def_of [ins->sreg1];
			if (!len || len->opcode != OP_LOADI4_MEMBASE || !usable (&area, len->sreg1) ||
			        (len->inst_offset != (int) offsetof (OrvaArray, max_length) && len->inst_offset != (int) offsetof (OrvaString, length)))
				continue;
			int base = len->sreg1;
			OrvaInst *var = orva_ssa_any_var (cfg, base);
			gboolean object = (base < cfg->ref_vregs_len && cfg->ref_vregs [base]) || (var && var->type == STACK_OBJ) ||
			        (def_of [base] && def_of [base]->type == STACK_OBJ);
			if (object)
				area.length_base [ins->sreg1] = base;
		}

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode == OP_LOADI4_MEMBASE && usable (&area, ins->dreg) && area.length_base [ins->dreg] >= 0) {
				area.is_length [ins->dreg] = 1;
				area.is_length [ins->sreg1] = area.is_array [ins->sreg1] = 1;
			}
			if ((ins->opcode == OP_LDLEN || ins->opcode == OP_BOUNDS_CHECK) && usable (&area, ins->sreg1))
				area.is_length [ins->sreg1] = area.is_array [ins->sreg1] = 1;
			if (ins->opcode == OP_LDLEN && usable (&area, ins->dreg))
				area.is_length [ins->dreg] = 1;
		}
	}
	/* The copies and phis an array flows through stand for its length too. */
	for (gboolean changed = TRUE; changed;) {
		changed = FALSE;
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
				if (!usable (&area, ins->dreg) || !area.is_array [ins->dreg])
					continue;
				if ((ins->opcode == OP_MOVE || ins->opcode == OP_SEXT_I4) && usable (&area, ins->sreg1) &&
				        !area.is_array [ins->sreg1])
					area.is_array [ins->sreg1] = changed = TRUE;
				if (ins->opcode == OP_PHI)
					for (int j = 1; j <= ins->inst_phi_args [0]; j++) {
						int a = ins->inst_phi_args [j];
						if (usable (&area, a) && !area.is_array [a])
							area.is_array [a] = changed = TRUE;
					}
			}
	}

	/* the first vreg of each sum or difference of two vregs: a later one of the same operands
	 * is the same value, so a check on one proves the same index for the other */
	std::map<std::tuple<int, int, int>, int> same_value;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (INS_INFO (ins->opcode) [ORVA_INST_DEST] != 'i' || orva_ssa_is_store (ins->opcode))
				continue;
			int d = ins->dreg;
			if (!usable (&area, d))
				continue;
			if ((ins->opcode == OP_INT_ADD || ins->opcode == OP_INT_SUB) && usable (&area, ins->sreg1) && usable (&area, ins->sreg2)) {
				auto key = std::make_tuple ((int) ins->opcode, ins->sreg1, ins->sreg2);
				auto first = same_value.find (key);
				if (first == same_value.end ()) {
					same_value [key] = d;
				} else {
					area.rels [d].related.kind = ORVA_ABC_VAL_VARIABLE;
					area.rels [d].related.variable = first->second;
				}
				continue;
			}
			/* Small integer kinds come from the instruction that narrows the value, not
			 * from a variable's declared type: a store into a small local or argument
			 * keeps the whole 32-bit value here, so the type alone proves nothing. */
			int kind = narrowing_kind (ins->opcode);
			OrvaAbcRelation *r = &area.rels [d];
			gboolean lower_zero = FALSE;
			switch (ins->opcode) {
			case OP_ICONST:
				/* a constant array or string is its address, which says nothing of its length */
				if (area.is_array [d])
					break;
				r->related.kind = ORVA_ABC_VAL_CONSTANT;
				r->related.constant = ins->inst_c0;
				break;
			case OP_MOVE:
			case OP_SEXT_I4:
				if (usable (&area, ins->sreg1)) {
					r->related.kind = ORVA_ABC_VAL_VARIABLE;
					r->related.variable = ins->sreg1;
				}
				break;
			case OP_PHI: {
				gboolean ok = TRUE;
				for (int j = 1; j <= ins->inst_phi_args [0]; j++)
					if (!usable (&area, ins->inst_phi_args [j]))
						ok = FALSE;
				if (ok) {
					r->related.kind = ORVA_ABC_VAL_PHI;
					r->related.n_phi = ins->inst_phi_args [0];
					r->related.phi = ins->inst_phi_args + 1;
				}
				break;
			}
			case OP_INT_ADD_IMM:
			case OP_INT_SUB_IMM:
				if (usable (&area, ins->sreg1) && ins->inst_imm != INT_MIN) {
					r->related.kind = ORVA_ABC_VAL_VARIABLE;
					r->related.variable = ins->sreg1;
					r->related.delta = ins->opcode == OP_INT_ADD_IMM ? ins->inst_imm : -ins->inst_imm;
				}
				break;
			case OP_INT_REM_UN: {
				/* unsigned remainder: below the divisor and not negative only when the
				 * divisor is an array length or a positive constant */
				OrvaInst *div = NULL;
				for (OrvaBasicBlock *b2 = cfg->bb_entry; b2 && !div; b2 = b2->next_bb)
					for (OrvaInst *i2 = b2->code; i2; i2 = i2->next)
						if (i2->dreg == ins->sreg2 && i2->opcode != OP_NOP && !orva_ssa_is_store (i2->opcode) &&
						        INS_INFO (i2->opcode) [ORVA_INST_DEST] != ' ') {
							div = i2;
							break;
						}
				gboolean ok = usable (&area, ins->sreg2) && div &&
				        ((div->opcode == OP_LDLEN) || (div->opcode == OP_ICONST && div->inst_c0 >= 1));
				if (ok) {
					r->relation = ORVA_ABC_REL_LT;
					r->related.kind = ORVA_ABC_VAL_VARIABLE;
					r->related.variable = ins->sreg2;
					lower_zero = TRUE;
				}
				break;
			}
			case OP_LOADI4_MEMBASE:
				if (area.length_base [d] < 0)
					break;
				[[fallthrough]]; /* a length read, as ldlen */
			case OP_LDLEN:
				if (usable (&area, ins->sreg1)) {
					r->related.kind = ORVA_ABC_VAL_VARIABLE;
					r->related.variable = ins->sreg1;
				}
				lower_zero = TRUE;
				break;
			case OP_NEWARR:
				if (usable (&area, ins->sreg1)) {
					r->related.kind = ORVA_ABC_VAL_VARIABLE;
					r->related.variable = ins->sreg1;
				}
				break;
			case OP_LDADDR:
				r->relation = ORVA_ABC_REL_GT;
				r->related.kind = ORVA_ABC_VAL_CONSTANT;
				r->related.constant = 0;
				break;
			default:
				break;
			}
			int size = kind & 15;
			if (size == 1) {
				add_def_bound (&area, d, ORVA_ABC_REL_LE, kind & 16 ? 255 : 127);
				add_def_bound (&area, d, ORVA_ABC_REL_GE, kind & 16 ? 0 : -128);
			} else if (size == 2) {
				add_def_bound (&area, d, ORVA_ABC_REL_LE, kind & 16 ? 65535 : 32767);
				add_def_bound (&area, d, ORVA_ABC_REL_GE, kind & 16 ? 0 : -32768);
			}
			if (lower_zero)
				add_def_bound (&area, d, ORVA_ABC_REL_GE, 0);
		}
	}

	/* symmetric relations of the definitions by a vreg plus a delta */
	for (int i = ORVA_MAX_IREGS; i < n; i++) {
		OrvaAbcRelation *r = &area.rels [i];
		if (r->related.kind != ORVA_ABC_VAL_VARIABLE || r->related.delta == INT_MIN)
			continue;
		int v = r->related.variable;
		OrvaAbcRelation *s = &area.rels [n + i];
		s->relation = mirror (r->relation);
		s->related.kind = ORVA_ABC_VAL_VARIABLE;
		s->related.variable = i;
		s->related.delta = -r->related.delta;
		s->def = TRUE;
		s->next = area.rels [v].next;
		area.rels [v].next = s;
	}

	if (cfg->verbose_level > 2)
		for (int i = ORVA_MAX_IREGS; i < n; i++)
			if (area.usable [i]) {
				printf ("Summarized variable %d: ", i);
				print_summarized_value_relation (&area.rels [i]);
				printf ("\n");
			}

	orvaeg_assert (cfg->num_bblocks > 0);
	/* first walk: which steps are bounded where they happen; second: decide the checks */
	std::vector<LoopTestCheck> joined;
	area.joined = &joined;
	process_block (&area, cfg->bblocks [0]);
	area.removing = TRUE;
	process_block (&area, cfg->bblocks [0]);
	if (!joined.empty ())
		join_checks_to_loop_tests (cfg, joined);
}
