// Alias analysis of locals: loads and stores through a block-local address of a variable
// become moves on it, and the address-taken marks follow the addresses that are left.
#include "tests/mini/passes/local-opts/opt_support.h"

#include "mini/driver/jit-startup.h"
#include "mini/passes/local-alias.h"

// The counters the pass reports into; the JIT's start-up is not part of this program.
OrvaJitStats orva_jit_stats;

namespace {

// The cases build small methods from text, run the alias pass over them and compare the printed
// code, the address-taken flag and the counters. var() has to come before resolve_addresses(),
// which looks up the variable of the vreg named in each ldaddr and writes its flag; the same call
// sets has_indirection, without which the pass changes nothing. The counters are global and keep
// growing from test to test, so a check on them compares with a value read just before the pass.
TEST (LocalAlias, StoresAndLoadsAtOffsetZeroBecomeMoves)
{
	OptMethod m ("ldaddr R30 <- R20\n"
	             "move R31 <- R30\n"
	             "storei4_membase_reg [R31] <- R9\n"
	             "loadi4_membase R32 <- [R30]\n"
	             "storei4_membase_reg [R30 + 0x4] <- R9\n"
	             "storei4_membase_imm [R30] <- [5]\n"
	             "not_null R30\n");
	m.var (20);
	m.resolve_addresses ();
	int stores = orva_jit_stats.stores_eliminated, loads = orva_jit_stats.loads_eliminated;
	orva_local_alias_analysis (m.cfg ());
	// R31 is a copy of the address in R30, so the store through it also becomes a move. The
	// not_null disappears too, because R30 holds the address of a local and cannot be null.
	EXPECT_EQ ("ldaddr R30 <- R20\n"
	           "move R31 <- R30\n"
	           "move R20 <- R9\n"
	           "move R32 <- R20\n"
	           "storei4_membase_reg [R30 + 0x4] <- R9\n"
	           "iconst R20 <- [5]\n",
	        m.block (0));
	// The two stores counted are the one through R31 and the immediate one; the store at offset 4
	// stays and is not counted.
	EXPECT_EQ (stores + 2, orva_jit_stats.stores_eliminated);
	EXPECT_EQ (loads + 1, orva_jit_stats.loads_eliminated);
	// The store at offset 4 still needs the address.
	EXPECT_TRUE (m.cfg ()->vreg_to_inst [20]->flags & ORVA_INST_ADDRESS_TAKEN);
}

TEST (LocalAlias, WithoutTheFlagNothingIsLookedAt)
{
	OptMethod m ("ldaddr R30 <- R20\nstorei4_membase_reg [R30] <- R9\n");
	m.var (20);
	m.resolve_addresses ();
	// resolve_addresses() has just set this flag. Clearing it leaves a block that would otherwise
	// be rewritten, so the unchanged text proves the early exit.
	m.cfg ()->has_indirection = 0;
	std::string before = m.block (0);
	orva_local_alias_analysis (m.cfg ());
	EXPECT_EQ (before, m.block (0));
}

TEST (LocalAlias, AddressesAreNotFollowedIntoAnotherBlock)
{
	OptMethod m ("BB0: -> BB1\nldaddr R30 <- R20\nBB1:\nstorei4_membase_reg [R30] <- R9\n");
	m.var (20);
	// R30 is written in BB0 and read in BB1, so it needs a variable of its own instead of being
	// local to one block.
	m.var (30, ORVA_TYPE_I);
	m.resolve_addresses ();
	orva_local_alias_analysis (m.cfg ());
	EXPECT_EQ ("storei4_membase_reg [R30] <- R9\n", m.block (1));
}

TEST (LocalAlias, ImmediateStoresNeedAVariableOfTheirWidth)
{
	// A 4-byte store turns into a constant for the I4 variable, but stays for I8, where half the
	// value would be left over, and for U1, which is narrower than the store.
	struct {
		const char *store;
		int elem;
		const char *out;
	} cases [] = {
		{ "storei4_membase_imm [R30] <- [5]", ORVA_TYPE_I4, "iconst R20 <- [5]\n" },
		{ "storei4_membase_imm [R30] <- [5]", ORVA_TYPE_I8, "storei4_membase_imm [R30] <- [5]\n" },
		{ "storei4_membase_imm [R30] <- [5]", ORVA_TYPE_U1, "storei4_membase_imm [R30] <- [5]\n" },
		{ "storei8_membase_imm [R30] <- [-1]", ORVA_TYPE_I4, "storei8_membase_imm [R30] <- [-1]\n" },
	};
	for (auto &c : cases) {
		std::string text = std::string ("ldaddr R30 <- R20\n") + c.store + "\n";
		OptMethod m (text.c_str ());
		m.var (20, c.elem);
		m.resolve_addresses ();
		orva_local_alias_analysis (m.cfg ());
		EXPECT_EQ (std::string ("ldaddr R30 <- R20\n") + c.out, m.block (0)) << c.store << " " << c.elem;
	}
	OptMethod m ("ldaddr R30 <- R20\nstorei8_membase_imm [R30] <- [-1]\n");
	m.var (20, ORVA_TYPE_I8);
	m.resolve_addresses ();
	orva_local_alias_analysis (m.cfg ());
	OrvaInst *c = m.ir.ins (m.ir.block (0), 1);
	// The fields are read directly because the printer shows no value for a 64-bit constant.
	EXPECT_EQ (OP_I8CONST, c->opcode);
	EXPECT_EQ (20, c->dreg);
	EXPECT_EQ (-1LL, c->inst_l);
}

TEST (LocalAlias, AVariableWhoseAddressesAllGoLosesItsMark)
{
	for (bool deadce : { true, false }) {
		// R31 is stored through R10 at the end, so the value loaded from the variable is still
		// needed once the accesses have become moves.
		OptMethod m ("ldaddr R30 <- R20\nstorei4_membase_reg [R30] <- R9\nloadi4_membase R31 <- [R30]\n"
		             "storei4_membase_reg [R10] <- R31\n",
		        deadce ? ORVA_OPT_DEADCE : 0);
		OrvaInst *var = m.var (20);
		m.resolve_addresses ();
		int found = orva_jit_stats.alias_found, removed = orva_jit_stats.alias_removed;
		orva_local_alias_analysis (m.cfg ());
		if (deadce) {
			EXPECT_FALSE (var->flags & ORVA_INST_ADDRESS_TAKEN);
			EXPECT_EQ (removed + 1, orva_jit_stats.alias_removed);
			EXPECT_EQ (std::string::npos, m.block (0).find ("ldaddr"));
		} else {
			// The dead address stays and keeps its variable in memory.
			EXPECT_TRUE (var->flags & ORVA_INST_ADDRESS_TAKEN);
			EXPECT_EQ (removed, orva_jit_stats.alias_removed);
			EXPECT_EQ (found + 1, orva_jit_stats.alias_found);
			EXPECT_NE (std::string::npos, m.block (0).find ("ldaddr"));
		}
	}
}

TEST (LocalAlias, ATrackedVregRedefinedByAnyInstructionNoLongerNamesTheVariable)
{
	// ref int r = ref a; r = 1; r = ref arr[0]; r = 2;  with r in R21 after reverse copy
	// propagation made the addition write it directly.
	OptMethod m ("ldaddr R21 <- R20\n"
	             "storei4_membase_imm [R21] <- [1]\n"
	             "add_imm R21 <- R22 [16]\n"
	             "storei4_membase_imm [R21] <- [2]\n"
	             "storei4_membase_reg [R21] <- R9\n"
	             "loadi4_membase R23 <- [R21]\n");
	m.var (20);
	m.var (21, ORVA_TYPE_I);
	m.resolve_addresses ();
	orva_local_alias_analysis (m.cfg ());
	// After the add, R21 points elsewhere. Were it still taken for the address of R20, the second
	// store would become iconst R20 <- [2] and overwrite the variable.
	EXPECT_EQ ("ldaddr R21 <- R20\n"
	           "iconst R20 <- [1]\n"
	           "add_imm R21 <- R22 [16]\n"
	           "storei4_membase_imm [R21] <- [2]\n"
	           "storei4_membase_reg [R21] <- R9\n"
	           "loadi4_membase R23 <- [R21 + 0x0]\n",
	        m.block (0));
}

} // namespace
