/*
 * stack-slots.h: the variable table of a compilation and the frame offsets of its
 * stack-resident variables. Variable creation, the vreg marks and the block-editing helpers
 * are declared in jit-core.h.
 */
#ifndef ORVA_MINI_STACK_SLOTS_H
#define ORVA_MINI_STACK_SLOTS_H

#include "mini/ir/jit-core.h"

/* The flag of the variable that holds the method's OrvaLMF record. */
#define ORVA_INST_LMF 0x20

ORVAEG_BEGIN_DECLS

/* The type with the binding's native-size structs replaced by native int or float32 and
 * enumerations by their base type. */
OrvaType *mini_replace_type (OrvaType *type);
/* Appends ins to the block. */
void orva_bblock_add_inst (OrvaBasicBlock *bb, OrvaInst *ins);

/* One frame offset per variable (-1: not placed here), from the compile pool; the area's size
 * and alignment go to the out parameters. backward: offsets count down from the area's start. */
gint32 *orva_allocate_stack_slots (OrvaCompile *cfg, gboolean backward, guint32 *stack_size, guint32 *stack_align);

/* The opcode that loads / stores a value of the type at base register + offset. */
int orva_type_to_load_membase (OrvaCompile *cfg, OrvaType *type);
int orva_type_to_store_membase (OrvaCompile *cfg, OrvaType *type);

/* Fills dest (cleared first) as the IL indirect load of variable var_index. */
void orva_compile_make_var_load (OrvaCompile *cfg, OrvaInst *dest, gssize var_index);

ORVAEG_END_DECLS

#endif
