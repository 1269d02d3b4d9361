// Local register allocator: small fixtures for its rules, an interpreter that runs random
// blocks before and after allocation, and the invariants every allocated block must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/loader/mempool.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/passes/local-regalloc.h"
#include "mini/x86/x86-desc.h"
#include "mini/x86/x86-registers.h"

namespace {

constexpr int HEAP = 0x1000; // ESI points here in every run
constexpr int FRAME = 0x8000; // EBP; spill slots lie below it

// Tests an opcode range, so it holds only while the call opcodes stay together in the enumeration.
// emit uses the answer to choose the struct size and dump uses it to choose a cast, so a call
// opcode that is left out would be read past the end of its allocation.
bool
is_call (int op)
{
	return (op >= OP_VOIDCALL && op <= OP_VCALL2_MEMBASE) || op == OP_TAILCALL;
}

// A compile context with blocks built instruction by instruction.
struct Ra {
	OrvaMemPool *pool;
	OrvaCompile *cfg;

	Ra ()
	{
		pool = orva_mempool_new ();
		cfg = (OrvaCompile *) orva_mempool_alloc0 (pool, sizeof (OrvaCompile));
		cfg->mempool = pool;
		cfg->rs = orva_regstate_new ();
		cfg->frame_reg = X86_EBP;
		cfg->next_vreg = ORVA_MAX_IREGS;
	}
	~Ra ()
	{
		// cfg itself lives in the pool, so the register state it points to has to be freed before
		// the pool goes.
		orva_regstate_free (cfg->rs);
		orva_mempool_destroy (pool);
	}
	Ra (const Ra &) = delete;
	Ra &operator= (const Ra &) = delete;

	OrvaBasicBlock *block (int num = 0)
	{
		auto *bb = (OrvaBasicBlock *) orva_mempool_alloc0 (pool, sizeof (OrvaBasicBlock));
		bb->block_num = num;
		return bb;
	}

	// Keeps next_vreg above the highest vreg seen; hard register numbers are ignored. A 64-bit
	// value takes three numbers, v for the whole, v + 1 for the low word and v + 2 for the high
	// word, so a pair at 40 raises next_vreg to 43 where a plain integer would raise it to 41.
	void note_vreg (int reg, char letter)
	{
		if (reg >= ORVA_MAX_IREGS)
			cfg->next_vreg = std::max (cfg->next_vreg, reg + (letter == 'l' || letter == 'L' ? 3 : 1));
	}

	// Appends an instruction to the block; -1 marks an operand slot that is not in use. For
	// stores, d is the base address register rather than a result.
	OrvaInst *emit (OrvaBasicBlock *bb, int op, int d = -1, int s1 = -1, int s2 = -1, int s3 = -1, int imm = 0)
	{
		// out_int_reg_args exists only in the larger call struct, and zeroed memory gives it an
		// empty list that add_arg can extend.
		auto *ins = (OrvaInst *) orva_mempool_alloc0 (pool, is_call (op) ? sizeof (OrvaCallInst) : sizeof (OrvaInst));
		ins->opcode = op;
		ins->dreg = d;
		ins->sreg1 = s1;
		ins->sreg2 = s2;
		ins->sreg3 = s3;
		// The interpreter reads this value back as inst_c0, inst_imm or inst_offset depending on
		// the opcode; this is the only one of the three assigned here.
		ins->inst_c0 = imm;
		const char *spec = orva_x86_has_desc (op) ? ins_get_spec (op) : "\0\0\0\0\0";
		note_vreg (d, spec [0]);
		note_vreg (s1, spec [1]);
		note_vreg (s2, spec [2]);
		note_vreg (s3, spec [3]);
		ins->prev = bb->last_ins;
		if (bb->last_ins)
			bb->last_ins->next = ins;
		else
			bb->code = ins;
		bb->last_ins = ins;
		return ins;
	}

	// Packs the hard register into the top 8 bits and the vreg into the low 24: vreg 40 in
	// register 1 becomes 0x01000028. The cell goes to the tail because the interpreter logs and
	// hashes arguments in list order.
	void add_arg (OrvaInst *call, int vreg, int hreg)
	{
		auto *c = (OrvaCallInst *) call;
		auto *cell = (OrvaegSList *) orva_mempool_alloc0 (pool, sizeof (OrvaegSList));
		cell->data = (gpointer) (gsize) (((guint32) hreg << 24) | (guint32) vreg);
		OrvaegSList **tail = &c->out_int_reg_args;
		while (*tail)
			tail = &(*tail)->next;
		*tail = cell;
		note_vreg (vreg, 'i');
	}

	// Allocates the block as the code generator does: slot numbers restart per block.
	void alloc (OrvaBasicBlock *bb)
	{
		// Taken from next_vreg at this point, so the whole block has to be emitted before alloc is
		// called.
		bb->max_vreg = (guint32) cfg->next_vreg;
		cfg->spill_counter = 0;
		orva_local_regalloc (cfg, bb);
	}

