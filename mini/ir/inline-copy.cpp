/*
 * inline-copy.cpp: copies and zero-fills of memory written out as loads and stores, the widest
 * the alignment allows. The front end uses them for small value types, the back end for value
 * types passed on the stack.
 */
#include "mini/ir/inline-copy.h"

#include "mini/ir/ir-emit.h"

// Expands block copies and zero-fills into loads and stores appended to cfg->cbb, stepping down
// from four bytes to two to one. Both functions fall back to single bytes when the known alignment
// is 1 to 3. A copy moves each piece through a fresh register, while a fill stores one zero
// register repeatedly, or a single immediate when one store covers the whole area.
void
mini_emit_memcpy (OrvaCompile *cfg, int destreg, int doffset, int srcreg, int soffset, int size, int align)
{
	orvaeg_assert (size < 10000);
	if (align > 0 && align < 4) {
		for (int k = 0; k < size; ++k) {
			int r = orva_alloc_preg (cfg);
			emit_load_membase (cfg, OP_LOADI1_MEMBASE, r, srcreg, soffset + k)->type = STACK_I4;
			emit_store_membase (cfg, OP_STOREI1_MEMBASE_REG, destreg, doffset + k, r);
		}
		return;
	}
	static const struct {
		int width, load, store;
	} steps [] = {
		{ 4, OP_LOADI4_MEMBASE, OP_STOREI4_MEMBASE_REG },
		{ 2, OP_LOADI2_MEMBASE, OP_STOREI2_MEMBASE_REG },
		{ 1, OP_LOADI1_MEMBASE, OP_STOREI1_MEMBASE_REG },
	};
	// Each width runs until less than that remains, so 7 bytes copy as 4 at +0, 2 at +4 and 1 at
	// +6; size 0 emits nothing.
	for (const auto &s : steps) {
		while (size >= s.width) {
			int r = orva_alloc_preg (cfg);
			emit_load_membase (cfg, s.load, r, srcreg, soffset)->type = STACK_I4;
			emit_store_membase (cfg, s.store, destreg, doffset, r);
			soffset += s.width;
			doffset += s.width;
			size -= s.width;
		}
	}
}

void
mini_emit_memset (OrvaCompile *cfg, int destreg, int size, int val, int align)
{
	orvaeg_assert (val == 0);
	if (align == 0)
		align = 4;
	// One store is enough here: size 2 with align 2 becomes a two-byte immediate store. Size 3 has
	// no such opcode and falls through to the register stores.
	if (size <= 4 && size <= align) {
		int op = size == 4 ? OP_STOREI4_MEMBASE_IMM : size == 2 ? OP_STOREI2_MEMBASE_IMM :
		        size == 1                                       ? OP_STOREI1_MEMBASE_IMM :
		                                                          -1;
		if (op != -1) {
			emit_store_membase_imm (cfg, op, destreg, 0, val);
			return;
		}
	}
	OrvaInst *zero = inst_new (cfg, OP_ICONST);
	zero->type = STACK_I4;
	zero->inst_c0 = val;
	zero->dreg = orva_alloc_preg (cfg);
	inst_append (cfg->cbb, zero);
	int offset = 0;
	if (align < 4) {
		for (; offset < size; ++offset)
			emit_store_membase (cfg, OP_STOREI1_MEMBASE_REG, destreg, offset, zero->dreg);
		return;
	}
	while (size - offset >= 4) {
		emit_store_membase (cfg, OP_STOREI4_MEMBASE_REG, destreg, offset, zero->dreg);
		offset += 4;
	}
	while (size - offset >= 2) {
		emit_store_membase (cfg, OP_STOREI2_MEMBASE_REG, destreg, offset, zero->dreg);
		offset += 2;
	}
	while (size - offset >= 1) {
		emit_store_membase (cfg, OP_STOREI1_MEMBASE_REG, destreg, offset, zero->dreg);
		offset += 1;
	}
}
