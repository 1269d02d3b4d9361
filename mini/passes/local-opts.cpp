/*
 * local-opts.cpp: constant and copy propagation and dead-code removal, one basic block at a
 * time. Both passes see only vregs local to a block plus the variables; anything that lives
 * across blocks has become a variable before they run, so no global data flow is needed.
 */
#include "mini/passes/local-opts.h"

#include <stdio.h>

#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-opcodes.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "mini/x86/x86-lowering.h"

namespace {

bool
is_store (int op)
{
	return op >= OP_STORE_MEMBASE_REG && op <= OP_STOREV_MEMBASE;
}

bool
is_load (int op)
{
	return op >= OP_LOAD_MEMBASE && op <= OP_LOADV_MEMBASE;
}

bool
is_call (int op)
{
	return (op >= OP_VOIDCALL && op <= OP_VCALL2_MEMBASE) || op == OP_TAILCALL;
}

bool
is_copy (int op)
{
	return op == OP_MOVE || op == OP_VMOVE || op == OP_XMOVE || op == OP_FMOVE;
}

bool
is_cmov (int op)
{
	return op >= OP_CMOV_IEQ && op <= OP_CMOV_LLT_UN;
}

/* Opcodes that consume the flags a compare left. */
bool
reads_flags (int op)
{
	return (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN) || (op >= OP_INT_BEQ && op <= OP_INT_BLT_UN) ||
	        (op >= OP_COND_EXC_EQ && op <= OP_COND_EXC_INC) || (op >= OP_CEQ && op <= OP_CLT_UN) ||
	        (op >= OP_INT_CEQ && op <= OP_INT_CLT_UN) || (op >= OP_LONG_CEQ && op <= OP_LONG_CLT_UN) || is_cmov (op);
}

OrvaInst *
var_of (OrvaCompile *cfg, int vreg)
{
	if (vreg < 0 || vreg >= cfg->vreg_to_inst_len || !cfg->vreg_to_inst)
		return NULL;
	return cfg->vreg_to_inst [vreg];
}

bool
is_volatile_var (OrvaCompile *cfg, int vreg)
{
	OrvaInst *var = var_of (cfg, vreg);
	return var && (var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN));
}

int *
sreg_slot (OrvaInst *ins, int k)
{
	return k == 0 ? &ins->sreg1 : k == 1 ? &ins->sreg2 :
	                                       &ins->sreg3;
}

/* Removal as the passes share it: unlinked, with no registers left. */
void
remove_ins (OrvaBasicBlock *bb, OrvaInst *ins)
{
	orva_delete_ins (bb, ins);
}

bool
is_simd_insert (int op)
{
	switch (op) {
	case OP_INSERT_I1:
	case OP_INSERT_I2:
	case OP_INSERT_I4:
	case OP_INSERT_I8:
	case OP_INSERT_R4:
	case OP_INSERT_R8:
	case OP_INSERTX_U1_SLOW:
	case OP_INSERTX_I4_SLOW:
	case OP_INSERTX_R4_SLOW:
	case OP_INSERTX_R8_SLOW:
	case OP_INSERTX_I8_SLOW:
		return true;
	default:
		return false;
	}
}

OrvaInst *
new_ins (OrvaCompile *cfg, int opcode, int dreg, int sreg1, gint32 imm)
{
	OrvaInst *ins = (OrvaInst *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst));
	ins->opcode = (guint16) opcode;
	ins->dreg = dreg;
	ins->sreg1 = sreg1;
	ins->sreg2 = ins->sreg3 = -1;
	ins->inst_imm = imm;
	ins->cil_code = cfg->ip;
	return ins;
}

/* x / 2^h rounded towards zero: a negative dividend is biased by 2^h - 1 before the
 * arithmetic shift. */