	// Runs alloc with tracing on and returns what it printed. The level goes back to 0 so later
	// allocations in the same context stay quiet.
	std::string alloc_traced (OrvaBasicBlock *bb, int verbose)
	{
		cfg->verbose_level = verbose;
		testing::internal::CaptureStdout ();
		alloc (bb);
		fflush (stdout);
		std::string out = testing::internal::GetCapturedStdout ();
		cfg->verbose_level = 0;
		return out;
	}
};

std::vector<OrvaInst *>
insts (OrvaBasicBlock *bb)
{
	std::vector<OrvaInst *> v;
	for (OrvaInst *i = bb->code; i; i = i->next)
		v.push_back (i);
	return v;
}

// Returns the instruction's position in the block, or the block's length when it is not there.
int
index_of (OrvaBasicBlock *bb, OrvaInst *ins)
{
	auto v = insts (bb);
	return (int) (std::find (v.begin (), v.end (), ins) - v.begin ());
}

std::string
dump (OrvaBasicBlock *bb)
{
	std::ostringstream s;
	for (OrvaInst *i = bb->code; i; i = i->next) {
		s << "  " << orva_inst_name (i->opcode) << " d=" << i->dreg << " s=" << i->sreg1 << "," << i->sreg2 << ","
		  << i->sreg3 << " c0=" << i->inst_c0;
		// The high word of a pair has no operand slot of its own and is kept in backend.reg3.
		// Before allocation that field still has the zero from emit, so hi=0 carries no meaning
		// there.
		if (i->opcode == OP_LCALL || (i->opcode >= OP_LONG_SHL && i->opcode <= OP_LONG_SHR_UN) ||
		        (i->opcode >= OP_LONG_SHL_IMM && i->opcode <= OP_LONG_SHR_UN_IMM))
			s << " hi=" << i->backend.reg3;
		if (is_call (i->opcode))
			for (OrvaegSList *l = ((OrvaCallInst *) i)->out_int_reg_args; l; l = l->next)
				s << " arg R" << ((guint32) (gsize) l->data & 0xFFFFFF) << "->" << ((guint32) (gsize) l->data >> 24);
		s << "\n";
	}
	return s.str ();
}

// ---------------------------------------------------------------------------------------
// Interpreter of the integer subset (plus the two SIMD opcodes of the source-copy rule).
// Before allocation registers are looked up by number (vregs included); after it, only the
// eight integer and eight SSE registers exist. Observable: stores to the heap, call
// arguments, final global registers.

struct Machine {
	bool allocated;
	std::vector<guint32> vregs; // before allocation: every register number
	guint32 r [8] = {};
	guint32 x [8] = {};
	guint32 heap [0x400]; // HEAP .. HEAP + 0x1000
	guint32 frame [0x400]; // FRAME - 0x1000 .. FRAME
	guint32 fa = 0, fb = 0; // operands of the last compare
	// Goes up with each clobber, so two destroyed registers do not end up with the same value and
	// hide a mix-up.
	guint32 junk = 0xBAD00000;
	// Observations, flat: 1 address value for a heap store, 2 count arguments... for a call.
	std::vector<guint32> log;
	std::vector<std::pair<OrvaInst *, guint32>> writes; // (instruction, value written), in order
	OrvaInst *cur = nullptr;

	// Both runs start from the same registers and memory, which is what makes their logs
	// comparable. The hard registers get recognisable fillers first, then the four that observed
	// reports are set to their real starting values.
	explicit Machine (bool alloc)
	    : allocated (alloc)
	{
		for (int i = 0; i < 8; ++i)
			r [i] = 0xC0DE0000 + i;
		r [X86_EBX] = 0x11111111;
		r [X86_ESI] = HEAP;
		r [X86_EDI] = 0x77777777;
		r [X86_EBP] = FRAME;
		for (int i = 0; i < 8; ++i)
			x [i] = 0xEE000000 + i;
		for (guint32 i = 0; i < 0x400; ++i) {
			// The multiplier is odd, so different addresses give different words and a load from
			// the wrong slot shows up. The frame gets another pattern, so a spill slot reloaded
			// before it was written yields a wrong value too.
			heap [i] = (HEAP + 4 * i) * 2654435761u;
			frame [i] = 0xDEADF000u + i;
		}
	}

	// Before allocation, numbers below 8 are hard registers and the rest index vregs, which grows
	// on demand: a first touch of vreg 10 adds entries 0 to 10 and returns 0xF00D000A. The
	// reference points into that vector, so do not hold it across another call that may grow it.
	guint32 &reg (int n, char letter)
	{
		if (allocated) {
			EXPECT_TRUE (n >= 0 && n < 8) << "unallocated operand " << n;
			// The expectation above does not stop the run, so the number is masked to keep the
			// array access in range after a failure.
			n &= 7;
			return letter == 'x' ? x [n] : r [n];
		}
		if (n < 8)
			return r [n];
		while ((int) vregs.size () <= n)
			vregs.push_back (0xF00D0000u + (guint32) vregs.size ());
		return vregs [n];
	}

	// Maps an aligned address to its heap or frame word; the upper bounds are exclusive. Other
	// addresses record a failure and get a dummy word, so the run can go on.
	guint32 *word (guint32 addr)
	{
		static guint32 wild;
		if (addr % 4 == 0 && addr >= (guint32) HEAP && addr < (guint32) HEAP + 0x1000)
			return &heap [(addr - HEAP) / 4];
		if (addr % 4 == 0 && addr < (guint32) FRAME && addr >= (guint32) FRAME - 0x1000)
			return &frame [(addr - (FRAME - 0x1000)) / 4];
		ADD_FAILURE () << "access outside heap and frame at " << std::hex << addr << std::dec << " by "
		               << (cur ? orva_inst_name (cur->opcode) : "?") << (allocated ? " after" : " before") << " allocation";
		return &wild;
	}

	guint32 load (guint32 addr) { return *word (addr); }

	// Only heap stores are logged. Spill stores go to the frame and exist only after allocation,
	// so logging them would make the two runs differ even when the code is right.
	void store (guint32 addr, guint32 v)
	{
		if (addr >= (guint32) HEAP && addr < (guint32) HEAP + 0x1000)
			log.insert (log.end (), { 1u, addr, v });
		*word (addr) = v;
	}

	// Acts only on allocated code. A value that the allocator wrongly left in this register across
	// the instruction then reads as junk, and the observations differ. Before allocation the
	// temporaries are vregs, which an instruction does not destroy.
	void clobber (int hreg)
	{
		if (allocated)
			r [hreg] = ++junk;
	}

