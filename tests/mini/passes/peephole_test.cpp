// Generic peephole rules, the x86 lowering pass and the two x86 peephole passes.
#include <gtest/gtest.h>
#include <string.h>

#include "mini/ir/ir.h"
#include "mini/x86/x86-lowering.h"
#include "mini/x86/x86-registers.h"
#include "tests/mini/ir_fixture.h"

namespace {

struct Case {
	const char *in;
	const char *out;
};

enum Pass {
	GENERIC_LAST,
	PASS_1,
	PASS_2,
	LOWERING
};

void
run_cases (Pass pass, const Case *cases, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		IrCompile c;
		c.cfg->frame_reg = X86_EBP;
		OrvaBasicBlock *bb = c.parse (cases [i].in);
		ASSERT_NE (nullptr, bb) << cases [i].in;
		switch (pass) {
		case GENERIC_LAST:
			orva_peephole_ins (bb, bb->last_ins);
			break;
		case PASS_1:
			orva_arch_peephole_pass_1 (c.cfg, bb);
			break;
		case PASS_2:
			orva_arch_peephole_pass_2 (c.cfg, bb);
			break;
		case LOWERING:
			orva_arch_lowering_pass (c.cfg, bb);
			break;
		}
		EXPECT_EQ (cases [i].out, c.dump (bb)) << "input:\n"
		                                       << cases [i].in;
	}
}

TEST (GenericPeephole, Rules)
{
	const Case cases [] = {
		{ "nop", "" },
		{ "move R15 <- R15", "" },
		{ "fmove R15 <- R15", "" },
		{ "move R15 <- R16\nmove R16 <- R15", "move R15 <- R16\n" },
		{ "move R15 <- R17\nmove R16 <- R15", "move R15 <- R17\nmove R16 <- R15\n" },
		{ "fmove R15 <- R16\nmove R16 <- R15", "fmove R15 <- R16\nmove R16 <- R15\n" },
		{ "mul_imm R15 <- R15 [1]", "" },
		{ "mul_imm R16 <- R15 [1]", "move R16 <- R15\n" },
		{ "mul_imm R16 <- R15 [2]", "mul_imm R16 <- R15\n" },
		// load after store
		{ "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %eax <- [%ebp + 0xfffffff8]",
		        "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\n" },
		{ "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff8]",
		        "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nmove %ecx <- %eax\n" },
		{ "store_membase_reg [%ebp + 0x8] <- %eax\nload_membase %ecx <- [%ebp + 0x8]",
		        "store_membase_reg [%ebp + 0x8] <- %eax\nmove %ecx <- %eax\n" },
		{ "store_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff8]",
		        "store_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff8]\n" },
		// an unsigned 32-bit reload reads back the stored register as a signed one does
		{ "storei4_membase_reg [%ebp + 0xffffffe8] <- %ebx\nloadu4_membase %eax <- [%ebp + 0xffffffe8]",
		        "storei4_membase_reg [%ebp + 0xffffffe8] <- %ebx\nmove %eax <- %ebx\n" },
		{ "storei4_membase_reg [%ebp + 0xffffffe8] <- %ebx\nloadu4_membase %ebx <- [%ebp + 0xffffffe8]",
		        "storei4_membase_reg [%ebp + 0xffffffe8] <- %ebx\n" },
		{ "storei2_membase_reg [%ebp + 0xffffffe8] <- %ebx\nloadu4_membase %eax <- [%ebp + 0xffffffe8]",
		        "storei2_membase_reg [%ebp + 0xffffffe8] <- %ebx\nloadu4_membase %eax <- [%ebp + 0xffffffe8]\n" },
		{ "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff4]",
		        "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff4]\n" },
		{ "storei4_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def\nloadi4_membase %ecx <- [%ebp + 0x8]",
		        "storei4_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def R0\nmove %ecx <- %eax\n" },
		{ "storei1_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def\nloadu1_membase %ecx <- [%ebp + 0x8]",
		        "storei1_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def R0\nloadu1_membase %ecx <- [%ebp + 0x8]\n" },
		// load after load
		{ "load_membase %eax <- [%eax + 0x4]\nload_membase %ecx <- [%eax + 0x4]",
		        "load_membase %eax <- [%eax + 0x4]\nload_membase %ecx <- [%eax + 0x4]\n" },
		{ "load_membase %edx <- [%eax + 0x4]\nloadi4_membase %ecx <- [%eax + 0x4]",
		        "load_membase %edx <- [%eax + 0x4]\nmove %ecx <- %edx\n" },
		{ "loadi4_membase R20 <- [R8 + 0x4]\nloadi4_membase R20 <- [R8 + 0x4]", "loadi4_membase R20 <- [R8 + 0x4]\n" },
		// narrow loads after narrow stores
		{ "storei1_membase_reg [%esi] <- %ecx\nloadu1_membase %edx <- [%esi + 0x0]",
		        "storei1_membase_reg [%esi] <- %ecx\nint_conv_to_u1 %edx <- %ecx\n" },
		{ "storei1_membase_reg [%esi] <- %ecx\nloadi1_membase %edx <- [%esi + 0x0]",
		        "storei1_membase_reg [%esi] <- %ecx\nint_conv_to_i1 %edx <- %ecx\n" },
		{ "storei2_membase_reg [%esi + 0x2] <- %ecx\nloadi2_membase %edx <- [%esi + 0x2]",
		        "storei2_membase_reg [%esi + 0x2] <- %ecx\nint_conv_to_i2 %edx <- %ecx\n" },
		{ "storei2_membase_reg [%esi + 0x2] <- %ecx\nloadu2_membase %edx <- [%esi + 0x2]",
		        "storei2_membase_reg [%esi + 0x2] <- %ecx\nint_conv_to_u2 %edx <- %ecx\n" },
		{ "storei4_membase_reg [%esi] <- %ecx\nloadu1_membase %edx <- [%esi + 0x0]",
		        "storei4_membase_reg [%esi] <- %ecx\nloadu1_membase %edx <- [%esi + 0x0]\n" },
	};
	run_cases (GENERIC_LAST, cases, sizeof cases / sizeof cases [0]);
}

