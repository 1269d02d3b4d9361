// Loads of floating-point variables kept in the frame move down to their one use, never past
// something that can write the variable.
#include "opt_support.h"

#include "mini/passes/load-sinking.h"

namespace {

// Runs orva_sink_float_loads over single-block methods and compares the whole block text
// afterwards. Each case gives the code, the flags of the variable it loads and the expected order
// of instructions. The loop declares two double variables in the frame, runs the pass and dumps
// the block. A load should end up right before its one reader, unless something in between may
// write its slot, the address of the variable is taken or the value is read twice.
struct Case {
	const char *name;
	const char *code;
	// Applied to the variable at -8 only; the one at -16 gets no flags.
	guint8 var_flags;
	// Written out even where nothing moves, because the dump prints a call without the [0] that
	// the input gives it.
	const char *expected;
};

// The variable on vreg 20 lives at [%ebp - 8]; vreg 21 is an address-taken one at [%ebp - 16].
const Case cases [] = {
	{ "past a call and a load", // the accumulator of sum += f () * v [i]
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "fcall R31 <- [0]\n"
	        "loadr8_membase R32 <- [R9 + 0x10]\n"
	        "float_mul R33 <- R31 R32\n"
	        "float_add R34 <- R30 R33\n"
	        "storer8_membase_reg [%ebp + 0xfffffff8] <- R34\n",
	        0,
	        "fcall R31 <-\n"
	        "loadr8_membase R32 <- [R9 + 0x10]\n"
	        "float_mul R33 <- R31 R32\n"
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "float_add R34 <- R30 R33\n"
	        "storer8_membase_reg [%ebp + 0xfffffff8] <- R34\n" },
	{ "not past a store to the variable",
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "storer8_membase_reg [%ebp + 0xfffffff8] <- R31\n"
	        "float_add R34 <- R30 R31\n",
	        0,
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "storer8_membase_reg [%ebp + 0xfffffff8] <- R31\n"
	        "float_add R34 <- R30 R31\n" },
	{ "not past a store overlapping it",
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "storei4_membase_reg [%ebp + 0xfffffffc] <- R9\n"
	        "float_add R34 <- R30 R31\n",
	        0,
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "storei4_membase_reg [%ebp + 0xfffffffc] <- R9\n"
	        "float_add R34 <- R30 R31\n" },
	{ "past stores beside it and through other pointers",
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "storei4_membase_reg [%ebp + 0xfffffff4] <- R9\n"
	        "storer8_membase_reg [R9 + 0x10] <- R31\n"
	        "float_add R34 <- R30 R31\n",
	        0,
	        "storei4_membase_reg [%ebp + 0xfffffff4] <- R9\n"
	        "storer8_membase_reg [R9 + 0x10] <- R31\n"
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "float_add R34 <- R30 R31\n" },
	{ "not when the address is taken", // a callee may write it through the address
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "voidcall [0]\n"
	        "float_add R34 <- R30 R31\n",
	        ORVA_INST_ADDRESS_TAKEN,
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "voidcall\n"
	        "float_add R34 <- R30 R31\n" },
	{ "not when the value has two uses",
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "voidcall [0]\n"
	        "float_add R34 <- R30 R31\n"
	        "float_mul R35 <- R30 R34\n",
	        0,
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "voidcall\n"
	        "float_add R34 <- R30 R31\n"
	        "float_mul R35 <- R30 R34\n" },
	{ "past bounds checks and operations that read other slots", // the sum of a loop over two arrays
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "x86_compare_membase_reg [%ebp + 0xfffffff0] R9\n"
	        "cond_exc_le_un\n"
	        "x86_add_reg_membase R10 <- R10 %ebp\n"
	        "loadr8_membase R31 <- [R9 + 0x10]\n"
	        "float_add R34 <- R30 R31\n",
	        0,
	        "x86_compare_membase_reg [%ebp + 0xfffffff0] R9\n"
	        "cond_exc_le_un\n"
	        "x86_add_reg_membase R10 <- R10 %ebp\n"
	        "loadr8_membase R31 <- [R9 + 0x10]\n"
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "float_add R34 <- R30 R31\n" },
	{ "not past an operation that writes a slot",
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "x86_add_membase_imm [%ebp + 0xfffffff8]\n"
	        "float_add R34 <- R30 R31\n",
	        0,
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "x86_add_membase_imm [%ebp + 0xfffffff8]\n"
	        "float_add R34 <- R30 R31\n" },
	{ "two loads feeding one instruction settle",
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "loadr8_membase R31 <- [%ebp + 0xfffffff0]\n"
	        "voidcall [0]\n"
	        "float_add R34 <- R30 R31\n",
	        0,
	        "voidcall\n"
	        "loadr8_membase R30 <- [%ebp + 0xfffffff8]\n"
	        "loadr8_membase R31 <- [%ebp + 0xfffffff0]\n"
	        "float_add R34 <- R30 R31\n" },
};

TEST (LoadSinking, FloatLoadsMoveToTheirUseUnlessTheVariableMayChange)
{
	for (const Case &c : cases) {
		OptMethod m (c.code, ORVA_OPT_PEEPHOLE);
		// The texts write these offsets as unsigned hex: 0xfffffff8 is -8 and 0xfffffff0 is -16. A
		// double at -8 fills bytes -8 to -1, so the four-byte store at 0xfffffffc (-4) overlaps it
		// and blocks the load, while the one at 0xfffffff4 covers -12 to -9 and does not.
		int offsets [] = { -8, -16 };
		int vregs [] = { 20, 22 };
		for (int k = 0; k < 2; k++) {
			OrvaInst *v = m.var (vregs [k], ORVA_TYPE_R8, k == 0 ? c.var_flags : 0);
			// Gives the variable a home in the frame, at base register plus offset. Its opcode,
			// base and offset have to be in place before the pass runs, as they tie a load's
			// address to the variable.
			v->opcode = OP_REGOFFSET;
			// Register 5 is %ebp on x86, the base that the loads in the texts use.
			v->inst_basereg = 5;
			v->inst_offset = offsets [k];
		}
		// The texts use registers up to R35 directly, so the counter is raised past them; a
		// register allocated from it cannot then collide with one of theirs.
		if (m.cfg ()->next_vreg < 40)
			m.cfg ()->next_vreg = 40;
		orva_sink_float_loads (m.cfg ());
		// Comparing the whole block also catches a load that was duplicated or lost, and fixes the
		// order of two loads that sink to the same instruction: they keep the one they had.
		EXPECT_EQ (c.expected, m.block (0)) << c.name;
	}
}

} // namespace
