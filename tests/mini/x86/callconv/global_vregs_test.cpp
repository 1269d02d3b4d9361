// Global vregs and spilling: which vregs become variables, the compaction of the variable table,
// and the rewriting of every variable into a hard register or loads and stores of its slot.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "mini/ir/ir-emit.h"
#include "tests/mini/x86/callconv/callconv_support.h"
#include "mini/passes/global-vregs.h"

namespace {

struct Vregs {
	IrCompile ic;
	OrvaCompile *cfg;
	Vregs ()
	    : cfg (ic.cfg) { ty (ORVA_TYPE_I4); }

	// Keeps next_vreg above the numbers in use. A 64-bit variable owns three: its own and one for
	// each half, so 34 reserves 34 to 36 and the next free number is 37.
	OrvaInst *var (int vreg, int type, int opcode = OP_LOCAL)
	{
		if (vreg >= cfg->next_vreg)
			cfg->next_vreg = vreg + (type == ORVA_TYPE_I8 ? 3 : 1);
		return orva_compile_create_var_for_vreg (cfg, ty (type), opcode, vreg);
	}
	// A variable in the frame at EBP + offset (its halves too for a 64-bit one).
	OrvaInst *stack_var (int vreg, int type, gint32 offset)
	{
		OrvaInst *v = var (vreg, type);
		v->opcode = OP_REGOFFSET;
		v->inst_basereg = X86_EBP;
		v->inst_offset = offset;
		return v;
	}
	// After this dreg names the hard register, so the vreg number can be found only through the
	// table from vregs to variables.
	OrvaInst *reg_var (int vreg, int type, int hreg)
	{
		OrvaInst *v = var (vreg, type);
		v->opcode = OP_REGVAR;
		v->dreg = hreg;
		return v;
	}
	// The instructions writing vregs from `from' on (the ones spilling made or re-targeted)
	// that have no stack type.
	std::string untyped_from (int from)
	{
		std::string out;
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->dreg >= from && ins->type == STACK_INV)
					out += std::string (orva_inst_name (ins->opcode)) + " ";
		return out;
	}
	// Spills the whole method but prints only the given block. A caller that does not care about
	// the flag may leave out the pointer, and a local then receives it.
	std::string spill (OrvaBasicBlock *bb, gboolean *need = nullptr)
	{
		gboolean n;
		orva_spill_global_vars (cfg, need ? need : &n);
		return ic.dump (bb);
	}
};

TEST (GlobalVregs, VregsUsedInTwoBlocksBecomeVariables)
{
	Vregs v;
	v.ic.parse ("BB0: -> BB1\n"
	            "iconst R8 <- [5]\n"
	            "iconst R9 <- [6]\n"
	            "move %eax <- R9\n"
	            "BB1:\n"
	            "int_add R10 <- R8 %eax\n"
	            "int_add R11 <- R10 R10\n");
	v.ic.block (1)->block_num = 1;
	orva_handle_global_vregs (v.cfg);
	ASSERT_EQ (v.cfg->num_varinfo, 1);
	EXPECT_EQ (v.cfg->varinfo [0]->dreg, 8);
	EXPECT_EQ (v.cfg->varinfo [0]->opcode, OP_LOCAL);
	EXPECT_EQ (v.cfg->vars [0].vreg, 8);
	// R9, R10 and R11 each stay inside one block. Register 0 is %eax, which is used in both blocks
	// but is a hard register and must never become a variable.
	for (int r : { 0, 9, 10, 11 })
		EXPECT_EQ (v.cfg->vreg_to_inst [r], nullptr) << r;
}

TEST (GlobalVregs, SixtyFourBitVregsAlwaysBecomeVariables)
{
	Vregs v;
	v.ic.parse ("i8const R12 <- [5]\n"
	            "lmove R15 <- R12\n");
	orva_handle_global_vregs (v.cfg);
	// Two variables, not six: the halves have their own entries in the vreg map but none in the
	// variable table. They are R13 and R14 for R12, and R16 and R17 for R15.
	ASSERT_EQ (v.cfg->num_varinfo, 2);
	for (int r : { 12, 15 }) {
		OrvaInst *var = v.cfg->vreg_to_inst [r];
		ASSERT_NE (var, nullptr) << r;
		EXPECT_EQ (var->type, STACK_I8);
		EXPECT_TRUE (v.cfg->vreg_to_inst [r + 1]->flags & ORVA_INST_VOLATILE);
		EXPECT_TRUE (v.cfg->vreg_to_inst [r + 2]->flags & ORVA_INST_VOLATILE);
	}
}

