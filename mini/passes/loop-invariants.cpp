/*
 * loop-invariants.cpp: values a loop computes the same way on every iteration are computed once,
 * in the block that enters the loop (its preheader): array and string lengths, fields and statics
 * the loop cannot change, and integer arithmetic on such values.
 *
 * The pass runs right after the natural loops, before SSA form: SSA form is only built for
 * methods small enough and with its options on, so the motion works on the plain vregs
 * global_vregs left, which every compile has: a vreg used in one block only is defined and used
 * there, everything else is a variable. An instruction moves
 * when its result is a plain vreg defined once in its block and each operand is a variable the
 * loop never assigns (and whose address is never taken) or a plain vreg whose definition moves
 * too. A moved result still used in the loop becomes a variable. When SSA form is built afterwards
 * it sees the moved code as ordinary definitions in the preheader; no block is added, so the
 * dominators and loops stay valid.
 *
 * What may move:
 *   - integer arithmetic other than division (which can fault), and constants and copies feeding
 *     something that moves;
 *   - lengths of arrays and strings, which never change for one object: an OP_LDLEN, or the
 *     length read of a bounds check, split into a load that moves and a compare that stays;
 *   - other loads, only when nothing in the loop may write memory: any store, call, barrier or
 *     unknown instruction keeps them (no type-based alias analysis).
 * A load faults on a null base. It moves only when the base is known not to be null at the
 * preheader (`this', or a variable whose every definition that may give null comes before an
 * allocation or a successful access of it that dominates the preheader), or when it sits in the
 * header before anything that may fault or write: then the fault happens at the same point of the
 * observable behaviour, only before some register work.
 * Loops with a block in an exception region are left alone: a handler could observe variables at
 * a fault, and the preheader would have to be in the same region.
 */
#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <stddef.h>
#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "metadata/types/member-loader.h"
#include "metadata/runtime/object-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/jit-core.h"
#include "mini/passes/dominance.h"
#include "mini/passes/loop-support.h"
#include "mini/passes/loop-invariants.h"