void
expand_signed_division (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *div, int h)
{
	int x = div->sreg1, d = div->dreg;
	int t = orva_alloc_ireg (cfg);
	OrvaInst *seq [4];
	int n = 0;
	if (h == 1) {
		seq [n++] = new_ins (cfg, OP_INT_SHR_UN_IMM, t, x, 31);
	} else {
		seq [n++] = new_ins (cfg, OP_INT_SHR_IMM, t, x, 31);
		seq [n++] = new_ins (cfg, OP_INT_SHR_UN_IMM, t, t, 32 - h);
	}
	seq [n] = new_ins (cfg, OP_INT_ADD, t, t, 0);
	seq [n++]->sreg2 = x;
	seq [n++] = new_ins (cfg, OP_INT_SHR_IMM, d, t, h);
	/* The temporary is an int; the quotient keeps the division's type. */
	for (int i = 0; i < n; ++i)
		seq [i]->type = STACK_I4;
	if (div->type != STACK_INV)
		seq [n - 1]->type = div->type;
	OrvaInst *after = div;
	for (int i = 0; i < n; ++i) {
		orva_bblock_insert_after_ins (bb, after, seq [i]);
		after = seq [i];
	}
	orva_nullify_ins (div);
}

enum { DEFINED_AS_VTYPE = 1, DEFINED_AS_SIMD = 2 };

/* For each vreg, whether some instruction of the method defines it as a value type ('v') or
 * as a vector ('x'). A vector-typed value is both: a call returns it as a value type, and an
 * xmove or vmove turns one form into the other. */
guint8 *
vector_def_kinds (OrvaCompile *cfg, guint32 size)
{
	guint8 *kinds = (guint8 *) orva_mempool_alloc0 (cfg->mempool, size);
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode <= OP_START || ins->dreg < 0 || (guint32) ins->dreg >= size)
				continue;
			char dest = INS_INFO (ins->opcode) [ORVA_INST_DEST];
			if (dest == 'v')
				kinds [ins->dreg] |= DEFINED_AS_VTYPE;
			else if (dest == 'x')
				kinds [ins->dreg] |= DEFINED_AS_SIMD;
		}
	return kinds;
}

/* One run over every block; FALSE when a division was expanded and the run must start over
 * with tables sized for the new vregs. */
