// Generic peephole rules, the x86 lowering pass and the two x86 peephole passes.
#include <gtest/gtest.h>

#include "mini/ir/ir.h"
#include "mini/x86/x86-lowering.h"
#include "tests/mini/ir_fixture.h"

namespace {

// Both strings are IR text, but the printer's output is not always valid as a copy of the input:
// it adds "clobbers" notes and leaves out some immediates, as in "mul_imm R16 <- R15" for a factor
// of 2. A case cannot detect a wrong immediate there; such a value has to be read from the
// instruction.
struct Case {
    const char *in;
    const char *out;
};

// GENERIC_LAST applies the rules to the block's last instruction alone, while the other three run
// a pass over the whole block.
enum Pass { GENERIC_LAST, PASS_1, PASS_2, LOWERING };

// Each case gets a fresh IrCompile, so new register numbers do not depend on earlier cases. A
// parse failure returns from this function only: the remaining cases are skipped, but the calling
// test continues.
void run_cases(Pass pass, const Case *cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        IrCompile c;
        OrvaBasicBlock *bb = c.parse(cases[i].in);
        ASSERT_NE(nullptr, bb) << cases[i].in;
        switch (pass) {
        case GENERIC_LAST:
            // The earlier instructions serve as context for the rule and are not simplified
            // themselves, so the instruction under test must come last in the input.
            orva_peephole_ins(bb, bb->last_ins);
            break;
        case PASS_1:
            orva_arch_peephole_pass_1(c.cfg, bb);
            break;
        case PASS_2:
            orva_arch_peephole_pass_2(c.cfg, bb);
            break;
        case LOWERING:
            orva_arch_lowering_pass(c.cfg, bb);
            break;
        }
        EXPECT_EQ(cases[i].out, c.dump(bb)) << "input:\n" << cases[i].in;
    }
}

// A load is replaced only if the previous access used the same base and offset. The stored
// register then supplies the value: loading into the same register deletes the load, loading into
// another turns it into a move. The pair's widths matter too: store_membase_reg followed by
// loadi4_membase stays, although load_membase followed by loadi4_membase is combined. A first load
// that overwrites its own base, as in "%eax <- [%eax + 0x4]", blocks the rule because the second
// address is a different one.
TEST(GenericPeephole, Rules)
{
    // Offsets print as 32-bit hex, so 0xfffffff8 is -8. After a narrow store the register may hold
    // higher bits that memory lost, so the load becomes a sign or zero extension instead of a
    // move. A gc_liveness_def in between is looked through for the 4-byte pair but not for the
    // byte pair.
    const Case cases[] = {
        {"nop", ""},
        {"move R15 <- R15", ""},
        {"fmove R15 <- R15", ""},
        {"move R15 <- R16\nmove R16 <- R15", "move R15 <- R16\n"},
        {"move R15 <- R17\nmove R16 <- R15", "move R15 <- R17\nmove R16 <- R15\n"},
        {"fmove R15 <- R16\nmove R16 <- R15", "fmove R15 <- R16\nmove R16 <- R15\n"},
        {"mul_imm R15 <- R15 [1]", ""},
        {"mul_imm R16 <- R15 [1]", "move R16 <- R15\n"},
        {"mul_imm R16 <- R15 [2]", "mul_imm R16 <- R15\n"},
        // load after store
        {"storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %eax <- [%ebp + 0xfffffff8]",
         "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\n"},
        {"storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff8]",
         "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nmove %ecx <- %eax\n"},
        {"store_membase_reg [%ebp + 0x8] <- %eax\nload_membase %ecx <- [%ebp + 0x8]",
         "store_membase_reg [%ebp + 0x8] <- %eax\nmove %ecx <- %eax\n"},
        {"store_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff8]",
         "store_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff8]\n"},
        {"storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff4]",
         "storei4_membase_reg [%ebp + 0xfffffff8] <- %eax\nloadi4_membase %ecx <- [%ebp + 0xfffffff4]\n"},
        {"storei4_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def\nloadi4_membase %ecx <- [%ebp + 0x8]",
         "storei4_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def R0\nmove %ecx <- %eax\n"},
        {"storei1_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def\nloadu1_membase %ecx <- [%ebp + 0x8]",
         "storei1_membase_reg [%ebp + 0x8] <- %eax\ngc_liveness_def R0\nloadu1_membase %ecx <- [%ebp + 0x8]\n"},
        // load after load
        {"load_membase %eax <- [%eax + 0x4]\nload_membase %ecx <- [%eax + 0x4]",
         "load_membase %eax <- [%eax + 0x4]\nload_membase %ecx <- [%eax + 0x4]\n"},
        {"load_membase %edx <- [%eax + 0x4]\nloadi4_membase %ecx <- [%eax + 0x4]",
         "load_membase %edx <- [%eax + 0x4]\nmove %ecx <- %edx\n"},
        {"loadi4_membase R20 <- [R8 + 0x4]\nloadi4_membase R20 <- [R8 + 0x4]", "loadi4_membase R20 <- [R8 + 0x4]\n"},
        // narrow loads after narrow stores
        {"storei1_membase_reg [%esi] <- %ecx\nloadu1_membase %edx <- [%esi + 0x0]",
         "storei1_membase_reg [%esi] <- %ecx\nint_conv_to_u1 %edx <- %ecx\n"},
        {"storei1_membase_reg [%esi] <- %ecx\nloadi1_membase %edx <- [%esi + 0x0]",
         "storei1_membase_reg [%esi] <- %ecx\nint_conv_to_i1 %edx <- %ecx\n"},
        {"storei2_membase_reg [%esi + 0x2] <- %ecx\nloadi2_membase %edx <- [%esi + 0x2]",
         "storei2_membase_reg [%esi + 0x2] <- %ecx\nint_conv_to_i2 %edx <- %ecx\n"},
        {"storei2_membase_reg [%esi + 0x2] <- %ecx\nloadu2_membase %edx <- [%esi + 0x2]",
         "storei2_membase_reg [%esi + 0x2] <- %ecx\nint_conv_to_u2 %edx <- %ecx\n"},
        {"storei4_membase_reg [%esi] <- %ecx\nloadu1_membase %edx <- [%esi + 0x0]",
         "storei4_membase_reg [%esi] <- %ecx\nloadu1_membase %edx <- [%esi + 0x0]\n"},
    };
    run_cases(GENERIC_LAST, cases, sizeof cases / sizeof cases[0]);
}