	static guint32 alu (int op, guint32 a, guint32 b)
	{
		switch (op) {
		case OP_INT_ADD:
		case OP_INT_ADD_IMM: return a + b;
		case OP_INT_SUB:
		case OP_INT_SUB_IMM: return a - b;
		case OP_INT_MUL:
		case OP_INT_MUL_IMM: return a * b;
		case OP_INT_AND:
		case OP_INT_AND_IMM: return a & b;
		case OP_INT_OR:
		case OP_INT_OR_IMM: return a | b;
		case OP_INT_XOR:
		case OP_INT_XOR_IMM: return a ^ b;
		case OP_INT_SHL:
		// Shift counts use their low five bits, as on x86, so a count of 33 shifts by 1. Random
		// operands make such counts common.
		case OP_INT_SHL_IMM: return a << (b & 31);
		case OP_INT_SHR:
		case OP_INT_SHR_IMM: return (guint32) ((gint32) a >> (b & 31));
		case OP_INT_SHR_UN:
		case OP_INT_SHR_UN_IMM: return a >> (b & 31);
		case OP_INT_DIV:
			// Division by zero and 0x80000000 / -1 would trap or be undefined on the host. They
			// get fixed results here (0, and the dividend itself) so random operands can be used
			// freely and both runs still agree.
			return b == 0 ? 0 : (a == 0x80000000u && b == 0xFFFFFFFFu) ? a :
			                                                             (guint32) ((gint32) a / (gint32) b);
		case OP_INT_DIV_UN: return b == 0 ? 0 : a / b;
		case OP_INT_REM:
			return b == 0 ? 0 : (a == 0x80000000u && b == 0xFFFFFFFFu) ? 0 :
			                                                             (guint32) ((gint32) a % (gint32) b);
		case OP_INT_REM_UN: return b == 0 ? 0 : a % b;
		default: ADD_FAILURE () << "alu " << orva_inst_name (op); return 0;
		}
	}

	void run (OrvaBasicBlock *bb)
	{
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			cur = ins;
			step (ins);
			const char *sp = ins_get_spec (ins->opcode);
			// Records the result for locating the first wrong instruction later. A 'b' destination
			// is a base address, not a result, and is skipped. For a pair the low word is
			// recorded, which is at dreg + 1 before allocation and in dreg after it.
			if (sp [0] && sp [0] != 'b' && ins->dreg != -1)
				writes.push_back ({ ins, reg (!allocated && (sp [0] == 'l' || sp [0] == 'L') ? ins->dreg + 1 : ins->dreg, sp [0]) });
		}
	}