bool
cprop_run (OrvaCompile *cfg)
{
	guint32 size = (guint32) cfg->next_vreg + 1;
	OrvaInst **defs = (OrvaInst **) orva_mempool_alloc (cfg->mempool, sizeof (OrvaInst *) * size);
	gint32 *def_index = (gint32 *) orva_mempool_alloc (cfg->mempool, sizeof (gint32) * size);
	guint8 *vector_kinds = NULL;

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		/* Only the entries this block names are cleared: the pass stays linear per block. */
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->dreg != -1 && (guint32) ins->dreg + 1 < size) {
				defs [ins->dreg] = NULL;
				defs [ins->dreg + 1] = NULL;
			}
			if (ins->opcode > OP_START) {
				int n = ORVA_INST_NUM_SRCS (ins->opcode);
				for (int k = 0; k < n; ++k) {
					int s = *sreg_slot (ins, k);
					if (s != -1 && (guint32) s + 1 < size) {
						defs [s] = NULL;
						defs [s + 1] = NULL;
					}
				}
			}
		}

		int last_call_index = -1;
		int ins_index = 0;
		OrvaInst *next;
		for (OrvaInst *ins = bb->code; ins; ins = next) {
			next = ins->next;
			if (ins->opcode == OP_NOP) {
				remove_ins (bb, ins);
				continue;
			}
			orvaeg_assert (ins->opcode > ORVA_CEE_LAST);

			if (ins->opcode == OP_LDADDR) {
				/* The variable may now change through its address behind the pass's back. */
				OrvaInst *var = (OrvaInst *) ins->inst_p0;
				if (var && var->dreg >= 0) {
					for (int i = 0; i < 3; ++i)
						if ((guint32) var->dreg + i < size)
							defs [var->dreg + i] = NULL;
				}
			}

			const char *spec = INS_INFO (ins->opcode);
			int entry_nsrcs = ORVA_INST_NUM_SRCS (ins->opcode);
			char entry_kinds [3] = { spec [1], spec [2], spec [3] };

			if (is_store (ins->opcode) && ins->dreg != -1 && defs [ins->dreg] &&
			        defs [ins->dreg]->opcode == OP_MOVE) {
				OrvaInst *def = defs [ins->dreg];
				int s = def->sreg1;
				if (s >= ORVA_MAX_IREGS && (!defs [s] || def_index [s] < def_index [ins->dreg]) &&
				        !is_volatile_var (cfg, s)) {
					if (cfg->verbose_level > 2)
						printf ("CCOPY: R%d -> R%d\n", ins->dreg, s);
					ins->dreg = s;
				}
			}

			for (int k = 0; k < entry_nsrcs;) {
				int *slot = sreg_slot (ins, k);
				int r = *slot;
				if (entry_kinds [k] == ' ' || r == -1 || !defs [r]) {
					++k;
					continue;
				}
				OrvaInst *d = defs [r];

				if (is_copy (d->opcode)) {
					int s = d->sreg1;
					bool older = !defs [s] || def_index [s] < def_index [r];
					bool over_call = is_volatile_var (cfg, s) ? false :
					                                            (var_of (cfg, s) || !defs [s] || def_index [s] >= last_call_index || d->opcode == OP_VMOVE);
					bool adjacent = defs [s] && def_index [s] == def_index [r] - 1;
					/* An xmove of a value-type definition loads it into a vector register (a
					 * vmove the reverse): the reader of the copy cannot take the source's form. */
					bool converts = false;
					if ((d->opcode == OP_XMOVE || d->opcode == OP_VMOVE) && (guint32) s < size) {
						if (!vector_kinds)
							vector_kinds = vector_def_kinds (cfg, size);
						converts = vector_kinds [s] & (d->opcode == OP_XMOVE ? DEFINED_AS_VTYPE : DEFINED_AS_SIMD);
					}
					/* Hard registers change under calls without a definition the pass sees. */
					if (s >= ORVA_MAX_IREGS && older && over_call && !adjacent && !converts && d->opcode != OP_FMOVE) {
						*slot = s;
						if (cfg->verbose_level > 2)
							printf ("CCOPY/2: R%d -> R%d\n", r, s);
						k = 0;
						continue;
					}
				} else if (d->opcode == OP_ICONST) {
					gint32 c = d->inst_c0;
					bool try_imm = false;
					if (k == 0 && ins->sreg2 == -1) {
						orva_constant_fold_ins (cfg, ins, d, NULL, TRUE);
						try_imm = true;
					} else if (k == 1) {
						if (ins->sreg1 != -1 && defs [ins->sreg1] && defs [ins->sreg1]->opcode == OP_ICONST)
							orva_constant_fold_ins (cfg, ins, defs [ins->sreg1], d, TRUE);
						try_imm = true;
					} else if (k == 0) {
						/* A commutative operation takes the constant as its immediate, wherever
						 * the other operand comes from. */
						int before = ins->opcode;
						orva_constant_fold_ins (cfg, ins, d, defs [ins->sreg2], TRUE);
						if (ins->opcode != before) {
							k = 0;
							continue;
						}
					}
					if (try_imm && *slot == r) {
						int imm_op = orva_op_to_op_imm (ins->opcode);
						if (imm_op != -1 && orva_arch_is_inst_imm (c)) {
							ins->opcode = (guint16) imm_op;
							ins->inst_imm = c;
							*slot = -1;
							if (imm_op == OP_VOIDCALL || imm_op == OP_CALL || imm_op == OP_FCALL ||
							        imm_op == OP_LCALL) {
								/* A call through a register holding a known address. */
								((OrvaCallInst *) ins)->target = GINT_TO_POINTER (c);
								ins->flags &= ~INST_FLAG_HAS_METHOD;
							}
							k = 0;
							continue;
						}
						if (k == 1 && ins->opcode == OP_X86_LEA) {
							ins->opcode = OP_ADD_IMM;
							ins->inst_imm += (gint32) ((guint32) c << ins->backend.shift_amount);
							ins->sreg2 = -1;
							k = 0;
							continue;
						}
						if (k == 0) {
							int mem_op = orva_load_membase_to_load_mem (ins->opcode);
							if (mem_op != -1) {
								ins->opcode = (guint16) mem_op;
								ins->inst_imm = ins->inst_offset + c;
								ins->sreg1 = -1;
							}
						}
					}
				} else if ((d->opcode == OP_ADD_IMM || d->opcode == OP_LONG_ADD_IMM) && k == 0 &&
				        (is_load (ins->opcode) || ins->opcode == OP_X86_PUSH_MEMBASE)) {
					if (d->sreg1 == cfg->frame_reg ||
					        (def_index [r] == ins_index - 1 && d->dreg != d->sreg1)) {
						ins->sreg1 = d->sreg1;
						ins->inst_offset += d->inst_imm;
					}
				} else if (k == 0 &&
				        ((ins->opcode == OP_STOREI1_MEMBASE_REG &&
				                 (d->opcode == OP_INT_CONV_TO_I1 || d->opcode == OP_INT_CONV_TO_U1 || d->opcode == OP_SEXT_I4)) ||
				                (ins->opcode == OP_STOREI2_MEMBASE_REG &&
				                        (d->opcode == OP_INT_CONV_TO_I2 || d->opcode == OP_INT_CONV_TO_U2 || d->opcode == OP_SEXT_I4)))) {
					/* The store truncates anyway. */
					int s = d->sreg1;
					if (s != -1 && (!defs [s] || def_index [s] < def_index [r]) && !is_volatile_var (cfg, s) &&
					        s >= ORVA_MAX_IREGS)
						ins->sreg1 = s;
				} else if (k == 0 &&
				        ((ins->opcode == OP_INT_SUB_IMM && d->opcode == OP_INT_ADD_IMM) ||
				                (ins->opcode == OP_INT_ADD_IMM && d->opcode == OP_INT_SUB_IMM))) {
					if (def_index [r] == ins_index - 1 && d->dreg != d->sreg1) {
						ins->sreg1 = d->sreg1;
						ins->inst_imm -= d->inst_imm;
					}
				}
				++k;
			}

			bool expanded = false;
			switch (ins->opcode) {
			case OP_MOVE:
			case OP_XMOVE:
				if (ins->dreg == ins->sreg1) {
					remove_ins (bb, ins);
					continue;
				}
				break;
			case OP_ADD_IMM:
			case OP_SUB_IMM:
			case OP_OR_IMM:
			case OP_XOR_IMM:
			case OP_INT_ADD_IMM:
			case OP_INT_SUB_IMM:
			case OP_INT_OR_IMM:
			case OP_INT_XOR_IMM:
				if (ins->inst_imm == 0)
					ins->opcode = OP_MOVE;
				break;
			case OP_MUL_IMM:
			case OP_INT_MUL_IMM: {
				int h = orva_is_power_of_two ((guint32) ins->inst_imm);
				if (ins->inst_imm == 1) {
					ins->opcode = OP_MOVE;
				} else if (ins->inst_imm == 0) {
					ins->opcode = OP_ICONST;
					ins->inst_c0 = 0;
					ins->sreg1 = -1;
				} else if (ins->inst_imm == -1 && ins->opcode == OP_INT_MUL_IMM) {
					ins->opcode = OP_INT_NEG;
				} else if (h >= 1) {
					ins->opcode = ins->opcode == OP_MUL_IMM ? OP_SHL_IMM : OP_INT_SHL_IMM;
					ins->inst_imm = h;
				}
				break;
			}
			case OP_INT_DIV_UN_IMM: {
				int h = orva_is_power_of_two ((guint32) ins->inst_imm);
				if (h >= 0) {
					ins->opcode = OP_INT_SHR_UN_IMM;
					ins->inst_imm = h;
					ins->sreg2 = -1;
				}
				break;
			}
			case OP_INT_REM_UN_IMM: {
				int h = orva_is_power_of_two ((guint32) ins->inst_imm);
				if (h >= 0) {
					ins->opcode = OP_INT_AND_IMM;
					ins->inst_imm = (gint32) ((1u << h) - 1);
					ins->sreg2 = -1;
				}
				break;
			}
			case OP_INT_DIV_IMM: {
				int h = orva_is_power_of_two ((guint32) ins->inst_imm);
				if (h >= 1 && h <= 30) {
					expand_signed_division (cfg, bb, ins, h);
					expanded = true;
				}
				break;
			}
			default:
				break;
			}
			if (expanded)
				return false;

			spec = INS_INFO (ins->opcode);
			if (spec [ORVA_INST_DEST] != ' ' && ins->dreg != -1) {
				if (is_store (ins->opcode)) {
					OrvaInst *base = defs [ins->dreg];
					if (base && base->opcode == OP_ADD_IMM && base->sreg1 == cfg->frame_reg) {
						ins->dreg = cfg->frame_reg;
						ins->inst_offset += base->inst_imm;
					}
				} else {
					/* A 64-bit definition also redefines both halves. */
					if (spec [ORVA_INST_DEST] == 'l')
						for (int i = 1; i <= 2; ++i)
							if ((guint32) ins->dreg + i < size)
								defs [ins->dreg + i] = NULL;
					if (ins->dreg >= ORVA_MAX_IREGS && !is_volatile_var (cfg, ins->dreg)) {
						defs [ins->dreg] = ins;
						def_index [ins->dreg] = ins_index;
					}
				}
			}
			if (is_call (ins->opcode))
				last_call_index = ins_index;
			++ins_index;
		}
	}
	return true;
}

} // namespace

