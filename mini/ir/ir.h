/*
 * ir.h: the IR records of one compilation: instructions, basic blocks, call instructions and
 * the per-variable records of the passes. Everything here comes from the compile memory pool
 * and dies with it; nothing is freed one by one.
 */
#ifndef ORVA_MINI_IR_H
#define ORVA_MINI_IR_H

#include <stddef.h>

#include "metadata/loader/mempool.h"
#include "metadata/types/type-records.h"
#include "mini/ir/ir-opcodes.h"
#include "orvaeg/orvaeg-list.h"
#include "utils/orva-bitset.h"

typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;
typedef struct _OrvaInst OrvaInst;
typedef struct _OrvaBasicBlock OrvaBasicBlock;
typedef struct _OrvaCallInst OrvaCallInst;
typedef struct _OrvaMethodVar OrvaMethodVar;
typedef struct _OrvaLiveInterval OrvaLiveInterval;
typedef struct _OrvaCompile OrvaCompile;
typedef struct _OrvaCallInfo OrvaCallInfo;

/* Evaluation-stack type of the value an instruction produces. */
typedef enum {
	STACK_INV = 0,
	STACK_I4 = 1,
	STACK_I8 = 2,
	STACK_PTR = 3,
	STACK_R8 = 4,
	STACK_MP = 5,
	STACK_OBJ = 6,
	STACK_VTYPE = 7,
	STACK_MAX = 8
} OrvaStackType;

/* Instruction flags; the opcode decides which meaning a bit has. */
enum {
	/* variables */
	ORVA_INST_DEAD = 0x02,
	ORVA_INST_VOLATILE = 0x04,
	ORVA_INST_ADDRESS_TAKEN = 0x10,
	ORVA_INST_GC_REF = 0x80,
	/* conditional branches, set by constant folding */
	ORVA_INST_FOLDED_TAKEN = 0x08,
	ORVA_INST_FOLDED_NOT_TAKEN = 0x10,
	/* calls */
	ORVA_INST_GC_CALL = 0x80,
};

/* The same bits under the names the front end uses. */
enum {
	INST_FLAG_SINGLE_STEP = 0x01, /* OP_SEQ_POINT */
	INST_FLAG_HAS_METHOD = 0x01, /* calls */
	INST_FLAG_INIT = 0x01, /* OP_LOCALLOC */
	INST_FLAG_VOLATILE = 0x04, /* variables, loads and stores */
	INST_FLAG_NONEMPTY_STACK = 0x04, /* OP_SEQ_POINT */
	INST_FLAG_TAIL_CALL = 0x04, /* calls */
	INST_FLAG_NO_TYPE_CHECK = 0x04,
	INST_FLAG_UNALIGNED = 0x08, /* loads and stores */
	INST_FLAG_ADDRESS_TAKEN = 0x10, /* variables */
	INST_FLAG_NO_RANGE_CHECK = 0x10,
	INST_FLAG_MAY_FAULT = 0x20, /* loads that may fault */
};

/* One IR instruction (48 bytes). */
struct _OrvaInst {
	guint16 opcode;
	guint8 type; /* OrvaStackType */
	guint8 flags;
	gint32 dreg; /* stores: the base register (inst_destbasereg) */
	gint32 sreg1; /* loads: the base register (inst_basereg) */
	gint32 sreg2;
	gint32 sreg3;
	OrvaInst *next;
	OrvaInst *prev;
	/* Two operand words, read through the views below; together they hold one 64-bit value,
	 * low word first. */
	union {
		struct {
			union {
				gint32 inst_c0;
				gint32 inst_offset;
				gpointer inst_p0;
				OrvaBasicBlock *inst_target_bb;
				OrvaInst *inst_i0;
			};
			union {
				gint32 inst_c1;
				gint32 inst_imm;
				gpointer inst_p1;
				OrvaBasicBlock **inst_many_bb;
				gint32 *inst_phi_args;
				OrvaType *inst_vtype;
				OrvaInst *inst_i1;
			};
		};
		gint64 inst_l __attribute__ ((aligned (4)));
	};
	const guint8 *cil_code;
	union {
		gint32 pc_offset; /* native offset after emission */
		gint32 reg3; /* high register of a pair destination after allocation */
		gint32 shift_amount; /* OP_X86_LEA */
		gint32 memory_barrier_kind;
		gint32 source_opcode; /* OP_XCONV_R8_TO_I4: the conversion it stands for */
		gint32 arg_info; /* OP_PREFETCH_MEMBASE: the hint */
		OrvaInst *spill_var;
		gint32 size; /* OP_OUTARG_VT: bytes of the structure argument */
	} backend;
	OrvaClass *klass;
};