TEST (GlobalVregs, BlockLocalVariablesBecomeVregsAndTheTableIsCompacted)
{
	Vregs v;
	// The creation order fixes the old indices: temp 0, arg 1, local 2, unused 3, wide 4, taken 5,
	// single 6, ret 7 and global 8.
	OrvaInst *temp = v.var (30, ORVA_TYPE_I4); // before the first local, used in one block
	OrvaInst *arg = v.var (31, ORVA_TYPE_I4, OP_ARG);
	v.cfg->locals_start = 2;
	OrvaInst *local = v.var (32, ORVA_TYPE_I4); // one block
	OrvaInst *unused = v.var (33, ORVA_TYPE_OBJECT); // never mentioned
	OrvaInst *wide = v.var (34, ORVA_TYPE_I8);
	OrvaInst *taken = v.var (37, ORVA_TYPE_I4);
	taken->flags |= ORVA_INST_ADDRESS_TAKEN;
	OrvaInst *single = v.var (38, ORVA_TYPE_R4);
	OrvaInst *ret = v.var (39, ORVA_TYPE_I4);
	v.cfg->ret = ret;
	OrvaInst *global = v.var (40, ORVA_TYPE_I4); // two blocks
	v.ic.parse ("BB0: -> BB1\n"
	            "iconst R30 <- [1]\n"
	            "move R32 <- R31\n"
	            "move R40 <- R32\n"
	            "BB1:\n"
	            "move R39 <- R40\n");
	v.ic.block (1)->block_num = 1;
	// Has to stay above the highest vreg in use, 40, so that a newly allocated number cannot
	// collide with a variable.
	v.cfg->next_vreg = 41;
	orva_handle_global_vregs (v.cfg);

	EXPECT_TRUE (temp->flags & ORVA_INST_DEAD);
	EXPECT_TRUE (local->flags & ORVA_INST_DEAD);
	EXPECT_TRUE (unused->flags & ORVA_INST_DEAD);
	EXPECT_EQ (v.cfg->vreg_to_inst [32], nullptr);
	// Each survivor has its own reason to stay: an argument, a 64-bit value, a variable whose
	// address is taken, a float, the return value and a vreg used in two blocks. Several are not
	// mentioned by any instruction, so being unused is not enough to be removed.
	std::vector<OrvaInst *> kept = { arg, wide, taken, single, ret, global };
	ASSERT_EQ (v.cfg->num_varinfo, (int) kept.size ());
	for (int i = 0; i < (int) kept.size (); ++i) {
		EXPECT_EQ (v.cfg->varinfo [i], kept [i]) << i;
		// The index is kept in three places, the position in varinfo, inst_c0 and idx, and
		// compaction must change them together.
		EXPECT_EQ (kept [i]->inst_c0, i);
		EXPECT_EQ (v.cfg->vars [i].idx, i);
		EXPECT_EQ (v.cfg->vars [i].vreg, i == 0 ? 31 : (int) kept [i]->dreg);
	}
	// The dropped temp lay before the first local, so the boundary moves from 2 to 1.
	EXPECT_EQ (v.cfg->locals_start, 1);
	// The halves R35 and R36 carry the index of their 64-bit variable, and it has to follow the
	// move from 4 to 1.
	EXPECT_EQ (v.cfg->vreg_to_inst [35]->inst_c0, 1);
	EXPECT_EQ (v.cfg->vreg_to_inst [36]->inst_c0, 1);
	// The writes of a variable that became a plain vreg take its type (the front end leaves
	// them to the variable); the writes of a variable that stays are left alone.
	OrvaInst *first = v.ic.block (0)->code;
	EXPECT_EQ (first->type, temp->type);
	EXPECT_EQ (first->next->type, local->type);
	EXPECT_EQ (first->next->next->type, STACK_INV);

	// With the conversion switched off every local stays.
	Vregs w;
	w.var (30, ORVA_TYPE_I4);
	// R30 lives in one block only and would be turned into a plain vreg without this switch.
	w.cfg->disable_vreg_to_lvreg = 1;
	w.ic.parse ("iconst R30 <- [1]\n");
	w.cfg->next_vreg = 31;
	orva_handle_global_vregs (w.cfg);
	EXPECT_EQ (w.cfg->num_varinfo, 1);
}

