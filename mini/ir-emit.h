/*
 * ir-emit.h: IR construction primitives of the front end that the passes and the back end
 * use. Their implementations belong to the front end.
 */
#ifndef ORVA_MINI_IR_EMIT_H
#define ORVA_MINI_IR_EMIT_H

#include "mini/compile-context.h"

ORVAEG_BEGIN_DECLS

/* A new instruction from the compile pool: no registers, no operands, type and flags 0,
 * cil_code the current IL position. */
OrvaInst *inst_new (OrvaCompile *cfg, int opcode);
/* Fresh virtual registers (a STACK_I8 value takes three). */
int orva_alloc_ireg (OrvaCompile *cfg);
int orva_alloc_freg (OrvaCompile *cfg);
int orva_alloc_dreg (OrvaCompile *cfg, OrvaStackType stack_type);
/* Copies regs[0..2] into sreg1..sreg3. */
void orva_inst_set_src_registers (OrvaInst *ins, int *regs);
/* The register-immediate form of a register-register opcode, or -1. */
int orva_op_to_op_imm (int opcode);

ORVAEG_END_DECLS

#endif
