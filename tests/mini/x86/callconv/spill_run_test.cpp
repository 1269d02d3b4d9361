// Spilling a block that caches more values than the lvreg reset list holds: after the local
// register allocator, running the block must read every variable's current value.
#include <gtest/gtest.h>

#include <map>

#include "mini/ir/ir-emit.h"
#include "mini/passes/local-regalloc.h"
#include "tests/mini/x86/callconv/callconv_support.h"
#include "mini/passes/global-vregs.h"

namespace {

// The two areas lie far apart: the 1100 variables take 4400 bytes just under FRAME, well above
// HEAP.
constexpr guint32 FRAME = 0x80000; // EBP
constexpr guint32 HEAP = 0x10000; // ESI

// Runs an allocated block: only hard registers, memory by address.
struct Machine {
	guint32 r [8] = {};
	std::map<guint32, guint32> mem;
	guint32 junk = 0xBAD00000;

	// A vreg the allocator missed is reported, and the index is then masked to 0 to 7 so that the
	// run can go on without leaving the array.
	guint32 &reg (int n)
	{
		EXPECT_TRUE (n >= 0 && n < 8) << "unallocated register " << n;
		return r [n & 7];
	}
	guint32 load (guint32 addr)
	{
		// Looks up with find because indexing the map would create a zero entry and hide a read of
		// a word nobody wrote. Addresses must match exactly, as overlapping words are not
		// modelled.
		auto it = mem.find (addr);
		EXPECT_NE (it, mem.end ()) << "read of an unwritten word at " << std::hex << addr;
		return it == mem.end () ? 0 : it->second;
	}
	// Walks the list once from start to end, so the block has to be straight-line code. An unknown
	// opcode fails the test and stops the run.
	void run (OrvaBasicBlock *bb)
	{
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			switch (ins->opcode) {
			case OP_NOP:
				break;
			case OP_ICONST:
				reg (ins->dreg) = (guint32) ins->inst_c0;
				break;
			case OP_MOVE:
				reg (ins->dreg) = reg (ins->sreg1);
				break;
			case OP_INT_ADD:
				reg (ins->dreg) = reg (ins->sreg1) + reg (ins->sreg2);
				break;
			case OP_INT_MUL:
				reg (ins->dreg) = reg (ins->sreg1) * reg (ins->sreg2);
				break;
			case OP_INT_ADD_IMM:
				reg (ins->dreg) = reg (ins->sreg1) + (guint32) ins->inst_imm;
				break;
			case OP_LOAD_MEMBASE:
			case OP_LOADI4_MEMBASE:
				reg (ins->dreg) = load (reg (ins->inst_basereg) + (guint32) ins->inst_offset);
				break;
			case OP_STORE_MEMBASE_REG:
			case OP_STOREI4_MEMBASE_REG:
				mem [reg (ins->inst_destbasereg) + (guint32) ins->inst_offset] = reg (ins->sreg1);
				break;
			// Overwrites the caller-saved registers with values that differ each time, so anything
			// wrongly kept in one across a call spoils the sum.
			case OP_VOIDCALL:
				r [X86_EAX] = ++junk;
				r [X86_ECX] = ++junk;
				r [X86_EDX] = ++junk;
				break;
			default:
				ADD_FAILURE () << "no " << orva_inst_name (ins->opcode);
				return;
			}
		}
	}
};

TEST (SpillRun, MoreCachedValuesThanTheResetListHolds)
{
	constexpr int N = 1100;
	IrCompile ic;
	OrvaCompile *cfg = ic.cfg;
	ty (ORVA_TYPE_I4);
	auto *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaBasicBlock));
	cfg->bb_entry = bb;
	cfg->cbb = bb;
	// Numbers below 8 are the hard registers.
	cfg->next_vreg = 8;

	std::vector<OrvaInst *> vars;
	for (int i = 0; i < N; ++i) {
		OrvaInst *v = orva_compile_create_var (cfg, ty (ORVA_TYPE_I4), OP_LOCAL);
		v->opcode = OP_REGOFFSET;
		v->inst_basereg = X86_EBP;
		v->inst_offset = -4 * (i + 1);
		vars.push_back (v);
	}
	auto emit = [&] (int op, int d, int s1, int s2, gint32 imm) {
		OrvaInst *ins = ic.new_ins (op);
		ins->dreg = d;
		ins->sreg1 = s1;
		ins->sreg2 = s2;
		ins->inst_imm = imm;
		inst_append (bb, ins);
		return ins;
	};
	int acc = orva_alloc_ireg (cfg);
	OrvaInst *c = emit (OP_ICONST, acc, -1, -1, 0);
	// Machine takes the constant of an OP_ICONST from inst_c0, while emit fills in inst_imm.
	c->inst_c0 = 0;
	// The accumulator is set before this call and read after it, so it has to survive the
	// clobbered registers.
	emit (OP_VOIDCALL, -1, -1, -1, 0);
	// Read each variable twice, then increment it; then read each twice again.
	for (int pass = 0; pass < 2; ++pass) {
		for (int i = 0; i < N; ++i) {
			int v = vars [i]->dreg;
			int t = orva_alloc_ireg (cfg);
			emit (OP_INT_MUL, t, v, v, 0);
			int a = orva_alloc_ireg (cfg);
			emit (OP_INT_ADD, a, acc, t, 0);
			acc = a;
			// Only the first pass increments, so the second must see the new value of each
			// variable and not one cached before the store.
			if (pass == 0)
				emit (OP_INT_ADD_IMM, v, v, -1, 1);
		}
	}
	emit (OP_STORE_MEMBASE_REG, X86_ESI, acc, -1, 0);

	gboolean need;
	orva_spill_global_vars (cfg, &need);
	for (OrvaInst *i = bb->code; i; i = i->next) {
		// Unused operands are -1 and hard registers are below 8; any other number must no longer
		// map to a variable.
		for (int r : { i->dreg, i->sreg1, i->sreg2 })
			ASSERT_TRUE (r < 8 || r >= cfg->vreg_to_inst_len || !cfg->vreg_to_inst [r]) << "variable left: R" << r;
	}

	cfg->rs = orva_regstate_new ();
	cfg->frame_reg = X86_EBP;
	cfg->frame_size = 4 * N;
	cfg->spill_counter = 0;
	// Taken after spilling, which allocates vregs of its own.
	bb->max_vreg = (guint32) cfg->next_vreg;
	orva_local_regalloc (cfg, bb);
	orva_regstate_free (cfg->rs);
	cfg->rs = nullptr;

	Machine m;
	m.r [X86_EBP] = FRAME;
	m.r [X86_ESI] = HEAP;
	guint32 expected = 0;
	for (int i = 0; i < N; ++i) {
		guint32 v = (guint32) i * 7u + 3u;
		m.mem [FRAME - 4 * (i + 1)] = v;
		// For i = 0 the value is 3, and the passes add 9 and 16. The total exceeds 32 bits and
		// wraps alike here and in the machine, as both use unsigned arithmetic.
		expected += v * v + (v + 1) * (v + 1);
	}
	m.run (bb);
	EXPECT_EQ (m.mem [HEAP], expected);
	// Each slot must hold its start value plus exactly one, so 3 becomes 4 for the first variable.
	for (int i = 0; i < N; ++i)
		ASSERT_EQ (m.mem [FRAME - 4 * (i + 1)], (guint32) i * 7u + 4u) << i;
}

} // namespace
