/*
 * seq-points.h: symbolic sequence points. With a line table a method's sequence points stand at
 * its rows' IL offsets instead of wherever the evaluation stack is empty; rows that lie in dead
 * code still get a point, with no native offset.
 */
#ifndef ORVA_MINI_SEQ_POINTS_H
#define ORVA_MINI_SEQ_POINTS_H

#include "mini/ir/compile-context.h"
#include "utils/orva-bitset.h"

ORVAEG_BEGIN_DECLS

/* A pool bit set of code_size bits with the IL offsets of the method's line-table rows below
 * code_size; NULL when the method has no line table. */
OrvaBitSet *orva_seq_point_line_offsets (OrvaCompile *cfg, OrvaMethod *method, guint32 code_size);
/* A pool bit set of code_size bits, all clear. */
OrvaBitSet *orva_seq_point_offset_set (OrvaCompile *cfg, guint32 code_size);
/* Records a point with native offset -1 for every row offset that received none. */
void orva_seq_points_add_dead_rows (OrvaCompile *cfg, OrvaBitSet *rows, OrvaBitSet *placed, guint32 code_size);

ORVAEG_END_DECLS

#endif
