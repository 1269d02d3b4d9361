/*
 * local-cse.cpp: common integer subexpressions inside a block. The decompositions of structure
 * copies and array accesses compute the same element address once per field; this pass lets
 * every later computation read the register that already holds the value.
 *
 * Each definition of a vreg bumps its version, so a remembered value stays usable only while
 * the versions of its register and of its sources are the ones it was computed under. Loads
 * also remember the memory epoch, which anything that may write memory advances. A repeated
 * computation becomes a move from the older register; the later readers of its register read
 * the older register directly, and the move goes when nothing can still need it.
 */
#include "mini/passes/local-cse.h"

#include <stdio.h>

#include <unordered_map>
#include <vector>

#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/passes/loop-support.h"

namespace {

enum Kind {
	KIND_NONE,
	KIND_IMM, /* one source and inst_imm */
	KIND_BINARY, /* two sources in order */
	KIND_COMMUTATIVE, /* two sources in either order */
	KIND_LEA, /* two sources, inst_imm and the shift */
	KIND_LOAD /* base and offset, while memory is unchanged */
};

Kind
kind_of (int op)
{
	switch (op) {
	/* Constants are left alone: an immediate costs nothing, while holding it in a register
	 * over the block took registers from the loop variables (matrix product). */
	case OP_ADD_IMM:
	case OP_SUB_IMM:
	case OP_MUL_IMM:
	case OP_SHL_IMM:
	case OP_INT_ADD_IMM:
	case OP_INT_SUB_IMM:
	case OP_INT_MUL_IMM:
	case OP_INT_SHL_IMM:
	case OP_X86_LEA_MEMBASE:
		return KIND_IMM;
	case OP_INT_SUB:
	case OP_INT_SHL:
		return KIND_BINARY;
	case OP_INT_ADD:
	case OP_INT_MUL:
		return KIND_COMMUTATIVE;
	case OP_X86_LEA:
		return KIND_LEA;
	case OP_LOAD_MEMBASE:
	case OP_LOADI1_MEMBASE:
	case OP_LOADU1_MEMBASE:
	case OP_LOADI2_MEMBASE:
	case OP_LOADU2_MEMBASE:
	case OP_LOADI4_MEMBASE:
	case OP_LOADU4_MEMBASE:
		return KIND_LOAD;
	default:
		return KIND_NONE;
	}
}

bool
is_call (int op)
{
	return (op >= OP_VOIDCALL && op <= OP_VCALL2_MEMBASE) || op == OP_TAILCALL;
}

/* Opcodes known to leave memory alone; every other one ends the life of remembered loads. */
bool
keeps_memory (int op)
{
	if (kind_of (op) != KIND_NONE)
		return true;
	if (op >= OP_LOAD_MEMBASE && op <= OP_LOADV_MEMBASE)
		return true;
	switch (op) {
	case OP_NOP:
	case OP_MOVE:
	case OP_COMPARE:
	case OP_COMPARE_IMM:
	case OP_ICOMPARE:
	case OP_ICOMPARE_IMM:
	case OP_INT_AND:
	case OP_INT_OR:
	case OP_INT_XOR:
	case OP_INT_SHR:
	case OP_INT_SHR_UN:
	case OP_INT_AND_IMM:
	case OP_INT_OR_IMM:
	case OP_INT_SHR_IMM:
	case OP_INT_SHR_UN_IMM:
		return true;
	default:
		return false;
	}
}

struct Entry {
	OrvaInst *ins;
	int dreg;
	gint32 dreg_version;
	gint32 src_version [2];
	guint32 epoch;
	gint32 older; /* the previous entry under the same key, or -1 */
};

/* A computation replaced by a move from an older register, whose readers are redirected. */
struct Alias {
	OrvaInst *move;
	int from; /* the older register */
	gint32 from_version;
	gint32 version; /* of the move's register */
	bool needed; /* something may still read the move's register */
	bool closed; /* the redirection no longer holds */
};

struct State {
	OrvaCompile *cfg;
	guint32 size;
	gint32 *version;
	/* Block where a vreg appears (number + 1), or -1 once it appears in two blocks. */
	gint32 *home;
	/* Open alias of a vreg (index + 1 into aliases), 0 for none. */
	gint32 *alias_of;
	std::vector<Entry> entries;
	/* Newest entry of each key. */
	std::unordered_map<guint64, gint32> newest;
	std::vector<Alias> aliases;
	guint32 epoch;
};

bool
in_range (State &st, int r)
{
	return r >= 0 && (guint32) r < st.size;
}

OrvaInst *
var_of (OrvaCompile *cfg, int vreg)
{
	if (vreg < 0 || vreg >= cfg->vreg_to_inst_len || !cfg->vreg_to_inst)
		return NULL;
	return cfg->vreg_to_inst [vreg];
}

/* A register whose value changes only through definitions this pass sees. */
bool
is_plain_reg (State &st, int r)
{
	if (r == st.cfg->frame_reg)
		return true;
	if (r < ORVA_MAX_IREGS || !in_range (st, r))
		return false;
	OrvaInst *var = var_of (st.cfg, r);
	return !var || !(var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN));
}