TEST (Spill, MemoryOperandFusions)
{
	// The printer shows offsets in hex and leaves out some immediates: both are checked.
	struct {
		const char *in;
		const char *out;
		// An imm of 0 marks a row without an immediate to check. The printed 0xfffffff8 is -8 as
		// an unsigned 32-bit number.
		gint32 offset, imm;
	} cases [] = {
		{ "int_add R8 <- R8 R20\n", "x86_add_membase_reg [%ebp + 0xfffffff8] R20\n", -8, 0 },
		{ "int_add_imm R8 <- R8 [3]\n", "x86_add_membase_imm [%ebp + 0xfffffff8]\n", -8, 3 },
		{ "iconst R8 <- [5]\n", "storei4_membase_imm [%ebp + 0xfffffff8] <-\n", -8, 5 },
		{ "move R8 <- R20\n", "storei4_membase_reg [%ebp + 0xfffffff8] <- R20\n", -8, 0 },
		{ "icompare_imm R8 [7]\n", "x86_compare_membase_imm [%ebp + 0xfffffff8]\n", -8, 7 },
		{ "int_sub R21 <- R20 R8\n", "x86_sub_reg_membase R21 <- R20 %ebp clobbers: 1\n", -8, 0 },
		{ "move R8 <- R8\n", "nop\n", 0, 0 },
	};
	for (auto &c : cases) {
		Vregs v;
		OrvaBasicBlock *bb = v.ic.parse (c.in);
		v.stack_var (8, ORVA_TYPE_I4, -8);
		// New vregs are numbered from 30, so a load or store that was not fused would show up as
		// R30 in the output.
		v.cfg->next_vreg = 30;
		EXPECT_EQ (v.spill (bb), c.out) << c.in;
		// One instruction must remain: the access to the slot is folded into the operation and the
		// end of the block still points at it.
		ASSERT_EQ (bb->code, bb->last_ins) << c.in;
		if (bb->code->opcode != OP_NOP) {
			EXPECT_EQ (bb->code->inst_offset, c.offset) << c.in;
			if (c.imm) {
				EXPECT_EQ (bb->code->inst_imm, c.imm) << c.in;
			}
		} else {
			// A move of a variable to itself needs no memory access, and its operands are cleared
			// so that no later pass sees a register in the nop.
			EXPECT_EQ (bb->code->dreg, -1);
			EXPECT_EQ (bb->code->sreg1, -1);
		}
	}
}

