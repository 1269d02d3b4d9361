/*
 * load-sinking.cpp: C# compilers load an accumulator before the operands they combine it with
 * (`sum += f (i) * v [i]` loads sum first), so a floating-point variable left in memory is read
 * into an x87 register that must then live across the call and the rest of the expression:
 * spilled around the call and shuffled with fxch after it. Moving the load down to its only
 * use pushes it last, right where it is consumed.
 *
 * A load may move past an instruction unless that instruction can store to the variable's slot.
 * Only variables whose address is never taken qualify, and their slots (shared, if at all, only
 * with variables of the same kind) are written by nothing but explicit stores through the frame
 * register: calls cannot reach them, and stores through any other base cannot either. Finally
 * clauses run in this frame, but their calls end a block, so they are never passed.
 */
#include <unordered_set>
#include <vector>

#include "mini/ir/ir.h"
#include "mini/ir/jit-core.h"
#include "mini/passes/load-sinking.h"
#include "mini/passes/loop-support.h"

namespace {

bool
is_load (int op)
{
	return (op >= OP_LOAD_MEMBASE && op <= OP_LOADV_MEMBASE) || (op >= OP_LOAD_MEMINDEX && op <= OP_LOADR8_MEMINDEX) ||
	        op == OP_LOAD_MEM;
}

// Bytes a store through a base register writes; eight for the kinds not listed (none wider
// reaches this pass: vector and value-type stores stop the search before).
int
store_width (int op)
{
	switch (op) {
	case OP_STOREI1_MEMBASE_REG:
	case OP_STOREI1_MEMBASE_IMM:
		return 1;
	case OP_STOREI2_MEMBASE_REG:
	case OP_STOREI2_MEMBASE_IMM:
		return 2;
	case OP_STORE_MEMBASE_REG:
	case OP_STORE_MEMBASE_IMM:
	case OP_STOREI4_MEMBASE_REG:
	case OP_STOREI4_MEMBASE_IMM:
	case OP_STORER4_MEMBASE_REG:
		return 4;
	default:
		return 8;
	}
}

// The frame offsets that hold only variables whose address is never taken.
struct PlainSlots {
	std::vector<gint32> plain, other;
	bool
	holds_plain (gint32 offset) const
	{
		bool found = false;
		for (gint32 o : plain)
			found |= o == offset;
		for (gint32 o : other)
			found &= o != offset;
		return found;
	}
};

PlainSlots
plain_slots (OrvaCompile *cfg)
{
	PlainSlots slots;
	for (int i = 0; i < cfg->num_varinfo; i++) {
		OrvaInst *var = cfg->varinfo [i];
		if (var->opcode != OP_REGOFFSET || var->inst_basereg != cfg->frame_reg)
			continue;
		if (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))
			slots.other.push_back (var->inst_offset);
		else
			slots.plain.push_back (var->inst_offset);
	}
	return slots;
}

template <typename F>
void
for_each_source (OrvaInst *ins, F f)
{
	const char *spec = INS_INFO (ins->opcode);
	if (spec [ORVA_INST_SRC1] != ' ')
		f (ins->sreg1);
	if (spec [ORVA_INST_SRC2] != ' ')
		f (ins->sreg2);
	if (spec [ORVA_INST_SRC3] != ' ')
		f (ins->sreg3);
	// a store names its base register in the destination field
	if (spec [ORVA_INST_DEST] != ' ' && orva_loop_op_is_store (ins->opcode))
		f (ins->dreg);
}

bool
defines (OrvaInst *ins, int reg)
{
	return INS_INFO (ins->opcode) [ORVA_INST_DEST] != ' ' && !orva_loop_op_is_store (ins->opcode) && ins->dreg == reg;
}

// Compares and register operations with a memory operand, as the spilling of integer variables
// leaves them: they read their slot and write no memory.
bool
reads_memory_only (int op)
{
	switch (op) {
	case OP_X86_COMPARE_MEMBASE_REG:
	case OP_X86_COMPARE_MEMBASE_IMM:
	case OP_X86_COMPARE_MEMBASE8_IMM:
	case OP_X86_COMPARE_REG_MEMBASE:
	case OP_X86_ADD_REG_MEMBASE:
	case OP_X86_SUB_REG_MEMBASE:
	case OP_X86_MUL_REG_MEMBASE:
	case OP_X86_AND_REG_MEMBASE:
	case OP_X86_OR_REG_MEMBASE:
	case OP_X86_XOR_REG_MEMBASE:
		return true;
	default:
		return false;
	}
}

// Whether ins may run before a load of [frame + offset, + width) without changing what it reads.
bool
may_pass (OrvaCompile *cfg, OrvaInst *ins, gint32 offset, int width)
{
	if (ins->opcode == OP_CALL_HANDLER)
		return false;
	if (is_load (ins->opcode))
		return true;
	bool names_frame = false;
	for_each_source (ins, [&] (int reg) { names_frame |= reg == cfg->frame_reg; });
	if (defines (ins, cfg->frame_reg))
		return false;
	if (!names_frame || reads_memory_only (ins->opcode))
		return true;
	if (!orva_loop_op_is_store (ins->opcode) || ins->inst_destbasereg != cfg->frame_reg || ins->opcode == OP_STOREV_MEMBASE ||
	        ins->opcode == OP_STOREX_MEMBASE ||
	        (ins->opcode >= OP_STORE_MEMINDEX && ins->opcode <= OP_STORER8_MEMINDEX))
		return false;
	int stored = store_width (ins->opcode);
	return ins->inst_offset + stored <= offset || offset + width <= ins->inst_offset;
}

} // namespace

void
orva_sink_float_loads (OrvaCompile *cfg)
{
	if (cfg->frame_reg < 0)
		return;
	PlainSlots slots = plain_slots (cfg);
	std::vector<int> uses (cfg->next_vreg + 1, 0);
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next)
			for_each_source (ins, [&] (int reg) {
				if (reg >= 0 && reg <= cfg->next_vreg)
					uses [reg]++;
			});

	// A load moved down is met again further on; moving it again could swap it back and forth
	// with another load that feeds the same instruction.
	std::unordered_set<OrvaInst *> moved;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code, *next; ins; ins = next) {
			next = ins->next;
			if (moved.count (ins) || (ins->opcode != OP_LOADR8_MEMBASE && ins->opcode != OP_LOADR4_MEMBASE) || ins->inst_basereg != cfg->frame_reg)
				continue;
			int d = ins->dreg;
			if (d < 0 || d > cfg->next_vreg || uses [d] != 1 || !slots.holds_plain (ins->inst_offset))
				continue;
			int width = ins->opcode == OP_LOADR8_MEMBASE ? 8 : 4;
			OrvaInst *use = NULL;
			for (OrvaInst *i = ins->next; i; i = i->next) {
				bool reads = false;
				for_each_source (i, [&] (int reg) { reads |= reg == d; });
				if (reads) {
					use = i;
					break;
				}
				if (defines (i, d) || !may_pass (cfg, i, ins->inst_offset, width))
					break;
			}
			if (!use || use == ins->next)
				continue;
			orva_unlink_ins (bb, ins);
			orva_bblock_insert_before_ins (bb, use, ins);
			moved.insert (ins);
		}
	}
}