int *
sreg_slot (OrvaInst *ins, int k)
{
	return k == 0 ? &ins->sreg1 : k == 1 ? &ins->sreg2 :
	                                       &ins->sreg3;
}

void
note_home (State &st, int r, int block)
{
	if (!in_range (st, r) || st.home [r] == -1)
		return;
	if (st.home [r] == 0)
		st.home [r] = block + 1;
	else if (st.home [r] != block + 1)
		st.home [r] = -1;
}

/* Records in which block every vreg appears, so that a register read nowhere else can lose
 * its definition. */
void
find_homes (State &st)
{
	int block = 0;
	for (OrvaBasicBlock *bb = st.cfg->bb_entry; bb; bb = bb->next_bb, ++block) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode <= OP_START || ins->opcode >= OP_LAST)
				continue;
			const char *spec = INS_INFO (ins->opcode);
			if (ins->dreg != -1) {
				note_home (st, ins->dreg, block);
				if (spec [ORVA_INST_DEST] == 'l') {
					note_home (st, ins->dreg + 1, block);
					note_home (st, ins->dreg + 2, block);
				}
			}
			for (int k = 0; k < ORVA_INST_NUM_SRCS (ins->opcode); ++k) {
				int s = *sreg_slot (ins, k);
				if (s == -1 || spec [1 + k] == ' ')
					continue;
				note_home (st, s, block);
				if (spec [1 + k] == 'l') {
					note_home (st, s + 1, block);
					note_home (st, s + 2, block);
				}
			}
			if (is_call (ins->opcode)) {
				OrvaCallInst *call = (OrvaCallInst *) ins;
				for (OrvaegSList *l = call->out_int_reg_args; l; l = l->next)
					note_home (st, (int) (GPOINTER_TO_UINT (l->data) & 0xffffff), block);
				for (OrvaegSList *l = call->out_fp_reg_args; l; l = l->next)
					note_home (st, (int) (GPOINTER_TO_UINT (l->data) & 0xffffff), block);
			}
		}
	}
}

Alias *
open_alias (State &st, int r)
{
	if (!in_range (st, r) || !st.alias_of [r])
		return NULL;
	Alias *a = &st.aliases [st.alias_of [r] - 1];
	if (a->closed)
		return NULL;
	return a;
}

void
close_alias (State &st, int r, bool needed)
{
	Alias *a = open_alias (st, r);
	if (!a)
		return;
	a->needed |= needed;
	a->closed = true;
	st.alias_of [r] = 0;
}

/* A read of r: the older register while the alias holds, else r itself (and then the move
 * must stay). */
int
redirect (State &st, int r)
{
	Alias *a = open_alias (st, r);
	if (!a)
		return r;
	if (st.version [a->from] == a->from_version && st.version [r] == a->version)
		return a->from;
	close_alias (st, r, true);
	return r;
}

void
define (State &st, int r)
{
	if (!in_range (st, r))
		return;
	/* A new value in the move's register: the readers so far were all redirected. */
	close_alias (st, r, false);
	++st.version [r];
}

