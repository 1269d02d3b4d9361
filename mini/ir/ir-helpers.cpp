/*
 * ir-helpers.cpp: services of the JIT core around one compilation's code buffer and its
 * sequence points.
 */
#include "mini/ir/ir-helpers.h"

#include <stdio.h>
#include <stdlib.h>

#include "orvaeg/orvaeg-array.h"

// Bookkeeping on one compile context while native code is produced: sequence points, jump table
// patches, variable locations and try holes are hung on cfg, next to opcode mapping, block link
// and region queries and consistency checks. Records and list cells come from the compile's
// mempool, so they are not freed one by one; only the sequence point array lives on the heap.
// Lists built with the append helper keep call order at the cost of a walk to the tail, while
// patches and a block's sequence points are pushed at the head, newest first.
static OrvaegSList *
slist_append_pool (OrvaMemPool *mp, OrvaegSList *list, gpointer data)
{
	OrvaegSList *cell = (OrvaegSList *) orva_mempool_alloc0 (mp, sizeof (OrvaegSList));
	cell->data = data;
	if (!list)
		return cell;
	OrvaegSList *l = list;
	while (l->next)
		l = l->next;
	l->next = cell;
	return list;
}

void
orva_add_seq_point (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, int native_offset)
{
	// From here on inst_offset holds the native offset of the point.
	ins->inst_offset = native_offset;
	/* a heap array: it outlives the pool until the compile context is destroyed */
	if (!cfg->seq_point_insts)
		cfg->seq_point_insts = orvaeg_g_ptr_array_new ();
	orvaeg_g_ptr_array_add (cfg->seq_point_insts, ins);
	if (bb) {
		// Both fields are set right below, so the cell needs no zeroed allocation. Pushing at the
		// head makes the block's list run backwards compared with seq_point_insts.
		OrvaegSList *cell = (OrvaegSList *) orva_mempool_alloc (cfg->mempool, sizeof (OrvaegSList));
		cell->data = ins;
		cell->next = bb->seq_points;
		bb->seq_points = cell;
		bb->last_seq_point = ins;
	}
}

// Resizes to cfg->code_size, which the caller must have set to the new size beforehand. The result
// is not stored in cfg->native_code, so the caller has to assign it: the buffer may have moved,
// and pointers into the old one are then stale.
guint8 *
orva_realloc_native_code (OrvaCompile *cfg)
{
	return (guint8 *) orvaeg_realloc (cfg->native_code, cfg->code_size);
}

// Gives the register form of an opcode with an immediate operand. The generic and the INT spelling
// of an operation share one result, for instance OP_ADD_IMM and OP_INT_ADD_IMM both give
// OP_INT_ADD. An opcode without an entry is printed by name before the assertion stops the
// compile, so a new immediate opcode that reaches this needs a case.
int
orva_op_imm_to_op (int opcode)
{
	switch (opcode) {
	case OP_COMPARE_IMM: return OP_COMPARE;
	case OP_ICOMPARE_IMM: return OP_ICOMPARE;
	case OP_LOCALLOC_IMM: return OP_LOCALLOC;
	case OP_ADD_IMM:
	case OP_INT_ADD_IMM: return OP_INT_ADD;
	case OP_DIV_IMM:
	case OP_INT_DIV_IMM: return OP_INT_DIV;
	case OP_REM_IMM:
	case OP_INT_REM_IMM: return OP_INT_REM;
	case OP_AND_IMM:
	case OP_INT_AND_IMM: return OP_INT_AND;
	case OP_OR_IMM:
	case OP_INT_OR_IMM: return OP_INT_OR;
	case OP_XOR_IMM:
	case OP_INT_XOR_IMM: return OP_INT_XOR;
	case OP_INT_SUB_IMM: return OP_INT_SUB;
	case OP_INT_MUL_IMM: return OP_INT_MUL;
	case OP_INT_DIV_UN_IMM: return OP_INT_DIV_UN;
	case OP_INT_REM_UN_IMM: return OP_INT_REM_UN;
	case OP_INT_SHL_IMM: return OP_INT_SHL;
	case OP_INT_SHR_IMM: return OP_INT_SHR;
	case OP_INT_SHR_UN_IMM: return OP_INT_SHR_UN;
	case OP_INT_ADC_IMM: return OP_INT_ADC;
	case OP_INT_SBB_IMM: return OP_INT_SBB;
	case OP_LONG_ADD_IMM: return OP_LONG_ADD;
	case OP_LONG_SUB_IMM: return OP_LONG_SUB;
	case OP_LONG_AND_IMM: return OP_LONG_AND;
	case OP_LONG_OR_IMM: return OP_LONG_OR;
	case OP_LONG_XOR_IMM: return OP_LONG_XOR;
	case OP_LONG_SHL_IMM: return OP_LONG_SHL;
	case OP_LONG_SHR_IMM: return OP_LONG_SHR;
	case OP_LONG_SHR_UN_IMM: return OP_LONG_SHR_UN;
	case OP_LONG_REM_IMM: return OP_LONG_REM;
	case OP_ADC_IMM: return OP_ADC;
	case OP_SBB_IMM: return OP_SBB;
	case OP_ADDCC_IMM: return OP_ADDCC;
	case OP_SUBCC_IMM: return OP_SUBCC;
	default:
		printf ("%s\n", orva_inst_name (opcode));
		orvaeg_assert_not_reached ();
	}
}