TEST (GenericPeephole, DeletingTheOnlyInstructionEmptiesTheBlock)
{
	IrCompile c;
	OrvaBasicBlock *bb = c.parse ("move R9 <- R9");
	orva_peephole_ins (bb, bb->code);
	EXPECT_EQ (nullptr, bb->code);
	EXPECT_EQ (nullptr, bb->last_ins);
}

TEST (X86Lowering, DivisionsByImmediates)
{
	const Case cases [] = {
		{ "int_rem_imm R9 <- R8 [8]", "int_rem_imm R9 <- R8 clobbers: d\n" },
		{ "int_rem_imm R9 <- R8 [6]", "iconst R10 <- [6]\nint_rem R9 <- R8 R10 clobbers: a\n" },
		{ "int_div_imm R9 <- R8 [8]", "iconst R10 <- [8]\nint_div R9 <- R8 R10 clobbers: d\n" },
		{ "int_div_un_imm R9 <- R8 [3]", "iconst R10 <- [3]\nint_div_un R9 <- R8 R10 clobbers: d\n" },
		{ "int_rem_un_imm R9 <- R8 [8]", "iconst R10 <- [8]\nint_rem_un R9 <- R8 R10 clobbers: a\n" },
		{ "int_add_imm R9 <- R8 [8]", "int_add_imm R9 <- R8 [8] clobbers: 1\n" },
	};
	run_cases (LOWERING, cases, sizeof cases / sizeof cases [0]);

	IrCompile c;
	OrvaBasicBlock *bb = c.parse ("int_rem_imm R9 <- R8 [6]\nint_div_imm R11 <- R9 [7]");
	orva_arch_lowering_pass (c.cfg, bb);
	EXPECT_EQ (14, c.cfg->next_vreg);
	EXPECT_EQ (14u, bb->max_vreg);
}