TEST(GenericPeephole, DeletingTheOnlyInstructionEmptiesTheBlock)
{
    // Checks the block's pointers directly, because the empty dump expected in the table does not
    // show whether last_ins was cleared as well as code.
    IrCompile c;
    OrvaBasicBlock *bb = c.parse("move R9 <- R9");
    orva_peephole_ins(bb, bb->code);
    EXPECT_EQ(nullptr, bb->code);
    EXPECT_EQ(nullptr, bb->last_ins);
}

TEST(X86Lowering, DivisionsByImmediates)
{
    // Only the signed remainder by 8, a power of two, keeps its immediate; the remainder by 6 gets
    // its divisor from a new register. Divisions and the unsigned remainder take a register even
    // for 8. The new register is R10 because R9 is the highest one in the input.
    const Case cases[] = {
        {"int_rem_imm R9 <- R8 [8]", "int_rem_imm R9 <- R8 clobbers: d\n"},
        {"int_rem_imm R9 <- R8 [6]", "iconst R10 <- [6]\nint_rem R9 <- R8 R10 clobbers: a\n"},
        {"int_div_imm R9 <- R8 [8]", "iconst R10 <- [8]\nint_div R9 <- R8 R10 clobbers: d\n"},
        {"int_div_un_imm R9 <- R8 [3]", "iconst R10 <- [3]\nint_div_un R9 <- R8 R10 clobbers: d\n"},
        {"int_rem_un_imm R9 <- R8 [8]", "iconst R10 <- [8]\nint_rem_un R9 <- R8 R10 clobbers: a\n"},
        {"int_add_imm R9 <- R8 [8]", "int_add_imm R9 <- R8 [8] clobbers: 1\n"},
    };
    run_cases(LOWERING, cases, sizeof cases / sizeof cases[0]);

    // The input uses registers up to R11, so the two divisors take R12 and R13 and the next free
    // number is 14. The block's max_vreg must follow the compile's counter.
    IrCompile c;
    OrvaBasicBlock *bb = c.parse("int_rem_imm R9 <- R8 [6]\nint_div_imm R11 <- R9 [7]");
    orva_arch_lowering_pass(c.cfg, bb);
    EXPECT_EQ(14, c.cfg->next_vreg);
    EXPECT_EQ(14u, bb->max_vreg);
}

