// Linear scan of variables onto EDI, ESI and EBX: intervals with holes, eviction by spill cost,
// the cost of saving a register, the range scan without register reuse, the order of
// variables whose intervals start together, and liveness's intervals feeding the scan.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mini/passes/live-ranges.h"
#include "mini/passes/ssa-form.h"
#include "mini/passes/var-regalloc.h"
#include "mini/x86/x86-registers.h"
#include "tests/mini/passes/register-allocation/opt_regs_support.h"

namespace {

struct Candidate {
	int from, to; // one range; from > to: an interval without ranges
	int cost;
	int opcode = OP_LOCAL;
};

struct Scan {
	VarMethod m;
	std::vector<OrvaInst *> vars;
	guint32 mask = 0;

	// Candidates in the given order (the caller's first-use order), variables R8, R9, ...
	explicit Scan (const std::vector<Candidate> &cands, bool with_intervals = true)
	{
		for (size_t i = 0; i < cands.size (); ++i) {
			const Candidate &c = cands [i];
			OrvaInst *var = m.var (8 + (int) i, c.opcode);
			OrvaMethodVar *mv = m.mv (var);
			mv->spill_costs = c.cost;
			mv->range.first_use = (guint32) c.from;
			mv->range.last_use = (guint32) c.to;
			if (with_intervals) {
				mv->interval = (OrvaLiveInterval *) orva_mempool_alloc0 (m.cfg ()->mempool, sizeof (OrvaLiveInterval));
				if (c.from <= c.to)
					orva_linterval_add_range (m.cfg (), mv->interval, c.from, c.to);
			}
			vars.push_back (var);
		}
	}
	OrvaegList *regs ()
	{
		OrvaegList *r = nullptr;
		for (int reg : { X86_EDI, X86_ESI, X86_EBX })
			r = orvaeg_g_list_append (r, GINT_TO_POINTER (reg));
		return r;
	}
	// The register of each candidate by name, "-" for memory.
	std::string run ()
	{
		OrvaegList *list = nullptr;
		for (OrvaInst *v : vars)
			list = orvaeg_g_list_append (list, m.mv (v));
		orva_linear_scan (m.cfg (), list, regs (), &mask);
		std::string out;
		for (OrvaInst *v : vars) {
			int reg = m.mv (v)->reg;
			EXPECT_EQ (reg >= 0, v->opcode == OP_REGVAR) << "R" << v->dreg;
			if (reg >= 0) {
				EXPECT_EQ (reg, v->dreg);
			}
			out += std::string (out.empty () ? "" : " ") + (reg >= 0 ? orva_arch_regname (reg) : "-");
		}
		return out;
	}
};

TEST (LinearScan, IntervalScanTable)
{
	struct {
		const char *what;
		std::vector<Candidate> cands;
		const char *regs;
	} cases [] = {
		{ "disjoint intervals share one register", { { 0, 10, 10 }, { 20, 30, 10 } }, "%edi %edi" },
		{ "three overlapping get one each, a fourth stays in memory",
		        { { 0, 100, 10 }, { 1, 100, 10 }, { 2, 100, 10 }, { 3, 100, 10 } },
		        "%edi %esi %ebx -" },
		// The costlier fourth takes the register of the cheapest holder; the fifth, no
		// costlier than any holder, stays in memory.
		{ "eviction",
		        { { 0, 100, 10 }, { 1, 100, 10 }, { 2, 100, 10 }, { 3, 100, 50 }, { 4, 100, 10 } },
		        "- %esi %ebx %edi -" },
		// The victim is the cheapest holder, not the first one to start.
		{ "the cheapest holder is evicted",
		        { { 0, 100, 30 }, { 1, 100, 10 }, { 2, 100, 20 }, { 3, 100, 15 } },
		        "%edi - %ebx %esi" },
		{ "an empty interval is skipped", { { 5, 1, 10 }, { 0, 10, 10 } }, "- %edi" },
		// A gain of 2 only pays for saving the register (cost 2 without an LMF).
		{ "gain 2 without LMF", { { 0, 10, 2 } }, "-" },
		{ "gain 3 without LMF", { { 0, 10, 3 } }, "%edi" },
		// Equal starts: taken in the order of the candidates, whatever the sort does.
		{ "equal starts", { { 0, 50, 10 }, { 7, 90, 10 }, { 7, 80, 10 }, { 7, 70, 10 }, { 0, 60, 10 }, { 7, 95, 10 } },
		        "%edi %ebx - - %esi -" },
	};
	for (auto &c : cases) {
		Scan s (c.cands);
		EXPECT_EQ (c.regs, s.run ()) << c.what;
	}
}

// Liveness then linear scan over small methods: which variables (R8 to R11) end in a register.
TEST (LinearScan, VariablesOfSmallMethodsTable)
{
	struct {
		const char *what;
		const char *ir;
		int loop_first, loop_last; // blocks of nesting 1
		const char *regs;
	} cases [] = {
		// R8 lives twice with a hole over BB2, where R11 lives: four variables, three registers.
		{ "a hole of one variable holds another",
		        "BB0: -> BB1\niconst R9 <- [1]\niconst R10 <- [2]\n"
		        "BB1: -> BB2\niconst R8 <- [3]\nint_add R12 <- R8 R9\n"
		        "BB2: -> BB3\niconst R11 <- [4]\nint_add R13 <- R11 R10\n"
		        "BB3:\niconst R8 <- [5]\nint_add R14 <- R8 R9\nint_add R15 <- R14 R10\n",
		        -1, -1, "%ebx %edi %esi %ebx" },
		// The loop counter starts after three variables that live to the end took every
		// register; its uses in the loop outweigh one of them.
		{ "a loop counter wins a register from a variable used outside the loop",
		        "BB0: -> BB1\niconst R8 <- [1]\niconst R9 <- [2]\niconst R10 <- [3]\niconst R11 <- [0]\n"
		        "BB1: -> BB2 BB3\nicompare_imm R11 [100]\nint_bge [B3B2]\n"
		        "BB2: -> BB1\nint_add_imm R11 <- R11 [1]\nbr [B1]\n"
		        "BB3:\nint_add R12 <- R8 R9\nint_add R13 <- R9 R10\nint_add R14 <- R10 R8\n",
		        1, 2, "- %esi %ebx %edi" },
	};
	for (auto &c : cases) {
		VarMethod m (c.ir);
		OrvaCompile *cfg = m.cfg ();
		cfg->opt |= ORVA_OPT_LINEARS;
		std::vector<OrvaInst *> vars;
		for (int r = 8; r <= 11; ++r)
			vars.push_back (m.var (r));
		for (int b = c.loop_first; b >= 0 && b <= c.loop_last; ++b)
			m.ir.block (b)->nesting = 1;
		orva_analyze_liveness (cfg);
		OrvaegList *list = nullptr;
		for (OrvaInst *v : vars)
			list = orvaeg_g_list_append (list, m.mv (v));
		list = orva_varlist_sort (cfg, list, ORVA_VARLIST_FIRST_USE);
		guint32 mask = 0;
		OrvaegList *regs = nullptr;
		for (int reg : { X86_EDI, X86_ESI, X86_EBX })
			regs = orvaeg_g_list_append (regs, GINT_TO_POINTER (reg));
		orva_linear_scan (cfg, list, regs, &mask);
		std::string out;
		for (OrvaInst *v : vars) {
			int reg = m.mv (v)->reg;
			out += std::string (out.empty () ? "" : " ") + (reg >= 0 ? orva_arch_regname (reg) : "-");
		}
		EXPECT_EQ (c.regs, out) << c.what;
	}
}

// Leaving SSA form for linear scan, the versions a phi joins become one variable again when
// their intervals never meet; a version still read after the loop keeps its own.
TEST (LinearScan, PhiVersionsThatNeverMeetLeaveSsaAsOneVariable)
{
	struct {
		const char *after_loop; // BB3's code
		const char *kept; // the vregs still named, in order, and the moves left
	} cases [] = {
		{ "int_add R11 <- R9 R9\n", "R9 R11 moves 0" },
		{ "int_add R11 <- R9 R8\n", "R8 R9 R11 moves 1" },
	};
	for (auto &c : cases) {
		// i0 = 0; loop: i1 = phi (i0, i2); leave when i1 >= 100; i2 = i1 + 1. BB4, which
		// nothing reaches yet, reads R12: its zero-initialisation must stay.
		std::string ir = std::string ("BB0: -> BB1\niconst R8 <- [0]\n"
		                              "BB1: -> BB2 BB3\niconst R12 <- [0]\nphi R9 <- [1 (R8, R10)]\n"
		                              "icompare_imm R9 [100]\nint_bge [B3B2]\n"
		                              "BB2: -> BB1\nint_add_imm R10 <- R9 [1]\nbr [B1]\n"
		                              "BB3:\n") +
		        c.after_loop + "BB4:\nint_add R13 <- R12 R12\n";
		VarMethod m (ir.c_str ());
		OrvaCompile *cfg = m.cfg ();
		cfg->opt |= ORVA_OPT_LINEARS;
		for (int r : { 8, 9, 10, 12 })
			m.var (r);
		cfg->comp_done |= ORVA_COMP_SSA;
		orva_ssa_remove (cfg);
		std::set<int> named;
		int moves = 0;
		for (int b = 0; b <= 3; ++b)
			for (OrvaInst *ins = m.ir.block (b)->code; ins; ins = ins->next) {
				moves += ins->opcode == OP_MOVE;
				for (int r : { ins->dreg, ins->sreg1, ins->sreg2 })
					if (r >= 8 && r <= 11 && ins->opcode != OP_NOP)
						named.insert (r);
			}
		EXPECT_EQ ("iconst R12 <- [0]", print_one (m.ir.block (1)->code)) << ir;
		std::string out;
		for (int r : named)
			out += "R" + std::to_string (r) + " ";
		out += "moves " + std::to_string (moves);
		EXPECT_EQ (c.kept, out) << ir;
	}
}

TEST (LinearScan, LmfMakesCheaperRegistersPayOffForLocalsSoonerThanForArguments)
{
	struct {
		int opcode, cost;
		bool lmf;
		const char *regs;
	} cases [] = {
		{ OP_LOCAL, 2, false, "-" },
		{ OP_LOCAL, 2, true, "%edi" },
		{ OP_ARG, 2, true, "-" },
		{ OP_ARG, 3, true, "%edi" },
	};
	for (auto &c : cases) {
		Scan s ({ { 0, 10, c.cost, c.opcode } });
		s.m.method.save_lmf = c.lmf;
		EXPECT_EQ (c.regs, s.run ()) << c.opcode << " cost " << c.cost << " lmf " << c.lmf;
		EXPECT_EQ (std::string (c.regs) == "-" ? 0u : 1u << X86_EDI, s.mask);
		EXPECT_EQ (std::string (c.regs) == "-" ? 0 : 1, s.m.cfg ()->stat_n_regvars);
	}
}

TEST (LinearScan, WithoutRegisterReuseAtMostThreeVariablesGetRegisters)
{
	std::vector<Candidate> disjoint = { { 0, 1, 10 }, { 2, 3, 10 }, { 4, 5, 10 }, { 6, 7, 10 }, { 8, 9, 10 } };
	Scan reuse (disjoint, false);
	EXPECT_EQ ("%edi %edi %edi %edi %edi", reuse.run ()) << "range scan with reuse";
	Scan keep (disjoint);
	keep.m.cfg ()->disable_reuse_registers = 1;
	EXPECT_EQ ("%edi %esi %ebx - -", keep.run ());
	EXPECT_EQ ((1u << X86_EDI) | (1u << X86_ESI) | (1u << X86_EBX), keep.mask);
}

TEST (LinearScan, OverlappingPositionsGiveNoRegisters)
{
	Scan s ({ { 0, 10, 100 }, { 20, 30, 100 } });
	s.m.cfg ()->live_positions_overlap = 1;
	EXPECT_EQ ("- -", s.run ());
	EXPECT_EQ (0u, s.mask);
}

TEST (LinearScan, GotRegisterIsNotOffered)
{
	VarMethod m;
	OrvaInst got{};
	got.dreg = X86_EBX;
	m.cfg ()->got_var = &got;
	OrvaegList *regs = orva_scan_int_regs (m.cfg ());
	std::vector<int> offered;
	for (OrvaegList *l = regs; l; l = l->next)
		offered.push_back (GPOINTER_TO_INT (l->data));
	orvaeg_g_list_free (regs);
	EXPECT_EQ (std::vector<int> ({ X86_EDI, X86_ESI, X86_EDX, X86_ECX, X86_EAX }), offered);
}

} // namespace