TEST (X86Peephole, FirstPass)
{
	const Case cases [] = {
		{ "icompare_imm R8 [0]", "x86_test_null R8\n" },
		{ "compare_imm R8 [0]", "x86_test_null R8\n" },
		{ "icompare_imm R8 [3]", "icompare_imm R8 [3]\n" },
		{ "int_add_imm R9 <- %eax [4]", "x86_lea_membase R9 <- %eax\n" },
		{ "add_imm R9 <- %ebp [1]", "x86_lea_membase R9 <- %ebp\n" },
		{ "int_add_imm R9 <- R9 [1]", "x86_inc_reg R9 <- R9 clobbers: 1\n" },
		{ "int_add_imm R9 <- R8 [1]", "int_add_imm R9 <- R8 [1] clobbers: 1\n" },
		{ "int_add_imm %eax <- %eax [1]", "x86_inc_reg %eax <- %eax clobbers: 1\n" },
		{ "int_sub_imm R9 <- R9 [1]", "x86_dec_reg R9 <- R9 clobbers: 1\n" },
		{ "int_sub_imm R9 <- R9 [2]", "int_sub_imm R9 <- R9 [2] clobbers: 1\n" },
		{ "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0xfffffff8] [5]",
		        "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\ncompare_imm R9 [5]\n" },
		{ "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0xfffffff8] [0]",
		        "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_test_null R9\n" },
		{ "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0x8] [5]",
		        "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0x8]\n" },
		{ "store_membase_reg [%ebp + 0x8] <- R9\nx86_push_membase [%ebp + 0x8]",
		        "store_membase_reg [%ebp + 0x8] <- R9\nx86_push R9\n" },
		{ "storei4_membase_reg [%ebp + 0x8] <- R9\nx86_push_membase [%ebp + 0x8]",
		        "storei4_membase_reg [%ebp + 0x8] <- R9\nx86_push R9\n" },
		// then the generic rules
		{ "move R9 <- R9\nicompare_imm R9 [0]", "x86_test_null R9\n" },
	};
	run_cases (PASS_1, cases, sizeof cases / sizeof cases [0]);

	IrCompile c;
	OrvaBasicBlock *bb = c.parse ("int_sub_imm R9 <- %ebp [8]");
	orva_arch_peephole_pass_1 (c.cfg, bb);
	EXPECT_EQ (OP_X86_LEA_MEMBASE, bb->code->opcode);
	EXPECT_EQ (-8, bb->code->inst_imm);
}

