// What the translator fuzz target needs of the decomposition's neighbours: no x86 rewriting of
// single instructions, and the 64-bit and float emulations registered as the runtime registers
// them, so that the emulation calls are exercised too.
#include <stdlib.h>

#include <map>

#include "metadata/types/method-records.h"
#include "mini/passes/lower.h"
#include "tests/mini/translator_harness.h"
#include "mini/exec/jit-helpers.h"
#include "utils/orva-bitset.h"

// Gives the lowering code its link-time neighbours in a fuzz run: an x86 hook that does nothing,
// an emulation lookup, and sequence-point services that report no offsets. The lookup builds its
// table on the first call, with one record per opcode from emulation(), and later calls only
// search it. The records are shared by the inputs of the process and are not freed.
extern "C" void
orva_arch_decompose_opts (OrvaCompile *, OrvaInst *)
{
}

namespace {

// The parameter type also decides the arity: R8 marks a one-operand float conversion, anything
// else a two-operand 64-bit helper. So __emul_lmul gets (I8, I8) and __emul_fconv_to_u8 gets (R8).
OrvaJitICallInfo *
emulation (const char *name, int ret, int param)
{
	OrvaMethodSignature *sig = (OrvaMethodSignature *) calloc (1, sizeof (OrvaMethodSignature) + 2 * sizeof (OrvaType *));
	sig->ret = harness_type (ret);
	sig->param_count = param == ORVA_TYPE_R8 ? 1 : 2;
	for (int i = 0; i < sig->param_count; ++i)
		sig->params [i] = harness_type (param);
	OrvaJitICallInfo *info = (OrvaJitICallInfo *) calloc (1, sizeof (OrvaJitICallInfo));
	info->name = name;
	// The name's address serves as a distinct non-null target. It points at characters, so it can
	// identify the helper in a call but cannot be executed.
	info->func = info->wrapper = (gconstpointer) name;
	info->sig = sig;
	return info;
}

} // namespace

extern "C" OrvaJitICallInfo *
orva_find_jit_opcode_emulation (int opcode)
{
	static std::map<int, OrvaJitICallInfo *> *table;
	if (!table) {
		// Must come before the entries, whose signatures take their types from harness_type.
		harness_init_classes ();
		table = new std::map<int, OrvaJitICallInfo *>{
			{ OP_LONG_MUL, emulation ("__emul_lmul", ORVA_TYPE_I8, ORVA_TYPE_I8) },
			{ OP_LONG_DIV, emulation ("__emul_ldiv", ORVA_TYPE_I8, ORVA_TYPE_I8) },
			{ OP_LONG_DIV_UN, emulation ("__emul_ldiv_un", ORVA_TYPE_I8, ORVA_TYPE_I8) },
			{ OP_LONG_REM, emulation ("__emul_lrem", ORVA_TYPE_I8, ORVA_TYPE_I8) },
			{ OP_LONG_REM_UN, emulation ("__emul_lrem_un", ORVA_TYPE_I8, ORVA_TYPE_I8) },
			{ OP_LONG_MUL_OVF_UN, emulation ("__emul_lmul_ovf_un", ORVA_TYPE_I8, ORVA_TYPE_I8) },
			{ OP_LONG_MUL_OVF, emulation ("__emul_lmul_ovf", ORVA_TYPE_I8, ORVA_TYPE_I8) },
			{ OP_FLOAT_CONV_TO_U8, emulation ("__emul_fconv_to_u8", ORVA_TYPE_U8, ORVA_TYPE_R8) },
			{ OP_FLOAT_CONV_TO_U4, emulation ("__emul_fconv_to_u4", ORVA_TYPE_U4, ORVA_TYPE_R8) },
			{ OP_FLOAT_CONV_TO_OVF_I8, emulation ("__emul_fconv_to_ovf_i8", ORVA_TYPE_I8, ORVA_TYPE_R8) },
			{ OP_FLOAT_CONV_TO_OVF_U8, emulation ("__emul_fconv_to_ovf_u8", ORVA_TYPE_U8, ORVA_TYPE_R8) },
			{ OP_FLOAT_CONV_TO_U, emulation ("__emul_fconv_to_u", ORVA_TYPE_U4, ORVA_TYPE_R8) },
		};
	}
	auto it = table->find (opcode);
	return it == table->end () ? nullptr : it->second;
}

// Sequence points come from a line table, which the translator's inputs never have.
extern "C" OrvaBitSet *
orva_seq_point_line_offsets (OrvaCompile *, OrvaMethod *, guint32)
{
	return NULL;
}

extern "C" OrvaBitSet *
orva_seq_point_offset_set (OrvaCompile *, guint32)
{
	return NULL;
}

extern "C" void
orva_seq_points_add_dead_rows (OrvaCompile *, OrvaBitSet *, OrvaBitSet *, guint32)
{
}
