// The x86 lowering pass folds an element address (x86_lea) into the one load or store that
// reads it, and leaves every other shape alone.
#include <gtest/gtest.h>
#include <string.h>

#include "mini/ir/ir.h"
#include "mini/passes/local-regalloc.h"
#include "mini/x86/x86-lowering.h"
#include "mini/x86/x86-registers.h"
#include "tests/mini/ir_fixture.h"

namespace {

struct Fused {
	int opcode;
	int base, index, value; // value: the stored register, -1 for a load or an immediate store
	int offset, shift;
};

TEST (X86Lowering, ElementAddressFoldsIntoItsAccess)
{
	// the lea is always the first line, its shift 2 and displacement 16
	const struct {
		const char *in;
		int at; // index of the access after the pass
		Fused want;
		int imm; // of an immediate store
	} cases [] = {
		{ "x86_lea R20 <- %ebx %esi [16]\nloadi4_membase R21 <- [R20 + 0x0]", 0,
		        { OP_LOADI4_MEMINDEX, X86_EBX, X86_ESI, -1, 16, 2 } },
		// the access's own offset adds to the lea's
		{ "x86_lea R20 <- R8 R9 [16]\nloadu2_membase R21 <- [R20 + 4]", 0,
		        { OP_LOADU2_MEMINDEX, 8, 9, -1, 20, 2 } },
		{ "x86_lea R20 <- R8 R9 [16]\nloadi1_membase R21 <- [R20 + 0x0]", 0,
		        { OP_LOADI1_MEMINDEX, 8, 9, -1, 16, 2 } },
		{ "x86_lea R20 <- R8 %esi [16]\nstorei4_membase_reg [R20 + 0x0] <- R10", 0,
		        { OP_STOREI4_MEMINDEX, 8, X86_ESI, 10, 16, 2 } },
		{ "x86_lea R20 <- %ebx R9 [16]\nstorei1_membase_reg [R20 + 0x0] <- R10", 0,
		        { OP_STOREI1_MEMINDEX, X86_EBX, 9, 10, 16, 2 } },
		{ "x86_lea R20 <- %ebx %ecx [16]\nstorei1_membase_imm [R20 + 0x0] <- [1]", 0,
		        { OP_X86_STOREI1_MEMINDEX_IMM, X86_EBX, X86_ECX, -1, 16, 2 }, 1 },
		{ "x86_lea R20 <- R8 R9 [16]\nstorei2_membase_imm [R20 + 0x0] <- [7]", 0,
		        { OP_X86_STOREI2_MEMINDEX_IMM, 8, 9, -1, 16, 2 }, 7 },
		{ "x86_lea R20 <- R8 R9 [16]\nstore_membase_imm [R20 + -8] <- [7]", 0,
		        { OP_X86_STOREI4_MEMINDEX_IMM, 8, 9, -1, 8, 2 }, 7 },
		// x87 elements: fld and fstp take the operand too; a stored x87 value needs no
		// integer register, so base and index may both still wait for theirs
		{ "x86_lea R20 <- R8 R9 [16]\nloadr8_membase R21 <- [R20 + 0x0]", 0, { OP_LOADR8_MEMINDEX, 8, 9, -1, 16, 2 } },
		{ "x86_lea R20 <- %ebx R9 [16]\nloadr4_membase R21 <- [R20 + 8]", 0, { OP_LOADR4_MEMINDEX, X86_EBX, 9, -1, 24, 2 } },
		{ "x86_lea R20 <- R8 R9 [16]\nstorer8_membase_reg [R20 + 0x0] <- R10", 0, { OP_STORER8_MEMINDEX, 8, 9, 10, 16, 2 } },
		{ "x86_lea R20 <- R8 %esi [16]\nstorer4_membase_reg [R20 + 0x0] <- R10", 0, { OP_STORER4_MEMINDEX, 8, X86_ESI, 10, 16, 2 } },
		// a value in a variable's callee-saved register is stored from there
		{ "x86_lea R20 <- R8 R9 [16]\nstorei4_membase_reg [R20 + 0x0] <- %esi", 0,
		        { OP_STOREI4_MEMINDEX, 8, 9, X86_ESI, 16, 2 } },
		// plain instructions between the two
		{ "x86_lea R20 <- %edi %ecx [16]\nint_add R22 <- R10 R11\nint_mul R23 <- R22 R22\nstorei4_membase_reg [R20 + 0x0] <- R23", 2,
		        { OP_STOREI4_MEMINDEX, X86_EDI, X86_ECX, 23, 16, 2 } },
	};
	for (auto &k : cases) {
		IrCompile c;
		c.cfg->opt = ORVA_OPT_PEEPHOLE;
		OrvaBasicBlock *bb = c.parse (k.in);
		ASSERT_NE (nullptr, bb) << k.in;
		c.ins (bb, 0)->backend.shift_amount = 2;
		int n = c.count (bb);
		orva_arch_lowering_pass (c.cfg, bb);
		ASSERT_EQ (n - 1, c.count (bb)) << "the lea goes: " << k.in;
		OrvaInst *use = c.ins (bb, k.at);
		EXPECT_EQ (k.want.opcode, use->opcode) << k.in;
		gboolean load = use->opcode >= OP_LOAD_MEMINDEX && use->opcode <= OP_LOADR8_MEMINDEX;
		gboolean imm = use->opcode >= OP_X86_STOREI1_MEMINDEX_IMM;
		EXPECT_EQ (k.want.base, load ? use->sreg1 : use->dreg) << k.in;
		EXPECT_EQ (k.want.index, load || !imm ? use->sreg2 : use->sreg1) << k.in;
		if (k.want.value >= 0)
			EXPECT_EQ (k.want.value, use->sreg1) << k.in;
		if (load)
			EXPECT_EQ (21, use->dreg) << k.in;
		EXPECT_EQ (k.want.offset, use->inst_offset) << k.in;
		EXPECT_EQ (k.want.shift, use->backend.shift_amount) << k.in;
		if (imm)
			EXPECT_EQ (k.imm, use->inst_imm) << k.in;
	}
}

TEST (X86Lowering, ElementAddressKeptWhereFoldingWouldChangeWhatIsRead)
{
	const char *cases [] = {
		// the address read twice (a 64-bit element's halves)
		"x86_lea R20 <- R8 R9 [16]\nloadi4_membase R21 <- [R20 + 0x0]\nloadi4_membase R22 <- [R20 + 4]",
		// the index or the base changes in between
		"x86_lea R20 <- R8 %ecx [16]\nint_add_imm %ecx <- %ecx [1]\nloadi4_membase R21 <- [R20 + 0x0]",
		"x86_lea R20 <- R8 R9 [16]\nmove R8 <- R10\nloadi4_membase R21 <- [R20 + 0x0]",
		// a call in between
		"x86_lea R20 <- R8 R9 [16]\nvoidcall [0]\nloadi4_membase R21 <- [R20 + 0x0]",
		// an instruction with a fixed register in between
		"x86_lea R20 <- R8 R9 [16]\nint_div R22 <- R10 R11\nloadi4_membase R21 <- [R20 + 0x0]",
		// the address is the stored value, or the stored value is the index or the base
		"x86_lea R20 <- R8 R9 [16]\nstore_membase_reg [R10 + 0x0] <- R20",
		"x86_lea R20 <- R8 R9 [16]\nstorei4_membase_reg [R20 + 0x0] <- R9",
		"x86_lea R20 <- R8 R9 [16]\nstorei4_membase_reg [R20 + 0x0] <- R8",
		// base, index and stored value all without a register: three at once
		"x86_lea R20 <- R8 R9 [16]\nstorei4_membase_reg [R20 + 0x0] <- R10",
		// the same where the value sits in a register no variable holds, or where a byte
		// store copies the variable's register into a byte register first
		"x86_lea R20 <- R8 R9 [16]\nstorei4_membase_reg [R20 + 0x0] <- %eax",
		"x86_lea R20 <- R8 %ecx [16]\nstorei4_membase_reg [R20 + 0x0] <- R10",
		"x86_lea R20 <- R8 R9 [16]\nstorei1_membase_reg [R20 + 0x0] <- %esi",
		"x86_lea R20 <- R8 R9 [16]\nstorei1_membase_reg [R20 + 0x0] <- %ebx",
		// no indexed form
		"x86_lea R20 <- R8 R9 [16]\nloadi8_membase R21 <- [R20 + 0x0]",
		"x86_lea R20 <- R8 R9 [16]\nx86_compare_membase_imm [R20 + 0x0] [3]",
		// too far away
		"x86_lea R20 <- R8 R9 [16]\nmove R21 <- R10\nmove R22 <- R10\nmove R23 <- R10\nmove R24 <- R10\nloadi4_membase R25 <- [R20 + 0x0]",
		// the sum of the displacements leaves 32 bits
		"x86_lea R20 <- R8 R9 [2147483647]\nloadi4_membase R21 <- [R20 + 16]",
	};
	for (const char *in : cases) {
		IrCompile c;
		c.cfg->opt = ORVA_OPT_PEEPHOLE;
		OrvaBasicBlock *bb = c.parse (in);
		ASSERT_NE (nullptr, bb) << in;
		std::string before = c.dump (bb);
		orva_arch_lowering_pass (c.cfg, bb);
		EXPECT_EQ (before, c.dump (bb)) << in;
	}

	// a variable's register may be read in another block
	IrCompile c;
	c.cfg->opt = ORVA_OPT_PEEPHOLE;
	OrvaBasicBlock *bb = c.parse ("x86_lea R20 <- R8 R9 [16]\nloadi4_membase R21 <- [R20 + 0x0]");
	OrvaInst *var = c.new_ins (OP_LOCAL);
	var->dreg = 20;
	c.cfg->vreg_to_inst = (OrvaInst **) orva_mempool_alloc0 (c.cfg->mempool, sizeof (OrvaInst *) * 32);
	c.cfg->vreg_to_inst_len = 32;
	c.cfg->vreg_to_inst [20] = var;
	orva_arch_lowering_pass (c.cfg, bb);
	EXPECT_EQ (OP_X86_LEA, c.ins (bb, 0)->opcode);

	// A variable holding EDX through the block: a word store takes the value from there, a byte
	// store wants a byte register of its own beside base and index, which the block (EAX and
	// ECX left) does not have.
	for (const char *op : { "storei4_membase_reg", "storei1_membase_reg" }) {
		IrCompile v;
		v.cfg->opt = ORVA_OPT_PEEPHOLE;
		OrvaRegState rs = {};
		rs.var_regs_all = 1u << X86_EDX;
		v.cfg->rs = &rs;
		std::string text = std::string ("x86_lea R20 <- R8 R9 [16]\n") + op + " [R20 + 0x0] <- %edx";
		bb = v.parse (text.c_str ());
		orva_arch_lowering_pass (v.cfg, bb);
		bool word = strcmp (op, "storei4_membase_reg") == 0;
		EXPECT_EQ (word ? OP_STOREI4_MEMINDEX : OP_X86_LEA, v.ins (bb, 0)->opcode) << op;
		v.cfg->rs = nullptr;
	}

	// only with the peephole optimisations on
	IrCompile off;
	off.cfg->opt = 0;
	bb = off.parse ("x86_lea R20 <- R8 R9 [16]\nloadi4_membase R21 <- [R20 + 0x0]");
	orva_arch_lowering_pass (off.cfg, bb);
	EXPECT_EQ (OP_X86_LEA, off.ins (bb, 0)->opcode);
}

} // namespace