/* Conditions of a branch family in IL order: eq ge gt le lt ne_un ge_un gt_un le_un lt_un. */
static const int reversed_condition [10] = { 5, 4, 3, 2, 1, 0, 9, 8, 7, 6 };

// Relies on the ten branches of each family being numbered consecutively in the order of
// reversed_condition. Example: gt is base + 2, entry 2 holds 3, and base + 3 is le. Applying it
// twice gives the original opcode back.
int
orva_reverse_branch_op (int opcode)
{
	static const int families [] = { ORVA_CEE_BEQ, OP_INT_BEQ, OP_LONG_BEQ, OP_FLOAT_BEQ };
	for (int base : families) {
		if (opcode >= base && opcode < base + 10)
			return base + reversed_condition [opcode - base];
	}
	orvaeg_assert_not_reached ();
}

// Maps a try region to the filter or handler that encloses the try, and returns other regions
// unchanged. A try starting at 0x20 inside a catch handler covering 0x18 to 0x30 of clause 1
// yields the catch region of clause 1; a try inside no handler yields -1.
gint32
orva_get_block_region_notry (OrvaCompile *cfg, gint32 region)
{
	if (region == ORVA_REGION_NONE || ORVA_REGION_FLAGS (region) != ORVA_REGION_TRY)
		return region;

	OrvaMethodHeader *header = cfg->header;
	int clause_index = ORVA_REGION_CLAUSE_INDEX (region);
	orvaeg_assert (clause_index >= 0 && clause_index < (int) header->num_clauses);
	guint32 offset = header->clauses [clause_index].try_offset;

	// The first clause that matches wins, so the order of the clause table decides between nested
	// handlers.
	for (int i = 0; i < (int) header->num_clauses; ++i) {
		OrvaExceptionClause *clause = &header->clauses [i];
		// Filter code runs from filter_offset up to handler_offset, so it has to be told apart
		// from the handler body tested next.
		if (clause->flags == ORVA_EXCEPTION_CLAUSE_FILTER && clause->data.filter_offset <= offset &&
		        offset < clause->handler_offset)
			return (gint32) ORVA_REGION_MAKE (i, ORVA_REGION_FILTER, clause->flags);
		if (clause->handler_offset <= offset && offset < clause->handler_offset + clause->handler_len) {
			int where = clause->flags == ORVA_EXCEPTION_CLAUSE_FINALLY ? ORVA_REGION_FINALLY : clause->flags == ORVA_EXCEPTION_CLAUSE_FAULT ? ORVA_REGION_FAULT :
			                                                                                                                                  ORVA_REGION_CATCH;
			return (gint32) ORVA_REGION_MAKE (i, where, clause->flags);
		}
	}
	return -1;
}

OrvaInst *
orva_find_spvar_for_region (OrvaCompile *cfg, gint32 region)
{
	// The lookup key is the region with try blocks folded away, so code in a try nested in a
	// handler finds the same variable as the handler itself.
	region = orva_get_block_region_notry (cfg, region);
	if (!cfg->spvars)
		return NULL;
	return (OrvaInst *) orvaeg_g_hash_table_lookup (cfg->spvars, GINT_TO_POINTER (region));
}

void
orva_create_jump_table (OrvaCompile *cfg, OrvaInst *label, OrvaBasicBlock **bbs, int num_blocks)
{
	OrvaJumpInfo *ji = (OrvaJumpInfo *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfo));
	OrvaJumpInfoBBTable *table = (OrvaJumpInfoBBTable *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaJumpInfoBBTable));
	// The block array is kept by pointer, not copied, so it must stay valid and unchanged until
	// the patch is resolved.
	table->table = bbs;
	table->table_size = num_blocks;
	ji->ip.label = label;
	ji->type = ORVA_PATCH_INFO_SWITCH;
	ji->data.table = table;
	ji->next = cfg->patch_info;
	cfg->patch_info = ji;
}

