/*
 * ir-helpers.cpp: services of the JIT core around one compilation's code buffer and its
 * sequence points.
 */
#include "mini/ir-helpers.h"

#include "orvaeg/orvaeg-array.h"

void
orva_add_seq_point (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, int native_offset)
{
	ins->inst_offset = native_offset;
	/* a heap array: it outlives the pool until the compile context is destroyed */
	if (!cfg->seq_point_insts)
		cfg->seq_point_insts = orvaeg_g_ptr_array_new ();
	orvaeg_g_ptr_array_add (cfg->seq_point_insts, ins);
	if (bb) {
		OrvaegSList *cell = (OrvaegSList *) orva_mempool_alloc (cfg->mempool, sizeof (OrvaegSList));
		cell->data = ins;
		cell->next = bb->seq_points;
		bb->seq_points = cell;
		bb->last_seq_point = ins;
	}
}

guint8 *
orva_realloc_native_code (OrvaCompile *cfg)
{
	return (guint8 *) orvaeg_realloc (cfg->native_code, cfg->code_size);
}
