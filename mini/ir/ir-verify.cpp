/*
 * ir-verify.cpp: checks the block layout and edges, the branches, the operands of every
 * instruction against its operand spec, and the register kinds of every use against the
 * definition of its vreg.
 */
#include <stdarg.h>
#include <string.h>

#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-verify.h"
#include "metadata/types/class-internals.h"
#include "metadata/types/method-header.h"
#include "orvaeg/orvaeg-string.h"

namespace {

struct Verifier {
	OrvaCompile *cfg;
	char *message = nullptr;
	char *kinds = nullptr; /* vreg -> register kind of its definition, 0 none */
	int nkinds = 0;

	bool fail (OrvaBasicBlock *bb, int index, OrvaInst *ins, const char *fmt, ...) ORVAEG_PRINTF (5, 6);
};

bool
Verifier::fail (OrvaBasicBlock *bb, int index, OrvaInst *ins, const char *fmt, ...)
{
	va_list ap;
	va_start (ap, fmt);
	char buf [256];
	vsnprintf (buf, sizeof (buf), fmt, ap);
	va_end (ap);
	if (ins)
		message = orvaeg_g_strdup_printf ("BB%d: instruction %d (%s): %s", bb->block_num, index,
		        ins->opcode >= OP_LOAD && ins->opcode < OP_LAST ? orva_inst_name (ins->opcode) : "IL opcode", buf);
	else if (bb)
		message = orvaeg_g_strdup_printf ("BB%d: %s", bb->block_num, buf);
	else
		message = orvaeg_g_strdup_printf ("%s", buf);
	return false;
}

bool
is_cond_branch (int op)
{
	return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

/* Spilling fuses a compare of a variable in the frame into the x86 compare with a memory
 * operand (and the null test): they set the flags as the plain compare does. */
bool
is_compare (int op)
{
	return (op >= OP_COMPARE && op <= OP_LCOMPARE_IMM) || (op >= OP_X86_TEST_NULL && op <= OP_X86_COMPARE_REG_MEMBASE);
}

/* What the verifier asks of every opcode by its name, worked out once. */
struct OpcodeFacts {
	bool store [OP_LAST]; /* the destination column names a base register it reads */
	bool conversion [OP_LAST]; /* a conversion, whose destination column may be a placeholder */
	OpcodeFacts ()
	{
		for (int op = 0; op < OP_LAST; ++op) {
			const char *name = op >= OP_LOAD ? orva_inst_name (op) : "";
			store [op] = strstr (name, "store") != nullptr;
			conversion [op] = strstr (name, "conv_to_") != nullptr;
		}
	}
};

const OpcodeFacts &
facts ()
{
	static const OpcodeFacts f;
	return f;
}

bool
dreg_is_use (int op)
{
	return facts ().store [op];
}

bool
has_succ (OrvaBasicBlock *bb, OrvaBasicBlock *t)
{
	for (int i = 0; i < bb->out_count; ++i)
		if (bb->out_bb [i] == t)
			return true;
	return false;
}

char
move_kind (int op)
{
	switch (op) {
	case OP_LMOVE: return 'l';
	case OP_FMOVE: return 'f';
	case OP_VMOVE: return 'v';
	case OP_XMOVE: return 'x';
	default: return 'i';
	}
}

/* Every block an edge names is laid out (a successor outside the chain gets no code), and the
 * edges agree both ways and are listed once: each block's successors name it as a predecessor
 * and its predecessors name it as a successor. Linear in the blocks and edges: the blocks are
 * numbered by their place in the chain through their dfn field (restored before returning),
 * the blocks claimed as predecessors through successor lists are gathered per block, and marks
 * stamped with the block being checked replace searches of the lists. */
bool
check_edges (Verifier &v)
{
	int nblocks = 0, nedges = 0;
	for (OrvaBasicBlock *bb = v.cfg->bb_entry; bb; bb = bb->next_bb) {
		++nblocks;
		nedges += bb->out_count > 0 ? bb->out_count : 0;
	}
	/* One allocation: the blocks, their saved dfn, and five tables of ints. */
	gsize words = (gsize) nblocks * 6 + (gsize) nedges + 1;
	OrvaBasicBlock **blocks = (OrvaBasicBlock **) orvaeg_malloc0 (sizeof (gpointer) * (gsize) nblocks + sizeof (int) * words);
	int *saved_dfn = (int *) (blocks + nblocks);
	int *first = saved_dfn + nblocks; /* nblocks + 1: where each block's claims start */
	int *out_mark = first + nblocks + 1;
	int *in_mark = out_mark + nblocks;
	int *claim_mark = in_mark + nblocks;
	int *claimed = claim_mark + nblocks; /* nedges */
	int b = 0;
	for (OrvaBasicBlock *bb = v.cfg->bb_entry; bb; bb = bb->next_bb, ++b) {
		blocks [b] = bb;
		saved_dfn [b] = bb->dfn;
		bb->dfn = b;
	}
	auto index = [blocks, nblocks] (OrvaBasicBlock *x) {
		return x && x->dfn >= 0 && x->dfn < nblocks && blocks [x->dfn] == x ? x->dfn : -1;
	};
	bool ok = true;
	for (b = 0; b < nblocks && ok; ++b)
		for (int i = 0; i < blocks [b]->out_count && ok; ++i) {
			int s = index (blocks [b]->out_bb [i]);
			if (s < 0)
				ok = v.fail (blocks [b], 0, nullptr, "successor BB%d is not in the block chain",
				        blocks [b]->out_bb [i] ? blocks [b]->out_bb [i]->block_num : -1);
			else
				first [s + 1]++;
		}
	for (int i = 0; i < nblocks; ++i) {
		first [i + 1] += first [i];
		out_mark [i] = in_mark [i] = -1;
		claim_mark [i] = first [i]; /* the next free slot of its claims, while they are gathered */
	}
	/* Successors listed twice, and the claims gathered per successor. */
	for (b = 0; b < nblocks && ok; ++b) {
		OrvaBasicBlock *bb = blocks [b];
		for (int i = 0; i < bb->out_count && ok; ++i) {
			int s = index (bb->out_bb [i]);
			if (out_mark [s] == b) {
				ok = v.fail (bb, 0, nullptr, "successor BB%d listed twice", bb->out_bb [i]->block_num);
				break;
			}
			out_mark [s] = b;
			claimed [claim_mark [s]++] = b;
		}
	}
	for (int i = 0; i < nblocks; ++i)
		claim_mark [i] = -1;
	for (b = 0; b < nblocks && ok; ++b) {
		OrvaBasicBlock *bb = blocks [b];
		for (int i = 0; i < bb->in_count; ++i) {
			OrvaBasicBlock *p = bb->in_bb [i];
			int pi = index (p);
			if (pi < 0)
				continue;
			if (in_mark [pi] == b) {
				ok = v.fail (bb, 0, nullptr, "predecessor BB%d listed twice", p->block_num);
				break;
			}
			in_mark [pi] = b;
		}
		for (int k = first [b]; k < first [b + 1] && ok; ++k) {
			int c = claimed [k];
			claim_mark [c] = b;
			if (in_mark [c] != b)
				ok = v.fail (blocks [c], 0, nullptr, "successor BB%d does not list it as predecessor", bb->block_num);
		}
		for (int i = 0; i < bb->in_count && ok; ++i) {
			OrvaBasicBlock *p = bb->in_bb [i];
			int pi = index (p);
			/* A predecessor outside the chain has its own list searched. */
			if (pi < 0 ? !p || !has_succ (p, bb) : claim_mark [pi] != b)
				ok = v.fail (bb, 0, nullptr, "predecessor BB%d does not list it as successor", p ? p->block_num : -1);
		}
	}
	for (b = 0; b < nblocks; ++b)
		blocks [b]->dfn = saved_dfn [b];
	orvaeg_g_free (blocks);
	return ok;
}

bool
check_layout (Verifier &v)
{
	OrvaCompile *cfg = v.cfg;
	if (!cfg->bb_entry || !cfg->bb_exit)
		return v.fail (nullptr, 0, nullptr, "no entry or exit block");
	/* A loop in the chain is found by two walkers at different speeds: the block count cannot
	 * bound the chain, since numbering the blocks counts the reachable ones only and leaves the
	 * unreachable ones, emptied, in the chain. */
	for (OrvaBasicBlock *slow = cfg->bb_entry, *fast = cfg->bb_entry; fast && fast->next_bb;) {
		slow = slow->next_bb;
		fast = fast->next_bb->next_bb;
		if (slow == fast)
			return v.fail (slow, 0, nullptr, "the block chain loops");
	}
	bool exit_seen = false;
	OrvaBasicBlock *bb = cfg->bb_entry;
	for (; bb; bb = bb->next_bb) {
		/* Only cold blocks, which the branch optimiser moves out of line, follow the exit. */
		if (bb == cfg->bb_exit && bb->next_bb && !bb->next_bb->is_cold)
			return v.fail (bb, 0, nullptr, "the exit block is not last");
		exit_seen |= bb == cfg->bb_exit;
		if (exit_seen && bb != cfg->bb_exit && !bb->is_cold)
			return v.fail (bb, 0, nullptr, "a block that is not cold follows the exit block");
		if (!bb->next_bb && !exit_seen)
			return v.fail (bb, 0, nullptr, "the block chain ends before the exit block");
	}
	if (!check_edges (v))
		return false;
	for (bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		OrvaInst *prev = nullptr;
		int n = 0;
		for (OrvaInst *ins = bb->code; ins; prev = ins, ins = ins->next, ++n) {
			if (ins->prev != prev)
				return v.fail (bb, n, ins, "broken prev link");
			if (n > 10000000)
				return v.fail (bb, n, ins, "the instruction list loops");
		}
		if (bb->last_ins != prev)
			return v.fail (bb, 0, nullptr, "last_ins is not the last instruction");
		if (bb->in_scount < 0 || (bb->in_scount && !bb->in_stack) || bb->out_scount < 0 || (bb->out_scount && !bb->out_stack))
			return v.fail (bb, 0, nullptr, "stack count without its array");
		for (int i = 0; i < bb->in_scount; ++i)
			if (!bb->in_stack [i])
				return v.fail (bb, 0, nullptr, "entry stack slot %d empty", i);
		for (int i = 0; i < bb->out_scount; ++i)
			if (!bb->out_stack [i])
				return v.fail (bb, 0, nullptr, "exit stack slot %d empty", i);
		if (bb->region != (guint32) -1) {
			gint32 idx = ORVA_REGION_CLAUSE_INDEX (bb->region);
			guint32 nclauses = cfg->header ? cfg->header->num_clauses : 0;
			if (idx < 0 || (guint32) idx >= nclauses)
				return v.fail (bb, 0, nullptr, "region 0x%x names no clause", bb->region);
		}
	}
	return true;
}

void
note_def (Verifier &v, int vreg, char kind)
{
	if (vreg < 0 || vreg >= v.nkinds)
		return;
	v.kinds [vreg] = kind;
	if (kind == 'l') {
		if (vreg + 1 < v.nkinds && !v.kinds [vreg + 1])
			v.kinds [vreg + 1] = 'i';
		if (vreg + 2 < v.nkinds && !v.kinds [vreg + 2])
			v.kinds [vreg + 2] = 'i';
	}
}

/* Several conversions carry placeholder destinations in the opcode table until the
 * decompositions replace them (int_conv_to_i8 an integer, the checked ones from 64 bits a pair,
 * and so on), and so do the 64-bit compare-and-set opcodes, whose result is a 32-bit flag.
 * What they produce is what the front end typed their result as. */
static char
def_kind (const OrvaInst *ins, char letter)
{
	bool long_set = ins->opcode >= OP_LONG_CEQ && ins->opcode <= OP_LONG_CLT_UN;
	if (!long_set && !facts ().conversion [ins->opcode])
		return letter;
	switch (ins->type) {
	case STACK_I8: return 'l';
	case STACK_R8: return 'f';
	case STACK_I4:
	case STACK_PTR:
	case STACK_MP:
	case STACK_OBJ: return 'i';
	default: return letter;
	}
}

bool
check_instructions (Verifier &v)
{
	OrvaCompile *cfg = v.cfg;
	v.nkinds = cfg->next_vreg + 1;
	v.kinds = (char *) orvaeg_malloc0 ((gsize) v.nkinds);
	/* The call lowering works on machine registers (the stack pointer): they are integer
	 * registers that hold no evaluation-stack value. */
	for (int r = 0; r < ORVA_MAX_IREGS && r < v.nkinds; ++r)
		v.kinds [r] = 'i';
	/* Variables first: their kind is the kind of their type's move. Once a variable lives in a
	 * machine register its dreg names that register, and its vreg is known only by the
	 * vreg table. */
	for (int i = 0; i < cfg->num_varinfo; ++i) {
		OrvaInst *var = cfg->varinfo ? cfg->varinfo [i] : nullptr;
		if (var && var->inst_vtype && var->dreg >= 0)
			note_def (v, var->dreg, move_kind (orva_type_to_regmove (cfg, var->inst_vtype)));
	}
	for (int r = ORVA_MAX_IREGS; cfg->vreg_to_inst && r < cfg->vreg_to_inst_len && r < v.nkinds; ++r) {
		OrvaInst *var = cfg->vreg_to_inst [r];
		if (var && var->inst_vtype && !v.kinds [r])
			note_def (v, r, move_kind (orva_type_to_regmove (cfg, var->inst_vtype)));
	}
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		int n = 0;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next, ++n) {
			if (ins->opcode < OP_LOAD || ins->opcode >= OP_LAST)
				return v.fail (bb, n, ins, "IL opcode %d left in the IR", ins->opcode);
			const char *spec = INS_INFO (ins->opcode);
			if (spec [0] != ' ' && !dreg_is_use (ins->opcode) && ins->dreg >= 0 && ins->dreg < v.nkinds && !v.kinds [ins->dreg])
				note_def (v, ins->dreg, def_kind (ins, spec [0]));
		}
	}
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		int n = 0;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next, ++n) {
			int op = ins->opcode;
			const char *spec = INS_INFO (op);
			int regs [4] = { ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3 };
			if (op == OP_NOP) {
				if (ins->dreg != -1 || ins->sreg1 != -1 || ins->sreg2 != -1 || ins->sreg3 != -1)
					return v.fail (bb, n, ins, "nop with a register");
				continue;
			}
			int count = ORVA_INST_NUM_SRCS (op);
			for (int k = 0; k < 3; ++k) {
				bool want = k < count;
				if (want != (regs [k + 1] != -1))
					return v.fail (bb, n, ins, want ? "source %d missing" : "source %d not expected", k + 1);
			}
			for (int k = 0; k < 4; ++k) {
				bool use = k > 0 || dreg_is_use (op);
				if (!use || spec [k] == ' ' || regs [k] == -1)
					continue;
				int r = regs [k];
				/* The 64-bit decomposition leaves the shifts to the back end, which reads
				 * the pair through the halves: halves defined define the pair. */
				if (spec [k] == 'l' && r >= 0 && r + 2 < v.nkinds && !v.kinds [r] && v.kinds [r + 1] == 'i' &&
				        v.kinds [r + 2] == 'i')
					continue;
				if (r < 0 || r >= v.nkinds || !v.kinds [r])
					return v.fail (bb, n, ins, "R%d used but never defined", r);
				char have = v.kinds [r];
				/* A vector type is a value type that lives in a vector register. Where one
				 * side treats it as a value type (an argument, a call's result), the
				 * value-type decomposition gives it a variable, loaded and stored with the
				 * vector opcodes. */
				if (((spec [k] == 'v' && have == 'x') || (spec [k] == 'x' && have == 'v')) && ins->klass &&
				        ins->klass->simd_type)
					continue;
				if (have != spec [k])
					return v.fail (bb, n, ins, "R%d used as '%c' but defined as '%c'", r, spec [k], have);
			}
			bool var_def = ins->dreg >= 0 && ins->dreg < cfg->vreg_to_inst_len && cfg->vreg_to_inst &&
			        cfg->vreg_to_inst [ins->dreg];
			if (spec [0] != ' ' && !dreg_is_use (op) && !var_def && ins->dreg >= ORVA_MAX_IREGS &&
			        (ins->type < STACK_I4 || ins->type > STACK_VTYPE))
				return v.fail (bb, n, ins, "value without a stack type (%d)", ins->type);
			if ((op == OP_VMOVE || op == OP_LOADV_MEMBASE || op == OP_STOREV_MEMBASE) && !ins->klass)
				return v.fail (bb, n, ins, "value-type access without a class");
			if (op == OP_BR && !has_succ (bb, ins->inst_target_bb))
				return v.fail (bb, n, ins, "branch target is not a successor");
			if (is_cond_branch (op)) {
				if (!ins->prev || !is_compare (ins->prev->opcode))
					return v.fail (bb, n, ins, "conditional branch without a compare before it");
				if (!ins->inst_many_bb || !ins->inst_true_bb)
					return v.fail (bb, n, ins, "conditional branch without a target");
				if (!has_succ (bb, ins->inst_true_bb))
					return v.fail (bb, n, ins, "branch target BB%d is not a successor", ins->inst_true_bb->block_num);
				if (ins->inst_false_bb) {
					if (!has_succ (bb, ins->inst_false_bb))
						return v.fail (bb, n, ins, "false target BB%d is not a successor", ins->inst_false_bb->block_num);
				} else if (ins == bb->last_ins || !bb->has_inner_branches) {
					return v.fail (bb, n, ins, "conditional branch without a false target");
				}
			}
		}
	}
	return true;
}

} // namespace

extern "C" gboolean
orva_ir_verify (OrvaCompile *cfg, char **message)
{
	Verifier v;
	v.cfg = cfg;
	bool ok = check_layout (v) && check_instructions (v);
	orvaeg_g_free (v.kinds);
	if (message)
		*message = v.message;
	else
		orvaeg_g_free (v.message);
	return ok;
}
