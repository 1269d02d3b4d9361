/*
 * Turns decomposed IR into text that tests compare with goldens, and checks that a method's block
 * graph agrees with itself. lowered prints one block; lowered_method calls it along the next_bb
 * chain, after a header naming the successors. cfg_problems does not use the text: it collects the
 * chain's blocks first, then checks their edges and branch targets and returns one line per
 * finding.
 */
#include "tests/mini/passes/lowering/lower_support.h"

#include <set>
#include <sstream>

#include "mini/ir/ir-opcodes.h"

namespace {

// This test and is_cond_branch rely on each opcode family being numbered without gaps between the
// two named ends.
bool
is_cond_exc (int op)
{
	return op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC;
}

bool
is_cond_branch (int op)
{
	return (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) || (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) ||
	        (op >= OP_FLOAT_BEQ && op <= OP_FLOAT_BLT_UN);
}

int
count_of (OrvaBasicBlock **v, int n, OrvaBasicBlock *b)
{
	int c = 0;
	for (int i = 0; i < n; ++i)
		c += v [i] == b;
	return c;
}

} // namespace

std::string
lowered (OrvaBasicBlock *bb)
{
	std::string out;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if (ins->opcode == OP_NOP)
			continue;
		std::string line = print_one (ins);
		size_t clob = line.find (" clobbers:");
		if (clob != std::string::npos)
			line.erase (clob);
		// The printer shows the immediate of a few opcodes only; the goldens want all of them.
		std::string name = orva_inst_name (ins->opcode);
		// A closing bracket is taken as an immediate already printed, so it is not added twice.
		// The size test keeps size () - 4 from wrapping.
		if (name.size () > 4 && name.compare (name.size () - 4, 4, "_imm") == 0 && line.back () != ']')
			line += " [" + std::to_string (ins->inst_imm) + "]";
		out += line;
		if (is_cond_exc (ins->opcode) && ins->inst_p1)
			out += std::string (" ") + (const char *) ins->inst_p1;
		out += "\n";
	}
	return out;
}

std::string
lowered_method (OrvaCompile *cfg)
{
	std::string out;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		out += "BB" + std::to_string (bb->block_num) + ":";
		if (bb->out_count) {
			out += " ->";
			for (int i = 0; i < bb->out_count; ++i)
				out += " BB" + std::to_string (bb->out_bb [i]->block_num);
		}
		out += "\n" + lowered (bb);
	}
	return out;
}

std::string
cfg_problems (OrvaCompile *cfg)
{
	std::ostringstream err;
	std::set<OrvaBasicBlock *> seen;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		if (!seen.insert (bb).second) {
			err << "BB" << bb->block_num << " twice in the chain\n";
			// A repeated block means the chain loops, and the walk would never reach null.
			break;
		}
	}
	for (OrvaBasicBlock *bb : seen) {
		for (int i = 0; i < bb->out_count; ++i) {
			OrvaBasicBlock *s = bb->out_bb [i];
			// s comes from this array, so the count is at least 1; a successor entered twice is
			// reported at both entries.
			if (count_of (bb->out_bb, bb->out_count, s) != 1)
				err << "BB" << bb->block_num << " lists successor BB" << s->block_num << " twice\n";
			if (count_of (s->in_bb, s->in_count, bb) != 1)
				err << "BB" << s->block_num << " does not list predecessor BB" << bb->block_num << " once\n";
		}
		for (int i = 0; i < bb->in_count; ++i) {
			OrvaBasicBlock *p = bb->in_bb [i];
			if (count_of (p->out_bb, p->out_count, bb) != 1)
				err << "BB" << p->block_num << " does not list successor BB" << bb->block_num << " once\n";
		}
		OrvaInst *last = bb->last_ins;
		if (!last)
			continue;
		std::set<OrvaBasicBlock *> targets;
		if (last->opcode == OP_BR)
			targets.insert (last->inst_target_bb);
		else if (is_cond_branch (last->opcode)) {
			targets.insert (last->inst_true_bb);
			// Without a false target the branch falls through to the next block of the chain.
			if (last->inst_false_bb)
				targets.insert (last->inst_false_bb);
			else if (bb->next_bb)
				targets.insert (bb->next_bb);
		} else
			continue;
		// An extended block may branch out from the middle too.
		for (OrvaInst *ins = bb->code; ins != last; ins = ins->next)
			if (is_cond_branch (ins->opcode))
				targets.insert (ins->inst_true_bb);
		// Sets drop order and repeats: a branch whose two ways both reach BB2 needs BB2 as
		// successor just once.
		std::set<OrvaBasicBlock *> succ (bb->out_bb, bb->out_bb + bb->out_count);
		if (targets != succ)
			err << "BB" << bb->block_num << " branches to other blocks than its successors\n";
	}
	return err.str ();
}