// Unoptimised C# keeps a condition in a bool local (cgt; stloc; ldloc; brtrue): the branch or the
// setcc that tests the copy reads the first compare's flags instead.
TEST (X86Peephole, CompareIntoABoolThenBranch)
{
	const Case cases [] = {
		// through a register variable and a copy: the copy goes, the variable stays
		{ "icompare_imm R33 [0]\nint_ceq %esi <-\nmove R36 <- %esi\nicompare_imm R36 [0]\nint_beq [B0]",
		        "x86_test_null R33\nint_ceq %esi <-\nint_bne_un [B0]\n" },
		{ "icompare %eax %ecx\nint_clt R9 <-\nmove R10 <- R9\nicompare_imm R10 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_blt [B0]\n" },
		{ "icompare %eax %ecx\nint_cgt_un R9 <-\nicompare_imm R9 [0]\nint_beq [B0]",
		        "icompare %eax %ecx\nint_ble_un [B0]\n" },
		// !(a > b) stored with sete, reloaded and tested: one compare and one branch
		{ "icompare %ebx %ecx\nint_cgt R101 <-\nicompare_imm R101 [0]\nx86_seteq_membase [%ebp + 0xffffffd8]\n"
		  "loadu1_membase R104 <- [%ebp + 0xffffffd8]\nicompare_imm R104 [0]\nint_bne_un [B0]",
		        "icompare %ebx %ecx\nint_cle R105 <-\nstorei1_membase_reg [%ebp + 0xffffffd8] <- R105\nint_ble [B0]\n" },
		{ "icompare %ebx %ecx\nint_clt_un R101 <-\nicompare_imm R101 [0]\nx86_setne_membase [%ebp + 0xffffffd8]",
		        "icompare %ebx %ecx\nint_clt_un R102 <-\nstorei1_membase_reg [%ebp + 0xffffffd8] <- R102\n" },
		// a setcc of the bool: the negated condition; the bool stays while something reads it
		{ "icompare %eax %ecx\nint_clt R9 <-\nicompare_imm R9 [0]\nint_ceq R10 <-\nstorei4_membase_reg [%ebp + 0x8] <- R9",
		        "icompare %eax %ecx\nint_clt R9 <-\nint_cge R10 <-\nstorei4_membase_reg [%ebp + 0x8] <- R9\n" },
		{ "icompare %eax %ecx\nint_ceq R9 <-\nicompare_imm R9 [0]\nint_cneq R10 <-",
		        "icompare %eax %ecx\nint_ceq R10 <-\n" },
		// a 32-bit slot between the setcc and the test
		{ "icompare %eax %ecx\nint_cgt R9 <-\nstorei4_membase_reg [%ebp + 0xfffffff0] <- R9\nmove R11 <- R12\n"
		  "loadi4_membase R10 <- [%ebp + 0xfffffff0]\nicompare_imm R10 [0]\nint_beq [B0]",
		        "icompare %eax %ecx\nint_cgt R9 <-\nstorei4_membase_reg [%ebp + 0xfffffff0] <- R9\nmove R11 <- R12\n"
		        "int_ble [B0]\n" },
		// left alone: the flags change between the setcc and the test
		{ "icompare %eax %ecx\nint_clt R9 <-\nint_add_imm R12 <- R12 [2]\nicompare_imm R9 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_clt R9 <-\nint_add_imm R12 <- R12 [2] clobbers: 1\nx86_test_null R9\n"
		        "int_bne_un [B0]\n" },
		{ "icompare %eax %ecx\nint_clt R9 <-\niconst R12 <- [0]\nicompare_imm R9 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_clt R9 <-\niconst R12 <- [0]\nx86_test_null R9\nint_bne_un [B0]\n" },
		// the slot is written again in part, or through another base, or read through a
		// base that is not the frame (such a load may be a null check)
		{ "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%ebp + 0xfffffff8] <- R9\n"
		  "storei4_membase_reg [%ebp + 0xfffffff6] <- R12\nloadu1_membase R10 <- [%ebp + 0xfffffff8]\n"
		  "icompare_imm R10 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%ebp + 0xfffffff8] <- R9\n"
		        "storei4_membase_reg [%ebp + 0xfffffff6] <- R12\nloadu1_membase R10 <- [%ebp + 0xfffffff8]\n"
		        "x86_test_null R10\nint_bne_un [B0]\n" },
		{ "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%ebp + 0xfffffff8] <- R9\n"
		  "storei1_membase_reg [%esi] <- R12\nloadu1_membase R10 <- [%ebp + 0xfffffff8]\n"
		  "icompare_imm R10 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%ebp + 0xfffffff8] <- R9\n"
		        "storei1_membase_reg [%esi] <- R12\nloadu1_membase R10 <- [%ebp + 0xfffffff8]\n"
		        "x86_test_null R10\nint_bne_un [B0]\n" },
		{ "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%esi + 0x8] <- R9\nmove R11 <- R12\n"
		  "loadu1_membase R10 <- [%esi + 0x8]\nicompare_imm R10 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%esi + 0x8] <- R9\nmove R11 <- R12\n"
		        "loadu1_membase R10 <- [%esi + 0x8]\nx86_test_null R10\nint_bne_un [B0]\n" },
		// a byte written, a word read back; a value that is no bool; a bool made in another block
		{ "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%ebp + 0xfffffff8] <- R9\nmove R11 <- R12\n"
		  "loadi4_membase R10 <- [%ebp + 0xfffffff8]\nicompare_imm R10 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_cgt R9 <-\nstorei1_membase_reg [%ebp + 0xfffffff8] <- R9\nmove R11 <- R12\n"
		        "loadi4_membase R10 <- [%ebp + 0xfffffff8]\nx86_test_null R10\nint_bne_un [B0]\n" },
		{ "icompare %eax %ecx\nint_cgt R9 <-\nint_add R10 <- R9 R9\nicompare_imm R10 [0]\nint_bne_un [B0]",
		        "icompare %eax %ecx\nint_cgt R9 <-\nint_add R10 <- R9 R9 clobbers: 1\nx86_test_null R10\nint_bne_un [B0]\n" },
		{ "move R10 <- %esi\nicompare_imm R10 [0]\nint_bne_un [B0]", "move R10 <- %esi\nx86_test_null R10\nint_bne_un [B0]\n" },
		// the test's flags are read once more after the setcc that would take them
		{ "icompare %eax %ecx\nint_clt R9 <-\nicompare_imm R9 [0]\nint_ceq R10 <-\nint_beq [B0]",
		        "icompare %eax %ecx\nint_clt R9 <-\nx86_test_null R9\nint_ceq R10 <-\nint_beq [B0]\n" },
		// a compare against another value than zero
		{ "icompare %eax %ecx\nint_cgt R9 <-\nicompare_imm R9 [1]\nint_beq [B0]",
		        "icompare %eax %ecx\nint_cgt R9 <-\nicompare_imm R9 [1]\nint_beq [B0]\n" },
	};
	run_cases (PASS_1, cases, sizeof cases / sizeof cases [0]);
}

