/*
 * strength-reduction.cpp: a product of a loop counter with something the loop never changes,
 * such as the k * n of a row walk, becomes a variable set once in the preheader and stepped by
 * delta * n beside every step of the counter, so the loop adds where it multiplied.
 *
 * A counter is a 32-bit integer variable (not a half of a long, address never taken) whose every
 * definition in the loop is counter = counter + constant. Its products are
 *   counter * invariant, counter * constant, counter << constant,
 * optionally with invariant terms added or subtracted through plain vregs used once. The new
 * variable t is set to the expression from the counter's value at the end of the preheader and
 * every step of the counter is followed by the matching step of t, so t equals the expression
 * (modulo 2^32, as the 32-bit arithmetic it replaces) at every point of the loop, whatever path an
 * iteration takes, wherever it leaves and however often the counter steps. The instruction that
 * computed the expression becomes a copy of t, or its uses read t directly when the counter does
 * not step between the definition and the last use.
 *
 * Like the motion pass it runs before SSA form, on the loops with a preheader, and leaves loops
 * with a block in an exception region alone. Bounds checks and the element addresses stay as they
 * are: the checks need the index anyway, and the address folds into the access.
 */
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/passes/dominance.h"
#include "mini/passes/loop-support.h"
#include "mini/passes/strength-reduction.h"

namespace {

bool
defines (OrvaInst *ins)
{
	return INS_INFO (ins->opcode) [0] != ' ' && !orva_loop_op_is_store (ins->opcode) && ins->dreg >= 0;
}

/* counter = counter + delta */
bool
step_delta (OrvaInst *ins, gint32 *delta)
{
	if (ins->dreg != ins->sreg1)
		return false;
	switch (ins->opcode) {
	case OP_INT_ADD_IMM:
	case OP_ADD_IMM:
		*delta = ins->inst_imm;
		return true;
	case OP_INT_SUB_IMM:
	case OP_SUB_IMM:
		*delta = (gint32) (0u - (guint32) ins->inst_imm);
		return true;
	default:
		return false;
	}
}

/* A value the loop never changes: a constant or a variable it never assigns. */
struct Operand {
	bool is_const = false;
	int vreg = -1;
	gint32 value = 0;
};

struct Term {
	Operand op;
	bool negate;
};

/* counter * factor + terms, modulo 2^32 */
struct Linear {
	int counter = -1;
	Operand factor;
	std::vector<Term> terms;
	std::vector<OrvaInst *> chain; /* the instructions computing it; the last defines it */
	int def_pos = 0;
	bool open = true; /* the counter has not stepped since: a term may still join */
	bool consumed = false; /* a later instruction of the chain took it over */
};

struct Step {
	OrvaBasicBlock *bb;
	OrvaInst *ins;
	gint32 delta;
};

class Reducer {
public:
	explicit Reducer (OrvaCompile *cfg)
	    : cfg (cfg) {}
	void run ();

private:
	OrvaCompile *cfg;
	/* the current loop */
	OrvaBasicBlock *pre = NULL;
	std::unordered_map<int, int> assigned; /* definitions in the loop, by vreg */
	std::map<int, std::vector<Step>> counters;
	std::map<std::string, int> reduced; /* the variable of each expression */
	std::map<std::pair<int, gint32>, int> step_vars; /* factor * delta, by factor and delta */

	OrvaInst *var_of (int vreg) const
	{
		if (vreg < 0 || vreg >= cfg->vreg_to_inst_len)
			return NULL;
		return cfg->vreg_to_inst [vreg];
	}
	bool numbered (OrvaBasicBlock *bb) const { return orva_loop_block_numbered (cfg, bb); }
	bool pointer_vreg (int vreg) const
	{
		return (vreg < cfg->ref_vregs_len && cfg->ref_vregs [vreg]) || (vreg < cfg->mp_vregs_len && cfg->mp_vregs [vreg]);
	}
	bool int_var (int vreg) const;
	bool invariant_var (int vreg) const;
	void reduce_loop (OrvaBasicBlock *header);
	void reduce_block (OrvaBasicBlock *bb);
	int variable_for (const Linear &lin);
	OrvaInst *make (int op, int dreg, int sreg1, int sreg2, gint32 imm);
	std::string key_of (const Linear &lin) const;
};

/* A 32-bit integer variable of its own (not a half of a long) that nothing reaches by address. */
bool
Reducer::int_var (int vreg) const
{
	OrvaInst *var = var_of (vreg);
	if (!var || var->dreg != vreg || var->inst_c0 < 0 || var->inst_c0 >= cfg->num_varinfo ||
	        cfg->varinfo [var->inst_c0] != var || !(var->type == STACK_I4 || var->type == STACK_PTR) || pointer_vreg (vreg))
		return false;
	if (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))
		return false;
	if (!var->inst_vtype)
		return true;
	switch (var->inst_vtype->type) {
	case ORVA_TYPE_I4:
	case ORVA_TYPE_U4:
	case ORVA_TYPE_I:
	case ORVA_TYPE_U:
		return !var->inst_vtype->byref;
	default:
		return false;
	}
}