void
orva_add_var_location (OrvaCompile *cfg, OrvaInst *var, gboolean is_reg, int reg, int offset, int from, int to)
{
	// A variable living in a register has no offset; only a memory location may carry one.
	if (is_reg)
		orvaeg_assert (offset == 0);
	OrvaDwarfLocListEntry *entry = (OrvaDwarfLocListEntry *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaDwarfLocListEntry));
	entry->is_reg = is_reg;
	entry->reg = reg;
	entry->offset = offset;
	entry->from = from;
	entry->to = to;
	// Only the first argument and rgctx_var have a location list; for another variable the entry
	// is linked nowhere.
	if (cfg->args && var == cfg->args [0])
		cfg->this_locations = slist_append_pool (cfg->mempool, cfg->this_locations, entry);
	else if (var == cfg->rgctx_var)
		cfg->context_locations = slist_append_pool (cfg->mempool, cfg->context_locations, entry);
}

void
orva_cfg_set_exception (OrvaCompile *cfg, int type)
{
	cfg->exception_type = type;
}

void
orva_cfg_add_try_hole (OrvaCompile *cfg, OrvaExceptionClause *clause, guint8 *start, OrvaBasicBlock *bb)
{
	OrvaTryHole *hole = (OrvaTryHole *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaTryHole));
	hole->clause = clause;
	// Stored relative to the buffer, so the hole stays correct if the code is later moved by a
	// reallocation. start must point into the current cfg->native_code.
	hole->start_offset = (guint32) (start - cfg->native_code);
	hole->basic_block = bb;
	cfg->try_holes = slist_append_pool (cfg->mempool, cfg->try_holes, hole);
}

// Removes the edge from both ends, each searched on its own, so a missing link is simply ignored.
// Later entries shift down by one, which keeps the order of the remaining links. The assertions
// enforce that a block appears at most once in each array, the rule orva_link_bblock keeps when
// adding.
void
orva_unlink_bblock (OrvaCompile *cfg, OrvaBasicBlock *from, OrvaBasicBlock *to)
{
	(void) cfg;
	int pos = -1;
	for (int i = 0; i < from->out_count; ++i) {
		if (from->out_bb [i] == to) {
			pos = i;
			break;
		}
	}
	if (pos >= 0) {
		for (int j = pos + 1; j < from->out_count; ++j) {
			orvaeg_assert (from->out_bb [j] != to);
			from->out_bb [j - 1] = from->out_bb [j];
		}
		orvaeg_assert (pos <= from->out_count - 1);
		from->out_count--;
	}
	pos = -1;
	for (int i = 0; i < to->in_count; ++i) {
		if (to->in_bb [i] == from) {
			pos = i;
			break;
		}
	}
	if (pos >= 0) {
		for (int j = pos + 1; j < to->in_count; ++j) {
			orvaeg_assert (to->in_bb [j] != from);
			to->in_bb [j - 1] = to->in_bb [j];
		}
		to->in_count--;
	}
}

gboolean
orva_bblocks_linked (OrvaBasicBlock *bb1, OrvaBasicBlock *bb2)
{
	for (int i = 0; i < bb1->out_count; ++i)
		if (bb1->out_bb [i] == bb2)
			return TRUE;
	return FALSE;
}

// Checks that prev mirrors next along the whole list, starting with a NULL prev on the first
// instruction, and that last_ins, when set, has no successor.
void
orva_verify_bblock (OrvaBasicBlock *bb)
{
	OrvaInst *prev = NULL;
	for (OrvaInst *ins = bb->code; ins; ins = ins->next) {
		orvaeg_assert (ins->prev == prev);
		prev = ins;
	}
	if (bb->last_ins)
		orvaeg_assert (!bb->last_ins->next);
}

void
orva_verify_cfg (OrvaCompile *cfg)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
		orva_verify_bblock (bb);
}

// Helps to bisect a problem by call number: with COUNT=3 in the environment the first three calls
// return TRUE and later ones FALSE. Without COUNT the answer is TRUE each time.
gboolean
orva_debug_count (void)
{
	static int count = 0;
	static gboolean inited = FALSE;
	static const char *value;

	count++;
	// The environment is read on the first call only, so changing COUNT afterwards with setenv is
	// not a supported way to move the limit.
	if (!inited) {
		value = getenv ("COUNT");
		inited = TRUE;
	}
	if (!value)
		return TRUE;
	return count <= atoi (value);
}