namespace {

bool
is_load (int op)
{
	switch (op) {
	case OP_LOAD_MEMBASE:
	case OP_LOADI1_MEMBASE:
	case OP_LOADU1_MEMBASE:
	case OP_LOADI2_MEMBASE:
	case OP_LOADU2_MEMBASE:
	case OP_LOADI4_MEMBASE:
	case OP_LOADU4_MEMBASE:
	case OP_LOADR4_MEMBASE:
	case OP_LOADR8_MEMBASE:
		return true;
	default:
		return false;
	}
}

/* Integer arithmetic that cannot fault and reads no flags. */
bool
is_pure_arith (int op)
{
	switch (op) {
	case OP_INT_ADD:
	case OP_INT_SUB:
	case OP_INT_MUL:
	case OP_INT_AND:
	case OP_INT_OR:
	case OP_INT_XOR:
	case OP_INT_SHL:
	case OP_INT_SHR:
	case OP_INT_SHR_UN:
	case OP_INT_NEG:
	case OP_INT_NOT:
	case OP_INT_ADD_IMM:
	case OP_INT_SUB_IMM:
	case OP_INT_MUL_IMM:
	case OP_INT_AND_IMM:
	case OP_INT_OR_IMM:
	case OP_INT_XOR_IMM:
	case OP_INT_SHL_IMM:
	case OP_INT_SHR_IMM:
	case OP_INT_SHR_UN_IMM:
	case OP_ADD_IMM:
	case OP_SUB_IMM:
	case OP_MUL_IMM:
	case OP_AND_IMM:
	case OP_OR_IMM:
	case OP_XOR_IMM:
	case OP_SHL_IMM:
	case OP_SHR_IMM:
	case OP_SHR_UN_IMM:
	case OP_INT_CONV_TO_I1:
	case OP_INT_CONV_TO_I2:
	case OP_INT_CONV_TO_U1:
	case OP_INT_CONV_TO_U2:
		return true;
	default:
		return false;
	}
}

/* Movable, but only worth it as an operand of something else that moves. */
bool
is_helper (int op)
{
	return op == OP_ICONST || op == OP_R8CONST || op == OP_MOVE || op == OP_FMOVE;
}

/* Neither faults nor writes memory nor calls. */
bool
is_quiet (int op)
{
	if (is_pure_arith (op) || is_helper (op))
		return true;
	if (op >= OP_INT_CEQ && op <= OP_FLOAT_BLT_UN)
		return true; /* int set-on-condition, int and float branches */
	if (op >= OP_CMOV_IEQ && op <= OP_CMOV_LLT_UN)
		return true;
	switch (op) {
	case OP_NOP:
	case OP_SEQ_POINT:
	case OP_BR:
	case OP_COMPARE:
	case OP_COMPARE_IMM:
	case OP_ICOMPARE:
	case OP_ICOMPARE_IMM:
	case OP_FCOMPARE:
	case OP_DUMMY_USE:
	case OP_FLOAT_ADD:
	case OP_FLOAT_SUB:
	case OP_FLOAT_MUL:
	case OP_FLOAT_NEG:
	case OP_INT_CONV_TO_R8:
	case OP_R4CONST:
	case OP_DUMMY_ICONST:
	case OP_DUMMY_R8CONST:
	case OP_INT_CONV_TO_I4:
	case OP_INT_CONV_TO_U4:
	case OP_INT_CONV_TO_I:
	case OP_INT_CONV_TO_U:
	case OP_X86_LEA:
		return true;
	default:
		return false;
	}
}

/* May fault but writes nothing. */
bool
reads_only (int op)
{
	if (op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC)
		return true;
	if (is_load (op))
		return true;
	switch (op) {
	case OP_LDLEN:
	case OP_STRLEN:
	case OP_X86_COMPARE_MEMBASE_REG:
	case OP_BOUNDS_CHECK:
	case OP_NOT_NULL:
	case OP_CHECKTHIS:
	case OP_LOADU1_MEM:
	case OP_LOADU2_MEM:
	case OP_LOADI4_MEM:
	case OP_LOADU4_MEM:
	case OP_LOAD_MEM:
		return true;
	default:
		return false;
	}
}

const int kArrayLength = offsetof (OrvaArray, max_length);
const int kStringLength = offsetof (OrvaString, length);

/* The length read of a bounds check: the front end compares the index with the length in
 * place. Both lengths never change for an object. */
bool
is_length_compare (OrvaInst *ins)
{
	return ins->opcode == OP_X86_COMPARE_MEMBASE_REG &&
	        (ins->inst_offset == kArrayLength || ins->inst_offset == kStringLength);
}

struct Site {
	OrvaBasicBlock *bb;
	OrvaInst *ins;
};

struct VarFacts {
	std::vector<Site> nullable_defs; /* definitions that may give null */
	std::vector<Site> witnesses; /* after these the variable is not null */
	int defs = 0;
};

class Hoister {
public:
	explicit Hoister (OrvaCompile *cfg)
	    : cfg (cfg) {}
	void run ();

private:
	OrvaCompile *cfg;
	std::unordered_map<int, VarFacts> facts;
	int this_vreg = -1;

	OrvaInst *var_of (int vreg) const
	{
		if (vreg < 0 || vreg >= cfg->vreg_to_inst_len)
			return NULL;
		return cfg->vreg_to_inst [vreg];
	}
	bool numbered (OrvaBasicBlock *bb) const { return orva_loop_block_numbered (cfg, bb); }
	bool dominates (OrvaBasicBlock *a, OrvaBasicBlock *b) const
	{
		return numbered (a) && numbered (b) && b->dominators && orva_bitset_test (b->dominators, a->dfn);
	}
	static bool precedes (OrvaInst *a, OrvaInst *b)
	{
		for (OrvaInst *i = a->next; i; i = i->next)
			if (i == b)
				return true;
		return false;
	}

