// The instruction, patch and block-set printers, and the IR text form built on them.
#include <gtest/gtest.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir.h"
#include "mini/ir/jit-core.h"
#include "tests/mini/ir_fixture.h"

namespace {

// Compares the text printed for instructions, calls, patch records and block sets with exact
// strings. The printers write to standard output, so the tests capture it; a capture has to be
// closed with GetCapturedStdout before the next one starts. Instructions are either filled in by
// hand or parsed from the same text form, and then parser and printer have to agree. A change to
// the output format must be made on both sides.
std::string
print_indexed (int index, OrvaInst *ins)
{
	testing::internal::CaptureStdout ();
	orva_print_ins_index (index, ins);
	return testing::internal::GetCapturedStdout ();
}

TEST (IRPrint, AddBeforeAndAfterAllocation)
{
	IrCompile c;
	OrvaInst *ins = c.new_ins (OP_INT_ADD);
	ins->dreg = 10;
	ins->sreg1 = 8;
	ins->sreg2 = 9;
	EXPECT_EQ ("\t3  int_add R10 <- R8 R9 clobbers: 1\n", print_indexed (3, ins));
	// These numbers lie inside the integer bank, so they print as %eax and %ecx, where 8, 9 and 10
	// printed as vregs.
	ins->dreg = 0;
	ins->sreg1 = 0;
	ins->sreg2 = 1;
	EXPECT_EQ ("\t3  int_add %eax <- %eax %ecx clobbers: 1\n", print_indexed (3, ins));
	// The index is padded to two columns, so 3 is followed by two spaces and 12 by one. A negative
	// index drops the tab and the number.
	EXPECT_EQ ("\t12 int_add %eax <- %eax %ecx clobbers: 1\n", print_indexed (12, ins));
	EXPECT_EQ (" int_add %eax <- %eax %ecx clobbers: 1\n", print_indexed (-1, ins));
}

// One line per case: the text parses into one instruction that prints back the same.
TEST (IRPrint, GoldenLines)
{
	// Offsets print as unsigned 32-bit hex, so 8 bytes below %ebp reads 0xfffffff8, while integer
	// constants print as signed decimals. long_add keeps R0 to R2, although an integer instruction
	// would show such low numbers as hard registers.
	const char *lines [] = {
		"storei4_membase_reg [R8] <- R9",
		"storei4_membase_reg [%ebp + 0xfffffff8] <- %eax",
		"loadi4_membase R10 <- [R8 + 0x0]",
		"loadu1_membase %ecx <- [%esi + 0x4]",
		"storer8_membase_reg [%ebp + 0x10] <- %fr0",
		"phi R10 <- [3 ()]",
		"phi R10 <- [3 (R11, R12)]",
		"long_add R0 <- R1 R2",
		"iconst R8 <- [5]",
		"iconst R8 <- [-7]",
		"i8const R8 <-",
		"r8const %fr0 <- [1.500000]",
		"r4const %fr1 <- [0.250000]",
		"icompare_imm R8 [3]",
		"int_add_imm %eax <- %eax [-1] clobbers: 1",
		"int_shl R8 <- R9 %ecx clobbers: 1",
		"int_div %eax <- %eax R9 clobbers: d",
		"fcompare %fr0 %fr1 clobbers: a",
		"atomic_cas_i4 %eax <- [%ebx + 0x8] %ecx %eax",
		"addps %xmm0 <- %xmm0 %xmm1 clobbers: 1",
		"seq_point il: 1a",
		"nop",
		"move R9 <- R8",
		"regoffset + 0xc",
	};
	for (const char *line : lines) {
		// A new compile per line keeps the vregs and blocks of one case out of the next.
		IrCompile c;
		OrvaBasicBlock *bb = c.parse (line);
		ASSERT_NE (nullptr, bb) << line;
		ASSERT_EQ (1, c.count (bb)) << line;
		EXPECT_EQ (line, print_one (bb->code));
	}
}

TEST (IRPrint, BranchTargets)
{
	IrCompile c;
	OrvaBasicBlock *bb = c.parse (
	        "BB0: -> BB1 BB2\n"
	        "icompare R8 R9\n"
	        "int_blt [B1B2]\n"
	        "BB1: -> BB3\n"
	        "br [B3]\n"
	        "BB2: -> BB3\n"
	        "lcompare R10 R13\n"
	        "long_beq [B1B2]\n"
	        "BB3:\n"
	        "long_bne_un [B1]\n");
	ASSERT_NE (nullptr, bb);
	EXPECT_EQ ("icompare R8 R9\nint_blt [B1B2]\n", c.dump (bb));
	EXPECT_EQ ("br [B3]\n", c.dump (c.block (1)));
	EXPECT_EQ ("lcompare R10 R13\nlong_beq [B1B2]\n", c.dump (c.block (2)));
	EXPECT_EQ ("long_bne_un [B1]\n", c.dump (c.block (3)));
	EXPECT_EQ (2, bb->out_count);
	// The links come from the arrows in the block headers: BB1 and BB2 both point to BB3, although
	// the branch in BB2 names only B1 and B2.
	EXPECT_EQ (2, c.block (3)->in_count);
	// The first block in the brackets is the true target and the second the false one.
	EXPECT_EQ (c.block (1), c.ins (bb, 1)->inst_true_bb);
	EXPECT_EQ (c.block (2), c.ins (bb, 1)->inst_false_bb);
}

// method.klass points into the object itself, so a copied fixture would still refer to the class
// of the original. It has to outlive the calls and patches that hold its method.
struct MethodFixture {
	OrvaClass klass{};
	OrvaMethod method{};
	MethodFixture (const char *ns, const char *cls, const char *name)
	{
		klass.name_space = ns;
		klass.name = cls;
		method.klass = &klass;
		method.name = name;
	}
};

// Only its address matters: once registered under a name, a call with this target prints that
// name.
void
test_helper ()
{}

TEST (IRPrint, Calls)
{
	IrCompile c;
	MethodFixture m ("System", "Math", "Sin");
	OrvaCallInst *call = (OrvaCallInst *) c.new_ins (OP_CALL);
	call->inst.dreg = 20;
	call->method = &m.method;
	orva_call_inst_add_outarg_reg (c.cfg, call, 21, 1, ORVA_REG_INT);
	orva_call_inst_add_outarg_reg (c.cfg, call, 22, 2, ORVA_REG_INT);
	// Hard registers 1 and 2 print as %ecx and %edx, each with the vreg that goes into it.
	EXPECT_EQ ("call R20 <- [System.Math:Sin] [%ecx <- R21] [%edx <- R22] clobbers: c", print_one (&call->inst));

	register_test_icall ("orva_test_helper", (gconstpointer) &test_helper);
	OrvaCallInst *icall = (OrvaCallInst *) c.new_ins (OP_VOIDCALL);
	icall->target = (gpointer) &test_helper;
	EXPECT_EQ ("voidcall [orva_test_helper] clobbers: c", print_one (&icall->inst));

	OrvaCallInst *vcall = (OrvaCallInst *) c.new_ins (OP_VCALL_REG);
	vcall->inst.dreg = 30;
	vcall->inst.sreg1 = 31;
	vcall->method = &m.method;
	// The register called through, R31, comes before the result R30 here, while lcall_reg below
	// prints it after the arrow.
	EXPECT_EQ ("vcall_reg R31 R30 <- [System.Math:Sin] clobbers: c", print_one (&vcall->inst));

	// The register-call forms of the other results print no call detail.
	OrvaCallInst *lcall = (OrvaCallInst *) c.new_ins (OP_LCALL_REG);
	lcall->inst.dreg = 40;
	lcall->inst.sreg1 = 33;
	lcall->method = &m.method;
	EXPECT_EQ ("lcall_reg R40 <- R33 clobbers: c", print_one (&lcall->inst));
}

TEST (IRPrint, PatchRecords)
{
	IrCompile c;
	MethodFixture m ("Ns", "C", "M");
	OrvaJumpInfo methodconst{};
	methodconst.type = ORVA_PATCH_INFO_METHODCONST;
	methodconst.data.method = &m.method;

	OrvaCallInst *call = (OrvaCallInst *) c.new_ins (OP_CALL);
	call->inst.dreg = 20;
	call->target = &methodconst;
	// The flag makes the printer read target as a patch record instead of a code address.
	call->target_is_patch = 1;
	EXPECT_EQ ("call R20 <- [METHODCONST - Ns.C:M] clobbers: c", print_one (&call->inst));

	OrvaJumpInfo klass{};
	klass.type = ORVA_PATCH_INFO_CLASS;
	OrvaJumpInfoRgctxEntry entry{};
	entry.data = &klass;
	entry.info_type = 1;
	OrvaJumpInfo fetch{};
	fetch.type = ORVA_PATCH_INFO_RGCTX_FETCH;
	fetch.data.rgctx_entry = &entry;

	OrvaJumpInfoRgctxEntry outer{};
	// The entry's data is itself a fetch, so the printer has to recurse and show the inner record
	// with its own info type, 1, inside the outer one with 5.
	outer.data = &fetch;
	outer.info_type = 5;
	OrvaJumpInfo nested{};
	nested.type = ORVA_PATCH_INFO_RGCTX_FETCH;
	nested.data.rgctx_entry = &outer;

	testing::internal::CaptureStdout ();
	orva_print_ji (&fetch);
	printf ("|");
	orva_print_ji (&nested);
	EXPECT_EQ (std::string ("[RGCTX_FETCH [CLASS] - ") + test_rgctx_info_type_name (1) + "]|[RGCTX_FETCH [RGCTX_FETCH [CLASS] - " +
	                test_rgctx_info_type_name (1) + "] - " + test_rgctx_info_type_name (5) + "]",
	        testing::internal::GetCapturedStdout ());
	// The names are indexed by patch kind, so a name table out of step with the enumeration would
	// show up here.
	EXPECT_STREQ ("NONE", patch_info_str [ORVA_PATCH_INFO_NONE]);
	EXPECT_STREQ ("JIT_ICALL_ADDR", patch_info_str [ORVA_PATCH_INFO_JIT_ICALL_ADDR]);
}

TEST (IRPrint, RegisterNamesByBank)
{
	// The three integer banks share one set of names; the bank only changes the name for
	// floating-point and SIMD registers.
	EXPECT_STREQ ("%ebx", orva_regname_full (3, ORVA_REG_INT));
	EXPECT_STREQ ("%ebx", orva_regname_full (3, ORVA_REG_INT_REF));
	EXPECT_STREQ ("%ebx", orva_regname_full (3, ORVA_REG_INT_MP));
	EXPECT_STREQ ("%fr3", orva_regname_full (3, ORVA_REG_DOUBLE));
	EXPECT_STREQ ("%xmm3", orva_regname_full (3, ORVA_REG_SIMD));
	EXPECT_DEATH (orva_regname_full (3, 5), "bank == ORVA_REG_DOUBLE");
}

TEST (IRPrint, BlockSets)
{
	IrCompile c;
	// Bits in the set are positions in the block list and not block numbers, so 1, 2 and 3 stand
	// for BB4, BB7 and BB9.
	c.parse ("BB0:\nBB4:\nBB7:\nBB9:\n");
	OrvaBitSet *set = orva_bitset_new (64, 0);
	orva_bitset_set (set, 1);
	orva_bitset_set (set, 2);
	orva_bitset_set (set, 3);
	orva_bitset_set (set, 40); // beyond the blocks: ends the listing
	testing::internal::CaptureStdout ();
	// The last argument is a position too: 2 puts BB7 in brackets, and 99 matches no block. A null
	// name leaves out the title.
	orva_blockset_print (c.cfg, set, "DOM", 2);
	orva_blockset_print (c.cfg, set, nullptr, 99);
	EXPECT_EQ ("DOM: BB4 [BB7] BB9\n BB4 BB7 BB9\n", testing::internal::GetCapturedStdout ());
	orva_bitset_free (set);
}

} // namespace
