/*
 * ir-helpers.h: services of the JIT core around one compilation's code buffer and its
 * sequence points.
 */
#ifndef ORVA_MINI_IR_HELPERS_H
#define ORVA_MINI_IR_HELPERS_H

#include "mini/ir/compile-context.h"

#include "mini/ir/jump-info.h"
#include "metadata/types/method-header.h"

/* A location of a variable over a range of native code. */
typedef struct {
	gboolean is_reg;
	int reg;
	int offset;
	int from;
	int to;
} OrvaDwarfLocListEntry;

/* A call to a finally handler emitted inside a protected region: the try is not covered
 * from start_offset to the end of the block. */
typedef struct {
	OrvaExceptionClause *clause;
	guint32 start_offset;
	OrvaBasicBlock *basic_block;
} OrvaTryHole;

ORVAEG_BEGIN_DECLS

/* Records a sequence point at native_offset: in the instruction's offset word, in the
 * method's list and, when a block is given, at the head of the block's list as its last one. */
void orva_add_seq_point (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *ins, int native_offset);

/* The code buffer resized to code_size (already raised by the caller), contents kept. */
guint8 *orva_realloc_native_code (OrvaCompile *cfg);

/* The register-register form of an opcode with an immediate operand (fatal for others). */
int orva_op_imm_to_op (int opcode);
/* The branch with the opposite condition (IL and the int_, long_ and float_ families). */
int orva_reverse_branch_op (int opcode);
/* The handler region that encloses a try region nested in a handler; other regions as given. */
gint32 orva_get_block_region_notry (OrvaCompile *cfg, gint32 region);
OrvaInst *orva_find_spvar_for_region (OrvaCompile *cfg, gint32 region);
/* A SWITCH patch at label over the given blocks, at the head of the context's patches. */
void orva_create_jump_table (OrvaCompile *cfg, OrvaInst *label, OrvaBasicBlock **bbs, int num_blocks);
/* Records where `this` or the generic-context variable lives over [from, to). */
void orva_add_var_location (OrvaCompile *cfg, OrvaInst *var, gboolean is_reg, int reg, int offset, int from, int to);
void orva_cfg_set_exception (OrvaCompile *cfg, int type);
void orva_cfg_add_try_hole (OrvaCompile *cfg, OrvaExceptionClause *clause, guint8 *start, OrvaBasicBlock *bb);
void orva_unlink_bblock (OrvaCompile *cfg, OrvaBasicBlock *from, OrvaBasicBlock *to);
gboolean orva_bblocks_linked (OrvaBasicBlock *bb1, OrvaBasicBlock *bb2);
void orva_verify_bblock (OrvaBasicBlock *bb);
void orva_verify_cfg (OrvaCompile *cfg);
/* True for the first COUNT calls (every call when COUNT is unset). */
gboolean orva_debug_count (void);

ORVAEG_END_DECLS

#endif
