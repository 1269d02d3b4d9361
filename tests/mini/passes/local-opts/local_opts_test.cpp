// Constant and copy propagation and local dead-code removal over small blocks in the printer's
// text form.
#include "tests/mini/passes/local-opts/opt_support.h"

#include "mini/passes/local-opts.h"

namespace {

// Covers the two block-local passes, propagation and dead-code removal, through one small helper
// each that parses a text, runs the pass and returns block 0 as printed. Most checks are tables of
// input and expected text; variables, regions, instruction types or call flags are set on the
// method by hand where the text form does not carry them. Propagation rewrites operands and
// opcodes but leaves unread definitions in place, and the removal pass is what takes those out.
// The removal cases therefore start from code that already contains dead values.
std::string
cprop (const char *text)
{
	OptMethod m (text, ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP);
	orva_local_cprop (m.cfg ());
	return m.block (0);
}

// Only the dead-code option is set here, so constants and forward copies are not propagated and a
// changed register comes from the removal pass itself.
std::string
deadce (const char *text)
{
	OptMethod m (text, ORVA_OPT_DEADCE);
	orva_local_deadce (m.cfg ());
	return m.block (0);
}

TEST (LocalCprop, CopiesAreReplacedByTheirSourceOnlyWhileItHolds)
{
	// A copy can be looked through while its source still has the copied value; in the second case
	// R9 is rewritten, so reading it instead of R10 would give the new value. A copy straight
	// after the definition of its source is kept, and the removal pass can later merge such a pair
	// by writing the destination directly. An int source defined before a call is not substituted
	// after it, whereas a value type in the same position is. The nop in that input is dropped.
	struct {
		const char *in, *out, *why;
	} cases [] = {
		{ "move R10 <- R9\nint_add R11 <- R10 R10\n", "move R10 <- R9\nint_add R11 <- R9 R9\n", "plain copy" },
		{ "move R10 <- R9\nint_add_imm R9 <- R8 [1]\nint_add R11 <- R10 R10\n",
		        "move R10 <- R9\nint_add_imm R9 <- R8 [1]\nint_add R11 <- R10 R10\n", "source redefined after the copy" },
		{ "int_add_imm R9 <- R8 [1]\nmove R10 <- R9\nint_add R11 <- R10 R10\n",
		        "int_add_imm R9 <- R8 [1]\nmove R10 <- R9\nint_add R11 <- R10 R10\n", "source defined right before the copy" },
		{ "int_add_imm R9 <- R8 [1]\nnop\nint_sub_imm R12 <- R8 [1]\nvoidcall\nmove R10 <- R9\nint_add R11 <- R10 R10\n",
		        "int_add_imm R9 <- R8 [1]\nint_sub_imm R12 <- R8 [1]\nvoidcall\nmove R10 <- R9\nint_add R11 <- R10 R10\n",
		        "local vreg over a call" },
		{ "vzero R9\nint_sub_imm R12 <- R8 [1]\nvoidcall\nvmove R10 <- R9\nvmove R11 <- R10\n",
		        "vzero R9\nint_sub_imm R12 <- R8 [1]\nvoidcall\nvmove R10 <- R9\nvmove R11 <- R9\n", "value-type copy over a call" },
		{ "fmove R10 <- R9\nfloat_add R11 <- R10 R10\nfmove R12 <- R12\n",
		        "fmove R10 <- R9\nfloat_add R11 <- R10 R10\nfmove R12 <- R12\n", "float copies stay" },
		{ "move R13 <- R13\nxmove R14 <- R14\nint_add R11 <- R13 R14\n", "int_add R11 <- R13 R14\n", "self-moves go" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.out, cprop (c.in)) << c.why;
}

// A vector-typed value is a value type where a call returns it and a vector where an operation
// reads a lane; the xmove or vmove between the two forms is a conversion, not a copy to look through.
TEST (LocalCprop, CopiesBetweenValueTypeAndVectorFormsStay)
{
	// Each input has an instruction between the definition of R9 and the copy. Without it the copy
	// might stay simply because it directly follows the definition, and the case would say nothing
	// about the two forms. The last case shows that a copy within the vector form is still looked
	// through.
	struct {
		const char *in, *out, *why;
	} cases [] = {
		{ "vcall R9 <-\nseq_point il: 4\nxmove R10 <- R9\nextract_i4 R11 <- R10\n",
		        "vcall R9 <-\nseq_point il: 4\nxmove R10 <- R9\nextract_i4 R11 <- R10\n", "call result, sequence point" },
		{ "vzero R9 <-\nint_sub_imm R12 <- R8 [1]\nxmove R10 <- R9\nextract_i4 R11 <- R10\n",
		        "vzero R9 <-\nint_sub_imm R12 <- R8 [1]\nxmove R10 <- R9\nextract_i4 R11 <- R10\n", "value type into a vector" },
		{ "xzero R9 <-\nint_sub_imm R12 <- R8 [1]\nvmove R10 <- R9\nvmove R11 <- R10\n",
		        "xzero R9 <-\nint_sub_imm R12 <- R8 [1]\nvmove R10 <- R9\nvmove R11 <- R10\n", "vector into a value type" },
		{ "xzero R9 <-\nint_sub_imm R12 <- R8 [1]\nxmove R10 <- R9\nextract_i4 R11 <- R10\n",
		        "xzero R9 <-\nint_sub_imm R12 <- R8 [1]\nxmove R10 <- R9\nextract_i4 R11 <- R9\n", "vector copy" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.out, cprop (c.in)) << c.why;

	// The value-type definition in an earlier block.
	OptMethod m ("BB0: -> BB1\nvcall R9 <-\nBB1:\nxmove R10 <- R9\nextract_i4 R11 <- R10\n",
	        ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP);
	orva_local_cprop (m.cfg ());
	// Nothing in BB1 tells which form R9 has; the vcall that defines it is in BB0. Reading R9 in
	// the extract would skip the conversion.
	EXPECT_EQ ("xmove R10 <- R9\nextract_i4 R11 <- R10\n", m.block (1));
}

// A signed division must round toward zero, while an arithmetic shift rounds down, so negative
// dividends first get the divisor minus one added. For -9 / 8, shifting right by 31 gives -1, the
// unsigned shift by 29 turns that into 7, -9 + 7 is -2, and -2 >> 3 is -1 as required; shifting -9
// directly would give -2. For a divisor of 2 the amount to add is the sign bit itself, so one
// shift is enough.
TEST (LocalCprop, StrengthReductionByPowersOfTwo)
{
	// 0x80000000 is a negative divisor in a signed division and is left alone, but as a 32-bit
	// factor it is 2 to the power 31 and becomes a shift by 31. Unsigned operations need no
	// correction: a remainder by 8 is a mask of 7 and a division by 16 a shift by 4. Signed
	// remainders stay as they are.
	struct {
		const char *in, *out;
	} cases [] = {
		{ "int_div_imm R10 <- R9 [2]",
		        "int_shr_un_imm R11 <- R9 [31]\nint_add R11 <- R11 R9\nint_shr_imm R10 <- R11 [1]\n" },
		{ "int_div_imm R10 <- R9 [8]",
		        "int_shr_imm R11 <- R9 [31]\nint_shr_un_imm R11 <- R11 [29]\nint_add R11 <- R11 R9\nint_shr_imm R10 <- R11 [3]\n" },
		{ "int_div_imm R10 <- R9 [1073741824]",
		        "int_shr_imm R11 <- R9 [31]\nint_shr_un_imm R11 <- R11 [2]\nint_add R11 <- R11 R9\nint_shr_imm R10 <- R11 [30]\n" },
		{ "int_div_imm R10 <- R9 [1]", "int_div_imm R10 <- R9 [1]\n" },
		{ "int_div_imm R10 <- R9 [-2]", "int_div_imm R10 <- R9 [-2]\n" },
		{ "int_div_imm R10 <- R9 [3]", "int_div_imm R10 <- R9 [3]\n" },
		{ "int_div_imm R10 <- R9 [0x80000000]", "int_div_imm R10 <- R9 [-2147483648]\n" },
		{ "int_rem_imm R10 <- R9 [4]", "int_rem_imm R10 <- R9 [4]\n" },
		{ "int_rem_un_imm R10 <- R9 [8]", "int_and_imm R10 <- R9 [7]\n" },
		{ "int_div_un_imm R10 <- R9 [1]", "int_shr_un_imm R10 <- R9 [0]\n" },
		{ "int_div_un_imm R10 <- R9 [16]", "int_shr_un_imm R10 <- R9 [4]\n" },
		{ "int_mul_imm R10 <- R9 [0x80000000]", "int_shl_imm R10 <- R9 [31]\n" },
		{ "int_mul_imm R10 <- R9 [8]", "int_shl_imm R10 <- R9 [3]\n" },
		{ "mul_imm R10 <- R9 [-1]", "mul_imm R10 <- R9 [-1]\n" },
		{ "int_mul_imm R10 <- R9 [-1]", "int_neg R10 <- R9\n" },
		{ "int_mul_imm R10 <- R9 [1]", "move R10 <- R9\n" },
		{ "int_mul_imm R10 <- R9 [0]", "iconst R10 <- [0]\n" },
		{ "int_add_imm R10 <- R9 [0]", "move R10 <- R9\n" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.out, cprop (c.in)) << c.in;

	// The expansion of a signed division types what it makes: the temporary an int, the quotient
	// as the division was.
	for (guint8 type : { STACK_I4, STACK_PTR }) {
		OptMethod m ("int_div_imm R10 <- R9 [8]", ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP);
		// The type is set on the parsed instruction before the pass. With STACK_PTR the quotient
		// and the temporary must differ, so a type copied to the wrong one is noticed.
		m.ir.block (0)->code->type = type;
		orva_local_cprop (m.cfg ());
		for (OrvaInst *ins = m.ir.block (0)->code; ins; ins = ins->next) {
			// Instructions that write no register have no result type to check.
			if (ins->dreg == -1)
				continue;
			EXPECT_EQ (ins->dreg == 10 ? type : (guint8) STACK_I4, ins->type) << orva_inst_name (ins->opcode);
		}
	}
}

// The iconst lines stay although nothing may read them any more, as removing them is left to the
// other pass. Two constant sources fold into one constant, 5 + 7 = 12. For the load, the 16 added
// to the base and the offset 8 give 24, printed as 0x18, and the access then goes through the
// frame register without needing R9.
TEST (LocalCprop, ConstantsBecomeImmediatesAndFold)
{
	EXPECT_EQ ("iconst R9 <- [5]\nint_add_imm R11 <- R10 [5]\n", cprop ("iconst R9 <- [5]\nint_add R11 <- R10 R9\n"));
	EXPECT_EQ ("iconst R9 <- [5]\niconst R10 <- [7]\niconst R11 <- [12]\n",
	        cprop ("iconst R9 <- [5]\niconst R10 <- [7]\nint_add R11 <- R9 R10\n"));
	// A definition of the base in the same block folds into the load's offset.
	EXPECT_EQ ("add_imm R9 <- %ebp [16]\nloadi4_membase R10 <- [%ebp + 0x18]\n",
	        cprop ("add_imm R9 <- %ebp [16]\nloadi4_membase R10 <- [R9 + 8]\n"));
}

// x + 0, x - 0, x | 0 and x ^ 0 are copies, whether the zero is an immediate or a constant in a
// register on either side; operations whose zero is not an identity, or that read the carry, stay.
TEST (LocalCprop, IdentitiesWithZeroBecomeMoves)
{
	// For the subtraction the zero is tested on the right only, since 0 - x is a negation. The adc
	// and sbb forms also take in the carry, so with a zero immediate the result can still differ
	// from R9 by one. An and with zero gives zero, not R9, and is therefore no copy.
	struct {
		const char *in, *out;
	} cases [] = {
		{ "int_xor_imm R10 <- R9 [0]\n", "move R10 <- R9\n" },
		{ "int_or_imm R10 <- R9 [0]\n", "move R10 <- R9\n" },
		{ "int_sub_imm R10 <- R9 [0]\n", "move R10 <- R9\n" },
		{ "xor_imm R10 <- R9 [0]\n", "move R10 <- R9\n" },
		{ "or_imm R10 <- R9 [0]\n", "move R10 <- R9\n" },
		{ "sub_imm R10 <- R9 [0]\n", "move R10 <- R9\n" },
		{ "iconst R8 <- [0]\nint_xor R10 <- R9 R8\n", "iconst R8 <- [0]\nmove R10 <- R9\n" },
		{ "iconst R8 <- [0]\nint_or R10 <- R8 R9\n", "iconst R8 <- [0]\nmove R10 <- R9\n" },
		{ "iconst R8 <- [0]\nint_sub R10 <- R9 R8\n", "iconst R8 <- [0]\nmove R10 <- R9\n" },
		{ "int_xor_imm R10 <- R9 [1]\n", "int_xor_imm R10 <- R9 [1]\n" },
		{ "int_and_imm R10 <- R9 [0]\n", "int_and_imm R10 <- R9 [0]\n" },
		{ "int_adc_imm R10 <- R9 [0]\n", "int_adc_imm R10 <- R9 [0]\n" },
		{ "int_sbb_imm R10 <- R9 [0]\n", "int_sbb_imm R10 <- R9 [0]\n" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.out, cprop (c.in)) << c.in;
}

TEST (LocalCprop, CallThroughAConstantRegisterBecomesDirect)
{
	OptMethod m ("iconst R9 <- [0x1234]\nvoidcall_reg R9\n", ORVA_OPT_CONSPROP);
	OrvaInst *call = m.ir.ins (m.ir.block (0), 1);
	// The flag is set by hand so that the last check can see the pass clear it: the call now goes
	// to a plain address in target.
	call->flags |= INST_FLAG_HAS_METHOD;
	orva_local_cprop (m.cfg ());
	EXPECT_EQ (OP_VOIDCALL, call->opcode);
	// The call no longer reads R9; a source left behind would keep the constant alive for nothing.
	EXPECT_EQ (-1, call->sreg1);
	EXPECT_EQ ((gpointer) 0x1234, ((OrvaCallInst *) call)->target);
	EXPECT_FALSE (call->flags & INST_FLAG_HAS_METHOD);
}

// A definition may go when its result is an unread block-local int vreg and it has no other
// effect. Calls and stores act beyond their result, and a hard register may be read outside the
// block, so these stay. Float and 64-bit results are kept even when unread. Where a value is made
// only to be moved on, the definition writes the destination directly and the move goes, but not
// if the move changes between value type and vector form.
TEST (LocalDeadce, KeepsWhatItMustAndDropsUnreadValues)
{
	struct {
		const char *in, *out, *why;
	} cases [] = {
		{ "iconst R10 <- [1]\nint_add R11 <- R8 R8\nstorei4_membase_reg [R12] <- R11\n",
		        "int_add R11 <- R8 R8\nstorei4_membase_reg [R12] <- R11\n", "unread local vreg" },
		{ "storei4_membase_reg [R12] <- R11\n", "storei4_membase_reg [R12] <- R11\n", "store" },
		{ "call R10 <-\n", "call R10 <-\n", "call" },
		{ "iconst %eax <- [1]\n", "iconst %eax <- [1]\n", "hard register" },
		{ "r8const R10 <- [1.5]\n", "r8const R10 <- [1.500000]\n", "float result" },
		{ "i8const R10 <- [5]\n", "i8const R10 <-\n", "64-bit result" },
		{ "int_add R10 <- R8 R9\nmove R11 <- R10\nstorei4_membase_reg [R12] <- R11\n",
		        "int_add R11 <- R8 R9\nstorei4_membase_reg [R12] <- R11\n", "reverse copy propagation" },
		{ "xzero R9 <-\nxmove R10 <- R9\nextract_i4 R11 <- R10\n", "xzero R10 <-\nextract_i4 R11 <- R10\n",
		        "reverse copy propagation of a vector" },
		{ "vcall R9 <-\nxmove R10 <- R9\nextract_i4 R11 <- R10\n", "vcall R9 <-\nxmove R10 <- R9\nextract_i4 R11 <- R10\n",
		        "a value type loaded into a vector keeps its load" },
		{ "xzero R9 <-\nvmove R10 <- R9\nstorev_membase [R12] <- R10\n", "xzero R9 <-\nvmove R10 <- R9\nstorev_membase [R12 + 0x0] <- R10\n",
		        "a vector made a value type keeps its move" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.out, deadce (c.in)) << c.why;
}

TEST (LocalDeadce, VariablesLoseOnlyOverwrittenUnreadWrites)
{
	const char *text = "iconst R20 <- [1]\niconst R20 <- [2]\n";
	// One row allows the first write to go: a plain variable, no branches inside the block and no
	// protected region. With inner branches the second write may be jumped over, and a volatile or
	// address-taken variable can be observed between the two writes.
	struct {
		guint8 flags;
		bool extended;
		guint32 region;
		const char *out;
	} cases [] = {
		{ 0, false, (guint32) ORVA_REGION_NONE, "iconst R20 <- [2]\n" },
		{ ORVA_INST_VOLATILE, false, (guint32) ORVA_REGION_NONE, "iconst R20 <- [1]\niconst R20 <- [2]\n" },
		{ ORVA_INST_ADDRESS_TAKEN, false, (guint32) ORVA_REGION_NONE, "iconst R20 <- [1]\niconst R20 <- [2]\n" },
		{ 0, true, (guint32) ORVA_REGION_NONE, "iconst R20 <- [1]\niconst R20 <- [2]\n" },
		// In a try block a catch handler may see the first value.
		{ 0, false, ORVA_REGION_MAKE (0, ORVA_REGION_TRY, 0), "iconst R20 <- [1]\niconst R20 <- [2]\n" },
	};
	// Each row needs a fresh method, because the pass changes the block and the variable's flags
	// in place.
	for (auto &c : cases) {
		OptMethod m (text, ORVA_OPT_DEADCE);
		m.var (20, ORVA_TYPE_I4, c.flags);
		m.ir.block (0)->has_inner_branches = c.extended;
		m.ir.block (0)->region = c.region;
		orva_local_deadce (m.cfg ());
		EXPECT_EQ (c.out, m.block (0)) << int (c.flags) << " " << c.extended << " " << c.region;
	}
	// Written once and not read here: the value lives on into other blocks.
	OptMethod once ("iconst R20 <- [1]\n", ORVA_OPT_DEADCE);
	once.var (20);
	orva_local_deadce (once.cfg ());
	EXPECT_EQ ("iconst R20 <- [1]\n", once.block (0));
}

TEST (LocalDeadce, CompareStaysUnlessItFedTheRemovedConditionalMove)
{
	// The dead constant sits between the compare and the branch that reads its flags.
	OptMethod branch ("BB0: -> BB1 BB2\nicompare_imm R9 [0]\niconst R10 <- [5]\nint_beq [B1B2]\nBB1:\nBB2:\n",
	        ORVA_OPT_DEADCE);
	orva_local_deadce (branch.cfg ());
	// The constant between compare and branch goes, but the compare must stay, or the branch would
	// test flags left by something else.
	EXPECT_EQ ("icompare_imm R9 [0]\nint_beq [B1B2]\n", branch.block (0));

	// R10 is not read after the conditional move, so that goes first; the compare then has no
	// reader left and follows it, leaving the block empty.
	OptMethod cmov ("icompare_imm R9 [0]\ncmov_ige R10 <- R10 R11\n", ORVA_OPT_DEADCE);
	orva_local_deadce (cmov.cfg ());
	EXPECT_EQ ("", cmov.block (0));
}

TEST (LocalDeadce, AnUnreadSetGoesWithItsCompareUnlessTheFlagsAreReadAfterIt)
{
	// What counts is whether the flags are read before they are written again. In the first case
	// the second compare sets them anew, so the first compare can go along with its set. In the
	// last two cases another set or a branch still reads the same flags, and only the unread set
	// is dropped.
	struct {
		const char *in, *out, *why;
	} cases [] = {
		// A branch on a bool takes the bool's compare and leaves the set unread.
		{ "BB0: -> BB1 BB2\nicompare_imm R9 [2]\nint_clt R10 <-\nicompare_imm R9 [2]\nint_bge [B1B2]\nBB1:\nBB2:\n",
		        "icompare_imm R9 [2]\nint_bge [B1B2]\n", "set before a branch's own compare" },
		{ "icompare R9 R11\nint_ceq R10 <-\n", "", "register compare" },
		{ "icompare_imm R9 [0]\nint_clt R10 <-\nstorei4_membase_reg [R12] <- R10\n",
		        "icompare_imm R9 [0]\nint_clt R10 <-\nstorei4_membase_reg [R12] <- R10\n", "set read" },
		{ "icompare_imm R9 [0]\nint_clt R10 <-\nint_cgt R11 <-\nstorei4_membase_reg [R12] <- R11\n",
		        "icompare_imm R9 [0]\nint_cgt R11 <-\nstorei4_membase_reg [R12] <- R11\n", "a second set reads the flags" },
		{ "BB0: -> BB1 BB2\nicompare_imm R9 [0]\nint_clt R10 <-\nint_beq [B1B2]\nBB1:\nBB2:\n",
		        "icompare_imm R9 [0]\nint_beq [B1B2]\n", "a branch reads the flags" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.out, deadce (c.in)) << c.why;
}

} // namespace