	void step (OrvaInst *ins)
	{
		int op = ins->opcode;
		const char *spec = ins_get_spec (op);
		char cl = spec [ORVA_INST_CLOB];
		switch (op) {
		case OP_NOP:
			return;
		case OP_ICONST:
			reg (ins->dreg, 'i') = (guint32) ins->inst_c0;
			return;
		case OP_MOVE:
			reg (ins->dreg, 'i') = reg (ins->sreg1, 'i');
			return;
		case OP_XMOVE:
			reg (ins->dreg, 'x') = reg (ins->sreg1, 'x');
			return;
		case OP_INT_ADD:
		case OP_INT_SUB:
		case OP_INT_MUL:
		case OP_INT_AND:
		case OP_INT_OR:
		case OP_INT_XOR:
		case OP_INT_SHL:
		case OP_INT_SHR:
		case OP_INT_SHR_UN:
		case OP_INT_DIV:
		case OP_INT_DIV_UN:
		case OP_INT_REM:
		case OP_INT_REM_UN: {
			// The order matters: sources are read first because one may be in the register about
			// to be clobbered, and the result is written last because it may land in that same
			// register.
			guint32 v = alu (op, reg (ins->sreg1, 'i'), reg (ins->sreg2, 'i'));
			if (cl == 'a' || cl == 'd')
				clobber (cl == 'a' ? X86_EAX : X86_EDX);
			reg (ins->dreg, 'i') = v;
			return;
		}
		case OP_INT_ADD_IMM:
		case OP_INT_SUB_IMM:
		case OP_INT_MUL_IMM:
		case OP_INT_AND_IMM:
		case OP_INT_OR_IMM:
		case OP_INT_XOR_IMM:
		case OP_INT_SHL_IMM:
		case OP_INT_SHR_IMM:
		case OP_INT_SHR_UN_IMM:
			reg (ins->dreg, 'i') = alu (op, reg (ins->sreg1, 'i'), (guint32) ins->inst_imm);
			return;
		case OP_INT_NEG:
			reg (ins->dreg, 'i') = 0u - reg (ins->sreg1, 'i');
			return;
		case OP_INT_NOT:
			reg (ins->dreg, 'i') = ~reg (ins->sreg1, 'i');
			return;
		case OP_ICOMPARE:
			// The operands are kept in place of the flags. No arithmetic opcode here changes them,
			// so this model does not notice an instruction that would destroy the flags between a
			// compare and its setter.
			fa = reg (ins->sreg1, 'i');
			fb = reg (ins->sreg2, 'i');
			return;
		case OP_ICOMPARE_IMM:
			fa = reg (ins->sreg1, 'i');
			fb = (guint32) ins->inst_imm;
			return;
		case OP_INT_CEQ: reg (ins->dreg, 'i') = fa == fb; return;
		case OP_INT_CLT: reg (ins->dreg, 'i') = (gint32) fa < (gint32) fb; return;
		case OP_INT_CGT: reg (ins->dreg, 'i') = (gint32) fa > (gint32) fb; return;
		case OP_INT_CLT_UN: reg (ins->dreg, 'i') = fa < fb; return;
		case OP_INT_CGT_UN: reg (ins->dreg, 'i') = fa > fb; return;
		case OP_LOAD_MEMBASE:
		case OP_LOADI4_MEMBASE:
			reg (ins->dreg, 'i') = load (reg (ins->sreg1, 'i') + (guint32) ins->inst_offset);
			return;
		case OP_STORE_MEMBASE_REG:
		case OP_STOREI4_MEMBASE_REG:
			store (reg (ins->dreg, 'i') + (guint32) ins->inst_offset, reg (ins->sreg1, 'i'));
			return;
		case OP_STOREI1_MEMBASE_REG: {
			guint32 addr = reg (ins->dreg, 'i') + (guint32) ins->inst_offset;
			// Merges the low byte into the existing word, so 0x11223344 with source 0xAB becomes
			// 0x112233AB, and the log receives the whole merged word.
			store (addr, (load (addr) & ~0xFFu) | (reg (ins->sreg1, 'y') & 0xFF));
			return;
		}
		case OP_ATOMIC_CAS_I4: {
			guint32 addr = reg (ins->sreg1, 'i');
			guint32 old = load (addr);
			// sreg1 is the address, sreg2 the new value and sreg3 the comparand. The store, and so
			// the log entry, happens only on a match, while the old value is returned either way.
			// dreg is written last because it may share a register with a source.
			if (old == reg (ins->sreg3, 'i'))
				store (addr, reg (ins->sreg2, 'i'));
			reg (ins->dreg, 'i') = old;
			return;
		}
		case OP_LOADX_MEMBASE:
			reg (ins->dreg, 'x') = load (reg (ins->sreg1, 'i') + (guint32) ins->inst_offset);
			return;
		case OP_STOREX_MEMBASE:
			store (reg (ins->dreg, 'i') + (guint32) ins->inst_offset, reg (ins->sreg1, 'x'));
			return;
		case OP_EXPAND_I1: {
			// An SSE register is modelled as 32 bits, enough to repeat the byte four times: 0x34
			// gives 0x34343434. The integer source is destroyed afterwards, which is the effect
			// the source-copy rule has to cope with.
			guint32 v = (reg (ins->sreg1, 'i') & 0xFF) * 0x01010101u;
			clobber_source (ins->sreg1);
			reg (ins->dreg, 'x') = v;
			return;
		}
		case OP_INSERTX_I4_SLOW: {
			// A mix rather than a real lane insert. The two sources have different weights, so
			// swapping them or losing one changes the result.
			guint32 v = reg (ins->sreg1, 'x') * 31u + reg (ins->sreg2, 'i');
			clobber_source (ins->sreg2);
			reg (ins->dreg, 'x') = v;
			return;
		}
		case OP_CALL:
		case OP_VOIDCALL:
		case OP_LCALL:
		case OP_CALL_REG:
		case OP_LCALL_REG: {
			guint32 h = 0x9E3779B9u;
			log.push_back (2u);
			// The count is not known yet, so a zero is logged and raised as values follow. A call
			// through a register with two arguments logs 2, 3, target, first, second.
			size_t count_at = log.size ();
			log.push_back (0u);
			if (op == OP_CALL_REG || op == OP_LCALL_REG) {
				// The target is the first argument, in whatever register holds it.
				log.push_back (reg (ins->sreg1, 'i'));
				log [count_at]++;
				h = reg (ins->sreg1, 'i');
			}
			for (OrvaegSList *l = ((OrvaCallInst *) ins)->out_int_reg_args; l; l = l->next) {
				guint32 e = (guint32) (gsize) l->data;
				// Allocated code must have the argument in the hard register named by the top
				// byte; before allocation it is read from the vreg in the low 24 bits. The result
				// h depends on these values, so a wrong argument also spoils later code.
				guint32 v = reg (allocated ? (int) (e >> 24) : (int) (e & 0xFFFFFF), 'i');
				log.push_back (v);
				log [count_at]++;
				h = (h ^ v) * 16777619u;
			}
			// Comes after the arguments are read and before the result is written, since both may
			// use these registers.
			clobber (X86_EAX);
			clobber (X86_ECX);
			clobber (X86_EDX);
			if (op == OP_CALL || op == OP_CALL_REG) {
				reg (ins->dreg, 'i') = h;
			} else if (op == OP_LCALL || op == OP_LCALL_REG) {
				// The halves can never be equal, because h * 3 + 1 == h would need 2h to be odd.
				// Swapped halves are therefore always visible.
				set_pair (ins, h, h * 3u + 1);
			}
			return;
		}
		case OP_LONG_SHL:
		case OP_LONG_SHR:
		case OP_LONG_SHR_UN:
		case OP_LONG_SHL_IMM:
		case OP_LONG_SHR_IMM:
		case OP_LONG_SHR_UN_IMM: {
			guint32 lo, hi;
			if (allocated) {
				lo = reg (ins->sreg1, 'i');
				// reg3 names the high word of the source here and of the result in set_pair,
				// because the allocated shift works on its pair in place.
				hi = reg (ins->backend.reg3, 'i');
			} else {
				lo = reg (ins->sreg1 + 1, 'i');
				hi = reg (ins->sreg1 + 2, 'i');
			}
			guint64 v = ((guint64) hi << 32) | lo;
			bool imm = op >= OP_LONG_SHL_IMM;
			int n = (int) ((imm ? (guint32) ins->inst_imm : reg (ins->sreg2, 'i')) & 63);
			// Yields 0 for left, 1 for arithmetic right and 2 for logical right, which depends on
			// both opcode groups having that order and on the immediate group coming later. The
			// count is taken modulo 64: the value 1 shifted left by 33 gives low 0 and high 2.
			int base = imm ? op - OP_LONG_SHL_IMM : op - OP_LONG_SHL;
			if (base == 0)
				v <<= n;
			else if (base == 1)
				v = (guint64) ((gint64) v >> n);
			else
				v >>= n;
			set_pair (ins, (guint32) v, (guint32) (v >> 32));
			return;
		}
		default:
			ADD_FAILURE () << "interpreter has no " << orva_inst_name (op);
		}
	}

	void clobber_source (int sreg)
	{
		if (allocated)
			r [sreg & 7] = ++junk;
	}

