// Linear scan of variables onto EDI, ESI and EBX: intervals with holes, eviction by spill cost,
// the cost of saving a register, the range scan without register reuse, and the order of
// variables whose intervals start together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mini/passes/live-ranges.h"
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
    explicit Scan(const std::vector<Candidate> &cands, bool with_intervals = true)
    {
        for (size_t i = 0; i < cands.size(); ++i) {
            const Candidate &c = cands[i];
            OrvaInst *var = m.var(8 + (int)i, c.opcode);
            OrvaMethodVar *mv = m.mv(var);
            mv->spill_costs = c.cost;
            mv->range.first_use = (guint32)c.from;
            mv->range.last_use = (guint32)c.to;
            if (with_intervals) {
                mv->interval = (OrvaLiveInterval *)orva_mempool_alloc0(m.cfg()->mempool, sizeof(OrvaLiveInterval));
                if (c.from <= c.to)
                    orva_linterval_add_range(m.cfg(), mv->interval, c.from, c.to);
            }
            vars.push_back(var);
        }
    }
    OrvaegList *regs()
    {
        OrvaegList *r = nullptr;
        for (int reg : {X86_EDI, X86_ESI, X86_EBX})
            r = orvaeg_g_list_append(r, GINT_TO_POINTER(reg));
        return r;
    }
    // The register of each candidate by name, "-" for memory.
    std::string run()
    {
        OrvaegList *list = nullptr;
        for (OrvaInst *v : vars)
            list = orvaeg_g_list_append(list, m.mv(v));
        orva_linear_scan(m.cfg(), list, regs(), &mask);
        std::string out;
        for (OrvaInst *v : vars) {
            int reg = m.mv(v)->reg;
            EXPECT_EQ(reg >= 0, v->opcode == OP_REGVAR) << "R" << v->dreg;
            if (reg >= 0) {
                EXPECT_EQ(reg, v->dreg);
            }
            out += std::string(out.empty() ? "" : " ") + (reg >= 0 ? orva_arch_regname(reg) : "-");
        }
        return out;
    }
};

TEST(LinearScan, IntervalScanTable)
{
    struct {
        const char *what;
        std::vector<Candidate> cands;
        const char *regs;
    } cases[] = {
        {"disjoint intervals share one register", {{0, 10, 10}, {20, 30, 10}}, "%edi %edi"},
        {"three overlapping get one each, a fourth stays in memory",
         {{0, 100, 10}, {1, 100, 10}, {2, 100, 10}, {3, 100, 10}},
         "%edi %esi %ebx -"},
        // The costlier fourth evicts the first active variable but gets nothing itself; the
        // next variable to start takes the freed register.
        {"eviction",
         {{0, 100, 10}, {1, 100, 10}, {2, 100, 10}, {3, 100, 50}, {4, 100, 10}},
         "- %esi %ebx - %edi"},
        {"an empty interval is skipped", {{5, 1, 10}, {0, 10, 10}}, "- %edi"},
        // A gain of 2 only pays for saving the register (cost 2 without an LMF).
        {"gain 2 without LMF", {{0, 10, 2}}, "-"},
        {"gain 3 without LMF", {{0, 10, 3}}, "%edi"},
        // Equal starts: taken in the order of the candidates, whatever the sort does.
        {"equal starts", {{0, 50, 10}, {7, 90, 10}, {7, 80, 10}, {7, 70, 10}, {0, 60, 10}, {7, 95, 10}},
         "%edi %ebx - - %esi -"},
    };
    for (auto &c : cases) {
        Scan s(c.cands);
        EXPECT_EQ(c.regs, s.run()) << c.what;
    }
}

TEST(LinearScan, LmfMakesCheaperRegistersPayOffForLocalsSoonerThanForArguments)
{
    struct {
        int opcode, cost;
        bool lmf;
        const char *regs;
    } cases[] = {
        {OP_LOCAL, 2, false, "-"}, {OP_LOCAL, 2, true, "%edi"}, {OP_ARG, 2, true, "-"}, {OP_ARG, 3, true, "%edi"},
    };
    for (auto &c : cases) {
        Scan s({{0, 10, c.cost, c.opcode}});
        s.m.method.save_lmf = c.lmf;
        EXPECT_EQ(c.regs, s.run()) << c.opcode << " cost " << c.cost << " lmf " << c.lmf;
        EXPECT_EQ(std::string(c.regs) == "-" ? 0u : 1u << X86_EDI, s.mask);
        EXPECT_EQ(std::string(c.regs) == "-" ? 0 : 1, s.m.cfg()->stat_n_regvars);
    }
}

TEST(LinearScan, WithoutRegisterReuseAtMostThreeVariablesGetRegisters)
{
    std::vector<Candidate> disjoint = {{0, 1, 10}, {2, 3, 10}, {4, 5, 10}, {6, 7, 10}, {8, 9, 10}};
    Scan reuse(disjoint, false);
    EXPECT_EQ("%edi %edi %edi %edi %edi", reuse.run()) << "range scan with reuse";
    Scan keep(disjoint);
    keep.m.cfg()->disable_reuse_registers = 1;
    EXPECT_EQ("%edi %esi %ebx - -", keep.run());
    EXPECT_EQ((1u << X86_EDI) | (1u << X86_ESI) | (1u << X86_EBX), keep.mask);
}

TEST(LinearScan, OverlappingPositionsGiveNoRegisters)
{
    Scan s({{0, 10, 100}, {20, 30, 100}});
    s.m.cfg()->live_positions_overlap = 1;
    EXPECT_EQ("- -", s.run());
    EXPECT_EQ(0u, s.mask);
}

TEST(LinearScan, GotRegisterIsNotOffered)
{
    VarMethod m;
    OrvaInst got{};
    got.dreg = X86_EBX;
    m.cfg()->got_var = &got;
    OrvaegList *regs = orva_scan_int_regs(m.cfg());
    std::vector<int> offered;
    for (OrvaegList *l = regs; l; l = l->next)
        offered.push_back(GPOINTER_TO_INT(l->data));
    orvaeg_g_list_free(regs);
    EXPECT_EQ(std::vector<int>({X86_EDI, X86_ESI}), offered);
}

} // namespace
