/*
 * local-regalloc.h: the local register allocator. After the global passes every vreg a block
 * still names is local to that block; one backward walk per block replaces them by hard
 * registers following the machine description, spilling to frame slots where registers run
 * out, and blocks that use the x87 registers then get their stack positions assigned.
 */
#ifndef ORVA_MINI_LOCAL_REGALLOC_H
#define ORVA_MINI_LOCAL_REGALLOC_H

#include <array>

#include "mini/ir/compile-context.h"

/* Register state, one per compile context (cfg->rs), reused for every block. */
struct _OrvaRegState {
	/* Register numbers covered in the current block; vassign has at least this many. */
	gint32 vreg_count;
	/* Free integer hard registers (bit r set = free). */
	guint32 int_free_mask;
	/* Free hard registers per bank; the integer bank is tracked in int_free_mask alone. */
	guint32 bank_free_mask [ORVA_NUM_REGBANKS];
	/* Per register number: its hard register (>= 0), -1 for none, -(s + 1) in spill slot s. */
	gint32 *vassign;
	/* Per hard register of a bank: the vreg occupying it, 0 for none. */
	gint32 int_owner [ORVA_MAX_IREGS];
	gint32 fp_owner [ORVA_MAX_FREGS];
	gint32 simd_owner [ORVA_MAX_XREGS];
	/* Owner array of each bank; banks 2 and 3 are never allocated and have none. */
	gint32 *bank_owner [ORVA_NUM_REGBANKS];
	gint32 vassign_len;
	/* Integer registers that copies inserted before the current instruction read: they keep
	 * their values until the instruction and are never emptied for it. */
	guint32 copy_sources;
	OrvaInst *copy_ins [ORVA_MAX_IREGS];
	/* Integer registers this allocator hands out in the current block: EAX, ECX and EDX but
	 * those a variable holds through the block. */
	guint32 int_local_regs;
	/* Caller-saved registers that variables hold, per block number (set by the global
	 * allocator; mempool memory), and all of them. */
	guint32 *block_var_regs;
	gint32 block_var_regs_len;
	guint32 var_regs_all;
};

/* Per register number of the current block (cfg->reginfo). */
struct _OrvaVregUse {
	/* 1-based index of the first instruction that defines it; 0 = none. */
	gint32 born_in;
	/* Index of its last definition (printed only). */
	gint32 last_def;
	/* Hard registers its definition would like to get; 0 = no preference. */
	guint32 preferred_regs;
};

/* Per-bank constants, indexed by bank. */
extern const guint32 regbank_callee_regs [ORVA_NUM_REGBANKS];
extern const int regbank_spill_var_size [ORVA_NUM_REGBANKS];
extern const int regbank_load_ops [ORVA_NUM_REGBANKS];
extern const int regbank_store_ops [ORVA_NUM_REGBANKS];
extern const int regbank_move_ops [ORVA_NUM_REGBANKS];

/* Machine-description letter -> the hard register it fixes, -1 for none. */
extern const std::array<gint8, 256> desc_to_fixed_reg;

/* Integer registers the frame and the global allocator own (EBX, EBP, ESI, EDI). */
#define ORVA_ARCH_CALLEE_REGS 0xE8
/* Integer registers this allocator hands out (EAX, ECX, EDX), where no variable holds them. */
#define ORVA_ARCH_CALLER_REGS 0x07

ORVAEG_BEGIN_DECLS

OrvaRegState *orva_regstate_new (void);
void orva_regstate_free (OrvaRegState *rs);
/* The caller-saved registers variables hold through the block: this allocator leaves them. */
guint32 orva_regstate_block_var_regs (OrvaRegState *rs, OrvaBasicBlock *bb);

/* Gives every operand of the block's instructions a hard register (or -1), inserting the
 * copies, reloads, spill stores and x87 exchanges and pops that takes. */
void orva_local_regalloc (OrvaCompile *cfg, OrvaBasicBlock *bb);

/* Not available in this system: stops. */
void orva_global_regalloc (OrvaCompile *cfg);

ORVAEG_END_DECLS

#endif