	void set_pair (OrvaInst *ins, guint32 lo, guint32 hi)
	{
		if (allocated) {
			reg (ins->dreg, 'i') = lo;
			reg (ins->backend.reg3, 'i') = hi;
		} else {
			reg (ins->dreg + 1, 'i') = lo;
			reg (ins->dreg + 2, 'i') = hi;
		}
	}

	// The log, then the registers the allocator must leave alone.
	std::vector<guint32> observed () const
	{
		std::vector<guint32> o = log;
		// These come last, so a mismatch in the final four words means that a global register was
		// changed and not that a store or call went wrong.
		o.insert (o.end (), { r [X86_EBX], r [X86_ESI], r [X86_EDI], r [X86_EBP] });
		return o;
	}
};

bool
bank_is_int (char letter)
{
	return letter != 'f' && letter != 'x';
}

// The rules every allocated block keeps, checked against the machine description.
void
check_invariants (OrvaBasicBlock *bb, const std::vector<OrvaInst *> &original)
{
	// Reports without stopping, so one pass over the block lists every broken rule.
	auto need = [] (bool cond, OrvaInst *ins, const char *rule, int k = -1) {
		if (!cond)
			ADD_FAILURE () << orva_inst_name (ins->opcode) << ": " << rule << (k >= 0 ? " (operand " : "")
			               << (k >= 0 ? std::to_string (k) + ")" : "");
	};
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		int op = ins->opcode;
		ASSERT_TRUE (orva_x86_has_desc (op)) << orva_inst_name (op);
		const char *spec = ins_get_spec (op);
		// In the same order as the first four letters of the description, so index k selects an
		// operand together with its letter.
		int regs [4] = { ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int k = 0; k < 4; ++k) {
			need (regs [k] >= -1 && regs [k] < 8, ins, "operand is not a hard register", k);
			if (spec [k] == 0 && k > 0 && k <= ORVA_INST_NUM_SRCS (op))
				need (regs [k] == -1, ins, "unused operand is not -1", k);
			int fixed = orva_x86_desc_fixed_reg (spec [k]);
			if (fixed != -1)
				need (regs [k] == fixed, ins, "fixed register not kept", k);
			// In 32-bit x86 only registers 0 to 3 have an addressable low byte.
			if (spec [k] == 'y')
				need (regs [k] >= 0 && regs [k] <= X86_EBX, ins, "byte operand outside EAX..EBX", k);
		}
		// The compare-and-exchange instruction takes its comparand in EAX, so the address and the
		// new value have to be elsewhere.
		if (op == OP_ATOMIC_CAS_I4)
			need (ins->sreg1 != X86_EAX && ins->sreg2 != X86_EAX, ins, "EAX on a source other than the comparand");
		if (spec [0] == 'l')
			need (ins->backend.reg3 == X86_EDX, ins, "high word not in EDX");
		if (spec [0] == 'L') {
			// A variable shift count is held in CL, so the high word cannot be in ECX.
			need (ins->backend.reg3 != X86_ECX, ins, "high word in ECX");
			need (ins->sreg1 == ins->dreg, ins, "shifted pair not in place");
		}
		if (spec [ORVA_INST_CLOB] == '1' && spec [0] != 'x' && spec [0] != 'f')
			need (ins->dreg == ins->sreg1, ins, "two-address form with destination other than source 1");
		// Only instructions of the input write the frame's and the global allocator's registers,
		// plus the copy that delivers a result computed elsewhere.
		if (!std::binary_search (original.begin (), original.end (), ins) && spec [0] && spec [0] != 'b' && ins->dreg >= 0 &&
		        (ORVA_ARCH_CALLEE_REGS & (1u << ins->dreg)) && bank_is_int (spec [0]))
			need (op == OP_MOVE, ins, "allocator wrote a global register");
	}
}

// ---------------------------------------------------------------------------------------
// Random blocks.

struct Gen {
	std::mt19937 rng;
	Ra &ra;
	OrvaBasicBlock *bb;
	std::vector<int> live; // integer vregs that may be read
	std::vector<int> pairs; // 64-bit values (whole vreg) not yet read
	std::vector<int> bases; // vregs holding heap addresses
	int next = 8;
	int heap_slot = 0;

	Gen (Ra &r, unsigned seed)
	    : rng (seed), ra (r) { bb = ra.block (seed % 1000); }

	int rnd (int n) { return (int) (rng () % (unsigned) n); }
	// Hands out width consecutive numbers and returns the first. Pairs ask for three, to leave
	// room for their two halves.
	int fresh (int width = 1)
	{
		int v = next;
		next += width;
		return v;
	}
	int pick ()
	{
		// Favour recent values but keep old ones alive: high pressure.
		if (rnd (3) == 0)
			return live [rnd ((int) live.size ())];
		// Two picks in three come from the last six entries: with 20 live values, indexes 14 to
		// 19. build seeds four constants first, so the list is not empty here.
		int n = (int) live.size ();
		return live [n - 1 - rnd (std::min (n, 6))];
	}
	int def_int (int v)
	{
		live.push_back (v);
		return v;
	}
	int base_reg ()
	{
		if (bases.empty () || rnd (3) == 0)
			return X86_ESI;
		return bases [rnd ((int) bases.size ())];
	}
	// At most 124. Generated bases reach HEAP + 252, so random accesses end below HEAP + 0x17C,
	// well clear of the area at 0x800 where build stores the leftover pairs.
	int off () { return 4 * rnd (32); }

	OrvaBasicBlock *build (int length)
	{
		for (int k = 0; k < 4; ++k)
			ra.emit (bb, OP_ICONST, def_int (fresh ()), -1, -1, -1, (int) rng ());
		for (int k = 0; k < length; ++k)
			one ();
		// Store what is left so every value is observable.
		for (int p : pairs) {
			ra.emit (bb, OP_STOREI4_MEMBASE_REG, X86_ESI, p + 1, -1, -1, 0x800 + 8 * heap_slot);
			ra.emit (bb, OP_STOREI4_MEMBASE_REG, X86_ESI, p + 2, -1, -1, 0x804 + 8 * heap_slot++);
		}
		for (size_t k = 0; k < live.size (); k += 2)
			ra.emit (bb, OP_STOREI4_MEMBASE_REG, base_reg (), live [k], -1, -1, off ());
		return bb;
	}

