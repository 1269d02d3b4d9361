// Constant folding in place and in copy mode.
#include <gtest/gtest.h>

#include <string.h>

#include "mini/ir/ir.h"
#include "tests/mini/ir_fixture.h"

namespace {

// Exercises orva_constant_fold_ins, which gets an instruction and the instructions that define its
// sources, and either rewrites it in place or, in copy mode, returns a new constant and leaves the
// argument alone; null means nothing was folded in copy mode. The arithmetic table goes through a
// helper that runs both modes on fresh compiles and demands the same answer. Moves, the commuted
// immediate form and compares call the folder directly, since their outcome depends on the mode or
// on the neighbouring instruction. The exponent helper orva_is_power_of_two is checked on its own
// at the end.
OrvaInst *
iconst (IrCompile &c, gint32 v)
{
	OrvaInst *i = c.new_ins (OP_ICONST);
	i->dreg = 30;
	i->inst_c0 = v;
	return i;
}

// Folds op(c1, c2) -- c2 as the immediate of _IMM opcodes -- in both modes.
struct FoldResult {
	bool folded;
	// Stays 0 when the fold was refused, so two refusals compare equal.
	gint32 value;
};

FoldResult
fold (int op, gint32 c1, gint32 c2, bool imm)
{
	// Indexed by the overwrite flag: r [0] is copy mode, r [1] is in place.
	FoldResult r [2];
	for (int overwrite = 0; overwrite < 2; ++overwrite) {
		IrCompile c;
		OrvaInst *ins = c.new_ins (op);
		// Differs from the 30 that iconst writes, so the later check for 10 proves that the result
		// keeps the destination of the folded instruction and not that of a constant.
		ins->dreg = 10;
		ins->sreg1 = 8;
		OrvaInst *a1 = iconst (c, c1), *a2 = nullptr;
		if (imm) {
			// The immediate takes the place of the second source, so a2 stays null and sreg2 is
			// left as new_ins set it.
			ins->inst_imm = c2;
		} else {
			ins->sreg2 = 9;
			a2 = iconst (c, c2);
		}
		// Byte snapshot taken after the operands are filled in; it catches a change to any field,
		// not just to the opcode or the registers.
		OrvaInst before = *ins;
		OrvaInst *res = orva_constant_fold_ins (c.cfg, ins, a1, a2, overwrite);
		if (!overwrite) {
			EXPECT_EQ (0, memcmp (&before, ins, sizeof before)) << "copy mode changed its argument";
			EXPECT_NE (ins, res);
		} else if (res) {
			EXPECT_EQ (ins, res);
		} else {
			EXPECT_EQ (0, memcmp (&before, ins, sizeof before)) << "a refusal changed the instruction";
		}
		r [overwrite].folded = res != nullptr;
		r [overwrite].value = 0;
		if (res) {
			EXPECT_EQ (OP_ICONST, res->opcode);
			EXPECT_EQ (10, res->dreg);
			// A constant reads nothing. A source left behind would look like a use of R8 or R9 to
			// whatever walks the registers later.
			EXPECT_EQ (-1, res->sreg1);
			EXPECT_EQ (-1, res->sreg2);
			r [overwrite].value = res->inst_c0;
		}
	}
	EXPECT_EQ (r [0].folded, r [1].folded) << orva_inst_name (op);
	EXPECT_EQ (r [0].value, r [1].value) << orva_inst_name (op);
	// Either element would do when the two checks above pass; they do not stop the test, so after
	// a mismatch the in-place result is the one reported.
	return r [1];
}

TEST (ConstantFolding, ArithmeticTable)
{
	const gint32 MIN = INT32_MIN;
	// Shift counts wrap at 32: 1 << 33 uses 33 & 31 = 1 and gives 2. Unsigned rows reread the
	// bits: -1 % 10 is 4294967295 % 10 = 5, and -2 / 2 is 0xfffffffe / 2 = 0x7fffffff. Division by
	// zero and MIN by -1 must be refused, in the unsigned opcodes as well. Long and float opcodes
	// are refused even with integer constants at hand.
	struct {
		int op;
		gint32 a, b;
		bool imm;
		bool folded;
		gint32 value;
	} cases [] = {
		{ OP_INT_ADD, 0x7fffffff, 1, false, true, MIN },
		{ OP_INT_SUB, 3, 5, false, true, -2 },
		{ OP_INT_MUL, 0x10000, 0x10000, false, true, 0 },
		{ OP_INT_AND, 0xf0, 0x3c, false, true, 0x30 },
		{ OP_INT_OR, 0xf0, 0x0f, false, true, 0xff },
		{ OP_INT_XOR, 0xff, 0x0f, false, true, 0xf0 },
		{ OP_INT_SHL, 1, 33, false, true, 2 },
		{ OP_INT_SHR, -8, 1, false, true, -4 },
		{ OP_INT_SHR, -8, 33, false, true, -4 },
		{ OP_INT_SHR_UN, -8, 1, false, true, 0x7ffffffc },
		{ OP_INT_DIV, -7, 2, false, true, -3 },
		{ OP_INT_REM, -7, 2, false, true, -1 },
		{ OP_INT_DIV_UN, -2, 2, false, true, 0x7fffffff },
		{ OP_INT_REM_UN, -1, 10, false, true, 5 },
		{ OP_INT_DIV, 7, 0, false, false, 0 },
		{ OP_INT_DIV_UN, 7, 0, false, false, 0 },
		{ OP_INT_REM, 7, 0, false, false, 0 },
		{ OP_INT_REM_UN, 7, 0, false, false, 0 },
		{ OP_INT_DIV, MIN, -1, false, false, 0 },
		{ OP_INT_DIV_UN, MIN, -1, false, false, 0 },
		{ OP_INT_REM, MIN, -1, false, false, 0 },
		{ OP_INT_REM_UN, MIN, -1, false, false, 0 },
		{ OP_INT_ADD_IMM, 5, -6, true, true, -1 },
		{ OP_INT_SUB_IMM, 5, 6, true, true, -1 },
		{ OP_INT_MUL_IMM, -3, 3, true, true, -9 },
		{ OP_INT_AND_IMM, 6, 3, true, true, 2 },
		{ OP_INT_OR_IMM, 6, 3, true, true, 7 },
		{ OP_INT_XOR_IMM, 6, 3, true, true, 5 },
		{ OP_INT_SHL_IMM, 1, 33, true, true, 2 },
		{ OP_SHL_IMM, 3, 2, true, true, 12 },
		{ OP_INT_SHR_IMM, MIN, 31, true, true, -1 },
		{ OP_INT_SHR_UN_IMM, MIN, 31, true, true, 1 },
		{ OP_INT_DIV_IMM, 9, 3, true, true, 3 },
		{ OP_INT_REM_UN_IMM, 9, 4, true, true, 1 },
		{ OP_INT_DIV_IMM, 9, 0, true, false, 0 },
		{ OP_INT_DIV_UN_IMM, MIN, -1, true, false, 0 },
		{ OP_INT_REM_IMM, MIN, -1, true, false, 0 },
		{ OP_INT_REM_UN_IMM, 1, 0, true, false, 0 },
		{ OP_LONG_ADD, 1, 2, false, false, 0 },
		{ OP_FLOAT_ADD, 1, 2, false, false, 0 },
	};
	for (auto &k : cases) {
		FoldResult r = fold (k.op, k.a, k.b, k.imm);
		EXPECT_EQ (k.folded, r.folded) << orva_inst_name (k.op) << " " << k.a << ", " << k.b;
		if (k.folded) {
			EXPECT_EQ (k.value, r.value) << orva_inst_name (k.op) << " " << k.a << ", " << k.b;
		}
	}
}

TEST (ConstantFolding, UnaryAndMoves)
{
	IrCompile c;
	OrvaInst *zero = iconst (c, 0);
	OrvaInst *not_ins = c.new_ins (OP_INT_NOT);
	not_ins->sreg1 = 8;
	// ~0 has all bits set, hence -1 below. The returned pointer must be the argument itself, as
	// this is the in-place mode.
	ASSERT_EQ (not_ins, orva_constant_fold_ins (c.cfg, not_ins, zero, nullptr, TRUE));
	EXPECT_EQ (OP_ICONST, not_ins->opcode);
	EXPECT_EQ (-1, not_ins->inst_c0);

	OrvaInst *neg = c.new_ins (OP_INT_NEG);
	neg->sreg1 = 8;
	// Negation is refused in both modes although its operand is constant; the opcode check after
	// the two calls shows that the in-place attempt left it alone.
	EXPECT_EQ (nullptr, orva_constant_fold_ins (c.cfg, neg, iconst (c, 5), nullptr, TRUE));
	EXPECT_EQ (nullptr, orva_constant_fold_ins (c.cfg, neg, iconst (c, 5), nullptr, FALSE));
	EXPECT_EQ (OP_INT_NEG, neg->opcode);

	OrvaInst *move = c.new_ins (OP_MOVE);
	move->dreg = 11;
	move->sreg1 = 8;
	OrvaInst *copy = orva_constant_fold_ins (c.cfg, move, iconst (c, 42), nullptr, FALSE);
	ASSERT_NE (nullptr, copy);
	EXPECT_EQ (OP_MOVE, move->opcode);
	EXPECT_EQ (OP_ICONST, copy->opcode);
	EXPECT_EQ (42, copy->inst_c0);
	EXPECT_EQ (11, copy->dreg);

	// The constant instruction holds a pointer to the double, not the double, so the variable has
	// to outlive the instructions. The fold hands over that same pointer, which is why an address
	// is compared below.
	static double two = 2.0;
	OrvaInst *r8 = c.new_ins (OP_R8CONST);
	r8->inst_p0 = &two;
	OrvaInst *fmove = c.new_ins (OP_FMOVE);
	fmove->dreg = 12;
	fmove->sreg1 = 13;
	// An integer constant must not fold a floating-point move. The refusal also leaves fmove
	// intact for the next call, which folds it.
	EXPECT_EQ (nullptr, orva_constant_fold_ins (c.cfg, fmove, iconst (c, 2), nullptr, TRUE));
	ASSERT_EQ (fmove, orva_constant_fold_ins (c.cfg, fmove, r8, nullptr, TRUE));
	EXPECT_EQ (OP_R8CONST, fmove->opcode);
	EXPECT_EQ (&two, fmove->inst_p0);
	EXPECT_EQ (-1, fmove->sreg1);

	for (auto [mv, zr] : { std::pair<int, int>{ OP_VMOVE, OP_VZERO }, { OP_XMOVE, OP_XZERO } }) {
		OrvaInst *m = c.new_ins (mv);
		m->dreg = 14;
		m->sreg1 = 15;
		OrvaInst *z = c.new_ins (zr);
		// Copy mode goes first: it must leave m a move, so that the in-place call below still has
		// something to fold.
		OrvaInst *res = orva_constant_fold_ins (c.cfg, m, z, nullptr, FALSE);
		ASSERT_NE (nullptr, res);
		EXPECT_EQ (zr, res->opcode);
		EXPECT_EQ (14, res->dreg);
		EXPECT_EQ (mv, m->opcode);
		ASSERT_EQ (m, orva_constant_fold_ins (c.cfg, m, z, nullptr, TRUE));
		EXPECT_EQ (zr, m->opcode);
		EXPECT_EQ (-1, m->sreg1);
	}
}

TEST (ConstantFolding, CommutedImmediateForm)
{
	IrCompile c;
	OrvaBasicBlock *bb = c.parse ("move R9 <- R20\nint_add R10 <- R8 R9");
	OrvaInst *add = bb->last_ins;
	// Only R8 is constant here; the second definition passed is the move that writes R9. Copy mode
	// refuses, as the possible result is another add and not a constant.
	EXPECT_EQ (nullptr, orva_constant_fold_ins (c.cfg, add, iconst (c, 4), bb->code, FALSE));
	EXPECT_EQ (OP_INT_ADD, add->opcode);
	// The return value is not looked at; the effect is read from the instruction. 4 + R9 becomes
	// R9 + 4, so the register moves to the first source and the constant becomes the immediate.
	orva_constant_fold_ins (c.cfg, add, iconst (c, 4), bb->code, TRUE);
	EXPECT_EQ ("int_add_imm R10 <- R9 [4] clobbers: 1", print_one (add));

	// No immediate form: nothing changes.
	OrvaInst *sub = c.new_ins (OP_INT_SUB);
	sub->sreg1 = 8;
	sub->sreg2 = 9;
	// Subtraction does not commute: 4 - R9 cannot be written as R9 minus an immediate.
	EXPECT_EQ (nullptr, orva_constant_fold_ins (c.cfg, sub, iconst (c, 4), bb->code, TRUE));
	EXPECT_EQ (OP_INT_SUB, sub->opcode);
}

struct CompareCase {
	const char *text; // the compare (R8 constant 3, R9 constant 5) and what follows
	bool overwrite;
	// Whether the folder returned an instruction, which in place can also be true when the block
	// text stays the same.
	bool folded;
	gint32 value; // copy mode: the returned constant
	const char *after; // the block afterwards
	// Flags expected on the instruction after the compare; a decided branch is marked there and
	// not rewritten.
	guint8 next_flags;
};

TEST (ConstantFolding, Compares)
{
	// R8 is 3, so against 5 int_blt is marked taken and int_bgt not taken, both compares staying
	// in place. A set such as int_clt becomes the constant and its compare a nop. Unsigned
	// relations read -1 as 4294967295, so 3 > -1 gives 0. A compare whose next instruction does
	// not read it turns into a nop, but only in place, and not when it ends the block or when a
	// nop separates it from its branch.
	const CompareCase cases [] = {
		{ "icompare_imm R8 [5]\nint_blt [B0]", true, true, 0, "icompare_imm R8 [5]\nint_blt [B0]\n", ORVA_INST_FOLDED_TAKEN },
		{ "icompare_imm R8 [5]\nint_bgt [B0]", true, true, 0, "icompare_imm R8 [5]\nint_bgt [B0]\n", ORVA_INST_FOLDED_NOT_TAKEN },
		{ "icompare R8 R9\nint_blt_un [B0]", false, true, 1, "icompare R8 R9\nint_blt_un [B0]\n", 0 },
		{ "icompare_imm R8 [-1]\nint_bgt_un [B0]", false, true, 0, "icompare_imm R8 [-1]\nint_bgt_un [B0]\n", 0 },
		{ "icompare_imm R8 [5]\nint_clt R10 <-", true, true, 0, "nop\niconst R10 <- [1]\n", 0 },
		{ "compare R8 R9\nceq R10 <-", true, true, 0, "nop\niconst R10 <- [0]\n", 0 },
		{ "icompare_imm R8 [-1]\nint_cgt_un R10 <-", false, true, 0, "icompare_imm R8 [-1]\nint_cgt_un R10 <-\n", 0 },
		{ "icompare_imm R8 [5]\nint_cneq R10 <-", true, false, 0, "icompare_imm R8 [5]\nint_cneq R10 <-\n", 0 },
		{ "icompare_imm R8 [5]\nint_cge R10 <-", true, false, 0, "icompare_imm R8 [5]\nint_cge R10 <-\n", 0 },
		{ "icompare_imm R8 [5]", true, false, 0, "icompare_imm R8 [5]\n", 0 },
		{ "icompare_imm R8 [5]\nnop", true, true, 0, "nop\nnop\n", 0 },
		{ "icompare_imm R8 [5]\nnop", false, false, 0, "icompare_imm R8 [5]\nnop\n", 0 },
		{ "icompare_imm R8 [5]\nbr [B0]", true, true, 0, "nop\nbr [B0]\n", 0 },
		{ "icompare_imm R8 [5]\nnop\nint_beq [B0]", true, false, 0, "icompare_imm R8 [5]\nnop\nint_beq [B0]\n", 0 },
	};
	for (auto &k : cases) {
		IrCompile c;
		OrvaBasicBlock *bb = c.parse (k.text);
		ASSERT_NE (nullptr, bb) << k.text;
		OrvaInst *cmp = bb->code;
		// Immediate compares carry their second operand themselves, so only the two-register forms
		// get a second constant.
		OrvaInst *a2 = cmp->opcode == OP_ICOMPARE || cmp->opcode == OP_COMPARE ? iconst (c, 5) : nullptr;
		OrvaInst *res = orva_constant_fold_ins (c.cfg, cmp, iconst (c, 3), a2, k.overwrite);
		EXPECT_EQ (k.folded, res != nullptr) << k.text;
		if (res && !k.overwrite) {
			EXPECT_EQ (OP_ICONST, res->opcode) << k.text;
			EXPECT_EQ (k.value, res->inst_c0) << k.text;
		}
		EXPECT_EQ (k.after, c.dump (bb)) << k.text;
		// The compare that ends its block has no successor to check.
		if (cmp->next) {
			EXPECT_EQ (k.next_flags, cmp->next->flags) << k.text;
		}
	}
}

TEST (ConstantFolding, PowersOfTwo)
{
	// The result is the exponent, so 1 gives 0, and -1 stands for no power of two, zero included.
	EXPECT_EQ (0, orva_is_power_of_two (1));
	EXPECT_EQ (1, orva_is_power_of_two (2));
	EXPECT_EQ (-1, orva_is_power_of_two (6));
	EXPECT_EQ (-1, orva_is_power_of_two (0));
	// The argument is unsigned: the top bit alone is 2 to the 31st and not a negative number.
	EXPECT_EQ (31, orva_is_power_of_two (0x80000000u));
	EXPECT_EQ (-1, orva_is_power_of_two ((guint32) -1));
	EXPECT_EQ (12, orva_is_power_of_two (4096));
}

} // namespace