TEST (Spill, LoadsAreReusedWithinABlockUntilACall)
{
	Vregs v;
	v.ic.parse ("BB0: -> BB1\n"
	            "int_mul R20 <- R8 R8\n"
	            "int_mul R21 <- R8 R20\n"
	            "voidcall\n"
	            "int_mul R22 <- R8 R21\n"
	            "int_add_imm R8 <- R8 [1]\n"
	            "int_mul R23 <- R8 R22\n"
	            "BB1:\n"
	            "int_mul R24 <- R8 R8\n");
	v.ic.block (1)->block_num = 1;
	v.stack_var (8, ORVA_TYPE_I4, -8);
	v.cfg->next_vreg = 30;
	gboolean need;
	// R30 is loaded once and serves three reads. The call forces R31, and the increment loads R32,
	// stores it and leaves it cached for the last multiply. The expected text also fixes the vreg
	// numbers, so a change in how many temporaries the pass allocates alters it even when the code
	// stays correct.
	orva_spill_global_vars (v.cfg, &need);
	EXPECT_FALSE (need);
	// A store drops the cached value (it is reloaded for the definition's own use) and the
	// stored register becomes the cache; a call and a new block empty the cache.
	EXPECT_EQ (v.ic.dump (v.ic.block (0)), "loadi4_membase R30 <- [%ebp + 0xfffffff8]\n"
	                                       "int_mul R20 <- R30 R30 clobbers: 1\n"
	                                       "int_mul R21 <- R30 R20 clobbers: 1\n"
	                                       "voidcall clobbers: c\n"
	                                       "loadi4_membase R31 <- [%ebp + 0xfffffff8]\n"
	                                       "int_mul R22 <- R31 R21 clobbers: 1\n"
	                                       "loadi4_membase R32 <- [%ebp + 0xfffffff8]\n"
	                                       "int_add_imm R32 <- R32 [1] clobbers: 1\n"
	                                       "storei4_membase_reg [%ebp + 0xfffffff8] <- R32\n"
	                                       "int_mul R23 <- R32 R22 clobbers: 1\n");
	EXPECT_EQ (v.ic.dump (v.ic.block (1)), "loadi4_membase R34 <- [%ebp + 0xfffffff8]\n"
	                                       "int_mul R24 <- R34 R34 clobbers: 1\n");
	EXPECT_EQ (v.untyped_from (30), "");
}

TEST (Spill, VolatileAndFloatVariablesAreNeverCached)
{
	Vregs v;
	OrvaBasicBlock *bb = v.ic.parse ("int_mul R20 <- R8 R8\n"
	                                 "fmove R21 <- R9\n"
	                                 "fmove R22 <- R9\n");
	// A volatile variable is loaded separately for each operand, even when one instruction reads
	// it twice, hence both R30 and R31.
	v.stack_var (8, ORVA_TYPE_I4, -8)->flags |= ORVA_INST_VOLATILE;
	// Each read of the float loads its slot again, straight into the destination of the move, and
	// leaves a nop behind.
	v.stack_var (9, ORVA_TYPE_R8, -16);
	v.cfg->next_vreg = 30;
	EXPECT_EQ (v.spill (bb), "loadi4_membase R30 <- [%ebp + 0xfffffff8]\n"
	                         "loadi4_membase R31 <- [%ebp + 0xfffffff8]\n"
	                         "int_mul R20 <- R30 R31 clobbers: 1\n"
	                         "loadr8_membase R21 <- [%ebp + 0xfffffff0]\n"
	                         "nop\n"
	                         "loadr8_membase R22 <- [%ebp + 0xfffffff0]\n"
	                         "nop\n");
}

TEST (Spill, RegisterVariablesAndSixtyFourBitSlots)
{
	Vregs v;
	OrvaBasicBlock *bb = v.ic.parse ("int_add R20 <- R8 R9\n"
	                                 "lmove R21 <- R12\n"
	                                 "lmove R12 <- R24\n"
	                                 "move R9 <- R20\n");
	v.reg_var (8, ORVA_TYPE_I4, X86_ESI);
	v.reg_var (9, ORVA_TYPE_I4, X86_EDI);
	v.stack_var (12, ORVA_TYPE_I8, -16);
	// The 64-bit read takes R30 with halves R31 and R32, and the write takes R33 with R34 and R35.
	// The low word is at -16 and the high word at -12, printed as 0xfffffff0 and 0xfffffff4.
	v.cfg->next_vreg = 30;
	// The high word is loaded first and stored first.
	EXPECT_EQ (v.spill (bb), "int_add R20 <- %esi %edi clobbers: 1\n"
	                         "loadi4_membase R32 <- [%ebp + 0xfffffff4]\n"
	                         "loadi4_membase R31 <- [%ebp + 0xfffffff0]\n"
	                         "lmove R21 <- R30\n"
	                         "lmove R33 <- R24\n"
	                         "storei4_membase_reg [%ebp + 0xfffffff4] <- R35\n"
	                         "storei4_membase_reg [%ebp + 0xfffffff0] <- R34\n"
	                         "move %edi <- R20\n");
	// stack_var filled in only the 64-bit variable itself, so the homes of its halves must come
	// from the spilling: the low word at the same offset and the high word 4 bytes above.
	EXPECT_EQ (v.cfg->vreg_to_inst [13]->inst_offset, -16);
	EXPECT_EQ (v.cfg->vreg_to_inst [14]->inst_offset, -12);
	EXPECT_EQ (v.cfg->vreg_to_inst [13]->opcode, OP_REGOFFSET);
	EXPECT_EQ (v.untyped_from (30), "");
}