// An add from a hardware register into another register becomes a lea, which needs no "clobbers:
// 1". The inc and dec forms need both an amount of 1 and the same source and destination, so "R9
// <- R8 [1]" stays an add.
TEST(X86Peephole, FirstPass)
{
    // A compare or push of a slot that was just stored uses the stored register instead of memory,
    // provided the offsets match. Rewrites can chain: comparing the slot with 0 first becomes a
    // compare of R9 and then x86_test_null R9.
    const Case cases[] = {
        {"icompare_imm R8 [0]", "x86_test_null R8\n"},
        {"compare_imm R8 [0]", "x86_test_null R8\n"},
        {"icompare_imm R8 [3]", "icompare_imm R8 [3]\n"},
        {"int_add_imm R9 <- %eax [4]", "x86_lea_membase R9 <- %eax\n"},
        {"add_imm R9 <- %ebp [1]", "x86_lea_membase R9 <- %ebp\n"},
        {"int_add_imm R9 <- R9 [1]", "x86_inc_reg R9 <- R9 clobbers: 1\n"},
        {"int_add_imm R9 <- R8 [1]", "int_add_imm R9 <- R8 [1] clobbers: 1\n"},
        {"int_add_imm %eax <- %eax [1]", "x86_inc_reg %eax <- %eax clobbers: 1\n"},
        {"int_sub_imm R9 <- R9 [1]", "x86_dec_reg R9 <- R9 clobbers: 1\n"},
        {"int_sub_imm R9 <- R9 [2]", "int_sub_imm R9 <- R9 [2] clobbers: 1\n"},
        {"storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0xfffffff8] [5]",
         "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\ncompare_imm R9 [5]\n"},
        {"storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0xfffffff8] [0]",
         "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_test_null R9\n"},
        {"storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0x8] [5]",
         "storei4_membase_reg [%ebp + 0xfffffff8] <- R9\nx86_compare_membase_imm [%ebp + 0x8]\n"},
        {"store_membase_reg [%ebp + 0x8] <- R9\nx86_push_membase [%ebp + 0x8]",
         "store_membase_reg [%ebp + 0x8] <- R9\nx86_push R9\n"},
        {"storei4_membase_reg [%ebp + 0x8] <- R9\nx86_push_membase [%ebp + 0x8]",
         "storei4_membase_reg [%ebp + 0x8] <- R9\nx86_push R9\n"},
        // then the generic rules
        {"move R9 <- R9\nicompare_imm R9 [0]", "x86_test_null R9\n"},
    };
    run_cases(PASS_1, cases, sizeof cases / sizeof cases[0]);

    // A subtraction becomes a lea with the negated amount, here 8 to -8. The dump prints no
    // displacement for a lea, so the test reads the field.
    IrCompile c;
    OrvaBasicBlock *bb = c.parse("int_sub_imm R9 <- %ebp [8]");
    orva_arch_peephole_pass_1(c.cfg, bb);
    EXPECT_EQ(OP_X86_LEA_MEMBASE, bb->code->opcode);
    EXPECT_EQ(-8, bb->code->inst_imm);
}

// Zeroing by xor changes the flags, which a constant load does not. It is therefore used only when
// no following instruction still reads flags set earlier, as adc, sbb and a conditional branch do.
TEST(X86Peephole, SecondPass)
{
    // In the first case %eax holds zero, so later 4-byte and pointer stores of 0 take it as their
    // source. The byte store keeps its immediate but does not end the search, as the pointer store
    // after it is still rewritten. The store of 5 does end it, so the last store of 0 is
    // unchanged. In the second case an unrelated move ends it too.
    const Case cases[] = {
        {"iconst %eax <- [0]\n"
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
         "storei4_membase_imm [%ebp + 0xffffffe8] <-\n"},
        {"iconst %eax <- [0]\nmove %ecx <- %edx\nstorei4_membase_imm [%ebp + 0x8] <- [0]",
         "int_xor %eax <- %eax %eax clobbers: 1\nmove %ecx <- %edx\nstorei4_membase_imm [%ebp + 0x8] <-\n"},
        {"iconst %eax <- [5]", "iconst %eax <- [5]\n"},
        // The carry flag the xor would clear is read next.
        {"iconst %eax <- [0]\nint_adc %ecx <- %ecx %eax", "iconst %eax <- [0]\nint_adc %ecx <- %ecx %eax clobbers: 1\n"},
        {"iconst %eax <- [0]\nsbb_imm %ecx <- %ecx [0]", "iconst %eax <- [0]\nsbb_imm %ecx <- %ecx clobbers: 1\n"},
        // So are the flags a compare left for a branch.
        {"icompare %ecx %edx\niconst %eax <- [0]\nint_beq [B0]",
         "icompare %ecx %edx\niconst %eax <- [0]\nint_beq [B0]\n"},
        {"int_add_imm %eax <- %eax [1]", "x86_inc_reg %eax <- %eax clobbers: 1\n"},
        {"sub_imm %eax <- %eax [1]", "x86_dec_reg %eax <- %eax clobbers: 1\n"},
        {"move %eax <- %eax\nint_add_imm %ecx <- %ecx [2]", "int_add_imm %ecx <- %ecx [2] clobbers: 1\n"},
    };
    run_cases(PASS_2, cases, sizeof cases / sizeof cases[0]);
}

// The 4-byte atomics are reported as supported and the 8-byte ones are not. OP_INT_ADD also gives
// false although the passes above handle adds, so false does not mean that an opcode is unusable.
TEST(X86Lowering, Predicates)
{
    EXPECT_TRUE(orva_arch_opcode_supported(OP_ATOMIC_ADD_I4));
    EXPECT_TRUE(orva_arch_opcode_supported(OP_ATOMIC_EXCHANGE_I4));
    EXPECT_TRUE(orva_arch_opcode_supported(OP_ATOMIC_CAS_I4));
    EXPECT_FALSE(orva_arch_opcode_supported(OP_ATOMIC_ADD_I8));
    EXPECT_FALSE(orva_arch_opcode_supported(OP_ATOMIC_EXCHANGE_I8));
    EXPECT_FALSE(orva_arch_opcode_supported(OP_ATOMIC_CAS_I8));
    EXPECT_FALSE(orva_arch_opcode_supported(OP_INT_ADD));
    // The value needs 33 bits, so this predicate accepts an immediate wider than a 32-bit
    // register.
    EXPECT_TRUE(orva_arch_is_inst_imm(0x123456789LL));
}

} // namespace