/* What two computations of one value share; collisions are sorted out by same_value. */
guint64
key_of (OrvaInst *ins, Kind kind)
{
	guint32 a = (guint32) ins->sreg1, b = (guint32) ins->sreg2;
	if (kind == KIND_COMMUTATIVE && a > b) {
		guint32 t = a;
		a = b;
		b = t;
	}
	guint32 c = kind == KIND_LOAD                    ? (guint32) ins->inst_c0 :
	        kind == KIND_IMM || kind == KIND_LEA ? (guint32) ins->inst_imm :
	                                               0;
	guint64 h = ins->opcode;
	h = h * 0x9e3779b97f4a7c15ull + a;
	h = h * 0x9e3779b97f4a7c15ull + b;
	h = h * 0x9e3779b97f4a7c15ull + c;
	return h;
}

bool
same_value (State &st, const Entry &e, OrvaInst *ins, Kind kind)
{
	OrvaInst *old = e.ins;
	if (old->opcode != ins->opcode || old->type != ins->type)
		return false;
	if (st.version [e.dreg] != e.dreg_version)
		return false;
	switch (kind) {
	case KIND_LOAD:
		return e.epoch == st.epoch && old->sreg1 == ins->sreg1 && old->inst_offset == ins->inst_offset &&
		        old->flags == ins->flags && e.src_version [0] == st.version [ins->sreg1];
	case KIND_IMM:
		return old->sreg1 == ins->sreg1 && old->inst_imm == ins->inst_imm &&
		        e.src_version [0] == st.version [ins->sreg1];
	case KIND_LEA:
		if (old->inst_imm != ins->inst_imm || old->backend.shift_amount != ins->backend.shift_amount)
			return false;
		[[fallthrough]];
	case KIND_BINARY:
		return old->sreg1 == ins->sreg1 && old->sreg2 == ins->sreg2 &&
		        e.src_version [0] == st.version [ins->sreg1] && e.src_version [1] == st.version [ins->sreg2];
	case KIND_COMMUTATIVE:
		if (old->sreg1 == ins->sreg1 && old->sreg2 == ins->sreg2)
			return e.src_version [0] == st.version [ins->sreg1] && e.src_version [1] == st.version [ins->sreg2];
		return old->sreg1 == ins->sreg2 && old->sreg2 == ins->sreg1 &&
		        e.src_version [0] == st.version [ins->sreg2] && e.src_version [1] == st.version [ins->sreg1];
	default:
		return false;
	}
}

/* Whether ins is a computation this pass may remember or replace. */
bool
candidate (State &st, OrvaInst *ins, Kind kind)
{
	if (kind == KIND_NONE || !is_plain_reg (st, ins->dreg) || ins->dreg == st.cfg->frame_reg)
		return false;
	if (kind == KIND_LOAD && (ins->flags & INST_FLAG_VOLATILE))
		return false;
	int n = ORVA_INST_NUM_SRCS (ins->opcode);
	for (int k = 0; k < n; ++k) {
		int s = *sreg_slot (ins, k);
		if (!is_plain_reg (st, s) || s == ins->dreg)
			return false;
	}
	return true;
}