	void one ()
	{
		static const int alu_ops [] = { OP_INT_ADD, OP_INT_SUB, OP_INT_MUL, OP_INT_AND, OP_INT_OR, OP_INT_XOR };
		static const int imm_ops [] = { OP_INT_ADD_IMM, OP_INT_SUB_IMM, OP_INT_MUL_IMM, OP_INT_AND_IMM,
			OP_INT_OR_IMM, OP_INT_XOR_IMM, OP_INT_SHL_IMM, OP_INT_SHR_IMM,
			OP_INT_SHR_UN_IMM };
		static const int shift_ops [] = { OP_INT_SHL, OP_INT_SHR, OP_INT_SHR_UN };
		static const int div_ops [] = { OP_INT_DIV, OP_INT_DIV_UN, OP_INT_REM, OP_INT_REM_UN };
		static const int set_ops [] = { OP_INT_CEQ, OP_INT_CLT, OP_INT_CGT, OP_INT_CLT_UN, OP_INT_CGT_UN };
		// The limits below are cumulative percentages: 12 to 29 selects a two-operand ALU
		// instruction, which is 18 percent of the steps.
		int k = rnd (100);
		if (k < 12) {
			ra.emit (bb, OP_ICONST, def_int (fresh ()), -1, -1, -1, rnd (4) ? rnd (1000) - 500 : (int) rng ());
		} else if (k < 30) {
			ra.emit (bb, alu_ops [rnd (6)], def_int (fresh ()), pick (), pick ());
		} else if (k < 40) {
			int op = imm_ops [rnd (9)];
			// Relies on the shift immediates following the other immediate opcodes. Shifts get a
			// count of 0 to 31, the rest a value from -1000 to 999.
			ra.emit (bb, op, def_int (fresh ()), pick (), -1, -1, op >= OP_INT_SHL_IMM ? rnd (32) : rnd (2000) - 1000);
		} else if (k < 46) {
			ra.emit (bb, shift_ops [rnd (3)], def_int (fresh ()), pick (), pick ());
		} else if (k < 52) {
			ra.emit (bb, div_ops [rnd (4)], def_int (fresh ()), pick (), pick ());
		} else if (k < 56) {
			ra.emit (bb, rnd (2) ? OP_INT_NEG : OP_INT_NOT, def_int (fresh ()), pick ());
		} else if (k < 62) {
			if (rnd (2))
				ra.emit (bb, OP_ICOMPARE, -1, pick (), pick ());
			else
				ra.emit (bb, OP_ICOMPARE_IMM, -1, pick (), -1, -1, rnd (100) - 50);
			int d = rnd (5) == 0 ? (rnd (2) ? X86_EBX : X86_EDI) : def_int (fresh ());
			// Emitted straight after its compare, so nothing in the input comes between the two.
			// One time in five the result goes directly to a global register.
			ra.emit (bb, set_ops [rnd (5)], d);
		} else if (k < 66) {
			int b = fresh ();
			ra.emit (bb, OP_ICONST, b, -1, -1, -1, HEAP + 4 * rnd (64));
			bases.push_back (b);
			live.push_back (b);
		} else if (k < 72) {
			ra.emit (bb, rnd (2) ? OP_LOADI4_MEMBASE : OP_LOAD_MEMBASE, def_int (fresh ()), base_reg (), -1, -1, off ());
		} else if (k < 76) {
			ra.emit (bb, rnd (2) ? OP_STOREI4_MEMBASE_REG : OP_STORE_MEMBASE_REG, base_reg (), pick (), -1, -1, off ());
		} else if (k < 77) {
			ra.emit (bb, OP_STOREI1_MEMBASE_REG, base_reg (), rnd (4) ? pick () : (int) X86_EBX, -1, -1, off ());
		} else if (k < 78) {
			// The address comes from a base vreg: loads and stores at offset 0 of it.
			int b = fresh ();
			ra.emit (bb, OP_ICONST, b, -1, -1, -1, HEAP + 4 * rnd (64));
			// One time in three the comparand is the address vreg itself. The same value is then
			// needed in EAX and in some other register at once, which forces a copy.
			ra.emit (bb, OP_ATOMIC_CAS_I4, def_int (fresh ()), b, pick (), rnd (3) ? pick () : b);
		} else if (k < 81) {
			ra.emit (bb, OP_MOVE, def_int (fresh ()), pick ());
		} else if (k < 83) {
			// Globals are read and written directly.
			if (rnd (2))
				ra.emit (bb, OP_MOVE, rnd (2) ? X86_EBX : X86_EDI, pick ());
			else
				ra.emit (bb, OP_INT_ADD, def_int (fresh ()), pick (), rnd (2) ? X86_EBX : X86_EDI);
		} else if (k < 91) {
			call ();
		} else {
			long_shift ();
		}
	}

	void call ()
	{
		// Arguments are moved into their vregs a little before the call.
		static const int hregs [] = { X86_EAX, X86_ECX, X86_EDX };
		// A call through a register leaves one of the three registers to its target.
		int kind = rnd (5);
		bool through_reg = kind == 2 || kind == 4;
		int nargs = rnd (through_reg ? 3 : 4);
		std::vector<std::pair<int, int>> args;
		for (int a = 0; a < nargs; ++a) {
			// The argument vreg is not added to live, so no other instruction reads it and the
			// call is its only use. The optional add in between lengthens the time it has to stay
			// in a register.
			int v = fresh ();
			ra.emit (bb, OP_MOVE, v, pick ());
			args.push_back ({ v, hregs [a] });
			if (rnd (2))
				one_simple ();
		}
		OrvaInst *c;
		if (kind == 0) {
			c = ra.emit (bb, OP_VOIDCALL);
		} else if (kind == 1) {
			c = ra.emit (bb, OP_CALL, def_int (fresh ()));
		} else if (kind == 2) {
			int target = pick ();
			c = ra.emit (bb, OP_CALL_REG, def_int (fresh ()), target);
		} else {
			int p = fresh (3);
			c = kind == 3 ? ra.emit (bb, OP_LCALL, p) : ra.emit (bb, OP_LCALL_REG, p, pick ());
			pairs.push_back (p);
		}
		for (auto &a : args)
			ra.add_arg (c, a.first, a.second);
	}

