/*
 * method-to-ir-clauses.cpp: the entry and exit blocks, the blocks, handler entries and
 * exception variables of a method's exception clauses, and the exception region of every
 * block after the walk.
 */
#include <stdio.h>

#include "metadata/types/class-internals.h"
#include "mini/ir/jit-core.h"
#include "mini/front-end/method-to-ir.h"
#include "metadata/loader/attributes.h"

// Builds the control-flow skeleton for exception clauses and later labels blocks with the clause
// region they lie in. orva_create_clause_blocks needs a compile with no blocks yet; it makes the
// entry and exit blocks, then try, handler and filter blocks whose entry stacks are already
// filled. orva_assign_regions walks the finished block list and asks orva_region_for_offset for
// each block's region. The two steps share cfg->spvars, which exists only when the method has
// clauses and maps a region to its variable.
extern "C" gboolean
orva_create_clause_blocks (OrvaTranslator *t)
{
	OrvaCompile *cfg = t->cfg;
	OrvaMethodHeader *header = t->header;

	cfg->bb_entry = block_new (cfg);
	cfg->bb_exit = block_new (cfg);
	cfg->bb_exit->flags |= BB_INDIRECT_TARGET;
	orvaeg_assert (cfg->num_bblocks == 2);

	// Without clauses spvars and exvars stay uncreated, and orva_assign_regions then makes no
	// region variables.
	if (!header->num_clauses)
		return TRUE;
	cfg->spvars = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);
	cfg->exvars = orvaeg_g_hash_table_new (orvaeg_g_direct_hash, orvaeg_g_direct_equal);

	const guint8 *start = header->code;
	for (guint32 i = 0; i < header->num_clauses; ++i) {
		OrvaExceptionClause *clause = &header->clauses [i];
		/* Offsets are checked as offsets before any pointer into the code is formed. */
		if (clause->try_offset >= header->code_size || clause->handler_offset >= header->code_size ||
		        (clause->flags == ORVA_EXCEPTION_CLAUSE_FILTER && clause->data.filter_offset >= header->code_size)) {
			t->ip = header->code + header->code_size;
			return FALSE;
		}
		OrvaBasicBlock *tblock = block_for_il (cfg, start + clause->try_offset);
		tblock->real_offset = clause->try_offset;
		tblock->starts_try = 1;
		// Provisional value: orva_assign_regions recomputes the region of every block in the list
		// from its real_offset.
		tblock->region = ORVA_REGION_MAKE (i, ORVA_REGION_TRY, clause->flags);

		OrvaBasicBlock *hblock = block_for_il (cfg, start + clause->handler_offset);
		hblock->real_offset = clause->handler_offset;
		hblock->flags |= BB_HANDLER_START;
		// The bounds test above makes this read valid. The flag is set for any clause kind whose
		// handler starts by discarding the stack top.
		if (start [clause->handler_offset] == 0x26 /* pop */)
			hblock->flags |= BB_HANDLER_DROPS_EXCEPTION;

		if (clause->flags == ORVA_EXCEPTION_CLAUSE_FINALLY || clause->flags == ORVA_EXCEPTION_CLAUSE_FILTER ||
		        clause->flags == ORVA_EXCEPTION_CLAUSE_FAULT) {
			inst_append (hblock, inst_new (cfg, OP_START_HANDLER));
			if (t->seq_points && clause->flags != ORVA_EXCEPTION_CLAUSE_FINALLY)
				inst_append (hblock, new_seq_point (cfg, clause->handler_offset, TRUE));
			if (clause->flags == ORVA_EXCEPTION_CLAUSE_FAULT)
				hblock->flags |= BB_HANDLER_UNSAFE;
		}

		// Catch and filter handlers start with the exception object on the evaluation stack, so
		// the block gets an entry depth of 1. The variable is keyed by handler offset, the same
		// key handle_rethrow looks it up with.
		if (clause->flags == ORVA_EXCEPTION_CLAUSE_NONE || clause->flags == ORVA_EXCEPTION_CLAUSE_FILTER) {
			OrvaInst *exvar = get_exception_var (cfg, clause->handler_offset);
			hblock->in_scount = 1;
			hblock->in_stack = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
			hblock->in_stack [0] = exvar;
			cfg->cbb = hblock;
			emit_dummy_use (cfg, hblock, exvar);
			if (clause->flags == ORVA_EXCEPTION_CLAUSE_FILTER) {
				OrvaBasicBlock *fblock = block_for_il (cfg, start + clause->data.filter_offset);
				fblock->flags |= BB_HANDLER_START;
				fblock->real_offset = clause->data.filter_offset;
				fblock->in_scount = 1;
				fblock->in_stack = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *));
				// Filter and handler share one variable, so both see the same exception object.
				fblock->in_stack [0] = exvar;
				inst_append (fblock, inst_new (cfg, OP_START_HANDLER));
			}
		}

		if (clause->flags != ORVA_EXCEPTION_CLAUSE_FILTER && clause->flags == ORVA_EXCEPTION_CLAUSE_NONE &&
		        clause->data.catch_class && cfg->generic_sharing_context) {
			/* Catch classes that depend on the generic context need it at the handler;
			 * without a context-use query every catch class is taken to depend on it. */
			OrvaMethod *m = t->method;
			// Static and value type methods have no object in argument 0 to read the generic
			// context from, so they need the context variable. Otherwise `this` supplies it, and
			// the dummy use in the handler block keeps it alive up to there.
			if ((m->flags & METHOD_ATTRIBUTE_STATIC) || m->klass->valuetype)
				get_generic_context_var (cfg);
			else if (cfg->args && cfg->args [0])
				emit_dummy_use (cfg, cfg->cbb, cfg->args [0]);
		}
	}
	return TRUE;
}

