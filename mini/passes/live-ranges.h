/*
 * live-ranges.h: variable liveness (gen/kill/live-in/live-out per block, a live range and a
 * spill cost per variable), live intervals, the pessimisation of variables that exception
 * handlers touch, and the liveness of references at call sites for precise GC maps.
 *
 * Positions: the k-th instruction of a block reads at (dfn << 16) + 2 + 2k and writes one
 * above; block entry is dfn << 16 and block exit (dfn << 16) + 0xffff.
 */
#ifndef ORVA_MINI_LIVE_RANGES_H
#define ORVA_MINI_LIVE_RANGES_H

#include "mini/ir/compile-context.h"

/* One range of a live interval; to is inclusive. */
typedef struct _OrvaIntervalRange OrvaIntervalRange;
struct _OrvaIntervalRange {
	gint32 from;
	gint32 to;
	OrvaIntervalRange *next;
};

/* Ranges sorted by from, not overlapping. */
struct _OrvaLiveInterval {
	OrvaIntervalRange *range;
	OrvaIntervalRange *last_range;
};

/* A call at which a precise GC map is recorded. */
typedef struct {
	gint32 pc_offset;
	OrvaBasicBlock *bb;
	guint8 *liveness; /* bit i of byte i / 8: variable i holds a live reference */
	OrvaegSList *param_slots; /* its OP_GC_PARAM_SLOT_LIVENESS_DEF instructions */
} OrvaGCCallSite;

/* Instructions per block whose positions stay inside the block's 16-bit window. */
#define ORVA_LIVENESS_MAX_BLOCK_INS 32766

ORVAEG_BEGIN_DECLS

void orva_liveness_handle_exception_clauses (OrvaCompile *cfg);
void orva_analyze_liveness (OrvaCompile *cfg);
void orva_analyze_liveness_gc (OrvaCompile *cfg);

void orva_linterval_add_range (OrvaCompile *cfg, OrvaLiveInterval *interval, int from, int to);
gboolean orva_linterval_covers (OrvaLiveInterval *interval, int pos);
int orva_linterval_get_intersect_pos (OrvaLiveInterval *i1, OrvaLiveInterval *i2);
void orva_linterval_split (OrvaCompile *cfg, OrvaLiveInterval *interval, OrvaLiveInterval **i1,
        OrvaLiveInterval **i2, int pos);
void orva_linterval_print (OrvaLiveInterval *interval);
void orva_linterval_print_nl (OrvaLiveInterval *interval);

void orva_bitset_print (OrvaBitSet *set);

ORVAEG_END_DECLS

#endif