/* A variable holding an integer the loop never assigns. */
bool
Reducer::invariant_var (int vreg) const
{
	OrvaInst *var = var_of (vreg);
	if (!var || !(var->type == STACK_I4 || var->type == STACK_PTR) || pointer_vreg (vreg) || (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)))
		return false;
	return !assigned.count (vreg);
}

OrvaInst *
Reducer::make (int op, int dreg, int sreg1, int sreg2, gint32 imm)
{
	OrvaInst *ins = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst));
	ins->opcode = op;
	ins->type = STACK_I4;
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	ins->sreg2 = sreg2;
	ins->sreg3 = -1;
	ins->inst_imm = imm;
	return ins;
}

std::string
Reducer::key_of (const Linear &lin) const
{
	char buf [64];
	snprintf (buf, sizeof (buf), "%d*%c%d", lin.counter, lin.factor.is_const ? '#' : 'R',
	        lin.factor.is_const ? lin.factor.value : lin.factor.vreg);
	std::string key = buf;
	for (const Term &t : lin.terms) {
		snprintf (buf, sizeof (buf), "%c%c%d", t.negate ? '-' : '+', t.op.is_const ? '#' : 'R',
		        t.op.is_const ? t.op.value : t.op.vreg);
		key += buf;
	}
	return key;
}

/* The variable that holds the expression all through the loop: set in the preheader, stepped
 * after every step of the counter. */
int
Reducer::variable_for (const Linear &lin)
{
	std::string key = key_of (lin);
	auto known = reduced.find (key);
	if (known != reduced.end ())
		return known->second;
	int t = orva_compile_create_var (cfg, &orva_defaults.int32_class->byval_arg, OP_LOCAL)->dreg;
	reduced [key] = t;

	/* the counter's value entering the loop, when the preheader sets it to a constant */
	OrvaInst *last_def = NULL;
	for (OrvaInst *ins = pre->code; ins; ins = ins->next)
		if (defines (ins) && ins->dreg == lin.counter)
			last_def = ins;
	bool start_known = last_def && last_def->opcode == OP_ICONST;
	guint32 start = start_known ? (guint32) last_def->inst_c0 : 0;

	bool folded = false; /* t is a constant so far, in value */
	guint32 value = 0;
	if (lin.factor.is_const && start_known) {
		folded = true;
		value = start * (guint32) lin.factor.value;
	} else if (lin.factor.is_const) {
		orva_loop_append_to_preheader (pre, make (OP_INT_MUL_IMM, t, lin.counter, -1, lin.factor.value));
	} else if (start_known && start == 0) {
		folded = true;
	} else if (start_known) {
		orva_loop_append_to_preheader (pre, make (OP_INT_MUL_IMM, t, lin.factor.vreg, -1, (gint32) start));
	} else {
		orva_loop_append_to_preheader (pre, make (OP_INT_MUL, t, lin.counter, lin.factor.vreg, 0));
	}
	for (const Term &term : lin.terms) {
		if (term.op.is_const) {
			guint32 c = term.negate ? 0u - (guint32) term.op.value : (guint32) term.op.value;
			if (folded)
				value += c;
			else
				orva_loop_append_to_preheader (pre, make (OP_INT_ADD_IMM, t, t, -1, (gint32) c));
			continue;
		}
		if (folded) {
			OrvaInst *c = make (OP_ICONST, t, -1, -1, 0);
			c->inst_c0 = (gint32) value;
			orva_loop_append_to_preheader (pre, c);
			folded = false;
		}
		orva_loop_append_to_preheader (pre, make (term.negate ? OP_INT_SUB : OP_INT_ADD, t, t, term.op.vreg, 0));
	}
	if (folded) {
		OrvaInst *c = make (OP_ICONST, t, -1, -1, 0);
		c->inst_c0 = (gint32) value;
		orva_loop_append_to_preheader (pre, c);
	}

	for (const Step &s : counters [lin.counter]) {
		OrvaInst *bump;
		if (lin.factor.is_const) {
			bump = make (OP_INT_ADD_IMM, t, t, -1, (gint32) ((guint32) s.delta * (guint32) lin.factor.value));
		} else if (s.delta == 1 || s.delta == -1) {
			bump = make (s.delta == 1 ? OP_INT_ADD : OP_INT_SUB, t, t, lin.factor.vreg, 0);
		} else {
			auto sv = step_vars.find ({ lin.factor.vreg, s.delta });
			int step;
			if (sv != step_vars.end ()) {
				step = sv->second;
			} else {
				step = orva_compile_create_var (cfg, &orva_defaults.int32_class->byval_arg, OP_LOCAL)->dreg;
				orva_loop_append_to_preheader (pre, make (OP_INT_MUL_IMM, step, lin.factor.vreg, -1, s.delta));
				step_vars [{ lin.factor.vreg, s.delta }] = step;
			}
			bump = make (OP_INT_ADD, t, t, step, 0);
		}
		bump->cil_code = s.ins->cil_code;
		orva_bblock_insert_after_ins (s.bb, s.ins, bump);
	}
	return t;
}

