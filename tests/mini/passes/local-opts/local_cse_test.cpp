// Reuse of integer values inside a block: a repeated computation reads the register that holds
// the value while neither it nor the sources changed, and never across a write of memory for
// loads.
#include "tests/mini/passes/local-opts/opt_support.h"

#include "mini/passes/local-cse.h"

#include <string.h>

namespace {

// Runs the value-reuse pass over a text and returns what is printed afterwards; the tests below
// compare that with an expected text. A repeated computation disappears when its readers can use
// the register that already holds the value, and becomes a move when some later reader still needs
// the second register. Inputs that must not be optimised are expected back unchanged. An optional
// vreg can be given a variable whose address is taken before the pass runs.
std::string
cse (const char *text, int addressed_var = -1)
{
	// The dead-code option is not set, so a computation missing from an expected text was dropped
	// by the reuse pass itself.
	OptMethod m (text, ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP);
	if (addressed_var != -1)
		m.var (addressed_var, ORVA_TYPE_I4, ORVA_INST_ADDRESS_TAKEN);
	// This can raise the count but not lower it; var() may already have moved it to three above
	// its vreg.
	if (m.cfg ()->next_vreg < 60)
		m.cfg ()->next_vreg = 60;
	orva_local_cse (m.cfg ());
	// A text with block labels is printed whole, since block 0 by itself would not show what
	// happens to readers in later blocks.
	return strstr (text, "BB") ? m.method () : m.block (0);
}

// The element address of a structure copied into an array, once per field.
const char *const element_copy =
        "int_add R30 <- R10 R11\n"
        "int_add_imm R31 <- R30 [16]\n"
        "storei4_membase_reg [R31 + 0x4] <- R20\n"
        "int_add R32 <- R10 R11\n"
        "int_add_imm R33 <- R32 [16]\n"
        "storei4_membase_reg [R33 + 0x8] <- R21\n";

TEST (LocalCse, RepeatedValuesAreReadFromTheRegisterHoldingThem)
{
	// The first case needs two steps. R32 repeats R10 + R11, so its reader takes R30; that turns
	// R33 into R30 + 16, which is now the same as R31, and the last store goes through R31 + 8.
	// Where the holder or a source is written in between, the old register no longer has the
	// value, so the second computation must remain.
	struct {
		const char *in, *out, *why;
	} cases [] = {
		{ element_copy,
		        "int_add R30 <- R10 R11\n"
		        "int_add_imm R31 <- R30 [16]\n"
		        "storei4_membase_reg [R31 + 0x4] <- R20\n"
		        "storei4_membase_reg [R31 + 0x8] <- R21\n",
		        "address chain reused, its moves gone" },
		{ "int_mul R30 <- R10 R11\nint_mul R31 <- R11 R10\nint_add R32 <- R31 R31\n",
		        "int_mul R30 <- R10 R11\nint_add R32 <- R30 R30\n", "operands swapped" },
		{ "iconst R30 <- [7]\niconst R31 <- [7]\nint_add R33 <- R30 R31\n",
		        "iconst R30 <- [7]\niconst R31 <- [7]\nint_add R33 <- R30 R31\n",
		        "constants stay immediates rather than hold a register" },
		{ "int_shl_imm R30 <- R10 [2]\nint_shl_imm R31 <- R10 [3]\nint_add R32 <- R30 R31\n",
		        "int_shl_imm R30 <- R10 [2]\nint_shl_imm R31 <- R10 [3]\nint_add R32 <- R30 R31\n",
		        "different immediate" },
		{ "int_sub R30 <- R10 R11\nint_sub R31 <- R11 R10\nint_add R32 <- R30 R31\n",
		        "int_sub R30 <- R10 R11\nint_sub R31 <- R11 R10\nint_add R32 <- R30 R31\n",
		        "subtraction keeps its order" },
		{ "int_add R30 <- R10 R11\nint_add_imm R10 <- R10 [1]\nint_add R31 <- R10 R11\nint_add R32 <- R30 R31\n",
		        "int_add R30 <- R10 R11\nint_add_imm R10 <- R10 [1]\nint_add R31 <- R10 R11\nint_add R32 <- R30 R31\n",
		        "source redefined between" },
		{ "int_add R30 <- R10 R11\niconst R30 <- [0]\nint_add R31 <- R10 R11\nint_add R32 <- R30 R31\n",
		        "int_add R30 <- R10 R11\niconst R30 <- [0]\nint_add R31 <- R10 R11\nint_add R32 <- R30 R31\n",
		        "holder redefined between" },
		{ "int_add R30 <- R10 R11\nint_add R31 <- R10 R11\nstorei4_membase_reg [R31] <- R30\n"
		  "iconst R30 <- [0]\nstorei4_membase_reg [R31] <- R30\n",
		        "int_add R30 <- R10 R11\nmove R31 <- R30\nstorei4_membase_reg [R30] <- R30\n"
		        "iconst R30 <- [0]\nstorei4_membase_reg [R31] <- R30\n",
		        "holder redefined while the copy is still read: the move stays" },
		{ "int_add R30 <- R10 R11\nint_add R31 <- R10 R11\nint_add_imm R31 <- R31 [4]\nstorei4_membase_reg [R31] <- R30\n",
		        "int_add R30 <- R10 R11\nint_add_imm R31 <- R30 [4]\nstorei4_membase_reg [R31] <- R30\n",
		        "copy redefined from itself" },
		{ "int_add R30 <- R10 R11\nint_add R30 <- R10 R11\nstorei4_membase_reg [R30] <- R30\n",
		        "int_add R30 <- R10 R11\nstorei4_membase_reg [R30] <- R30\n", "recomputed into the same register" },
		{ "int_add R30 <- R10 %eax\nint_add R31 <- R10 %eax\nint_add R32 <- R30 R31\n",
		        "int_add R30 <- R10 %eax\nint_add R31 <- R10 %eax\nint_add R32 <- R30 R31\n", "hard register source" },
		{ "int_add_imm R30 <- R10 [8]\nint_add_imm R31 <- R10 [8]\nvoidcall\nstorei4_membase_reg [R31] <- R30\n",
		        "int_add_imm R30 <- R10 [8]\nmove R31 <- R30\nvoidcall\nstorei4_membase_reg [R31] <- R30\n",
		        "copy read after a call keeps its move" },
		{ "int_add_imm R30 <- R10 [8]\nvoidcall\nint_add_imm R31 <- R10 [8]\nint_add R32 <- R30 R31\n",
		        "int_add_imm R30 <- R10 [8]\nvoidcall\nint_add_imm R31 <- R10 [8]\nint_add R32 <- R30 R31\n",
		        "block-local value not carried over a call" },
	};
	for (auto &c : cases)
		EXPECT_EQ (c.out, cse (c.in)) << c.why;
}

TEST (LocalCse, LoadsAreReusedOnlyWhileMemoryIsUnchanged)
{
	// The text in between is placed after a load of [R10 + 0x8]. Another load leaves memory alone
	// and keeps the value usable, while a store through R11 ends the reuse even at another offset
	// or one byte wide, because R10 and R11 may point to overlapping memory. A different offset, a
	// different width or a changed R10 makes it another value.
	struct {
		const char *between, *second;
		bool reused;
	} cases [] = {
		{ "", "loadi4_membase R31 <- [R10 + 0x8]", true },
		{ "loadi4_membase R40 <- [R11 + 0x8]\nint_add R41 <- R40 R40\n", "loadi4_membase R31 <- [R10 + 0x8]", true },
		{ "storei4_membase_reg [R11 + 0x10] <- R20\n", "loadi4_membase R31 <- [R10 + 0x8]", false },
		{ "storei1_membase_imm [R11] <- [1]\n", "loadi4_membase R31 <- [R10 + 0x8]", false },
		{ "voidcall\n", "loadi4_membase R31 <- [R10 + 0x8]", false },
		{ "", "loadi4_membase R31 <- [R10 + 0xc]", false },
		{ "", "loadu2_membase R31 <- [R10 + 0x8]", false },
		{ "int_add_imm R10 <- R10 [4]\n", "loadi4_membase R31 <- [R10 + 0x8]", false },
	};
	for (auto &c : cases) {
		std::string text = std::string ("loadi4_membase R30 <- [R10 + 0x8]\n") + c.between + c.second +
		        "\nint_add R32 <- R30 R31\n";
		// With reuse the second load vanishes and the sum reads R30 twice; without it, the second
		// load and the original sum stay as written.
		std::string expected = std::string ("loadi4_membase R30 <- [R10 + 0x8]\n") + c.between +
		        (c.reused ? "int_add R32 <- R30 R30\n" : std::string (c.second) + "\nint_add R32 <- R30 R31\n");
		EXPECT_EQ (expected, cse (text.c_str ())) << c.between << c.second;
	}
}

TEST (LocalCse, VariablesThatMayChangeBehindTheBlockAreNotTrusted)
{
	// R22 is a variable whose address is taken: any store may change it.
	const char *text = "int_add_imm R30 <- R22 [4]\nint_add_imm R31 <- R22 [4]\nint_add R32 <- R30 R31\n";
	// No store stands between the two additions, yet the text must come back unchanged: having its
	// address taken is enough to keep R22 out of reuse.
	EXPECT_EQ (text, cse (text, 22));
}

TEST (LocalCse, ACopyReadInAnotherBlockKeepsItsMove)
{
	// The store in BB0 can read R30 directly, but BB1 still reads R31. Dropping the move would
	// leave R31 without a value there.
	EXPECT_EQ ("BB0: -> BB1\n"
	           "int_add R30 <- R10 R11\n"
	           "move R31 <- R30\n"
	           "storei4_membase_reg [R30] <- R20\n"
	           "br [B1]\n"
	           "BB1:\n"
	           "storei4_membase_reg [R31] <- R20\n",
	        cse ("BB0: -> BB1\n"
	             "int_add R30 <- R10 R11\n"
	             "int_add R31 <- R10 R11\n"
	             "storei4_membase_reg [R31] <- R20\n"
	             "br [B1]\n"
	             "BB1:\n"
	             "storei4_membase_reg [R31] <- R20\n"));
}

} // namespace
