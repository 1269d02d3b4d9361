// A parsed IR method with variables: each named vreg becomes a variable of the given kind, so
// that liveness and linear scan see it.
#pragma once

#include "metadata/types/method-records.h"
#include "tests/mini/ir_fixture.h"

struct VarMethod {
	IrCompile ir;
	OrvaMethod method{};
	OrvaMethodSignature *sig;

	explicit VarMethod (const char *text = nullptr)
	{
		if (text)
			ir.parse (text);
		OrvaCompile *cfg = ir.cfg;
		cfg->method = &method;
		sig = (OrvaMethodSignature *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaMethodSignature) + 4 * sizeof (OrvaType *));
		method.signature = sig;
		cfg->varinfo = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * kMaxVars);
		cfg->vars = (OrvaMethodVar *) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaMethodVar) * kMaxVars);
		cfg->varinfo_count = kMaxVars;
		cfg->vreg_to_inst = (OrvaInst **) orva_mempool_alloc0 (cfg->mempool, sizeof (OrvaInst *) * kMaxVregs);
		cfg->vreg_to_inst_len = kMaxVregs;
		if (cfg->next_vreg < kMaxVregs / 2)
			cfg->next_vreg = kMaxVregs / 2;
	}
	OrvaCompile *cfg () { return ir.cfg; }

	// A variable owning vreg (STACK_I8 also owns vreg + 1 and vreg + 2 through its halves).
	OrvaInst *var (int vreg, int opcode = OP_LOCAL, int stack_type = STACK_I4)
	{
		OrvaCompile *cfg = ir.cfg;
		int idx = cfg->num_varinfo++;
		OrvaInst *ins = ir.new_ins (opcode);
		ins->inst_c0 = idx;
		ins->dreg = vreg;
		ins->type = (guint8) stack_type;
		cfg->varinfo [idx] = ins;
		OrvaMethodVar *mv = &cfg->vars [idx];
		mv->idx = idx;
		mv->reg = -1;
		mv->vreg = vreg;
		cfg->vreg_to_inst [vreg] = ins;
		return ins;
	}
	OrvaMethodVar *mv (OrvaInst *var) { return ORVA_VARINFO (ir.cfg, var->inst_c0); }

	static constexpr int kMaxVars = 64;
	static constexpr int kMaxVregs = 256;
};