void
Reducer::reduce_block (OrvaBasicBlock *bb)
{
	/* Positions, and where each plain vreg is defined and used. */
	std::unordered_map<OrvaInst *, int> pos;
	std::unordered_map<int, int> local_defs, uses, first_use, last_use;
	int n = 0;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next, n++) {
		pos [ins] = n;
		const char *spec = INS_INFO (ins->opcode);
		const int sregs [] = { ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int k = 0; k < 3; k++) {
			int s = sregs [k];
			if (spec [k + 1] == ' ' || s < 0 || var_of (s))
				continue;
			if (!uses [s]++)
				first_use [s] = n;
			last_use [s] = n;
		}
		if (defines (ins) && !var_of (ins->dreg))
			local_defs [ins->dreg]++;
	}

	std::unordered_map<int, gint32> consts;
	std::vector<Linear> found;
	std::unordered_map<int, size_t> by_vreg;
	auto operand = [&] (int vreg, Operand *op) {
		if (var_of (vreg)) {
			op->vreg = vreg;
			return invariant_var (vreg);
		}
		auto c = consts.find (vreg);
		if (c == consts.end ())
			return false;
		op->is_const = true;
		op->value = c->second;
		return true;
	};
	/* an open expression in a plain vreg read only here */
	auto extendable = [&] (int vreg) -> Linear * {
		auto it = by_vreg.find (vreg);
		if (it == by_vreg.end () || var_of (vreg) || uses [vreg] != 1)
			return NULL;
		Linear *lin = &found [it->second];
		return lin->open && !lin->consumed ? lin : NULL;
	};

	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		int op = ins->opcode;
		gint32 delta;
		if (step_delta (ins, &delta) && counters.count (ins->dreg)) {
			for (Linear &lin : found)
				if (lin.counter == ins->dreg)
					lin.open = false;
			continue;
		}
		if (!defines (ins))
			continue;
		int d = ins->dreg;
		bool plain = !var_of (d);
		if (plain && op == OP_ICONST && local_defs [d] == 1)
			consts [d] = ins->inst_c0;
		if (plain ? local_defs [d] != 1 || pointer_vreg (d) || ins->type == STACK_MP || ins->type == STACK_OBJ : !int_var (d))
			continue;

		Linear lin;
		bool ok = false;
		Linear *from = NULL;
		switch (op) {
		case OP_INT_MUL:
			if (counters.count (ins->sreg1) && operand (ins->sreg2, &lin.factor)) {
				lin.counter = ins->sreg1;
				ok = true;
			} else if (counters.count (ins->sreg2) && operand (ins->sreg1, &lin.factor)) {
				lin.counter = ins->sreg2;
				ok = true;
			}
			break;
		case OP_INT_MUL_IMM:
		case OP_MUL_IMM:
		case OP_INT_SHL_IMM:
		case OP_SHL_IMM:
			if (counters.count (ins->sreg1)) {
				lin.counter = ins->sreg1;
				lin.factor.is_const = true;
				bool shift = op == OP_INT_SHL_IMM || op == OP_SHL_IMM;
				lin.factor.value = shift ? (gint32) (1u << (ins->inst_imm & 31)) : ins->inst_imm;
				ok = true;
			}
			break;
		case OP_INT_ADD:
		case OP_INT_SUB: {
			Operand other;
			if ((from = extendable (ins->sreg1)) && operand (ins->sreg2, &other)) {
				lin = *from;
				lin.terms.push_back ({ other, op == OP_INT_SUB });
				ok = true;
			} else if (op == OP_INT_ADD && (from = extendable (ins->sreg2)) && operand (ins->sreg1, &other)) {
				lin = *from;
				lin.terms.push_back ({ other, false });
				ok = true;
			}
			break;
		}
		case OP_INT_ADD_IMM:
		case OP_ADD_IMM:
		case OP_INT_SUB_IMM:
		case OP_SUB_IMM:
			if ((from = extendable (ins->sreg1))) {
				Operand c;
				c.is_const = true;
				c.value = ins->inst_imm;
				lin = *from;
				lin.terms.push_back ({ c, op == OP_INT_SUB_IMM || op == OP_SUB_IMM });
				ok = true;
			}
			break;
		default:
			break;
		}
		if (!ok)
			continue;
		if (from)
			from->consumed = true;
		lin.chain.push_back (ins);
		lin.def_pos = pos [ins];
		lin.open = plain;
		lin.consumed = false;
		by_vreg [d] = found.size ();
		found.push_back (lin);
	}

	int count = 0;
	for (const Linear &lin : found) {
		if (lin.consumed)
			continue;
		OrvaInst *root = lin.chain.back ();
		int d = root->dreg;
		/* the uses may read t itself when the counter does not step in between */
		bool direct = !var_of (d) && first_use.count (d) && first_use [d] > lin.def_pos;
		if (direct) {
			for (const Step &s : counters [lin.counter])
				if (s.bb == bb && pos [s.ins] > lin.def_pos && pos [s.ins] < last_use [d])
					direct = false;
		}
		int t = variable_for (lin);
		for (size_t i = 0; i + 1 < lin.chain.size (); i++)
			orva_delete_ins (bb, lin.chain [i]);
		if (direct) {
			for (OrvaInst *ins = root->next; ins; ins = ins->next) {
				const char *spec = INS_INFO (ins->opcode);
				int *sregs [] = { &ins->sreg1, &ins->sreg2, &ins->sreg3 };
				for (int k = 0; k < 3; k++)
					if (spec [k + 1] != ' ' && *sregs [k] == d)
						*sregs [k] = t;
			}
			orva_delete_ins (bb, root);
		} else {
			root->opcode = OP_MOVE;
			root->sreg1 = t;
			root->sreg2 = root->sreg3 = -1;
			root->inst_imm = 0;
		}
		count++;
	}
	if (count && cfg->verbose_level > 2)
		printf ("SR: %d products of BB%d reduced, preheader BB%d\n", count, bb->block_num, pre->block_num);
}