extern "C" bool
orva_op_side_effect_free (int op)
{
	switch (op) {
	case OP_LDADDR:
	case OP_NOP:
	case OP_PHI:
	case OP_ICONST:
	case OP_I8CONST:
	case OP_R8CONST:
	case OP_MOVE:
	case OP_FMOVE:
	case OP_VMOVE:
	case OP_VZERO:
	case OP_ADD_IMM:
	case OP_LONG_NEG:
	case OP_LONG_CONV_TO_I2:
	case OP_LONG_CONV_TO_U1:
	case OP_LONG_ADD_IMM:
	case OP_INT_SUB:
	case OP_INT_CONV_TO_I1:
	case OP_INT_CONV_TO_I2:
	case OP_INT_CONV_TO_U2:
	case OP_INT_CONV_TO_U1:
	case OP_INT_ADD_IMM:
	case OP_INT_SUB_IMM:
	case OP_INT_AND_IMM:
	case OP_INT_SHL_IMM:
	case OP_INT_SHR_IMM:
	case OP_INT_SHR_UN_IMM:
	case OP_SEXT_I4:
	case OP_ZEXT_I4:
	case OP_NOT_NULL:
	case OP_XMOVE:
	case OP_XZERO:
	case OP_CMOV_IGE:
		return true;
	default:
		return false;
	}
}

