/*
 * ssa-form.h: static single-assignment form of a method's variables, its def-use records and
 * the passes that run on it (constant propagation, dead code, bounds-check removal).
 */
#ifndef ORVA_MINI_SSA_FORM_H
#define ORVA_MINI_SSA_FORM_H

#include "mini/ir/compile-context.h"

ORVAEG_BEGIN_DECLS

/* One use of a variable: the instruction and its block (entries of OrvaMethodVar.uses). */
typedef struct {
	OrvaBasicBlock *bb;
	OrvaInst *inst;
} OrvaVarUse;

void orva_ssa_compute (OrvaCompile *cfg);
void orva_ssa_remove (OrvaCompile *cfg);
void orva_ssa_create_def_use (OrvaCompile *cfg);
/* Drops the phi arguments of the edge from bb into target. */
void remove_bb_from_phis (OrvaCompile *cfg, OrvaBasicBlock *bb, OrvaBasicBlock *target);

/* The variable that vreg is the own vreg of, when that variable takes part in SSA form
 * (neither volatile nor address-taken, not a 64-bit value split in halves); else NULL. */
OrvaInst *orva_ssa_var (OrvaCompile *cfg, int vreg);
/* Any variable instruction vreg belongs to (halves included), or NULL. */
OrvaInst *orva_ssa_any_var (OrvaCompile *cfg, int vreg);
gboolean orva_ssa_is_store (int opcode);
gboolean orva_ssa_is_phi (int opcode);
void orva_ssa_add_use (OrvaCompile *cfg, OrvaMethodVar *mv, OrvaBasicBlock *bb, OrvaInst *ins);

void orva_ssa_cprop (OrvaCompile *cfg);
void orva_ssa_deadce (OrvaCompile *cfg);
void orva_perform_ssapre (OrvaCompile *cfg);
/* Moves array and string lengths, this-checks, constants and class initialisation out of the
 * header of an outermost loop when nothing before them in the header has an effect. */
void orva_ssa_loop_invariant_code_motion (OrvaCompile *cfg);
void orva_perform_abc_removal (OrvaCompile *cfg);

/* Debug dumps: a graph of the method for the layout tools, and machine code through the
 * assembler and disassembler. */
void orva_draw_graph (OrvaCompile *cfg, int draw_options);
void orva_disassemble_code (OrvaCompile *cfg, guint8 *code, int size, const char *id);

ORVAEG_END_DECLS

#endif