// A zero test right after an operation that already set the flags the way the readers use them.
TEST (X86Peephole, ZeroTestAfterArithmetic)
{
	const Case cases [] = {
		{ "int_and_imm %eax <- %eax [3]\nx86_test_null %eax\nint_blt [B0]", "int_and_imm %eax <- %eax [3] clobbers: 1\nint_blt [B0]\n" },
		{ "x86_xor_reg_membase %eax <- %eax %ebp\nx86_test_null %eax\nint_clt %ecx <-\n"
		  "storei1_membase_reg [%ebp + 0xfffffff0] <- %ecx\nint_bgt_un [B0]",
		        "x86_xor_reg_membase %eax <- %eax %ebp clobbers: 1\nint_clt %ecx <-\n"
		        "storei1_membase_reg [%ebp + 0xfffffff0] <- %ecx\nint_bgt_un [B0]\n" },
		{ "int_add %eax <- %eax %ecx\nx86_test_null %eax\nint_beq [B0]", "int_add %eax <- %eax %ecx clobbers: 1\nint_beq [B0]\n" },
		{ "int_sub_imm %eax <- %eax [1]\nx86_test_null %eax\nint_bne_un [B0]", "x86_dec_reg %eax <- %eax clobbers: 1\nint_bne_un [B0]\n" },
		// the readers stop at the next compare
		{ "int_add %eax <- %eax %ecx\nx86_test_null %eax\nint_ceq %edx <-\nicompare %eax %ecx\nint_blt [B0]",
		        "int_add %eax <- %eax %ecx clobbers: 1\nint_ceq %edx <-\nicompare %eax %ecx\nint_blt [B0]\n" },
		// kept: add and sub leave carry and overflow of their own, which signed and unsigned
		// conditions read, also past a copy
		{ "int_add %eax <- %eax %ecx\nx86_test_null %eax\nint_blt [B0]",
		        "int_add %eax <- %eax %ecx clobbers: 1\nx86_test_null %eax\nint_blt [B0]\n" },
		{ "int_add %eax <- %eax %ecx\nx86_test_null %eax\nint_ceq %edx <-\nmove %esi <- %edx\nint_bgt_un [B0]",
		        "int_add %eax <- %eax %ecx clobbers: 1\nx86_test_null %eax\nint_ceq %edx <-\nmove %esi <- %edx\nint_bgt_un [B0]\n" },
		// kept: another register, a multiply, an operation not in place, no reader
		{ "int_and_imm %eax <- %eax [3]\nx86_test_null %ecx\nint_beq [B0]",
		        "int_and_imm %eax <- %eax [3] clobbers: 1\nx86_test_null %ecx\nint_beq [B0]\n" },
		{ "int_mul %eax <- %eax %ecx\nx86_test_null %eax\nint_beq [B0]",
		        "int_mul %eax <- %eax %ecx clobbers: 1\nx86_test_null %eax\nint_beq [B0]\n" },
		{ "int_or %eax <- %ecx %edx\nx86_test_null %eax\nint_beq [B0]",
		        "int_or %eax <- %ecx %edx clobbers: 1\nx86_test_null %eax\nint_beq [B0]\n" },
		{ "int_or %eax <- %eax %edx\nx86_test_null %eax", "int_or %eax <- %eax %edx clobbers: 1\nx86_test_null %eax\n" },
	};
	run_cases (PASS_2, cases, sizeof cases / sizeof cases [0]);
}

