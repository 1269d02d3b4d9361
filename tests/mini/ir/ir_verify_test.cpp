// The IR verifier: a table of broken IR in the text form, one defect each, with the block and
// instruction the report must name; correct IR passes.
#include <functional>
#include <gtest/gtest.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-verify.h"
#include "mini/x86/x86-registers.h"
#include "tests/mini/ir_fixture.h"
#include "tests/mini/translator_harness.h"

namespace {

const char *const kGood =
        "BB0: -> BB1\n"
        "BB1: -> BB2 BB3\n"
        "iconst R8 <- [1]\n"
        "i8const R9 <- [2]\n"
        "icompare_imm R8 [0]\n"
        "int_beq [B2B3]\n"
        "BB2: -> BB3\n"
        "int_add R12 <- R8 R8\n"
        "long_add R13 <- R9 R9\n"
        "br [B3]\n"
        "BB3:\n";

// Types every value producer by its destination column, as the translator would.
void
type_producers (IrCompile &ir)
{
	for (OrvaBasicBlock *bb = ir.cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			char d = INS_INFO (ins->opcode) [0];
			ins->type = d == 'l' ? STACK_I8 : d == 'f' ? STACK_R8 :
			        d == 'v'                           ? STACK_VTYPE :
			        d == 'i'                           ? STACK_I4 :
			                                             0;
		}
}

struct Case {
	const char *name;
	const char *text;
	std::function<void (IrCompile &)> breakit;
	const char *expect; // substring of the report
};

bool
verify (IrCompile &ir, std::string *msg)
{
	char *m = nullptr;
	bool ok = orva_ir_verify (ir.cfg, &m);
	*msg = m ? m : "";
	free (m);
	return ok;
}

void
prepare (IrCompile &ir, const char *text)
{
	ASSERT_NE (ir.parse (text), nullptr);
	ir.cfg->bb_exit = ir.blocks.back ();
	type_producers (ir);
	for (OrvaBasicBlock *bb : ir.blocks)
		bb->region = (guint32) -1;
}

TEST (IrVerify, CorrectIrPasses)
{
	IrCompile ir;
	prepare (ir, kGood);
	std::string msg;
	EXPECT_TRUE (verify (ir, &msg)) << msg;
}

TEST (IrVerify, ReportsEachDefect)
{
	auto nothing = [] (IrCompile &) {};
	const Case cases [] = {
		{ "exit not last", kGood, [] (IrCompile &ir) { ir.cfg->bb_exit = ir.block (2); }, "BB2: the exit block is not last" },
		{ "asymmetric edge", kGood, [] (IrCompile &ir) { ir.block (3)->in_count = 1; }, "does not list it" },
		{ "duplicate successor", kGood,
		        [] (IrCompile &ir) {
		                OrvaBasicBlock **a = (OrvaBasicBlock **) orva_mempool_alloc0 (ir.cfg->mempool, 2 * sizeof (OrvaBasicBlock *));
		                a [0] = a [1] = ir.block (3);
		                ir.block (2)->out_bb = a;
		                ir.block (2)->out_count = 2;
		        },
		        "listed twice" },
		{ "successor outside the chain", kGood, [] (IrCompile &ir) { ir.block (1)->next_bb = ir.block (3); }, "BB1: successor BB2 is not in the block chain" },
		{ "broken instruction link", kGood, [] (IrCompile &ir) { ir.ins (ir.block (1), 2)->prev = nullptr; }, "BB1: instruction 2 (icompare_imm): broken prev link" },
		{ "branch to a non-successor", "BB0: -> BB1\nbr [B2]\nBB1:\nBB2:\n", nothing, "BB0: instruction 0 (br): branch target is not a successor" },
		{ "missing false target", "BB0: -> BB1\niconst R8 <- [1]\nicompare_imm R8 [0]\nint_beq [B1]\nBB1:\n", nothing, "without a false target" },
		{ "no compare before the branch", "BB0: -> BB1 BB2\niconst R8 <- [1]\nint_beq [B1B2]\nBB1:\nBB2:\n", nothing, "without a compare" },
		{ "IL opcode left", kGood, [] (IrCompile &ir) { ir.ins (ir.block (1), 0)->opcode = 0x16; }, "BB1: instruction 0 (IL opcode)" },
		{ "source missing", kGood, [] (IrCompile &ir) { ir.ins (ir.block (2), 0)->sreg2 = -1; }, "BB2: instruction 0 (int_add): source 2 missing" },
		{ "nop with a register", "BB0:\nnop R8 <-\n", nothing, "nop with a register" },
		{ "kind mismatch", kGood, [] (IrCompile &ir) { ir.ins (ir.block (2), 0)->sreg1 = ir.ins (ir.block (1), 1)->dreg; }, "used as 'i' but defined as 'l'" },
		{ "undefined vreg", "BB0:\nint_add R10 <- R8 R9\n", nothing, "R8 used but never defined" },
		{ "untyped value", kGood, [] (IrCompile &ir) { ir.ins (ir.block (1), 0)->type = 0; }, "BB1: instruction 0 (iconst): value without a stack type" },
		{ "value-type move without class", "BB0:\nvmove R9 <- R8\n",
		        [] (IrCompile &ir) {
		                OrvaInst *v = ir.ins (ir.block (0), 0);
		                OrvaInst *def = ir.new_ins (OP_VMOVE);
		                def->dreg = v->sreg1;
		                def->sreg1 = v->sreg1;
		                def->type = STACK_VTYPE;
		                orva_bblock_insert_before_ins (ir.block (0), nullptr, def);
		                def->klass = harness_class ("Tests", "S", true); // only the second lacks one
		        },
		        "value-type access without a class" },
		{ "region of no clause", kGood, [] (IrCompile &ir) { ir.block (2)->region = 0x302; }, "BB2: region 0x302 names no clause" },
		{ "stack count without array", kGood, [] (IrCompile &ir) { ir.block (3)->in_scount = 1; }, "BB3: stack count without its array" },
	};
	for (const Case &k : cases) {
		SCOPED_TRACE (k.name);
		IrCompile ir;
		prepare (ir, k.text);
		k.breakit (ir);
		std::string msg;
		EXPECT_FALSE (verify (ir, &msg));
		EXPECT_NE (msg.find (k.expect), std::string::npos) << msg;
	}
}

// The call lowering writes the stack pointer (no stack type, no definition), and a 64-bit
// compare-and-set leaves a 32-bit flag although its table row still names a pair.
TEST (IrVerify, AcceptsMachineRegistersAndLongCompareFlags)
{
	IrCompile ir;
	prepare (ir, "BB0:\n"
	             "i8const R8 <- [1]\n"
	             "lcompare R8 R8\n"
	             "long_ceq R11 <-\n"
	             "icompare_imm R11 [0]\n"
	             "sub_imm %esp <- %esp [12]\n"
	             "x86_push R11\n"
	             "x86_push %esp\n");
	ir.ins (ir.block (0), 2)->type = STACK_I4;
	ir.ins (ir.block (0), 4)->type = 0;
	std::string msg;
	EXPECT_TRUE (verify (ir, &msg)) << msg;
}

// Replaces the definition of the pair R9 by definitions of its halves (the low one only when
// `both' is false).
void
split_pair (IrCompile &ir, bool both)
{
	OrvaInst *def = ir.ins (ir.block (1), 1);
	def->opcode = OP_ICONST;
	def->dreg = 10;
	def->type = STACK_I4;
	if (!both)
		return;
	OrvaInst *high = ir.new_ins (OP_ICONST);
	high->dreg = 11;
	high->type = STACK_I4;
	orva_bblock_insert_after_ins (ir.block (1), def, high);
}

// What the passes leave, the verifier accepts: cold blocks the branch optimiser moved after
// the exit block, and variables whose dreg already names the machine register linear scan gave
// them (their vregs are known by the vreg table only); a block that is not cold after the exit
// is still refused.
TEST (IrVerify, AcceptsWhatThePassesLeave)
{
	struct Layout {
		const char *name;
		std::function<void (IrCompile &)> change;
		bool ok;
		const char *refusal = ""; // substring of the report when refused
	} cases [] = {
		{ "cold block after the exit", [] (IrCompile &ir) { ir.cfg->bb_exit = ir.block(2); ir.block(3)->is_cold = 1; }, true },
		{ "warm block after a cold one", [] (IrCompile &ir) {
		         ir.cfg->bb_exit = ir.block (1);
		         ir.block (2)->is_cold = 1;
		 },
		        false },
		{ "variable in a machine register", [] (IrCompile &ir) {
		         OrvaInst *var = orva_compile_create_var_for_vreg (ir.cfg, harness_type (ORVA_TYPE_I4), OP_LOCAL, 8);
		         var->opcode = OP_REGVAR;
		         var->dreg = X86_EBX;
		         orva_nullify_ins (ir.ins (ir.block (1), 0)); // the constant's definition: R8 is the variable now
		 },
		        true },
		// Spilling fuses the compare of a frame variable into a compare with a memory operand.
		{ "fused compare before the branch", [] (IrCompile &ir) {
		         OrvaInst *cmp = ir.ins (ir.block (1), 2);
		         cmp->opcode = OP_X86_COMPARE_MEMBASE_IMM;
		         cmp->sreg1 = X86_EBP;
		 },
		        true },
		{ "load between compare and branch", [] (IrCompile &ir) {
		         OrvaInst *ld = ir.new_ins (OP_LOAD_MEMBASE);
		         ld->dreg = 20;
		         ld->sreg1 = X86_EBP;
		         ld->type = STACK_I4;
		         orva_bblock_insert_after_ins (ir.block (1), ir.ins (ir.block (1), 2), ld);
		 },
		        false, "without a compare" },
		// The 64-bit decomposition leaves shifts that the back end does on the halves R10 and R11.
		{ "pair defined through its halves", [] (IrCompile &ir) { split_pair (ir, true); }, true },
		{ "pair with one half defined", [] (IrCompile &ir) { split_pair (ir, false); }, false, "R9 used but never defined" },
		// Numbering counts the reachable blocks only and leaves the others, emptied, in the chain.
		{ "more blocks in the chain than numbered", [] (IrCompile &ir) { ir.cfg->num_bblocks = 1; }, true },
		{ "chain that loops", [] (IrCompile &ir) { ir.block (3)->next_bb = ir.block (1); }, false, "the block chain loops" },
	};
	for (const Layout &c : cases) {
		SCOPED_TRACE (c.name);
		IrCompile ir;
		prepare (ir, kGood);
		c.change (ir);
		std::string msg;
		EXPECT_EQ (verify (ir, &msg), c.ok) << msg;
		EXPECT_NE (msg.find (c.refusal), std::string::npos) << msg;
	}
}

// A vector type lives in a vector register but is a value type where it is passed or returned:
// the two kinds meet on instructions of a vector class only.
TEST (IrVerify, VectorAndValueTypeKindsMeetOnVectorClassesOnly)
{
	OrvaClass *klass = harness_class ("Tests", "S", true);
	for (bool vector : { true, false }) {
		SCOPED_TRACE (vector);
		IrCompile ir;
		prepare (ir, "BB0:\nvzero R8 <-\nxmove R9 <- R8\n");
		OrvaInst *def = ir.ins (ir.block (0), 0), *use = ir.ins (ir.block (0), 1);
		def->klass = use->klass = klass;
		use->type = STACK_VTYPE;
		klass->simd_type = vector;
		std::string msg;
		EXPECT_EQ (verify (ir, &msg), vector) << msg;
		if (!vector) {
			EXPECT_NE (msg.find ("R8 used as 'x' but defined as 'v'"), std::string::npos) << msg;
		}
	}
	klass->simd_type = 0;
}

// Every translation the harness makes is verified; a deliberately broken one is caught.
TEST (IrVerify, CatchesABrokenTranslation)
{
	TestHandlers h;
	Translation t;
	t.il = { 0x16, 0x26, 0x2A };
	ASSERT_GE (t.run (), 0);
	OrvaBasicBlock *body = t.cfg ()->bb_init->next_bb;
	body->code->type = 0;
	std::string msg;
	char *m = nullptr;
	EXPECT_FALSE (orva_ir_verify (t.cfg (), &m));
	msg = m ? m : "";
	free (m);
	EXPECT_NE (msg.find ("(iconst): value without a stack type"), std::string::npos) << msg;
}

} // namespace