void
Reducer::reduce_loop (OrvaBasicBlock *header)
{
	std::vector<OrvaBasicBlock *> blocks;
	for (OrvaegList *l = header->loop_blocks; l; l = l->next) {
		OrvaBasicBlock *bb = (OrvaBasicBlock *) l->data;
		if (!numbered (bb) || bb->region != (guint32) ORVA_REGION_NONE)
			return;
		blocks.push_back (bb);
	}
	pre = orva_loop_preheader (cfg, header);
	if (!pre)
		return;
	std::sort (blocks.begin (), blocks.end (), [] (OrvaBasicBlock *a, OrvaBasicBlock *b) { return a->dfn < b->dfn; });

	assigned.clear ();
	counters.clear ();
	reduced.clear ();
	step_vars.clear ();
	std::map<int, std::vector<Step>> defs;
	for (OrvaBasicBlock *bb : blocks) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (!defines (ins))
				continue;
			assigned [ins->dreg]++;
			if (INS_INFO (ins->opcode) [0] == 'l') {
				assigned [ins->dreg + 1]++;
				assigned [ins->dreg + 2]++;
			}
			gint32 delta;
			defs [ins->dreg].push_back ({ bb, ins, step_delta (ins, &delta) ? delta : 0 });
		}
	}
	for (auto &d : defs) {
		if (!int_var (d.first) || assigned [d.first] != (int) d.second.size ())
			continue;
		bool steps = true;
		for (const Step &s : d.second) {
			gint32 delta;
			if (!step_delta (s.ins, &delta))
				steps = false;
		}
		if (steps)
			counters [d.first] = d.second;
	}
	if (counters.empty ())
		return;
	for (OrvaBasicBlock *bb : blocks)
		reduce_block (bb);
}

void
Reducer::run ()
{
	for (OrvaBasicBlock *h : orva_loop_headers_outer_first (cfg))
		reduce_loop (h);
}

} // namespace

extern "C" void
orva_reduce_loop_strength (OrvaCompile *cfg)
{
	if (!(cfg->comp_done & ORVA_COMP_LOOPS) || !(cfg->comp_done & ORVA_COMP_DOM))
		return;
	Reducer (cfg).run ();
}