// mov d, a; add d, b: one lea d, [a + b] when nothing reads the add's flags.
TEST (X86Peephole, CopyAndAddAsLea)
{
	const Case cases [] = {
		{ "move %eax <- %edx\nint_add %eax <- %eax %ecx", "x86_lea %eax <- %edx %ecx\n" },
		{ "move %eax <- %edx\nint_add_imm %eax <- %eax [1]", "x86_lea_membase %eax <- %edx\n" },
		// kept: the other source is the destination or the stack pointer, the copy comes from
		// the stack pointer, a branch reads the add's flags, the add does not work in place
		{ "move %eax <- %edx\nint_add %eax <- %eax %eax", "move %eax <- %edx\nint_add %eax <- %eax %eax clobbers: 1\n" },
		{ "move %eax <- %edx\nint_add %eax <- %eax %esp", "move %eax <- %edx\nint_add %eax <- %eax %esp clobbers: 1\n" },
		{ "move %eax <- %esp\nint_add_imm %eax <- %eax [4]", "move %eax <- %esp\nint_add_imm %eax <- %eax [4] clobbers: 1\n" },
		{ "move %eax <- %edx\nint_add %eax <- %eax %ecx\nint_beq [B0]",
		        "move %eax <- %edx\nint_add %eax <- %eax %ecx clobbers: 1\nint_beq [B0]\n" },
		{ "move %eax <- %edx\nint_add %ebx <- %ecx %eax", "move %eax <- %edx\nint_add %ebx <- %ecx %eax clobbers: 1\n" },
	};
	run_cases (PASS_2, cases, sizeof cases / sizeof cases [0]);

	IrCompile c;
	OrvaBasicBlock *bb = c.parse ("move %ecx <- %esi\nint_sub_imm %ecx <- %ecx [8]");
	orva_arch_peephole_pass_2 (c.cfg, bb);
	ASSERT_EQ (1, c.count (bb));
	EXPECT_EQ (OP_X86_LEA_MEMBASE, bb->code->opcode);
	EXPECT_EQ (X86_ESI, bb->code->sreg1);
	EXPECT_EQ (-8, bb->code->inst_imm);
}

TEST (X86Peephole, SecondPass)
{
	const Case cases [] = {
		{ "iconst %eax <- [0]\n"
		  "storei4_membase_imm [%ebp + 0xfffffff8] <- [0]\n"
		  "storei1_membase_imm [%ebp + 0xfffffff7] <- [0]\n"
		  "store_membase_imm [%ebp + 0xfffffff0] <- [0]\n"
		  "storei4_membase_imm [%ebp + 0xffffffec] <- [5]\n"
		  "storei4_membase_imm [%ebp + 0xffffffe8] <- [0]",
		        "int_xor %eax <- %eax %eax clobbers: 1\n"
		        "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\n"
		        "storei1_membase_imm [%ebp + 0xfffffff7] <-\n"
		        "store_membase_reg [%ebp + 0xfffffff0] <- %eax\n"
		        "storei4_membase_imm [%ebp + 0xffffffec] <-\n"
		        "storei4_membase_imm [%ebp + 0xffffffe8] <-\n" },
		{ "iconst %eax <- [0]\nmove %ecx <- %edx\nstorei4_membase_imm [%ebp + 0x8] <- [0]",
		        "int_xor %eax <- %eax %eax clobbers: 1\nmove %ecx <- %edx\nstorei4_membase_imm [%ebp + 0x8] <-\n" },
		{ "iconst %eax <- [5]", "iconst %eax <- [5]\n" },
		// The carry flag the xor would clear is read next.
		{ "iconst %eax <- [0]\nint_adc %ecx <- %ecx %eax", "iconst %eax <- [0]\nint_adc %ecx <- %ecx %eax clobbers: 1\n" },
		{ "iconst %eax <- [0]\nsbb_imm %ecx <- %ecx [0]", "iconst %eax <- [0]\nsbb_imm %ecx <- %ecx clobbers: 1\n" },
		// So are the flags a compare left for a branch.
		{ "icompare %ecx %edx\niconst %eax <- [0]\nint_beq [B0]",
		        "icompare %ecx %edx\niconst %eax <- [0]\nint_beq [B0]\n" },
		// ... also past instructions that keep them, as between a fused compare and its branch
		{ "icompare %ecx %edx\nint_cgt %esi <-\niconst %eax <- [0]\nmove %ebx <- %eax\nint_beq [B0]",
		        "icompare %ecx %edx\nint_cgt %esi <-\niconst %eax <- [0]\nmove %ebx <- %eax\nint_beq [B0]\n" },
		{ "int_add_imm %eax <- %eax [1]", "x86_inc_reg %eax <- %eax clobbers: 1\n" },
		{ "sub_imm %eax <- %eax [1]", "x86_dec_reg %eax <- %eax clobbers: 1\n" },
		{ "move %eax <- %eax\nint_add_imm %ecx <- %ecx [2]", "int_add_imm %ecx <- %ecx [2] clobbers: 1\n" },
	};
	run_cases (PASS_2, cases, sizeof cases / sizeof cases [0]);
}