#define inst_basereg sreg1
#define inst_destbasereg dreg
#define inst_true_bb inst_many_bb [0]
#define inst_false_bb inst_many_bb [1]

#ifdef __cplusplus
static_assert (sizeof (OrvaInst) == 48, "OrvaInst layout");
static_assert (offsetof (OrvaInst, inst_c0) == 28 && offsetof (OrvaInst, inst_c1) == 32 &&
                offsetof (OrvaInst, inst_l) == 28,
        "OrvaInst operand words");
static_assert (offsetof (OrvaInst, klass) == 44, "OrvaInst layout");
#endif

/* Block flags. */
enum {
	BB_VISITED = 0x01,
	BB_REACHABLE = 0x02,
	BB_HANDLER_DROPS_EXCEPTION = 0x04,
	BB_HANDLER_UNSAFE = 0x08,
	BB_HANDLER_START = 0x10,
	BB_INDIRECT_TARGET = 0x20,
	/* the same bit under the back end's name */
	BB_HANDLER_IGNORES_EXCEPTION = BB_HANDLER_DROPS_EXCEPTION,
	/* the back end moved a try region's start 4 bytes before this block */
	BB_TRY_EXTENDS_BACK = 0x40,
};

/* Exception region of a block (region): -1 outside every clause, else the clause's kind in
 * bits 0-3, where the block lies in bits 4-7 and the clause index plus one from bit 8 on. */
enum {
	ORVA_REGION_TRY = 0x00,
	ORVA_REGION_FINALLY = 0x10,
	ORVA_REGION_CATCH = 0x20,
	ORVA_REGION_FAULT = 0x40,
	ORVA_REGION_FILTER = 0x80,
	ORVA_REGION_NONE = -1
};
#define ORVA_REGION_MAKE(clause_index, where, kind) ((((guint32) (clause_index) + 1) << 8) | (where) | (kind))
#define ORVA_REGION_CLAUSE_INDEX(region) ((gint32) ((region) >> 8) - 1)
#define ORVA_REGION_FLAGS(region) ((region) &0xf0)
#define ORVA_REGION_KIND(region) ((region) &0x0f)

/* One basic block (172 bytes). */
struct _OrvaBasicBlock {
	OrvaInst *last_ins;
	OrvaBasicBlock *next_bb;
	OrvaInst *code;
	gint32 block_num;
	gint32 dfn;
	gint16 out_count;
	gint16 in_count;
	OrvaBasicBlock **in_bb;
	OrvaBasicBlock **out_bb;
	const guint8 *cil_code;
	gint32 cil_length;
	gint32 native_offset;
	gint32 native_length;
	gint32 real_native_offset;
	gint32 max_offset;
	gint32 max_length;
	guint32 flags;
	OrvaBitSet *dominators;
	OrvaBitSet *dfrontier;
	OrvaBasicBlock *idom;
	OrvaegSList *dominated;
	/* Work space of the passes; zero after the front end. */
	gint32 work [7];
	OrvaegList *loop_blocks;
	gint8 nesting;
	gint8 deepest_nesting;
	guint16 is_cold : 1;
	guint16 optimized : 1;
	guint16 has_array_access : 1;
	guint16 has_inner_branches : 1;
	guint16 has_switch_table : 1;
	guint16 calls_handler : 1;
	guint16 starts_try : 1;
	guint16 loop_body_start : 1; /* first block of a loop body (set with the loops) */
	guint16 unused_bits : 8;
	OrvaBitSet *gen_set;
	OrvaBitSet *kill_set;
	OrvaBitSet *live_in_set;
	OrvaBitSet *live_out_set;
	gint16 out_scount;
	gint16 in_scount;
	OrvaInst **out_stack;
	OrvaInst **in_stack;
	guint32 real_offset;
	OrvaegSList *seq_points;
	OrvaInst *last_seq_point;
	OrvaegSList *gc_callsite_liveness;
	/* Spill-slot liveness definitions of the block (precise GC maps). */
	OrvaegSList *spill_slot_defs;
	guint32 region;
	/* Highest vreg number the block uses; recorded by the lowering pass. */
	guint32 max_vreg;
};

#ifdef __cplusplus
static_assert (sizeof (OrvaBasicBlock) == 172, "OrvaBasicBlock layout");
#endif

