// A parsed method for the local optimisation tests: variables on chosen vregs, addresses of
// variables written "ldaddr R<dst> <- R<var>", and the whole method printed back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "metadata/types/class-internals.h"
#include "mini/ir/ir-emit.h"
#include "mini/ir/stack-slots.h"
#include "tests/mini/front-end/arithmetic-branches/front_end_support.h"
#include "tests/mini/passes/lowering/lower_support.h"

struct OptMethod {
	IrCompile ir;
	// Blocks are parsed; variables must be declared with var() before the pass runs.
	explicit OptMethod (const char *text, guint32 opt = 0)
	{
		harness_init_classes ();
		ir.parse (text);
		ir.cfg->opt = opt;
		ir.cfg->frame_reg = 5; // EBP
		ir.cfg->bb_exit = nullptr;
	}
	OrvaCompile *cfg () { return ir.cfg; }
	// A variable of the element type on vreg (an I8 variable also takes vreg + 1 and + 2).
	OrvaInst *var (int vreg, int elem = ORVA_TYPE_I4, guint8 flags = 0)
	{
		if (vreg + 3 > ir.cfg->next_vreg)
			ir.cfg->next_vreg = vreg + 3;
		OrvaInst *v = orva_compile_create_var_for_vreg (ir.cfg, harness_type (elem), OP_LOCAL, vreg);
		v->flags |= flags;
		// The evaluation-stack type the front end gives such a variable.
		v->type = elem == ORVA_TYPE_I8 ? STACK_I8 : elem == ORVA_TYPE_I ? STACK_PTR :
		                                                                  STACK_I4;
		return v;
	}
	// Points every "ldaddr R<d> <- R<v>" at v's variable, as the front end builds it.
	void resolve_addresses ()
	{
		for (OrvaBasicBlock *bb : ir.blocks)
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				if (ins->opcode == OP_LDADDR && ins->sreg1 != -1) {
					ins->inst_p0 = ir.cfg->vreg_to_inst [ins->sreg1];
					ins->sreg1 = -1;
					((OrvaInst *) ins->inst_p0)->flags |= ORVA_INST_ADDRESS_TAKEN;
					ir.cfg->has_indirection = 1;
				}
	}
	std::string block (int n) { return lowered (ir.block (n)); }
	std::string method () { return lowered_method (ir.cfg); }
};