	void one_simple ()
	{
		ra.emit (bb, OP_INT_ADD_IMM, def_int (fresh ()), pick (), -1, -1, rnd (100));
	}

	void long_shift ()
	{
		// A shift needs a pair to work on, so the first one is made by a call. Later shifts can
		// chain on each other's results, since each pushes its own pair back.
		if (pairs.empty ()) {
			int p = fresh (3);
			ra.emit (bb, OP_LCALL, p);
			pairs.push_back (p);
			return;
		}
		// The source pair is consumed: its halves are not read again.
		int idx = rnd ((int) pairs.size ());
		int src = pairs [idx];
		pairs.erase (pairs.begin () + idx);
		int d = fresh (3);
		if (rnd (2)) {
			static const int ops [] = { OP_LONG_SHL, OP_LONG_SHR, OP_LONG_SHR_UN };
			ra.emit (bb, ops [rnd (3)], d, src, pick ());
		} else {
			static const int ops [] = { OP_LONG_SHL_IMM, OP_LONG_SHR_IMM, OP_LONG_SHR_UN_IMM };
			ra.emit (bb, ops [rnd (3)], d, src, -1, -1, rnd (64));
		}
		pairs.push_back (d);
	}
};

// Allocation rewrites the block in place, so a failure report rebuilds the input from its seed.
// The length formula must match the one in run_random_blocks; seed 501 gives 20 + 21 = 41 steps.
std::string
regenerated (unsigned seed)
{
	Ra ra;
	Gen g (ra, seed);
	return dump (g.build (20 + (int) (seed % 60)));
}

// Seeds first .. first + count - 1; the suite runs four ranges side by side.
void
run_random_blocks (unsigned first, unsigned count)
{
	long spills = 0;
	for (unsigned seed = first; seed < first + count; ++seed) {
		Ra ra;
		Gen g (ra, seed);
		OrvaBasicBlock *bb = g.build (20 + (int) (seed % 60));

		Machine pre (false);
		// Has to run before alloc, which replaces the vregs in these same instructions.
		pre.run (bb);

		std::vector<OrvaInst *> original;
		for (OrvaInst *i = bb->code; i; i = i->next)
			original.push_back (i);
		// Sorted by address for the binary searches below, which tell input instructions from
		// those the allocator inserted.
		std::sort (original.begin (), original.end ());
		// Starts the frame at sizes from 0 to 12, many of them not multiples of four. The
		// interpreter rejects unaligned addresses, so spill slots must come out aligned whatever
		// the starting size.
		ra.cfg->frame_size = (int) (seed % 13);
		ra.alloc (bb);

		spills += ra.cfg->spill_counter;
		check_invariants (bb, original);
		// Global registers must not be in the free set after the block, or later code could take
		// them as temporaries.
		EXPECT_EQ (0u, ra.cfg->rs->int_free_mask & ORVA_ARCH_CALLEE_REGS) << "seed " << seed;
		Machine post (true);
		post.run (bb);
		auto want = pre.observed (), got = post.observed ();
		if (want != got) {
			size_t k = 0;
			while (k < want.size () && k < got.size () && want [k] == got [k])
				++k;
			std::string first;
			size_t a = 0;
			for (auto &w : post.writes) {
				// Inserted instructions have no counterpart in the first run. Skipping them keeps
				// a in step with pre.writes, so the first differing entry names the instruction
				// where things went wrong.
				if (!std::binary_search (original.begin (), original.end (), w.first))
					continue;
				if (a < pre.writes.size () && (pre.writes [a].first != w.first || pre.writes [a].second != w.second)) {
					first = std::string ("first wrong result at instruction ") + std::to_string (index_of (bb, w.first)) +
					        " (" + orva_inst_name (w.first->opcode) + ")";
					break;
				}
				++a;
			}
			FAIL () << first << "\nseed " << seed << ": observation word " << k << " is "
			        << (k < got.size () ? std::to_string (got [k]) : "missing") << ", expected "
			        << (k < want.size () ? std::to_string (want [k]) : "nothing") << "\nblock:\n"
			        << regenerated (seed) << "allocated:\n"
			        << dump (bb);
		}
		// Catches broken invariants and interpreter failures that did not change the observations.
		// It stops at the first bad seed, so the report shows one block only.
		if (::testing::Test::HasFailure ()) {
			ADD_FAILURE () << "seed " << seed << "\nblock:\n"
			               << regenerated (seed) << "allocated:\n"
			               << dump (bb);
			return;
		}
	}
	// The blocks must actually run out of registers.
	EXPECT_GT (spills, (long) count * 5);
}

// Covers seeds 1 to 500. The other three tests go on up to 2000 without overlap.
TEST (LocalRegallocInterpreter, RandomBlocksAgreeBeforeAndAfterAllocation1)
{
	run_random_blocks (1, 500);
}
TEST (LocalRegallocInterpreter, RandomBlocksAgreeBeforeAndAfterAllocation2)
{
	run_random_blocks (501, 500);
}
TEST (LocalRegallocInterpreter, RandomBlocksAgreeBeforeAndAfterAllocation3)
{
	run_random_blocks (1001, 500);
}
TEST (LocalRegallocInterpreter, RandomBlocksAgreeBeforeAndAfterAllocation4)
{
	run_random_blocks (1501, 500);
}