/* A call instruction: an OrvaInst followed by the call's own fields. */
struct _OrvaCallInst {
	OrvaInst inst;
	OrvaMethodSignature *signature;
	OrvaMethod *method;
	OrvaInst **args;
	OrvaInst *vret_addr_ins;
	gpointer target; /* native address, or an OrvaJumpInfo when target_is_patch */
	guint32 stack_size;
	guint32 stack_align_pad;
	guint32 is_virtual : 1;
	guint32 is_tail_call : 1;
	guint32 target_is_patch : 1;
	guint32 vret_in_reg : 1;
	guint32 has_rgctx_arg : 1;
	guint32 needs_unbox_tramp : 1;
	guint32 used_int_regs;
	guint32 used_fp_regs;
	/* Entries: vreg in bits 0..23, hard register in bits 24..31, in registration order. */
	OrvaegSList *out_int_reg_args;
	OrvaegSList *out_fp_reg_args;
	OrvaegSList *outarg_vts;
	OrvaCallInfo *call_info;
};

/* Live range of a variable in the position units of liveness. */
typedef struct {
	guint32 first_use;
	guint32 last_use;
} OrvaLiveRange;

/* Per-variable record of the passes, parallel to the compile context's variable table. */
struct _OrvaMethodVar {
	gint32 idx;
	OrvaLiveRange range;
	OrvaLiveInterval *interval;
	gint32 reg; /* hard register or -1; for an SSA version the index it versions */
	gint32 spill_costs;
	OrvaBitSet *def_in;
	OrvaInst *def;
	OrvaBasicBlock *def_bb;
	OrvaegList *uses;
	gint8 cpstate; /* 0 unknown, 1 constant, 2 varying */
	gint32 live_range_start;
	gint32 live_range_end;
	gint32 vreg;
};

/* Register banks of the allocator. */
enum {
	ORVA_REG_INT = 0,
	ORVA_REG_DOUBLE = 1,
	ORVA_REG_INT_REF = 2,
	ORVA_REG_INT_MP = 3,
	ORVA_REG_SIMD = 4,
	ORVA_NUM_REGBANKS = 5
};

#define ORVA_MAX_IREGS 8
#define ORVA_MAX_FREGS 8
#define ORVA_MAX_XREGS 8

extern const int regbank_size [ORVA_NUM_REGBANKS];

/* Turns an instruction into OP_NOP with no registers; it stays in its block. */
static inline void
orva_nullify_ins (OrvaInst *ins)
{
	ins->opcode = OP_NOP;
	ins->dreg = ins->sreg1 = ins->sreg2 = ins->sreg3 = -1;
}

/* Takes an instruction out of its block's list; it keeps its own links, so a caller walking the
 * block can still step on from it. */
static inline void
orva_unlink_ins_keep_links (OrvaBasicBlock *bb, OrvaInst *ins)
{
	if (ins->prev)
		ins->prev->next = ins->next;
	else
		bb->code = ins->next;
	if (ins->next)
		ins->next->prev = ins->prev;
	else
		bb->last_ins = ins->prev;
}

/* Takes an instruction out of its block's list, free to be placed elsewhere. */
static inline void
orva_unlink_ins (OrvaBasicBlock *bb, OrvaInst *ins)
{
	orva_unlink_ins_keep_links (bb, ins);
	ins->next = ins->prev = NULL;
}

/* Unlinks an instruction from its block and nullifies it (the removal every pass shares). */
static inline void
orva_delete_ins (OrvaBasicBlock *bb, OrvaInst *ins)
{
	orva_unlink_ins_keep_links (bb, ins);
	orva_nullify_ins (ins);
}

ORVAEG_BEGIN_DECLS

/* Debug printer of one instruction (index -1: none) on standard output. */
void orva_print_ins_index (int i, OrvaInst *ins);
void orva_print_ins (OrvaInst *ins);
/* Name of a hard register of a bank. */
const char *orva_regname_full (int reg, int bank);

/* Records that vreg must be in hard register hreg of the bank at the call. */
void orva_call_inst_add_outarg_reg (OrvaCompile *cfg, OrvaCallInst *call, int vreg, int hreg, int bank);
void orva_call_inst_add_outarg_vt (OrvaCompile *cfg, OrvaCallInst *call, gpointer arg);

/* Prints a set of block numbers: "label:", then " BB%d" (" [BB%d]" for the marked one). */
void orva_blockset_print (OrvaCompile *cfg, OrvaBitSet *set, const char *name, guint idom);

/* Generic peephole rules on one instruction and its predecessor. */
void orva_peephole_ins (OrvaBasicBlock *bb, OrvaInst *ins);

/* Constant folding of one instruction (in place, or into a new one when overwrite is false). */
OrvaInst *orva_constant_fold_ins (OrvaCompile *cfg, OrvaInst *ins, OrvaInst *arg1, OrvaInst *arg2,
        gboolean overwrite);
/* h when x == 1 << h, else -1. */
int orva_is_power_of_two (guint32 val);

ORVAEG_END_DECLS

#endif