// A double loaded onto the x87 stack and consumed at once by an operation becomes that
// operation on the memory operand (inst_c1 its x87 /digit); loaded as source 1, which the
// allocator swaps under source 2, it becomes the reversed form. The indexed form keeps its index
// and shift.
TEST (X86Peephole, DoubleLoadFoldsIntoItsOperation)
{
	enum { FADD = 0, FMUL = 1, FSUB = 4, FSUBR = 5, FDIV = 6, FDIVR = 7 };
	const struct {
		const char *in;
		int opcode, digit, dreg, sreg1, base, index, offset;
	} cases [] = {
		{ "loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nfloat_sub %fr0 <- %fr0 %fr1", OP_X86_FP_ARITH_MEMBASE, FSUB, 0, 0,
		        X86_EBP, -1, -16 },
		{ "loadr8_membase %fr2 <- [%esi + 0x8]\nfloat_div %fr1 <- %fr1 %fr2", OP_X86_FP_ARITH_MEMBASE, FDIV, 1, 1, X86_ESI,
		        -1, 8 },
		{ "loadr8_membase %fr1 <- [%esi + 0x8]\nfloat_add %fr0 <- %fr0 %fr1", OP_X86_FP_ARITH_MEMBASE, FADD, 0, 0, X86_ESI,
		        -1, 8 },
		{ "loadr8_memindex %fr1 <- [%ebx + 0x10] %edi\nfloat_mul %fr0 <- %fr0 %fr1", OP_X86_FP_ARITH_MEMINDEX, FMUL, 0, 0,
		        X86_EBX, X86_EDI, 16 },
		{ "loadr8_memindex %fr1 <- [%ebx + 0x10] %edi\nfloat_sub %fr2 <- %fr0 %fr1", OP_X86_FP_ARITH_MEMINDEX, FSUB, 2, 0,
		        X86_EBX, X86_EDI, 16 },
		// a copy the allocator placed between renames another entry and stays
		{ "loadr8_memindex %fr2 <- [%ebx + 0x10] %edi\nfmove %fr1 <- %fr0\nfloat_mul %fr1 <- %fr1 %fr2",
		        OP_X86_FP_ARITH_MEMINDEX, FMUL, 1, 1, X86_EBX, X86_EDI, 16 },
		// the allocator's copy of the loaded value into the operation's destination renames it
		{ "loadr8_membase %fr0 <- [%ebp + 0xffffffd4]\nfmove %fr1 <- %fr0\nfloat_mul %fr1 <- %fr2 %fr1",
		        OP_X86_FP_ARITH_MEMBASE, FMUL, 1, 2, X86_EBP, -1, -44 },
		// loaded as source 1: [m] - st(0) and [m] / st(0), the exchange gone
		{ "loadr8_membase %fr1 <- [%ebp + 0x24]\nx86_fxch [1]\nfloat_div %fr0 <- %fr1 %fr0", OP_X86_FP_ARITH_MEMBASE, FDIVR,
		        0, 0, X86_EBP, -1, 36 },
		{ "loadr8_memindex %fr2 <- [%ebx + 0x10] %edi\nfmove %fr1 <- %fr0\nx86_fxch [1]\nfloat_sub %fr1 <- %fr2 %fr1",
		        OP_X86_FP_ARITH_MEMINDEX, FSUBR, 1, 1, X86_EBX, X86_EDI, 16 },
	};
	for (auto &k : cases) {
		IrCompile c;
		OrvaBasicBlock *bb = c.parse (k.in);
		ASSERT_NE (nullptr, bb) << k.in;
		bb->code->backend.shift_amount = 3;
		int n = c.count (bb);
		int exchanges = strstr (k.in, "x86_fxch") ? 1 : 0;
		orva_arch_peephole_pass_2 (c.cfg, bb);
		ASSERT_EQ (n - 1 - exchanges, c.count (bb)) << k.in;
		OrvaInst *ins = bb->last_ins;
		EXPECT_EQ (k.opcode, ins->opcode) << k.in;
		EXPECT_EQ (k.digit, ins->inst_c1) << k.in;
		EXPECT_EQ (k.dreg, ins->dreg) << k.in;
		EXPECT_EQ (k.sreg1, ins->sreg1) << k.in;
		EXPECT_EQ (k.base, ins->sreg2) << k.in;
		EXPECT_EQ (k.index, ins->sreg3) << k.in;
		EXPECT_EQ (k.offset, ins->inst_offset) << k.in;
		EXPECT_EQ (3, ins->backend.shift_amount) << k.in;
	}

	// kept: the loaded value is not where the operation reads it (another exchange, or one
	// further down), a single, an operation with no memory form, a store between, a constant,
	// the old name of a loaded value a copy renamed, a copy over the loaded value's name
	const char *kept [] = {
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nx86_fxch [2]\nfloat_sub %fr0 <- %fr1 %fr0",
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nx86_fxch [1]\nx86_fxch [2]\nfloat_sub %fr0 <- %fr1 %fr0",
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nx86_fxch [1]\nfloat_sub %fr0 <- %fr0 %fr1",
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nfloat_sub %fr0 <- %fr1 %fr0",
		"loadr4_membase %fr1 <- [%ebp + 0xfffffff0]\nfloat_add %fr0 <- %fr0 %fr1",
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nfloat_rem %fr0 <- %fr0 %fr1",
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nstorer8_membase_reg [%esi] <- %fr1\nfloat_add %fr0 <- %fr0 %fr1",
		"r8const %fr1 <- [1.500000]\nfloat_mul %fr0 <- %fr0 %fr1",
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nfmove %fr2 <- %fr1\nfloat_add %fr0 <- %fr0 %fr1",
		"loadr8_membase %fr1 <- [%ebp + 0xfffffff0]\nfmove %fr1 <- %fr3\nfloat_add %fr0 <- %fr0 %fr1",
	};
	for (const char *in : kept) {
		IrCompile c;
		OrvaBasicBlock *bb = c.parse (in);
		ASSERT_NE (nullptr, bb) << in;
		std::string before = c.dump (bb);
		orva_arch_peephole_pass_2 (c.cfg, bb);
		EXPECT_EQ (before, c.dump (bb)) << in;
	}
}

TEST (X86Lowering, Predicates)
{
	EXPECT_TRUE (orva_arch_opcode_supported (OP_ATOMIC_ADD_I4));
	EXPECT_TRUE (orva_arch_opcode_supported (OP_ATOMIC_EXCHANGE_I4));
	EXPECT_TRUE (orva_arch_opcode_supported (OP_ATOMIC_CAS_I4));
	EXPECT_FALSE (orva_arch_opcode_supported (OP_ATOMIC_ADD_I8));
	EXPECT_FALSE (orva_arch_opcode_supported (OP_ATOMIC_EXCHANGE_I8));
	EXPECT_FALSE (orva_arch_opcode_supported (OP_ATOMIC_CAS_I8));
	EXPECT_FALSE (orva_arch_opcode_supported (OP_INT_ADD));
	EXPECT_TRUE (orva_arch_is_inst_imm (0x123456789LL));
}

} // namespace