	void gather_facts ();
	bool nonnull_at (int vreg, OrvaBasicBlock *pre);
	void hoist_loop (OrvaBasicBlock *header);
	void hoist_block (OrvaBasicBlock *bb, bool is_header, bool memory_stable, OrvaBasicBlock *pre,
	        const std::vector<char> &assigned, const std::unordered_set<int> &length_read);
	void make_variable (OrvaInst *ins);
	void rewrite_length_check (OrvaBasicBlock *bb, OrvaInst *ins, int len);
	/* length reads moved to the current preheader, by array and offset */
	std::map<std::pair<int, int>, int> pre_lengths;
	/* arithmetic moved to the current preheader, by opcode, operands and constant */
	std::map<std::tuple<int, int, int, int>, OrvaInst *> pre_arith;
	/* the entries of pre_arith another instruction of the current block reuses */
	std::vector<OrvaInst *> shared;
};

/* Definitions of every variable, which of them may give null, and the instructions that prove
 * a variable not null once they ran. */
void
Hoister::gather_facts ()
{
	OrvaMethodSignature *sig = cfg->method ? orva_method_signature (cfg->method) : NULL;
	if (sig && sig->hasthis && cfg->args && cfg->args [0])
		this_vreg = cfg->args [0]->dreg;

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		/* plain vregs that hold a new object in this block */
		std::unordered_set<int> fresh;
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			const char *spec = INS_INFO (ins->opcode);
			int op = ins->opcode;
			if (op == OP_NOT_NULL || op == OP_CHECKTHIS || op == OP_LDLEN || op == OP_STRLEN ||
			        op == OP_X86_COMPARE_MEMBASE_REG || op == OP_BOUNDS_CHECK || (is_load (op) && (ins->flags & INST_FLAG_MAY_FAULT))) {
				/* in a protected block a handler of this method may catch the fault and
				 * carry on with the variable null */
				if (var_of (ins->sreg1) && bb->region == (guint32) ORVA_REGION_NONE)
					facts [ins->sreg1].witnesses.push_back ({ bb, ins });
				else if (op == OP_NOT_NULL)
					fresh.insert (ins->sreg1);
			}
			if (spec [0] == ' ' || orva_loop_op_is_store (op) || ins->dreg < 0)
				continue;
			if (op == OP_NEWARR && !var_of (ins->dreg))
				fresh.insert (ins->dreg);
			if (!var_of (ins->dreg))
				continue;
			VarFacts &f = facts [ins->dreg];
			f.defs++;
			bool fresh_value = op == OP_NEWARR || (op == OP_MOVE && fresh.count (ins->sreg1));
			if (fresh_value && bb->region == (guint32) ORVA_REGION_NONE)
				f.witnesses.push_back ({ bb, ins });
			else
				f.nullable_defs.push_back ({ bb, ins });
		}
	}
}

/* True when vreg, a variable, cannot be null on any path into pre. A witness that dominates pre
 * ran on every such path; a definition that may give null and comes before the witness (in an
 * earlier dominator or earlier in its block) cannot run between the witness and pre without the
 * witness running again. */
bool
Hoister::nonnull_at (int vreg, OrvaBasicBlock *pre)
{
	auto it = facts.find (vreg);
	if (vreg == this_vreg)
		return it == facts.end () || it->second.defs == 0;
	if (it == facts.end ())
		return false;
	const VarFacts &f = it->second;
	for (const Site &w : f.witnesses) {
		if (!dominates (w.bb, pre))
			continue;
		bool before = true;
		for (const Site &d : f.nullable_defs) {
			bool earlier = d.bb == w.bb ? precedes (d.ins, w.ins) : dominates (d.bb, w.bb);
			if (!earlier) {
				before = false;
				break;
			}
		}
		if (before)
			return true;
	}
	return false;
}

/* A bounds check against the length in a register: the compare leaves the flags of the length
 * minus the index, and a bounds-check instruction gets the exception it raised. */
