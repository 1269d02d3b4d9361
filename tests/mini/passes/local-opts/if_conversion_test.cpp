// If-conversion: diamonds and triangles of one instruction per arm become conditional moves,
// and a signed two-block range test becomes one unsigned compare.
#include "tests/mini/passes/local-opts/opt_support.h"

#include "mini/passes/if-conversion.h"

namespace {

// Exit block BB9 keeps the join blocks from being the method's exit.
std::string
convert (const char *text, guint32 opt, void (*setup) (OptMethod &) = nullptr)
{
	OptMethod m (text, opt);
	m.cfg ()->bb_exit = m.ir.block (9);
	// Runs before the pass, so a test can change the method, for instance name its return
	// variable.
	if (setup)
		setup (m);
	orva_if_conversion (m.cfg ());
	// The pass merges and unlinks blocks; an empty string means that the block graph is still
	// consistent afterwards.
	EXPECT_EQ ("", cfg_problems (m.cfg ()));
	return m.method ();
}

// R20 becomes 1 when R8 is 0 and 2 otherwise. The first block of a branch's pair is its true
// target, the second its false one. The store in BB3 keeps R20 read after the join.
const char *const diamond =
        "BB0: -> BB1 BB2\n"
        "icompare_imm R8 [0]\n"
        "int_beq [B1B2]\n"
        "BB1: -> BB3\n"
        "iconst R20 <- [1]\n"
        "br [B3]\n"
        "BB2: -> BB3\n"
        "iconst R20 <- [2]\n"
        "br [B3]\n"
        "BB3: -> BB9\n"
        "storei4_membase_reg [R10] <- R20\n"
        "br [B9]\n"
        "BB9:\n";

// Enough for diamonds; triangles need ORVA_OPT_DEADCE as well.
const guint32 cmov_only = ORVA_OPT_CMOV;

TEST (IfConversion, DiamondOfTwoConstantsBecomesAConditionalMove)
{
	// Both constants are loaded ahead of the compare, so nothing stands between it and the
	// conditional move that reads its flags. The move keeps its first source unless the relation
	// holds: with R8 = 0 it takes R21 and R20 ends as 1, with R8 = 5 it keeps 2. The arms and the
	// join are merged into BB0.
	EXPECT_EQ ("BB0: -> BB9\n"
	           "iconst R21 <- [1]\n"
	           "iconst R20 <- [2]\n"
	           "icompare_imm R8 [0]\n"
	           "cmov_ieq R20 <- R20 R21\n"
	           "storei4_membase_reg [R10] <- R20\n"
	           "br [B9]\n"
	           "BB9:\n",
	        convert (diamond, cmov_only));
}

TEST (IfConversion, NothingWithoutCmov)
{
	// Other optimisation flags do not enable the pass; without ORVA_OPT_CMOV the text must come
	// back unchanged.
	OptMethod m (diamond, ORVA_OPT_DEADCE | ORVA_OPT_BRANCH);
	std::string before = m.method ();
	orva_if_conversion (m.cfg ());
	EXPECT_EQ (before, m.method ());
}

TEST (IfConversion, DiamondsThatStay)
{
	struct {
		// One replacement turns the diamond into a shape that must stay. The patterns for an arm
		// run on to the BB2 label, which ties them to BB1.
		const char *from, *to, *why;
	} cases [] = {
		{ "icompare_imm R8 [0]\nint_beq", "fcompare R8 R11\nfloat_beq", "floating-point compare" },
		{ "iconst R20 <- [1]\nbr [B3]\nBB2", "iconst R8 <- [1]\nbr [B3]\nBB2", "arm writes the compared vreg" },
		{ "iconst R20 <- [1]\nbr [B3]\nBB2", "voidcall\nbr [B3]\nBB2", "call" },
		{ "iconst R20 <- [1]\nbr [B3]\nBB2", "storei4_membase_reg [R10] <- R9\nbr [B3]\nBB2", "store" },
		{ "iconst R20 <- [1]\nbr [B3]\nBB2", "int_div R20 <- R9 R11\nbr [B3]\nBB2", "division" },
	};
	for (auto &c : cases) {
		std::string text = diamond;
		size_t at = text.find (c.from);
		ASSERT_NE (std::string::npos, at) << c.why;
		text.replace (at, strlen (c.from), c.to);
		// Both arms have to write R8 here. With only one changed, the differing destinations alone
		// could keep the diamond, and the row would not test the compared register.
		if (std::string (c.why) == "arm writes the compared vreg")
			text.replace (text.find ("iconst R20 <- [2]"), strlen ("iconst R20 <- [2]"), "iconst R8 <- [2]");
		OptMethod m (text.c_str (), ORVA_OPT_CMOV | ORVA_OPT_DEADCE);
		std::string before = m.method ();
		m.cfg ()->bb_exit = m.ir.block (9);
		orva_if_conversion (m.cfg ());
		EXPECT_EQ (before, m.method ()) << c.why;
	}
}

TEST (IfConversion, DiamondIntoTheReturnVariableGoesThroughATemporary)
{
	// With R20 as the return variable both values go to new registers, R23 and R24. The choice is
	// made between those, and R20 is written once, by a plain move after it.
	std::string out = convert (diamond, cmov_only, [] (OptMethod &m) { m.cfg ()->ret = m.var (20); });
	EXPECT_EQ ("BB0: -> BB9\n"
	           "iconst R23 <- [1]\n"
	           "iconst R24 <- [2]\n"
	           "icompare_imm R8 [0]\n"
	           "cmov_ieq R24 <- R24 R23\n"
	           "move R20 <- R24\n"
	           "storei4_membase_reg [R10] <- R20\n"
	           "br [B9]\n"
	           "BB9:\n",
	        out);
}

// x stays 3 unless the branch reaches the arm BB1, its false target.
const char *const triangle =
        "BB0: -> BB1 BB2\n"
        "icompare_imm R8 [0]\n"
        "int_blt [B2B1]\n"
        "BB1: -> BB2\n"
        "iconst R20 <- [7]\n"
        "BB2: -> BB9\n"
        "storei4_membase_reg [R10] <- R20\n"
        "br [B9]\n"
        "BB9:\n";

TEST (IfConversion, FalseTargetTriangleUsesTheNegatedRelation)
{
	// The arm is the false target of int_blt, so its value is wanted when R8 >= 0 and the move
	// tests cmov_ige. With R8 = -1, R20 keeps its old value; with R8 = 0 it becomes 7. Only the
	// arm's constant is hoisted, as the other path has no instruction of its own.
	EXPECT_EQ ("BB0: -> BB9\n"
	           "iconst R21 <- [7]\n"
	           "icompare_imm R8 [0]\n"
	           "cmov_ige R20 <- R20 R21\n"
	           "storei4_membase_reg [R10] <- R20\n"
	           "br [B9]\n"
	           "BB1:\n" // unreachable now, left to the branch optimiser
	           "BB9:\n",
	        convert (triangle, ORVA_OPT_CMOV | ORVA_OPT_DEADCE));
}

// The arms write a variable, whose writes the front end leaves untyped; the temporaries the
// hoisted instructions write now, and the conditional moves, carry the value's stack type.
TEST (IfConversion, HoistedValuesAreTyped)
{
	struct {
		const char *text;
		guint32 opt;
		bool ret;
		// Stack type expected on the values the pass makes; other than STACK_I4, it is also put on
		// the arm's instruction first.
		int typed_as;
	} cases [] = {
		{ diamond, cmov_only, false, STACK_I4 },
		{ diamond, cmov_only, true, STACK_I4 },
		{ triangle, ORVA_OPT_CMOV | ORVA_OPT_DEADCE, false, STACK_I4 },
		{ triangle, ORVA_OPT_CMOV | ORVA_OPT_DEADCE, false, STACK_OBJ },
	};
	for (auto &c : cases) {
		OptMethod m (c.text, c.opt);
		m.cfg ()->bb_exit = m.ir.block (9);
		OrvaInst *var = m.var (20);
		if (c.ret)
			m.cfg ()->ret = var;
		// Typing the arm's constant as an object shows that the type follows the hoisted
		// instruction and is not fixed to a 32-bit integer.
		if (c.typed_as != STACK_I4)
			m.ir.block (1)->code->type = (guint8) c.typed_as;
		orva_if_conversion (m.cfg ());
		// Counts the instructions checked. The store is skipped because its dreg is the base
		// address, and a constant still written straight to R20 because it remains a variable's
		// write.
		int made = 0;
		for (OrvaInst *ins = m.ir.block (0)->code; ins; ins = ins->next)
			if (ins->dreg != -1 && ins->opcode != OP_STOREI4_MEMBASE_REG && !(ins->dreg == 20 && ins->opcode == OP_ICONST)) {
				EXPECT_EQ (c.typed_as, ins->type) << orva_inst_name (ins->opcode) << "\n"
				                                  << m.method ();
				++made;
			}
		// Keeps the loop from passing with nothing checked. The plain diamond has just two such
		// instructions, the constant in a temporary and the conditional move.
		EXPECT_GE (made, 2) << m.method ();
	}
}

TEST (IfConversion, TrianglesThatStay)
{
	// The first two rows leave the text alone and change one condition each: no ORVA_OPT_DEADCE,
	// or R20 as the return variable. The others keep the options that convert the triangle and
	// change its arm.
	struct {
		guint32 opt;
		const char *from, *to;
		bool ret;
		const char *why;
	} cases [] = {
		{ ORVA_OPT_CMOV, "", "", false, "deadce off" },
		{ ORVA_OPT_CMOV | ORVA_OPT_DEADCE, "", "", true, "return variable" },
		{ ORVA_OPT_CMOV | ORVA_OPT_DEADCE, "iconst R20 <- [7]", "nop\niconst R20 <- [7]", false, "leading nop" },
		{ ORVA_OPT_CMOV | ORVA_OPT_DEADCE, "iconst R20 <- [7]", "call R20 <-", false, "call" },
		{ ORVA_OPT_CMOV | ORVA_OPT_DEADCE, "iconst R20 <- [7]", "storei4_membase_reg [R10] <- R9", false, "store" },
		{ ORVA_OPT_CMOV | ORVA_OPT_DEADCE, "iconst R20 <- [7]", "int_div_imm R20 <- R9 [3]", false, "division" },
	};
	for (auto &c : cases) {
		std::string text = triangle;
		if (*c.from)
			text.replace (text.find (c.from), strlen (c.from), c.to);
		OptMethod m (text.c_str (), c.opt);
		m.cfg ()->bb_exit = m.ir.block (9);
		// A diamond can write the return variable through a temporary, but a triangle has to stay.
		if (c.ret)
			m.cfg ()->ret = m.var (20);
		std::string before = m.method ();
		orva_if_conversion (m.cfg ());
		EXPECT_EQ (before, m.method ()) << c.why;
	}
}

// acc += i >> 2 unless x >= 0: an arm of two instructions, the shift's value read only there.
const char *const long_arm =
        "BB0: -> BB1 BB2\n"
        "icompare_imm R8 [0]\n"
        "int_bge [B2B1]\n"
        "BB1: -> BB2\n"
        "int_shr_imm R30 <- R9 [2]\n"
        "int_add R20 <- R20 R30\n"
        "BB2: -> BB9\n"
        "storei4_membase_reg [R10] <- R20\n"
        "br [B9]\n"
        "BB9:\n";

TEST (IfConversion, ArmOfSeveralInstructionsRunsAheadOnFreshRegisters)
{
	// The arm's writes are renamed, R30 to R31 and R20 to R32, so running it on both paths
	// disturbs nothing. With R8 = -1, R9 = 8 and R20 = 10, R32 is 10 + 2 = 12 and R20 takes it;
	// with R8 = 3, R20 stays 10. R30 gets no conditional move because nothing reads it after the
	// arm.
	EXPECT_EQ ("BB0: -> BB9\n"
	           "int_shr_imm R31 <- R9 [2]\n"
	           "int_add R32 <- R20 R31\n"
	           "icompare_imm R8 [0]\n"
	           "cmov_ilt R20 <- R20 R32\n"
	           "storei4_membase_reg [R10] <- R20\n"
	           "br [B9]\n"
	           "BB1:\n"
	           "BB9:\n",
	        convert (long_arm, ORVA_OPT_CMOV | ORVA_OPT_DEADCE));
	// Every value the arm leaves that is read after it gets its move; a register the arm writes
	// twice gets the last value; a source the arm overwrites is read before.
	std::string text = long_arm;
	// The added xor writes R30 a second time and reads both values the arm has already produced.
	text.replace (text.find ("int_add R20 <- R20 R30\n"), strlen ("int_add R20 <- R20 R30\n"),
	        "int_add R20 <- R20 R30\nint_xor R30 <- R30 R20\n");
	// The first match is the branch in BB2, so the new store reads R30 after the join and makes
	// its value matter there.
	text.replace (text.find ("br [B9]"), strlen ("br [B9]"), "storei4_membase_reg [R10] <- R30\nbr [B9]");
	// The xor must read the renamed R31 and R32, not the old R30 and R20. R30 is then chosen from
	// R33, its last value; the earlier R31 gets no move.
	EXPECT_EQ ("BB0: -> BB9\n"
	           "int_shr_imm R31 <- R9 [2]\n"
	           "int_add R32 <- R20 R31\n"
	           "int_xor R33 <- R31 R32\n"
	           "icompare_imm R8 [0]\n"
	           "cmov_ilt R20 <- R20 R32\n"
	           "cmov_ilt R30 <- R30 R33\n"
	           "storei4_membase_reg [R10] <- R20\n"
	           "storei4_membase_reg [R10] <- R30\n"
	           "br [B9]\n"
	           "BB1:\n"
	           "BB9:\n",
	        convert (text.c_str (), ORVA_OPT_CMOV | ORVA_OPT_DEADCE));
}

TEST (IfConversion, ArmsOfSeveralInstructionsThatStay)
{
	// A converted arm runs on both paths, so it must not fault, call or store where the branch
	// would have skipped it. The remaining rows cover an instruction that sets the carry, a
	// leading nop and an arm one instruction past the accepted three.
	struct {
		const char *to;
		const char *why;
	} cases [] = {
		{ "loadi4_membase R30 <- [R9 + 0x0]\nint_add R20 <- R20 R30\n", "a load can fault" },
		{ "int_div R30 <- R9 R11\nint_add R20 <- R20 R30\n", "a division can fault" },
		{ "int_rem_imm R30 <- R9 [3]\nint_add R20 <- R20 R30\n", "a remainder" },
		{ "call R30 <-\nint_add R20 <- R20 R30\n", "a call" },
		{ "int_shr_imm R30 <- R9 [2]\nstorei4_membase_reg [R10] <- R30\n", "a store" },
		{ "int_addcc R30 <- R9 R11\nint_add R20 <- R20 R30\n", "flags read further on" },
		{ "nop\nint_shr_imm R30 <- R9 [2]\nint_add R20 <- R20 R30\n", "a nop" },
		{ "int_shr_imm R30 <- R9 [2]\nint_add R20 <- R20 R30\nint_add R20 <- R20 R30\nint_add R20 <- R20 R30\n",
		        "four instructions" },
		{ "int_mul_ovf R30 <- R9 R11\nint_add R20 <- R20 R30\n", "a checked multiply" },
	};
	// Has to match the text in long_arm exactly, since each row replaces these two lines.
	const char *arm = "int_shr_imm R30 <- R9 [2]\nint_add R20 <- R20 R30\n";
	for (auto &c : cases) {
		std::string text = long_arm;
		text.replace (text.find (arm), strlen (arm), c.to);
		OptMethod m (text.c_str (), ORVA_OPT_CMOV | ORVA_OPT_DEADCE);
		m.cfg ()->bb_exit = m.ir.block (9);
		std::string before = m.method ();
		orva_if_conversion (m.cfg ());
		EXPECT_EQ (before, m.method ()) << c.why;
	}
	// The arm that converts above, with one condition changed at a time: first ORVA_OPT_DEADCE
	// missing, then R20 as the return variable with both options on.
	for (bool ret : { false, true }) {
		OptMethod m (long_arm, ret ? ORVA_OPT_CMOV | ORVA_OPT_DEADCE : ORVA_OPT_CMOV);
		m.cfg ()->bb_exit = m.ir.block (9);
		if (ret)
			m.cfg ()->ret = m.var (20);
		std::string before = m.method ();
		orva_if_conversion (m.cfg ());
		EXPECT_EQ (before, m.method ()) << (ret ? "return variable" : "deadce off");
	}
}

TEST (IfConversion, ExtendedBlocksAreNeverCandidates)
{
	for (const char *text : { diamond, triangle }) {
		OptMethod m (text, ORVA_OPT_CMOV | ORVA_OPT_DEADCE);
		m.cfg ()->bb_exit = m.ir.block (9);
		// The only thing that separates these methods from the ones converted above is this mark
		// on the block holding the compare.
		m.ir.block (0)->has_inner_branches = 1;
		std::string before = m.method ();
		orva_if_conversion (m.cfg ());
		EXPECT_EQ (before, m.method ());
	}
}

// x < 0 || x > limit, both to BB2.
std::string
range_test (const char *upper, const char *entry_extra = "")
{
	// entry_extra runs in BB0 before the test against zero. upper supplies the second compare in
	// BB1 along with whatever computes the limit, so that code is skipped when x is negative.
	std::string text = std::string ("BB0: -> BB2 BB1\n") + entry_extra +
	        "icompare_imm R8 [0]\n"
	        "int_blt [B2B1]\n"
	        "BB1: -> BB2 BB3\n" +
	        upper +
	        "int_bgt [B2B3]\n"
	        "BB2: -> BB9\n"
	        "iconst R20 <- [-1]\n"
	        "br [B9]\n"
	        "BB3: -> BB9\n"
	        "iconst R20 <- [0]\n"
	        "br [B9]\n"
	        "BB9:\n";
	OptMethod m (text.c_str (), ORVA_OPT_CMOV);
	m.cfg ()->bb_exit = m.ir.block (9);
	orva_if_conversion (m.cfg ());
	EXPECT_EQ ("", cfg_problems (m.cfg ()));
	// Only the entry block is returned; whether the two tests became one shows there.
	return m.block (0);
}

TEST (IfConversion, SignedRangeTestBecomesOneUnsignedCompare)
{
	// Read as unsigned, a negative x is above any limit that is not negative: -1 becomes
	// 4294967295, which is greater than 10. One int_bgt_un thus covers both tests, and x = 10
	// still goes to BB3.
	EXPECT_EQ ("icompare_imm R8 [10]\nint_bgt_un [B2B3]\n", range_test ("icompare_imm R8 [10]\n"));
	// A negative limit breaks that reasoning. x > -1 holds for x = 0, but as unsigned numbers 0 is
	// not above 4294967295, so the two tests have to stay.
	EXPECT_EQ ("icompare_imm R8 [0]\nint_blt [B2B1]\n", range_test ("icompare_imm R8 [-1]\n"));
	// Without cmov the test stays.
	OptMethod off ("BB0: -> BB2 BB1\nicompare_imm R8 [0]\nint_blt [B2B1]\nBB1: -> BB2 BB3\n"
	               "icompare_imm R8 [10]\nint_bgt [B2B3]\nBB2:\nBB3:\n",
	        0);
	std::string before = off.method ();
	orva_if_conversion (off.cfg ());
	EXPECT_EQ (before, off.method ());
}

TEST (IfConversion, LengthFormOnlyAfterTheReferenceWasTouched)
{
	// The limit is a string length, read in BB1 from the reference in R10.
	const char *upper = "strlen R11 <- R10\nicompare R8 R11\n";
	// The length read would move ahead of the x < 0 test and fault on a null string first.
	EXPECT_EQ ("icompare_imm R8 [0]\nint_blt [B2B1]\n", range_test (upper));
	// The check in BB0 already faults on a null R10 before x is tested, so moving the length read
	// up behind it changes no outcome. A length is not negative, which the unsigned compare relies
	// on.
	EXPECT_EQ ("checkthis [R10 + 0x0]\nstrlen R11 <- R10\nicompare R8 R11\nint_bgt_un [B2B3]\n",
	        range_test (upper, "checkthis R10\n"));
	// An ordinary load through R10 proves the same as an explicit check.
	EXPECT_EQ ("loadi4_membase R12 <- [R10 + 0x8]\nstrlen R11 <- R10\nicompare R8 R11\nint_bgt_un [B2B3]\n",
	        range_test (upper, "loadi4_membase R12 <- [R10 + 0x8]\n"));
	// A reference written after its check is a new one.
	EXPECT_EQ ("checkthis [R10 + 0x0]\nmove R10 <- R13\nicompare_imm R8 [0]\nint_blt [B2B1]\n",
	        range_test (upper, "checkthis R10\nmove R10 <- R13\n"));
}

} // namespace
