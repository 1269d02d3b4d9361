// Stand-ins for the block-editing, operand and printing services the local register allocator
// calls, until their owners provide them. Weak, so that the owners' definitions take over as
// soon as they are linked in.
#include <stdio.h>

#include "mini/ir-emit.h"
#include "mini/jit-core.h"
#include "mini/x86-desc.h"
#include "mini/x86-registers.h"

// Keeps a block's instructions as a doubly linked list running from bb->code to bb->last_ins, and
// names registers and instructions for printing. Both insert routines update the neighbours' links
// and the block's two ends together, so a walk in either direction sees the same list. Appending
// first looks at how the block ends and then hands the linking to one of those two.
#define WEAK __attribute__((weak))

WEAK void orva_bblock_insert_before_ins(OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
    if (!ins) {
        // A null ins means the front of the block. In an empty block the new instruction becomes
        // the tail as well.
        ins_to_insert->prev = nullptr;
        ins_to_insert->next = bb->code;
        if (bb->code)
            bb->code->prev = ins_to_insert;
        else
            bb->last_ins = ins_to_insert;
        bb->code = ins_to_insert;
        return;
    }
    ins_to_insert->next = ins;
    ins_to_insert->prev = ins->prev;
    if (ins->prev)
        ins->prev->next = ins_to_insert;
    else
        bb->code = ins_to_insert;
    ins->prev = ins_to_insert;
}

WEAK void orva_bblock_insert_after_ins(OrvaBasicBlock *bb, OrvaInst *ins, OrvaInst *ins_to_insert)
{
    if (!ins) {
        // After nothing also means the front, so both routines treat a null ins alike.
        orva_bblock_insert_before_ins(bb, nullptr, ins_to_insert);
        return;
    }
    ins_to_insert->prev = ins;
    ins_to_insert->next = ins->next;
    if (ins->next)
        ins->next->prev = ins_to_insert;
    else
        bb->last_ins = ins_to_insert;
    ins->next = ins_to_insert;
}

WEAK void orva_add_ins_to_end(OrvaBasicBlock *bb, OrvaInst *inst)
{
    OrvaInst *last = bb->last_ins;
    if (!last) {
        orva_bblock_insert_before_ins(bb, nullptr, inst);
        return;
    }
    int op = last->opcode;
    // A closing branch must stay last, since code placed behind it would not run when it is taken.
    bool cond = (op >= OP_INT_BEQ && op <= OP_FLOAT_BLT_UN) || (op >= OP_LONG_BEQ && op <= OP_LONG_BLT_UN);
    if (op == OP_BR || op == OP_BR_REG || op == OP_SWITCH) {
        orva_bblock_insert_before_ins(bb, last, inst);
    } else if (cond) {
        OrvaInst *before = last;
        // The branch tests the flags its compare has just set, so the new instruction goes ahead
        // of the pair, where it cannot change them in between.
        if (last->prev && last->prev->opcode >= OP_COMPARE && last->prev->opcode <= OP_LCOMPARE_IMM)
            before = last->prev;
        orva_bblock_insert_before_ins(bb, before, inst);
    } else {
        orva_bblock_insert_after_ins(bb, last, inst);
    }
}

WEAK void orva_inst_set_src_registers(OrvaInst *ins, int *regs)
{
    ins->sreg1 = regs[0];
    ins->sreg2 = regs[1];
    ins->sreg3 = regs[2];
}

WEAK const char *orva_regname_full(int reg, int bank)
{
    switch (bank) {
    case ORVA_REG_DOUBLE:
        return orva_arch_fregname(reg);
    case ORVA_REG_SIMD:
        return orva_arch_xregname(reg);
    default:
        return orva_arch_regname(reg);
    }
}

WEAK void orva_print_ins_index(int i, OrvaInst *ins)
{
    // Index -1 stands for no position, and the number column is left out.
    if (i == -1)
        printf(" %s", orva_inst_name(ins->opcode));
    else
        printf("\t%-2d %s", i, orva_inst_name(ins->opcode));
    printf(" R%d <- R%d R%d R%d\n", ins->dreg, ins->sreg1, ins->sreg2, ins->sreg3);
}