// SIMD code that overwrites an integer source: the value survives for the instructions below
// that still read it, and the destination's register number never leaks into the integer bank.
TEST (LocalRegallocSourceCopies, OverwrittenIntegerSourcesSurvive)
{
	// The remainder modulo 3 selects the case: byte expand from a vreg, insert from a vreg, or
	// insert from the global EDI. Variants 3 to 5 repeat these with two more integers live across
	// the SIMD instruction.
	for (int variant = 0; variant < 6; ++variant) {
		Ra ra;
		OrvaBasicBlock *bb = ra.block ();
		int extra = variant >= 3 ? 2 : 0; // more live integers: the copy must evict
		for (int k = 0; k < extra; ++k)
			ra.emit (bb, OP_ICONST, 30 + k, -1, -1, -1, 0x300 + k);
		int src = variant % 3 == 2 ? (int) X86_EDI : 8;
		if (src == 8)
			ra.emit (bb, OP_ICONST, 8, -1, -1, -1, 0x1234);
		OrvaInst *simd;
		if (variant % 3 == 0) {
			simd = ra.emit (bb, OP_EXPAND_I1, 20, src);
		} else {
			ra.emit (bb, OP_LOADX_MEMBASE, 21, X86_ESI, -1, -1, 0x80);
			simd = ra.emit (bb, OP_INSERTX_I4_SLOW, 20, 21, src);
		}
		ra.emit (bb, OP_STOREX_MEMBASE, X86_ESI, 20, -1, -1, 0x40);
		// This read after the SIMD instruction makes the overwritten source matter; without it
		// nothing would have to be preserved.
		ra.emit (bb, OP_STOREI4_MEMBASE_REG, X86_ESI, src, -1, -1, 0x0);
		for (int k = 0; k < extra; ++k)
			ra.emit (bb, OP_STOREI4_MEMBASE_REG, X86_ESI, 30 + k, -1, -1, 0x10 + 4 * k);

		Machine pre (false);
		pre.run (bb);
		std::vector<OrvaInst *> original;
		for (OrvaInst *i = bb->code; i; i = i->next)
			original.push_back (i);
		std::sort (original.begin (), original.end ());
		ra.alloc (bb);
		check_invariants (bb, original);
		Machine post (true);
		post.run (bb);
		EXPECT_EQ (pre.observed (), post.observed ()) << "variant " << variant << "\n"
		                                              << dump (bb);

		int int_src = simd->opcode == OP_EXPAND_I1 ? simd->sreg1 : simd->sreg2;
		// Walks back over the moves directly before the SIMD instruction. Each must write the
		// integer source register; any other target would mean that a number from the SSE bank was
		// used for an integer copy.
		for (OrvaInst *i = simd->prev; i && i->opcode == OP_MOVE; i = i->prev) {
			EXPECT_EQ (int_src, i->dreg) << "variant " << variant << "\n"
			                             << dump (bb);
		}
	}
}

// d = s1 op d with variables in ECX and EDX leaves EAX alone to the allocator: source 1 takes
// it, so a commutative operation trades its sources rather than look for a scratch register
// for source 2 (there is none). A subtraction keeps its order and still computes s1 - d.
TEST (LocalRegallocTwoAddress, CommutativeOperationsTradeSourcesWhenTheDestinationIsSource2)
{
	const int ops [] = { OP_INT_ADD, OP_INT_AND, OP_INT_OR, OP_INT_XOR, OP_INT_MUL, OP_INT_SUB };
	for (int op : ops) {
		Ra ra;
		OrvaBasicBlock *bb = ra.block ();
		bool commutative = op != OP_INT_SUB;
		// Subtraction cannot trade its sources, so EDX is left out of the variable set to give the
		// allocator a scratch register for source 2.
		guint32 var_regs = commutative ? (1u << X86_ECX) | (1u << X86_EDX) : 1u << X86_ECX;
		ra.cfg->rs->var_regs_all = var_regs;
		ra.cfg->rs->block_var_regs = &var_regs;
		ra.cfg->rs->block_var_regs_len = 1;
		ra.emit (bb, OP_ICONST, X86_ECX, -1, -1, -1, 0x1234);
		ra.emit (bb, OP_ICONST, X86_EDX, -1, -1, -1, 0x0FF0);
		ra.emit (bb, OP_INT_SHL_IMM, 40, X86_EDX, -1, -1, 3);
		// Vreg 40 holds 0x0FF0 << 3 = 0x7F80. An add therefore stores 0x91B4 and the subtraction
		// 0x6D4C; with its operands reversed the subtraction would store 0xFFFF92B4.
		OrvaInst *binop = ra.emit (bb, op, X86_ECX, 40, X86_ECX);
		ra.emit (bb, OP_STOREI4_MEMBASE_REG, X86_ESI, X86_ECX, -1, -1, 0);

		Machine pre (false);
		pre.run (bb);
		ra.alloc (bb);
		ra.cfg->rs->var_regs_all = 0;
		// var_regs is a local declared after ra and goes away before ra's destructor frees the
		// register state, so the pointer to it is cleared here.
		ra.cfg->rs->block_var_regs = NULL;
		ra.cfg->rs->block_var_regs_len = 0;
		Machine post (true);
		post.run (bb);
		EXPECT_EQ (pre.observed (), post.observed ()) << orva_inst_name (op) << "\n" << dump (bb);
		if (commutative) {
			// After the trade, source 1 is already the destination, as a two-address instruction
			// needs. That is why the shift must still be the instruction directly before it, with
			// no move in between.
			EXPECT_EQ (binop->sreg1, (int) X86_ECX) << orva_inst_name (op) << "\n" << dump (bb);
			EXPECT_EQ (binop->prev->opcode, OP_INT_SHL_IMM) << "no copy before " << orva_inst_name (op) << "\n"
			                                               << dump (bb);
		}
	}
}

} // namespace
