// The front-end tests look at the instructions as the typing made them. The decomposition that
// follows each one (tested with the decompositions) would rename or replace them, so here it
// keeps every instruction and only fails the compile where the real one does.
#include "mini/front-end/method-to-ir.h"

extern "C" OrvaInst *
orva_decompose_opcode (OrvaCompile *cfg, OrvaInst *ins)
{
	if (ins->opcode >= OP_FLOAT_CONV_TO_OVF_I1_UN && ins->opcode <= OP_FLOAT_CONV_TO_OVF_U_UN && !cfg->exception_type) {
		cfg->exception_type = ORVA_EXCEPTION_INVALID_PROGRAM;
		orvaeg_g_free (cfg->exception_message);
		cfg->exception_message = orvaeg_strdup ("float conv.ovf.un opcodes not supported.");
	}
	return ins;
}