void
cse_block (State &st, OrvaBasicBlock *bb, int block)
{
	OrvaCompile *cfg = st.cfg;
	st.entries.clear ();
	st.newest.clear ();
	size_t first_alias = st.aliases.size ();

	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		int op = ins->opcode;
		if (op <= OP_START || op >= OP_LAST || op == OP_NOP)
			continue;
		const char *spec = INS_INFO (op);

		/* Sources first: they read the values from before this instruction. */
		int n = ORVA_INST_NUM_SRCS (op);
		for (int k = 0; k < n; ++k) {
			int *slot = sreg_slot (ins, k);
			if (*slot == -1 || spec [1 + k] == ' ')
				continue;
			if (spec [1 + k] == 'l') {
				/* A 64-bit read takes both halves under their own numbers. */
				for (int h = 0; h < 3; ++h)
					close_alias (st, *slot + h, true);
				continue;
			}
			*slot = redirect (st, *slot);
		}
		bool store = orva_loop_op_is_store (op);
		if (store && ins->dreg != -1)
			ins->dreg = redirect (st, ins->dreg);
		if (is_call (op)) {
			/* Argument registers listed beside the call are reads this pass does not rewrite. */
			for (size_t i = first_alias; i < st.aliases.size (); ++i)
				if (!st.aliases [i].closed) {
					st.aliases [i].needed = true;
					st.aliases [i].closed = true;
					st.alias_of [st.aliases [i].move->dreg] = 0;
				}
			/* A block-local register is not carried over a call, as local copy propagation
			 * does not carry one either (the allocators do not expect it): the value is
			 * computed again after the call. */
			st.entries.clear ();
			st.newest.clear ();
		}
		if (op == OP_LDADDR) {
			/* The variable may change through its address from now on. */
			OrvaInst *var = (OrvaInst *) ins->inst_p0;
			if (var && var->dreg >= 0)
				for (int h = 0; h < 3; ++h)
					define (st, var->dreg + h);
		}
		if (!keeps_memory (op))
			++st.epoch;

		Kind kind = kind_of (op);
		if (candidate (st, ins, kind)) {
			const Entry *found = NULL;
			auto it = st.newest.find (key_of (ins, kind));
			for (gint32 i = it == st.newest.end () ? -1 : it->second; i != -1; i = st.entries [i].older)
				if (same_value (st, st.entries [i], ins, kind)) {
					found = &st.entries [i];
					break;
				}
			if (found) {
				int from = found->dreg;
				int r = ins->dreg;
				if (cfg->verbose_level > 2)
					printf ("CSE: R%d -> R%d\n", r, from);
				if (r == from) {
					/* Recomputed into its own register: the value is already there. */
					orva_delete_ins (bb, ins);
					continue;
				}
				ins->opcode = OP_MOVE;
				ins->flags = 0;
				ins->sreg1 = from;
				ins->sreg2 = ins->sreg3 = -1;
				ins->inst_c0 = ins->inst_c1 = 0;
				define (st, r);
				Alias a = { ins, from, st.version [from], st.version [r], false, false };
				st.aliases.push_back (a);
				st.alias_of [r] = (gint32) st.aliases.size ();
				continue;
			}
		}

		if (spec [ORVA_INST_DEST] != ' ' && ins->dreg != -1 && !store) {
			define (st, ins->dreg);
			if (spec [ORVA_INST_DEST] == 'l') {
				define (st, ins->dreg + 1);
				define (st, ins->dreg + 2);
			}
		}

		if (candidate (st, ins, kind)) {
			Entry e = { ins, ins->dreg, st.version [ins->dreg], { 0, 0 }, st.epoch, -1 };
			if (ins->sreg1 != -1)
				e.src_version [0] = st.version [ins->sreg1];
			if (ins->sreg2 != -1)
				e.src_version [1] = st.version [ins->sreg2];
			gint32 &head = st.newest.try_emplace (key_of (ins, kind), -1).first->second;
			e.older = head;
			head = (gint32) st.entries.size ();
			st.entries.push_back (e);
		}
	}

	/* A move stays when its register may be read after the block or where a read was not
	 * redirected; the others go. */
	for (size_t i = first_alias; i < st.aliases.size (); ++i) {
		Alias &a = st.aliases [i];
		int r = a.move->dreg;
		bool live_after = !a.closed && (st.home [r] != block + 1 || var_of (cfg, r));
		if (!a.closed)
			st.alias_of [r] = 0;
		if (a.needed || live_after)
			continue;
		orva_delete_ins (bb, a.move);
	}
	st.aliases.resize (first_alias);
}

} // namespace

void
orva_local_cse (OrvaCompile *cfg)
{
	State st;
	st.cfg = cfg;
	st.size = (guint32) cfg->next_vreg + 3;
	st.version = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * st.size);
	st.home = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * st.size);
	st.alias_of = (gint32 *) orva_mempool_alloc0 (cfg->mempool, sizeof (gint32) * st.size);
	st.epoch = 0;
	find_homes (st);
	int block = 0;
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb, ++block)
		cse_block (st, bb, block);
}