TEST (Spill, AddressOfAVariable)
{
	Vregs v;
	OrvaBasicBlock *bb = v.ic.parse ("ldaddr R20 <-\n");
	OrvaInst *var = v.stack_var (8, ORVA_TYPE_I4, -24);
	// ldaddr names its variable by this pointer and not by a source register, which the text form
	// cannot express.
	bb->code->inst_p0 = var;
	v.cfg->next_vreg = 30;
	gboolean need = FALSE;
	EXPECT_EQ (v.spill (bb, &need), "add_imm R20 <- %ebp [-24] clobbers: 1\n");
	// Taking an address leaves an add_imm on the frame register and raises the flag, while the
	// plain loads and stores in the reuse test leave it FALSE.
	EXPECT_TRUE (need);
}

TEST (Spill, CompareResultGoesStraightIntoAByteSlot)
{
	Vregs v;
	OrvaBasicBlock *bb = v.ic.parse ("icompare R20 R21\n"
	                                 "int_ceq R8 <-\n");
	v.stack_var (8, ORVA_TYPE_BOOLEAN, -4);
	v.cfg->next_vreg = 30;
	gboolean need;
	orva_spill_global_vars (v.cfg, &need);
	OrvaInst *set = bb->last_ins;
	ASSERT_EQ (set->opcode, OP_X86_SETEQ_MEMBASE) << v.ic.dump (bb);
	// The emitter reads the slot's base from the first source.
	EXPECT_EQ (set->sreg1, X86_EBP);
	// The result goes to memory, so no register may be reported as written.
	EXPECT_EQ (set->dreg, -1);
	EXPECT_EQ (set->inst_offset, -4);
	// The set reads the flags left by the compare, so nothing may come between the two.
	EXPECT_EQ (set->prev->opcode, OP_ICOMPARE);
}

TEST (Spill, LiveRangeMarkers)
{
	Vregs v;
	OrvaBasicBlock *bb = v.ic.parse ("iconst R8 <- [1]\n"
	                                 "int_add R20 <- R8 R9\n"
	                                 "int_add R21 <- R8 R20\n"
	                                 "br [B0]\n");
	OrvaInst *r8 = v.reg_var (8, ORVA_TYPE_I4, X86_ESI);
	v.stack_var (9, ORVA_TYPE_I4, -4);
	v.cfg->next_vreg = 30;
	// Both this switch and the liveness bit below are set before spilling, which then adds the
	// markers checked here.
	v.cfg->compute_precise_live_ranges = 1;
	v.cfg->comp_done |= ORVA_COMP_LIVENESS;
	gboolean need;
	orva_spill_global_vars (v.cfg, &need);
	std::vector<int> ops;
	std::vector<std::pair<int, int>> marks;
	for (OrvaInst *i = bb->code; i; i = i->next) {
		ops.push_back (i->opcode);
		// A marker carries the variable's index and its vreg. R8 was created first and has index
		// 0, R9 has index 1.
		if (i->opcode == OP_LIVERANGE_START || i->opcode == OP_LIVERANGE_END)
			marks.push_back ({ i->inst_c0, i->inst_c1 });
	}
	// R9 is never defined here: it only gets its end, after the instruction that reads it.
	std::vector<int> expected = { OP_ICONST, OP_LIVERANGE_START, OP_X86_ADD_REG_MEMBASE, OP_LIVERANGE_END,
		OP_INT_ADD, OP_LIVERANGE_END, OP_BR };
	EXPECT_EQ (ops, expected) << v.ic.dump (bb);
	std::vector<std::pair<int, int>> expected_marks = { { 0, 8 }, { 1, 9 }, { 0, 8 } };
	EXPECT_EQ (marks, expected_marks);
	EXPECT_EQ (r8->dreg, X86_ESI);
}

} // namespace