// The first matching clause in table order wins, so inner clauses must precede outer ones, as the
// IL format requires. Take a finally clause with try 0..7 and handler 8..11: offset 5 gives TRY, 9
// gives FINALLY and 12 gives NONE.
extern "C" guint32
orva_region_for_offset (OrvaMethodHeader *header, guint32 o)
{
	for (guint32 i = 0; i < header->num_clauses; ++i) {
		OrvaExceptionClause *c = &header->clauses [i];
		if (c->flags == ORVA_EXCEPTION_CLAUSE_FILTER && o >= c->data.filter_offset && o < c->handler_offset)
			return ORVA_REGION_MAKE (i, ORVA_REGION_FILTER, c->flags);
		// Subtracting after the lower-bound test avoids the overflow that handler_offset +
		// handler_len could have.
		if (o >= c->handler_offset && o - c->handler_offset < c->handler_len) {
			guint32 where = c->flags == ORVA_EXCEPTION_CLAUSE_FINALLY ? ORVA_REGION_FINALLY :
			        c->flags == ORVA_EXCEPTION_CLAUSE_FAULT           ? ORVA_REGION_FAULT :
			                                                            ORVA_REGION_CATCH;
			return ORVA_REGION_MAKE (i, where, c->flags);
		}
		if (o >= c->try_offset && o - c->try_offset < c->try_len)
			return ORVA_REGION_MAKE (i, ORVA_REGION_TRY, c->flags);
	}
	return (guint32) ORVA_REGION_NONE;
}

extern "C" void
orva_assign_regions (OrvaCompile *cfg, OrvaMethodHeader *header)
{
	for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb) {
		guint32 region = orva_region_for_offset (header, bb->real_offset);
		bb->region = region;
		// Blocks of the same region share one variable. Blocks outside all clauses share one too,
		// under the NONE key.
		if (cfg->spvars && !orvaeg_g_hash_table_lookup (cfg->spvars, GINT_TO_POINTER (region))) {
			OrvaInst *var = orva_compile_create_var (cfg, &orva_defaults.int_class->byval_arg, OP_LOCAL);
			var->flags |= INST_FLAG_VOLATILE;
			orvaeg_g_hash_table_insert (cfg->spvars, GINT_TO_POINTER (region), var);
		}
		if (cfg->verbose_level > 2)
			printf ("REGION BB%d IL_%04x ID_%08X\n", bb->block_num, bb->real_offset, region);
	}
}
