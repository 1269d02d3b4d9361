/*
 * ir-verify.cpp: checks the block layout and edges, the branches, the operands of every
 * instruction against its operand spec, and the register kinds of every use against the
 * definition of its vreg.
 */
#include <stdarg.h>
#include <string.h>

#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-verify.h"
#include "metadata/types/method-header.h"
#include "orvaeg/orvaeg-string.h"

namespace {

struct Verifier {
	OrvaCompile *cfg;
	char *message = nullptr;
	char *kinds = nullptr;   /* vreg -> register kind of its definition, 0 none */
	int nkinds = 0;

	bool fail (OrvaBasicBlock *bb, int index, OrvaInst *ins, const char *fmt, ...) ORVAEG_PRINTF (5, 6);
};

bool Verifier::fail (OrvaBasicBlock *bb, int index, OrvaInst *ins, const char *fmt, ...)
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

bool is_cond_branch (int op)
{
	return (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) ||
		(op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

bool is_compare (int op)
{
	return op >= OP_COMPARE && op <= OP_LCOMPARE_IMM;
}

/* Instructions whose destination column names a base register they read. */
bool dreg_is_use (int op)
{
	return strstr (orva_inst_name (op), "store") != nullptr;
}

bool has_succ (OrvaBasicBlock *bb, OrvaBasicBlock *t)
{
	for (int i = 0; i < bb->out_count; ++i)
		if (bb->out_bb [i] == t)
			return true;
	return false;
}

char move_kind (int op)
{
	switch (op) {
	case OP_LMOVE: return 'l';
	case OP_FMOVE: return 'f';
	case OP_VMOVE: return 'v';
	case OP_XMOVE: return 'x';
	default: return 'i';
	}
}

bool check_layout (Verifier &v)
{
	OrvaCompile *cfg = v.cfg;
	if (!cfg->bb_entry || !cfg->bb_exit)
		return v.fail (nullptr, 0, nullptr, "no entry or exit block");
	int steps = 0;
	bool exit_seen = false;
	OrvaBasicBlock *bb = cfg->bb_entry;
	for (; bb; bb = bb->next_bb) {
		if (++steps > cfg->num_bblocks + 1)
			return v.fail (bb, 0, nullptr, "the block chain loops");
		/* Only cold blocks, which the branch optimiser moves out of line, follow the exit. */
		if (bb == cfg->bb_exit && bb->next_bb && !bb->next_bb->is_cold)
			return v.fail (bb, 0, nullptr, "the exit block is not last");
		exit_seen |= bb == cfg->bb_exit;
		if (exit_seen && bb != cfg->bb_exit && !bb->is_cold)
			return v.fail (bb, 0, nullptr, "a block that is not cold follows the exit block");
		if (!bb->next_bb && !exit_seen)
			return v.fail (bb, 0, nullptr, "the block chain ends before the exit block");
	}
	/* Every block an edge names must be laid out: a successor outside the chain gets no code. */
	OrvaegHashTable *laid_out = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	for (bb = cfg->bb_entry; bb; bb = bb->next_bb)
		orvaeg_g_hash_table_insert (laid_out, bb, bb);
	OrvaBasicBlock *outside = nullptr, *from = nullptr;
	for (bb = cfg->bb_entry; bb && !outside; bb = bb->next_bb)
		for (int i = 0; i < bb->out_count && !outside; ++i)
			if (!orvaeg_g_hash_table_lookup (laid_out, bb->out_bb [i])) {
				outside = bb->out_bb [i];
				from = bb;
			}
	orvaeg_g_hash_table_destroy (laid_out);
	if (outside)
		return v.fail (from, 0, nullptr, "successor BB%d is not in the block chain", outside->block_num);
	for (bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		for (int i = 0; i < bb->out_count; ++i) {
			OrvaBasicBlock *s = bb->out_bb [i];
			for (int j = i + 1; j < bb->out_count; ++j)
				if (bb->out_bb [j] == s)
					return v.fail (bb, 0, nullptr, "successor BB%d listed twice", s->block_num);
			bool back = false;
			for (int j = 0; j < s->in_count; ++j)
				back |= s->in_bb [j] == bb;
			if (!back)
				return v.fail (bb, 0, nullptr, "successor BB%d does not list it as predecessor", s->block_num);
		}
		for (int i = 0; i < bb->in_count; ++i) {
			OrvaBasicBlock *p = bb->in_bb [i];
			for (int j = i + 1; j < bb->in_count; ++j)
				if (bb->in_bb [j] == p)
					return v.fail (bb, 0, nullptr, "predecessor BB%d listed twice", p->block_num);
			if (!has_succ (p, bb))
				return v.fail (bb, 0, nullptr, "predecessor BB%d does not list it as successor", p->block_num);
		}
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

void note_def (Verifier &v, int vreg, char kind)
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
static char def_kind (const OrvaInst *ins, char letter)
{
	bool long_set = ins->opcode >= OP_LONG_CEQ && ins->opcode <= OP_LONG_CLT_UN;
	if (!long_set && !strstr (orva_inst_name (ins->opcode), "conv_to_"))
		return letter;
	switch (ins->type) {
	case STACK_I8: return 'l';
	case STACK_R8: return 'f';
	case STACK_I4: case STACK_PTR: case STACK_MP: case STACK_OBJ: return 'i';
	default: return letter;
	}
}

bool check_instructions (Verifier &v)
{
	OrvaCompile *cfg = v.cfg;
	v.nkinds = cfg->next_vreg + 1;
	v.kinds = (char *) orva_mempool_alloc0 (cfg->mempool, v.nkinds);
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
			if (spec [0] != ' ' && !dreg_is_use (ins->opcode) && ins->dreg >= 0 && !v.kinds [ins->dreg])
				note_def (v, ins->dreg, def_kind (ins, spec [0]));
		}
	}
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		int n = 0;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next, ++n) {
			int op = ins->opcode;
			const char *spec = INS_INFO (op);
			int regs [4] = {ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3};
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
				if (r < 0 || r >= v.nkinds || !v.kinds [r])
					return v.fail (bb, n, ins, "R%d used but never defined", r);
				char have = v.kinds [r];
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
	if (message)
		*message = v.message;
	else
		orvaeg_g_free (v.message);
	return ok;
}
