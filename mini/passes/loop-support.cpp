/*
 * loop-support.cpp: the IR questions and the preheader that the loop passes share.
 */
#include <algorithm>

#include "mini/ir/ir.h"
#include "mini/ir/jit-core.h"
#include "mini/passes/loop-support.h"

// Classifies opcodes by range and finds where code can run once before a loop. A pass takes the
// headers in order, asks for each one's preheader, skips the loop on NULL, and appends
// instructions there. Nothing is cached, so answers follow the current block links and numbering.
bool
orva_loop_op_is_store (int op)
{
	return (op >= OP_STORE_MEMBASE_REG && op <= OP_STOREV_MEMBASE) ||
	        (op >= OP_STORE_MEMINDEX && op <= OP_STORER8_MEMINDEX) || op == OP_STORE_MEM_IMM;
}

bool
orva_loop_op_ends_block (int op)
{
	// Range tests rely on the opcode enumeration keeping these branches contiguous.
	if ((op >= OP_INT_BEQ && op <= OP_FLOAT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN))
		return true;
	switch (op) {
	case OP_BR:
	case OP_SWITCH:
	case OP_BR_REG:
	case OP_JMP:
	case OP_TAILCALL:
	case OP_THROW:
	case OP_RETHROW:
	case OP_CALL_HANDLER:
	case OP_ENDFINALLY:
	case OP_ENDFILTER:
	case OP_NOT_REACHED:
		return true;
	default:
		return false;
	}
}

bool
orva_loop_block_numbered (OrvaCompile *cfg, OrvaBasicBlock *bb)
{
	// The look-up back through bblocks rejects a block whose dfn is in range but belongs to
	// another block.
	return bb->dfn >= 0 && bb->dfn < cfg->num_bblocks && cfg->bblocks [bb->dfn] == bb;
}

OrvaBasicBlock *
orva_loop_preheader (OrvaCompile *cfg, OrvaBasicBlock *header)
{
	OrvaBasicBlock *pre = NULL;
	for (int i = 0; i < header->in_count; i++) {
		OrvaBasicBlock *p = header->in_bb [i];
		if (orvaeg_g_list_find (header->loop_blocks, p))
			continue;
		// Two different outside predecessors leave no single entry; repeated edges from one block
		// pass here.
		if (pre && pre != p)
			return NULL;
		pre = p;
	}
	if (!pre || pre->out_count != 1 || pre->out_bb [0] != header || !orva_loop_block_numbered (cfg, pre) ||
	        pre->region != (guint32) ORVA_REGION_NONE || (pre->flags & BB_HANDLER_START))
		return NULL;
	OrvaInst *last = pre->last_ins;
	if (last && last->opcode == OP_BR)
		return last->inst_target_bb == header ? pre : NULL;
	if (last && orva_loop_op_ends_block (last->opcode))
		return NULL;
	// Without a jump, control reaches the header only if it comes next in layout.
	return pre->next_bb == header ? pre : NULL;
}

void
orva_loop_append_to_preheader (OrvaBasicBlock *pre, OrvaInst *ins)
{
	if (pre->last_ins && pre->last_ins->opcode == OP_BR)
		orva_bblock_insert_before_ins (pre, pre->last_ins, ins);
	else
		orva_bblock_insert_after_ins (pre, pre->last_ins, ins);
}

std::vector<OrvaBasicBlock *>
orva_loop_headers_outer_first (OrvaCompile *cfg)
{
	std::vector<OrvaBasicBlock *> headers;
	for (int i = 0; i < cfg->num_bblocks; i++)
		if (cfg->bblocks [i]->loop_blocks)
			headers.push_back (cfg->bblocks [i]);
	// Stable, so nestings 2, 1, 1 become 1, 1, 2 with the equal ones still in bblocks order.
	std::stable_sort (headers.begin (), headers.end (),
	        [] (OrvaBasicBlock *a, OrvaBasicBlock *b) { return a->nesting < b->nesting; });
	return headers;
}