void
Hoister::rewrite_length_check (OrvaBasicBlock *bb, OrvaInst *ins, int len)
{
	bool bounds = ins->opcode == OP_BOUNDS_CHECK;
	ins->opcode = OP_ICOMPARE;
	ins->sreg1 = len;
	ins->inst_offset = 0;
	ins->flags = 0;
	if (!bounds)
		return;
	/* unsigned: a negative index is as far out as a large one */
	OrvaInst *exc = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst));
	exc->opcode = OP_COND_EXC_LE_UN;
	exc->dreg = exc->sreg1 = exc->sreg2 = exc->sreg3 = -1;
	exc->inst_p1 = (gpointer) "IndexOutOfRangeException";
	exc->cil_code = ins->cil_code;
	orva_bblock_insert_after_ins (bb, ins, exc);
}

void
Hoister::make_variable (OrvaInst *ins)
{
	int vreg = ins->dreg;
	OrvaType *type;
	if (INS_INFO (ins->opcode) [0] == 'f')
		type = &orva_defaults.double_class->byval_arg;
	else if (vreg < cfg->ref_vregs_len && cfg->ref_vregs [vreg])
		type = &orva_defaults.object_class->byval_arg;
	else
		type = &orva_defaults.int_class->byval_arg;
	orva_compile_create_var_for_vreg (cfg, type, OP_LOCAL, vreg);
}

void
Hoister::hoist_loop (OrvaBasicBlock *header)
{
	std::vector<OrvaBasicBlock *> blocks;
	for (OrvaegList *l = header->loop_blocks; l; l = l->next) {
		OrvaBasicBlock *bb = (OrvaBasicBlock *) l->data;
		if (!numbered (bb) || bb->region != (guint32) ORVA_REGION_NONE)
			return;
		blocks.push_back (bb);
	}
	/* in depth-first order, so that the new variables come out the same on every run */
	std::sort (blocks.begin (), blocks.end (), [] (OrvaBasicBlock *a, OrvaBasicBlock *b) { return a->dfn < b->dfn; });
	OrvaBasicBlock *pre = orva_loop_preheader (cfg, header);
	if (!pre)
		return;
	pre_lengths.clear ();
	pre_arith.clear ();

	/* Variables the loop assigns, and whether anything in it may write memory. */
	std::vector<char> assigned (cfg->next_vreg + 3, 0);
	std::unordered_set<int> length_read;
	bool memory_stable = true;
	for (OrvaBasicBlock *bb : blocks) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			const char *spec = INS_INFO (ins->opcode);
			if (!is_quiet (ins->opcode) && !reads_only (ins->opcode))
				memory_stable = false;
			if (ins->opcode == OP_LDLEN)
				length_read.insert (ins->sreg1);
			if (spec [0] == ' ' || orva_loop_op_is_store (ins->opcode) || ins->dreg < 0 || ins->dreg >= cfg->next_vreg)
				continue;
			assigned [ins->dreg] = 1;
			/* its slot is memory that loads through its address read */
			OrvaInst *var = var_of (ins->dreg);
			if (var && (var->flags & ORVA_INST_ADDRESS_TAKEN))
				memory_stable = false;
			if (spec [0] == 'l') {
				assigned [ins->dreg + 1] = 1;
				assigned [ins->dreg + 2] = 1;
			}
		}
	}

	hoist_block (header, true, memory_stable, pre, assigned, length_read);
	for (OrvaBasicBlock *bb : blocks)
		if (bb != header)
			hoist_block (bb, false, memory_stable, pre, assigned, length_read);
}