extern "C" void
orva_local_cprop (OrvaCompile *cfg)
{
	while (!cprop_run (cfg))
		;
}

extern "C" void
orva_local_deadce (OrvaCompile *cfg)
{
	guint32 size = (guint32) cfg->next_vreg + 1;
	guint32 bytes = orva_bitset_alloc_size (size, 0);
	OrvaBitSet *used = orva_bitset_mem_new (orva_mempool_alloc0 (cfg->mempool, bytes), size, ORVA_BITSET_DONT_FREE);
	OrvaBitSet *defined = orva_bitset_mem_new (orva_mempool_alloc0 (cfg->mempool, bytes), size, ORVA_BITSET_DONT_FREE);
	auto set_used = [&] (int v) {
		if (v >= 0 && (guint32) v < size)
			orva_bitset_set (used, (guint32) v);
	};
	auto clear2 = [&] (OrvaBitSet *set, int v) {
		for (int i = 0; i < 2; ++i)
			if (v >= 0 && (guint32) v + i < size)
				orva_bitset_clear (set, (guint32) v + i);
	};

	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
			if (ins->opcode <= OP_START)
				continue;
			if (ins->dreg != -1) {
				clear2 (used, ins->dreg);
				clear2 (defined, ins->dreg);
			}
			int n = ORVA_INST_NUM_SRCS (ins->opcode);
			for (int k = 0; k < n; ++k) {
				int s = *sreg_slot (ins, k);
				if (s != -1)
					clear2 (used, s);
			}
		}

		OrvaInst *prev;
		for (OrvaInst *ins = bb->last_ins; ins; ins = prev) {
			prev = ins->prev;
			if (ins->opcode == OP_NOP) {
				remove_ins (bb, ins);
				continue;
			}
			orvaeg_assert (ins->opcode > ORVA_CEE_LAST);
			const char *spec = INS_INFO (ins->opcode);

			if ((ins->opcode == OP_MOVE || ins->opcode == OP_VMOVE || ins->opcode == OP_XMOVE) && ins->prev) {
				OrvaInst *def = ins->prev;
				while (def && def->opcode == OP_NOP)
					def = def->prev;
				int s = ins->sreg1;
				/* A vector copy of a value-type definition (or the reverse) changes the value's
				 * form: the definition cannot write the copy's register itself. */
				bool same_form = def && (ins->opcode == OP_MOVE || INS_INFO (def->opcode) [ORVA_INST_DEST] == spec [ORVA_INST_DEST]);
				if (def && s >= 0 && !var_of (cfg, s) && INS_INFO (def->opcode) [ORVA_INST_DEST] != ' ' &&
				        def->dreg == s && !orva_bitset_test (used, (guint32) s) && !is_store (def->opcode) &&
				        (ins->opcode == OP_VMOVE || s >= ORVA_MAX_IREGS) && !is_simd_insert (def->opcode) && same_form) {
					if (cfg->verbose_level > 2) {
						printf ("\tReverse copyprop in BB%d on ", bb->block_num);
						orva_print_ins (ins);
					}
					def->dreg = ins->dreg;
					remove_ins (bb, ins);
					continue;
				}
			}

			char dest = spec [ORVA_INST_DEST];
			bool gate = dest == 'v' || ((dest == 'i' || dest == 'x') && ins->dreg >= ORVA_MAX_IREGS);
			bool setcc = ins->opcode >= OP_INT_CEQ && ins->opcode <= OP_INT_CLE_UN;
			if (gate && !orva_bitset_test (used, (guint32) ins->dreg) && (orva_op_side_effect_free (ins->opcode) || setcc)) {
				OrvaInst *var = var_of (cfg, ins->dreg);
				/* Inside a protected region a handler of this method may read the first
				 * write when something between the two throws. */
				bool dead = !var || (!(var->flags & (ORVA_INST_VOLATILE | ORVA_INST_ADDRESS_TAKEN)) && !bb->has_inner_branches && bb->region == (guint32) ORVA_REGION_NONE && orva_bitset_test (defined, (guint32) ins->dreg));
				if (dead) {
					/* A compare goes with a conditional move or a set only: a branch or
					 * conditional exception further on may read the same flags. (A branch on
					 * a bool leaves the set it no longer reads behind, with its compare.) */
					OrvaInst *after = ins->next;
					while (after && after->opcode == OP_NOP)
						after = after->next;
					bool drop_compare = prev && !(after && reads_flags (after->opcode)) &&
					        ((is_cmov (ins->opcode) && prev->opcode == OP_ICOMPARE_IMM) ||
					                (setcc && (prev->opcode == OP_ICOMPARE_IMM || prev->opcode == OP_ICOMPARE)));
					remove_ins (bb, ins);
					if (drop_compare)
						orva_nullify_ins (prev);
					continue;
				}
			}

			if (dest != ' ' && ins->dreg != -1) {
				if (gate)
					orva_bitset_clear (used, (guint32) ins->dreg);
				/* A store reads its base register; it does not write it. */
				if ((guint32) ins->dreg < size && !is_store (ins->opcode))
					orva_bitset_set (defined, (guint32) ins->dreg);
			}
			int n = ORVA_INST_NUM_SRCS (ins->opcode);
			for (int k = 0; k < n; ++k) {
				int s = *sreg_slot (ins, k);
				if (s == -1 || spec [1 + k] == ' ')
					continue;
				set_used (s);
				/* A 64-bit read reads both halves. */
				if (spec [1 + k] == 'l') {
					set_used (s + 1);
					set_used (s + 2);
				}
			}
			if (is_store (ins->opcode))
				set_used (ins->dreg);
			if (is_call (ins->opcode)) {
				OrvaCallInst *call = (OrvaCallInst *) ins;
				for (OrvaegSList *l = call->out_int_reg_args; l; l = l->next)
					set_used ((int) (GPOINTER_TO_UINT (l->data) & 0xffffff));
				for (OrvaegSList *l = call->out_fp_reg_args; l; l = l->next)
					set_used ((int) (GPOINTER_TO_UINT (l->data) & 0xffffff));
			}
		}
	}
}
