/*
 * x86-lowering.h: the x86 hooks the JIT core calls at fixed points of the pipeline:
 * intrinsics, decomposition, per-block lowering and the two peephole passes, and the
 * predicates on immediates, atomic opcodes and division faults.
 */
#ifndef ORVA_MINI_X86_LOWERING_H
#define ORVA_MINI_X86_LOWERING_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* The intrinsic instruction for a call of cmethod, appended to the current block, or NULL. */
OrvaInst *orva_arch_emit_inst_for_method (OrvaCompile *cfg, OrvaMethod *cmethod, OrvaMethodSignature *fsig,
        OrvaInst **args);
void orva_arch_decompose_opts (OrvaCompile *cfg, OrvaInst *ins);
void orva_arch_decompose_long_opts (OrvaCompile *cfg, OrvaInst *ins);
void orva_arch_lowering_pass (OrvaCompile *cfg, OrvaBasicBlock *bb);
void orva_arch_peephole_pass_1 (OrvaCompile *cfg, OrvaBasicBlock *bb);
void orva_arch_peephole_pass_2 (OrvaCompile *cfg, OrvaBasicBlock *bb);
gboolean orva_arch_is_inst_imm (gint64 imm);
gboolean orva_arch_opcode_supported (int opcode);
/* Whether the arithmetic fault in the signal context was an overflow (the most negative value
 * divided by -1) rather than a division by zero. */
gboolean orva_arch_is_int_overflow (void *sigctx);

ORVAEG_END_DECLS

#endif