void
Hoister::hoist_block (OrvaBasicBlock *bb, bool is_header, bool memory_stable, OrvaBasicBlock *pre,
        const std::vector<char> &assigned, const std::unordered_set<int> &length_read)
{
	std::unordered_map<int, int> local_defs;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next)
		if (INS_INFO (ins->opcode) [0] != ' ' && !orva_loop_op_is_store (ins->opcode) && ins->dreg >= ORVA_MAX_IREGS && !var_of (ins->dreg))
			local_defs [ins->dreg]++;

	/* plain vregs whose only definition moves; then whether an operand is the same on every
	 * iteration */
	std::unordered_set<int> movable;
	auto invariant = [&] (int vreg) {
		if (vreg < ORVA_MAX_IREGS || vreg >= cfg->next_vreg)
			return false;
		OrvaInst *var = var_of (vreg);
		if (!var)
			return movable.count (vreg) != 0;
		if (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN))
			return false;
		/* variables made after the table was filled are defined outside the loop */
		return vreg >= (int) assigned.size () || !assigned [vreg];
	};
	/* a base that cannot be null here: not null at the preheader, or a constant address */
	std::unordered_map<int, OrvaInst *> consts;
	auto safe_base = [&] (int vreg) {
		OrvaInst *var = var_of (vreg);
		if (var)
			return (vreg == this_vreg || var->type == STACK_OBJ) && nonnull_at (vreg, pre);
		auto c = consts.find (vreg);
		return c != consts.end () && c->second->inst_c0 != 0;
	};

	std::vector<OrvaInst *> candidates;
	shared.clear ();
	bool faulted_before = !is_header;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		int op = ins->opcode;
		const char *spec = INS_INFO (op);
		bool ok = false;
		bool split = false;
		if (op == OP_ICONST && ins->dreg >= ORVA_MAX_IREGS && !var_of (ins->dreg))
			consts [ins->dreg] = ins;
		if (is_length_compare (ins)) {
			/* the length read splits off when it may move; the compare stays */
			split = invariant (ins->sreg1) && (safe_base (ins->sreg1) || !faulted_before);
		} else if (op == OP_BOUNDS_CHECK) {
			/* The same for a check bounds-check removal may still drop: not where the loop
			 * reads the array's length (i < a.Length), the case that removal proves. */
			split = invariant (ins->sreg1) && safe_base (ins->sreg1) && !length_read.count (ins->sreg1);
		} else if ((spec [0] == 'i' || spec [0] == 'f') && !orva_loop_op_is_store (op) && ins->dreg >= ORVA_MAX_IREGS &&
		        !var_of (ins->dreg) && local_defs [ins->dreg] == 1 && ins->type != STACK_MP &&
		        !(ins->dreg < cfg->mp_vregs_len && cfg->mp_vregs [ins->dreg])) {
			bool operands = (spec [1] == ' ' || invariant (ins->sreg1)) &&
			        (spec [2] == ' ' || invariant (ins->sreg2)) &&
			        (spec [3] == ' ' || invariant (ins->sreg3));
			if (!operands) {
				ok = false;
			} else if (is_pure_arith (op) || is_helper (op)) {
				ok = true;
			} else if (op == OP_LDLEN || op == OP_STRLEN) {
				ok = safe_base (ins->sreg1) || !faulted_before;
			} else if (is_load (op) && memory_stable && !(ins->flags & INST_FLAG_VOLATILE)) {
				ok = safe_base (ins->sreg1) || !faulted_before;
			}
		}
		if (split) {
			int offset = op == OP_BOUNDS_CHECK ? ins->inst_imm : ins->inst_offset;
			/* one length read per array and preheader */
			auto key = std::make_pair (ins->sreg1, offset);
			auto known = pre_lengths.find (key);
			if (known != pre_lengths.end ()) {
				rewrite_length_check (bb, ins, known->second);
				if (ins->next && ins->next->opcode == OP_COND_EXC_LE_UN && op == OP_BOUNDS_CHECK) {
					ins = ins->next;
					faulted_before = true;
				}
				continue;
			}
			OrvaInst *len = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst));
			len->opcode = OP_LOADI4_MEMBASE;
			len->type = STACK_I4;
			len->dreg = orva_alloc_ireg (cfg);
			len->sreg1 = ins->sreg1;
			len->sreg2 = len->sreg3 = -1;
			len->inst_offset = offset;
			len->flags = INST_FLAG_MAY_FAULT;
			len->cil_code = ins->cil_code;
			orva_bblock_insert_before_ins (bb, ins, len);
			rewrite_length_check (bb, ins, len->dreg);
			if (op == OP_BOUNDS_CHECK) {
				ins = ins->next;
				faulted_before = true;
			}
			pre_lengths [key] = len->dreg;
			candidates.push_back (len);
			movable.insert (len->dreg);
			continue;
		}
		if (ok) {
			candidates.push_back (ins);
			movable.insert (ins->dreg);
			continue;
		}
		if (!is_quiet (op))
			faulted_before = true;
	}

	/* Constants and copies move only as operands of something that moves. */
	std::unordered_set<int> needed;
	std::vector<OrvaInst *> chosen;
	for (auto it = candidates.rbegin (); it != candidates.rend (); ++it) {
		OrvaInst *ins = *it;
		if (is_helper (ins->opcode) && !needed.count (ins->dreg))
			continue;
		chosen.push_back (ins);
		const char *spec = INS_INFO (ins->opcode);
		for (int k = 1; k <= 3; k++) {
			int s = k == 1 ? ins->sreg1 : k == 2 ? ins->sreg2 :
			                                       ins->sreg3;
			if (spec [k] != ' ' && !var_of (s))
				needed.insert (s);
		}
	}
	if (chosen.empty ())
		return;
	std::reverse (chosen.begin (), chosen.end ());
	std::unordered_set<int> moved;
	/* lengths are lowered later, in the blocks that say they access arrays */
	if (bb->has_array_access)
		pre->has_array_access = 1;
	/* Arithmetic equal to some already moved to this preheader reads that result instead: both
	 * operands are variables the loop never assigns or results defined once there. */
	std::unordered_map<int, int> renamed;
	auto rename = [&] (int vreg) {
		auto r = renamed.find (vreg);
		return r == renamed.end () ? vreg : r->second;
	};
	for (OrvaInst *ins : chosen) {
		ins->sreg1 = rename (ins->sreg1);
		ins->sreg2 = rename (ins->sreg2);
		ins->sreg3 = rename (ins->sreg3);
		orva_unlink_ins (bb, ins);
		if (is_pure_arith (ins->opcode)) {
			auto key = std::make_tuple (ins->opcode, ins->sreg1, ins->sreg2, ins->inst_imm);
			auto same = pre_arith.find (key);
			if (same != pre_arith.end ()) {
				renamed [ins->dreg] = same->second->dreg;
				shared.push_back (same->second);
				continue;
			}
			pre_arith [key] = ins;
		}
		orva_loop_append_to_preheader (pre, ins);
		moved.insert (ins->dreg);
	}
	if (!renamed.empty ()) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			ins->sreg1 = rename (ins->sreg1);
			ins->sreg2 = rename (ins->sreg2);
			ins->sreg3 = rename (ins->sreg3);
		}
	}
	/* a moved result the loop still reads lives across blocks now */
	std::unordered_set<int> made;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		const int regs [] = { ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3 };
		for (int k = 0; k < 4; k++) {
			if (regs [k] < 0 || !moved.count (regs [k]) || made.count (regs [k]))
				continue;
			made.insert (regs [k]);
		}
	}
	for (OrvaInst *ins : chosen)
		if (made.count (ins->dreg) && !renamed.count (ins->dreg))
			make_variable (ins);
	/* a shared result moved from another block is read from this one now */
	for (OrvaInst *ins : shared) {
		if (var_of (ins->dreg))
			continue;
		for (OrvaInst *use = bb->code; use; use = use->next) {
			if (use->sreg1 == ins->dreg || use->sreg2 == ins->dreg || use->sreg3 == ins->dreg) {
				make_variable (ins);
				break;
			}
		}
	}
	if (cfg->verbose_level > 2)
		printf ("LICM: %d instructions of BB%d moved to BB%d\n", (int) chosen.size (), bb->block_num, pre->block_num);
}

void
Hoister::run ()
{
	/* Outer loops first: what is invariant there leaves the inner loops too, at once. */
	std::vector<OrvaBasicBlock *> headers = orva_loop_headers_outer_first (cfg);
	if (headers.empty ())
		return;
	gather_facts ();
	for (OrvaBasicBlock *h : headers)
		hoist_loop (h);
}

} // namespace

extern "C" void
orva_hoist_loop_invariants (OrvaCompile *cfg)
{
	if (!(cfg->comp_done & ORVA_COMP_LOOPS) || !(cfg->comp_done & ORVA_COMP_DOM))
		return;
	Hoister (cfg).run ();
}
