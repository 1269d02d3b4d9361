// Motion of checks and lengths out of loop headers on SSA form, and the trace printers of
// bounds-check removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mini/passes/bounds-check-removal.h"
#include "mini/passes/dominance.h"
#include "mini/passes/ssa-form.h"
#include "tests/mini/passes/local-opts/opt_support.h"

namespace {

// BB0 enters the loop headed by BB1; BB2 assigns R32 and jumps back. R30 is an array argument
// the loop never assigns, R32 an array variable it does, R40 the bound.
struct HeaderCase {
	const char *name;
	// Pasted right after the BB1 line, so each instruction must end in a newline or it would run
	// into the loop test.
	const char *header; // header instructions before the loop test
	bool header_in_try;
	// Compared as exact printed text. An empty string means that nothing may move, and it also
	// selects which header check the test makes.
	const char *want_moved; // what the entry block gains before its branch
};

// In the first case the length reads R12, a copy of R30, so it can leave only by reading R30
// itself: "ldlen R11 <- R12" becomes "ldlen R11 <- R30" in the entry block. The copy and the add
// then remain in BB1.
const HeaderCase kHeaderCases [] = {
	{ "a this-check and a length read through a copy leave; the copy stays",
	        "checkthis R30\nmove R12 <- R30\nldlen R11 <- R12\nint_add R13 <- R11 R8\n", false,
	        "checkthis [R30 + 0x0]\nldlen R11 <- R30\n" },
	{ "after a store nothing may run earlier", "storei4_membase_reg [R30 + 0x8] <- R8\nldlen R11 <- R30\n", false,
	        "" },
	{ "the array the loop assigns is not invariant, and nothing after its length moves",
	        "ldlen R11 <- R32\ncheckthis R30\n", false, "" },
	{ "a header in a try block keeps its check: its fault belongs to the handler", "checkthis R30\n", true, "" },
};

// R32 is set from R30 in BB0 and again from R34 in BB2, so inside the loop it has two reaching
// definitions. R30 and R34 have none in the text; the test has to declare them as arguments.
std::string
loop_text (const HeaderCase &c)
{
	return std::string ("BB0: -> BB1\niconst R8 <- [0]\nmove R32 <- R30\nbr [B1]\n"
	                    "BB1: -> BB2 BB3\n") +
	        c.header + "icompare R8 R40\nint_bge [B3B2]\n" +
	        "BB2: -> BB1\nint_add_imm R8 <- R8 [1]\nmove R32 <- R34\nbr [B1]\n"
	        "BB3:\nmove R31 <- R8\n";
}

// The instructions of a block up to its branch, one per line.
std::string
before_branch (OptMethod &m, int block)
{
	std::string all = m.block (block), out;
	size_t pos = 0;
	while (pos < all.size ()) {
		// A last line without a newline gives npos: substr then takes the rest of the text, and
		// pos is set to the end so the loop stops.
		size_t nl = all.find ('\n', pos);
		std::string line = all.substr (pos, nl - pos);
		pos = nl == std::string::npos ? all.size () : nl + 1;
		// Drops what the fixture itself puts into the blocks, plus the phis SSA construction adds.
		// What is left in BB0 is exactly what was moved there, and in BB1 the case's own header
		// instructions.
		if (line.rfind ("br", 0) == 0 || line.rfind ("icompare", 0) == 0 || line.rfind ("int_bge", 0) == 0 ||
		        line.rfind ("phi", 0) == 0 || line.rfind ("iconst", 0) == 0 || line.rfind ("move R32", 0) == 0 ||
		        line.empty ())
			continue;
		out += line + "\n";
	}
	return out;
}

TEST (SsaLicm, WhatLeavesTheHeaderAndWhatStays)
{
	for (const HeaderCase &c : kHeaderCases) {
		SCOPED_TRACE (c.name);
		std::string text = loop_text (c);
		OptMethod m (text.c_str ());
		OrvaCompile *cfg = m.cfg ();
		// These registers are read but never assigned in the IR text. OP_ARG marks their values as
		// coming from outside the loop.
		for (int r : { 30, 34, 40 }) {
			OrvaInst *a = m.var (r, r == 40 ? ORVA_TYPE_I4 : ORVA_TYPE_OBJECT);
			a->opcode = OP_ARG;
		}
		m.var (8);
		m.var (31);
		m.var (32, ORVA_TYPE_OBJECT);
		if (c.header_in_try)
			m.ir.block (1)->region = ORVA_REGION_MAKE (0, ORVA_REGION_TRY, ORVA_EXCEPTION_CLAUSE_NONE);
		// Taken before SSA construction, which may rename registers. That is why the later
		// comparison counts lines instead of matching text.
		std::string header_before = before_branch (m, 1);
		// The order matters: loops are found from the dominators, and the motion needs both as
		// well as the SSA def-use information asserted below.
		orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
		orva_compute_natural_loops (cfg);
		orva_ssa_compute (cfg);
		ASSERT_TRUE (cfg->comp_done & ORVA_COMP_SSA_DEF_USE);
		orva_ssa_loop_invariant_code_motion (cfg);
		// The pass has to drop this flag, since moved and rewritten instructions no longer match
		// the recorded uses.
		EXPECT_FALSE (cfg->comp_done & ORVA_COMP_SSA_DEF_USE);
		std::string pre = before_branch (m, 0);
		EXPECT_EQ (c.want_moved, pre) << m.method ();
		// the moved instructions went before the entry block's branch, and left the header
		EXPECT_EQ (OP_BR, m.ir.block (0)->last_ins->opcode);
		std::string header = before_branch (m, 1);
		if (*c.want_moved)
			EXPECT_EQ (std::string::npos, header.find ("checkthis")) << header;
		else
			EXPECT_EQ (std::count (header_before.begin (), header_before.end (), '\n'),
			        std::count (header.begin (), header.end (), '\n'))
			        << header;
		// The entry block must be flagged as having array accesses exactly when a length moved
		// into it. Of these cases only the first does that; a moved check alone would not set it.
		EXPECT_EQ (*c.want_moved != 0 && strstr (c.want_moved, "ldlen") != nullptr, (bool) m.ir.block (0)->has_array_access);
	}
}

TEST (SsaLicm, AnInnerHeaderKeepsItsCheck)
{
	// BB2 heads a loop inside the loop of BB1: its check stays although its dominator goes
	// straight to it. Without the loops nothing moves at all.
	for (bool loops : { true, false }) {
		SCOPED_TRACE (loops ? "loops known" : "no loops");
		OptMethod m ("BB0: -> BB1\niconst R8 <- [0]\nbr [B1]\n"
		             "BB1: -> BB2\ncheckthis R30\nbr [B2]\n"
		             "BB2: -> BB3 BB4\ncheckthis R30\nicompare R8 R40\nint_bge [B4B3]\n"
		             "BB3: -> BB2\nint_add_imm R8 <- R8 [1]\nbr [B2]\n"
		             "BB4: -> BB1 BB5\nicompare R8 R40\nint_blt [B1B5]\n"
		             "BB5:\nmove R31 <- R8\n");
		OrvaCompile *cfg = m.cfg ();
		// Both are read without being assigned in the text, so they are entry values. Only R8
		// changes inside the loops.
		for (int r : { 30, 40 })
			m.var (r, r == 40 ? ORVA_TYPE_I4 : ORVA_TYPE_OBJECT)->opcode = OP_ARG;
		m.var (8);
		m.var (31);
		orva_compile_dominator_info (cfg, ORVA_COMP_DOM | ORVA_COMP_IDOM);
		if (loops)
			orva_compute_natural_loops (cfg);
		orva_ssa_compute (cfg);
		orva_ssa_loop_invariant_code_motion (cfg);
		// With loops known this requires BB2 to have nesting 2. Without them the sum is 0 + 2, so
		// the assertion holds whatever the nesting is.
		ASSERT_EQ (2, m.ir.block (2)->nesting * loops + 2 * !loops) << m.method ();
		// R8 is the one variable the loops assign, so at most one phi can precede the check; the
		// test steps over it before looking at the opcode.
		EXPECT_EQ (OP_CHECKTHIS, m.ir.block (2)->code->opcode == OP_PHI ? m.ir.block (2)->code->next->opcode :
		                                                                 m.ir.block (2)->code->opcode)
		        << m.method ();
		// the outer header's check goes before the entry block's branch
		EXPECT_EQ (loops ? OP_CHECKTHIS : OP_ICONST, m.ir.block (0)->last_ins->prev->opcode) << m.method ();
	}
}

struct PrintCase {
	const char *want;
	// The lambdas in the table capture nothing, so they convert to this plain function pointer.
	void (*print) ();
};

// Shared by two cases: the count field decides how much is printed, so a count of 3 lists all
// entries and a count of 0 gives "PHI ()".
gint32 phi_args [] = { 12, 14, 19 };

// Relations and statuses are bit sets printed by their parts: LE comes out as "LT|EQ", NE as
// "LT|GT", and an empty relation as "()". A status of zero is the exception, printing a bare name
// without parentheses.
const PrintCase kPrintCases [] = {
	{ "ANY", [] { OrvaAbcValue v = { ORVA_ABC_VAL_ANY, 0, 0, 0, 0, nullptr }; print_summarized_value (&v); } },
	{ "CONSTANT -7", [] { OrvaAbcValue v = { ORVA_ABC_VAL_CONSTANT, -7, 0, 0, 0, nullptr }; print_summarized_value (&v); } },
	{ "VARIABLE 12, delta -1",
	        [] { OrvaAbcValue v = { ORVA_ABC_VAL_VARIABLE, 0, 12, -1, 0, nullptr }; print_summarized_value (&v); } },
	{ "PHI (12,14,19)", [] { OrvaAbcValue v = { ORVA_ABC_VAL_PHI, 0, 0, 0, 3, phi_args }; print_summarized_value (&v); } },
	{ "PHI ()", [] { OrvaAbcValue v = { ORVA_ABC_VAL_PHI, 0, 0, 0, 0, phi_args }; print_summarized_value (&v); } },
	{ "Relation (LT|EQ) with value CONSTANT 5",
	        [] {
		        OrvaAbcRelation r = { ORVA_ABC_REL_LE, { ORVA_ABC_VAL_CONSTANT, 5, 0, 0, 0, nullptr }, TRUE, nullptr };
		        print_summarized_value_relation (&r);
	        } },
	{ "Relation (LT|GT) with value VARIABLE 9, delta 0",
	        [] {
		        OrvaAbcRelation r = { ORVA_ABC_REL_NE, { ORVA_ABC_VAL_VARIABLE, 0, 9, 0, 0, nullptr }, FALSE, nullptr };
		        print_summarized_value_relation (&r);
	        } },
	{ "Relation () with value ANY",
	        [] {
		        OrvaAbcRelation r = { 0, { ORVA_ABC_VAL_ANY, 0, 0, 0, 0, nullptr }, FALSE, nullptr };
		        print_summarized_value_relation (&r);
	        } },
	{ "EVALUATION_NOT_STARTED", [] { print_evaluation_context_status (0); } },
	{ "(EVALUATION_COMPLETED)", [] { print_evaluation_context_status (ORVA_ABC_ST_COMPLETED); } },
	{ "(EVALUATION_IN_PROGRESS|RECURSIVELY_ASCENDING|RECURSIVELY_INDEFINITE)",
	        [] { print_evaluation_context_status (ORVA_ABC_ST_IN_PROGRESS | ORVA_ABC_ST_ASCENDING | ORVA_ABC_ST_INDEFINITE); } },
};

TEST (AbcRemoval, TracePrintersNameValuesRelationsAndStatuses)
{
	for (const PrintCase &c : kPrintCases) {
		// Only one stdout capture may be active at a time, so each case opens its own and closes
		// it by fetching the text.
		testing::internal::CaptureStdout ();
		c.print ();
		fflush (stdout);
		EXPECT_EQ (c.want, testing::internal::GetCapturedStdout ());
	}
}

} // namespace
