/*
 * seq-points.cpp: symbolic sequence points from the method's line table.
 */
#include "mini/front-end/seq-points.h"
#include "metadata/debug-profiler/debug-orva-symfile.h"
#include "metadata/debug-profiler/orva-debug.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/ir-helpers.h"
#include "metadata/loader/mempool.h"

// Builds pool-allocated bit sets indexed by IL offset and compares them: one holds the line-table
// rows, the caller's other one the offsets that already got a point, and the difference is
// recorded as points without native code.
OrvaBitSet *
orva_seq_point_offset_set (OrvaCompile *cfg, guint32 code_size)
{
	// An empty body still gets one bit, so the set never has size zero.
	guint32 bits = code_size ? code_size : 1;
	gpointer mem = orva_mempool_alloc0 (cfg->mempool, orva_bitset_alloc_size (bits, 0));
	return orva_bitset_mem_new (mem, bits, 0);
}

OrvaBitSet *
orva_seq_point_line_offsets (OrvaCompile *cfg, OrvaMethod *method, guint32 code_size)
{
	OrvaDebugMethodInfo *minfo = orva_debug_lookup_method (method);
	if (!minfo)
		return NULL;
	int n = 0;
	int *il_offsets = NULL, *lines = NULL;
	orva_debug_symfile_get_line_numbers_full (minfo, NULL, NULL, &n, &il_offsets, &lines, NULL, NULL, NULL, NULL);
	OrvaBitSet *rows = orva_seq_point_offset_set (cfg, code_size);
	// Rows outside the body are dropped, as setting their bit would write past the set; duplicate
	// offsets merge into one bit.
	for (int i = 0; i < n; ++i)
		if (il_offsets [i] >= 0 && (guint32) il_offsets [i] < code_size)
			orva_bitset_set (rows, (guint32) il_offsets [i]);
	orvaeg_g_free (il_offsets);
	orvaeg_g_free (lines);
	return rows;
}

void
orva_seq_points_add_dead_rows (OrvaCompile *cfg, OrvaBitSet *rows, OrvaBitSet *placed, guint32 code_size)
{
	// Ascending order of IL offset.
	for (guint32 off = 0; off < code_size; ++off)
		if (orva_bitset_test (rows, off) && !orva_bitset_test (placed, off))
			orva_add_seq_point (cfg, NULL, new_seq_point (cfg, off, FALSE), -1);
}
