/*
 * ir-emit.h: the IR construction primitives every opcode translation is written with: vregs,
 * instructions, blocks and their links, constants, moves through variables, and the maps from
 * a type to its move opcode and its evaluation-stack type.
 */
#ifndef ORVA_MINI_IR_EMIT_H
#define ORVA_MINI_IR_EMIT_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* A new instruction from the compile pool: no registers, no operands, type and flags 0,
 * cil_code the current IL position. */
OrvaInst *inst_new (OrvaCompile *cfg, int opcode);
/* Appends an instruction to the end of a block's list. */
void inst_append (OrvaBasicBlock *bb, OrvaInst *ins);

/* Fresh virtual registers; each returns the first number it hands out (a STACK_I8 value
 * takes three: the value and its low and high halves). The _ref / _mp forms register the
 * vreg for precise GC maps when the compile computes them. */
int orva_alloc_ireg (OrvaCompile *cfg);
int orva_alloc_lreg (OrvaCompile *cfg);
int orva_alloc_freg (OrvaCompile *cfg);
int orva_alloc_preg (OrvaCompile *cfg);
int orva_alloc_ireg_ref (OrvaCompile *cfg);
int orva_alloc_ireg_mp (OrvaCompile *cfg);
int orva_alloc_ireg_copy (OrvaCompile *cfg, int vreg);
/* Dies on a stack type outside STACK_I4 .. STACK_VTYPE. */
int orva_alloc_dreg (OrvaCompile *cfg, OrvaStackType stack_type);
/* Copies regs[0..2] into sreg1..sreg3. */
void orva_inst_set_src_registers (OrvaInst *ins, int *regs);

/* Blocks. */
OrvaBasicBlock *block_new (OrvaCompile *cfg);
void block_register (OrvaCompile *cfg, OrvaBasicBlock *bb);
/* The block starting at an IL position, made on first request; NULL when the position lies
 * outside the IL being translated (invalid IL). */
OrvaBasicBlock *block_for_il (OrvaCompile *cfg, const guint8 *ip);
/* Continues translation in bb, linking the current block to it when control can fall in. */
void block_start (OrvaCompile *cfg, OrvaBasicBlock *bb);
/* A branch in the middle of an expansion to an existing block. */
void emit_branch_block (OrvaCompile *cfg, int opcode, OrvaBasicBlock *target);
/* Makes to a successor of from and from a predecessor of to, each only once. */
void orva_link_bblock (OrvaCompile *cfg, OrvaBasicBlock *from, OrvaBasicBlock *to);

/* Constants, appended to the current block. */
OrvaInst *emit_iconst (OrvaCompile *cfg, gint32 value);
OrvaInst *emit_i8const (OrvaCompile *cfg, gint64 value);
OrvaInst *emit_pconst (OrvaCompile *cfg, gconstpointer value);
/* A pointer-like runtime value with its patch type: a constant just in time, a GOT load
 * ahead of time. */
OrvaInst *emit_runtime_const (OrvaCompile *cfg, int patch_type, gconstpointer data, OrvaStackType stack_type);

/* Moves through variables, appended to the current block. */
OrvaInst *emit_temp_load (OrvaCompile *cfg, OrvaInst *var);
/* Stores into a small integer variable (also through emit_temp_store) narrow the value first. */
OrvaInst *emit_temp_store (OrvaCompile *cfg, OrvaInst *var, OrvaInst *value);
/* A value about to be stored into a variable of `type': when the type is a small integer
 * (enumerations by their base type) and the value may lie outside it, its narrowing, appended
 * to the current block (a constant is folded); otherwise the value itself. */
OrvaInst *emit_narrow_to_type (OrvaCompile *cfg, OrvaType *type, OrvaInst *value);
/* The conversion that narrows an int32 to a small integer type (enumerations by their base
 * type), or 0 for any other type. */
int orva_small_int_conv (OrvaType *type);
OrvaInst *emit_var_address (OrvaCompile *cfg, OrvaInst *var);
OrvaInst *emit_dummy_use (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaInst *var);

/* Plain emitters; -1 for an absent register. */
OrvaInst *emit_unop (OrvaCompile *cfg, int opcode, int dreg, int sreg1);
OrvaInst *emit_binop (OrvaCompile *cfg, int opcode, int dreg, int sreg1, int sreg2);
OrvaInst *emit_binop_imm (OrvaCompile *cfg, int opcode, int dreg, int sreg1, gint32 imm);
OrvaInst *emit_load_membase (OrvaCompile *cfg, int opcode, int dreg, int base, gint32 offset);
OrvaInst *emit_store_membase (OrvaCompile *cfg, int opcode, int base, gint32 offset, int value);
OrvaInst *emit_store_membase_imm (OrvaCompile *cfg, int opcode, int base, gint32 offset, gint32 imm);

/* Checks. */
OrvaInst *emit_cond_exc (OrvaCompile *cfg, int cond_exc_opcode, const char *exception_name);
void emit_check_this (OrvaCompile *cfg, int vreg);
/* Not appended. */
OrvaInst *new_seq_point (OrvaCompile *cfg, guint32 il_offset, gboolean interruptible);

/* Types. */
int orva_type_to_regmove (OrvaCompile *cfg, OrvaType *type);
void type_to_eval_stack_type (OrvaCompile *cfg, OrvaType *type, OrvaInst *ins);
/* The type a new variable gets for a value of the stack type (and class). */
OrvaType *orva_stack_type_to_type (OrvaStackType stack_type, OrvaClass *klass);
/* The type an evaluation-stack value stands for; an object value keeps its known class. */
OrvaType *orva_type_from_stack_type (OrvaInst *ins);

/* Variables and special values. */
OrvaInst *orva_find_exvar_for_offset (OrvaCompile *cfg, guint32 offset);
OrvaInst *get_exception_var (OrvaCompile *cfg, guint32 offset);
OrvaInst *orva_get_got_var (OrvaCompile *cfg);
OrvaInst *get_generic_context_var (OrvaCompile *cfg);

/* Debug dump of a block and its instructions. */
void orva_print_bb (OrvaBasicBlock *bb, const char *msg);
/* Every block in layout order under the title msg. */
void orva_print_code (OrvaCompile *cfg, const char *msg);

ORVAEG_END_DECLS

#endif
