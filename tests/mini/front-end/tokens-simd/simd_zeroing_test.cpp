// The placement of SIMD locals' zeroing on finished IR: moved to the one later block that reads
// the local, dropped when that block writes it first, kept for locals used in the first block,
// in several blocks, in a loop block, or through their address.
#include <gtest/gtest.h>

#include <string>

#include "metadata/types/class-internals.h"
#include "metadata/runtime/object-internals.h"
#include "mini/passes/simd-zeroing.h"
#include "tests/mini/translator_harness.h"

extern "C" void orva_simd_simplify_indirection (OrvaCompile *cfg);

namespace {

OrvaClass *
vector4f ()
{
	static OrvaClass *k = [] {
		OrvaClass *c = harness_class ("Orva.Simd", "Vector4f", true);
		c->simd_type = 1;
		c->instance_size = sizeof (OrvaObject) + 16;
		return c;
	}();
	return k;
}

// The opcode names of a block, with the destination of each xzero.
std::string
shape (OrvaBasicBlock *bb)
{
	std::string out;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		if (!out.empty ())
			out += ";";
		out += orva_inst_name (ins->opcode);
		if (ins->opcode == OP_XZERO)
			out += " R" + std::to_string (ins->dreg);
	}
	return out;
}

TEST (SimdZeroing, Placement)
{
	// R8 is the local under test; R9 another vector value.
	struct Case {
		const char *what;
		const char *ir;
		const char *bb0, *bb1, *bb2;
	} cases [] = {
		{ "assigned before any read: the zeroing goes",
		        "BB0: -> BB1\n xzero R8 <-\nBB1: -> BB2\n xmove R8 <- R9\n addps R10 <- R8 R9\nBB2:\n nop\n",
		        "nop", "xmove;addps", "nop" },
		{ "one later block outside loops: moved before its first read",
		        "BB0: -> BB1\n xzero R8 <-\nBB1: -> BB2\n iconst R11 [1]\n addps R10 <- R9 R8\nBB2:\n nop\n",
		        "nop", "iconst;xzero R8;addps", "nop" },
		{ "two using blocks: kept",
		        "BB0: -> BB1\n xzero R8 <-\nBB1: -> BB2\n addps R10 <- R8 R9\nBB2:\n addps R12 <- R8 R9\n",
		        "xzero R8", "addps", "addps" },
		{ "read in the first block: kept",
		        "BB0: -> BB1\n xzero R8 <-\n addps R10 <- R8 R9\nBB1: -> BB2\n addps R12 <- R8 R9\nBB2:\n nop\n",
		        "xzero R8;addps", "addps", "nop" },
		{ "read in one loop block: kept in the first block",
		        "BB0: -> BB1\n xzero R8 <-\nBB1: -> BB1 BB2\n addps R8 <- R8 R9\nBB2:\n nop\n",
		        "xzero R8", "addps", "nop" },
		{ "read in a block reached again through another block: kept",
		        "BB0: -> BB1\n xzero R8 <-\nBB1: -> BB2\n addps R8 <- R8 R9\nBB2: -> BB1\n nop\n",
		        "xzero R8", "addps", "nop" },
	};
	for (const Case &c : cases) {
		IrCompile ir;
		harness_init_classes ();
		OrvaInst *local = orva_compile_create_var (ir.cfg, &vector4f ()->byval_arg, OP_LOCAL);
		OrvaInst *other = orva_compile_create_var (ir.cfg, &vector4f ()->byval_arg, OP_LOCAL);
		ASSERT_EQ (8, local->dreg);
		ASSERT_EQ (9, other->dreg);
		ASSERT_TRUE (ir.parse (c.ir)) << c.what;
		orva_simd_simplify_indirection (ir.cfg);
		EXPECT_EQ (c.bb0, shape (ir.block (0))) << c.what;
		EXPECT_EQ (c.bb1, shape (ir.block (1))) << c.what;
		EXPECT_EQ (c.bb2, shape (ir.block (2))) << c.what;
	}
}

TEST (SimdZeroing, AddressTakenLocalKeepsItsZeroing)
{
	IrCompile ir;
	harness_init_classes ();
	OrvaInst *local = orva_compile_create_var (ir.cfg, &vector4f ()->byval_arg, OP_LOCAL);
	orva_compile_create_var (ir.cfg, &vector4f ()->byval_arg, OP_LOCAL);
	ASSERT_TRUE (ir.parse ("BB0: -> BB1\n xzero R8 <-\nBB1:\n nop\n loadx_membase R10 <- [R12 + 0]\n"));
	// The later block takes the local's address and reads it through the pointer only.
	OrvaInst *addr = ir.new_ins (OP_LDADDR);
	addr->inst_p0 = local;
	addr->dreg = 12;
	OrvaBasicBlock *bb1 = ir.block (1);
	addr->next = bb1->code->next;
	bb1->code->next = addr;
	addr->prev = bb1->code;
	addr->next->prev = addr;
	orva_simd_simplify_indirection (ir.cfg);
	EXPECT_TRUE (local->flags & ORVA_INST_ADDRESS_TAKEN);
	EXPECT_EQ ("xzero R8", shape (ir.block (0)));
}

TEST (SimdZeroing, AddressFlagIsRecomputed)
{
	// The recogniser consumed the OP_LDADDR that set the flag: the local is a register again and
	// its zeroing moves.
	IrCompile ir;
	harness_init_classes ();
	OrvaInst *local = orva_compile_create_var (ir.cfg, &vector4f ()->byval_arg, OP_LOCAL);
	orva_compile_create_var (ir.cfg, &vector4f ()->byval_arg, OP_LOCAL);
	local->flags |= ORVA_INST_ADDRESS_TAKEN;
	ASSERT_TRUE (ir.parse ("BB0: -> BB1\n xzero R8 <-\nBB1:\n addps R10 <- R8 R9\n"));
	orva_simd_simplify_indirection (ir.cfg);
	EXPECT_FALSE (local->flags & ORVA_INST_ADDRESS_TAKEN);
	EXPECT_EQ ("nop", shape (ir.block (0)));
	EXPECT_EQ ("xzero R8;addps", shape (ir.block (1)));
}

} // namespace
